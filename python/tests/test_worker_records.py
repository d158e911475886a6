"""What a batch worker records of each file, without a cluster: the
truncation of each PNG file's image, the icons' transparency or, with
opaque, none, and the summary's count of truncated files."""
import numpy
from PIL import Image

from conftest import SAMPLES, CORPUS
from dibfilter.batch import worker
from dibfilter.batch.report import Summary


def convert(tmp_path, files, **settings):
    out = tmp_path / "out"
    out.mkdir(exist_ok=True)
    items = [{"input": str(p), "subdir": "", "name": p.stem, "group": i, "prior": None, "keep": []}
             for i, p in enumerate(files)]
    return worker.convert_task(items, {"run": "t", "output_dir": str(out), "timeout": 60,
                                       "limits": None, "type": None, **settings}, "token")


def test_truncated_images_are_recorded_and_counted(tmp_path):
    whole = (CORPUS / "g" / "pal8.bmp").read_bytes()
    cut = tmp_path / "cut.bmp"
    cut.write_bytes(whole[:-1000])
    records = convert(tmp_path, [cut, CORPUS / "g" / "pal8.bmp"])
    assert [r["status"] for r in records] == ["done", "done"]
    assert [png["truncated"] for r in records for png in r["pngs"]] == [True, False]
    summary = Summary()
    summary.converted, summary.truncated = 2, 1
    assert any("1 files converted ended before an image did" in line for line in summary.lines())


def test_icons_with_their_transparency_or_opaque(tmp_path):
    for opaque in (False, True):
        (tmp_path / str(opaque)).mkdir()
        (record,) = convert(tmp_path / str(opaque), [SAMPLES / "arrow.cur"], opaque=opaque)
        assert record["status"] == "done", record
        with Image.open(record["pngs"][0]["path"]) as png:
            alpha = numpy.asarray(png.convert("RGBA"))[..., 3]
        assert (alpha == 255).all() == opaque
