"""Reads from several Python threads: the same results as one thread, heavy
calls that let other threads run, and more throughput than one thread."""

import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import quorvane
from conftest import entries_of_kind, run_qv


def work(portal, cell, textures):
    """Fetching, decoding and converting: mostly time spent without the GIL."""
    images = [np.asarray(quorvane.Texture.unpack(portal.get(t)).to_rgba8(portal)).tobytes() for t in textures]
    meshes = [portal.decode(e) for e in (0x01000001, 0x01000002)]
    terrain = np.asarray(quorvane.subdivide_landblock(cell.get(0xA9B4FFFF), subdiv_factor=32).positions).tobytes()
    return images, meshes, terrain


def idle_cores_or_skip():
    load = os.getloadavg()[0]
    cores = os.cpu_count() or 1
    if cores < 2 or load > cores - 1:
        pytest.skip(f"{cores} cores with load {load:.1f}: no idle core to measure parallel speed on")


@pytest.fixture
def job(portal, cell):
    textures = [e.id for e in entries_of_kind(portal, quorvane.FileType.Texture)]
    return lambda _=None: work(portal, cell, textures)


def test_four_threads_give_the_single_thread_results(job):
    expected = job()
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert all(result == expected for result in pool.map(job, range(16)))


def test_heavy_calls_let_other_threads_run(cell):
    landblock = cell.get(0xA9B4FFFF)
    start = time.perf_counter()
    quorvane.subdivide_landblock(landblock, subdiv_factor=96)
    one_call = time.perf_counter() - start

    worker = threading.Thread(target=lambda: [quorvane.subdivide_landblock(landblock, subdiv_factor=96)
                                              for _ in range(3)])
    worker.start()
    longest_gap, last = 0.0, time.perf_counter()
    while worker.is_alive():
        now = time.perf_counter()
        longest_gap, last = max(longest_gap, now - last), now
    worker.join()
    # Holding the GIL, each call would stop this loop for its whole length.
    assert longest_gap < one_call / 2


def best_ratio(alone, threaded, attempts, good_enough):
    """The lowest time of threaded() over alone() in up to `attempts` tries,
    ending early once it is below `good_enough` (a busy machine slows a try)."""
    best = None
    for _attempt in range(attempts):
        start = time.perf_counter()
        alone()
        one = time.perf_counter() - start
        start = time.perf_counter()
        threaded()
        ratio = (time.perf_counter() - start) / one
        best = ratio if best is None else min(best, ratio)
        if best < good_enough:
            break
    return best


def test_four_threads_run_faster_than_one():
    # A heavy call that computes without allocating: many tiny calls spend
    # their time handing the GIL between threads, and calls that allocate
    # large buffers are timed by the allocator's state (mapped pages or
    # reused heap, which earlier tests change), not by the module.
    image = np.random.default_rng(7).integers(0, 256, (1024, 1024, 4), dtype=np.uint8)
    job = lambda _=None: quorvane.compute_stats(image)
    idle_cores_or_skip()
    jobs = 8
    with ThreadPoolExecutor(max_workers=4) as pool:
        best = best_ratio(lambda: [job(i) for i in range(jobs)], lambda: list(pool.map(job, range(jobs))),
                          attempts=3, good_enough=0.9)
    assert best < 0.9, f"four threads took {best:.2f} of one thread's time"


@pytest.fixture(scope="module")
def bulk_meshes(tmp_path_factory):
    """Ids of the test kit's bulk meshes (about 23 KB each), and their database."""
    root = tmp_path_factory.mktemp("bulk")
    run_qv("sample", root, "--bulk", "300")
    with quorvane.DatDatabase.open(root / "client_portal.dat") as portal:
        ids = [e.id for e in portal.entries(kind=quorvane.FileType.Model) if e.size > 10000]
    return root / "client_portal.dat", ids


def test_two_threads_of_mesh_geometry_are_not_slower_than_one(bulk_meshes):
    # The benchmark measures the speed-up; here two threads only must not
    # lose to one, as they do when a call holds the GIL through its work.
    # (A bare get of such a mesh takes about 15 us, about what handing the
    # GIL to the other thread and back costs: its speed on two threads is
    # the benchmark's to show, not a test's.)
    idle_cores_or_skip()
    path, ids = bulk_meshes
    assert len(ids) >= 200
    with quorvane.DatDatabase.open(path) as portal:
        work = lambda part: [quorvane.mesh_geometry(portal.get(i)) for i in part]
        halves = [ids[::2], ids[1::2]]
        with ThreadPoolExecutor(max_workers=2) as pool:
            best = best_ratio(lambda: work(ids), lambda: list(pool.map(work, halves)), attempts=5, good_enough=1.0)
    assert best < 1.1, f"two threads took {best:.2f} of one thread's time"
