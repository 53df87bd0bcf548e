"""The inside rule from Python: the rule info reports for each kind of mesh, the warnings of
``uniform`` (the program's and the node's, each once), ``inside=`` giving the program's points
for ``--inside``, and values it refuses.

The meshes are the conftest's cube (-1..1) and what is made of it: a second cube moved by 1
along each axis (they overlap in 0..1, a fifteenth of the union), the cube with three faces
wound inwards, with every face present both ways round, and without its top; and the sides
of a pyramid present both ways round.
"""

import warnings

import numpy as np
import pytest

import meshfill
from conftest import cube, run_program, read_ply_points, write_obj


def two_cubes():
    v, f = cube()
    return np.vstack([v, v + 1.0]), np.vstack([f, f + len(v)])


def half_flipped():
    v, f = cube()
    f = f.copy()
    f[:6] = f[:6, ::-1]  # the bottom, the top and the side y = -1
    return v, f


def double_sided():
    v, f = cube()
    return v, np.vstack([f, f[:, ::-1]])


def open_top():
    v, f = cube()
    return v, np.delete(f, [2, 3], axis=0)  # the triangles of z = 1


def two_sided_tent():
    """The sides of a pyramid, each both ways round: open once the copies are dropped."""
    v = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 0.6]], np.float64)
    f = np.array([[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4]], np.int64)
    return v, np.vstack([f, f[:, ::-1]])


# mesh, info's inside_rule and inside_reason, the start of each warning of uniform.
KINDS = [
    ("cube", cube, "parity", "closed", []),
    ("two", two_cubes, "integer winding", "overlapping shells",
     ["UniformFiller: closed shells that overlap (cell centres inside 2 of them)"]),
    ("flipped", half_flipped, "integer winding", "misoriented shells fixed",
     ["UniformFiller: 1 of 1 closed shells wound inconsistently"]),
    ("double", double_sided, "integer winding", "reversed duplicates",
     ["UniformFiller: 12 reversed duplicate faces treated as one"]),
    ("open", open_top, "generalized winding", "open",
     ["warning: '(vertices, faces)' is not closed (4 open edges, 0 non-manifold edges); "
      "uniform fills it by its generalized winding number"]),
    ("tent", two_sided_tent, "generalized winding", "open",
     ["warning: '(vertices, faces)' is not closed (4 open edges, 0 non-manifold edges once 4 "
      "repeated faces are dropped); uniform fills it by its generalized winding number"]),
]


def uniform_warnings(mesh, **keywords):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        points = meshfill.uniform(mesh, 2000, seed=3, **keywords)
    return points, [str(w.message) for w in caught if w.category is RuntimeWarning]


@pytest.mark.parametrize("name, make, rule, reason, starts", KINDS, ids=[k[0] for k in KINDS])
def test_info_and_uniform_say_what_the_mesh_gets(name, make, rule, reason, starts):
    report = meshfill.info(make())
    assert (report["inside_rule"], report["inside_reason"]) == (rule, reason)
    assert "odd_chords" in report and "chords" in report
    points, said = uniform_warnings(make())
    assert len(points) == 2000
    assert len(said) == len(starts), said  # each said once
    for line, start in zip(said, starts):
        assert line.startswith(start), line


def test_overlap_is_empty_by_parity_and_filled_by_the_winding_number():
    def in_overlap(points):
        return np.count_nonzero(np.all((points >= 0.0) & (points <= 1.0), axis=1))

    parity, _ = uniform_warnings(two_cubes(), inside="parity")
    assert in_overlap(parity) == 0
    for rule in ("auto", "winding"):
        points, _ = uniform_warnings(two_cubes(), inside=rule)
        # 2000 points: the share's deviation is 0.0056; the bound is 5 of them.
        assert abs(in_overlap(points) / 2000 - 1 / 15) < 0.028, rule


@pytest.mark.parametrize("rule", ["auto", "parity", "winding"])
def test_inside_gives_the_programs_points(tmp_path, rule):
    # The open box has an inside by parity too when it is its side that is missing.
    v, f = cube()
    path = write_obj(tmp_path / "side.obj", v, np.delete(f, [10, 11], axis=0))
    out = tmp_path / "p.ply"
    run_program("uniform", path, "-n", 1500, "--seed", 8, "--inside", rule, "-o", out)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        points = meshfill.uniform(path, 1500, seed=8, inside=rule)
    np.testing.assert_array_equal(points, read_ply_points(out))


def test_closed_meshes_keep_the_parity_fill(mesh_files):
    for name in ("cube", "sphere", "torus", "knot"):
        parity = meshfill.uniform(mesh_files[name], 3000, seed=4, inside="parity")
        np.testing.assert_array_equal(meshfill.uniform(mesh_files[name], 3000, seed=4), parity)


@pytest.mark.parametrize("value, error", [
    ("odd", ValueError), ("", ValueError), ("Winding", ValueError), (2, TypeError),
    (None, TypeError),
])
def test_other_values_are_refused_in_one_line(value, error):
    with pytest.raises(error) as raised:
        meshfill.uniform(cube(), 10, inside=value)
    message = str(raised.value)
    assert "auto" in message and "parity" in message and "winding" in message
    assert "\n" not in message


def test_batches_pass_the_rule_through(tmp_path):
    path = write_obj(tmp_path / "two.obj", *two_cubes())
    results = meshfill.batch([path], str(tmp_path / "out"), "uniform", 1000, base_seed=2,
                             workers=1, inside="parity")
    assert results[0].error is None, results[0].error
    written = np.load(results[0].output)
    expected = meshfill.uniform(path, 1000, seed=results[0].seed, inside="parity")
    np.testing.assert_array_equal(written, expected)
    bad = meshfill.batch([path], str(tmp_path / "out"), "uniform", 10, workers=1, inside="odd")
    assert bad[0].output is None and "inside rule must be" in bad[0].error
