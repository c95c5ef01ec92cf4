/*
 * sv_cmds.cpp - the operator's level commands (map, changelevel, restart,
 * killserver, startdefaultmap ...), the precache and resource-list dumps and
 * the print helpers every server module sends text lines with. Map names from
 * any source pass SV_ValidMapName before they reach console text. The player
 * and information commands live in sv_opcmds.cpp; the save and load
 * commands hand their work to sv_savegame.cpp.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_opcmds.h"
#include "sv_savegame.h"
#include "crtlib.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "cvar.h"
#include "cmd.h"
#include "pathlib.h"
#include "gameinfo.h"
#include "filesystem.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

#include <stdarg.h>
#include <string.h>

// Carries out the server console's commands for starting, changing, saving and ending levels, and
// sends print lines to clients. The handlers are listed in one table that SV_InitOperatorCommands
// registers and SV_KillOperatorCommands partly removes. A handler checks its arguments and the
// server state first, then either calls the level and save functions directly or queues console
// text that runs later as a new command. Names are validated before they go into such text.
// Starting a level follows a fixed order: server script, map check, deactivation, spawn, level
// init, activation.
#define MAX_PRINT_TEXT 4096 /* one line of SV_ClientPrintf and SV_BroadcastPrintf */
#define MAX_MAP_NAME   31   /* longest map name anywhere */

// Set by SV_StartDefaultMap_f and used up by the next SV_Map_f, so the script is not run twice for
// one start.
static qboolean startingdefmap; /* "startdefaultmap" ran the server script; the next "map" does not */

// The allowed characters leave out spaces, quotes, semicolons and line ends, so a name put into a
// console line stays one argument and cannot start another command. Empty and NULL names are
// refused.
qboolean SV_ValidMapName(const char *name)
{
	if (!name || !name[0])
		return false;
	size_t len = 0;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++, len++)
	{
		const unsigned char c = *p;
		const qboolean ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/';
		// len is the number of characters already accepted, so the 32nd arrives with len 31 and is
		// refused, while a name of exactly 31 passes.
		if (!ok || len >= MAX_MAP_NAME)
			return false;
	}
	// The character test lets dots and slashes through, so the path rules have to be applied
	// separately; 0 means the path has nothing to object to.
	return FS_CheckNastyPath(name, false) == 0;
}

/* the spawn class a start needs: single-player with one slot */
static const char *SV_SpawnClass(void)
{
	return sv_maxclients->integer == 1 ? SI.GameInfo->sp_entity : SI.GameInfo->mp_entity;
}

/* --- print helpers --------------------------------------------------------- */

void SV_ClientPrintf(sv_client_t *cl, int level, const char *fmt, ...)
{
	char text[MAX_PRINT_TEXT];
	va_list args;

	// A client sees messages at or above its own messagelevel: with 2, level 1 is dropped and
	// level 2 is sent. Unlike the broadcast, this does not ask for a spawned client, so one that
	// is still connecting can be told something.
	if (!cl || level < cl->messagelevel || cl->fakeclient)
		return;

	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);

	BF_WriteByte(&cl->netchan.message, svc_print);
	BF_WriteByte(&cl->netchan.message, level);
	BF_WriteString(&cl->netchan.message, text);
}

// Formats the text once, prints it on the server console whatever its level, then queues it for
// the spawned real clients whose messagelevel lets it through.
void SV_BroadcastPrintf(int level, const char *fmt, ...)
{
	char text[MAX_PRINT_TEXT];
	va_list args;

	if (sv.state == ss_dead)
		return;

	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);

	// The finished text is passed as an argument, not as the format, so a percent sign in a
	// player's name or chat is printed as it is.
	Msg("%s", text);

	for (int i = 0; svs.clients && i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned || cl->fakeclient || cl->messagelevel > level)
			continue;
		BF_WriteByte(&cl->netchan.message, svc_print);
		BF_WriteByte(&cl->netchan.message, level);
		BF_WriteString(&cl->netchan.message, text);
	}
}

// Goes once into the shared reliable datagram instead of into each client's own channel, so it has
// no per-client filter. No line end is added; the caller's text must bring its own.
void SV_BroadcastCommand(const char *fmt, ...)
{
	char text[MAX_PRINT_TEXT];
	va_list args;

	if (sv.state == ss_dead)
		return;

	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);

	BF_WriteByte(&sv.reliable_datagram, svc_stufftext);
	BF_WriteString(&sv.reliable_datagram, text);
}

/* --- starting and changing maps -------------------------------------------- */

/* the shutdown "map" runs when a latched game setting changed */
static void SV_KillRunningServer(void)
{
	if (!svs.initialized)
		return;
	// The final message has to be in place before SV_Shutdown. The network is left configured,
	// unlike in SV_KillServer_f, because the "map" command goes on to start a new server.
	Q_strncpy(com.finalmsg, "Server was killed", sizeof(com.finalmsg));
	Log_Printf("Server shutdown\n");
	Log_Close();
	SV_Shutdown(false);
}

static qboolean SV_GameSettingsModified(void)
{
	static const char *const names[] = { "maxplayers", "deathmatch", "coop", "teamplay" };
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
	{
		// A setting that is not registered counts as unchanged.
		const convar_t *var = Cvar_FindVar(names[i]);
		if (var && var->modified)
			return true;
	}
	return false;
}

static void SV_Map_f(void)
{
	// Static so that a "map" inside the script sees the flag of the outer one: the outer sets it,
	// Cbuf_Execute runs the script, and the inner call ends in the error below.
	static qboolean mapinit; /* set while this command runs the server script */
	char mapname[MAX_STRING];

	if (Cmd_Argc() != 2)
	{
		Msg("Usage: map <mapname>\n");
		return;
	}

	if (mapinit)
	{
		/* the error jumps over the outer "map", which would never clear it */
		mapinit = false;
		Host_Error("Wrong usage of \"map\" in config files\n");
		return;
	}

	// Works on a copy because the extension is cut off in place. The check comes after the cut, so
	// "name.bsp" is judged as "name".
	Q_strncpy(mapname, Cmd_Argv(1), sizeof(mapname));
	FS_StripExtension(mapname);
	if (!SV_ValidMapName(mapname))
	{
		Msg("SV_NewMap: \"%s\" is not a valid map name\n", mapname);
		return;
	}

	if (Cvar_VariableInteger("orvods_hacks"))
	{
		// The name is already checked, so it can go into console text. The rcon line is put at the
		// front of the buffer and the connect line at its end, so the map change is asked for
		// before the connection. No level is started here.
		Cbuf_InsertText(va("wait;rcon map %s\n", mapname));
		Cbuf_AddText("wait;connect 127.0.0.1\n");
		return;
	}

	if (startingdefmap)
		startingdefmap = false;
	else
	{
		// Commands that are still waiting run first, so the script is queued behind them.
		if (!cmd_stuffcmdsrun)
			Cbuf_Execute();
		Cbuf_AddText(va("exec %s\n", Cvar_VariableString("servercfgfile")));
	}

	/* the script's settings apply to the new map; a "wait" in it leaves the
	   rest for a later frame, which then runs with mapinit clear */
	mapinit = true;
	Cbuf_Execute();
	mapinit = false;

	// Must follow the script, which may change the player limit: SV_SpawnClass picks the
	// single-player or multiplayer spawn class by that limit, and the spawnpoint flag depends on
	// the class. Up to here a refused map leaves the running level alone.
	const int flags = SV_MapIsValid(mapname, SV_SpawnClass(), NULL);
	if (flags & MAP_INVALID_VERSION)
	{
		Msg("SV_NewMap: map %s is invalid or not supported\n", mapname);
		return;
	}
	if (!(flags & MAP_IS_EXIST))
	{
		Msg("SV_NewMap: map %s doesn't exist\n", mapname);
		return;
	}
	if (!(flags & MAP_HAS_SPAWNPOINT))
	{
		Msg("SV_NewMap: map %s doesn't have a valid spawnpoint\n", mapname);
		return;
	}

	// Network play is wanted only with more than one slot, and the slot count is final once the
	// script has run.
	NET_Config(sv_maxclients->integer > 1, true);

	if (SV_GameSettingsModified())
		SV_KillRunningServer();

	// These marks may be left from the previous level; a plain "map" is neither a level change, a
	// background map nor a loaded game.
	sv.changelevel = false;
	sv.background = false;
	sv.loadgame = false;
	// Clears the save directory before the old level is left, so the new game does not pick up
	// level states of the previous one.
	SV_ClearSaveDir();
	SV_DeactivateServer();

	if (!SV_SpawnServer(mapname, NULL))
	{
		Msg("Could not spawn server!\n");
		return;
	}
	// Runs only after a successful spawn and before activation. The NULL names and the false say
	// that there is no previous level, no landmark and no saved game to restore.
	SV_LevelInit(mapname, NULL, NULL, false);
	SV_ActivateServer();
}

static void SV_StartDefaultMap_f(void)
{
	if (Cmd_Argc() != 1)
	{
		Msg("Usage: startdefaultmap\n");
		return;
	}

	if (!cmd_stuffcmdsrun)
		Cbuf_Execute();
	Cbuf_AddText(va("exec %s\n", Cvar_VariableString("servercfgfile")));
	Cbuf_Execute();

	// Read after the script has run, because the script is the place where the cvar is expected to
	// be set.
	const char *defaultmap = Cvar_VariableString("defaultmap");
	if (!defaultmap[0])
		Msg("Please add \"defaultmap\" cvar with default map name to your server.cfg!\n");
	else if (!SV_ValidMapName(defaultmap))
		Msg("startdefaultmap: \"defaultmap\" holds an invalid map name\n");
	else
		Cbuf_AddText(va("map %s\n", defaultmap));

	// Setting the flag after queuing is early enough: the "map" line is only in the buffer and
	// runs after this handler returns.
	startingdefmap = true;
}

static void SV_Restart_f(void)
{
	if (sv.state != ss_active)
	{
		Msg("^3No server running.\n");
		return;
	}
	// The name goes back into console text, so it has to pass the same rule as one typed by the
	// operator.
	if (!SV_ValidMapName(sv.name))
	{
		Msg("restart: \"%s\" is not a valid map name\n", sv.name);
		return;
	}
	// Queues the ordinary command instead of respawning here, so a restart takes the same path as
	// a fresh start, including the server script.
	Cbuf_AddText(va(sv.background ? "map_background %s\n" : "map %s\n", sv.name));
}

// Shared by "newgame" and "hazardcourse", which differ only in their usage text and in the map
// taken from the game info.
static void SV_NewGameOn(const char *usage, const char *mapname)
{
	if (Cmd_Argc() != 1)
	{
		Msg("%s", usage);
		return;
	}
	SV_NewGame(mapname, false);
}

static void SV_NewGame_f(void)
{
	SV_NewGameOn("Usage: newgame\n", SI.GameInfo->startmap);
}

static void SV_HazardCourse_f(void)
{
	SV_NewGameOn("Usage: hazardcourse\n", SI.GameInfo->trainmap);
}

static void SV_Reload_f(void)
{
	char name[MAX_STRING];

	if (sv.state != ss_active || sv.background)
		return;
	const char *latest = SV_GetLatestSave();
	// Without a save there is nothing to go back to, so the whole game starts again and not just
	// the current level.
	if (!latest)
	{
		Cbuf_AddText("newgame\n");
		return;
	}
	// Reduces the path to its bare name, for example "save/quick.sav" to "quick", which is what
	// "load" takes. The name comes from a file on disk, so it is checked before it becomes console
	// text.
	FS_FileBase(latest, name);
	if (!SV_ValidSaveName(name))
	{
		Msg("reload: \"%s\" is not a valid save name\n", name);
		return;
	}
	Cbuf_AddText(va("load %s\n", name));
}

/* --- saved games ------------------------------------------------------------ */

static void SV_Save_f(void)
{
	if (Cmd_Argc() > 2)
	{
		Msg("Usage: save <savename>\n");
		return;
	}
	// Without an argument the name "new" is handed on.
	SV_SaveGame(Cmd_Argc() == 2 ? Cmd_Argv(1) : "new");
}

static void SV_AutoSave_f(void)
{
	if (Cmd_Argc() != 1)
	{
		Msg("Usage: autosave\n");
		return;
	}
	SV_SaveGame("autosave");
}

/* each ends in a line end, so text queued after it stays a command of its own */
static void SV_QuickSave_f(void)
{
	// The "wait" puts the save into a later frame, so the echo comes before it.
	Cbuf_AddText("echo Quick Saving...; wait; save quick\n");
}

static void SV_QuickLoad_f(void)
{
	Cbuf_AddText("echo Quick Loading...; wait; load quick\n");
}

/* the save is read and checked before the running game is left, so a
   refused one leaves it running; a load that starts its level activates it */
static void SV_Load_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: load <savename>\n");
		return;
	}
	SV_LoadGame(Cmd_Argv(1));
}

static void SV_DeleteSave_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: killsave <name>\n");
		return;
	}
	const char *name = Cmd_Argv(1);
	// Checked before the name becomes part of a path that is deleted, so the command stays with
	// files in the save directory.
	if (!SV_ValidSaveName(name))
	{
		Msg("killsave: \"%s\" is not a valid save name\n", name);
		return;
	}
	char lower[MAX_SAVE_NAME + 1];
	// The paths are built from the lower-case form, so "Quick" and "quick" delete the same save.
	// The buffer has room for the longest name plus its zero.
	Q_strnlwr(name, lower, sizeof(lower));
	FS_Delete(va("save/%s.sav", lower));
	FS_Delete(va("save/%s.bmp", lower));
}

/*
 * What "changelevel" and "changelevel2" check first: the arguments, the map
 * name, the forwarding of the command, and that the map exists in a known
 * version (the second's messages end with a full stop). The map's flags, or
 * -1 when the command ends here.
 */
static int SV_ChangeLevelArgs(const char *cmd, const char *stop, const char **mapname, const char **landmark)
{
	if (Cmd_Argc() < 2)
	{
		Msg("Usage: %s <map> [landmark]\n", cmd);
		return -1;
	}

	*mapname = Cmd_Argv(1);
	*landmark = Cmd_Argc() >= 3 ? Cmd_Argv(2) : NULL;
	// Comes ahead of the forwarding below, which puts the name into console text.
	if (!SV_ValidMapName(*mapname))
	{
		Msg("SV_ChangeLevel: \"%s\" is not a valid map name\n", *mapname);
		return -1;
	}

	if (Cvar_VariableInteger("orvods_hacks"))
	{
		/* the landmark becomes console text too: the map-name rule holds for it */
		if (*landmark && !SV_ValidMapName(*landmark))
		{
			Msg("SV_ChangeLevel: \"%s\" is not a valid landmark name\n", *landmark);
			return -1;
		}
		// The map is not looked up on this side before forwarding, and -1 tells the caller that
		// nothing is left to do.
		Cbuf_InsertText(va("rcon %s %s %s\n", cmd, *mapname, *landmark ? *landmark : ""));
		return -1;
	}

	// With a landmark given, the flags also tell whether the map contains it, which
	// SV_ChangeLevel_f uses to pick the kind of change.
	const int flags = SV_MapIsValid(*mapname, SV_SpawnClass(), *landmark);
	if (flags & MAP_INVALID_VERSION)
	{
		Msg("SV_ChangeLevel: Map %s is invalid or not supported%s\n", *mapname, stop);
		return -1;
	}
	if (!(flags & MAP_IS_EXIST))
	{
		Msg("SV_ChangeLevel: Map %s doesn't exist%s\n", *mapname, stop);
		return -1;
	}
	// Flags without the exist bit were turned away above, so the callers can take any negative
	// result as the end of the command.
	return flags;
}

static void SV_ChangeLevel_f(void)
{
	const char *mapname, *landmark;
	const int flags = SV_ChangeLevelArgs("changelevel", "", &mapname, &landmark);
	if (flags < 0)
		return;

	// Stays false without a landmark or when the landmark is missing from the map; both cases end
	// in a classic change that does not carry the level state over.
	qboolean uselandmark = false;
	if (landmark)
	{
		// The missing landmark counts only while sv_validate_changelevel is on. With it off, the
		// landmark change is tried even though the map check did not find the name.
		if (!(flags & MAP_HAS_LANDMARK) && sv_validate_changelevel->value)
		{
			MsgDev(D_INFO, "SV_ChangeLevel: map %s exists but doesn't contain\n", mapname);
			MsgDev(D_INFO, "landmark with name %s. Run classic changelevel.\n", landmark);
		}
		else if (!Q_stricmp(mapname, sv.name))
		{
			MsgDev(D_INFO, "SV_ChangeLevel: Can't changelevel with same map. Ignored.\n");
			return;
		}
		else
			uselandmark = true;
	}

	// A classic change places players at a spawnpoint, so the map must have one. A landmark change
	// is let through without it.
	if (!uselandmark && !(flags & MAP_HAS_SPAWNPOINT) && sv_validate_changelevel->value)
	{
		MsgDev(D_INFO, "SV_ChangeLevel: Map %s doesn't have a valid spawnpoint. Ignored.\n", mapname);
		return;
	}

	if (sv.state != ss_active)
	{
		MsgDev(D_INFO, "Only the server may changelevel\n");
		return;
	}

	// A background map is not a game to carry on from, so the target starts as a new map.
	if (sv.background)
		Cbuf_AddText(va("map %s\n", mapname));
	else if (uselandmark)
		SV_ChangeLevel(true, mapname, landmark);
	else
		SV_ChangeLevel(false, mapname, NULL);
}

static void SV_ChangeLevel2_f(void)
{
	const char *mapname, *landmark;
	if (SV_ChangeLevelArgs("changelevel2", ".", &mapname, &landmark) < 0)
		return;

	if (landmark && !Q_stricmp(mapname, sv.name))
	{
		MsgDev(D_INFO, "SV_ChangeLevel: Can't changelevel with same map. Ignored.\n");
		return;
	}

	// A change asked for within the first 30 frames of a level suggests two levels that keep
	// triggering each other, so it is dropped here. Turning sv_validate_changelevel off lifts this
	// limit.
	if (sv.net_framenum < 30 && sv_validate_changelevel->value)
	{
		MsgDev(D_INFO, "SV_ChangeLevel: An infinite changelevel detected.\n");
		MsgDev(D_INFO, "Changelevel will be disabled until the next save\\restore.\n");
		return;
	}

	// Always asks for the landmark kind of change. A missing landmark becomes an empty string, so
	// a NULL is not passed on.
	SV_ChangeLevel(true, mapname, landmark ? landmark : "");
}

/* --- ending ---------------------------------------------------------------- */

static void SV_EndGame_f(void)
{
	SV_EndGame(Cmd_Argv(1));
}

static void SV_KillGame_f(void)
{
	SV_EndGame("The End");
}

static void SV_KillServer_f(void)
{
	if (!svs.initialized)
		return;
	Q_strncpy(com.finalmsg, "Server was killed", sizeof(com.finalmsg));
	SV_Shutdown(false);
	// Comes last, since the shutdown with its final message may still need the network.
	NET_Config(false, false);
}

static void SV_SendReconnect_f(void)
{
	// Client slots exist only after a server has been set up; without them there is nobody to send
	// to.
	if (!svs.clients)
		return;
	SV_FinalMessage(Cmd_Argc() > 1 ? Cmd_Argv(1) : "Reconnect by console request!\n", true);
}

/* --- files for level designers and operators ------------------------------ */

static void SV_EntPatch_f(void)
{
	// A name given by the operator wins, even while a level is running; the current level is used
	// only when there is none.
	if (Cmd_Argc() > 1)
		SV_WriteEntityPatch(Cmd_Argv(1));
	else if (sv.state != ss_dead)
		SV_WriteEntityPatch(sv.name);
	else
		Msg("Usage: entpatch <mapname>\n");
}

static void SV_DumpTable(file_t *f, char (*table)[MAX_PRECACHE_NAME], int size, const char *format, qboolean skip_submodels)
{
	// Starts at 1 because slot 0 is not a listed name, and stops at the first empty slot, so it
	// relies on the tables being filled without gaps.
	for (int i = 1; i < size && table[i][0]; i++)
	{
		if (skip_submodels && table[i][0] == '*')
			continue; /* brush submodels live inside the map */
		FS_Printf(f, format, table[i]);
	}
}

static void SV_DumpPrecache_f(void)
{
	file_t *f = FS_Open("precache-dump.txt", "w", false);
	if (!f)
	{
		Msg("Could not write precache-dump.txt\n");
		return;
	}
	SV_DumpTable(f, sv.model_precache, MAX_MODELS, "%s\n", true);
	// Sound names are stored without their directory, so the format adds it to give a path like
	// those of the other tables.
	SV_DumpTable(f, sv.sound_precache, MAX_SOUNDS, "sound/%s\n", false);
	SV_DumpTable(f, sv.event_precache, MAX_EVENTS, "%s\n", false);
	SV_DumpTable(f, sv.files_precache, MAX_RESOURCES, "%s\n", false);
	FS_Close(f);
	Msg("Successfully created precache-dump.txt\n");
}

static void SV_DumpResList_f(void)
{
	file_t *f = FS_Open("reslist-dump.txt", "w", false);
	if (!f)
	{
		Msg("Could not write reslist-dump.txt\n");
		return;
	}
	// Builds the list first if no current one is cached, so the dump does not show an old or empty
	// list.
	if (!sv.resourcelistcache)
		SV_UpdateResourceList();
	// Keeps the loop inside the arrays whatever the stored count says: -1 gives 0, and a count
	// above MAX_RESLIST is cut to it.
	const int count = sv.reslist.rescount < 0 ? 0 : (sv.reslist.rescount > MAX_RESLIST ? MAX_RESLIST : sv.reslist.rescount);
	for (int i = 0; i < count; i++)
		FS_Printf(f, sv.reslist.restype[i] == t_sound ? "sound/%s\n" : "%s\n", sv.reslist.resnames[i]);
	FS_Close(f);
}

static void SV_PlayersOnly_f(void)
{
	if (!Cvar_VariableInteger("sv_cheats"))
		return;
	// Flips the bit, so the same command freezes and resumes. The message is chosen after the flip
	// and names the new state.
	sv.hostflags ^= SVF_PLAYERSONLY;
	SV_BroadcastPrintf(PRINT_MEDIUM, (sv.hostflags & SVF_PLAYERSONLY) ? "Freeze server physics\n" : "Resume server physics\n");
}

/* --- registration ---------------------------------------------------------- */

typedef struct
{
	const char *name;
	xcommand_t handler;
	const char *description;
	// Commands with false here, such as "maps", "load" and the dump commands, stay registered
	// after the others are removed. A new entry that needs a running server should have true.
	qboolean killed; /* removed by SV_KillOperatorCommands */
} sv_opcmd_t;

/* in the order of the full table */
static const sv_opcmd_t sv_opcmds[] = {
	{ "heartbeat", SV_Heartbeat_f, "send a heartbeat to the master server", true },
	{ "kick", SV_Kick_f, "kick a player off the server by number or name", true },
	{ "status", SV_Status_f, "print server status information", true },
	{ "serverinfo", SV_ServerInfo_f, "print server settings", true },
	{ "localinfo", SV_LocalInfo_f, "print local info settings", false },
	{ "clientinfo", SV_ClientInfo_f, "print user infostring (player num required)", true },
	{ "clientuseragent", SV_ClientUserAgent_f, "print user agent (player num required)", true },
	{ "playersonly", SV_PlayersOnly_f, "freezes physics, except for players", true },
	{ "map", SV_Map_f, "start new level", true },
	{ "maps", SV_Maps_f, "list maps", false },
	{ "newgame", SV_NewGame_f, "begin new game", true },
	{ "endgame", SV_EndGame_f, "end current game, takes ending message", true },
	{ "killgame", SV_KillGame_f, "end current game", true },
	{ "hazardcourse", SV_HazardCourse_f, "start a Hazard Course", true },
	{ "sendreconnect", SV_SendReconnect_f, "send reconnect message to clients", true },
	{ "changelevel", SV_ChangeLevel_f, "change level", true },
	{ "changelevel2", SV_ChangeLevel2_f, "change level, keeping level state", true },
	{ "restart", SV_Restart_f, "restart current level", true },
	{ "reload", SV_Reload_f, "continue from latest save or restart level", true },
	{ "entpatch", SV_EntPatch_f, "write entity patch to allow external editing", true },
	{ "edicts_info", SV_EdictsInfo_f, "show info about edicts", true },
	{ "entity_info", SV_EntityInfo_f, "show more info about edicts", true },
	{ "save", SV_Save_f, "save the game to a file", false },
	{ "load", SV_Load_f, "load a saved game file", false },
	{ "savequick", SV_QuickSave_f, "save the game to the quicksave", false },
	{ "loadquick", SV_QuickLoad_f, "load a quick-saved game file", false },
	{ "killsave", SV_DeleteSave_f, "delete a saved game file and saveshot", false },
	{ "autosave", SV_AutoSave_f, "save the game to 'autosave' file", false },
	{ "redirect", Rcon_Redirect_f, "force enable rcon redirection", true },
	{ "stopredirect", Rcon_StopRedirect_f, "force stop rcon redirection", true },
	{ "updatereslist", SV_UpdateResourceList, "force update server resource list", false },
	{ "dumpreslist", SV_DumpResList_f, "dump resource list to reslist-dump.txt", false },
	{ "dumpprecache", SV_DumpPrecache_f, "dump precached resources to precache-dump.txt", false },
	{ "say", SV_ConSay_f, "send a chat message to everyone on the server", true },
	{ "killserver", SV_KillServer_f, "shutdown current server", true },
	{ "startdefaultmap", SV_StartDefaultMap_f, "start default map in dedicated server", true },
};

void SV_InitOperatorCommands(void)
{
	// A flag left from an earlier "startdefaultmap" would make the next "map" skip the server
	// script.
	startingdefmap = false;
	for (size_t i = 0; i < sizeof(sv_opcmds) / sizeof(sv_opcmds[0]); i++)
		Cmd_AddCommand(sv_opcmds[i].name, sv_opcmds[i].handler, sv_opcmds[i].description);
}

void SV_KillOperatorCommands(void)
{
	// Walks the same table as the registration, so a command added there is removed as well if its
	// entry says so.
	for (size_t i = 0; i < sizeof(sv_opcmds) / sizeof(sv_opcmds[0]); i++)
		if (sv_opcmds[i].killed)
			Cmd_RemoveCommand(sv_opcmds[i].name);
}
