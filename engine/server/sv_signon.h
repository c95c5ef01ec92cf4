/*
 * sv_signon.h - a client's side of the server once its channel is open: the
 * sign-on steps and the resource list (sv_signon.cpp), the string commands
 * (sv_clcmds.cpp), the messages it sends with its movement commands and user
 * info (sv_parse.cpp) and what reaches it each frame (sv_send.cpp).
 */
#ifndef SV_SIGNON_H
#define SV_SIGNON_H

#include "orvond_types.h"
#include "usercmd.h"
#include "net_buffer.h"
#include "server.h"
#include "custom.h"

/* client-to-server message numbers */
#define clc_bad               0
#define clc_nop               1
#define clc_move              2
#define clc_stringcmd         3
#define clc_delta             4
#define clc_resourcelist      5
#define clc_userinfo          6
#define clc_fileconsistency   7
#define clc_voicedata         8
#define clc_requestcvarvalue  9
#define clc_requestcvarvalue2 10
#define CLC_MAX_MOVE_COMMANDS 28 /* backup + new commands of one movement message */
#define CLC_MAX_STRING_CMDS   7  /* string commands run per packet; later ones are read and ignored */
#define CLC_MAX_MAKEUP_CMDS   23 /* lost commands beyond this are not made up */

/* --- sign-on (sv_signon.cpp) ------------------------------------------------ */
void SV_New_f(sv_client_t *cl);
void SV_SendResourceList_f(sv_client_t *cl);
void SV_ContinueLoading_f(sv_client_t *cl);
void SV_WriteModels_f(sv_client_t *cl);
void SV_WriteSounds_f(sv_client_t *cl);
void SV_WriteEvents_f(sv_client_t *cl);
void SV_WriteLightstyles_f(sv_client_t *cl);
void SV_UserMessages_f(sv_client_t *cl);
void SV_DeltaInfo_f(sv_client_t *cl);
void SV_Baselines_f(sv_client_t *cl);
void SV_Begin_f(sv_client_t *cl);
void SV_PutClientInServer(sv_client_t *cl);
void SV_FullUpdateMovevars(sv_client_t *cl, sizebuf_t *msg);
void SV_AppendToResourceList(resourcelist_t *list, int type, const char *file);
void SV_ParseResListFile(resourcelist_t *list, const char *name);
/* true once the library accepted this connection's "new" for the current level */
qboolean SV_SignonAccepted(const sv_client_t *cl);
/* a file a client may fetch over its channel: on the resource list or a
   precache table, a safe relative path, and inside the root after links */
qboolean SV_FileServable(const char *name);

/* --- string commands (sv_clcmds.cpp) ----------------------------------------- */
void SV_ExecuteClientCommand(sv_client_t *cl, const char *s);

/* --- client messages (sv_parse.cpp) ------------------------------------------ */
void SV_ParseClientMove(sv_client_t *cl, sizebuf_t *msg);
void SV_RunCmd(sv_client_t *cl, usercmd_t *ucmd, int random_seed);
float SV_CalcClientTime(sv_client_t *cl);
void SV_EstablishTimeBase(sv_client_t *cl, usercmd_t *cmds, int dropped, int numbackup, int numcmds);
void SV_RefreshUserinfo(void);
void SV_ParseResourceList(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseCvarValue(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseCvarValue2(sv_client_t *cl, sizebuf_t *msg);
/* copies text without control bytes (each becomes a blank) */
void SV_PrintableCopy(char *dst, const char *src, size_t size);

/* --- sending (sv_send.cpp) ---------------------------------------------------- */
void SV_UpdateToReliableMessages(void);
void SV_SendClientDatagram(sv_client_t *cl);

#endif
