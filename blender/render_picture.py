"""Renders the README's picture of the add-on: the example knot, see-through, with the points
"Fill with Points" put inside it, by Cycles on the CPU:

    blender -b --factory-startup --python blender/render_picture.py -- \
        --module-dir build/release/lib/python3.11/dist-packages --out docs/blender-knot.png

The points object is a mesh of vertices; a Geometry Nodes modifier (Mesh to Points) turns it
into a point cloud, which Cycles renders as spheres, as a user would instance it.
"""

import argparse
import math
import os
import sys

import bpy
from mathutils import Vector

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def arguments():
    parser = argparse.ArgumentParser(prog="render_picture.py")
    parser.add_argument("--module-dir", required=True,
                        help="the directory that holds the meshfill package")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "blender-knot.png"))
    parser.add_argument("--mesh", default=os.path.join(ROOT, "examples", "knot.obj"))
    parser.add_argument("--count", type=int, default=6000)
    parser.add_argument("--samples", type=int, default=96)
    parser.add_argument("--threads", type=int, default=6)
    return parser.parse_args(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])


def material(name, surface):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    output = nodes.new("ShaderNodeOutputMaterial")
    links.new(surface(nodes, links), output.inputs["Surface"])
    return mat


def see_through(nodes, links):
    """Clear where the surface faces the camera, blue towards its outline: the points show
    through, and the surface's shape by its edges."""
    glossy = nodes.new("ShaderNodeBsdfPrincipled")
    glossy.inputs["Base Color"].default_value = (0.12, 0.3, 0.75, 1)
    glossy.inputs["Roughness"].default_value = 0.3
    clear = nodes.new("ShaderNodeBsdfTransparent")
    facing = nodes.new("ShaderNodeLayerWeight")
    facing.inputs["Blend"].default_value = 0.35
    mix = nodes.new("ShaderNodeMixShader")
    links.new(facing.outputs["Facing"], mix.inputs["Fac"])
    links.new(clear.outputs[0], mix.inputs[1])
    links.new(glossy.outputs[0], mix.inputs[2])
    return mix.outputs[0]


def warm_points(nodes, links):
    shader = nodes.new("ShaderNodeBsdfPrincipled")
    shader.inputs["Base Color"].default_value = (0.9, 0.25, 0.03, 1)
    shader.inputs["Roughness"].default_value = 0.4
    return shader.outputs[0]


def points_as_spheres(obj, radius, mat):
    """Geometry Nodes: the vertices as a point cloud of `radius`, in `mat`."""
    tree = bpy.data.node_groups.new("Points as spheres", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    group_in = tree.nodes.new("NodeGroupInput")
    group_out = tree.nodes.new("NodeGroupOutput")
    to_points = tree.nodes.new("GeometryNodeMeshToPoints")
    to_points.inputs["Radius"].default_value = radius
    set_material = tree.nodes.new("GeometryNodeSetMaterial")
    set_material.inputs["Material"].default_value = mat
    tree.links.new(group_in.outputs[0], to_points.inputs["Mesh"])
    tree.links.new(to_points.outputs["Points"], set_material.inputs["Geometry"])
    tree.links.new(set_material.outputs["Geometry"], group_out.inputs[0])
    obj.modifiers.new("Points as spheres", "NODES").node_group = tree


def look_at(camera, target, azimuth, elevation, distance):
    """Places the camera at azimuth and elevation (degrees) around `target`."""
    a, e = math.radians(azimuth), math.radians(elevation)
    direction = Vector((math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)))
    camera.location = target + distance * direction
    camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()


def main():
    args = arguments()
    # The add-on from this checkout, and the module it runs, found on the path.
    sys.path[:0] = [HERE, os.path.abspath(args.module_dir)]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    import meshfill_blender
    meshfill_blender.register()

    # The file's z is up, as Blender's.
    bpy.ops.wm.obj_import(filepath=args.mesh, forward_axis="Y", up_axis="Z")
    knot = bpy.context.selected_objects[0]
    bpy.context.view_layer.objects.active = knot
    result = bpy.ops.object.meshfill_fill(method="uniform", count=args.count, seed=7)
    if result != {"FINISHED"}:
        sys.exit(f"render_picture.py: the fill returned {result}")
    points = bpy.data.objects[f"{knot.name}.points"]

    knot.data.materials.append(material("See-through", see_through))
    size = max(knot.dimensions)
    points_as_spheres(points, 0.006 * size, material("Points", warm_points))

    scene = bpy.context.scene
    world = bpy.data.worlds.new("World")
    world.color = (1, 1, 1)
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.8, 0.82, 0.86, 1)
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.8
    scene.world = world
    sun = bpy.data.objects.new("Sun", bpy.data.lights.new("Sun", "SUN"))
    sun.data.energy = 3.0
    sun.rotation_euler = (math.radians(40), math.radians(10), math.radians(60))
    scene.collection.objects.link(sun)

    camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
    scene.collection.objects.link(camera)
    scene.camera = camera
    centre = sum((knot.matrix_world @ Vector(c) for c in knot.bound_box), Vector()) / 8
    camera.data.lens = 50
    look_at(camera, centre, azimuth=30, elevation=55, distance=1.9 * size)

    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = args.samples
    scene.cycles.use_denoising = False
    scene.cycles.transparent_max_bounces = 32
    scene.render.threads_mode = "FIXED"
    scene.render.threads = args.threads
    scene.render.resolution_x, scene.render.resolution_y = 800, 600
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.filepath = os.path.abspath(args.out)
    bpy.ops.render.render(write_still=True)
    print(f"render_picture.py: wrote {scene.render.filepath}")


main()
