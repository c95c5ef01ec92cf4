// Server state: the precache tables (names, limits, late additions and their
// announcements, lookups), the consistency list, the game-mode rules, and the
// lifecycle of a level with the sample library over the generated map "box".
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_error_support.h"
#include "server.h"
#include "sv_game.h"
#include "model.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "zone.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "host_error.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {


// Drives the server's global state directly, through sv, svs, svgame and console variables, and
// compares the results with tables of expected values. The fixtures build on each other's console
// setup: the first gives empty precache tables in the loading state, the second registers the mode
// variables, and the third starts the whole server with a game library and a map. Tests that
// expect a failure run the call under an abort point, since a host error leaves it by a jump.
// Because the state is global, the order of rows and calls inside a test matters.
class PrecacheTest : public ConsoleTest
{
  protected:
	// The order counts: the memset also wipes reliable_datagram, so the buffer is attached to its
	// storage afterwards, and the loading state is set last because zeroing sv would lose it.
	void SetUp() override
	{
		ConsoleTest::SetUp();
		memset(&sv, 0, sizeof(sv));
		BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
		sv.state = ss_loading;
	}
	void TearDown() override
	{
		memset(&sv, 0, sizeof(sv));
		ConsoleTest::TearDown();
	}
};

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// std::string takes the count first and the character second, the reverse of this helper. Swapped
// there, 'x' would be read as a length of 120.
std::string Name(char c, size_t n)
{
	return std::string(n, c);
}

} // namespace

TEST_F(PrecacheTest, NamesAreFoundOrAddedFromIndexOne)
{
	struct Row
	{
		int (*fn)(const char *);
		const char *name;
		int index;          /* what the call returns */
		const char *stored; /* what the table holds there afterwards */
	};
	// The rows run in order on shared tables, so each expected index depends on the rows before
	// it. The player model takes 1, its second spelling finds 1 again and the glow sprite gets 2,
	// while sounds, events and generic files each start at 1 in a table of their own.
	const Row rows[] = {
		{ SV_ModelIndex, NULL, 0, NULL },
		{ SV_ModelIndex, "", 0, NULL },
		{ SV_ModelIndex, "models\\Player.MDL", 1, "models/Player.MDL" },
		{ SV_ModelIndex, "models/player.mdl", 1, "models/Player.MDL" }, // slashes and case fold to the first
		{ SV_ModelIndex, "!sprites/glow.spr", 2, "sprites/glow.spr" },  // one '!' is dropped
		{ SV_ModelIndex, "sprites/glow.spr", 2, "sprites/glow.spr" },
		{ SV_ModelIndex, "!", 0, NULL },
		{ SV_SoundIndex, "!HG_ALERT", 0, NULL }, // a sentence is never precached
		{ SV_SoundIndex, "weapons/fire.wav", 1, "weapons/fire.wav" },
		{ SV_SoundIndex, "WEAPONS\\FIRE.WAV", 1, "weapons/fire.wav" },
		{ SV_EventIndex, "events/shot.sc", 1, "events/shot.sc" },
		{ SV_GenericIndex, "sprites/hud.txt", 1, "sprites/hud.txt" },
		{ SV_GenericIndex, "", 0, NULL },
	};
	for (const Row &r : rows)
	{
		const int got = r.fn(r.name);
		EXPECT_EQ(got, r.index) << (r.name ? r.name : "(null)");
		// Rows that return 0 name no entry, so there is no stored text to compare.
		if (!r.stored)
			continue;
		// The function pointer of the row picks the table its index belongs to; the same number
		// means a different name in each table.
		const char *table = r.fn == SV_ModelIndex ? sv.model_precache[got]
			: r.fn == SV_SoundIndex               ? sv.sound_precache[got]
			: r.fn == SV_EventIndex               ? sv.event_precache[got]
												  : sv.files_precache[got];
		EXPECT_STREQ(table, r.stored) << r.name;
	}
	EXPECT_EQ(sv.sound_precache[2][0], '\0'); // the sentence left no entry
	EXPECT_EQ(sv.model_precache[0][0], '\0'); // index 0 is never used
}

TEST_F(PrecacheTest, LongNamesKeep63Characters)
{
	// The name has 7 + 63 = 70 characters, and the entry keeps the first 63, that is "models/" and
	// 56 times 'x'. If the lookup compared the uncut name with the cut entry, it would miss and
	// every repeated call would add another entry.
	const std::string full = "models/" + Name('x', 63);
	const int index = SV_ModelIndex(full.c_str());
	ASSERT_EQ(index, 1);
	EXPECT_EQ(strlen(sv.model_precache[1]), 63u);
	EXPECT_EQ(SV_ModelIndex(full.c_str()), 1); // the full name finds its cut entry
	EXPECT_EQ(SV_ModelIndex(full.substr(0, 63).c_str()), 1);
}

TEST_F(PrecacheTest, LookupComparesTheNameAsPassed)
{
	// Precaching stores "models/Door.mdl" with a forward slash. The lookup folds case, so the
	// capital spelling matches, but it leaves a backslash alone, so the very text that was
	// precached here is not found below.
	ASSERT_EQ(SV_ModelIndex("models\\Door.mdl"), 1);
	EXPECT_EQ(pfnModelIndex("MODELS/DOOR.MDL"), 1);
	Printed();
	EXPECT_EQ(pfnModelIndex("models\\Door.mdl"), 0); // no slash conversion in a lookup
	EXPECT_NE(Printed().find("SV_ModelIndex: models\\Door.mdl not precached"), std::string::npos);
	EXPECT_EQ(pfnModelIndex(""), 0);
	EXPECT_EQ(pfnModelIndex(NULL), 0);
	EXPECT_EQ(sv.model_precache[2][0], '\0'); // a lookup never adds
}

TEST_F(PrecacheTest, LateAdditionsAreAnnouncedToClientsInTheGame)
{
	struct Row
	{
		int (*fn)(const char *);
		int svc;
		int bits;
	};
	const Row rows[] = {
		{ SV_ModelIndex, svc_modelindex, 11 },
		{ SV_SoundIndex, svc_soundindex, 11 },
		{ SV_EventIndex, svc_eventindex, 10 },
	};
	for (const Row &r : rows)
	{
		memset(sv.model_precache, 0, sizeof(sv.model_precache));
		memset(sv.sound_precache, 0, sizeof(sv.sound_precache));
		memset(sv.event_precache, 0, sizeof(sv.event_precache));
		// Emptied for each row, so that the bit counts below start from zero.
		BF_Clear(&sv.reliable_datagram);

		sv.state = ss_loading;
		ASSERT_EQ(r.fn("first"), 1);
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0) << r.svc; // while loading nothing is sent

		sv.state = ss_active;
		ASSERT_EQ(r.fn("second"), 2);
		// The repeated call must find index 2 and write nothing; the bit count at the end of the
		// loop would show a second message.
		EXPECT_EQ(r.fn("second"), 2);

		sizebuf_t in;
		// Reads back the same bytes the server wrote, in the order a client would: message id,
		// index, then name.
		BF_InitExt(&in, "in", sv.reliable_datagram_buf, BF_GetNumBytesWritten(&sv.reliable_datagram), -1);
		EXPECT_EQ(BF_ReadByte(&in), r.svc);
		EXPECT_EQ(BF_ReadUBitLong(&in, r.bits), 2u);
		EXPECT_STREQ(BF_ReadStringExt(&in, false), "second");
		// the one announcement: a found name sends nothing again
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 8 + r.bits + 7 * 8) << r.svc;
	}
}

TEST_F(PrecacheTest, AdditionsInvalidateTheResourceListExceptEvents)
{
	struct Row
	{
		int (*fn)(const char *);
		bool purges;
	};
	const Row rows[] = { { SV_ModelIndex, true }, { SV_SoundIndex, true }, { SV_EventIndex, false }, { SV_GenericIndex, true } };
	for (const Row &r : rows)
	{
		sv.resourcelistcache = true;
		// Each row passes a name not seen before, because only a real addition is under test. The
		// flag is set again before every call, so a row can't pass on what the previous one did.
		r.fn(va("name%d", (int)(&r - rows)));
		EXPECT_EQ(!sv.resourcelistcache, r.purges) << (int)(&r - rows);
	}
}

TEST_F(PrecacheTest, GenericFilesOnlyWhileLoading)
{
	sv.state = ss_active;
	EXPECT_TRUE(RaisesHostError([] { SV_GenericIndex("gfx/late.tga"); }));
	EXPECT_NE(Printed().find("SV_PrecacheGeneric: ( gfx/late.tga ). Precache can only be done in spawn functions."),
		std::string::npos);
	// The state is checked before the table is written, so the refused name leaves no entry
	// behind.
	EXPECT_EQ(sv.files_precache[1][0], '\0');
}

TEST_F(PrecacheTest, FullTablesRaiseTheirLimitErrors)
{
	struct Row
	{
		int (*fn)(const char *);
		// A pointer to rows of MAX_PRECACHE_NAME characters, which lets one loop fill tables of
		// different lengths.
		char (*table)[MAX_PRECACHE_NAME];
		int size;
		const char *message;
	};
	const Row rows[] = {
		{ SV_ModelIndex, sv.model_precache, MAX_MODELS, "SV_ModelIndex: MAX_MODELS limit exceeded" },
		{ SV_SoundIndex, sv.sound_precache, MAX_SOUNDS, "SV_SoundIndex: MAX_SOUNDS limit exceeded" },
		{ SV_EventIndex, sv.event_precache, MAX_EVENTS, "SV_EventIndex: MAX_EVENTS limit exceeded" },
		{ SV_GenericIndex, sv.files_precache, MAX_RESOURCES, "SV_GenericIndex: MAX_RESOURCES limit exceeded" },
	};
	// Static so that the lambda below can use it without a capture; the loop variable r could not
	// be named there.
	static int (*fn)(const char *);
	for (const Row &r : rows)
	{
		// Fills 1 to size - 2 and leaves just the last slot free. "last" then takes index size -
		// 1, and the next new name has nowhere to go.
		for (int i = 1; i < r.size - 1; i++)
			Q_snprintf(r.table[i], MAX_PRECACHE_NAME, "n%d", i);
		EXPECT_EQ(r.fn("last"), r.size - 1) << r.message; // the last index that can be returned
		fn = r.fn;
		Printed();
		EXPECT_TRUE(RaisesHostError([] { fn("one too many"); })) << r.message;
		EXPECT_NE(Printed().find(r.message), std::string::npos);
		// The search for an existing name comes before the limit check; in the other order a full
		// table would raise an error for names it already holds.
		EXPECT_EQ(r.fn("n5"), 5); // a full table still finds its names
	}
}

TEST_F(PrecacheTest, ConsistencyFilesOnlyDuringPrecache)
{
	static float mins[3] = { -1, -2, -3 }, maxs[3] = { 4, 5, 6 };
	static const char *const name = "models/v_gun.mdl";

	EXPECT_TRUE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, ""); }));
	EXPECT_NE(Printed().find("SV_ForceUnmodified: bad filename string."), std::string::npos);

	pfnForceUnmodified(force_model_specifybounds, mins, maxs, name);
	// This compares addresses, not characters. As the list keeps the caller's pointer, the text
	// must stay in place for as long as the list is used.
	ASSERT_EQ(sv.consistency_files[0].name, name); // the library's text, not a copy
	EXPECT_EQ(sv.consistency_files[0].force_state, force_model_specifybounds);
	EXPECT_EQ(sv.consistency_files[0].maxs[2], 6.0f);
	// The second call asks for another check type and passes no bounds, yet the first entry stays
	// as it was: the earliest request for a name wins.
	pfnForceUnmodified(force_exactfile, NULL, NULL, "models/v_gun.mdl");
	EXPECT_EQ(sv.consistency_files[1].name, nullptr); // the same name twice is one entry
	EXPECT_EQ(sv.consistency_files[0].force_state, force_model_specifybounds);

	sv.state = ss_active;
	// A name already listed returns before the state is checked, so repeating it in a running
	// level is harmless. The match is case-sensitive here, unlike in the precache tables: "V_GUN"
	// counts as a new name and raises the error.
	EXPECT_FALSE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "models/v_gun.mdl"); }));
	EXPECT_TRUE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "models/V_GUN.mdl"); }));
	EXPECT_NE(Printed().find("SV_ForceUnmodified: can only be done during precache"), std::string::npos);

	sv.state = ss_loading;
	// Slot 0 still holds the gun model from above, so filling from 1 leaves no free slot for a new
	// name.
	for (int i = 1; i < MAX_CONSISTENCY_FILES; i++)
		sv.consistency_files[i].name = "taken";
	EXPECT_TRUE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "one more"); }));
	EXPECT_NE(Printed().find("SV_ForceUnmodified: MAX_MODELS limit exceeded"), std::string::npos);
}

class GameModeTest : public ConsoleTest
{
  protected:
	void SetUp() override
	{
		ConsoleTest::SetUp();
		// The mode check reads these variables by name, so they have to exist before a test sets
		// them.
		for (const char *name : { "coop", "deathmatch", "teamplay", "maxplayers" })
			Cvar_Get(name, "0", CVAR_LATCH, "");
	}
};

TEST_F(GameModeTest, ModesSettleTheSlotCount)
{
	struct Row
	{
		const char *coop, *deathmatch, *teamplay, *maxplayers;
		const char *want_coop, *want_deathmatch, *want_teamplay, *want_maxplayers;
		bool warns;
	};
	// A count that is too low is replaced by the default of the mode, 8 for deathmatch and
	// teamplay and 4 for coop, not raised to the minimum: deathmatch with 1 becomes 8, coop with
	// -3 becomes 4. A count that is too high is cut to 32, so 40 and 64 both end there, while 16
	// and 6 stay.
	const Row rows[] = {
		{ "1", "1", "1", "4", "0", "1", "0", "4", true },  // all three: deathmatch
		{ "0", "0", "0", "1", "0", "1", "0", "8", false }, // nothing set: deathmatch, at least 2 slots
		{ "0", "1", "0", "40", "0", "1", "0", "32", false },
		{ "0", "0", "1", "0", "0", "0", "1", "8", false },
		{ "0", "1", "0", "16", "0", "1", "0", "16", false },
		{ "1", "0", "0", "0", "1", "0", "0", "4", false },
		{ "1", "0", "0", "-3", "1", "0", "0", "4", false },
		{ "1", "0", "0", "6", "1", "0", "0", "6", false },
		{ "1", "0", "0", "64", "1", "0", "0", "32", false }, // 1..32 in every mode
	};
	for (const Row &r : rows)
	{
		Cvar_FullSet("coop", r.coop, CVAR_LATCH);
		Cvar_FullSet("deathmatch", r.deathmatch, CVAR_LATCH);
		Cvar_FullSet("teamplay", r.teamplay, CVAR_LATCH);
		Cvar_FullSet("maxplayers", r.maxplayers, CVAR_LATCH);
		// Drops what was printed up to here, so the warning is looked for only in the output of
		// the mode check.
		Printed();
		SV_CheckGameModes();
		const std::string row = std::string(r.coop) + r.deathmatch + r.teamplay + "/" + r.maxplayers;
		EXPECT_STREQ(Cvar_VariableString("coop"), r.want_coop) << row;
		EXPECT_STREQ(Cvar_VariableString("deathmatch"), r.want_deathmatch) << row;
		EXPECT_STREQ(Cvar_VariableString("teamplay"), r.want_teamplay) << row;
		EXPECT_STREQ(Cvar_VariableString("maxplayers"), r.want_maxplayers) << row;
		EXPECT_EQ(Printed().find("Deathmatch, Teamplay and Coop set, defaulting to Deathmatch") != std::string::npos, r.warns)
			<< row;
	}
}

TEST_F(GameModeTest, AServerThatNeverStartedHasNothingToEnd)
{
	// With svs all zero the server counts as not initialized. Both calls below have to notice
	// this, print nothing and allocate nothing.
	memset(&svs, 0, sizeof(svs));
	sv.state = ss_dead;
	Printed();
	SV_Shutdown(true);
	SV_DeactivateServer();
	EXPECT_FALSE(SV_Active());
	EXPECT_EQ(Printed(), "");
	EXPECT_EQ(svs.clients, nullptr);
}

namespace {

// SI.GameInfo points here while a level test runs, so the storage has to outlive SetUp.
gameinfo_t level_game;

/* a scratch game with the sample library and the generated map "box" */
class LevelTest : public ConsoleTest
{
  protected:
	std::string root;

	// Builds from the bottom up: files on disk, the search path, the game description, then the
	// server, whose library is found through the names set before it. sv and svs are cleared
	// before any server code runs, so nothing from an earlier test is taken for a live level.
	void SetUp() override
	{
		ConsoleTest::SetUp();
		const char *build = getenv("ORVO_BUILD_DIR");
		const char *source = getenv("ORVO_SOURCE_DIR");
		const std::string lib = std::string(build ? build : "build") + "/game/game.so";
		const std::string tool = std::string(source ? source : ".") + "/tests/tools/bspgen.py";

		root = ScratchRoot("svlevel");
		// A failed ASSERT leaves SetUp at once. Googletest then skips the test body but still runs
		// TearDown.
		ASSERT_FALSE(root.empty());
		ASSERT_EQ(system(("mkdir -p vudud/dlls vudud/maps && cp '" + lib + "' vudud/dlls/game.so").c_str()), 0)
			<< "the sample game library is not built: " << lib;
		ASSERT_EQ(system(("python3 '" + tool + "' box vudud/maps/box.bsp").c_str()), 0);
		const std::string delta = std::string(source ? source : ".") + "/game/root/vudud/delta.lst";
		ASSERT_EQ(system(("cp '" + delta + "' vudud/delta.lst").c_str()), 0);

		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
		memset(&level_game, 0, sizeof(level_game));
		Q_strncpy(level_game.gamefolder, "vudud", sizeof(level_game.gamefolder));
		Q_strncpy(level_game.sp_entity, "info_player_start", sizeof(level_game.sp_entity));
		Q_strncpy(level_game.mp_entity, "info_player_deathmatch", sizeof(level_game.mp_entity));
		level_game.max_edicts = 900;
		SI.GameInfo = &level_game;
		Q_strncpy(SI.gamedll, "dlls/game.so", sizeof(SI.gamedll));

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		Mod_Init();
		SV_Init();
		SV_InitGameProgs();
		ASSERT_TRUE(svgame.hInstance != NULL) << Printed();
		Printed();
	}

	// Takes things down against the order of SetUp: the level ends while the library is still
	// loaded, models go after both, and the scratch files are removed once nothing is searched in
	// them. The final message is set first because SV_Shutdown uses it as the goodbye to clients.
	void TearDown() override
	{
		Q_strncpy(com.finalmsg, "Server shutdown", sizeof(com.finalmsg));
		SV_Shutdown(false);
		SV_UnloadProgs();
		Mod_Shutdown();
		SI.GameInfo = NULL;
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}
};

sigjmp_buf level_abort;
// Carries the result of SV_NewGame past the helper, whose own return value only says that no host
// error was raised. After an error it still holds the value of an earlier call, so tests check the
// helper first.
qboolean level_result;
bool NewGameWithoutError(const char *map)
{
	Host_SetAbortPoint(&level_abort, NULL);
	com.framecount = 10;
	// Makes the current frame differ from the one of the last host error, so that an error raised
	// here isn't taken as belonging to the same frame.
	host_frameserial = com.errorframe + 1;
	// Returns 0 when called directly and nonzero when a host error jumps back here; the 1 also
	// saves the signal mask. Both ways out clear the abort point, because a jump into a function
	// that has already returned is undefined.
	if (sigsetjmp(level_abort, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		return false;
	}
	level_result = SV_NewGame(map, false);
	Host_SetAbortPoint(NULL, NULL);
	return true;
}

} // namespace

TEST_F(LevelTest, ANewGameGoesThroughSpawnLevelInitAndActivation)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result) << Printed();
	// Kept in a string because reading the output also empties it and two messages are looked for.
	// The Printed() in the assertion above runs only if that assertion fails.
	const std::string out = Printed();

	EXPECT_TRUE(SV_Active());
	EXPECT_EQ(sv.state, ss_active);
	// The variable follows sv.state in number form: "2" for an active level here, "1" while
	// loading and "0" after a shutdown, as the tests below show.
	EXPECT_STREQ(Cvar_VariableString("host_serverstate"), "2");
	EXPECT_STREQ(sv.name, "box");
	EXPECT_STREQ(sv.model_precache[1], "maps/box.bsp");
	EXPECT_STREQ(sv.model_precache[2], "*1"); // the door's submodel follows the world
	EXPECT_EQ(sv.worldmodel, Mod_Handle(1));
	EXPECT_NE(sv.checksum, 0u);
	EXPECT_EQ(svs.spawncount, 1);
	// deathmatch by default, so at least two slots, and the ring sized by them
	EXPECT_EQ(sv_maxclients->integer, 8);
	ASSERT_NE(svs.clients, nullptr);
	EXPECT_EQ(svs.num_client_entities, 8 * SV_UPDATE_BACKUP * MAX_PACKET_ENTITIES);
	EXPECT_EQ(svs.clients[0].edict, svgame.edicts + 1); // slot i plays edict i + 1
	// Edict 0 is the world and the eight slots take 1 to 8, which makes nine before the first
	// entity of the map.
	EXPECT_GT(svgame.numEntities, 9);                   // the map's entities after the players
	EXPECT_EQ(sv.hostflags, 0);
	EXPECT_TRUE(Has(out, "Spawn Server: box"));
	EXPECT_TRUE(Has(out, "8 player server started"));
	EXPECT_EQ(sv.time, 1.0); // the settle frames do not advance the level clock
}

TEST_F(LevelTest, ANewGameOnAMissingMapLeavesTheRunningLevel)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result);
	const int spawned = svgame.numEntities;
	// The helper returns true, since a missing map is reported through the result and not by a
	// host error. The check has to come before the old level is ended, or there would be nothing
	// left to keep.
	ASSERT_TRUE(NewGameWithoutError("nosuchmap"));
	EXPECT_FALSE(level_result);
	EXPECT_EQ(sv.state, ss_active);
	EXPECT_STREQ(sv.name, "box");
	EXPECT_EQ(svgame.numEntities, spawned);
}

TEST_F(LevelTest, DeactivationEndsTheLevelAndTheNextSpawnRestartsTheSlots)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result);

	SV_DeactivateServer();
	EXPECT_EQ(sv.state, ss_dead);
	EXPECT_TRUE(svs.initialized);                               // the slots stay
	EXPECT_STREQ(Cvar_VariableString("host_serverstate"), "2"); // not touched here
	// The count falls back to the world and the player slots, 8 + 1 = 9; the map's entities are
	// gone.
	EXPECT_EQ(svgame.numEntities, svgame.globals->maxClients + 1);
	EXPECT_EQ(svgame.globals->mapname, 0);
	SV_DeactivateServer(); // a second one has no level to end

	// The steps of a new game are called one at a time, so the state between them can be seen:
	// spawning stops at ss_loading, and only activation makes the level active.
	ASSERT_TRUE(SV_SpawnServer("box", NULL));
	EXPECT_STREQ(com.finalmsg, "Server restarted"); // the goodbye of the slots rebuilt empty
	EXPECT_EQ(sv.state, ss_loading);
	EXPECT_STREQ(Cvar_VariableString("host_serverstate"), "1");
	// The counter lives in svs, which deactivation doesn't clear, so it goes on from 1 to 2.
	EXPECT_EQ(svs.spawncount, 2);
	EXPECT_TRUE(svs.clients != NULL);

	SV_LevelInit("box", NULL, NULL, false);
	SV_ActivateServer();
	EXPECT_EQ(sv.state, ss_active);
}

// Unlike deactivation, which keeps the slots for the next level, a shutdown also frees the client
// arrays and zeroes their size.
TEST_F(LevelTest, ShutdownFreesTheSlotsAndClearsTheLevel)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result);
	Q_strncpy(com.finalmsg, "Server was killed", sizeof(com.finalmsg));
	SV_Shutdown(false);
	EXPECT_FALSE(SV_Active());
	EXPECT_EQ(sv.state, ss_dead);
	EXPECT_EQ(sv.model_precache[1][0], '\0');
	EXPECT_EQ(svs.clients, nullptr);
	EXPECT_EQ(svs.packet_entities, nullptr);
	EXPECT_EQ(svs.baselines, nullptr);
	EXPECT_EQ(svs.num_client_entities, 0);
	EXPECT_STREQ(Cvar_VariableString("host_serverstate"), "0");
	EXPECT_TRUE(svgame.hInstance != NULL); // the library stays loaded
}

TEST_F(LevelTest, MovementVariablesAreClampedAndSentOnlyWhenChanged)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result);

	struct Row
	{
		const char *zmax;
		bool bigworld;
		float want;
	};
	// The lower bound is 256. The upper one depends on the feature bit: 50000 is cut to 32767
	// without it and stays with it, where the limit is 131070.
	const Row rows[] = {
		{ "100", false, 256.0f },
		{ "50000", false, 32767.0f },
		{ "50000", true, 50000.0f },
		{ "200000", true, 131070.0f },
		{ "4096", false, 4096.0f },
	};
	const uint32_t features = com.features;
	for (const Row &r : rows)
	{
		// Sets or clears the bit whatever its value was, so a row doesn't depend on the features
		// the program started with.
		com.features = r.bigworld ? (features | FEATURE_BIG_WORLD) : (features & ~FEATURE_BIG_WORLD);
		Cvar_Set("sv_zmax", r.zmax);
		SV_UpdateMovevars(true);
		// The clamped value is written back to the console variable as well as to the movement
		// variables, so both must show it.
		EXPECT_EQ(Cvar_VariableValue("sv_zmax"), r.want) << r.zmax << (r.bigworld ? " big world" : "");
		EXPECT_EQ(svgame.movevars.zmax, r.want) << r.zmax;
	}
	com.features = features;

	// activation cleared the copy last sent: the first update sends every field
	BF_Clear(&sv.reliable_datagram);
	// An update passes two gates: the mark must be set, and some field must differ from the copy
	// last sent. Here both hold; the next two cases close one gate at a time.
	physinfo->modified = true;
	SV_UpdateMovevars(false);
	ASSERT_GT(BF_GetNumBitsWritten(&sv.reliable_datagram), 0);
	// The buffer was just cleared, so the message id is its first byte.
	EXPECT_EQ(sv.reliable_datagram_buf[0], svc_deltamovevars);
	EXPECT_FALSE(physinfo->modified);

	BF_Clear(&sv.reliable_datagram);
	physinfo->modified = true; // marked, but nothing differs from what was sent
	SV_UpdateMovevars(false);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0);

	Cvar_Set("sv_gravity", "600");
	EXPECT_TRUE(physinfo->modified);
	SV_UpdateMovevars(false);
	EXPECT_EQ(sv.reliable_datagram_buf[0], svc_deltamovevars);
	EXPECT_EQ(svgame.movevars.gravity, 600.0f);
	const int once = BF_GetNumBitsWritten(&sv.reliable_datagram);
	// The call before took the mark away, so this one ends without comparing or writing anything.
	SV_UpdateMovevars(false); // no mark: nothing more
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), once);
}

TEST_F(LevelTest, TheLevelClockRunsOnlyWhileSimulating)
{
	ASSERT_TRUE(NewGameWithoutError("box"));
	ASSERT_TRUE(level_result);
	com.frametime = 0.05;

	struct Row
	{
		const char *force;
		int hostflags;
		bool advances;
	};
	const Row rows[] = {
		{ "1", 0, true },               // forced: with nobody in the game
		{ "1", SVF_PLAYERSONLY, true }, // forcing wins over the freeze
		{ "0", 0, false },              // no spawned client
		{ "0", SVF_PLAYERSONLY, false },
	};
	for (const Row &r : rows)
	{
		Cvar_Set("sv_forcesimulating", r.force);
		sv.hostflags = r.hostflags;
		// Read again for every row, because the clock keeps what earlier rows added.
		const double before = sv.time;
		Host_ServerFrame();
		EXPECT_EQ(sv.time > before, r.advances) << r.force << " " << r.hostflags;
		if (r.advances)
		{
			// One server frame adds exactly one frametime, 0.05 s here.
			EXPECT_DOUBLE_EQ(sv.time, before + 0.05);
		}
	}
	sv.hostflags = 0;
}
