/*
 * host_cmds.h - the host's console commands ("exec", "userconfigd", "memlist",
 * "clear" and the developer test commands), the decal name table, the restart
 * of ambient sounds and decals, and the server-to-client message names.
 * The host registers the commands. The client-side entry points they call
 * are dedicated.h.
 */
#ifndef HOST_CMDS_H
#define HOST_CMDS_H

#include "orvond_types.h"

/* number of filled slots of host.draw_decals (1..num_decals) */
extern int num_decals;

/* names of the server-to-client messages 0..63; 64..255 are NULL */
extern const char *svc_strings[256];

/* command handlers (arguments through Cmd_Argc/Cmd_Argv) */
void Host_Clear_f(void);       /* "clear" */
void Host_Exec_f(void);        /* "exec" */
void Host_MemStats_f(void);    /* "memlist" */
void Host_Userconfigd_f(void); /* "userconfigd" */
void Sys_Error_f(void);        /* "sys_error" */
void Host_Error_f(void);       /* "host_error" */
void Host_Crash_f(void);       /* "crash" */
void Net_Error_f(void);        /* "net_error" */
void Host_Minimize_f(void);    /* does nothing; registered by nobody */

/* decal names: index = slot, 0 means none */
qboolean Host_RegisterDecal(const char *name);
void Host_InitDecals(void); /* rebuilt from every "decals.wad" on game load */

/* resend ambient sounds and decals to the clients after a full update */
void Host_RestartAmbientSounds(void);
void Host_RestartDecals(void);

qboolean Host_IsLocalClient(void); /* always false in the dedicated server */
qboolean Host_IsLocalGame(void);   /* always false */

#endif
