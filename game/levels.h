/*
 * levels.h - the sample game's landmarks and level-change triggers
 * (levels.c). game.c calls these from its slots; each answers 1 when the
 * entity was one of its own and it handled the call.
 */
#ifndef LEVELS_H
#define LEVELS_H

#include "eiface.h"

int Levels_KeyValue(edict_t *pent, const char *key, const char *value, const enginefuncs_t *eng, globalvars_t *globals);
int Levels_Spawn(edict_t *pent, const enginefuncs_t *eng, globalvars_t *globals);
int Levels_Touch(edict_t *pentTouched, edict_t *pentOther, const enginefuncs_t *eng, globalvars_t *globals);
/* the level's connections into globals->pSaveData, and the travellers' bits in its entity table */
void Levels_ParmsChangeLevel(const enginefuncs_t *eng, globalvars_t *globals);

#endif
