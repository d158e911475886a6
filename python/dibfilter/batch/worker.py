"""The worker's side of a batch: converting the files of one task to PNG.

Each file gets a record (the manifest's line for it):

    input      the file's absolute path
    subdir     its output folder relative to DIR ("" for DIR itself)
    size       bytes, and sha256 of its content (null when it could not be read)
    type       the file-type identifier handed to the filter, and type_name;
               type_given: whether it was given (--type, a list entry's
               type) rather than told from the file
    opaque     whether icon and cursor images were written without their
               transparency (--opaque)
    images     PNG files written; pngs: per image {"image": number from 1,
               "path", "size" (bytes), "width", "height", "depth", "truncated"
               (the file ended before the image did: its missing rows are
               black)}
    status     "done", or "failed" with the reason (the file's own message,
               without its path) and its kind (a few words the summary counts)
    seconds    the time the conversion took, and the worker's address

A file is converted by the library, as `dibhost convert -j 1` converts it
and into the same bytes: every image the filter delivers becomes NAME.png or
NAME-K.png, indexed at 1, 2, 4 or 8 bits with the palette cut or padded with
black to 2^depth entries (grey levels when the filter sent none), or RGB for
24 bits, with the dots per inch as the pixel size. Each PNG file is written
without a name (or under a hidden temporary one beside it, .NAME.png.tmp-PID-N,
where the file system has no nameless files), and a file's PNG files take
their names together once the file has been read to its end. A file that
fails publishes none: its record lists no PNG file, and it claims no name.
Every PNG file is written beneath DIR: the file's folder is walked to from
DIR through no symbolic link (outputs.py), and the library writes into the
folder through the walked descriptor, held open while it does; a link in
the way fails the file ("link in the way") and nothing is written through it.

A file that takes longer than the time limit ends the worker process: a
conversion running in C cannot be stopped any other way. At the deadline
the worker tells the scheduler which file timed out and waits for its
answer (a few milliseconds), so that the client knows the death for a time
limit, then ends at once; no further file of the task starts meanwhile. The
scheduler then sees the worker die, as after a crash, and the client
retries the file once.

With a progress bar to move, each worker tells the client of the files it
finishes as they finish (at most every settings["progress"] seconds, the
files since together), not only when its task of several files returns.
"""

import hashlib
import itertools
import os
import stat
import threading
import time

import dibfilter

from .memory import keep_freed_memory
from .outputs import Folder, LinkInTheWay, NotAFolder


# The topic of the events workers send the client: "start" before each file
# of a retried task, "timeout" before a worker ends itself. Each carries the
# run, the task's token and the input.
EVENT_TOPIC = "dibfilter-batch"
# The topic of the files a task has finished so far, for the progress bar:
# the run, the task's token and "files", the number since the last event.
PROGRESS_TOPIC = "dibfilter-batch-progress"
# How long a worker waits for the scheduler to take an event it must have
# before anything can end the process.
ACK_SECONDS = 10.0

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
    16: "cannot write",
    17: "limit: lines per file",
}
# The library's words for a picture of no pixels, which it refuses as no
# pixel format (code 8) can hold.
_EMPTY_PICTURE = "the picture is empty"
# The code of a conversion stopped by the check of a name.
_STOPPED = 9

_HASH_BLOCK = 1 << 20


class _Watchdog:
    """Ends the process when a file is still being converted at its deadline.

    Once a deadline has passed nothing more is armed or disarmed: the thread
    converting (which may have finished the file meanwhile) waits for the
    end of the process, so that no further file of its task starts and the
    file that timed out is the one the client blames."""

    def __init__(self):
        self._cond = threading.Condition()
        self._armed = {}  # alarm -> (deadline, what to call)
        self._alarms = itertools.count()
        self._thread = None
        self._fired = False

    def _hold_if_fired(self):
        while self._fired:
            self._cond.wait()

    def arm(self, seconds, expire):
        """Calls `expire`, then ends the process, unless disarmed within `seconds`."""
        with self._cond:
            self._hold_if_fired()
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
            self._hold_if_fired()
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
                self._fired = True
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
    """Logs `message` with the scheduler, for the client, and returns once
    the scheduler has it (or ACK_SECONDS have gone by): whatever ends the
    process next, the client will know."""
    if worker is None:
        return
    try:
        from distributed.utils import sync
        sync(worker.loop, worker.scheduler.log_event, topic=EVENT_TOPIC, msg=message,
             callback_timeout=ACK_SECONDS)
    except Exception:
        # The scheduler did not answer: sent the way other messages go, with
        # a moment for it to leave.
        worker.log_event(EVENT_TOPIC, message)
        time.sleep(0.5)


class _Progress:
    """Tells the client of the files of a task as they are finished: at most
    every `seconds` (each file when 0), the files since the last time
    together; nothing when `seconds` is None (no bar to move)."""

    def __init__(self, worker, settings, token):
        self._worker = worker
        self._seconds = settings.get("progress")
        self._message = {"run": settings["run"], "token": token}
        self._files = 0
        self._last = time.monotonic()

    def finished(self):
        if self._worker is None or self._seconds is None:
            return
        self._files += 1
        now = time.monotonic()
        if now - self._last >= self._seconds:
            self._worker.log_event(PROGRESS_TOPIC, dict(self._message, files=self._files))
            self._files = 0
            self._last = now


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


def _requested_type(item, settings):
    """The type to hand to the filter for `item`: a list entry's own, else
    the batch's (--type), else None (told from the file)."""
    file_type = item.get("type")
    return settings.get("type") if file_type is None else file_type


def _converted_alike(how, item, settings):
    """True when an earlier run that converted the file as `how` ((type,
    type_given, opaque) of its record, None where the record does not say)
    wrote what this run would write of the same content: the type told
    from the file both times, or the same type given both times (a type
    told from a file may come with more than the given one: a placeable
    metafile is handed over past its header), and the same transparency."""
    had_type, had_given, had_opaque = how
    file_type = _requested_type(item, settings)
    if file_type is None:
        same_type = had_given is False
    else:
        same_type = had_given is True and had_type == file_type
    return same_type and had_opaque is bool(settings.get("opaque"))


def _unchanged(prior, size, sha256, folder, item, settings):
    """True when `prior` ((size, sha256, ((PNG path, size), ...), how) of
    an earlier run that converted the file) holds for this content and this
    run's settings, and its PNG files are still there, in `folder` (an
    outputs.Folder), regular files of their sizes."""
    if prior is None or prior[0] != size or prior[1] != sha256:
        return False
    if not _converted_alike(prior[3], item, settings):
        return False
    for path, png_size in prior[2]:
        if os.path.dirname(path) != folder.path:
            return False
        st = folder.stat(os.path.basename(path))
        if st is None or not stat.S_ISREG(st.st_mode) or st.st_size != png_size:
            return False
    return True


def _open_folder(settings, item):
    """The output folder of `item`, walked to from DIR (made when missing)."""
    try:
        return Folder(settings["output_dir"], item["subdir"])
    except (LinkInTheWay, NotAFolder) as e:
        raise _Failed(e.kind, f"{e}; not converted")
    except (OSError, ValueError) as e:
        folder = os.path.join(settings["output_dir"], item["subdir"])
        raise _Failed("cannot write", f"cannot make {folder}: {getattr(e, 'strerror', None) or e}")


class _Failed(Exception):
    def __init__(self, kind, reason):
        super().__init__(reason)
        self.kind = kind
        self.reason = reason


def _library_failure(error, path, folder=None):
    """The reason of a library error, without the path it starts with; the
    PNG files it names by their paths under DIR (`folder`: their
    outputs.Folder)."""
    text = str(error) if folder is None else folder.real_in(str(error))
    for prefix in (path + ": ", os.path.basename(path) + ": "):
        if text.startswith(prefix):
            text = text[len(prefix):]
            break
    kind = "empty picture" if _EMPTY_PICTURE in text else \
        _ERROR_KINDS.get(getattr(error, "code", None), "error")
    return _Failed(kind, text)


def _check_output(final, real, source, claimed, keep):
    """Why image output `real` must not be written, or None. `final` is its
    path as the library has it, through the walked folder: the file system
    is asked through that."""
    if real in claimed:
        return "name collision", f"{real} is a PNG file of an earlier input of the batch"
    if real in keep:
        return "would replace an input", f"{real} is an input of the batch"
    try:
        if os.path.samefile(final, source):
            return "would replace an input", f"{real} is the input itself"
    except OSError:
        pass
    if os.path.lexists(final) and not os.path.isfile(final):
        return "cannot write", f"{real} exists and is not a file"
    return None


class _Names:
    """The check of each PNG file of one input before the library writes it:
    the batch's rule (_check_output), and no name twice within the input.
    What refused a name is kept for the record."""

    def __init__(self, name, source, claimed, keep, folder):
        self._name, self._source, self._claimed, self._keep = name, source, claimed, keep
        self._folder = folder
        self._asked = []
        self.refused = None  # (kind, reason)

    def __call__(self, given):
        final = self._folder.real(given)
        self._asked.append(final)
        number = len(self._asked)  # the library asks for each image in order
        multi = os.path.basename(final) != self._name + ".png"
        label = f"image {number}: " if multi or number > 1 else ""
        if final in self._asked[:-1]:
            problem = ("name collision", f"{final} is the PNG file of image "
                                         f"{self._asked.index(final) + 1} too")
        else:
            problem = _check_output(given, final, self._source, self._claimed, self._keep)
        if problem is None:
            return None
        self.refused = (problem[0], label + problem[1] + "; not converted")
        return self.refused[1]


def _convert(item, settings, claimed, record, folder):
    """Converts one file into `record`; raises _Failed when it fails. Its PNG
    files are published together once the file has been read to its end, or
    none are; only published ones claim their names. The library writes
    them in `folder` (an outputs.Folder) through its walked descriptor, held
    open until it returns; the records name them by their paths under DIR."""
    path = item["input"]
    names = _Names(item["name"], path, claimed, set(item.get("keep", ())), folder)
    limits = dibfilter.Limits(**settings["limits"]) if settings.get("limits") else None
    opaque = bool(settings.get("opaque"))
    try:
        file_type = _requested_type(item, settings)
        with dibfilter.open(path, type=file_type, limits=limits) as f:
            record["type"] = f.type
            record["type_name"] = f.type_name
            record["type_given"] = file_type is not None
            record["opaque"] = opaque
            # The library's own settings: the bytes `dibhost convert -j 1` writes.
            written = f.convert(folder.where, item["name"], replace=True, check=names,
                                opaque=opaque)
            pngs = [{"image": png.image.index + 1, "path": folder.real(png.path),
                     "size": png.size, "width": png.image.width, "height": png.image.height,
                     "depth": png.image.depth, "truncated": png.image.truncated}
                    for png in written]
    except dibfilter.Error as e:
        if names.refused is not None and e.code == _STOPPED:
            raise _Failed(*names.refused)
        raise _library_failure(e, path, folder)
    except MemoryError:
        raise _Failed("out of memory", "out of memory")
    record["pngs"] = pngs
    record["images"] = len(pngs)
    claimed.update(png["path"] for png in pngs)


def failed_record(path, subdir, reason=None, kind=None, worker=None):
    """The record of a file that failed, or of one being converted (its
    fields are filled in as the conversion goes)."""
    return {"input": path, "subdir": subdir, "size": None, "sha256": None, "type": None,
            "type_name": None, "type_given": None, "opaque": None, "images": 0, "pngs": [],
            "status": "failed", "reason": reason, "kind": kind, "seconds": 0.0,
            "worker": worker}


def _convert_one(item, settings, claimed, worker, token, announce):
    path = item["input"]
    record = failed_record(path, item["subdir"],
                           worker=worker.address if worker is not None else None)
    start = time.monotonic()
    try:
        try:
            record["size"], record["sha256"] = _hash_file(path)
        except OSError as e:
            raise _Failed("cannot read", f"cannot read it: {e.strerror or e}")
        with _open_folder(settings, item) as folder:
            prior = item.get("prior")
            if _unchanged(prior, record["size"], record["sha256"], folder, item, settings):
                claimed.update(png for png, _ in prior[2])
                return {"input": path, "subdir": item["subdir"], "status": "done",
                        "unchanged": True}
            if item["name"] == "":
                raise _Failed("no name", "no file name to name the PNG files after")
            if announce:
                _tell_client(worker, _event(settings, token, "start", path))
            if os.environ.get(TEST_EXIT_ENV) == path:
                os._exit(EXIT_TEST)
            if os.environ.get(TEST_HANG_ENV) == path:
                while True:
                    time.sleep(60)
            _convert(item, settings, claimed, record, folder)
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
    keep_freed_memory()
    worker = _current_worker()
    progress = _Progress(worker, settings, token)
    claimed_by_group = {}
    records = []
    for item in items:
        claimed = claimed_by_group.setdefault(item["group"], set())
        path = item["input"]

        def expire(path=path):
            _tell_client(worker, _event(settings, token, "timeout", path))

        alarm = _watchdog.arm(settings["timeout"], expire)
        try:
            records.append(_convert_one(item, settings, claimed, worker, token, announce))
        finally:
            _watchdog.disarm(alarm)
        progress.finished()
    return records
