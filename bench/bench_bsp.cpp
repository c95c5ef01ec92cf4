/*
 * bench_bsp.cpp - load time of a world of about 10000 leaves (a 22 x 22 x 22
 * room of open cells from tests/tools/bspgen.py "many10000", unlit, with each
 * leaf seeing the leaves within 3 cells on every axis: about 3% of the
 * visibility row set), beside reading the same file into memory.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "mod_local.h"
#include "zone.h"
#include "bench_world.h"

namespace {

std::string map_path;
std::string map_bytes;

/* writes the map once per process; empty text when the writer did not run */
const std::string &MapFile()
{
	if (!map_path.empty())
		return map_path;
	const char *src = getenv("ORVO_SOURCE_DIR");
	map_path = "/tmp/bench_bsp_" + std::to_string(getpid()) + ".bsp";
	std::string cmd = std::string("python3 ") + (src ? src : ".") + "/tests/tools/bspgen.py many10000 " + map_path;
	if (system(cmd.c_str()) != 0)
		map_path.clear();
	return map_path;
}

void BM_ReadMapFile(benchmark::State &state)
{
	if (MapFile().empty())
	{
		state.SkipWithError("tests/tools/bspgen.py did not write the map (set ORVO_SOURCE_DIR)");
		return;
	}
	for (auto _ : state)
	{
		std::string data = Bench_ReadFile(map_path);
		benchmark::DoNotOptimize(data.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Bench_ReadFile(map_path).size());
}
BENCHMARK(BM_ReadMapFile)->Unit(benchmark::kMillisecond);

void BM_LoadWorld10kLeaves(benchmark::State &state)
{
	if (MapFile().empty())
	{
		state.SkipWithError("tests/tools/bspgen.py did not write the map (set ORVO_SOURCE_DIR)");
		return;
	}
	map_bytes = Bench_ReadFile(map_path);
	if (!com_studiocache)
		com_studiocache = Mem_AllocPool("Studio Cache");

	int leaves = 0;
	for (auto _ : state)
	{
		qboolean loaded = false;
		model_t *mod = Mod_FindName("maps/many10000.bsp", true);
		world.loading = true;
		Mod_LoadBrushModel(mod, map_bytes.data(), map_bytes.size(), &loaded);
		world.loading = false;
		if (!loaded)
		{
			state.SkipWithError("the map did not load");
			break;
		}
		leaves = mod->numleafs;
		state.PauseTiming();
		Mod_ClearAll(false);
		state.ResumeTiming();
	}
	state.counters["leaves"] = leaves;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)map_bytes.size());
}
BENCHMARK(BM_LoadWorld10kLeaves)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (!map_path.empty())
		unlink(map_path.c_str());
	return 0;
}
