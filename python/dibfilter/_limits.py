"""The limits a file is read under."""
import dataclasses

from . import _library
from ._library import lib


def _defaults():
    limits = _library.Limits()
    lib.dibread_default_limits(limits)
    return limits


_DEFAULTS = _defaults()


@dataclasses.dataclass(frozen=True)
class Limits:
    """The most a file may ask for before reading it fails with LimitError.

    Each is checked before anything is allocated or decoded for an image;
    None turns a limit off. The defaults are safe for files from anywhere.

    max_pixels: pixels (width x height) of one image.
    max_file_pixels: pixels of all images of a file together.
    max_images: images of one file.
    max_bytes: bytes the library holds for one file (what it records of each
        image; not the arrays handed out).
    max_lines: lines of all images of a file together, each image's height
        counted once (an image of no column holds no pixel, yet its lines
        are driven).
    """

    max_pixels: "int | None" = _DEFAULTS.max_pixels
    max_file_pixels: "int | None" = _DEFAULTS.max_file_pixels
    max_images: "int | None" = _DEFAULTS.max_images
    max_bytes: "int | None" = _DEFAULTS.max_bytes
    max_lines: "int | None" = _library.DEFAULT_MAX_LINES

    def __post_init__(self):
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if value is None:
                continue
            if not isinstance(value, int) or isinstance(value, bool):
                raise TypeError(f"Limits.{field.name} must be an int or None, "
                                f"not {type(value).__name__}")
            if not (1 if field.name == "max_lines" else 0) <= value <= _library.UNLIMITED:
                raise ValueError(f"Limits.{field.name} must be from 0 to "
                                 f"{_library.UNLIMITED}, not {value}")

    def as_record(self):
        """The library's record of these limits."""
        record = _library.Limits()
        for field in dataclasses.fields(self):
            if field.name == "max_lines":
                continue  # an option of its own, beside the record
            value = getattr(self, field.name)
            setattr(record, field.name, _library.UNLIMITED if value is None else value)
        return record

    def max_lines_option(self):
        """The library's options.max_lines for these limits."""
        return _library.UNLIMITED if self.max_lines is None else self.max_lines
