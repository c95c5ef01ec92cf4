/*
 * pmove.h - the sample game's player movement (walking with friction,
 * jumping, ducking, stepping up stairs, traced through the engine's
 * PM_PlayerTrace) and its bots, which walk through the engine's
 * pfnRunPlayerMove. game.c points its table slots and StartFrame here.
 */
#ifndef GAME_PMOVE_H
#define GAME_PMOVE_H

#include "eiface.h"
#include "pm_defs.h"

/* the buttons the movement reads */
#define IN_JUMP (1 << 1)
#define IN_DUCK (1 << 2)

void PMove_Init(struct playermove_s *ppmove);
void PMove_Move(struct playermove_s *ppmove, qboolean server);

/* a player entity moved to the first deathmatch spawn point, else the single-player one,
 * or to the nearest free place around it when another player stands there */
void PMove_PlaceAtSpawn(const enginefuncs_t *eng, edict_t *player);

/* the standing box of a player */
extern const float pmove_player_mins[3], pmove_player_maxs[3];

/* a player or bot entity made a walking, solid, damageable player with the
 * standing box (model, when given, set first) and placed at a spawn point */
void PMove_PutPlayer(const enginefuncs_t *eng, edict_t *player, const char *model);

/* once a frame: every bot walks, and every player's origin is told once a second */
void PMove_StartFrame(const enginefuncs_t *eng, globalvars_t *globals);

#endif
