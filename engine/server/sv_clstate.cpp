/*
 * sv_clstate.cpp - the client state file "save/<map>.lv2": decals, static
 * entities, sounds and music, which come back through the signon buffer. A
 * file is checked whole before any of it reaches the level; names are cut
 * to their fields, and music names that would break the stuffed command
 * refuse the file.
 */
#include "sv_clstate.h"
#include "server.h"
#include "sv_game.h"
#include "byteread.h"
#include "com_state.h"
#include "crtlib.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "protocol.h"
#include "system.h"
#include "zone.h"

#include <string.h>

// Packs a level's client state into one flat image and plays it back later. SV_SaveClientState
// gathers lists from the registered sources and from sv, writes them section by section into one
// buffer, and fills in the section offsets last. On loading, ClientStatePass walks the file twice:
// the first walk only checks, the second has apply set and hands the records on, largely as
// messages in sv.signon. The Write and Read functions form pairs that must agree field by field,
// so a change to one needs the same change in the other.
#define CLSTATE_HEADER      24 /* tag, version, four section offsets */
// Adds up the fields in the order they are written: position 12, name 1 + 64, entity 2, flags 1,
// scale 2, normal 12, studio pose 12, together 106 bytes. The writer has no bounds check of its
// own, so a field added to a Write function must be added to its limit here as well, or the buffer
// of SV_SaveClientState gets too small.
#define DECAL_RECORD_MAX    (12 + 1 + 64 + 2 + 1 + 2 + 12 + 12)
#define STATIC_RECORD_MAX   (1 + 64 + 36)
#define SOUND_RECORD_MAX    (1 + 64 + 12 + 2 + 4 + 4 + 4 + 3 + 16)
#define MUSIC_RECORD_MAX    (2 * (1 + 64) + 4)
#define SOUND_SENTENCE_BASE 1536 /* "#<n>" sentences follow the "!<n>" ones */

// These values index both the offsets in the file header and the readers table in ClientStatePass,
// so their order is part of the format. Decals must stay first, because an adjacent level's pass
// stops after section 0.
enum
{
	SECTION_DECALS,
	SECTION_STATICS,
	SECTION_SOUNDS,
	SECTION_MUSIC,
	SECTION_COUNT
};

// Zeroed at program start, so until a host registers its sources the slots are NULL and the writer
// skips the calls.
static sv_clstate_sources_t clstate_sources;

// The struct is copied, so the caller's own need not outlive the call, but the functions it points
// to must stay callable.
void SV_SetClientStateSources(const sv_clstate_sources_t *sources)
{
	if (sources)
		clstate_sources = *sources;
	else
		memset(&clstate_sources, 0, sizeof(clstate_sources));
}

/* --- writing ------------------------------------------------------------------- */

typedef struct
{
	// Owned by SV_SaveClientState, which sizes it for the largest possible file. The helpers below
	// just advance pos, which ends up as the file's length.
	byte *data;
	size_t pos;
} writer_t;

static void W8(writer_t *w, int v)
{
	w->data[w->pos++] = (byte)v;
}

static void W16(writer_t *w, int v)
{
	// Low byte first: -2 is stored as FE FF and comes back as -2 through the signed 16-bit read.
	W8(w, v & 0xFF);
	W8(w, (v >> 8) & 0xFF);
}

static void W32(writer_t *w, int v)
{
	BR_PutLE32(w->data + w->pos, (uint32_t)v);
	w->pos += 4;
}

static void WFloat(writer_t *w, float f)
{
	uint32_t bits;
	// Copies the bit pattern instead of converting the number, so the float comes back exactly.
	memcpy(&bits, &f, sizeof(bits));
	W32(w, (int)bits);
}

static void WVec(writer_t *w, const vec3_t v)
{
	for (int i = 0; i < 3; i++)
		WFloat(w, v[i]);
}

static void WBytes(writer_t *w, const void *p, size_t n)
{
	memcpy(w->data + w->pos, p, n);
	w->pos += n;
}

/* a name as its size byte and its text with the zero, cut to 63 characters */
static void WName(writer_t *w, const char *name)
{
	size_t len = Q_strlen(name);
	if (len > 63)
		len = 63;
	// The size counts the closing zero: "ab" becomes 3, 'a', 'b', 0. A name cut to 63 characters
	// gives 64, which is the most the record limits allow for.
	W8(w, (int)len + 1);
	WBytes(w, name, len);
	W8(w, 0);
}

static void WriteDecals(writer_t *w, SAVERESTOREDATA *pSaveData)
{
	// Taken from the heap because of its size: even without the studio pose an entry has 96 bytes
	// of fields, and 8192 of them make 786432 bytes.
	clstate_decal_t *list = (clstate_decal_t *)Mem_Alloc(com.mempool, sizeof(clstate_decal_t) * MAX_SAVE_DECALS);
	int count = 0;
	if (clstate_sources.CreateDecalList)
		count = clstate_sources.CreateDecalList(list, MAX_SAVE_DECALS, svgame.globals->changelevel);
	// The count comes from a callback and drives the loop over list, so it is forced into
	// 0..MAX_SAVE_DECALS before it is written or used.
	if (count < 0)
		count = 0;
	if (count > MAX_SAVE_DECALS)
		count = MAX_SAVE_DECALS;

	W32(w, count);
	for (int i = 0; i < count; i++)
	{
		const clstate_decal_t *d = &list[i];
		vec3_t pos;
		VectorCopy(d->position, pos);
		// Stored relative to the landmark, and ReadDecals adds the offset of the loading side.
		// With offsets of 100 here and 20 there, a decal at x 150 is stored as 50 and comes back
		// at 70. Both sides test the same two conditions.
		if (pSaveData->fUseLandmark && (d->flags & FDECAL_USE_LANDMARK))
			VectorSubtract(d->position, pSaveData->vecLandmarkOffset, pos);
		WVec(w, pos);
		WName(w, d->name);
		W16(w, d->entityIndex);
		W8(w, d->flags);
		// Fixed point with 12 fraction bits: scale 1.0 is stored as 4096 and divided back on
		// reading. The upper bound 65535 stands for just under 16.
		W16(w, SV_WireValue((double)d->scale * 4096.0, 0, 0xFFFF));
		WVec(w, d->impactPlaneNormal);
		if (d->flags & FDECAL_STUDIO)
		{
			const modelstate_t *s = &d->studio_state;
			W16(w, s->sequence);
			W16(w, s->frame);
			WBytes(w, s->blending, 2);
			WBytes(w, s->controller, 4);
			W8(w, s->body);
			W8(w, s->skin);
		}
	}
	Mem_Free(list);
}

static void WriteStatics(writer_t *w)
{
	W32(w, sv.num_static_entities);
	for (int i = 0; i < sv.num_static_entities; i++)
	{
		const sv_static_entity_t *st = &sv.static_entities[i];
		WName(w, st->model);
		WVec(w, st->origin);
		WVec(w, st->angles);
		W8(w, st->sequence);
		W8(w, st->frame);
		W16(w, st->colormap);
		W8(w, st->skin);
		W8(w, st->rendermode);
		// The five render bytes exist only for a nonzero rendermode. ReadStatics makes the same
		// choice from the rendermode byte it has just read, so that byte must come before them.
		if (st->rendermode != 0)
		{
			W8(w, st->renderamt);
			W8(w, st->rendercolor.r);
			W8(w, st->rendercolor.g);
			W8(w, st->rendercolor.b);
			W8(w, st->renderfx);
		}
	}
}

static void WriteSounds(writer_t *w, const clstate_sound_t *list, int count)
{
	W32(w, count);
	for (int i = 0; i < count; i++)
	{
		const clstate_sound_t *s = &list[i];
		WName(w, s->name);
		WVec(w, s->origin);
		W16(w, s->entnum);
		WFloat(w, s->volume);
		WFloat(w, s->attenuation);
		W32(w, s->looping ? 1 : 0);
		W8(w, s->channel);
		W8(w, s->pitch);
		W8(w, s->wordIndex);
		// Both doubles are copied as they lie in memory, in the machine's own byte order, and read
		// back the same way.
		WBytes(w, &s->samplePos, 8);
		WBytes(w, &s->forcedEnd, 8);
	}
}

void SV_SaveClientState(SAVERESTOREDATA *pSaveData, const char *level)
{
	// The worst case of all sections at once. The extra 4 * SECTION_COUNT bytes cover the 32-bit
	// record counts that open the list sections.
	const size_t most = CLSTATE_HEADER + 4 * SECTION_COUNT + (size_t)MAX_SAVE_DECALS * DECAL_RECORD_MAX +
		(size_t)MAX_STATIC_ENTITIES * STATIC_RECORD_MAX + (size_t)MAX_SAVE_SOUNDS * SOUND_RECORD_MAX + MUSIC_RECORD_MAX;
	writer_t w;
	w.data = (byte *)Mem_Alloc(com.mempool, most);
	w.pos = 0;
	// -1 marks a section that was not written; ClientStatePass skips it. The decal section is
	// always there, if need be with a count of 0.
	int offsets[SECTION_COUNT] = { -1, -1, -1, -1 };

	W32(&w, SAVEFILE_TAG);
	W32(&w, CLIENTSTATE_VERSION);
	w.pos += 4 * SECTION_COUNT; /* the offsets, once known */

	offsets[SECTION_DECALS] = (int)w.pos;
	WriteDecals(&w, pSaveData);

	if (sv.num_static_entities > 0)
	{
		offsets[SECTION_STATICS] = (int)w.pos;
		WriteStatics(&w);
	}

	if (!svgame.globals->changelevel) /* a transition carries decals and statics only */
	{
		clstate_sound_t *sounds = (clstate_sound_t *)Mem_Alloc(com.mempool, sizeof(clstate_sound_t) * MAX_SAVE_SOUNDS);
		int count = clstate_sources.GetDynamicSounds ? clstate_sources.GetDynamicSounds(sounds, MAX_SAVE_SOUNDS) : 0;
		if (count > MAX_SAVE_SOUNDS)
			count = MAX_SAVE_SOUNDS;
		if (count > 0)
		{
			offsets[SECTION_SOUNDS] = (int)w.pos;
			WriteSounds(&w, sounds, count);
		}
		Mem_Free(sounds);

		char curtrack[64] = "", looptrack[64] = "";
		int position = 0;
		if (clstate_sources.GetMusicState &&
			clstate_sources.GetMusicState(curtrack, looptrack, sizeof(curtrack), &position))
		{
			offsets[SECTION_MUSIC] = (int)w.pos;
			// Both names come from a callback, so they are terminated here before WName measures
			// their length.
			curtrack[sizeof(curtrack) - 1] = looptrack[sizeof(looptrack) - 1] = '\0';
			WName(&w, curtrack);
			WName(&w, looptrack);
			W32(&w, position);
		}
	}

	// The length has to be kept before pos goes back to 8, just behind tag and version, to fill
	// the gap left for the offsets.
	const size_t end = w.pos;
	w.pos = 8;
	for (int i = 0; i < SECTION_COUNT; i++)
		W32(&w, offsets[i]);
	SV_WriteLevelFile(level, ".lv2", w.data, end);
	Mem_Free(w.data);
}

/* --- restoring ------------------------------------------------------------------ */

void ReapplyDecal(SAVERESTOREDATA *pSaveData, clstate_decal_t *entry, qboolean adjacent)
{
	if (adjacent && (entry->flags & FDECAL_PERMANENT))
		return;
	// The row comes straight from the file, so it is tested against the table before it is used as
	// an index.
	if (entry->entityIndex < 0 || entry->entityIndex >= pSaveData->tableCount)
		return;

	// Turns the table row into the edict the entity has now, whose number may differ from the one
	// it had when saved. If there is no valid edict, the decal goes out with entity 0 and model 0.
	edict_t *pent = pSaveData->pTable[entry->entityIndex].pent;
	int entnum = 0, modelIndex = 0;
	if (SV_IsValidEdict(pent))
	{
		entnum = NUM_FOR_EDICT(pent);
		modelIndex = pent->v.modelindex;
	}
	else
		pent = NULL;

	/* the library's restore hook receives this record as its decal list entry */
	if (SV_RestoreCustomDecal((struct decallist_s *)entry, entnum, pent, adjacent))
		return;

	// Reached only when the library's hook did not take the decal, so a custom decal is not sent
	// twice.
	const int decalIndex = pfnDecalIndex(entry->name);
	if (entry->flags & FDECAL_STUDIO)
		SV_CreateStudioDecal(&sv.signon, entry->position, entry->impactPlaneNormal, decalIndex, entnum, modelIndex,
			entry->flags, &entry->studio_state);
	else
		SV_CreateDecal(&sv.signon, entry->position, decalIndex, entnum, modelIndex, entry->flags, entry->scale);
}

/* "!<digits>" or "#<digits>": the value, else -1 */
static int SentenceNumber(const char *name)
{
	if (name[0] != '!' && name[0] != '#')
		return -1;
	if (!name[1])
		return -1;
	int value = 0;
	for (const char *p = name + 1; *p; p++)
	{
		// Testing the value before multiplying keeps it far from overflow: at most 100000 * 10 + 9
		// leaves a step, and any further digit is refused.
		if (*p < '0' || *p > '9' || value > 100000)
			return -1;
		value = value * 10 + (*p - '0');
	}
	// "!12" gives 12 and "#12" gives 12 + 1536 = 1548, so the two kinds share one range of numbers
	// without a second flag.
	return name[0] == '#' ? value + SOUND_SENTENCE_BASE : value;
}

void RestoreSound(clstate_sound_t *entry)
{
	if (BF_GetNumBytesWritten(&sv.signon) + 20 >= BF_GetMaxBytes(&sv.signon))
		return;

	// A name that is not a sentence number falls through to the sound index lookup. The checks
	// that follow drop just this one sound; the rest of the file still loads.
	int flags = 0, sound = SentenceNumber(entry->name);
	if (sound >= 0)
		flags |= SND_SENTENCE;
	else
		sound = SV_SoundIndex(entry->name);

	if (entry->attenuation < 0.0f || entry->attenuation > 4.0f)
	{
		MsgDev(D_ERROR, "SV_RestoreSound: attenuation %g must be in range 0-4\n", (double)entry->attenuation);
		return;
	}
	if (entry->channel > 7)
	{
		MsgDev(D_ERROR, "SV_RestoreSound: channel must be in range 0-7\n");
		return;
	}
	/* an entity that did not come back with the level is a free slot */
	if (entry->entnum < 0 || entry->entnum >= svgame.numEntities || !SV_IsValidEdict(svgame.edicts + entry->entnum))
	{
		MsgDev(D_ERROR, "SV_RestoreSound: edict == NULL\n");
		return;
	}

	// Only values that differ from the defaults (volume 1, attenuation 0, pitch 100) are sent. The
	// flags go out first and tell the client which optional bytes follow, so the writes below must
	// test the same flags in this order.
	if (entry->volume != 1.0f)
		flags |= SND_VOLUME;
	if (entry->attenuation != 0.0f)
		flags |= SND_ATTN;
	if (entry->pitch != 100)
		flags |= SND_PITCH;
	if (!entry->looping)
		flags |= 0x400; /* plays once */
	if (sound > 255)
		flags |= SND_LARGE_IDX;

	sizebuf_t *msg = &sv.signon;
	BF_WriteByte(msg, svc_restoresound);
	BF_WriteWord(msg, flags);
	if (flags & SND_LARGE_IDX)
		BF_WriteWord(msg, sound);
	else
		BF_WriteByte(msg, sound);
	BF_WriteByte(msg, entry->channel);
	if (flags & SND_VOLUME)
		BF_WriteByte(msg, SV_WireValue((double)entry->volume * 255.0, 0, 255));
	// The allowed maximum 4.0 gives 4.0 * 64 = 256, one more than a byte holds, hence the bounds.
	if (flags & SND_ATTN)
		BF_WriteByte(msg, SV_WireValue((double)entry->attenuation * 64.0, 0, 255));
	if (flags & SND_PITCH)
		BF_WriteByte(msg, entry->pitch);
	BF_WriteWord(msg, entry->entnum);
	BF_WriteVec3Coord(msg, entry->origin);
	BF_WriteByte(msg, entry->wordIndex);
	BF_WriteBytes(msg, &entry->samplePos, 8);
	BF_WriteBytes(msg, &entry->forcedEnd, 8);
}

/* --- reading ---------------------------------------------------------------------- */

/* a size byte and a terminated name, cut to the field; false when the text does not end */
static qboolean ReadName(bytereader_t *r, char *out, size_t outsize)
{
	const int size = BR_ReadU8(r);
	const byte *text = BR_ReadPointer(r, size);
	out[0] = '\0';
	// The order of the tests matters: a size of 0 must be caught before text[size - 1] would look
	// in front of the text.
	if (!text || size < 1 || text[size - 1] != '\0')
		return false;
	Q_strncpy(out, (const char *)text, outsize);
	return true;
}

static void ReadVec(bytereader_t *r, vec3_t out)
{
	for (int i = 0; i < 3; i++)
		out[i] = BR_ReadFloat(r);
}

/* a track name that can stand in quotes in a command line */
static qboolean TrackNameSafe(const char *name)
{
	// Read as unsigned bytes, so characters above 127 pass; as signed chars they would be negative
	// and count as below 32.
	for (const byte *p = (const byte *)name; *p; p++)
		if (*p < 32 || *p == 127 || *p == '"' || *p == ';' || *p == '\\')
			return false;
	return true;
}

typedef struct
{
	SAVERESTOREDATA *save;
	const char *level;
	qboolean adjacent;
	qboolean apply; /* false: only check */
} clstate_pass_t;

// Returns false so that a reader can report and fail in one statement. With the check pass run
// first, the message appears before anything was applied.
static qboolean Bad(const clstate_pass_t *pass, const char *why)
{
	MsgDev(D_ERROR, "SV_LoadClientState: save/%s.lv2 %s. Ignored.\n", pass->level, why);
	return false;
}

static qboolean ReadDecals(const clstate_pass_t *pass, bytereader_t *r)
{
	const int count = BR_ReadS32(r);
	if (r->error || count < 0 || count > MAX_SAVE_DECALS)
		return Bad(pass, "has a bad decal count");
	// Printed only when applying, since the check pass comes through here as well.
	if (pass->adjacent && pass->apply)
		MsgDev(D_INFO, "Loading decals from %s\n", pass->level);
	for (int i = 0; i < count; i++)
	{
		clstate_decal_t d;
		memset(&d, 0, sizeof(d));
		ReadVec(r, d.position);
		if (!ReadName(r, d.name, sizeof(d.name)))
			return Bad(pass, "has a decal name that does not end");
		d.entityIndex = BR_ReadS16(r);
		d.flags = BR_ReadU8(r);
		d.scale = (float)BR_ReadU16(r) / 4096.0f;
		ReadVec(r, d.impactPlaneNormal);
		if (d.flags & FDECAL_STUDIO)
		{
			d.studio_state.sequence = BR_ReadS16(r);
			d.studio_state.frame = BR_ReadS16(r);
			BR_ReadBytes(r, d.studio_state.blending, 2);
			BR_ReadBytes(r, d.studio_state.controller, 4);
			d.studio_state.body = BR_ReadU8(r);
			d.studio_state.skin = BR_ReadU8(r);
		}
		// Tested once per record instead of after each read. It must stand before the record is
		// used, as a short file leaves fields without real values.
		if (r->error)
			return Bad(pass, "ends inside a decal");
		if (pass->save->fUseLandmark && (d.flags & FDECAL_USE_LANDMARK))
			VectorAdd(d.position, pass->save->vecLandmarkOffset, d.position);
		if (pass->apply)
			ReapplyDecal(pass->save, &d, pass->adjacent);
	}
	return true;
}

static qboolean ReadStatics(const clstate_pass_t *pass, bytereader_t *r)
{
	const int count = BR_ReadS32(r);
	if (r->error || count < 0)
		return Bad(pass, "has a bad static-entity count");
	if (pass->apply)
	{
		// The list is rebuilt from the file. It is also what WriteStatics saves from, so restored
		// entities are part of the next save.
		memset(sv.static_entities, 0, sizeof(sv.static_entities));
		sv.num_static_entities = 0;
	}
	for (int i = 0; i < count; i++)
	{
		// Too many entities do not refuse the file: both passes stop at the same record and the
		// first MAX_STATIC_ENTITIES are kept.
		if (i == MAX_STATIC_ENTITIES)
		{
			if (pass->apply)
				MsgDev(D_ERROR, "SV_LoadClientState: too many static entities %i\n", count);
			break;
		}
		sv_static_entity_t st;
		memset(&st, 0, sizeof(st));
		if (!ReadName(r, st.model, sizeof(st.model)))
			return Bad(pass, "has a static-entity model name that does not end");
		ReadVec(r, st.origin);
		ReadVec(r, st.angles);
		st.sequence = BR_ReadU8(r);
		st.frame = BR_ReadU8(r);
		st.colormap = BR_ReadS16(r);
		st.skin = BR_ReadU8(r);
		st.rendermode = BR_ReadU8(r);
		if (st.rendermode != 0)
		{
			st.renderamt = BR_ReadU8(r);
			st.rendercolor.r = BR_ReadU8(r);
			st.rendercolor.g = BR_ReadU8(r);
			st.rendercolor.b = BR_ReadU8(r);
			st.renderfx = BR_ReadU8(r);
		}
		if (r->error)
			return Bad(pass, "ends inside a static entity");
		if (pass->apply)
		{
			sv.static_entities[sv.num_static_entities++] = st;
			SV_CreateStaticEntity(&sv.signon, &st);
		}
	}
	return true;
}

static qboolean ReadSounds(const clstate_pass_t *pass, bytereader_t *r)
{
	const int count = BR_ReadS32(r);
	if (r->error || count < 0 || count > MAX_SAVE_SOUNDS)
		return Bad(pass, "has a bad sound count");
	for (int i = 0; i < count; i++)
	{
		clstate_sound_t s;
		memset(&s, 0, sizeof(s));
		if (!ReadName(r, s.name, sizeof(s.name)))
			return Bad(pass, "has a sound name that does not end");
		ReadVec(r, s.origin);
		s.entnum = BR_ReadS16(r);
		s.volume = BR_ReadFloat(r);
		s.attenuation = BR_ReadFloat(r);
		s.looping = BR_ReadS32(r) != 0;
		s.channel = BR_ReadU8(r);
		s.pitch = BR_ReadU8(r);
		s.wordIndex = BR_ReadU8(r);
		BR_ReadBytes(r, &s.samplePos, 8);
		BR_ReadBytes(r, &s.forcedEnd, 8);
		if (r->error)
			return Bad(pass, "ends inside a sound");
		// The check pass can only hold the number against the edict limit. Whether the slot is in
		// use is tested in RestoreSound, where a miss costs one sound and not the whole file.
		if (s.entnum < 0 || s.entnum >= svgame.globals->maxEntities)
			return Bad(pass, "has a sound on an entity outside the edict limit");
		if (pass->apply)
			RestoreSound(&s);
	}
	return true;
}

static qboolean ReadMusic(const clstate_pass_t *pass, bytereader_t *r)
{
	char curtrack[64], looptrack[64];
	if (!ReadName(r, curtrack, sizeof(curtrack)) || !ReadName(r, looptrack, sizeof(looptrack)))
		return Bad(pass, "has a music track name that does not end");
	const int position = BR_ReadS32(r);
	if (r->error)
		return Bad(pass, "ends inside its music");
	if (!TrackNameSafe(curtrack) || !TrackNameSafe(looptrack))
		return Bad(pass, "has a music track name with a quote, a separator or a control byte");
	if (pass->apply)
	{
		// Two names of up to 63 characters, an int of up to 11 and 13 characters of fixed text
		// make 150, so the command is not cut and keeps its line end.
		char text[256];
		Q_snprintf(text, sizeof(text), "music \"%s\" \"%s\" %i\n", curtrack, looptrack, position);
		BF_WriteByte(&sv.signon, svc_stufftext);
		BF_WriteString(&sv.signon, text);
	}
	return true;
}

/* one pass over a ".lv2" image; a missing file, tag or version is no error */
static qboolean ClientStatePass(const clstate_pass_t *pass)
{
	fs_offset_t size;
	byte *file = SV_LoadLevelFile(pass->level, ".lv2", &size);
	if (!file)
		return true;

	bytereader_t r;
	BR_Init(&r, file, (size_t)size);
	const uint32_t tag = BR_ReadU32(&r), version = BR_ReadU32(&r);
	qboolean ok = true;
	if (r.error || tag != SAVEFILE_TAG || version != CLIENTSTATE_VERSION)
	{
		Mem_Free(file);
		return true; /* not ours to read: the level loads without it */
	}

	int offsets[SECTION_COUNT];
	for (int i = 0; i < SECTION_COUNT; i++)
		offsets[i] = BR_ReadS32(&r);
	if (r.error)
		ok = Bad(pass, "is cut inside its section offsets");
	// An offset must be -1 or point behind the header and inside the file. The loops after this
	// rely on it.
	for (int i = 0; i < SECTION_COUNT && ok; i++)
		if (offsets[i] != -1 && (offsets[i] < CLSTATE_HEADER || (fs_offset_t)offsets[i] >= size))
			ok = Bad(pass, "has a section offset outside the file");

	static qboolean (*const readers[SECTION_COUNT])(const clstate_pass_t *, bytereader_t *) = {
		ReadDecals, ReadStatics, ReadSounds, ReadMusic
	};
	// The other sections of an adjacent level are not checked either, but their offsets still mark
	// where the decals end.
	const int sections = pass->adjacent ? 1 : SECTION_COUNT; /* an adjacent level gives its decals only */
	for (int i = 0; i < sections && ok; i++)
	{
		if (offsets[i] == -1)
			continue;
		/* a section ends where the next one starts: a record may not run into it */
		fs_offset_t end = size;
		// Takes the nearest larger offset, so sections may lie in any order. With offsets 24,
		// 1000, -1, 1500 and a size of 1600, decals end at 1000, statics at 1500 and music at
		// 1600.
		for (int j = 0; j < SECTION_COUNT; j++)
			if (offsets[j] > offsets[i] && offsets[j] < end)
				end = offsets[j];
		bytereader_t whole, section;
		BR_Init(&whole, file, (size_t)size);
		BR_SubReader(&whole, offsets[i], end - offsets[i], &section);
		ok = readers[i](pass, &section);
	}
	Mem_Free(file);
	return ok;
}

// Checks all four sections without touching the level; a file that is missing or of another
// version passes.
qboolean SV_CheckClientState(SAVERESTOREDATA *pSaveData, const char *level)
{
	const clstate_pass_t pass = { pSaveData, level, false, false };
	return ClientStatePass(&pass);
}

void SV_LoadClientState(SAVERESTOREDATA *pSaveData, const char *level, qboolean adjacent)
{
	// The first pass must succeed as a whole before apply is set, otherwise a fault in a late
	// section would leave the earlier ones already written to the signon buffer.
	clstate_pass_t pass = { pSaveData, level, adjacent, false };
	if (!ClientStatePass(&pass))
		return;
	pass.apply = true;
	ClientStatePass(&pass);
}
