/*
 * sv_pending.cpp - placeholders for the engine functions of later work, so
 * that the table the game library receives has no empty slot. Each does
 * nothing harmful: it answers 0 or NULL (a trace answers "nothing hit") and
 * says once, at developer level, that it is not built yet. Replaced by:
 * world simulation (traces, moves, visibility, light), light styles,
 * snapshots and player move (client control, fake clients) and saves (the
 * save-comment export).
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

/* a trace that hit nothing and went nowhere */
static void NoTrace(TraceResult *ptr)
{
	if (!ptr)
		return;
	memset(ptr, 0, sizeof(*ptr));
	ptr->flFraction = 1.0f;
}

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */

void pfnSetModel(edict_t *e, const char *m)
{
	PENDING("pfnSetModel");
}

void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax)
{
	PENDING("pfnSetSize");
}

float pfnVecToYaw(const float *rgflVector)
{
	PENDING("pfnVecToYaw");
	return 0;
}

void pfnMoveToOrigin(edict_t *ent, const float *pflGoal, float dist, int iMoveType)
{
	PENDING("pfnMoveToOrigin");
}

void pfnChangeYaw(edict_t *ent)
{
	PENDING("pfnChangeYaw");
}

void pfnChangePitch(edict_t *ent)
{
	PENDING("pfnChangePitch");
}

int pfnGetEntityIllum(edict_t *pEnt)
{
	PENDING("pfnGetEntityIllum");
	return 0;
}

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

void pfnMakeVectors(const float *rgflVector)
{
	PENDING("pfnMakeVectors");
}

int pfnEntIsOnFloor(edict_t *e)
{
	PENDING("pfnEntIsOnFloor");
	return 0;
}

int pfnDropToFloor(edict_t *e)
{
	PENDING("pfnDropToFloor");
	return 0;
}

int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode)
{
	PENDING("pfnWalkMove");
	return 0;
}

void pfnSetOrigin(edict_t *e, const float *rgflOrigin)
{
	PENDING("pfnSetOrigin");
}

void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr)
{
	PENDING("pfnTraceLine");
	NoTrace(ptr);
}

void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr)
{
	PENDING("pfnTraceToss");
	NoTrace(ptr);
}

int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr)
{
	PENDING("pfnTraceMonsterHull");
	NoTrace(ptr);
	return 0;
}

void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip, TraceResult *ptr)
{
	PENDING("pfnTraceHull");
	NoTrace(ptr);
}

void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr)
{
	PENDING("pfnTraceModel");
	NoTrace(ptr);
}

const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2)
{
	PENDING("pfnTraceTexture");
	return NULL;
}

void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip, TraceResult *ptr)
{
	PENDING("pfnTraceSphere");
	NoTrace(ptr);
}

void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn)
{
	PENDING("pfnGetAimVector");
}

int pfnPointContents(const float *rgflVector)
{
	PENDING("pfnPointContents");
	return 0;
}

void *pfnGetModelPtr(edict_t *pEdict)
{
	PENDING("pfnGetModelPtr");
	return NULL;
}

void pfnGetBonePosition(const edict_t *pEdict, int iBone, float *rgflOrigin, float *rgflAngles)
{
	PENDING("pfnGetBonePosition");
}

void pfnGetAttachment(const edict_t *pEdict, int iAttachment, float *rgflOrigin, float *rgflAngles)
{
	PENDING("pfnGetAttachment");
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

/* --- light styles: the slot waits for the light-style module --- */

void pfnLightStyle(int style, const char *val)
{
	PENDING("pfnLightStyle");
}

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */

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

static double PhysServerTime(void)
{
	return sv.time;
}

static double PhysFrameTime(void)
{
	return svgame.globals ? svgame.globals->frametime : 0.0;
}

static struct model_s *PhysGetModel(int modelindex)
{
	PENDING("pfnGetModel");
	return NULL;
}

static struct areanode_s *PhysGetHeadnode(void)
{
	PENDING("pfnGetHeadnode");
	return NULL;
}

static int PhysServerState(void)
{
	return sv.state;
}

static int PhysDrawConsoleString(int x, int y, char *string)
{
	return 0;
}

static void PhysDrawSetTextColor(float r, float g, float b)
{
}

static void PhysDrawConsoleStringLen(const char *string, int *length, int *height)
{
	if (length)
		*length = 0;
	if (height)
		*height = 0;
}

static void PhysNPrintf(int pos, const char *fmt, ...)
{
}

static void PhysNXPrintf(struct con_nprint_s *info, const char *fmt, ...)
{
}

static const char *PhysGetLightStyle(int style)
{
	PENDING("pfnGetLightStyle");
	return NULL;
}

static void PhysUpdateFogSettings(unsigned int packed_fog)
{
	svgame.movevars.fog_settings = (int)packed_fog;
}

static char **PhysGetFilesList(const char *pattern, int *numFiles, int gamedironly)
{
	PENDING("pfnGetFilesList");
	if (numFiles)
		*numFiles = 0;
	return NULL;
}

static struct msurface_s *PhysTraceSurface(edict_t *pTextureEntity, const float *v1, const float *v2)
{
	PENDING("pfnTraceSurface");
	return NULL;
}

static const byte *PhysGetTextureData(unsigned int texnum)
{
	return NULL;
}

static void *PhysMemAlloc(size_t cb, const char *filename, const int fileline)
{
	return svgame.mempool ? _Mem_Alloc(svgame.mempool, cb, filename, fileline) : NULL;
}

static void PhysMemFree(void *mem, const char *filename, const int fileline)
{
	if (mem)
		_Mem_Free(mem, filename, fileline);
}

server_physics_api_t gPhysicsAPI = {
	SV_LinkEdict,
	PhysServerTime,
	PhysFrameTime,
	PhysGetModel,
	PhysGetHeadnode,
	PhysServerState,
	Host_Error,
	NULL,
	PhysDrawConsoleString,
	PhysDrawSetTextColor,
	PhysDrawConsoleStringLen,
	PhysNPrintf,
	PhysNXPrintf,
	PhysGetLightStyle,
	PhysUpdateFogSettings,
	PhysGetFilesList,
	PhysTraceSurface,
	PhysGetTextureData,
	PhysMemAlloc,
	PhysMemFree,
};

void SV_SkipUpdates(void)
{
	PENDING("SV_SkipUpdates");
}

void SV_InitSaveRestore(void)
{
	PENDING("SV_InitSaveRestore");
}
