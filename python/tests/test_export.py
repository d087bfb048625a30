"""Exports from Python through the export library: the same bytes as
`qv export`, in memory or on disk, and images to Pillow and PNG."""

import numpy as np
import pytest
from PIL import Image as PILImage

import quorvane
from conftest import run_qv


# One resource of each kind that exports, with the file name it takes.
CASES = [
    (0x06000001, "eor/portal", "texture.png"),
    (0x08000001, "eor/portal", "surface.png"),
    (0x01000001, "eor/portal", "mesh.glb"),
    (0x02000010, "eor/portal", "setup.glb"),
    (0xA9B4FFFF, "eor/cell", "landblock.glb"),
]


@pytest.mark.parametrize("file_id,ns,name", CASES)
def test_export_equals_qv_export(world, file_id, ns, name, tmp_path):
    stack = quorvane.open([world["portal"], world["cell"]])
    assert file_id in stack
    expected = tmp_path / ("qv-" + name)
    run_qv("export", world["portal"], hex(file_id), "-o", expected, "--source", world["cell"])
    written = stack.export(file_id, tmp_path / name)
    assert written == [tmp_path / name]
    assert written[0].read_bytes() == expected.read_bytes()
    assert stack.export_bytes(file_id, ns) == expected.read_bytes()


def test_wave_and_gltf_documents(world, portal, tmp_path):
    wave = portal.entries(kind=quorvane.FileType.Audio)[0]
    run_qv("export", world["portal"], hex(wave.id), "-o", tmp_path / "qv.wav")
    assert portal.export_bytes(wave.id) == (tmp_path / "qv.wav").read_bytes()
    (tmp_path / "qv").mkdir()
    run_qv("export", world["portal"], "0x02000010", "-o", tmp_path / "qv" / "setup.gltf")
    (tmp_path / "py").mkdir()
    written = portal.export(0x02000010, tmp_path / "py" / "setup.gltf")
    assert written[0] == tmp_path / "py" / "setup.gltf" and len(written) > 2
    assert sorted(p.name for p in (tmp_path / "py").iterdir()) == sorted(p.name for p in (tmp_path / "qv").iterdir())
    for path in written:
        assert path.read_bytes() == (tmp_path / "qv" / path.name).read_bytes()


def test_export_refusals_leave_files_alone(world, portal, tmp_path):
    target = tmp_path / "keep.png"
    target.write_bytes(b"previous")
    with pytest.raises(quorvane.OtherError, match="cannot export a Table"):
        portal.export(0x0E00000E, target)
    with pytest.raises(quorvane.NotFoundError):
        portal.export(0x06FFFFFF, target)
    with pytest.raises(quorvane.OtherError, match="missing-dir: No such file or directory"):
        portal.export(0x06000001, tmp_path / "missing-dir" / "x.png")
    with pytest.raises(quorvane.OtherError, match="the same file as the input"):
        portal.export(0x06000001, world["portal"])
    assert target.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.png"]


def test_images_to_pillow_and_png(world, portal, tmp_path):
    image = quorvane.Texture.unpack(portal.get(0x06000001)).to_rgba8(portal)
    picture = image.to_pil()
    assert picture.mode == "RGBA" and picture.size == (image.width, image.height)
    assert np.array_equal(np.asarray(picture), np.asarray(image))
    image.save(tmp_path / "texture.png")
    run_qv("export", world["portal"], "0x06000001", "-o", tmp_path / "qv.png")
    assert (tmp_path / "texture.png").read_bytes() == (tmp_path / "qv.png").read_bytes()
    assert np.array_equal(np.asarray(PILImage.open(tmp_path / "texture.png")), np.asarray(image))
