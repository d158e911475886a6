"""The pictures of BMP and OS/2 bitmaps, icon and cursor directories,
CorelDRAW and WinWord previews, bitmaps inside Windows Metafiles and
headerless DIBs, as numpy arrays, PIL images or PNG files.

    import dibfilter
    with dibfilter.open("icon.ico") as f:
        for image in f:
            rgb = image.to_rgb()      # (height, width, 3) uint8, top row first
        f.convert("out", "icon")      # out/icon-1.png, out/icon-2.png, ...

`import dibfilter.pillow` lets PIL.Image.open read the files Pillow has no
reader for. np.asarray(image) gives an image's pixels, and a notebook shows
an Image as its PNG picture.

A path that cannot be opened raises an OSError that is a dibfilter.Error
too: NotFoundError (FileNotFoundError), DirectoryError (IsADirectoryError),
AccessError (PermissionError), NotADirectory (NotADirectoryError), or
OpenError for other reasons.

__version__ is the project's version; interface_version the (major, minor)
of the libdibread interface loaded.
"""
from ._errors import (AccessError, DirectoryError, Error, LimitError, NotADirectory,
                      NotFoundError, OpenError, WriteError)
from ._file import File, open
from ._image import Image
from ._library import interface_version as _interface_version
from ._library import project_version as _project_version
from ._limits import Limits
from ._png import PngFile

__version__: str = _project_version()
interface_version: "tuple[int, int]" = _interface_version()

__all__ = ["open", "File", "Image", "PngFile", "Error", "LimitError", "WriteError", "OpenError",
           "NotFoundError", "DirectoryError", "AccessError", "NotADirectory", "Limits",
           "__version__", "interface_version"]
