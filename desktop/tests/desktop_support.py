"""What the desktop tests share: skipping, the checks, GdkPixbuf through
python3-gi, pixels, the reference picture of `dibhost convert`, and the
processes they start.

Each test is a plain script run by ctest with Debian's /usr/bin/python3. It
exits 0 when every check passed, 1 when one failed and 77 (ctest's skip)
when something it needs is missing, saying what and which Debian package
brings it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


class Checks:
    """Counts checks; a failed one is printed and the run goes on."""

    def __init__(self, name):
        self.name = name
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok: {what}")
        else:
            self.failed += 1
            print(f"FAILED: {what}" + (f": {detail}" if detail else ""))
        return ok

    def done(self):
        print(f"{self.name}: {self.passed} passed, {self.failed} failed")
        sys.exit(1 if self.failed else 0)


def gdk_pixbuf():
    """The GdkPixbuf and GLib modules of python3-gi, or a skip."""
    try:
        import gi
    except ImportError:
        skip("python3-gi is missing (Debian: python3-gi)")
    try:
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
    except (ValueError, ImportError) as e:
        skip(f"GdkPixbuf 2.0 cannot be imported through gi ({e}) (Debian: gir1.2-gdkpixbuf-2.0)")
    return GdkPixbuf, GLib


def pixels(pixbuf):
    """The rows of a pixbuf without the padding between them."""
    data = pixbuf.get_pixels()
    stride = pixbuf.get_rowstride()
    row = pixbuf.get_width() * pixbuf.get_n_channels()
    return b"".join(data[y * stride:y * stride + row] for y in range(pixbuf.get_height()))


def describe(pixbuf):
    return (f"{pixbuf.get_width()} x {pixbuf.get_height()}, {pixbuf.get_n_channels()} channels, "
            f"alpha {pixbuf.get_has_alpha()}")


def work_dir(name):
    """A fresh folder of this test's own under the build's test folder."""
    base = os.environ.get("DIB_DESKTOP_TEST_DIR") or tempfile.gettempdir()
    path = os.path.join(base, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def plain_env(**extra):
    """The environment for a program that loads no sanitized code (LD_PRELOAD
    of the sanitizers' runtime left out)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    env.update(extra)
    return env


def module_env(**extra):
    """The environment for a program that loads the module: as given to the
    test (with the sanitizers' runtime preloaded in a sanitized build)."""
    env = dict(os.environ)
    env.update(extra)
    return env


def run(args, env=None, timeout=60, stdin=subprocess.DEVNULL):
    """Runs a program (an argument list, never a shell command line)."""
    return subprocess.run(args, env=env if env is not None else plain_env(), timeout=timeout,
                          stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def reference_png(dibhost, source, folder):
    """The PNG file `dibhost convert` writes for `source`, in `folder`."""
    out = os.path.join(folder, "reference")
    os.makedirs(out, exist_ok=True)
    result = run([dibhost, "convert", source, "-o", out])
    if result.returncode != 0:
        raise RuntimeError(f"dibhost convert {source}: {result.stderr.decode(errors='replace')}")
    names = sorted(os.listdir(out))
    if len(names) != 1:
        raise RuntimeError(f"dibhost convert {source} wrote {names}, not one PNG file")
    return os.path.join(out, names[0])


def require_file(path, what):
    if not os.path.isfile(path):
        print(f"FAILED: {what} is missing: {path} (the test desktop_query_loaders makes it)")
        sys.exit(1)
