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
edict_t *pfnFindClientInPVS(edict_t *pEdict);
edict_t *pfnEntitiesInPVS(edict_t *pplayer);
byte *pfnSetFatPVS(const float *org);
byte *pfnSetFatPAS(const float *org);
int pfnCheckVisibility(const edict_t *entity, byte *pset);
void pfnSetGroupMask(int mask, int op);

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
void SV_SkipUpdates(void);               /* snapshots: every spawned client skips its next one */
void SV_InitSaveRestore(void);           /* saves: the save-comment export */

#endif
