#!/usr/bin/env python3
"""Prints the benchmark table: each figure, its baseline from the same run,
the ratio, the target and whether it is met.

    report.py BENCH.json [--times TIMES.txt] [--world WORLD.json] [--exports EXPORTS.txt]
              [--stack STACK.json]

TIMES.txt holds lines "NAME wall user sys maxrss_kib" of timed qv runs (the
best wall time of each name counts); WORLD.json the figures of
quorvane_bench_world on the retail-scale world; EXPORTS.txt the files and
bytes of each whole-world export ("NAME files bytes"); STACK.json the figures
of quorvane_bench_stack (reading both worlds of the diff, the reference index).
"""
import argparse
import json

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for run in runs:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        run["time_ns"] = run["cpu_time"] * UNIT_NS[run["time_unit"]]
        name = run.get("run_name", run["name"])
        out[name.split("/iterations:")[0]] = run
    return out


def load_times(path):
    """The run with the best wall time of each name: (wall, cpu, maxrss_mib)."""
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 5:
                continue
            name, wall, user, sys_, rss = parts[0], *map(float, parts[1:])
            run = (wall, user + sys_, rss / 1024)
            if name not in out or run[0] < out[name][0]:
                out[name] = run
    return out


def load_exports(path):
    """The files and bytes each named export wrote: lines "NAME files bytes"."""
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                out[parts[0]] = (int(parts[1]), int(parts[2]))
    return out


def print_table(rows):
    """Prints (figure, value, baseline, ratio, target, met) rows as a Markdown table."""
    header = ("figure", "value", "baseline", "ratio", "target", "met")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--times")
    parser.add_argument("--world")
    parser.add_argument("--exports")
    parser.add_argument("--stack")
    args = parser.parse_args()
    b = load(args.json)
    times = load_times(args.times) if args.times else {}
    world_figures = json.load(open(args.world)) if args.world else {}
    exports = load_exports(args.exports) if args.exports else {}
    stack = json.load(open(args.stack)) if args.stack else {}
    rows = []

    def row(figure, value, baseline, ratio, target, met):
        rows.append((figure, value, baseline, ratio, target, "yes" if met else "NO"))

    def have(*names):
        return all(n in b for n in names)

    def gbs(name):
        return b[name]["bytes_per_second"] / 1e9

    def per_s(name, scale=1e6):
        return b[name]["items_per_second"] / scale

    if have("BM_DatGetFile", "BM_DatGetFile_Baseline_Pread"):
        r = gbs("BM_DatGetFile") / gbs("BM_DatGetFile_Baseline_Pread")
        row("DatDatabase::get_file 64 KiB / 1 KiB blocks", f"{gbs('BM_DatGetFile'):.2f} GB/s",
            f"pread {gbs('BM_DatGetFile_Baseline_Pread'):.2f} GB/s", f"{r:.2f}x", ">= 0.5x", r >= 0.5)
    if have("BM_DatOpen", "BM_DatOpen_Baseline_ReadNodes"):
        t, base = b["BM_DatOpen"]["time_ns"] / 1e6, b["BM_DatOpen_Baseline_ReadNodes"]["time_ns"] / 1e6
        row("DatDatabase::open, 100,000 entries", f"{t:.2f} ms", f"node preads {base:.2f} ms", f"{t / base:.2f}x",
            "<= 3x time", t / base <= 3)
        per_entry = b["BM_DatOpen"]["directory_bytes_per_entry"]
        row("  directory memory", f"{per_entry:.1f} B/entry", "-", "-", "<= 64 B/entry", per_entry <= 64)
    if have("BM_QvaLookup/mmap", "BM_QvaLookup_Baseline_LowerBound"):
        base = b["BM_QvaLookup_Baseline_LowerBound"]["time_ns"]
        for source in ("mmap", "file", "bytes"):
            name = f"BM_QvaLookup/{source}"
            if name not in b:
                continue
            t = b[name]["time_ns"]
            target = "<= 5x time" if source == "mmap" else "report"
            row(f"QvaReader::get_file_in_namespace ({source})", f"{t:.0f} ns", f"lower_bound+copy {base:.0f} ns",
                f"{t / base:.2f}x", target, t / base <= 5 or source != "mmap")
    if have("BM_QvaWriterWrite", "BM_QvaWriterWrite_Baseline_Zstd"):
        r = gbs("BM_QvaWriterWrite") / gbs("BM_QvaWriterWrite_Baseline_Zstd")
        row("QvaWriter::write, 200 MiB mixed", f"{gbs('BM_QvaWriterWrite') * 1e3:.0f} MB/s",
            f"ZSTD_compress {gbs('BM_QvaWriterWrite_Baseline_Zstd') * 1e3:.0f} MB/s", f"{r:.2f}x", ">= 0.9x",
            r >= 0.9)
    def scaling(label, one, two, target=1.6):
        """Wall time on two threads against one, with the CPU (user + sys) and
        peak memory of each beside it."""
        r = one[0] / two[0]
        row(label + ", 2 threads", f"{two[0]:.2f} s", f"1 thread {one[0]:.2f} s", f"{r:.2f}x", f">= {target}x",
            r >= target)
        row("  CPU user+sys", f"{two[1]:.2f} s", f"1 thread {one[1]:.2f} s", f"{two[1] / one[1]:.2f}x", "report", True)
        row("  peak memory", f"{two[2]:.0f} MiB", f"1 thread {one[2]:.0f} MiB", "-", "report", True)

    if "strip_1" in times and "strip_2" in times:
        scaling("qv strip 8,000 meshes", times["strip_1"], times["strip_2"])
    if have("BM_DecompressLrs", "BM_DecompressLrs_Baseline_Lz4"):
        # The format caps the bytes a token carries, so the decoder is held to
        # LZ4 per token; bytes per second follow the format's token size.
        lrs, lz4 = b["BM_DecompressLrs"], b["BM_DecompressLrs_Baseline_Lz4"]
        r = lrs["tokens_per_second"] / lz4["sequences_per_second"]
        row("decompress_lrs, 1 MiB resource-like", f"{lrs['tokens_per_second'] / 1e6:.0f} M tokens/s",
            f"LZ4 {lz4['sequences_per_second'] / 1e6:.0f} M seq/s", f"{r:.2f}x", ">= 0.9x", r >= 0.9)
        r = gbs("BM_DecompressLrs") / gbs("BM_DecompressLrs_Baseline_Lz4")
        row("  bytes", f"{gbs('BM_DecompressLrs'):.2f} GB/s, {lrs['bytes_per_token']:.2f} B/token",
            f"LZ4 {gbs('BM_DecompressLrs_Baseline_Lz4'):.2f} GB/s, {lz4['bytes_per_sequence']:.1f} B/seq",
            f"{r:.2f}x", "report", True)
        row("  LRS token mix", f"{lrs['literal_share'] * 100:.0f} % literals",
            f"references {lrs['reference_length']:.1f} B long", "-", "report", True)
    for kind in ("dxt1", "dxt5"):
        ours, peer = f"BM_Dxt/{kind}", f"BM_Dxt_Baseline_Squish/{kind}"
        if have(ours, peer):
            r = per_s(ours) / per_s(peer)
            row(f"decompress_{kind}, 1024 x 1024", f"{per_s(ours):.0f} Mpx/s", f"libsquish {per_s(peer):.0f} Mpx/s",
                f"{r:.2f}x", ">= 3x", r >= 3)
    for fmt in ("a8r8g8b8", "p8"):
        ours, base = f"BM_ToRgba8/{fmt}", "BM_ToRgba8_Baseline_Memcpy"
        if have(ours, base):
            r = gbs(ours) / gbs(base)
            row(f"Texture::to_rgba8 {fmt.upper()}, 1024 x 1024", f"{gbs(ours):.2f} GB/s out",
                f"memcpy {gbs(base):.2f} GB/s", f"{r:.2f}x", ">= 0.3x", r >= 0.3)
    for factor in (4, 8):
        name = f"BM_Subdivide/{factor}"
        if have(name):
            ns = b[name]["ns_per_vertex"]
            row(f"subdivide_landblock factor {factor}", f"{ns:.1f} ns/vertex", "-", "-", "<= 45 ns/vertex", ns <= 45)
            if factor == 4:
                world = b[name]["world_s"]
                row("  whole world (255 x 255) at factor 4", f"{world:.2f} s", "-", "-", "< 3.2 s", world < 3.2)
    base = "BM_Luminance_Baseline_Memcpy"
    for name, label, target in (("BM_NormalFromLuminance", "normal_from_luminance", 100),
                                ("BM_HeightFromLuminance", "height_from_luminance", 100),
                                ("BM_ComputeStats", "compute_stats", 300)):
        if have(name, base):
            mps = per_s(name)
            row(f"{label}, 1024 x 1024", f"{mps:.0f} Mpx/s", f"memcpy {per_s(base):.0f} Mpx/s",
                f"{mps / per_s(base):.3f}x", f">= {target} Mpx/s", mps >= target)

    if world_figures:
        if "world_sample" in times:
            wall, cpu, rss = times["world_sample"]
            row("qv sample --scale retail", f"{wall:.1f} s", f"CPU {cpu:.1f} s", "-", "report", True)
            row("  peak memory", f"{rss:.0f} MiB", "-", "-", "<= 48 MiB", rss <= 48)
        for name in ("portal", "cell"):
            t, raw = world_figures[f"open_{name}_s"], world_figures[f"open_{name}_raw_s"]
            entries = world_figures[f"open_{name}_entries"]
            row(f"world: DatDatabase::open {name}, {entries:,.0f} entries", f"{t * 1e3:.1f} ms",
                f"node preads {raw * 1e3:.1f} ms", f"{t / raw:.2f}x", "<= 3x time", t / raw <= 3)
            per_entry = world_figures[f"open_{name}_bytes_per_entry"]
            row("  directory memory", f"{per_entry:.1f} B/entry", "-", "-", "<= 64 B/entry", per_entry <= 64)
        if "world_ls" in times:
            wall = times["world_ls"][0]
            t = world_figures["open_cell_s"]
            if "world_open" in times:
                opened = times["world_open"][0]
                row("world: qv ls cell > /dev/null", f"{wall * 1e3:.0f} ms", f"qv cat, one entry {opened * 1e3:.0f} ms",
                    f"{wall / opened:.2f}x", "<= 2x time", wall / opened <= 2)
            row("  against open in process", f"{wall * 1e3:.0f} ms", f"open {t * 1e3:.0f} ms", f"{wall / t:.2f}x",
                "report", True)
            row("  peak memory", f"{times['world_ls'][2]:.0f} MiB", "-", "-", "report", True)
        if "world_strip_1" in times and "world_strip_2" in times:
            scaling("world: qv strip --prune", times["world_strip_1"], times["world_strip_2"])
            rss = times["world_strip_2"][2]
            row("  peak memory bound", f"{rss:.0f} MiB", "-", "-", "<= 160 MiB", rss <= 160)
        if "world_verify_1" in times and "world_verify_2" in times:
            # Against decompressing the same frames from memory on one thread:
            # verify reads the file and decodes on both cores.
            floor = world_figures["decompress_frames_s"]
            for threads, target in ((2, 1.5), (1, 0.8)):
                wall = times[f"world_verify_{threads}"][0]
                row(f"world: qv verify, {threads} thread{'s' if threads > 1 else ''}", f"{wall:.2f} s",
                    f"ZSTD_decompressDCtx loop {floor:.2f} s", f"{floor / wall:.2f}x", f">= {target}x",
                    floor / wall >= target)
            if "decompress_frames_cpu_s" in world_figures:
                # CPU seconds: steadier than wall time on a loaded machine.
                floor_cpu = world_figures["decompress_frames_cpu_s"]
                for threads in (1, 2):
                    cpu = times[f"world_verify_{threads}"][1]
                    row(f"  CPU user+sys, {threads} thread{'s' if threads > 1 else ''}", f"{cpu:.2f} s",
                        f"loop {floor_cpu:.2f} s", f"{floor_cpu / cpu:.2f}x", "report", True)
            size = world_figures["archive_bytes"]
            ours, raw = size / times["world_verify_2"][0] / 1e6, size / world_figures["read_archive_s"] / 1e6
            row("  archive bytes", f"{ours:.0f} MB/s", f"read(2) {raw:.0f} MB/s", f"{ours / raw:.2f}x", "report",
                True)
        def export_rows(label, memory, disk, peak_target=None):
            """A whole-world export to disk against the same into memory, its
            files and bytes per second, and its peak memory."""
            files, size = exports[disk]
            wall, mem = times[disk][0], times[memory][0]
            target = "<= 1.2x time" if peak_target is None else "report"
            row(f"world: {label}, 2 workers, to disk", f"{wall:.2f} s", f"to /dev/shm {mem:.2f} s",
                f"{wall / mem:.2f}x", target, wall / mem <= 1.2 or peak_target is not None)
            row("  rate", f"{files / wall:.0f} files/s, {size / wall / 1e6:.0f} MB/s",
                f"{files:,} files, {size / 2**20:.0f} MiB", "-", "report", True)
            rss = max(times[disk][2], times[memory][2])
            if peak_target is None:
                row("  peak memory", f"{rss:.0f} MiB", "-", "-", "report", True)
            else:
                row("  peak memory", f"{rss:.0f} MiB", "-", "-", f"<= {peak_target} MiB", rss <= peak_target)

        if {"world_png_memory_2", "world_png_disk_2"} <= exports.keys():
            export_rows("every texture to PNG", "world_png_memory_2", "world_png_disk_2")
        if "world_png_memory_1" in times and "world_png_memory_2" in times:
            one, two = times["world_png_memory_1"], times["world_png_memory_2"]
            row("world: every texture to PNG, 2 workers", f"{two[0]:.2f} s", f"1 worker {one[0]:.2f} s",
                f"{one[0] / two[0]:.2f}x", ">= 1.7x", one[0] / two[0] >= 1.7)
            row("  CPU user+sys", f"{two[1]:.2f} s", f"1 worker {one[1]:.2f} s", f"{two[1] / one[1]:.2f}x", "report",
                True)
        if {"world_glb_memory_2", "world_glb_disk_2"} <= exports.keys():
            export_rows("every mesh and setup to glb", "world_glb_memory_2", "world_glb_disk_2", peak_target=256)
        if stack and "world_diff" in times:
            # Against reading every byte of both worlds once from the page
            # cache: the diff reads them all, compares the stored bytes and
            # decodes only what differs.
            wall, cpu, rss = times["world_diff"]
            if "world_read_warm" in times:
                # cat of the four files, interleaved with the diff's runs.
                read, read_cpu = times["world_read_warm"][:2]
                row("world: qv diff, 1 % of entries changed", f"{wall:.2f} s",
                    f"cat of both worlds {read:.2f} s ({stack['read_worlds_bytes'] / 1e9:.2f} GB)",
                    f"{wall / read:.2f}x", "<= 1.2x time", wall / read <= 1.2)
                row("  CPU user+sys", f"{cpu:.2f} s", f"cat {read_cpu:.2f} s", f"{cpu / read_cpu:.2f}x", "report", True)
            else:
                read = stack["read_worlds_s"]
                row("world: qv diff, 1 % of entries changed", f"{wall:.2f} s",
                    f"read both worlds {read:.2f} s ({stack['read_worlds_bytes'] / 1e9:.2f} GB)",
                    f"{wall / read:.2f}x", "<= 1.2x time", wall / read <= 1.2)
                row("  CPU user+sys", f"{cpu:.2f} s", "-", "-", "report", True)
            if "world_diff_cold" in times and "world_read_cold" in times:
                cold, cold_read = times["world_diff_cold"][0], times["world_read_cold"][0]
                row("  cold cache", f"{cold:.2f} s", f"cat of both worlds, cold {cold_read:.2f} s",
                    f"{cold / cold_read:.2f}x", "<= 1.2x time", cold / cold_read <= 1.2)
            row("  peak memory", f"{rss:.0f} MiB", "-", "-", "<= 256 MiB", rss <= 256)
            if "world_diff_more" in times:
                wall, cpu, rss = times["world_diff_more"]
                row("world: qv diff, 1,000 more portal resources (ids shift)", f"{wall:.1f} s", f"CPU {cpu:.1f} s",
                    "-", "report", True)
                row("  peak memory", f"{rss:.0f} MiB", "-", "-", "<= 256 MiB", rss <= 256)
        if stack:
            one, two = stack["index_1_s"], stack["index_2_s"]
            row(f"world: reference index, {stack['index_entries']:,.0f} entries, 2 threads", f"{two:.2f} s",
                f"1 thread {one:.2f} s", f"{one / two:.2f}x", ">= 1.6x", one / two >= 1.6)
            row("  CPU", f"{stack['index_2_cpu_s']:.2f} s", f"1 thread {stack['index_1_cpu_s']:.2f} s",
                f"{stack['index_2_cpu_s'] / stack['index_1_cpu_s']:.2f}x", "report", True)
            per_link = stack["index_link_bytes"] / stack["index_links"]
            row("  memory per link", f"{per_link:.1f} B", f"{stack['index_links']:,.0f} links", "-", "<= 32 B",
                per_link <= 32)
            row("  used_by lookups", f"{stack['used_by_per_s'] / 1e3:.0f} k/s",
                f"{stack['used_by_links_per_lookup']:.1f} links each", "-", "report", True)
            row("  peak memory of the process", f"{stack['index_peak_mib']:.0f} MiB", "-", "-", "<= 256 MiB",
                stack["index_peak_mib"] <= 256)
        if "world_sql" in times and "world_sql" in exports:
            wall, cpu, rss = times["world_sql"]
            row("world: qv sql", f"{wall:.1f} s", f"CPU {cpu:.1f} s", "-", "report", True)
            row("  file size", f"{exports['world_sql'][1] / 2**20:.0f} MiB", "-", "-", "report", True)
            row("  peak memory", f"{rss:.0f} MiB", "-", "-", "<= 256 MiB", rss <= 256)
        one, two = world_figures["subdivide_1_s"], world_figures["subdivide_2_s"]
        row(f"world: subdivide {world_figures['landblocks']:,.0f} landblocks at factor 4, 2 threads", f"{two:.2f} s",
            f"1 thread {one:.2f} s", f"{one / two:.2f}x", ">= 1.6x", one / two >= 1.6)
        for reader, label in (("dat", "DatDatabase"), ("qva", "QvaReader mmap")):
            base = world_figures[f"{reader}_reads_1"] / 1e6
            for threads in (2, 4):
                v = world_figures[f"{reader}_reads_{threads}"] / 1e6
                target = ">= 1.6x" if threads == 2 else "report"
                row(f"world: {label} random reads, {threads} threads", f"{v:.0f} MB/s", f"1 thread {base:.0f} MB/s",
                    f"{v / base:.2f}x", target, v / base >= 1.6 or threads != 2)

    print_table(rows)


if __name__ == "__main__":
    main()
