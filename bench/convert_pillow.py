"""Converts BMP files to PNG with Pillow, timed in-process: the peer of
`dibhost convert` in bench/convert.sh. Pillow's defaults (zlib level 6).

  /usr/bin/python3 bench/convert_pillow.py OUTDIR JOBS FILE...

Prints the seconds the conversions took (the interpreter's start and
Pillow's import left out) and the bytes written."""
import os
import sys
import time
from multiprocessing import Pool

from PIL import Image


def convert(job):
    path, out = job
    name = os.path.splitext(os.path.basename(path))[0] + ".png"
    with Image.open(path) as im:
        im.save(os.path.join(out, name))
    return os.path.getsize(os.path.join(out, name))


def main(argv):
    out, jobs, paths = argv[0], int(argv[1]), argv[2:]
    os.makedirs(out, exist_ok=True)
    work = [(p, out) for p in paths]
    if jobs == 1:
        started = time.perf_counter()
        sizes = [convert(w) for w in work]
    else:
        with Pool(jobs) as pool:
            started = time.perf_counter()
            sizes = pool.map(convert, work, chunksize=1)
    seconds = time.perf_counter() - started
    print(f"{seconds:.3f} {sum(sizes)}")


if __name__ == "__main__":
    main(sys.argv[1:])
