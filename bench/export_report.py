#!/usr/bin/env python3
"""Prints the export rows of the benchmark table, in report.py's layout:
PNG encoding against libpng's own writer, and qv export --all on two
workers against one.

    export_report.py EXPORT.json --sample-us ONE TWO --bulk-us ONE TWO --bulk-meshes N
"""
import argparse

from report import load, print_table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--sample-us", nargs=2, type=float, metavar=("ONE", "TWO"))
    parser.add_argument("--bulk-us", nargs=2, type=float, metavar=("ONE", "TWO"))
    parser.add_argument("--bulk-meshes", type=int, default=0)
    args = parser.parse_args()
    b = load(args.json)
    rows = []

    def row(figure, value, baseline, ratio, target, met):
        rows.append((figure, value, baseline, ratio, target, "yes" if met else "NO"))

    ours, theirs = "BM_EncodePng", "BM_EncodePng_Baseline_LibpngSimplified"
    if ours in b and theirs in b:
        mbs = b[ours]["bytes_per_second"] / 1e6
        base = b[theirs]["bytes_per_second"] / 1e6
        row("encode_png, 256 x 256 RGBA", f"{mbs:.0f} MB/s", f"png_image_write_to_memory {base:.0f} MB/s",
            f"{mbs / base:.2f}x", ">= 0.9x", mbs / base >= 0.9)
    for label, times in (("qv export --all, sample world", args.sample_us),
                         (f"qv export --all, bulk world ({args.bulk_meshes} meshes + textures)", args.bulk_us)):
        if times:
            one, two = times
            row(f"{label}, 2 workers", f"{two / 1e6:.2f} s", f"1 worker {one / 1e6:.2f} s", f"{one / two:.2f}x",
                ">= 1.6x", one / two >= 1.6)

    print_table(rows)


if __name__ == "__main__":
    main()
