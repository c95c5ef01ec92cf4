/*
 * bench_sv_frame.cpp - one server frame of an active level with nobody
 * connected: packet intake of an empty socket, the clocks, the world frame
 * and sending. IdleFrameThinkers holds 1000 entities that each think once a
 * frame (a 0.1 s think interval at a 0.1 s frame, the worst case of an idle
 * level); its aim is under 1 ms. The think function stands in for the game
 * library, so the figure is the engine's own cost.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "bench_world.h"

static globalvars_t bench_globals;
static gameinfo_t bench_game;
static long thinks;

static void Bench_StartFrame(void)
{
}

static void Bench_Think(edict_t *ent)
{
	ent->v.nextthink = bench_globals.time + 0.1f;
	thinks++;
}

static void Bench_Level(int entities)
{
	static bool ready;
	if (ready)
		return;
	ready = true;

	Bench_InitConsole();
	strcpy(bench_game.gamefolder, "vudud");
	bench_game.max_edicts = entities + 64;
	SI.GameInfo = &bench_game;
	SV_Init();

	svgame.globals = &bench_globals;
	bench_globals.maxEntities = bench_game.max_edicts;
	bench_globals.maxClients = 1;
	svgame.edicts = (edict_t *)calloc(bench_game.max_edicts, sizeof(edict_t));
	for (int i = 0; i < bench_game.max_edicts; i++)
		svgame.edicts[i].free = true;
	svgame.edicts[0].free = false; /* the world */
	svgame.numEntities = 2 + entities;
	for (int i = 2; i < svgame.numEntities; i++)
	{
		svgame.edicts[i].free = false;
		svgame.edicts[i].v.nextthink = 1.05f;
	}
	svgame.dllFuncs.pfnStartFrame = Bench_StartFrame;
	svgame.dllFuncs.pfnThink = Bench_Think;

	svs.clients = (sv_client_t *)calloc(1, sizeof(sv_client_t));
	svs.initialized = true;
	sv.state = ss_active;
	sv.time = 1.0;
	BF_InitExt(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf), -1);
	BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
	BF_InitExt(&sv.spectator_datagram, "Spectator Datagram", sv.spectator_buf, sizeof(sv.spectator_buf), -1);
	SV_UpdateMovevars(true);
	physinfo->modified = false;
	serverinfo->modified = false;
	com.frametime = 0.1;
}

static void BM_IdleFrameThinkers(benchmark::State &state)
{
	Bench_Level((int)state.range(0));
	thinks = 0;
	for (auto _ : state)
	{
		com.realtime += com.frametime;
		Host_ServerFrame();
	}
	state.counters["thinks/frame"] = benchmark::Counter((double)thinks / (double)state.iterations());
}
BENCHMARK(BM_IdleFrameThinkers)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
