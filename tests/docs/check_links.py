#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md names a file that exists,
and a heading of it when the link names one (`qv.md#the-world-map`).

    check_links.py SRC

Prints each missing target with the page and line linking to it. Links to
web addresses are not followed.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page: Path) -> set[str]:
    """The anchors of a page's headings, as Markdown renderers make them:
    lower case, punctuation dropped, spaces as hyphens."""
    out, in_code = set(), False
    for line in page.read_text().splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            out.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return out


def main() -> int:
    root = Path(sys.argv[1]).resolve()
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    missing = 0
    for page in pages:
        in_code = False
        for n, line in enumerate(page.read_text().splitlines(), 1):
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                path = (page.parent / file).resolve() if file else page
                if not path.exists():
                    print(f"{page.relative_to(root)}:{n}: missing link target {target}")
                    missing += 1
                elif anchor and path.suffix == ".md" and anchor not in anchors(path):
                    print(f"{page.relative_to(root)}:{n}: no heading for {target}")
                    missing += 1
    print(f"{len(pages)} pages checked, {missing} missing link targets")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
