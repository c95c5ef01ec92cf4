/*
 * fuzz_elf_exports.cpp - the ELF export-table reader over arbitrary file
 * bytes. Any input must end in a refusal with a reason and nothing allocated,
 * or in a table whose every name is a non-empty text of at most 255
 * characters; the table is then freed whole.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zone.h"
#include "elf_exports.h"

static byte *fuzz_pool;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	fuzz_pool = Mem_AllocPool("fuzz exports");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	elf_exports_t table;
	char error[256];

	error[0] = 0;
	if (!ELF_ReadExportTable(data, size, "lib.so", fuzz_pool, &table, error, sizeof(error)))
	{
		if (!error[0] || table.numnames != 0 || table.names || table.offsets)
			abort();
		return 0;
	}
	if (table.numnames < 0 || table.numnames > ELF_MAX_EXPORTS || (table.numnames && (!table.names || !table.offsets)))
		abort();
	for (int i = 0; i < table.numnames; i++)
	{
		size_t len = strlen(table.names[i]);
		if (len == 0 || len > 255)
			abort();
	}
	ELF_FreeExportTable(&table);
	Mem_EmptyPool(fuzz_pool);
	return 0;
}
