/*
 * test_sv_static.cpp - static entities, decals and baselines over a running
 * "tworooms" level: the svc_spawnstatic, svc_bspdecal and svc_studiodecal
 * bytes in the signon buffer built from the wire tables, the room rule, the
 * limits of static entities and instanced baselines, the restore hook of
 * saved decals, and which edicts get which baseline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sv_level_support.h"

#include "const.h"
#include "crtlib.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "protocol.h"
#include "server.h"
#include "sv_game.h"
#include "sv_msg.h"

namespace {

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

struct StaticTest : LevelFixture
{
	void SetUp() override
	{
		LevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		// Starting the level fills the signon buffer. It is emptied, and the static count zeroed,
		// so that tests can compare whole buffers and count from 0.
		ClearBuffers();
		sv.num_static_entities = 0;
		Printed();
	}

	/* a drawn entity of the world model */
	edict_t *Decoration(int rendermode)
	{
		// Several values are chosen to be changed on their way to the wire: frame 4.9 is sent as
		// 4, renderamt 200.7 as 200, and the colours 300 and -4 as 255 and 0.
		edict_t *e = SV_AllocEdict();
		e->v.model = SV_AllocString("maps/tworooms.bsp");
		e->v.modelindex = 1;
		VectorSet(e->v.origin, 10, -20, 30.5f);
		VectorSet(e->v.angles, 90, -90, 0);
		e->v.sequence = 3;
		e->v.frame = 4.9f;
		e->v.colormap = 0x1234;
		e->v.skin = 2;
		e->v.rendermode = rendermode;
		e->v.renderamt = 200.7f;
		VectorSet(e->v.rendercolor, 1, 300, -4);
		e->v.renderfx = 6;
		return e;
	}
};

/* 16-bit angles: 90 is a quarter turn, -90 three quarters */
WireBits StaticBytes(int rendermode)
{
	WireBits w;
	w.Byte(svc_spawnstatic).Word(1).Byte(3).Byte(4).Word(0x1234).Byte(2);
	// Origin and angle alternate axis by axis. An angle is its share of 65536: 90 / 360 gives
	// 16384, and -90 counts as 270 and gives 49152.
	w.Coord(10).Word(16384).Coord(-20).Word(49152).Coord(30.5f).Word(0);
	w.Byte(rendermode);
	// The amount, colour and effect follow only when the render mode is not 0, so a plain entity's
	// message is five bytes shorter.
	if (rendermode)
		w.Byte(200).Byte(1).Byte(255).Byte(0).Byte(6);
	return w;
}

} // namespace

TEST_F(StaticTest, StaticEntitiesAreWrittenToTheSignonAndTheirEntityGoes)
{
	// Mode 0 gives the short message and mode 5 the long one. Both entities stay in
	// sv.static_entities for the resend below.
	for (int rendermode : { 0, 5 })
	{
		ClearBuffers();
		edict_t *e = Decoration(rendermode);
		pfnMakeStatic(e);
		EXPECT_EQ(Written(&sv.signon), StaticBytes(rendermode).bytes) << "rendermode " << rendermode;
		// The edict is marked for removal, not freed on the spot.
		EXPECT_TRUE((unsigned)e->v.flags & ENTFLAG_REMOVE) << "rendermode " << rendermode;
	}
	ASSERT_EQ(sv.num_static_entities, 2);
	EXPECT_STREQ(sv.static_entities[1].model, "maps/tworooms.bsp");

	/* a full update sends them all again, reliably to everyone */
	ClearBuffers();
	SV_RestartStaticEnts();
	WireBits both = StaticBytes(0);
	const WireBits five = StaticBytes(5);
	// The resend keeps the order in which the entities were made static: mode 0, then mode 5.
	both.bytes.insert(both.bytes.end(), five.bytes.begin(), five.bytes.end());
	EXPECT_EQ(Written(&sv.reliable_datagram), both.bytes);
}

TEST_F(StaticTest, BadOrTooManyStaticEntitiesChangeNothing)
{
	pfnMakeStatic(NULL);
	edict_t *gone = Decoration(0);
	SV_FreeEdict(gone);
	pfnMakeStatic(gone);
	EXPECT_EQ(sv.num_static_entities, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0);

	// Only the count is raised; the entries themselves stay unfilled. That is enough to reach the
	// limit without making that many entities.
	sv.num_static_entities = MAX_STATIC_ENTITIES;
	edict_t *e = Decoration(0);
	Cvar_Set("developer", "2");
	Printed();
	pfnMakeStatic(e);
	EXPECT_TRUE(Has(Printed(), "SV_MakeStatic: too many static entities. Ignored"));
	EXPECT_EQ(sv.num_static_entities, MAX_STATIC_ENTITIES);
	// A refused entity has to stay in the game as it was: neither marked for removal nor freed,
	// and with nothing sent for it.
	EXPECT_FALSE((unsigned)e->v.flags & ENTFLAG_REMOVE);
	EXPECT_FALSE(e->free);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0);
	Cvar_Set("developer", "0");
}

TEST_F(StaticTest, DecalsCarryAModelOnlyOnEntitiesAndTheirScaleIn4096ths)
{
	const float org[3] = { 1, 2, 3 };
	struct Row
	{
		int entity, model, flags;
		float scale;
		// The scale is sent as scale * 4096, so 0.5 gives 2048. 16.0 would give 65536, one more
		// than the word holds, and is cut to 0xFFFF; a negative scale becomes 0.
		int scaleword;
	} rows[] = {
		{ 0, 7, 1, 1.0f, 4096 },
		{ 3, 7, 1, 1.0f, 4096 },
		{ 3, 7, 0, 0.5f, 2048 },
		{ 0, 0, 2, 16.0f, 0xFFFF }, /* past the word: the largest */
		{ 0, 0, 2, -1.0f, 0 },
	};
	// The signon buffer takes decals only while the level loads; once it is active the same call
	// writes nothing, as checked further down.
	sv.state = ss_loading;
	for (const Row &row : rows)
	{
		ClearBuffers();
		SV_CreateDecal(&sv.signon, org, 42, row.entity, row.model, row.flags, row.scale);
		WireBits want;
		want.Byte(svc_bspdecal).Vec(org).Word(42).Word(row.entity);
		// The model word is there only for a decal on an entity. The first row passes model 7 with
		// entity 0, and the 7 must not be sent.
		if (row.entity > 0)
			want.Word(row.model);
		want.Byte(row.flags).Word(row.scaleword);
		EXPECT_EQ(Written(&sv.signon), want.bytes) << "entity " << row.entity << " scale " << row.scale;
	}

	ClearBuffers();
	pfnStaticDecal(org, 5, 0, 0);
	// A static decal goes out with flags 1 and scale 1.0, which is the 4096 at the end.
	EXPECT_EQ(Written(&sv.signon), WireBits().Byte(svc_bspdecal).Vec(org).Word(5).Word(0).Byte(1).Word(4096).bytes);

	sv.state = ss_active;
	ClearBuffers();
	pfnStaticDecal(org, 5, 0, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0) << "a static decal after activation";
	SV_CreateDecal(SV_GetReliableDatagram(), org, 5, 0, 0, 0, 1.0f);
	EXPECT_GT(BF_GetNumBitsWritten(&sv.reliable_datagram), 0) << "other buffers take decals at any time";

	Printed();
	pfnStaticDecal(NULL, 5, 0, 0);
	EXPECT_TRUE(Has(Printed(), "SV_StaticDecal: NULL origin. Ignored"));
}

TEST_F(StaticTest, StudioDecalsNeedAnEntityAndAModel)
{
	const float org[3] = { 1, 2, 3 }, start[3] = { -4, 5, 6 };
	modelstate_t st;
	memset(&st, 0, sizeof(st));
	st.sequence = -2;
	st.frame = 300;
	st.blending[0] = 7;
	st.blending[1] = 8;
	for (int i = 0; i < 4; i++)
		st.controller[i] = (byte)(i + 10);
	st.body = 1;
	st.skin = 2;

	sv.state = ss_loading;
	SV_CreateStudioDecal(&sv.signon, org, start, 9, 4, 6, 0x40, &st);
	// The model index 6 is passed before the flags but written after the four controllers, just
	// ahead of body and skin.
	EXPECT_EQ(Written(&sv.signon), WireBits().Byte(svc_studiodecal).Vec(org).Vec(start).Word(9).Word(4).Byte(0x40).Word(-2).Word(300).Byte(7).Byte(8).Byte(10).Byte(11).Byte(12).Byte(13).Word(6).Byte(1).Byte(2).bytes);

	// Each round lacks one of the two: entity 0 comes with model 6, and entity 4 comes with model
	// 0.
	for (int ent : { 0, 4 })
	{
		ClearBuffers();
		SV_CreateStudioDecal(&sv.signon, org, start, 9, ent, ent ? 0 : 6, 0, &st);
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0) << "entity " << ent;
	}
	// The level was running before this test, so its state is put back.
	sv.state = ss_active;
}

TEST_F(StaticTest, AFullBufferSkipsTheMessageSilently)
{
	const float org[3] = { 0, 0, 0 };
	byte data[64];
	sizebuf_t small;
	struct Row
	{
		int used; /* bytes in the 30-byte buffer before the decal */
		// With 9 of 30 bytes used, 21 are free and the decal is written; with 10 used, 20 are free
		// and it is skipped.
		bool written;
	} rows[] = { { 9, true }, { 10, false } };

	for (const Row &row : rows)
	{
		BF_InitExt(&small, "small", data, 30, -1);
		for (int i = 0; i < row.used; i++)
			BF_WriteByte(&small, 0);
		SV_CreateDecal(&small, org, 1, 0, 0, 0, 1.0f);
		EXPECT_EQ(BF_GetNumBitsWritten(&small) > row.used * 8, row.written) << row.used;
		// The room is checked before the first byte is written, so a skipped message leaves no
		// half-written data and does not raise the overflow mark.
		EXPECT_FALSE(small.bOverflow) << row.used;
	}

	/* a partial byte counts whole */
	BF_InitExt(&small, "small", data, 30, -1);
	for (int i = 0; i < 8; i++)
		BF_WriteByte(&small, 0);
	// 8 bytes and one bit count as 9 bytes, which still leaves the 21 that are needed. One byte
	// more, further down, counts as 10, and the buffer stays at 9 * 8 + 1 = 73 bits.
	BF_WriteOneBit(&small, 1);
	const int before = BF_GetNumBitsWritten(&small);
	SV_CreateDecal(&small, org, 1, 0, 0, 0, 1.0f);
	EXPECT_GT(BF_GetNumBitsWritten(&small), before) << "9 bytes counted";
	BF_InitExt(&small, "small", data, 30, -1);
	for (int i = 0; i < 9; i++)
		BF_WriteByte(&small, 0);
	BF_WriteOneBit(&small, 1);
	SV_CreateDecal(&small, org, 1, 0, 0, 0, 1.0f);
	EXPECT_EQ(BF_GetNumBitsWritten(&small), 73) << "10 bytes counted";

	/* a static entity wants 64 bytes */
	sv_static_entity_t st;
	memset(&st, 0, sizeof(st));
	byte big[80];
	BF_InitExt(&small, "small", big, 80, -1);
	// 16 of 80 bytes used leaves exactly 64 free, and even that is refused: the free room has to
	// be more than 64 bytes.
	for (int i = 0; i < 16; i++)
		BF_WriteByte(&small, 0);
	SV_CreateStaticEntity(&small, &st);
	EXPECT_EQ(BF_GetNumBitsWritten(&small), 16 * 8);
}

namespace {

// The hook has no parameter for test data, so it leaves its arguments in these variables for the
// test to read.
struct decallist_s *restored_entry;
edict_t *restored_edict;
qboolean restored_adjacent;
int RestoreHook(struct decallist_s *entry, edict_t *pEdict, qboolean adjacent)
{
	restored_entry = entry;
	restored_edict = pEdict;
	restored_adjacent = adjacent;
	return 1;
}

// RaisesError calls a function without arguments, so the index travels through this variable.
int bad_decal_index;
void RestoreBadIndex(void)
{
	SV_RestoreCustomDecal(NULL, bad_decal_index, NULL, false);
}

} // namespace

TEST_F(StaticTest, SavedDecalsGoToTheLibrarysHookWhenItHasOne)
{
	int (*const saved)(struct decallist_s *, edict_t *, qboolean) = svgame.physFuncs.pfnRestoreDecal;
	// Only the address of this buffer matters; the hook stores the pointer and never looks inside.
	char entry[8];

	svgame.physFuncs.pfnRestoreDecal = NULL;
	EXPECT_EQ(SV_RestoreCustomDecal((struct decallist_s *)entry, 0, NULL, false), 0);

	svgame.physFuncs.pfnRestoreDecal = RestoreHook;
	EXPECT_EQ(SV_RestoreCustomDecal((struct decallist_s *)entry, 2, NULL, true), 1);
	EXPECT_EQ(restored_entry, (struct decallist_s *)entry);
	EXPECT_EQ(restored_edict, svgame.edicts + 2) << "the entry's entity stands in for a missing edict";
	EXPECT_TRUE(restored_adjacent);

	// An edict that is passed in wins over the entity number: 5 is reported although the number is
	// 2.
	EXPECT_EQ(SV_RestoreCustomDecal((struct decallist_s *)entry, 2, svgame.edicts + 5, false), 1);
	EXPECT_EQ(restored_edict, svgame.edicts + 5);

	// The two numbers just outside the valid range, which runs from 0 to maxEntities - 1.
	for (int bad : { -1, svgame.globals->maxEntities })
	{
		bad_decal_index = bad;
		Printed();
		EXPECT_TRUE(RaisesError(RestoreBadIndex)) << bad;
		EXPECT_TRUE(Has(Printed(), "SV_EDICT_NUM: bad number " + std::to_string(bad))) << bad;
	}
	// The hook table is shared with later code, so the library's own hook goes back in.
	svgame.physFuncs.pfnRestoreDecal = saved;
}

TEST_F(StaticTest, InstancedBaselinesStopAt63)
{
	entity_state_t state;
	memset(&state, 0, sizeof(state));
	sv.instanced.count = 0;

	EXPECT_EQ(pfnCreateInstancedBaseline(0, NULL), -1);
	// The returned number counts from 1 while the array counts from 0, so the baseline returned as
	// 63 sits in baselines[62]. A full table answers 0 and a missing state -1.
	for (int i = 1; i <= 63; i++)
	{
		state.modelindex = i;
		ASSERT_EQ(pfnCreateInstancedBaseline(SV_AllocString("cycler"), &state), i);
	}
	EXPECT_EQ(pfnCreateInstancedBaseline(SV_AllocString("cycler"), &state), 0) << "the 64th";
	EXPECT_EQ(sv.instanced.count, 63);
	EXPECT_EQ(sv.instanced.baselines[62].modelindex, 63);
	EXPECT_STREQ(SV_GetString(sv.instanced.classnames[0]), "cycler");
}

TEST_F(StaticTest, BaselinesFollowTheEntityKind)
{
	edict_t *player = svs.clients[0].edict;
	player->free = false;
	// The first client's edict is number 1, so its baseline is baselines[1]. The ducking flag
	// picks hull 1 for mins and maxs, and without it hull 0 is used.
	player->v.flags = (int)(ENTFLAG_CLIENT | ENTFLAG_DUCKING);
	player->v.modelindex = 1;
	svs.clients[0].modelindex = 0;

	memset(&svs.baselines[1], 0, sizeof(svs.baselines[1]));
	SV_BaselineForEntity(player);
	EXPECT_EQ(svs.baselines[1].number, 1);
	EXPECT_EQ(svs.baselines[1].modelindex, 1) << "the edict's model while the client has none";
	EXPECT_EQ(svs.baselines[1].mins[2], svgame.player_mins[1][2]) << "ducking: hull 1";
	EXPECT_EQ(svs.baselines[1].maxs[2], svgame.player_maxs[1][2]);

	player->v.flags = (int)ENTFLAG_CLIENT;
	svs.clients[0].modelindex = 1;
	SV_BaselineForEntity(player);
	EXPECT_EQ(svs.baselines[1].mins[2], svgame.player_mins[0][2]) << "standing: hull 0";

	struct Row
	{
		const char *what;
		// Effects of exactly 128 mean no baseline. With another bit added, 128 | 1 = 129, the
		// entity gets one, so the whole value is compared and not just the bit.
		int effects, modelindex;
		const char *model;
		unsigned flags;
		int entityType; /* 0: no baseline */
	} rows[] = {
		{ "drawn", 0, 1, "maps/tworooms.bsp", 0, 1 },
		{ "not drawn", 128, 1, "maps/tworooms.bsp", 0, 0 },
		{ "not drawn and more", 128 | 1, 1, "maps/tworooms.bsp", 0, 1 },
		{ "no model index", 0, 0, "maps/tworooms.bsp", 0, 0 },
		{ "no model name", 0, 1, NULL, 0, 0 },
		{ "custom", 0, 1, "maps/tworooms.bsp", ENTFLAG_CUSTOM_ENTITY, 2 },
	};
	for (const Row &row : rows)
	{
		edict_t *e = SV_AllocEdict();
		const int n = (int)(e - svgame.edicts);
		e->v.effects = row.effects;
		e->v.modelindex = row.modelindex;
		e->v.model = row.model ? SV_AllocString(row.model) : 0;
		e->v.flags = (int)row.flags;
		VectorSet(e->v.mins, -1, -2, -3);
		// Cleared first, so that an entityType of 0 afterwards proves that nothing was written.
		memset(&svs.baselines[n], 0, sizeof(svs.baselines[n]));
		SV_BaselineForEntity(e);
		EXPECT_EQ(svs.baselines[n].entityType, row.entityType) << row.what;
		if (row.entityType)
		{
			EXPECT_EQ(svs.baselines[n].number, n) << row.what;
			EXPECT_EQ(svs.baselines[n].mins[1], -2.0f) << row.what;
		}
	}
}
