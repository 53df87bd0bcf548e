#!/usr/bin/env bash
# Installs what the build needs, builds the program, installs the Python package for the user
# (pip, from this tree) so that `import meshfill` works for the system's python3, fills the
# bundled example mesh with points (examples/knot-points.ply), and, where Blender is installed,
# installs and enables the Blender add-on "Fill with Points" for the user, with that package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHFILL_BUILD_PYTHON=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target meshfill meshFill

# The Debian python3 (the one with the Debian packages) gets the package in the user's site,
# installed by pip from this tree (built by CMake, self-contained: it holds its own host library
# and module). Debian marks its interpreter as managed by apt, which a user-site install has to
# override; the package is ours alone, so nothing of apt's is replaced. A .pth file that an
# earlier version of this script left there, naming a checkout, goes first.
python=/usr/bin/python3
site=$("$python" -m site --user-site)
rm -f "$site/meshfill.pth"
launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CMAKE_ARGS="${launchers[*]}" "$python" -m pip install -q --user --break-system-packages \
  --no-build-isolation .
# Where it went (outside the tree, so that the tree's python/ is not what is imported).
module_dir=$(cd / && "$python" -c \
  'import meshfill, os; print(os.path.dirname(os.path.dirname(meshfill.__file__)))')
echo "import meshfill: $module_dir/meshfill"

build/release/bin/meshfill info examples/knot.obj
build/release/bin/meshfill ray examples/knot.obj -n 100000 -o examples/knot-points.ply --stats
echo "wrote examples/knot-points.ply"

# Blender (Debian's `blender`) is optional: the add-on goes into the user's Blender when it is
# there, from the zip that Blender's add-on preferences install too.
if command -v blender >/dev/null; then
  blender -b --python-exit-code 1 --python blender/install.py -- --module-dir "$module_dir" |
    grep '^install.py:'
else
  echo "Blender not found: the add-on is not installed (see docs/blender.md)"
fi
