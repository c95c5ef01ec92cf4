"""Tests of the map writer tests/tools/bspgen.py: what it writes is read back by
a small reader of its own here (struct layouts written out again, not taken
from the writer) and walked as the server walks maps."""
import math
import os
import struct
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.environ.get("ORVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                     "tests", "tools")
sys.path.insert(0, TOOLS)
import bspgen  # noqa: E402

SIZES = {1: 20, 3: 12, 5: 24, 6: 40, 7: 20, 9: 8, 10: 28, 11: 2, 12: 4, 13: 4, 14: 64}
EMPTY, SOLID = -1, -2


# --- an independent reader ---------------------------------------------------------


def read_map(data):
    assert len(data) >= 124, "shorter than the header"
    version = struct.unpack_from("<i", data)[0]
    dirs = [struct.unpack_from("<ii", data, 4 + 8 * i) for i in range(15)]
    swapped = dirs[0][0] <= 1024 and dirs[0][1] % 20 == 0
    raw = [data[o:o + n] for o, n in dirs]
    for i, (o, n) in enumerate(dirs):
        assert n == 0 or (o >= 124 and o + n <= len(data)), "lump %d outside the file" % i
    if swapped:
        raw[0], raw[1] = raw[1], raw[0]
    m = {"version": version, "dirs": dirs, "swapped": swapped, "raw": raw}
    for i, size in SIZES.items():
        assert len(raw[i]) % size == 0, "lump %d: %d bytes" % (i, len(raw[i]))
    m["planes"] = [struct.unpack_from("<3ffi", raw[1], k) for k in range(0, len(raw[1]), 20)]
    m["vertexes"] = [struct.unpack_from("<3f", raw[3], k) for k in range(0, len(raw[3]), 12)]
    m["nodes"] = [struct.unpack_from("<i2h3h3h2H", raw[5], k) for k in range(0, len(raw[5]), 24)]
    m["texinfo"] = [struct.unpack_from("<8f2i", raw[6], k) for k in range(0, len(raw[6]), 40)]
    m["faces"] = [struct.unpack_from("<Hhihh4Bi", raw[7], k) for k in range(0, len(raw[7]), 20)]
    m["clipnodes"] = [struct.unpack_from("<i2h", raw[9], k) for k in range(0, len(raw[9]), 8)]
    m["leafs"] = [struct.unpack_from("<ii3h3h2H4B", raw[10], k) for k in range(0, len(raw[10]), 28)]
    m["marks"] = [struct.unpack_from("<H", raw[11], k)[0] for k in range(0, len(raw[11]), 2)]
    m["edges"] = [struct.unpack_from("<2H", raw[12], k) for k in range(0, len(raw[12]), 4)]
    m["surfedges"] = [struct.unpack_from("<i", raw[13], k)[0] for k in range(0, len(raw[13]), 4)]
    m["models"] = [struct.unpack_from("<9f4i3i", raw[14], k) for k in range(0, len(raw[14]), 64)]
    m["entities"] = raw[0]
    m["vis"] = raw[4]
    m["light"] = raw[8]
    m["textures"] = read_textures(raw[2])
    return m


def read_textures(lump):
    if not lump:
        return []
    count = struct.unpack_from("<i", lump)[0]
    out = []
    for i in range(count):
        ofs = struct.unpack_from("<i", lump, 4 + 4 * i)[0]
        if ofs == -1:
            out.append(None)
            continue
        name, w, h = struct.unpack_from("<16s2I", lump, ofs)
        out.append((name.split(b"\0")[0].decode(), w, h))
    return out


def parse_entities(text):
    assert text.endswith(b"\0")
    toks = []
    s = text[:-1].decode()
    i = 0
    while i < len(s):
        if s[i] in " \n\t\0":
            i += 1
        elif s[i] in "{}":
            toks.append(s[i])
            i += 1
        else:
            assert s[i] == '"', s[i:i + 20]
            j = s.index('"', i + 1)
            toks.append(s[i + 1:j])
            i = j + 1
    ents = []
    while toks:
        assert toks.pop(0) == "{"
        ent = {}
        while toks[0] != "}":
            ent[toks[0]] = toks[1]
            del toks[:2]
        toks.pop(0)
        ents.append(ent)
    return ents


def dist(m, planenum, p):
    n0, n1, n2, d, t = m["planes"][planenum]
    if t < 3:
        return p[t] - d
    return n0 * p[0] + n1 * p[1] + n2 * p[2] - d


def leaf_at(m, p, head=0, on_plane_front=False):
    """Leaf index of p in hull 0: d > 0 front (on_plane_front: d >= 0)."""
    node = head
    for _ in range(len(m["nodes"]) + 1):
        planenum, c0, c1 = m["nodes"][node][:3]
        d = dist(m, planenum, p)
        child = c0 if (d >= 0 if on_plane_front else d > 0) else c1
        if child < 0:
            return -1 - child
        node = child
    raise AssertionError("node cycle")


def clip_contents(m, head, p):
    node = head
    for _ in range(len(m["clipnodes"]) + 1):
        planenum, c0, c1 = m["clipnodes"][node]
        child = c0 if dist(m, planenum, p) >= 0 else c1
        if child < 0:
            return child
        node = child
    raise AssertionError("clip node cycle")


def decompress(m, ofs, rowsize):
    out = bytearray()
    vis = m["vis"]
    while len(out) < rowsize:
        b = vis[ofs]
        ofs += 1
        if b:
            out.append(b)
        else:
            out += bytes(vis[ofs])
            ofs += 1
    assert len(out) == rowsize, "a zero run passes the end of the row"
    return bytes(out)


def face_points(m, face):
    first, count = face[2], face[3]
    pts = []
    for e in m["surfedges"][first:first + count]:
        v = m["edges"][e][0] if e >= 0 else m["edges"][-e][1]
        pts.append(m["vertexes"][v])
    return pts


def cell_points(cell, size=128, inset=1.0):
    """The centre and the eight corners of a cell moved inset units inwards."""
    lo = [c * size + inset for c in cell]
    hi = [(c + 1) * size - inset for c in cell]
    pts = [tuple((lo[a] + hi[a]) / 2 for a in range(3))]
    for k in range(8):
        pts.append(tuple(hi[a] if k >> a & 1 else lo[a] for a in range(3)))
    return pts


def box_fits(open_cells, p, mins, maxs, size=128):
    """True when the box around p lies in open cells only."""
    lo = [math.floor((p[a] + mins[a]) / size) for a in range(3)]
    hi = [math.ceil((p[a] + maxs[a]) / size) for a in range(3)]
    for x in range(lo[0], hi[0]):
        for y in range(lo[1], hi[1]):
            for z in range(lo[2], hi[2]):
                if (x, y, z) not in open_cells:
                    return False
    return True


# --- the maps under test ------------------------------------------------------------

TWO_CELLS, _ = bspgen.two_rooms_cells()
MAPS = {
    "cell": dict(cells=[(0, 0, 0)]),
    "corridor": dict(cells=[(i, 0, 0) for i in range(5)]),
    "pillar": dict(cells=bspgen.pillar_cells()),
    "tworooms": dict(cells=TWO_CELLS),
    "negative": dict(cells=[(-3, -2, -1), (-2, -2, -1), (-2, -1, -1)], cell_size=64),
    "water": dict(cells=[(0, 0, 1), (1, 0, 1)], liquids={(0, 0, 0): -3, (1, 0, 0): -5}),
    "door": dict(cells=bspgen.room_cells(3, 1, 1), submodels=[((160, 0, 0), (224, 128, 112))]),
    "v29_swapped": dict(cells=bspgen.room_cells(2, 2, 1), version=29, swapped=True, lighting=(0, 3)),
}


@pytest.fixture(scope="module", params=sorted(MAPS))
def built(request):
    kw = dict(MAPS[request.param])
    data, info = bspgen.build_map(**kw)
    return request.param, kw, read_map(data), info


def open_set(kw):
    return set(map(tuple, kw["cells"])) | set(kw.get("liquids", {}))


# --- tests ---------------------------------------------------------------------------


def test_header_lumps_and_world_model(built):
    name, kw, m, info = built
    assert m["version"] == kw.get("version", 30)
    assert m["swapped"] == kw.get("swapped", False)
    for o, n in m["dirs"]:
        assert o % 4 == 0
    if m["swapped"]:
        assert m["dirs"][0][0] == 124, "the planes come first in a swapped file"
    world = m["models"][0]
    assert world[9] == 0, "model 0's hull 0 starts at node 0"
    assert world[13] == len(open_set(kw)), "visleafs counts the open world leaves"
    assert len(m["models"]) == 1 + len(kw.get("submodels", ()))
    assert m["leafs"][0][0] == SOLID
    assert all(p[4] in (0, 1, 2) and abs(p[p[4]]) == 1.0 for p in m["planes"]), "planes are axial"
    assert info["numleafs"] == len(m["leafs"]) and info["numnodes"] == len(m["nodes"])


def test_every_point_of_an_open_cell_is_in_its_own_leaf(built):
    name, kw, m, info = built
    size = kw.get("cell_size", 128)
    opened = open_set(kw)
    contents = {tuple(c): EMPTY for c in kw["cells"]}
    contents.update(kw.get("liquids", {}))
    for cell in opened:
        leaf = info["leaf_of"][cell]
        assert m["leafs"][leaf][0] == contents[cell]
        for rule in (False, True):
            for p in cell_points(cell, size):
                assert leaf_at(m, p, on_plane_front=rule) == leaf, (name, cell, p)
        # a point on a face shared with another open cell is in one of the two
        for axis in range(3):
            nb = list(cell)
            nb[axis] += 1
            if tuple(nb) in opened:
                p = [(c + 0.5) * size for c in cell]
                p[axis] = nb[axis] * size
                for rule in (False, True):
                    assert leaf_at(m, p, on_plane_front=rule) in (leaf, info["leaf_of"][tuple(nb)])
    lo = [min(c[a] for c in opened) - 2 for a in range(3)]
    hi = [max(c[a] for c in opened) + 3 for a in range(3)]
    for x in range(lo[0], hi[0]):
        for y in range(lo[1], hi[1]):
            for z in range(lo[2], hi[2]):
                if (x, y, z) not in opened:
                    p = ((x + 0.5) * size, (y + 0.5) * size, (z + 0.5) * size)
                    assert m["leafs"][leaf_at(m, p)][0] == SOLID, (name, (x, y, z))
    far = (1e5, -1e5, 3e4)
    assert leaf_at(m, far) == 0


def test_leaf_bounds_and_marks_list_the_walls_of_their_cell(built):
    name, kw, m, info = built
    size = kw.get("cell_size", 128)
    opened = open_set(kw)
    for cell in opened:
        leaf = m["leafs"][info["leaf_of"][cell]]
        assert list(leaf[2:5]) == [c * size for c in cell]
        assert list(leaf[5:8]) == [(c + 1) * size for c in cell]
        first, count = leaf[8], leaf[9]
        walls = set()
        for fi in m["marks"][first:first + count]:
            face = m["faces"][fi]
            planenum, side = face[0], face[1]
            n = list(m["planes"][planenum][:3])
            if side:
                n = [-v for v in n]
            axis = m["planes"][planenum][4]
            walls.add((axis, -int(n[axis])))  # the wall looks into the cell: the neighbour lies behind
        expected = set()
        for axis in range(3):
            for sign in (1, -1):
                nb = list(cell)
                nb[axis] += sign
                if tuple(nb) not in opened:
                    expected.add((axis, sign))
        assert walls == expected, (name, cell)
        assert count == len(expected)


def test_faces_lie_on_their_node_plane_and_wind_clockwise_from_the_front(built):
    name, kw, m, info = built
    owner = {}
    for ni, node in enumerate(m["nodes"]):
        for fi in range(node[9], node[9] + node[10]):
            assert fi not in owner, "face %d on two nodes" % fi
            owner[fi] = ni
    assert sorted(owner) == list(range(len(m["faces"])))
    for fi, face in enumerate(m["faces"]):
        planenum, side = face[0], face[1]
        assert m["nodes"][owner[fi]][0] == planenum, "face %d is not on its node's plane" % fi
        pts = face_points(m, face)
        assert len(pts) == face[3] == 4
        for p in pts:
            assert dist(m, planenum, p) == 0
        n = list(m["planes"][planenum][:3])
        if side:
            n = [-v for v in n]
        a = [pts[1][i] - pts[0][i] for i in range(3)]
        b = [pts[2][i] - pts[1][i] for i in range(3)]
        cross = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
        assert sum(cross[i] * n[i] for i in range(3)) < 0, "face %d winds counter-clockwise" % fi
        assert 0 <= face[4] < len(m["texinfo"])
    assert m["edges"][0] == (0, 0) and 0 not in m["surfedges"]
    for e in m["surfedges"]:
        assert 0 < abs(e) < len(m["edges"])
    for v0, v1 in m["edges"][1:]:
        assert v0 < len(m["vertexes"]) and v1 < len(m["vertexes"])
    for ti in m["texinfo"]:
        assert 0 <= ti[8] < len(m["textures"])


def test_clip_hulls_are_the_open_space_shrunk_by_each_box(built):
    name, kw, m, info = built
    size = kw.get("cell_size", 128)
    opened = open_set(kw)
    heads = m["models"][0][10:13]
    lo = [min(c[a] for c in opened) * size - 40 for a in range(3)]
    hi = [(max(c[a] for c in opened) + 1) * size + 40 for a in range(3)]
    for h, (mins, maxs) in enumerate(bspgen.DEFAULT_HULLS):
        step = size / 8.0
        for x in frange(lo[0], hi[0], step):
            for y in frange(lo[1], hi[1], step):
                for z in frange(lo[2], hi[2], step):
                    p = (x, y, z)
                    want = EMPTY if box_fits(opened, p, mins, maxs, size) else SOLID
                    assert clip_contents(m, heads[h], p) == want, (name, h + 1, p)


def frange(lo, hi, step):
    v = lo + 0.25  # off every plane: planes lie on whole numbers here
    while v < hi:
        yield v
        v += step


def test_clip_hull_planes_sit_where_the_box_touches_a_wall():
    # one cell: hull 1 is open from 16 to 112 across and 36 to 92 high; a point on
    # a plane belongs to its front, so the low walls' planes are open, the high ones solid
    data = bspgen.box_room([(0, 0, 0)])
    m = read_map(data)
    head = m["models"][0][10]
    cases = [((16, 64, 64), EMPTY), ((15.99, 64, 64), SOLID), ((111.99, 64, 64), EMPTY),
             ((112, 64, 64), SOLID), ((64, 64, 36), EMPTY), ((64, 64, 35.99), SOLID),
             ((64, 64, 91.99), EMPTY), ((64, 64, 92), SOLID), ((64, 16, 64), EMPTY), ((64, 112, 64), SOLID)]
    for p, want in cases:
        assert clip_contents(m, head, p) == want, p


def test_submodel_is_a_solid_box_with_its_own_hulls():
    door = ((160, 0, 0), (224, 128, 112))
    ents = [{"classname": "worldspawn"}, {"classname": "func_door", "model": "*1"}]
    data, info = bspgen.build_map(bspgen.room_cells(3, 1, 1), submodels=[door], entities=ents)
    m = read_map(data)
    sub = m["models"][1]
    assert list(sub[0:3]) == [160, 0, 0] and list(sub[3:6]) == [224, 128, 112]
    assert sub[13] == 0, "a submodel has no visible leaves"
    head = sub[9]
    assert head == info["world_nodes"]
    inside, outside = (192, 64, 56), (150, 64, 56)
    assert m["leafs"][leaf_at(m, inside, head)][0] == SOLID
    assert m["leafs"][leaf_at(m, outside, head)][0] == EMPTY
    assert leaf_at(m, outside, head) >= info["visleafs"] + 1, "the door's empty leaf follows the world's"
    # hull 1 of the door reaches 16 units further across and 36 below and above
    for p, want in [((144.5, 64, 56), SOLID), ((143.5, 64, 56), EMPTY), ((239.5, 64, 56), SOLID),
                    ((240.5, 64, 56), EMPTY), ((192, 64, 147.5), SOLID), ((192, 64, 148.5), EMPTY)]:
        assert clip_contents(m, sub[10], p) == want, p
    first, count = sub[14], sub[15]
    assert count == 6 and first == info["world_faces"]
    for face in m["faces"][first:first + count]:
        n = list(m["planes"][face[0]][:3])
        if face[1]:
            n = [-v for v in n]
        centre = [sum(c) / 4 for c in zip(*face_points(m, face))]
        ahead = [centre[i] + n[i] for i in range(3)]
        assert m["leafs"][leaf_at(m, ahead, head)][0] == EMPTY, "a door face looks out of the door"
    assert parse_entities(m["entities"])[1]["model"] == "*1"


# --- visibility ---------------------------------------------------------------------


@pytest.mark.parametrize("row,packed", [
    (bytes(300), bytes((0, 255, 0, 45))),
    (b"\x01\x00\x00\x02", b"\x01\x00\x02\x02"),
    (b"\xff\x00", b"\xff\x00\x01"),
    (b"\x00" * 255 + b"\x07", b"\x00\xff\x07"),
    (b"", b""),
])
def test_rows_are_run_length_coded(row, packed):
    assert bspgen.compress_vis(row) == packed


def visible_sets(m, info):
    rowsize = (info["visleafs"] + 7) // 8
    out = {}
    for leaf in range(1, info["visleafs"] + 1):
        ofs = m["leafs"][leaf][1]
        row = decompress(m, ofs, rowsize)
        out[leaf] = {j + 1 for j in range(rowsize * 8) if row[j >> 3] >> (j & 7) & 1}
    return out


def test_two_rooms_do_not_see_each_other_around_the_corner():
    cells, _ = bspgen.two_rooms_cells()
    data, info = bspgen.build_map(cells, vis=bspgen.vis_from_groups(*bspgen.two_rooms_cells()))
    assert data == bspgen.two_rooms()
    m = read_map(data)
    seen = visible_sets(m, info)
    room_a, room_b = range(1, 10), range(15, 24)
    corner = 12
    for a in room_a:
        assert not seen[a] & set(room_b), a
        assert corner in seen[a] and set(room_a) <= seen[a]
    for b in room_b:
        assert not seen[b] & set(room_a)
    assert seen[corner] == set(range(1, 24))
    assert seen[10] == set(room_a) | {10, 11, 12}


@pytest.mark.parametrize("count", [1, 7, 8, 9, 16, 300])
def test_all_visible_rows_set_exactly_the_leaf_bits(count):
    data, info = bspgen.build_map([(i, 0, 0) for i in range(count)])
    m = read_map(data)
    seen = visible_sets(m, info)
    assert all(s == set(range(1, count + 1)) for s in seen.values())
    assert m["leafs"][0][1] == -1


def test_given_rows_leaves_without_a_row_and_leaves_left_out():
    data, info = bspgen.build_map(bspgen.room_cells(3, 1, 1), vis={1: [1, 3], 2: None})
    m = read_map(data)
    assert m["leafs"][2][1] == -1
    rows = {leaf: decompress(m, m["leafs"][leaf][1], 1) for leaf in (1, 3)}
    assert rows == {1: b"\x05", 3: b"\x00"}


def test_no_vis_lump_when_asked():
    data, info = bspgen.build_map(bspgen.room_cells(2, 2, 1), vis=None)
    m = read_map(data)
    assert m["vis"] == b"" and m["dirs"][4][1] == 0 and m["dirs"][4][0] >= 124
    assert all(leaf[1] == -1 for leaf in m["leafs"])


def test_maps_the_records_cannot_hold_are_refused():
    with pytest.raises(ValueError, match="leaf 1 sees leaf 2"):
        bspgen.build_map([(0, 0, 0)], vis={1: {2}})
    with pytest.raises(ValueError, match="given twice"):
        bspgen.build_map([(0, 0, 0)], liquids={(0, 0, 0): -3})
    with pytest.raises(ValueError, match="more than 32767"):
        bspgen.build_map(bspgen.room_cells(200, 200, 1), vis=None)


# --- lighting, textures, entities, layout -------------------------------------------


@pytest.mark.parametrize("version,rgb,styles", [(29, False, (0,)), (30, True, (0,)), (30, True, (0, 1, 5)),
                                                (29, True, (0, 2))])
def test_lighting_samples_per_face_and_style(version, rgb, styles):
    kw = dict(version=version, lighting=styles)
    if version == 29 and rgb:
        kw["light_rgb"] = True
        kw["entities"] = [{"classname": "worldspawn", "mapversion": "220"}]
    data, info = bspgen.build_map([(0, 0, 0), (1, 0, 0)], **kw)
    m = read_map(data)
    width = 3 if rgb else 1
    pos = 0
    for fi, face in enumerate(m["faces"]):
        assert face[5:9] == tuple(styles) + (255,) * (4 - len(styles))
        assert face[9] == pos, "face %d" % fi
        pts = face_points(m, face)
        s_axis, t_axis = m["texinfo"][face[4]][0:3], m["texinfo"][face[4]][4:7]
        ext = []
        for axis in (s_axis, t_axis):
            vals = [sum(p[i] * axis[i] for i in range(3)) for p in pts]
            ext.append(math.ceil(max(vals) / 16) - math.floor(min(vals) / 16))
        samples = (ext[0] + 1) * (ext[1] + 1)
        for slot in range(len(styles)):
            block = m["light"][pos:pos + samples * width]
            assert block == bspgen.light_sample(fi, slot, rgb) * samples
            pos += samples * width
    assert pos == len(m["light"])
    if rgb:
        assert len(m["light"]) % 3 == 0


def test_no_lighting_leaves_the_lump_empty_and_faces_without_light():
    m = read_map(bspgen.box_room([(0, 0, 0)]))
    assert m["light"] == b""
    assert all(face[9] == -1 and face[5:9] == (255,) * 4 for face in m["faces"])


def test_texture_directory_keeps_names_order_and_missing_entries():
    names = ("+0lamp", "+1lamp", "+alamp", None, "wall")
    m = read_map(bspgen.box_room([(0, 0, 0)], textures=names, texture_of=lambda c, a, s: 4))
    assert m["textures"] == [("+0lamp", 64, 64), ("+1lamp", 64, 64), ("+alamp", 64, 64), None,
                             ("wall", 64, 64)]
    assert {ti[8] for ti in m["texinfo"]} == {4}
    with pytest.raises(ValueError):
        bspgen.miptex_lump(["sixteen_letters_"])


def test_entities_text_worldspawn_first_and_never_mistaken_for_planes():
    # an entity text of 40 bytes with its NUL would pass the swapped test
    for extra in range(0, 24):
        ents = [{"classname": "worldspawn", "message": "x" * extra}]
        data = bspgen.box_room([(0, 0, 0)], entities=ents)
        m = read_map(data)
        assert not m["swapped"], extra
        assert parse_entities(m["entities"].rstrip(b"\0") + b"\0") == ents
    with pytest.raises(ValueError):
        bspgen.entity_text([{"message": 'a "quoted" word'}])


@pytest.mark.parametrize("swapped", [False, True])
def test_swapped_layout_exchanges_only_lumps_0_and_1(swapped):
    plain = read_map(bspgen.box_room([(0, 0, 0)]))
    m = read_map(bspgen.box_room([(0, 0, 0)], swapped=swapped))
    assert m["swapped"] == swapped
    assert m["planes"] == plain["planes"] and m["entities"] == plain["entities"]
    if swapped:
        assert m["dirs"][0][0] <= 1024 and m["dirs"][0][1] % 20 == 0


def test_general_plane_types_keep_the_same_tree():
    plain = read_map(bspgen.pillar_map())
    general = read_map(bspgen.pillar_map(plane_type="general"))
    assert [p[4] for p in general["planes"]] == [p[4] + 3 for p in plain["planes"]]
    for cell in bspgen.pillar_cells()[::7]:
        for p in cell_points(cell):
            assert leaf_at(general, p) == leaf_at(plain, p)


def test_sample_maps_hold_the_game_entities():
    for fn, need in ((bspgen.sample_box, {"worldspawn", "info_player_start", "info_player_deathmatch",
                                          "light", "func_door"}),
                     (bspgen.sample_tworooms, {"worldspawn", "info_player_start", "info_player_deathmatch",
                                               "light"})):
        m = read_map(fn())
        ents = parse_entities(m["entities"])
        assert ents[0]["classname"] == "worldspawn" and "wad" in ents[0]
        assert {e["classname"] for e in ents} == need
        for e in ents:
            if e["classname"].startswith("info_player"):
                o = [float(v) for v in e["origin"].split()]
                assert clip_contents(m, m["models"][0][10], o) == EMPTY, e
            if "model" in e:
                assert int(e["model"][1:]) < len(m["models"])


def test_many_leaves_makes_about_as_many_leaves_as_asked():
    m = read_map(bspgen.many_leaves(1000))
    assert 900 <= m["models"][0][13] <= 1100
    assert leaf_at(m, (64, 64, 64)) == 1


# --- broken variants ---------------------------------------------------------------


BASE_KW = dict(cells=bspgen.room_cells(2, 2, 1), lighting=(0,), submodels=[((32, 32, 0), (96, 96, 64))])
CHECKS = {
    "node_cycle": lambda m: m["nodes"][1][1] == 0,
    "clipnode_cycle": lambda m: m["clipnodes"][1][1] == 0,
    "bad_node_child": lambda m: m["nodes"][0][1] == len(m["nodes"]),
    "bad_leaf_child": lambda m: -1 - m["nodes"][0][2] == len(m["leafs"]),
    "bad_clip_child": lambda m: m["clipnodes"][0][1] == len(m["clipnodes"]),
    "bad_node_plane": lambda m: m["nodes"][0][0] == len(m["planes"]),
    "bad_clip_plane": lambda m: m["clipnodes"][0][0] == len(m["planes"]),
    "bad_face_plane": lambda m: m["faces"][0][0] == len(m["planes"]),
    "bad_texinfo": lambda m: m["faces"][0][4] == len(m["texinfo"]),
    "bad_miptex": lambda m: m["texinfo"][0][8] == len(m["textures"]),
    "bad_edge": lambda m: m["surfedges"][0] == len(m["edges"]),
    "bad_edge_negative": lambda m: m["surfedges"][0] == -len(m["edges"]),
    "bad_vertex": lambda m: m["edges"][1][0] == len(m["vertexes"]),
    "bad_face_edges": lambda m: m["faces"][0][2] + m["faces"][0][3] == len(m["surfedges"]) + 2,
    "bad_node_faces": lambda m: m["nodes"][0][9:11] == (len(m["faces"]), 2),
    "bad_marksurface": lambda m: m["marks"][0] == len(m["faces"]),
    "bad_leaf_marks": lambda m: m["leafs"][1][8] == len(m["marks"]),
    "bad_model_faces": lambda m: m["models"][0][15] == len(m["faces"]) + 1000,
    "bad_headnode": lambda m: m["models"][0][9] == len(m["nodes"]),
    "bad_clip_headnode": lambda m: m["models"][0][10] == len(m["clipnodes"]),
    "huge_face_edges": lambda m: m["faces"][0][3] == 32767,
    "huge_leaf_marks": lambda m: m["leafs"][1][9] == 65535,
    "many_models": lambda m: len(m["models"]) == 1025,
    "leaf0_not_solid": lambda m: m["leafs"][0][0] == EMPTY,
    "bad_visofs": lambda m: m["leafs"][1][1] == len(m["vis"]) + 10,
    "bad_visofs_negative": lambda m: m["leafs"][1][1] == -5,
    "bad_lightofs": lambda m: m["faces"][0][9] == len(m["light"]) + 10,
    "lighting_extra_byte": lambda m: len(m["light"]) % 3 == 1,
    "no_planes": lambda m: not m["planes"],
    "no_leafs": lambda m: not m["leafs"],
    "no_nodes": lambda m: not m["nodes"],
    "no_models": lambda m: not m["models"],
    "version28": lambda m: m["version"] == 28,
    "bad_version": lambda m: m["version"] == 31,
}


def raw_lumps(data):
    """The lumps of a file that read_map refuses, by the header alone."""
    dirs = [struct.unpack_from("<ii", data, 4 + 8 * i) for i in range(15)]
    return dirs


@pytest.mark.parametrize("swapped", [False, True])
@pytest.mark.parametrize("kind", sorted(CHECKS))
def test_each_record_mutation_breaks_only_what_it_names(kind, swapped):
    data = bspgen.build_map(swapped=swapped, **BASE_KW)[0]
    good = read_map(data)
    bad = read_map(bspgen.mutate(data, kind))
    assert CHECKS[kind](bad)
    assert not CHECKS[kind](good)
    assert bad["swapped"] == swapped
    changed = [k for k in ("planes", "nodes", "clipnodes", "faces", "leafs", "marks", "edges", "surfedges",
                           "vertexes", "texinfo", "models", "textures", "entities", "vis")
               if bad[k] != good[k]]
    assert len(changed) <= 1, changed


@pytest.mark.parametrize("kind", ["funny_" + n for n in ("planes", "vertexes", "nodes", "texinfo", "faces",
                                                          "clipnodes", "leafs", "marksurfaces", "edges",
                                                          "surfedges", "models")])
def test_funny_lump_sizes_are_one_byte_off(kind):
    data = bspgen.build_map(**BASE_KW)[0]
    index = {"planes": 1, "vertexes": 3, "nodes": 5, "texinfo": 6, "faces": 7, "clipnodes": 9, "leafs": 10,
             "marksurfaces": 11, "edges": 12, "surfedges": 13, "models": 14}[kind[6:]]
    with pytest.raises(AssertionError, match="lump %d:" % index):
        read_map(bspgen.mutate(data, kind))
    good = raw_lumps(data)
    bad = raw_lumps(bspgen.mutate(data, kind))
    assert bad[index][1] == good[index][1] + 1


def test_file_level_mutations():
    data = bspgen.build_map(**BASE_KW)[0]
    assert len(bspgen.mutate(data, "truncated")) == len(data) // 2
    assert len(bspgen.mutate(data, "truncated_header")) < 124
    past = bspgen.mutate(data, "lump_past_end")
    ofs, n = raw_lumps(past)[7]
    assert ofs + n > len(past) and n % 20 == 0 and ofs + n - len(past) <= 40
    with pytest.raises(AssertionError, match="lump 7 outside"):
        read_map(past)
    assert raw_lumps(bspgen.mutate(data, "lump_negative_offset"))[7][0] < 0
    for kind, length in (("huge_lump_length", 2147483640), ("negative_lump_length", -20)):
        assert raw_lumps(bspgen.mutate(data, kind))[7] == (raw_lumps(data)[7][0], length)
    tex = bspgen.mutate(data, "huge_texture_count")
    ofs = raw_lumps(tex)[2][0]
    assert struct.unpack_from("<i", tex, ofs)[0] == 0x7FFFFFFF
    with pytest.raises(struct.error):
        read_map(bspgen.mutate(data, "bad_texture_offset"))
    with pytest.raises(struct.error):
        read_map(tex)
    with pytest.raises(ValueError):
        bspgen.mutate(data, "no_such_kind")


def test_mapversion_220_case_is_a_v29_file_with_rgb_lighting():
    ents = [{"classname": "worldspawn", "mapversion": "220"}]
    data = bspgen.build_map([(0, 0, 0)], version=29, light_rgb=True, lighting=(0,), entities=ents)[0]
    m = read_map(data)
    assert m["version"] == 29 and len(m["light"]) % 3 == 0
    assert len(read_map(bspgen.mutate(data, "lighting_extra_byte"))["light"]) % 3 == 1


# --- command line --------------------------------------------------------------------


def test_command_line_writes_named_maps_and_lists_them(tmp_path):
    tool = os.path.join(TOOLS, "bspgen.py")
    listing = subprocess.run([sys.executable, tool, "--list"], capture_output=True, text=True, check=True)
    names = [line.split()[0] for line in listing.stdout.splitlines() if not line.startswith("--")]
    assert {"box", "tworooms", "corridor4"} <= set(names)
    out = tmp_path / "c.bsp"
    subprocess.run([sys.executable, tool, "corridor4", str(out)], check=True)
    assert out.read_bytes() == bspgen.corridor(4)
    subprocess.run([sys.executable, tool, "corridor4", str(out), "--version", "29", "--swapped", "--novis"],
                   check=True)
    assert out.read_bytes() == bspgen.corridor(4, version=29, swapped=True, vis=None)
    subprocess.run([sys.executable, tool, "corridor7", str(out)], check=True)
    assert out.read_bytes() == bspgen.corridor(7)
    subprocess.run([sys.executable, tool, "many27", str(out), "--novis"], check=True)
    assert out.read_bytes() == bspgen.many_leaves(27, vis=None)
    subprocess.run([sys.executable, tool, "box", str(out), "--mutate", "node_cycle"], check=True)
    assert out.read_bytes() == bspgen.mutate(bspgen.sample_box(), "node_cycle")
    for args in (["nosuchmap", str(out)], ["corridor0", str(out)], ["corridorx", str(out)], ["box"]):
        bad = subprocess.run([sys.executable, tool] + args, capture_output=True, text=True)
        assert bad.returncode == 2 and "usage" in bad.stderr, args
    bad = subprocess.run([sys.executable, tool, "box", str(out), "--version", "31"], capture_output=True, text=True)
    assert bad.returncode == 2 and "29 or 30" in bad.stderr
    bad = subprocess.run([sys.executable, tool, "box", str(out), "--mutate", "nosuch"], capture_output=True,
                         text=True)
    assert bad.returncode == 2 and "unknown mutation" in bad.stderr


def test_command_line_builds_maps_from_a_description(tmp_path):
    tool = os.path.join(TOOLS, "bspgen.py")
    out = tmp_path / "s.bsp"
    spec = ('{"cells": [[0, 0, 0], [1, 0, 0]], "liquids": [[0, 0, -1, -3]], "version": 29, '
            '"vis": {"1": [1, 2], "2": [2], "3": [3]}, "lighting": [0], "mutate": "leaf0_not_solid"}')
    subprocess.run([sys.executable, tool, "spec", str(out), spec], check=True)
    want = bspgen.box_room([(0, 0, 0), (1, 0, 0)], liquids={(0, 0, -1): -3}, version=29,
                           vis={1: [1, 2], 2: [2], 3: [3]}, lighting=(0,))
    assert out.read_bytes() == bspgen.mutate(want, "leaf0_not_solid")
    (tmp_path / "spec.json").write_text('{"cells": [[0, 0, 0]], "swapped": true}')
    subprocess.run([sys.executable, tool, "spec", str(out), "@" + str(tmp_path / "spec.json")], check=True)
    assert out.read_bytes() == bspgen.box_room([(0, 0, 0)], swapped=True)
    for bad in ('{"cels": []}', '{"vis": {"1": [5]}}', "not json"):
        res = subprocess.run([sys.executable, tool, "spec", str(out), bad], capture_output=True, text=True)
        assert res.returncode == 2 and res.stderr.startswith("bspgen.py: "), bad
