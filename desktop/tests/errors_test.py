"""Corrupt and hostile files give a GError through the module, with the
library's message, never a crash: by file (the module's stream load) and by
bytes (GdkPixbufLoader), and files that are no drawing are refused even when
the module is asked for by name or MIME type.

  errors_test.py DIBHOST SOURCE_DIR CACHES
"""
import os
import struct
import sys
import time

import desktop_support as t


def patched(data, offset, fmt, *values):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, *values)
    return bytes(b)


def main():
    dibhost, source_dir, caches = sys.argv[1:4]
    cache = os.path.join(caches, "loaders.cache")
    t.require_file(cache, "the loader cache")
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    GdkPixbuf, GLib = t.gdk_pixbuf()
    checks = t.Checks("desktop_pixbuf_errors")
    work = t.work_dir("errors")
    samples = os.path.join(source_dir, "samples")
    with open(os.path.join(samples, "preview.cdr"), "rb") as f:
        sample = f.read()
    # The sample: RIFF, CDR9, a "vrsn" chunk, then the DISP chunk whose
    # bitmap info header starts at 0x22 (width 0x26, height 0x2a, bit count
    # 0x30).
    header = 0x22
    drawings = {
        "zero-width": patched(sample, header + 4, "<i", 0),
        "zero-height": patched(sample, header + 8, "<i", 0),
        "no-bits": patched(sample, header + 14, "<H", 0),
        "header-size-0": patched(sample, header, "<I", 0),
        "header-size-huge": patched(sample, header, "<I", 0xFFFFFFF0),
        "70000-square": patched(sample, header + 4, "<ii", 70000, 70000),
        "cut-in-header": sample[:40],
        "no-preview": sample[:12] + b"\xAB" * 200,
    }
    # Beyond the library's default limit of pixels per image: refused
    # before anything is allocated for the picture.
    beyond_limit = patched(sample, header + 4, "<ii", 20000, 10000)
    not_drawings = {
        "empty": b"",
        "eleven-bytes": sample[:11],
        "form-CDRA": sample[:11] + b"A" + sample[12:],
        "riff-wave": b"RIFF\x24\x00\x00\x00WAVEfmt " + b"\x00" * 40,
        "text": b"hello, this is not a drawing\n" * 4,
    }
    for name in ("bmp24.bmp", "icon.ico", "arrow.cur", "stretchdib.wmf"):
        with open(os.path.join(samples, name), "rb") as f:
            not_drawings[name] = f.read()

    def by_file(name, data):
        path = os.path.join(work, name + ".cdr")
        with open(path, "wb") as f:
            f.write(data)
        return GdkPixbuf.Pixbuf.new_from_file(path)

    def by_type(data):
        loader = GdkPixbuf.PixbufLoader.new_with_type("dibfilter")
        try:
            loader.write(data)
        finally:
            loader.close()
        return loader.get_pixbuf()

    def by_mime(data):
        loader = GdkPixbuf.PixbufLoader.new_with_mime_type("application/vnd.corel-draw")
        try:
            loader.write(data)
        finally:
            loader.close()
        return loader.get_pixbuf()

    def fails(what, call, words=()):
        try:
            pixbuf = call()
        except GLib.Error as e:
            ok = e.domain == "gdk-pixbuf-error-quark" and e.message and all(w in e.message for w in words)
            checks.check(ok, f"{what}: GError", f"{e.domain} {e.code}: {e.message}")
            return e
        checks.check(False, f"{what}: GError", "loaded " + t.describe(pixbuf) if pixbuf else "no error")
        return None

    for name, data in drawings.items():
        # The library's own reason, as dibhost gives it for the same bytes.
        path = os.path.join(work, name + ".cdr")
        with open(path, "wb") as f:
            f.write(data)
        result = t.run([dibhost, "convert", path, "-o", os.path.join(work, "out-" + name)])
        reason = result.stderr.decode(errors="replace").strip().split(": ", 2)[-1]
        words = [reason] if result.returncode != 0 and reason else []
        checks.check(result.returncode != 0, f"{name}: dibhost convert fails too", reason)
        # gdk-pixbuf picks a loader by shared-mime-info's content type: bytes
        # without the "vrsn" chunk at 12 are not taken for a drawing there.
        routed = data[12:16] == b"vrsn"
        fails(f"{name} by file", lambda: by_file(name, data), words if routed else [])
        fails(f"{name} by bytes", lambda: by_type(data), words)

    started = time.monotonic()
    for how, call in (("by file", lambda: by_file("beyond-limit", beyond_limit)),
                      ("by bytes", lambda: by_type(beyond_limit))):
        e = fails(f"20000 x 10000 pixels {how}", call, ["limits.max_pixels"])
        if e:
            checks.check(e.code == GdkPixbuf.PixbufError.FAILED, "  GDK_PIXBUF_ERROR_FAILED", str(e.code))
    checks.check(time.monotonic() - started < 5, "beyond the limit is refused at once")

    for name, data in not_drawings.items():
        e = fails(f"{name} asked for as type dibfilter", lambda: by_type(data),
                  ["not a CorelDRAW drawing"])
        if e:
            checks.check(e.code == GdkPixbuf.PixbufError.UNKNOWN_TYPE, "  GDK_PIXBUF_ERROR_UNKNOWN_TYPE",
                         str(e.code))
        fails(f"{name} asked for as application/vnd.corel-draw", lambda: by_mime(data))
    # Named .cdr, a file of gdk-pixbuf's own formats still goes to its own
    # loader, by content.
    for name, loader_name in (("bmp24.bmp", "bmp"), ("icon.ico", "ico")):
        path = os.path.join(work, "named-" + name + ".cdr")
        with open(path, "wb") as f:
            f.write(not_drawings[name])
        fmt = GdkPixbuf.Pixbuf.get_file_info(path)[0]
        checks.check(fmt is not None and fmt.get_name() == loader_name,
                     f"{name} named .cdr is read by the {loader_name} loader",
                     fmt.get_name() if fmt else "none")

    # The module is still usable after all of that.
    pixbuf = by_type(sample)
    checks.check(pixbuf is not None and pixbuf.get_width() == 64, "the sample still loads afterwards")
    checks.done()


if __name__ == "__main__":
    main()
