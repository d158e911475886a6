#!/usr/bin/python3
"""Files per second of `python3 -m dibfilter.batch --workers N` next to
`dibhost convert -j N`, on one generated batch, in the same run.

    DIBFILTER_LIBRARY=build/release/libdibread.so PYTHONPATH=python \\
        /usr/bin/python3 bench/batch_bench.py [--files 2000] [--runs 3] [--jobs 1,2,4]

Each figure comes from the wall time of the whole command (for the batch:
making its local cluster, converting, writing the manifest, closing the
cluster), the best of --runs, each into a fresh output folder; the batch's
conversion alone (from its summary: from the cluster being ready to the
last result) and its start and stop on a batch of one file are shown too. The files: 8-bit bottom-up
and top-down, RLE8, 4-bit, 1-bit, 24-bit and 32-bit BMP files and icons of
three images, 64 to 256 pixels a side.
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[1]


def _row(width, bits):
    return (width * bits + 31) // 32 * 4


def bmp(rng, width, height, bits, top_down=False, rle8=False):
    palette = bytes(rng.randrange(256) for _ in range(4 << bits)) if bits <= 8 else b""
    if rle8:
        data = bytearray()
        for _ in range(height):
            left = width
            while left:
                run = min(left, rng.randrange(1, 40))
                data += bytes((run, rng.randrange(256)))
                left -= run
            data += b"\0\0"
        data += b"\0\1"
    else:
        line = _row(width, bits)
        data = bytearray(rng.randbytes(line * height))
    header = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits,
                         1 if rle8 else 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header) + len(palette)
    return (struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + header + palette
            + bytes(data))


def icon(rng, sizes):
    images = []
    for size, bits in sizes:
        palette = rng.randbytes(4 << bits) if bits <= 8 else b""
        xor = rng.randbytes(_row(size, bits) * size)
        mask = rng.randbytes(_row(size, 1) * size)
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
        images.append(header + palette + xor + mask)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def make_batch(folder, count, seed=7):
    rng = random.Random(seed)
    kinds = [
        ("bmp8", ".bmp", lambda w, h: bmp(rng, w, h, 8)),
        ("bmp8td", ".bmp", lambda w, h: bmp(rng, w, h, 8, top_down=True)),
        ("rle8", ".bmp", lambda w, h: bmp(rng, w, h, 8, rle8=True)),
        ("bmp4", ".bmp", lambda w, h: bmp(rng, w, h, 4)),
        ("bmp1", ".bmp", lambda w, h: bmp(rng, w, h, 1)),
        ("bmp24", ".bmp", lambda w, h: bmp(rng, w, h, 24)),
        ("bmp32", ".bmp", lambda w, h: bmp(rng, w, h, 32)),
        ("icon", ".ico", lambda w, h: icon(rng, [(16, 4), (32, 8), (48, 24)])),
    ]
    folder.mkdir(parents=True)
    paths, total = [], 0
    for i in range(count):
        name, ext, make = kinds[i % len(kinds)]
        data = make(rng.randrange(64, 257), rng.randrange(64, 257))
        path = folder / f"{name}-{i:05d}{ext}"
        path.write_bytes(data)
        paths.append(path)
        total += len(data)
    return paths, total


def timed(command):
    """Wall seconds of `command`, and for a batch the seconds its summary
    gives to converting (from the cluster being ready to the last result)."""
    start = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"{' '.join(map(str, command[:4]))} ...: exit {run.returncode}\n{run.stderr}")
    converting = re.search(r" in ([0-9.]+) s: ", run.stderr)
    return seconds, float(converting.group(1)) if converting else None


def best(runs, make_command, scratch):
    """The best of `runs` of timed(), each into a fresh folder."""
    results = []
    for k in range(runs):
        out = scratch / f"out-{k}"
        results.append(timed(make_command(out)))
        shutil.rmtree(out)
    return min(results)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--files", type=int, default=2000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--jobs", default="1,2,4")
    p.add_argument("--dibhost", default=str(REPOSITORY / "build" / "release" / "dibhost"))
    args = p.parse_args()
    jobs = [int(j) for j in args.jobs.split(",")]
    python = "/usr/bin/python3"

    with tempfile.TemporaryDirectory(prefix="batch-bench-") as tmp:
        scratch = Path(tmp)
        paths, size = make_batch(scratch / "in", args.files)
        one = scratch / "one"
        one.mkdir()
        shutil.copy(paths[0], one)
        load_before = os.getloadavg()
        print(f"{len(paths)} files, {size / 1e6:.1f} MB; {os.cpu_count()} cores, "
              f"load {load_before[0]:.1f} at the start")
        startup, _ = best(args.runs, lambda out: [python, "-m", "dibfilter.batch", str(one),
                                                  "-o", str(out), "--workers", "1"], scratch)
        print(f"batch of one file, 1 worker: {startup:.2f} s (the local cluster's start and stop)")
        print("files/s over the whole command, and for the batch also over its conversion alone")
        print(f"{'jobs':>4}  {'dibhost':>8}  {'batch':>8}  {'ratio':>6}  {'batch conv':>10}")
        for n in jobs:
            host, _ = best(args.runs, lambda out: [args.dibhost, "convert", *map(str, paths),
                                                   "-o", str(out), "-j", str(n)], scratch)
            batch, converting = best(args.runs, lambda out: [python, "-m", "dibfilter.batch",
                                                             str(scratch / "in"), "-o", str(out),
                                                             "--workers", str(n)], scratch)
            count = len(paths)
            print(f"{n:>4}  {count / host:>8.0f}  {count / batch:>8.0f}  {host / batch:>6.2f}  "
                  f"{count / converting:>10.0f}")
        print(f"load {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
