/*
 * sv_spawn.cpp - a level's entities from map entity text: the text chosen
 * (the world's lump or a "maps/%s.ent" patch), each block turned into an
 * edict whose game object the library makes by class, its keys delivered and
 * the entity spawned; the map checks and the patch writer, which read the
 * entity lump of maps that are not loaded. The first block is the world.
 */
#include "sv_game.h"
#include "server.h"
#include "const.h"
#include "bsp_header.h"
#include "com_parse.h"
#include "com_state.h"
#include "crtlib.h"
#include "host_error.h"
#include "system.h"
#include "zone.h"
#include "cvar.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns entity text into spawned edicts, and also inspects map files on disk. SV_SpawnEntities
// prepares the world edict and the globals, then SV_LoadFromFile walks the text block by block:
// SV_ParseEdict collects the pairs, creates the object and delivers the keys, and the library's
// spawn call finishes the entity. Both advance the same text pointer. The disk functions share
// SV_ReadEntityLump and touch no edict; their text comes from malloc, whereas level text belongs
// to the world model or is released with Mem_Free.
#define MAX_KEY_TOKEN   256   /* keys are cut to 255 characters */
#define MAX_VALUE_TOKEN 16384 /* one value of a map entity */
#define MIN_ENTITY_LUMP 10    /* a lump of 9 bytes or fewer holds no entity */

/* --- choosing the text -------------------------------------------------------------- */

char *SV_EntityScript(void)
{
	if (!sv.worldmodel)
		return NULL;

	string entfile;
	Q_strncpy(entfile, sv.worldmodel->name, sizeof(entfile));
	char *ext = strrchr(entfile, '.');
	// A dot inside a folder name is not an extension: in "maps/a.b/c" the last dot is followed by
	// a slash, so nothing is cut.
	if (ext && !strchr(ext, '/'))
		*ext = '\0';
	Q_strncat(entfile, ".ent", sizeof(entfile));

	fs_offset_t patchtime = FS_FileTime(entfile, true);
	if (patchtime == -1)
		return sv.worldmodel->entities;
	fs_offset_t maptime = FS_FileTime(sv.worldmodel->name, false);
	// Equal times keep the patch. As unsigned values a map time of -1 becomes the largest number,
	// so the patch then counts as older.
	if ((uint64_t)maptime > (uint64_t)patchtime)
	{
		MsgDev(D_INFO, "^1Entity patch %s is older than BSP. Ignored.\n", entfile);
		return sv.worldmodel->entities;
	}
	char *text = (char *)FS_LoadFile(entfile, NULL, true);
	if (!text)
		return sv.worldmodel->entities;
	MsgDev(D_INFO, "^2Read entity patch:^7 %s\n", entfile);
	// This text is the caller's to free, while the returns above lend the world model's own;
	// SV_SpawnEntities tells them apart by comparing pointers.
	return text;
}

/* --- reading one block ---------------------------------------------------------------- */

typedef struct
{
	int count;
	KeyValueData pairs[MAX_ENTITY_PAIRS];
} entpairs_t;

static entpairs_t sv_pairs; /* one block at a time: spawning does not nest */

static void SV_FreePairs(entpairs_t *p)
{
	for (int i = 0; i < p->count; i++)
	{
		Mem_Free((void *)p->pairs[i].szKeyName);
		Mem_Free((void *)p->pairs[i].szValue);
	}
	p->count = 0;
}

static void SV_ParseError(entpairs_t *p, const char *message)
{
	// The pairs go first, because the callers count on Host_Error not returning.
	SV_FreePairs(p);
	Host_Error("%s", message);
}

static char *SV_CopyText(const char *text)
{
	size_t len = strlen(text) + 1;
	char *copy = (char *)Mem_Alloc(com.mempool, len);
	memcpy(copy, text, len);
	return copy;
}

/* the keys the library knows under another name */
static void SV_RewritePair(edict_t *ent, KeyValueData *pkvd)
{
	if (!strcmp(pkvd->szKeyName, "angle"))
	{
		// One number becomes three angles: "90" gives "0 90 0" if pitch and roll are 0, since
		// those two are kept from the edict. -1 and -2 are special values that set the pitch to
		// -90 and 90; other negative numbers give "0 0 0". The cast drops fractions, so -1.5
		// counts as -1.
		float a = Q_atof(pkvd->szValue);
		char value[64];
		if (a >= 0.0f)
			Q_snprintf(value, sizeof(value), "%g %g %g", ent->v.angles[0], a, ent->v.angles[2]);
		else if ((int)a == -1)
			Q_strncpy(value, "-90 0 0", sizeof(value));
		else if ((int)a == -2)
			Q_strncpy(value, "90 0 0", sizeof(value));
		else
			Q_strncpy(value, "0 0 0", sizeof(value));
		// Both strings are replaced by fresh copies, because SV_FreePairs later frees whatever the
		// pair holds.
		Mem_Free((void *)pkvd->szKeyName);
		Mem_Free((void *)pkvd->szValue);
		pkvd->szKeyName = SV_CopyText("angles");
		pkvd->szValue = SV_CopyText(value);
	}
	else if (!strcmp(pkvd->szKeyName, "light"))
	{
		Mem_Free((void *)pkvd->szKeyName);
		pkvd->szKeyName = SV_CopyText("light_level");
	}
}

// The caller has already taken the opening brace. Pairs are stored first and delivered later,
// because the class name may stand anywhere in the block and the object must exist before it can
// receive keys. False means that the block gave no usable entity; the pairs are freed then too.
qboolean SV_ParseEdict(char **pfile, edict_t *ent)
{
	static char keyname[MAX_KEY_TOKEN];
	static char value[MAX_VALUE_TOKEN];
	static char classname[MAX_KEY_TOKEN];
	entpairs_t *p = &sv_pairs;
	qboolean oldmap = world.version == 29;

	p->count = 0;
	classname[0] = '\0';
	while (p->count < MAX_ENTITY_PAIRS)
	{
		*pfile = COM_ParseFile(*pfile, keyname, sizeof(keyname));
		if (!*pfile)
			SV_ParseError(p, "ED_ParseEdict: EOF without closing brace\n");
		if (keyname[0] == '}')
			break;

		*pfile = COM_ParseFile(*pfile, value, sizeof(value));
		if (!*pfile)
			SV_ParseError(p, "ED_ParseEdict: EOF without closing brace\n");
		if (value[0] == '}')
			SV_ParseError(p, "ED_ParseEdict: closing brace without data\n");

		// Pairs dropped here take no slot and never reach the library; keys with a leading
		// underscore are dropped only for maps of version 29.
		if (!keyname[0] || !value[0] || !strcmp(keyname, "wad") || (oldmap && keyname[0] == '_'))
			continue;

		// The first classname decides the class; a second one is still stored and delivered like
		// any other key.
		if (!strcmp(keyname, "classname") && !classname[0])
			Q_strncpy(classname, value, sizeof(classname));

		KeyValueData *pkvd = &p->pairs[p->count++];
		pkvd->szClassName = classname;
		pkvd->szKeyName = SV_CopyText(keyname);
		pkvd->szValue = SV_CopyText(value);
		pkvd->fHandled = 0;
	}

	if (!classname[0])
	{
		SV_FreePairs(p);
		return false;
	}
	if (!SV_ValidClassName(classname))
	{
		MsgDev(D_ERROR, "SV_ParseEdict: bad class name %s\n", classname);
		SV_FreePairs(p);
		return false;
	}

	edict_t *made = SV_AllocPrivateData(ent, SV_AllocString(classname));
	// Creating the object runs library code, which may free the edict or mark it for removal, so
	// its state is checked before keys are delivered.
	if (!made || made->free || (made->v.flags & ENTFLAG_REMOVE))
	{
		SV_FreePairs(p);
		return false;
	}

	for (int i = 0; i < p->count; i++)
	{
		KeyValueData *pkvd = &p->pairs[i];
		// Rewriting waits until delivery so that "angle" sees the pitch and roll that earlier keys
		// of this block have already set.
		SV_RewritePair(ent, pkvd);
		if (!pkvd->fHandled)
		{
			pkvd->szClassName = classname;
			svgame.dllFuncs.pfnKeyValue(ent, pkvd);
		}
	}
	SV_FreePairs(p);
	return true;
}

/* --- spawning the blocks --------------------------------------------------------------- */

/* the spawner reads outside text: a map that wants more edicts than are left
   fails its level here, before the allocator's fatal error */
static edict_t *SV_AllocMapEdict(void)
{
	if (svgame.numEntities >= svgame.globals->maxEntities && SV_FreeEdictCount() == 0)
		Host_Error("SV_LoadFromFile: the map holds more entities than the %i edicts\n", svgame.globals->maxEntities);
	return SV_AllocEdict();
}

void SV_LoadFromFile(const char *mapname, char *entities)
{
	static char token[MAX_KEY_TOKEN];
	int inhibited = 0;
	qboolean first = true;

	// A non-zero result means that the text has been dealt with; the world's origin and angles are
	// still cleared at the end.
	if (svgame.physFuncs.SV_LoadEntities && svgame.physFuncs.SV_LoadEntities(mapname, entities))
		goto done; /* the library spawned them itself */

	while ((entities = COM_ParseFile(entities, token, sizeof(token))) != NULL)
	{
		if (token[0] != '{')
			Host_Error("ED_LoadFromFile: found %s when expecting {\n", token);

		// The world must be edict 0, which already exists, so only later blocks allocate one.
		edict_t *ent = first ? svgame.edicts : SV_AllocMapEdict();
		qboolean parsed = SV_ParseEdict(&entities, ent);
		if (first)
		{
			first = false;
			if (!parsed)
				Host_Error("ED_LoadFromFile: the map's first entity is not a world\n");
		}
		else if (!parsed)
		{
			// An edict that was already freed or is marked for removal must not be freed again
			// here.
			if (!ent->free && !(ent->v.flags & ENTFLAG_REMOVE) && !ent->v.classname)
				SV_FreeEdict(ent); /* a block without a class */
			continue;
		}

		// A result of -1 is a refusal to spawn, which is normal for any entity but the world. An
		// edict the library has marked for removal is not freed here.
		if (svgame.dllFuncs.pfnSpawn(ent) == -1 && !(ent->v.flags & ENTFLAG_REMOVE))
		{
			if (ent == svgame.edicts)
				Host_Error("ED_LoadFromFile: the world refused to spawn\n");
			SV_FreeEdict(ent);
			inhibited++;
		}
	}
	if (first)
		Host_Error("ED_LoadFromFile: the map has no entities\n");
	MsgDev(D_INFO, "SV_LoadFromFile: %i entities inhibited\n", inhibited);

done:
	// Keys or spawn code may have moved the world, so it is put back at zero whichever way the
	// entities were made.
	memset(svgame.edicts->v.origin, 0, sizeof(svgame.edicts->v.origin));
	memset(svgame.edicts->v.angles, 0, sizeof(svgame.edicts->v.angles));
}

void SV_SpawnEntities(const char *mapname, char *entities)
{
	static const char *const resetvars[] = {
		"sv_zmax",
		"sv_wateramp",
		"sv_wateralpha",
		"sv_skycolor_r",
		"sv_skycolor_g",
		"sv_skycolor_b",
		"sv_skyvec_x",
		"sv_skyvec_y",
		"sv_skyvec_z",
		"sv_skyname",
		"sv_skydir_x",
		"sv_skydir_y",
		"sv_skydir_z",
		"sv_skyangle",
		"sv_skyspeed",
	};

	MsgDev(D_NOTE, "SV_SpawnEntities( %s )\n", mapname);
	// These variables can carry values from the previous level, so the ones that exist return to
	// their defaults before the new entities set them.
	for (size_t i = 0; i < sizeof(resetvars) / sizeof(resetvars[0]); i++)
		if (Cvar_FindVar(resetvars[i]))
			Cvar_Reset(resetvars[i]);

	edict_t *ent = svgame.edicts;
	if (ent->free)
		SV_InitEdict(ent);
	ent->v.model = SV_MakeString(sv.model_precache[1]);
	ent->v.modelindex = 1;
	ent->v.solid = SOLID_BSP;
	ent->v.movetype = MOVETYPE_PUSH;

	svgame.movevars.fog_settings = 0;
	// The globals must be filled before SV_LoadFromFile: SV_AllocMapEdict tests against
	// maxEntities, and the library's spawn code can read the others.
	svgame.globals->maxEntities = SI.GameInfo ? SI.GameInfo->max_edicts : svgame.globals->maxEntities;
	svgame.globals->maxClients = sv_maxclients ? sv_maxclients->integer : 1;
	svgame.globals->mapname = SV_MakeString(sv.name);
	svgame.globals->startspot = SV_MakeString(sv.startspot);
	svgame.globals->time = (float)sv.time;

	SV_LoadFromFile(mapname, entities);

	// SV_LoadFromFile advances its own copy of the pointer, so entities still points to the start
	// of the text and can be compared and freed.
	if (!sv.worldmodel || entities != sv.worldmodel->entities)
		Mem_Free(entities); /* a patch file's text */

	MsgDev(D_NOTE, "Total %i entities spawned\n", svgame.numEntities);
}

/* --- maps that are not loaded ------------------------------------------------------- */

/* the entity lump of an open map: NULL with *flags telling why */
static char *SV_ReadEntityLump(file_t *f, const char *mapname, int *flags, fs_offset_t *length)
{
	byte header[4096];
	bspheader_t h;

	// Zeroing first means that a file shorter than the buffer leaves zeros behind its data, not
	// stack contents.
	memset(header, 0, sizeof(header));
	FS_Read(f, header, sizeof(header));
	if (!BSP_ReadHeader(header, sizeof(header), &h) || h.entitylump < 0)
	{
		*flags |= MAP_INVALID_VERSION;
		return NULL;
	}
	fs_offset_t ofs = h.fileofs[h.entitylump], len = h.filelen[h.entitylump];
	// This also catches negative lengths, so the cast to unsigned below is harmless. No flag is
	// set: a map with too short a lump still counts as existing.
	if (len < MIN_ENTITY_LUMP)
		return NULL;
	// Position and size come from the file, so they are checked before they decide an allocation
	// and a read.
	if (!BSP_LumpInside(&h, h.entitylump, FS_FileLength(f)) || (uint64_t)len > MAX_ENTITY_SCRIPT)
	{
		MsgDev(D_ERROR, "SV_ReadEntityScript: %s has a bad entity lump\n", mapname);
		return NULL;
	}
	char *text = (char *)malloc((size_t)len + 1); /* outside input: failing fails the check, not the server */
	if (!text)
	{
		MsgDev(D_ERROR, "SV_ReadEntityScript: no memory for the entities of %s\n", mapname);
		return NULL;
	}
	if (FS_Seek(f, ofs, SEEK_SET) != 0 || FS_Read(f, text, (size_t)len) != len)
	{
		free(text);
		return NULL;
	}
	text[len] = '\0';
	// The length leaves out the terminator, so SV_WriteEntityPatch writes exactly the bytes of the
	// lump.
	if (length)
		*length = len;
	return text;
}

char *SV_ReadEntityScript(const char *filename, int *flags)
{
	string bspname, entname;
	*flags = 0;
	if (!SV_ValidMapName(filename))
		return NULL;
	Q_snprintf(bspname, sizeof(bspname), "maps/%s.bsp", filename);
	Q_snprintf(entname, sizeof(entname), "maps/%s.ent", filename);

	file_t *f = FS_Open(bspname, "rb", false);
	if (!f)
		return NULL;
	*flags |= MAP_IS_EXIST;

	char *lump = SV_ReadEntityLump(f, filename, flags, NULL);
	FS_Close(f);
	// An unreadable header ends the check before any patch is considered; a map that merely lacks
	// a usable lump can still get its text from the patch.
	if (*flags & MAP_INVALID_VERSION)
		return NULL;

	fs_offset_t patchtime = FS_FileTime(entname, true);
	fs_offset_t maptime = FS_FileTime(bspname, false);
	// The patch must be strictly newer here, while SV_EntityScript also takes one of equal time.
	if (patchtime != -1 && (uint64_t)patchtime > (uint64_t)maptime)
	{
		fs_offset_t size = 0;
		byte *patch = FS_LoadFile(entname, &size, true);
		if (patch && (uint64_t)size <= MAX_ENTITY_SCRIPT)
		{
			// The patch is copied into malloc memory so that callers can release either text with
			// free. If it is too large or the copy fails, the lump is returned.
			char *text = (char *)malloc((size_t)size + 1);
			if (text)
			{
				memcpy(text, patch, (size_t)size);
				text[size] = '\0';
				Mem_Free(patch);
				free(lump);
				return text;
			}
		}
		if (patch)
			Mem_Free(patch);
	}
	return lump;
}

int SV_MapIsValid(const char *filename, const char *spawn_entity, const char *landmark_name)
{
	static char token[MAX_KEY_TOKEN];
	int flags = 0;
	char *text = SV_ReadEntityScript(filename, &flags);
	if (!text)
		return flags;

	qboolean need_landmark = landmark_name && landmark_name[0];
	// At developer levels above 1 the spawn point is reported without a search, provided that no
	// landmark was asked for.
	if (!need_landmark && Sys_DeveloperLevel() > 1)
	{
		free(text);
		return flags | MAP_HAS_SPAWNPOINT;
	}

	char *pfile = text;
	while ((pfile = COM_ParseFile(pfile, token, sizeof(token))) != NULL)
	{
		if (!strcmp(token, "classname"))
		{
			pfile = COM_ParseFile(pfile, token, sizeof(token));
			if (spawn_entity && !strcmp(token, spawn_entity))
			{
				// Spawn point and landmark may belong to different entities and come in either
				// order, so each branch stops the scan only when the other flag is already set.
				flags |= MAP_HAS_SPAWNPOINT;
				if (need_landmark && (flags & MAP_HAS_LANDMARK))
					break;
			}
		}
		else if (need_landmark && !strcmp(token, "targetname"))
		{
			pfile = COM_ParseFile(pfile, token, sizeof(token));
			if (!strcmp(token, landmark_name))
			{
				flags |= MAP_HAS_LANDMARK;
				if (flags & MAP_HAS_SPAWNPOINT)
					break;
			}
		}
		// The value read inside a branch may have ended the text, and the loop must not parse on
		// from NULL.
		if (!pfile)
			break;
	}
	free(text);
	return flags;
}

int pfnIsMapValid(const char *filename)
{
	const char *spawn = "";
	if (SI.GameInfo)
		spawn = (sv_maxclients && sv_maxclients->integer == 1) ? SI.GameInfo->sp_entity : SI.GameInfo->mp_entity;
	int flags = SV_MapIsValid(filename, spawn, NULL);
	// Both bits are required: a map that exists but lacks the spawn entity for this player count
	// gives 0.
	return (flags & (MAP_IS_EXIST | MAP_HAS_SPAWNPOINT)) == (MAP_IS_EXIST | MAP_HAS_SPAWNPOINT);
}

void SV_WriteEntityPatch(const char *filename)
{
	string bspname, entname;
	int flags = 0;
	if (!SV_ValidMapName(filename))
	{
		MsgDev(D_ERROR, "SV_WriteEntityPatch: bad map name\n");
		return;
	}
	Q_snprintf(bspname, sizeof(bspname), "maps/%s.bsp", filename);
	file_t *f = FS_Open(bspname, "rb", false);
	if (!f)
		return;
	fs_offset_t length = 0;
	// The lump is read directly, not through SV_ReadEntityScript, which could return the text of
	// an existing patch.
	char *lump = SV_ReadEntityLump(f, filename, &flags, &length);
	FS_Close(f);
	if (!lump)
		return;
	Q_snprintf(entname, sizeof(entname), "maps/%s.ent", filename);
	if (FS_WriteFile(entname, lump, length))
		Msg("Write 'maps/%s.ent'\n", filename);
	free(lump);
}
