#!/usr/bin/env bash
# Peak memory of a large ray run with a preview, against the size of the points it produces:
# `meshfill ray examples/knot.obj -n COUNT --preview` under /usr/bin/time -v, its maximum
# resident set size over 32 bytes a point (one double-precision x, y, z, w point of the output
# array). Goal: at most 3 times the output array.
#
#   scripts/bench-memory.sh [COUNT]     COUNT defaults to 10000000
#
# The program measured is build/release/bin/meshfill (configured and built as scripts/test.sh
# does when it is missing), or the one the environment variable MESHFILL names.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-10000000}
goal=3
program=${MESHFILL:-build/release/bin/meshfill}

if [ ! -x /usr/bin/time ]; then
  echo "bench-memory: /usr/bin/time is missing (Debian package time; scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -x "$program" ]; then
  if [ -n "${MESHFILL:-}" ]; then
    echo "bench-memory: MESHFILL=$program is not an executable" >&2
    exit 1
  fi
  echo "== building build/release"
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHFILL_WERROR=ON >/dev/null
  cmake --build build/release -j"$(nproc)" --target meshfill meshFill
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== $program ray examples/knot.obj -n $count -o <tmp>.ply --preview <tmp>.png"
/usr/bin/time -v -o "$work/time.txt" \
  "$program" ray examples/knot.obj -n "$count" -o "$work/points.ply" \
  --preview "$work/preview.png" --stats | tee "$work/stats.txt"

peak_kib=$(awk -F': *' '/Maximum resident set size/ {print $2}' "$work/time.txt")
points=$(awk '/^points:/ {print $2}' "$work/stats.txt")
if [ -z "$peak_kib" ] || [ -z "$points" ]; then
  echo "bench-memory: could not read the peak ('$peak_kib' KiB) or the point count ('$points')" >&2
  exit 1
fi

awk -v kib="$peak_kib" -v points="$points" -v goal="$goal" 'BEGIN {
  peak = kib * 1024.0
  array = 32.0 * points
  ratio = peak / array
  printf "peak resident set: %.1f MiB; output array: %.1f MiB (32 bytes x %d points)\n",
         peak / 1048576.0, array / 1048576.0, points
  printf "ratio peak memory / output array: %.3f, goal <= %.2f %s\n",
         ratio, goal, ratio <= goal ? "met" : "NOT met"
}'
