"""PNG files through the library: Image.save_png, Image.to_png and
File.convert write the bytes `dibhost convert -j 1` writes; a file that
fails publishes nothing; the check of the names; replacing."""
import random
from pathlib import Path

import pytest

import dibfilter
from conftest import SAMPLES, Reference, icon_failing_at_its_second_image, sample_files

ERROR_REFUSED, ERROR_FORMAT, ERROR_STOPPED, ERROR_MAX_PIXELS = 6, 8, 9, 11


def reference_pngs(reference, path, name, *extra):
    out = reference.convert([path], name, "-j", "1", *extra)
    return [png.read_bytes() for png in Reference.pngs(out, path)]


@pytest.mark.parametrize("path", sample_files(), ids=[p.name for p in sample_files()])
def test_every_way_of_writing_gives_dibhosts_bytes(path, reference, tmp_path):
    want = reference_pngs(reference, path, f"png-{path.name}")
    with dibfilter.open(path) as f:
        written = f.convert(tmp_path, path.stem)
        assert [Path(w.path).read_bytes() for w in written] == want
        assert [(w.size, w.image.index) for w in written] == [(len(b), i) for i, b in
                                                              enumerate(want)]
        assert [Path(w.path).name for w in written] == \
            [p.name for p in Reference.pngs(tmp_path, path)]
        for image, png in zip(f, want):
            assert image.to_png() == png
            image.save_png(tmp_path / f"one-{image.index}.png")
            assert (tmp_path / f"one-{image.index}.png").read_bytes() == png


@pytest.mark.parametrize("sample,extra,options", [
    ("icon.ico", ["--level", "0"], {"level": 0}),
    ("icon.ico", ["--level", "9"], {"level": 9}),
    # Bottom-up, beyond the memory: held in a scratch file until its top row comes.
    ("bmp24.bmp", ["--max-memory", "1K"], {"max_memory": 1024}),
], ids=["level 0", "level 9", "scratch file"])
def test_the_options_write_what_dibhosts_write(sample, extra, options, reference, tmp_path):
    path = SAMPLES / sample
    want = reference_pngs(reference, path, f"options-{sample}-{'-'.join(extra)}", *extra)
    with dibfilter.open(path) as f:
        assert [Path(w.path).read_bytes() for w in f.convert(tmp_path, "x", **options)] == want
        if "level" in options:
            assert [image.to_png(level=options["level"]) for image in f] == want


@pytest.mark.parametrize("how,width,code", [("refused", 1 << 20, ERROR_REFUSED),
                                            ("empty", 0, ERROR_FORMAT)])
def test_a_file_that_fails_publishes_nothing(how, width, code, reference, tmp_path):
    path = tmp_path / f"{how}.ico"
    path.write_bytes(icon_failing_at_its_second_image(width, random.Random(7)))
    assert reference_pngs(reference, path, f"failing-{how}") == []
    out = tmp_path / "out"
    out.mkdir()
    with dibfilter.open(path) as f:
        with pytest.raises(dibfilter.Error) as caught:
            f.convert(out, "x")
        assert caught.value.code == code and "image 2: " in str(caught.value)
        f[0].save_png(out / "first.png")  # the image before it still converts alone
    assert [p.name for p in out.iterdir()] == ["first.png"]


def test_an_image_beyond_a_limit_leaves_nothing_at_its_path(tmp_path):
    with dibfilter.open(SAMPLES / "bmp24.bmp", limits=dibfilter.Limits(max_pixels=100)) as f:
        for write in (lambda: f[0].save_png(tmp_path / "x.png"), f[0].to_png,
                      lambda: f.convert(tmp_path, "x")):
            with pytest.raises(dibfilter.LimitError) as caught:
                write()
            assert caught.value.code == ERROR_MAX_PIXELS
    assert list(tmp_path.iterdir()) == []


class Refusal(Exception):
    pass


def refuse_the_second(answer):
    def check(path):
        asked.append(path)
        if len(asked) == 2:
            if isinstance(answer, BaseException):
                raise answer
            return answer
        return None
    asked = []
    return check, asked


@pytest.mark.parametrize("answer,raised", [
    ("taken by another", dibfilter.Error),
    (Refusal("no"), Refusal),
    (KeyboardInterrupt(), KeyboardInterrupt),
    (42, TypeError),
], ids=["reason", "exception", "interrupt", "neither None nor a str"])
def test_a_check_that_refuses_a_name_publishes_nothing(answer, raised, tmp_path):
    check, asked = refuse_the_second(answer)
    with dibfilter.open(SAMPLES / "icon.ico") as f:
        with pytest.raises(raised) as caught:
            f.convert(tmp_path, "icon", check=check)
        if isinstance(answer, BaseException):
            assert caught.value is answer
        elif isinstance(answer, str):
            assert caught.value.code == ERROR_STOPPED and answer in str(caught.value)
        assert asked == [str(tmp_path / "icon-1.png"), str(tmp_path / "icon-2.png")]
        assert list(tmp_path.iterdir()) == []
        # The file is still of use.
        assert len(f.convert(tmp_path, "icon", check=lambda path: None)) == 4


def test_the_check_cannot_use_the_file_being_converted(tmp_path):
    with dibfilter.open(SAMPLES / "icon.ico") as f:
        for call in (lambda: f[1].to_rgb(), f.close, lambda: len(f)):
            with pytest.raises(RuntimeError, match="from within the check"):
                f.convert(tmp_path, "icon", check=lambda path: call())
        assert len(f.convert(tmp_path, "icon")) == 4


def test_a_file_there_is_replaced_only_when_asked(tmp_path):
    (tmp_path / "icon-2.png").write_bytes(b"kept")
    (tmp_path / "one.png").write_bytes(b"kept")
    with dibfilter.open(SAMPLES / "icon.ico") as f:
        for write in (lambda: f.convert(tmp_path, "icon"),
                      lambda: f[0].save_png(tmp_path / "one.png")):
            with pytest.raises(dibfilter.WriteError) as caught:
                write()
            assert caught.value.code == 16
        assert sorted(p.name for p in tmp_path.iterdir()) == ["icon-2.png", "one.png"]
        assert (tmp_path / "icon-2.png").read_bytes() == b"kept"
        f.convert(tmp_path, "icon", replace=True)
        f[0].save_png(tmp_path / "one.png", replace=True)
        assert (tmp_path / "icon-2.png").read_bytes() == f[1].to_png()
        assert (tmp_path / "one.png").read_bytes() == f[0].to_png()


@pytest.mark.parametrize("call,exception", [
    (lambda f, tmp: f.convert(tmp, "../up"), ValueError),
    (lambda f, tmp: f.convert(tmp, "/abs"), ValueError),
    (lambda f, tmp: f.convert(tmp, ""), ValueError),
    (lambda f, tmp: f.convert(tmp, "x\0y"), ValueError),
    (lambda f, tmp: f.convert(str(tmp) + "\0", "x"), ValueError),
    (lambda f, tmp: f.convert(tmp, 12), TypeError),
    (lambda f, tmp: f.convert(tmp, "x", check="yes"), TypeError),
    (lambda f, tmp: f.convert(tmp, "x", level=10), ValueError),
    (lambda f, tmp: f.convert(tmp, "x", max_memory=-1), ValueError),
    (lambda f, tmp: f[0].to_png(level=-1), ValueError),
    (lambda f, tmp: f[0].save_png(tmp / "x.png\0"), ValueError),
], ids=["a folder up", "absolute", "no name", "NUL in the name", "NUL in the folder",
        "not a name", "not callable", "level", "memory", "level of to_png", "NUL in the path"])
def test_arguments_out_of_range_are_refused_before_the_library_sees_them(call, exception,
                                                                          tmp_path):
    with dibfilter.open(SAMPLES / "icon.ico") as f:
        with pytest.raises(exception):
            call(f, tmp_path)
    assert list(tmp_path.iterdir()) == []


def test_a_folder_that_is_not_there(tmp_path):
    with dibfilter.open(SAMPLES / "bmp24.bmp") as f:
        with pytest.raises(dibfilter.WriteError):
            f.convert(tmp_path / "missing", "x")
