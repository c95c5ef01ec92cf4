/*
 * bench_world.h - what several benchmarks need to stand up a world: the
 * bytes of a file, a generated box room loaded as the world model, the
 * console they start from and the player boxes of the game.
 */
#ifndef BENCH_WORLD_H
#define BENCH_WORLD_H

#include <string>

struct gameinfo_s;

std::string Bench_ReadFile(const std::string &path); /* empty when it cannot be read */

/* writes bspgen's box room of cells_x by cells_y cells under a name of tag,
 * loads it as "maps/bench.bsp" into model slot 1 and the server's world */
bool Bench_LoadBoxRoom(const char *tag, int cells_x, int cells_y);

/* the engine pool, the commands and variables, "developer" 0: what a server
 * benchmark stands on before its own variables */
void Bench_InitConsole(void);

/* the usual four player boxes (point, standing, large, ducked) into game */
void Bench_SetPlayerBoxes(struct gameinfo_s *game);

#endif
