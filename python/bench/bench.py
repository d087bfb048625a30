"""The Python module's benchmark rows: the loops quorvane_python_peer times
in C++, timed from Python over the same files, as rows of bench.sh's table.

    bench.py DIR PEER_JSON
"""
import json
import marshal
import sys
import time
from pathlib import Path

import numpy as np

import quorvane

FIRST_BULK_MESH = 0x01010000
FLOOR_SAMPLE = 1000
MESH_REPEATS = 3  # as in peer.cpp: few runs of the long loop,
IMAGE_REPEATS = 50  # many of the short call


def best_seconds(run, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    directory, peer = Path(sys.argv[1]), json.loads(Path(sys.argv[2]).read_text())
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


if __name__ == "__main__":
    main()
