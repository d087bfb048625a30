"""Records read the same from Python as from `qv dump`, and meshes, setups
and cells pack back to their bytes."""

import math

import pytest

import quorvane
from conftest import qv_json, entries_of_kind


def decodable(source):
    for entry in source.entries():
        try:
            yield entry, source.decode(entry.id, entry.namespace)
        except quorvane.OtherError as error:
            assert "no decoder" in str(error) or "no known resource kind" in str(error)


@pytest.mark.parametrize("which", ["portal", "cell"])
def test_every_record_equals_qv_dump(world, which):
    with quorvane.DatDatabase.open(world[which]) as db:
        kinds = set()
        for entry, record in decodable(db):
            assert record == qv_json("dump", world[which], hex(entry.id)), hex(entry.id)
            kinds.add(entry.kind)
        assert len(kinds) >= (15 if which == "portal" else 2)


def test_decode_by_kind_name_equals_source_decode(portal):
    texture = portal.entries()[0]
    for entry in entries_of_kind(portal, quorvane.FileType.Texture)[:2]:
        data = portal.get(entry.id)
        assert quorvane.decode("texture", data) == portal.decode(entry.id)
        assert quorvane.decode("Texture", bytearray(data)) == quorvane.decode("TEXTURE", memoryview(data))
    assert "gfx_obj" in quorvane.record_kinds()
    with pytest.raises(ValueError, match="unknown kind 'mesh'"):
        quorvane.decode("mesh", b"")
    assert texture is not None


@pytest.mark.parametrize("kind,name,which", [
    (quorvane.FileType.Model, "gfx_obj", "portal"),
    (quorvane.FileType.Setup, "setup_model", "portal"),
    (quorvane.FileType.EnvCell, "env_cell", "cell"),
])
def test_pack_round_trip_is_byte_exact(world, kind, name, which):
    with quorvane.DatDatabase.open(world[which]) as db:
        entries = entries_of_kind(db, kind)
        assert entries
        for entry in entries:
            data = db.get(entry.id)
            record = quorvane.decode(name, data)
            assert quorvane.pack(name, record) == data
            # Python's own floats (not only the decoded ones) are taken as f32.
            assert quorvane.decode(name, quorvane.pack(name, record)) == record


def test_pack_of_an_edited_record(portal):
    setup = portal.decode(0x02000001)
    setup["lights"] = {}
    setup["height"] = 2.5
    setup["trailer_ids"][0] = None
    packed = quorvane.pack("setup_model", setup)
    again = quorvane.decode("setup_model", packed)
    assert again["lights"] == {} and again["height"] == 2.5 and again == setup

    mesh = portal.decode(0x01000001)
    first_vertex = next(iter(mesh["vertex_array"]["vertices"].values()))
    first_vertex["origin"]["x"] = float("nan")
    first_vertex["origin"]["y"] = "Infinity"
    again = quorvane.decode("gfx_obj", quorvane.pack("gfx_obj", mesh))
    origin = next(iter(again["vertex_array"]["vertices"].values()))["origin"]
    assert origin["x"] == "NaN" and origin["y"] == "Infinity"
    assert math.isnan(float(origin["x"]))


@pytest.mark.parametrize("edit,message", [
    (lambda m: m.pop("flags"), "GfxObj: missing field 'flags'"),
    (lambda m: m.update(flag=1), "GfxObj: unknown field 'flag' in GfxObj"),
    (lambda m: m.update(id=-1), "GfxObj.id: expected an integer in 0..4294967295"),
    (lambda m: m.update(id=1 << 70), None),
    (lambda m: m["surfaces"].append("x"), "GfxObj.surfaces.{n}: expected an integer in 0..4294967295"),
    (lambda m: m["sort_center"].update(x=1e300), "GfxObj.sort_center.x: number out of range of f32"),
    (lambda m: m["vertex_array"]["vertices"].update({"x1": {}}),
     "GfxObj.vertex_array.vertices: map key 'x1' is not a decimal integer"),
    (lambda m: m.update(drawing_bsp={"nodes": [{"Leaves": {}}]}), "GfxObj.drawing_bsp.nodes.0.Leaves: unknown alternative 'Leaves'"),
])
def test_pack_rejects_values_not_in_the_records_form(portal, edit, message):
    mesh = portal.decode(0x01000001)
    n = len(mesh["surfaces"])
    edit(mesh)
    if message is None:
        with pytest.raises(ValueError):
            quorvane.pack("gfx_obj", mesh)
        return
    with pytest.raises(quorvane.OtherError) as raised:
        quorvane.pack("gfx_obj", mesh)
    assert str(raised.value) == "Other error: " + message.format(n=n)
    assert raised.value.kind == "Other"


def test_pack_refuses_other_kinds_and_types(portal):
    with pytest.raises(ValueError, match="not encoded"):
        quorvane.pack("texture", {})
    with pytest.raises(TypeError):
        quorvane.pack("gfx_obj", {"id": object()})
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="nested"):
        quorvane.pack("gfx_obj", {"surfaces": loop})
