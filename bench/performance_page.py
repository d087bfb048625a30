#!/usr/bin/env python3
"""Writes docs/performance.md from the tables scripts/bench.sh printed, so
that the figures people read are the figures last measured.

    performance_page.py TABLES.md PAGE.md --load-before "A B C" [--commit C]

The page starts with when and on what the run was measured (date, commit,
cores, processor, memory, the load average before and after the run, since
the machine may be shared), then holds the tables as printed: each row with
its value, the baseline measured in the same run, their ratio and the
target. The page's hand-kept part, from the heading "## Other measurements"
to its end, is carried over unchanged. The page is replaced only once
written in full.
"""
import argparse
import datetime
import os
import platform
from pathlib import Path

KEPT = "\n## Other measurements\n"


def machine(load_before: str) -> str:
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    load_after = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    return (f"{os.cpu_count()} cores ({model}), {mem_kib / 1048576:.1f} GiB of memory, "
            f"{platform.system()} {platform.release()}; load average (1, 5, 15 minutes) "
            f"{load_before} before the run, {load_after} after it")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("tables", type=Path)
    parser.add_argument("page", type=Path)
    parser.add_argument("--load-before", required=True)
    parser.add_argument("--commit", default="")
    args = parser.parse_args()

    kept = ""
    if args.page.exists():
        old = args.page.read_text()
        if KEPT in old:
            kept = KEPT + old.split(KEPT, 1)[1]
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    commit = f", commit {args.commit}" if args.commit else ""
    text = (
        "# Performance\n\n"
        "<!-- Written by scripts/bench.sh from the run described below; edit the script, not\n"
        "     this part. The part from \"Other measurements\" on is kept by hand. -->\n\n"
        f"Measured by `scripts/bench.sh` on {when}{commit}, on {machine(args.load_before)}.\n\n"
        "Each figure is compared with a baseline measured in the same run on the same machine\n"
        "(another library's decoder, a plain read of the same bytes, the same work on one\n"
        "thread), so a loaded machine moves both; the ratio is the figure over its baseline\n"
        "and the target is what the ratio should meet.\n\n"
        "## Benchmarks\n\n"
        + args.tables.read_text().rstrip("\n") + "\n" + kept)
    temporary = args.page.with_name(args.page.name + ".tmp")
    temporary.write_text(text)
    temporary.replace(args.page)


if __name__ == "__main__":
    main()
