#!/usr/bin/env python3
"""Prints what a PNG file holds, one line per file, so that two encoders'
files can be compared by their content rather than their bytes:

  NAME: WIDTHxHEIGHT depth D colour C palette N/CRC pHYs X Y UNIT
        chunks IHDR PLTE pHYs IDAT IEND pixels CRC

(on one line). N/CRC: the palette's entry count and the CRC-32 of its bytes
("-" without one); pHYs "-" without one; the chunk list names each run of
IDAT chunks once; pixels: the CRC-32 of the rows with their filters undone
and the unused bits at the end of each row cleared. Every chunk's CRC, the
chunk order and the zlib stream are checked; a file that fails prints
"NAME: error: WHY" and the exit status is 1. Only the standard library is
used.
"""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}


class Bad(Exception):
    pass


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise Bad("no PNG signature")
    at = len(SIGNATURE)
    while at < len(data):
        if at + 8 > len(data):
            raise Bad(f"chunk header cut short at byte {at}")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        end = at + 8 + length + 4
        if length > 0x7FFFFFFF or end > len(data):
            raise Bad(f"chunk {kind!r} at byte {at} runs past the end of the file")
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[end - 4:end])
        if zlib.crc32(kind + body) != crc:
            raise Bad(f"bad CRC in chunk {kind.decode('latin-1')} at byte {at}")
        yield kind.decode("latin-1"), body
        at = end


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bits_per_pixel):
    row_bytes = (width * bits_per_pixel + 7) // 8
    bpp = max(1, bits_per_pixel // 8)
    if len(raw) != height * (row_bytes + 1):
        raise Bad(f"image data of {len(raw)} bytes, want {height * (row_bytes + 1)}")
    prior = bytearray(row_bytes)
    pixels = bytearray()
    spare = row_bytes * 8 - width * bits_per_pixel  # unused low bits of the last byte
    for y in range(height):
        at = y * (row_bytes + 1)
        kind = raw[at]
        row = bytearray(raw[at + 1:at + 1 + row_bytes])
        if kind == 0:
            pass
        elif kind == 1:
            for i in range(bpp, row_bytes):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(row_bytes):
                row[i] = (row[i] + prior[i]) & 0xFF
        elif kind == 3:
            for i in range(row_bytes):
                a = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + (a + prior[i]) // 2) & 0xFF
        elif kind == 4:
            for i in range(row_bytes):
                a = row[i - bpp] if i >= bpp else 0
                c = prior[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + paeth(a, prior[i], c)) & 0xFF
        else:
            raise Bad(f"row {y} has filter type {kind}")
        prior = row
        out = bytearray(row)
        if spare and out:
            out[-1] &= (0xFF << spare) & 0xFF
        pixels += out
    return pixels


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    order = []
    ihdr = plte = phys = None
    idat = bytearray()
    for kind, body in chunks(data):
        if not order and kind != "IHDR":
            raise Bad(f"first chunk is {kind}, not IHDR")
        if order and order[-1] == "IEND":
            raise Bad(f"{kind} after IEND")
        if kind == "IDAT" and "IDAT" in order and order[-1] != "IDAT":
            raise Bad("IDAT chunks are not consecutive")
        if kind != "IDAT" or order[-1] != "IDAT":
            order.append(kind)
        if kind == "IHDR":
            ihdr = body
        elif kind == "PLTE":
            plte = body
        elif kind == "pHYs":
            phys = body
        elif kind == "IDAT":
            idat += body
    if not order or order[-1] != "IEND":
        raise Bad("no IEND at the end")
    if ihdr is None or len(ihdr) != 13:
        raise Bad("IHDR is not 13 bytes")
    width, height, depth, colour, method, filters, interlace = struct.unpack(">IIBBBBB", ihdr)
    if width == 0 or height == 0:
        raise Bad(f"size {width}x{height}")
    if colour not in DEPTHS or depth not in DEPTHS[colour]:
        raise Bad(f"depth {depth} with colour type {colour}")
    if method != 0 or filters != 0 or interlace != 0:
        raise Bad(f"compression {method}, filter method {filters}, interlace {interlace}")
    if colour == 3 and (plte is None or len(plte) % 3 or not 0 < len(plte) // 3 <= 1 << depth):
        raise Bad("indexed without a fitting PLTE")
    if "IDAT" not in order:
        raise Bad("no IDAT")
    z = zlib.decompressobj()
    try:
        raw = z.decompress(bytes(idat))
    except zlib.error as e:
        raise Bad(f"zlib: {e}")
    if not z.eof:
        raise Bad("the zlib stream is cut short")
    if z.unused_data:
        raise Bad(f"{len(z.unused_data)} bytes after the zlib stream")
    pixels = unfilter(raw, width, height, depth * CHANNELS[colour])
    palette = f"{len(plte) // 3}/{zlib.crc32(plte):08x}" if plte is not None else "-"
    if phys is not None:
        if len(phys) != 9:
            raise Bad("pHYs is not 9 bytes")
        x, y, unit = struct.unpack(">IIB", phys)
        phys_text = f"{x} {y} {unit}"
    else:
        phys_text = "-"
    return (f"{width}x{height} depth {depth} colour {colour} palette {palette} pHYs {phys_text}"
            f" chunks {' '.join(order)} pixels {zlib.crc32(pixels):08x}")


def main(paths):
    if not paths:
        print("usage: png_pixels.py FILE.png...", file=sys.stderr)
        return 2
    status = 0
    for path in paths:
        try:
            print(f"{path}: {describe(path)}")
        except (Bad, OSError) as e:
            print(f"{path}: error: {e}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
