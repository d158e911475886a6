"""Pillow as a peer of dibbench, timed in-process. dibbench starts it once
with Debian's /usr/bin/python3 and talks to it over stdin and stdout, one
line each way:

  load PATH KIND   the file read into memory (KIND: bmp or ico); answers
                   "ok", or "no REASON" when Pillow cannot decode it
  time N           decodes it N times from memory; answers the seconds

A decode is what a caller of Pillow does to have the pixels: open, load,
and for palette or bilevel images the conversion to RGB (a 24-bit or 32-bit
image is kept as Pillow gives it). An icon is decoded image by image."""
import io
import sys
import time

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def rgb(im):
    return im if im.mode in ("RGB", "RGBA") else im.convert("RGB")


def decode(data, kind):
    with Image.open(io.BytesIO(data)) as im:
        if kind == "ico":
            frames = [rgb(im.ico.frame(i)) for i in range(len(im.ico.entry))]
            return frames[-1].getpixel((0, 0))
        im.load()
        return rgb(im).getpixel((0, 0))


def main():
    data, kind = b"", "bmp"
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "load":
            with open(words[1], "rb") as f:
                data = f.read()
            kind = words[2]
            try:
                decode(data, kind)
                answer = "ok"
            except Exception as e:  # any failure means Pillow does not read the kind
                answer = "no " + type(e).__name__
        elif words[0] == "time":
            started = time.perf_counter()
            for _ in range(int(words[1])):
                decode(data, kind)
            answer = f"{time.perf_counter() - started:.9f}"
        else:
            answer = "no command"
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
