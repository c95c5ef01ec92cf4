/*
 * sv_pending.h - the engine functions and hooks whose modules are still to
 * come, as placeholders (sv_pending.cpp): each does nothing, answers 0 or
 * NULL and says so once at developer level. Grouped by the work that
 * replaces them.
 */
#ifndef SV_PENDING_H
#define SV_PENDING_H

#include "eiface.h"
#include "physint.h"

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */
void pfnSetModel(edict_t *e, const char *m);
void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax);
float pfnVecToYaw(const float *rgflVector);
void pfnMoveToOrigin(edict_t *ent, const float *pflGoal, float dist, int iMoveType);
void pfnChangeYaw(edict_t *ent);
void pfnChangePitch(edict_t *ent);
int pfnGetEntityIllum(edict_t *pEnt);
void pfnMakeVectors(const float *rgflVector);
int pfnEntIsOnFloor(edict_t *e);
int pfnDropToFloor(edict_t *e);
int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode);
void pfnSetOrigin(edict_t *e, const float *rgflOrigin);
void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr);
int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr);
const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2);
void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip, TraceResult *ptr);
void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn);
int pfnPointContents(const float *rgflVector);
void *pfnGetModelPtr(edict_t *pEdict);
void pfnGetBonePosition(const edict_t *pEdict, int iBone, float *rgflOrigin, float *rgflAngles);
void pfnGetAttachment(const edict_t *pEdict, int iAttachment, float *rgflOrigin, float *rgflAngles);

/* --- game messages and sounds: user messages, sounds, events, particles and light styles --- */
void SV_StartSound(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch);
void pfnEmitAmbientSound(edict_t *entity, float *pos, const char *samp, float vol, float attenuation, int fFlags, int pitch);
void pfnParticleEffect(const float *org, const float *dir, float color, float count);
void pfnLightStyle(int style, const char *val);
void pfnMessageBegin(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
void pfnMessageEnd(void);
void pfnWriteByte(int iValue);
void pfnWriteChar(int iValue);
void pfnWriteShort(int iValue);
void pfnWriteLong(int iValue);
void pfnWriteAngle(float flValue);
void pfnWriteCoord(float flValue);
void pfnWriteString(const char *sz);
void pfnWriteEntity(int iValue);
int pfnRegUserMsg(const char *pszName, int iSize);
void pfnBuildSoundMsg(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
void SV_PlaybackEventFull(int flags, const edict_t *pInvoker, unsigned short eventindex, float delay, const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2);

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */
void pfnMakeStatic(edict_t *ent);
edict_t *SV_FakeConnect(const char *netname);
void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec);
char *pfnGetInfoKeyBuffer(edict_t *e);
void pfnSetKeyValue(char *infobuffer, const char *key, const char *value);
void pfnStaticDecal(const float *origin, int decalIndex, int entityIndex, int modelIndex);
int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline);

/* --- the remaining services the binding calls --- */
extern server_physics_api_t gPhysicsAPI; /* the services the physics interface receives */
void SV_SkipUpdates(void);               /* snapshots: every spawned client skips its next one */
void SV_InitSaveRestore(void);           /* saves: the save-comment export */

#endif
