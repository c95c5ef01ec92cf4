/*
 * server.h - the server as the host sees it: start-up and shutdown, the
 * server frame, the fatal-error notice and the remote-console redirect.
 * The level state, clients, game interface and simulation come with the
 * server module. Rcon_Print feeds host.rd (host.h) with every printed text;
 * a remote command sets host.rd up towards its sender and ends it.
 */
#ifndef SERVER_H
#define SERVER_H

#include "orvond_types.h"
#include "netadr.h"

struct convar_s;
struct sizebuf_s;

/* the server's variables that the lower layers read (created by SV_Init,
   rcon_password by Host_Main) */
extern struct convar_s *rcon_password;
extern struct convar_s *public_server;
extern struct convar_s *sv_maxclients;
extern struct convar_s *sv_lan;
extern struct convar_s *sv_nat;
extern struct convar_s *sv_master_verbose_heartbeats;

void     SV_Init(void);
void     SV_InitGameProgs(void);
qboolean SV_Active(void);
qboolean SV_NewGame(const char *mapName, qboolean loadGame);
void     Host_ServerFrame(void);
void     SV_Shutdown(qboolean reconnect);
void     SV_ShutdownFilter(void);
void     SV_UnloadProgs(void);
void     SV_SysError(const char *error_string);
void     SV_ForceError(void);

/* remote console (sv_rcon.cpp); SV_RemoteCommand reads the tokenized request */
void     Rcon_Print(const char *pMsg);
void     SV_RemoteCommand(netadr_t from, struct sizebuf_s *msg);
void     SV_EndRedirect(void); /* flushes what is left, unless a positive line count keeps it */

void     Log_Printf(const char *fmt, ...) ORVO_PRINTF(1, 2);
void     Log_Close(void);

#endif
