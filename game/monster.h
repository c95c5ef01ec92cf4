/*
 * monster.h - the sample game's walking monster, "monster_walker": it walks
 * to the entity its "target" names (else the first player start) through the
 * engine's monster steps, and says where it starts, where it is every second
 * and when it arrives. game.c attaches it and calls these from its slots.
 */
#ifndef MONSTER_H
#define MONSTER_H

#include "eiface.h"

void Monster_Spawn(edict_t *pent, const enginefuncs_t *eng, globalvars_t *globals);
void Monster_Think(edict_t *pent, int thinks, const enginefuncs_t *eng, globalvars_t *globals);

#endif
