/*
 * test_sv_sound.cpp - sounds, events, particles and music over a running
 * "tworooms" level: the svc_sound, svc_ambientsound, svc_particle and
 * svc_event_reliable bytes built from the wire tables (not by the encoder),
 * who receives them, the argument refusals, the per-client event queue and
 * the refusal of track names that would break the clients' command line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sv_level_support.h"

#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "protocol.h"
#include "server.h"
#include "sv_game.h"
#include "sv_msg.h"

namespace {

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The order of these slots is the order of the characters in every string that Reached(), Queued()
// and Busy() return. In "10010" the ones stand for SPAWNED_A and SPAWNED_CORNER. Moving or
// inserting a slot changes the meaning of all expected strings below.
enum
{
	SPAWNED_A = 0,
	SPAWNED_B,
	CONNECTED_A,
	SPAWNED_CORNER,
	BOT_A,
	NUM_CLIENTS
};

struct SoundTest : LevelFixture
{
	edict_t *src = NULL;
	int wav = 0; /* the precache index of "ambience/drip.wav" */
	// The middle of the box that SetUp() gives src: the origin's height of 40 plus half of (-16 +
	// 48) makes 56, while the sides are symmetric and leave 192. Entity sounds are expected at
	// this point, not at the origin, so it has to change together with the box.
	const float centre[3] = { 192, 192, 56 };

	void SetUp() override
	{
		LevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		PutClient(SPAWNED_A, cs_spawned, kRoomA);
		PutClient(SPAWNED_B, cs_spawned, kRoomB);
		PutClient(CONNECTED_A, cs_connected, kRoomA);
		PutClient(SPAWNED_CORNER, cs_spawned, kCorner);
		// The bot stands in the same room as SPAWNED_A and is spawned too, so only the fakeclient
		// mark can account for the '-' or '0' it gets in the expectations below.
		PutClient(BOT_A, cs_spawned, kRoomA)->fakeclient = true;

		src = SV_AllocEdict();
		VectorSet(src->v.origin, 192, 192, 40);
		VectorSet(src->v.mins, -16, -16, -16);
		VectorSet(src->v.maxs, 16, 16, 48);
		wav = SV_SoundIndex("ambience/drip.wav");
		ASSERT_GT(wav, 0);
		// Starting the level and placing the clients may already have written messages and console
		// text. Both are dropped here so that a test sees only what it caused itself.
		ClearBuffers();
		Printed();
	}

	std::string Reached()
	{
		// One character per slot: 'r' for bytes in the reliable channel only, 'u' for the
		// unreliable datagram only, '!' for both and '-' for neither. It tells that something was
		// written, not what, so the tests compare the bytes separately.
		std::string out;
		for (int i = 0; i < NUM_CLIENTS; i++)
		{
			const bool r = BF_GetNumBitsWritten(&svs.clients[i].netchan.message) > 0;
			const bool u = BF_GetNumBitsWritten(&svs.clients[i].datagram) > 0;
			out += r && u ? '!' : r ? 'r'
				: u                 ? 'u'
									: '-';
		}
		return out;
	}
	const sizebuf_t *ToA() { return &svs.clients[SPAWNED_A].netchan.message; }
	int Num(const edict_t *e) { return (int)(e - svgame.edicts); }
};

} // namespace

TEST_F(SoundTest, EntitySoundsCarryOnlyTheFieldsTheirFlagsCall)
{
	edict_t *carrier = SV_AllocEdict();
	// The last four columns describe the expected message, with -1 for a byte that is not sent.
	// Volume is scaled by 255 and cut, so 0.5 gives 127; attenuation is scaled by 64, so 0.8 gives
	// 51 and 4.0 would give 256 but is held at 255. "#12" becomes 12 + 1536 = 1548, which no
	// longer fits a byte and so adds 0x004 to the sentence flag 0x010.
	struct Row
	{
		const char *what;
		const char *sample;
		float vol, attn;
		int flags, pitch;
		edict_t *aiment;
		int wireflags, index, volbyte, attnbyte;
	} rows[] = {
		{ "plain", "ambience/drip.wav", 1.0f, 0.0f, 0, 100, NULL, 0, wav, -1, -1 },
		{ "half volume", "ambience/drip.wav", 0.5f, 0.0f, 0, 100, NULL, 0x001, wav, 127, -1 },
		{ "attenuation 0.8", "ambience/drip.wav", 1.0f, 0.8f, 0, 100, NULL, 0x002, wav, -1, 51 },
		{ "attenuation 4 stays a byte", "ambience/drip.wav", 1.0f, 4.0f, 0, 100, NULL, 0x002, wav, -1, 255 },
		{ "pitch 150", "ambience/drip.wav", 1.0f, 0.0f, 0, 150, NULL, 0x008, wav, -1, -1 },
		{ "sentence !12", "!12", 1.0f, 0.0f, 0, 100, NULL, 0x010, 12, -1, -1 },
		{ "sentence #12", "#12", 1.0f, 0.0f, 0, 100, NULL, 0x014, 1548, -1, -1 },
		{ "!letters is a name", "!abc", 1.0f, 0.0f, 0, 100, NULL, 0, 0, -1, -1 },
		{ "volume 2 is full", "ambience/drip.wav", 2.0f, 0.0f, 0, 100, NULL, 0x001, wav, 255, -1 },
		{ "volume NaN is silent", "ambience/drip.wav", NAN, 0.0f, 0, 100, NULL, 0x001, wav, 0, -1 },
		{ "signon flag stays off the wire", "ambience/drip.wav", 1.0f, 0.0f, 0x100, 100, NULL, 0, wav, -1, -1 },
		{ "caller's large index", "ambience/drip.wav", 1.0f, 0.0f, 0x004, 100, NULL, 0x004, wav, -1, -1 },
		{ "carried by its aiment", "ambience/drip.wav", 1.0f, 0.0f, 0, 100, carrier, 0, wav, -1, -1 },
	};

	for (const Row &row : rows)
	{
		ClearBuffers();
		// With an aiment set, the message names the aiment's entity number but still carries the
		// position of src, which is why the expected vector is the same in each row.
		src->v.aiment = row.aiment;
		SV_StartSound(src, 1, row.sample, row.vol, row.attn, row.flags, row.pitch);

		WireBits want;
		// The optional fields have fixed places: index, channel, volume, attenuation, pitch, then
		// entity and position. The index is a word only under 0x004. One field too many or too few
		// shifts everything after it, so the whole byte string is compared.
		want.Byte(svc_sound).Word(row.wireflags);
		if (row.wireflags & 0x004)
			want.Word(row.index);
		else
			want.Byte(row.index);
		want.Byte(1);
		if (row.volbyte >= 0)
			want.Byte(row.volbyte);
		if (row.attnbyte >= 0)
			want.Byte(row.attnbyte);
		if (row.wireflags & 0x008)
			want.Byte(row.pitch);
		want.Word(Num(row.aiment ? row.aiment : src)).Vec(centre);
		EXPECT_EQ(Written(ToA()), want.bytes) << row.what << ": " << Printed();
	}
	src->v.aiment = NULL;
}

TEST_F(SoundTest, AnIndexAbove255TakesSixteenBits)
{
	// The names are added while the level counts as loading, and the state is put back before the
	// sound is played. The loop stops at the first index that no longer fits a byte; the assertion
	// afterwards makes sure the sixteen-bit form is really what gets tested.
	sv.state = ss_loading;
	int big = 0;
	for (int i = 0; i < 300 && big <= 255; i++)
		big = SV_SoundIndex(("fill/" + std::to_string(i) + ".wav").c_str());
	sv.state = ss_active;
	ASSERT_GT(big, 255);
	ClearBuffers();

	SV_StartSound(src, 1, sv.sound_precache[big], 1.0f, 0.0f, 0, 100);
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_sound).Word(0x004).Word(big).Byte(1).Word(Num(src)).Vec(centre).bytes);
}

TEST_F(SoundTest, TheChannelAndFlagsChooseTheReceivers)
{
	struct Row
	{
		int chan, flags;
		const char *reached;
	} rows[] = {
		{ 6, 0, "rrrr-" },     /* the static channel: reliable, everyone */
		{ 1, 0, "rrrr-" },     /* audible everywhere on this map: reliable, connected too */
		{ 1, 0x020, "rrrr-" }, /* reliable flag */
		{ 1, 0x100, "rrrr-" }, /* signon flag after loading: as everyone */
	};
	for (const Row &row : rows)
	{
		ClearBuffers();
		SV_StartSound(src, row.chan, "ambience/drip.wav", 1.0f, 0.0f, row.flags, 100);
		EXPECT_EQ(Reached(), row.reached) << "channel " << row.chan << " flags " << row.flags;
	}

	/* while loading the signon flag sends it through the signon buffer only */
	ClearBuffers();
	// The state only needs to be loading during the call itself. The flag 0x100 decides the route
	// and is not sent, so the flags word in the signon buffer is 0.
	sv.state = ss_loading;
	SV_StartSound(src, 1, "ambience/drip.wav", 1.0f, 0.0f, 0x100, 100);
	sv.state = ss_active;
	EXPECT_EQ(Reached(), "-----");
	EXPECT_EQ(Written(&sv.signon), WireBits().Byte(svc_sound).Word(0).Byte(wav).Byte(1).Word(Num(src)).Vec(centre).bytes);

	/* the exclusion leaves the source's own client out */
	ClearBuffers();
	// The return value is the number of clients written to. SPAWNED_B is the source and is
	// excluded by the last argument, the bot does not count, and the three left are the three 'r'
	// in the next line.
	EXPECT_EQ(SV_StartSoundEx(svs.clients[SPAWNED_B].edict, 6, "ambience/drip.wav", 1.0f, 0.0f, 0, 100, true), 3);
	EXPECT_EQ(Reached(), "r-rr-");
}

namespace {

edict_t *freed_edict;

} // namespace

TEST_F(SoundTest, BadArgumentsSendNothing)
{
	// An edict that was allocated and then freed gives a pointer that is not null but no longer
	// names a live entity. It has to be refused with the same message as a null one.
	freed_edict = SV_AllocEdict();
	SV_FreeEdict(freed_edict);
	struct Row
	{
		edict_t *ent;
		int chan;
		const char *sample;
		float attn;
		const char *printed;
	} rows[] = {
		{ src, 1, NULL, 0.0f, "" },
		{ src, 1, "a.wav", -0.5f, "SV_StartSound: attenuation -0.5 must be in range 0-4" },
		{ src, 1, "a.wav", 4.5f, "SV_StartSound: attenuation 4.5 must be in range 0-4" },
		{ src, 1, "a.wav", NAN, "must be in range 0-4" },
		{ src, 8, "a.wav", 0.0f, "SV_StartSound: channel must be in range 0-7" },
		{ src, -1, "a.wav", 0.0f, "SV_StartSound: channel must be in range 0-7" },
		{ NULL, 1, "a.wav", 0.0f, "SV_StartSound: edict == NULL" },
		{ freed_edict, 1, "a.wav", 0.0f, "SV_StartSound: edict == NULL" },
		{ src, 1, "!99999999", 0.0f, "SV_StartSound: invalid sentence number !99999999." },
	};
	for (const Row &row : rows)
	{
		ClearBuffers();
		EXPECT_EQ(SV_StartSoundEx(row.ent, row.chan, row.sample, 1.0f, row.attn, 0, 100, false), 0) << row.printed;
		const std::string out = Printed();
		EXPECT_EQ(Reached(), "-----") << row.printed;
		// Reached() looks only at the clients' own buffers. A message begun in the shared
		// multicast buffer and then given up would not show there, so that buffer is checked on
		// its own.
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0) << row.printed;
		EXPECT_TRUE(Has(out, row.printed)) << row.printed << ": " << out;
	}
}

TEST_F(SoundTest, AmbientSoundsLandInTheSignonBufferWhileLoading)
{
	float pos[3] = { 100, 200, 30 };

	sv.state = ss_loading;
	// The call takes no channel, yet byte 6, the static channel, is expected in the message.
	// Volume 0.5 gives 127 and attenuation 1.0 gives 64, so the flags are 0x001 + 0x002 = 0x003,
	// and a null entity is written as number 0.
	pfnEmitAmbientSound(NULL, pos, "ambience/drip.wav", 0.5f, 1.0f, 0, 100);
	sv.state = ss_active;
	EXPECT_EQ(Reached(), "-----");
	EXPECT_EQ(Written(&sv.signon), WireBits().Byte(svc_ambientsound).Word(0x003).Byte(wav).Byte(6).Byte(127).Byte(64).Word(0).Vec(pos).bytes);

	ClearBuffers();
	// Once the level is active the same call goes to the clients' reliable channels and leaves the
	// signon buffer empty. The position is the one passed in, even though src is given as the
	// entity.
	pfnEmitAmbientSound(src, pos, "ambience/drip.wav", 1.0f, 0.0f, 0, 100);
	EXPECT_EQ(Reached(), "rrrr-");
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_ambientsound).Word(0).Byte(wav).Byte(6).Word(Num(src)).Vec(pos).bytes);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0);

	struct Row
	{
		float *pos;
		float attn;
		const char *printed;
	} bad[] = {
		{ pos, 5.0f, "SV_AmbientSound: attenuation must be in range 0-4" },
		{ NULL, 1.0f, "SV_AmbientSound: pos == NULL!" },
	};
	for (const Row &row : bad)
	{
		ClearBuffers();
		pfnEmitAmbientSound(NULL, row.pos, "ambience/drip.wav", 1.0f, row.attn, 0, 100);
		EXPECT_EQ(Reached(), "-----") << row.printed;
		EXPECT_TRUE(Has(Printed(), row.printed)) << row.printed;
	}
}

TEST_F(SoundTest, TheLibrarysSoundMessageIsAWholeSoundAfterItsNumber)
{
	const float org[3] = { 8, 16, 24 };
	edict_t *to = svs.clients[SPAWNED_A].edict;

	/* a source without a model is tied to nothing */
	pfnBuildSoundMsg(src, 2, "ambience/drip.wav", 1.0f, 0.0f, 0, 100, DEST_ONE, svc_sound, org, to);
	// svc_sound is expected twice: first as the message number the caller chose, then as the first
	// byte of the sound itself. The position is the caller's org, not the centre of src.
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_sound).Byte(svc_sound).Word(0).Byte(wav).Byte(2).Word(0).Vec(org).bytes);

	ClearBuffers();
	src->v.modelindex = 1;
	src->v.model = SV_AllocString("maps/tworooms.bsp");
	pfnBuildSoundMsg(src, 2, "ambience/drip.wav", 0.5f, 0.0f, 0, 100, DEST_ONE, svc_sound, org, to);
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_sound).Byte(svc_sound).Word(0x001).Byte(wav).Byte(2).Byte(127).Word(Num(src)).Vec(org).bytes);

	/* inside a variable-size user message the length byte counts the body */
	ClearBuffers();
	// Registering a message on a running level may write to the clients as well, so the buffers
	// are cleared again before the sound is built.
	const int um = pfnRegUserMsg("SoundMsg", -1);
	ClearBuffers();
	pfnBuildSoundMsg(NULL, 2, "ambience/drip.wav", 1.0f, 0.0f, 0, 100, DEST_ONE, um, org, to);
	// The length 13 is 1 for svc_sound, 2 for the flags, 1 for the index, 1 for the channel, 2 for
	// the entity and 6 for the three coordinates. The message number and the length byte are not
	// counted.
	EXPECT_EQ(Written(ToA()), WireBits().Byte(um).Byte(13).Byte(svc_sound).Word(0).Byte(wav).Byte(2).Word(0).Vec(org).bytes);

	struct Row
	{
		float vol, attn;
		int chan, pitch;
		const char *sample, *printed;
	} bad[] = {
		{ 1.5f, 0.0f, 1, 100, "a.wav", "SV_StartSound: volume = 382" },
		{ 1.0f, 4.5f, 1, 100, "a.wav", "SV_StartSound: attenuation = 4.5" },
		{ 1.0f, 0.0f, 9, 100, "a.wav", "SV_StartSound: channel = 9" },
		{ 1.0f, 0.0f, 1, 256, "a.wav", "SV_StartSound: pitch = 256" },
		{ 1.0f, 0.0f, 1, 100, "", "SV_StartSound: passed NULL sample" },
		{ 1.0f, 0.0f, 1, 100, "!1536", "SV_StartSound: invalid sentence number !1536." },
	};
	for (const Row &row : bad)
	{
		ClearBuffers();
		Printed();
		// This call takes the volume already scaled to 0-255, so 1.5 arrives as 382 and is printed
		// that way. A refusal returns false and must leave no partial message in the multicast
		// buffer.
		EXPECT_FALSE(SV_BuildSoundMsg(src, row.chan, row.sample, (int)(row.vol * 255), row.attn, 0, row.pitch, org)) << row.printed;
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0) << row.printed;
		EXPECT_TRUE(Has(Printed(), row.printed)) << row.printed;
	}
	// 1535 is the highest sentence number accepted, next to the refused 1536 in the table. The
	// buffer is cleared afterwards so that the successful build leaves nothing behind for a later
	// message.
	EXPECT_TRUE(SV_BuildSoundMsg(src, 1, "!1535", 255, 0.0f, 0, 100, org));
	BF_Clear(&sv.multicast);
}

/* --- events ------------------------------------------------------------------ */

namespace {

struct EventTest : SoundTest
{
	void SetUp() override
	{
		SoundTest::SetUp();
		// The names go straight into the precache table. Index 1000 needs all ten bits of the
		// index field in reliable events, and index 2 must stay unused because a later test
		// expects it to be reported as not precached.
		Q_strncpy(sv.event_precache[1], "events/fire.sc", sizeof(sv.event_precache[1]));
		Q_strncpy(sv.event_precache[1000], "events/late.sc", sizeof(sv.event_precache[1000]));
		svs.currentPlayer = NULL;
	}

	/* per client: how many queued entries hold the index */
	std::string Queued(int index)
	{
		std::string out;
		for (int i = 0; i < NUM_CLIENTS; i++)
		{
			int n = 0;
			for (const event_info_t &ei : svs.clients[i].events.ei)
				n += ei.index == index;
			// A single digit holds counts up to nine. A test that fills a whole queue should
			// therefore ask about an index other than the one it filled it with, as the full queue
			// test does.
			out += (char)('0' + n);
		}
		return out;
	}
	/* per client: how many queued entries are in use */
	std::string Busy()
	{
		std::string out;
		for (int i = 0; i < NUM_CLIENTS; i++)
		{
			int n = 0;
			// Index 0 marks a free entry, so any other index counts as in use.
			for (const event_info_t &ei : svs.clients[i].events.ei)
				n += ei.index != 0;
			out += (char)('0' + n);
		}
		return out;
	}
	void Fire(int flags, const edict_t *invoker, int index, float delay, const float *origin)
	{
		// The fixed arguments are read back by the tests: no angles, 1.5 as fparam1, 7 as iparam1
		// and 1 as bparam1. Changing them here means changing those expectations too.
		SV_PlaybackEventFull(flags, invoker, index, delay, origin, NULL, 1.5f, 0, 7, 0, 1, 0);
	}
	void Empty()
	{
		// Queued events stay until they are cleared, so this has to run before each independent
		// case. Zeroing also sets packet_index to 0, which means that a -1 found later was written
		// by the playback call.
		for (int i = 0; i < NUM_CLIENTS; i++)
			memset(&svs.clients[i].events, 0, sizeof(svs.clients[i].events));
		ClearBuffers();
		Printed();
	}
};

} // namespace

TEST_F(EventTest, TheInvokerAndTheFlagsChooseTheReceivers)
{
	edict_t *a = svs.clients[SPAWNED_A].edict;
	edict_t *b = svs.clients[SPAWNED_B].edict;
	struct Row
	{
		const char *what;
		int flags;
		const edict_t *invoker;
		const float *origin;
		const char *queued; /* SPAWNED_A, SPAWNED_B, CONNECTED_A, SPAWNED_CORNER, BOT_A */
	} rows[] = {
		{ "global, no invoker", 0x04, NULL, NULL, "11010" },
		{ "origin in room B, no invoker: no visibility test", 0, NULL, kRoomB, "11010" },
		{ "invoker in room A sees A and the corner", 0, a, NULL, "10010" },
		{ "invoker in room B", 0, b, NULL, "01010" },
		{ "global invoker in room A", 0x04, a, NULL, "11010" },
		{ "host only", 0x10, a, NULL, "10000" },
		{ "client side only", 0x40, a, NULL, "00000" },
		{ "no origin at all", 0, NULL, NULL, "00000" },
	};
	for (const Row &row : rows)
	{
		Empty();
		// With flags 0 and an invoker, visibility decides: an event from room A reaches A and the
		// corner but not B. Flag 0x04 lifts that test. CONNECTED_A stands in room A as well and
		// still gets nothing, so it is left out for not being spawned, not for its place.
		Fire(row.flags, row.invoker, 1, 0.0f, row.origin);
		EXPECT_EQ(Queued(1), row.queued) << row.what << ": " << Printed();
	}

	Empty();
	Fire(0, NULL, 1, 0.0f, NULL);
	EXPECT_TRUE(Has(Printed(), "events/fire.sc: not a FEV_GLOBAL event missing origin. Ignored."));

	/* not to the commanding client that predicts its weapons */
	for (bool local : { true, false })
	{
		// Flag 0x01 skips a client only if it is the one whose command is running and it predicts
		// its own weapons. The second pass changes just local_weapons, and the event is queued for
		// A again.
		Empty();
		svs.currentPlayer = &svs.clients[SPAWNED_A];
		svs.clients[SPAWNED_A].local_weapons = local;
		Fire(0x01, a, 1, 0.0f, NULL);
		EXPECT_EQ(Queued(1), local ? "00010" : "10010") << "local weapons " << local;
	}
	svs.currentPlayer = NULL;

	/* the flags a non-client invoker cannot have are dropped, not the event */
	Empty();
	Fire(0x10 | 0x04, src, 1, 0.0f, NULL);
	EXPECT_EQ(Queued(1), "11010");
}

TEST_F(EventTest, QueuedEntriesCarryTheInvokersState)
{
	edict_t *a = svs.clients[SPAWNED_A].edict;
	VectorSet(a->v.view_ofs, 0, 0, 28);
	VectorSet(a->v.angles, 10, 20, 0);
	VectorSet(a->v.velocity, 1, 2, 3);
	a->v.flags = (int)ENTFLAG_DUCKING;
	// Switched on so that the invoker's velocity can be checked in the arguments. It is set back
	// to 0 at the end of the test, like the entity's flags.
	Cvar_Set("sv_sendvelocity", "1");

	Empty();
	Fire(0, a, 1, -2.0f, NULL);
	const event_info_t &ei = svs.clients[SPAWNED_A].events.ei[0];
	EXPECT_EQ(ei.index, 1);
	EXPECT_EQ(ei.packet_index, -1);
	EXPECT_EQ(ei.entity_index, Num(a));
	EXPECT_EQ(ei.fire_time, 0.0f) << "a negative delay is none";
	// Fire() passed 0, so the 0x20 was added while queueing. These are the flags of the queue
	// entry; args.flags in the next line is a separate field that tells which arguments the caller
	// supplied.
	EXPECT_EQ(ei.flags, 0x20);
	EXPECT_EQ(ei.args.flags, 0);
	EXPECT_EQ(ei.args.entindex, Num(a));
	EXPECT_EQ(ei.args.ducking, 1);
	EXPECT_EQ(ei.args.origin[0], kRoomA[0]);
	EXPECT_EQ(ei.args.angles[1], 20.0f);
	EXPECT_EQ(ei.args.velocity[2], 3.0f);
	EXPECT_EQ(ei.args.fparam1, 1.5f);
	EXPECT_EQ(ei.args.iparam1, 7);
	EXPECT_EQ(ei.args.bparam1, 1);

	/* an origin and angles given are kept and flagged */
	Empty();
	const float org[3] = { 1, 2, 3 }, ang[3] = { 4, 5, 6 };
	// Called directly because Fire() always passes null angles. Origin and angles set one bit
	// each, 1 and 2, which gives the args.flags of 3 below.
	SV_PlaybackEventFull(0, a, 1, 0.25f, org, ang, 0, 0, 0, 0, 0, 0);
	// This refers to the same array entry as ei above. After Empty() and the second call, ei shows
	// the new event too and can no longer be used to check the first.
	const event_info_t &given = svs.clients[SPAWNED_A].events.ei[0];
	EXPECT_EQ(given.args.flags, 3);
	EXPECT_EQ(given.args.origin[2], 3.0f);
	EXPECT_EQ(given.args.angles[0], 4.0f);
	EXPECT_EQ(given.fire_time, 0.25f);
	Cvar_Set("sv_sendvelocity", "0");
	a->v.flags = 0;
}

TEST_F(EventTest, UpdatesReplaceAndAFullQueueDrops)
{
	edict_t *a = svs.clients[SPAWNED_A].edict;

	Empty();
	Fire(0x08, a, 1, 0.0f, NULL);
	// With flag 0x08 the second call finds the entry for the same event and entity and overwrites
	// it, which shows in the new delay of 0.5. Without the flag, the third call takes another free
	// entry.
	Fire(0x08, a, 1, 0.5f, NULL);
	EXPECT_EQ(Queued(1), "10010") << "one entry each";
	EXPECT_EQ(svs.clients[SPAWNED_A].events.ei[0].fire_time, 0.5f);

	Fire(0, a, 1, 0.0f, NULL);
	EXPECT_EQ(Queued(1), "20020") << "without the update flag a second entry";

	Empty();
	// A nonzero index is enough to make an entry count as taken, so this fills the queue of
	// SPAWNED_A without firing anything. The corner client's queue is still empty and must receive
	// the event.
	for (event_info_t &ei : svs.clients[SPAWNED_A].events.ei)
		ei.index = 1000;
	Fire(0, a, 1, 0.0f, NULL);
	EXPECT_EQ(Queued(1), "00010") << "the full queue of one client drops the event for it alone";

	struct Row
	{
		int index;
		const char *printed;
	} bad[] = {
		{ 0, "SV_PlaybackEvent: invalid eventindex 0" },
		{ 1024, "SV_PlaybackEvent: invalid eventindex 1024" },
		{ 2, "SV_PlaybackEvent: event 2 was not precached" },
	};
	for (const Row &row : bad)
	{
		Empty();
		Fire(0x04, NULL, row.index, 0.0f, NULL);
		// Busy() is used because Queued(0) would count every free entry. The same call with a
		// valid index reaches three clients, so the zeros here come from the refused index.
		EXPECT_EQ(Busy(), "00000") << row.printed;
		EXPECT_TRUE(Has(Printed(), row.printed)) << row.printed;
	}
}

TEST_F(EventTest, ReliableEventsGoOutAtOnceWithTheirDelayInHundredths)
{
	edict_t *a = svs.clients[SPAWNED_A].edict;
	struct Row
	{
		float delay;
		// 0.125 s is 12.5 hundredths and rounds to 13. 0.004 s rounds to 0 but the field is still
		// sent, since only a delay of exactly zero omits it in these rows. 1000 s would be 100000
		// and is held at 65535.
		int hundredths; /* -1: no delay field */
	} rows[] = { { 0.125f, 13 }, { 0.0f, -1 }, { 0.004f, 0 }, { 1000.0f, 0xFFFF } };

	for (const Row &row : rows)
	{
		Empty();
		Fire(0x02, a, 1000, row.delay, NULL);
		EXPECT_EQ(Queued(1000), "00000");
		// The reliable form bypasses the queue and is written at once, but the visibility test
		// still applies: an invoker in room A reaches A and the corner.
		EXPECT_EQ(Reached(), "r--r-") << row.delay;

		WireBits want;
		// The head is 8 bits of type, 10 of index and one bit telling whether a 16-bit delay
		// follows: 35 bits with a delay, 19 without. Neither ends on a byte boundary, so the
		// parameters begin inside the head's last byte and the comparison has to go bit by bit,
		// lowest bit first.
		want.Byte(svc_event_reliable).Put(1000, 10);
		if (row.hundredths >= 0)
			want.Put(1, 1).Put((unsigned)row.hundredths, 16);
		else
			want.Put(0, 1);
		const std::vector<unsigned char> got = Written(ToA());
		ASSERT_GE((int)got.size() * 8, want.bits) << row.delay;
		for (int bit = 0; bit < want.bits; bit++)
			ASSERT_EQ((got[bit / 8] >> (bit % 8)) & 1, (want.bytes[bit / 8] >> (bit % 8)) & 1) << "delay " << row.delay << " bit " << bit;

		/* the parameters follow, coded against zero */
		sizebuf_t rd;
		std::vector<unsigned char> copy = got;
		// The copy is lengthened by 16 zero bytes so that the reader has room beyond the end of
		// the message. Reading too far then shows up as a wrong final position in the last check.
		copy.resize(copy.size() + 16);
		BF_InitExt(&rd, "read", copy.data(), (int)copy.size(), -1);
		BF_SeekToBit(&rd, want.bits);
		event_args_t zero, args;
		memset(&zero, 0, sizeof(zero));
		memset(&args, 0, sizeof(args));
		MSG_ReadDeltaEvent(&rd, &zero, &args);
		EXPECT_EQ(args.entindex, Num(a)) << row.delay;
		EXPECT_EQ(args.iparam1, 7) << row.delay;
		// On a buffer being read, this call gives the current read position. It equals the written
		// length only if the decoder used up exactly the parameters and nothing follows them.
		EXPECT_EQ(BF_GetNumBitsWritten(&rd), BF_GetNumBitsWritten(ToA())) << "the message ends with the parameters";
	}
}

/* --- particles and music ------------------------------------------------------- */

TEST_F(SoundTest, ParticlesRideTheSharedDatagramClamped)
{
	const float org[3] = { 10, -20, 30.5f };
	struct Row
	{
		float dir[3];
		float color, count;
		int want_dir[3], want_color, want_count;
	} rows[] = {
		{ { 10, -10, 0.5f }, 73, 255, { 127, -128, 8 }, 73, 255 },
		{ { -0.07f, 1, NAN }, 500, -3, { -1, 16, 0 }, 255, 0 },
		{ { 1e30f, -1e30f, 0 }, NAN, 1e9f, { 127, -128, 0 }, 0, 255 },
	};
	for (const Row &row : rows)
	{
		// Directions are scaled by 16, cut to whole numbers and held within -128 to 127: 10 would
		// be 160 and becomes 127, -0.07 would be -1.12 and becomes -1. Colour and count are held
		// within 0 to 255, and a NaN becomes 0.
		ClearBuffers();
		pfnParticleEffect(org, row.dir, row.color, row.count);
		WireBits want;
		want.Byte(svc_particle).Vec(org);
		for (int d : row.want_dir)
			want.Byte(d);
		// The count is sent before the colour, the reverse of the argument order, and a zero byte
		// ends the message.
		want.Byte(row.want_count).Byte(row.want_color).Byte(0);
		EXPECT_EQ(Written(&sv.datagram), want.bytes) << row.dir[0];
		// Particles go into the shared sv.datagram, so the clients' own buffers must still be
		// empty at this point.
		EXPECT_EQ(Reached(), "-----");
	}

	ClearBuffers();
	pfnParticleEffect(NULL, org, 1, 1);
	EXPECT_TRUE(Has(Printed(), "SV_StartParticle: NULL origin. Ignored"));
	pfnParticleEffect(org, NULL, 1, 1);
	EXPECT_TRUE(Has(Printed(), "SV_StartParticle: NULL dir. Ignored"));
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.datagram), 0);
}

TEST_F(SoundTest, MusicIsAQuotedCommandAndBadNamesAreRefused)
{
	// The second name contains a space; the quotes keep it a single argument when the client runs
	// the text as a console command. Null names are sent as empty quoted strings, so the loop
	// position stays the third argument.
	SV_StartMusic("media/a.mp3", "media/b b.mp3", 12);
	EXPECT_EQ(Reached(), "rrrr-");
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_stufftext).Text("music \"media/a.mp3\" \"media/b b.mp3\" 12\n").bytes);

	ClearBuffers();
	SV_StartMusic(NULL, NULL, 0);
	EXPECT_EQ(Written(ToA()), WireBits().Byte(svc_stufftext).Text("music \"\" \"\" 0\n").bytes);

	// A quote would end the argument early, and a semicolon or line break could start another
	// command on the client. The bad name is in second place behind a good one, which shows that
	// one bad name stops the whole command.
	for (const char *bad : { "x\";quit", "a;b", "a\nb", "a\\\"b", "bell\a" })
	{
		ClearBuffers();
		Printed();
		SV_StartMusic("media/a.mp3", bad, 0);
		EXPECT_EQ(Reached(), "-----") << bad;
		EXPECT_TRUE(Has(Printed(), "SV_StartMusic")) << bad;
	}
	ClearBuffers();
	SV_StartMusic(std::string(300, 'a').c_str(), "", 0);
	EXPECT_EQ(Reached(), "-----") << "a name longer than any path";
}
