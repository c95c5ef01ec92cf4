/*
 * sv_transition.h - the parts of a level change through a landmark
 * (sv_transition.cpp) that other modules and the tests reach: merging one
 * connected level's travellers, and the look-ups in a level's connection
 * list. SV_ChangeLevel and SV_LoadAdjacentEnts are declared in server.h.
 */
#ifndef SV_TRANSITION_H
#define SV_TRANSITION_H

#include "eiface.h"

/* creates and restores the rows of an adjacent level that share a bit with levelMask; how many moved */
int SV_CreateEntityTransitionList(SAVERESTOREDATA *pSaveData, int levelMask);
/* the live entity of a global name, NULL when it is of another class */
edict_t *SV_FindGlobalEntity(string_t classname, string_t globalname);
/* the first connection after index to pMapName (exact name), or -1; -1 starts at the first */
int EntryInTable(SAVERESTOREDATA *pSaveData, const char *pMapName, int index);
/* the origin of the first connection through the landmark, else (0, 0, 0) */
void LandmarkOrigin(SAVERESTOREDATA *pSaveData, vec_t *output, const char *pLandmarkName);
int EntityInSolid(edict_t *ent); /* a moved entity whose centre is in solid, unless it follows a player */

#endif
