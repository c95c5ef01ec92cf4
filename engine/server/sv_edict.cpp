/*
 * sv_edict.cpp - the edict array's rules (allocation, reuse after half a
 * second, dormant global entities, freeing), private data, the string pool
 * and the look-ups the game library makes on entities. The world (index 0)
 * and the player edicts are never freed for the library. Every string_t is a
 * signed 32-bit distance from pStringBase, which sits at the start of the
 * pool's own reserved address range so that every copy stays in reach.
 */
#include "sv_game.h"
#include "server.h"
#include "const.h"
#include "crtlib.h"
#include "host_error.h"
#include "system.h"
#include "zone.h"
#include "library.h"

#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

/* --- string pool ------------------------------------------------------------------ */

#define STRINGPOOL_COMMIT (64u << 10) /* pages are opened in steps of this many bytes */

// Bytes below used hold handed-out texts, bytes below committed can be touched, and the rest of
// the range is only reserved. The code keeps used <= committed <= MAX_STRINGPOOL. The base never
// moves while the pool lives, because a handle is a distance from it.
struct sv_stringpool_s
{
	char *base;       /* the reserved range; base[0] is the constant empty text */
	size_t used;      /* bytes handed out, the empty text included */
	size_t committed; /* bytes readable and writable from base on */
};

static sv_stringpool_t sv_strings;

qboolean SV_InitStringPool(void)
{
	// PROT_NONE claims the addresses without making them usable. Growth later only opens more
	// pages in place, so no text moves and no handle goes stale.
	void *range = mmap(NULL, MAX_STRINGPOOL, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (range == MAP_FAILED)
	{
		MsgDev(D_ERROR, "SV_InitStringPool: can't reserve the string pool\n");
		return false;
	}
	if (mprotect(range, STRINGPOOL_COMMIT, PROT_READ | PROT_WRITE) != 0)
	{
		munmap(range, MAX_STRINGPOOL);
		MsgDev(D_ERROR, "SV_InitStringPool: can't reserve the string pool\n");
		return false;
	}
	sv_strings.base = (char *)range;
	sv_strings.base[0] = '\0';
	// Offset 0 is taken by the empty text, so a zeroed string_t reads as "" and the first copy
	// gets handle 1.
	sv_strings.used = 1;
	sv_strings.committed = STRINGPOOL_COMMIT;
	svgame.stringspool = &sv_strings;
	if (svgame.globals)
		svgame.globals->pStringBase = sv_strings.base;
	return true;
}

void SV_FreeStringPool(void)
{
	if (sv_strings.base)
		munmap(sv_strings.base, MAX_STRINGPOOL);
	// A NULL base is what the other pool functions test for: SV_CopyString then gives NULL,
	// SV_MakeString 0 and SV_GetString an empty text.
	memset(&sv_strings, 0, sizeof(sv_strings));
	svgame.stringspool = NULL;
	if (svgame.globals)
		svgame.globals->pStringBase = NULL;
}

// Opened pages stay open and the old bytes stay in place until new copies overwrite them, so
// handles to earlier copies must not be used after this.
void SV_EmptyStringPool(void)
{
	if (!sv_strings.base)
		return;
	sv_strings.used = 1; /* the copies go; the empty text stays */
}

void SV_SetStringArrayMode(qboolean dynamic)
{
	(void)dynamic;
}

/* a copy of text in the pool, or NULL when the range is spent */
static const char *SV_CopyString(const char *text)
{
	size_t len = strlen(text) + 1;
	// Comparing with the room left, rather than adding len to used, cannot wrap around. It also
	// guarantees that need fits in the range.
	if (!sv_strings.base || len > MAX_STRINGPOOL - sv_strings.used)
		return NULL;
	size_t need = sv_strings.used + len;
	if (need > sv_strings.committed)
	{
		// The shortfall is rounded up to whole steps. With 65530 bytes used and a len of 20, need
		// is 65550, which is 14 past the first 65536, so one more step of 65536 is opened.
		size_t grow = ((need - sv_strings.committed) + STRINGPOOL_COMMIT - 1) / STRINGPOOL_COMMIT * STRINGPOOL_COMMIT;
		if (grow > MAX_STRINGPOOL - sv_strings.committed)
			grow = MAX_STRINGPOOL - sv_strings.committed;
		if (mprotect(sv_strings.base + sv_strings.committed, grow, PROT_READ | PROT_WRITE) != 0)
			return NULL;
		// Counted only once the pages are really open; a failed mprotect leaves the pool as it
		// was.
		sv_strings.committed += grow;
	}
	char *copy = sv_strings.base + sv_strings.used;
	memcpy(copy, text, len);
	sv_strings.used = need;
	return copy;
}

// Each call makes a new copy, even of a text already in the pool. With an empty pool "abc" gets
// handle 1 and used goes from 1 to 5, terminator included. A library that supplies its own
// pfnAllocString replaces all of this.
string_t SV_AllocString(const char *szValue)
{
	if (svgame.physFuncs.pfnAllocString)
		return svgame.physFuncs.pfnAllocString(szValue);
	if (!szValue || !szValue[0])
		return 0;
	const char *copy = SV_CopyString(szValue);
	if (!copy)
		Host_Error("SV_AllocString: the string pool is full\n");
	return (string_t)(copy - sv_strings.base);
}

// Within reach nothing is copied: the handle is the plain distance to the caller's own text,
// negative when that lies below the pool. Such a text must therefore stay in place and unchanged
// for as long as the handle is used.
string_t SV_MakeString(const char *szValue)
{
	if (svgame.physFuncs.pfnMakeString)
		return svgame.physFuncs.pfnMakeString(szValue);
	if (!szValue || !sv_strings.base)
		return 0;
	ptrdiff_t distance = szValue - sv_strings.base;
	if (distance >= INT32_MIN && distance <= INT32_MAX)
		return (string_t)distance;
	return SV_AllocString(szValue); /* out of a handle's reach: a copy that is */
}

const char *SV_GetString(string_t iString)
{
	if (svgame.physFuncs.pfnGetString)
		return svgame.physFuncs.pfnGetString(iString);
	if (!sv_strings.base)
		return "";
	// No range check is possible here, as a handle from SV_MakeString may rightly point outside
	// the pool. The caller must pass a handle made by the functions above.
	return sv_strings.base + iString;
}

/* --- edict numbers ------------------------------------------------------------------ */

edict_t *SV_EdictNum(int n, const char *file, int line)
{
	// The limit is maxEntities, not numEntities, so a slot that has not been handed out yet is
	// accepted too.
	if (!svgame.edicts || !svgame.globals || n < 0 || n >= svgame.globals->maxEntities)
		Host_Error("SV_EDICT_NUM: bad number %i (called at %s:%i)\n", n, file, line);
	return svgame.edicts + n;
}

int NUM_FOR_EDICT(const edict_t *e)
{
	return (int)(e - svgame.edicts);
}

qboolean SV_IsValidEdict(const edict_t *e)
{
	// The range is tested before e->free is read, so a pointer from outside the array is not
	// followed.
	if (!e || !svgame.edicts || e < svgame.edicts || e >= svgame.edicts + svgame.numEntities)
		return false;
	return !e->free;
}

const char *SV_ClassName(const edict_t *e)
{
	if (!e)
		return "(null)";
	if (e->free)
		return "freed";
	return SV_GetString(e->v.classname);
}

/* --- private data ------------------------------------------------------------------ */

void SV_FreePrivateData(edict_t *pEdict)
{
	if (!pEdict || !pEdict->pvPrivateData)
		return;
	// The library is told while the block is still attached, so it can clean up its object. The
	// pointer is tested again afterwards because the callback has access to the edict and may
	// clear it.
	if (svgame.dllFuncs2.pfnOnFreeEntPrivateData)
		svgame.dllFuncs2.pfnOnFreeEntPrivateData(pEdict);
	/* a block of the library's own is only forgotten */
	if (pEdict->pvPrivateData && svgame.mempool && Mem_IsAllocatedExt(svgame.mempool, pEdict->pvPrivateData))
		Mem_Free(pEdict->pvPrivateData);
	pEdict->pvPrivateData = NULL;
}

void *pfnPvAllocEntPrivateData(edict_t *pEdict, long cb)
{
	if (!pEdict)
		return NULL;
	// The old block goes even when cb is zero or negative, so such a call leaves the edict without
	// private data.
	SV_FreePrivateData(pEdict);
	if (cb <= 0)
		return NULL;
	// Rounded up to a multiple of 16: 20 becomes 32, while 16 stays 16.
	size_t size = ((size_t)cb + 15) & ~(size_t)15;
	pEdict->pvPrivateData = Mem_Alloc(svgame.mempool, size); /* zero-filled */
	return pEdict->pvPrivateData;
}

void *pfnPvEntPrivateData(edict_t *pEdict)
{
	return pEdict ? pEdict->pvPrivateData : NULL;
}

/* --- allocating and freeing -------------------------------------------------------- */

void SV_InitEdict(edict_t *pEdict)
{
	// Must come before the edict is reused, or the old block would stay attached to the new
	// entity. Only v is cleared below; serialnumber and freetime keep their values.
	SV_FreePrivateData(pEdict);
	memset(&pEdict->v, 0, sizeof(pEdict->v));
	pEdict->v.pContainingEntity = pEdict;
	memset(pEdict->v.controller, 127, sizeof(pEdict->v.controller));
	pEdict->free = false;
}

/* an edict freed early in the level can be taken at once; any other rests
   half a second, so that the clients see it go before it comes back */
static qboolean SV_EdictReusable(const edict_t *e)
{
	// An edict freed at 1.5 passes at once. One freed at 10.0 is still refused at 10.5 and passes
	// just after that.
	return e->free && (e->freetime < 2.0f || sv.time - e->freetime > 0.5);
}

// Takes the lowest reusable slot and extends the used part of the array only when there is none.
// The scan starts behind the player slots, at index 9 for 8 clients, so the world and the players'
// edicts are not handed out.
edict_t *SV_AllocEdict(void)
{
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (SV_EdictReusable(e))
		{
			SV_InitEdict(e);
			return e;
		}
	}
	if (svgame.numEntities >= svgame.globals->maxEntities)
		Sys_Error("ED_AllocEdict: no free edicts\n");

	edict_t *e = svgame.edicts + svgame.numEntities++;
	SV_InitEdict(e);
	return e;
}

// Adds the slots never used so far to those SV_AllocEdict would reuse right now. The result can
// rise with time alone, as freed edicts finish their rest.
int SV_FreeEdictCount(void)
{
	int count = svgame.globals->maxEntities - svgame.numEntities;
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++)
		if (SV_EdictReusable(svgame.edicts + i))
			count++;
	return count;
}

void SV_FreeEdict(edict_t *pEdict)
{
	if (!pEdict || pEdict->free)
		return;
	SV_UnlinkEdict(pEdict);

	// Here the edict is hidden and stopped but not marked free: its private data, name and serial
	// number stay, and its slot cannot be reused. In any other server state a global entity is
	// freed like the rest.
	if (pEdict->v.globalname && sv.state == ss_active)
	{
		/* kept for the next level of the transition, which finds it by name */
		pEdict->v.solid = 0;
		pEdict->v.flags &= ~ENTFLAG_REMOVE;
		pEdict->v.effects = EFFECT_NODRAW;
		pEdict->v.movetype = 0;
		pEdict->v.modelindex = 0;
		pEdict->v.nextthink = -1.0f;
		return;
	}

	SV_FreePrivateData(pEdict);
	// Starts the rest period that SV_EdictReusable measures.
	pEdict->freetime = (float)sv.time;
	// Lets a holder that remembered the old number notice that the slot no longer holds the same
	// entity. The early return for free edicts keeps it to one step per freeing.
	pEdict->serialnumber++;
	pEdict->v.takedamage = 0;
	pEdict->v.frame = 0;
	pEdict->v.scale = 0;
	pEdict->v.gravity = 0;
	memset(pEdict->v.angles, 0, sizeof(pEdict->v.angles));
	memset(pEdict->v.origin, 0, sizeof(pEdict->v.origin));
	pEdict->v.solid = 0;
	pEdict->v.flags = 0;
	pEdict->v.model = 0;
	pEdict->v.modelindex = 0;
	pEdict->v.colormap = 0;
	pEdict->v.nextthink = -1.0f;
	pEdict->free = true;
}

// Unlike pfnRemoveEntity this includes the world and the players. While the level is active,
// entities with a global name survive it, and numEntities is left alone.
void SV_FreeEdicts(void)
{
	if (!svgame.edicts)
		return;
	for (int i = 0; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free)
			SV_FreeEdict(svgame.edicts + i);
}

void pfnRemoveEntity(edict_t *e)
{
	if (!e || e->free)
	{
		MsgDev(D_ERROR, "SV_RemoveEntity: entity already freed\n");
		return;
	}
	// Index 0 is the world and 1 to maxClients are the players, so with 8 clients the first
	// removable edict is 9.
	if (NUM_FOR_EDICT(e) > svgame.globals->maxClients)
		SV_FreeEdict(e);
	else
		MsgDev(D_ERROR, "SV_RemoveEntity: can't delete %s\n", NUM_FOR_EDICT(e) == 0 ? "world" : "client");
}

/* --- game objects by class ---------------------------------------------------------- */

/* the names a library exports for the binding itself, never entity classes */
static const char *const sv_interfaceExports[] = {
	"GiveFnptrsToDll",
	"GetEntityAPI",
	"GetEntityAPI2",
	"GetNewDLLFunctions",
	"Server_GetPhysicsInterface",
	"Server_GetBlendingInterface",
	"SV_SaveGameComment",
};

// The name is about to be looked up as an exported symbol and called as a spawn function. Limiting
// the characters and refusing the binding's own exports keeps a class name from reaching a
// function that takes other arguments.
qboolean SV_ValidClassName(const char *name)
{
	if (!name || !name[0] || strlen(name) >= MAX_STRING)
		return false;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++)
		if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
			return false;
	for (size_t i = 0; i < sizeof(sv_interfaceExports) / sizeof(sv_interfaceExports[0]); i++)
		if (!strcmp(name, sv_interfaceExports[i]))
			return false;
	return true;
}

// Tries the library's export of that name first, then the physics interface's SV_CreateEntity,
// where -1 means refused. If neither takes the class, the edict is released, even one the caller
// passed in, and NULL is returned.
edict_t *SV_AllocPrivateData(edict_t *ent, string_t className)
{
	const char *pszClassName = SV_GetString(className);

	if (!ent)
		ent = SV_AllocEdict();
	else if (ent->free)
	{
		SV_InitEdict(ent);
		MsgDev(D_WARN, "SV_AllocPrivateData: entity %s is freed!\n", pszClassName);
	}
	// Set after any SV_InitEdict, which would wipe it, and before the spawn function, which
	// receives these variables.
	ent->v.classname = className;
	ent->v.pContainingEntity = ent;

	if (SV_ValidClassName(pszClassName))
	{
		LINK_ENTITY_FUNC SpawnEdict = (LINK_ENTITY_FUNC)Com_GetProcAddress(svgame.hInstance, pszClassName);
		if (SpawnEdict)
		{
			SpawnEdict(&ent->v);
			return ent;
		}
		if (svgame.physFuncs.SV_CreateEntity && svgame.physFuncs.SV_CreateEntity(ent, pszClassName) != -1)
			return ent;
	}

	MsgDev(D_ERROR, "No spawn function for %s\n", pszClassName);
	SV_FreeEdict(ent);
	return NULL;
}

edict_t *pfnCreateNamedEntity(string_t className)
{
	return SV_AllocPrivateData(NULL, className);
}

/* --- look-ups ------------------------------------------------------------------- */

entvars_t *pfnGetVarsOfEnt(edict_t *pEdict)
{
	return pEdict ? &pEdict->v : NULL;
}

// The offset is in bytes: edict 3 gives 3 * sizeof(edict_t). NULL gives 0, the same as the world.
int pfnEntOffsetOfPEntity(const edict_t *pEdict)
{
	return pEdict ? (int)((const byte *)pEdict - (const byte *)svgame.edicts) : 0;
}

edict_t *pfnPEntityOfEntOffset(int iEntOffset)
{
	// The offset is not checked; it must be one that pfnEntOffsetOfPEntity returned for the
	// current array.
	return (edict_t *)((byte *)svgame.edicts + iEntOffset);
}

// A result of 0 means either the world or a pointer outside the used edicts.
int pfnIndexOfEdict(const edict_t *pEdict)
{
	if (!pEdict || !svgame.edicts || pEdict < svgame.edicts)
		return 0;
	int n = NUM_FOR_EDICT(pEdict);
	return n < svgame.numEntities ? n : 0;
}

// Freed edicts inside the used range are returned as well, so the caller has to look at the free
// flag.
edict_t *pfnPEntityOfEntIndex(int iEntIndex)
{
	if (!svgame.edicts || iEntIndex < 0 || iEntIndex >= svgame.numEntities)
		return NULL;
	return svgame.edicts + iEntIndex;
}

// Compares addresses rather than trusting pContainingEntity, which is why it can repair that
// pointer when it is wrong.
edict_t *pfnFindEntityByVars(entvars_t *pvars)
{
	if (!pvars || !svgame.edicts)
		return NULL;
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (&e->v != pvars)
			continue;
		if (e->v.pContainingEntity != e)
		{
			MsgDev(D_NOTE, "fixing pContainingEntity for %s\n", SV_ClassName(e));
			e->v.pContainingEntity = e;
		}
		return e;
	}
	return NULL;
}

int pfnNumberOfEntities(void)
{
	int count = 0;
	for (int i = 0; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free)
			count++;
	return count;
}

static int SV_MaxPlayers(void)
{
	return sv_maxclients ? sv_maxclients->integer : 1;
}

sv_client_t *SV_ClientFromEdict(const edict_t *pEdict, qboolean spawned_only)
{
	if (!pEdict || pEdict->free || !svs.clients || pEdict < svgame.edicts)
		return NULL;
	// Edict 1 belongs to client slot 0; the world comes out as -1 and is refused.
	int slot = NUM_FOR_EDICT(pEdict) - 1;
	if (slot < 0 || slot >= SV_MaxPlayers())
		return NULL;
	sv_client_t *cl = svs.clients + slot;
	if (spawned_only && cl->state != cs_spawned)
		return NULL;
	return cl;
}

/* a player edict takes part in a search only while its client plays */
static qboolean SV_Searchable(const edict_t *e, int index, qboolean spawned_only)
{
	if (e->free)
		return false;
	if (index > SV_MaxPlayers())
		return true;
	return SV_ClientFromEdict(e, spawned_only) != NULL;
}

// The field's name as text and its offset come from the same token, so they cannot drift apart.
// SV_FindEntityByString searches only the fields listed below.
#define ENTVARS_STRING(type, name)                        \
	{                                                     \
		type, #name, (int)offsetof(entvars_t, name), 1, 0 \
	}
static TYPEDESCRIPTION gEntvarsDescription[] = {
	ENTVARS_STRING(FIELD_STRING, classname),
	ENTVARS_STRING(FIELD_STRING, globalname),
	ENTVARS_STRING(FIELD_MODELNAME, model),
	ENTVARS_STRING(FIELD_MODELNAME, viewmodel),
	ENTVARS_STRING(FIELD_MODELNAME, weaponmodel),
	ENTVARS_STRING(FIELD_STRING, target),
	ENTVARS_STRING(FIELD_STRING, targetname),
	ENTVARS_STRING(FIELD_STRING, netname),
	ENTVARS_STRING(FIELD_STRING, message),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise1),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise2),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise3),
};
#define NUM_ENTVARS_STRINGS ((int)(sizeof(gEntvarsDescription) / sizeof(gEntvarsDescription[0])))

TYPEDESCRIPTION *SV_GetEntvarsDescirption(int number)
{
	if (number < 0 || number >= NUM_ENTVARS_STRINGS)
		return NULL;
	return gEntvarsDescription + number;
}

// Returns the world for "nothing found" and NULL only without an edict array. Passing the last hit
// back as pStartEdict continues behind it, so a caller loops until it gets the world.
edict_t *SV_FindEntityByString(edict_t *pStartEdict, const char *pszField, const char *pszValue)
{
	if (!svgame.edicts)
		return NULL;
	edict_t *world = svgame.edicts;
	if (!pszValue || !pszValue[0] || !pszField)
		return world;

	int offset = -1;
	for (int i = 0; i < NUM_ENTVARS_STRINGS; i++)
		if (!strcmp(pszField, gEntvarsDescription[i].fieldName))
			offset = gEntvarsDescription[i].fieldOffset;
	if (offset == -1)
	{
		MsgDev(D_ERROR, "SV_FindEntityByString: field %s not a string\n", pszField);
		return world;
	}

	int start = pStartEdict ? NUM_FOR_EDICT(pStartEdict) + 1 : 1;
	if (start < 1)
		start = 1;
	// With a single player slot, the player is found even before its client has fully spawned.
	qboolean spawned_only = SV_MaxPlayers() != 1;
	for (int i = start; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (!SV_Searchable(e, i, spawned_only))
			continue;
		string_t handle;
		memcpy(&handle, (const byte *)&e->v + offset, sizeof(handle));
		const char *text = SV_GetString(handle);
		if (text[0] && !strcmp(text, pszValue))
			return e;
	}
	return world;
}

edict_t *pfnFindEntityInSphere(edict_t *pStartEdict, const float *org, float rad)
{
	if (!svgame.edicts || !org)
		return NULL;
	// A freed start edict restarts the search from 1, where SV_FindEntityByString would go on
	// behind it.
	int start = (pStartEdict && !pStartEdict->free) ? NUM_FOR_EDICT(pStartEdict) + 1 : 1;
	if (start < 1)
		start = 1;
	float radSquare = rad * rad;

	for (int i = start; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (!SV_Searchable(e, i, true))
			continue;
		float distSquare = 0.0f;
		int axis;
		// Sums the squared distance from org to the nearest point of the entity's box; an axis on
		// which org lies within the box adds 0. From the origin to a box starting at (3, 4, 0)
		// that is 9 + 16 = 25, which a radius of 5 just includes. The sum never shrinks, so the
		// loop can stop once it exceeds the radius.
		for (axis = 0; axis < 3 && distSquare <= radSquare; axis++)
		{
			float d = 0.0f;
			if (org[axis] < e->v.absmin[axis])
				d = e->v.absmin[axis] - org[axis];
			else if (org[axis] > e->v.absmax[axis])
				d = org[axis] - e->v.absmax[axis];
			distSquare += d * d;
		}
		if (distSquare <= radSquare)
			return e;
	}
	return svgame.edicts;
}
