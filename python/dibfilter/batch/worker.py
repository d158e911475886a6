"""The worker's side of a batch: converting the files of one task to PNG.

Each file gets a record (the manifest's line for it):

    input      the file's absolute path
    subdir     its output folder relative to DIR ("" for DIR itself)
    size       bytes, and sha256 of its content (null when it could not be read)
    type       the file-type identifier handed to the filter, and type_name
    images     PNG files written; pngs: per image {"image": number from 1,
               "path", "size" (bytes), "width", "height", "depth"}
    status     "done", or "failed" with the reason (the file's own message,
               without its path) and its kind (a few words the summary counts)
    seconds    the time the conversion took, and the worker's address

A file is converted as `dibhost convert` converts it: every image the filter
delivers becomes NAME.png or NAME-K.png, indexed at 1, 2, 4 or 8 bits with
the palette cut or padded with black to 2^depth entries (grey levels when the
filter sent none), or RGB for 24 bits, with the dots per inch as the pixel
size. Each PNG file is written under a hidden temporary name in its folder
(nameless while it is written, where the system allows), and a file's PNG
files are renamed to their names together once the file has been read to
its end. At the first failure the file stops: its complete PNG files are
published and listed, unless it reached a limit (then none are).

A file that takes longer than the time limit ends the worker process: a
conversion running in C cannot be stopped any other way. The scheduler then
sees the worker die, as after a crash, and the client retries the file once.
"""

import ctypes
import errno
import hashlib
import itertools
import os
import stat
import threading
import time

import numpy
from PIL import Image

import dibfilter

from .naming import png_name

# The topic of the events workers send the client: "start" before each file
# of a retried task, "timeout" before a worker ends itself. Each carries the
# run, the task's token and the input.
EVENT_TOPIC = "dibfilter-batch"

# Exit status of a worker process ended because a file took too long.
EXIT_TIMEOUT = 75

# Test seams, read only from the worker's environment (no input file can set
# them): converting the file whose absolute path the variable holds makes
# the worker process exit at once, or hang until the time limit ends it.
# The batch's tests set them to check isolation; nothing else does.
TEST_EXIT_ENV = "DIBFILTER_BATCH_TEST_EXIT"
TEST_HANG_ENV = "DIBFILTER_BATCH_TEST_HANG"
EXIT_TEST = 86

# What the summary counts failures by, for each error code of the library.
_ERROR_KINDS = {
    1: "bad argument",
    2: "out of memory",
    3: "cannot open",
    4: "read error",
    5: "type not told",
    6: "refused by the filter",
    7: "no such image",
    8: "no pixel format",
    9: "stopped",
    10: "filter unusable",
    11: "limit: pixels per image",
    12: "limit: pixels per file",
    13: "limit: images per file",
    14: "limit: bytes held",
    15: "file unusable",
}

_HASH_BLOCK = 1 << 20
_temp_numbers = itertools.count()


class _Watchdog:
    """Ends the process when a file is still being converted at its deadline."""

    def __init__(self):
        self._cond = threading.Condition()
        self._armed = {}  # alarm -> (deadline, what to call)
        self._alarms = itertools.count()
        self._thread = None

    def arm(self, seconds, expire):
        """Calls `expire`, then ends the process, unless disarmed within `seconds`."""
        with self._cond:
            alarm = next(self._alarms)
            self._armed[alarm] = (time.monotonic() + seconds, expire)
            if self._thread is None:
                self._thread = threading.Thread(target=self._watch, name="dibfilter-batch-watchdog",
                                                daemon=True)
                self._thread.start()
            self._cond.notify()
            return alarm

    def disarm(self, alarm):
        with self._cond:
            self._armed.pop(alarm, None)

    def _watch(self):
        while True:
            with self._cond:
                now = time.monotonic()
                late = [e for d, e in self._armed.values() if d <= now]
                if not late:
                    nearest = min((d for d, _ in self._armed.values()), default=now + 3600)
                    self._cond.wait(nearest - now)
                    continue
            late[0]()
            os._exit(EXIT_TIMEOUT)


_watchdog = _Watchdog()


def _current_worker():
    try:
        from distributed import get_worker
        return get_worker()
    except (ImportError, ValueError):
        return None


def _tell_client(worker, message):
    if worker is not None:
        worker.log_event(EVENT_TOPIC, message)


def _event(settings, token, what, path):
    return {"run": settings["run"], "token": token, "what": what, "input": path}


def _hash_file(path):
    """Size and SHA-256 of the regular file at `path`. Anything else (a pipe,
    a device) is refused before it is read: reading it could wait forever."""
    digest = hashlib.sha256()
    size = 0
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise _Failed("cannot open", "cannot read it: not a regular file")
        while block := f.read(_HASH_BLOCK):
            digest.update(block)
            size += len(block)
    return size, digest.hexdigest()


def _unchanged(prior, size, sha256, folder):
    """True when `prior` ((size, sha256, ((PNG path, size), ...)) of an
    earlier run that converted the file) holds for this content and its PNG
    files are still there, in `folder`, with their sizes."""
    if prior is None or prior[0] != size or prior[1] != sha256:
        return False
    for path, png_size in prior[2]:
        if os.path.dirname(path) != folder:
            return False
        try:
            if os.stat(path).st_size != png_size:
                return False
        except OSError:
            return False
    return True


def _folder(settings, item):
    """The output folder of `item`."""
    return os.path.join(settings["output_dir"], item["subdir"]) if item["subdir"] \
        else settings["output_dir"]


class _Failed(Exception):
    def __init__(self, kind, reason):
        super().__init__(reason)
        self.kind = kind
        self.reason = reason


def _library_failure(error, path):
    """The reason of a library error, without the path it starts with."""
    text = str(error)
    for prefix in (path + ": ", os.path.basename(path) + ": "):
        if text.startswith(prefix):
            text = text[len(prefix):]
            break
    return _Failed(_ERROR_KINDS.get(getattr(error, "code", None), "error"), text)


def _png_palette(image, bits):
    """The PLTE entries: the filter's, or grey levels over the delivered depth,
    cut or padded with black to 2^bits."""
    palette = list(image.palette or [])
    if not palette:
        levels = 1 << min(image.depth, 8)
        palette = [(v, v, v) for v in (i * 255 // (levels - 1) if levels > 1 else 0
                                       for i in range(levels))]
    count = 1 << bits
    palette = palette[:count] + [(0, 0, 0)] * (count - len(palette))
    return bytes(c for entry in palette for c in entry)


def _encode_png(image, stream):
    """Writes `image` as PNG to `stream`."""
    width, height, depth = image.width, image.height, image.depth
    options = {}
    dpi = image.dpi
    if dpi and dpi[0] and dpi[1]:
        options["dpi"] = (dpi[0], dpi[1])
    pixels = numpy.ascontiguousarray(image.to_array())
    if depth == 24:
        picture = Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", 0, 1)
    else:
        bits = depth if depth in (1, 2, 4) else 8
        picture = Image.frombuffer("P", (width, height), pixels, "raw", "P", 0, 1)
        picture.putpalette(_png_palette(image, bits), "RGB")
        options["bits"] = bits
    picture.save(stream, "PNG", **options)


# File systems (by device) on which a nameless file could not be given a
# name: their PNG files are written under a temporary name instead.
_no_nameless = set()
# What linking a nameless file fails with where the file system cannot do it.
_CANNOT_LINK = (errno.EXDEV, errno.EPERM, errno.ENOENT, errno.EOPNOTSUPP, errno.EINVAL)
_AT_FDCWD = -100
_AT_EMPTY_PATH = 0x1000


def _libc_linkat():
    try:
        linkat = ctypes.CDLL(None, use_errno=True).linkat
    except (OSError, AttributeError):
        return None
    linkat.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    linkat.restype = ctypes.c_int
    return linkat


_linkat = _libc_linkat()


def _link_nameless(fd, path):
    """Gives the nameless file of `fd` the name `path`; False where it cannot
    be done. Through /proc/self/fd, or where that fails (a /proc that lies on
    another mount, or none) through the descriptor itself, which needs the
    right to search any path (root has it)."""
    try:
        os.link(f"/proc/self/fd/{fd}", path)
        return True
    except OSError as e:
        if e.errno not in _CANNOT_LINK:
            raise
    if _linkat is None:
        return False
    if _linkat(fd, b"", _AT_FDCWD, os.fsencode(path), _AT_EMPTY_PATH) == 0:
        return True
    code = ctypes.get_errno()
    if code in _CANNOT_LINK:
        return False
    raise OSError(code, os.strerror(code), path)


def _temp_name(final, run):
    return os.path.join(os.path.dirname(final), f".{os.path.basename(final)}{temp_marker(run)}"
                                                f"{os.getpid()}-{next(_temp_numbers)}")


def temp_marker(run):
    """What the temporary file names of run `run` hold, before the process and counter."""
    return f".tmp-{run}-"


def _write_nameless(image, temp):
    """Writes `image` into a file without a name in temp's folder, then gives
    it the name `temp`: a process that ends while writing leaves nothing.
    Returns the size, or None where the file system cannot do it."""
    try:
        fd = os.open(os.path.dirname(temp), os.O_TMPFILE | os.O_WRONLY, 0o666)
    except OSError as e:
        if e.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return None
        raise
    with os.fdopen(fd, "wb") as stream:
        _encode_png(image, stream)
        stream.flush()
        size = os.fstat(fd).st_size
        if not _link_nameless(fd, temp):
            return None
    return size


def _write_named(image, temp):
    """Writes `image` under the name `temp`; returns the size."""
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(fd, "wb") as stream:
            _encode_png(image, stream)
            stream.flush()
            return os.fstat(fd).st_size
    except BaseException:
        _remove(temp)
        raise


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _write_png(image, final, run):
    """Writes `image` as a complete PNG file under a hidden temporary name
    beside `final`; returns (that name, the size). `_publish` renames it."""
    temp = _temp_name(final, run)
    device = os.stat(os.path.dirname(final)).st_dev
    if hasattr(os, "O_TMPFILE") and device not in _no_nameless:
        size = _write_nameless(image, temp)
        if size is not None:
            return temp, size
        _no_nameless.add(device)
    return temp, _write_named(image, temp)


class _Pending:
    """The complete PNG files of one input, held under their temporary names
    until the input has been read to its end."""

    def __init__(self, run):
        self._run = run
        self._files = []  # (temporary name, final name, what the record lists)

    def write(self, image, final, listed):
        temp, size = _write_png(image, final, self._run)
        listed["size"] = size
        self._files.append((temp, final, listed))

    def publish(self):
        """Gives each file its name; returns what the record lists of them."""
        published = []
        try:
            while self._files:
                temp, final, listed = self._files[0]
                os.replace(temp, final)
                published.append(listed)
                self._files.pop(0)
        finally:
            self.discard()
        return published

    def discard(self):
        for temp, _, _ in self._files:
            _remove(temp)
        self._files = []


def _check_output(final, source, claimed, keep):
    """Why image output `final` must not be written, or None."""
    if final in claimed:
        return "name collision", f"{final} is a PNG file of an earlier input of the batch"
    if final in keep:
        return "would replace an input", f"{final} is an input of the batch"
    try:
        if os.path.samefile(final, source):
            return "would replace an input", f"{final} is the input itself"
    except OSError:
        pass
    if os.path.lexists(final) and not os.path.isfile(final):
        return "cannot write", f"{final} exists and is not a file"
    return None


def _label(multi_image, number):
    return f"image {number}: " if multi_image or number > 1 else ""


def _convert(item, settings, claimed, plan_first, record):
    """Converts one file into `record`; raises _Failed at the first failure.
    Its PNG files are published together once the file has been read to its
    end; after a failure the complete ones are, unless a limit was reached:
    then none."""
    path = item["input"]
    folder = _folder(settings, item)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise _Failed("cannot write", f"cannot make {folder}: {e.strerror or e}")
    keep = set(item.get("keep", ()))
    limits = dibfilter.Limits(**settings["limits"]) if settings.get("limits") else None
    pending = _Pending(settings["run"])
    try:
        with dibfilter.open(path, type=settings.get("type"), limits=limits) as f:
            record["type"] = f.type
            record["type_name"] = f.type_name
            if plan_first:
                # Inputs whose names may meet decide every name before writing any.
                images = list(f)
                for image in images:
                    final = os.path.join(folder, png_name(item["name"], image.multi_image,
                                                          image.index + 1))
                    problem = _check_output(final, path, claimed, keep)
                    if problem:
                        raise _Failed(problem[0], _label(image.multi_image, image.index + 1) +
                                      problem[1] + "; not converted")
            else:
                images = f
            for image in images:
                _convert_image(image, item, folder, path, claimed, keep, pending)
    except dibfilter.LimitError as e:
        pending.discard()
        raise _library_failure(e, path)
    except BaseException as e:
        _publish(pending, record)
        if isinstance(e, dibfilter.Error):
            raise _library_failure(e, path)
        if isinstance(e, MemoryError):
            raise _Failed("out of memory", "out of memory")
        raise
    _publish(pending, record)
    if not record["pngs"]:
        raise _Failed("no image", "the filter delivered no image")


def _publish(pending, record):
    try:
        record["pngs"] = pending.publish()
    except OSError as e:
        raise _Failed("cannot write", f"cannot write {e.filename2 or e.filename}: "
                                      f"{e.strerror or e}")
    record["images"] = len(record["pngs"])


def _convert_image(image, item, folder, path, claimed, keep, pending):
    """Checks and writes one image of the file at `path`."""
    number = image.index + 1
    multi = image.multi_image
    label = _label(multi, number)
    final = os.path.join(folder, png_name(item["name"], multi, number))
    problem = _check_output(final, path, claimed, keep)
    if problem:
        raise _Failed(problem[0], label + problem[1] + "; not converted")
    if image.width == 0 or image.height == 0:
        raise _Failed("empty picture", f"{label}the picture is empty "
                      f"({image.width} x {image.height} pixels)")
    if image.depth != 24 and not 1 <= image.depth <= 8:
        raise _Failed("no pixel format", f"{label}lines of {image.depth} bits per "
                      "pixel cannot be written as PNG")
    try:
        pending.write(image, final, {"image": number, "path": final, "size": 0,
                                     "width": image.width, "height": image.height,
                                     "depth": image.depth})
    except OSError as e:
        raise _Failed("cannot write", f"cannot write {final}: {e.strerror or e}")
    claimed.add(final)


def failed_record(path, subdir, reason=None, kind=None, worker=None):
    """The record of a file that failed, or of one being converted (its
    fields are filled in as the conversion goes)."""
    return {"input": path, "subdir": subdir, "size": None, "sha256": None, "type": None,
            "type_name": None, "images": 0, "pngs": [], "status": "failed", "reason": reason,
            "kind": kind, "seconds": 0.0, "worker": worker}


def _convert_one(item, settings, claimed, plan_first, worker, token, announce):
    path = item["input"]
    record = failed_record(path, item["subdir"],
                           worker=worker.address if worker is not None else None)
    start = time.monotonic()
    try:
        try:
            record["size"], record["sha256"] = _hash_file(path)
        except OSError as e:
            raise _Failed("cannot read", f"cannot read it: {e.strerror or e}")
        prior = item.get("prior")
        if _unchanged(prior, record["size"], record["sha256"], _folder(settings, item)):
            claimed.update(png for png, _ in prior[2])
            return {"input": path, "subdir": item["subdir"], "status": "done", "unchanged": True}
        if item["name"] == "":
            raise _Failed("no name", "no file name to name the PNG files after")
        if announce:
            _tell_client(worker, _event(settings, token, "start", path))
            time.sleep(0.1)  # the event goes out before anything can end the process
        if os.environ.get(TEST_EXIT_ENV) == path:
            os._exit(EXIT_TEST)
        if os.environ.get(TEST_HANG_ENV) == path:
            while True:
                time.sleep(60)
        _convert(item, settings, claimed, plan_first, record)
        record["status"] = "done"
    except _Failed as failure:
        record["reason"], record["kind"] = failure.reason, failure.kind
    record["seconds"] = round(time.monotonic() - start, 6)
    return record


def convert_task(items, settings, token, announce=False):
    """Converts `items` (dicts: input, subdir, name, group; prior, what an
    earlier run recorded of the file when it converted it, or None; keep, the
    inputs in the output folder that must not be replaced) and returns their
    records in order. Items of one group are converted in order, the first
    keeping a name they share. `token` names the task in the events; with
    `announce` the client is told of each file before it starts (a retried
    task, whose worker may die again)."""
    worker = _current_worker()
    claimed_by_group = {}
    sizes = {}
    for item in items:
        sizes[item["group"]] = sizes.get(item["group"], 0) + 1
    records = []
    for item in items:
        claimed = claimed_by_group.setdefault(item["group"], set())
        path = item["input"]

        def expire(path=path):
            _tell_client(worker, _event(settings, token, "timeout", path))
            time.sleep(1.0)  # lets the event leave before the process ends

        alarm = _watchdog.arm(settings["timeout"], expire)
        try:
            records.append(_convert_one(item, settings, claimed, sizes[item["group"]] > 1,
                                        worker, token, announce))
        finally:
            _watchdog.disarm(alarm)
    return records
