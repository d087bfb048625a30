"""Fixtures: the sample world written by `qv sample`, an archive holding all
of it written through the module, and `qv` itself for reference outputs."""

import json
import os
import subprocess
from pathlib import Path

import pytest

import quorvane


def qv_path() -> str:
    path = os.environ.get("QV_EXE")
    if not path:
        pytest.skip("QV_EXE names no qv binary")
    return path


def run_qv(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    return subprocess.run([qv_path(), *map(str, args)], capture_output=True, check=check)


def qv_json(*args: str):
    return json.loads(run_qv(*args).stdout)


@pytest.fixture(scope="session")
def world(tmp_path_factory) -> dict:
    """Paths of the sample world's portal and cell databases and of an archive of both."""
    root = tmp_path_factory.mktemp("world")
    run_qv("sample", root)
    portal, cell = root / "client_portal.dat", root / "client_cell_1.dat"
    writer = quorvane.QvaWriter()
    for path in (portal, cell):
        with quorvane.DatDatabase.open(path) as db:
            for entry in db:
                writer.add(entry.namespace, entry.id, int(entry.kind or 0), db.get(entry.id, entry.namespace))
    archive = root / "world.qva"
    writer.write(archive)
    return {"portal": portal, "cell": cell, "archive": archive, "dir": root}


@pytest.fixture
def portal(world):
    with quorvane.DatDatabase.open(world["portal"]) as db:
        yield db


@pytest.fixture
def cell(world):
    with quorvane.DatDatabase.open(world["cell"]) as db:
        yield db


@pytest.fixture
def both(portal, cell):
    return quorvane.LayeredResourceResolver([portal, cell])


def entries_of_kind(source, kind) -> list:
    return [e for e in source.entries() if e.kind == kind]
