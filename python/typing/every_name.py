"""Uses every name of quorvane.pyi, as a user script would: type-checked with
`mypy --strict` against the stub, then run over a sample world, so the stub
is held both to what type checkers accept and to what the module does.

    every_name.py WORLD_DIR OUT_DIR
"""

import json
import pickle
import sys
from pathlib import Path
from typing import Any, Optional, Union

import quorvane
from quorvane import FileType


def errors() -> list[type[quorvane.DatError]]:
    return [quorvane.IoError, quorvane.BinReadError, quorvane.NotFoundError, quorvane.DuplicateIdError,
            quorvane.DuplicateNamespacedIdError, quorvane.InvalidMagicError, quorvane.UnsupportedVersionError,
            quorvane.InvalidNamespaceError, quorvane.CorruptionError, quorvane.DecompressionFailedError,
            quorvane.PathError, quorvane.OtherError, quorvane.MissingFileError, quorvane.WrongKindError,
            quorvane.NoDecoderError, quorvane.DamagedError, quorvane.RefusedError, quorvane.OutputError,
            quorvane.MissingOutputError, quorvane.UsageError]


def describe_error(error: quorvane.DatError) -> str:
    text = f"{error.kind}: {error} ({error.debug})"
    if isinstance(error, quorvane.BinReadError):
        text += f" at {error.position}"
    if isinstance(error, (quorvane.NotFoundError, quorvane.DuplicateIdError, quorvane.DuplicateNamespacedIdError,
                          quorvane.DecompressionFailedError)):
        text += f" id 0x{error.file_id:08X}"
    if isinstance(error, quorvane.PathError):
        text += f" path {error.path}"
    text += f" ({error.error_kind})"
    if isinstance(error, quorvane.WrongKindError):
        text += f" {error.found_kind} for {error.wanted_kind}"
    if isinstance(error, quorvane.NoDecoderError):
        text += f" {error.found_kind}"
    if isinstance(error, quorvane.OutputError):
        text += f" path {error.path}"
    if error.error_kind == "Damaged" and hasattr(error, "ns"):
        text += f" in {error.file}: {error.ns}:0x{error.file_id:08X}"
    return text


def sources(world: Path) -> quorvane.Source:
    portal: quorvane.DatDatabase = quorvane.DatDatabase.open(world / "client_portal.dat")
    cell = quorvane.DatDatabase.open(str(world / "client_cell_1.dat"), quorvane.EOR_CELL_NAMESPACE)
    assert portal.namespace == quorvane.EOR_PORTAL_NAMESPACE and portal.file_length > 0
    with quorvane.open([world / "client_portal.dat", world / "client_cell_1.dat"]) as opened:
        assert isinstance(opened, quorvane.Source) and opened.files
    return quorvane.LayeredResourceResolver([portal, cell])


def browse(world: quorvane.Source, out: Path) -> None:
    kinds: list[FileType] = list(FileType)
    assert FileType.Texture in kinds and quorvane.file_type_of(0x06000001) is FileType.Texture
    print(quorvane.__version__, world, len(world), world.namespaces, quorvane.record_kinds()[:3])
    entry: quorvane.Entry
    for entry in world.entries(kind=FileType.Texture, ns=quorvane.EOR_PORTAL_NAMESPACE):
        kind: Union[FileType, int, None] = entry.kind
        assert entry in world and (entry.namespace, entry.id) in world and entry.id in world
        assert pickle.loads(pickle.dumps(entry)) == entry and kind is not None
        assert world[entry] == world[entry.id] == world[(entry.namespace, entry.id)] == world.get(entry.id)
        assert entry.size == len(world.get(entry.id, entry.namespace))
        flags: quorvane.EntryFlags = entry.flags
        stored: tuple[int, str] = (entry.stored_size, entry.file)
        # A DAT database stores an entry LRS-compressed or as it is.
        assert flags in (quorvane.EntryFlags(0), quorvane.EntryFlags.LRS)
        assert not flags & (quorvane.EntryFlags.ZSTD | quorvane.EntryFlags.PRUNED)
        assert stored[0] > 0 and stored[1].endswith("client_portal.dat")
        record: Any = entry.decode(style="python")
        assert record == world.decode(entry.id, entry.namespace, style="python") == entry.decode(world, style="python")
        paths: list[Path] = entry.export(out / f"0x{entry.id:08X}.png")
        assert paths[0].read_bytes() == entry.export_bytes() == world.export_bytes(entry.id, mip=0)
    assert [e.id for e in world] == [e.id for e in world.entries()]
    world.export(0x02000010, out / "setup.glb", quorvane.EOR_PORTAL_NAMESPACE, mip=0)


def records(world: quorvane.Source) -> None:
    spells: dict[str, Any] = world.decode(0x0E00000E)
    json.dumps(spells)
    data = world.get(0x01000001)
    assert world.get_many([0x01000001], None) == [data]
    mesh = quorvane.decode("gfx_obj", data, style="python")
    assert quorvane.pack("gfx_obj", mesh) == quorvane.pack("gfx_obj", quorvane.decode("gfx_obj", bytearray(data)))


def media(world: quorvane.Source, out: Path) -> None:
    texture = quorvane.Texture.unpack(world.get(0x06000001))
    details: tuple[int, int, int, int, str, Optional[int], bytes] = (
        texture.id, texture.width, texture.height, texture.format_raw, texture.format, texture.default_palette_id,
        texture.source_data)
    image: quorvane.Image = texture.to_rgba8(world, palette_override=0)
    assert (image.width, image.height) == details[1:3] and len(image.tobytes()) == image.width * image.height * 4
    image.to_pil().save(out / "pillow.png")
    image.save(out / "texture.png")
    surface = quorvane.surface_to_rgba8(world, 0x08000001, mip_level=0)
    assert surface.width > 0
    wave_id = world.entries(kind=FileType.Audio)[0].id
    wave = quorvane.Wave.unpack(world.get(wave_id))
    sizes: tuple[int, int, int, Optional[int]] = (wave.id, wave.header_size, wave.data_size, wave.sample_rate)
    assert wave.to_riff_wav()[:4] == b"RIFF" and len(wave.header) + len(wave.data) > 0 and sizes[0] == wave_id


def derived(world: quorvane.Source) -> None:
    terrain: quorvane.SubdividedLandblock = quorvane.subdivide_landblock(world.get(0xA9B4FFFF), subdiv_factor=2, height_scale=2.0, seed=0,
                                           east=None, west=None, north=None, south=None)
    arrays: list[quorvane.Array] = [terrain.positions, terrain.normals, terrain.indices, terrain.terrain_types,
                                    terrain.road_codes]
    assert all(len(a) == a.shape[0] and a.tobytes() and a.dtype for a in arrays)
    heights: tuple[int, int, float, float] = (terrain.vertex_count, terrain.grid_size, terrain.min_z, terrain.max_z)
    geometry: quorvane.MeshGeometry = quorvane.mesh_geometry(world.get(0x01000001))
    for array in (geometry.positions, geometry.normals, geometry.uvs, geometry.indices, geometry.triangle_surfaces,
                  geometry.triangle_double_sided):
        assert array.shape[0] in (geometry.vertex_count, geometry.triangle_count)
    tracks: quorvane.AnimationTracks = quorvane.animation_tracks(world.get(0x03000002))
    assert (tracks.frames, tracks.parts) == tracks.positions.shape[:2] == tracks.rotations.shape[:2]
    assert tracks.root_positions.shape[0] == tracks.root_rotations.shape[0]
    image = quorvane.Texture.unpack(world.get(0x06000001)).to_rgba8(world)
    normals = quorvane.normal_from_luminance(image, strength=1.0)
    bumps = quorvane.height_from_luminance(image.tobytes(), 1.0, width=image.width, height=image.height)
    stats: quorvane.SurfaceStats = quorvane.compute_stats(image)
    summary: tuple[list[float], list[float], float, float, float, float] = (
        stats.mean, stats.std_dev, stats.luminance, stats.variance, stats.dominant_hue, stats.saturation)
    category: quorvane.SurfaceCategory = quorvane.classify(stats, 0)
    assert category in list(quorvane.SurfaceCategory) and len(list(FileType)) == 23 and normals.shape and bumps.shape and heights and summary
    assert quorvane.SurfaceStats() == quorvane.SurfaceStats()


def archives(world: quorvane.Source, world_dir: Path, out: Path) -> None:
    writer = quorvane.QvaWriter(compress=True)
    writer.add(quorvane.EOR_PORTAL_NAMESPACE, 0x01000001, FileType.Model, world.get(0x01000001))
    writer.add_pruned(quorvane.EOR_PORTAL_NAMESPACE, 0x01000002, FileType.Model, world.get(0x01000002))
    writer.write(out / "overlay.qva")
    assert len(writer) == 2
    for reader in (quorvane.QvaReader.open(out / "overlay.qva"), quorvane.QvaReader.open_mmap(out / "overlay.qva")):
        with reader:
            assert reader.get(0x01000001) == world.get(0x01000001)
        reader.close()
    rule = quorvane.ManifestRule(ns=None, file_id=0x01000001, file_type=FileType.Model)
    rule.ns, rule.file_id, rule.file_type = rule.ns, rule.file_id, rule.file_type
    manifest = quorvane.StripperManifest([rule])
    manifest.rules = manifest.rules + quorvane.StripperManifest.logic_only().rules
    assert rule.matches(quorvane.EOR_PORTAL_NAMESPACE, 0x01000001, FileType.Model)
    assert manifest.should_keep_entry(quorvane.EOR_PORTAL_NAMESPACE, 0x01000001, FileType.Model)
    assert manifest.should_keep_file(0x01000001, FileType.Model) and manifest.should_keep(FileType.Model)
    assert quorvane.StripperManifest.micro().rules and quorvane.StripperManifest.boot(0xA9B4).rules
    dependencies: list[tuple[str, int]] = quorvane.collect_model_dependencies(world, 0x02000010, ns="eor/portal")
    assert dependencies
    summary: dict[str, int] = quorvane.strip(portal=world_dir / "client_portal.dat", cell=world_dir / "client_cell_1.dat",
                                             manifest="logic", prune=True, follow_models=False, threads=1,
                                             output=out / "logic.qva")
    assert summary["bytes_written"] == (out / "logic.qva").stat().st_size
    picture: quorvane.Image = quorvane.render_map(world, area="A8B3:AAB5", px=4, threads=1)
    assert (picture.width, picture.height) == (12, 12)
    index = quorvane.ReferenceIndex(world, threads=1)
    users: list[quorvane.Link] = index.used_by(0x01000001)
    assert all(link.how in ("referenced", "mentioned") for link in users) and len(index) > 0
    assert index.references(0x02000010, ns="eor/portal")
    matches: list[quorvane.TextMatch] = index.find("a")
    assert all(isinstance(match.path, str) for match in matches)


def editing(world: quorvane.Source, out: Path) -> None:
    texture = quorvane.Texture.unpack(world.get(0x06000002))
    image = texture.to_rgba8(world)
    colours = quorvane.palette_for_image(image.to_pil(), 16)
    p8 = quorvane.Texture.from_image(image.to_pil(), "P8", colours, id=0x06000002, palette_id=0x04000100)
    assert quorvane.Texture.unpack(p8.pack()).width == texture.width
    assert len(quorvane.pack_palette(0x04000100, colours)) == 8 + 4 * len(colours)
    wave = quorvane.Wave.from_wav(quorvane.Wave.unpack(world.get(0x0A000001)).to_riff_wav(), 0x0A000001)
    overlay = quorvane.Overlay(out / "overlay.qva", world)
    added: list[str] = overlay.replace(0x06000002, quorvane.Texture.from_image(image.to_pil(), id=0x06000002),
                                       source="edited.png")
    overlay.replace(0x0A000001, wave.pack(), ns="eor/portal", format=None, palette=None, resize=False)
    overlay.save()
    statuses = [check["status"] for check in overlay.check()]
    print(added, len(overlay), [record["id"] for record in overlay.records], statuses)


def passes(world: quorvane.Source, out: Path) -> None:
    report: quorvane.VerifyReport = world.verify(threads=1)
    damage: quorvane.Damage = report.damaged
    entry: quorvane.DamagedEntry
    for entry in damage.first:
        print(entry.file, entry.namespace, entry.id, entry.error)
    assert damage.count == 0
    changes = world.diff(world, threads=1)
    assert isinstance(changes, dict)
    assert world.to_sql(out / "passes.sqlite", threads=1).count == 0
    bulk: quorvane.BulkExport = world.export_many(out / "bulk", kinds=[FileType.Texture], threads=1)
    print(bulk.resources, bulk.written, bulk.skipped, bulk.failed.count)
    assert world.export_area("A9B4:A9B4", out / "area.glb")
    tiles: quorvane.Tiles = world.write_tiles(out / "tiles", px=2, threads=1)
    assert tiles.tiles > 0 and tiles.deepest_zoom >= 0 and tiles.damaged.count == 0


def queries(world: quorvane.Source) -> None:
    logic = quorvane.World(world)
    ground = logic.ground(32478.0, 34600.0)
    assert ground is not None and ground["landblock"] == 0xA9B4FFFF
    print(logic.cell_at(32544.0, 34666.0, 62.0))
    print(logic.raycast((32545.2, 34657.1, 63.0), (0.0, 0.0, -1.0)))
    print(logic.line_of_sight((32458.0, 34570.0, 300.0), (32548.0, 34660.0, 300.0)))
    print(len(logic.overlap_sphere((32545.2, 34657.1, 62.0), 2.0)))


def main() -> None:
    world_dir, out = Path(sys.argv[1]), Path(sys.argv[2])
    world = sources(world_dir)
    browse(world, out)
    records(world)
    media(world, out)
    derived(world)
    archives(world, world_dir, out)
    editing(world, out)
    passes(world, out)
    queries(world)
    try:
        world.get(0x06FFFFFF)
    except quorvane.DatError as error:
        assert type(error) in errors()
        print(describe_error(error))


if __name__ == "__main__":
    main()
