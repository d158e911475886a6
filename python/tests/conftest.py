"""What the package's tests share: where the samples, the corpus and the
reference host are, what the reference host makes of a file, and the small
BMP and icon files the tests make.

ctest sets the paths through the environment; run by hand from the
repository, the tests take the default build directory:

    DIBFILTER_LIBRARY=build/release/libdibread.so \\
        PYTHONPATH=python /usr/bin/python3 -m pytest python/tests
"""
import json
import os
import re
import struct
import subprocess
from pathlib import Path

import numpy
import pytest
from PIL import Image as PILImage

REPOSITORY = Path(__file__).resolve().parents[2]
SAMPLES = REPOSITORY / "samples"
CORPUS = Path(os.environ.get("DIBFILTER_TEST_CORPUS", REPOSITORY / "tests" / "corpus" / "bmpsuite"))
DIBHOST = Path(os.environ.get("DIBFILTER_TEST_DIBHOST", REPOSITORY / "build" / "release" / "dibhost"))


def sample_files():
    return sorted(p for p in SAMPLES.iterdir() if p.is_file())


def corpus_files(kind):
    """The corpus files of `kind` ("g" good, "b" bad); a missing corpus fails."""
    folder = CORPUS / kind
    files = sorted(folder.glob("*.bmp"))
    if not files:
        raise FileNotFoundError(f"no corpus files in {folder}")
    return files


def file_id(path):
    return f"{path.parent.name}/{path.name}"


def png_rgb(path):
    """The pixels of a PNG file as (height, width, 3) R, G, B."""
    with PILImage.open(path) as png:
        return numpy.asarray(png.convert("RGB"))


def _png_number(path):
    match = re.search(r"-(\d+)\.png$", path.name)
    return int(match.group(1)) if match else 0


class Reference:
    """What `dibhost convert` and `dibhost info --json` make of files."""

    def __init__(self, folder):
        self.folder = folder

    def convert(self, files, name, *extra):
        """Converts `files` into their own folder `name`; returns that folder."""
        out = self.folder / name
        subprocess.run([str(DIBHOST), "convert", *map(str, files), "-o", str(out), *extra],
                       check=False, capture_output=True)
        return out

    @staticmethod
    def pngs(out, path):
        """The PNG files written for `path` in `out`, in image order."""
        stem = Path(path).stem
        single = out / f"{stem}.png"
        if single.exists():
            return [single]
        return sorted(out.glob(f"{stem}-*.png"), key=_png_number)

    @staticmethod
    def info(files, *extra):
        """dibhost info --json of `files`, by path as given."""
        run = subprocess.run([str(DIBHOST), "info", "--json", *extra, *map(str, files)],
                             check=False, capture_output=True, text=True)
        return {entry["file"]: entry for entry in json.loads(run.stdout)}


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    if not DIBHOST.exists():
        raise FileNotFoundError(f"no dibhost at {DIBHOST} (set DIBFILTER_TEST_DIBHOST)")
    return Reference(tmp_path_factory.mktemp("reference"))


def bmp24(width, height, pixel=lambda x, y: (x & 255, y & 255, (x ^ y) & 255)):
    """A bottom-up 24-bit BMP file of `pixel(x, y)` = (r, g, b), y = 0 on top."""
    row_bytes = (width * 3 + 3) & ~3
    rows = []
    for y in reversed(range(height)):
        row = bytearray(row_bytes)
        for x in range(width):
            r, g, b = pixel(x, y)
            row[3 * x:3 * x + 3] = bytes((b, g, r))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                         0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0,
                              14 + len(header))
    return file_header + header + pixels


def dib_stride(width, bits):
    """Bytes of one row of a DIB: whole 32-bit words."""
    return (width * bits + 31) // 32 * 4


def icon(sizes, rng, cursor=False):
    """An icon (or cursor) directory of BMP entries of (size, bits) with AND masks."""
    images = []
    for size, bits in sizes:
        palette = b"".join(bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 0))
                           for _ in range(1 << bits)) if bits <= 8 else b""
        xor = bytes(rng.randrange(256) for _ in range(dib_stride(size, bits) * size))
        mask = bytes(rng.randrange(256) for _ in range(dib_stride(size, 1) * size))
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, len(xor) + len(mask),
                             0, 0, 0, 0)
        images.append(header + palette + xor + mask)
    directory = struct.pack("<HHH", 0, 2 if cursor else 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for (size, bits), image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1 if not cursor else 3,
                               bits if not cursor else 5, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def icon_failing_at_its_second_image(width, rng):
    """An icon of two images whose second has `width` in its header (0: an
    empty picture; 1 << 20: one the filter refuses)."""
    data = bytearray(icon([(16, 4), (16, 8)], rng))
    (second,) = struct.unpack_from("<I", data, 6 + 16 + 12)
    struct.pack_into("<i", data, second + 4, width)
    return bytes(data)
