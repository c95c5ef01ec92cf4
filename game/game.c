/*
 * game.c - the sample game library: it takes the engine's function table and
 * globals, fills every slot of the entity interface and the new functions
 * with the least each can sensibly do, and exports the entity classes the
 * sample maps need. Nothing here outlives a call but the two tables and the
 * engine's pointers; later work grows the game on this base.
 */
#include <stddef.h>
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"

static enginefuncs_t g_engfuncs;    /* the engine's table, copied at the hand-over */
static globalvars_t *gpGlobals;     /* the engine's globals, for the library's whole life */

/* the object the library hangs on each of its entities */
typedef struct
{
	int classid;
} game_entity_t;

enum
{
	CLASS_WORLDSPAWN = 1,
	CLASS_PLAYER_START,
	CLASS_PLAYER_DEATHMATCH
};

/* --- the entity interface ---------------------------------------------------- */

static void GameInit(void)
{
}

static int Spawn(edict_t *pent)
{
	(void)pent;
	return 0; /* kept: -1 would have the engine drop it */
}

static void Think(edict_t *pent)
{
	(void)pent;
}

static void Use(edict_t *pentUsed, edict_t *pentOther)
{
	(void)pentUsed;
	(void)pentOther;
}

static void Touch(edict_t *pentTouched, edict_t *pentOther)
{
	(void)pentTouched;
	(void)pentOther;
}

static void Blocked(edict_t *pentBlocked, edict_t *pentOther)
{
	(void)pentBlocked;
	(void)pentOther;
}

static void KeyValue(edict_t *pentKeyvalue, KeyValueData *pkvd)
{
	(void)pentKeyvalue;
	(void)pkvd; /* fHandled stays 0: the engine keeps what it knows itself */
}

static void Save(edict_t *pent, SAVERESTOREDATA *pSaveData)
{
	(void)pent;
	(void)pSaveData;
}

static int Restore(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity)
{
	(void)pent;
	(void)pSaveData;
	(void)globalEntity;
	return 0;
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

static void SaveWriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	(void)pSaveData;
	(void)pname;
	(void)pBaseData;
	(void)pFields;
	(void)fieldCount;
}

static void SaveReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	(void)pSaveData;
	(void)pname;
	(void)pBaseData;
	(void)pFields;
	(void)fieldCount;
}

static void SaveGlobalState(SAVERESTOREDATA *pSaveData)
{
	(void)pSaveData;
}

static void RestoreGlobalState(SAVERESTOREDATA *pSaveData)
{
	(void)pSaveData;
}

static void ResetGlobalState(void)
{
}

static qboolean ClientConnect(edict_t *pEntity, const char *pszName, const char *pszAddress,
	char szRejectReason[MAX_REJECT_REASON])
{
	(void)pEntity;
	(void)pszName;
	(void)pszAddress;
	(void)szRejectReason;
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

static void ClientPutInServer(edict_t *pEntity)
{
	(void)pEntity;
}

static void ClientCommand(edict_t *pEntity)
{
	(void)pEntity;
}

static void ClientUserInfoChanged(edict_t *pEntity, char *infobuffer)
{
	(void)pEntity;
	(void)infobuffer;
}

static void ServerActivate(edict_t *pEdictList, int edictCount, int clientMax)
{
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
}

static void ParmsNewLevel(void)
{
}

static void ParmsChangeLevel(void)
{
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

static void PM_Move(struct playermove_s *ppmove, qboolean server)
{
	(void)ppmove;
	(void)server;
}

static void PM_Init(struct playermove_s *ppmove)
{
	(void)ppmove;
}

static char PM_FindTextureType(const char *name)
{
	(void)name;
	return 0; /* no texture types yet */
}

static void SetupVisibility(edict_t *pViewEntity, edict_t *pClient, byte **pvs, byte **pas)
{
	(void)pViewEntity;
	(void)pClient;
	/* no sets: every entity counts as visible and audible */
	if (pvs)
		*pvs = NULL;
	if (pas)
		*pas = NULL;
}

static void UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd)
{
	(void)ent;
	(void)sendweapons;
	(void)cd;
}

static int AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	byte *pSet)
{
	(void)state;
	(void)e;
	(void)ent;
	(void)host;
	(void)hostflags;
	(void)player;
	(void)pSet;
	return 0; /* nothing is sent until entity states are filled */
}

static void CreateBaseline(int player, int eindex, struct entity_state_s *baseline, edict_t *entity,
	int playermodelindex, const float *player_mins, const float *player_maxs)
{
	(void)player;
	(void)eindex;
	(void)baseline;
	(void)entity;
	(void)playermodelindex;
	(void)player_mins;
	(void)player_maxs;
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

static int GetHullBounds(int hullnumber, float *mins, float *maxs)
{
	(void)hullnumber;
	(void)mins;
	(void)maxs;
	return 0; /* the engine's own hulls */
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

static int AllowLagCompensation(void)
{
	return 0;
}

static const DLL_FUNCTIONS gFunctionTable = {
	GameInit, Spawn, Think, Use, Touch, Blocked, KeyValue, Save, Restore, SetAbsBox,
	SaveWriteFields, SaveReadFields, SaveGlobalState, RestoreGlobalState, ResetGlobalState,
	ClientConnect, ClientDisconnect, ClientKill, ClientPutInServer, ClientCommand, ClientUserInfoChanged,
	ServerActivate, ServerDeactivate, PlayerPreThink, PlayerPostThink, StartFrame, ParmsNewLevel, ParmsChangeLevel,
	GetGameDescription, PlayerCustomization, SpectatorConnect, SpectatorDisconnect, SpectatorThink, Sys_Error,
	PM_Move, PM_Init, PM_FindTextureType, SetupVisibility, UpdateClientData, AddToFullPack, CreateBaseline,
	RegisterEncoders, GetWeaponData, CmdStart, CmdEnd, ConnectionlessPacket, GetHullBounds,
	CreateInstancedBaselines, InconsistentFile, AllowLagCompensation,
};

/* --- the new functions -------------------------------------------------------- */

static void OnFreeEntPrivateData(edict_t *pEnt)
{
	(void)pEnt; /* the engine's own pool owns the block */
}

static void GameShutdown(void)
{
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
	OnFreeEntPrivateData, GameShutdown, ShouldCollide, CvarValue, CvarValue2,
};

/* --- exports ---------------------------------------------------------------------- */

ORVO_EXPORT void GiveFnptrsToDll(enginefuncs_t *pengfuncsFromEngine, globalvars_t *pGlobals)
{
	if (pengfuncsFromEngine)
		memcpy(&g_engfuncs, pengfuncsFromEngine, sizeof(g_engfuncs));
	gpGlobals = pGlobals;
}

ORVO_EXPORT int GetEntityAPI2(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
	if (!pFunctionTable || !interfaceVersion || *interfaceVersion != INTERFACE_VERSION)
	{
		if (interfaceVersion)
			*interfaceVersion = INTERFACE_VERSION; /* tells the engine which one this is */
		return 0;
	}
	memcpy(pFunctionTable, &gFunctionTable, sizeof(gFunctionTable));
	return 1;
}

ORVO_EXPORT int GetNewDLLFunctions(NEW_DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
	if (!pFunctionTable || !interfaceVersion || *interfaceVersion != NEW_DLL_FUNCTIONS_VERSION)
	{
		if (interfaceVersion)
			*interfaceVersion = NEW_DLL_FUNCTIONS_VERSION;
		return 0;
	}
	memcpy(pFunctionTable, &gNewDLLFunctions, sizeof(gNewDLLFunctions));
	return 1;
}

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
