#!/usr/bin/env python3
"""An independent check of a fill, by brute force in NumPy (none of meshfill's code):

    scripts/check-fill.py MESH POINTS.npy [--parity]

prints the share of the points outside the solid and the share of the solid's volume left
without points (16^3 cells over the mesh's box, each probed at --probe random points; a cell
counts as missed when it holds under a tenth of its share of the points). The solid is where
the generalized winding number, summed directly over every triangle, is above 1/2, or with
--parity where a vertical line up from the point crosses the surface an odd number of times
(the solid of a closed mesh whatever its faces' winding). A mesh with open edges has each of
its shells turned first so that it encloses a positive volume about the box centre, the
orientation the filler gives open patches (--as-given keeps the file's). Reads OFF, OBJ and STL.
"""
import sys, struct, argparse
import numpy as np


def load(path):
    if path.endswith('.off'):
        toks = open(path).read().split('\n')
        lines = [l.split('#')[0].strip() for l in toks]
        lines = [l for l in lines if l]
        i = 0
        if lines[0].startswith('OFF') or lines[0].startswith('COFF') or lines[0].startswith('NOFF'):
            head = lines[0].split()[1:]
            if head:
                nv, nf = int(head[0]), int(head[1]); i = 1
            else:
                nv, nf = map(int, lines[1].split()[:2]); i = 2
        v = np.array([list(map(float, lines[i + k].split()[:3])) for k in range(nv)])
        tris = []
        for k in range(nf):
            a = list(map(int, lines[i + nv + k].split()))
            n = a[0]; idx = a[1:1 + n]
            for j in range(1, n - 1):
                tris.append((idx[0], idx[j], idx[j + 1]))
        return v, np.array(tris, dtype=np.int64)
    if path.endswith('.obj'):
        v, tris = [], []
        for l in open(path):
            s = l.split()
            if not s: continue
            if s[0] == 'v': v.append(list(map(float, s[1:4])))
            elif s[0] == 'f':
                idx = [int(t.split('/')[0]) for t in s[1:]]
                idx = [i - 1 if i > 0 else len(v) + i for i in idx]
                for j in range(1, len(idx) - 1): tris.append((idx[0], idx[j], idx[j + 1]))
        return np.array(v), np.array(tris, dtype=np.int64)
    if path.endswith('.stl'):
        data = open(path, 'rb').read()
        if data[:5] == b'solid' and b'facet' in data[:1000]:
            vs = [list(map(float, l.split()[1:4])) for l in data.decode().splitlines() if l.strip().startswith('vertex')]
            v = np.array(vs)
        else:
            n = struct.unpack('<I', data[80:84])[0]
            rec = np.frombuffer(data[84:84 + 50 * n], dtype=np.dtype([('n', '<f4', 3), ('v', '<f4', 9), ('a', '<u2')]))
            v = rec['v'].reshape(-1, 3).astype(np.float64)
        return v, np.arange(len(v), dtype=np.int64).reshape(-1, 3)
    raise SystemExit('unknown format ' + path)


def winding(V, F, P, chunk=2000000):
    A, B, C = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
    out = np.empty(len(P))
    step = max(1, chunk // max(1, len(F)))
    for s in range(0, len(P), step):
        p = P[s:s + step, None, :]
        a, b, c = A[None] - p, B[None] - p, C[None] - p
        la, lb, lc = (np.linalg.norm(x, axis=2) for x in (a, b, c))
        det = np.einsum('ijk,ijk->ij', a, np.cross(b, c))
        den = la * lb * lc + np.einsum('ijk,ijk->ij', a, b) * lc + np.einsum('ijk,ijk->ij', b, c) * la \
            + np.einsum('ijk,ijk->ij', c, a) * lb
        out[s:s + step] = (2 * np.arctan2(det, den)).sum(axis=1) / (4 * np.pi)
    return out


def parity(V, F, P, chunk=2000000):
    # odd crossings of the ray from p upwards (+z), jittered direction-free: xy point-in-triangle
    A, B, C = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
    out = np.empty(len(P), dtype=bool)
    step = max(1, chunk // max(1, len(F)))
    for s in range(0, len(P), step):
        p = P[s:s + step, None, :]
        def e(u, v):
            return (v[..., 0] - u[..., 0]) * (p[..., 1] - u[..., 1]) - (v[..., 1] - u[..., 1]) * (p[..., 0] - u[..., 0])
        a, b, c = A[None], B[None], C[None]
        e0, e1, e2 = e(a, b), e(b, c), e(c, a)
        inside = ((e0 > 0) & (e1 > 0) & (e2 > 0)) | ((e0 < 0) & (e1 < 0) & (e2 < 0))
        area = e0 + e1 + e2
        with np.errstate(divide='ignore', invalid='ignore'):
            z = (e1 * a[..., 2] + e2 * b[..., 2] + e0 * c[..., 2]) / area
        hit = inside & (z > p[..., 2])
        out[s:s + step] = (hit.sum(axis=1) % 2) == 1
    return out


def orient_open_shells(V, F):
    """Each shell (faces joined across edges used twice) of a mesh with open edges turned so
    that the volume it encloses about the box centre is positive, the orientation the filler
    gives open patches. Assumes the faces of a shell are wound consistently, as given."""
    from collections import defaultdict
    edges = defaultdict(list)
    for i, t in enumerate(F):
        for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
            edges[(min(a, b), max(a, b))].append(i)
    if all(len(f) == 2 for f in edges.values()):
        return F
    parent = list(range(len(F)))
    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x
    for faces in edges.values():
        if len(faces) == 2:
            parent[find(faces[0])] = find(faces[1])
    shell = np.array([find(i) for i in range(len(F))])
    c = (V.min(0) + V.max(0)) / 2
    A, B, C = V[F[:, 0]] - c, V[F[:, 1]] - c, V[F[:, 2]] - c
    volume = np.einsum('ij,ij->i', A, np.cross(B, C))
    F = F.copy()
    for s in np.unique(shell):
        m = shell == s
        if volume[m].sum() < 0:
            F[m] = F[m][:, ::-1]
    return F


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('mesh'); ap.add_argument('points')
    ap.add_argument('--parity', action='store_true')
    ap.add_argument('--probe', type=int, default=32, help='probe points per cell')
    ap.add_argument('--max-points', type=int, default=20000)
    ap.add_argument('--as-given', action='store_true', help="keep the file's face winding")
    a = ap.parse_args()
    V, F = load(a.mesh)
    if not a.as_given and not a.parity:
        F = orient_open_shells(V, F)
    P = np.load(a.points)[:, :3].astype(np.float64)
    if len(P) > a.max_points: P = P[:a.max_points]
    label = (lambda X: parity(V, F, X)) if a.parity else (lambda X: winding(V, F, X) > 0.5)
    inside = label(P)
    lo, hi = V.min(0), V.max(0)
    ext = hi - lo
    pad = 1e-9 * ext.max()
    lo, hi = lo - pad, hi + pad
    rng = np.random.default_rng(1)
    n = 16
    cells = np.stack(np.meshgrid(*(np.arange(n),) * 3, indexing='ij'), -1).reshape(-1, 3)
    probe = (np.repeat(cells, a.probe, 0) + rng.random((len(cells) * a.probe, 3))) / n * (hi - lo) + lo
    pin = label(probe).reshape(len(cells), a.probe).mean(1)  # solid share per cell
    total = pin.sum()
    cid = np.clip(((P - lo) / (hi - lo) * n).astype(int), 0, n - 1)
    counts = np.bincount((cid[:, 0] * n + cid[:, 1]) * n + cid[:, 2], minlength=n ** 3)
    expect = len(P) * pin / total
    missed = (counts < 0.1 * expect) & (expect > 0)
    print(f'{a.mesh}: points {len(P)}, outside {100 * (1 - inside.mean()):.2f} %, '
          f'solid without points {100 * pin[missed].sum() / total:.2f} %  '
          f'(solid {100 * total / len(cells):.1f} % of box, rule {"parity" if a.parity else "w>1/2"})')


if __name__ == '__main__':
    main()
