"""The documentation's pictures are what the current code draws: scripts/make-pictures.py makes
them again from the build under test, and each picture in docs/ must exist, have the size the
script gives it and show the same: the slices pixel for pixel (drawn by the script from seeded
points), the previews up to what another OpenGL rasterizer may change at the edges."""

import importlib.util
import os
import pathlib
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("MESHFILL_BUILD_DIR", ROOT / "build" / "release")).resolve()
SCRIPT = ROOT / "scripts" / "make-pictures.py"
# A preview may differ from a fresh one in at most this share of its pixels (by more than a
# few levels): the rasterizer's edges; other points or another view differ in far more.
PREVIEW_TOLERANCE = 0.002


def script_module():
    spec = importlib.util.spec_from_file_location("make_pictures", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_png(path):
    """The pixels of an 8-bit PNG (grey, RGB or RGBA, not interlaced) as (H, W, channels)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    at, idat = 8, b""
    while at < len(data):
        (length,), kind = struct.unpack(">I", data[at:at + 4]), data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (0, 2, 6), (depth, colour)
            channels = {0: 1, 2: 3, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride = zlib.decompress(idat), 1 + width * channels
    previous, rows = bytearray(width * channels), []
    for y in range(height):
        kind, row = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        if kind == 2:
            row = bytearray((np.frombuffer(row, np.uint8) +
                             np.frombuffer(previous, np.uint8)).tobytes())
        elif kind in (1, 3, 4):  # these depend on the byte a pixel before: one at a time
            for i in range(len(row)):
                left = row[i - channels] if i >= channels else 0
                if kind == 1:
                    guess = left
                elif kind == 3:
                    guess = (left + previous[i]) >> 1
                else:
                    up, up_left = previous[i], previous[i - channels] if i >= channels else 0
                    pa, pb, pc = abs(up - up_left), abs(left - up_left), abs(left + up - 2 * up_left)
                    guess = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                row[i] = (row[i] + guess) & 255
        else:
            assert kind == 0, f"filter {kind}"
        rows.append(bytes(row))
        previous = row
    pixels = np.frombuffer(b"".join(rows), np.uint8).astype(np.int64)
    return pixels.reshape(height, width, channels)


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    out = tmp_path_factory.mktemp("pictures")
    done = subprocess.run([sys.executable, str(SCRIPT), "--program", str(BUILD / "bin" / "meshfill"),
                           "--out", str(out)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return out


def differing_share(a, b):
    return float((np.abs(a - b).max(axis=2) > 8).mean())


def test_the_slices_are_the_current_points(fresh):
    module = script_module()
    for name in module.SLICES:
        committed, made = read_png(ROOT / "docs" / name), read_png(fresh / name)
        assert committed.shape == made.shape == (module.SLICE_SIZE, module.SLICE_SIZE, 1), name
        assert np.array_equal(committed, made), f"docs/{name} is not what the code draws now"
    # Ray's density follows its chords, uniform's does not: the pictures differ.
    ray, uniform = (read_png(fresh / name) for name in module.SLICES)
    assert differing_share(ray, uniform) > 0.01


def test_the_previews_are_what_the_program_draws_now(fresh):
    module = script_module()
    width, height = module.PREVIEW_SIZE
    for name in module.PREVIEWS:
        committed, made = read_png(ROOT / "docs" / name), read_png(fresh / name)
        assert committed.shape[:2] == made.shape[:2] == (height, width), name
        share = differing_share(committed, made)
        assert share <= PREVIEW_TOLERANCE, f"docs/{name}: {share:.2%} of its pixels differ"


def test_the_tolerance_tells_other_points_apart(fresh, tmp_path):
    # The same preview with another seed: the check above must see it.
    module = script_module()
    command = module.PREVIEWS["knot-uniform.png"]
    width, height = module.PREVIEW_SIZE
    other = tmp_path / "other.png"
    arguments = [str(BUILD / "bin" / "meshfill"), command[0], str(ROOT / "examples" / "knot.obj"),
                 *command[1:], "--seed", "8", "-o", str(tmp_path / "p.ply"), "--preview",
                 str(other), "--size", f"{width}x{height}", "--quiet"]
    subprocess.run(arguments, check=True, timeout=300)
    share = differing_share(read_png(fresh / "knot-uniform.png"), read_png(other))
    assert share > 10 * PREVIEW_TOLERANCE, share
