"""quorvane.strip: the same library call as `qv strip`, so the same archive."""

import pytest

import quorvane
from conftest import run_qv


@pytest.mark.parametrize(
    "manifest, prune, follow_models, with_cell",
    [("logic", True, False, True), ("logic", False, True, True), ("boot:0xA9B4", False, False, True),
     ("micro", False, False, False)],
)
def test_strip_writes_the_archive_qv_strip_writes(world, tmp_path, manifest, prune, follow_models, with_cell):
    args = ["strip", "--portal", world["portal"], "--manifest", manifest, "--threads", "2"]
    cell = world["cell"] if with_cell else None
    if cell:
        args += ["--cell", cell]
    if prune:
        args.append("--prune")
    if follow_models:
        args.append("--follow-models")
    run_qv(*args, "-o", tmp_path / "qv.qva")

    summary = quorvane.strip(portal=world["portal"], cell=cell, manifest=manifest, prune=prune,
                             follow_models=follow_models, threads=3, output=tmp_path / "py.qva")
    written = (tmp_path / "py.qva").read_bytes()
    assert written == (tmp_path / "qv.qva").read_bytes()
    assert summary["bytes_written"] == len(written)
    with quorvane.QvaReader.open(tmp_path / "py.qva") as archive:
        assert len(archive) == summary["kept"]
    assert (summary["pruned"] > 0) == prune


def test_strip_failures_raise_and_leave_the_output(world, tmp_path):
    target = tmp_path / "out.qva"
    target.write_bytes(b"previous")
    with pytest.raises(quorvane.OtherError, match="unknown manifest"):
        quorvane.strip(portal=world["portal"], manifest="everything", output=target)
    with pytest.raises(quorvane.PathError) as missing:
        quorvane.strip(portal=tmp_path / "missing.dat", output=target)
    assert str(tmp_path / "missing.dat") in str(missing.value)
    with pytest.raises(quorvane.OtherError, match="the same file as the input"):
        quorvane.strip(portal=world["portal"], output=world["portal"])
    with pytest.raises(TypeError):
        quorvane.strip(world["portal"], output=target)  # keywords only, as qv's options
    assert target.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.qva"]
