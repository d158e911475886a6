"""The exceptions of the package: the library's error codes and messages."""
from . import _library
from ._library import lib


class Error(Exception):
    """A file could not be read, or its pictures written as PNG, as asked.

    str(error) is the library's message, which names the file and the
    reason; `code` is the library's error code (the DIBREAD_ERROR_ values of
    <dibfilter/dibread.h>) and `path` the path of the file, or None when it
    was read from memory or from a file object without a name.
    """

    def __init__(self, message, code, path=None):
        super().__init__(message)
        self.code = code
        self.path = path


class LimitError(Error):
    """A limit of the Limits the file was opened with was reached."""


class WriteError(Error):
    """A PNG file could not be written: its folder or the file system refused
    it, or a file of that name exists and replacing it was not asked for.
    `path` is still the path of the file read."""


def error_for(code, message, path):
    """The exception for `code`, with the library's `message`."""
    if lib.dibread_is_limit(code):
        kind = LimitError
    elif code == _library.ERROR_WRITE:
        kind = WriteError
    else:
        kind = Error
    return kind(message, code, path)


def decode_text(raw):
    """A text of the library as str: its file names are the caller's bytes."""
    return raw.decode("utf-8", "backslashreplace") if raw else ""
