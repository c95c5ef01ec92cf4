/*
 * fuzz_fs_wad.cpp - the WAD2/WAD3 lump-table reader over arbitrary bytes:
 * open for reading, address and read every lump, and run an append-mode open
 * and close on a copy, whose result must open again.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zone.h"
#include "filesystem.h"

static char fuzz_path[64];

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	snprintf(fuzz_path, sizeof(fuzz_path), "/tmp/fuzz_fs_wad_%d.wad", (int)getpid());
	return 0;
}

static void WriteInput(const uint8_t *data, size_t size)
{
	FILE *f = fopen(fuzz_path, "wb");
	if (!f)
		return;
	fwrite(data, 1, size, f);
	fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	WriteInput(data, size);

	wfile_t *wad = W_Open(fuzz_path, "rb");
	if (wad)
	{
		for (int i = 0; i < wad->numlumps; i++)
		{
			const dlumpinfo_t *lump = &wad->lumps[i];
			if (i && FS_NameCompare(wad->lumps[i - 1].name, lump->name) > 0)
				abort(); /* the table must be sorted for W_FindLump */
			char query[64];
			snprintf(query, sizeof(query), "x/%s.%s", lump->name, W_ExtFromType(lump->type));
			W_FindLumpByPath(wad, query);
			fs_offset_t lumpsize = -1;
			byte *buf = W_ReadLump(wad, lump, &lumpsize);
			if (buf)
			{
				if (lumpsize != lump->disksize || lump->filepos + (fs_offset_t)lump->disksize > (fs_offset_t)size)
					abort();
				Mem_Free(buf);
			}
		}
		W_Close(wad);
	}

	/* append mode rewrites the header and table in place */
	wad = W_Open(fuzz_path, "ab");
	if (wad)
	{
		int numlumps = wad->numlumps;
		W_Close(wad);
		wfile_t *again = W_Open(fuzz_path, "rb");
		if (numlumps > 0 && numlumps < MAX_FILES_IN_WAD && !again)
			abort(); /* what append wrote must open */
		W_Close(again);
	}
	return 0;
}
