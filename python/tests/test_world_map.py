"""The world map through Python: the same pixels `qv map` writes."""

import numpy as np
import pytest
from PIL import Image as PILImage

import quorvane
from conftest import run_qv


def test_render_map_equals_qv_map(world, tmp_path):
    out = tmp_path / "map.png"
    run_qv("map", world["cell"], "--area", "A8B3:AAB5", "--px", "16", "-o", out)
    with quorvane.DatDatabase.open(world["cell"]) as cell:
        image = quorvane.render_map(cell, "A8B3:AAB5", 16)
    pixels = np.asarray(image)
    assert pixels.shape == (48, 48, 4) and pixels.dtype == np.uint8
    assert np.array_equal(pixels, np.asarray(PILImage.open(out).convert("RGBA")))
    assert (pixels[..., 3] == 255).all()  # the sample world holds all nine landblocks


def test_render_map_rejects_bad_areas_and_scales(world):
    with quorvane.DatDatabase.open(world["cell"]) as cell:
        with pytest.raises(quorvane.DatError, match="not an area"):
            quorvane.render_map(cell, "A8B3-AAB5", 8)
        with pytest.raises(quorvane.DatError, match="1 to 192"):
            quorvane.render_map(cell, "A8B3:AAB5", 193)
