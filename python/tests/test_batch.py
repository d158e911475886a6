"""dibfilter.batch on a local Dask cluster: a generated archive of a few
hundred files of every kind (some broken, one that makes its worker process
exit) converted as `dibhost convert -j 1` converts it, the manifest, a rerun,
a stopped run that resumes, a file past the time limit; and the pieces the
batch plans with (names, inputs, the manifest file).

The tests that need a cluster but not one of their own share the module's
(the fixture `client`). Run by ctest, each test is an entry of its own
(python/CMakeLists.txt): the archive, dibhost's conversion of it and the
first batch run over it are then made once, by
`test_batch.py --make-archive DIR` in an entry of their own, and the tests
that use them find them through DIBFILTER_TEST_BATCH_ARCHIVE; the module's
cluster is started once too (batch_cluster.py), and found through
DIBFILTER_TEST_BATCH_CLUSTER."""
import hashlib
import io
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

from dibfilter.batch import convert
from dibfilter.batch import manifest as manifest_file
from dibfilter.batch.worker import TEST_EXIT_ENV, TEST_HANG_ENV
from dibfilter.batch.inputs import Input, expand
from dibfilter.batch.naming import collision_groups, may_write, output_name, png_name
from conftest import dib_stride, icon, icon_failing_at_its_second_image

REPOSITORY = Path(__file__).resolve().parents[2]
SAMPLES = REPOSITORY / "samples"
DIBHOST = Path(os.environ.get("DIBFILTER_TEST_DIBHOST",
                             REPOSITORY / "build" / "release" / "dibhost"))
sys.path.insert(0, str(REPOSITORY / "scripts"))
from png_pixels import describe  # noqa: E402  (the repository's PNG content reader)

WORKERS = 2
# The archive made once for all the tests run by ctest (see make_archive_once).
ARCHIVE_ENV = "DIBFILTER_TEST_BATCH_ARCHIVE"
# ... and the module's cluster (batch_cluster.py).
CLUSTER_ENV = "DIBFILTER_TEST_BATCH_CLUSTER"
# The tests ctest has an entry for, one name a line (see
# test_every_test_has_an_entry_of_its_own).
ENTRIES_ENV = "DIBFILTER_TEST_BATCH_ENTRIES"

# Local clusters made in this process start tornado's loop in a way it warns about.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


# ---------------------------------------------------------------- builders

def bmp(width, height, bits, rng, *, top_down=False, colours=None, rle8=False,
        dpi=2835, file_header=True):
    """A BMP file (or, without the file header, a headerless DIB) of random
    pixels: 1, 4 and 8 bits with a palette of `colours` entries, 16 bits as
    5-6-5 bit fields, 24 and 32 bits; 8 bits optionally RLE8 encoded."""
    palette = b""
    if bits <= 8:
        count = colours or (1 << bits)
        palette = b"".join(bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 0))
                           for _ in range(count))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F) if bits == 16 else b""
    stride = dib_stride(width, bits)
    rows = [bytes(rng.randrange(256) for _ in range(stride)) for _ in range(height)]
    if bits <= 8 and colours:
        # Indices within the palette.
        rows = [bytes(b % colours for b in row) if bits == 8 else row for row in rows]
    compression = 3 if bits == 16 else 0
    if rle8:
        compression = 1
        encoded = bytearray()
        for _ in range(height):
            left = width
            while left:
                run = min(left, rng.randrange(1, 20))
                encoded += bytes((run, rng.randrange(colours or 256)))
                left -= run
            encoded += b"\x00\x00"
        encoded += b"\x00\x01"
        data = bytes(encoded)
    else:
        data = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits,
                         compression, len(data), dpi, dpi, len(palette) // 4 if bits <= 8 else 0, 0)
    body = header + masks + palette + data
    if not file_header:
        return body
    offset = 14 + len(header) + len(masks) + len(palette)
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, offset) + body


def make_archive(root, seed=19):
    """About three hundred files in four folders. Returns {kind: [paths]} of
    the special ones: the file that ends its worker, the broken ones, the
    inputs whose names meet."""
    rng = random.Random(seed)
    folders = [root / "a", root / "b", root / "c" / "d", root / "c"]
    for folder in folders:
        folder.mkdir(parents=True, exist_ok=True)

    def size():
        return rng.randrange(1, 40), rng.randrange(1, 40)

    kinds = [
        ("bmp1", lambda: bmp(*size(), 1, rng)),
        ("bmp4", lambda: bmp(*size(), 4, rng, colours=rng.randrange(2, 17))),
        ("bmp8", lambda: bmp(*size(), 8, rng, colours=rng.randrange(2, 257))),
        ("bmp8td", lambda: bmp(*size(), 8, rng, top_down=True, dpi=0)),
        ("rle8", lambda: bmp(*size(), 8, rng, colours=200, rle8=True)),
        ("bmp16", lambda: bmp(*size(), 16, rng)),
        ("bmp24", lambda: bmp(*size(), 24, rng, dpi=3780)),
        ("bmp32", lambda: bmp(*size(), 32, rng)),
        ("dib", lambda: bmp(*size(), 8, rng, colours=16, file_header=False)),
        ("ico", lambda: icon([(16, 4), (32, 8), (24, 24)], rng)),
        ("cur", lambda: icon([(32, 1)], rng, cursor=True)),
        ("wmf", lambda: (SAMPLES / "stretchdib.wmf").read_bytes()),
        ("cdr", lambda: (SAMPLES / "preview.cdr").read_bytes()),
    ]
    extension = {"ico": ".ico", "cur": ".cur", "wmf": ".wmf", "cdr": ".cdr", "dib": ".dib"}
    special = {"broken": [], "exit": [], "collision": []}
    for i in range(286):
        kind, make = kinds[i % len(kinds)]
        folder = folders[i % len(folders)]
        path = folder / f"{kind}-{i:03d}{extension.get(kind, '.bmp')}"
        data = make()
        if i % 23 == 5:
            data = data[:len(data) * 2 // 3]  # ends inside the pixels
            special["broken"].append(path)
        path.write_bytes(data)
    broken = {
        "garbage.bmp": bytes(rng.randrange(256) for _ in range(300)),
        "empty.bmp": b"",
        "header-only.bmp": bmp(8, 8, 24, rng)[:40],
        "icon-past-end.ico": icon([(16, 4)], rng)[:30],
    }
    for name, data in broken.items():
        (root / "b" / name).write_bytes(data)
        special["broken"].append(root / "b" / name)
    # Names dibhost reads in its own way.
    for name in ("two.dots.bmp", "trailing.", ".hidden.bmp", "no-extension"):
        (root / "c" / name).write_bytes(bmp(5, 3, 24, rng))
    # Equal names in two folders are kept apart; NAME and NAME-2 in one meet.
    (root / "a" / "same.bmp").write_bytes(bmp(4, 4, 8, rng))
    (root / "b" / "same.bmp").write_bytes(bmp(6, 6, 8, rng))
    (root / "a" / "pair.ico").write_bytes(icon([(16, 4), (16, 8), (16, 24)], rng))
    (root / "a" / "pair-2.bmp").write_bytes(bmp(7, 7, 4, rng))
    special["collision"].append(root / "a" / "pair.ico")
    (root / "c" / "dup.bmp").write_bytes(bmp(4, 4, 24, rng))
    (root / "c" / "dup.cur").write_bytes(icon([(32, 1)], rng, cursor=True))
    special["collision"].append(root / "c" / "dup.cur")
    # The worker converting this one ends (through the test seam).
    special["exit"].append(root / "c" / "d" / "bmp24-exit.bmp")
    special["exit"][0].write_bytes(bmp(9, 9, 24, rng))
    return special


def input_files(root):
    return sorted(p for p in root.rglob("*") if p.is_file())


def reference(root, out):
    """dibhost convert -j 1 of each input of `root`, alone, into a folder of
    its own under `out` (the same relative path as the input). Returns
    {input: [PNG files]} and the inputs dibhost failed on."""
    written, failed = {}, set()
    for path in input_files(root):
        target = out / path.relative_to(root)
        run = subprocess.run([str(DIBHOST), "convert", str(path), "-o", str(target), "-j", "1"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            failed.add(str(path))
        written[str(path)] = sorted(target.glob("*.png")) if target.exists() else []
    return written, failed


def run_batch(root, out, *extra, env=None, check_status=None):
    environment = dict(os.environ, **(env or {}))
    run = subprocess.run([sys.executable, "-m", "dibfilter.batch", str(root), "-o", str(out),
                          "--workers", str(WORKERS), *extra],
                         capture_output=True, text=True, env=environment, timeout=240)
    if check_status is not None:
        assert run.returncode == check_status, run.stderr
    return run


def last_records(path):
    records, unreadable = manifest_file.load(path)
    assert unreadable == 0
    return {r["input"]: r for r in records.values()}


def png_files(out):
    return {p: (p.stat().st_ino, p.stat().st_mtime_ns) for p in out.rglob("*.png")}


def leftovers(out):
    return [p for p in out.rglob(".*") if ".tmp-" in p.name]


def build_archive(top):
    """The archive under `top`, dibhost's conversion of it, and one batch
    run over it (the worker converting the exit file ends, on both tries)."""
    if not DIBHOST.exists():
        raise FileNotFoundError(f"no dibhost at {DIBHOST} (set DIBFILTER_TEST_DIBHOST)")
    root = top / "archive"
    special = make_archive(root)
    written, dibhost_failed = reference(root, top / "reference")
    out = top / "png"
    run = run_batch(root, out, env={TEST_EXIT_ENV: str(special["exit"][0])})
    return {"root": root, "special": special, "dibhost_failed": dibhost_failed,
            "reference": written, "out": out, "run": run, "top": top}


_SAVED = "archive.json"


def make_archive_once(top):
    """build_archive into the empty folder `top` (made afresh), saved beside
    it for load_archive."""
    top = Path(top)
    shutil.rmtree(top, ignore_errors=True)
    top.mkdir(parents=True)
    made = build_archive(top)
    saved = {"root": str(made["root"]), "out": str(made["out"]), "top": str(made["top"]),
             "special": {kind: list(map(str, paths)) for kind, paths in made["special"].items()},
             "dibhost_failed": sorted(made["dibhost_failed"]),
             "reference": {path: list(map(str, pngs)) for path, pngs in made["reference"].items()},
             "run": {"returncode": made["run"].returncode, "stderr": made["run"].stderr}}
    (top / _SAVED).write_text(json.dumps(saved))


def load_archive(top):
    saved = json.loads((Path(top) / _SAVED).read_text())
    return {"root": Path(saved["root"]), "out": Path(saved["out"]), "top": Path(saved["top"]),
            "special": {kind: list(map(Path, paths)) for kind, paths in saved["special"].items()},
            "dibhost_failed": set(saved["dibhost_failed"]),
            "reference": {path: list(map(Path, pngs)) for path, pngs in saved["reference"].items()},
            "run": SimpleNamespace(**saved["run"])}


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """The archive, dibhost's conversion of it, and one batch run over it:
    made once by ctest's entry for them (ARCHIVE_ENV names the folder),
    else here."""
    made = os.environ.get(ARCHIVE_ENV)
    if made:
        return load_archive(made)
    return build_archive(tmp_path_factory.mktemp("batch"))


@pytest.fixture(scope="module")
def client():
    """One local cluster for the tests that need a cluster but not one of
    their own: started once for all the tests run by ctest
    (batch_cluster.py; CLUSTER_ENV names its folder), else here."""
    started = os.environ.get(CLUSTER_ENV)
    if started:
        from distributed import Client

        with Client((Path(started) / "address").read_text(), timeout="30s") as dask_client:
            yield dask_client
        return
    from dibfilter.batch.cluster import connect

    with connect(workers=1) as dask_client:
        yield dask_client


def check_against_reference(archive, out, records, folder=None):
    """Every done record's PNG files are dibhost's for that input, name for
    name and byte for byte, in the input's folder under `out` (or in
    `folder`, for inputs given one by one); a failed record has none, as
    dibhost has none."""
    root, written = archive["root"], archive["reference"]
    for path, record in records.items():
        if record["status"] != "done":
            assert record["pngs"] == [], record
            continue
        theirs = written[path]
        have = [Path(png["path"]).name for png in record["pngs"]]
        assert have == [p.name for p in theirs], f"{path}: have {have}, want {theirs}"
        for png, want in zip(record["pngs"], theirs):
            mine = Path(png["path"])
            assert mine.parent == (folder or out / Path(path).parent.relative_to(root)), mine
            assert mine.stat().st_size == png["size"]
            assert mine.read_bytes() == want.read_bytes(), \
                f"{mine}: have {describe(str(mine))}, want {describe(str(want))}"


def test_converts_as_dibhost_does_and_survives_a_worker_that_exits(archive):
    root, out, special = archive["root"], archive["out"], archive["special"]
    run = archive["run"]
    assert run.returncode == 1, run.stderr
    records = last_records(out / "manifest.jsonl")
    inputs = {str(p) for p in input_files(root)}
    assert set(records) == inputs

    exit_file = str(special["exit"][0])
    collisions = set(map(str, special["collision"]))
    failed = {p for p, r in records.items() if r["status"] == "failed"}
    # What dibhost refuses, the batch refuses; besides, the file that ended
    # two workers and the inputs whose names meet an earlier one's.
    assert failed == archive["dibhost_failed"] | {exit_file} | collisions
    assert records[exit_file]["kind"] == "worker died"
    assert "on 2 workers" in records[exit_file]["reason"]
    for path in collisions:
        assert records[path]["kind"] == "name collision", records[path]
        assert records[path]["pngs"] == []
    assert not (out / "a" / "pair-1.png").exists()
    assert (out / "a" / "pair-2.png").stat().st_size > 0
    assert (out / "c" / "dup.png").stat().st_size > 0
    for path in map(str, special["broken"]):
        if path in failed:
            assert records[path]["reason"] and records[path]["kind"], path
    for path in archive["dibhost_failed"]:
        assert archive["reference"][path] == [], path  # a file that fails publishes nothing

    check_against_reference(archive, out, records)
    done = [r for r in records.values() if r["status"] == "done"]
    assert len(done) > 250
    for record in records.values():
        if record["kind"] in ("name collision", "worker died"):
            continue  # decided without reading the file
        data = Path(record["input"]).read_bytes()
        assert record["size"] == len(data)
        assert record["sha256"] == hashlib.sha256(data).hexdigest()
        assert record["images"] == len(record["pngs"])
    # Equal names in two folders each have their PNG file.
    assert (out / "a" / "same.png").exists() and (out / "b" / "same.png").exists()
    # Every PNG file in DIR is one a record lists.
    listed = {png["path"] for r in records.values() for png in r["pngs"]}
    assert {str(p) for p in out.rglob("*.png")} == listed
    assert leftovers(out) == []
    assert f"{len(done)} converted" in run.stderr
    assert "worker died" in run.stderr


def test_a_rerun_converts_only_what_is_not_done(archive):
    root, out, special = archive["root"], archive["out"], archive["special"]
    before = png_files(out)
    manifest = out / "manifest.jsonl"
    first_lines = manifest.read_bytes().splitlines()
    failed_before = {p for p, r in last_records(manifest).items() if r["status"] == "failed"}

    # Without the seam, the file that ended its workers now converts.
    run = run_batch(root, out, check_status=1)
    new_lines = manifest.read_bytes().splitlines()[len(first_lines):]
    redone = {json.loads(line)["input"] for line in new_lines}
    assert redone == failed_before
    after = png_files(out)
    assert {p: after[p] for p in before} == before  # nothing done was written again
    exit_file = str(special["exit"][0])
    records = last_records(manifest)
    assert records[exit_file]["status"] == "done"
    assert set(after) - set(before) == {Path(p["path"]) for p in records[exit_file]["pngs"]}
    check_against_reference(archive, out, records)
    unchanged = len(records) - len(failed_before)
    assert f"{unchanged} unchanged and skipped" in run.stderr

    # A changed input is converted again, an unchanged one is not.
    changed = root / "a" / "same.bmp"
    original = changed.read_bytes()
    data = bytearray(original)
    data[-1] ^= 0xFF
    changed.write_bytes(bytes(data))
    try:
        before = png_files(out)
        run_batch(root, out, check_status=1)
        after = png_files(out)
        assert after[out / "a" / "same.png"] != before[out / "a" / "same.png"]
        assert after[out / "b" / "same.png"] == before[out / "b" / "same.png"]
        assert last_records(manifest)[str(changed)]["sha256"] == hashlib.sha256(data).hexdigest()
    finally:
        changed.write_bytes(original)


def test_a_stopped_run_resumes_from_its_manifest(archive):
    root, top = archive["root"], archive["top"]
    out = top / "stopped"
    manifest = out / "manifest.jsonl"
    full = last_records(archive["out"] / "manifest.jsonl")
    # Among the first files sent.
    hang = next(p for p in sorted((root / "a").iterdir()) if full[str(p)]["status"] == "done")
    env = dict(os.environ, **{TEST_HANG_ENV: str(hang)})
    # One file at a time, and one that never ends: the batch is still running
    # when it is stopped.
    process = subprocess.Popen([sys.executable, "-m", "dibfilter.batch", str(root), "-o", str(out),
                                "--workers", "2", "--files-per-task", "1", "--timeout", "600"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if manifest.exists() and manifest.read_bytes().count(b"\n") >= 40:
                break
            time.sleep(0.05)
        # SIGTERM, as a job system stops it (SIGINT, as Ctrl-C, takes the same
        # path, but a test run in the background may have it ignored).
        process.send_signal(signal.SIGTERM)
        _, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 130, stderr
    assert "stopped:" in stderr
    stopped = last_records(manifest)
    total = len(input_files(root))
    assert 40 <= len(stopped) < total
    assert str(hang) not in stopped
    done_then = {p: r for p, r in stopped.items() if r["status"] == "done"}
    before = png_files(out)

    run = run_batch(root, out, check_status=1)
    records = last_records(manifest)
    assert len(records) == total
    for path, record in records.items():
        if path not in {str(p) for p in archive["special"]["exit"]}:
            assert record["status"] == full[path]["status"], path
    after = png_files(out)
    for record in done_then.values():
        for png in record["pngs"]:
            assert after[Path(png["path"])] == before[Path(png["path"])]
    check_against_reference(archive, out, records)
    assert leftovers(out) == []
    assert f"{len(done_then)} unchanged and skipped" in run.stderr


def test_a_file_past_the_time_limit_costs_only_that_file(archive, tmp_path, monkeypatch):
    files = sorted((archive["root"] / "a").glob("bmp24-*.bmp"))[:5]
    slow = files[2]
    # The local cluster's workers inherit the environment.
    monkeypatch.setenv(TEST_HANG_ENV, str(slow))
    summary = convert(files, tmp_path / "out", workers=2, timeout=1, stream=None)
    assert summary.exit_status == 1
    assert (summary.files, summary.converted, summary.failed) == (5, 4, 1)
    assert summary.failures == {"time limit": 1}
    record = last_records(tmp_path / "out" / "manifest.jsonl")[str(slow)]
    assert record["kind"] == "time limit"
    assert "time limit of 1 s" in record["reason"]
    assert not list((tmp_path / "out").glob(f"{slow.stem}*.png"))


# Each of these files fails at its second image, its first written whole.
FAILING = {
    "limit.ico": ("limit: pixels per image",
                  lambda rng: icon([(16, 8), (48, 24)], rng)),  # 256 pixels, then 2304
    "refused.ico": ("refused by the filter", lambda rng: icon_failing_at_its_second_image(
        1 << 20, rng)),
    "empty.ico": ("empty picture", lambda rng: icon_failing_at_its_second_image(0, rng)),
}


def test_a_file_that_fails_publishes_nothing(tmp_path, client):
    rng = random.Random(3)
    (tmp_path / "in").mkdir()
    for name, (_, make) in FAILING.items():
        (tmp_path / "in" / name).write_bytes(make(rng))
    (tmp_path / "in" / "small.ico").write_bytes(icon([(16, 8), (16, 4)], rng))
    out = tmp_path / "out"
    summary = convert([tmp_path / "in"], out, client=client, limits={"max_pixels": 1000},
                      stream=None)
    assert (summary.converted, summary.failed) == (1, len(FAILING))
    records = last_records(out / "manifest.jsonl")
    for name, (kind, _) in FAILING.items():
        record = records[str(tmp_path / "in" / name)]
        assert (record["kind"], record["pngs"]) == (kind, []), record
        assert record["reason"].startswith("image 2: "), record
    assert sorted(p.name for p in out.rglob("*.png")) == ["small-1.png", "small-2.png"]
    assert leftovers(out) == []


def test_a_type_given_is_handed_to_the_filter_as_it_stands(tmp_path, client):
    (tmp_path / "pic.bmp").write_bytes(bmp(4, 4, 24, random.Random(8)))
    summary = convert([tmp_path / "pic.bmp"], tmp_path / "out", client=client, file_type=0,
                      stream=None)
    assert summary.failures == {"refused by the filter": 1}
    record = last_records(tmp_path / "out" / "manifest.jsonl")[str(tmp_path / "pic.bmp")]
    assert record["reason"].endswith("as type 0"), record
    with pytest.raises(ValueError):
        convert([tmp_path / "pic.bmp"], tmp_path / "out", client=client, file_type=65536)


def test_what_is_not_a_regular_file_fails_without_being_read(tmp_path, client):
    pipe = tmp_path / "pipe.bmp"
    os.mkfifo(pipe)  # reading it would wait for a writer that never comes
    listed = tmp_path / "list.jsonl"
    listed.write_text(json.dumps(str(pipe)) + "\n" + json.dumps("/dev/zero") + "\n")
    summary = convert([listed], tmp_path / "out", client=client, timeout=60, stream=None)
    assert summary.failures == {"cannot open": 2}
    for path in (str(pipe), "/dev/zero"):
        record = last_records(tmp_path / "out" / "manifest.jsonl")[path]
        assert record["reason"] == "cannot read it: not a regular file", record


def test_outputs_never_replace_inputs(tmp_path, client):
    rng = random.Random(4)
    folder = tmp_path / "pictures"
    folder.mkdir()
    (folder / "pic.bmp").write_bytes(bmp(4, 4, 24, rng))
    (folder / "bmp.png").write_bytes(bmp(5, 5, 24, rng))   # a BMP file named .png
    (folder / "icon.ico").write_bytes(icon([(16, 4), (16, 8)], rng))
    (folder / "icon-2.png").write_bytes(b"an input too")
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    # Converted into their own folder.
    summary = convert([folder], folder, client=client, stream=None)
    records = last_records(folder / "manifest.jsonl")
    assert records[str(folder / "pic.bmp")]["status"] == "done"
    for name in ("bmp.png", "icon.ico"):
        record = records[str(folder / name)]
        assert record["kind"] == "would replace an input", record
        assert record["pngs"] == []
    assert summary.failed == 3  # and icon-2.png, which is no picture
    assert {p.name: p.read_bytes() for p in folder.iterdir() if p.name in before} == before
    assert not (folder / "icon-1.png").exists()


def test_a_seven_bit_file_converts_as_dibhost_converts_it(tmp_path, client):
    rng = random.Random(5)
    data = bytearray(bmp(8, 8, 8, rng))
    data[28:30] = struct.pack("<H", 7)
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "seven.bmp").write_bytes(bytes(data))
    subprocess.run([str(DIBHOST), "convert", str(tmp_path / "in" / "seven.bmp"), "-o",
                    str(tmp_path / "ref"), "-j", "1"], check=True, capture_output=True)
    summary = convert([tmp_path / "in"], tmp_path / "out", client=client, stream=None)
    assert summary.failed == 0
    have = describe(str(tmp_path / "out" / "seven.png"))
    assert have == describe(str(tmp_path / "ref" / "seven.png"))


def test_runs_on_a_cluster_given_by_its_scheduler(archive, tmp_path):
    import dask
    from distributed import LocalCluster

    files = sorted((archive["root"] / "b").glob("ico-*.ico"))[:6]
    # A cluster of its own, as `dask scheduler` and `dask worker` make one:
    # the scheduler retries tasks of dead workers itself (allowed-failures 3,
    # Dask's default, whatever the module's own cluster set in this process).
    with dask.config.set({"distributed.scheduler.allowed-failures": 3}), \
            LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                         dashboard_address="127.0.0.1:0",
                         worker_dashboard_address="127.0.0.1:0") as cluster:
        summary = convert(files, tmp_path / "out", scheduler=cluster.scheduler_address,
                          stream=None)
    assert (summary.converted, summary.failed) == (len(files), 0)
    assert any("allowed-failures" in note for note in summary.notes)
    records = last_records(tmp_path / "out" / "manifest.jsonl")
    check_against_reference(archive, tmp_path / "out", records, folder=tmp_path / "out")


def _http_hosts(server):
    return sorted({sock.getsockname()[0] for sock in server.http_server._sockets.values()})


def test_the_local_cluster_listens_on_the_loopback_address_only():
    from dibfilter.batch.cluster import connect

    with connect(workers=1) as client:
        client.wait_for_workers(1)
        hosts = {"scheduler": client.run_on_scheduler(
            lambda dask_scheduler: _http_hosts(dask_scheduler))}
        hosts.update(client.run(lambda dask_worker: _http_hosts(dask_worker)))
        comms = [client.scheduler.address, *client.scheduler_info()["workers"]]
    assert all(address.startswith("tcp://127.0.0.1:") for address in comms), comms
    assert all(found == ["127.0.0.1"] for found in hosts.values()), hosts


def test_usage_errors_exit_with_2(tmp_path):
    out = str(tmp_path / "out")
    for arguments in ([str(tmp_path)], [str(tmp_path), "-o", out, "--workers", "0"],
                      [str(tmp_path), "-o", out, "--workers", "2", "--scheduler", "tcp://x:1"],
                      [str(tmp_path), "-o", out, "--timeout", "0"], ["-o", out],
                      [str(tmp_path), "-o", out, "--type", "65536"]):
        run = subprocess.run([sys.executable, "-m", "dibfilter.batch", *arguments],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 2, (arguments, run.stderr)
    assert not os.path.exists(out)


def test_temporary_files_left_by_workers_that_died_are_swept(tmp_path, client):
    rng = random.Random(6)
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "pic.bmp").write_bytes(bmp(5, 4, 24, rng))
    (tmp_path / "in" / "icon.ico").write_bytes(icon([(16, 4), (16, 8)], rng))
    out = tmp_path / "out"
    out.mkdir()
    # The library's hidden names of the batch's PNG files, and of a scratch
    # file; then names that are not the library's, or of no PNG file of the batch.
    swept = [".pic.png.tmp-4000000-0", ".icon-2.png.tmp-17-3", ".rows.tmp-12-3"]
    kept = [".other.png.tmp-1-2", ".pic.png.tmp-x", ".pic.png.tmp-1-2-3", "pic.png.tmp-1-2",
            ".icon.bmp.tmp-1-2"]
    for name in swept + kept:
        (out / name).write_bytes(b"left")
    summary = convert([tmp_path / "in"], out, client=client, stream=None)
    assert summary.failed == 0
    assert sorted(p.name for p in out.iterdir() if "tmp" in p.name) == sorted(kept)


# ------------------------------------------------------------------ naming

@pytest.mark.parametrize("file_name, name", [
    ("pic.bmp", "pic"), ("two.dots.bmp", "two.dots"), ("trailing.", "trailing"),
    (".hidden", ".hidden"), (".hidden.bmp", ".hidden"), ("no-extension", "no-extension"),
    ("..x", "."),
])
def test_output_name(file_name, name):
    assert output_name(file_name) == name


def test_png_names():
    assert png_name("pic", False, 1) == "pic.png"
    assert png_name("pic", True, 1) == "pic-1.png"
    assert png_name("pic", True, 12) == "pic-12.png"


@pytest.mark.parametrize("name, file_name, meets", [
    ("pic", "pic.png", True), ("pic", "pic-3.png", True), ("pic", "pic-10.png", True),
    ("pic", "pic-03.png", False), ("pic", "pic-0.png", False), ("pic", "pic-x.png", False),
    ("pic", "pic.bmp", False), ("pic", "pic-3-1.png", False), ("pic-3", "pic-3-1.png", True),
])
def test_may_write(name, file_name, meets):
    assert may_write(name, file_name) == meets


def test_collision_groups():
    keys = [("", "icon"), ("", "icon-2"), ("a", "icon-2"), ("", "other"), ("", "icon-2-1"),
            ("", "x-1"), ("a", "icon")]
    assert collision_groups(keys) == [[0, 1, 4], [2, 6], [3], [5]]


# ------------------------------------------------------------------ inputs

def test_inputs_keep_the_tree_and_skip_the_output(tmp_path):
    (tmp_path / "t" / "x" / "y").mkdir(parents=True)
    (tmp_path / "t" / "out").mkdir()
    for name in ("t/a.bmp", "t/x/b.bmp", "t/x/y/c.bmp", "t/out/old.png", "t/out/manifest.jsonl"):
        (tmp_path / name).write_bytes(b"BM")
    os.symlink(tmp_path / "t" / "x", tmp_path / "t" / "link")
    out = tmp_path / "t" / "out"
    found, problems = expand([str(tmp_path / "t"), str(tmp_path / "t" / "a.bmp")], str(out),
                             str(out / "manifest.jsonl"))
    t = str(tmp_path / "t")
    assert found == [Input(f"{t}/a.bmp", ""), Input(f"{t}/x/b.bmp", "x"),
                     Input(f"{t}/x/y/c.bmp", "x/y")]
    assert problems == []


def test_inputs_from_a_list(tmp_path):
    listed = tmp_path / "list.jsonl"
    listed.write_text("\n".join([
        json.dumps("rel.bmp"),
        json.dumps({"input": "/abs/pic.bmp", "subdir": "keep/here"}),
        json.dumps({"input": "up.bmp", "subdir": "../outside"}),
        "not json",
        "",
    ]))
    found, problems = expand([str(listed)], str(tmp_path / "out"), str(tmp_path / "m.jsonl"))
    assert found == [Input(str(tmp_path / "rel.bmp"), ""), Input("/abs/pic.bmp", "keep/here")]
    assert [p.path for p in problems] == [f"{listed}:3", f"{listed}:4"]


# ---------------------------------------------------------------- manifest

def test_manifest_skips_a_line_cut_short_and_continues_after_it(tmp_path):
    path = tmp_path / "m.jsonl"
    record = {"input": "/x.bmp", "subdir": "", "status": "done"}
    path.write_text(json.dumps(record) + "\n" + json.dumps(dict(record, input="/y.bmp"))[:20])
    records, unreadable = manifest_file.load(path)
    assert list(records) == [("/x.bmp", "")] and unreadable == 1
    with manifest_file.Writer(str(path)) as writer:
        writer.write(dict(record, status="failed"))
    records, unreadable = manifest_file.load(path)
    assert records[("/x.bmp", "")]["status"] == "failed" and unreadable == 1


def test_paths_that_are_not_utf8_survive_the_manifest(tmp_path):
    name = os.fsdecode(b"/archive/caf\xe9.bmp")
    with manifest_file.Writer(str(tmp_path / "m.jsonl")) as writer:
        writer.write({"input": name, "subdir": ""})
    records, _ = manifest_file.load(tmp_path / "m.jsonl")
    assert os.fsencode(next(iter(records))[0]) == b"/archive/caf\xe9.bmp"


# ------------------------------------------------------ writes beneath DIR only

def digests(folder):
    """{path: sha256} of every file under `folder`, links not followed."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and not path.is_symlink():
            found[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


def victims(tmp_path):
    """A folder outside DIR holding what a link planted in DIR leads to."""
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    for name in ("pic.png", "manifest.jsonl", "m.jsonl", ".pic.png.tmp-1-2"):
        (elsewhere / name).write_bytes(b"not the batch's: " + name.encode())
    return elsewhere


# Where a link is planted (relative to tmp_path: out is DIR, in the tree),
# what it leads to under elsewhere, the manifest given (None: DIR's), and
# what the batch makes of it: the kind of pic.bmp's record, or the path
# named by the error that fails the run before anything is converted.
LINKS = {
    "a folder of DIR": ("out/sub", "", None, ("link in the way", "out/sub")),
    "a folder beneath a folder of DIR": ("out/sub/deeper", "", None,
                                         ("link in the way", "out/sub/deeper")),
    "the PNG file's name": ("out/sub/deeper/pic.png", "pic.png", None, ("done", None)),
    "the manifest": ("out/manifest.jsonl", "manifest.jsonl", None,
                     (None, "out/manifest.jsonl")),
    "a folder of the manifest": ("out/logs", "", "out/logs/m.jsonl", (None, "out/logs")),
    "a manifest outside DIR": ("logs/m.jsonl", "m.jsonl", "logs/m.jsonl",
                               (None, "logs/m.jsonl")),
}


@pytest.mark.parametrize("case", LINKS)
def test_a_link_planted_in_the_output_folder_takes_no_write_outside_it(case, tmp_path, client):
    link, target, manifest, (kind, named) = LINKS[case]
    rng = random.Random(9)
    source = tmp_path / "in" / "sub" / "deeper" / "pic.bmp"
    source.parent.mkdir(parents=True)
    source.write_bytes(bmp(5, 4, 24, rng))
    elsewhere = victims(tmp_path)
    (tmp_path / "out").mkdir()
    (tmp_path / link).parent.mkdir(parents=True, exist_ok=True)
    os.symlink(elsewhere / target, tmp_path / link)
    before = digests(elsewhere)
    manifest = tmp_path / manifest if manifest else None

    if kind is None:
        with pytest.raises(OSError, match="is a symbolic link") as caught:
            convert([tmp_path / "in"], tmp_path / "out", client=client, manifest=manifest,
                    stream=None)
        assert str(tmp_path / named) in str(caught.value)
        assert list((tmp_path / "out").rglob("*.png")) == []
    else:
        convert([tmp_path / "in"], tmp_path / "out", client=client, manifest=manifest,
                stream=None)
        record = last_records(tmp_path / "out" / "manifest.jsonl")[str(source)]
        if named is None:
            assert record["status"] == "done", record
            (png,) = record["pngs"]
            assert png["path"] == str(tmp_path / "out" / "sub" / "deeper" / "pic.png")
            assert not Path(png["path"]).is_symlink()  # the link replaced, not its target
        else:
            assert (record["kind"], record["pngs"]) == (kind, []), record
            assert record["reason"].startswith(f"{tmp_path / named} is a symbolic link"), record
    assert digests(elsewhere) == before


def test_the_command_names_a_link_at_the_manifest_and_converts_nothing(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "pic.bmp").write_bytes(bmp(5, 4, 24, random.Random(10)))
    elsewhere = victims(tmp_path)
    (tmp_path / "out").mkdir()
    os.symlink(elsewhere / "manifest.jsonl", tmp_path / "out" / "manifest.jsonl")
    before = digests(elsewhere)
    run = run_batch(tmp_path / "in", tmp_path / "out", check_status=1)
    assert f"{tmp_path / 'out' / 'manifest.jsonl'} is a symbolic link" in run.stderr
    assert list((tmp_path / "out").rglob("*.png")) == []
    assert digests(elsewhere) == before


def test_the_sweep_does_not_go_through_a_link(tmp_path, client):
    (tmp_path / "in" / "sub").mkdir(parents=True)
    (tmp_path / "in" / "sub" / "pic.bmp").write_bytes(bmp(5, 4, 24, random.Random(11)))
    elsewhere = victims(tmp_path)
    (tmp_path / "out").mkdir()
    os.symlink(elsewhere, tmp_path / "out" / "sub")
    before = digests(elsewhere)
    summary = convert([tmp_path / "in"], tmp_path / "out", client=client, stream=None)
    assert summary.failures == {"link in the way": 1}
    assert digests(elsewhere) == before  # .pic.png.tmp-1-2 is there still


# (folders there beforehand, the folder walked to, the outcome: the
# exception and the path it names, or None when the walk gets there)
WALKS = {
    "made as it goes": ([], "a/b/c", None),
    "there already": (["a/b/c"], "a/b/c", None),
    "a link in the way": (["a", "a/b -> elsewhere"], "a/b/c", ("LinkInTheWay", "a/b")),
    "a link at its end": (["a/b -> elsewhere"], "a/b", ("LinkInTheWay", "a/b")),
    "a file in the way": (["a", "a/b = file"], "a/b/c", ("NotAFolder", "a/b")),
}


@pytest.mark.parametrize("case", WALKS)
def test_the_walk_beneath_the_output_folder(case, tmp_path):
    from dibfilter.batch import outputs

    there, subdir, outcome = WALKS[case]
    top = tmp_path / "out"
    top.mkdir()
    (tmp_path / "elsewhere").mkdir()
    for entry in there:
        if " -> " in entry:
            name, _ = entry.split(" -> ")
            (top / name).parent.mkdir(parents=True, exist_ok=True)
            os.symlink(tmp_path / "elsewhere", top / name)
        elif " = " in entry:
            (top / entry.split(" = ")[0]).write_bytes(b"a file")
        else:
            (top / entry).mkdir(parents=True, exist_ok=True)
    if outcome is None:
        with outputs.Folder(str(top), subdir) as folder:
            assert os.path.samestat(os.fstat(folder.fd), os.stat(top / subdir))
            assert folder.where == f"/proc/self/fd/{folder.fd}"
            assert folder.real(f"{folder.where}/x.png") == str(top / subdir / "x.png")
            assert folder.real_in(f"cannot write {folder.where}/x.png: no room") == \
                f"cannot write {top / subdir / 'x.png'}: no room"
    else:
        with pytest.raises(getattr(outputs, outcome[0])) as caught:
            outputs.Folder(str(top), subdir)
        assert caught.value.path == str(top / outcome[1])
    assert list((tmp_path / "elsewhere").iterdir()) == []


def test_without_proc_the_walked_folder_is_handed_over_by_its_path(tmp_path, monkeypatch):
    from dibfilter.batch import outputs

    monkeypatch.setattr(outputs, "_proc_path", lambda fd: None)
    with outputs.Folder(str(tmp_path), "a") as folder:
        assert folder.where == folder.path == str(tmp_path / "a")
        assert folder.real(str(tmp_path / "a" / "x.png")) == str(tmp_path / "a" / "x.png")


# ------------------------------------------------- a tree converted into itself

def test_a_tree_converted_into_itself_twice(tmp_path, client):
    rng = random.Random(12)
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "pic.bmp").write_bytes(bmp(5, 4, 24, rng))
    (tree / "icon.ico").write_bytes(icon([(16, 4), (16, 8)], rng))
    (tree / "sub" / "x.bmp").write_bytes(bmp(3, 3, 8, rng))
    sources = {str(tree / "pic.bmp"), str(tree / "icon.ico"), str(tree / "sub" / "x.bmp")}
    pngs = {tree / "pic.png", tree / "icon-1.png", tree / "icon-2.png", tree / "sub" / "x.png"}

    first = convert([tree], tree, client=client, stream=None)
    assert (first.exit_status, first.converted) == (0, 3)
    written = png_files(tree)
    assert set(written) == pngs
    second = convert([tree], tree, client=client, stream=None)
    assert (second.exit_status, second.files, second.unchanged, second.converted) == (0, 3, 3, 0)
    assert png_files(tree) == written  # not one written again
    lines = [json.loads(line) for line in (tree / "manifest.jsonl").read_text().splitlines()]
    assert {r["input"] for r in lines} == sources  # no PNG file was ever an input


def test_a_rerun_converts_again_what_it_would_write_otherwise(tmp_path, client):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "icon.ico").write_bytes(icon([(16, 4), (16, 32)], random.Random(13)))
    out = tmp_path / "out"
    manifest = out / "manifest.jsonl"

    def run(**settings):
        summary = convert([tree], out, client=client, stream=None, **settings)
        assert summary.exit_status == 0
        return (summary.converted, summary.unchanged)

    assert run() == (1, 0)
    detected = last_records(manifest)[str(tree / "icon.ico")]["type"]
    # (settings, converted again): the type told from the file, or the same
    # type given, as the run before; the icons keep their transparency, or
    # lose it.
    cases = [({}, False), ({"file_type": detected}, True), ({"file_type": detected}, False),
             ({}, True), ({"opaque": True}, True), ({"opaque": True}, False), ({}, True),
             ({"file_type": detected + 1}, True), ({"file_type": detected + 1}, False),
             ({}, True)]
    for settings, again in cases:
        before = png_files(out)
        assert run(**settings) == ((1, 0) if again else (0, 1)), settings
        assert (png_files(out) != before) == again, settings
    # A record of a run that did not say how it converted: converted again.
    records = [json.loads(line) for line in manifest.read_text().splitlines()]
    last = records[-1]
    del last["type_given"], last["opaque"]
    manifest.write_text(json.dumps(last) + "\n")
    assert run() == (1, 0)


def test_a_png_file_of_the_batch_given_by_itself_is_not_converted(tmp_path, client):
    (tmp_path / "pic.bmp").write_bytes(bmp(5, 4, 24, random.Random(13)))
    convert([tmp_path / "pic.bmp"], tmp_path / "out", client=client, stream=None)
    before = png_files(tmp_path / "out")
    summary = convert([tmp_path / "out" / "pic.png"], tmp_path / "out", client=client,
                      stream=None)
    assert summary.failures == {"batch output": 1}
    assert png_files(tmp_path / "out") == before


# ------------------------------------------------------------- paths with NUL

@pytest.mark.parametrize("where", ["input", "output folder", "manifest", "list entry"])
def test_a_path_holding_a_nul_byte_is_refused(where, tmp_path):
    (tmp_path / "pic.bmp").write_bytes(bmp(5, 4, 24, random.Random(14)))
    listed = tmp_path / "list.jsonl"
    listed.write_text(json.dumps(str(tmp_path / "pic.bmp") + "\0.bmp") + "\n")
    inputs, out, manifest = [tmp_path / "pic.bmp"], tmp_path / "out", None
    if where == "input":
        inputs = [f"{tmp_path / 'pic.bmp'}\0x"]
    elif where == "output folder":
        out = f"{out}\0x"
    elif where == "manifest":
        manifest = f"{tmp_path / 'm.jsonl'}\0x"
    else:
        found, problems = expand([str(listed)], str(out), str(out / "manifest.jsonl"))
        assert found == [] and problems[0].reason.startswith("not an input entry")
        return
    with pytest.raises(ValueError, match="NUL"):
        convert(inputs, out, workers=1, manifest=manifest, stream=None)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["list.jsonl", "pic.bmp"]


# (the link's name in the tree, what it leads to, the words of its record;
# None: passed over, as a folder linked to is)
TREE_LINKS = {
    "to nothing": ("gone.bmp", "missing.bmp", "leads to nothing"),
    "round in a loop": ("loop.bmp", "loop.bmp", "leads round in a loop"),
    "to a folder": ("folder.bmp", "sub", None),
}


@pytest.mark.parametrize("case", TREE_LINKS)
def test_a_link_in_the_tree_that_leads_to_no_file(case, tmp_path, client):
    name, target, words = TREE_LINKS[case]
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "pic.bmp").write_bytes(bmp(5, 4, 24, random.Random(15)))
    os.symlink(target, tree / name)
    summary = convert([tree], tmp_path / "out", client=client, stream=None)
    records = last_records(tmp_path / "out" / "manifest.jsonl")
    assert records[str(tree / "pic.bmp")]["status"] == "done"
    if words is None:
        assert (summary.files, summary.failed) == (1, 0)
        assert str(tree / name) not in records
        return
    assert (summary.files, summary.failures) == (2, {"dangling link": 1})
    record = records[str(tree / name)]
    assert (record["status"], record["kind"], record["subdir"]) == ("failed", "dangling link", "")
    assert record["reason"].startswith(f"cannot read it: a symbolic link to {target} that {words}")


# ------------------------------------------------- deaths, time-outs, progress

class Events:
    """A client that tells only the events it was given."""

    loop = None

    def __init__(self, events):
        self._events = events

    def get_events(self, topic):
        return [(0.0, event) for event in self._events]


# The files of one retried task, in order (a and b), the events of its
# second worker before it died (what, file), and the kind each file's record
# gets.
DEATHS = {
    "a file past the time limit": (["a"], [("start", "a"), ("timeout", "a")],
                                   {"a": "time limit"}),
    "past it, while the next file started": (["a", "b"], [("start", "a"), ("start", "b"),
                                                          ("timeout", "a")],
                                             {"a": "time limit", "b": "worker died"}),
    "a crash": (["a"], [("start", "a")], {"a": "worker died"}),
    "a crash at the second file": (["a", "b"], [("start", "a"), ("start", "b")],
                                   {"a": "worker died", "b": "worker died"}),
}


@pytest.mark.parametrize("case", DEATHS)
def test_what_a_death_is_put_down_to(case):
    from dibfilter.batch.cluster import ATTEMPTS, Runner, _Task

    files, events, kinds = DEATHS[case]
    run, token = "run", "token"
    client = Events([{"run": run, "token": token, "what": what, "input": f"/{name}"}
                     for what, name in events] +
                    [{"run": "another run", "token": token, "what": "timeout", "input": "/b"}])
    runner = Runner(client, {"run": run, "timeout": 2.0}, window=4)
    items = [{"input": f"/{name}", "subdir": "", "group": 0} for name in files]
    records = runner._after_death(_Task(items, token, True, ATTEMPTS - 1, 0))
    assert {r["input"][1:]: r["kind"] for r in records} == kinds
    for record in records:
        if record["kind"] == "time limit":
            assert "time limit of 2 s" in record["reason"]
    # Before its last attempt a file is sent again, not reported.
    assert Runner(client, {"run": run, "timeout": 2.0}, window=4)._after_death(
        _Task(items, token, True, 0, 0)) == []


def test_worker_deaths_are_told_in_the_summary(tmp_path, monkeypatch):
    rng = random.Random(16)
    files = [tmp_path / f"pic-{i}.bmp" for i in range(3)]
    for path in files:
        path.write_bytes(bmp(4, 4, 24, rng))
    monkeypatch.setenv(TEST_EXIT_ENV, str(files[1]))  # inherited by the local cluster's workers
    stream = io.StringIO()
    summary = convert(files, tmp_path / "out", workers=1, files_per_task=1, stream=stream)
    assert (summary.converted, summary.failures) == (2, {"worker died": 1})
    assert summary.worker_deaths == 2
    assert "worker processes died 2 times" in stream.getvalue().splitlines()[-1]
    assert not any("died" in line for line in convert(
        files[:1], tmp_path / "again", workers=1, stream=None).lines())


class FakeBar:
    """Stands for tqdm: each move of the bar, and how many records the
    manifest held at that moment."""

    made = []
    manifest = None

    def __init__(self, total=None, **_):
        self.total, self.moves = total, []
        FakeBar.made.append(self)

    def update(self, n):
        lines = self.manifest.read_bytes().count(b"\n") if self.manifest.exists() else 0
        self.moves.append((n, lines))

    def set_postfix(self, **_):
        pass

    def write(self, line, file=None):
        pass

    def close(self):
        pass


def test_the_progress_bar_moves_as_each_file_is_done(tmp_path, client, monkeypatch):
    import tqdm
    import dibfilter.batch

    rng = random.Random(17)
    (tmp_path / "in").mkdir()
    for i in range(8):
        (tmp_path / "in" / f"pic-{i}.bmp").write_bytes(bmp(4, 4, 24, rng))
    monkeypatch.setattr(tqdm, "tqdm", FakeBar)
    monkeypatch.setattr(FakeBar, "made", [])
    monkeypatch.setattr(FakeBar, "manifest", tmp_path / "out" / "manifest.jsonl")
    monkeypatch.setattr(dibfilter.batch, "PROGRESS_SECONDS", 0)  # every file tells
    summary = convert([tmp_path / "in"], tmp_path / "out", client=client, files_per_task=8,
                      progress=True, stream=io.StringIO())
    assert summary.converted == 8
    (bar,) = FakeBar.made
    # One task of eight files: the bar moved for each file, before the
    # task's records came back and went into the manifest.
    assert (bar.total, bar.moves) == (8, [(1, 0)] * 8)


CLIENT_CHILD = r"""
import sys, tempfile, time
tempfile.tempdir = sys.argv[1]
from dibfilter.batch.cluster import connect
with connect(workers=1) as client:
    client.wait_for_workers(1)
    print("ready", flush=True)
    time.sleep(600)
"""


def test_the_scratch_folder_of_a_killed_client_is_swept_by_the_next_batch(tmp_path, monkeypatch):
    import fcntl
    import tempfile
    from dibfilter.batch.cluster import SCRATCH_LOCK, SCRATCH_PREFIX, connect

    def scratch():
        return {p for p in tmp_path.iterdir() if p.name.startswith(SCRATCH_PREFIX)}

    child = subprocess.Popen([sys.executable, "-c", CLIENT_CHILD, str(tmp_path)],
                             stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert child.stdout.readline() == "ready\n"
        (left,) = scratch()
        child.kill()  # the client only, as a job system's kill -9 of it
        child.wait()
    finally:
        os.killpg(child.pid, signal.SIGKILL)  # and its workers, wherever they are
        child.stdout.close()
    assert left.exists()
    # A batch that runs: its lock is held.
    running = tmp_path / f"{SCRATCH_PREFIX}running"
    running.mkdir()
    with open(running / SCRATCH_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
        with connect(workers=1):
            (mine,) = scratch() - {running}
            assert not left.exists()
        assert scratch() == {running}


# ------------------------------------------------------- the tests' entries

def test_every_test_has_an_entry_of_its_own():
    """ctest runs each test of this module as an entry of its own, from the
    names python/CMakeLists.txt reads in this file: every test is one of
    them, and every one of them a test."""
    entries = os.environ.get(ENTRIES_ENV)
    if entries is None:
        pytest.skip(f"run by ctest only ({ENTRIES_ENV} lists its entries)")
    tests = {name for name, value in globals().items()
             if name.startswith("test_") and callable(value)}
    assert set(entries.split(",")) == tests


if __name__ == "__main__":
    # test_batch.py --make-archive DIR: the archive of the tests run by ctest.
    if len(sys.argv) != 3 or sys.argv[1] != "--make-archive":
        sys.exit("usage: test_batch.py --make-archive DIR")
    make_archive_once(sys.argv[2])
