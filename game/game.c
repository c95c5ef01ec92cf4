/*
 * game.c - the sample game library: it takes the engine's function table and
 * globals, fills every slot of the entity interface and the new functions
 * with the least each can sensibly do, and exports the entity classes the
 * sample maps need, with doors and platforms that shuttle, objects that fall
 * and bounce, and a trigger. What it is asked to do goes out as alerts ("keyvalue",
 * "spawn", "think" ...), so the engine's tests can see it. The GAME_* defines
 * build the binding variants the tests refuse or accept (game/CMakeLists.txt).
 */
#include <stddef.h>
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "physint.h"
#include "entity_state.h"
#include "pm_defs.h"
#include "monster.h"
#include "pmove.h"
#include "snapshot.h"
#include "consistency.h"
#include "levels.h"
#include "game.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* a variant leaves a slot or a table unreferenced */
#if defined(GAME_MISSING_SLOT) || defined(GAME_NO_NEWFUNCS) || defined(GAME_NEWFUNCS_REFUSE)
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-const-variable"
#endif

enginefuncs_t g_engfuncs; /* the engine's table, copied at the hand-over */
globalvars_t *gpGlobals;  /* the engine's globals, for the library's whole life */

/* the positions of a door or a platform */
enum
{
	MOVER_CLOSED,
	MOVER_OPENING,
	MOVER_OPEN,
	MOVER_CLOSING
};

#define OBJECT_THINK_INTERVAL 0.1f
#define MOVER_SPEED           100.0f /* units a second, unless "speed" says otherwise */
#define MOVER_WAIT            1.0f   /* seconds at each end, unless "wait" says otherwise */
#define MOVER_LIP             8.0f   /* what stays in the frame when open */

#define LIGHT_THINK_INTERVAL 0.1f

#define ALERT(...)                                   \
	do                                               \
	{                                                \
		if (g_engfuncs.pfnAlertMessage)              \
			g_engfuncs.pfnAlertMessage(__VA_ARGS__); \
	} while (0)

static game_entity_t *GameEntity(edict_t *pent)
{
	return pent ? (game_entity_t *)pent->pvPrivateData : NULL;
}

static const char *ClassName(edict_t *pent)
{
	if (!pent || !gpGlobals || !gpGlobals->pStringBase)
		return "";
	return gpGlobals->pStringBase + pent->v.classname;
}

static const char *String(string_t s)
{
	return gpGlobals && gpGlobals->pStringBase ? gpGlobals->pStringBase + s : "";
}

static void ParseVector(const char *text, vec3_t out)
{
	out[0] = out[1] = out[2] = 0.0f;
	if (text)
		sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]);
}

/* --- the entity interface ---------------------------------------------------- */

/* "addbot [name]": a player without a connection, through the engine's fake client */
static void AddBot_f(void)
{
	const char *name = g_engfuncs.pfnCmd_Argc() > 1 ? g_engfuncs.pfnCmd_Argv(1) : "bot";
	edict_t *bot = g_engfuncs.pfnCreateFakeClient(name);
	if (bot)
		ALERT(at_console, "addbot: %s joined\n", name);
	else
		ALERT(at_console, "addbot: no slot for %s\n", name);
}

static void GameInit(void)
{
	ALERT(at_console, "gameinit\n");
	if (g_engfuncs.pfnAddServerCommand)
		g_engfuncs.pfnAddServerCommand("addbot", AddBot_f);
}

/* --- doors, platforms and loose objects --------------------------------------- */

static void Report(const char *what, edict_t *pent)
{
	ALERT(at_console, "%s %s at %.1f %.1f %.1f\n", what, ClassName(pent), pent->v.origin[0], pent->v.origin[1],
		pent->v.origin[2]);
}

/* starts the way to dest at the mover's speed; it thinks again on arrival */
static void MoverGo(edict_t *pent, game_entity_t *obj, const vec3_t dest, int state)
{
	vec3_t delta;
	float length = 0.0f;
	for (int i = 0; i < 3; i++)
	{
		delta[i] = dest[i] - pent->v.origin[i];
		length += delta[i] * delta[i];
	}
	length = sqrtf(length);
	obj->state = state;
	if (length <= 0.0f)
	{
		pent->v.nextthink = pent->v.ltime + 0.1f;
		return;
	}
	for (int i = 0; i < 3; i++)
		pent->v.velocity[i] = delta[i] * (pent->v.speed / length);
	pent->v.nextthink = pent->v.ltime + length / pent->v.speed;
	Report(state == MOVER_OPENING ? "opening" : "closing", pent);
}

static void MoverArrive(edict_t *pent, game_entity_t *obj, const vec3_t dest, int state)
{
	pent->v.velocity[0] = pent->v.velocity[1] = pent->v.velocity[2] = 0.0f;
	g_engfuncs.pfnSetOrigin(pent, dest); /* exactly at the end, whatever the steps added up to */
	obj->state = state;
	pent->v.nextthink = pent->v.ltime + obj->wait;
	Report(state == MOVER_OPEN ? "open" : "closed", pent);
}

/* a door or a platform shuttles between where it was placed and one move away, for ever */
static void MoverThink(edict_t *pent, game_entity_t *obj)
{
	switch (obj->state)
	{
	case MOVER_CLOSED:
		MoverGo(pent, obj, obj->pos2, MOVER_OPENING);
		break;
	case MOVER_OPENING:
		MoverArrive(pent, obj, obj->pos2, MOVER_OPEN);
		break;
	case MOVER_OPEN:
		MoverGo(pent, obj, obj->pos1, MOVER_CLOSING);
		break;
	default:
		MoverArrive(pent, obj, obj->pos1, MOVER_CLOSED);
		break;
	}
}

static void SpawnMover(edict_t *pent, game_entity_t *obj)
{
	entvars_t *pev = &pent->v;
	vec3_t dir;

	g_engfuncs.pfnSetModel(pent, String(pev->model));
	g_engfuncs.pfnSetOrigin(pent, pev->origin);

	/* the yaw gives the way; -1 is up and -2 down; a platform always rises */
	const float yaw = pev->angles[1];
	if (obj->classid == CLASS_PLAT || yaw == -1.0f)
		dir[0] = 0.0f, dir[1] = 0.0f, dir[2] = 1.0f;
	else if (yaw == -2.0f)
		dir[0] = 0.0f, dir[1] = 0.0f, dir[2] = -1.0f;
	else
	{
		const float rad = yaw * 0.017453292f; /* degrees to radians */
		dir[0] = cosf(rad), dir[1] = sinf(rad), dir[2] = 0.0f;
		for (int i = 0; i < 2; i++)
			if (fabsf(dir[i]) < 1e-6f)
				dir[i] = 0.0f; /* a right angle moves along one axis only */
	}
	pev->angles[0] = pev->angles[1] = pev->angles[2] = 0.0f;

	if (pev->speed <= 0.0f)
		pev->speed = MOVER_SPEED;
	if (obj->wait <= 0.0f)
		obj->wait = MOVER_WAIT;
	if (obj->lip == 0.0f)
		obj->lip = MOVER_LIP;

	float extent = 0.0f;
	for (int i = 0; i < 3; i++)
		extent += fabsf(dir[i]) * (pev->maxs[i] - pev->mins[i]);
	const float distance = extent - obj->lip;
	for (int i = 0; i < 3; i++)
	{
		pev->movedir[i] = dir[i];
		obj->pos1[i] = pev->origin[i];
		obj->pos2[i] = pev->origin[i] + dir[i] * distance;
	}
	obj->state = MOVER_CLOSED;
	pev->nextthink = pev->ltime + obj->wait;
}

/* a crate falls, a ball bounces; both say once where they came to rest */
static void SpawnObject(edict_t *pent, game_entity_t *obj)
{
	const float half = obj->classid == CLASS_CRATE ? 8.0f : 4.0f;
	const vec3_t mins = { -half, -half, -half }, maxs = { half, half, half };

	pent->v.solid = SOLID_BBOX;
	if (obj->classid == CLASS_CRATE)
		pent->v.movetype = 6;
	else
	{
		pent->v.movetype = MOVETYPE_BOUNCE;
		if (pent->v.friction == 0.0f)
			pent->v.friction = 0.5f; /* loses half of each bounce's rebound */
	}
	g_engfuncs.pfnSetSize(pent, mins, maxs);
	g_engfuncs.pfnSetOrigin(pent, pent->v.origin);
	pent->v.nextthink = gpGlobals->time + OBJECT_THINK_INTERVAL;
}

static void ObjectThink(edict_t *pent, game_entity_t *obj)
{
	const int resting = (pent->v.flags & ENTFLAG_ON_GROUND) && pent->v.velocity[0] == 0.0f &&
		pent->v.velocity[1] == 0.0f && pent->v.velocity[2] == 0.0f;
	if (resting && !obj->reported)
		Report("rest", pent);
	obj->reported = resting;
	pent->v.nextthink = gpGlobals->time + OBJECT_THINK_INTERVAL;
}

static int Spawn(edict_t *pent)
{
	game_entity_t *obj = GameEntity(pent);
	ALERT(at_console, "spawn %s\n", ClassName(pent));
	if (Levels_Spawn(pent, &g_engfuncs, gpGlobals) || !obj)
		return 0;
	if (obj->removeme)
	{
		pent->v.flags |= ENTFLAG_REMOVE;
		return -1;
	}
	if (obj->inhibit)
		return -1; /* the engine frees it */
	if (obj->classid == CLASS_LIGHT)
		pent->v.nextthink = gpGlobals->time + LIGHT_THINK_INTERVAL;
	else if (obj->classid == CLASS_DOOR || obj->classid == CLASS_PLAT)
		SpawnMover(pent, obj);
	else if (obj->classid == CLASS_CRATE || obj->classid == CLASS_BALL)
		SpawnObject(pent, obj);
	else if (obj->classid == CLASS_TRIGGER && pent->v.model)
		g_engfuncs.pfnSetModel(pent, String(pent->v.model));
	else if (obj->classid == CLASS_MONSTER)
		Monster_Spawn(pent, &g_engfuncs, gpGlobals);
	return 0;
}

static void Think(edict_t *pent)
{
	game_entity_t *obj = GameEntity(pent);
	if (!obj)
		return;
	obj->thinks++;
	if (obj->classid == CLASS_DOOR || obj->classid == CLASS_PLAT)
	{
		MoverThink(pent, obj);
		return;
	}
	if (obj->classid == CLASS_CRATE || obj->classid == CLASS_BALL)
	{
		ObjectThink(pent, obj);
		return;
	}
	if (obj->classid == CLASS_MONSTER)
	{
		Monster_Think(pent, obj->thinks, &g_engfuncs, gpGlobals);
		return;
	}
	/* the first thinks, then one in fifty (every 5 s): tests see the level
	   run, and an operator's console is not flooded ten times a second */
	if (obj->thinks <= 3 || obj->thinks % 50 == 0)
		ALERT(at_console, "think %s %d\n", ClassName(pent), obj->thinks);
	if (obj->classid == CLASS_LIGHT)
		pent->v.nextthink = gpGlobals->time + LIGHT_THINK_INTERVAL;
}

static void Use(edict_t *pentUsed, edict_t *pentOther)
{
	(void)pentUsed;
	(void)pentOther;
}

/* a trigger fires once, at the first thing that enters it, and is gone */
static void Touch(edict_t *pentTouched, edict_t *pentOther)
{
	game_entity_t *obj = GameEntity(pentTouched);
	if (Levels_Touch(pentTouched, pentOther, &g_engfuncs, gpGlobals))
		return;
	if (!obj || obj->classid != CLASS_TRIGGER || (pentTouched->v.flags & ENTFLAG_REMOVE))
		return;
	ALERT(at_console, "trigger %s fired by %s\n", ClassName(pentTouched), ClassName(pentOther));
	pentTouched->v.flags |= ENTFLAG_REMOVE;
}

/* a door waits for the way to clear; a platform turns back */
static void Blocked(edict_t *pentBlocked, edict_t *pentOther)
{
	game_entity_t *obj = GameEntity(pentBlocked);
	if (!obj)
		return;
	ALERT(at_console, "blocked %s by %s\n", ClassName(pentBlocked), ClassName(pentOther));
	if (obj->classid != CLASS_PLAT)
		return;
	if (obj->state == MOVER_OPENING)
		MoverGo(pentBlocked, obj, obj->pos1, MOVER_CLOSING);
	else if (obj->state == MOVER_CLOSING)
		MoverGo(pentBlocked, obj, obj->pos2, MOVER_OPENING);
}

/* the keys every entity takes; others are left unhandled */
static void KeyValue(edict_t *pentKeyvalue, KeyValueData *pkvd)
{
	if (!pentKeyvalue || !pkvd || !pkvd->szKeyName || !pkvd->szValue)
		return;
	const char *key = pkvd->szKeyName, *value = pkvd->szValue;
	entvars_t *pev = &pentKeyvalue->v;
	game_entity_t *obj = GameEntity(pentKeyvalue);

	ALERT(at_console, "keyvalue %s %s %s\n", pkvd->szClassName ? pkvd->szClassName : "", key, value);
	pkvd->fHandled = 1;
	if (!strcmp(key, "origin"))
		ParseVector(value, pev->origin);
	else if (!strcmp(key, "angles"))
		ParseVector(value, pev->angles);
	else if (!strcmp(key, "targetname"))
		pev->targetname = g_engfuncs.pfnAllocString(value);
	else if (!strcmp(key, "target"))
		pev->target = g_engfuncs.pfnAllocString(value);
	else if (!strcmp(key, "model"))
		pev->model = g_engfuncs.pfnAllocString(value);
	else if (!strcmp(key, "globalname"))
		pev->globalname = g_engfuncs.pfnAllocString(value);
	else if (!strcmp(key, "spawnflags"))
		pev->spawnflags = atoi(value);
	else if (!strcmp(key, "light_level"))
		pev->light_level = atoi(value);
	else if (!strcmp(key, "speed"))
		pev->speed = (float)atof(value);
	else if (!strcmp(key, "angle"))
		pev->angles[1] = (float)atof(value);
	else if (!strcmp(key, "wait") && obj)
		obj->wait = (float)atof(value);
	else if (!strcmp(key, "lip") && obj)
		obj->lip = (float)atof(value);
	else if (!strcmp(key, "dmg"))
		pev->dmg = (float)atof(value);
	else if (!strcmp(key, "inhibit") && obj)
	{
		obj->inhibit = !strcmp(value, "1");
		obj->removeme = !strcmp(value, "remove");
	}
	else if (!Levels_KeyValue(pentKeyvalue, key, value, &g_engfuncs, gpGlobals))
		pkvd->fHandled = 0;
}

static void SetAbsBox(edict_t *pent)
{
	if (!pent)
		return;
	for (int i = 0; i < 3; i++)
	{
		pent->v.absmin[i] = pent->v.origin[i] + pent->v.mins[i];
		pent->v.absmax[i] = pent->v.origin[i] + pent->v.maxs[i];
	}
}

/* a test name the library refuses, with its reason */
#define REFUSED_NAME "refuseme"
#define DEST_ALL_    2 /* a message to every client, reliably */

static int gmsgSayText; /* the user message "SayText": sender's entity number, then the text */

static qboolean ClientConnect(edict_t *pEntity, const char *pszName, const char *pszAddress,
	char szRejectReason[MAX_REJECT_REASON])
{
	(void)pEntity;
	(void)pszAddress;
	if (pszName && !strcmp(pszName, REFUSED_NAME))
	{
		strncpy(szRejectReason, "No refuseme players here", MAX_REJECT_REASON - 1);
		szRejectReason[MAX_REJECT_REASON - 1] = '\0';
		return false;
	}
	return true;
}

static void ClientDisconnect(edict_t *pEntity)
{
	(void)pEntity;
}

static void ClientKill(edict_t *pEntity)
{
	(void)pEntity;
}

/* the player stands in the standing hull at a spawn point, walking */
/*
 * Every player wears this model: an edict without one is never linked into the
 * world's leaves, so nobody else would be sent it. Setting a studio model
 * empties the box, so the standing hull is put back after each change.
 */
#define PLAYER_MODEL "models/player.mdl"

static void ClientPutInServer(edict_t *pEntity)
{
	PMove_PutPlayer(&g_engfuncs, pEntity, PLAYER_MODEL);
	ALERT(at_console, "putinserver %s\n", g_engfuncs.pfnSzFromIndex ? g_engfuncs.pfnSzFromIndex(pEntity->v.netname) : "");
}

/* "say <text>" reaches everyone as the user message; every command is told */
static void ClientCommand(edict_t *pEntity)
{
	const char *cmd = g_engfuncs.pfnCmd_Argv(0);
	ALERT(at_console, "clientcommand %s\n", cmd);
	if (!strcmp(cmd, "say") && gmsgSayText)
	{
		g_engfuncs.pfnMessageBegin(DEST_ALL_, gmsgSayText, NULL, NULL);
		g_engfuncs.pfnWriteByte(g_engfuncs.pfnIndexOfEdict(pEntity));
		g_engfuncs.pfnWriteString(g_engfuncs.pfnCmd_Args());
		g_engfuncs.pfnMessageEnd();
	}
}

static void ClientUserInfoChanged(edict_t *pEntity, char *infobuffer)
{
	if (pEntity && pEntity->v.modelindex && ((unsigned)pEntity->v.flags & ENTFLAG_CLIENT))
		g_engfuncs.pfnSetSize(pEntity, pmove_player_mins, pmove_player_maxs); /* the engine may have just set the model */
	ALERT(at_console, "userinfo name %s\n", g_engfuncs.pfnInfoKeyValue(infobuffer, "name"));
}

static void ServerActivate(edict_t *pEdictList, int edictCount, int clientMax)
{
	if (!gmsgSayText)
		gmsgSayText = g_engfuncs.pfnRegUserMsg("SayText", -1);
	Consistency_Precache(&g_engfuncs);
	g_engfuncs.pfnPrecacheModel(PLAYER_MODEL);
	(void)pEdictList;
	(void)edictCount;
	(void)clientMax;
}

static void ServerDeactivate(void)
{
}

static void PlayerPreThink(edict_t *pEntity)
{
	(void)pEntity;
}

static void PlayerPostThink(edict_t *pEntity)
{
	(void)pEntity;
}

static void StartFrame(void)
{
	PMove_StartFrame(&g_engfuncs, gpGlobals);
}

static void ParmsNewLevel(void)
{
}

static void ParmsChangeLevel(void)
{
	Levels_ParmsChangeLevel(&g_engfuncs, gpGlobals);
}

static const char *GetGameDescription(void)
{
	return "Vudud";
}

static void PlayerCustomization(edict_t *pEntity, struct customization_s *pCustom)
{
	(void)pEntity;
	(void)pCustom;
}

static void SpectatorConnect(edict_t *pEntity)
{
	(void)pEntity;
}

static void SpectatorDisconnect(edict_t *pEntity)
{
	(void)pEntity;
}

static void SpectatorThink(edict_t *pEntity)
{
	(void)pEntity;
}

static void Sys_Error(const char *error_string)
{
	(void)error_string;
}

static void PM_Init(struct playermove_s *ppmove)
{
	PMove_Init(ppmove);
	ALERT(at_console, "pm_init\n");
}

static char PM_FindTextureType(const char *name)
{
	(void)name;
	return 0; /* no texture types yet */
}

static void RegisterEncoders(void)
{
}

static int GetWeaponData(edict_t *player, struct weapon_data_s *info)
{
	(void)player;
	(void)info;
	return 0; /* no weapons */
}

static void CmdStart(const edict_t *player, const struct usercmd_s *cmd, unsigned int random_seed)
{
	(void)player;
	(void)cmd;
	(void)random_seed;
}

static void CmdEnd(const edict_t *player)
{
	(void)player;
}

static int ConnectionlessPacket(const netadr_t *net_from, const char *args, char *response_buffer,
	int *response_buffer_size)
{
	(void)net_from;
	(void)args;
	(void)response_buffer;
	if (response_buffer_size)
		*response_buffer_size = 0; /* no answer */
	return 0;
}

/* the player's boxes: 0 standing, 1 ducked, 2 point, 3 standing too */
static int GetHullBounds(int hullnumber, float *mins, float *maxs)
{
	static const float boxes[4][2][3] = {
		{ { -16, -16, -36 }, { 16, 16, 36 } },
		{ { -16, -16, -18 }, { 16, 16, 18 } },
		{ { 0, 0, 0 }, { 0, 0, 0 } },
		{ { -32, -32, -32 }, { 32, 32, 32 } },
	};
	if (hullnumber < 0 || hullnumber > 3 || !mins || !maxs)
		return 0;
	memcpy(mins, boxes[hullnumber][0], sizeof(boxes[0][0]));
	memcpy(maxs, boxes[hullnumber][1], sizeof(boxes[0][1]));
	return 1;
}

static void CreateInstancedBaselines(void)
{
}

static int InconsistentFile(const edict_t *player, const char *filename, char *disconnect_message)
{
	(void)player;
	(void)filename;
	(void)disconnect_message;
	return 0; /* keep the player */
}

static const DLL_FUNCTIONS gFunctionTable = {
	GameInit,
	Spawn,
	Think,
	Use,
	Touch,
	Blocked,
	KeyValue,
	Game_Save,
	Game_Restore,
	SetAbsBox,
	Levels_SaveWriteFields,
	Levels_SaveReadFields,
	Game_SaveGlobalState,
	Game_RestoreGlobalState,
	Game_ResetGlobalState,
	ClientConnect,
	ClientDisconnect,
	ClientKill,
	ClientPutInServer,
	ClientCommand,
	ClientUserInfoChanged,
	ServerActivate,
	ServerDeactivate,
	PlayerPreThink,
	PlayerPostThink,
	StartFrame,
	ParmsNewLevel,
	ParmsChangeLevel,
	GetGameDescription,
	PlayerCustomization,
	SpectatorConnect,
	SpectatorDisconnect,
	SpectatorThink,
	Sys_Error,
	PMove_Move,
	PM_Init,
	PM_FindTextureType,
	Snapshot_SetupVisibility,
	Snapshot_UpdateClientData,
	Snapshot_AddToFullPack,
	Snapshot_CreateBaseline,
	RegisterEncoders,
	GetWeaponData,
	CmdStart,
#ifdef GAME_MISSING_SLOT
	NULL, /* pfnCmdEnd: the engine refuses such a library */
#else
	CmdEnd,
#endif
	ConnectionlessPacket,
	GetHullBounds,
	CreateInstancedBaselines,
	InconsistentFile,
	Snapshot_AllowLagCompensation,
};

/* --- the new functions -------------------------------------------------------- */

static void OnFreeEntPrivateData(edict_t *pEnt)
{
	ALERT(at_console, "free %s\n", ClassName(pEnt)); /* the engine's own pool owns the block */
}

static void GameShutdown(void)
{
	ALERT(at_console, "gameshutdown\n");
}

static int ShouldCollide(edict_t *pentTouched, edict_t *pentOther)
{
	(void)pentTouched;
	(void)pentOther;
	return 1;
}

static void CvarValue(const edict_t *pEnt, const char *value)
{
	(void)pEnt;
	(void)value;
}

static void CvarValue2(const edict_t *pEnt, int requestID, const char *cvarName, const char *value)
{
	(void)pEnt;
	(void)requestID;
	(void)cvarName;
	(void)value;
}

static const NEW_DLL_FUNCTIONS gNewDLLFunctions = {
	OnFreeEntPrivateData,
	GameShutdown,
	ShouldCollide,
	CvarValue,
	CvarValue2,
};

/* --- exports ---------------------------------------------------------------------- */

#ifndef GAME_NO_FNPTRS
ORVO_EXPORT void GiveFnptrsToDll(enginefuncs_t *pengfuncsFromEngine, globalvars_t *pGlobals)
{
	if (pengfuncsFromEngine)
		memcpy(&g_engfuncs, pengfuncsFromEngine, sizeof(g_engfuncs));
	gpGlobals = pGlobals;
	Snapshot_Bind(&g_engfuncs, gpGlobals);
}
#endif

#ifdef GAME_API2_REFUSES
#define GAME_API2_VERSION 138 /* an older interface the engine is told of */
#else
#define GAME_API2_VERSION INTERFACE_VERSION
#endif

#ifndef GAME_ONLY_API1
ORVO_EXPORT int GetEntityAPI2(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
	if (!pFunctionTable || !interfaceVersion || *interfaceVersion != GAME_API2_VERSION)
	{
		if (interfaceVersion)
			*interfaceVersion = GAME_API2_VERSION; /* tells the engine which one this is */
		return 0;
	}
	memcpy(pFunctionTable, &gFunctionTable, sizeof(gFunctionTable));
	return 1;
}
#endif

#if defined(GAME_ONLY_API1) || (defined(GAME_API2_REFUSES) && !defined(GAME_NO_API1))
ORVO_EXPORT int GetEntityAPI(DLL_FUNCTIONS *pFunctionTable, int interfaceVersion)
{
	ALERT(at_console, "GetEntityAPI %d\n", interfaceVersion);
	if (!pFunctionTable || interfaceVersion != GAME_API2_VERSION)
		return 0;
	memcpy(pFunctionTable, &gFunctionTable, sizeof(gFunctionTable));
	return 1;
}
#endif

#ifndef GAME_NO_NEWFUNCS
ORVO_EXPORT int GetNewDLLFunctions(NEW_DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
#ifdef GAME_NEWFUNCS_REFUSE
	(void)pFunctionTable;
	(void)interfaceVersion;
	return 0; /* refused, the version left as it came */
#else
	if (!pFunctionTable || !interfaceVersion || *interfaceVersion != NEW_DLL_FUNCTIONS_VERSION)
	{
		if (interfaceVersion)
			*interfaceVersion = NEW_DLL_FUNCTIONS_VERSION;
		return 0;
	}
	memcpy(pFunctionTable, &gNewDLLFunctions, sizeof(gNewDLLFunctions));
	return 1;
#endif
}
#endif

#ifdef GAME_PHYSICS
/* the physics interface: only the feature bits and the string services' absence */
static unsigned int CheckFeatures(void)
{
	return FEATURE_BIG_WORLD | FEATURE_PITCH_COMPENSATION;
}

ORVO_EXPORT int Server_GetPhysicsInterface(int iVersion, server_physics_api_t *pfuncsFromEngine,
	physics_interface_t *pFunctionTable)
{
	if (iVersion != SV_PHYSICS_INTERFACE_VERSION || !pfuncsFromEngine || !pFunctionTable)
		return 0;
	memset(pFunctionTable, 0, sizeof(*pFunctionTable));
	pFunctionTable->version = SV_PHYSICS_INTERFACE_VERSION;
	pFunctionTable->SV_CheckFeatures = CheckFeatures;
	return 1;
}
#endif

/* gives the entity its game object; without the engine's allocator it stays bare */
static void AttachEntity(entvars_t *pev, int classid)
{
	if (!pev || !pev->pContainingEntity || !g_engfuncs.pfnPvAllocEntPrivateData)
		return;
	game_entity_t *obj = (game_entity_t *)g_engfuncs.pfnPvAllocEntPrivateData(pev->pContainingEntity,
		(long)sizeof(game_entity_t));
	if (obj)
		obj->classid = classid;
}

ORVO_EXPORT void worldspawn(entvars_t *pev)
{
	AttachEntity(pev, CLASS_WORLDSPAWN);
}

ORVO_EXPORT void info_player_start(entvars_t *pev)
{
	AttachEntity(pev, CLASS_PLAYER_START);
}

ORVO_EXPORT void info_player_deathmatch(entvars_t *pev)
{
	AttachEntity(pev, CLASS_PLAYER_DEATHMATCH);
}

ORVO_EXPORT void func_door(entvars_t *pev)
{
	AttachEntity(pev, CLASS_DOOR);
	if (pev)
	{
		pev->solid = 4;    /* a brush */
		pev->movetype = 7; /* pushed by the engine */
	}
}

ORVO_EXPORT void light(entvars_t *pev)
{
	AttachEntity(pev, CLASS_LIGHT);
}

ORVO_EXPORT void func_plat(entvars_t *pev)
{
	AttachEntity(pev, CLASS_PLAT);
	if (pev)
	{
		pev->solid = SOLID_BSP;
		pev->movetype = MOVETYPE_PUSH;
	}
}

ORVO_EXPORT void item_crate(entvars_t *pev)
{
	AttachEntity(pev, CLASS_CRATE);
}

ORVO_EXPORT void item_ball(entvars_t *pev)
{
	AttachEntity(pev, CLASS_BALL);
}

ORVO_EXPORT void trigger_once(entvars_t *pev)
{
	AttachEntity(pev, CLASS_TRIGGER);
	if (pev)
		pev->solid = SOLID_TRIGGER;
}

ORVO_EXPORT void monster_walker(entvars_t *pev)
{
	AttachEntity(pev, CLASS_MONSTER);
}
