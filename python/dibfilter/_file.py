"""An open file and its images."""
import ctypes
import operator
import os
import threading
import weakref
from typing import IO, Callable, Iterator, List, Optional, Union, overload

from . import _library, _png
from ._errors import Error, decode_text, error_for
from ._image import Image
from ._library import lib
from ._limits import Limits
from ._source import source_for

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]

# File-type identifiers are signed 16-bit values; those from 32768 to 65535
# are taken as the negative ones they stand for, as the command line does.
_TYPES = range(-2**15, 2**16)
_UINT64 = range(0, 2**64)


def type_identifier(file_type):
    """The identifier the filter is handed for `file_type` (an int from
    -32768 to 65535)."""
    file_type = operator.index(file_type)
    if file_type not in _TYPES:
        raise ValueError(f"type must be a file-type identifier from -32768 to 65535 (or None "
                         f"to tell it from the file), not {file_type}")
    return file_type - 2**16 if file_type >= 2**15 else file_type


def _options(file_type, offset, limits, name):
    options = _library.Options()
    lib.dibread_default_options(options)
    if file_type is not None:
        # Handed to the filter as it stands, 0 included.
        options.type = type_identifier(file_type)
        options.flags |= _library.OPTION_TYPE_GIVEN
    if offset is not None:
        offset = operator.index(offset)
        if offset not in _UINT64:
            raise ValueError(f"offset must be a byte position from 0 on, not {offset}")
        options.offset = offset
    if limits is not None:
        if not isinstance(limits, Limits):
            raise TypeError(f"limits must be a dibfilter.Limits, not {type(limits).__name__}")
        options.limits = limits.as_record()
        options.max_lines = limits.max_lines_option()
    if name is not None:
        options.name = os.fsencode(name)
    return options


class File:
    """A file opened with dibfilter.open: a sequence of its images.

    The images are those the filter delivers, in its order; f[i] may be
    asked for in any order. Asking for len(f) reads through the whole file.
    One File may be shared by threads: its calls are taken one at a time.
    """

    type: int
    type_name: str

    def __init__(self, source, handle) -> None:
        self._source = source
        self._handle = handle
        self._lock = threading.RLock()
        # Set while the library converts: the check it calls (on this
        # thread, holding the lock) must not call into the file again.
        self._converting = False
        # Weak, so that an Image (which holds its File) does not keep a
        # File alive that nothing else refers to.
        self._images = weakref.WeakValueDictionary()
        self._count = None
        self.type = lib.dibread_file_type(handle)
        self.type_name = decode_text(lib.dibread_file_type_name(handle))

    @property
    def path(self) -> Optional[str]:
        """The path the file was opened from, or None."""
        return self._source.path

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Frees the library's file; its images can no longer be read."""
        with self._lock:
            self._not_converting()
            if self._handle is not None:
                lib.dibread_close(self._handle)
                self._handle = None
                self._source.release()

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        # A File dropped without close() still frees the library's file.
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __len__(self) -> int:
        with self._lock:
            if self._count is None:
                count = ctypes.c_uint32()
                self._check(lib.dibread_image_count(self._live(), ctypes.byref(count)))
                self._count = count.value
            return self._count

    @overload
    def __getitem__(self, index: int) -> Image: ...

    @overload
    def __getitem__(self, index: slice) -> List[Image]: ...

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        index = operator.index(index)
        if index < 0:
            index += len(self)
        with self._lock:
            image = self._images.get(index)
            if image is None:
                if not 0 <= index < 2**32:
                    raise IndexError(f"{self._name()} has no image {index}")
                info = self._info(index)
                if info is None:
                    raise IndexError(f"{self._name()} has no image {index}: it has fewer")
                image = self._images[index] = Image(self, info)
            return image

    def __iter__(self) -> Iterator[Image]:
        index = 0
        while True:
            try:
                yield self[index]
            except IndexError:
                return
            index += 1

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"type {self.type} ({self.type_name})"
        return f"<dibfilter.File {self._name()}: {state}>"

    def convert(self, folder: PathLike, name: Union[str, bytes], *,
                level: int = _png.DEFAULT_LEVEL, replace: bool = False,
                max_memory: int = _png.DEFAULT_MAX_MEMORY,
                check: Optional[Callable[[str], Optional[str]]] = None,
                opaque: bool = False) -> List[_png.PngFile]:
        """Writes every image of the file as a PNG file in `folder` (which
        must exist): NAME.png for a file of one image, NAME-1.png,
        NAME-2.png, ... for the images of a directory of several, as
        `dibhost convert` writes them. Returns a PngFile (path, size, image)
        for each, in image order.

        The files take their names together once the file has been read to
        its end; when any image fails, none does, and Error (LimitError,
        WriteError) says why. A file of that name is replaced only with
        `replace`. level: deflate level, 0 (fastest) to 9 (smallest);
        max_memory: bytes of one picture held in memory while it is written
        (a larger bottom-up one goes through a scratch file in `folder`);
        opaque: icon and cursor images without their transparency (by
        default a transparent palette entry, or RGBA).

        check: None, or called with the path of each PNG file before it is
        written; it returns None to let it be written, or a reason (a str)
        to refuse it. A refusal fails the conversion with Error (code
        DIBREAD_ERROR_STOPPED, the reason in its message); an exception the
        check raises fails it too and is raised here as it is.
        """
        encoded_folder = _png.encoded_path(folder, "folder")
        encoded_name = _png.encoded_name(name)
        options = _png.options(level, replace, max_memory, opaque)
        asked = None
        if check is not None:
            asked = _png.OutputCheck(check)
            options.check_output = asked.callback
        with self._lock:
            count = ctypes.c_uint32()
            handle = self._live()
            self._converting = True
            try:
                code = lib.dibread_convert(handle, encoded_folder, encoded_name, options,
                                           ctypes.byref(count))
            finally:
                self._converting = False
            if asked is not None and asked.failure is not None:
                failure, asked.failure = asked.failure, None
                self._source.failure = None
                raise failure
            if asked is not None and asked.reason is not None and code == _library.ERROR_STOPPED:
                self._source.failure = None
                raise Error(f"{self._name()}: {asked.reason}", code, self.path)
            self._check(code)
            written = [(os.fsdecode(lib.dibread_output_path(self._handle, k)),
                        lib.dibread_output_size(self._handle, k)) for k in range(count.value)]
            # Every image was written, in order: file k holds image k.
            return [_png.PngFile(path, size, self[k]) for k, (path, size) in enumerate(written)]

    # The calls the images make, under the lock.

    def _not_converting(self):
        if self._converting:
            raise RuntimeError(f"{self._name()}: the file cannot be used from within the "
                               "check of its own conversion")

    def _live(self):
        self._not_converting()
        if self._handle is None:
            raise ValueError(f"{self._name()}: the file is closed")
        return self._handle

    def _name(self):
        return self._source.path or "<file>"

    def _check(self, code):
        if code != _library.OK:
            raise self._error(code)

    def _error(self, code):
        """The exception for the failed call that returned `code`."""
        failure, self._source.failure = self._source.failure, None
        if failure is not None and not isinstance(failure, Exception):
            return failure  # KeyboardInterrupt and the like, raised in a read
        message = decode_text(lib.dibread_message(self._handle))
        error = error_for(code, message, self._source.path)
        error.__cause__ = failure
        return error

    def _info(self, index):
        """The library's record of image `index`, or None when there is none."""
        with self._lock:
            info = _library.ImageInfo()
            code = lib.dibread_image_info_get(self._live(), index, ctypes.byref(info))
            if code == _library.ERROR_NO_IMAGE:
                return None
            self._check(code)
            return info

    def _read(self, index, pixel_format, array, stride):
        with self._lock:
            address = array.ctypes.data if array.size else None
            self._check(lib.dibread_read_image(self._live(), index, pixel_format, address,
                                               stride, array.nbytes))

    def _write_png(self, index, path, options):
        with self._lock:
            self._check(lib.dibread_write_png(self._live(), index, path, options))

    def _png_bytes(self, index, options):
        collector = _png.Collector()
        with self._lock:
            code = lib.dibread_write_png_stream(self._live(), index, collector.callback, None,
                                                options)
            if collector.failure is not None:
                self._source.failure = None
                raise collector.failure
            self._check(code)
        return b"".join(collector.parts)

    def _read_rows(self, index, pixel_format, take):
        """Decodes image `index` and calls take(row, pixels) with each of its
        rows (row 0 on top; pixels: bytes in `pixel_format`) in the order the
        filter delivers them, so that nothing is held whole. Rows it did not
        deliver come last. An exception take raises stops the read and is
        raised here; take must not call into the file."""
        failure = []

        def line(_context, row, pixels, count):
            try:
                take(row, ctypes.string_at(pixels, count))
                return 0
            except BaseException as e:  # raised again once the library has returned
                failure.append(e)
                return 1

        callback = _library.LINE_FN(line)
        with self._lock:
            code = lib.dibread_read_lines(self._live(), index, pixel_format,
                                          _library.ORDER_DELIVERED, callback, None)
            if failure:
                self._source.failure = None
                raise failure[0]
            self._check(code)

    def _drive(self, index):
        """Decodes image `index` without keeping its pixels."""
        with self._lock:
            # No line callback: the library drops the lines itself, so that
            # no Python code runs per line.
            self._check(lib.dibread_read_lines(self._live(), index, _library.FORMAT_DELIVERED,
                                               _library.ORDER_DELIVERED, _NO_LINE_FN, None))


_NO_LINE_FN = ctypes.cast(None, _library.LINE_FN)


def open(src: Source, *, type: Optional[int] = None, offset: Optional[int] = None,
         limits: Optional[Limits] = None) -> File:
    """Opens `src` and hands it to the filter.

    src: a path (str or os.PathLike), bytes, bytearray or memoryview, or a
        binary file object (read through its read/readinto and seek; one
        that cannot seek is read whole first).
    type: None to tell the type from the first bytes (a placeable metafile
        is then handed over past its 22-byte header), or the file-type
        identifier to hand the filter as it stands: -32768 to 65535, those
        from 32768 on taken as the signed 16-bit values they stand for. A
        type the filter does not read (0 among them) is refused by it.
    offset: where in `src` the data begins (0 when None).
    limits: a Limits, or None for the defaults.

    Raises Error (LimitError for a limit) with the library's message when
    the file cannot be opened or the filter refuses it: for a path that
    cannot be opened an OpenError, which is an OSError too (NotFoundError a
    FileNotFoundError, DirectoryError an IsADirectoryError, AccessError a
    PermissionError, NotADirectory a NotADirectoryError); ValueError for a
    type or offset out of range, or a path holding a NUL byte (as open()
    does: no other file is opened in its place).
    """
    source = source_for(src)
    options = _options(type, offset, limits, source.path)
    code, handle = source.open(options)
    if code == _library.OK:
        return File(source, handle)
    if not handle:
        raise MemoryError("dibfilter: no memory to open a file")
    try:
        failure, source.failure = source.failure, None
        if failure is not None and not isinstance(failure, Exception):
            raise failure
        message = decode_text(lib.dibread_message(handle))
        raise error_for(code, message, source.path) from failure
    finally:
        lib.dibread_close(handle)
        source.release()
