"""The exceptions of the package: the library's error codes and messages."""
import errno as _errno
import os
from typing import Optional

from . import _library
from ._library import lib


class Error(Exception):
    """A file could not be read, or its pictures written as PNG, as asked.

    str(error) is the library's message, which names the file and the
    reason; `code` is the library's error code (the DIBREAD_ERROR_ values of
    <dibfilter/dibread.h>) and `path` the path of the file, or None when it
    was read from memory or from a file object without a name.
    """

    code: int
    path: Optional[str]

    def __init__(self, message: str, code: int, path: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.path = path

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        # Pickled whole (the batch's workers send errors to the client).
        return type(self), (str(self), self.code, self.path), self.__dict__


class LimitError(Error):
    """A limit of the Limits the file was opened with was reached."""


class WriteError(Error):
    """A PNG file could not be written: its folder or the file system refused
    it, or a file of that name exists and replacing it was not asked for.
    `path` is still the path of the file read."""


class OpenError(Error, OSError):
    """A path could not be opened (code DIBREAD_ERROR_OPEN): an OSError too,
    with `errno`, `strerror` and `filename` set, so that code catching
    OSError for files that are not there or not readable catches it.
    str(error) is still the library's message. Its kinds are
    NotFoundError, DirectoryError and AccessError; an open that fails
    otherwise (a path that is not a regular file, a component that is not
    a folder) is an OpenError itself, or NotADirectory for the latter."""

    errno_value: Optional[int] = None

    def __init__(self, message: str, code: int, path: Optional[str] = None,
                 errno_value: Optional[int] = None) -> None:
        super().__init__(message, code, path)
        number = errno_value if errno_value is not None else self.errno_value
        self.errno = number
        self.strerror = os.strerror(number) if number is not None else message
        self.filename = path

    def __reduce__(self):
        return type(self), (str(self), self.code, self.path, self.errno), self.__dict__


class NotFoundError(OpenError, FileNotFoundError):
    """The path names no file (ENOENT): FileNotFoundError and dibfilter.Error."""

    errno_value = _errno.ENOENT


class DirectoryError(OpenError, IsADirectoryError):
    """The path names a folder (EISDIR): IsADirectoryError and dibfilter.Error."""

    errno_value = _errno.EISDIR


class AccessError(OpenError, PermissionError):
    """The file may not be read (EACCES or EPERM): PermissionError and
    dibfilter.Error."""

    errno_value = _errno.EACCES


class NotADirectory(OpenError, NotADirectoryError):
    """A component of the path is not a folder (ENOTDIR):
    NotADirectoryError and dibfilter.Error."""

    errno_value = _errno.ENOTDIR


# What follows "cannot open it: " in the library's message for an open that
# failed: strerror's text, or the library's own words for a folder.
_OPEN_REASONS = {
    os.strerror(_errno.ENOENT): (NotFoundError, _errno.ENOENT),
    "is a directory": (DirectoryError, _errno.EISDIR),
    os.strerror(_errno.EISDIR): (DirectoryError, _errno.EISDIR),
    os.strerror(_errno.EACCES): (AccessError, _errno.EACCES),
    os.strerror(_errno.EPERM): (AccessError, _errno.EPERM),
    os.strerror(_errno.ENOTDIR): (NotADirectory, _errno.ENOTDIR),
}


def _open_error(message: str, code: int, path: Optional[str]) -> OpenError:
    for reason, (kind, number) in _OPEN_REASONS.items():
        if message.endswith(": " + reason):
            return kind(message, code, path, number)
    return OpenError(message, code, path)


def error_for(code: int, message: str, path: Optional[str]) -> Error:
    """The exception for `code`, with the library's `message`."""
    if lib.dibread_is_limit(code):
        kind = LimitError
    elif code == _library.ERROR_WRITE:
        kind = WriteError
    elif code == _library.ERROR_OPEN and path is not None:
        return _open_error(message, code, path)
    else:
        kind = Error
    return kind(message, code, path)


def decode_text(raw: Optional[bytes]) -> str:
    """A text of the library as str: its file names are the caller's bytes."""
    return raw.decode("utf-8", "backslashreplace") if raw else ""
