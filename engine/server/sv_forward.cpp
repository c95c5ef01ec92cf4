/*
 * sv_forward.cpp - what the level start and the frame call of modules that
 * later work builds, in their least harmless form, grouped by that work:
 * the server log, ban lists (nothing is banned), saved games and level state
 * files and consistency files.
 * Each group leaves this file when its module is built.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "net_buffer.h"
#include "netchan.h"

#include <string.h>

/* --- server log: no log file or listener is ever opened yet -------------- */

void Log_InitCvars(void)
{
}

void Log_Open(void)
{
}

void Log_PrintServerVars(void)
{
}

void Log_Printf(const char *fmt, ...)
{
	(void)fmt;
}

void Log_Close(void)
{
}

void SV_SetLogAddress_f(void)
{
	Msg("logaddress: the server log is not available yet\n");
}

void SV_ServerLog_f(void)
{
	Msg("log: the server log is not available yet\n");
}

/* --- ban lists: nothing is banned yet ------------------------------------- */

void SV_InitFilter(void)
{
}

void SV_ShutdownFilter(void)
{
}

qboolean SV_CheckIP(netadr_t *adr)
{
	(void)adr;
	return false;
}

qboolean SV_CheckID(const char *id)
{
	(void)id;
	return false;
}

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

/* --- consistency files ---------------------------------------------------- */

int SV_TransferConsistencyInfo(void)
{
	return 0;
}
