"""The results manifest: one JSON object a line, appended as results arrive.

A record (worker.py lists its fields) is written with one
write call on a file opened for appending, so a batch stopped at any point
leaves every record it wrote whole; a last line cut short by a crash of the
machine is skipped when the manifest is read back. A later record of an input
replaces an earlier one.
"""

import json
import os


def key(record):
    """What a record is about: the input and where its PNG files go."""
    return (record["input"], record.get("subdir", ""))


class _Reader:
    """The records of the manifest at `path`, in order, read a line at a time
    (none when it does not exist); afterwards `unreadable` is the number of
    lines that could not be read."""

    def __init__(self, path):
        self._path = path
        self.unreadable = 0

    def __iter__(self):
        try:
            f = open(self._path, "rb")
        except FileNotFoundError:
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


def load_done(path):
    """What a batch needs of the manifest at `path`: for each input whose last
    record is done, (size, sha256, ((PNG path, size), ...)); and the number of
    lines that could not be read. Small beside the records, for manifests of
    millions of files."""
    reader = _Reader(path)
    done = {}
    for record in reader:
        k = key(record)
        try:
            if record.get("status") == "done":
                done[k] = (record["size"], record["sha256"],
                           tuple((png["path"], png["size"]) for png in record["pngs"]))
                continue
        except (KeyError, TypeError):
            pass
        done.pop(k, None)
    return done, reader.unreadable


class Writer:
    """Appends records to the manifest at `path`, each as soon as it is given."""

    def __init__(self, path):
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        self._fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        # A line cut short earlier is ended, so that the next record starts a line.
        size = os.fstat(self._fd).st_size
        if size:
            with open(path, "rb") as f:
                f.seek(size - 1)
                if f.read(1) != b"\n":
                    self._write(b"\n")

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
