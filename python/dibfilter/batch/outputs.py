"""Writing beneath the output folder only.

Every file the batch writes lies beneath DIR: the PNG files in their
folders under it, the manifest when it is DIR/..., the temporary files the
library and the sweep deal with. A symbolic link planted inside DIR (a
folder DIR/sub that leads elsewhere, a link at DIR/manifest.jsonl) must not
take a write outside it, whoever planted it and whenever.

So no path under DIR is handed to a call that would follow it. DIR itself
is opened as the caller named it (a link the caller gave is the caller's
choice); below it each folder is opened from the one above with
O_NOFOLLOW, made there first when it is missing, and a link in the way is
refused by name. The library is then handed the folder as
/proc/self/fd/N of the descriptor so walked: the kernel resolves that to
the folder itself, whatever is put at its path meanwhile, and the library
writes its files into it under names it creates with O_EXCL or links and
renames into place, neither of which follows a link at the final name.
"""

import errno
import os
import stat

# The kind a file's record gets when a link stands where a folder of its
# outputs should be.
LINK_KIND = "link in the way"

_FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class LinkInTheWay(OSError):
    """A symbolic link stands where the batch would write beneath DIR."""

    def __init__(self, path, what="a folder"):
        super().__init__(errno.ELOOP, f"{path} is a symbolic link: the batch writes only "
                                      f"beneath its output folder, through no link, and a "
                                      f"link stands where {what} should be")
        self.path = path
        self.kind = LINK_KIND

    def __str__(self):
        return self.strerror


class NotAFolder(OSError):
    """Something other than a folder stands where the batch needs one."""

    def __init__(self, path):
        super().__init__(errno.ENOTDIR, f"{path} exists and is not a folder")
        self.path = path
        self.kind = "cannot write"

    def __str__(self):
        return self.strerror


def parts_of(subdir):
    """The folder names of `subdir` ("a/b": ["a", "b"]; "": [])."""
    if not subdir:
        return []
    parts = subdir.split("/")
    for part in parts:
        if part in ("", ".", "..") or "\0" in part:
            raise ValueError(f"subdir {subdir!r} is not a path of folders beneath the output "
                             "folder")
    return parts


def under(path, top):
    """The path of `path` relative to the folder `top` when it lies beneath
    it ("" for `top` itself), else None. Both are absolute and normalized,
    as the batch spells them (os.path.abspath)."""
    if path == top:
        return ""
    prefix = top if top.endswith("/") else top + "/"
    return path[len(prefix):] if path.startswith(prefix) else None


def _is_link(name, dir_fd):
    try:
        return stat.S_ISLNK(os.lstat(name, dir_fd=dir_fd).st_mode)
    except OSError:
        return False


def open_top(path):
    """A descriptor of the folder `path` (DIR, followed as the caller named it)."""
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)


def walk(top_fd, top, subdir, make):
    """A descriptor of the folder `subdir` beneath the folder of `top_fd`
    (whose path is `top`, for messages), opened a component at a time with
    O_NOFOLLOW, each missing one made (with `make`) in the one above it.
    Raises LinkInTheWay naming the link in the way, NotAFolder, or the
    OSError of the walk (FileNotFoundError for a folder missing without
    `make`)."""
    fd = os.dup(top_fd)
    try:
        shown = top
        for part in parts_of(subdir):
            shown = os.path.join(shown, part)
            try:
                below = os.open(part, _FOLDER_FLAGS, dir_fd=fd)
            except FileNotFoundError:
                if not make:
                    raise
                try:
                    os.mkdir(part, 0o777, dir_fd=fd)
                except FileExistsError:
                    pass  # made meanwhile (by another worker): opened as it stands
                below = _open_below(part, fd, shown)
            except OSError as e:
                raise _refusal(e, part, fd, shown)
            os.close(fd)
            fd = below
        return fd
    except BaseException:
        os.close(fd)
        raise


def _open_below(part, fd, shown):
    try:
        return os.open(part, _FOLDER_FLAGS, dir_fd=fd)
    except OSError as e:
        raise _refusal(e, part, fd, shown)


def _refusal(error, part, fd, shown):
    if error.errno in (errno.ELOOP, errno.ENOTDIR, errno.EMLINK):
        if _is_link(part, fd):
            return LinkInTheWay(shown)
        if error.errno == errno.ENOTDIR:
            return NotAFolder(shown)
    return error


def _proc_path(fd):
    """/proc/self/fd/N for the folder of `fd`, or None where /proc does not
    lead to it (no /proc mounted, another system)."""
    where = f"/proc/self/fd/{fd}"
    try:
        here, there = os.stat(where), os.fstat(fd)
    except OSError:
        return None
    if (here.st_dev, here.st_ino) != (there.st_dev, there.st_ino):
        return None
    return where


class Folder:
    """An output folder beneath DIR, walked to and held open while the
    library writes in it.

    path: its path as the batch names it (DIR/sub), for the records.
    where: what the library is handed: /proc/self/fd/N of the walked
        descriptor, or, where /proc is not there, `path` itself, which the
        walk has just checked (a link planted after the check is then
        followed: nothing better can be done through a path).
    fd: the descriptor, for calls relative to it (dir_fd=).
    """

    def __init__(self, output_dir, subdir, make=True):
        self.path = os.path.join(output_dir, subdir) if subdir else output_dir
        top = open_top(output_dir)
        try:
            self.fd = walk(top, output_dir, subdir, make)
        finally:
            os.close(top)
        self.where = _proc_path(self.fd) or self.path

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def real(self, path):
        """The path the batch names for `path`, one the library gave in
        `where` (the /proc path becomes DIR/sub/NAME.png)."""
        if self.where != self.path and path.startswith(self.where + "/"):
            return self.path + path[len(self.where):]
        return path

    def real_in(self, text):
        """`text` (a message of the library) with the paths it gives in
        `where` named as the batch names them."""
        if self.where == self.path:
            return text
        return text.replace(self.where + "/", self.path + "/")

    def stat(self, name):
        """The stat of the entry `name` in the folder, its link not followed;
        None when there is none."""
        try:
            return os.stat(name, dir_fd=self.fd, follow_symlinks=False)
        except FileNotFoundError:
            return None


def open_beneath(path, output_dir, flags, mode=0o666):
    """Opens the file `path` with `flags` (O_NOFOLLOW added): beneath the
    folder `output_dir` through a walk from it when `path` lies under it
    (its folders made), else by its path after making its folder. A link at
    the file's name, or in the way beneath DIR, raises LinkInTheWay."""
    flags |= os.O_NOFOLLOW | os.O_CLOEXEC
    rel = under(path, output_dir)
    if rel:
        folder_rel, name = os.path.split(rel)
        top = open_top(output_dir)
        try:
            folder = walk(top, output_dir, folder_rel, make=True)
        finally:
            os.close(top)
        try:
            return _open_file(name, flags, mode, folder, path)
        finally:
            os.close(folder)
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    return _open_file(path, flags, mode, None, path)


def _open_file(name, flags, mode, dir_fd, shown):
    try:
        return os.open(name, flags, mode, dir_fd=dir_fd)
    except OSError as e:
        if e.errno == errno.ELOOP or (e.errno == errno.ENOTDIR and _is_link(name, dir_fd)):
            raise LinkInTheWay(shown, "the file") from None
        raise
