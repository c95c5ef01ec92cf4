/*
 * sv_opcmds.cpp - the operator's commands for players and information:
 * kick, status, say, client, server and local info, map listing, edict
 * listings, heartbeat and the remote-console redirect switches. They change
 * state only to kick, pick the current player, edit the local info and set
 * the redirect's line budget. The operator command table registers them.
 */
#include "server.h"
#include "sv_msg.h"
#include "sv_game.h"
#include "sv_opcmds.h"
#include "cmd.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "infostring.h"
#include "mathlib.h"
#include "net_master.h"
#include "netchan.h"
#include "network.h"
#include "system.h"
#include "zone.h"

#include <errno.h>
#include <stdarg.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// A say line cut to SAY_TEXT_MAX characters, plus its newline and terminator, takes 254 of these
// bytes. The kick reason uses the same size.
#define SAY_TEXT_SIZE 256
#define SAY_TEXT_MAX  252 /* characters before the newline */

// Starts empty, as a zeroed global, and changes through SV_LocalInfo_f.
char localinfo[MAX_LOCALINFO];

// Prints the refusal itself, so a caller only returns. Call it before indexing svs.clients, which
// may be NULL. A background map counts as no server even though slots exist.
static qboolean NoClientSlots(void)
{
	if (svs.clients && !sv.background)
		return false;
	Msg("^3No server running.\n");
	return true;
}

/* "#"-less digits only, as a user id or slot; false when it does not fit an int */
static qboolean ReadNumber(const char *text, int *out)
{
	if (!Q_isdigit(text))
		return false;
	// strtol reports overflow through errno and does not clear it on success, so a stale value
	// would reject a good number.
	errno = 0;
	const long value = strtol(text, NULL, 10);
	// Both tests are needed: 3000000000 fits a 64-bit long and fails the INT_MAX comparison, while
	// a 32-bit long overflows and sets errno. Digits alone cannot give a negative value, so there
	// is no lower bound.
	if (errno || value > INT_MAX)
		return false;
	*out = (int)value;
	return true;
}

/* --- kick -------------------------------------------------------------------- */

void SV_Kick_f(void)
{
	char name[32], idstring[64], reason[SAY_TEXT_SIZE];

	if (!SV_Active())
	{
		Msg("Can't kick when not running local server.");
		return;
	}
	if (Cmd_Argc() < 2)
	{
		Msg("Usage: kick <#id|name> [reason]\n");
		return;
	}

	const char *who = Cmd_Argv(1);
	sv_client_t *cl = NULL;
	int userid;
	// "#12" looks up user id 12, while "#abc" is tried as a name. A "#" number too long for an int
	// matches nobody and is not retried as a name.
	if (who[0] == '#' && Q_isdigit(who + 1))
		cl = ReadNumber(who + 1, &userid) ? SV_ClientById(userid) : NULL;
	else if (who[0])
		cl = SV_ClientByName(who);
	if (!cl)
	{
		Msg("Client is not on the server\n");
		return;
	}
	if (NET_IsLocalAddress(cl->netchan.remote_address))
	{
		Msg("The local player cannot be kicked!\n");
		return;
	}

	// Only the second argument is taken, so a reason of several words has to be quoted.
	Q_strncpy(reason, Cmd_Argv(2), sizeof(reason));
	if (reason[0])
		SV_ClientPrintf(cl, PRINT_HIGH, "You were kicked from the game with message: \"%s\"\n", reason);
	else
		SV_ClientPrintf(cl, PRINT_HIGH, "You were kicked from the game\n");

	// The name, id string, user id, address and agent flag are copied before SV_DropClient, so the
	// messages below do not depend on what the drop leaves in the slot.
	Q_strncpy(name, cl->name, sizeof(name));
	Q_strncpy(idstring, SV_GetClientIDString(cl), sizeof(idstring));
	const int id = cl->userid;
	const netadr_t adr = cl->netchan.remote_address;
	const qboolean hasagent = cl->useragent[0] != '\0';
	SV_DropClient(cl);

	if (reason[0])
	{
		SV_BroadcastPrintf(PRINT_HIGH, "%s was kicked with message: \"%s\"\n", name, reason);
		Log_Printf("Kick: \"%s<%i><%s><>\" was kicked by \"Console\" (message \"%s\")\n", name, id, idstring, reason);
	}
	else
	{
		SV_BroadcastPrintf(PRINT_HIGH, "%s was kicked\n", name);
		Log_Printf("Kick: \"%s<%i><%s><>\" was kicked by \"Console\"\n", name, id, idstring);
	}

	// The client's channel is finished by now, so this notice goes as a connectionless packet,
	// which needs only the saved address. Clients that gave no user agent do not get it.
	if (hasagent)
	{
		if (reason[0])
			Netchan_OutOfBandPrint(NS_SERVER, adr, "errormsg\nKicked with message:\n%s\n", reason);
		else
			Netchan_OutOfBandPrint(NS_SERVER, adr, "errormsg\nYou were kicked from the game\n");
	}
	cl->lastmessage = com.realtime; /* the zombie time counts from the kick */
}

/* --- status ------------------------------------------------------------------ */

static int CountPlayers(void)
{
	// Bots and zombies are left out here, yet SV_Status_f lists them, so the table can have more
	// rows than the player count.
	int count = 0;
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		const sv_client_t *cl = &svs.clients[i];
		if ((cl->state == cs_connected || cl->state == cs_spawned) && !cl->fakeclient)
			count++;
	}
	return count;
}

/* one printed piece per line: the console stamps each piece it is given */
typedef struct
{
	// Starts empty; text stays terminated and len stays below sizeof(text), which Append relies on
	// when it works out the space left.
	char text[256];
	size_t len;
} linebuf_t;

static void Append(linebuf_t *line, const char *fmt, ...) ORVO_PRINTF(2, 3);
// Formats onto the end of the line and silently cuts what does not fit, so callers can chain
// pieces without checking lengths.
static void Append(linebuf_t *line, const char *fmt, ...)
{
	va_list args;
	if (line->len + 1 >= sizeof(line->text))
		return;
	va_start(args, fmt);
	const int n = Q_vsnprintf(line->text + line->len, sizeof(line->text) - line->len, fmt, args);
	va_end(args);
	if (n > 0)
		line->len += (size_t)n;
	// The formatter may return the length it wanted rather than the length it wrote. With len 250
	// and a 20-character piece, 270 is pulled back to 255, and the next Append then returns at
	// once.
	if (line->len >= sizeof(line->text))
		line->len = sizeof(line->text) - 1;
}

static void AppendPadded(linebuf_t *line, const char *text, int width)
{
	const int len = (int)strlen(text);
	// The empty string printed at width %*s makes the padding: "Bob" in a 33-wide column is
	// followed by 30 spaces. Longer text is not cut and pushes the later columns right.
	Append(line, "%s%*s", text, len < width ? width - len : 0, "");
}

static void PrintStatusLine(const sv_client_t *cl)
{
	linebuf_t line = { "", 0 };

	Append(&line, "%3i ", cl->userid);
	Append(&line, "%5i ", cl->edict ? (int)cl->edict->v.frags : 0);
	// The order decides the label: connection state comes first, so a bot that is only connected
	// shows as "Connect", and a ping is printed only for a remote player.
	if (cl->state == cs_connected)
		Append(&line, "Connect");
	else if (cl->state == cs_zombie)
		Append(&line, "Zombie ");
	else if (cl->fakeclient)
		Append(&line, "Bot   ");
	else if (NET_IsLocalAddress(cl->netchan.remote_address))
		Append(&line, "Local ");
	else
	{
		const int ping = (int)cl->ping;
		// Capped to keep the number within its column.
		Append(&line, "%7i ", ping > 9999 ? 9999 : ping);
	}
	AppendPadded(&line, cl->name, 33);
	Append(&line, "%9g ", com.realtime - cl->lastmessage);
	const char *adr = NET_BaseAdrToString(cl->netchan.remote_address);
	AppendPadded(&line, adr ? adr : "", 22);
	Append(&line, "%5i\n", cl->netchan.qport);
	// The line is passed as an argument, not as the format, so a percent sign in a player's name
	// prints as itself.
	Msg("%s", line.text);
}

void SV_Status_f(void)
{
	if (NoClientSlots())
		return;

	Msg("hostname: %s\n", hostname ? hostname->string : "");
	Msg("players: %i (max %i)\n", CountPlayers(), sv_maxclients->integer);
	// A zero frame time would divide by zero, so it shows as 0.0; a frame time of 0.01 shows as
	// 100.0.
	Msg("fps: %.1f (max %.1f)\n", com.frametime > 0.0 ? (double)(1.0f / (float)com.frametime) : 0.0, (double)Cvar_VariableValue("fps_max"));
	Msg("edicts: %i used (max %i)\n", svgame.edicts ? pfnNumberOfEntities() : 0, SI.GameInfo ? SI.GameInfo->max_edicts : 0);
	// The position shown beside the map is the origin of edict 0, or zeros while there is no edict
	// array.
	const float *origin = svgame.edicts ? svgame.edicts[0].v.origin : vec3_origin;
	Msg("map: %s (x %.f y %.f z %.f)\n", sv.name, (double)origin[0], (double)origin[1], (double)origin[2]);
	Msg("num score ping    name                             lastmsg   address               port  \n");
	Msg("--- ----- ------- -------------------------------- --------- --------------------- ------\n");
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state != cs_free)
			PrintStatusLine(&svs.clients[i]);
	Msg("\n");
}

/* --- say --------------------------------------------------------------------- */

/*
 * The message text: a quoted argument text (as remote console sends every
 * word) is joined word by word rather than cut at its first and last byte,
 * which would keep the inner quotes of several words.
 */
static void SayMessage(char *out, size_t size)
{
	const char *args = Cmd_Args();
	if (args[0] != '"')
	{
		// Text that does not start with a quote is taken as typed, with its own spacing.
		Q_strncpy(out, args, size);
		return;
	}
	out[0] = '\0';
	// Starts at 1 to skip the command name, so the arguments "hello" "world" become: hello world.
	for (int i = 1; i < Cmd_Argc(); i++)
	{
		if (i > 1)
			Q_strncat(out, " ", size);
		Q_strncat(out, Cmd_Argv(i), size);
	}
}

void SV_ConSay_f(void)
{
	char text[SAY_TEXT_SIZE], message[SAY_TEXT_SIZE];

	if (Cmd_Argc() < 2)
	{
		Msg("Usage: say <message>\n");
		return;
	}
	if (NoClientSlots())
		return;

	Q_snprintf(text, sizeof(text), "<%s> ", hostname ? hostname->string : "");
	SayMessage(message, sizeof(message));
	// The limit counts the prefix and the terminator. A hostname of "Test" gives a 7-character
	// prefix, leaving 245 characters for the message.
	Q_strncat(text, message, SAY_TEXT_MAX + 1);
	Q_strncat(text, "\n", sizeof(text));

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		// Slots still connecting and bots are passed over; the rest get a separate message, begun
		// and ended within the loop.
		if (cl->state != cs_spawned || cl->fakeclient)
			continue;
		pfnMessageBegin(DEST_ONE, pfnRegUserMsg("SayText", -1), NULL, cl->edict);
		pfnWriteByte(0);
		pfnWriteString(text);
		pfnMessageEnd();
	}
	Msg("%s", text);
}

/* --- choosing a client ------------------------------------------------------- */

static void SetCurrent(sv_client_t *cl)
{
	// The pointer and the index change together. NULL also gives index 0, the same as the first
	// slot, so test the pointer to learn whether a player is chosen.
	svs.currentPlayer = cl;
	svs.currentPlayerNum = cl ? (int)(cl - svs.clients) : 0;
}

qboolean SV_SetPlayer(void)
{
	if (NoClientSlots())
		return false;

	// With a single slot, or without an argument, the first slot is taken whatever was typed and
	// whatever its state.
	if (sv_maxclients->integer == 1 || Cmd_Argc() < 2)
	{
		SetCurrent(&svs.clients[0]);
		return true;
	}

	const char *arg = Cmd_Argv(1);
	int number;
	if (arg[0] == '#')
	{
		// The && order matters: number is set only when ReadNumber succeeds. On failure this
		// branch leaves the previous current player in place, unlike the name search below.
		sv_client_t *cl = ReadNumber(arg + 1, &number) && number >= 1 ? SV_ClientById(number) : NULL;
		if (!cl)
		{
			Msg("Client is not on the server\n");
			return false;
		}
		SetCurrent(cl);
		return true;
	}

	// A minus sign is accepted here so that "-3" is reported as a bad slot instead of being
	// searched for as a name.
	const qboolean negative = arg[0] == '-';
	if (Q_isdigit(negative ? arg + 1 : arg))
	{
		/* a number too long for an int is as far outside the slots as any */
		const int slot = ReadNumber(negative ? arg + 1 : arg, &number) ? (negative ? -number : number) : -1;
		if (slot < 0 || slot >= sv_maxclients->integer)
		{
			Msg("Bad client slot: %i\n", slot);
			return false;
		}
		// Set before the state is tested, so a free slot becomes current even though the call
		// returns false. Callers must go by the return value.
		SetCurrent(&svs.clients[slot]);
		if (svs.clients[slot].state == cs_free)
		{
			Msg("Client %i is not active\n", slot);
			return false;
		}
		return true;
	}

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		// The match is exact and case-sensitive, and the lowest slot wins. A name made only of
		// digits never gets here, because it was read as a slot number.
		if (cl->state != cs_free && !strcmp(cl->name, arg))
		{
			SetCurrent(cl);
			return true;
		}
	}
	Msg("Userid %s is not on the server\n", arg);
	SetCurrent(NULL);
	return false;
}

void SV_ClientInfo_f(void)
{
	// The argument is required even on a one-slot server, where SV_SetPlayer ignores it.
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: clientinfo <slotid|#userid|name>\n");
		return;
	}
	// SV_SetPlayer has already printed why it failed. On success the chosen player stays current
	// after the command ends.
	if (!SV_SetPlayer())
		return;
	Msg("userinfo\n");
	Msg("--------\n");
	Info_Print(svs.currentPlayer->userinfo);
}

void SV_ClientUserAgent_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: clientuseragent <slotid|#userid|name>\n");
		return;
	}
	if (!SV_SetPlayer())
		return;
	Msg("useragent\n");
	Msg("---------\n");
	Info_Print(svs.currentPlayer->useragent);
}

/* --- information ------------------------------------------------------------- */

void SV_ServerInfo_f(void)
{
	Msg("Server info settings:\n");
	Info_Print(Cvar_Serverinfo());
}

void SV_LocalInfo_f(void)
{
	// The argument count picks the action: none prints the whole string, one prints that key, two
	// set it.
	if (Cmd_Argc() > 3)
	{
		Msg("Usage: localinfo [ <key> [value] ]\n");
		return;
	}
	if (Cmd_Argc() == 1)
	{
		Msg("Local info settings:\n");
		Info_Print(localinfo);
		return;
	}
	const char *key = Cmd_Argv(1);
	if (Cmd_Argc() == 2)
	{
		const char *value = Info_ValueForKey(localinfo, key);
		// A key with an empty value is reported the same way as an absent one.
		Msg("%s: %s\n", key, value && value[0] ? value : "Key not exists");
		return;
	}
	// Keys starting with a star can be read above but not set.
	if (key[0] == '*')
	{
		Msg("Star variables cannot be changed.\n");
		return;
	}
	Info_SetValueForKey(localinfo, key, Cmd_Argv(2), sizeof(localinfo));
}

void SV_Maps_f(void)
{
	static const char dashes[] = "-------------------";

	if (Cmd_Argc() != 2)
	{
		Msg("Usage: maps <substring>\nmaps * for full listing\n");
		return;
	}

	search_t *found = FS_Search(va("maps/*%s*.bsp", Cmd_Argv(1)), false, true);
	if (!found || found->numfilenames <= 0)
	{
		Msg("No related map found in \"%s/maps\"\n", SI.GameInfo ? SI.GameInfo->gamefolder : "");
		// A result can exist and still hold no names, and it has to be freed on this path too.
		if (found)
			Mem_Free(found);
		return;
	}

	Msg("%s\n", dashes);
	for (int i = 0; i < found->numfilenames; i++)
	{
		const char *name = found->filenames[i];
		// Drops the 5-character folder prefix, so maps/a.bsp prints as a.bsp.
		Msg("%s\n", !Q_strncmp(name, "maps/", 5) ? name + 5 : name);
	}
	Msg("%s\nDirectory: \"%s/maps\" - Maps listed: %d\n", dashes, SI.GameInfo ? SI.GameInfo->basedir : "", found->numfilenames);
	Mem_Free(found);
}

static qboolean NoActiveLevel(void)
{
	// Stricter than NoClientSlots: the edict commands read the globals and the edict array, so
	// both must exist and the level must be active.
	if (sv.state == ss_active && svgame.globals && svgame.edicts)
		return false;
	Msg("^3No server running.\n");
	return true;
}

void SV_EdictsInfo_f(void)
{
	if (NoActiveLevel())
		return;
	const int used = pfnNumberOfEntities();
	Msg("%5i used edicts\n", used);
	Msg("%5i free edicts\n", svgame.globals->maxEntities - used);
	Msg("%5i total\n", svgame.globals->maxEntities);
}

static void AppendEntityString(linebuf_t *line, const char *label, string_t value)
{
	// A zero string_t means the field is unset, so its label is left out.
	if (value)
		Append(line, ", %s: %s", label, SV_GetString(value));
}

void SV_EntityInfo_f(void)
{
	if (NoActiveLevel())
		return;
	for (int i = 0; i < svgame.numEntities; i++)
	{
		const edict_t *ent = &svgame.edicts[i];
		if (ent->free)
			continue;
		// A fresh buffer per entity. The newline is added when printing, so a line cut at 255
		// characters still ends properly.
		linebuf_t line = { "", 0 };
		Append(&line, "%5i origin: %.f %.f %.f", i, (double)ent->v.origin[0], (double)ent->v.origin[1], (double)ent->v.origin[2]);
		AppendEntityString(&line, "class", ent->v.classname);
		AppendEntityString(&line, "global", ent->v.globalname);
		AppendEntityString(&line, "name", ent->v.targetname);
		AppendEntityString(&line, "target", ent->v.target);
		AppendEntityString(&line, "model", ent->v.model);
		Msg("%s\n", line.text);
	}
}

void SV_Heartbeat_f(void)
{
	if (!svs.initialized)
	{
		Msg("^3No server running.\n");
		return;
	}
	// A heartbeat is sent only for a public server with more than one slot that is not in LAN
	// mode.
	if (!public_server->integer || sv_maxclients->integer == 1 || sv_lan->integer == 1)
	{
		Msg("^3Your server isn't public.\n");
		return;
	}
	NET_ForceHeartbeat();
}

/* --- remote-console redirect ------------------------------------------------- */

/* a counted redirect that ran out keeps its target, but no longer belongs to a
   remote operator: restarting it from the console would send the console's
   output to whoever used it last */
static qboolean RedirectActive(void)
{
	return sv_redirect.target != RD_NONE && sv_redirect.lines != 0;
}

void Rcon_Redirect_f(void)
{
	if (!RedirectActive())
	{
		Msg("redirect is only valid from rcon\n");
		return;
	}
	// Without exactly one argument the budget is 2000 lines. An argument of 0 ends the redirect,
	// since RedirectActive then returns false.
	sv_redirect.lines = Cmd_Argc() == 2 ? Q_atoi(Cmd_Argv(1)) : 2000;
	Msg("Redirection enabled for next %d lines\n", sv_redirect.lines);
}

void Rcon_StopRedirect_f(void)
{
	if (!RedirectActive())
	{
		Msg("stopredirect is only valid from rcon\n");
		return;
	}
	Msg("Stoping rcon redirection\n"); /* still reaches the remote operator */
	// The target is left as it is; zero lines alone makes RedirectActive false.
	sv_redirect.lines = 0;
}
