/*
 * bench_world.cpp - file bytes and the generated box-room world shared by the
 * world, player-move and map benchmarks.
 */
#include "bench_world.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "server.h"
#include "mod_local.h"
#include "model.h"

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
	std::string path = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".bsp";
	std::string cmd = "python3 -c \"import sys; sys.path.insert(0, '" + tools + "'); import bspgen; open('" + path +
		"', 'wb').write(bspgen.box_room(bspgen.room_cells(" + std::to_string(cells_x) + ", " + std::to_string(cells_y) +
		", 1)))\"";
	if (system(cmd.c_str()) != 0)
		return false;
	std::string bytes = Bench_ReadFile(path);
	unlink(path.c_str());

	qboolean loaded = false;
	model_t *mod = Mod_FindName("maps/bench.bsp", true);
	world.loading = true;
	Mod_LoadBrushModel(mod, bytes.data(), bytes.size(), &loaded);
	world.loading = false;
	if (!loaded)
		return false;
	com_models[1] = mod;
	sv.worldmodel = mod;
	return true;
}
