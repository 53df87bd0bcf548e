#!/usr/bin/env bash
# The whole `meshfill uniform` run as a user runs it (load, fill, write a binary PLY to a file),
# as ratios measured in one run, medians of alternating rounds:
#
#   - 1 thread against 8 (--threads), at COUNT points: the whole run's speed-up (goal >= 4),
#     to the file and to /dev/null (where the disk's rate, which bounds a fast run, is out);
#   - the run against a baseline program (MESHFILL_BASELINE, an older build), when given
#     (goal >= 2.5 times faster);
#   - the peak resident set of the streamed run against the array it no longer holds (32 bytes
#     a point), and against the same run with a preview, which draws from the node's array.
#
# The mesh is a UV sphere of about 10^5 triangles made here. A run of 10^9 points (24 GB of
# file) is left to the user: `meshfill uniform MESH -n 1e9 -o big.ply`.
#
#   scripts/bench-whole-run.sh [COUNT] [ROUNDS]     defaults 10000000 and 5
#
# The program measured is build/release/bin/meshfill, or the one MESHFILL names.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-10000000}
rounds=${2:-5}
program=${MESHFILL:-build/release/bin/meshfill}
baseline=${MESHFILL_BASELINE:-}

for tool in /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench-whole-run: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench-whole-run: $program is not an executable" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 316 rings x 158 segments: 2 x 158 x 315 = 99540 triangles.
python3 - "$work/sphere.obj" <<'EOF'
import math, sys
rings, segments = 316, 158
lines = ["v 0 0 1"]
for i in range(1, rings):
    theta = math.pi * i / rings
    for j in range(segments):
        phi = 2 * math.pi * j / segments
        lines.append(f"v {math.sin(theta) * math.cos(phi):.17g} "
                     f"{math.sin(theta) * math.sin(phi):.17g} {math.cos(theta):.17g}")
lines.append("v 0 0 -1")
ring = lambda i, j: 2 + (i - 1) * segments + j % segments
for j in range(segments):
    lines.append(f"f 1 {ring(1, j)} {ring(1, j + 1)}")
for i in range(1, rings - 1):
    for j in range(segments):
        a, b, c, d = ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j + 1)
        lines.append(f"f {a} {b} {c}")
        lines.append(f"f {a} {c} {d}")
last = 2 + (rings - 1) * segments
for j in range(segments):
    lines.append(f"f {last} {ring(rings - 1, j + 1)} {ring(rings - 1, j)}")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF
mesh="$work/sphere.obj"

# Seconds of one whole run: PROGRAM ARGS...
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== uniform, $count points, $(grep -c '^f' "$mesh") triangles, $rounds alternating rounds"
: > "$work/one"; : > "$work/eight"; : > "$work/base"; : > "$work/all"
: > "$work/one-null"; : > "$work/eight-null"
for ((r = 0; r < rounds; r++)); do
  seconds "$program" uniform "$mesh" -n "$count" --seed 1 --threads 1 -o "$work/p.ply" >> "$work/one"
  seconds "$program" uniform "$mesh" -n "$count" --seed 1 --threads 8 -o "$work/p.ply" >> "$work/eight"
  seconds "$program" uniform "$mesh" -n "$count" --seed 1 -o "$work/p.ply" >> "$work/all"
  seconds "$program" uniform "$mesh" -n "$count" --seed 1 --threads 1 -o /dev/null >> "$work/one-null"
  seconds "$program" uniform "$mesh" -n "$count" --seed 1 --threads 8 -o /dev/null >> "$work/eight-null"
  if [ -n "$baseline" ]; then
    seconds "$baseline" uniform "$mesh" -n "$count" --seed 1 -o "$work/b.ply" >> "$work/base"
  fi
done
one=$(median < "$work/one"); eight=$(median < "$work/eight"); all=$(median < "$work/all")
printf "whole run: 1 thread %.3f s, 8 threads %.3f s, all cores %.3f s\n" "$one" "$eight" "$all"
printf "ratio 1 thread / 8 threads: %.2f, goal >= 4 %s\n" "$(echo "$one / $eight" | bc -l)" \
  "$(echo "$one / $eight >= 4" | bc -l | sed 's/1/met/; s/0/NOT met/')"
one_null=$(median < "$work/one-null"); eight_null=$(median < "$work/eight-null")
printf "to /dev/null: 1 thread %.3f s, 8 threads %.3f s, ratio %.2f\n" "$one_null" "$eight_null" \
  "$(echo "$one_null / $eight_null" | bc -l)"
if [ -n "$baseline" ]; then
  base=$(median < "$work/base")
  cmp -s "$work/p.ply" "$work/b.ply" && same="the same bytes" || same="DIFFERENT bytes"
  printf "ratio baseline / this, all cores: %.2f (%.3f s / %.3f s), goal >= 2.5; files: %s\n" \
    "$(echo "$base / $all" | bc -l)" "$base" "$all" "$same"
fi

# Peak resident set in bytes of: PROGRAM ARGS...
peak() {
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  echo "$(cat "$work/rss") * 1024" | bc
}
streamed=$(peak "$program" uniform "$mesh" -n "$count" --seed 1 -o "$work/p.ply")
array=$(peak "$program" uniform "$mesh" -n "$count" --seed 1 -o "$work/p.ply" --preview "$work/p.png")
printf "peak resident set: streamed %.1f MiB, with a preview (the node's array) %.1f MiB\n" \
  "$(echo "$streamed / 1048576" | bc -l)" "$(echo "$array / 1048576" | bc -l)"
printf "ratio streamed peak / points' array (32 bytes x %d): %.3f; / the preview's run: %.3f\n" \
  "$count" "$(echo "$streamed / (32 * $count)" | bc -l)" "$(echo "$streamed / $array" | bc -l)"
