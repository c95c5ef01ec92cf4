/*
 * sv_clinfo.cpp - what the game library asks about the players behind its
 * player edicts (ids, info strings, ping) and how it acts on their clients
 * (prints, stuffed commands, variable queries, view, crosshair, sound fade,
 * maximum speed, the voice matrix). Every edict and client number the
 * library hands in is checked against the array and the slots first.
 */
#include "sv_clinfo.h"
#include "sv_opcmds.h"
#include "server.h"
#include "sv_game.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"
#include "net_buffer.h"
#include "orvo_limits.h"
#include "protocol.h"
#include "system.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

// Gives the game library access to client slots through edicts or 1-based player numbers. Most
// calls follow one path: PlayerClient turns the edict into a slot, a failed lookup logs a line or
// returns a neutral value, and the rest reads the slot or writes a message into its channel. Bots
// have slots but no reader at the other end, so calls that write to the network leave them out.
// Info strings are handed out as live buffers and recognized by their address when they come back
// to be changed.
#define MAX_AUTH_TEXT  256
#define AUTH_BUFFERS   8
#define MAX_STUFF_TEXT 256

// Returns 0 before the slots or the cvar exist, which makes the range checks and loops built on it
// reject everything.
static int MaxPlayers(void)
{
	if (!svs.clients || !sv_maxclients)
		return 0;
	return sv_maxclients->integer < MAX_SV_CLIENTS ? sv_maxclients->integer : MAX_SV_CLIENTS;
}

/* the slot of a player edict, in any state or only spawned; NULL for anything else */
static sv_client_t *PlayerClient(const edict_t *e, qboolean spawned_only)
{
	// The edict is validated before it is mapped to a slot, so callers may pass NULL or a stray
	// pointer's worth of trouble and get NULL back.
	if (!SV_IsValidEdict(e))
		return NULL;
	return SV_ClientFromEdict(e, spawned_only);
}

/* a client with a channel to write to: bots and slots without one get nothing */
static qboolean HasStream(const sv_client_t *cl)
{
	return cl->state >= cs_connected && !cl->fakeclient;
}

int pfnGetPlayerUserId(edict_t *e)
{
	if (sv.state != ss_active)
		return -1;
	sv_client_t *cl = PlayerClient(e, false);
	return cl ? cl->userid : -1;
}

const char *pfnGetPlayerAuthId(edict_t *e)
{
	// Results rotate through eight buffers, so several IDs can appear in one print call. A
	// returned pointer keeps its text until the eighth call after it.
	static char texts[AUTH_BUFFERS][MAX_AUTH_TEXT];
	static int next;

	char *out = texts[next];
	next = (next + 1) % AUTH_BUFFERS;
	// Emptied before the checks, so each failure returns an empty string and not the text of an
	// older call.
	out[0] = '\0';

	if (sv.state != ss_active)
		return out;
	sv_client_t *cl = PlayerClient(e, false);
	if (!cl)
		return out;
	if (cl->fakeclient)
		Q_strncpy(out, "BOT", MAX_AUTH_TEXT);
	else if (cl->sptv_proxy)
		Q_strncpy(out, "SPTV", MAX_AUTH_TEXT);
	else
		Q_strncpy(out, SV_GetClientIDString(cl), MAX_AUTH_TEXT);
	return out;
}

// Failure is -1 as unsigned, or 0xFFFFFFFF; a client whose number is 0 gets that too. Only the low
// 32 bits are returned, so 0x100000002 comes back as 2.
unsigned int pfnGetPlayerWONId(edict_t *e)
{
	if (sv.state != ss_active)
		return (unsigned int)-1;
	sv_client_t *own = PlayerClient(e, false);
	if (!own || own->state == cs_free)
		return (unsigned int)-1;
	for (int i = 0; i < MaxPlayers(); i++)
	{
		const sv_client_t *cl = svs.clients + i;
		if (cl->edict == e && cl->WonID != 0)
			return (unsigned int)(cl->WonID & 0xFFFFFFFFu);
	}
	return (unsigned int)-1;
}

void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value)
{
	// Player numbers start at 1 here while slots start at 0. The buffer is taken to be
	// MAX_INFO_STRING bytes long.
	if (clientIndex < 1 || clientIndex > MaxPlayers() || !infobuffer)
		return;
	sv_client_t *cl = svs.clients + clientIndex - 1;
	if (cl->state != cs_spawned)
		return;
	if (Info_SetValueForStarKey(infobuffer, key, value, MAX_INFO_STRING))
		cl->sendinfo = true; /* broadcast with the next frame */
}

const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key)
{
	sv_client_t *cl = PlayerClient(pClient, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_GetClientPhysKey: client is not connected!\n");
		return "";
	}
	return Info_ValueForKey(cl->physinfo, key);
}

void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value)
{
	sv_client_t *cl = PlayerClient(pClient, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_SetClientPhysinfo: client is not connected!\n");
		return;
	}
	Info_SetValueForKey(cl->physinfo, key, value, MAX_INFO_STRING);
}

const char *pfnGetPhysicsInfoString(const edict_t *pClient)
{
	sv_client_t *cl = PlayerClient(pClient, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_GetClientPhysinfo: client is not connected!\n");
		return "";
	}
	// The slot's own buffer and not a copy, so later key changes show through this pointer.
	return cl->physinfo;
}

// On failure neither output is written, so callers should give them a starting value. Either
// pointer may be NULL.
void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss)
{
	sv_client_t *cl = PlayerClient(pClient, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_GetPlayerStats: client is not connected!\n");
		return;
	}
	// Seconds to whole milliseconds, cut and not rounded: 0.0625 gives 62.
	if (ping)
		*ping = (int)(cl->latency * 1000.0f);
	if (packet_loss)
		*packet_loss = cl->packet_loss;
}

int pfnCanSkipPlayer(const edict_t *player)
{
	sv_client_t *cl = PlayerClient(player, false);
	return cl ? cl->local_weapons : 0;
}

int pfnGetCurrentPlayer(void)
{
	sv_client_t *cl = svs.currentPlayer;
	// The pointer must lie inside the slot array; otherwise the subtraction below would give a
	// meaningless index.
	if (!cl || !svs.clients || cl < svs.clients || cl >= svs.clients + MaxPlayers())
		return -1;
	return (int)(cl - svs.clients);
}

void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg)
{
	const char *text = szMsg ? szMsg : "";

	// Without an active level the text goes to the server's own console.
	if (sv.state != ss_active)
	{
		MsgDev(D_INFO, "%s\n", text);
		return;
	}
	sv_client_t *cl = PlayerClient(pEdict, true);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_ClientPrintf: client is not spawned!\n");
		return;
	}

	// For a bot, console text lands in the server log while centre and chat text is dropped.
	// Passing the text through "%s" keeps percent signs in it from being read as formats.
	switch (ptype)
	{
	case print_console:
		if (cl->fakeclient)
			MsgDev(D_INFO, "%s", text);
		else
			SV_ClientPrintf(cl, PRINT_HIGH, "%s", text);
		break;
	case print_center:
		if (!cl->fakeclient)
		{
			MSG_WriteByte(&cl->netchan.message, svc_centerprint);
			MSG_WriteString(&cl->netchan.message, text);
		}
		break;
	case print_chat:
		if (!cl->fakeclient)
			SV_ClientPrintf(cl, PRINT_CHAT, "%s", text);
		break;
	default:
		break;
	}
}

void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...)
{
	if (sv.state != ss_active)
	{
		MsgDev(D_ERROR, "SV_ClientCommand: server is not active!\n");
		return;
	}
	sv_client_t *cl = PlayerClient(pEdict, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_ClientCommand: invalid client!\n");
		return;
	}
	if (cl->fakeclient || !szFmt)
		return;

	char text[MAX_STUFF_TEXT];
	va_list args;
	va_start(args, szFmt);
	Q_vsnprintf(text, sizeof(text), szFmt, args);
	va_end(args);

	/* a command without its end would run into whatever the client reads next */
	const size_t len = strlen(text);
	// "god\n" passes and "god" is refused. A text too long for the buffer normally loses its
	// ending when cut, so it is refused here instead of being sent in part.
	if (len == 0 || (text[len - 1] != '\n' && text[len - 1] != ';'))
	{
		MsgDev(D_ERROR, "Tried to stuff bad command %s\n", text);
		return;
	}
	if (!HasStream(cl))
		return;
	MSG_WriteByte(&cl->netchan.message, svc_stufftext);
	MSG_WriteString(&cl->netchan.message, text);
}

// Serves both query calls; with_id selects the message and the callback that carry the request
// number.
static void QueryCvar(const edict_t *player, const char *name, qboolean with_id, int requestID)
{
	if (!name || !name[0])
	{
		MsgDev(D_ERROR, "QueryClientCvarValue: NULL cvar name!\n");
		return;
	}

	sv_client_t *cl = PlayerClient(player, false);
	if (!cl)
	{
		// The library is answered directly, since no client will reply. The callbacks are
		// optional, hence the pointer checks.
		if (!with_id && svgame.dllFuncs2.pfnCvarValue)
			svgame.dllFuncs2.pfnCvarValue(player, "Bad Player");
		if (with_id && svgame.dllFuncs2.pfnCvarValue2)
			svgame.dllFuncs2.pfnCvarValue2(player, requestID, name, "Bad Player");
		MsgDev(D_ERROR, "QueryClientCvarValue: tried to send to a non-client!\n");
		return;
	}
	if (!HasStream(cl))
		return;
	if (with_id)
	{
		// The request number goes before the name, so the order of these writes is part of the
		// message format.
		MSG_WriteByte(&cl->netchan.message, svc_querycvarvalue2);
		MSG_WriteLong(&cl->netchan.message, requestID);
	}
	else
		MSG_WriteByte(&cl->netchan.message, svc_querycvarvalue);
	MSG_WriteString(&cl->netchan.message, name);
}

void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName)
{
	QueryCvar(player, cvarName, false, 0);
}

void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID)
{
	QueryCvar(player, cvarName, true, requestID);
}

void pfnSetView(const edict_t *pClient, const edict_t *pViewent)
{
	if (!SV_IsValidEdict(pClient))
	{
		MsgDev(D_ERROR, "PF_SetView: invalid client!\n");
		return;
	}
	sv_client_t *cl = SV_ClientFromEdict(pClient, true);
	if (!cl)
	{
		MsgDev(D_ERROR, "PF_SetView: not a client!\n");
		return;
	}
	if (!SV_IsValidEdict(pViewent))
	{
		MsgDev(D_ERROR, "PF_SetView: invalid viewent!\n");
		return;
	}

	// NULL stands for the player's own view. The client is still sent the entity number in both
	// cases, and for a bot just the field is set.
	cl->pViewEntity = pViewent == pClient ? NULL : (edict_t *)pViewent;
	if (cl->fakeclient)
		return;
	MSG_WriteByte(&cl->netchan.message, svc_setview);
	MSG_WriteShort(&cl->netchan.message, NUM_FOR_EDICT(pViewent));
}

/* angle x 5 truncated toward zero, its low 8 bits as a signed byte */
static int CrosshairByte(float angle)
{
	if (!isfinite(angle))
		return 0;
	// One turn is taken off or added: 350 becomes -10 and is sent as -50. An angle of 30 gives
	// 150, which as a signed byte is -106.
	if (angle > 180.0f)
		angle -= 360.0f;
	else if (angle < -180.0f)
		angle += 360.0f;
	/* fmod keeps the low bits exact where a cast to int would overflow */
	const int low = (int)fmodf(truncf(angle * 5.0f), 256.0f);
	return (signed char)(byte)low;
}

void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw)
{
	sv_client_t *cl = PlayerClient(pClient, true);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_SetCrosshairAngle: invalid client!\n");
		return;
	}
	if (cl->fakeclient)
		return;
	MSG_WriteByte(&cl->netchan.message, svc_crosshairangle);
	MSG_WriteChar(&cl->netchan.message, CrosshairByte(pitch));
	MSG_WriteChar(&cl->netchan.message, CrosshairByte(yaw));
}

void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds)
{
	sv_client_t *cl = PlayerClient(pEdict, true);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_FadeClientVolume: client is not spawned!\n");
		return;
	}
	if (cl->fakeclient)
		return;
	// The hold time is written before the fade-out time, unlike the order of the parameters.
	MSG_WriteByte(&cl->netchan.message, svc_soundfade);
	MSG_WriteByte(&cl->netchan.message, fadePercent);
	MSG_WriteByte(&cl->netchan.message, holdTime);
	MSG_WriteByte(&cl->netchan.message, fadeOutSeconds);
	MSG_WriteByte(&cl->netchan.message, fadeInSeconds);
}

void SV_SetClientMaxspeed(sv_client_t *cl, float fNewMaxspeed)
{
	const float limit = svgame.movevars.maxspeed;

	/* a speed that is no number would stay one through every clamp */
	if (isnan(fNewMaxspeed))
		fNewMaxspeed = 0.0f;
	if (fNewMaxspeed > limit)
		fNewMaxspeed = limit;
	// Negative speeds are kept down to minus the limit and not raised to 0.
	if (fNewMaxspeed < -limit)
		fNewMaxspeed = -limit;

	if (cl->edict)
		cl->edict->v.maxspeed = fNewMaxspeed;
	// The info string gets the speed without decimals, so 319.6 is stored as "320" while the edict
	// keeps the fraction.
	Info_SetValueForKey(cl->physinfo, "maxspd", va("%.f", fNewMaxspeed), MAX_INFO_STRING);
}

void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed)
{
	sv_client_t *cl = PlayerClient(pEdict, false);
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_SetClientMaxspeed: client is not active!\n");
		return;
	}
	SV_SetClientMaxspeed(cl, fNewMaxspeed);
}

static qboolean VoiceIndexes(int receiver, int sender)
{
	const int maxplayers = MaxPlayers();
	// Both numbers are 1-based, and 0 is refused, so iSender - 1 stays a valid slot index.
	return receiver >= 1 && receiver <= maxplayers && sender >= 1 && sender <= maxplayers;
}

qboolean pfnVoice_GetClientListening(int iReceiver, int iSender)
{
	if (!svs.initialized)
		return false;
	if (!VoiceIndexes(iReceiver, iSender))
	{
		MsgDev(D_ERROR, "Voice_GetClientListening: invalid client indexes (%i, %i).\n", iReceiver, iSender);
		return false;
	}
	// The mask lives in the sender's slot, one bit per receiver. Receiver 1 uses bit 1, receiver
	// 31 bit 31, and receiver 32 wraps round to bit 0.
	return (svs.clients[iSender - 1].listeners & (1u << (iReceiver & 31))) != 0;
}

qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen)
{
	if (!svs.initialized)
		return false;
	if (!VoiceIndexes(iReceiver, iSender))
	{
		MsgDev(D_ERROR, "Voice_SetClientListening: invalid client indexes (%i, %i).\n", iReceiver, iSender);
		return false;
	}
	sv_client_t *cl = svs.clients + iSender - 1;
	const unsigned int bit = 1u << (iReceiver & 31);
	// Done in unsigned arithmetic because receiver 31 uses the sign bit of the int field.
	if (bListen)
		cl->listeners = (int)((unsigned int)cl->listeners | bit);
	else
		cl->listeners = (int)((unsigned int)cl->listeners & ~bit);
	return true;
}

/* what an edict that is no connected client gets as its info buffer */
static char no_client_info[1];

char *pfnGetInfoKeyBuffer(edict_t *e)
{
	// The edict picks the buffer: no valid edict means localinfo, the world means the server info,
	// and a player means its userinfo.
	if (!e || !SV_IsValidEdict(e))
		return localinfo;
	if (NUM_FOR_EDICT(e) == 0)
		return Cvar_Serverinfo();
	sv_client_t *cl = PlayerClient(e, false);
	if (cl)
		return cl->userinfo;
	MsgDev(D_ERROR, "SV_GetClientUserinfo: client is not connected!\n");
	no_client_info[0] = '\0'; /* the library may have written into the last one */
	return no_client_info;
}

void pfnSetKeyValue(char *infobuffer, const char *key, const char *value)
{
	// Compared by address, so the placeholder handed out by pfnGetInfoKeyBuffer stays empty.
	if (!infobuffer || !key || !value || infobuffer == no_client_info)
		return; /* the empty buffer of no client holds nothing */
	// The size is chosen by address too: localinfo has its own limit, and any other buffer must
	// hold MAX_INFO_STRING bytes. Unlike pfnSetClientKeyValue, this does not mark a client's info
	// for sending.
	Info_SetValueForKey(infobuffer, key, value, infobuffer == localinfo ? MAX_LOCALINFO : MAX_INFO_STRING);
}
