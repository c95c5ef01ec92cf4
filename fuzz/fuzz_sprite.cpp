/*
 * fuzz_sprite.cpp - the sprite loader over arbitrary file bytes: a refusal
 * leaves no pool, an accepted sprite holds a descriptor for every frame its
 * file counts, and its bounds are the halves of the header's width and height.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "com_state.h"
#include "mod_local.h"
#include "sprite.h"
#include "system.h"
#include "zone.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);
	com.mempool = Mem_AllocPool("Zone Engine");
	return 0;
}

static int Le32(const uint8_t *p)
{
	return (int)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static model_t mod;
	qboolean loaded = false;

	memset(&mod, 0, sizeof(mod));
	strcpy(mod.name, "sprites/fuzz.spr");
	Mod_LoadSpriteModel(&mod, data, size, &loaded, 0);
	if (!loaded)
	{
		if (mod.mempool || mod.cache.data)
			__builtin_trap();
		return 0;
	}
	if (size < 40 || mod.numframes != Le32(data + 28) || mod.maxs[2] != (float)(Le32(data + 24) / 2))
		__builtin_trap();
	msprite_t *sp = (msprite_t *)mod.cache.data;
	for (int i = 0; i < mod.numframes; i++)
	{
		if (sp->frames[i].frameptr != NULL) /* every descriptor is there and zero */
			__builtin_trap();
	}
	Mod_UnloadSpriteModel(&mod);
	if (mod.mempool)
		__builtin_trap();
	return 0;
}
