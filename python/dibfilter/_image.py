"""One image of a file: what the filter told of it, and its pixels."""
import os
from typing import TYPE_CHECKING, List, Optional, Tuple, Union

import numpy

from . import _library, _png
from ._errors import Error, decode_text

if TYPE_CHECKING:
    import PIL.Image

    from ._file import File

Rgb = Tuple[int, int, int]


def grey_levels(depth: int) -> List[Rgb]:
    """The palette of an indexed image the filter sent none for."""
    top = (1 << depth) - 1
    return [(v, v, v) for v in (i * 255 // top for i in range(top + 1))]


class Image:
    """An image of a File (f[i]).

    index: 0 for the first image the filter delivers.
    width, height: in pixels.
    depth: delivered bits per pixel: 1, 4 or 8 (palette indices; 2-bit
        files are delivered as 4) or 24 (also for 16- and 32-bit files).
    file_depth: the bits per pixel the file stores (0 when not told).
    palette: the filter's palette, a list of (r, g, b), or None.
    dpi: (x, y) dots per inch, or None when the file does not say.
    type_name: the filter's name for the file's type.
    multi_image: the filter said the file holds several images.
    has_alpha: some pixel is not opaque in to_rgba() (an icon or cursor
        image with a transparent pixel, or a PNG image with an alpha channel
        or transparency).
    compressed: "png" for a PNG-compressed image of an icon or cursor
        directory (depth 32: to_array() gives R, G, B, A), else None.
    truncated: the file ended before the image did (the missing pixels
        read as index 0 or black).
    failures: the failure codes the filter reported for the image.

    truncated and failures are known once the image has been decoded:
    asking for them decodes it when it has not been yet.
    """

    index: int
    width: int
    height: int
    depth: int
    file_depth: int
    palette: Optional[List[Rgb]]
    dpi: Optional[Tuple[int, int]]
    type_name: str
    multi_image: bool
    has_alpha: bool

    def __init__(self, file: "File", info) -> None:
        self._file = file
        self.index = info.index
        self.width = info.width
        self.height = info.height
        self.depth = info.depth
        self.file_depth = info.file_depth
        self.palette = ([(e.r, e.g, e.b) for e in info.palette[:info.palette_count]]
                        if info.palette_count else None)
        self.dpi = (info.dpi_x, info.dpi_y) if info.dpi_x and info.dpi_y else None
        self.type_name = decode_text(info.type_name)
        self.multi_image = bool(info.multi_image)
        self.has_alpha = bool(info.has_alpha)
        self.compressed = "png" if info.compressed == _library.COMPRESSED_PNG else None
        self._decoded(info)

    def _decoded(self, info):
        """Takes what is final about the image once it is decoded."""
        self._final = bool(info.decoded)
        self._truncated = bool(info.truncated)
        self._failures = tuple(info.failures[:info.failure_count])

    def _refresh(self):
        self._decoded(self._file._info(self.index))

    def _settle(self):
        if not self._final:
            with self._file._lock:
                self._refresh()
                if not self._final:
                    self._file._drive(self.index)
                    self._refresh()

    @property
    def truncated(self) -> bool:
        self._settle()
        return self._truncated

    @property
    def failures(self) -> Tuple[int, ...]:
        self._settle()
        return self._failures

    @property
    def indexed(self) -> bool:
        """The pixels are palette indices (depth 8 or less)."""
        return self.depth <= 8

    def _pixels(self, pixel_format, channels):
        shape = (self.height, self.width, channels) if channels > 1 else (self.height, self.width)
        array = numpy.empty(shape, dtype=numpy.uint8)
        with self._file._lock:
            if array.size:
                self._file._read(self.index, pixel_format, array, self.width * channels)
            else:
                self._file._drive(self.index)
            self._refresh()
        return array

    def to_rgb(self) -> numpy.ndarray:
        """The pixels as a uint8 array of shape (height, width, 3): R, G, B,
        top row first. Indexed images go through their palette (an index
        beyond it is black; without one, grey levels over the depth)."""
        return self._pixels(_library.FORMAT_RGB8, 3)

    def to_rgba(self) -> numpy.ndarray:
        """The pixels as a uint8 array of shape (height, width, 4): R, G, B
        as to_rgb(), and straight alpha. The alpha of an icon or cursor
        image comes from the file, as a viewer draws it: its 32-bit pixels'
        alpha bytes when any is nonzero, otherwise its AND mask; every other
        image is opaque (alpha 255)."""
        return self._pixels(_library.FORMAT_RGBA8, 4)

    def to_array(self) -> numpy.ndarray:
        """The pixels as delivered, top row first: (height, width) palette
        indices for depths of 8 or less, (height, width, 3) R, G, B for 24,
        (height, width, 4) R, G, B, A for a PNG image (depth 32)."""
        if self.indexed:
            return self._pixels(_library.FORMAT_INDEX8, 1)
        if self.compressed:
            return self.to_rgba()
        return self.to_rgb()

    def _pil_palette(self):
        """The palette as to_pil gives it: every index of the depth valid
        (black past the filter's palette; grey levels without one)."""
        entries = self.palette if self.palette is not None else grey_levels(self.depth)
        entries = entries + [(0, 0, 0)] * ((1 << self.depth) - len(entries))
        return entries[:256]

    def to_pil(self) -> "PIL.Image.Image":
        """A PIL.Image: mode "P" with the palette for indexed images, "RGBA"
        for a PNG image, "RGB" otherwise; info["dpi"] when the file gives one.

        An image of no pixels (a width or a height of 0) gives an empty
        PIL.Image of its size, as PIL.Image.new makes one: Pillow holds such
        images (its size is (width, height), one of them 0), though it
        cannot save them. The image is still decoded, so that truncated and
        failures are known; errors of the library raise dibfilter.Error."""
        from PIL import Image as PILImage

        mode = "P" if self.indexed else ("RGBA" if self.compressed else "RGB")
        pixels = self.to_array() if self.indexed or self.compressed else self.to_rgb()
        if pixels.size:
            picture = PILImage.fromarray(pixels, mode)
        else:
            # fromarray refuses an empty RGB array; new() makes any size.
            picture = PILImage.new(mode, (self.width, self.height))
        if self.indexed:
            picture.putpalette([c for entry in self._pil_palette() for c in entry])
        if self.dpi:
            picture.info["dpi"] = self.dpi
        return picture

    def save_png(self, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], *,
                 level: int = _png.DEFAULT_LEVEL, replace: bool = False) -> None:
        """Writes the image as a PNG file at `path`, the bytes `dibhost
        convert` writes for it: indexed at 1, 2, 4 or 8 bits with the
        palette cut or padded with black to 2^depth entries (grey levels
        without one; other depths below 8 widened to 8 bits), or 8-bit RGB;
        the dots per inch as the pixel size. The file has no name until it
        is complete: a failure leaves nothing at `path`. A file there is
        replaced only with `replace` (else WriteError). level: deflate
        level, 0 (fastest) to 9 (smallest)."""
        options = _png.options(level, replace)
        self._file._write_png(self.index, _png.encoded_path(path, "path"), options)

    def to_png(self, *, level: int = _png.DEFAULT_LEVEL) -> bytes:
        """The bytes of the PNG file save_png writes."""
        return self._file._png_bytes(self.index, _png.options(level, False))

    def __array__(self, dtype=None, copy=None) -> numpy.ndarray:
        """np.asarray(image): the pixels as a viewer draws them, top row
        first: to_rgba() for an image with alpha (has_alpha), to_rgb()
        otherwise; uint8 unless `dtype` says another type. Every call reads
        the pixels anew into an array of its own (copy=False cannot be
        honoured without one)."""
        pixels = self.to_rgba() if self.has_alpha else self.to_rgb()
        if dtype is not None and numpy.dtype(dtype) != pixels.dtype:
            pixels = pixels.astype(dtype)
        return pixels

    def _repr_png_(self) -> Optional[bytes]:
        """The PNG picture a notebook shows for the image (to_png()), or None
        (the text repr) for an image of no pixels or one that cannot be read."""
        if not self.width or not self.height:
            return None
        try:
            return self.to_png()
        except (Error, ValueError):
            return None

    def __repr__(self) -> str:
        return (f"<dibfilter.Image {self.index} of {self._file._name()}: "
                f"{self.width}x{self.height}, {self.depth} bits>")
