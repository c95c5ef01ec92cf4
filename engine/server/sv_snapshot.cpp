/*
 * sv_snapshot.cpp - one spawned client's snapshot: player and weapon data as
 * a delta against the acknowledged frame, the visible entities gathered
 * through the game library, stored in the packet-entity ring and merged
 * against the acknowledged frame's states, and the queued events. The ring
 * counter is 64-bit: a frame is a usable base while its first state lies
 * within the ring's last num_client_entities states. Sending is sv_send.cpp.
 */
#include "sv_snapshot.h"
#include "sv_game.h"
#include "system.h"
#include "com_state.h"
#include "host_error.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "protocol.h"
#include "const.h"
#include "mathlib.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

sv_ents_t frame_ents;

static byte *clientpvs; /* the sets the library returned for the view being walked */
static byte *clientphs;

#define MAX_SNAPSHOT_EVENTS 31    /* the count travels in 5 bits */
#define NO_ENTITY           99999 /* the number of a merge list that ran out */

qboolean SV_IsPlayerIndex(int idx)
{
	return idx >= 1 && idx <= sv_maxclients->integer;
}

client_frame_t *SV_ClientFrame(sv_client_t *cl, int sequence)
{
	return &cl->frames[sequence & (SV_UPDATE_BACKUP - 1)];
}

entity_state_t *SV_RingState(int64_t k)
{
	return &svs.packet_entities[k % svs.num_client_entities];
}

/* state i of a run that starts at ring slot `slot` */
static inline entity_state_t *SV_RingAt(int slot, int i)
{
	const int k = slot + i;
	return &svs.packet_entities[k < svs.num_client_entities ? k : k - svs.num_client_entities];
}

/* the base frame's states were written a whole round of clients ago and
   have left the near caches: ask for them a few states ahead */
#define SNAP_PREFETCH_AHEAD 12

static inline void SV_PrefetchState(const entity_state_t *state)
{
	const char *p = (const char *)state;
	for (size_t off = 0; off < sizeof(entity_state_t); off += 64)
		__builtin_prefetch(p + off, 0, 0);
	__builtin_prefetch(p + sizeof(entity_state_t) - 1, 0, 0);
}

qboolean SV_FrameEntitiesValid(const client_frame_t *frame)
{
	return frame->first_entity > svs.next_client_entities - svs.num_client_entities;
}

/* --- player and weapon data ------------------------------------------------- */

static void SV_WriteFixAngle(sv_client_t *cl, sizebuf_t *msg)
{
	edict_t *ent = cl->edict;
	if (ent->v.fixangle == 1)
	{
		BF_WriteByte(msg, svc_setangle);
		for (int i = 0; i < 3; i++)
			BF_WriteBitAngle(msg, ent->v.angles[i], 16);
		ent->v.effects |= EFFECT_NOINTERP;
	}
	else if (ent->v.fixangle == 2)
	{
		BF_WriteByte(msg, svc_addangle);
		BF_WriteBitAngle(msg, ent->v.avelocity[1], 16);
		ent->v.avelocity[1] = 0.0f;
	}
	ent->v.fixangle = 0;
	ent->v.pushmsec = 0;
}

void SV_WriteClientdataToMessage(sv_client_t *cl, sizebuf_t *msg)
{
	static clientdata_t nullcd;
	static weapon_data_t nullwd;
	client_frame_t *frame = SV_ClientFrame(cl, cl->netchan.outgoing_sequence);

	frame->senttime = com.realtime;
	frame->ping_time = -1.0f;
	frame->latency = -1.0f;

	if (cl->chokecount != 0)
	{
		BF_WriteByte(msg, svc_chokecount);
		BF_WriteByte(msg, cl->chokecount);
		cl->chokecount = 0;
	}
	SV_WriteFixAngle(cl, msg);

	memset(&frame->clientdata, 0, sizeof(frame->clientdata));
	svgame.dllFuncs.pfnUpdateClientData(cl->edict, cl->local_weapons, &frame->clientdata);

	BF_WriteByte(msg, svc_clientdata);
	if (cl->sptv_proxy)
		return;

	client_frame_t *base = NULL;
	if (cl->delta_sequence == -1)
		BF_WriteOneBit(msg, 0);
	else
	{
		BF_WriteOneBit(msg, 1);
		BF_WriteByte(msg, cl->delta_sequence);
		base = SV_ClientFrame(cl, cl->delta_sequence);
	}
	MSG_WriteClientData(msg, base ? &base->clientdata : &nullcd, &frame->clientdata, (float)sv.time);

	/* what the library does not hand over this time is not in the client's copy either */
	memset(frame->weapondata, 0, sizeof(frame->weapondata));
	if (cl->local_weapons && svgame.dllFuncs.pfnGetWeaponData(cl->edict, frame->weapondata))
	{
		for (int i = 0; i < MAX_LOCAL_WEAPONS; i++)
			MSG_WriteWeaponData(msg, base ? &base->weapondata[i] : &nullwd, &frame->weapondata[i], (float)sv.time, i);
	}
	else
		memset(frame->weapondata, 0, sizeof(frame->weapondata));
	BF_WriteOneBit(msg, 0);
}

/* --- gathering the visible entities ----------------------------------------- */

static void SV_AddCamera(sv_client_t *cl, const edict_t *aiment)
{
	if (!aiment || aiment->free || !((unsigned)aiment->v.effects & EF_SNAP_CAMERA))
		return;
	if (cl->num_cameras < MAX_CAMERAS)
		cl->cameras[cl->num_cameras++] = (edict_t *)aiment;
}

void SV_AddEntitiesToPacket(edict_t *pViewEnt, edict_t *pClient)
{
	if (sv.state == ss_dead || !svgame.edicts)
		return;
	sv_client_t *cl = SV_ClientFromEdict(pClient, true);
	if (!cl)
		return;

	if (!(sv.hostflags & SVF_CAMERA_PASS))
	{
		if (cl->local_weapons)
			sv.hostflags |= SVF_LOCAL_WEAPONS;
		else
			sv.hostflags &= ~SVF_LOCAL_WEAPONS;
		cl->num_cameras = 0;
	}

	clientpvs = clientphs = NULL;
	svgame.dllFuncs.pfnSetupVisibility(pViewEnt, pClient, &clientpvs, &clientphs);
	const qboolean sets = clientpvs != NULL;

	if (svgame.numEntities > svgame.globals->maxEntities)
		Host_Error("SV_EDICT_NUM: bad number %i (called at %s:%i)\n", svgame.globals->maxEntities, __FILE__, __LINE__);

	for (int e = 1; e < svgame.numEntities; e++)
	{
		edict_t *ent = svgame.edicts + e;
		if (ent->free || ent->v.pushmsec == sv.net_framenum)
			continue;

		const unsigned effects = (unsigned)ent->v.effects;
		const qboolean player = SV_IsPlayerIndex(e);
		/* filled in the small list, which stays in cache; the ring takes the
		   finished list in one sequential copy */
		entity_state_t *state = &frame_ents.entities[frame_ents.num_entities];
		byte *set = (effects & EF_SNAP_AUDIBLE) ? clientphs : clientpvs;

		if (svgame.dllFuncs.pfnAddToFullPack(state, e, ent, pClient, sv.hostflags, player, set))
		{
			/* the number indexes the baselines when the state is sent */
			if (state->number < 0 || state->number >= svgame.numEntities)
			{
				MsgDev(D_ERROR, "SV_AddEntitiesToPacket: entity %i was given the number %i, left out\n", e, state->number);
				continue;
			}
			ent->v.pushmsec = sv.net_framenum;
			if (player && svs.clients[e - 1].modelindex)
				state->modelindex = svs.clients[e - 1].modelindex;
			SV_AddCamera(cl, ent->v.aiment);
			if (frame_ents.num_entities > MAX_VISIBLE_PACKET - 2)
			{
				MsgDev(D_ERROR, "too many entities in visible packet list\n");
				return;
			}
			frame_ents.num_entities++;
		}

		/* the sets stay the camera's for the rest of this walk */
		if (sets && !(sv.hostflags & SVF_CAMERA_PASS) && (effects & EF_SNAP_CAMERA))
		{
			sv.hostflags |= SVF_CAMERA_PASS;
			SV_AddEntitiesToPacket(ent, pClient);
			sv.hostflags &= ~SVF_CAMERA_PASS;
		}
	}
}

int SV_EntityNumbers(const void *a, const void *b)
{
	const int na = ((const entity_state_t *)a)->number;
	const int nb = ((const entity_state_t *)b)->number;
	if (na == nb)
		Host_Error("SV_SortEntities: duplicated entity\n");
	return na < nb ? -1 : 1;
}

/* the walk in edict order leaves the list sorted unless a camera added to it */
static void SV_SortEntities(void)
{
	const int count = frame_ents.num_entities;
	int i = 1;
	while (i < count && frame_ents.entities[i - 1].number < frame_ents.entities[i].number)
		i++;
	if (i < count)
		qsort(frame_ents.entities, count, sizeof(entity_state_t), SV_EntityNumbers);
}

/* a copy into the ring that does not first read the lines it overwrites */
static void SV_StreamCopy(void *dst, const void *src, size_t size)
{
#if defined(__SSE2__)
	byte *d = (byte *)dst;
	const byte *s = (const byte *)src;
	const size_t head = (16 - ((uintptr_t)d & 15)) & 15;
	if (size < head + 16)
	{
		memcpy(d, s, size);
		return;
	}
	memcpy(d, s, head);
	d += head;
	s += head;
	size -= head;
	for (; size >= 16; size -= 16, d += 16, s += 16)
		_mm_stream_si128((__m128i *)d, _mm_loadu_si128((const __m128i *)s));
	memcpy(d, s, size);
	_mm_sfence();
#else
	memcpy(dst, src, size);
#endif
}

/* the list goes to the ring from next_client_entities on, in at most two
   runs where it wraps */
static void SV_StoreEntities(void)
{
	const int count = frame_ents.num_entities;
	if (count <= 0)
		return;
	const int slot = (int)(svs.next_client_entities % svs.num_client_entities);
	const int first = count < svs.num_client_entities - slot ? count : svs.num_client_entities - slot;
	SV_StreamCopy(&svs.packet_entities[slot], frame_ents.entities, sizeof(entity_state_t) * first);
	if (first < count)
		SV_StreamCopy(svs.packet_entities, &frame_ents.entities[first], sizeof(entity_state_t) * (count - first));
}

/* --- writing the entities --------------------------------------------------- */

/* `list` holds the frame's states when they are at hand outside the ring:
   the ring's copy has just been written past the caches */
static void SV_WritePacketEntities(sv_client_t *cl, client_frame_t *to, const entity_state_t *list, sizebuf_t *msg)
{
	client_frame_t *from = NULL;
	if (cl->delta_sequence != -1)
	{
		from = SV_ClientFrame(cl, cl->delta_sequence);
		if (!SV_FrameEntitiesValid(from))
		{
			MsgDev(D_WARN, "%s: delta request from out of date entities.\n", cl->name);
			from = NULL;
		}
	}

	if (from)
	{
		BF_WriteByte(msg, svc_deltapacketentities);
		BF_WriteWord(msg, to->num_entities);
		BF_WriteByte(msg, cl->delta_sequence);
	}
	else
	{
		BF_WriteByte(msg, svc_packetentities);
		BF_WriteWord(msg, to->num_entities);
	}

	const int oldmax = from ? from->num_entities : 0;
	const float timebase = (float)sv.time;
	const int newslot = to->num_entities > 0 ? (int)(to->first_entity % svs.num_client_entities) : 0;
	const int oldslot = oldmax > 0 ? (int)(from->first_entity % svs.num_client_entities) : 0;
	int oldindex = 0, newindex = 0;
	while (newindex < to->num_entities || oldindex < oldmax)
	{
		entity_state_t *newent = NULL;
		if (newindex < to->num_entities)
			newent = list ? (entity_state_t *)&list[newindex] : SV_RingAt(newslot, newindex);
		entity_state_t *oldent = oldindex < oldmax ? SV_RingAt(oldslot, oldindex) : NULL;
		if (oldindex + SNAP_PREFETCH_AHEAD < oldmax)
			SV_PrefetchState(SV_RingAt(oldslot, oldindex + SNAP_PREFETCH_AHEAD));
		const int newnum = newent ? newent->number : NO_ENTITY;
		const int oldnum = oldent ? oldent->number : NO_ENTITY;

		if (newnum == oldnum)
		{
			MSG_WriteDeltaEntity(oldent, newent, msg, false, SV_IsPlayerIndex(newnum), timebase);
			oldindex++;
			newindex++;
		}
		else if (newnum < oldnum)
		{
			MSG_WriteDeltaEntity(&svs.baselines[newnum], newent, msg, true, SV_IsPlayerIndex(newnum), timebase);
			newindex++;
		}
		else
		{
			MSG_WriteDeltaEntity(oldent, NULL, msg, EDICT_NUM(oldnum)->free, false, timebase);
			oldindex++;
		}
	}
	BF_WriteWord(msg, 0);
}

void SV_EmitPacketEntities(sv_client_t *cl, client_frame_t *to, sizebuf_t *msg)
{
	SV_WritePacketEntities(cl, to, NULL, msg);
}

/* --- events ----------------------------------------------------------------- */

static int SV_FindInFrame(const client_frame_t *frame, int number)
{
	for (int i = 0; i < frame->num_entities; i++)
	{
		if (SV_RingState(frame->first_entity + i)->number == number)
			return i;
	}
	return -1;
}

static qboolean SV_ArgsEmpty(const event_args_t *args)
{
	static const event_args_t zero = {};
	return memcmp(args, &zero, sizeof(zero)) == 0;
}

void SV_EmitEvents(sv_client_t *cl, sizebuf_t *msg)
{
	static event_args_t nullargs;
	event_state_t *es = &cl->events;
	const client_frame_t *frame = SV_ClientFrame(cl, cl->netchan.outgoing_sequence);
	int queued = 0;

	for (int i = 0; i < MAX_EVENT_QUEUE; i++)
	{
		event_info_t *ei = &es->ei[i];
		if (!ei->index)
			continue;
		queued++;
		const int p = SV_FindInFrame(frame, ei->entity_index);
		if (p >= 0)
		{
			/* the client takes these from the entity it draws */
			ei->packet_index = (short)p;
			ei->args.ducking = 0;
			VectorClear(ei->args.velocity);
			if (!(ei->args.flags & FEVENT_ORIGIN))
				VectorClear(ei->args.origin);
			if (!(ei->args.flags & FEVENT_ANGLES))
				VectorClear(ei->args.angles);
		}
		else
		{
			ei->packet_index = (short)frame->num_entities;
			ei->args.entindex = ei->entity_index;
		}
	}
	if (!queued)
		return;

	const int count = queued < MAX_SNAPSHOT_EVENTS ? queued : MAX_SNAPSHOT_EVENTS;
	BF_WriteByte(msg, svc_event);
	BF_WriteUBitLongExt(msg, (uint32_t)count, 5, true);
	int written = 0;
	for (int i = 0; i < MAX_EVENT_QUEUE && written < count; i++)
	{
		event_info_t *ei = &es->ei[i];
		if (!ei->index)
			continue;
		BF_WriteUBitLongExt(msg, ei->index, 10, true);
		if (ei->packet_index != -1)
		{
			BF_WriteOneBit(msg, 1);
			BF_WriteUBitLongExt(msg, (uint32_t)ei->packet_index, 12, true);
			if (SV_ArgsEmpty(&ei->args))
				BF_WriteOneBit(msg, 0);
			else
			{
				BF_WriteOneBit(msg, 1);
				MSG_WriteDeltaEvent(msg, &nullargs, &ei->args);
			}
		}
		else
			BF_WriteOneBit(msg, 0);
		if (ei->fire_time != 0.0f)
		{
			BF_WriteOneBit(msg, 1);
			BF_WriteWord(msg, (int)lrintf(ei->fire_time * 100.0f));
		}
		else
			BF_WriteOneBit(msg, 0);
		written++;
	}

	/* those beyond the count are lost with the rest */
	memset(es, 0, sizeof(*es));
	for (int i = 0; i < MAX_EVENT_QUEUE; i++)
	{
		es->ei[i].packet_index = -1;
		es->ei[i].entity_index = -1;
	}
}

/* --- the whole entity part ---------------------------------------------------- */

void SV_WriteEntitiesToClient(sv_client_t *cl, sizebuf_t *msg)
{
	if (!cl->edict || cl->edict->free)
	{
		SV_DropClient(cl);
		return;
	}
	client_frame_t *frame = SV_ClientFrame(cl, cl->netchan.outgoing_sequence);
	const qboolean pings = SV_ShouldUpdatePing(cl);

	sv.net_framenum++;
	sv.hostflags &= ~SVF_CAMERA_PASS;
	frame_ents.num_entities = 0;
	SV_AddEntitiesToPacket(cl->pViewEntity ? cl->pViewEntity : cl->edict, cl->edict);
	SV_SortEntities();
	SV_StoreEntities();

	frame->first_entity = svs.next_client_entities;
	frame->num_entities = frame_ents.num_entities;
	svs.next_client_entities += frame_ents.num_entities;

	SV_WritePacketEntities(cl, frame, frame_ents.entities, msg);
	SV_EmitEvents(cl, msg);
	if (pings)
		SV_EmitPings(msg);
}
