/*
 * server.h - the server as the host sees it: start-up and shutdown, the
 * server frame, the fatal-error notice and the remote-console redirect.
 * The level state, clients, game interface and simulation come with the
 * server module. SV_Init hands the print path, the fatal path and the
 * network their hooks into the server. Rcon_Print feeds sv_redirect with
 * every printed text; a remote command sets it up towards its sender and
 * ends it.
 */
#ifndef SERVER_H
#define SERVER_H

#include "orvond_types.h"
#include "netadr.h"

struct convar_s;
struct sizebuf_s;

typedef enum
{
	RD_NONE = 0,
	RD_CLIENT,
	RD_PACKET
} rdtype_t;

/*
 * Remote-console redirect. Active while target is not RD_NONE, lines is not 0
 * and flush is set: every printed text is appended to buffer (at most
 * buffersize - 1 characters), and each time the buffer ends with a newline it
 * is handed to flush and emptied; a positive lines counts flushes down.
 * Rcon_Print feeds it; SV_Init registers Rcon_Print as the print hook of
 * Sys_Print.
 */
typedef void (*rd_flush_t)(netadr_t adr, rdtype_t target, char *buffer);

typedef struct sv_redirect_s
{
	rdtype_t target;
	char *buffer;
	size_t buffersize;
	netadr_t address;
	rd_flush_t flush;
	int lines;
} sv_redirect_t;

extern sv_redirect_t sv_redirect; /* per host instance: SV_ResetInstance clears it */

/* the server's variables that the lower layers read (created by SV_Init,
   rcon_password by Host_Main) */
extern struct convar_s *rcon_password;
extern struct convar_s *public_server;
extern struct convar_s *sv_maxclients;
extern struct convar_s *sv_lan;
extern struct convar_s *sv_nat;
extern struct convar_s *sv_master_verbose_heartbeats;

void SV_Init(void);
void SV_ResetInstance(void); /* before a new host instance: the redirect and the variables */
void SV_InitGameProgs(void);
qboolean SV_Active(void);
qboolean SV_NewGame(const char *mapName, qboolean loadGame);
void Host_ServerFrame(void);
void SV_Shutdown(qboolean reconnect);
void SV_ShutdownFilter(void);
void SV_UnloadProgs(void);
void SV_SysError(const char *error_string);
void SV_ForceError(void);

/* remote console (sv_rcon.cpp); SV_RemoteCommand reads the tokenized request */
void Rcon_Print(const char *pMsg);
void SV_RemoteCommand(netadr_t from, struct sizebuf_s *msg);
void SV_EndRedirect(void); /* flushes what is left, unless a positive line count keeps it */

void Log_Printf(const char *fmt, ...) ORVO_PRINTF(1, 2);
void Log_Close(void);

#endif
