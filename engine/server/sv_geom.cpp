/*
 * sv_geom.cpp - the trace, placement and movement services of the engine
 * function table: line, hull, monster, model and toss traces, the texture
 * probe, auto-aim, point contents, origin, size and model setting, dropping
 * to the floor, walking, turning and the studio model queries. A thin layer over sv_world.cpp and sv_move.cpp
 * that checks the edicts the library passes and keeps the globals' trace
 * fields current.
 */
#include "sv_geom.h"
#include "server.h"
#include "sv_game.h"
#include "const.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "model.h"
#include "mod_studio.h"
#include "system.h"

#include <math.h>
#include <string.h>

/* the name a bad edict is reported by, or NULL for a usable one */
static const char *bad_edict(const edict_t *e)
{
	// A non-NULL result means the edict is unusable and doubles as the word for the warning. A
	// pointer outside the array is also reported as "freed", since SV_IsValidEdict fails for it
	// just as for an unused slot.
	if (!e)
		return "(null)";
	if (!SV_IsValidEdict(e))
		return "freed";
	return NULL;
}

/* an edict the library names to be skipped: only one of the array counts */
static edict_t *skip_edict(edict_t *e)
{
	// The bound is maxEntities, not numEntities, and use is not tested, so a free slot of the
	// array still passes, unlike in bad_edict.
	if (!e || !svgame.edicts || !svgame.globals || e < svgame.edicts || e >= svgame.edicts + svgame.globals->maxEntities)
		return NULL;
	return e;
}

void SV_CopyTraceToGlobal(const trace_t *trace)
{
	globalvars_t *g = svgame.globals;

	if (!g)
		return;
	g->trace_allsolid = trace->allsolid ? 1.0f : 0.0f;
	g->trace_startsolid = trace->startsolid ? 1.0f : 0.0f;
	g->trace_inopen = trace->inopen ? 1.0f : 0.0f;
	g->trace_inwater = trace->inwater ? 1.0f : 0.0f;
	g->trace_fraction = trace->fraction;
	VectorCopy(trace->endpos, g->trace_endpos);
	VectorCopy(trace->plane.normal, g->trace_plane_normal);
	g->trace_plane_dist = trace->plane.dist;
	g->trace_hitgroup = trace->hitgroup;
	g->trace_flags = 0;
	// A hit that is not a usable edict becomes edict 0, the world, so library code reading
	// trace_ent finds an edict there even when nothing was hit.
	g->trace_ent = SV_IsValidEdict(trace->ent) ? trace->ent : svgame.edicts;
}

// Copies a finished trace into the library's own record and, as a side effect, resets trace_flags
// in the globals. The hit edict is passed on untested; of the callers here only pfnTraceLine
// replaces an unusable one by the world.
void SV_ConvertTrace(TraceResult *dst, const trace_t *src)
{
	dst->fAllSolid = src->allsolid;
	dst->fStartSolid = src->startsolid;
	dst->fInOpen = src->inopen;
	dst->fInWater = src->inwater;
	dst->flFraction = src->fraction;
	VectorCopy(src->endpos, dst->vecEndPos);
	dst->flPlaneDist = src->plane.dist;
	VectorCopy(src->plane.normal, dst->vecPlaneNormal);
	dst->pHit = src->ent;
	dst->iHitgroup = src->hitgroup;
	if (svgame.globals)
		svgame.globals->trace_flags = 0;
}

/* the clip box of world hull n; any number but 1 to 3 is hull 0 */
static void hull_box(int hullNumber, vec3_t mins, vec3_t maxs)
{
	if (hullNumber < 0 || hullNumber > 3)
		hullNumber = 0;
	if (!sv.worldmodel)
	{
		// With no world loaded the box shrinks to a point, so a hull trace runs as a line trace.
		VectorClear(mins);
		VectorClear(maxs);
		return;
	}
	VectorCopy(sv.worldmodel->hulls[hullNumber].clip_mins, mins);
	VectorCopy(sv.worldmodel->hulls[hullNumber].clip_maxs, maxs);
}

/* --- traces --------------------------------------------------------------------- */

void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr)
{
	if (!ptr || !v1 || !v2)
		return;

	trace_t trace = SV_Move(v1, vec3_origin, vec3_origin, v2, fNoMonsters, skip_edict(pentToSkip));
	SV_ConvertTrace(ptr, &trace);
	if (!SV_IsValidEdict(ptr->pHit))
		ptr->pHit = svgame.edicts; /* the world stands for nothing hit */
}

void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip, TraceResult *ptr)
{
	vec3_t mins, maxs;

	if (!ptr || !v1 || !v2)
		return;
	hull_box(hullNumber, mins, maxs);
	trace_t trace = SV_Move(v1, mins, maxs, v2, fNoMonsters, skip_edict(pentToSkip));
	SV_ConvertTrace(ptr, &trace);
}

// Sweeps the edict's own box instead of a world hull. The edict lends only its size: it is not
// skipped unless it is also given as pentToSkip. The result is 1 for a blocked path, as with a
// fraction of 0.4, but also for a bad edict or a missing end point, and in those cases ptr is not
// written.
int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr)
{
	const char *bad = bad_edict(pEdict);

	if (bad)
	{
		MsgDev(D_WARN, "SV_TraceMonsterHull: invalid entity %s\n", bad);
		return 1;
	}
	if (!v1 || !v2)
		return 1;

	trace_t trace = SV_Move(v1, pEdict->v.mins, pEdict->v.maxs, v2, fNoMonsters, skip_edict(pentToSkip));
	if (ptr)
		SV_ConvertTrace(ptr, &trace);
	return (trace.startsolid || trace.fraction < 1.0f) ? 1 : 0;
}

void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr)
{
	vec3_t mins, maxs;
	trace_t trace;

	if (!ptr || !v1 || !v2)
		return;
	// A bad edict leaves the caller's result as it was, so the caller cannot take its contents for
	// a fresh trace.
	const char *bad = bad_edict(pent);
	if (bad)
	{
		MsgDev(D_WARN, "TraceModel: invalid entity %s\n", bad);
		return;
	}

	hull_box(hullNumber, mins, maxs);
	// SOLID_CUSTOM is tested before the model type, so a brush entity with custom solidity goes to
	// the custom clipper and keeps its fields untouched.
	if (pent->v.solid == SOLID_CUSTOM)
		SV_CustomClipMoveToEntity(pent, v1, mins, maxs, v2, &trace);
	else if (Mod_GetType(pent->v.modelindex) == mod_brush)
	{
		/* traced as the pusher it would be, whatever it is now */
		int movetype = pent->v.movetype;
		int solid = pent->v.solid;

		// The override lasts for this one clip call. Both saved values must be put back on every
		// way out, or the entity would stay a solid pusher after a mere query.
		pent->v.movetype = MOVETYPE_PUSH;
		pent->v.solid = SOLID_BSP;
		SV_ClipMoveToEntity(pent, v1, mins, maxs, v2, &trace);
		pent->v.movetype = movetype;
		pent->v.solid = solid;
	}
	else
		SV_ClipMoveToEntity(pent, v1, mins, maxs, v2, &trace);
	SV_ConvertTrace(ptr, &trace);
}

void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr)
{
	if (!ptr)
		return;
	const char *bad = bad_edict(pent);
	if (bad)
	{
		MsgDev(D_WARN, "SV_MoveToss: invalid entity %s\n", bad);
		return;
	}

	trace_t trace = SV_MoveToss(pent, skip_edict(pentToIgnore));
	SV_ConvertTrace(ptr, &trace);
}

const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2)
{
	const char *bad = bad_edict(pTextureEntity);

	if (bad)
	{
		MsgDev(D_WARN, "TraceTexture: invalid entity %s\n", bad);
		return NULL;
	}
	if (!v1 || !v2)
		return NULL;
	return SV_TraceTexture(pTextureEntity, v1, v2);
}

void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip, TraceResult *ptr)
{
	(void)v1, (void)v2, (void)fNoMonsters, (void)radius, (void)pentToSkip, (void)ptr;
	Host_Error("TraceSphere not yet implemented!\n");
}

int pfnPointContents(const float *rgflVector)
{
	return SV_PointContents(rgflVector);
}

static qboolean team_mates(const edict_t *a, const edict_t *b)
{
	// Team 0 or below means no team: two entities of team 0 are not mates, two of team 2 are.
	return a->v.team > 0 && a->v.team == b->v.team;
}

void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn)
{
	(void)speed;
	globalvars_t *g = svgame.globals;

	if (!rgflReturn || !g)
		return;
	// The plain forward direction is stored first, so every early return below still leaves a
	// usable answer. It comes from the globals, so the library has to set the vectors, for
	// instance through pfnMakeVectors, before it asks for an aim.
	VectorCopy(g->v_forward, rgflReturn);
	if (bad_edict(ent) || (ent->v.flags & ENTFLAG_FAKE_CLIENT))
		return;

	vec3_t start, end, forward, best, dir;
	VectorCopy(g->v_forward, forward); /* the traces below rewrite nothing of it, but keep one copy */
	VectorAdd(ent->v.origin, ent->v.view_ofs, start);
	VectorMA(start, 2048.0f, forward, end);

	trace_t tr = SV_Move(start, vec3_origin, vec3_origin, end, SVTRACE_NORMAL, ent);
	if (SV_IsValidEdict(tr.ent) && tr.ent != svgame.edicts)
	{
		// Whatever is straight ahead decides first. The search below is reached only when the line
		// meets the world, no usable edict, or a team mate whose takedamage is not 2; otherwise
		// the forward direction stands.
		if (tr.ent->v.takedamage == 2.0f || !team_mates(ent, tr.ent))
			return;
	}

	VectorCopy(forward, best);
	// Despite its name this is a cosine, not a distance: larger means closer to the line of sight.
	// The cvar sets the widest angle allowed; a value of 0.9 rejects a target 30 degrees off,
	// whose dot product is about 0.87.
	float bestdist = Cvar_VariableValue("sv_aim");

	for (int i = 1; i < svgame.numEntities; i++)
	{
		edict_t *check = svgame.edicts + i;
		vec3_t aimpoint;

		if (check->free || check->v.takedamage != 2.0f)
			continue;
		if ((check->v.flags & ENTFLAG_FAKE_CLIENT) || team_mates(ent, check) || check == ent)
			continue;

		// Half the sum of mins and maxs, added to the origin, is the centre of the box. With an
		// origin at height 100, mins 0 and maxs 72, the aim point lies at height 136.
		VectorAdd(check->v.mins, check->v.maxs, aimpoint);
		VectorMA(check->v.origin, 0.5f, aimpoint, aimpoint);
		VectorSubtract(aimpoint, start, dir);
		VectorNormalize(dir);
		float dist = DotProduct(dir, forward);
		// The cheap angle test comes before the trace, so only candidates at least as good as the
		// best so far cost one. An equal value passes, so on a tie the later edict wins.
		if (dist < bestdist)
			continue;

		tr = SV_Move(start, vec3_origin, vec3_origin, aimpoint, SVTRACE_NORMAL, ent);
		// The target counts only if the trace meets it and nothing else. The bar is raised here
		// and not earlier, so a hidden target cannot shut out a visible one at a wider angle.
		if (tr.ent == check)
		{
			bestdist = dist;
			VectorCopy(dir, best);
		}
	}
	VectorCopy(best, rgflReturn);
}

/* --- placement ------------------------------------------------------------------ */

void SV_SetMinMaxSize(edict_t *e, const float *mins, const float *maxs)
{
	if (!SV_IsValidEdict(e))
		return;

	// All three axes are checked before anything is written, so a rejected box leaves the old size
	// whole; the edict is still relinked. Equal values are allowed, as SV_SetModel passes a zero
	// box.
	for (int i = 0; i < 3; i++)
	{
		if (mins[i] > maxs[i])
		{
			MsgDev(D_ERROR, "SV_SetMinMaxSize: %s backwards mins/maxs\n", SV_ClassName(e));
			SV_LinkEdict(e, false);
			return;
		}
	}

	VectorCopy(mins, e->v.mins);
	VectorCopy(maxs, e->v.maxs);
	VectorSubtract(maxs, mins, e->v.size);
	SV_LinkEdict(e, false);
}

void SV_SetModel(edict_t *ent, const char *name)
{
	int i = SV_ModelIndex(name);
	vec3_t mins, maxs;

	// Index 0 means no model was found, and the entity keeps its old model and size.
	if (i == 0)
		return;

	ent->v.modelindex = i;
	ent->v.model = SV_MakeString(sv.model_precache[i]);

	// Only brush and sprite models bring their own bounds. Any other type gets a zero box, which
	// also wipes a size set earlier, so the library must call pfnSetSize after pfnSetModel, not
	// before.
	modtype_t type = Mod_GetType(i);
	if (type == mod_brush || type == mod_sprite)
		Mod_GetBounds(i, mins, maxs);
	else
	{
		VectorClear(mins);
		VectorClear(maxs);
	}
	SV_SetMinMaxSize(ent, mins, maxs);
}

void pfnSetModel(edict_t *e, const char *m)
{
	const char *bad = bad_edict(e);

	if (bad)
	{
		MsgDev(D_WARN, "SV_SetModel: invalid entity %s\n", bad);
		return;
	}
	if (e == svgame.edicts)
	{
		MsgDev(D_ERROR, "SV_SetModel: world model can't be changed\n");
		return;
	}
	// Only the first character is tested. The signed cast makes bytes from 0x80 up negative, so
	// they are refused along with the empty name, blanks and control characters; 0xE9, for
	// example, becomes -23.
	if (!m || (signed char)m[0] <= ' ')
	{
		MsgDev(D_WARN, "SV_SetModel: null name\n");
		return;
	}
	SV_SetModel(e, m);
}

void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax)
{
	const char *bad = bad_edict(e);

	if (bad)
	{
		MsgDev(D_WARN, "SV_SetSize: invalid entity %s\n", bad);
		return;
	}
	if (!rgflMin || !rgflMax)
		return;
	SV_SetMinMaxSize(e, rgflMin, rgflMax);
}

void pfnSetOrigin(edict_t *e, const float *rgflOrigin)
{
	const char *bad = bad_edict(e);

	if (bad)
	{
		MsgDev(D_WARN, "SV_SetOrigin: invalid entity %s\n", bad);
		return;
	}
	if (!rgflOrigin)
		return;
	VectorCopy(rgflOrigin, e->v.origin);
	// Linking must follow the write, as it works from the edict's current origin.
	SV_LinkEdict(e, false);
}

/* --- movement ------------------------------------------------------------------- */

int pfnDropToFloor(edict_t *e)
{
	const char *bad = bad_edict(e);

	if (bad)
	{
		MsgDev(D_ERROR, "SV_DropToFloor: invalid entity %s\n", bad);
		return 0;
	}

	vec3_t end;
	VectorCopy(e->v.origin, end);
	// The search reaches 256 units down. From height 300 the end is 44, and a fraction of 0.25
	// puts the entity at 236. The result is 1 on landing, 0 for no floor in reach or a bad edict,
	// and -1 when the box is stuck in solid; only a landing changes the edict.
	end[2] -= 256.0f;

	trace_t trace = SV_Move(e->v.origin, e->v.mins, e->v.maxs, end, SVTRACE_NORMAL, e);
	if (trace.allsolid)
		return -1;
	if (trace.fraction == 1.0f)
		return 0;

	VectorCopy(trace.endpos, e->v.origin);
	SV_LinkEdict(e, false);
	e->v.flags |= ENTFLAG_ON_GROUND;
	e->v.groundentity = trace.ent;
	return 1;
}

int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode)
{
	const char *bad = bad_edict(ent);

	if (bad)
	{
		MsgDev(D_WARN, "SV_WalkMove: invalid entity %s\n", bad);
		return 0;
	}
	// An entity in mid-air that neither flies nor swims cannot walk, so it is refused before any
	// move is tried.
	if (!(ent->v.flags & (ENTFLAG_FLY | ENTFLAG_SWIM | ENTFLAG_ON_GROUND)))
		return 0;

	// Yaw is in degrees and the step is purely horizontal: yaw 90 with dist 16 gives a move of
	// about (0, 16, 0).
	float rad = yaw * 6.2831855f / 360.0f;
	vec3_t move;
	VectorSet(move, cosf(rad) * dist, sinf(rad) * dist, 0.0f);

	switch (iMode)
	{
	case 0:
		return SV_MoveStep(ent, move, true);
	case 1:
		return SV_MoveTest(ent, move, true);
	case 2:
		return SV_MoveStep(ent, move, false);
	default:
		MsgDev(D_ERROR, "SV_WalkMove: invalid walk mode %i.\n", iMode);
		return 0;
	}
}

/* --- turning and model queries -------------------------------------------------- */

float SV_AngleMod(float ideal, float current, float speed)
{
	if (anglemod(current) == ideal)
		return current;

	// Picks the shorter way round. From 10 to 350 the raw difference is 340, which becomes -20;
	// with a speed of 5 the step is -5 and the result about 5. The single correction by 360
	// expects both angles to lie within the same turn.
	float move = ideal - current;
	if (current < ideal)
	{
		if (move >= 180.0f)
			move -= 360.0f;
	}
	else if (move <= -180.0f)
		move += 360.0f;

	if (move > 0.0f)
	{
		if (move > speed)
			move = speed;
	}
	else if (move < -speed)
		move = -speed;
	return anglemod(current + move);
}

void pfnChangeYaw(edict_t *ent)
{
	const char *bad = bad_edict(ent);

	if (bad)
	{
		MsgDev(D_WARN, "SV_ChangeYaw: invalid entity %s\n", bad);
		return;
	}
	// One call turns by at most yaw_speed, so the library has to call repeatedly until ideal_yaw
	// is reached. The edict is not relinked here.
	ent->v.angles[1] = SV_AngleMod(ent->v.ideal_yaw, ent->v.angles[1], ent->v.yaw_speed);
}

void pfnChangePitch(edict_t *ent)
{
	const char *bad = bad_edict(ent);

	if (bad)
	{
		MsgDev(D_WARN, "SV_ChangePitch: invalid entity %s\n", bad);
		return;
	}
	ent->v.angles[0] = SV_AngleMod(ent->v.idealpitch, ent->v.angles[0], ent->v.pitch_speed);
}

void pfnMakeVectors(const float *rgflVector)
{
	if (!rgflVector || !svgame.globals)
		return;
	// The three vectors are shared globals, so each call overwrites the last result, including the
	// forward direction pfnGetAimVector starts from.
	AngleVectors(rgflVector, svgame.globals->v_forward, svgame.globals->v_right, svgame.globals->v_up);
}

void *pfnGetModelPtr(edict_t *pEdict)
{
	// Unlike its neighbours this query gives no warning for a bad edict; NULL is the only sign.
	if (bad_edict(pEdict))
		return NULL;
	return Mod_Extradata(Mod_Handle(pEdict->v.modelindex));
}

void pfnGetAttachment(const edict_t *pEdict, int iAttachment, float *rgflOrigin, float *rgflAngles)
{
	const char *bad = bad_edict(pEdict);

	// On a bad edict neither output is written, so the caller's vectors keep their former
	// contents; pfnGetBonePosition behaves the same way.
	if (bad)
	{
		MsgDev(D_WARN, "SV_GetAttachment: invalid entity %s\n", bad);
		return;
	}
	Mod_StudioGetAttachment(pEdict, iAttachment, rgflOrigin, rgflAngles);
}

void pfnGetBonePosition(const edict_t *pEdict, int iBone, float *rgflOrigin, float *rgflAngles)
{
	const char *bad = bad_edict(pEdict);

	if (bad)
	{
		MsgDev(D_WARN, "SV_GetBonePos: invalid entity %s\n", bad);
		return;
	}
	Mod_GetBonePosition(pEdict, iBone, rgflOrigin, rgflAngles);
}
