/*
 * pm_trace.cpp - player-move collision: the box hull, hull walks, the
 * recursive hull check, traces of the player box through physent lists, the
 * position test and the surface probe. The box hull is the only state and is
 * rewritten by each box request; walks are bounded by MAX_HULL_DEPTH.
 */
#include <math.h>
#include <string.h>

#include "hull_check.h"
#include "pm_trace.h"
#include "pm_local.h"
#include "world.h"
#include "mathlib.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "orvo_limits.h"
#include "const.h"
#include "studio.h"


hull_t pm_boxhull;
dclipnode_t pm_boxclipnodes[6];
mplane_t pm_boxplanes[6];

static pm_hooks_t pm_hooks; /* a NULL slot is the stand-in */

void PM_SetHooks(const pm_hooks_t *hooks)
{
	if (hooks)
		pm_hooks = *hooks;
	else
		memset(&pm_hooks, 0, sizeof(pm_hooks));
}

int PM_PlayerHull(int usehull)
{
	return (usehull >= 0 && usehull < MAX_PLAYER_HULLS) ? usehull : PM_HULL_STANDING;
}

int PM_BrushHullForPlayerHull(int usehull)
{
	switch (usehull)
	{
	case PM_HULL_DUCKED:
		return BRUSH_HULL_DUCKED;
	case PM_HULL_POINT:
		return BRUSH_HULL_POINT;
	case PM_HULL_LARGE:
		return BRUSH_HULL_LARGE;
	default:
		return BRUSH_HULL_STANDING;
	}
}

void PM_InitBoxHull(void)
{
	Hull_InitBox(&pm_boxhull, pm_boxclipnodes, pm_boxplanes);
}

void Pmove_Init(void)
{
	PM_InitBoxHull();
}

hull_t *PM_HullForBox(const vec3_t mins, const vec3_t maxs)
{
	return Hull_SetBox(&pm_boxhull, mins, maxs);
}

int PM_HullPointContents(hull_t *hull, int num, const vec3_t p)
{
	if (!hull || !hull->planes || !hull->clipnodes)
		return 0;

	/* the hull's fields held in locals: the descent is a chain of dependent
	   loads, and re-reading them each step lengthens every link of it */
	const dclipnode_t *clipnodes = hull->clipnodes;
	const mplane_t *planes = hull->planes;
	const int first = hull->firstclipnode;
	const int last = hull->lastclipnode;

	/* a tree without loops reaches a leaf within its node count */
	for (int steps = 0; num >= 0; steps++)
	{
		if (num < first || num > last || steps > last - first)
			Host_Error("PM_HullPointContents: bad node number %i\n", num);

		/* a branch, not an index from the test: the way down mostly repeats from
		   one call to the next, and a predicted branch starts the next node's load
		   before the plane test is done */
		const dclipnode_t *node = &clipnodes[num];
		if (Hull_PlaneDiff(&planes[node->planenum], p) < 0.0f)
			num = node->children[1];
		else
			num = node->children[0];
	}
	return num;
}

int PM_HullPointContentsBox(hull_t *hull, int num, const vec3_t p, vec3_t lo, vec3_t hi, qboolean *axial)
{
	for (int i = 0; i < 3; i++)
	{
		lo[i] = -INFINITY;
		hi[i] = INFINITY;
	}
	*axial = true;
	if (!hull || !hull->planes || !hull->clipnodes)
		return 0;

	const dclipnode_t *clipnodes = hull->clipnodes;
	const mplane_t *planes = hull->planes;
	const int first = hull->firstclipnode;
	const int last = hull->lastclipnode;

	for (int steps = 0; num >= 0; steps++)
	{
		if (num < first || num > last || steps > last - first)
			Host_Error("PM_HullPointContents: bad node number %i\n", num);

		const dclipnode_t *node = &clipnodes[num];
		const mplane_t *plane = &planes[node->planenum];
		/* on an axial plane the test is p[type] < dist exactly (a difference of
		   two floats is never rounded to zero or across it), so the way taken
		   bounds that axis */
		if (Hull_PlaneDiff(plane, p) < 0.0f)
		{
			num = node->children[1];
			if (plane->type < 3 && plane->dist < hi[plane->type])
				hi[plane->type] = plane->dist;
		}
		else
		{
			num = node->children[0];
			if (plane->type < 3 && plane->dist > lo[plane->type])
				lo[plane->type] = plane->dist;
		}
		if (plane->type >= 3)
			*axial = false;
	}
	return num;
}

static const hull_check_rules_t pm_hull_rules = { "PM_RecursiveHullCheck", true, true };

qboolean PM_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
	pmtrace_t *trace)
{
	return Hull_RecursiveCheck(hull, num, p1f, p2f, p1, p2, trace, 0, &pm_hull_rules);
}

hull_t *PM_HullForBsp(physent_t *pe, playermove_t *pmove, float *offset)
{
	Assert(pe != NULL);
	Assert(pe->model != NULL);
	Assert(pmove != NULL);

	model_t *mod = pe->model;
	int hullnum = PM_BrushHullForPlayerHull(pmove->usehull);

	/* liquid is entered as a point, whatever the player's box */
	if ((mod->flags & MODEL_LIQUID) && pe->solid != SOLID_TRIGGER)
		hullnum = BRUSH_HULL_POINT;

	hull_t *hull = &mod->hulls[hullnum];
	int ph = PM_PlayerHull(pmove->usehull);

	/* the game library may have changed the player box after the map was built */
	VectorSubtract(hull->clip_mins, pmove->player_mins[ph], offset);
	VectorAdd(offset, pe->origin, offset);
	return hull;
}

hull_t *PM_HullForStudio(physent_t *pe, playermove_t *pmove, int *numhitboxes)
{
	Assert(numhitboxes != NULL);

	if (pe->player)
	{
		*numhitboxes = 1;
		return PM_HullForBox(pe->mins, pe->maxs);
	}

	*numhitboxes = 0;
	if (!pm_hooks.HullForStudio)
		return NULL;

	int ph = PM_PlayerHull(pmove->usehull);
	vec3_t size;

	VectorSubtract(pmove->player_maxs[ph], pmove->player_mins[ph], size);
	VectorScale(size, 0.5f, size);
	return pm_hooks.HullForStudio(pe->studiomodel, pe->frame, pe->sequence, pe->angles, pe->origin, size,
		pe->controller, pe->blending, numhitboxes, NULL);
}

/* what one physent is traced against, and where its hull's origin lies */
typedef struct pmclip_s
{
	qboolean custom; /* SOLID_CUSTOM: decided by the server's hook */
	hull_t *hulls;
	int numhulls;
	vec3_t mins, maxs; /* the player box, for the hook */
	vec3_t offset;
} pmclip_t;

/* the frame of a brush physent that is turned */
typedef struct pmframe_s
{
	qboolean rotated;
	qboolean boxturned; /* the player box was turned with the entity */
	matrix4x4 matrix;
} pmframe_t;

/* false: pe is left out for flags */
static qboolean clip_for_physent(playermove_t *pmove, physent_t *pe, int flags, pmclip_t *clip)
{
	int ph = PM_PlayerHull(pmove->usehull);

	clip->custom = false;
	clip->hulls = NULL;
	clip->numhulls = 1;
	VectorClear(clip->offset);

	if (pe->solid == SOLID_CUSTOM)
	{
		if (flags & PMTRACE_SKIP_CUSTOM)
			return false;
		clip->custom = true;
		VectorCopy(pmove->player_mins[ph], clip->mins);
		VectorCopy(pmove->player_maxs[ph], clip->maxs);
		return true;
	}

	if (pe->model)
	{
		clip->hulls = PM_HullForBsp(pe, pmove, clip->offset);
		return true;
	}

	if (pe->studiomodel)
	{
		if (flags & PMTRACE_SKIP_STUDIO)
			return false;

		qboolean hitboxes = (pe->studiomodel->flags & STUDIO_TRACE_HITBOX) || (pmove->usehull == PM_HULL_POINT && !(flags & PMTRACE_STUDIO_BOX));

		/* without the hitbox service a studio physent is its box */
		if (pe->studiomodel->type == mod_studio && hitboxes && (pe->player || pm_hooks.HullForStudio))
		{
			clip->hulls = PM_HullForStudio(pe, pmove, &clip->numhulls);
			if (pe->player)
				VectorCopy(pe->origin, clip->offset);
			return true;
		}
	}

	vec3_t mins, maxs;
	VectorSubtract(pe->mins, pmove->player_maxs[ph], mins);
	VectorSubtract(pe->maxs, pmove->player_mins[ph], maxs);
	clip->hulls = PM_HullForBox(mins, maxs);
	VectorCopy(pe->origin, clip->offset);
	return true;
}

static qboolean quarter_turn(float angle)
{
	if (!(angle > -1000.0f && angle < 1000.0f))
		return false;
	int a = (int)angle;
	return a == 90 || a == 180 || a == 270 || a == -90 || a == -180 || a == -270;
}

/* angles: pitch, yaw, roll; only a quarter-turned pitch or roll turns the box */
static void frame_for_physent(playermove_t *pmove, physent_t *pe, pmclip_t *clip, pmframe_t *frame)
{
	frame->rotated = pe->solid == SOLID_BSP && !VectorIsNull(pe->angles);
	frame->boxturned = frame->rotated && (com.features & FEATURE_TRACE_AABB_TRANSFORM) && pmove->usehull != PM_HULL_POINT && (quarter_turn(pe->angles[0]) || quarter_turn(pe->angles[2]));

	if (!frame->rotated)
		return;

	if (!frame->boxturned)
	{
		Matrix4x4_CreateFromEntity(frame->matrix, pe->angles, clip->offset, 1.0f);
		return;
	}

	int ph = PM_PlayerHull(pmove->usehull);
	vec3_t mins, maxs;

	Matrix4x4_CreateFromEntity(frame->matrix, pe->angles, pe->origin, 1.0f);
	World_TransformAABB(frame->matrix, pmove->player_mins[ph], pmove->player_maxs[ph], mins, maxs);
	if (clip->hulls)
		VectorSubtract(clip->hulls->clip_mins, mins, clip->offset);
	else
		VectorNegate(mins, clip->offset);
}

static void point_to_local(const pmframe_t *frame, const pmclip_t *clip, const vec3_t in, vec3_t out)
{
	if (!frame->rotated)
	{
		VectorSubtract(in, clip->offset, out);
		return;
	}

	Matrix4x4_VectorITransform(frame->matrix, in, out);
	if (frame->boxturned)
	{
		for (int j = 0; j < 3; j++)
			out[j] = (out[j] >= 0.0f) ? out[j] - clip->offset[j] : out[j] + clip->offset[j];
	}
}

static void fresh_trace(pmtrace_t *tr, const vec3_t end)
{
	memset(tr, 0, sizeof(*tr));
	tr->allsolid = true;
	tr->fraction = 1.0f;
	VectorCopy(end, tr->endpos);
}

static void stand_in_clip(physent_t *pe, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end, pmtrace_t *tr)
{
	(void)pe, (void)start, (void)mins, (void)maxs, (void)end;
	tr->allsolid = false; /* custom physents need the library's physics to block */
}

static void clip_custom(physent_t *pe, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end, pmtrace_t *tr)
{
	if (pm_hooks.ClipPMoveToEntity)
		pm_hooks.ClipPMoveToEntity(pe, start, mins, maxs, end, tr);
	else
		stand_in_clip(pe, start, mins, maxs, end, tr);
}

/* the nearest of the hitbox hulls; a start in solid in any of them stays */
static void trace_hitboxes(const pmclip_t *clip, const vec3_t start_l, const vec3_t end_l, const vec3_t end,
	pmtrace_t *tr)
{
	int last = 0;

	for (int j = 0; j < clip->numhulls; j++)
	{
		hull_t *hull = &clip->hulls[j];
		pmtrace_t box;

		fresh_trace(&box, end);
		PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start_l, end_l, &box);
		if (j == 0 || box.allsolid || box.startsolid || box.fraction < tr->fraction)
		{
			qboolean startsolid = tr->startsolid;

			*tr = box;
			if (startsolid)
				tr->startsolid = true;
			last = j;
		}
	}
	tr->hitgroup = pm_hooks.HitgroupForStudioHull ? pm_hooks.HitgroupForStudioHull(last) : 0;
}

static qboolean skip_physent(int k, physent_t *pe, int flags, int ignore_pe, pfnIgnore pmFilter)
{
	if (pmFilter)
	{
		if (pmFilter(pe))
			return true;
	}
	else if (ignore_pe != -1 && k == ignore_pe)
		return true;

	if (pe->model && pe->solid == SOLID_NOT && pe->skin != 0)
		return true; /* a volume that carries contents, not a wall */
	if ((flags & PMTRACE_SKIP_GLASS) && pe->rendermode != 0)
		return true;
	return false;
}

pmtrace_t PM_PlayerTraceExt(playermove_t *pmove, const vec3_t start, const vec3_t end, int flags, int numents,
	physent_t *ents, int ignore_pe, pfnIgnore pmFilter)
{
	pmtrace_t total;

	memset(&total, 0, sizeof(total));
	total.fraction = 1.0f;
	VectorCopy(end, total.endpos);
	total.ent = -1;

	for (int k = 0; k < numents; k++)
	{
		physent_t *pe = &ents[k];
		pmclip_t clip;
		pmframe_t frame;

		if (!skip_physent(k, pe, flags, ignore_pe, pmFilter) && clip_for_physent(pmove, pe, flags, &clip))
		{
			vec3_t start_l, end_l;
			pmtrace_t tr;

			frame_for_physent(pmove, pe, &clip, &frame);
			point_to_local(&frame, &clip, start, start_l);
			point_to_local(&frame, &clip, end, end_l);

			fresh_trace(&tr, end);
			if (clip.numhulls < 1)
				tr.allsolid = false;
			else if (clip.custom)
				clip_custom(pe, start, clip.mins, clip.maxs, end, &tr);
			else if (clip.numhulls == 1)
				PM_RecursiveHullCheck(clip.hulls, clip.hulls->firstclipnode, 0.0f, 1.0f, start_l, end_l, &tr);
			else
				trace_hitboxes(&clip, start_l, end_l, end, &tr);

			if (tr.allsolid)
				tr.startsolid = true;

			if (tr.allsolid || tr.startsolid)
			{
				tr.fraction = 0.0f;
				if (total.fraction > 0.0f)
				{
					total = tr;
					total.ent = k;
				}
			}
			else
			{
				VectorLerp(start, tr.fraction, end, tr.endpos);
				if (frame.rotated)
				{
					vec3_t normal;
					float dist;

					Matrix4x4_TransformPositivePlane(frame.matrix, tr.plane.normal, tr.plane.dist, normal, &dist);
					VectorCopy(normal, tr.plane.normal);
					tr.plane.dist = dist;
				}
				else
					tr.plane.dist = DotProduct(tr.endpos, tr.plane.normal);

				if (tr.fraction < total.fraction)
				{
					total = tr;
					total.ent = k;
				}
			}
		}

		if (flags & PMTRACE_WORLD_ONLY)
			break;
	}
	return total;
}

int PM_TestPlayerPosition(playermove_t *pmove, const vec3_t pos, pmtrace_t *ptrace, pfnIgnore pmFilter)
{
	int numents = pmove->numphysent;

	if (numents > MAX_PHYSENTS)
		numents = MAX_PHYSENTS;

	pmtrace_t tr = PM_PlayerTraceExt(pmove, pmove->origin, pmove->origin, 0, numents, pmove->physents, -1, pmFilter);
	if (ptrace)
		*ptrace = tr;

	for (int i = 0; i < numents; i++)
	{
		physent_t *pe = &pmove->physents[i];
		pmclip_t clip;
		pmframe_t frame;

		if (pmFilter && pmFilter(pe))
			continue;
		if (pe->model && pe->solid == SOLID_NOT && pe->skin != 0)
			continue;
		if (!clip_for_physent(pmove, pe, 0, &clip))
			continue;

		if (clip.custom)
		{
			pmtrace_t rec;

			fresh_trace(&rec, pos);
			clip_custom(pe, pos, clip.mins, clip.maxs, pos, &rec);
			if (rec.allsolid)
				return i;
			continue;
		}

		vec3_t local;
		frame_for_physent(pmove, pe, &clip, &frame);
		point_to_local(&frame, &clip, pos, local);

		for (int j = 0; j < clip.numhulls; j++)
		{
			hull_t *hull = &clip.hulls[j];
			if (PM_HullPointContents(hull, hull->firstclipnode, local) == CONTENTS_SOLID)
				return i;
		}
	}
	return -1;
}

/* a texture coordinate cut toward zero; false when it does not fit an int */
static qboolean tex_coord(float f, int *out)
{
	if (!(f > -1e9f && f < 1e9f))
		return false;
	*out = (int)f;
	return true;
}

static qboolean surf_holds(const msurface_t *surf, const vec3_t p)
{
	const mtexinfo_t *tex = surf->texinfo;
	int ds, dt;

	if (!tex) /* a face left empty by the loader */
		return false;
	if (!tex_coord(DotProduct(p, tex->vecs[0]) + tex->vecs[0][3], &ds) || !tex_coord(DotProduct(p, tex->vecs[1]) + tex->vecs[1][3], &dt))
		return false;

	return ds >= surf->texturemins[0] && dt >= surf->texturemins[1] && ds - surf->texturemins[0] <= surf->extents[0] && dt - surf->texturemins[1] <= surf->extents[1];
}

static msurface_t *surf_check(model_t *model, mnode_t *node, const vec3_t p1, const vec3_t p2, int depth)
{
	if (!node || node->contents < 0)
		return NULL;
	if (depth >= MAX_HULL_DEPTH)
		Host_Error("PM_RecursiveSurfCheck: tree deeper than %i nodes\n", MAX_HULL_DEPTH);

	float t1 = Hull_PlaneDiff(node->plane, p1);
	float t2 = Hull_PlaneDiff(node->plane, p2);

	if (t1 >= 0.0f && t2 >= 0.0f)
		return surf_check(model, node->children[0], p1, p2, depth + 1);
	if (t1 < 0.0f && t2 < 0.0f)
		return surf_check(model, node->children[1], p1, p2, depth + 1);

	int side = (t1 < 0.0f) ? 1 : 0;
	float frac = t1 / (t1 - t2);

	if (frac < 0.0f)
		frac = 0.0f;
	if (frac > 1.0f)
		frac = 1.0f;

	vec3_t mid;
	VectorLerp(p1, frac, p2, mid);

	msurface_t *surf = surf_check(model, node->children[side], p1, mid, depth + 1);
	if (surf)
		return surf;

	for (int i = 0; i < node->numsurfaces; i++)
	{
		int index = node->firstsurface + i;

		if (index >= model->numsurfaces)
			break;
		if (surf_holds(&model->surfaces[index], mid))
			return &model->surfaces[index];
	}

	return surf_check(model, node->children[side ^ 1], mid, p2, depth + 1);
}

msurface_t *PM_RecursiveSurfCheck(model_t *model, mnode_t *node, const vec3_t p1, const vec3_t p2)
{
	return surf_check(model, node, p1, p2, 0);
}

msurface_t *PM_TraceSurface(physent_t *pe, const vec3_t start, const vec3_t end)
{
	if (!pe || !pe->model || pe->model->type != mod_brush)
		return NULL;

	model_t *mod = pe->model;
	int headnode = mod->hulls[BRUSH_HULL_POINT].firstclipnode;
	vec3_t offset, start_l, end_l;

	if (headnode < 0 || headnode >= mod->numnodes)
		return NULL;

	VectorAdd(mod->hulls[BRUSH_HULL_POINT].clip_mins, pe->origin, offset);
	matrix4x4 matrix;
	World_LocalEnds(!VectorIsNull(pe->angles), matrix, pe->angles, offset, start, end, start_l, end_l);

	return PM_RecursiveSurfCheck(mod, &mod->nodes[headnode], start_l, end_l);
}

const char *PM_TraceTexture(physent_t *pe, const vec3_t start, const vec3_t end)
{
	msurface_t *surf = PM_TraceSurface(pe, start, end);

	if (!surf || !surf->texinfo || !surf->texinfo->texture)
		return NULL;
	return surf->texinfo->texture->name;
}
