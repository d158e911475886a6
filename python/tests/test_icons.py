"""Icons and cursors as people see them, with Pillow as the reference: the
icons Pillow writes itself (bitmap and PNG images, every size up to
256 x 256) decode to the same alpha everywhere and the same colour wherever
a pixel shows, through to_rgba() and through the PNG files of convert."""
import io
import subprocess

import numpy
import pytest
from PIL import Image

import dibfilter
from conftest import DIBHOST

SIZES = [(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)]


def picture(seed):
    """An RGBA picture with transparent, half-transparent and opaque pixels."""
    rng = numpy.random.default_rng(seed)
    pixels = rng.integers(0, 256, (256, 256, 4), dtype=numpy.uint8)
    pixels[..., 3] = numpy.where(rng.random((256, 256)) < 0.3, 0, pixels[..., 3] | 1)
    return Image.fromarray(pixels, "RGBA")


def same_picture(have, want):
    assert have.shape == want.shape
    shows = want[..., 3] != 0
    assert (have[..., 3] == want[..., 3]).all(), "alpha differs"
    assert (have[..., :3][shows] == want[..., :3][shows]).all(), "colour differs where it shows"


@pytest.mark.parametrize("bitmap_format", ["bmp", "png"])
def test_the_icons_pillow_writes(bitmap_format, tmp_path):
    stream = io.BytesIO()
    picture(7).save(stream, "ICO", sizes=SIZES, bitmap_format=bitmap_format)
    data = stream.getvalue()
    path = tmp_path / "pillow.ico"
    path.write_bytes(data)
    out = tmp_path / "out"
    run = subprocess.run([str(DIBHOST), "convert", str(path), "-o", str(out)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    reference = Image.open(io.BytesIO(data))
    with dibfilter.open(path) as f:
        images = {(i.width, i.height): i for i in f}
        assert sorted(images) == sorted(SIZES)
        for size in SIZES:
            reference.size = size
            want = numpy.asarray(reference.convert("RGBA"))
            image = images[size]
            assert image.compressed == ("png" if bitmap_format == "png" else None)
            assert image.has_alpha
            same_picture(image.to_rgba(), want)
            png = out / f"pillow-{image.index + 1}.png"
            same_picture(numpy.asarray(Image.open(png).convert("RGBA")), want)


def test_a_corrupt_png_image_fails_that_image_and_publishes_nothing(tmp_path):
    stream = io.BytesIO()
    picture(3).save(stream, "ICO", sizes=[(16, 16), (32, 32)], bitmap_format="png")
    data = bytearray(stream.getvalue())
    data[-20:-12] = b"\0" * 8  # inside the last image's data
    path = tmp_path / "corrupt.ico"
    path.write_bytes(bytes(data))
    with dibfilter.open(path) as f:
        assert len(f) == 2
        with pytest.raises(dibfilter.Error, match="image 2: its PNG data cannot be decoded"):
            f[1].to_rgba()
    run = subprocess.run([str(DIBHOST), "convert", str(path), "-o", str(tmp_path / "out")],
                         capture_output=True, text=True)
    assert run.returncode == 1 and "image 2: its PNG data cannot be decoded" in run.stderr
    assert not list((tmp_path / "out").glob("*.png"))


def test_a_png_image_beyond_the_limit_is_refused_from_its_header(tmp_path):
    stream = io.BytesIO()
    picture(5).save(stream, "ICO", sizes=[(16, 16), (256, 256)], bitmap_format="png")
    with dibfilter.open(stream.getvalue(), limits=dibfilter.Limits(max_pixels=1000)) as f:
        with pytest.raises(dibfilter.LimitError, match="max_pixels"):
            f[1].to_rgba()
