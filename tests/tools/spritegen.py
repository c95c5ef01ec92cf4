#!/usr/bin/env python3
"""spritegen.py - fixture generator for sprite files (".spr", "IDSP" 2).

Written from the file layout alone: a 40-byte header of little-endian int32s
(ident "IDSP", version, type, texFormat, boundingradius, width, height,
numframes, facetype, synctype), then data the server never reads: an int16
palette size (256) with its RGB triples, and for each frame an int32 frame
type 0, a 16-byte frame header (origin x, origin y, width, height) and
width x height palette indexes.

Description (dict, every key optional): "ident" (4 characters), "version",
"type", "texFormat", "radius", "width", "height", "numframes" (the header's
count), "frames" (frames actually written, default numframes, at most 64),
"truncate" (cut the file to n bytes).

Command line (for C++ tests):
    spritegen.py sprite OUT SPEC_JSON   SPEC_JSON: the JSON text or @path
"""
import json
import struct
import sys


def sprite_bytes(desc):
    w = desc.get("width", 8)
    h = desc.get("height", 8)
    n = desc.get("numframes", 1)
    data = desc.get("ident", "IDSP").encode("latin-1")[:4].ljust(4, b"\0")
    data += struct.pack("<9i", desc.get("version", 2), desc.get("type", 0), desc.get("texFormat", 0),
                        desc.get("radius", 0), w, h, n, desc.get("facetype", 0), desc.get("synctype", 0))
    data += struct.pack("<h", 256) + bytes(768)
    pw, ph = max(0, min(w, 64)), max(0, min(h, 64))
    for _ in range(min(desc.get("frames", n), 64) if n > 0 else 0):
        data += struct.pack("<i", 0) + struct.pack("<4i", -(pw // 2), ph // 2, pw, ph) + bytes(pw * ph)
    if "truncate" in desc:
        data = data[: desc["truncate"]]
    return data


def main(argv):
    if len(argv) != 4 or argv[1] != "sprite":
        sys.stderr.write(__doc__)
        return 2
    spec = argv[3]
    if spec.startswith("@"):
        with open(spec[1:]) as f:
            spec = f.read()
    with open(argv[2], "wb") as f:
        f.write(sprite_bytes(json.loads(spec)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
