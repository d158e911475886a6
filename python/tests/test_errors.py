"""Failures as exceptions: the library's code and message, the path, limits,
files cut short and file objects that fail."""
import io
import struct
import sys

import numpy
import pytest

import dibfilter
from conftest import SAMPLES, bmp24

BMP = SAMPLES / "bmp24.bmp"  # 64 x 48, bottom-up
ICON = SAMPLES / "icon.ico"  # 16 x 16, 32 x 32, 48 x 48

ERROR_OPEN, ERROR_READ, ERROR_UNKNOWN_TYPE, ERROR_REFUSED = 3, 4, 5, 6
ERROR_MAX_PIXELS, ERROR_MAX_FILE_PIXELS, ERROR_MAX_IMAGES = 11, 12, 13


@pytest.mark.parametrize("make,code", [
    (lambda tmp: tmp / "missing.bmp", ERROR_OPEN),
    (lambda tmp: tmp, ERROR_OPEN),
    (lambda tmp: write(tmp / "text.bmp", b"hello world, not an image\n"), ERROR_UNKNOWN_TYPE),
    (lambda tmp: write(tmp / "empty.bmp", b""), ERROR_UNKNOWN_TYPE),
], ids=["missing", "a directory", "not an image", "empty"])
def test_a_path_that_cannot_be_read_names_itself(tmp_path, make, code):
    path = make(tmp_path)
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(path)
    error = caught.value
    assert not isinstance(error, dibfilter.LimitError)
    assert error.code == code
    assert error.path == str(path)
    assert str(path) in str(error)


def write(path, data):
    path.write_bytes(data)
    return path


def test_a_type_the_filter_refuses():
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(BMP, type=5005)
    assert caught.value.code == ERROR_REFUSED
    assert str(BMP) in str(caught.value)


def test_an_offset_past_the_end():
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(BMP.read_bytes(), offset=1 << 20)
    assert caught.value.code == ERROR_UNKNOWN_TYPE and caught.value.path is None


@pytest.mark.parametrize("limits,index,code", [
    (dibfilter.Limits(max_pixels=64 * 48 - 1), 0, ERROR_MAX_PIXELS),
    (dibfilter.Limits(max_file_pixels=64 * 48 - 1), 0, ERROR_MAX_FILE_PIXELS),
], ids=["pixels", "file pixels"])
def test_a_picture_beyond_a_limit_is_described_but_not_decoded(limits, index, code):
    with dibfilter.open(BMP, limits=limits) as f:
        image = f[index]
        assert (image.width, image.height) == (64, 48)
        for read in (image.to_rgb, image.to_array, image.to_pil):
            with pytest.raises(dibfilter.LimitError) as caught:
                read()
            assert caught.value.code == code
            assert str(BMP) in str(caught.value)


def test_the_images_of_a_file_beyond_their_limits():
    # 256 + 1024 pixels: the third image (2304) passes the total.
    with dibfilter.open(ICON, limits=dibfilter.Limits(max_file_pixels=256 + 1024 + 100)) as f:
        f[0].to_rgb()
        f[1].to_rgb()
        with pytest.raises(dibfilter.LimitError) as caught:
            f[2].to_rgb()
        assert caught.value.code == ERROR_MAX_FILE_PIXELS
    with dibfilter.open(ICON, limits=dibfilter.Limits(max_images=2)) as f:
        assert f[1].width == 32
        with pytest.raises(dibfilter.LimitError) as caught:
            f[2]
        assert caught.value.code == ERROR_MAX_IMAGES
        with pytest.raises(dibfilter.LimitError):
            len(f)


def test_no_limits_at_all():
    unlimited = dibfilter.Limits(max_pixels=None, max_file_pixels=None, max_images=None,
                                 max_bytes=None)
    with dibfilter.open(ICON, limits=unlimited) as f:
        assert len(f) == 3


@pytest.mark.parametrize("field,value,exception", [
    ("max_pixels", -1, ValueError),
    ("max_images", 2**64, ValueError),
    ("max_bytes", 1.5, TypeError),
    ("max_file_pixels", True, TypeError),
])
def test_limits_out_of_range(field, value, exception):
    with pytest.raises(exception):
        dibfilter.Limits(**{field: value})


def _empty_icon(images, rows=65535):
    """An icon of `images` images of no column and `rows` rows each."""
    header = struct.pack("<IiiHHIIiiII", 40, 0, 2 * rows, 1, 8, 0, 0, 0, 0, 0, 0) + bytes(1024)
    entries = b"".join(struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 8, len(header), 6 + 16 * images)
                       for _ in range(images))
    return struct.pack("<HHH", 0, 1, images) + entries + header


@pytest.mark.parametrize("limits,images", [
    (None, 65),                                   # 4,194,304 lines by default
    (dibfilter.Limits(max_lines=200_000), 4),
])
def test_images_of_no_column_end_at_the_line_limit(limits, images):
    # Every image holds no pixel, but each has its lines driven: the lines of
    # the file's images count against the limit, and no Python code runs per
    # line to skip them.
    calls = []
    with dibfilter.open(_empty_icon(4096), limits=limits) as f:
        sys.setprofile(lambda frame, event, arg: calls.append(event))
        try:
            with pytest.raises(dibfilter.LimitError) as raised:
                for image in f:
                    assert image.to_rgb().shape == (65535, 0, 3)
        finally:
            sys.setprofile(None)
    assert raised.value.code == 17
    assert "max_lines" in str(raised.value)
    assert len(calls) < 200 * images, "Python was called per line"


def test_default_limits_are_the_libraries():
    limits = dibfilter.Limits()
    assert limits.max_pixels == limits.max_file_pixels == 178_956_970
    assert limits.max_lines == 4_194_304
    assert limits.max_images and limits.max_bytes


def test_a_file_cut_short_reads_as_far_as_it_goes():
    whole = BMP.read_bytes()
    rows = 20  # bottom-up: the bottom 20 rows are in the file
    cut = whole[:54 + rows * 64 * 3]
    with dibfilter.open(whole) as f:
        want = f[0].to_rgb()
        assert not f[0].truncated
    with dibfilter.open(cut) as f:
        image = f[0]
        rgb = image.to_rgb()
        assert image.truncated
    assert (rgb[-rows:] == want[-rows:]).all()


def test_truncated_is_told_without_reading_the_pixels_first():
    cut = BMP.read_bytes()[:1000]
    with dibfilter.open(cut) as f:
        assert f[0].truncated


class FailingFile(io.BytesIO):
    """Reads fail once `fail_at` bytes are passed."""

    def __init__(self, data, fail_at, exception):
        super().__init__(data)
        self.fail_at = fail_at
        self.exception = exception

    def readinto(self, buffer):
        if self.tell() + len(buffer) > self.fail_at:
            raise self.exception
        return super().readinto(buffer)


def test_a_file_object_that_fails_while_opening():
    failing = FailingFile(BMP.read_bytes(), 0, OSError("disk on fire"))
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(failing)
    assert caught.value.code == ERROR_READ
    assert isinstance(caught.value.__cause__, OSError)
    assert "disk on fire" in str(caught.value.__cause__)


def test_a_file_object_that_fails_while_reading_pixels():
    # Large enough that the library's first blocks of read-ahead do not reach
    # the failure.
    data = bmp24(512, 512)
    failing = FailingFile(data, len(data) // 2, OSError("disk on fire"))
    f = dibfilter.open(failing)
    image = f[0]
    with pytest.raises(dibfilter.Error) as caught:
        image.to_rgb()
    assert caught.value.code == ERROR_READ
    assert isinstance(caught.value.__cause__, OSError)
    with pytest.raises(dibfilter.Error):
        image.to_rgb()  # the file stays failed
    f.close()


def test_an_interrupt_in_a_read_is_raised_as_it_is():
    failing = FailingFile(BMP.read_bytes(), 0, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        dibfilter.open(failing)


def test_a_file_object_giving_more_than_asked_is_cut_to_what_was_asked():
    class Generous:
        def __init__(self, data):
            self.data = data
            self.at = 0

        def read(self, count):
            chunk = self.data[self.at:self.at + count]
            self.at += len(chunk)
            return chunk + b"\0" * 100000

        def seek(self, offset, whence=0):
            self.at = {0: offset, 1: self.at + offset, 2: len(self.data) + offset}[whence]
            return self.at

    with dibfilter.open(BMP) as f:
        want = f[0].to_rgb()
    with dibfilter.open(Generous(BMP.read_bytes())) as f:
        assert numpy.array_equal(f[0].to_rgb(), want)
