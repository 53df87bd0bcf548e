"""The build of the Python package: CMake builds the extension, the host library and the module
(tests and benchmarks off), installs its "python" component self-contained into a staging
directory, and the package found there becomes the wheel's meshfill/. The metadata is in
pyproject.toml; the version is the CMake project's.

CMAKE_ARGS (split as a shell would) adds arguments to the configuration, for instance a compiler
launcher; CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: the machine's cores).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(meshfill\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not match:
        sys.exit("setup.py: no 'project(meshfill VERSION x.y.z' line in CMakeLists.txt")
    return match.group(1)


class CMakeExtension(Extension):
    """The extension meshfill._meshfill and what it loads, all built by CMake."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        stage = Path(self.build_temp).resolve() / "stage"
        python_dir = "python"  # the package's place in the staging directory
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMESHFILL_BUILD_TESTS=OFF", "-DMESHFILL_BUILD_BENCH=OFF",
            "-DMESHFILL_BUILD_PYTHON=ON", "-DMESHFILL_PYTHON_SELF_CONTAINED=ON",
            f"-DMESHFILL_PYTHON_DIR={python_dir}",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self._run(configure)
        self._run(["cmake", "--build", str(build), "-j", jobs, "--target", "meshfill_python"])
        shutil.rmtree(stage, ignore_errors=True)
        self._run(["cmake", "--install", str(build), "--prefix", str(stage),
                   "--component", "python"])
        # The staged package replaces the one build_py copied (it adds the extension, the
        # libraries and _version.py).
        target = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        shutil.copytree(stage / python_dir / "meshfill", target, dirs_exist_ok=True)

    def _run(self, command):
        line = " ".join(shlex.quote(part) for part in command)
        print(line, flush=True)
        if shutil.which(command[0]) is None:
            sys.exit(f"setup.py: building meshfill needs {command[0]} (Debian: cmake), "
                     "which is not on PATH")
        status = subprocess.run(command, check=False).returncode
        if status != 0:
            sys.exit(f"setup.py: '{line}' failed with status {status} (its output is above)")


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("meshfill._meshfill")],
    cmdclass={"build_ext": CMakeBuild},
)
