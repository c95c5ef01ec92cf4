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

void pfnLightStyle(int style, const char *val)
{
	PENDING("pfnLightStyle");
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


void pfnStaticDecal(const float *origin, int decalIndex, int entityIndex, int modelIndex)
{
	PENDING("pfnStaticDecal");
}


int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline)
{
	PENDING("pfnCreateInstancedBaseline");
	return 0;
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
