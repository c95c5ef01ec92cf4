/*
 * sv_sound.cpp - entity and ambient sounds, the library's own sound messages,
 * prediction events (queued per client, or reliable at once), particle bursts
 * and music. Sounds and music go out through SV_Send; particles ride the
 * shared unreliable datagram; queued events leave with the snapshots.
 */
#include "sv_msg.h"
#include "sv_game.h"
#include "server.h"
#include "system.h"
#include "crtlib.h"
#include "cvar.h"
#include "model.h"
#include "net_encode.h"
#include "protocol.h"
#include "const.h"
#include "mathlib.h"

#include <string.h>

// Checks a game call's arguments, works out which optional fields its message needs, and encodes
// it into a shared buffer. The three sound paths meet in SoundIndexFor and WriteSound: the index
// must be resolved first, because it can add bits to the flags that WriteSound puts ahead of the
// fields they announce. SV_StartSoundEx and pfnEmitAmbientSound pick a destination and send at
// once, while SV_BuildSoundMsg only appends a body and leaves the sending to its caller.
// SV_PlaybackEventFull fills one argument block, then tests the clients in turn and writes to a
// client's reliable channel or its event queue.
#define MAX_SOUND_INDEX 0xFFFF /* the 16-bit index field */

/*
 * The index of a sample name, setting SND_SENTENCE or SND_LARGE_IDX in flags:
 * "!digits" is that sentence, "#digits" that sentence past the offset, any
 * other name goes to the precache. -1 for a sentence number the index field
 * cannot hold.
 */
static int SoundIndexFor(const char *sample, int *flags)
{
	int index;

	if ((sample[0] == '!' || sample[0] == '#') && Q_isdigit(sample + 1))
	{
		long n = 0;
		for (const char *p = sample + 1; *p; p++)
		{
			// The bound is tested after each digit, so n stays far below overflow however long the
			// name is: "!70000" is still fine at 7000 and returns -1 at 70000.
			n = n * 10 + (*p - '0');
			if (n > MAX_SOUND_INDEX)
				return -1;
		}
		if (sample[0] == '#')
			n += SENTENCE_INDEX_OFFSET;
		// Adding the offset can push a number that fitted past 65535, so the bound is tested a
		// second time.
		if (n > MAX_SOUND_INDEX)
			return -1;
		index = (int)n;
		*flags |= SND_SENTENCE;
	}
	else
		index = SV_SoundIndex(sample);

	// One byte carries indices up to 255; from 256 on the flag makes WriteSound spend a 16-bit
	// word, for sentences as well as samples.
	if (index > 255)
		*flags |= SND_LARGE_IDX;
	return index;
}

// The field order is fixed, and volume, attenuation and pitch are present only when their flag is
// set. A reader finds the next field from the flags alone, so callers must finish the flags before
// calling.
static void WriteSound(sizebuf_t *msg, int type, int flags, int index, int chan, int vol, float attn, int pitch, int entnum, const vec3_t pos)
{
	BF_WriteByte(msg, type);
	// SND_SPAWNING only steers the choice of destination on this side, so it is taken out of the
	// flags that are written.
	BF_WriteWord(msg, flags & ~SND_SPAWNING);
	if (flags & SND_LARGE_IDX)
		BF_WriteWord(msg, index);
	else
		BF_WriteByte(msg, index);
	BF_WriteByte(msg, chan);
	if (flags & SND_VOLUME)
		BF_WriteByte(msg, vol);
	// Attenuation travels in steps of 1/64: 0.5 becomes 32, while 4.0 gives 256, one more than the
	// byte can hold, hence the upper bound of 255.
	if (flags & SND_ATTN)
		BF_WriteByte(msg, SV_WireValue((double)attn * 64.0, 0, 255));
	if (flags & SND_PITCH)
		BF_WriteByte(msg, pitch);
	BF_WriteWord(msg, entnum);
	BF_WriteVec3Coord(msg, pos);
}

static qboolean AttenuationOk(float attn)
{
	return attn >= 0.0f && attn <= 4.0f; /* NaN fails */
}

void SV_StartSound(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch)
{
	SV_StartSoundEx(entity, channel, sample, volume, attenuation, fFlags, pitch, false);
}

// Returns 0 when an argument is refused, before anything is written, and otherwise what SV_Send
// returns. A NULL sample is dropped silently; the other refusals are logged.
int SV_StartSoundEx(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch, qboolean excludeSource)
{
	vec3_t pos;
	int dest, index, entnum;

	if (!sample)
		return 0;
	if (!AttenuationOk(attn))
	{
		MsgDev(D_ERROR, "SV_StartSound: attenuation %g must be in range 0-4\n", (double)attn);
		return 0;
	}
	if (chan < 0 || chan > 7)
	{
		MsgDev(D_ERROR, "SV_StartSound: channel must be in range 0-7\n");
		return 0;
	}
	if (!SV_IsValidEdict(ent))
	{
		MsgDev(D_ERROR, "SV_StartSound: edict == NULL\n");
		return 0;
	}

	if (vol != 1.0f)
		flags |= SND_VOLUME;
	if (attn != 0.0f)
		flags |= SND_ATTN;
	if (pitch != PITCH_NORM)
		flags |= SND_PITCH;

	// The sound is placed at the centre of the bounding box, not at the origin. A brush entity
	// with origin 0, mins (100, 0, 0) and maxs (200, 64, 128) would otherwise sound from the map's
	// zero point; here it gets (150, 32, 64).
	VectorAdd(ent->v.mins, ent->v.maxs, pos);
	VectorMA(ent->v.origin, 0.5f, pos, pos);

	// The order is a priority: SND_RELIABLE wins over SND_SPAWNING, and both win over the channel.
	// Only a sound with neither flag on a channel other than CHAN_STATIC is limited to DEST_PAS_R.
	if (flags & SND_RELIABLE)
		dest = DEST_ALL;
	else if (flags & SND_SPAWNING)
		dest = DEST_INIT;
	else if (chan == CHAN_STATIC)
		dest = DEST_ALL;
	else
		dest = DEST_PAS_R;

	index = SoundIndexFor(sample, &flags);
	if (index < 0)
	{
		MsgDev(D_ERROR, "SV_StartSound: invalid sentence number %s.\n", sample);
		return 0;
	}
	// An entity with a valid aiment is sent under the aiment's number, though the position above
	// still comes from ent itself.
	entnum = SV_IsValidEdict(ent->v.aiment) ? NUM_FOR_EDICT(ent->v.aiment) : NUM_FOR_EDICT(ent);

	WriteSound(&sv.multicast, svc_sound, flags, index, chan, SV_WireValue((double)vol * 255.0, 0, 255), attn, pitch, entnum, pos);
	return SV_Send(dest, pos, ent, excludeSource);
}

void pfnEmitAmbientSound(edict_t *entity, float *pos, const char *samp, float vol, float attenuation, int fFlags, int pitch)
{
	int dest, index;

	if (!samp)
		return;
	if (!AttenuationOk(attenuation))
	{
		MsgDev(D_ERROR, "SV_AmbientSound: attenuation must be in range 0-4\n");
		return;
	}
	if (!pos)
	{
		MsgDev(D_ERROR, "SV_AmbientSound: pos == NULL!\n");
		return;
	}

	// Ambient sounds emitted while the level loads count as spawning, so they go to DEST_INIT
	// unless SND_RELIABLE is set as well.
	if (sv.state == ss_loading)
		fFlags |= SND_SPAWNING;
	if (vol != 1.0f)
		fFlags |= SND_VOLUME;
	if (attenuation != 0.0f)
		fFlags |= SND_ATTN;
	if (pitch != PITCH_NORM)
		fFlags |= SND_PITCH;

	dest = (fFlags & SND_SPAWNING) ? DEST_INIT : DEST_ALL;
	if (fFlags & SND_RELIABLE)
		dest = DEST_ALL;

	index = SoundIndexFor(samp, &fFlags);
	if (index < 0)
	{
		MsgDev(D_ERROR, "SV_AmbientSound: invalid sentence number %s.\n", samp);
		return;
	}
	// Entity 0 is written when there is no valid source; unlike in SV_StartSoundEx that is no
	// error, since pos already places the sound.
	const int entnum = SV_IsValidEdict(entity) ? NUM_FOR_EDICT(entity) : 0;

	WriteSound(&sv.multicast, svc_ambientsound, fFlags, index, CHAN_STATIC, SV_WireValue((double)vol * 255.0, 0, 255), attenuation, pitch, entnum, pos);
	SV_Send(dest, pos, NULL, false);
}

// Appends one svc_sound body to sv.multicast. Every check comes before the first write, so false
// means the buffer is untouched. Unlike SV_StartSoundEx it takes the volume in byte units and
// refuses an empty sample name or a pitch outside 0 to 255.
qboolean SV_BuildSoundMsg(edict_t *ent, int chan, const char *sample, int vol, float attn, int flags, int pitch, const vec3_t pos)
{
	static const vec3_t nowhere = { 0, 0, 0 };
	int index, entnum = 0;

	if (vol < 0 || vol > 255)
	{
		MsgDev(D_ERROR, "SV_StartSound: volume = %i\n", vol);
		return false;
	}
	if (!AttenuationOk(attn))
	{
		MsgDev(D_ERROR, "SV_StartSound: attenuation = %g\n", (double)attn);
		return false;
	}
	if (chan < 0 || chan > 7)
	{
		MsgDev(D_ERROR, "SV_StartSound: channel = %i\n", chan);
		return false;
	}
	if (pitch < 0 || pitch > 255)
	{
		MsgDev(D_ERROR, "SV_StartSound: pitch = %i\n", pitch);
		return false;
	}
	if (!sample || !sample[0])
	{
		MsgDev(D_ERROR, "SV_StartSound: passed NULL sample\n");
		return false;
	}
	if (sample[0] == '!' && Q_isdigit(sample + 1))
	{
		// A '!' number must stay below SENTENCE_INDEX_OFFSET, where the '#' numbers start;
		// otherwise both forms could name the same index. The trial lookup has its own flag word,
		// so only the real lookup below changes flags.
		int probe = 0;
		index = SoundIndexFor(sample, &probe);
		if (index < 0 || index >= SENTENCE_INDEX_OFFSET)
		{
			MsgDev(D_ERROR, "SV_StartSound: invalid sentence number %s.\n", sample);
			return false;
		}
	}
	index = SoundIndexFor(sample, &flags);
	if (index < 0)
	{
		MsgDev(D_ERROR, "SV_StartSound: invalid sentence number %s.\n", sample);
		return false;
	}

	if (vol != 255)
		flags |= SND_VOLUME;
	if (attn != 0.0f)
		flags |= SND_ATTN;
	if (pitch != PITCH_NORM)
		flags |= SND_PITCH;

	/* without a source nothing is tied to the sound: it plays at the position */
	if (SV_IsValidEdict(ent) && ent->v.modelindex && ent->v.model)
		entnum = SV_IsValidEdict(ent->v.aiment) ? NUM_FOR_EDICT(ent->v.aiment) : NUM_FOR_EDICT(ent);

	WriteSound(&sv.multicast, svc_sound, flags, index, chan, vol, attn, pitch, entnum, pos ? pos : nowhere);
	return true;
}

void pfnBuildSoundMsg(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin, edict_t *ed)
{
	// Begin and end run even if the sound is refused in between; the byte difference is then 0 and
	// the message is closed with nothing added.
	pfnMessageBegin(msg_dest, msg_type, pOrigin, ed);
	/* the body is written past the writers: count it, so that a sized
	   message carries its true length */
	const int before = BF_GetNumBytesWritten(&sv.multicast);
	// The bounds are -1 and 256, one step outside what SV_BuildSoundMsg accepts, so that a volume
	// of 1.5 (382.5) is refused there and not played as full volume.
	SV_BuildSoundMsg(entity, channel, sample, SV_WireValue((double)volume * 255.0, -1, 256), attenuation, fFlags, pitch, pOrigin);
	svgame.msg_realsize += BF_GetNumBytesWritten(&sv.multicast) - before;
	pfnMessageEnd();
}

/* --- events ------------------------------------------------------------------ */

void SV_PlaybackReliableEvent(sizebuf_t *msg, word eventindex, float delay, event_args_t *args)
{
	event_args_t nullargs;

	// All-zero arguments are the delta base, so decoding this event depends on no earlier one.
	memset(&nullargs, 0, sizeof(nullargs));
	BF_WriteByte(msg, svc_event_reliable);
	BF_WriteUBitLongExt(msg, eventindex, 10, false);
	if (delay != 0.0f)
	{
		/* hundredths, rounded half away from zero */
		const double d = (double)delay * 100.0;
		BF_WriteOneBit(msg, 1);
		// A delay of 0.256 becomes 25.6, then 26.1, and is sent as 26; the 16 bits end at 65535, a
		// little over 655 seconds.
		BF_WriteUBitLongExt(msg, (uint32_t)SV_WireValue(d < 0.0 ? d - 0.5 : d + 0.5, 0, 0xFFFF), 16, false);
	}
	else
		BF_WriteOneBit(msg, 0);
	MSG_WriteDeltaEvent(msg, &nullargs, args);
}

// A slot whose index is 0 is free, so an event index of 0 must never get here;
// SV_PlaybackEventFull refuses it. The arguments are copied because the caller's block lives on
// its stack.
static void QueueEvent(sv_client_t *cl, int flags, word index, int entnum, float delay, const event_args_t *args, qboolean invoker)
{
	event_state_t *es = &cl->events;
	event_info_t *slot = NULL;

	// An update takes over the slot of a queued event with the same index and entity, so repeats
	// do not fill the queue. Without an invoker the entity number is -1 for all, and unrelated
	// events would match, hence the second condition.
	if ((flags & FEV_UPDATE) && invoker)
	{
		for (int j = 0; j < MAX_EVENT_QUEUE; j++)
		{
			if (es->ei[j].index == index && es->ei[j].entity_index == entnum)
			{
				slot = &es->ei[j];
				break;
			}
		}
	}
	for (int j = 0; !slot && j < MAX_EVENT_QUEUE; j++)
	{
		if (es->ei[j].index == 0)
			slot = &es->ei[j];
	}
	if (!slot)
		return; /* a full queue drops it for this client */

	slot->index = index;
	slot->packet_index = -1;
	slot->entity_index = (short)entnum;
	slot->fire_time = delay;
	slot->args = *args;
	slot->flags = flags;
}

static qboolean IsZero(const float *v)
{
	return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

void SV_PlaybackEventFull(int flags, const edict_t *pInvoker, unsigned short eventindex, float delay, const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2)
{
	event_args_t args;
	vec3_t sendorg;
	const byte *mask = NULL;
	int entnum = -1;

	if (flags & FEV_CLIENT)
		return;
	if (eventindex < 1 || eventindex >= MAX_EVENTS)
	{
		MsgDev(D_ERROR, "SV_PlaybackEvent: invalid eventindex %i\n", eventindex);
		return;
	}
	if (!sv.event_precache[eventindex][0])
	{
		MsgDev(D_ERROR, "SV_PlaybackEvent: event %i was not precached\n", eventindex);
		return;
	}

	memset(&args, 0, sizeof(args));
	// Bits 1 and 2 record that the caller passed a non-zero origin or angles. Values filled in
	// from the invoker further down leave their bit clear, so the two cases stay distinguishable.
	if (origin && !IsZero(origin))
	{
		VectorCopy(origin, args.origin);
		args.flags |= 1;
	}
	if (angles && !IsZero(angles))
	{
		VectorCopy(angles, args.angles);
		args.flags |= 2;
	}
	args.fparam1 = fparam1;
	args.fparam2 = fparam2;
	args.iparam1 = iparam1;
	args.iparam2 = iparam2;
	args.bparam1 = bparam1;
	args.bparam2 = bparam2;

	const qboolean invoker = SV_IsValidEdict(pInvoker);
	if (invoker)
	{
		// With an invoker the sending point is its eye position, even when the caller passed an
		// origin.
		VectorAdd(pInvoker->v.origin, pInvoker->v.view_ofs, sendorg);
		entnum = NUM_FOR_EDICT(pInvoker);
		args.entindex = entnum;
		args.ducking = ((unsigned)pInvoker->v.flags & ENTFLAG_DUCKING) ? 1 : 0;
		if (!(args.flags & 1))
			VectorCopy(pInvoker->v.origin, args.origin);
		if (!(args.flags & 2))
			VectorCopy(pInvoker->v.angles, args.angles);
		if (sv_sendvelocity && sv_sendvelocity->integer)
			VectorCopy(pInvoker->v.velocity, args.velocity);
	}
	else
		VectorCopy(args.origin, sendorg);

	const char *name = sv.event_precache[eventindex];
	if (!(flags & FEV_GLOBAL) && IsZero(sendorg))
	{
		MsgDev(D_ERROR, "%s: not a FEV_GLOBAL event missing origin. Ignored.\n", name);
		return;
	}
	// An invoker that is not a client gives no host to leave out or single out, so both flags are
	// dropped with a warning and the event still goes on.
	if ((flags & (FEV_NOTHOST | FEV_HOSTONLY)) && !SV_ClientFromEdict(pInvoker, true))
	{
		if (flags & FEV_NOTHOST)
			MsgDev(D_WARN, "%s: specified FEV_NOTHOST when invoker not a client\n", name);
		if (flags & FEV_HOSTONLY)
			MsgDev(D_WARN, "%s: specified FEV_HOSTONLY when invoker not a client\n", name);
		flags &= ~(FEV_NOTHOST | FEV_HOSTONLY);
	}

	if (!(delay > 0.0f))
		delay = 0.0f; /* NaN too */
	flags |= FEV_SERVER;
	// The sending point is the same for all clients, so the visibility set is looked up once,
	// before the loop. It stays NULL for global events.
	if (!(flags & FEV_GLOBAL) && sv.worldmodel)
		mask = Mod_LeafPVS(Mod_PointInLeaf(sendorg, sv.worldmodel->nodes), sv.worldmodel);

	for (int i = 0; svs.clients && sv_maxclients && i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];

		if (cl->state != cs_spawned || !cl->edict || cl->fakeclient)
			continue;
		if (invoker)
		{
			// Groups filter only when both sides have one. With 5 and 4 the shared bit is 4:
			// groupop 0 lets the event through and groupop 1 skips the client.
			if (pInvoker->v.groupinfo && cl->edict->v.groupinfo)
			{
				const int shared = pInvoker->v.groupinfo & cl->edict->v.groupinfo;
				if ((svs.groupop == 0 && !shared) || (svs.groupop == 1 && shared))
					continue;
			}
			if (!SV_CheckClientVisiblity(cl, mask))
				continue;
		}
		// The client left out is svs.currentPlayer, and only if it has local_weapons set; without
		// that it still receives the event.
		if ((flags & FEV_NOTHOST) && cl == svs.currentPlayer && cl->local_weapons)
			continue;
		if ((flags & FEV_HOSTONLY) && cl->edict != pInvoker)
			continue;

		if (flags & FEV_RELIABLE)
			SV_PlaybackReliableEvent(&cl->netchan.message, eventindex, delay, &args);
		else
			QueueEvent(cl, flags, eventindex, entnum, delay, &args, invoker);
	}
}

/* --- particles and music --------------------------------------------------------- */

/* byte, three 16-bit coordinates, three signed bytes, three bytes */
#define PARTICLE_MSG_BYTES 13

void SV_WriteParticle(sizebuf_t *msg, const float *org, const int dir[3], int count, int color, int life)
{
	// With 4000 bytes of space the message still fits after 3987 and is dropped whole after 3988.
	if (BF_GetNumBytesWritten(msg) + PARTICLE_MSG_BYTES > BF_GetMaxBytes(msg))
		return; /* no room: a cut message would reach every client */
	BF_WriteByte(msg, svc_particle);
	BF_WriteVec3Coord(msg, org);
	for (int i = 0; i < 3; i++)
		BF_WriteChar(msg, dir[i]);
	BF_WriteByte(msg, count);
	BF_WriteByte(msg, color);
	BF_WriteByte(msg, life);
}

void pfnParticleEffect(const float *org, const float *dir, float color, float count)
{
	if (!org)
	{
		MsgDev(D_ERROR, "SV_StartParticle: NULL origin. Ignored\n");
		return;
	}
	if (!dir)
	{
		MsgDev(D_ERROR, "SV_StartParticle: NULL dir. Ignored\n");
		return;
	}
	int wire[3];
	// Directions travel in sixteenths within a signed byte: 1.5 becomes 24, and the upper bound of
	// 127 stands for just under 8.
	for (int i = 0; i < 3; i++)
		wire[i] = SV_WireValue((double)dir[i] * 16.0, -128, 127);
	SV_WriteParticle(&sv.datagram, org, wire, SV_WireValue(count, 0, 255), SV_WireValue(color, 0, 255), 0);
}

/* a track name becomes a quoted argument of a client command: nothing in it
   may end the quote or the line */
static qboolean TrackNameOk(const char *s)
{
	// Reading unsigned bytes lets characters above 127 pass; as signed chars they would be
	// negative and fail the test against 32.
	for (const byte *p = (const byte *)s; *p; p++)
	{
		if (*p < 32 || *p == 127 || *p == '"' || *p == '\\' || *p == ';')
			return false;
	}
	return true;
}

void SV_StartMusic(const char *curtrack, const char *looptrack, int position)
{
	// Each name has at most MAX_STRING - 1 characters by the check below; the fixed text, an
	// 11-character number and the terminator need 25 more, so the line is never cut inside a
	// quote.
	char text[MAX_STRING * 2 + 32];

	if (!curtrack)
		curtrack = "";
	if (!looptrack)
		looptrack = "";
	if (!TrackNameOk(curtrack) || !TrackNameOk(looptrack))
	{
		MsgDev(D_ERROR, "SV_StartMusic: a track name holds a quote, a separator or a control byte. Ignored\n");
		return;
	}
	if (Q_strlen(curtrack) >= MAX_STRING || Q_strlen(looptrack) >= MAX_STRING)
	{
		MsgDev(D_ERROR, "SV_StartMusic: track names too long. Ignored\n");
		return;
	}
	Q_snprintf(text, sizeof(text), "music \"%s\" \"%s\" %i\n", curtrack, looptrack, position);
	BF_WriteByte(&sv.multicast, svc_stufftext);
	BF_WriteString(&sv.multicast, text);
	SV_Send(DEST_ALL, NULL, NULL, false);
}
