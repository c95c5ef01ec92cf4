/*
 * sv_interim.cpp - stand-ins for functions that neighbouring modules of this
 * round define (precache tables, the map-name rule, level lifecycle, links,
 * sequences, the sound play-length estimate), so that this module links and
 * is tested before they land. Each definition goes when its owner's lands.
 */
#include "sv_game.h"
#include "sv_pending.h"
#include "sv_sequence.h"
#include "server.h"
#include "filesystem.h"
#include "pathlib.h"
#include "model.h"

#include <string.h>

#pragma GCC diagnostic ignored "-Wunused-parameter"

int pfnPrecacheModel(const char *s)
{
	return 0;
}

int SV_SoundIndex(const char *s)
{
	return 0;
}

int pfnModelIndex(const char *m)
{
	return 0;
}

int pfnModelFrames(int modelIndex)
{
	return 1;
}

int pfnDecalIndex(const char *m)
{
	return 0;
}

int SV_GenericIndex(const char *s)
{
	return 0;
}

int pfnPrecacheEvent(int type, const char *psz)
{
	return 0;
}

void pfnForceUnmodified(FORCE_TYPE type, float *mins, float *maxs, const char *filename)
{
}

qboolean SV_ValidMapName(const char *name)
{
	size_t len = name ? strlen(name) : 0;
	if (len == 0 || len > 31)
		return false;
	for (size_t i = 0; i < len; i++)
	{
		unsigned char c = (unsigned char)name[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
				c == '.' || c == '/'))
			return false;
	}
	return !FS_CheckNastyPath(name, false);
}

void SV_DeactivateServer(void)
{
}

void SV_InitClientMove(void)
{
}

void SV_LinkEdict(edict_t *ent, qboolean touch_triggers)
{
}

void SV_UnlinkEdict(edict_t *ent)
{
}

sequenceEntry_s *Sequence_Get(const char *fileName, const char *entryName)
{
	return NULL;
}

sentenceEntry_s *Sequence_PickSentence(const char *groupName, int pickMethod, int *picked)
{
	return NULL;
}

unsigned int Sound_GetApproxWavePlayLen(const char *filepath)
{
	return 0;
}

/* the world record the BSP loader fills */
world_static_t world;
