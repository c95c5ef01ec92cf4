/*
 * game.h - what the parts of the sample game library share: the engine's
 * function table and globals (filled by game.c at the hand-over, for the
 * library's whole life), the object each entity carries and its classes,
 * and the save slots of save.c.
 */
#ifndef GAME_H
#define GAME_H

#include "orvond_types.h"
#include "eiface.h"

extern enginefuncs_t g_engfuncs;
extern globalvars_t *gpGlobals;

/* the object the library hangs on each of its entities */
typedef struct
{
	int classid;
	int inhibit;  /* the map asked for the entity not to spawn ("inhibit" "1") */
	int removeme; /* ... or to be removed by the engine after spawning ("inhibit" "remove") */
	int thinks;   /* times the entity has thought */
	/* movers: where they go between, how long they stay, and where they are */
	vec3_t pos1, pos2;
	float wait, lip;
	int state;
	int reported; /* an object has said where it came to rest */
} game_entity_t;

enum
{
	CLASS_WORLDSPAWN = 1,
	CLASS_PLAYER_START,
	CLASS_PLAYER_DEATHMATCH,
	CLASS_DOOR,
	CLASS_LIGHT,
	CLASS_PLAT,
	CLASS_CRATE,
	CLASS_BALL,
	CLASS_TRIGGER,
	CLASS_MONSTER
};

/* the save slots (save.c) */
void Game_Save(edict_t *pent, SAVERESTOREDATA *pSaveData);
int Game_Restore(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity);
void Game_SaveWriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount);
void Game_SaveReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount);
void Game_SaveGlobalState(SAVERESTOREDATA *pSaveData);
void Game_RestoreGlobalState(SAVERESTOREDATA *pSaveData);
void Game_ResetGlobalState(void);

/* the save area's bytes and name tokens (save.c), for every block the library
   writes: a failed write or read marks the area full, as the engine expects */
void Save_Fail(SAVERESTOREDATA *s);
int Save_Room(const SAVERESTOREDATA *s);
void Save_Put(SAVERESTOREDATA *s, const void *data, int n);
void Save_PutU16(SAVERESTOREDATA *s, int v);
const byte *Save_Take(SAVERESTOREDATA *s, int n);     /* the next n bytes in place, or NULL */
int Save_TakeU16(SAVERESTOREDATA *s);                 /* -1 when the area ends */
int Save_Token(SAVERESTOREDATA *s, const char *name); /* the name's slot, given one; -1 when full */
const char *Save_TokenName(const SAVERESTOREDATA *s, int token);
int Save_AllZero(const byte *p, int n);

#endif
