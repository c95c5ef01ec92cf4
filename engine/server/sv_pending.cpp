/*
 * sv_pending.cpp - placeholders for the engine functions of later work, so
 * that the table the game library receives has no empty slot. Each does
 * nothing harmful: it answers 0 or NULL (a trace answers "nothing hit") and
 * says once, at developer level, that it is not built yet. Replaced by:
 * world simulation (traces, moves, visibility, light), game messages and
 * sounds, snapshots and player move (client control, statics, baselines),
 * and saves (the save-comment export).
 */
#include "sv_pending.h"
#include "sv_game.h"
#include "host_error.h"
#include "system.h"
#include "zone.h"
#include "server.h"

#include <string.h>

/* the placeholders take the slots' arguments and look at none of them */
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define PENDING(name)                                                       \
	do                                                                      \
	{                                                                       \
		static qboolean told_;                                              \
		if (!told_)                                                         \
			MsgDev(D_INFO, "%s: not available on this server yet\n", name); \
		told_ = true;                                                       \
	} while (0)

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */

edict_t *pfnFindClientInPVS(edict_t *pEdict)
{
	PENDING("pfnFindClientInPVS");
	return NULL;
}

edict_t *pfnEntitiesInPVS(edict_t *pplayer)
{
	PENDING("pfnEntitiesInPVS");
	return NULL;
}

byte *pfnSetFatPVS(const float *org)
{
	PENDING("pfnSetFatPVS");
	return NULL;
}

byte *pfnSetFatPAS(const float *org)
{
	PENDING("pfnSetFatPAS");
	return NULL;
}

int pfnCheckVisibility(const edict_t *entity, byte *pset)
{
	PENDING("pfnCheckVisibility");
	return 0;
}

void pfnSetGroupMask(int mask, int op)
{
	PENDING("pfnSetGroupMask");
}

/* --- game messages and sounds: user messages, sounds, events, particles and light styles --- */

void SV_StartSound(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch)
{
	PENDING("SV_StartSound");
}

void pfnEmitAmbientSound(edict_t *entity, float *pos, const char *samp, float vol, float attenuation, int fFlags, int pitch)
{
	PENDING("pfnEmitAmbientSound");
}

void pfnParticleEffect(const float *org, const float *dir, float color, float count)
{
	PENDING("pfnParticleEffect");
}

void pfnMessageBegin(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed)
{
	PENDING("pfnMessageBegin");
}

void pfnMessageEnd(void)
{
	PENDING("pfnMessageEnd");
}

void pfnWriteByte(int iValue)
{
	PENDING("pfnWriteByte");
}

void pfnWriteChar(int iValue)
{
	PENDING("pfnWriteChar");
}

void pfnWriteShort(int iValue)
{
	PENDING("pfnWriteShort");
}

void pfnWriteLong(int iValue)
{
	PENDING("pfnWriteLong");
}

void pfnWriteAngle(float flValue)
{
	PENDING("pfnWriteAngle");
}

void pfnWriteCoord(float flValue)
{
	PENDING("pfnWriteCoord");
}

void pfnWriteString(const char *sz)
{
	PENDING("pfnWriteString");
}

void pfnWriteEntity(int iValue)
{
	PENDING("pfnWriteEntity");
}

int pfnRegUserMsg(const char *pszName, int iSize)
{
	PENDING("pfnRegUserMsg");
	return 0;
}

void pfnBuildSoundMsg(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin, edict_t *ed)
{
	PENDING("pfnBuildSoundMsg");
}

void SV_PlaybackEventFull(int flags, const edict_t *pInvoker, unsigned short eventindex, float delay, const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2)
{
	PENDING("SV_PlaybackEventFull");
}

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */

void pfnMakeStatic(edict_t *ent)
{
	PENDING("pfnMakeStatic");
}

void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...)
{
	PENDING("pfnClientCommand");
}

void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg)
{
	PENDING("pfnClientPrintf");
}

void pfnSetView(const edict_t *pClient, const edict_t *pViewent)
{
	PENDING("pfnSetView");
}

void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw)
{
	PENDING("pfnCrosshairAngle");
}

void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds)
{
	PENDING("pfnFadeClientVolume");
}

void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed)
{
	PENDING("pfnSetClientMaxspeed");
}

edict_t *SV_FakeConnect(const char *netname)
{
	PENDING("SV_FakeConnect");
	return NULL;
}

void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec)
{
	PENDING("pfnRunPlayerMove");
}

char *pfnGetInfoKeyBuffer(edict_t *e)
{
	PENDING("pfnGetInfoKeyBuffer");
	return NULL;
}

void pfnSetKeyValue(char *infobuffer, const char *key, const char *value)
{
	PENDING("pfnSetKeyValue");
}

void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value)
{
	PENDING("pfnSetClientKeyValue");
}

void pfnStaticDecal(const float *origin, int decalIndex, int entityIndex, int modelIndex)
{
	PENDING("pfnStaticDecal");
}

int pfnGetPlayerUserId(edict_t *e)
{
	PENDING("pfnGetPlayerUserId");
	return 0;
}

unsigned int pfnGetPlayerWONId(edict_t *e)
{
	PENDING("pfnGetPlayerWONId");
	return 0;
}

const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key)
{
	PENDING("pfnGetPhysicsKeyValue");
	return NULL;
}

void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value)
{
	PENDING("pfnSetPhysicsKeyValue");
}

const char *pfnGetPhysicsInfoString(const edict_t *pClient)
{
	PENDING("pfnGetPhysicsInfoString");
	return NULL;
}

int pfnGetCurrentPlayer(void)
{
	PENDING("pfnGetCurrentPlayer");
	return 0;
}

int pfnCanSkipPlayer(const edict_t *player)
{
	PENDING("pfnCanSkipPlayer");
	return 0;
}

int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline)
{
	PENDING("pfnCreateInstancedBaseline");
	return 0;
}

void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss)
{
	PENDING("pfnGetPlayerStats");
}

qboolean pfnVoice_GetClientListening(int iReceiver, int iSender)
{
	PENDING("pfnVoice_GetClientListening");
	return 0;
}

qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen)
{
	PENDING("pfnVoice_SetClientListening");
	return 0;
}

const char *pfnGetPlayerAuthId(edict_t *e)
{
	PENDING("pfnGetPlayerAuthId");
	return NULL;
}

void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName)
{
	PENDING("pfnQueryClientCvarValue");
}

void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID)
{
	PENDING("pfnQueryClientCvarValue2");
}

/* --- the remaining services the binding calls --- */

void SV_SkipUpdates(void)
{
	PENDING("SV_SkipUpdates");
}

void SV_InitSaveRestore(void)
{
	PENDING("SV_InitSaveRestore");
}
