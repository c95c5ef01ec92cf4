/*
 * sv_clinfo.h - the library's queries about the players behind its player
 * edicts and its controls of their clients (sv_clinfo.cpp). A player edict is
 * an edict in use whose index - 1 is a slot below "maxplayers".
 */
#ifndef SV_CLINFO_H
#define SV_CLINFO_H

#include "eiface.h"

struct sv_client_s;

void SV_SetClientMaxspeed(struct sv_client_s *cl, float fNewMaxspeed);

int pfnGetPlayerUserId(edict_t *e);
const char *pfnGetPlayerAuthId(edict_t *e);
unsigned int pfnGetPlayerWONId(edict_t *e);
void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value);
const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key);
void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value);
const char *pfnGetPhysicsInfoString(const edict_t *pClient);
void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss);
int pfnCanSkipPlayer(const edict_t *player);
int pfnGetCurrentPlayer(void);
void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg);
void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...) ORVO_PRINTF(2, 3);
void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName);
void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID);
void pfnSetView(const edict_t *pClient, const edict_t *pViewent);
void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw);
void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds);
void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed);
qboolean pfnVoice_GetClientListening(int iReceiver, int iSender);
qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen);
char *pfnGetInfoKeyBuffer(edict_t *e);
void pfnSetKeyValue(char *infobuffer, const char *key, const char *value);

/* a bot's command, run as a client's (sv_runcmd.cpp) */
void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove,
	unsigned short buttons, byte impulse, byte msec);

#endif
