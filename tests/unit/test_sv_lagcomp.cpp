// Lag compensation with two clients in room A of "tworooms": B walks along x
// at a steady speed while A receives snapshots, so the position A saw at any
// time is known. Around a stand-in for A's command, B is moved back to where
// A drew it and restored after, within the latency and interpolation rules;
// dead, flagged and teleported players stay, and so does one the command moved.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <string>

#include "sv_level_support.h"
#include "sv_lagcomp.h"
#include "sv_snapshot.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "zone.h"

namespace {

const double kStart = 10.0;   /* the time of the first snapshot */
const double kStep = 0.05;    /* 20 snapshots a second */
const int kFrames = 40;       /* two seconds of history */
const float kSpeed = 100.0f;  /* B's speed along x, units a second */
const float kStartX = 100.0f; /* B's x at kStart */

class LagComp : public ClientsLevelFixture
{
  protected:
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		Cvar_SetFloat("sv_unlag", 1.0f);
		Cvar_SetFloat("sv_maxunlag", 0.5f);
		Cvar_SetFloat("sv_unlagpush", 0.0f);
		a = Spawned(0);
		b = Spawned(1);
		a->latency = 0.0f;
		a->lastcmd.lerp_msec = 0;
		a->cl_updaterate = 0.0;
	}

	sv_client_t *Spawned(int slot)
	{
		sv_client_t *cl = PutClient(slot, cs_spawned, kRoomA);
		cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		cl->delta_sequence = -1;
		cl->local_weapons = cl->lag_compensation = true;
		edict_t *e = cl->edict;
		static const vec3_t mins = { -16, -16, -36 }, maxs = { 16, 16, 36 };
		e->v.flags |= ENTFLAG_CLIENT;
		e->v.solid = SOLID_SLIDEBOX;
		e->v.modelindex = 1; /* linked into the leaves, so A's snapshots hold it */
		e->v.health = 100.0f;
		SV_SetMinMaxSize(e, mins, maxs);
		SV_LinkEdict(e, false);
		return cl;
	}

	static float XAt(double t) { return kStartX + kSpeed * (float)(t - kStart); }

	/* A receives kFrames snapshots while B walks; the clock ends half a step
	   after the last one */
	void Walk(void (*each)(int frame, edict_t *b) = nullptr)
	{
		static byte data[80000];
		for (int i = 0; i < kFrames; i++)
		{
			com.realtime = kStart + i * kStep;
			const vec3_t at = { XAt(com.realtime), kRoomA[1], kRoomA[2] };
			VectorCopy(at, b->edict->v.origin);
			if (each)
				each(i, b->edict);
			SV_LinkEdict(b->edict, false);
			sizebuf_t msg;
			BF_InitExt(&msg, "Datagram", data, sizeof(data), -1);
			svs.currentPlayer = a;
			SV_WriteClientdataToMessage(a, &msg);
			SV_WriteEntitiesToClient(a, &msg);
			a->netchan.outgoing_sequence++;
		}
		com.realtime = kStart + (kFrames - 1) * kStep + kStep / 2;
		Printed();
	}

	/* B's x during a stand-in for A's command, and after its restore */
	float DuringCommand(float *after = nullptr)
	{
		SV_SetupMoveInterpolant(a);
		const float x = b->edict->v.origin[0];
		SV_RestoreMoveInterpolant(a);
		if (after)
			*after = b->edict->v.origin[0];
		return x;
	}

	sv_client_t *a = nullptr, *b = nullptr;
};

TEST_F(LagComp, TheOtherPlayerIsMovedBackToWhereItWasDrawnAndRestored)
{
	Walk();
	const float now_x = b->edict->v.origin[0];
	struct Row
	{
		const char *what;
		float latency;
		short lerp_msec;
		double updaterate;
		float maxunlag, push;
		double back; /* seconds before now that A saw */
	} rows[] = {
		{ "latency alone", 0.2f, 0, 0.0, 0.5f, 0.0f, 0.2 },
		{ "latency and the interpolation delay", 0.2f, 50, 0.0, 0.5f, 0.0f, 0.25 },
		{ "a lerp of 300 ms counts as 0.1 s", 0.2f, 300, 0.0, 0.5f, 0.0f, 0.3 },
		{ "a short lerp counts as the update interval", 0.2f, 10, 0.05, 0.5f, 0.0f, 0.25 },
		{ "a latency above sv_maxunlag is cut to it", 0.9f, 0, 0.0, 0.5f, 0.0f, 0.5 },
		{ "sv_maxunlag 0 leaves latency uncut up to 1.5 s", 2.0f, 0, 0.0, 0.0f, 0.0f, 1.5 },
		{ "sv_unlagpush moves the target later", 0.3f, 0, 0.0, 0.5f, 0.1f, 0.2 },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.what);
		a->latency = row.latency;
		a->lastcmd.lerp_msec = row.lerp_msec;
		a->cl_updaterate = row.updaterate;
		Cvar_SetFloat("sv_maxunlag", row.maxunlag);
		Cvar_SetFloat("sv_unlagpush", row.push);
		float after = 0.0f;
		const float x = DuringCommand(&after);
		EXPECT_NEAR(x, XAt(com.realtime - row.back), 0.01f);
		EXPECT_EQ(after, now_x);
	}
}

TEST_F(LagComp, ANegativeMaxunlagIsResetAndOnlyTheDelayCounts)
{
	Walk();
	a->latency = 0.3f;
	a->lastcmd.lerp_msec = 100;
	Cvar_SetFloat("sv_maxunlag", -1.0f);
	EXPECT_NEAR(DuringCommand(), XAt(com.realtime - 0.1), 0.01f);
	EXPECT_EQ(Cvar_VariableValue("sv_maxunlag"), 0.0f);
}

TEST_F(LagComp, ATargetAfterTheNewestSnapshotUsesThatSnapshot)
{
	Walk();
	Cvar_SetFloat("sv_unlagpush", 5.0f);
	EXPECT_NEAR(DuringCommand(), XAt(kStart + (kFrames - 1) * kStep), 0.01f);
}

TEST_F(LagComp, FramesWhoseStatesWereWrittenOverMoveNoOne)
{
	Walk();
	const float now_x = b->edict->v.origin[0];
	a->latency = 0.2f;
	EXPECT_NE(DuringCommand(), now_x) << "the history stands";
	svs.next_client_entities += svs.num_client_entities; /* other clients' snapshots filled the ring since */
	EXPECT_EQ(DuringCommand(), now_x);
}

TEST_F(LagComp, TheTruePositionsStayWithThePlayerMove)
{
	Walk();
	a->latency = 0.2f;
	const vec3_t true_origin = { b->edict->v.origin[0], b->edict->v.origin[1], b->edict->v.origin[2] };
	vec3_t true_min, true_max;
	VectorCopy(b->edict->v.absmin, true_min);
	VectorCopy(b->edict->v.absmax, true_max);

	SV_SetupMoveInterpolant(a);
	vec3_t origin, mins, maxs;
	VectorCopy(b->edict->v.origin, origin);
	VectorCopy(b->edict->v.absmin, mins);
	VectorCopy(b->edict->v.absmax, maxs);
	EXPECT_NE(origin[0], true_origin[0]);
	SV_GetTrueOrigin(a, 1, origin);
	SV_GetTrueMinMax(a, 1, mins, maxs);
	SV_RestoreMoveInterpolant(a);
	EXPECT_TRUE(VectorCompare(origin, true_origin));
	EXPECT_TRUE(VectorCompare(mins, true_min));
	EXPECT_TRUE(VectorCompare(maxs, true_max));

	/* A itself was not moved, so its own values stay */
	vec3_t own = { 1, 2, 3 };
	SV_GetTrueOrigin(a, 0, own);
	EXPECT_EQ(own[0], 1.0f);
}

TEST_F(LagComp, APlayerTheCommandPushedKeepsItsNewPlace)
{
	Walk();
	a->latency = 0.2f;
	SV_SetupMoveInterpolant(a);
	b->edict->v.origin[0] = 300.0f;
	SV_LinkEdict(b->edict, false);
	SV_RestoreMoveInterpolant(a);
	EXPECT_EQ(b->edict->v.origin[0], 300.0f);
}

/* what leaves B where it truly is */
void Dies(int frame, edict_t *b)
{
	b->v.health = frame >= 30 ? 0.0f : 100.0f;
}
void Flagged(int frame, edict_t *b)
{
	b->v.effects = frame == 38 ? EFFECT_NOINTERP : 0;
}
void Teleports(int frame, edict_t *b)
{
	if (frame >= 37) /* among the frames walked back to the target */
		b->v.origin[1] = kRoomA[1] + 129.0f;
}

TEST_F(LagComp, DeadFlaggedAndTeleportedPlayersAreNotMoved)
{
	struct Row
	{
		const char *what;
		void (*each)(int, edict_t *);
	} rows[] = { { "dead", Dies }, { "no interpolation", Flagged }, { "teleported", Teleports } };
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.what);
		a->netchan.outgoing_sequence = 0;
		memset(a->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		Walk(row.each);
		a->latency = 0.2f;
		const float now_x = b->edict->v.origin[0];
		EXPECT_EQ(DuringCommand(), now_x);
	}
}

TEST_F(LagComp, NoCompensationWhenTheRulesSayNo)
{
	Walk();
	const float now_x = b->edict->v.origin[0];
	a->latency = 0.2f;
	struct Row
	{
		const char *what;
		void (*set)(sv_client_t *a);
		void (*reset)(sv_client_t *a);
	} rows[] = {
		{ "sv_unlag 0", [](sv_client_t *) { Cvar_SetFloat("sv_unlag", 0.0f); },
			[](sv_client_t *) { Cvar_SetFloat("sv_unlag", 1.0f); } },
		{ "one player slot", [](sv_client_t *) { sv_maxclients->integer = 1; },
			[](sv_client_t *) { sv_maxclients->integer = 8; } },
		{ "no local weapons", [](sv_client_t *c) { c->local_weapons = false; },
			[](sv_client_t *c) { c->local_weapons = true; } },
		{ "compensation not asked", [](sv_client_t *c) { c->lag_compensation = false; },
			[](sv_client_t *c) { c->lag_compensation = true; } },
		{ "the history is more than a second old", [](sv_client_t *) { com.realtime += 2.0; },
			[](sv_client_t *) { com.realtime -= 2.0; } },
	};
	const int maxclients = sv_maxclients->integer;
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.what);
		row.set(a);
		EXPECT_EQ(DuringCommand(), now_x);
		row.reset(a);
		sv_maxclients->integer = maxclients;
	}
	EXPECT_NE(DuringCommand(), now_x) << "the rules allow it again";
}

TEST(LagCompTeleport, MoreThan128UnitsOnOneAxisIsATeleport)
{
	const struct
	{
		vec3_t from, to;
		bool teleport;
	} rows[] = {
		{ { 0, 0, 0 }, { 128, -128, 128 }, false },
		{ { 0, 0, 0 }, { 128.5f, 0, 0 }, true },
		{ { 10, 10, 10 }, { 10, 10, -119 }, true },
		{ { 0, 0, 0 }, { 100, 100, 100 }, false },
	};
	for (const auto &row : rows)
		EXPECT_EQ(SV_UnlagCheckTeleport(row.from, row.to), row.teleport)
			<< row.to[0] << " " << row.to[1] << " " << row.to[2];
}

} // namespace
