"""dibfilter.open: every kind of source, the type and offset, and the File as
a sequence of images."""
import io
import os
import threading

import numpy
import pytest

import dibfilter
from conftest import SAMPLES

BMP = SAMPLES / "bmp24.bmp"
ICON = SAMPLES / "icon.ico"


class ReadSeekOnly:
    """A file object with read and seek only (no readinto, no seekable)."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def read(self, count=-1):
        return self._data.read(count)

    def seek(self, offset, whence=0):
        return self._data.seek(offset, whence)


class Unseekable(io.RawIOBase):
    """A pipe-like file object: read once, front to back."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def seekable(self):
        return False

    def readinto(self, buffer):
        return self._data.readinto(buffer)


def noncontiguous(data):
    """A memoryview of `data` whose bytes are not next to each other."""
    doubled = bytearray(2 * len(data))
    doubled[::2] = data
    return memoryview(doubled)[::2]


SOURCES = {
    "str path": lambda: str(BMP),
    "Path": lambda: BMP,
    "bytes": lambda: BMP.read_bytes(),
    "bytearray": lambda: bytearray(BMP.read_bytes()),
    "memoryview": lambda: memoryview(BMP.read_bytes()),
    "noncontiguous memoryview": lambda: noncontiguous(BMP.read_bytes()),
    "BytesIO": lambda: io.BytesIO(BMP.read_bytes()),
    "open file": lambda: open(BMP, "rb"),
    "unbuffered file": lambda: open(BMP, "rb", buffering=0),
    "read and seek only": lambda: ReadSeekOnly(BMP.read_bytes()),
    "unseekable": lambda: Unseekable(BMP.read_bytes()),
}


@pytest.fixture(scope="module")
def bmp_rgb():
    with dibfilter.open(BMP) as f:
        return f[0].to_rgb()


@pytest.mark.parametrize("kind", SOURCES)
def test_every_source_gives_the_same_pixels(kind, bmp_rgb):
    with dibfilter.open(SOURCES[kind]()) as f:
        assert (f.type, f.type_name) == (1500, "Windows Bitmap")
        assert len(f) == 1
        assert (f[0].to_rgb() == bmp_rgb).all()


def test_a_file_object_moved_between_calls_is_read_where_the_library_left_it(bmp_rgb):
    stream = io.BytesIO(BMP.read_bytes())
    with dibfilter.open(stream) as f:
        image = f[0]
        stream.seek(5)
        stream.read(3)
        assert (image.to_rgb() == bmp_rgb).all()


def test_paths_and_named_file_objects_are_named(tmp_path):
    with dibfilter.open(BMP) as f:
        assert f.path == str(BMP)
    with open(BMP, "rb") as stream, dibfilter.open(stream) as f:
        assert f.path == str(BMP)
    with dibfilter.open(BMP.read_bytes()) as f:
        assert f.path is None


def test_a_file_handed_over_at_an_offset_with_its_type(bmp_rgb):
    data = b"\xAA" * 1000 + BMP.read_bytes()
    with dibfilter.open(data, offset=1000) as f:
        assert f.type == 1500
        assert (f[0].to_rgb() == bmp_rgb).all()
    with dibfilter.open(data, type=1500, offset=1000) as f:
        assert (f[0].to_rgb() == bmp_rgb).all()


def test_a_placeable_metafile_is_handed_over_past_its_header():
    data = (SAMPLES / "stretchdib.wmf").read_bytes()
    with dibfilter.open(data) as placeable, dibfilter.open(data[22:]) as plain:
        assert placeable.type == plain.type == 5005
        assert (placeable[0].to_rgb() == plain[0].to_rgb()).all()


def test_the_images_as_a_sequence():
    with dibfilter.open(ICON) as f:
        assert len(f) == 4
        images = list(f)
        assert [i.index for i in images] == [0, 1, 2, 3]
        # The three bitmaps, and the PNG image the filter passes over.
        assert [(i.width, i.depth) for i in images] == [(16, 4), (32, 8), (48, 24), (64, 32)]
        assert [i.compressed for i in images] == [None, None, None, "png"]
        assert f[-1] is f[3] and f[0] is images[0]
        assert f[1:] == images[1:]
        assert all(i.multi_image for i in images)
        with pytest.raises(IndexError):
            f[4]
        with pytest.raises(IndexError):
            f[-5]


def test_images_can_be_read_in_any_order():
    with dibfilter.open(ICON) as f:
        forwards = [image.to_rgb() for image in f]
    with dibfilter.open(ICON) as f:
        backwards = [f[i].to_rgb() for i in (2, 1, 0)]
        again = f[2].to_rgb()
    assert all((a == b).all() for a, b in zip(forwards, reversed(backwards)))
    assert (again == forwards[2]).all()


def test_iteration_needs_no_count_first():
    with dibfilter.open(ICON) as f:
        assert next(iter(f)).index == 0


def test_a_closed_file_reads_nothing():
    f = dibfilter.open(ICON)
    image = f[0]
    with f:
        pass
    assert f.closed
    with pytest.raises(ValueError, match="closed"):
        image.to_rgb()
    with pytest.raises(ValueError, match="closed"):
        f[1]
    f.close()  # a second close does nothing


def test_a_bytearray_is_held_while_open():
    data = bytearray(BMP.read_bytes())
    f = dibfilter.open(data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    f.close()
    data.extend(b"more")


def test_a_file_dropped_unclosed_releases_its_source():
    data = bytearray(BMP.read_bytes())
    dibfilter.open(data)[0].to_rgb()
    data.extend(b"more")


def test_threads_sharing_a_file_each_get_whole_images():
    with dibfilter.open(ICON) as f:
        want = [image.to_rgb() for image in f]
        results = []

        def read(index):
            for _ in range(20):
                results.append((index, f[index].to_rgb()))

        threads = [threading.Thread(target=read, args=(i % 3,)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(results) == 120
    assert all((rgb == want[index]).all() for index, rgb in results)


def test_the_description_of_an_image():
    with dibfilter.open(SAMPLES / "bmp8-topdown.bmp") as f:
        image = f[0]
        assert (image.width, image.height, image.depth, image.file_depth) == (64, 48, 8, 8)
        assert len(image.palette) == 256 and all(len(c) == 3 for c in image.palette)
        assert image.dpi == (72, 72)
        assert not image.truncated and image.failures == ()
        assert not image.multi_image
    with dibfilter.open(SAMPLES / "bmp24.bmp") as f:
        assert f[0].palette is None
    with dibfilter.open(SAMPLES / "arrow.cur") as f:
        assert f[0].dpi is None


@pytest.mark.parametrize("src", [12, io.StringIO("BM"), None], ids=["int", "text file", "None"])
def test_what_cannot_be_a_source(src):
    with pytest.raises(TypeError):
        dibfilter.open(src)


def test_bytes_are_the_files_bytes_not_a_path():
    with pytest.raises(dibfilter.Error, match="<memory>"):
        dibfilter.open(str(BMP).encode())


@pytest.mark.parametrize("arguments,exception", [
    ({"type": 2**16}, ValueError),
    ({"type": -2**15 - 1}, ValueError),
    ({"type": 2**31}, ValueError),
    ({"type": "bmp"}, TypeError),
    ({"offset": -1}, ValueError),
    ({"offset": 2**64}, ValueError),
    ({"limits": {"max_pixels": 10}}, TypeError),
])
def test_arguments_out_of_range_are_refused_before_the_library_sees_them(arguments, exception):
    with pytest.raises(exception):
        dibfilter.open(BMP, **arguments)


@pytest.mark.parametrize("given,handed", [(0, 0), (65535, -1), (32768, -32768), (-32768, -32768)])
def test_a_type_given_is_handed_to_the_filter_as_it_stands(given, handed):
    # 0 is no type the filter reads: it refuses it, as it refuses the others
    # here, rather than the type being told from the bytes.
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(BMP, type=given)
    assert caught.value.code == 6  # refused by the filter
    assert str(caught.value).endswith(f"as type {handed}")


def test_to_arrays_are_fresh_each_call():
    with dibfilter.open(BMP) as f:
        first = f[0].to_rgb()
        first[:] = 0
        assert f[0].to_rgb().any()
        assert first.flags.c_contiguous and first.dtype == numpy.uint8


def test_os_pathlike_that_is_not_a_path_object(bmp_rgb):
    class Where(os.PathLike):
        def __fspath__(self):
            return str(BMP)

    with dibfilter.open(Where()) as f:
        assert (f[0].to_rgb() == bmp_rgb).all()


class BytesPath(os.PathLike):
    def __init__(self, path):
        self._path = path

    def __fspath__(self):
        return os.fsencode(self._path)


# Each path names, up to its NUL byte, a file or folder that is there: cut at
# the NUL, the call would read or write it.
NUL_PATHS = {
    "str": lambda path: f"{path}\0.bmp",
    "Path": lambda path: path.parent / f"{path.name}\0x",
    "bytes PathLike": lambda path: BytesPath(f"{path}\0"),
}
NUL_CALLS = {
    "dibfilter.open": lambda where, tmp: dibfilter.open(where(BMP)),
    "save_png": lambda where, tmp: dibfilter.open(BMP)[0].save_png(where(tmp / "x.png")),
    "convert's folder": lambda where, tmp: dibfilter.open(BMP).convert(where(tmp), "x"),
}


@pytest.mark.parametrize("form", NUL_PATHS)
@pytest.mark.parametrize("call", NUL_CALLS)
def test_a_path_holding_a_nul_byte_is_refused_as_open_refuses_it(call, form, tmp_path):
    (tmp_path / "x.png").write_bytes(b"kept")
    with pytest.raises(ValueError, match="NUL"):
        NUL_CALLS[call](NUL_PATHS[form], tmp_path)
    with pytest.raises(ValueError):
        open(NUL_PATHS[form](BMP), "rb")
    assert [(p.name, p.read_bytes()) for p in tmp_path.iterdir()] == [("x.png", b"kept")]
