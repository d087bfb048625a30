#!/usr/bin/env python3
"""Prints the export rows of the benchmark table, in report.py's layout:
PNG encoding of a world's textures against libpng's own writer (speed and
size), and qv export --all of a bulk world on two workers against one.

    export_report.py EXPORT.json --bulk-us ONE TWO --bulk-meshes N
"""
import argparse

from report import load, print_table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--bulk-us", nargs=2, type=float, metavar=("ONE", "TWO"))
    parser.add_argument("--bulk-meshes", type=int, default=0)
    args = parser.parse_args()
    b = load(args.json)
    rows = []

    def row(figure, value, baseline, ratio, target, met):
        rows.append((figure, value, baseline, ratio, target, "yes" if met else "NO"))

    libpng = b.get("BM_EncodePng_Baseline_LibpngSimplified")
    # In the order run: the default level first.
    levels = [run for name, run in b.items() if name.startswith("BM_EncodePng/")]
    if libpng and levels:
        base_mbs, base_size = libpng["bytes_per_second"] / 1e6, libpng["encoded_ratio"]
        textures = int(libpng["textures"])
        for i, run in enumerate(levels):
            level = run["name"].split("/")[1]
            mbs, size = run["bytes_per_second"] / 1e6, run["encoded_ratio"]
            if i == 0:
                # The first level listed is the default, the one the targets hold.
                row(f"encode_png level {level}, {textures} world textures", f"{mbs:.0f} MB/s",
                    f"png_image_write_to_memory {base_mbs:.0f} MB/s", f"{mbs / base_mbs:.2f}x", ">= 5x",
                    mbs / base_mbs >= 5)
                row("  size", f"{size * 100:.1f} % of the pixels", f"libpng {base_size * 100:.1f} %",
                    f"{size / base_size:.3f}x", "<= 1.05x", size / base_size <= 1.05)
            else:
                row(f"  level {level}", f"{mbs:.0f} MB/s, {size * 100:.1f} %", "-", f"{mbs / base_mbs:.2f}x, "
                    f"{size / base_size:.3f}x size", "report", True)
    if args.bulk_us:
        one, two = args.bulk_us
        row(f"qv export --all, bulk world ({args.bulk_meshes} meshes + textures), 2 workers", f"{two / 1e6:.2f} s",
            f"1 worker {one / 1e6:.2f} s", f"{one / two:.2f}x", "report", True)

    print_table(rows)


if __name__ == "__main__":
    main()
