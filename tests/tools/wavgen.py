#!/usr/bin/env python3
"""wavgen.py - fixture generator for RIFF/WAVE sound files.

Written from the file layout alone (it shares nothing with the engine's
headers), so that a layout mistake in the engine's reader shows up as a
failing test instead of being mirrored here.

Layout: "RIFF", int32 length of the rest, "WAVE", then chunks, each a 4-byte
tag, an int32 payload length and the payload padded to an even length:
  "fmt "  int16 format tag (1 PCM, 85 MPEG layer III), int16 channels,
          int32 rate, int32 byte rate, int16 block align, int16 bits
  "cue "  int32 count, then per cue point id, position, "data", chunk start,
          block start, sample offset (int32 each)
  "LIST"  "adtl", then "ltxt" of 20 bytes: cue id, sample length,
          purpose "mark", country, language, dialect, code page
  "data"  the samples
All numbers little-endian. With no cue and no extra chunk, "fmt " comes first
and "data" right after it: the canonical 44-byte header.

Spec (JSON), every key optional:
  format (1), channels (1), rate (22050), bits (16), byte_rate and
  block_align (derived), fmt_size (16: the payload bytes of "fmt " written)
  data: "data_bytes" n (a fixed pattern) | "data_hex" | "samples" [ints in
        the sample width] | "data_file" (a path to read)
  data_length   the length the "data" chunk claims (default: its real size)
  cue n         a cue chunk whose first point starts at sample n
  mark n        a LIST/ltxt "mark" chunk of n samples after the cue chunk
  extra [{"tag": "junk", "size": n}]  chunks put before "data"
  riff, wave    replace the tags "RIFF" and "WAVE"
  omit [tags]   chunks left out ("fmt ", "data")
  truncate n    the file cut to n bytes
  pad n         n zero bytes after everything

Command line (for C++ tests):
    wavgen.py wav OUT SPEC_JSON     SPEC_JSON is the JSON text, or @path
"""
import json
import os
import struct
import sys


def chunk(tag, payload, length=None):
    if length is None:
        length = len(payload)
    body = payload + (b"\0" if len(payload) % 2 else b"")
    return tag.encode("latin-1")[:4].ljust(4, b" ") + struct.pack("<i", length) + body


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def data_bytes(spec):
    bits = spec.get("bits", 16)
    if "data_hex" in spec:
        return bytes.fromhex(spec["data_hex"])
    if "data_file" in spec:
        with open(spec["data_file"], "rb") as f:
            return f.read()
    if "samples" in spec:
        fmt = {8: "<B", 16: "<h", 24: None, 32: "<i"}[bits]
        if fmt is None:
            return b"".join(struct.pack("<i", s)[:3] for s in spec["samples"])
        return b"".join(struct.pack(fmt, s) for s in spec["samples"])
    return pattern(spec.get("data_bytes", 0))


def wav_bytes(spec):
    channels = spec.get("channels", 1)
    rate = spec.get("rate", 22050)
    bits = spec.get("bits", 16)
    block_align = spec.get("block_align", channels * bits // 8)
    byte_rate = spec.get("byte_rate", rate * block_align)
    omit = set(spec.get("omit", []))

    fmt = struct.pack("<hhiihh", spec.get("format", 1), channels, rate, byte_rate, block_align, bits)
    fmt = fmt[: spec.get("fmt_size", 16)]
    chunks = b""
    if "fmt " not in omit:
        chunks += chunk("fmt ", fmt)
    if "cue" in spec:
        point = struct.pack("<ii4siii", 1, 0, b"data", 0, 0, spec["cue"])
        chunks += chunk("cue ", struct.pack("<i", 1) + point)
    if "mark" in spec:
        ltxt = struct.pack("<ii4shhhh", 1, spec["mark"], b"mark", 0, 0, 0, 0)
        chunks += chunk("LIST", b"adtl" + chunk("ltxt", ltxt))
    for extra in spec.get("extra", []):
        chunks += chunk(extra["tag"], pattern(extra.get("size", 0)))
    if "data" not in omit:
        data = data_bytes(spec)
        chunks += chunk("data", data, spec.get("data_length"))

    body = spec.get("wave", "WAVE").encode("latin-1") + chunks
    out = spec.get("riff", "RIFF").encode("latin-1") + struct.pack("<i", len(body)) + body
    if "truncate" in spec:
        out = out[: spec["truncate"]]
    return out + b"\0" * spec.get("pad", 0)


def main(argv):
    if len(argv) != 4 or argv[1] != "wav":
        sys.stderr.write(__doc__)
        return 2
    text = argv[3]
    if text.startswith("@"):
        with open(text[1:]) as f:
            text = f.read()
    if os.path.dirname(argv[2]):
        os.makedirs(os.path.dirname(argv[2]), exist_ok=True)
    with open(argv[2], "wb") as f:
        f.write(wav_bytes(json.loads(text)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
