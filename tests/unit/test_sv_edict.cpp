/*
 * test_sv_edict.cpp - the edict array with the sample library bound: reuse
 * after half a second, exhaustion, dormant global entities, private data
 * (sizes, the library's own blocks), offset and index round trips, the
 * string pool's handles, removal refusals and the searches.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "svgame_support.h"

#include "const.h"
#include "system.h"
#include "zone.h"
#include "server.h"
#include "sv_game.h"

namespace {

// gtest builds the fixture anew for each test, so serial numbers, free times and edict counts
// start from a known state. The last step of SetUp throws away the text printed while loading, so
// a later search finds only what the test itself caused.
struct EdictTest : GameTest
{
	void SetUp() override
	{
		GameTest::SetUp();
		ASSERT_TRUE(Load("", 16)); /* world, one player, 14 to hand out */
		Printed();
	}
};

/* the size the zone gave a block: its header stands right before it */
uint32_t BlockSize(const void *p)
{
	return ((const memheader_t *)((const byte *)p - sizeof(memheader_t)))->size;
}

TEST_F(EdictTest, FreedEdictsRestHalfASecondUnlessFreedEarly)
{
	struct Row
	{
		double now;
		std::vector<float> freed_at; /* one edict each, in index order */
		int taken;                   /* which of them the next allocation gives, -1 a new one */
	};
	// The age at the allocation decides. In the second row the edicts are 10 - 9.8 = 0.2 and 10 -
	// 9.4 = 0.6 seconds old, so index 1 is taken. 9.5 is exact in a float, so the fourth row tests
	// an age of 0.5 with no rounding. In the last row the first has rested 28.1 seconds and the
	// second 0.1.
	const Row rows[] = {
		{ 1.0, { 0.9f }, 0 },         /* freed while the level was young: at once */
		{ 10.0, { 9.8f, 9.4f }, 1 },  /* the first still rests */
		{ 10.0, { 9.8f, 9.6f }, -1 }, /* both rest: a new one */
		{ 10.0, { 9.5f }, -1 },       /* exactly half a second is not more */
		{ 30.0, { 1.9f, 29.9f }, 0 },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE("now " + std::to_string(row.now));
		SV_FreeEdicts();
		// With one player the count goes back to 2, the world and the player slot, so edicts left
		// from the row before are outside the range in use.
		svgame.numEntities = svgame.globals->maxClients + 1;
		std::vector<edict_t *> ents;
		for (size_t i = 0; i < row.freed_at.size(); i++)
			ents.push_back(SV_AllocEdict());
		// The frees wait until the whole row is allocated: an edict freed early could otherwise be
		// handed out again as the next one, and two entries of ents would be the same.
		for (size_t i = 0; i < ents.size(); i++)
		{
			sv.time = row.freed_at[i];
			SV_FreeEdict(ents[i]);
		}
		sv.time = row.now;
		int before = svgame.numEntities;
		edict_t *got = SV_AllocEdict();
		if (row.taken >= 0)
		{
			EXPECT_EQ(got, ents[row.taken]);
			EXPECT_EQ(svgame.numEntities, before);
		}
		else
		{
			EXPECT_EQ(got, svgame.edicts + before);
			EXPECT_EQ(svgame.numEntities, before + 1);
		}
		EXPECT_FALSE(got->free);
		EXPECT_EQ(got->v.pContainingEntity, got);
		EXPECT_EQ(got->v.controller[3], 127);
	}
}

TEST_F(EdictTest, FreeingAdvancesTheSerialAndClearsWhatIsSeen)
{
	edict_t *e = SV_AllocEdict();
	int serial = e->serialnumber;
	// Values other than the expected ones go in first, so a field that freeing skips would show.
	// Health is such a field and has to survive.
	e->v.origin[0] = 5;
	e->v.modelindex = 3;
	e->v.health = 50;
	e->v.nextthink = 2;
	sv.time = 4.0;
	SV_FreeEdict(e);
	EXPECT_TRUE(e->free);
	EXPECT_EQ(e->serialnumber, serial + 1);
	EXPECT_FLOAT_EQ(e->freetime, 4.0f);
	EXPECT_EQ(e->v.origin[0], 0);
	EXPECT_EQ(e->v.modelindex, 0);
	EXPECT_EQ(e->v.nextthink, -1.0f);
	EXPECT_EQ(e->v.health, 50); /* kept until the edict is used again */
	SV_FreeEdict(e);            /* a second free changes nothing */
	EXPECT_EQ(e->serialnumber, serial + 1);
}

TEST_F(EdictTest, RunningOutIsFatalForTheLibrary)
{
	while (svgame.numEntities < svgame.globals->maxEntities)
		SV_AllocEdict();
	EXPECT_EQ(SV_FreeEdictCount(), 0);
	// The call ends the process, so the death test runs it in a child and compares the exit code
	// and the text on its error stream.
	EXPECT_EXIT(SV_AllocEdict(), ::testing::ExitedWithCode(1), "ED_AllocEdict: no free edicts");
}

TEST_F(EdictTest, GlobalEntitiesGoDormantOnlyWhileTheServerIsActive)
{
	struct Row
	{
		sv_state_t state;
		bool freed;
	};
	const Row rows[] = { { ss_active, false }, { ss_loading, true }, { ss_dead, true } };
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.state);
		edict_t *e = SV_AllocPrivateData(NULL, SV_AllocString("func_door"));
		ASSERT_NE(e, nullptr);
		void *obj = e->pvPrivateData;
		ASSERT_NE(obj, nullptr);
		// The global name makes the edict one that may go dormant. The remove flag beside another
		// flag shows that only the former is dropped, while solid and effects are set to values
		// that must change.
		e->v.globalname = SV_AllocString("door1");
		e->v.flags = ENTFLAG_REMOVE | ENTFLAG_MONSTER;
		e->v.solid = SOLID_BSP;
		e->v.effects = EFFECT_FULLBRIGHT;
		sv.state = row.state;
		SV_FreeEdict(e);
		EXPECT_EQ(e->free != 0, row.freed);
		if (!row.freed)
		{
			EXPECT_EQ(e->pvPrivateData, obj);
			EXPECT_EQ(e->v.flags, (int)ENTFLAG_MONSTER);
			EXPECT_EQ(e->v.effects, (int)EFFECT_NODRAW);
			EXPECT_EQ(e->v.solid, 0);
			EXPECT_EQ(e->v.nextthink, -1.0f);
			sv.state = ss_loading;
			SV_FreeEdict(e);
		}
		EXPECT_TRUE(e->free);
		EXPECT_EQ(e->pvPrivateData, nullptr);
	}
}

TEST_F(EdictTest, PrivateDataIsZeroedAndRoundedTo16)
{
	edict_t *e = SV_AllocEdict();
	struct Row
	{
		long asked;
		uint32_t given; /* 0: none */
	};
	// Sizes go up to the next multiple of 16: 17 needs 32, and 100 needs 7 * 16 = 112. Zero and
	// negative sizes give no block.
	const Row rows[] = { { 1, 16 }, { 16, 16 }, { 17, 32 }, { 100, 112 }, { 0, 0 }, { -5, 0 } };
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.asked);
		// A block is already in place before every row, so for 0 and -5 the null proves that the
		// old data was dropped, not merely that none was there.
		e->pvPrivateData = gpEngfuncs.pfnPvAllocEntPrivateData(e, 40); /* replaced by the next call */
		void *p = gpEngfuncs.pfnPvAllocEntPrivateData(e, row.asked);
		EXPECT_EQ(gpEngfuncs.pfnPvEntPrivateData(e), p);
		if (!row.given)
		{
			EXPECT_EQ(p, nullptr);
			continue;
		}
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(BlockSize(p), row.given);
		EXPECT_TRUE(Mem_IsAllocatedExt(svgame.mempool, p));
		for (uint32_t i = 0; i < row.given; i++)
			ASSERT_EQ(((byte *)p)[i], 0) << "byte " << i;
	}
	EXPECT_EQ(gpEngfuncs.pfnPvEntPrivateData(NULL), nullptr);
	EXPECT_EQ(gpEngfuncs.pfnPvAllocEntPrivateData(NULL, 16), nullptr);
}

TEST_F(EdictTest, LibraryOwnedPrivateDataIsToldAndForgotten)
{
	static char own[32] = "the library's";
	edict_t *e = SV_AllocPrivateData(NULL, SV_AllocString("light"));
	ASSERT_NE(e, nullptr);
	// The zone block goes first, since overwriting the pointer would lose it. The static array
	// that replaces it was not made by the zone, so freeing the private data may only clear the
	// pointer and must leave the bytes alone.
	Mem_Free(e->pvPrivateData);
	e->pvPrivateData = own;
	Printed();
	gpEngfuncs.pfnFreeEntPrivateData(e);
	EXPECT_NE(Printed().find("server: free light"), std::string::npos);
	EXPECT_EQ(e->pvPrivateData, nullptr);
	EXPECT_STREQ(own, "the library's");
}

TEST_F(EdictTest, OffsetsAndIndexesRoundTrip)
{
	for (int i = 0; i < 5; i++)
		SV_AllocEdict();
	// Runs past the slots in use on purpose. Offsets work for the whole array, while the index and
	// entvars lookups know only slots below numEntities; beyond it they answer 0 or null.
	for (int i = 0; i < svgame.globals->maxEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		ASSERT_EQ(gpEngfuncs.pfnPEntityOfEntOffset(gpEngfuncs.pfnEntOffsetOfPEntity(e)), e) << i;
		ASSERT_EQ(gpEngfuncs.pfnEntOffsetOfPEntity(e), i * (int)sizeof(edict_t)) << i;
		ASSERT_EQ(gpEngfuncs.pfnIndexOfEdict(e), i < svgame.numEntities ? i : 0) << i;
		ASSERT_EQ(gpEngfuncs.pfnPEntityOfEntIndex(i), i < svgame.numEntities ? e : nullptr) << i;
		ASSERT_EQ(gpEngfuncs.pfnFindEntityByVars(&e->v), i < svgame.numEntities ? e : nullptr) << i;
	}
	EXPECT_EQ(gpEngfuncs.pfnIndexOfEdict(NULL), 0);
	EXPECT_EQ(gpEngfuncs.pfnIndexOfEdict(svgame.edicts - 1), 0);
	EXPECT_EQ(gpEngfuncs.pfnPEntityOfEntIndex(-1), nullptr);
	EXPECT_EQ(gpEngfuncs.pfnGetVarsOfEnt(NULL), nullptr);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByVars(NULL), nullptr);

	edict_t *e = svgame.edicts + 3;
	// Without the back pointer the owner has to be found from the address of v, and the lookup
	// repairs the pointer as it goes.
	e->v.pContainingEntity = NULL;
	Printed();
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByVars(&e->v), e);
	EXPECT_EQ(e->v.pContainingEntity, e);
	EXPECT_NE(Printed().find("fixing pContainingEntity for"), std::string::npos);

	/* world, the player slot (free until a client joins) and five */
	EXPECT_EQ(gpEngfuncs.pfnNumberOfEntities(), 0 + 5);
	SV_InitEdict(svgame.edicts);
	EXPECT_EQ(gpEngfuncs.pfnNumberOfEntities(), 1 + 5);
}

TEST_F(EdictTest, StringHandlesStayInReachOfTheBase)
{
	const char *base = svgame.globals->pStringBase;
	ASSERT_NE(base, nullptr);
	EXPECT_STREQ(SV_GetString(0), "");
	// A handle is the distance from the base, so 0 is the base itself and has to hold an empty
	// text.
	EXPECT_EQ(SV_GetString(0), base);

	const char *const texts[] = { "worldspawn", "a\\nb", "with space", "\xff\x01", "" };
	std::vector<string_t> handles;
	for (const char *t : texts)
		handles.push_back(gpEngfuncs.pfnAllocString(t));
	for (size_t i = 0; i < handles.size(); i++)
	{
		SCOPED_TRACE(i);
		EXPECT_STREQ(gpEngfuncs.pfnSzFromIndex(handles[i]), texts[i]);
		EXPECT_GE(handles[i], 0);
		EXPECT_LT((uint64_t)handles[i], (uint64_t)MAX_STRINGPOOL);
		if (texts[i][0])
		{
			EXPECT_NE(SV_GetString(handles[i]), texts[i]) << "a copy, not the caller's text";
		}
	}

	/* made without copying when in reach; a text elsewhere is copied into reach */
	const char *pooled = SV_GetString(handles[0]);
	EXPECT_EQ(SV_MakeString(pooled), handles[0]);
	std::string far(64, 'f');
	string_t h = SV_MakeString(far.c_str());
	EXPECT_EQ(SV_GetString(h), base + h);
	EXPECT_EQ(std::string(SV_GetString(h)), far);
	ptrdiff_t distance = far.c_str() - base;
	// A copy is required only when the distance does not fit a signed 32-bit handle; nearer text
	// may be used where it lies.
	if (distance < INT32_MIN || distance > INT32_MAX)
	{
		EXPECT_NE(SV_GetString(h), far.c_str());
	}

	/* a level end empties the pool, the empty text stays */
	SV_EmptyStringPool();
	// The first allocation after the emptying gets the first handle again, so a handle kept from
	// the old level would now name a different text.
	EXPECT_EQ(gpEngfuncs.pfnAllocString("next level"), handles[0]);
	EXPECT_STREQ(SV_GetString(0), "");

	/* a large text grows the pool past its first pages */
	std::string big(200000, 'b');
	string_t hb = SV_AllocString(big.c_str());
	EXPECT_EQ(std::string(SV_GetString(hb)), big);
}

TEST_F(EdictTest, RemovingTheWorldPlayersAndFreedEntitiesIsRefused)
{
	edict_t *e = SV_AllocEdict();
	SV_FreeEdict(e);
	// Both slots are put in use first; while free they would be refused as already freed, and the
	// messages for the world and a client would not be reached.
	SV_InitEdict(svgame.edicts);
	SV_InitEdict(svgame.edicts + 1);
	struct Row
	{
		edict_t *ent;
		const char *message;
	};
	const Row rows[] = {
		{ NULL, "SV_RemoveEntity: entity already freed" },
		{ e, "SV_RemoveEntity: entity already freed" },
		{ svgame.edicts, "SV_RemoveEntity: can't delete world" },
		{ svgame.edicts + 1, "SV_RemoveEntity: can't delete client" },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.message);
		Printed();
		gpEngfuncs.pfnRemoveEntity(row.ent);
		EXPECT_NE(Printed().find(row.message), std::string::npos);
	}
	EXPECT_FALSE(svgame.edicts[0].free);
	EXPECT_FALSE(svgame.edicts[1].free);

	edict_t *other = SV_AllocEdict();
	gpEngfuncs.pfnRemoveEntity(other);
	EXPECT_TRUE(other->free);
}

TEST_F(EdictTest, ClassesComeOnlyFromTheLibrarysOwnEntityExports)
{
	struct Row
	{
		const char *classname;
		bool made;
	};
	const Row rows[] = {
		{ "info_player_start", true },
		{ "light", true },
		{ "GiveFnptrsToDll", false }, /* an interface export, not a class */
		{ "GetEntityAPI2", false },
		{ "system", false }, /* libc's */
		{ "info_player_start;", false },
		{ "../light", false },
		{ "no_such_class", false },
		{ "", false },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.classname);
		Printed();
		// A refused class must not leave an edict behind, and the made ones are freed below, so
		// the count is the same after every row.
		int before = gpEngfuncs.pfnNumberOfEntities();
		edict_t *e = gpEngfuncs.pfnCreateNamedEntity(gpEngfuncs.pfnAllocString(row.classname));
		EXPECT_EQ(e != NULL, row.made);
		if (row.made)
		{
			EXPECT_NE(e->pvPrivateData, nullptr);
			EXPECT_STREQ(SV_ClassName(e), row.classname);
			SV_FreeEdict(e);
		}
		else
			EXPECT_NE(Printed().find(std::string("No spawn function for ") + row.classname), std::string::npos);
		EXPECT_EQ(gpEngfuncs.pfnNumberOfEntities(), before);
	}

	/* a free edict given to the creator is readied first, with a warning */
	edict_t *e = SV_AllocEdict();
	SV_FreeEdict(e);
	Printed();
	EXPECT_EQ(SV_AllocPrivateData(e, SV_AllocString("light")), e);
	EXPECT_NE(Printed().find("SV_AllocPrivateData: entity light is freed!"), std::string::npos);
	EXPECT_FALSE(e->free);
}

TEST_F(EdictTest, SearchesByStringFieldAndBySphere)
{
	// The three slots follow one another, and a search goes up from the slot after its start. The
	// world stands for not found, so a caller's loop ends there and not at null.
	edict_t *a = SV_AllocEdict(), *b = SV_AllocEdict(), *c = SV_AllocEdict();
	a->v.targetname = SV_AllocString("door");
	c->v.targetname = SV_AllocString("door");
	b->v.targetname = SV_AllocString("Door");
	svgame.edicts[1].free = false; /* a player edict without a client is never found */
	svgame.edicts[1].v.targetname = SV_AllocString("door");

	edict_t *world = svgame.edicts;
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "targetname", "door"), a);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(a, "targetname", "door"), c);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(c, "targetname", "door"), world);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "targetname", "Door"), b);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "targetname", ""), world);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "targetname", NULL), world);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "Targetname", "door"), world);
	Printed();
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "health", "door"), world);
	EXPECT_NE(Printed().find("SV_FindEntityByString: field health not a string"), std::string::npos);
	SV_FreeEdict(a);
	EXPECT_EQ(gpEngfuncs.pfnFindEntityByString(NULL, "targetname", "door"), c);

	for (int i = 0; i < 13; i++)
		ASSERT_NE(SV_GetEntvarsDescirption(i), nullptr) << i;
	EXPECT_STREQ(SV_GetEntvarsDescirption(12)->fieldName, "noise3");
	EXPECT_EQ(SV_GetEntvarsDescirption(13), nullptr);

	/* boxes: b from (0,0,0) to (10,10,10), c from (100,0,0) to (110,10,10) */
	for (int k = 0; k < 3; k++)
	{
		b->v.absmin[k] = 0, b->v.absmax[k] = 10;
		c->v.absmin[k] = k ? 0 : 100, c->v.absmax[k] = k ? 10 : 110;
	}
	struct Row
	{
		float org[3];
		float radius;
		edict_t *found;
	};
	// The distance is taken to the nearest point of the box, and a distance equal to the radius
	// counts. (13, 14, 10) is sqrt(9 + 16) = 5 from b's corner; with 14.1 it is about 5.08. From x
	// = 55 both boxes are 45 away, one more than 44.
	const Row rows[] = {
		{ { 10, 10, 10 }, 0, b }, /* on the corner, radius 0 */
		{ { 5, 5, 5 }, 0, b },    /* inside */
		{ { 13, 14, 10 }, 5, b }, /* 3-4-5 from the corner */
		{ { 13, 14.1f, 10 }, 5, world },
		{ { 105, 5, 5 }, 1, c },
		{ { 55, 5, 5 }, 44, world },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.radius);
		EXPECT_EQ(gpEngfuncs.pfnFindEntityInSphere(NULL, row.org, row.radius), row.found);
	}
	EXPECT_EQ(gpEngfuncs.pfnFindEntityInSphere(b, rows[0].org, 200), c);
}

} // namespace
