/*
 * hpak.h - the HPAK archive ("custom.hpk"): players' customization files,
 * each one lump found by the MD5 digest of its data, read, validated,
 * created, added to, removed from, and queued in memory before they are
 * written. Every block comes from the host pool (com.mempool); no archive
 * stays open between calls.
 *
 * File layout (little-endian): a 12-byte header ("HPAK", version 1, the
 * directory's offset), the lumps' data, then the directory: a 32-bit count
 * (1..65535) and that many 144-byte entries, each a 136-byte resource record
 * followed by the lump's offset and size. The writers keep the directory in
 * descending order of the digest, first byte most significant. Archives are
 * outside input: every entry is checked against the file and a lump's data
 * against its digest before it is served.
 */
#ifndef HPAK_H
#define HPAK_H

#include "orvond_types.h"
#include "custom.h"
#include "fs_int.h"

#define IDHPAKHEADER       (('K' << 24) + ('A' << 16) + ('P' << 8) + 'H') /* "HPAK" */
#define IDHPAK_VERSION     1
#define HPAK_HEADER_SIZE   12
#define HPAK_RESOURCE_SIZE 136 /* a resource record in the file: the links are 4 bytes each, and zero */
#define HPAK_ENTRY_SIZE    144 /* the record, then the lump's seek and size */

typedef struct hpak_header_s
{
	int ident;
	int version;
	int seek; /* file offset of the directory */
} hpak_header_t;

typedef struct hpak_dir_s
{
	resource_t DirectoryResource; /* its links are NULL */
	int seek;                     /* file offset of the lump's data */
	int size;                     /* bytes of the lump's data */
} hpak_dir_t;

/* a directory in memory: count entries in dirs, a block of the host pool */
typedef struct hpak_container_s
{
	int count;
	hpak_dir_t *dirs;
} hpak_container_t;

/* one queued lump; name and data are blocks of the host pool, as is the record */
typedef struct hpak_s
{
	char *name; /* the archive name as the caller gave it */
	resource_t HpakResource;
	size_t size;
	void *data;
	struct hpak_s *next;
} hpak_t;

/* the queue of lumps not yet written, the one queued last first; emptied
   only by HPAK_FlushHostQueue */
extern hpak_t *hpak_queue;

void HPAK_Init(void);
const char *HPAK_TypeFromIndex(int type);

/* readers: a missing archive gives false without a message */
qboolean HPAK_GetDataPointer(const char *filename, resource_t *pResource, byte **buffer, int *size);
qboolean HPAK_ResourceForHash(const char *filename, const byte *inHash, resource_t *pRes);
qboolean HPAK_ResourceForIndex(const char *filename, int index, resource_t *pRes); /* index from 1 */
qboolean HPAK_FindResource(const hpak_container_t *hpk, const byte *inHash, resource_t *pRes);

/* validation: true for a valid or a missing archive */
qboolean HPAK_Validate(const char *filename, qboolean quiet);
qboolean HPAK_ValidatePak(const char *filename);
void HPAK_CheckIntegrity(const char *filename);
void HPAK_CheckSize(const char *filename); /* reports an archive over "hpk_maxsize" */

/* writers: a lump is given as data, or as nDownloadSize bytes of f at its position */
void HPAK_AddLump(qboolean add_to_queue, const char *name, resource_t *DirEnt, byte *data, file_t *f);
void HPAK_CreatePak(const char *filename, resource_t *DirEnt, byte *data, file_t *f);
void HPAK_AddToQueue(const char *name, resource_t *DirEnt, byte *data, file_t *f);
void HPAK_FlushHostQueue(void);
void HPAK_RemoveLump(const char *name, resource_t *resource);
void HPAK_FileCopy(file_t *pOutput, file_t *pInput, int fileSize);

/* console commands */
void HPAK_List_f(void);
void HPAK_Remove_f(void);
void HPAK_Validate_f(void);
void HPAK_Extract_f(void);

#endif
