"""Opening the sample world through each kind of source."""

import pytest

import quorvane
from conftest import run_qv


def opened(world, how):
    if how == "dat":
        return quorvane.LayeredResourceResolver(
            [quorvane.DatDatabase.open(world["portal"]), quorvane.DatDatabase.open(world["cell"])])
    if how == "qva":
        return quorvane.QvaReader.open(world["archive"])
    return quorvane.QvaReader.open_mmap(world["archive"])


@pytest.mark.parametrize("how", ["dat", "qva", "qva_mmap"])
def test_every_source_serves_the_same_world(world, both, how):
    with opened(world, how) as source:
        assert source.namespaces == (["eor/portal", "eor/cell"] if how == "dat" else ["eor/cell", "eor/portal"])
        keys = [(e.namespace, e.id) for e in source.entries()]
        assert keys == sorted((e.namespace, e.id) for e in both.entries())
        assert len(source) == len(keys)
        for ns, file_id in keys:
            assert (ns, file_id) in source
            assert source.get(file_id, ns) == both.get(file_id, ns)
        # Without a namespace the id is looked up in the namespaces held, portal first.
        assert source.get(0x0E00000E) == both.get(0x0E00000E, "eor/portal")
        assert 0x7F000000 not in source
        # A batch is get() of each id, in the order asked, repeats included.
        ids = [file_id for ns, file_id in keys if ns == "eor/cell"][::-1] + [0x0E00000E, 0x0E00000E]
        assert source.get_many(ids, None) == [source.get(i) for i in ids]
        assert source.get_many(iter(ids[:3]), "eor/cell") == [source.get(i, "eor/cell") for i in ids[:3]]
        assert source.get_many([]) == []


@pytest.mark.parametrize("ids, ns, error, text", [
    ([0x0E00000E, 0x7F000000], None, quorvane.DatError, "7F000000"),
    ([0x0E00000E], "xyz", quorvane.DatError, "xyz"),
    ([0x0E00000E, "0x0E00000E"], None, TypeError, "int file ids"),
    ([-1], None, ValueError, "-1"),
])
def test_a_batch_fails_at_its_first_bad_id(world, ids, ns, error, text):
    with quorvane.DatDatabase.open(world["portal"]) as portal:
        with pytest.raises(error, match=text):
            portal.get_many(ids, ns)


def test_listing_matches_qv_ls(world, portal):
    listed = run_qv("ls", world["portal"]).stdout.decode().split("\n")
    rows = [line.split() for line in listed if line.strip()]
    entries = portal.entries()
    assert len(rows) == len(entries)
    for row, entry in zip(rows, entries):
        assert row[0] == entry.namespace
        assert int(row[1], 16) == entry.id
        assert row[2] == (entry.kind.name if isinstance(entry.kind, quorvane.FileType) else "-")
        assert int(row[3]) == entry.size
        assert row[4] == str(entry.stored_size)
        assert row[5] == ("lrs" if entry.flags & quorvane.EntryFlags.LRS else "-")
        assert entry.file == str(world["portal"])


def test_closed_source_refuses_reads(world):
    with quorvane.DatDatabase.open(world["portal"]) as db:
        first = db.entries()[0]
    with pytest.raises(ValueError, match="closed"):
        db.get(first.id)


def test_resolver_prefers_full_copies_over_pruned(world, portal, tmp_path):
    mesh_id = 0x01000001
    mesh = portal.decode(mesh_id)
    mesh["polygons"] = {}
    mesh["drawing_bsp"] = None
    pruned = quorvane.pack("gfx_obj", mesh)
    writer = quorvane.QvaWriter(compress=False)
    writer.add_pruned("eor/portal", mesh_id, int(quorvane.FileType.Model), pruned)
    writer.write(tmp_path / "pruned.qva")
    with quorvane.QvaReader.open(tmp_path / "pruned.qva") as reduced:
        assert reduced.entries()[0].flags == quorvane.EntryFlags.PRUNED
        assert quorvane.LayeredResourceResolver([reduced, portal]).get(mesh_id) == portal.get(mesh_id)
        assert quorvane.LayeredResourceResolver([reduced]).get(mesh_id) == pruned
        listed = quorvane.LayeredResourceResolver([reduced, portal]).entries()
        served = [e for e in listed if e.id == mesh_id][0]
        assert (served.flags, served.file) == (quorvane.EntryFlags(0), str(world["portal"]))


def test_writer_replaces_only_on_success(tmp_path):
    target = tmp_path / "out.qva"
    target.write_bytes(b"previous")
    writer = quorvane.QvaWriter()
    writer.add("eor/portal", 0x0E000001, quorvane.FileType.Table, b"pixels")
    with pytest.raises(quorvane.DuplicateNamespacedIdError):
        writer.add("eor/portal", 0x0E000001, quorvane.FileType.Table, b"again")
    with pytest.raises(quorvane.InvalidNamespaceError):
        writer.add("", 1, 0, b"")
    assert len(writer) == 1
    with pytest.raises(quorvane.DatError):
        writer.write(tmp_path / "missing-dir" / "out.qva")
    with pytest.raises(ValueError, match="already written"):
        writer.write(target)
    assert target.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.qva"]

    writer = quorvane.QvaWriter()
    writer.add("eor/portal", 0x0E000001, quorvane.FileType.Table, b"pixels")
    writer.write(target)
    with quorvane.QvaReader.open(target) as archive:
        assert archive.get(0x0E000001) == b"pixels"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.qva"]


def test_manifests_and_dependency_walk(both, tmp_path):
    logic = quorvane.StripperManifest.logic_only()
    assert logic.should_keep(quorvane.FileType.Model)
    assert not logic.should_keep(quorvane.FileType.Texture)
    micro = quorvane.StripperManifest.micro()
    assert micro.should_keep_entry("eor/portal", 0x0E00000E, quorvane.FileType.Table)
    boot = quorvane.StripperManifest.boot(0xA9B4)
    assert boot.should_keep_entry("eor/cell", 0xA9B4FFFF, quorvane.FileType.Landblock)
    assert not boot.should_keep_entry("eor/cell", 0x1010FFFF, quorvane.FileType.Landblock)
    custom = quorvane.StripperManifest([quorvane.ManifestRule(file_id=5)])
    assert custom.should_keep_file(5, quorvane.FileType.Model) and not custom.should_keep_file(6, quorvane.FileType.Model)

    setup = both.decode(0x02000001)
    deps = quorvane.collect_model_dependencies(both, 0x02000001)
    assert ("eor/portal", 0x02000001) in deps
    assert all(("eor/portal", part) in deps for part in setup["parts"])
    assert deps == sorted(deps)
    assert any(file_id >> 24 == 0x06 for _, file_id in deps)
    # Without a namespace the walk starts where the source holds the id, as get does: here an archive's own.
    writer = quorvane.QvaWriter()
    writer.add("mod/x", 0x02000001, quorvane.FileType.Setup, both.get(0x02000001))
    writer.write(tmp_path / "mod.qva")
    with quorvane.QvaReader.open(tmp_path / "mod.qva") as mod:
        assert ("mod/x", 0x02000001) in quorvane.collect_model_dependencies(mod, 0x02000001)
        assert quorvane.collect_model_dependencies(mod, 0x02000001, ns="eor/portal") == [("eor/portal", 0x02000001)]
