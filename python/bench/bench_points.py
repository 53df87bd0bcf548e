#!/usr/bin/env python3
"""Points/s of the Python module against the program on the same work: the same mesh, method,
count and seed, each pair of runs made back to back, REPEATS pairs.

The work timed on both sides is one fill from a mesh file: reading and checking the mesh,
building the graph, filling, and for the module handing the points over (its module stays
loaded between calls, as it does for a user). The module's time is the wall time of the call.
The program's is its own --stats phases up to the points (load, graph, fill; or load, voxelize,
sample), without writing them, less its start-up: the load phase of the same command on a
four-triangle mesh (host, module and, for voxel, the OpenGL context, which a program pays on
every run and the module once), measured next to each run. The last column is against the
program's phases with its start-up, as one run of it pays.

Pairs alternate which side goes first, so that a drift of the shared machine hits both; each
pair gives a ratio (the module's points/s over the program's), and the table holds their
median and quartiles (goal: median >= 0.95 at 10^6 points).

    PYTHONPATH=build/release/lib/python3.11/dist-packages \\
        /usr/bin/python3 python/bench/bench_points.py [--count 1000000] [--repeats 15]
        [--methods ray,voxel,uniform]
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


TETRA = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"


def program_phases(program, method, mesh, count, seed, out):
    """The program's --stats phases of one run, in seconds by name."""
    done = subprocess.run([program, method, mesh, "-n", str(count), "--seed", str(seed),
                           "-o", out, "--stats"], capture_output=True, text=True, check=True)
    ms = dict(re.findall(r"^(\w+): ([0-9.]+) ms$", done.stdout, re.M))
    return {p: float(ms.get(p, 0.0)) / 1000.0 for p in PHASES[method]}


def program_seconds(program, method, mesh, tiny, count, seed, out):
    """The program's seconds up to the points, less its start-up (the load of a run on the
    tiny mesh), and with it."""
    startup = program_phases(program, method, tiny, 1, seed, out)["load"]
    phases = program_phases(program, method, mesh, count, seed, out)
    return sum(phases.values()) - startup, sum(phases.values())


def module_seconds(method, mesh, count, seed):
    start = time.perf_counter()
    points = getattr(meshfill, method)(mesh, count, seed=seed)
    seconds = time.perf_counter() - start
    assert len(points) == count
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10**6)
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--methods", default="uniform,ray,voxel")
    args = parser.parse_args()
    program = program_path()
    with tempfile.TemporaryDirectory() as tmp:
        meshes = {"knot (6.9k triangles)": str(REPO / "examples" / "knot.obj"),
                  "sphere (100k triangles)": sphere_obj(pathlib.Path(tmp) / "sphere.obj", 158, 320)}
        tiny = str(pathlib.Path(tmp) / "tetra.obj")
        pathlib.Path(tiny).write_text(TETRA)
        out = str(pathlib.Path(tmp) / "points.ply")
        print(f"{'method':8} {'mesh':24} {'program Mpts/s':>14} {'module Mpts/s':>14} "
              f"{'ratio':>6} {'quartiles':>11} {'vs a run':>8}")
        for method in args.methods.split(","):
            for name, mesh in meshes.items():
                module_seconds(method, mesh, 1000, 1)  # the module's first load, once
                program, run, module = [], [], []
                for r in range(args.repeats):
                    seed = r + 1
                    if r % 2:
                        module.append(module_seconds(method, mesh, args.count, seed))
                    work, whole = program_seconds(program_path(), method, mesh, tiny,
                                                  args.count, seed, out)
                    program.append(work)
                    run.append(whole)
                    if not r % 2:
                        module.append(module_seconds(method, mesh, args.count, seed))
                ratios = [p / m for p, m in zip(program, module)]
                q1, _, q3 = statistics.quantiles(ratios, n=4)
                to_run = statistics.median(w / m for w, m in zip(run, module))
                rate = lambda seconds: args.count / statistics.median(seconds) / 1e6
                print(f"{method:8} {name:24} {rate(program):14.2f} {rate(module):14.2f} "
                      f"{statistics.median(ratios):6.2f} {q1:5.2f}-{q3:5.2f} {to_run:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
