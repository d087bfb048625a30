"""The stub against the module: `mypy --strict` accepts a script using every
stubbed name, the script runs, and stubtest finds the stub equal to the
module. Exits 77 (a skip) without mypy.

    check.py MODULE_DIR QV_EXE
"""

import importlib.util
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main() -> int:
    if importlib.util.find_spec("mypy") is None:
        print("mypy is not installed (Debian: mypy): skipped")
        return 77
    module_dir, qv = sys.argv[1], sys.argv[2]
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
