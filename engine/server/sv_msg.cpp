/*
 * sv_msg.cpp - the game message the library builds through the engine
 * functions (one open at a time, in sv.multicast), the user-message table,
 * and SV_Send, which copies sv.multicast to the clients a destination
 * selects and always leaves it empty. Sounds and statics build on SV_Send.
 */
#include "sv_msg.h"
#include "sv_game.h"
#include "server.h"
#include "host_error.h"
#include "system.h"
#include "crtlib.h"
#include "cvar.h"
#include "model.h"
#include "net_encode.h"
#include "protocol.h"
#include "const.h"
#include "mathlib.h"

#include <string.h>

#define MSG_LENGTH_LIMIT   255 /* a length byte and a string budget both end here */
#define FIRST_USER_MESSAGE (svc_lastmsg + 1)

static qboolean msg_traced; /* the open message prints its writes */
static char msg_engine_name[32];

// Both conditions are needed, since the write functions can also be reached with no message open.
static qboolean Tracing(void)
{
	return msg_traced && svgame.msg_started;
}

/* before a recoverable error: the next message must not find this one open */
static void AbortMessage(void)
{
	// The bytes written so far go as well, or they would end up in front of the next message.
	svgame.msg_started = false;
	msg_traced = false;
	BF_Clear(&sv.multicast);
}

// Fits a number from the game into the range of a wire field: 300 with limits of 0 and 255 becomes
// 255.
int SV_WireValue(double value, int lo, int hi)
{
	// Only NaN differs from itself. It would pass both range tests below, so it is caught first.
	if (value != value)
		return 0;
	if (value < (double)lo)
		value = lo;
	if (value > (double)hi)
		value = hi;
	return Delta_ConvertValue(DELTA_CONV_FLOAT, value);
}

/* --- delivery -------------------------------------------------------------- */

sizebuf_t *SV_GetReliableDatagram(void)
{
	return &sv.reliable_datagram;
}

static qboolean PointSeesMask(const vec3_t point, const byte *mask)
{
	const mleaf_t *leaf = Mod_PointInLeaf(point, sv.worldmodel->nodes);
	// Leaf 0 is the shared solid leaf and has no bit in the row, which is why the bits count from
	// leaf 1. Leaf 10 is bit 9, that is byte 1, bit 1.
	const int leafnum = leaf ? (int)(leaf - sv.worldmodel->leafs) : 0;

	if (leafnum <= 0)
		return true; /* outside every leaf */
	return (mask[(leafnum - 1) >> 3] & (1 << ((leafnum - 1) & 7))) != 0;
}

qboolean SV_CheckClientVisiblity(sv_client_t *cl, const byte *mask)
{
	vec3_t view;

	// No mask means the message is not limited by place, so this comes before the tests for a
	// world and an edict.
	if (!mask)
		return true;
	if (!sv.worldmodel || !cl->edict)
		return false;

	// A view entity replaces the client's own eyes; the cameras below are additional viewpoints,
	// and one that sees the spot is enough.
	if (cl->pViewEntity)
		VectorCopy(cl->pViewEntity->v.origin, view);
	else
		VectorAdd(cl->edict->v.origin, cl->edict->v.view_ofs, view);
	if (PointSeesMask(view, mask))
		return true;

	for (int i = 0; i < cl->num_cameras && i < MAX_CAMERAS; i++)
	{
		const edict_t *cam = cl->cameras[i];
		if (cam && !cam->free && PointSeesMask(cam->v.origin, mask))
			return true;
	}
	return false;
}

/* false when the group rules keep the message from this client's edict */
static qboolean GroupPasses(const edict_t *ent, const edict_t *clent)
{
	// A missing edict or a groupinfo of 0 on either side means no restriction.
	if (!ent || !clent || !ent->v.groupinfo || !clent->v.groupinfo)
		return true;
	// Operation 0 wants a common group, operation 1 wants none. Groups 3 and 2 share a bit, so
	// they pass the first and fail the second.
	if (svs.groupop == 0)
		return (ent->v.groupinfo & clent->v.groupinfo) != 0;
	if (svs.groupop == 1)
		return (ent->v.groupinfo & clent->v.groupinfo) == 0;
	return true;
}

// Appends the whole of sv.multicast to the buffer of each client that passes the filters and
// returns how many did. A value of only from 0 up limits the loop to that one slot; -1 takes all
// of them.
static int Deliver(int dest, const byte *mask, qboolean reliable, int only, const edict_t *ent, qboolean excludeSource)
{
	const int maxclients = sv_maxclients ? sv_maxclients->integer : 0;
	const int first = only >= 0 ? only : 0;
	const int last = only >= 0 ? only + 1 : maxclients;
	const int bits = BF_GetNumBitsWritten(&sv.multicast);
	int count = 0;

	for (int i = first; i < last; i++)
	{
		sv_client_t *cl = &svs.clients[i];

		if (cl->state == cs_free || cl->state == cs_zombie)
			continue;
		// Unreliable data is for clients already in the game; reliable data also reaches those
		// still connecting.
		if (!reliable && cl->state != cs_spawned)
			continue;
		// With sv_fixmulticast set, a client that is connected but has no user messages yet gets
		// no reliable data.
		if (reliable && sv_fixmulticast && sv_fixmulticast->integer && cl->state == cs_connected && !cl->hasusrmsgs)
			continue;
		if (dest == DEST_SPEC && !cl->sptv_proxy)
			continue;
		if (!cl->edict || cl->fakeclient)
			continue;
		if (excludeSource && cl->edict == ent)
			continue;
		if (!GroupPasses(ent, cl->edict))
			continue;
		if (!SV_CheckClientVisiblity(cl, mask))
			continue;

		sizebuf_t *to = dest == DEST_SPEC ? &sv.spectator_datagram : reliable ? &cl->netchan.message
																			  : &cl->datagram;
		BF_WriteBits(to, BF_GetData(&sv.multicast), bits);
		count++;
	}
	return count;
}

static byte *RowAt(const vec3_t origin, qboolean hearing)
{
	mleaf_t *leaf = Mod_PointInLeaf(origin, sv.worldmodel->nodes);
	return hearing ? Mod_LeafPHS(leaf, sv.worldmodel) : Mod_LeafPVS(leaf, sv.worldmodel);
}

// The destination decides three things: reliable or not, which visibility row filters the clients,
// and whether a single client is meant. The return value is the number of clients served, 0 as
// well when the message went into the signon buffer.
int SV_Send(int dest, const vec3_t origin, const edict_t *ent, qboolean excludeSource)
{
	qboolean reliable = false;
	const byte *mask = NULL;
	int only = -1, count = 0;

	switch (dest)
	{
	case DEST_BROADCAST:
		break;
	case DEST_ALL:
	case DEST_SPEC:
		reliable = true;
		break;
	case DEST_INIT:
		if (sv.state == ss_loading)
		{
			// While the level loads the message is kept in the signon buffer; later the same
			// destination acts as a reliable send to everyone.
			BF_WriteBits(&sv.signon, BF_GetData(&sv.multicast), BF_GetNumBitsWritten(&sv.multicast));
			BF_Clear(&sv.multicast);
			return 0;
		}
		reliable = true;
		break;
	case DEST_PVS_R:
	case DEST_PAS_R:
		reliable = true;
		/* fall through */
	case DEST_PVS:
	case DEST_PAS:
		// Without a place or a world there is no row to test against, so the message is dropped
		// rather than sent to everybody.
		if (!origin || !sv.worldmodel)
		{
			BF_Clear(&sv.multicast);
			return 0;
		}
		mask = RowAt(origin, dest == DEST_PAS || dest == DEST_PAS_R);
		break;
	case DEST_ONE:
	case DEST_ONE_UNRELIABLE:
	{
		// Clients own the edicts from 1 to maxclients, so edict 3 is slot 2. Index 0, also used
		// for a missing edict, is refused below.
		const int index = ent && svgame.edicts ? NUM_FOR_EDICT(ent) : 0;
		reliable = dest == DEST_ONE;
		if (index < 1 || !sv_maxclients || index > sv_maxclients->integer)
		{
			BF_Clear(&sv.multicast);
			return 0;
		}
		only = index - 1;
		if (excludeSource)
			MsgDev(D_ERROR, "SV_Send: trying to send message to nobody. Will send to requested entity anyway.\n");
		excludeSource = false;
		break;
	}
	default:
		// Emptied before the error is raised, because control may not come back from it.
		BF_Clear(&sv.multicast);
		Host_Error("SV_Send: bad dest: %i\n", dest);
		return 0;
	}

	if (!svs.clients)
		MsgDev(D_ERROR, "SV_Send: client == NULL. Dest: %i\n", dest);
	else
		count = Deliver(dest, mask, reliable, only, ent, excludeSource);
	BF_Clear(&sv.multicast);
	return count;
}

/* --- building ---------------------------------------------------------------- */

static sv_user_message_t *UserMessage(void)
{
	// A negative index marks an engine message, which has no entry in the table.
	return svgame.msg_index >= 0 ? &svgame.msg[svgame.msg_index] : NULL;
}

// Opens a message: checks the number, writes the type byte and remembers destination, origin and
// entity for pfnMessageEnd. Messages of variable size also get a placeholder for their length.
void pfnMessageBegin(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed)
{
	qboolean sized = false;

	if (svgame.msg_started)
	{
		AbortMessage();
		Host_Error("MessageBegin: New message started when msg '%s' has not been sent yet\n", svgame.msg_name ? svgame.msg_name : "Unknown");
	}

	/* a negative number would index before the engine's names and write 0 */
	if (msg_type < 0)
		Host_Error("MessageBegin: tried to send invalid message %i\n", msg_type);
	if (msg_type > 255)
		msg_type = 255;

	if (msg_type < FIRST_USER_MESSAGE)
	{
		Q_snprintf(msg_engine_name, sizeof(msg_engine_name), "engine message %i", msg_type);
		svgame.msg_name = msg_engine_name;
		svgame.msg_index = -msg_type;
		sized = msg_type == svc_temp_entity;
	}
	else
	{
		int i;
		// The table is filled from the front without gaps, so the first empty name ends the
		// search.
		for (i = 0; i < MAX_USER_MESSAGES && svgame.msg[i].name[0]; i++)
		{
			if (svgame.msg[i].number == msg_type)
				break;
		}
		if (i == MAX_USER_MESSAGES || !svgame.msg[i].name[0])
			Host_Error("MessageBegin: tried to send unregistered message %i\n", msg_type);
		svgame.msg_name = svgame.msg[i].name;
		svgame.msg_index = i;
		sized = svgame.msg[i].size == -1;
	}
	svgame.msg_started = true;

	BF_WriteByte(&sv.multicast, msg_type);
	if (pOrigin)
		VectorCopy(pOrigin, svgame.msg_org);
	else
		VectorClear(svgame.msg_org);
	svgame.msg_dest = msg_dest;
	svgame.msg_ent = ed;

	if (sized)
	{
		// The position of the length byte, needed because the length is known only at the end. In
		// an empty buffer the type byte sits at 0 and this is 1.
		svgame.msg_size_index = BF_GetNumBytesWritten(&sv.multicast);
		BF_WriteByte(&sv.multicast, 0); /* the length, stored at the end */
	}
	else
		svgame.msg_size_index = -1;
	// Counts the payload only. The type and length bytes are already written and must not be
	// included, since the total is compared with the registered size.
	svgame.msg_realsize = 0;

	msg_traced = sv_trace_messages && sv_trace_messages->value > 0.0f && msg_type > FIRST_USER_MESSAGE && Q_strcmp(svgame.msg_name, "ReqState");
	if (msg_traced)
		MsgDev(D_AICONSOLE, "^3MessageBegin( %i, %s )\n", msg_dest, svgame.msg_name);
}

static void DropMessage(void)
{
	BF_Clear(&sv.multicast);
}

void pfnMessageEnd(void)
{
	if (!svgame.msg_started)
		Host_Error("MessageEnd: called with no active message\n");
	// Closed before the checks below, so a dropped message does not block the next one.
	svgame.msg_started = false;
	if (msg_traced)
		MsgDev(D_AICONSOLE, "^3MessageEnd( )\n");
	msg_traced = false;

	const char *name = svgame.msg_name ? svgame.msg_name : "Unknown";
	const sv_user_message_t *um = UserMessage();

	// A background map sends no HudText messages.
	if (um && sv.background && um->number == svgame.gmsgHudText)
	{
		DropMessage();
		return;
	}
	// The client reads a fixed-size message by its registered size, so one byte more or less would
	// make it misread everything after it.
	if (um && um->size != -1 && um->size != svgame.msg_realsize)
	{
		MsgDev(D_ERROR, "SV_Message: %s expected %i bytes, it written %i. Ignored.\n", name, um->size, svgame.msg_realsize);
		DropMessage();
		return;
	}
	if (um && um->size == -1 && svgame.msg_size_index == -1)
	{
		MsgDev(D_ERROR, "SV_Message: %s have encountered error\n", name);
		DropMessage();
		return;
	}
	if (svgame.msg_size_index != -1)
	{
		// The length has to fit into the single byte reserved for it.
		if (svgame.msg_realsize > MSG_LENGTH_LIMIT)
		{
			MsgDev(D_ERROR, "SV_Message: %s too long (more than 255 bytes)\n", name);
			DropMessage();
			return;
		}
		if (svgame.msg_realsize < 0)
		{
			MsgDev(D_ERROR, "SV_Message: %s writes NULL message\n", name);
			DropMessage();
			return;
		}
		BF_GetData(&sv.multicast)[svgame.msg_size_index] = (byte)svgame.msg_realsize;
	}

	/* a game-built studio decal of the old size gets the model index, body and skin */
	if (svgame.msg_index == -svc_studiodecal && svgame.msg_realsize == 27)
	{
		// The three writes add 4 bytes, bringing the payload from 27 to 31.
		BF_WriteShort(&sv.multicast, 0);
		BF_WriteByte(&sv.multicast, 0);
		BF_WriteByte(&sv.multicast, 0);
	}

	const float *org = svgame.msg_org;
	// pfnMessageBegin stores a missing origin as zeros, so zeros are turned back into none here. A
	// message placed exactly at 0 0 0 is therefore treated as having no origin.
	if (org[0] == 0.0f && org[1] == 0.0f && org[2] == 0.0f)
		org = NULL;
	int dest = svgame.msg_dest;
	// An out-of-range destination from the game is pulled to the nearest valid end and so does not
	// reach the fatal default in SV_Send.
	if (dest > DEST_SPEC)
		dest = DEST_SPEC;
	if (dest < 0)
		dest = 0;
	SV_Send(dest, org, svgame.msg_ent, false);
}

void pfnWriteByte(int iValue)
{
	// Only the low 8 bits go out, so 300 is sent as 44. The trace shows the value as it was
	// passed.
	BF_WriteByte(&sv.multicast, iValue & 0xFF);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteByte( %i )\n", iValue);
	svgame.msg_realsize++;
}

void pfnWriteChar(int iValue)
{
	BF_WriteChar(&sv.multicast, (signed char)iValue);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteChar( %i )\n", iValue);
	svgame.msg_realsize++;
}

void pfnWriteShort(int iValue)
{
	BF_WriteShort(&sv.multicast, (short)iValue);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteShort( %i )\n", iValue);
	svgame.msg_realsize += 2;
}

void pfnWriteLong(int iValue)
{
	BF_WriteLong(&sv.multicast, iValue);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteLong( %i )\n", iValue);
	svgame.msg_realsize += 4;
}

void pfnWriteAngle(float flValue)
{
	// A full turn is 256 steps: 90 degrees become 64, and -90 become -64, which the mask turns
	// into 192.
	const int32_t a = Delta_ConvertValue(DELTA_CONV_SCALED_INT, (double)flValue * 256.0 / 360.0);
	BF_WriteByte(&sv.multicast, a & 0xFF);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteAngle( %f )\n", flValue);
	svgame.msg_realsize++;
}

void pfnWriteCoord(float flValue)
{
	BF_WriteCoord(&sv.multicast, flValue);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteCoord( %f )\n", flValue);
	svgame.msg_realsize += 2;
}

void pfnWriteString(const char *sz)
{
	// Length with the terminator, measured before the escapes are folded. Folding only shortens
	// the text, so whatever passes the budget test also fits the local buffer.
	const int len = sz ? Q_strlen(sz) + 1 : 1;
	const int budget = MSG_LENGTH_LIMIT - svgame.msg_realsize;
	char text[MSG_LENGTH_LIMIT + 1];
	int n = 0;

	if (len >= budget)
	{
		MsgDev(D_ERROR, "pfnWriteString: exceeds %i symbols\n", budget);
		// A string that is too long is replaced by an empty one, so the fields after it still line
		// up for the reader.
		BF_WriteByte(&sv.multicast, 0);
		svgame.msg_realsize++;
		return;
	}

	/* the library writes "\n" as two characters; the client wants the byte */
	for (const char *p = sz ? sz : ""; *p; p++)
	{
		if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'r' || p[1] == 't'))
		{
			text[n++] = p[1] == 'n' ? '\n' : p[1] == 'r' ? '\r'
														 : '\t';
			// Skips the letter after the backslash; the loop itself steps over only one character.
			p++;
		}
		else
			text[n++] = *p;
	}
	text[n] = '\0';

	BF_WriteString(&sv.multicast, text);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteString( %s )\n", text);
	// Counts what was really sent: three letters and a two-character escape make n = 4, and with
	// the terminator 5 bytes.
	svgame.msg_realsize += n + 1;
}

void pfnWriteEntity(int iValue)
{
	if (iValue < 0 || iValue >= svgame.numEntities)
	{
		// The open message is discarded first, so that the next pfnMessageBegin does not fail as
		// well.
		AbortMessage();
		Host_Error("BF_WriteEntity: invalid entnumber %i\n", iValue);
	}
	BF_WriteShort(&sv.multicast, (short)iValue);
	if (Tracing())
		MsgDev(D_AICONSOLE, "^3    WriteEntity( %i )\n", iValue);
	svgame.msg_realsize += 2;
}

/* --- user messages ------------------------------------------------------------- */

int pfnRegUserMsg(const char *pszName, int iSize)
{
	int i;

	if (!pszName || !pszName[0])
		return 0;
	// Equal length is refused too, since the terminator needs a place in the name field.
	if (Q_strlen(pszName) >= (int)sizeof(svgame.msg[0].name))
	{
		MsgDev(D_ERROR, "REG_USER_MSG: too long name %s\n", pszName);
		return 0;
	}
	if (iSize > MSG_LENGTH_LIMIT)
	{
		MsgDev(D_ERROR, "REG_USER_MSG: %s has too big size %i\n", pszName, iSize);
		return 0;
	}

	for (i = 0; i < MAX_USER_MESSAGES && svgame.msg[i].name[0]; i++)
	{
		// Registering a name again is harmless and yields the number it already has.
		if (!strcmp(svgame.msg[i].name, pszName))
			return svgame.msg[i].number; /* the first size stays */
	}
	if (i == MAX_USER_MESSAGES)
	{
		MsgDev(D_ERROR, "REG_USER_MSG: user messages limit exceeded\n");
		return 0;
	}

	sv_user_message_t *um = &svgame.msg[i];
	Q_strncpy(um->name, pszName, sizeof(um->name));
	// Any negative size is stored as -1, the mark for variable length that the other functions
	// test for.
	um->size = iSize < 0 ? -1 : iSize;
	// The number follows from the slot, so it depends on the order of registration.
	um->number = FIRST_USER_MESSAGE + i;
	if (!strcmp(pszName, "HudText"))
		svgame.gmsgHudText = um->number;

	if (sv.state == ss_active)
	{
		// Clients may already be connected to a running server, so the new entry is announced to
		// them at once. Variable size travels as 255, because -1 does not fit a byte.
		BF_WriteByte(&sv.multicast, svc_usermessage);
		BF_WriteByte(&sv.multicast, um->number);
		BF_WriteByte(&sv.multicast, um->size == -1 ? 255 : um->size);
		BF_WriteString(&sv.multicast, um->name);
		SV_Send(DEST_ALL, NULL, NULL, false);
	}
	if (sv_trace_messages && sv_trace_messages->integer)
		MsgDev(D_NOTE, "^3Added user message: %s (size == %i)\n", um->name, um->size);
	return um->number;
}
