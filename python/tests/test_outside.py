"""The corpus (tests/corpus/bmpsuite) as dibfilter gives it, Image.to_rgb()
(and to_rgba() where the image has alpha), against two readers from
outside the project: Pillow's own BMP reader, and gdk-pixbuf's where
python3-gi and gir1.2-gdkpixbuf-2.0 are installed (that half is skipped,
saying so, where they are not).

Every good file (g/) is compared, and every bad one (b/) that the outside
reader reads (one it refuses is skipped, saying why). A file is compared
pixel for pixel, unless DIFFERENCES names it for that reader: there this
library's rules and the reader's part, and the entry says why and what is
compared instead. Nothing of a file is left out silently: a file listed
for a reader still gets the comparison its entry gives.
"""
import contextlib
import struct

import numpy
import pytest
from PIL import Image as PILImage
from PIL import ImageFile

import dibfilter
from conftest import CORPUS, corpus_files, file_id

FILES = corpus_files("g") + corpus_files("b")


# ------------------------------------------------------------- the readers

def ours(path):
    """The one image of `path`: its R, G, B (or R, G, B, A where it has
    alpha) pixels, and the Image; dibfilter.Error when the file is refused."""
    with dibfilter.open(path) as f:
        assert len(f) == 1, f"{len(f)} images in a BMP file"
        image = f[0]
        pixels = image.to_rgba() if image.has_alpha else image.to_rgb()
        return pixels, image.has_alpha, image.to_array() if image.indexed else None, \
            len(image.palette or [])


@contextlib.contextmanager
def _truncated_images_loaded():
    # Pillow refuses a file that ends early unless told to read what there is.
    before = ImageFile.LOAD_TRUNCATED_IMAGES
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        yield
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = before


def pillow(path):
    """Pillow's reading of `path` as (height, width, 3 or 4); raises what
    Pillow raises for a file it does not read (its decompression-bomb check
    included: a file of more pixels than that is not read)."""
    with _truncated_images_loaded(), PILImage.open(path) as picture:
        picture.load()
        has_alpha = picture.mode in ("RGBA", "LA", "PA") or "transparency" in picture.info
        return numpy.asarray(picture.convert("RGBA" if has_alpha else "RGB"))


def _gdk_pixbuf():
    try:
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    except (ImportError, ValueError) as e:
        return None, str(e)
    return GdkPixbuf, None


GDK_PIXBUF, GDK_PIXBUF_MISSING = _gdk_pixbuf()


def pixbuf(path):
    """gdk-pixbuf's reading of `path` as (height, width, 3 or 4); raises
    GLib.Error for a file it does not read."""
    picture = GDK_PIXBUF.Pixbuf.new_from_file(str(path))
    width, height = picture.get_width(), picture.get_height()
    channels, stride = picture.get_n_channels(), picture.get_rowstride()
    data = picture.get_pixels()
    rows = [numpy.frombuffer(data, numpy.uint8, width * channels, y * stride)
            for y in range(height)]
    return numpy.array(rows).reshape(height, width, channels)


# ------------------------------------------------------------ the comparisons

def differing(have, want, where=None):
    """The first pixels where `have` and `want` differ (inside `where`),
    described; "" when they agree."""
    differ = (have != want).any(axis=2)
    if where is not None:
        differ &= where
    if not differ.any():
        return ""
    at = tuple(numpy.argwhere(differ)[0])
    return (f"{int(differ.sum())} pixels differ, the first at row, column {at}: "
            f"have {have[at].tolist()}, want {want[at].tolist()}")


def opaque(reference, where=None):
    """The reference's R, G, B, after checking it has no transparent pixel
    (inside `where`): an image of this library without alpha is opaque."""
    if reference.shape[2] == 4:
        clear = numpy.argwhere((reference[..., 3] != 255) & (True if where is None else where))
        assert not len(clear), (f"{len(clear)} pixels are not opaque in the reference, the "
                                f"first at row, column {tuple(clear[0])}")
    return reference[..., :3]


def exact(mine, reference, where=None):
    """The same picture: the same size, the same colours (inside `where`);
    the same alpha where this library's image has alpha (and colour only
    where a pixel shows), else an opaque reference."""
    pixels, has_alpha = mine[0], mine[1]
    assert pixels.shape[:2] == reference.shape[:2], \
        f"have {pixels.shape[:2]} pixels, the reference {reference.shape[:2]}"
    if has_alpha:
        want = reference if reference.shape[2] == 4 else numpy.dstack(
            [reference, numpy.full(reference.shape[:2], 255, numpy.uint8)])
        alpha = differing(pixels[..., 3:], want[..., 3:], where)
        assert not alpha, f"alpha: {alpha}"
        shows = want[..., 3] != 0
        colour = differing(pixels[..., :3], want[..., :3], shows if where is None else
                           shows & where)
    else:
        colour = differing(pixels, opaque(reference, where), where)
    assert not colour, colour


def bitmap_header(path):
    """(pixel data offset, width, height, bits, compression) of a BMP file
    with an info header."""
    data = path.read_bytes()
    (offset,) = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    return data, offset, width, height, bits, compression


class Difference:
    """How a file is compared with one reader where the two part.
    `why`: what this library shows there and what the reader shows.
    `reads`: whether the comparison needs the reader's reading of the file
    (False where the reader refuses the file)."""

    reads = True

    def __init__(self, why):
        self.why = why

    def check(self, path, mine, reference, read):
        raise NotImplementedError


class Widened(Difference):
    """16-bit fields widened to 8 bits: here by repeating the field's top
    bits below it (v << 3 | v >> 2 for 5 bits), as dibread and the filter
    do; the reader scales v * 255 / 31 and rounds down, which is lower by 1
    for some values. Compared: the fields themselves (the top `bits` bits
    of each channel) against the reader's, and this library's low bits as
    the repetition of its top ones."""

    def __init__(self, why, bits):
        super().__init__(why)
        self.bits = bits  # of R, G, B

    def check(self, path, mine, reference, read):
        pixels = mine[0].astype(numpy.uint16)
        want = opaque(reference).astype(numpy.uint16)
        assert pixels.shape == want.shape
        for channel, bits in enumerate(self.bits):
            field = pixels[..., channel] >> (8 - bits)
            theirs = want[..., channel] >> (8 - bits)
            wrong = numpy.argwhere(field != theirs)
            assert not len(wrong), (f"channel {channel}: {len(wrong)} fields differ, the first at "
                                    f"{tuple(wrong[0])}")
            widened = ((field << (8 - bits)) | (field >> (2 * bits - 8))) & 0xFF
            assert (pixels[..., channel] == widened).all(), \
                f"channel {channel}: not widened by repeating its top bits"


class LikeFile(Difference):
    """Compared with the reader's reading of another corpus file that
    stores the same picture in another way."""

    def __init__(self, why, other):
        super().__init__(why)
        self.other = other

    def check(self, path, mine, reference, read):
        exact(mine, read(CORPUS / self.other))


class DefaultLayout32(Difference):
    """32-bit pixels taken in the default layout, bytes B, G, R and one
    unused, whatever bit-field masks the header gives; compared with
    Pillow's raw decoder over the file's pixel bytes in that layout."""

    reads = False

    def check(self, path, mine, reference, read):
        data, offset, width, height, bits, _ = bitmap_header(path)
        assert bits == 32
        rows = abs(height)
        raw = PILImage.frombuffer("RGB", (width, rows), data[offset:offset + 4 * width * rows],
                                  "raw", "BGRX", 4 * width, -1 if height > 0 else 1)
        exact(mine, numpy.asarray(raw))


class BlackBeyondPalette(Difference):
    """A palette index beyond the palette's entries is shown black here;
    the reader shows colours of its own there. Compared: those pixels
    black, every other pixel the reader's."""

    def check(self, path, mine, reference, read):
        indices, entries = mine[2], mine[3]
        beyond = indices >= entries
        assert beyond.any(), "no index beyond the palette"
        assert (mine[0][beyond] == 0).all(), "an index beyond the palette is not black"
        exact(mine, reference, ~beyond)


class UnfinishedRow(Difference):
    """The file ends inside a row: here the pixels of the bytes the file
    holds of that row are shown, the rest of it and the rows after it
    black; the reader leaves that row black too. Compared: every pixel but
    those the file holds of its unfinished row."""

    def check(self, path, mine, reference, read):
        data, offset, width, height, bits, _ = bitmap_header(path)
        stride = (width * bits + 31) // 32 * 4
        whole, left = divmod(len(data) - offset, stride)
        assert 0 < left and whole < abs(height), "the file does not end inside a row"
        row = abs(height) - 1 - whole if height > 0 else whole
        where = numpy.ones(mine[0].shape[:2], bool)
        where[row, :left * 8 // bits] = False
        exact(mine, reference, where)


def first_broken_code(path, odd_literals=False):
    """Where the run-length data of `path` first leaves the picture: (row
    in file order, column) of the first run, literal run or delta that goes
    past the end of its row or below the last row (with `odd_literals`, or
    the first literal run of an odd count of 4-bit pixels); None when none
    does."""
    data, at, width, height, bits, compression = bitmap_header(path)
    assert compression in (1, 2)
    rows, x, y = abs(height), 0, 0
    while at + 1 < len(data) and y < rows:
        count, value = data[at], data[at + 1]
        at += 2
        if count:
            if x + count > width:
                return y, x
            x += count
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            return None
        elif value == 2:
            dx, dy = data[at], data[at + 1]
            at += 2
            if x + dx > width or y + dy >= rows:
                return y, x
            x, y = x + dx, y + dy
        else:
            if x + value > width or (odd_literals and compression == 2 and value & 1):
                return y, x
            x += value
            stored = value if compression == 1 else (value + 1) // 2
            at += stored + (stored & 1)
    return None


class BeforeTheBrokenCode(Difference):
    """Run-length data that leaves the picture (a run past the end of its
    row, a delta past it): what follows is shown by each reader in its own
    way. Compared: every pixel decoded before the first such code (with
    `odd_literals`, or before the first literal run of an odd count of
    4-bit pixels, which Pillow reads out of step)."""

    def __init__(self, why, odd_literals=False):
        super().__init__(why)
        self.odd_literals = odd_literals

    def check(self, path, mine, reference, read):
        broken = first_broken_code(path, self.odd_literals)
        assert broken is not None, "no code leaves the picture"
        y, x = broken
        _, _, _, height, _, _ = bitmap_header(path)
        rows = numpy.arange(abs(height))[:, None]
        if height > 0:  # bottom-up: file row k is picture row height - 1 - k
            rows = abs(height) - 1 - rows
        columns = numpy.arange(mine[0].shape[1])[None, :]
        where = (rows < y) | ((rows == y) & (columns < x))
        exact(mine, reference, where)


class SizeOnly(Difference):
    """Only the size is compared: the reader's picture and this library's
    part everywhere, for the reason given."""

    def check(self, path, mine, reference, read):
        assert mine[0].shape[:2] == reference.shape[:2]


RLE4_ODD_LITERALS = ("Pillow reads a literal run of an odd count of 4-bit pixels as one pixel "
                     "shorter and out of step with the bytes that follow")

# Where this library and a reader part: (reader, file) -> how that file is
# compared with that reader instead, and why.
DIFFERENCES = {
    # --- Pillow
    ("pillow", "g/pal4rle.bmp"): LikeFile(
        f"{RLE4_ODD_LITERALS}; here the file is the picture of g/pal4.bmp, as gdk-pixbuf also "
        "shows it", "g/pal4.bmp"),
    ("pillow", "g/rgb16.bmp"): Widened("5-5-5 fields widened by repeating their top bits; "
                                       "Pillow scales them and rounds down", (5, 5, 5)),
    ("pillow", "g/rgb16bfdef.bmp"): Widened("5-5-5 bit fields given in the header: widened as "
                                            "g/rgb16.bmp", (5, 5, 5)),
    ("pillow", "g/rgb16-565.bmp"): Widened("5-6-5 fields widened by repeating their top bits; "
                                           "Pillow scales them and rounds down", (5, 6, 5)),
    ("pillow", "g/rgb16-565pal.bmp"): Widened("5-6-5 fields, with a palette the pixels do not "
                                              "use: widened as g/rgb16-565.bmp", (5, 6, 5)),
    ("pillow", "g/rgb32bf.bmp"): DefaultLayout32(
        "32-bit bit-field masks other than the default are not applied here: the pixels are "
        "read in the default layout; Pillow refuses the file"),
    ("pillow", "b/pal8badindex.bmp"): BlackBeyondPalette(
        "indices beyond the palette's 101 entries are black here; Pillow shows its own filler "
        "colours"),
    ("pillow", "b/shortfile.bmp"): UnfinishedRow(
        "the file ends 3 bytes into a row: here those 24 pixels are shown; Pillow (told to "
        "read truncated files) leaves the row black"),
    ("pillow", "b/badrle.bmp"): BeforeTheBrokenCode(
        "RLE8 runs past the end of their rows: here a run is cut at the row's end and the "
        "literals that do not fit are read as codes; Pillow carries them into the next row"),
    ("pillow", "b/badrlebis.bmp"): BeforeTheBrokenCode(
        "an RLE8 delta past the end of its row: here the row ends there and the data goes on "
        "at the start of the next; Pillow moves on by the delta into the next row"),
    ("pillow", "b/badrleter.bmp"): BeforeTheBrokenCode(
        "RLE8 deltas past the end of their rows and down: shown as after b/badrlebis.bmp's"),
    ("pillow", "b/badrle4.bmp"): BeforeTheBrokenCode(
        "RLE4 runs past the end of their rows: as b/badrle.bmp"),
    ("pillow", "b/badrle4bis.bmp"): BeforeTheBrokenCode(
        f"an RLE4 delta past the end of its row, as b/badrlebis.bmp, and before it "
        f"{RLE4_ODD_LITERALS} (g/pal4rle.bmp)", odd_literals=True),
    ("pillow", "b/badrle4ter.bmp"): BeforeTheBrokenCode(
        f"RLE4 deltas past the ends of their rows and down, as b/badrleter.bmp, and before them "
        f"{RLE4_ODD_LITERALS}", odd_literals=True),
    # --- gdk-pixbuf
    ("gdk-pixbuf", "g/rgb16-565pal.bmp"): LikeFile(
        "gdk-pixbuf reads the pixels from right after the bit-field masks, taking the 1,024 "
        "bytes of the palette for the first four rows, and not from the offset the file header "
        "gives; the picture is g/rgb16-565.bmp's", "g/rgb16-565.bmp"),
    ("gdk-pixbuf", "g/rgb32bf.bmp"): DefaultLayout32(
        "32-bit bit-field masks other than the default are not applied here; gdk-pixbuf "
        "applies them"),
    ("gdk-pixbuf", "b/rgb16-880.bmp"): SizeOnly(
        "16-bit fields of 8 bits: here every field is widened as one of 5 or 6 bits would be "
        "and only the low 8 bits kept; gdk-pixbuf takes 8-bit fields as they are"),
    ("gdk-pixbuf", "b/shortfile.bmp"): UnfinishedRow(
        "the file ends 3 bytes into a row: here those 24 pixels are shown; gdk-pixbuf leaves "
        "the row black"),
    ("gdk-pixbuf", "b/badrle.bmp"): BeforeTheBrokenCode(
        "RLE8 runs past the end of their rows: here the literals that do not fit are read as "
        "codes; gdk-pixbuf stops decoding and leaves the rest transparent"),
    ("gdk-pixbuf", "b/badrlebis.bmp"): BeforeTheBrokenCode(
        "an RLE8 delta past the end of its row: here the data goes on in the next row; "
        "gdk-pixbuf leaves the rest transparent"),
    ("gdk-pixbuf", "b/badrleter.bmp"): BeforeTheBrokenCode(
        "RLE8 deltas past the end of their rows and down: shown as after b/badrlebis.bmp's"),
    ("gdk-pixbuf", "b/badrle4.bmp"): BeforeTheBrokenCode(
        "RLE4 runs past the end of their rows: as b/badrle.bmp"),
    ("gdk-pixbuf", "b/badrle4bis.bmp"): BeforeTheBrokenCode(
        "an RLE4 delta past the end of its row: as b/badrlebis.bmp"),
    ("gdk-pixbuf", "b/badrle4ter.bmp"): BeforeTheBrokenCode(
        "RLE4 deltas past the end of their rows and down: as b/badrleter.bmp"),
}


# ----------------------------------------------------------------- the tests

def compare(reader_name, read, refusals, path):
    name = file_id(path)
    listed = DIFFERENCES.get((reader_name, name))
    try:
        mine = ours(path)
    except dibfilter.Error as e:
        mine, refused = None, e
    try:
        reference = read(path)
    except refusals as e:
        reference, theirs = None, e
    if mine is None:
        assert name.startswith("b/"), f"a good file refused: {refused}"
        assert reference is None, f"{reader_name} reads it, this library refuses it: {refused}"
        return  # refused by both
    if reference is None:
        if listed is not None and not listed.reads:
            listed.check(path, mine, None, read)
            return
        if name.startswith("b/"):
            pytest.skip(f"{reader_name} does not read it: {theirs}")
        pytest.fail(f"{reader_name} refuses a good file: {theirs}")
    if listed is None:
        exact(mine, reference)
    else:
        listed.check(path, mine, reference, read)


@pytest.mark.parametrize("path", FILES, ids=[file_id(p) for p in FILES])
def test_pillow_shows_the_same_pixels(path):
    compare("pillow", pillow, (OSError, SyntaxError, ValueError, OverflowError,
                               PILImage.DecompressionBombError), path)


@pytest.mark.parametrize("path", FILES, ids=[file_id(p) for p in FILES])
def test_gdk_pixbuf_shows_the_same_pixels(path):
    if GDK_PIXBUF is None:
        pytest.skip(f"gdk-pixbuf is not there to compare with ({GDK_PIXBUF_MISSING}): install "
                    "python3-gi and gir1.2-gdkpixbuf-2.0")
    from gi.repository import GLib
    compare("gdk-pixbuf", pixbuf, (GLib.Error,), path)


def test_every_listed_difference_names_a_corpus_file():
    names = {file_id(p) for p in FILES}
    assert {name for _, name in DIFFERENCES} <= names
    assert {reader for reader, _ in DIFFERENCES} <= {"pillow", "gdk-pixbuf"}
