// Players as the others meet them, on "tworooms" with the sample game: the
// library puts each one in with its studio model and standing hull, so it is
// linked into the leaves, kept through a change of user info, sent in the
// others' snapshots and, from that history, moved back for a lagged client's
// command by the real player move and put back after; players put in
// together stand apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sv_level_support.h"
#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "sv_snapshot.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "model.h"
#include "net_buffer.h"
#include "gameinfo.h"
#include "zone.h"

namespace {

const double kStart = 10.0; /* the time of the first snapshot */
const double kStep = 0.05;  /* one command of B, then one snapshot to A */
const int kFrames = 16;

/* B's edict while A's command runs through the library's move */
float b_during[3];
int b_number;
void (*real_move)(playermove_t *, qboolean);
void WatchingMove(playermove_t *pm, qboolean server)
{
	VectorCopy(svgame.edicts[b_number].v.origin, b_during);
	real_move(pm, server);
}

class PlayersTest : public ClientsLevelFixture
{
  protected:
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		/* the brush hulls of the generated maps: 1 standing, 2 large, 3 ducked */
		const float hmins[4][3] = { { 0, 0, 0 }, { -16, -16, -36 }, { -32, -32, -32 }, { -16, -16, -18 } };
		const float hmaxs[4][3] = { { 0, 0, 0 }, { 16, 16, 36 }, { 32, 32, 32 }, { 16, 16, 18 } };
		memcpy(SI.GameInfo->client_mins, hmins, sizeof(hmins));
		memcpy(SI.GameInfo->client_maxs, hmaxs, sizeof(hmaxs));
		ASSERT_TRUE(StartLevel());
		saved = svgame.dllFuncs;
		Cvar_SetFloat("sv_unlag", 1.0f);
		Cvar_SetFloat("sv_maxunlag", 0.5f);
		Cvar_SetFloat("sv_unlagpush", 0.0f);
		Cvar_SetFloat("sv_userinfo_enable_penalty", 0.0f); /* the tests change user info at once */
	}
	void TearDown() override
	{
		svgame.dllFuncs = saved;
		ClientsLevelFixture::TearDown();
	}

	/* a client through the library's own put-in and user info, then moved to origin */
	sv_client_t *Player(int slot, const char *userinfo, float x, float y)
	{
		const float org[3] = { x, y, 37.0f }; /* standing on the floor at z 0 */
		sv_client_t *cl = PutClient(slot, cs_spawned, org);
		cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		cl->delta_sequence = -1;
		cl->next_movetime = 0.0;
		svgame.dllFuncs.pfnClientPutInServer(cl->edict);
		SV_UserinfoChanged(cl, userinfo);
		VectorCopy(org, cl->edict->v.origin);
		SV_LinkEdict(cl->edict, false);
		return cl;
	}

	static void Command(sv_client_t *cl, float forward, float yaw, int msec)
	{
		usercmd_t cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.msec = (byte)msec;
		cmd.forwardmove = forward;
		cmd.viewangles[1] = yaw;
		svs.currentPlayer = cl;
		SV_RunCmd(cl, &cmd, 0);
	}

	DLL_FUNCTIONS saved;
};

} // namespace

TEST_F(PlayersTest, APlayerWearsTheModelWithTheStandingHullThroughAUserinfoChange)
{
	const int index = pfnModelIndex("models/player.mdl");
	ASSERT_GT(index, 0) << "precached with the level";
	ASSERT_EQ(Mod_GetType(index), mod_studio) << Printed();

	sv_client_t *a = Player(0, "\\name\\first", kRoomA[0], kRoomA[1]);
	edict_t *e = a->edict;
	const float mins[3] = { -16, -16, -36 }, maxs[3] = { 16, 16, 36 };
	struct Row
	{
		const char *what;
		const char *userinfo; /* applied first, or NULL */
	} rows[] = {
		{ "as put in", nullptr },
		{ "after a new name", "\\name\\renamed" },
		{ "after asking for a model the game lacks", "\\name\\renamed\\model\\nosuch" },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.what);
		if (row.userinfo)
		{
			SV_UserinfoChanged(a, row.userinfo);
		}
		EXPECT_EQ(e->v.modelindex, index);
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(e->v.mins[i], mins[i]) << i;
			EXPECT_EQ(e->v.maxs[i], maxs[i]) << i;
			EXPECT_EQ(e->v.size[i], maxs[i] - mins[i]) << i;
		}
		EXPECT_GT(e->num_leafs, 0) << "linked into the leaves, so the others are sent it";
	}
}

TEST_F(PlayersTest, ALaggedCommandMeetsTheOtherWalkingPlayerWhereItWasDrawnAndPutsItBack)
{
	/* both put in by the library; B walks +y through room A while A is sent snapshots */
	sv_client_t *a = Player(0, "\\name\\a\\cl_lw\\1\\cl_lc\\1", kRoomA[0] - 64.0f, kRoomA[1] - 64.0f);
	sv_client_t *b = Player(1, "\\name\\b\\cl_lw\\1\\cl_lc\\1", kRoomA[0] + 64.0f, kRoomA[1] - 128.0f);
	ASSERT_TRUE(a->lag_compensation && a->local_weapons);
	b_number = NUM_FOR_EDICT(b->edict);

	static byte data[80000];
	std::vector<float> track; /* B's y in each of A's snapshots */
	for (int i = 0; i < kFrames; i++)
	{
		com.realtime = kStart + i * kStep;
		Command(b, 320.0f, 90.0f, (int)(kStep * 1000.0));
		track.push_back(b->edict->v.origin[1]);
		sizebuf_t msg;
		BF_InitExt(&msg, "Datagram", data, sizeof(data), -1);
		svs.currentPlayer = a;
		SV_WriteClientdataToMessage(a, &msg);
		SV_WriteEntitiesToClient(a, &msg);
		a->netchan.outgoing_sequence++;
	}
	const float now_y = b->edict->v.origin[1];
	ASSERT_GT(now_y - track.front(), 100.0f) << "B walked";
	ASSERT_LT(track[kFrames - 9], now_y - 20.0f) << "0.4 s back B stood elsewhere";

	/* A's command, 0.2 s late, lands on one of its snapshots */
	com.realtime = kStart + (kFrames - 1) * kStep;
	a->latency = 0.2f;
	a->lastcmd.lerp_msec = 0;
	a->cl_updaterate = 0.0;
	real_move = saved.pfnPM_Move;
	svgame.dllFuncs.pfnPM_Move = WatchingMove;
	memset(b_during, 0, sizeof(b_during));
	Command(a, 0.0f, 0.0f, 10);

	EXPECT_NEAR(b_during[1], track[kFrames - 1 - 4], 0.5f) << "where A drew B 0.2 s ago; now " << now_y;
	EXPECT_EQ(b->edict->v.origin[1], now_y) << "put back after the command";

	/* without lag compensation asked for, B stays where it is */
	SV_UserinfoChanged(a, "\\name\\a\\cl_lw\\1\\cl_lc\\0");
	ASSERT_FALSE(a->lag_compensation);
	a->next_movetime = 0.0;
	Command(a, 0.0f, 0.0f, 10);
	EXPECT_EQ(b_during[1], now_y);
}

TEST_F(PlayersTest, PlayersPutInOneAfterAnotherStandApartAroundTheSpawnPoint)
{
	std::vector<edict_t *> put;
	for (int slot = 0; slot < 5; slot++)
	{
		sv_client_t *cl = PutClient(slot, cs_spawned, kRoomA);
		svgame.dllFuncs.pfnClientPutInServer(cl->edict);
		put.push_back(cl->edict);
	}
	/* a bot is put in by the library's frame, on the same spot */
	sv_client_t *bot = PutClient(5, cs_spawned, kRoomA);
	bot->fakeclient = true;
	bot->edict->v.flags |= (int)ENTFLAG_FAKE_CLIENT;
	bot->edict->v.movetype = MOVETYPE_NONE;
	svgame.globals->frametime = 0.0f; /* put in, not yet walking */
	svgame.dllFuncs.pfnStartFrame();
	ASSERT_EQ(bot->edict->v.movetype, 3) << "the library did not put the bot in (it walks as a player)";
	put.push_back(bot->edict);
	EXPECT_EQ(put[0]->v.origin[0], 704.0f) << "the first takes the deathmatch spot itself";
	EXPECT_EQ(put[0]->v.origin[1], 704.0f);
	for (size_t i = 0; i < put.size(); i++)
		for (size_t j = 0; j < i; j++)
		{
			const float dx = fabsf(put[i]->v.origin[0] - put[j]->v.origin[0]);
			const float dy = fabsf(put[i]->v.origin[1] - put[j]->v.origin[1]);
			EXPECT_TRUE(dx >= 32.0f || dy >= 32.0f) << i << " overlaps " << j;
			EXPECT_EQ(put[i]->v.origin[2], put[0]->v.origin[2]) << i;
		}
}
