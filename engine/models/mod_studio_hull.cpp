/*
 * mod_studio_hull.cpp - what the server asks of posed studio models: one
 * clipping hull per hitbox with a cache of recent poses, attachment and bone
 * positions, and the bounds of a model file. A cached set is found only for
 * the same model, pose, box size and shield choice; freeing a model empties
 * the cache, so a model loaded into the same slot never meets stale hulls.
 */
#include <string.h>

#include "mod_local.h"
#include "mod_studio_local.h"
#include "mod_studio.h"
#include "byteread.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "edict.h"
#include "filesystem.h"
#include "mathlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"

/* the hulls of the last request; the clip nodes are shared by all of them */
static hull_t studio_hull[MAXSTUDIOHITBOXES];
// Hull i owns planes i * 6 to i * 6 + 5, in the order max and min for each of the bone's three
// axes.
static mplane_t studio_planes[MAXSTUDIOHITBOXES * 6];
// Sharing works because a node's planenum counts from the planes pointer of its own hull.
static dclipnode_t studio_clipnodes[6];
// Hitbox groups of the last request, parallel to studio_hull; a cache hit restores them as well.
static uint32_t studio_hull_hitgroup[MAXSTUDIOHITBOXES];

/* the pose key of one cached set and where its hulls lie in the cache arrays */
typedef struct mstudiocache_s
{
	float frame;
	int sequence;
	vec3_t angles;
	// Angles are stored as the caller gave them, before StudioAngles changes the pitch, which is
	// why pitchsign belongs to the key.
	vec3_t origin;
	vec3_t size;
	byte controler[4];
	byte blending[2];
	model_t *model;
	// First index of the set in cache_hull and cache_hull_hitgroup.
	uint32_t current_hull;
	// First index in cache_planes, six times current_hull because both counters start at 0 and
	// advance together.
	uint32_t current_plane;
	uint32_t numhitboxes;
	int skipshield; /* hitboxes left out for the shield: 0 or 1 */
	int pitchsign;  /* 1 with pitch compensation, -1 without: the pose differs */
} mstudiocache_t;

static mstudiocache_t cache_studio[STUDIO_CACHE_SLOTS];
// Copies of studio_hull records whose planes pointers still lead into studio_planes. They become
// usable when a hit copies the set back to the start of the live arrays, with its planes.
static hull_t cache_hull[MAXSTUDIOHITBOXES];
static mplane_t cache_planes[MAXSTUDIOHITBOXES * 6];
static uint32_t cache_hull_hitgroup[MAXSTUDIOHITBOXES];
// Counts up with each added set; masking it with the slot count gives the newest slot.
static int cache_current;
// Next free entry of cache_hull. Space of overwritten slots is not reused until the whole cache is
// cleared.
static int cache_current_hull;
static int cache_current_plane;

static convar_t *sv_skipshield_var;
static convar_t *sv_attachment_angles_var;

void Mod_SetStudioServerVariables(convar_t *skipshield, convar_t *attachment_angles)
{
	sv_skipshield_var = skipshield;
	sv_attachment_angles_var = attachment_angles;
}

static qboolean StudioCacheOn(void)
{
	return mod_studiocache && mod_studiocache->value != 0.0f;
}

/* the studio angles of an entity: pitch negated unless the game compensates */
static void StudioAngles(const vec3_t in, vec3_t out)
{
	VectorCopy(in, out);
	if (!(com.features & FEATURE_PITCH_COMPENSATION))
		out[0] = -out[0];
}

/* --- hull records and the cache ---------------------------------------------- */

void Mod_InitStudioHull(void)
{
	// The planes pointer of the first hull doubles as the mark that this has been done, so
	// repeated calls are harmless.
	if (studio_hull[0].planes != NULL)
		return;
	for (int i = 0; i < 6; i++)
	{
		// Even planes are the box's max faces, with the inside behind them; odd planes are min
		// faces with the same normal, so the inside is in front. The outer side ends in
		// CONTENTS_EMPTY, the inner one leads to the next node, and a point passing all six
		// reaches CONTENTS_SOLID.
		int side = i & 1;
		studio_clipnodes[i].planenum = i;
		studio_clipnodes[i].children[side] = CONTENTS_EMPTY;
		studio_clipnodes[i].children[side ^ 1] = (short)(i != 5 ? i + 1 : CONTENTS_SOLID);
	}
	for (int i = 0; i < MAXSTUDIOHITBOXES; i++)
	{
		studio_hull[i].planes = &studio_planes[i * 6];
		studio_hull[i].clipnodes = studio_clipnodes;
		studio_hull[i].firstclipnode = 0;
		studio_hull[i].lastclipnode = 5;
	}
}

// A zeroed slot has no model and cannot match. The fill positions go back with the slots, so new
// sets may overwrite the stored hulls.
void Mod_ClearStudioCache(void)
{
	memset(cache_studio, 0, sizeof(cache_studio));
	cache_current = 0;
	cache_current_hull = 0;
	cache_current_plane = 0;
}

// Compares floats exactly: the cache serves repeated requests for one pose, not similar poses. The
// caller must replace NULL controller and blending pointers beforehand, since both are compared as
// bytes.
static mstudiocache_t *Mod_CheckStudioCache(model_t *model, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const vec3_t size, const byte *controller, const byte *blending, int skipshield, int pitchsign)
{
	for (int i = 0; i < STUDIO_CACHE_SLOTS; i++)
	{
		// Looks at the newest set first and goes back in time. The mask needs a power of two as
		// slot count and also wraps negative values, so -1 becomes the last slot.
		mstudiocache_t *c = &cache_studio[(cache_current - i) & (STUDIO_CACHE_SLOTS - 1)];
		if (c->model && c->model == model && c->frame == frame && c->sequence == sequence && VectorCompare(c->angles, angles) && VectorCompare(c->origin, origin) && VectorCompare(c->size, size) && !memcmp(c->controler, controller, 4) && !memcmp(c->blending, blending, 2) && c->skipshield == skipshield && c->pitchsign == pitchsign)
			return c;
	}
	return NULL;
}

static void Mod_AddToStudioCache(model_t *model, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const vec3_t size, const byte *controller, const byte *blending, int skipshield, int pitchsign, int numhitboxes)
{
	// The arrays are shared by all sets, so a set that would fill them clears the whole cache
	// first. Even the largest set, MAXSTUDIOHITBOXES hulls, fits after that.
	if (cache_current_hull + numhitboxes >= MAXSTUDIOHITBOXES)
		Mod_ClearStudioCache();

	cache_current++;
	mstudiocache_t *c = &cache_studio[cache_current & (STUDIO_CACHE_SLOTS - 1)];
	c->frame = frame;
	c->sequence = sequence;
	VectorCopy(angles, c->angles);
	VectorCopy(origin, c->origin);
	VectorCopy(size, c->size);
	memcpy(c->controler, controller, 4);
	memcpy(c->blending, blending, 2);
	c->model = model;
	c->skipshield = skipshield;
	c->pitchsign = pitchsign;
	c->numhitboxes = (uint32_t)numhitboxes;
	c->current_hull = (uint32_t)cache_current_hull;
	c->current_plane = (uint32_t)cache_current_plane;

	// Copies from the live arrays, so this has to run directly after the hulls were built, before
	// another request replaces them.
	memcpy(&cache_hull[cache_current_hull], studio_hull, numhitboxes * sizeof(hull_t));
	memcpy(&cache_planes[cache_current_plane], studio_planes, numhitboxes * 6 * sizeof(mplane_t));
	memcpy(&cache_hull_hitgroup[cache_current_hull], studio_hull_hitgroup, numhitboxes * sizeof(uint32_t));
	cache_current_hull += numhitboxes;
	cache_current_plane += numhitboxes * 6;
}

/* --- hitbox hulls ------------------------------------------------------------ */

static void Mod_SetStudioHullPlane(int num, int bone, int axis, float offset, const vec3_t size)
{
	mplane_t *p = &studio_planes[num];
	const float(*m)[4] = studio_bones[bone];

	p->type = 5; /* general: the box turns with its bone */
	// The normal is a column of the bone's matrix, one of its local axes in world space. dist is
	// the bone's origin along that axis plus the hitbox's offset.
	p->normal[0] = m[0][axis];
	p->normal[1] = m[1][axis];
	p->normal[2] = m[2][axis];
	p->dist = p->normal[0] * m[0][3] + p->normal[1] * m[1][3] + p->normal[2] * m[2][3] + offset;
	p->signbits = (byte)SignbitsForPlane(p->normal);

	/* widened by the moving box's half size projected on the normal */
	float widen = fabsf(p->normal[0] * size[0]) + fabsf(p->normal[1] * size[1]) + fabsf(p->normal[2] * size[2]);
	// Max faces move out and min faces move the other way. For an unrotated bone at x = 100, a box
	// from -4 to 4 and a size of 16, the planes lie at 120 and 80.
	p->dist += (num & 1) ? -widen : widen;
}

// Builds the hulls by posing the whole skeleton, or copies them back from the cache. A hit runs no
// bone setup, so studio_bones then still holds whatever pose was computed last.
hull_t *Mod_HullForStudio(model_t *model, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const vec3_t size, const byte *pcontroller, const byte *pblending, int *numhitboxes, const struct edict_s *pEdict)
{
	static const byte nobytes[4] = { 0, 0, 0, 0 };
	studioimage_t img;
	vec3_t angles2;
	int skipshield = 0;

	Assert(numhitboxes != NULL);
	*numhitboxes = 0;
	if (!pcontroller)
		pcontroller = nobytes;
	if (!pblending)
		pblending = nobytes;

	int shield = sv_skipshield_var ? (int)sv_skipshield_var->value : 0;
	// A value of 2 leaves the hitbox out for everyone, 1 just for an entity whose gamestate is 1.
	// The result is part of the cache key because it changes the number of hulls.
	if (shield == 2 || (shield == 1 && pEdict && pEdict->v.gamestate == 1))
		skipshield = 1;
	int pitchsign = (com.features & FEATURE_PITCH_COMPENSATION) ? 1 : -1;

	if (StudioCacheOn())
	{
		mstudiocache_t *c = Mod_CheckStudioCache(model, frame, sequence, angles, origin, size, pcontroller, pblending, skipshield, pitchsign);
		if (c)
		{
			memcpy(studio_planes, &cache_planes[c->current_plane], c->numhitboxes * 6 * sizeof(mplane_t));
			memcpy(studio_hull_hitgroup, &cache_hull_hitgroup[c->current_hull], c->numhitboxes * sizeof(uint32_t));
			memcpy(studio_hull, &cache_hull[c->current_hull], c->numhitboxes * sizeof(hull_t));
			*numhitboxes = (int)c->numhitboxes;
			return studio_hull;
		}
	}

	if (!Studio_GetImage(model, &img))
		return NULL;

	StudioAngles(angles, angles2);
	Assert(pBlendAPI != NULL && pBlendAPI->SV_StudioSetupBones != NULL);
	pBlendAPI->SV_StudioSetupBones(model, frame, sequence, angles2, origin, pcontroller, pblending, -1, pEdict);

	// The check at load time limits numhitboxes to MAXSTUDIOHITBOXES and each hitbox to an
	// existing bone, so neither is tested again.
	for (int i = 0; i < img.hdr.numhitboxes; i++)
	{
		mstudiobbox_t b;
		Studio_ReadHitbox(&img, i, &b);
		studio_hull_hitgroup[i] = (uint32_t)b.group;
		Mod_SetStudioHullPlane(i * 6 + 0, b.bone, 0, b.bbmax[0], size);
		Mod_SetStudioHullPlane(i * 6 + 1, b.bone, 0, b.bbmin[0], size);
		Mod_SetStudioHullPlane(i * 6 + 2, b.bone, 1, b.bbmax[1], size);
		Mod_SetStudioHullPlane(i * 6 + 3, b.bone, 1, b.bbmin[1], size);
		Mod_SetStudioHullPlane(i * 6 + 4, b.bone, 2, b.bbmax[2], size);
		Mod_SetStudioHullPlane(i * 6 + 5, b.bone, 2, b.bbmin[2], size);
	}

	// The shield choice drops the last hitbox of the model. Its planes are still computed above
	// but are neither counted nor cached.
	int count = img.hdr.numhitboxes - skipshield;
	if (count < 0)
		count = 0;
	*numhitboxes = count;
	if (StudioCacheOn())
		Mod_AddToStudioCache(model, frame, sequence, angles, origin, size, pcontroller, pblending, skipshield, pitchsign, count);
	return studio_hull;
}

// Indices inside the array but past the last request's count return leftovers, so index must come
// from the hulls that request reported.
int Mod_HitgroupForStudioHull(int index)
{
	if (index < 0 || index >= MAXSTUDIOHITBOXES)
		return 0;
	return (int)studio_hull_hitgroup[index];
}

/* --- attachments and bones --------------------------------------------------- */

static model_t *EntityStudioModel(const struct edict_s *e, studioimage_t *img)
{
	if (!e)
		return NULL;
	// The type test comes before Studio_GetImage so that data of other model kinds is not read as
	// a studio header.
	model_t *mod = Mod_Handle(e->v.modelindex);
	if (!mod || mod->type != mod_studio || !Studio_GetImage(mod, img))
		return NULL;
	return mod;
}

// Poses just the chain of the attachment's bone and moves the attachment's offset into world
// space. origin and angles stay as they were when the entity has no studio model or the model has
// no attachments.
void Mod_StudioGetAttachment(const struct edict_s *e, int iAttachment, float *origin, float *angles)
{
	studioimage_t img;
	mstudioattachment_t a;
	vec3_t angles2;

	model_t *mod = EntityStudioModel(e, &img);
	if (!mod || img.hdr.numattachments <= 0)
		return;
	if (img.hdr.numattachments > MAXSTUDIOATTACHMENTS)
	{
		/* for good: the image's own count is cut, so the warning comes once */
		BR_PutLE32((byte *)mod->cache.data + offsetof(studiohdr_t, numattachments), MAXSTUDIOATTACHMENTS);
		// The header was decoded before the image was changed, so the local count has to be cut as
		// well for the clamp below.
		img.hdr.numattachments = MAXSTUDIOATTACHMENTS;
		MsgDev(D_WARN, "SV_StudioGetAttahment: too many attachments on %s\n", img.hdr.name);
	}
	// An index past the end selects the last attachment and a negative one the first.
	if (iAttachment >= img.hdr.numattachments)
		iAttachment = img.hdr.numattachments - 1;
	if (iAttachment < 0)
		iAttachment = 0;
	Studio_ReadAttachment(&img, iAttachment, &a);

	StudioAngles(e->v.angles, angles2);
	Assert(pBlendAPI != NULL && pBlendAPI->SV_StudioSetupBones != NULL);
	pBlendAPI->SV_StudioSetupBones(mod, e->v.frame, e->v.sequence, angles2, e->v.origin, e->v.controller, e->v.blending, a.bone, e);
	// Without an origin to fill, the angles are left alone too, since they are derived from it.
	if (!origin)
		return;
	Matrix3x4_VectorTransform(studio_bones[a.bone], a.org, origin);

	if (angles && sv_attachment_angles_var && sv_attachment_angles_var->value != 0.0f)
	{
		// The angles are those of the line from the bone's origin to the attachment, not of the
		// bone's own rotation.
		vec3_t bonepos, dir;
		Matrix3x4_OriginFromMatrix(studio_bones[a.bone], bonepos);
		VectorSubtract(origin, bonepos, dir);
		VectorNormalize(dir);
		VectorAngles(dir, angles);
	}
}

void Mod_GetBonePosition(const struct edict_s *e, int iBone, float *origin, float *angles)
{
	studioimage_t img;

	model_t *mod = EntityStudioModel(e, &img);
	if (!mod)
		return;
	Assert(pBlendAPI != NULL && pBlendAPI->SV_StudioSetupBones != NULL);
	pBlendAPI->SV_StudioSetupBones(mod, e->v.frame, e->v.sequence, e->v.angles, e->v.origin, e->v.controller, e->v.blending, iBone, e);
	// An iBone of -1 poses the whole skeleton, so bone 0 is ready in that case too.
	if (iBone < 0 || iBone >= img.hdr.numbones)
		iBone = 0; /* the chain posed was bone 0's */
	if (origin)
		Matrix3x4_OriginFromMatrix(studio_bones[iBone], origin);
	if (angles)
		VectorAngles(studio_bones[iBone][0], angles);
}

/* --- file bounds ------------------------------------------------------------- */

static qboolean RangeInsideFile(int index, int count, int recsize, size_t size)
{
	return index >= 0 && count >= 0 && (fs_offset_t)index + (fs_offset_t)count * recsize <= (fs_offset_t)size;
}

typedef struct
{
	vec3_t mins, maxs;
	int points;
} studiobox_t;

// The first point sets both corners, so the zeroes in a fresh box do not count as a point.
static void Mod_StudioBoundVertex(studiobox_t *box, const vec3_t v)
{
	if (box->points++ == 0)
	{
		VectorCopy(v, box->mins);
		VectorCopy(v, box->maxs);
		return;
	}
	for (int i = 0; i < 3; i++)
	{
		box->mins[i] = v[i] < box->mins[i] ? v[i] : box->mins[i];
		box->maxs[i] = v[i] > box->maxs[i] ? v[i] : box->maxs[i];
	}
}

// Adds a sequence as a box centred on the origin: just its half extents count, not where it lay.
// From -10 to 30 on an axis the half extent is 20, so -20 and 20 are added. Resetting points
// empties seq for the next sequence.
static void Mod_StudioAccumulateBoneVerts(studiobox_t *model, studiobox_t *seq)
{
	vec3_t h, neg;

	if (seq->points == 0)
		return;
	for (int i = 0; i < 3; i++)
		h[i] = (seq->maxs[i] - seq->mins[i]) * 0.5f;
	VectorNegate(h, neg);
	Mod_StudioBoundVertex(model, h);
	Mod_StudioBoundVertex(model, neg);
	seq->points = 0;
}

/*
 * Vertices of every submodel (their records follow the body parts), then per
 * sequence the positions its bones take over its frames. The positions are
 * separable per axis, so each channel's run walk gives its range at once: the
 * work is bounded by the file, whatever the frame count says.
 */
static qboolean Mod_StudioComputeBounds(const studioimage_t *img, const char *name, vec3_t mins, vec3_t maxs)
{
	const studiohdr_t *h = &img->hdr;
	studiobox_t box, seqbox;
	bytereader_t r;

	memset(&box, 0, sizeof(box));
	memset(&seqbox, 0, sizeof(seqbox));

	long long nummodels = 0;
	BR_Init(&r, img->data, img->size);
	for (int i = 0; i < h->numbodyparts; i++)
	{
		// Skips the 64-byte name in front of the count, as Mod_StudioCheck does.
		BR_Seek(&r, (fs_offset_t)h->bodypartindex + (fs_offset_t)i * STUDIO_BODYPART_SIZE + 64);
		nummodels += BR_ReadS32(&r); /* checked non-negative */
	}
	fs_offset_t models = (fs_offset_t)h->bodypartindex + (fs_offset_t)h->numbodyparts * STUDIO_BODYPART_SIZE;
	if (models + nummodels * STUDIO_SUBMODEL_SIZE > (fs_offset_t)img->size)
	{
		MsgDev(D_ERROR, "%s: %lli submodels lie outside the file\n", name, nummodels);
		return false;
	}
	for (long long m = 0; m < nummodels; m++)
	{
		// The vertex count lies 80 bytes into a submodel record, and the vertex offset follows
		// after one more int. Mod_StudioCheck does not look at submodels, so the range is tested
		// here before reading.
		BR_Seek(&r, models + m * STUDIO_SUBMODEL_SIZE + 80);
		int numverts = BR_ReadS32(&r);
		BR_Skip(&r, 4);
		int vertindex = BR_ReadS32(&r);
		if (r.error || !RangeInsideFile(vertindex, numverts, 12, img->size))
		{
			MsgDev(D_ERROR, "%s: the vertices of submodel %lli lie outside the file\n", name, m);
			return false;
		}
		bytereader_t v;
		BR_Init(&v, img->data, img->size);
		BR_Seek(&v, vertindex);
		for (int k = 0; k < numverts; k++)
		{
			vec3_t p;
			p[0] = BR_ReadFloat(&v);
			p[1] = BR_ReadFloat(&v);
			p[2] = BR_ReadFloat(&v);
			Mod_StudioBoundVertex(&box, p);
		}
	}

	static int lo[MAXSTUDIOBONES][3], hi[MAXSTUDIOBONES][3];
	// A fresh budget, because the check has spent its own on walking the same channels.
	int budget = (int)img->size;
	for (int i = 0; i < h->numseq; i++)
	{
		mstudioseqdesc_t s;
		Studio_ReadSequence(img, i, &s);
		if (s.seqgroup != 0 || s.numframes <= 0)
			continue; /* the animation of other groups is not in this file */
		for (int j = 0; j < h->numbones; j++)
			for (int c = 0; c < 3; c++)
			{
				// Channels without animation leave these at 0, which makes the range below
				// collapse to the bone's rest position.
				lo[j][c] = 0;
				hi[j][c] = 0;
			}
		if (!Studio_CheckSequenceAnim(h, &s, img->data, img->size, &budget, lo, hi))
		{
			MsgDev(D_ERROR, "%s: the animation of sequence %i lies outside the file\n", name, i);
			return false;
		}
		for (int j = 0; j < h->numbones; j++)
		{
			mstudiobone_t b;
			vec3_t a, z;
			Studio_ReadBone(img, j, &b);
			for (int c = 0; c < 3; c++)
			{
				// A negative scale swaps the ends, hence the comparison below. With value 2, scale
				// -0.5 and a range of -4 to 10, p1 is 4 and p2 is -3. The positions are relative
				// to the parent bone; no parent transform is applied.
				float p1 = b.value[c] + lo[j][c] * b.scale[c];
				float p2 = b.value[c] + hi[j][c] * b.scale[c];
				a[c] = p1 < p2 ? p1 : p2;
				z[c] = p1 < p2 ? p2 : p1;
			}
			Mod_StudioBoundVertex(&seqbox, a);
			Mod_StudioBoundVertex(&seqbox, z);
		}
		Mod_StudioAccumulateBoneVerts(&box, &seqbox);
	}

	// If no point was added, both corners are still the zero vector from the memset.
	VectorCopy(box.mins, mins);
	VectorCopy(box.maxs, maxs);
	return true;
}

qboolean Mod_GetStudioBounds(const char *name, vec3_t mins, vec3_t maxs)
{
	studioimage_t img;
	fs_offset_t size = 0;

	if (!name || !Q_strstr(name, "models") || !Q_strstr(name, ".mdl"))
		return false;
	byte *file = FS_LoadFile(name, &size, false);
	if (!file)
		return false;
	// The ident is tested here because Mod_StudioCheck does not look at it, and the size test must
	// come first for the four bytes to exist.
	if (size < 4 || BR_LoadLE32(file) != IDSTUDIOHEADER || !Mod_StudioCheck(file, (size_t)size, name, &img))
	{
		Mem_Free(file);
		return false;
	}
	// A failure in the computation leaves zero bounds, while the earlier returns leave the
	// caller's vectors untouched.
	VectorClear(mins);
	VectorClear(maxs);
	qboolean ok = Mod_StudioComputeBounds(&img, name, mins, maxs);
	// img points into file, so the file can be freed only after the bounds are computed.
	Mem_Free(file);
	return ok;
}
