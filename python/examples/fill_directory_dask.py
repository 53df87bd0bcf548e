#!/usr/bin/env python3
"""Fills every mesh of a directory on a Dask distributed cluster, one task per mesh, and writes
<out_dir>/<name>.npy (or .ply) for each; a rerun with the same base seed writes the same files.

    fill_directory_dask.py MESH_DIR OUT_DIR [--scheduler tcp://host:8786] [--method uniform]
                           [-n 1000000] [--seed 0] [--format npy]

Without --scheduler it starts a LocalCluster of two worker processes on this machine. Against a
cluster, every worker needs meshfill importable and MESH_DIR and OUT_DIR at the same paths.
Failing meshes are listed on stderr and make the exit status 1; the others are written.
"""

import argparse
import os
import sys

from dask.distributed import Client, LocalCluster

from meshfill.distributed import fill_on_cluster


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mesh_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--method", default="uniform", choices=["ray", "voxel", "uniform"])
    parser.add_argument("-n", type=int, default=10**6, help="points per mesh")
    parser.add_argument("--seed", type=int, default=0, help="base seed of the batch")
    parser.add_argument("--format", default="npy", choices=["npy", "ply"])
    args = parser.parse_args()

    paths = sorted(os.path.join(args.mesh_dir, name) for name in os.listdir(args.mesh_dir)
                   if not name.startswith("."))
    cluster = None if args.scheduler else LocalCluster(n_workers=2, threads_per_worker=1)
    with Client(args.scheduler or cluster) as client:
        results = fill_on_cluster(client, paths, args.out_dir, args.method, args.n,
                                  base_seed=args.seed, format=args.format)
    if cluster:
        cluster.close()
    failed = [r for r in results if r.error]
    for r in results:
        if r.error:
            print(f"{r.mesh}: {r.error}", file=sys.stderr)
        else:
            print(f"{r.output}: {r.points} points (seed {r.seed})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
