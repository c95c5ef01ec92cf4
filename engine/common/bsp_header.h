/*
 * bsp_header.h - the BSP file header as every reader of it sees it: the
 * version and the lump directory, and the one swapped-lump test that tells
 * which of lumps 0 and 1 holds the entity text. The lumps are not read here.
 */
#ifndef BSP_HEADER_H
#define BSP_HEADER_H

#include "orvond_types.h"
#include "fs_int.h"

#define BSP_HEADER_SIZE 124 /* version, then 15 lumps of offset and length */
#define BSP_NUM_LUMPS   15

typedef struct bspheader_s
{
	int version;
	fs_offset_t fileofs[BSP_NUM_LUMPS]; /* as stored: signed 32-bit, may be negative */
	fs_offset_t filelen[BSP_NUM_LUMPS];
	qboolean swapped; /* lump 0 holds the planes and lump 1 the entities */
	int entitylump;   /* 0 or 1 for versions 29 and 30; -1 for any other version */
} bspheader_t;

/* Lump 0 at an offset of at most 1024 with a length (taken unsigned) that is a
   multiple of 20, the size of a plane record: planes stand where entities belong. */
qboolean BSP_SwappedLumps(fs_offset_t lump0ofs, fs_offset_t lump0len);

/* Reads the header from the first bytes of a file through the byte reader;
   false when fewer than BSP_HEADER_SIZE bytes are given. */
qboolean BSP_ReadHeader(const void *data, size_t size, bspheader_t *out);

/* true when lump's bytes lie wholly inside a file of filesize bytes */
qboolean BSP_LumpInside(const bspheader_t *h, int lump, fs_offset_t filesize);

#endif
