#!/usr/bin/env python3
"""elfgen.py - fixture generator for the export-table reader of ELF libraries.

Writes a small ELF64 little-endian shared object for x86-64 from the record
layouts alone (it shares nothing with the engine's headers): one executable
PT_LOAD segment over the whole file, and the sections null, .text, .dynsym
(24-byte entries, linked to) .dynstr. The file is not meant to be loaded by
the system, only read: each export is a global function whose value lies in
.text; imports (undefined) and data symbols can be added to show they are
left out.

Python use:
    from elfgen import elf_bytes
    elf_bytes(["GiveFnptrsToDll", "worldspawn"], imports=["system"], objects=["g_data"])

Command line:
    elfgen.py exports OUT COUNT            COUNT functions named export0, export1, ...
    elfgen.py table OUT JSON               {"exports": [...], "imports": [...], "objects": [...]}
    elfgen.py seeds OUTDIR [LIBRARY]       fuzz seeds: a small table, and LIBRARY (the
                                           sample game library) whole and cut short
"""
import json
import os
import struct
import sys

EHDR, PHDR, SHDR, SYM = 64, 56, 64, 24
STB_GLOBAL, STT_FUNC, STT_OBJECT = 1, 2, 1


def _sym(name_off, info, shndx, value, size=16):
    return struct.pack("<IBBHQQ", name_off, info, 0, shndx, value, size)


def elf_bytes(exports, imports=(), objects=()):
    """The bytes of a shared object exporting the given function names."""
    strparts, offsets, strlen_ = [b"\0"], {}, 1
    for n in list(exports) + list(imports) + list(objects):
        offsets[n] = strlen_
        strparts.append(n.encode("ascii") + b"\0")
        strlen_ += len(strparts[-1])
    strtab = b"".join(strparts)

    text_off = EHDR + PHDR
    text_size = 16 * max(1, len(exports))
    sym_off = text_off + text_size
    symparts = [_sym(0, 0, 0, 0, 0)]
    for i, n in enumerate(exports):
        symparts.append(_sym(offsets[n], (STB_GLOBAL << 4) | STT_FUNC, 1, text_off + 16 * i))
    for n in imports:
        symparts.append(_sym(offsets[n], (STB_GLOBAL << 4) | STT_FUNC, 0, 0, 0))
    for n in objects:
        symparts.append(_sym(offsets[n], (STB_GLOBAL << 4) | STT_OBJECT, 1, text_off, 4))
    syms = b"".join(symparts)
    str_off = sym_off + len(syms)
    sh_off = (str_off + len(strtab) + 7) & ~7
    total = sh_off + 4 * SHDR

    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    ehdr = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, EHDR, sh_off, 0, EHDR, PHDR, 1, SHDR, 4, 0)
    phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, 0, 0, total, total, 0x1000)  # PT_LOAD, R+X

    def shdr(type_, off, size, link=0, entsize=0, flags=0):
        return struct.pack("<IIQQQQIIQQ", 0, type_, flags, off, off, size, link, 0, 8, entsize)

    sections = (shdr(0, 0, 0) + shdr(1, text_off, text_size, flags=6)
                + shdr(11, sym_off, len(syms), link=3, entsize=SYM, flags=2)
                + shdr(3, str_off, len(strtab), flags=2))
    body = ehdr + phdr + bytes(text_size) + syms + strtab
    body += bytes(sh_off - len(body))
    return body + sections


def write_seeds(outdir, library=None):
    """Fuzz seeds: a generated table and the sample library whole and cut short."""
    os.makedirs(outdir, exist_ok=True)
    small = elf_bytes(["GiveFnptrsToDll", "GetEntityAPI2", "worldspawn"], imports=["system"], objects=["g_data"])
    seeds = {"small.so": small, "small_cut.so": small[:len(small) // 2]}
    if library:
        with open(library, "rb") as f:
            lib = f.read()
        seeds["game.so"] = lib
        for cut in (16, 64, 200, len(lib) // 2, len(lib) - 100):
            seeds["game_cut%d.so" % cut] = lib[:cut]
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


def main(argv):
    if len(argv) == 4 and argv[1] == "exports":
        with open(argv[2], "wb") as f:
            f.write(elf_bytes(["export%d" % i for i in range(int(argv[3]))]))
        return 0
    if len(argv) == 4 and argv[1] == "table":
        spec = json.loads(argv[3])
        with open(argv[2], "wb") as f:
            f.write(elf_bytes(spec.get("exports", []), spec.get("imports", []), spec.get("objects", [])))
        return 0
    if len(argv) in (3, 4) and argv[1] == "seeds":
        write_seeds(argv[2], argv[3] if len(argv) == 4 and argv[3] else None)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
