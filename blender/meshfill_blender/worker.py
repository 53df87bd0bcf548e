"""The worker process of a fill (see fill.py): runs one call of the meshfill module.

Reads from standard input one JSON line {"method", "options", "voxels"} and two .npy arrays,
the vertices (float64 (V, 3)) and the faces (int64 (F, 3)); calls
meshfill.<method>((vertices, faces), **options); writes to standard output one JSON line
{"ok": true, "warnings": [...], "voxels": bool} and the points (and the voxels) as .npy, or
{"ok": false, "error": "..."} (and "cancelled": true after a SIGINT). Anything else that
writes to file descriptor 1 goes to standard error instead, so the reply stays whole.
"""

import io
import json
import os
import sys

# The add-on's own modules are no part of the worker, and must not hide the library's.
if sys.path and os.path.abspath(sys.path[0]) == os.path.dirname(os.path.abspath(__file__)):
    del sys.path[0]

METHODS = ("uniform", "ray", "voxel")


def _reply_stream():
    """The reply's stream: the original standard output; descriptor 1 becomes stderr's."""
    reply = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return reply


def _fill(request, vertices, faces):
    import warnings

    import meshfill

    method = request["method"]
    if method not in METHODS:
        raise ValueError(f"unknown method '{method}' (uniform, ray or voxel)")
    options = dict(request["options"])
    if method == "voxel" and request.get("voxels"):
        options["return_voxels"] = True
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = getattr(meshfill, method)((vertices, faces), **options)
    points, voxels = result if isinstance(result, tuple) else (result, None)
    return points, voxels, [str(w.message) for w in caught]


def main():
    reply = _reply_stream()
    try:
        import numpy as np

        # np.load needs a stream it can seek in.
        stdin = io.BytesIO(sys.stdin.buffer.read())
        request = json.loads(stdin.readline())
        vertices = np.load(stdin, allow_pickle=False)
        faces = np.load(stdin, allow_pickle=False)
        points, voxels, messages = _fill(request, vertices, faces)
    except KeyboardInterrupt:
        header, arrays = {"ok": False, "cancelled": True, "error": "cancelled"}, []
    except (ValueError, TypeError, MemoryError, OSError, ImportError) as error:
        header, arrays = {"ok": False, "error": str(error) or type(error).__name__}, []
    else:
        header = {"ok": True, "warnings": messages, "voxels": voxels is not None}
        arrays = [np.ascontiguousarray(points)] + ([np.ascontiguousarray(voxels)]
                                                   if voxels is not None else [])
    reply.write(json.dumps(header).encode() + b"\n")
    for array in arrays:
        # Through a buffer: np.save writes a real file's data past Python's buffering.
        block = io.BytesIO()
        np.save(block, array, allow_pickle=False)
        reply.write(block.getbuffer())
    reply.close()
    return 0 if header["ok"] else 1


if __name__ == "__main__":
    # Without the interpreter's teardown: after a cancel, the module's host thread may still be
    # unwinding a stage that cannot stop half-way, and the reply is out already.
    status = main()
    sys.stderr.flush()
    os._exit(status)
