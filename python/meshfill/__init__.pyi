# Signatures of the meshfill package (docstrings in __init__.py).
import os
from typing import Any, NamedTuple, Protocol, Sequence, Tuple, Union, overload, Literal

import numpy as np
import numpy.typing as npt

from ._batch import BatchResult as BatchResult

# Mesh objects, by their attributes: trimesh, Open3D, PyVista (padded faces).
class _VerticesFaces(Protocol):
    vertices: npt.ArrayLike
    faces: npt.ArrayLike

class _VerticesTriangles(Protocol):
    vertices: npt.ArrayLike
    triangles: npt.ArrayLike

class _PointsPaddedFaces(Protocol):
    points: npt.ArrayLike
    faces: npt.ArrayLike

Mesh = Union[str, os.PathLike[str], Tuple[npt.ArrayLike, npt.ArrayLike], _VerticesFaces,
             _VerticesTriangles, _PointsPaddedFaces]
Points = npt.NDArray[np.float64]  # (N, 3)
Voxels = npt.NDArray[np.float64]  # (P, 2, 3): minimum and maximum corner of each voxel

__version__: str

# The count: n, or density (points per unit of the mesh's signed volume), exactly one of them.
# Options are keyword-only.
def ray(mesh: Mesh, n: int | None = None, *, seed: int | None = None,
        density: float | None = None, strict: bool = False) -> Points: ...
@overload
def voxel(mesh: Mesh, n: int | None = None, *, resolution: int | Sequence[int] = 16,
          seed: int | None = None, return_voxels: Literal[False] = False,
          density: float | None = None, strict: bool = False) -> Points: ...
@overload
def voxel(mesh: Mesh, n: int | None = None, *, resolution: int | Sequence[int] = 16,
          seed: int | None = None, return_voxels: Literal[True],
          density: float | None = None, strict: bool = False) -> Tuple[Points, Voxels]: ...
def uniform(mesh: Mesh, n: int | None = None, *, seed: int | None = None,
            threads: int | None = None, density: float | None = None,
            strict: bool = False,
            inside: Literal["auto", "parity", "winding"] = "auto") -> Points: ...
@overload
def surface(mesh: Mesh, n: int, *, seed: int | None = 0, normals: Literal[True] = True,
            threads: int | None = None, strict: bool = False) -> Tuple[Points, Points]: ...
@overload
def surface(mesh: Mesh, n: int, *, seed: int | None = 0, normals: Literal[False],
            threads: int | None = None, strict: bool = False) -> Points: ...
# Keys: points (float32 (n, 3)), occupancies (bool (n,)), loc (float64 (3,)), scale
# (numpy.float64), and with sdf: sdf (float32 (n,)).
def occupancy(mesh: Mesh, n: int, *, near_surface: Sequence[float] = (), padding: float = 0.1,
              uniform_share: float | None = None, seed: int | None = 0, sdf: bool = False,
              threads: int | None = None, strict: bool = False) -> dict[str, Any]: ...
def info(mesh: Mesh) -> dict[str, Any]: ...
def contains(mesh: Mesh, points: npt.ArrayLike, *,
             inside: Literal["auto", "parity", "winding"] = "auto",
             threads: int | None = None) -> npt.NDArray[np.bool_]: ...
class Distance(NamedTuple):
    distance: npt.NDArray[np.float64]     # (N,), negative inside when signed
    nearest: npt.NDArray[np.float64]      # (N, 3)
    triangle: npt.NDArray[np.int64]       # (N,)
    barycentric: npt.NDArray[np.float64]  # (N, 3)
def distance(mesh: Mesh, points: npt.ArrayLike, *, signed: bool = True,
             inside: Literal["auto", "parity", "winding"] = "auto",
             threads: int | None = None) -> Distance: ...
def seed_for(base_seed: int, mesh: str) -> int: ...
def fill_to_file(mesh: str, out_dir: str, method: str, n: int, *, base_seed: int = 0,
                 format: str = "npy", **options: Any) -> BatchResult: ...
def batch(paths: Sequence[str | os.PathLike[str]], out_dir: str, method: str, n: int, *,
          base_seed: int = 0, format: str = "npy", workers: int | None = None,
          **options: Any) -> list[BatchResult]: ...
