#!/usr/bin/env python3
"""Runs the documentation: every fenced ```sh, ```python and ```cpp block of
README.md and docs/*.md.

    run_blocks.py --root SRC --build BUILD --qv QV --python-module DIR [PAGE...]

Each page runs in a folder of its own holding the sample world (`qv sample
world`) and a link `build` to the build tree, so a page reads as a newcomer
types it after `bash scripts/test.sh`: `qv` on the PATH (the build tree's),
the Python module importable (the build tree's). The shell blocks of a page
run in order with bash -e (a pipe's status is its last command's, so
`qv dump ... | head` reads as typed); its Python blocks run in order in one shared
scope, as one interpreter session would. The C++ blocks of every page are
compiled against the package `cmake --install` makes (as tests/consumer
builds against it): a block with a main() is linked and run in a folder
holding the sample world, any other is compiled only.

A block needing what the test cannot give it (retail data, a browser, a
server that runs until interrupted) is left out by a comment on the line
just above its fence, with the reason:

    <!-- doc-test: skip (serves until interrupted) -->

A failing block is named by its file and line.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from dataclasses import dataclass
from pathlib import Path

FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
SKIP = re.compile(r"^<!--\s*doc-test:\s*skip\s*\((?P<reason>[^)]*)\)\s*-->\s*$")
RUN = ("sh", "python", "cpp")


@dataclass
class Block:
    page: Path       # as named in messages: relative to the source root
    line: int        # line of the first line of code (the one after the fence)
    lang: str
    code: str
    skip: str | None  # the reason it is left out


def blocks_of(root: Path, page: Path) -> list[Block]:
    lines = (root / page).read_text().splitlines()
    out, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        lang, start = m.group(1), i + 1
        end = start
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        if end == len(lines):
            raise SystemExit(f"{page}:{i + 1}: code block never closed")
        skip = None
        if i > 0 and "doc-test" in lines[i - 1]:
            s = SKIP.match(lines[i - 1].strip())
            if not s or not s.group("reason").strip():
                raise SystemExit(f"{page}:{i}: a skip marker reads <!-- doc-test: skip (REASON) -->")
            skip = s.group("reason").strip()
        if lang in RUN:
            out.append(Block(page, start + 1, lang, "\n".join(lines[start:end]) + "\n", skip))
        i = end + 1
    return out


def page_folder(work: Path, name: str, qv: Path, build: Path) -> Path:
    folder = work / name
    folder.mkdir()
    subprocess.run([str(qv), "sample", str(folder / "world")], check=True, stdout=subprocess.DEVNULL)
    (folder / "build").symlink_to(build)
    return folder


def run_page(blocks: list[Block], folder: Path, env: dict) -> list[str]:
    failures = []
    scope: dict = {"__name__": "__doc__"}
    for b in blocks:
        if b.lang == "sh":
            r = subprocess.run(["bash", "-e", "-c", b.code], cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
            if r.returncode != 0:
                failures.append(f"{b.page}:{b.line}: sh block exited with {r.returncode}:\n{r.stdout}")
        elif b.lang == "python":
            # Padded so that a traceback's line is the page's line.
            source = "\n" * (b.line - 1) + b.code
            cwd = os.getcwd()
            os.chdir(folder)
            try:
                exec(compile(source, str(b.page), "exec"), scope)
            except BaseException:
                failures.append(f"{b.page}:{b.line}: python block failed:\n{traceback.format_exc()}")
            finally:
                os.chdir(cwd)
    return failures


def run_cpp(blocks: list[Block], root: Path, build: Path, work: Path, qv: Path) -> list[str]:
    prefix, project = work / "prefix", work / "cpp"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    project.mkdir()
    cmake = ["cmake_minimum_required(VERSION 3.25)", "project(doc_blocks LANGUAGES CXX)",
             "set(CMAKE_CXX_STANDARD 23)", "find_package(quorvane CONFIG REQUIRED)"]
    for n, b in enumerate(blocks):
        # #line: the compiler names the page's file and line.
        (project / f"block_{n}.cpp").write_text(f'#line {b.line} "{root / b.page}"\n{b.code}')
        kind = "add_executable" if re.search(r"\bint\s+main\s*\(", b.code) else "add_library"
        cmake.append(f"{kind}(block_{n} {'STATIC ' if kind == 'add_library' else ''}block_{n}.cpp)")
        cmake.append(f"target_link_libraries(block_{n} PRIVATE quorvane::dat quorvane::export)")
    (project / "CMakeLists.txt").write_text("\n".join(cmake) + "\n")
    out = project / "build"
    subprocess.run(["cmake", "-S", str(project), "-B", str(out), "-G", "Ninja",
                    f"-DCMAKE_PREFIX_PATH={prefix}"], check=True, stdout=subprocess.DEVNULL)
    r = subprocess.run(["cmake", "--build", str(out), "-j2", "--", "-k", "0"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    failures = []
    folder = None
    for n, b in enumerate(blocks):
        exe, lib = out / f"block_{n}", out / f"libblock_{n}.a"
        if not exe.exists() and not lib.exists():
            failures.append(f"{b.page}:{b.line}: cpp block does not compile")
        elif exe.exists():
            folder = folder or page_folder(work, "cpp-run", qv, build)
            run = subprocess.run([str(exe)], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, timeout=600)
            if run.returncode != 0:
                failures.append(f"{b.page}:{b.line}: cpp block exited with {run.returncode}:\n{run.stdout}")
    if failures and r.returncode != 0:
        failures.append("compiler output:\n" + r.stdout)
    return failures


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--qv", type=Path, required=True)
    parser.add_argument("--python-module", type=Path, required=True)
    parser.add_argument("pages", nargs="*", type=Path, help="pages relative to the root (default: all)")
    args = parser.parse_args()
    root = args.root.resolve()
    pages = args.pages or [Path("README.md")] + sorted(p.relative_to(root) for p in (root / "docs").glob("*.md"))

    env = dict(os.environ)
    env["PATH"] = f"{args.qv.resolve().parent}{os.pathsep}{env.get('PATH', '')}"
    env["PYTHONPATH"] = f"{args.python_module.resolve()}{os.pathsep}{env.get('PYTHONPATH', '')}".rstrip(os.pathsep)
    sys.path.insert(0, str(args.python_module.resolve()))
    os.environ["PATH"] = env["PATH"]  # for the Python blocks' own subprocesses

    failures, cpp, counts = [], [], {"sh": 0, "python": 0, "cpp": 0, "skipped": 0}
    with tempfile.TemporaryDirectory(prefix="quorvane-docs-") as tmp:
        work = Path(tmp)
        for page in pages:
            blocks = blocks_of(root, page)
            for b in blocks:
                counts["skipped" if b.skip else b.lang] += 1
            runnable = [b for b in blocks if not b.skip and b.lang != "cpp"]
            cpp += [b for b in blocks if not b.skip and b.lang == "cpp"]
            if runnable:
                folder = page_folder(work, str(page).replace("/", "_"), args.qv, args.build.resolve())
                failures += run_page(runnable, folder, env)
        if cpp:
            failures += run_cpp(cpp, root, args.build.resolve(), work, args.qv)
    print(f"{len(pages)} pages: {counts['sh']} sh, {counts['python']} python, {counts['cpp']} cpp blocks run, "
          f"{counts['skipped']} left out")
    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
