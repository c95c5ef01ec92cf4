// Player-move collision: box hulls and point contents, the recursive hull
// check with its clearance and back-off, traces of player boxes through
// physent lists (usehull, skips, ties, moved and turned brush entities,
// liquids, custom and studio physents), the position test and the surface probe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <setjmp.h>
#include <string>
#include <sys/stat.h>

#include "host_error_support.h"
#include "pm_trace.h"
#include "pm_local.h"
#include "com_state.h"
#include "const.h"
#include "host_error.h"
#include "mathlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"
#include "print_capture.h"
#include "hull_builder.h"
#include "filesystem_support.h"
#include "gameinfo.h"
#include "mod_local.h"
#include "mod_studio.h"
#include "filesystem.h"
#include "console_fixture.h"

namespace {

const float player_mins[4][3] = { { -16, -16, -36 }, { -16, -16, -18 }, { 0, 0, 0 }, { -32, -32, -32 } };
const float player_maxs[4][3] = { { 16, 16, 36 }, { 16, 16, 18 }, { 0, 0, 0 }, { 32, 32, 32 } };

/* brush hull i of a model is built for the game description's box i: 0 point, 1 standing, 2 large, 3 ducked */
const int player_hull_of_brush_hull[4] = { PM_HULL_POINT, PM_HULL_STANDING, PM_HULL_LARGE, PM_HULL_DUCKED };

playermove_t pm; /* far too large for the stack */

/* solid from x = wall on, open space down to x = -1000 */
void BuildWall(HullBuilder &b, float wall)
{
	b.Node(b.Plane(1, 0, 0, wall), CONTENTS_SOLID, 1);
	b.Node(b.Plane(1, 0, 0, -1000), CONTENTS_EMPTY, CONTENTS_SOLID);
	b.Finish();
}

void ExpectVec(const float *got, float x, float y, float z, const std::string &what, float tol = 1e-4f)
{
	EXPECT_NEAR(got[0], x, tol) << what;
	EXPECT_NEAR(got[1], y, tol) << what;
	EXPECT_NEAR(got[2], z, tol) << what;
}

struct PmTraceTest : ::testing::Test
{
	HullBuilder room[4];
	model_t world;
	PrintCapture capture;

	void SetUp() override
	{
		if (!com.mempool)
			com.mempool = Mem_AllocPool("Zone Engine");
		Sys_SetStartupDeveloper(D_WARN);
		com.features = 0;
		PM_SetHooks(NULL);
		Pmove_Init();

		memset(&pm, 0, sizeof(pm));
		memcpy(pm.player_mins, player_mins, sizeof(player_mins));
		memcpy(pm.player_maxs, player_maxs, sizeof(player_maxs));

		memset(&world, 0, sizeof(world));
		world.type = mod_brush;
		for (int i = 0; i < 4; i++)
		{
			int ph = player_hull_of_brush_hull[i];
			BuildPillarRoom(room[i], player_mins[ph], player_maxs[ph]);
			world.hulls[i] = room[i].hull;
		}
		pm.numphysent = 1;
		SetBrush(&pm.physents[0], &world, 0, 0, 0);
	}

	void TearDown() override { PM_SetHooks(NULL); }

	static void SetBrush(physent_t *pe, model_t *mod, float x, float y, float z)
	{
		memset(pe, 0, sizeof(*pe));
		pe->model = mod;
		pe->solid = SOLID_BSP;
		VectorSet(pe->origin, x, y, z);
	}

	static void SetBox(physent_t *pe, float x, float y, float z, float half)
	{
		memset(pe, 0, sizeof(*pe));
		pe->solid = SOLID_BBOX;
		VectorSet(pe->origin, x, y, z);
		VectorSet(pe->mins, -half, -half, -half);
		VectorSet(pe->maxs, half, half, half);
	}

	pmtrace_t Trace(int usehull, const vec3_t start, const vec3_t end, int flags = 0, int ignore = -1,
		pfnIgnore filter = NULL)
	{
		pm.usehull = usehull;
		return PM_PlayerTraceExt(&pm, start, end, flags, pm.numphysent, pm.physents, ignore, filter);
	}
};


} // namespace

TEST_F(PmTraceTest, BoxHullHoldsItsMinFacesAndNotItsMaxFaces)
{
	const vec3_t mins = { -8, -4, -2 }, maxs = { 8, 4, 2 };
	hull_t *box = PM_HullForBox(mins, maxs);
	struct Row
	{
		float x, y, z;
		int contents;
	} rows[] = {
		{ 0, 0, 0, CONTENTS_SOLID },
		{ -8, -4, -2, CONTENTS_SOLID }, /* the min corner */
		{ 8, 0, 0, CONTENTS_EMPTY },    /* each max face lies outside */
		{ 0, 4, 0, CONTENTS_EMPTY },
		{ 0, 0, 2, CONTENTS_EMPTY },
		{ 7.99f, 3.99f, 1.99f, CONTENTS_SOLID },
		{ -8.01f, 0, 0, CONTENTS_EMPTY },
		{ 0, -4.01f, 0, CONTENTS_EMPTY },
		{ 0, 0, -2.01f, CONTENTS_EMPTY },
	};
	for (const Row &r : rows)
	{
		const vec3_t p = { r.x, r.y, r.z };
		EXPECT_EQ(PM_HullPointContents(box, box->firstclipnode, p), r.contents) << r.x << " " << r.y << " " << r.z;
	}

	/* every box request rewrites the one hull */
	const vec3_t mins2 = { 100, 100, 100 }, maxs2 = { 101, 101, 101 };
	EXPECT_EQ(PM_HullForBox(mins2, maxs2), box);
	const vec3_t origin = { 0, 0, 0 };
	EXPECT_EQ(PM_HullPointContents(box, box->firstclipnode, origin), CONTENTS_EMPTY);
}

TEST_F(PmTraceTest, PointContentsOfMissingHullsAndLeaves)
{
	const vec3_t p = { 0, 0, 0 };
	hull_t noplanes = room[0].hull;
	noplanes.planes = NULL;

	EXPECT_EQ(PM_HullPointContents(NULL, 0, p), 0);
	EXPECT_EQ(PM_HullPointContents(&noplanes, 0, p), 0);
	EXPECT_EQ(PM_HullPointContents(&world.hulls[0], CONTENTS_WATER, p), CONTENTS_WATER); /* a leaf is its contents */
	EXPECT_EQ(PM_HullPointContents(&world.hulls[0], 0, p), CONTENTS_EMPTY);

	/* on a clip-hull plane a point belongs to the front: the pillar's x = 32 face is solid, x = 64 is not */
	const vec3_t on_min = { 32, 0, 0 }, on_max = { 64, 0, 0 };
	EXPECT_EQ(PM_HullPointContents(&world.hulls[0], 0, on_min), CONTENTS_SOLID);
	EXPECT_EQ(PM_HullPointContents(&world.hulls[0], 0, on_max), CONTENTS_EMPTY);
}

/* traces of the player boxes through the world: one table, every hull and the clearance rule */
TEST_F(PmTraceTest, WorldTracesStopShortOfWallsFloorsAndPillar)
{
	struct Row
	{
		const char *what;
		int usehull;
		vec3_t start, end;
		float fraction;
		vec3_t endpos, normal;
		bool allsolid, startsolid, inopen;
		int ent;
	} rows[] = {
		/* nothing hit: the result keeps its starting fields */
		{ "open space", PM_HULL_POINT, { 0, -64, 0 }, { 0, 100, 0 }, 1.0f, { 0, 100, 0 }, { 0, 0, 0 }, false, false, false, -1 },
		{ "east wall, point", PM_HULL_POINT, { 0, -64, 0 }, { 200, -64, 0 }, 127.96875f / 200, { 127.96875f, -64, 0 },
			{ -1, 0, 0 }, false, false, true, 0 },
		{ "east wall, standing", PM_HULL_STANDING, { 0, -64, 0 }, { 200, -64, 0 }, 111.96875f / 200,
			{ 111.96875f, -64, 0 }, { -1, 0, 0 }, false, false, true, 0 },
		{ "floor, standing", PM_HULL_STANDING, { 0, -64, 0 }, { 0, -64, -300 }, 91.96875f / 300, { 0, -64, -91.96875f },
			{ 0, 0, 1 }, false, false, true, 0 },
		{ "floor, ducked", PM_HULL_DUCKED, { 0, -64, 0 }, { 0, -64, -300 }, 109.96875f / 300, { 0, -64, -109.96875f },
			{ 0, 0, 1 }, false, false, true, 0 },
		{ "ceiling, large", PM_HULL_LARGE, { 0, -64, 0 }, { 0, -64, 300 }, 95.96875f / 300, { 0, -64, 95.96875f },
			{ 0, 0, -1 }, false, false, true, 0 },
		{ "pillar face, large", PM_HULL_LARGE, { -60, 0, 0 }, { 100, 0, 0 }, 59.96875f / 160, { -0.03125f, 0, 0 },
			{ -1, 0, 0 }, false, false, true, 0 },
		{ "pillar back, point", PM_HULL_POINT, { 100, 0, 0 }, { 0, 0, 0 }, 35.96875f / 100, { 64.03125f, 0, 0 },
			{ 1, 0, 0 }, false, false, true, 0 },
		{ "starts in the pillar", PM_HULL_POINT, { 40, 0, 0 }, { 0, 0, 0 }, 0.0f, { 0, 0, 0 }, { 0, 0, 0 }, false, true,
			true, 0 },
		{ "all in the floor", PM_HULL_POINT, { 0, -64, -200 }, { 10, -64, -250 }, 0.0f, { 10, -64, -250 }, { 0, 0, 0 },
			true, true, false, 0 },
		{ "zero length in the open", PM_HULL_STANDING, { 0, -64, 0 }, { 0, -64, 0 }, 1.0f, { 0, -64, 0 }, { 0, 0, 0 },
			false, false, false, -1 },
	};
	for (const Row &r : rows)
	{
		pmtrace_t tr = Trace(r.usehull, r.start, r.end);
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-6f) << r.what;
		ExpectVec(tr.endpos, r.endpos[0], r.endpos[1], r.endpos[2], r.what);
		EXPECT_EQ(tr.allsolid, r.allsolid) << r.what;
		EXPECT_EQ(tr.startsolid, r.startsolid) << r.what;
		EXPECT_EQ(tr.inopen, r.inopen) << r.what;
		EXPECT_EQ(tr.ent, r.ent) << r.what;
		if (r.fraction > 0.0f && r.fraction < 1.0f)
		{
			ExpectVec(tr.plane.normal, r.normal[0], r.normal[1], r.normal[2], r.what);
			/* the plane is moved to pass through the end point */
			EXPECT_NEAR(tr.plane.dist, DotProduct(r.endpos, r.normal), 1e-4f) << r.what;
		}
		EXPECT_TRUE(VectorIsNull(tr.deltavelocity)) << r.what;
	}
}

TEST_F(PmTraceTest, RecursiveCheckReportsSolidStartsAndLiquid)
{
	/* raw results, before the physent trace turns a start in solid into fraction 0 */
	HullBuilder pool;
	pool.Node(pool.Plane(0, 0, 1, 0), CONTENTS_EMPTY, 1);
	pool.Node(pool.Plane(0, 0, 1, -1000), CONTENTS_WATER, CONTENTS_SOLID);
	hull_t *water = pool.Finish();

	struct Row
	{
		const char *what;
		hull_t *hull;
		vec3_t start, end;
		bool passed, allsolid, startsolid, inopen, inwater;
		float fraction;
	} rows[] = {
		{ "open space", &world.hulls[0], { 0, -64, 0 }, { 0, 100, 0 }, true, false, false, true, false, 1.0f },
		{ "leaves solid", &world.hulls[0], { 40, 0, 0 }, { 0, 0, 0 }, true, false, true, true, false, 1.0f },
		{ "stays in solid", &world.hulls[0], { 40, 0, 0 }, { 50, 0, 0 }, true, true, true, false, false, 1.0f },
		/* stopped at the room's east wall plane, but never out of solid: no plane, no fraction */
		{ "solid across a plane", &world.hulls[0], { 0, -64, -200 }, { 200, -64, -200 }, false, true, true, false,
			false, 1.0f },
		{ "into water", water, { 0, 0, 10 }, { 0, 0, -10 }, true, false, false, true, true, 1.0f },
		{ "under water", water, { 0, 0, -10 }, { 5, 0, -10 }, true, false, false, false, true, 1.0f },
	};
	for (const Row &r : rows)
	{
		pmtrace_t tr;
		memset(&tr, 0, sizeof(tr));
		tr.allsolid = true;
		tr.fraction = 1.0f;
		VectorCopy(r.end, tr.endpos);
		EXPECT_EQ(PM_RecursiveHullCheck(r.hull, r.hull->firstclipnode, 0, 1, r.start, r.end, &tr), r.passed) << r.what;
		EXPECT_EQ(tr.allsolid, r.allsolid) << r.what;
		EXPECT_EQ(tr.startsolid, r.startsolid) << r.what;
		EXPECT_EQ(tr.inopen, r.inopen) << r.what;
		EXPECT_EQ(tr.inwater, r.inwater) << r.what;
		EXPECT_FLOAT_EQ(tr.fraction, r.fraction) << r.what;
		EXPECT_TRUE(VectorIsNull(tr.plane.normal)) << r.what;
		ExpectVec(tr.endpos, r.end[0], r.end[1], r.end[2], r.what);
	}
}

/*
 * A stop point 1/32 short of one plane can still lie behind a neighbouring
 * plane near a corner: y = 0 splits two half-spaces whose solid begins at
 * x = 0 (below) and x = 0.05 (above). A move crossing y = 0 close to the
 * corner stops at x = 0 on the lower node with a point that the whole hull
 * puts above, in solid; it steps back in tenths of its last segment.
 */
TEST_F(PmTraceTest, StopInsideANeighbourBacksOff)
{
	static HullBuilder corner;
	corner = HullBuilder();
	int a = corner.Plane(0, 1, 0, 0), b = corner.Plane(1, 0, 0, 0), c = corner.Plane(1, 0, 0, 0.05f);
	corner.Node(a, 2, 1);
	corner.Node(b, CONTENTS_EMPTY, CONTENTS_SOLID);
	corner.Node(c, CONTENTS_EMPTY, CONTENTS_SOLID);
	hull_t *hull = corner.Finish();

	struct Row
	{
		const char *what;
		vec3_t start, end;
		float fraction;
		vec3_t endpos;
		bool warned;
	} rows[] = {
		{ "a tenth back is clear", { 1, 0.05f, 0 }, { -1, -0.01f, 0 }, 0.415625f, { 0.16875f, 0.0250625f, 0 }, false },
		{ "less than a tenth to go back", { 1, 0.5f, 0 }, { -1, -0.5f, 0 }, 0.484375f, { 0.03125f, 0.015625f, 0 }, true },
	};
	for (const Row &r : rows)
	{
		pmtrace_t tr;
		memset(&tr, 0, sizeof(tr));
		tr.allsolid = true;
		tr.fraction = 1.0f;
		VectorCopy(r.end, tr.endpos);
		capture.clear();
		EXPECT_FALSE(PM_RecursiveHullCheck(hull, 0, 0, 1, r.start, r.end, &tr)) << r.what;
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-5f) << r.what;
		ExpectVec(tr.endpos, r.endpos[0], r.endpos[1], r.endpos[2], r.what, 1e-5f);
		ExpectVec(tr.plane.normal, 1, 0, 0, r.what);
		EXPECT_FALSE(tr.allsolid) << r.what;
		EXPECT_EQ(capture.plain().find("trace backed up past 0.0\n") != std::string::npos, r.warned)
			<< r.what << ": " << capture.plain();
	}
}

TEST_F(PmTraceTest, BadNodesAndTooDeepHullsStopTheFrame)
{
	static HullBuilder bad, deep;
	bad = HullBuilder();
	bad.Node(bad.Plane(1, 0, 0, 0), 7, CONTENTS_SOLID); /* child 7 lies beyond the last node */
	bad.Node(bad.Plane(1, 0, 0, 10), CONTENTS_EMPTY, CONTENTS_SOLID);
	bad.Finish();

	/* a chain longer than any walk may descend: every node sends both points on */
	deep = HullBuilder();
	int plane = deep.Plane(1, 0, 0, -1000);
	for (int i = 0; i < MAX_HULL_DEPTH + 10; i++)
		deep.Node(plane, deep.Next(), CONTENTS_SOLID);
	deep.Node(plane, CONTENTS_EMPTY, CONTENTS_SOLID);
	deep.Finish();

	struct Row
	{
		const char *message;
		void (*fn)(void);
	} rows[] = {
		{ "PM_RecursiveHullCheck: bad node number 7\n",
			[] {
				static pmtrace_t tr;
				static const vec3_t s = { 5, 0, 0 }, e = { 6, 0, 0 };
				PM_RecursiveHullCheck(&bad.hull, 0, 0, 1, s, e, &tr);
			} },
		{ "PM_HullPointContents: bad node number 7\n",
			[] {
				static const vec3_t p = { 5, 0, 0 };
				PM_HullPointContents(&bad.hull, 0, p);
			} },
		{ "PM_RecursiveHullCheck: hull deeper than",
			[] {
				static pmtrace_t tr;
				static const vec3_t s = { 5, 0, 0 }, e = { 6, 0, 0 };
				PM_RecursiveHullCheck(&deep.hull, 0, 0, 1, s, e, &tr);
			} },
	};
	for (const Row &r : rows)
	{
		capture.clear();
		EXPECT_TRUE(RaisesHostError(r.fn)) << r.message;
		EXPECT_NE(capture.plain().find(r.message), std::string::npos) << r.message << ": " << capture.plain();
		Host_ResetErrorState();
	}

	/* the point walk of the deep chain ends: it loops, it does not recurse */
	const vec3_t p = { 5, 0, 0 };
	EXPECT_EQ(PM_HullPointContents(&deep.hull, 0, p), CONTENTS_EMPTY);
}

/* each player hull meets its own brush hull; the offset follows the player box of that hull */
TEST_F(PmTraceTest, UsehullChoosesTheBrushHull)
{
	/* brush hull i of this model has its east wall at x = 100 + 10 i, so the end tells the hull */
	static HullBuilder walls[4];
	static model_t mod;
	memset(&mod, 0, sizeof(mod));
	mod.type = mod_brush;
	for (int i = 0; i < 4; i++)
	{
		walls[i] = HullBuilder();
		BuildWall(walls[i], 100.0f + 10 * i);
		int ph = player_hull_of_brush_hull[i];
		VectorCopy(player_mins[ph], walls[i].hull.clip_mins);
		VectorCopy(player_maxs[ph], walls[i].hull.clip_maxs);
		mod.hulls[i] = walls[i].hull;
	}
	SetBrush(&pm.physents[0], &mod, 0, 0, 0);

	struct Row
	{
		int usehull, brushhull;
	} rows[] = {
		{ PM_HULL_STANDING, 1 }, { PM_HULL_DUCKED, 3 }, { PM_HULL_POINT, 0 }, { PM_HULL_LARGE, 2 },
		{ 5, 1 }, { -1, 1 }, { 4, 1 }, /* out of range: standing, with the standing box's offset */
	};
	for (const Row &r : rows)
	{
		const vec3_t start = { 0, 0, 0 }, end = { 200, 0, 0 };
		pmtrace_t tr = Trace(r.usehull, start, end);
		EXPECT_NEAR(tr.endpos[0], 100.0f + 10 * r.brushhull - 0.03125f, 1e-4f) << "usehull " << r.usehull;
		EXPECT_EQ(PM_BrushHullForPlayerHull(r.usehull), r.brushhull) << "usehull " << r.usehull;

		vec3_t offset;
		pm.usehull = r.usehull;
		EXPECT_EQ(PM_HullForBsp(&pm.physents[0], &pm, offset), &mod.hulls[r.brushhull]);
		ExpectVec(offset, 0, 0, 0, "offset of usehull " + std::to_string(r.usehull));
	}

	/* a game library that grows the standing box moves the hull's origin by the difference */
	pm.player_mins[PM_HULL_STANDING][0] = -20;
	pm.physents[0].origin[1] = 5;
	vec3_t offset;
	pm.usehull = PM_HULL_STANDING;
	PM_HullForBsp(&pm.physents[0], &pm, offset);
	ExpectVec(offset, 4, 5, 0, "offset after the box grew");
}

TEST_F(PmTraceTest, LiquidModelsAreEnteredAsAPoint)
{
	static HullBuilder pointhull, standhull;
	pointhull = HullBuilder();
	standhull = HullBuilder();
	BuildWall(pointhull, 100);
	BuildWall(standhull, 84);
	VectorCopy(player_mins[PM_HULL_STANDING], standhull.hull.clip_mins);

	static model_t liquid;
	memset(&liquid, 0, sizeof(liquid));
	liquid.type = mod_brush;
	liquid.flags = 0x04; /* holds liquid faces */
	liquid.hulls[0] = pointhull.hull;
	liquid.hulls[1] = standhull.hull;

	struct Row
	{
		int solid;
		float endx;
	} rows[] = {
		/* hull 0 traced with the standing box's offset: its min corner (x - 16) meets the plane */
		{ SOLID_BSP, 116 - 0.03125f },
		{ SOLID_TRIGGER, 84 - 0.03125f },
	};
	for (const Row &r : rows)
	{
		SetBrush(&pm.physents[0], &liquid, 0, 0, 0);
		pm.physents[0].solid = r.solid;
		const vec3_t start = { 0, 0, 0 }, end = { 200, 0, 0 };
		pmtrace_t tr = Trace(PM_HULL_STANDING, start, end);
		EXPECT_NEAR(tr.endpos[0], r.endx, 1e-4f) << "solid " << r.solid;
	}
}

/* a brush entity moved and turned: the move is traced in its frame and the plane comes back to the world */
TEST_F(PmTraceTest, MovedAndTurnedBrushEntities)
{
	/* a door slab: x 0..64, y -8..8, z -32..32 around its origin, point hull */
	static HullBuilder slab;
	slab = HullBuilder();
	const vec3_t smins = { 0, -8, -32 }, smaxs = { 64, 8, 32 }, zero = { 0, 0, 0 };
	BuildSolidBox(slab, smins, smaxs, zero, zero);
	static model_t door;
	memset(&door, 0, sizeof(door));
	door.type = mod_brush;
	for (int i = 0; i < 4; i++)
		door.hulls[i] = slab.hull;

	struct Row
	{
		const char *what;
		vec3_t origin, angles, start, end;
		float fraction;
		vec3_t endpos, normal;
	} rows[] = {
		{ "moved", { 100, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 200, 0, 0 }, 99.96875f / 200, { 99.96875f, 0, 0 }, { -1, 0, 0 } },
		{ "moved up, passed under", { 100, 0, 40 }, { 0, 0, 0 }, { 0, 0, 0 }, { 200, 0, 0 }, 1.0f, { 200, 0, 0 }, { 0, 0, 0 } },
		{ "moved, missed", { 100, 0, 0 }, { 0, 0, 0 }, { 0, 32, 0 }, { 200, 32, 0 }, 1.0f, { 200, 32, 0 }, { 0, 0, 0 } },
		/* a quarter turn lays the slab along +y: x 92..108, y 0..64 */
		{ "turned, hit", { 100, 0, 0 }, { 0, 90, 0 }, { 0, 32, 0 }, { 200, 32, 0 }, 91.96875f / 200, { 91.96875f, 32, 0 },
			{ -1, 0, 0 } },
		{ "turned, missed", { 100, 0, 0 }, { 0, 90, 0 }, { 0, -32, 0 }, { 200, -32, 0 }, 1.0f, { 200, -32, 0 }, { 0, 0, 0 } },
		{ "turned, from above", { 100, 0, 0 }, { 0, 90, 0 }, { 100, 32, 100 }, { 100, 32, 0 }, 67.96875f / 100,
			{ 100, 32, 32.03125f }, { 0, 0, 1 } },
	};
	for (const Row &r : rows)
	{
		pm.numphysent = 1;
		SetBrush(&pm.physents[0], &door, r.origin[0], r.origin[1], r.origin[2]);
		VectorCopy(r.angles, pm.physents[0].angles);
		pmtrace_t tr = Trace(PM_HULL_POINT, r.start, r.end);
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-5f) << r.what;
		ExpectVec(tr.endpos, r.endpos[0], r.endpos[1], r.endpos[2], r.what, 1e-3f);
		if (r.fraction < 1.0f)
		{
			ExpectVec(tr.plane.normal, r.normal[0], r.normal[1], r.normal[2], r.what);
			/* a turned entity's plane is its face turned back to the world, 1/32 behind the stop
			   point; an unturned one is moved through the stop point */
			float gap = VectorIsNull(r.angles) ? 0.0f : 0.03125f;
			EXPECT_NEAR(DotProduct(tr.endpos, tr.plane.normal) - tr.plane.dist, gap, 1e-3f) << r.what;
		}
	}
}

/* the box is turned with the entity only with the feature bit and a quarter-turned pitch or roll */
TEST_F(PmTraceTest, BoxTurnsOnlyForQuarterPitchOrRoll)
{
	static HullBuilder slab;
	slab = HullBuilder();
	const vec3_t smins = { -40, -40, -40 }, smaxs = { 40, 40, 40 };
	BuildSolidBox(slab, smins, smaxs, player_mins[PM_HULL_STANDING], player_maxs[PM_HULL_STANDING]);
	static model_t block;
	memset(&block, 0, sizeof(block));
	block.type = mod_brush;
	for (int i = 0; i < 4; i++)
		block.hulls[i] = slab.hull;

	struct Row
	{
		vec3_t angles;
		int usehull;
		bool turns;
	} rows[] = {
		{ { 90, 0, 0 }, PM_HULL_STANDING, true }, { { 0, 0, 90 }, PM_HULL_STANDING, true },
		{ { -270, 0, 0 }, PM_HULL_STANDING, true }, { { 270.5f, 0, 0 }, PM_HULL_STANDING, true }, /* cut toward zero */
		{ { 0, 90, 0 }, PM_HULL_STANDING, false },                                                /* a yaw alone does not qualify */
		{ { 360, 0, 0 }, PM_HULL_STANDING, false }, { { 45, 0, 0 }, PM_HULL_STANDING, false },
		{ { 89.9f, 0, 0 }, PM_HULL_STANDING, false }, { { 90, 0, 0 }, PM_HULL_POINT, false }, /* never for a point */
	};
	for (const Row &r : rows)
	{
		pm.numphysent = 1;
		SetBrush(&pm.physents[0], &block, 100, 0, 0);
		VectorCopy(r.angles, pm.physents[0].angles);
		std::string what = std::to_string(r.angles[0]) + " " + std::to_string(r.angles[1]) + " " +
			std::to_string(r.angles[2]) + " hull " + std::to_string(r.usehull);

		/* moves along x and along y across the block: a turned box moves the ends of one of them */
		const vec3_t starts[2] = { { -100, 1, 2 }, { 101, -150, 2 } }, ends[2] = { { 300, 1, 2 }, { 101, 150, 2 } };
		bool changed = false;
		for (int m = 0; m < 2; m++)
		{
			com.features = 0;
			pmtrace_t plain = Trace(r.usehull, starts[m], ends[m]);
			com.features = FEATURE_TRACE_AABB_TRANSFORM;
			pmtrace_t turned = Trace(r.usehull, starts[m], ends[m]);
			com.features = 0;
			EXPECT_LT(plain.fraction, 1.0f) << what << " move " << m;
			EXPECT_LT(turned.fraction, 1.0f) << what << " move " << m;
			changed |= plain.fraction != turned.fraction;
		}
		EXPECT_EQ(changed, r.turns) << what;
	}
}

/* stand-ins for the server's services: one custom clip that blocks everything, two hitboxes */
pmtrace_t custom_seen;
void block_custom(physent_t *, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end, pmtrace_t *tr)
{
	custom_seen = *tr;
	VectorCopy(mins, custom_seen.plane.normal); /* remembers the box it was given */
	VectorCopy(maxs, custom_seen.deltavelocity);
	(void)start;
	(void)end;
	tr->allsolid = true;
}

HullBuilder hitbox[2];
hull_t hitboxes[2];
vec3_t studio_size_seen;
hull_t *two_hitboxes(model_t *, float, int, const vec3_t, const vec3_t, const vec3_t size, const byte *, const byte *,
	int *numhitboxes, const edict_t *)
{
	VectorCopy(size, studio_size_seen);
	*numhitboxes = 2;
	return hitboxes;
}
int hitgroup_of(int index)
{
	return index == 0 ? 3 : 7;
}

int reject_all(physent_t *)
{
	return 1;
}
int reject_first_box(physent_t *pe)
{
	return pe->info == 1;
}

/* which physents a trace looks at, and which one wins */
TEST_F(PmTraceTest, PhysentSkipsAndTies)
{
	static model_t studio;
	memset(&studio, 0, sizeof(studio));
	studio.type = mod_studio;

	struct Row
	{
		const char *what;
		int flags, ignore;
		pfnIgnore filter;
		void (*arrange)(physent_t *pe); /* applied to physent 1 */
		int ent;
		bool clipservice = false;
	} rows[] = {
		{ "the nearer box wins", 0, -1, NULL, NULL, 1 },
		{ "ignored index", 0, 1, NULL, NULL, 2 },
		{ "a filter replaces the ignored index", 0, 2, reject_first_box, NULL, 2 },
		{ "non-solid brush with contents", 0, -1, NULL,
			[](physent_t *pe) {
				pe->model = pm.physents[0].model; /* the pillar room, whose pillar would stop the move at x 72 */
				pe->solid = SOLID_NOT;
				pe->skin = CONTENTS_WATER;
			},
			2 },
		{ "the same brush solid", 0, -1, NULL,
			[](physent_t *pe) {
				pe->model = pm.physents[0].model;
				pe->solid = SOLID_BSP;
			},
			1 },
		{ "glass", PMTRACE_SKIP_GLASS, -1, NULL, [](physent_t *pe) { pe->rendermode = 2; }, 2 },
		{ "glass is hit without the flag", 0, -1, NULL, [](physent_t *pe) { pe->rendermode = 2; }, 1 },
		{ "studio", PMTRACE_SKIP_STUDIO, -1, NULL, [](physent_t *pe) { pe->studiomodel = &studio; }, 2 },
		{ "custom", PMTRACE_SKIP_CUSTOM, -1, NULL, [](physent_t *pe) { pe->solid = SOLID_CUSTOM; }, 2, true },
		{ "custom blocks through the clip service", 0, -1, NULL, [](physent_t *pe) { pe->solid = SOLID_CUSTOM; }, 1,
			true },
		{ "custom without the clip service never blocks", 0, -1, NULL,
			[](physent_t *pe) { pe->solid = SOLID_CUSTOM; }, 2 },
		{ "world only", PMTRACE_WORLD_ONLY, -1, NULL, NULL, -1 },
		{ "world only, even filtered out", PMTRACE_WORLD_ONLY, -1, reject_all, NULL, -1 },
		{ "filter takes everything", 0, -1, reject_all, NULL, -1 },
	};
	for (const Row &r : rows)
	{
		/* the world (missed), a box at x 40 and a box at x 80 on the line */
		pm.numphysent = 3;
		SetBox(&pm.physents[1], 40, -64, 0, 4);
		pm.physents[1].info = 1;
		SetBox(&pm.physents[2], 80, -64, 0, 4);
		pm.physents[2].info = 2;
		if (r.arrange)
			r.arrange(&pm.physents[1]);
		pm_hooks_t hooks = { block_custom, NULL, NULL };
		PM_SetHooks(r.clipservice ? &hooks : NULL);
		const vec3_t start = { 0, -64, 0 }, end = { 100, -64, 0 };
		pmtrace_t tr = Trace(PM_HULL_POINT, start, end, r.flags, r.ignore, r.filter);
		EXPECT_EQ(tr.ent, r.ent) << r.what;
	}
	PM_SetHooks(NULL);

	/* equal fractions, or two starts in solid: the earlier physent stays */
	struct Tie
	{
		const char *what;
		float x;
		vec3_t start;
		bool startsolid;
	} ties[] = {
		{ "same face", 40, { 0, -64, 0 }, false },
		{ "both around the start", 0, { 0, -64, 0 }, true },
	};
	for (const Tie &t : ties)
	{
		pm.numphysent = 3;
		SetBox(&pm.physents[1], t.x, -64, 0, 4);
		SetBox(&pm.physents[2], t.x, -64, 0, 4);
		const vec3_t end = { 100, -64, 0 };
		pmtrace_t tr = Trace(PM_HULL_POINT, t.start, end);
		EXPECT_EQ(tr.ent, 1) << t.what;
		EXPECT_EQ(tr.startsolid, t.startsolid) << t.what;
	}
}

TEST_F(PmTraceTest, BoxPhysentsAreWidenedByThePlayerBox)
{
	pm.numphysent = 2;
	SetBox(&pm.physents[1], 60, -64, 0, 4);
	const vec3_t start = { 0, -64, 0 }, end = { 100, -64, 0 };
	struct Row
	{
		int usehull;
		float endx;
	} rows[] = { { PM_HULL_POINT, 56 }, { PM_HULL_STANDING, 40 }, { PM_HULL_LARGE, 24 }, { 7, 40 } };
	for (const Row &r : rows)
	{
		pmtrace_t tr = Trace(r.usehull, start, end);
		EXPECT_EQ(tr.ent, 1) << r.usehull;
		EXPECT_NEAR(tr.endpos[0], r.endx - 0.03125f, 1e-4f) << r.usehull;
	}
}

TEST_F(PmTraceTest, CustomAndStudioPhysentsUseTheServerServices)
{
	/* hitbox 0 at x 60..70, hitbox 1 nearer at x 30..40, both in world position */
	const vec3_t zero = { 0, 0, 0 };
	const vec3_t m0 = { 60, -70, -10 }, x0 = { 70, -58, 10 }, m1 = { 30, -70, -10 }, x1 = { 40, -58, 10 };
	hitbox[0] = HullBuilder();
	hitbox[1] = HullBuilder();
	BuildSolidBox(hitbox[0], m0, x0, zero, zero);
	BuildSolidBox(hitbox[1], m1, x1, zero, zero);
	hitboxes[0] = hitbox[0].hull;
	hitboxes[1] = hitbox[1].hull;

	pm_hooks_t hooks = { block_custom, two_hitboxes, hitgroup_of };
	PM_SetHooks(&hooks);

	static model_t studio;
	memset(&studio, 0, sizeof(studio));
	studio.type = mod_studio;
	const vec3_t start = { 0, -64, 0 }, end = { 100, -64, 0 };

	/* a custom physent is decided by the service, with the player box */
	pm.numphysent = 2;
	SetBox(&pm.physents[1], 500, 500, 500, 1);
	pm.physents[1].solid = SOLID_CUSTOM;
	pmtrace_t tr = Trace(PM_HULL_STANDING, start, end);
	EXPECT_EQ(tr.ent, 1);
	EXPECT_TRUE(tr.startsolid);
	EXPECT_TRUE(custom_seen.allsolid);
	ExpectVec(custom_seen.plane.normal, -16, -16, -36, "custom mins");
	ExpectVec(custom_seen.deltavelocity, 16, 16, 36, "custom maxs");

	struct Row
	{
		const char *what;
		int usehull, flags, modelflags, player;
		float endx;
		int hitgroup;
	} rows[] = {
		{ "point trace meets hitboxes", PM_HULL_POINT, 0, 0, 0, 30 - 0.03125f, 7 },
		{ "studio box flag keeps the box", PM_HULL_POINT, PMTRACE_STUDIO_BOX, 0, 0, 50 - 0.03125f, 0 },
		{ "standing box meets the box", PM_HULL_STANDING, 0, 0, 0, 34 - 0.03125f, 0 },
		{ "hitbox model flag", PM_HULL_STANDING, 0, 0x200, 0, 30 - 0.03125f, 7 },
		/* a player is its own box at its origin, not widened by the mover */
		{ "player with hitbox flag", PM_HULL_STANDING, 0, 0x200, 1, 50 - 0.03125f, 0 },
	};
	for (const Row &r : rows)
	{
		pm.numphysent = 2;
		SetBox(&pm.physents[1], 60, -64, 0, 10);
		pm.physents[1].studiomodel = &studio;
		pm.physents[1].player = r.player;
		studio.flags = r.modelflags;
		VectorClear(studio_size_seen);
		tr = Trace(r.usehull, start, end, r.flags);
		EXPECT_EQ(tr.ent, 1) << r.what;
		EXPECT_NEAR(tr.endpos[0], r.endx, 1e-4f) << r.what;
		EXPECT_EQ(tr.hitgroup, r.hitgroup) << r.what;
	}
	/* the hitbox request was given half the mover's box */
	ExpectVec(studio_size_seen, 0, 0, 0, "size for the player's own box");
	studio.flags = 0x200;
	pm.physents[1].player = 0;
	Trace(PM_HULL_STANDING, start, end);
	ExpectVec(studio_size_seen, 16, 16, 36, "hitbox size");

	/* a start inside hitbox 0 stays a start in solid when the nearer hitbox 1 is taken */
	const vec3_t m2 = { -10, -70, -10 }, x2 = { 10, -58, 10 };
	hitbox[0] = HullBuilder();
	BuildSolidBox(hitbox[0], m2, x2, zero, zero);
	hitboxes[0] = hitbox[0].hull;
	studio.flags = 0;
	tr = Trace(PM_HULL_POINT, start, end);
	EXPECT_EQ(tr.ent, 1);
	EXPECT_TRUE(tr.startsolid);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.hitgroup, 7);

	/* without the hitbox service a studio physent is its box */
	PM_SetHooks(NULL);
	tr = Trace(PM_HULL_POINT, start, end);
	EXPECT_NEAR(tr.endpos[0], 50 - 0.03125f, 1e-4f);
}

TEST_F(PmTraceTest, PositionTestNamesTheBlockerAndTracesTheOrigin)
{
	pm.numphysent = 3;
	SetBox(&pm.physents[1], 0, -100, 0, 4);
	SetBox(&pm.physents[2], 0, 100, 0, 4);
	VectorSet(pm.origin, 0, -64, 0);

	static HullBuilder slab;
	slab = HullBuilder();
	const vec3_t smins = { 0, -8, -32 }, smaxs = { 64, 8, 32 }, zero = { 0, 0, 0 };
	BuildSolidBox(slab, smins, smaxs, zero, zero);
	static model_t door;
	memset(&door, 0, sizeof(door));
	door.type = mod_brush;
	for (int i = 0; i < 4; i++)
		door.hulls[i] = slab.hull;

	struct Row
	{
		const char *what;
		int usehull;
		vec3_t pos;
		pfnIgnore filter;
		int blocker;
	} rows[] = {
		{ "open", PM_HULL_POINT, { 0, 0, 0 }, NULL, -1 },
		{ "in the pillar", PM_HULL_POINT, { 40, 0, 0 }, NULL, 0 },
		{ "standing box reaches the pillar", PM_HULL_STANDING, { 20, 0, 0 }, NULL, 0 },
		{ "in box 2", PM_HULL_POINT, { 2, 100, 0 }, NULL, 2 },
		{ "box 1 widened by the standing box", PM_HULL_STANDING, { 15, -100, 0 }, NULL, 1 },
		{ "on the max face", PM_HULL_POINT, { 4, -100, 0 }, NULL, -1 },
		{ "filtered", PM_HULL_POINT, { 2, 100, 0 }, reject_all, -1 },
	};
	for (const Row &r : rows)
	{
		pm.usehull = r.usehull;
		pmtrace_t tr;
		memset(&tr, 0xff, sizeof(tr));
		EXPECT_EQ(PM_TestPlayerPosition(&pm, r.pos, &tr, r.filter), r.blocker) << r.what;
		/* the trace describes the player's origin, not the tested position */
		EXPECT_FALSE(tr.startsolid) << r.what;
		EXPECT_EQ(tr.fraction, 1.0f) << r.what;
		ExpectVec(tr.endpos, 0, -64, 0, r.what);
		EXPECT_EQ(PM_TestPlayerPosition(&pm, r.pos, NULL, r.filter), r.blocker) << r.what;
	}

	/* a turned door is tested in its frame */
	pm.numphysent = 2;
	SetBrush(&pm.physents[1], &door, 100, 0, 0);
	VectorSet(pm.physents[1].angles, 0, 90, 0);
	const vec3_t on_turned = { 100, 32, 0 }, off_turned = { 120, 0, 0 }; /* each the other way round unturned */
	pm.usehull = PM_HULL_POINT;
	EXPECT_EQ(PM_TestPlayerPosition(&pm, on_turned, NULL, NULL), 1);
	EXPECT_EQ(PM_TestPlayerPosition(&pm, off_turned, NULL, NULL), -1);

	/* a custom physent blocks when the service leaves the zero-length move all in solid */
	pm_hooks_t hooks = { block_custom, NULL, NULL };
	PM_SetHooks(&hooks);
	SetBox(&pm.physents[1], 500, 500, 500, 1);
	pm.physents[1].solid = SOLID_CUSTOM;
	const vec3_t open = { 0, 0, 0 };
	EXPECT_EQ(PM_TestPlayerPosition(&pm, open, NULL, NULL), 1);
	ExpectVec(custom_seen.endpos, 0, 0, 0, "custom test position");
	PM_SetHooks(NULL);
	EXPECT_EQ(PM_TestPlayerPosition(&pm, open, NULL, NULL), -1);
}

/* one node on the plane x = 64 holding two faces: "wall" over y, z in -32..32 and one the loader left empty */
TEST_F(PmTraceTest, SurfaceProbeFindsTheFaceAndItsTexture)
{
	static mplane_t plane;
	static mnode_t nodes[3];
	static msurface_t faces[2];
	static mtexinfo_t texinfo;
	static texture_t texture;
	static model_t brush;

	memset(&plane, 0, sizeof(plane));
	VectorSet(plane.normal, 1, 0, 0);
	plane.dist = 64;
	plane.type = 0;
	memset(nodes, 0, sizeof(nodes));
	nodes[0].plane = &plane;
	nodes[0].children[0] = &nodes[1];
	nodes[0].children[1] = &nodes[2];
	nodes[0].firstsurface = 0;
	nodes[0].numsurfaces = 2;
	nodes[1].contents = CONTENTS_EMPTY;
	nodes[2].contents = CONTENTS_SOLID;

	memset(&texture, 0, sizeof(texture));
	strcpy(texture.name, "wall");
	memset(&texinfo, 0, sizeof(texinfo));
	texinfo.vecs[0][1] = 1; /* s along y, t along z */
	texinfo.vecs[1][2] = 1;
	texinfo.texture = &texture;
	memset(faces, 0, sizeof(faces));
	faces[1].texinfo = &texinfo;
	faces[1].texturemins[0] = faces[1].texturemins[1] = -32;
	faces[1].extents[0] = faces[1].extents[1] = 64;

	memset(&brush, 0, sizeof(brush));
	brush.type = mod_brush;
	brush.nodes = nodes;
	brush.numnodes = 3;
	brush.surfaces = faces;
	brush.numsurfaces = 2;

	physent_t pe;
	struct Row
	{
		const char *what;
		vec3_t origin, angles, start, end;
		bool hit;
	} rows[] = {
		{ "through the face", { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 100, 0, 0 }, true },
		{ "back through it", { 0, 0, 0 }, { 0, 0, 0 }, { 100, 31, -32 }, { 0, 31, -32 }, true },
		{ "beside it", { 0, 0, 0 }, { 0, 0, 0 }, { 0, 40, 0 }, { 100, 40, 0 }, false },
		{ "short of it", { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 60, 0, 0 }, false },
		{ "entity moved", { 50, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 100, 0, 0 }, false },
		{ "entity moved, move follows", { 50, 0, 0 }, { 0, 0, 0 }, { 100, 0, 0 }, { 150, 0, 0 }, true },
		/* a quarter turn puts the face on y = 64 */
		{ "entity turned", { 0, 0, 0 }, { 0, 90, 0 }, { 0, 0, 0 }, { 0, 100, 0 }, true },
		{ "entity turned, old line", { 0, 0, 0 }, { 0, 90, 0 }, { 0, 0, 0 }, { 100, 0, 0 }, false },
	};
	for (const Row &r : rows)
	{
		SetBrush(&pe, &brush, r.origin[0], r.origin[1], r.origin[2]);
		VectorCopy(r.angles, pe.angles);
		EXPECT_EQ(PM_TraceSurface(&pe, r.start, r.end), r.hit ? &faces[1] : NULL) << r.what;
		const char *name = PM_TraceTexture(&pe, r.start, r.end);
		EXPECT_STREQ(name ? name : "(none)", r.hit ? "wall" : "(none)") << r.what;
	}

	/* no brush model, or a head node the model does not have */
	const vec3_t start = { 0, 0, 0 }, end = { 100, 0, 0 };
	brush.type = mod_studio;
	EXPECT_EQ(PM_TraceSurface(&pe, start, end), (msurface_t *)NULL);
	brush.type = mod_brush;
	brush.hulls[0].firstclipnode = 3;
	EXPECT_EQ(PM_TraceSurface(&pe, start, end), (msurface_t *)NULL);
	brush.hulls[0].firstclipnode = 0;
	pe.model = NULL;
	EXPECT_EQ(PM_TraceSurface(&pe, start, end), (msurface_t *)NULL);
	EXPECT_EQ(PM_TraceTexture(&pe, start, end), (const char *)NULL);
}

namespace {

/*
 * A generated map: the pillar room of 5 x 5 x 2 cells of 128 units (open
 * space x, y in 0..640, z in 0..256) around a solid pillar x, y in 256..384,
 * with one brush submodel "*1", a slab x -8..8, y -32..32, z -32..32 around
 * its own origin. Loaded by the BSP loader with the default player boxes.
 */
struct MapTraceTest : ::testing::Test
{
	static model_t *map, *slab;
	static gameinfo_t game;

	static void LoadMap()
	{
		map = slab = NULL;
		if (!com.mempool)
			com.mempool = Mem_AllocPool("Zone Engine");
		memset(&game, 0, sizeof(game));
		for (int i = 0; i < 4; i++)
		{
			int ph = player_hull_of_brush_hull[i];
			VectorCopy(player_mins[ph], game.client_mins[i]);
			VectorCopy(player_maxs[ph], game.client_maxs[i]);
		}
		SI.GameInfo = &game;

		std::string cells;
		for (int z = 0; z < 2; z++)
			for (int y = 0; y < 5; y++)
				for (int x = 0; x < 5; x++)
					if (x != 2 || y != 2)
						cells += std::string(cells.empty() ? "" : ",") + "[" + std::to_string(x) + "," +
							std::to_string(y) + "," + std::to_string(z) + "]";
		std::string spec = "{\"cells\": [" + cells + "], \"submodels\": [[[-8, -32, -32], [8, 32, 32]]]}";

		FsScratchDir dir;
		const char *src = getenv("ORVO_SOURCE_DIR");
		std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/bspgen.py' spec '" +
			(dir / "pillar.bsp") + "' '" + spec + "'";
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
		static std::string bytes;
		bytes = FsReadBytes(dir / "pillar.bsp");
		ASSERT_FALSE(bytes.empty());

		qboolean loaded = false;
		map = Mod_FindName("maps/pillar.bsp", true);
		loadmodel = map;
		world.loading = true;
		Mod_LoadBrushModel(map, bytes.data(), bytes.size(), &loaded);
		world.loading = false;
		ASSERT_TRUE(loaded);
		slab = Mod_FindName("*1", false);
		ASSERT_NE(slab, nullptr);
		SI.GameInfo = NULL;
	}

	void SetUp() override
	{
		/* once per process, again after another suite emptied the model table */
		if (!map || !map->nodes || strcmp(map->name, "maps/pillar.bsp"))
			LoadMap();
		ASSERT_NE(map, nullptr);
		ASSERT_NE(slab, nullptr);
		com.features = 0;
		PM_SetHooks(NULL);
		Pmove_Init();
		memset(&pm, 0, sizeof(pm));
		memcpy(pm.player_mins, player_mins, sizeof(player_mins));
		memcpy(pm.player_maxs, player_maxs, sizeof(player_maxs));
		pm.numphysent = 1;
		memset(&pm.physents[0], 0, sizeof(physent_t));
		pm.physents[0].model = map;
		pm.physents[0].solid = SOLID_BSP;
	}

	void AddSlab(float x, float y, float z, float yaw)
	{
		physent_t *pe = &pm.physents[pm.numphysent++];
		memset(pe, 0, sizeof(*pe));
		pe->model = slab;
		pe->solid = SOLID_BSP;
		VectorSet(pe->origin, x, y, z);
		pe->angles[1] = yaw;
	}
};

model_t *MapTraceTest::map;
model_t *MapTraceTest::slab;
gameinfo_t MapTraceTest::game;

} // namespace

TEST_F(MapTraceTest, TracesStopShortOfWallsFloorsAndPillar)
{
	struct Row
	{
		const char *what;
		int usehull;
		vec3_t start, end;
		float fraction;
		vec3_t endpos, normal;
		bool allsolid, startsolid;
	} rows[] = {
		{ "open", PM_HULL_STANDING, { 64, 64, 64 }, { 600, 64, 64 }, 1.0f, { 600, 64, 64 }, { 0, 0, 0 }, false, false },
		{ "floor, point", PM_HULL_POINT, { 64, 64, 64 }, { 64, 64, -100 }, 63.96875f / 164, { 64, 64, 0.03125f },
			{ 0, 0, 1 }, false, false },
		{ "floor, standing", PM_HULL_STANDING, { 64, 64, 64 }, { 64, 64, -100 }, 27.96875f / 164,
			{ 64, 64, 36.03125f }, { 0, 0, 1 }, false, false },
		{ "floor, ducked", PM_HULL_DUCKED, { 64, 64, 64 }, { 64, 64, -100 }, 45.96875f / 164, { 64, 64, 18.03125f },
			{ 0, 0, 1 }, false, false },
		{ "floor, large", PM_HULL_LARGE, { 64, 64, 64 }, { 64, 64, -100 }, 31.96875f / 164, { 64, 64, 32.03125f },
			{ 0, 0, 1 }, false, false },
		{ "floor, usehull out of range", 9, { 64, 64, 64 }, { 64, 64, -100 }, 27.96875f / 164, { 64, 64, 36.03125f },
			{ 0, 0, 1 }, false, false },
		{ "ceiling, standing", PM_HULL_STANDING, { 64, 64, 64 }, { 64, 64, 400 }, 155.96875f / 336,
			{ 64, 64, 219.96875f }, { 0, 0, -1 }, false, false },
		{ "west wall, point", PM_HULL_POINT, { 64, 64, 64 }, { -100, 64, 64 }, 63.96875f / 164, { 0.03125f, 64, 64 },
			{ 1, 0, 0 }, false, false },
		{ "west wall, standing", PM_HULL_STANDING, { 64, 64, 64 }, { -100, 64, 64 }, 47.96875f / 164,
			{ 16.03125f, 64, 64 }, { 1, 0, 0 }, false, false },
		{ "pillar, point", PM_HULL_POINT, { 64, 320, 64 }, { 600, 320, 64 }, 191.96875f / 536, { 255.96875f, 320, 64 },
			{ -1, 0, 0 }, false, false },
		{ "pillar, large", PM_HULL_LARGE, { 64, 320, 64 }, { 600, 320, 64 }, 159.96875f / 536, { 223.96875f, 320, 64 },
			{ -1, 0, 0 }, false, false },
		{ "pillar side, standing", PM_HULL_STANDING, { 320, 100, 64 }, { 320, 500, 64 }, 139.96875f / 400,
			{ 320, 239.96875f, 64 }, { 0, -1, 0 }, false, false },
		{ "starts in the pillar", PM_HULL_POINT, { 300, 300, 64 }, { 100, 300, 64 }, 0.0f, { 100, 300, 64 }, { 0, 0, 0 },
			false, true },
		{ "all in the pillar", PM_HULL_POINT, { 300, 300, 64 }, { 310, 310, 70 }, 0.0f, { 310, 310, 70 }, { 0, 0, 0 },
			true, true },
		{ "standing box too close to the wall", PM_HULL_STANDING, { 8, 64, 64 }, { 64, 64, 64 }, 0.0f, { 64, 64, 64 },
			{ 0, 0, 0 }, false, true },
	};
	for (const Row &r : rows)
	{
		pm.usehull = r.usehull;
		pmtrace_t tr = PM_PlayerTraceExt(&pm, r.start, r.end, 0, pm.numphysent, pm.physents, -1, NULL);
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-6f) << r.what;
		ExpectVec(tr.endpos, r.endpos[0], r.endpos[1], r.endpos[2], r.what);
		EXPECT_EQ(tr.allsolid, r.allsolid) << r.what;
		EXPECT_EQ(tr.startsolid, r.startsolid) << r.what;
		EXPECT_EQ(tr.ent, r.fraction < 1.0f ? 0 : -1) << r.what;
		if (r.fraction > 0.0f && r.fraction < 1.0f)
			ExpectVec(tr.plane.normal, r.normal[0], r.normal[1], r.normal[2], r.what);
	}
}

TEST_F(MapTraceTest, SubmodelMovedAndTurnedAndTies)
{
	struct Row
	{
		const char *what;
		int usehull;
		float yaw;
		int copies;
		float endx;
	} rows[] = {
		/* the slab stands at (160, 320, 64): x 152..168 unturned, 128..192 after a quarter turn */
		{ "moved, point", PM_HULL_POINT, 0, 1, 151.96875f },
		{ "moved, standing", PM_HULL_STANDING, 0, 1, 135.96875f },
		{ "turned, point", PM_HULL_POINT, 90, 1, 127.96875f },
		{ "turned, standing", PM_HULL_STANDING, 90, 1, 111.96875f },
		{ "turned the other way", PM_HULL_POINT, -90, 1, 127.96875f },
		{ "two in one place: the first", PM_HULL_POINT, 0, 2, 151.96875f },
	};
	for (const Row &r : rows)
	{
		pm.numphysent = 1;
		for (int i = 0; i < r.copies; i++)
			AddSlab(160, 320, 64, r.yaw);
		pm.usehull = r.usehull;
		const vec3_t start = { 64, 320, 64 }, end = { 250, 320, 64 };
		pmtrace_t tr = PM_PlayerTraceExt(&pm, start, end, 0, pm.numphysent, pm.physents, -1, NULL);
		EXPECT_EQ(tr.ent, 1) << r.what;
		EXPECT_NEAR(tr.endpos[0], r.endx, 1e-3f) << r.what;
		EXPECT_NEAR(tr.fraction, (r.endx - 64) / 186, 1e-5f) << r.what;
		ExpectVec(tr.plane.normal, -1, 0, 0, r.what);
	}

	/* the pillar nearer than the slab: the world wins although it comes first only by distance */
	pm.numphysent = 1;
	AddSlab(300, 100, 64, 0);
	const vec3_t start = { 64, 320, 64 }, end = { 600, 320, 64 };
	pm.usehull = PM_HULL_POINT;
	pmtrace_t tr = PM_PlayerTraceExt(&pm, start, end, 0, pm.numphysent, pm.physents, -1, NULL);
	EXPECT_EQ(tr.ent, 0);

	/* position tests against the map and the turned slab */
	pm.numphysent = 1;
	AddSlab(160, 320, 64, 90);
	VectorSet(pm.origin, 64, 64, 64);
	struct Pos
	{
		vec3_t pos;
		int usehull, blocker;
	} tests[] = {
		{ { 64, 64, 64 }, PM_HULL_STANDING, -1 },
		{ { 10, 64, 64 }, PM_HULL_STANDING, 0 },
		{ { 10, 64, 64 }, PM_HULL_POINT, -1 },
		{ { 300, 300, 64 }, PM_HULL_POINT, 0 },
		{ { 130, 320, 64 }, PM_HULL_POINT, 1 },
		{ { 160, 345, 64 }, PM_HULL_POINT, -1 },
		{ { 160, 340, 64 }, PM_HULL_STANDING, 1 },
	};
	for (const Pos &t : tests)
	{
		pm.usehull = t.usehull;
		EXPECT_EQ(PM_TestPlayerPosition(&pm, t.pos, NULL, NULL), t.blocker)
			<< t.pos[0] << " " << t.pos[1] << " " << t.pos[2] << " hull " << t.usehull;
	}
}

namespace {

/* a studio model written by the fixture generator, loaded by the model table */
struct StudioTraceTest : ConsoleTest
{
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		com.features = 0;
		Mod_Init();
		Mod_SetStudioServerVariables(NULL, NULL);
		Mod_ClearStudioCache();
		Pmove_Init();
		memset(&pm, 0, sizeof(pm));
		memcpy(pm.player_mins, player_mins, sizeof(player_mins));
		memcpy(pm.player_maxs, player_maxs, sizeof(player_maxs));
	}

	void TearDown() override
	{
		PM_SetHooks(NULL);
		Mod_Shutdown();
		ConsoleTest::TearDown();
	}
};

} // namespace

/* the studio hull request registers as the hitbox hook as it stands */
TEST_F(StudioTraceTest, PointTracesMeetTheModelsHitboxes)
{
	/* hitbox 0 on the root bone (x -1..4, z -3..6), hitbox 1 on a bone 20 up (1 unit each way) */
	const char *json = R"({"bones": [{}, {"parent": 0, "value": [0, 0, 20, 0, 0, 0]}],
		"hitboxes": [{"bone": 0, "group": 3, "bbmin": [-1, -2, -3], "bbmax": [4, 5, 6]},
		             {"bone": 1, "group": 7, "bbmin": [-1, -1, -1], "bbmax": [1, 1, 1]}],
		"sequences": [{}]})";
	mkdir((dir / "models").c_str(), 0755);
	FsWriteBytes(dir / "spec.json", json);
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/studiogen.py' studio '" +
		(dir / "models/hb.mdl") + "' @'" + (dir / "spec.json") + "'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	model_t *m = Mod_ForName("models/hb.mdl", false);
	ASSERT_NE(m, nullptr) << Printed();

	pm_hooks_t hooks = { NULL, Mod_HullForStudio, Mod_HitgroupForStudioHull };
	PM_SetHooks(&hooks);
	pm.numphysent = 2; /* physent 0: no model, no box: never hit */
	memset(&pm.physents[1], 0, sizeof(physent_t));
	pm.physents[1].studiomodel = m;
	pm.physents[1].solid = SOLID_BBOX;
	VectorSet(pm.physents[1].origin, 60, -64, 0);
	VectorSet(pm.physents[1].mins, -30, -30, -30);
	VectorSet(pm.physents[1].maxs, 30, 30, 30);

	struct Row
	{
		const char *what;
		int usehull;
		vec3_t start, end;
		float stop; /* the coordinate that moves */
		int hitgroup;
	} rows[] = {
		{ "along x into the root's box", PM_HULL_POINT, { 0, -64, 0 }, { 100, -64, 0 }, 59 - 0.03125f, 3 },
		{ "down onto the child's box", PM_HULL_POINT, { 60, -64, 100 }, { 60, -64, 0 }, 21.03125f, 7 },
		{ "a standing box meets the physent's box", PM_HULL_STANDING, { 0, -64, 0 }, { 100, -64, 0 },
			14 - 0.03125f, 0 },
	};
	for (const Row &r : rows)
	{
		pm.usehull = r.usehull;
		pmtrace_t tr = PM_PlayerTraceExt(&pm, r.start, r.end, 0, pm.numphysent, pm.physents, -1, NULL);
		int axis = r.start[0] != r.end[0] ? 0 : 2;
		EXPECT_EQ(tr.ent, 1) << r.what;
		EXPECT_NEAR(tr.endpos[axis], r.stop, 1e-3f) << r.what;
		EXPECT_EQ(tr.hitgroup, r.hitgroup) << r.what;
	}
}
