"""Every image of every sample and corpus file, through the package and
through `dibhost convert`: the same images, the same pixels (with the
transparency of icons), the same description as `dibhost info`."""
import numpy
import pytest
from PIL import Image as PILImage

import dibfilter
from conftest import Reference, corpus_files, file_id, sample_files

SETS = {"samples": sample_files(), "good": corpus_files("g"), "bad": corpus_files("b")}
CASES = [(name, path) for name, files in SETS.items() for path in files]


@pytest.fixture(scope="module")
def converted(reference):
    return {name: reference.convert(files, name) for name, files in SETS.items()}


@pytest.fixture(scope="module")
def described(reference):
    return {name: reference.info(files) for name, files in SETS.items()}


def png_rgba(path):
    with PILImage.open(path) as png:
        return numpy.asarray(png.convert("RGBA"))


def images_or_error(path):
    """The images of `path` with their R, G, B, A pixels, and the error that
    ended the file early (None when none did)."""
    images = []
    try:
        with dibfilter.open(path) as f:
            for image in f:
                images.append((image, image.to_rgba()))
    except dibfilter.Error as e:
        return images, e
    return images, None


@pytest.mark.parametrize("name,path", CASES, ids=[file_id(p) for _, p in CASES])
def test_to_rgba_equals_the_converted_png(name, path, converted):
    written = Reference.pngs(converted[name], path)
    images, error = images_or_error(path)
    if name != "bad":
        assert error is None, f"have {error}, want every image read"
    if error is not None:
        # dibhost fails it too, and a file that fails publishes no PNG file.
        assert written == [], f"have {error}, want {len(written)} images read"
        return
    assert len(images) == len(written), f"have {len(images)} images, want {len(written)}"
    for (image, rgba), png in zip(images, written):
        want = png_rgba(png)
        assert rgba.shape == want.shape, f"image {image.index}: have {rgba.shape}, want {want.shape}"
        # The same alpha, and the same colour wherever a pixel shows.
        shows = want[..., 3] != 0
        differ = numpy.argwhere((rgba[..., 3] != want[..., 3]) |
                                (shows & (rgba[..., :3] != want[..., :3]).any(axis=2)))
        rgb = rgba
        assert not len(differ), (f"image {image.index}: {len(differ)} pixels differ, first at "
                                 f"row, column {tuple(differ[0])}: have {rgb[tuple(differ[0])]}, "
                                 f"want {want[tuple(differ[0])]}")


@pytest.mark.parametrize("name,path", CASES, ids=[file_id(p) for _, p in CASES])
def test_description_equals_dibhost_info(name, path, described):
    entry = described[name][str(path)]
    try:
        f = dibfilter.open(path)
    except dibfilter.Error as e:
        assert entry["status"] != 0, f"have {e}, want the file opened"
        return
    with f:
        assert (f.type, f.type_name) == (entry["type"], entry["name"])
        want = [i for i in entry["images"] if i["status"] == 0]
        have = [f[i] for i in range(len(want))]
        for image, info in zip(have, want):
            assert image.index == info["image"] - 1
            assert (image.width, image.height) == (info["width"], info["height"])
            assert (image.file_depth, image.depth) == (info["file_bits"], info["depth"])
            assert len(image.palette or []) == info["palette"]
            dpi = (info["dpi_x"], info["dpi_y"]) if info["dpi_x"] and info["dpi_y"] else None
            assert image.dpi == dpi
            assert image.type_name == entry["name"]
            if name != "bad":
                assert list(image.failures) == info["failures"]


@pytest.mark.parametrize("path", SETS["samples"] + SETS["good"],
                         ids=[file_id(p) for p in SETS["samples"] + SETS["good"]])
def test_array_palette_and_pil_agree_with_rgb(path):
    with dibfilter.open(path) as f:
        for image in f:
            rgb = image.to_rgb()
            array = image.to_array()
            if image.depth <= 8:
                assert array.shape == (image.height, image.width)
                palette = numpy.array(image._pil_palette(), dtype=numpy.uint8)
                assert (palette[array] == rgb).all()
            elif image.compressed:
                assert (array[..., :3] == rgb).all()  # R, G, B, A
            else:
                assert (array == rgb).all()
            picture = image.to_pil()
            assert picture.mode == ("P" if image.depth <= 8 else
                                    "RGBA" if image.compressed else "RGB")
            assert picture.size == (image.width, image.height)
            assert (numpy.asarray(picture.convert("RGB")) == rgb).all()
            if image.dpi:
                assert picture.info["dpi"] == image.dpi
