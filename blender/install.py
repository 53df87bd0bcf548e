"""Installs and enables the add-on in the user's Blender, from the zip that build_zip.py makes,
and saves the preferences:

    blender -b --python blender/install.py -- [--module-dir DIR]

DIR is the directory that holds the meshfill package, for a build tree (an installed prefix
under /usr/local is found without it).
"""

import argparse
import os
import shutil
import sys
import tempfile

import addon_utils
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build_zip import PACKAGE, build_zip  # noqa: E402


def main(argv):
    parser = argparse.ArgumentParser(prog="blender -b --python blender/install.py --")
    parser.add_argument("--module-dir", default="",
                        help="the directory that holds the meshfill package")
    args = parser.parse_args(argv)
    if args.module_dir and not os.path.isfile(
            os.path.join(args.module_dir, "meshfill", "__init__.py")):
        parser.error(f"no meshfill package in '{args.module_dir}'")
    # A copy installed before goes first: Blender's install overwrites the files the zip holds
    # and would keep one that a newer version no longer has.
    installed = os.path.join(bpy.utils.user_resource("SCRIPTS", path="addons"), PACKAGE)
    if os.path.isdir(installed):
        addon_utils.disable(PACKAGE, default_set=True)
        shutil.rmtree(installed)
    with tempfile.TemporaryDirectory() as scratch:
        archive = build_zip(os.path.join(scratch, f"{PACKAGE}.zip"))
        if "FINISHED" not in bpy.ops.preferences.addon_install(filepath=archive, overwrite=True):
            sys.exit(f"install.py: Blender did not install {archive}")
    addon_utils.enable(PACKAGE, default_set=True, handle_error=None)
    prefs = bpy.context.preferences.addons[PACKAGE].preferences
    prefs.module_dir = os.path.abspath(args.module_dir) if args.module_dir else ""
    bpy.ops.wm.save_userpref()
    print(f"install.py: {PACKAGE} installed and enabled; meshfill from "
          f"{prefs.module_dir or 'Blender’s Python path'}")


main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
