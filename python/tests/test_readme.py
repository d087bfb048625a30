"""The README's Python section runs as written, in order, beside a sample
world (the `world/` folder its first command makes)."""

import os
import re
from pathlib import Path

from conftest import run_qv

README = Path(__file__).resolve().parents[2] / "README.md"


def python_blocks() -> list[str]:
    section = README.read_text().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_python_section_runs(tmp_path, capsys):
    blocks = python_blocks()
    assert len(blocks) >= 3
    run_qv("sample", tmp_path / "world")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        scope: dict = {"__name__": "readme"}
        for block in blocks:
            exec(compile(block, str(README), "exec"), scope)
    finally:
        os.chdir(cwd)
    for name in ("texture.png", "setup.glb", "overlay.qva"):
        assert (tmp_path / name).stat().st_size > 0
