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


def load(path):
    """The last record of each input in the manifest at `path` (none when it
    does not exist), and the number of lines that could not be read."""
    records, unreadable = {}, 0
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return records, 0
    for raw in data.split(b"\n"):
        if not raw.strip():
            continue
        try:
            rec = json.loads(raw)
            records[key(rec)] = rec
        except (ValueError, KeyError, TypeError):
            unreadable += 1
    return records, unreadable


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
