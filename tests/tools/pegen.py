#!/usr/bin/env python3
"""pegen.py - writer of small PE/COFF images from a description, for the
image loader's tests (well-formed images and damaged ones) and the seeds of
its fuzzer.

Written from the published PE/COFF layout alone (it shares nothing with the
engine's headers), so a layout mistake in the loader shows up as a failing
test instead of being mirrored here. All numbers little-endian.

Layout: DOS header (64 bytes, e_lfanew 0x40), "PE\\0\\0", file header (20),
optional header (PE32+: 112 + 16 directories = 240 bytes; PE32: 96 + 128 =
224), section table (40 bytes a section), then the sections, each at the
next 0x1000 in memory and the next 0x200 in the file, in this order:
.text, .data, .bss, .edata, .idata, .reloc (each only when described).

Description (JSON object, every key optional):
  "pe32": true          a 32-bit (i386) image instead of an x86-64 one
  "base": n             ImageBase (default 0x10000000)
  "text": "hex"         code bytes (default "c3")
  "data": "hex" or [item...]; item {"u32": n} {"u64": n} {"hex": s}
                        {"ptr": rva}: base + rva, 4 or 8 bytes by kind
  "bss": n              bytes of .bss (no raw data)
  "entry": rva          AddressOfEntryPoint (default 0: none)
  "exports": [[name, rva], ...]   names in the order stored, ordinal = index
  "imports": [{"dll": name, "names": [...], "ordinals": [...]}, ...]
  "relocs": [[type, rva], ...]    one block per 4 KB page of the targets
  "discard": ["data", ...]        sections marked discardable
  "set": {field: value}  header and table fields overwritten after layout:
        e_magic e_lfanew Signature Machine NumberOfSections
        SizeOfOptionalHeader Characteristics Magic AddressOfEntryPoint
        ImageBase SectionAlignment FileAlignment SizeOfImage SizeOfHeaders
        NumberOfRvaAndSizes dir.N.rva dir.N.size
        section.NAME.{VirtualSize,VirtualAddress,SizeOfRawData,
                      PointerToRawData,Characteristics}
        export.{NumberOfFunctions,NumberOfNames,AddressOfFunctions,
                AddressOfNames,AddressOfNameOrdinals} export.ordinal.I
        export.name.I  import.I.{OriginalFirstThunk,Name,FirstThunk}
        thunk.I.J (the lookup entry J of import I)
        reloc.I.{VirtualAddress,SizeOfBlock}
  "patch": [[offset, "hex"], ...]  raw bytes written last
  "truncate": n          the file cut to n bytes
An rva is a number or "SECTION:OFFSET" ("text:0", "data:8").

Command line:
    pegen.py image OUT JSON     JSON is the text itself, or @path
    pegen.py seeds OUTDIR       the fuzzer's seed images
"""
import json
import os
import struct
import sys

SECTION_ALIGN = 0x1000
FILE_ALIGN = 0x200
LFANEW = 0x40

SCN_CODE = 0x60000020
SCN_DATA = 0xC0000040
SCN_BSS = 0xC0000080
SCN_RDATA = 0x40000040
SCN_RELOC = 0x42000040
SCN_DISCARDABLE = 0x02000000


def _align(v, a):
    return (v + a - 1) // a * a


class Blob:
    """Bytes with named fields whose offsets the 'set' key can overwrite."""

    def __init__(self):
        self.data = bytearray()
        self.fields = {}

    def put(self, fmt, value, name=None):
        if name is not None:
            self.fields[name] = (len(self.data), struct.calcsize("<" + fmt))
        self.data += struct.pack("<" + fmt, value)

    def raw(self, b):
        self.data += b

    def pad_to(self, n):
        self.data += bytes(max(0, n - len(self.data)))


class Image:
    def __init__(self, desc):
        self.d = desc
        self.pe32 = bool(desc.get("pe32"))
        self.base = desc.get("base", 0x10000000)
        self.sections = []  # (name, va, blob, characteristics, rawsize or None for bss)
        self.va = {}

    def rva(self, expr):
        if isinstance(expr, int):
            return expr
        name, _, off = expr.partition(":")
        return self.va[name] + int(off or "0", 0)

    def next_va(self):
        if not self.sections:
            return SECTION_ALIGN
        name, va, blob, _, virt = self.sections[-1]
        size = virt if virt is not None else len(blob.data)
        return _align(va + max(size, 1), SECTION_ALIGN)

    def add(self, name, blob, chars, virt=None):
        va = self.next_va()
        self.va[name] = va
        if name in self.d.get("discard", []):
            chars |= SCN_DISCARDABLE
        self.sections.append((name, va, blob, chars, virt))
        return va

    # --- section contents -------------------------------------------------
    def data_blob(self):
        b = Blob()
        spec = self.d.get("data", "")
        if isinstance(spec, str):
            b.raw(bytes.fromhex(spec))
            return b
        for item in spec:
            if "u32" in item:
                b.put("I", item["u32"])
            elif "u64" in item:
                b.put("Q", item["u64"])
            elif "hex" in item:
                b.raw(bytes.fromhex(item["hex"]))
            elif "ptr" in item:
                b.put("I" if self.pe32 else "Q", self.base + self.rva(item["ptr"]))
        return b

    def export_blob(self, va):
        exports = self.d["exports"]
        n = len(exports)
        b = Blob()
        eat = va + 40
        names = eat + 4 * n
        ords = names + 4 * n
        strings = ords + 2 * n
        dllname = b"image.dll\0"
        text = bytearray(dllname)
        name_rvas = []
        for name, _ in exports:
            name_rvas.append(strings + len(text))
            text += name.encode("latin-1") + b"\0"
        b.put("I", 0)
        b.put("I", 0)
        b.put("H", 0)
        b.put("H", 0)
        b.put("I", strings, "export.Name")
        b.put("I", 1, "export.Base")
        b.put("I", n, "export.NumberOfFunctions")
        b.put("I", n, "export.NumberOfNames")
        b.put("I", eat, "export.AddressOfFunctions")
        b.put("I", names, "export.AddressOfNames")
        b.put("I", ords, "export.AddressOfNameOrdinals")
        for i, (_, target) in enumerate(exports):
            b.put("I", self.rva(target), "export.func.%d" % i)
        for i, r in enumerate(name_rvas):
            b.put("I", r, "export.name.%d" % i)
        for i in range(n):
            b.put("H", i, "export.ordinal.%d" % i)
        b.raw(bytes(text))
        return b

    def import_blob(self, va):
        imports = self.d["imports"]
        width = 4 if self.pe32 else 8
        flag = (1 << 31) if self.pe32 else (1 << 63)
        b = Blob()
        pos = va + 20 * (len(imports) + 1)
        plan = []
        for imp in imports:
            count = len(imp.get("names", [])) + len(imp.get("ordinals", []))
            ilt = pos
            iat = ilt + width * (count + 1)
            pos = iat + width * (count + 1)
            plan.append((imp, ilt, iat))
        strings = bytearray()
        strbase = pos
        entries = []
        for imp, ilt, iat in plan:
            vals = []
            for name in imp.get("names", []):
                vals.append(strbase + len(strings))
                strings += struct.pack("<H", 0) + name.encode("latin-1") + b"\0"
            for o in imp.get("ordinals", []):
                vals.append(flag | o)
            dll = strbase + len(strings)
            strings += imp["dll"].encode("latin-1") + b"\0"
            entries.append((ilt, iat, dll, vals))
        for i, (ilt, iat, dll, _) in enumerate(entries):
            b.put("I", ilt, "import.%d.OriginalFirstThunk" % i)
            b.put("I", 0)
            b.put("I", 0)
            b.put("I", dll, "import.%d.Name" % i)
            b.put("I", iat, "import.%d.FirstThunk" % i)
        b.raw(bytes(20))
        fmt = "I" if self.pe32 else "Q"
        for i, (ilt, iat, dll, vals) in enumerate(entries):
            for j, v in enumerate(vals):
                b.put(fmt, v, "thunk.%d.%d" % (i, j))
            b.put(fmt, 0)
            for v in vals:
                b.put(fmt, v)
            b.put(fmt, 0)
        b.raw(bytes(strings))
        return b

    def reloc_blob(self):
        pages = {}
        for typ, target in self.d["relocs"]:
            r = self.rva(target)
            pages.setdefault(r & ~0xFFF, []).append((typ << 12) | (r & 0xFFF))
        b = Blob()
        for i, page in enumerate(sorted(pages)):
            ents = pages[page]
            if len(ents) % 2:
                ents = ents + [0]
            b.put("I", page, "reloc.%d.VirtualAddress" % i)
            b.put("I", 8 + 2 * len(ents), "reloc.%d.SizeOfBlock" % i)
            for e in ents:
                b.put("H", e)
        return b

    # --- the whole file -----------------------------------------------------
    def build(self):
        d = self.d
        dirs = {}
        text = Blob()
        text.raw(bytes.fromhex(d.get("text", "c3")))
        self.add("text", text, SCN_CODE)
        if "data" in d:
            self.va["data"] = self.next_va()  # pointers may point into the section itself
            self.add("data", self.data_blob(), SCN_DATA)
        if d.get("bss"):
            self.add("bss", Blob(), SCN_BSS, virt=d["bss"])
        if "exports" in d:
            va = self.va["edata"] = self.next_va()
            blob = self.export_blob(va)
            self.add("edata", blob, SCN_RDATA)
            dirs[0] = (va, len(blob.data))
        if "imports" in d:
            va = self.va["idata"] = self.next_va()
            blob = self.import_blob(va)
            self.add("idata", blob, SCN_DATA)
            dirs[1] = (va, len(blob.data))
        if "relocs" in d:
            va = self.next_va()
            blob = self.reloc_blob()
            self.add("reloc", blob, SCN_RELOC)
            dirs[5] = (va, len(blob.data))

        optsize = (96 if self.pe32 else 112) + 16 * 8
        table = LFANEW + 4 + 20 + optsize
        headers = _align(table + 40 * len(self.sections), FILE_ALIGN)
        image_size = self.next_va()

        h = Blob()
        h.put("H", 0x5A4D, "e_magic")
        h.pad_to(0x3C)
        h.put("I", LFANEW, "e_lfanew")
        h.pad_to(LFANEW)
        h.put("I", 0x4550, "Signature")
        h.put("H", 0x14C if self.pe32 else 0x8664, "Machine")
        h.put("H", len(self.sections), "NumberOfSections")
        h.put("I", 0)
        h.put("I", 0)
        h.put("I", 0)
        h.put("H", optsize, "SizeOfOptionalHeader")
        h.put("H", 0x2102 if self.pe32 else 0x2022, "Characteristics")
        h.put("H", 0x10B if self.pe32 else 0x20B, "Magic")
        h.put("B", 2)
        h.put("B", 40)
        h.put("I", 0, "SizeOfCode")
        h.put("I", 0, "SizeOfInitializedData")
        h.put("I", 0, "SizeOfUninitializedData")
        h.put("I", self.rva(d.get("entry", 0)), "AddressOfEntryPoint")
        h.put("I", SECTION_ALIGN, "BaseOfCode")
        if self.pe32:
            h.put("I", 0, "BaseOfData")
            h.put("I", self.base, "ImageBase")
        else:
            h.put("Q", self.base, "ImageBase")
        h.put("I", SECTION_ALIGN, "SectionAlignment")
        h.put("I", FILE_ALIGN, "FileAlignment")
        for v in (4, 0, 0, 0, 5, 2):
            h.put("H", v)
        h.put("I", 0)
        h.put("I", image_size, "SizeOfImage")
        h.put("I", headers, "SizeOfHeaders")
        h.put("I", 0)
        h.put("H", 3)
        h.put("H", 0x0140, "DllCharacteristics")
        for v in (0x200000, 0x1000, 0x100000, 0x1000):
            h.put("I" if self.pe32 else "Q", v)
        h.put("I", 0)
        h.put("I", 16, "NumberOfRvaAndSizes")
        for i in range(16):
            rva, size = dirs.get(i, (0, 0))
            h.put("I", rva, "dir.%d.rva" % i)
            h.put("I", size, "dir.%d.size" % i)
        raw = headers
        placed = []
        for name, va, blob, chars, virt in self.sections:
            rawsize = 0 if virt is not None else _align(len(blob.data), FILE_ALIGN)
            ptr = raw if rawsize else 0
            f = "section.%s." % name
            h.raw(("." + name).encode("latin-1").ljust(8, b"\0")[:8])
            h.put("I", virt if virt is not None else len(blob.data), f + "VirtualSize")
            h.put("I", va, f + "VirtualAddress")
            h.put("I", rawsize, f + "SizeOfRawData")
            h.put("I", ptr, f + "PointerToRawData")
            h.put("I", 0)
            h.put("I", 0)
            h.put("H", 0)
            h.put("H", 0)
            h.put("I", chars, f + "Characteristics")
            placed.append((ptr, rawsize, blob))
            raw += rawsize
        h.pad_to(headers)

        out = bytearray(h.data)
        fields = dict(h.fields)
        for ptr, rawsize, blob in placed:
            if not rawsize:
                continue
            out[ptr:ptr + len(blob.data)] = blob.data
            out += bytes(ptr + rawsize - len(out))
            for k, (off, size) in blob.fields.items():
                fields[k] = (ptr + off, size)

        for key, value in d.get("set", {}).items():
            if key not in fields:
                raise SystemExit("pegen: no field %s" % key)
            off, size = fields[key]
            out[off:off + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
        for off, hexbytes in d.get("patch", []):
            b = bytes.fromhex(hexbytes)
            if off + len(b) > len(out):
                out += bytes(off + len(b) - len(out))
            out[off:off + len(b)] = b
        if "truncate" in d:
            out = out[:d["truncate"]]
        return bytes(out)


def image_bytes(desc):
    """The file of a description (see the module text)."""
    return Image(desc).build()


# seeds of the fuzzer: each reaches a different part of the loader
SEEDS = {
    "plain64": {"text": "31c0c3", "exports": [["f", "text:0"]]},
    "exports64": {"text": "b801000000c3", "exports": [["alpha", "text:0"], ["Beta", "text:0"], ["gamma", "data:0"]],
                  "data": "0102030405060708"},
    "relocs64": {"data": [{"ptr": "data:0"}, {"u32": 0x10001000}, {"u64": 5}],
                 "relocs": [[10, "data:0"], [3, "data:8"], [0, "data:0"], [10, "data:12"]], "bss": 8192},
    "imports64": {"imports": [{"dll": "lib.dll", "names": ["one", "two"]}, {"dll": "other.dll", "names": ["three"]}],
                  "exports": [["x", "text:0"]]},
    "entry64": {"text": "b801000000c3", "entry": "text:0", "discard": ["data"], "data": "00"},
    "plain32": {"pe32": True, "text": "c3", "data": [{"ptr": "data:0"}], "relocs": [[3, "data:0"]],
                "exports": [["p", "data:0"]]},
    "imports32": {"pe32": True, "imports": [{"dll": "lib.dll", "names": ["one"]}]},
}


def main(argv):
    if len(argv) == 4 and argv[1] == "image":
        spec = argv[3]
        if spec.startswith("@"):
            with open(spec[1:]) as f:
                spec = f.read()
        data = image_bytes(json.loads(spec))
        with open(argv[2], "wb") as f:
            f.write(data)
        return 0
    if len(argv) == 3 and argv[1] == "seeds":
        os.makedirs(argv[2], exist_ok=True)
        for name, desc in SEEDS.items():
            with open(os.path.join(argv[2], name + ".dll"), "wb") as f:
                f.write(image_bytes(desc))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
