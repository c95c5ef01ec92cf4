/*
 * sv_custom.h - the level's resource table with its consistency marks, the
 * resource message a connecting client asks for, and the players'
 * customization lists (sv_custom.cpp).
 */
#ifndef SV_CUSTOM_H
#define SV_CUSTOM_H

#include "orvond_types.h"
#include "custom.h"
#include "net_buffer.h"
#include "server.h"

#define RES_CUSTOM    4    /* a player's own file: its digest travels */
#define RES_CHECKFILE 0x80 /* in the consistency list; never on the wire */

/* bit 1 of SV_CreateCustomization: the data comes from the customization archive */
#define CUSTOM_FROM_HPAK 1
#define CUSTOM_HPAK_NAME "custom.hpk"

/* a decal's WAD cache record, hung on a customization's pInfo and freed with it */
typedef struct cachewad_s
{
	char *filename;
	int num_items;
	struct file_s *file;
} cachewad_t;

/*
 * sv.resources is built from the precache tables once per level, when the
 * level is activated (sv is cleared for every level, so a level starts with
 * no marks). It holds at most what the resource message's 11-bit signed
 * count and indices carry.
 */
#define SV_MAX_SENT_RESOURCES 1023

/* true when the resource's name is a consistency entry (any letter case); the entry through out */
qboolean SV_FileInConsistencyList(const resource_t *resource, sv_consistency_t **out);
/* fills an empty resource table, marks its consistency files with their digests
   and model bounds; returns how many it marked */
int SV_TransferConsistencyInfo(void);

/* the resource message for svs.currentPlayer, appended to msg */
void SV_SendResources(sizebuf_t *msg);
void SV_SendConsistencyList(sizebuf_t *msg);

/* a client slot's customizations: a list behind a head record whose pNext is
   the only field used; every record and what it holds is on com.mempool */
void SV_ClearCustomizationList(customization_t *pHead);
int SV_CreateCustomization(customization_t *pListHead, resource_t *pResource, int playernumber, int flags,
	customization_t **pCust, int *nLumps);
void SV_CreateCustomizationList(sv_client_t *cl);

#endif
