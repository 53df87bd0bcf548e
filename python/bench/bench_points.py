#!/usr/bin/env python3
"""Points/s of the Python module against the program on the same work: the same mesh, method,
count and seed, each run REPEATS times, the median taken.

The program's figure is its own --stats phases up to the points (load: import, host and
module; graph; fill, or voxelize and sample), without writing them; the module's is the wall
time of the call, which imports, builds the graph, fills and wraps the points (its module stays
loaded between calls). The ratio is the module's points/s over the program's (goal >= 0.95 at
10^6 points); the last column holds the module, import included, to the program's phases after
its load alone, a bound that favours the program.

    PYTHONPATH=build/release/lib/python3.11/dist-packages \\
        /usr/bin/python3 python/bench/bench_points.py [--count 1000000] [--repeats 7]
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import meshfill

REPO = pathlib.Path(__file__).resolve().parents[2]
PHASES = {"ray": ("load", "graph", "fill"), "uniform": ("load", "graph", "fill"),
          "voxel": ("load", "voxelize", "sample")}


def program_path():
    return os.environ.get("MESHFILL_PROGRAM") or str(
        pathlib.Path(meshfill.__file__).resolve().parents[4] / "bin" / "meshfill")


def sphere_obj(path, rings, segments):
    """A UV sphere of 2 x segments x (rings - 1) triangles, 1 unit across."""
    lines = ["v 0 0 0.5"]
    for i in range(1, rings):
        t = np.pi * i / rings
        for j in range(segments):
            p = 2 * np.pi * j / segments
            lines.append(f"v {0.5 * np.sin(t) * np.cos(p)!r} {0.5 * np.sin(t) * np.sin(p)!r} "
                         f"{0.5 * np.cos(t)!r}")
    lines.append("v 0 0 -0.5")
    ring = lambda i, j: 2 + (i - 1) * segments + j % segments
    bottom = 2 + (rings - 1) * segments
    for j in range(segments):
        lines.append(f"f 1 {ring(1, j)} {ring(1, j + 1)}")
        lines.append(f"f {bottom} {ring(rings - 1, j + 1)} {ring(rings - 1, j)}")
    for i in range(1, rings - 1):
        for j in range(segments):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j), ring(i + 1, j + 1)
            lines += [f"f {a} {c} {b}", f"f {b} {c} {d}"]
    pathlib.Path(path).write_text("\n".join(lines) + "\n")
    return str(path)


def program_seconds(program, method, mesh, count, seed, out):
    """The program's seconds up to the points, and in the phases after its load (the graph
    and the fill, without import and module load)."""
    done = subprocess.run([program, method, mesh, "-n", str(count), "--seed", str(seed),
                           "-o", out, "--stats"], capture_output=True, text=True, check=True)
    ms = dict(re.findall(r"^(\w+): ([0-9.]+) ms$", done.stdout, re.M))
    phases = [float(ms.get(p, 0.0)) / 1000.0 for p in PHASES[method]]
    return sum(phases), sum(phases[1:])


def module_seconds(method, mesh, count, seed):
    start = time.perf_counter()
    points = getattr(meshfill, method)(mesh, count, seed=seed)
    seconds = time.perf_counter() - start
    assert len(points) >= count
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10**6)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    program = program_path()
    with tempfile.TemporaryDirectory() as tmp:
        meshes = {"knot (6.9k triangles)": str(REPO / "examples" / "knot.obj"),
                  "sphere (100k triangles)": sphere_obj(pathlib.Path(tmp) / "sphere.obj", 158, 320)}
        out = str(pathlib.Path(tmp) / "points.ply")
        print(f"{'method':8} {'mesh':24} {'program Mpts/s':>14} {'module Mpts/s':>14} "
              f"{'ratio':>6} {'vs fill only':>12}")
        for method in ("uniform", "ray", "voxel"):
            for name, mesh in meshes.items():
                module_seconds(method, mesh, 1000, 1)  # the module's first load, once
                p, f, m = [], [], []
                for r in range(args.repeats):  # interleaved, so drifts of the machine hit both
                    total, after_load = program_seconds(program, method, mesh, args.count, r + 1,
                                                        out)
                    p.append(total)
                    f.append(after_load)
                    m.append(module_seconds(method, mesh, args.count, r + 1))
                rate_p = args.count / statistics.median(p) / 1e6
                rate_f = args.count / statistics.median(f) / 1e6
                rate_m = args.count / statistics.median(m) / 1e6
                print(f"{method:8} {name:24} {rate_p:14.2f} {rate_m:14.2f} {rate_m / rate_p:6.2f} "
                      f"{rate_m / rate_f:12.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
