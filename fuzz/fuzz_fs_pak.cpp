/*
 * fuzz_fs_pak.cpp - the PAK directory reader over arbitrary archive bytes:
 * mount, look up, open and read every entry, close. Any input must end in a
 * plain refusal or a pack whose entries all read inside the file.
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
	snprintf(fuzz_path, sizeof(fuzz_path), "/tmp/fuzz_fs_pak_%d.pak", (int)getpid());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FILE *f = fopen(fuzz_path, "wb");
	if (!f)
		return 0;
	fwrite(data, 1, size, f);
	fclose(f);

	int code = -1;
	pack_t *pack = FS_LoadPackPAK(fuzz_path, &code);
	if (!pack)
	{
		if (code < PAK_LOAD_COULDNT_OPEN || code > PAK_LOAD_CORRUPTED)
			abort();
		return 0;
	}

	fs_offset_t filesize = (fs_offset_t)size;
	for (int i = 0; i < pack->numfiles; i++)
	{
		const packfile_t *pf = &pack->files[i];
		if (pf->offset < 0 || pf->realsize < 0 || pf->offset + pf->realsize > filesize)
			abort(); /* an entry outside the file was kept */
		if (i && FS_NameCompare(pack->files[i - 1].name, pf->name) > 0)
			abort(); /* not sorted: the binary search would miss names */
		if (FS_FindPackEntry(pack, pf->name) < 0)
			abort();

		file_t *file = FS_OpenPackedFile(pack, i);
		if (!file)
			continue;
		byte buf[1500];
		fs_offset_t total = 0, n;
		while ((n = FS_Read(file, buf, (size_t)(i % 3 ? 1500 : 100))) > 0)
			total += n;
		if (total != pf->realsize)
			abort(); /* an entry inside the file must read in full and no further */
		FS_Close(file);
	}
	FS_ClosePack(pack);
	return 0;
}
