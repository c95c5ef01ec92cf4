/*
 * sv_clcmds.cpp - the string commands a client sends: the table of the
 * engine's own (sign-on, cheats, pause, suicide, full update, resources,
 * disconnect, build query); then, while they are switched on, the entity
 * tools; every other command goes to the game library while the level runs.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_enttools.h"
#include "sv_msg.h"
#include "sv_signon.h"
#include "sv_custom.h"
#include "cmd.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "gameinfo.h"
#include "fs_gameinfo.h"
#include "net_buffer.h"
#include "netchan.h"
#include "protocol.h"
#include "system.h"

#include <string.h>

// Routes one line of client text to whoever handles it. SV_ExecuteClientCommand notes the sender
// in svs, splits the line into words, then tries the static table, the entity tools and the game
// library in that order, stopping at the first taker. A table handler receives just the client
// pointer and does its own checks on state and permission, since the dispatcher makes none for it.
// The cheat handlers share one gate and change the player's edict directly, while pausing and full
// updates change state that reaches the other clients as well.
#define MOVETYPE_WALK_   3 /* what switching "noclip" off sets */
#define MOVETYPE_NOCLIP_ 8 /* flight without clipping */
#define DEAD_DEAD_       2
#define SENDRES_BUFFER   131072 /* a full resource table with long names and digests needs about 78 KB */

typedef struct ucmd_s
{
	const char *name;
	void (*func)(sv_client_t *cl);
} ucmd_t;

// Two switches must both be on: the global sv_cheats and the command's own cvar. A NULL cvar
// pointer counts as off, and a background map refuses whatever the cvars say.
static qboolean SV_CheatAllowed(const convar_t *allow)
{
	return Cvar_VariableValue("sv_cheats") != 0.0f && !sv.background && allow && allow->value != 0.0f;
}

static void SV_Godmode_f(sv_client_t *cl)
{
	if (!SV_CheatAllowed(sv_allow_godmode) || !cl->edict)
		return;
	// Read before the XOR below, so the message names the new state: a flag that was set is now
	// cleared and prints OFF.
	const qboolean was = (cl->edict->v.flags & (int)ENTFLAG_GODMODE) != 0;
	cl->edict->v.flags ^= (int)ENTFLAG_GODMODE;
	SV_ClientPrintf(cl, PRINT_HIGH, was ? "godmode OFF\n" : "godmode ON\n");
}

static void SV_Notarget_f(sv_client_t *cl)
{
	if (!SV_CheatAllowed(sv_allow_notarget) || !cl->edict)
		return;
	const qboolean was = (cl->edict->v.flags & (int)ENTFLAG_NOTARGET) != 0;
	cl->edict->v.flags ^= (int)ENTFLAG_NOTARGET;
	SV_ClientPrintf(cl, PRINT_HIGH, was ? "notarget OFF\n" : "notarget ON\n");
}

static void SV_Noclip_f(sv_client_t *cl)
{
	if (!SV_CheatAllowed(sv_allow_noclip) || !cl->edict)
		return;
	// The movetype from before noclip is not remembered. Any other movetype switches to noclip,
	// and switching back sets walking.
	if (cl->edict->v.movetype == MOVETYPE_NOCLIP_)
	{
		cl->edict->v.movetype = MOVETYPE_WALK_;
		SV_ClientPrintf(cl, PRINT_HIGH, "noclip OFF\n");
	}
	else
	{
		cl->edict->v.movetype = MOVETYPE_NOCLIP_;
		SV_ClientPrintf(cl, PRINT_HIGH, "noclip ON\n");
	}
}

static void SV_Resurrect_f(sv_client_t *cl)
{
	edict_t *ent = cl->edict;
	if (!SV_CheatAllowed(sv_allow_resurrect) || !SV_IsValidEdict(ent) || cl->state != cs_spawned || ent->v.deadflag != DEAD_DEAD_)
		return;
	ent->v.effects &= ~0x80;
	ent->v.health = 1.0f;
	ent->v.deadflag = 0;
	ent->v.takedamage = 1.0f;
	// For this game folder a view offset that is not all zero is reset to (0, 0, 28); an all-zero
	// one is left as it is.
	if (SI.GameInfo && !Q_stricmp(SI.GameInfo->gamefolder, "vudud") && (ent->v.view_ofs[0] || ent->v.view_ofs[1] || ent->v.view_ofs[2]))
	{
		ent->v.view_ofs[0] = ent->v.view_ofs[1] = 0.0f;
		ent->v.view_ofs[2] = 28.0f;
	}
}

static void SV_Kill_f(sv_client_t *cl)
{
	if (sv.background || !SV_IsValidEdict(cl->edict))
		return;
	if (cl->state != cs_spawned)
	{
		SV_ClientPrintf(cl, PRINT_HIGH, "Can't suicide -- not connected!\n");
		return;
	}
	// The engine changes no health itself; a living, spawned player is handed to the library's
	// kill callback below.
	if (cl->edict->v.health <= 0.0f)
	{
		SV_ClientPrintf(cl, PRINT_HIGH, "Can't suicide -- already dead!\n");
		return;
	}
	svgame.dllFuncs.pfnClientKill(cl->edict);
}

void SV_TogglePause(const char *msg)
{
	if (sv.background)
		return;
	// The flip comes first because the bit written below must carry the new state. A NULL msg
	// toggles without a printed line.
	sv.paused = !sv.paused;
	if (msg)
		SV_BroadcastPrintf(PRINT_HIGH, "%s", msg);
	BF_WriteByte(&sv.reliable_datagram, svc_setpause);
	BF_WriteOneBit(&sv.reliable_datagram, sv.paused ? 1 : 0);
}

static void SV_Pause_f(sv_client_t *cl)
{
	if (sv_pausable->value == 0.0f)
	{
		SV_ClientPrintf(cl, PRINT_HIGH, "Pause not allowed.\n");
		return;
	}
	if (cl->sptv_proxy)
	{
		SV_ClientPrintf(cl, PRINT_HIGH, "Spectators can not pause.\n");
		return;
	}
	char text[128];
	// Chosen before SV_TogglePause flips the flag, so a game that is paused now gets the
	// "unpaused" text.
	Q_snprintf(text, sizeof(text), sv.paused ? "^2%s^7 unpaused the game\n" : "^2%s^7 paused the game\n", cl->name);
	SV_TogglePause(text);
}

static void SV_Fullupdate_f(sv_client_t *cl)
{
	const qboolean penalty = sv_fullupdate_enable_penalty->value != 0.0f;
	// With a multiplier of 2, a call made 3 seconds too early moves the next permitted time to 6
	// seconds from now, and another early call doubles what is left again.
	if (penalty && cl->fullupdate_next_calltime > (float)com.realtime)
	{
		MsgDev(D_INFO, "SV_Fullupdate_f: ignore call from %s (%i) due delay\n", cl->name, cl->userid);
		/* an early call stretches the wait that is left by the multiplier */
		const float left = cl->fullupdate_next_calltime - (float)com.realtime;
		cl->fullupdate_next_calltime = (float)com.realtime + left * sv_fullupdate_penalty_multiplier->value;
		return;
	}

	SV_RestartStaticEnts();
	// The refresh is not limited to the caller: each connected or spawned client is marked to have
	// its info sent again.
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_connected || svs.clients[i].state == cs_spawned)
			svs.clients[i].sendinfo = true;
	if (penalty)
		cl->fullupdate_next_calltime = (float)com.realtime + sv_fullupdate_penalty_time->value;
}

static void SV_SendRes_f(sv_client_t *cl)
{
	// Static because 128 KB is a lot for a stack; the next call overwrites it.
	static byte buffer[SENDRES_BUFFER];
	sizebuf_t msg;

	if (cl->state != cs_connected)
	{
		MsgDev(D_INFO, "sendres is not valid from the console\n");
		return;
	}
	BF_InitExt(&msg, "SendResources", buffer, sizeof(buffer), -1);
	SV_SendResources(&msg);
	if (BF_CheckOverflow(&msg))
	{
		/* a cut list would leave the client reading past its end */
		MsgDev(D_ERROR, "sendres: the resource list does not fit in %i bytes, not sent\n", SENDRES_BUFFER);
		return;
	}
	Netchan_CreateFragments(true, &cl->netchan, &msg);
	Netchan_FragSend(&cl->netchan);
}

static void SV_Disconnect_f(sv_client_t *cl)
{
	SV_DropClient(cl);
}

static void SV_SendBuildInfo_f(sv_client_t *cl)
{
	SV_ClientPrintf(cl, PRINT_HIGH, "Server running Orvond-Sel %s (build %i-%s, %s-%s)\n", "0.19.4", Q_buildnum(), Q_buildcommit(), Q_buildos(), Q_buildarch());
}

// The NULL name ends the search loop. Names are compared with their case, and one listed here is
// not passed on to the entity tools or the library, so a new entry hides a library command of the
// same name.
static const ucmd_t ucmds[] = {
	{ "new", SV_New_f },
	{ "god", SV_Godmode_f },
	{ "begin", SV_Begin_f },
	{ "pause", SV_Pause_f },
	{ "noclip", SV_Noclip_f },
	{ "resurrect", SV_Resurrect_f },
	{ "sendres", SV_SendRes_f },
	{ "notarget", SV_Notarget_f },
	{ "baselines", SV_Baselines_f },
	{ "deltainfo", SV_DeltaInfo_f },
	{ "modellist", SV_WriteModels_f },
	{ "soundlist", SV_WriteSounds_f },
	{ "eventlist", SV_WriteEvents_f },
	{ "disconnect", SV_Disconnect_f },
	{ "usermsgs", SV_UserMessages_f },
	{ "lightstyles", SV_WriteLightstyles_f },
	{ "getresourcelist", SV_SendResourceList_f },
	{ "continueloading", SV_ContinueLoading_f },
	{ "kill", SV_Kill_f },
	{ "fullupdate", SV_Fullupdate_f },
	{ "_sv_build_info", SV_SendBuildInfo_f },
	{ NULL, NULL },
};

void SV_ExecuteClientCommand(sv_client_t *cl, const char *s)
{
	// Set before any handler runs, so that code which asks for the current player finds this
	// sender.
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);
	Cmd_TokenizeString(s);

	const char *word = Cmd_Argv(0);
	for (const ucmd_t *u = ucmds; u->name; u++)
	{
		if (Q_strcmp(word, u->name))
			continue;
		MsgDev(D_NOTE, "ucmd->%s()\n", u->name);
		u->func(cl);
		return;
	}

	// Reached when no table name matched. A true result means the tools consumed the command and
	// the library does not see it.
	if (sv_enttools_enable->value != 0.0f && !sv.background && SV_EntToolsExecute(cl, s))
		return;

	// Needs an active level and an edict; otherwise the unknown command is dropped without a
	// reply.
	if (sv.state == ss_active && cl->edict)
		svgame.dllFuncs.pfnClientCommand(cl->edict);
}
