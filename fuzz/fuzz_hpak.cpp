/*
 * fuzz_hpak.cpp - the HPAK readers and writers over arbitrary archive bytes:
 * validate, look every entry up by position and digest, fetch its data, then
 * add one lump and remove it again. Whatever the bytes, data is served only
 * when it matches the digest asked for, and a lump the adder wrote is served.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "com_state.h"
#include "crclib.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "hpak.h"

static char fuzz_dir[64];
static char fuzz_path[96];
static byte new_lump[1024];
static resource_t new_res;

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static void DigestOf(const byte *data, int size, byte digest[16])
{
	MD5Context_t ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, data, (dword)size);
	MD5Final(digest, &ctx);
}

static void RemoveFuzzDir(void)
{
	FS_Delete("custom.hpk");
	FS_Delete("custom.hp2");
	rmdir(fuzz_dir);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	/* every report is formatted, none is shown: libFuzzer speaks on stderr */
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);

	com.mempool = Mem_AllocPool("Zone Engine");
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	snprintf(fuzz_dir, sizeof(fuzz_dir), "/tmp/fuzz_hpak_%d/", (int)getpid());
	FS_CreatePath(fuzz_dir);
	FS_AddGameDirectory(fuzz_dir, SEARCHPATH_GAMEDIR);
	snprintf(fuzz_path, sizeof(fuzz_path), "%scustom.hpk", fuzz_dir);
	atexit(RemoveFuzzDir);

	for (size_t i = 0; i < sizeof(new_lump); i++)
		new_lump[i] = (byte)(i * 13 + 5);
	strcpy(new_res.szFileName, "fuzz.wad");
	new_res.type = t_decal;
	new_res.nDownloadSize = (int)sizeof(new_lump);
	DigestOf(new_lump, (int)sizeof(new_lump), new_res.rgucMD5_hash);
	return 0;
}

/* a lump served for res must be what its digest says */
static void CheckServed(resource_t *res)
{
	byte *buffer = NULL;
	int size = -1;

	if (!HPAK_GetDataPointer("custom", res, &buffer, &size))
	{
		Check(buffer == NULL && size == 0);
		return;
	}
	Check(buffer != NULL && size >= 1 && size <= MAX_HPAK_ADD);
	byte digest[16];
	DigestOf(buffer, size, digest);
	Check(!memcmp(digest, res->rgucMD5_hash, 16));
	Mem_Free(buffer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FILE *f = fopen(fuzz_path, "wb");
	if (!f)
		return 0;
	fwrite(data, 1, size, f);
	fclose(f);

	HPAK_Validate("custom", false);

	resource_t res;
	for (int i = 1; i <= 64 && HPAK_ResourceForIndex("custom", i, &res); i++)
	{
		Check(strnlen(res.szFileName, sizeof(res.szFileName)) < sizeof(res.szFileName));
		Check(res.pNext == NULL && res.pPrev == NULL);
		Check(HPAK_ResourceForHash("custom", res.rgucMD5_hash, NULL));
		CheckServed(&res);
	}

	/* an archive the adder rewrote serves the new lump (unless the input
	   already held its digest, in a lump of its own making) */
	const bool held = HPAK_ResourceForHash("custom", new_res.rgucMD5_hash, NULL);
	HPAK_AddLump(false, "custom", &new_res, new_lump, NULL);
	if (!held && HPAK_ResourceForHash("custom", new_res.rgucMD5_hash, NULL))
	{
		byte *buffer = NULL;
		int got = 0;
		Check(HPAK_GetDataPointer("custom", &new_res, &buffer, &got));
		Check(got == (int)sizeof(new_lump) && !memcmp(buffer, new_lump, sizeof(new_lump)));
		Mem_Free(buffer);
		HPAK_RemoveLump("custom", &new_res);
	}

	unlink(fuzz_path);
	FS_Delete("custom.hp2");
	return 0;
}
