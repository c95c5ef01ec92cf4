/*
 * sprite.h - the header of a sprite file ("IDSP", version 2) and the server's
 * sprite record. The server reads only the header: it never loads the frame
 * pictures, so a record's frame descriptors stay zero and its numframes 0.
 */
#ifndef SPRITE_H
#define SPRITE_H

#include "orvond_types.h"

#define IDSPRITEHEADER (('P' << 24) + ('S' << 16) + ('D' << 8) + 'I') /* "IDSP" */
#define SPRITE_VERSION 2

typedef enum
{
	SPR_FWD_PARALLEL_UPRIGHT = 0,
	SPR_FACING_UPRIGHT,
	SPR_FWD_PARALLEL,
	SPR_ORIENTED,
	SPR_FWD_PARALLEL_ORIENTED
} angletype_t;

typedef enum
{
	SPR_NORMAL = 0,
	SPR_ADDITIVE,
	SPR_INDEXALPHA,
	SPR_ALPHTEST
} drawtype_t;

typedef enum
{
	SPR_CULL_FRONT = 0,
	SPR_CULL_NONE
} facetype_t;

typedef enum
{
	ST_SYNC = 0,
	ST_RAND
} synctype_t;

typedef enum
{
	SPR_SINGLE = 0,
	SPR_GROUP,
	SPR_ANGLED
} frametype_t;

/* the 40 bytes at the start of the file; frame data follows */
typedef struct
{
	int ident;
	int version;
	int type;      /* angletype_t */
	int texFormat; /* drawtype_t */
	int boundingradius;
	int bounds[2]; /* width, height */
	int numframes;
	int facetype; /* facetype_t */
	int synctype; /* synctype_t */
} dsprite_t;

#ifdef __cplusplus
static_assert(sizeof(dsprite_t) == 40, "dsprite_t");
#else
_Static_assert(sizeof(dsprite_t) == 40, "dsprite_t");
#endif

typedef struct mspriteframedesc_s
{
	frametype_t type;
	void *frameptr; /* the picture: never loaded on the server */
} mspriteframedesc_t;

/* in the sprite model's pool, reached through the model's cache.data */
typedef struct msprite_s
{
	short type;      /* angletype_t */
	short texFormat; /* drawtype_t */
	int maxwidth;
	int maxheight;
	int numframes; /* pictures loaded: 0 on the server */
	int radius;
	int facecull;
	int synctype;
	mspriteframedesc_t frames[1]; /* one per frame of the file */
} msprite_t;

#endif
