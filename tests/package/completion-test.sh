#!/usr/bin/env bash
# The bash completion script, run as bash runs it: for each command line (the word under the
# cursor last), the words it offers. In a scratch directory holding two files, so that file
# names show where they are offered.
#   tests/package/completion-test.sh COMPLETION_SCRIPT
set -euo pipefail
script=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch knot.obj out.ply
# shellcheck source=/dev/null
source "$script"

# The line typed | the words offered, sorted, space-separated.
cases=(
  "meshfill |--help --version distance help info inside occupancy ray surface uniform voxel"
  "meshfill u|uniform"
  "meshfill i|info inside"
  "meshfill inside --l|--labels"
  "meshfill distance --u|--unsigned"
  "meshfill distance --l|"
  "meshfill inside knot.obj points.npy -o |knot.obj out.ply"
  "meshfill s|surface"
  "meshfill surface --n|--normals"
  "meshfill occupancy --n|--near-surface"
  "meshfill occupancy --s|--sdf --seed --stats --strict"
  "meshfill occupancy knot.obj --near-surface |"
  "meshfill occupancy knot.obj -o o|out.ply"
  "meshfill help v|voxel"
  "meshfill help voxel |"
  "meshfill ray --s|--seed --size --stats --strict"
  "meshfill uniform --th|--threads"
  "meshfill ray --th|"
  "meshfill voxel --vox|--voxels"
  "meshfill ray --vox|"
  "meshfill info -|--help --jobs --json -j"
  "meshfill info --s|"
  "meshfill ray -q --j|--jobs --json"
  "meshfill ray |knot.obj out.ply"
  "meshfill ray k|knot.obj"
  "meshfill ray knot.obj -o |knot.obj out.ply"
  "meshfill voxel knot.obj --voxels o|out.ply"
  "meshfill uniform knot.obj --preview k|knot.obj"
  "meshfill ray knot.obj -n |"
  "meshfill uniform knot.obj --threads |"
  "meshfill voxel knot.obj -r |"
  "meshfill frobnicate |"
)
failures=0
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  read -r -a COMP_WORDS <<<"$line"
  # A line that ends in a space completes a new, empty word.
  if [[ $line == *" " ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMPREPLY=()
  _meshfill || true
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  if [[ "$got" != "$expected" ]]; then
    echo "completion of '$line': got '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done
if (( failures > 0 )); then exit 1; fi
echo "completion: ${#cases[@]} command lines complete as expected"
