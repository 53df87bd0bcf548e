"""Fills of many meshes to files: one task per mesh, seeds from one base seed and the mesh's
name (a rerun writes the same files), a failing mesh reported without stopping the others
(a mesh whose worker process dies too), outputs named as the program names them and planned
before any work, and every output written under a temporary name and renamed into place, so
that a killed worker leaves no partial file (and its temporary is removed by the next
writer).

The worker processes are fresh interpreters started on this module's own entry point
(``_serve``), not through multiprocessing: its "spawn" and "forkserver" start methods run the
caller's main script again in every worker, so a plain script without an
``if __name__ == "__main__":`` guard would start its batch again in each, and a fork would copy
the host's threads and OpenGL state half-made. Tasks and results cross a pair of pipes as
pickles, each after its length; the workers' standard streams are the caller's."""

from __future__ import annotations

import dataclasses
import functools
import hashlib
import os
import pickle
import queue
import secrets
import socket
import struct
import subprocess
import sys
import threading

import numpy as np

METHODS = ("ray", "voxel", "uniform", "occupancy")


def _format_for(method: str, format: str) -> str:
    """The file format of a method's outputs: an occupancy set is an .npz archive (asked for as
    "npz", or the default "npy"); the fills' points are "npy" or "ply"."""
    if method != "occupancy":
        return format
    if format not in ("npy", "npz"):
        raise ValueError(f"an occupancy set is written as npz, not '{format}'")
    return "npz"


@dataclasses.dataclass
class BatchResult:
    """One mesh of a batch: the file written (None on failure), its point count, the seed it
    was filled with, and the error's type and message when it failed."""
    mesh: str
    output: str | None
    points: int
    seed: int
    error: str | None = None


# Shared by the package's calls, which take their options by keyword.
def _keyword_options(positional, former):
    """Makes an option given by position a TypeError that names its keyword: ``former`` are
    the options in the order the function once took them by position, after its
    ``positional`` parameters (``uniform(mesh, n, 7)`` once meant ``seed=7``)."""
    def wrap(function):
        @functools.wraps(function)
        def call(*args, **kwargs):
            if len(args) > positional:
                extra = args[positional:]
                named = ", ".join(f"{name}={value!r}" for name, value in zip(former, extra))
                raise TypeError(
                    f"{function.__name__}() takes {positional} positional arguments and its "
                    f"options by keyword only: write {named or 'the option by its keyword'} "
                    f"(got {len(args)} positional arguments)")
            return function(*args, **kwargs)
        return call
    return wrap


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


def _points_writer(points, format: str):
    """What writes ``points`` as ``format`` to an open binary file: from the array's own memory,
    which for meshfill's C-contiguous float64 (N, 3) arrays is no copy at all; an occupancy
    set (a dict of arrays, format npz) as the program writes it, its labels packed with
    np.packbits."""
    if format == "npz":
        arrays = dict(points)
        arrays["occupancies"] = np.packbits(arrays["occupancies"])
        return lambda out: np.savez(out, **arrays)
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


@_keyword_options(4, ("base_seed", "format"))
def fill_to_file(mesh: str, out_dir: str, method: str, n: int, *, base_seed: int = 0,
                 format: str = "npy", **options) -> BatchResult:
    """Fills one mesh of a batch and writes its points atomically; never raises for the mesh's
    own failure, which the result reports. ``options`` go to the method's function
    (``resolution``, ``threads``, ``strict``, ``inside``; for ``occupancy`` its keywords,
    written as the program's .npz)."""
    import meshfill
    seed = seed_for(base_seed, mesh)
    try:
        if method not in METHODS:
            raise ValueError(f"unknown method '{method}' (ray, voxel, uniform or occupancy)")
        format = _format_for(method, format)
        points = getattr(meshfill, method)(mesh, n, seed=seed, **options)
        output = output_path(mesh, out_dir, format)
        write_atomically(output, _points_writer(points, format))
        return BatchResult(mesh, output, len(points["points"] if format == "npz" else points),
                           seed)
    except (ValueError, OSError, MemoryError, TypeError) as error:
        return BatchResult(mesh, None, 0, seed, f"{type(error).__name__}: {error}")


def _send(fd: int, message) -> None:
    data = pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
    view = memoryview(struct.pack("<Q", len(data)) + data)
    while view:
        view = view[os.write(fd, view):]


def _receive(fd: int):
    """The next message on ``fd``; EOFError when the other end closed it (a process that
    ended) before a whole one came."""
    def exactly(size):
        parts, left = [], size
        while left:
            part = os.read(fd, min(left, 1 << 20))
            if not part:
                raise EOFError
            parts.append(part)
            left -= len(part)
        return b"".join(parts)
    (size,) = struct.unpack("<Q", exactly(8))
    return pickle.loads(exactly(size))


def _serve(tasks: int, results: int) -> None:
    """A worker's loop: the batch's settings first, then mesh paths, each answered with its
    BatchResult, until the batch closes the task pipe. Ctrl-C, which reaches the workers of a
    batch run from a terminal too, ends it quietly: the batch itself raises it."""
    try:
        settings = _receive(tasks)
        while True:
            mesh = _receive(tasks)
            try:
                result = fill_to_file(mesh, **settings)
            except Exception as error:  # not the mesh's own failure, which fill_to_file reports
                result = BatchResult(mesh, None, 0, seed_for(settings["base_seed"], mesh),
                                     f"{type(error).__name__}: {error}")
            _send(results, result)
    except (EOFError, KeyboardInterrupt, BrokenPipeError):
        return


# The worker's command line: this package's directory first on its path, so that the worker
# imports the caller's meshfill whatever the caller's sys.path held; PYTHONPATH and the site
# directories come as the environment gives them.
_WORKER = ("import sys; sys.path.insert(0, sys.argv[1]); "
           "from meshfill._batch import _serve; _serve(int(sys.argv[2]), int(sys.argv[3]))")


class _Worker:
    """One worker process and its two pipes."""

    def __init__(self, settings):
        task_read, self._tasks = os.pipe()
        self._results, result_write = os.pipe()
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        try:
            self.process = subprocess.Popen(
                [sys.executable, "-c", _WORKER, package_parent, str(task_read),
                 str(result_write)],
                stdin=subprocess.DEVNULL, pass_fds=(task_read, result_write))
        except BaseException:
            os.close(self._tasks)
            os.close(self._results)
            raise
        finally:
            os.close(task_read)
            os.close(result_write)
        try:
            _send(self._tasks, settings)
        except BaseException:
            self.close(kill=True)
            raise

    def fill(self, mesh):
        """The worker's BatchResult for ``mesh``; None when the process ended before giving it
        (a crash or a kill)."""
        try:
            _send(self._tasks, mesh)
            return _receive(self._results)
        except (EOFError, BrokenPipeError):
            return None

    def close(self, kill=False):
        os.close(self._tasks)  # the worker's loop ends at the closed pipe
        if kill:
            self.process.kill()
        self.process.wait()
        os.close(self._results)


def _run_workers(indices, paths, workers, settings):
    """Fills ``paths[i]`` for each index on ``workers`` worker processes, a fresh one after any
    that ends; returns the results by index and the indices whose worker ended while filling
    them."""
    pending = queue.SimpleQueue()
    for i in indices:
        pending.put(i)
    results, lost, live = {}, [], []
    lock, stop = threading.Lock(), threading.Event()

    def work():
        worker = None
        try:
            while not stop.is_set():
                try:
                    i = pending.get_nowait()
                except queue.Empty:
                    return
                try:
                    if worker is None:
                        worker = _Worker(settings)
                        with lock:
                            live.append(worker)
                    result = worker.fill(paths[i])
                except Exception as error:  # no worker could start, or the task not be sent
                    result = BatchResult(paths[i], None, 0,
                                         seed_for(settings["base_seed"], paths[i]),
                                         f"{type(error).__name__}: {error}")
                with lock:
                    if result is None:
                        lost.append(i)
                    else:
                        results[i] = result
                if result is None:
                    worker.close()
                    worker = None
        finally:
            if worker is not None:
                worker.close()

    threads = [threading.Thread(target=work, daemon=True)
               for _ in range(min(workers, len(indices)))]
    for thread in threads:
        thread.start()
    try:
        for thread in threads:
            thread.join()
    except BaseException:  # Ctrl-C: no new work, the workers go, the threads end at their pipes
        stop.set()
        with lock:
            for worker in live:
                if worker.process.poll() is None:
                    worker.process.kill()
        raise
    return results, sorted(lost)


@_keyword_options(4, ("base_seed", "format", "workers"))
def batch(paths, out_dir, method, n, *, base_seed=0, format="npy", workers=None, **options):
    """Fills each mesh of ``paths`` with ``n`` points by ``method`` and writes them to
    ``out_dir`` (``<stem>.npy`` or ``.ply``, the stem as the program's: ``a`` for
    ``a.obj.gz``; ``occupancy`` writes the program's ``<stem>.npz``), on ``workers`` processes (None: one per core). Two meshes whose outputs
    would meet are refused with ValueError before any work. Each process has a host of its
    own; a failing mesh is reported in its BatchResult and the others go on, also when a mesh
    crashes its worker process: a mesh whose worker ended is filled once more, alone, and
    reported when that ends its process too. The workers are fresh interpreters that do not
    run the caller's script, so a plain script needs no ``if __name__ == "__main__":``
    guard. Returns the results in the order of ``paths``."""
    paths = [os.fspath(p) for p in paths]
    format = _format_for(method, format)
    check_outputs(paths, out_dir, format)
    os.makedirs(out_dir, exist_ok=True)
    workers = workers or os.cpu_count() or 1
    if workers == 1 or len(paths) <= 1:
        return [fill_to_file(p, out_dir, method, n, base_seed=base_seed, format=format,
                             **options) for p in paths]
    settings = dict(out_dir=os.fspath(out_dir), method=method, n=n, base_seed=base_seed,
                    format=format, **options)
    results, lost = _run_workers(range(len(paths)), paths, workers, settings)
    # A worker lost to the machine (memory) rather than to its mesh costs only a second try.
    for i in lost:
        again, _ = _run_workers([i], paths, 1, settings)
        results[i] = again.get(i) or BatchResult(
            paths[i], None, 0, seed_for(base_seed, paths[i]),
            "BrokenProcessPool: the worker process filling it ended abruptly (a crash or a kill)")
    return [results[i] for i in range(len(paths))]
