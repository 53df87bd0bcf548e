"""Random points inside closed polygon meshes, from Python.

The functions run the same module nodes through the same host graph as the ``meshfill``
program (``ray``, ``voxel``, ``uniform``, ``info``): for the same mesh, method, count and seed
they give the program's points. Points come back as C-contiguous float64 NumPy arrays of shape
(N, 3) made of the node's own storage, packed in place (no copy). The interpreter's lock is released while a fill
runs; Ctrl-C raises KeyboardInterrupt and drops the call's points.

``mesh`` is a path (any format the program reads), a ``(vertices, faces)`` pair of arrays
(float32/float64 of shape (V, 3), int32/int64 of shape (F, 3)), or any object with
``.vertices`` and ``.faces`` arrays. Bad input raises ValueError, FileNotFoundError or
MemoryError with the program's message; warnings the program prints (an open mesh, no OpenGL)
are issued as RuntimeWarning.

The count is ``n`` points, or ``density`` points per unit of the mesh's signed volume (the
program's ``--density``), never both. Ctrl-C stops the fill itself at its sampler's next poll,
frees what it made, and raises KeyboardInterrupt; the next call starts at once.
"""

from __future__ import annotations

import os
import warnings

try:
    import numpy as np
except ImportError:
    import sys as _sys

    raise ImportError(f"meshfill needs NumPy, which {_sys.executable} cannot import "
                      "(Debian: python3-numpy; or pip install numpy)") from None

from . import _meshfill
from ._version import __version__
from ._batch import BatchResult, batch, fill_to_file, seed_for

__all__ = ["ray", "voxel", "uniform", "info", "batch", "BatchResult", "fill_to_file", "seed_for"]

_FLOATS = (np.float32, np.float64)


def _mesh_source(mesh):
    """The extension's MeshSource of ``mesh``: a path, or the arrays as contiguous float64
    (V, 3) and int64 (F, 3)."""
    if isinstance(mesh, (str, os.PathLike)):
        return _meshfill.MeshSource.from_path(os.fspath(mesh))
    if hasattr(mesh, "vertices") and hasattr(mesh, "faces"):
        vertices, faces = mesh.vertices, mesh.faces
    elif isinstance(mesh, tuple) and len(mesh) == 2:
        vertices, faces = mesh
    else:
        raise TypeError(
            "mesh must be a path, a (vertices, faces) pair or an object with .vertices and "
            f".faces, not {type(mesh).__name__}")
    vertices, faces = np.asarray(vertices), np.asarray(faces)
    if vertices.ndim != 2 or vertices.shape[1] != 3 or vertices.dtype.type not in _FLOATS:
        raise ValueError(f"vertices must be a float32 or float64 array of shape (V, 3), "
                         f"not {vertices.dtype} {vertices.shape}")
    if faces.ndim != 2 or faces.shape[1] != 3 or faces.dtype.kind not in "iu":
        raise ValueError(f"faces must be an int32 or int64 array of shape (F, 3), "
                         f"not {faces.dtype} {faces.shape}")
    return _meshfill.MeshSource.from_arrays(np.ascontiguousarray(vertices, np.float64),
                                            np.ascontiguousarray(faces, np.int64))


def _warn(messages):
    for message in messages:
        warnings.warn(message, RuntimeWarning, stacklevel=3)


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


def ray(mesh, n=None, seed=None, *, density=None, strict=False):
    """Fills ``mesh`` with ``n`` points by the ray-cast filler (RayFiller).

    As ``meshfill ray MESH -n N [--seed S]``: ``seed`` (0 to 2^32 - 1) seeds the 15-bit
    generator the sampler draws from; None draws a fresh seed, as the program does.
    ``density`` instead of ``n``: that many points per unit of the mesh's signed volume,
    rounded (``--density D``). ``strict`` refuses a mesh that is open, not manifold or cuts
    through itself. Returns a float64 array of shape (n, 3): the first n points the node made,
    as the program writes them.
    """
    return _fill("ray", mesh, n, density, seed, strict=strict)[0]


def voxel(mesh, n=None, resolution=16, seed=None, return_voxels=False, *, density=None,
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


def uniform(mesh, n=None, seed=None, threads=None, *, density=None, strict=False,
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
