// Player-move traces on a generated pillar map (5 x 5 x 2 cells of 128 units
// around a solid pillar, with one brush slab "*1"): point traces and standing
// box traces through the world alone, and a standing trace through 100
// physents (the world, 60 boxes and 39 slabs, a third of them turned).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "pm_trace.h"
#include "mod_local.h"
#include "com_state.h"
#include "const.h"
#include "gameinfo.h"
#include "mathlib.h"
#include "system.h"
#include "zone.h"

namespace {

// Rows are indexed by player hull, the same number that goes into pm.usehull. LoadPillarMap copies
// the whole table into pm as it stands.
const float player_mins[4][3] = { { -16, -16, -36 }, { -16, -16, -18 }, { 0, 0, 0 }, { -32, -32, -32 } };
const float player_maxs[4][3] = { { 16, 16, 36 }, { 16, 16, 18 }, { 0, 0, 0 }, { 32, 32, 32 } };
// The brush model's hulls come in another order than the player's. Entry i names the player hull
// whose box belongs to brush hull i, so client_mins[1] receives the standing box and
// client_mins[3] the ducked one.
const int player_hull_of_brush_hull[4] = { PM_HULL_POINT, PM_HULL_STANDING, PM_HULL_LARGE, PM_HULL_DUCKED };

playermove_t pm;
model_t *map, *slab;

/* the map is written by the fixture generator of the source tree */
bool LoadPillarMap()
{
	// The benchmark library may call a benchmark function several times while it settles on an
	// iteration count, and three benchmarks share this map. It is therefore generated and loaded
	// once, and a set map pointer marks that as done.
	if (map)
		return true;
	com.mempool = Mem_AllocPool("Zone Engine");
	// Static because SI.GameInfo keeps pointing at it after this function has returned.
	static gameinfo_t game;
	for (int i = 0; i < 4; i++)
	{
		VectorCopy(player_mins[player_hull_of_brush_hull[i]], game.client_mins[i]);
		VectorCopy(player_maxs[player_hull_of_brush_hull[i]], game.client_maxs[i]);
	}
	SI.GameInfo = &game;

	/* the source tree: ORVO_SOURCE_DIR, else two folders above build/bench/ */
	std::string src;
	if (getenv("ORVO_SOURCE_DIR"))
		src = getenv("ORVO_SOURCE_DIR");
	else
	{
		// readlink writes no terminator, so one byte is held back for the zero stored below.
		char exe[4096];
		ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
		if (len <= 0)
			return false;
		exe[len] = 0;
		src = exe;
		// Cuts the program's name and climbs two folders: /src/build/bench/bench_pm_trace becomes
		// /src/build/bench/../.., which is /src.
		src = src.substr(0, src.rfind('/')) + "/../..";
	}
	std::string cells;
	// Lists the open cells as JSON triples. The middle column (x 2, y 2) is left out on both
	// floors and so stays solid as the pillar, which leaves 5 * 5 * 2 - 2 = 48 cells.
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 5; y++)
			for (int x = 0; x < 5; x++)
				if (x != 2 || y != 2)
					cells += std::string(cells.empty() ? "" : ",") + "[" + std::to_string(x) + "," + std::to_string(y) +
						"," + std::to_string(z) + "]";
	char dir[] = "/tmp/orvo_bench_pm_XXXXXX";
	if (!mkdtemp(dir))
		return false;
	std::string out = std::string(dir) + "/pillar.bsp";
	std::string cmd = "python3 '" + src + "/tests/tools/bspgen.py' spec '" + out + "' '{\"cells\": [" + cells +
		"], \"submodels\": [[[-8, -32, -32], [8, 32, 32]]]}'";
	if (system(cmd.c_str()) != 0)
		return false;

	std::vector<char> bytes;
	FILE *f = fopen(out.c_str(), "rb");
	if (!f)
		return false;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		bytes.insert(bytes.end(), buf, buf + n);
	fclose(f);
	// The map is in memory by now, so its file can go. It must go before the folder, since rmdir
	// removes only an empty one.
	unlink(out.c_str());
	rmdir(dir);

	qboolean loaded = false;
	model_t *mod = Mod_FindName("maps/pillar.bsp", true);
	// The loader is handed the bytes directly, so the state around it, loadmodel and
	// world.loading, is set by hand here and the flag is dropped again before the result is
	// checked.
	loadmodel = mod;
	world.loading = true;
	Mod_LoadBrushModel(mod, bytes.data(), bytes.size(), &loaded);
	world.loading = false;
	if (!loaded)
		return false;
	map = mod;
	// Looked up after the load, because "*1" is a submodel of the map just read.
	slab = Mod_FindName("*1", false);

	Pmove_Init();
	memcpy(pm.player_mins, player_mins, sizeof(player_mins));
	memcpy(pm.player_maxs, player_maxs, sizeof(player_maxs));
	return slab != NULL;
}

/* moves of a player's length (up to 64 units per axis) from points of the room, x, y 40..600, z 40..216;
   some start in the pillar, some meet it or a wall */
struct Segment
{
	vec3_t start, end;
};
// Built on the first call and then shared. The size of 1024 is a power of two, which lets the
// trace loops wrap their index with & 1023, and the fixed seed gives every run the same segments.
const std::vector<Segment> &Segments()
{
	static std::vector<Segment> segs = [] {
		std::vector<Segment> s(1024);
		uint32_t x = 12345;
		auto next = [&x](float lo, float hi) {
			x = x * 1103515245u + 12345u;
			// The upper 24 bits are used because the low bits of such a generator repeat after
			// short periods. Divided by 2^24 they give a fraction from 0 up to but not including
			// 1: x >> 8 = 8388608 is one half, so next(40, 600) returns 320.
			return lo + (hi - lo) * (float)(x >> 8) / (float)(1u << 24);
		};
		for (Segment &g : s)
		{
			VectorSet(g.start, next(40, 600), next(40, 600), next(40, 216));
			VectorSet(g.end, g.start[0] + next(-64, 64), g.start[1] + next(-64, 64), g.start[2] + next(-64, 64));
		}
		return s;
	}();
	return segs;
}

// Resets the list to the map alone, so physents left by an earlier benchmark are not traced.
void WorldOnly()
{
	pm.numphysent = 1;
	memset(&pm.physents[0], 0, sizeof(physent_t));
	pm.physents[0].model = map;
	pm.physents[0].solid = SOLID_BSP;
}

void TraceWorld(benchmark::State &state, int usehull)
{
	if (!LoadPillarMap())
	{
		state.SkipWithError("the pillar map did not load");
		return;
	}
	WorldOnly();
	pm.usehull = usehull;
	const std::vector<Segment> &segs = Segments();
	size_t i = 0;
	float sum = 0;
	for (auto _ : state)
	{
		const Segment &g = segs[i++ & 1023];
		pmtrace_t tr = PM_PlayerTraceExt(&pm, g.start, g.end, 0, pm.numphysent, pm.physents, -1, NULL);
		// Summing the fractions, with DoNotOptimize after the loop, keeps the traces' results in
		// use so the compiler cannot drop the work.
		sum += tr.fraction;
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_PointTrace(benchmark::State &state)
{
	TraceWorld(state, PM_HULL_POINT);
}

void BM_BoxTrace(benchmark::State &state)
{
	TraceWorld(state, PM_HULL_STANDING);
}

void BM_PlayerTrace100Physents(benchmark::State &state)
{
	if (!LoadPillarMap())
	{
		state.SkipWithError("the pillar map did not load");
		return;
	}
	WorldOnly();
	// The seed is local, so each call of this function rebuilds the same layout.
	uint32_t x = 777;
	auto next = [&x](float lo, float hi) {
		x = x * 1103515245u + 12345u;
		return lo + (hi - lo) * (float)(x >> 8) / (float)(1u << 24);
	};
	// WorldOnly left the count at 1, so this fills entries 1 to 99 behind the world.
	while (pm.numphysent < 100)
	{
		physent_t *pe = &pm.physents[pm.numphysent];
		memset(pe, 0, sizeof(*pe));
		VectorSet(pe->origin, next(40, 600), next(40, 600), next(40, 216));
		pe->info = pm.numphysent;
		// The index picks the kind in a cycle of five: 1 and 2 are boxes, 3 and 4 slabs, 5 a box
		// again. A slab is also turned about the vertical axis when its index divides by three, so
		// 3 is turned and 4 is not.
		if (pm.numphysent % 5 < 3)
		{
			pe->solid = SOLID_BBOX;
			VectorSet(pe->mins, -16, -16, -36);
			VectorSet(pe->maxs, 16, 16, 36);
		}
		else
		{
			pe->solid = SOLID_BSP;
			pe->model = slab;
			if (pm.numphysent % 3 == 0)
				pe->angles[1] = next(0, 360);
		}
		pm.numphysent++;
	}
	pm.usehull = PM_HULL_STANDING;
	const std::vector<Segment> &segs = Segments();
	size_t i = 0;
	float sum = 0;
	for (auto _ : state)
	{
		const Segment &g = segs[i++ & 1023];
		pmtrace_t tr = PM_PlayerTraceExt(&pm, g.start, g.end, 0, pm.numphysent, pm.physents, -1, NULL);
		sum += tr.fraction;
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed((int64_t)state.iterations());
}

} // namespace

BENCHMARK(BM_PointTrace);
BENCHMARK(BM_BoxTrace);
BENCHMARK(BM_PlayerTrace100Physents);

BENCHMARK_MAIN();
