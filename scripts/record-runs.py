#!/usr/bin/env python3
"""Records what the program and the Python module give for a fixed set of runs, to compare
two builds: every command (ray, voxel, uniform, info) on every output format, --stats, --json,
--quiet, previews, usage errors and failures with their exit codes, many meshes with -j, and
the Python calls on the same meshes and seeds.

    scripts/record-runs.py build/release > before.txt
    ... change the code, rebuild ...
    scripts/record-runs.py build/release > after.txt
    diff before.txt after.txt        # empty: the same files, messages, exit codes and results

Each run happens in a fresh directory holding the test meshes (made here); the record is its
exit code, its standard output and error, and the MD5 of every file it left. Times are the
only figures that differ between two runs of one build, so they are masked (the phase times
of --stats and --json, the seconds of the line of what was written); so is the UUID OpenVDB
writes into each file, by recording a .vdb's size instead of its digest. Runs without --seed
draw a fresh seed, so they record only their exit code and their text with numbers masked.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CUBE = """v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1
f 1 4 3\nf 1 3 2\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7
f 4 1 5\nf 4 5 8\n"""
# The cube without its top: open.
OPEN = "\n".join(line for line in CUBE.splitlines() if line not in ("f 5 6 7", "f 5 7 8")) + "\n"
# The cube wound inside out: a negative volume.
INSIDE_OUT = re.sub(r"f (\d+) (\d+) (\d+)", r"f \1 \3 \2", CUBE)
# A flat square: no inside.
FLAT = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"
# Two cubes that overlap: closed, but cutting through each other.
OVERLAP = CUBE + "".join(
    f"v {x + 0.5} {y + 0.5} {z + 0.5}\n"
    for x, y, z in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1),
                    (0, 1, 1)]) + re.sub(r"\d+", lambda m: str(int(m.group()) + 8),
                                         "\n".join(l for l in CUBE.splitlines()
                                                   if l.startswith("f"))) + "\n"

MESHES = {"cube.obj": CUBE, "open.obj": OPEN, "inside.obj": INSIDE_OUT, "flat.obj": FLAT,
          "overlap.obj": OVERLAP, "b.obj": CUBE.replace("v 1", "v 2")}

FILLERS = ["ray", "voxel", "uniform"]
POINT_OUTPUTS = [[], ["-o", "p.ply"], ["-o", "p.xyz"], ["-o", "p.csv"], ["-o", "p.npy"],
                 ["-o", "p.npy", "--dtype", "float32"], ["-o", "p.dat", "--format", "ascii"],
                 ["-o", "p.out", "--format", "xyz"], ["-o", "p", "--format", "csv"],
                 ["-o", "p2", "--format", "npy", "--dtype", "float32"], ["-o", "-"]]
VOXEL_OUTPUTS = ["v.ply", "v.xyz", "v.csv", "v.obj", "v.npy", "v.binvox", "v.vdb", "v"]


def cases():
    yield from (["--help"], ["-h"], ["help"], ["help", "ray"], ["help", "voxel"],
                ["help", "uniform"], ["help", "info"], ["help", "nope"], ["--version"], [],
                ["nope"], ["--nope"], ["ray", "--help"], ["voxel", "-h"], ["uniform", "--help"],
                ["info", "--help"], ["--version", "x"], ["help", "ray", "x"])
    for filler in FILLERS:
        base = [filler, "cube.obj", "-n", "300", "--seed", "7"]
        for output in POINT_OUTPUTS:
            yield base + output
        yield base + ["--stats"]
        yield base + ["--json"]
        yield base + ["--json", "-o", "-"]
        yield base + ["--stats", "-o", "-"]
        yield base + ["--quiet"]
        yield base + ["-q", "--stats"]
        yield base + ["--preview", "pic.png", "--stats"]
        yield base + ["--preview", "pic", "--size", "64x48", "--view", "10,-20", "--json"]
        yield base + ["--preview", "p.ply"]
        yield base + ["--preview", "nodir/pic.png"]
        yield base + ["--preview", "pic.jpg"]
        yield [filler, "cube.obj", "--density", "250", "--seed", "3", "--stats"]
        yield [filler, "cube.obj", "-n1k", "--seed=11", "-oq.xyz"]
        yield [filler, "cube.obj", "-n", "2.5k", "--seed", "4294967295", "--stats"]
        yield [filler, "inside.obj", "--density", "10", "--seed", "1"]
        yield [filler, "open.obj", "-n", "200", "--seed", "5"]
        yield [filler, "open.obj", "-n", "200", "--seed", "5", "--json"]
        yield [filler, "open.obj", "-n", "200", "--seed", "5", "--quiet"]
        yield [filler, "open.obj", "--strict", "--seed", "5"]
        yield [filler, "open.obj", "--strict", "--seed", "5", "--json"]
        yield [filler, "overlap.obj", "--strict", "--seed", "5"]
        yield [filler, "overlap.obj", "-n", "100", "--seed", "5", "--stats"]
        yield [filler, "flat.obj", "-n", "100", "--seed", "5", "--stats"]
        yield [filler, "flat.obj", "-n", "100", "--seed", "5", "--json"]
        yield [filler, "missing.obj", "--seed", "1"]
        yield [filler, "missing.obj", "--seed", "1", "--json"]
        yield [filler, "cube.obj", "-n", "1.5"]
        yield [filler, "cube.obj", "-n", "0"]
        yield [filler, "cube.obj", "-n", "10", "--density", "4"]
        yield [filler, "cube.obj", "--density", "-1"]
        yield [filler, "cube.obj", "--json", "--stats"]
        yield [filler, "cube.obj", "--seed", "x"]
        yield [filler, "cube.obj", "--dtype", "float16"]
        yield [filler, "cube.obj", "--dtype", "float32"]
        yield [filler, "cube.obj", "--format", "vtk"]
        yield [filler, "cube.obj", "-o", "p.txt"]
        yield [filler, "cube.obj", "-o", ""]
        yield [filler, "cube.obj", "--size", "64x48"]
        yield [filler, "cube.obj", "--view", "1,2"]
        yield [filler, "cube.obj", "--preview", "p.png", "--size", "8x8"]
        yield [filler, "cube.obj", "--preview", "p.png", "--view", "0,90"]
        yield [filler, "cube.obj", "--stats=1"]
        yield [filler, "cube.obj", "-n"]
        yield [filler, "cube.obj", "--bogus"]
        yield [filler, "cube.obj", "-r", "8", "--seed", "1"]
        yield [filler, "cube.obj", "--threads", "2", "--seed", "1"]
        yield [filler]
        yield [filler, "cube.obj", "-o", "cube.obj"]
        yield [filler, "cube.obj", "b.obj", "-n", "200", "--seed", "9", "-o", "out/"]
        yield [filler, "cube.obj", "b.obj", "-n", "200", "--seed", "9", "-o", "out/", "--json",
               "-j", "2"]
        yield [filler, "cube.obj", "b.obj", "flat.obj", "missing.obj", "-n", "200", "--seed", "9",
               "-o", "o/{stem}.xyz", "--stats", "-j", "3"]
        yield [filler, "cube.obj", "b.obj", "-o", "same.ply"]
        yield [filler, "cube.obj", "cube.obj", "-o", "out/"]
        yield [filler, "cube.obj", "b.obj", "-o", "out/{x}.ply"]
        yield [filler, "cube.obj", "b.obj", "-o", "out/", "--stats", "--json"]
        yield [filler, "cube.obj", "-n", "100", "RANDOM"]
    for resolution in (["-r", "8"], ["-r", "4,5,6"], ["-r8"], []):
        for voxels in VOXEL_OUTPUTS:
            yield ["voxel", "cube.obj", "-n", "200", "--seed", "2", "--voxels", voxels,
                   "--stats"] + resolution
    yield ["voxel", "cube.obj", "-n", "200", "--seed", "2", "--voxels", "v.obj", "--json"]
    yield ["voxel", "cube.obj", "-r", "4,5,6", "--voxels", "v.binvox"]
    yield ["voxel", "cube.obj", "-r", "4,4,1"]
    yield ["voxel", "cube.obj", "-r", "33"]
    yield ["voxel", "cube.obj", "-r", "1,2"]
    yield ["voxel", "cube.obj", "--voxels", "v.txt"]
    yield ["voxel", "cube.obj", "--voxels", ""]
    yield ["voxel", "cube.obj", "--voxels", "p.ply", "-o", "p.ply"]
    yield ["voxel", "cube.obj", "--voxels", "v.npy", "--preview", "v.npy.json"]
    yield ["voxel", "cube.obj", "-n", "100", "--seed", "2", "-r", "8", "--voxels", "v.binvox",
           "--preview", "pic.png"]
    yield ["voxel", "cube.obj", "b.obj", "-n", "100", "--seed", "2", "--voxels", "vox/",
           "-o", "pts/", "--json", "-j", "2"]
    yield ["voxel", "cube.obj", "b.obj", "--voxels", "v/{stem}.npy", "-o", "v/{stem}.npy.json"]
    yield ["uniform", "cube.obj", "-n", "5000", "--seed", "3", "--threads", "1", "--stats"]
    yield ["uniform", "cube.obj", "-n", "5000", "--seed", "3", "--threads", "3", "--json"]
    yield ["uniform", "cube.obj", "--threads", "0"]
    yield ["uniform", "cube.obj", "--threads", "2000"]
    yield ["uniform", "cube.obj", "b.obj", "--seed", "3", "-o", "u/", "--threads", "2", "-j", "2",
           "--stats"]
    for mesh in MESHES:
        yield ["info", mesh]
        yield ["info", mesh, "--json"]
    yield ["info", "missing.obj"]
    yield ["info", "missing.obj", "--json"]
    yield ["info", "cube.obj", "open.obj", "missing.obj", "--json", "-j", "2"]
    yield ["info", "cube.obj", "open.obj", "missing.obj", "-j", "3"]
    yield ["info", "cube.obj", "--stats"]
    yield ["info", "cube.obj", "-j", "0"]
    yield ["info"]
    yield ["info", "../examples/knot.obj", "--json"]
    yield ["ray", "../examples/knot.obj", "-n", "2000", "--seed", "1", "-o", "k.ply", "--stats"]
    yield ["voxel", "../examples/knot.obj", "-r", "24", "-n", "2000", "--seed", "1", "--voxels",
           "k.npy", "--stats"]
    yield ["uniform", "../examples/knot.obj", "-n", "20k", "--seed", "1", "--json"]
    # Without a seed: only the shape of what comes out.
    yield ["ray", "cube.obj", "RANDOM"]
    yield ["uniform", "cube.obj", "--stats", "RANDOM"]


TIMES = [(re.compile(r"^([a-z]+: )\d+\.\d ms$", re.M), r"\1T ms"),
         (re.compile(r" in \d+\.\d\d s$", re.M), " in T s"),
         (re.compile(r'("phases_ms":\{)[^}]*\}'), None)]


def mask_times(text):
    for pattern, replacement in TIMES:
        if replacement is None:
            text = pattern.sub(lambda m: m.group(1) + re.sub(r":[0-9.e+-]+", ":T",
                                                             m.group(0)[len(m.group(1)):]), text)
        else:
            text = pattern.sub(replacement, text)
    return text


def digest_tree(directory):
    out = []
    for root, _, files in os.walk(directory):
        for name in sorted(files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if relative in MESHES:
                continue
            with open(path, "rb") as f:
                data = f.read()
            what = (f"size {len(data)}" if name.endswith(".vdb")
                    else hashlib.md5(data).hexdigest())
            out.append(f"  file {relative}: {what}")
    return sorted(out)


def record_program(program, root):
    for args in cases():
        random = "RANDOM" in args
        args = [a for a in args if a != "RANDOM"]
        work = os.path.join(root, "run")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        for name, text in MESHES.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        run = subprocess.run([program] + args, cwd=work, capture_output=True)
        points_on_stdout = any(a == "-o" and b == "-" for a, b in zip(args, args[1:]))
        out = ("md5 " + hashlib.md5(run.stdout).hexdigest() if points_on_stdout
               else mask_times(run.stdout.decode(errors="replace")))
        err = mask_times(run.stderr.decode(errors="replace"))
        if random:
            out, err = re.sub(r"\d+", "N", out), re.sub(r"\d+", "N", err)
        print(f"$ meshfill {' '.join(args)}")
        print(f"  exit {run.returncode}")
        for line in out.splitlines():
            print(f"  out| {line}")
        for line in err.splitlines():
            print(f"  err| {line}")
        if not random:
            for line in digest_tree(work):
                print(line)


PYTHON_CALLS = r"""
import hashlib, json, sys, warnings
import numpy as np
import meshfill

def show(value):
    if isinstance(value, np.ndarray):
        return (f"array {value.dtype} {value.shape} strides {value.strides} base "
                f"{type(value.base).__name__} md5 {hashlib.md5(value.tobytes()).hexdigest()}")
    if isinstance(value, tuple):
        return "(" + ", ".join(show(v) for v in value) + ")"
    return json.dumps(value, sort_keys=False)

def call(text, function, *args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = show(function(*args, **kwargs))
        except Exception as e:
            result = f"raises {type(e).__name__}: {e}"
    print(f"py {text}")
    print(f"  {result}")
    for w in caught:
        print(f"  warns {w.category.__name__}: {w.message}")

cube_v = np.array([[0,0,0],[1,0,0],[1,1,0],[0,1,0],[0,0,1],[1,0,1],[1,1,1],[0,1,1]], float)
cube_f = np.array([[0,3,2],[0,2,1],[4,5,6],[4,6,7],[0,1,5],[0,5,4],[1,2,6],[1,6,5],[2,3,7],
                   [2,7,6],[3,0,4],[3,4,7]], np.int64)
class Holder:
    vertices = cube_v.astype(np.float32)
    faces = cube_f.astype(np.int32)

meshes = {"cube.obj": "cube.obj", "open.obj": "open.obj", "flat.obj": "flat.obj",
          "inside.obj": "inside.obj", "overlap.obj": "overlap.obj", "knot": "../examples/knot.obj",
          "arrays": (cube_v, cube_f), "holder": Holder(), "missing": "missing.obj",
          "bad faces": (cube_v, cube_f + 20), "bad type": 3}
for name, mesh in meshes.items():
    call(f"info({name})", meshfill.info, mesh)
    for method in ("ray", "voxel", "uniform"):
        call(f"{method}({name}, 300, seed=7)", getattr(meshfill, method), mesh, 300, seed=7)
    call(f"ray({name}, density=100, seed=2, strict=True)", meshfill.ray, mesh, density=100, seed=2,
         strict=True)
call("voxel(cube, 200, resolution=(4,5,6), seed=1, return_voxels=True)", meshfill.voxel,
     "cube.obj", 200, resolution=(4, 5, 6), seed=1, return_voxels=True)
call("voxel(knot, 500, resolution=24, seed=3, return_voxels=True)", meshfill.voxel,
     "../examples/knot.obj", 500, resolution=24, seed=3, return_voxels=True)
call("voxel(cube, 10, resolution=(4,4,1))", meshfill.voxel, "cube.obj", 10, resolution=(4, 4, 1))
call("voxel(cube, 10, resolution=40)", meshfill.voxel, "cube.obj", 10, resolution=40)
call("voxel(cube, 10, resolution=(1,2))", meshfill.voxel, "cube.obj", 10, resolution=(1, 2))
call("voxel(cube, 10, resolution=(1,2,True))", meshfill.voxel, "cube.obj", 10,
     resolution=(1, 2, True))
call("uniform(knot, 10**5, seed=1, threads=2)", meshfill.uniform, "../examples/knot.obj", 10**5,
     seed=1, threads=2)
call("uniform(cube, 1000, seed=1, threads=0)", meshfill.uniform, "cube.obj", 1000, seed=1,
     threads=0)
call("uniform(cube, density=1e3, seed=1)", meshfill.uniform, "cube.obj", density=1e3, seed=1)
call("uniform(cube, density=7, seed=1)", meshfill.uniform, "cube.obj", density=7, seed=1)
call("uniform(cube, density=-1.0)", meshfill.uniform, "cube.obj", density=-1.0)
call("uniform(cube, density=float('inf'))", meshfill.uniform, "cube.obj", density=float("inf"))
call("uniform(cube, density='3')", meshfill.uniform, "cube.obj", density="3")
call("uniform(cube)", meshfill.uniform, "cube.obj")
call("uniform(cube, 10, density=3)", meshfill.uniform, "cube.obj", 10, density=3)
call("uniform(cube, 0)", meshfill.uniform, "cube.obj", 0)
call("uniform(cube, 2**31)", meshfill.uniform, "cube.obj", 2**31)
call("uniform(cube, 1.0)", meshfill.uniform, "cube.obj", 1.0)
call("uniform(cube, True)", meshfill.uniform, "cube.obj", True)
call("uniform(cube, 10, seed=-1)", meshfill.uniform, "cube.obj", 10, seed=-1)
call("uniform(cube, 10, seed=2**32)", meshfill.uniform, "cube.obj", 10, seed=2**32)
call("uniform(cube, 10, seed=2**32-1)", meshfill.uniform, "cube.obj", 10, seed=2**32 - 1)
call("uniform(cube, 10, seed='1')", meshfill.uniform, "cube.obj", 10, seed="1")
call("ray(open, 100, seed=1, strict=True)", meshfill.ray, "open.obj", 100, seed=1, strict=True)
call("ray(overlap, 100, seed=1, strict=True)", meshfill.ray, "overlap.obj", 100, seed=1,
     strict=True)
call("ray(inside, density=5)", meshfill.ray, "inside.obj", density=5)
call("_fill on an unknown method", meshfill._fill, "nope", "cube.obj", 10, None)
call("uniform(cube, 10) seeds differ", lambda: bool(
    (meshfill.uniform("cube.obj", 10) != meshfill.uniform("cube.obj", 10)).any()))
"""


def record_python(build, root):
    site = None
    for lib in ("lib",):
        base = os.path.join(build, lib)
        for entry in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            candidate = os.path.join(base, entry, "dist-packages")
            if os.path.isdir(os.path.join(candidate, "meshfill")):
                site = candidate
    if site is None:
        print("python: no meshfill package in the build")
        return
    work = os.path.join(root, "run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, text in MESHES.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    run = subprocess.run(["/usr/bin/python3", "-c", PYTHON_CALLS], cwd=work, capture_output=True,
                         env=dict(os.environ, PYTHONPATH=site, PYTHONDONTWRITEBYTECODE="1"))
    print(f"python exit {run.returncode}")
    sys.stdout.write(run.stdout.decode(errors="replace"))
    for line in run.stderr.decode(errors="replace").splitlines():
        print(f"  py err| {line}")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    program = os.path.join(build, "bin", "meshfill")
    root = tempfile.mkdtemp(prefix="meshfill-record-")
    # The meshes' directory's parent holds the example, reached as ../examples/knot.obj.
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    os.symlink(os.path.abspath(examples), os.path.join(root, "examples"))
    try:
        sys.stdout.flush()
        record_program(program, root)
        sys.stdout.flush()
        record_python(build, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
