#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the whole suite three times: an optimised
# GCC build with the Python module and its pytest tests, the same with clang 14 in the default
# (Release) configuration, and a debug build under the address and undefined-behaviour
# sanitizers with leak detection (the OpenGL driver's blocks suppressed; without the Python
# module), the latter with a shorter soak and then a pass over the paths that need no OpenGL
# (label "nogl") with OpenGL switched off. Also checks that an installed prefix works on its
# own, the Python package in it too, that pip installs the Python package from a fresh copy of
# the tree, and that the Debian package installs (dpkg -i) and runs; runs the Blender add-on's
# test in Debian's Blender with the optimised build's module, fuzzes each mesh reader for
# MESHFILL_FUZZ_SECONDS (default 30) in a clang build, and builds GCC's default (Release)
# configuration. Every configuration treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --blender

jobs=$(nproc)
ctest_jobs=$(( jobs > 8 ? 8 : jobs ))

echo "== optimised build"
# The benchmarks (off by default) are built here, not run, so that they keep compiling.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHFILL_WERROR=ON \
  -DMESHFILL_BUILD_PYTHON=ON -DMESHFILL_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$ctest_jobs"

echo "== installed prefix"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
"$prefix/bin/meshfill" info examples/knot.obj
"$prefix/bin/meshfill" ray examples/knot.obj -n 1000 -o "$prefix/points.ply" --seed 1 --stats
# man finds the prefix's manual page from the program's place on PATH.
page=$(PATH="$prefix/bin:$PATH" MANPATH='' man -w meshfill)
[ "$page" = "$prefix/share/man/man1/meshfill.1" ] || { echo "man -w meshfill gave '$page'"; exit 1; }
# The Python package finds the host library and the module from its own place in the prefix.
python_dir=$(sed -n 's/^MESHFILL_PYTHON_DIR:STRING=//p' build/release/CMakeCache.txt)
knot="$PWD/examples/knot.obj"
(cd "$prefix" && PYTHONPATH="$prefix/$python_dir" /usr/bin/python3 -c \
  'import meshfill, sys; print(meshfill.__file__, len(meshfill.ray(sys.argv[1], 1000, seed=1)))' \
  "$knot")

echo "== Python package: pip install from a fresh copy (a venv, a user site)"
pip_scratch=$(mktemp -d)
tests/package/pip-install.sh "$pip_scratch"
rm -rf "$pip_scratch"

echo "== Debian package: dpkg -i, run the program and the module, dpkg -r"
(cd build/release && cpack >/dev/null)
deb=build/release/packages/meshfill_$(sed -n 's/^project(meshfill VERSION \([0-9.]*\).*/\1/p' \
  CMakeLists.txt)_$(dpkg --print-architecture).deb
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" dpkg -i "$deb"
# The system's interpreter, for which the package is built (a python3 first on PATH may be
# another one).
status=0
(cd / && /usr/bin/meshfill --version &&
  /usr/bin/python3 -c 'import meshfill; print(meshfill.__file__)' && man -w meshfill) || status=$?
"${sudo_cmd[@]}" dpkg -r meshfill
[ "$status" -eq 0 ] || { echo "the installed package failed (status $status)"; exit 1; }

echo "== Blender add-on (Debian's Blender, on a virtual display)"
tests/blender/run.sh "build/release/$python_dir"

# What a user's plain configure gives (Release, -O3), where GCC finds warnings of its own: built,
# not tested again.
echo "== default configuration (Release), built"
cmake -S . -B build/default -DMESHFILL_WERROR=ON >/dev/null
cmake --build build/default -j"$jobs"

echo "== clang build (Release)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release \
  -DMESHFILL_WERROR=ON -DMESHFILL_BUILD_PYTHON=ON -DMESHFILL_BUILD_BENCH=OFF >/dev/null
cmake --build build/clang -j"$jobs"
ctest --test-dir build/clang --output-on-failure -j"$ctest_jobs"

echo "== sanitizer build (address, undefined)"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMESHFILL_SANITIZE=ON \
  -DMESHFILL_WERROR=ON -DMESHFILL_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
# Leak detection on: the OpenGL driver's own blocks are suppressed by tests/lsan.supp, which
# CTest passes to every test.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
MESHFILL_SOAK_EVALUATIONS=${MESHFILL_SOAK_EVALUATIONS:-1000} \
  ctest --test-dir build/sanitize --output-on-failure -j"$ctest_jobs" -LE nogl

echo "== leak check of the paths without OpenGL"
ctest --test-dir build/sanitize --output-on-failure -j"$ctest_jobs" -L nogl

fuzz_seconds=${MESHFILL_FUZZ_SECONDS:-30}
echo "== fuzzing each reader for ${fuzz_seconds} s (libFuzzer, address and undefined sanitizers)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMESHFILL_FUZZ=ON -DMESHFILL_WERROR=ON -DMESHFILL_BUILD_TESTS=OFF -DMESHFILL_BUILD_BENCH=OFF \
  >/dev/null
readers=(ply off obj stl gltf dae gz checks points)
cmake --build build/fuzz -j"$jobs" --target "${readers[@]/#/fuzz_}"
for reader in "${readers[@]}"; do
  # New inputs the run finds go to a scratch corpus; the committed seeds stay as they are. The
  # fixed seed makes a run repeatable: an input that fails here fails the same way on a rerun
  # (MESHFILL_FUZZ_SEED=0 draws one, for longer searches by hand).
  work=build/fuzz/run/$reader
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if ! build/fuzz/bin/fuzz_"$reader" -seed="${MESHFILL_FUZZ_SEED:-1}" \
      -max_total_time="$fuzz_seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$work/" "$work/corpus" "tests/fuzz/corpus/$reader" \
      >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "fuzz_$reader failed: keep its input ($work/crash-* or similar) in" \
      "tests/fuzz/regressions/$reader/ and mend the reader"
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "$work/log" | sed "s/^/fuzz_$reader: /"
done
