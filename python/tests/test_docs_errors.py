"""docs/errors.md's Python examples run as written, in order, beside a
sample world (the `world/` folder `qv sample world` makes)."""

import os
import re
from pathlib import Path

from conftest import run_qv

PAGE = Path(__file__).resolve().parents[2] / "docs" / "errors.md"


def test_error_page_python_runs(tmp_path, capsys):
    blocks = re.findall(r"```python\n(.*?)```", PAGE.read_text(), re.S)
    assert len(blocks) >= 2
    run_qv("sample", tmp_path / "world")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        scope: dict = {"__name__": "errors_page"}
        for block in blocks:
            exec(compile(block, str(PAGE), "exec"), scope)
    finally:
        os.chdir(cwd)
    printed = capsys.readouterr().out
    assert "NotFound File ID 0100FFFF not found in provider" in printed
    assert "Texture is not Surface" in printed
    assert "0 damaged entries" in printed
