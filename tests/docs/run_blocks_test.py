#!/usr/bin/env python3
"""run_blocks.py names the file and line of a failing block, runs a page's
blocks in order in one folder, leaves out what a marker leaves out, and
refuses a marker without a reason.

    run_blocks_test.py --qv QV --python-module DIR
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

RUN_BLOCKS = Path(__file__).with_name("run_blocks.py")

PAGE = """# A page

```sh
qv ls world/client_portal.dat > listing.txt
```

```python
assert open("listing.txt").read()     # the sh block ran first, here
value = 1
```

```python
assert value == 2, "stale"
```

<!-- doc-test: skip (needs a browser) -->
```sh
exit 1
```

```text
not run
```

```sh
false
```
"""


def run(root: Path, args, *pages: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(RUN_BLOCKS), "--root", str(root), "--build", str(root),
                           "--qv", args.qv, "--python-module", args.python_module, *pages],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--qv", required=True)
    parser.add_argument("--python-module", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        (root / "page.md").write_text(PAGE)
        r = run(root, args, "page.md")
        print(r.stdout)
        assert r.returncode == 1
        assert "2 sh, 2 python, 0 cpp blocks run, 1 left out" in r.stdout
        assert "FAIL page.md:13: python block failed" in r.stdout and "line 13" in r.stdout and "stale" in r.stdout
        assert "FAIL page.md:26: sh block exited with 1" in r.stdout
        assert r.stdout.count("FAIL") == 2

        (root / "bad.md").write_text("<!-- doc-test: skip -->\n```sh\ntrue\n```\n")
        r = run(root, args, "bad.md")
        print(r.stdout)
        assert r.returncode != 0 and "bad.md:1: a skip marker reads" in r.stdout
    print("run_blocks ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
