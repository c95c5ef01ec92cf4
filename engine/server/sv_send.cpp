/*
 * sv_send.cpp - what reaches each client at the end of a frame: the
 * level-wide buffers copied into every client, then, for each client whose
 * update interval has passed and whose rate allows a packet, its reliable
 * stream and, once spawned, a datagram with its snapshot (sv_snapshot.cpp).
 * A packet the rate refuses counts as choke, reported in the next snapshot.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "sv_snapshot.h"
#include "system.h"
#include "com_state.h"
#include "cvar.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"
#include "random.h"

#define SV_DATAGRAM_SIZE 80000

// Works in two passes: the first adds pending updates to the level-wide buffers, the second copies
// those buffers to the clients, so whatever one client triggers reaches the others in the same
// frame.
void SV_UpdateToReliableMessages(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (!cl->edict || cl->state != cs_spawned)
			continue;
		if (cl->sendinfo)
		{
			cl->sendinfo = false;
			// Goes into the shared buffer because the other clients need it too, while the
			// movevars below go to the requesting client's own stream.
			SV_FullClientUpdate(cl, &sv.reliable_datagram);
		}
		if (cl->sendmovevars)
		{
			cl->sendmovevars = false;
			SV_FullUpdateMovevars(cl, &cl->netchan.message);
		}
	}

	if (sv.write_bad_message && Com_RandomLong(0, 512) == 404)
	{
		/* the operator's deliberate fault for testing the clients' error path */
		BF_WriteByte(&sv.datagram, svc_bad);
		BF_WriteLong(&sv.datagram, Com_RandomLong(0, 0x7FFFFFFF));
		BF_WriteString(&sv.datagram, com.finalmsg);
		sv.write_bad_message = false;
	}

	// An overflowed buffer is dropped whole before the copying, so clients miss one frame of
	// unreliable messages instead of parsing a cut one.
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
		// Lengths are in bits because a message may end inside a byte.
		BF_WriteBits(&cl->netchan.message, BF_GetData(&sv.reliable_datagram), BF_GetNumBitsWritten(&sv.reliable_datagram));
		BF_WriteBits(&cl->datagram, BF_GetData(&sv.datagram), BF_GetNumBitsWritten(&sv.datagram));
		if (cl->sptv_proxy)
			BF_WriteBits(&cl->datagram, BF_GetData(&sv.spectator_datagram), BF_GetNumBitsWritten(&sv.spectator_datagram));
	}

	// Cleared only after the last client has its copy; left filled, the same messages would go out
	// again next frame.
	BF_Clear(&sv.reliable_datagram);
	BF_Clear(&sv.datagram);
	BF_Clear(&sv.spectator_datagram);
}

qboolean SV_ShouldUpdatePing(sv_client_t *cl)
{
	// A true result also starts the next two-second wait: granted at 10.0, a call at 12.0 still
	// fails and one just after it succeeds.
	if (com.realtime <= cl->next_checkpingtime)
		return false;
	cl->next_checkpingtime = com.realtime + 2.0;
	return true;
}

void SV_EmitPings(sizebuf_t *msg)
{
	BF_WriteByte(msg, svc_updatepings);
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		const sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned)
			continue;
		// A set bit announces each entry of 5 + 12 + 7 bits and a zero bit ends the list, so two
		// spawned clients take 8 + 2 * 25 + 1 = 59 bits.
		BF_WriteOneBit(msg, 1);
		BF_WriteUBitLongExt(msg, (uint32_t)i, 5, true);
		BF_WriteUBitLongExt(msg, (uint32_t)(int)cl->ping, 12, true);
		BF_WriteUBitLongExt(msg, (uint32_t)cl->packet_loss, 7, true);
	}
	BF_WriteOneBit(msg, 0);
}

void SV_SendClientDatagram(sv_client_t *cl)
{
	static byte buffer[SV_DATAGRAM_SIZE];
	sizebuf_t msg;

	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);
	BF_InitExt(&msg, "Datagram", buffer, sizeof(buffer), -1);

	BF_WriteByte(&msg, svc_time);
	BF_WriteFloat(&msg, (float)sv.time);
	if (cl->frames)
	{
		SV_WriteClientdataToMessage(cl, &msg);
		SV_WriteEntitiesToClient(cl, &msg);
	}

	// Only the accumulated messages are lost here; the time and snapshot already written still go
	// out.
	if (BF_CheckOverflow(&cl->datagram))
		MsgDev(D_WARN, "datagram overflowed for %s\n", cl->name);
	else
		BF_WriteBits(&msg, BF_GetData(&cl->datagram), BF_GetNumBitsWritten(&cl->datagram));
	BF_Clear(&cl->datagram);

	if (BF_CheckOverflow(&msg))
	{
		MsgDev(D_WARN, "msg overflowed for %s\n", cl->name);
		// The transmit below then carries no datagram bits, but the channel still gets its turn to
		// send reliable data.
		BF_Clear(&msg);
	}
	Netchan_TransmitBits(&cl->netchan, BF_GetNumBitsWritten(&msg), BF_GetData(&msg));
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
		// Costs the client one turn; its buffers and send_message keep their contents for the next
		// frame.
		if (cl->skip_message)
		{
			cl->skip_message = false;
			continue;
		}
		if (Cvar_VariableValue("host_limitlocal") == 0.0f && NET_IsLocalAddress(cl->netchan.remote_address))
			cl->send_message = true;
		if (cl->state == cs_spawned)
		{
			// Measured from the end of this frame: due at 10.05 with realtime 10.00 and frametime
			// 0.06 gives -0.01, so it sends. A due time over two seconds ahead is disregarded, so
			// it cannot silence the client.
			const float d = (float)(cl->next_messagetime - (com.realtime + com.frametime));
			if (d <= 0.0f || d > 2.0f)
				cl->send_message = true;
		}

		// Lost reliable data cannot be skipped over, so the client is dropped. This branch
		// bypasses the interval and silence tests, and the zero cleartime lifts the rate wait for
		// a last packet.
		if (BF_CheckOverflow(&cl->netchan.message))
		{
			BF_Clear(&cl->netchan.message);
			BF_Clear(&cl->datagram);
			SV_BroadcastPrintf(PRINT_HIGH, "%s overflowed\n", cl->name);
			MsgDev(D_WARN, "reliable overflow for %s\n", cl->name);
			SV_DropClient(cl);
			cl->send_message = true;
			cl->netchan.cleartime = 0.0;
		}
		else
		{
			if (!cl->send_message)
				continue;
			if (com.realtime - cl->netchan.last_received > sv_failuretime->value)
			{
				cl->send_message = false;
				continue;
			}
		}

		if (!Netchan_CanPacket(&cl->netchan))
		{
			// send_message stays set, so the packet is tried again next frame without waiting for
			// another interval.
			cl->chokecount++;
			continue;
		}
		cl->send_message = false;
		cl->next_messagetime = com.realtime + com.frametime + cl->cl_updaterate;
		if (cl->state == cs_spawned)
			SV_SendClientDatagram(cl);
		else
		{
			// Clients not yet spawned also receive the level-wide datagram; discarding it here
			// keeps it from piling up, and the empty transmit carries only the reliable stream.
			BF_Clear(&cl->datagram);
			Netchan_Transmit(&cl->netchan, 0, NULL);
		}
	}

	svs.currentPlayer = NULL;
	svs.currentPlayerNum = 0;
}

// Overrides only the update interval; skipped turns, silent clients and the rate limit still hold
// packets back.
void SV_SendMessagesToAll(void)
{
	if (sv.state == ss_dead || !svs.clients)
		return;
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_connected || cl->state == cs_spawned)
			cl->send_message = true;
	}
	SV_SendClientMessages();
}

void SV_SkipUpdates(void)
{
	if (sv.state == ss_dead || !svs.clients)
		return;
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_spawned && !cl->fakeclient)
			cl->skip_message = true;
	}
}
