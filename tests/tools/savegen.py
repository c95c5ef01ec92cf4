#!/usr/bin/env python3
"""savegen.py - writer and mutator of a level's state files for tests.

Written from the file layouts alone (it shares nothing with the engine's or
the sample game's headers), so a layout mistake on either side shows as a
failing test. Standard library only; everything little-endian.

"save/<map>.lv1": tag "ORVL", version 101, then nBytesSymbols, nSymbols,
nBytesDataHeaders, nBytesData (int32 each), then the symbol section (each
token slot's text with its zero, one zero byte for an empty slot), the
header section and the entity section. Both sections are blocks of the
sample game: uint16 name token, uint16 field count, then per field uint16
name token, uint16 byte size and the bytes. Texts are stored with their
zero, entity references as int32 entity-table rows (-1 for none), times
relative to the header's time. The header section holds one "Save Header",
one "ETABLE" per row, one "ADJACENCY" per connection and one "LIGHTSTYLE"
per style; a row's location counts from the start of the entity section.

"save/<map>.lv3": int32 count, then count int32 row indexes.

"save/<map>.lv2": tag "ORVL", version 104, four int32 section offsets (-1
for an absent one): decals, static entities, sounds, music; each section an
int32 count and its records, names as a size byte and the text with its
zero (music: two names and an int32 position, no count).

Python use:
    from savegen import level_files, mutate, KINDS
    files = level_files("hostile", clients=8)    # {".lv1": bytes, ...}
    bad = mutate(files, "row_beyond_data")

Command line:
    savegen.py level GAMEDIR MAP [--clients N] [--mutate KIND]
                          writes GAMEDIR/save/MAP.lv1, .lv2 and .lv3; KIND
                          is a damage of --list or a loadable variant of
                          VARIANTS ("long_names")
    savegen.py seeds DIR MAP  fuzz seeds: each file set as one input (two
                          uint32 lengths, then .lv1, .lv2 and .lv3)
    savegen.py --list     the mutation kinds, one a line
"""
import os
import struct
import sys

TAG = b"ORVL"
TOKEN_SLOTS = 4095


def i16(v): return struct.pack("<h", v)
def u16(v): return struct.pack("<H", v)
def i32(v): return struct.pack("<i", v)
def f32(v): return struct.pack("<f", v)
def vec(v): return b"".join(f32(x) for x in v)
def text(s): return s.encode() + b"\0"


def chars(s, size):
    """A fixed character field: the text, zero-filled to size."""
    raw = s.encode()
    return raw + b"\0" * (size - len(raw))


class Tokens:
    """Token slots in the order names are first used."""

    def __init__(self, slots=TOKEN_SLOTS):
        self.slots = slots
        self.names = []

    def __call__(self, name):
        if name not in self.names:
            self.names.append(name)
        return self.names.index(name)

    def section(self):
        out = b"".join(text(n) for n in self.names)
        return out + b"\0" * (self.slots - len(self.names))


def block(tok, name, fields):
    """fields: (name, bytes) pairs, written in order."""
    out = u16(tok(name)) + u16(len(fields))
    for fname, data in fields:
        out += u16(tok(fname)) + u16(len(data)) + data
    return out


class Level:
    """A small level: the world, empty player slots, a crate, a light and a
    ball the patch removes, with one connection, one light style and a
    client state of one decal, one static entity, one sound and music."""

    def __init__(self, name, clients=8):
        self.name = name
        self.time = 5.0
        self.header = {
            "skillLevel": i32(1), "connectionCount": i32(1), "lightStyleCount": i32(1),
            "time": f32(self.time), "mapName": chars(name, 32), "skyName": chars("night", 32),
            "skyColor_r": i32(10), "skyColor_g": i32(20), "skyColor_b": i32(30),
            "skyVec_x": f32(0.5), "viewentity": i16(1), "serverflags": i32(2),
            "wateralpha": f32(0.0), "skyAngle": f32(15.0),
        }
        world = [("classname", text("worldspawn")), ("model", text("maps/%s.bsp" % name)),
                 ("modelindex", i32(1)), ("solid", i32(4)), ("movetype", i32(7))]
        crate = [("classname", text("item_crate")), ("origin", vec((128, 128, 8))),
                 ("mins", vec((-8, -8, -8))), ("maxs", vec((8, 8, 8))), ("size", vec((16, 16, 16))),
                 ("nextthink", f32(0.1)), ("movetype", i32(6)), ("solid", i32(2)), ("targetname", text("box"))]
        light = [("classname", text("light")), ("origin", vec((32, 32, 100))), ("nextthink", f32(0.1)),
                 ("enemy", i32(clients + 1))]
        ball = [("classname", text("item_ball")), ("origin", vec((64, 64, 64))), ("solid", i32(2))]
        # rows: (class or None, ENTVARS fields, GAMEENT fields)
        self.rows = [("worldspawn", world, [])] + [(None, [], [])] * clients
        self.rows += [("item_crate", crate, [("thinks", i32(7))]), ("light", light, [("thinks", i32(3))]),
                      ("item_ball", ball, [])]
        self.row_ids = None   # None: each row's own index
        self.removed = [len(self.rows) - 1]
        self.adjacency = [("other", "lm", -1, (1, 2, 3))]
        self.styles = [(3, "abc", 0.25)]
        self.decals = [((10, 20, 30), "{shot1", 0, 0, 4096, (0, 0, 1))]
        self.statics = [("models/static.mdl", (40, 40, 40), (0, 90, 0), 0, 0, 0, 0, 0, None)]
        self.sounds = [("#12", (1, 2, 3), 0, 1.0, 0.0, 0, 2, 100, 0)]
        self.music = ("cur", "loop", 7)
        self.slots = TOKEN_SLOTS
        self.patch_override = None
        self.hooks = {}   # raw edits: name -> callable on the built parts

    # --- ".lv1" -----------------------------------------------------------------

    def lv1_parts(self):
        tok = Tokens(self.slots)
        entity = b""
        table = []
        for i, (cls, ev, ge) in enumerate(self.rows):
            if cls is None:
                table.append((0, 0, 0, 0, None))
                continue
            loc = len(entity)
            entity += block(tok, "ENTVARS", ev)
            entity += block(tok, "GAMEENT", ge)
            rid = i if self.row_ids is None else self.row_ids[i]
            table.append((rid, loc, len(entity) - loc, 0, cls))
        if "table" in self.hooks:
            table = self.hooks["table"](table)
        header = dict(self.header)
        header.setdefault("entityCount", i32(len(self.rows)))
        order = ["skillLevel", "entityCount", "connectionCount", "lightStyleCount", "time", "mapName",
                 "skyName", "skyColor_r", "skyColor_g", "skyColor_b", "skyVec_x", "skyVec_y", "skyVec_z",
                 "viewentity", "serverflags", "wateralpha", "skyDir_x", "skyDir_y", "skyDir_z", "skyAngle",
                 "skySpeed"]
        headers = block(tok, "Save Header", [(k, header[k]) for k in order if k in header])
        for rid, loc, size, flags, cls in table:
            fields = [("id", i32(rid)), ("location", i32(loc)), ("size", i32(size)), ("flags", i32(flags))]
            if cls:
                fields.append(("classname", text(cls)))
            headers += block(tok, "ETABLE", [f for f in fields if f[1] != i32(0)])
        for mapname, landmark, row, origin in self.adjacency:
            headers += block(tok, "ADJACENCY", [("mapName", chars(mapname, 32)),
                                                ("landmarkName", chars(landmark, 32)),
                                                ("pentLandmark", i32(row)), ("vecLandmarkOrigin", vec(origin))])
        for index, style, time in self.styles:
            headers += block(tok, "LIGHTSTYLE", [("index", i32(index)), ("style", chars(style, 256)),
                                                 ("time", f32(time))])
        symbols = tok.section()
        return symbols, len(tok.names), headers, entity

    def lv1(self):
        symbols, used, headers, entity = self.lv1_parts()
        counts = [len(symbols), self.slots, len(headers), len(entity)]
        if "counts" in self.hooks:
            counts = self.hooks["counts"](counts)
        if "symbols" in self.hooks:
            symbols = self.hooks["symbols"](symbols)
        return TAG + i32(101) + b"".join(i32(c) for c in counts) + symbols + headers + entity

    # --- ".lv3" -----------------------------------------------------------------

    def lv3(self):
        if self.patch_override is not None:
            return self.patch_override
        return i32(len(self.removed)) + b"".join(i32(r) for r in self.removed)

    # --- ".lv2" -----------------------------------------------------------------

    @staticmethod
    def pname(s, size=None):
        raw = s.encode() + b"\0"
        return bytes([len(raw) if size is None else size]) + raw

    def decal_section(self):
        out = i32(len(self.decals))
        for pos, name, entity, flags, scale, normal in self.decals:
            out += vec(pos) + self.pname(name) + i16(entity) + bytes([flags]) + u16(scale) + vec(normal)
            if flags & 0x40:
                out += i16(1) + i16(2) + bytes([3, 4, 5, 6, 7, 8, 9, 10])
        return out

    def static_section(self):
        out = i32(len(self.statics))
        for model, origin, angles, seq, frame, colormap, skin, mode, render in self.statics:
            out += self.pname(model) + vec(origin) + vec(angles) + bytes([seq, frame]) + i16(colormap)
            out += bytes([skin, mode])
            if mode:
                out += bytes(render)
        return out

    def sound_section(self):
        out = i32(len(self.sounds))
        for name, origin, entnum, volume, attn, looping, channel, pitch, word in self.sounds:
            out += self.pname(name) + vec(origin) + i16(entnum) + f32(volume) + f32(attn) + i32(looping)
            out += bytes([channel, pitch, word]) + struct.pack("<dd", 0.5, 0.0)
        return out

    def music_section(self):
        cur, loop, pos = self.music
        return self.pname(cur) + self.pname(loop) + i32(pos)

    def lv2(self):
        sections = [self.decal_section(), self.static_section() if self.statics else None,
                    self.sound_section() if self.sounds else None,
                    self.music_section() if self.music else None]
        if "lv2_sections" in self.hooks:
            sections = self.hooks["lv2_sections"](sections)
        body, offsets, pos = b"", [], 24
        for s in sections:
            if s is None:
                offsets.append(-1)
                continue
            offsets.append(pos)
            body += s
            pos += len(s)
        if "lv2_offsets" in self.hooks:
            offsets = self.hooks["lv2_offsets"](offsets)
        return TAG + i32(104) + b"".join(i32(o) for o in offsets) + body

    def files(self):
        return {".lv1": self.lv1(), ".lv2": self.lv2(), ".lv3": self.lv3()}


# --- mutations --------------------------------------------------------------------
# A kind is a tuple of edits of the Level before its files are built, and
# of cuts (after_build) of the built files. A kind named "silent_*" is
# refused without a message: it is another kind of file.

def _counts(fn):
    def apply(level):
        level.hooks["counts"] = fn
    return apply


def _header(field, value):
    def apply(level):
        level.header[field] = value
    return apply


def _table(fn):
    def apply(level):
        level.hooks["table"] = fn
    return apply


def _row(index_of, field, value):
    def edit(table):
        table = list(table)
        i = index_of(table)
        row = list(table[i])
        row[field] = value
        table[i] = tuple(row)
        return table
    return _table(edit)


def _crate(table):
    return next(i for i, r in enumerate(table) if r[4] == "item_crate")


def _lv2(fn):
    def apply(level):
        level.hooks["lv2_sections"] = fn
    return apply


def _section(index, fn):
    def edit(sections):
        sections = list(sections)
        sections[index] = fn(sections[index])
        return sections
    return _lv2(edit)


def _offsets(fn):
    def apply(level):
        level.hooks["lv2_offsets"] = fn
    return apply


def _set(attr, value):
    def apply(level):
        setattr(level, attr, value)
    return apply


def _cut(ext, at):
    """Cuts one file at a boundary given from its parts, once it is built."""
    def post(level, files):
        files = dict(files)
        files[ext] = files[ext][:at(level, files[ext])]
        return files
    post.after_build = True
    return post


def _lv1_boundary(which):
    def at(level, data):
        symbols, used, headers, entity = level.lv1_parts()
        return {"tag": 4, "counts": 16, "symbols": 24 + len(symbols) // 2, "headers": 24 + len(symbols) + 3,
                "data": 24 + len(symbols) + len(headers) + 5, "end": len(data) - 1}[which]
    return at


def _lv1_cut_consistent(where):
    """Cuts a section short and shrinks its count to match, so the cut is
    seen by the reader of the section, not by the size check."""
    def apply(level):
        def counts(c):
            c = list(c)
            c[where] -= 3
            return c
        level.hooks["counts"] = counts
        old = level.lv1

        def lv1():
            data = old()
            symbols, used, headers, entity = level.lv1_parts()
            end = 24 + [len(symbols), None, len(symbols) + len(headers), None][where]
            return data[:end - 3] + data[end:]
        level.lv1 = lv1
    return apply


def _symbols(fn):
    def apply(level):
        level.hooks["symbols"] = fn
    return apply


def _block_token(value):
    """The first block's name token replaced (the "Save Header")."""
    def apply(level):
        old = level.lv1

        def lv1():
            data = bytearray(old())
            symbols, used, headers, entity = level.lv1_parts()
            struct.pack_into("<H", data, 24 + len(symbols), value)
            return bytes(data)
        level.lv1 = lv1
    return apply


def _first_field_size(value):
    """The size of the first field of the "Save Header" replaced."""
    def apply(level):
        old = level.lv1

        def lv1():
            data = bytearray(old())
            symbols, used, headers, entity = level.lv1_parts()
            struct.pack_into("<H", data, 24 + len(symbols) + 6, value)
            return bytes(data)
        level.lv1 = lv1
    return apply


def _music(cur, loop):
    return _set("music", (cur, loop, 7))


def _name_unterminated(section_index, record_name_at):
    """The first record's name loses its zero: the size byte still counts it."""
    def fn(s):
        b = bytearray(s)
        at = record_name_at
        size = b[at]
        b[at + size] = ord("x")
        return bytes(b)
    return _section(section_index, fn)


def _truncate_section(index, keep):
    return _section(index, lambda s: s[:keep(s)])


KINDS = {
    # ".lv1": the file header and sections
    "silent_tag": (_set("tagswap", True),),
    "silent_version": (_set("version100", True),),
    "symbols_negative": (_counts(lambda c: [-1, c[1], c[2], c[3]]),),
    "headers_negative": (_counts(lambda c: [c[0], c[1], -1, c[3]]),),
    "data_negative": (_counts(lambda c: [c[0], c[1], c[2], -8]),),
    "headers_zero": (_counts(lambda c: [c[0], c[1], 0, c[2] + c[3]]),),
    "nsymbols_negative": (_counts(lambda c: [c[0], -1, c[2], c[3]]),),
    "nsymbols_big": (_counts(lambda c: [c[0], 4096, c[2], c[3]]),),
    "nsymbols_zero": (_counts(lambda c: [c[0], 0, c[2], c[3]]),),
    "sizes_wrap": (_counts(lambda c: [0x7FFFFFF0, c[1], 0x7FFFFFF0, 0x7FFFFFF0]),),
    "sizes_short": (_counts(lambda c: [c[0], c[1], c[2], c[3] - 1]),),
    "sizes_long": (_counts(lambda c: [c[0], c[1], c[2], c[3] + 1]),),
    "cut_tag": (_cut(".lv1", _lv1_boundary("tag")),),
    "cut_counts": (_cut(".lv1", _lv1_boundary("counts")),),
    "cut_symbols": (_cut(".lv1", _lv1_boundary("symbols")),),
    "cut_headers": (_cut(".lv1", _lv1_boundary("headers")),),
    "cut_data": (_cut(".lv1", _lv1_boundary("data")),),
    "cut_end": (_cut(".lv1", _lv1_boundary("end")),),
    "symbols_cut_consistent": (_lv1_cut_consistent(0),),
    "headers_cut_consistent": (_lv1_cut_consistent(2),),
    "symbol_unterminated": (_symbols(lambda s: s[:-1] + b"x"),),
    "symbols_fewer": (_set("slots", 4000), _counts(lambda c: [c[0], 4001, c[2], c[3]])),
    "symbols_extra": (_set("slots", 4094), _counts(lambda c: [c[0], 4093, c[2], c[3]])),
    "token_out_of_range": (_block_token(5000),),
    "token_empty_slot": (_block_token(4000),),
    "field_size_beyond": (_first_field_size(0xFFFF),),
    "field_size_wrong": (_first_field_size(3),),
    # ".lv1": the save header
    "entities_over_limit": (_header("entityCount", i32(100000)),),
    "entities_negative": (_header("entityCount", i32(-1)),),
    "entities_zero": (_header("entityCount", i32(0)),),
    "connections_17": (_header("connectionCount", i32(17)),),
    "connections_negative": (_header("connectionCount", i32(-1)),),
    "connections_more_than_blocks": (_header("connectionCount", i32(2)),),
    "lightstyles_257": (_header("lightStyleCount", i32(257)),),
    "lightstyles_negative": (_header("lightStyleCount", i32(-1)),),
    "lightstyles_more_than_blocks": (_header("lightStyleCount", i32(2)),),
    "lightstyle_index_256": (_set("styles", [(256, "abc", 0.0)]),),
    "lightstyle_index_negative": (_set("styles", [(-1, "abc", 0.0)]),),
    "mapname_unterminated": (_header("mapName", b"a" * 32),),
    "mapname_other": (_header("mapName", chars("other", 32)),),
    "mapname_nasty": (_header("mapName", chars("../x", 32)),),
    # ".lv1": the entity table
    "row_location_negative": (_row(_crate, 1, -4),),
    "row_size_negative": (_row(_crate, 2, -4),),
    "row_beyond_data": (_row(_crate, 2, 100000),),
    "row_location_beyond": (_row(_crate, 1, 0x7FFFFFF0),),
    "row_id_other": (_row(_crate, 0, 3),),
    "row_second_world": (_row(_crate, 0, 0),),
    "row_bad_class": (_row(_crate, 4, "../x"),),
    "row_export_class": (_row(_crate, 4, "GiveFnptrsToDll"),),
    "row_class_unterminated_in_field": (_row(_crate, 4, "item_cr\0ate"),),
    # ".lv3"
    "patch_count_negative": (_set("patch_override", i32(-1)),),
    "patch_count_big": (_set("patch_override", i32(1000) + i32(1) * 1000),),
    "patch_count_mismatch": (_set("patch_override", i32(2) + i32(1)),),
    "patch_index_out": (_set("patch_override", i32(1) + i32(10000)),),
    "patch_index_negative": (_set("patch_override", i32(1) + i32(-1)),),
    "patch_cut": (_set("patch_override", i32(1)[:3]),),
    # ".lv2"
    "cl_cut_offsets": (_cut(".lv2", lambda level, data: 16),),
    "cl_offset_beyond": (_offsets(lambda o: [o[0], 1 << 20, o[2], o[3]]),),
    "cl_offset_negative": (_offsets(lambda o: [o[0], -5, o[2], o[3]]),),
    "cl_offset_inside_header": (_offsets(lambda o: [4, o[1], o[2], o[3]]),),
    "decal_count_negative": (_section(0, lambda s: i32(-1) + s[4:]),),
    "decal_count_big": (_section(0, lambda s: i32(8193) + s[4:]),),
    "decal_count_more_than_records": (_section(0, lambda s: i32(5) + s[4:]),),
    "decal_name_unterminated": (_name_unterminated(0, 4 + 12),),
    "decal_name_size_zero": (_section(0, lambda s: s[:16] + b"\0" + s[17:]),),
    "decal_cut": (_truncate_section(0, lambda s: len(s) - 2),),
    "static_count_negative": (_section(1, lambda s: i32(-1) + s[4:]),),
    "static_name_unterminated": (_name_unterminated(1, 4),),
    "static_cut": (_truncate_section(1, lambda s: len(s) - 1),),
    "sound_count_big": (_section(2, lambda s: i32(161) + s[4:]),),
    "sound_count_negative": (_section(2, lambda s: i32(-1) + s[4:]),),
    "sound_entnum_big": (_set("sounds", [("#12", (1, 2, 3), 30000, 1.0, 0.0, 0, 2, 100, 0)]),),
    "sound_entnum_negative": (_set("sounds", [("#12", (1, 2, 3), -2, 1.0, 0.0, 0, 2, 100, 0)]),),
    "sound_name_unterminated": (_name_unterminated(2, 4),),
    "sound_cut": (_truncate_section(2, lambda s: len(s) - 4),),
    "music_quote": (_music('a" ; quit', "loop"),),
    "music_semicolon": (_music("cur", "loop;quit"),),
    "music_newline": (_music("cur\nquit", "loop"),),
    "music_control": (_music("cur\x01", "loop"),),
    "music_unterminated": (_name_unterminated(3, 0),),
    "music_cut": (_truncate_section(3, lambda s: len(s) - 2),),
}


# Files that must load, at the edges of what the reader accepts.
VARIANTS = {
    # names longer than the fields they land in: cut to 63 characters
    "long_names": (_set("statics", [("models/" + "m" * 90 + ".mdl", (1, 1, 1), (0, 0, 0), 0, 0, 0, 0, 0, None)]),
                   _set("sounds", [("s" * 100, (1, 2, 3), 0, 1.0, 0.0, 1, 1, 100, 0)]),
                   _set("decals", [((1, 1, 1), "{" + "d" * 120, 0, 0, 4096, (0, 0, 1))])),
    # the view on the crate, the row after the player slots
    "view_crate": (lambda level: level.header.__setitem__("viewentity", i16(len(level.rows) - 3)),),
}


def _finish(level, files):
    """The two kinds that change the tag or the version of the ".lv1"."""
    files = dict(files)
    if getattr(level, "tagswap", False):
        files[".lv1"] = b"LVRO" + files[".lv1"][4:]
    if getattr(level, "version100", False):
        files[".lv1"] = files[".lv1"][:4] + i32(100) + files[".lv1"][8:]
    return files


def level_files(name, clients=8, kind=None):
    """The three files of a level, damaged or varied as kind says (None: valid)."""
    level = Level(name, clients)
    edits = []
    if kind is not None:
        if kind not in KINDS and kind not in VARIANTS:
            raise ValueError("unknown mutation %r" % kind)
        edits = KINDS.get(kind) or VARIANTS[kind]
    for edit in edits:
        if not getattr(edit, "after_build", False):
            edit(level)
    files = level.files()
    for edit in edits:
        if getattr(edit, "after_build", False):
            files = edit(level, files)
    return _finish(level, files)


def write_level(gamedir, name, clients=8, kind=None):
    os.makedirs(os.path.join(gamedir, "save"), exist_ok=True)
    for ext, data in level_files(name, clients, kind).items():
        with open(os.path.join(gamedir, "save", name.lower() + ext), "wb") as f:
            f.write(data)


def main(argv):
    if argv == ["--list"]:
        print("\n".join(KINDS))
        return 0
    if len(argv) >= 3 and argv[0] == "level":
        clients, kind = 8, None
        rest = argv[3:]
        while rest:
            if rest[0] == "--clients" and len(rest) > 1:
                clients = int(rest[1])
            elif rest[0] == "--mutate" and len(rest) > 1:
                kind = rest[1]
            else:
                print(__doc__, file=sys.stderr)
                return 2
            rest = rest[2:]
        write_level(argv[1], argv[2], clients, kind)
        return 0
    if len(argv) == 3 and argv[0] == "seeds":
        os.makedirs(argv[1], exist_ok=True)
        for kind in [None] + list(KINDS):
            files = level_files(argv[2], 2, kind)
            blob = struct.pack("<II", len(files[".lv1"]), len(files[".lv2"]))
            blob += files[".lv1"] + files[".lv2"] + files[".lv3"]
            with open(os.path.join(argv[1], kind or "valid"), "wb") as f:
                f.write(blob)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
