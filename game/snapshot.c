/*
 * snapshot.c - the sample game's part of every snapshot: the fat visible and
 * audible sets around the viewer's eyes, which entities a client is sent
 * (anything with a model or a solid box that the sets reach; the client's
 * own player always) and what their states and the player's own data hold.
 */
#include <stddef.h>
#include <string.h>

#include "orvond_types.h"
#include "const.h"
#include "eiface.h"
#include "entity_state.h"
#include "snapshot.h"

static const enginefuncs_t *s_eng; /* the engine's table and globals, bound at the hand-over */
static globalvars_t *s_globals;

/* a state's size read at run time: a clear of a known small size is built
   inline as a string instruction, far slower than the C library's wide
   stores when it runs for every entity of every snapshot */
static volatile size_t s_state_size = sizeof(entity_state_t);

void Snapshot_Bind(const enginefuncs_t *eng, globalvars_t *globals)
{
	s_eng = eng;
	s_globals = globals;
}

static void Copy3(float *dst, const float *src)
{
	dst[0] = src[0];
	dst[1] = src[1];
	dst[2] = src[2];
}

void Snapshot_SetupVisibility(edict_t *pViewEntity, edict_t *pClient, byte **pvs, byte **pas)
{
	const edict_t *view = pViewEntity ? pViewEntity : pClient;
	if (!pvs || !pas)
		return;
	*pvs = *pas = NULL;
	if (!view || !s_eng)
		return;

	float org[3];
	for (int i = 0; i < 3; i++)
		org[i] = view->v.origin[i] + view->v.view_ofs[i];
	*pvs = s_eng->pfnSetFatPVS(org);
	*pas = s_eng->pfnSetFatPAS(org);
}

int Snapshot_AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	byte *pSet)
{
	(void)hostflags;
	if (!state || !ent || !s_eng)
		return 0;
	if (ent != host)
	{
		if (((unsigned)ent->v.effects & EFFECT_NODRAW) || (!ent->v.modelindex && ent->v.solid == SOLID_NOT))
			return 0; /* nothing to draw: spawn points, lights, targets */
		if (!s_eng->pfnCheckVisibility(ent, pSet))
			return 0;
	}

	memset(state, 0, s_state_size);
	state->number = e;
	state->entityType = ENTITY_NORMAL;
	Copy3(state->origin, ent->v.origin);
	Copy3(state->angles, ent->v.angles);
	Copy3(state->mins, ent->v.mins);
	Copy3(state->maxs, ent->v.maxs);
	state->modelindex = ent->v.modelindex;
	state->sequence = ent->v.sequence;
	state->frame = ent->v.frame;
	state->skin = (short)ent->v.skin;
	state->solid = (short)ent->v.solid;
	state->effects = ent->v.effects;
	state->scale = ent->v.scale;
	state->rendermode = ent->v.rendermode;
	state->renderamt = (int)ent->v.renderamt;
	state->rendercolor.r = (byte)ent->v.rendercolor[0];
	state->rendercolor.g = (byte)ent->v.rendercolor[1];
	state->rendercolor.b = (byte)ent->v.rendercolor[2];
	state->renderfx = ent->v.renderfx;
	state->movetype = ent->v.movetype;
	state->animtime = ent->v.animtime;
	state->framerate = ent->v.framerate;
	state->body = ent->v.body;
	state->aiment = ent->v.aiment ? s_eng->pfnIndexOfEdict(ent->v.aiment) : 0;
	state->owner = ent->v.owner ? s_eng->pfnIndexOfEdict(ent->v.owner) : 0;
	state->health = (int)ent->v.health;
	if (player)
	{
		Copy3(state->velocity, ent->v.velocity);
		state->gravity = ent->v.gravity;
		state->friction = ent->v.friction;
		state->team = ent->v.team;
		state->playerclass = ent->v.playerclass;
		state->weaponmodel = ent->v.weaponmodel;
	}
	return 1;
}

void Snapshot_CreateBaseline(int player, int eindex, struct entity_state_s *baseline, edict_t *entity,
	int playermodelindex, const float *player_mins, const float *player_maxs)
{
	if (!baseline || !entity)
		return;
	baseline->number = eindex;
	baseline->entityType = ENTITY_NORMAL;
	Copy3(baseline->origin, entity->v.origin);
	Copy3(baseline->angles, entity->v.angles);
	baseline->solid = (short)entity->v.solid;
	baseline->movetype = entity->v.movetype;
	baseline->rendermode = entity->v.rendermode;
	baseline->renderamt = (int)entity->v.renderamt;
	baseline->renderfx = entity->v.renderfx;
	if (player)
	{
		baseline->modelindex = playermodelindex;
		if (player_mins)
			Copy3(baseline->mins, player_mins);
		if (player_maxs)
			Copy3(baseline->maxs, player_maxs);
	}
	else
	{
		baseline->modelindex = entity->v.modelindex;
		Copy3(baseline->mins, entity->v.mins);
		Copy3(baseline->maxs, entity->v.maxs);
	}
}

void Snapshot_UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd)
{
	(void)sendweapons; /* the sample game has no weapons */
	if (!ent || !cd)
		return;
	Copy3(cd->origin, ent->v.origin);
	Copy3(cd->velocity, ent->v.velocity);
	Copy3(cd->view_ofs, ent->v.view_ofs);
	Copy3(cd->punchangle, ent->v.punchangle);
	cd->flags = ent->v.flags;
	cd->waterlevel = ent->v.waterlevel;
	cd->watertype = ent->v.watertype;
	cd->health = ent->v.health;
	cd->bInDuck = ent->v.bInDuck;
	cd->flDuckTime = (int)ent->v.flDuckTime;
	cd->flTimeStepSound = ent->v.flTimeStepSound;
	cd->flSwimTime = ent->v.flSwimTime;
	cd->maxspeed = ent->v.maxspeed;
	cd->fov = ent->v.fov;
	cd->weaponanim = ent->v.weaponanim;
	cd->pushmsec = ent->v.pushmsec;
	cd->deadflag = ent->v.deadflag;
	if (s_eng && s_eng->pfnGetPhysicsInfoString)
	{
		const char *physinfo = s_eng->pfnGetPhysicsInfoString(ent);
		if (physinfo)
		{
			strncpy(cd->physinfo, physinfo, sizeof(cd->physinfo) - 1);
			cd->physinfo[sizeof(cd->physinfo) - 1] = '\0';
		}
	}
}

/* the engine weighs its own "sv_unlag" too; the game follows the same switch */
int Snapshot_AllowLagCompensation(void)
{
	return s_eng && s_eng->pfnCVarGetFloat && s_eng->pfnCVarGetFloat("sv_unlag") != 0.0f;
}
