/*
 * sv_geom.h - the engine functions through which the game library traces,
 * places, sizes and drops its entities (sv_geom.cpp). Each slot checks the
 * edict it is handed and reports a NULL or free one by name.
 */
#ifndef SV_GEOM_H
#define SV_GEOM_H

#include "eiface.h"
#include "world.h"

/* fills the library's record from a trace; also clears globals->trace_flags */
void SV_ConvertTrace(TraceResult *dst, const trace_t *src);

void pfnSetModel(edict_t *e, const char *m);
void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax);
void pfnSetOrigin(edict_t *e, const float *rgflOrigin);
int pfnDropToFloor(edict_t *e);
int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode);
void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr);
int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr);
const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2);
void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip, TraceResult *ptr);
void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn);
int pfnPointContents(const float *rgflVector);

#endif
