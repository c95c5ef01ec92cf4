/*
 * fuzz_pe_loader.cpp - the PE image mapper and the export-table reader over
 * arbitrary bytes: images are mapped, relocated, protected and their imports
 * bound to a stand-in, never executed; every export must lie inside its image.
 * Seeds: python3 tests/tools/pegen.py seeds fuzz/corpus/fuzz_pe_loader
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zone.h"
#include "pe_loader.h"

static byte *fuzz_pool;
static int fuzz_stand_in; /* what every import resolves to */

static void *FakeLoad(const char *dllname)
{
	return dllname[0] == 'x' ? NULL : (void *)&fuzz_stand_in; /* some libraries are missing */
}

static void *FakeProc(void *lib, const char *name)
{
	(void)lib;
	return name[0] == 'x' ? NULL : (void *)&fuzz_stand_in;
}

static void FakeUnload(void *lib)
{
	if (lib != &fuzz_stand_in)
		abort(); /* released something the resolver never gave */
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	fuzz_pool = Mem_AllocPool("fuzz exports");
	PE_SetImportResolver(FakeLoad, FakeProc);
	PE_SetImportUnloader(FakeUnload);
	return 0;
}

static void CheckExports(void *m, const pe_exports_t *t)
{
	byte *base = PE_ImageBase(m);
	size_t size = PE_ImageSize(m);

	for (int i = 0; i < t->numnames; i++)
	{
		if (!t->names[i])
			continue;
		byte *p = (byte *)MemoryGetProcAddress(m, t->names[i]);
		if (p && (p < base || p >= base + size))
			abort(); /* an export outside its image */
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	pe_exports_t table;

	if (PE_ReadExportTable(data, size, fuzz_pool, &table))
	{
		for (int i = 0; i < table.numnames; i++)
		{
			if (table.ordinals[i] >= table.numfuncs)
				abort(); /* the caller indexes funcs with it */
			if (table.names[i] && strlen(table.names[i]) > 255)
				abort();
		}
	}

	void *m = PE_MapImage(data, size, "fuzz.dll", 0);
	if (m)
	{
		CheckExports(m, &table);
		MemoryFreeLibrary(m);
		/* binding needs an x86-64 image; a 32-bit one is refused here */
		m = PE_MapImage(data, size, "fuzz.dll", PE_MAP_IMPORTS);
		if (m)
		{
			CheckExports(m, &table);
			MemoryFreeLibrary(m);
		}
	}
	PE_FreeExportTable(&table);
	return 0;
}
