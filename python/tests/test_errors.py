"""Bad input raises quorvane.DatError (the subclass of its kind) with the
library's display text, never a crash."""

import pytest

import quorvane
from conftest import run_qv


def qv_error(*args) -> str:
    result = run_qv(*args, check=False)
    assert result.returncode == 1
    return result.stderr.decode()


def test_damaged_archive(world, tmp_path):
    data = bytearray(world["archive"].read_bytes())
    cases = {
        "index": (lambda d: d.__delitem__(slice(len(d) - 30, None)), quorvane.CorruptionError),
        "version": (lambda d: d.__setitem__(slice(4, 8), b"\x09\0\0\0"), quorvane.UnsupportedVersionError),
    }
    for name, (damage, error_class) in cases.items():
        damaged = bytearray(data)
        damage(damaged)
        path = tmp_path / f"{name}.qva"
        path.write_bytes(damaged)
        for opener in (quorvane.QvaReader.open, quorvane.QvaReader.open_mmap):
            with pytest.raises(error_class) as raised:
                opener(path)
            assert isinstance(raised.value, quorvane.DatError)
            assert f"qv: {path}: {raised.value}\n" == qv_error("verify", path)
    # qv tells archives by their magic, so this one is checked here alone.
    damaged = bytearray(data)
    damaged[:4] = b"QVB\0"
    (tmp_path / "magic.qva").write_bytes(damaged)
    with pytest.raises(quorvane.InvalidMagicError, match="^Invalid magic for format: QVA$"):
        quorvane.QvaReader.open(tmp_path / "magic.qva")


def test_truncated_record(world, portal, tmp_path):
    data = portal.get(0x01000001)[:-3]
    with pytest.raises(quorvane.BinReadError) as raised:
        quorvane.decode("gfx_obj", data)
    assert raised.value.kind == "BinRead"
    assert raised.value.position <= len(data)
    path = tmp_path / "mesh.bin"
    path.write_bytes(data)
    assert f"qv: {path}: GfxObj: {raised.value}\n" == qv_error("decode", "gfx_obj", path)


def test_missing_and_unreadable_files(world, portal, tmp_path):
    with pytest.raises(quorvane.NotFoundError) as raised:
        portal.get(0x0100FFFF)
    assert str(raised.value) == "File ID 0100FFFF not found in provider"
    assert raised.value.file_id == 0x0100FFFF
    with pytest.raises(quorvane.PathError) as raised:
        quorvane.DatDatabase.open(tmp_path / "absent.dat")
    assert raised.value.path == str(tmp_path / "absent.dat")
    (tmp_path / "short.dat").write_bytes(b"\0" * 100)
    with pytest.raises(quorvane.DatError):
        quorvane.DatDatabase.open(tmp_path / "short.dat")
    # Decoding checks the kind before anything is read, as qv dump and the
    # explorer do: an id of no kind says so, held or not.
    with pytest.raises(quorvane.DatError, match="the id names no known resource kind"):
        portal.decode(0x7F000001)
    with pytest.raises(quorvane.NotFoundError):
        portal.decode(0x06FFFFFF)


@pytest.mark.parametrize("kind", quorvane.record_kinds())
def test_every_decoder_survives_garbage(kind):
    for data in (b"", b"\xff" * 7, bytes(range(256)) * 3):
        try:
            quorvane.decode(kind, data)
        except quorvane.DatError:
            pass
