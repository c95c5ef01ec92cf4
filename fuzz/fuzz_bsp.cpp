/*
 * fuzz_bsp.cpp - the BSP loader over arbitrary bytes: loaded as the world,
 * then once more as a brush model beside it. A refusal is a Host_Error whose
 * jump lands here; the table is cleared after every input as the host does.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "com_state.h"
#include "host_error.h"
#include "mod_local.h"
#include "zone.h"

static sigjmp_buf fuzz_frame;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	com.framecount = 10; /* past the first frames, where Host_Error is fatal */
	com_studiocache = Mem_AllocPool("Studio Cache");
	return 0;
}

static void CheckWorld(const model_t *mod)
{
	/* what the loader promises the rest of the server */
	for (int i = 0; i < mod->numnodes; i++)
		for (int k = 0; k < 2; k++)
			if (!mod->nodes[i].children[k])
				abort();
	for (int i = 0; i <= mod->numleafs; i++)
		if (mod->leafs[i].nummarksurfaces && !mod->leafs[i].firstmarksurface)
			abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static qboolean loaded;

	Host_SetAbortPoint(&fuzz_frame, NULL);
	host_frameserial = com.errorframe + 1;
	if (sigsetjmp(fuzz_frame, 1) == 0)
	{
		model_t *mod = Mod_FindName("maps/fuzz.bsp", true);

		memset(&world, 0, sizeof(world));
		world.loading = true;
		Mod_LoadBrushModel(mod, data, size, &loaded);
		world.loading = false;
		if (loaded)
		{
			CheckWorld(mod);
			Mod_LoadBrushModel(Mod_FindName("maps/fuzz2.bsp", true), data, size, &loaded);
		}
	}
	Host_SetAbortPoint(NULL, NULL);
	Mod_ClearAll(false);
	memset(&world, 0, sizeof(world));
	return 0;
}
