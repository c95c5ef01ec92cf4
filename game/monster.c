/*
 * monster.c - the sample game's walking monster. It holds no state of its
 * own: its goal is its euser1, found at its first thought (the goal may
 * spawn after it), and iuser1 remembers that it has arrived. Steps, chase
 * and ground test are the engine's, reached through its function table.
 */
#include <stddef.h>
#include <math.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "monster.h"

#define MONSTER_THINK   0.1f  /* seconds between steps */
#define MONSTER_STEP    8.0f  /* units a step: 80 a second */
#define MONSTER_ARRIVED 24.0f /* this close to the goal it stops */
#define MOVETYPE_STEP   4
#define SOLID_SLIDEBOX  3

static const vec3_t monster_mins = { -16.0f, -16.0f, -36.0f };
static const vec3_t monster_maxs = { 16.0f, 16.0f, 36.0f };

static const char *Name(const edict_t *pent, const globalvars_t *globals)
{
	return globals->pStringBase + pent->v.classname;
}

static edict_t *FindGoal(edict_t *pent, const enginefuncs_t *eng, const globalvars_t *globals)
{
	edict_t *goal = NULL;
	if (pent->v.target)
		goal = eng->pfnFindEntityByString(NULL, "targetname", globals->pStringBase + pent->v.target);
	if (!goal || eng->pfnEntOffsetOfPEntity(goal) == 0)
		goal = eng->pfnFindEntityByString(NULL, "classname", "info_player_start");
	return goal && eng->pfnEntOffsetOfPEntity(goal) != 0 ? goal : NULL;
}

void Monster_Spawn(edict_t *pent, const enginefuncs_t *eng, globalvars_t *globals)
{
	pent->v.solid = SOLID_SLIDEBOX;
	pent->v.movetype = MOVETYPE_STEP;
	pent->v.flags |= (int)ENTFLAG_MONSTER;
	pent->v.health = 20.0f;
	pent->v.ideal_yaw = pent->v.angles[1];
	pent->v.yaw_speed = 90.0f;
	eng->pfnSetSize(pent, monster_mins, monster_maxs);
	if (eng->pfnDropToFloor(pent) < 1)
		eng->pfnAlertMessage(at_console, "monster %s finds no floor\n", Name(pent, globals));
	eng->pfnAlertMessage(at_console, "monster %s at %.0f %.0f %.0f light %d\n", Name(pent, globals),
		pent->v.origin[0], pent->v.origin[1], pent->v.origin[2], eng->pfnGetEntityIllum(pent));
	pent->v.nextthink = globals->time + MONSTER_THINK;
}

void Monster_Think(edict_t *pent, int thinks, const enginefuncs_t *eng, globalvars_t *globals)
{
	pent->v.nextthink = globals->time + MONSTER_THINK;
	if (!pent->v.euser1)
		pent->v.euser1 = FindGoal(pent, eng, globals);
	edict_t *goal = pent->v.euser1;
	if (!goal || pent->v.iuser1)
		return;

	vec3_t to;
	for (int i = 0; i < 3; i++)
		to[i] = goal->v.origin[i] - pent->v.origin[i];
	if (sqrtf(to[0] * to[0] + to[1] * to[1]) < MONSTER_ARRIVED)
	{
		pent->v.iuser1 = 1;
		eng->pfnAlertMessage(at_console, "monster %s reached %.0f %.0f %.0f on floor %d\n", Name(pent, globals),
			pent->v.origin[0], pent->v.origin[1], pent->v.origin[2], eng->pfnEntIsOnFloor(pent));
		return;
	}

	/* face the goal when the way is free; the engine's chase turns it otherwise */
	if (thinks == 1)
		pent->v.ideal_yaw = eng->pfnVecToYaw(to);
	eng->pfnMoveToOrigin(pent, goal->v.origin, MONSTER_STEP, 0);
	pent->v.angles[1] = pent->v.ideal_yaw;
	if (thinks % 10 == 0)
		eng->pfnAlertMessage(at_console, "monster %s at %.0f %.0f %.0f\n", Name(pent, globals), pent->v.origin[0],
			pent->v.origin[1], pent->v.origin[2]);
}
