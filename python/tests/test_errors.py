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


def test_each_error_kind_is_also_its_builtin(world, portal, tmp_path):
    # An id no source holds is a KeyError; str() is the message, unquoted.
    with pytest.raises(KeyError) as raised:
        portal.get(0x0100FFFF)
    assert isinstance(raised.value, quorvane.NotFoundError)
    assert (raised.value.kind, raised.value.error_kind) == ("NotFound", "NotFound")
    assert str(raised.value) == "File ID 0100FFFF not found in provider"
    # A missing file is a FileNotFoundError, for each way of opening one.
    for opener in (quorvane.DatDatabase.open, quorvane.QvaReader.open, quorvane.open):
        with pytest.raises(FileNotFoundError) as raised:
            opener(tmp_path / "absent.dat")
        assert isinstance(raised.value, quorvane.PathError) and raised.value.error_kind == "Io"
    # An unknown namespace, a wrong kind and a bad argument are ValueErrors.
    with pytest.raises(ValueError) as raised:
        portal.get(0x06000001, ns="xyz")
    assert isinstance(raised.value, quorvane.InvalidNamespaceError)
    with pytest.raises(ValueError) as raised:
        quorvane.surface_to_rgba8(portal, 0x06000001)
    assert isinstance(raised.value, quorvane.WrongKindError)
    assert (raised.value.found_kind, raised.value.wanted_kind) == (quorvane.FileType.Texture, quorvane.FileType.Surface)
    with pytest.raises(ValueError) as raised:
        quorvane.render_map(portal, px=0)
    assert isinstance(raised.value, quorvane.UsageError) and raised.value.error_kind == "Usage"
    # An output whose folder does not exist is a FileNotFoundError naming it.
    out = tmp_path / "no" / "such" / "mesh.glb"
    with pytest.raises(FileNotFoundError) as raised:
        portal.export(0x01000001, out)
    assert isinstance(raised.value, quorvane.OutputError) and raised.value.path == str(out)
    # A file that is neither format is damaged, not a usage error.
    (tmp_path / "notes.txt").write_bytes(b"not a database" * 100)
    with pytest.raises(quorvane.DamagedError) as raised:
        quorvane.open(tmp_path / "notes.txt")
    assert not isinstance(raised.value, ValueError)


def test_stack_read_errors_name_the_file_and_the_entry(world, tmp_path):
    # A database cut short: entries past the cut cannot be read.
    cut = tmp_path / "cut.dat"
    data = world["portal"].read_bytes()
    cut.write_bytes(data[: len(data) // 2])
    with quorvane.DatDatabase.open(world["cell"]) as cell, quorvane.DatDatabase.open(cut) as db:
        stack = quorvane.LayeredResourceResolver([cell, db])
        failed = []
        for entry in db.entries():
            try:
                stack.get(entry.id, entry.namespace)
            except quorvane.DatError as error:
                failed.append((entry, error))
        assert failed
        entry, error = failed[0]
        assert str(error).startswith(f"{cut}: eor/portal:0x{entry.id:08X}: ")
        assert (error.file, error.ns, error.file_id) == (str(cut), "eor/portal", entry.id)
        assert error.error_kind in ("Io", "Damaged")
        assert f"qv: {error}\n" == qv_error("cat", cut, f"0x{entry.id:08X}")
        for read in (lambda: stack.get_many([entry.id]), lambda: stack.decode(entry.id)):
            with pytest.raises(quorvane.DatError) as raised:
                read()
            assert str(raised.value).startswith(f"{cut}: eor/portal:0x{entry.id:08X}: ")
