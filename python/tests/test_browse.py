"""What a user reaches for first: quorvane.open, FileType as an IntEnum,
entries by kind and namespace, indexing, picklable entries that decode
themselves, and reprs that show files and hex ids."""

import enum
import json
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest

import quorvane
from conftest import entries_of_kind


def test_file_type_is_an_int_enum():
    FileType = quorvane.FileType
    assert issubclass(FileType, enum.IntEnum)
    assert FileType.Texture == 6 and FileType(6) is FileType.Texture and FileType["Texture"] is FileType.Texture
    assert len(list(FileType)) == 23 and list(FileType)[0] is FileType.Model
    assert json.dumps([FileType.Texture]) == "[6]" and f"{FileType.Texture:02X}" == "06"
    with pytest.raises(ValueError):
        FileType(0x99)
    assert pickle.loads(pickle.dumps(FileType.Surface)) is FileType.Surface
    assert quorvane.file_type_of(0x06000001) is FileType.Texture
    # Plain ints are taken wherever a kind is.
    assert quorvane.ManifestRule(file_type=6).file_type is FileType.Texture
    assert issubclass(quorvane.SurfaceCategory, enum.IntEnum)
    assert quorvane.classify(quorvane.SurfaceStats(), 0) in set(quorvane.SurfaceCategory)


def unpickle_and_size(entry):
    """Runs in another process: an entry crosses by value."""
    return entry.id, entry.kind, entry.size


def test_entries_pickle_and_are_found_in_their_source(world, portal):
    entries = portal.entries()
    for entry in entries[:5]:
        copy = pickle.loads(pickle.dumps(entry))
        assert copy == entry and type(copy) is quorvane.Entry
        assert entry in portal and copy in portal
    with ProcessPoolExecutor(max_workers=2) as pool:
        assert list(pool.map(unpickle_and_size, entries[:4])) == [(e.id, e.kind, e.size) for e in entries[:4]]
    # An unpickled entry has no source of its own; it reads through one given.
    copy = pickle.loads(pickle.dumps(entries_of_kind(portal, quorvane.FileType.Texture)[0]))
    with pytest.raises(ValueError, match="not listed by a source"):
        copy.decode()
    assert copy.decode(portal) == portal.decode(copy.id)
    with pytest.raises(TypeError):
        [1, 2] in portal


def test_open_tells_the_file_by_what_it_is(world):
    with quorvane.open(world["portal"]) as portal:
        assert type(portal) is quorvane.DatDatabase and portal.namespace == "eor/portal"
    with quorvane.open(str(world["archive"])) as archive:
        assert type(archive) is quorvane.QvaReader
    stack = quorvane.open([world["portal"], world["cell"]])
    assert type(stack) is quorvane.LayeredResourceResolver
    assert stack.namespaces == ["eor/portal", "eor/cell"]
    assert stack.files == [world["portal"], world["cell"]]
    assert stack.get(0xA9B4FFFF) == quorvane.open(world["cell"]).get(0xA9B4FFFF)
    with pytest.raises(ValueError, match="at least one"):
        quorvane.open([])
    for bad in (b"world/client_portal.dat", [world["portal"], 7], 7):
        with pytest.raises(TypeError, match="a path or a list of paths"):
            quorvane.open(bad)


def test_entries_by_kind_and_namespace(world):
    stack = quorvane.open([world["portal"], world["cell"]])
    everything = stack.entries()
    textures = stack.entries(kind=quorvane.FileType.Texture)
    assert textures == [e for e in everything if e.kind == quorvane.FileType.Texture] and textures
    assert stack.entries(kind="texture") == stack.entries(kind=6) == textures
    assert stack.entries(ns="eor/cell") == [e for e in everything if e.namespace == "eor/cell"]
    assert stack.entries(kind=quorvane.FileType.Landblock, ns="eor/portal") == []
    with pytest.raises(ValueError, match="unknown kind 'mesh'"):
        stack.entries(kind="mesh")


def test_indexing_and_entry_methods(world, both, tmp_path):
    assert both[0x06000001] == both[("eor/portal", 0x06000001)] == both.get(0x06000001)
    landblock = both.entries(kind=quorvane.FileType.Landblock)[0]
    assert both[landblock] == both.get(landblock.id, "eor/cell")
    setup = both.entries(kind=quorvane.FileType.Setup)[0]
    assert setup.decode() == both.decode(setup.id)
    assert setup.decode(style="python") == both.decode(setup.id, style="python")
    written = setup.export(tmp_path / "setup.glb")
    assert written == [tmp_path / "setup.glb"]
    assert written[0].read_bytes() == setup.export_bytes() == both.export_bytes(setup.id)
    with pytest.raises(quorvane.NotFoundError):
        both[0x06FFFFFF]
    with pytest.raises(TypeError):
        both["0x06000001"]


def test_reprs_show_files_and_hex_ids(world, portal):
    count = len(portal)
    assert repr(portal) == f"<DatDatabase client_portal.dat: {count} entries, eor/portal>"
    archive = quorvane.open(world["archive"])
    assert repr(archive) == f"<QvaReader world.qva: {len(archive)} entries, eor/cell, eor/portal>"
    stack = quorvane.open([world["portal"], world["cell"]])
    assert repr(stack) == "<LayeredResourceResolver [client_portal.dat, client_cell_1.dat]: eor/portal, eor/cell>"
    entry = portal.entries(kind="Texture")[0]
    assert repr(entry) == (f"Entry(namespace='eor/portal', id=0x{entry.id:08X}, kind=Texture, size={entry.size}, "
                           f"flags=LRS, stored_size={entry.stored_size}, file='{world['portal']}')")
    texture = quorvane.Texture.unpack(portal.get(entry.id))
    assert repr(texture) == f"<Texture 0x{entry.id:08X} {texture.width} x {texture.height} {texture.format}>"
    image = texture.to_rgba8(portal)
    assert repr(image) == f"<Image {image.width} x {image.height} RGBA8>"
    geometry = quorvane.mesh_geometry(portal.get(0x01000001))
    assert repr(geometry) == f"<MeshGeometry {geometry.vertex_count} vertices, {geometry.triangle_count} triangles>"
    assert repr(geometry.positions) == f"<Array f of {geometry.vertex_count} x 3>"
    wave = quorvane.Wave.unpack(portal.get(portal.entries(kind="Audio")[0].id))
    assert repr(wave).startswith(f"<Wave 0x{wave.id:08X} {len(wave.data)} bytes")
    writer = quorvane.QvaWriter()
    assert repr(writer) == "<QvaWriter: 0 entries>"
    portal.close()
    assert repr(portal) == "<DatDatabase client_portal.dat: closed>"
    for value in (quorvane.subdivide_landblock(quorvane.open(world["cell"]).get(0xA9B4FFFF), subdiv_factor=1),
                  quorvane.StripperManifest.micro(), quorvane.ManifestRule(file_id=5), quorvane.SurfaceStats()):
        assert " object at 0x" not in repr(value)


def public_members(module):
    for name in dir(module):
        if name.startswith("_"):
            continue
        value = getattr(module, name)
        yield name, value
        if isinstance(value, type) and not issubclass(value, (BaseException, enum.Enum)):
            for member in dir(value):
                if not member.startswith("_") and member in vars(value) or (
                        value is quorvane.Entry and member in ("decode", "export", "export_bytes")):
                    yield f"{name}.{member}", getattr(value, member)


def documented(name: str, value) -> bool:
    doc = getattr(value, "__doc__", None) or ""
    # pybind11 starts a function's doc with its signature line; text must follow.
    signature = name.rsplit(".", 1)[-1] + "("
    return any(line.strip() and not line.startswith(signature) for line in doc.splitlines())


def test_every_public_name_has_a_docstring():
    undocumented = [name for name, value in public_members(quorvane)
                    if not isinstance(value, (str, int)) and not documented(name, value)]
    assert undocumented == []
