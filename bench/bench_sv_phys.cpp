/*
 * bench_sv_phys.cpp - one physics frame of a level full of moving entities
 * on a generated 1024 x 1024 x 256 room: balls bouncing off the floor and
 * walls and monsters walking, every one traced against the world and the
 * others and relinked each frame. MovingEntities holds 700 of them, half of
 * each kind; its aim is under 1 ms. The library's callbacks are stand-ins, so
 * the figure is the engine's own cost.
 */
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "mathlib.h"
#include "model.h"
#include "system.h"
#include "zone.h"
#include "bench_world.h"

static globalvars_t bench_globals;
static gameinfo_t bench_game;
static long moved;

static void Bench_StartFrame(void)
{
}

/* a walker that has come to a stop sets off again, the way its mind would */
static void Bench_Think(edict_t *ent)
{
	ent->v.nextthink = bench_globals.time + 0.1f;
	if (ent->v.movetype != 4)
		return;
	if (fabsf(ent->v.velocity[0]) + fabsf(ent->v.velocity[1]) < 20.0f)
	{
		const int n = (int)(ent - svgame.edicts);
		ent->v.velocity[0] = (float)((n * 37) % 200 - 100);
		ent->v.velocity[1] = (float)((n * 53) % 200 - 100);
	}
	moved++;
}

static void Bench_Touch(edict_t *, edict_t *)
{
}

static void Bench_Blocked(edict_t *, edict_t *)
{
}

static void Bench_SetAbsBox(edict_t *ent)
{
	VectorAdd(ent->v.origin, ent->v.mins, ent->v.absmin);
	VectorAdd(ent->v.origin, ent->v.maxs, ent->v.absmax);
}

/* the source tree: ORVO_SOURCE_DIR, else two folders above build/bench/ */
static std::string SourceDir(void)
{
	if (getenv("ORVO_SOURCE_DIR"))
		return getenv("ORVO_SOURCE_DIR");
	char exe[4096];
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (len <= 0)
		return ".";
	exe[len] = 0;
	std::string src = exe;
	return src.substr(0, src.rfind('/')) + "/../..";
}

static bool Bench_Level(int entities)
{
	static int ready; /* 1 ready, -1 failed */
	if (ready)
		return ready > 0;
	ready = -1;

	Bench_InitConsole();
	strcpy(bench_game.gamefolder, "vudud");
	bench_game.max_edicts = entities + 64;
	/* the boxes the map's hulls 1 to 3 are built for */
	const float hulls[4][2][3] = {
		{ { 0, 0, 0 }, { 0, 0, 0 } },
		{ { -16, -16, -36 }, { 16, 16, 36 } },
		{ { -32, -32, -32 }, { 32, 32, 32 } },
		{ { -16, -16, -18 }, { 16, 16, 18 } },
	};
	for (int i = 0; i < 4; i++)
	{
		VectorCopy(hulls[i][0], bench_game.client_mins[i]);
		VectorCopy(hulls[i][1], bench_game.client_maxs[i]);
	}
	SI.GameInfo = &bench_game;
	SV_Init();

	char dir[] = "/tmp/orvo_bench_phys_XXXXXX";
	if (!mkdtemp(dir))
		return false;
	const std::string game = std::string(dir) + "/vudud/";
	std::string cells;
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++)
				cells += std::string(cells.empty() ? "" : ",") + "[" + std::to_string(x) + "," + std::to_string(y) + "," +
					std::to_string(z) + "]";
	const std::string cmd = "mkdir -p '" + game + "maps' && python3 '" + SourceDir() + "/tests/tools/bspgen.py' spec '" +
		game + "maps/hall.bsp' '{\"cells\": [" + cells + "]}'";
	if (system(cmd.c_str()) != 0)
		return false;

	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_AddGameDirectory(game.c_str(), SEARCHPATH_GAMEDIR);
	Mod_Init();
	dword crc = 0;
	Mod_LoadWorld("maps/hall.bsp", &crc, true);
	sv.worldmodel = Mod_Handle(1);
	if (!sv.worldmodel)
		return false;

	svgame.globals = &bench_globals;
	bench_globals.maxEntities = bench_game.max_edicts;
	bench_globals.maxClients = 1;
	svgame.edicts = (edict_t *)calloc(bench_game.max_edicts, sizeof(edict_t));
	for (int i = 0; i < bench_game.max_edicts; i++)
	{
		svgame.edicts[i].free = true;
		svgame.edicts[i].v.pContainingEntity = &svgame.edicts[i];
	}
	svgame.dllFuncs.pfnStartFrame = Bench_StartFrame;
	svgame.dllFuncs.pfnThink = Bench_Think;
	svgame.dllFuncs.pfnTouch = Bench_Touch;
	svgame.dllFuncs.pfnBlocked = Bench_Blocked;
	svgame.dllFuncs.pfnSetAbsBox = Bench_SetAbsBox;

	edict_t *world = svgame.edicts;
	world->free = false;
	world->v.solid = SOLID_BSP;
	world->v.movetype = MOVETYPE_PUSH;
	world->v.modelindex = 1;
	VectorCopy(sv.worldmodel->mins, world->v.mins);
	VectorCopy(sv.worldmodel->maxs, world->v.maxs);
	SV_ClearWorld();

	/* a grid over the floor: balls in the air, walkers standing, alternately */
	svgame.numEntities = 2 + entities;
	for (int i = 0; i < entities; i++)
	{
		edict_t *e = &svgame.edicts[2 + i];
		const float x = 40.0f + 36.0f * (float)(i % 27), y = 40.0f + 36.0f * (float)(i / 27);
		e->free = false;
		e->v.nextthink = 1.05f;
		e->v.health = 100.0f;
		if (i & 1)
		{
			const vec3_t mins = { -8, -8, -16 }, maxs = { 8, 8, 16 };
			e->v.movetype = 4;
			e->v.solid = SOLID_SLIDEBOX;
			e->v.flags = (int)(ENTFLAG_MONSTER | ENTFLAG_ON_GROUND);
			e->v.groundentity = world;
			VectorCopy(mins, e->v.mins);
			VectorCopy(maxs, e->v.maxs);
			e->v.origin[0] = x, e->v.origin[1] = y, e->v.origin[2] = 20.5f; /* their traces use the crouched hull, 2 units lower */
		}
		else
		{
			const vec3_t mins = { -2, -2, -2 }, maxs = { 2, 2, 2 };
			e->v.movetype = MOVETYPE_BOUNCE; /* friction 0: every bounce gives back all it got */
			e->v.solid = SOLID_BBOX;
			VectorCopy(mins, e->v.mins);
			VectorCopy(maxs, e->v.maxs);
			e->v.origin[0] = x, e->v.origin[1] = y, e->v.origin[2] = 60.0f + (float)(i % 7) * 20.0f;
			e->v.velocity[0] = (float)((i * 29) % 300 - 150);
			e->v.velocity[1] = (float)((i * 41) % 300 - 150);
		}
		VectorSubtract(e->v.maxs, e->v.mins, e->v.size);
		SV_LinkEdict(e, false);
	}

	svs.clients = (sv_client_t *)calloc(1, sizeof(sv_client_t));
	svs.initialized = true;
	sv.state = ss_active;
	sv.time = 1.0;
	com.frametime = 0.1;
	ready = 1;
	return true;
}

static void BM_MovingEntities(benchmark::State &state)
{
	if (!Bench_Level((int)state.range(0)))
	{
		state.SkipWithError("the generated map could not be made or loaded");
		return;
	}
	moved = 0;
	for (auto _ : state)
	{
		SV_Physics();
		sv.time += com.frametime;
	}
	state.counters["walker thinks/frame"] = benchmark::Counter((double)moved / (double)state.iterations());
}
BENCHMARK(BM_MovingEntities)->Arg(700)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
