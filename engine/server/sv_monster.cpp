/*
 * sv_monster.cpp - the steps monsters take on the library's orders: walking
 * steps that climb stairs and refuse ledges, fly and swim steps that follow
 * the enemy's height, the ground test, the chase-direction search and the
 * per-frame water bookkeeping of stepping entities. A step that fails
 * leaves the entity where it was, except where partial ground allows it.
 */
#include "server.h"
#include "sv_msg.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "mathlib.h"
#include "random.h"
#include "world.h"
#include "system.h"
#include "bspfile.h"

#include <math.h>


#define MOVETYPE_NOCLIP 8
#define CHAN_BODY       4
#define NO_DIRECTION    -1.0f /* a chase direction not to try */

static inline unsigned EntFlags(const edict_t *ent)
{
	return (unsigned)ent->v.flags;
}

static inline void SetFlags(edict_t *ent, unsigned set, unsigned clear)
{
	ent->v.flags = (int)(((unsigned)ent->v.flags | set) & ~clear);
}

/* the library's enemy pointer, when it names an edict in use */
static edict_t *LiveEnemy(const edict_t *ent)
{
	return SV_IsValidEdict(ent->v.enemy) ? ent->v.enemy : NULL;
}

static trace_t StepTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, edict_t *ent,
	qboolean worldonly)
{
	if (worldonly)
		return SV_MoveNoEnts(start, mins, maxs, end, SVTRACE_NORMAL, ent);
	return SV_Move(start, mins, maxs, end, SVTRACE_NORMAL, ent);
}

static qboolean FlyStep(edict_t *ent, const vec3_t move, qboolean relink)
{
	vec3_t neworg;

	for (int i = 0; i < 2; i++)
	{
		edict_t *enemy = LiveEnemy(ent);

		VectorAdd(ent->v.origin, move, neworg);
		if (i == 0 && enemy)
		{
			const float dz = ent->v.origin[2] - enemy->v.origin[2];
			if (dz > 40.0f)
				neworg[2] -= 8.0f;
			if (dz < 30.0f)
				neworg[2] += 8.0f;
		}

		trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, neworg, SVTRACE_NORMAL, ent);
		if (trace.fraction == 1.0f)
		{
			if ((EntFlags(ent) & ENTFLAG_SWIM) && SV_PointContents(trace.endpos) == CONTENTS_EMPTY)
				return false; /* a swimmer never leaves its liquid */
			VectorCopy(trace.endpos, ent->v.origin);
			if (relink)
				SV_LinkEdict(ent, true);
			return true;
		}
		if (!enemy)
			break; /* only the height change is worth a second try */
	}
	return false;
}

static qboolean WalkStep(edict_t *ent, const vec3_t move, qboolean relink, qboolean worldonly)
{
	const float stepsize = svgame.movevars.stepsize;
	vec3_t oldorg, neworg, end;

	VectorCopy(ent->v.origin, oldorg);
	VectorAdd(ent->v.origin, move, neworg);

	/* from a step above down to a step below: climbs and descends stairs */
	neworg[2] += stepsize;
	VectorCopy(neworg, end);
	end[2] -= stepsize * 2.0f;

	trace_t trace = StepTrace(neworg, ent->v.mins, ent->v.maxs, end, ent, worldonly);
	if (trace.allsolid)
		return false;
	if (trace.startsolid)
	{
		neworg[2] -= stepsize;
		trace = StepTrace(neworg, ent->v.mins, ent->v.maxs, end, ent, worldonly);
		if (trace.allsolid || trace.startsolid)
			return false;
	}

	if (trace.fraction == 1.0f)
	{
		/* walked off an edge */
		if (!(EntFlags(ent) & ENTFLAG_PARTIAL_GROUND))
			return false;
		VectorAdd(ent->v.origin, move, ent->v.origin);
		if (relink)
			SV_LinkEdict(ent, true);
		SetFlags(ent, 0, ENTFLAG_ON_GROUND);
		return true;
	}

	VectorCopy(trace.endpos, ent->v.origin);
	if (SV_CheckBottom(ent, worldonly ? 1 : 0))
	{
		SetFlags(ent, 0, ENTFLAG_PARTIAL_GROUND);
		ent->v.groundentity = trace.ent;
	}
	else if (!(EntFlags(ent) & ENTFLAG_PARTIAL_GROUND))
	{
		VectorCopy(oldorg, ent->v.origin); /* it would hang over a ledge */
		return false;
	}

	if (relink)
		SV_LinkEdict(ent, true);
	return true;
}

qboolean SV_MoveStep(edict_t *ent, const vec3_t move, qboolean relink)
{
	if (EntFlags(ent) & (ENTFLAG_FLY | ENTFLAG_SWIM))
		return FlyStep(ent, move, relink);
	return WalkStep(ent, move, relink, false);
}

qboolean SV_MoveTest(edict_t *ent, const vec3_t move, qboolean relink)
{
	return WalkStep(ent, move, relink, true);
}

qboolean SV_StepDirection(edict_t *ent, float yaw, float dist)
{
	vec3_t move;
	const float rad = yaw * (float)(M_PI * 2.0) / 360.0f;

	VectorSet(move, cosf(rad) * dist, sinf(rad) * dist, 0.0f);
	const qboolean moved = SV_MoveStep(ent, move, false);
	SV_LinkEdict(ent, true);
	return moved;
}

qboolean SV_FlyDirection(edict_t *ent, const vec3_t move)
{
	const qboolean moved = SV_MoveStep(ent, move, false);
	SV_LinkEdict(ent, true);
	return moved;
}

/* one vertical point trace at (x, y) from z down 2 x stepsize */
static trace_t BottomTrace(edict_t *ent, float x, float y, float z, float stepsize, int iMode)
{
	vec3_t start, stop;

	VectorSet(start, x, y, z);
	VectorSet(stop, x, y, z - 2.0f * stepsize);
	return StepTrace(start, vec3_origin, vec3_origin, stop, ent, iMode == 1);
}

qboolean SV_CheckBottom(edict_t *ent, int iMode)
{
	const float stepsize = svgame.movevars.stepsize;
	vec3_t mins, maxs, probe;

	VectorAdd(ent->v.origin, ent->v.mins, mins);
	VectorAdd(ent->v.origin, ent->v.maxs, maxs);

	/* quick test: solid one unit under all four corners */
	probe[2] = mins[2] - 1.0f;
	qboolean solid = true;
	for (int x = 0; x < 2 && solid; x++)
	{
		for (int y = 0; y < 2 && solid; y++)
		{
			probe[0] = x ? maxs[0] : mins[0];
			probe[1] = y ? maxs[1] : mins[1];
			svs.groupmask = ent->v.groupinfo;
			solid = SV_PointContents(probe) == CONTENTS_SOLID;
		}
	}
	if (solid)
		return true;

	/* the floor under the centre, then no corner more than a step below it */
	const float top = mins[2] + stepsize;
	trace_t trace = BottomTrace(ent, (mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, top, stepsize, iMode);
	if (trace.fraction == 1.0f)
		return false;
	const float mid = trace.endpos[2];

	for (int x = 0; x < 2; x++)
	{
		for (int y = 0; y < 2; y++)
		{
			trace = BottomTrace(ent, x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], top, stepsize, iMode);
			if (trace.fraction == 1.0f || mid - trace.endpos[2] > stepsize)
				return false;
		}
	}
	return true;
}

static qboolean TryDirection(edict_t *actor, float dir, float turnaround, float dist)
{
	return dir != NO_DIRECTION && dir != turnaround && SV_StepDirection(actor, dir, dist);
}

void SV_NewChaseDir(edict_t *actor, const vec3_t goal, float dist)
{
	const float olddir = anglemod((float)(int)(actor->v.ideal_yaw / 45.0f) * 45.0f);
	const float turnaround = anglemod(olddir - 180.0f);
	const float dx = goal[0] - actor->v.origin[0];
	const float dy = goal[1] - actor->v.origin[1];
	float d[2];

	d[0] = dx > 10.0f ? 0.0f : dx < -10.0f ? 180.0f
										   : NO_DIRECTION;
	d[1] = dy < -10.0f ? 270.0f : dy > 10.0f ? 90.0f
											 : NO_DIRECTION;

	/* straight along the diagonal when both axes are off */
	if (d[0] != NO_DIRECTION && d[1] != NO_DIRECTION)
	{
		float tdir;
		if (d[0] == 0.0f)
			tdir = d[1] == 90.0f ? 45.0f : 315.0f;
		else
			tdir = d[1] == 90.0f ? 135.0f : 225.0f;
		if (TryDirection(actor, tdir, turnaround, dist))
			return;
	}

	/* then the two axes, the longer (or a coin's pick) first */
	const int coin = Com_RandomLong(0, 1);
	if (coin == 1 || fabsf(dy) > fabsf(dx))
	{
		const float t = d[0];
		d[0] = d[1];
		d[1] = t;
	}
	if (TryDirection(actor, d[0], turnaround, dist) || TryDirection(actor, d[1], turnaround, dist))
		return;

	if (olddir != NO_DIRECTION && SV_StepDirection(actor, olddir, dist))
		return;

	/* any way but back, swept in a random sense */
	if (Com_RandomLong(0, 1) == 1)
	{
		for (int tdir = 315; tdir >= 0; tdir -= 45)
			if (TryDirection(actor, (float)tdir, turnaround, dist))
				return;
	}
	else
	{
		for (int tdir = 0; tdir <= 315; tdir += 45)
			if (TryDirection(actor, (float)tdir, turnaround, dist))
				return;
	}

	if (turnaround != NO_DIRECTION && SV_StepDirection(actor, turnaround, dist))
		return;

	actor->v.ideal_yaw = olddir; /* cornered */
	if (!SV_CheckBottom(actor, 0))
		SetFlags(actor, ENTFLAG_PARTIAL_GROUND, 0);
}

void SV_MoveToOrigin(edict_t *ent, const vec3_t goal, float dist, int iStrafe)
{
	const unsigned flags = EntFlags(ent);
	vec3_t dir;

	if (!(flags & (ENTFLAG_ON_GROUND | ENTFLAG_FLY | ENTFLAG_SWIM)))
		return;

	if (iStrafe)
	{
		VectorSubtract(goal, ent->v.origin, dir);
		if (!(flags & (ENTFLAG_FLY | ENTFLAG_SWIM)))
			dir[2] = 0.0f;
		VectorNormalize(dir); /* a zero vector stays zero */
		VectorScale(dir, dist, dir);
		SV_FlyDirection(ent, dir);
		return;
	}

	if (!SV_StepDirection(ent, ent->v.ideal_yaw, dist))
		SV_NewChaseDir(ent, goal, dist);
}

float SV_VecToYaw(const vec3_t src)
{
	if (src[0] == 0.0f && src[1] == 0.0f)
		return 0.0f;
	const double yaw = atan2((double)src[1], (double)src[0]) * 180.0 / M_PI;
	if (!isfinite(yaw))
		return 0.0f;
	int whole = (int)yaw; /* cut toward zero */
	if (whole < 0)
		whole += 360;
	return (float)whole;
}

/* what the slots print for an edict they cannot use, NULL for a good one */
static const char *InvalidEdict(const edict_t *e)
{
	if (!e)
		return "(null)";
	return SV_IsValidEdict(e) ? NULL : "freed";
}

float pfnVecToYaw(const float *rgflVector)
{
	return rgflVector ? SV_VecToYaw(rgflVector) : 0.0f;
}

void pfnMoveToOrigin(edict_t *ent, const float *pflGoal, float dist, int iMoveType)
{
	const char *bad = InvalidEdict(ent);

	if (bad)
	{
		MsgDev(D_WARN, "SV_MoveToOrigin: invalid entity %s\n", bad);
		return;
	}
	if (!pflGoal)
	{
		MsgDev(D_WARN, "SV_MoveToOrigin: invalid goal pos\n");
		return;
	}
	SV_MoveToOrigin(ent, pflGoal, dist, iMoveType);
}

int pfnEntIsOnFloor(edict_t *e)
{
	const char *bad = InvalidEdict(e);

	if (bad)
	{
		MsgDev(D_WARN, "SV_CheckBottom: invalid entity %s\n", bad);
		return 0;
	}
	return SV_CheckBottom(e, 0);
}

static void WadeSound(edict_t *ent)
{
	static const char *const wades[4] = {
		"player/pl_wade1.wav",
		"player/pl_wade2.wav",
		"player/pl_wade3.wav",
		"player/pl_wade4.wav",
	};
	SV_StartSound(ent, CHAN_BODY, wades[Com_RandomLong(0, 3)], 1.0f, 0.8f, 0, 100);
}

void SV_WaterMove(edict_t *ent)
{
	const double now = sv.time;

	if (ent->v.movetype == MOVETYPE_NOCLIP)
	{
		ent->v.air_finished = (float)(now + 12.0);
		return;
	}

	const unsigned flags = EntFlags(ent);
	if ((flags & ENTFLAG_MONSTER) && ent->v.health <= 0.0f)
		return; /* dead monsters neither drown nor splash */

	const int waterlevel = ent->v.waterlevel;
	const int watertype = ent->v.watertype;

	if (!(flags & (ENTFLAG_GODMODE | ENTFLAG_WATER_IMMUNE)))
	{
		const int drownlevel = ent->v.deadflag ? 1 : 3;
		if (!(flags & ENTFLAG_SWIM) && waterlevel > drownlevel)
		{
			ent->v.air_finished = (float)(now + 12.0);
			ent->v.dmg = 2.0f;
		}
		else if (ent->v.air_finished > now && ent->v.pain_finished > now)
		{
			ent->v.dmg += 2.0f;
			if (ent->v.dmg < 15.0f)
				ent->v.dmg = 10.0f;
			ent->v.pain_finished = (float)(now + 1.0);
		}
	}

	if (!waterlevel)
	{
		if (flags & ENTFLAG_INWATER)
		{
			WadeSound(ent);
			SetFlags(ent, 0, ENTFLAG_INWATER);
		}
		ent->v.air_finished = (float)(now + 12.0);
		return;
	}

	if (watertype == CONTENTS_LAVA)
	{
		if (!(flags & (ENTFLAG_GODMODE | ENTFLAG_LAVA_IMMUNE)) && now > ent->v.dmgtime)
			ent->v.dmgtime = (float)(now > ent->v.radsuit_finished ? now + 0.2 : now + 1.0);
	}
	else if (watertype == CONTENTS_SLIME)
	{
		if (!(flags & (ENTFLAG_GODMODE | ENTFLAG_SLIME_IMMUNE)) && now > ent->v.dmgtime && now > ent->v.radsuit_finished)
			ent->v.dmgtime = (float)(now + 1.0);
	}

	if (!(flags & ENTFLAG_INWATER))
	{
		if (watertype == CONTENTS_WATER)
			WadeSound(ent);
		ent->v.dmgtime = 0.0f;
		SetFlags(ent, ENTFLAG_INWATER, 0);
	}

	if (!(flags & ENTFLAG_WATERJUMP))
	{
		const float drag = (float)waterlevel * -0.8f * (float)com.frametime;
		VectorMA(ent->v.velocity, drag, ent->v.velocity, ent->v.velocity);
	}
}
