/*
 * mod_sprite.cpp - the server's sprite loader: it reads the 40-byte header
 * only, for the model's bounds, frame count and draw settings. The frame
 * pictures are never loaded, so the record's descriptors stay zero.
 */
#include <stddef.h>
#include <string.h>

#include "mod_local.h"
#include "byteread.h"
#include "crtlib.h"
#include "mathlib.h"
#include "sprite.h"
#include "system.h"
#include "zone.h"

#define SPRITE_HEADER_SIZE 40
#define SPRITE_FRAME_MIN   8 /* bytes every frame takes in the file at the least: its type and one more word */

void Mod_LoadSpriteModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded, uint32_t texFlags)
{
	bytereader_t r;
	dsprite_t h;
	char poolname[80];

	(void)texFlags;
	*loaded = false;
	mod->type = mod_sprite;

	BR_Init(&r, buffer, size);
	h.ident = BR_ReadS32(&r);
	h.version = BR_ReadS32(&r);
	h.type = BR_ReadS32(&r);
	h.texFormat = BR_ReadS32(&r);
	h.boundingradius = BR_ReadS32(&r);
	h.bounds[0] = BR_ReadS32(&r);
	h.bounds[1] = BR_ReadS32(&r);
	h.numframes = BR_ReadS32(&r);
	h.facetype = BR_ReadS32(&r);
	h.synctype = BR_ReadS32(&r);
	if (r.error)
	{
		MsgDev(D_ERROR, "%s: too short for a sprite header\n", mod->name);
		return;
	}
	if (h.ident != IDSPRITEHEADER)
	{
		MsgDev(D_ERROR, "%s has wrong id (%x should be %x)\n", mod->name, (unsigned)h.ident, (unsigned)IDSPRITEHEADER);
		return;
	}
	if (h.version != SPRITE_VERSION)
	{
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, h.version, SPRITE_VERSION);
		return;
	}
	/* the descriptors are sized by the file's count: it must be one the file can hold */
	if (h.numframes < 0 || (size_t)h.numframes > (size - SPRITE_HEADER_SIZE) / SPRITE_FRAME_MIN)
	{
		MsgDev(D_ERROR, "%s: %i frames do not fit in a file of %zu bytes\n", mod->name, h.numframes, size);
		return;
	}

	Q_snprintf(poolname, sizeof(poolname), "^2%s^7", mod->name);
	mod->mempool = Mem_AllocPool(poolname);
	size_t bytes = offsetof(msprite_t, frames) + (size_t)(h.numframes > 0 ? h.numframes : 1) * sizeof(mspriteframedesc_t);
	msprite_t *psprite = (msprite_t *)Mem_Alloc(mod->mempool, bytes);
	memset(psprite, 0, bytes);
	mod->cache.data = psprite;

	psprite->type = (short)h.type;
	psprite->texFormat = (short)h.texFormat;
	psprite->radius = h.boundingradius;
	psprite->facecull = h.facetype;
	psprite->synctype = h.synctype;
	psprite->numframes = 0; /* no picture is loaded */
	mod->numframes = h.numframes;

	int w = h.bounds[0] / 2, t = h.bounds[1] / 2;
	VectorSet(mod->mins, (float)-w, (float)-w, (float)-t);
	VectorSet(mod->maxs, (float)w, (float)w, (float)t);
	*loaded = true;
}

void Mod_UnloadSpriteModel(model_t *mod)
{
	Assert(mod != NULL);
	if (mod->type != mod_sprite || !mod->cache.data)
		return;
	Mem_FreePool(&mod->mempool);
	memset(mod, 0, sizeof(*mod));
}
