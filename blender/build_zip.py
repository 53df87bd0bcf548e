"""Packs the add-on as a zip that Blender's add-on preferences install (Install... > the zip):

    python3 blender/build_zip.py [OUT.zip]       # default: meshfill_blender.zip here
"""

import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "meshfill_blender"


def build_zip(out_path: str) -> str:
    """Writes the zip (the package directory at its root) and returns its path."""
    source = os.path.join(HERE, PACKAGE)
    names = sorted(name for name in os.listdir(source) if name.endswith(".py"))
    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            archive.write(os.path.join(source, name), f"{PACKAGE}/{name}")
    return out_path


if __name__ == "__main__":
    print(build_zip(sys.argv[1] if len(sys.argv) > 1 else f"{PACKAGE}.zip"))
