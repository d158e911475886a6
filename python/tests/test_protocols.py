"""The package as other Python code meets it: its version, its type hints,
paths that cannot be opened as OSErrors, np.asarray of an image and a
notebook's picture of it."""
import errno
import inspect
import os
import pickle
import shutil
import subprocess
import sys
import typing
from pathlib import Path

import numpy
import pytest

import dibfilter
from dibfilter import _errors, _library
from conftest import REPOSITORY, SAMPLES

ICON = SAMPLES / "icon.ico"
BMP8 = SAMPLES / "bmp8-topdown.bmp"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_the_version_is_the_project_s():
    text = (REPOSITORY / "CMakeLists.txt").read_text()
    project = text.split("project(dibfilter VERSION ", 1)[1].split()[0]
    assert dibfilter.__version__ == project
    major, minor = dibfilter.interface_version
    assert major == _library.VERSION_MAJOR and minor >= _library.VERSION_MINOR


def test_the_package_is_typed():
    assert (Path(dibfilter.__file__).parent / "py.typed").is_file()
    for routine in [dibfilter.open, dibfilter.File.convert, dibfilter.File.close,
                    dibfilter.Image.to_rgb, dibfilter.Image.to_rgba, dibfilter.Image.to_array,
                    dibfilter.Image.save_png, dibfilter.Image.to_png]:
        hints = typing.get_type_hints(routine)
        assert "return" in hints, routine.__qualname__
        named = [p for p in inspect.signature(routine).parameters if p != "self"]
        assert all(p in hints for p in named), (routine.__qualname__, named, hints)
    assert typing.get_type_hints(dibfilter.PngFile, localns={"Image": dibfilter.Image})["image"] \
        is dibfilter.Image
    import PIL.Image
    assert typing.get_type_hints(dibfilter.Image.to_pil, localns={"PIL": PIL})["return"] is \
        PIL.Image.Image


@pytest.mark.parametrize("make,kind,builtin,number", [
    (lambda tmp: tmp / "missing.bmp", dibfilter.NotFoundError, FileNotFoundError, errno.ENOENT),
    (lambda tmp: tmp, dibfilter.DirectoryError, IsADirectoryError, errno.EISDIR),
    (lambda tmp: tmp / "missing" / "x.bmp", dibfilter.NotFoundError, FileNotFoundError,
     errno.ENOENT),
    (lambda tmp: Path(shutil.copy(BMP8, tmp / "file.bmp")) / "x.bmp", dibfilter.NotADirectory,
     NotADirectoryError, errno.ENOTDIR),
], ids=["missing", "a directory", "a missing folder", "a file as a folder"])
def test_a_path_that_cannot_be_opened_is_an_oserror(tmp_path, make, kind, builtin, number):
    path = make(tmp_path)
    for given in (path, str(path)):
        with pytest.raises(builtin) as caught:
            dibfilter.open(given)
        error = caught.value
        assert isinstance(error, kind)
        assert isinstance(error, dibfilter.Error) and isinstance(error, dibfilter.OpenError)
        assert error.errno == number and error.strerror == os.strerror(number)
        assert error.filename == str(path) and error.path == str(path)
        assert error.code == _library.ERROR_OPEN
        # str() is the library's message, which names the file and the reason.
        assert str(error).startswith(f"{path}: cannot open it: ")
        again = pickle.loads(pickle.dumps(error))
        assert type(again) is kind and str(again) == str(error)
        assert (again.errno, again.code, again.path) == (number, error.code, error.path)


def test_a_file_that_is_not_regular_is_an_open_error():
    with pytest.raises(OSError) as caught:
        dibfilter.open("/dev/null")
    error = caught.value
    assert type(error) is dibfilter.OpenError and error.code == _library.ERROR_OPEN
    assert "not a regular file" in str(error)


def test_an_unreadable_file_is_a_permission_error(tmp_path):
    # The library's words for EACCES and EPERM.
    for number in (errno.EACCES, errno.EPERM):
        message = f"{tmp_path}/x.bmp: cannot open it: {os.strerror(number)}"
        error = _errors.error_for(_library.ERROR_OPEN, message, f"{tmp_path}/x.bmp")
        assert isinstance(error, PermissionError) and isinstance(error, dibfilter.AccessError)
        assert error.errno == number and str(error) == message


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() == 0 and not shutil.which("setpriv"),
                    reason="as root without setpriv every file is readable")
def test_an_unreadable_file_is_a_permission_error_for_real(tmp_path):
    path = tmp_path / "locked.bmp"
    shutil.copy(BMP8, path)
    path.chmod(0)
    tmp_path.chmod(0o755)
    code = ("import dibfilter, sys\n"
            "try:\n    dibfilter.open(sys.argv[1])\n"
            "except PermissionError as e:\n"
            "    sys.exit(0 if isinstance(e, dibfilter.Error) else 2)\n"
            "sys.exit(3)\n")
    command = [sys.executable, "-c", code, str(path)]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run(command, env=environment, capture_output=True, text=True)
    if os.geteuid() == 0 and "Permission denied" in run.stderr and "dibfilter" not in run.stderr:
        pytest.skip("the package is not readable by nobody here: " + run.stderr[-200:])
    assert run.returncode == 0, run.stderr


def test_other_failures_are_not_oserrors(tmp_path):
    path = tmp_path / "text.bmp"
    path.write_bytes(b"hello world, not an image\n")
    with pytest.raises(dibfilter.Error) as caught:
        dibfilter.open(path)
    assert not isinstance(caught.value, OSError)


def test_asarray_gives_the_pixels():
    with dibfilter.open(BMP8) as f:
        image = f[0]
        pixels = numpy.asarray(image)
        assert pixels.dtype == numpy.uint8 and pixels.shape == (image.height, image.width, 3)
        assert (pixels == image.to_rgb()).all()
        assert numpy.array(image, dtype=numpy.float32).dtype == numpy.float32
    with dibfilter.open(ICON) as f:
        for image in f:
            pixels = numpy.asarray(image)
            want = image.to_rgba() if image.has_alpha else image.to_rgb()
            assert pixels.shape == want.shape and (pixels == want).all()


def test_a_notebook_shows_the_png_picture():
    with dibfilter.open(BMP8) as f:
        picture = f[0]._repr_png_()
        assert picture.startswith(PNG_SIGNATURE) and picture == f[0].to_png()


def test_an_image_of_no_pixels_shows_as_text():
    from conftest import bmp24
    with dibfilter.open(bmp24(0, 4)) as f:
        image = f[0]
        assert image._repr_png_() is None
        assert numpy.asarray(image).shape == (4, 0, 3)
