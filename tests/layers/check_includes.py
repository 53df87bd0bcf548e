#!/usr/bin/env python3
"""Checks that each folder of the system includes only the layers below it.

Every #include of the product's folders is read and named by the layer it reaches (by its first
path component: sampling/X.h is sampling's, run/X.h the program's, and so on; a library's or the
system's header is no layer's and always allowed), then held to the folder's row of LAYERS. The
core algorithms in sampling/ (meshfill::core, named on the command line) are held apart from the
nodes beside them: they reach no host type, and the headers installed with them include nothing
that is not installed too. A path that climbs out of its folder ("../") is refused everywhere.

The build enforces the same with include roots (cmake/IncludeRoots.cmake); this check says in
one line per include what goes wrong and why, and covers what a root cannot see (an include
through a relative path, one from a folder to a header beside it that belongs to another layer).

Usage: check_includes.py SOURCE_DIR --core-sources A.cpp... --core-headers A.h...
       --core-internal A.h...   (file names within sampling/)
Prints each include that breaks a rule and exits 1, or exits 0 when there is none.
"""

import argparse
import os
import re
import sys

# Where each include path's first component leads. Bare names (no folder) are resolved against
# the including folder below.
PREFIXES = {
    "common": "common",
    "host": "host",
    "maya": "host",
    # The host's private subsystems, under host/src.
    "graph": "host-private", "mesh": "host-private", "gl": "host-private",
    "dag": "host-private", "loader": "host-private",
    "sampling": "sampling",  # split into core and nodes by file name
    "voxelize": "voxelize",
    "preview": "preview",
    "plugin": "plugin",
    # The program's library, whose root is app/ itself (so that "app/X.h" resolves nowhere
    # in the build: named here all the same).
    "app": "app", "run": "app", "io": "app", "cli": "app", "commands": "app",
}

# Folder -> the layers its files may include (its own among them).
LAYERS = {
    "common": {"common"},
    "host/include": {"common", "host"},
    "host/src": {"common", "host", "host-private"},
    "sampling (core)": {"common", "core"},
    "sampling (installed header)": {"core-installed"},
    "sampling": {"common", "host", "core", "sampling", "voxelize"},
    "voxelize": {"common", "host", "voxelize"},
    "preview": {"common", "host", "preview"},
    "plugin": {"common", "host", "core", "sampling", "voxelize", "preview"},
    "app": {"common", "host", "core", "app"},
    "python/src": {"common", "host", "core", "app", "python/src"},
    "tests/support": {"common", "host", "tests/support"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(relative, core):
    """The row of LAYERS a file falls under, or None for files not checked."""
    top = relative.split("/")[0]
    if top == "sampling":
        name = relative[len("sampling/"):]
        if name in core["installed"]:
            return "sampling (installed header)"
        if name in core["all"]:
            return "sampling (core)"
        return "sampling"
    if top == "host":
        return "host/src" if relative.startswith("host/src/") else "host/include"
    for folder in ("python/src", "tests/support"):
        if relative.startswith(folder + "/"):
            return folder
    return top if top in LAYERS else None


def layer_of(path, including, root, core):
    """The layer an include path reaches, or None for a header of no layer."""
    parts = path.split("/")
    if len(parts) == 1:
        # A bare name: a header beside the including file, or one of the program's (its root).
        here = os.path.dirname(including)
        if os.path.exists(os.path.join(root, here, path)):
            return layer_of_file(os.path.join(here, path), core)
        if os.path.exists(os.path.join(root, "app", path)):
            return "app"
        return None
    layer = PREFIXES.get(parts[0])
    if layer != "sampling":
        return layer
    name = "/".join(parts[1:])
    if name in core["installed"]:
        return "core-installed"
    return "core" if name in core["all"] else "sampling"


def layer_of_file(relative, core):
    folder = folder_of(relative, core)
    if folder is None:
        return None
    if folder.startswith("sampling ("):
        name = relative[len("sampling/"):]
        return "core-installed" if name in core["installed"] else "core"
    if folder in ("host/include", "host/src"):
        return "host" if folder == "host/include" else "host-private"
    return folder


def allowed(folder, layer):
    permitted = LAYERS[folder]
    # What is installed with the core is part of the core.
    return layer in permitted or (layer == "core-installed" and "core" in permitted)


def check(root, core):
    problems = []
    tops = sorted({folder.split(" ")[0].split("/")[0] for folder in LAYERS})
    walked = [os.walk(os.path.join(root, top)) for top in tops]
    for directory, _, files in (entry for walk in walked for entry in walk):
        relative_dir = os.path.relpath(directory, root)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            relative = os.path.normpath(os.path.join(relative_dir, name))
            folder = folder_of(relative, core)
            if folder is None:
                continue
            with open(os.path.join(root, relative), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    path = match.group(2)
                    where = f"{relative}:{number}: {path}"
                    if ".." in path.split("/"):
                        problems.append(f"{where}: climbs out of its folder; include it by its "
                                        "library's name")
                        continue
                    layer = layer_of(path, relative, root, core)
                    if layer is None or allowed(folder, layer):
                        continue
                    permitted = ", ".join(sorted(LAYERS[folder]))
                    problems.append(f"{where}: reaches {layer}; {folder} may include {permitted}")
    return sorted(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--core-sources", nargs="*", default=[])
    parser.add_argument("--core-headers", nargs="*", default=[])
    parser.add_argument("--core-internal", nargs="*", default=[])
    args = parser.parse_args()
    core = {
        "installed": set(args.core_headers),
        "all": set(args.core_sources) | set(args.core_headers) | set(args.core_internal),
    }
    problems = check(os.path.abspath(args.root), core)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers (tests/layers/check_includes.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
