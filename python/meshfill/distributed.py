"""Batches of meshes on a Dask distributed cluster: one task per mesh, on any scheduler.

    from dask.distributed import Client
    import meshfill.distributed
    client = Client("tcp://scheduler:8786")   # or Client(LocalCluster(n_workers=2))
    results = meshfill.distributed.fill_on_cluster(client, paths, "out", "uniform", 10**6)

Every worker needs meshfill importable and the meshes and out_dir at the same paths (a shared
file system). The task of a mesh is ``fill_to_file``: its seed comes from the base seed and the
mesh's name, so a rerun writes the same files; its output is renamed into place only once
written in full; its failure comes back in its BatchResult. Dask runs the task of a worker
lost half-way again on another worker (up to the scheduler's
``distributed.scheduler.allowed-failures``, 3 by default); a mesh whose task every worker it
runs on dies of is reported as that mesh's failure (KilledWorker), so the other meshes go on
either way.
"""

from __future__ import annotations

import os
import uuid

from ._batch import BatchResult, _keyword_options, check_outputs, fill_to_file, seed_for


@_keyword_options(5, ("base_seed", "format"))
def fill_on_cluster(client, paths, out_dir, method, n, *, base_seed=0, format="npy",
                    **options) -> list[BatchResult]:
    """Fills each mesh of ``paths`` on the cluster of ``client`` (a dask.distributed.Client),
    one task per mesh; returns the results in the order of ``paths``. ``options`` go to the
    method's function (``resolution``, ``threads``, ``strict``). Two meshes whose outputs would
    meet (one file name in two directories) are refused with ValueError before any task, as
    ``batch`` and the program refuse them."""
    paths = [os.fspath(p) for p in paths]
    check_outputs(paths, out_dir, format)
    os.makedirs(out_dir, exist_ok=True)
    # Keys of this call only: the client lets go of an earlier call's futures later, on its
    # event loop, and until then hands back the finished future of a key it still holds, so a
    # key shared with an earlier call (a rerun into another directory) would run nothing.
    call = uuid.uuid4().hex[:12]
    futures = [
        client.submit(fill_to_file, path, out_dir, method, n, base_seed=base_seed,
                      format=format, **options,
                      key=f"meshfill-{method}-{os.path.basename(path)}-"
                          f"{seed_for(base_seed, path)}-{call}",
                      pure=False, retries=0)
        for path in paths
    ]
    results = []
    for path, future in zip(paths, futures):
        try:
            results.append(future.result())
        except Exception as error:  # the task's worker died or the task could not run
            results.append(BatchResult(path, None, 0, seed_for(base_seed, path),
                                       f"{type(error).__name__}: {error}"))
    return results
