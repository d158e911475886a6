"""A Pillow format for the files Pillow has no reader for.

After `import dibfilter.pillow`, PIL.Image.open reads CorelDRAW previews
(3.0 to 9.0) and Windows Metafiles with a bitmap record (placeable or
plain), format "DIBFILTER". Files that Pillow reads itself (BMP, DIB, ICO,
CUR, ...) stay with Pillow's own readers unless asked for by name:

    Image.open(path, formats=["DIBFILTER"])           # anything the filter reads,
                                                       # headerless DIBs too
    Image.open(path, formats=["DIBFILTER-WINWORD"])   # a WinWord preview
    Image.open(path, formats=["DIBFILTER-CDR2"])      # a CorelDRAW 2.x preview

(their first bytes do not tell these two types). Every image of an icon or
cursor directory is a frame: n_frames, seek() and tell(). A file that ends
before an image does raises OSError when loaded unless
PIL.ImageFile.LOAD_TRUNCATED_IMAGES is set, as Pillow's readers do; the
missing pixels are then index 0 or black. A frame of no pixels (a width or
height of 0) raises OSError when loaded. A large frame is decoded straight
into Pillow's buffer, row by row: loading it takes about one frame of memory.
"""
import ctypes

from PIL import Image, ImageFile, ImagePalette

import dibfilter
from . import _library
from ._library import lib

FORMAT = "DIBFILTER"

# The name Image.open tries by itself (first, so that metafiles come here
# rather than to Pillow's placeholder for them): it takes only the types
# that no reader of Pillow's takes.
DEFAULT_FORMAT = "DIBFILTER-DEFAULT"

# Types told by the first bytes that Pillow has no reader for.
_CORELDRAW_TYPES = frozenset({1521, 1537, 1541, 1582, 1583, 1596, 1598})
_METAFILE_TYPE = 5005
_DEFAULT_TYPES = _CORELDRAW_TYPES | {_METAFILE_TYPE}

# Types the first bytes do not tell: read only when asked for by name.
_NAMED_TYPES = {"DIBFILTER-WINWORD": 5003, "DIBFILTER-CDR2": 1520}


def detected_type(prefix):
    """The file type the first bytes `prefix` tell, or None."""
    file_type = ctypes.c_int32()
    offset = ctypes.c_uint32()
    # The length of the file is not known here: an icon directory's count
    # is checked when the file is opened.
    if lib.dibread_detect_type(prefix, len(prefix), _library.UNLIMITED,
                               ctypes.byref(file_type), ctypes.byref(offset)):
        return file_type.value
    return None


def _accept_default(prefix):
    return detected_type(prefix) in _DEFAULT_TYPES


def _accept_any(prefix):
    return detected_type(prefix) is not None


def _limits():
    """Limits that leave pictures to Pillow's own bomb check: warned above
    Image.MAX_IMAGE_PIXELS, refused above twice that (or neither when it is
    None)."""
    most = Image.MAX_IMAGE_PIXELS
    if most is None:
        return dibfilter.Limits(max_pixels=None, max_file_pixels=None)
    defaults = dibfilter.Limits()
    return dibfilter.Limits(max_pixels=max(defaults.max_pixels, 2 * most),
                            max_file_pixels=max(defaults.max_file_pixels, 2 * most))


class DibFilterImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "bitmap read by dibfilter"
    # The frames are read from the file as they are sought.
    _close_exclusive_fp_after_loading = False
    _file_type = None

    def _open(self):
        try:
            self._dib = dibfilter.open(self.fp, type=self._file_type, limits=_limits())
        except dibfilter.Error as e:
            raise SyntaxError(str(e)) from e
        try:
            first = self._dib[0]
        except (dibfilter.Error, IndexError) as e:
            self._dib.close()
            raise SyntaxError(str(e)) from e
        self._n_frames = None
        self._frame = 0
        # Pillow lets go of fp after each load; the next frame is read from it.
        self._fp = self.fp
        self._show(first)

    def _show(self, image):
        """Makes `image` the frame that size, mode, palette and load() see."""
        self._image = image
        self._size = (image.width, image.height)
        # Icon and cursor images with transparency, and PNG images, as RGBA.
        mode = "RGBA" if image.has_alpha or image.compressed else ("P" if image.indexed else "RGB")
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode
        self.palette = None
        if mode == "P":
            raw = bytes(c for entry in image._pil_palette() for c in entry)
            self.palette = ImagePalette.raw("RGB", raw)
        self.info.pop("dpi", None)
        if image.dpi:
            self.info["dpi"] = image.dpi
        self.tile = [(FORMAT, (0, 0) + self._size, 0, (image,))]

    @property
    def n_frames(self):
        if self._n_frames is None:
            try:
                self._n_frames = len(self._dib)
            except dibfilter.Error as e:
                raise OSError(str(e)) from e
        return self._n_frames

    @property
    def is_animated(self):
        return self.n_frames > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        try:
            image = self._dib[frame]
        except IndexError as e:
            # Frames are not counted before a seek: the file has fewer.
            raise EOFError("attempt to seek outside sequence") from e
        except dibfilter.Error as e:
            raise OSError(str(e)) from e
        Image._decompression_bomb_check((image.width, image.height))
        self._frame = frame
        self.fp = self._fp
        self.im = None
        self._show(image)

    def tell(self):
        return self._frame

    def load(self):
        image = self._image
        if self.tile and not (image.width and image.height):
            # Pillow's decoders take no frame of no pixels (a ValueError from
            # within); a file Pillow cannot load raises OSError.
            raise OSError(f"{image._file._name()}: image {image.index + 1} is empty "
                          f"({image.width} x {image.height} pixels)")
        return super().load()

    def _close_dib(self):
        dib = getattr(self, "_dib", None)
        if dib is not None:
            dib.close()

    def close(self):
        self._close_dib()
        super().close()

    def __exit__(self, *exc):
        self._close_dib()
        return super().__exit__(*exc)


# A frame of more delivered bytes than this is decoded row by row into the
# frame itself; a smaller one is read whole first and handed over at once
# (no Python code per row: an image of one column may have millions).
_WHOLE_BYTES = 16 << 20
# Rows are handed to the frame in bands of about this many bytes.
_BAND_BYTES = 1 << 20


class _Bands:
    """Puts rows into the frame `im` as the library hands them over: runs of
    neighbouring rows (going down, or going up as a bottom-up image is
    delivered) in bands, each through a raw decoder set to the band's
    place in the frame. Nothing but a band is held besides the frame."""

    def __init__(self, im, mode, width, row_bytes):
        self._im, self._mode, self._width = im, mode, width
        self._band_rows = max(1, _BAND_BYTES // max(1, row_bytes))
        self._rows = []
        self._first = self._last = None
        self._step = 0  # 1 going down, -1 going up, 0 not known yet (one row)

    def take(self, row, pixels):
        if self._rows:
            step = row - self._last
            if abs(step) != 1 or (self._step and step != self._step):
                self.flush()
            else:
                self._step = step
        if not self._rows:
            self._first = row
        self._rows.append(pixels)
        self._last = row
        if len(self._rows) >= self._band_rows:
            self.flush()

    def flush(self):
        if not self._rows:
            return
        count, step = len(self._rows), self._step or 1
        top = self._first if step > 0 else self._last
        # The raw decoder fills its rows from the bottom one up when its step is -1.
        decoder = Image._getdecoder(self._mode, "raw", (self._mode, 0, step))
        try:
            decoder.setimage(self._im, (0, top, self._width, top + count))
            consumed, error = decoder.decode(b"".join(self._rows))
        finally:
            decoder.cleanup()
        if consumed >= 0 or error < 0:
            raise OSError(f"cannot put rows {top} to {top + count - 1} into the frame "
                          f"(decoder status {error})")
        self._rows = []
        self._step = 0


class _Decoder(ImageFile.PyDecoder):
    """Fills the frame from the library, about one frame of memory in all: a
    large picture is decoded straight into the frame's buffer, band by band
    (a copy of it in an array, and that array's bytes, would be two more)."""

    _pulls_fd = True

    def decode(self, buffer):
        (image,) = self.args
        indexed = self.mode == "P"
        rgba = self.mode == "RGBA"
        pixel_format = (_library.FORMAT_INDEX8 if indexed else
                        _library.FORMAT_RGBA8 if rgba else _library.FORMAT_RGB8)
        row_bytes = image.width * (1 if indexed else 4 if rgba else 3)
        try:
            if row_bytes * image.height <= _WHOLE_BYTES:
                pixels = (image._pixels(_library.FORMAT_INDEX8, 1) if indexed else
                          image.to_rgba() if rgba else image.to_rgb())
                self.set_as_raw(pixels.tobytes(), self.mode)
            else:
                bands = _Bands(self.im, self.mode, image.width, row_bytes)
                image._file._read_rows(image.index, pixel_format, bands.take)
                bands.flush()
                image._refresh()
            truncated = image.truncated
        except dibfilter.Error as e:
            raise OSError(str(e)) from e
        if truncated and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(f"image file is truncated: {image._file._name()} ends before "
                          f"image {image.index + 1} does")
        return -1, 0


def _register():
    Image.register_decoder(FORMAT, _Decoder)
    Image.register_open(FORMAT, DibFilterImageFile, _accept_any)
    Image.register_open(DEFAULT_FORMAT, DibFilterImageFile, _accept_default)
    for name, file_type in _NAMED_TYPES.items():
        typed = type(name.title().replace("-", "") + "ImageFile", (DibFilterImageFile,),
                     {"_file_type": file_type})
        Image.register_open(name, typed)
    # Only the default name is tried by Image.open of its own accord, first.
    for name in (FORMAT, DEFAULT_FORMAT, *_NAMED_TYPES):
        Image.ID.remove(name)
    Image.ID.insert(0, DEFAULT_FORMAT)


_register()
