"""Running the tasks of a batch on a Dask cluster: a running one, by its
scheduler's address, or a local one of worker processes made for the batch.

A task converts a few files in one worker. A bounded number of tasks is in
the scheduler at a time, more being sent as results come back, so that a
batch of millions of files holds little in the client and the scheduler.

When a worker process dies (a crash, the memory limit, or a file past the
time limit, which ends its worker on purpose), the scheduler fails every
task it had given that worker. The client then sends the files of each such
task again, one task each, and from then on each file's task tells the
client when the file starts: a file whose worker dies again after it
started has cost two workers and is reported failed; a file that had not
started was only waiting in the dying worker and is sent again.

A local cluster's workers keep their scratch files in a folder of the
batch's own in the system's temporary folder, locked (flock) for as long as
the client lives. A client killed outright cannot remove it: the next batch
that makes a local cluster removes every such folder whose lock nobody holds.
"""

import contextlib
import fcntl
import logging
import os
import shutil
import stat
import tempfile
import time
import uuid
from dataclasses import dataclass

from .worker import EVENT_TOPIC, PROGRESS_TOPIC, convert_task, failed_record

# A file is reported failed after its worker died this many times.
ATTEMPTS = 2
# How often a waiting file caught in other files' worker deaths is sent again.
BYSTANDER_RESENDS = 5
# How long a local cluster's close waits for workers that died to be back.
_RESTART_SECONDS = 10


def default_workers():
    """Worker processes of a local cluster: one per usable core."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


@contextlib.contextmanager
def connect(scheduler=None, workers=None):
    """A client of the cluster at `scheduler`, or of a local cluster of
    `workers` processes of one thread each (closed on leaving)."""
    import dask
    from distributed import Client, LocalCluster

    if scheduler is not None:
        with Client(scheduler, timeout="30s") as client:
            yield client
        return
    local = {
        # The client retries a task whose worker died; the scheduler must not.
        "distributed.scheduler.allowed-failures": 0,
        # Each worker holds only the task it runs: a worker that dies takes
        # no waiting task with it.
        "distributed.scheduler.worker-saturation": 1.0,
    }
    # The workers' scratch folders, the batch's own: removed with what
    # workers that died left in them, and by a later batch when this client
    # is killed before it can.
    n_workers = workers or default_workers()
    with dask.config.set(local), _scratch_folder() as scratch:
        # Every server of the local cluster on the loopback address only: its
        # HTTP servers (status pages, metrics) too, which otherwise listen on
        # every interface whether or not a dashboard is wanted.
        cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1,
                               processes=True, host="127.0.0.1",
                               dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0",
                               silence_logs=logging.CRITICAL, local_directory=scratch,
                               # Without the data-shuffling extension, which the batch
                               # does not use and whose closing fails in a restarted worker.
                               extensions={})
        try:
            with Client(cluster) as client:
                yield client
                # A worker that died is being started again by its nanny:
                # closed midway, it holds the close up for seconds; once it
                # is back, closing is quick.
                try:
                    client.wait_for_workers(n_workers, timeout=_RESTART_SECONDS)
                except Exception:
                    pass
        finally:
            cluster.close()


SCRATCH_PREFIX = "dibfilter-batch-"
SCRATCH_LOCK = ".lock"
# A scratch folder without its lock file this old was left by a client
# killed while making it (making it takes a moment, not this long).
_UNLOCKED_AGE = 3600.0


@contextlib.contextmanager
def _scratch_folder():
    """A scratch folder of this batch's, locked while it is in use; the
    folders of batches whose clients are gone are swept first."""
    parent = tempfile.gettempdir()
    sweep_scratch(parent)
    path = tempfile.mkdtemp(prefix=SCRATCH_PREFIX, dir=parent)
    lock = -1
    try:
        lock = os.open(os.path.join(path, SCRATCH_LOCK),
                       os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
        if lock >= 0:
            os.close(lock)


def sweep_scratch(parent):
    """Removes the scratch folders of local clusters in `parent` whose
    batches are gone: each of this user's folders named SCRATCH_PREFIX...
    whose lock file nobody holds (the lock goes with the process that took
    it, however it ends), or that has none and is older than an hour.
    Returns the paths removed."""
    removed = []
    try:
        entries = list(os.scandir(parent))
    except OSError:
        return removed
    for entry in entries:
        if not entry.name.startswith(SCRATCH_PREFIX):
            continue
        try:
            st = entry.stat(follow_symlinks=False)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid():
            continue
        if _gone(entry.path, st):
            shutil.rmtree(entry.path, ignore_errors=True)
            removed.append(entry.path)
    return removed


def _gone(path, st):
    """True when the batch of the scratch folder `path` is gone."""
    try:
        folder = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        lock = os.open(SCRATCH_LOCK, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
    except FileNotFoundError:
        return time.time() - st.st_mtime > _UNLOCKED_AGE
    except OSError:
        return False
    finally:
        os.close(folder)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False  # held: its batch runs
    finally:
        os.close(lock)


def scheduler_retries(client):
    """How often the scheduler itself retries a task whose worker died, when it tells."""
    try:
        return client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.allowed_failures)
    except Exception:
        return None


@dataclass
class _Task:
    items: list      # the item dicts, whole groups
    token: str       # names the task in the workers' events
    announce: bool   # each file tells the client when it starts
    deaths: int      # worker deaths its files have been through
    resends: int     # times sent again after a death its files had no part in


def _groups(items):
    """The items split into runs of one group each."""
    runs = []
    for item in items:
        if runs and runs[-1][-1]["group"] == item["group"]:
            runs[-1].append(item)
        else:
            runs.append([item])
    return runs


class Runner:
    """Sends tasks to the cluster and hands back each task's records as they
    come. `progress` (or None) is told of each task sent (expect(token)), of
    the files its worker says it finished (tick(token, files), on the
    client's event thread) and of a task whose worker died (lost(token)).
    `deaths` counts the worker processes that died with a task of the
    batch."""

    def __init__(self, client, settings, window, progress=None):
        self._client = client
        self._settings = settings
        self._window = max(1, window)
        self._progress = progress
        self._running = {}
        self._done = None
        self._waiting = []  # tasks to send again, before new ones
        self._dead = set()

    @property
    def deaths(self):
        return len(self._dead)

    def _send(self, task):
        if self._progress is not None:
            self._progress.expect(task.token)
        future = self._client.submit(convert_task, task.items, self._settings, task.token,
                                     task.announce, pure=False)
        self._running[future] = task
        self._done.add(future)

    def _ticked(self, event):
        _, message = event
        if isinstance(message, dict) and message.get("run") == self._settings["run"]:
            self._progress.tick(message.get("token"), message.get("files", 0))

    def _died(self, task, killed):
        """Counts the worker that died with `task` (KilledWorker `killed`)."""
        try:
            worker = getattr(killed.last_worker, "address", None)
        except (AttributeError, IndexError):
            worker = None
        # A worker that comes back has another address: one death each.
        self._dead.add(worker or task.token)
        if self._progress is not None:
            self._progress.lost(task.token)

    def _new_task(self, items, announce=False, deaths=0, resends=0):
        return _Task(items, uuid.uuid4().hex, announce, deaths, resends)

    def _events(self):
        try:
            events = self._client.get_events(EVENT_TOPIC)
        except Exception:
            return []
        run = self._settings["run"]
        return [msg for _, msg in events if isinstance(msg, dict) and msg.get("run") == run]

    def _after_death(self, task):
        """Records of the files of `task` that are done with, after its worker
        died; the others are sent again."""
        if len(_groups(task.items)) > 1 or not task.announce:
            # Which file was running is not known: each is tried again on its own.
            for run in _groups(task.items):
                self._waiting.append(self._new_task(run, True, task.deaths + 1))
            return []
        events = [e for e in self._events() if e.get("token") == task.token]
        started = {e["input"] for e in events if e.get("what") == "start"}
        timed_out = {e["input"] for e in events if e.get("what") == "timeout"}
        if not started:
            if task.resends < BYSTANDER_RESENDS:
                self._waiting.append(self._new_task(task.items, True, task.deaths,
                                                    task.resends + 1))
                return []
            started = {task.items[0]["input"]}
        deaths = task.deaths + 1
        if deaths < ATTEMPTS:
            self._waiting.append(self._new_task(task.items, True, deaths, task.resends))
            return []
        records = []
        # The file that timed out; else the last that started (a worker dies
        # with the file it converts, and the files of a task go one at a time).
        culprit = next((item["input"] for item in task.items if item["input"] in timed_out),
                       None)
        if culprit is None:
            for item in task.items:
                if item["input"] in started:
                    culprit = item["input"]
        for item in task.items:
            if item["input"] == culprit:
                if culprit in timed_out:
                    seconds = self._settings["timeout"]
                    reason = (f"took longer than the time limit of {seconds:g} s, "
                              f"on {ATTEMPTS} workers")
                    kind = "time limit"
                else:
                    reason = (f"the worker process converting it ended, on {ATTEMPTS} workers "
                              "(a crash, or more memory than a worker may use)")
                    kind = "worker died"
            else:
                # Inputs whose names may meet share a task, and its fate.
                reason = (f"its result was lost with the worker converting {culprit}, "
                          "in the same task")
                kind = "worker died"
            records.append(failed_record(item["input"], item["subdir"], reason, kind))
        return records

    def run(self, tasks, on_records):
        """Runs `tasks` (lists of item dicts) and calls on_records(records,
        token) for each: the token of the task they come from, or None for
        records made here (the files of workers that died)."""
        from distributed import CancelledError, as_completed
        from distributed.scheduler import KilledWorker

        self._done = as_completed(loop=self._client.loop)
        source = iter(tasks)
        exhausted = False
        subscribed = False
        if self._progress is not None and self._settings.get("progress") is not None:
            # Before any task is sent: the scheduler passes on each event
            # before the result of the task that sent it.
            self._client.subscribe_topic(PROGRESS_TOPIC, self._ticked)
            subscribed = True
        try:
            while True:
                while len(self._running) < self._window:
                    if self._waiting:
                        self._send(self._waiting.pop(0))
                        continue
                    if exhausted:
                        break
                    items = next(source, None)
                    if items is None:
                        exhausted = True
                        break
                    self._send(self._new_task(items))
                if not self._running:
                    return
                future = next(self._done)
                task = self._running.pop(future)
                token = task.token
                try:
                    records = future.result()
                except KilledWorker as killed:
                    self._died(task, killed)
                    records, token = self._after_death(task), None
                except CancelledError:
                    raise
                except Exception as e:
                    reason = f"the task failed: {type(e).__name__}: {e}"
                    records = [failed_record(item["input"], item["subdir"], reason, "task failed")
                               for item in task.items]
                future.release()
                if records:
                    on_records(records, token)
        finally:
            if subscribed:
                try:
                    self._client.unsubscribe_topic(PROGRESS_TOPIC)
                except Exception:
                    pass
            if self._running:
                self._client.cancel(list(self._running))
                self._running.clear()
