#!/usr/bin/env python3
"""studiogen.py - fixture generator for studio models (".mdl", "IDST" 10) and
their sequence-group files ("IDSQ").

Written from the file layout alone (it shares nothing with the engine's
headers), so a layout mistake in the engine's reader shows up as a failing
test instead of being mirrored here. All numbers little-endian; every "index"
is a byte offset from the start of the file holding the data.

Header (244 bytes): ident 0, version 4, name[64] 8, length 72, eyeposition 76,
  min 88, max 100, bbmin 112, bbmax 124, flags 136, then count/index pairs:
  bones 140, controllers 148, hitboxes 156, sequences 164, seqgroups 172,
  textures 180 (+ texturedataindex 188), skinref 192, skinfamilies 196,
  skinindex 200, bodyparts 204, attachments 212, soundtable..soundgroupindex
  220-232, transitions 236.
Bone 112: name[32], parent, flags, bonecontroller[6], value[6], scale[6].
Controller 24: bone, type, start, end, rest, index.
Hitbox 32: bone, group, bbmin[3], bbmax[3].
Sequence group 104: label[32], name[64], cache, data.
Sequence 176: label[32], fps 32, flags 36, activity, actweight, numevents,
  eventindex, numframes 56, numpivots, pivotindex, motiontype 68,
  motionbone 72, linearmovement 76, automoveposindex 88, automoveangleindex
  92, bbmin 96, bbmax 108, numblends 120, animindex 124, blendtype[2] 128,
  blendstart[2] 136, blendend[2] 144, blendparent 152, seqgroup 156,
  entrynode, exitnode, nodeflags, nextseq.
Anim record 12: ushort offset[6], from the record to the channel's values.
Channel values: runs of {byte valid, byte total} followed by valid int16s;
  the run covers total frames, those past valid repeat the last value.
Attachment 88: name[32], type, bone, org[3], vectors[3][3].
Body part 76: name[64], nummodels, base, modelindex.
Submodel 112: name[64], type, boundingradius, nummesh, meshindex, numverts,
  vertinfoindex, vertindex (numverts float triples), numnorms, norminfoindex,
  normindex, numgroups, groupindex.

Description (dict, every key optional):
  "name", "flags", "bbmin", "bbmax",
  "bones": [{"name", "parent", "controllers": [6 ints], "value": [6], "scale": [6]}],
  "controllers": [{"bone", "type", "start", "end", "rest", "index"}],
  "hitboxes": [{"bone", "group", "bbmin", "bbmax"}],
  "seqgroups": [{"label", "name", "ident"}]  (group 0 is the main file; default
                one group; "ident" of a group file, default "IDSQ"),
  "sequences": [{"label", "fps", "flags", "numframes", "motiontype", "motionbone",
                 "seqgroup", "numblends" (default: len(blends)),
                 "blends": [ [per bone: [6 channels: null or [frame values]
                                          or {"runs": [[valid, total, [values]], ...]}]] ]}],
  "bodyparts": [{"name", "models": [{"name", "verts": [[x, y, z], ...]}]}],
  "attachments": [{"name", "bone", "org"}],
  broken variants: "ident", "version", "length", "header": {field: value}
  (raw header ints written over the computed ones), "truncate": n (cut the
  file to n bytes), "pad": n (zero bytes appended, counted in length).

Python use:
    from studiogen import studio_files
    files = studio_files(desc)   # {"": main bytes, "01": group 1 bytes, ...}

Command line (for C++ tests):
    studiogen.py studio OUT SPEC_JSON   writes OUT and, for each group g > 0,
                                        OUT without ".mdl" + "%02d.mdl" % g
    studiogen.py player OUT             writes the sample game's player model
SPEC_JSON is the JSON text itself, or @path to read it from a file.
"""
import json
import struct
import sys

HEADER = 244
BONE = 112
CONTROLLER = 24
HITBOX = 32
SEQGROUP = 104
SEQUENCE = 176
ANIM = 12
ATTACHMENT = 88
BODYPART = 76
SUBMODEL = 112

HEADER_FIELDS = {
    "ident": 0, "version": 4, "length": 72, "flags": 136,
    "numbones": 140, "boneindex": 144, "numbonecontrollers": 148, "bonecontrollerindex": 152,
    "numhitboxes": 156, "hitboxindex": 160, "numseq": 164, "seqindex": 168,
    "numseqgroups": 172, "seqgroupindex": 176, "numtextures": 180, "textureindex": 184,
    "texturedataindex": 188, "numskinref": 192, "numskinfamilies": 196, "skinindex": 200,
    "numbodyparts": 204, "bodypartindex": 208, "numattachments": 212, "attachmentindex": 216,
    "soundtable": 220, "soundindex": 224, "soundgroups": 228, "soundgroupindex": 232,
    "numtransitions": 236, "transitionindex": 240,
}


def _name(text, size):
    raw = text.encode("latin-1")[: size - 1]
    return raw + b"\0" * (size - len(raw))


def _vec(v):
    v = list(v) if v is not None else [0.0, 0.0, 0.0]
    return struct.pack("<3f", *v)


def encode_channel(frames):
    """Runs for a list of per-frame int16 values: chunks of at most 255
    frames, each storing values up to where only repeats of its last one
    remain. A dict {"runs": [[valid, total, [values]], ...]} is written as given."""
    if isinstance(frames, dict):
        out = b""
        for valid, total, values in frames["runs"]:
            out += struct.pack("<BB", valid, total) + struct.pack("<%dh" % len(values), *values)
        return out
    out = b""
    i = 0
    while i < len(frames):
        chunk = frames[i : i + 255]
        valid = len(chunk)
        while valid > 1 and chunk[valid - 1] == chunk[valid - 2]:
            valid -= 1
        out += struct.pack("<BB", valid, len(chunk)) + struct.pack("<%dh" % valid, *chunk[:valid])
        i += len(chunk)
    return out


def _anim_block(blends, numbones):
    """Anim records of every blend and bone, then the channel values."""
    records = len(blends) * numbones * ANIM
    data = b""
    recs = b""
    for b, bones in enumerate(blends):
        for j in range(numbones):
            channels = bones[j] if j < len(bones) else [None] * 6
            offsets = []
            rec_at = (b * numbones + j) * ANIM
            for c in range(6):
                ch = channels[c] if c < len(channels) else None
                if ch is None:
                    offsets.append(0)
                    continue
                at = records + len(data)
                offsets.append(at - rec_at)
                data += encode_channel(ch)
            if any(o > 0xFFFF for o in offsets):
                raise ValueError("channel offset beyond 16 bits")
            recs += struct.pack("<6H", *offsets)
    return recs + data


def studio_files(desc):
    """The main file and the sequence-group files: {"": bytes, "01": bytes, ...}."""
    bones = desc.get("bones", [])
    controllers = desc.get("controllers", [])
    hitboxes = desc.get("hitboxes", [])
    groups = desc.get("seqgroups", [{"label": "default", "name": ""}])
    seqs = desc.get("sequences", [])
    parts = desc.get("bodyparts", [])
    atts = desc.get("attachments", [])
    numbones = len(bones)

    body = bytearray()

    def place(blob):
        at = HEADER + len(body)
        body.extend(blob)
        return at

    boneindex = place(b"".join(
        _name(b.get("name", "bone%d" % i), 32)
        + struct.pack("<ii", b.get("parent", -1 if i == 0 else i - 1), b.get("flags", 0))
        + struct.pack("<6i", *b.get("controllers", [-1] * 6))
        + struct.pack("<6f", *b.get("value", [0.0] * 6))
        + struct.pack("<6f", *b.get("scale", [1.0] * 6))
        for i, b in enumerate(bones)))
    ctlindex = place(b"".join(
        struct.pack("<iiffii", c.get("bone", 0), c.get("type", 0), c.get("start", 0.0), c.get("end", 0.0),
                    c.get("rest", 0), c.get("index", 0)) for c in controllers))
    hbindex = place(b"".join(
        struct.pack("<ii", h.get("bone", 0), h.get("group", 0)) + _vec(h.get("bbmin")) + _vec(h.get("bbmax"))
        for h in hitboxes))
    grpindex = place(b"".join(
        _name(g.get("label", ""), 32) + _name(g.get("name", ""), 64) + struct.pack("<ii", 0, 0) for g in groups))
    seqindex = place(b"\0" * (SEQUENCE * len(seqs)))

    # body parts, then their submodels directly after them, then the vertices
    partindex = place(b"\0" * (BODYPART * len(parts)))
    models = [m for p in parts for m in p.get("models", [])]
    modelindex = place(b"\0" * (SUBMODEL * len(models)))
    k = 0
    for i, p in enumerate(parts):
        ms = p.get("models", [])
        rec = _name(p.get("name", "part%d" % i), 64) + struct.pack("<iii", p.get("nummodels", len(ms)), p.get("base", 1),
                                                                  modelindex + k * SUBMODEL)
        body[partindex - HEADER + i * BODYPART : partindex - HEADER + (i + 1) * BODYPART] = rec
        k += len(ms)
    for i, m in enumerate(models):
        verts = m.get("verts", [])
        vindex = place(b"".join(struct.pack("<3f", *v) for v in verts))
        rec = (_name(m.get("name", "model%d" % i), 64) + struct.pack("<ifii", 0, 0.0, 0, 0)
               + struct.pack("<iii", len(verts), 0, vindex) + struct.pack("<iiiii", 0, 0, 0, 0, 0))
        at = modelindex - HEADER + i * SUBMODEL
        body[at : at + SUBMODEL] = rec

    attindex = place(b"".join(
        _name(a.get("name", ""), 32) + struct.pack("<ii", a.get("type", 0), a.get("bone", 0)) + _vec(a.get("org"))
        + b"\0" * 36 for a in atts))

    groupdata = {g: bytearray(groups[g].get("ident", "IDSQ").encode("latin-1")[:4] + struct.pack("<i", 10) + _name(groups[g].get("name", ""), 64)
                              + struct.pack("<i", 0)) for g in range(1, len(groups))}
    for i, s in enumerate(seqs):
        blends = s.get("blends", [[]])
        g = s.get("seqgroup", 0)
        if g == 0:
            animindex = HEADER + len(body)
            body.extend(_anim_block(blends, numbones))
        else:
            gd = groupdata.setdefault(g, bytearray(b"IDSQ" + b"\0" * 72))
            animindex = len(gd)
            gd.extend(_anim_block(blends, numbones))
        animindex = s.get("animindex", animindex)
        rec = (_name(s.get("label", "seq%d" % i), 32)
               + struct.pack("<fiiiiiiiii", s.get("fps", 30.0), s.get("flags", 0), 0, 0, 0, 0, s.get("numframes", 1), 0, 0,
                             s.get("motiontype", 0))
               + struct.pack("<i", s.get("motionbone", 0)) + _vec(None) + struct.pack("<ii", 0, 0)
               + _vec(s.get("bbmin")) + _vec(s.get("bbmax"))
               + struct.pack("<ii", s.get("numblends", len(blends)), animindex)
               + struct.pack("<ii", 0, 0) + struct.pack("<ff", 0.0, 0.0) + struct.pack("<ff", 1.0, 1.0)
               + struct.pack("<ii", 0, g) + struct.pack("<iiii", 0, 0, 0, 0))
        assert len(rec) == SEQUENCE
        at = seqindex - HEADER + i * SEQUENCE
        body[at : at + SEQUENCE] = rec

    body.extend(b"\0" * desc.get("pad", 0))
    length = HEADER + len(body)
    hdr = bytearray(HEADER)
    hdr[0:4] = desc.get("ident", "IDST").encode("latin-1")[:4]
    struct.pack_into("<i", hdr, 4, desc.get("version", 10))
    hdr[8:72] = _name(desc.get("name", "test.mdl"), 64)
    struct.pack_into("<i", hdr, 72, length)
    hdr[112:124] = _vec(desc.get("bbmin"))
    hdr[124:136] = _vec(desc.get("bbmax"))
    counts = {
        "flags": desc.get("flags", 0),
        "numbones": numbones, "boneindex": boneindex,
        "numbonecontrollers": len(controllers), "bonecontrollerindex": ctlindex,
        "numhitboxes": len(hitboxes), "hitboxindex": hbindex,
        "numseq": len(seqs), "seqindex": seqindex,
        "numseqgroups": len(groups), "seqgroupindex": grpindex,
        "numbodyparts": len(parts), "bodypartindex": partindex,
        "numattachments": len(atts), "attachmentindex": attindex,
    }
    if "length" in desc:
        counts["length"] = desc["length"]
    counts.update(desc.get("header", {}))
    for field, value in counts.items():
        struct.pack_into("<i", hdr, HEADER_FIELDS[field], value)
    main = bytes(hdr) + bytes(body)
    if "truncate" in desc:
        main = main[: desc["truncate"]]
    files = {"": main}
    for g, gd in groupdata.items():
        files["%02d" % g] = bytes(gd)
    return files


# The sample game's player: one bone at the hull's centre (the player's
# origin), hitboxes for head, chest and legs inside the standing hull
# (x and y -16..16, z -36..36) and one still sequence. Groups are the usual
# hit groups: 1 head, 2 chest, 6 left leg.
PLAYER = {
    "name": "player.mdl",
    "bbmin": [-16, -16, -36], "bbmax": [16, 16, 36],
    "bones": [{"name": "Bip01"}],
    "hitboxes": [
        {"bone": 0, "group": 1, "bbmin": [-6, -6, 22], "bbmax": [6, 6, 36]},
        {"bone": 0, "group": 2, "bbmin": [-14, -10, -2], "bbmax": [14, 10, 22]},
        {"bone": 0, "group": 6, "bbmin": [-10, -8, -36], "bbmax": [10, 8, -2]},
    ],
    "sequences": [{"label": "idle", "fps": 10.0, "numframes": 1,
                   "bbmin": [-16, -16, -36], "bbmax": [16, 16, 36]}],
}


def write_player(out):
    """the sample game's "models/player.mdl" at out"""
    with open(out, "wb") as f:
        f.write(studio_files(PLAYER)[""])


def main(argv):
    if len(argv) == 3 and argv[1] == "player":
        write_player(argv[2])
        return 0
    if len(argv) != 4 or argv[1] != "studio":
        sys.stderr.write(__doc__)
        return 2
    out, spec = argv[2], argv[3]
    if spec.startswith("@"):
        with open(spec[1:]) as f:
            spec = f.read()
    files = studio_files(json.loads(spec))
    stem = out[:-4] if out.endswith(".mdl") else out
    for suffix, data in files.items():
        path = out if suffix == "" else stem + suffix + ".mdl"
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
