// World physics over generated maps with the sample library bound: think
// timing, velocity repair, conveyors, touches by group, the frame's own
// bookkeeping, tossed and bouncing objects at their speed thresholds, fly
// moves against floors and walls, ground friction, liquid levels and
// currents, and pushers that carry, shove, flatten, block and put back.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_geom.h"
#include "sv_phys.h"
#include "model.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "zone.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {

gameinfo_t phys_game;

/* what the library's callbacks were asked, recorded in place of the library */
struct call_t
{
	edict_t *a, *b;
	float time;
};
std::vector<call_t> thinks, touches, blocks;
void (*think_then)(edict_t *); /* run inside a recorded think */

void RecordThink(edict_t *e)
{
	thinks.push_back({ e, NULL, svgame.globals->time });
	if (think_then)
		think_then(e);
}
void RecordTouch(edict_t *a, edict_t *b)
{
	touches.push_back({ a, b, svgame.globals->time });
}
void RecordBlocked(edict_t *a, edict_t *b)
{
	blocks.push_back({ a, b, svgame.globals->time });
}

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/* a room of 128-unit cells, x fastest, then y, then z, as JSON cells */
std::string Cells(int nx, int ny, int nz, int z0 = 0)
{
	std::string out;
	for (int z = 0; z < nz; z++)
		for (int y = 0; y < ny; y++)
			for (int x = 0; x < nx; x++)
				out += (out.empty() ? "" : ",") + std::string("[") + std::to_string(x) + "," + std::to_string(y) + "," +
					std::to_string(z + z0) + "]";
	return "[" + out + "]";
}

/*
 * The maps. "room": 4 x 4 x 2 cells (x and y 0..512, z 0..256) with the
 * slab "*1" (a 128 x 128 x 16 platform on the floor) and "*2" (a 16-unit
 * wall across the room at x 400..416). "hall": 8 x 8 x 2 cells with "*1"
 * covering nearly all of its floor. "pool": two empty cells over water at
 * x 0..128 and an upward current at x 128..256, the surface at z 128.
 */
const char *const WORLDSPAWN = "\"entities\": [{\"classname\": \"worldspawn\"}, "
							   "{\"classname\": \"info_player_deathmatch\", \"origin\": \"64 64 100\"}]";

std::string MapSpec(const std::string &name)
{
	if (name == "room")
		return "{\"cells\": " + Cells(4, 4, 2) + ", \"submodels\": [[[192, 192, 0], [320, 320, 16]], " +
			"[[400, 0, 0], [416, 512, 128]]], " + WORLDSPAWN + "}";
	if (name == "hall")
		return "{\"cells\": " + Cells(8, 8, 2) + ", \"submodels\": [[[8, 8, 0], [1016, 1016, 16]]], " + WORLDSPAWN + "}";
	return "{\"cells\": " + Cells(2, 1, 1, 1) + ", \"liquids\": [[0, 0, 0, -3], [1, 0, 0, -13]], " + WORLDSPAWN + "}";
}

sigjmp_buf phys_abort;
qboolean phys_result;
const char *phys_map;
bool NewGame(const char *map)
{
	phys_map = map;
	Host_SetAbortPoint(&phys_abort, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1;
	if (sigsetjmp(phys_abort, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		return false;
	}
	phys_result = SV_NewGame(phys_map, false);
	Host_SetAbortPoint(NULL, NULL);
	return phys_result;
}

class PhysTest : public ConsoleTest
{
  protected:
	std::string root;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		const char *build = getenv("ORVO_BUILD_DIR");
		const char *source = getenv("ORVO_SOURCE_DIR");
		const std::string lib = std::string(build ? build : "build") + "/game/game.so";
		const std::string src = source ? source : ".";

		root = ScratchRoot("svphys");
		ASSERT_FALSE(root.empty());
		ASSERT_EQ(system(("mkdir -p vudud/dlls vudud/maps && cp '" + lib + "' vudud/dlls/game.so && cp '" + src +
					  "/game/root/vudud/delta.lst' vudud/delta.lst")
							 .c_str()),
			0);
		for (const char *name : { "room", "hall", "pool" })
			ASSERT_EQ(system(("python3 '" + src + "/tests/tools/bspgen.py' spec vudud/maps/" + name + ".bsp '" +
						  MapSpec(name) + "'")
								 .c_str()),
				0)
				<< name;

		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
		memset(&phys_game, 0, sizeof(phys_game));
		Q_strncpy(phys_game.gamefolder, "vudud", sizeof(phys_game.gamefolder));
		Q_strncpy(phys_game.sp_entity, "info_player_start", sizeof(phys_game.sp_entity));
		Q_strncpy(phys_game.mp_entity, "info_player_deathmatch", sizeof(phys_game.mp_entity));
		phys_game.max_edicts = 900;
		/* the boxes the maps' hulls 1 to 3 were built for: standing, large, crouched */
		const float hulls[4][2][3] = {
			{ { 0, 0, 0 }, { 0, 0, 0 } },
			{ { -16, -16, -36 }, { 16, 16, 36 } },
			{ { -32, -32, -32 }, { 32, 32, 32 } },
			{ { -16, -16, -18 }, { 16, 16, 18 } },
		};
		for (int i = 0; i < 4; i++)
		{
			VectorCopy(hulls[i][0], phys_game.client_mins[i]);
			VectorCopy(hulls[i][1], phys_game.client_maxs[i]);
		}
		SI.GameInfo = &phys_game;
		Q_strncpy(SI.gamedll, "dlls/game.so", sizeof(SI.gamedll));
		Cvar_Get("host_mapdesign_fatal", "0", 0, "");

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		Mod_Init();
		SV_Init();
		SV_InitGameProgs();
		ASSERT_TRUE(svgame.hInstance != NULL) << Printed();
		thinks.clear();
		touches.clear();
		blocks.clear();
		think_then = NULL;
	}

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

	/* a level of the map, the frame of 0.1 s, and the library's callbacks recorded */
	void Level(const char *map)
	{
		ASSERT_TRUE(NewGame(map)) << Printed();
		svgame.dllFuncs.pfnThink = RecordThink;
		svgame.dllFuncs.pfnTouch = RecordTouch;
		svgame.dllFuncs.pfnBlocked = RecordBlocked;
		com.frametime = 0.1;
		Cvar_Set("sv_gravity", "800");
		Printed();
	}

	/* a box entity of the level, linked where it is */
	edict_t *Box(int movetype, int solid, const vec3_t origin, const vec3_t mins, const vec3_t maxs)
	{
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString("testbox");
		e->v.movetype = movetype;
		e->v.solid = solid;
		VectorCopy(mins, e->v.mins);
		VectorCopy(maxs, e->v.maxs);
		VectorSubtract(maxs, mins, e->v.size);
		VectorCopy(origin, e->v.origin);
		SV_LinkEdict(e, false);
		return e;
	}

	/* a player-sized box: its traces against brushes use hull 1 exactly */
	edict_t *Player(int movetype, float x, float y, float z)
	{
		const vec3_t org = { x, y, z }, mins = { -16, -16, -36 }, maxs = { 16, 16, 36 };
		return Box(movetype, SOLID_SLIDEBOX, org, mins, maxs);
	}

	edict_t *Point(int movetype, float x, float y, float z)
	{
		const vec3_t org = { x, y, z }, none = { 0, 0, 0 };
		return Box(movetype, SOLID_BBOX, org, none, none);
	}

	/* a brush pusher of the submodel, moving at velocity until long after the test */
	edict_t *Pusher(const char *model, float vx, float vy, float vz)
	{
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString("testpusher");
		e->v.movetype = MOVETYPE_PUSH;
		e->v.solid = SOLID_BSP;
		pfnSetModel(e, model);
		e->v.velocity[0] = vx;
		e->v.velocity[1] = vy;
		e->v.velocity[2] = vz;
		e->v.nextthink = 100.0f;
		SV_LinkEdict(e, false);
		return e;
	}

	static void Stand(edict_t *e, edict_t *ground)
	{
		e->v.flags |= ENTFLAG_ON_GROUND;
		e->v.groundentity = ground;
	}
};

bool OnGround(const edict_t *e)
{
	return (e->v.flags & ENTFLAG_ON_GROUND) != 0;
}

} // namespace

// --- think ----------------------------------------------------------------------

TEST_F(PhysTest, ThinksRunWhenTheirTimeFallsInsideTheFrame)
{
	Level("room");
	sv.time = 1.0;
	com.frametime = 0.125; // so that sv.time + frametime is exact in a float

	struct Row
	{
		float nextthink;
		bool thinks;
		float globaltime;
	} rows[] = {
		{ 1.125f, true, 1.125f },   // the last moment of the frame
		{ 1.12501f, false, 0.0f },  // just past it
		{ 0.0f, false, 0.0f },      // no think set
		{ -1.0f, false, 0.0f },     // below zero never thinks
		{ 0.5f, true, 1.0f },       // late: runs now, never in the past
		{ 1.0625f, true, 1.0625f }, // inside the frame: at its own time
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(MOVETYPE_NONE, 100, 100, 100);
		e->v.nextthink = r.nextthink;
		thinks.clear();
		EXPECT_TRUE(SV_RunThink(e));
		ASSERT_EQ(thinks.size(), r.thinks ? 1u : 0u) << r.nextthink;
		if (r.thinks)
		{
			EXPECT_FLOAT_EQ(thinks[0].time, r.globaltime) << r.nextthink;
			EXPECT_EQ(e->v.nextthink, 0.0f);
		}
		else
			EXPECT_EQ(e->v.nextthink, r.nextthink);
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, PlayerThinksUseTheCommandTimeAndSkipDormantOnes)
{
	Level("room");
	struct Row
	{
		float nextthink;
		unsigned flags;
		bool thinks;
		float globaltime;
	} rows[] = {
		{ 2.05f, 0, true, 2.0f },            // the older of nextthink and the command time
		{ 1.5f, 0, true, 1.5f },             // already due
		{ 2.2f, 0, false, 0 },               // past time + frame time
		{ 1.5f, ENTFLAG_DORMANT, false, 0 }, // dormant players do not think
		{ 0.0f, 0, false, 0 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(MOVETYPE_NONE, 100, 100, 100);
		e->v.nextthink = r.nextthink;
		e->v.flags = (int)r.flags;
		thinks.clear();
		EXPECT_TRUE(SV_PlayerRunThink(e, 0.1f, 2.0));
		ASSERT_EQ(thinks.size(), r.thinks ? 1u : 0u) << r.nextthink;
		if (r.thinks)
		{
			EXPECT_FLOAT_EQ(thinks[0].time, r.globaltime);
		}
		SV_FreeEdict(e);
	}

	// a player flagged for removal goes, thinking or not
	edict_t *gone = Point(MOVETYPE_NONE, 100, 100, 100);
	gone->v.flags = (int)ENTFLAG_REMOVE;
	EXPECT_FALSE(SV_PlayerRunThink(gone, 0.1f, 2.0));
	EXPECT_TRUE(gone->free);
}

void RemoveSelf(edict_t *e)
{
	e->v.flags |= (int)ENTFLAG_REMOVE;
}

TEST_F(PhysTest, AnEdictRemovedInItsThinkIsFreedInTheSameFrame)
{
	Level("room");
	Cvar_Set("sv_gravity", "0");
	const int movetypes[] = { MOVETYPE_NONE, 6, MOVETYPE_BOUNCE, 8, 4 };
	for (int movetype : movetypes)
	{
		edict_t *e = Point(movetype, 100, 100, 100);
		e->v.nextthink = (float)sv.time;
		think_then = RemoveSelf;
		thinks.clear();
		SV_Physics();
		EXPECT_EQ(thinks.size(), 1u) << movetype;
		EXPECT_TRUE(e->free) << movetype;
	}
	think_then = NULL;

	// and the top of the array shrinks back over what was freed
	const int top = svgame.numEntities;
	edict_t *last = Point(MOVETYPE_NONE, 100, 100, 100);
	ASSERT_EQ(svgame.numEntities, top + 1);
	last->v.flags = (int)ENTFLAG_REMOVE;
	SV_Physics();
	EXPECT_EQ(svgame.numEntities, top);
}

// --- the frame's own work ------------------------------------------------------

TEST_F(PhysTest, TheFrameRepairsVelocitiesAndReportsThem)
{
	Level("room");
	const float inf = INFINITY, nan = NAN;
	struct Row
	{
		vec3_t velocity, origin;
		vec3_t velocity_after, origin_after;
		const char *message;
	} rows[] = {
		{ { nan, 5, 0 }, { 1, 2, 3 }, { 0, 5, 0 }, { 1, 2, 3 }, "Got a NaN velocity on testbox" },
		{ { 0, -inf, 0 }, { 1, 2, 3 }, { 0, 0, 0 }, { 1, 2, 3 }, "Got a NaN velocity on testbox" }, // infinite counts as NaN
		{ { 0, 0, 0 }, { 1, nan, 3 }, { 0, 0, 0 }, { 1, 0, 3 }, "Got a NaN origin on testbox" },
		{ { 2500, 0, 0 }, { 0, 0, 0 }, { 2000, 0, 0 }, { 0, 0, 0 }, "Got a velocity too high on testbox" },
		{ { 0, 0, -2000.5f }, { 0, 0, 0 }, { 0, 0, -2000 }, { 0, 0, 0 }, "Got a velocity too low on testbox" },
		{ { 2000, -2000, 0 }, { 0, 0, 0 }, { 2000, -2000, 0 }, { 0, 0, 0 }, NULL }, // the limit itself holds
	};
	Cvar_Get("developer", "1", 0, "");
	Cvar_Set("developer", "1");
	for (const Row &r : rows)
	{
		edict_t *e = Point(6, 0, 0, 0);
		VectorCopy(r.velocity, e->v.velocity);
		VectorCopy(r.origin, e->v.origin);
		Printed();
		SV_CheckVelocity(e);
		const std::string out = Printed();
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(e->v.velocity[i], r.velocity_after[i]) << i << " " << (r.message ? r.message : "");
			EXPECT_EQ(e->v.origin[i], r.origin_after[i]) << i;
		}
		if (r.message)
			EXPECT_TRUE(Has(out, std::string(r.message) + " (" + std::to_string(NUM_FOR_EDICT(e)) + ")")) << out;
		else
			EXPECT_EQ(out, "");
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, ConveyorsSetTheBaseVelocityOfWhatStandsOnThem)
{
	Level("room");
	edict_t *belt = Point(MOVETYPE_NONE, 300, 300, 0);
	belt->v.flags = (int)ENTFLAG_CONVEYOR;
	belt->v.movedir[0] = 1.0f;
	belt->v.speed = 50.0f;

	struct Row
	{
		unsigned flags;
		edict_t *ground;
		float basevelocity_before, basevelocity_after;
		bool onconveyor;
	} rows[] = {
		{ ENTFLAG_ON_GROUND, belt, 7, 50, true },                       // replaces
		{ ENTFLAG_ON_GROUND | ENTFLAG_ON_CONVEYOR, belt, 7, 57, true }, // adds to what is there
		{ 0, belt, 7, 7, false },                                       // not standing
		{ ENTFLAG_ON_GROUND, svgame.edicts + 850, 7, 7, false },        // a ground past the used edicts
		{ ENTFLAG_ON_GROUND, NULL, 7, 7, false },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(6, 300, 300, 50);
		e->v.flags = (int)r.flags;
		e->v.groundentity = r.ground;
		e->v.basevelocity[0] = r.basevelocity_before;
		SV_UpdateBaseVelocity(e);
		EXPECT_EQ(e->v.basevelocity[0], r.basevelocity_after) << r.flags;
		EXPECT_EQ(((unsigned)e->v.flags & ENTFLAG_ON_CONVEYOR) != 0, r.onconveyor || (r.flags & ENTFLAG_ON_CONVEYOR));
		SV_FreeEdict(e);
	}

	// in the frame: an edict that no conveyor carries gets its base velocity
	// folded into its velocity once
	edict_t *drift = Point(MOVETYPE_NONE, 100, 100, 100);
	drift->v.basevelocity[1] = 10.0f;
	SV_Physics();
	EXPECT_FLOAT_EQ(drift->v.velocity[1], 10.0f * 1.05f);
	EXPECT_EQ(drift->v.basevelocity[1], 0.0f);
}

TEST_F(PhysTest, TouchesFollowTheGroupRules)
{
	Level("room");
	edict_t *a = Point(MOVETYPE_NONE, 100, 100, 100);
	edict_t *b = Point(MOVETYPE_NONE, 120, 100, 100);
	trace_t tr;
	memset(&tr, 0, sizeof(tr));
	tr.fraction = 0.5f;

	struct Row
	{
		int groupop, ga, gb, solida, solidb;
		size_t touches;
	} rows[] = {
		{ 0, 0, 0, SOLID_BBOX, SOLID_BBOX, 2 }, // no groups: both ways
		{ 0, 1, 2, SOLID_BBOX, SOLID_BBOX, 0 }, // "and": disjoint groups never touch
		{ 0, 3, 2, SOLID_BBOX, SOLID_BBOX, 2 }, // a shared bit touches
		{ 1, 3, 2, SOLID_BBOX, SOLID_BBOX, 0 }, // "nand": a shared bit keeps them apart
		{ 1, 1, 2, SOLID_BBOX, SOLID_BBOX, 2 },
		{ 0, 1, 0, SOLID_BBOX, SOLID_BBOX, 2 }, // one without groups: no rule
		{ 0, 0, 0, SOLID_NOT, SOLID_BBOX, 1 },  // a non-solid side is not told
		{ 0, 0, 0, SOLID_NOT, SOLID_NOT, 0 },
	};
	for (const Row &r : rows)
	{
		svs.groupop = r.groupop;
		a->v.groupinfo = r.ga;
		b->v.groupinfo = r.gb;
		a->v.solid = r.solida;
		b->v.solid = r.solidb;
		touches.clear();
		SV_Impact(a, b, &tr);
		EXPECT_EQ(touches.size(), r.touches) << r.groupop << " " << r.ga << " " << r.gb << " " << r.solida;
		if (touches.size() == 2)
		{
			EXPECT_EQ(touches[0].a, a);
			EXPECT_EQ(touches[1].a, b);
		}
	}
	// nothing touches what is on its way out
	svs.groupop = 0;
	a->v.groupinfo = b->v.groupinfo = 0;
	a->v.solid = b->v.solid = SOLID_BBOX;
	b->v.flags = (int)ENTFLAG_REMOVE;
	touches.clear();
	SV_Impact(a, b, &tr);
	EXPECT_TRUE(touches.empty());
}

TEST_F(PhysTest, TheFrameTurnsTheSkyAndCountsDownRetouches)
{
	Level("room");
	Cvar_Set("sv_skyspeed", "30");
	Cvar_Set("sv_skyangle", "355");
	const float expected[] = { 358.0f, 1.0f, 4.0f }; // 3 degrees a frame, wrapping at 360
	for (float angle : expected)
	{
		SV_Physics();
		EXPECT_NEAR(sv_skyangle->value, angle, 0.01f);
	}
	Cvar_Set("sv_skyspeed", "0");
	SV_Physics();
	EXPECT_NEAR(sv_skyangle->value, 4.0f, 0.01f);

	svgame.globals->force_retouch = 2.0f;
	SV_Physics();
	EXPECT_EQ(svgame.globals->force_retouch, 1.0f);
	SV_Physics();
	SV_Physics();
	EXPECT_EQ(svgame.globals->force_retouch, 0.0f);
}

TEST_F(PhysTest, ThePlayersMovementTypeOnAnotherEdictIsAMapFaultAndReset)
{
	Level("room");
	edict_t *e = Point(3, 100, 100, 100);
	SV_Physics();
	EXPECT_TRUE(Has(Printed(), "SV_Physics: bad movetype 3 for testbox, reset to MOVETYPE_NONE"));
	EXPECT_EQ(e->v.movetype, MOVETYPE_NONE);
	EXPECT_FALSE(e->free);
}

TEST_F(PhysTest, FollowersWithoutALiveParentStop)
{
	Level("room");
	edict_t *parent = Point(MOVETYPE_NONE, 100, 100, 100);
	parent->v.angles[1] = 45.0f;
	edict_t *child = Point(MOVETYPE_FOLLOW, 0, 0, 0);
	child->v.aiment = parent;
	child->v.v_angle[2] = 10.0f; // the offset
	SV_Physics_Follow(child);
	EXPECT_EQ(child->v.origin[2], 110.0f);
	EXPECT_EQ(child->v.angles[1], 45.0f);

	edict_t *const gone[] = { NULL, svgame.edicts + 870, parent };
	SV_FreeEdict(parent);
	for (edict_t *aim : gone)
	{
		child->v.movetype = MOVETYPE_FOLLOW;
		child->v.aiment = aim;
		Printed();
		SV_Physics_Follow(child);
		EXPECT_EQ(child->v.movetype, MOVETYPE_NONE);
		EXPECT_TRUE(Has(Printed(), "testbox have MOVETYPE_FOLLOW with no corresponding ent!"));
	}
}

TEST_F(PhysTest, AngularMovesSlowTowardZeroWithoutCrossingIt)
{
	Level("room");
	Cvar_Set("sv_stopspeed", "100");
	Cvar_Set("sv_friction", "4");
	// adjustment = 0.1 x (100 / 10) x 4 x |friction| = 4 x |friction|
	struct Row
	{
		float rate, friction, rate_after, angle_after;
	} rows[] = {
		{ 90, 0, 90, 9 },     // no friction: the rate stays
		{ 90, 1, 86, 9 },     // the move uses the rate before the slowing
		{ -90, -1, -86, -9 }, // friction acts by its size
		{ 3, 1, 0, 0.3f },    // below the adjustment: stops, not reversed
		{ -3, 2, 0, -0.3f },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(MOVETYPE_NONE, 0, 0, 0);
		e->v.avelocity[1] = r.rate;
		SV_AngularMove(e, 0.1f, r.friction);
		EXPECT_FLOAT_EQ(e->v.avelocity[1], r.rate_after) << r.rate << " " << r.friction;
		EXPECT_FLOAT_EQ(e->v.angles[1], r.angle_after);
		SV_FreeEdict(e);
	}
}

// --- velocity clipping and the fly move ----------------------------------------

TEST(PhysClip, ClipVelocityRemovesTheIntoPlanePartAndSmallRests)
{
	struct Row
	{
		vec3_t in, normal;
		float overbounce;
		vec3_t out;
		int blocked;
	} rows[] = {
		{ { 0.5f, 10, 0 }, { 1, 0, 0 }, 1, { 0, 10, 0 }, 2 },    // a wall
		{ { 10, 0, -20 }, { 0, 0, 1 }, 1, { 10, 0, 0 }, 1 },     // a floor
		{ { 10, 0, -20 }, { 0, 0, 1 }, 2, { 10, 0, 20 }, 1 },    // a full bounce
		{ { 10, 0, -20 }, { 0, 0, 1 }, 1.5f, { 10, 0, 10 }, 1 }, // half the rebound
		{ { 0.9f, 0, -20 }, { 0, 0, 1 }, 1, { 0, 0, 0 }, 1 },    // under one unit stops
		{ { 0, 0, 20 }, { 0, 0, -1 }, 1, { 0, 0, 0 }, 0 },       // a ceiling is neither
	};
	for (const Row &r : rows)
	{
		vec3_t out;
		EXPECT_EQ(SV_ClipVelocity(r.in, r.normal, out, r.overbounce), r.blocked);
		for (int i = 0; i < 3; i++)
			EXPECT_FLOAT_EQ(out[i], r.out[i]) << i;
	}
}

TEST_F(PhysTest, FlyMovesStopAtFloorsAndSlideAlongWalls)
{
	Level("room");
	struct Row
	{
		const char *what;
		vec3_t origin, velocity;
		int blocked;
		vec3_t origin_after, velocity_after;
		bool onground;
		vec3_t stepnormal; // of the last wall, which the step trace received; zero for none
	} rows[] = {
		{ "floor", { 256, 100, 46 }, { 0, 0, -200 }, 1, { 256, 100, 36 }, { 0, 0, 0 }, true, { 0, 0, 0 } },
		{ "wall", { 486, 100, 100 }, { 200, 0, 0 }, 2, { 496, 100, 100 }, { 0, 0, 0 }, false, { -1, 0, 0 } },
		{ "slide", { 486, 100, 100 }, { 200, 100, 0 }, 2, { 496, 110, 100 }, { 0, 100, 0 }, false, { -1, 0, 0 } },
		// two walls at once: along their crease, which runs upright, so it stops
		{ "corner", { 486, 486, 100 }, { 200, 200, 0 }, 2, { 496, 496, 100 }, { 0, 0, 0 }, false, { 0, -1, 0 } },
		{ "free", { 256, 100, 100 }, { 10, 20, 30 }, 0, { 257, 102, 103 }, { 10, 20, 30 }, false, { 0, 0, 0 } },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Player(4, r.origin[0], r.origin[1], r.origin[2]);
		VectorCopy(r.velocity, e->v.velocity);
		trace_t step;
		memset(&step, 0, sizeof(step));
		EXPECT_EQ(SV_FlyMove(e, 0.1f, &step), r.blocked) << r.what;
		for (int i = 0; i < 3; i++)
		{
			EXPECT_NEAR(e->v.origin[i], r.origin_after[i], 0.05f) << r.what << " " << i;
			EXPECT_NEAR(e->v.velocity[i], r.velocity_after[i], 0.01f) << r.what << " " << i;
		}
		EXPECT_EQ(OnGround(e), r.onground) << r.what;
		if (r.onground)
		{
			EXPECT_EQ(e->v.groundentity, svgame.edicts);
		}
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(step.plane.normal[i], r.stepnormal[i]) << r.what << " " << i;
		SV_FreeEdict(e);
	}
}

// --- tossed and bouncing objects ------------------------------------------------

TEST_F(PhysTest, TossedObjectsLandOrBounceOnAtTheirSpeedThresholds)
{
	Level("room");
	Cvar_Set("sv_gravity", "0"); // the speeds stay exactly as given

	// a point-sized object just over the floor meets it within the frame;
	// (7, 3, -29) leaves a floor with speed squared 899, (0, 0, -30) with 900
	struct Row
	{
		int movetype;
		float friction;
		vec3_t velocity;
		bool lands;
		vec3_t velocity_after;
	} rows[] = {
		{ MOVETYPE_BOUNCE, 0, { 7, 3, -29 }, true, { 0, 0, 0 } },
		{ MOVETYPE_BOUNCE, 0, { 0, 0, -30 }, false, { 0, 0, 30 } }, // bounces on with 90 % of the rest
		{ 11, 0, { 7, 3, -29 }, true, { 0, 0, 0 } },
		{ 11, 0, { 0, 0, -30 }, false, { 0, 0, 30 } },
		{ MOVETYPE_BOUNCE, 0.5f, { 0, 0, -80 }, false, { 0, 0, 40 } }, // friction takes from the rebound
		{ MOVETYPE_BOUNCE, 0.5f, { 0, 0, -40 }, true, { 0, 0, 0 } },   // ... down to speed squared 400
		{ 6, 0, { 0, 0, -300 }, true, { 0, 0, 0 } },                   // a plain toss lands at any speed
		{ 5, 0, { 0, 0, -300 }, true, { 0, 0, 0 } },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(r.movetype, 100, 100, 1);
		e->v.friction = r.friction;
		VectorCopy(r.velocity, e->v.velocity);
		e->v.avelocity[1] = 90.0f;
		SV_Physics_Toss(e);

		EXPECT_EQ(OnGround(e), r.lands) << r.movetype << " " << r.velocity[2];
		for (int i = 0; i < 3; i++)
			EXPECT_NEAR(e->v.velocity[i], r.velocity_after[i], 0.001f) << r.movetype << " " << r.velocity[2];
		if (r.lands)
		{
			EXPECT_EQ(e->v.groundentity, svgame.edicts);
			EXPECT_EQ(e->v.avelocity[1], 0.0f); // stopped turning too
			EXPECT_NEAR(e->v.origin[2], 0.0f, 0.05f);
		}
		else
		{
			// hit at a third of the frame, then up for 90 % of the remaining two thirds
			const float rest = (1.0f - 1.0f / -r.velocity[2] / 0.1f) * 0.1f * 0.9f;
			EXPECT_NEAR(e->v.origin[2], r.velocity_after[2] * rest, 0.1f) << r.movetype;
		}
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, GravityPullsOnlyTheTossTypesThatFall)
{
	Level("room");
	struct Row
	{
		int movetype;
		float gravity;
		float vz_after;
	} rows[] = {
		{ 6, 0, -80 },    // 800 x 0.1
		{ 6, 0.5f, -40 }, // the edict's own scale
		{ MOVETYPE_BOUNCE, 0, -80 },
		{ 5, 0, 0 },
		{ 9, 0, 0 },
		{ 11, 0, 0 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Point(r.movetype, 100, 100, 200);
		e->v.gravity = r.gravity;
		SV_Physics_Toss(e);
		EXPECT_FLOAT_EQ(e->v.velocity[2], r.vz_after) << r.movetype;
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, ObjectsLyingOnAPlayerOrMonsterFallOff)
{
	Level("room");
	edict_t *monster = Player(4, 300, 300, 36);
	monster->v.flags = (int)ENTFLAG_MONSTER;
	edict_t *floor_ent = Player(MOVETYPE_NONE, 100, 300, 36);

	// a point on top of each (their tops at 72), or on nothing
	struct Row
	{
		edict_t *ground;
		float z_after;
	} rows[] = {
		{ monster, 72.0f },   // let go, it drops onto the monster again
		{ floor_ent, 73.0f }, // lies still on anything else
		{ NULL, 65.0f },      // a frame of falling
	};
	for (const Row &r : rows)
	{
		const float x = r.ground ? r.ground->v.origin[0] : 200;
		edict_t *e = Point(6, x, 300, 73);
		Stand(e, r.ground);
		SV_Physics_Toss(e);
		if (r.ground == floor_ent)
			EXPECT_EQ(e->v.origin[2], r.z_after);
		else
			EXPECT_NEAR(e->v.origin[2], r.z_after, 0.05f);
		SV_FreeEdict(e);
	}
}

// --- stepping entities -------------------------------------------------------------

TEST_F(PhysTest, GroundFrictionSlowsSteppingEntities)
{
	Level("room");
	Cvar_Set("sv_friction", "4");
	Cvar_Set("sv_stopspeed", "100");
	edict_t *lift = Point(MOVETYPE_PUSH, 0, 0, 0);
	lift->v.solid = SOLID_NOT;
	lift->v.velocity[2] = 10.0f;

	struct Row
	{
		const char *what;
		float speed, friction;
		bool onmover;
		float speed_after;
	} rows[] = {
		{ "fast", 200, 1, false, 120 },      // 200 - 0.1 x 200 x 4
		{ "slow", 50, 1, false, 10 },        // below sv_stopspeed: slowed at its rate
		{ "stops", 20, 1, false, 0 },        // and never backwards
		{ "on a mover", 200, 1, true, 160 }, // half the friction
		{ "slippery", 200, 0.5f, false, 160 },
	};
	for (const Row &r : rows)
	{
		// standing half a unit over the floor, as far as friction cares
		edict_t *e = Player(4, 100, 100, 36.5f);
		e->v.health = 100.0f;
		e->v.friction = r.friction;
		Stand(e, r.onmover ? lift : svgame.edicts);
		e->v.velocity[0] = r.speed;
		SV_Physics_Step(e);
		EXPECT_NEAR(e->v.velocity[0], r.speed_after, 0.01f) << r.what;
		EXPECT_NEAR(e->v.origin[0], 100.0f + r.speed_after * 0.1f, 0.01f) << r.what;
		EXPECT_NEAR(e->v.origin[2], 36.5f, 0.01f) << r.what; // no gravity while on the ground
		EXPECT_TRUE(OnGround(e)) << r.what;                  // a corner still rests on the floor
		EXPECT_EQ(e->v.friction, 1.0f) << r.what;
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, ASteppingEntityAtRestStaysButThinksAndFalls)
{
	Level("room");
	edict_t *still = Player(4, 100, 100, 36.5f);
	Stand(still, svgame.edicts);
	still->v.nextthink = (float)sv.time;
	SV_Physics_Step(still);
	EXPECT_EQ(still->v.origin[2], 36.5f);
	EXPECT_EQ(thinks.size(), 1u);

	// in the air it falls, and lands on a corner once within a unit of the floor
	edict_t *air = Player(4, 300, 100, 100);
	SV_Physics_Step(air);
	EXPECT_FLOAT_EQ(air->v.velocity[2], -80.0f);
	EXPECT_NEAR(air->v.origin[2], 92.0f, 0.01f);
	EXPECT_FALSE(OnGround(air));
	for (int i = 0; i < 20 && !OnGround(air); i++)
		SV_Physics_Step(air);
	EXPECT_TRUE(OnGround(air));
	EXPECT_NEAR(air->v.origin[2], 36.0f, 1.0f);

	// flying monsters do not fall
	edict_t *fly = Player(4, 300, 300, 100);
	fly->v.flags = (int)ENTFLAG_FLY;
	SV_Physics_Step(fly);
	EXPECT_EQ(fly->v.velocity[2], 0.0f);
}

// --- liquids -----------------------------------------------------------------------

TEST_F(PhysTest, LiquidLevelsAndCurrents)
{
	Level("pool");
	// water fills x 0..128 and an upward current x 128..256, both up to z 128;
	// a player box reaches 36 above and below its origin, its eyes at +28
	struct Row
	{
		float x, z;
		bool flat;
		int waterlevel, watertype;
		float basevelocity_z;
	} rows[] = {
		{ 64, 180, false, 0, -1, 0 },   // feet dry
		{ 64, 150, false, 1, -3, 0 },   // feet wet, waist dry
		{ 64, 120, false, 2, -3, 0 },   // to the waist
		{ 64, 90, false, 3, -3, 0 },    // over the eyes
		{ 64, 64, true, 3, -3, 0 },     // a flat entity is wholly in
		{ 192, 150, false, 1, -3, 50 }, // the current pushes up by 50 a level
		{ 192, 120, false, 2, -3, 100 },
		{ 192, 90, false, 3, -3, 150 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Player(6, r.x, 64, r.z);
		if (r.flat)
		{
			e->v.mins[2] = e->v.maxs[2] = 0.0f;
			SV_LinkEdict(e, false);
		}
		e->v.view_ofs[2] = 28.0f;
		EXPECT_EQ(SV_CheckWater(e), r.waterlevel > 1) << r.x << " " << r.z;
		EXPECT_EQ(e->v.waterlevel, r.waterlevel) << r.x << " " << r.z;
		EXPECT_EQ(e->v.watertype, r.watertype) << r.x << " " << r.z;
		EXPECT_EQ(e->v.basevelocity[2], r.basevelocity_z) << r.x << " " << r.z;
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, EnteringALiquidHalvesTheFallAndLeavingItForgetsIt)
{
	Level("pool");
	struct Row
	{
		float z;
		int watertype_before;
		float vz_after;
		int watertype_after, waterlevel_after;
	} rows[] = {
		{ 150, -1, -50, -3, 1 },  // entering: the splash halves the fall
		{ 120, -3, -100, -3, 2 }, // already in: no change of speed
		{ 180, -3, -100, -1, 0 }, // leaving
		{ 150, 0, -100, -3, 1 },  // never tested: taken as found
		{ 180, 0, -100, -1, 1 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Player(6, 64, 64, r.z);
		e->v.view_ofs[2] = 28.0f;
		e->v.watertype = r.watertype_before;
		e->v.velocity[2] = -100.0f;
		SV_CheckWaterTransition(e);
		EXPECT_EQ(e->v.velocity[2], r.vz_after) << r.z << " " << r.watertype_before;
		EXPECT_EQ(e->v.watertype, r.watertype_after) << r.z << " " << r.watertype_before;
		EXPECT_EQ(e->v.waterlevel, r.waterlevel_after) << r.z << " " << r.watertype_before;
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, SubmergedHeightIsFoundByBisection)
{
	Level("pool");
	struct Row
	{
		float z;
		float submerged; // water surface 128 minus the box bottom z - 36
	} rows[] = {
		{ 150, 14 },
		{ 120, 44 },
		{ 96, 68 }, // eyes under, top out
		{ 50, 72 }, // wholly under: the full height
	};
	for (const Row &r : rows)
	{
		edict_t *e = Player(4, 64, 64, r.z);
		e->v.view_ofs[2] = 28.0f;
		SV_CheckWater(e);
		// five halvings of a 36-unit half box: within 36 / 32
		EXPECT_NEAR(SV_Submerged(e), r.submerged, 36.0f / 32.0f + 0.01f) << r.z;
		SV_FreeEdict(e);
	}

	// a floating entity is lifted by its skin times the wet height; skin 0 floats nothing
	for (int skin : { 0, 2 })
	{
		edict_t *e = Player(4, 64, 64, 120);
		e->v.flags = (int)ENTFLAG_FLOAT;
		e->v.skin = skin;
		e->v.view_ofs[2] = 28.0f;
		SV_CheckWater(e);
		const float wet = SV_Submerged(e);
		SV_Physics_Step(e);
		// gravity once for floating, and not again: the entity is in water
		EXPECT_NEAR(e->v.velocity[2], -80.0f + wet * skin * 0.1f, 0.01f) << skin;
		SV_FreeEdict(e);
	}
}

// --- pushers ---------------------------------------------------------------------------

TEST_F(PhysTest, APlatformCarriesItsRidersAndShovesWhatItMeets)
{
	Level("room");
	edict_t *plat = Pusher("*1", 0, 0, 100); // x and y 192..320, top at 16
	edict_t *rider = Player(6, 256, 256, 52);
	Stand(rider, plat);
	edict_t *above = Player(6, 256, 256, 60 + 36); // 8 units over the platform's top once it rose
	edict_t *aside = Player(6, 100, 100, 52);

	SV_Physics_Pusher(plat);
	EXPECT_FLOAT_EQ(plat->v.origin[2], 10.0f);
	EXPECT_FLOAT_EQ(plat->v.ltime, 0.1f);
	EXPECT_FLOAT_EQ(rider->v.origin[2], 62.0f);
	EXPECT_FALSE(OnGround(rider));              // carried, and standing again only by its own mover
	EXPECT_FLOAT_EQ(above->v.origin[2], 96.0f); // not reached yet
	EXPECT_FLOAT_EQ(aside->v.origin[2], 52.0f);
	EXPECT_TRUE(blocks.empty());

	// a pusher that is not solid moves but carries nothing
	plat->v.solid = SOLID_NOT;
	Stand(rider, plat);
	SV_Physics_Pusher(plat);
	EXPECT_FLOAT_EQ(plat->v.origin[2], 20.0f);
	EXPECT_FLOAT_EQ(rider->v.origin[2], 62.0f);

	// while a level change is under way pushers only keep their clock
	plat->v.solid = SOLID_BSP;
	svgame.globals->changelevel = 1;
	SV_Physics_Pusher(plat);
	svgame.globals->changelevel = 0;
	EXPECT_FLOAT_EQ(plat->v.origin[2], 20.0f);
	EXPECT_FLOAT_EQ(plat->v.ltime, 0.3f);
}

TEST_F(PhysTest, APusherStopsAtItsThinkTimeAndThinksInTheSameFrame)
{
	Level("room");
	edict_t *plat = Pusher("*1", 0, 0, 100);
	plat->v.nextthink = 0.05f;
	sv.time = 3.0;
	SV_Physics_Pusher(plat);
	EXPECT_FLOAT_EQ(plat->v.origin[2], 5.0f);
	EXPECT_FLOAT_EQ(plat->v.ltime, 0.05f);
	ASSERT_EQ(thinks.size(), 1u);
	EXPECT_EQ(thinks[0].a, plat);
	EXPECT_FLOAT_EQ(thinks[0].time, 3.0f);
	EXPECT_EQ(plat->v.nextthink, 0.0f);

	// with no think ahead it stays where it is
	SV_Physics_Pusher(plat);
	EXPECT_FLOAT_EQ(plat->v.origin[2], 5.0f);
	EXPECT_EQ(thinks.size(), 1u);
}

TEST_F(PhysTest, AWallPusherFlattensCorpsesAndIsBlockedByTheLiving)
{
	Level("room");
	// "*2" spans x 400..416 and moves 80 units a frame toward the wall at 512;
	// what stands a unit from the wall is caught between the two
	struct Row
	{
		const char *what;
		int solid;
		vec3_t mins, maxs;
		bool blocks;
	} rows[] = {
		{ "player", SOLID_SLIDEBOX, { -16, -16, -36 }, { 16, 16, 36 }, true },
		{ "corpse", SOLID_NOT, { -16, -16, -36 }, { 16, 16, 36 }, false },
		{ "gib trigger", SOLID_TRIGGER, { -16, -16, -36 }, { 16, 16, 36 }, false },
		{ "point", SOLID_BBOX, { 0, 0, -36 }, { 0, 16, 36 }, false },
	};
	for (const Row &r : rows)
	{
		edict_t *wall = Pusher("*2", 800, 0, 0);
		const vec3_t org = { 511 - r.maxs[0], 256, 36 };
		edict_t *e = Box(6, r.solid, org, r.mins, r.maxs);
		blocks.clear();

		for (int frame = 0; frame < 3; frame++)
			SV_Physics_Pusher(wall);

		if (r.blocks)
		{
			// every frame retries the same stretch and reports the blocker
			ASSERT_EQ(blocks.size(), 3u) << r.what;
			EXPECT_EQ(blocks[0].a, wall);
			EXPECT_EQ(blocks[0].b, e);
			EXPECT_EQ(wall->v.origin[0], 0.0f) << r.what;
			EXPECT_EQ(wall->v.ltime, 0.0f) << r.what;
			EXPECT_EQ(e->v.origin[0], org[0]) << r.what;
			EXPECT_EQ(e->v.maxs[0], r.maxs[0]);
		}
		else
		{
			EXPECT_TRUE(blocks.empty()) << r.what;
			EXPECT_FLOAT_EQ(wall->v.origin[0], 240.0f) << r.what;
			if (r.solid != SOLID_BBOX)
			{
				// flattened where it was caught
				EXPECT_EQ(e->v.mins[0], 0.0f) << r.what;
				EXPECT_EQ(e->v.maxs[1], 0.0f) << r.what;
				EXPECT_EQ(e->v.maxs[2], e->v.mins[2]) << r.what;
			}
		}
		SV_FreeEdict(wall);
		SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, ABlockedPushPutsBackEverythingItMoved)
{
	Level("room");
	edict_t *plat = Pusher("*1", 0, 0, 100);
	edict_t *rider = Player(6, 256, 256, 52);
	Stand(rider, plat);
	// a second rider a unit under a fixed box it cannot rise into (a box
	// touching another from below already counts as inside it)
	edict_t *stuck = Player(6, 300, 300, 52);
	Stand(stuck, plat);
	const vec3_t lid_at = { 300, 300, 105 }, lid_mins = { -16, -16, -16 }, lid_maxs = { 16, 16, 16 };
	Box(MOVETYPE_NONE, SOLID_BBOX, lid_at, lid_mins, lid_maxs);

	SV_Physics_Pusher(plat);
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(blocks[0].b, stuck);
	EXPECT_EQ(plat->v.origin[2], 0.0f);
	EXPECT_EQ(plat->v.ltime, 0.0f);
	EXPECT_EQ(rider->v.origin[2], 52.0f); // the first rider was carried, then put back
	EXPECT_EQ(stuck->v.origin[2], 52.0f);
}

TEST_F(PhysTest, APushMovesAtMost255EntitiesBesideThePusher)
{
	Level("hall");
	edict_t *plat = Pusher("*1", 0, 0, 50); // the whole floor, top at 16
	for (int count : { 255, 256 })
	{
		std::vector<edict_t *> riders;
		for (int i = 0; i < count; i++)
		{
			edict_t *e = Player(6, 40.0f + 48.0f * (i % 20), 40.0f + 48.0f * (i / 20), plat->v.origin[2] + 52.0f);
			Stand(e, plat);
			riders.push_back(e);
		}
		const float start = plat->v.origin[2];
		blocks.clear();
		SV_Physics_Pusher(plat);

		if (count == 255)
		{
			EXPECT_TRUE(blocks.empty());
			EXPECT_FLOAT_EQ(plat->v.origin[2], start + 5.0f);
			for (edict_t *e : riders)
				ASSERT_FLOAT_EQ(e->v.origin[2], start + 57.0f);
		}
		else
		{
			// one more than the push can remember: refused as a block by the last
			ASSERT_EQ(blocks.size(), 1u);
			EXPECT_EQ(blocks[0].b, riders.back());
			EXPECT_FLOAT_EQ(plat->v.origin[2], start);
			for (edict_t *e : riders)
				ASSERT_FLOAT_EQ(e->v.origin[2], start + 52.0f);
		}
		for (edict_t *e : riders)
			SV_FreeEdict(e);
	}
}

TEST_F(PhysTest, ARotatingPlatformTurnsItsRiders)
{
	Level("room");
	// "*1" has no origin brush: it turns about the world origin, so a
	// rider at (256, 0) on a yaw of 90 degrees a second goes toward +y
	edict_t *turn = Pusher("*1", 0, 0, 0);
	turn->v.avelocity[1] = 90.0f;

	struct Row
	{
		const char *what;
		int movetype;
		unsigned flags;
		bool turns_view;
	} rows[] = {
		{ "player", 3, ENTFLAG_CLIENT, true },
		{ "object", 6, 0, false },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Player(r.movetype, 256, 256, 52);
		e->v.flags = (int)r.flags;
		Stand(e, turn);
		VectorClear(turn->v.angles);
		SV_LinkEdict(turn, false);
		const float before = atan2f(e->v.origin[1], e->v.origin[0]);

		edict_t *blocker = SV_PushRotate(turn, 0.1f);
		EXPECT_EQ(blocker, nullptr) << r.what;
		const float after = atan2f(e->v.origin[1], e->v.origin[0]);
		EXPECT_NEAR((after - before) * 180.0f / (float)M_PI, 9.0f, 0.1f) << r.what;
		EXPECT_NEAR(hypotf(e->v.origin[0], e->v.origin[1]), hypotf(256, 256), 0.1f) << r.what;
		EXPECT_EQ(e->v.fixangle, r.turns_view ? 2 : 0) << r.what;
		EXPECT_FLOAT_EQ(e->v.avelocity[1], r.turns_view ? 9.0f : 0.0f) << r.what;
		EXPECT_FLOAT_EQ(e->v.angles[1], 9.0f) << r.what; // not a brush: turns with it
		SV_FreeEdict(e);
	}
}

TEST(PhysCanPush, PushersLeaveTheFixedMovementTypes)
{
	edict_t e;
	memset(&e, 0, sizeof(e));
	for (int movetype = 0; movetype <= 16; movetype++)
	{
		e.v.movetype = movetype;
		const bool fixed = movetype == 0 || movetype == 7 || movetype == 8 || movetype == 12 || movetype == 14;
		EXPECT_EQ(SV_CanPushed(&e) != 0, !fixed) << movetype;
	}
}

TEST_F(PhysTest, CompoundEdictsMoveRigidlyWithAPusherParent)
{
	Level("room");
	edict_t *parent = Point(MOVETYPE_PUSH, 0, 0, 0);
	parent->v.solid = SOLID_NOT;
	edict_t *child = Point(MOVETYPE_COMPOUND, 100, 0, 50);
	child->v.aiment = parent;

	// the first run only learns where the parent is
	SV_Physics_Compound(child);
	EXPECT_EQ(child->v.solid, SOLID_NOT); // a box solid attached is not solid
	EXPECT_FLOAT_EQ(child->v.ltime, 0.1f);
	EXPECT_EQ(child->v.origin[0], 100.0f);

	struct Row
	{
		vec3_t parent_origin, parent_angles;
		vec3_t child_origin;
		float child_yaw;
	} rows[] = {
		{ { 10, 0, 0 }, { 0, 0, 0 }, { 110, 0, 50 }, 0 },    // carried along
		{ { 10, 0, 0 }, { 0, 90, 0 }, { 10, 100, 50 }, 90 }, // turned about the parent
		{ { 10, 0, 0 }, { 0, 90, 0 }, { 10, 100, 50 }, 90 }, // nothing changed: stays
	};
	for (const Row &r : rows)
	{
		VectorCopy(r.parent_origin, parent->v.origin);
		VectorCopy(r.parent_angles, parent->v.angles);
		SV_Physics_Compound(child);
		for (int i = 0; i < 3; i++)
			EXPECT_NEAR(child->v.origin[i], r.child_origin[i], 0.01f) << i;
		EXPECT_NEAR(child->v.angles[1], r.child_yaw, 0.01f);
		EXPECT_TRUE(VectorCompare(child->v.oldorigin, parent->v.origin));
	}

	// a parent that is not a mover leaves it where it is
	parent->v.movetype = MOVETYPE_NONE;
	parent->v.origin[0] = 500.0f;
	SV_Physics_Compound(child);
	EXPECT_NEAR(child->v.origin[0], 10.0f, 0.01f);

	// and without a live parent it stops being attached
	SV_FreeEdict(parent);
	Printed();
	SV_Physics_Compound(child);
	EXPECT_EQ(child->v.movetype, MOVETYPE_NONE);
	EXPECT_TRUE(Has(Printed(), "testbox have MOVETYPE_COMPOUND with no corresponding ent!"));
}

TEST_F(PhysTest, NoclipFlightIgnoresWallsAndTurns)
{
	Level("room");
	edict_t *e = Player(8, 490, 100, 100);
	e->v.velocity[0] = 400.0f; // through the wall at 512
	e->v.avelocity[1] = 90.0f;
	SV_Physics_Noclip(e);
	EXPECT_FLOAT_EQ(e->v.origin[0], 530.0f);
	EXPECT_FLOAT_EQ(e->v.angles[1], 9.0f);
	EXPECT_FLOAT_EQ(e->v.velocity[0], 400.0f);
	EXPECT_FLOAT_EQ(e->v.absmin[0], 514.0f); // relinked where it went
}

TEST_F(PhysTest, TheErrorCheckReportsAndMendsBrokenEdicts)
{
	Level("room");
	Cvar_Set("sv_check_errors", "1");
	edict_t *state = Point(MOVETYPE_NONE, 0, 0, 0);
	pfnPvAllocEntPrivateData(state, 16);
	state->v.gamestate = 3;
	edict_t *moved = Point(MOVETYPE_NONE, 0, 0, 0);
	moved->v.pContainingEntity = state;
	edict_t *trashed = Point(MOVETYPE_NONE, 0, 0, 0);
	static char not_a_block[64];
	trashed->pvPrivateData = not_a_block;
	edict_t *fast = Point(MOVETYPE_NONE, 0, 0, 0);
	pfnPvAllocEntPrivateData(fast, 16);
	fast->v.velocity[0] = 5000.0f;
	Printed();

	SV_Physics();
	const std::string out = Printed();
	const std::string n = std::to_string(NUM_FOR_EDICT(state));
	EXPECT_TRUE(Has(out, "Entity testbox[" + n + "] uses gamestate 3")) << out;
	EXPECT_TRUE(Has(out, "Entity testbox (" + std::to_string(NUM_FOR_EDICT(moved)) + ") has invalid container, fixed."));
	EXPECT_EQ(moved->v.pContainingEntity, moved);
	EXPECT_TRUE(Has(out, "Entity testbox (" + std::to_string(NUM_FOR_EDICT(trashed)) + ") trashed private data."));
	EXPECT_EQ(trashed->pvPrivateData, nullptr);
	EXPECT_EQ(fast->v.velocity[0], 2000.0f); // one that passes has its velocity checked

	// only while the level is active
	sv.state = ss_loading;
	fast->v.velocity[0] = 5000.0f;
	SV_Physics();
	sv.state = ss_active;
	EXPECT_EQ(fast->v.velocity[0], 5000.0f);
}
