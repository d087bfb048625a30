"""`cmake --install BUILD --component python` into a virtual environment:
the module, its stub and its package metadata, and nothing written into the
build tree."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quorvane


def test_install_into_a_virtual_environment(tmp_path):
    build = os.environ.get("QUORVANE_BUILD_DIR")
    if not build or not shutil.which("cmake"):
        pytest.skip("QUORVANE_BUILD_DIR names no build tree")
    manifest = Path(build) / "install_manifest_python.txt"
    before = (sorted(p.name for p in Path(build).iterdir()), manifest.stat().st_mtime_ns if manifest.exists() else None)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
    environment = dict(os.environ, VIRTUAL_ENV=str(venv))
    environment.pop("PYTHONPATH", None)
    subprocess.run(["cmake", "--install", build, "--component", "python"], env=environment, check=True,
                   capture_output=True)
    after = (sorted(p.name for p in Path(build).iterdir()), manifest.stat().st_mtime_ns if manifest.exists() else None)
    assert after == before
    probe = ("import importlib.metadata, quorvane; "
             "print(importlib.metadata.version('quorvane'), quorvane.__version__, quorvane.__file__)")
    shown = subprocess.run([venv / "bin" / "python", "-c", probe], env=environment, check=True,
                           capture_output=True, text=True).stdout.split()
    assert shown[0] == shown[1] == quorvane.__version__
    assert shown[2].startswith(str(venv))
    site = Path(shown[2]).parent
    assert (site / "quorvane.pyi").is_file() and (site / "quorvane-stubs" / "__init__.pyi").is_file()
    record = (site / f"quorvane-{quorvane.__version__}.dist-info" / "RECORD").read_text().split()
    assert all((site / line.split(",")[0]).is_file() for line in record)
