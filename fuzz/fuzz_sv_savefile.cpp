/*
 * fuzz_sv_savefile.cpp - any bytes as a level's three state files, read
 * through the level-file readers with the sample game's block reader (built
 * in), on a level without a map. An input is two uint32 lengths, then the
 * ".lv1", the ".lv2" and, for the rest, the ".lv3"; the files are written to
 * a scratch game folder and read back as the engine reads them.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <csetjmp>
#include <string>
#include <unistd.h>

#include "../tests/unit/support/sv_query_support.cpp"
#include "com_state.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "host_error.h"
#include "server.h"
#include "sv_game.h"
#include "sv_save.h"
#include "zone.h"

/* the library's own table and globals, apart from the engine's names */
#define g_engfuncs game_engfuncs
#define gpGlobals  game_globals
#include "../game/save.c"
enginefuncs_t game_engfuncs;
globalvars_t *game_globals;
#undef g_engfuncs
#undef gpGlobals

static std::string fuzz_root;
static sigjmp_buf fuzz_abort;

static int IndexOfEdict(const edict_t *e)
{
	return e ? (int)(e - svgame.edicts) : 0;
}

static void RemoveRoot(void)
{
	if (!fuzz_root.empty())
		(void)!system(("rm -rf '" + fuzz_root + "'").c_str());
}

static void FuzzStart(void)
{
	static bool ready;
	if (ready)
		return;
	ready = true;
	char tmpl[] = "/tmp/orvo_fuzzsave_XXXXXX";
	if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
		__builtin_trap();
	fuzz_root = tmpl;
	atexit(RemoveRoot);
	Q_strncpy(fs_rootdir, tmpl, sizeof(fs_rootdir));
	com.type = HOST_DEDICATED;

	SVQ_StartConsole();
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	if (system("mkdir -p vudud/save") != 0)
		__builtin_trap();
	FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
	SVQ_StartLevel(2);
	if (!SV_InitStringPool())
		__builtin_trap();
	svgame.dllFuncs.pfnSaveReadFields = Game_SaveReadFields;
	svgame.dllFuncs.pfnSaveWriteFields = Game_SaveWriteFields;
	game_engfuncs.pfnAllocString = SV_AllocString;
	game_engfuncs.pfnIndexOfEdict = IndexOfEdict;
	game_globals = svgame.globals;
	for (int i = 0; i < svgame.globals->maxEntities; i++)
		svgame.edicts[i].free = i > 0;
	BF_InitExt(&sv.signon, "Signon", sv.signon_buf, sizeof(sv.signon_buf), -1);
	Q_strncpy(sv.name, "fuzz", sizeof(sv.name));
	Cvar_Get("skill", "1", 0, "");
}

static void ReadLevel(bool adjacent)
{
	SAVERESTOREDATA *save = SV_LoadSaveData("fuzz");
	if (!save)
		return;
	SAVE_HEADER header;
	if (SV_ParseSaveTables(save, &header, true) && SV_EntityPatchRead(save, "fuzz"))
	{
		sv.state = ss_loading; /* decals reach the signon buffer only while a level loads */
		SV_LoadClientState(save, "fuzz", adjacent);
		sv.state = ss_active;
	}
	SV_SaveFinish(save);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzStart();
	if (size < 8)
		return 0;
	uint32_t len1, len2;
	memcpy(&len1, data, 4);
	memcpy(&len2, data + 4, 4);
	const size_t rest = size - 8;
	if (len1 > rest || len2 > rest - len1)
		return 0;
	const uint8_t *lv1 = data + 8, *lv2 = lv1 + len1, *lv3 = lv2 + len2;
	if (!FS_WriteFile("save/fuzz.lv1", lv1, len1) || !FS_WriteFile("save/fuzz.lv2", lv2, len2) ||
		!FS_WriteFile("save/fuzz.lv3", lv3, (fs_offset_t)(rest - len1 - len2)))
		__builtin_trap();

	com.state = HOST_FRAME;
	if (com.framecount < 10)
		com.framecount = 10;
	host_frameserial = com.errorframe + 1;
	Host_SetAbortPoint(&fuzz_abort, NULL);
	if (!sigsetjmp(fuzz_abort, 1))
	{
		ReadLevel(false);
		ReadLevel(true);
	}
	Host_SetAbortPoint(NULL, NULL);
	svgame.globals->pSaveData = NULL;
	BF_Clear(&sv.signon);
	SV_EmptyStringPool();
	memset(sv.lightstyles, 0, sizeof(sv.lightstyles));
	return 0;
}
