/*
 * levels.c - the sample game's level changes: "info_landmark", the point two
 * levels share by its "targetname", and "trigger_changelevel", a brush that
 * sends a player on to its "map" through its "landmark". Both keep what they
 * need in their entity variables (netname: the map, message: the landmark),
 * so a saved level gives them back whole. ParmsChangeLevel lists the level's
 * connections and marks the entities that travel through each. The
 * "GameHeader" block of a saved game is written and read here too.
 */
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "levels.h"
#include "game.h"

/* what travels: things that move by themselves near the landmark */
#define TRANSITION_RADIUS 256.0f

/* the movement types of things that walk, fly, fall or bounce */
#define MOVE_WALK       3
#define MOVE_STEP       4
#define MOVE_FLY        5
#define MOVE_TOSS       6
#define MOVE_FLYMISSILE 9

static const char *Text(globalvars_t *globals, string_t s)
{
	return globals && globals->pStringBase && s ? globals->pStringBase + s : "";
}

static int IsClass(edict_t *pent, globalvars_t *globals, const char *name)
{
	return pent && !pent->free && !strcmp(Text(globals, pent->v.classname), name);
}

ORVO_EXPORT void info_landmark(entvars_t *pev)
{
	(void)pev; /* a point and its name; nothing to attach */
}

ORVO_EXPORT void trigger_changelevel(entvars_t *pev)
{
	if (pev)
		pev->solid = SOLID_TRIGGER;
}

int Levels_KeyValue(edict_t *pent, const char *key, const char *value, const enginefuncs_t *eng,
	globalvars_t *globals)
{
	if (!IsClass(pent, globals, "trigger_changelevel"))
		return 0;
	/* the names end up in console text: the engine checks them there */
	if (!strcmp(key, "map"))
		pent->v.netname = eng->pfnAllocString(value);
	else if (!strcmp(key, "landmark"))
		pent->v.message = eng->pfnAllocString(value);
	else
		return 0;
	return 1;
}

int Levels_Spawn(edict_t *pent, const enginefuncs_t *eng, globalvars_t *globals)
{
	if (IsClass(pent, globals, "info_landmark"))
		return 1;
	if (!IsClass(pent, globals, "trigger_changelevel"))
		return 0;
	pent->v.solid = SOLID_TRIGGER;
	pent->v.movetype = MOVETYPE_NONE;
	if (pent->v.model)
		eng->pfnSetModel(pent, Text(globals, pent->v.model));
	return 1;
}

int Levels_Touch(edict_t *pentTouched, edict_t *pentOther, const enginefuncs_t *eng, globalvars_t *globals)
{
	if (!IsClass(pentTouched, globals, "trigger_changelevel"))
		return 0;
	if (!pentOther || !(pentOther->v.flags & ENTFLAG_CLIENT) || !pentTouched->v.netname)
		return 1; /* only a player goes on */
	/* the engine lets one change through per level */
	eng->pfnAlertMessage(at_console, "changelevel to %s\n", Text(globals, pentTouched->v.netname));
	eng->pfnChangeLevel(Text(globals, pentTouched->v.netname),
		pentTouched->v.message ? Text(globals, pentTouched->v.message) : NULL);
	return 1;
}

static edict_t *FindLandmark(const char *name, const enginefuncs_t *eng)
{
	edict_t *ent = NULL;
	/* the search answers the world when nothing more matches */
	while ((ent = eng->pfnFindEntityByString(ent, "targetname", name)) != NULL && eng->pfnIndexOfEdict(ent) != 0)
	{
		if (!ent->free && !strcmp(eng->pfnSzFromIndex(ent->v.classname), "info_landmark"))
			return ent;
	}
	return NULL;
}

static int Moves(const edict_t *pent)
{
	switch (pent->v.movetype)
	{
	case MOVE_WALK:
	case MOVE_STEP:
	case MOVE_FLY:
	case MOVE_TOSS:
	case MOVE_FLYMISSILE:
	case MOVETYPE_BOUNCE:
		return 1;
	default:
		return 0;
	}
}

/* sets the connection bit of every entity that goes with the player through it */
static void MarkTravellers(SAVERESTOREDATA *pSaveData, int connection)
{
	const float *spot = pSaveData->levelList[connection].vecLandmarkOrigin;
	for (int i = 1; i < pSaveData->tableCount; i++)
	{
		ENTITYTABLE *row = &pSaveData->pTable[i];
		const edict_t *pent = row->pent;
		if (!pent || pent->free || !Moves(pent))
			continue;
		float d2 = 0.0f;
		for (int k = 0; k < 3; k++)
			d2 += (pent->v.origin[k] - spot[k]) * (pent->v.origin[k] - spot[k]);
		if (d2 <= TRANSITION_RADIUS * TRANSITION_RADIUS)
			row->flags |= 1 << connection;
	}
}

void Levels_ParmsChangeLevel(const enginefuncs_t *eng, globalvars_t *globals)
{
	SAVERESTOREDATA *pSaveData = globals ? (SAVERESTOREDATA *)globals->pSaveData : NULL;
	if (!pSaveData)
		return;

	edict_t *trigger = NULL;
	int count = 0;
	while ((trigger = eng->pfnFindEntityByString(trigger, "classname", "trigger_changelevel")) != NULL &&
		eng->pfnIndexOfEdict(trigger) != 0 && count < MAX_LEVEL_CONNECTIONS)
	{
		if (trigger->free || !trigger->v.netname || !trigger->v.message)
			continue;
		const char *map = Text(globals, trigger->v.netname);
		const char *mark = Text(globals, trigger->v.message);
		edict_t *landmark = FindLandmark(mark, eng);
		if (!landmark)
		{
			eng->pfnAlertMessage(at_error, "trigger_changelevel to %s: no landmark %s\n", map, mark);
			continue;
		}
		int known = 0;
		for (int i = 0; i < count; i++)
			if (!strcmp(pSaveData->levelList[i].mapName, map) && !strcmp(pSaveData->levelList[i].landmarkName, mark))
				known = 1;
		if (known || strlen(map) >= sizeof(pSaveData->levelList[0].mapName) ||
			strlen(mark) >= sizeof(pSaveData->levelList[0].landmarkName))
			continue;
		LEVELLIST *link = &pSaveData->levelList[count];
		strcpy(link->mapName, map);
		strcpy(link->landmarkName, mark);
		link->pentLandmark = landmark;
		memcpy(link->vecLandmarkOrigin, landmark->v.origin, sizeof(vec3_t));
		if (pSaveData->pTable)
			MarkTravellers(pSaveData, count);
		count++;
	}
	pSaveData->connectionCount = count;
}

/* --- the "GameHeader" block ------------------------------------------------------- */

/*
 * The engine reads the head of a saved game without the library, so this
 * block keeps one layout: a block record (int16 size 2, int16 token of the
 * block's name, the field count in its first byte) and one field record per
 * field that is not all zero (int16 size, int16 token of the name, the bytes).
 */

static int HeaderFieldSize(const TYPEDESCRIPTION *f)
{
	const int count = f->fieldSize > 0 ? f->fieldSize : 0;
	switch (f->fieldType)
	{
	case FIELD_CHARACTER:
		return count;
	case FIELD_INTEGER:
	case FIELD_FLOAT:
		return 4 * count;
	default:
		return 0; /* the header holds only texts and numbers */
	}
}

void Levels_WriteGameHeader(SAVERESTOREDATA *s, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int count)
{
	const byte *base = (const byte *)pBaseData;
	int written = 0;
	for (int i = 0; i < count; i++)
	{
		const int size = HeaderFieldSize(&pFields[i]);
		if (size && !Save_AllZero(base + pFields[i].fieldOffset, size))
			written++;
	}
	const int block = Save_Token(s, pname);
	if (block < 0)
	{
		Save_Fail(s);
		return;
	}
	Save_PutU16(s, 2);
	Save_PutU16(s, block);
	Save_PutU16(s, written);
	for (int i = 0; i < count; i++)
	{
		const int size = HeaderFieldSize(&pFields[i]);
		const int token = size ? Save_Token(s, pFields[i].fieldName) : -1;
		if (!size || Save_AllZero(base + pFields[i].fieldOffset, size))
			continue;
		if (token < 0)
		{
			Save_Fail(s);
			return;
		}
		Save_PutU16(s, size);
		Save_PutU16(s, token);
		Save_Put(s, base + pFields[i].fieldOffset, size);
	}
}

static int SameName(const char *a, const char *b)
{
	for (; *a && *b; a++, b++)
	{
		const int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
		const int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
		if (ca != cb)
			return 0;
	}
	return *a == *b;
}

void Levels_ReadGameHeader(SAVERESTOREDATA *s, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int count)
{
	byte *base = (byte *)pBaseData;
	const int blockSize = (short)Save_TakeU16(s); /* signed, as the engine writes them */
	const char *block = Save_TokenName(s, (short)Save_TakeU16(s));
	const byte *head = blockSize >= 1 && block && SameName(block, pname) ? Save_Take(s, blockSize) : NULL;
	if (!head)
	{
		Save_Fail(s);
		return;
	}
	const int fields = head[0];
	for (int n = 0; n < fields; n++)
	{
		const int size = (short)Save_TakeU16(s);
		const char *name = Save_TokenName(s, (short)Save_TakeU16(s));
		const byte *data = Save_Take(s, size);
		if (!data)
			return;
		for (int i = 0; name && i < count; i++)
		{
			const int room = HeaderFieldSize(&pFields[i]);
			if (!room || !SameName(pFields[i].fieldName, name))
				continue;
			byte *field = base + pFields[i].fieldOffset;
			memset(field, 0, (size_t)room);
			memcpy(field, data, (size_t)(size < room ? size : room));
			if (pFields[i].fieldType == FIELD_CHARACTER)
				field[room - 1] = 0; /* a text from a file ends inside its field */
		}
	}
}

void Levels_SaveWriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	if (pSaveData && pname && pBaseData && pFields && !strcmp(pname, "GameHeader"))
		Levels_WriteGameHeader(pSaveData, pname, pBaseData, pFields, fieldCount);
	else
		Game_SaveWriteFields(pSaveData, pname, pBaseData, pFields, fieldCount);
}

void Levels_SaveReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	if (pSaveData && pname && pBaseData && pFields && !strcmp(pname, "GameHeader"))
		Levels_ReadGameHeader(pSaveData, pname, pBaseData, pFields, fieldCount);
	else
		Game_SaveReadFields(pSaveData, pname, pBaseData, pFields, fieldCount);
}
