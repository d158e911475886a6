"""The results manifest: one JSON object a line, appended as results arrive.

A record (worker.py lists its fields) is written with one
write call on a file opened for appending, so a batch stopped at any point
leaves every record it wrote whole; a last line cut short by a crash of the
machine is skipped when the manifest is read back. A later record of an input
replaces an earlier one.

The manifest is opened with O_NOFOLLOW: a symbolic link at its name is
refused, and one beneath DIR is reached by a walk from DIR (outputs.py), so
that the records go nowhere but into the manifest.
"""

import json
import os
import stat

from .outputs import open_beneath


def key(record):
    """What a record is about: the input and where its PNG files go."""
    return (record["input"], record.get("subdir", ""))


class _Reader:
    """The records of the manifest at `source` (a path, or a Writer, read
    through its descriptor), in order, read a line at a time (none when it
    does not exist); afterwards `unreadable` is the number of lines that
    could not be read."""

    def __init__(self, source):
        self._source = source
        self.unreadable = 0

    def _open(self):
        if isinstance(self._source, Writer):
            return self._source.reading()
        try:
            return open(self._source, "rb")
        except FileNotFoundError:
            return None

    def __iter__(self):
        f = self._open()
        if f is None:
            return
        with f:
            for raw in f:
                if not raw.strip():
                    continue
                try:
                    record = json.loads(raw)
                    key(record)
                except (ValueError, KeyError, TypeError):
                    self.unreadable += 1
                    continue
                yield record


def load(path):
    """The last record of each input in the manifest at `path`, by key(), and
    the number of lines that could not be read."""
    reader = _Reader(path)
    records = {key(record): record for record in reader}
    return records, reader.unreadable


def load_done(source):
    """What a batch needs of the manifest at `source` (a path or a Writer):
    for each input whose last record is done, (size, sha256, ((PNG path,
    size), ...), (type, type_given, opaque)), the last three as the record
    has them (None where it has not); the paths of every PNG file a record
    lists (the batch's own outputs, never its inputs); and the number of
    lines that could not be read. Small beside the records, for manifests
    of millions of files."""
    reader = _Reader(source)
    done = {}
    outputs = set()
    for record in reader:
        k = key(record)
        try:
            pngs = tuple((png["path"], png["size"]) for png in record.get("pngs") or ())
            if not all(isinstance(path, str) for path, _ in pngs):
                raise TypeError("a PNG file's path is not a string")
        except (KeyError, TypeError, AttributeError):
            pngs = None
        if pngs:
            outputs.update(path for path, _ in pngs)
        if record.get("status") == "done" and pngs is not None and "size" in record \
                and "sha256" in record:
            done[k] = (record["size"], record["sha256"], pngs,
                       (record.get("type"), record.get("type_given"), record.get("opaque")))
            continue
        done.pop(k, None)
    return done, outputs, reader.unreadable


class Writer:
    """Appends records to the manifest at `path`, each as soon as it is given.

    When `path` lies beneath `output_dir` it is opened through a walk from
    that folder; in every case with O_NOFOLLOW. A link at its name or in the
    way raises outputs.LinkInTheWay, and anything but a regular file there
    an OSError, before any record is written."""

    def __init__(self, path, output_dir=None):
        self._path = path
        flags = os.O_RDWR | os.O_APPEND | os.O_CREAT
        if output_dir is None:
            output_dir = os.path.dirname(path) or "."
        self._fd = open_beneath(path, output_dir, flags)
        try:
            info = os.fstat(self._fd)
            if not stat.S_ISREG(info.st_mode):
                raise OSError(f"{path} is not a regular file: it cannot be the manifest")
            # A line cut short earlier is ended, so that the next record starts a line.
            if info.st_size and os.pread(self._fd, 1, info.st_size - 1) != b"\n":
                self._write(b"\n")
        except BaseException:
            os.close(self._fd)
            self._fd = -1
            raise

    def reading(self):
        """The manifest as a binary file from its start, read through the
        descriptor it was opened with (no second lookup of its path)."""
        f = os.fdopen(os.dup(self._fd), "rb")
        f.seek(0)
        return f

    def _write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self._fd, view):]

    def write(self, record):
        self._write(json.dumps(record, separators=(",", ":")).encode("ascii") + b"\n")

    def close(self):
        if self._fd >= 0:
            os.fsync(self._fd)
            os.close(self._fd)
            self._fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
