/*
 * model.cpp - the model table. Until models load, the table stays empty:
 * start-up creates the studio cache pool and the model variables, clearing
 * has nothing to free, shutdown frees the pool.
 */
#include "model.h"
#include "zone.h"
#include "cvar.h"

byte *com_studiocache;

void Mod_Init(void)
{
	com_studiocache = _Mem_AllocPool("Studio Cache", __FILE__, __LINE__);
	Cvar_Get("r_studiocache", "1", CVAR_ARCHIVE, "enables studio cache for speedup tracing hitboxes");
	Cvar_Get("r_wadtextures", "1", CVAR_ARCHIVE, "completely ignore textures in the wad-files if disabled");
}

void Mod_ClearAll(qboolean keep_playermodel)
{
	(void)keep_playermodel; /* the table holds no model yet */
}

void Mod_Shutdown(void)
{
	Mod_ClearAll(false);
	_Mem_FreePool(&com_studiocache, __FILE__, __LINE__);
}
