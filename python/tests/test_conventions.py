"""The package's Python conventions: options by keyword only, mesh objects of the common mesh
packages taken by their attributes, a namespace of the public names, and batches that run from
a plain script."""

import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import meshfill
import meshfill.distributed
from conftest import cube, torus, write_obj


def hexagonal_prism(radius=1.0, height=0.5):
    """Two hexagons and six quads, wound outwards: polygons of 6 and 4 corners.

            3 ___ 2
             /   \\        the caps seen from above (z = ±height / 2)
          4 /     \\ 1
            \\     /
             \\___/
            5     0
    """
    angles = np.pi / 3 * np.arange(6) - np.pi / 6
    ring = np.stack([radius * np.cos(angles), radius * np.sin(angles)], axis=1)
    vertices = np.concatenate([np.column_stack([ring, np.full(6, -height / 2)]),
                               np.column_stack([ring, np.full(6, height / 2)])])
    polygons = [[5, 4, 3, 2, 1, 0], [6, 7, 8, 9, 10, 11]]
    polygons += [[i, (i + 1) % 6, 6 + (i + 1) % 6, 6 + i] for i in range(6)]
    volume = 3 * np.sqrt(3) / 2 * radius**2 * height
    return vertices, polygons, volume


def padded(polygons):
    return np.concatenate([[len(p), *p] for p in polygons]).astype(np.int64)


class TrimeshLike:
    """trimesh.Trimesh's attributes: .vertices, .faces, and .triangles holding the corners'
    coordinates (F, 3, 3), which must not be taken for indices."""

    def __init__(self, vertices, faces):
        self.vertices, self.faces = vertices, faces

    @property
    def triangles(self):
        return self.vertices[self.faces]


class Open3DLike:
    """open3d.geometry.TriangleMesh's attributes, where Open3D is not installed."""

    def __init__(self, vertices, faces):
        self.vertices, self.triangles = vertices, faces


class PolyDataLike:
    """pyvista.PolyData's attributes: .points and the padded .faces (and .strips)."""

    def __init__(self, points, faces, strips=()):
        self.points, self.faces = points, np.asarray(faces)
        self.strips = np.asarray(strips, np.int64)


def open3d_mesh(vertices, faces):
    try:
        import open3d
    except ImportError:
        return Open3DLike(vertices, faces.astype(np.int32))
    return open3d.geometry.TriangleMesh(open3d.utility.Vector3dVector(vertices),
                                        open3d.utility.Vector3iVector(faces.astype(np.int32)))


@pytest.mark.parametrize("method", ["ray", "voxel", "uniform"])
def test_mesh_objects_give_the_points_of_their_arrays(method):
    vertices, faces = torus()
    fill = getattr(meshfill, method)
    expected = fill((vertices, faces), 1500, seed=3)
    triangles_padded = np.column_stack([np.full(len(faces), 3), faces]).reshape(-1)
    for mesh in [TrimeshLike(vertices, faces), open3d_mesh(vertices, faces),
                 PolyDataLike(vertices, triangles_padded)]:
        np.testing.assert_array_equal(fill(mesh, 1500, seed=3), expected, err_msg=repr(mesh))


def test_open3d_meshes_are_read_where_open3d_is_installed():
    open3d = pytest.importorskip("open3d")
    box = open3d.geometry.TriangleMesh.create_box(2.0, 1.0, 0.5)
    assert meshfill.info(box)["signed_volume"] == pytest.approx(1.0)
    points = meshfill.uniform(box, 1000, seed=1)
    assert points.min() >= 0 and (points.max(axis=0) <= [2.0, 1.0, 0.5]).all()


def test_padded_polygons_are_split_into_fans_that_close_the_solid():
    vertices, polygons, volume = hexagonal_prism()
    mesh = PolyDataLike(vertices, padded(polygons))
    report = meshfill.info(mesh)
    # 2 hexagons of 4 triangles and 6 quads of 2: closed, with the prism's volume.
    assert report["triangles"] == 20 and report["closed"] and report["open_edges"] == 0
    assert report["signed_volume"] == pytest.approx(volume)
    # The fan of each polygon from its first corner, as the program splits a file's polygons.
    fans = np.array([[p[0], p[j], p[j + 1]] for p in polygons for j in range(1, len(p) - 1)])
    np.testing.assert_array_equal(meshfill.uniform(mesh, 800, seed=2),
                                  meshfill.uniform((vertices, fans), 800, seed=2))


def test_bad_padded_faces_say_where():
    vertices, polygons, _ = hexagonal_prism()
    faces = padded(polygons)
    cases = [
        (faces[:-1], "the face at index 39 has 4 corners, more than the array holds "
                     "(the array has 43 entries)"),
        (np.concatenate([faces, [2, 0, 1]]), "the face at index 44 has 2 corners, fewer than 3"),
        (faces.astype(np.float64), "a padded face array must be one-dimensional integers"),
        (faces.reshape(-1, 1), "a padded face array must be one-dimensional integers"),
    ]
    for bad, message in cases:
        with pytest.raises(ValueError) as raised:
            meshfill.uniform(PolyDataLike(vertices, bad), 10)
        assert message in str(raised.value)
    with pytest.raises(ValueError, match=r"triangle strips.*\.triangulate\(\) first"):
        meshfill.uniform(PolyDataLike(vertices, [], strips=[4, 0, 1, 2, 3]), 10)
    with pytest.raises(TypeError, match=r"mesh must be a path.*not object"):
        meshfill.uniform(object(), 10)


@pytest.mark.parametrize("call,keywords", [
    (lambda mesh, out: meshfill.ray(mesh, 10, 7), "seed=7"),
    (lambda mesh, out: meshfill.uniform(mesh, 10, 7), "seed=7"),
    (lambda mesh, out: meshfill.uniform(mesh, 10, 7, 2), "seed=7, threads=2"),
    (lambda mesh, out: meshfill.voxel(mesh, 10, 24), "resolution=24"),
    (lambda mesh, out: meshfill.voxel(mesh, 10, 8, 7, True),
     "resolution=8, seed=7, return_voxels=True"),
    (lambda mesh, out: meshfill.batch([mesh], out, "uniform", 10, 1), "base_seed=1"),
    (lambda mesh, out: meshfill.fill_to_file(mesh, out, "uniform", 10, 1, "ply"),
     "base_seed=1, format='ply'"),
    (lambda mesh, out: meshfill.distributed.fill_on_cluster(None, [mesh], out, "ray", 10, 3),
     "base_seed=3"),
])
def test_an_option_given_by_position_names_its_keyword(tmp_path, call, keywords):
    mesh = write_obj(tmp_path / "cube.obj", *cube())
    with pytest.raises(TypeError) as raised:
        call(mesh, str(tmp_path / "out"))
    assert f"write {keywords} (got" in str(raised.value)
    assert "by keyword only" in str(raised.value)
    assert not (tmp_path / "out").exists()  # refused before any work


def test_keyword_options_show_in_the_signatures():
    import inspect
    for function, positional in [(meshfill.ray, 2), (meshfill.voxel, 2), (meshfill.uniform, 2),
                                 (meshfill.batch, 4), (meshfill.fill_to_file, 4),
                                 (meshfill.distributed.fill_on_cluster, 5)]:
        kinds = [p.kind for p in inspect.signature(function).parameters.values()]
        assert all(k == inspect.Parameter.POSITIONAL_OR_KEYWORD for k in kinds[:positional])
        assert all(k in (inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.VAR_KEYWORD)
                   for k in kinds[positional:]), function.__name__


def test_the_namespace_holds_the_public_names():
    public = {name for name in dir(meshfill) if not name.startswith("_")}
    assert public <= set(meshfill.__all__) | {"distributed"}, public - set(meshfill.__all__)
    assert {"ray", "voxel", "uniform", "info", "batch"} <= public
    assert isinstance(meshfill.__version__, str) and "__version__" in meshfill.__all__


def test_a_batch_runs_from_a_plain_script(tmp_path):
    """A script with no ``if __name__ == "__main__":`` guard, in an interpreter of its own:
    its workers must not run it again (each would start the batch anew)."""
    meshes = [write_obj(tmp_path / "cube.obj", *cube()), write_obj(tmp_path / "torus.obj",
                                                                     *torus())]
    log = tmp_path / "runs.log"
    script = tmp_path / "fill_all.py"
    script.write_text(textwrap.dedent(f"""
        import meshfill
        with open({str(log)!r}, "a") as log:
            log.write("ran\\n")
        results = meshfill.batch({meshes!r}, {str(tmp_path / "out")!r}, "uniform", 700,
                                 base_seed=4, workers=2)
        for r in results:
            print(r.mesh, r.output, r.points, r.error)
    """))
    # The meshfill under test, whatever else the interpreter's path holds.
    package_parent = str(pathlib.Path(meshfill.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package_parent, *filter(None, [os.environ.get("PYTHONPATH")])]))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          env=env, cwd=tmp_path, timeout=300)
    assert done.returncode == 0, done.stderr
    assert log.read_text() == "ran\n", "the workers ran the caller's script again"
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    for mesh, line in zip(meshes, lines):
        output = str(tmp_path / "out" / (pathlib.Path(mesh).stem + ".npy"))
        assert line == f"{mesh} {output} 700 None"
        np.testing.assert_array_equal(
            np.load(output), meshfill.uniform(mesh, 700, seed=meshfill.seed_for(4, mesh)))
