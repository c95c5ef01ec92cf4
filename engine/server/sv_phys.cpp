/*
 * sv_phys.cpp - the physics frame, least form: the library's frame calls,
 * thinking for every non-client edict, freeing what the library marked for
 * removal and trimming the edict high-water mark. Later work on physics
 * completes it with the movers of each movement type, base velocity, light
 * styles, the sky rotation and the library's physics hooks.
 */
#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "host_error.h"
#include "const.h"

qboolean SV_RunThink(edict_t *ent)
{
	if ((unsigned)ent->v.flags & ENTFLAG_REMOVE)
	{
		SV_FreeEdict(ent);
		return !ent->free;
	}

	float thinktime = ent->v.nextthink;
	if (thinktime <= 0.0f || thinktime > sv.time + com.frametime)
		return true;

	if (thinktime < sv.time)
		thinktime = (float)sv.time; /* never in the past */
	ent->v.nextthink = 0.0f;
	svgame.globals->time = thinktime;
	svgame.dllFuncs.pfnThink(ent);

	if ((unsigned)ent->v.flags & ENTFLAG_REMOVE)
		SV_FreeEdict(ent);
	return !ent->free;
}

void SV_Physics(void)
{
	svgame.globals->time = (float)sv.time;
	svgame.dllFuncs.pfnStartFrame();

	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (ent->free)
			continue;
		if (i > 0 && i <= svgame.globals->maxClients)
			continue; /* players move by their own commands */

		if (svgame.physFuncs.SV_PhysicsEntity && svgame.physFuncs.SV_PhysicsEntity(ent))
			continue;

		if (svgame.globals->force_retouch != 0.0f)
			SV_LinkEdict(ent, true);

		SV_RunThink(ent);

		if (sv.state == ss_active && !ent->free && ((unsigned)ent->v.flags & ENTFLAG_REMOVE))
			SV_FreeEdict(ent);
	}

	if (svgame.physFuncs.SV_EndFrame)
		svgame.physFuncs.SV_EndFrame();

	while (svgame.numEntities > 1 && EDICT_NUM(svgame.numEntities - 1)->free)
		svgame.numEntities--;

	if (svgame.globals->force_retouch != 0.0f)
		svgame.globals->force_retouch -= 1.0f;
}
