"""The stub against the module: `mypy --strict` accepts a script using every
stubbed name, the script runs, and stubtest finds the stub equal to the
module. Exits 77 (a skip) without mypy.

    check.py MODULE_DIR QV_EXE
"""

import ast
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def stub_names(stub: Path) -> set[str]:
    """The public names the stub declares: module level and class members."""
    names = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
            if any(ast.unparse(base) == "enum.IntEnum" for base in node.bases):
                continue  # the script goes through every member with list()
            for member in node.body:
                if isinstance(member, (ast.FunctionDef, ast.AnnAssign, ast.Assign)):
                    target = member.name if isinstance(member, ast.FunctionDef) else ast.unparse(
                        member.target if isinstance(member, ast.AnnAssign) else member.targets[0])
                    names.add(target)
        elif isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, (ast.AnnAssign, ast.Assign)):
            names.add(ast.unparse(node.target if isinstance(node, ast.AnnAssign) else node.targets[0]))
    return {name for name in names if not name.startswith("_") or name == "__version__"}


def main() -> int:
    if importlib.util.find_spec("mypy") is None:
        print("mypy is not installed (Debian: mypy): skipped")
        return 77
    module_dir, qv = sys.argv[1], sys.argv[2]
    script = (HERE / "every_name.py").read_text()
    unused = sorted(name for name in stub_names(Path(module_dir) / "quorvane.pyi")
                    if not re.search(rf"\b{re.escape(name)}\b", script))
    if unused:
        print("every_name.py uses none of:", ", ".join(unused))
        return 1
    env = dict(os.environ, MYPYPATH=module_dir, PYTHONPATH=module_dir)
    with tempfile.TemporaryDirectory() as scratch:
        cache = ["--cache-dir", os.path.join(scratch, "mypy-cache")]
        steps = [
            [sys.executable, "-m", "mypy", "--strict", *cache, str(HERE / "every_name.py")],
            [qv, "sample", os.path.join(scratch, "world")],
            [sys.executable, str(HERE / "every_name.py"), os.path.join(scratch, "world"), scratch],
            [sys.executable, "-m", "mypy.stubtest", "--allowlist", str(HERE / "stubtest-allowlist.txt"),
             "--mypy-config-file", os.devnull, "quorvane"],
        ]
        for step in steps:
            print("$", " ".join(step), flush=True)
            if subprocess.run(step, env=env, cwd=scratch).returncode != 0:
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
