"""The module against the program: the same points for the same mesh, method, count and seed;
arrays and paths alike; the program's errors as Python exceptions, with a later call unharmed."""

import gzip
import json
import pathlib
import re
import types
import warnings

import numpy as np
import pytest

import meshfill
from conftest import cube, read_ply_points, run_program, sphere, torus, write_obj

# (method, program options, keyword arguments of the module's function)
RUNS = [
    ("ray", [], {}),
    ("voxel", ["-r", "12"], {"resolution": 12}),
    ("voxel", ["-r", "5,9,7"], {"resolution": (5, 9, 7)}),
    ("uniform", [], {}),
    ("uniform", ["--threads", "1"], {"threads": 1}),
]


@pytest.mark.parametrize("mesh", ["knot", "torus", "cube"])
@pytest.mark.parametrize("method,flags,kwargs", RUNS)
def test_same_points_as_the_program(tmp_path, mesh_files, mesh, method, flags, kwargs):
    out = tmp_path / "points.ply"
    for seed, count in [(7, 3000), (123456789, 501)]:
        run_program(method, mesh_files[mesh], "-n", count, "--seed", seed, "-o", out, *flags)
        expected = read_ply_points(out)
        got = getattr(meshfill, method)(mesh_files[mesh], count, seed=seed, **kwargs)
        assert got.shape == expected.shape and got.dtype == np.float64
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("method", ["ray", "voxel", "uniform"])
def test_gzipped_mesh_gives_the_points_of_the_file(tmp_path, mesh_files, method):
    packed = tmp_path / "knot.obj.gz"
    packed.write_bytes(gzip.compress(pathlib.Path(mesh_files["knot"]).read_bytes()))
    fill = getattr(meshfill, method)
    np.testing.assert_array_equal(fill(packed, 700, seed=5), fill(mesh_files["knot"], 700, seed=5))
    assert meshfill.info(packed)["triangles"] == meshfill.info(mesh_files["knot"])["triangles"]


@pytest.mark.parametrize("method,flags,kwargs", RUNS[:2] + RUNS[3:4])
def test_density_gives_the_programs_count_and_points(tmp_path, mesh_files, method, flags,
                                                      kwargs):
    out = tmp_path / "points.ply"
    for density in (250, 1234.5):
        run_program(method, mesh_files["torus"], "--density", density, "--seed", 3, "-o", out,
                    *flags)
        expected = read_ply_points(out)
        got = getattr(meshfill, method)(mesh_files["torus"], density=density, seed=3, **kwargs)
        np.testing.assert_array_equal(got, expected)
        volume = meshfill.info(mesh_files["torus"])["signed_volume"]
        assert len(got) == round(density * volume)


def test_voxel_list_as_the_program_writes_it(tmp_path, mesh_files):
    voxels_file = tmp_path / "voxels.ply"
    run_program("voxel", mesh_files["knot"], "-r", "10", "-n", 100, "--seed", 3,
                "-o", tmp_path / "p.ply", "--voxels", voxels_file)
    corners = read_ply_points(voxels_file)
    points, voxels = meshfill.voxel(mesh_files["knot"], 100, resolution=10, seed=3,
                                    return_voxels=True)
    assert voxels.shape == (len(corners) // 2, 2, 3) and len(voxels) > 0
    np.testing.assert_array_equal(voxels.reshape(-1, 3), corners)
    assert np.all(voxels[:, 0] < voxels[:, 1])
    # The points lie in the voxels.
    inside = ((points[:, None, :] >= voxels[None, :, 0] - 1e-12) &
              (points[:, None, :] <= voxels[None, :, 1] + 1e-12)).all(axis=2).any(axis=1)
    assert inside.all()


def test_info_is_the_programs_report(mesh_files):
    for name in ("knot", "torus"):
        expected = json.loads(run_program("info", mesh_files[name], "--json").stdout)
        assert meshfill.info(mesh_files[name]) == expected


class Shape:
    def __init__(self, vertices, faces):
        self.vertices, self.faces = vertices, faces


@pytest.mark.parametrize("make", [cube, sphere, torus])
@pytest.mark.parametrize("method", ["ray", "voxel", "uniform"])
def test_arrays_and_paths_give_the_same_points(tmp_path, make, method):
    vertices, faces = make()
    # Files hold single precision, so the arrays are given in it too.
    vertices = vertices.astype(np.float32)
    path = write_obj(tmp_path / "mesh.obj", vertices, faces)
    fill = getattr(meshfill, method)
    expected = fill(path, 2000, seed=11)
    for mesh in [(vertices, faces), (vertices.astype(np.float64), faces.astype(np.int32)),
                 Shape(vertices, faces.astype(np.int64)),
                 (np.asfortranarray(vertices), faces[:, :].copy(order="F")),
                 (vertices.tolist(), faces.tolist())]:
        np.testing.assert_array_equal(fill(mesh, 2000, seed=11), expected)
    assert meshfill.info((vertices, faces))["triangles"] == meshfill.info(path)["triangles"]


def test_arrays_are_joined_as_a_files_mesh(tmp_path):
    # A cube stored with three vertices per face, as an STL holds it: joined, it is closed.
    vertices, faces = cube()
    split = vertices[faces.reshape(-1)]
    report = meshfill.info((split, np.arange(len(split)).reshape(-1, 3)))
    assert report["vertices"] == 8 and report["closed"]


def program_error(*args):
    done = run_program(*args, check=False)
    assert done.returncode != 0
    line = done.stderr.strip().splitlines()[-1]
    assert line.startswith("meshfill: ")
    # Usage errors point to the command line's help, which Python's calls have no use for.
    return re.sub(r" \(see 'meshfill [a-z]+ --help'\)$", "", line[len("meshfill: "):])


def test_bad_input_raises_the_programs_message(tmp_path, mesh_files):
    knot = mesh_files["knot"]
    garbage = tmp_path / "garbage.stl"
    garbage.write_text("solid nothing\nthis is no facet\n")
    flat = write_obj(tmp_path / "flat.obj", np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0.]]),
                     np.array([[0, 1, 2]]))
    cases = [
        (FileNotFoundError, lambda: meshfill.ray(tmp_path / "missing.obj", 10),
         ["ray", tmp_path / "missing.obj", "-n", 10]),
        (ValueError, lambda: meshfill.uniform(garbage, 10), ["uniform", garbage, "-n", 10]),
        (ValueError, lambda: meshfill.ray(knot, 0), ["ray", knot, "-n", 0]),
        (ValueError, lambda: meshfill.ray(knot, 10, seed=-1), ["ray", knot, "--seed", -1]),
        (ValueError, lambda: meshfill.voxel(knot, 10, resolution=33), ["voxel", knot, "-r", 33]),
        (ValueError, lambda: meshfill.uniform(knot, 10, threads=0),
         ["uniform", knot, "--threads", 0]),
        # The program streams a file of points as they are made; with a preview it holds the
        # node's array as Python does (and the drawing's buffers, which Python has not).
        (MemoryError, lambda: meshfill.uniform(knot, 2**31 - 1),
         ["uniform", knot, "-n", 2**31 - 1, "-o", tmp_path / "never.ply", "--preview",
          tmp_path / "never.png"]),
        (ValueError, lambda: meshfill.uniform(flat, 10, seed=1, strict=True),
         ["uniform", flat, "-n", 10, "--seed", 1, "--strict", "-o", tmp_path / "never.ply"]),
        (ValueError, lambda: meshfill.info(garbage), ["info", garbage]),
        (ValueError, lambda: meshfill.ray(knot, density=0), ["ray", knot, "--density", "0"]),
        (ValueError, lambda: meshfill.uniform(knot, density=float("inf")),
         ["uniform", knot, "--density", "inf"]),
        (ValueError, lambda: meshfill.voxel(knot, density=1e-6),
         ["voxel", knot, "--density", "1e-06", "-o", tmp_path / "never.ply"]),
        (ValueError, lambda: meshfill.uniform(flat, density=10),
         ["uniform", flat, "--density", "10", "-o", tmp_path / "never.ply"]),
    ]
    # The memory available changes between the two runs on a busy machine: that one figure is
    # left out of the comparison, the rest of the message (what is needed too) must match.
    # The preview's buffers make the program's figure of what is needed larger than Python's.
    def free_figure_masked(message):
        message = re.sub(r"^(COUNT \d+ needs about )\d+\.\d GiB", r"\1<n> GiB", message)
        return re.sub(r"; \d+\.\d GiB available$", "; <n> GiB available", message)

    for exception, call, args in cases:
        with pytest.raises(exception) as raised:
            call()
        assert free_figure_masked(str(raised.value)) == free_figure_masked(program_error(*args)), \
            args
    # The host is fine afterwards: a fill gives what it gives in a fresh process.
    run_program("uniform", knot, "-n", 1000, "--seed", 5, "-o", tmp_path / "after.ply")
    np.testing.assert_array_equal(meshfill.uniform(knot, 1000, seed=5),
                                  read_ply_points(tmp_path / "after.ply"))


def test_bad_arrays_raise_value_errors():
    vertices, faces = cube()
    nan = vertices.copy()
    nan[3, 1] = np.nan
    cases = [
        ((vertices[:, :2], faces), "vertices must be"),
        ((vertices.astype(np.int64), faces), "vertices must be"),
        ((vertices, faces.astype(np.float64)), "faces must be"),
        ((vertices, faces[:, :2]), "faces must be"),
        ((vertices, faces + 1), "face 3 uses vertex 8 of 8"),
        ((vertices, faces - 1), "face 0 uses vertex -1 of 8"),
        ((nan, faces), "vertex 3 of mesh 0 is (1, nan, -1); coordinates must be finite"),
        ((vertices, faces[:0]), "the arrays hold no triangles"),
    ]
    for mesh, message in cases:
        with pytest.raises(ValueError, match=None) as raised:
            meshfill.uniform(mesh, 10)
        assert message in str(raised.value)
    with pytest.raises(TypeError):
        meshfill.uniform(42, 10)
    with pytest.raises(TypeError):
        meshfill.ray(cube(), 10.5)
    for counts, message in [({"n": 10, "density": 2.0}, "n and density both give the count"),
                            ({}, "give the count: n or density")]:
        with pytest.raises(ValueError, match=message):
            meshfill.uniform(cube(), **counts)
    with pytest.raises(TypeError):
        meshfill.uniform(cube(), density="5")
    assert len(meshfill.uniform(cube(), 10)) == 10


def test_a_mesh_with_no_inside_raises_the_nodes_reason():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], np.float64)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match="UniformFiller: .*no points made"):
            meshfill.uniform((vertices, np.array([[0, 1, 2], [1, 3, 2]])), 10)


def test_an_open_mesh_warns_as_the_program_does():
    vertices, faces = cube()
    with pytest.warns(RuntimeWarning, match=r"is not closed \(4 open edges"):
        points = meshfill.uniform((vertices, faces[2:]), 100, seed=1)
    assert len(points) == 100


def test_seeds_decide_the_points(mesh_files):
    knot = mesh_files["knot"]
    a, b = meshfill.uniform(knot, 500, seed=1), meshfill.uniform(knot, 500, seed=2)
    assert not np.array_equal(a, b)
    np.testing.assert_array_equal(meshfill.uniform(knot, 500, seed=1, threads=2), a)
    np.testing.assert_array_equal(meshfill.ray(knot, 500, seed=9), meshfill.ray(knot, 500, seed=9))


def test_help_shows_signatures_and_docs():
    for name in ("ray", "voxel", "uniform", "info", "batch"):
        function = getattr(meshfill, name)
        assert function.__doc__ and len(function.__doc__) > 40
    import inspect
    assert list(inspect.signature(meshfill.voxel).parameters)[:5] == [
        "mesh", "n", "resolution", "seed", "return_voxels"]
    import pathlib
    stub = pathlib.Path(meshfill.__file__).with_name("__init__.pyi")
    assert "def uniform(mesh: Mesh, n: int" in stub.read_text()
