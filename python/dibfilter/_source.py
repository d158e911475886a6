"""Handing what the caller gave (a path, bytes, a binary file object) to the
library, and keeping alive what the library reads from while it is open."""
import ctypes
import io
import os

import numpy

from . import _library
from ._library import lib


class Source:
    """What an open file reads from.

    `open(options)` opens it with the library and returns (code, handle);
    `path` is the path for exceptions (or None); `failure` holds an
    exception a file object raised inside a read or seek, to be chained to
    the library's error.
    """

    path = None
    failure = None

    def open(self, options):
        raise NotImplementedError

    def release(self):
        """Drops what the library read from, once the handle is closed."""


class PathSource(Source):
    def __init__(self, path):
        self._encoded = os.fsencode(path)
        # The library takes a C string: the path would end at the NUL, and
        # another file would be opened. Refused as open() refuses it.
        if b"\0" in self._encoded:
            raise ValueError(f"the path holds a NUL byte: {path!r}")
        self.path = os.fsdecode(path)

    def open(self, options):
        handle = ctypes.c_void_p()
        code = lib.dibread_open_path(self._encoded, options, ctypes.byref(handle))
        return code, handle


class MemorySource(Source):
    """Bytes the library reads in place: the array holds the caller's buffer
    (a bytearray cannot be resized while it does) until the file is closed."""

    def __init__(self, data, path=None):
        try:
            self._array = numpy.frombuffer(data, dtype=numpy.uint8)
        except (ValueError, BufferError):
            # Not one contiguous run of bytes: a copy that is.
            self._array = numpy.frombuffer(memoryview(data).tobytes(), dtype=numpy.uint8)
        self.path = path

    def open(self, options):
        handle = ctypes.c_void_p()
        code = lib.dibread_open_memory(self._array.ctypes.data if self._array.size else None,
                                       self._array.size, options, ctypes.byref(handle))
        return code, handle

    def release(self):
        self._array = None


class StreamSource(Source):
    """A seekable binary file object, read through callbacks.

    The position the library last asked for is kept here and set again
    before every read, so code that moves the file object between two calls
    (Pillow does) does not shift what the library reads.
    """

    def __init__(self, file, path=None):
        self._file = file
        self._position = 0
        self._read_into = getattr(file, "readinto", None)
        self._callbacks = (_library.READ_FN(self._read), _library.SEEK_FN(self._seek))
        self.path = path

    def open(self, options):
        stream = _library.Stream(None, *self._callbacks)
        handle = ctypes.c_void_p()
        code = lib.dibread_open_stream(stream, options, ctypes.byref(handle))
        return code, handle

    def release(self):
        self._file = None

    def _read(self, _context, buffer, count):
        try:
            self._file.seek(self._position)
            if self._read_into is not None:
                room = (ctypes.c_char * count).from_address(buffer)
                got = self._read_into(memoryview(room).cast("B"))
            else:
                data = self._file.read(count)
                if not isinstance(data, (bytes, bytearray)):
                    raise TypeError(f"the file object's read gave {type(data).__name__}, "
                                    "not bytes")
                got = min(len(data), count)
                ctypes.memmove(buffer, data, got)
            if got is None:
                raise BlockingIOError("the file object has no data ready (non-blocking)")
            self._position += got
            return got
        except BaseException as e:  # raised again once the library has returned
            self.failure = e
            return -1

    def _seek(self, _context, offset, origin):
        try:
            if origin == _library.SEEK_SET:
                position = offset
            elif origin == _library.SEEK_CUR:
                position = self._position + offset
            elif origin == _library.SEEK_END:
                position = self._file.seek(offset, io.SEEK_END)
            else:
                return -1
            if position < 0:
                return -1
            self._position = position
            return position
        except BaseException as e:  # raised again once the library has returned
            self.failure = e
            return -1


def _name_of(file):
    name = getattr(file, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else None


def source_for(src):
    """The Source for what dibfilter.open was given."""
    if isinstance(src, (str, os.PathLike)):
        return PathSource(os.fspath(src))
    if isinstance(src, (bytes, bytearray, memoryview)):
        return MemorySource(src)
    if hasattr(src, "read"):
        if isinstance(src, io.TextIOBase):
            raise TypeError("dibfilter.open needs a binary file object, not a text one")
        name = _name_of(src)
        seekable = getattr(src, "seekable", None)
        if seekable is not None and not seekable():
            # A pipe or socket: read through once, then held in memory.
            data = src.read()
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("dibfilter.open needs a binary file object")
            return MemorySource(data, name)
        return StreamSource(src, name)
    raise TypeError("dibfilter.open takes a path, bytes or a binary file object, "
                    f"not {type(src).__name__}")
