#!/usr/bin/env python3
"""Compares the pixels of PPM files with those of PNG files of the same
names: each PPM in PPM_DIR must have a PNG in PNG_DIR (NAME.ppm, NAME.png)
with the same size and, once its rows are turned into R, G, B (indexed and
grey pixels through their palette or level, alpha dropped), the same
pixels; and each PNG must have its PPM. Prints one line per difference and a summary; the exit
status is 1 when anything differs.

  ppm_vs_png.py PPM_DIR PNG_DIR [--not-seen NAME ...]

NAMEs given with --not-seen are PNG files whose PPM may be missing (the PNG
images of icons, which a host of the filter alone does not see).

Only the standard library is used (the PNG reading of png_pixels.py).
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_pixels  # noqa: E402


def png_rgb(path):
    with open(path, "rb") as f:
        data = f.read()
    ihdr = plte = None
    idat = bytearray()
    for kind, body in png_pixels.chunks(data):
        if kind == "IHDR":
            ihdr = body
        elif kind == "PLTE":
            plte = body
        elif kind == "IDAT":
            idat += body
    width, height, depth, colour = struct.unpack(">IIBB", ihdr[:10])
    channels = png_pixels.CHANNELS[colour]
    if depth == 16:
        raise png_pixels.Bad("16-bit samples")
    raw = zlib.decompress(bytes(idat))
    pixels = png_pixels.unfilter(raw, width, height, depth * channels)
    row_bytes = (width * depth * channels + 7) // 8
    out = bytearray()
    for y in range(height):
        row = pixels[y * row_bytes:(y + 1) * row_bytes]
        if colour == 2:
            out += row
            continue
        if colour == 6:  # R, G, B, A: the R, G, B (an RGB8 reader drops alpha)
            for x in range(width):
                out += row[4 * x:4 * x + 3]
            continue
        if colour == 4:  # grey, alpha
            for x in range(width):
                out += bytes((row[2 * x],) * 3)
            continue
        if colour not in (0, 3):
            raise png_pixels.Bad(f"colour type {colour}")
        for x in range(width):
            bit = x * depth
            v = (row[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
            if colour == 3:
                out += plte[3 * v:3 * v + 3] if 3 * v + 3 <= len(plte) else b"\0\0\0"
            else:
                g = v * 255 // ((1 << depth) - 1)
                out += bytes((g, g, g))
    return width, height, bytes(out)


def ppm_rgb(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a binary PPM of 8-bit samples")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    if len(pixels) != width * height * 3:
        raise ValueError(f"{len(pixels)} bytes of pixels, want {width * height * 3}")
    return width, height, pixels


def main(ppm_dir, png_dir, not_seen=()):
    ppms = {n[:-4] for n in os.listdir(ppm_dir) if n.endswith(".ppm")}
    pngs = {n[:-4] for n in os.listdir(png_dir) if n.endswith(".png")} - (set(not_seen) - ppms)
    bad = 0
    alike = 0
    for name in sorted(ppms ^ pngs):
        print(f"{name}: only {'a PPM' if name in ppms else 'a PNG'}")
        bad += 1
    for name in sorted(ppms & pngs):
        try:
            a = ppm_rgb(os.path.join(ppm_dir, name + ".ppm"))
            b = png_rgb(os.path.join(png_dir, name + ".png"))
        except (ValueError, png_pixels.Bad, zlib.error) as e:
            print(f"{name}: {e}")
            bad += 1
            continue
        if a[:2] != b[:2]:
            print(f"{name}: PPM {a[0]}x{a[1]}, PNG {b[0]}x{b[1]}")
            bad += 1
        elif a[2] != b[2]:
            first = next(i for i in range(len(a[2])) if a[2][i] != b[2][i]) // 3
            print(f"{name}: pixels differ from pixel {first % a[0]},{first // a[0]} on")
            bad += 1
        else:
            alike += 1
    print(f"{alike} pictures alike, {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) < 3 or (len(sys.argv) > 3 and sys.argv[3] != "--not-seen"):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[4:]))
