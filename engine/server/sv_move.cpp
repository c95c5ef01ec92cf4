/*
 * sv_move.cpp - hulls, clipping and moves: the hull that stands in for an
 * edict (brush, box or hitboxes), the clip of a move against one edict, the
 * walk of the area tree for candidates, SV_Move and its world-only twin, the
 * stuck test, the surface probes and the toss prediction. The box hull is the
 * only state and is rewritten by every box request.
 */
#include "hull_check.h"
#include "server.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "sv_world.h"
#include "byteread.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "model.h"
#include "mod_studio.h"
#include "orvo_limits.h"
#include "pm_trace.h"
#include "studio.h"
#include "system.h"
#include "world.h"

#include <math.h>
#include <stdarg.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <stddef.h>
#include <string.h>


// Either bit makes an edict a player, so fake clients take the same hitbox and box paths as real
// ones.
#define FLAGS_PLAYER    (ENTFLAG_CLIENT | ENTFLAG_FAKE_CLIENT)
#define TRACE_SIMPLEBOX 0x01 /* globals->trace_flags: studio models count as their boxes */

/* the state of one move while the area tree is walked */
typedef struct moveclip_s
{
	vec3_t boxmins, boxmaxs; /* the box the whole move sweeps */
	// Borrowed from the caller of the move, like start below. They must outlive the walk, and the
	// walk doesn't write through them.
	const float *mins, *maxs;
	vec3_t mins2, maxs2; /* against monsters: the wide box, else the moving box */
	const float *start, *end;
	// The mover itself, which the walk skips. move_through puts edict 0 here when the caller names
	// none.
	edict_t *passedict;
	trace_t trace;
	// The low byte of the caller's type argument picks the kind of move. The second byte goes to
	// flags, which holds bits such as SVTRACE_SKIP_GLASS.
	int type;
	int flags;
} moveclip_t;

// One shared hull. Its address also serves as a mark: SV_ClipMoveToEntity compares against it to
// tell a studio model clipped as a plain box from one clipped by hitboxes.
static hull_t box_hull;
static dclipnode_t box_clipnodes[6];
static mplane_t box_planes[6];

/* raises Host_Error unless "host_mapdesign_fatal" is 0 */
static void map_fault(const char *format, ...) ORVO_PRINTF(1, 2);
static void map_fault(const char *format, ...)
{
	char text[256];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	// Looked up on each fault. A variable that doesn't exist counts as fatal, so only an existing
	// one set to 0 turns the error into a message.
	convar_t *fatal = Cvar_FindVar("host_mapdesign_fatal");
	if (!fatal || fatal->value != 0.0f)
		Host_Error("Map Design Error: %s\n", text);
	Msg("^1Map Design Error: ^3%s", text);
}

static qboolean is_live(const edict_t *e)
{
	return e && !e->free;
}

/* --- hulls -------------------------------------------------------------------- */

void SV_InitBoxHull(void)
{
	Hull_InitBox(&box_hull, box_clipnodes, box_planes);
}

// The result points at the shared box_hull, so it holds good only until the next call. Finish one
// clip before asking for another box.
hull_t *SV_HullForBox(const vec3_t mins, const vec3_t maxs)
{
	// The static hull starts zeroed, so null clipnodes mean it was not set up yet. Callers need no
	// separate init call first.
	if (!box_hull.clipnodes)
		SV_InitBoxHull();
	return Hull_SetBox(&box_hull, mins, maxs);
}

/* floor of the mean extent of a box */
static int box_measure(const vec3_t size)
{
	// For a 32 x 32 x 72 box this is 136 / 3 = 45.33, cut to 45.
	return (int)floorf((size[0] + size[1] + size[2]) / 3.0f);
}

// Picks the hull whose mean extent lies nearest to that of the moving box, whatever the shape. A
// box measuring 45 against hulls measuring 40 and 52 takes the first, 5 being less than 7. If no
// difference is below 999, hull 0 stays.
hull_t *SV_HullAutoSelect(model_t *model, const vec3_t mins, const vec3_t maxs, const vec3_t size, vec3_t offset)
{
	(void)maxs;
	float best = 999.0f;
	int hullnum = 0;
	int measure = box_measure(size);

	for (int i = 0; i < MAX_MAP_HULLS; i++)
	{
		float diff = fabsf((float)(measure - box_measure(world.hull_sizes[i])));

		if (diff < best) /* ties keep the lower hull */
		{
			best = diff;
			hullnum = i;
		}
	}

	hull_t *hull = &model->hulls[hullnum];
	// Hull 0 is handled as a point hull, so the mins of the box are left out, as in the default
	// branch of SV_HullForBsp.
	if (hullnum == 0)
		VectorCopy(hull->clip_mins, offset);
	else
		VectorSubtract(hull->clip_mins, mins, offset);
	return hull;
}

// Chooses one of the model's prebuilt hulls by the size of the moving box and fills offset, which
// the caller takes off the trace ends to reach hull space. Returns NULL, with offset unset, when
// the edict has no brush model and map_fault comes back.
hull_t *SV_HullForBsp(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset)
{
	model_t *model = Mod_Handle(ent->v.modelindex);

	if (!model || model->type != mod_brush)
	{
		map_fault("Entity %i SOLID_BSP with a non bsp model %i\n", NUM_FOR_EDICT(ent), model ? (int)model->type : -1);
		return NULL;
	}

	vec3_t size;
	hull_t *hull;
	// Liquid brushes are clipped with hull 0 for a mover of any size in case 1 and the default
	// branch. A trigger with a liquid model is sized like any other brush.
	qboolean liquid = (model->flags & MODEL_LIQUID) && ent->v.solid != SOLID_TRIGGER;

	VectorSubtract(maxs, mins, size);
	switch (sv_classichulls ? sv_classichulls->integer : 0)
	{
	// Goes by width alone and doesn't use hull 3, so a low box gets the same hull as a tall one of
	// equal width.
	case 1:
		if (size[0] < 3.0f || liquid)
			hull = &model->hulls[0];
		else if (size[0] <= 32.0f)
			hull = &model->hulls[1];
		else
			hull = &model->hulls[2];
		VectorSubtract(hull->clip_mins, mins, offset);
		break;
	case 2:
		hull = SV_HullAutoSelect(model, mins, maxs, size, offset);
		break;
	default:
		// Width is read from the x extent only. A 32 x 32 x 72 box takes hull 1, a 32 x 32 x 36
		// box takes hull 3, and a 64 x 64 x 64 box takes hull 2.
		if (size[0] <= 8.0f || liquid)
		{
			hull = &model->hulls[0];
			VectorCopy(hull->clip_mins, offset); /* a point: the box's mins stay out */
			break;
		}
		if (size[0] <= 36.0f)
			hull = (size[2] <= 36.0f) ? &model->hulls[3] : &model->hulls[1];
		else
			hull = &model->hulls[2];
		// Lines up the low corner of the moving box with that of the hull. A box with mins 0 0 0
		// against clip_mins -16 -16 -36 gives -16 -16 -36, and equal mins give zero.
		VectorSubtract(hull->clip_mins, mins, offset);
		break;
	}

	VectorAdd(offset, ent->v.origin, offset);
	return hull;
}

// Brushes get their own hull. Everything else becomes a box grown by the size of the mover, so the
// move can be traced as a point.
hull_t *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset)
{
	if (ent->v.solid == SOLID_BSP)
	{
		// This only reports. If map_fault returns, the edict is still clipped as a brush.
		if (ent->v.movetype != MOVETYPE_PUSH && ent->v.movetype != MOVETYPE_PUSHSTEP)
			map_fault("'%s' has SOLID_BSP without MOVETYPE_PUSH or MOVETYPE_PUSHSTEP\n", SV_ClassName(ent));
		return SV_HullForBsp(ent, mins, maxs, offset);
	}

	vec3_t hullmins, hullmaxs;

	// The mover's maxs widen the low side and its mins the high side. A target of -16 to 16 met by
	// a mover of -16 to 16 becomes -32 to 32.
	VectorSubtract(ent->v.mins, maxs, hullmins);
	VectorSubtract(ent->v.maxs, mins, hullmaxs);
	VectorCopy(ent->v.origin, offset);
	return SV_HullForBox(hullmins, hullmaxs);
}

/* the two blend fields of the sequence's description, read from the file image */
static qboolean sequence_blend(model_t *mod, int sequence, float *blendstart, float *blendend)
{
	const byte *image = (const byte *)Mod_Extradata(mod);
	bytereader_t r;

	if (!image)
		return false;
	// The first pass may read only the header, because the true length of the image is not known
	// until it has been read from there.
	BR_Init(&r, image, sizeof(studiohdr_t));
	BR_Seek(&r, offsetof(studiohdr_t, length));
	uint32_t length = BR_ReadU32(&r);
	BR_Seek(&r, offsetof(studiohdr_t, numseq));
	int numseq = BR_ReadS32(&r);
	// Read without a seek, so it relies on seqindex lying directly behind numseq in studiohdr_t.
	int seqindex = BR_ReadS32(&r);
	if (r.error || length < sizeof(studiohdr_t) || sequence < 0 || sequence >= numseq || seqindex < 0)
		return false;

	BR_Init(&r, image, length);
	// Each term is widened before the multiplication, so a large sequence number isn't multiplied
	// in int. The reader now spans the whole length, and a read outside it shows up in r.error.
	BR_Seek(&r, (fs_offset_t)seqindex + (fs_offset_t)sequence * (fs_offset_t)sizeof(mstudioseqdesc_t) + (fs_offset_t)offsetof(mstudioseqdesc_t, blendstart));
	*blendstart = BR_ReadFloat(&r);
	// Steps over the float between the two wanted ones: each blend field has two entries, and only
	// the first of each is used.
	BR_ReadFloat(&r);
	*blendend = BR_ReadFloat(&r);
	return !r.error;
}

// Splits a player's pitch into a blend byte and the pitch left for the body. With a blend range of
// -90 to 90, a pitch of 10 scales to 30 and gives 255 * 120 / 180 = 170 with no pitch left. A
// pitch of 40 scales to 120, past the end, so the blend is 255 and 40 - 30 = 10 degrees remain.
void SV_StudioPlayerBlend(mstudioseqdesc_t *pseqdesc, int *pBlend, float *pPitch)
{
	float scaled = *pPitch * 3.0f;
	/* a pitch beyond any angle (or NaN) has no blend: it counts as level */
	int blend = (scaled > -1e6f && scaled < 1e6f) ? (int)scaled : 0;

	if (pseqdesc->blendstart[0] > (float)blend)
	{
		*pPitch -= pseqdesc->blendstart[0] / 3.0f;
		*pBlend = 0;
	}
	else if ((float)blend > pseqdesc->blendend[0])
	{
		*pPitch -= pseqdesc->blendend[0] / 3.0f;
		*pBlend = 255;
	}
	else
	{
		// A range near zero would make the division below blow up, so it takes the middle value
		// 127 instead.
		float range = pseqdesc->blendend[0] - pseqdesc->blendstart[0];

		*pBlend = (range < 0.1f) ? 127 : (int)(255.0f * ((float)blend - pseqdesc->blendstart[0]) / range);
		*pPitch = 0.0f;
	}
}

// Decides between the hitboxes of the model and a plain box. On return numhitboxes says how many
// hulls the result points at. Without a model, or when no hitbox hulls can be had, the answer is
// the single box from SV_HullForEntity.
hull_t *SV_HullForStudioModel(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset, int *numhitboxes)
{
	model_t *mod = Mod_Handle(ent->v.modelindex);
	qboolean player = (ent->v.flags & FLAGS_PLAYER) != 0;
	qboolean hitboxes = false;
	vec3_t size;

	VectorSubtract(maxs, mins, size);
	if (mod)
	{
		qboolean decided = false;

		// Only a point trace gets hitboxes by this route, and the simple box bit in trace_flags
		// switches it off. Size becomes the half extent by which the hitboxes are grown.
		if (VectorIsNull(size) && !(svgame.globals->trace_flags & TRACE_SIMPLEBOX))
		{
			if (!player)
			{
				hitboxes = decided = true;
				VectorClear(size);
			}
			else if (sv_clienttrace && sv_clienttrace->value != 0.0f)
			{
				// Players need sv_clienttrace to be nonzero, and its value thickens their
				// hitboxes: 1 gives 0.5 on each axis, 2 gives 1.
				hitboxes = decided = true;
				VectorSet(size, 1.0f, 1.0f, 1.0f);
				VectorScale(size, sv_clienttrace->value * 0.5f, size);
			}
		}
		// A model with this flag uses hitboxes for box moves too. A 32 x 32 x 72 mover passes 16
		// 16 36.
		if (!decided && (mod->flags & STUDIO_TRACE_HITBOX))
		{
			hitboxes = true;
			VectorScale(size, 0.5f, size);
		}
	}

	if (hitboxes)
	{
		hull_t *hulls;

		// Origin and angles go into Mod_HullForStudio, so its hulls need no further shift. The box
		// fallback below sets offset anew.
		VectorClear(offset);
		if (player)
		{
			mstudioseqdesc_t seq;
			// Players are posed with all four controllers at mid range rather than with the values
			// in their entvars.
			byte controller[4] = { 127, 127, 127, 127 };
			byte blending[2] = { 0, 0 };
			vec3_t angles;
			int blend = 0;

			// A copy, because the blend takes pitch out of the angles and the edict must keep its
			// own.
			VectorCopy(ent->v.angles, angles);
			memset(&seq, 0, sizeof(seq));
			// When the sequence can't be read, the pitch stays whole and the blend stays 0.
			if (sequence_blend(mod, ent->v.sequence, &seq.blendstart[0], &seq.blendend[0]))
			{
				SV_StudioPlayerBlend(&seq, &blend, &angles[0]);
				blending[0] = (byte)blend;
			}
			hulls = Mod_HullForStudio(mod, ent->v.frame, ent->v.sequence, angles, ent->v.origin, size, controller, blending, numhitboxes, ent);
		}
		else
			hulls = Mod_HullForStudio(mod, ent->v.frame, ent->v.sequence, ent->v.angles, ent->v.origin, size, ent->v.controller, ent->v.blending, numhitboxes, ent);

		if (hulls)
			return hulls;
	}

	*numhitboxes = 1;
	return SV_HullForEntity(ent, mins, maxs, offset);
}

/* --- the recursive hull check --------------------------------------------------- */

static const hull_check_rules_t sv_hull_rules = { "SV_RecursiveHullCheck", false, false };

qboolean SV_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2, trace_t *trace)
{
	if (!hull || !hull->clipnodes || !hull->planes)
		return false; /* nothing to clip against: the trace stays as it was */
	return Hull_RecursiveCheck(hull, num, p1f, p2f, p1, p2, trace, 0, &sv_hull_rules);
}

/* --- one edict ---------------------------------------------------------------- */

static void fresh_trace(trace_t *trace, const vec3_t end)
{
	// The trace begins as allsolid, so something must clear that flag for an open path.
	// SV_CustomClipMoveToEntity does so by hand when there is no hook to call.
	memset(trace, 0, sizeof(*trace));
	trace->fraction = 1.0f;
	trace->allsolid = true;
	VectorCopy(end, trace->endpos);
}

static qboolean quarter_turn(float angle)
{
	// Converting a float beyond int range is undefined, so the range is tested first. Written with
	// a negation, the test also turns away NaN.
	if (!(angle > -1000.0f && angle < 1000.0f))
		return false;
	// The fraction is cut off, so 90.7 still counts as 90. Angles of 0 and 360 are not in the
	// list.
	int a = (int)angle;
	return a == 90 || a == 180 || a == 270 || a == -90 || a == -180 || a == -270;
}

// Clips one move against one edict: choose a hull, carry the ends into its space, trace there,
// then bring end point and plane back to world space. The trace is reset first, so nothing the
// caller had in it survives.
void SV_ClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, trace_t *trace)
{
	hull_t *hull;
	int numhulls = 1;
	vec3_t offset;

	fresh_trace(trace, end);

	model_t *mod = Mod_Handle(ent->v.modelindex);
	if (mod && mod->type == mod_studio)
		hull = SV_HullForStudioModel(ent, mins, maxs, offset, &numhulls);
	else
		hull = SV_HullForEntity(ent, mins, maxs, offset);
	if (!hull)
		return;

	qboolean rotated = ent->v.solid == SOLID_BSP && !VectorIsNull(ent->v.angles);
	// Only a quarter turn in pitch or roll brings in the turned box, and only with the feature on
	// and a mover whose mins are not zero. A yaw alone doesn't, since it leaves the height of the
	// box as it was.
	qboolean boxturned = rotated && (com.features & FEATURE_TRACE_AABB_TRANSFORM) && !VectorIsNull(mins) && (quarter_turn(ent->v.angles[0]) || quarter_turn(ent->v.angles[2]));
	matrix4x4 matrix;
	vec3_t start_l, end_l;

	if (!boxturned)
		World_LocalEnds(rotated, matrix, ent->v.angles, offset, start, end, start_l, end_l);
	else
	{
		vec3_t rmins, rmaxs;

		Matrix4x4_CreateFromEntity(matrix, ent->v.angles, ent->v.origin, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, start_l);
		Matrix4x4_VectorITransform(matrix, end, end_l);
		// The mover's box is turned into the space of the brush, and the hull offset is then taken
		// from the turned mins.
		World_TransformAABB(matrix, mins, maxs, rmins, rmaxs);
		VectorSubtract(hull->clip_mins, rmins, offset);
		for (int j = 0; j < 3; j++)
		{
			// The sign of the coordinate decides which way the offset is applied. An offset of -4
			// takes 10 to 14 and -10 to -14, so both move outward.
			start_l[j] = (start_l[j] >= 0.0f) ? start_l[j] - offset[j] : start_l[j] + offset[j];
			end_l[j] = (end_l[j] >= 0.0f) ? end_l[j] - offset[j] : end_l[j] + offset[j];
		}
	}

	/* a single hitbox is still a hitbox: it names its hitgroup */
	qboolean hitboxes = mod && mod->type == mod_studio && hull != &box_hull;

	if (numhulls == 1 && !hitboxes)
		SV_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start_l, end_l, trace);
	else
	{
		// Index of the hitbox whose trace was kept. It must follow each replacement below, because
		// the hitgroup is looked up from it.
		int last = 0;

		for (int i = 0; i < numhulls; i++)
		{
			trace_t box;

			fresh_trace(&box, end);
			SV_RecursiveHullCheck(&hull[i], hull[i].firstclipnode, 0.0f, 1.0f, start_l, end_l, &box);
			// The nearest hit wins: fractions 0.6, 0.3 and 0.5 keep the second box. A box the move
			// starts in replaces the result whatever its fraction.
			if (i == 0 || box.allsolid || box.startsolid || box.fraction < trace->fraction)
			{
				// Saved before the copy, so having started inside an earlier box isn't lost when a
				// later one takes over.
				qboolean startsolid = trace->startsolid;

				*trace = box;
				if (startsolid)
					trace->startsolid = true;
				last = i;
			}
		}
		trace->hitgroup = Mod_HitgroupForStudioHull(last);
	}

	if (trace->fraction != 1.0f)
	{
		// The hull check worked on local ends, so the end point is recomputed from the world ends
		// and the fraction.
		VectorLerp(start, trace->fraction, end, trace->endpos);
		if (rotated)
		{
			vec3_t normal;
			float dist;

			// A rotated brush reports its plane in its own space, and the same matrix that brought
			// the ends in takes the plane out. Without rotation the normal already fits, and only
			// the distance has to be derived from the end point.
			Matrix4x4_TransformPositivePlane(matrix, trace->plane.normal, trace->plane.dist, normal, &dist);
			VectorCopy(normal, trace->plane.normal);
			trace->plane.dist = dist;
		}
		else
			trace->plane.dist = DotProduct(trace->endpos, trace->plane.normal);
	}

	// A move that neither hit nor started inside leaves ent null, so callers can use it as the
	// sign of contact.
	if (trace->fraction < 1.0f || trace->startsolid)
		trace->ent = ent;
}

// Leaves a SOLID_CUSTOM edict to the physics hook of the game library. Without that hook the move
// passes through freely.
void SV_CustomClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, trace_t *trace)
{
	fresh_trace(trace, end);
	if (svgame.physFuncs.ClipMoveToEntity)
	{
		vec3_t bmins, bmaxs; /* the hook takes them writable */

		VectorCopy(mins, bmins);
		VectorCopy(maxs, bmaxs);
		svgame.physFuncs.ClipMoveToEntity(ent, start, bmins, bmaxs, end, trace);
	}
	else
		trace->allsolid = false;
}

/* --- the walk of the area tree ------------------------------------------------ */

#define EDICT_FROM_AREA(l) ((edict_t *)((byte *)(l)-offsetof(edict_t, area)))

// With groupop 0 the masks must share a bit, and with 1 they must share none. Masks 6 and 2 share
// bit 2, so they pass under 0 and fail under 1. Other values pass all pairs.
static qboolean groups_pass(int a, int b)
{
	if (svs.groupop == 0)
		return (a & b) != 0;
	if (svs.groupop == 1)
		return (a & b) == 0;
	return true;
}

static qboolean is_brush(const edict_t *e)
{
	model_t *mod = Mod_Handle(e->v.modelindex);
	return mod && mod->type == mod_brush;
}

/* false: the walk is over */
static qboolean clip_one(edict_t *touch, moveclip_t *clip)
{
	/* most linked entities lie outside the move's box: without a collision hook
	   and with no trigger to report, that alone decides, so test it first */
	if (!svgame.dllFuncs2.pfnShouldCollide && touch->v.solid != SOLID_TRIGGER && !BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
		return true;

	// A freed pass edict has no say in the group, owner and size rules below. The identity test
	// still uses the raw pointer.
	edict_t *pass = is_live(clip->passedict) ? clip->passedict : NULL;
	trace_t trace;

	// Groups matter only when both edicts have one, since a mask of 0 means no group.
	if (pass && touch->v.groupinfo && pass->v.groupinfo && !groups_pass(touch->v.groupinfo, pass->v.groupinfo))
		return true;
	if (touch == clip->passedict || touch->v.solid == SOLID_NOT)
		return true;
	if (touch->v.solid == SOLID_TRIGGER)
	{
		map_fault("trigger in clipping list\n");
		// If map_fault returned, the edict is made non-solid, so later walks drop it at the
		// SOLID_NOT test above.
		touch->v.solid = SOLID_NOT;
	}
	if (svgame.dllFuncs2.pfnShouldCollide && !svgame.dllFuncs2.pfnShouldCollide(touch, clip->passedict))
		return true;

	if (touch->v.solid == SOLID_BSP || touch->v.solid == SOLID_CUSTOM)
	{
		// A monster clip brush stops only a mover that carries the same flag. A move without a
		// live pass edict goes through it.
		if ((touch->v.flags & ENTFLAG_MONSTERCLIP) && !(pass && (pass->v.flags & ENTFLAG_MONSTERCLIP)))
			return true;
	}
	else if (clip->type == SVTRACE_SKIP_BOXES && touch->v.movetype != MOVETYPE_PUSHSTEP)
		return true;

	// Under this flag a brush with any render mode but 0 counts as glass, unless it is marked as
	// part of the world.
	if ((clip->flags & SVTRACE_SKIP_GLASS) && is_brush(touch) && touch->v.rendermode != 0 && !(touch->v.flags & ENTFLAG_PART_OF_WORLD))
		return true;

	// Needed again here because the early test is bypassed when a collision hook exists or the
	// edict was a trigger.
	if (!BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
		return true;

	if (pass)
	{
		if (pass->v.solid == SOLID_TRIGGER && (touch->v.flags & FLAGS_PLAYER))
			return true;
		// A mover with a size ignores edicts without one.
		if (!VectorIsNull(pass->v.size) && VectorIsNull(touch->v.size))
			return true;
		// Nothing further can change a move that is solid throughout, so the walk ends here.
		if (clip->trace.allsolid)
			return false;
		// Works in both directions: a missile passes its owner, and the owner passes the missile.
		if (touch->v.owner == pass || pass->v.owner == touch)
			return true;
	}
	else if (clip->trace.allsolid)
		return false;

	if (touch->v.solid == SOLID_CUSTOM)
		SV_CustomClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, &trace);
	else if (touch->v.flags & ENTFLAG_MONSTER)
		SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end, &trace);
	else
		SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, &trace);

	clip->trace = World_CombineTraces(&clip->trace, &trace, touch);
	return true;
}

/* the tree is 5 levels deep: one side recursed, the other looped */
/* the same answer as !BoundsIntersect, without a branch per axis: which axis
   parts the boxes is random from one edict to the next, and a branch there is
   mispredicted most of the time on the walk's hottest line */
static inline qboolean boxes_apart(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2)
{
	// Bitwise operators evaluate all six comparisons. Boxes that merely touch are not apart,
	// because the comparisons are strict.
	const int apart = (mins1[0] > maxs2[0]) | (maxs1[0] < mins2[0]) | (mins1[1] > maxs2[1]) | (maxs1[1] < mins2[1]) |
		(mins1[2] > maxs2[2]) | (maxs1[2] < mins2[2]);
	return apart != 0;
}

/* one node's solid list from l on; false: the walk is over */
static qboolean clip_list(link_t *l, link_t *head, moveclip_t *clip)
{
	for (link_t *next; l != head; l = next)
	{
		edict_t *touch = EDICT_FROM_AREA(l);

		// Taken before clip_one, whose callbacks may unlink the edict and change its links.
		next = l->next;
		/* clip_one's first rejection, done here so most edicts cost no call */
		if (!svgame.dllFuncs2.pfnShouldCollide && boxes_apart(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax) &&
			touch->v.solid != SOLID_TRIGGER)
			continue;
		if (!clip_one(touch, clip))
			return false;
	}
	return true;
}

/*
 * The same walk over the node's row, which holds the list's edicts in its
 * order: the boxes are read side by side instead of one list step at a time.
 * A callback that relinks changes the row under the walk; the list, whose
 * next link was kept, then goes on from where the list walk would stand.
 */
/* what the walk over the rows needs at every node, made once per move */
typedef struct rowwalk_s
{
	const solidrow_t *rows; /* NULL: the lists are walked */
#if defined(__SSE__)
	__m128 mins, maxs; /* the move's box in four lanes, the fourth left out of the answer */
#endif
} rowwalk_t;

static qboolean clip_node(areanode_t *node, moveclip_t *clip, const rowwalk_t *walk)
{
	const solidrow_t *rows = walk->rows;

	// The rows serve only while they are the current ones and no hook is set, since a hook must
	// see the edicts outside the box too.
	if (!rows || svgame.dllFuncs2.pfnShouldCollide || SV_SolidRows() != rows)
		return clip_list(node->solid_edicts.next, &node->solid_edicts, clip);

	// Rows run parallel to sv_areanodes, so the node's index in that array finds its row.
	const solidrow_t *row = &rows[node - sv_areanodes];
	edict_t *const *ents = &row->ents[row->first];
	const int count = row->count;
	const unsigned stamp = row->stamp;

	for (int i = 0; i < count; i++)
	{
		edict_t *touch = ents[i];

#if defined(__SSE__)
		/* an edict's absmin is read with absmax[0] behind it, its absmax with mins[0] */
		const __m128 low = _mm_loadu_ps(touch->v.absmin), high = _mm_loadu_ps(touch->v.absmax);
		// One bit per axis that parts the boxes: apart on y alone gives 2. The mask 7 drops the
		// fourth lane, which holds a neighbouring field, so a result of 8 there counts as overlap.
		const int apart = _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(high, walk->mins), _mm_cmplt_ps(walk->maxs, low))) & 7;
#else
		const qboolean apart = boxes_apart(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax);
#endif
		// Triggers go on to clip_one even when apart, because that is where they are reported.
		if (apart && touch->v.solid != SOLID_TRIGGER)
			continue;
		link_t *next = touch->area.next;
		if (!clip_one(touch, clip))
			return false;
		// The call may have relinked edicts, set a hook or changed the rows. After that ents and
		// count can't be relied on, so the rest is walked by links.
		if (row->stamp != stamp || svgame.dllFuncs2.pfnShouldCollide || SV_SolidRows() != rows)
			return clip_list(next, &node->solid_edicts, clip);
	}
	return true;
}

static void clip_to_links(areanode_t *node, moveclip_t *clip, const rowwalk_t *walk)
{
	while (node)
	{
		// This leaves only the current call. A caller further up still turns to its other child,
		// where the allsolid trace ends the walk again.
		if (!clip_node(node, clip, walk))
			return;

		if (node->axis == -1)
			return;
		// With a plane at 0, a move box of -10 to 20 visits both children, one of 5 to 20 only
		// child 0, and one of -20 to -5 only child 1.
		qboolean above = clip->boxmaxs[node->axis] > node->dist;
		qboolean below = clip->boxmins[node->axis] < node->dist;
		if (above && below)
			clip_to_links(node->children[0], clip, walk);
		node = above && !below ? node->children[0] : below ? node->children[1]
														   : NULL;
	}
}

static void SV_ClipToLinks(areanode_t *node, moveclip_t *clip)
{
	rowwalk_t walk;

	walk.rows = SV_SolidRows();
#if defined(__SSE__)
	walk.mins = _mm_setr_ps(clip->boxmins[0], clip->boxmins[1], clip->boxmins[2], 0.0f);
	walk.maxs = _mm_setr_ps(clip->boxmaxs[0], clip->boxmaxs[1], clip->boxmaxs[2], 0.0f);
#endif
	clip_to_links(node, clip, &walk);
}

// The walk behind SV_MoveNoEnts. It takes only SOLID_BSP edicts flagged as part of the world and
// asks no group, owner or hook rule about them.
static void SV_ClipToWorldBrush(areanode_t *node, moveclip_t *clip)
{
	while (node)
	{
		for (link_t *l = node->solid_edicts.next, *next; l != &node->solid_edicts; l = next)
		{
			edict_t *touch = EDICT_FROM_AREA(l);
			trace_t trace;

			next = l->next;
			if (touch->v.solid != SOLID_BSP || touch == clip->passedict || !(touch->v.flags & ENTFLAG_PART_OF_WORLD))
				continue;
			if (!BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
				continue;
			if (clip->trace.allsolid)
				return;

			SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, &trace);
			clip->trace = World_CombineTraces(&clip->trace, &trace, touch);
		}

		if (node->axis == -1)
			return;
		qboolean above = clip->boxmaxs[node->axis] > node->dist;
		qboolean below = clip->boxmins[node->axis] < node->dist;
		if (above && below)
			SV_ClipToWorldBrush(node->children[0], clip);
		node = above && !below ? node->children[0] : below ? node->children[1]
														   : NULL;
	}
}

/* --- moves ---------------------------------------------------------------------- */

static trace_t move_through(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type, edict_t *e, qboolean world_brushes)
{
	moveclip_t clip;
	vec3_t trace_end;

	memset(&clip, 0, sizeof(clip));
	// The world, edict 0, is clipped first, and its result limits how far the entities have to be
	// searched.
	SV_ClipMoveToEntity(EDICT_NUM(0), start, mins, maxs, end, &clip.trace);

	// A move blocked at its very start can't be shortened further, and without area nodes there is
	// no tree to walk.
	if (clip.trace.fraction != 0.0f && sv_numareanodes)
	{
		float world_frac = clip.trace.fraction;

		VectorCopy(clip.trace.endpos, trace_end);
		// From here fractions count along the shortened move that ends at the world hit, so it
		// starts again at 1.
		clip.trace.fraction = 1.0f;
		clip.start = start;
		clip.end = trace_end;
		clip.mins = mins;
		clip.maxs = maxs;
		clip.type = type & 0xFF;
		clip.flags = type & 0xFF00;
		clip.passedict = e ? e : EDICT_NUM(0);

		// The wide box of 30 units a side applies only to edicts flagged as monsters. Other edicts
		// still meet the mover's own box.
		if (!world_brushes && clip.type == SVTRACE_WIDE_TARGETS)
		{
			VectorSet(clip.mins2, -15.0f, -15.0f, -15.0f);
			VectorSet(clip.maxs2, 15.0f, 15.0f, 15.0f);
		}
		else
		{
			VectorCopy(mins, clip.mins2);
			VectorCopy(maxs, clip.maxs2);
		}

		// Built from mins2 and maxs2, so that monsters reached only by the wide box are not
		// culled.
		World_MoveBounds(start, clip.mins2, clip.maxs2, trace_end, clip.boxmins, clip.boxmaxs);
		if (world_brushes)
			SV_ClipToWorldBrush(sv_areanodes, &clip);
		else
			SV_ClipToLinks(sv_areanodes, &clip);

		// Back to the scale of the full move: a world hit at 0.5 and an entity at 0.4 of that give
		// 0.2. With no entity hit it is 1 * 0.5, the world's own fraction.
		clip.trace.fraction *= world_frac;
		svgame.globals->trace_ent = clip.trace.ent;
	}

	// Runs for each move, even one stopped at once, so the library's globals describe the latest
	// move made.
	SV_CopyTraceToGlobal(&clip.trace);
	return clip.trace;
}

trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type, edict_t *e)
{
	return move_through(start, mins, maxs, end, type, e, false);
}

trace_t SV_MoveNoEnts(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type, edict_t *e)
{
	return move_through(start, mins, maxs, end, type, e, true);
}

// Traces a move of no length at the edict's origin. Without a blocker the answer is whether it
// starts in something solid. With a live blocker and a live hit, it is whether the hit was that
// blocker or a pusher.
qboolean SV_TestEntityPosition(edict_t *ent, edict_t *blocker)
{
	if (ent->v.flags & FLAGS_PLAYER)
	{
		// The player's box is set anew from the ducking flag before the test, and this size stays
		// on the edict afterwards.
		int box = (ent->v.flags & ENTFLAG_DUCKING) ? 1 : 0;
		SV_SetMinMaxSize(ent, svgame.player_mins[box], svgame.player_maxs[box]);
	}

	trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, SVTRACE_NORMAL, ent);

	if (is_live(blocker) && is_live(trace.ent))
		return trace.ent == blocker || trace.ent->v.movetype == MOVETYPE_PUSH;
	return trace.startsolid;
}

/* --- surface probes and toss ---------------------------------------------------- */

msurface_t *SV_TraceSurface(edict_t *ent, const vec3_t start, const vec3_t end)
{
	if (!ent)
		return NULL;
	model_t *mod = Mod_Handle(ent->v.modelindex);
	if (!mod || mod->type != mod_brush)
		return NULL;

	vec3_t offset, start_l, end_l;
	// Equal vectors give a box of no size, which takes hull 0 in both the default and the case 1
	// selection.
	hull_t *hull = SV_HullForBsp(ent, vec3_origin, vec3_origin, offset);
	// The first clipnode is used below as an index into the model's nodes, so it has to lie within
	// them.
	if (!hull || hull->firstclipnode < 0 || hull->firstclipnode >= mod->numnodes)
		return NULL;

	matrix4x4 matrix;
	World_LocalEnds(!VectorIsNull(ent->v.angles), matrix, ent->v.angles, offset, start, end, start_l, end_l);
	return PM_RecursiveSurfCheck(mod, &mod->nodes[hull->firstclipnode], start_l, end_l);
}

// The name returned belongs to the texture and is not a copy. NULL means no surface was hit or it
// has no texture.
const char *SV_TraceTexture(edict_t *ent, const vec3_t start, const vec3_t end)
{
	msurface_t *surf = SV_TraceSurface(ent, start, end);

	if (!surf || !surf->texinfo || !surf->texinfo->texture)
		return NULL;
	return surf->texinfo->texture->name;
}

// Predicts a toss by moving the edict itself in steps of 0.05 seconds, at most 200 of them or 10
// seconds. The returned trace is that of the last step, so its fraction covers that step and not
// the whole flight. It is 1 when nothing was hit in time.
trace_t SV_MoveToss(edict_t *tossent, edict_t *ignore)
{
	(void)ignore; /* the tossed edict is the pass edict of every step */
	vec3_t origin, velocity, angles, avelocity, end;
	trace_t trace;

	// Each step writes to these four fields, so they are saved here and put back after the loop.
	VectorCopy(tossent->v.origin, origin);
	VectorCopy(tossent->v.velocity, velocity);
	VectorCopy(tossent->v.angles, angles);
	VectorCopy(tossent->v.avelocity, avelocity);

	// The speed lost in one step: a gravity factor of 1 and a world gravity of 800 give 40 units
	// per second.
	float gravity = tossent->v.gravity * svgame.movevars.gravity * 0.05f;
	memset(&trace, 0, sizeof(trace));

	for (int i = 0; i < 200; i++)
	{
		SV_CheckVelocity(tossent);
		tossent->v.velocity[2] -= gravity;
		VectorMA(tossent->v.angles, 0.05f, tossent->v.avelocity, tossent->v.angles);
		VectorMA(tossent->v.origin, 0.05f, tossent->v.velocity, end);
		trace = SV_Move(tossent->v.origin, tossent->v.mins, tossent->v.maxs, end, SVTRACE_NORMAL, tossent);
		// The next step starts from here. The edict is not relinked, so its place in the area tree
		// stays as it was.
		VectorCopy(trace.endpos, tossent->v.origin);
		if (trace.fraction < 1.0f)
			break;
	}

	VectorCopy(origin, tossent->v.origin);
	VectorCopy(velocity, tossent->v.velocity);
	VectorCopy(angles, tossent->v.angles);
	VectorCopy(avelocity, tossent->v.avelocity);
	return trace;
}
