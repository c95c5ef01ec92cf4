/*
 * elf_exports.cpp - reads the dynamic symbol table of an ELF64 little-endian
 * shared object for x86-64 through the bounded byte reader. The section
 * headers give .dynsym and its string table; the executable load segments
 * bound every function address, so a name never leads outside the code.
 */
#include "elf_exports.h"
#include "byteread.h"
#include "crtlib.h"
#include "zone.h"

#include <string.h>

#define ELF_HEADER_SIZE 64
#define ELF_PHDR_SIZE   56
#define ELF_SHDR_SIZE   64
#define ELF_SYM_SIZE    24
#define ELF_MAX_NAME    255 /* longer names are left out: no interface asks for them */

#define ELFCLASS64    2
#define ELFDATA2LSB   1
#define EV_CURRENT    1
#define ET_DYN        3
#define EM_X86_64     62
#define PT_LOAD       1
#define PF_X          1
#define SHT_STRTAB    3
#define SHT_DYNSYM    11
#define SHN_UNDEF     0
#define SHN_LORESERVE 0xff00
#define STB_GLOBAL    1
#define STB_WEAK      2
#define STT_FUNC      2
#define STV_DEFAULT   0
#define STV_PROTECTED 3

/* at most this many executable load segments are kept to bound addresses */
#define ELF_MAX_CODE_SEGMENTS 16

typedef struct
{
	const byte *file;
	size_t size;
	const char *name;
	char *error;
	size_t errorsize;
	int numcode;
	uint64_t code_lo[ELF_MAX_CODE_SEGMENTS];
	uint64_t code_hi[ELF_MAX_CODE_SEGMENTS];
	bytereader_t symbols; /* the .dynsym entries */
	bytereader_t strings; /* its string table */
} elfread_t;

static qboolean Fail(elfread_t *e, const char *reason)
{
	Q_snprintf(e->error, e->errorsize, "%s %s", e->name, reason);
	return false;
}

qboolean ELF_IsImage(const byte *file, size_t size)
{
	return file && size >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

/* a range of the file given as 64-bit offset and size, refused when it leaves the file */
static qboolean FileRange(elfread_t *e, uint64_t offset, uint64_t length, bytereader_t *out)
{
	bytereader_t whole;

	if (offset > e->size || length > e->size - offset)
		return false;
	BR_Init(&whole, e->file, e->size);
	return BR_SubReader(&whole, (fs_offset_t)offset, (fs_offset_t)length, out);
}

static qboolean ReadCodeSegments(elfread_t *e, uint64_t phoff, int phentsize, int phnum)
{
	bytereader_t r;

	if (phnum == 0 || phentsize != ELF_PHDR_SIZE || !FileRange(e, phoff, (uint64_t)phnum * ELF_PHDR_SIZE, &r))
		return Fail(e, "has corrupted program headers");
	for (int i = 0; i < phnum; i++)
	{
		uint32_t type = BR_ReadU32(&r);
		uint32_t flags = BR_ReadU32(&r);
		BR_Skip(&r, 8); /* p_offset */
		uint64_t vaddr = BR_ReadU64(&r);
		BR_Skip(&r, 16); /* p_paddr, p_filesz */
		uint64_t memsz = BR_ReadU64(&r);
		BR_Skip(&r, 8); /* p_align */
		if (r.error)
			return Fail(e, "has corrupted program headers");
		if (type != PT_LOAD || !(flags & PF_X) || memsz == 0)
			continue;
		if (vaddr + memsz < vaddr)
			return Fail(e, "has a load segment that wraps around");
		if (e->numcode == ELF_MAX_CODE_SEGMENTS)
			return Fail(e, "has too many executable segments");
		e->code_lo[e->numcode] = vaddr;
		e->code_hi[e->numcode] = vaddr + memsz;
		e->numcode++;
	}
	if (!e->numcode)
		return Fail(e, "has no executable segment");
	return true;
}

static qboolean InCode(const elfread_t *e, uint64_t value)
{
	for (int i = 0; i < e->numcode; i++)
	{
		if (value >= e->code_lo[i] && value < e->code_hi[i])
			return true;
	}
	return false;
}

/* the section header of index into sh (all 64 bytes), false when out of the table */
typedef struct
{
	uint32_t type;
	uint64_t offset;
	uint64_t size;
	uint32_t link;
	uint64_t entsize;
} elfsection_t;

static qboolean ReadSection(bytereader_t *table, int index, elfsection_t *s)
{
	bytereader_t r;

	if (!BR_SubReader(table, (fs_offset_t)index * ELF_SHDR_SIZE, ELF_SHDR_SIZE, &r))
		return false;
	BR_Skip(&r, 4); /* sh_name */
	s->type = BR_ReadU32(&r);
	BR_Skip(&r, 16); /* sh_flags, sh_addr */
	s->offset = BR_ReadU64(&r);
	s->size = BR_ReadU64(&r);
	s->link = BR_ReadU32(&r);
	BR_Skip(&r, 12); /* sh_info, sh_addralign */
	s->entsize = BR_ReadU64(&r);
	return !r.error;
}

static qboolean FindDynamicSymbols(elfread_t *e, uint64_t shoff, int shentsize, int shnum)
{
	bytereader_t table;
	elfsection_t sym, str;
	int i;

	/* shnum 0 with a table means extended numbering, which no library of ours needs */
	if (shnum == 0 || shentsize != ELF_SHDR_SIZE || !FileRange(e, shoff, (uint64_t)shnum * ELF_SHDR_SIZE, &table))
		return Fail(e, "has corrupted section headers");
	for (i = 0; i < shnum; i++)
	{
		if (!ReadSection(&table, i, &sym))
			return Fail(e, "has corrupted section headers");
		if (sym.type == SHT_DYNSYM)
			break;
	}
	if (i == shnum)
		return Fail(e, "has no dynamic symbol table");
	if (sym.entsize != ELF_SYM_SIZE || sym.size % ELF_SYM_SIZE || !FileRange(e, sym.offset, sym.size, &e->symbols))
		return Fail(e, "has a corrupted dynamic symbol table");
	if (sym.link == 0 || sym.link >= (uint32_t)shnum || !ReadSection(&table, (int)sym.link, &str) || str.type != SHT_STRTAB || !FileRange(e, str.offset, str.size, &e->strings))
		return Fail(e, "has a corrupted dynamic string table");
	return true;
}

/* the name at offset of the string table: NULL when it has no end inside the
   table; an over-long name gives "" (left out, not cut) */
static const char *SymbolName(elfread_t *e, uint32_t offset)
{
	bytereader_t r = e->strings;

	if (!BR_Seek(&r, offset))
		return NULL;
	fs_offset_t left = BR_Remaining(&r);
	const byte *p = BR_ReadPointer(&r, left);
	if (!p)
		return NULL;
	const byte *end = (const byte *)memchr(p, 0, (size_t)left);
	if (!end)
		return NULL;
	return end - p > ELF_MAX_NAME ? "" : (const char *)p;
}

/* walks the symbols; with out NULL only counts, else fills out's arrays */
static qboolean WalkExports(elfread_t *e, int *count, byte *pool, elf_exports_t *out)
{
	bytereader_t r = e->symbols;
	int n = 0;

	BR_Skip(&r, ELF_SYM_SIZE); /* entry 0 is the undefined symbol */
	while (BR_Remaining(&r) >= ELF_SYM_SIZE)
	{
		uint32_t st_name = BR_ReadU32(&r);
		uint8_t info = BR_ReadU8(&r);
		uint8_t other = BR_ReadU8(&r);
		uint16_t shndx = BR_ReadU16(&r);
		uint64_t value = BR_ReadU64(&r);
		BR_Skip(&r, 8); /* st_size */

		int bind = info >> 4, type = info & 0xf, vis = other & 3;
		if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE || type != STT_FUNC)
			continue; /* imports, absolute and special symbols, data, resolvers */
		if ((bind != STB_GLOBAL && bind != STB_WEAK) || (vis != STV_DEFAULT && vis != STV_PROTECTED))
			continue;
		const char *name = SymbolName(e, st_name);
		if (!name)
			return Fail(e, "has a symbol name outside its string table");
		if (!*name)
			continue;
		if (!InCode(e, value))
			return Fail(e, va("exports %s outside its code", name));
		if (n == ELF_MAX_EXPORTS)
			return Fail(e, va("too many exports %i", n + 1));
		if (out)
		{
			out->names[n] = copystringpool(pool, name);
			out->offsets[n] = value;
		}
		n++;
	}
	*count = n;
	return true;
}

qboolean ELF_ReadExportTable(const byte *file, size_t size, const char *name, byte *pool, elf_exports_t *out,
	char *error, size_t errorsize)
{
	elfread_t e;
	bytereader_t r;
	int count;

	memset(out, 0, sizeof(*out));
	memset(&e, 0, sizeof(e));
	e.file = file;
	e.size = file ? size : 0;
	e.name = name ? name : "library";
	e.error = error;
	e.errorsize = errorsize;

	if (!ELF_IsImage(file, e.size))
		return Fail(&e, "is not an ELF file");
	BR_Init(&r, file, e.size);
	const byte *ident = BR_ReadPointer(&r, 16);
	uint16_t type = BR_ReadU16(&r);
	uint16_t machine = BR_ReadU16(&r);
	uint32_t version = BR_ReadU32(&r);
	BR_Skip(&r, 8); /* e_entry */
	uint64_t phoff = BR_ReadU64(&r);
	uint64_t shoff = BR_ReadU64(&r);
	BR_Skip(&r, 6); /* e_flags, e_ehsize */
	int phentsize = BR_ReadU16(&r);
	int phnum = BR_ReadU16(&r);
	int shentsize = BR_ReadU16(&r);
	int shnum = BR_ReadU16(&r);
	BR_Skip(&r, 2); /* e_shstrndx */
	if (r.error || !ident)
		return Fail(&e, "has a truncated ELF header");
	if (ident[4] != ELFCLASS64 || ident[5] != ELFDATA2LSB || ident[6] != EV_CURRENT || version != EV_CURRENT)
		return Fail(&e, "is not a 64-bit little-endian ELF file");
	if (type != ET_DYN || machine != EM_X86_64)
		return Fail(&e, "is not a shared object for x86-64");
	if (!ReadCodeSegments(&e, phoff, phentsize, phnum) || !FindDynamicSymbols(&e, shoff, shentsize, shnum))
		return false;
	if (!WalkExports(&e, &count, NULL, NULL))
		return false;

	if (count)
	{
		out->names = (char **)Mem_Alloc(pool, (size_t)count * sizeof(char *));
		out->offsets = (uint64_t *)Mem_Alloc(pool, (size_t)count * sizeof(uint64_t));
		WalkExports(&e, &count, pool, out); /* the same bytes: it succeeds again */
	}
	out->numnames = count;
	return true;
}

void ELF_FreeExportTable(elf_exports_t *table)
{
	for (int i = 0; i < table->numnames; i++)
		Mem_Free(table->names[i]);
	if (table->names)
		Mem_Free(table->names);
	if (table->offsets)
		Mem_Free(table->offsets);
	memset(table, 0, sizeof(*table));
}
