"""Batches: one machine's cores and a Dask cluster of two worker processes give the same files,
a rerun gives the same files again, a broken mesh is reported while the others are filled, and
an output appears only once written in full."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import distributed.client
import numpy as np
import pytest
from dask.distributed import Client, LocalCluster

import meshfill
import meshfill._batch as batch_module
from meshfill.distributed import fill_on_cluster
from conftest import KNOT, read_ply_points


def mesh_directory(root, mesh_files):
    directory = pathlib.Path(root) / "meshes"
    directory.mkdir()
    for name, path in mesh_files.items():
        shutil.copy(path, directory / f"{name}.obj")
    (directory / "broken.stl").write_text("solid broken\nthis is no facet\n")
    return sorted(str(p) for p in directory.iterdir())


def files_of(directory):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(directory).iterdir())}


def check_results(results, paths, out_dir, method, n, base_seed):
    assert [r.mesh for r in results] == paths
    for result in results:
        if result.mesh.endswith("broken.stl"):
            assert result.output is None and result.points == 0
            assert result.error.startswith("ValueError: cannot import '" + result.mesh + "'")
            continue
        assert result.error is None, result.error
        assert result.seed == meshfill.seed_for(base_seed, result.mesh)
        # The file holds what the method gives for the mesh and its seed.
        expected = getattr(meshfill, method)(result.mesh, n, seed=result.seed)
        np.testing.assert_array_equal(np.load(result.output), expected)
    # Only the finished files: no partial file left behind.
    assert sorted(os.listdir(out_dir)) == sorted(
        pathlib.Path(p).stem + ".npy" for p in paths if not p.endswith("broken.stl"))


def test_a_directory_on_a_dask_cluster(tmp_path, mesh_files):
    paths = mesh_directory(tmp_path, mesh_files)
    first, second, local = tmp_path / "first", tmp_path / "second", tmp_path / "local"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        assert len(set(client.run(os.getpid).values())) == 2
        results = fill_on_cluster(client, paths, first, "uniform", 3000, base_seed=42)
        rerun = fill_on_cluster(client, paths, second, "uniform", 3000, base_seed=42)
        workers = client.run(lambda: os.getpid())
    assert len(workers) == 2
    check_results(results, paths, first, "uniform", 3000, 42)
    assert files_of(first) == files_of(second)
    assert [r.seed for r in results] == [r.seed for r in rerun]
    # One machine's cores give the same files.
    batched = meshfill.batch(paths, local, "uniform", 3000, base_seed=42, workers=2)
    check_results(batched, paths, local, "uniform", 3000, 42)
    assert files_of(local) == files_of(first)


def test_a_rerun_runs_while_the_client_still_holds_the_first_calls_tasks(
        tmp_path, mesh_files, monkeypatch):
    # The client lets go of a call's futures on its event loop, some time after the call: on a
    # loaded machine the next call can come first. Here they are never let go.
    monkeypatch.setattr(distributed.client.Future, "release", lambda self: None)
    paths = mesh_directory(tmp_path, {"cube": mesh_files["cube"]})
    first, second = tmp_path / "first", tmp_path / "second"
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        fill_on_cluster(client, paths, first, "ray", 500, base_seed=3)
        rerun = fill_on_cluster(client, paths, second, "ray", 500, base_seed=3)
    check_results(rerun, paths, second, "ray", 500, 3)
    assert files_of(second) == files_of(first)


def test_batch_seeds_formats_and_methods(tmp_path, mesh_files):
    paths = [mesh_files["torus"], mesh_files["knot"]]
    results = meshfill.batch(paths, tmp_path / "a", "ray", 500, base_seed=7, format="ply",
                             workers=1)
    other = meshfill.batch(paths, tmp_path / "b", "ray", 500, base_seed=8, format="ply",
                           workers=1)
    for r, o in zip(results, other):
        assert r.error is None and r.output.endswith(".ply") and r.seed != o.seed
        # The program writes the same file for the same seed.
        program_out = tmp_path / "program.ply"
        from conftest import run_program
        run_program("ray", r.mesh, "-n", 500, "--seed", r.seed, "-o", program_out)
        assert pathlib.Path(r.output).read_bytes() == program_out.read_bytes()
    bad = meshfill.batch(paths[:1], tmp_path / "c", "sideways", 10, workers=1)
    assert bad[0].error == "ValueError: unknown method 'sideways' (ray, voxel, uniform or occupancy)"


def test_the_programs_many_meshes_are_the_batchs_files(tmp_path, mesh_files):
    # One call of the program over the directory, seeds from the same base seed and names.
    from conftest import run_program
    paths = mesh_directory(tmp_path, mesh_files)
    for method in ("ray", "voxel", "uniform"):
        results = meshfill.batch(paths, tmp_path / method, method, 400, base_seed=3,
                                 format="ply", workers=2)
        done = run_program(method, *paths, "-n", 400, "--seed", 3, "-j", 2,
                           "-o", f"{tmp_path}/program-{method}/", check=False)
        assert done.returncode == 1, done.stderr
        assert "1 of " + str(len(paths)) + " meshes failed" in done.stderr
        assert files_of(tmp_path / method) == files_of(tmp_path / f"program-{method}")
        assert len(files_of(tmp_path / method)) == len(paths) - 1
        assert [r.error is None for r in results] == [not p.endswith("broken.stl") for p in paths]


def test_a_killed_writer_leaves_the_old_file(tmp_path, mesh_files):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    target = out_dir / "torus.npy"
    target.write_bytes(b"old")
    # The worker dies after writing its data, before the rename that would publish it.
    script = textwrap.dedent(f"""
        import os
        import meshfill._batch as batch
        os.replace = lambda *args: os._exit(9)
        batch.fill_to_file({mesh_files["torus"]!r}, {str(out_dir)!r}, "uniform", 100000)
    """)
    done = subprocess.run([sys.executable, "-c", script], env=os.environ, timeout=120)
    assert done.returncode == 9
    assert target.read_bytes() == b"old"
    leftovers = [p.name for p in out_dir.iterdir() if p.name != "torus.npy"]
    # What it wrote is under a hidden temporary name, never the output's.
    assert all(name.startswith(".torus.npy.") and name.endswith(".part") for name in leftovers)


def test_the_cluster_example(tmp_path, mesh_files):
    paths = mesh_directory(tmp_path, {"torus": mesh_files["torus"]})
    example = pathlib.Path(__file__).resolve().parents[1] / "examples" / "fill_directory_dask.py"
    done = subprocess.run([sys.executable, str(example), str(tmp_path / "meshes"),
                           str(tmp_path / "out"), "-n", "2000", "--seed", "3"],
                          capture_output=True, text=True, env=os.environ, timeout=300)
    assert done.returncode == 1  # the broken mesh
    assert f"{paths[0]}: ValueError: cannot import" in done.stderr
    torus = paths[1]
    np.testing.assert_array_equal(np.load(tmp_path / "out" / "torus.npy"),
                                  meshfill.uniform(torus, 2000, seed=meshfill.seed_for(3, torus)))


def crashing_on(tmp_path, monkeypatch, name):
    """Makes every worker process the batch starts end at once (status 70) when it fills the
    mesh of file name ``name``: a sitecustomize on the workers' path wraps the methods."""
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(textwrap.dedent(f"""
        import os
        import meshfill
        for method in ("ray", "voxel", "uniform"):
            def crashing(mesh, *args, _real=getattr(meshfill, method), **kwargs):
                if os.path.basename(mesh) == {name!r}:
                    os._exit(70)
                return _real(mesh, *args, **kwargs)
            setattr(meshfill, method, crashing)
    """))
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([str(hook), os.environ["PYTHONPATH"]]))


def test_a_mesh_that_crashes_its_worker_fails_alone(tmp_path, mesh_files, monkeypatch):
    paths = mesh_directory(tmp_path, mesh_files)
    paths.remove(next(p for p in paths if p.endswith("broken.stl")))
    crashing_on(tmp_path, monkeypatch, "sphere.obj")
    results = meshfill.batch(paths, tmp_path / "out", "uniform", 2000, base_seed=5, workers=3)
    assert [r.mesh for r in results] == paths
    for result in results:
        if result.mesh.endswith("sphere.obj"):
            assert result.output is None and result.points == 0
            assert result.error.startswith("BrokenProcessPool: the worker process filling it")
            assert result.seed == meshfill.seed_for(5, result.mesh)
            continue
        assert result.error is None, result.error
        np.testing.assert_array_equal(np.load(result.output),
                                      meshfill.uniform(result.mesh, 2000, seed=result.seed))
    assert sorted(os.listdir(tmp_path / "out")) == sorted(
        pathlib.Path(p).stem + ".npy" for p in paths if not p.endswith("sphere.obj"))


def batch_on_one_machine(paths, out_dir, method, n, format):
    return meshfill.batch(paths, out_dir, method, n, format=format, workers=1)


def batch_on_a_cluster(paths, out_dir, method, n, format):
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        return fill_on_cluster(client, paths, out_dir, method, n, format=format)


@pytest.mark.parametrize("run_batch", [batch_on_one_machine, batch_on_a_cluster])
def test_meshes_whose_outputs_meet_are_refused_before_any_work(tmp_path, mesh_files,
                                                               run_batch):
    first, second = tmp_path / "a", tmp_path / "b"
    first.mkdir()
    second.mkdir()
    shutil.copy(mesh_files["cube"], first / "part.obj")
    shutil.copy(mesh_files["torus"], second / "part.stl")
    out_dir = tmp_path / "out"
    cases = [
        ([first / "part.obj", second / "part.stl"], out_dir, "npy",
         f"the points of '{first / 'part.obj'}' and the points of '{second / 'part.stl'}' "
         f"would both go to '{out_dir / 'part.npy'}'; give each mesh a name of its own"),
        ([first / "part.obj"], first, "obj",
         f"the points of '{first / 'part.obj'}' would replace the mesh '{first / 'part.obj'}'"),
    ]
    for paths, directory, format, message in cases:
        try:
            run_batch(paths, directory, "ray", 100, format)
        except ValueError as error:
            assert str(error).startswith(message), error
        else:
            raise AssertionError(f"{paths} were filled")
    assert not out_dir.exists()
    assert sorted(os.listdir(first)) == ["part.obj"]


def test_outputs_are_named_and_made_as_the_program_makes_them(tmp_path, mesh_files):
    import gzip
    meshes = tmp_path / "meshes"
    meshes.mkdir()
    packed = meshes / "torus.obj.gz"
    packed.write_bytes(gzip.compress(pathlib.Path(mesh_files["torus"]).read_bytes()))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    # A temporary left by a writer that died on this machine goes; a living writer's stays.
    import socket
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True, check=True)
    host = socket.gethostname()
    stale = out_dir / f".torus.npy.{host}.{gone.stdout.strip()}.0a1b2c3d.part"
    living = out_dir / f".torus.npy.{host}.{os.getpid()}.4e5f6a7b.part"
    stale.write_bytes(b"half")
    living.write_bytes(b"being written")
    previous = os.umask(0o027)
    try:
        results = meshfill.batch([packed], out_dir, "ray", 300, workers=1)
    finally:
        os.umask(previous)
    assert results[0].error is None, results[0].error
    assert results[0].output == str(out_dir / "torus.npy")
    # What the program writes for the same mesh and seed, with 0666 less the umask.
    from conftest import run_program
    run_program("ray", packed, "-n", 300, "--seed", results[0].seed, "-o",
                tmp_path / "program.npy")
    assert pathlib.Path(results[0].output).read_bytes() == (tmp_path / "program.npy").read_bytes()
    assert os.stat(results[0].output).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(out_dir)) == sorted(["torus.npy", living.name])


@pytest.mark.parametrize("failing", [None, "fsync", "replace"])
def test_write_atomically_syncs_then_renames_and_leaves_no_part_on_failure(
        tmp_path, monkeypatch, failing):
    """The data reaches the disk (fsync of the temporary) before the rename publishes it; a
    failing fsync or rename leaves the old file and no temporary behind."""
    target = tmp_path / "points.npy"
    target.write_bytes(b"old")
    calls = []
    real_fsync, real_replace = os.fsync, os.replace

    def fsync(fd):
        calls.append(("fsync", os.readlink(f"/proc/self/fd/{fd}")))
        if failing == "fsync":
            raise OSError(5, "Input/output error")
        real_fsync(fd)

    def replace(source, destination):
        calls.append(("replace", os.fspath(source), os.fspath(destination)))
        if failing == "replace":
            raise OSError(28, "No space left on device")
        real_replace(source, destination)

    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "replace", replace)
    if failing:
        with pytest.raises(OSError):
            batch_module.write_atomically(str(target), b"new data")
    else:
        batch_module.write_atomically(str(target), b"new data")
    assert calls[0][0] == "fsync"
    temporary = calls[0][1]
    assert os.path.dirname(temporary) == str(tmp_path)
    assert os.path.basename(temporary).startswith(".points.npy.")
    assert temporary.endswith(".part")
    if failing == "fsync":
        assert len(calls) == 1
    else:
        assert calls[1] == ("replace", temporary, str(target))
    assert target.read_bytes() == (b"old" if failing else b"new data")
    assert [p.name for p in tmp_path.iterdir()] == ["points.npy"]


@pytest.mark.parametrize("format", ["npy", "ply"])
def test_a_batchs_file_is_written_from_the_points_without_copies(tmp_path, format):
    # In a fresh process: the peak of a fill and its file beyond the peak of the same fill
    # alone, which the node's 32 bytes a point set. A copy of the points would add 24 bytes a
    # point; writing through bytes (array, encoding, buffer) added three such copies.
    count = 2_000_000
    script = textwrap.dedent(f"""
        import resource
        import meshfill
        from meshfill import _batch
        def peak():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        meshfill.uniform({KNOT!r}, 1000, seed=1)
        points = meshfill.uniform({KNOT!r}, {count}, seed=_batch.seed_for(0, {KNOT!r}))
        del points
        alone = peak()
        result = _batch.fill_to_file({KNOT!r}, {str(tmp_path)!r}, "uniform", {count},
                                     format={format!r})
        assert result.error is None, result.error
        print(peak() - alone)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 8 * count
    expected = meshfill.uniform(KNOT, count, seed=batch_module.seed_for(0, KNOT))
    written = tmp_path / f"knot.{format}"
    got = np.load(written) if format == "npy" else read_ply_points(written)
    np.testing.assert_array_equal(got, expected)
