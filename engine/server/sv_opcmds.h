/*
 * sv_opcmds.h - the operator's player and information commands
 * (sv_opcmds.cpp), which the operator command table registers, and the
 * server's local info string they edit (per process, never sent to clients).
 */
#ifndef SV_OPCMDS_H
#define SV_OPCMDS_H

#include "orvond_types.h"
#include "orvo_limits.h"

extern char localinfo[MAX_LOCALINFO];

qboolean SV_SetPlayer(void); /* the first argument into svs.currentPlayer */

void SV_Heartbeat_f(void);
void SV_Kick_f(void);
void SV_Status_f(void);
void SV_ServerInfo_f(void);
void SV_LocalInfo_f(void);
void SV_ClientInfo_f(void);
void SV_ClientUserAgent_f(void);
void SV_Maps_f(void);
void SV_EdictsInfo_f(void);
void SV_EntityInfo_f(void);
void Rcon_Redirect_f(void);
void Rcon_StopRedirect_f(void);
void SV_ConSay_f(void);

#endif
