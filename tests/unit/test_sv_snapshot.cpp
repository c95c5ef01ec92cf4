// Snapshots on the generated "tworooms" map with the sample library: which
// entities a client's frame holds as things move between the rooms, full and
// delta entity messages and the out-of-date base, every bit of many frames
// against a plain build of the same frames, the 511-entity cap, choke and
// events in the datagram, skipped updates, and a ring counter far past 32
// bits.
#include <gtest/gtest.h>

#include <string.h>
#include <set>
#include <string>
#include <vector>

#include "sv_level_support.h"
#include "sv_snapshot.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "netchan.h"
#include "protocol.h"
#include "zone.h"

namespace {

class Snapshot : public ClientsLevelFixture
{
  protected:
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		Cvar_SetFloat("developer", 4.0f);
		com.realtime = 10.0;
		a = Spawned(0, kRoomA);
		b = Spawned(1, kRoomB);
		Printed();
	}

	/* a spawned client with a frame history, seen by the library as a player */
	sv_client_t *Spawned(int slot, const float *origin)
	{
		sv_client_t *cl = PutClient(slot, cs_spawned, origin);
		cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		cl->delta_sequence = -1;
		cl->edict->v.flags |= ENTFLAG_CLIENT;
		cl->edict->v.solid = SOLID_SLIDEBOX;
		cl->edict->v.health = 100.0f;
		SV_LinkEdict(cl->edict, false);
		return cl;
	}

	/* a solid box the library sends while it can be seen; only an entity
	   with a model is linked into the world's leaves */
	edict_t *Box(const float *origin)
	{
		static const vec3_t mins = { -8, -8, -8 }, maxs = { 8, 8, 8 };
		edict_t *e = SV_AllocEdict();
		e->v.solid = SOLID_BBOX;
		e->v.modelindex = 1;
		VectorCopy(origin, e->v.origin);
		SV_SetMinMaxSize(e, mins, maxs);
		SV_LinkEdict(e, false);
		return e;
	}

	static void MoveTo(edict_t *e, const float *origin)
	{
		VectorCopy(origin, e->v.origin);
		SV_LinkEdict(e, false);
	}

	/* one snapshot as the datagram builds it; the channel then moves on a
	   sequence as a transmission would. Returns the entity numbers sent */
	std::set<int> Send(sv_client_t *cl, sizebuf_t *out = nullptr)
	{
		static byte data[SV_DATAGRAM_BYTES];
		sizebuf_t msg;
		BF_InitExt(&msg, "Datagram", data, sizeof(data), -1);
		svs.currentPlayer = cl;
		SV_WriteClientdataToMessage(cl, &msg);
		SV_WriteEntitiesToClient(cl, &msg);
		EXPECT_FALSE(BF_CheckOverflow(&msg));
		if (out)
			*out = msg;
		std::set<int> numbers;
		const client_frame_t *frame = &cl->frames[cl->netchan.outgoing_sequence & (SV_UPDATE_BACKUP - 1)];
		for (int i = 0; i < frame->num_entities; i++)
			numbers.insert(svs.packet_entities[(frame->first_entity + i) % svs.num_client_entities].number);
		cl->netchan.outgoing_sequence++;
		return numbers;
	}

	/* the first byte of the entity message for the current frame */
	static int EntityMessage(sv_client_t *cl, int *delta = nullptr)
	{
		static byte data[SV_DATAGRAM_BYTES];
		sizebuf_t msg;
		BF_InitExt(&msg, "Entities", data, sizeof(data), -1);
		client_frame_t *frame = &cl->frames[cl->netchan.outgoing_sequence & (SV_UPDATE_BACKUP - 1)];
		SV_EmitPacketEntities(cl, frame, &msg);
		if (delta)
			*delta = data[0] == svc_deltapacketentities ? data[3] : -1;
		return data[0];
	}

	static const int SV_DATAGRAM_BYTES = 80000;
	sv_client_t *a = nullptr, *b = nullptr;
};

int Num(const edict_t *e)
{
	return NUM_FOR_EDICT(e);
}

TEST_F(Snapshot, AnEntityIsSentWhileItsRoomIsSeenAndLeavesWhenItMoves)
{
	edict_t *box = Box(kRoomA);
	const int n = Num(box);

	/* each client also sees itself; A the box in its room, B never */
	EXPECT_EQ(Send(a), (std::set<int>{ 1, n }));
	EXPECT_EQ(Send(b), (std::set<int>{ 2 }));

	MoveTo(box, kRoomB);
	EXPECT_EQ(Send(a), (std::set<int>{ 1 }));
	EXPECT_EQ(Send(b), (std::set<int>{ 2, n }));

	/* the corner is seen from both rooms */
	MoveTo(box, kCorner);
	EXPECT_EQ(Send(a), (std::set<int>{ 1, n }));
	EXPECT_EQ(Send(b), (std::set<int>{ 2, n }));

	/* an entity that is not drawn is never sent */
	box->v.effects |= EFFECT_NODRAW;
	EXPECT_EQ(Send(a), (std::set<int>{ 1 }));
}

TEST_F(Snapshot, FullThenDeltaAndAFullOneWhenTheBaseWasOverwritten)
{
	Box(kRoomA);
	Send(a);
	EXPECT_EQ(EntityMessage(a), svc_packetentities) << "no acknowledged frame: a full update";

	/* the client acknowledged the frame just sent */
	a->delta_sequence = (a->netchan.outgoing_sequence - 1) & 0xFF;
	Send(a);
	a->netchan.outgoing_sequence--;
	int delta = -2;
	EXPECT_EQ(EntityMessage(a, &delta), svc_deltapacketentities);
	EXPECT_EQ(delta, a->delta_sequence);
	a->netchan.outgoing_sequence++;
	Printed();

	/* other clients' states filled the ring since: the base is gone */
	svs.next_client_entities += svs.num_client_entities;
	Send(a);
	a->netchan.outgoing_sequence--;
	EXPECT_EQ(EntityMessage(a), svc_packetentities);
	EXPECT_NE(Printed().find("delta request from out of date entities"), std::string::npos);
}

/* the plain form of a snapshot: each entity asked into a cleared record,
   in edict order, with the slot's model as the engine sets it */
std::vector<entity_state_t> PlainStates(sv_client_t *cl)
{
	byte *pvs = nullptr, *phs = nullptr;
	svgame.dllFuncs.pfnSetupVisibility(cl->edict, cl->edict, &pvs, &phs);
	std::vector<entity_state_t> states;
	for (int e = 1; e < svgame.numEntities; e++)
	{
		edict_t *ent = EDICT_NUM(e);
		if (ent->free)
			continue;
		entity_state_t state;
		memset(&state, 0, sizeof(state));
		byte *set = ((unsigned)ent->v.effects & EF_SNAP_AUDIBLE) ? phs : pvs;
		if (!svgame.dllFuncs.pfnAddToFullPack(&state, e, ent, cl->edict, sv.hostflags, SV_IsPlayerIndex(e), set))
			continue;
		if (SV_IsPlayerIndex(e) && svs.clients[e - 1].modelindex)
			state.modelindex = svs.clients[e - 1].modelindex;
		states.push_back(state);
	}
	return states;
}

/* the plain entity message: the two lists merged one state at a time */
void PlainEntityMessage(sizebuf_t *msg, std::vector<entity_state_t> now, std::vector<entity_state_t> *base, int delta)
{
	BF_WriteByte(msg, base ? svc_deltapacketentities : svc_packetentities);
	BF_WriteWord(msg, (int)now.size());
	if (base)
		BF_WriteByte(msg, delta);
	std::vector<entity_state_t> none;
	std::vector<entity_state_t> &old = base ? *base : none;
	size_t o = 0, n = 0;
	while (n < now.size() || o < old.size())
	{
		const int newnum = n < now.size() ? now[n].number : 99999;
		const int oldnum = o < old.size() ? old[o].number : 99999;
		if (newnum == oldnum)
			MSG_WriteDeltaEntity(&old[o++], &now[n++], msg, false, SV_IsPlayerIndex(newnum), (float)sv.time);
		else if (newnum < oldnum)
		{
			MSG_WriteDeltaEntity(&svs.baselines[newnum], &now[n++], msg, true, SV_IsPlayerIndex(newnum), (float)sv.time);
		}
		else
			MSG_WriteDeltaEntity(&old[o++], NULL, msg, EDICT_NUM(oldnum)->free, false, (float)sv.time);
	}
	BF_WriteWord(msg, 0);
}

TEST_F(Snapshot, ManyFramesCarryTheBitsAndStatesOfAPlainBuild)
{
	/* leftovers in the ring and the list would show through any field the
	   build leaves unwritten; the counter starts just short of a wrap */
	memset(svs.packet_entities, 0xA5, sizeof(entity_state_t) * svs.num_client_entities);
	memset(frame_ents.entities, 0xA5, sizeof(frame_ents.entities));
	svs.next_client_entities = 5 * (int64_t)svs.num_client_entities - 37;

	const float *places[] = { kRoomA, kRoomA, kRoomB, kRoomB, kCorner };
	std::vector<edict_t *> boxes;
	for (int i = 0; i < 24; i++)
		boxes.push_back(Box(kRoomA));
	sv_client_t *clients[] = { a, b };
	std::vector<entity_state_t> history[2][SV_UPDATE_BACKUP];
	static byte data[SV_DATAGRAM_BYTES], plain[SV_DATAGRAM_BYTES];
	bool straddled = false;

	for (int f = 0; f < 60; f++)
	{
		sv.time += 0.05;
		for (size_t i = 0; i < boxes.size(); i++)
		{
			if (boxes[i]->free)
				continue;
			const float *at = places[(f / 3 + i) % 5];
			const vec3_t to = { at[0] + (float)(i % 4) * 12.0f, at[1] + (float)(i / 4 % 3) * 12.0f, at[2] + (float)(f & 1) };
			MoveTo(boxes[i], to);
			boxes[i]->v.renderamt = (float)((f + (int)i) % 7 == 0 ? 255 : 0);
			boxes[i]->v.effects = (f + (int)i) % 11 == 0 ? EFFECT_NODRAW : 0;
		}
		if (f == 20)
			SV_FreeEdict(boxes[5]); /* leaves as removed */
		if (f == 30)
			boxes.push_back(Box(kRoomB)); /* enters against its baseline */
		a->edict->v.origin[0] = kRoomA[0] + (float)(f % 5);

		for (int k = 0; k < 2; k++)
		{
			sv_client_t *cl = clients[k];
			const int seq = cl->netchan.outgoing_sequence;
			const int back = f == 0 || (f + k) % 9 == 0 ? 0 : (f >= 2 && (f + k) % 4 == 1 ? 2 : 1);
			cl->delta_sequence = back ? (seq - back) & 0xFF : -1;
			cl->next_checkpingtime = 1.0e9; /* no pings in these datagrams */

			std::vector<entity_state_t> now = PlainStates(cl);
			memset(data, 0, sizeof(data));
			memset(plain, 0, sizeof(plain));
			sizebuf_t msg, ref;
			BF_InitExt(&msg, "Datagram", data, sizeof(data), -1);
			BF_InitExt(&ref, "Plain", plain, sizeof(plain), -1);
			svs.currentPlayer = cl;
			SV_WriteClientdataToMessage(cl, &msg);
			BF_WriteBits(&ref, data, BF_GetNumBitsWritten(&msg));
			SV_WriteEntitiesToClient(cl, &msg);
			PlainEntityMessage(&ref, now, back ? &history[k][(seq - back) & (SV_UPDATE_BACKUP - 1)] : nullptr, cl->delta_sequence);

			ASSERT_FALSE(BF_CheckOverflow(&msg));
			ASSERT_EQ(BF_GetNumBitsWritten(&msg), BF_GetNumBitsWritten(&ref)) << "frame " << f << " client " << k;
			ASSERT_EQ(memcmp(data, plain, (size_t)BF_GetNumBytesWritten(&msg)), 0) << "frame " << f << " client " << k;

			const client_frame_t *frame = &cl->frames[seq & (SV_UPDATE_BACKUP - 1)];
			ASSERT_EQ(frame->num_entities, (int)now.size());
			for (int i = 0; i < frame->num_entities; i++)
			{
				const entity_state_t *kept = &svs.packet_entities[(frame->first_entity + i) % svs.num_client_entities];
				ASSERT_EQ(memcmp(kept, &now[i], sizeof(entity_state_t)), 0) << "frame " << f << " state " << i;
			}
			if (frame->first_entity % svs.num_client_entities + frame->num_entities > svs.num_client_entities)
				straddled = true;
			history[k][seq & (SV_UPDATE_BACKUP - 1)] = now;
			cl->netchan.outgoing_sequence++;
		}
	}
	EXPECT_TRUE(straddled) << "a frame's states run over the ring's end";
	EXPECT_EQ(Printed().find("out of date"), std::string::npos);
}

TEST_F(Snapshot, AtMost511EntitiesAreSent)
{
	for (int i = 0; i < 600; i++)
	{
		const vec3_t at = { 100.0f + (i % 24) * 8.0f, 100.0f + (i / 24) * 8.0f, 40.0f };
		Box(at);
	}
	Printed();
	EXPECT_EQ(Send(a).size(), 511u);
	const std::string printed = Printed();
	EXPECT_NE(printed.find("too many entities in visible packet list"), std::string::npos) << printed;
}

/* the library's entity states, their numbers put out of range */
static int (*library_add)(entity_state_t *, int, edict_t *, edict_t *, int, int, byte *);
static int bad_number;
static int AddWithBadNumber(entity_state_t *state, int e, edict_t *ent, edict_t *host, int hostflags, int player, byte *set)
{
	const int added = library_add(state, e, ent, host, hostflags, player, set);
	if (added && !player)
		state->number = bad_number;
	return added;
}

TEST_F(Snapshot, AStateTheLibraryNumbersOutOfRangeIsLeftOut)
{
	const int box = Num(Box(kRoomA));
	library_add = svgame.dllFuncs.pfnAddToFullPack;
	svgame.dllFuncs.pfnAddToFullPack = AddWithBadNumber;
	for (int number : { -1, svgame.numEntities, 100000 })
	{
		SCOPED_TRACE(number);
		bad_number = number;
		Printed();
		const std::set<int> sent = Send(a);
		EXPECT_EQ(sent.count(number), 0u);
		EXPECT_EQ(sent.count(box), 0u);
		EXPECT_NE(Printed().find("was given the number " + std::to_string(number) + ", left out"), std::string::npos);
	}
	svgame.dllFuncs.pfnAddToFullPack = library_add;
	EXPECT_EQ(Send(a).count(box), 1u) << "the library's own numbers stand";
}

TEST_F(Snapshot, TheRingCounterGoesPast32BitsWithoutDroppingAnyone)
{
	Box(kRoomA);
	svs.next_client_entities = ((int64_t)1 << 33) - 1;
	Send(a);
	a->delta_sequence = (a->netchan.outgoing_sequence - 1) & 0xFF;
	EXPECT_EQ(Send(a).size(), 2u);
	a->netchan.outgoing_sequence--;
	EXPECT_EQ(EntityMessage(a), svc_deltapacketentities);
	EXPECT_EQ(a->state, cs_spawned);
	EXPECT_EQ(Printed().find("reconnecting"), std::string::npos);
}

TEST_F(Snapshot, ChokeIsCountedWhileTheRateRefusesAndReportedOnce)
{
	a->netchan.rate = 1000.0f;
	a->netchan.cleartime = com.realtime + 10.0; /* the last packet used up ten seconds of rate */
	a->netchan.last_received = com.realtime;
	for (int i = 0; i < 3; i++)
	{
		a->next_messagetime = 0.0;
		SV_SendClientMessages();
	}
	EXPECT_EQ(a->chokecount, 3);

	sizebuf_t msg;
	Send(a, &msg);
	EXPECT_EQ(msg.pData[0], svc_chokecount);
	EXPECT_EQ(msg.pData[1], 3);
	EXPECT_EQ(a->chokecount, 0);
	Send(a, &msg);
	EXPECT_EQ(msg.pData[0], svc_clientdata) << "the count goes out once";
}

TEST_F(Snapshot, SkippedUpdatesSendNothingForOneFrame)
{
	a->netchan.last_received = b->netchan.last_received = com.realtime;
	SV_SkipUpdates();
	const int sa = a->netchan.outgoing_sequence, sb = b->netchan.outgoing_sequence;
	a->send_message = b->send_message = true;
	SV_SendClientMessages();
	EXPECT_EQ(a->netchan.outgoing_sequence, sa);
	EXPECT_EQ(b->netchan.outgoing_sequence, sb);

	a->send_message = b->send_message = true;
	a->netchan.cleartime = b->netchan.cleartime = 0.0;
	SV_SendClientMessages();
	EXPECT_EQ(a->netchan.outgoing_sequence, sa + 1);
	EXPECT_EQ(b->netchan.outgoing_sequence, sb + 1);
}

TEST_F(Snapshot, At31EventsGoOutAndTheQueueIsEmptied)
{
	edict_t *box = Box(kRoomA);
	Send(a);
	for (int queued : { 1, 31, 40 })
	{
		SCOPED_TRACE(queued);
		for (int i = 0; i < queued; i++)
		{
			event_info_t *ei = &a->events.ei[i];
			ei->index = (unsigned short)(i + 1);
			ei->entity_index = (short)(i == 0 ? Num(box) : -1);
			ei->args.origin[0] = 5.0f;
			ei->args.velocity[0] = 3.0f;
		}
		static byte data[4096];
		sizebuf_t msg;
		BF_InitExt(&msg, "Events", data, sizeof(data), -1);
		SV_EmitEvents(a, &msg);
		ASSERT_EQ(data[0], svc_event);
		EXPECT_EQ(data[1] & 31, queued < 31 ? queued : 31);
		for (int i = 0; i < MAX_EVENT_QUEUE; i++)
		{
			EXPECT_EQ(a->events.ei[i].index, 0) << i;
			EXPECT_EQ(a->events.ei[i].packet_index, -1) << i;
			EXPECT_EQ(a->events.ei[i].entity_index, -1) << i;
		}
	}
}

} // namespace
