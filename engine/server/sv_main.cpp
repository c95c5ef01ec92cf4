/*
 * sv_main.cpp - the server as the host drives it. No level can run yet: the
 * server variables exist, every level query answers "no level", and the
 * remote-console redirect (Rcon_Print over sv_redirect) works in full, since
 * every printed text passes through it.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cvar.h"
#include "network.h"

#include <string.h>

convar_t *rcon_password;
convar_t *public_server;
convar_t *sv_maxclients;
convar_t *sv_lan;
convar_t *sv_nat;
convar_t *sv_master_verbose_heartbeats;

sv_redirect_t sv_redirect;

/* the network asks before it opens the server socket: NAT bypass takes any free port */
static int SV_NatEnabled(void)
{
	return sv_nat ? (int)sv_nat->value : 0;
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
	NET_SetNatHook(SV_NatEnabled);
}

void SV_ResetInstance(void)
{
	memset(&sv_redirect, 0, sizeof(sv_redirect));
	/* the variables lived in the freed host pool */
	rcon_password = public_server = sv_maxclients = sv_lan = sv_nat = NULL;
	sv_master_verbose_heartbeats = NULL;
}

void SV_InitGameProgs(void)
{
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

void Host_ServerFrame(void)
{
}

void SV_Shutdown(qboolean reconnect)
{
	(void)reconnect; /* no level runs */
}

void SV_ShutdownFilter(void)
{
}

void SV_UnloadProgs(void)
{
	MsgDev(D_NOTE, "SV_UnloadProgs()\n");
}

void SV_SysError(const char *error_string)
{
	(void)error_string; /* no game library and no server log to tell */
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

static qboolean RedirectActive(void)
{
	return sv_redirect.target != RD_NONE && sv_redirect.lines != 0 && sv_redirect.flush
		&& sv_redirect.buffer && sv_redirect.buffersize > 0;
}

void Rcon_Print(const char *pMsg)
{
	if (!pMsg || !RedirectActive())
		return;

	size_t used = strlen(sv_redirect.buffer);
	Q_strncat(sv_redirect.buffer, pMsg, sv_redirect.buffersize);
	size_t len = strlen(sv_redirect.buffer);
	/* a full buffer is flushed too: otherwise it would swallow all later text */
	const qboolean full = len + 1 >= sv_redirect.buffersize;
	if (len == used || (sv_redirect.buffer[len - 1] != '\n' && !full))
		return;

	sv_redirect.flush(sv_redirect.address, sv_redirect.target, sv_redirect.buffer);
	sv_redirect.buffer[0] = '\0';
	if (sv_redirect.lines > 0 && --sv_redirect.lines == 0)
		Msg("End of redirection!\n");
}
