// Monster movement on generated maps of 16-unit cells: walking steps onto
// stairs and over ledges, fly and swim steps, the ground test by the
// corners, the chase-direction search with a seeded generator, moves toward
// a goal, the yaw of a vector and the per-frame water bookkeeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "mathlib.h"
#include "random.h"
#include "cvar.h"
#include "level_support.h"

namespace {

/* the JSON of a map of 16-unit cells: every (x, y, z) in the ranges that open() keeps */
std::string CellMap(int nx, int ny, int z0, int z1, const std::function<bool(int, int, int)> &open,
	const std::string &extra = "")
{
	std::string cells;
	for (int z = z0; z <= z1; z++)
		for (int y = 0; y < ny; y++)
			for (int x = 0; x < nx; x++)
				if (open(x, y, z))
					cells += (cells.empty() ? "" : ", ") + std::string("[") + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
	return "{\"cell_size\": 16, \"cells\": [" + cells + "]" + extra + ", \"entities\": [{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_deathmatch\", "
																	  "\"origin\": \"40 40 40\"}]}";
}

/* the monster box: exactly hull 1 of the generated maps */
const vec3_t monster_mins = { -16.0f, -16.0f, -36.0f };
const vec3_t monster_maxs = { 16.0f, 16.0f, 36.0f };
const vec3_t point = { 0.0f, 0.0f, 0.0f };

class MonsterTest : public LevelFixture
{
  protected:
	edict_t *Walker(float x, float y, float z, unsigned flags = ENTFLAG_ON_GROUND | ENTFLAG_MONSTER)
	{
		const vec3_t org = { x, y, z };
		return Spawn(org, monster_mins, monster_maxs, flags);
	}
	void SetUp() override
	{
		LevelFixture::SetUp();
	}
};

/* floors along x: cells below floor_of(x) are solid, the room is 8 cells high */
std::string FloorMap(int nx, int ny, const std::function<int(int, int)> &floor_of)
{
	return CellMap(nx, ny, -4, 7, [&](int x, int y, int z) { return z >= floor_of(x, y) && z < 7; });
}

} // namespace

TEST_F(MonsterTest, WalkingStepsClimbStairsAndStopAtLedges)
{
	// x < 8: floor 0; 8..11: a 16-unit stair; 12..15: 16 more; y 8..11, x >= 8: a 64-unit pit
	ASSERT_TRUE(StartLevel("steps", FloorMap(16, 12, [](int x, int y) {
		if (y < 4)
			return x < 8 ? 0 : x < 12 ? 1
									  : 2;
		if (y < 8)
			return 8; // a solid band between the two lanes
		return x < 8 ? 0 : -4;
	}))) << Printed();
	ASSERT_FLOAT_EQ(svgame.movevars.stepsize, 18.0f);

	struct Row
	{
		const char *what;
		float x, y;
		float move;
		unsigned flags;
		bool moved;
		float want_x, want_z;
		bool on_ground; /* ENTFLAG_ON_GROUND afterwards */
	};
	const float floor = 36.0f; // the origin of a monster standing on z = 0
	const Row rows[] = {
		{ "flat ground", 40.0f, 32.0f, 16.0f, ENTFLAG_ON_GROUND, true, 56.0f, floor, true },
		{ "onto the stair", 104.0f, 32.0f, 20.0f, ENTFLAG_ON_GROUND, true, 124.0f, floor + 16.0f, true },
		{ "down from the stair", 160.0f, 32.0f, -52.0f, ENTFLAG_ON_GROUND, true, 108.0f, floor, true },
		{ "into a wall", 40.0f, 32.0f, -40.0f, ENTFLAG_ON_GROUND, false, 40.0f, floor, true },
		{ "a corner over the pit", 104.0f, 160.0f, 20.0f, ENTFLAG_ON_GROUND, false, 104.0f, floor, true },
		{ "the same with partial ground", 104.0f, 160.0f, 20.0f, ENTFLAG_ON_GROUND | ENTFLAG_PARTIAL_GROUND, true,
			124.0f, floor, true },
		{ "wholly over the pit", 104.0f, 160.0f, 60.0f, ENTFLAG_ON_GROUND, false, 104.0f, floor, true },
		{ "in the air with partial ground", 104.0f, 160.0f, 60.0f, ENTFLAG_ON_GROUND | ENTFLAG_PARTIAL_GROUND, true,
			164.0f, floor, false },
	};
	for (const Row &r : rows)
	{
		const float z = r.x > 128.0f && r.y < 64.0f ? floor + 16.0f : floor; // on the stair
		edict_t *ent = Walker(r.x, r.y, z, r.flags);
		const vec3_t move = { r.move, 0.0f, 0.0f };
		EXPECT_EQ((bool)SV_MoveStep(ent, move, true), r.moved) << r.what;
		EXPECT_FLOAT_EQ(ent->v.origin[0], r.want_x) << r.what;
		EXPECT_NEAR(ent->v.origin[2], r.want_z, 0.05) << r.what; // traces stop 1/32 short
		EXPECT_EQ(((unsigned)ent->v.flags & ENTFLAG_ON_GROUND) != 0, r.on_ground) << r.what;
		EXPECT_FALSE(SV_TestEntityPosition(ent, NULL)) << r.what << ": stuck after the step";
		if (r.moved && r.on_ground && !((unsigned)ent->v.flags & ENTFLAG_PARTIAL_GROUND))
		{
			EXPECT_EQ(ent->v.groundentity, svgame.edicts) << r.what; // stands on the world
		}
		SV_FreeEdict(ent);
	}

	// the world-only step walks through other monsters, the normal step does not
	edict_t *blocker = Walker(80.0f, 32.0f, floor);
	edict_t *ent = Walker(40.0f, 32.0f, floor);
	const vec3_t move = { 24.0f, 0.0f, 0.0f };
	EXPECT_FALSE(SV_MoveStep(ent, move, true));
	EXPECT_FLOAT_EQ(ent->v.origin[0], 40.0f);
	EXPECT_TRUE(SV_MoveTest(ent, move, true));
	EXPECT_FLOAT_EQ(ent->v.origin[0], 64.0f);
	SV_FreeEdict(blocker);
}

TEST_F(MonsterTest, FlyersFollowTheEnemysHeightAndFishStayInTheWater)
{
	// 16 x 4 cells; z 0..3 water, 4..11 air
	ASSERT_TRUE(StartLevel("air", CellMap(
									  16, 4, 0, 11, [](int, int, int z) { return z >= 4; }, ", \"liquids\": [" + [] {
											   std::string w;
											   for (int z = 0; z < 4; z++)
												   for (int y = 0; y < 4; y++)
													   for (int x = 0; x < 16; x++)
														   w += (w.empty() ? "" : ", ") + std::string("[")
															   + std::to_string(x) + ", " + std::to_string(y) + ", "
															   + std::to_string(z) + ", -3]";
											   return w; }() + "]")))
		<< Printed();

	const vec3_t org = { 40.0f, 32.0f, 150.0f };
	edict_t *enemy = Spawn(org, point, point, ENTFLAG_MONSTER);
	struct Row
	{
		float enemy_dz; /* the flyer's height above its enemy */
		float want_dz;  /* its change of height */
	};
	const Row rows[] = { { 50.0f, -8.0f }, { 20.0f, 8.0f }, { 35.0f, 0.0f }, { 40.0f, 0.0f }, { 30.0f, 0.0f } };
	for (const Row &r : rows)
	{
		edict_t *ent = Spawn(org, point, point, ENTFLAG_FLY);
		ent->v.enemy = enemy;
		enemy->v.origin[2] = org[2] - r.enemy_dz;
		const vec3_t move = { 10.0f, 0.0f, 0.0f };
		EXPECT_TRUE(SV_MoveStep(ent, move, true)) << r.enemy_dz;
		EXPECT_FLOAT_EQ(ent->v.origin[0], 50.0f) << r.enemy_dz;
		EXPECT_FLOAT_EQ(ent->v.origin[2], org[2] + r.want_dz) << r.enemy_dz;
		SV_FreeEdict(ent);
	}

	// under the ceiling (z 192) the sinking try is blocked: once more without the height change
	{
		const vec3_t high = { 40.0f, 32.0f, 188.0f };
		edict_t *ent = Spawn(high, point, point, ENTFLAG_FLY);
		ent->v.enemy = enemy;
		enemy->v.origin[2] = 168.0f; // 20 below: it wants to rise by 8
		const vec3_t move = { 10.0f, 0.0f, 0.0f };
		EXPECT_TRUE(SV_MoveStep(ent, move, true));
		EXPECT_FLOAT_EQ(ent->v.origin[2], 188.0f);
		EXPECT_FLOAT_EQ(ent->v.origin[0], 50.0f);

		SV_FreeEdict(enemy); // a freed enemy gives no second try
		const vec3_t up = { 0.0f, 0.0f, 10.0f };
		EXPECT_FALSE(SV_MoveStep(ent, up, true));
		EXPECT_FLOAT_EQ(ent->v.origin[2], 188.0f);
		SV_FreeEdict(ent);
	}

	struct Fish
	{
		float z, dz;
		bool moved;
	};
	const Fish fish[] = {
		{ 40.0f, 16.0f, true },   // still under the surface at 64
		{ 40.0f, 32.0f, false },  // out into the air
		{ 40.0f, -32.0f, true },  // deeper
		{ 40.0f, -48.0f, false }, // into the floor
	};
	for (const Fish &f : fish)
	{
		const vec3_t at = { 40.0f, 32.0f, f.z };
		edict_t *ent = Spawn(at, point, point, ENTFLAG_SWIM);
		const vec3_t move = { 0.0f, 0.0f, f.dz };
		EXPECT_EQ((bool)SV_MoveStep(ent, move, true), f.moved) << f.dz;
		EXPECT_FLOAT_EQ(ent->v.origin[2], f.moved ? f.z + f.dz : f.z) << f.dz;
		SV_FreeEdict(ent);
	}
}

TEST_F(MonsterTest, TheGroundTestLooksUnderTheCorners)
{
	// lane y 0..3: x >= 8 lies 16 lower; lane y 6..9: 32 lower; a solid band between
	ASSERT_TRUE(StartLevel("ledges", FloorMap(16, 10, [](int x, int y) {
		if (y < 4)
			return x < 8 ? 0 : -1;
		if (y < 6)
			return 8;
		return x < 8 ? 0 : -2;
	}))) << Printed();

	struct Row
	{
		const char *what;
		float x, y, z;
		bool on_ground;
	};
	const Row rows[] = {
		{ "flat floor", 40.0f, 32.0f, 36.0f, true },
		{ "one corner pair a step lower", 120.0f, 32.0f, 36.0f, true },
		{ "one corner pair over a deeper drop", 120.0f, 128.0f, 36.0f, false },
		{ "the centre a step below one corner pair", 136.0f, 32.0f, 36.0f, true },
		{ "in the air", 40.0f, 32.0f, 60.0f, false },
	};
	for (const Row &r : rows)
	{
		edict_t *ent = Walker(r.x, r.y, r.z);
		EXPECT_EQ((bool)SV_CheckBottom(ent, 0), r.on_ground) << r.what;
		EXPECT_EQ((bool)SV_CheckBottom(ent, 1), r.on_ground) << r.what << ", world only";
		EXPECT_EQ(pfnEntIsOnFloor(ent) != 0, r.on_ground) << r.what;
		SV_FreeEdict(ent);
	}
	EXPECT_EQ(pfnEntIsOnFloor(NULL), 0);
	EXPECT_NE(Printed().find("SV_CheckBottom: invalid entity (null)"), std::string::npos);
}

namespace {

/* the yaw of the step a chase took from `from`, to the nearest degree */
float StepYaw(const edict_t *ent, const vec3_t from)
{
	const double dx = ent->v.origin[0] - from[0], dy = ent->v.origin[1] - from[1];
	if (dx == 0.0 && dy == 0.0)
		return -1.0f;
	const long yaw = std::lround(atan2(dy, dx) * 180.0 / M_PI);
	return (float)((yaw + 360) % 360);
}

} // namespace

TEST_F(MonsterTest, TheChaseTriesDirectionsInItsOrder)
{
	// an open room of 32 x 32 cells (512 units)
	ASSERT_TRUE(StartLevel("hall", FloorMap(32, 32, [](int, int) { return 0; }))) << Printed();

	struct Row
	{
		const char *what;
		float ideal_yaw;
		float dx, dy; /* the goal from the monster */
		float want;   /* -1: by the coin, 270 on 1, 180 on 0 */
	};
	const Row rows[] = {
		{ "10 off on x is no x direction", 0.0f, 10.0f, 200.0f, 90.0f },
		{ "the same, the other side", 0.0f, -10.0f, -200.0f, 270.0f },
		{ "back-left is the diagonal", 0.0f, -100.0f, -100.0f, 225.0f },
		{ "front-right", 180.0f, 100.0f, 100.0f, 45.0f },
		{ "the diagonal is the way back: the axes by the coin", 45.0f, -100.0f, -100.0f, -1.0f },
		{ "the y axis is longer", 135.0f, 50.0f, -200.0f, 270.0f }, // diagonal 315 is the way back
		{ "only x, and it is the way back: the old direction", 0.0f, -200.0f, 5.0f, 0.0f },
		{ "a yaw of 100 is 90 to the chase", 100.0f, -200.0f, 5.0f, 180.0f },
	};
	for (int seed = 1; seed <= 6; seed++)
	{
		for (const Row &r : rows)
		{
			edict_t *ent = Walker(256.0f, 256.0f, 36.0f);
			ent->v.ideal_yaw = r.ideal_yaw;
			vec3_t from, goal;
			VectorCopy(ent->v.origin, from);
			VectorSet(goal, from[0] + r.dx, from[1] + r.dy, from[2]);

			COM_SetRandomSeed(seed);
			float want = r.want;
			if (want < 0.0f)
				want = Com_RandomLong(0, 1) == 1 ? 270.0f : 180.0f;
			COM_SetRandomSeed(seed);
			SV_NewChaseDir(ent, goal, 16.0f);
			EXPECT_FLOAT_EQ(StepYaw(ent, from), want) << r.what << ", seed " << seed;
			EXPECT_FLOAT_EQ(ent->v.ideal_yaw, r.ideal_yaw) << r.what; // a step leaves the yaw alone
			SV_FreeEdict(ent);
		}
	}
}

TEST_F(MonsterTest, ACorneredMonsterKeepsItsOldDirection)
{
	// 3 x 3 x 5 cells: the box may stand anywhere 16 units across, a step of 16 leaves that
	ASSERT_TRUE(StartLevel("closet", CellMap(3, 3, 0, 4, [](int, int, int) { return true; }))) << Printed();
	edict_t *ent = Walker(24.0f, 24.0f, 36.0f);
	ent->v.ideal_yaw = 100.0f;
	const vec3_t goal = { 300.0f, 300.0f, 36.0f };
	SV_NewChaseDir(ent, goal, 16.0f);
	EXPECT_FLOAT_EQ(ent->v.ideal_yaw, 90.0f);
	EXPECT_FLOAT_EQ(ent->v.origin[0], 24.0f);
	EXPECT_FLOAT_EQ(ent->v.origin[1], 24.0f);
	EXPECT_EQ((unsigned)ent->v.flags & ENTFLAG_PARTIAL_GROUND, 0u); // it stands on the floor

	ent->v.origin[2] = 60.0f; // hanging 24 units up it takes partial ground
	SV_LinkEdict(ent, false);
	SV_NewChaseDir(ent, goal, 16.0f);
	EXPECT_NE((unsigned)ent->v.flags & ENTFLAG_PARTIAL_GROUND, 0u);
}

TEST_F(MonsterTest, SeededChasesAroundAPillarStayOnTheFloorAndClose)
{
	// a room of 24 x 24 cells (384 units) with a solid pillar 6 x 6 cells in its middle
	ASSERT_TRUE(StartLevel("pillar16", FloorMap(24, 24, [](int x, int y) {
		return x >= 9 && x < 15 && y >= 9 && y < 15 ? 8 : 0;
	}))) << Printed();

	const vec3_t goal = { 340.0f, 340.0f, 36.0f };
	for (int seed = 1; seed <= 4; seed++)
	{
		COM_SetRandomSeed(seed);
		edict_t *ent = Walker(44.0f, 44.0f, 36.0f);
		ent->v.ideal_yaw = 45.0f; // straight at the pillar
		float start = VectorDistance(ent->v.origin, goal), best = start;
		for (int step = 0; step < 200 && best > 40.0f; step++)
		{
			pfnMoveToOrigin(ent, goal, 8.0f, 0);
			ASSERT_FALSE(SV_TestEntityPosition(ent, NULL)) << "seed " << seed << " step " << step;
			ASSERT_NEAR(ent->v.origin[2], 36.0f, 0.05) << "seed " << seed << " step " << step;
			best = std::min(best, VectorDistance(ent->v.origin, goal));
		}
		EXPECT_LT(best, start / 2.0f) << "seed " << seed;
		SV_FreeEdict(ent);
	}

	// strafing goes straight at the goal, flat for a walker
	edict_t *ent = Walker(44.0f, 44.0f, 36.0f);
	const vec3_t high = { 44.0f, 144.0f, 500.0f };
	pfnMoveToOrigin(ent, high, 10.0f, 1);
	EXPECT_FLOAT_EQ(ent->v.origin[1], 54.0f);
	EXPECT_NEAR(ent->v.origin[2], 36.0f, 0.05);

	ent->v.flags = (int)ENTFLAG_MONSTER; // neither on the ground nor flying: no move
	pfnMoveToOrigin(ent, high, 10.0f, 1);
	EXPECT_FLOAT_EQ(ent->v.origin[1], 54.0f);

	pfnMoveToOrigin(ent, NULL, 10.0f, 0);
	EXPECT_NE(Printed().find("SV_MoveToOrigin: invalid goal pos"), std::string::npos);
	pfnMoveToOrigin(NULL, high, 10.0f, 0);
	EXPECT_NE(Printed().find("SV_MoveToOrigin: invalid entity (null)"), std::string::npos);
}

TEST(MonsterYaw, VectorsToWholeDegrees)
{
	struct Row
	{
		float x, y, z;
		float want;
	};
	const Row rows[] = {
		{ -1.0f, -1.0f, 0.0f, 225.0f },
		{ 0.0f, 0.0f, 5.0f, 0.0f },
		{ 1.0f, 0.0f, 0.0f, 0.0f },
		{ 0.0f, 1.0f, 0.0f, 90.0f },
		{ -1.0f, 0.0f, 0.0f, 180.0f },
		{ 0.0f, -1.0f, 0.0f, 270.0f },
		{ 1.0f, -1.0f, 0.0f, 315.0f },
		{ 1.0f, 0.02f, 0.0f, 1.0f },    // 1.15 degrees, cut
		{ 1.0f, -0.02f, 0.0f, 359.0f }, // -1.15 cut to -1
		{ NAN, 1.0f, 0.0f, 0.0f },
	};
	for (const Row &r : rows)
	{
		const vec3_t v = { r.x, r.y, r.z };
		EXPECT_FLOAT_EQ(SV_VecToYaw(v), r.want) << r.x << " " << r.y << " " << r.z;
		EXPECT_FLOAT_EQ(pfnVecToYaw(v), r.want);
	}
	EXPECT_FLOAT_EQ(pfnVecToYaw(NULL), 0.0f);
}

TEST(MonsterWater, TimersFlagsAndDragOfOneFrame)
{
	struct Row
	{
		const char *what;
		int movetype;
		unsigned flags;
		float health, deadflag;
		int waterlevel, watertype;
		float air_finished, pain_finished, radsuit_finished, dmg, dmgtime;
		/* afterwards */
		unsigned want_flags;
		float want_air, want_pain, want_dmg, want_dmgtime, want_vx;
	};
	const float t = 100.0f; // sv.time; the frame is 0.1 s
	const unsigned M = ENTFLAG_MONSTER, W = ENTFLAG_INWATER;
	const Row rows[] = {
		{ "no-clip: only the air", 8, W, 10, 0, 3, -3, 0, 0, 0, 0, 5, W, t + 12, 0, 0, 5, 100 },
		{ "a dead monster: nothing", 4, M, 0, 0, 3, -5, 0, 0, 0, 0, 5, M, 0, 0, 0, 5, 100 },
		{ "dry: the air is full", 4, M, 10, 0, 0, -1, 0, 0, 0, 7, 5, M, t + 12, 0, 7, 5, 100 },
		{ "stepping into water", 4, M, 10, 0, 1, -3, t + 5, 0, 0, 0, 5, M | W, t + 5, 0, 0, 0, 92 },
		{ "stepping out of it", 4, M | W, 10, 0, 0, -1, t + 5, 0, 0, 0, 5, M, t + 12, 0, 0, 5, 100 },
		{ "deep water drags more", 4, M | W, 10, 0, 3, -3, t - 1, 0, 0, 0, 5, M | W, t - 1, 0, 0, 5, 76 },
		{ "a water jump is not dragged", 4, M | W | ENTFLAG_WATERJUMP, 10, 0, 3, -3, t - 1, 0, 0, 0, 5,
			M | W | ENTFLAG_WATERJUMP, t - 1, 0, 0, 5, 100 },
		{ "lava burns every 0.2 s", 4, M | W, 10, 0, 1, -5, t - 1, 0, 0, 0, t - 1, M | W, t - 1, 0, 0, t + 0.2f, 92 },
		{ "lava with a suit: every second", 4, M | W, 10, 0, 1, -5, t - 1, 0, t + 5, 0, t - 1, M | W, t - 1, 0, 0,
			t + 1, 92 },
		{ "lava before its time", 4, M | W, 10, 0, 1, -5, t - 1, 0, 0, 0, t + 0.5f, M | W, t - 1, 0, 0, t + 0.5f,
			92 },
		{ "immune to lava", 4, M | W | ENTFLAG_LAVA_IMMUNE, 10, 0, 1, -5, t - 1, 0, 0, 0, t - 1,
			M | W | ENTFLAG_LAVA_IMMUNE, t - 1, 0, 0, t - 1, 92 },
		{ "slime every second", 4, M | W, 10, 0, 1, -4, t - 1, 0, 0, 0, t - 1, M | W, t - 1, 0, 0, t + 1, 92 },
		{ "slime with a suit: nothing", 4, M | W, 10, 0, 1, -4, t - 1, 0, t + 5, 0, t - 1, M | W, t - 1, 0, 0,
			t - 1, 92 },
		{ "entering lava resets the burn clock", 4, M, 10, 0, 1, -5, t - 1, 0, 0, 0, t - 1, M | W, t - 1, 0, 0, 0,
			92 },
		{ "both timers ahead: drowning rises to 10", 4, M | W, 10, 0, 3, -3, t + 3, t + 0.5f, 0, 2, 5, M | W, t + 3,
			t + 1, 10, 5, 76 },
		{ "and by 2 from 15 up", 4, M | W, 10, 0, 3, -3, t + 3, t + 0.5f, 0, 20, 5, M | W, t + 3, t + 1, 22, 5, 76 },
		{ "god mode keeps the timers", 4, M | W | ENTFLAG_GODMODE, 10, 0, 3, -3, t + 3, t + 0.5f, 0, 2, 5,
			M | W | ENTFLAG_GODMODE, t + 3, t + 0.5f, 2, 5, 76 },
		{ "dying: the air comes back over level 1", 4, W, 10, 1, 2, -3, t - 1, 0, 0, 9, 5, W, t + 12, 0, 2, 5, 84 },
		{ "a swimmer never refills", 4, W | ENTFLAG_SWIM, 10, 1, 2, -3, t - 1, 0, 0, 9, 5, W | ENTFLAG_SWIM, t - 1,
			0, 9, 5, 84 },
	};

	sv.time = t;
	com.frametime = 0.1;
	for (const Row &r : rows)
	{
		edict_t ent;
		memset(&ent, 0, sizeof(ent));
		ent.v.movetype = r.movetype;
		ent.v.flags = (int)r.flags;
		ent.v.health = r.health;
		ent.v.deadflag = (int)r.deadflag;
		ent.v.waterlevel = r.waterlevel;
		ent.v.watertype = r.watertype;
		ent.v.air_finished = r.air_finished;
		ent.v.pain_finished = r.pain_finished;
		ent.v.radsuit_finished = r.radsuit_finished;
		ent.v.dmg = r.dmg;
		ent.v.dmgtime = r.dmgtime;
		ent.v.velocity[0] = 100.0f;

		SV_WaterMove(&ent);
		EXPECT_EQ((unsigned)ent.v.flags, r.want_flags) << r.what;
		EXPECT_FLOAT_EQ(ent.v.air_finished, r.want_air) << r.what;
		EXPECT_FLOAT_EQ(ent.v.pain_finished, r.want_pain) << r.what;
		EXPECT_FLOAT_EQ(ent.v.dmg, r.want_dmg) << r.what;
		EXPECT_FLOAT_EQ(ent.v.dmgtime, r.want_dmgtime) << r.what;
		EXPECT_NEAR(ent.v.velocity[0], r.want_vx, 1e-3) << r.what;
	}
	sv.time = 0.0;
	com.frametime = 0.0;
}

TEST_F(MonsterTest, TheSampleMonsterWalksUpAStairToItsGoal)
{
	// floor 0 for x < 12 cells, one 16-unit stair beyond; the goal stands on the stair
	const std::string json = CellMap(24, 8, 0, 7, [](int x, int, int z) { return z >= (x < 12 ? 0 : 1) && z < 7; });
	const std::string map = json.substr(0, json.find(", \"entities\"")) + ", \"entities\": [{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_deathmatch\", \"origin\": "
																		  "\"40 64 40\"}, {\"classname\": \"monster_walker\", \"origin\": \"40 64 60\", \"target\": \"spot\"}, "
																		  "{\"classname\": \"info_player_start\", \"origin\": \"340 64 60\", \"targetname\": \"spot\"}]}";
	ASSERT_TRUE(StartLevel("walk", map)) << Printed();

	Cvar_Set("sv_forcesimulating", "1");
	com.frametime = 0.1;
	std::string out;
	for (int frame = 0; frame < 100 && out.find("reached") == std::string::npos; frame++)
	{
		Host_ServerFrame();
		out += Printed();
	}
	EXPECT_NE(spawn_log.find("monster monster_walker at 40 64 36"), std::string::npos) << spawn_log; // on the floor
	const size_t at = out.find("monster monster_walker reached ");
	ASSERT_NE(at, std::string::npos) << out;
	float x, y, z;
	int onfloor;
	ASSERT_EQ(sscanf(out.c_str() + at, "monster monster_walker reached %f %f %f on floor %d", &x, &y, &z, &onfloor), 4);
	EXPECT_GE(x, 316.0f);
	EXPECT_NEAR(y, 64.0f, 1.0f);
	EXPECT_NEAR(z, 52.0f, 1.0f); // on the stair
	EXPECT_EQ(onfloor, 1);
	Cvar_Set("sv_forcesimulating", "0");
}
