"""What a batch tells its user: each failed file as it comes, the progress on
a terminal, and a summary at the end."""

import collections
import threading
import time
from dataclasses import dataclass, field


@dataclass
class Summary:
    """The outcome of a batch."""
    files: int = 0        # inputs of the batch
    converted: int = 0    # converted by this run
    unchanged: int = 0    # done by an earlier run, unchanged since: skipped
    failed: int = 0
    images: int = 0       # PNG files written by this run
    png_bytes: int = 0
    input_bytes: int = 0  # of the files this run converted or tried
    seconds: float = 0.0        # from the cluster being ready to the last result
    setup_seconds: float = 0.0  # finding the inputs and making or reaching the cluster
    interrupted: bool = False
    worker_deaths: int = 0  # worker processes that died with a task of the batch
    truncated: int = 0      # files converted whose file ended before an image did
    failures: collections.Counter = field(default_factory=collections.Counter)  # by kind
    notes: list = field(default_factory=list)

    @property
    def exit_status(self):
        """0 when every file is done, 1 when any failed, 130 when the batch was stopped."""
        if self.interrupted:
            return 130
        return 1 if self.failed else 0

    def lines(self):
        """The summary as lines of text."""
        handled = self.converted + self.failed
        rate = handled / self.seconds if self.seconds > 0 else 0.0
        mb = self.input_bytes / 1e6
        head = "stopped: " if self.interrupted else ""
        out = [f"{head}{self.converted + self.unchanged} of {self.files} files done "
               f"({self.converted} converted, {self.unchanged} unchanged and skipped), "
               f"{self.failed} failed; {self.images} PNG files written "
               f"({self.png_bytes / 1e6:.1f} MB)",
               f"{handled} files ({mb:.1f} MB) in {self.seconds:.2f} s: {rate:.1f} files/s, "
               f"{mb / self.seconds if self.seconds > 0 else 0.0:.1f} MB/s "
               f"(and {self.setup_seconds:.2f} s to find the files and ready the cluster)"]
        if self.failures:
            out.append("failures by reason:")
            for kind, count in sorted(self.failures.items(), key=lambda kv: (-kv[1], kv[0])):
                out.append(f"  {count:8d}  {kind}")
        if self.truncated:
            out.append(f"{self.truncated} files converted ended before an image did "
                       "(their missing rows are black; the manifest says which)")
        if self.worker_deaths:
            times = "once" if self.worker_deaths == 1 else f"{self.worker_deaths} times"
            out.append(f"worker processes died {times} (a crash, more memory than a worker may "
                       "use, or a file past the time limit); the files they held were sent again")
        out.extend(self.notes)
        return out


def _printable(text):
    """`text` with control characters shown as escapes, so that a file name
    cannot rewrite the terminal."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in text)


class Reporter:
    """Counts the records of a batch and shows them on `stream` (None: silent),
    with a progress bar when `progress` is true (None: when `stream` is a
    terminal)."""

    def __init__(self, stream, progress):
        self.summary = Summary()
        self._stream = stream
        self._start = self._ready = time.monotonic()
        self._bar = None
        if stream is not None and progress is None:
            progress = hasattr(stream, "isatty") and stream.isatty()
        self._progress = bool(stream is not None and progress)
        # The bar moves as workers finish files (tick), ahead of the records
        # of their tasks: {task token: files shown so far}. Taken by the
        # client's event thread and the batch's own, one at a time.
        self._lock = threading.RLock()
        self._shown = {}

    @property
    def shows_progress(self):
        return self._progress

    def begin(self, files):
        """The batch has `files` inputs."""
        self.summary.files = files
        if self._progress:
            from tqdm import tqdm
            self._bar = tqdm(total=files, unit="file", file=self._stream, dynamic_ncols=True,
                             smoothing=0.05)

    def ready(self):
        """The cluster is ready: the conversion's time starts."""
        self._ready = time.monotonic()

    def expect(self, token):
        """A task `token` was sent: its files may be ticked."""
        with self._lock:
            self._shown.setdefault(token, 0)

    def tick(self, token, files):
        """A worker finished `files` files of task `token`."""
        with self._lock:
            if token not in self._shown or not isinstance(files, int) or files <= 0:
                return  # not (or no longer) a task of the batch's
            self._shown[token] += files
            if self._bar is not None:
                self._bar.update(files)

    def lost(self, token):
        """The worker of task `token` died: its files ticked are not done."""
        with self._lock:
            shown = self._shown.pop(token, 0)
            if shown and self._bar is not None:
                self._bar.update(-shown)

    def records(self, records, token=None):
        """The records of task `token` (None: of no task), as they come."""
        with self._lock:
            shown = self._shown.pop(token, 0) if token is not None else 0
            for record in records:
                self.record(record, bar=False)
            if self._bar is not None and len(records) != shown:
                self._bar.update(len(records) - shown)

    def record(self, record, bar=True):
        s = self.summary
        if record.get("unchanged"):
            s.unchanged += 1
        elif record["status"] == "done":
            s.converted += 1
            if any(png.get("truncated") for png in record.get("pngs", [])):
                s.truncated += 1
        else:
            s.failed += 1
            s.failures[record.get("kind") or "error"] += 1
            self._say(f"{record['input']}: {record.get('reason')}")
        if not record.get("unchanged"):
            s.images += len(record.get("pngs", []))
            s.png_bytes += sum(png["size"] for png in record.get("pngs", []))
            s.input_bytes += record.get("size") or 0
        if self._bar is not None:
            if bar:
                self._bar.update(1)
            if s.failed:
                self._bar.set_postfix(failed=s.failed, refresh=False)

    def _say(self, line):
        if self._stream is None:
            return
        line = _printable(line)
        if self._bar is not None:
            self._bar.write(line, file=self._stream)
        else:
            print(line, file=self._stream, flush=True)

    def finish(self, interrupted=False):
        now = time.monotonic()
        self.summary.seconds = now - self._ready
        self.summary.setup_seconds = self._ready - self._start
        self.summary.interrupted = interrupted
        if self._bar is not None:
            self._bar.close()
        if self._stream is not None:
            for line in self.summary.lines():
                print(line, file=self._stream)
            self._stream.flush()
        return self.summary
