/*
 * bench_world.h - what several benchmarks need to stand up a world: the
 * bytes of a file, and a generated box room loaded as the world model.
 */
#ifndef BENCH_WORLD_H
#define BENCH_WORLD_H

#include <string>

std::string Bench_ReadFile(const std::string &path); /* empty when it cannot be read */

/* writes bspgen's box room of cells_x by cells_y cells under a name of tag,
 * loads it as "maps/bench.bsp" into model slot 1 and the server's world */
bool Bench_LoadBoxRoom(const char *tag, int cells_x, int cells_y);

#endif
