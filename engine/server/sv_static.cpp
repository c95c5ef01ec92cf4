/*
 * sv_static.cpp - what a client is told once instead of in every snapshot:
 * static entities and static decals (written into the signon buffer while
 * the level loads), the instanced baselines the library adds, and the entity
 * baselines rebuilt at every activation into svs.baselines.
 */
#include "sv_msg.h"
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "crtlib.h"
#include "host_error.h"
#include "protocol.h"
#include "const.h"
#include "mathlib.h"

#include <string.h>

/* room a message needs in its buffer, with what is written counted whole */
#define STATIC_ENTITY_ROOM 64
// Besides the origin the message takes 10 bytes: command 1, decal 2, entity 2, model 2, flags 1,
// scale 2. That leaves 10 of the 20 for the origin.
#define WORLD_DECAL_ROOM   20
#define MODEL_DECAL_ROOM   30

// The comparison is strict, so a message that would fill the buffer to its last byte is refused
// too: in a buffer of 100 bytes a need of 64 passes with 35 written and fails with 36.
static qboolean HasRoom(const sizebuf_t *msg, int bytes)
{
	return BF_GetNumBytesWritten(msg) + bytes < BF_GetMaxBytes(msg);
}

/* --- static entities ----------------------------------------------------------- */

void SV_CreateStaticEntity(sizebuf_t *msg, const sv_static_entity_t *ent)
{
	// Room is checked before the first byte, so the message goes in whole or not at all; a
	// half-written one would make the reader take the next command from the wrong place.
	if (!HasRoom(msg, STATIC_ENTITY_ROOM))
		return;

	BF_WriteByte(msg, svc_spawnstatic);
	BF_WriteShort(msg, SV_ModelIndex(ent->model));
	BF_WriteByte(msg, ent->sequence);
	BF_WriteByte(msg, ent->frame);
	BF_WriteWord(msg, (word)ent->colormap);
	BF_WriteByte(msg, ent->skin);
	for (int i = 0; i < 3; i++)
	{
		// Position and angle alternate axis by axis, and the reader has to take them in the same
		// order. At 16 bits an angle step is 360/65536, about 0.0055 degrees.
		BF_WriteCoord(msg, ent->origin[i]);
		BF_WriteBitAngle(msg, ent->angles[i], 16);
	}
	BF_WriteByte(msg, ent->rendermode);
	if (ent->rendermode != 0) /* 0 draws normally: no render fields */
	{
		BF_WriteByte(msg, ent->renderamt);
		BF_WriteByte(msg, ent->rendercolor.r);
		BF_WriteByte(msg, ent->rendercolor.g);
		BF_WriteByte(msg, ent->rendercolor.b);
		BF_WriteByte(msg, ent->renderfx);
	}
}

static byte ByteOf(float value)
{
	// The value is limited to 0..255 before the cast, because casting a float that a byte cannot
	// hold is undefined in C++.
	return (byte)SV_WireValue(value, 0, 255);
}

// Copies the entity into the next slot of sv.static_entities, writes it to the signon buffer and
// marks the edict for removal. The copy is what SV_RestartStaticEnts sends again later, when the
// edict is gone. An entity refused by the two checks keeps its edict unmarked.
void pfnMakeStatic(edict_t *ent)
{
	if (!SV_IsValidEdict(ent))
	{
		MsgDev(D_WARN, "SV_MakeStatic: invalid entity %s\n", ent ? "freed" : "(null)");
		return;
	}
	if (sv.num_static_entities >= MAX_STATIC_ENTITIES)
	{
		MsgDev(D_WARN, "SV_MakeStatic: too many static entities. Ignored\n");
		return;
	}

	// The slot is taken before the message is written, so an entity that finds no room in the
	// signon buffer still counts towards the limit and stays in the list.
	sv_static_entity_t *st = &sv.static_entities[sv.num_static_entities++];
	memset(st, 0, sizeof(*st));
	const char *model = SV_GetString(ent->v.model);
	Q_strncpy(st->model, model ? model : "", sizeof(st->model));
	VectorCopy(ent->v.origin, st->origin);
	VectorCopy(ent->v.angles, st->angles);
	st->sequence = (byte)ent->v.sequence;
	st->frame = ByteOf(ent->v.frame);
	st->colormap = (short)ent->v.colormap;
	st->skin = (byte)ent->v.skin;
	st->rendermode = (byte)ent->v.rendermode;
	st->renderamt = ByteOf(ent->v.renderamt);
	st->rendercolor.r = ByteOf(ent->v.rendercolor[0]);
	st->rendercolor.g = ByteOf(ent->v.rendercolor[1]);
	st->rendercolor.b = ByteOf(ent->v.rendercolor[2]);
	st->renderfx = (byte)ent->v.renderfx;

	SV_CreateStaticEntity(&sv.signon, st);
	ent->v.flags = (int)((unsigned)ent->v.flags | ENTFLAG_REMOVE); /* freed after the frame */
}

void SV_RestartStaticEnts(void)
{
	/* the client clears its own copies before these arrive; nothing to clear here */
	for (int i = 0; i < sv.num_static_entities; i++)
		SV_CreateStaticEntity(&sv.reliable_datagram, &sv.static_entities[i]);
}

/* --- decals ---------------------------------------------------------------------- */

void SV_CreateDecal(sizebuf_t *msg, const float *origin, int decalIndex, int entityIndex, int modelIndex, int flags, float scale)
{
	// The signon buffer takes decals only while the level loads; a decal meant for another buffer
	// passes in any server state.
	if (msg == &sv.signon && sv.state != ss_loading)
		return;
	if (!HasRoom(msg, WORLD_DECAL_ROOM))
		return;

	BF_WriteByte(msg, svc_bspdecal);
	BF_WriteVec3Coord(msg, origin);
	BF_WriteWord(msg, decalIndex);
	// The reader learns from this index whether a model index follows: it is written for indexes
	// above 0 and left out for the world, entity 0.
	BF_WriteShort(msg, entityIndex);
	if (entityIndex > 0)
		BF_WriteWord(msg, modelIndex);
	BF_WriteByte(msg, flags);
	// The scale travels as fixed point with 4096 steps to the unit: 1.0 is sent as 4096, 0.5 as
	// 2048. The upper limit 0xFFFF stands for just under 16.
	BF_WriteWord(msg, SV_WireValue((double)scale * 4096.0, 0, 0xFFFF));
}

void SV_CreateStudioDecal(sizebuf_t *msg, const float *origin, const float *start, int decalIndex, int entityIndex, int modelIndex, int flags, const modelstate_t *state)
{
	if (msg == &sv.signon && sv.state != ss_loading)
		return;
	// Unlike a world decal, this one has no form without an entity and a model, and state is read
	// below without another check.
	if (!entityIndex || !modelIndex || !state)
		return;
	if (!HasRoom(msg, MODEL_DECAL_ROOM))
		return;

	BF_WriteByte(msg, svc_studiodecal);
	BF_WriteVec3Coord(msg, origin);
	BF_WriteVec3Coord(msg, start);
	BF_WriteWord(msg, decalIndex);
	BF_WriteWord(msg, entityIndex);
	BF_WriteByte(msg, flags);
	BF_WriteShort(msg, state->sequence);
	BF_WriteShort(msg, state->frame);
	BF_WriteByte(msg, state->blending[0]);
	BF_WriteByte(msg, state->blending[1]);
	for (int i = 0; i < 4; i++)
		BF_WriteByte(msg, state->controller[i]);
	BF_WriteWord(msg, modelIndex);
	BF_WriteByte(msg, state->body);
	BF_WriteByte(msg, state->skin);
}

void pfnStaticDecal(const float *origin, int decalIndex, int entityIndex, int modelIndex)
{
	if (!origin)
	{
		MsgDev(D_ERROR, "SV_StaticDecal: NULL origin. Ignored\n");
		return;
	}
	// Because the target is the signon buffer, a call made after loading is dropped silently by
	// SV_CreateDecal.
	SV_CreateDecal(&sv.signon, origin, decalIndex, entityIndex, modelIndex, 1, 1.0f);
}

int SV_RestoreCustomDecal(struct decallist_s *entry, int entityIndex, edict_t *pEdict, qboolean adjacent)
{
	// The callback is optional; without it the decal is reported as not restored.
	if (!svgame.physFuncs.pfnRestoreDecal)
		return 0;
	if (!pEdict)
		pEdict = EDICT_NUM(entityIndex);
	return svgame.physFuncs.pfnRestoreDecal(entry, pEdict, adjacent);
}

/* --- baselines ------------------------------------------------------------------ */

int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline)
{
	if (!baseline)
		return -1;
	// Filling stops at MAX_CUSTOM_BASELINES - 1 entries, so the last slot stays unused. The
	// results differ by cause: -1 for a null baseline, 0 for a full table, otherwise the new
	// count, which is 1 for the first entry.
	if (sv.instanced.count >= MAX_CUSTOM_BASELINES - 1)
		return 0;
	sv.instanced.classnames[sv.instanced.count] = classname;
	sv.instanced.baselines[sv.instanced.count] = *baseline;
	return ++sv.instanced.count;
}

void SV_BaselineForEntity(edict_t *ent)
{
	const int index = NUM_FOR_EDICT(ent);
	const unsigned flags = (unsigned)ent->v.flags;
	const float *mins, *maxs;
	int modelindex, player;

	// Edict 0 is the world, so player edict n belongs to client slot n - 1. A client flag on an
	// edict outside 1..maxclients gets the treatment of an ordinary entity.
	if ((flags & ENTFLAG_CLIENT) && index >= 1 && index - 1 < sv_maxclients->integer && svs.clients)
	{
		const sv_client_t *cl = &svs.clients[index - 1];
		const int hull = (flags & ENTFLAG_DUCKING) ? 1 : 0;
		// The client's own model index is set by SV_PlayerModel and is 0 while the default model
		// is in use; the edict's index then takes its place.
		modelindex = cl->modelindex ? cl->modelindex : ent->v.modelindex;
		mins = svgame.player_mins[hull];
		maxs = svgame.player_maxs[hull];
		player = 1;
	}
	else
	{
		if (ent->v.effects == 128 || !ent->v.modelindex)
			return; /* not drawn */
		const char *model = SV_GetString(ent->v.model);
		if (!model || !model[0])
			return;
		modelindex = ent->v.modelindex;
		mins = ent->v.mins;
		maxs = ent->v.maxs;
		player = 0;
	}

	entity_state_t state;
	// Fields the library leaves alone must reach the baseline as zero and not as stack contents.
	memset(&state, 0, sizeof(state));
	state.number = index;
	svgame.dllFuncs.pfnCreateBaseline(player, index, &state, ent, modelindex, mins, maxs);
	// Set after the library's call, so it overrides whatever type the library stored.
	state.entityType = (flags & ENTFLAG_CUSTOM_ENTITY) ? 2 : 1;
	svs.baselines[index] = state;
}

void SV_CreateBaseline(void)
{
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (!ent->free)
			SV_BaselineForEntity(ent);
	}
	svgame.dllFuncs.pfnCreateInstancedBaselines();
}
