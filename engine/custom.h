/*
 * custom.h - the resource record shared by the file system's HPAK archive,
 * the server and the game library: one file (a sound, a model, a player's
 * decal ...) named by the MD5 digest of its data. Compiles as C too. The
 * HPAK archive stores the record field by field in 136 bytes; the list links
 * live only in memory.
 */
#ifndef CUSTOM_H
#define CUSTOM_H

#include "orvond_types.h"

/* in C++ every stored value is a value of the type: a type outside the
   list, read from a file, stays what it was */
typedef enum
#ifdef __cplusplus
	: int
#endif
{
	t_sound = 0,
	t_skin,
	t_model,
	t_decal,
	t_generic,
	t_eventscript,
	t_world /* a map */
} resourcetype_t;

#define MAX_RESOURCE_NAME 64 /* szFileName, its NUL included */

typedef struct resource_s
{
	char szFileName[MAX_RESOURCE_NAME];
	resourcetype_t type;
	int nIndex;            /* set by the server */
	int nDownloadSize;     /* bytes of the file's data */
	unsigned char ucFlags; /* set and read by the server */
	unsigned char rgucMD5_hash[16];
	unsigned char playernum; /* the player the resource belongs to */
	unsigned char rguc_reserved[32];
	struct resource_s *pNext; /* list links of whoever holds the record */
	struct resource_s *pPrev;
} resource_t;

/* one player customization (a decal, a model ...); a client slot heads a list
   of them, of which only the head's pNext is used */
typedef struct customization_s
{
	qboolean bInUse;
	resource_t resource; /* a copy of the resource record */
	qboolean bTranslated;
	int nUserData1;
	int nUserData2; /* the decal lump count for a decal */
	void *pInfo;    /* a decal's WAD cache record */
	void *pBuffer;  /* the file's data */
	struct customization_s *pNext;
} customization_t;

#endif
