"""Every front end over the same files, which must agree: `dibhost trace`,
`dibhost info --json`, dibfilter.open, `dibhost convert` and the batch.

The files: the BMP corpus, the samples, the fixtures (image files, not their
golden traces) and the fuzz seeds (without the 16 control bytes of the fuzz
harness), each with its type told from its content. Each is copied into one
folder under a name of its own (inputs of one base name would meet in the
output folder). What each front end makes of a file:

    trace    the section starts that sent a bitmap header
    info     the images it lists
    Python   the images the File iterates, and len()
    convert  the PNG files written (one `dibhost convert -j 4` over all)
    batch    the PNG files of the file's record (one batch over all)

The three readers fail alike (a type that cannot be told, a refused file, a
limit) or give the same count. The two writers write that many PNG files,
or none when a reader fails or an image is empty; their files are the same
bytes, and their pixels are Python's to_rgba().
"""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image as PILImage

import dibfilter
from dibfilter.batch import manifest as manifest_file
from dibfilter.batch.naming import output_name
from conftest import CORPUS, DIBHOST, REPOSITORY, SAMPLES

ERROR_UNKNOWN_TYPE = 5

FIXTURES = REPOSITORY / "tests" / "fixtures"
SEEDS = REPOSITORY / "fuzz" / "seeds"
# The bytes in front of a fuzz seed that tell the harness what to do.
CONTROL_BYTES = 16
# The fixtures' sidecars: golden traces and notes, not image files.
NOT_IMAGES = {".trace", ".md", ".txt", ".json"}
# More scan lines than any of the files has: the trace ends with the file.
MAX_LINES = 1 << 40
FAILS = "fails"
# A file whose type cannot be told from its first bytes: the same words in
# dibhost's messages, code 5 in Python, its kind in the batch's record.
UNTOLD = "type not told"
UNTOLD_MESSAGE = "cannot tell the file type"


def _files():
    """(id, path, bytes to skip) of every file the front ends are given."""
    files = []
    for kind in ("g", "b"):
        folder = CORPUS / kind
        found = sorted(folder.glob("*.bmp"))
        if not found:
            raise FileNotFoundError(f"no corpus files in {folder}")
        files += [(f"corpus/{kind}/{p.name}", p, 0) for p in found]
    files += [(f"samples/{p.name}", p, 0) for p in sorted(SAMPLES.iterdir()) if p.is_file()]
    files += [(f"fixtures/{p.relative_to(FIXTURES)}", p, 0) for p in sorted(FIXTURES.rglob("*"))
              if p.is_file() and p.suffix not in NOT_IMAGES]
    files += [(f"seeds/{p.name}", p, CONTROL_BYTES) for p in sorted(SEEDS.iterdir())
              if p.is_file() and p.stat().st_size > CONTROL_BYTES]
    return files


FILES = _files()


def _copy_name(number, source):
    """A file name no other input shares, nor the stem of its PNG files."""
    return f"{number:03d}-{source.name}"


class Runs:
    """The inputs, and what info, convert and the batch made of all of them."""

    def __init__(self, folder):
        self.inputs = folder / "in"
        self.inputs.mkdir()
        self.paths = {}
        for number, (file_id, source, skip) in enumerate(FILES):
            path = self.inputs / _copy_name(number, source)
            path.write_bytes(source.read_bytes()[skip:])
            self.paths[file_id] = path
        every = [str(p) for p in self.paths.values()]

        run = subprocess.run([str(DIBHOST), "info", "--json", *every],
                             capture_output=True, text=True, check=False)
        self.info = {entry["file"]: entry for entry in json.loads(run.stdout)}

        self.convert_out = folder / "convert"
        run = subprocess.run([str(DIBHOST), "convert", *every, "-o", str(self.convert_out),
                              "-j", "4"], capture_output=True, text=True, check=False)
        # A file that fails is named on standard error, the reason after it.
        self.convert_messages = run.stderr.splitlines()

        self.batch_out = folder / "batch"
        run = subprocess.run([sys.executable, "-m", "dibfilter.batch", str(self.inputs),
                              "-o", str(self.batch_out), "--workers", "2"],
                             capture_output=True, text=True, check=False)
        records, unreadable = manifest_file.load(self.batch_out / "manifest.jsonl")
        assert unreadable == 0 and run.returncode in (0, 1), run.stderr
        self.batch = {record["input"]: record for record in records.values()}

    def convert_failure(self, path):
        """UNTOLD or FAILS when convert named `path` on standard error (not
        with a warning of a file converted), else None."""
        for line in self.convert_messages:
            if line.startswith(f"dibhost: {path}: ") and \
                    not line.startswith(f"dibhost: {path}: warning: "):
                return UNTOLD if UNTOLD_MESSAGE in line else FAILS
        return None


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    if not DIBHOST.exists():
        raise FileNotFoundError(f"no dibhost at {DIBHOST} (set DIBFILTER_TEST_DIBHOST)")
    return Runs(tmp_path_factory.mktemp("front-ends"))


def pngs_in(folder, path):
    """The PNG files of the input `path` in `folder`, in image order."""
    stem = output_name(path.name)
    numbered = re.compile(re.escape(stem) + r"-([1-9][0-9]*)\.png")
    if (folder / f"{stem}.png").exists():
        return [folder / f"{stem}.png"]
    found = [(int(m.group(1)), folder / name) for name in os.listdir(folder)
             if (m := numbered.fullmatch(name))] if folder.exists() else []
    return [p for _, p in sorted(found)]


def trace_count(path):
    """The section starts of `path` that sent a bitmap header, or FAILS when
    the drive failed: a status other than 0, or a limit ("! ..."); UNTOLD."""
    run = subprocess.run([str(DIBHOST), "trace", "--lines", "none", "--max-lines",
                          str(MAX_LINES), str(path)], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return UNTOLD if UNTOLD_MESSAGE in run.stderr else FAILS
    headers, in_section_start, sent = 0, False, False
    for line in run.stdout.splitlines():
        if line.startswith("!"):
            return FAILS
        if line == "> VwStreamSection":
            in_section_start, sent = True, False
        elif line.startswith("< "):
            if line.split()[1] != "0":
                return FAILS
            in_section_start = False
        elif in_section_start and line.startswith("OutBitmapHeader") and not sent:
            headers, sent = headers + 1, True
    return headers


def info_count(entry):
    """The images info lists, or FAILS when the file or an image failed or a
    limit was reached; UNTOLD."""
    if "error" in entry and "type" not in entry and UNTOLD_MESSAGE in entry["error"]:
        return UNTOLD
    if "error" in entry or "limit" in entry or entry["status"] != 0 or \
            any(i["status"] for i in entry["images"]):
        return FAILS
    return len(entry["images"])


def python_images(path):
    """The File and the images it iterates, or (None, FAILS or UNTOLD)."""
    try:
        f = dibfilter.open(path)
    except dibfilter.Error as e:
        return None, UNTOLD if e.code == ERROR_UNKNOWN_TYPE else FAILS
    try:
        images = list(f)
        if len(f) != len(images):
            return f, f"{len(images)} iterated, len() {len(f)}"
        return f, images
    except dibfilter.Error:
        f.close()
        return None, FAILS


def same_pixels(png, rgba):
    """Whether the PNG file has the alpha of `rgba`, and its colour wherever
    a pixel shows (an icon's transparent pixels may have any colour)."""
    with PILImage.open(png) as picture:
        want = numpy.asarray(picture.convert("RGBA"))
    if want.shape != rgba.shape:
        return False
    shows = want[..., 3] != 0
    return bool((want[..., 3] == rgba[..., 3]).all() and
                (want[..., :3][shows] == rgba[..., :3][shows]).all())


def disagreement(file_id, what, answers):
    if len(set(answers.values())) <= 1:
        return []
    return [f"{file_id}: {what}: " + ", ".join(f"{k} {v}" for k, v in answers.items())]


@pytest.mark.parametrize("file_id", [f[0] for f in FILES])
def test_the_front_ends_agree(file_id, runs):
    path = runs.paths[file_id]
    f, images = python_images(path)
    try:
        # The trace shows the filter's images; the PNG images of an icon,
        # which it passes over, are dibread's own, after or among them.
        traced = trace_count(path)
        if isinstance(traced, int) and isinstance(images, list):
            traced += sum(1 for image in images if image.compressed)
        readers = {"trace": traced, "info": info_count(runs.info[str(path)]),
                   "Python": len(images) if isinstance(images, list) else images}
        problems = disagreement(file_id, "images", readers)

        convert_pngs = pngs_in(runs.convert_out, path)
        record = runs.batch[str(path)]
        batch_pngs = [Path(png["path"]) for png in record["pngs"]]
        batch = len(batch_pngs) if record["status"] == "done" else \
            UNTOLD if record["kind"] == UNTOLD else FAILS
        writers = {"convert": runs.convert_failure(path) or len(convert_pngs), "batch": batch}
        problems += [f"{file_id}: {name} failed, yet wrote {len(written)} PNG files"
                     for name, written in (("convert", convert_pngs), ("batch", batch_pngs))
                     if writers[name] in (FAILS, UNTOLD) and written]
        # A file converts when it reads, unless an image is empty.
        if not problems:
            expected = readers["Python"]
            if f is not None and any(not i.width or not i.height for i in images):
                expected = FAILS
            problems += disagreement(file_id, "PNG files",
                                     {"readers": expected, **writers})
        if not problems and f is not None:
            for image, ours, theirs in zip(images, convert_pngs, batch_pngs):
                if ours.name != theirs.name or ours.read_bytes() != theirs.read_bytes():
                    problems.append(f"{file_id}: image {image.index + 1}: batch's "
                                    f"{theirs.name} is not convert's {ours.name}")
                elif not same_pixels(ours, image.to_rgba()):
                    problems.append(f"{file_id}: image {image.index + 1}: the pixels of "
                                    f"{ours.name} are not Python's to_rgba()")
    finally:
        if f is not None:
            f.close()
    assert not problems, "\n".join(problems)


def test_the_writers_leave_nothing_else(runs):
    """The output folders hold the PNG files of the inputs (and the batch's
    manifest), no temporary file."""
    for folder, extra in ((runs.convert_out, set()), (runs.batch_out, {"manifest.jsonl"})):
        expected = {p.name for path in runs.paths.values() for p in pngs_in(folder, path)}
        assert set(os.listdir(folder)) == expected | extra
