/*
 * studio.h - the records of a studio model file ("IDST", version 10) and of
 * its sequence-group files ("IDSQ"), shared with the game library, which may
 * read the file image in place. Every "index" field is a byte offset from the
 * start of the file that holds it. The engine itself reads files through the
 * bounded byte reader; these records are the in-memory form of what it read.
 */
#ifndef STUDIO_H
#define STUDIO_H

#include "orvond_types.h"

#define IDSTUDIOHEADER (('T' << 24) + ('S' << 16) + ('D' << 8) + 'I') /* "IDST" */
#define IDSEQGRPHEADER (('Q' << 24) + ('S' << 16) + ('D' << 8) + 'I') /* "IDSQ" */
#define STUDIO_VERSION 10

#define MAXSTUDIOBONES       128 /* bones one model may have: the bone arrays of a setup */
#define MAXSTUDIOHITBOXES    128 /* hitboxes one model may have: one hull each */
#define MAXSTUDIOCONTROLLERS 8   /* bone controllers one model may have */
#define MAXSTUDIOGROUPS      16  /* sequence groups one model may have */
#define MAXSTUDIOBLENDS      4   /* animation blocks of one sequence */
#define MAXSTUDIOATTACHMENTS 4   /* attachments an entity is asked about; more are cut */

/* header flags */
#define STUDIO_TRACE_HITBOX 0x0200 /* traces meet the hitboxes, not the box */

/* bone controller and motion types */
#define STUDIO_X     0x0001
#define STUDIO_Y     0x0002
#define STUDIO_Z     0x0004
#define STUDIO_XR    0x0008
#define STUDIO_YR    0x0010
#define STUDIO_ZR    0x0020
#define STUDIO_TYPES 0x7FFF
#define STUDIO_RLOOP 0x8000 /* the controller wraps through 360 degrees */

/* sequence flags */
#define STUDIO_LOOPING 0x0001
#define STUDIO_STATIC  0x8000 /* set by the loader on a single-bone, single-pose model */

#define STUDIO_MOUTH_CONTROLLER 4 /* the controller byte index that is the mouth, not a bone */

typedef struct studiohdr_s
{
	int ident;
	int version;
	char name[64];
	int length; /* bytes of the whole file */
	vec3_t eyeposition;
	vec3_t min, max;     /* hull box */
	vec3_t bbmin, bbmax; /* clipping box */
	int flags;
	int numbones, boneindex;
	int numbonecontrollers, bonecontrollerindex;
	int numhitboxes, hitboxindex;
	int numseq, seqindex;
	int numseqgroups, seqgroupindex;
	int numtextures, textureindex, texturedataindex;
	int numskinref, numskinfamilies, skinindex;
	int numbodyparts, bodypartindex;
	int numattachments, attachmentindex;
	int soundtable, soundindex, soundgroups, soundgroupindex;
	int numtransitions, transitionindex;
} studiohdr_t;

/* the head of a sequence-group file */
typedef struct studioseqhdr_s
{
	int id;
	int version;
	char name[64];
	int length;
} studioseqhdr_t;

typedef struct mstudiobone_s
{
	char name[32];
	int parent; /* -1 for a root; always below the bone's own index */
	int flags;
	int bonecontroller[6]; /* x, y, z, rotation x, y, z: controller number or -1 */
	float value[6];        /* rest position, rotation in radians */
	float scale[6];        /* multiplier of the compressed values */
} mstudiobone_t;

typedef struct mstudiobonecontroller_s
{
	int bone;
	int type; /* STUDIO_X .. STUDIO_ZR, maybe with STUDIO_RLOOP */
	float start, end;
	int rest;
	int index; /* the controller byte: 0-3, 4 the mouth */
} mstudiobonecontroller_t;

typedef struct mstudiobbox_s
{
	int bone;
	int group;           /* hitgroup */
	vec3_t bbmin, bbmax; /* in the bone's frame */
} mstudiobbox_t;

typedef struct mstudioseqgroup_s
{
	char label[32];
	char name[64]; /* the file that holds the group's animation */
	int cache;
	int data;
} mstudioseqgroup_t;

typedef struct mstudioseqdesc_s
{
	char label[32];
	float fps;
	int flags; /* STUDIO_LOOPING, STUDIO_STATIC */
	int activity;
	int actweight;
	int numevents, eventindex;
	int numframes;
	int numpivots, pivotindex;
	int motiontype; /* STUDIO_X, STUDIO_Y, STUDIO_Z: movement of the motion bone cancelled */
	int motionbone;
	vec3_t linearmovement;
	int automoveposindex;
	int automoveangleindex;
	vec3_t bbmin, bbmax;
	int numblends;
	int animindex; /* numblends blocks of numbones mstudioanim_t, in the group's file */
	int blendtype[2];
	float blendstart[2];
	float blendend[2];
	int blendparent;
	int seqgroup;
	int entrynode, exitnode, nodeflags;
	int nextseq;
} mstudioseqdesc_t;

/* per bone of a blend: offset from this record to each channel's values, 0 none */
typedef struct mstudioanim_s
{
	unsigned short offset[6];
} mstudioanim_t;

/* a run header (valid values follow, the run covers total frames) or a value */
typedef union mstudioanimvalue_u
{
	struct
	{
		byte valid;
		byte total;
	} num;
	short value;
} mstudioanimvalue_t;

typedef struct mstudioattachment_s
{
	char name[32];
	int type;
	int bone;
	vec3_t org; /* in the bone's frame */
	vec3_t vectors[3];
} mstudioattachment_t;

typedef struct mstudiobodyparts_s
{
	char name[64];
	int nummodels;
	int base;
	int modelindex;
} mstudiobodyparts_t;

typedef struct mstudiomodel_s
{
	char name[64];
	int type;
	float boundingradius;
	int nummesh, meshindex;
	int numverts, vertinfoindex, vertindex; /* vertindex: numverts vec3_t */
	int numnorms, norminfoindex, normindex;
	int numgroups, groupindex;
} mstudiomodel_t;

/* the record sizes the files fix */
#ifdef __cplusplus
#define STUDIO_STATIC_ASSERT static_assert
#else
#define STUDIO_STATIC_ASSERT _Static_assert
#endif
STUDIO_STATIC_ASSERT(sizeof(studiohdr_t) == 244, "studiohdr_t");
STUDIO_STATIC_ASSERT(sizeof(mstudiobone_t) == 112, "mstudiobone_t");
STUDIO_STATIC_ASSERT(sizeof(mstudiobonecontroller_t) == 24, "mstudiobonecontroller_t");
STUDIO_STATIC_ASSERT(sizeof(mstudiobbox_t) == 32, "mstudiobbox_t");
STUDIO_STATIC_ASSERT(sizeof(mstudioseqgroup_t) == 104, "mstudioseqgroup_t");
STUDIO_STATIC_ASSERT(sizeof(mstudioseqdesc_t) == 176, "mstudioseqdesc_t");
STUDIO_STATIC_ASSERT(sizeof(mstudioanim_t) == 12, "mstudioanim_t");
STUDIO_STATIC_ASSERT(sizeof(mstudioanimvalue_t) == 2, "mstudioanimvalue_t");
STUDIO_STATIC_ASSERT(sizeof(mstudioattachment_t) == 88, "mstudioattachment_t");
STUDIO_STATIC_ASSERT(sizeof(mstudiobodyparts_t) == 76, "mstudiobodyparts_t");
STUDIO_STATIC_ASSERT(sizeof(mstudiomodel_t) == 112, "mstudiomodel_t");
#undef STUDIO_STATIC_ASSERT

/* the game library's bone setup may replace the engine's through this table */
struct model_s;
struct edict_s;
struct cache_user_s;

#define SV_BLENDING_INTERFACE_VERSION 1

typedef struct sv_blending_interface_s
{
	int version;
	void (*SV_StudioSetupBones)(struct model_s *pModel, float frame, int sequence, const vec3_t angles, const vec3_t origin,
		const byte *pcontroller, const byte *pblending, int iBone, const struct edict_s *pEdict);
} sv_blending_interface_t;

/* the studio services the engine hands the game library */
typedef struct server_studio_api_s
{
	void *(*Mem_Calloc)(int number, size_t size);
	void *(*Cache_Check)(struct cache_user_s *c);
	void (*LoadCacheFile)(const char *path, struct cache_user_s *cu);
	void *(*Mod_Extradata)(struct model_s *mod);
} server_studio_api_t;

typedef int (*SV_BLENDING_INTERFACE_FUNC)(int version, struct sv_blending_interface_s **ppinterface,
	struct server_studio_api_s *pstudio, float (*rotationmatrix)[3][4], float (*bonetransform)[MAXSTUDIOBONES][3][4]);

#endif
