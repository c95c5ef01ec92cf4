/*
 * hull_check.h - the recursive hull check that the player-move traces and the
 * server's moves share: a segment walked down a clip hull, stopped 1/32 unit
 * short of the first solid plane and backed off while it still lies in solid.
 * Both trace records (pmtrace_t, trace_t) carry the fields it fills; the two
 * callers differ only in their message names and in how a hull without
 * nodes reads.
 */
#ifndef HULL_CHECK_H
#define HULL_CHECK_H

#include <math.h>
#include <string.h>

#include "orvond_types.h"
#include "com_model.h"
#include "mathlib.h"
#include "system.h"
#include "host_error.h"
#include "orvo_limits.h"

#define HULL_DIST_EPSILON 0.03125f /* a stopped move stays this far on the start's side of the plane */

/* a clip hull of six axial planes over the given storage: node i leads out
   of the box on one side of plane i and to node i + 1 on the other. Each
   tracer keeps its own, so a trace inside another's callback keeps its box */
static inline void Hull_InitBox(hull_t *hull, dclipnode_t *nodes, mplane_t *planes)
{
	hull->clipnodes = nodes;
	hull->planes = planes;
	hull->firstclipnode = 0;
	hull->lastclipnode = 5;
	VectorClear(hull->clip_mins);
	VectorClear(hull->clip_maxs);
	for (int i = 0; i < 6; i++)
	{
		int side = i & 1;

		nodes[i].planenum = i;
		nodes[i].children[side] = CONTENTS_EMPTY;
		nodes[i].children[side ^ 1] = (i != 5) ? i + 1 : CONTENTS_SOLID;

		memset(&planes[i], 0, sizeof(planes[i]));
		planes[i].type = i >> 1;
		planes[i].normal[i >> 1] = 1.0f;
	}
}

/* the box hull made to cover mins..maxs */
static inline hull_t *Hull_SetBox(hull_t *hull, const vec3_t mins, const vec3_t maxs)
{
	mplane_t *planes = hull->planes;

	planes[0].dist = maxs[0];
	planes[1].dist = mins[0];
	planes[2].dist = maxs[1];
	planes[3].dist = mins[1];
	planes[4].dist = maxs[2];
	planes[5].dist = mins[2];
	return hull;
}

int PM_HullPointContents(hull_t *hull, int num, const vec3_t p);

/* the same descent, which also gives the box of the points that go the same
   way down and so reach the same leaf: lo[i] <= q[i] < hi[i] on every axis.
   *axial is false when a plane on the way is not axial: then there is no box */
int PM_HullPointContentsBox(hull_t *hull, int num, const vec3_t p, vec3_t lo, vec3_t hi, qboolean *axial);

typedef struct hull_check_rules_s
{
	const char *name;       /* "PM_RecursiveHullCheck" or "SV_RecursiveHullCheck" */
	qboolean node_in_error; /* the bad-node message names the node */
	qboolean empty_is_open; /* a hull whose first node is not below its last is open space */
} hull_check_rules_t;

static inline float Hull_PlaneDiff(const mplane_t *plane, const vec3_t p)
{
	if (plane->type < 3)
		return p[plane->type] - plane->dist;
	return DotProduct(plane->normal, p) - plane->dist;
}

/* false: the walk is over (the trace was stopped) */
template <typename TRACE>
static qboolean Hull_RecursiveCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2, TRACE *trace, int depth,
	const hull_check_rules_t *rules)
{
	if (num < 0)
	{
		if (num == CONTENTS_SOLID)
			trace->startsolid = true;
		else
		{
			trace->allsolid = false;
			if (num == CONTENTS_EMPTY)
				trace->inopen = true;
			else
				trace->inwater = true;
		}
		return true;
	}

	if (rules->empty_is_open && hull->firstclipnode >= hull->lastclipnode)
	{
		trace->allsolid = false;
		trace->inopen = true;
		return true;
	}

	if (num < hull->firstclipnode || num > hull->lastclipnode)
	{
		if (rules->node_in_error)
			Host_Error("%s: bad node number %i\n", rules->name, num);
		Host_Error("%s: bad node number\n", rules->name);
	}
	if (depth >= MAX_HULL_DEPTH)
		Host_Error("%s: hull deeper than %i nodes\n", rules->name, MAX_HULL_DEPTH);

	const dclipnode_t *node = &hull->clipnodes[num];
	const mplane_t *plane = &hull->planes[node->planenum];
	float t1 = Hull_PlaneDiff(plane, p1);
	float t2 = Hull_PlaneDiff(plane, p2);

	if (t1 >= 0.0f && t2 >= 0.0f)
		return Hull_RecursiveCheck(hull, node->children[0], p1f, p2f, p1, p2, trace, depth + 1, rules);
	if (t1 < 0.0f && t2 < 0.0f)
		return Hull_RecursiveCheck(hull, node->children[1], p1f, p2f, p1, p2, trace, depth + 1, rules);

	int side = (t1 < 0.0f) ? 1 : 0;
	float frac = (t1 < 0.0f) ? (t1 + HULL_DIST_EPSILON) / (t1 - t2) : (t1 - HULL_DIST_EPSILON) / (t1 - t2);

	if (frac < 0.0f)
		frac = 0.0f;
	if (frac > 1.0f)
		frac = 1.0f;

	float midf = p1f + (p2f - p1f) * frac;
	vec3_t mid;
	VectorLerp(p1, frac, p2, mid);

	if (!Hull_RecursiveCheck(hull, node->children[side], p1f, midf, p1, mid, trace, depth + 1, rules))
		return false;

	if (PM_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
		return Hull_RecursiveCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace, depth + 1, rules);

	if (trace->allsolid)
		return false; /* the move never left solid: no plane stopped it */

	if (!side)
	{
		VectorCopy(plane->normal, trace->plane.normal);
		trace->plane.dist = plane->dist;
	}
	else
	{
		VectorNegate(plane->normal, trace->plane.normal);
		trace->plane.dist = -plane->dist;
	}

	/* the clearance may still leave mid in solid behind another plane: step back */
	while (PM_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID)
	{
		frac -= 0.1f;
		if (frac < 0.0f || !isfinite(frac))
		{
			trace->fraction = midf;
			VectorCopy(mid, trace->endpos);
			MsgDev(D_WARN, "trace backed up past 0.0\n");
			return false;
		}
		midf = p1f + (p2f - p1f) * frac;
		VectorLerp(p1, frac, p2, mid);
	}

	trace->fraction = midf;
	VectorCopy(mid, trace->endpos);
	return false;
}

#endif
