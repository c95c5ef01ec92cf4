/*
 * sv_enttools.h - the entity tools a connected player runs from the console
 * (sv_enttools.cpp): list and show the running level's entities, create
 * them and fire actions at them. They keep no state; every reply goes to the
 * asking player only, at PRINT_LOW. The dispatcher of client commands asks
 * for them only while "sv_enttools_enable" is set and the level is not a
 * background one.
 */
#ifndef SV_ENTTOOLS_H
#define SV_ENTTOOLS_H

#include "edict.h"
#include "server.h"

/* runs the line when its first word names an entity tool (logged and traced); false otherwise */
qboolean SV_EntToolsExecute(sv_client_t *cl, const char *line);

void SV_EntList_f(sv_client_t *cl);
void SV_EntInfo_f(sv_client_t *cl);
void SV_EntFire_f(sv_client_t *cl);
void SV_EntCreate_f(sv_client_t *cl);
void SV_EntGetVars_f(sv_client_t *cl);

/*
 * One entity reference: an index, "!self", "!cross", "!<index>_<serial>" or a
 * target-name pattern (never a player or the world). NULL for nothing or a
 * free edict; an index or serial is checked before any edict is touched.
 */
edict_t *SV_EntFindSingle(sv_client_t *cl, const char *pattern);
edict_t *SV_GetCrossEnt(edict_t *player);           /* the entity the player looks at, or what the eye trace hit */
void SV_EntSendVars(sv_client_t *cl, edict_t *ent); /* the entity's identity into the player's console variables */

#endif
