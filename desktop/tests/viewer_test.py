"""A real viewer opens samples/preview.cdr through the build's module: eog
(GNOME's image viewer) in an Xvfb screen, and a screenshot of that screen
(xwd, turned into a PPM picture by netpbm's xwdtopnm) shows the picture,
every pixel of it as `dibhost convert` writes it, at 100 %. The screenshot
is kept as WORK/viewer/screenshot.png.

  viewer_test.py DIBHOST SOURCE_DIR CACHES
"""
import os
import shutil
import signal
import subprocess
import sys
import time

import desktop_support as t

WAIT_SECONDS = 40


def programs():
    found = {}
    for name, package in (("Xvfb", "xvfb"), ("eog", "eog"), ("xwd", "x11-apps"),
                          ("xwdtopnm", "netpbm")):
        path = shutil.which(name)
        if not path:
            t.skip(f"{name} is missing (Debian: {package}); the viewer is not tried")
        found[name] = path
    return found


def read_ppm(data):
    """Width, height and the R, G, B rows (8 bits a sample) of a binary PPM
    picture (P6)."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height, top = int(fields[1]), int(fields[2]), int(fields[3])
    body = data[at + 1:]
    if fields[0] == b"P6" and top == 255:
        return width, height, body[:width * height * 3]
    if fields[0] == b"P6" and top == 65535:
        # 16 bits a sample, the high byte first: an 8-bit value v is v * 257,
        # whose high byte is v.
        return width, height, body[:width * height * 6:2]
    raise ValueError(f"not an 8- or 16-bit P6 picture: {fields}")


def find(picture, width, rows):
    """Where the rows (R, G, B bytes each) stand in the picture, or None."""
    stride = width * 3
    first = rows[0]
    height = len(picture) // stride
    for y in range(height - len(rows) + 1):
        line = picture[y * stride:(y + 1) * stride]
        x = line.find(first)
        while x >= 0:
            if x % 3 == 0 and all(
                    picture[(y + k) * stride + x:(y + k) * stride + x + len(first)] == rows[k]
                    for k in range(1, len(rows))):
                return x // 3, y
            x = line.find(first, x + 1)
    return None


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    dibhost, source_dir, caches = sys.argv[1:4]
    if os.environ.get("DIB_DESKTOP_SANITIZED"):
        # eog would need the sanitizers' runtime preloaded for the sanitized
        # module, and with it preloaded GTK's start never ends (a lock of
        # the C library's locale code taken twice, in the runtime's
        # interceptors).
        t.skip("a sanitized build: eog does not start with the sanitizers' runtime preloaded; "
               "the viewer is tried in a build without DIB_SANITIZE")
    found = programs()
    cache = os.path.join(caches, "loaders.cache")
    t.require_file(cache, "the loader cache")
    GdkPixbuf, GLib = t.gdk_pixbuf()
    checks = t.Checks("desktop_viewer")
    work = t.work_dir("viewer")
    sample = os.path.join(source_dir, "samples", "preview.cdr")
    reference = GdkPixbuf.Pixbuf.new_from_file(t.reference_png(dibhost, sample, work))
    row = reference.get_width() * 3
    want = t.pixels(reference)
    rows = [want[y * row:(y + 1) * row] for y in range(reference.get_height())]

    # Xvfb picks a free display and writes its number to the pipe.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen([found["Xvfb"], "-displayfd", str(write_end), "-screen", "0",
                             "800x600x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), env=t.plain_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "xvfb.log"), "wb"))
    os.close(write_end)
    eog = None
    try:
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            t.skip(f"Xvfb did not start (see {work}/xvfb.log)")
        display = ":" + number.strip().decode()
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = t.module_env(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime,
                           XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"),
                           XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                           GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                           GDK_PIXBUF_MODULE_FILE=cache)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        eog = subprocess.Popen([found["eog"], "--new-instance", sample], env=env,
                               stdin=subprocess.DEVNULL,
                               stdout=open(os.path.join(work, "eog.log"), "wb"),
                               stderr=subprocess.STDOUT)
        where = None
        shot = None
        deadline = time.monotonic() + WAIT_SECONDS
        while where is None and time.monotonic() < deadline and eog.poll() is None:
            time.sleep(0.5)
            xwd = t.run([found["xwd"], "-root", "-silent", "-display", display])
            if xwd.returncode != 0:
                continue
            ppm = subprocess.run([found["xwdtopnm"]], input=xwd.stdout, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=t.plain_env())
            if ppm.returncode != 0:
                continue
            shot = read_ppm(ppm.stdout)
            where = find(shot[2], shot[0], rows)
        checks.check(eog.poll() is None, "eog runs", f"it exited with {eog.returncode}; see "
                     f"{work}/eog.log")
        checks.check(shot is not None, "a screenshot of the screen was taken")
        if shot is not None:
            width, height, pixels = shot
            GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB,
                                            False, 8, width, height, width * 3).savev(
                os.path.join(work, "screenshot.png"), "png", [], [])
        checks.check(where is not None,
                     "the screenshot shows the picture, every pixel as dibhost convert writes it",
                     f"not found within {WAIT_SECONDS} s; see {work}/screenshot.png")
        if where is not None:
            print(f"the picture stands at {where[0]}, {where[1]} of the screen")
    finally:
        if eog is not None:
            stop(eog)
        stop(xvfb)
    checks.done()


if __name__ == "__main__":
    main()
