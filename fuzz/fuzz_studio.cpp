/*
 * fuzz_studio.cpp - the studio loader over arbitrary file bytes, and on what
 * it accepts every question the server asks of a posed model: bone setup of
 * the main file's sequences with the input's controllers and blends, hitbox
 * hulls through the cache, attachments, bone positions and the file bounds.
 * Nothing may read outside the image, whatever its counts and runs say.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "com_state.h"
#include "cvar.h"
#include "edict.h"
#include "filesystem.h"
#include "mod_local.h"
#include "mod_studio.h"
#include "system.h"
#include "zone.h"

static char fuzz_dir[64];
static convar_t cache_on; /* "r_studiocache" 1 without the console */

static void RemoveFuzzDir(void)
{
	FS_Delete("models/fuzz.mdl");
	FS_Delete("models");
	rmdir(fuzz_dir);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);
	com.mempool = Mem_AllocPool("Zone Engine");
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	com_studiocache = Mem_AllocPool("Studio Cache");
	snprintf(fuzz_dir, sizeof(fuzz_dir), "/tmp/fuzz_studio_%d/", (int)getpid());
	char models[96];
	snprintf(models, sizeof(models), "%smodels/", fuzz_dir);
	FS_CreatePath(models);
	FS_AddGameDirectory(fuzz_dir, SEARCHPATH_GAMEDIR);
	atexit(RemoveFuzzDir);
	cache_on.value = 1.0f;
	mod_studiocache = &cache_on;
	Mod_InitStudioHull();
	return 0;
}

static uint32_t Le32(const byte *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static model_t mod;
	qboolean loaded = false;

	memset(&mod, 0, sizeof(mod));
	strcpy(mod.name, "models/fuzz.mdl");
	Mod_LoadStudioModel(&mod, data, size, &loaded);
	if (!loaded)
	{
		if (mod.mempool)
			__builtin_trap(); /* a refusal leaves no pool */
		return 0;
	}

	const byte *img = (const byte *)mod.cache.data;
	int numseq = (int)Le32(img + 164), seqindex = (int)Le32(img + 168);
	byte ctl[4] = { 0, 0, 0, 0 }, blend[2] = { 0, 0 };
	for (size_t i = 0; i < 4 && i < size; i++)
		ctl[i] = data[size - 1 - i];
	if (size > 6)
	{
		blend[0] = data[size - 5];
		blend[1] = data[size - 6];
	}

	com_models[1] = &mod;
	edict_t e;
	memset(&e, 0, sizeof(e));
	e.v.modelindex = 1;
	memcpy(e.v.controller, ctl, 4);
	memcpy(e.v.blending, blend, 2);

	/* the loader vouched for the sequence records; other groups would need their files */
	for (int s = -1; s < numseq && s < 8; s++) /* -1: the out-of-range warning */
	{
		int posed = s < 0 ? 0 : s; /* out of range poses sequence 0 */
		if (posed < numseq && Le32(img + seqindex + posed * 176 + 156) != 0)
			continue;
		static const float frames[] = { 0.0f, 100.5f, 255.0f, 1000.0f };
		vec3_t angles = { 15, 30, 45 }, origin = { 1, 2, 3 }, hsize = { 16, 16, 36 };
		for (float f : frames)
		{
			int count = -1;
			hull_t *h = Mod_HullForStudio(&mod, f, s, angles, origin, hsize, ctl, blend, &count, &e);
			if (!h || count < 0 || count > 128)
				__builtin_trap();
			Mod_HullForStudio(&mod, f, s, angles, origin, hsize, ctl, blend, &count, &e); /* the cached answer */
			e.v.sequence = s;
			e.v.frame = f;
			vec3_t o, a;
			Mod_StudioGetAttachment(&e, s, o, a);
			Mod_GetBonePosition(&e, s, o, a);
		}
	}
	com_models[1] = NULL;
	Mod_UnloadStudioModel(&mod);

	/* the bounds walk the whole file again, from disk */
	char path[128];
	snprintf(path, sizeof(path), "%smodels/fuzz.mdl", fuzz_dir);
	FILE *f = fopen(path, "wb");
	if (f)
	{
		fwrite(data, 1, size, f);
		fclose(f);
		vec3_t mins, maxs;
		Mod_GetStudioBounds("models/fuzz.mdl", mins, maxs);
	}
	Mem_EmptyPool(com_studiocache);
	return 0;
}
