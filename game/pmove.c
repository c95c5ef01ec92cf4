/*
 * pmove.c - the sample game's player movement and bots. A walking player
 * slides along what PM_PlayerTrace meets, steps up to the movement variables'
 * step size, jumps from the ground and ducks into the small hull (standing
 * up again only where the tall hull fits). Every contact is recorded through
 * PM_StuckTouch, so the engine runs the touches. Bots walk straight ahead
 * through pfnRunPlayerMove and turn a quarter when a wall stops them.
 */
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "pm_defs.h"
#include "pm_movevars.h"
#include "pmove.h"

#define MOVETYPE_WALK 3

#define STAND_VIEW     28.0f
#define DUCK_VIEW      12.0f
#define DUCK_DROP      18.0f /* half the height the duck takes away: the feet stay put */
#define DUCK_SPEED     0.333f
#define JUMP_SPEED     268.3f /* sqrt(2 x 800 x 45): a 45-unit jump at the usual gravity */
#define GROUND_PROBE   2.0f
#define MIN_GROUND_Z   0.7f /* steeper surfaces are walls */
#define MAX_BUMPS      4
#define AIR_WISH_LIMIT 30.0f

#define DEG_TO_RAD 0.017453292519943295f

#define BOT_SPEED       250.0f
#define REPORT_INTERVAL 1.0f
#define BOT_MAX_MSEC    200
#define BOT_TURN_AFTER  10   /* commands */
#define BOT_STUCK_SPEED 5.0f /* units a second */

/* a movement variable, or its usual value when the engine left it 0 */
static float Var(float value, float usual)
{
	return value != 0.0f ? value : usual;
}

static pmtrace_t Trace(playermove_t *pm, const vec3_t start, const vec3_t end)
{
	return pm->PM_PlayerTrace(start, end, 0, -1);
}

static void Touched(playermove_t *pm, pmtrace_t *tr)
{
	if (tr->ent > 0 && pm->PM_StuckTouch)
		pm->PM_StuckTouch(tr->ent, tr);
}

/* the ground under the player: its physent, or -1 in the air */
static void CategorizePosition(playermove_t *pm)
{
	vec3_t below = { pm->origin[0], pm->origin[1], pm->origin[2] - GROUND_PROBE };

	if (pm->velocity[2] > 180.0f)
	{
		pm->onground = -1; /* going up too fast to stand */
		return;
	}
	pmtrace_t tr = Trace(pm, pm->origin, below);
	if (tr.fraction < 1.0f && !tr.startsolid && tr.plane.normal[2] >= MIN_GROUND_Z)
	{
		pm->onground = tr.ent;
		memcpy(pm->origin, tr.endpos, sizeof(vec3_t));
	}
	else
		pm->onground = -1;
}

static void Duck(playermove_t *pm)
{
	const int ducked = (pm->flags & (int)ENTFLAG_DUCKING) != 0;

	if ((pm->cmd.buttons & IN_DUCK) && !ducked)
	{
		pm->flags |= (int)ENTFLAG_DUCKING;
		pm->usehull = PM_HULL_DUCKED;
		pm->view_ofs[2] = DUCK_VIEW;
		if (pm->onground != -1)
			pm->origin[2] -= DUCK_DROP;
		return;
	}
	if (!(pm->cmd.buttons & IN_DUCK) && ducked)
	{
		vec3_t up = { pm->origin[0], pm->origin[1], pm->origin[2] + (pm->onground != -1 ? DUCK_DROP : 0.0f) };

		pm->usehull = PM_HULL_STANDING;
		if (pm->PM_TestPlayerPosition(up, NULL) == -1)
		{
			pm->flags &= ~(int)ENTFLAG_DUCKING;
			pm->view_ofs[2] = STAND_VIEW;
			memcpy(pm->origin, up, sizeof(vec3_t));
		}
		else
			pm->usehull = PM_HULL_DUCKED; /* no room to stand */
	}
}

static void Friction(playermove_t *pm, float dt)
{
	const float speed = sqrtf(pm->velocity[0] * pm->velocity[0] + pm->velocity[1] * pm->velocity[1]);
	if (speed < 0.1f)
	{
		pm->velocity[0] = pm->velocity[1] = 0.0f;
		return;
	}
	const float stop = Var(pm->movevars->stopspeed, 100.0f);
	const float drop = (speed < stop ? stop : speed) * Var(pm->movevars->friction, 4.0f) * Var(pm->friction, 1.0f) * dt;
	float scale = (speed - drop) / speed;
	if (scale < 0.0f)
		scale = 0.0f;
	pm->velocity[0] *= scale;
	pm->velocity[1] *= scale;
}

static void Accelerate(playermove_t *pm, const vec3_t wishdir, float wishspeed, float accel, float limit, float dt)
{
	const float capped = wishspeed > limit ? limit : wishspeed;
	const float current = pm->velocity[0] * wishdir[0] + pm->velocity[1] * wishdir[1] + pm->velocity[2] * wishdir[2];
	const float add = capped - current;
	if (add <= 0.0f)
		return;
	float step = accel * dt * wishspeed;
	if (step > add)
		step = add;
	for (int i = 0; i < 3; i++)
		pm->velocity[i] += step * wishdir[i];
}

static void ClipVelocity(vec3_t vel, const vec3_t normal)
{
	const float back = vel[0] * normal[0] + vel[1] * normal[1] + vel[2] * normal[2];
	for (int i = 0; i < 3; i++)
	{
		vel[i] -= normal[i] * back;
		if (vel[i] > -0.1f && vel[i] < 0.1f)
			vel[i] = 0.0f;
	}
}

/* slides along what it meets; returns how many surfaces stopped it */
static int SlideMove(playermove_t *pm, float dt)
{
	vec3_t planes[MAX_BUMPS];
	int numplanes = 0, blocked = 0;
	float left = dt;

	for (int bump = 0; bump < MAX_BUMPS && left > 0.0f; bump++)
	{
		if (pm->velocity[0] == 0.0f && pm->velocity[1] == 0.0f && pm->velocity[2] == 0.0f)
			break;
		vec3_t end;
		for (int i = 0; i < 3; i++)
			end[i] = pm->origin[i] + left * pm->velocity[i];

		pmtrace_t tr = Trace(pm, pm->origin, end);
		if (tr.allsolid)
		{
			memset(pm->velocity, 0, sizeof(vec3_t)); /* stuck in something: stay */
			return blocked + 1;
		}
		if (tr.fraction > 0.0f)
			memcpy(pm->origin, tr.endpos, sizeof(vec3_t));
		if (tr.fraction == 1.0f)
			break;

		Touched(pm, &tr);
		blocked++;
		left -= left * tr.fraction;
		memcpy(planes[numplanes++], tr.plane.normal, sizeof(vec3_t));

		ClipVelocity(pm->velocity, tr.plane.normal);
		/* into an earlier plane again: follow the crease of the two, or stop in a corner */
		for (int p = 0; p < numplanes - 1; p++)
		{
			const float into = pm->velocity[0] * planes[p][0] + pm->velocity[1] * planes[p][1] + pm->velocity[2] * planes[p][2];
			if (into >= 0.0f)
				continue;
			const float *a = planes[p], *b = tr.plane.normal;
			vec3_t dir = { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
			const float d = dir[0] * pm->velocity[0] + dir[1] * pm->velocity[1] + dir[2] * pm->velocity[2];
			for (int i = 0; i < 3; i++)
				pm->velocity[i] = dir[i] * d;
			break;
		}
	}
	return blocked;
}

static float Distance2D(const vec3_t a, const vec3_t b)
{
	const float dx = a[0] - b[0], dy = a[1] - b[1];
	return dx * dx + dy * dy;
}

/* on the ground: the plain slide, or the same raised by a step and put down again when that goes further */
static void WalkMove(playermove_t *pm, float dt)
{
	vec3_t start, startvel, down, downvel;

	memcpy(start, pm->origin, sizeof(vec3_t));
	memcpy(startvel, pm->velocity, sizeof(vec3_t));
	if (!SlideMove(pm, dt))
		return;
	memcpy(down, pm->origin, sizeof(vec3_t));
	memcpy(downvel, pm->velocity, sizeof(vec3_t));

	const float step = Var(pm->movevars->stepsize, 18.0f);
	vec3_t up = { start[0], start[1], start[2] + step };
	pmtrace_t tr = Trace(pm, start, up);
	if (tr.allsolid)
		return;
	memcpy(pm->origin, tr.endpos, sizeof(vec3_t));
	memcpy(pm->velocity, startvel, sizeof(vec3_t));
	SlideMove(pm, dt);

	vec3_t drop = { pm->origin[0], pm->origin[1], pm->origin[2] - step - GROUND_PROBE };
	tr = Trace(pm, pm->origin, drop);
	const int landed = !tr.allsolid && tr.fraction < 1.0f && tr.plane.normal[2] >= MIN_GROUND_Z;
	if (landed)
		memcpy(pm->origin, tr.endpos, sizeof(vec3_t));
	if (!landed || Distance2D(pm->origin, start) <= Distance2D(down, start))
	{
		memcpy(pm->origin, down, sizeof(vec3_t));
		memcpy(pm->velocity, downvel, sizeof(vec3_t));
		return;
	}
	pm->velocity[2] = downvel[2];
}

static void WishVelocity(playermove_t *pm, vec3_t wishdir, float *wishspeed)
{
	const float yaw = pm->angles[1] * DEG_TO_RAD;
	const float fwd[2] = { cosf(yaw), sinf(yaw) };
	const float right[2] = { sinf(yaw), -cosf(yaw) };
	const float f = pm->cmd.forwardmove, s = pm->cmd.sidemove;

	wishdir[0] = fwd[0] * f + right[0] * s;
	wishdir[1] = fwd[1] * f + right[1] * s;
	wishdir[2] = 0.0f;
	float speed = sqrtf(wishdir[0] * wishdir[0] + wishdir[1] * wishdir[1]);
	if (speed > 0.0f)
	{
		wishdir[0] /= speed;
		wishdir[1] /= speed;
	}

	float max = Var(pm->movevars->maxspeed, 320.0f);
	if (pm->clientmaxspeed > 0.0f && pm->clientmaxspeed < max)
		max = pm->clientmaxspeed;
	if (speed > max)
		speed = max;
	if (pm->flags & (int)ENTFLAG_DUCKING)
		speed *= DUCK_SPEED;
	*wishspeed = speed;
}

void PMove_Init(struct playermove_s *ppmove)
{
	(void)ppmove; /* the record is handed in again with every move */
}

void PMove_Move(struct playermove_s *pm, qboolean server)
{
	(void)server;
	if (!pm || !pm->movevars || !pm->PM_PlayerTrace || pm->movetype != MOVETYPE_WALK || pm->dead)
		return;
	const float dt = pm->cmd.msec * 0.001f;
	if (dt <= 0.0f)
		return;

	CategorizePosition(pm);
	Duck(pm);

	if ((pm->cmd.buttons & IN_JUMP) && !(pm->oldbuttons & IN_JUMP) && pm->onground != -1)
	{
		pm->velocity[2] = JUMP_SPEED;
		pm->onground = -1;
	}
	pm->oldbuttons = pm->cmd.buttons;

	vec3_t wishdir;
	float wishspeed;
	WishVelocity(pm, wishdir, &wishspeed);

	if (pm->onground != -1)
	{
		pm->velocity[2] = 0.0f;
		Friction(pm, dt);
		Accelerate(pm, wishdir, wishspeed, Var(pm->movevars->accelerate, 10.0f), wishspeed, dt);
		WalkMove(pm, dt);
	}
	else
	{
		Accelerate(pm, wishdir, wishspeed, Var(pm->movevars->airaccelerate, 10.0f), AIR_WISH_LIMIT, dt);
		const float g = Var(pm->movevars->gravity, 800.0f) * Var(pm->gravity, 1.0f);
		pm->velocity[2] -= g * dt * 0.5f;
		SlideMove(pm, dt);
		pm->velocity[2] -= g * dt * 0.5f;
	}

	const float maxvel = Var(pm->movevars->maxvelocity, 2000.0f);
	for (int i = 0; i < 3; i++)
	{
		if (pm->velocity[i] > maxvel)
			pm->velocity[i] = maxvel;
		else if (pm->velocity[i] < -maxvel)
			pm->velocity[i] = -maxvel;
	}

	CategorizePosition(pm);
	if (pm->onground != -1 && pm->velocity[2] < 0.0f)
		pm->velocity[2] = 0.0f;
}

/* --- bots ---------------------------------------------------------------------- */

typedef struct
{
	float yaw;
	int since_turn; /* commands run since it last turned */
} bot_state_t;

static bot_state_t bots[64];

/*
 * Every player is put at the same spawn point, and players block each other:
 * one put in where another stands takes the nearest free place on the rings
 * of hull-wide steps around it, or stays when none of them is free.
 */
static void StepOffOthers(const enginefuncs_t *eng, edict_t *player)
{
	const float step = 40.0f; /* a hull's width and some room */
	float base[3];
	memcpy(base, player->v.origin, sizeof(base));
	for (int ring = 0; ring <= 4; ring++)
		for (int dx = -ring; dx <= ring; dx++)
			for (int dy = -ring; dy <= ring; dy++)
			{
				if (dx != -ring && dx != ring && dy != -ring && dy != ring)
					continue; /* on an inner ring, tried before */
				const float at[3] = { base[0] + (float)dx * step, base[1] + (float)dy * step, base[2] };
				TraceResult tr;
				memset(&tr, 0, sizeof(tr));
				eng->pfnTraceHull(at, at, 0, 1, player, &tr); /* hull 1: a standing player */
				if (!tr.fStartSolid && !tr.fAllSolid)
				{
					eng->pfnSetOrigin(player, at);
					return;
				}
			}
}

void PMove_PlaceAtSpawn(const enginefuncs_t *eng, edict_t *player)
{
	edict_t *spot = eng->pfnFindEntityByString(NULL, "classname", "info_player_deathmatch");
	if (!spot || eng->pfnEntOffsetOfPEntity(spot) == 0)
		spot = eng->pfnFindEntityByString(NULL, "classname", "info_player_start");
	if (spot && eng->pfnEntOffsetOfPEntity(spot) != 0)
		eng->pfnSetOrigin(player, spot->v.origin);
	StepOffOthers(eng, player);
}

const float pmove_player_mins[3] = { -16.0f, -16.0f, -36.0f };
const float pmove_player_maxs[3] = { 16.0f, 16.0f, 36.0f };

void PMove_PutPlayer(const enginefuncs_t *eng, edict_t *player, const char *model)
{
	entvars_t *pev = &player->v;

	pev->classname = eng->pfnAllocString("player");
	pev->solid = SOLID_SLIDEBOX;
	pev->movetype = MOVETYPE_WALK;
	pev->health = 100.0f;
	pev->takedamage = 1.0f;
	pev->flags |= (int)ENTFLAG_CLIENT;
	pev->view_ofs[2] = STAND_VIEW;
	if (model)
		eng->pfnSetModel(player, model);
	eng->pfnSetSize(player, pmove_player_mins, pmove_player_maxs); /* after the model, whose box it replaces */
	PMove_PlaceAtSpawn(eng, player);
}

static void BotWalk(const enginefuncs_t *eng, globalvars_t *globals, edict_t *bot, int slot)
{
	bot_state_t *st = &bots[slot];
	int msec = (int)(globals->frametime * 1000.0f + 0.5f);

	if (msec <= 0)
		return;
	if (msec > BOT_MAX_MSEC)
		msec = BOT_MAX_MSEC;

	/* a wall holds it: try the next way, once it had time to get going */
	const float speed2 = bot->v.velocity[0] * bot->v.velocity[0] + bot->v.velocity[1] * bot->v.velocity[1];
	if (++st->since_turn > BOT_TURN_AFTER && speed2 < BOT_STUCK_SPEED * BOT_STUCK_SPEED)
	{
		st->yaw = fmodf(st->yaw + 90.0f, 360.0f);
		st->since_turn = 0;
	}
	const float angles[3] = { 0.0f, st->yaw, 0.0f };
	eng->pfnRunPlayerMove(bot, angles, BOT_SPEED, 0.0f, 0.0f, 0, 0, (byte)msec);
}

void PMove_StartFrame(const enginefuncs_t *eng, globalvars_t *globals)
{
	static float next_report;

	if (!eng || !globals || !eng->pfnPEntityOfEntIndex)
		return;
	const int report = globals->time >= next_report || globals->time + 2.0f * REPORT_INTERVAL < next_report;
	if (report)
		next_report = globals->time + REPORT_INTERVAL;

	for (int i = 1; i <= globals->maxClients && i <= (int)(sizeof(bots) / sizeof(bots[0])); i++)
	{
		edict_t *e = eng->pfnPEntityOfEntIndex(i);
		if (!e || e->free)
			continue;
		if ((unsigned)e->v.flags & ENTFLAG_FAKE_CLIENT)
		{
			if (e->v.movetype != MOVETYPE_WALK)
			{
				PMove_PutPlayer(eng, e, NULL); /* the engine gives bots the player model */
				memset(&bots[i - 1], 0, sizeof(bots[0]));
			}
			BotWalk(eng, globals, e, i - 1);
		}
		if (report && e->v.movetype == MOVETYPE_WALK && eng->pfnAlertMessage)
			eng->pfnAlertMessage(at_console, "origin %s %.1f %.1f %.1f\n", eng->pfnSzFromIndex(e->v.netname),
				e->v.origin[0], e->v.origin[1], e->v.origin[2]);
	}
}
