"""GdkPixbuf opens samples/preview.cdr through the build's module, every
way an application does, with the pixels of the PNG file `dibhost convert`
writes; files gdk-pixbuf reads itself stay with its own loaders.

  pixbuf_test.py DIBHOST SOURCE_DIR CACHES
"""
import os
import shutil
import struct
import sys

import desktop_support as t


def main():
    dibhost, source_dir, caches = sys.argv[1:4]
    cache = os.path.join(caches, "loaders.cache")
    t.require_file(cache, "the loader cache")
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    GdkPixbuf, GLib = t.gdk_pixbuf()
    checks = t.Checks("desktop_pixbuf")
    work = t.work_dir("pixbuf")
    samples = os.path.join(source_dir, "samples")
    sample = os.path.join(samples, "preview.cdr")
    with open(sample, "rb") as f:
        data = f.read()

    reference = GdkPixbuf.Pixbuf.new_from_file(t.reference_png(dibhost, sample, work))
    want = t.pixels(reference)
    checks.check(reference.get_width() == 64 and reference.get_height() == 48 and
                 not reference.get_has_alpha(), "dibhost convert's picture is 64 x 48 RGB",
                 t.describe(reference))

    def same(pixbuf, what):
        ok = (pixbuf is not None and pixbuf.get_width() == reference.get_width() and
              pixbuf.get_height() == reference.get_height() and
              pixbuf.get_has_alpha() == reference.get_has_alpha() and
              pixbuf.get_n_channels() == reference.get_n_channels() and
              t.pixels(pixbuf) == want)
        checks.check(ok, f"{what}: the pixels of dibhost convert's PNG",
                     t.describe(pixbuf) if pixbuf is not None else "no pixbuf")

    same(GdkPixbuf.Pixbuf.new_from_file(sample), "Pixbuf.new_from_file")

    info = GdkPixbuf.Pixbuf.get_file_info(sample)
    fmt = info[0]
    checks.check(fmt is not None and fmt.get_name() == "dibfilter" and info[1:] == (64, 48),
                 "get_file_info: format dibfilter, 64 x 48",
                 str((fmt.get_name() if fmt else None,) + tuple(info[1:])))
    if fmt is not None:
        checks.check(fmt.get_mime_types() == ["application/vnd.corel-draw"] and
                     fmt.get_extensions() == ["cdr"] and not fmt.is_writable() and
                     not fmt.is_scalable() and not fmt.is_disabled(),
                     "the format: application/vnd.corel-draw, .cdr, read only, not scalable")

    for chunk in (1, 7, 4096, len(data)):
        loader = GdkPixbuf.PixbufLoader()
        for at in range(0, len(data), chunk):
            loader.write(data[at:at + chunk])
        loader.close()
        same(loader.get_pixbuf(), f"PixbufLoader, {chunk} bytes a write")
        checks.check(loader.get_format().get_name() == "dibfilter", "  picked by content: dibfilter")

    prepared = []
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type("application/vnd.corel-draw")
    loader.connect("size-prepared", lambda _l, w, h: prepared.append(("size", w, h)))
    loader.connect("area-prepared", lambda _l: prepared.append(("prepared",)))
    loader.connect("area-updated", lambda _l, x, y, w, h: prepared.append(("updated", x, y, w, h)))
    loader.write(data)
    loader.close()
    same(loader.get_pixbuf(), "PixbufLoader.new_with_mime_type")
    checks.check(prepared == [("size", 64, 48), ("prepared",), ("updated", 0, 0, 64, 48)],
                 "size-prepared, area-prepared and area-updated once each", str(prepared))

    loader = GdkPixbuf.PixbufLoader.new_with_type("dibfilter")
    loader.write(data)
    loader.close()
    same(loader.get_pixbuf(), "PixbufLoader.new_with_type('dibfilter')")

    try:
        from gi.repository import Gio
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        same(GdkPixbuf.Pixbuf.new_from_stream(stream, None), "Pixbuf.new_from_stream")
    except ImportError:
        print("note: Gio is not importable: Pixbuf.new_from_stream not tried")

    scaled = GdkPixbuf.Pixbuf.new_from_file_at_size(sample, 32, 32)
    checks.check((scaled.get_width(), scaled.get_height()) == (32, 24),
                 "new_from_file_at_size 32: 32 x 24 (the loader scales)", t.describe(scaled))

    # By content whatever the name, and the form type in any case by name.
    renamed = os.path.join(work, "drawing.bin")
    shutil.copyfile(sample, renamed)
    same(GdkPixbuf.Pixbuf.new_from_file(renamed), "the sample named drawing.bin")
    # A form type in lower case: gdk-pixbuf picks its loader by
    # shared-mime-info's content type, whose magic for CorelDRAW is upper
    # case, so it is read when asked for by MIME type (as viewers that type
    # files by name too do) or by format name.
    lower = data[:8] + data[8:11].lower() + data[11:]
    for how, loader in (("MIME type", GdkPixbuf.PixbufLoader.new_with_mime_type(
                            "application/vnd.corel-draw")),
                        ("format name", GdkPixbuf.PixbufLoader.new_with_type("dibfilter"))):
        loader.write(lower)
        loader.close()
        same(loader.get_pixbuf(), f"the sample with form type 'cdr9', by {how}")

    # 63 pixels a row (the file's rows keep their 64 bytes): the pixbuf's
    # rows are padded, and the padding is cleared.
    narrow = os.path.join(work, "narrow.cdr")
    with open(narrow, "wb") as f:
        f.write(data[:0x26] + struct.pack("<i", 63) + data[0x2a:])
    narrow_want = GdkPixbuf.Pixbuf.new_from_file(t.reference_png(dibhost, narrow, work + "/narrow"))
    got = GdkPixbuf.Pixbuf.new_from_file(narrow)
    checks.check(got.get_width() == 63 and t.pixels(got) == t.pixels(narrow_want),
                 "63 pixels a row: the pixels of dibhost convert's PNG", t.describe(got))
    stride = got.get_rowstride()
    raw = got.get_pixels()
    padding = b"".join(raw[y * stride + 63 * 3:(y + 1) * stride] for y in range(got.get_height() - 1))
    checks.check(stride > 63 * 3 and padding == bytes(len(padding)), "  the bytes between rows are 0")

    names = [f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()]
    checks.check(names.count("dibfilter") == 1, "get_formats lists dibfilter once", str(names))

    # gdk-pixbuf's own formats stay with its own loaders.
    own = {"bmp24.bmp": "bmp", "bmp8-topdown.bmp": "bmp", "rle8.bmp": "bmp",
           "icon.ico": "ico", "arrow.cur": "ico"}
    for name, loader_name in own.items():
        path = os.path.join(samples, name)
        got = GdkPixbuf.Pixbuf.get_file_info(path)[0]
        got_name = got.get_name() if got else None
        checks.check(got_name == loader_name, f"{name} is read by gdk-pixbuf's {loader_name} loader",
                     str(got_name))
    got = GdkPixbuf.Pixbuf.get_file_info(os.path.join(samples, "stretchdib.wmf"))[0]
    checks.check(got is None or got.get_name() != "dibfilter", "a metafile is not claimed",
                 got.get_name() if got else "")
    checks.done()


if __name__ == "__main__":
    main()
