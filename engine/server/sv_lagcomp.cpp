/*
 * sv_lagcomp.cpp - lag compensation: before a client's command the other
 * players are moved to where that client saw them, interpolated between two
 * frames of its snapshot history, and after the command put back unless the
 * command itself moved them. svgame.interp holds one record per slot; the
 * records and has_update are valid only between a set-up and its restore.
 */
#include "sv_lagcomp.h"
#include "sv_game.h"
#include "sv_snapshot.h"
#include "system.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"

#include <math.h>
#include <string.h>

static qboolean has_update; /* a move-back is in effect for the current command */

#define UNLAG_MAX_LATENCY 1.5f /* seconds of latency compensated at most */
#define UNLAG_MAX_LERP    0.1f /* seconds of the client's interpolation delay at most */
#define UNLAG_MAX_AGE     1.0  /* the older frame may lie at most this far before the target */

qboolean SV_ShouldUnlagForPlayer(sv_client_t *cl)
{
	if (!cl || sv_unlag->value == 0.0f || sv_maxclients->integer <= 1)
		return false;
	return cl->state == cs_spawned && cl->local_weapons && cl->lag_compensation;
}

static qboolean SV_UnlagAllowed(sv_client_t *cl)
{
	return svgame.dllFuncs.pfnAllowLagCompensation() && SV_ShouldUnlagForPlayer(cl);
}

static void SV_ClearInterp(void)
{
	has_update = false;
	memset(svgame.interp, 0, sizeof(svgame.interp));
}

/* the slot of a player other than cl, spawned, for an entity number; -1 otherwise */
static int SV_OtherPlayerSlot(sv_client_t *cl, int number)
{
	if (number < 1 || number > sv_maxclients->integer)
		return -1;
	sv_client_t *other = &svs.clients[number - 1];
	if (other == cl || other->state != cs_spawned || !other->edict)
		return -1;
	return number - 1;
}

/* the marks taken from one frame while the history is walked: dead, flagged
   and teleported players are left where they are */
static void SV_MarkFrame(const client_frame_t *frame)
{
	for (int i = 0; i < frame->num_entities; i++)
	{
		const entity_state_t *state = SV_RingState(frame->first_entity + i);
		if (state->number < 1 || state->number > sv_maxclients->integer)
			continue;
		sv_interp_t *lerp = &svgame.interp[state->number - 1];
		if (lerp->nointerp)
			continue;
		if (state->health <= 0 || ((unsigned)state->effects & EFFECT_NOINTERP))
			lerp->nointerp = true;
		if (!lerp->firstframe)
			lerp->firstframe = true;
		else if (SV_UnlagCheckTeleport(state->origin, lerp->finalpos))
			lerp->nointerp = true;
		VectorCopy(state->origin, lerp->finalpos);
	}
}

static float SV_UnlagTarget(sv_client_t *cl)
{
	float latency = cl->latency < UNLAG_MAX_LATENCY ? cl->latency : UNLAG_MAX_LATENCY;
	if (sv_maxunlag->value != 0.0f)
	{
		if (sv_maxunlag->value < 0.0f)
			Cvar_SetFloat("sv_maxunlag", 0.0f);
		if (latency > sv_maxunlag->value)
			latency = sv_maxunlag->value;
	}

	float lerp = cl->lastcmd.lerp_msec * 0.001f;
	if (lerp > UNLAG_MAX_LERP)
		lerp = UNLAG_MAX_LERP;
	if (lerp < (float)cl->cl_updaterate)
		lerp = (float)cl->cl_updaterate;

	double target = com.realtime - latency - lerp + sv_unlagpush->value;
	if (target > com.realtime)
		target = com.realtime;
	return (float)target;
}

static void SV_MovePlayerBack(sv_client_t *cl, const entity_state_t *older, client_frame_t *newer, float frac, int index)
{
	const int slot = SV_OtherPlayerSlot(cl, older->number);
	if (slot < 0)
		return;
	sv_interp_t *lerp = &svgame.interp[slot];
	if (lerp->nointerp)
		return;
	if (!lerp->active)
	{
		MsgDev(D_ERROR, "SV_SetupMoveInterpolate: tried to store off position of bogus player %i/%s\n", index,
			svs.clients[slot].name);
		return;
	}

	const entity_state_t *next = SV_FindEntInPack(older->number, newer);
	const float *to = next ? next->origin : older->origin;
	vec3_t pos;
	for (int j = 0; j < 3; j++)
		pos[j] = older->origin[j] + (to[j] - older->origin[j]) * frac;
	VectorCopy(pos, lerp->curpos);
	VectorCopy(pos, lerp->newpos);

	edict_t *ent = svs.clients[slot].edict;
	if (!VectorCompare(pos, ent->v.origin))
	{
		VectorCopy(pos, ent->v.origin);
		SV_LinkEdict(ent, false);
		lerp->moving = true;
	}
}

void SV_SetupMoveInterpolant(sv_client_t *cl)
{
	SV_ClearInterp();
	if (!cl || !cl->frames || !svs.packet_entities || !SV_UnlagAllowed(cl))
		return;
	has_update = true;

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *other = &svs.clients[i];
		if (other == cl || other->state != cs_spawned || !other->edict)
			continue;
		sv_interp_t *lerp = &svgame.interp[i];
		lerp->active = true;
		VectorCopy(other->edict->v.origin, lerp->oldpos);
		VectorCopy(other->edict->v.absmin, lerp->mins);
		VectorCopy(other->edict->v.absmax, lerp->maxs);
	}

	const float target = SV_UnlagTarget(cl);
	client_frame_t *older = NULL, *newer = NULL;
	for (int k = 1; k <= SV_UPDATE_BACKUP; k++)
	{
		client_frame_t *frame = SV_ClientFrame(cl, cl->netchan.outgoing_sequence - k);
		if (!SV_FrameEntitiesValid(frame))
			break; /* its states were written over: nothing older to go by */
		SV_MarkFrame(frame);
		if (frame->senttime < target)
		{
			older = frame;
			break;
		}
		newer = frame;
	}
	if (!older || target - older->senttime > UNLAG_MAX_AGE)
	{
		SV_ClearInterp();
		return;
	}

	float frac = 0.0f;
	if (!newer)
		newer = older;
	else if (newer->senttime != older->senttime)
	{
		frac = (float)((target - older->senttime) / (newer->senttime - older->senttime));
		frac = frac < 0.0f ? 0.0f : (frac > 1.0f ? 1.0f : frac);
	}

	for (int i = 0; i < older->num_entities; i++)
	{
		const entity_state_t *state = SV_RingState(older->first_entity + i);
		SV_MovePlayerBack(cl, state, newer, frac, i);
	}
}

void SV_RestoreMoveInterpolant(sv_client_t *cl)
{
	if (!has_update)
		return;
	if (!SV_UnlagAllowed(cl))
		return;

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *other = &svs.clients[i];
		sv_interp_t *lerp = &svgame.interp[i];
		if (other == cl || other->state != cs_spawned || !other->edict || !lerp->moving)
			continue;
		if (VectorCompare(lerp->oldpos, lerp->newpos))
			continue;
		if (!lerp->active)
		{
			MsgDev(D_ERROR, "SV_RestoreMoveInterpolant: tried to restore 'inactive' player %i/%s\n", i, other->name);
			continue;
		}
		/* a player the command itself moved keeps where it was moved to */
		edict_t *ent = other->edict;
		if (VectorCompare(ent->v.origin, lerp->curpos))
		{
			VectorCopy(lerp->oldpos, ent->v.origin);
			SV_LinkEdict(ent, false);
		}
	}
}

void SV_GetTrueOrigin(sv_client_t *cl, int playernum, vec3_t origin)
{
	if (playernum < 0 || playernum >= MAX_SV_CLIENTS || !SV_ShouldUnlagForPlayer(cl))
		return;
	const sv_interp_t *lerp = &svgame.interp[playernum];
	if (lerp->active && lerp->moving)
		VectorCopy(lerp->oldpos, origin);
}

void SV_GetTrueMinMax(sv_client_t *cl, int playernum, vec3_t mins, vec3_t maxs)
{
	if (playernum < 0 || playernum >= MAX_SV_CLIENTS || !SV_ShouldUnlagForPlayer(cl))
		return;
	const sv_interp_t *lerp = &svgame.interp[playernum];
	if (lerp->active && lerp->moving)
	{
		VectorCopy(lerp->mins, mins);
		VectorCopy(lerp->maxs, maxs);
	}
}

entity_state_t *SV_FindEntInPack(int number, client_frame_t *frame)
{
	if (!frame || !svs.packet_entities || svs.num_client_entities <= 0)
		return NULL;
	for (int i = 0; i < frame->num_entities; i++)
	{
		entity_state_t *state = SV_RingState(frame->first_entity + i);
		if (state->number == number)
			return state;
	}
	return NULL;
}

qboolean SV_UnlagCheckTeleport(const vec3_t oldpos, const vec3_t newpos)
{
	for (int i = 0; i < 3; i++)
	{
		if (fabsf(oldpos[i] - newpos[i]) > UNLAG_TELEPORT_DIST)
			return true;
	}
	return false;
}
