/*
 * mod_studio.cpp - studio models on the server: the loader and its checks,
 * the bone setup with controllers and blends, demand-loaded sequence groups,
 * and the blending handshake. A model that loaded passed Mod_StudioCheck, so
 * every count, index and animation run of its image is known to lie inside
 * it; the readers still go through the byte reader. Hitboxes, attachments and
 * file bounds are mod_studio_hull.cpp.
 */
#include <stddef.h>
#include <string.h>

#include "mod_local.h"
#include "mod_studio_local.h"
#include "mod_studio.h"
#include "byteread.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "host_error.h"
#include "mathlib.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"

// Turns a studio file into posed bone matrices. A file enters through Mod_LoadStudioModel, which
// validates it and keeps a private copy; later requests decode the records they need from that
// copy afresh. SV_StudioSetupBones then picks the sequence, finds its animation data, evaluates
// the controllers, decodes one pose per blend block, merges the poses and multiplies the bones
// out, parent first. Results and working arrays are static, so the matrices of one setup must be
// used before the next one runs. Setup calls made through pBlendAPI may reach a replacement
// instead of the function here.
matrix3x4 studio_bones[MAXSTUDIOBONES];
matrix3x4 studio_transform;

// The default table. Mod_InitStudioAPI and Mod_ResetStudioAPI both fall back to it by pointing
// pBlendAPI here.
static sv_blending_interface_t gBlendAPI = { SV_BLENDING_INTERFACE_VERSION, SV_StudioSetupBones };
sv_blending_interface_t *pBlendAPI = &gBlendAPI;

/* the demand-loaded group files of one model, hung off its submodels pointer */
typedef struct
{
	// Indexed by seqgroup; NULL means the group's file has not been needed yet. Slot 0 stays empty
	// because group 0 lives in the main image.
	byte *data[MAXSTUDIOGROUPS];
	// Byte length of the matching data entry, the bound its channels are decoded against.
	size_t size[MAXSTUDIOGROUPS];
} studiogroups_t;

/* the working arrays of one setup: the first pose and three more for blending */
static float studio_pos[MAXSTUDIOBLENDS][MAXSTUDIOBONES][3];
// Indexed like studio_pos, by blend and then bone. After a setup for a single bone, entries
// outside its chain are leftovers of earlier setups.
static vec4_t studio_q[MAXSTUDIOBLENDS][MAXSTUDIOBONES];
// One adjustment per controller, refilled by CalcBoneAdj before CalcRotations adds it: radians for
// a rotation, plain units for a shift.
static float studio_adj[MAXSTUDIOCONTROLLERS];

/* --- reading the records ----------------------------------------------------- */

static void ReadVec(bytereader_t *r, vec3_t v)
{
	for (int i = 0; i < 3; i++)
		v[i] = BR_ReadFloat(r);
}

// Decodes the header field by field. The fields read add up to 244 bytes: 8 for ident and version,
// 64 for the name, 4 for the length, 60 for five vectors and 108 for 27 ints. False means that the
// data ended early; the values themselves are judged by Mod_StudioCheck.
qboolean Studio_ReadHeader(const byte *data, size_t size, studiohdr_t *h)
{
	bytereader_t r;

	memset(h, 0, sizeof(*h));
	BR_Init(&r, data, size);
	h->ident = BR_ReadS32(&r);
	h->version = BR_ReadS32(&r);
	BR_ReadName(&r, 64, h->name, sizeof(h->name));
	h->length = BR_ReadS32(&r);
	ReadVec(&r, h->eyeposition);
	ReadVec(&r, h->min);
	ReadVec(&r, h->max);
	ReadVec(&r, h->bbmin);
	ReadVec(&r, h->bbmax);
	/* flags .. transitionindex: 27 ints in file order, as the record holds them */
	int ints[27];
	for (int i = 0; i < 27; i++)
		ints[i] = BR_ReadS32(&r);
	// The block copy needs the members from flags to transitionindex to be 27 ints without gaps,
	// in file order. The assertion below stops the build when that span changes.
	memcpy((byte *)h + offsetof(studiohdr_t, flags), ints, sizeof(ints));
	return !r.error;
}

static_assert(offsetof(studiohdr_t, transitionindex) - offsetof(studiohdr_t, flags) == 26 * sizeof(int), "header ints");

// The index is not compared with numbones here; that is the caller's duty. In the six-element
// arrays channels 0 to 2 are position and 3 to 5 rotation, and a bonecontroller of -1 means none.
qboolean Studio_ReadBone(const studioimage_t *img, int i, mstudiobone_t *b)
{
	bytereader_t r;

	BR_Init(&r, img->data, img->size);
	BR_Seek(&r, (fs_offset_t)img->hdr.boneindex + (fs_offset_t)i * STUDIO_BONE_SIZE);
	BR_ReadName(&r, 32, b->name, sizeof(b->name));
	b->parent = BR_ReadS32(&r);
	b->flags = BR_ReadS32(&r);
	for (int j = 0; j < 6; j++)
		b->bonecontroller[j] = BR_ReadS32(&r);
	for (int j = 0; j < 6; j++)
		b->value[j] = BR_ReadFloat(&r);
	for (int j = 0; j < 6; j++)
		b->scale[j] = BR_ReadFloat(&r);
	return !r.error;
}

// In the record, type carries the axis bits and the loop flag, while index selects the entity's
// controller byte; CalcBoneAdj interprets both.
static qboolean ReadController(const studioimage_t *img, int i, mstudiobonecontroller_t *c)
{
	bytereader_t r;

	BR_Init(&r, img->data, img->size);
	BR_Seek(&r, (fs_offset_t)img->hdr.bonecontrollerindex + (fs_offset_t)i * STUDIO_CONTROLLER_SIZE);
	c->bone = BR_ReadS32(&r);
	c->type = BR_ReadS32(&r);
	c->start = BR_ReadFloat(&r);
	c->end = BR_ReadFloat(&r);
	c->rest = BR_ReadS32(&r);
	c->index = BR_ReadS32(&r);
	return !r.error;
}

qboolean Studio_ReadHitbox(const studioimage_t *img, int i, mstudiobbox_t *b)
{
	bytereader_t r;

	BR_Init(&r, img->data, img->size);
	BR_Seek(&r, (fs_offset_t)img->hdr.hitboxindex + (fs_offset_t)i * STUDIO_HITBOX_SIZE);
	b->bone = BR_ReadS32(&r);
	b->group = BR_ReadS32(&r);
	ReadVec(&r, b->bbmin);
	ReadVec(&r, b->bbmax);
	return !r.error;
}

qboolean Studio_ReadAttachment(const studioimage_t *img, int i, mstudioattachment_t *a)
{
	bytereader_t r;

	memset(a, 0, sizeof(*a));
	BR_Init(&r, img->data, img->size);
	BR_Seek(&r, (fs_offset_t)img->hdr.attachmentindex + (fs_offset_t)i * STUDIO_ATTACHMENT_SIZE);
	BR_ReadName(&r, 32, a->name, sizeof(a->name));
	a->type = BR_ReadS32(&r);
	a->bone = BR_ReadS32(&r);
	ReadVec(&r, a->org);
	return !r.error;
}

// Zeroing the record first gives the members skipped below a defined value. animindex counts from
// the start of the file that holds the sequence's group, so it must be paired with the base from
// StudioGetAnim.
qboolean Studio_ReadSequence(const studioimage_t *img, int i, mstudioseqdesc_t *s)
{
	bytereader_t r;

	memset(s, 0, sizeof(*s));
	BR_Init(&r, img->data, img->size);
	BR_Seek(&r, (fs_offset_t)img->hdr.seqindex + (fs_offset_t)i * STUDIO_SEQUENCE_SIZE);
	BR_ReadName(&r, 32, s->label, sizeof(s->label));
	s->fps = BR_ReadFloat(&r);
	s->flags = BR_ReadS32(&r);
	s->activity = BR_ReadS32(&r);
	s->actweight = BR_ReadS32(&r);
	s->numevents = BR_ReadS32(&r);
	s->eventindex = BR_ReadS32(&r);
	s->numframes = BR_ReadS32(&r);
	s->numpivots = BR_ReadS32(&r);
	s->pivotindex = BR_ReadS32(&r);
	s->motiontype = BR_ReadS32(&r);
	s->motionbone = BR_ReadS32(&r);
	ReadVec(&r, s->linearmovement);
	s->automoveposindex = BR_ReadS32(&r);
	s->automoveangleindex = BR_ReadS32(&r);
	ReadVec(&r, s->bbmin);
	ReadVec(&r, s->bbmax);
	s->numblends = BR_ReadS32(&r);
	s->animindex = BR_ReadS32(&r);
	BR_Skip(&r, 8 + 8 + 8 + 4); /* blend types, starts, ends and parent: not used here */
	s->seqgroup = BR_ReadS32(&r);
	return !r.error;
}

/* the six channel offsets of bone j in blend b; all 0 when outside the file */
static void ReadAnim(const byte *base, size_t size, fs_offset_t animindex, int numbones, int b, int j, fs_offset_t at[6])
{
	bytereader_t r;
	// Blend blocks follow one another, each with one record per bone. With 20 bones, bone 3 of
	// blend 1 is record 1 * 20 + 3 = 23.
	fs_offset_t rec = animindex + ((fs_offset_t)b * numbones + j) * STUDIO_ANIM_SIZE;

	BR_Init(&r, base, size);
	BR_Seek(&r, rec);
	for (int c = 0; c < 6; c++)
	{
		int offset = BR_ReadU16(&r);
		// Offsets count from the bone's own record, not from the start of the file. 0 marks a
		// channel without animation, for which CalcRotations keeps the rest value.
		at[c] = offset ? rec + offset : 0;
	}
}

/* --- animation runs ---------------------------------------------------------- */

/*
 * The channel's value at frame k and the one after it. The walk moves at
 * least one run header per step and stops at the end of the data, so a run
 * covering no frames cannot hold it; what lies outside reads as 0.
 */
static void DecodeChannel(const byte *base, size_t size, fs_offset_t at, int k, short *value, short *next)
{
	bytereader_t r;
	int valid, total;

	BR_Init(&r, base, size);
	BR_Seek(&r, at);
	// A run starts with two bytes, valid and total, followed by valid 16-bit values. It covers
	// total frames; those past the stored values repeat the last one.
	valid = BR_ReadU8(&r);
	total = BR_ReadU8(&r);
	// Each pass drops a whole run and makes k relative to the next. With a first run of valid 2
	// and total 5, frame 7 becomes frame 2 of the second run, after 4 bytes of values are skipped.
	while (total <= k && !r.error)
	{
		k -= total;
		BR_Skip(&r, (fs_offset_t)valid * 2);
		valid = BR_ReadU8(&r);
		total = BR_ReadU8(&r);
		if (total < valid)
			k = 0; /* damaged run */
	}
	fs_offset_t values = (fs_offset_t)r.pos; /* the run's first value */
	if (r.error)
	{
		*value = *next = 0;
		return;
	}

	bytereader_t v;
	BR_Init(&v, base, size);
	// Frame k has a value of its own here. The next one is the following value, the same value if
	// the run goes on repeating it, or the first value of the following run if k is the run's last
	// frame.
	if (k < valid)
	{
		BR_Seek(&v, values + (fs_offset_t)k * 2);
		*value = BR_ReadS16(&v);
		if (k + 1 < valid)
			*next = BR_ReadS16(&v);
		else if (k + 1 < total)
			*next = *value;
		else
		{
			BR_Skip(&v, 2); /* the following run's header */
			*next = BR_ReadS16(&v);
		}
	}
	else
	{
		// Frame k lies in the repeated tail, so the run's last stored value counts. For valid 2,
		// total 5 and values 10 and 20, frame 3 gives 20 and 20, while frame 4 takes its next
		// value from behind the following header.
		BR_Seek(&v, values + (fs_offset_t)(valid - 1) * 2);
		*value = BR_ReadS16(&v);
		if (k + 1 < total)
			*next = *value;
		else
		{
			BR_Skip(&v, 2);
			*next = BR_ReadS16(&v);
		}
	}
}

/*
 * Walks the runs of one channel over frames 0..numframes-1 as the decoder
 * would meet them, widening [*lo, *hi] by every value met. False when a run
 * lies outside the data, a run is empty, or *budget (run steps left for the
 * whole file) runs out: a file cannot make its checks cost more than its size.
 */
static qboolean Studio_WalkChannel(const byte *base, size_t size, fs_offset_t at, int numframes, int *budget, int *lo, int *hi)
{
	bytereader_t r;
	long long covered = 0;
	// The damage test below spares the opening run because DecodeChannel makes it just for headers
	// met inside its loop.
	qboolean first = true;

	BR_Init(&r, base, size);
	if (!BR_Seek(&r, at))
		return false;
	while (covered < numframes)
	{
		// Passed runs have at least 4 bytes, a header and one value, so a file whose channels
		// share no runs stays well within a budget of its own length. Channels pointing again and
		// again at the same bytes use it up.
		if (--(*budget) < 0)
			return false;
		int valid = BR_ReadU8(&r);
		int total = BR_ReadU8(&r);
		if (r.error || valid == 0 || total == 0)
			return false;
		const byte *values = BR_ReadPointer(&r, (fs_offset_t)valid * 2);
		if (!values)
			return false;
		if (!first && total < valid)
		{
			/* the decoder restarts inside a damaged run and stays on its first value */
			int v0 = (short)BR_LoadLE16(values);
			*lo = v0 < *lo ? v0 : *lo;
			*hi = v0 > *hi ? v0 : *hi;
			return true;
		}
		// Values past the last frame must not widen the range. With 10 frames, 8 of them covered,
		// and a run of valid 4 and total 6, frames is 2 and two values are looked at.
		long long frames = numframes - covered < total ? numframes - covered : total;
		int used = frames < valid ? (int)frames : valid;
		for (int i = 0; i < used; i++)
		{
			int v = (short)BR_LoadLE16(values + 2 * i);
			*lo = v < *lo ? v : *lo;
			*hi = v > *hi ? v : *hi;
		}
		covered += total;
		first = false;
	}
	return true;
}

/*
 * Every animated channel of a sequence's blocks walks inside base..size.
 * For the file bounds, lo and hi (per bone, channels 0-2) take the range met
 * in the first block; NULL when not wanted.
 */
qboolean Studio_CheckSequenceAnim(const studiohdr_t *h, const mstudioseqdesc_t *s, const byte *base, size_t size, int *budget,
	int (*lo)[3], int (*hi)[3])
{
	// The whole table of channel offsets must fit before ReadAnim picks records out of it. The
	// caller has to have checked numblends and numbones already.
	fs_offset_t end = (fs_offset_t)s->animindex + (fs_offset_t)s->numblends * h->numbones * STUDIO_ANIM_SIZE;

	if (s->animindex < 0 || end > (fs_offset_t)size)
		return false;
	for (int b = 0; b < s->numblends; b++)
	{
		for (int j = 0; j < h->numbones; j++)
		{
			fs_offset_t at[6];
			ReadAnim(base, size, s->animindex, h->numbones, b, j, at);
			for (int c = 0; c < 6; c++)
			{
				// The range starts inverted, so the first value met replaces both ends.
				int l = 32767, u = -32768;
				if (!at[c])
					continue;
				// A sequence of 0 frames is walked as if it had one, because posing still decodes
				// frame 0.
				if (!Studio_WalkChannel(base, size, at[c], s->numframes > 0 ? s->numframes : 1, budget, &l, &u))
					return false;
				// Channels without animation are skipped above and leave lo and hi untouched, so
				// the caller must preset them.
				if (lo && b == 0 && c < 3)
				{
					lo[j][c] = l;
					hi[j][c] = u;
				}
			}
		}
	}
	return true;
}

/* --- the file checks --------------------------------------------------------- */

static qboolean RangeInside(int index, int count, int recsize, int length)
{
	// The sum is formed in fs_offset_t, not int, so a large count times recsize does not wrap at
	// int range. An empty table passes too, but its index must still lie within 0 to length.
	return index >= 0 && count >= 0 && (fs_offset_t)index + (fs_offset_t)count * recsize <= (fs_offset_t)length;
}

/*
 * Everything the server reads of a studio image lies inside its length, every
 * index names a record that exists, parents come before their children and
 * the counts fit the engine's arrays. Prints the first fault and gives false.
 * Sequences of other groups are checked when their file is loaded.
 */
qboolean Mod_StudioCheck(const byte *data, size_t size, const char *name, studioimage_t *img)
{
	studiohdr_t *h = &img->hdr;

	img->data = data;
	img->size = 0;
	if (size < STUDIO_HEADER_SIZE || !Studio_ReadHeader(data, size, h))
	{
		MsgDev(D_ERROR, "%s: too short for a studio header\n", name);
		return false;
	}
	if (h->length < STUDIO_HEADER_SIZE || (size_t)h->length > size)
	{
		MsgDev(D_ERROR, "%s: length %i outside the file of %zu bytes\n", name, h->length, size);
		return false;
	}
	// The record readers bound themselves by img->size, so it has to be set before the first of
	// them runs below. Bytes after the header's length do not count as part of the model.
	img->size = (size_t)h->length;

	static const struct
	{
		const char *what;
		int max;
	} limits[] = { { "bones", MAXSTUDIOBONES }, { "hitboxes", MAXSTUDIOHITBOXES }, { "bone controllers", MAXSTUDIOCONTROLLERS },
		{ "sequence groups", MAXSTUDIOGROUPS } };
	// The order must match limits above, since the loop pairs them by position.
	const int counts[] = { h->numbones, h->numhitboxes, h->numbonecontrollers, h->numseqgroups };
	for (int i = 0; i < 4; i++)
	{
		if (counts[i] < 0 || counts[i] > limits[i].max)
		{
			MsgDev(D_ERROR, "%s: %i %s, at most %i are allowed\n", name, counts[i], limits[i].what, limits[i].max);
			return false;
		}
	}

	const struct
	{
		const char *what;
		int index, count, recsize;
	} ranges[] = { { "bones", h->boneindex, h->numbones, STUDIO_BONE_SIZE },
		{ "bone controllers", h->bonecontrollerindex, h->numbonecontrollers, STUDIO_CONTROLLER_SIZE },
		{ "hitboxes", h->hitboxindex, h->numhitboxes, STUDIO_HITBOX_SIZE },
		{ "sequences", h->seqindex, h->numseq, STUDIO_SEQUENCE_SIZE },
		{ "sequence groups", h->seqgroupindex, h->numseqgroups, STUDIO_SEQGROUP_SIZE },
		{ "body parts", h->bodypartindex, h->numbodyparts, STUDIO_BODYPART_SIZE },
		{ "attachments", h->attachmentindex, h->numattachments, STUDIO_ATTACHMENT_SIZE } };
	for (size_t i = 0; i < sizeof(ranges) / sizeof(ranges[0]); i++)
	{
		if (!RangeInside(ranges[i].index, ranges[i].count, ranges[i].recsize, h->length))
		{
			MsgDev(D_ERROR, "%s: %i %s at %i lie outside the file\n", name, ranges[i].count, ranges[i].what, ranges[i].index);
			return false;
		}
	}

	// Results of the readers can be ignored from here on, because the ranges above put every
	// record of these tables inside the length. The parent rule lets a setup compute matrices in
	// ascending order and makes each walk towards the root end.
	for (int i = 0; i < h->numbones; i++)
	{
		mstudiobone_t b;
		Studio_ReadBone(img, i, &b);
		if (b.parent < -1 || b.parent >= i)
		{
			MsgDev(D_ERROR, "%s: bone %i has parent %i, not an earlier bone\n", name, i, b.parent);
			return false;
		}
		for (int c = 0; c < 6; c++)
		{
			if (b.bonecontroller[c] < -1 || b.bonecontroller[c] >= h->numbonecontrollers)
			{
				MsgDev(D_ERROR, "%s: bone %i names controller %i of %i\n", name, i, b.bonecontroller[c], h->numbonecontrollers);
				return false;
			}
		}
	}

	for (int i = 0; i < h->numbonecontrollers; i++)
	{
		mstudiobonecontroller_t c;
		ReadController(img, i, &c);
		if (c.bone < 0 || c.bone >= h->numbones)
		{
			MsgDev(D_ERROR, "%s: controller %i moves bone %i of %i\n", name, i, c.bone, h->numbones);
			return false;
		}
	}

	for (int i = 0; i < h->numhitboxes; i++)
	{
		mstudiobbox_t b;
		Studio_ReadHitbox(img, i, &b);
		if (b.bone < 0 || b.bone >= h->numbones)
		{
			MsgDev(D_ERROR, "%s: hitbox %i is on bone %i of %i\n", name, i, b.bone, h->numbones);
			return false;
		}
	}

	for (int i = 0; i < h->numattachments; i++)
	{
		mstudioattachment_t a;
		Studio_ReadAttachment(img, i, &a);
		if (a.bone < 0 || a.bone >= h->numbones)
		{
			MsgDev(D_ERROR, "%s: attachment %i is on bone %i of %i\n", name, i, a.bone, h->numbones);
			return false;
		}
	}

	long long frames = 1;
	for (int i = 0; i < h->numbodyparts; i++)
	{
		bytereader_t r;
		BR_Init(&r, data, img->size);
		// The model count follows the body part's 64-byte name.
		BR_Seek(&r, (fs_offset_t)h->bodypartindex + (fs_offset_t)i * STUDIO_BODYPART_SIZE + 64);
		int nummodels = BR_ReadS32(&r);
		if (nummodels < 0)
		{
			MsgDev(D_ERROR, "%s: body part %i has %i models\n", name, i, nummodels);
			return false;
		}
		// Counts the ways to choose one model per body part: parts with 3 and 2 models give 6.
		// Testing after each factor keeps both operands within 31 bits, so the long long product
		// cannot overflow.
		frames *= nummodels;
		if (frames > 0x7FFFFFFF)
		{
			MsgDev(D_ERROR, "%s: the body parts make more than %i combinations\n", name, 0x7FFFFFFF);
			return false;
		}
	}
	img->numframes = (int)frames;

	// One budget is shared by all sequences, which bounds the whole pass by the file's size rather
	// than by the number of sequences.
	int budget = h->length;
	for (int i = 0; i < h->numseq; i++)
	{
		mstudioseqdesc_t s;
		Studio_ReadSequence(img, i, &s);
		if (s.seqgroup < 0 || s.seqgroup >= h->numseqgroups)
		{
			MsgDev(D_ERROR, "%s: sequence %i is in group %i of %i\n", name, i, s.seqgroup, h->numseqgroups);
			return false;
		}
		// The blend limit protects the first dimension of studio_pos and studio_q.
		if (s.numblends < 1 || s.numblends > MAXSTUDIOBLENDS || s.numframes < 0)
		{
			MsgDev(D_ERROR, "%s: sequence %i has %i blends of %i frames\n", name, i, s.numblends, s.numframes);
			return false;
		}
		// Without bones no motion bone can be valid. CalcRotations skips its use of motionbone in
		// the same case.
		if (h->numbones > 0 && (s.motionbone < 0 || s.motionbone >= h->numbones))
		{
			MsgDev(D_ERROR, "%s: sequence %i moves bone %i of %i\n", name, i, s.motionbone, h->numbones);
			return false;
		}
		if (s.seqgroup == 0 && !Studio_CheckSequenceAnim(h, &s, data, img->size, &budget, NULL, NULL))
		{
			MsgDev(D_ERROR, "%s: the animation of sequence %i lies outside the file\n", name, i);
			return false;
		}
	}
	return true;
}

/* --- loading and unloading --------------------------------------------------- */

void *R_StudioLoadHeader(model_t *mod, const void *buffer)
{
	if (!buffer)
		return NULL;
	// Reads bytes 4 to 7 without knowing the buffer's size; Mod_LoadStudioModel has compared it
	// with the header size before calling.
	int version = (int)BR_LoadLE32((const byte *)buffer + 4);
	if (version != STUDIO_VERSION)
	{
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, version, STUDIO_VERSION);
		return NULL;
	}
	return (void *)buffer;
}

// Nothing is allocated until the checks have passed, so a refused file leaves no pool behind,
// though the model's type is already set by then. The caller keeps ownership of buffer and learns
// the outcome from *loaded.
void Mod_LoadStudioModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded)
{
	studioimage_t img;
	char poolname[80];

	*loaded = false;
	if (!buffer || size < STUDIO_HEADER_SIZE)
	{
		MsgDev(D_ERROR, "%s: too short for a studio header\n", mod->name);
		return;
	}
	mod->type = mod_studio;
	if (!R_StudioLoadHeader(mod, buffer))
		return;
	if (!Mod_StudioCheck((const byte *)buffer, size, mod->name, &img))
		return;

	Q_snprintf(poolname, sizeof(poolname), "^2%s^7", mod->name);
	mod->mempool = Mem_AllocPool(poolname);
	// Just the checked length is copied, which lets Studio_GetImage take the image size from the
	// header later.
	byte *copy = (byte *)Mem_Alloc(mod->mempool, img.size);
	memcpy(copy, buffer, img.size);
	mod->cache.data = copy;

	VectorCopy(img.hdr.bbmin, mod->mins);
	VectorCopy(img.hdr.bbmax, mod->maxs);
	// For a studio model this is the number of body part combinations, not of animation frames.
	mod->numframes = img.numframes;
	mod->radius = RadiusFromBounds(mod->mins, mod->maxs);
	mod->flags = img.hdr.flags;

	/* a single pose: one group, one sequence, one bone, of 1 or 30 frames */
	if (img.hdr.numseqgroups == 1 && img.hdr.numseq == 1 && img.hdr.numbones == 1)
	{
		mstudioseqdesc_t s;
		img.data = copy;
		Studio_ReadSequence(&img, 0, &s);
		// Offset 36 is the sequence's flags field, after a 32-byte label and the 4-byte fps. The
		// flag goes into the model's own copy, so later Studio_ReadSequence calls see it.
		if (s.numframes == 1 || s.numframes == 30)
			BR_PutLE32(copy + img.hdr.seqindex + 36, (uint32_t)(s.flags | STUDIO_STATIC));
	}
	*loaded = true;
}

void Mod_UnloadStudioModel(model_t *mod)
{
	Assert(mod != NULL);
	if (mod->type != mod_studio || !mod->cache.data)
		return;
	Mod_ClearStudioCache(); /* its hulls must not be served to the next model in this slot */
	Mem_FreePool(&mod->mempool);
	// Clears the pointers into the freed pool. With cache.data gone, a second call returns at the
	// test above.
	memset(mod, 0, sizeof(*mod));
}

// Decodes the header again on each call, so changes written into the image are seen. False means
// that there is no model or no image, and img must not be used then.
qboolean Studio_GetImage(model_t *mod, studioimage_t *img)
{
	const byte *data = mod ? (const byte *)Mod_Extradata(mod) : NULL;
	if (!data)
		return false;
	img->data = data;
	if (!Studio_ReadHeader(data, STUDIO_HEADER_SIZE, &img->hdr))
		return false;
	img->size = (size_t)img->hdr.length; /* the loader copied exactly this much after checking it */
	return true;
}

/* --- the blending handshake -------------------------------------------------- */

static void *StudioCalloc(int number, size_t size)
{
	return Mod_Calloc(number, size);
}

static void *StudioCacheCheck(struct cache_user_s *c)
{
	return Mod_CacheCheck(c);
}

static void StudioLoadCacheFile(const char *path, struct cache_user_s *cu)
{
	Mod_LoadCacheFile(path, cu);
}

static void *StudioExtradata(struct model_s *mod)
{
	return Mod_Extradata(mod);
}

// The entries are matched by position, so their order must follow the struct's declaration.
server_studio_api_t gStudioAPI = { StudioCalloc, StudioCacheCheck, StudioLoadCacheFile, StudioExtradata };

// The library gets the address of pBlendAPI to put its own table there, along with pointers to the
// matrices it has to fill. pBlendAPI is reset first, so a missing export also drops the table of
// an earlier library.
void Mod_InitStudioAPI(SV_BLENDING_INTERFACE_FUNC getBlendingInterface)
{
	pBlendAPI = &gBlendAPI;
	if (!getBlendingInterface)
		return;
	if (getBlendingInterface(SV_BLENDING_INTERFACE_VERSION, &pBlendAPI, &gStudioAPI, &studio_transform, &studio_bones))
	{
		MsgDev(D_AICONSOLE, "SV_LoadProgs: ^2initailized Server Blending interface ^7ver. %i\n", SV_BLENDING_INTERFACE_VERSION);
		return;
	}
	pBlendAPI = &gBlendAPI; /* a refusal leaves the engine's own, whatever it wrote */
}

void Mod_ResetStudioAPI(void)
{
	pBlendAPI = &gBlendAPI;
}

/* --- sequence groups --------------------------------------------------------- */

/* the base of a sequence's animation records: the main image or its group's file */
static const byte *StudioGetAnim(model_t *mod, const studioimage_t *img, const mstudioseqdesc_t *s, size_t *size)
{
	if (s->seqgroup == 0)
	{
		*size = img->size;
		return img->data;
	}

	studiogroups_t *groups = (studiogroups_t *)mod->submodels;
	if (!groups)
	{
		groups = (studiogroups_t *)Mem_Alloc(com_studiocache, sizeof(*groups));
		memset(groups, 0, sizeof(*groups));
		mod->submodels = (dmodel_t *)groups;
	}
	// The first use of a group loads, checks and keeps its file; later uses find the pointer set.
	if (!groups->data[s->seqgroup])
	{
		char dir[MAX_STRING], base[MAX_STRING], path[MAX_STRING];
		fs_offset_t filesize = 0;

		FS_ExtractFilePath(mod->name, dir);
		FS_FileBase(mod->name, base);
		// The group number becomes two digits after the model's base name: group 3 gives 03 and
		// group 12 gives 12.
		Q_snprintf(path, sizeof(path), "%s/%s%i%i.mdl", dir, base, s->seqgroup / 10, s->seqgroup % 10);
		byte *file = FS_LoadFile(path, &filesize, false);
		if (!file || filesize <= 0)
		{
			if (file)
				Mem_Free(file);
			// The code below uses file without another test, so it depends on Host_Error not
			// returning.
			Host_Error("StudioGetAnim: can't load %s\n", path);
		}
		if (filesize < 4 || BR_LoadLE32(file) != IDSEQGRPHEADER)
		{
			Mem_Free(file);
			Host_Error("StudioGetAnim: %s is corrupted\n", path);
		}

		/* every sequence of this group must walk inside the file */
		int budget = (int)(filesize < 0x7FFFFFFF ? filesize : 0x7FFFFFFF);
		// All sequences of the group are checked now, not just the requested one, because the
		// stored copy is not checked again when another sequence asks for it.
		for (int i = 0; i < img->hdr.numseq; i++)
		{
			mstudioseqdesc_t other;
			Studio_ReadSequence(img, i, &other);
			if (other.seqgroup == s->seqgroup && !Studio_CheckSequenceAnim(&img->hdr, &other, file, (size_t)filesize, &budget, NULL, NULL))
			{
				Mem_Free(file);
				Host_Error("StudioGetAnim: %s is corrupted\n", path);
			}
		}

		MsgDev(D_INFO, "loading: %s\n", path);
		groups->data[s->seqgroup] = (byte *)Mem_Alloc(com_studiocache, (size_t)filesize);
		memcpy(groups->data[s->seqgroup], file, (size_t)filesize);
		groups->size[s->seqgroup] = (size_t)filesize;
		Mem_Free(file);
	}
	*size = groups->size[s->seqgroup];
	return groups->data[s->seqgroup];
}

/* --- bone setup -------------------------------------------------------------- */

static void CalcBoneAdj(const studioimage_t *img, const byte *pcontroller)
{
	for (int j = 0; j < img->hdr.numbonecontrollers; j++)
	{
		mstudiobonecontroller_t c;
		float value;

		// Cleared before the skip below, since CalcRotations adds this entry whether or not a
		// controller byte drives it.
		studio_adj[j] = 0.0f;
		ReadController(img, j, &c);
		if (c.index < 0 || c.index >= STUDIO_MOUTH_CONTROLLER)
			continue; /* the mouth, or no controller byte of an entity */
		// A looping controller spreads the byte's 256 steps over a full turn, so 64 means 90
		// degrees past start. The other kind runs from start to end over 0 to 255: with -30 and
		// 30, byte 51 gives t = 0.2 and the value -18.
		int v = pcontroller ? pcontroller[c.index] : 0;
		if (c.type & STUDIO_RLOOP)
			value = v * (360.0f / 256.0f) + c.start;
		else
		{
			float t = v / 255.0f;
			t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f
										   : t;
			value = (1.0f - t) * c.start + t * c.end;
		}
		switch (c.type & STUDIO_TYPES)
		{
		case STUDIO_XR:
		case STUDIO_YR:
		case STUDIO_ZR:
			// The angles go to AngleQuaternion together with the bone's rest rotation, so degrees
			// are converted to radians here.
			studio_adj[j] = value * (M_PI_F / 180.0f);
			break;
		case STUDIO_X:
		case STUDIO_Y:
		case STUDIO_Z:
			studio_adj[j] = value;
			break;
		}
	}
}

// Decodes one blend block at frame f into pos and q for the bones in chain. CalcBoneAdj must have
// run for the same image. With anim NULL the channel offsets stay 0 and the rest pose with its
// controllers comes out.
static void CalcRotations(const studioimage_t *img, const mstudioseqdesc_t *s, const byte *anim, size_t animsize, int block,
	const int *chain, int numchain, float f, float pos[][3], vec4_t *q)
{
	int frame;
	float sfrac;

	// A frame past the end falls back to the first. That includes a sequence of 0 frames, where an
	// f of 0 already exceeds -1.
	if (f > s->numframes - 1)
	{
		frame = 0;
		sfrac = 0.0f;
	}
	else if (f < -0.01f)
	{
		frame = 0;
		sfrac = -0.01f;
	}
	else
	{
		frame = (int)f;
		sfrac = f - frame;
	}

	for (int n = 0; n < numchain; n++)
	{
		int i = chain[n];
		mstudiobone_t b;
		fs_offset_t at[6] = { 0, 0, 0, 0, 0, 0 };
		vec3_t angle1, angle2;

		Studio_ReadBone(img, i, &b);
		if (anim)
			ReadAnim(anim, animsize, s->animindex, img->hdr.numbones, block, i, at);

		for (int j = 0; j < 3; j++)
		{
			angle1[j] = angle2[j] = b.value[3 + j];
			if (at[3 + j])
			{
				short v1, v2;
				DecodeChannel(anim, animsize, at[3 + j], frame, &v1, &v2);
				angle1[j] = b.value[3 + j] + v1 * b.scale[3 + j];
				angle2[j] = b.value[3 + j] + v2 * b.scale[3 + j];
			}
			if (b.bonecontroller[3 + j] != -1)
			{
				angle1[j] += studio_adj[b.bonecontroller[3 + j]];
				angle2[j] += studio_adj[b.bonecontroller[3 + j]];
			}
		}
		// The two frames' rotations are interpolated as quaternions; equal angles need no
		// interpolation.
		if (VectorCompare(angle1, angle2))
			AngleQuaternion(angle1, q[i], true);
		else
		{
			vec4_t q1, q2;
			AngleQuaternion(angle1, q1, true);
			AngleQuaternion(angle2, q2, true);
			QuaternionSlerp(q1, q2, sfrac, q[i]);
		}

		for (int j = 0; j < 3; j++)
		{
			pos[i][j] = b.value[j];
			if (at[j])
			{
				short v1, v2;
				DecodeChannel(anim, animsize, at[j], frame, &v1, &v2);
				// Stored values are scaled offsets from the rest position. With rest 3, scale 0.5,
				// values 10 and 14 and sfrac 0.25, the mix is 11 and the position 3 + 5.5 = 8.5.
				pos[i][j] += (v1 * (1.0f - sfrac) + sfrac * v2) * b.scale[j];
			}
			if (b.bonecontroller[j] != -1)
				pos[i][j] += studio_adj[b.bonecontroller[j]];
		}
	}

	// Flagged axes lose the motion bone's whole coordinate, rest value and controller included.
	// This comes after the loop so that nothing is added back.
	if (img->hdr.numbones > 0)
	{
		if (s->motiontype & STUDIO_X)
			pos[s->motionbone][0] = 0.0f;
		if (s->motiontype & STUDIO_Y)
			pos[s->motionbone][1] = 0.0f;
		if (s->motiontype & STUDIO_Z)
			pos[s->motionbone][2] = 0.0f;
	}
}

// Merges the second pose into the first, overwriting q1 and pos1. A weight of 0 keeps the first
// pose and 1 takes the second; pos1 = 10, pos2 = 20 and s = 0.2 give 12.
static void SlerpBones(int numbones, vec4_t *q1, float pos1[][3], vec4_t *q2, float pos2[][3], float s)
{
	s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f
								   : s;
	for (int i = 0; i < numbones; i++)
	{
		vec4_t q;
		QuaternionSlerp(q1[i], q2[i], s, q);
		Vector4Copy(q, q1[i]);
		for (int j = 0; j < 3; j++)
			pos1[i][j] = pos1[i][j] * (1.0f - s) + pos2[i][j] * s;
	}
}

void SV_StudioSetupBones(model_t *pModel, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const byte *pcontroller, const byte *pblending, int iBone, const struct edict_s *pEdict)
{
	studioimage_t img;
	mstudioseqdesc_t s;
	int chain[MAXSTUDIOBONES];
	int numchain = 0;
	const byte *anim = NULL;
	size_t animsize = 0;
	float f;

	(void)pEdict; /* for the game library's own setup */
	// Without an image the matrices of the previous setup stay in place.
	if (!Studio_GetImage(pModel, &img))
		return;
	const studiohdr_t *h = &img.hdr;

	if (sequence < 0 || sequence >= h->numseq)
	{
		MsgDev(D_WARN, "SV_StudioSetupBones: sequence %i/%i out of range for model %s\n", sequence, h->numseq, h->name);
		sequence = 0;
	}
	// A model without sequences is posed from this blank record: one blend, no animation data and
	// no motion bone axes to clear.
	memset(&s, 0, sizeof(s));
	s.numblends = 1;
	if (h->numseq > 0)
	{
		Studio_ReadSequence(&img, sequence, &s);
		anim = StudioGetAnim(pModel, &img, &s, &animsize);
	}

	if (iBone == -1)
	{
		for (int i = 0; i < h->numbones; i++)
			chain[numchain++] = i;
	}
	else
	{
		if (iBone < -1 || iBone >= h->numbones)
			iBone = 0;
		/* parents come before children, so the walk up ends within numbones steps */
		for (int i = iBone; i != -1 && numchain < h->numbones; numchain++)
		{
			mstudiobone_t b;
			// Collects iBone and its ancestors, child first. Matrices of bones outside this chain
			// are not touched by the setup.
			chain[numchain] = i;
			Studio_ReadBone(&img, i, &b);
			i = b.parent;
		}
		// The matrix loop needs parents first, so the chain is turned round: 7, 3, 0 becomes 0, 3,
		// 7.
		for (int a = 0, z = numchain - 1; a < z; a++, z--)
		{
			int t = chain[a];
			chain[a] = chain[z];
			chain[z] = t;
		}
	}

	int n = s.numframes;
	// frame runs from 0 to 256 over the sequence whatever its length. With 11 frames, 128 becomes
	// 128 * 10 / 256 = 5.
	f = n > 1 ? frame * (n - 1) / 256.0f : 0.0f;
	if (s.flags & STUDIO_LOOPING)
	{
		if (n > 1)
		{
			// Wraps over n - 1 steps, not n. With 11 frames, an f of 11.72 becomes 1.72 and an f
			// of -1 becomes 9.
			f -= (int)(f / (n - 1)) * (n - 1);
			if (f < 0.0f)
				f += n - 1;
		}
	}
	else
	{
		// Stopping just short of the last frame keeps frame + 1 inside the sequence. With 11
		// frames, f ends at 9.999, which blends frame 9 almost fully into frame 10.
		if (f >= n - 1.001)
			f = (float)(n - 1.001);
		if (f < 0.0f)
			f = 0.0f;
	}

	CalcBoneAdj(&img, pcontroller);
	CalcRotations(&img, &s, anim, animsize, 0, chain, numchain, f, studio_pos[0], studio_q[0]);
	if (s.numblends >= 2)
	{
		// The first blending byte weighs block 1 against block 0. A sequence with three blends
		// also stops after these two.
		CalcRotations(&img, &s, anim, animsize, 1, chain, numchain, f, studio_pos[1], studio_q[1]);
		SlerpBones(h->numbones, studio_q[0], studio_pos[0], studio_q[1], studio_pos[1], (pblending ? pblending[0] : 0) / 255.0f);
		if (s.numblends == 4)
		{
			// With four blocks, the first byte mixes 0 with 1 and 2 with 3, then the second byte
			// mixes the two results. The final pose ends up in index 0, which the matrix loop
			// reads.
			CalcRotations(&img, &s, anim, animsize, 2, chain, numchain, f, studio_pos[2], studio_q[2]);
			CalcRotations(&img, &s, anim, animsize, 3, chain, numchain, f, studio_pos[3], studio_q[3]);
			SlerpBones(h->numbones, studio_q[2], studio_pos[2], studio_q[3], studio_pos[3], (pblending ? pblending[0] : 0) / 255.0f);
			SlerpBones(h->numbones, studio_q[0], studio_pos[0], studio_q[2], studio_pos[2], (pblending ? pblending[1] : 0) / 255.0f);
		}
	}

	Matrix3x4_CreateFromEntity(studio_transform, angles, origin, 1.0f);
	// studio_bones[b.parent] has been written earlier in this same loop because chain lists
	// parents first. Root bones are placed by the entity transform instead.
	for (int k = 0; k < numchain; k++)
	{
		int i = chain[k];
		mstudiobone_t b;
		matrix3x4 local;

		Studio_ReadBone(&img, i, &b);
		Matrix3x4_FromOriginQuat(local, studio_q[0][i], studio_pos[0][i]);
		if (b.parent == -1)
			Matrix3x4_ConcatTransforms(studio_bones[i], studio_transform, local);
		else
			Matrix3x4_ConcatTransforms(studio_bones[i], studio_bones[b.parent], local);
	}
}
