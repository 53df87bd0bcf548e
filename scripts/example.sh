#!/usr/bin/env bash
# Installs what the build needs, builds the program and the Python module, makes `import
# meshfill` work for the system's python3, fills the bundled example mesh with points
# (examples/knot-points.ply), and, where Blender is installed, installs and enables the Blender
# add-on "Fill with Points" for the user, with this build's module.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHFILL_BUILD_PYTHON=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target meshfill meshFill meshfill_python

# The Debian python3 (the one with the Debian packages) finds the build tree's package through a
# .pth file in the user's site-packages, which names the directory holding it.
python=/usr/bin/python3
python_dir=$(sed -n 's/^MESHFILL_PYTHON_DIR:STRING=//p' build/release/CMakeCache.txt)
site=$("$python" -m site --user-site)
mkdir -p "$site"
echo "$PWD/build/release/$python_dir" >"$site/meshfill.pth"
"$python" -c 'import meshfill; print("import meshfill:", meshfill.__file__)'

build/release/bin/meshfill info examples/knot.obj
build/release/bin/meshfill ray examples/knot.obj -n 100000 -o examples/knot-points.ply --stats
echo "wrote examples/knot-points.ply"

# Blender (Debian's `blender`) is optional: the add-on goes into the user's Blender when it is
# there, from the zip that Blender's add-on preferences install too.
if command -v blender >/dev/null; then
  blender -b --python-exit-code 1 --python blender/install.py -- --module-dir "$PWD/build/release/$python_dir" |
    grep '^install.py:'
else
  echo "Blender not found: the add-on is not installed (see the README, "Inside Blender")"
fi
