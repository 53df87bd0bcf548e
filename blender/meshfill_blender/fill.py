"""A fill run in a worker process, for the operator (no bpy here).

The fill runs in a child interpreter (worker.py) rather than in Blender's own process, for two
reasons. Blender's Python installs no signal handlers, and the meshfill module stops a fill
only when the interpreter's main thread sees a SIGINT: a child's main thread does, so Esc
becomes a SIGINT to the child, and the module stops its sampler at the next poll and frees
what it made. And nothing the module loads (the host, oneTBB's pool, an OpenGL context for
the voxelization) shares Blender's process: whatever happens there, Blender goes on.

The mesh goes to the child and the points come back through its pipes as NumPy arrays: one
JSON line, then the arrays in .npy form. No file is written.
"""

from __future__ import annotations

import importlib.util
import io
import json
import os
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

import numpy as np

WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worker.py")

# How long a cancelled worker may take to stop by itself before it is killed. The module stops
# within about a second of the interrupt (a stage that cannot stop half-way, such as the ray
# index's build, may take that long).
STOP_GRACE_SECONDS = 3.0


class FillError(Exception):
    """A fill that failed: the message is for the user, one line."""


class FillCancelled(Exception):
    """A fill stopped by cancel()."""


@dataclass
class FillRequest:
    """One call of the module: meshfill.<method>((vertices, faces), **options)."""

    method: str  # "uniform", "ray" or "voxel"
    options: dict  # the call's keywords: n or density, seed, threads, resolution, ...
    vertices: np.ndarray  # float64 (V, 3), world space
    faces: np.ndarray  # int64 (F, 3)
    voxels: bool = False  # voxel only: also return the voxel list


@dataclass
class FillResult:
    points: np.ndarray  # float64 (N, 3)
    voxels: np.ndarray | None  # float64 (P, 2, 3): each voxel's minimum and maximum corner
    warnings: list[str] = field(default_factory=list)
    seconds: float = 0.0


def interpreter(configured: str = "") -> str:
    """The Python that runs the worker: `configured` when set, else the interpreter of
    Blender's own Python (sys.executable may be a launcher of some other Python)."""
    if configured:
        return configured
    own = os.path.join(sys.base_exec_prefix, "bin",
                       f"python{sys.version_info.major}.{sys.version_info.minor}")
    return own if os.access(own, os.X_OK) else sys.executable


def module_directory(configured: str = "") -> str:
    """The directory that holds the `meshfill` package: `configured` when set, else where
    Blender's own path finds it (for an installed prefix). Raises FillError when neither."""
    if configured:
        directory = os.path.abspath(os.path.expanduser(configured))
        if not os.path.isfile(os.path.join(directory, "meshfill", "__init__.py")):
            raise FillError(f"no meshfill package in '{directory}' (the add-on's preferences "
                            "name the directory that holds meshfill/)")
        return directory
    spec = importlib.util.find_spec("meshfill")
    if spec is None or not spec.submodule_search_locations:
        raise FillError("the meshfill Python module is not found: set the directory that "
                        "holds meshfill/ in the add-on's preferences")
    return os.path.dirname(os.path.abspath(list(spec.submodule_search_locations)[0]))


def _npy(array: np.ndarray) -> bytes:
    out = io.BytesIO()
    np.save(out, array, allow_pickle=False)
    return out.getvalue()


def _payload(request: FillRequest) -> bytes:
    header = {"method": request.method, "options": request.options, "voxels": request.voxels}
    return (json.dumps(header).encode() + b"\n" + _npy(request.vertices) + _npy(request.faces))


def _last_line(text: bytes) -> str:
    lines = [line for line in text.decode(errors="replace").splitlines() if line.strip()]
    return lines[-1].strip() if lines else ""


class FillJob:
    """A fill running in a worker process. Poll done(), or wait(); then result()."""

    def __init__(self, request: FillRequest, python: str, module_dir: str):
        self._started = time.monotonic()
        self._python = python
        self._cancelled_at: float | None = None
        self._output: tuple[bytes, bytes] | None = None
        self._failure: BaseException | None = None
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            [module_dir] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
        try:
            self._process = subprocess.Popen(
                [python, WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=env)
        except OSError as error:
            raise FillError(f"cannot start the worker '{python}': {error.strerror}") from None
        self._thread = threading.Thread(target=self._talk, args=(_payload(request),),
                                        daemon=True)
        self._thread.start()

    def _talk(self, payload: bytes) -> None:
        try:
            self._output = self._process.communicate(payload)
        except BaseException as error:  # kept for result(), on the caller's thread
            self._failure = error

    @property
    def seconds(self) -> float:
        return time.monotonic() - self._started

    @property
    def cancelling(self) -> bool:
        return self._cancelled_at is not None

    @property
    def returncode(self) -> int | None:
        """The worker's exit status once it has ended: 0 for points, 1 for an error or a
        cancel it stopped on by itself, minus a signal's number when one ended it."""
        return self._process.returncode if not self._thread.is_alive() else None

    def done(self) -> bool:
        """Whether the worker has ended; kills one that a cancel did not stop in time."""
        if not self._thread.is_alive():
            return True
        if (self._cancelled_at is not None and
                time.monotonic() - self._cancelled_at > self._grace_seconds):
            self._process.kill()
        return False

    def wait(self) -> None:
        while not self.done():
            self._thread.join(0.05)

    def cancel(self, grace_seconds: float = STOP_GRACE_SECONDS) -> None:
        """Asks the worker to stop: a SIGINT, on which the module interrupts the fill. A worker
        still running `grace_seconds` later is killed by the next done()."""
        if self._cancelled_at is None and self._process.poll() is None:
            self._cancelled_at = time.monotonic()
            self._grace_seconds = grace_seconds
            try:
                self._process.send_signal(signal.SIGINT)
            except ProcessLookupError:
                pass

    def result(self) -> FillResult:
        """The points, once done(). Raises FillCancelled or FillError."""
        self._thread.join()
        if self._cancelled_at is not None:
            raise FillCancelled()
        if self._failure is not None:
            raise FillError(f"the worker's pipes failed: {self._failure}")
        stdout, stderr = self._output
        reply = io.BytesIO(stdout)
        try:
            header = json.loads(reply.readline())
        except ValueError:
            header = None
        if not isinstance(header, dict):
            code = self._process.returncode
            how = f"signal {-code}" if code < 0 else f"status {code}"
            detail = _last_line(stderr)
            raise FillError(f"the worker '{self._python}' ended with {how} without a reply" +
                            (f": {detail}" if detail else ""))
        if not header.get("ok"):
            raise FillError(header.get("error", "the fill failed"))
        points = np.load(reply, allow_pickle=False)
        voxels = np.load(reply, allow_pickle=False) if header.get("voxels") else None
        return FillResult(points, voxels, list(header.get("warnings", [])), self.seconds)
