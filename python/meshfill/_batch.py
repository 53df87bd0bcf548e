"""Fills of many meshes to files: one task per mesh, seeds from one base seed and the mesh's
name (a rerun writes the same files), a failing mesh reported without stopping the others
(a mesh whose worker process dies too), outputs named as the program names them and planned
before any work, and every output written under a temporary name and renamed into place, so
that a killed worker leaves no partial file (and its temporary is removed by the next
writer)."""

from __future__ import annotations

import concurrent.futures
import dataclasses
import functools
import hashlib
import multiprocessing
import os
import secrets
import socket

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


def mesh_stem(mesh: str) -> str:
    """The mesh's file name without its extension (and without a ".gz" before it), as the
    program names outputs: ``a`` for ``dir/a.obj`` and ``a.obj.gz``, ``.hidden`` for
    ``.hidden``."""
    name = os.path.basename(mesh)
    if len(name) > 3 and name[-3:].lower() == ".gz":
        name = name[:-3]
    return os.path.splitext(name)[0]


def output_path(mesh: str, out_dir: str, format: str = "npy") -> str:
    """Where the points of ``mesh`` go: its stem with the format's extension."""
    return os.path.join(out_dir, f"{mesh_stem(mesh)}.{format}")


def check_outputs(paths, out_dir, format: str = "npy") -> None:
    """Raises ValueError, before any work, when two meshes' points would go to one file (two
    meshes of one stem) or one mesh's would replace a mesh of the list, naming both, as the
    program refuses them."""
    meshes = {os.path.realpath(p): p for p in paths}
    claimed = {}
    for mesh in paths:
        output = output_path(mesh, out_dir, format)
        key = os.path.realpath(output)
        if key in meshes:
            raise ValueError(f"the points of '{mesh}' would replace the mesh '{meshes[key]}' "
                             f"('{output}')")
        if key in claimed:
            raise ValueError(f"the points of '{claimed[key]}' and the points of '{mesh}' would "
                             f"both go to '{output}'; give each mesh a name of its own")
        claimed[key] = mesh


def _points_writer(points: np.ndarray, format: str):
    """What writes ``points`` as ``format`` to an open binary file: from the array's own memory,
    which for meshfill's C-contiguous float64 (N, 3) arrays is no copy at all."""
    if format not in ("npy", "ply"):
        raise ValueError(f"unknown format '{format}' (npy or ply)")
    points = np.ascontiguousarray(points, "<f8")  # the array itself when it is one already

    def write(out) -> None:
        if format == "npy":
            # As np.save writes it, its data straight from the array.
            np.lib.format.write_array(out, points, allow_pickle=False)
            return
        # As the program writes it: binary little-endian PLY of double x, y, z.
        out.write(("ply\nformat binary_little_endian 1.0\n"
                   f"element vertex {len(points)}\n"
                   "property double x\nproperty double y\nproperty double z\nend_header\n")
                  .encode())
        out.write(memoryview(points).cast("B"))
    return write


_HOST = socket.gethostname()


def _temporary_prefix(path: str) -> str:
    # Hidden, beside the output, naming it: ".NAME.HOST.PID.RANDOM.part".
    return "." + os.path.basename(path) + "."


def _remove_stale_temporaries(path: str) -> None:
    """Removes the temporaries of ``path`` that writers on this machine left when they died
    (a worker killed part way); a living writer's, or another machine's, stay."""
    directory = os.path.dirname(os.path.abspath(path))
    prefix = _temporary_prefix(path)
    try:
        names = os.listdir(directory)
    except OSError:
        return
    for name in names:
        if not (name.startswith(prefix) and name.endswith(".part")):
            continue
        fields = name[len(prefix):-len(".part")].rsplit(".", 2)
        if len(fields) != 3 or fields[0] != _HOST or not fields[1].isdigit():
            continue
        try:
            os.kill(int(fields[1]), 0)
            continue  # its writer lives
        except ProcessLookupError:
            pass
        except OSError:
            continue  # another user's process: alive
        try:
            os.unlink(os.path.join(directory, name))
        except FileNotFoundError:
            pass


def write_atomically(path: str, data) -> None:
    """Writes ``data`` (bytes, or a function that writes to the open binary file it is given)
    to a new file in the directory of ``path``, flushes it to disk and renames it over
    ``path``: readers see the old file or the whole new one, never a part.
    The file gets the permissions a plainly created one would (0666 less the umask), as the
    program's outputs do; temporaries of ``path`` whose writers died are removed first."""
    _remove_stale_temporaries(path)
    directory = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(directory, f"{_temporary_prefix(path)}{_HOST}.{os.getpid()}."
                                        f"{secrets.token_hex(4)}.part")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as out:
            if callable(data):
                data(out)
            else:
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
        write_atomically(output, _points_writer(points, format))
        return BatchResult(mesh, output, len(points), seed)
    except (ValueError, OSError, MemoryError, TypeError) as error:
        return BatchResult(mesh, None, 0, seed, f"{type(error).__name__}: {error}")


def _run_in_pool(indices, paths, workers, context, task, base_seed):
    """Runs ``task(path)`` for each index in a fresh pool; returns the results by index and the
    indices whose futures the pool's breaking took."""
    results, broken = {}, []
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(workers, len(indices)),
                                                mp_context=context) as pool:
        futures = {i: pool.submit(task, paths[i]) for i in indices}
        for i, future in futures.items():
            try:
                results[i] = future.result()
            except concurrent.futures.process.BrokenProcessPool:
                broken.append(i)
            except Exception as error:  # the task could not be sent or its result not read
                results[i] = BatchResult(paths[i], None, 0, seed_for(base_seed, paths[i]),
                                         f"{type(error).__name__}: {error}")
    return results, broken


def batch(paths, out_dir, method, n, base_seed=0, format="npy", workers=None, **options):
    """Fills each mesh of ``paths`` with ``n`` points by ``method`` and writes them to
    ``out_dir`` (``<stem>.npy`` or ``.ply``, the stem as the program's: ``a`` for
    ``a.obj.gz``), on ``workers`` processes (None: one per core). Two meshes whose outputs
    would meet are refused with ValueError before any work. Each process has a host of its
    own; a failing mesh is reported in its BatchResult and the others go on, also when a mesh
    crashes its worker process: the pool is made again for the meshes its end took with it,
    and a mesh that ends its process when run alone is the one reported. Returns the results
    in the order of ``paths``."""
    paths = [os.fspath(p) for p in paths]
    check_outputs(paths, out_dir, format)
    os.makedirs(out_dir, exist_ok=True)
    workers = workers or os.cpu_count() or 1
    if workers == 1 or len(paths) <= 1:
        return [fill_to_file(p, out_dir, method, n, base_seed, format, **options) for p in paths]
    # Fresh processes: a fork would copy the host's threads and OpenGL state half-made.
    context = multiprocessing.get_context("spawn")
    task = functools.partial(fill_to_file, out_dir=out_dir, method=method, n=n,
                             base_seed=base_seed, format=format, **options)
    results = {}
    # All meshes in one pool; those a broken pool took, in a new one (a worker lost to the
    # machine, not to its mesh, costs only that); any taken again, each alone in a pool of
    # its own, where a pool that breaks names its mesh.
    pending = list(range(len(paths)))
    for _ in range(2):
        if pending:
            done, pending = _run_in_pool(pending, paths, workers, context, task, base_seed)
            results.update(done)
    for i in pending:
        done, broken = _run_in_pool([i], paths, 1, context, task, base_seed)
        results.update(done)
        if broken:
            results[i] = BatchResult(paths[i], None, 0, seed_for(base_seed, paths[i]),
                                     "BrokenProcessPool: the worker process filling it ended "
                                     "abruptly (a crash or a kill)")
    return [results[i] for i in range(len(paths))]
