/*
 * sv_push.cpp - pushers (doors, lifts, rotating brushes): the mover of
 * MOVETYPE_PUSH on its own clock ltime, the translating and rotating push
 * that carries and shoves other entities and puts everything back when one
 * cannot give way, and the single-entity push the toss mover shares.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "model.h"

#include <string.h>

qboolean SV_CanPushed(edict_t *ent)
{
	switch (ent->v.movetype)
	{
	case MOVETYPE_NONE:
	case MOVETYPE_PUSH:
	case 8:
	case MOVETYPE_FOLLOW:
	case MOVETYPE_COMPOUND:
		return false;
	default:
		return true;
	}
}

qboolean SV_AllowPushRotate(edict_t *ent)
{
	model_t *mod = Mod_Handle(ent->v.modelindex);
	if (!mod || mod->type != mod_brush)
		return true;
	/* a brush turns with its carrier only around its own origin brush */
	return sv_allow_rotate_pushables->value != 0.0f && (mod->flags & MODEL_HAS_ORIGIN);
}

trace_t SV_PushEntity(edict_t *ent, const vec3_t lpush, const vec3_t apush, int *blocked)
{
	vec3_t end;
	int type;

	VectorAdd(ent->v.origin, lpush, end);
	if (ent->v.movetype == 9)
		type = SVTRACE_WIDE_TARGETS;
	else if (ent->v.solid == SOLID_NOT || ent->v.solid == SOLID_TRIGGER)
		type = SVTRACE_SKIP_BOXES;
	else
		type = SVTRACE_NORMAL;

	trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, type, ent);

	if (trace.fraction != 0.0f)
	{
		VectorCopy(trace.endpos, ent->v.origin);
		if (sv.state == ss_active && ((unsigned)ent->v.flags & ENTFLAG_CLIENT) && apush[1] != 0.0f)
		{
			ent->v.fixangle = 2; /* the client adds the turn to its view */
			ent->v.avelocity[1] += apush[1];
		}
		if (SV_AllowPushRotate(ent))
			ent->v.angles[1] += trace.fraction * apush[1];
	}

	SV_LinkEdict(ent, true);

	if (blocked)
		*blocked = !VectorCompare(ent->v.origin, end);

	/* a trigger touched while linking may have removed it */
	if (!ent->free && SV_IsValidEdict(trace.ent))
		SV_Impact(ent, trace.ent, &trace);
	return trace;
}

/* the boxes touch or are apart on some axis */
static qboolean SV_BoxesApart(const edict_t *check, const vec3_t mins, const vec3_t maxs)
{
	for (int i = 0; i < 3; i++)
		if (check->v.absmin[i] >= maxs[i] || check->v.absmax[i] <= mins[i])
			return true;
	return false;
}

/* SV_TestEntityPosition(check, blocker) with the pusher out of the way */
static qboolean SV_StuckWithoutPusher(edict_t *check, edict_t *pusher, edict_t *blocker)
{
	const float oldsolid = pusher->v.solid;
	pusher->v.solid = SOLID_NOT;
	const qboolean stuck = SV_TestEntityPosition(check, blocker);
	pusher->v.solid = oldsolid;
	return stuck;
}

/* the entities a push looks at: stuck in another pusher or out of reach are left */
static qboolean SV_PushReaches(edict_t *pusher, edict_t *check, const vec3_t mins, const vec3_t maxs)
{
	if (SV_StuckWithoutPusher(check, pusher, pusher))
		return false;
	if (((unsigned)check->v.flags & ENTFLAG_ON_GROUND) && check->v.groundentity == pusher)
		return true; /* riders are carried wherever they are */
	if (SV_BoxesApart(check, mins, maxs))
		return false;
	return SV_TestEntityPosition(check, NULL);
}

/* puts entries [0, count) back, the last first; only the blocker retouches */
static void SV_RestorePushed(int count, edict_t *blocker, qboolean fixangles)
{
	for (int i = count - 1; i >= 0; i--)
	{
		sv_pushed_t *p = &svgame.pushed[i];
		VectorCopy(p->origin, p->ent->v.origin);
		VectorCopy(p->angles, p->ent->v.angles);
		if (fixangles)
			p->ent->v.fixangle = p->fixangle;
		SV_LinkEdict(p->ent, p->ent == blocker);
	}
}

/*
 * After check was pushed: true when it is stuck for good and stops the
 * pusher. A point-sized entity never blocks, and one that is not solid is
 * flattened where it stands instead.
 */
static qboolean SV_PushBlocks(edict_t *check, int block)
{
	if (!block || !SV_TestEntityPosition(check, NULL))
		return false;
	if (check->v.mins[0] == check->v.maxs[0])
		return false;
	if (check->v.solid == SOLID_NOT || check->v.solid == SOLID_TRIGGER)
	{
		check->v.mins[0] = check->v.mins[1] = 0.0f;
		check->v.maxs[0] = check->v.maxs[1] = 0.0f;
		check->v.maxs[2] = check->v.mins[2];
		return false;
	}
	return true;
}

static void SV_RecordPushed(int slot, edict_t *ent)
{
	sv_pushed_t *p = &svgame.pushed[slot];
	p->ent = ent;
	VectorCopy(ent->v.origin, p->origin);
	VectorCopy(ent->v.angles, p->angles);
	p->fixangle = ent->v.fixangle;
}

edict_t *SV_PushMove(edict_t *pusher, float movetime)
{
	vec3_t lmove, mins, maxs;

	if (svgame.globals->changelevel || VectorIsNull(pusher->v.velocity))
	{
		pusher->v.ltime += movetime;
		return NULL;
	}

	VectorScale(pusher->v.velocity, movetime, lmove);
	VectorAdd(pusher->v.absmin, lmove, mins);
	VectorAdd(pusher->v.absmax, lmove, maxs);

	SV_RecordPushed(0, pusher);
	int num_pushed = 1;
	VectorAdd(pusher->v.origin, lmove, pusher->v.origin);
	SV_LinkEdict(pusher, false);
	pusher->v.ltime += movetime;

	if (pusher->v.solid == SOLID_NOT)
		return NULL; /* carries nothing */

	for (int e = 1; e < svgame.numEntities; e++)
	{
		edict_t *check = EDICT_NUM(e);
		if (check->free || !SV_CanPushed(check) || !SV_PushReaches(pusher, check, mins, maxs))
			continue;

		if (check->v.movetype != 3)
			check->v.flags = (int)((unsigned)check->v.flags & ~ENTFLAG_ON_GROUND);

		if (num_pushed == MAX_PUSHED_ENTS)
		{
			/* no room to remember it: a move that could not be undone is refused */
			pusher->v.ltime -= movetime;
			SV_RestorePushed(num_pushed, check, false);
			return check;
		}
		SV_RecordPushed(num_pushed++, check);

		int block = 0;
		const float oldsolid = pusher->v.solid;
		pusher->v.solid = SOLID_NOT;
		SV_PushEntity(check, lmove, vec3_origin, &block);
		pusher->v.solid = oldsolid;

		if (SV_PushBlocks(check, block))
		{
			pusher->v.ltime -= movetime;
			SV_RestorePushed(num_pushed, check, false);
			return check;
		}
	}
	return NULL;
}

edict_t *SV_PushRotate(edict_t *pusher, float movetime)
{
	matrix4x4 start_l, end_l;
	vec3_t amove, lmove, pivot, local, moved;

	if (svgame.globals->changelevel || VectorIsNull(pusher->v.avelocity))
	{
		pusher->v.ltime += movetime;
		return NULL;
	}

	VectorScale(pusher->v.avelocity, movetime, amove);
	Matrix4x4_CreateFromEntity(start_l, pusher->v.angles, pusher->v.origin, 1.0f);

	SV_RecordPushed(0, pusher);
	int num_pushed = 1;
	SV_AngularMove(pusher, movetime, pusher->v.friction);
	SV_LinkEdict(pusher, false);
	pusher->v.ltime += movetime;

	if (pusher->v.solid == SOLID_NOT)
		return NULL;
	Matrix4x4_CreateFromEntity(end_l, pusher->v.angles, pusher->v.origin, 1.0f);

	for (int e = 1; e < svgame.numEntities; e++)
	{
		edict_t *check = EDICT_NUM(e);
		if (check->free || !SV_CanPushed(check) || !SV_PushReaches(pusher, check, pusher->v.absmin, pusher->v.absmax))
			continue;

		if (num_pushed == MAX_PUSHED_ENTS)
		{
			pusher->v.ltime -= movetime;
			SV_RestorePushed(num_pushed, check, true);
			return check;
		}
		SV_RecordPushed(num_pushed++, check);

		/* monsters turn about the middle of their box, the rest about their origin */
		if (check->v.movetype == 4 || check->v.movetype == MOVETYPE_PUSHSTEP)
			VectorAverage(check->v.absmin, check->v.absmax, pivot);
		else
			VectorCopy(check->v.origin, pivot);
		Matrix4x4_VectorITransform(start_l, pivot, local);
		Matrix4x4_VectorTransform(end_l, local, moved);
		VectorSubtract(moved, pivot, lmove);

		const qboolean players = check->v.movetype == 3;
		if (!players)
		{
			if (lmove[2] != 0.0f)
				check->v.flags = (int)((unsigned)check->v.flags & ~ENTFLAG_ON_GROUND);
			if (lmove[2] < 0.0f && pusher->v.dmg == 0.0f)
				lmove[2] = 0.0f; /* a harmless pusher never pulls anything down */
		}

		int block = 0;
		const float oldsolid = pusher->v.solid;
		pusher->v.solid = SOLID_NOT;
		SV_PushEntity(check, lmove, amove, &block);
		pusher->v.solid = oldsolid;
		if (block && !players)
			check->v.flags = (int)((unsigned)check->v.flags & ~ENTFLAG_ON_GROUND);

		if (SV_PushBlocks(check, block))
		{
			pusher->v.ltime -= movetime;
			SV_RestorePushed(num_pushed, check, true);
			return check;
		}
	}
	return NULL;
}

void SV_Physics_Pusher(edict_t *ent)
{
	const float oldltime = ent->v.ltime;
	const float thinktime = ent->v.nextthink;
	float movetime;

	/* the move stops at the think time, so the library acts where it asked to */
	if (oldltime + com.frametime <= thinktime)
		movetime = (float)com.frametime;
	else
		movetime = thinktime - oldltime;

	if (movetime > 0.0f)
	{
		edict_t *blocker;
		if (!VectorIsNull(ent->v.avelocity))
		{
			blocker = SV_PushRotate(ent, movetime);
			if (!blocker && !VectorIsNull(ent->v.velocity))
			{
				const float rotltime = ent->v.ltime;
				ent->v.ltime = oldltime;
				blocker = SV_PushMove(ent, movetime);
				if (ent->v.ltime > rotltime)
					ent->v.ltime = rotltime;
			}
		}
		else
			blocker = SV_PushMove(ent, movetime);

		if (blocker)
			svgame.dllFuncs.pfnBlocked(ent, blocker);
		if (ent->free)
			return;
	}

	if (thinktime > oldltime && (((unsigned)ent->v.flags & ENTFLAG_ALWAYS_THINK) || ent->v.ltime >= thinktime))
	{
		ent->v.nextthink = 0.0f;
		svgame.globals->time = (float)sv.time;
		svgame.dllFuncs.pfnThink(ent);
	}
}
