"""Converting whole archives to PNG on a Dask cluster.

    python3 -m dibfilter.batch INPUT... -o DIR [--scheduler ADDRESS | --workers N]
                                              [--manifest FILE] [...]

    from dibfilter.batch import convert
    summary = convert(["archive/"], "png/", workers=8)

INPUT is a file, a folder (every file in its tree, the PNG files going to the
same folders under DIR) or a list of files (a .jsonl file, such as a batch's
manifest). The files are converted on the cluster whose scheduler listens at
ADDRESS, or on a local cluster of N worker processes. Every result is
appended to the manifest (DIR/manifest.jsonl unless given) as it arrives;
running the same batch again skips the files the manifest shows as done
whose content has not changed, and converts the rest.

Nothing is written outside DIR (or the manifest given): the folders under
DIR are walked to through no symbolic link, the library writes into them
through the walked descriptors, and the manifest is opened with O_NOFOLLOW.
A link in the way fails the files that would write through it ("link in
the way"); a link at the manifest fails the batch before anything is
converted. The PNG files the manifest lists are never inputs: a tree
converted into itself can be converted into itself again.
"""

import argparse
import functools
import logging
import os
import signal
import sys
import uuid

from .._file import type_identifier
from . import manifest as manifest_file
from .cluster import Runner, connect, default_workers, scheduler_retries
from .inputs import expand
from .naming import SCRATCH, collision_groups, may_write, output_name, temporary_for, writers
from .outputs import open_top, under, walk
from .report import Reporter, Summary
from .worker import failed_record

__all__ = ["convert", "main", "Summary"]

DEFAULT_TIMEOUT = 300.0
MANIFEST_NAME = "manifest.jsonl"
_LIMIT_NAMES = ("max_pixels", "max_file_pixels", "max_images", "max_bytes", "max_lines")
# Most files in one task: small files share the cost of a task.
_MAX_FILES_PER_TASK = 32
# With a progress bar, how often a worker tells of the files it finished
# (the bar moves per file, not per task; 0: each file).
PROGRESS_SECONDS = 0.2


def _limits_dict(limits):
    if limits is None:
        return None
    if isinstance(limits, dict):
        values = dict(limits)
    else:
        values = {name: getattr(limits, name, None) for name in _LIMIT_NAMES}
    return {k: v for k, v in values.items() if v is not None} or None


class _Plan:
    """What is converted, in groups of inputs whose names may meet, and the
    records of the inputs refused before converting (their PNG files would
    have the names of an earlier input's). The items sent to the workers are
    made as the tasks are sent."""

    def __init__(self, inputs, output_dir, manifest, prior):
        self._inputs, self._output_dir, self._prior = inputs, output_dir, prior
        self._names = [output_name(os.path.basename(i.path)) for i in inputs]
        first = {}
        self.refused, kept = [], []
        for index, item in enumerate(inputs):
            key = (item.subdir, self._names[index])
            if self._names[index] and key in first:
                other = inputs[first[key]].path
                self.refused.append(failed_record(
                    item.path, item.subdir,
                    f"its PNG files would have the names of those of {other}; not converted",
                    "name collision"))
                continue
            first.setdefault(key, index)
            kept.append(index)
        self.groups = [[kept[position] for position in group] for group in
                       collision_groups([(inputs[i].subdir, self._names[i]) for i in kept])]
        self.files = len(kept)

        # Files of the batch that an output could land on, by their folder as
        # it really is (an output folder may be reached through a link).
        self._real = functools.lru_cache(maxsize=None)(os.path.realpath)
        self._at_risk = {}
        for path in [i.path for i in inputs] + [manifest]:
            if path.endswith(".png"):
                self._at_risk.setdefault(self._real(os.path.dirname(path)), []).append(
                    os.path.basename(path))

    def folder(self, subdir):
        return os.path.join(self._output_dir, subdir) if subdir else self._output_dir

    def names(self):
        """{output folder: the NAMEs of its inputs} of the batch."""
        names = {}
        for item, name in zip(self._inputs, self._names):
            names.setdefault(self.folder(item.subdir), set()).add(name)
        return names

    def _item(self, index, group):
        item, name = self._inputs[index], self._names[index]
        folder = self.folder(item.subdir)
        keep = [os.path.join(folder, b) for b in self._at_risk.get(self._real(folder), ())
                if may_write(name, b)]
        return {"input": item.path, "subdir": item.subdir, "name": name, "group": group,
                "prior": self._prior.get((item.path, item.subdir)), "keep": keep,
                "type": item.type}

    def tasks(self, files_per_task):
        """The items in tasks of about `files_per_task` files, whole groups each."""
        task = []
        for number, group in enumerate(self.groups):
            if task and len(task) + len(group) > files_per_task:
                yield task
                task = []
            task.extend(self._item(index, number) for index in group)
        if task:
            yield task


def _sweep(output_dir, names):
    """Removes the temporary files of workers that died from the output
    folders (`names`: {folder: NAMEs of its inputs}): the library's hidden
    names of the PNG files the batch writes there, and its scratch files.
    Their names tell the writing process, not the run: a conversion by
    another process writing the same PNG files into the same folder at the
    same time loses its temporary files too, and fails to publish them.
    Each folder is reached by a walk from DIR that follows no link, and
    listed and cleared through its descriptor: a folder with a link in the
    way is left alone."""
    try:
        top = open_top(output_dir)
    except OSError:
        return
    try:
        for folder, of_folder in names.items():
            rel = under(folder, output_dir)
            if rel is None:
                continue
            try:
                fd = walk(top, output_dir, rel, make=False)
            except (OSError, ValueError):
                continue
            try:
                with os.scandir(fd) as it:
                    doomed = [entry.name for entry in it if _swept(entry.name, of_folder)]
                for name in doomed:
                    try:
                        os.unlink(name, dir_fd=fd)
                    except OSError:
                        pass
            except OSError:
                pass
            finally:
                os.close(fd)
    finally:
        os.close(top)


def _swept(file_name, of_folder):
    standing = temporary_for(file_name)
    return standing is not None and (standing == SCRATCH or bool(writers(standing) & of_folder))


def _no_nul(path, what):
    """`path` as a str; ValueError for one holding a NUL byte, as open() gives."""
    path = os.fspath(path)
    if ("\0" if isinstance(path, str) else b"\0") in path:
        raise ValueError(f"{what} holds a NUL byte: {path!r}")
    return os.fsdecode(path)


def convert(inputs, output_dir, *, scheduler=None, workers=None, client=None, manifest=None,
            timeout=DEFAULT_TIMEOUT, limits=None, file_type=None, files_per_task=None,
            progress=None, stream=sys.stderr, opaque=False):
    """Converts the files of `inputs` (paths of files, folders and .jsonl
    lists) to PNG files in `output_dir`, on the cluster of `client`, or of
    the scheduler at `scheduler`, or on a local cluster of `workers`
    processes (one per core by default). Each file gets `timeout` seconds
    and the dibfilter `limits` (a dibfilter.Limits or a dict of its fields);
    `file_type` is the type identifier handed to the filter for every file,
    as it stands (default: told from each file). With `opaque` icon and
    cursor images are written without their transparency. Failed files and a summary
    go to `stream` (None: nothing is printed), with a progress bar when
    `progress` is true (default: when `stream` is a terminal). Returns the
    Summary; its exit_status is the command's."""
    if scheduler is not None and workers is not None:
        raise ValueError("give a scheduler or a number of workers, not both")
    if workers is not None and workers < 1:
        raise ValueError("workers must be at least 1")
    if timeout <= 0:
        raise ValueError("timeout must be more than 0 seconds")
    if file_type is not None:
        type_identifier(file_type)  # ValueError before any file is sent
    output_dir = os.path.abspath(_no_nul(output_dir, "the output folder"))
    manifest = os.path.abspath(_no_nul(manifest, "the manifest")) if manifest else \
        os.path.join(output_dir, MANIFEST_NAME)
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    inputs = [_no_nul(i, "an input") for i in inputs]
    reporter = Reporter(stream, progress)
    os.makedirs(output_dir, exist_ok=True)

    interrupted = False
    # Opened first: a manifest that cannot be written fails the batch before
    # anything is converted.
    with manifest_file.Writer(manifest, output_dir) as writer:
        prior, outputs, unreadable = manifest_file.load_done(writer)
        found, problems = expand(inputs, output_dir, manifest, outputs)
        del outputs
        plan = _Plan(found, output_dir, manifest, prior)
        reporter.begin(plan.files + len(plan.refused) + len(problems))
        if unreadable:
            reporter.summary.notes.append(f"{manifest}: {unreadable} lines could not be read "
                                          "and were skipped")
        run = uuid.uuid4().hex[:12]
        settings = {"output_dir": output_dir, "timeout": float(timeout), "run": run,
                    "limits": _limits_dict(limits), "type": file_type, "opaque": bool(opaque),
                    "progress": PROGRESS_SECONDS if reporter.shows_progress else None}

        def take(records, token=None):
            for record in records:
                if not record.get("unchanged"):
                    writer.write(record)
            reporter.records(records, token)

        take([failed_record(p.path, p.subdir, p.reason, p.kind) for p in problems])
        take(plan.refused)
        try:
            if plan.groups:
                context = _use(client) if client is not None else connect(scheduler, workers)
                with context as dask_client:
                    threads = _threads(dask_client)
                    reporter.ready()
                    if scheduler is not None or client is not None:
                        retries = scheduler_retries(dask_client)
                        if retries:
                            reporter.summary.notes.append(
                                f"note: the scheduler retries a task whose worker died {retries} "
                                "times before the batch's own retry (allowed-failures)")
                    per_task = files_per_task or max(1, min(
                        _MAX_FILES_PER_TASK, reporter.summary.files // (threads * 8)))
                    runner = Runner(dask_client, settings, window=4 * threads + 8,
                                    progress=reporter)
                    try:
                        runner.run(plan.tasks(per_task), take)
                    finally:
                        reporter.summary.worker_deaths = runner.deaths
        except KeyboardInterrupt:
            interrupted = True
        finally:
            _sweep(output_dir, plan.names())
    return reporter.finish(interrupted)


class _use:
    """A client given by the caller, left open."""

    def __init__(self, client):
        self._client = client

    def __enter__(self):
        return self._client

    def __exit__(self, *exc):
        return False


def _threads(client):
    client.wait_for_workers(1)
    return max(1, sum(client.nthreads().values()))


def _count(text):
    value = int(text, 0)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _file_type(text):
    try:
        value = int(text, 0)
        type_identifier(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a file-type identifier from -32768 to 65535: "
                                         f"{text!r}")
    return value


def _seconds(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be more than 0")
    return value


def _bytes(text):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    scale = units.get(text[-1:].lower(), 1)
    digits = text[:-1] if scale != 1 else text
    try:
        value = int(digits) * scale
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a byte count: {text!r}")
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m dibfilter.batch",
        description="Converts files, folder trees and lists of files to PNG on a Dask cluster. "
                    "A file of one image becomes DIR/NAME.png, the images of a file of several "
                    "DIR/NAME-1.png, DIR/NAME-2.png, ...; files found in a folder tree go to the "
                    "same folders under DIR, replacing PNG files of those names; nothing is "
                    "written through a symbolic link under DIR, and the PNG files the manifest "
                    "lists are never inputs. Each result is "
                    "added to the manifest as it arrives; the same batch run again skips the "
                    "files it shows done whose content is unchanged. The --max- limits default "
                    "to the library's.",
        epilog="Exit status: 0 when every file is done, 1 when any failed, 2 for a usage error, "
               "130 when stopped (the manifest keeps what was done).")
    p.add_argument("inputs", nargs="+", metavar="INPUT",
                   help="a file, a folder, or a list of files (.jsonl: one path, or one object "
                        "with \"input\", a line)")
    p.add_argument("-o", "--output", required=True, metavar="DIR", help="where the PNG files go")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running Dask cluster, e.g. tcp://host:8786")
    where.add_argument("--workers", type=_count, metavar="N",
                       help=f"worker processes of a local cluster (default: one per core, "
                            f"{default_workers()} here)")
    p.add_argument("--manifest", metavar="FILE",
                   help=f"the results manifest (default: DIR/{MANIFEST_NAME})")
    p.add_argument("--timeout", type=_seconds, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                   help=f"time limit per file (default {DEFAULT_TIMEOUT:g})")
    p.add_argument("--type", type=_file_type, metavar="N",
                   help="the file-type identifier of every file, -32768 to 65535 (those from "
                        "32768 on taken as signed 16-bit values), handed to the filter as it "
                        "stands (default: told from each file)")
    p.add_argument("--opaque", action="store_true",
                   help="icon and cursor images without their transparency")
    p.add_argument("--max-pixels", type=_count, metavar="N", help="most pixels of one image")
    p.add_argument("--max-file-pixels", type=_count, metavar="N",
                   help="most pixels of all images of a file")
    p.add_argument("--max-images", type=_count, metavar="N", help="most images of a file")
    p.add_argument("--max-lines", type=_count, metavar="N",
                   help="most lines of all images of a file together")
    p.add_argument("--max-bytes", type=_bytes, metavar="BYTES",
                   help="most bytes the library holds for a file, e.g. 64M")
    p.add_argument("--files-per-task", type=_count, metavar="N",
                   help=f"files sent to a worker at a time (default: by the batch's size, "
                        f"at most {_MAX_FILES_PER_TASK})")
    return p


def _stop(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = _parser().parse_args(argv)
    # The cluster's own warnings (a result lost with its worker and computed
    # again, ...) are not the user's: what matters comes in the batch's report.
    logging.getLogger("distributed").setLevel(logging.ERROR)
    limits = {name: getattr(args, name) for name in _LIMIT_NAMES}
    previous = signal.signal(signal.SIGTERM, _stop)
    try:
        summary = convert(args.inputs, args.output, scheduler=args.scheduler,
                          workers=args.workers, manifest=args.manifest, timeout=args.timeout,
                          limits=limits, file_type=args.type,
                          files_per_task=args.files_per_task, opaque=args.opaque)
    except OSError as e:
        print(f"dibfilter.batch: {e}", file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGTERM, previous)
    return summary.exit_status
