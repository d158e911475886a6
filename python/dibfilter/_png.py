"""PNG files of the images through the library: the options of a write, and
the callbacks through which the library hands Python the bytes of a PNG file
and asks it about the names of the files it is about to write."""
import ctypes
import operator
import os
import typing

from . import _library
from ._library import lib

if typing.TYPE_CHECKING:
    from ._image import Image


def _defaults():
    record = _library.PngOptions()
    lib.dibread_default_png_options(record)
    return record


_DEFAULTS = _defaults()
DEFAULT_LEVEL = _DEFAULTS.level
DEFAULT_MAX_MEMORY = _DEFAULTS.max_memory


class PngFile(typing.NamedTuple):
    """A PNG file File.convert wrote: its path, its size in bytes and the
    Image whose picture it holds."""

    path: str
    size: int
    image: "Image"


def options(level, replace, max_memory=DEFAULT_MAX_MEMORY, opaque=False):
    """The library's record of the options of one write."""
    level = operator.index(level)
    if not 0 <= level <= 9:
        raise ValueError(f"level must be a deflate level from 0 to 9, not {level}")
    max_memory = operator.index(max_memory)
    if not 0 <= max_memory <= _library.UNLIMITED:
        raise ValueError(f"max_memory must be a byte count from 0 on, not {max_memory}")
    record = _library.PngOptions()
    lib.dibread_default_png_options(record)
    record.level = level
    record.max_memory = max_memory
    if replace:
        record.flags |= _library.PNG_REPLACE
    if opaque:
        record.flags |= _library.PNG_OPAQUE
    return record


def encoded_path(path, what):
    """`path` (str, bytes or os.PathLike) as the library takes it."""
    encoded = os.fsencode(path)
    if not encoded:
        raise ValueError(f"{what} is empty")
    if b"\0" in encoded:
        raise ValueError(f"{what} holds a NUL byte")
    return encoded


def encoded_name(name):
    """NAME of the PNG files of a conversion: a file name without its
    extension, which cannot lead out of the folder."""
    if not isinstance(name, (str, bytes)):
        raise TypeError(f"name must be a str, not {type(name).__name__}")
    encoded = os.fsencode(name)
    if not encoded or b"\0" in encoded or b"/" in encoded:
        raise ValueError(f"name must be a file name without a folder, not {name!r}")
    return encoded


class OutputCheck:
    """The caller's `check(path)` asked from within the library's conversion.

    What it said (a reason to refuse) or raised is kept here and comes out
    once the library has returned: nothing raised in the callback is lost.
    `callback` must stay referenced for as long as the library may call it.
    """

    def __init__(self, check):
        if not callable(check):
            raise TypeError(f"check must be callable, not {type(check).__name__}")
        self._check = check
        self.reason = None
        self.failure = None
        self.callback = _library.CHECK_OUTPUT_FN(self._call)

    def _call(self, _context, path):
        try:
            path = os.fsdecode(path)
            answer = self._check(path)
            if answer is None:
                return 0
            if not isinstance(answer, str):
                raise TypeError(f"the check gave {type(answer).__name__} for {path}, "
                                "not None (to allow it) or a reason (to refuse it)")
            self.reason = answer or f"the check refused {path}"
        except BaseException as e:  # raised again once the library has returned
            self.failure = e
        return 1


class Collector:
    """Takes the bytes the library writes through its callback."""

    def __init__(self):
        self.parts = []
        self.failure = None
        self.callback = _library.WRITE_FN(self._write)

    def _write(self, _context, data, count):
        try:
            self.parts.append(ctypes.string_at(data, count))
            return 0
        except BaseException as e:  # raised again once the library has returned
            self.failure = e
            return 1
