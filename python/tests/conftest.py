"""What the package's tests share: where the samples, the corpus and the
reference host are, and what the reference host makes of a file.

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
