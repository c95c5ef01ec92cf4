/*
 * bench_runcmd.cpp - SV_RunCmd of one 10 ms walking command of a player
 * standing among 100 box solids within 256 units, on a generated 8 x 8 cell
 * room: the physent lists gathered from the area tree, the library's slots
 * and the copy back with the relinks. The library's move is a stand-in that
 * traces as a walking move does (a ground probe, the move, a step up and
 * down) through the engine's callbacks. Aim: under 20 us a command.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "base_cmd.h"
#include "cmd.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "gameinfo.h"
#include "mathlib.h"
#include "mod_local.h"
#include "model.h"
#include "zone.h"
#include "bench_world.h"

namespace {

const int kMaxEdicts = 300;
const float kCenter[3] = { 512, 512, 37 };
globalvars_t bench_globals;
gameinfo_t bench_game;
sv_client_t *player_client;
long bench_traces;
bool ready, loaded_ok;

void SetAbsBox(edict_t *e)
{
	VectorAdd(e->v.origin, e->v.mins, e->v.absmin);
	VectorAdd(e->v.origin, e->v.maxs, e->v.absmax);
}

void NoEdict(edict_t *)
{
}
void NoTouch(edict_t *, edict_t *)
{
}
void NoCmdStart(const edict_t *, const usercmd_t *, unsigned int)
{
}
void NoCmdEnd(const edict_t *)
{
}
int NoHullBounds(int, float *, float *)
{
	return 0;
}
void NoPMInit(playermove_t *)
{
}

/* the traces of a walking move: ground, the move, then a step up and down */
void WalkingMove(playermove_t *pm, qboolean)
{
	const float dt = pm->cmd.msec * 0.001f;
	vec3_t below = { pm->origin[0], pm->origin[1], pm->origin[2] - 2 };
	pmtrace_t ground = pm->PM_PlayerTrace(pm->origin, below, 0, -1);
	pm->onground = ground.fraction < 1.0f ? ground.ent : -1;

	const float yaw = pm->angles[1] * (float)(M_PI / 180.0);
	vec3_t end = { pm->origin[0] + cosf(yaw) * pm->cmd.forwardmove * dt, pm->origin[1] + sinf(yaw) * pm->cmd.forwardmove * dt,
		pm->origin[2] };
	pmtrace_t move = pm->PM_PlayerTrace(pm->origin, end, 0, -1);
	if (move.fraction < 1.0f)
	{
		vec3_t up = { pm->origin[0], pm->origin[1], pm->origin[2] + 18 };
		pmtrace_t raised = pm->PM_PlayerTrace(pm->origin, up, 0, -1);
		vec3_t ahead = { end[0], end[1], raised.endpos[2] };
		pmtrace_t across = pm->PM_PlayerTrace(raised.endpos, ahead, 0, -1);
		vec3_t down = { across.endpos[0], across.endpos[1], pm->origin[2] };
		pm->PM_PlayerTrace(across.endpos, down, 0, -1);
		bench_traces += 3;
	}
	VectorCopy(move.endpos, pm->origin);
	bench_traces += 2;
}

/* a fixed sequence, so every run sees the same layout */
unsigned lcg_state = 4242;
float Uniform(float lo, float hi)
{
	lcg_state = lcg_state * 1103515245u + 12345u;
	return lo + (hi - lo) * (float)((lcg_state >> 8) & 0xFFFF) / 65535.0f;
}

bool LoadWorld()
{
	Bench_SetPlayerBoxes(&bench_game);
	bench_game.max_edicts = kMaxEdicts;
	SI.GameInfo = &bench_game;
	if (!com_studiocache)
		com_studiocache = Mem_AllocPool("Studio Cache");

	return Bench_LoadBoxRoom("bench_runcmd", 8, 8);
}

bool Level()
{
	if (ready)
		return loaded_ok;
	ready = true;

	Bench_InitConsole();
	sv_classichulls = Cvar_Get("sv_classichulls", "0", 0, "");
	sv_clienttrace = Cvar_Get("sv_clienttrace", "1", 0, "");
	sv_maxclients = Cvar_Get("maxplayers", "2", 0, "");
	sv_corpse_solid = Cvar_Get("sv_corpse_solid", "0", 0, "");
	sv_speedhack_kick = Cvar_Get("sv_speedhack_kick", "1", 0, "");
	sv_speedhack_warns = Cvar_Get("sv_speedhack_warns", "8", 0, "");
	if (!LoadWorld())
		return false;

	svgame.globals = &bench_globals;
	bench_globals.maxEntities = kMaxEdicts;
	bench_globals.maxClients = 2;
	svgame.edicts = (edict_t *)calloc(kMaxEdicts, sizeof(edict_t));
	for (int i = 1; i < kMaxEdicts; i++)
		svgame.edicts[i].free = true;
	svgame.edicts[0].v.modelindex = 1;
	svgame.edicts[0].v.solid = SOLID_BSP;
	svgame.edicts[0].v.movetype = MOVETYPE_PUSH;
	svgame.numEntities = 3;
	svgame.movevars.maxspeed = 320;

	svgame.dllFuncs.pfnSetAbsBox = SetAbsBox;
	svgame.dllFuncs.pfnTouch = NoTouch;
	svgame.dllFuncs.pfnThink = NoEdict;
	svgame.dllFuncs.pfnPlayerPreThink = NoEdict;
	svgame.dllFuncs.pfnPlayerPostThink = NoEdict;
	svgame.dllFuncs.pfnCmdStart = NoCmdStart;
	svgame.dllFuncs.pfnCmdEnd = NoCmdEnd;
	svgame.dllFuncs.pfnGetHullBounds = NoHullBounds;
	svgame.dllFuncs.pfnPM_Init = NoPMInit;
	svgame.dllFuncs.pfnPM_Move = WalkingMove;
	svgame.pmove = &gpMove;
	SV_InitClientMove();
	SV_ClearWorld();

	static sv_client_t clients[2];
	svs.clients = clients;
	player_client = &clients[0];
	player_client->state = cs_spawned;
	player_client->edict = &svgame.edicts[1];
	edict_t *ent = player_client->edict;
	ent->free = false;
	ent->v.solid = SOLID_SLIDEBOX;
	ent->v.movetype = 3;
	ent->v.health = 100;
	ent->v.flags = (int)ENTFLAG_CLIENT;
	VectorCopy(kCenter, ent->v.origin);
	SV_SetMinMaxSize(ent, svgame.player_mins[0], svgame.player_maxs[0]);

	/* 100 solids around the player, none where it stands */
	for (int placed = 0; placed < 100;)
	{
		const float x = Uniform(kCenter[0] - 240, kCenter[0] + 240), y = Uniform(kCenter[1] - 240, kCenter[1] + 240);
		if (fabsf(x - kCenter[0]) < 48 && fabsf(y - kCenter[1]) < 48)
			continue;
		edict_t *e = &svgame.edicts[svgame.numEntities++];
		memset(e, 0, sizeof(*e));
		e->v.solid = SOLID_BBOX;
		e->v.modelindex = 1; /* any model: only the box is traced */
		VectorSet(e->v.origin, x, y, 24);
		VectorSet(e->v.mins, -8, -8, -24);
		VectorSet(e->v.maxs, 8, 8, 24);
		VectorSubtract(e->v.maxs, e->v.mins, e->v.size);
		SV_LinkEdict(e, false);
		placed++;
	}
	loaded_ok = true;
	return true;
}

void BM_RunCmdNearSolids(benchmark::State &state)
{
	if (!Level())
	{
		state.SkipWithError("the generated map did not load (set ORVO_SOURCE_DIR)");
		return;
	}
	edict_t *ent = player_client->edict;
	usercmd_t cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.msec = 10;
	cmd.forwardmove = 320;

	size_t k = 0;
	long physents = 0;
	bench_traces = 0;
	for (auto _ : state)
	{
		/* a walk out and back along a different way every 64 commands */
		if ((k & 63) == 0)
		{
			VectorCopy(kCenter, ent->v.origin);
			cmd.viewangles[1] = (float)((k >> 6) * 37 % 360);
		}
		k++;
		SV_RunCmd(player_client, &cmd, (int)k);
		physents += svgame.pmove->numphysent;
	}
	state.SetItemsProcessed((int64_t)state.iterations());
	state.counters["physents"] = benchmark::Counter((double)physents / (double)state.iterations());
	state.counters["traces"] = benchmark::Counter((double)bench_traces / (double)state.iterations());
}
BENCHMARK(BM_RunCmdNearSolids);

} // namespace

BENCHMARK_MAIN();
