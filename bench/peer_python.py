"""The Python contenders of dibbench --equal, timed in-process: Pillow,
OpenCV (Debian's python3-opencv) and dibfilter's own Image.to_rgb(). dibbench
starts it once with Debian's /usr/bin/python3 (DIBFILTER_LIBRARY naming the
build's libdibread, PYTHONPATH the package) and talks to it over stdin and
stdout, one line each way:

  hello                 answers "ok" and the contenders that can run
  load PATH             the file read into memory; answers "ok" and the
                        contenders that decode it
  crc NAME COLUMN       the CRC-32 of NAME's R,G,B output (rows packed, top
                        row first)
  time NAME COLUMN N    N decodes; answers the seconds

COLUMN is "malloc" or "huge". Every contender ends with R,G,B bytes, top row
first, rows packed:

  pil    Pillow: open, load, to RGB where the mode is not; its image packed
         into a frame of the column's allocator (libc's malloc, or
         libdibread's dibread_buffer_alloc) through Pillow's raw encoder,
         as tobytes() packs it, chunk by chunk into the frame
  cv2    OpenCV: cv2.imdecode (its own array), then cv2.cvtColor BGR to RGB
         into a frame of the column's allocator
  py     dibfilter.open(bytes)[0].to_rgb(): a numpy array
  pycv2  cv2.imdecode, then cv2.cvtColor BGR to RGB: numpy arrays

py and pycv2 both allocate through numpy, whose large arrays are offered for
huge pages in the huge column and not in the malloc column."""
import ctypes
import io
import os
import sys
import time
import zlib

import numpy

available = {}
try:
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    available["pil"] = True
except ImportError:
    pass
try:
    import cv2

    cv2.setNumThreads(1)
    available["cv2"] = True
    available["pycv2"] = True
except ImportError:
    pass
try:
    import dibfilter

    available["py"] = True
except Exception:  # no package or no library: no to_rgb contender
    pass

libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
dibread = None
if os.environ.get("DIBFILTER_LIBRARY"):
    dibread = ctypes.CDLL(os.environ["DIBFILTER_LIBRARY"])
    dibread.dibread_buffer_alloc.restype = ctypes.c_void_p
    dibread.dibread_buffer_alloc.argtypes = [ctypes.c_size_t]
    dibread.dibread_buffer_free.argtypes = [ctypes.c_void_p]

try:
    set_hugepage = numpy.core.multiarray._set_madvise_hugepage
except AttributeError:
    set_hugepage = None


class Frames:
    """Frames of one column's allocator."""

    def __init__(self, column):
        huge = column == "huge"
        if huge and dibread is None:
            raise RuntimeError("no libdibread for huge-page frames")
        self.alloc = dibread.dibread_buffer_alloc if huge else libc.malloc
        self.free = dibread.dibread_buffer_free if huge else libc.free
        if set_hugepage:
            set_hugepage(huge)


def pil_decode(data, frames, out):
    with Image.open(io.BytesIO(data)) as im:
        im.load()
        if im.mode != "RGB":
            im = im.convert("RGB")
        w, h = im.size
        n = w * h * 3
        address = frames.alloc(max(n, 1))
        encoder = Image._getencoder("RGB", "raw", ("RGB",))
        encoder.setimage(im.im)
        bufsize = max(65536, w * 4)
        at = 0
        while True:
            _, errcode, chunk = encoder.encode(bufsize)
            ctypes.memmove(address + at, chunk, len(chunk))
            at += len(chunk)
            if errcode:
                break
        if out is not None:
            out.append(ctypes.string_at(address, n))
        frames.free(address)


def cv2_decode(data, frames, out):
    img = cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_COLOR)
    h, w = img.shape[:2]
    n = w * h * 3
    address = frames.alloc(max(n, 1))
    frame = numpy.ctypeslib.as_array((ctypes.c_uint8 * n).from_address(address)).reshape(h, w, 3)
    cv2.cvtColor(img, cv2.COLOR_BGR2RGB, dst=frame)
    if out is not None:
        out.append(ctypes.string_at(address, n))
    del frame
    frames.free(address)


def py_decode(data, frames, out):
    with dibfilter.open(data) as f:
        rgb = f[0].to_rgb()
    if out is not None:
        out.append(rgb.tobytes())


def pycv2_decode(data, frames, out):
    img = cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_COLOR)
    rgb = cv2.cvtColor(img, cv2.COLOR_BGR2RGB)
    if out is not None:
        out.append(rgb.tobytes())


decoders = {"pil": pil_decode, "cv2": cv2_decode, "py": py_decode, "pycv2": pycv2_decode}


def main():
    data = b""
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        answer = "no command"
        try:
            if words[0] == "hello":
                answer = " ".join(["ok"] + sorted(available))
            elif words[0] == "load":
                with open(words[1], "rb") as f:
                    data = f.read()
                reads = []
                for name in sorted(available):
                    try:
                        decoders[name](data, Frames("malloc"), [])
                        reads.append(name)
                    except Exception:  # the contender does not read this kind
                        pass
                answer = " ".join(["ok"] + reads)
            elif words[0] == "crc":
                out = []
                decoders[words[1]](data, Frames(words[2]), out)
                answer = f"{zlib.crc32(out[0]):08x} {len(out[0])}"
            elif words[0] == "time":
                decode, frames, n = decoders[words[1]], Frames(words[2]), int(words[3])
                started = time.perf_counter()
                for _ in range(n):
                    decode(data, frames, None)
                answer = f"{time.perf_counter() - started:.9f}"
        except Exception as e:  # reported, not fatal: the benchmark notes it
            answer = "no " + type(e).__name__
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
