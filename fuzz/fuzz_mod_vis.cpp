/*
 * fuzz_mod_vis.cpp - visibility lumps of any bytes, with rows starting
 * anywhere in them, through the audible-set build and the row codec. The
 * lump is a heap block of exactly its size, so a row read past its end trips
 * the address checker. Every audible row must hold its leaf's visible row,
 * and every visible row must come back from its own compression; a refused
 * build (the lump's budget) must leave no audible row behind.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "com_state.h"
#include "host_error.h"
#include "mod_local.h"
#include "system.h"
#include "zone.h"

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static sigjmp_buf abort_frame;

/* false when the build was refused */
static bool BuildRows(void)
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1;
	if (sigsetjmp(abort_frame, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		Host_ResetErrorState();
		return false;
	}
	world.loading = true;
	Mod_CalcPHS();
	world.loading = false;
	Host_SetAbortPoint(NULL, NULL);
	return true;
}

/* input: 2 bytes of leaf count, 2 bytes per leaf of row offset (0xFFFF: none), then the lump */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static model_t model;
	static mleaf_t leafs[1025];
	static byte packed[4096 * 2];

	if (size < 3)
		return 0;
	Sys_SetStartupDeveloper(0);
	int n = 1 + ((data[0] | data[1] << 8) % 1024);
	size_t header = 2 + 2 * (size_t)n;
	if (size <= header)
		return 0;
	size_t lumpsize = size - header;
	byte *lump = (byte *)malloc(lumpsize);
	memcpy(lump, data + header, lumpsize);

	memset(&model, 0, sizeof(model));
	memset(leafs, 0, sizeof(leafs));
	leafs[0].contents = CONTENTS_SOLID;
	for (int i = 1; i <= n; i++)
	{
		unsigned offset = data[2 * i] | data[2 * i + 1] << 8;
		leafs[i].contents = CONTENTS_EMPTY;
		if (offset != 0xFFFF)
			leafs[i].compressed_vis = lump + offset % lumpsize;
	}
	model.leafs = leafs;
	model.numleafs = n;
	model.visdata = lump;
	model.mempool = Mem_AllocPool("^2fuzz world^7");
	memset(&world, 0, sizeof(world));
	world.visdatasize = (int)lumpsize;
	worldmodel = &model;

	size_t rowbytes = ((size_t)n + 7) / 8;
	bool built = BuildRows();
	for (int i = 1; i <= n; i++)
	{
		if (!built)
		{
			Check(leafs[i].compressed_pas == NULL);
			continue;
		}
		byte visible[128];
		memcpy(visible, Mod_LeafPVS(&leafs[i], &model), rowbytes);
		const byte *audible = Mod_LeafPHS(&leafs[i], &model);
		for (size_t k = 0; k < rowbytes; k++)
			Check((audible[k] & visible[k]) == visible[k]);

		size_t packedsize = 0;
		const byte *row = Mod_CompressVis(visible, &packedsize);
		Check(packedsize <= rowbytes * 2);
		memcpy(packed, row, packedsize);
		Check(memcmp(Mod_DecompressVis(packed), visible, rowbytes) == 0);
	}

	worldmodel = NULL;
	Mem_FreePool(&model.mempool);
	free(lump);
	return 0;
}
