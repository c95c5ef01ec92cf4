#!/usr/bin/env python3
"""fsgen.py - fixture generator for PAK and WAD2/WAD3 archives and game trees.

Written from the on-disk record layouts alone (it shares nothing with the
engine's headers), so a layout mistake in the engine shows up as a failing
test instead of being mirrored here.

PAK: header "PACK", int32 dirofs, int32 dirlen; directory of 64-byte entries
     (name[56] NUL-padded, int32 filepos, int32 filelen).
WAD: header "WAD2"/"WAD3", int32 numlumps, int32 infotableofs; table of
     32-byte entries (int32 filepos, disksize, size; int8 type, attribs,
     img_type, pad; name[16]).
All numbers little-endian.

Python use:
    from fsgen import pak_bytes, wad_bytes, write_tree
    pak_bytes([("maps/a.bsp", b"data"), {"name": "x", "data": b"", "filelen": -1}])
    wad_bytes([{"name": "*WATER1", "type": 67, "data": b"mip"}], ident="WAD2")
    write_tree(root, {"vudud/CFG/Mixed.CFG": "echo hi",
                      "vudud/pak0.pak": {"pak": [...]}}, mtimes={"vudud/pak0.pak": 1000})

Command line (for C++ tests and benches):
    fsgen.py pak OUT SPEC_JSON     SPEC: {"entries": [...], "dirofs":.., "dirlen":.., "ident":..}
    fsgen.py wad OUT SPEC_JSON     SPEC: {"lumps": [...], "ident":.., "numlumps":.., "infotableofs":..}
    fsgen.py tree ROOT SPEC_JSON   SPEC: {"files": {relpath: content}, "mtimes": {relpath: seconds}}
SPEC_JSON is the JSON text itself, or @path to read it from a file. Content
in JSON: a string (text), {"text": s}, {"hex": h}, {"size": n} (n bytes of a
repeating pattern), {"file": path} (a copy of that file), {"pak": spec}, {"wad": spec}, {"dir": true}.
"""
import json
import os
import struct
import sys

PAK_HEADER = 12
PAK_ENTRY = 64
WAD_HEADER = 12
WAD_LUMP = 32


def _data(item):
    """Bytes of a content description (see the module text)."""
    if isinstance(item, (bytes, bytearray)):
        return bytes(item)
    if isinstance(item, str):
        return item.encode("latin-1")
    if "data" in item:
        return _data(item["data"])
    if "text" in item:
        return item["text"].encode("latin-1")
    if "hex" in item:
        return bytes.fromhex(item["hex"])
    if "file" in item:
        with open(item["file"], "rb") as f:
            return f.read()
    if "size" in item and "name" not in item:
        return bytes((i * 7 + 3) & 0xFF for i in range(item["size"]))
    if "fill" in item:
        return bytes((i * 7 + 3) & 0xFF for i in range(item["fill"]))
    return b""


def _name(raw, size):
    b = raw.encode("latin-1") if isinstance(raw, str) else bytes(raw)
    if len(b) > size:
        raise ValueError("name longer than %d bytes: %r" % (size, raw))
    return b + b"\0" * (size - len(b))


def pak_bytes(entries, ident=b"PACK", dirofs=None, dirlen=None, extra_dir=b"", truncate=None):
    """A PAK archive. entries: (name, data) pairs or dicts with name, data
    (or text/hex/fill) and optional filepos/filelen overrides. The data follows
    the header; the directory comes last. dirofs/dirlen override the header,
    extra_dir is appended raw to the directory, truncate cuts the file."""
    body = bytearray()
    table = bytearray()
    for e in entries:
        if isinstance(e, (tuple, list)):
            e = {"name": e[0], "data": e[1]}
        data = _data(e)
        pos = PAK_HEADER + len(body)
        body += data
        table += _name(e["name"], 56)
        table += struct.pack("<ii", e.get("filepos", pos), e.get("filelen", len(data)))
    table += extra_dir
    ofs = PAK_HEADER + len(body)
    ident = ident.encode("latin-1") if isinstance(ident, str) else ident
    out = bytearray(ident[:4].ljust(4, b"\0"))
    out += struct.pack("<ii", ofs if dirofs is None else dirofs,
                       len(table) if dirlen is None else dirlen)
    out += body + table
    if truncate is not None:
        out = out[:truncate]
    return bytes(out)


def wad_bytes(lumps, ident=b"WAD3", numlumps=None, infotableofs=None, truncate=None):
    """A WAD archive. lumps: dicts with name, type (default 67), img_type,
    attribs, data (or text/hex/fill) and optional filepos/disksize/size
    overrides. Data follows the header; the lump table comes last."""
    body = bytearray()
    table = bytearray()
    for l in lumps:
        data = _data(l)
        pos = WAD_HEADER + len(body)
        body += data
        table += struct.pack("<iii", l.get("filepos", pos), l.get("disksize", len(data)),
                             l.get("size", len(data)))
        table += struct.pack("<bbbb", l.get("type", 67), l.get("attribs", 0),
                             l.get("img_type", 0), l.get("pad", 0))
        table += _name(l["name"], 16)
    ident = ident.encode("latin-1") if isinstance(ident, str) else ident
    out = bytearray(ident[:4].ljust(4, b"\0"))
    out += struct.pack("<ii", len(lumps) if numlumps is None else numlumps,
                       WAD_HEADER + len(body) if infotableofs is None else infotableofs)
    out += body + table
    if truncate is not None:
        out = out[:truncate]
    return bytes(out)


def _spec_pak(spec):
    if isinstance(spec, list):
        spec = {"entries": spec}
    return pak_bytes(spec.get("entries", []), ident=spec.get("ident", "PACK"),
                     dirofs=spec.get("dirofs"), dirlen=spec.get("dirlen"),
                     extra_dir=bytes.fromhex(spec.get("extra_dir_hex", "")),
                     truncate=spec.get("truncate"))


def _spec_wad(spec):
    if isinstance(spec, list):
        spec = {"lumps": spec}
    return wad_bytes(spec.get("lumps", []), ident=spec.get("ident", "WAD3"),
                     numlumps=spec.get("numlumps"), infotableofs=spec.get("infotableofs"),
                     truncate=spec.get("truncate"))


def content_bytes(content):
    """Bytes for one tree entry: bytes, text, or a dict naming a pak/wad spec."""
    if isinstance(content, dict):
        if "pak" in content:
            return _spec_pak(content["pak"])
        if "wad" in content:
            return _spec_wad(content["wad"])
    return _data(content)


def write_tree(root, files, mtimes=None):
    """Writes files ({relpath: content}) under root, making directories as
    needed; a content of {"dir": True} makes an empty directory. mtimes
    ({relpath: seconds}) is applied last, deepest paths first, so setting a
    file does not disturb a directory time set here."""
    root = os.fspath(root)
    for rel, content in files.items():
        path = os.path.join(root, rel)
        if isinstance(content, dict) and content.get("dir"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path) or root, exist_ok=True)
        with open(path, "wb") as f:
            f.write(content_bytes(content))
    for rel in sorted((mtimes or {}).keys(), key=lambda p: -p.count("/")):
        t = mtimes[rel]
        os.utime(os.path.join(root, rel), (t, t))
    return root


def _load_spec(text):
    if text.startswith("@"):
        with open(text[1:], encoding="utf-8") as f:
            return json.load(f)
    return json.loads(text)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("pak", "wad", "tree"):
        sys.stderr.write("usage: fsgen.py pak|wad|tree OUT SPEC_JSON\n")
        return 2
    kind, out, spec = argv[1], argv[2], _load_spec(argv[3])
    if kind == "tree":
        write_tree(out, spec.get("files", {}), spec.get("mtimes"))
        return 0
    data = _spec_pak(spec) if kind == "pak" else _spec_wad(spec)
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
