#!/usr/bin/env bash
# Installs what the build needs, builds the program, and fills the bundled example mesh with
# points (examples/knot-points.ply).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target meshfill meshFill

build/release/bin/meshfill info examples/knot.obj
build/release/bin/meshfill ray examples/knot.obj -n 100000 -o examples/knot-points.ply --stats
echo "wrote examples/knot-points.ply"
