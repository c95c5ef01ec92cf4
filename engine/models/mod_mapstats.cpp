/*
 * mod_mapstats.cpp - the entity lump of a brush model: its copy in the
 * model's pool, the world's map-wide keys (wad list, message, map version,
 * compiler, generator), the origin of the entity using an inline submodel,
 * and "mapstats", how full each lump of the loaded world is.
 */
#include <string.h>

#include "mod_local.h"
#include "zone.h"
#include "crtlib.h"
#include "pathlib.h"
#include "mathlib.h"
#include "system.h"
#include "host_error.h"
#include "com_parse.h"

// Walks entity text as brace-delimited blocks of key and value pairs, using one small parser that
// two callers share. When a brush model loads, its entity text is copied into the model's pool;
// for the world, each pair is then scanned to fill the map-wide fields in world and the wad list.
// A separate lookup scans such text again for the block that names a given submodel. The usage
// report later reads those world fields and the world model's counts, so it needs a loaded map.
wadlist_t wadlist;

/* --- entity text ------------------------------------------------------------------ */

typedef struct
{
	const char *prefix; /* "Mod_LoadEntities" or "Mod_FindModelOrigin" */
	// Becomes null once the tokenizer runs out of text, which is how both readers detect the end.
	char *pos;          /* the next token starts here */
	char *token;        /* tokensize bytes */
	int tokensize;
	char key[MAX_STRING]; /* the key of the pair just read */
} entparse_t;

/* the next block's opening brace; false at the end of the text */
static qboolean Ent_BeginBlock(entparse_t *ep)
{
	ep->pos = COM_ParseFile(ep->pos, ep->token, ep->tokensize);
	if (!ep->pos)
		return false;
	// Text between blocks is fatal: after a closing brace only another opening brace or the end of
	// the text is accepted.
	if (Q_strcmp(ep->token, "{"))
		Host_Error("%s: found %s when expecting {\n", ep->prefix, ep->token);
	return true;
}

/* the next pair of the block into key and token; false at its closing brace */
static qboolean Ent_NextPair(entparse_t *ep)
{
	ep->pos = COM_ParseFile(ep->pos, ep->token, ep->tokensize);
	if (!ep->pos)
		Host_Error("%s: EOF without closing brace\n", ep->prefix);
	if (!Q_strcmp(ep->token, "}"))
		return false;
	// The value is read into the same token buffer, so the key must be copied out first; a key
	// longer than this array is cut.
	Q_strncpy(ep->key, ep->token, sizeof(ep->key));

	ep->pos = COM_ParseFile(ep->pos, ep->token, ep->tokensize);
	if (!ep->pos)
		Host_Error("%s: EOF without closing brace\n", ep->prefix);
	// A brace where a value belongs means the block closed after a lone key.
	if (!Q_strcmp(ep->token, "}"))
		Host_Error("%s: closing brace without data\n", ep->prefix);
	return true;
}

static void Mod_AddWads(const char *value)
{
	char piece[MAX_STRING];
	const char *p = value;

	// Names past MAX_MAP_WADS are dropped silently. The count carries over between calls, so a
	// second "wad" key appends to the list.
	while (*p && wadlist.count < MAX_MAP_WADS)
	{
		size_t len = 0;

		while (p[len] && p[len] != ';')
			len++;
		// An empty piece, as from ";;" or a leading semicolon, adds no entry.
		if (len > 0)
		{
			char base[MAX_STRING];

			// The size includes the terminator: for "a.wad;b.wad" the first len is 5, so 6 is
			// passed and the semicolon stays out. A longer piece is cut to fit.
			Q_strncpy(piece, p, len + 1 < sizeof(piece) ? len + 1 : sizeof(piece));
			FS_FileBase(piece, base);
			if (base[0])
				Q_strncpy(wadlist.wadnames[wadlist.count++], base, MAX_WAD_NAME);
		}
		p += len;
		if (*p == ';')
			p++;
	}
}

// Needs loadmodel, its pool and mod_base set beforehand. The lump's offset is used as it stands,
// so its range must be checked before the call.
void Mod_LoadEntities(const dlump_t *l)
{
	static char token[4096];
	entparse_t ep;
	int len = l->filelen > 0 ? l->filelen : 0;

	// The extra byte holds the terminator the tokenizer relies on, so an empty lump still yields a
	// valid empty string.
	loadmodel->entities = (char *)Mem_Alloc(loadmodel->mempool, (size_t)len + 1);
	if (len)
		memcpy(loadmodel->entities, mod_base + l->fileofs, (size_t)len);
	loadmodel->entities[len] = '\0';

	// Other brush models keep only their text; going on would overwrite the world's keys and wad
	// list.
	if (!world.loading)
		return;

	world.entdatasize = len;
	// A map may lack any of these keys, so values from the previous map are cleared before
	// parsing.
	world.message[0] = world.compiler[0] = world.generator[0] = '\0';
	world.mapversion = 0;
	memset(&wadlist, 0, sizeof(wadlist));

	ep.prefix = "Mod_LoadEntities";
	ep.pos = loadmodel->entities;
	ep.token = token;
	ep.tokensize = sizeof(token);
	while (Ent_BeginBlock(&ep))
	{
		while (Ent_NextPair(&ep))
		{
			if (!Q_stricmp(ep.key, "wad"))
				Mod_AddWads(ep.token);
			else if (!Q_stricmp(ep.key, "message"))
				Q_strncpy(world.message, ep.token, sizeof(world.message));
			else if (!Q_stricmp(ep.key, "mapversion"))
				world.mapversion = Q_atoi(ep.token);
			else if (!Q_stricmp(ep.key, "compiler") || !Q_stricmp(ep.key, "_compiler"))
				Q_strncpy(world.compiler, ep.token, sizeof(world.compiler));
			else if (!Q_stricmp(ep.key, "generator") || !Q_stricmp(ep.key, "_generator"))
				Q_strncpy(world.generator, ep.token, sizeof(world.generator));
		}
	}
}

// Leaves origin at zero when no block matches, or when the matching block has no "origin" key.
void Mod_FindModelOrigin(const char *entities, const char *name, vec3_t origin)
{
	static char token[2048];
	entparse_t ep;

	VectorClear(origin);
	if (!entities || !name || !name[0])
		return;

	ep.prefix = "Mod_FindModelOrigin";
	ep.pos = (char *)entities; /* the tokenizer only reads */
	ep.token = token;
	ep.tokensize = sizeof(token);
	while (Ent_BeginBlock(&ep))
	{
		qboolean found = false;

		// Each block starts from zero, so an origin read from an earlier entity can't pass for
		// this one's.
		VectorClear(origin);
		while (Ent_NextPair(&ep))
		{
			if (!Q_stricmp(ep.key, "model") && !Q_stricmp(ep.token, name))
				found = true;
			else if (!Q_stricmp(ep.key, "origin"))
				Q_atov(origin, ep.token, 3);
		}
		// Tested only after the whole block is read, because "origin" may come before or after
		// "model".
		if (found)
			return;
	}
	// The last block, though no match, may have left its own origin here.
	VectorClear(origin);
}

/* --- "mapstats" ---------------------------------------------------------------------- */

static void Mod_PrintFullness(float percent)
{
	// Tested from the highest limit down, as a larger value would pass the lower tests too. Each
	// branch also ends the line its caller began: 97.7 prints the danger text, 75 just the
	// newline.
	if (percent > 99.9f)
		Msg("^1SIZE OVERFLOW!!!^7\n");
	else if (percent > 95.0f)
		Msg("^3SIZE DANGER!^7\n");
	else if (percent > 80.0f)
		Msg("^2VERY FULL!^7\n");
	else
		Msg("\n");
}

int Mod_ArrayUsage(const char *szItem, int items, int maxitems, int itemsize)
{
	// A zero limit would divide by zero, so it counts as 0 percent and gets no verdict. With 300
	// items of 400 this gives 75.0.
	float percent = maxitems ? (float)items * 100.0f / (float)maxitems : 0.0f;

	Msg("%-12s  %7i/%-7i  %7i/%-7i  (%4.1f%%)", szItem, items, maxitems, items * itemsize, maxitems * itemsize, percent);
	if (maxitems)
		Mod_PrintFullness(percent);
	else
		Msg("\n");
	// Returns bytes, not items, so the caller can sum the rows.
	return items * itemsize;
}

// For lumps without fixed-size records: both arguments are already in bytes, and the objects
// column shows a placeholder.
int Mod_GlobUsage(const char *szItem, int itemstorage, int maxstorage)
{
	float percent = maxstorage ? (float)itemstorage * 100.0f / (float)maxstorage : 0.0f;

	Msg("%-12s     [variable]    %7i/%-7i  (%4.1f%%)", szItem, itemstorage, maxstorage, percent);
	if (maxstorage)
		Mod_PrintFullness(percent);
	else
		Msg("\n");
	return itemstorage;
}

void Mod_PrintBSPFileSizes_f(void)
{
	const model_t *w = worldmodel;
	int total = 0;

	if (!w || !w->numsubmodels)
	{
		Msg("No map loaded\n");
		return;
	}

	Msg("\n");
	Msg("Object names  Objects/Maxobjs  Memory / Maxmem  Fullness\n");
	Msg("------------  ---------------  ---------------  --------\n");

	// Memory is the loaded count times the lump's record size constant, not the size of the arrays
	// held in memory.
	total += Mod_ArrayUsage("models", w->numsubmodels, MAX_MAP_MODELS, DMODEL_SIZE);
	total += Mod_ArrayUsage("planes", w->numplanes, MAX_MAP_PLANES, DPLANE_SIZE);
	total += Mod_ArrayUsage("vertexes", w->numvertexes, MAX_MAP_VERTS, DVERTEX_SIZE);
	total += Mod_ArrayUsage("nodes", w->numnodes, MAX_MAP_NODES, DNODE_SIZE);
	total += Mod_ArrayUsage("texinfos", w->numtexinfo, MAX_MAP_TEXINFO, DTEXINFO_SIZE);
	total += Mod_ArrayUsage("faces", w->numsurfaces, MAX_MAP_FACES, DFACE_SIZE);
	total += Mod_ArrayUsage("clipnodes", w->numclipnodes, MAX_MAP_CLIPNODES, DCLIPNODE_SIZE);
	total += Mod_ArrayUsage("leaves", w->numleafs, MAX_MAP_LEAFS, DLEAF_SIZE);
	total += Mod_ArrayUsage("marksurfaces", w->nummarksurfaces, MAX_MAP_MARKSURFACES, DMARKSURFACE_SIZE);
	total += Mod_ArrayUsage("surfedges", w->numsurfedges, MAX_MAP_SURFEDGES, DSURFEDGE_SIZE);
	total += Mod_ArrayUsage("edges", w->numedges, MAX_MAP_EDGES, DEDGE_SIZE);
	// These sizes come from world, not from the model; light data and the deluxe map are each
	// measured against the same limit.
	total += Mod_GlobUsage("texdata", world.texdatasize, MAX_MAP_MIPTEX);
	total += Mod_GlobUsage("lightdata", world.litdatasize, MAX_MAP_LIGHTING);
	total += Mod_GlobUsage("deluxemap", world.vecdatasize, MAX_MAP_LIGHTING);
	total += Mod_GlobUsage("visdata", world.visdatasize, MAX_MAP_VISIBILITY);
	total += Mod_GlobUsage("entdata", world.entdatasize, MAX_MAP_ENTSTRING);

	Msg("=== Total BSP file data space used: %s ===\n", Q_pretifymem((double)total, 2));
	Msg("World size ( %g %g %g ) units\n", world.size[0], world.size[1], world.size[2]);
	Msg("Original name: ^1%s\n", w->name);
	// An empty string means the key was absent or blank, so a fallback word is printed.
	Msg("Internal name: %s\n", world.message[0] ? va("^2%s", world.message) : "none");
	Msg("Map compiler: %s\n", world.compiler[0] ? va("^3%s", world.compiler) : "unknown");
	Msg("Map generator: %s\n", world.generator[0] ? va("^2%s", world.generator) : "unknown");
}
