/*
 * pm_trace.h - the player-move side of collision: hull point contents, the
 * recursive hull check, the trace of a player box through a physent list,
 * the position test and the surface and texture probes. Traces allocate
 * nothing and keep nothing between calls, except the one box hull, which
 * each box request rewrites.
 */
#ifndef PM_TRACE_H
#define PM_TRACE_H

#include "orvond_types.h"
#include "com_model.h"
#include "edict.h"
#include "pm_defs.h"

/*
 * What the traces need from above the models layer. The server registers
 * them at start-up; a NULL record or slot restores the stand-in:
 * ClipPMoveToEntity decides SOLID_CUSTOM physents (stand-in: they never
 * block); HullForStudio gives hitbox hulls in world position with their
 * count, as Mod_HullForStudio does (stand-in: none, studio physents are then
 * traced by their box); HitgroupForStudioHull names the hitgroup of hull j
 * of the last request.
 */
typedef struct pm_hooks_s
{
	void (*ClipPMoveToEntity)(physent_t *pe, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end,
		pmtrace_t *tr);
	hull_t *(*HullForStudio)(model_t *mod, float frame, int sequence, const vec3_t angles, const vec3_t origin,
		const vec3_t size, const byte *controller, const byte *blending, int *numhitboxes, const edict_t *ed);
	int (*HitgroupForStudioHull)(int index);
} pm_hooks_t;

void PM_SetHooks(const pm_hooks_t *hooks);

/* builds the box hull once; called when the player-move record is set up */
void Pmove_Init(void);
void PM_InitBoxHull(void);

/* the shared box hull with its faces at mins/maxs: valid until the next box request */
hull_t *PM_HullForBox(const vec3_t mins, const vec3_t maxs);

/* contents at p walking from node num (a point on a plane is in front); 0 without hull or planes */
int PM_HullPointContents(hull_t *hull, int num, const vec3_t p);

/* the brush hull of pe for pmove's usehull, and where that hull's origin lies */
hull_t *PM_HullForBsp(physent_t *pe, playermove_t *pmove, float *offset);

/* hitbox hulls of a studio physent (world position), or a player physent's own box */
hull_t *PM_HullForStudio(physent_t *pe, playermove_t *pmove, int *numhitboxes);

/*
 * Clips p1..p2 (fractions p1f..p2f of the whole move) against the hull below
 * num. The caller starts trace as allsolid, fraction 1, endpos the end;
 * returns false once the move was stopped. A stop lands 1/32 unit short of
 * the plane, on the start's side.
 */
qboolean PM_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
	pmtrace_t *trace);

/* the player box of pmove->usehull from start to end through physents; ties keep the earlier physent */
pmtrace_t PM_PlayerTraceExt(playermove_t *pmove, const vec3_t start, const vec3_t end, int flags, int numents,
	physent_t *ents, int ignore_pe, pfnIgnore pmFilter);

/* the first physent whose solid holds the player box at pos, or -1; ptrace gets a trace of pmove->origin */
int PM_TestPlayerPosition(playermove_t *pmove, const vec3_t pos, pmtrace_t *ptrace, pfnIgnore pmFilter);

/* the first face of pe's brush model crossed from start to end, and its texture name */
msurface_t *PM_TraceSurface(physent_t *pe, const vec3_t start, const vec3_t end);
const char *PM_TraceTexture(physent_t *pe, const vec3_t start, const vec3_t end);
msurface_t *PM_RecursiveSurfCheck(model_t *model, mnode_t *node, const vec3_t p1, const vec3_t p2);

#endif
