/*
 * bench_sv_world.cpp - the area tree and moves over a generated 16 x 16 cell
 * room (2048 x 2048 x 128). AreaBoxQuery: the trigger walk of one 32-unit box
 * through the tree holding 1000 linked 32-unit triggers spread over the room
 * (aim: at least 1 M queries a second). LinkEdict: relinking one edict with
 * its leaves. MoveNearSolids: SV_Move of a standing player box 128 units
 * through a cluster of 100 box solids within 512 units (world and edicts).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "server.h"
#include "sv_game.h"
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

// Must exceed the fullest level: the world, 1000 spawned boxes and the mover take 1002 slots.
// Spawn appends without checking this limit.
const int kMaxEdicts = 1200;
globalvars_t bench_globals;
gameinfo_t bench_game;
long touched;
// ready says that Level has been tried, loaded_ok how it ended. A failed load is remembered too,
// so later benchmarks skip with an error instead of trying again.
bool ready, loaded_ok;

void SetAbsBox(edict_t *e)
{
	VectorAdd(e->v.origin, e->v.mins, e->v.absmin);
	VectorAdd(e->v.origin, e->v.maxs, e->v.absmax);
}

void Touch(edict_t *, edict_t *)
{
	touched++;
}

/* a fixed sequence, so every run sees the same layout */
unsigned lcg_state = 12345;
float Uniform(float lo, float hi)
{
	// The low bits of such a generator repeat after a few steps, so bits 8 to 23 are used. They
	// give 65536 even steps from lo to hi, both ends included.
	lcg_state = lcg_state * 1103515245u + 12345u;
	return lo + (hi - lo) * (float)((lcg_state >> 8) & 0xFFFF) / 65535.0f;
}

bool Level()
{
	if (ready)
		return loaded_ok;
	ready = true;

	Bench_InitConsole();
	sv_classichulls = Cvar_Get("sv_classichulls", "0", 0, "");
	sv_clienttrace = Cvar_Get("sv_clienttrace", "1", 0, "");
	Bench_SetPlayerBoxes(&bench_game);
	SI.GameInfo = &bench_game;
	if (!com_studiocache)
		com_studiocache = Mem_AllocPool("Studio Cache");

	if (!Bench_LoadBoxRoom("bench_sv_world", 16, 16))
		return false;

	svgame.globals = &bench_globals;
	bench_globals.maxEntities = kMaxEdicts;
	svgame.edicts = (edict_t *)calloc(kMaxEdicts, sizeof(edict_t));
	// Slot 0 is left out because it is the world, which stays in use.
	for (int i = 1; i < kMaxEdicts; i++)
		svgame.edicts[i].free = true;
	svgame.edicts[0].v.modelindex = 1;
	svgame.edicts[0].v.solid = SOLID_BSP;
	svgame.edicts[0].v.movetype = MOVETYPE_PUSH;
	svgame.numEntities = 1;
	svgame.dllFuncs.pfnSetAbsBox = SetAbsBox;
	svgame.dllFuncs.pfnTouch = Touch;
	SV_ClearWorld();
	loaded_ok = true;
	return true;
}

// half and height are both measured from the centre: 16 and 36 make a box of 32 x 32 x 72. The
// memset also clears the free flag and any links, so a reused slot must have been unlinked first,
// as Clear does.
edict_t *Spawn(int solid, float x, float y, float z, float half, float height, int modelindex = 1)
{
	edict_t *e = &svgame.edicts[svgame.numEntities++];
	memset(e, 0, sizeof(*e));
	e->v.solid = solid;
	e->v.modelindex = modelindex;
	VectorSet(e->v.origin, x, y, z);
	VectorSet(e->v.mins, -half, -half, -height);
	VectorSet(e->v.maxs, half, half, height);
	VectorSubtract(e->v.maxs, e->v.mins, e->v.size);
	SV_LinkEdict(e, false);
	return e;
}

/* the level emptied of edicts, the tree rebuilt */
void Clear()
{
	// Unlinking comes before the count is reset, while the loop can still reach every spawned
	// edict. The world in slot 0 is kept.
	for (int i = 1; i < svgame.numEntities; i++)
	{
		SV_UnlinkEdict(&svgame.edicts[i]);
		svgame.edicts[i].free = true;
	}
	svgame.numEntities = 1;
	SV_ClearWorld();
}

void BM_AreaBoxQuery(benchmark::State &state)
{
	if (!Level())
	{
		state.SkipWithError("the generated map did not load (set ORVO_SOURCE_DIR)");
		return;
	}
	Clear();
	int count = (int)state.range(0);
	for (int i = 0; i < count; i++)
		Spawn(SOLID_TRIGGER, Uniform(32, 2016), Uniform(32, 2016), 64, 16, 16, 0);
	edict_t *mover = Spawn(SOLID_SLIDEBOX, 64, 64, 64, 16, 16);

	// Drawn before the timed loop, so the cost of Uniform stays out of the figure.
	vec3_t spots[256];
	for (auto &p : spots)
		VectorSet(p, Uniform(32, 2016), Uniform(32, 2016), 64);

	// The library may call this function several times with different iteration counts, so the
	// total starts again at each call.
	touched = 0;
	size_t k = 0;
	for (auto _ : state)
	{
		const float *p = spots[k++ & 255];
		// The box is moved by hand and not relinked, so the loop times the tree walk and its touch
		// callbacks without the cost of SV_LinkEdict.
		VectorAdd(p, mover->v.mins, mover->v.absmin);
		VectorAdd(p, mover->v.maxs, mover->v.absmax);
		VectorCopy(p, mover->v.origin);
		SV_TouchLinks(mover, sv_areanodes);
	}
	state.SetItemsProcessed((int64_t)state.iterations());
	state.counters["touches/query"] = benchmark::Counter((double)touched / (double)state.iterations());
}
BENCHMARK(BM_AreaBoxQuery)->Arg(1000);

void BM_LinkEdict(benchmark::State &state)
{
	if (!Level())
	{
		state.SkipWithError("the generated map did not load (set ORVO_SOURCE_DIR)");
		return;
	}
	Clear();
	for (int i = 0; i < 1000; i++)
		Spawn(SOLID_BBOX, Uniform(32, 2016), Uniform(32, 2016), 64, 16, 16);
	edict_t *mover = Spawn(SOLID_SLIDEBOX, 64, 64, 64, 16, 36);

	size_t k = 0;
	for (auto _ : state)
	{
		// x runs from 64 to 1598.5 in steps of 1.5 and starts over after 1024 relinks, so
		// successive links are at different places.
		VectorSet(mover->v.origin, 64.0f + (float)(k++ & 1023) * 1.5f, 300, 64);
		SV_LinkEdict(mover, false);
	}
	state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_LinkEdict);

void BM_MoveNearSolids(benchmark::State &state)
{
	if (!Level())
	{
		state.SkipWithError("the generated map did not load (set ORVO_SOURCE_DIR)");
		return;
	}
	Clear();
	int count = (int)state.range(0);
	// The centres fill a 512-unit square around (1024, 1024). Boxes may overlap, as nothing keeps
	// them apart.
	for (int i = 0; i < count; i++)
		Spawn(SOLID_BBOX, Uniform(768, 1280), Uniform(768, 1280), 64, 8, 16);

	struct Path
	{
		vec3_t start, end;
	} paths[256];
	for (auto &p : paths)
	{
		VectorSet(p.start, Uniform(768, 1280), Uniform(768, 1280), 64);
		float a = Uniform(0, 6.2831855f);
		// The end is 128 units away in a random level direction, so a path may leave the cluster.
		// At z 64 the player box spans 28 to 100 and the solids 48 to 80, so they always overlap
		// in height.
		VectorSet(p.end, p.start[0] + 128 * cosf(a), p.start[1] + 128 * sinf(a), 64);
	}
	const vec3_t mins = { -16, -16, -36 }, maxs = { 16, 16, 36 };

	size_t k = 0;
	long hits = 0;
	for (auto _ : state)
	{
		const Path &p = paths[k++ & 255];
		trace_t tr = SV_Move(p.start, mins, maxs, p.end, SVTRACE_NORMAL, NULL);
		// Counts moves whose trace names an edict; divided by the iterations below, this gives a
		// share from 0 to 1.
		hits += tr.ent != NULL;
		benchmark::DoNotOptimize(tr.fraction);
	}
	state.SetItemsProcessed((int64_t)state.iterations());
	state.counters["hit share"] = benchmark::Counter((double)hits / (double)state.iterations());
}
BENCHMARK(BM_MoveNearSolids)->Arg(100);

} // namespace

BENCHMARK_MAIN();
