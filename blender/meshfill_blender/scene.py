"""What the operator reads from and adds to Blender's scene."""

from __future__ import annotations

import bpy
import numpy as np

from .fill import FillError


def world_matrix(obj) -> np.ndarray:
    """The object's world matrix as float64 (4, 4)."""
    return np.array(obj.matrix_world, dtype=np.float64)


def world_triangles(obj, depsgraph) -> tuple[np.ndarray, np.ndarray]:
    """The evaluated mesh of `obj` (its modifiers applied) in world space: float64 vertices
    (V, 3) and int64 triangles (F, 3), Blender's own triangulation of its faces.

    World coordinates are computed in double precision from Blender's single-precision local
    ones: world = local @ R.T + t for the world matrix [R t]."""
    evaluated = obj.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    try:
        mesh.calc_loop_triangles()
        local = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
        mesh.vertices.foreach_get("co", local)
        faces = np.empty(len(mesh.loop_triangles) * 3, dtype=np.int32)
        mesh.loop_triangles.foreach_get("vertices", faces)
    finally:
        evaluated.to_mesh_clear()
    matrix = world_matrix(evaluated)
    world = local.reshape(-1, 3).astype(np.float64) @ matrix[:3, :3].T + matrix[:3, 3]
    return world, faces.reshape(-1, 3).astype(np.int64)


def to_local(points: np.ndarray, matrix: np.ndarray) -> np.ndarray:
    """World points (N, 3) in the frame of `matrix`, as Blender's float32 coordinates."""
    try:
        inverse = np.linalg.inv(matrix)
    except np.linalg.LinAlgError:
        raise FillError("the object's transform cannot be inverted (a scale of 0)") from None
    return (points @ inverse[:3, :3].T + inverse[:3, 3]).astype(np.float32)


# A box's corners, bit i of the corner's number choosing the maximum along axis i, and its six
# faces wound outwards.
_BOX_CORNERS = np.array([[(c >> axis) & 1 for axis in range(3)] for c in range(8)], dtype=bool)
_BOX_FACES = np.array([[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4],
                       [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]], dtype=np.int32)


def _new_mesh(name: str, vertices: np.ndarray, quads: np.ndarray | None = None):
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(len(vertices))
    mesh.vertices.foreach_set("co", vertices.ravel())
    if quads is not None and len(quads):
        mesh.loops.add(quads.size)
        mesh.loops.foreach_set("vertex_index", quads.ravel())
        mesh.polygons.add(len(quads))
        mesh.polygons.foreach_set("loop_start", np.arange(0, quads.size, 4, dtype=np.int32))
        mesh.polygons.foreach_set("loop_total", np.full(len(quads), 4, dtype=np.int32))
    mesh.update(calc_edges=True)
    return mesh


def box_mesh_arrays(voxels: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Vertices (8P, 3) and quads (6P, 4) of the boxes (P, 2, 3) given by their corners."""
    count = len(voxels)
    corners = np.where(_BOX_CORNERS[None, :, :], voxels[:, None, 1, :], voxels[:, None, 0, :])
    quads = _BOX_FACES[None, :, :] + 8 * np.arange(count, dtype=np.int32)[:, None, None]
    return corners.reshape(-1, 3), quads.reshape(-1, 4)


def add_child_object(context, source, name: str, local_vertices: np.ndarray,
                     quads: np.ndarray | None = None):
    """A new mesh object in the active collection, parented to `source` with its vertices in
    the source's frame (so it sits where the source's points are, and moves with it)."""
    obj = bpy.data.objects.new(name, _new_mesh(name, local_vertices, quads))
    context.collection.objects.link(obj)
    obj.parent = source
    obj.matrix_parent_inverse.identity()
    obj.matrix_basis.identity()
    return obj
