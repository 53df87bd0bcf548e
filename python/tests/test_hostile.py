"""The module under a careless or hostile caller: values of unexpected types, arrays of the
wrong shape, a fork after a call, the interpreter's exit during a fill, fewer points than
asked. Meshes are made in code (conftest)."""

import os
import pathlib
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import meshfill
from conftest import cube


def run_python(code, timeout=60):
    """Runs `code` in a fresh interpreter that imports this package; gives the finished process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=env)


# NumPy integers stand for ints wherever the module takes one, as operator.index takes them.
@pytest.mark.parametrize("kwargs", [
    {"n": np.int64(200), "seed": 5},
    {"n": 200, "seed": np.uint32(5)},
    {"n": np.int32(200), "seed": np.int16(5), "threads": np.int8(2)},
])
def test_numpy_integers_are_taken_as_ints(kwargs):
    plain = meshfill.uniform(cube(), 200, seed=5)
    np.testing.assert_array_equal(meshfill.uniform(cube(), **kwargs), plain)


def test_numpy_numbers_for_resolution_and_density():
    v, f = cube()
    expected = meshfill.voxel((v, f), 50, resolution=(4, 4, 6), seed=3)
    got = meshfill.voxel((v, f), 50, resolution=(np.int64(4), np.uint8(4), 6), seed=3)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(meshfill.voxel((v, f), 50, resolution=np.int64(4), seed=3),
                                  meshfill.voxel((v, f), 50, resolution=4, seed=3))
    # Density 2 over the volume 8 of the cube: 16 points, as a float32 or a Python float.
    assert len(meshfill.uniform((v, f), density=np.float32(2.0), seed=1)) == 16


@pytest.mark.parametrize("call,error,message", [
    (lambda: meshfill.voxel(cube(), 10, resolution="8"), TypeError,
     "resolution must be an int or three ints, not '8'"),
    (lambda: meshfill.voxel(cube(), 10, resolution="888"), TypeError, "not '888'"),
    (lambda: meshfill.voxel(cube(), 10, resolution=2.5), TypeError, "not 2.5"),
    (lambda: meshfill.voxel(cube(), 10, resolution=[4, 4, "x"]), TypeError, "not [4, 4, 'x']"),
    (lambda: meshfill.voxel(cube(), 10, resolution=(4, 4)), ValueError, "three ints"),
    (lambda: meshfill.uniform(cube(), np.bool_(True)), TypeError, "expected an int"),
    (lambda: meshfill.uniform(cube(), 10, seed=True), TypeError, "expected an int"),
    (lambda: meshfill.uniform(cube(), density=np.bool_(True)), TypeError, "expected a number"),
    (lambda: meshfill.ray("cube\0.obj", 10), ValueError, "NUL byte"),
    (lambda: meshfill.info(pathlib.Path("cube\0.obj")), ValueError, "NUL byte"),
])
def test_bad_values_raise_clear_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


# The extension's own calls check shapes as the package does: a ValueError, never an abort of
# the interpreter (run apart, so an abort fails the case and not the whole suite).
@pytest.mark.parametrize("vertices,faces,message", [
    ("np.zeros((4, 2))", "np.zeros((2, 3), np.int64)",
     "vertices must be of shape (V, 3), not (4, 2)"),
    ("np.zeros((4, 3))", "np.zeros((2, 2), np.int64)",
     "faces must be of shape (F, 3), not (2, 2)"),
    ("np.zeros(12)", "np.zeros((2, 3), np.int64)", "not (12,)"),
])
def test_extension_arrays_of_the_wrong_shape_raise(vertices, faces, message):
    done = run_python(f"""
        import numpy as np
        from meshfill import _meshfill
        try:
            source = _meshfill.MeshSource.from_arrays({vertices}, {faces})
            _meshfill.fill(_meshfill.FillRequest("uniform", source))
        except ValueError as e:
            print("ValueError:", e)
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("ValueError: ") and message in done.stdout, done.stdout


# A mesh 10^-3 across in a box grown by a unit: the ray sampler meets it so rarely that it
# gives up after its run of empty chords, short of the count. The program exits 1 for it; the
# call raises, with the sampler's line, as it does when no point at all was made.
def test_fewer_points_than_asked_raise_as_the_program_fails(tmp_path):
    from conftest import run_program, write_obj
    mesh = cube(0.0005)
    done = run_program("ray", write_obj(tmp_path / "speck.obj", *mesh), "-n", 2000, "--seed", 1,
                       "-o", tmp_path / "p.ply", check=False)
    assert done.returncode == 1, done.stderr
    with pytest.raises(ValueError, match=r"found no inside stretch; made \d+ of 2000 points"):
        meshfill.ray(mesh, 2000, seed=1)


# A fork copies only the thread that forks, not the module's host thread: a child forked after
# a call (os.fork, a default multiprocessing pool on Linux) makes its own and gets the parent's
# points; one forked while a call ran raises at once rather than wait for a thread it lacks.
FORKS = {
    "os.fork after calls": """
        first = {m: getattr(meshfill, m)(mesh, 300, seed=4) for m in ("ray", "voxel", "uniform")}
        pid = os.fork()
        if pid == 0:
            same = all(np.array_equal(getattr(meshfill, m)(mesh, 300, seed=4), first[m])
                       for m in first)
            os._exit(0 if same and meshfill.info(mesh)["closed"] else 3)
        print("child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        """,
    "a fork pool after a call": """
        def work(seed):
            return float(meshfill.uniform(mesh, 100, seed=seed).sum())
        here = [work(s) for s in (1, 2, 3)]
        with multiprocessing.get_context("fork").Pool(2) as pool:
            print("child", 0 if pool.map(work, [1, 2, 3]) == here else 3)
        """,
    "os.fork during a call": """
        from conftest import sphere
        big = sphere(1.0, 48, 64)
        fill = threading.Thread(target=meshfill.ray, args=(big, 3 * 10**6), daemon=True)
        fill.start()
        time.sleep(0.3)
        pid = os.fork()
        if pid == 0:
            try:
                meshfill.uniform(mesh, 10)
                os._exit(3)
            except RuntimeError as e:
                os._exit(0 if "forked while a meshfill call ran" in str(e) else 4)
        status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        fill.join()
        print("child", status)
        """,
}


@pytest.mark.parametrize("case", FORKS)
def test_a_forked_child_fills_or_raises_never_hangs(case):
    done = run_python(textwrap.dedent(f"""
        import multiprocessing, os, sys, threading, time, warnings
        import numpy as np
        import meshfill
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from conftest import cube
        warnings.simplefilter("ignore")
        mesh = cube()
        """) + textwrap.dedent(FORKS[case]), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-2:] == ["child", "0"], done.stdout + done.stderr


# The interpreter's exit while a daemon thread's fill runs: the fill is stopped at its next
# poll and the process ends at once, quietly (it waited for the whole fill, or aborted when the
# thread took the interpreter's lock back during the teardown). The fill alone takes seconds.
def test_exit_stops_a_daemon_threads_fill():
    method, n = "ray", 2 * 10**7  # about 6 s alone
    done = run_python(f"""
        import sys, threading, time, warnings
        import meshfill
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from conftest import sphere
        warnings.simplefilter("ignore")
        big = sphere(1.0, 48, 64)
        meshfill.{method}(big, 10, seed=1)
        threading.Thread(target=meshfill.{method}, args=(big, {n}), daemon=True).start()
        time.sleep(0.3)
        print(time.monotonic(), flush=True)
        """)
    ended = time.monotonic()
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    # At once: a tenth of a second on an idle machine; the bound leaves room for a machine
    # loaded several times over its cores (1.6 s seen beside a parallel build under the
    # sanitizers) and still lies well below the 6 s an exit waiting for the fill would take.
    assert ended - float(done.stdout.split()[-1]) < 3.0
