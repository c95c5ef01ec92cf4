/*
 * sv_main.cpp - the server's share of each host frame, its start-up and its
 * end. Without SV_InitGame the frame only drains the socket and answers the
 * remote console; once initialised it runs the full step list. SV_Shutdown is
 * the only way back to the uninitialised state.
 */
#include "server.h"
#include "sv_game.h"
#include "crtlib.h"
#include "const.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "mathlib.h"
#include "cvar.h"
#include "cmd.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "netchan.h"
#include "network.h"
#include "net_master.h"
#include "protocol.h"
#include "zone.h"
#include "sv_sequence.h"
#include "mod_studio.h"
#include "pm_trace.h"
#include "sv_pmove.h"

#include <string.h>

/* a flood cannot hold the frame: what is left waits for the next one */
#define MAX_FRAME_PACKETS 4096

// sv holds the running level and is zeroed by each full SV_Shutdown. svs holds what outlasts a
// level, such as the client slots and the log state, and is zeroed as a whole only in
// SV_ResetInstance.
server_t sv;
server_static_t svs;
int SV_UPDATE_BACKUP = 128;
sv_redirect_t sv_redirect;

convar_t *rcon_password;
// The pointers from here on are NULL until SV_Init walks sv_cvars, and SV_ResetInstance makes them
// NULL again. The frame functions read them without a check, so SV_Init has to come before any
// initialised frame.
convar_t *skill, *deathmatch, *teamplay, *coop;
convar_t *sv_zmax, *sv_wateramp, *sv_skycolor_r, *sv_skycolor_g, *sv_skycolor_b, *sv_skyvec_x;
convar_t *sv_skyvec_y, *sv_skyvec_z, *sv_skyname, *sv_skydir_x, *sv_skydir_y, *sv_skydir_z;
convar_t *sv_skyangle, *sv_skyspeed, *sv_footsteps, *sv_wateralpha, *sv_stepsize, *sv_newunit;
convar_t *hostname, *sv_timeout, *zombietime, *sv_pausable, *sv_allow_studio_attachment_angles, *sv_allow_rotate_pushables;
convar_t *sv_allow_godmode, *sv_allow_resurrect, *sv_allow_noclip, *sv_allow_notarget, *sv_enttools_enable, *sv_enttools_maxfire;
convar_t *sv_validate_changelevel, *sv_clienttrace, *sv_wallbounce, *sv_spectatormaxspeed, *sv_waterfriction, *sv_wateraccelerate;
convar_t *sv_rollangle, *sv_rollspeed, *sv_airaccelerate, *sv_maxvelocity, *sv_gravity, *sv_maxspeed;
convar_t *sv_accelerate, *sv_friction, *sv_edgefriction, *sv_stopspeed, *sv_maxclients, *sv_check_errors;
convar_t *public_server, *sv_lighting_modulate, *sv_reconnect_limit, *sv_failuretime, *sv_unlag, *sv_maxunlag;
convar_t *sv_maxrate, *sv_minrate, *sv_unlagpush, *sv_unlagsamples, *sv_allow_upload, *sv_allow_download;
convar_t *sv_allow_fragment, *sv_downloadurl, *sv_send_logos, *sv_send_resources, *sv_sendvelocity, *sv_classichulls;
convar_t *mp_consistency, *clockwindow, *sv_novis, *sv_skipshield, *sv_trace_messages, *sv_corpse_solid;
convar_t *sv_fixmulticast, *sv_allow_compress, *sv_allow_split, *sv_maxpacket, *sv_forcesimulating, *sv_nat;
convar_t *sv_lan, *sv_password, *sv_allow_joystick, *sv_allow_mouse, *sv_allow_touch, *sv_allow_vr;
convar_t *sv_allow_sptv, *sv_userinfo_enable_penalty, *sv_userinfo_penalty_time, *sv_userinfo_penalty_multiplier, *sv_userinfo_penalty_attempts, *sv_fullupdate_enable_penalty;
convar_t *sv_fullupdate_penalty_multiplier, *sv_fullupdate_penalty_time, *sv_speedhack_kick, *sv_speedhack_warns, *sv_master_verbose_heartbeats;

// One row per console variable. SV_Init registers the rows and stores the results through held;
// SV_ResetInstance walks the same rows to clear them. A new variable the engine reads therefore
// needs its pointer above and a row here, with no further code for registration or reset.
typedef struct
{
	convar_t **held; /* the engine's pointer, NULL when only the library reads it */
	// The console name, which need not match the pointer: sv_maxclients is "maxplayers",
	// sv_footsteps is "mp_footsteps" and sv_pausable is "pausable". Look-ups by string, such as
	// Cvar_SetFloat, need this name.
	const char *name;
	const char *value; /* NULL: the active game's folder */
	// The flags also choose who walks the variable later: SV_UpdateServerInfo asks for
	// CVAR_SERVERINFO and the server log for CVAR_SERVERNOTIFY, where rows marked CVAR_PROTECTED
	// are left out.
	int flags;
	// NULL for the two names that begin with "@"; SV_Init registers those with an empty text.
	const char *description;
} sv_cvardef_t;

/* registration order is part of the interface: the library and the
   configuration writers see the variables in this order */
static const sv_cvardef_t sv_cvars[] = {
	{ &skill, "skill", "1", CVAR_LATCH, "game skill level" },
	{ &deathmatch, "deathmatch", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays deathmatch state" },
	{ &teamplay, "teamplay", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays teamplay state" },
	{ &coop, "coop", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays cooperative state" },
	{ NULL, "protocol", "48", CVAR_INIT, "displays server protocol version" },
	{ NULL, "defaultmap", "", CVAR_SERVERNOTIFY, "holds the multiplayer mapname" },
	{ NULL, "showtriggers", "0", CVAR_LATCH, "debug cvar shows triggers" },
	{ NULL, "sv_aim", "0", CVAR_ARCHIVE, "enable auto-aiming" },
	{ NULL, "mapcyclefile", "mapcycle.txt", 0, "name of multiplayer map cycle configuration file" },
	{ NULL, "servercfgfile", "server.cfg", 0, "name of dedicated server configuration file" },
	{ NULL, "lservercfgfile", "listenserver.cfg", 0, "name of listen server configuration file" },
	{ NULL, "mapchangecfgfile", "", 0, "name of map change configuration file" },
	{ NULL, "bannedcfgfile", "banned.cfg", 0, "name of banned.cfg file" },
	{ NULL, "listipcfgfile", "listip.cfg", 0, "name of listip.cfg file" },
	{ NULL, "motdfile", "motd.txt", 0, "name of 'message of the day' file" },
	{ NULL, "sv_language", "0", 0, "game language (currently unused)" },
	{ NULL, "suitvolume", "0.25", CVAR_ARCHIVE, "suit volume" },
	{ NULL, "sv_background", "0", CVAR_READ_ONLY, "indicates that background map is running" },
	{ NULL, "gamedir", NULL, CVAR_SERVERNOTIFY | CVAR_SERVERINFO | CVAR_INIT, "game folder" },
	{ NULL, "sv_alltalk", "1", 0, "allow talking for all players (legacy, unused)" },
	{ NULL, "sv_airmove", "1", CVAR_SERVERNOTIFY, "enable airmovement (legacy, unused)" },
	{ NULL, "mp_autocrosshair", "0", 0, "allow auto crosshair in multiplayer (legacy, unused)" },
	{ NULL, "sv_allow_PhysX", "1", CVAR_ARCHIVE, "allow Tamrel to use PhysX engine" },
	{ NULL, "sv_precache_meshes", "1", CVAR_ARCHIVE, "cache SOLID_CUSTOM meshes before level loads" },
	{ NULL, "mp_allowmonsters", "0", CVAR_SERVERNOTIFY | CVAR_LATCH, "allow monsters in multiplayer" },
	{ NULL, "port", "27015", 0, "network default port" },
	{ NULL, "ip_hostport", "0", 0, "network server port" },
	{ &sv_zmax, "sv_zmax", "4096", CVAR_PHYSICINFO, "zfar server value" },
	{ &sv_wateramp, "sv_wateramp", "0", CVAR_PHYSICINFO, "global water wave height" },
	{ &sv_skycolor_r, "sv_skycolor_r", "255", CVAR_PHYSICINFO, "skycolor red" },
	{ &sv_skycolor_g, "sv_skycolor_g", "255", CVAR_PHYSICINFO, "skycolor green" },
	{ &sv_skycolor_b, "sv_skycolor_b", "255", CVAR_PHYSICINFO, "skycolor blue" },
	{ &sv_skyvec_x, "sv_skyvec_x", "0", CVAR_PHYSICINFO, "skylight direction x" },
	{ &sv_skyvec_y, "sv_skyvec_y", "0", CVAR_PHYSICINFO, "skylight direction y" },
	{ &sv_skyvec_z, "sv_skyvec_z", "0", CVAR_PHYSICINFO, "skylight direction z" },
	{ &sv_skyname, "sv_skyname", "desert", CVAR_PHYSICINFO, "skybox name (can be dynamically changed in-game)" },
	{ &sv_skydir_x, "sv_skydir_x", "0", CVAR_PHYSICINFO, "sky rotation direction x" },
	{ &sv_skydir_y, "sv_skydir_y", "0", CVAR_PHYSICINFO, "sky rotation direction y" },
	{ &sv_skydir_z, "sv_skydir_z", "1", CVAR_PHYSICINFO, "sky rotation direction z" },
	{ &sv_skyangle, "sv_skyangle", "0", CVAR_PHYSICINFO, "skybox rotational angle (in degrees)" },
	{ &sv_skyspeed, "sv_skyspeed", "0", 0, "skybox rotational speed" },
	{ &sv_footsteps, "mp_footsteps", "1", CVAR_PHYSICINFO, "can hear footsteps from other players" },
	{ &sv_wateralpha, "sv_wateralpha", "1", CVAR_PHYSICINFO, "world surfaces water transparency factor. 1.0 - solid, 0.0 - fully transparent" },
	{ &sv_stepsize, "sv_stepsize", "18", CVAR_ARCHIVE | CVAR_PHYSICINFO, "how high you can step up" },
	{ &sv_newunit, "sv_newunit", "0", 0, "sets to 1 while new unit is loading" },
	{ &hostname, "hostname", "unnamed", CVAR_ARCHIVE | CVAR_SERVERNOTIFY, "host name" },
	{ &sv_timeout, "sv_timeout", "100", CVAR_SERVERNOTIFY, "connection timeout" },
	{ &zombietime, "zombietime", "2", CVAR_SERVERNOTIFY, "timeout for clients-zombie (who died but not respawned)" },
	{ &sv_pausable, "pausable", "1", CVAR_SERVERNOTIFY, "allow players to pause or not" },
	{ &sv_allow_studio_attachment_angles, "sv_allow_studio_attachment_angles", "0", CVAR_ARCHIVE, "enable calc angles for attachment points (on studio models)" },
	{ &sv_allow_rotate_pushables, "sv_allow_rotate_pushables", "0", CVAR_ARCHIVE, "let the pushers rotate pushables with included origin-brush" },
	{ &sv_allow_godmode, "sv_allow_godmode", "1", CVAR_LATCH, "allow players to be a god when sv_cheats is \"1\"" },
	{ &sv_allow_resurrect, "sv_allow_resurrect", "1", CVAR_LATCH, "allow players to use resurrect when sv_cheats is \"1\"" },
	{ &sv_allow_noclip, "sv_allow_noclip", "1", CVAR_LATCH, "allow players to use noclip when sv_cheats is \"1\"" },
	{ &sv_allow_notarget, "sv_allow_notarget", "1", CVAR_LATCH, "allow players to use notarget when sv_cheats is \"1\"" },
	{ &sv_enttools_enable, "sv_enttools_enable", "0", CVAR_ARCHIVE | CVAR_PROTECTED, "Enable powerful and dangerous entity tools" },
	{ &sv_enttools_maxfire, "sv_enttools_maxfire", "5", CVAR_ARCHIVE | CVAR_PROTECTED, "Limit ent_fire actions count to prevent flooding" },
	{ &sv_validate_changelevel, "sv_validate_changelevel", "1", CVAR_ARCHIVE, "test change level for level-designer errors" },
	{ &sv_clienttrace, "sv_clienttrace", "1", CVAR_SERVERNOTIFY, "scaling factor for client hitboxes" },
	{ &sv_wallbounce, "sv_wallbounce", "1.0", CVAR_PHYSICINFO, "bounce factor for client with MOVETYPE_BOUNCE" },
	{ &sv_spectatormaxspeed, "sv_spectatormaxspeed", "500", CVAR_PHYSICINFO, "spectator maxspeed" },
	{ &sv_waterfriction, "sv_waterfriction", "1", CVAR_PHYSICINFO, "how fast you slow down in water" },
	{ &sv_wateraccelerate, "sv_wateraccelerate", "10", CVAR_PHYSICINFO, "rate at which a player accelerates to sv_maxspeed while in the water" },
	{ &sv_rollangle, "sv_rollangle", "0", CVAR_PHYSICINFO, "how much to tilt the view when strafing" },
	{ &sv_rollspeed, "sv_rollspeed", "200", CVAR_PHYSICINFO, "how much strafing is necessary to tilt the view" },
	{ &sv_airaccelerate, "sv_airaccelerate", "10", CVAR_PHYSICINFO, "player accelleration in air" },
	{ &sv_maxvelocity, "sv_maxvelocity", "2000", CVAR_PHYSICINFO, "max world velocity" },
	{ &sv_gravity, "sv_gravity", "800", CVAR_PHYSICINFO, "world gravity" },
	{ &sv_maxspeed, "sv_maxspeed", "320", CVAR_PHYSICINFO, "maximum speed a player can accelerate to when on ground" },
	{ &sv_accelerate, "sv_accelerate", "10", CVAR_PHYSICINFO, "rate at which a player accelerates to sv_maxspeed" },
	{ &sv_friction, "sv_friction", "4", CVAR_PHYSICINFO, "how fast you slow down" },
	{ &sv_edgefriction, "edgefriction", "2", CVAR_PHYSICINFO, "how much you slow down when nearing a ledge you might fall off" },
	{ &sv_stopspeed, "sv_stopspeed", "100", CVAR_PHYSICINFO, "how fast you come to a complete stop" },
	{ &sv_maxclients, "maxplayers", "1", CVAR_SERVERNOTIFY | CVAR_LATCH, "server clients limit" },
	{ &sv_check_errors, "sv_check_errors", "0", CVAR_ARCHIVE, "check edicts for errors" },
	{ NULL, "@physinfo", "0", CVAR_READ_ONLY, NULL },
	{ NULL, "@serverinfo", "0", CVAR_READ_ONLY, NULL },
	{ &public_server, "public", "0", 0, "change server type from private to public" },
	{ &sv_lighting_modulate, "r_lighting_modulate", "0.6", CVAR_ARCHIVE, "lightstyles modulate scale" },
	{ &sv_reconnect_limit, "sv_reconnect_limit", "3", CVAR_ARCHIVE, "max reconnect attempts" },
	{ &sv_failuretime, "sv_failuretime", "0.5", 0, "after this long without a packet from client, don't send any more until client starts sending again" },
	{ &sv_unlag, "sv_unlag", "1", 0, "allow lag compensation on server-side" },
	{ &sv_maxunlag, "sv_maxunlag", "0.5", 0, "max latency which can be interpolated" },
	{ &sv_maxrate, "sv_maxrate", "50000", 0, "maximum network bandwith rate, 0 = unlimited" },
	{ &sv_minrate, "sv_minrate", "5000", 0, "minimum network bandwith rate, 0 == unlimited" },
	{ &sv_unlagpush, "sv_unlagpush", "0.0", 0, "unlag push bias" },
	{ &sv_unlagsamples, "sv_unlagsamples", "1", 0, "max samples to interpolate" },
	{ &sv_allow_upload, "sv_allow_upload", "1", 0, "allow uploading custom resources from clients" },
	{ &sv_allow_download, "sv_allow_download", "0", CVAR_ARCHIVE, "allow clients to download missing resources" },
	{ &sv_allow_fragment, "sv_allow_fragment", "0", CVAR_ARCHIVE, "allow direct download from server (unstable & unsafe)" },
	{ &sv_downloadurl, "sv_downloadurl", "", CVAR_ARCHIVE, "custom fastdl server to pass to client" },
	{ &sv_send_logos, "sv_send_logos", "1", 0, "send custom player decals to other clients" },
	{ &sv_send_resources, "sv_send_resources", "1", 0, "send generic resources that are specified in 'mapname.res'" },
	{ &sv_sendvelocity, "sv_sendvelocity", "1", CVAR_ARCHIVE, "force to send velocity for event_t structure across network" },
	{ &sv_classichulls, "sv_classichulls", "0", CVAR_ARCHIVE, "using classic style hull select instead of standard style hull select" },
	{ &mp_consistency, "mp_consistency", "1", CVAR_SERVERNOTIFY, "enable consistency check in multiplayer" },
	{ &clockwindow, "clockwindow", "0.5", 0, "timewindow to execute client moves" },
	{ &sv_novis, "sv_novis", "0", 0, "disable server-side visibility checking" },
	{ &sv_skipshield, "sv_skipshield", "0", CVAR_ARCHIVE, "skip shield hitbox" },
	{ &sv_trace_messages, "sv_trace_messages", "0", CVAR_ARCHIVE | CVAR_LATCH, "enable server usermessages tracing (good for developers)" },
	{ &sv_corpse_solid, "sv_corpse_solid", "0", CVAR_ARCHIVE, "make corpses solid" },
	{ &sv_fixmulticast, "sv_fixmulticast", "1", CVAR_ARCHIVE, "do not send multicast to not spawned clients" },
	{ &sv_allow_compress, "sv_allow_compress", "1", CVAR_ARCHIVE, "allow Huffman compression on server" },
	{ &sv_allow_split, "sv_allow_split", "1", CVAR_ARCHIVE, "allow splitting packets on server" },
	{ &sv_maxpacket, "sv_maxpacket", "2000", CVAR_ARCHIVE, "limit cl_maxpacket for all clients" },
	{ &sv_forcesimulating, "sv_forcesimulating", "1", 0, "forcing world simulating when server don't have active players" },
	{ &sv_nat, "sv_nat", "0", 0, "enable NAT bypass for this server" },
	{ &sv_lan, "sv_lan", "0", 0, "server is a lan server (no heartbeat, no authentication, no non-class C addresses, 9999.0 rate, etc.)" },
	{ &sv_password, "sv_password", "", CVAR_PROTECTED, "server password. Leave blank if none" },
	{ &sv_allow_joystick, "sv_allow_joystick", "1", CVAR_ARCHIVE, "allow connect with joystick enabled" },
	{ &sv_allow_mouse, "sv_allow_mouse", "1", CVAR_ARCHIVE, "allow connect with mouse" },
	{ &sv_allow_touch, "sv_allow_touch", "1", CVAR_ARCHIVE, "allow connect with touch controls" },
	{ &sv_allow_vr, "sv_allow_vr", "1", CVAR_ARCHIVE, "allow connect from vr version" },
	{ &sv_allow_sptv, "sv_allow_sptv", "0", CVAR_ARCHIVE, "allow sptv proxies to connect" },
	{ &sv_userinfo_enable_penalty, "sv_userinfo_enable_penalty", "1", CVAR_ARCHIVE, "enable penalty time for too fast userinfo updates(name, model, etc)" },
	{ &sv_userinfo_penalty_time, "sv_userinfo_penalty_time", "0.3", CVAR_ARCHIVE, "initial penalty time" },
	{ &sv_userinfo_penalty_multiplier, "sv_userinfo_penalty_multiplier", "2", CVAR_ARCHIVE, "penalty time multiplier" },
	{ &sv_userinfo_penalty_attempts, "sv_userinfo_penalty_attempts", "4", CVAR_ARCHIVE, "if max attempts count was exceeded, penalty time will be increased" },
	{ &sv_fullupdate_enable_penalty, "sv_fullupdate_enable_penalty", "1", CVAR_ARCHIVE, "enable penalty time for too fast fullupdate command execution" },
	{ &sv_fullupdate_penalty_multiplier, "sv_fullupdate_penalty_multiplier", "2", CVAR_ARCHIVE, "penalty time multiplier" },
	{ &sv_fullupdate_penalty_time, "sv_fullupdate_penalty_time", "1", CVAR_ARCHIVE, "inital penalty time" },
	{ &sv_speedhack_kick, "sv_speedhack_kick", "1", CVAR_ARCHIVE, "enable automatic kicking of players who speedhack" },
	{ &sv_speedhack_warns, "sv_speedhack_warns", "8", CVAR_ARCHIVE, "maximum number of warnings before kicking for speedhack" },
	{ &sv_master_verbose_heartbeats, "sv_master_verbose_heartbeats", "0", 0, "print every heartbeat to console" },
};

/* what the network reads of the server: NAT bypass before it opens the server
   socket, and the rule and interval of the master heartbeats */
static int SV_NatEnabled(void)
{
	// This getter and the four below answer 0 while their variable is unregistered. The network
	// keeps the hook table, so a call can come after SV_ResetInstance has cleared the pointers.
	return sv_nat ? sv_nat->integer : 0;
}

static int SV_PublicServer(void)
{
	return public_server ? public_server->integer : 0;
}

static int SV_MaxClients(void)
{
	return sv_maxclients ? sv_maxclients->integer : 0;
}

static int SV_LanServer(void)
{
	return sv_lan ? sv_lan->integer : 0;
}

static float SV_VerboseHeartbeats(void)
{
	return sv_master_verbose_heartbeats ? sv_master_verbose_heartbeats->value : 0.0f;
}

static const net_serverhooks_t sv_nethooks = {
	SV_NatEnabled, SV_PublicServer, SV_MaxClients, SV_LanServer, SV_VerboseHeartbeats
};

/* the master servers hear of the server only under this rule */
static qboolean SV_MastersWanted(void)
{
	// All three conditions must hold: public 1, maxplayers 8 and sv_lan 0 give true, while
	// maxplayers 1 or the default public 0 gives false. Unregistered variables read as 0, so the
	// answer is then false through SV_PublicServer.
	return SV_PublicServer() != 0 && SV_MaxClients() != 1 && SV_LanServer() != 1;
}

// Kept outside svs, so the memset in SV_ResetInstance does not reach it and SV_Init resets it. A
// stale value from a longer run would otherwise hold back SV_CheckCmdTimes until com.realtime had
// caught up.
static double sv_lastcmdcheck; /* host.realtime of the last command-clock check */

void SV_Init(void)
{
	// One-time start-up of the server side: variables and commands first, then the filter, query
	// and console helpers, and the hooks last. It does not set svs.initialized, so after it
	// Host_ServerFrame still takes the short path.
	SV_InitOperatorCommands();
	Log_InitCvars();

	for (size_t i = 0; i < sizeof(sv_cvars) / sizeof(sv_cvars[0]); i++)
	{
		const sv_cvardef_t *def = &sv_cvars[i];
		// Only "gamedir" has no value in its row. It takes the active game's folder, or an empty
		// string when no game information is loaded.
		const char *value = def->value ? def->value : (SI.GameInfo ? SI.GameInfo->gamefolder : "");
		convar_t *var = Cvar_Get(def->name, value, def->flags, def->description ? def->description : "");
		if (def->held)
			*def->held = var;
	}

	Cmd_AddCommand("download_resources", SV_DownloadResources_f, "try to download missing resources to server");
	Cmd_AddCommand("logaddress", SV_SetLogAddress_f, "sets address and port for remote logging host");
	Cmd_AddCommand("log", SV_ServerLog_f, "enables logging to file");

	SV_InitFilter();
	SV_InitQueries();
	SV_ResetRconThrottle();
	SV_ClearSaveDir();
	// Ties net_message to its global buffer once; SV_ReadPackets sets it up again for each packet
	// with that packet's true length.
	BF_InitExt(&net_message, "NetMessage", net_message_buffer, sizeof(net_message_buffer), -1);
	sv_lastcmdcheck = 0.0;

	Sys_SetRconPrintHook(Rcon_Print);
	Sys_SetFatalNoticeHook(SV_SysError);
	// The address of a static table is handed over, so it stays valid for as long as the network
	// holds it.
	NET_SetServerHooks(&sv_nethooks);

	/* the collision code below the server reads the shield and attachment
	   settings, traces studio physents by their hitboxes and custom physents
	   through the player-move hosting */
	Mod_SetStudioServerVariables(sv_skipshield, sv_allow_studio_attachment_angles);
	// Static because PM_SetHooks is given its address; a table on the stack would be gone once
	// SV_Init returns. The variables passed just above are handed over as pointers by value, so
	// that call has to follow the registration loop.
	static const pm_hooks_t sv_pmhooks = { SV_ClipPMoveToEntity, Mod_HullForStudio, Mod_HitgroupForStudioHull };
	PM_SetHooks(&sv_pmhooks);
}

void SV_ResetInstance(void)
{
	memset(&sv_redirect, 0, sizeof(sv_redirect));
	/* the variables lived in the freed host pool */
	rcon_password = NULL;
	// Rows without a held pointer are skipped, as there is nothing of the engine's to clear for
	// them.
	for (size_t i = 0; i < sizeof(sv_cvars) / sizeof(sv_cvars[0]); i++)
		if (sv_cvars[i].held)
			*sv_cvars[i].held = NULL;
	// These are plain clears that release nothing. Whatever sv and svs own must be gone by now,
	// through SV_Shutdown or with its pool, or the last pointers to it are lost here.
	memset(&sv, 0, sizeof(sv));
	memset(&svs, 0, sizeof(svs));
	SV_SetHostHooks(NULL);
}

/* --- packet intake --------------------------------------------------------- */

/* before SV_InitGame: the connectionless intake answers only "rcon", after its
   ban and "sv_lan" checks; everything else is dropped silently */
static void SV_ReadUninitialisedPacket(void)
{
	// The length is tested first, so a packet under four bytes is dropped without reading past its
	// end. Game traffic without the out-of-band mark goes the same way, since no client slots
	// exist yet.
	if (BF_GetMaxBits(&net_message) < 32 || BF_ReadLong(&net_message) != NET_HEADER_OUTOFBAND)
		return;
	SV_ConnectionlessPacket(net_from, &net_message);
}

static void SV_ExecuteMessage(sv_client_t *cl)
{
	// currentPlayer and currentPlayerNum tell the code below which client is speaking. The number
	// is the slot index: a pointer to svs.clients[3] gives 3.
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);
	// This stamp is what SV_CheckTimeouts measures silence against. It is set before the message
	// is parsed, so even one with nothing useful in it keeps the client alive.
	cl->lastmessage = com.realtime;
	SV_ExecuteClientMessage(cl, &net_message);
	/* player movement changes them */
	svgame.globals->frametime = (float)com.frametime;
	svgame.globals->time = (float)sv.time;
}

static void SV_ReadClientPacket(void)
{
	// Only qport is needed here, but the two longs in front of it must be read to reach it. The
	// caller has checked for 80 bits, 32 + 32 + 16, so the three reads stay inside the packet.
	const int sequence = BF_ReadLong(&net_message);
	const int acknowledge = BF_ReadLong(&net_message);
	const int qport = BF_ReadWord(&net_message);
	(void)sequence;
	(void)acknowledge;
	BF_SeekToBit(&net_message, 0); /* the channel reads its header itself */

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || cl->fakeclient)
			continue;
		// The address is compared without its port, because a translating router may change the
		// port during a session. qport then tells apart several clients behind one address. Bots
		// were skipped above, as they have no channel to match.
		if (!NET_CompareBaseAdr(net_from, cl->netchan.remote_address) || cl->netchan.qport != qport)
			continue;

		/* a slot whose level was deactivated is kept only until it times out or reconnects */
		const qboolean executable = cl->frames != NULL;
		if (Netchan_Process(&cl->netchan, &net_message))
		{
			/* the port is taken only from a packet the channel accepted */
			if (cl->netchan.remote_address.port != net_from.port)
			{
				MsgDev(D_INFO, "SV_ReadPackets: fixing up a translated port\n");
				cl->netchan.remote_address.port = net_from.port;
			}
			if (executable)
			{
				// With one player, or while a client is still connecting, each accepted packet
				// asks for a reply at once instead of waiting for the normal send schedule.
				if (sv_maxclients->integer == 1 || cl->state != cs_spawned)
					cl->send_message = true;
				// A zombie's packets still pass through the channel, but their content is ignored.
				if (cl->state != cs_zombie)
					SV_ExecuteMessage(cl);
			}
		}

		if (executable && Netchan_IncomingReady(&cl->netchan))
		{
			// The completed message takes the packet's place in net_message and is executed as a
			// message of its own. One packet can thus lead to two SV_ExecuteMessage calls: its own
			// content and the message whose last fragment it brought.
			if (Netchan_CopyNormalFragments(&cl->netchan, &net_message))
			{
				BF_Clear(&net_message);
				SV_ExecuteMessage(cl);
			}
			if (Netchan_CopyFileFragments(&cl->netchan, &net_message))
				MsgDev(D_INFO, "Received file %s from %s\n", cl->netchan.incomingfilename, cl->name);
		}
		// The first slot that matches ends the search, even if its channel refused the packet.
		return;
	}
	/* no slot: dropped without a message */
}

void SV_ReadPackets(void)
{
	size_t length = 0;

	for (int count = 0; count < MAX_FRAME_PACKETS; count++)
	{
		// Each round overwrites net_message_buffer and net_from, so a packet must be fully handled
		// before the next is fetched. Nothing may keep a pointer into the buffer across rounds.
		if (!NET_GetPacket(NS_SERVER, &net_from, net_message_buffer, &length))
			break;

		// The reader is limited to the received length, not the size of the buffer, so bytes left
		// from an earlier, longer packet cannot be read as part of this one.
		BF_InitExt(&net_message, "ClientPacket", net_message_buffer, (int)length, -1);
		if (!svs.initialized)
		{
			SV_ReadUninitialisedPacket();
			continue;
		}

		// A packet under 32 bits gets header 0. It then matches neither special header and is
		// dropped by the 80-bit check at the end of the loop.
		const int header = BF_GetMaxBits(&net_message) >= 32 ? BF_ReadLong(&net_message) : 0;
		BF_SeekToBit(&net_message, 0);
		if (header == NET_HEADER_SPLITPACKET)
		{
			/* the server never reassembles split packets from clients */
			if (length > 18 && SV_ReplyAllowed(net_from))
			{
				MsgDev(D_INFO, "netsplit from unknown addr %s\n", NET_AdrToString(net_from));
				Netchan_OutOfBandPrint(NS_SERVER, net_from, "disconnect\n");
			}
			continue;
		}

		if (header == NET_HEADER_OUTOFBAND)
		{
			SV_ConnectionlessPacket(net_from, &net_message);
			continue;
		}

		if (BF_GetMaxBits(&net_message) >= 80) /* sequence, acknowledge and qport */
			SV_ReadClientPacket();
	}
}

/* --- frame steps ----------------------------------------------------------- */

static qboolean SV_IsPresentPlayer(const sv_client_t *cl)
{
	// Decides who counts as a person for the pause check: connected or spawned, with an entity,
	// and with neither of the two flags below. A client that has no entity yet does not count.
	if (cl->state != cs_connected && cl->state != cs_spawned)
		return false;
	if (!cl->edict)
		return false;
	return !((unsigned)cl->edict->v.flags & (ENTFLAG_FAKE_CLIENT | 0x4000000u)); /* 0x4000000: set only by the library */
}

void SV_CheckTimeouts(void)
{
	// Both limits are points in time, so a lastmessage below them is too old. At realtime 500 with
	// the default 100 and 2 seconds, clients last heard before 400 are dropped and zombies last
	// heard before 498 are freed.
	const float droppoint = (float)(com.realtime - sv_timeout->value);
	const float zombiepoint = (float)(com.realtime - zombietime->value);
	int numplayers = 0;

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];

		// Counted before the time-out test, so a player dropped in this pass still counts. If it
		// was the last one, a pause is released on the next frame.
		if (SV_IsPresentPlayer(cl))
			numplayers++;
		// Bots send no packets, so their stamp is renewed each frame and they cannot time out. A
		// stamp from the future, left when the clock was set back, is pulled to now; it would
		// otherwise shield the client until the clock passed it.
		if (cl->fakeclient || cl->lastmessage > com.realtime)
			cl->lastmessage = com.realtime;

		if (cl->state == cs_zombie && cl->lastmessage < zombiepoint)
		{
			cl->state = cs_free;
			continue;
		}

		// A client on a local address is never dropped for silence, for instance the host's own
		// player during a long load.
		if ((cl->state == cs_connected || cl->state == cs_spawned) && cl->lastmessage < droppoint && !NET_IsLocalAddress(cl->netchan.remote_address))
		{
			SV_BroadcastPrintf(PRINT_HIGH, "%s timed out\n", cl->name);
			SV_DropClient(cl);
			cl->state = cs_free; /* no zombie stage for a silent client */
		}
	}

	// Only a present player could lift the pause by hand, so without one the server would stay
	// paused.
	if (sv.paused && !numplayers)
		SV_TogglePause("Pause released since no players are left.");
}

void SV_CheckCmdTimes(void)
{
	// At most one check per second, since drift builds up slowly compared with a frame.
	if (com.realtime - sv_lastcmdcheck < 1.0)
		return;
	sv_lastcmdcheck = com.realtime;

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned)
			continue;

		// Zero means that no base time exists yet. The client's clock starts now, so that the
		// drift below is not measured from zero.
		if (cl->last_cmdtime == 0.0)
			cl->last_cmdtime = com.realtime;

		// Positive when the client has used more movement time than has really passed. With
		// last_cmdtime 100, last_movetime 10.8 and realtime 110 the drift is 0.8. A last_movetime
		// of 10.3 gives 0.3, within the default window of 0.5, and is left alone.
		const double drift = cl->last_cmdtime + cl->last_movetime - com.realtime;
		const double window = clockwindow->value;
		if (drift > window)
		{
			// Too far ahead: in the example next_movetime becomes 110.5, half a second from now,
			// and last_movetime falls back to 10, which makes the drift 0 again. A client too far
			// behind gets only the second correction, so it cannot save up time and spend it in
			// one burst.
			cl->next_movetime = com.realtime + window;
			cl->last_movetime = com.realtime - cl->last_cmdtime;
		}
		else if (drift < -window)
			cl->last_movetime = com.realtime - cl->last_cmdtime;
	}
}

void SV_CalcPings(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_spawned)
			svs.clients[i].ping = (float)SV_CalcPing(&svs.clients[i]);
}

static void pfnUpdateServerInfo(const char *szKey, const void *szValue, const void *buffer, void *ptr)
{
	(void)buffer;
	(void)ptr;
	convar_t *var = Cvar_FindVar(szKey);
	// The walk visits each CVAR_SERVERINFO variable, but only changed ones cost network space.
	// Clearing modified after the write keeps the value from being sent again on the next walk.
	if (!var || !var->modified)
		return;
	BF_WriteByte(&sv.reliable_datagram, svc_serverinfo);
	BF_WriteString(&sv.reliable_datagram, szKey);
	BF_WriteString(&sv.reliable_datagram, (const char *)szValue);
	var->modified = false;
}

void SV_UpdateServerInfo(void)
{
	// The walk clears the flag of each variable it sends, and the line after it clears the summary
	// flag that Host_ServerFrame tests. If that one stayed set, the whole list would be walked
	// every frame.
	Cvar_LookupVars(CVAR_SERVERINFO, NULL, NULL, pfnUpdateServerInfo);
	serverinfo->modified = false;
}

void SV_UpdateMovevars(qboolean initialize)
{
	// Returns early in most frames; initialize forces the copy even when nothing is marked as
	// changed.
	if (!initialize && !physinfo->modified)
		return;

	// The range is corrected in the variable itself before it is copied, so console and clients
	// agree. 100 becomes 256, and 200000 becomes 131070 with FEATURE_BIG_WORLD or 32767 without
	// it.
	if (sv_zmax->value < 256.0f)
		Cvar_SetFloat("sv_zmax", 256.0f);
	if (com.features & FEATURE_BIG_WORLD)
	{
		if (sv_zmax->value > 131070.0f)
			Cvar_SetFloat("sv_zmax", 131070.0f);
	}
	else if (sv_zmax->value > 32767.0f)
		Cvar_SetFloat("sv_zmax", 32767.0f);

	// A new movement setting needs a line here as well as its row in sv_cvars. With
	// CVAR_PHYSICINFO missing from that row, later changes may not reach this copy.
	movevars_t *mv = &svgame.movevars;
	mv->gravity = sv_gravity->value;
	mv->stopspeed = sv_stopspeed->value;
	mv->maxspeed = sv_maxspeed->value;
	mv->spectatormaxspeed = sv_spectatormaxspeed->value;
	mv->accelerate = sv_accelerate->value;
	mv->airaccelerate = sv_airaccelerate->value;
	mv->wateraccelerate = sv_wateraccelerate->value;
	mv->friction = sv_friction->value;
	mv->edgefriction = sv_edgefriction->value;
	mv->waterfriction = sv_waterfriction->value;
	mv->bounce = sv_wallbounce->value;
	mv->stepsize = sv_stepsize->value;
	mv->maxvelocity = sv_maxvelocity->value;
	mv->zmax = sv_zmax->value;
	mv->waveHeight = sv_wateramp->value;
	mv->footsteps = sv_footsteps->integer;
	Q_strncpy(mv->skyName, sv_skyname->string, sizeof(mv->skyName));
	mv->rollangle = sv_rollangle->value;
	mv->rollspeed = sv_rollspeed->value;
	mv->skycolor_r = sv_skycolor_r->value;
	mv->skycolor_g = sv_skycolor_g->value;
	mv->skycolor_b = sv_skycolor_b->value;
	mv->skyvec_x = sv_skyvec_x->value;
	mv->skyvec_y = sv_skyvec_y->value;
	mv->skyvec_z = sv_skyvec_z->value;
	mv->skydir_x = sv_skydir_x->value;
	mv->skydir_y = sv_skydir_y->value;
	mv->skydir_z = sv_skydir_z->value;
	mv->skyangle = sv_skyangle->value;
	mv->wateralpha = sv_wateralpha->value;
	mv->features = (int)com.features;

	// At initialisation the values are only filled in: nothing is sent, and neither oldmovevars
	// nor the changed flag is touched.
	if (initialize)
		return;

	// Only fields that differ from oldmovevars are written. The old copy moves on only when
	// something was sent, so it keeps describing what the clients were last told.
	if (MSG_WriteDeltaMovevars(&sv.reliable_datagram, &svgame.oldmovevars, &svgame.movevars))
		svgame.oldmovevars = svgame.movevars;
	physinfo->modified = false;
}

qboolean SV_HasActivePlayers(void)
{
	// The slots do not exist before SV_InitGame or after SV_Shutdown, and sv_maxclients says
	// nothing about that.
	if (!svs.clients)
		return false;
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_spawned)
			return true;
	return false;
}

qboolean SV_IsSimulating(void)
{
	// Decides first: with sv_forcesimulating set, neither a pause, SVF_PLAYERSONLY nor an empty
	// server stops the world. The tests below matter only when it is 0.
	if (sv_forcesimulating->value)
		return true;
	if (sv.hostflags & SVF_PLAYERSONLY)
		return false;
	if (!svs.clients)
		return false;
	return SV_HasActivePlayers() && !sv.paused;
}

void SV_RunGameFrame(void)
{
	if (!SV_IsSimulating())
		return;
	// The clock moves after the physics step, by one frame time. When the world is not simulating
	// neither happens, so sv.time stands still together with the entities.
	SV_Physics();
	sv.time += com.frametime;
}

void SV_PrepWorldFrame(void)
{
	// Starts at 1 because entity 0 is the world. Free slots are skipped, as their fields belong to
	// no living entity.
	for (int i = 1; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (!ent->free)
			ent->v.effects &= ~(0x2 | EFFECT_NOINTERP); /* one-frame effects live for exactly one snapshot */
	}
}

void Host_ServerFrame(void)
{
	if (!svs.initialized)
	{
		// Without a game there is nothing to simulate or send, but the socket must still be
		// emptied, or old packets would pile up for the next game.
		SV_ReadPackets();
		return;
	}

	// Set before client messages can run library code. SV_ExecuteMessage puts it back after each
	// client, as movement changes it.
	svgame.globals->frametime = (float)com.frametime;

	SV_CheckTimeouts();
	SV_CheckCmdTimes();
	// Input is read before physics, so the moves that arrived by now count in this frame's step
	// and in the snapshot that follows it.
	SV_ReadPackets();
	SV_CalcPings();

	// Changed settings go into sv.reliable_datagram before SV_SendClientMessages, so they can
	// leave in this same frame.
	if (serverinfo->modified)
		SV_UpdateServerInfo();
	SV_UpdateMovevars(false);

	if (SV_IsSimulating())
	{
		SV_Physics();
		sv.time += com.frametime;
	}

	SV_SendClientMessages();
	// Must follow the sending: cleared any earlier, one-frame effects would vanish before a client
	// had seen them.
	SV_PrepWorldFrame();
	NET_MasterHeartbeat();
}

/* --- shutdown -------------------------------------------------------------- */

void SV_FinalMessage(const char *message, qboolean reconnect)
{
	byte msg_buf[1024];
	sizebuf_t msg;

	// The message is built once in a local buffer and sent straight to each channel, because after
	// shutdown no later frame would deliver anything queued. The caller must have checked
	// svs.clients, as the loops below read the slots without a test.
	BF_InitExt(&msg, "FinalMessage", msg_buf, sizeof(msg_buf), -1);
	BF_WriteByte(&msg, svc_print);
	BF_WriteByte(&msg, PRINT_HIGH);
	// The text comes before the closing command, so the client reads the reason before it acts on
	// the disconnect or the change.
	BF_WriteString(&msg, va("%s\n", message));

	if (reconnect)
	{
		BF_WriteByte(&msg, svc_changing);
		// The bit is 1 for a loaded game, a level change or any server with more than one player;
		// a fresh map in a one-player game sends 0. It is read from sv, so this must run before
		// SV_Shutdown clears that struct.
		BF_WriteOneBit(&msg, (sv.loadgame || sv_maxclients->integer > 1 || sv.changelevel) ? 1 : 0);
	}
	else
		BF_WriteByte(&msg, svc_disconnect);

	/* twice, so that one lost packet does not lose the goodbye */
	for (int pass = 0; pass < 2; pass++)
	{
		for (int i = 0; i < sv_maxclients->integer; i++)
		{
			sv_client_t *cl = &svs.clients[i];
			// Bots have no remote end, and zombie and free slots have already been told goodbye or
			// never joined.
			if ((cl->state == cs_connected || cl->state == cs_spawned) && !cl->fakeclient)
				Netchan_Transmit(&cl->netchan, BF_GetNumBytesWritten(&msg), BF_GetData(&msg));
		}
	}
}

void SV_Shutdown(qboolean reconnect)
{
	// Makes a second call harmless, for example when an error path shuts down a server that has
	// already ended.
	if (!svs.initialized)
		return;

	SV_EndRedirect();
	MsgDev(D_INFO, "SV_Shutdown: %s\n", com.finalmsg);

	// First of the teardown steps that need the clients: the channels and sv.loadgame are still
	// intact here.
	if (svs.clients)
		SV_FinalMessage(com.finalmsg, reconnect);

	// Takes the server off the masters' lists only if it would have been announced there. The rule
	// is read now, so a setting changed during the game counts with its current value.
	if (SV_MastersWanted())
		NET_MasterShutdown();

	Sequence_PurgeEntries(true);
	// Ends the level while sv and the client slots still exist; the clearing and freeing below
	// would pull the data from under it.
	SV_DeactivateServer();

	memset(&sv, 0, sizeof(sv));
	Cvar_FullSet("host_serverstate", "0", CVAR_INIT);

	// Each pointer is set to NULL after its block is freed, because SV_HasActivePlayers and
	// SV_IsSimulating take a NULL svs.clients to mean that there is no game.
	if (svs.clients)
		Mem_Free(svs.clients);
	svs.clients = NULL;
	if (svs.baselines)
		Mem_Free(svs.baselines);
	svs.baselines = NULL;
	if (svs.packet_entities)
		Mem_Free(svs.packet_entities);
	svs.packet_entities = NULL;
	// These counters describe the packet_entities block just freed and go back to 0 with it, so
	// that a new block is not indexed with old positions.
	svs.num_client_entities = 0;
	svs.next_client_entities = 0;

	// Cleared last. From here Host_ServerFrame takes its short path and another SV_Shutdown
	// returns at once. The rest of svs is not wiped here, which leaves the log settings in svs.log
	// to the next game.
	svs.initialized = false;
}
