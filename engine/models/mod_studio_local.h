/*
 * mod_studio_local.h - what the studio files share among themselves: the
 * record sizes of the file, the view of one checked image and the readers
 * that fill the in-memory records from it through the byte reader.
 */
#ifndef MOD_STUDIO_LOCAL_H
#define MOD_STUDIO_LOCAL_H

#include <stddef.h>
#include "com_model.h"
#include "studio.h"

#define STUDIO_HEADER_SIZE     244
#define STUDIO_BONE_SIZE       112
#define STUDIO_CONTROLLER_SIZE 24
#define STUDIO_HITBOX_SIZE     32
#define STUDIO_SEQUENCE_SIZE   176
#define STUDIO_SEQGROUP_SIZE   104
#define STUDIO_ANIM_SIZE       12
#define STUDIO_ATTACHMENT_SIZE 88
#define STUDIO_BODYPART_SIZE   76
#define STUDIO_SUBMODEL_SIZE   112

/* one studio image: data..data+size is the part the checks vouched for */
typedef struct
{
	const byte *data;
	size_t size; /* the header's length */
	studiohdr_t hdr;
	int numframes; /* body combinations, set by Mod_StudioCheck */
} studioimage_t;

qboolean Studio_ReadHeader(const byte *data, size_t size, studiohdr_t *h);
qboolean Studio_ReadBone(const studioimage_t *img, int i, mstudiobone_t *b);
qboolean Studio_ReadHitbox(const studioimage_t *img, int i, mstudiobbox_t *b);
qboolean Studio_ReadAttachment(const studioimage_t *img, int i, mstudioattachment_t *a);
qboolean Studio_ReadSequence(const studioimage_t *img, int i, mstudioseqdesc_t *s);

/* the image of a loaded studio model; false without one */
qboolean Studio_GetImage(model_t *mod, studioimage_t *img);

/* the whole-file checks; prints the fault under name */
qboolean Mod_StudioCheck(const byte *data, size_t size, const char *name, studioimage_t *img);

/*
 * The animated channels of one sequence walk inside base..base+size; budget
 * bounds the run steps. lo/hi (per bone, position channels) receive the
 * values the first block meets when not NULL.
 */
qboolean Studio_CheckSequenceAnim(const studiohdr_t *h, const mstudioseqdesc_t *s, const byte *base, size_t size, int *budget,
	int (*lo)[3], int (*hi)[3]);

#endif
