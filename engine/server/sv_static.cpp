/*
 * sv_static.cpp - the entity baselines, rebuilt at every level activation:
 * one per edict in use, as the library fills it, kept in svs.baselines for
 * the snapshots to code against. Static entities and decals come with later
 * work on static entities.
 */
#include "server.h"
#include "sv_game.h"
#include "const.h"

#include <string.h>

static void SV_BaselineForEntity(edict_t *ent)
{
	const int index = NUM_FOR_EDICT(ent);
	const unsigned flags = (unsigned)ent->v.flags;
	const float *mins, *maxs;
	int modelindex, player;

	if ((flags & ENTFLAG_CLIENT) && index >= 1 && index - 1 < sv_maxclients->integer && svs.clients)
	{
		const sv_client_t *cl = &svs.clients[index - 1];
		const int hull = (flags & ENTFLAG_DUCKING) ? 1 : 0;
		modelindex = cl->modelindex ? cl->modelindex : ent->v.modelindex;
		mins = svgame.player_mins[hull];
		maxs = svgame.player_maxs[hull];
		player = 1;
	}
	else
	{
		if (ent->v.effects == 128 || !ent->v.modelindex)
			return; /* not drawn */
		const char *model = SV_GetString(ent->v.model);
		if (!model || !model[0])
			return;
		modelindex = ent->v.modelindex;
		mins = ent->v.mins;
		maxs = ent->v.maxs;
		player = 0;
	}

	entity_state_t state;
	memset(&state, 0, sizeof(state));
	state.number = index;
	svgame.dllFuncs.pfnCreateBaseline(player, index, &state, ent, modelindex, mins, maxs);
	state.entityType = (flags & ENTFLAG_CUSTOM_ENTITY) ? 2 : 1;
	svs.baselines[index] = state;
}

void SV_CreateBaseline(void)
{
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (!ent->free)
			SV_BaselineForEntity(ent);
	}
	svgame.dllFuncs.pfnCreateInstancedBaselines();
}
