/*
 * sv_frame.cpp - what happens to the client slots around a level change:
 * bots leave and players go back to signing on. The per-frame sending is
 * sv_send.cpp.
 */
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "com_state.h"
#include "const.h"
#include "net_buffer.h"
#include "netchan.h"

void SV_InactivateClients(void)
{
	if (sv.state == ss_dead || !svs.clients)
		return;

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || !cl->edict)
			continue;
		if ((unsigned)cl->edict->v.flags & ENTFLAG_FAKE_CLIENT)
		{
			SV_DropClient(cl);
			continue;
		}
		if (cl->state == cs_spawned)
			cl->state = cs_connected;
		BF_Clear(&cl->netchan.message);
	}
}
