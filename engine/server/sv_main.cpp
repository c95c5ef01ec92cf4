/*
 * sv_main.cpp - the server as the host drives it. No level can run yet: the
 * server variables exist, every level query answers "no level", and each
 * frame only drains the socket, answering the remote console (sv_rcon.cpp)
 * and dropping every other packet. The master heartbeat and farewell run
 * only for a server with a level.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cvar.h"
#include "cmd.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "net_master.h"

#include <string.h>

/* a flood cannot hold the frame: what is left waits for the next one */
#define MAX_FRAME_PACKETS 4096

convar_t *rcon_password;
convar_t *public_server;
convar_t *sv_maxclients;
convar_t *sv_lan;
convar_t *sv_nat;
convar_t *sv_master_verbose_heartbeats;

sv_redirect_t sv_redirect;

server_t sv;
server_static_t svs;
int SV_UPDATE_BACKUP = 128;

/* what the network reads of the server: NAT bypass before it opens the server
   socket, and the rule and interval of the master heartbeats */
static int SV_NatEnabled(void)
{
	return sv_nat ? sv_nat->integer : 0;
}

static int SV_PublicServer(void)
{
	return public_server ? public_server->integer : 0;
}

static int SV_MaxClients(void)
{
	return sv_maxclients ? sv_maxclients->integer : 0;
}

static int SV_LanServer(void)
{
	return sv_lan ? sv_lan->integer : 0;
}

static float SV_VerboseHeartbeats(void)
{
	return sv_master_verbose_heartbeats ? sv_master_verbose_heartbeats->value : 0.0f;
}

static const net_serverhooks_t sv_nethooks = {
	SV_NatEnabled, SV_PublicServer, SV_MaxClients, SV_LanServer, SV_VerboseHeartbeats
};

/* the master servers hear of the server only under this rule */
static qboolean SV_MastersWanted(void)
{
	return SV_PublicServer() != 0 && SV_MaxClients() != 1 && SV_LanServer() != 1;
}

void SV_Init(void)
{
	Cvar_Get("port", "27015", 0, "network default port");
	Cvar_Get("ip_hostport", "0", 0, "network server port");
	public_server = Cvar_Get("public", "0", 0, "change server type from private to public");
	sv_maxclients = Cvar_Get("maxplayers", "1", CVAR_LATCH | CVAR_SERVERNOTIFY, "server clients limit");
	sv_lan = Cvar_Get("sv_lan", "0", 0, "server is a lan server (no heartbeat, no authentication, no non-class C addresses, 9999.0 rate, etc.)");
	sv_nat = Cvar_Get("sv_nat", "0", 0, "enable NAT bypass for this server");
	sv_master_verbose_heartbeats = Cvar_Get("sv_master_verbose_heartbeats", "0", 0, "print every heartbeat to console");

	Sys_SetRconPrintHook(Rcon_Print);
	Sys_SetFatalNoticeHook(SV_SysError);
	NET_SetServerHooks(&sv_nethooks);
}

void SV_ResetInstance(void)
{
	memset(&sv_redirect, 0, sizeof(sv_redirect));
	/* the variables lived in the freed host pool */
	rcon_password = public_server = sv_maxclients = sv_lan = sv_nat = NULL;
	sv_master_verbose_heartbeats = NULL;
}

qboolean SV_Active(void)
{
	return false;
}

qboolean SV_NewGame(const char *mapName, qboolean loadGame)
{
	(void)mapName;
	(void)loadGame;
	return false;
}

/*
 * The intake of a server without a level: a packet counts only when it is
 * connectionless (first 32-bit word -1) and its first word is exactly
 * "rcon"; everything else is read and dropped, so the socket never fills.
 */
void SV_ReadPackets(void)
{
	size_t length = 0;

	for (int count = 0; count < MAX_FRAME_PACKETS; count++)
	{
		if (!NET_GetPacket(NS_SERVER, &net_from, net_message_buffer, &length))
			break;

		BF_InitExt(&net_message, "ClientPacket", net_message_buffer, (int)length, -1);
		if (BF_GetMaxBits(&net_message) < 32 || BF_ReadLong(&net_message) != NET_HEADER_OUTOFBAND)
			continue;

		Cmd_TokenizeString(BF_ReadStringExt(&net_message, true));
		if (!strcmp(Cmd_Argv(0), "rcon"))
			SV_RemoteCommand(net_from, &net_message);
	}
}

void Host_ServerFrame(void)
{
	SV_ReadPackets();
	if (!SV_Active())
		return; /* never initialised yet: no level runs */

	NET_MasterHeartbeat();
}

void SV_Shutdown(qboolean reconnect)
{
	(void)reconnect;
	if (!SV_Active())
		return; /* no level runs, and the masters never heard of one */

	if (SV_MastersWanted())
		NET_MasterShutdown();
}

void SV_ShutdownFilter(void)
{
}

void SV_ForceError(void)
{
}

void Log_Printf(const char *fmt, ...)
{
	(void)fmt; /* the server log is never open yet */
}

void Log_Close(void)
{
}
