#!/usr/bin/env bash
# Makes the Debian package from a build tree (cpack), checks its name and dependencies, unpacks
# it with dpkg-deb -x into a scratch root, and runs from there: the program (its version and
# licence, a fill, which needs the module beside it), the Python package with the system's
# interpreter, the manual page as man finds it, and the bash completion.
#   tests/package/deb-test.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "deb-test.sh: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
cpack --config "$build/CPackConfig.cmake" -B "$scratch/work" \
  -D CPACK_OUTPUT_FILE_PREFIX="$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

version=$(sed -n 's/^project(meshfill VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb="$scratch/out/meshfill_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in python3-numpy libtbb12 libembree3; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
if dpkg-deb -c "$deb" | grep -E '/include/|\.a$|/cmake/' >&2; then
  fail "the package holds files of the development component (above)"
fi

dpkg-deb -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
knot="$root/examples/knot.obj"
cd "$scratch"

first=$("$usr/bin/meshfill" --version | head -n 1)
[ "$first" = "meshfill $version" ] || fail "--version says '$first'"
"$usr/bin/meshfill" --version | grep -q '^Licence: Apache-2.0' || fail "--version names no licence"
"$usr/bin/meshfill" ray "$knot" -n 1000 -o "$scratch/points.xyz" --seed 1 --quiet
written=$(wc -l <"$scratch/points.xyz")
[ "$written" -eq 1000 ] || fail "the fill wrote $written points, not 1000"

python_dir=$(cd "$usr" && ls -d lib/python3*/dist-packages)
PYTHONPATH="$usr/$python_dir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys
import meshfill
root, knot, version = sys.argv[1:]
if not meshfill.__file__.startswith(root):
    sys.exit(f"meshfill from {meshfill.__file__}, not from the unpacked package")
if meshfill.__version__ != version:
    sys.exit(f"meshfill.__version__ {meshfill.__version__}, the package is {version}")
points = meshfill.uniform(knot, 1000, seed=1)
if points.shape != (1000, 3):
    sys.exit(f"uniform gave {points.shape}")
print("deb: meshfill", version, "from", meshfill.__file__)
' "$scratch/root/" "$knot" "$version"

page=$(PATH="$usr/bin:/usr/bin:/bin" MANPATH='' man -w meshfill)
[ "$page" = "$usr/share/man/man1/meshfill.1" ] || fail "man -w meshfill gave '$page'"
bash -c 'source "$1" && complete -p meshfill' _ "$usr/share/bash-completion/completions/meshfill" \
  >/dev/null || fail "the completion script registers nothing for meshfill"
echo "deb: $(basename "$deb") unpacks and runs"
