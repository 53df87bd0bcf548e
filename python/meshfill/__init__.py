"""Random points inside closed polygon meshes, from Python.

The functions run the same module nodes through the same host graph as the ``meshfill``
program (``ray``, ``voxel``, ``uniform``, ``info``): for the same mesh, method, count and seed
they give the program's points. Points come back as C-contiguous float64 NumPy arrays of shape
(N, 3) made of the node's own storage, packed in place (no copy). The interpreter's lock is released while a fill
runs; Ctrl-C raises KeyboardInterrupt and drops the call's points.

``mesh`` is a path (any format the program reads), a ``(vertices, faces)`` pair of arrays
(float32/float64 of shape (V, 3), int32/int64 of shape (F, 3)), or a mesh object: one with
``.vertices`` and ``.faces`` (trimesh), ``.vertices`` and ``.triangles`` (Open3D), or ``.points``
and a padded ``.faces`` array (PyVista; its polygons are split into triangle fans). Those
packages are never imported here: any object of that shape will do. Bad input raises
ValueError, FileNotFoundError or MemoryError with the program's message; warnings the program
prints (an open mesh, no OpenGL) are issued as RuntimeWarning.

Options come by keyword after ``mesh`` and ``n`` (``uniform(mesh, n, seed=7)``); one given by
position raises TypeError naming its keyword. The count is ``n`` points, or ``density`` points
per unit of the mesh's signed volume (the program's ``--density``), never both. Ctrl-C stops
the fill itself at its sampler's next poll, frees what it made, and raises KeyboardInterrupt;
the next call starts at once.
"""

import os as _os
import warnings as _warnings
from typing import NamedTuple as _NamedTuple

try:
    import numpy as _np
except ImportError:
    import sys as _sys

    raise ImportError(f"meshfill needs NumPy, which {_sys.executable} cannot import "
                      "(Debian: python3-numpy; or pip install numpy)") from None

from . import _meshfill
from ._version import __version__
from ._batch import BatchResult, batch, fill_to_file, seed_for
from ._batch import _keyword_options

__all__ = ["ray", "voxel", "uniform", "surface", "occupancy", "info", "contains", "distance",
           "Distance", "batch", "BatchResult", "fill_to_file", "seed_for", "__version__"]

_FLOATS = (_np.float32, _np.float64)


def _padded_faces_to_triangles(faces):
    """Triangles (F, 3) of a padded face array ``[n0, i0, ..., n1, j0, ...]`` (PyVista's
    ``PolyData.faces``): each polygon of n >= 3 corners split into the fan of its first corner,
    as the program's readers split a file's polygons."""
    faces = _np.asarray(faces)
    if faces.ndim != 1 or faces.dtype.kind not in "iu":
        raise ValueError(f"a padded face array must be one-dimensional integers, "
                         f"not {faces.dtype} {faces.shape}")
    if len(faces) % 4 == 0 and (faces[::4] == 3).all():
        return faces.reshape(-1, 4)[:, 1:]  # all triangles, the usual case
    starts, sizes = [], []
    at = 0
    while at < len(faces):
        size = int(faces[at])
        if size < 3 or at + 1 + size > len(faces):
            raise ValueError(f"padded face array: the face at index {at} has {size} corners, "
                             f"{'fewer than 3' if size < 3 else 'more than the array holds'} "
                             f"(the array has {len(faces)} entries)")
        starts.append(at + 1)
        sizes.append(size)
        at += 1 + size
    starts, sizes = _np.array(starts, _np.int64), _np.array(sizes, _np.int64)
    # Face k gives sizes[k] - 2 triangles (c0, c_j, c_j+1), j = 1 .. sizes[k] - 2.
    owner = _np.repeat(_np.arange(len(sizes)), sizes - 2)
    j = _np.arange(len(owner)) - _np.repeat(_np.cumsum(sizes - 2) - (sizes - 2), sizes - 2) + 1
    first = starts[owner]
    return _np.stack([faces[first], faces[first + j], faces[first + j + 1]], axis=1)


def _mesh_arrays(mesh):
    """The (vertices, faces) of a mesh object, by the attributes it has (no package of those
    objects is imported)."""
    if hasattr(mesh, "vertices") and hasattr(mesh, "faces"):
        return mesh.vertices, mesh.faces  # trimesh.Trimesh (whose .triangles are corners)
    if hasattr(mesh, "vertices") and hasattr(mesh, "triangles"):
        return mesh.vertices, mesh.triangles  # open3d.geometry.TriangleMesh
    if hasattr(mesh, "points") and hasattr(mesh, "faces"):  # pyvista.PolyData
        faces = _np.asarray(mesh.faces)
        strips = getattr(mesh, "strips", None)
        if len(faces) == 0 and strips is not None and len(strips):
            raise ValueError("the mesh's faces are triangle strips, which are not read: "
                             "call its .triangulate() first")
        return mesh.points, _padded_faces_to_triangles(faces)
    return None


def _mesh_source(mesh):
    """The extension's MeshSource of ``mesh``: a path, or the arrays as contiguous float64
    (V, 3) and int64 (F, 3)."""
    if isinstance(mesh, (str, _os.PathLike)):
        return _meshfill.MeshSource.from_path(_os.fspath(mesh))
    arrays = _mesh_arrays(mesh)
    if arrays is not None:
        vertices, faces = arrays
    elif isinstance(mesh, tuple) and len(mesh) == 2:
        vertices, faces = mesh
    else:
        raise TypeError(
            "mesh must be a path, a (vertices, faces) pair or a mesh object (.vertices and "
            ".faces, .vertices and .triangles, or .points and padded .faces), "
            f"not {type(mesh).__name__}")
    vertices, faces = _np.asarray(vertices), _np.asarray(faces)
    if vertices.ndim != 2 or vertices.shape[1] != 3 or vertices.dtype.type not in _FLOATS:
        raise ValueError(f"vertices must be a float32 or float64 array of shape (V, 3), "
                         f"not {vertices.dtype} {vertices.shape}")
    if faces.ndim != 2 or faces.shape[1] != 3 or faces.dtype.kind not in "iu":
        raise ValueError(f"faces must be an int32 or int64 array of shape (F, 3), "
                         f"not {faces.dtype} {faces.shape}")
    return _meshfill.MeshSource.from_arrays(_np.ascontiguousarray(vertices, _np.float64),
                                            _np.ascontiguousarray(faces, _np.int64))


def _warn(messages):
    for message in messages:
        _warnings.warn(message, RuntimeWarning, stacklevel=3)


def _fill(method, mesh, n, density, seed=None, resolution=None, threads=None, strict=False,
          inside="auto"):
    """Runs one fill; gives (points, voxels): voxels is None but for ``voxel``."""
    request = _meshfill.FillRequest(method, _mesh_source(mesh))
    request.set_count(n, density)
    request.seed = seed
    request.resolution = resolution
    request.threads = threads
    request.strict = strict
    request.inside = inside
    result = _meshfill.fill(request)
    if len(result.points) < result.asked:
        # Fewer points than asked fail the run, as they fail the program's; the node or the
        # program said why.
        messages = result.messages
        raise ValueError(messages[-1] if messages else
                         f"made {len(result.points)} of {result.asked} points asked")
    _warn(result.messages)
    return result.points, result.voxels


@_keyword_options(2, ("seed",))
def ray(mesh, n=None, *, seed=None, density=None, strict=False):
    """Fills ``mesh`` with ``n`` points by the ray-cast filler (RayFiller).

    As ``meshfill ray MESH -n N [--seed S]``: ``seed`` (0 to 2^32 - 1) seeds the 15-bit
    generator the sampler draws from; None draws a fresh seed, as the program does.
    ``density`` instead of ``n``: that many points per unit of the mesh's signed volume,
    rounded (``--density D``). ``strict`` refuses a mesh that is open, not manifold or cuts
    through itself. Returns a float64 array of shape (n, 3): the first n points the node made,
    as the program writes them.
    """
    return _fill("ray", mesh, n, density, seed, strict=strict)[0]


@_keyword_options(2, ("resolution", "seed", "return_voxels"))
def voxel(mesh, n=None, *, resolution=16, seed=None, return_voxels=False, density=None,
          strict=False):
    """Fills ``mesh`` with ``n`` points over its solid voxels (VoxelFiller).

    As ``meshfill voxel MESH -r R -n N [--seed S]``: ``resolution`` is one int or three (each
    1 to 32); ``seed`` seeds the 15-bit generator and pins the clock the sampler seeds from
    (None: a fresh seed). ``density`` instead of ``n``: points per unit of the mesh's signed
    volume (``--density D``).
    Returns the points, float64 (N, 3); with ``return_voxels`` also the voxel list, float64
    (P, 2, 3) of each voxel's minimum and maximum corner: ``(points, voxels)``.
    """
    points, voxels = _fill("voxel", mesh, n, density, seed, resolution=resolution,
                           strict=strict)
    return (points, voxels) if return_voxels else points


@_keyword_options(2, ("seed", "threads"))
def uniform(mesh, n=None, *, seed=None, threads=None, density=None, strict=False,
            inside="auto"):
    """Fills ``mesh`` with exactly ``n`` points, uniform over its inside (UniformFiller).

    As ``meshfill uniform MESH -n N [--seed S] [--threads T] [--inside RULE]``: ``seed`` sets
    the node's seed (None: a fresh one); the same seed gives the same points on any number of
    ``threads`` (None: every core). ``density`` instead of ``n``: points per unit of the mesh's
    signed volume (``--density D``). ``inside`` is what counts as inside: ``"auto"`` (the
    parity of crossings on a closed mesh, the integer winding number on closed shells that
    overlap or are wound inconsistently, the generalized winding number on a mesh that is not
    closed), ``"parity"`` (the mesh as given) or ``"winding"``; any other value is a
    ValueError. Returns a float64 array of shape (n, 3).
    """
    return _fill("uniform", mesh, n, density, seed, threads=threads, strict=strict,
                 inside=inside)[0]


def _point_set(kind, mesh, n, seed, threads, strict, **options):
    args = _meshfill.PointSetArgs()
    args.n, args.seed, args.threads, args.strict = n, seed, threads, strict
    args.near_surface, args.padding, args.uniform_share = (), 0.1, None
    for name, value in options.items():
        setattr(args, name, value)
    result = _meshfill.point_set(kind, _mesh_source(mesh), args)
    _warn(result.messages)
    return result.arrays


def surface(mesh, n, *, seed=0, normals=True, threads=None, strict=False):
    """Draws exactly ``n`` points, independent and uniform over the area of ``mesh``'s surface.

    As ``meshfill surface MESH -n N --seed S [--normals]``: the same seed gives the same points
    on any number of ``threads`` (None: every core); None as ``seed`` draws a fresh one. A mesh
    may be open; one without area is a ValueError. Returns float64 (n, 3) points, and with
    ``normals`` (the default) ``(points, normals)``, each normal its triangle's unit normal by
    the triangle's winding. Both are views of one block of samples (no copy; not contiguous).
    """
    arrays = _point_set("surface", mesh, n, seed, threads, strict)
    return (arrays["points"], arrays["normals"]) if normals else arrays["points"]


def occupancy(mesh, n, *, near_surface=(), padding=0.1, uniform_share=None, seed=0,
              sdf=False, threads=None, strict=False):
    """An occupancy training set of exactly ``n`` points, as ``meshfill occupancy`` writes it.

    Uniform points in the cube of side ``1 + padding`` about the mesh's box (in units of its
    longest side), and for each sigma of ``near_surface`` (units of the box's diagonal) surface
    samples displaced by Gaussian noise of that sigma; ``uniform_share`` of ``n`` is uniform
    (default 0.5 with sigmas, all of them without), the rest split evenly over the sigmas; the
    uniform points come first. Each point is labelled inside or not by the rule ``uniform``
    fills the mesh by. Returns a dict: ``points`` float32 (n, 3) in the normalised frame
    ``(x - loc) / scale``, ``occupancies`` bool (n,) (the .npz holds them packed:
    ``np.packbits``), ``loc`` float64 (3,), ``scale`` float64, and with ``sdf`` the signed
    distances float32 (n,) (negative inside, in the points' units). Labels and distances are
    those of the float32 points, at ``points * scale + loc``. Same seed, same set on any
    ``threads``.
    """
    return _point_set("occupancy", mesh, n, seed, threads, strict, near_surface=near_surface,
                      padding=padding, uniform_share=uniform_share, sdf=sdf)


def info(mesh):
    """What ``meshfill info --json MESH`` reports, as a dict: vertices, triangles, bounds,
    open and non-manifold edges, closed, shells, signed volume, triangles that cut through
    each other, the chords that cross the surface an odd number of times, and the inside rule
    ``uniform`` gives the mesh (``inside_rule``: parity, integer winding or generalized
    winding; ``inside_reason``: closed, overlapping shells, misoriented shells fixed,
    reversed duplicates or open; ``inside``: the line that says so)."""
    result = _meshfill.info(_mesh_source(mesh))
    _warn(result.messages)
    return result.report


def _query_points(points):
    """``points`` as a C-contiguous float64 (N, 3) array."""
    array = _np.asarray(points)
    if array.ndim == 1 and array.shape == (3,):
        array = array.reshape(1, 3)
    if array.ndim != 2 or array.shape[1] != 3 or array.dtype.kind not in "fiu":
        raise ValueError(f"points must be numbers of shape (N, 3), not {array.dtype} {array.shape}")
    return _np.ascontiguousarray(array, _np.float64)


def contains(mesh, points, *, inside="auto", threads=None):
    """Whether each of ``points`` lies inside ``mesh``: a bool array of shape (N,).

    As ``meshfill inside MESH POINTS``: by exactly the rule ``uniform`` fills the mesh by
    (``inside``: ``"auto"``, ``"parity"`` or ``"winding"``, as for ``uniform``), with its exact
    tests, so every point ``uniform`` makes under the same ``inside`` is inside. ``points`` is
    any array-like of shape (N, 3); a coordinate that is not finite is a ValueError naming its
    row. Runs on ``threads`` threads (None: every core) without the interpreter's lock; Ctrl-C
    stops it and raises KeyboardInterrupt.
    """
    labels, messages = _meshfill.contains(_mesh_source(mesh), _query_points(points), inside,
                                          threads)
    _warn(messages)
    return labels


class Distance(_NamedTuple):
    """What ``distance`` gives, one row per point."""
    distance: _np.ndarray  # float64 (N,): negative inside when signed
    nearest: _np.ndarray  # float64 (N, 3): the nearest point of the surface
    triangle: _np.ndarray  # int64 (N,): its triangle, among the mesh's as read
    barycentric: _np.ndarray  # float64 (N, 3): its weights of the triangle's corners


def distance(mesh, points, *, signed=True, inside="auto", threads=None):
    """The distance from each of ``points`` to the surface of ``mesh``, with the nearest point,
    its triangle and barycentric weights: a ``Distance`` of arrays.

    As ``meshfill distance MESH POINTS``: exact point-triangle distances in double precision,
    on every core. With ``signed`` the distances of the points ``contains`` (under ``inside``)
    calls inside are negative. ``triangle`` counts the mesh's triangles as read (polygons split
    into fans, triangles without area left out). ``points``, ``threads`` and Ctrl-C as for
    ``contains``.
    """
    d, nearest, triangle, weights, messages = _meshfill.distance(
        _mesh_source(mesh), _query_points(points), signed, inside, threads)
    _warn(messages)
    return Distance(d, nearest, triangle, weights)
