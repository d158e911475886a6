"""The pictures of BMP and OS/2 bitmaps, icon and cursor directories,
CorelDRAW and WinWord previews, bitmaps inside Windows Metafiles and
headerless DIBs, as numpy arrays, PIL images or PNG files.

    import dibfilter
    with dibfilter.open("icon.ico") as f:
        for image in f:
            rgb = image.to_rgb()      # (height, width, 3) uint8, top row first
        f.convert("out", "icon")      # out/icon-1.png, out/icon-2.png, ...

`import dibfilter.pillow` lets PIL.Image.open read the files Pillow has no
reader for.
"""
from ._errors import Error, LimitError, WriteError
from ._file import File, open
from ._image import Image
from ._limits import Limits
from ._png import PngFile

__all__ = ["open", "File", "Image", "PngFile", "Error", "LimitError", "WriteError", "Limits"]
