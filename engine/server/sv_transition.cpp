/*
 * sv_transition.cpp - level changes: a plain change starts the new map as
 * "map" does; a change through a landmark writes the departing level's
 * files, spawns or restores the arriving level, and merges the entities that
 * travel from each connected level, shifted by the landmark's offset. The
 * way back to the departing level is checked before anything is merged or
 * rewritten, so a refused change loses no traveller. The files are
 * sv_save.cpp's.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_save.h"
#include "sv_transition.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "com_state.h"
#include "host_error.h"
#include "mathlib.h"
#include "network.h"
#include "bspfile.h"
#include "const.h"

#include <string.h>

/* the connections of a record that can be trusted: never more than the list holds */
static int ConnectionCount(const SAVERESTOREDATA *pSaveData)
{
	// The count is filled in by the game library or read from a saved level, so it is forced into
	// 0..MAX_LEVEL_CONNECTIONS before loops use it to index levelList.
	const int n = pSaveData->connectionCount;
	return n < 0 ? 0 : (n > MAX_LEVEL_CONNECTIONS ? MAX_LEVEL_CONNECTIONS : n);
}

// The comparison is bounded by the size of the field, so a stored name that fills its array
// without a terminator is not read past its end.
int EntryInTable(SAVERESTOREDATA *pSaveData, const char *pMapName, int index)
{
	for (int i = index + 1; i < ConnectionCount(pSaveData); i++)
		if (!strncmp(pSaveData->levelList[i].mapName, pMapName, sizeof(pSaveData->levelList[i].mapName)))
			return i;
	return -1;
}

void LandmarkOrigin(SAVERESTOREDATA *pSaveData, vec_t *output, const char *pLandmarkName)
{
	for (int i = 0; i < ConnectionCount(pSaveData); i++)
	{
		if (!strncmp(pSaveData->levelList[i].landmarkName, pLandmarkName, sizeof(pSaveData->levelList[i].landmarkName)))
		{
			VectorCopy(pSaveData->levelList[i].vecLandmarkOrigin, output);
			return;
		}
	}
	// A landmark that is not found counts as lying at the origin, so MergeLevel's offset is then
	// made from the other level's landmark alone.
	VectorClear(output);
}

int EntityInSolid(edict_t *ent)
{
	edict_t *aiment = ent->v.aiment;
	if (SV_IsValidEdict(aiment) && (aiment->v.flags & ENTFLAG_CLIENT))
		return false; /* it goes where its player goes */
	vec3_t point;
	VectorAverage(ent->v.absmin, ent->v.absmax, point);
	// Only the centre of the bounds is tested: with bounds from (0, 0, 0) to (64, 64, 32) that is
	// (32, 32, 16). An entity that merely touches a wall passes.
	return SV_PointContents(point) == CONTENTS_SOLID;
}

edict_t *SV_FindGlobalEntity(string_t classname, string_t globalname)
{
	edict_t *ent = SV_FindEntityByString(NULL, "globalname", SV_GetString(globalname));
	if (ent == svgame.edicts)
		return NULL; /* the search answers the world for "none" */
	// What comes back here may be NULL or an invalid edict, so the caller has to test the result
	// with SV_IsValidEdict.
	if (!SV_IsValidEdict(ent))
		return ent;
	const char *want = classname ? SV_GetString(classname) : "";
	const char *have = ent->v.classname ? SV_GetString(ent->v.classname) : "";
	if (!strcmp(want, have))
		return ent;
	MsgDev(D_ERROR, "Global entity found %s, wrong class %s\n", SV_GetString(globalname), have);
	return NULL;
}

static qboolean MatchesMask(const ENTITYTABLE *row, int levelMask)
{
	return (row->flags & levelMask) != 0;
}

/* the engine's creation pass over one adjacent level's rows */
static void CreateTravellers(SAVERESTOREDATA *pSaveData, int levelMask)
{
	const int maxClients = svgame.globals->maxClients;
	for (int i = 0; i < pSaveData->tableCount; i++)
	{
		ENTITYTABLE *row = &pSaveData->pTable[i];
		// Cleared for each row, including those skipped below: a NULL edict is how the restore
		// loop knows that a row has nothing to restore.
		row->pent = NULL;
		if (row->size == 0 || row->id == 0)
			continue; /* saved nothing, or the world, which never travels */
		if (!row->classname)
		{
			MsgDev(D_WARN, "Entity with data saved, but with no classname\n");
			continue;
		}
		if (!MatchesMask(row, levelMask))
			continue;
		// Ids from 1 to maxClients are player edicts. Such a row is built on the edict of the same
		// number and needs that player present, while other rows let SV_AllocPrivateData find an
		// edict.
		if (row->id >= 1 && row->id <= maxClients)
		{
			if (row->id >= svgame.numEntities || svgame.edicts[row->id].free)
				continue; /* that player is not in the game */
			if (!(row->flags & ETABLE_PLAYER))
				MsgDev(D_WARN, "ENTITY IS NOT A PLAYER: %d\n", i);
			row->pent = SV_AllocPrivateData(svgame.edicts + row->id, row->classname);
		}
		else
			row->pent = SV_AllocPrivateData(NULL, row->classname);
	}
}

// Reads the saved entvars twice: first into a scratch copy, to learn the class and global name,
// then, after seeking back, through the library's restore. The result counts as moved only if the
// library answers above 0.
static qboolean RestoreGlobalTraveller(SAVERESTOREDATA *pSaveData, ENTITYTABLE *row)
{
	entvars_t scratch;
	memset(&scratch, 0, sizeof(scratch));
	svgame.dllFuncs.pfnSaveReadFields(pSaveData, "ENTVARS", &scratch, gEntvarsDescription, 2);
	// The scratch read moved the position on; without this seek the restore would start behind the
	// entity's data.
	SaveRestore_Seek(pSaveData, row->location);
	// The look-up comes before the restore, while row->pent does not yet carry the saved global
	// name, so it finds the entity already living in this level.
	edict_t *live = SV_FindGlobalEntity(scratch.classname, scratch.globalname);
	MsgDev(D_INFO, "Merging changes for global: %s\n", SV_GetString(row->classname));
	if (svgame.dllFuncs.pfnRestore(row->pent, pSaveData, 1) > 0)
		return true;
	row->pent->v.flags |= ENTFLAG_REMOVE;
	// The new edict is given up, and the row is pointed at the live entity so that the table leads
	// to the one that stays.
	if (SV_IsValidEdict(live))
		row->pent = live;
	return false;
}

static qboolean RestoreTraveller(SAVERESTOREDATA *pSaveData, ENTITYTABLE *row)
{
	edict_t *pent = row->pent;
	MsgDev(D_INFO, "Transferring %s (%d)\n", SV_GetString(row->classname), NUM_FOR_EDICT(pent));
	// Only a negative answer is a failure here, whereas RestoreGlobalTraveller needs one above 0.
	if (svgame.dllFuncs.pfnRestore(pent, pSaveData, 0) < 0)
	{
		pent->v.flags |= ENTFLAG_REMOVE;
		return false;
	}
	// Players are exempt from the test for solid ground; another entity that would arrive inside a
	// wall is dropped and not counted.
	if (!(row->flags & ETABLE_PLAYER) && EntityInSolid(pent))
	{
		MsgDev(D_INFO, "Suppressing %s\n", SV_GetString(row->classname));
		pent->v.flags |= ENTFLAG_REMOVE;
		return false;
	}
	// The assignment replaces the level bits as well, so the row matches no mask any more.
	// MergeLevel then writes the patch, which records that the entity has left its old level.
	row->flags = ETABLE_REMOVED;
	return true;
}

int SV_CreateEntityTransitionList(SAVERESTOREDATA *pSaveData, int levelMask)
{
	// Checked before anything is created, so either all matching rows get their chance or none do.
	// The 0 also keeps MergeLevel from rewriting the patch, so the travellers remain in their own
	// level.
	if (SV_SaveRowsToCreate(pSaveData, levelMask) > SV_FreeEdictCount())
	{
		MsgDev(D_ERROR, "SV_CreateEntityTransitionList: more entities travel than the level has room for; none come over\n");
		return 0;
	}
	// The library may replace the engine's creation pass; whichever runs has to leave the new
	// edicts in the rows' pent.
	if (svgame.physFuncs.pfnCreateEntitiesInTransitionList)
		svgame.physFuncs.pfnCreateEntitiesInTransitionList(pSaveData, levelMask);
	else
		CreateTravellers(pSaveData, levelMask);

	SaveRestore_Rebase(pSaveData);

	int moved = 0;
	// Creation is finished for the whole table before the first restore, so a traveller that
	// refers to another can find its edict through the table whatever their order.
	for (int i = 0; i < pSaveData->tableCount; i++)
	{
		ENTITYTABLE *row = &pSaveData->pTable[i];
		pSaveData->currentIndex = i;
		// A location outside the buffer is not sought.
		if (row->location >= 0 && row->location < pSaveData->bufferSize)
			SaveRestore_Seek(pSaveData, row->location);
		if (!SV_IsValidEdict(row->pent) || !MatchesMask(row, levelMask))
			continue;
		svgame.globals->pSaveData = pSaveData;
		if (row->flags & ETABLE_GLOBAL)
			moved += RestoreGlobalTraveller(pSaveData, row);
		else
			moved += RestoreTraveller(pSaveData, row);
		// Runs after each row, so an edict marked by a failed restore does not wait until the
		// whole table is done.
		SV_FreeOldEntities();
	}
	return moved;
}

/* the mask of one adjacent level: its connections that lead to this level,
   and the players when it is the level just left */
static int LevelMask(SAVERESTOREDATA *adjacent, const char *mapName, const char *pOldLevel)
{
	// Each connection of the adjacent level that names this map sets the bit of its index:
	// connections 0 and 3 give 1 + 8 = 9. The remainder keeps the shift below 32. A mask of 0
	// means that nothing may travel.
	int mask = !strcmp(mapName, pOldLevel) ? (int)ETABLE_PLAYER : 0;
	for (int k = EntryInTable(adjacent, sv.name, -1); k != -1; k = EntryInTable(adjacent, sv.name, k))
		mask |= 1 << (k % 32);
	return mask;
}

static void MergeLevel(const LEVELLIST *link, SAVERESTOREDATA *arriving, const char *pOldLevel, const char *pLandmarkName)
{
	// One byte longer than the field, so a name that fills the field is still copied whole and
	// terminated.
	char mapName[sizeof(link->mapName) + 1];
	vec3_t here, there;
	SAVE_HEADER header;

	Q_strncpy(mapName, link->mapName, sizeof(mapName));
	MsgDev(D_NOTE, "Merging entities from %s ( at %s )\n", mapName, link->landmarkName);

	SAVERESTOREDATA *adjacent = SV_LoadSaveData(mapName);
	if (!adjacent)
		return;
	// Both reads must succeed before any entity is created; on failure the record is released and
	// the other levels are still merged.
	if (!SV_ParseSaveTables(adjacent, &header, false) || !SV_EntityPatchRead(adjacent, mapName))
	{
		Msg("SV_LoadAdjacentEnts: the saved state of %s is broken; nothing comes over from it\n", mapName);
		SV_SaveFinish(adjacent);
		return;
	}

	adjacent->time = (float)sv.time;
	adjacent->fUseLandmark = true;
	LandmarkOrigin(arriving, here, pLandmarkName);
	LandmarkOrigin(adjacent, there, pLandmarkName);
	// The offset takes a position in the adjacent level to this one: with the landmark at x = 100
	// here and x = 40 there it is 60, and an entity saved at x = 50 arrives at x = 110.
	VectorSubtract(here, there, adjacent->vecLandmarkOffset);

	const int mask = LevelMask(adjacent, mapName, pOldLevel);
	const int moved = mask ? SV_CreateEntityTransitionList(adjacent, mask) : 0;
	if (moved)
		SV_EntityPatchWrite(adjacent, mapName);
	// Done even when no entity moved, and before the record it reads from is released.
	SV_LoadClientState(adjacent, mapName, true);
	SV_SaveFinish(adjacent);
}

void SV_LoadAdjacentEnts(const char *pOldLevel, const char *pLandmarkName)
{
	static SAVERESTOREDATA arriving; /* only its connection list is used */
	char oldLevel[MAX_STRING], landmark[MAX_STRING];

	Q_strncpy(oldLevel, pOldLevel ? pOldLevel : "", sizeof(oldLevel));
	Q_strncpy(landmark, pLandmarkName ? pLandmarkName : "", sizeof(landmark));

	// The record is static, so the connections of the previous change would otherwise still be in
	// it.
	memset(&arriving, 0, sizeof(arriving));
	// The library finds the record through this global and adds its connections during the call.
	// The pointer is cleared right after, as the record is only a list and not a loaded save.
	svgame.globals->pSaveData = &arriving;
	svgame.dllFuncs.pfnParmsChangeLevel();
	svgame.globals->pSaveData = NULL;

	const int count = ConnectionCount(&arriving);
	qboolean wayBack = false;
	for (int i = 0; i < count; i++)
	{
		// The names were written by the library, and the plain string comparisons below need a
		// terminator inside each field.
		arriving.levelList[i].mapName[sizeof(arriving.levelList[i].mapName) - 1] = '\0';
		arriving.levelList[i].landmarkName[sizeof(arriving.levelList[i].landmarkName) - 1] = '\0';
		if (!Q_stricmp(arriving.levelList[i].mapName, oldLevel))
			wayBack = true;
	}
	if (!wayBack)
		Host_Error("Level transition ERROR\nCan't find connection to %s from %s\n", oldLevel, sv.name);

	for (int i = 0; i < count; i++)
	{
		const LEVELLIST *link = &arriving.levelList[i];
		int first = 0;
		// The search ends at i at the latest, since an entry matches itself. With connections to
		// A, B and A again, the third finds first = 0 and is skipped; LevelMask has already
		// gathered all links of that level.
		while (strcmp(arriving.levelList[first].mapName, link->mapName))
			first++;
		if (first < i)
			continue; /* each adjacent level is merged once */
		MergeLevel(link, &arriving, oldLevel, landmark);
	}
	svgame.globals->pSaveData = NULL;
}

/* a change through a landmark: the departing level's state is written, then the arriving one is built */
static void ChangeThroughLandmark(const char *level, const char *oldlevel, const char *landmark)
{
	svgame.globals->changelevel = 1;
	// The state has to be saved while the old level's entities exist, so this precedes the
	// deactivation. The result may be NULL, and both ways out of the spawn below release it
	// otherwise.
	SAVERESTOREDATA *departing = SV_SaveGameState();

	sv.loadgame = true;
	SV_InactivateClients();
	SV_DeactivateServer();
	if (!SV_SpawnServer(level, landmark))
	{
		if (departing)
			SV_SaveFinish(departing);
		return;
	}
	if (departing)
		SV_SaveFinish(departing);
	svgame.globals->changelevel = 1;
	// Passing the old level and landmark sets this apart from a plain change, which passes NULL
	// for both.
	SV_LevelInit(level, oldlevel, landmark, true);
	sv.paused = true;
	sv.loadgame = true;
	SV_ActivateServer();
}

void SV_ChangeLevel(qboolean loadfromsavedgame, const char *mapname, const char *start)
{
	char level[MAX_STRING], oldlevel[MAX_STRING], landmark[MAX_STRING];

	if (sv.state != ss_active)
	{
		Msg("SV_ChangeLevel: server not running\n");
		return;
	}
	Q_strncpy(landmark, start ? start : "", sizeof(landmark));
	Q_strncpy(level, mapname, sizeof(level));
	// Copied now, because sv.name belongs to the new map once SV_SpawnServer has run.
	Q_strncpy(oldlevel, sv.name, sizeof(oldlevel));

	NET_Config(sv_maxclients->integer > 1, false);
	sv.background = false;
	sv.changelevel = true;

	if (loadfromsavedgame)
	{
		ChangeThroughLandmark(level, oldlevel, landmark);
		return;
	}
	SV_InactivateClients();
	SV_DeactivateServer();
	if (!SV_SpawnServer(level, start ? landmark : NULL))
		return;
	SV_LevelInit(level, NULL, NULL, false);
	SV_ActivateServer();
}
