#!/usr/bin/env python3
"""savgen.py: writes and mutates saved games ("save/<name>.sav") for the
hostile-input tests, from the layout alone (no engine header is read).

A saved game, little-endian:
    "JSAV", version 101, data size, token count, token size,
    the token block (each slot's string with its zero, one zero for an
    empty slot), the data block (the "GameHeader" block, then the game's
    global state), then per level file: a 128-byte zero-padded name, an
    int32 size and the file's bytes.
The "GameHeader" block is a block record (int16 size, int16 token of the
block name, size bytes whose first byte counts the field records) and its
field records (int16 size, int16 token of the field name, the data).

    savgen.py write OUT.sav MAP COMMENT [NAME=FILE ...]   a save of those level files
    savgen.py mutate IN.sav OUTDIR                        every mutation of IN, one file each
    savgen.py levels OUTDIR MAP [CLIENTS]                 a save of MAP's level files from savegen.py
                                                          per damage it knows, and "valid.sav"
    savgen.py --list                                      the mutations
"""
import os
import struct
import sys

TAG = b"JSAV"
VERSION = 101
TOKENS = 4095
HEAD = 20
NAME_FIELD = 128


class Save:
    """A parsed save: tokens (list of str or None), data block, level files."""

    def __init__(self, tokens, data, files, version=VERSION):
        self.tokens = tokens
        self.data = data
        self.files = files  # list of (name bytes, content bytes)
        self.version = version

    def token_block(self):
        out = bytearray()
        for t in self.tokens:
            out += (t.encode("latin-1") if t else b"") + b"\0"
        return bytes(out)

    def pack(self):
        tokens = self.token_block()
        out = bytearray(TAG + struct.pack("<iiii", self.version, len(self.data), len(self.tokens), len(tokens)))
        out += tokens + self.data
        for name, content in self.files:
            out += name.ljust(NAME_FIELD, b"\0")[:NAME_FIELD] + struct.pack("<i", len(content)) + content
        return bytes(out)


def parse(raw):
    if raw[:4] != TAG:
        raise ValueError("not a saved game")
    version, dsize, tcount, tsize = struct.unpack_from("<iiii", raw, 4)
    block = raw[HEAD:HEAD + tsize]
    tokens = [(s.decode("latin-1") or None) for s in block.split(b"\0")[:-1]]
    tokens += [None] * (tcount - len(tokens))
    data = raw[HEAD + tsize:HEAD + tsize + dsize]
    files = []
    at = HEAD + tsize + dsize
    while at < len(raw):
        name = raw[at:at + NAME_FIELD].split(b"\0")[0]
        (size,) = struct.unpack_from("<i", raw, at + NAME_FIELD)
        start = at + NAME_FIELD + 4
        files.append((name, raw[start:start + size]))
        at = start + size
    return Save(tokens, data, files, version)


def _token(tokens, name):
    if name in tokens:
        return tokens.index(name)
    i = tokens.index(None, 1)
    tokens[i] = name
    return i


def game_header(tokens, map_name, comment, map_count):
    """The "GameHeader" block as a field writer lays it out."""
    fields = [("mapName", map_name.encode("latin-1").ljust(32, b"\0")[:32]),
              ("comment", comment.encode("latin-1").ljust(80, b"\0")[:80]),
              ("mapCount", struct.pack("<i", map_count))]
    out = bytearray(struct.pack("<hhH", 2, _token(tokens, "GameHeader"), len(fields)))
    for name, value in fields:
        out += struct.pack("<hh", len(value), _token(tokens, name)) + value
    return bytes(out)


def header_fields(save):
    """(offset of each field record in the data block, name, size) of the "GameHeader" block."""
    size, _tok = struct.unpack_from("<hh", save.data, 0)
    count = save.data[4]
    at = 4 + size
    out = []
    for _ in range(count):
        fsize, ftok = struct.unpack_from("<hh", save.data, at)
        out.append((at, save.tokens[ftok] if 0 <= ftok < len(save.tokens) else None, fsize))
        at += 4 + fsize
    return out


def write(map_name, comment, files, global_state=b""):
    tokens = [None] * TOKENS
    data = game_header(tokens, map_name, comment, len(files)) + global_state
    return Save(tokens, data, list(files)).pack()


def _with_field(save, field, value):
    for at, name, size in header_fields(save):
        if name == field:
            data = bytearray(save.data)
            data[at + 4:at + 4 + size] = value.ljust(size, b"\0")[:size]
            return Save(save.tokens, bytes(data), save.files, save.version).pack()
    raise ValueError("no field %s" % field)


def _patch32(raw, offset, value):
    out = bytearray(raw)
    struct.pack_into("<i", out, offset, value)
    return bytes(out)


def _entry_offsets(raw):
    _v, dsize, _c, tsize = struct.unpack_from("<iiii", raw, 4)
    at = HEAD + tsize + dsize
    out = []
    while at < len(raw):
        (size,) = struct.unpack_from("<i", raw, at + NAME_FIELD)
        out.append(at)
        at += NAME_FIELD + 4 + size
    return out


def _first_entry_of(save, ext):
    for i, (name, _content) in enumerate(save.files):
        if name.endswith(ext):
            return i
    raise ValueError("no %s entry" % ext)


def _with_entry(save, index, name=None, content=None):
    files = list(save.files)
    old_name, old_content = files[index]
    files[index] = (old_name if name is None else name, old_content if content is None else content)
    return Save(save.tokens, save.data, files, save.version).pack()


def mutations(raw):
    """Every hostile variant of a valid save: (name, bytes)."""
    save = parse(raw)
    _v, dsize, tcount, tsize = struct.unpack_from("<iiii", raw, 4)
    entries = _entry_offsets(raw)
    out = []

    # truncation at every section boundary and inside each section
    cuts = {"empty": 0, "tag": 4, "version": 8, "head": HEAD - 1, "tokens_half": HEAD + tsize // 2,
            "tokens_end": HEAD + tsize, "data_half": HEAD + tsize + dsize // 2}
    for i, at in enumerate(entries):
        cuts["entry%d_name" % i] = at + NAME_FIELD // 2
        cuts["entry%d_size" % i] = at + NAME_FIELD + 2
        (size,) = struct.unpack_from("<i", raw, at + NAME_FIELD)
        if size > 1:
            cuts["entry%d_data" % i] = at + NAME_FIELD + 4 + size // 2
    for name, at in cuts.items():
        out.append(("cut_" + name, raw[:at]))

    # the head
    out.append(("tag", b"XSAV" + raw[4:]))
    for v in (100, 102, 113):
        out.append(("version_%d" % v, _patch32(raw, 4, v)))
    for name, offset, values in (("data_size", 8, (-1, dsize + 1, 1 << 30, 0x7FFFFFFF)),
                                 ("token_count", 12, (0, -1, tcount + 1, 1 << 30)),
                                 ("token_size", 16, (0, -1, tsize + 1, 1 << 30))):
        for value in values:
            out.append(("%s_%d" % (name, value), _patch32(raw, offset, value)))

    # the token block
    unterminated = bytearray(raw)
    unterminated[HEAD + tsize - 1] = ord("x")
    out.append(("token_unterminated", bytes(unterminated)))
    used = sum(1 for t in save.tokens if t is not None)
    out.append(("token_more_than_count", _patch32(raw, 12, max(1, used - 1))))

    # the game header
    bad_block = bytearray(save.data)
    struct.pack_into("<h", bad_block, 2, 9999)
    out.append(("header_token_outside", Save(save.tokens, bytes(bad_block), save.files).pack()))
    struct.pack_into("<hh", bad_block, 0, -5, struct.unpack_from("<hh", save.data, 0)[1])
    out.append(("header_size_negative", Save(save.tokens, bytes(bad_block), save.files).pack()))
    other = bytearray(save.data)
    struct.pack_into("<h", other, 2, save.tokens.index("mapName"))
    out.append(("header_wrong_name", Save(save.tokens, bytes(other), save.files).pack()))
    for at, name, size in header_fields(save):
        grown = bytearray(save.data)
        struct.pack_into("<h", grown, at, len(save.data))
        out.append(("field_%s_beyond" % name, Save(save.tokens, bytes(grown), save.files).pack()))
    for value in (b"../evil", b"box;quit", b"nosuchmap", b"", b"x" * 32):
        out.append(("map_%s" % (value.decode().replace("/", "_").replace(";", "_") or "empty")[:24],
                    _with_field(save, "mapName", value)))
    for value in (0, -1, len(save.files) + 1, len(save.files) - 1, 1 << 30):
        out.append(("map_count_%d" % value, _with_field(save, "mapCount", struct.pack("<i", value))))

    # the level files
    for i, at in enumerate(entries):
        for value in (-1, 1 << 30):
            out.append(("entry%d_size_%d" % (i, value), _patch32(raw, at + NAME_FIELD, value)))
        unnamed = bytearray(raw)
        unnamed[at:at + NAME_FIELD] = b"a" * NAME_FIELD
        out.append(("entry%d_name_unterminated" % i, bytes(unnamed)))
    for label, name in (("up", b"../escape.lv1"), ("path", b"maps/x.lv1"), ("ext", b"autoexec.cfg"),
                        ("bare", b".lv1"), ("nasty", b"a;b.lv1")):
        out.append(("entry_name_" + label, _with_entry(save, 0, name=name)))
    lv1 = _first_entry_of(save, b".lv1")
    name, content = save.files[lv1]
    out.append(("lv1_tag", _with_entry(save, lv1, content=b"XXXX" + content[4:])))
    out.append(("lv1_sections", _with_entry(save, lv1, content=content + b"\0")))
    out.append(("lv1_negative", _with_entry(save, lv1, content=_patch32(content, 8, -4))))
    try:
        lv3 = _first_entry_of(save, b".lv3")
        out.append(("lv3_count", _with_entry(save, lv3, content=_patch32(save.files[lv3][1], 0, 1 << 20))))
    except ValueError:
        pass
    own = [(n, c) for n, c in save.files if not n.endswith(b".lv1")]
    out.append(("own_level_missing", Save(save.tokens, save.data, own).pack()))
    out.append(("trailing", raw + b"junk"))
    return out


def main(argv):
    if argv[:1] == ["--list"]:
        import io  # noqa: F401 (the names need a save; list those of a small one)
        sample = write("box", "sample", [(b"box.lv1", b"ORVL" + struct.pack("<iiiii", 101, 0, 0, 0, 0))])
        for name, _data in mutations(sample):
            print(name)
        return 0
    if len(argv) >= 4 and argv[0] == "write":
        files = []
        for item in argv[4:]:
            name, path = item.split("=", 1)
            with open(path, "rb") as f:
                files.append((name.encode("latin-1"), f.read()))
        with open(argv[1], "wb") as f:
            f.write(write(argv[2], argv[3], files))
        return 0
    if len(argv) in (3, 4) and argv[0] == "levels":
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import savegen  # the level files' own writer
        os.makedirs(argv[1], exist_ok=True)
        clients = int(argv[3]) if len(argv) == 4 else 8
        for kind in [None] + list(savegen.KINDS):
            files = savegen.level_files(argv[2], clients, kind)
            packed = [((argv[2].lower() + ext).encode("latin-1"), files[ext]) for ext in (".lv1", ".lv2", ".lv3")]
            with open(os.path.join(argv[1], (kind or "valid") + ".sav"), "wb") as f:
                f.write(write(argv[2], "packed", packed))
        return 0
    if len(argv) == 3 and argv[0] == "mutate":
        with open(argv[1], "rb") as f:
            raw = f.read()
        os.makedirs(argv[2], exist_ok=True)
        for name, data in mutations(raw):
            with open(os.path.join(argv[2], name + ".sav"), "wb") as f:
                f.write(data)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
