#!/usr/bin/env bash
# Runs the Blender add-on's test (test_addon.py) in the system's Blender, with a window on a
# virtual display (Xvfb): Blender keeps an undo history only with a window, and Esc reaches a
# modal operator only there. The add-on is installed from its zip into a scratch user
# directory, so the user's own Blender setup is neither read nor changed.
#
#     tests/blender/run.sh MODULE_DIR      # the directory that holds the meshfill package
set -euo pipefail
cd "$(dirname "$0")/../.."

module_dir=$(realpath "${1:?usage: tests/blender/run.sh MODULE_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 blender/build_zip.py "$scratch/meshfill_blender.zip" >/dev/null

export BLENDER_USER_CONFIG="$scratch/config" BLENDER_USER_SCRIPTS="$scratch/scripts"
xvfb-run -a -s "-screen 0 1280x720x24" \
  blender --factory-startup --enable-event-simulate --python-exit-code 1 \
    --python tests/blender/test_addon.py -- \
    --zip "$scratch/meshfill_blender.zip" --module-dir "$module_dir"
