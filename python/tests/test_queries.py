"""contains and distance from Python: the labels against uniform's points, a cube worked by
hand and the program's own labels; distances against the cube's by hand, their sign against
contains and the nearest point on its triangle; points in any array-like; refusals; Ctrl-C."""

import re

import numpy as np
import pytest

import meshfill
from conftest import KNOT, cube, run_program, torus, write_obj
from test_threads_and_memory import run_script


def lattice(n=16, low=-1.47, high=1.53):
    """Points of a lattice over the cube's box and around it, off its faces (at +-1)."""
    axis = np.linspace(low, high, n)
    return np.stack(np.meshgrid(axis, axis, axis, indexing="ij"), -1).reshape(-1, 3)


def open_cube():
    v, f = cube()
    return v, f[2:]  # without its top's two triangles


class _no_warning:
    """Any warning is an error within it."""
    def __enter__(self):
        import warnings
        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("error")

    def __exit__(self, *exc):
        self._catch.__exit__(*exc)


@pytest.mark.parametrize("make", [cube, torus, open_cube], ids=["cube", "torus", "open_cube"])
@pytest.mark.parametrize("inside", ["auto", "winding"])
def test_every_uniform_point_is_inside(make, inside):
    mesh = make()
    with pytest.warns(RuntimeWarning) if make is open_cube else _no_warning():
        points = meshfill.uniform(mesh, 20000, seed=3, inside=inside)
    with pytest.warns(RuntimeWarning) if make is open_cube else _no_warning():
        labels = meshfill.contains(mesh, points, inside=inside)
    assert labels.dtype == np.bool_ and labels.shape == (20000,)
    assert labels.all()


def test_cube_by_hand_and_any_array_like():
    points = lattice()
    expected = (np.abs(points) < 1).all(axis=1)
    np.testing.assert_array_equal(meshfill.contains(cube(), points), expected)
    # float32, a list, Fortran order and one point of shape (3,) are the same points.
    p32 = points.astype(np.float32)
    np.testing.assert_array_equal(meshfill.contains(cube(), p32),
                                  (np.abs(p32.astype(np.float64)) < 1).all(axis=1))
    np.testing.assert_array_equal(meshfill.contains(cube(), points[:10].tolist()), expected[:10])
    np.testing.assert_array_equal(meshfill.contains(cube(), np.asfortranarray(points)), expected)
    assert meshfill.contains(cube(), [0.5, 0.5, 0.5]).tolist() == [True]
    assert meshfill.contains(cube(), np.zeros((0, 3))).shape == (0,)


def test_the_programs_labels(tmp_path, mesh_files):
    points = np.random.default_rng(4).uniform(-2.5, 3.5, (5000, 3))
    np.save(tmp_path / "points.npy", points)
    run_program("inside", KNOT, tmp_path / "points.npy", "-o", tmp_path / "labels.npy", "-q")
    np.testing.assert_array_equal(np.load(tmp_path / "labels.npy"),
                                  meshfill.contains(KNOT, points))


def test_distance_on_the_cube():
    points = lattice()
    v, f = cube()
    result = meshfill.distance((v, f), points)
    assert isinstance(result, meshfill.Distance)
    outside = np.linalg.norm(np.maximum(np.abs(points) - 1, 0), axis=1)
    inside = 1 - np.abs(points).max(axis=1)
    expected = np.where((np.abs(points) < 1).all(axis=1), -inside, outside)
    np.testing.assert_allclose(result.distance, expected, atol=1e-12)
    assert ((result.distance < 0) == meshfill.contains((v, f), points)).all()
    # The nearest point is on its triangle at its weights, at the distance.
    corners = v[f[result.triangle]]  # (N, 3 corners, 3)
    np.testing.assert_allclose(np.einsum("nc,nck->nk", result.barycentric, corners),
                               result.nearest, atol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(result.nearest - points, axis=1),
                               np.abs(result.distance), atol=1e-12)
    unsigned = meshfill.distance((v, f), points, signed=False)
    np.testing.assert_array_equal(unsigned.distance, np.abs(result.distance))


@pytest.mark.parametrize("points,error,says", [
    (np.zeros((4, 2)), ValueError, "shape (N, 3)"),
    (np.array([["a", "b", "c"]]), ValueError, "shape (N, 3)"),
    (np.array([[0, 0, 0], [0, np.nan, 0]]), ValueError, "query point 1"),
    (np.array([[0, 0, 0], [np.inf, 0, 0]]), ValueError, "non-finite"),
])
@pytest.mark.parametrize("call", ["contains", "distance"])
def test_refusals(points, error, says, call):
    with pytest.raises(error, match=re.escape(says)):
        getattr(meshfill, call)(cube(), points)


def test_bad_options():
    with pytest.raises(ValueError, match="inside"):
        meshfill.contains(cube(), [[0, 0, 0]], inside="odd")
    with pytest.raises(TypeError):
        meshfill.contains(cube(), [[0, 0, 0]], inside=1)
    with pytest.raises(ValueError):
        meshfill.distance(cube(), [[0, 0, 0]], threads=0)


def test_ctrl_c_stops_the_queries():
    lines, out = run_script(f"""
        import numpy as np
        knot = {KNOT!r}
        points = np.random.default_rng(1).uniform(-3, 3, (6 * 10**6, 3))
        expected = meshfill.distance(knot, points[:1000], threads=1).distance
        interrupt_after(0.3)
        try:
            meshfill.distance(knot, points, threads=1)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        start = time.perf_counter()
        again = meshfill.distance(knot, points[:1000], threads=1).distance
        print("next", time.perf_counter() - start)
        print("same", bool((again == expected).all()))
    """)
    assert "interrupted" in lines, out
    assert float(lines["interrupted"]) < 1.5, out
    assert float(lines["next"]) < 2.0, out
    assert lines["same"] == "True"
