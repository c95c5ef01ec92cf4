/*
 * mod_studio_stub.cpp - stand-ins for the studio and sprite loaders until
 * they come: every studio or sprite file is refused, so the table never holds
 * such a model and the unloaders have nothing to free.
 */
#include "mod_local.h"
#include "system.h"

void Mod_LoadStudioModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded)
{
	(void)buffer;
	(void)size;
	*loaded = false;
	MsgDev(D_ERROR, "%s: studio models are not supported yet\n", mod->name);
}

void Mod_LoadSpriteModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded, uint32_t texFlags)
{
	(void)buffer;
	(void)size;
	(void)texFlags;
	*loaded = false;
	MsgDev(D_ERROR, "%s: sprites are not supported yet\n", mod->name);
}

void *R_StudioLoadHeader(model_t *mod, const void *buffer)
{
	(void)mod;
	(void)buffer;
	return NULL;
}

void Mod_UnloadStudioModel(model_t *mod)
{
	(void)mod;
}

void Mod_UnloadSpriteModel(model_t *mod)
{
	(void)mod;
}

void Mod_ResetStudioAPI(void)
{
}

void Mod_InitStudioHull(void)
{
}
