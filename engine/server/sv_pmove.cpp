/*
 * sv_pmove.cpp - player-move hosting, least form: the set-up of the shared
 * player-move record when the library is bound (the player boxes, the
 * movement variables, the library's own set-up) and the clearing of its
 * entity lists at level end. Later work on player movement completes it with
 * the callbacks, the entity lists and the running of movement commands.
 */
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "mathlib.h"
#include "gameinfo.h"

void SV_InitClientMove(void)
{
	playermove_t *pm = svgame.pmove;

	pm->server = true;
	pm->movevars = &svgame.movevars;
	pm->runfuncs = false;

	/* the game description's boxes, unless the library has its own */
	for (int i = 0; i < MAX_PLAYER_HULLS; i++)
	{
		VectorCopy(SI.GameInfo->client_mins[i], svgame.player_mins[i]);
		VectorCopy(SI.GameInfo->client_maxs[i], svgame.player_maxs[i]);
		if (svgame.dllFuncs.pfnGetHullBounds(i, svgame.player_mins[i], svgame.player_maxs[i]))
			MsgDev(D_NOTE, "SV: hull%i, player_mins: %g %g %g, player_maxs: %g %g %g\n", i, svgame.player_mins[i][0],
				svgame.player_mins[i][1], svgame.player_mins[i][2], svgame.player_maxs[i][0], svgame.player_maxs[i][1],
				svgame.player_maxs[i][2]);
	}

	for (int i = 0; i < MAX_PLAYER_HULLS; i++)
	{
		VectorCopy(svgame.player_mins[i], pm->player_mins[i]);
		VectorCopy(svgame.player_maxs[i], pm->player_maxs[i]);
	}

	svgame.dllFuncs.pfnPM_Init(pm);
}

void SV_ClearPhysEnts(void)
{
	if (!svgame.pmove)
		return;
	svgame.pmove->numtouch = 0;
	svgame.pmove->numvisent = 0;
	svgame.pmove->nummoveent = 0;
	svgame.pmove->numphysent = 0;
}
