/*
 * levels.h - the sample game's landmarks and level-change triggers
 * (levels.c), and the "GameHeader" block of saved games. game.c calls
 * these from its slots; the entity calls answer 1 when the entity was one
 * of their own and they handled the call.
 */
#ifndef LEVELS_H
#define LEVELS_H

#include "eiface.h"

int Levels_KeyValue(edict_t *pent, const char *key, const char *value, const enginefuncs_t *eng, globalvars_t *globals);
int Levels_Spawn(edict_t *pent, const enginefuncs_t *eng, globalvars_t *globals);
int Levels_Touch(edict_t *pentTouched, edict_t *pentOther, const enginefuncs_t *eng, globalvars_t *globals);
/* the level's connections into globals->pSaveData, and the travellers' bits in its entity table */
void Levels_ParmsChangeLevel(const enginefuncs_t *eng, globalvars_t *globals);

/* the "GameHeader" block of a saved game, in the one layout the engine reads without the library */
void Levels_WriteGameHeader(SAVERESTOREDATA *s, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int count);
void Levels_ReadGameHeader(SAVERESTOREDATA *s, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int count);
/* the library's field slots: "GameHeader" here, every other block in save.c */
void Levels_SaveWriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount);
void Levels_SaveReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount);

#endif
