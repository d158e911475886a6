"""What a batch converts: the files, trees and lists given as INPUT, expanded
into files with the output folder of each.

A file given by itself has its PNG files in DIR; a file found in a tree has
them in DIR under the file's folder relative to the tree, so equal names in
different folders never meet. A list (an INPUT ending in .jsonl) names files
one a line, as a JSON string or an object with "input" and optionally
"subdir" (its output folder relative to DIR) and "type" (the file-type
identifier handed to the filter for that file, -32768 to 65535, as --type
gives one for every file; null or absent: --type, or told from the file): a
batch's own manifest is such a list (the "type" of its records, the type the
filter was handed, is not taken as theirs). Paths are made absolute, because the workers of a cluster do not
share the client's working directory.

The batch's own outputs are never inputs: neither DIR (when it lies in a
tree) nor the manifest is entered or taken, and the PNG files its manifest
lists are left out of a tree, so that a tree converted into itself converts
the same files again and again; one of them given by itself or in a list is
reported, not converted. A symbolic link in a tree that leads nowhere (or
round in a loop) is reported as a file that cannot be read.
"""

import errno
import json
import operator
import os
from dataclasses import dataclass
from typing import Optional

from .._file import type_identifier

LIST_SUFFIX = ".jsonl"


@dataclass(frozen=True)
class Input:
    path: str    # absolute
    subdir: str  # output folder relative to DIR, "/"-separated; "" for DIR itself
    type: Optional[int] = None  # the list's file-type identifier, or None


@dataclass(frozen=True)
class Problem:
    """An INPUT, or something found under one, that yields no file to convert."""
    path: str
    reason: str
    kind: str = "cannot list"
    subdir: str = ""


def _file_id(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def _walk(root, skip_ids, outputs, inputs, problems):
    """The regular files under `root` (and symbolic links to them), in name
    order, folder by folder; folders linked to are not entered, nor those of
    `skip_ids`, and the files of `skip_ids` and `outputs` are not taken. A
    link that leads to no file is a problem."""
    stack = [""]
    while stack:
        rel = stack.pop()
        folder = os.path.join(root, rel) if rel else root
        try:
            with os.scandir(folder) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            problems.append(Problem(folder, f"cannot list it: {e.strerror or e}"))
            continue
        subfolders = []
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    st = entry.stat(follow_symlinks=False)
                    if (st.st_dev, st.st_ino) not in skip_ids:
                        subfolders.append(f"{rel}/{entry.name}" if rel else entry.name)
                elif entry.is_file():
                    st = entry.stat()
                    if (st.st_dev, st.st_ino) not in skip_ids and entry.path not in outputs:
                        inputs.append(Input(entry.path, rel))
                elif entry.is_symlink():
                    _dangling(entry, rel, problems)
            except OSError as e:
                if _is_link(entry):
                    _dangling(entry, rel, problems)  # a loop of links raises ELOOP
                else:
                    problems.append(Problem(entry.path, f"cannot read it: {e.strerror or e}",
                                            "cannot read", rel))
        # Popped from the end: pushed in reverse to come out in name order.
        stack.extend(reversed(subfolders))


def _is_link(entry):
    try:
        return entry.is_symlink()
    except OSError:
        return False


def _dangling(entry, rel, problems):
    """A problem for the link `entry` when it leads to nothing (a link to a
    folder, a pipe or a device is not a file of the tree, and is passed over
    as they are)."""
    try:
        os.stat(entry.path)
        return
    except OSError as e:
        error = e
    try:
        target = os.readlink(entry.path)
    except OSError:
        target = "?"
    why = "leads round in a loop" if error.errno == errno.ELOOP else "leads to nothing"
    problems.append(Problem(entry.path, f"cannot read it: a symbolic link to {target} that "
                                        f"{why} ({error.strerror or error})", "dangling link",
                            rel))


def _read_list(path, inputs, problems):
    base = os.path.dirname(path)
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except OSError as e:
        problems.append(Problem(path, f"cannot read it: {e.strerror or e}"))
        return
    for number, raw in enumerate(lines, 1):
        if not raw.strip():
            continue
        try:
            entry = json.loads(raw)
            if isinstance(entry, str):
                entry = {"input": entry}
            name, subdir = entry["input"], entry.get("subdir", "")
            # A record of a batch's manifest (it has a "status") names the
            # type the filter was handed, which may have been told from the
            # file (a placeable metafile is then handed over past its
            # header): not the entry's own.
            file_type = None if "status" in entry else _entry_type(entry.get("type"))
            if not isinstance(name, str) or not isinstance(subdir, str):
                raise ValueError("input and subdir must be strings")
            if not name or "\0" in name:
                raise ValueError(f"input {name!r} is not a path")
            if not _subdir_is_safe(subdir):
                raise ValueError(f"subdir {subdir!r} leaves the output folder")
        except (ValueError, KeyError, TypeError, AttributeError) as e:
            problems.append(Problem(f"{path}:{number}", f"not an input entry: {e}"))
            continue
        inputs.append(Input(os.path.abspath(os.path.join(base, name)), subdir, file_type))


def _entry_type(value):
    """The "type" of a list entry: None, or an identifier from -32768 to 65535."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise ValueError(f"type {value!r} is not a file-type identifier (an integer)")
    type_identifier(value)  # ValueError out of range
    return operator.index(value)


def _subdir_is_safe(subdir):
    """A list may put outputs in folders under DIR, never above or beside it."""
    if subdir == "":
        return True
    if subdir.startswith("/") or "\\" in subdir or "\0" in subdir:
        return False
    return all(part not in ("", ".", "..") for part in subdir.split("/"))


def expand(arguments, output_dir, manifest, outputs=frozenset()):
    """The files to convert for INPUT `arguments`, each once, in the order
    given (a tree in name order), and the problems met on the way. The output
    folder and the manifest are never taken as inputs from a tree, nor are
    `outputs` (the paths of the PNG files the batch wrote, as its manifest
    lists them); one of those given by itself or in a list is a problem."""
    skip_ids = {i for i in (_file_id(output_dir), _file_id(manifest)) if i is not None}
    inputs, problems = [], []
    for argument in arguments:
        path = os.path.abspath(argument)
        if os.path.isdir(path):
            _walk(path, skip_ids, outputs, inputs, problems)
        elif path.endswith(LIST_SUFFIX) and os.path.isfile(path):
            _read_list(path, inputs, problems)
        else:
            # Also a path that does not exist: converting it reports why.
            inputs.append(Input(path, ""))
    seen = set()
    unique = []
    for item in inputs:
        if item in seen:
            continue
        seen.add(item)
        if item.path in outputs:
            problems.append(Problem(item.path, "it is a PNG file this batch wrote (its manifest "
                                               "lists it); not converted", "batch output",
                                    item.subdir))
            continue
        unique.append(item)
    return unique, problems
