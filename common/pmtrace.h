/*
 * pmtrace.h - the result of a player-move trace, shared with the game
 * library. ent is an index into the physent list that was traced (-1 for
 * none), never a pointer; deltavelocity is written only by touch recording.
 * Compiles as C.
 */
#ifndef PMTRACE_H
#define PMTRACE_H

#include "orvond_types.h"

#ifndef __cplusplus
#include <assert.h> /* static_assert */
#endif

typedef struct pmplane_s
{
	vec3_t normal;
	float dist;
} pmplane_t;

typedef struct pmtrace_s
{
	qboolean allsolid;   /* the whole move lay in solid */
	qboolean startsolid; /* the start lay in solid */
	qboolean inopen;     /* the move passed through empty space */
	qboolean inwater;    /* the move passed through contents other than empty and solid */
	float fraction;      /* part of the move completed, 0 to 1 */
	vec3_t endpos;
	pmplane_t plane; /* the plane that stopped the move, in world coordinates */
	int ent;         /* index of the physent hit, -1 for none */
	vec3_t deltavelocity;
	int hitgroup; /* of the hitbox hit, 0 otherwise */
} pmtrace_t;

/* no pointers: the same size in every build of the game library */
static_assert(sizeof(pmtrace_t) == 68, "pmtrace_t is 68 bytes");

#endif
