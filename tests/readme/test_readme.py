"""The README's quick starts, run as a reader pastes them, so that they cannot rot: every code
block of its "Quick start" is marked ``<!-- readme-test: KIND -->``, pulled out of the file and
run from a scratch directory laid out as the top of the tree (``examples/``, ``blender/`` and
``build/release`` as links to the tree and the build under test), against that build's program
and Python package. The C++ blocks build against a prefix the build is installed into.

    MESHFILL_BUILD_DIR=build/release python3 -m pytest tests/readme
"""

import os
import pathlib
import re
import shutil
import struct
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("MESHFILL_BUILD_DIR", ROOT / "build" / "release")).resolve()
README = ROOT / "README.md"

# Each kind of block and the test that runs it.
KINDS = {"sh", "python", "CMakeLists.txt", "fill.cpp", "sh cmake", "sh blender"}


def quick_start():
    text = README.read_text()
    start = text.index("\n## Quick start\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def blocks():
    """KIND -> the code of the block marked with it."""
    found = {}
    for kind, code in re.findall(r"<!-- readme-test: (.+?) -->\n```[a-z]*\n(.*?)```",
                                 quick_start(), re.S):
        assert kind not in found, f"two README blocks marked '{kind}'"
        found[kind] = code
    return found


def cache_value(name):
    match = re.search(rf"^{name}:[A-Z]+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return match.group(1) if match else None


@pytest.fixture
def tree(tmp_path):
    """A scratch directory laid out as the top of the tree, with the build at build/release."""
    for name in ("examples", "blender"):
        (tmp_path / name).symlink_to(ROOT / name)
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "release").symlink_to(BUILD)
    return tmp_path


def run(command, cwd, env=None, timeout=600):
    done = subprocess.run(command, cwd=cwd, env=env or os.environ, capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, f"{command}: status {done.returncode}\n{done.stderr}"
    return done


def test_every_quick_start_block_is_marked_and_run():
    text = quick_start()
    blocks_in_text = len(re.findall(r"^```", text, re.M)) // 2  # each opens and closes
    assert blocks_in_text == len(re.findall(r"<!-- readme-test: .+? -->\n```", text))
    assert set(blocks()) == KINDS


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_the_program_block(tree):
    run(["bash", "-euo", "pipefail", "-c", blocks()["sh"]], tree)
    ply = (tree / "knot.ply").read_bytes()
    assert b"element vertex 100000\n" in ply[:200]
    dense = np.load(tree / "knot.npy")
    assert dense.shape == (1000000, 3) and dense.dtype == np.float32
    assert len((tree / "knot-voxel.xyz").read_text().splitlines()) == 10000
    assert (tree / "knot-voxels.obj").read_text().count("\nf ") > 0
    assert png_size(tree / "knot.png") == (800, 600)


def test_the_python_block(tree):
    package = cache_value("MESHFILL_PYTHON_DIR")
    if not package or not (BUILD / package / "meshfill" / "__init__.py").exists():
        pytest.skip("this build has no Python module")
    env = dict(os.environ, PYTHONPATH=str(BUILD / package))
    done = run(["/usr/bin/python3", "-c", blocks()["python"]], tree, env)
    shape, volume, batch = done.stdout.splitlines()
    assert shape == "(100000, 3) float64"
    assert float(volume) == pytest.approx(1 / 6)
    assert batch == "out/knot.npy 10000"
    assert np.load(tree / "out" / "knot.npy").shape == (10000, 3)


def test_the_cpp_blocks_against_an_installed_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    # The library's component only: an install writes its manifest into the build tree, and
    # package_outside_project, which may run meanwhile, installs everything (the manifest of
    # no component).
    run(["cmake", "--install", str(BUILD), "--prefix", str(prefix), "--component", "devel"],
        tmp_path)
    project = tmp_path / "project"
    project.mkdir()
    code = blocks()
    (project / "CMakeLists.txt").write_text(code["CMakeLists.txt"])
    (project / "fill.cpp").write_text(code["fill.cpp"])
    env = dict(os.environ, PREFIX=str(prefix))
    done = run(["bash", "-euo", "pipefail", "-c", code["sh cmake"]], project, env)
    assert re.search(r"^10000 points, the first \((0\.\d{3}, ){2}0\.\d{3}\)$", done.stdout, re.M)


def test_the_blender_block(tree):
    if shutil.which("blender") is None:
        pytest.skip("Blender is not installed")
    package = cache_value("MESHFILL_PYTHON_DIR")
    # The add-on goes into a scratch user directory of Blender, not the user's own.
    env = dict(os.environ, BLENDER_USER_CONFIG=str(tree / "config"),
               BLENDER_USER_SCRIPTS=str(tree / "scripts"))
    block = blocks()["sh blender"].replace("lib/python3.11/dist-packages", package)
    done = run(["bash", "-euo", "pipefail", "-c", block], tree, env)
    assert "install.py: meshfill_blender installed and enabled" in done.stdout
    assert (tree / "scripts" / "addons" / "meshfill_blender" / "__init__.py").exists()
