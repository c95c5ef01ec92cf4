/*
 * sv_lagcomp.cpp - lag compensation: moving the other players back to where
 * the commanding client saw them and restoring them after its command.
 * First form: no player is moved yet, and the true positions are the edicts'.
 */
#include "sv_lagcomp.h"
#include "sv_game.h"

#include <math.h>
#include <string.h>

qboolean SV_ShouldUnlagForPlayer(sv_client_t *cl)
{
	(void)cl;
	return false;
}

void SV_SetupMoveInterpolant(sv_client_t *cl)
{
	(void)cl;
	memset(svgame.interp, 0, sizeof(svgame.interp));
}

void SV_RestoreMoveInterpolant(sv_client_t *cl)
{
	(void)cl;
}

void SV_GetTrueOrigin(sv_client_t *cl, int playernum, vec3_t origin)
{
	(void)cl;
	(void)playernum;
	(void)origin;
}

void SV_GetTrueMinMax(sv_client_t *cl, int playernum, vec3_t mins, vec3_t maxs)
{
	(void)cl;
	(void)playernum;
	(void)mins;
	(void)maxs;
}

entity_state_t *SV_FindEntInPack(int number, client_frame_t *frame)
{
	if (!frame || !svs.packet_entities || svs.num_client_entities <= 0)
		return NULL;
	for (int i = 0; i < frame->num_entities; i++)
	{
		entity_state_t *state = &svs.packet_entities[(frame->first_entity + i) % svs.num_client_entities];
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
