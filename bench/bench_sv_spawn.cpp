/*
 * bench_sv_spawn.cpp - spawning a level of 1000 entities from entity text
 * with the sample game library bound: every block read, its game object made
 * by class, its keys delivered (an "angle" and a "light" rewritten among
 * them) and the entity spawned. Each run starts from freed edicts and an
 * empty string pool, as a new level does.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "com_state.h"
#include "gameinfo.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "server.h"
#include "sv_game.h"

namespace {

const int kEntities = 1000;

std::string EntityText()
{
	std::string text = "{ \"classname\" \"worldspawn\" \"wad\" \"a.wad\" \"message\" \"Bench\" }\n";
	for (int i = 1; i < kEntities; i++)
	{
		const char *cls = i % 3 == 0 ? "light" : (i % 3 == 1 ? "func_door" : "info_player_deathmatch");
		text += "{ \"classname\" \"" + std::string(cls) + "\" \"origin\" \"" + std::to_string(i) + " 16 -8\" \"angle\" \"" +
			std::to_string(i % 360) + "\" \"targetname\" \"t" + std::to_string(i) +
			"\" \"light\" \"200\" \"_color\" \"255 240 200\" }\n";
	}
	return text;
}

/* the sample library beside this program's folder: build/bench/.. /game/game.so */
std::string GameLibrary()
{
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string("./bench/x");
	dir = dir.substr(0, dir.rfind('/'));
	return dir.substr(0, dir.rfind('/')) + "/game/game.so";
}

bool CopyFile(const std::string &from, const std::string &to)
{
	FILE *in = fopen(from.c_str(), "rb");
	FILE *out = in ? fopen(to.c_str(), "wb") : NULL;
	char buf[65536];
	size_t got;
	while (out && (got = fread(buf, 1, sizeof(buf), in)) > 0)
		fwrite(buf, 1, got, out);
	bool ok = in && out;
	if (in)
		fclose(in);
	if (out)
		fclose(out);
	return ok;
}

gameinfo_t bench_gameinfo;

bool StartServerGame(std::string &root)
{
	char templ[] = "/tmp/orvo_bench_spawn_XXXXXX";
	if (!mkdtemp(templ))
		return false;
	root = templ;
	mkdir((root + "/vudud").c_str(), 0777);
	mkdir((root + "/vudud/dlls").c_str(), 0777);
	if (!CopyFile(GameLibrary(), root + "/vudud/dlls/game.so"))
		return false;

	com.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("developer", "0", 0, "current developer level");
	Cvar_Get("host_gameloaded", "0", CVAR_INIT, "game loaded");
	Cvar_Get("sv_background", "0", CVAR_READ_ONLY, "background level");
	sv_maxclients = Cvar_Get("maxplayers", "1", CVAR_LATCH, "server clients limit");
	com.state = HOST_FRAME;
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_AddGameDirectory((root + "/vudud/").c_str(), SEARCHPATH_GAMEDIR);

	bench_gameinfo.max_edicts = 4096;
	SI.GameInfo = &bench_gameinfo;
	sv.time = 1.0;
	return SV_LoadProgs("dlls/game.so");
}

void BM_SpawnEntityText(benchmark::State &state)
{
	static std::string root;
	static bool started = StartServerGame(root);
	if (!started)
	{
		state.SkipWithError("the sample game library did not load");
		return;
	}
	std::string text = EntityText();
	for (auto _ : state)
	{
		state.PauseTiming();
		SV_FreeEdicts();
		svgame.numEntities = svgame.globals->maxClients + 1;
		SV_EmptyStringPool();
		state.ResumeTiming();
		SV_LoadFromFile("bench", &text[0]);
	}
	if (pfnNumberOfEntities() != kEntities)
		state.SkipWithError("not every entity spawned");
	state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_SpawnEntityText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
