/*
 * level_support.cpp - the running-level fixture of the world tests.
 */
#include "level_support.h"
#include "gameinfo_support.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "server.h"
#include "sv_game.h"
#include "model.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "zone.h"
#include "com_state.h"
#include "crtlib.h"
#include "host_error.h"
#include "mathlib.h"

// Runs a server level inside a unit test: it lays out a scratch game root, binds the sample game
// library, generates a map and starts it with Host_Error caught. SetUp must have bound the library
// before StartLevel spawns a map, and TearDown takes it all down again. The static call, map name
// and result carry data past the abort point, since the guarded function takes no arguments and
// returns nothing.
static gameinfo_t level_game;

/* the jump of Host_Error lands here, so no local of a caller lives across it */
static sigjmp_buf level_abort;
static void (*level_call)(void);
static const char *level_map;
static qboolean level_result;

bool LevelRaisesHostError(void (*fn)(void))
{
	level_call = fn;
	com.state = HOST_FRAME; /* a recoverable error, not a start-up one */
	Host_SetAbortPoint(&level_abort, NULL);
	if (com.framecount < 10)
		com.framecount = 10;               /* past start-up */
	host_frameserial = com.errorframe + 1; /* a new frame: no second error within one */
	// Gives 0 when the point is set and non-zero when Host_Error jumps back here. The abort point
	// is cleared on both ways out, because the buffer must not be jumped to once this function has
	// returned.
	if (sigsetjmp(level_abort, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		return true;
	}
	level_call();
	Host_SetAbortPoint(NULL, NULL);
	return false;
}

// Wraps SV_NewGame for LevelRaisesHostError. When the call jumps out, level_result keeps its
// earlier value.
static void NewGame(void)
{
	level_result = SV_NewGame(level_map, false);
}

void LevelLayOutRoot(const char *tag, std::string *root)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	const char *source = getenv("ORVO_SOURCE_DIR");
	const std::string src = source ? source : ".";
	const std::string lib = std::string(build ? build : "build") + "/game/game.so";

	// The root stays empty until every step has passed: a failed ASSERT returns from this function
	// only, and the caller learns of it from the empty text.
	root->clear();
	const std::string made = ScratchRoot(tag);
	ASSERT_FALSE(made.empty());
	// The relative targets land in the new root because ScratchRoot made it the working directory.
	// A relative build or source directory is looked up from there too.
	ASSERT_EQ(system(("mkdir -p vudud/dlls vudud/maps && cp '" + lib + "' vudud/dlls/game.so").c_str()), 0)
		<< "the sample game library is not built: " << lib;
	ASSERT_EQ(system(("cp '" + src + "/game/root/vudud/delta.lst' vudud/delta.lst").c_str()), 0);
	ASSERT_EQ(system(("mkdir -p vudud/models && python3 '" + src + "/tests/tools/studiogen.py' player vudud/models/player.mdl").c_str()), 0);

	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
	*root = made;
}

bool LevelBindSampleGame(void)
{
	memset(&sv, 0, sizeof(sv));
	memset(&svs, 0, sizeof(svs));
	Mod_Init();
	SV_Init();
	SV_InitGameProgs();
	return svgame.hInstance != NULL;
}

void LevelTearDown(const std::string &root)
{
	// The server shuts down while the game library is still loaded, and the model table goes after
	// both. The search path is cleared before its pool is freed.
	Q_strncpy(com.finalmsg, "Server shutdown", sizeof(com.finalmsg));
	SV_Shutdown(false);
	SV_UnloadProgs();
	Mod_Shutdown();
	SI.GameInfo = NULL;
	FS_ClearSearchPath();
	Mem_FreePool(&fs_mempool);
	RemoveRoot(root);
}

void LevelFixture::SetUp()
{
	ConsoleTest::SetUp();
	LevelLayOutRoot("svworld", &root);
	if (root.empty())
		return;
	memset(&level_game, 0, sizeof(level_game));
	Q_strncpy(level_game.gamefolder, "vudud", sizeof(level_game.gamefolder));
	Q_strncpy(level_game.sp_entity, "info_player_start", sizeof(level_game.sp_entity));
	Q_strncpy(level_game.mp_entity, "info_player_deathmatch", sizeof(level_game.mp_entity));
	level_game.max_edicts = 900;
	/* the clip boxes of hulls 1-3 as the generated maps build them */
	const float hmins[4][3] = { { 0, 0, 0 }, { -16, -16, -36 }, { -32, -32, -32 }, { -16, -16, -18 } };
	const float hmaxs[4][3] = { { 0, 0, 0 }, { 16, 16, 36 }, { 32, 32, 32 }, { 16, 16, 18 } };
	for (int i = 0; i < 4; i++)
	{
		VectorCopy(hmins[i], level_game.client_mins[i]);
		VectorCopy(hmaxs[i], level_game.client_maxs[i]);
	}
	SI.GameInfo = &level_game;
	Q_strncpy(SI.gamedll, "dlls/game.so", sizeof(SI.gamedll));
	ASSERT_TRUE(LevelBindSampleGame()) << Printed();
	Printed();
}

void LevelFixture::TearDown()
{
	LevelTearDown(root);
	ConsoleTest::TearDown();
}

bool LevelFixture::StartLevel(const std::string &name, const std::string &json)
{
	const char *source = getenv("ORVO_SOURCE_DIR");
	const std::string tool = std::string(source ? source : ".") + "/tests/tools/bspgen.py";
	const std::string spec = "vudud/maps/" + name + ".json";
	FILE *f = fopen(spec.c_str(), "w");
	if (!f)
		return false;
	fputs(json.c_str(), f);
	fclose(f);
	if (system(("python3 '" + tool + "' spec vudud/maps/" + name + ".bsp @" + spec).c_str()) != 0)
		return false;

	// Borrowed from name, which outlives the guarded call below.
	level_map = name.c_str();
	// The order of the tests matters: level_result is read only when no error was raised, as it
	// would be stale after a jump.
	const bool started = !LevelRaisesHostError(NewGame) && level_result && sv.state == ss_active;
	spawn_log = Printed();
	// Done in two steps so that the old capture is destroyed before the new one is constructed; a
	// single reset would construct the new one first.
	capture.reset(); /* a level change ends the redirect the capture rides on */
	capture.reset(new PrintCapture());
	if (!started)
		ADD_FAILURE() << spawn_log;
	return started;
}

edict_t *LevelFixture::Spawn(const float *origin, const float *mins, const float *maxs, unsigned flags)
{
	edict_t *ent = SV_AllocEdict();
	VectorCopy(origin, ent->v.origin);
	VectorCopy(mins, ent->v.mins);
	VectorCopy(maxs, ent->v.maxs);
	// The size follows from the box: -16 to 16 gives 32. All fields are set before the entity is
	// linked, since linking places it by its bounds.
	VectorSubtract(maxs, mins, ent->v.size);
	ent->v.solid = 3; /* a box solid */
	ent->v.movetype = 4;
	ent->v.flags = (int)flags;
	SV_LinkEdict(ent, false);
	return ent;
}
