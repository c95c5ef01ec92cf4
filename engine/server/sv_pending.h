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
#include "sv_msg.h" /* the message and sound services that left this file, for modules that still look here */

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */
void pfnSetModel(edict_t *e, const char *m);
void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax);
float pfnVecToYaw(const float *rgflVector);
void pfnMoveToOrigin(edict_t *ent, const float *pflGoal, float dist, int iMoveType);
void pfnChangeYaw(edict_t *ent);
void pfnChangePitch(edict_t *ent);
int pfnGetEntityIllum(edict_t *pEnt);
edict_t *pfnFindClientInPVS(edict_t *pEdict);
edict_t *pfnEntitiesInPVS(edict_t *pplayer);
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
byte *pfnSetFatPVS(const float *org);
byte *pfnSetFatPAS(const float *org);
int pfnCheckVisibility(const edict_t *entity, byte *pset);
void pfnSetGroupMask(int mask, int op);

/* --- light styles: the slot waits for the light-style module --- */
void pfnLightStyle(int style, const char *val);

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */
void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...) ORVO_PRINTF(2, 3);
void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg);
void pfnSetView(const edict_t *pClient, const edict_t *pViewent);
void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw);
void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds);
void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed);
edict_t *SV_FakeConnect(const char *netname);
void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec);
char *pfnGetInfoKeyBuffer(edict_t *e);
void pfnSetKeyValue(char *infobuffer, const char *key, const char *value);
void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value);
int pfnGetPlayerUserId(edict_t *e);
unsigned int pfnGetPlayerWONId(edict_t *e);
const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key);
void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value);
const char *pfnGetPhysicsInfoString(const edict_t *pClient);
int pfnGetCurrentPlayer(void);
int pfnCanSkipPlayer(const edict_t *player);
void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss);
qboolean pfnVoice_GetClientListening(int iReceiver, int iSender);
qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen);
const char *pfnGetPlayerAuthId(edict_t *e);
void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName);
void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID);

/* --- the remaining services the binding calls --- */
extern server_physics_api_t gPhysicsAPI; /* the services the physics interface receives */
void SV_SkipUpdates(void);               /* snapshots: every spawned client skips its next one */
void SV_InitSaveRestore(void);           /* saves: the save-comment export */

#endif
