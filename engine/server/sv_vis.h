/*
 * sv_vis.h - the library's visibility services (sv_vis.cpp): fat visible and
 * audible sets around a view point, entity and client visibility tests, the
 * group filter. The sets live until the next set of the same kind is built;
 * viewPoint keeps each slot's last view point between snapshots.
 */
#ifndef SV_VIS_H
#define SV_VIS_H

#include "eiface.h"
#include "orvo_limits.h"

extern vec3_t viewPoint[MAX_SV_CLIENTS];

/* refuses, at level start, a world whose fat sets would not fit their buffers */
qboolean SV_CheckVisLimits(const struct model_s *world);

void SV_AddToFatPVS(const vec3_t origin, int type, struct mnode_s *node);
int SV_CheckClientPVS(int check, qboolean merge);

byte *pfnSetFatPVS(const float *org);
byte *pfnSetFatPAS(const float *org);
int pfnCheckVisibility(const edict_t *entity, byte *pset);
edict_t *pfnFindClientInPVS(edict_t *pEdict);
edict_t *pfnEntitiesInPVS(edict_t *pplayer);
void pfnSetGroupMask(int mask, int op);

#endif
