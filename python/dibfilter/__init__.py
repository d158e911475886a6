"""The pictures of BMP and OS/2 bitmaps, icon and cursor directories,
CorelDRAW and WinWord previews, bitmaps inside Windows Metafiles and
headerless DIBs, as numpy arrays or PIL images.

    import dibfilter
    with dibfilter.open("icon.ico") as f:
        for image in f:
            rgb = image.to_rgb()      # (height, width, 3) uint8, top row first

`import dibfilter.pillow` lets PIL.Image.open read the files Pillow has no
reader for.
"""
from ._errors import Error, LimitError
from ._file import File, open
from ._image import Image
from ._limits import Limits

__all__ = ["open", "File", "Image", "Error", "LimitError", "Limits"]
