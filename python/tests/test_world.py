"""quorvane.World: single queries equal the batch forms and qv query, and the
Python blocks of docs/world-queries.md run as written beside a sample world."""

import json
import os
import re
from pathlib import Path

import numpy as np
import pytest

import quorvane
from conftest import run_qv

DOC = Path(__file__).resolve().parents[2] / "docs" / "world-queries.md"
X0, Y0 = 0xA9 * 192.0, 0xB4 * 192.0


@pytest.fixture
def qworld(both):
    return quorvane.World(both)


def test_single_queries_agree_with_batches_and_qv(world, qworld):
    cell, portal = world["cell"], world["portal"]
    world = qworld
    rng = np.random.default_rng(3)
    points = np.column_stack([rng.uniform(X0 - 192, X0 + 384, 500), rng.uniform(Y0 - 192, Y0 + 384, 500)])
    batch = world.ground(points, threads=2)
    for i in range(0, 500, 50):
        one = world.ground(*points[i])
        assert one["z"] == batch["z"][i] and one["landblock"] == batch["landblock"][i]
    out = run_qv("query", cell, "--source", portal, "--json", "ground", repr(points[0][0]), repr(points[0][1]))
    assert json.loads(out.stdout)["ground"]["z"] == batch["z"][0]

    origins = np.tile([X0 + 97.2, Y0 + 97.1, 63.0], (3, 1))
    directions = np.array([[0, 0, -1], [0, 0, -1], [1, 1, 1]], dtype=float)
    rays = world.raycast(origins, directions, max_distance=10.0)
    hit = world.raycast(tuple(origins[0]), (0.0, 0.0, -1.0), max_distance=10.0)
    assert hit["kind"] == "object" and hit["part"] == 1 and hit["distance"] == rays["distance"][0]
    assert rays["kind"][0] == 2 and rays["mesh"][0] == hit["mesh"]
    only_cells = world.raycast(tuple(origins[0]), (0.0, 0.0, -1.0), max_distance=10.0, what="cells")
    assert only_cells["kind"] == "cell"

    assert world.cell_at(X0 + 96, Y0 + 106, 62.0) == 0xA9B40101
    assert list(world.cell_at(np.array([[X0 + 96, Y0 + 106, 62.0], [X0 + 96, Y0 + 106, 80.0]]))) == [0xA9B40101, 0]
    assert world.ground(-5.0, 5.0) is None
    with pytest.raises(ValueError):
        world.ground(np.zeros((4, 3)))
    with pytest.raises(ValueError):
        world.raycast((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), what="people")
    touched = world.overlap_sphere((X0 + 96.0, Y0 + 96.0, 60.5), 1.0)
    assert any(t["kind"] == "cell" for t in touched)


def test_a_factor_outside_its_range_is_refused(both):
    with pytest.raises(quorvane.DatError):
        quorvane.World(both, terrain_factor=0)


def test_the_documentation_runs(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", DOC.read_text(), re.S)
    assert blocks
    run_qv("sample", tmp_path / "world")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        scope: dict = {"__name__": "docs"}
        for block in blocks:
            exec(compile(block, str(DOC), "exec"), scope)
    finally:
        os.chdir(cwd)

