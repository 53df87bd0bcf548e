"""Fills of many meshes to files: one task per mesh, seeds from one base seed and the mesh's
name (a rerun writes the same files), a failing mesh reported without stopping the others,
and every output written under a temporary name and renamed into place, so that a killed
worker leaves no partial file."""

from __future__ import annotations

import concurrent.futures
import dataclasses
import hashlib
import multiprocessing
import os
import tempfile

import numpy as np

METHODS = ("ray", "voxel", "uniform")


@dataclasses.dataclass
class BatchResult:
    """One mesh of a batch: the file written (None on failure), its point count, the seed it
    was filled with, and the error's type and message when it failed."""
    mesh: str
    output: str | None
    points: int
    seed: int
    error: str | None = None


def seed_for(base_seed: int, mesh: str) -> int:
    """The seed of a mesh in a batch: 32 bits of SHA-256 of the base seed and the mesh's file
    name, the same in every process and on every machine."""
    digest = hashlib.sha256(f"{int(base_seed)}:{os.path.basename(mesh)}".encode()).digest()
    return int.from_bytes(digest[:4], "little")


def output_path(mesh: str, out_dir: str, format: str = "npy") -> str:
    """Where the points of ``mesh`` go: its file name with the format's extension."""
    stem = os.path.splitext(os.path.basename(mesh))[0]
    return os.path.join(out_dir, f"{stem}.{format}")


def _encode(points: np.ndarray, format: str) -> bytes:
    if format == "npy":
        import io
        buffer = io.BytesIO()
        np.save(buffer, np.ascontiguousarray(points))
        return buffer.getvalue()
    if format == "ply":
        # As the program writes it: binary little-endian PLY of double x, y, z.
        header = ("ply\nformat binary_little_endian 1.0\n"
                  f"element vertex {len(points)}\n"
                  "property double x\nproperty double y\nproperty double z\nend_header\n")
        return header.encode() + np.ascontiguousarray(points, "<f8").tobytes()
    raise ValueError(f"unknown format '{format}' (npy or ply)")


def write_atomically(path: str, data: bytes) -> None:
    """Writes ``data`` to a new file in the directory of ``path``, flushes it to disk and
    renames it over ``path``: readers see the old file or the whole new one, never a part."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part",
                                     dir=directory)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def fill_to_file(mesh: str, out_dir: str, method: str, n: int, base_seed: int = 0,
                 format: str = "npy", **options) -> BatchResult:
    """Fills one mesh of a batch and writes its points atomically; never raises for the mesh's
    own failure, which the result reports. ``options`` go to the method's function
    (``resolution``, ``threads``, ``strict``, ``inside``)."""
    import meshfill
    seed = seed_for(base_seed, mesh)
    try:
        if method not in METHODS:
            raise ValueError(f"unknown method '{method}' (ray, voxel or uniform)")
        points = getattr(meshfill, method)(mesh, n, seed=seed, **options)
        output = output_path(mesh, out_dir, format)
        write_atomically(output, _encode(points, format))
        return BatchResult(mesh, output, len(points), seed)
    except (ValueError, OSError, MemoryError, TypeError) as error:
        return BatchResult(mesh, None, 0, seed, f"{type(error).__name__}: {error}")


def batch(paths, out_dir, method, n, base_seed=0, format="npy", workers=None, **options):
    """Fills each mesh of ``paths`` with ``n`` points by ``method`` and writes them to
    ``out_dir`` (``<name>.npy`` or ``.ply``), on ``workers`` processes (None: one per core).
    Each process has a host of its own; a failing mesh is reported in its BatchResult and the
    others go on. Returns the results in the order of ``paths``."""
    paths = [os.fspath(p) for p in paths]
    os.makedirs(out_dir, exist_ok=True)
    workers = workers or os.cpu_count() or 1
    if workers == 1 or len(paths) <= 1:
        return [fill_to_file(p, out_dir, method, n, base_seed, format, **options) for p in paths]
    # Fresh processes: a fork would copy the host's threads and OpenGL state half-made.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(workers, len(paths)),
                                                mp_context=context) as pool:
        futures = [pool.submit(fill_to_file, p, out_dir, method, n, base_seed, format, **options)
                   for p in paths]
        results = []
        for path, future in zip(paths, futures):
            try:
                results.append(future.result())
            except Exception as error:  # the worker died: the mesh is reported, not the batch
                results.append(BatchResult(path, None, 0, seed_for(base_seed, path),
                                           f"{type(error).__name__}: {error}"))
        return results
