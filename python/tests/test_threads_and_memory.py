"""What the module promises of memory and threads: the points are C-contiguous arrays made of
the node's own storage (no copy), the interpreter's lock is free while a fill runs, concurrent calls each get
their own points, and Ctrl-C stops a fill itself and leaves the module usable at once."""

import os
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import numpy as np
import pytest

import meshfill
from conftest import KNOT, run_program


def test_points_are_c_contiguous_arrays_made_of_the_nodes_storage(tmp_path):
    points, voxels = meshfill.voxel(KNOT, 20000, resolution=12, seed=4, return_voxels=True)
    for array, shape, strides in [(points, (20000, 3), (24, 8)),
                                  (voxels, (len(voxels), 2, 3), (48, 24, 8))]:
        assert array.shape == shape and array.strides == strides and array.dtype == np.float64
        assert array.flags.c_contiguous and array.flags.aligned and array.flags.writeable
        assert not array.flags.owndata
        assert type(array.base).__name__ == "PyCapsule"
    # Packed in place, every point where the program's file has it, past many of the packing's
    # waves (the first 4096 points, then a third more each time).
    count = 300001
    uniform = meshfill.uniform(KNOT, count, seed=6)
    assert uniform.strides == (24, 8) and uniform.flags.c_contiguous
    run_program("uniform", KNOT, "-n", count, "--seed", 6, "-o", tmp_path / "p.npy")
    np.testing.assert_array_equal(uniform, np.load(tmp_path / "p.npy"))


def test_no_copy_of_the_points_is_allocated():
    count = 10**6
    tracemalloc.start()
    try:
        points = meshfill.uniform(KNOT, count, seed=2)
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        copied = np.array(points)  # what a copy costs, seen by the same probe
        _, copy_peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert copy_peak >= 24 * count
    assert peak < 24 * count / 20
    np.testing.assert_array_equal(copied, points)


def test_points_outlive_everything_else():
    points = meshfill.uniform(KNOT, 5000, seed=8)
    expected = points.copy()
    meshfill.uniform(KNOT, 5000, seed=9)  # the host's scene is cleared and filled again
    view = points[::2]
    del points
    import gc
    gc.collect()
    np.testing.assert_array_equal(view, expected[::2])
    view[0] = 0.0  # the array's storage is its own to write
    assert np.all(view[0] == 0.0)


def test_another_thread_runs_while_a_fill_does():
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        points = meshfill.uniform(KNOT, 10**7, seed=1, threads=1)
        end = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    assert len(points) == 10**7
    during = [t for t in ticks if start < t < end]
    # With the lock held for the whole fill the ticker could not append at all meanwhile.
    assert len(during) >= 20, (len(during), end - start)


def test_concurrent_calls_each_get_their_own_points():
    seeds = range(6)
    expected = {seed: meshfill.ray(KNOT, 3000, seed=seed) for seed in seeds}
    got = {}

    def run(seed):
        got[seed] = meshfill.ray(KNOT, 3000, seed=seed)

    threads = [threading.Thread(target=run, args=(seed,)) for seed in seeds]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for seed in seeds:
        np.testing.assert_array_equal(got[seed], expected[seed])


# The start of the scripts below, each run in a fresh interpreter so that the signal goes to a
# main thread of its own: interrupt_after(delay) sends SIGINT then and notes when in sent[0].
SIGINT_PRELUDE = """
import os, signal, threading, time
import meshfill
sent = []
def interrupt_after(delay):
    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(delay, send).start()
"""


def run_script(body):
    """Runs SIGINT_PRELUDE and then ``body``; gives the "name value" lines it printed as a dict,
    and its whole output."""
    done = subprocess.run([sys.executable, "-c", SIGINT_PRELUDE + textwrap.dedent(body)],
                          capture_output=True, text=True, env=os.environ, timeout=300)
    assert done.returncode == 0, done.stderr
    return dict(line.split(" ", 1) for line in done.stdout.splitlines()), done.stdout


# (method, keyword arguments, count): fills that would run for many seconds.
LONG_FILLS = [
    ("ray", {}, 10**8),
    ("voxel", {}, 10**8),
    # One thread, so that the points the count needs take seconds, not their storage.
    ("uniform", {"threads": 1}, 3 * 10**7),
]


@pytest.mark.parametrize("method,kwargs,count", LONG_FILLS)
def test_ctrl_c_stops_the_fill_itself(method, kwargs, count):
    lines, out = run_script(f"""
        knot, fill, kwargs = {KNOT!r}, meshfill.{method}, {kwargs!r}
        expected = fill(knot, 1000, seed=5, **kwargs)
        rss = lambda: int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        print("rss_before", rss())
        interrupt_after(0.3)
        try:
            fill(knot, {count}, seed=1, **kwargs)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        # The fill has stopped: the process burns no more CPU time (a second's grace first,
        # for a stage that cannot stop half-way on a loaded machine)...
        time.sleep(0.5)
        before = sum(os.times()[:2])
        time.sleep(1.0)
        print("cpu", sum(os.times()[:2]) - before)
        # ... and the next call runs at once, as in a fresh process.
        start = time.perf_counter()
        again = fill(knot, 1000, seed=5, **kwargs)
        print("next", time.perf_counter() - start)
        print("same", bool((again == expected).all()))
        print("rss", rss())
    """)
    assert "interrupted" in lines, out
    # KeyboardInterrupt soon after the signal, long before the fill could have ended.
    assert float(lines["interrupted"]) < 1.5, out
    # A fill left running would keep a core busy for the whole second.
    assert float(lines["cpu"]) < 0.25, out
    # Not after the many seconds the whole fill would take.
    assert float(lines["next"]) < 2.0, out
    assert lines["same"] == "True"
    # What the stopped fill made (a few hundred MB by the signal) is freed.
    assert int(lines["rss"]) - int(lines["rss_before"]) < 64 * 2**20, out


def test_ctrl_c_stops_info_at_its_next_stage():
    # info of a 320,000-triangle sphere runs for seconds in stages (topology, crossings of
    # triangles, the inside rule, chords), each of which ends at the next poll of the request
    # once Ctrl-C comes; some cannot stop half-way. Timed against the whole info of the same
    # mesh in the same process, so that a loaded machine slows both.
    lines, out = run_script("""
        import numpy as np
        rings, segments = 400, 400
        theta = np.linspace(0.0, np.pi, rings + 1)[1:-1]
        phi = np.linspace(0.0, 2 * np.pi, segments, endpoint=False)
        t, p = np.meshgrid(theta, phi, indexing="ij")
        ring = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], -1)
        vertices = np.vstack([[0.0, 0.0, 1.0], ring.reshape(-1, 3), [0.0, 0.0, -1.0]])
        j = np.arange(segments)
        k = (j + 1) % segments
        faces = [np.stack([np.zeros_like(j), 1 + j, 1 + k], -1)]
        for i in range(rings - 2):
            a, b = 1 + i * segments + j, 1 + i * segments + k
            faces += [np.stack([a, a + segments, b + segments], -1),
                      np.stack([a, b + segments, b], -1)]
        last = len(vertices) - 1
        faces.append(np.stack([np.full_like(j, last), 1 + (rings - 2) * segments + k,
                               1 + (rings - 2) * segments + j], -1))
        sphere = (vertices, np.vstack(faces))
        start = time.perf_counter()
        print("closed", meshfill.info(sphere)["closed"])
        whole = time.perf_counter() - start
        print("whole", whole)
        interrupt_after(0.1 * whole)
        try:
            meshfill.info(sphere)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        # The next call runs once the stopped info has ended.
        tetrahedron = (np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1.0]]),
                       np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]))
        meshfill.info(tetrahedron)
        print("stopped", time.perf_counter() - sent[0])
    """)
    assert lines["closed"] == "True", out
    assert "interrupted" in lines, out
    # Without the stops the next call would wait for the whole info, less a tenth of it.
    assert float(lines["stopped"]) < 0.6 * float(lines["whole"]), out


def test_ctrl_c_of_a_waiting_call_leaves_the_running_one_alone():
    # The main thread's call waits behind another thread's; Ctrl-C cancels the waiting call
    # only: it never runs, and the other thread's fill ends with its points.
    lines, out = run_script(f"""
        knot = {KNOT!r}
        expected = meshfill.ray(knot, 2 * 10**6, seed=4)
        other = {{}}
        def fill():
            try:
                other["points"] = meshfill.ray(knot, 2 * 10**6, seed=4)
            except BaseException as e:
                other["error"] = repr(e)
        worker = threading.Thread(target=fill)
        worker.start()
        time.sleep(0.05)
        interrupt_after(0.1)
        try:
            meshfill.uniform(knot, 10**6, seed=1)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        print("running", worker.is_alive())
        worker.join()
        print("other", other.get("error") or bool((other["points"] == expected).all()))
    """)
    assert "interrupted" in lines, out
    # Taken off the queue at once, not after the other fill or the second's wait for a stop.
    assert float(lines["interrupted"]) < 0.8, out
    assert lines["running"] == "True", out
    assert lines["other"] == "True", out
