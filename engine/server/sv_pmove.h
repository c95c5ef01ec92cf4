/*
 * sv_pmove.h - hosting the game library's player move: the one shared record
 * (svgame.pmove, bound with the library), the collision entities gathered
 * around a player before each command (sv_pmove.cpp) and the running of
 * movement commands (sv_runcmd.cpp). The record's lists are valid only
 * between the filling and the copying back of one command.
 */
#ifndef SV_PMOVE_H
#define SV_PMOVE_H

#include "orvond_types.h"
#include "edict.h"
#include "pm_defs.h"
#include "world.h"

struct areanode_s;
struct sv_client_s;

/* false when the edict's model handle names no model */
qboolean SV_CopyEdictToPhysEnt(physent_t *pe, edict_t *ed);
void SV_AddLinksToPmove(struct areanode_s *node, const vec3_t pmove_mins, const vec3_t pmove_maxs);
void SV_AddLaddersToPmove(struct areanode_s *node, const vec3_t pmove_mins, const vec3_t pmove_maxs);
void SV_ClipPMoveToEntity(physent_t *pe, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end, pmtrace_t *tr);
void SV_ConvertPMTrace(trace_t *out, const pmtrace_t *in, edict_t *ent);

/* the physent lists for a player at origin: the world first, then what lies within 256 units */
void SV_BuildPhysEnts(playermove_t *pm, const vec3_t origin);

/* the library's counts cut to what the last filling put in the lists (touches to the
   list's size), usehull to a player hull; each fault told; true when none was out */
qboolean SV_CheckPMoveCounts(playermove_t *pm);

#endif
