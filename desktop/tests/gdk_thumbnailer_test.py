"""gdk-pixbuf's own thumbnailer, gdk-pixbuf-thumbnailer, opens
samples/preview.cdr through the build's module: at the picture's size with
the pixels of the PNG file `dibhost convert` writes, and scaled down to a
smaller size; and it fails on a file that is no drawing.

  gdk_thumbnailer_test.py GDK_PIXBUF_THUMBNAILER DIBHOST SOURCE_DIR CACHES
"""
import os
import shutil
import sys
import urllib.parse

import desktop_support as t


def main():
    name, dibhost, source_dir, caches = sys.argv[1:5]
    program = shutil.which(name)
    if not program:
        t.skip(f"{name} is missing (Debian: libgdk-pixbuf2.0-bin)")
    cache = os.path.join(caches, "loaders.cache")
    t.require_file(cache, "the loader cache")
    GdkPixbuf, GLib = t.gdk_pixbuf()
    checks = t.Checks("desktop_gdk_pixbuf_thumbnailer")
    work = t.work_dir("gdk-pixbuf-thumbnailer")
    sample = os.path.join(source_dir, "samples", "preview.cdr")
    reference = GdkPixbuf.Pixbuf.new_from_file(t.reference_png(dibhost, sample, work))
    env = t.module_env(GDK_PIXBUF_MODULE_FILE=cache)

    def run(size, source, name):
        out = os.path.join(work, name)
        result = t.run([program, "-s", str(size), source, out], env=env)
        ok = result.returncode == 0 and os.path.isfile(out)
        checks.check(ok, f"gdk-pixbuf-thumbnailer -s {size} {os.path.basename(source)}",
                     f"exit {result.returncode}: {result.stderr.decode(errors='replace')}")
        return GdkPixbuf.Pixbuf.new_from_file(out) if ok else None

    same = run(64, sample, "64.png")
    if same is not None:
        checks.check((same.get_width(), same.get_height()) == (64, 48) and
                     t.pixels(same) == t.pixels(reference),
                     "  64 x 48 with the pixels of dibhost convert's PNG", t.describe(same))
    uri = "file://" + urllib.parse.quote(os.path.abspath(sample))
    small = run(32, uri, "32.png")
    if small is not None:
        checks.check((small.get_width(), small.get_height()) == (32, 24),
                     "  by URI, -s 32: 32 x 24", t.describe(small))
    out = os.path.join(work, "bmp-as-drawing.png")
    bogus = os.path.join(work, "not-a-drawing.cdr")
    with open(bogus, "wb") as f:
        f.write(b"RIFF\x10\x00\x00\x00CDRA" + b"\x00" * 64)
    result = t.run([program, "-s", "64", bogus, out], env=env)
    checks.check(result.returncode != 0 and not os.path.exists(out),
                 "a RIFF file of another form type, named .cdr, gives no thumbnail",
                 f"exit {result.returncode}")
    checks.done()


if __name__ == "__main__":
    main()
