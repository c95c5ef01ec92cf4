/*
 * sv_forward.cpp - what the level start and the frame call of modules that
 * later work builds, in their least harmless form, grouped by that work:
 * saved games and level state files, the connect
 * handshake and client messages, the sign-on resource list, consistency
 * files and the out-of-band queries. Each group leaves this file when its
 * module is built.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"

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

/* --- client slots and their messages: no client can connect yet --------- */

void SV_DropClient(sv_client_t *cl)
{
	if (!cl || cl->state == cs_free)
		return;
	cl->state = cs_zombie;
}

sv_client_t *SV_ClientById(int id)
{
	for (int i = 0; svs.clients && id >= 0 && i < sv_maxclients->integer; i++)
		if (svs.clients[i].state != cs_free && svs.clients[i].userid == id)
			return &svs.clients[i];
	return NULL;
}

sv_client_t *SV_ClientByName(const char *name)
{
	for (int i = 0; svs.clients && name && name[0] && i < sv_maxclients->integer; i++)
		if (svs.clients[i].state != cs_free && !strcmp(svs.clients[i].name, name))
			return &svs.clients[i];
	return NULL;
}

const char *SV_GetClientIDString(sv_client_t *cl)
{
	static char result[64];

	if (!cl)
	{
		MsgDev(D_ERROR, "SV_GetClientIDString: invalid client\n");
		return "";
	}
	if (cl->authentication_method == 0)
		Q_snprintf(result, sizeof(result), "%010llu", (unsigned long long)cl->WonID);
	else if (cl->authentication_method != 2)
		Q_strncpy(result, "UNKNOWN", sizeof(result));
	else if (NET_IsLocalAddress(cl->netchan.remote_address))
		Q_strncpy(result, "VUDUD_ID_LOOPBACK", sizeof(result));
	else if (cl->auth_id[0])
		Q_snprintf(result, sizeof(result), "VUDUD_ORVO_%s", cl->auth_id);
	else if (cl->WonID)
		Q_snprintf(result, sizeof(result), "VUDUD_%010llu", (unsigned long long)cl->WonID);
	else
		Q_strncpy(result, "VUDUD_ID_PENDING", sizeof(result));
	return result;
}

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

/* --- out-of-band queries: only the remote console is answered yet ------- */

void SV_ConnectionlessPacket(netadr_t from, sizebuf_t *msg)
{
	BF_SeekToBit(msg, 32); /* past the -1 header */
	Cmd_TokenizeString(BF_ReadStringExt(msg, true));
	if (!strcmp(Cmd_Argv(0), "rcon"))
		SV_RemoteCommand(from, msg);
	/* queries and the connect handshake are dropped until they are built */
}
