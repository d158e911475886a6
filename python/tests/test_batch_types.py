"""A list entry's own file type: read from the .jsonl list ("type", an
identifier from -32768 to 65535, or null), carried to the worker, and handed
to the filter for that file instead of --type; entries with another type are
reported, not converted."""
import json
import shutil

import pytest

from conftest import SAMPLES

batch = pytest.importorskip("dibfilter.batch")
from dibfilter.batch import inputs, worker  # noqa: E402

BMP = SAMPLES / "bmp8-topdown.bmp"
DIBF_TYPE_BMP, DIBF_TYPE_BMP_PLUS, DIBF_TYPE_ICON = 1500, 1602, 1515


def write_list(path, entries):
    path.write_text("".join(json.dumps(e) + "\n" for e in entries))
    return path


def test_a_list_entry_may_carry_its_type(tmp_path):
    shutil.copy(BMP, tmp_path / "a.bmp")
    listed = write_list(tmp_path / "files.jsonl", [
        {"input": "a.bmp", "subdir": "plus", "type": DIBF_TYPE_BMP_PLUS},
        {"input": "a.bmp", "subdir": "told", "type": None},
        {"input": "a.bmp", "subdir": "high", "type": 65535},
        {"input": "a.bmp", "subdir": "low", "type": -32768},
        "a.bmp",
    ])
    found, problems = inputs.expand([str(listed)], str(tmp_path / "out"),
                                    str(tmp_path / "out" / "manifest.jsonl"))
    assert not problems
    assert [(i.subdir, i.type) for i in found] == [
        ("plus", DIBF_TYPE_BMP_PLUS), ("told", None), ("high", 65535), ("low", -32768), ("", None)]


@pytest.mark.parametrize("value", ["1500", 1.5, True, 65536, -32769, [1500], {"id": 1}])
def test_a_type_that_is_no_identifier_is_a_problem(tmp_path, value):
    listed = write_list(tmp_path / "files.jsonl", [{"input": "a.bmp", "type": value}])
    found, problems = inputs.expand([str(listed)], str(tmp_path / "out"),
                                    str(tmp_path / "out" / "manifest.jsonl"))
    assert found == []
    assert len(problems) == 1 and problems[0].path == f"{listed}:1"
    assert "not an input entry" in problems[0].reason and "type" in problems[0].reason


def convert(tmp_path, items, batch_type=None):
    settings = {"output_dir": str(tmp_path / "out"), "timeout": 60.0, "run": "test",
                "limits": None, "type": batch_type, "opaque": False, "progress": None}
    (tmp_path / "out").mkdir(exist_ok=True)
    return worker.convert_task(items, settings, "token")


def item(path, subdir, file_type):
    return {"input": str(path), "subdir": subdir, "name": "a", "group": 0, "prior": None,
            "keep": [], "type": file_type}


def test_the_worker_hands_the_filter_the_entry_s_type(tmp_path):
    path = tmp_path / "a.bmp"
    shutil.copy(BMP, path)
    records = convert(tmp_path, [item(path, "plus", DIBF_TYPE_BMP_PLUS),
                                 item(path, "told", None),
                                 item(path, "icon", DIBF_TYPE_ICON)])
    plus, told, icon = records
    assert plus["status"] == "done" and plus["type"] == DIBF_TYPE_BMP_PLUS
    assert (tmp_path / "out" / "plus" / "a.png").is_file()
    assert told["status"] == "done" and told["type"] == DIBF_TYPE_BMP
    # A bitmap file handed over as an icon directory is refused by the filter.
    assert icon["status"] == "failed"
    assert not (tmp_path / "out" / "icon" / "a.png").exists()


def test_the_entry_s_type_comes_before_the_batch_s(tmp_path):
    path = tmp_path / "a.bmp"
    shutil.copy(BMP, path)
    own, batch_wide = convert(tmp_path, [item(path, "own", DIBF_TYPE_BMP),
                                         item(path, "batch", None)], batch_type=DIBF_TYPE_ICON)
    assert own["status"] == "done" and own["type"] == DIBF_TYPE_BMP
    assert batch_wide["status"] == "failed"


def test_the_plan_sends_the_type_to_the_workers(tmp_path):
    path = tmp_path / "a.bmp"
    shutil.copy(BMP, path)
    plan = batch._Plan([inputs.Input(str(path), "", DIBF_TYPE_BMP_PLUS)], str(tmp_path / "out"),
                       str(tmp_path / "out" / "manifest.jsonl"), {})
    [task] = list(plan.tasks(32))
    assert [i["type"] for i in task] == [DIBF_TYPE_BMP_PLUS]


def test_a_manifest_record_s_type_is_not_the_entry_s(tmp_path):
    # What the filter was handed, told from the file: a placeable metafile is
    # handed over past its header, which a type given as it stands is not.
    shutil.copy(SAMPLES / "stretchdib.wmf", tmp_path / "m.wmf")
    listed = write_list(tmp_path / "manifest.jsonl", [
        {"input": str(tmp_path / "m.wmf"), "subdir": "", "status": "done", "type": 5005}])
    found, problems = inputs.expand([str(listed)], str(tmp_path / "out"),
                                    str(tmp_path / "out" / "manifest.jsonl"))
    assert not problems and [i.type for i in found] == [None]
    [record] = convert(tmp_path, [item(tmp_path / "m.wmf", "", found[0].type)])
    assert record["status"] == "done", record
