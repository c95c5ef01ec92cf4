/*
 * pe_loader.cpp - maps PE/COFF images as the system's own loader would
 * (sections, base relocations, imports, page protections, entry point) and
 * reads a PE file's export directory. Every field goes through the byte reader
 * and is checked against the file and SizeOfImage; the engine keeps its own
 * record of an image (pe_module_t) and never trusts the mapped headers.
 */
#include "pe_loader.h"
#include "byteread.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"

#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* --- the file format ---------------------------------------------------------- */

#define DOS_HEADER_SIZE     64
#define DOS_MAGIC           0x5A4D /* "MZ" */
#define DOS_LFANEW_OFS      0x3C
#define NT_SIGNATURE        0x00004550 /* "PE\0\0" */
#define OPT_MAGIC_PE32      0x10B
#define OPT_MAGIC_PE32PLUS  0x20B
#define OPT_FIXED_PE32      96 /* optional header before the data directories */
#define OPT_FIXED_PE32PLUS  112
#define NUM_DIRECTORIES     16
#define SECTION_HEADER_SIZE 40
#define EXPORT_DIR_SIZE     40
#define IMPORT_DESC_SIZE    20

#define MACHINE_I386  0x014C
#define MACHINE_AMD64 0x8664

#define FILE_RELOCS_STRIPPED 0x0001

#define DIR_EXPORT    0
#define DIR_IMPORT    1
#define DIR_BASERELOC 5

#define SCN_MEM_DISCARDABLE 0x02000000u
#define SCN_MEM_EXECUTE     0x20000000u
#define SCN_MEM_READ        0x40000000u
#define SCN_MEM_WRITE       0x80000000u

#define REL_ABSOLUTE 0
#define REL_HIGHLOW  3
#define REL_DIR64    10

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

/* x86-64 images are called with their own convention, whatever the compiler's */
typedef int(__attribute__((ms_abi)) * pe_dllentry_t)(void *instance, dword reason, void *reserved);

/* --- records ------------------------------------------------------------------ */

typedef struct pe_section_s
{
	dword virtualsize;
	dword rva;
	dword rawsize;
	dword rawptr;
	dword flags;
	byte *address; /* where it lies once mapped: kept here, never in a header field */
} pe_section_t;

/* what the headers say, each field read through the byte reader */
typedef struct pe_headers_s
{
	dword lfanew;
	word machine;
	word characteristics;
	qboolean is64;
	dword optoffset; /* file offset of the optional header */
	word optsize;
	uint64_t imagebase;
	dword entry;
	dword sectionalign;
	dword sizeofimage;
	dword sizeofheaders;
	dword dir_rva[NUM_DIRECTORIES]; /* 0 for the directories the file leaves out */
	dword dir_size[NUM_DIRECTORIES];
	int numsections;
	pe_section_t sections[MAX_PE_SECTIONS];
} pe_headers_t;

/*
 * A mapped image. The record, its sections, the import list and the export
 * table are blocks of the image's own pool, so MemoryFreeLibrary frees them
 * with it. The mapping is mapsize bytes at codeBase; modules[] are what the
 * import resolver gave and are released before the mapping goes.
 */
typedef struct pe_module_s
{
	byte *mempool;
	byte *codeBase;
	size_t mapsize; /* SizeOfImage rounded up to a page */
	dword sizeofimage;
	qboolean is64;
	dword entry; /* 0: no entry point */
	int numsections;
	pe_section_t *sections;
	void **modules;
	int numModules;
	pe_exports_t exports;
	dword exportrva; /* the export directory, to tell forwarded exports */
	dword exportsize;
	qboolean initialized; /* the entry point accepted the process attach */
} pe_module_t;

/* --- state -------------------------------------------------------------------- */

static char pe_lasterror[1024];
static void *(*pe_load)(const char *dllname);
static void *(*pe_proc)(void *lib, const char *name);
static void (*pe_unload)(void *lib);
static int pe_depth; /* images being bound right now, one inside the other */

static void SetError(const char *format, ...) ORVO_PRINTF(1, 2);

static void SetError(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	Q_vsnprintf(pe_lasterror, sizeof(pe_lasterror), format, args);
	va_end(args);
}

const char *PE_GetLastError(void)
{
	return pe_lasterror;
}

void PE_SetImportResolver(void *(*load)(const char *dllname), void *(*proc)(void *lib, const char *name))
{
	pe_load = load;
	pe_proc = proc;
}

void PE_SetImportUnloader(void (*unload)(void *lib))
{
	pe_unload = unload;
}

static size_t PageSize(void)
{
	static size_t page;

	if (!page)
	{
		long n = sysconf(_SC_PAGESIZE);
		page = n > 0 ? (size_t)n : 4096;
	}
	return page;
}

static uint64_t RoundUp(uint64_t value, uint64_t align)
{
	return (value + align - 1) & ~(align - 1);
}

/* bytes a section takes in memory: VirtualSize, or its raw size when that is 0 */
static dword SectionMemSize(const pe_section_t *s)
{
	return s->virtualsize ? s->virtualsize : s->rawsize;
}

/* --- headers ------------------------------------------------------------------ */

/* what is wrong with the headers; each caller has its own text for each */
typedef enum
{
	PEH_OK = 0,
	PEH_SHORT_DOS, /* fewer than 64 bytes */
	PEH_BAD_MZ,
	PEH_BAD_LFANEW, /* e_lfanew past the end */
	PEH_SHORT_NT,   /* no room for the signature */
	PEH_BAD_SIGNATURE,
	PEH_SHORT_FILEHDR,
	PEH_NO_OPTHDR,
	PEH_BAD_OPTHDR,   /* cut short, unknown magic, or too small for its directories */
	PEH_BAD_SECTIONS, /* too many, or the table runs past the end */
	PEH_NUMFAULTS
} pe_headerfault_t;

static pe_headerfault_t ParseHeaders(const byte *file, size_t size, pe_headers_t *h)
{
	bytereader_t r, o;

	memset(h, 0, sizeof(*h));
	BR_Init(&r, file, size);
	if (size < DOS_HEADER_SIZE)
		return PEH_SHORT_DOS;
	if (BR_ReadU16(&r) != DOS_MAGIC)
		return PEH_BAD_MZ;
	BR_Seek(&r, DOS_LFANEW_OFS);
	h->lfanew = BR_ReadU32(&r);
	if (!BR_Seek(&r, h->lfanew))
		return PEH_BAD_LFANEW;

	dword signature = BR_ReadU32(&r);
	if (r.error)
		return PEH_SHORT_NT;
	if (signature != NT_SIGNATURE)
		return PEH_BAD_SIGNATURE;

	h->machine = BR_ReadU16(&r);
	word numsections = BR_ReadU16(&r);
	BR_Skip(&r, 12); /* time stamp, symbol table, symbol count */
	h->optsize = BR_ReadU16(&r);
	h->characteristics = BR_ReadU16(&r);
	if (r.error)
		return PEH_SHORT_FILEHDR;
	if (!h->optsize)
		return PEH_NO_OPTHDR;

	h->optoffset = (dword)r.pos;
	if (!BR_SubReader(&r, (fs_offset_t)r.pos, h->optsize, &o))
		return PEH_BAD_OPTHDR;
	word magic = BR_ReadU16(&o);
	if (magic != OPT_MAGIC_PE32 && magic != OPT_MAGIC_PE32PLUS)
		return PEH_BAD_OPTHDR;
	h->is64 = magic == OPT_MAGIC_PE32PLUS;

	BR_Seek(&o, 16);
	h->entry = BR_ReadU32(&o);
	if (h->is64)
	{
		BR_Seek(&o, 24);
		h->imagebase = BR_ReadU64(&o);
	}
	else
	{
		BR_Seek(&o, 28);
		h->imagebase = BR_ReadU32(&o);
	}
	h->sectionalign = BR_ReadU32(&o); /* 32 in both kinds */
	BR_Seek(&o, 56);
	h->sizeofimage = BR_ReadU32(&o);
	h->sizeofheaders = BR_ReadU32(&o);
	fs_offset_t fixed = h->is64 ? OPT_FIXED_PE32PLUS : OPT_FIXED_PE32;
	BR_Seek(&o, fixed - 4);
	dword numdirs = BR_ReadU32(&o);
	if (o.error || numdirs > NUM_DIRECTORIES || h->optsize < fixed + 8 * (fs_offset_t)numdirs)
		return PEH_BAD_OPTHDR;
	for (dword i = 0; i < numdirs; i++)
	{
		h->dir_rva[i] = BR_ReadU32(&o);
		h->dir_size[i] = BR_ReadU32(&o);
	}

	bytereader_t st;
	if (numsections > MAX_PE_SECTIONS || !BR_SubReader(&r, (fs_offset_t)h->optoffset + h->optsize, (fs_offset_t)numsections * SECTION_HEADER_SIZE, &st))
		return PEH_BAD_SECTIONS;
	h->numsections = numsections;
	for (int i = 0; i < numsections; i++)
	{
		pe_section_t *s = &h->sections[i];

		BR_Skip(&st, 8); /* the name */
		s->virtualsize = BR_ReadU32(&st);
		s->rva = BR_ReadU32(&st);
		s->rawsize = BR_ReadU32(&st);
		s->rawptr = BR_ReadU32(&st);
		BR_Skip(&st, 12); /* object-file relocations and line numbers */
		s->flags = BR_ReadU32(&st);
	}
	return PEH_OK;
}

/*
 * The checks that mapping needs beyond readable headers: a page-sized
 * section alignment (so each section can be protected on its own), every
 * section inside the file and the image and on its own pages, and an entry
 * point inside code. NULL when the layout is sound, else the reason.
 */
static const char *CheckLayout(const pe_headers_t *h, size_t size)
{
	static char reason[128];
	uint64_t page = PageSize();

	if (!((h->machine == MACHINE_AMD64 && h->is64) || (h->machine == MACHINE_I386 && !h->is64)))
	{
		Q_snprintf(reason, sizeof(reason), "has a machine type this loader does not know (0x%04x)", h->machine);
		return reason;
	}
	if (h->sectionalign < page)
	{
		Q_snprintf(reason, sizeof(reason), "has a section alignment (%u) below a page", h->sectionalign);
		return reason;
	}
	if (h->sectionalign & (h->sectionalign - 1))
	{
		Q_snprintf(reason, sizeof(reason), "has a section alignment (%u) that is not a power of two", h->sectionalign);
		return reason;
	}
	if (!h->sizeofimage || h->sizeofimage > MAX_PE_IMAGE_SIZE)
	{
		Q_snprintf(reason, sizeof(reason), "has an invalid image size (%u)", h->sizeofimage);
		return reason;
	}
	uint64_t headers = (uint64_t)h->lfanew + h->sizeofheaders;
	if (headers > size || headers > h->sizeofimage)
		return "has headers outside the file";

	for (int i = 0; i < h->numsections; i++)
	{
		const pe_section_t *s = &h->sections[i];

		if (s->rva % page)
			return "has a section that does not start on a page";
		if (s->rawsize && (uint64_t)s->rawptr + s->rawsize > size)
			return "has a section outside the file";
		if ((uint64_t)s->rva + SectionMemSize(s) > h->sizeofimage)
			return "has a section outside the image";
		uint64_t end = s->rva + RoundUp(SectionMemSize(s), page);
		for (int j = 0; j < i; j++)
		{
			const pe_section_t *t = &h->sections[j];
			uint64_t tend = t->rva + RoundUp(SectionMemSize(t), page);
			if (SectionMemSize(s) && SectionMemSize(t) && s->rva < tend && t->rva < end)
				return "has overlapping sections";
		}
	}

	if (h->entry)
	{
		int i;
		for (i = 0; i < h->numsections; i++)
		{
			const pe_section_t *s = &h->sections[i];
			if (h->entry >= s->rva && h->entry - s->rva < SectionMemSize(s))
				break;
		}
		if (i == h->numsections || !(h->sections[i].flags & SCN_MEM_EXECUTE) || (h->sections[i].flags & SCN_MEM_DISCARDABLE))
			return "has an entry point outside its code";
	}
	return NULL;
}

/* --- views: where an RVA's bytes are ---------------------------------------- */

/* the file with its section table, or a mapped image (h NULL: an RVA is an offset) */
typedef struct pe_view_s
{
	const byte *data;
	size_t size;
	const pe_headers_t *h;
} pe_view_t;

/*
 * A reader from rva to the end of what holds it. In a file that is the
 * section whose memory range holds rva, up to the end of its raw data, or
 * the headers; false for a byte the file does not hold.
 */
static qboolean ViewAt(const pe_view_t *v, dword rva, bytereader_t *out)
{
	bytereader_t whole;
	uint64_t start, end;

	BR_Init(&whole, v->data, v->size);
	BR_Init(out, NULL, 0);
	if (!v->h)
	{
		start = rva;
		end = v->size;
	}
	else
	{
		int i;
		for (i = 0; i < v->h->numsections; i++)
		{
			const pe_section_t *s = &v->h->sections[i];
			if (rva >= s->rva && rva - s->rva < SectionMemSize(s))
				break;
		}
		if (i < v->h->numsections)
		{
			const pe_section_t *s = &v->h->sections[i];
			dword inside = s->rawsize < SectionMemSize(s) ? s->rawsize : SectionMemSize(s);
			if (rva - s->rva >= inside)
				return false; /* uninitialised data: not in the file */
			start = (uint64_t)s->rawptr + (rva - s->rva);
			end = (uint64_t)s->rawptr + inside;
		}
		else if (rva < v->h->sizeofheaders)
		{
			start = rva;
			end = v->h->sizeofheaders;
		}
		else
			return false;
	}
	if (end > v->size)
		end = v->size;
	if (start >= end)
		return false;
	return BR_SubReader(&whole, (fs_offset_t)start, (fs_offset_t)(end - start), out);
}

/* a name at rva: up to its zero byte or the end of what holds it, at most 255 characters kept */
static qboolean ViewName(const pe_view_t *v, dword rva, char *out)
{
	bytereader_t r;
	int n = 0;

	out[0] = 0;
	if (!ViewAt(v, rva, &r))
		return false;
	while (BR_Remaining(&r) > 0)
	{
		char c = (char)BR_ReadU8(&r);
		if (!c)
			break;
		if (n < MAX_PE_NAME - 1)
			out[n++] = c;
	}
	out[n] = 0;
	return true;
}

/* --- export directory --------------------------------------------------------- */

void PE_FreeExportTable(pe_exports_t *table)
{
	if (!table)
		return;
	for (int i = 0; i < table->numnames; i++)
	{
		if (table->names && table->names[i])
			Mem_Free(table->names[i]);
	}
	if (table->names)
		Mem_Free(table->names);
	if (table->ordinals)
		Mem_Free(table->ordinals);
	if (table->funcs)
		Mem_Free(table->funcs);
	memset(table, 0, sizeof(*table));
}

/*
 * The export directory at dirrva of a view into out, allocated from pool.
 * Everything is checked before the first allocation; NULL on success, else
 * the text that follows the file's name.
 */
static const char *ReadExports(const pe_view_t *v, dword dirrva, byte *pool, pe_exports_t *out)
{
	static char reason[64];
	bytereader_t r, at, ords, funcs, names;
	char name[MAX_PE_NAME];

	memset(out, 0, sizeof(*out));
	if (!dirrva || !ViewAt(v, dirrva, &r))
		return "does not have a valid exports section";
	BR_Skip(&r, 20); /* flags, time stamp, version, name, ordinal base */
	dword numfuncs = BR_ReadU32(&r);
	dword numnames = BR_ReadU32(&r);
	dword addrfuncs = BR_ReadU32(&r);
	dword addrnames = BR_ReadU32(&r);
	dword addrords = BR_ReadU32(&r);
	if (r.error)
		return "does not have a valid optional header";
	if (numnames > MAX_PE_EXPORTS || numfuncs > MAX_PE_EXPORTS)
	{
		Q_snprintf(reason, sizeof(reason), "too many exports %u", numnames > MAX_PE_EXPORTS ? numnames : numfuncs);
		return reason;
	}

	BR_Init(&ords, NULL, 0);
	BR_Init(&funcs, NULL, 0);
	BR_Init(&names, NULL, 0);
	if (numnames && !ViewAt(v, addrords, &at))
		return "does not have a valid ordinals section";
	if (numnames && !BR_SubReader(&at, 0, 2 * (fs_offset_t)numnames, &ords))
		return "error during reading ordinals table";
	if (numfuncs && !ViewAt(v, addrfuncs, &at))
		return "does not have a valid export address section";
	if (numfuncs && !BR_SubReader(&at, 0, 4 * (fs_offset_t)numfuncs, &funcs))
		return "error during reading export address section";
	if (numnames && !ViewAt(v, addrnames, &at))
		return "file does not have a valid names section";
	if (numnames && !BR_SubReader(&at, 0, 4 * (fs_offset_t)numnames, &names))
		return "error during reading names table";

	for (dword i = 0; i < numnames; i++)
	{
		if (BR_ReadU16(&ords) >= numfuncs)
			return "has an export name outside the export address table";
		dword rva = BR_ReadU32(&names);
		if (rva && !ViewName(v, rva, name))
			return "error during loading names section";
	}

	BR_Seek(&ords, 0);
	BR_Seek(&names, 0);
	out->numnames = (int)numnames;
	out->numfuncs = (int)numfuncs;
	if (numnames)
	{
		out->names = (char **)Mem_Alloc(pool, numnames * sizeof(char *));
		out->ordinals = (word *)Mem_Alloc(pool, numnames * sizeof(word));
	}
	if (numfuncs)
		out->funcs = (dword *)Mem_Alloc(pool, numfuncs * sizeof(dword));
	for (dword i = 0; i < numfuncs; i++)
		out->funcs[i] = BR_ReadU32(&funcs);
	for (dword i = 0; i < numnames; i++)
	{
		out->ordinals[i] = BR_ReadU16(&ords);
		dword rva = BR_ReadU32(&names);
		if (rva && ViewName(v, rva, name))
			out->names[i] = copystringpool(pool, name);
	}
	return NULL;
}

/* the texts of LibraryLoadSymbols, after the file's name */
static const char *const pe_exportheadertext[PEH_NUMFAULTS] = {
	"",
	"has corrupted EXE header",
	"does not have a valid dll signature",
	"error seeking for new exe header",
	"has corrupted NT header",
	"does not have a valid NT signature",
	"does not have a valid PE header",
	"does not have an optional header",
	"optional header probably corrupted",
	"error during reading section header",
};

qboolean PE_ReadExportTable(const byte *file, size_t size, byte *pool, pe_exports_t *out)
{
	pe_headers_t h;
	pe_view_t view;

	memset(out, 0, sizeof(*out));
	pe_lasterror[0] = 0;
	pe_headerfault_t fault = ParseHeaders(file, size, &h);
	if (fault != PEH_OK)
	{
		SetError("%s", pe_exportheadertext[fault]);
		return false;
	}
	view.data = file;
	view.size = size;
	view.h = &h;
	const char *reason = ReadExports(&view, h.dir_rva[DIR_EXPORT], pool, out);
	if (reason)
	{
		SetError("%s", reason);
		return false;
	}
	return true;
}

/* --- mapping ------------------------------------------------------------------- */

/* the texts of MemoryLoadLibrary, after the image's name */
static const char *const pe_loadheadertext[PEH_NUMFAULTS] = {
	"",
	"it's not a valid executable file",
	"it's not a valid executable file",
	"missing PE header",
	"missing PE header",
	"missing PE header",
	"has a damaged file header",
	"has no optional header",
	"has a damaged optional header",
	"has a damaged section table",
};

/*
 * mapsize bytes of address space, read-write: at the preferred base when it
 * is free, else anywhere. A 32-bit image must lie below 4 GB, since its
 * pointers are 32 bits wide.
 */
static byte *ReserveImage(const pe_headers_t *h, size_t mapsize)
{
	int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
	uint64_t limit = h->is64 ? ((uint64_t)1 << 47) : ((uint64_t)1 << 32);
	void *p = MAP_FAILED;

	if (h->imagebase && !(h->imagebase % PageSize()) && h->imagebase < limit && mapsize <= limit - h->imagebase)
	{
		void *want = (void *)(uintptr_t)h->imagebase;
		p = mmap(want, mapsize, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
		if (p != MAP_FAILED && p != want)
		{
			munmap(p, mapsize); /* a kernel that took the address as a hint only */
			p = MAP_FAILED;
		}
	}
	if (p == MAP_FAILED)
		p = mmap(NULL, mapsize, PROT_READ | PROT_WRITE, flags | (h->is64 ? 0 : MAP_32BIT), -1, 0);
	if (p == MAP_FAILED)
		return NULL;
	if ((uint64_t)(uintptr_t)p + mapsize > limit)
	{
		munmap(p, mapsize);
		return NULL;
	}
	return (byte *)p;
}

static void PutLE64(byte *p, uint64_t v)
{
	BR_PutLE32(p, (uint32_t)v);
	BR_PutLE32(p + 4, (uint32_t)(v >> 32));
}

static void CopySections(pe_module_t *m, const byte *file)
{
	for (int i = 0; i < m->numsections; i++)
	{
		pe_section_t *s = &m->sections[i];
		dword copy = s->rawsize < SectionMemSize(s) ? s->rawsize : SectionMemSize(s);

		s->address = m->codeBase + s->rva;
		if (copy)
			memcpy(s->address, file + s->rawptr, copy); /* the rest stays zero from the mapping */
	}
}

/*
 * Adds the distance between the actual and the preferred base wherever the
 * relocation directory says. The walk stays inside the directory; a block
 * that claims more bytes than the directory has left, or an entry outside the
 * image, refuses the image.
 */
static qboolean PerformBaseRelocation(pe_module_t *m, const pe_headers_t *h, const char *name)
{
	uint64_t delta = (uint64_t)(uintptr_t)m->codeBase - h->imagebase;
	dword rva = h->dir_rva[DIR_BASERELOC], dirsize = h->dir_size[DIR_BASERELOC];
	bytereader_t r;
	int unknown = 0;

	if (!dirsize)
		return true; /* nothing in the image holds an absolute address */
	if ((uint64_t)rva + dirsize > h->sizeofimage)
	{
		SetError("%s has a relocation directory outside the image", name);
		return false;
	}
	BR_Init(&r, m->codeBase + rva, dirsize);
	while (BR_Remaining(&r) >= 8)
	{
		dword blockrva = BR_ReadU32(&r);
		dword blocksize = BR_ReadU32(&r);
		if (!blockrva)
			break;
		if (blocksize < 8 || blocksize - 8 > (uint64_t)BR_Remaining(&r))
		{
			SetError("%s has a relocation block whose size runs past its directory", name);
			return false;
		}
		dword count = (blocksize - 8) / 2;
		for (dword i = 0; i < count; i++)
		{
			word entry = BR_ReadU16(&r);
			int type = entry >> 12;
			uint64_t target = (uint64_t)blockrva + (entry & 0xFFF);

			if (type == REL_ABSOLUTE)
				continue;
			if (type != REL_HIGHLOW && !(type == REL_DIR64 && m->is64))
			{
				if (!unknown++)
					MsgDev(D_ERROR, "PerformBaseRelocation: unknown relocation: %d\n", type);
				continue;
			}
			uint64_t width = type == REL_HIGHLOW ? 4 : 8;
			if (target + width > h->sizeofimage)
			{
				SetError("%s has a relocation outside the image", name);
				return false;
			}
			byte *p = m->codeBase + target;
			if (type == REL_HIGHLOW)
				BR_PutLE32(p, BR_LoadLE32(p) + (uint32_t)delta);
			else
				PutLE64(p, BR_LoadLE64(p) + delta);
		}
		BR_Skip(&r, (fs_offset_t)(blocksize - 8 - 2 * count));
	}
	if (unknown > 1)
		MsgDev(D_ERROR, "PerformBaseRelocation: %d relocations of unknown types skipped\n", unknown);
	return true;
}

/* a name at rva inside the mapped image; false when it starts outside */
static qboolean ImageName(const pe_module_t *m, uint64_t rva, char *out)
{
	pe_view_t view;

	out[0] = 0;
	if (rva >= m->sizeofimage)
		return false;
	view.data = m->codeBase;
	view.size = m->sizeofimage;
	view.h = NULL;
	return ViewName(&view, (dword)rva, out);
}

/* an imported library is named, never addressed: no path, no drive, nothing hidden */
static qboolean PlainLibraryName(const char *name)
{
	if (!*name || Q_strchr(name, '/') || Q_strchr(name, '\\'))
		return false;
	return FS_CheckNastyPath(name, false) == 0;
}

static void ImportError(const char *name, const char *detail)
{
	MsgDev(D_ERROR, "BuildImportTable: %s: %s\n", name, detail);
	SetError("%s failed to build import table", name);
}

/*
 * Walks the import descriptors up to the one whose Name is 0, or to the end
 * of the image. With bind each library is loaded through the resolver and
 * every thunk of the address table gets its function's address; without it
 * the names and thunks are only checked.
 */
static qboolean WalkImports(pe_module_t *m, const pe_headers_t *h, const char *name, qboolean bind)
{
	dword rva = h->dir_rva[DIR_IMPORT];
	uint64_t thunksize = m->is64 ? 8 : 4;
	uint64_t ordinalflag = m->is64 ? ((uint64_t)1 << 63) : ((uint64_t)1 << 31);
	char dllname[MAX_PE_NAME], funcname[MAX_PE_NAME];
	bytereader_t r;

	if (!rva || !h->dir_size[DIR_IMPORT])
		return true;
	if (rva >= m->sizeofimage)
	{
		ImportError(name, "the import directory lies outside the image");
		return false;
	}
	BR_Init(&r, m->codeBase + rva, m->sizeofimage - rva);
	for (int n = 0; BR_Remaining(&r) >= IMPORT_DESC_SIZE; n++)
	{
		dword lookup = BR_ReadU32(&r);
		BR_Skip(&r, 8); /* time stamp, forwarder chain */
		dword namerva = BR_ReadU32(&r);
		dword first = BR_ReadU32(&r);
		if (!namerva)
			break;
		if (n >= MAX_PE_IMPORT_LIBS)
		{
			ImportError(name, "too many imported libraries");
			return false;
		}
		if (!ImageName(m, namerva, dllname))
		{
			ImportError(name, "a library name lies outside the image");
			return false;
		}
		if (!PlainLibraryName(dllname))
		{
			ImportError(name, va("\"%s\" is not a plain library name", dllname));
			return false;
		}
		if (!first)
		{
			ImportError(name, va("%s has no address table", dllname));
			return false;
		}

		void *lib = NULL;
		if (bind)
		{
			lib = pe_load ? pe_load(dllname) : NULL;
			if (!lib)
			{
				MsgDev(D_ERROR, "couldn't load library %s\n", dllname);
				SetError("%s failed to build import table", name);
				return false;
			}
			m->modules = (void **)Mem_Realloc(m->mempool, m->modules, (size_t)(m->numModules + 1) * sizeof(void *));
			m->modules[m->numModules++] = lib;
		}

		if (!lookup)
			lookup = first;
		for (uint64_t i = 0;; i++)
		{
			uint64_t from = lookup + i * thunksize, to = first + i * thunksize;
			if (from + thunksize > m->sizeofimage || to + thunksize > m->sizeofimage)
			{
				ImportError(name, va("the thunks of %s run past the image", dllname));
				return false;
			}
			uint64_t entry = m->is64 ? BR_LoadLE64(m->codeBase + from) : BR_LoadLE32(m->codeBase + from);
			if (!entry)
				break;
			if (entry & ordinalflag)
			{
				ImportError(name, va("an import from %s by ordinal (%u) cannot be resolved by name", dllname, (unsigned)(entry & 0xFFFF)));
				return false;
			}
			if (entry > 0x7FFFFFFF || !ImageName(m, entry + 2, funcname) || !funcname[0]) /* after the 2-byte hint */
			{
				ImportError(name, va("an import name of %s lies outside the image", dllname));
				return false;
			}
			if (!bind)
				continue;
			void *addr = pe_proc ? pe_proc(lib, funcname) : NULL;
			if (!addr)
			{
				ImportError(name, va("%s has no export %s", dllname, funcname));
				return false;
			}
			PutLE64(m->codeBase + to, (uint64_t)(uintptr_t)addr);
		}
	}
	return true;
}

/* the whole table is checked before the first library is loaded */
static qboolean BuildImportTable(pe_module_t *m, const pe_headers_t *h, const char *name, qboolean bind)
{
	if (!WalkImports(m, h, name, false))
		return false;
	return !bind || WalkImports(m, h, name, true);
}

/* the system's protection for a section's execute, read and write flags */
static int ProtectionFlags(dword flags)
{
	static const int prot[2][2][2] = {
		{ { PROT_NONE, PROT_READ | PROT_WRITE }, { PROT_READ, PROT_READ | PROT_WRITE } },
		{ { PROT_EXEC, PROT_EXEC | PROT_READ | PROT_WRITE }, { PROT_EXEC | PROT_READ, PROT_EXEC | PROT_READ | PROT_WRITE } },
	};
	return prot[!!(flags & SCN_MEM_EXECUTE)][!!(flags & SCN_MEM_READ)][!!(flags & SCN_MEM_WRITE)];
}

/*
 * Each section gets its own protection over its whole pages; a discardable
 * one is given back. Sections start on pages and do not share any (checked by
 * CheckLayout), so a failure here is the system's and stays fatal.
 */
static qboolean FinalizeSections(pe_module_t *m)
{
	size_t page = PageSize();

	for (int i = 0; i < m->numsections; i++)
	{
		const pe_section_t *s = &m->sections[i];
		size_t length = (size_t)RoundUp(SectionMemSize(s), page);

		if (!length)
			continue;
		if (s->flags & SCN_MEM_DISCARDABLE)
		{
			if (mprotect(s->address, length, PROT_NONE) == 0)
				madvise(s->address, length, MADV_DONTNEED);
			continue;
		}
		if (mprotect(s->address, length, ProtectionFlags(s->flags)) != 0)
		{
			Sys_Error("Com_FinalizeSections: error protecting memory page\n");
			return false;
		}
	}
	return true;
}

static void FreeModule(pe_module_t *m)
{
	for (int i = 0; i < m->numModules; i++)
	{
		if (pe_unload)
			pe_unload(m->modules[i]);
	}
	m->numModules = 0;
	if (m->codeBase)
		munmap(m->codeBase, m->mapsize);
	byte *pool = m->mempool;
	Mem_FreePool(&pool); /* the record goes with it */
}

static void *Fail(pe_module_t *m)
{
	MsgDev(D_ERROR, "LoadLibrary: %s\n", pe_lasterror);
	if (m)
		FreeModule(m);
	return NULL;
}

void *PE_MapImage(const byte *file, size_t size, const char *name, int flags)
{
	pe_headers_t h;
	const char *reason;

	if (!name)
		name = "(image)";
	pe_lasterror[0] = 0;
	pe_headerfault_t fault = ParseHeaders(file, size, &h);
	if (fault != PEH_OK)
	{
		SetError("%s %s", name, pe_loadheadertext[fault]);
		return Fail(NULL);
	}
	if ((reason = CheckLayout(&h, size)) != NULL)
	{
		SetError("%s %s", name, reason);
		return Fail(NULL);
	}
	if ((flags & (PE_MAP_IMPORTS | PE_MAP_RUN)) && h.machine != MACHINE_AMD64)
	{
		SetError("%s has a machine type this server cannot run (0x%04x)", name, h.machine);
		return Fail(NULL);
	}
	if ((flags & PE_MAP_IMPORTS) && pe_depth >= MAX_PE_IMPORT_DEPTH)
	{
		SetError("%s is imported too deep inside other images", name);
		return Fail(NULL);
	}

	size_t mapsize = (size_t)RoundUp(h.sizeofimage, PageSize());
	byte *base = ReserveImage(&h, mapsize);
	if (!base)
	{
		SetError("%s can't reserve memory", name);
		return Fail(NULL);
	}

	byte *pool = Mem_AllocPool("PE Image");
	pe_module_t *m = (pe_module_t *)Mem_Alloc(pool, sizeof(*m));
	m->mempool = pool;
	m->codeBase = base;
	m->mapsize = mapsize;
	m->sizeofimage = h.sizeofimage;
	m->is64 = h.is64;
	m->entry = h.entry;
	m->numsections = h.numsections;
	if (h.numsections)
	{
		m->sections = (pe_section_t *)Mem_Alloc(pool, (size_t)h.numsections * sizeof(pe_section_t));
		memcpy(m->sections, h.sections, (size_t)h.numsections * sizeof(pe_section_t));
	}

	/* the headers, with the actual base in them for code that reads its own */
	size_t headers = (size_t)h.lfanew + h.sizeofheaders;
	memcpy(base, file, headers);
	size_t basefield = (size_t)h.optoffset + (h.is64 ? 24 : 28);
	if (basefield + (h.is64 ? 8 : 4) <= headers)
	{
		if (h.is64)
			PutLE64(base + basefield, (uint64_t)(uintptr_t)base);
		else
			BR_PutLE32(base + basefield, (uint32_t)(uintptr_t)base);
	}

	CopySections(m, file);

	if ((uint64_t)(uintptr_t)base != h.imagebase)
	{
		if (h.characteristics & FILE_RELOCS_STRIPPED)
		{
			SetError("%s can't be moved from its base: its relocations were stripped", name);
			return Fail(m);
		}
		if (!PerformBaseRelocation(m, &h, name))
			return Fail(m);
	}

	/* the export table is read before protection may take a section away */
	if (h.dir_rva[DIR_EXPORT])
	{
		pe_view_t view = { base, h.sizeofimage, NULL };
		if ((uint64_t)h.dir_rva[DIR_EXPORT] + h.dir_size[DIR_EXPORT] > h.sizeofimage || (reason = ReadExports(&view, h.dir_rva[DIR_EXPORT], pool, &m->exports)) != NULL)
		{
			SetError("%s %s", name, reason ? reason : "has an export directory outside the image");
			return Fail(m);
		}
		m->exportrva = h.dir_rva[DIR_EXPORT];
		m->exportsize = h.dir_size[DIR_EXPORT];
	}

	pe_depth++;
	qboolean imported = BuildImportTable(m, &h, name, (flags & PE_MAP_IMPORTS) != 0);
	pe_depth--;
	if (!imported)
		return Fail(m);

	if (!FinalizeSections(m))
		return Fail(m);

	if ((flags & PE_MAP_RUN) && m->entry)
	{
		pe_dllentry_t entry = (pe_dllentry_t)(void *)(base + m->entry);
		if (!entry(base, DLL_PROCESS_ATTACH, NULL))
		{
			SetError("can't attach library %s", name);
			return Fail(m);
		}
		m->initialized = true;
	}
	return m;
}

void *MemoryLoadLibrary(const char *name)
{
	fs_offset_t size = 0;

	pe_lasterror[0] = 0;
	byte *file = name && *name ? FS_LoadFileTrusted(name, &size, false) : NULL;
	if (!file)
	{
		SetError("couldn't load %s", name ? name : "");
		MsgDev(D_ERROR, "LoadLibrary: %s\n", pe_lasterror);
		return NULL;
	}
	void *module = PE_MapImage(file, (size_t)size, name, PE_MAP_IMPORTS | PE_MAP_RUN);
	Mem_Free(file);
	return module;
}

void *MemoryGetProcAddress(void *module, const char *name)
{
	const pe_module_t *m = (const pe_module_t *)module;

	if (!m || !name)
		return NULL;
	for (int i = 0; i < m->exports.numnames; i++)
	{
		if (!m->exports.names[i] || Q_stricmp(m->exports.names[i], name))
			continue;
		dword rva = m->exports.funcs[m->exports.ordinals[i]];
		if (!rva || rva >= m->sizeofimage)
			return NULL;
		if (rva >= m->exportrva && rva - m->exportrva < m->exportsize)
			return NULL; /* forwarded to another library by name: not followed */
		return m->codeBase + rva;
	}
	return NULL;
}

void MemoryFreeLibrary(void *module)
{
	pe_module_t *m = (pe_module_t *)module;

	if (!m)
		return;
	if (m->initialized)
	{
		pe_dllentry_t entry = (pe_dllentry_t)(void *)(m->codeBase + m->entry);
		entry(m->codeBase, DLL_PROCESS_DETACH, NULL);
		m->initialized = false;
	}
	FreeModule(m);
}

byte *PE_ImageBase(const void *module)
{
	return module ? ((const pe_module_t *)module)->codeBase : NULL;
}

size_t PE_ImageSize(const void *module)
{
	return module ? ((const pe_module_t *)module)->sizeofimage : 0;
}
