/*
 * sv_frame.cpp - sending, least form: each frame the level-wide reliable and
 * unreliable buffers are copied into every connected client and emptied, and
 * a client that is due gets its reliable stream. Later work on snapshots
 * completes it with the datagrams of spawned clients (entities, player data,
 * events, pings) and their frame history.
 */
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "com_state.h"
#include "const.h"
#include "net_buffer.h"
#include "netchan.h"

static void SV_UpdateToReliableMessages(void)
{
	if (BF_CheckOverflow(&sv.datagram))
	{
		MsgDev(D_ERROR, "sv.datagram overflowed!\n");
		BF_Clear(&sv.datagram);
	}
	if (BF_CheckOverflow(&sv.spectator_datagram))
	{
		MsgDev(D_ERROR, "sv.spectator_datagram overflowed!\n");
		BF_Clear(&sv.spectator_datagram);
	}

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if ((cl->state != cs_connected && cl->state != cs_spawned) || cl->fakeclient)
			continue;
		BF_WriteBits(&cl->netchan.message, BF_GetData(&sv.reliable_datagram), BF_GetNumBitsWritten(&sv.reliable_datagram));
		BF_WriteBits(&cl->datagram, BF_GetData(&sv.datagram), BF_GetNumBitsWritten(&sv.datagram));
		if (cl->sptv_proxy)
			BF_WriteBits(&cl->datagram, BF_GetData(&sv.spectator_datagram), BF_GetNumBitsWritten(&sv.spectator_datagram));
	}

	BF_Clear(&sv.reliable_datagram);
	BF_Clear(&sv.datagram);
	BF_Clear(&sv.spectator_datagram);
}

void SV_SendClientMessages(void)
{
	svs.currentPlayer = NULL;
	svs.currentPlayerNum = 0;
	if (sv.state == ss_dead || !svs.clients)
		return;

	SV_UpdateToReliableMessages();

	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || cl->fakeclient)
			continue;
		if (cl->skip_message)
		{
			cl->skip_message = false;
			continue;
		}
		if (!cl->send_message || !Netchan_CanPacket(&cl->netchan))
			continue;
		cl->send_message = false;
		cl->next_messagetime = com.realtime + com.frametime + cl->cl_updaterate;
		BF_Clear(&cl->datagram); /* the datagram goes out with the snapshots of later work */
		Netchan_Transmit(&cl->netchan, 0, NULL);
	}
}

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
