"""Textures from images, waves from WAV files, and overlay archives, against
the sample world and `qv overlay`."""

import numpy as np
import pytest
from PIL import Image as PILImage

import quorvane
from conftest import run_qv, qv_json, entries_of_kind

LOSSLESS = {"R8G8B8", "A8R8G8B8", "A8", "P8", "Index16", "CustomLscapeR8G8B8", "CustomLscapeAlpha"}


def test_textures_from_their_own_pixels_are_the_same_records(portal):
    for entry in entries_of_kind(portal, quorvane.FileType.Texture):
        raw = portal.get(entry.id)
        texture = quorvane.Texture.unpack(raw)
        if texture.format not in LOSSLESS:
            continue
        pixels = np.asarray(texture.to_rgba8(portal))
        palette = None
        if texture.default_palette_id is not None:
            palette_bytes = portal.get(texture.default_palette_id)
            count = int.from_bytes(palette_bytes[4:8], "little")
            palette = [int.from_bytes(palette_bytes[8 + 4 * i:12 + 4 * i], "little") for i in range(count)]
        again = quorvane.Texture.from_image(pixels, texture.format, palette, id=entry.id,
                                            palette_id=texture.default_palette_id or 0)
        assert np.array_equal(np.asarray(again.to_rgba8(portal)), pixels), texture.format
        if texture.format in ("R8G8B8", "A8R8G8B8", "CustomLscapeR8G8B8"):
            assert again.source_data == texture.source_data


def test_pillow_images_and_arrays_and_refusals():
    image = PILImage.new("RGB", (5, 3), (10, 20, 30))
    texture = quorvane.Texture.from_image(image, "Dxt1", id=0x06000009)
    assert (texture.width, texture.height, texture.format) == (5, 3, "Dxt1")
    assert quorvane.Texture.unpack(texture.pack()).source_data == texture.source_data
    rgb = np.zeros((2, 4, 3), dtype=np.uint8)
    assert quorvane.Texture.from_image(rgb, "a8").source_data == bytes(8)
    with pytest.raises(ValueError, match="cannot encode pixel format R5G6B5"):
        quorvane.Texture.from_image(rgb, "R5G6B5")
    with pytest.raises(ValueError, match="needs a palette"):
        quorvane.Texture.from_image(rgb, "P8")
    with pytest.raises(ValueError, match="shaped"):
        quorvane.Texture.from_image(np.zeros((4, 4), dtype=np.uint8))
    colours = quorvane.palette_for_image(rgb)
    assert colours == [0xFF000000]
    assert quorvane.pack_palette(0x04000009, colours) == bytes.fromhex("09000004" "01000000" "000000ff")


def test_waves_from_wav_files_byte_for_byte(portal):
    for entry in entries_of_kind(portal, quorvane.FileType.Audio):
        wave = quorvane.Wave.unpack(portal.get(entry.id))
        again = quorvane.Wave.from_wav(wave.to_riff_wav(), entry.id)
        assert again.to_riff_wav() == wave.to_riff_wav()
        assert again.pack() == portal.get(entry.id)
    with pytest.raises(quorvane.OtherError, match="not a usable WAV file"):
        quorvane.Wave.from_wav(b"RIFF")


def test_overlay_replace_save_and_check(world, portal, tmp_path):
    path = tmp_path / "mods.qva"
    overlay = quorvane.Overlay(path, portal)
    texture_id = 0x06000002
    pixels = np.array(quorvane.Texture.unpack(portal.get(texture_id)).to_rgba8(portal))
    pixels[:, :, :3] = (200, 10, 10)
    png = tmp_path / "red.png"
    PILImage.fromarray(pixels, "RGBA").save(png)
    assert overlay.replace(texture_id, png.read_bytes(), source="red.png") == ["eor/portal:0x06000002"]
    wave_id = 0x0A000001
    wav = quorvane.Wave.unpack(portal.get(wave_id)).to_riff_wav()
    overlay.replace(wave_id, quorvane.Wave.from_wav(wav, wave_id))
    # Bytes of another kind are refused as qv replace refuses them.
    with pytest.raises(quorvane.OtherError, match="a Texture, not"):
        overlay.replace(wave_id, portal.get(texture_id))
    with pytest.raises(quorvane.OtherError, match="the PNG is"):
        overlay.replace(0x06000003, _png_bytes(tmp_path))
    overlay.save()
    assert len(overlay) == 2

    records = qv_json("overlay", "ls", path, "--json")
    assert [r["id"] for r in records] == [texture_id, wave_id]
    assert records[0]["source"] == "red.png" and records[0]["original_file"] == "client_portal.dat"
    assert [r["status"] for r in overlay.check()] == ["unchanged", "unchanged"]
    assert run_qv("overlay", "check", path, world["portal"]).returncode == 0

    # The stack serves the new pixels.
    with quorvane.open([path, world["portal"]]) as stack:
        served = np.asarray(quorvane.Texture.unpack(stack.get(texture_id)).to_rgba8(stack))
    assert np.array_equal(served, pixels)

    # Reopened, the overlay keeps what it held.
    again = quorvane.Overlay(path, portal)
    assert again.records == overlay.records


def _png_bytes(tmp_path) -> bytes:
    small = tmp_path / "small.png"
    PILImage.new("RGBA", (3, 3)).save(small)
    return small.read_bytes()
