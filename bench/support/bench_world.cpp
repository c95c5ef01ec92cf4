/*
 * bench_world.cpp - file bytes, the generated box-room world, the console
 * set-up and the player boxes shared by the server and map benchmarks.
 */
#include "bench_world.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "server.h"
#include "mod_local.h"
#include "model.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "com_state.h"
#include "gameinfo.h"
#include "zone.h"

// Reads in blocks of up to 64 KiB until fread returns 0, so a read error midway yields the bytes
// gathered so far, and an empty file looks the same as an unreadable one.
std::string Bench_ReadFile(const std::string &path)
{
	std::string out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return out;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	fclose(f);
	return out;
}

bool Bench_LoadBoxRoom(const char *tag, int cells_x, int cells_y)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string tools = std::string(src ? src : ".") + "/tests/tools";
	// The process id keeps simultaneous runs with the same tag from sharing a file.
	std::string path = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".bsp";
	std::string cmd = "python3 -c \"import sys; sys.path.insert(0, '" + tools + "'); import bspgen; open('" + path +
		"', 'wb').write(bspgen.box_room(bspgen.room_cells(" + std::to_string(cells_x) + ", " + std::to_string(cells_y) +
		", 1)))\"";
	if (system(cmd.c_str()) != 0)
		return false;
	std::string bytes = Bench_ReadFile(path);
	unlink(path.c_str());

	// Starts false, so a loader that returns without setting it counts as a failure.
	qboolean loaded = false;
	model_t *mod = Mod_FindName("maps/bench.bsp", true);
	world.loading = true;
	Mod_LoadBrushModel(mod, bytes.data(), bytes.size(), &loaded);
	world.loading = false;
	if (!loaded)
		return false;
	// Reached only after a successful load, so a failure leaves both pointers as they were.
	com_models[1] = mod;
	sv.worldmodel = mod;
	return true;
}

void Bench_InitConsole(void)
{
	com.mempool = Mem_AllocPool("Bench Server");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("developer", "0", 0, "");
}

void Bench_SetPlayerBoxes(gameinfo_t *game)
{
	// Indexed by box, then mins or maxs, then axis: box 1 spans 32 by 32 by 72 units, and box 3
	// keeps that width at half the height, 36.
	static const float boxes[4][2][3] = { { { 0, 0, 0 }, { 0, 0, 0 } }, { { -16, -16, -36 }, { 16, 16, 36 } },
		{ { -32, -32, -32 }, { 32, 32, 32 } }, { { -16, -16, -18 }, { 16, 16, 18 } } };
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 3; j++)
		{
			game->client_mins[i][j] = boxes[i][0][j];
			game->client_maxs[i][j] = boxes[i][1][j];
		}
}
