"""Fill with Points: the inside of a mesh object filled with random points by meshfill.

The operator is in the 3D view's Object menu and in its sidebar (tab "meshfill"). The fill runs
the meshfill Python module in a worker process; the add-on's preferences say where that module
is when Blender's own path does not find it.
"""

bl_info = {
    "name": "meshfill: Fill with Points",
    "description": "Random points inside the active mesh object: uniform, ray-cast or voxel",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "View3D > Object > Fill with Points; View3D > Sidebar > meshfill",
    "category": "Object",
}

import bpy
from bpy.props import StringProperty

from . import fill
from .operators import MESHFILL_OT_fill, draw_settings


class MESHFILL_preferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    module_dir: StringProperty(
        name="Module Directory", subtype="DIR_PATH",
        description="The directory that holds the meshfill package (meshfill/); empty: found "
        "on Blender's Python path, as for an installed prefix")
    python: StringProperty(
        name="Python", subtype="FILE_PATH",
        description="The Python 3 that runs the fills (it needs NumPy); empty: Blender's own "
        "Python's interpreter")

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "module_dir")
        layout.prop(self, "python")
        try:
            found = fill.module_directory(self.module_dir)
            layout.label(text=f"meshfill: {found}", icon="CHECKMARK")
        except fill.FillError as error:
            layout.label(text=str(error), icon="ERROR")
        layout.label(text=f"Python: {fill.interpreter(self.python)}")


class MESHFILL_PT_sidebar(bpy.types.Panel):
    bl_label = "Fill with Points"
    bl_space_type = "VIEW_3D"
    bl_region_type = "UI"
    bl_category = "meshfill"
    bl_context = "objectmode"

    def draw(self, context):
        # The settings the operator runs with next: its last ones, which Blender keeps.
        settings = context.window_manager.operator_properties_last(MESHFILL_OT_fill.bl_idname)
        draw_settings(self.layout, settings)
        self.layout.operator(MESHFILL_OT_fill.bl_idname, icon="POINTCLOUD_DATA")


def _menu_entry(self, context):
    self.layout.separator()
    self.layout.operator(MESHFILL_OT_fill.bl_idname, icon="POINTCLOUD_DATA")


_classes = (MESHFILL_preferences, MESHFILL_OT_fill, MESHFILL_PT_sidebar)


def register():
    for cls in _classes:
        bpy.utils.register_class(cls)
    bpy.types.VIEW3D_MT_object.append(_menu_entry)


def unregister():
    bpy.types.VIEW3D_MT_object.remove(_menu_entry)
    for cls in reversed(_classes):
        bpy.utils.unregister_class(cls)
