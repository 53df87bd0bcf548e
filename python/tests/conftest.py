"""Fixtures of the Python module's tests: the program beside the built module, and small
meshes made in code (a cube, a UV sphere and a torus), as arrays and as OBJ files."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import meshfill

REPO = pathlib.Path(__file__).resolve().parents[2]
KNOT = str(REPO / "examples" / "knot.obj")


def _program():
    path = os.environ.get("MESHFILL_PROGRAM")
    if path:
        return path
    # The package sits in <build>/lib/python3.X/dist-packages/meshfill; the program in <build>/bin.
    return str(pathlib.Path(meshfill.__file__).resolve().parents[4] / "bin" / "meshfill")


PROGRAM = _program()


def run_program(*args, check=True):
    """Runs the program; gives the completed process (text output)."""
    done = subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"meshfill {' '.join(map(str, args))}: {done.stderr}")
    return done


def read_ply_points(path):
    """The x, y, z doubles of a binary little-endian PLY as the program writes it."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode()
    assert "format binary_little_endian 1.0" in header and "property double z" in header
    return np.frombuffer(data[end:], "<f8").reshape(-1, 3)


def cube(half=1.0):
    v = np.array([[x, y, z] for z in (-half, half) for y in (-half, half) for x in (-half, half)],
                 np.float64)
    # Faces wound counter-clockwise seen from outside.
    f = np.array([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                  [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]], np.int64)
    return v, f


def sphere(radius=1.0, rings=12, segments=16):
    v = [[0.0, 0.0, radius]]
    for i in range(1, rings):
        theta = np.pi * i / rings
        for j in range(segments):
            phi = 2 * np.pi * j / segments
            v.append([radius * np.sin(theta) * np.cos(phi), radius * np.sin(theta) * np.sin(phi),
                      radius * np.cos(theta)])
    v.append([0.0, 0.0, -radius])
    bottom = len(v) - 1
    f = []
    ring = lambda i, j: 1 + (i - 1) * segments + j % segments
    for j in range(segments):
        f.append([0, ring(1, j), ring(1, j + 1)])
        f.append([bottom, ring(rings - 1, j + 1), ring(rings - 1, j)])
    for i in range(1, rings - 1):
        for j in range(segments):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j), ring(i + 1, j + 1)
            f += [[a, c, b], [b, c, d]]
    return np.array(v, np.float64), np.array(f, np.int64)


def torus(major=1.0, minor=0.35, around=24, tube=12):
    v, f = [], []
    for i in range(around):
        u = 2 * np.pi * i / around
        for j in range(tube):
            w = 2 * np.pi * j / tube
            r = major + minor * np.cos(w)
            v.append([r * np.cos(u), r * np.sin(u), minor * np.sin(w)])
    at = lambda i, j: (i % around) * tube + j % tube
    for i in range(around):
        for j in range(tube):
            a, b, c, d = at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)
            f += [[a, b, c], [b, d, c]]
    return np.array(v, np.float64), np.array(f, np.int64)


def write_obj(path, vertices, faces):
    """An OBJ whose coordinates read back as the same float32 values (the reader keeps every
    digit, in double precision)."""
    with open(path, "w") as out:
        for x, y, z in np.asarray(vertices, np.float32):
            # The shortest text that reads back as the same double as the float32 widened.
            out.write(f"v {float(x)!r} {float(y)!r} {float(z)!r}\n")
        for a, b, c in faces:
            out.write(f"f {a + 1} {b + 1} {c + 1}\n")
    return str(path)


MESHES = {"cube": cube, "sphere": sphere, "torus": torus}


@pytest.fixture(scope="session")
def mesh_files(tmp_path_factory):
    """name -> OBJ path of each small mesh, and "knot" -> the bundled example."""
    directory = tmp_path_factory.mktemp("meshes")
    files = {name: write_obj(directory / f"{name}.obj", *make()) for name, make in MESHES.items()}
    files["knot"] = KNOT
    return files
