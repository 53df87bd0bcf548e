#!/usr/bin/env python3
"""Makes the pictures of the documentation from the bundled example, by the program:

- knot-ray.png, knot-voxel.png, knot-uniform.png: what `--preview` draws for each filler
  (the see-through knot with the points, or the voxel outlines, inside it);
- knot-slice-ray.png, knot-slice-uniform.png: the points of each filler in a slab across the
  knot (the middle tenth of its height), seen from above, one dark dot per point: where the
  density differs, so does the grey.

    scripts/make-pictures.py [--program build/release/bin/meshfill] [--out docs]

The slices are drawn here (NumPy and zlib), so the same points give the same bytes on any
machine; the previews are the host's viewport, drawn by whatever OpenGL the machine has.
tests/readme/test_pictures.py makes them again and holds docs/'s pictures to them."""

import argparse
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
KNOT = ROOT / "examples" / "knot.obj"

# name -> the program's arguments after the mesh (the preview's path follows them).
PREVIEWS = {
    "knot-ray.png": ["ray", "-n", "20000", "--seed", "7"],
    "knot-voxel.png": ["voxel", "-r", "24", "-n", "20000", "--seed", "7"],
    "knot-uniform.png": ["uniform", "-n", "20000", "--seed", "7"],
}
PREVIEW_SIZE = (1000, 750)
# name -> the fill whose points the slice shows.
SLICES = {
    "knot-slice-ray.png": ["ray", "-n", "500000", "--seed", "7"],
    "knot-slice-uniform.png": ["uniform", "-n", "500000", "--seed", "7"],
}
SLICE_SIZE = 800  # pixels a side
SLAB = (0.45, 0.55)  # the share of the knot's height the slab spans


def write_png(path, grey):
    """An 8-bit greyscale PNG of ``grey`` (rows of uint8), every row unfiltered."""
    height, width = grey.shape
    raw = b"".join(b"\x00" + row.tobytes() for row in grey)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                   chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw_slice(points, low, high):
    """The points with z in the slab, from above over the box [low, high] in x and y (its
    longer side filling the picture): white, darkened by each point that falls in a pixel."""
    lo, hi = low[2] + SLAB[0] * (high[2] - low[2]), low[2] + SLAB[1] * (high[2] - low[2])
    slab = points[(points[:, 2] >= lo) & (points[:, 2] < hi)]
    side = max(high[0] - low[0], high[1] - low[1]) * 1.02
    centre = (low[:2] + high[:2]) / 2
    pixel = np.floor((slab[:, :2] - centre + side / 2) / side * SLICE_SIZE).astype(np.int64)
    pixel = np.clip(pixel, 0, SLICE_SIZE - 1)
    counts = np.zeros((SLICE_SIZE, SLICE_SIZE), np.int64)
    # Rows from the top: y upwards in the picture.
    np.add.at(counts, (SLICE_SIZE - 1 - pixel[:, 1], pixel[:, 0]), 1)
    return np.clip(255 - 80 * counts, 0, 255).astype(np.uint8), len(slab)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build" / "release" / "bin" / "meshfill"))
    parser.add_argument("--out", default=str(ROOT / "docs"))
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    def run(*arguments):
        done = subprocess.run([args.program, *map(str, arguments), "--quiet"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"make-pictures.py: meshfill {' '.join(map(str, arguments))}: "
                     f"{done.stderr.strip()}")

    size = f"{PREVIEW_SIZE[0]}x{PREVIEW_SIZE[1]}"
    with tempfile.TemporaryDirectory() as scratch:
        points_file = os.path.join(scratch, "points.npy")
        for name, command in PREVIEWS.items():
            run(command[0], KNOT, *command[1:], "-o", points_file, "--preview", out / name,
                "--size", size)
            print(f"{out / name}: meshfill {' '.join(command)} --preview --size {size}")
        low = high = None
        for name, command in SLICES.items():
            run(command[0], KNOT, *command[1:], "-o", points_file)
            points = np.load(points_file)
            if low is None:  # one frame for both: the first fill's box
                low, high = points.min(axis=0), points.max(axis=0)
            grey, shown = draw_slice(points, low, high)
            write_png(out / name, grey)
            print(f"{out / name}: {shown} of the {len(points)} points of meshfill "
                  f"{' '.join(command)}")


if __name__ == "__main__":
    main()
