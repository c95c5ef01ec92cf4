// Server state: the precache tables (names, limits, late additions and their
// announcements, lookups), the consistency list, the game-mode rules and the
// shutdown of a server that never started.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "server.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "host_error.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"

namespace {

/* the jump of Host_Error lands here, so no local of a test lives across it */
sigjmp_buf abort_frame;
bool RaisesHostError(void (*fn)(void))
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1; /* a new frame: no second error within one */
	if (sigsetjmp(abort_frame, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		return true;
	}
	fn();
	Host_SetAbortPoint(NULL, NULL);
	return false;
}

class PrecacheTest : public ConsoleTest
{
  protected:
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
		if (!r.stored)
			continue;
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
	const std::string full = "models/" + Name('x', 63);
	const int index = SV_ModelIndex(full.c_str());
	ASSERT_EQ(index, 1);
	EXPECT_EQ(strlen(sv.model_precache[1]), 63u);
	EXPECT_EQ(SV_ModelIndex(full.c_str()), 1); // the full name finds its cut entry
	EXPECT_EQ(SV_ModelIndex(full.substr(0, 63).c_str()), 1);
}

TEST_F(PrecacheTest, LookupComparesTheNameAsPassed)
{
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
		BF_Clear(&sv.reliable_datagram);

		sv.state = ss_loading;
		ASSERT_EQ(r.fn("first"), 1);
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0) << r.svc; // while loading nothing is sent

		sv.state = ss_active;
		ASSERT_EQ(r.fn("second"), 2);
		EXPECT_EQ(r.fn("second"), 2);

		sizebuf_t in;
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
	EXPECT_EQ(sv.files_precache[1][0], '\0');
}

TEST_F(PrecacheTest, FullTablesRaiseTheirLimitErrors)
{
	struct Row
	{
		int (*fn)(const char *);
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
	static int (*fn)(const char *);
	for (const Row &r : rows)
	{
		for (int i = 1; i < r.size - 1; i++)
			Q_snprintf(r.table[i], MAX_PRECACHE_NAME, "n%d", i);
		EXPECT_EQ(r.fn("last"), r.size - 1) << r.message; // the last index that can be returned
		fn = r.fn;
		Printed();
		EXPECT_TRUE(RaisesHostError([] { fn("one too many"); })) << r.message;
		EXPECT_NE(Printed().find(r.message), std::string::npos);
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
	ASSERT_EQ(sv.consistency_files[0].name, name); // the library's text, not a copy
	EXPECT_EQ(sv.consistency_files[0].force_state, force_model_specifybounds);
	EXPECT_EQ(sv.consistency_files[0].maxs[2], 6.0f);
	pfnForceUnmodified(force_exactfile, NULL, NULL, "models/v_gun.mdl");
	EXPECT_EQ(sv.consistency_files[1].name, nullptr); // the same name twice is one entry
	EXPECT_EQ(sv.consistency_files[0].force_state, force_model_specifybounds);

	sv.state = ss_active;
	EXPECT_FALSE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "models/v_gun.mdl"); }));
	EXPECT_TRUE(RaisesHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "models/V_GUN.mdl"); }));
	EXPECT_NE(Printed().find("SV_ForceUnmodified: can only be done during precache"), std::string::npos);

	sv.state = ss_loading;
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
	memset(&svs, 0, sizeof(svs));
	sv.state = ss_dead;
	Printed();
	SV_Shutdown(true);
	SV_DeactivateServer();
	EXPECT_FALSE(SV_Active());
	EXPECT_EQ(Printed(), "");
	EXPECT_EQ(svs.clients, nullptr);
}
