"""The add-on "Fill with Points" inside Blender, on meshes made here.

Run by tests/blender/run.sh, which installs the add-on's zip into a scratch user directory and
starts Blender with a window on a virtual display (Blender keeps no undo history without one):

    blender --factory-startup --enable-event-simulate --python-exit-code 1 \
        --python tests/blender/test_addon.py -- --zip ZIP --module-dir DIR

The first part runs the operator as a script does (execute); the second, from a timer once
Blender's event loop runs, invokes it as the menu does and presses Esc in the window.
"""

import argparse
import math
import os
import sys
import time
import traceback
import warnings

import addon_utils
import bpy
import numpy as np

PACKAGE = "meshfill_blender"
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print(f"FAIL: {message}", flush=True)
    return condition


# --- fixtures -----------------------------------------------------------------------------

def torus_arrays(major=1.0, minor=0.4, around=24, across=12):
    """A closed torus of triangles, wound outwards: float32 vertices, int faces."""
    u = np.repeat(np.arange(around) * 2 * math.pi / around, across)
    v = np.tile(np.arange(across) * 2 * math.pi / across, around)
    ring = major + minor * np.cos(v)
    vertices = np.stack([ring * np.cos(u), ring * np.sin(u), minor * np.sin(v)], 1)
    faces = []
    for i in range(around):
        for j in range(across):
            a, b = i * across + j, ((i + 1) % around) * across + j
            c, d = ((i + 1) % around) * across + (j + 1) % across, i * across + (j + 1) % across
            faces += [(a, b, c), (a, c, d)]
    return vertices.astype(np.float32), np.array(faces, dtype=np.int64)


def box_arrays(low, high):
    """A box of six quads, wound outwards."""
    corners = [[(high if (c >> axis) & 1 else low)[axis] for axis in range(3)] for c in range(8)]
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    return np.array(corners, dtype=np.float32), quads


def add_mesh_object(name, vertices, faces):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(np.asarray(vertices).tolist(), [], [list(map(int, f)) for f in faces])
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def make_scene():
    """Two meshes, each with a modifier and a transform of its own:

    Torus: a torus (radius 1 and 0.4) and an Array modifier that adds a copy 3 units along
           local x; rotated, scaled unevenly and moved.
    Holed: a cube [-1, 1]^3 with a square hole |x|, |y| < 0.5 through it, cut by a Boolean
           modifier with the box "Cutter" (hidden):

               +-----------+
               |   +---+   |   seen from above
               |   |   |   |
               |   +---+   |
               +-----------+
    """
    vertices, faces = torus_arrays()
    torus = add_mesh_object("Torus", vertices, faces)
    array = torus.modifiers.new("Array", "ARRAY")
    array.count, array.use_relative_offset, array.use_constant_offset = 2, False, True
    array.constant_offset_displace = (3.0, 0.0, 0.0)
    torus.location, torus.rotation_euler = (2, -1, 0.5), (0.3, -0.2, 1.1)
    torus.scale = (1.5, 0.8, 1.2)

    holed = add_mesh_object("Holed", *box_arrays((-1, -1, -1), (1, 1, 1)))
    cutter = add_mesh_object("Cutter", *box_arrays((-0.5, -0.5, -2), (0.5, 0.5, 2)))
    holed.location, holed.rotation_euler, holed.scale = (-3, 2, 1), (0, 0, 0.4), (1.3, 1.3, 1.3)
    cutter.location, cutter.rotation_euler = holed.location, holed.rotation_euler
    cutter.scale = holed.scale
    cutter.hide_set(True)
    cutter.hide_render = True
    boolean = holed.modifiers.new("Hole", "BOOLEAN")
    boolean.operation, boolean.solver, boolean.object = "DIFFERENCE", "EXACT", cutter
    bpy.context.view_layer.update()
    return torus, holed


def torus_world_arrays(torus):
    """The torus and its Array copy in world space, computed here from the fixture."""
    vertices, faces = torus_arrays()
    local = np.concatenate([vertices, vertices + np.float32([3, 0, 0])]).astype(np.float64)
    faces = np.concatenate([faces, faces + len(vertices)])
    matrix = np.array(torus.matrix_world)
    world = (matrix @ np.c_[local, np.ones(len(local))].T).T[:, :3]
    return world, faces


def in_holed_cube(world, holed):
    inverse = np.linalg.inv(np.array(holed.matrix_world))
    x, y, z = ((inverse @ np.c_[world, np.ones(len(world))].T).T[:, :3] * (1 + 1e-9)).T
    in_cube = (abs(x) < 1) & (abs(y) < 1) & (abs(z) < 1)
    return in_cube & ~((abs(x) < 0.5) & (abs(y) < 0.5))


# --- what the tests look at ---------------------------------------------------------------

def world_vertices(obj):
    bpy.context.view_layer.update()  # a new object's world matrix, once evaluated
    local = np.empty(len(obj.data.vertices) * 3, dtype=np.float32)
    obj.data.vertices.foreach_get("co", local)
    matrix = np.array(obj.matrix_world)
    return (matrix @ np.c_[local.reshape(-1, 3), np.ones(len(local) // 3)].T).T[:, :3]


def boxes_are_closed_outwards(mesh):
    """Whether face 6b + f is a quad of box b's eight vertices 8b..8b+7 facing away from the
    box's centre, and box b's six faces use each of its vertices three times."""
    count = len(mesh.polygons)
    loops = np.empty(len(mesh.loops), dtype=np.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    totals = np.empty(count, dtype=np.int32)
    mesh.polygons.foreach_get("loop_total", totals)
    if len(loops) != 4 * count or not (totals == 4).all():
        return False
    quads = loops.reshape(-1, 6, 4)
    box = np.arange(len(quads))[:, None, None]
    if not (quads // 8 == box).all():
        return False
    uses = np.apply_along_axis(np.bincount, 1, quads.reshape(len(quads), 24) % 8, minlength=8)
    normals, centres, vertices = (np.empty(n * 3, dtype=np.float32) for n in
                                  (count, count, len(mesh.vertices)))
    mesh.polygons.foreach_get("normal", normals)
    mesh.polygons.foreach_get("center", centres)
    mesh.vertices.foreach_get("co", vertices)
    box_centres = vertices.reshape(-1, 8, 3).mean(axis=1)
    away = centres.reshape(-1, 6, 3) - box_centres[:, None, :]
    return (uses == 3).all() and ((normals.reshape(-1, 6, 3) * away).sum(axis=2) > 0).all()


def snapshot():
    """What a failed or undone fill must leave as it was."""
    return (sorted(o.name for o in bpy.data.objects), sorted(m.name for m in bpy.data.meshes),
            sorted(o.name for o in bpy.context.scene.objects))


def remove(*objects):
    """Removes test objects and their meshes."""
    for obj in objects:
        mesh = obj.data
        bpy.data.objects.remove(obj)
        if mesh is not None and mesh.users == 0:
            bpy.data.meshes.remove(mesh)


def activate(name):
    obj = bpy.data.objects[name]
    bpy.context.view_layer.objects.active = obj
    return obj


def fill(source_name, undo=False, **settings):
    """Runs the operator on `source_name`; returns the objects it added. With `undo` it
    pushes its undo step as a call from Blender's menus does (a script's call pushes none)."""
    activate(source_name)
    before = set(bpy.data.objects.keys())
    result = bpy.ops.object.meshfill_fill("EXEC_DEFAULT", undo, **settings)
    check(result == {"FINISHED"}, f"{source_name} {settings}: {result}")
    return [bpy.data.objects[name] for name in sorted(set(bpy.data.objects.keys()) - before)]


def module_points(world, faces, method, settings):
    import meshfill
    keywords = {"seed": settings["seed"]}
    if method == "voxel":
        keywords.update(resolution=settings.get("resolution", (16, 16, 16)), return_voxels=True)
        return meshfill.voxel((world, faces), settings["count"], **keywords)
    return getattr(meshfill, method)((world, faces), settings["count"], **keywords), None


# --- the operator run as a script runs it -------------------------------------------------

FILLS = [  # source, settings; for the torus the points are the module's for its arrays
    ("Torus", dict(method="uniform", count=4000, seed=11)),
    ("Torus", dict(method="uniform", count=4000, seed=11, threads=1)),
    ("Torus", dict(method="ray", count=3000, seed=5)),
    ("Torus", dict(method="voxel", count=3000, seed=5, resolution=(12, 20, 8),
                   voxels_object=True)),
    ("Holed", dict(method="uniform", count=5000, seed=2)),
    ("Holed", dict(method="ray", count=3000, seed=3)),
    ("Holed", dict(method="voxel", count=3000, seed=3, voxels_object=True)),
]


def test_fills(torus, holed):
    torus_world, torus_faces = torus_world_arrays(torus)
    for source_name, settings in FILLS:
        case = f"{source_name} {settings}"
        added = fill(source_name, **settings)
        if not check(len(added) == (2 if settings.get("voxels_object") else 1),
                     f"{case}: added {[o.name for o in added]}"):
            continue
        points = next(o for o in added if ".points" in o.name)
        check(points.name.startswith(f"{source_name}.points"), f"{case}: named {points.name}")
        check(points.parent == bpy.data.objects[source_name], f"{case}: parent {points.parent}")
        check(points.name in bpy.context.scene.objects, f"{case}: not linked in the scene")
        check(len(points.data.polygons) == 0 and len(points.data.edges) == 0,
              f"{case}: the points object has edges or faces")
        made = world_vertices(points)
        check(len(made) == settings["count"], f"{case}: {len(made)} points")
        source = bpy.data.objects[source_name]
        if source_name == "Torus":
            expected, voxel_list = module_points(torus_world, torus_faces, settings["method"],
                                                 settings)
            same_shape = made.shape == expected.shape
            check(same_shape and np.allclose(made, expected, rtol=0, atol=2e-6),
                  f"{case}: not the module's points for the mesh in world space, largest "
                  f"difference {np.abs(made - expected).max() if same_shape else '-'}")
        if source_name == "Holed" and settings["method"] == "uniform":
            inside = in_holed_cube(made, holed)
            check(inside.all(), f"{case}: {np.count_nonzero(~inside)} points outside the "
                                "holed cube")
        if settings.get("voxels_object"):
            voxels = next(o for o in added if ".voxels" in o.name)
            check(voxels.parent == source, f"{case}: voxels' parent {voxels.parent}")
            boxes = len(voxels.data.polygons) // 6
            check(boxes > 0 and len(voxels.data.polygons) == 6 * boxes and
                  len(voxels.data.vertices) == 8 * boxes, f"{case}: voxel object "
                  f"{len(voxels.data.vertices)} vertices, {len(voxels.data.polygons)} faces")
            check(boxes_are_closed_outwards(voxels.data), f"{case}: a box's faces are not its "
                                                          "own six, wound outwards")
            corners = world_vertices(voxels)
            if source_name == "Torus":  # each box spans the module's voxel
                spans = corners.reshape(-1, 8, 3)
                spans = np.stack([spans.min(axis=1), spans.max(axis=1)], axis=1)
                check(spans.shape == voxel_list.shape and
                      np.allclose(spans, voxel_list, rtol=0, atol=2e-6),
                      f"{case}: the boxes {spans.shape} are not the module's voxels "
                      f"{voxel_list.shape}")
            else:
                inside_share = np.count_nonzero(in_holed_cube(corners, holed)) / len(corners)
                check(inside_share > 0.3, f"{case}: only {inside_share:.0%} of the voxel "
                                          "corners are in the holed cube")
        remove(*added)


def test_open_mesh_is_filled_with_the_modules_warning():
    """A box without its side x = 1: the module fills it by its winding number (the inside
    rule's default, auto) and warns that it is not closed; the worker hands the warning on,
    for the operator's warning report."""
    from meshfill_blender import fill as jobs

    vertices, quads = box_arrays((0, 0, 0), (1, 1, 1))
    opened = add_mesh_object("Open", vertices, quads[:5])
    added = fill("Open", method="uniform", count=700, seed=1)
    check(len(added) == 1 and len(added[0].data.vertices) == 700,
          f"open box: {[len(o.data.vertices) for o in added]} points")
    triangles = np.array([t for q in quads[:5] for t in
                          ((q[0], q[1], q[2]), (q[0], q[2], q[3]))], dtype=np.int64)
    job = jobs.FillJob(jobs.FillRequest("uniform", {"n": 700, "seed": 1},
                                        vertices.astype(np.float64), triangles),
                       jobs.interpreter(),
                       bpy.context.preferences.addons[PACKAGE].preferences.module_dir)
    job.wait()
    warnings = job.result().warnings
    check(len(warnings) == 1 and "is not closed (4 open edges" in warnings[0],
          f"open box: the worker's warnings {warnings}")
    remove(*added, opened)


def test_inside_rule_reaches_the_module():
    """Two boxes that overlap in an eighth of the first: the Inside setting goes to the
    module's inside=, so parity leaves the overlap empty, auto and winding fill the union (the
    overlap gets 0.125 of its 1.875), each the module's points for the object's triangles."""
    from meshfill_blender import scene as addon_scene

    items = bpy.ops.object.meshfill_fill.get_rna_type().properties["inside"].enum_items
    check([item.identifier for item in items] == ["auto", "parity", "winding"],
          f"inside rules {[item.identifier for item in items]}")
    first, quads = box_arrays((0, 0, 0), (1, 1, 1))
    second, _ = box_arrays((0.5, 0.5, 0.5), (1.5, 1.5, 1.5))
    two = add_mesh_object("Two", np.concatenate([first, second]),
                          quads + [tuple(i + 8 for i in q) for q in quads])
    world, faces = addon_scene.world_triangles(two, bpy.context.evaluated_depsgraph_get())
    import meshfill
    for rule in ("parity", "auto", "winding"):
        added = fill("Two", method="uniform", count=3000, seed=4, inside=rule)
        if not check(len(added) == 1, f"inside={rule}: added {[o.name for o in added]}"):
            continue
        made = world_vertices(added[0])
        in_overlap = np.count_nonzero(np.all((made >= 0.5) & (made <= 1.0), axis=1)) / len(made)
        if rule == "parity":
            check(in_overlap == 0, f"inside=parity: {in_overlap:.1%} of the points in the overlap")
        else:  # 3000 points: the share's deviation is 0.0046; the bound is 5 of them
            check(abs(in_overlap - 0.125 / 1.875) < 0.023,
                  f"inside={rule}: {in_overlap:.1%} of the points in the overlap")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            expected = meshfill.uniform((world, faces), 3000, seed=4, inside=rule)
        check(made.shape == expected.shape and np.allclose(made, expected, rtol=0, atol=2e-6),
              f"inside={rule}: not the module's points")
        remove(*added)
    remove(two)


def test_density(holed):
    # The count for a density is the world-space volume's: 6 units in the cube's frame, scaled.
    density = 50.0
    added = fill("Holed", method="uniform", amount="DENSITY", density=density, seed=4)
    expected = round(density * 6 * 1.3 ** 3)
    check(len(added) == 1 and len(added[0].data.vertices) == expected,
          f"density {density}: {[len(o.data.vertices) for o in added]} points, not {expected}")
    remove(*added)


def test_same_seed_same_points():
    first = fill("Torus", method="uniform", count=2000, seed=9)
    second = fill("Torus", method="uniform", count=2000, seed=9)
    other = fill("Torus", method="uniform", count=2000, seed=10)
    a, b, c = (world_vertices(objs[0]) for objs in (first, second, other))
    check(np.array_equal(a, b), "the same seed gave other points")
    check(not np.allclose(a, c), "another seed gave the same points")
    remove(*first, *second, *other)


def test_undo():
    bpy.ops.ed.undo_push(message="before the fill")
    before = snapshot()
    added = fill("Holed", undo=True, method="voxel", count=500, seed=1, voxels_object=True)
    check(len(added) == 2, f"undo: the fill added {[o.name for o in added]}")
    bpy.ops.ed.undo()
    check(snapshot() == before, f"one undo left {snapshot()} instead of {before}")
    bpy.ops.ed.redo()
    check(len(snapshot()[0]) == len(before[0]) + 2, f"redo gave {snapshot()[0]}")
    bpy.ops.ed.undo()
    check(snapshot() == before, "undo after redo did not remove the objects")


def test_repeat_last():
    # Repeated as Shift R does, from the operator Blender registered (a call with its undo
    # step, as from the menu).
    fill("Torus", undo=True, method="ray", count=321, seed=8)
    first = world_vertices(bpy.data.objects["Torus.points"])
    activate("Torus")
    with bpy.context.temp_override(**view3d_override()[1]):
        bpy.ops.screen.repeat_last()
    again = [o for o in bpy.data.objects if o.name.startswith("Torus.points.")]
    check(len(again) == 1 and np.array_equal(world_vertices(again[0]), first),
          f"repeat last: {[(o.name, len(o.data.vertices)) for o in again]}, "
          f"{[np.abs(world_vertices(o) - first).max() for o in again]}")
    last = bpy.context.window_manager.operator_properties_last("object.meshfill_fill")
    check((last.method, last.count, last.seed) == ("ray", 321, 8),
          f"the settings kept for the next run: {last.method}, {last.count}, {last.seed}")
    remove(bpy.data.objects["Torus.points"], *again)


def set_module_dir(directory):
    bpy.context.preferences.addons[PACKAGE].preferences.module_dir = directory


BAD_INPUTS = [  # what is active, the operator's settings, the add-on's preferences, message
    ("Camera", dict(), {}, "'Camera' is not a mesh"),
    ("Torus", dict(count=0), {}, "the count is 0"),
    ("Torus", dict(amount="DENSITY", density=0.0), {}, "the density is 0"),
    ("Loose", dict(), {}, "has no faces"),
    ("Torus", dict(method="voxel", resolution=(16, 16, 1)), {}, "resolution"),
    ("Torus", dict(), dict(module_dir="/nonexistent"), "no meshfill package in '/nonexistent'"),
    ("Torus", dict(), dict(python="/nonexistent/python3"),
     "cannot start the worker '/nonexistent/python3'"),
    ("Torus", dict(), dict(python="/bin/false"),
     "the worker '/bin/false' ended with status 1 without a reply"),
]


def test_bad_input():
    add_mesh_object("Loose", [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [])
    prefs = bpy.context.preferences.addons[PACKAGE].preferences
    for active, settings, preferences, message in BAD_INPUTS:
        case = f"{active} {settings} {preferences}"
        activate(active)
        kept = {name: getattr(prefs, name) for name in preferences}
        for name, value in preferences.items():
            setattr(prefs, name, value)
        before = snapshot()
        try:
            bpy.ops.object.meshfill_fill(**settings)
            check(False, f"{case}: no error")
        except RuntimeError as error:
            check(message in str(error), f"{case}: the error {error!r} lacks {message!r}")
            check(str(error).count("\n") <= 1, f"{case}: more than a line: {error!r}")
        finally:
            for name, value in kept.items():
                setattr(prefs, name, value)
        check(snapshot() == before, f"{case}: the scene changed: {snapshot()} from {before}")
    remove(bpy.data.objects["Loose"])


CANCELS = [  # long fills of the torus, each for seconds, cancelled half a second in
    ("uniform", {"n": 50_000_000, "threads": 1}),
    ("ray", {"n": 20_000_000}),
    ("voxel", {"n": 50_000_000}),
]


def test_cancel_stops_the_worker(torus):
    """A cancel reaches the module as its interrupt: the worker stops by itself and says so
    (the grace before a kill is far longer than any fill here)."""
    from meshfill_blender import fill as jobs  # the add-on's worker, as the operator runs it

    world, faces = torus_world_arrays(torus)
    module_dir = bpy.context.preferences.addons[PACKAGE].preferences.module_dir
    for method, options in CANCELS:
        job = jobs.FillJob(jobs.FillRequest(method, dict(options, seed=1), world, faces),
                           jobs.interpreter(), module_dir)
        time.sleep(0.5)
        if not check(not job.done(), f"cancel {method}: the fill ended before the cancel"):
            continue
        job.cancel(grace_seconds=60)
        job.wait()
        check(job.returncode == 1, f"cancel {method}: the worker ended with {job.returncode}, "
                                   "not by the module's interrupt")
        try:
            job.result()
            check(False, f"cancel {method}: a result after the cancel")
        except jobs.FillCancelled:
            pass


# --- the operator as the menu runs it: modal, with Esc ------------------------------------

def worker_processes():
    """This process's children that run the add-on's worker."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if parent == os.getpid() and b"worker.py" in cmdline.read():
                    found.append(int(pid))
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended meanwhile
    return found


def view3d_override():
    window = bpy.context.window_manager.windows[0]
    area = next(a for a in window.screen.areas if a.type == "VIEW_3D")
    region = next(r for r in area.regions if r.type == "WINDOW")
    return window, dict(window=window, screen=window.screen, area=area, region=region)


def wait_for(condition, seconds):
    """Steps of the modal test: yields until `condition()` or the time is out."""
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        yield 0.05
    return condition()


def modal_steps():
    window, override = view3d_override()
    activate("Torus")

    # Invoked and left to finish: the points appear once the worker is done.
    before = snapshot()
    with bpy.context.temp_override(**override):
        started = bpy.ops.object.meshfill_fill("INVOKE_DEFAULT", True, method="uniform", count=1500,
                                               seed=3)
    check(started == {"RUNNING_MODAL"}, f"invoke returned {started}")
    done = yield from wait_for(lambda: "Torus.points" in bpy.data.objects, 30)
    if check(done, "the modal fill added no object within 30 s"):
        check(len(bpy.data.objects["Torus.points"].data.vertices) == 1500, "modal fill's count")
        remove(bpy.data.objects["Torus.points"])
    check(snapshot() == before, "after the modal fill's object was removed")

    # Invoked, then Esc: the worker stops and nothing is added. The ray filler on 2*10^7
    # points runs for seconds; it polls every 256 chords.
    with bpy.context.temp_override(**override):
        bpy.ops.object.meshfill_fill("INVOKE_DEFAULT", True, method="ray", count=20_000_000, seed=3)
    running = yield from wait_for(lambda: worker_processes(), 10)
    check(running, "no worker process while the fill runs")
    yield 0.5
    check("Torus.points" not in bpy.data.objects, "the long fill ended before Esc")
    pressed = time.monotonic()
    window.event_simulate(type="ESC", value="PRESS")
    window.event_simulate(type="ESC", value="RELEASE")
    stopped = yield from wait_for(lambda: not worker_processes(), 10)
    check(stopped, f"the worker still runs {time.monotonic() - pressed:.1f} s after Esc")
    print(f"modal: the worker stopped {time.monotonic() - pressed:.2f} s after Esc", flush=True)
    yield 0.5  # the modal handler's next timer event, which ends the operator
    check(snapshot() == before, f"a cancelled fill changed the scene: {snapshot()}")


def run_modal_then_quit():
    steps = modal_steps()

    def step():
        try:
            return next(steps)
        except StopIteration:
            pass
        except Exception:
            traceback.print_exc()
            FAILURES.append("the modal test raised")
        finish()
        return None

    bpy.app.timers.register(step, first_interval=0.5)


def finish():
    if FAILURES:
        print(f"blender add-on test: {len(FAILURES)} failed:", *FAILURES, sep="\n  ", flush=True)
    else:
        print("blender add-on test: all passed", flush=True)
    sys.stdout.flush()
    os._exit(1 if FAILURES else 0)


def main():
    parser = argparse.ArgumentParser(prog="test_addon.py")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--module-dir", required=True)
    args = parser.parse_args(sys.argv[sys.argv.index("--") + 1:])
    sys.path.insert(0, args.module_dir)  # the module for the reference points

    result = bpy.ops.preferences.addon_install(filepath=args.zip, overwrite=True)
    assert result == {"FINISHED"}, f"installing {args.zip}: {result}"
    addon_utils.enable(PACKAGE, default_set=True, handle_error=None)
    set_module_dir(args.module_dir)

    torus, holed = make_scene()
    for test in (lambda: test_fills(torus, holed), lambda: test_density(holed),
                 test_same_seed_same_points, test_open_mesh_is_filled_with_the_modules_warning,
                 test_inside_rule_reaches_the_module,
                 lambda: test_cancel_stops_the_worker(torus),
                 test_bad_input, test_undo, test_repeat_last):
        try:
            test()
        except Exception:
            traceback.print_exc()
            FAILURES.append(f"{test} raised")
    if bpy.app.background:
        FAILURES.append("no window (run with a display, as run.sh does): no undo, no Esc")
        finish()
    run_modal_then_quit()


main()
