/*
 * model.cpp - the model table: 2048 slots found by name, loaded once and
 * stamped with the world load that last asked for them, the handle array the
 * server fills while precaching, the world load, and the studio-cache
 * callbacks of the game interface. Loaders live in their own files.
 */
#include <stdarg.h>
#include <string.h>

#include "mod_local.h"
#include "zone.h"
#include "cvar.h"
#include "cmd.h"
#include "crtlib.h"
#include "mathlib.h"
#include "pathlib.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "com_parse.h"
#include "byteread.h"
#include "filesystem.h"
#include "fs_helpers.h"
#include "orvo_limits.h"

/* the identifiers Mod_LoadModel dispatches on, besides the BSP versions */
#define MOD_IDSPRITE 0x50534449 /* "IDSP" */
#define MOD_IDSTUDIO 0x54534449 /* "IDST" */

// Slots never move, so com_models, worldmodel and loadmodel can point straight into this array. An
// empty name marks a slot as free.
model_t cm_models[MAX_MODELS];
// One past the highest slot in use, not a count of loaded models: freed slots below it stay as
// holes until Mod_FindName fills them.
int cm_nummodels;
// Borrowed pointers into cm_models. Handle 1 is the world, and the last handle is the one
// Mod_ClearAll can spare.
model_t *com_models[MAX_MODELS];
model_t *worldmodel;
model_t *loadmodel;
char modelname[64];
world_static_t world;

byte *com_studiocache;
convar_t *mod_studiocache;
convar_t *r_wadtextures;

/* the file image a loader is reading: a Host_Error jumps over its release,
   so the next load or clear frees it */
static byte *mod_image;

static void Mod_FreeImage(void)
{
	if (mod_image)
		Mem_Free(mod_image);
	mod_image = NULL;
}

// Returns to the caller when host_mapdesign_fatal is 0, so code after a call still needs its own
// failure path.
void Mod_MapDesignError(const char *format, ...)
{
	char text[256];
	va_list args;
	convar_t *fatal;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	fatal = Cvar_FindVar("host_mapdesign_fatal");
	if (!fatal || fatal->value != 0.0f) /* missing: its default, fatal */
		Host_Error("Map Design Error: %s\n", text);
	else
		Msg("^1Map Design Error: ^3%s", text);
}

/* --- start-up and shutdown ------------------------------------------------- */

void Mod_Init(void)
{
	com_studiocache = Mem_AllocPool("Studio Cache");
	mod_studiocache = Cvar_Get("r_studiocache", "1", CVAR_ARCHIVE, "enables studio cache for speedup tracing hitboxes");
	r_wadtextures = Cvar_Get("r_wadtextures", "1", CVAR_ARCHIVE, "completely ignore textures in the wad-files if disabled");
	Cmd_AddCommand("mapstats", Mod_PrintBSPFileSizes_f, "show stats for currently loaded map");
	Cmd_AddCommand("modellist", Mod_Modellist_f, "display loaded models list");
	Mod_ResetStudioAPI();
	Mod_InitStudioHull();
}

void Mod_ClearAll(qboolean keep_playermodel)
{
	model_t *keep = keep_playermodel ? com_models[MAX_MODELS - 1] : NULL;
	int i;

	Mod_FreeImage();
	for (i = 0; i < cm_nummodels; i++)
	{
		model_t *mod = &cm_models[i];
		if (keep && mod == keep)
			continue;
		Mod_FreeModel(mod);
		// Mod_FreeModel does nothing for a slot of type mod_bad, so the wipe here is what clears
		// its name and makes the slot free.
		memset(mod, 0, sizeof(*mod));
	}
	// A kept model may sit at any index, so the count has to stay high enough for later walks to
	// reach it.
	if (!keep_playermodel)
		cm_nummodels = 0;

	/* a load cut short by an error leaves neither a world nor a load in progress */
	worldmodel = NULL;
	loadmodel = NULL;
	world.loading = false;
}

void Mod_Shutdown(void)
{
	Mod_ClearAll(false);
	if (com_studiocache)
		Mem_FreePool(&com_studiocache);
}

/* --- names and loading ----------------------------------------------------- */

model_t *Mod_FindName(const char *filename, qboolean create)
{
	char name[64];
	model_t *mod;
	int i;

	if (!filename || !filename[0])
		return NULL;
	// "!name" and "name" must find the same slot, so the mark is dropped before the comparison.
	if (filename[0] == '!')
		filename++;
	if (!filename[0])
		return NULL; /* "!" alone would name a slot that counts as free */
	Q_strncpy(name, filename, sizeof(name));
	COM_FixSlashes(name);

	for (i = 0, mod = cm_models; i < cm_nummodels; i++, mod++)
	{
		if (!mod->name[0])
			continue;
		if (!Q_stricmp(mod->name, name))
		{
			// A hit renews the stamp even when create is false, which keeps the model from being
			// dropped by Mod_FreeUnused.
			mod->needload = world.load_sequence;
			return mod;
		}
	}

	if (!create)
		return NULL;

	// The lowest hole is used first. With slots 0 and 2 named out of 3, slot 1 is taken and the
	// count stays 3; with all 3 named, the loop ends on slot 3 and the count becomes 4.
	for (i = 0, mod = cm_models; i < cm_nummodels; i++, mod++)
	{
		if (!mod->name[0])
			break;
	}
	if (i == cm_nummodels)
	{
		if (cm_nummodels == MAX_MODELS)
			Host_Error("Mod_ForName: MAX_MODELS limit exceeded\n");
		cm_nummodels++;
	}

	Q_strncpy(mod->name, name, sizeof(mod->name));
	return mod;
}

// The format goes to either printer with one argument, so it must hold exactly one %s.
static void Mod_LoadFailed(qboolean crash, const char *format, const char *name)
{
	if (crash)
		Mod_MapDesignError(format, name);
	else
		MsgDev(D_ERROR, format, name);
}

// Gives back a loaded model at once, otherwise reads the file and picks a loader by its first four
// bytes. The image, loadmodel and modelname are shared, so a load must not start inside another
// one.
model_t *Mod_LoadModel(model_t *mod, qboolean crash)
{
	char name[64];
	fs_offset_t size = 0;
	qboolean loaded = false;
	uint32_t ident;

	if (!mod)
	{
		Mod_LoadFailed(crash, "%s", "Mod_ForName: NULL model\n");
		return NULL;
	}

	// A pool marks a model as loaded already. Names starting with '*' are never looked up as files
	// here.
	if (mod->mempool || mod->name[0] == '*')
		return mod;

	// A local copy, because the slot may be wiped before the failure message prints the name.
	Q_strncpy(name, mod->name, sizeof(name));
	Mod_FreeImage();
	mod_image = FS_LoadFile(name, &size, false);
	if (!mod_image)
	{
		memset(mod, 0, sizeof(*mod));
		Mod_LoadFailed(crash, "Mod_ForName: %s couldn't load\n", name);
		return NULL;
	}

	FS_FileBase(name, modelname);
	MsgDev(D_NOTE, "Mod_LoadModel: %s\n", name);
	// Stays mod_bad until a loader sets a type, so Mod_FreeModel after a failed load runs an
	// unloader only if the loader got that far.
	mod->type = mod_bad;
	loadmodel = mod;
	mod->needload = world.load_sequence;

	// An image shorter than four bytes has no identifier, and reading one would pass its end.
	ident = size >= 4 ? BR_LoadLE32(mod_image) : 0;
	switch (ident)
	{
	case Q1BSP_VERSION:
	case HLBSP_VERSION:
		Mod_LoadBrushModel(mod, mod_image, (size_t)size, &loaded);
		break;
	case MOD_IDSPRITE:
		Mod_LoadSpriteModel(mod, mod_image, (size_t)size, &loaded, 0);
		break;
	case MOD_IDSTUDIO:
		Mod_LoadStudioModel(mod, mod_image, (size_t)size, &loaded);
		break;
	default:
		Mod_FreeImage();
		Mod_LoadFailed(crash, "Mod_ForName: %s unknown format\n", name);
		return NULL;
	}

	// Released before any failure is reported, since that report may end in Host_Error and not
	// return.
	Mod_FreeImage();
	if (!loaded)
	{
		Mod_FreeModel(mod);
		Mod_LoadFailed(crash, "Mod_ForName: %s couldn't load\n", name);
		return NULL;
	}
	return mod;
}

model_t *Mod_ForName(const char *name, qboolean crash)
{
	return Mod_LoadModel(Mod_FindName(name, true), crash);
}

qboolean Mod_RegisterModel(const char *name, int index)
{
	if (index < 0 || index >= MAX_MODELS)
		return false;
	com_models[index] = Mod_LoadModel(Mod_FindName(name, true), false);
	return com_models[index] != NULL;
}

/* steps 3 and 4: the previous world and every brush model go, sprites and studio models stay */
static void Mod_FreePreviousWorld(void)
{
	int i;

	// Slot 0 is left for last: the '*' entries in later slots do not own their pool, so they are
	// cleared before the world goes.
	for (i = 1; i < cm_nummodels; i++)
	{
		model_t *mod = &cm_models[i];
		if (mod->type == mod_studio)
			mod->submodels = NULL; /* its sequence groups live in the studio cache */
		else if (mod->type == mod_brush && mod->name[0])
			Mod_FreeModel(mod);
	}
	if (cm_models[0].name[0])
		Mod_FreeModel(&cm_models[0]);
	// Everything allocated from the studio cache dies here, which is why the studio models had to
	// drop their submodels pointer first.
	if (com_studiocache)
		Mem_EmptyPool(com_studiocache);
}

void Mod_LoadWorld(const char *name, dword *checksum, qboolean multiplayer)
{
	int i;

	for (i = 0; i < MAX_MODELS; i++)
		com_models[i] = NULL;
	com_models[1] = &cm_models[0];

	world.block_size = (com.features & FEATURE_LARGE_LIGHTMAPS) ? 1024 : 128;

	// Keeping the world returns before load_sequence moves, so models stamped for it still count
	// as in use. The handles are cleared either way.
	if (name && cm_models[0].name[0] && worldmodel == &cm_models[0] && !Q_stricmp(cm_models[0].name, name))
	{
		dword crc = 0;

		/* the same map: kept unless its file changed under it */
		if (CRC32_MapFile(&crc, worldmodel->name, multiplayer) && crc == world.checksum)
		{
			if (checksum)
				*checksum = world.checksum;
			return;
		}
	}

	worldmodel = NULL; /* nothing refers to the old world while the new one loads */
	Mod_FreePreviousWorld();

	// Raised before the load so the new world gets the new stamp. A studio model stamped 4 is
	// stale once this reads 5, until Mod_FindName stamps it again.
	world.load_sequence++;
	world.loading = true;
	// Freeing the old world left slot 0 as the lowest hole, so a name not yet in the table lands
	// there, where handle 1 already points.
	worldmodel = Mod_LoadModel(Mod_FindName(name, true), true);
	if (!worldmodel)
	{
		/* a refused world is never left in use, not even when map design errors only print */
		world.loading = false;
		Host_Error("Mod_LoadWorld: %s couldn't load\n", name ? name : "(null)");
	}

	world.checksum = 0;
	CRC32_MapFile(&world.checksum, worldmodel->name, multiplayer);
	if (checksum)
		*checksum = world.checksum;
	// Has to run while world.loading is still set and worldmodel is assigned; Mod_CalcPHS returns
	// early otherwise.
	Mod_CalcPHS();
	world.loading = false;
}

// Call it only after the new map's models have been requested, or those carried over still bear
// the old stamp and are freed. Slot 0, the world, is skipped.
void Mod_FreeUnused(void)
{
	int i;

	for (i = 1; i < cm_nummodels; i++)
	{
		model_t *mod = &cm_models[i];
		if (mod->name[0] && mod->needload != world.load_sequence)
			Mod_FreeModel(mod);
	}
}

void Mod_FreeModel(model_t *mod)
{
	if (!mod || !mod->name[0])
		return;

	switch (mod->type)
	{
	case mod_brush:
		Mod_UnloadBrushModel(mod);
		break;
	case mod_sprite:
		Mod_UnloadSpriteModel(mod);
		break;
	case mod_studio:
		Mod_UnloadStudioModel(mod);
		break;
	default:
		break;
	}
}

void Mod_UnloadBrushModel(model_t *mod)
{
	Assert(mod != NULL);
	if (mod->type != mod_brush)
		return;
	// A '*' model only borrows its pool; freeing it here would pull the memory from under the
	// model that owns it.
	if (mod->name[0] != '*' && mod->mempool)
		Mem_FreePool(&mod->mempool);
	if (mod == worldmodel)
		worldmodel = NULL;
	memset(mod, 0, sizeof(*mod));
}

/* --- handle queries ---------------------------------------------------------- */

static void Mod_BadHandle(int handle)
{
	MsgDev(D_NOTE, "Mod_Handle: bad handle #%i\n", handle);
}

model_t *Mod_Handle(int handle)
{
	// The cast turns a negative handle into a huge number, so one comparison covers both ends of
	// the range.
	if ((unsigned)handle >= MAX_MODELS)
	{
		Mod_BadHandle(handle);
		return NULL;
	}
	return com_models[handle];
}

modtype_t Mod_GetType(int handle)
{
	model_t *mod = Mod_Handle(handle);
	return mod ? mod->type : mod_bad;
}

// Reports at least 1, also for a bad handle or an empty slot.
void Mod_GetFrames(int handle, int *numFrames)
{
	model_t *mod;

	if (!numFrames)
		return;
	mod = Mod_Handle(handle);
	*numFrames = (mod && mod->numframes >= 1) ? mod->numframes : 1;
}

void Mod_GetBounds(int handle, vec3_t mins, vec3_t maxs)
{
	model_t *mod = NULL;

	// Handles below 1 leave mins and maxs untouched, while a missing model further down sets them
	// to zero.
	if (handle < 1)
		return;
	if (handle >= MAX_MODELS)
		Mod_BadHandle(handle);
	else
		mod = com_models[handle];

	if (mod)
	{
		if (mins)
			VectorCopy(mod->mins, mins);
		if (maxs)
			VectorCopy(mod->maxs, maxs);
		return;
	}

	MsgDev(D_ERROR, "Mod_GetBounds: NULL model %i\n", handle);
	if (mins)
		VectorClear(mins);
	if (maxs)
		VectorClear(maxs);
}

void *Mod_Extradata(model_t *mod)
{
	if (mod && mod->type == mod_studio)
		return mod->cache.data;
	return NULL;
}

wadlist_t *Mod_WadList(void)
{
	return &wadlist;
}

void Mod_ClearUserData(void)
{
}

/* --- studio-cache callbacks -------------------------------------------------- */

cache_user_t *Mod_Calloc(int number, size_t size)
{
	cache_user_t *cu;
	size_t total;

	if (number < 1 || size == 0)
		return NULL;
	// Dividing the limit avoids a product that could wrap. Were the limit 1000 with 8-byte
	// pointers, size 100 would allow (1000 - 8) / 100 = 9 items and refuse 10.
	if ((size_t)number > (MAX_STUDIO_CALLOC - sizeof(void *)) / size)
	{
		MsgDev(D_ERROR, "Mod_Calloc: %i x %zu bytes is too much\n", number, size);
		return NULL;
	}

	/* the first word is the block's own address, a pointer wide on this build */
	total = (size_t)number * size + sizeof(void *);
	cu = (cache_user_t *)Mem_Alloc(com_studiocache, total);
	memset(cu, 0, total);
	cu->data = cu;
	return cu;
}

void *Mod_CacheCheck(cache_user_t *c)
{
	return Cache_Check(com_studiocache, c);
}

// On success cu->data points to a block in the studio cache pool, valid until that pool is
// emptied; on failure cu is left as it was.
void Mod_LoadCacheFile(const char *filename, cache_user_t *cu)
{
	char path[MAX_STRING];
	fs_offset_t size = 0;
	file_t *file;
	size_t i, j;

	Assert(cu != NULL);
	if (!filename || !filename[0])
		return;

	// i reads and j writes, as each '!' is dropped wherever it stands: "!Models\A.mdl" becomes
	// "models/a.mdl".
	for (i = j = 0; filename[i]; i++)
	{
		char c = filename[i];
		if (c == '!')
			continue;
		// The extra one keeps room for the terminator written after the loop.
		if (j + 1 >= sizeof(path))
		{
			/* a cut name would name another file */
			Mod_MapDesignError("LoadCacheFile: ^1can't load %s^7\n", filename);
			return;
		}
		if (c == '\\')
			c = '/';
		else if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
		path[j++] = c;
	}
	path[j] = '\0';

	file = FS_OpenFile(path, &size, false);
	if (file && size > 0)
	{
		byte *block = (byte *)Mem_Alloc(com_studiocache, (size_t)size);
		// A short read counts as failure: the block is freed and the error below is reported, as
		// it is for an empty file.
		if (FS_Read(file, block, (size_t)size) == size)
		{
			FS_Close(file);
			cu->data = block;
			return;
		}
		Mem_Free(block);
	}
	if (file)
		FS_Close(file);
	Mod_MapDesignError("LoadCacheFile: ^1can't load %s^7\n", filename);
}

/* --- "modellist" -------------------------------------------------------------- */

void Mod_Modellist_f(void)
{
	int i, count = 0;

	Msg("\n");
	Msg("-----------------------------------\n");
	for (i = 0; i < cm_nummodels; i++)
	{
		model_t *mod = &cm_models[i];
		if (!mod->name[0])
			continue;
		// A named slot still typed mod_bad is one whose load did not succeed.
		Msg("%s%s\n", mod->name, mod->type == mod_bad ? " (DEFAULTED)" : "");
		count++;
	}
	Msg("-----------------------------------\n");
	Msg("%i total models\n", count);
	Msg("\n");
}
