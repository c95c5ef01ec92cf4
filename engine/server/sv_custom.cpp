/*
 * sv_custom.cpp - the level's resource table and its consistency files (the
 * digests and model bounds clients' copies must match), the resource message
 * a connecting client asks for with "sendres", and the players'
 * customization lists. The marks are set once per level, at activation.
 */
#include "sv_custom.h"
#include "server.h"
#include "sv_game.h"
#include "byteread.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_helpers.h"
#include "hpak.h"
#include "host_error.h"
#include "mod_studio.h"
#include "protocol.h"
#include "system.h"
#include "zone.h"

#include <string.h>

#define MAX_DOWNLOAD_SIZE 0x7FFFFF /* what the 24-bit signed size field carries */
#define CHECK_SAMEBOUNDS  1        /* rguc_reserved[0] of a model with its own bounds */
#define CHECK_GIVENBOUNDS 2        /* ... with the bounds the game library gave */

/* --- resource table ------------------------------------------------------ */

/* false when the entry does not fit in the table or its index in the message */
static qboolean SV_AddResource(resourcetype_t type, const char *name, int index, const char *path)
{
	if (sv.num_resources >= SV_MAX_SENT_RESOURCES || index > SV_MAX_SENT_RESOURCES)
		return false;
	resource_t *r = &sv.resources[sv.num_resources++];
	memset(r, 0, sizeof(*r));
	Q_strncpy(r->szFileName, name, sizeof(r->szFileName));
	r->type = type;
	r->nIndex = index;
	const fs_offset_t size = FS_FileSize(path, false);
	r->nDownloadSize = (int)(size > MAX_DOWNLOAD_SIZE ? MAX_DOWNLOAD_SIZE : size);
	return true;
}

/* the precache tables in slot order: models (submodels are part of the map),
   sounds, events, generic files; each table ends at its first empty name */
static void SV_CreateResourceTable(void)
{
	char path[256];
	int left_out = 0;

	sv.num_resources = 0;
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		if (sv.model_precache[i][0] != '*')
			left_out += !SV_AddResource(t_model, sv.model_precache[i], i, sv.model_precache[i]);
	for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i][0]; i++)
	{
		Q_snprintf(path, sizeof(path), "sound/%s", sv.sound_precache[i]);
		left_out += !SV_AddResource(t_sound, sv.sound_precache[i], i, path);
	}
	for (int i = 1; i < MAX_EVENTS && sv.event_precache[i][0]; i++)
		left_out += !SV_AddResource(t_eventscript, sv.event_precache[i], i, sv.event_precache[i]);
	for (int i = 1; i < MAX_RESOURCES && sv.files_precache[i][0]; i++)
		left_out += !SV_AddResource(t_generic, sv.files_precache[i], i, sv.files_precache[i]);
	if (left_out)
		MsgDev(D_WARN, "SV_CreateResourceTable: %i precached files do not fit in the resource message\n", left_out);
}

/* --- consistency list ------------------------------------------------------ */

qboolean SV_FileInConsistencyList(const resource_t *resource, sv_consistency_t **out)
{
	for (int i = 0; i < MAX_CONSISTENCY_FILES && sv.consistency_files[i].name; i++)
	{
		if (Q_stricmp(resource->szFileName, sv.consistency_files[i].name))
			continue;
		if (out)
			*out = &sv.consistency_files[i];
		return true;
	}
	return false;
}

/* check type in byte 0, then mins and maxs as little-endian floats */
static void SV_StoreBounds(resource_t *r, int check, const vec3_t mins, const vec3_t maxs)
{
	r->rguc_reserved[0] = (byte)check;
	for (int j = 0; j < 3; j++)
	{
		uint32_t lo, hi;
		memcpy(&lo, &mins[j], 4);
		memcpy(&hi, &maxs[j], 4);
		BR_PutLE32(r->rguc_reserved + 1 + j * 4, lo);
		BR_PutLE32(r->rguc_reserved + 13 + j * 4, hi);
	}
}

int SV_TransferConsistencyInfo(void)
{
	char path[256];
	int total = 0;

	if (sv.num_resources <= 0)
		SV_CreateResourceTable();

	for (int i = 0; i < sv.num_resources; i++)
	{
		resource_t *r = &sv.resources[i];
		sv_consistency_t *check = NULL;

		if ((r->ucFlags & RES_CHECKFILE) || !SV_FileInConsistencyList(r, &check))
			continue;
		r->ucFlags |= RES_CHECKFILE;

		if (r->type == t_sound)
			Q_snprintf(path, sizeof(path), "sound/%s", r->szFileName);
		else
			Q_strncpy(path, r->szFileName, sizeof(path));
		MD5_HashFile(r->rgucMD5_hash, path, NULL); /* a missing file keeps its digest */

		if (r->type == t_model && check->force_state == force_model_samebounds)
		{
			vec3_t mins, maxs;
			if (!Mod_GetStudioBounds(path, mins, maxs))
			{
				Host_Error("Mod_GetStudioBounds: couldn't get bounds for %s\n", path);
				return total;
			}
			SV_StoreBounds(r, CHECK_SAMEBOUNDS, mins, maxs);
		}
		else if (r->type == t_model && check->force_state == force_model_specifybounds)
			SV_StoreBounds(r, CHECK_GIVENBOUNDS, check->mins, check->maxs);
		total++;
	}
	return total;
}

/* --- resource message -------------------------------------------------------- */

void SV_SendResources(sizebuf_t *msg)
{
	BF_WriteByte(msg, svc_customization);
	BF_WriteLong(msg, svs.spawncount);
	BF_WriteSBitLong(msg, sv.num_resources, 11);
	for (int i = 0; i < sv.num_resources; i++)
	{
		const resource_t *r = &sv.resources[i];
		BF_WriteSBitLong(msg, (int)r->type, 4);
		BF_WriteString(msg, r->szFileName);
		BF_WriteSBitLong(msg, r->nIndex, 11);
		BF_WriteSBitLong(msg, r->nDownloadSize, 24);
		/* unsigned: a signed 3-bit field holds no 4, and the custom flag must
		   travel, as it tells the reader that two digest bytes follow */
		BF_WriteUBitLongExt(msg, r->ucFlags & 7u, 3, true); /* the consistency mark stays home */
		if (r->ucFlags & RES_CUSTOM)
			BF_WriteBits(msg, r->rgucMD5_hash, 16); /* two bytes of the digest */
		qboolean reserved = false;
		for (size_t b = 0; b < sizeof(r->rguc_reserved); b++)
			reserved = reserved || r->rguc_reserved[b];
		BF_WriteOneBit(msg, reserved ? 1 : 0);
		if (reserved)
			BF_WriteBits(msg, r->rguc_reserved, 32);
	}
	SV_SendConsistencyList(msg);
}

/* the marked indices as differences from the previous one (0 before the first) */
void SV_SendConsistencyList(sizebuf_t *msg)
{
	const sv_client_t *asker = svs.currentPlayer;

	if (mp_consistency->value != 0.0f && sv.num_consistency_resources > 0 && asker && !asker->sptv_proxy)
	{
		int last = 0;
		BF_WriteOneBit(msg, 1);
		for (int i = 0; i < sv.num_resources; i++)
		{
			if (!(sv.resources[i].ucFlags & RES_CHECKFILE))
				continue;
			BF_WriteOneBit(msg, 1);
			BF_WriteSBitLong(msg, i - last, 11);
			last = i;
		}
	}
	BF_WriteOneBit(msg, 0);
}

/* --- player customizations -------------------------------------------------- */

static void SV_FreeCustomization(customization_t *c)
{
	if (c->pBuffer)
		Mem_Free(c->pBuffer);
	if (c->pInfo)
	{
		cachewad_t *wad = (cachewad_t *)c->pInfo;
		if (c->resource.type == t_decal)
		{
			if (wad->filename)
				Mem_Free(wad->filename);
			if (wad->file)
				FS_Close(wad->file);
		}
		Mem_Free(c->pInfo);
	}
	Mem_Free(c);
}

void SV_ClearCustomizationList(customization_t *pHead)
{
	if (!pHead)
		return;
	customization_t *c = pHead->pNext;
	while (c)
	{
		customization_t *next = c->pNext;
		SV_FreeCustomization(c);
		c = next;
	}
	pHead->pNext = NULL;
}

int SV_CreateCustomization(customization_t *pListHead, resource_t *pResource, int playernumber, int flags,
	customization_t **pCust, int *nLumps)
{
	(void)nLumps; /* no decal is accepted, so there are no lumps to count */
	Assert(pResource != NULL);
	if (pCust)
		*pCust = NULL;

	customization_t *c = (customization_t *)Mem_Alloc(com.mempool, sizeof(*c));
	c->resource = *pResource;
	c->resource.pNext = c->resource.pPrev = NULL; /* the copy is on no list */
	if (pResource->nDownloadSize <= 0)
	{
		SV_FreeCustomization(c);
		return 0;
	}

	c->bInUse = true;
	if (flags & CUSTOM_FROM_HPAK)
	{
		byte *data = NULL;
		if (!HPAK_GetDataPointer(CUSTOM_HPAK_NAME, pResource, &data, NULL))
		{
			SV_FreeCustomization(c);
			return 0;
		}
		if (data)
			Mem_Free(data); /* the file loaded by name below is what the record keeps */
	}
	c->pBuffer = FS_LoadFile(pResource->szFileName, NULL, false);

	if ((c->resource.ucFlags & RES_CUSTOM) && c->resource.type == t_decal)
	{
		/* this server accepts no custom decal: none passes the decal check */
		c->resource.playernum = (unsigned char)playernumber;
		SV_FreeCustomization(c);
		return 0;
	}

	if (pCust)
		*pCust = c;
	c->pNext = pListHead->pNext;
	pListHead->pNext = c;
	return 1;
}

static qboolean SV_CustomizationListHas(const customization_t *head, const byte digest[16])
{
	for (const customization_t *c = head->pNext; c; c = c->pNext)
		if (!memcmp(c->resource.rgucMD5_hash, digest, 16))
			return true;
	return false;
}

void SV_CreateCustomizationList(sv_client_t *cl)
{
	SV_ClearCustomizationList(&cl->customization); /* a rebuilt list does not leak the old one */
	/* the ring is the slot's own; the count bounds a ring that lost its way back */
	resource_t *r = cl->resource1.pNext;
	for (int n = 0; r && r != &cl->resource1 && n < MAX_LEVEL_RESOURCES; r = r->pNext, n++)
	{
		if (SV_CustomizationListHas(&cl->customization, r->rgucMD5_hash))
		{
			MsgDev(D_WARN, "CreateCustomizationList: duplicate resource detected.\n");
			continue;
		}
		customization_t *record = NULL;
		int lumps = 0;
		if (SV_CreateCustomization(&cl->customization, r, -1, CUSTOM_FROM_HPAK | 2 /* no effect here */, &record, &lumps))
		{
			record->nUserData2 = lumps;
			if (svgame.dllFuncs.pfnPlayerCustomization)
				svgame.dllFuncs.pfnPlayerCustomization(cl->edict, record);
		}
		else
			MsgDev(D_WARN, "CreateCustomizationList: ignoring custom decal.\n");
	}
}
