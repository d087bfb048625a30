"""Errors that name what went wrong, the Python-shaped decode, and writing
back: an archive refuses bytes its entry's kind cannot decode."""

import marshal

import pytest

import quorvane
from conftest import qv_json, run_qv


def test_wrong_kinds_are_named(portal):
    texture, mesh = portal.get(0x06000001), portal.get(0x01000001)
    wave = portal.entries(kind="Audio")[0]
    cases = [
        (lambda: quorvane.surface_to_rgba8(portal, 0x06000001), "0x06000001 is a Texture, not a Surface"),
        (lambda: quorvane.surface_to_rgba8(portal, 0x01000001), "0x01000001 is a Model, not a Surface"),
        (lambda: quorvane.mesh_geometry(texture), "the bytes are a Texture, not a Model: they begin with the id 0x06000001"),
        (lambda: quorvane.mesh_geometry(portal.get(wave.id)),
         f"the bytes are an Audio, not a Model: they begin with the id 0x{wave.id:08X}"),
        (lambda: quorvane.Texture.unpack(mesh), "the bytes are a Model, not a Texture: they begin with the id 0x01000001"),
        (lambda: quorvane.Wave.unpack(texture), "the bytes are a Texture, not an Audio: they begin with the id 0x06000001"),
        (lambda: quorvane.animation_tracks(mesh),
         "the bytes are a Model, not an Animation: they begin with the id 0x01000001"),
        # A surface begins with its type, not an id: its first word is quoted as bytes.
        (lambda: quorvane.Texture.unpack(portal.get(0x08000001)),
         "the bytes are not a Texture: a Texture begins with its own id, these with 0x00000002"),
    ]
    for call, text in cases:
        with pytest.raises(quorvane.WrongKindError) as raised:
            call()
        assert str(raised.value) == "Other error: " + text
        assert isinstance(raised.value, ValueError) and isinstance(raised.value, quorvane.OtherError)
        assert raised.value.kind == "Other" and raised.value.error_kind == "WrongKind"


def test_errors_say_what_is_wrong(world, portal, tmp_path):
    with pytest.raises(quorvane.NotFoundError, match="^File ID 0600FFFF not found in provider$"):
        portal.decode(0x0600FFFF)
    with pytest.raises(quorvane.InvalidNamespaceError, match="no namespace 'xyz' \\(it holds: eor/portal\\)"):
        portal.get(0x06000001, ns="xyz")
    for bad in (-1, 2**32, 2**70):
        with pytest.raises(ValueError, match=f"file id {bad} is out of range: ids run from 0 to 0xFFFFFFFF"):
            portal.get(bad)
    for call in (portal.decode, portal.export_bytes, lambda i: quorvane.surface_to_rgba8(portal, i),
                 lambda i: quorvane.collect_model_dependencies(portal, i)):
        with pytest.raises(ValueError, match="out of range"):
            call(-1)
    assert -1 not in portal and 2**40 not in portal
    with pytest.raises(TypeError):
        portal.get("0x06000001")

    # A file that is not a database says what each reader found, as qv does.
    (tmp_path / "notes.txt").write_bytes(b"not a database" * 100)
    qv_says = run_qv("info", tmp_path / "notes.txt", check=False).stderr.decode()
    assert qv_says.startswith(f"qv: {tmp_path / 'notes.txt'}: neither a DAT database (")
    for opener in (quorvane.DatDatabase.open, quorvane.open):
        with pytest.raises(quorvane.OtherError) as raised:
            opener(tmp_path / "notes.txt")
        assert f"qv: {raised.value}\n".replace("Other error: ", "") == qv_says
    with pytest.raises(quorvane.OtherError) as raised:
        quorvane.DatDatabase.open(world["archive"])
    assert str(raised.value) == (f"Other error: {world['archive']}: a .qva archive, not a DAT database (open it "
                                 "with QvaReader.open or quorvane.open)")


def test_python_style_decode(world, portal):
    mesh_json = portal.decode(0x01000001)
    mesh = portal.decode(0x01000001, style="python")
    assert mesh_json == qv_json("dump", world["portal"], "0x01000001")
    assert set(mesh["polygons"]) == {int(k) for k in mesh_json["polygons"]}
    assert all(isinstance(k, int) for k in mesh["polygons"])
    assert quorvane.pack("gfx_obj", mesh) == quorvane.pack("gfx_obj", mesh_json) == portal.get(0x01000001)
    # Byte payloads come as bytes (the JSON form gives them as hex).
    texture = portal.decode(0x06000001, style="python")
    assert texture == quorvane.decode("texture", portal.get(0x06000001), style="python")
    payloads = [(k, v) for k, v in texture.items() if isinstance(v, bytes)]
    assert payloads and all(portal.decode(0x06000001)[k] == v.hex() for k, v in payloads)
    # Ints are ids as Python indexes with.
    spells = portal.decode(0x0E00000E, style="python")["spells"]
    assert all(isinstance(k, int) for k in spells) and marshal.loads(marshal.dumps(spells)) == spells
    with pytest.raises(ValueError, match='style is "json" or "python"'):
        portal.decode(0x01000001, style="yaml")


def test_writer_refuses_bytes_its_kind_rejects(portal, tmp_path):
    writer = quorvane.QvaWriter()
    texture = portal.get(0x06000001)
    with pytest.raises(quorvane.DamagedError, match="^Other error: eor/portal:0x06000002: the bytes are not a Texture: "):
        writer.add("eor/portal", 0x06000002, quorvane.FileType.Texture, texture[:10])
    with pytest.raises(quorvane.OtherError, match="the bytes are not a GfxObj"):
        writer.add_pruned("eor/portal", 0x01000001, quorvane.FileType.Model, b"\x01\0\0\x01")
    # A kind that contradicts the id is refused, naming both, whatever the bytes.
    for kind, named in ((quorvane.FileType.Texture, "a Texture"), (quorvane.FileType.Model, "a Model"),
                        (12345, "the unknown kind 0x3039")):
        with pytest.raises(quorvane.WrongKindError) as raised:
            writer.add("eor/portal", 0x01000001 if kind != quorvane.FileType.Model else 0x06000009, kind, texture)
        by_id = "0x01000001 is a Model" if kind != quorvane.FileType.Model else "0x06000009 is a Texture"
        assert str(raised.value) == f"Other error: eor/portal:{by_id} by its id, not {named}"
        assert isinstance(raised.value, ValueError)
    assert len(writer) == 0
    writer.add("eor/portal", 0x06000001, quorvane.FileType.Texture, texture)
    writer.add("eor/portal", 0x7F000001, 0x7F, b"a kind without a decoder is kept as given")
    assert len(writer) == 2
    writer.write(tmp_path / "out.qva")
    assert len(writer) == 2 and repr(writer) == "<QvaWriter: 2 entries, written>"
    with pytest.raises(ValueError, match="already written"):
        writer.add("eor/portal", 0x06000003, 6, texture)
