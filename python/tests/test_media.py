"""Images, sounds and derived assets against the C++ outputs of `qv export`."""

import io
import json
import struct

import numpy as np
import pytest
from PIL import Image as PILImage

import quorvane
from conftest import run_qv, entries_of_kind


def png_pixels(path) -> np.ndarray:
    return np.asarray(PILImage.open(path).convert("RGBA"))


def test_texture_images_equal_the_library_conversion(world, portal, tmp_path):
    textures = entries_of_kind(portal, quorvane.FileType.Texture)
    assert len(textures) >= 8
    for entry in textures:
        texture = quorvane.Texture.unpack(portal.get(entry.id))
        image = texture.to_rgba8(portal)
        pixels = np.asarray(image)
        assert pixels.shape == (texture.height, texture.width, 4) and pixels.dtype == np.uint8
        assert np.shares_memory(pixels, np.asarray(image))  # a view of the image, not a copy
        assert not pixels.flags.writeable
        out = tmp_path / f"{entry.id:08x}.png"
        run_qv("export", world["portal"], hex(entry.id), "-o", out)
        assert np.array_equal(pixels, png_pixels(out)), texture.format
        assert bytes(image) == image.tobytes() == pixels.tobytes()


def test_palettized_texture_needs_its_palette(portal):
    palettized = [quorvane.Texture.unpack(portal.get(e.id)) for e in entries_of_kind(portal, quorvane.FileType.Texture)]
    texture = next(t for t in palettized if t.format == "P8")
    with pytest.raises(quorvane.OtherError, match="palette"):
        texture.to_rgba8()


def test_surface_images_equal_qv_export(world, portal, tmp_path):
    for entry in entries_of_kind(portal, quorvane.FileType.Surface):
        image = quorvane.surface_to_rgba8(portal, entry.id)
        out = tmp_path / f"{entry.id:08x}.png"
        run_qv("export", world["portal"], hex(entry.id), "-o", out)
        assert np.array_equal(np.asarray(image), png_pixels(out))
    with pytest.raises(quorvane.NotFoundError):
        quorvane.surface_to_rgba8(portal, 0x08FFFFFF)


def test_waves_equal_qv_export(world, portal, tmp_path):
    waves = entries_of_kind(portal, quorvane.FileType.Audio)
    assert waves
    for entry in waves:
        wave = quorvane.Wave.unpack(portal.get(entry.id))
        out = tmp_path / f"{entry.id:08x}.wav"
        run_qv("export", world["portal"], hex(entry.id), "-o", out)
        riff = wave.to_riff_wav()
        assert riff == out.read_bytes()
        assert riff[:4] == b"RIFF" and len(riff) == len(wave.header) + len(wave.data) + 28


def test_landblock_mesh_arrays(cell):
    centre = cell.get(0xA9B4FFFF)
    mesh = quorvane.subdivide_landblock(centre, subdiv_factor=2, east=cell.get(0xAAB4FFFF))
    positions, normals, indices = (np.asarray(a) for a in (mesh.positions, mesh.normals, mesh.indices))
    assert mesh.grid_size == 17 and mesh.vertex_count == 17 * 17
    assert positions.shape == (289, 3) and positions.dtype == np.float32
    assert normals.shape == (289, 3) and np.allclose(np.linalg.norm(normals, axis=1), 1.0, atol=1e-4)
    assert indices.shape == (384 * 4 // 3, 3) and indices.dtype == np.uint32 and indices.max() < 289
    assert positions[:, 2].min() == pytest.approx(mesh.min_z) and positions[:, 2].max() == pytest.approx(mesh.max_z)
    assert np.asarray(mesh.terrain_types).shape == (289,)
    with pytest.raises(quorvane.OtherError, match="subdiv_factor must be >= 1"):
        quorvane.subdivide_landblock(centre, subdiv_factor=0)
    with pytest.raises(quorvane.BinReadError):
        quorvane.subdivide_landblock(centre[:100])


def glb_mesh(path):
    """Positions and the triangles of every primitive of a one-mesh glb."""
    data = path.read_bytes()
    json_length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + json_length])
    binary = data[20 + json_length + 8:]

    def accessor(index, dtype, width):
        a = gltf["accessors"][index]
        view = gltf["bufferViews"][a["bufferView"]]
        start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        return np.frombuffer(binary, dtype, a["count"] * width, start).reshape(-1, width)

    (mesh,) = gltf["meshes"]
    positions = accessor(mesh["primitives"][0]["attributes"]["POSITION"], np.float32, 3)
    triangles = np.concatenate([accessor(p["indices"], np.uint32, 1).reshape(-1, 3) for p in mesh["primitives"]])
    return positions, triangles


def test_mesh_geometry_is_the_glb_exports_geometry(world, portal, tmp_path):
    decorated = 0x01000010  # quads seen from both sides, a back side of its own, a second UV
    run_qv("export", world["portal"], hex(decorated), "-o", tmp_path / "mesh.glb")
    glb_positions, glb_triangles = glb_mesh(tmp_path / "mesh.glb")
    mesh = quorvane.mesh_geometry(portal.get(decorated))
    positions, normals, indices = (np.asarray(a) for a in (mesh.positions, mesh.normals, mesh.indices))
    assert np.array_equal(positions, glb_positions)
    assert sorted(map(tuple, indices.tolist())) == sorted(map(tuple, glb_triangles.tolist()))
    assert np.asarray(mesh.uvs).shape == (mesh.vertex_count, 2)
    sides = np.asarray(mesh.triangle_double_sided)
    surfaces = np.asarray(mesh.triangle_surfaces)
    assert sides.shape == surfaces.shape == (mesh.triangle_count,) and set(sides) == {0, 1}
    # A back side's vertices stand where the front's do, facing the other way.
    front = {tuple(p): n for p, n in zip(positions.tolist(), normals.tolist())}
    assert any(front[tuple(p)] == [-c for c in n] for p, n in zip(positions.tolist(), normals.tolist()))
    with pytest.raises(quorvane.BinReadError):
        quorvane.mesh_geometry(portal.get(decorated)[:40])


def test_maps_stats_and_class():
    flat = np.full((8, 8, 4), 200, dtype=np.uint8)
    normals = np.asarray(quorvane.normal_from_luminance(flat))
    assert normals.shape == (8, 8, 3) and (normals == [128, 128, 255]).all()
    ramp = np.zeros((4, 16, 4), dtype=np.uint8)
    ramp[:, :, :3] = (np.arange(16) * 16)[None, :, None]
    heights = np.asarray(quorvane.height_from_luminance(ramp.tobytes(), width=16, height=4))
    assert heights.shape == (4, 16) and heights.min() == 0 and heights.max() == 255
    assert quorvane.height_from_luminance(flat).shape == (0,)

    stats = quorvane.compute_stats(flat)
    assert stats.mean == pytest.approx([200 / 255] * 3) and stats.variance == pytest.approx(0.0)
    assert quorvane.compute_stats(flat.tobytes(), width=8, height=8) == stats
    assert quorvane.compute_stats(b"", width=0, height=0).luminance == 0.0
    assert isinstance(quorvane.classify(stats, 0), quorvane.SurfaceCategory)
    with pytest.raises(TypeError):
        quorvane.compute_stats(flat.tobytes())
