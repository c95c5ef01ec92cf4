/*
 * world.h - collision helpers every mover shares: the circular link lists of
 * the area tree, the server's trace result, swept move bounds, merging of
 * traces, rotated boxes, the ranking of overlapping contents and the
 * box-against-plane test. Nothing here keeps state.
 */
#ifndef WORLD_H
#define WORLD_H

#include "orvond_types.h"
#include "edict.h"

struct mplane_s;

/* the plane that stopped a server trace, in world coordinates */
typedef struct plane_s
{
	vec3_t normal;
	float dist;
} plane_t;

/* the result of a server trace */
typedef struct trace_s
{
	qboolean allsolid;   /* the move lay entirely in solid */
	qboolean startsolid; /* it started in solid */
	qboolean inopen, inwater;
	float fraction; /* 0 to 1, the part of the move completed */
	vec3_t endpos;
	plane_t plane;
	edict_t *ent; /* what was hit, NULL for nothing */
	int hitgroup; /* of the hitbox hit, 0 otherwise */
} trace_t;

/*
 * A list head is a link_t of its own; an empty list points to itself both
 * ways. RemoveLink leaves the removed link's own pointers as they were, so a
 * caller that tests for "not linked" clears them itself.
 */
void ClearLink(link_t *l);
void RemoveLink(link_t *l);
void InsertLinkBefore(link_t *l, link_t *before);

/* the box a moving box sweeps from start to end, one unit larger on every side */
void World_MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
	vec3_t boxmaxs);

/* keeps the nearer of two traces in cliptrace (trace's ent becomes touch); a startsolid stays */
trace_t World_CombineTraces(trace_t *cliptrace, trace_t *trace, edict_t *touch);

/* the bounds of a box turned by the inverse rotation of transform; a zero box for bad input */
void World_TransformAABB(const matrix4x4 transform, const vec3_t mins, const vec3_t maxs, vec3_t outmins,
	vec3_t outmaxs);

/* a trace's ends in the frame of an entity whose origin is at offset: moved
   there, and turned back by angles too when turned (matrix then holds the
   entity's transform, for turning results back) */
void World_LocalEnds(qboolean turned, matrix4x4 matrix, const vec3_t angles, const vec3_t offset, const vec3_t start,
	const vec3_t end, vec3_t start_l, vec3_t end_l);

/* orders contents values when several volumes hold one point: higher wins */
int RankForContents(int contents);

/* 1: the box lies in front of the plane, 2: behind it, 3: across it */
int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const struct mplane_s *p);

#endif
