/*
 * sv_pmove.cpp - player-move hosting: the set-up of the shared record when the
 * library is bound (player boxes, movement variables, the 30 callbacks), the
 * collision entities gathered around the player for each command, and the
 * callbacks the library's movement code traces and plays sounds through.
 * The library may write any number into the record's counts and indices, so
 * every one of them is bounded here before it indexes an array.
 */
#include "sv_pmove.h"
#include "server.h"
#include "sv_game.h"
#include "sv_msg.h"
#include "sv_lagcomp.h"
#include "crtlib.h"
#include "cvar.h"
#include "fs_helpers.h"
#include "com_parse.h"
#include "infostring.h"
#include "mathlib.h"
#include "model.h"
#include "net_buffer.h"
#include "pm_trace.h"
#include "protocol.h"
#include "random.h"
#include "studio.h"
#include "system.h"
#include "world.h"
#include "const.h"

#include <math.h>
#include <string.h>

#define PMOVE_BOX_HALF    256.0f /* the cube around the player that physents come from */
#define EVENT_FLAG_SERVER 0x1    /* what the player move plays is never sent back to its player */

// An area link sits inside its edict, so taking off the member's offset gives the edict. This
// holds only for links of edicts, not for a list's head, which is why the walks below stop at the
// head.
#define EDICT_FROM_AREA(l) ((edict_t *)((byte *)(l)-offsetof(edict_t, area)))

/* --- bounds of what the library hands back -------------------------------------- */

/* what the last filling put in each list: entries past these are stale */
static int built_physents, built_visents, built_moveents;

// The limit itself is a valid count. With a limit of 10, 10 stays, 12 becomes 10 and -1 becomes 0.
static int Bounded(int n, int limit, const char *what)
{
	if (n >= 0 && n <= limit)
		return n;
	MsgDev(D_ERROR, "SV_PlayerMove: the game library set %s to %i (0 .. %i); cut\n", what, n, limit);
	return n < 0 ? 0 : limit;
}

// Repairs the record after library code has had it, and returns true only if nothing had to
// change. The values are copied first so that the last line can compare them with the repaired
// ones.
qboolean SV_CheckPMoveCounts(playermove_t *pm)
{
	const int numphysent = pm->numphysent, nummoveent = pm->nummoveent;
	const int numvisent = pm->numvisent, numtouch = pm->numtouch, usehull = pm->usehull;

	pm->numphysent = Bounded(numphysent, built_physents, "numphysent");
	pm->nummoveent = Bounded(nummoveent, built_moveents, "nummoveent");
	pm->numvisent = Bounded(numvisent, built_visents, "numvisent");
	// The touch list is filled during the move, not by SV_BuildPhysEnts, so its limit is the size
	// of the array.
	pm->numtouch = Bounded(numtouch, MAX_PHYSENTS, "numtouch");
	if (usehull < 0 || usehull >= MAX_PLAYER_HULLS)
	{
		MsgDev(D_ERROR, "SV_PlayerMove: the game library set usehull to %i (0 .. %i); standing hull used\n", usehull,
			MAX_PLAYER_HULLS - 1);
		pm->usehull = PM_HULL_STANDING;
	}
	return numphysent == pm->numphysent && nummoveent == pm->nummoveent && numvisent == pm->numvisent && numtouch == pm->numtouch && usehull == pm->usehull;
}

/* the physents a callback may look at: the library may have changed the count */
static int PhysEntCount(void)
{
	// Bounds the count for the caller only; the library's own number stays in the record until
	// SV_CheckPMoveCounts repairs it.
	return Bounded(svgame.pmove->numphysent, built_physents, "numphysent");
}

static int VisEntCount(void)
{
	return Bounded(svgame.pmove->numvisent, built_visents, "numvisent");
}

/* --- physents --------------------------------------------------------------------- */

static qboolean IsPlayerSlot(int number)
{
	// Edict 0 is the world, so players take 1 up to sv_maxclients.
	return number >= 1 && number <= sv_maxclients->integer;
}

// Fills one record from an edict. Without a model it returns false before writing anything, so
// callers raise their count only on true and reuse the slot otherwise.
qboolean SV_CopyEdictToPhysEnt(physent_t *pe, edict_t *ed)
{
	model_t *mod = Mod_Handle(ed->v.modelindex);
	if (!mod)
		return false;

	const int number = NUM_FOR_EDICT(ed);
	const int solid = ed->v.solid;

	if (IsPlayerSlot(number))
	{
		if ((unsigned)ed->v.flags & ENTFLAG_FAKE_CLIENT)
			Q_strncpy(pe->name, "bot", sizeof(pe->name));
		else if ((unsigned)ed->v.flags & ENTFLAG_CLIENT)
			Q_strncpy(pe->name, "player", sizeof(pe->name));
		// The edict number also marks the record as a player: the first player gets 1, and 0 means
		// no player.
		pe->player = number;
	}
	else
	{
		Q_strncpy(pe->name, SV_GetString(ed->v.classname), sizeof(pe->name));
		pe->player = 0;
	}

	VectorCopy(ed->v.origin, pe->origin);
	/* the movement meets other players where they are, not where lag compensation drew them */
	if (IsPlayerSlot(number) && svs.currentPlayer && svs.currentPlayer->edict != ed)
		SV_GetTrueOrigin(svs.currentPlayer, number - 1, pe->origin);

	pe->model = NULL;
	pe->studiomodel = NULL;
	// The solid type decides what a trace meets: model stands for the hulls of a brush model,
	// studiomodel for a studio model, and with both NULL only the box in mins and maxs is left.
	switch (solid)
	{
	case SOLID_NOT:
	case SOLID_BSP:
		pe->model = mod;
		// The shape comes from the model here, so the box is cleared instead of being copied from
		// the edict.
		VectorClear(pe->mins);
		VectorClear(pe->maxs);
		break;
	case SOLID_BBOX:
		// A plain box uses its studio model only if the model asks for hitbox traces; the default
		// case below passes a studio model on without that flag.
		if (mod->type == mod_studio && (mod->flags & STUDIO_TRACE_HITBOX))
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	case SOLID_CUSTOM:
		if (mod->type == mod_brush)
			pe->model = mod;
		else if (mod->type == mod_studio)
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	default:
		if (mod->type == mod_studio)
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	}

	// Keeps the edict number, so that a hit on this record can be led back to its edict.
	pe->info = number;
	VectorCopy(ed->v.angles, pe->angles);
	pe->solid = solid;
	pe->skin = ed->v.skin;
	pe->rendermode = ed->v.rendermode;
	pe->frame = ed->v.frame;
	pe->sequence = ed->v.sequence;
	memcpy(pe->controller, ed->v.controller, sizeof(pe->controller));
	memcpy(pe->blending, ed->v.blending, sizeof(pe->blending));
	pe->movetype = ed->v.movetype;
	pe->takedamage = (int)ed->v.takedamage;
	pe->blooddecal = 0;
	pe->team = ed->v.team;
	pe->classnumber = ed->v.playerclass;
	pe->iuser1 = ed->v.iuser1;
	pe->iuser2 = ed->v.iuser2;
	pe->iuser3 = ed->v.iuser3;
	pe->iuser4 = ed->v.iuser4;
	pe->fuser1 = ed->v.fuser1;
	pe->fuser2 = ed->v.fuser2;
	pe->fuser3 = ed->v.fuser3;
	pe->fuser4 = ed->v.fuser4;
	VectorCopy(ed->v.vuser1, pe->vuser1);
	VectorCopy(ed->v.vuser2, pe->vuser2);
	VectorCopy(ed->v.vuser3, pe->vuser3);
	VectorCopy(ed->v.vuser4, pe->vuser4);
	return true;
}

// The same group rule as in SV_Impact: an edict without a group is never kept apart. With groupop
// 0, groups 1 and 2 do not meet; with groupop 1, groups 1 and 3 do not.
static qboolean GroupsApart(const edict_t *a, const edict_t *b)
{
	if (!a->v.groupinfo || !b->v.groupinfo)
		return false;
	const qboolean share = (a->v.groupinfo & b->v.groupinfo) != 0;
	return (svs.groupop == 0 && !share) || (svs.groupop == 1 && share);
}

/* a solid edict that the player's own move must meet */
static qboolean BlocksPlayer(const edict_t *check, const edict_t *player)
{
	if (check == player)
		return false;
	// A non-solid edict is still kept if it has both a skin and a model; lacking either one, it is
	// left out.
	if (check->v.solid == SOLID_NOT && (!check->v.skin || !check->v.modelindex))
		return false;
	// Brushes with the monster clip flag do not stop players.
	if (check->v.solid == SOLID_BSP && ((unsigned)check->v.flags & ENTFLAG_MONSTERCLIP))
		return false;
	// While sv_corpse_solid is 0, players without health and edicts with deadflag 2 can be walked
	// through.
	if (!sv_corpse_solid->value)
	{
		if (((unsigned)check->v.flags & ENTFLAG_CLIENT) && check->v.health <= 0.0f)
			return false;
		if (check->v.deadflag == 2)
			return false;
	}
	// An edict without any extent has nothing to collide with.
	return !VectorIsNull(check->v.size);
}

// Fills two lists in one walk of the area tree. Solid edicts of the visited nodes go to visents
// without a box test of their own; those that also block the player and overlap the given box go
// to physents. player_index must be set before, as it names the player to leave out.
void SV_AddLinksToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs)
{
	playermove_t *pm = svgame.pmove;
	edict_t *player = EDICT_NUM(pm->player_index + 1);

	if (player->free)
	{
		MsgDev(D_ERROR, "SV_AddLinksToPmove: you have broken clients!\n");
		return;
	}

	/* the area tree is a fixed, shallow tree; a bounded walk without recursion */
	areanode_t *stack[AREA_NODES];
	int depth = 0;
	stack[depth++] = node;
	while (depth > 0)
	{
		node = stack[--depth];
		for (link_t *l = node->solid_edicts.next, *next; l != &node->solid_edicts; l = next)
		{
			next = l->next;
			edict_t *check = EDICT_FROM_AREA(l);

			if (GroupsApart(check, player))
				continue;
			// What the player owns, such as something it has fired, must not block it, and
			// triggers are no obstacle.
			if (check->v.owner == player || check->v.solid == SOLID_TRIGGER)
				continue;

			const physent_t *filled = NULL; /* the visent of this edict, copied rather than filled twice */
			// The count rises only after a successful copy. When the visent list is full, filled
			// stays NULL and the physent below is filled straight from the edict.
			if (pm->numvisent < MAX_PHYSENTS && SV_CopyEdictToPhysEnt(&pm->visents[pm->numvisent], check))
				filled = &pm->visents[pm->numvisent++];

			if (!BlocksPlayer(check, player))
				continue;

			vec3_t absmin, absmax;
			VectorCopy(check->v.absmin, absmin);
			VectorCopy(check->v.absmax, absmax);
			const int number = NUM_FOR_EDICT(check);
			// The box must come from the same moment as the origin that SV_CopyEdictToPhysEnt
			// stores for another player; otherwise a player moved by lag compensation would be
			// tested in one place and met in another.
			if (IsPlayerSlot(number) && svs.currentPlayer)
				SV_GetTrueMinMax(svs.currentPlayer, number - 1, absmin, absmax);

			// A full physent list does not end the walk, because visents may still have room.
			if (!BoundsIntersect(pmove_mins, pmove_maxs, absmin, absmax) || pm->numphysent >= MAX_PHYSENTS)
				continue;
			if (filled)
				pm->physents[pm->numphysent++] = *filled;
			else if (SV_CopyEdictToPhysEnt(&pm->physents[pm->numphysent], check))
				pm->numphysent++;
		}

		// An axis of -1 marks a leaf, which has no children to visit.
		if (node->axis == -1)
			continue;
		if (depth + 2 > AREA_NODES)
			continue; /* cannot happen in a tree of AREA_NODES nodes */
		// children[0] lies above the plane and children[1] below it. With the plane at 0, a box
		// from -156 to 356 visits both, while one from 44 to 556 visits only children[0].
		if (pmove_maxs[node->axis] > node->dist)
			stack[depth++] = node->children[0];
		if (pmove_mins[node->axis] < node->dist)
			stack[depth++] = node->children[1];
	}
}

// Walks the tree like SV_AddLinksToPmove, but over the water lists and into moveents. The edict's
// own bounds are used directly, as no player's true position matters here.
void SV_AddLaddersToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs)
{
	playermove_t *pm = svgame.pmove;
	areanode_t *stack[AREA_NODES];
	int depth = 0;

	stack[depth++] = node;
	while (depth > 0)
	{
		node = stack[--depth];
		for (link_t *l = node->water_edicts.next, *next; l != &node->water_edicts; l = next)
		{
			next = l->next;
			edict_t *check = EDICT_FROM_AREA(l);

			// Only brush models that are not solid qualify; the library reads them as volumes such
			// as ladders.
			if (check->v.solid != SOLID_NOT || Mod_GetType(check->v.modelindex) != mod_brush)
				continue;
			if (!BoundsIntersect(pmove_mins, pmove_maxs, check->v.absmin, check->v.absmax))
				continue;
			// Only this one list is filled here, so the walk can end once it is full.
			if (pm->nummoveent >= MAX_MOVEENTS)
				return;
			if (SV_CopyEdictToPhysEnt(&pm->moveents[pm->nummoveent], check))
				pm->nummoveent++;
		}

		if (node->axis == -1 || depth + 2 > AREA_NODES)
			continue;
		if (pmove_maxs[node->axis] > node->dist)
			stack[depth++] = node->children[0];
		if (pmove_mins[node->axis] < node->dist)
			stack[depth++] = node->children[1];
	}
}

// Rebuilds the three lists for one command, and must run after player_index is set. With the
// player at x = 100 the box reaches from -156 to 356 on that axis.
void SV_BuildPhysEnts(playermove_t *pm, const vec3_t origin)
{
	vec3_t mins, maxs;

	pm->numphysent = pm->numvisent = pm->nummoveent = 0;
	for (int i = 0; i < 3; i++)
	{
		mins[i] = origin[i] - PMOVE_BOX_HALF;
		maxs[i] = origin[i] + PMOVE_BOX_HALF;
	}

	// The world goes in first, so that it holds index 0 of both lists and the edicts follow it.
	if (SV_CopyEdictToPhysEnt(&pm->physents[0], EDICT_NUM(0)))
	{
		pm->visents[0] = pm->physents[0];
		pm->numphysent = pm->numvisent = 1;
	}
	SV_AddLinksToPmove(sv_areanodes, mins, maxs);
	SV_AddLaddersToPmove(sv_areanodes, mins, maxs);
	// Remembered as the limits for whatever counts the library leaves behind; they have to be
	// taken after both walks.
	built_physents = pm->numphysent;
	built_visents = pm->numvisent;
	built_moveents = pm->nummoveent;
}

// The edict comes from the caller because the player-move trace names its hit by a number, while
// trace_t holds a pointer.
void SV_ConvertPMTrace(trace_t *out, const pmtrace_t *in, edict_t *ent)
{
	out->allsolid = in->allsolid;
	out->startsolid = in->startsolid;
	out->inopen = in->inopen;
	out->inwater = in->inwater;
	out->fraction = in->fraction;
	VectorCopy(in->endpos, out->endpos);
	VectorCopy(in->plane.normal, out->plane.normal);
	out->plane.dist = in->plane.dist;
	out->hitgroup = in->hitgroup;
	out->ent = ent;
}

// Without the library's hook only allsolid is written, so the caller must have prepared the rest
// of the trace.
void SV_ClipPMoveToEntity(physent_t *pe, const vec3_t start, vec3_t mins, vec3_t maxs, const vec3_t end, pmtrace_t *tr)
{
	Assert(tr != NULL);
	if (svgame.physFuncs.ClipPMoveToEntity)
		svgame.physFuncs.ClipPMoveToEntity(pe, start, mins, maxs, end, tr);
	else
		tr->allsolid = false;
}

/* --- the callbacks ---------------------------------------------------------------- */

static void pfnParticle(const float *origin, int color, float life, int zpos, int zvel)
{
	if (!origin)
	{
		MsgDev(D_ERROR, "SV_StartParticle: NULL origin. Ignored\n");
		return;
	}
	// Only the upward speed is sent, cut to a signed byte: zpos 2 and zvel 3 give 96, while 4 and
	// 4 give 256 and are cut to 127. Multiplying as double keeps large numbers from overflowing an
	// int.
	const int dir[3] = { 0, 0, SV_WireValue((double)zpos * zvel * 16.0, -128, 127) };
	// The life goes out in eighths of a second: 2.5 becomes 20, and anything above 31.875 is cut
	// to 255.
	SV_WriteParticle(&sv.reliable_datagram, origin, dir, 1, color & 0xFF, SV_WireValue((double)life * 8.0, 0, 255));
}

static int pfnTestPlayerPosition(const float *pos, pmtrace_t *ptrace)
{
	return PM_TestPlayerPosition(svgame.pmove, pos, ptrace, NULL);
}

static int pfnTestPlayerPositionEx(const float *pos, pmtrace_t *ptrace, pfnIgnore pmFilter)
{
	return PM_TestPlayerPosition(svgame.pmove, pos, ptrace, pmFilter);
}

static void Con_NPrintf_(int idx, const char *fmt, ...)
{
	(void)idx, (void)fmt; /* no notify area on a dedicated server */
}

static double Sys_FloatTime_(void)
{
	return Sys_DoubleTime();
}

// Adds a contact to the touch list, at most one for each hit number. A repeated hit or a full list
// leaves the caller's trace as it was.
static void pfnStuckTouch(int hitent, pmtrace_t *ptraceresult)
{
	playermove_t *pm = svgame.pmove;
	const int count = Bounded(pm->numtouch, MAX_PHYSENTS, "numtouch");

	// The repaired count is written back because the append below uses it as its index.
	pm->numtouch = count;
	if (!ptraceresult)
		return;
	for (int i = 0; i < count; i++)
		if (pm->touchindex[i].ent == hitent)
			return;
	if (count == MAX_PHYSENTS)
	{
		MsgDev(D_ERROR, "PM_StuckTouch: MAX_TOUCHENTS limit exceeded\n");
		return;
	}
	// The caller's trace is changed as well: it gets the hit number and the player's velocity at
	// the moment of contact, and then a copy goes into the list.
	ptraceresult->ent = hitent;
	VectorCopy(pm->velocity, ptraceresult->deltavelocity);
	pm->touchindex[pm->numtouch++] = *ptraceresult;
}

static int pfnPointContents(const float *p, int *truecontents)
{
	const int cont = SV_TruePointContents(p);
	if (truecontents)
		*truecontents = cont;
	// Contents are negative numbers, so CONTENTS_CURRENT_0 is the upper end of the range and
	// CONTENTS_CURRENT_DOWN the lower. Flowing water is reported as plain water, while
	// truecontents keeps the direction.
	if (cont <= CONTENTS_CURRENT_0 && cont >= CONTENTS_CURRENT_DOWN)
		return CONTENTS_WATER;
	return cont;
}

static int pfnTruePointContents(const float *p)
{
	return SV_TruePointContents(p);
}

static int pfnHullPointContents(struct hull_s *hull, int num, const float *p)
{
	return PM_HullPointContents(hull, num, p);
}

static pmtrace_t pfnPlayerTrace(const float *start, const float *end, int traceFlags, int ignore_pe)
{
	playermove_t *pm = svgame.pmove;
	return PM_PlayerTraceExt(pm, start, end, traceFlags, PhysEntCount(), pm->physents, ignore_pe, NULL);
}

static pmtrace_t pfnPlayerTraceEx(const float *start, const float *end, int traceFlags, pfnIgnore pmFilter)
{
	playermove_t *pm = svgame.pmove;
	// No record has index -1, so nothing is skipped by number and the filter alone decides.
	return PM_PlayerTraceExt(pm, start, end, traceFlags, PhysEntCount(), pm->physents, -1, pmFilter);
}

/* one list trace of the player box of hull; the result stays in *tr */
static void TraceLineInto(pmtrace_t *tr, const float *start, const float *end, int flags, int usehull, int ignore_pe,
	pfnIgnore pmFilter)
{
	playermove_t *pm = svgame.pmove;
	const int old = pm->usehull;

	// The trace reads its hull from the shared record, so the wanted one is put there for the call
	// and the old one restored. Without that, the rest of the player's move would go on with the
	// wrong box.
	pm->usehull = usehull;
	if (flags == PM_TRACELINE_PHYSENTSONLY)
		*tr = PM_PlayerTraceExt(pm, start, end, 0, PhysEntCount(), pm->physents, ignore_pe, pmFilter);
	else if (flags == PM_TRACELINE_ANYVISIBLE)
		*tr = PM_PlayerTraceExt(pm, start, end, 0, VisEntCount(), pm->visents, ignore_pe, pmFilter);
	pm->usehull = old;
}

// The answer lies in a static record that the next call overwrites, so the library must copy what
// it wants to keep. pfnTraceLineEx has a record of its own, and the two do not disturb each other.
static pmtrace_t *pfnTraceLine(const float *start, const float *end, int flags, int usehull, int ignore_pe)
{
	static pmtrace_t tr;
	TraceLineInto(&tr, start, end, flags, usehull, ignore_pe, NULL);
	return &tr;
}

static pmtrace_t *pfnTraceLineEx(const float *start, const float *end, int flags, int usehull, pfnIgnore pmFilter)
{
	static pmtrace_t tr;
	TraceLineInto(&tr, start, end, flags, usehull, -1, pmFilter);
	return &tr;
}

static void *pfnHullForBsp(physent_t *pe, float *offset)
{
	// Only a record with a brush model has hulls to give.
	if (!pe || !offset || !pe->model)
		return NULL;
	return PM_HullForBsp(pe, svgame.pmove, offset);
}

static float pfnTraceModel(physent_t *pe, const float *start, const float *end, trace_t *trace)
{
	playermove_t *pm = svgame.pmove;
	vec3_t offset, start_l, end_l;
	hull_t *hull;

	// A missing argument answers 1.0, which means the whole way is clear, and leaves the trace
	// untouched.
	if (!pe || !start || !end || !trace)
		return 1.0f;

	const int old = pm->usehull;
	// The hull is chosen by usehull, so the point hull makes this a line trace without the
	// player's size. The old value is restored as soon as the hull is known.
	pm->usehull = PM_HULL_POINT;
	if (pe->model)
		hull = PM_HullForBsp(pe, pm, offset);
	else
	{
		hull = PM_HullForBox(pe->mins, pe->maxs);
		// A box hull is built around the record's own origin, so that origin is the offset to take
		// off.
		VectorCopy(pe->origin, offset);
	}
	pm->usehull = old;

	// Only brush solids turn with their angles; boxes stay aligned to the axes. World_LocalEnds
	// brings both ends into the space of the hull.
	const qboolean rotated = pe->solid == SOLID_BSP && !VectorIsNull(pe->angles);
	matrix4x4 matrix;
	World_LocalEnds(rotated, matrix, pe->angles, offset, start, end, start_l, end_l);

	SV_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start_l, end_l, trace);
	trace->ent = NULL;

	// The plane was found in the space of the turned model, so its normal is rotated back to the
	// world. Without a hit there is no plane to turn.
	if (rotated && trace->fraction != 1.0f)
	{
		vec3_t normal;
		Matrix4x4_VectorRotate(matrix, trace->plane.normal, normal);
		VectorCopy(normal, trace->plane.normal);
	}
	// Worked out from the world ends, so the local end point needs no conversion back: from 0 to
	// 100 with a fraction of 0.25 it is 25.
	for (int i = 0; i < 3; i++)
		trace->endpos[i] = start[i] + trace->fraction * (end[i] - start[i]);
	return trace->fraction;
}

/* the ground index names a physent of this command, or nothing */
static physent_t *GroundPhysEnt(int ground)
{
	// A negative index means the player stands on nothing; the texture and surface callbacks then
	// answer NULL.
	if (ground < 0 || ground >= PhysEntCount())
		return NULL;
	return &svgame.pmove->physents[ground];
}

static const char *pfnTraceTexture(int ground, const float *vstart, const float *vend)
{
	physent_t *pe = GroundPhysEnt(ground);
	return pe && vstart && vend ? PM_TraceTexture(pe, vstart, vend) : NULL;
}

static struct msurface_s *pfnTraceSurface(int ground, const float *vstart, const float *vend)
{
	physent_t *pe = GroundPhysEnt(ground);
	return pe && vstart && vend ? PM_TraceSurface(pe, vstart, vend) : NULL;
}

static void pfnPlaySound(int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch)
{
	// player_index counts from 0 while edict 0 is the world, hence the plus one.
	edict_t *ent = EDICT_NUM(svgame.pmove->player_index + 1);
	if (ent->free)
		return;
	sv_client_t *cl = SV_ClientFromEdict(ent, false);
	// The last argument is true for a client that runs its weapons locally; cl is tested first
	// because the edict may have no client.
	SV_StartSoundEx(ent, channel, sample, volume, attenuation, fFlags, pitch, cl && cl->local_weapons);
}

static void pfnPlaybackEventFull(int flags, int clientindex, unsigned short eventindex, float delay,
	const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1,
	int bparam2)
{
	edict_t *ent = EDICT_NUM(clientindex + 1);
	if (ent->free)
		return;
	SV_PlaybackEventFull(flags | EVENT_FLAG_SERVER, ent, eventindex & 0xFFFF, delay, origin, angles, fparam1, fparam2,
		iparam1, iparam2, bparam1, bparam2);
}

static const char *PM_InfoValueForKey(const char *s, const char *key)
{
	return Info_ValueForKey(s, key);
}

/* --- set-up -------------------------------------------------------------------- */

void SV_InitClientMove(void)
{
	// Prepares the shared record once the library is bound. The pool of callbacks, boxes and
	// variables must be complete before the library's own set-up is called at the end.
	playermove_t *pm = svgame.pmove;

	Pmove_Init();
	pm->server = true;
	// A pointer, not a copy: later changes to the server's movement variables are seen by the
	// library at once.
	pm->movevars = &svgame.movevars;
	pm->runfuncs = false;

	/* the engine's boxes, unless the library has its own */
	Mod_SetupHulls(svgame.player_mins, svgame.player_maxs);
	for (int i = 0; i < MAX_PLAYER_HULLS; i++)
	{
		// The library writes its boxes straight over the engine's. A zero answer only skips the
		// message, and what stands in the arrays is what counts.
		if (svgame.dllFuncs.pfnGetHullBounds(i, svgame.player_mins[i], svgame.player_maxs[i]))
			MsgDev(D_NOTE, "SV: hull%i, player_mins: %g %g %g, player_maxs: %g %g %g\n", i, svgame.player_mins[i][0],
				svgame.player_mins[i][1], svgame.player_mins[i][2], svgame.player_maxs[i][0], svgame.player_maxs[i][1],
				svgame.player_maxs[i][2]);
	}

	// Copied after the library has had its say, so that the record holds the same boxes as the
	// server.
	for (int i = 0; i < MAX_PLAYER_HULLS; i++)
	{
		VectorCopy(svgame.player_mins[i], pm->player_mins[i]);
		VectorCopy(svgame.player_maxs[i], pm->player_maxs[i]);
	}

	pm->PM_Info_ValueForKey = PM_InfoValueForKey;
	pm->PM_Particle = pfnParticle;
	pm->PM_TestPlayerPosition = pfnTestPlayerPosition;
	pm->Con_NPrintf = Con_NPrintf_;
	pm->Con_DPrintf = Con_DPrintf;
	pm->Con_Printf = Con_Printf;
	pm->Sys_FloatTime = Sys_FloatTime_;
	pm->PM_StuckTouch = pfnStuckTouch;
	pm->PM_PointContents = pfnPointContents;
	pm->PM_TruePointContents = pfnTruePointContents;
	pm->PM_HullPointContents = pfnHullPointContents;
	pm->PM_PlayerTrace = pfnPlayerTrace;
	pm->PM_TraceLine = pfnTraceLine;
	pm->RandomLong = Com_RandomLong;
	pm->RandomFloat = Com_RandomFloat;
	pm->PM_GetModelType = pfnGetModelType;
	pm->PM_GetModelBounds = pfnGetModelBounds;
	pm->PM_HullForBsp = pfnHullForBsp;
	pm->PM_TraceModel = pfnTraceModel;
	pm->COM_FileSize = COM_FileSize;
	pm->COM_LoadFile = COM_LoadFile;
	pm->COM_FreeFile = COM_FreeFile;
	pm->memfgets = COM_MemFgets;
	pm->PM_PlaySound = pfnPlaySound;
	pm->PM_TraceTexture = pfnTraceTexture;
	pm->PM_PlaybackEventFull = pfnPlaybackEventFull;
	pm->PM_PlayerTraceEx = pfnPlayerTraceEx;
	pm->PM_TestPlayerPositionEx = pfnTestPlayerPositionEx;
	pm->PM_TraceLineEx = pfnTraceLineEx;
	pm->PM_TraceSurface = pfnTraceSurface;

	// Comes last because the library may keep the pointer and use the callbacks and boxes right
	// away.
	svgame.dllFuncs.pfnPM_Init(pm);
}

void SV_ClearPhysEnts(void)
{
	if (!svgame.pmove)
		return;
	svgame.pmove->numtouch = 0;
	svgame.pmove->numvisent = 0;
	svgame.pmove->nummoveent = 0;
	svgame.pmove->numphysent = 0;
	// The limits are cleared with the counts. Until the next SV_BuildPhysEnts, any physent, visent
	// or moveent count the library sets is cut to 0, so entries of an earlier filling cannot be
	// reached through the bounded counts.
	built_physents = built_visents = built_moveents = 0;
}
