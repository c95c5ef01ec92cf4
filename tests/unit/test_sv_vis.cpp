// The library's visibility services over the generated "tworooms" map: room A
// (cells 0..2, 0..2: leaves 1..9) and room B (cells 4..6, 4..6: leaves 15..23)
// never see each other; the corridor's first leg (leaves 10, 11) is seen from
// A, its second leg (13, 14) from B and its corner (12) from both. Fat sets,
// entity visibility by leaf lists and head nodes, the client offered to
// monsters with its cache, and the entities an eye sees.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_vis.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "model.h"
#include "model_support.h"
#include "physint.h"
#include "sv_query_support.h"

namespace {

enum
{
	kClients = 3,
	kMonster = 4, /* edicts 4..7 are the library's own */
	kEntities = 8,
};

const std::vector<int> kRoomA = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
const std::vector<int> kRoomB = { 15, 16, 17, 18, 19, 20, 21, 22, 23 };

/* the middle of cell (x, y) of the one-cell-high map, 128 units a cell */
void Cell(int x, int y, vec3_t out, float z = 64.0f)
{
	out[0] = x * 128.0f + 64.0f;
	out[1] = y * 128.0f + 64.0f;
	out[2] = z;
}

bool Has(const byte *set, int leaf)
{
	return (set[(leaf - 1) >> 3] & (1 << ((leaf - 1) & 7))) != 0;
}

/* the leaves of a list that a set holds */
std::vector<int> Held(const byte *set, const std::vector<int> &leaves)
{
	std::vector<int> out;
	for (int leaf : leaves)
		if (Has(set, leaf))
			out.push_back(leaf);
	return out;
}

playermove_t test_pmove;

class Vis : public ModelTest
{
  protected:
	void SetUp() override
	{
		ModelTest::SetUp();
		ASSERT_FALSE(WorldLoadRaises(MapNamed("tworooms", "tworooms"))) << Printed();
		SVQ_StartLevel(kClients);
		sv.worldmodel = Mod_Handle(1);
		ASSERT_NE(sv.worldmodel, nullptr);
		ASSERT_EQ(sv.worldmodel->numleafs, 23);
		svgame.numEntities = kEntities;
		sv.time = 1.0;

		memset(&test_pmove, 0, sizeof(test_pmove));
		VectorSet(test_pmove.player_mins[0], -16, -16, -36);
		VectorSet(test_pmove.player_mins[1], -16, -16, -18);
		svgame.pmove = &test_pmove;

		static int privdata[kEntities];
		for (int i = 1; i <= kClients; i++)
		{
			sv_client_t *cl = svs.clients + i - 1;
			cl->state = cs_spawned;
			cl->edict = Ed(i);
			Ed(i)->v.flags = ENTFLAG_CLIENT;
			Ed(i)->pvPrivateData = &privdata[i];
			VectorSet(Ed(i)->v.view_ofs, 0, 0, 28);
		}
		Place(1, 0, 0);
		Place(2, 2, 2);
		Place(3, 5, 5);
		Place(kMonster, 1, 1);
		svs.currentPlayer = svs.clients;
		svs.currentPlayerNum = 0;
		Printed();
	}

	void TearDown() override
	{
		SVQ_StopLevel();
		svgame.pmove = nullptr;
		ModelTest::TearDown();
	}

	static edict_t *Ed(int n) { return svgame.edicts + n; }

	/* an edict at the floor of cell (x, y), its box 32 wide, its leaf list empty */
	static void Place(int n, int x, int y)
	{
		edict_t *e = Ed(n);
		Cell(x, y, e->v.origin, 36.0f);
		VectorSet(e->v.mins, -16, -16, -16);
		VectorSet(e->v.maxs, 16, 16, 16);
		VectorAdd(e->v.origin, e->v.mins, e->v.absmin);
		VectorAdd(e->v.origin, e->v.maxs, e->v.absmax);
		e->headnode = -1;
		e->num_leafs = 0;
	}

	static void Leaves(edict_t *e, const std::vector<int> &leaves)
	{
		e->headnode = -1;
		e->num_leafs = (int)leaves.size();
		for (size_t i = 0; i < leaves.size(); i++)
			e->leafnums[i] = (short)(leaves[i] - 1);
	}

	/* a copy: the next fat set overwrites the buffer */
	static std::vector<byte> FatPVS(int x, int y)
	{
		vec3_t p;
		Cell(x, y, p);
		const byte *set = pfnSetFatPVS(p);
		return std::vector<byte>(set, set + MAX_VISROW);
	}
};

TEST_F(Vis, FatSetsHoldTheRoomOfTheirPointAndNotTheOther)
{
	struct
	{
		int x, y;
		std::vector<int> seen, unseen;
	} rows[] = {
		{ 1, 1, kRoomA, kRoomB },
		{ 0, 2, kRoomA, kRoomB },
		{ 5, 5, kRoomB, kRoomA },
		{ 3, 1, { 1, 9, 10, 11, 12 }, kRoomB }, /* the first leg */
		{ 5, 3, { 12, 13, 14, 15, 23 }, kRoomA },
		{ 5, 1, { 1, 9, 12, 15, 23 }, {} }, /* the corner sees both */
	};
	for (const auto &row : rows)
	{
		std::vector<byte> set = FatPVS(row.x, row.y);
		EXPECT_EQ(Held(set.data(), row.seen), row.seen) << "cell " << row.x << " " << row.y;
		EXPECT_EQ(Held(set.data(), row.unseen), std::vector<int>()) << "cell " << row.x << " " << row.y;
		for (int leaf = 24; leaf <= 32; leaf++)
			EXPECT_FALSE(Has(set.data(), leaf)) << "no leaf " << leaf; /* the rounding bytes stay clear */
	}

	/* the audible set holds at least what is seen, and its point is no view point */
	vec3_t a, recorded;
	Cell(1, 1, a);
	std::vector<byte> pvs = FatPVS(1, 1);
	VectorCopy(viewPoint[0], recorded);
	vec3_t b;
	Cell(5, 5, b);
	const byte *pas = pfnSetFatPAS(b);
	EXPECT_EQ(Held(pas, kRoomB), kRoomB);
	EXPECT_TRUE(VectorCompare(viewPoint[0], recorded));
	EXPECT_TRUE(VectorCompare(viewPoint[0], a));
	EXPECT_NE(pas, pfnSetFatPVS(a)); /* two buffers */
}

TEST_F(Vis, APointNearAPlaneAddsBothSides)
{
	/* only the corner (5, 1) sees both rooms; the first leg meets it at x = 640 from
	   below, the second leg at y = 256 from above: a plane on either side of a point */
	struct
	{
		float x, y;
		int other_room_leaf;
		bool seen;
	} rows[] = {
		{ 631, 192, 20, false },
		{ 635, 192, 20, true },
		{ 640, 192, 20, true },
		{ 704, 265, 1, false },
		{ 704, 261, 1, true },
		{ 704, 256, 1, true },
	};
	for (const auto &row : rows)
	{
		vec3_t p = { row.x, row.y, 64 };
		const byte *set = pfnSetFatPVS(p);
		EXPECT_EQ(Has(set, row.other_room_leaf), row.seen) << "at " << row.x << " " << row.y;
		EXPECT_TRUE(Has(set, 12)) << "at " << row.x << " " << row.y;
	}
}

TEST_F(Vis, ADuckingPlayerSeesFromItsStandingEyeHeight)
{
	/* ducked at the ceiling, the shift of 18 units takes the point out of the map */
	vec3_t p;
	Cell(1, 1, p, 120.0f);
	EXPECT_EQ(Held(pfnSetFatPVS(p), kRoomA), kRoomA);
	EXPECT_FLOAT_EQ(viewPoint[0][2], 120.0f);

	Ed(1)->v.flags |= ENTFLAG_DUCKING;
	EXPECT_EQ(Held(pfnSetFatPVS(p), kRoomA), std::vector<int>());
	EXPECT_FLOAT_EQ(viewPoint[0][2], 138.0f);

	/* another slot's player ducks: this one's set is untouched */
	svs.currentPlayer = svs.clients + 1;
	svs.currentPlayerNum = 1;
	EXPECT_EQ(Held(pfnSetFatPVS(p), kRoomA), kRoomA);
	EXPECT_FLOAT_EQ(viewPoint[1][2], 120.0f);
}

TEST_F(Vis, NoVisibilityAndNoPointSeeEverything)
{
	vec3_t a;
	Cell(1, 1, a);
	const std::vector<int> all = { 1, 9, 12, 15, 23 };
	EXPECT_EQ(Held(pfnSetFatPVS(nullptr), all), all);
	EXPECT_EQ(Held(pfnSetFatPAS(nullptr), all), all);

	Cvar_Set("sv_novis", "1");
	EXPECT_EQ(Held(pfnSetFatPVS(a), all), all);
	EXPECT_EQ(Held(pfnSetFatPAS(a), all), all);
	Cvar_Set("sv_novis", "0");
	EXPECT_EQ(Held(pfnSetFatPVS(a), kRoomB), std::vector<int>());
}

TEST_F(Vis, ACameraPassAddsToTheSetItHas)
{
	vec3_t a, b;
	Cell(1, 1, a);
	Cell(5, 5, b);
	pfnSetFatPVS(a);
	sv.hostflags |= SVF_CAMERA_PASS;
	const byte *set = pfnSetFatPVS(b);
	EXPECT_EQ(Held(set, kRoomA), kRoomA);
	EXPECT_EQ(Held(set, kRoomB), kRoomB);
	EXPECT_TRUE(VectorCompare(viewPoint[0], a)); /* the camera is no view point */

	sv.hostflags &= ~SVF_CAMERA_PASS;
	EXPECT_EQ(Held(pfnSetFatPVS(b), kRoomA), std::vector<int>());
}

TEST_F(Vis, EntitiesAreVisibleThroughTheirLeafLists)
{
	std::vector<byte> fat_a = FatPVS(1, 1), fat_b = FatPVS(5, 5);
	struct
	{
		const char *name;
		std::vector<int> leaves;
		int in_a, in_b;
	} rows[] = {
		{ "room A", { 5 }, 1, 0 },
		{ "room B", { 19 }, 0, 1 },
		{ "three leaves, the middle one seen from B", { 11, 13, 8 }, 1, 1 },
		{ "second leg", { 13, 14 }, 0, 1 },
		{ "no leaves", {}, 0, 0 },
	};
	for (const auto &row : rows)
	{
		Leaves(Ed(5), row.leaves);
		EXPECT_EQ(pfnCheckVisibility(Ed(5), fat_a.data()), row.in_a) << row.name;
		EXPECT_EQ(pfnCheckVisibility(Ed(5), fat_b.data()), row.in_b) << row.name;
	}
	EXPECT_EQ(pfnCheckVisibility(Ed(5), nullptr), 1);

	/* a client's custom entity is where its owner is */
	Leaves(Ed(5), { 19 });
	Leaves(Ed(1), { 5 });
	Ed(5)->v.flags = ENTFLAG_CUSTOM_ENTITY;
	Ed(5)->v.owner = Ed(1);
	EXPECT_EQ(pfnCheckVisibility(Ed(5), fat_a.data()), 1);
	EXPECT_EQ(pfnCheckVisibility(Ed(5), fat_b.data()), 0);
	Ed(5)->v.owner = Ed(kMonster); /* owned by no client: its own leaves */
	EXPECT_EQ(pfnCheckVisibility(Ed(5), fat_a.data()), 0);

	EXPECT_EQ(pfnCheckVisibility(nullptr, fat_a.data()), 0);
	EXPECT_NE(Printed().find("SV_CheckVisibility: invalid entity (null)"), std::string::npos);
	Ed(6)->free = true;
	EXPECT_EQ(pfnCheckVisibility(Ed(6), fat_a.data()), 0);
	EXPECT_NE(Printed().find("SV_CheckVisibility: invalid entity freed"), std::string::npos);
}

TEST_F(Vis, EntitiesUnderAHeadNodeAreFoundThenCached)
{
	std::vector<byte> fat_a = FatPVS(1, 1), none(MAX_VISROW, 0);
	edict_t *e = Ed(5);
	e->headnode = 0; /* the root: the whole map */
	e->num_leafs = 0;
	for (int i = 0; i < MAX_ENT_LEAFS; i++)
		e->leafnums[i] = -1;

	EXPECT_EQ(pfnCheckVisibility(e, none.data()), 0);
	EXPECT_EQ(pfnCheckVisibility(e, fat_a.data()), 2);
	EXPECT_EQ(e->num_leafs, 1);
	ASSERT_GE(e->leafnums[0], 0);
	EXPECT_TRUE(Has(fat_a.data(), e->leafnums[0] + 1));
	EXPECT_EQ(pfnCheckVisibility(e, fat_a.data()), 1);

	/* the node just above room B's middle leaf holds nothing room A sees */
	vec3_t b;
	Cell(5, 5, b);
	mleaf_t *leaf = Mod_PointInLeaf(b, sv.worldmodel->nodes);
	ASSERT_NE(leaf->parent, nullptr);
	e->headnode = (int)(leaf->parent - sv.worldmodel->nodes);
	for (int i = 0; i < MAX_ENT_LEAFS; i++)
		e->leafnums[i] = -1;
	e->num_leafs = 0;
	EXPECT_EQ(pfnCheckVisibility(e, fat_a.data()), 0);

	/* a head node past the map's nodes is no entity of it */
	e->headnode = sv.worldmodel->numnodes;
	EXPECT_EQ(pfnCheckVisibility(e, fat_a.data()), 0);

	/* a full cache wraps to its first entry */
	e->headnode = 0;
	for (int i = 0; i < MAX_ENT_LEAFS; i++)
		e->leafnums[i] = 14; /* leaf 15, room B: not seen from A */
	e->num_leafs = MAX_ENT_LEAFS - 1;
	EXPECT_EQ(pfnCheckVisibility(e, fat_a.data()), 2);
	EXPECT_EQ(e->num_leafs, 0);
	EXPECT_TRUE(Has(fat_a.data(), e->leafnums[MAX_ENT_LEAFS - 1] + 1));
}

TEST_F(Vis, TheClientOfferedToMonstersAndItsCache)
{
	struct
	{
		double time;
		int want; /* the edict pfnFindClientInPVS gives for the monster in room A */
		int lastcheck;
	} rows[] = {
		{ 1.0, 2, 2 },  /* from slot 1 on: client 2, in room A */
		{ 1.05, 2, 2 }, /* within 0.1 s: the same */
		{ 1.25, 0, 3 }, /* client 3 is in room B */
		{ 1.3, 0, 3 },
		{ 1.5, 1, 1 }, /* wrapped */
		{ 1.0, 2, 2 }, /* the time went back: chosen again */
	};
	for (const auto &row : rows)
	{
		sv.time = row.time;
		EXPECT_EQ(pfnFindClientInPVS(Ed(kMonster)), Ed(row.want)) << "time " << row.time;
		EXPECT_EQ(sv.lastcheck, row.lastcheck) << "time " << row.time;
	}

	EXPECT_EQ(pfnFindClientInPVS(nullptr), Ed(0));
	Ed(6)->free = true;
	EXPECT_EQ(pfnFindClientInPVS(Ed(6)), Ed(0));
}

TEST_F(Vis, ClientsThatMayNotBeChosen)
{
	/* no target, no private data, a free edict: skipped while another is there */
	Ed(2)->v.flags |= ENTFLAG_NOTARGET;
	EXPECT_EQ(SV_CheckClientPVS(1, false), 3);
	Ed(3)->pvPrivateData = nullptr;
	EXPECT_EQ(SV_CheckClientPVS(1, false), 1); /* round the list: the old choice */
	Ed(1)->free = true;
	EXPECT_EQ(SV_CheckClientPVS(1, false), 1); /* taken whatever it is */

	/* out-of-range checks are clamped */
	Ed(1)->free = false;
	EXPECT_EQ(SV_CheckClientPVS(-5, false), 1);
	EXPECT_EQ(SV_CheckClientPVS(99, false), 1);

	/* a chosen edict whose client has not spawned offers no one */
	svs.clients[0].state = cs_connected;
	sv.lastcheck = 3;
	sv.lastchecktime = 0;
	EXPECT_EQ(pfnFindClientInPVS(Ed(kMonster)), Ed(0));
	EXPECT_EQ(sv.lastcheck, 1);
}

TEST_F(Vis, MonstersSeeThroughTheChosenClientsCameras)
{
	svs.clients[2].cameras[0] = Ed(6);
	svs.clients[2].num_cameras = 1;
	Place(6, 1, 2); /* in room A */
	sv.lastcheck = 2;

	sv.lastchecktime = 0;
	EXPECT_EQ(pfnFindClientInPVS(Ed(kMonster)), Ed(0)); /* no monster: no cameras */
	EXPECT_EQ(sv.lastcheck, 3);

	Ed(kMonster)->v.flags |= ENTFLAG_MONSTER;
	sv.lastcheck = 2;
	sv.lastchecktime = 0;
	EXPECT_EQ(pfnFindClientInPVS(Ed(kMonster)), Ed(3));

	/* a camera slot that holds nothing useful is passed over */
	svs.clients[2].cameras[0] = nullptr;
	svs.clients[2].num_cameras = 1000;
	sv.lastcheck = 2;
	sv.lastchecktime = 0;
	EXPECT_EQ(pfnFindClientInPVS(Ed(kMonster)), Ed(0));
}

TEST_F(Vis, TheMonstersEyeByItsModelAndEffects)
{
	edict_t *m = Ed(kMonster);
	auto offered = [](edict_t *e) {
		sv.lastcheck = 1; /* client 2 next, in room A */
		sv.lastchecktime = 0;
		return pfnFindClientInPVS(e);
	};

	/* an eye half a unit above the floor drops out of the map with the lowering effect */
	Cell(1, 1, m->v.origin, 0.5f);
	VectorClear(m->v.view_ofs);
	EXPECT_EQ(offered(m), Ed(2));
	m->v.effects = EFFECT_INVLIGHT;
	EXPECT_EQ(offered(m), Ed(0));
	m->v.effects = 0;

	/* a brush model without an origin looks from the middle of its box once the library asks */
	Cell(5, 5, m->v.origin, 36.0f);
	VectorSet(m->v.mins, -600, -600, 0);
	VectorSet(m->v.maxs, -424, -424, 0); /* the middle: cell (1, 1) */
	m->v.modelindex = 1;
	ASSERT_EQ(Mod_Handle(1)->type, mod_brush);
	EXPECT_EQ(offered(m), Ed(0));
	com.features = FEATURE_TRACE_AABB_TRANSFORM;
	EXPECT_EQ(offered(m), Ed(2));
	m->v.modelindex = 0; /* no model: the eye again */
	EXPECT_EQ(offered(m), Ed(0));
}

TEST_F(Vis, EntitiesInTheEyesView)
{
	Place(5, 5, 5); /* room B */
	Place(6, 5, 6);
	Ed(6)->v.movetype = MOVETYPE_FOLLOW; /* follows the first player: always listed */
	Ed(6)->v.aiment = Ed(1);
	Place(7, 0, 1);
	Ed(7)->v.movetype = MOVETYPE_FOLLOW; /* follows an entity in room B: its box counts */
	Ed(7)->v.aiment = Ed(5);

	std::vector<int> chain;
	for (edict_t *e = pfnEntitiesInPVS(Ed(kMonster)); e && e != Ed(0) && chain.size() < 16; e = e->v.chain)
		chain.push_back((int)(e - Ed(0)));
	EXPECT_EQ(chain, (std::vector<int>{ 6, 4, 2, 1 })); /* newest first */

	EXPECT_EQ(pfnEntitiesInPVS(nullptr), nullptr);
	for (int i = 1; i < kEntities; i++)
		if (i != kMonster)
			Ed(i)->free = true;
	Place(kMonster, 5, 5);
	VectorCopy(vec3_origin, Ed(kMonster)->v.absmin); /* its own box is nowhere near the eye */
	EXPECT_EQ(pfnEntitiesInPVS(Ed(kMonster)), Ed(kMonster));
	Ed(kMonster)->free = true;
	EXPECT_EQ(pfnEntitiesInPVS(Ed(kMonster)), nullptr);
}

TEST_F(Vis, WorldsWhoseSetsWouldOverflowAreRefused)
{
	model_t big;
	memset(&big, 0, sizeof(big));
	snprintf(big.name, sizeof(big.name), "maps/big.bsp");
	struct
	{
		int leaves;
		bool fits;
	} rows[] = { { 23, true }, { 32736, true }, { 32737, false }, { 32760, false }, { -1, false } };
	for (const auto &row : rows)
	{
		big.numleafs = row.leaves;
		EXPECT_EQ(SV_CheckVisLimits(&big) != 0, row.fits) << row.leaves;
	}
	EXPECT_NE(Printed().find("SV_CheckVisLimits: maps/big.bsp has 32737 visible leaves, more than 32736"), std::string::npos);
	EXPECT_FALSE(SV_CheckVisLimits(nullptr));
}

TEST_F(Vis, TheGroupFilterIsStored)
{
	pfnSetGroupMask(0x30, 1);
	EXPECT_EQ(svs.groupmask, 0x30);
	EXPECT_EQ(svs.groupop, 1);
}

} // namespace
