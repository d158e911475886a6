#!/usr/bin/python3
"""Files per second per worker of the batch (dibfilter.batch) next to
`dibhost convert -j N` with N equal to the workers, on one generated folder
of files, in the same run.

    DIBFILTER_LIBRARY=build/release/libdibread.so PYTHONPATH=python \\
        /usr/bin/python3 bench/batch_bench.py [--files 2000] [--runs 3] [--workers 1,4]

For each N, a local cluster of N worker processes is made once (its start,
the workers importing the package included, and its stop are timed and
shown apart; Dask is imported before) and the batch is run on it (`convert(folder, out,
client=...)`: listing the folder, converting, the manifest, the sweep);
`dibhost convert -j N` gets the same files as its arguments. Both write the
same PNG files into one folder: same names, same bytes, checked on every
run. Each figure is the best of --runs, each run into a fresh output folder,
the two tools in turn. The last column is the batch as a command
(`python3 -m dibfilter.batch --workers N`: the interpreter, its cluster's
start and stop and all), best of --runs runs of its own. The files: 8-bit bottom-up
and top-down, RLE8, 4-bit, 1-bit, 24-bit and 32-bit BMP files and icons of
three images, 64 to 256 pixels a side.
"""
import argparse
import filecmp
import logging
import os
import random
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
    """Wall seconds of `command`, which must succeed."""
    start = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"{' '.join(map(str, command[:4]))} ...: exit {run.returncode}\n{run.stderr}")
    return seconds


def same_pngs(ours, theirs):
    """The PNG files in the folders `ours` and `theirs` have the same names
    and bytes; how many there are."""
    names = sorted(n for n in os.listdir(ours) if n.endswith(".png"))
    if names != sorted(n for n in os.listdir(theirs) if n.endswith(".png")):
        return None
    _, differ, errors = filecmp.cmpfiles(ours, theirs, names, shallow=False)
    return None if differ or errors else len(names)


class Cluster:
    """A local cluster of `workers` processes for the batch, each worker
    having imported the package: the time that takes, and its stop's."""

    def __init__(self, workers):
        from dibfilter.batch.cluster import connect
        start = time.monotonic()
        self._context = connect(workers=workers)
        self.client = self._context.__enter__()
        self.client.wait_for_workers(workers)
        self.client.run(_import_package)
        self.start_seconds = time.monotonic() - start
        self.stop_seconds = None

    def close(self):
        start = time.monotonic()
        self._context.__exit__(None, None, None)
        self.stop_seconds = time.monotonic() - start


def _import_package():
    import dibfilter  # noqa: F401


def batch_on(cluster, folder, out):
    """Seconds of one batch of `folder` into `out` on `cluster`."""
    from dibfilter.batch import convert
    start = time.monotonic()
    summary = convert([str(folder)], str(out), client=cluster.client, stream=None)
    seconds = time.monotonic() - start
    if summary.failed or summary.converted != summary.files:
        sys.exit(f"the batch converted {summary.converted} of {summary.files} files")
    return seconds


def load():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--files", type=int, default=2000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--workers", default="1,4", help="worker counts, each also dibhost's -j")
    p.add_argument("--dibhost", default=str(REPOSITORY / "build" / "release" / "dibhost"))
    args = p.parse_args()
    counts = [int(n) for n in args.workers.split(",")]
    python = "/usr/bin/python3"
    # The cluster's own warnings are not the benchmark's; the client's import
    # of Dask is not the cluster's start.
    import distributed  # noqa: F401
    logging.getLogger("distributed").setLevel(logging.ERROR)

    with tempfile.TemporaryDirectory(prefix="batch-bench-") as tmp:
        scratch = Path(tmp)
        folder = scratch / "in"
        paths, size = make_batch(folder, args.files)
        print(f"{len(paths)} files in one folder, {size / 1e6:.1f} MB; "
              f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} allowed; "
              f"load {load()} at the start")
        rows = []
        for n in counts:
            cluster = Cluster(n)
            host, batch, command = [], [], []
            try:
                for k in range(args.runs):
                    ours, theirs = scratch / f"host-{n}-{k}", scratch / f"batch-{n}-{k}"
                    host.append(timed([args.dibhost, "convert", *map(str, paths), "-o", str(ours),
                                       "-j", str(n)]))
                    batch.append(batch_on(cluster, folder, theirs))
                    if (same_pngs(ours, theirs) or 0) < len(paths):
                        sys.exit(f"-j {n}: dibhost and the batch wrote different PNG files")
                    shutil.rmtree(ours)
                    shutil.rmtree(theirs)
            finally:
                cluster.close()
            for k in range(args.runs):
                out = scratch / f"command-{n}-{k}"
                command.append(timed([python, "-m", "dibfilter.batch", str(folder), "-o",
                                      str(out), "--workers", str(n)]))
                shutil.rmtree(out)
            rows.append((n, min(host), min(batch), min(command), cluster))
            print(f"workers {n}: done, load {load()}", flush=True)

        count = len(paths)
        print()
        print("files/s (and per worker), best of", args.runs, "runs; the batch on a cluster "
              "already started")
        print(f"{'N':>3}  {'dibhost -j N':>12} {'/worker':>8}  {'batch':>7} {'/worker':>8}  "
              f"{'batch/dibhost':>13}  {'cluster start':>13} {'stop':>6}  {'batch command':>13}")
        for n, host, batch, command, cluster in rows:
            print(f"{n:>3}  {count / host:>12.0f} {count / host / n:>8.0f}  {count / batch:>7.0f} "
                  f"{count / batch / n:>8.0f}  {host / batch:>13.2f}  "
                  f"{cluster.start_seconds:>11.2f} s {cluster.stop_seconds:>4.2f} s  "
                  f"{count / command:>13.0f}")
        print(f"load {load()} at the end")


if __name__ == "__main__":
    main()
