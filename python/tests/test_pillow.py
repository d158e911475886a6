"""PIL.Image.open after `import dibfilter.pillow`: the files Pillow has no
reader for, the frames of a directory, and the files it keeps."""
import io
import json
import os
import random
import struct
import subprocess
import sys
import warnings

import numpy
import pytest
from PIL import Image, ImageFile

import dibfilter
import dibfilter.pillow
from conftest import SAMPLES, Reference, bmp24, icon, png_rgb


def pixels(picture):
    return numpy.asarray(picture.convert("RGB"))


def winword_preview(width, height, rows):
    """A WinWord preview: the 14-byte prefix (the distance to the pixels at
    byte 4), the 16-bit BITMAP record, then `rows` of 1-bit pixels."""
    line = len(rows[0])
    prefix = struct.pack("<4sH8s", b"\0" * 4, 28, b"\0" * 8)
    record = struct.pack("<HHHHBBI", 0, width, height, line, 1, 1, 0)
    return prefix + record + b"".join(rows)


def coreldraw2_preview(width, height, rows):
    """A CorelDRAW 2.x file: the position of the BITMAP record (less 2) at
    byte 28; the record holds width + 1 and height + 1 and the pixels'
    position."""
    record_at = 34
    data_at = record_at + 14
    head = bytearray(record_at)
    head[28:32] = struct.pack("<I", record_at - 2)
    record = struct.pack("<HHHHBBI", 0, width + 1, height + 1, len(rows[0]), 1, 1, data_at)
    return bytes(head) + record + b"".join(rows)


STRIPES = [bytes([0b10101010, 0b11110000, 0, 0]), bytes([0b01010101, 0b00001111, 0, 0]),
           bytes([0xFF, 0x00, 0, 0])]


@pytest.fixture
def convert(reference, tmp_path):
    """The PNG pixels dibhost convert makes of `data` (given the type)."""
    def run(data, name, *extra):
        path = tmp_path / name
        path.write_bytes(data)
        out = reference.convert([path], f"pillow-{name}", *extra)
        return [png_rgb(p) for p in Reference.pngs(out, path)]
    return run


@pytest.mark.parametrize("name", ["preview.cdr", "stretchdib.wmf"])
def test_the_files_pillow_has_no_reader_for(name, reference):
    path = SAMPLES / name
    (want,) = [png_rgb(p) for p in Reference.pngs(reference.convert([path], name), path)]
    with Image.open(path) as picture:
        assert picture.format == dibfilter.pillow.FORMAT
        assert picture.size == (64, 48)
        assert picture.info["dpi"] == (72, 72)
        assert (pixels(picture) == want).all()
    with Image.open(io.BytesIO(path.read_bytes())) as picture:
        assert (pixels(picture) == want).all()


def test_a_plain_metafile():
    data = (SAMPLES / "stretchdib.wmf").read_bytes()
    with Image.open(io.BytesIO(data[22:])) as plain, Image.open(io.BytesIO(data)) as placeable:
        assert plain.format == dibfilter.pillow.FORMAT
        assert (pixels(plain) == pixels(placeable)).all()


def test_a_metafile_without_a_bitmap_stays_with_pillow():
    bounds = struct.pack("<hhhh", 0, 0, 1440, 1440)
    placeable = struct.pack("<IH", 0x9AC6CDD7, 0) + bounds + struct.pack("<HIH", 1440, 0, 0)
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, 12, 0, 3, 0)
    end = struct.pack("<IH", 3, 0)
    with Image.open(io.BytesIO(placeable + header + end)) as picture:
        assert picture.format == "WMF"


@pytest.mark.parametrize("name,format", [
    ("bmp24.bmp", "BMP"), ("rle8.bmp", "BMP"), ("icon.ico", "ICO"), ("arrow.cur", "CUR"),
])
def test_files_pillow_reads_stay_with_pillow(name, format):
    with Image.open(SAMPLES / name) as picture:
        assert picture.format == format


def test_every_image_of_a_directory_is_a_frame(reference):
    path = SAMPLES / "icon.ico"
    # Every image is a frame, with its transparency: the PNG files convert
    # writes, as RGBA.
    want = [numpy.asarray(Image.open(p).convert("RGBA"))
            for p in Reference.pngs(reference.convert([path], "icon"), path)]
    with Image.open(path, formats=[dibfilter.pillow.FORMAT]) as picture:
        assert picture.format == dibfilter.pillow.FORMAT
        assert picture.n_frames == 4 and picture.is_animated
        for frame in (0, 1, 2, 3, 1, 0):
            picture.seek(frame)
            assert picture.tell() == frame
            assert picture.size == want[frame].shape[1::-1]
            assert picture.mode == "RGBA"
            have = numpy.asarray(picture.convert("RGBA"))
            shows = want[frame][..., 3] != 0
            assert (have[..., 3] == want[frame][..., 3]).all()
            assert (have[..., :3][shows] == want[frame][..., :3][shows]).all()
        with pytest.raises(EOFError):
            picture.seek(4)
        assert picture.tell() == 0


def test_seeking_past_the_last_frame_before_counting_them():
    with Image.open(SAMPLES / "icon.ico", formats=[dibfilter.pillow.FORMAT]) as picture:
        with pytest.raises(EOFError):
            picture.seek(5)
        picture.seek(2)
        assert picture.size == (48, 48)


def test_a_single_image_has_one_frame():
    with Image.open(SAMPLES / "preview.cdr") as picture:
        assert picture.n_frames == 1 and not picture.is_animated
        picture.seek(0)
        with pytest.raises(EOFError):
            picture.seek(1)


def test_a_headerless_dib_when_asked_for():
    bmp = (SAMPLES / "gradient8.bmp").read_bytes()
    dib = io.BytesIO(bmp[14:])
    with Image.open(dib) as picture:
        assert picture.format == "DIB"
    with Image.open(dib, formats=[dibfilter.pillow.FORMAT]) as picture:
        assert picture.format == dibfilter.pillow.FORMAT
        with dibfilter.open(bmp) as f:
            assert (pixels(picture) == f[0].to_rgb()).all()


def test_a_bmp_when_asked_for(reference):
    path = SAMPLES / "rle8.bmp"
    (want,) = [png_rgb(p) for p in Reference.pngs(reference.convert([path], "rle8"), path)]
    with Image.open(path, formats=[dibfilter.pillow.FORMAT]) as picture:
        assert picture.format == dibfilter.pillow.FORMAT
        assert (pixels(picture) == want).all()


@pytest.mark.parametrize("make,format,type", [
    (winword_preview, "DIBFILTER-WINWORD", 5003),
    (coreldraw2_preview, "DIBFILTER-CDR2", 1520),
])
def test_previews_whose_type_is_asked_for(make, format, type, convert):
    data = make(16, 3, STRIPES)
    (want,) = convert(data, f"{type}.bin", "--type", str(type))
    with Image.open(io.BytesIO(data), formats=[format]) as picture:
        assert picture.format == dibfilter.pillow.FORMAT
        assert picture.size == (16, 3)
        assert (pixels(picture) == want).all()
    try:
        unasked = Image.open(io.BytesIO(data))
    except Image.UnidentifiedImageError:
        return
    assert unasked.format != dibfilter.pillow.FORMAT


def test_a_file_cut_short_loads_only_when_pillow_is_told_to(monkeypatch):
    whole = bmp24(16, 16)
    cut = io.BytesIO(whole[:len(whole) // 2])
    with Image.open(cut, formats=[dibfilter.pillow.FORMAT]) as picture:
        with pytest.raises(OSError, match="truncated"):
            picture.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(cut, formats=[dibfilter.pillow.FORMAT]) as picture:
        rgb = pixels(picture)
    with dibfilter.open(whole) as f:
        want = f[0].to_rgb()
    assert (rgb[-7:] == want[-7:]).all()  # the 7 bottom rows are whole in the file


def test_pillows_bomb_check_holds(monkeypatch):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)  # the preview has 3072
    with pytest.raises(Image.DecompressionBombError):
        Image.open(SAMPLES / "preview.cdr")
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 2000)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with Image.open(SAMPLES / "preview.cdr") as picture:
            picture.load()
    assert any(issubclass(w.category, Image.DecompressionBombWarning) for w in caught)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 400)  # the icon images have 256, 1024
    with Image.open(SAMPLES / "icon.ico", formats=[dibfilter.pillow.FORMAT]) as picture:
        with pytest.raises(Image.DecompressionBombError):
            picture.seek(1)


# ------------------------------------------------------- pictures of no pixels

def emptied_icon(bits, width=0):
    """An icon whose second image (of `bits`) has `width` columns."""
    data = bytearray(icon([(16, 4), (16, bits)], random.Random(7)))
    (second,) = struct.unpack_from("<I", data, 6 + 16 + 12)
    struct.pack_into("<i", data, second + 4, width)
    return bytes(data)


def emptied_bmp(width, height):
    data = bytearray(bmp24(4, 4))
    struct.pack_into("<ii", data, 18, width, height)
    return bytes(data)


# (the file, the image of no pixels, its size, its mode)
EMPTY = {
    "icon, 8 bits, no column": (emptied_icon(8), 1, (0, 16), "P"),
    "icon, 24 bits, no column": (emptied_icon(24), 1, (0, 16), "RGB"),
    "bmp, no column": (emptied_bmp(0, 3), 0, (0, 3), "RGB"),
    "bmp, no row": (emptied_bmp(3, 0), 0, (3, 0), "RGB"),
    "bmp, neither": (emptied_bmp(0, 0), 0, (0, 0), "RGB"),
}


@pytest.mark.parametrize("case", EMPTY)
def test_an_empty_image_is_an_empty_pil_image(case):
    data, index, size, mode = EMPTY[case]
    with dibfilter.open(data) as f:
        picture = f[index].to_pil()
        assert (picture.size, picture.mode) == (size, mode)
        assert picture.convert("RGB").size == size


@pytest.mark.parametrize("case", EMPTY)
def test_an_empty_frame_raises_oserror(case):
    data, index, size, mode = EMPTY[case]
    try:
        picture = Image.open(io.BytesIO(data), formats=[dibfilter.pillow.FORMAT])
    except Image.UnidentifiedImageError:
        assert index == 0  # Pillow takes no first frame of no pixels
        return
    with picture:
        picture.seek(index)
        assert picture.size == size
        with pytest.raises(OSError, match=f"image {index + 1} is empty") as caught:
            picture.load()
        assert type(caught.value) is OSError


# ------------------------------------------------------------ rows into the frame

@pytest.mark.parametrize("name", ["bmp24.bmp", "bmp8-topdown.bmp", "rle8.bmp", "icon.ico",
                                  "gradient8.bmp", "stretchdib.wmf"])
@pytest.mark.parametrize("band", [1, 100, 1 << 20], ids=["a byte", "100 bytes", "1 MiB"])
def test_rows_decoded_into_the_frame_are_the_pictures(name, band, monkeypatch):
    monkeypatch.setattr(dibfilter.pillow, "_WHOLE_BYTES", 0)
    monkeypatch.setattr(dibfilter.pillow, "_BAND_BYTES", band)
    with dibfilter.open(SAMPLES / name) as f, \
            Image.open(SAMPLES / name, formats=[dibfilter.pillow.FORMAT]) as picture:
        for image in f:
            picture.seek(image.index)
            assert (pixels(picture) == image.to_rgb()).all(), image


def test_rows_of_a_file_cut_short_go_where_they_belong(monkeypatch):
    monkeypatch.setattr(dibfilter.pillow, "_WHOLE_BYTES", 0)
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    whole = bmp24(16, 16)
    with dibfilter.open(whole[:len(whole) // 2]) as f:
        want = f[0].to_rgb()
    with Image.open(io.BytesIO(whole[:len(whole) // 2]), formats=[dibfilter.pillow.FORMAT]) as p:
        assert (pixels(p) == want).all()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", False)
    with Image.open(io.BytesIO(whole[:len(whole) // 2]), formats=[dibfilter.pillow.FORMAT]) as p:
        with pytest.raises(OSError, match="truncated"):
            p.load()


# Large pictures of a few bytes each, quick to decode: the filter fills what
# the file does not hold. Each loaded in a process of its own, whose peak
# resident memory while loading is measured from the moment before load().
PEAK_CHILD = r"""
import io, json, struct, sys
from PIL import Image, ImageFile
import dibfilter.pillow

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

data = bytes.fromhex(sys.argv[1])
Image.MAX_IMAGE_PIXELS = None
ImageFile.LOAD_TRUNCATED_IMAGES = True
with Image.open(io.BytesIO(data), formats=[dibfilter.pillow.FORMAT]) as picture:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from here
    before = status("VmRSS")
    picture.load()
    frame = picture.size[0] * picture.size[1] * {"P": 1, "RGB": 4}[picture.mode]
    print(json.dumps({"peak": status("VmHWM") - before, "frame": frame}))
"""


def rle8_ending_at_once(width, height):
    palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(256))
    data = b"\x00\x01"  # the end of the bitmap
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 0, 0, 256, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + 2, 0, 0, 14 + 40 + 1024) + header + \
        palette + data


def bmp24_without_pixels(width, height):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + 40 + width * height * 3, 0, 0, 54) + header


def metafile_of_a_bitmap_without_pixels(width, height):
    """The sample's metafile cut after its bitmap's header, made 24-bit and
    `width` x `height`: 114 bytes."""
    data = bytearray((SAMPLES / "stretchdib.wmf").read_bytes()[22:0x60 + 40 - 22 + 22])
    struct.pack_into("<iiHH", data, 0x60 - 22 + 4, width, height, 1, 24)
    return bytes(data)


LARGE = {
    "RLE8 ending at once, 6000 x 6000": lambda: rle8_ending_at_once(6000, 6000),
    "24 bits without pixels, 4000 x 4000": lambda: bmp24_without_pixels(4000, 4000),
    "metafile, 24 bits without pixels, 4000 x 4000":
        lambda: metafile_of_a_bitmap_without_pixels(4000, 4000),
}


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's own memory is counted in the process's")
@pytest.mark.parametrize("case", LARGE)
def test_a_large_picture_loads_in_about_one_frame_of_memory(case):
    run = subprocess.run([sys.executable, "-c", PEAK_CHILD, LARGE[case]().hex()],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    measured = json.loads(run.stdout)
    assert measured["frame"] >= 16_000_000
    assert measured["peak"] <= 1.3 * measured["frame"], measured
