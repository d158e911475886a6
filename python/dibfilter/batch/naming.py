"""Output names: the PNG files of an input, named as `dibhost convert` names them.

NAME is the input's file name without its extension; a file of one image
becomes NAME.png, the images of a file of several NAME-1.png, NAME-2.png, ...
The rule lets two inputs of one output folder claim the same PNG file: equal
NAMEs, or NAME and NAME-K (image K of the first, the only image of the
second). `collision_groups` finds the inputs that may meet that way, so that
they are converted together, in input order, the first one keeping the name.
"""

import re


def output_name(file_name):
    """NAME of an input: its file name without the extension.

    The extension starts at the last dot, unless that dot begins the name
    ('.profile' keeps its name; 'pic.' gives 'pic'), as dibhost reads names.
    """
    if file_name in (".", ".."):
        return file_name
    dot = file_name.rfind(".")
    return file_name[:dot] if dot > 0 else file_name


def png_name(name, multi_image, number):
    """The PNG file of image `number` (1 for the first) of an input called NAME."""
    return f"{name}-{number}.png" if multi_image else f"{name}.png"


# NAME-K: the name image K of a file called NAME would have (K counts from 1,
# written without leading zeros).
_NUMBERED = re.compile(r"^(.*)-([1-9][0-9]*)$")


def may_write(name, file_name):
    """True when an input called NAME may write a PNG file called `file_name`."""
    if file_name == name + ".png":
        return True
    if not file_name.endswith(".png"):
        return False
    match = _NUMBERED.match(file_name[:-4])
    return match is not None and match.group(1) == name


# The hidden names libdibread writes a PNG file under, beside its final name,
# where the file system has no nameless files (.NAME.png.tmp-PID-N), and the
# names of its scratch files, which it removes as soon as they are open
# (.rows.tmp-PID-N). A process that dies at the wrong moment leaves them.
_TEMPORARY = re.compile(r"\.(.+)\.tmp-[0-9]+-[0-9]+")
SCRATCH = "rows"


def temporary_for(file_name):
    """What a temporary file of the library called `file_name` stands for: the
    final file name of a PNG file, or SCRATCH; None for any other name."""
    match = _TEMPORARY.fullmatch(file_name)
    if match is None:
        return None
    standing = match.group(1)
    return standing if standing == SCRATCH or standing.endswith(".png") else None


def writers(file_name):
    """The NAMEs of the inputs that may write a PNG file called `file_name`
    (the converse of may_write)."""
    if not file_name.endswith(".png"):
        return set()
    stem = file_name[:-4]
    match = _NUMBERED.fullmatch(stem)
    return {stem, match.group(1)} if match else {stem}


def collision_groups(keys):
    """Groups of the indices of `keys` ((folder, NAME) pairs, all distinct) whose
    PNG files may meet: NAME and NAME-K in one folder, and chains of them
    (NAME, NAME-2, NAME-2-1). Each group lists its indices in ascending order;
    inputs that meet no other are groups of one."""
    parent = list(range(len(keys)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    where = {key: i for i, key in enumerate(keys)}
    for i, (folder, name) in enumerate(keys):
        match = _NUMBERED.match(name)
        if match is None:
            continue
        j = where.get((folder, match.group(1)))
        if j is not None:
            a, b = root(i), root(j)
            parent[max(a, b)] = min(a, b)

    groups = {}
    for i in range(len(keys)):
        groups.setdefault(root(i), []).append(i)
    return sorted(groups.values())
