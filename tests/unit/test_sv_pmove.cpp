// Player-move hosting and command execution on a generated map of 16-unit
// cells, with the sample game's movement: walking, walls, steps, jumps and
// ducking; the split and speed checks of commands; the bounds put on what the
// library hands back; touches; custom physents through the trace hook; the
// physent lists; bot commands and the info-buffer slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sv_level_support.h"
#include "server.h"
#include "sv_game.h"
#include "sv_clinfo.h"
#include "sv_opcmds.h"
#include "sv_pmove.h"
#include "sv_signon.h"
#include "sv_snapshot.h"
#include "zone.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "gameinfo.h"
#include "infostring.h"
#include "mathlib.h"
#include "pm_trace.h"
#include "net_buffer.h"
#include "bspfile.h"

namespace {

const int kJump = 1 << 1, kDuck = 1 << 2; /* the sample game's buttons */

/*
 * "walk": x 0..384, y 0..128. Floor 0 for x < 192, 16 (a step) for x 192..256,
 * 48 (a ledge only a jump reaches) beyond, up to the wall at x 384; ceiling
 * 192, with a current in the cell at (320, 112, 176). South of it, y -64..0
 * and x 0..128, a tunnel 48 high. "*1" is a trigger
 * slab at x 96..112; "*2" a wall slab at x 160..176 that tests give an edict.
 */
std::string WalkMap()
{
	std::string cells;
	// The comma goes before a cell rather than after it, so the first cell has none and the list
	// needs no trimming at the end.
	auto add = [&](int x, int y, int z) {
		cells += (cells.empty() ? "" : ",") + std::string("[") + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + "]";
	};
	// Column 13, for example, covers x 208..224 and starts at cell 1, so its floor is at 16.
	// Column 16 starts at x 256 with cell 3, a floor at 48, which is 32 above the step before it.
	auto floor_of = [](int x) { return x < 12 ? 0 : x < 16 ? 1
														   : 3; }; /* in cells */
	// Cells run up to z index 11, which puts the ceiling at 12 * 16 = 192. Cell (20, 7, 11) is
	// left out here because the "liquids" list below supplies it with its own contents.
	for (int x = 0; x < 24; x++)
		for (int y = 0; y < 8; y++)
			for (int z = floor_of(x); z < 12; z++)
				if (x != 20 || y != 7 || z != 11)
					add(x, y, z);
	// Three cells make the tunnel 48 high: the ducked hull of 36 fits under it and the standing
	// one of 72 does not. The ducking test depends on both.
	for (int x = 0; x < 8; x++)
		for (int y = -4; y < 0; y++)
			for (int z = 0; z < 3; z++)
				add(x, y, z);
	// The text is handed to the shell between single quotes, so it may hold double quotes but no
	// single one. The contents value -9 is what the callbacks test reads back as
	// CONTENTS_CURRENT_0.
	return "{\"cell_size\": 16, \"cells\": [" + cells + "], \"liquids\": [[20, 7, 11, -9]]" +
		", \"submodels\": [[[96, 0, 0], [112, 128, 64]], [[160, 0, 0], [176, 128, 128]]],"
		" \"entities\": [{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_deathmatch\", \"origin\": \"32 64 40\"},"
		" {\"classname\": \"trigger_once\", \"model\": \"*1\"}]}";
}

// Filled by the callback below, one entry for each piece of a command that is run, so a split
// command shows as several entries. They are globals because the library table takes plain
// functions with no context argument.
std::vector<int> cmd_msecs, cmd_impulses;
void RecordCmdStart(const edict_t *, const usercmd_t *cmd, unsigned int)
{
	cmd_msecs.push_back(cmd->msec);
	cmd_impulses.push_back(cmd->impulse);
}

// Pairs in call order, the touched edict first. The order matters, as the test compares the first
// two entries.
std::vector<std::pair<int, int>> touches;
void RecordTouch(edict_t *touched, edict_t *other)
{
	touches.push_back({ NUM_FOR_EDICT(touched), NUM_FOR_EDICT(other) });
}

class PMoveTest : public ClientsLevelFixture
{
  protected:
	// The order counts: the map has to exist and the hulls have to be in the game info before
	// StartLevel. The function tables are copied after it, so that what is put back is the state
	// each test began with.
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_EQ(system(("python3 '" + Source() + "/tests/tools/bspgen.py' spec vudud/maps/walk.bsp '" + WalkMap() + "'").c_str()), 0);
		// Room for the three players of the physent test, and for the bot and the player of the
		// bot test.
		Cvar_FullSet("maxplayers", "4", CVAR_LATCH);
		/* the brush hulls of the generated maps: 1 standing, 2 large, 3 ducked */
		const float hmins[4][3] = { { 0, 0, 0 }, { -16, -16, -36 }, { -32, -32, -32 }, { -16, -16, -18 } };
		const float hmaxs[4][3] = { { 0, 0, 0 }, { 16, 16, 36 }, { 32, 32, 32 }, { 16, 16, 18 } };
		memcpy(SI.GameInfo->client_mins, hmins, sizeof(hmins));
		memcpy(SI.GameInfo->client_maxs, hmaxs, sizeof(hmaxs));
		ASSERT_TRUE(StartLevel("walk"));
		saved = svgame.dllFuncs;
		saved_phys = svgame.physFuncs;
		cmd_msecs.clear();
		cmd_impulses.clear();
		touches.clear();
	}
	void TearDown() override
	{
		// The tables go back before the base class tears the level down, so none of the recording
		// or corrupting callbacks is still installed while that happens.
		svgame.dllFuncs = saved;
		svgame.physFuncs = saved_phys;
		ClientsLevelFixture::TearDown();
	}
	static std::string Source()
	{
		// Without the variable the generator is looked for under the current directory, so the
		// test must then be started from the top of the source tree.
		const char *s = getenv("ORVO_SOURCE_DIR");
		return s ? s : ".";
	}

	/* a spawned player put in the game by the library, standing at origin */
	sv_client_t *Player(int slot, float x, float y, float z)
	{
		const float org[3] = { x, y, z };
		sv_client_t *cl = PutClient(slot, cs_spawned, org);
		// The library's put-in may choose a spawn spot and a hull of its own. Origin and size are
		// therefore written again after it, and the edict is linked last so that the world knows
		// it by its final place and bounds.
		svgame.dllFuncs.pfnClientPutInServer(cl->edict);
		VectorCopy(org, cl->edict->v.origin);
		SV_SetMinMaxSize(cl->edict, svgame.player_mins[0], svgame.player_maxs[0]);
		SV_LinkEdict(cl->edict, false);
		// A command is refused while next_movetime lies ahead of the clock, so a value left over
		// from earlier commands in this slot could keep the player from moving.
		cl->next_movetime = 0.0;
		return cl;
	}

	/* n commands of msec each, walking at yaw with the buttons (from command press_at on) */
	void Walk(sv_client_t *cl, int n, float forward, float yaw, int buttons = 0, int press_at = 0, int msec = 20)
	{
		for (int i = 0; i < n; i++)
		{
			usercmd_t cmd;
			memset(&cmd, 0, sizeof(cmd));
			cmd.msec = (byte)msec;
			cmd.forwardmove = forward;
			cmd.viewangles[1] = yaw;
			// With press_at 4, commands 0 to 3 run with the buttons up and command 4 is a fresh
			// press. With press_at 0 they are down from the first command and stay down.
			cmd.buttons = (unsigned short)(i >= press_at ? buttons : 0);
			svs.currentPlayer = cl;
			SV_RunCmd(cl, &cmd, i);
		}
	}

	/* an edict with a brush submodel of the map */
	edict_t *Brush(const char *model, int solid)
	{
		// Solidity and model are set before the link, which has to file the edict by its final
		// kind and bounds. The caller gets the edict and can compare its number with physents and
		// touches.
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString("func_wall");
		e->v.solid = solid;
		e->v.movetype = MOVETYPE_PUSH;
		SV_SetModel(e, model);
		SV_LinkEdict(e, false);
		return e;
	}

	DLL_FUNCTIONS saved;
	physics_interface_t saved_phys;
};

} // namespace

// Each row puts slot 0 in again and walks it at yaw 0, straight along +x. The limits follow from
// the hull, 16 to each side and 36 down: the wall at 384 stops the origin near 368, the ledge face
// at 256 near 240, and a player at rest on the floors 0, 16 and 48 has its origin near 36, 52 and
// 84.
TEST_F(PMoveTest, CommandsWalkStepJumpAndStopAtWalls)
{
	struct Row
	{
		const char *what;
		// Starts are one unit above the resting height, as 37 over the floor at 0, so the player
		// does not begin embedded in the floor.
		float x, y, z; /* start; the floor under it is at z - 36 */
		int n, buttons, press_at;
		float min_x, max_x, min_z, max_z; /* where it ends */
	} rows[] = {
		{ "walk on the floor", 32, 64, 37, 10, 0, 0, 40, 150, 35, 37.5f },
		{ "step up 16 units", 150, 64, 37, 25, 0, 0, 200, 240, 51, 53.5f },
		{ "a ledge too high to walk onto", 200, 64, 53, 60, 0, 0, 230, 240.5f, 51, 53.5f },
		{ "a jump from the ground reaches the ledge", 200, 64, 53, 60, kJump, 4, 241, 368.5f, 83, 85.5f },
		{ "a jump held down jumps once", 200, 64, 53, 60, kJump, 0, 230, 240.5f, 51, 53.5f },
		{ "the wall at the end", 300, 64, 85, 60, 0, 0, 360, 368.5f, 83, 85.5f },
	};
	for (const Row &r : rows)
	{
		sv_client_t *cl = Player(0, r.x, r.y, r.z);
		Walk(cl, r.n, 320, 0, r.buttons, r.press_at);
		const float *o = cl->edict->v.origin;
		EXPECT_TRUE(o[0] >= r.min_x && o[0] <= r.max_x && o[2] >= r.min_z && o[2] <= r.max_z)
			<< r.what << ": ended at " << o[0] << " " << o[1] << " " << o[2];
		// At yaw 0 nothing should push the player sideways, so a drift in y means a wrong
		// direction or a bad slide along a wall.
		EXPECT_NEAR(o[1], r.y, 0.5f) << r.what;
		// Without this check a player still in the air could pass by crossing the expected height
		// at the last command.
		EXPECT_TRUE((unsigned)cl->edict->v.flags & ENTFLAG_ON_GROUND) << r.what;
	}
}

TEST_F(PMoveTest, DuckingTakesTheSmallHullAndStandsOnlyWhereTheTallOneFits)
{
	sv_client_t *cl = Player(0, 64, 64, 37);
	edict_t *ent = cl->edict;

	// Two idle commands let the player drop the last unit to the floor, so that the duck begins on
	// the ground.
	Walk(cl, 2, 0, 0);
	Walk(cl, 1, 0, 0, kDuck);
	EXPECT_TRUE((unsigned)ent->v.flags & ENTFLAG_DUCKING);
	EXPECT_FLOAT_EQ(ent->v.mins[2], svgame.player_mins[1][2]);
	EXPECT_FLOAT_EQ(ent->v.maxs[2], svgame.player_maxs[1][2]);
	// The origin sits in the middle of the hull, so it falls from about 36 to about 18 when the
	// half height goes from 36 to 18. The tolerance of 1 also covers a small gap above the floor.
	EXPECT_NEAR(ent->v.origin[2], 19.0f, 1.0f) << "the feet stay on the floor";

	Walk(cl, 1, 0, 0);
	EXPECT_FALSE((unsigned)ent->v.flags & ENTFLAG_DUCKING) << "room to stand";
	EXPECT_FLOAT_EQ(ent->v.maxs[2], svgame.player_maxs[0][2]);
	EXPECT_NEAR(ent->v.origin[2], 37.0f, 1.0f);

	// ducked into the 48-unit tunnel: released, the player stays ducked and can walk on
	Walk(cl, 1, 0, 0, kDuck);
	// y -32 is the middle of the tunnel, where the hull spans -48..-16 and clears both sides. The
	// origin is written directly, so the edict must be linked again before the next command.
	VectorSet(ent->v.origin, 64, -32, 19);
	SV_LinkEdict(ent, false);
	Walk(cl, 10, 320, 0);
	EXPECT_TRUE((unsigned)ent->v.flags & ENTFLAG_DUCKING) << "no room to stand";
	EXPECT_FLOAT_EQ(ent->v.maxs[2], svgame.player_maxs[1][2]);
	EXPECT_GT(ent->v.origin[0], 66.0f) << "ducked players walk, slowly";
}

// A command longer than 50 ms is run as two halves, and each half is halved again while it is
// still too long: 200 gives 100 and 100, then four pieces of 50. The impulse goes with the first
// piece alone, so one key press does not act several times.
TEST_F(PMoveTest, LongCommandsRunAsHalvesAndEarlyOnesNotAtAll)
{
	struct Row
	{
		int msec, impulse;
		std::vector<int> msecs, impulses;
	} rows[] = {
		{ 50, 7, { 50 }, { 7 } },
		{ 51, 7, { 25, 25 }, { 7, 0 } },
		{ 200, 9, { 50, 50, 50, 50 }, { 9, 0, 0, 0 } },
	};
	sv_client_t *cl = Player(0, 64, 64, 37);
	svgame.dllFuncs.pfnCmdStart = RecordCmdStart;
	for (const Row &r : rows)
	{
		cmd_msecs.clear();
		cmd_impulses.clear();
		const double before = cl->timebase;
		usercmd_t cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.msec = (byte)r.msec;
		cmd.impulse = (byte)r.impulse;
		SV_RunCmd(cl, &cmd, 0);
		EXPECT_EQ(cmd_msecs, r.msecs) << r.msec;
		EXPECT_EQ(cmd_impulses, r.impulses) << r.msec;
		// The edict keeps the impulse of the whole command, although the later pieces carry 0.
		EXPECT_EQ(cl->edict->v.impulse, r.impulse) << r.msec;
		// For 51 the expected time is 51 & ~1 = 50 ms, two pieces of 25. The formula drops one bit
		// once, which suits these rows; a length such as 102 would lose time at the second halving
		// too and need its own figure.
		EXPECT_NEAR(cl->timebase - before, (r.msec & ~(r.msec > 50 ? 1 : 0)) / 1000.0, 1e-6) << "an odd millisecond is not run";
	}

	// a command ahead of the client's time: not run, one warning for the run of them, kicked past the limit
	Cvar_Set("sv_speedhack_warns", "1");
	Cvar_Set("sv_speedhack_kick", "1");
	cmd_msecs.clear();
	usercmd_t cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.msec = 10;
	// Ten seconds ahead of the clock, far outside any tolerance, so both commands below are
	// refused.
	cl->next_movetime = com.realtime + 10.0;
	const double last = cl->last_movetime;
	SV_RunCmd(cl, &cmd, 0);
	SV_RunCmd(cl, &cmd, 0);
	EXPECT_TRUE(cmd_msecs.empty());
	// A refused command still adds its length to last_movetime: two of 10 ms make 0.02 s.
	EXPECT_NEAR(cl->last_movetime - last, 0.02, 1e-9);
	// The first refusal sets speedhack_warned, which silences the second one, so two refusals
	// count as one warning.
	EXPECT_EQ(cl->speedhack_warns, 1);
	EXPECT_NE(Printed().find("time is faster than server time (speedhack?)"), std::string::npos);
	EXPECT_EQ(cl->state, cs_spawned);
	cl->speedhack_warned = false; /* as a command that ran in between would */
	SV_RunCmd(cl, &cmd, 0);
	// The count now passes the kick limit of 1, and the client is dropped by this same command.
	EXPECT_EQ(cl->speedhack_warns, 2);
	EXPECT_NE(cl->state, cs_spawned) << "dropped for speedhacking";
}

/* the library's move leaves out-of-range values in the record */
struct Corruption
{
	// One row of the test: a function that spoils the record in place of a move, and a piece of
	// the console text that has to follow.
	const char *what;
	void (*apply)(playermove_t *pm);
	const char *message;
};

void BadUsehull(playermove_t *pm)
{
	pm->usehull = 9;
}
void BadTouchCount(playermove_t *pm)
{
	// The indices are out of range as well as the count, so cutting the count alone would still
	// leave touches that name no physent. The loop stops at MAX_PHYSENTS to stay inside the array.
	pm->numtouch = 100000;
	for (int i = 0; i < MAX_PHYSENTS; i++)
		pm->touchindex[i].ent = 100000 + i;
}
void NegativeCounts(playermove_t *pm)
{
	pm->numphysent = -5;
	pm->numvisent = -1;
	pm->nummoveent = -7;
	pm->numtouch = -3;
}
void BadTouchEntity(playermove_t *pm)
{
	// Two different faults: -4 is no physent index at all, while 0 is a valid index whose physent
	// names an entity that does not exist.
	pm->numtouch = 2;
	pm->touchindex[0].ent = -4;
	pm->touchindex[1].ent = 0;
	pm->physents[0].info = 123456;
}
void BadGround(playermove_t *pm)
{
	// The index of the ground physent is valid here; it is the entity number stored in that
	// physent that is not.
	pm->onground = 0;
	pm->physents[0].info = -2;
}
void HugeCounts(playermove_t *pm)
{
	pm->numphysent = 1 << 30;
	pm->numvisent = 601;
	pm->nummoveent = 65;
	// Called while the counts are still wrong, before the host gets the record back, so the traces
	// have to limit their own loops. The texture call adds a physent index, 700, that is out of
	// range too.
	pm->PM_PlayerTrace(pm->origin, pm->origin, 0, -1); /* the callbacks see the count too */
	pm->PM_TraceLine(pm->origin, pm->origin, PM_TRACELINE_ANYVISIBLE, 0, -1);
	pm->PM_TraceTexture(700, pm->origin, pm->origin);
}

// The move callback has no argument for the row, so the test sets this pointer before each
// command. It points into an array local to the test and is of no use after it.
const Corruption *active_corruption;
void CorruptingMove(playermove_t *pm, qboolean)
{
	active_corruption->apply(pm);
}

TEST_F(PMoveTest, WhatTheLibraryLeavesOutOfRangeIsCutAndTold)
{
	const Corruption rows[] = {
		{ "usehull", BadUsehull, "usehull to 9" },
		{ "numtouch", BadTouchCount, "numtouch to 100000" },
		{ "negative counts", NegativeCounts, "numphysent to -5" },
		{ "touch entity", BadTouchEntity, "a touch names" },
		{ "ground entity", BadGround, "ground physent 0 names entity -2" },
		{ "huge counts", HugeCounts, "numvisent to 601" },
	};
	sv_client_t *cl = Player(0, 64, 64, 37);
	for (const Corruption &r : rows)
	{
		active_corruption = &r;
		svgame.dllFuncs.pfnPM_Move = CorruptingMove;
		// Empties the captured text, so that the message looked for below has to come from this
		// row's command.
		Printed();
		Walk(cl, 1, 0, 0);
		const std::string out = Printed();
		EXPECT_NE(out.find(r.message), std::string::npos) << r.what << ": " << out;
		EXPECT_EQ(cl->state, cs_spawned) << r.what;
		// The record outlives the command, so the values left after the cut can be read here. The
		// touch count has to be 0 in each row, even where two touches were reported, because none
		// of them names a real entity.
		const playermove_t *pm = svgame.pmove;
		EXPECT_TRUE(pm->numphysent >= 0 && pm->numphysent <= MAX_PHYSENTS) << r.what;
		EXPECT_TRUE(pm->numvisent >= 0 && pm->numvisent <= MAX_PHYSENTS) << r.what;
		EXPECT_TRUE(pm->nummoveent >= 0 && pm->nummoveent <= MAX_MOVEENTS) << r.what;
		EXPECT_EQ(pm->numtouch, 0) << r.what;
		EXPECT_TRUE(pm->usehull >= 0 && pm->usehull < MAX_PLAYER_HULLS) << r.what;
		EXPECT_FLOAT_EQ(cl->edict->v.maxs[2], svgame.player_maxs[0][2]) << r.what;
	}
}

TEST_F(PMoveTest, TouchesOfTheMoveReachTheLibrary)
{
	// the trigger slab at x 96..112 fires once the player walks through it
	sv_client_t *cl = Player(0, 40, 64, 37);
	// Five commands of 20 ms at 320 units a second cover at most 32 units. From x 40 the hull's
	// front then reaches at most 88, short of the slab at 96.
	Walk(cl, 5, 320, 0);
	EXPECT_EQ(Printed().find("trigger trigger_once fired"), std::string::npos) << "not there yet";
	Walk(cl, 20, 320, 0);
	EXPECT_NE(Printed().find("trigger trigger_once fired by player"), std::string::npos);

	// a wall the move meets is touched both ways, the player's velocity restored afterwards
	edict_t *wall = Brush("*2", SOLID_BSP);
	svgame.dllFuncs.pfnTouch = RecordTouch;
	// At x 130 the hull spans 114..146, past the trigger that ends at 112 and short of the wall at
	// 160. The first touch recorded is therefore the wall's.
	VectorSet(cl->edict->v.origin, 130, 64, 37);
	SV_LinkEdict(cl->edict, false);
	Walk(cl, 15, 320, 0);
	const int w = NUM_FOR_EDICT(wall), p = NUM_FOR_EDICT(cl->edict);
	ASSERT_GE(touches.size(), 2u);
	EXPECT_EQ(touches[0], std::make_pair(w, p));
	EXPECT_EQ(touches[1], std::make_pair(p, w));
	EXPECT_LT(cl->edict->v.origin[0], 160.0f - 16.0f + 0.5f);

	// frozen world: no touches
	touches.clear();
	// The player still stands against the wall and pushes into it, so touches would be recorded if
	// the flag did not hold them back. It is cleared afterwards because the server state is
	// shared.
	sv.hostflags = SVF_PLAYERSONLY;
	Walk(cl, 5, 320, 0);
	EXPECT_TRUE(touches.empty());
	sv.hostflags = 0;
}

// What the clip hook was last asked about, and how often; the test sets the count to 0 before it
// relies on it.
int hook_calls, hook_info;
void BlockingClip(physent_t *pe, const float *start, float *mins, float *maxs, const float *end, pmtrace_t *tr)
{
	(void)start, (void)mins, (void)maxs, (void)end;
	hook_calls++;
	hook_info = pe->info;
	// All solid with fraction 0 means the trace got nowhere, so the move finds no free position to
	// step to.
	tr->allsolid = true; /* everything inside the custom entity's box region is solid */
	tr->startsolid = true;
	tr->fraction = 0.0f;
}

TEST_F(PMoveTest, CustomPhysentsClipThroughTheLibraryHook)
{
	edict_t *custom = Brush("*2", SOLID_CUSTOM);
	sv_client_t *cl = Player(0, 130, 64, 37);

	// without the library's hook a custom physent never blocks
	Walk(cl, 15, 320, 0);
	// The slab ends at x 176, so an origin past 180 cannot have been stopped at its near face,
	// which would hold it near 144.
	EXPECT_GT(cl->edict->v.origin[0], 180.0f) << "walked through";

	// the hook decides: the player cannot even test its own position next to it
	svgame.physFuncs.ClipPMoveToEntity = BlockingClip;
	hook_calls = 0;
	VectorSet(cl->edict->v.origin, 130, 64, 37);
	SV_LinkEdict(cl->edict, false);
	Walk(cl, 15, 320, 0);
	EXPECT_GT(hook_calls, 0);
	EXPECT_EQ(hook_info, NUM_FOR_EDICT(custom));
	EXPECT_NEAR(cl->edict->v.origin[0], 130.0f, 0.5f) << "held by the hook";

	// called directly
	physent_t pe;
	memset(&pe, 0, sizeof(pe));
	pmtrace_t tr;
	memset(&tr, 0, sizeof(tr));
	vec3_t a = { 0, 0, 0 }, b = { 10, 0, 0 }, mins = { -1, -1, -1 }, maxs = { 1, 1, 1 };
	svgame.physFuncs.ClipPMoveToEntity = NULL;
	// Set beforehand so the result shows that the call itself clears the trace when there is no
	// hook, and does not leave the caller's values in place.
	tr.allsolid = true;
	SV_ClipPMoveToEntity(&pe, a, mins, maxs, b, &tr);
	EXPECT_FALSE(tr.allsolid);
}

// The players stand at x 64, 130 and 360. The last is 296 away, and 280 even from the edge of its
// hull, so it stays outside the 256 units around the first one. Health, deadflag and the cvar are
// all set again in each row, so rows do not depend on their order.
TEST_F(PMoveTest, PhysentsAreTheSolidsAroundThePlayer)
{
	sv_client_t *cl = Player(0, 64, 64, 37);
	sv_client_t *other = Player(1, 130, 64, 37);
	sv_client_t *far = Player(2, 360, 64, 85);
	edict_t *wall = Brush("*2", SOLID_BSP);
	for (sv_client_t *c : { cl, other, far })
		c->edict->v.modelindex = wall->v.modelindex; /* a model, so they can be physents */

	struct Row
	{
		const char *what;
		float corpse_health;
		int deadflag;
		const char *corpse_solid;
		bool other_in;
	} rows[] = {
		{ "a live player", 100, 0, "0", true },
		{ "a corpse", 0, 0, "0", false },
		{ "a corpse when corpses are solid", 0, 0, "1", true },
		{ "dead for good", 100, 2, "0", false },
		{ "dead for good, corpses solid", 100, 2, "1", true },
	};
	for (const Row &r : rows)
	{
		other->edict->v.health = r.corpse_health;
		other->edict->v.deadflag = r.deadflag;
		Cvar_Set("sv_corpse_solid", r.corpse_solid);
		// The index is that of the player being moved, counted from 0. It is what keeps this
		// player out of its own list.
		svgame.pmove->player_index = 0;
		SV_BuildPhysEnts(svgame.pmove, cl->edict->v.origin);
		const playermove_t *pm = svgame.pmove;
		ASSERT_GE(pm->numphysent, 1) << r.what;
		EXPECT_EQ(pm->physents[0].info, 0) << "the world comes first";
		bool other_in = false, far_in = false, self_in = false, wall_in = false;
		for (int i = 0; i < pm->numphysent; i++)
		{
			other_in |= pm->physents[i].info == NUM_FOR_EDICT(other->edict);
			far_in |= pm->physents[i].info == NUM_FOR_EDICT(far->edict);
			self_in |= pm->physents[i].info == NUM_FOR_EDICT(cl->edict);
			if (pm->physents[i].info == NUM_FOR_EDICT(wall))
			{
				wall_in = true;
				// A brush is clipped against its model's hulls, so its physent carries the model
				// and no box of its own.
				EXPECT_TRUE(pm->physents[i].model != NULL && VectorIsNull(pm->physents[i].mins));
			}
			if (pm->physents[i].info == NUM_FOR_EDICT(other->edict))
			{
				EXPECT_STREQ(pm->physents[i].name, "player");
				// Slot 1 is player 2, since edict 0 is the world and the players are numbered from
				// 1.
				EXPECT_EQ(pm->physents[i].player, 2);
			}
		}
		EXPECT_EQ(other_in, r.other_in) << r.what;
		EXPECT_FALSE(far_in) << "beyond 256 units";
		EXPECT_FALSE(self_in);
		EXPECT_TRUE(wall_in);
		EXPECT_EQ(pm->visents[0].info, 0);
		EXPECT_GE(pm->numvisent, pm->numphysent) << "every physent is also visible";
	}
}

TEST_F(PMoveTest, BotsRunTheirCommandsThroughTheSameExecution)
{
	edict_t *bot = SV_FakeConnect("walker");
	ASSERT_NE(bot, nullptr);
	sv_client_t *botcl = SV_ClientFromEdict(bot, true);
	svgame.dllFuncs.pfnClientPutInServer(bot);
	SV_SetMinMaxSize(bot, svgame.player_mins[0], svgame.player_maxs[0]);
	VectorSet(bot->v.origin, 32, 64, 37);
	SV_LinkEdict(bot, false);

	// Cleared first, so that the check after the loop can tell a restored value from the bot left
	// behind as current player.
	svs.currentPlayer = NULL;
	const float angles[3] = { 0, 90, 0 };
	for (int i = 0; i < 10; i++)
		pfnRunPlayerMove(bot, angles, 320, 0, 0, 5, 3, 20);
	EXPECT_GT(bot->v.origin[1], 72.0f) << "walked along +y";
	// The commands were given buttons 5, yet the stored last command has none, while its impulse
	// and angles are kept.
	EXPECT_EQ(botcl->lastcmd.buttons, 0);
	EXPECT_EQ(botcl->lastcmd.impulse, 3);
	EXPECT_FLOAT_EQ(botcl->lastcmd.viewangles[1], 90.0f);
	EXPECT_EQ(svs.currentPlayer, nullptr) << "the previous current player comes back";

	// a real player is left alone; an edict that is no spawned client is refused
	sv_client_t *cl = Player(1, 64, 64, 37);
	pfnRunPlayerMove(cl->edict, angles, 320, 0, 0, 0, 0, 20);
	EXPECT_FLOAT_EQ(cl->edict->v.origin[1], 64.0f);
	Printed();
	pfnRunPlayerMove(svgame.edicts, angles, 320, 0, 0, 0, 0, 20);
	EXPECT_NE(Printed().find("SV_ClientThink: fakeclient is not spawned!"), std::string::npos);

	// paused: nothing
	const float before = bot->v.origin[1];
	sv.paused = true;
	pfnRunPlayerMove(bot, angles, 320, 0, 0, 0, 0, 20);
	sv.paused = false;
	EXPECT_FLOAT_EQ(bot->v.origin[1], before);
}

TEST_F(PMoveTest, InfoBuffersOfTheLibrary)
{
	sv_client_t *cl = Player(0, 64, 64, 37);
	Info_SetValueForKey(cl->userinfo, "name", "pat", MAX_INFO_STRING);
	edict_t *loose = SV_AllocEdict();

	// The edict picks the buffer: none gives the local info, the world the server info, a client
	// its own user info. A live edict without a client gets an empty one-byte buffer and a console
	// message, and a freed one falls back to the local info.
	EXPECT_EQ(pfnGetInfoKeyBuffer(NULL), localinfo);
	EXPECT_EQ(pfnGetInfoKeyBuffer(svgame.edicts), Cvar_Serverinfo());
	EXPECT_EQ(pfnGetInfoKeyBuffer(cl->edict), cl->userinfo);
	Printed();
	char *none = pfnGetInfoKeyBuffer(loose);
	EXPECT_STREQ(none, "");
	EXPECT_NE(Printed().find("SV_GetClientUserinfo: client is not connected!"), std::string::npos);
	pfnSetKeyValue(none, "team", "a value far longer than the one byte this buffer has");
	EXPECT_STREQ(none, "") << "the buffer of no client takes no keys";
	SV_FreeEdict(loose);
	EXPECT_EQ(pfnGetInfoKeyBuffer(loose), localinfo) << "a free edict";

	// the local info holds far more than a user info
	localinfo[0] = '\0';
	const std::string value(50, 'v');
	for (int i = 0; i < 8; i++)
	{
		const std::string key = "k" + std::to_string(i);
		pfnSetKeyValue(localinfo, key.c_str(), value.c_str());
		pfnSetKeyValue(cl->userinfo, key.c_str(), value.c_str());
	}
	EXPECT_EQ(std::string(Info_ValueForKey(localinfo, "k7")), value);
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "k7"), "") << "past 256 characters";
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "name"), "pat");
	// A short pair still goes in after the long ones were refused, so a refusal leaves the string
	// usable and the name intact.
	pfnSetKeyValue(cl->userinfo, "team", "red");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "team"), "red");
	pfnSetKeyValue(cl->userinfo, "*sid", "1");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "*sid"), "") << "star keys are the engine's";
	// The local info is a global of the engine, so it is emptied again for whatever runs next.
	localinfo[0] = '\0';
}

TEST_F(PMoveTest, FixedAnglesKeepTheViewAgainstTheCommand)
{
	sv_client_t *cl = Player(0, 64, 64, 37);
	cl->edict->v.fixangle = 1;
	VectorSet(cl->edict->v.v_angle, 0, 45, 0);
	Walk(cl, 10, 320, 90);
	EXPECT_FLOAT_EQ(cl->edict->v.v_angle[1], 45.0f);
	const float dx = cl->edict->v.origin[0] - 64, dy = cl->edict->v.origin[1] - 64;
	EXPECT_GT(dx, 5.0f);
	// At 45 degrees x and y grow alike; the command's 90 degrees would have moved the player along
	// y and left dx at 0.
	EXPECT_NEAR(dx, dy, 0.5f) << "walked the fixed way, not the command's";

	cl->edict->v.fixangle = 0;
	Walk(cl, 1, 0, 90);
	EXPECT_FLOAT_EQ(cl->edict->v.v_angle[1], 90.0f);
	EXPECT_FLOAT_EQ(cl->edict->v.angles[1], 90.0f);
}

TEST_F(PMoveTest, CallbacksOfTheRecord)
{
	sv_client_t *cl = Player(0, 64, 64, 37);
	edict_t *wall = Brush("*2", SOLID_BSP);
	playermove_t *pm = svgame.pmove;
	pm->player_index = 0;
	SV_BuildPhysEnts(pm, cl->edict->v.origin);
	int wall_pe = -1;
	for (int i = 0; i < pm->numphysent; i++)
		if (pm->physents[i].info == NUM_FOR_EDICT(wall))
			wall_pe = i;
	// Index 0 is the world, so a wall that was found lies above it.
	ASSERT_GT(wall_pe, 0);

	// a list flag the trace does not know leaves the last result as it was
	const float a[3] = { 64, 64, 37 }, b[3] = { 150, 64, 37 };
	pmtrace_t *first = pm->PM_TraceLine(a, b, PM_TRACELINE_PHYSENTSONLY, PM_HULL_STANDING, -1);
	EXPECT_EQ(first->ent, wall_pe);
	EXPECT_NEAR(first->endpos[0], 160 - 16, 0.1f);
	// A copy is needed because the callback returns the same storage each time; comparing through
	// the pointer would compare the result with itself. The ends are swapped below, so a trace
	// that did run would change it.
	const pmtrace_t copy = *first;
	pmtrace_t *again = pm->PM_TraceLine(b, a, 2, PM_HULL_STANDING, -1);
	EXPECT_EQ(again, first);
	EXPECT_EQ(memcmp(again, &copy, sizeof(copy)), 0);
	// With the wall ignored nothing lies before x 150, so no entity is hit.
	EXPECT_EQ(pm->PM_TraceLine(a, b, PM_TRACELINE_PHYSENTSONLY, PM_HULL_STANDING, wall_pe)->ent, -1) << "ignored";

	// the brush's own hull for a point, from the side
	trace_t tr;
	memset(&tr, 0, sizeof(tr));
	tr.fraction = 1.0f;
	tr.allsolid = true;
	const float m1[3] = { 100, 64, 64 }, m2[3] = { 200, 64, 64 };
	// A point starting at x 100 meets the face at 160 after 60 of 100 units, fraction 0.6. The
	// standing hull would have stopped 16 units sooner, at 0.44.
	EXPECT_NEAR(pm->PM_TraceModel(&pm->physents[wall_pe], m1, m2, &tr), 0.6f, 0.01f);
	EXPECT_NEAR(tr.endpos[0], 160.0f, 1.0f);
	EXPECT_FLOAT_EQ(tr.plane.normal[0], -1.0f);
	EXPECT_EQ(tr.ent, nullptr);
	EXPECT_EQ(pm->usehull, PM_HULL_STANDING) << "the hull is put back";

	// currents count as water, the true contents go out
	const float current[3] = { 328, 120, 184 };
	int truecont = 0;
	EXPECT_EQ(pm->PM_PointContents(current, &truecont), CONTENTS_WATER);
	EXPECT_EQ(truecont, CONTENTS_CURRENT_0);
	EXPECT_EQ(pm->PM_PointContents(a, NULL), CONTENTS_EMPTY);

	// the surface under the player, for ground physents only
	const float down[3] = { 64, 64, -10 };
	EXPECT_NE(pm->PM_TraceTexture(0, a, down), nullptr);
	EXPECT_NE(pm->PM_TraceSurface(0, a, down), nullptr);
	// The nearest bad index on either side of the list: -1 below it and numphysent just past its
	// end.
	EXPECT_EQ(pm->PM_TraceTexture(-1, a, down), nullptr);
	EXPECT_EQ(pm->PM_TraceSurface(pm->numphysent, a, down), nullptr);

	// touches: each physent once, and no more than the list holds
	pmtrace_t t;
	memset(&t, 0, sizeof(t));
	VectorSet(pm->velocity, 5, 6, 7);
	pm->numtouch = 0;
	pm->PM_StuckTouch(wall_pe, &t);
	pm->PM_StuckTouch(wall_pe, &t);
	EXPECT_EQ(pm->numtouch, 1);
	// The touch stores the record's velocity at that moment, here the z of 7.
	EXPECT_FLOAT_EQ(pm->touchindex[0].deltavelocity[2], 7.0f);
	pm->numtouch = MAX_PHYSENTS;
	Printed();
	// A number not yet in the list, so it is the limit that turns it away and not the check for
	// duplicates.
	pm->PM_StuckTouch(-7, &t);
	EXPECT_EQ(pm->numtouch, MAX_PHYSENTS);
	EXPECT_NE(Printed().find("PM_StuckTouch: MAX_TOUCHENTS limit exceeded"), std::string::npos);
	pm->numtouch = 0;

	// particles go to everyone reliably, their values cut to the bytes
	struct Row
	{
		float org[3];
		int color;
		float life;
		int zpos, zvel;
		// The expected bytes of the first row are 2 * 3 * 16 = 96 for the direction and 2.5 * 8 =
		// 20 for the life. The other rows exceed the range: 1600 is cut to 127, -1600 to -128, a
		// life of 800 to 255 and a negative one to 0.
		int dirz, life_byte;
	} rows[] = {
		{ { 8, 16, 24 }, 73, 2.5f, 2, 3, 96, 20 },
		{ { -8, 0, 1 }, 300, 100.0f, 10, 10, 127, 255 },
		{ { 0, 0, 0 }, 0, -1.0f, -10, 10, -128, 0 },
	};
	for (const Row &r : rows)
	{
		ClearBuffers();
		pm->PM_Particle(r.org, r.color, r.life, r.zpos, r.zvel);
		WireBits want;
		want.Byte(18).Vec(r.org).Byte(0).Byte(0).Byte(r.dirz).Byte(1).Byte(r.color).Byte(r.life_byte);
		EXPECT_EQ(Written(&sv.reliable_datagram), want.bytes) << r.color;
	}
	ClearBuffers();
	pm->PM_Particle(NULL, 1, 1, 1, 1);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.reliable_datagram), 0);
	EXPECT_NE(Printed().find("SV_StartParticle: NULL origin. Ignored"), std::string::npos);

	// the message is 13 bytes: it goes in whole or not at all, the datagram never overflowing
	for (int room : { 12, 13 })
	{
		ClearBuffers();
		const int start = BF_GetMaxBytes(&sv.reliable_datagram) - room;
		// Seeking is in bits, hence the 8. It leaves exactly 12 or 13 bytes free, one too few and
		// just enough.
		BF_SeekToBit(&sv.reliable_datagram, start * 8);
		pm->PM_Particle(rows[0].org, rows[0].color, rows[0].life, rows[0].zpos, rows[0].zvel);
		EXPECT_FALSE(BF_CheckOverflow(&sv.reliable_datagram)) << room;
		EXPECT_EQ(BF_GetNumBytesWritten(&sv.reliable_datagram) - start, room == 13 ? 13 : 0) << room;
	}
	ClearBuffers();
}

/* what a command of client A sees of client B, recorded in the library's move */
float seen_b_edict_x, seen_b_physent_x;
int seen_b_physents;
int b_number;
// Stands in for the library's move and moves nothing. It runs while the others are shifted back,
// so it can compare B's edict with B's physent at that moment; the count starts at 0 again for
// each command.
void RecordingMove(playermove_t *pm, qboolean)
{
	seen_b_edict_x = svgame.edicts[b_number].v.origin[0];
	seen_b_physents = 0;
	for (int i = 0; i < pm->numphysent; i++)
		if (pm->physents[i].info == b_number)
		{
			seen_b_physents++;
			seen_b_physent_x = pm->physents[i].origin[0];
		}
}

/* on "tworooms": B walks along x while A receives snapshots, then A's command runs */
class PMoveLagTest : public ClientsLevelFixture
{
  protected:
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		saved = svgame.dllFuncs;
		Cvar_SetFloat("sv_unlag", 1.0f);
		// The limit lies above the 0.2 s of latency used below, so it does not shorten how far
		// back B is moved.
		Cvar_SetFloat("sv_maxunlag", 0.5f);
		Cvar_SetFloat("sv_unlagpush", 0.0f);
		a = Spawned(0);
		b = Spawned(1);
		b_number = NUM_FOR_EDICT(b->edict);
	}
	void TearDown() override
	{
		svgame.dllFuncs = saved;
		ClientsLevelFixture::TearDown();
	}
	sv_client_t *Spawned(int slot)
	{
		sv_client_t *cl = PutClient(slot, cs_spawned, kRoomA);
		// The snapshot history that the later rewind reads. It starts zeroed, so no entry looks
		// like a snapshot already sent.
		cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		cl->delta_sequence = -1;
		cl->local_weapons = cl->lag_compensation = true;
		edict_t *e = cl->edict;
		e->v.flags |= ENTFLAG_CLIENT;
		e->v.solid = SOLID_SLIDEBOX;
		// A nonzero model, without which B would be no candidate for the physent list.
		e->v.modelindex = 1;
		e->v.health = 100.0f;
		SV_SetMinMaxSize(e, svgame.player_mins[0], svgame.player_maxs[0]);
		SV_LinkEdict(e, false);
		return cl;
	}

	DLL_FUNCTIONS saved;
	sv_client_t *a = nullptr, *b = nullptr;
};

TEST_F(PMoveLagTest, ACommandSeesTheOthersWhereItDrewThemAndTheMoveWhereTheyAre)
{
	static byte data[80000];
	const double start = 10.0, step = 0.05;
	for (int i = 0; i < 40; i++)
	{
		com.realtime = start + i * step;
		VectorSet(b->edict->v.origin, kRoomA[0] + 20.0f + 5.0f * (float)i, kRoomA[1], kRoomA[2]);
		SV_LinkEdict(b->edict, false);
		sizebuf_t msg;
		BF_InitExt(&msg, "Datagram", data, sizeof(data), -1);
		svs.currentPlayer = a;
		SV_WriteClientdataToMessage(a, &msg);
		SV_WriteEntitiesToClient(a, &msg);
		// Moves on to the next entry of the history; otherwise each snapshot would overwrite the
		// one before it.
		a->netchan.outgoing_sequence++;
	}
	// The clock stands at 11.975, so 0.2 s back is 11.775, midway between snapshots 35 and 36. B
	// was then about 197.5 units along its line instead of 215, some 17 behind, and the check
	// below asks for more than 10.
	com.realtime = start + 39 * step + step / 2;
	a->latency = 0.2f;
	// With no interpolation time in the command and no update rate set, the latency alone decides
	// how far back to go.
	a->lastcmd.lerp_msec = 0;
	a->cl_updaterate = 0.0;
	const float now_x = b->edict->v.origin[0];

	svgame.dllFuncs.pfnPM_Move = RecordingMove;
	usercmd_t cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.msec = 10;
	svs.currentPlayer = a;
	SV_RunCmd(a, &cmd, 0);

	EXPECT_LT(seen_b_edict_x, now_x - 10.0f) << "moved back for A's command";
	EXPECT_EQ(seen_b_physents, 1);
	EXPECT_FLOAT_EQ(seen_b_physent_x, now_x) << "the move meets B where it is";
	EXPECT_FLOAT_EQ(b->edict->v.origin[0], now_x) << "put back after the command";

	// a bot's command moves nobody
	a->fakeclient = true;
	SV_RunCmd(a, &cmd, 0);
	EXPECT_FLOAT_EQ(seen_b_edict_x, now_x);
}
