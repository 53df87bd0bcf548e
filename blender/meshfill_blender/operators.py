"""The operator "Fill with Points": the active mesh object's inside filled by the meshfill
module, as a new object of vertices (and, for the voxel method, one of the voxels' boxes).

Invoked from the menu or the sidebar it runs modally: the fill goes on in a worker process
(fill.py) while the status bar shows how long it has run, and Esc cancels it. Run from a
script or the redo panel (execute) it waits for the worker. The scene changes only once the
fill has succeeded, all in that one operator call, so it is one undo step, and a fill that
fails or is cancelled leaves the scene as it was.
"""

from __future__ import annotations

import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty, IntVectorProperty

from . import fill, scene

METHODS = (
    ("uniform", "Uniform", "Exactly the count, independent and uniform over the inside, none "
     "outside (UniformFiller)"),
    ("ray", "Ray", "The ray-cast chord sampler (RayFiller): denser along chords, not uniform"),
    ("voxel", "Voxel", "Points spread over the solid voxels of a grid (VoxelFiller): coarse, "
     "some fall just outside near the surface"),
)

INSIDE_RULES = (
    ("auto", "Auto", "Parity on a closed mesh; the winding number on overlapping or misoriented "
     "shells, reversed duplicate faces and open meshes (holes, cracks, open ends)"),
    ("parity", "Parity", "The parity of crossings over the faces as given: overlaps stay empty, "
     "an open mesh may leak"),
    ("winding", "Winding", "The winding number of the mesh's shells, oriented, on every mesh"),
)

# Events that pass to the view while a fill runs: looking around changes nothing in the scene.
_VIEW_EVENTS = {"MIDDLEMOUSE", "WHEELUPMOUSE", "WHEELDOWNMOUSE", "TRACKPADPAN", "TRACKPADZOOM",
                "MOUSEMOVE", "INBETWEEN_MOUSEMOVE"}


def _for_the_user(message: str, source_name: str) -> str:
    """A message of the module as a report about the source: the module calls the arrays it
    was given '(vertices, faces)'."""
    message = message.removeprefix("warning: ")
    return message.replace("'(vertices, faces)'", f"the mesh of '{source_name}'")


def _preferences(context):
    addon = context.preferences.addons.get(__package__)
    return addon.preferences if addon else None


def draw_settings(layout, settings) -> None:
    """The operator's settings, for its redo panel and the sidebar."""
    layout.use_property_split = True
    layout.use_property_decorate = False
    layout.prop(settings, "method")
    layout.prop(settings, "amount")
    if settings.amount == "COUNT":
        layout.prop(settings, "count")
    else:
        layout.prop(settings, "density")
    layout.prop(settings, "seed")
    if settings.method == "uniform":
        layout.prop(settings, "threads")
        layout.prop(settings, "inside")
    if settings.method == "voxel":
        layout.prop(settings, "resolution")
        layout.prop(settings, "voxels_object")


class MESHFILL_OT_fill(bpy.types.Operator):
    bl_idname = "object.meshfill_fill"
    bl_label = "Fill with Points"
    bl_description = ("Fill the inside of the active mesh object (modifiers applied) with random "
                      "points, as a new object of vertices parented to it")
    bl_options = {"REGISTER", "UNDO"}

    method: EnumProperty(name="Method", items=METHODS, default="uniform")
    amount: EnumProperty(name="Amount", default="COUNT", items=(
        ("COUNT", "Count", "A number of points"),
        ("DENSITY", "Density", "Points per unit of the mesh's volume, in world units")))
    count: IntProperty(name="Count", description="How many points", default=10000, min=0,
                       soft_min=1, soft_max=10_000_000)
    density: FloatProperty(name="Density", description="Points per unit of volume (world "
                           "space), rounded", default=1000.0, min=0.0, soft_max=1e7)
    seed: IntProperty(name="Seed", description="The same seed gives the same points",
                      default=0, min=0)
    threads: IntProperty(name="Threads", description="Threads the fill may use (0: every core); "
                         "the points do not depend on it", default=0, min=0, max=1024)
    inside: EnumProperty(name="Inside", items=INSIDE_RULES, default="auto",
                         description="What counts as the mesh's inside (uniform)")
    resolution: IntVectorProperty(name="Resolution", description="Voxels along x, y and z over "
                                  "the mesh's box", size=3, default=(16, 16, 16), min=1, max=32)
    voxels_object: BoolProperty(name="Voxels Object", description="Also add the solid voxels "
                                "as an object of boxes", default=False)

    @classmethod
    def poll(cls, context):
        if context.mode != "OBJECT":
            cls.poll_message_set("Fill with Points works in Object Mode")
            return False
        if context.active_object is None:
            cls.poll_message_set("No active object to fill")
            return False
        return True

    def draw(self, context):
        draw_settings(self.layout, self)

    def _options(self) -> dict:
        """The module call's keywords."""
        options = {"seed": self.seed}
        if self.amount == "COUNT":
            options["n"] = self.count
        else:
            options["density"] = self.density
        if self.method == "uniform" and self.threads > 0:
            options["threads"] = self.threads
        if self.method == "uniform":
            options["inside"] = self.inside
        if self.method == "voxel":
            options["resolution"] = list(self.resolution)
        return options

    def _start(self, context) -> fill.FillJob:
        """Reads the active object and starts its fill; raises fill.FillError."""
        source = context.active_object
        if source.type != "MESH":
            raise fill.FillError(f"'{source.name}' is not a mesh (its type is {source.type}): "
                                 "make a mesh object active")
        if self.amount == "COUNT" and self.count < 1:
            raise fill.FillError(f"the count is {self.count}: ask for at least one point")
        if self.amount == "DENSITY" and not self.density > 0:
            raise fill.FillError(f"the density is {self.density:g}: ask for more than 0 "
                                 "points per unit of volume")
        vertices, faces = scene.world_triangles(source, context.evaluated_depsgraph_get())
        if len(faces) == 0:
            raise fill.FillError(f"'{source.name}' has no faces, so no inside to fill")
        prefs = _preferences(context)
        request = fill.FillRequest(self.method, self._options(), vertices, faces,
                                   voxels=self.method == "voxel" and self.voxels_object)
        self._source_name = source.name
        return fill.FillJob(request, fill.interpreter(prefs.python if prefs else ""),
                            fill.module_directory(prefs.module_dir if prefs else ""))

    def _conclude(self, context, job: fill.FillJob) -> set:
        """Adds the objects of a finished fill, or reports why there are none."""
        try:
            result = job.result()
            source = bpy.data.objects.get(self._source_name)
            if source is None:
                raise fill.FillError(f"'{self._source_name}' was removed during the fill")
            points = self._add_objects(context, source, result)
        except fill.FillCancelled:
            self.report({"WARNING"}, "Fill with Points cancelled: nothing added")
            return {"CANCELLED"}
        except fill.FillError as error:
            self.report({"ERROR"}, "Fill with Points: " +
                        _for_the_user(str(error), self._source_name))
            return {"CANCELLED"}
        for message in result.warnings:
            self.report({"WARNING"}, _for_the_user(message, source.name))
        self.report({"INFO"}, f"Filled '{source.name}' with {len(result.points):,} points "
                              f"({self.method}, seed {self.seed}) in {result.seconds:.2f} s: "
                              f"'{points.name}'")
        return {"FINISHED"}

    def _add_objects(self, context, source, result: fill.FillResult):
        matrix = scene.world_matrix(source)
        local = scene.to_local(result.points, matrix)
        boxes = None
        if result.voxels is not None:
            corners, quads = scene.box_mesh_arrays(result.voxels)
            boxes = (scene.to_local(corners, matrix), quads)
        points = scene.add_child_object(context, source, f"{source.name}.points", local)
        points["meshfill"] = {"method": self.method, "seed": self.seed,
                              "points": len(result.points)}
        added = [points]
        if boxes is not None:
            voxels = scene.add_child_object(context, source, f"{source.name}.voxels", *boxes)
            voxels.display_type = "WIRE"
            added.append(voxels)
        # The new objects selected beside the source, which stays active for a repeat.
        for obj in context.view_layer.objects.selected:
            obj.select_set(obj == source)
        for obj in added:
            obj.select_set(True)
        return points

    def execute(self, context):
        try:
            job = self._start(context)
        except fill.FillError as error:
            self.report({"ERROR"}, f"Fill with Points: {error}")
            return {"CANCELLED"}
        job.wait()
        return self._conclude(context, job)

    def invoke(self, context, event):
        try:
            self._job = self._start(context)
        except fill.FillError as error:
            self.report({"ERROR"}, f"Fill with Points: {error}")
            return {"CANCELLED"}
        wm = context.window_manager
        self._timer = wm.event_timer_add(0.1, window=context.window)
        wm.modal_handler_add(self)
        self._show_status(context)
        return {"RUNNING_MODAL"}

    def _show_status(self, context) -> None:
        job = self._job
        if job.cancelling:
            text = f"Fill with Points: cancelling ({job.seconds:.1f} s)"
        else:
            amount = (f"{self.count:,} points" if self.amount == "COUNT"
                      else f"{self.density:g} points per unit volume")
            text = (f"Fill with Points: {amount} inside '{self._source_name}' by {self.method}, "
                    f"{job.seconds:.1f} s (Esc to cancel)")
        context.workspace.status_text_set(text)

    def _end_modal(self, context) -> None:
        context.window_manager.event_timer_remove(self._timer)
        context.workspace.status_text_set(None)

    def modal(self, context, event):
        if event.type == "ESC" and event.value == "PRESS":
            self._job.cancel()
        elif event.type == "TIMER" and self._job.done():
            self._end_modal(context)
            return self._conclude(context, self._job)
        elif event.type in _VIEW_EVENTS:
            return {"PASS_THROUGH"}
        self._show_status(context)
        return {"RUNNING_MODAL"}

    def cancel(self, context):
        # Blender ends the modal run (a file loaded, the window closed): the worker goes too.
        self._job.cancel()
        self._job.wait()
        self._end_modal(context)
