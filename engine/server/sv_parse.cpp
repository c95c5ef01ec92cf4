/*
 * sv_parse.cpp - the messages in a connected client's packets: movement
 * commands with their backups and check byte, string commands, the delta
 * base, user info, file requests and variable answers; the ping, latency and
 * command time base derived from them. Each movement command is run by
 * SV_RunCmd (sv_runcmd.cpp).
 */
#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "com_state.h"
#include "const.h"
#include "crclib.h"
#include "crtlib.h"
#include "cvar.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "net_peermsg.h"
#include "netchan.h"
#include "protocol.h"
#include "system.h"
#include "mathlib.h"

#define MAX_QPATH_TEXT 1024 /* a file name or token from a list or a client */

#include <string.h>

#define ENTFLAG_FROZEN_ 0x1000 /* the library holds the player still */

void SV_PrintableCopy(char *dst, const char *src, size_t size)
{
	size_t n = 0;
	if (!size)
		return;
	// Each source byte gives one output byte, so the length is kept unless cut at size - 1. The
	// casts keep bytes above 0x7f, which a signed char would make negative and turn into spaces. A
	// NULL source gives an empty string.
	for (; src && *src && n + 1 < size; src++)
		dst[n++] = ((byte)*src < ' ' || (byte)*src == 0x7f) ? ' ' : *src;
	dst[n] = '\0';
}

static client_frame_t *SV_Frame(sv_client_t *cl, int sequence)
{
	// The history is a ring indexed by the low bits of the sequence, so SV_UPDATE_BACKUP must be a
	// power of two; with 64 frames, sequence 130 lands in frame 2. Callers must handle NULL for a
	// client without frames.
	return cl->frames ? &cl->frames[sequence & (SV_UPDATE_BACKUP - 1)] : NULL;
}

void SV_RefreshUserinfo(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_connected || svs.clients[i].state == cs_spawned)
			svs.clients[i].sendinfo = true;
}

int SV_CalcPing(sv_client_t *cl)
{
	if (cl->fakeclient || !cl->frames)
		return 0;
	int n = 16;
	if (SV_UPDATE_BACKUP < 2)
		n = 0;
	else if (SV_UPDATE_BACKUP < 32)
		n = SV_UPDATE_BACKUP / 2;

	float total = 0.0f;
	int count = 0;
	// Starts one before the acknowledged frame, whereas SV_CalcClientTime includes that frame.
	for (int i = 1; i <= n; i++)
	{
		const client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged - i);
		// Zero marks a frame with no usable measurement; counting it would pull the average down.
		if (frame->ping_time > 0.0f)
		{
			total += frame->ping_time;
			count++;
		}
	}
	// Seconds to whole milliseconds: 0.25 and 0.5 average to 375. No samples gives 0 instead of a
	// division by zero.
	return count ? (int)(total / count * 1000.0f) : 0;
}

float SV_CalcClientTime(sv_client_t *cl)
{
	if (!cl->frames)
		return 0.0f;
	int limit = SV_UPDATE_BACKUP < 16 ? SV_UPDATE_BACKUP : 16;
	int samples = (int)sv_unlagsamples->value;
	// The variable is held between 1 and the smaller of 16 and the history size, so no frame is
	// counted twice.
	if (samples < 1)
		samples = 1;
	if (samples > limit)
		samples = limit;

	float total = 0.0f;
	int count = 0;
	for (int i = 0; i < samples; i++)
	{
		const client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged - i);
		if (frame->ping_time > 0.0f)
		{
			total += frame->ping_time;
			count++;
		}
	}
	if (!count)
		return 0.0f;
	const float average = total / count;

	// These start crossed over, so if none of the recent frames has a ping, hi stays below lo and
	// the stability test is skipped.
	float lo = 9999.0f, hi = -9999.0f;
	const int recent = SV_UPDATE_BACKUP < 4 ? SV_UPDATE_BACKUP : 4;
	for (int i = 0; i < recent; i++)
	{
		const client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged - i);
		if (frame->ping_time <= 0.0f)
			continue;
		if (frame->ping_time < lo)
			lo = frame->ping_time;
		if (frame->ping_time > hi)
			hi = frame->ping_time;
	}
	// Recent pings of 0.05 and 0.30 differ by 0.25, so the average is discarded and 0 is returned.
	if (hi >= lo && hi - lo > 0.2f)
		return 0.0f; /* unstable */
	return average;
}

void SV_EstablishTimeBase(sv_client_t *cl, usercmd_t *cmds, int dropped, int numbackup, int numcmds)
{
	// Adds up the time of the commands about to run and starts the client's clock that far before
	// the end of this frame. With sv.time 10, a frame of 0.05 and two 20 ms commands, the base is
	// 10.01.
	double sum = 0.0;

	if (dropped < 24)
	{
		// Losses beyond the backups are counted at the last command's length: 5 lost with 2
		// backups and a 10 ms last command adds 0.03, then the two backups are added.
		if (dropped > numbackup)
		{
			sum = cl->lastcmd.msec * (double)(dropped - numbackup) / 1000.0;
			dropped = numbackup;
		}
		for (int i = dropped - 1; i >= 0; i--)
			sum += cmds[numcmds + i].msec / 1000.0;
	}
	for (int i = numcmds - 1; i >= 0; i--)
		sum += cmds[i].msec / 1000.0;
	cl->timebase = sv.time + com.frametime - sum;
}

static qboolean SV_FrozenLevel(const edict_t *player)
{
	return sv.paused || sv.loadgame || sv.background || (player->v.flags & ENTFLAG_FROZEN_);
}

void SV_ParseClientMove(sv_client_t *cl, sizebuf_t *msg)
{
	usercmd_t cmds[CLC_MAX_MOVE_COMMANDS];
	usercmd_t nullcmd;

	// On a message being read, the bits "written" are the read position: at bit 80 the check byte
	// is byte 10 and the checked data starts at 11.
	const int checkstart = BF_GetNumBitsWritten(msg) / 8 + 1; /* the byte after the check byte */
	const int checksum = BF_ReadByte(msg);
	cl->packet_loss = BF_ReadByte(msg);
	const int numbackup = BF_ReadByte(msg);
	const int numcmds = BF_ReadByte(msg);
	if (BF_CheckOverflow(msg))
		return; /* the reader drops the client */
	const int total = numbackup + numcmds;
	// Turns the count of lost packets into commands still missing: 2 lost packets and 1 new
	// command leave 2, while 3 new commands leave 0.
	net_drop = net_drop + 1 - numcmds;

	// Both counts come from the packet, so their sum must be checked before cmds is filled.
	if (total > CLC_MAX_MOVE_COMMANDS)
	{
		MsgDev(D_ERROR, "%s sent too many commands: %i\n", cl->name, total);
		SV_DropClient(cl);
		return;
	}

	memset(&nullcmd, 0, sizeof(nullcmd));
	usercmd_t *from = &nullcmd;
	// Commands arrive oldest first, each a delta from the one before, so cmds[0] is the newest and
	// the backups sit from index numcmds up.
	for (int i = total - 1; i >= 0; i--)
	{
		MSG_ReadDeltaUsercmd(msg, from, &cmds[i]);
		from = &cmds[i];
	}
	if (BF_CheckOverflow(msg))
		return;

	// Tested only after decoding, so that the reader stands at the next message in the packet.
	if (cl->state != cs_spawned)
	{
		cl->delta_sequence = -1;
		return;
	}

	if (sv_maxclients->integer != 1)
	{
		// The checked range ends where decoding stopped, so this has to follow the loop above.
		const int length = BF_GetNumBytesWritten(msg) - checkstart;
		const byte computed = CRC32_BlockSequence(BF_GetData(msg) + checkstart, length > 0 ? length : 0, cl->netchan.incoming_sequence);
		// A mismatch discards the commands but keeps the client connected.
		if (computed != (byte)checksum)
		{
			MsgDev(D_ERROR, "SV_UserMove: failed command checksum for %s (%d != %d)\n", cl->name, computed, checksum);
			return;
		}
	}
	if (!total)
		return; /* nothing to run and no newest command */

	edict_t *player = cl->edict;
	if (!SV_IsValidEdict(player))
		return;
	int lost;
	if (SV_FrozenLevel(player))
	{
		// A pause or a load keeps the impulse; a frozen player or a background map clears it.
		const qboolean noimpulse = (player->v.flags & ENTFLAG_FROZEN_) || sv.background;
		for (int i = 0; i < numcmds; i++)
		{
			// Held commands still run, but with no duration or movement.
			cmds[i].msec = 0;
			cmds[i].forwardmove = cmds[i].sidemove = cmds[i].upmove = 0.0f;
			cmds[i].buttons = 0;
			if (noimpulse)
				cmds[i].impulse = 0;
		}
		if (numcmds > 0)
			VectorCopy(cmds[numcmds - 1].viewangles, player->v.v_angle);
		lost = 0;
	}
	else
	{
		lost = net_drop;
		// While fixangle is set, the angles in the command must not replace the ones on the
		// player.
		if (!player->v.fixangle)
			VectorCopy(cmds[0].viewangles, player->v.v_angle);
	}

	player->v.button = cmds[0].buttons;
	player->v.light_level = cmds[0].lightlevel;
	// Must come before the commands run, while lastcmd is still the previous packet's.
	SV_EstablishTimeBase(cl, cmds, lost, numbackup, numcmds);

	/* the player move and the library's callbacks ask whose command runs */
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);

	// Too large a gap is not made up at all; only the new commands run.
	if (lost >= 0 && lost <= CLC_MAX_MAKEUP_CMDS)
	{
		while (lost > numbackup)
		{
			SV_RunCmd(cl, &cl->lastcmd, 0);
			lost--;
		}
		while (lost > 0)
		{
			// Goes from the oldest needed backup to the newest: with 1 new command and 2 lost,
			// cmds[2] runs, then cmds[1].
			const int i = numcmds + lost - 1;
			SV_RunCmd(cl, &cmds[i], cl->netchan.incoming_sequence - i);
			lost--;
		}
	}
	for (int i = numcmds - 1; i >= 0; i--)
		SV_RunCmd(cl, &cmds[i], cl->netchan.incoming_sequence - i);

	cl->lastcmd = cmds[0];
	// Cleared so that repeating this command for a lost one does not press its buttons again.
	cl->lastcmd.buttons = 0;

	client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged);
	if (frame)
	{
		// Takes off half the command's length in seconds: 20 ms removes 0.01.
		frame->latency -= cmds[0].msec / 2000.0f;
		if (frame->latency < 0.0f)
			frame->latency = 0.0f;
	}
	if (player->v.animtime > sv.time + com.frametime)
		player->v.animtime = (float)(sv.time + com.frametime);
}

/* the byte names a frame by its sequence's low byte: only one still in the
   history and actually sent is taken */
static int SV_DeltaBase(sv_client_t *cl, int named)
{
	if (!cl->frames)
		return -1;
	// Distance modulo 256, so a wrapped byte still works: with outgoing sequence 260 and byte 2
	// the distance is 2, which is sequence 258. Distance 0 is the packet not yet sent.
	const int dist = (cl->netchan.outgoing_sequence - named) & 0xFF;
	if (dist < 1 || dist >= SV_UPDATE_BACKUP)
		return -1;
	const int sequence = cl->netchan.outgoing_sequence - dist;
	if (SV_Frame(cl, sequence)->senttime <= 0.0)
		return -1;
	return named;
}

/* the channel asks again for every file it queues by name */
static qboolean SV_AllowSend(netchan_t *chan, const char *file)
{
	(void)chan;
	return SV_FileServable(file);
}

void SV_ParseResourceList(sv_client_t *cl, sizebuf_t *msg)
{
	char name[MAX_QPATH_TEXT];
	// Read before the checks, so a refused request is still consumed from the packet.
	Q_strncpy(name, BF_ReadStringExt(msg, false), sizeof(name));

	if (sv_allow_fragment->value == 0.0f)
	{
		SV_ClientPrintf(cl, PRINT_HIGH, "Direct download not allowed on this sever\n");
		SV_DropClient(cl);
		return;
	}
	if (!SV_FileServable(name))
	{
		if (NET_PeerMessageAllowed(&cl->netchan.remote_address, NETPM_FILE_REFUSED, D_WARN))
		{
			char shown[MAX_QPATH_TEXT];
			SV_PrintableCopy(shown, name, sizeof(shown));
			MsgDev(D_WARN, "%s asked for %s, which is not offered\n", cl->name, shown);
		}
		return;
	}
	Netchan_SetFileHooks(NULL, SV_AllowSend); /* no accept hook: every upload is refused */
	if (Netchan_CreateFileFragments(true, &cl->netchan, name))
		Netchan_FragSend(&cl->netchan);
}

void SV_ParseCvarValue(sv_client_t *cl, sizebuf_t *msg)
{
	char value[256];
	SV_PrintableCopy(value, BF_ReadStringExt(msg, false), sizeof(value));
	// The library need not provide this callback, and the reply is then only logged.
	if (svgame.dllFuncs2.pfnCvarValue && cl->edict)
		svgame.dllFuncs2.pfnCvarValue(cl->edict, value);
	MsgDev(D_AICONSOLE, "Cvar query response: name:%s, value:%s\n", cl->name, value);
}

void SV_ParseCvarValue2(sv_client_t *cl, sizebuf_t *msg)
{
	char name[256], value[256];
	// The reads follow the order on the wire: id, name, value.
	const int id = BF_ReadLong(msg);
	SV_PrintableCopy(name, BF_ReadStringExt(msg, false), sizeof(name));
	SV_PrintableCopy(value, BF_ReadStringExt(msg, false), sizeof(value));
	if (svgame.dllFuncs2.pfnCvarValue2 && cl->edict)
		svgame.dllFuncs2.pfnCvarValue2(cl->edict, id, name, value);
	MsgDev(D_AICONSOLE, "Cvar query response: name:%s, request ID %d, cvar:%s, value:%s\n", cl->name, id, name, value);
}

static void SV_BadMessage(sv_client_t *cl)
{
	MsgDev(D_ERROR, "SV_ReadClientMessage: clc_bad\n");
	SV_DropClient(cl);
}

void SV_ExecuteClientMessage(sv_client_t *cl, sizebuf_t *msg)
{
	char text[BF_MAX_STRING];
	qboolean moved = false;
	int stringcmds = 0;

	client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged);
	if (frame)
	{
		// The round trip less the update interval: sent at 10.0, acknowledged at 10.15 with an
		// interval of 0.05, gives 0.10.
		frame->ping_time = (float)(com.realtime - frame->senttime - cl->cl_updaterate);
		// A frame never sent has no ping, and one with a latency already set is not trusted in the
		// first two seconds after connecting.
		if (frame->senttime == 0.0 || (com.realtime - cl->lastconnect < 2.0 && frame->latency > 0.0f))
		{
			frame->latency = 0.0f;
			frame->ping_time = 0.0f;
		}
	}
	// Follows the ping update above, because the average includes that frame.
	cl->latency = SV_CalcClientTime(cl);
	// Without a clc_delta in this packet, the client has no delta base.
	cl->delta_sequence = -1;
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);

	// Tested again after each message because a handler may drop the client.
	while (cl->state != cs_zombie && cl->state != cs_free)
	{
		if (BF_CheckOverflow(msg))
		{
			SV_BadMessage(cl);
			return;
		}
		if (BF_GetNumBitsLeft(msg) < 8)
			return;

		const int c = BF_ReadByte(msg);
		switch (c)
		{
		case clc_nop:
			break;
		case clc_move:
			if (moved)
				return; /* only the first movement message counts; the rest of the packet is not read */
			moved = true;
			SV_ParseClientMove(cl, msg);
			break;
		case clc_stringcmd:
			SV_PrintableCopy(text, BF_ReadStringExt(msg, false), sizeof(text));
			if (BF_CheckOverflow(msg))
				break; /* the loop drops the client */
			// Commands over the limit are still read, which keeps the reader in step, but are not
			// run.
			if (++stringcmds <= CLC_MAX_STRING_CMDS)
				SV_ExecuteClientCommand(cl, text);
			break;
		case clc_delta:
			cl->delta_sequence = SV_DeltaBase(cl, BF_ReadByte(msg));
			break;
		case clc_resourcelist:
			SV_ParseResourceList(cl, msg);
			break;
		case clc_userinfo:
			/* its values reach the other clients and the console */
			SV_PrintableCopy(text, BF_ReadStringExt(msg, false), sizeof(text));
			if (!BF_CheckOverflow(msg))
				SV_UserinfoChanged(cl, text);
			break;
		case clc_requestcvarvalue:
			SV_ParseCvarValue(cl, msg);
			break;
		case clc_requestcvarvalue2:
			SV_ParseCvarValue2(cl, msg);
			break;
		// The length of an unknown message cannot be known, so the rest of the packet cannot be
		// read.
		default:
			SV_BadMessage(cl);
			return;
		}
	}
}
