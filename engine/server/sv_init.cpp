/*
 * sv_init.cpp - the road from nothing to a running level and back: SV_InitGame
 * builds the client slots, SV_SpawnServer loads the world, SV_LevelInit fills
 * it, SV_ActivateServer makes it live, SV_DeactivateServer ends it. Also the
 * precache tables: filled from index 1 without gaps, so the first empty entry
 * ends a table; index 0 means no entry.
 */
#include "server.h"
#include "sv_vis.h"
#include "sv_game.h"
#include "crtlib.h"
#include "mathlib.h"
#include "com_parse.h"
#include "const.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "cvar.h"
#include "cmd.h"
#include "pathlib.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "net_master.h"
#include "net_encode.h"
#include "protocol.h"
#include "library.h"
#include "zone.h"
#include "sv_sequence.h"
#include "model.h"

#include <string.h>

/* --- precache tables ------------------------------------------------------- */

typedef struct
{
	const char *func;  /* names the table in its limit message */
	const char *limit; /* the limit's name */
	int svc;           /* announcement of a late addition, 0: refused outside loading */
	// Width passed to MSG_WriteUBitLong for the index, so it must be able to hold the table's
	// highest index: 11 bits reach 2047, 10 bits reach 1023.
	int bits;          /* index width of the announcement */
	qboolean purge;    /* an addition invalidates the resource list */
} precache_rule_t;

static const precache_rule_t pc_models = { "SV_ModelIndex", "MAX_MODELS", svc_modelindex, 11, true };
static const precache_rule_t pc_sounds = { "SV_SoundIndex", "MAX_SOUNDS", svc_soundindex, 11, true };
static const precache_rule_t pc_events = { "SV_EventIndex", "MAX_EVENTS", svc_eventindex, 10, false };
// With svc 0 a late addition is refused, so the width is never used.
static const precache_rule_t pc_generic = { "SV_GenericIndex", "MAX_RESOURCES", 0, 0, true };

static void SV_PurgeResourceListCache(void)
{
	sv.resourcelistcache = false; /* the sign-on rebuilds it from the tables */
}

// Returns the index of a name, adding it at the first empty entry if it is new. The name is cut to
// the entry size and its slashes fixed before the search, so it is compared in the form in which
// it is stored. Case is ignored, so two spellings share one index.
static int SV_FindOrAddPrecache(char (*table)[MAX_PRECACHE_NAME], int size, const char *in, const precache_rule_t *rule)
{
	char name[MAX_PRECACHE_NAME];
	int i;

	Q_strncpy(name, in, sizeof(name));
	COM_FixSlashes(name);

	for (i = 1; i < size && table[i][0]; i++)
		if (!Q_stricmp(table[i], name))
			return i;

	// The search reaches size only when no entry was empty and none matched; a full table still
	// answers for names it already holds.
	if (i == size)
	{
		Host_Error("%s: %s limit exceeded\n", rule->func, rule->limit);
		return 0;
	}

	// This comes after the search, so asking again for a known file works at any time; only a new
	// name is refused once loading is over.
	if (!rule->svc && sv.state != ss_loading)
	{
		Host_Error("SV_PrecacheGeneric: ( %s ). Precache can only be done in spawn functions.", name);
		return 0;
	}

	Q_strncpy(table[i], name, sizeof(table[i]));
	if (rule->purge)
		SV_PurgeResourceListCache();

	if (sv.state != ss_loading)
	{
		/* clients already in the game learn the late addition */
		BF_WriteByte(&sv.reliable_datagram, rule->svc);
		MSG_WriteUBitLong(&sv.reliable_datagram, i, rule->bits);
		BF_WriteString(&sv.reliable_datagram, name);
	}
	return i;
}

int SV_ModelIndex(const char *name)
{
	if (!name || !name[0])
		return 0;
	// A leading '!' is not part of the stored name: "!models/a.mdl" and "models/a.mdl" get the
	// same index. The second empty test below catches a name that was only "!".
	if (name[0] == '!')
		name++;
	if (!name[0])
		return 0;
	return SV_FindOrAddPrecache(sv.model_precache, MAX_MODELS, name, &pc_models);
}

int SV_SoundIndex(const char *name)
{
	if (!name || !name[0] || name[0] == '!')
		return 0; /* '!' names a sentence, which is never precached */
	return SV_FindOrAddPrecache(sv.sound_precache, MAX_SOUNDS, name, &pc_sounds);
}

int SV_EventIndex(const char *name)
{
	if (!name || !name[0])
		return 0;
	return SV_FindOrAddPrecache(sv.event_precache, MAX_EVENTS, name, &pc_events);
}

int SV_GenericIndex(const char *name)
{
	if (!name || !name[0])
		return 0;
	return SV_FindOrAddPrecache(sv.files_precache, MAX_RESOURCES, name, &pc_generic);
}

int pfnPrecacheModel(const char *s)
{
	const int index = SV_ModelIndex(s);
	if (index)
		Mod_RegisterModel(s, index);
	return index;
}

int pfnModelIndex(const char *m)
{
	if (!m || !m[0])
		return 0;
	/* the name as passed: no '!' or slash handling in a lookup */
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		if (!Q_stricmp(sv.model_precache[i], m))
			return i;
	MsgDev(D_ERROR, "SV_ModelIndex: %s not precached\n", m);
	return 0;
}

int pfnModelFrames(int modelIndex)
{
	// The preset is the answer whenever Mod_GetFrames leaves the variable untouched.
	int frames = 1;
	Mod_GetFrames(modelIndex, &frames);
	return frames;
}

static char (*sv_decalnames)[64]; /* the host's decal table, MAX_DECALS names */
static void (*sv_endgame)(const char *message);

// Passing NULL detaches both hooks; pfnDecalIndex then answers 0 and SV_EndGame does nothing.
void SV_SetHostHooks(const sv_hosthooks_t *hooks)
{
	sv_decalnames = hooks ? hooks->decals : NULL;
	sv_endgame = hooks ? hooks->endgame : NULL;
}

void SV_EndGame(const char *message)
{
	if (sv_endgame)
		sv_endgame(message);
}

int pfnDecalIndex(const char *m)
{
	if (!m || !m[0] || !sv_decalnames)
		return 0;
	// Unlike the precache searches this one does not stop at an empty name, so a gap in the host's
	// table hides nothing behind it.
	for (int i = 1; i < MAX_DECALS; i++)
		if (!Q_stricmp(sv_decalnames[i], m))
			return i;
	MsgDev(D_WARN, "Can't find decal %s\n", m);
	return 0;
}

int pfnPrecacheEvent(int type, const char *psz)
{
	(void)type;
	return SV_EventIndex(psz);
}

// Records a file whose consistency clients must prove. During loading it takes the first free
// record; a second call for the same name changes nothing, so the first call's type and bounds
// stand. Afterwards a call is accepted only for a file already recorded. Names are compared with
// case.
void pfnForceUnmodified(FORCE_TYPE type, float *mins, float *maxs, const char *filename)
{
	if (!filename || !filename[0])
	{
		Host_Error("SV_ForceUnmodified: bad filename string.\n");
		return;
	}

	if (sv.state == ss_loading)
	{
		for (int i = 0; i < MAX_CONSISTENCY_FILES; i++)
		{
			sv_consistency_t *pc = &sv.consistency_files[i];
			if (!pc->name)
			{
				pc->name = filename; /* the library keeps the text alive */
				pc->force_state = type;
				if (mins)
					VectorCopy(mins, pc->mins);
				if (maxs)
					VectorCopy(maxs, pc->maxs);
				return;
			}
			if (!strcmp(pc->name, filename))
				return;
		}
		Host_Error("SV_ForceUnmodified: MAX_MODELS limit exceeded\n");
		return;
	}

	for (int i = 0; i < MAX_CONSISTENCY_FILES; i++)
		if (sv.consistency_files[i].name && !strcmp(sv.consistency_files[i].name, filename))
			return;
	Host_Error("SV_ForceUnmodified: can only be done during precache\n");
}

/* --- lifecycle ------------------------------------------------------------- */

static void SV_SetServerState(int state)
{
	// Only publishes the state as a console variable; callers assign sv.state themselves.
	Cvar_FullSet("host_serverstate", va("%i", state), CVAR_INIT);
}

static void SV_SetLatched(const char *name, const char *value)
{
	Cvar_FullSet(name, value, CVAR_LATCH);
}

/* the game-mode rules; "maxplayers" ends within 1..MAX_SV_CLIENTS in every mode */
void SV_CheckGameModes(void)
{
	// Only all three modes at once are reduced to one. With two set, both stay, and the deathmatch
	// or teamplay limits below are tested before those of coop.
	if (Cvar_VariableValue("coop") && Cvar_VariableValue("deathmatch") && Cvar_VariableValue("teamplay"))
	{
		MsgDev(D_WARN, "Deathmatch, Teamplay and Coop set, defaulting to Deathmatch\n");
		SV_SetLatched("coop", "0");
		SV_SetLatched("teamplay", "0");
	}

	if (!Cvar_VariableValue("coop") && !Cvar_VariableValue("teamplay"))
		SV_SetLatched("deathmatch", "1");

	const int players = Cvar_VariableInteger("maxplayers");
	if (Cvar_VariableValue("deathmatch") || Cvar_VariableValue("teamplay"))
	{
		// These modes need two players, so a count of 1 becomes 8. Coop below accepts 1 and
		// replaces only zero or less, with 4.
		if (players < 2)
			SV_SetLatched("maxplayers", "8");
		else if (players > MAX_SV_CLIENTS)
			SV_SetLatched("maxplayers", va("%i", MAX_SV_CLIENTS));
	}
	else if (Cvar_VariableValue("coop"))
	{
		if (players <= 0)
			SV_SetLatched("maxplayers", "4");
		else if (players > MAX_SV_CLIENTS)
			SV_SetLatched("maxplayers", va("%i", MAX_SV_CLIENTS));
	}
	else
		SV_SetLatched("maxplayers", "1");
}

// Builds everything that outlives a single level. On failure svs.initialized stays false, which is
// what SV_SpawnServer tests, since it does not look at the result.
qboolean SV_InitGame(void)
{
	if (svs.initialized)
	{
		/* a restart of the client side: the library and the delta tables stay */
		Q_strncpy(com.finalmsg, "Server restarted", sizeof(com.finalmsg));
		SV_Shutdown(true);
	}
	else
	{
		// The library can still be loaded from an earlier run while the server is not initialized;
		// then only the delta tables are set up again.
		if (!svgame.hInstance)
		{
			Com_ResetLibraryError();
			if (!SV_LoadProgs(SI.gamedll))
			{
				Msg("SV_InitGame: can't initialize \"%s\":\n%s", SI.gamedll, Com_GetLibraryError());
				return false;
			}
			MsgDev(D_INFO, "Server loaded\n");
		}
		Delta_Init();
		svgame.dllFuncs.pfnRegisterEncoders();
	}

	// The order matters: the mode rules may change maxplayers, and the value read after them sizes
	// the client array, the snapshot ring and globals->maxClients alike.
	Cmd_ExecuteString("latch\n", src_command);
	SV_CheckGameModes();

	SV_UPDATE_BACKUP = 128;
	const int maxclients = Cvar_VariableInteger("maxplayers");
	svgame.globals->maxClients = maxclients;

	svs.clients = (sv_client_t *)Mem_Alloc(com.mempool, sizeof(sv_client_t) * maxclients);
	// One ring of entity states shared by all clients, with room for SV_UPDATE_BACKUP full frames
	// each: 8 clients give 8 * 128 = 1024 frames of MAX_PACKET_ENTITIES states.
	svs.num_client_entities = maxclients * SV_UPDATE_BACKUP * MAX_PACKET_ENTITIES;
	svs.packet_entities = (entity_state_t *)Mem_Alloc(com.mempool, sizeof(entity_state_t) * svs.num_client_entities);
	svs.baselines = (entity_state_t *)Mem_Alloc(com.mempool, sizeof(entity_state_t) * SI.GameInfo->max_edicts);

	NET_Config(maxclients > 1, true);

	svgame.globals->deathmatch = (float)Cvar_VariableInteger("deathmatch");
	svgame.globals->teamplay = (float)Cvar_VariableInteger("teamplay");
	svgame.globals->coop = maxclients > 1 ? (float)Cvar_VariableInteger("coop") : 0.0f;

	NET_ForceHeartbeat();

	for (int i = 0; i < maxclients; i++)
	{
		// Edict 0 is the world, so client slot i owns edict i + 1; the lag compensation relies on
		// the same offset when it turns entity numbers into slots.
		edict_t *ent = EDICT_NUM(i + 1);
		svs.clients[i].edict = ent;
		SV_InitEdict(ent);
	}

	SV_UpdateMovevars(true);

	// Set last, when the arrays and client edicts exist, because the other lifecycle functions
	// take this flag as leave to use them.
	svs.initialized = true;
	// The world plus one edict per client slot; the level's own entities come after these.
	svgame.numEntities = maxclients + 1;
	return true;
}

static void SV_ClearModified(const char *name)
{
	convar_t *var = Cvar_FindVar(name);
	if (var)
		var->modified = false;
}

// Has to run after SV_SpawnServer clears sv, because that wipes the buffer descriptors together
// with their storage.
static void SV_SetupMessageBuffers(void)
{
	BF_InitExt(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf), -1);
	BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
	BF_InitExt(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf), -1);
	BF_InitExt(&sv.signon, "Signon", sv.signon_buf, sizeof(sv.signon_buf), -1);
	BF_InitExt(&sv.spectator_datagram, "Spectator Datagram", sv.spectator_buf, sizeof(sv.spectator_buf), -1);
}

// Replaces the level state and loads the world. The caller sets the loadgame, changelevel,
// background and paused flags in sv beforehand. On success the state is ss_loading, ready for
// SV_LevelInit and then SV_ActivateServer.
qboolean SV_SpawnServer(const char *mapname, const char *startspot)
{
	// Kept in locals because the memset of sv below would erase them.
	const qboolean changelevel = sv.changelevel, loadgame = sv.loadgame;
	const qboolean background = sv.background, paused = sv.paused;

	// After SV_DeactivateServer the state is dead but svs is still initialized, so SV_InitGame
	// takes its restart path and allocates the client slots anew.
	if (sv.state == ss_dead)
		SV_InitGame();
	else if (sv_maxclients->modified)
		MsgDev(D_ERROR, "SV_SpawnServer: while 'maxplayers' was modified.\n");
	else
		Cmd_ExecuteString("latch\n", src_command);

	SV_ClearModified("maxplayers");
	SV_ClearModified("deathmatch");
	SV_ClearModified("teamplay");
	SV_ClearModified("coop");

	if (!svs.initialized)
		return false;

	svgame.globals->changelevel = 0;
	svs.timestart = Sys_DoubleTime();
	svs.spawncount++;

	if (startspot && startspot[0])
		MsgDev(D_INFO, "Spawn Server: %s [%s]\n", mapname, startspot);
	else
		MsgDev(D_INFO, "Spawn Server: %s\n", mapname);

	Log_Open();
	Log_Printf("Loading map \"%s\"\n", mapname);
	Log_PrintServerVars();

	sv.state = ss_dead;
	SV_SetServerState(ss_dead);
	memset(&sv, 0, sizeof(sv));
	sv.changelevel = changelevel;
	sv.loadgame = loadgame;
	sv.background = background;
	sv.paused = paused;
	sv.time = 1.0;
	svgame.globals->time = 1.0f;

	SV_SetupMessageBuffers();

	// Players stay connected across the level change but are no longer in the game;
	// SV_ActivateServer resets their channels.
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_spawned)
			svs.clients[i].state = cs_connected;

	if (Cvar_VariableValue("coop"))
		Cvar_SetFloat("deathmatch", 0.0f);

	// Rounds to the nearest whole skill and holds it to 0..3: 1.6 becomes 2, 7 becomes 3.
	int skill = (int)(Cvar_VariableValue("skill") + 0.5f);
	skill = skill < 0 ? 0 : (skill > 3 ? 3 : skill);
	Cvar_SetFloat("skill", (float)skill);

	Cvar_FullSet("sv_background", sv.background ? "1" : "0", CVAR_READ_ONLY);
	Cvar_FullSet("cl_background", sv.background ? "1" : "0", CVAR_READ_ONLY);

	FS_MapFileBase(mapname, sv.name);
	Q_strncpy(sv.startspot, startspot ? startspot : "", sizeof(sv.startspot));

	// The world is written straight into entry 1, the first valid index, which the freshly cleared
	// table leaves free; Mod_Handle(1) below depends on it.
	Q_snprintf(sv.model_precache[1], sizeof(sv.model_precache[1]), "maps/%s.bsp", sv.name);
	Mod_LoadWorld(sv.model_precache[1], &sv.checksum, sv_maxclients->integer > 1);
	sv.worldmodel = Mod_Handle(1);
	if (!sv.worldmodel)
	{
		/* a refused world never stays in use: the level fails here */
		Host_Error("SV_SpawnServer: couldn't load %s\n", sv.model_precache[1]);
		return false;
	}
	if (!SV_CheckVisLimits(sv.worldmodel))
	{
		/* the visible sets the library asks for would overflow their buffers */
		Host_Error("SV_SpawnServer: couldn't load %s\n", sv.model_precache[1]);
		return false;
	}

	Sequence_OnLevelLoad(sv.name);

	// Submodel 0 is the world itself, already in entry 1. Submodel i goes to entry i + 1, so with
	// three submodels "*1" and "*2" fill entries 2 and 3, and later precaches follow without a
	// gap.
	for (int i = 1; i < sv.worldmodel->numsubmodels; i++)
	{
		Q_snprintf(sv.model_precache[i + 1], sizeof(sv.model_precache[i + 1]), "*%i", i);
		Mod_RegisterModel(sv.model_precache[i + 1], i + 1);
	}

	// From here on new generic files and consistency records are accepted, and precaches are
	// stored without being announced.
	sv.state = ss_loading;
	SV_SetServerState(ss_loading);
	SV_ClearWorld();
	return true;
}

// Frees the entities marked for removal, then lowers numEntities past free edicts at the top. The
// scan starts behind the client slots, so players are not freed here. With edicts 8 and 9 free and
// 7 in use, a count of 10 drops to 8; free edicts further down remain as holes.
void SV_FreeOldEntities(void)
{
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (!ent->free && ((unsigned)ent->v.flags & ENTFLAG_REMOVE))
			SV_FreeEdict(ent);
	}
	while (svgame.numEntities > 1 && EDICT_NUM(svgame.numEntities - 1)->free)
		svgame.numEntities--;
}

// Fills the world that SV_SpawnServer loaded, from a saved game or from the map's entity script.
void SV_LevelInit(const char *pMapName, const char *pOldLevel, const char *pLandmarkName, qboolean loadGame)
{
	if (!svs.initialized)
		return;

	SV_SetStringArrayMode(false);

	if (loadGame)
	{
		// A level without a usable saved state starts from its entity script, and entities from
		// the adjacent level are still brought in afterwards.
		if (!SV_LoadGameState(pMapName, true))
			SV_SpawnEntities(pMapName, SV_EntityScript());
		if (pOldLevel)
			SV_LoadAdjacentEnts(pOldLevel, pLandmarkName);
	}
	else
	{
		svgame.dllFuncs.pfnResetGlobalState();
		SV_SpawnEntities(pMapName, SV_EntityScript());
		svgame.globals->frametime = 0.0f;
	}

	// Read after the entities are in place and reset just below, so one request clears the save
	// directory once.
	if (Cvar_VariableValue("sv_newunit"))
		SV_ClearSaveDir();

	SV_PurgeResourceListCache();
	Cvar_SetFloat("sv_newunit", 0.0f);
	SV_FreeOldEntities();
}

void SV_ActivateServer(void)
{
	static const char *const effects[] = {
		"sprites/muzzleflash1.spr",
		"sprites/muzzleflash2.spr",
		"sprites/muzzleflash3.spr",
		"sprites/animglow01.spr",
		"sprites/richo1.spr",
	};

	if (!svs.initialized)
		return;

	// The state is still ss_loading, so these go into the table without an announcement to the
	// clients.
	for (size_t i = 0; i < sizeof(effects) / sizeof(effects[0]); i++)
		pfnPrecacheModel(effects[i]);

	svgame.dllFuncs.pfnServerActivate(svgame.edicts, svgame.numEntities, svgame.globals->maxClients);

	SV_SetStringArrayMode(true);
	SV_CreateBaseline();
	sv.num_consistency_resources = SV_TransferConsistencyInfo();

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_connected || cl->state == cs_spawned)
		{
			// Clients carried over from the last level start with a clean channel and no old frame
			// to delta against.
			Netchan_Clear(&cl->netchan);
			cl->delta_sequence = -1;
		}
	}

	/* settle the world: doors drop into place, items fall to the floor */
	const int maxplayers = sv_maxclients->integer;
	// A new level with one player runs 2 frames, 0.2 seconds at the step set below; with eight
	// players it runs 16. A loaded game gets half as many.
	const int frames = sv.loadgame ? maxplayers : 2 * maxplayers;
	// SV_SpawnServer cleared globals->changelevel, so a non-zero value was set since then; it is
	// reset only after this test. A plain loaded game keeps the current frame time.
	if (!sv.loadgame || svgame.globals->changelevel)
		com.frametime = 0.1;
	for (int i = 0; i < frames; i++)
		SV_Physics();

	sv.hostflags = 0;
	memset(&svgame.oldmovevars, 0, sizeof(svgame.oldmovevars));
	svgame.globals->changelevel = 0;

	if (svgame.globals->maxClients > 1)
	{
		MsgDev(D_INFO, "%i player server started\n", svgame.globals->maxClients);
		Cvar_Reset("clockwindow");
	}
	else
		MsgDev(D_INFO, "Game started\n");

	Log_Printf("Started map \"%s\" (CRC \"%X\")\n", SV_GetString(svgame.globals->mapname), sv.checksum);
	Mod_FreeUnused();

	// Only now, after the settling frames: until this point precaches and light style changes are
	// stored without being sent to clients.
	sv.state = ss_active;
	SV_SetServerState(ss_active);
	sv.changelevel = false;
	sv.paused = false;
	physinfo->modified = true;

	const char *mapcfg = Cvar_VariableString("mapchangecfgfile");
	// Queued, not run here, so the commands execute after activation has finished.
	if (mapcfg[0])
		Cbuf_AddText(va("exec %s\n", mapcfg));
}

// Ends the level but keeps svs and the library. A second call does nothing, because the state is
// already dead.
void SV_DeactivateServer(void)
{
	if (!svs.initialized || sv.state == ss_dead)
		return;

	// The library is told first, while its entities and strings still exist.
	svgame.dllFuncs.pfnServerDeactivate();
	sv.state = ss_dead;

	SV_FreeEdicts();
	SV_ClearPhysEnts();
	SV_EmptyStringPool();

	// Runs over the old client count; globals->maxClients is refreshed from the variable only
	// after the frames are freed.
	for (int i = 0; i < svgame.globals->maxClients; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->frames)
			Mem_Free(cl->frames);
		cl->frames = NULL;
	}

	svgame.globals->maxEntities = SI.GameInfo->max_edicts;
	svgame.globals->maxClients = sv_maxclients->integer;
	svgame.numEntities = svgame.globals->maxClients + 1;
	// These are string numbers, which must not outlive the string pool emptied above.
	svgame.globals->startspot = 0;
	svgame.globals->mapname = 0;
}

// Starts a level from a map or a saved game and returns whether it became active. A new game
// checks the map before anything is torn down, so a bad name leaves the running game alone; a load
// keeps the save directory, which it reads from.
qboolean SV_NewGame(const char *mapName, qboolean loadGame)
{
	if (!loadGame)
	{
		if (!SV_MapIsValid(mapName, SI.GameInfo->sp_entity, NULL))
			return false;
		SV_ClearSaveDir();
		SV_Shutdown(true);
	}
	else if (sv.state != ss_dead)
		SV_DeactivateServer();

	if (Cvar_VariableInteger("orvods_hacks"))
	{
		Cbuf_InsertText(va("wait;rcon map %s\n", mapName));
		Cbuf_AddText("wait;connect 127.0.0.1\n");
		// True here only means that the commands were queued; no level has been started yet.
		return true;
	}

	// Set before the spawn, which carries these flags over into the cleared sv.
	sv.loadgame = loadGame;
	sv.background = false;
	sv.changelevel = false;

	if (!SV_SpawnServer(mapName, NULL))
		return false;

	SV_LevelInit(mapName, NULL, NULL, loadGame);
	// SV_ActivateServer reads this flag to choose the number of settling frames.
	sv.loadgame = loadGame;
	SV_ActivateServer();
	// SV_ActivateServer returns nothing, so the state tells whether it got to its end.
	return sv.state == ss_active;
}

qboolean SV_Active(void)
{
	// Also true between levels, when sv.state is dead but the client slots still exist.
	return svs.initialized;
}

void SV_ForceError(void)
{
	// The pointer is tested because this may be called before the variable exists; with more than
	// one slot the request is ignored.
	if (sv_maxclients && sv_maxclients->integer == 1)
		sv.write_bad_message = true;
}

void SV_FreeGameProgs(void)
{
	// The library stays loaded while the server is initialized, since its globals and callbacks
	// are still in use.
	if (!svs.initialized)
		SV_UnloadProgs();
}
