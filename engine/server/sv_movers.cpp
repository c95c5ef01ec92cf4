/*
 * sv_movers.cpp - the movers of the movement types other than pushers:
 * no-clip flight, following and compound attachment, tossed and bouncing
 * objects and stepping monsters, with what only they use: liquid levels and
 * currents, liquid transitions, the on-a-mover test, velocity clipping
 * against planes and the bumping fly move.
 */
#include "server.h"
#include "sv_msg.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "com_state.h"
#include "const.h"
#include "bspfile.h"
#include "mathlib.h"
#include "system.h"

#include <math.h>

#define STOP_EPSILON    1.0f /* a clipped velocity component below this stops */
#define MAX_CLIP_PLANES 5
#define MAX_FLY_BUMPS   4

/* the push of each current, contents -9 to -14 */
static const vec3_t current_table[6] = {
	{ 1, 0, 0 },
	{ 0, 1, 0 },
	{ -1, 0, 0 },
	{ 0, -1, 0 },
	{ 0, 0, 1 },
	{ 0, 0, -1 },
};

// Contents are negative numbers, so the range reads downward from water to the last of the
// currents, and whatever lies numerically between the two counts as liquid.
static qboolean SV_IsLiquid(int contents)
{
	return contents <= CONTENTS_WATER && contents >= CONTENTS_CURRENT_DOWN;
}

static void SV_SetFlag(edict_t *ent, unsigned flag)
{
	ent->v.flags = (int)((unsigned)ent->v.flags | flag);
}

static void SV_ClearFlag(edict_t *ent, unsigned flag)
{
	ent->v.flags = (int)((unsigned)ent->v.flags & ~flag);
}

static qboolean SV_HasFlag(const edict_t *ent, unsigned flag)
{
	return ((unsigned)ent->v.flags & flag) != 0;
}

/* contents with the edict's groups applied, as every probe of a mover wants */
static int SV_ContentsFor(edict_t *ent, const vec3_t point)
{
	// The mask is shared server state, and an earlier probe may have left another entity's groups
	// in it, so it is set again right before each lookup.
	svs.groupmask = ent->v.groupinfo;
	return SV_PointContents(point);
}

/* raises waterlevel to 2 and 3 by the waist and eye probes */
static void SV_ProbeWaterDepth(edict_t *ent, vec3_t point)
{
	// Only the height is replaced. The x and y must come from SV_FeetPoint, and the caller's point
	// is overwritten. With a box from 0 to 72 the waist is probed at 36, and a view_ofs of 28 then
	// puts the eye probe at 64.
	point[2] = (ent->v.absmin[2] + ent->v.absmax[2]) * 0.5f;
	if (!SV_IsLiquid(SV_ContentsFor(ent, point)))
		return;
	// Level 2 is stored before the eye probe, so a dry eye leaves it standing. A dry waist
	// returned above and keeps the caller's level 1.
	ent->v.waterlevel = 2;
	VectorAdd(point, ent->v.view_ofs, point);
	if (SV_IsLiquid(SV_ContentsFor(ent, point)))
		ent->v.waterlevel = 3;
}

static void SV_FeetPoint(const edict_t *ent, vec3_t point)
{
	point[0] = (ent->v.absmin[0] + ent->v.absmax[0]) * 0.5f;
	point[1] = (ent->v.absmin[1] + ent->v.absmax[1]) * 0.5f;
	// One unit above the bottom keeps the probe inside the box instead of on the surface it stands
	// on.
	point[2] = ent->v.absmin[2] + 1.0f;
}

/* --- liquids ---------------------------------------------------------------- */

qboolean SV_CheckWater(edict_t *ent)
{
	vec3_t point;

	// The dry state is stored first, so the early return below needs no cleanup and no result of
	// the previous frame survives.
	ent->v.watertype = CONTENTS_EMPTY;
	ent->v.waterlevel = 0;
	SV_FeetPoint(ent, point);

	const int cont = SV_ContentsFor(ent, point);
	if (!SV_IsLiquid(cont))
		return false;

	ent->v.watertype = cont;
	ent->v.waterlevel = 1;
	// This lookup bypasses SV_ContentsFor, so it has to set the group mask itself.
	svs.groupmask = ent->v.groupinfo;
	// Has to be read before SV_ProbeWaterDepth, which moves point up to the waist and the eyes.
	// The result is used only to pick the current.
	const int truecont = SV_TruePointContents(point);

	if (ent->v.absmin[2] == ent->v.absmax[2])
		ent->v.waterlevel = 3; /* a flat entity is wholly in */
	else
		SV_ProbeWaterDepth(ent, point);

	// Contents -11 give the index -9 - (-11) = 2, a push along negative x. At level 3 its strength
	// is 150, at level 1 it is 50. The push is added to basevelocity, so a second call in the same
	// frame would add it again.
	if (truecont <= CONTENTS_CURRENT_0 && truecont >= CONTENTS_CURRENT_DOWN)
		VectorMA(ent->v.basevelocity, ent->v.waterlevel * 50.0f, current_table[CONTENTS_CURRENT_0 - truecont],
			ent->v.basevelocity);

	// True means at least waist deep. An entity with only its feet wet gets false although its
	// watertype and waterlevel are set.
	return ent->v.waterlevel > 1;
}

/* the splash of entering or leaving a liquid */
static void SV_WadeSound(edict_t *ent, const char *sample)
{
	SV_StartSound(ent, 0, sample, 1.0f, 0.8f, 0, 100);
}

// Compares the watertype stored before the move with the contents at the feet after it, so it
// belongs after the movement. SV_Physics_Toss and SV_Physics_Step both call SV_CheckWater earlier
// in the frame to store that older value.
void SV_CheckWaterTransition(edict_t *ent)
{
	vec3_t point;
	SV_FeetPoint(ent, point);
	const int cont = SV_ContentsFor(ent, point);

	if (ent->v.watertype == 0)
	{
		/* never tested: take the first answer without a splash */
		ent->v.watertype = cont;
		ent->v.waterlevel = 1;
		return;
	}

	if (SV_IsLiquid(cont))
	{
		// Only the step from empty to liquid splashes and halves the vertical speed, so a fall at
		// -400 goes on at -200. Passing from one liquid into another just changes the type.
		if (ent->v.watertype == CONTENTS_EMPTY)
		{
			SV_WadeSound(ent, "player/pl_wade1.wav");
			ent->v.velocity[2] *= 0.5f;
		}
		ent->v.watertype = cont;
		if (ent->v.absmin[2] == ent->v.absmax[2])
			ent->v.waterlevel = 3;
		else
		{
			// The depth probe only ever raises the level, so the feet-only value has to be set
			// first.
			ent->v.waterlevel = 1;
			SV_ProbeWaterDepth(ent, point);
		}
	}
	else
	{
		if (ent->v.watertype != CONTENTS_EMPTY)
			SV_WadeSound(ent, "player/pl_wade2.wav");
		ent->v.watertype = CONTENTS_EMPTY;
		ent->v.waterlevel = 0;
	}
}

// Start with count 0 for five probes; the sixth pass returns the middle of what is left. An
// interval of 32 units shrinks to 1, so the answer lies within half a unit of the surface. Only
// CONTENTS_WATER counts as wet here, so in another liquid the search runs down towards the lower
// offset.
float SV_RecursiveWaterLevel(const vec3_t origin, float out, float in, int count)
{
	/* a bisection between the upper (out) and lower (in) offsets, five deep */
	for (;;)
	{
		const float offset = (out + in) * 0.5f;
		if (++count > 5)
			return offset;

		vec3_t point;
		VectorCopy(origin, point);
		point[2] += offset;
		if (SV_PointContents(point) == CONTENTS_WATER)
			in = offset; /* the surface is higher */
		else
			out = offset;
	}
}

// Returns how many units of the box are under water, measured from its bottom. The waterlevel must
// be current, because it selects which half of the box is searched for the surface.
float SV_Submerged(edict_t *ent)
{
	vec3_t center;
	VectorAverage(ent->v.absmin, ent->v.absmax, center);
	// Relative to the center, so it is negative: -36 for a box 72 high. Subtracting it turns an
	// offset from the center into a depth, so a surface at -18 gives 18.
	const float bottom = ent->v.absmin[2] - center[2];

	switch (ent->v.waterlevel)
	{
	case 1:
		// Only the feet are wet, so the surface lies between the center and the bottom.
		return SV_RecursiveWaterLevel(center, 0.0f, bottom, 0) - bottom;
	case 3:
	{
		vec3_t point = { center[0], center[1], ent->v.absmax[2] };
		svs.groupmask = ent->v.groupinfo;
		if (SV_PointContents(point) == CONTENTS_WATER)
			return ent->v.maxs[2] - ent->v.mins[2];
		/* the top is out: the surface lies as for level 2 */
	}
		[[fallthrough]];
	case 2:
		// The waist is wet, so the surface lies between the center and the top. A surface 9 above
		// the center of a box 72 high gives 9 + 36 = 45.
		return SV_RecursiveWaterLevel(center, ent->v.absmax[2] - center[2], 0.0f, 0) - bottom;
	default:
		return 0.0f;
	}
}

/* --- shared motion ------------------------------------------------------------- */

qboolean SV_CheckMover(edict_t *ent)
{
	edict_t *ground = ent->v.groundentity;
	if (!SV_IsValidEdict(ground) || ground->v.movetype != MOVETYPE_PUSH)
		return false;
	// A pusher that neither moves nor turns counts as ordinary ground.
	return !VectorIsNull(ground->v.velocity) || !VectorIsNull(ground->v.avelocity);
}

// Removes the part of the velocity that runs into the plane, scaled by overbounce: 1 slides along
// it, 2 mirrors it. Falling at -200 onto a level floor gives 0 with 1 and 200 with 2. The out
// vector may be the same as in, as SV_Physics_Toss passes it, because the dot product is taken
// before the first component is written.
int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
	int blocked = 0;
	if (normal[2] > 0.0f)
		blocked |= 1; /* a floor */
	if (normal[2] == 0.0f)
		blocked |= 2; /* a wall or a step */

	const float backoff = DotProduct(in, normal) * overbounce;
	for (int i = 0; i < 3; i++)
	{
		const float change = normal[i] * backoff;
		out[i] = in[i] - change;
		if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON)
			out[i] = 0.0f;
	}
	return blocked;
}

// Moves the entity for the given time, sliding along what it hits. The result combines 1 for a
// floor and 2 for a vertical wall, or is 4 when it is stuck in solid. It changes origin and
// velocity but does not relink, so that is left to the caller.
int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace)
{
	vec3_t planes[MAX_CLIP_PLANES];
	vec3_t primal_velocity, original_velocity, new_velocity, end, dir;
	int numplanes = 0, blocked = 0;
	float time_left = time, allFraction = 0.0f;

	// This copy is renewed whenever the entity gets moving again, and clipping starts from it. The
	// primal copy keeps the direction of the whole call.
	VectorCopy(ent->v.velocity, original_velocity);
	VectorCopy(ent->v.velocity, primal_velocity);

	for (int bump = 0; bump < MAX_FLY_BUMPS; bump++)
	{
		if (VectorIsNull(ent->v.velocity))
			break;

		VectorMA(ent->v.origin, time_left, ent->v.velocity, end);
		trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, SVTRACE_NORMAL, ent);
		allFraction += trace.fraction;

		if (trace.allsolid)
		{
			VectorClear(ent->v.velocity);
			return 4;
		}
		if (trace.fraction > 0.0f)
		{
			// Having moved, the entity has left the planes it touched before, so they are dropped
			// and clipping starts again from the present velocity.
			VectorCopy(trace.endpos, ent->v.origin);
			VectorCopy(ent->v.velocity, original_velocity);
			numplanes = 0;
		}
		if (trace.fraction == 1.0f)
			break;
		if (!trace.ent)
		{
			MsgDev(D_ERROR, "SV_FlyMove: trace.ent == NULL\n");
			break;
		}

		// A normal with z above 0.7 is a slope of up to about 45 degrees, which can be stood on.
		if (trace.plane.normal[2] > 0.7f)
		{
			blocked |= 1;
			if (trace.ent->v.solid == SOLID_SLIDEBOX || trace.ent->v.solid == SOLID_BSP ||
				trace.ent->v.movetype == MOVETYPE_PUSHSTEP || SV_HasFlag(trace.ent, ENTFLAG_CLIENT))
			{
				SV_SetFlag(ent, ENTFLAG_ON_GROUND);
				ent->v.groundentity = trace.ent;
			}
		}
		if (trace.plane.normal[2] == 0.0f)
		{
			blocked |= 2;
			if (steptrace)
				*steptrace = trace;
		}

		// The impact can free the entity, so nothing may be done with it before the test of free.
		SV_Impact(ent, trace.ent, &trace);
		if (ent->free)
			break;

		// The fraction refers to the time that was left, not to the whole move: 0.1 seconds with a
		// hit at 0.25 leaves 0.075.
		time_left -= time_left * trace.fraction;

		if (numplanes >= MAX_CLIP_PLANES)
		{
			VectorClear(ent->v.velocity);
			break;
		}
		VectorCopy(trace.plane.normal, planes[numplanes]);
		numplanes++;

		/* the first plane whose slide leads into none of the others */
		int i, j;
		// Leaving this loop early means new_velocity is usable; i reaching numplanes means every
		// slide runs into another plane.
		for (i = 0; i < numplanes; i++)
		{
			SV_ClipVelocity(original_velocity, planes[i], new_velocity, 1.0f);
			for (j = 0; j < numplanes; j++)
				if (j != i && DotProduct(new_velocity, planes[j]) < 0.0f)
					break;
			if (j == numplanes)
				break;
		}

		if (i != numplanes)
			VectorCopy(new_velocity, ent->v.velocity);
		else
		{
			if (numplanes != 2)
			{
				// One plane cannot fail the search above, so this is a corner of three or more
				// planes, with no single crease to follow.
				VectorClear(ent->v.velocity);
				break;
			}
			/* along the crease of two planes */
			CrossProduct(planes[0], planes[1], dir);
			const float d = DotProduct(dir, ent->v.velocity);
			VectorScale(dir, d, ent->v.velocity);
		}

		/* never turn back against the first direction: that would jitter in corners */
		if (DotProduct(ent->v.velocity, primal_velocity) <= 0.0f)
		{
			VectorClear(ent->v.velocity);
			break;
		}
	}

	// No bump covered any distance, so the entity is wedged and must not keep speed for the next
	// frame.
	if (allFraction == 0.0f)
		VectorClear(ent->v.velocity);
	return blocked;
}

/* --- the movers ------------------------------------------------------------------ */

void SV_Physics_Noclip(edict_t *ent)
{
	if (!SV_RunThink(ent))
		return;
	SV_CheckWater(ent);
	// Position and angles advance without a trace, so nothing can stop or clip this entity.
	VectorMA(ent->v.origin, (float)com.frametime, ent->v.velocity, ent->v.origin);
	VectorMA(ent->v.angles, (float)com.frametime, ent->v.avelocity, ent->v.angles);
	SV_LinkEdict(ent, false);
}

void SV_Physics_Follow(edict_t *ent)
{
	if (!SV_RunThink(ent))
		return;

	// Read after the think, which may have changed the attachment.
	edict_t *parent = ent->v.aiment;
	if (!SV_IsValidEdict(parent))
	{
		MsgDev(D_ERROR, "%s have MOVETYPE_FOLLOW with no corresponding ent!\n", SV_ClassName(ent));
		ent->v.movetype = MOVETYPE_NONE;
		return;
	}
	VectorAdd(parent->v.origin, ent->v.v_angle, ent->v.origin); /* v_angle holds the offset */
	VectorCopy(parent->v.angles, ent->v.angles);
	SV_LinkEdict(ent, true);
}

void SV_Physics_Compound(edict_t *ent)
{
	if (!SV_RunThink(ent))
		return;

	edict_t *parent = ent->v.aiment;
	if (!SV_IsValidEdict(parent))
	{
		MsgDev(D_ERROR, "%s have MOVETYPE_COMPOUND with no corresponding ent!", SV_ClassName(ent));
		ent->v.movetype = MOVETYPE_NONE;
		return;
	}
	if (ent->v.solid != SOLID_TRIGGER)
		ent->v.solid = SOLID_NOT;

	if (parent->v.movetype != MOVETYPE_PUSH && parent->v.movetype != MOVETYPE_PUSHSTEP)
		return; /* only a mover carries it; otherwise it stays where it is */

	/* oldorigin and avelocity remember where the parent was last frame */
	if (ent->v.ltime == 0.0f)
	{
		// The first call only records the parent's place, as there is no earlier one to measure a
		// movement from. A nonzero ltime marks that as done.
		VectorCopy(parent->v.origin, ent->v.oldorigin);
		VectorCopy(parent->v.angles, ent->v.avelocity);
		ent->v.ltime = (float)com.frametime;
		return;
	}

	if (!VectorCompare(parent->v.origin, ent->v.oldorigin) || !VectorCompare(parent->v.angles, ent->v.avelocity))
	{
		matrix4x4 start_l, end_l, temp_l, child;
		const qboolean flip = !(com.features & FEATURE_PITCH_COMPENSATION);

		// The parent's old placement is inverted, so that applying it to the child yields the
		// child's place relative to the parent.
		Matrix4x4_CreateFromEntity(temp_l, ent->v.avelocity, ent->v.oldorigin, 1.0f);
		Matrix4x4_Invert_Simple(start_l, temp_l);
		Matrix4x4_CreateFromEntity(end_l, parent->v.angles, parent->v.origin, 1.0f);

		// The pitch is negated for the matrix work and negated back afterwards, so the stored
		// angles keep their own convention.
		if (flip)
			ent->v.angles[0] = -ent->v.angles[0];
		Matrix4x4_CreateFromEntity(child, ent->v.angles, ent->v.origin, 1.0f);
		Matrix4x4_ConcatTransforms(temp_l, start_l, child);
		// The relative place is put back through the parent's new placement. Without rotation, a
		// parent going from x 0 to x 10 takes a child at 5 to 15.
		Matrix4x4_ConcatTransforms(child, end_l, temp_l);
		Matrix4x4_ConvertToEntity(child, ent->v.angles, ent->v.origin);
		if (flip)
			ent->v.angles[0] = -ent->v.angles[0];
	}

	SV_LinkEdict(ent, ent->v.solid != SOLID_NOT);
	// Stored only after the matrices have used the old values; the next frame measures from here.
	VectorCopy(parent->v.origin, ent->v.oldorigin);
	VectorCopy(parent->v.angles, ent->v.avelocity);
}

void SV_Physics_Toss(edict_t *ent)
{
	const float frametime = (float)com.frametime;

	SV_CheckWater(ent);
	if (!SV_RunThink(ent))
		return;

	edict_t *ground = ent->v.groundentity;
	// The ground flag does not survive upward motion, a vanished ground entity, standing on a
	// client or monster, or a level change, so the entity falls again.
	if (ent->v.velocity[2] > 0.0f || !SV_IsValidEdict(ground) || SV_HasFlag(ground, ENTFLAG_CLIENT | ENTFLAG_MONSTER) ||
		svgame.globals->changelevel)
		SV_ClearFlag(ent, ENTFLAG_ON_GROUND);

	if (SV_HasFlag(ent, ENTFLAG_ON_GROUND) && VectorIsNull(ent->v.velocity))
	{
		VectorClear(ent->v.avelocity);
		// With a basevelocity it is still being carried, so the move below has to run.
		if (VectorIsNull(ent->v.basevelocity))
			return; /* at rest */
	}

	SV_CheckVelocity(ent);

	// Read once, so the response to a hit uses the type the move began with.
	const int type = ent->v.movetype;
	if (type != 5 && type != 9 && type != 11)
		SV_AddGravity(ent);

	if (type == 6 || type == MOVETYPE_BOUNCE)
		SV_AngularMove(ent, frametime, ent->v.friction);
	else
		VectorMA(ent->v.angles, frametime, ent->v.avelocity, ent->v.angles);

	vec3_t move;
	// The basevelocity takes part in the move but is taken out again below, otherwise an outside
	// push would pile up in the entity's own velocity every frame.
	VectorAdd(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
	SV_CheckVelocity(ent);
	VectorScale(ent->v.velocity, frametime, move);
	VectorSubtract(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);

	trace_t trace = SV_PushEntity(ent, move, vec3_origin, NULL);
	if (ent->free)
		return;
	SV_CheckVelocity(ent);

	if (trace.allsolid)
	{
		VectorClear(ent->v.velocity);
		VectorClear(ent->v.avelocity);
		return;
	}

	if (trace.fraction != 1.0f)
	{
		// With a friction of 0.5 a bouncing entity gets 1.5, so hitting a level floor at -200
		// sends it back up at 100.
		float backoff = 1.0f;
		if (type == MOVETYPE_BOUNCE)
			backoff = 2.0f - ent->v.friction;
		else if (type == 11)
			backoff = 2.0f;
		SV_ClipVelocity(ent->v.velocity, trace.plane.normal, ent->v.velocity, backoff);

		if (trace.plane.normal[2] > 0.7f)
		{
			VectorAdd(ent->v.velocity, ent->v.basevelocity, move);
			// The limit of 900 below is a speed of 30 squared, which saves the root. The
			// basevelocity is included, so a carried entity does not count as slow.
			const float speed2 = DotProduct(move, move);

			// The limit is the speed gravity takes away in one frame: 8 units per second for a
			// gravity of 800 and a frame of 0.01 seconds.
			if (ent->v.velocity[2] < sv_gravity->value * frametime)
			{
				/* too slow to rise again */
				SV_SetFlag(ent, ENTFLAG_ON_GROUND);
				ent->v.velocity[2] = 0.0f;
				ent->v.groundentity = trace.ent;
			}

			if (speed2 < 900.0f || (type != MOVETYPE_BOUNCE && type != 11))
			{
				SV_SetFlag(ent, ENTFLAG_ON_GROUND);
				ent->v.groundentity = trace.ent;
				VectorClear(ent->v.velocity);
				VectorClear(ent->v.avelocity);
			}
			else
			{
				/* still fast: slide on for most of what is left of the frame */
				const float k = (1.0f - trace.fraction) * frametime * 0.9f;
				// A hit halfway through a frame of 0.1 seconds gives k = 0.5 * 0.1 * 0.9 = 0.045
				// seconds of further movement.
				VectorScale(ent->v.velocity, k, move);
				VectorMA(move, k, ent->v.basevelocity, move);
				SV_PushEntity(ent, move, vec3_origin, NULL);
				if (ent->free)
					return;
			}
		}
	}

	SV_CheckWaterTransition(ent);
}

/* ground friction of a stepping entity, on x and y */
static void SV_StepFriction(edict_t *ent, qboolean onmover)
{
	const float speed = sqrtf(ent->v.velocity[0] * ent->v.velocity[0] + ent->v.velocity[1] * ent->v.velocity[1]);
	if (speed == 0.0f)
		return;

	float friction = sv_friction->value * ent->v.friction;
	ent->v.friction = 1.0f; /* a surface's friction lasts one frame */
	if (onmover)
		friction *= 0.5f;

	// Below sv_stopspeed the loss stays constant, so the entity really comes to a halt instead of
	// slowing forever. With a stopspeed of 100, friction 4 and a frame of 0.01, speed 200 loses 8
	// and speed 50 loses 4.
	const float control = speed < sv_stopspeed->value ? sv_stopspeed->value : speed;
	float newspeed = speed - (float)com.frametime * control * friction;
	if (newspeed < 0.0f)
		newspeed = 0.0f;
	// From a speed to a scale factor, 192 / 200 = 0.96, which keeps the direction. The early
	// return above rules out a division by zero.
	newspeed /= speed;
	ent->v.velocity[0] *= newspeed;
	ent->v.velocity[1] *= newspeed;
}

/* sets ENTFLAG_ON_GROUND when a bottom corner rests on something */
static void SV_GroundAtCorners(edict_t *ent)
{
	vec3_t mins, maxs, point;
	VectorAdd(ent->v.origin, ent->v.mins, mins);
	VectorAdd(ent->v.origin, ent->v.maxs, maxs);
	point[2] = mins[2] - 1.0f;

	for (int x = 0; x <= 1; x++)
	{
		for (int y = 0; y <= 1; y++)
		{
			point[0] = x ? maxs[0] : mins[0];
			point[1] = y ? maxs[1] : mins[1];
			// Start and end are the same point, so this only asks whether the spot one unit under
			// the corner is solid.
			trace_t trace = SV_Move(point, vec3_origin, vec3_origin, point, SVTRACE_NORMAL, ent);
			if (trace.startsolid)
			{
				SV_SetFlag(ent, ENTFLAG_ON_GROUND);
				ent->v.groundentity = trace.ent;
				ent->v.friction = 1.0f;
				return;
			}
		}
	}
}

void SV_Physics_Step(edict_t *ent)
{
	SV_WaterMove(ent);
	SV_CheckVelocity(ent);

	// Taken before the move, because the ground flag is cleared below and only set again if ground
	// is found.
	const qboolean wasonground = SV_HasFlag(ent, ENTFLAG_ON_GROUND);
	const qboolean wasonmover = SV_CheckMover(ent);
	const qboolean inwater = SV_CheckWater(ent);

	if (SV_HasFlag(ent, ENTFLAG_FLOAT) && ent->v.waterlevel > 0)
	{
		// Here skin serves as the lift per unit of submerged depth: 36 units deep with a skin of
		// 50 and a frame of 0.01 adds 18 to the upward speed.
		const float buoyancy = SV_Submerged(ent) * ent->v.skin * (float)com.frametime;
		SV_AddGravity(ent);
		ent->v.velocity[2] += buoyancy;
	}

	if (!wasonground && !SV_HasFlag(ent, ENTFLAG_FLY) && !(SV_HasFlag(ent, ENTFLAG_SWIM) && ent->v.waterlevel > 0) && !inwater)
		SV_AddGravity(ent);

	if (VectorIsNull(ent->v.velocity) && VectorIsNull(ent->v.basevelocity))
	{
		/* at rest: no move and no relink, but a retouch still touches */
		if (svgame.globals->force_retouch != 0.0f)
		{
			trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, SVTRACE_NORMAL, ent);
			if ((trace.fraction < 1.0f || trace.startsolid) && SV_IsValidEdict(trace.ent))
			{
				SV_Impact(ent, trace.ent, &trace);
				if (ent->free)
					return;
			}
		}
	}
	else
	{
		SV_ClearFlag(ent, ENTFLAG_ON_GROUND);
		// An entity without health gets friction only if SV_CheckBottom accepts its footing;
		// otherwise it keeps its sliding speed.
		if ((wasonground || wasonmover) && (ent->v.health > 0.0f || SV_CheckBottom(ent, 0)))
			SV_StepFriction(ent, wasonmover);

		VectorAdd(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
		SV_CheckVelocity(ent);
		SV_FlyMove(ent, (float)com.frametime, NULL);
		if (ent->free)
			return;
		SV_CheckVelocity(ent);
		// The basevelocity was only lent to the move and must not stay in the entity's own
		// velocity.
		VectorSubtract(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
		SV_CheckVelocity(ent);

		// SV_FlyMove sets the flag only when it hits a floor. An entity gliding level above one
		// hits nothing, so its corners are tested.
		if (!SV_HasFlag(ent, ENTFLAG_ON_GROUND))
			SV_GroundAtCorners(ent);
		SV_LinkEdict(ent, true);
	}

	// The think comes after the movement, and the water test is skipped when it reports false.
	if (SV_RunThink(ent))
		SV_CheckWaterTransition(ent);
}
