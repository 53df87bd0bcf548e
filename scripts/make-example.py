#!/usr/bin/env python3
"""Writes examples/knot.obj: a closed tube around a (2,3) torus knot (a trefoil).

The mesh is a closed surface of genus 1 and not convex, so a fill has to find several inside
stretches along one chord. The tube follows the knot with frames carried along it by parallel
transport (rotation-minimising), with the twist left over after one round spread evenly so the
tube closes on itself; its rings share vertices exactly, and every triangle is wound
counter-clockwise seen from outside. The tube's radius is checked against the knot's curvature
and the distance between its strands, so the surface does not cross itself.

Usage: make-example.py [OUTPUT]   (default: examples/knot.obj beside this script's folder)
Python 3, standard library only; the output is the same on every run.
"""

import math
import os
import sys

P, Q = 2, 3              # the knot winds P times around the axis and Q times around the core
MAJOR, MINOR = 2.0, 1.0  # radii of the torus the knot lies on
TUBE = 0.35              # radius of the tube around the knot
ALONG, AROUND = 216, 16  # rings along the knot, vertices per ring


def knot(t):
    r = MAJOR + MINOR * math.cos(Q * t)
    return (r * math.cos(P * t), r * math.sin(P * t), MINOR * math.sin(Q * t))


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    return scale(a, 1.0 / norm(a))


def rotate(v, axis, angle):
    """v turned by angle about the unit vector axis (Rodrigues' formula)."""
    c, s = math.cos(angle), math.sin(angle)
    return add(add(scale(v, c), scale(cross(axis, v), s)), scale(axis, dot(axis, v) * (1.0 - c)))


def check_tube_fits(curve):
    """The tube does not cross itself when its radius stays below the knot's smallest radius of
    curvature and below half the distance between points of the knot that are not neighbours
    along it."""
    n = len(curve)
    step = 2.0 * math.pi / n
    fine = [knot(i * step / 8.0) for i in range(8 * n)]
    m = len(fine)
    h = step / 8.0
    min_radius = math.inf
    for i in range(m):
        a, b, c = fine[i - 1], fine[i], fine[(i + 1) % m]
        d1 = scale(sub(c, a), 0.5 / h)
        d2 = scale(add(sub(c, b), sub(a, b)), 1.0 / (h * h))
        curvature = norm(cross(d1, d2)) / norm(d1) ** 3
        min_radius = min(min_radius, 1.0 / curvature)
    arc = [0.0]
    for i in range(1, n + 1):
        arc.append(arc[-1] + norm(sub(curve[i % n], curve[i - 1])))
    length = arc[-1]
    min_gap = math.inf
    for i in range(n):
        for j in range(i + 1, n):
            along = min(arc[j] - arc[i], length - (arc[j] - arc[i]))
            if along > math.pi * TUBE:  # beyond the tube's own bend
                min_gap = min(min_gap, norm(sub(curve[i], curve[j])))
    if not (TUBE < 0.9 * min_radius and 2.0 * TUBE < 0.9 * min_gap):
        sys.exit("tube radius %g too large: curvature radius %g, strand gap %g"
                 % (TUBE, min_radius, min_gap))


def build():
    curve = [knot(2.0 * math.pi * i / ALONG) for i in range(ALONG)]
    check_tube_fits(curve)
    tangents = [unit(sub(curve[(i + 1) % ALONG], curve[i - 1])) for i in range(ALONG)]

    # Parallel transport of a normal once round, then the leftover twist spread along it.
    normals = [unit(cross(tangents[0], (0.0, 0.0, 1.0)))]
    for i in range(1, ALONG + 1):
        t = tangents[i % ALONG]
        n = normals[-1]
        normals.append(unit(sub(n, scale(t, dot(n, t)))))
    end, start = normals.pop(), normals[0]
    twist = math.atan2(dot(cross(end, start), tangents[0]), dot(end, start))
    normals = [rotate(normals[i], tangents[i], twist * i / ALONG) for i in range(ALONG)]

    vertices = []
    for i in range(ALONG):
        t, n = tangents[i], normals[i]
        b = cross(t, n)
        for j in range(AROUND):
            a = 2.0 * math.pi * j / AROUND
            offset = add(scale(n, TUBE * math.cos(a)), scale(b, TUBE * math.sin(a)))
            vertices.append(add(curve[i], offset))

    # Going round a ring (n to b) turns counter-clockwise about the tangent, so the quad
    # (i, j), (i, j+1), (i+1, j+1), (i+1, j) faces outwards.
    triangles = []
    for i in range(ALONG):
        for j in range(AROUND):
            a = i * AROUND + j
            b = i * AROUND + (j + 1) % AROUND
            c = ((i + 1) % ALONG) * AROUND + (j + 1) % AROUND
            d = ((i + 1) % ALONG) * AROUND + j
            triangles.append((a, b, c))
            triangles.append((a, c, d))

    volume = sum(dot(vertices[x], cross(vertices[y], vertices[z])) for x, y, z in triangles) / 6
    if volume <= 0.0:
        sys.exit("triangles are wound inwards (signed volume %g)" % volume)
    return vertices, triangles, volume


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples",
                                                                "knot.obj")
    vertices, triangles, volume = build()
    lines = [
        "# A tube of radius %g around a (%d,%d) torus knot: closed, genus 1, wound outwards."
        % (TUBE, P, Q),
        "# %d vertices, %d triangles, volume %.4f. Made by scripts/make-example.py."
        % (len(vertices), len(triangles), volume),
        "o knot",
    ]
    lines += ["v %.6f %.6f %.6f" % v for v in vertices]
    lines += ["f %d %d %d" % (a + 1, b + 1, c + 1) for a, b, c in triangles]
    with open(output, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d vertices, %d triangles" % (os.path.normpath(output), len(vertices),
                                             len(triangles)))


if __name__ == "__main__":
    main()
