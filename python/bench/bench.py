"""The Python module's benchmark rows: the loops quorvane_python_peer times
in C++, timed from Python over the same files; the same loops on two
threads against one; and, given a retail-scale world, the two styles of
decode of its largest mesh. Printed as rows of bench.sh's table.

    bench.py DIR PEER_JSON [RETAIL_WORLD_DIR]
"""
import itertools
import json
import marshal
import os
import sys
import time
import tracemalloc
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import quorvane

FIRST_BULK_MESH = 0x01010000
FLOOR_SAMPLE = 1000
MESH_REPEATS = 3  # as in peer.cpp: few runs of the long loop,
IMAGE_REPEATS = 50  # many of the short call
BATCH = 64  # ids per get_many call in the two-thread rows


def best_seconds(run, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def thread_speedup(work, ids, repeats=MESH_REPEATS):
    """Throughput of two threads over one: `work` on every id, split in two halves."""
    return parts_speedup(lambda part: [work(i) for i in part], ids, repeats)


def parts_speedup(run, items, repeats=MESH_REPEATS):
    """Throughput of two threads over one: `run` on all items, then on each half in a thread."""
    halves = [items[::2], items[1::2]]
    one = best_seconds(lambda: run(items), repeats)
    with ThreadPoolExecutor(max_workers=2) as pool:
        two = best_seconds(lambda: list(pool.map(run, halves)), repeats)
    return one, two


def batched(fetch, ids, size=BATCH):
    """fetch (get_many) over `ids` in batches of `size`."""
    return [data for k in range(0, len(ids), size) for data in fetch(ids[k:k + size])]


def value_bytes(make):
    """The memory the value `make()` returns holds, as tracemalloc counts it."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        value = make()
        held = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    del value
    return held


def largest_mesh_rows(world, row):
    """Decode of the retail-scale world's largest mesh: Python style against
    JSON style, each against marshal.loads of the same values."""
    with quorvane.DatDatabase.open(world / "client_portal.dat") as portal:
        mesh = max(portal.entries(kind=quorvane.FileType.Model), key=lambda e: e.size)
        figures = {}
        for style in ("json", "python"):
            decode = lambda: portal.decode(mesh.id, style=style)
            frozen = marshal.dumps(decode())
            figures[style] = (best_seconds(decode, 50), value_bytes(decode),
                              best_seconds(lambda: marshal.loads(frozen), 50))
    label = f"mesh 0x{mesh.id:08X} ({mesh.size} bytes)"
    (json_s, json_b, json_m), (py_s, py_b, py_m) = figures["json"], figures["python"]
    row(f"python: decode style=python, largest retail-scale {label}", f"{py_s * 1e3:.2f} ms",
        f"style=json {json_s * 1e3:.2f} ms", json_s / py_s)
    row("python: memory of the decoded mesh, style=python", f"{py_b / 1024:.0f} KiB",
        f"style=json {json_b / 1024:.0f} KiB", json_b / py_b)
    row("python: decode style=python against marshal.loads of the same values", f"{py_s * 1e3:.2f} ms",
        f"marshal.loads {py_m * 1e3:.2f} ms", py_m / py_s)
    row("python: decode style=json against marshal.loads of the same values", f"{json_s * 1e3:.2f} ms",
        f"marshal.loads {json_m * 1e3:.2f} ms", json_m / json_s)


def main():
    directory, peer = Path(sys.argv[1]), json.loads(Path(sys.argv[2]).read_text())
    retail = Path(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
    meshes = peer["meshes"]
    ids = range(FIRST_BULK_MESH, FIRST_BULK_MESH + meshes)
    with quorvane.DatDatabase.open(directory / "client_portal.dat") as portal:
        def decode_all():
            for i in ids:
                portal.decode(i, "eor/portal")

        decode_s = best_seconds(decode_all, MESH_REPEATS)

        def geometry_all():
            for i in ids:
                geometry = quorvane.mesh_geometry(portal.get(i, "eor/portal"))
                np.asarray(geometry.positions), np.asarray(geometry.indices)

        geometry_s = best_seconds(geometry_all, MESH_REPEATS)
        # CPython's own floor for making these values: unmarshalling them,
        # which does nothing but create the same dicts, lists, ints and floats.
        # (A sample of the meshes: their marshalled form is large.)
        frozen = [marshal.dumps(portal.decode(i, "eor/portal")) for i in ids[:FLOOR_SAMPLE]]
        def unmarshal_all():
            for m in frozen:
                marshal.loads(m)

        floor_s = best_seconds(unmarshal_all, MESH_REPEATS) * meshes / len(frozen)
        texture = quorvane.Texture.unpack((directory / "texture_1024.bin").read_bytes())
        rgba_s = best_seconds(lambda: np.asarray(texture.to_rgba8()), IMAGE_REPEATS)

        # Two threads against one, on the same calls (the mid-size world's meshes).
        mesh_ids = list(ids)
        # CPython's own ceiling for one call per resource: os.pread of the
        # same byte counts, which releases the GIL around the read alone.
        sizes = [len(portal.get(i, "eor/portal")) for i in mesh_ids]
        fd = os.open(directory / "client_portal.dat", os.O_RDONLY)
        try:
            spans = list(zip(itertools.accumulate([0] + sizes[:-1]), sizes))
            threaded = {"os.pread of the same bytes": parts_speedup(
                lambda part: [os.pread(fd, size, at) for at, size in part], spans)}
        finally:
            os.close(fd)
        threaded |= {
            "get": thread_speedup(lambda i: portal.get(i, "eor/portal"), mesh_ids),
            f"get_many, batches of {BATCH}": parts_speedup(
                lambda part: batched(lambda batch: portal.get_many(batch, "eor/portal"), part), mesh_ids),
            "get+mesh_geometry": thread_speedup(
                lambda i: quorvane.mesh_geometry(portal.get(i, "eor/portal")), mesh_ids),
            "decode": thread_speedup(lambda i: portal.decode(i, "eor/portal"), mesh_ids),
        }

    def row(figure, value, baseline, ratio, target=None):
        goal, met = ("-", "-") if target is None else (f">= {target}x", "yes" if ratio >= target else "NO")
        print(f"| {figure} | {value} | {baseline} | {ratio:.2f}x | {goal} | {met} |")

    per_mesh = lambda s: f"{s / meshes * 1e6:.1f} us/mesh"
    # Making the dicts and lists is CPython's own cost, so decode is held to
    # unmarshalling the same values; the C++ decode is shown beside it.
    row(f"python: fetch+decode {meshes} meshes (source.decode)", per_mesh(decode_s),
        f"marshal.loads of the same values {per_mesh(floor_s)}", floor_s / decode_s, 0.9)
    row("  against C++ fetch+unpack", per_mesh(decode_s), f"C++ {per_mesh(peer['mesh_unpack_s'])}",
        peer["mesh_unpack_s"] / decode_s)
    row(f"python: fetch+mesh_geometry {meshes} meshes -> numpy", per_mesh(geometry_s),
        f"C++ fetch+gfx_obj_geometry {per_mesh(peer['mesh_geometry_s'])}", peer["mesh_geometry_s"] / geometry_s, 0.5)
    row("python: to_rgba8 1024x1024 DXT1 -> numpy", f"{rgba_s * 1e3:.2f} ms",
        f"C++ to_rgba8 {peer['rgba_1024_s'] * 1e3:.2f} ms", peer["rgba_1024_s"] / rgba_s, 0.9)
    for name, (one, two) in threaded.items():
        target = None if name in ("decode", "os.pread of the same bytes") else 1.6
        row(f"python: {name} {meshes} meshes on 2 threads", f"{two * 1e3:.0f} ms", f"1 thread {one * 1e3:.0f} ms",
            one / two, target)
    if retail:
        largest_mesh_rows(retail, row)


if __name__ == "__main__":
    main()
