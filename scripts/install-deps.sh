#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need. Idempotent:
# packages already present are left alone, and the package lists are refreshed only when
# something is missing. With --blender also Blender and a virtual display, for the Blender
# add-on's test (scripts/test.sh); nothing builds against them.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libembree-dev libassimp-dev nlohmann-json3-dev
  libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libglew-dev libglu1-mesa-dev
  libpng-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcgal-dev libtbb-dev time
  clang-14 libclang-rt-14-dev
  libopenvdb-dev libboost-iostreams-dev
  python3 python3-numpy
  # The Python module and its tests: pybind11, pytest, Dask distributed.
  pybind11-dev python3-dev python3-pybind11 python3-pytest python3-distributed
  # Open3D's meshes in the Python tests (Debian has no trimesh or PyVista: stand-ins there).
  python3-open3d
  # The package's pip build (offline) and its test in a venv.
  python3-setuptools python3-wheel python3-pip python3-venv
  # The Debian package (CPack: dpkg-shlibdeps), the manual page's check and man itself.
  dpkg-dev groff-base man-db
)
if [ "${1:-}" = "--blender" ]; then packages+=(blender xvfb xauth); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
