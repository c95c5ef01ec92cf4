#!/usr/bin/env python3
"""bspgen.py - writer of BSP maps (versions 29 and 30) for tests and the sample game.

Written from the file layout alone (it shares nothing with the engine's
headers), so a layout mistake on either side shows as a failing test instead
of being mirrored here. Standard library only.

Maps are box rooms on a grid: the caller lists the open cells (x, y, z
integers, each a cube of cell_size units from (x, y, z) * cell_size); every
other cell is solid, and so is everything outside the grid.

Layout of what build_map() writes (the docstrings of the map functions say
which cells they open):
- Leaf 0 is the shared solid leaf. Leaf i + 1 is the i-th open cell: first the
  cells in the order given, then the liquid cells in the order given. After the
  world's leaves, each submodel has one empty leaf of its own. visleafs counts
  the world's open leaves only.
- Hull 0 (the nodes): a k-d tree over the grid, node 0 the root, nodes in
  pre-order; each node splits its box of cells at the middle of its longest
  side (x before y before z on ties) by an axial plane whose normal is the
  positive axis (type 0, 1, 2), child 0 the side of higher coordinates. A box
  without open cells is leaf 0; a single open cell is its own leaf. Every
  side of an open cell lies on the plane of one of its ancestors.
- Hulls 1 to 3 (clip nodes): the same kind of tree over the cells of the grid
  refined by the cell planes moved by the hull box; a refined cell is open
  (-1) when the hull box around any point inside it lies in open cells only,
  else solid (-2); uniform boxes are one child. Clip nodes: world hull 1,
  world hull 2, world hull 3, then for each submodel its hulls 1, 2, 3.
- Faces: one wall per side of an open cell (empty or liquid) whose neighbour
  is solid, kept on the node of that side's plane (side 1 when the wall faces
  the negative axis), sorted by node; 4 vertices clockwise seen from inside
  the cell; edge 0 is unused; shared edges and vertices are stored once.
  Each open leaf marks the walls of its cell. Submodel faces follow the world's.
- Planes are stored once per (axis, distance), in the order first used.
- Submodel k (named "*k") is a solid box: nodes 6 per submodel after the
  world's (node j splits on plane j of: max x, min x, max y, min y, max z,
  min z, the outside child its empty leaf, the last inside child leaf 0),
  clip nodes likewise with the planes moved by each hull box.
- Lighting, when asked: for each face and each of its styles, the samples of
  a ((extent_s / 16) + 1) x ((extent_t / 16) + 1) grid, style after style;
  each sample is light_sample(face, slot): one byte (grey) or three (RGB).
- Visibility: one run-length row per open world leaf, in leaf order.

Python use:
    from bspgen import box_room, build_map, corridor, mutate
    data = box_room([(0, 0, 0), (1, 0, 0)])
    data, info = build_map(cells, ...)     # info: leaf numbers, counts, boxes

Command line:
    bspgen.py NAME OUT.bsp [--version 29|30] [--swapped] [--novis] [--mutate KIND]
    bspgen.py spec OUT.bsp SPEC_JSON   a map described as from_spec() reads it
                                       (the JSON text itself, or @path)
    bspgen.py --list        names of the maps, then the mutation kinds; besides
                            the names, "corridorN" and "manyN" take any count N
"""
import math
import struct
import sys

CONTENTS_EMPTY = -1
CONTENTS_SOLID = -2
CONTENTS_WATER = -3
CONTENTS_SLIME = -4
CONTENTS_LAVA = -5

HEADER_SIZE = 124
NUM_LUMPS = 15
(LUMP_ENTITIES, LUMP_PLANES, LUMP_TEXTURES, LUMP_VERTEXES, LUMP_VISIBILITY,
 LUMP_NODES, LUMP_TEXINFO, LUMP_FACES, LUMP_LIGHTING, LUMP_CLIPNODES,
 LUMP_LEAFS, LUMP_MARKSURFACES, LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS) = range(15)

# record sizes of the fixed-size lumps
RECORD = {LUMP_PLANES: 20, LUMP_VERTEXES: 12, LUMP_NODES: 24, LUMP_TEXINFO: 40,
          LUMP_FACES: 20, LUMP_CLIPNODES: 8, LUMP_LEAFS: 28, LUMP_MARKSURFACES: 2,
          LUMP_EDGES: 4, LUMP_SURFEDGES: 4, LUMP_MODELS: 64}

# the player boxes of hulls 1, 2 and 3 (standing, large, crouched)
DEFAULT_HULLS = (((-16, -16, -36), (16, 16, 36)),
                 ((-32, -32, -32), (32, 32, 32)),
                 ((-16, -16, -18), (16, 16, 18)))

LIGHT_SAMPLE = 16  # world units per light sample

# texture axes by the axis of a face's normal
TEX_AXES = {0: ((0, 1, 0), (0, 0, -1)), 1: ((1, 0, 0), (0, 0, -1)), 2: ((1, 0, 0), (0, -1, 0))}


def light_sample(face, slot, rgb):
    """The value of every sample of a face in its style slot: grey 16 + 32 * slot
    + face % 8; RGB (that value, value ^ 0x55, 255 - value)."""
    v = (16 + 32 * slot + face % 8) & 0xFF
    return bytes((v, v ^ 0x55, 255 - v)) if rgb else bytes((v,))


def compress_vis(row):
    """Run-length code of a visibility row: a non-zero byte stands for itself,
    a zero byte and a count n (1..255) for n zero bytes."""
    out = bytearray()
    i = 0
    while i < len(row):
        if row[i]:
            out.append(row[i])
            i += 1
            continue
        n = 0
        while i < len(row) and row[i] == 0 and n < 255:
            n += 1
            i += 1
        out += bytes((0, n))
    return bytes(out)


def entity_text(entities):
    """The entity lump text of a list of key/value dicts (without the final NUL)."""
    parts = []
    for ent in entities:
        parts.append("{\n")
        for key, value in ent.items():
            for text in (str(key), str(value)):
                if '"' in text or "\n" in text:
                    raise ValueError("entity text may not hold quotes or line ends: %r" % text)
            parts.append('"%s" "%s"\n' % (key, value))
        parts.append("}\n")
    return "".join(parts)


# --- prefix sums over a 3D grid ------------------------------------------------


def _prefix(flags, n):
    """Summed-volume table of a flat 0/1 list over an n[0] x n[1] x n[2] grid."""
    nx, ny, nz = n
    sx, sy = (nx + 1), (nx + 1) * (ny + 1)
    p = [0] * ((nx + 1) * (ny + 1) * (nz + 1))
    for k in range(nz):
        for j in range(ny):
            row = 0
            base = (k * ny + j) * nx
            for i in range(nx):
                row += flags[base + i]
                q = (i + 1) + (j + 1) * sx + (k + 1) * sy
                p[q] = row + p[q - sx] + p[q - sy] - p[q - sx - sy]
    return p, sx, sy


def _count(pre, box):
    p, sx, sy = pre
    i0, i1, j0, j1, k0, k1 = box

    def at(i, j, k):
        return p[i + j * sx + k * sy]
    return (at(i1, j1, k1) - at(i0, j1, k1) - at(i1, j0, k1) - at(i1, j1, k0)
            + at(i0, j0, k1) + at(i0, j1, k0) + at(i1, j0, k0) - at(i0, j0, k0))


def _split_axis(box):
    sizes = [box[1] - box[0], box[3] - box[2], box[5] - box[4]]
    return sizes.index(max(sizes))


# --- the writer ------------------------------------------------------------------


class _Map:
    def __init__(self, plane_type):
        self.planes = []
        self.plane_index = {}
        self.plane_type = plane_type
        self.vertexes = []
        self.vertex_index = {}
        self.edges = [(0, 0)]  # edge 0 cannot be told apart from its reverse
        self.edge_index = {}
        self.surfedges = []
        self.nodes = []
        self.clipnodes = []
        self.leafs = []
        self.faces = []
        self.texinfo = []
        self.texinfo_index = {}

    def plane(self, axis, dist):
        key = (axis, float(dist))
        if key not in self.plane_index:
            self.plane_index[key] = len(self.planes)
            self.planes.append(key)
        return self.plane_index[key]

    def vertex(self, p):
        p = tuple(float(c) for c in p)
        if p not in self.vertex_index:
            self.vertex_index[p] = len(self.vertexes)
            self.vertexes.append(p)
        return self.vertex_index[p]

    def surfedge(self, a, b):
        if (b, a) in self.edge_index:
            return -self.edge_index[(b, a)]
        if (a, b) not in self.edge_index:
            self.edge_index[(a, b)] = len(self.edges)
            self.edges.append((a, b))
        return self.edge_index[(a, b)]

    def tex(self, axis, miptex):
        key = (axis, miptex)
        if key not in self.texinfo_index:
            self.texinfo_index[key] = len(self.texinfo)
            self.texinfo.append(key)
        return self.texinfo_index[key]


def _face_quad(axis, coord, lo, hi, facing):
    """Corners of the rectangle on plane axis = coord spanning lo..hi on the two
    other axes, clockwise seen from the side the face looks at (facing +1/-1)."""
    u, v = (axis + 1) % 3, (axis + 2) % 3  # u x v is the positive axis

    def corner(a, b):
        p = [0.0, 0.0, 0.0]
        p[axis] = coord
        p[u] = a
        p[v] = b
        return p
    ccw = [corner(lo[u], lo[v]), corner(hi[u], lo[v]), corner(hi[u], hi[v]), corner(lo[u], hi[v])]
    # counter-clockwise about +axis; clockwise seen from +axis is the reverse
    return ccw[::-1] if facing > 0 else ccw


def _build_hull0(m, grid, leaf_of, node_faces):
    """The node tree of the world; returns nothing, fills m.nodes and node_faces
    (cell -> {(axis, sign): node})."""
    n, origin, size = grid["n"], grid["origin"], grid["size"]
    pre = grid["open_pre"]

    def coord(axis, i):
        return (origin[axis] + i) * size

    def build(box, bounds):
        cnt = _count(pre, box)
        if cnt == 0:
            return -1  # leaf 0
        if box[1] - box[0] == 1 and box[3] - box[2] == 1 and box[5] - box[4] == 1:
            cell = (origin[0] + box[0], origin[1] + box[2], origin[2] + box[4])
            node_faces[cell] = dict(bounds)
            return -1 - leaf_of[cell]
        axis = _split_axis(box)
        mid = (box[2 * axis] + box[2 * axis + 1]) // 2
        index = len(m.nodes)
        m.nodes.append(None)
        front = list(box)
        back = list(box)
        front[2 * axis] = mid
        back[2 * axis + 1] = mid
        fb = dict(bounds)
        fb[(axis, -1)] = index
        bb = dict(bounds)
        bb[(axis, 1)] = index
        c0 = build(tuple(front), fb)
        c1 = build(tuple(back), bb)
        mins = [coord(a, box[2 * a]) for a in range(3)]
        maxs = [coord(a, box[2 * a + 1]) for a in range(3)]
        m.nodes[index] = {"plane": m.plane(axis, coord(axis, mid)), "children": (c0, c1),
                          "mins": mins, "maxs": maxs, "firstface": 0, "numfaces": 0}
        return index

    build((0, n[0], 0, n[1], 0, n[2]), {})


def _build_clip(m, grid, hmins, hmaxs):
    """One clip hull of the world, appended to m.clipnodes; returns its head node."""
    n, origin, size = grid["n"], grid["origin"], grid["size"]
    lines = []
    for a in range(3):
        grid_lines = [(origin[a] + i) * size for i in range(n[a] + 1)]
        lines.append(sorted({c - hmaxs[a] for c in grid_lines} | {c - hmins[a] for c in grid_lines}))
    # per refined interval: the range of grid cells the hull box overlaps (None: off the grid)
    reach = []
    for a in range(3):
        r = []
        for s in range(len(lines[a]) - 1):
            mid = (lines[a][s] + lines[a][s + 1]) / 2.0
            g0 = math.floor((mid + hmins[a]) / size) - origin[a]
            g1 = math.ceil((mid + hmaxs[a]) / size) - origin[a]
            r.append((g0, g1) if g0 >= 0 and g1 <= n[a] else None)
        reach.append(r)
    rn = [len(lines[a]) - 1 for a in range(3)]
    pre = grid["open_pre"]
    flags = []
    for k in range(rn[2]):
        rz = reach[2][k]
        for j in range(rn[1]):
            ry = reach[1][j]
            for i in range(rn[0]):
                rx = reach[0][i]
                if rx is None or ry is None or rz is None:
                    flags.append(0)
                    continue
                box = (rx[0], rx[1], ry[0], ry[1], rz[0], rz[1])
                vol = (rx[1] - rx[0]) * (ry[1] - ry[0]) * (rz[1] - rz[0])
                flags.append(1 if _count(pre, box) == vol else 0)
    rpre = _prefix(flags, rn)

    def build(box):
        cnt = _count(rpre, box)
        vol = (box[1] - box[0]) * (box[3] - box[2]) * (box[5] - box[4])
        if cnt == 0:
            return CONTENTS_SOLID
        if cnt == vol:
            return CONTENTS_EMPTY
        axis = _split_axis(box)
        mid = (box[2 * axis] + box[2 * axis + 1]) // 2
        index = len(m.clipnodes)
        m.clipnodes.append(None)
        front = list(box)
        back = list(box)
        front[2 * axis] = mid
        back[2 * axis + 1] = mid
        c0 = build(tuple(front))
        c1 = build(tuple(back))
        m.clipnodes[index] = (m.plane(axis, lines[axis][mid]), c0, c1)
        return index

    head = len(m.clipnodes)
    root = build((0, rn[0], 0, rn[1], 0, rn[2]))
    if root < 0:  # the whole hull is one contents: still a node to start from
        m.clipnodes.append((m.plane(0, 0.0), root, root))
    return head


def _box_planes(mins, maxs):
    """The six (axis, dist, outside child index) of a box: max x, min x, ... min z."""
    out = []
    for a in range(3):
        out.append((a, maxs[a], 0))  # above the max face is outside: child 0
        out.append((a, mins[a], 1))  # below the min face is outside: child 1
    return out


def build_map(cells, cell_size=128, liquids=None, textures=("wall",), texture_of=None,
              entities=None, submodels=(), hulls=DEFAULT_HULLS, vis="all",
              lighting=None, light_rgb=None, version=30, swapped=False,
              plane_type="axial"):
    """Builds a box-room map; returns (bytes, info).

    cells: open (empty) cells, (x, y, z) integers; liquids: {cell: contents}
    further open cells holding water (-3), slime (-4) or lava (-5).
    textures: the texture directory, names in order (None: a missing entry,
    offset -1); texture_of(cell, axis, sign) gives the directory index of the
    wall on that side of a cell (default 0); submodels use index 0.
    entities: list of key/value dicts, worldspawn first (default: a worldspawn
    alone). submodels: boxes ((minx, miny, minz), (maxx, maxy, maxz)) in world
    units, "*1" first. hulls: the boxes of hulls 1..3.
    vis: "all" (every open leaf sees every one), None (no visibility lump and
    every visofs -1), or {leaf: iterable of leaves} (leaves numbered from 1;
    a leaf left out sees nothing, a leaf given None has no row: visofs -1).
    lighting: None (empty lump) or a tuple of 1..4 light styles given to every
    face; light_rgb: None gives grey for version 29 and RGB for 30.
    swapped: lump 0 holds the planes and lump 1 the entity text.
    plane_type: "axial" stores types 0..2, "general" 3..5 for the same planes.

    info: "leaf_of" {cell: leaf}, "cell_of" {leaf: cell}, "visleafs",
    "numleafs", "numnodes", "numclipnodes", "numfaces", "world_faces",
    "headnodes" (per model the four head nodes), "faces_of" {cell: [face]},
    "rowsize", "lightofs" [per face or -1], "mins"/"maxs" (world model box).
    """
    liquids = dict(liquids or {})
    cells = [tuple(c) for c in cells]
    if not cells and not liquids:
        raise ValueError("a map needs at least one open cell")
    opened = {}
    for c in cells:
        opened[c] = CONTENTS_EMPTY
    for c, contents in liquids.items():
        if c in opened:
            raise ValueError("cell %r given twice" % (c,))
        opened[tuple(c)] = contents
    order = cells + [tuple(c) for c in liquids]
    if len(order) + 1 + len(submodels) > 32767:
        raise ValueError("the map needs %d leafs, more than 32767" % (len(order) + 1 + len(submodels)))
    leaf_of = {c: i + 1 for i, c in enumerate(order)}
    lo = [min(c[a] for c in order) - 1 for a in range(3)]
    hi = [max(c[a] for c in order) + 2 for a in range(3)]
    n = [hi[a] - lo[a] for a in range(3)]
    flags = [0] * (n[0] * n[1] * n[2])
    for c in order:
        flags[((c[2] - lo[2]) * n[1] + (c[1] - lo[1])) * n[0] + (c[0] - lo[0])] = 1
    grid = {"n": n, "origin": lo, "size": cell_size, "open_pre": _prefix(flags, n)}

    m = _Map(plane_type)
    node_faces = {}
    _build_hull0(m, grid, leaf_of, node_faces)
    world_nodes = len(m.nodes)

    # world walls, grouped by node
    walls = []
    for c in order:
        for axis in range(3):
            for sign in (1, -1):
                nb = list(c)
                nb[axis] += sign
                if tuple(nb) in opened:
                    continue
                node = node_faces[c][(axis, sign)]
                miptex = texture_of(c, axis, sign) if texture_of else 0
                walls.append((node, c, axis, sign, miptex))
    walls.sort(key=lambda w: w[0])
    faces_of = {c: [] for c in order}
    for w in walls:
        node, c, axis, sign, miptex = w
        cmin = [c[a] * cell_size for a in range(3)]
        cmax = [(c[a] + 1) * cell_size for a in range(3)]
        coord = cmax[axis] if sign > 0 else cmin[axis]
        facing = -sign
        faces_of[c].append(len(m.faces))
        _add_face(m, node, axis, coord, cmin, cmax, facing, miptex)
    world_faces = len(m.faces)

    # leaves: leaf 0, the open cells, then one empty leaf per submodel
    m.leafs.append({"contents": CONTENTS_SOLID, "mins": (0, 0, 0), "maxs": (0, 0, 0), "marks": []})
    for c in order:
        m.leafs.append({"contents": opened[c], "mins": [c[a] * cell_size for a in range(3)],
                        "maxs": [(c[a] + 1) * cell_size for a in range(3)], "marks": faces_of[c]})
    visleafs = len(order)

    # clip hulls of the world
    headnodes = [[0, 0, 0, 0]]
    for h, (hmins, hmaxs) in enumerate(hulls):
        headnodes[0][h + 1] = _build_clip(m, grid, hmins, hmaxs)

    # submodels: a solid box each
    models = [{"mins": [lo[a] * cell_size for a in range(3)], "maxs": [hi[a] * cell_size for a in range(3)],
               "firstface": 0, "numfaces": world_faces, "visleafs": visleafs}]
    for sub in submodels:
        smins, smaxs = [float(v) for v in sub[0]], [float(v) for v in sub[1]]
        leaf = len(m.leafs)
        m.leafs.append({"contents": CONTENTS_EMPTY, "mins": smins, "maxs": smaxs, "marks": []})
        first = len(m.faces)
        head = len(m.nodes)
        planes = _box_planes(smins, smaxs)
        for j, (axis, dist, outside) in enumerate(planes):
            inside = head + j + 1 if j < 5 else -1
            ch = [0, 0]
            ch[outside] = -1 - leaf
            ch[outside ^ 1] = inside
            nodeindex = len(m.nodes)
            m.nodes.append({"plane": m.plane(axis, dist), "children": tuple(ch), "mins": smins,
                            "maxs": smaxs, "firstface": 0, "numfaces": 0})
            facing = 1 if outside == 0 else -1
            _add_face(m, nodeindex, axis, dist, smins, smaxs, facing, 0)
        heads = [head, 0, 0, 0]
        for h, (hmins, hmaxs) in enumerate(hulls):
            heads[h + 1] = len(m.clipnodes)
            emins = [smins[a] - hmaxs[a] for a in range(3)]
            emaxs = [smaxs[a] - hmins[a] for a in range(3)]
            for j, (axis, dist, outside) in enumerate(_box_planes(emins, emaxs)):
                ch = [0, 0]
                ch[outside] = CONTENTS_EMPTY
                ch[outside ^ 1] = heads[h + 1] + j + 1 if j < 5 else CONTENTS_SOLID
                m.clipnodes.append((m.plane(axis, dist), ch[0], ch[1]))
        headnodes.append(heads)
        models.append({"mins": smins, "maxs": smaxs, "firstface": first,
                       "numfaces": len(m.faces) - first, "visleafs": 0})

    # node face ranges (faces were added grouped by node)
    for i, f in enumerate(m.faces):
        node = m.nodes[f["node"]]
        if node["numfaces"] == 0:
            node["firstface"] = i
        node["numfaces"] += 1

    # texture extents and lighting
    if light_rgb is None:
        light_rgb = version >= 30
    lightdata = bytearray()
    lightofs = []
    for fi, f in enumerate(m.faces):
        extents = _face_extents(m, f)
        f["extents"] = extents
        if not lighting:
            f["lightofs"] = -1
            f["styles"] = (255, 255, 255, 255)
            lightofs.append(-1)
            continue
        if len(lighting) > 4:
            raise ValueError("a face has at most 4 light styles")
        f["lightofs"] = len(lightdata)
        lightofs.append(len(lightdata))
        f["styles"] = tuple(lighting) + (255,) * (4 - len(lighting))
        count = (extents[0] // LIGHT_SAMPLE + 1) * (extents[1] // LIGHT_SAMPLE + 1)
        for slot in range(len(lighting)):
            lightdata += light_sample(fi, slot, light_rgb) * count

    # visibility
    rowsize = (visleafs + 7) // 8
    visdata = bytearray()
    for i, leaf in enumerate(m.leafs):
        leaf["visofs"] = -1
        if vis is None or i == 0 or i > visleafs:
            continue
        if vis != "all" and i in vis and vis[i] is None:
            continue  # a leaf without a row
        if vis == "all":
            row = bytearray(b"\xff" * rowsize)
            if visleafs % 8:
                row[-1] = (1 << (visleafs % 8)) - 1
        else:
            row = bytearray(rowsize)
            for other in vis.get(i, ()):
                if not 1 <= other <= visleafs:
                    raise ValueError("leaf %d sees leaf %d, which does not exist" % (i, other))
                row[(other - 1) >> 3] |= 1 << ((other - 1) & 7)
        leaf["visofs"] = len(visdata)
        visdata += compress_vis(bytes(row))

    ents = entities if entities is not None else [{"classname": "worldspawn"}]
    lumps = _serialize(m, textures, ents, models, headnodes, visdata, lightdata)
    data = assemble(version, lumps, swapped)
    info = {"leaf_of": leaf_of, "cell_of": {v: k for k, v in leaf_of.items()},
            "visleafs": visleafs, "numleafs": len(m.leafs), "numnodes": len(m.nodes),
            "world_nodes": world_nodes, "numclipnodes": len(m.clipnodes),
            "numfaces": len(m.faces), "world_faces": world_faces, "headnodes": headnodes,
            "faces_of": faces_of, "rowsize": rowsize, "lightofs": lightofs,
            "numplanes": len(m.planes), "mins": models[0]["mins"], "maxs": models[0]["maxs"]}
    return data, info


def _add_face(m, node, axis, coord, mins, maxs, facing, miptex):
    quad = _face_quad(axis, coord, mins, maxs, facing)
    verts = [m.vertex(p) for p in quad]
    first = len(m.surfedges)
    for k in range(4):
        m.surfedges.append(m.surfedge(verts[k], verts[(k + 1) % 4]))
    m.faces.append({"node": node, "plane": m.plane(axis, coord), "side": 1 if facing < 0 else 0,
                    "firstedge": first, "numedges": 4, "texinfo": m.tex(axis, miptex),
                    "axis": axis})


def _face_extents(m, f):
    s_axis, t_axis = TEX_AXES[f["axis"]]
    ss, ts = [], []
    for k in range(f["numedges"]):
        e = m.surfedges[f["firstedge"] + k]
        v = m.vertexes[m.edges[e][0] if e >= 0 else m.edges[-e][1]]
        ss.append(sum(v[i] * s_axis[i] for i in range(3)))
        ts.append(sum(v[i] * t_axis[i] for i in range(3)))
    out = []
    for vals in (ss, ts):
        lo = math.floor(min(vals) / LIGHT_SAMPLE)
        hi = math.ceil(max(vals) / LIGHT_SAMPLE)
        out.append(int((hi - lo) * LIGHT_SAMPLE))
    return out


def _i16(v):
    return max(-32768, min(32767, int(math.floor(v))))


# what the 16-bit fields of the records can number
LIMITS = (("nodes", 32767), ("clipnodes", 32767), ("leafs", 32767), ("faces", 65535), ("planes", 65535),
          ("vertexes", 65535), ("texinfo", 32767))


def _serialize(m, textures, entities, models, headnodes, visdata, lightdata):
    for name, limit in LIMITS:
        if len(getattr(m, name)) > limit:
            raise ValueError("the map needs %d %s, more than %d" % (len(getattr(m, name)), name, limit))
    lumps = [b""] * NUM_LUMPS
    text = entity_text(entities).encode("latin-1")
    lumps[LUMP_ENTITIES] = text + b"\0"
    types = {"axial": 0, "general": 3}[m.plane_type]
    lumps[LUMP_PLANES] = b"".join(
        struct.pack("<4fi", *[1.0 if i == axis else 0.0 for i in range(3)], dist, axis + types)
        for axis, dist in m.planes)
    lumps[LUMP_TEXTURES] = miptex_lump(textures)
    lumps[LUMP_VERTEXES] = b"".join(struct.pack("<3f", *v) for v in m.vertexes)
    lumps[LUMP_VISIBILITY] = bytes(visdata)
    lumps[LUMP_NODES] = b"".join(
        struct.pack("<i2h3h3hHH", nd["plane"], nd["children"][0], nd["children"][1],
                    *[_i16(v) for v in nd["mins"]], *[_i16(math.ceil(v)) for v in nd["maxs"]],
                    nd["firstface"], nd["numfaces"]) for nd in m.nodes)
    ti = []
    for axis, miptex in m.texinfo:
        s, t = TEX_AXES[axis]
        ti.append(struct.pack("<8f2i", *s, 0.0, *t, 0.0, miptex, 0))
    lumps[LUMP_TEXINFO] = b"".join(ti)
    lumps[LUMP_FACES] = b"".join(
        struct.pack("<Hhihh4Bi", f["plane"], f["side"], f["firstedge"], f["numedges"], f["texinfo"],
                    *f["styles"], f["lightofs"]) for f in m.faces)
    lumps[LUMP_LIGHTING] = bytes(lightdata)
    lumps[LUMP_CLIPNODES] = b"".join(struct.pack("<ihh", *c) for c in m.clipnodes)
    marks = []
    leafs = []
    for leaf in m.leafs:
        first = len(marks)
        marks += leaf["marks"]
        leafs.append(struct.pack("<ii3h3hHH4B", leaf["contents"], leaf["visofs"],
                                 *[_i16(v) for v in leaf["mins"]], *[_i16(math.ceil(v)) for v in leaf["maxs"]],
                                 first if leaf["marks"] else 0, len(leaf["marks"]), 0, 0, 0, 0))
    lumps[LUMP_LEAFS] = b"".join(leafs)
    lumps[LUMP_MARKSURFACES] = b"".join(struct.pack("<H", i) for i in marks)
    lumps[LUMP_EDGES] = b"".join(struct.pack("<HH", *e) for e in m.edges)
    lumps[LUMP_SURFEDGES] = b"".join(struct.pack("<i", e) for e in m.surfedges)
    lumps[LUMP_MODELS] = b"".join(
        struct.pack("<9f4i3i", *md["mins"], *md["maxs"], 0.0, 0.0, 0.0, *heads,
                    md["visleafs"], md["firstface"], md["numfaces"])
        for md, heads in zip(models, headnodes))
    return lumps


def miptex_lump(textures, width=64, height=64):
    """The texture directory: a count, the offsets (-1 for a None name), and a
    40-byte header per texture (name, width, height, four zero mip offsets: the
    pictures live in wad files)."""
    if not textures:
        return b""
    count = len(textures)
    offsets = []
    body = b""
    pos = 4 + 4 * count
    for name in textures:
        if name is None:
            offsets.append(-1)
            continue
        raw = name.encode("latin-1")
        if len(raw) > 15:
            raise ValueError("texture name longer than 15 characters: %r" % name)
        offsets.append(pos + len(body))
        body += struct.pack("<16s2I4I", raw, width, height, 0, 0, 0, 0)
    return struct.pack("<i", count) + b"".join(struct.pack("<i", o) for o in offsets) + body


def assemble(version, lumps, swapped=False):
    """The file of 15 lump contents in index order (lump 0 the entity text):
    the header, then the data in directory order, each lump 4-byte aligned.
    swapped: directory entries 0 and 1 exchanged, the planes then first in the
    file. A normal layout never looks swapped: entity text whose length is a
    multiple of 20 gets one more NUL."""
    lumps = list(lumps)
    if swapped:
        lumps[0], lumps[1] = lumps[1], lumps[0]
    elif len(lumps[0]) % 20 == 0:
        lumps[0] = lumps[0] + b"\0"
    header = bytearray(struct.pack("<i", version))
    body = bytearray()
    for data in lumps:
        while (HEADER_SIZE + len(body)) % 4:
            body.append(0)
        header += struct.pack("<ii", HEADER_SIZE + len(body), len(data))
        body += data
    return bytes(header + body)


def split(data):
    """(version, [15 lump contents in index order, lump 0 the entity text],
    swapped) of a file, with the same swapped-lump test as the engine."""
    version = struct.unpack_from("<i", data, 0)[0]
    dirs = [struct.unpack_from("<ii", data, 4 + 8 * i) for i in range(NUM_LUMPS)]
    lumps = [data[o:o + n] for o, n in dirs]
    swapped = dirs[0][0] <= 1024 and (dirs[0][1] & 0xFFFFFFFF) % 20 == 0
    if swapped:
        lumps[0], lumps[1] = lumps[1], lumps[0]
    return version, lumps, swapped


# --- maps --------------------------------------------------------------------------


def box_room(cells, **kw):
    """The bytes of build_map(cells, **kw) (see there for the layout)."""
    return build_map(cells, **kw)[0]


def room_cells(nx, ny, nz, at=(0, 0, 0)):
    """The cells of an nx x ny x nz room from cell at, x fastest, then y, then z."""
    return [(at[0] + x, at[1] + y, at[2] + z) for z in range(nz) for y in range(ny) for x in range(nx)]


def vis_from_groups(order, groups):
    """A vis table over the leaves of the cells in order (leaf i + 1 is order[i]):
    each cell sees the cells that share a group with it, and itself."""
    leaf_of = {tuple(c): i + 1 for i, c in enumerate(order)}
    vis = {leaf: {leaf} for leaf in leaf_of.values()}
    for group in groups:
        leaves = [leaf_of[tuple(c)] for c in group]
        for a in leaves:
            vis[a].update(leaves)
    return vis


def corridor(n, **kw):
    """A row of n cells (0..n-1, 0, 0); cell (i, 0, 0) is leaf i + 1; every
    cell has walls above, below and on both sides, the two ends one more."""
    return box_room([(i, 0, 0) for i in range(n)], **kw)


def pillar_cells():
    """A 5 x 5 x 2 room with a solid pillar in the column (2, 2, z): 48 cells,
    x fastest, then y, then z, the pillar's two cells left out."""
    return [c for c in room_cells(5, 5, 2) if (c[0], c[1]) != (2, 2)]


def pillar_map(**kw):
    """The bytes of pillar_cells() as a map: leaf i + 1 is pillar_cells()[i]."""
    return box_room(pillar_cells(), **kw)


def two_rooms_cells():
    """Rooms A and B and the L-shaped corridor between them, in leaf order:
    room A 3 x 3 x 1 from (0, 0, 0) (leaves 1..9), the corridor's first leg
    (3, 1, 0), (4, 1, 0) (leaves 10, 11), its corner (5, 1, 0) (leaf 12), its
    second leg (5, 2, 0), (5, 3, 0) (leaves 13, 14), room B 3 x 3 x 1 from
    (4, 4, 0) (leaves 15..23). Returns (cells, groups): A with the first leg
    and the corner see each other, B with the second leg and the corner."""
    room_a = room_cells(3, 3, 1)
    leg1 = [(3, 1, 0), (4, 1, 0)]
    corner = [(5, 1, 0)]
    leg2 = [(5, 2, 0), (5, 3, 0)]
    room_b = room_cells(3, 3, 1, at=(4, 4, 0))
    cells = room_a + leg1 + corner + leg2 + room_b
    return cells, [room_a + leg1 + corner, corner + leg2 + room_b]


def two_rooms(**kw):
    """The map of two_rooms_cells(): room A never sees room B (nor the second leg)."""
    cells, groups = two_rooms_cells()
    kw.setdefault("vis", vis_from_groups(cells, groups))
    return box_room(cells, **kw)


def vis_near(order, reach):
    """A vis table over the leaves of the cells in order: each cell sees the
    cells at most reach cells away on every axis (itself included)."""
    leaf_of = {tuple(c): i + 1 for i, c in enumerate(order)}
    vis = {}
    for c, leaf in leaf_of.items():
        seen = set()
        for dz in range(-reach, reach + 1):
            for dy in range(-reach, reach + 1):
                for dx in range(-reach, reach + 1):
                    other = leaf_of.get((c[0] + dx, c[1] + dy, c[2] + dz))
                    if other:
                        seen.add(other)
        vis[leaf] = seen
    return vis


def many_leaves(n, **kw):
    """A cube of s x s x s open cells with s the cube root of n rounded: about
    n leaves (10648 for 10000), x fastest, then y, then z; each cell sees the
    cells at most 3 cells away on every axis (vis_near)."""
    s = max(1, round(n ** (1.0 / 3.0)))
    cells = room_cells(s, s, s)
    kw.setdefault("vis", vis_near(cells, 3))
    return box_room(cells, **kw)


def _spawn(cell, size=128, z=37):
    return "%d %d %d" % (cell[0] * size + size // 2, cell[1] * size + size // 2, cell[2] * size + z)


def sample_box(**kw):
    """The sample game's "box": a 4 x 4 x 2 room (cells as room_cells(4, 4, 2)),
    a door "*1" (a 16-unit slab across cell (2, 1, 0)), spawn points and a
    light, textures "wall", "floor", "+0lamp", "+1lamp" (the floors use
    "floor", the ceilings the "+0lamp" cycle)."""
    cells = room_cells(4, 4, 2)

    def tex(cell, axis, sign):
        if axis == 2:
            return 1 if sign < 0 else 2
        return 0
    ents = [{"classname": "worldspawn", "wad": "\\vudud\\vudud.wad", "mapversion": "220",
             "message": "Box"},
            {"classname": "info_player_start", "origin": _spawn((0, 0, 0)), "angle": "0"},
            {"classname": "info_player_deathmatch", "origin": _spawn((3, 3, 0)), "angle": "180"},
            {"classname": "info_player_deathmatch", "origin": _spawn((0, 3, 0)), "angle": "270"},
            {"classname": "light", "origin": "256 256 200", "light": "200"},
            {"classname": "func_door", "model": "*1", "angle": "90"}]
    door = ((2 * 128 + 56, 128, 0), (2 * 128 + 72, 256, 112))
    kw.setdefault("lighting", (0,))
    return box_room(cells, textures=("wall", "floor", "+0lamp", "+1lamp"), texture_of=tex,
                    entities=ents, submodels=[door], **kw)


def sample_tworooms(**kw):
    """The sample game's "tworooms": two_rooms() with spawn points in both rooms
    and a light in each."""
    ents = [{"classname": "worldspawn", "wad": "\\vudud\\vudud.wad", "mapversion": "220",
             "message": "Two rooms"},
            {"classname": "info_player_start", "origin": _spawn((1, 1, 0)), "angle": "0"},
            {"classname": "info_player_deathmatch", "origin": _spawn((5, 5, 0)), "angle": "180"},
            {"classname": "light", "origin": "192 192 100", "light": "200"},
            {"classname": "light", "origin": "704 704 100", "light": "200"}]
    kw.setdefault("lighting", (0,))
    return two_rooms(entities=ents, **kw)


MAPS = {
    "box": (sample_box, "the sample game's box room with a door \"*1\""),
    "tworooms": (sample_tworooms, "the sample game's two rooms around a corner"),
    "cell": (lambda **kw: box_room([(0, 0, 0)], **kw), "one open cell"),
    "corridor4": (lambda **kw: corridor(4, **kw), "a row of 4 cells"),
    "corridor16": (lambda **kw: corridor(16, **kw), "a row of 16 cells"),
    "pillar": (pillar_map, "a 5 x 5 x 2 room around a solid pillar"),
    "tworooms_bare": (two_rooms, "two rooms around a corner, worldspawn only"),
    "water": (lambda **kw: box_room(room_cells(2, 1, 1), liquids={(0, 0, -1): CONTENTS_WATER,
                                                                  (1, 0, -1): CONTENTS_LAVA}, **kw),
              "cells (0, 0, 0), (1, 0, 0) above water (leaf 3) and lava (leaf 4)"),
    "many10k": (lambda **kw: many_leaves(10000, **kw), "about 10000 leaves"),
}


# --- broken variants -------------------------------------------------------------


def _patch(lumps, lump, index, fmt, offset, value):
    size = RECORD[lump]
    data = bytearray(lumps[lump])
    pos = index * size + offset
    if pos + struct.calcsize(fmt) > len(data):
        raise ValueError("lump %d has no record %d" % (lump, index))
    struct.pack_into(fmt, data, pos, value)
    lumps[lump] = bytes(data)


def _count_of(lumps, lump):
    return len(lumps[lump]) // RECORD[lump]


def _first_inner_node(lumps):
    """Index of the first node after node 0 (every node descends from node 0)."""
    if _count_of(lumps, LUMP_NODES) < 2:
        raise ValueError("no node below the root")
    return 1


def _lump_past_end(data):
    out = bytearray(data)
    ofs = struct.unpack_from("<i", data, 4 + 8 * LUMP_FACES)[0]
    length = ((len(data) - ofs) // 20 + 2) * 20
    struct.pack_into("<i", out, 4 + 8 * LUMP_FACES + 4, length)
    return bytes(out)


def _lump_negative(data):
    out = bytearray(data)
    struct.pack_into("<i", out, 4 + 8 * LUMP_FACES, -64)
    return bytes(out)


def _lump_length(n):
    def f(data):
        out = bytearray(data)
        struct.pack_into("<i", out, 4 + 8 * LUMP_FACES + 4, n)
        return bytes(out)
    return f


def _header_version(v):
    def f(data):
        return struct.pack("<i", v) + data[4:]
    return f


def _on_lumps(fn):
    def f(data):
        version, lumps, swapped = split(data)
        fn(lumps)
        return assemble(version, lumps, swapped)
    return f


def _set_empty(lump):
    def f(lumps):
        lumps[lump] = b""
    return f


def _funny(lump):
    def f(lumps):
        lumps[lump] = lumps[lump] + b"\0"
    return f


def _many_models(lumps):
    first = lumps[LUMP_MODELS][:64]
    lumps[LUMP_MODELS] = lumps[LUMP_MODELS] + first * (1025 - _count_of(lumps, LUMP_MODELS))


def _node_faces(lumps):
    _patch(lumps, LUMP_NODES, 0, "<H", 20, _count_of(lumps, LUMP_FACES))
    _patch(lumps, LUMP_NODES, 0, "<H", 22, 2)


def _miptex_offset(lumps):
    data = bytearray(lumps[LUMP_TEXTURES])
    struct.pack_into("<i", data, 4, len(data) + 100)
    lumps[LUMP_TEXTURES] = bytes(data)


def _miptex_count(lumps):
    data = bytearray(lumps[LUMP_TEXTURES])
    struct.pack_into("<i", data, 0, 0x7FFFFFFF)
    lumps[LUMP_TEXTURES] = bytes(data)


# kind -> (function of the file bytes, what is broken)
MUTATIONS = {
    "truncated": (lambda d: d[:len(d) // 2], "the file cut to half its length"),
    "truncated_header": (lambda d: d[:HEADER_SIZE - 4], "the file ends inside the header"),
    "lump_past_end": (_lump_past_end, "the faces lump runs 20..39 bytes past the end of the file"),
    "lump_negative_offset": (_lump_negative, "the faces lump starts at offset -64"),
    "huge_lump_length": (_lump_length(2147483640), "the faces lump is 2147483640 bytes long (whole records)"),
    "negative_lump_length": (_lump_length(-20), "the faces lump is -20 bytes long"),
    "bad_version": (_header_version(31), "version 31"),
    "version28": (_header_version(28), "version 28 (read as 29)"),
    "node_cycle": (_on_lumps(lambda l: _patch(l, LUMP_NODES, _first_inner_node(l), "<h", 4, 0)),
                   "node 1's front child is node 0, its ancestor"),
    "clipnode_cycle": (_on_lumps(lambda l: _patch(l, LUMP_CLIPNODES, 1, "<h", 4, 0)),
                       "clip node 1's front child is clip node 0 (hull 1's head)"),
    "bad_node_child": (_on_lumps(lambda l: _patch(l, LUMP_NODES, 0, "<h", 4, _count_of(l, LUMP_NODES))),
                       "node 0's front child is the node count"),
    "bad_leaf_child": (_on_lumps(lambda l: _patch(l, LUMP_NODES, 0, "<h", 6, -1 - _count_of(l, LUMP_LEAFS))),
                       "node 0's back child is the leaf numbered the leaf count"),
    "bad_clip_child": (_on_lumps(lambda l: _patch(l, LUMP_CLIPNODES, 0, "<h", 4, _count_of(l, LUMP_CLIPNODES))),
                       "clip node 0's front child is the clip node count"),
    "bad_node_plane": (_on_lumps(lambda l: _patch(l, LUMP_NODES, 0, "<i", 0, _count_of(l, LUMP_PLANES))),
                       "node 0's plane is the plane count"),
    "bad_clip_plane": (_on_lumps(lambda l: _patch(l, LUMP_CLIPNODES, 0, "<i", 0, _count_of(l, LUMP_PLANES))),
                       "clip node 0's plane is the plane count"),
    "bad_face_plane": (_on_lumps(lambda l: _patch(l, LUMP_FACES, 0, "<H", 0, _count_of(l, LUMP_PLANES))),
                       "face 0's plane is the plane count"),
    "bad_texinfo": (_on_lumps(lambda l: _patch(l, LUMP_FACES, 0, "<h", 10, _count_of(l, LUMP_TEXINFO))),
                    "face 0's texinfo is the texinfo count"),
    "bad_miptex": (_on_lumps(lambda l: _patch(l, LUMP_TEXINFO, 0, "<i", 32,
                                              struct.unpack_from("<i", l[LUMP_TEXTURES])[0])),
                   "texinfo 0's miptex is the texture count"),
    "bad_edge": (_on_lumps(lambda l: _patch(l, LUMP_SURFEDGES, 0, "<i", 0, _count_of(l, LUMP_EDGES))),
                 "surfedge 0 is the edge count"),
    "bad_edge_negative": (_on_lumps(lambda l: _patch(l, LUMP_SURFEDGES, 0, "<i", 0, -_count_of(l, LUMP_EDGES))),
                          "surfedge 0 is minus the edge count"),
    "bad_vertex": (_on_lumps(lambda l: _patch(l, LUMP_EDGES, 1, "<H", 0, _count_of(l, LUMP_VERTEXES))),
                   "edge 1's first vertex is the vertex count"),
    "bad_face_edges": (_on_lumps(lambda l: _patch(l, LUMP_FACES, 0, "<i", 4, _count_of(l, LUMP_SURFEDGES) - 2)),
                       "face 0's 4 edges start 2 before the end of the surfedges"),
    "bad_node_faces": (_on_lumps(_node_faces), "node 0's 2 faces start at the face count"),
    "bad_marksurface": (_on_lumps(lambda l: _patch(l, LUMP_MARKSURFACES, 0, "<H", 0, _count_of(l, LUMP_FACES))),
                        "mark surface 0 is the face count"),
    "bad_leaf_marks": (_on_lumps(lambda l: _patch(l, LUMP_LEAFS, 1, "<H", 20, _count_of(l, LUMP_MARKSURFACES))),
                       "leaf 1's marks start at the mark count"),
    "bad_model_faces": (_on_lumps(lambda l: _patch(l, LUMP_MODELS, 0, "<i", 60, _count_of(l, LUMP_FACES) + 1000)),
                        "model 0 claims 1000 faces more than the map has"),
    "bad_headnode": (_on_lumps(lambda l: _patch(l, LUMP_MODELS, 0, "<i", 36, _count_of(l, LUMP_NODES))),
                     "model 0's hull 0 head is the node count"),
    "bad_clip_headnode": (_on_lumps(lambda l: _patch(l, LUMP_MODELS, 0, "<i", 40, _count_of(l, LUMP_CLIPNODES))),
                          "model 0's hull 1 head is the clip node count"),
    "huge_texture_count": (_on_lumps(_miptex_count), "the texture directory counts 0x7fffffff entries"),
    "bad_texture_offset": (_on_lumps(_miptex_offset), "texture 0's offset lies past the texture lump"),
    "huge_face_edges": (_on_lumps(lambda l: _patch(l, LUMP_FACES, 0, "<h", 8, 32767)), "face 0 has 32767 edges"),
    "huge_leaf_marks": (_on_lumps(lambda l: _patch(l, LUMP_LEAFS, 1, "<H", 22, 65535)),
                        "leaf 1 marks 65535 faces"),
    "many_models": (_on_lumps(_many_models), "1025 models (model 0 repeated)"),
    "leaf0_not_solid": (_on_lumps(lambda l: _patch(l, LUMP_LEAFS, 0, "<i", 0, CONTENTS_EMPTY)),
                        "leaf 0 is empty"),
    "bad_visofs": (_on_lumps(lambda l: _patch(l, LUMP_LEAFS, 1, "<i", 4, len(l[LUMP_VISIBILITY]) + 10)),
                   "leaf 1's row starts 10 bytes past the visibility lump"),
    "bad_visofs_negative": (_on_lumps(lambda l: _patch(l, LUMP_LEAFS, 1, "<i", 4, -5)), "leaf 1's visofs is -5"),
    "bad_lightofs": (_on_lumps(lambda l: _patch(l, LUMP_FACES, 0, "<i", 16, len(l[LUMP_LIGHTING]) + 10)),
                     "face 0's light starts 10 bytes past the lighting lump"),
    "lighting_extra_byte": (_on_lumps(lambda l: l.__setitem__(LUMP_LIGHTING, l[LUMP_LIGHTING] + b"\0")),
                            "one byte more lighting (a length of 3k + 1 for RGB data)"),
    "no_planes": (_on_lumps(_set_empty(LUMP_PLANES)), "an empty planes lump"),
    "no_leafs": (_on_lumps(_set_empty(LUMP_LEAFS)), "an empty leafs lump"),
    "no_nodes": (_on_lumps(_set_empty(LUMP_NODES)), "an empty nodes lump"),
    "no_models": (_on_lumps(_set_empty(LUMP_MODELS)), "an empty models lump"),
}
for _lump, _name in ((LUMP_PLANES, "planes"), (LUMP_VERTEXES, "vertexes"), (LUMP_NODES, "nodes"),
                     (LUMP_TEXINFO, "texinfo"), (LUMP_FACES, "faces"), (LUMP_CLIPNODES, "clipnodes"),
                     (LUMP_LEAFS, "leafs"), (LUMP_MARKSURFACES, "marksurfaces"), (LUMP_EDGES, "edges"),
                     (LUMP_SURFEDGES, "surfedges"), (LUMP_MODELS, "models")):
    MUTATIONS["funny_" + _name] = (_on_lumps(_funny(_lump)),
                                   "the %s lump one byte longer than a whole number of records" % _name)


def mutate(data, kind):
    """A broken copy of a map written by build_map(); the kinds and what each
    breaks are in MUTATIONS (lumps keep their order; an edited lump moves the
    ones after it)."""
    if kind not in MUTATIONS:
        raise ValueError("unknown mutation %r" % kind)
    return MUTATIONS[kind][0](data)


def from_spec(spec):
    """The bytes of a map described by a JSON-like dict: the keywords of
    build_map ("cells" as [x, y, z] lists, "liquids" as [x, y, z, contents]
    lists, "vis" as "all", null or {"leaf": [leaves]}, "submodels" as
    [[minx, miny, minz], [maxx, maxy, maxz]] pairs), plus "mutate": a kind."""
    spec = dict(spec)
    kind = spec.pop("mutate", None)
    known = ("cells", "cell_size", "liquids", "textures", "entities", "submodels", "hulls", "vis", "lighting",
             "light_rgb", "version", "swapped", "plane_type")
    for key in spec:
        if key not in known:
            raise ValueError("unknown key %r in the map description" % key)
    if "cells" in spec:
        spec["cells"] = [tuple(c) for c in spec["cells"]]
    if "liquids" in spec:
        spec["liquids"] = {tuple(c[:3]): c[3] for c in spec["liquids"]}
    if isinstance(spec.get("vis"), dict):
        spec["vis"] = {int(k): v for k, v in spec["vis"].items()}
    if "lighting" in spec and spec["lighting"] is not None:
        spec["lighting"] = tuple(spec["lighting"])
    data = box_room(spec.pop("cells", [(0, 0, 0)]), **spec)
    return mutate(data, kind) if kind else data


def _named_map(name, opts):
    """The bytes of a map of MAPS, or of "corridorN" / "manyN"; None for another name."""
    if name in MAPS:
        return MAPS[name][0](**opts)
    for prefix, fn in (("corridor", corridor), ("many", many_leaves)):
        count = name[len(prefix):]
        if name.startswith(prefix) and count.isdigit() and 0 < int(count) <= 30000:
            return fn(int(count), **opts)
    return None


def main(argv):
    if len(argv) == 3 and argv[0] == "spec":
        import json
        text = argv[2]
        if text.startswith("@"):
            with open(text[1:]) as f:
                text = f.read()
        try:
            data = from_spec(json.loads(text))
        except (ValueError, TypeError) as e:
            sys.stderr.write("bspgen.py: %s\n" % e)
            return 2
        with open(argv[1], "wb") as f:
            f.write(data)
        return 0
    if len(argv) >= 1 and argv[0] == "--list":
        for name in sorted(MAPS):
            print("%-16s %s" % (name, MAPS[name][1]))
        for kind in sorted(MUTATIONS):
            print("--mutate %-24s %s" % (kind, MUTATIONS[kind][1]))
        return 0
    args = []
    opts = {}
    kind = None
    it = iter(argv)
    for arg in it:
        if arg == "--swapped":
            opts["swapped"] = True
        elif arg == "--novis":
            opts["vis"] = None
        elif arg == "--version":
            version = next(it, "")
            if version not in ("29", "30"):
                sys.stderr.write("bspgen.py: --version takes 29 or 30\n")
                return 2
            opts["version"] = int(version)
        elif arg == "--mutate":
            kind = next(it, "")
        else:
            args.append(arg)
    if kind is not None and kind not in MUTATIONS:
        sys.stderr.write("bspgen.py: unknown mutation %r (see --list)\n" % kind)
        return 2
    data = _named_map(args[0], opts) if len(args) == 2 else None
    if data is None:
        sys.stderr.write("usage: bspgen.py NAME OUT.bsp [--version 29|30] [--swapped] [--novis] "
                         "[--mutate KIND] | spec OUT.bsp SPEC_JSON | --list\n")
        return 2
    if kind:
        data = mutate(data, kind)
    with open(args[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
