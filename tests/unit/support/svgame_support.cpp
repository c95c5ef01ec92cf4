/*
 * svgame_support.cpp - the game-library test fixture.
 */
#include "svgame_support.h"
#include "host_support.h"

#include <setjmp.h>
#include <string.h>

#include "com_state.h"
#include "crtlib.h"
#include "gameinfo.h"
#include "host_error.h"
#include "library.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "server.h"
#include "sv_game.h"

// Starts a server console over a scratch game folder and binds a chosen build of the game library
// to it. Load copies the library file into that folder, fills test_gameinfo and passes the path to
// SV_LoadProgs; TearDown unloads it. SI.GameInfo points at test_gameinfo from Load until TearDown,
// so the record is static and is refilled by each Load.
static gameinfo_t test_gameinfo;

std::string GameVariantPath(const std::string &variant)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	std::string dir = std::string(build ? build : ".") + "/game/";
	// With ORVO_BUILD_DIR set to build, an empty variant gives build/game/game.so and "foo" gives
	// build/game/variants/foo.so.
	return variant.empty() ? dir + "game.so" : dir + "variants/" + variant + ".so";
}

void GameTest::SetUp()
{
	HostTest_StartConsole("5");
	Cvar_Get("host_gameloaded", "0", CVAR_INIT, "game loaded");
	Cvar_Get("sv_background", "0", CVAR_READ_ONLY, "background level");
	com.state = HOST_FRAME;
	com.realtime = 100.0;
	Com_ResetLibraryError();
	memset(&sv, 0, sizeof(sv));
	memset(&svs, 0, sizeof(svs));
	sv.time = 1.0;
	FS_AddGameDirectory((root.path + "/vudud/").c_str(), SEARCHPATH_GAMEDIR);
	capture.reset(new PrintCapture());
}

void GameTest::TearDown()
{
	// The library is unloaded while its game description and variables are still set, and the
	// capture goes last, so it is still active during the unload.
	SV_UnloadProgs();
	SI.GameInfo = NULL;
	sv_maxclients = NULL;
	capture.reset();
}

bool GameTest::Load(const std::string &variant, int max_edicts, const char *maxplayers)
{
	std::string lib = FsReadBytes(GameVariantPath(variant));
	// EXPECT_GT records the failure but does not return, so Load still tries to bind what was
	// read.
	EXPECT_GT(lib.size(), 64u) << "not built: " << GameVariantPath(variant);
	Put("dlls/game.so", lib);

	memset(&test_gameinfo, 0, sizeof(test_gameinfo));
	Q_strncpy(test_gameinfo.gamefolder, "vudud", sizeof(test_gameinfo.gamefolder));
	Q_strncpy(test_gameinfo.sp_entity, "info_player_start", sizeof(test_gameinfo.sp_entity));
	Q_strncpy(test_gameinfo.mp_entity, "info_player_deathmatch", sizeof(test_gameinfo.mp_entity));
	test_gameinfo.max_edicts = max_edicts;
	SI.GameInfo = &test_gameinfo;
	sv_maxclients = Cvar_Get("maxplayers", maxplayers, CVAR_LATCH, "server clients limit");
	Cvar_FullSet("maxplayers", maxplayers, CVAR_LATCH);
	return SV_LoadProgs("dlls/game.so");
}

void GameTest::Put(const std::string &rel, const std::string &bytes)
{
	FsWriteBytes(root / ("vudud/" + rel), bytes);
}

std::string GameTest::Printed()
{
	std::string out = capture->plain();
	capture->clear();
	return out;
}
