#!/usr/bin/env python3
"""Writes the sample files of samples/: small pictures in every layout the
filter reads, made here from nothing but arithmetic (python3 stdlib only).

    scripts/make-samples.py [OUTDIR]     (default: samples/ beside this script)

Every picture is the same small scene (a sky gradient, a sun, a house), so a
converted sample that comes out upside down, mirrored or in the wrong colours
is easy to see.
"""

import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- the scene


def scene(x, y, w, h):
    """The colour (r, g, b) of pixel (x, y), row 0 at the top."""
    fx, fy = x / max(w - 1, 1), y / max(h - 1, 1)
    horizon = 0.68
    if fy < horizon:  # sky: deep blue at the top to pale at the horizon
        t = fy / horizon
        r, g, b = int(30 + 150 * t), int(60 + 150 * t), int(160 + 90 * t)
    else:  # ground: green, darker towards the bottom
        t = (fy - horizon) / (1 - horizon)
        r, g, b = int(60 - 40 * t), int(170 - 80 * t), int(50 - 30 * t)
    # The sun, upper right.
    sx, sy, sr = 0.78 * w, 0.24 * h, 0.16 * min(w, h)
    if (x - sx) ** 2 + (y - sy) ** 2 <= sr * sr:
        r, g, b = 255, 215, 40
    # A house on the left: red roof over a light wall with a dark door.
    left, right = 0.14 * w, 0.46 * w
    roof_top, eaves, floor = 0.34 * h, 0.52 * h, 0.84 * h
    mid = (left + right) / 2
    if eaves <= y < floor and left <= x < right:
        r, g, b = 235, 225, 200
        if mid - 0.04 * w <= x < mid + 0.04 * w and y >= floor - 0.2 * h:
            r, g, b = 90, 50, 20
    elif roof_top <= y < eaves:
        half = (y - roof_top) / (eaves - roof_top) * (right - left) / 2 + 0.03 * w
        if mid - half <= x < mid + half:
            r, g, b = 180, 30, 30
    return r, g, b


def pixels(w, h):
    """Rows of (r, g, b), top row first."""
    return [[scene(x, y, w, h) for x in range(w)] for y in range(h)]


# ------------------------------------------------------------- palettes


def scene_palette256():
    """256 entries fitted to the scene: 150 sky shades, 90 greens, the sun,
    roof, wall and door, then greys up to white (white last, where an icon's
    transparent pixels land)."""
    sky = [(int(30 + 150 * t), int(60 + 150 * t), int(160 + 90 * t))
           for t in (i / 149 for i in range(150))]
    ground = [(int(60 - 40 * t), int(170 - 80 * t), int(50 - 30 * t))
              for t in (i / 89 for i in range(90))]
    fixed = [(255, 215, 40), (180, 30, 30), (235, 225, 200), (90, 50, 20)]
    greys = [(int(i * 255 / 11),) * 3 for i in range(12)]
    return sky + ground + fixed + greys


def scene_palette16():
    """16 entries fitted to the scene: seven sky shades, three greens, the
    sun, roof, wall and door, then black and white (white last, where an
    icon's transparent pixels land)."""
    sky = [(int(30 + 150 * t), int(60 + 150 * t), int(160 + 90 * t))
           for t in (i / 6 for i in range(7))]
    ground = [(int(60 - 40 * t), int(170 - 80 * t), int(50 - 30 * t)) for t in (0, 0.5, 1)]
    return sky + ground + [(255, 215, 40), (180, 30, 30), (235, 225, 200), (90, 50, 20),
                           (0, 0, 0), (255, 255, 255)]


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], c)))


def quantise(rows, pal):
    cache = {}
    out = []
    for row in rows:
        line = []
        for c in row:
            if c not in cache:
                cache[c] = nearest(pal, c)
            line.append(cache[c])
        out.append(line)
    return out


# --------------------------------------------------------- packed rows


def pad4(b):
    return b + bytes(-len(b) % 4)


def pack_indices(line, bits):
    """Indices packed from the top bit down, the row padded to 4 bytes."""
    out = bytearray()
    acc, n = 0, 0
    for v in line:
        acc = acc << bits | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return pad4(bytes(out))


def row_24(line):
    return pad4(b"".join(bytes((b, g, r)) for r, g, b in line))


def row_32(line):
    return b"".join(bytes((b, g, r, 0)) for r, g, b in line)


def row_565(line):
    return pad4(b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                         for r, g, b in line))


# ------------------------------------------------------- BMP structures


PPM_72DPI = 2835  # pixels per metre


def info_header(w, h, bits, compression=0, image_size=0, colours=0, ppm=PPM_72DPI):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, image_size,
                       ppm, ppm, colours, 0)


def palette_bytes(pal):
    return b"".join(bytes((b, g, r, 0)) for r, g, b in pal)


def file_header(total, offset):
    return b"BM" + struct.pack("<IHHI", total, 0, 0, offset)


def bmp_file(header, palette, data):
    offset = 14 + len(header) + len(palette)
    return file_header(offset + len(data), offset) + header + palette + data


def bottom_up(rows):
    return list(reversed(rows))


def indexed_bmp(w, h, bits, pal, top_down=False):
    idx = quantise(pixels(w, h), pal)
    stored = idx if top_down else bottom_up(idx)
    data = b"".join(pack_indices(line, bits) for line in stored)
    full = list(pal) + [(0, 0, 0)] * ((1 << bits) - len(pal))
    return bmp_file(info_header(w, -h if top_down else h, bits, image_size=len(data)),
                    palette_bytes(full), data)


def bmp_1bit(w, h):
    # Two colours: the sun and the house's roof stand out against the rest.
    pal = [(20, 40, 110), (250, 220, 90)]
    rows = pixels(w, h)
    idx = [[1 if c in ((255, 215, 40), (180, 30, 30), (235, 225, 200)) else 0 for c in row]
           for row in rows]
    data = b"".join(pack_indices(line, 1) for line in bottom_up(idx))
    return bmp_file(info_header(w, h, 1, image_size=len(data)), palette_bytes(pal), data)


def bmp_24(w, h):
    data = b"".join(row_24(line) for line in bottom_up(pixels(w, h)))
    return bmp_file(info_header(w, h, 24, image_size=len(data)), b"", data)


def bmp_32(w, h):
    data = b"".join(row_32(line) for line in bottom_up(pixels(w, h)))
    return bmp_file(info_header(w, h, 32, image_size=len(data)), b"", data)


def bmp_565(w, h):
    data = b"".join(row_565(line) for line in bottom_up(pixels(w, h)))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    return bmp_file(info_header(w, h, 16, compression=3, image_size=len(data)), masks, data)


def rle8_line(line):
    """One line of RLE8: encoded runs, absolute runs, then end of line."""
    out = bytearray()
    i, n = 0, len(line)
    while i < n:
        run = 1
        while i + run < n and run < 255 and line[i + run] == line[i]:
            run += 1
        if run >= 2:
            out += bytes((run, line[i]))
            i += run
            continue
        # Absolute mode for three or more pixels that do not repeat.
        j = i
        while j < n and j - i < 255 and (j + 1 >= n or line[j + 1] != line[j]):
            j += 1
        count = j - i
        if count >= 3:
            out += bytes((0, count)) + bytes(line[i:j]) + bytes(count % 2)
            i = j
        else:
            out += bytes((1, line[i]))
            i += 1
    return bytes(out) + b"\x00\x00"


def bmp_rle8(w, h, pal):
    idx = quantise(pixels(w, h), pal)
    data = b"".join(rle8_line(line) for line in bottom_up(idx))
    data = data[:-2] + b"\x00\x01"  # the last end of line becomes end of bitmap
    return bmp_file(info_header(w, h, 8, compression=1, image_size=len(data)),
                    palette_bytes(pal), data)


# ------------------------------------------------------------------ PNG


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rgba(w, h):
    raw = b""
    for y, row in enumerate(pixels(w, h)):
        raw += b"\x00"
        for x, (r, g, b) in enumerate(row):
            # Round corners transparent, as an icon would have them.
            cx, cy = min(x, w - 1 - x), min(y, h - 1 - y)
            corner = cx < 6 and cy < 6 and (6 - cx) ** 2 + (6 - cy) ** 2 > 36
            raw += bytes((r, g, b, 0 if corner else 255))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


# ------------------------------------------------------ icons, cursors


def and_mask(w, h, transparent):
    """Rows of the AND mask (1: transparent), bottom row first, padded to 4."""
    rows = [[1 if transparent(x, y) else 0 for x in range(w)] for y in range(h)]
    return b"".join(pack_indices(line, 1) for line in bottom_up(rows))


def round_corners(w, h):
    r = max(2, w // 6)

    def transparent(x, y):
        cx, cy = min(x, w - 1 - x), min(y, h - 1 - y)
        return cx < r and cy < r and (r - cx) ** 2 + (r - cy) ** 2 > r * r
    return transparent


def icon_image(w, h, bits, pal=None):
    """A directory image: info header of twice the height, palette, colour
    bitmap, AND mask."""
    rows = pixels(w, h)
    if bits <= 8:
        idx = quantise(rows, pal)
        colour = b"".join(pack_indices(line, bits) for line in bottom_up(idx))
        palette = palette_bytes(list(pal) + [(0, 0, 0)] * ((1 << bits) - len(pal)))
    elif bits == 24:
        colour = b"".join(row_24(line) for line in bottom_up(rows))
        palette = b""
    else:
        colour = b"".join(bytes((b, g, r, 255)) for line in bottom_up(rows) for r, g, b in line)
        palette = b""
    mask = and_mask(w, h, round_corners(w, h))
    return info_header(w, 2 * h, bits, image_size=len(colour) + len(mask), ppm=0) + palette + \
        colour + mask


def directory(kind, images):
    """images: (width, height, colours, planes or hot-spot x, bits or
    hot-spot y, data)."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, colours, a, b, data in images:
        out += struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, colours, 0, a, b, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def icon_file():
    # The transparent corners take the last palette entry: make it white.
    pal16 = scene_palette16()
    pal256 = scene_palette256()
    return directory(1, [
        (16, 16, 16, 1, 4, icon_image(16, 16, 4, pal16)),
        (32, 32, 0, 1, 8, icon_image(32, 32, 8, pal256)),
        (48, 48, 0, 1, 32, icon_image(48, 48, 32)),
        (64, 64, 0, 1, 32, png_rgba(64, 64)),
    ])


# "X" outline (black), "o" inside (white), "." transparent.
ARROW = [
    "X...........",
    "XX..........",
    "XoX.........",
    "XooX........",
    "XoooX.......",
    "XooooX......",
    "XoooooX.....",
    "XooooooX....",
    "XoooooooX...",
    "XooooooooX..",
    "XoooooXXXXX.",
    "XooXooX.....",
    "XoX.XooX....",
    "XX..XooX....",
    "X....XooX...",
    ".....XooX...",
    "......XX....",
]


def cursor_file():
    """A 48 x 48 one-bit arrow drawn at twice its size, the rest transparent;
    the hot spot at its tip."""
    w = h = 48
    scale, margin = 2, 2

    def cell(x, y):
        gx, gy = (x - margin) // scale, (y - margin) // scale
        if x >= margin and y >= margin and gy < len(ARROW) and gx < len(ARROW[gy]):
            return ARROW[gy][gx]
        return "."

    # XOR bits: 0 black, 1 white; AND bits: 1 transparent (its XOR bit 0).
    xor = [[1 if cell(x, y) == "o" else 0 for x in range(w)] for y in range(h)]
    transparent = [[1 if cell(x, y) == "." else 0 for x in range(w)] for y in range(h)]
    colour = b"".join(pack_indices(line, 1) for line in bottom_up(xor))
    mask = b"".join(pack_indices(line, 1) for line in bottom_up(transparent))
    data = info_header(w, 2 * h, 1, image_size=len(colour) + len(mask), ppm=0) + \
        palette_bytes([(0, 0, 0), (255, 255, 255)]) + colour + mask
    return directory(2, [(w, h, 2, margin, margin, data)])


# ------------------------------------------------------------ metafile


def metafile(w, h):
    """A placeable metafile whose one picture record is a stretch DIB
    (function 0x0F43) holding a 4-bit bitmap."""
    pal = scene_palette16()
    idx = quantise(pixels(w, h), pal)
    bits = b"".join(pack_indices(line, 4) for line in bottom_up(idx))
    dib = info_header(w, h, 4, image_size=len(bits)) + palette_bytes(pal) + bits

    def record(function, params):
        assert len(params) % 2 == 0
        return struct.pack("<IH", 3 + len(params) // 2, function) + params

    records = record(0x0103, struct.pack("<H", 8))                        # map mode
    records += record(0x020B, struct.pack("<hh", 0, 0))                   # window origin
    records += record(0x020C, struct.pack("<hh", h, w))                   # window extent
    stretch = struct.pack("<IHhhhhhhhh", 0x00CC0020, 0, h, w, 0, 0, h, w, 0, 0)
    records += record(0x0F43, stretch + dib)                              # stretch DIB
    records += record(0x0000, b"")                                        # end
    size_words = (18 + len(records)) // 2
    biggest = max(3 + (22 + len(dib)) // 2, 5)
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, size_words, 0, biggest, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, w, h, 96, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable[:20]):
        checksum ^= word
    placeable = placeable[:20] + struct.pack("<H", checksum)
    return placeable + header + records


# ------------------------------------------------------------ CorelDRAW


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + bytes(len(data) % 2)


def coreldraw9(w, h):
    """A RIFF file of form type CDR9 whose "DISP" chunk holds the preview:
    4 unused bytes, a 40-byte info header, a full palette, the pixels."""
    pal = scene_palette256()
    idx = quantise(pixels(w, h), pal)
    data = b"".join(pack_indices(line, 8) for line in bottom_up(idx))
    disp = bytes(4) + info_header(w, h, 8, image_size=len(data)) + palette_bytes(pal) + data
    body = b"CDR9" + riff_chunk(b"vrsn", struct.pack("<H", 900)) + riff_chunk(b"DISP", disp)
    return b"RIFF" + struct.pack("<I", len(body)) + body


# ---------------------------------------------------------------- main


def samples():
    pal256 = scene_palette256()
    return {
        "bmp1.bmp": bmp_1bit(64, 48),
        "bmp4.bmp": indexed_bmp(64, 48, 4, scene_palette16()),
        "bmp8-topdown.bmp": indexed_bmp(64, 48, 8, pal256, top_down=True),
        "bmp16-565.bmp": bmp_565(64, 48),
        "bmp24.bmp": bmp_24(64, 48),
        "bmp32.bmp": bmp_32(64, 48),
        "rle8.bmp": bmp_rle8(64, 48, pal256),
        "icon.ico": icon_file(),
        "arrow.cur": cursor_file(),
        "stretchdib.wmf": metafile(64, 48),
        "preview.cdr": coreldraw9(64, 48),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "samples")
    os.makedirs(out, exist_ok=True)
    for name, data in samples().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
