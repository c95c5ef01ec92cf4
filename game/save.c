/*
 * save.c - the sample game's save slots: its entities, its global state and
 * the engine's own records, as named blocks in the engine's save buffer.
 * A block is its name token, its field count, then per field a name token,
 * a byte size and the bytes (all-zero fields are left out). A read that
 * does not fit the area or the field marks the whole area used, which the
 * engine takes as a refused file.
 */
#include <stddef.h>
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "game.h"

#define SAVE_STRING_MAX 1024 /* bytes of one saved text field */
#define MAX_GLOBAL_ENTS 64   /* entries of the global-entity list */

#define FIELD(rec, name, type)                      \
	{                                               \
		type, #name, (int)offsetof(rec, name), 1, 0 \
	}
#define ARRAY(rec, name, type, count)                   \
	{                                                   \
		type, #name, (int)offsetof(rec, name), count, 0 \
	}
#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* the entity variables a level keeps; "classname" and "globalname" are read by name across levels */
static TYPEDESCRIPTION gEntvars[] = {
	FIELD(entvars_t, classname, FIELD_STRING),
	{ FIELD_STRING, "globalname", (int)offsetof(entvars_t, globalname), 1, 1 },
	FIELD(entvars_t, origin, FIELD_POSITION_VECTOR),
	FIELD(entvars_t, oldorigin, FIELD_POSITION_VECTOR),
	FIELD(entvars_t, velocity, FIELD_VECTOR),
	FIELD(entvars_t, movedir, FIELD_VECTOR),
	FIELD(entvars_t, angles, FIELD_VECTOR),
	FIELD(entvars_t, avelocity, FIELD_VECTOR),
	FIELD(entvars_t, v_angle, FIELD_VECTOR),
	FIELD(entvars_t, ideal_yaw, FIELD_FLOAT),
	FIELD(entvars_t, yaw_speed, FIELD_FLOAT),
	FIELD(entvars_t, modelindex, FIELD_INTEGER),
	FIELD(entvars_t, model, FIELD_MODELNAME),
	FIELD(entvars_t, absmin, FIELD_POSITION_VECTOR),
	FIELD(entvars_t, absmax, FIELD_POSITION_VECTOR),
	FIELD(entvars_t, mins, FIELD_VECTOR),
	FIELD(entvars_t, maxs, FIELD_VECTOR),
	FIELD(entvars_t, size, FIELD_VECTOR),
	FIELD(entvars_t, ltime, FIELD_TIME),
	FIELD(entvars_t, nextthink, FIELD_TIME),
	FIELD(entvars_t, movetype, FIELD_INTEGER),
	FIELD(entvars_t, solid, FIELD_INTEGER),
	FIELD(entvars_t, skin, FIELD_INTEGER),
	FIELD(entvars_t, body, FIELD_INTEGER),
	FIELD(entvars_t, effects, FIELD_INTEGER),
	FIELD(entvars_t, gravity, FIELD_FLOAT),
	FIELD(entvars_t, friction, FIELD_FLOAT),
	FIELD(entvars_t, light_level, FIELD_INTEGER),
	FIELD(entvars_t, sequence, FIELD_INTEGER),
	FIELD(entvars_t, frame, FIELD_FLOAT),
	FIELD(entvars_t, framerate, FIELD_FLOAT),
	FIELD(entvars_t, scale, FIELD_FLOAT),
	FIELD(entvars_t, rendermode, FIELD_INTEGER),
	FIELD(entvars_t, renderamt, FIELD_FLOAT),
	FIELD(entvars_t, rendercolor, FIELD_VECTOR),
	FIELD(entvars_t, renderfx, FIELD_INTEGER),
	FIELD(entvars_t, health, FIELD_FLOAT),
	FIELD(entvars_t, frags, FIELD_FLOAT),
	FIELD(entvars_t, takedamage, FIELD_FLOAT),
	FIELD(entvars_t, deadflag, FIELD_INTEGER),
	FIELD(entvars_t, view_ofs, FIELD_VECTOR),
	FIELD(entvars_t, enemy, FIELD_EDICT),
	FIELD(entvars_t, aiment, FIELD_EDICT),
	FIELD(entvars_t, owner, FIELD_EDICT),
	FIELD(entvars_t, groundentity, FIELD_EDICT),
	FIELD(entvars_t, spawnflags, FIELD_INTEGER),
	FIELD(entvars_t, flags, FIELD_INTEGER),
	FIELD(entvars_t, colormap, FIELD_INTEGER),
	FIELD(entvars_t, team, FIELD_INTEGER),
	FIELD(entvars_t, max_health, FIELD_FLOAT),
	FIELD(entvars_t, target, FIELD_STRING),
	FIELD(entvars_t, targetname, FIELD_STRING),
	FIELD(entvars_t, netname, FIELD_STRING),
	FIELD(entvars_t, message, FIELD_STRING),
	FIELD(entvars_t, dmg, FIELD_FLOAT),
	FIELD(entvars_t, speed, FIELD_FLOAT),
	FIELD(entvars_t, iuser1, FIELD_INTEGER),
	FIELD(entvars_t, iuser2, FIELD_INTEGER),
	FIELD(entvars_t, fuser1, FIELD_FLOAT),
	FIELD(entvars_t, vuser1, FIELD_VECTOR),
	FIELD(entvars_t, euser1, FIELD_EDICT),
};

/* the library's own object; its class comes from the class that made the entity, never from the file */
static TYPEDESCRIPTION gGameEntity[] = {
	FIELD(game_entity_t, inhibit, FIELD_INTEGER),
	FIELD(game_entity_t, removeme, FIELD_INTEGER),
	FIELD(game_entity_t, thinks, FIELD_INTEGER),
	FIELD(game_entity_t, pos1, FIELD_POSITION_VECTOR),
	FIELD(game_entity_t, pos2, FIELD_POSITION_VECTOR),
	FIELD(game_entity_t, wait, FIELD_FLOAT),
	FIELD(game_entity_t, lip, FIELD_FLOAT),
	FIELD(game_entity_t, state, FIELD_INTEGER),
	FIELD(game_entity_t, reported, FIELD_INTEGER),
};

/* one global entity: which level holds it, and whether it is on */
typedef struct
{
	char name[64];
	char levelName[32];
	int state;
} globalentity_t;

typedef struct
{
	int count;
} globalcount_t;

static globalentity_t g_globals[MAX_GLOBAL_ENTS];
static int g_globalCount;

static TYPEDESCRIPTION gGlobalCount[] = {
	FIELD(globalcount_t, count, FIELD_INTEGER),
};

static TYPEDESCRIPTION gGlobalEntity[] = {
	ARRAY(globalentity_t, name, FIELD_CHARACTER, 64),
	ARRAY(globalentity_t, levelName, FIELD_CHARACTER, 32),
	FIELD(globalentity_t, state, FIELD_INTEGER),
};

/* --- the buffer ---------------------------------------------------------------- */

/* set by a read or write that did not fit; a block that ends exactly at the
   end of the area is whole, so the flag, not the position, tells */
static int g_failed;

static int Failed(const SAVERESTOREDATA *s)
{
	(void)s;
	return g_failed;
}

void Save_Fail(SAVERESTOREDATA *s)
{
	g_failed = 1;
	s->size = s->bufferSize; /* the engine refuses what this record holds */
}

int Save_Room(const SAVERESTOREDATA *s)
{
	return s->bufferSize - s->size;
}

void Save_Put(SAVERESTOREDATA *s, const void *data, int n)
{
	if (n < 0 || n > Save_Room(s))
	{
		Save_Fail(s);
		return;
	}
	memcpy(s->pCurrentData, data, (size_t)n);
	s->pCurrentData += n;
	s->size += n;
}

void Save_PutU16(SAVERESTOREDATA *s, int v)
{
	const byte b[2] = { (byte)(v & 0xFF), (byte)((v >> 8) & 0xFF) };
	Save_Put(s, b, 2);
}

/* the next n bytes in place, or NULL (and the read failed) */
const byte *Save_Take(SAVERESTOREDATA *s, int n)
{
	if (n < 0 || n > Save_Room(s))
	{
		Save_Fail(s);
		return NULL;
	}
	const byte *p = (const byte *)s->pCurrentData;
	s->pCurrentData += n;
	s->size += n;
	return p;
}

int Save_TakeU16(SAVERESTOREDATA *s)
{
	const byte *p = Save_Take(s, 2);
	return p ? p[0] | (p[1] << 8) : -1;
}

/* --- tokens ------------------------------------------------------------------------ */

static unsigned int HashName(const char *name)
{
	unsigned int h = 2166136261u;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++)
		h = (h ^ *p) * 16777619u;
	return h;
}

/* the slot of a name, given one when it has none; -1 when the table is full */
int Save_Token(SAVERESTOREDATA *s, const char *name)
{
	if (!s->pTokens || s->tokenCount <= 0 || s->tokenCount > 0xFFFF)
		return -1;
	const unsigned int start = HashName(name) % (unsigned int)s->tokenCount;
	for (int i = 0; i < s->tokenCount; i++)
	{
		const int slot = (int)((start + (unsigned int)i) % (unsigned int)s->tokenCount);
		if (!s->pTokens[slot])
		{
			s->pTokens[slot] = (char *)name; /* the names are the library's and the engine's constants */
			return slot;
		}
		if (!strcmp(s->pTokens[slot], name))
			return slot;
	}
	return -1;
}

const char *Save_TokenName(const SAVERESTOREDATA *s, int token)
{
	if (token < 0 || token >= s->tokenCount || !s->pTokens)
		return NULL;
	return s->pTokens[token];
}

static void PutToken(SAVERESTOREDATA *s, const char *name)
{
	const int token = Save_Token(s, name);
	if (token < 0)
		Save_Fail(s);
	else
		Save_PutU16(s, token);
}

/* --- fields ----------------------------------------------------------------------- */

/* bytes of one element as it lies in the record */
static int ElementSize(FIELDTYPE type)
{
	switch (type)
	{
	case FIELD_FLOAT:
	case FIELD_TIME:
	case FIELD_INTEGER:
	case FIELD_BOOLEAN:
	case FIELD_STRING:
	case FIELD_MODELNAME:
	case FIELD_SOUNDNAME:
		return 4;
	case FIELD_VECTOR:
	case FIELD_POSITION_VECTOR:
		return 12;
	case FIELD_SHORT:
		return 2;
	case FIELD_CHARACTER:
		return 1;
	case FIELD_EDICT:
		return (int)sizeof(edict_t *);
	default:
		return 0; /* not saved: pointers, functions, handles of other libraries */
	}
}

static int IsText(FIELDTYPE type)
{
	return type == FIELD_STRING || type == FIELD_MODELNAME || type == FIELD_SOUNDNAME;
}

static const char *Text(string_t s)
{
	return gpGlobals && gpGlobals->pStringBase ? gpGlobals->pStringBase + s : "";
}

/* the entity-table row of an edict, -1 for none */
static int RowOf(const SAVERESTOREDATA *s, const edict_t *e)
{
	if (!e || !s->pTable)
		return -1;
	const int guess = g_engfuncs.pfnIndexOfEdict ? g_engfuncs.pfnIndexOfEdict(e) : -1;
	if (guess >= 0 && guess < s->tableCount && s->pTable[guess].pent == e)
		return guess;
	for (int i = 0; i < s->tableCount; i++)
		if (s->pTable[i].pent == e)
			return i;
	return -1;
}

int Save_AllZero(const byte *p, int n)
{
	for (int i = 0; i < n; i++)
		if (p[i])
			return 0;
	return 1;
}

static void WriteField(SAVERESTOREDATA *s, const TYPEDESCRIPTION *f, const byte *base)
{
	const int esize = ElementSize(f->fieldType), count = f->fieldSize > 0 ? f->fieldSize : 0;
	const byte *p = base + f->fieldOffset;
	if (!esize || !count || Save_AllZero(p, esize * count))
		return;

	PutToken(s, f->fieldName);
	if (IsText(f->fieldType))
	{
		int total = 0;
		for (int i = 0; i < count; i++)
		{
			string_t str;
			memcpy(&str, p + 4 * i, 4);
			total += (int)strlen(Text(str)) + 1;
		}
		if (total > SAVE_STRING_MAX)
		{
			Save_Fail(s);
			return;
		}
		Save_PutU16(s, total);
		for (int i = 0; i < count; i++)
		{
			string_t str;
			memcpy(&str, p + 4 * i, 4);
			const char *text = Text(str);
			Save_Put(s, text, (int)strlen(text) + 1);
		}
		return;
	}
	if (f->fieldType == FIELD_EDICT)
	{
		Save_PutU16(s, 4 * count);
		for (int i = 0; i < count; i++)
		{
			edict_t *e;
			memcpy(&e, p + sizeof(edict_t *) * (size_t)i, sizeof(e));
			const int row = RowOf(s, e);
			Save_Put(s, &row, 4);
		}
		return;
	}

	Save_PutU16(s, esize * count);
	if (f->fieldType == FIELD_TIME || f->fieldType == FIELD_POSITION_VECTOR)
	{
		/* times relative to the record's time base, positions to its landmark */
		const int floats = esize / 4 * count;
		for (int i = 0; i < floats; i++)
		{
			float v;
			memcpy(&v, p + 4 * i, 4);
			if (f->fieldType == FIELD_TIME && v != 0.0f)
				v -= s->time;
			else if (f->fieldType == FIELD_POSITION_VECTOR && s->fUseLandmark)
				v -= s->vecLandmarkOffset[i % 3];
			Save_Put(s, &v, 4);
		}
		return;
	}
	Save_Put(s, p, esize * count);
}

static void WriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	if (!pSaveData || !pname || !pBaseData || !pFields || fieldCount <= 0)
		return;
	const byte *base = (const byte *)pBaseData;
	int written = 0;
	for (int i = 0; i < fieldCount; i++)
	{
		const TYPEDESCRIPTION *f = &pFields[i];
		const int esize = ElementSize(f->fieldType);
		if (esize && f->fieldSize > 0 && !Save_AllZero(base + f->fieldOffset, esize * f->fieldSize))
			written++;
	}
	PutToken(pSaveData, pname);
	Save_PutU16(pSaveData, written);
	for (int i = 0; i < fieldCount; i++)
		WriteField(pSaveData, &pFields[i], base);
}

void Game_SaveWriteFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	g_failed = 0;
	WriteFields(pSaveData, pname, pBaseData, pFields, fieldCount);
}

static const TYPEDESCRIPTION *FindField(const TYPEDESCRIPTION *fields, int count, const char *name)
{
	for (int i = 0; i < count; i++)
		if (fields[i].fieldName && !strcmp(fields[i].fieldName, name))
			return &fields[i];
	return NULL;
}

/* the bytes of one stored field into the record; 0 when they do not fit it */
static int ReadField(SAVERESTOREDATA *s, const TYPEDESCRIPTION *f, byte *base, const byte *data, int size)
{
	const int esize = ElementSize(f->fieldType), count = f->fieldSize > 0 ? f->fieldSize : 0;
	byte *p = base + f->fieldOffset;
	if (!esize || !count)
		return 1; /* a field this library does not keep */

	if (IsText(f->fieldType))
	{
		int pos = 0;
		for (int i = 0; i < count; i++)
		{
			const byte *end = pos < size ? (const byte *)memchr(data + pos, 0, (size_t)(size - pos)) : NULL;
			if (!end)
				return 0;
			const string_t str = data[pos] ? g_engfuncs.pfnAllocString((const char *)data + pos) : 0;
			memcpy(p + 4 * i, &str, 4);
			pos = (int)(end - data) + 1;
		}
		return pos == size;
	}
	if (f->fieldType == FIELD_EDICT)
	{
		if (size != 4 * count)
			return 0;
		for (int i = 0; i < count; i++)
		{
			int row;
			memcpy(&row, data + 4 * i, 4);
			edict_t *e = s->pTable && row >= 0 && row < s->tableCount ? s->pTable[row].pent : NULL;
			memcpy(p + sizeof(edict_t *) * (size_t)i, &e, sizeof(e));
		}
		return 1;
	}
	if (f->fieldType == FIELD_CHARACTER)
	{
		if (size > count)
			return 0;
		memcpy(p, data, (size_t)size);
		return 1;
	}
	if (size != esize * count)
		return 0;
	if (f->fieldType == FIELD_TIME || f->fieldType == FIELD_POSITION_VECTOR)
	{
		const int floats = esize / 4 * count;
		for (int i = 0; i < floats; i++)
		{
			float v;
			memcpy(&v, data + 4 * i, 4);
			if (f->fieldType == FIELD_TIME && v != 0.0f)
				v += s->time;
			else if (f->fieldType == FIELD_POSITION_VECTOR && s->fUseLandmark)
				v += s->vecLandmarkOffset[i % 3];
			memcpy(p + 4 * i, &v, 4);
		}
		return 1;
	}
	memcpy(p, data, (size_t)size);
	return 1;
}

static void ReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	if (!pSaveData || !pname || !pBaseData || !pFields || fieldCount <= 0)
		return;
	byte *base = (byte *)pBaseData;
	const char *name = Save_TokenName(pSaveData, Save_TakeU16(pSaveData));
	if (!name || strcmp(name, pname))
	{
		Save_Fail(pSaveData);
		return;
	}
	const int stored = Save_TakeU16(pSaveData);
	if (stored < 0)
		return;

	/* what the block leaves out was zero when it was written */
	for (int i = 0; i < fieldCount; i++)
	{
		const int esize = ElementSize(pFields[i].fieldType);
		if (esize && pFields[i].fieldSize > 0)
			memset(base + pFields[i].fieldOffset, 0, (size_t)esize * (size_t)pFields[i].fieldSize);
	}

	for (int i = 0; i < stored && !Failed(pSaveData); i++)
	{
		const char *fieldName = Save_TokenName(pSaveData, Save_TakeU16(pSaveData));
		const int size = Save_TakeU16(pSaveData);
		const byte *data = Save_Take(pSaveData, size);
		if (!fieldName || !data)
		{
			Save_Fail(pSaveData);
			return;
		}
		const TYPEDESCRIPTION *f = FindField(pFields, fieldCount, fieldName);
		if (f && !ReadField(pSaveData, f, base, data, size))
		{
			Save_Fail(pSaveData);
			return;
		}
	}
}

void Game_SaveReadFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
	g_failed = 0;
	ReadFields(pSaveData, pname, pBaseData, pFields, fieldCount);
}

/* --- entities ---------------------------------------------------------------------- */

static game_entity_t *ObjectOf(edict_t *pent)
{
	return (game_entity_t *)pent->pvPrivateData;
}

/* the global-entity list keeps which level holds each named entity */
static void NoteGlobal(edict_t *pent)
{
	const char *name = Text(pent->v.globalname), *level = Text(gpGlobals->mapname);
	int i;
	for (i = 0; i < g_globalCount; i++)
		if (!strcmp(g_globals[i].name, name))
			break;
	if (i == g_globalCount)
	{
		if (g_globalCount == MAX_GLOBAL_ENTS)
			return;
		g_globalCount++;
		memset(&g_globals[i], 0, sizeof(g_globals[i]));
		strncpy(g_globals[i].name, name, sizeof(g_globals[i].name) - 1);
	}
	memset(g_globals[i].levelName, 0, sizeof(g_globals[i].levelName));
	strncpy(g_globals[i].levelName, level, sizeof(g_globals[i].levelName) - 1);
	g_globals[i].state = 1;
}

void Game_Save(edict_t *pent, SAVERESTOREDATA *pSaveData)
{
	if (!pent || !pSaveData || !pSaveData->pTable || pSaveData->currentIndex < 0 ||
		pSaveData->currentIndex >= pSaveData->tableCount)
		return;
	ENTITYTABLE *row = &pSaveData->pTable[pSaveData->currentIndex];
	if (pent->free || !pent->v.classname || (pent->v.flags & ENTFLAG_REMOVE))
		return; /* nothing to keep: the row stays empty */

	g_failed = 0;
	row->location = pSaveData->size;
	WriteFields(pSaveData, "ENTVARS", &pent->v, gEntvars, COUNT_OF(gEntvars));
	game_entity_t *obj = ObjectOf(pent);
	if (obj)
		WriteFields(pSaveData, "GAMEENT", obj, gGameEntity, COUNT_OF(gGameEntity));
	row->size = pSaveData->size - row->location;
	row->classname = pent->v.classname;
	if (pent->v.globalname)
	{
		row->flags |= ETABLE_GLOBAL;
		NoteGlobal(pent);
	}
}

/* puts a restored entity back into the world where its variables say */
static void Relink(edict_t *pent)
{
	if (!g_engfuncs.pfnIndexOfEdict || g_engfuncs.pfnIndexOfEdict(pent) == 0)
		return; /* the world is the engine's */
	const char *model = pent->v.model ? Text(pent->v.model) : "";
	vec3_t mins, maxs;
	memcpy(mins, pent->v.mins, sizeof(mins));
	memcpy(maxs, pent->v.maxs, sizeof(maxs));
	if (model[0] == '*')
		g_engfuncs.pfnSetModel(pent, model); /* a brush model: the level's own, always precached */
	g_engfuncs.pfnSetSize(pent, mins, maxs);
	g_engfuncs.pfnSetOrigin(pent, pent->v.origin);
}

int Game_Restore(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity)
{
	if (!pent || !pSaveData)
		return -1;
	edict_t *self = pent->v.pContainingEntity;
	const string_t classname = pent->v.classname;
	g_failed = 0;
	ReadFields(pSaveData, "ENTVARS", &pent->v, gEntvars, COUNT_OF(gEntvars));
	game_entity_t *obj = ObjectOf(pent);
	if (obj && !Failed(pSaveData))
		ReadFields(pSaveData, "GAMEENT", obj, gGameEntity, COUNT_OF(gGameEntity));
	pent->v.pContainingEntity = self;
	if (Failed(pSaveData))
		return -1;
	/* the class that was created for the row stays the entity's class */
	if (!pent->v.classname || strcmp(Text(pent->v.classname), Text(classname)))
		pent->v.classname = classname;
	Relink(pent);
	return globalEntity ? 1 : 0;
}

/* a player is an entity like any other while the level is saved and restored */
ORVO_EXPORT void player(entvars_t *pev)
{
	(void)pev;
}

/* --- global state ----------------------------------------------------------------- */

void Game_SaveGlobalState(SAVERESTOREDATA *pSaveData)
{
	globalcount_t count = { g_globalCount };
	g_failed = 0;
	WriteFields(pSaveData, "GLOBAL", &count, gGlobalCount, COUNT_OF(gGlobalCount));
	for (int i = 0; i < g_globalCount; i++)
		WriteFields(pSaveData, "GENT", &g_globals[i], gGlobalEntity, COUNT_OF(gGlobalEntity));
}

void Game_RestoreGlobalState(SAVERESTOREDATA *pSaveData)
{
	globalcount_t count;
	globalentity_t read[MAX_GLOBAL_ENTS];
	g_failed = 0;
	ReadFields(pSaveData, "GLOBAL", &count, gGlobalCount, COUNT_OF(gGlobalCount));
	if (Failed(pSaveData) || count.count < 0 || count.count > MAX_GLOBAL_ENTS)
	{
		Save_Fail(pSaveData);
		return;
	}
	for (int i = 0; i < count.count; i++)
	{
		ReadFields(pSaveData, "GENT", &read[i], gGlobalEntity, COUNT_OF(gGlobalEntity));
		if (Failed(pSaveData))
			return; /* the list stays as it was */
		read[i].name[sizeof(read[i].name) - 1] = '\0';
		read[i].levelName[sizeof(read[i].levelName) - 1] = '\0';
	}
	memcpy(g_globals, read, sizeof(globalentity_t) * (size_t)count.count);
	g_globalCount = count.count;
}

void Game_ResetGlobalState(void)
{
	memset(g_globals, 0, sizeof(g_globals));
	g_globalCount = 0;
}
