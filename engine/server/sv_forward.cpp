/*
 * sv_forward.cpp - what the level start and the frame call of modules that
 * later work builds, in their least harmless form, grouped by that work:
 * saved games and level state files, client messages, the sign-on
 * resource list and consistency files. Each group leaves this file when its
 * module is built.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "net_buffer.h"
#include "netchan.h"

#include <string.h>

/* --- saved games and level state files: none exist yet ------------------- */

void SV_ClearSaveDir(void)
{
}

qboolean SV_LoadGameState(const char *level, qboolean changelevel)
{
	(void)level;
	(void)changelevel;
	return false; /* the level is spawned from its map instead */
}

void SV_LoadAdjacentEnts(const char *pOldLevel, const char *pLandmarkName)
{
	(void)pOldLevel;
	(void)pLandmarkName;
}

/* --- sign-on resource list and consistency files ------------------------- */

void SV_UpdateResourceList(void)
{
	sv.reslist.rescount = 0; /* built from the precache tables by the sign-on work */
	sv.resourcelistcache = true;
}

void SV_DownloadResources_f(void)
{
	Msg("download_resources: resource downloads are not available yet\n");
}

int SV_TransferConsistencyInfo(void)
{
	return 0;
}

/* --- client messages: nothing a client sends is executed yet ------------- */

void SV_ExecuteClientMessage(sv_client_t *cl, sizebuf_t *msg)
{
	(void)cl;
	BF_Clear(msg); /* read nothing of it */
}

int SV_CalcPing(sv_client_t *cl)
{
	(void)cl;
	return 0;
}

void SV_TogglePause(const char *msg)
{
	sv.paused = !sv.paused;
	if (msg && msg[0])
		Msg("%s\n", msg);
}
