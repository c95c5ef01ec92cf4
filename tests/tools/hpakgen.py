#!/usr/bin/env python3
"""hpakgen.py - fixture generator for HPAK archives (".hpk").

Written from the on-disk layout alone (it shares nothing with the engine's
headers), so a layout mistake in the engine's readers or writers shows up as
a failing test instead of being mirrored here.

HPAK: header "HPAK", int32 version (1), int32 dirofs; the lumps' data from
      offset 12 on; at dirofs the directory: int32 count, then count entries
      of 144 bytes: the 136-byte resource record, int32 seek, int32 size.
Resource record: name[64] NUL-padded, int32 type, int32 index, int32
      download_size, uint8 flags, md5[16], uint8 playernum, reserved[32],
      2 bytes of alignment, two 4-byte list links (0 in every file).
All numbers little-endian. An archive the engine writes keeps its directory
in descending order of the MD5 digest (first byte most significant).

A lump description (dict): "name", "type" (default 3, a decal), data as
"text", "hex", "size" (that many bytes of a fixed pattern) or "file" (a path
to read), "prefix" (hex: the pattern's first four bytes count up from 0 until
the digest begins with these bytes), and optional "index", "flags",
"playernum", "reserved_hex"; overrides of what is stored: "md5" (hex),
"download_size", "seek", "length" (the entry's size field).

Python use:
    from hpakgen import hpak_bytes, lump_data, md5_of
    hpak_bytes([{"name": "a.wad", "size": 2000}], order="sorted")

Command line (for C++ tests):
    hpakgen.py hpak OUT SPEC_JSON   SPEC: {"lumps": [...], "order": "given" | "sorted" | [i, ...],
                                           "ident": "HPAK", "version": 1, "dirofs": n,
                                           "count": n, "truncate": n, "pad": n}
    hpakgen.py lump OUT SPEC_JSON   the data bytes of one lump description
SPEC_JSON is the JSON text itself, or @path to read it from a file.
"""
import hashlib
import json
import os
import struct
import sys

HEADER = 12
RESOURCE = 136
ENTRY = 144


def _pattern(size):
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


def lump_data(lump):
    """The data bytes of a lump description."""
    if "text" in lump:
        data = lump["text"].encode("latin-1")
    elif "hex" in lump:
        data = bytes.fromhex(lump["hex"])
    elif "file" in lump:
        with open(lump["file"], "rb") as f:
            data = f.read()
    else:
        data = _pattern(lump.get("size", 0))
    prefix = bytes.fromhex(lump.get("prefix", ""))
    if not prefix:
        return data
    if len(data) < 4:
        raise ValueError("a prefix search needs at least 4 bytes of data")
    for counter in range(1 << 24):
        tried = struct.pack("<I", counter) + data[4:]
        if hashlib.md5(tried).digest().startswith(prefix):
            return tried
    raise ValueError("no data found for digest prefix %s" % lump["prefix"])


def md5_of(data):
    return hashlib.md5(data).digest()


def _name(text):
    """64 bytes, NUL-padded; a name of all 64 has no NUL (as a careless writer leaves it)."""
    raw = text.encode("latin-1")
    if len(raw) > 64:
        raise ValueError("a stored name holds at most 64 bytes: %r" % text)
    return raw + b"\0" * (64 - len(raw))


def resource_bytes(lump, data, digest):
    """The 136 bytes of one resource record."""
    reserved = bytes.fromhex(lump.get("reserved_hex", ""))
    out = _name(lump.get("name", "lump.dat"))
    out += struct.pack("<iii", lump.get("type", 3), lump.get("index", 0),
                       lump.get("download_size", len(data)))
    out += struct.pack("<B", lump.get("flags", 0))
    out += digest
    out += struct.pack("<B", lump.get("playernum", 0))
    out += reserved.ljust(32, b"\0")[:32]
    out += b"\0\0"                 # alignment
    out += struct.pack("<ii", 0, 0)  # the links
    assert len(out) == RESOURCE
    return out


def hpak_bytes(lumps, order="given", ident=b"HPAK", version=1, dirofs=None, count=None,
               truncate=None, pad=0):
    """An HPAK archive: the lumps' data in the given order from offset 12,
    pad zero bytes after them, then the directory in `order` ("given",
    "sorted" by descending digest, or a list of lump positions)."""
    body = bytearray()
    entries = []
    for lump in lumps:
        data = lump_data(lump)
        digest = bytes.fromhex(lump["md5"]) if "md5" in lump else md5_of(data)
        seek = HEADER + len(body)
        body += data
        entry = resource_bytes(lump, data, digest)
        entry += struct.pack("<ii", lump.get("seek", seek), lump.get("length", len(data)))
        entries.append((digest, entry))
    body += b"\0" * pad

    if order == "sorted":
        listed = [e for _, e in sorted(entries, key=lambda de: de[0], reverse=True)]
    elif order == "given":
        listed = [e for _, e in entries]
    else:
        listed = [entries[i][1] for i in order]

    ofs = HEADER + len(body)
    ident = ident.encode("latin-1") if isinstance(ident, str) else ident
    out = bytearray(ident[:4].ljust(4, b"\0"))
    out += struct.pack("<ii", version, ofs if dirofs is None else dirofs)
    out += body
    out += struct.pack("<i", len(listed) if count is None else count)
    for e in listed:
        out += e
    if truncate is not None:
        out = out[:truncate]
    return bytes(out)


def _spec_hpak(spec):
    return hpak_bytes(spec.get("lumps", []), order=spec.get("order", "given"),
                      ident=spec.get("ident", "HPAK"), version=spec.get("version", 1),
                      dirofs=spec.get("dirofs"), count=spec.get("count"),
                      truncate=spec.get("truncate"), pad=spec.get("pad", 0))


def _load_spec(text):
    if text.startswith("@"):
        with open(text[1:], encoding="utf-8") as f:
            return json.load(f)
    return json.loads(text)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("hpak", "lump"):
        sys.stderr.write("usage: hpakgen.py hpak|lump OUT SPEC_JSON\n")
        return 2
    kind, out, spec = argv[1], argv[2], _load_spec(argv[3])
    data = _spec_hpak(spec) if kind == "hpak" else lump_data(spec)
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
