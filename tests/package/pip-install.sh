#!/usr/bin/env bash
# Installs the Python package with pip from a fresh copy of the tree (the files git tracks or
# would add, no build directory), as a user would: into a venv that sees the system's NumPy, and
# into a user site; then, with the copy gone, imports it from each, checks its version and
# licence against the project's, fills the bundled example, and checks that an interpreter
# without NumPy is told so in one line. Uses ccache when it is there.
#   tests/package/pip-install.sh [SCRATCH_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=${1:-$(mktemp -d)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
python=/usr/bin/python3

fail() { echo "pip-install.sh: $*" >&2; exit 1; }

rm -rf "$scratch/src" "$scratch/venv" "$scratch/user"
mkdir -p "$scratch/src"
(cd "$root" && git ls-files -co --exclude-standard -z | tar --null -cf - -T -) |
  tar -xf - -C "$scratch/src"

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$scratch/src"
  export CMAKE_ARGS="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi

"$python" -m venv --system-site-packages "$scratch/venv"
(cd "$scratch/src" && "$scratch/venv/bin/pip" install -q --no-build-isolation .)
# Debian marks its interpreter as managed by apt, which a user-site install has to override.
(cd "$scratch/src" && PYTHONUSERBASE="$scratch/user" \
  "$python" -m pip install -q --user --break-system-packages --no-build-isolation .)

expected=$(sed -n 's/^project(meshfill VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
knot="$scratch/knot.obj"
cp "$root/examples/knot.obj" "$knot"
rm -rf "$scratch/src"

check='
import importlib.metadata, sys
import meshfill
expected, knot, home = sys.argv[1:]
if not meshfill.__file__.startswith(home):
    sys.exit(f"meshfill imported from {meshfill.__file__}, not from {home}")
if meshfill.__version__ != expected:
    sys.exit(f"meshfill.__version__ is {meshfill.__version__}, the project is {expected}")
metadata = importlib.metadata.metadata("meshfill")
version, licence = metadata["Version"], metadata["License"]
if version != expected or licence != "Apache-2.0":
    sys.exit(f"metadata: version {version}, licence {licence}")
points = meshfill.ray(knot, 1000, seed=1)
if points.shape != (1000, 3):
    sys.exit(f"ray gave {points.shape}")
print("meshfill", meshfill.__version__, "from", meshfill.__file__, "filled", len(points))
'
cd "$scratch"
"$scratch/venv/bin/python" -c "$check" "$expected" "$knot" "$scratch/venv/"
PYTHONUSERBASE="$scratch/user" "$python" -c "$check" "$expected" "$knot" "$scratch/user/"

# Without NumPy (no site directories: -S), the import fails with one line saying so.
site=$("$scratch/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
if "$python" -S -c 'import sys; sys.path.insert(0, sys.argv[1]); import meshfill' "$site" \
    2>"$scratch/no-numpy.err"; then
  fail "import meshfill without NumPy succeeded"
fi
message=$(tail -n 1 "$scratch/no-numpy.err")
case "$message" in
  "ImportError: meshfill needs NumPy, which $python cannot import"*)
    echo "without NumPy: $message" ;;
  *)
    cat "$scratch/no-numpy.err" >&2
    fail "import meshfill without NumPy: not the one-line error" ;;
esac
