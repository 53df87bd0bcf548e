"""Surface samples and occupancy sets from Python and from the program: the program's .npz read
back by NumPy, equal to the Python call's arrays; labels held to an independent winding number
(closed and open meshes); surface counts per group of triangles by chi-square; the same
arrays on one thread and on many; the values refused.
"""

import os

import numpy as np
import pytest

import meshfill
from conftest import cube, run_program, sphere, torus, write_obj


def winding_numbers(points, vertices, faces):
    """The generalized winding number of each point: the triangles' solid angles (van Oosterom
    and Strackee) summed over 4 pi, in double precision, point by triangle."""
    a, b, c = (vertices[faces[:, k]][None, :, :] - points[:, None, :] for k in range(3))
    la, lb, lc = (np.linalg.norm(x, axis=2) for x in (a, b, c))
    det = np.einsum("ijk,ijk->ij", a, np.cross(b, c))
    dots = (la * lb * lc + np.einsum("ijk,ijk->ij", a, b) * lc
            + np.einsum("ijk,ijk->ij", b, c) * la + np.einsum("ijk,ijk->ij", c, a) * lb)
    return np.arctan2(det, dots).sum(axis=1) / (2 * np.pi)


def world(points, arrays):
    return points.astype(np.float64) * arrays["scale"] + arrays["loc"]


def test_program_archive_is_the_python_set_and_labels_are_the_winding_number(tmp_path):
    v, f = torus()
    mesh = write_obj(tmp_path / "torus.obj", v, f)
    out = tmp_path / "o.npz"
    run_program("occupancy", mesh, "-n", "6000", "--near-surface", "0.02,0.004", "--sdf",
                "--seed", "3", "-o", out)
    ours = meshfill.occupancy(mesh, 6000, near_surface=(0.02, 0.004), sdf=True, seed=3)
    with np.load(out) as archive:
        assert sorted(archive.files) == ["loc", "occupancies", "points", "scale", "sdf"]
        assert archive["points"].dtype == np.float32 and archive["points"].shape == (6000, 3)
        assert archive["occupancies"].shape == (750,)
        labels = np.unpackbits(archive["occupancies"], count=6000).astype(bool)
        np.testing.assert_array_equal(labels, ours["occupancies"])
        for key in ("points", "sdf", "loc", "scale"):
            np.testing.assert_array_equal(archive[key], ours[key])
    # The file's mesh went through float32: its vertices as the program read them.
    v32 = v.astype(np.float32).astype(np.float64)
    w = winding_numbers(world(ours["points"], ours), v32, f)
    clear = np.abs(ours["sdf"]) * ours["scale"] > 1e-7
    assert clear.mean() > 0.99
    np.testing.assert_array_equal((w > 0.5)[clear], ours["occupancies"][clear])
    assert ((ours["sdf"] < 0) == ours["occupancies"]).all()


def test_an_open_mesh_is_labelled_by_its_generalized_winding_number():
    v, f = cube()
    top = np.all(v[f][:, :, 2] == 1.0, axis=1)
    f = f[~top]
    with pytest.warns(RuntimeWarning, match="is not closed"):
        ours = meshfill.occupancy((v, f), 4000, near_surface=(0.05,), seed=2)
    w = winding_numbers(world(ours["points"], ours), v, f)
    # Away from the level 1/2 that the rule's bounds decide within.
    clear = np.abs(w - 0.5) > 0.02
    assert clear.mean() > 0.9
    np.testing.assert_array_equal((w > 0.5)[clear], ours["occupancies"][clear])


def test_surface_counts_follow_the_area_of_each_group_of_triangles():
    # The sphere's rings: polar triangles are far smaller than equatorial ones. A point of
    # ring i lies between the heights of the circles that bound it.
    rings, segments = 8, 10
    v, f = sphere(1.0, rings, segments)
    n = 80000
    points, normals = meshfill.surface((v, f), n, seed=5)
    assert points.shape == normals.shape == (n, 3)
    np.testing.assert_allclose(np.linalg.norm(normals, axis=1), 1.0, rtol=1e-12)
    tri = v[f]
    areas = 0.5 * np.linalg.norm(np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]), axis=1)
    heights = np.cos(np.pi * np.arange(rings + 1) / rings)  # from the top pole down
    ring_of_triangle = np.searchsorted(-heights, -tri[:, :, 2].mean(axis=1)) - 1
    expected = np.bincount(ring_of_triangle, weights=areas, minlength=rings) / areas.sum() * n
    ring_of_point = np.clip(np.searchsorted(-heights, -points[:, 2]) - 1, 0, rings - 1)
    counts = np.bincount(ring_of_point, minlength=rings)
    assert counts.sum() == n
    chi2 = ((counts - expected) ** 2 / expected).sum()
    assert chi2 < 24.3, (counts, expected)  # p = 0.001 at 7 degrees of freedom
    # Every point on a triangle with its unit normal (the two of a quad share one): in its
    # plane, with barycentric coordinates in [0, 1].
    cross = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    unit = cross / np.linalg.norm(cross, axis=1)[:, None]
    dots = normals @ unit.T
    on_one = np.zeros(n, bool)
    for own in np.argsort(-dots, axis=1)[:, :2].T:
        a, b, c = (tri[own, k] for k in range(3))
        d = points - a
        e1, e2 = b - a, c - a
        g11, g12, g22 = (np.einsum("ij,ij->i", x, y) for x, y in ((e1, e1), (e1, e2), (e2, e2)))
        r1, r2 = np.einsum("ij,ij->i", d, e1), np.einsum("ij,ij->i", d, e2)
        det = g11 * g22 - g12 * g12
        s, t = (g22 * r1 - g12 * r2) / det, (g11 * r2 - g12 * r1) / det
        on_one |= ((np.abs(np.einsum("ij,ij->i", d, unit[own])) < 1e-12)
                   & (np.abs(dots[np.arange(n), own] - 1) < 1e-12)
                   & (np.minimum(np.minimum(s, t), 1 - s - t) > -1e-12))
    assert on_one.all(), np.flatnonzero(~on_one)[:10]


def test_same_arrays_on_one_thread_and_on_many():
    mesh = torus()
    one = meshfill.surface(mesh, 30000, seed=8, threads=1)
    many = meshfill.surface(mesh, 30000, seed=8)
    for a, b in zip(one, many):
        np.testing.assert_array_equal(a, b)
    assert not np.array_equal(meshfill.surface(mesh, 30000, seed=9, normals=False), one[0])
    kw = dict(near_surface=(0.01, 0.001), sdf=True, seed=4)
    one = meshfill.occupancy(mesh, 30000, threads=1, **kw)
    many = meshfill.occupancy(mesh, 30000, threads=6, **kw)
    for key in one:
        np.testing.assert_array_equal(one[key], many[key])


def test_the_split_and_the_cube():
    ours = meshfill.occupancy(cube(), 1001, near_surface=(0.01, 0.02), uniform_share=0.2,
                              padding=0.5, seed=1)
    assert ours["points"].shape == (1001, 3) and ours["occupancies"].dtype == bool
    uniform = ours["points"][:200]
    assert np.abs(uniform).max() <= 0.75 and np.abs(uniform).max() > 0.7
    assert np.abs(ours["points"][200:]).max() < 0.65  # near the surface, at |q| <= 0.5
    assert ours["scale"] == 2.0 and ours["loc"].tolist() == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("call, error, says", [
    (lambda: meshfill.surface(cube(), 0), ValueError, "COUNT must be"),
    (lambda: meshfill.surface(cube(), True), TypeError, "expected an int"),
    (lambda: meshfill.surface((np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0.0]]),
                               np.array([[0, 1, 2]])), 10), ValueError, "no area"),
    (lambda: meshfill.occupancy(cube(), 10, near_surface=(0.0,)), ValueError, "sigmas must be"),
    (lambda: meshfill.occupancy(cube(), 10, near_surface=(0.1,) * 17), ValueError,
     "sigmas must be"),
    (lambda: meshfill.occupancy(cube(), 10, near_surface=(float("nan"),)), ValueError,
     "sigmas must be"),
    (lambda: meshfill.occupancy(cube(), 10, near_surface="0.1"), TypeError, "sequence"),
    (lambda: meshfill.occupancy(cube(), 10, padding=float("inf")), ValueError, "padding"),
    (lambda: meshfill.occupancy(cube(), 10, uniform_share=0.5), ValueError, "needs near_surface"),
    (lambda: meshfill.occupancy(cube(), 10, near_surface=(0.1,), uniform_share=2), ValueError,
     "uniform share"),
])
def test_refused_values(call, error, says):
    with pytest.raises(error, match=says):
        call()


def test_a_batch_of_occupancy_sets_is_the_programs(tmp_path, mesh_files):
    meshes = [mesh_files["cube"], mesh_files["torus"]]
    options = dict(near_surface=(0.01,), sdf=True)
    results = meshfill.batch(meshes, tmp_path / "batch", "occupancy", 3000, base_seed=7,
                             workers=2, **options)
    assert [r.error for r in results] == [None, None]
    assert [os.path.basename(r.output) for r in results] == ["cube.npz", "torus.npz"]
    run_program("occupancy", *meshes, "-n", "3000", "--near-surface", "0.01", "--sdf",
                "--seed", "7", "-o", f"{tmp_path / 'program'}/", "-q")
    for name in ("cube", "torus"):
        with np.load(tmp_path / "batch" / f"{name}.npz") as ours, \
                np.load(tmp_path / "program" / f"{name}.npz") as program:
            assert sorted(ours.files) == sorted(program.files)
            for key in program.files:
                np.testing.assert_array_equal(ours[key], program[key])


def test_ctrl_c_stops_the_occupancy_set_itself():
    from test_threads_and_memory import KNOT, run_script
    lines, out = run_script(f"""
        knot = {KNOT!r}
        kw = dict(near_surface=(0.01,), sdf=True, threads=1)
        expected = meshfill.occupancy(knot, 1000, seed=5, **kw)
        interrupt_after(0.3)
        try:
            meshfill.occupancy(knot, 5 * 10**6, seed=1, **kw)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
        time.sleep(0.5)
        before = sum(os.times()[:2])
        time.sleep(1.0)
        print("cpu", sum(os.times()[:2]) - before)
        again = meshfill.occupancy(knot, 1000, seed=5, **kw)
        print("same", all(bool((again[k] == expected[k]).all()) for k in expected))
    """)
    assert "interrupted" in lines, out
    assert float(lines["interrupted"]) < 1.5, out
    assert float(lines["cpu"]) < 0.25, out
    assert lines["same"] == "True"
