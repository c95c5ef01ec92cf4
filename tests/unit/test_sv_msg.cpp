/*
 * test_sv_msg.cpp - the library's game messages over a running "tworooms"
 * level with client slots filled by hand: which clients and which of their
 * buffers each destination reaches (visibility rows of the two rooms, groups,
 * exclusion, proxies), the size rules of user messages, the writers'
 * encodings, and the recoverable errors of unmatched or unknown messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sv_level_support.h"

#include "cvar.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "protocol.h"
#include "server.h"
#include "sv_game.h"
#include "sv_msg.h"

namespace {

// An empty part is found in any text, so a row whose expected print is "" passes here whatever the
// console said.
bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/* the clients of the delivery table: slot, state, place, role */
enum
{
	// Each value is both an index into svs.clients and the position of that client's character in
	// the string built by Reached, so inserting or moving an entry shifts every expected string in
	// the tests below.
	SPAWNED_A = 0,
	SPAWNED_B,
	CONNECTED_A,
	SPAWNED_CORNER,
	PROXY_A,
	ZOMBIE_A,
	BOT_A,
	NUM_TABLE_CLIENTS
};

// Puts one client of each relevant kind on the level, then leaves all buffers and the collected
// console text empty, so that a test sees only the effects of its own message.
struct MsgTest : LevelFixture
{
	void SetUp() override
	{
		LevelFixture::SetUp();
		ASSERT_TRUE(StartLevel());
		// The slots are filled by index, so the level must offer at least as many as the table
		// names.
		ASSERT_GE(sv_maxclients->integer, NUM_TABLE_CLIENTS);
		PutClient(SPAWNED_A, cs_spawned, kRoomA);
		PutClient(SPAWNED_B, cs_spawned, kRoomB);
		PutClient(CONNECTED_A, cs_connected, kRoomA);
		PutClient(SPAWNED_CORNER, cs_spawned, kCorner);
		PutClient(PROXY_A, cs_spawned, kRoomA)->sptv_proxy = true;
		PutClient(ZOMBIE_A, cs_zombie, kRoomA);
		PutClient(BOT_A, cs_spawned, kRoomA)->fakeclient = true;
		// Starting the level and placing the clients may already have queued data or printed text;
		// both are dropped before the test body runs.
		ClearBuffers();
		Printed();
	}

	/* "r" for each client whose reliable stream got something, "u" for its datagram, "-" for none */
	std::string Reached()
	{
		// One character per slot in enum order: "u--uu--" means the datagrams of SPAWNED_A,
		// SPAWNED_CORNER and PROXY_A were written and nothing else.
		std::string out;
		for (int i = 0; i < NUM_TABLE_CLIENTS; i++)
		{
			const sv_client_t *cl = &svs.clients[i];
			const bool r = BF_GetNumBitsWritten(&cl->netchan.message) > 0;
			const bool u = BF_GetNumBitsWritten(&cl->datagram) > 0;
			// '!' stands for a client that got data in both buffers. No expected string contains
			// it, so a message delivered twice over the two paths fails the comparison.
			out += r && u ? '!' : r ? 'r'
				: u                 ? 'u'
									: '-';
		}
		return out;
	}
};

} // namespace

// Drives SV_Send directly, without the message functions of the game interface. Unreliable
// destinations pass over the merely connected client, reliable ones include it, and the zombie and
// the bot get nothing from any row.
TEST_F(MsgTest, EachDestinationReachesItsClientsInTheRightBuffer)
{
	const edict_t *world = svgame.edicts;
	const edict_t *playerB = svs.clients[SPAWNED_B].edict;
	const edict_t *playerConnected = svs.clients[CONNECTED_A].edict;
	// Edict 0 is the world and the client edicts follow it, so this is the first edict past the
	// last client.
	const edict_t *nonPlayer = svgame.edicts + sv_maxclients->integer + 1;
	struct Row
	{
		const char *what;
		int dest;
		const float *origin;
		const edict_t *ent;
		// The corner client is in the visible set of both rooms, so it shows up in the rows for
		// room A and for room B. The audible set is wider: a sound in room B also reaches the
		// clients of room A.
		const char *reached; /* SPAWNED_A, SPAWNED_B, CONNECTED_A, SPAWNED_CORNER, PROXY_A, ZOMBIE_A, BOT_A */
		// The return value of SV_Send. It counts the spectator datagram as a receiver too, which
		// is why the last row expects 1 although no client buffer is written.
		int count;
		bool spectators;
	} rows[] = {
		{ "broadcast", DEST_BROADCAST, NULL, NULL, "uu-uu--", 4, false },
		{ "all", DEST_ALL, NULL, NULL, "rrrrr--", 5, false },
		{ "init after loading", DEST_INIT, NULL, NULL, "rrrrr--", 5, false },
		{ "pvs of room A", DEST_PVS, kRoomA, NULL, "u--uu--", 3, false },
		{ "pvs of room B", DEST_PVS, kRoomB, NULL, "-u-u---", 2, false },
		{ "pvs without origin", DEST_PVS, NULL, NULL, "-------", 0, false },
		{ "reliable pvs of room A", DEST_PVS_R, kRoomA, NULL, "r-rrr--", 4, false },
		{ "pas of room B", DEST_PAS, kRoomB, NULL, "uu-uu--", 4, false },
		{ "reliable pas of room B", DEST_PAS_R, kRoomB, NULL, "rrrrr--", 5, false },
		{ "one", DEST_ONE, NULL, playerB, "-r-----", 1, false },
		{ "one, a connected client", DEST_ONE, NULL, playerConnected, "--r----", 1, false },
		{ "one, the world", DEST_ONE, NULL, world, "-------", 0, false },
		{ "one, not a player", DEST_ONE, NULL, nonPlayer, "-------", 0, false },
		{ "one unreliable", DEST_ONE_UNRELIABLE, NULL, playerB, "-u-----", 1, false },
		{ "one unreliable, not spawned", DEST_ONE_UNRELIABLE, NULL, playerConnected, "-------", 0, false },
		{ "spectators", DEST_SPEC, NULL, NULL, "-------", 1, true },
	};

	for (const Row &row : rows)
	{
		ClearBuffers();
		// SV_Send delivers whatever sv.multicast holds, so one byte is enough to make a receiving
		// buffer non-empty.
		BF_WriteByte(&sv.multicast, svc_nop);
		EXPECT_EQ(SV_Send(row.dest, row.origin, row.ent, false), row.count) << row.what;
		EXPECT_EQ(Reached(), row.reached) << row.what;
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.spectator_datagram) > 0, row.spectators) << row.what;
		// The shared buffer has to be emptied even when nobody was reached; otherwise the bytes
		// would go out in front of the next message.
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0) << row.what << ": the message is left behind";
	}
}

// Messages are appended by bits, not by bytes: 8 + 1 bits from the first and 8 from the second
// make 17. Rounding the first one up to whole bytes would give 24.
TEST_F(MsgTest, DeliveryCopiesTheMessageBitsWhole)
{
	BF_WriteByte(&sv.multicast, svc_nop);
	BF_WriteOneBit(&sv.multicast, 1); /* not byte-aligned */
	ASSERT_EQ(SV_Send(DEST_ONE, NULL, svs.clients[SPAWNED_A].edict, false), 1);
	BF_WriteByte(&sv.multicast, 0xA5);
	ASSERT_EQ(SV_Send(DEST_ONE, NULL, svs.clients[SPAWNED_A].edict, false), 1);

	const sizebuf_t *got = &svs.clients[SPAWNED_A].netchan.message;
	EXPECT_EQ(BF_GetNumBitsWritten(got), 17);
	// The expected stream is built with the same three writes and no padding, so 0xA5 begins at
	// bit 9, in the middle of a byte.
	EXPECT_EQ(Written(got), WireBits().Byte(svc_nop).Put(1, 1).Byte(0xA5).bytes);
}

// With the last argument true the passed entity gets no copy: room A alone would reach three
// clients, and without the source two remain.
TEST_F(MsgTest, TheSourceIsExcludedExceptWhenItIsTheOnlyTarget)
{
	edict_t *source = svs.clients[SPAWNED_A].edict;

	BF_WriteByte(&sv.multicast, svc_nop);
	EXPECT_EQ(SV_Send(DEST_PVS, kRoomA, source, true), 2);
	EXPECT_EQ(Reached(), "---uu--");

	ClearBuffers();
	Printed();
	BF_WriteByte(&sv.multicast, svc_nop);
	// For DEST_ONE the source is also the only receiver, so excluding it would leave nobody. The
	// message is sent all the same, and a notice is printed.
	EXPECT_EQ(SV_Send(DEST_ONE, NULL, source, true), 1);
	EXPECT_EQ(Reached(), "r------");
	EXPECT_TRUE(Has(Printed(), "SV_Send: trying to send message to nobody. Will send to requested entity anyway."));
}

TEST_F(MsgTest, GroupsFilterByTheirOperation)
{
	struct Row
	{
		// With op 0 a client is reached when the two masks share a bit: 3 & 2 is 2 and passes, 1 &
		// 2 is 0 and does not. Op 1 turns this around. A mask of zero on either side passes under
		// both, and op 2 lets the differing masks through.
		int op, source, client;
		bool reached;
	} rows[] = {
		{ 0, 1, 1, true },
		{ 0, 1, 2, false },
		{ 0, 3, 2, true },
		{ 0, 0, 2, true },
		{ 0, 1, 0, true },
		{ 1, 1, 1, false },
		{ 1, 1, 2, true },
		{ 1, 0, 1, true },
		{ 2, 1, 2, true },
	};
	// A non-player edict is the source, so setting its group does not change the group of a
	// client.
	edict_t *source = svgame.edicts + sv_maxclients->integer + 1;
	sv_client_t *cl = &svs.clients[SPAWNED_B];

	for (const Row &row : rows)
	{
		ClearBuffers();
		svs.groupop = row.op;
		source->v.groupinfo = row.source;
		cl->edict->v.groupinfo = row.client;
		BF_WriteByte(&sv.multicast, svc_nop);
		SV_Send(DEST_ALL, NULL, source, false);
		// Only SPAWNED_B has its group set by the row, so only its buffer is looked at.
		EXPECT_EQ(BF_GetNumBitsWritten(&cl->netchan.message) > 0, row.reached)
			<< "op " << row.op << " source " << row.source << " client " << row.client;
	}

	/* with NAND a client sharing a bit with the source misses even its own message */
	ClearBuffers();
	// The client is source and target at once here, so its mask is compared with itself: 4 & 4 is
	// not zero, and op 1 rejects that.
	svs.groupop = 1;
	cl->edict->v.groupinfo = 4;
	BF_WriteByte(&sv.multicast, svc_nop);
	EXPECT_EQ(SV_Send(DEST_ONE, NULL, cl->edict, false), 0);
	// svs is global state, so the operation goes back to 0 for whatever runs next.
	svs.groupop = 0;
}

TEST_F(MsgTest, ReliableMessagesWaitForTheUserMessageListWhenAsked)
{
	// Only this client lacks the list. With the cvar at 1 its place in the string turns from 'r'
	// to '-', while the others stay as they were.
	svs.clients[CONNECTED_A].hasusrmsgs = false;
	for (const char *fix : { "0", "1" })
	{
		ClearBuffers();
		Cvar_Set("sv_fixmulticast", fix);
		BF_WriteByte(&sv.multicast, svc_nop);
		SV_Send(DEST_ALL, NULL, NULL, false);
		EXPECT_EQ(Reached(), fix[0] == '1' ? "rr-rr--" : "rrrrr--") << "sv_fixmulticast " << fix;
	}
	Cvar_Set("sv_fixmulticast", "0");
}

// SPAWNED_B stands in room B and would miss a message for the visible set of room A, which
// normally gives "u--uu--". A second 'u' in the string therefore comes from the entity it looks
// through.
TEST_F(MsgTest, ClientsSeeThroughTheirViewEntityAndCameras)
{
	sv_client_t *cl = &svs.clients[SPAWNED_B];
	edict_t *cam = svgame.edicts + sv_maxclients->integer + 1;
	// The edict must count as in use, because the last part of the test shows that a freed one is
	// ignored.
	cam->free = false;
	VectorCopy(kRoomA, cam->v.origin);

	cl->pViewEntity = cam;
	BF_WriteByte(&sv.multicast, svc_nop);
	SV_Send(DEST_PVS, kRoomA, NULL, false);
	EXPECT_EQ(Reached(), "uu-uu--") << "the view entity stands in room A";

	ClearBuffers();
	// The view entity is taken away first, so that only the camera can bring the client into the
	// visible set.
	cl->pViewEntity = NULL;
	cl->cameras[0] = cam;
	cl->num_cameras = 1;
	BF_WriteByte(&sv.multicast, svc_nop);
	SV_Send(DEST_PVS, kRoomA, NULL, false);
	EXPECT_EQ(Reached(), "uu-uu--") << "a camera in room A";

	ClearBuffers();
	cam->free = true;
	BF_WriteByte(&sv.multicast, svc_nop);
	SV_Send(DEST_PVS, kRoomA, NULL, false);
	EXPECT_EQ(Reached(), "u--uu--") << "a freed camera counts for nothing";
	cl->num_cameras = 0;
}

namespace {

// RaisesError takes a function without parameters, so the destination under test is handed over
// through this variable.
int bad_dest;
void SendBadDest(void)
{
	SV_Send(bad_dest, NULL, NULL, false);
}

} // namespace

TEST_F(MsgTest, AnUnknownDestinationIsAnErrorAndLeavesNothingBehind)
{
	for (int dest : { -1, 10, 1000 })
	{
		bad_dest = dest;
		BF_WriteByte(&sv.multicast, svc_nop);
		EXPECT_TRUE(RaisesError(SendBadDest)) << dest;
		EXPECT_TRUE(Has(Printed(), "SV_Send: bad dest: " + std::to_string(dest))) << dest;
		// The error leaves SV_Send early, yet the buffer must already be empty, or the next
		// iteration and any later message would carry the stale byte.
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0) << dest;
	}
}

/* --- user messages ----------------------------------------------------------- */

namespace {

// Numbers handed out by registration in SetUp. They live outside the fixture because the plain
// functions passed to RaisesError need them as well.
int msg_fixed4, msg_var;

// Adds two registered messages to the filled level, one with a fixed payload of 4 bytes and one of
// variable length, where size -1 means that a length byte precedes the payload.
struct UserMsgTest : MsgTest
{
	void SetUp() override
	{
		MsgTest::SetUp();
		msg_fixed4 = pfnRegUserMsg("Fixed4", 4);
		msg_var = pfnRegUserMsg("Var", -1);
		// User message numbers start at 64, which is also the offset between a number and its
		// index in svgame.msg.
		ASSERT_GE(msg_fixed4, 64);
		ASSERT_GT(msg_var, msg_fixed4);
		// Registration queues an announcement to the clients, which must not be mistaken for a
		// test's own message.
		ClearBuffers();
		Printed();
	}

	// DEST_ONE is reliable, so a message for B ends up in this stream and not in the datagram.
	const sizebuf_t *ToB() { return &svs.clients[SPAWNED_B].netchan.message; }
	edict_t *B() { return svs.clients[SPAWNED_B].edict; }
};

// A short and a coord take 2 bytes each, exactly the 4 that Fixed4 was registered with.
void WriteShortAndCoord(void)
{
	pfnWriteShort(-2);
	pfnWriteCoord(1.5f);
}
void WriteShortOnly(void)
{
	pfnWriteShort(7);
}
// 255 is the largest length a single byte can hold; Write256 goes one past it.
void Write255(void)
{
	for (int i = 0; i < 255; i++)
		pfnWriteByte(i);
}
void Write256(void)
{
	Write255();
	pfnWriteByte(1);
}

} // namespace

// The size is only known once the body has been written, so pfnMessageEnd decides: a fixed message
// must match its registered size, a variable one must fit the length byte. A refused message is
// dropped whole and leaves nothing in sv.multicast.
TEST_F(UserMsgTest, SizesAreCheckedAtTheEnd)
{
	struct Row
	{
		const char *what;
		int *number;
		void (*body)(void);
		const char *printed; /* "" when sent */
		int length;          /* the length byte, -1 for none */
	} rows[] = {
		{ "fixed, short and coord", &msg_fixed4, WriteShortAndCoord, "", -1 },
		{ "fixed, short only", &msg_fixed4, WriteShortOnly, "SV_Message: Fixed4 expected 4 bytes, it written 2. Ignored.", -1 },
		{ "variable, 255 bytes", &msg_var, Write255, "", 255 },
		{ "variable, 256 bytes", &msg_var, Write256, "SV_Message: Var too long (more than 255 bytes)", -1 },
		{ "variable, short only", &msg_var, WriteShortOnly, "", 2 },
	};

	for (const Row &row : rows)
	{
		ClearBuffers();
		pfnMessageBegin(DEST_ONE, *row.number, NULL, B());
		row.body();
		pfnMessageEnd();
		const std::string out = Printed();
		const bool sent = !row.printed[0];
		EXPECT_EQ(BF_GetNumBitsWritten(ToB()) > 0, sent) << row.what << ": " << out;
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0) << row.what;
		if (!sent)
			EXPECT_TRUE(Has(out, row.printed)) << row.what << ": " << out;
		else
		{
			const std::vector<unsigned char> got = Written(ToB());
			// Guards the two index accesses that follow; a shorter buffer would be read out of
			// bounds.
			ASSERT_GE(got.size(), 2u) << row.what;
			EXPECT_EQ(got[0], *row.number) << row.what;
			if (row.length >= 0)
			{
				EXPECT_EQ(got[1], row.length) << row.what;
				// Number byte, length byte, payload: 257 bytes for the longest message, 4 for the
				// short alone.
				EXPECT_EQ((int)got.size(), 2 + row.length) << row.what;
			}
		}
	}

	/* the exact bytes of the fixed message: number, short -2, coord 1.5 in eighths */
	ClearBuffers();
	pfnMessageBegin(DEST_ONE, msg_fixed4, NULL, B());
	WriteShortAndCoord();
	pfnMessageEnd();
	// The coord goes out as 1.5 * 8 = 12, so the payload is FE FF 0C 00 with the low byte of each
	// value first.
	EXPECT_EQ(Written(ToB()), WireBits().Byte(msg_fixed4).Word(-2).Coord(1.5f).bytes);
}

namespace {

struct WriterRow
{
	const char *what;
	void (*write)(void);
	std::vector<unsigned char> bytes; /* after the number and the length byte */
};

void ByteMinusOne(void) { pfnWriteByte(-1); }
void Char200(void) { pfnWriteChar(200); }
// Only 0x2345 survives of 0x12345, written low byte first as 45 23.
void ShortBig(void) { pfnWriteShort(0x12345); }
void LongNeg(void) { pfnWriteLong(-2); }
// A full turn is 256 steps, so 90 degrees give 90 * 256 / 360 = 64. Minus 90 wraps to 256 - 64 =
// 192, and 765 is two turns plus 45 degrees, which gives 32.
void Angle90(void) { pfnWriteAngle(90.0f); }
void AngleMinus90(void) { pfnWriteAngle(-90.0f); }
void Angle720(void) { pfnWriteAngle(720.0f + 45.0f); }
// NaN and 1e30 have no usable step number; both are expected as 0.
void AngleNaN(void) { pfnWriteAngle(NAN); }
void AngleHuge(void) { pfnWriteAngle(1e30f); }
void CoordNeg(void) { pfnWriteCoord(-3.25f); }
void Entity1(void) { pfnWriteEntity(1); }
// The argument holds a backslash followed by an 'n', two characters that the writer turns into one
// newline. The next function shows that an unknown escape and a backslash at the very end are kept
// as they are.
void StringEscapes(void) { pfnWriteString("a\\nb"); }
void StringOtherEscapes(void) { pfnWriteString("\\r\\t\\x\\"); }
void StringNull(void) { pfnWriteString(NULL); }
// 250 bytes leave 255 - 250 = 5 for the string. Using up all five already counts as too long, and
// then only the terminating zero is written, for a payload of 251 bytes.
void StringOverBudget(void)
{
	for (int i = 0; i < 250; i++)
		pfnWriteByte(0);
	pfnWriteString("abcd"); /* 5 with its end: reaches the budget of 5 */
}
// "abc" with its end takes 4 of the 5 bytes left and is written in full, for a payload of 254.
void StringUnderBudget(void)
{
	for (int i = 0; i < 250; i++)
		pfnWriteByte(0);
	pfnWriteString("abc");
}

} // namespace

TEST_F(UserMsgTest, WritersEncodeAsTheWireWants)
{
	const std::vector<unsigned char> zeros250(250, 0);
	// Builds the payload of the two budget rows: a copy of the 250 zeros with the string's bytes
	// after them.
	auto with = [&](std::vector<unsigned char> tail) {
		std::vector<unsigned char> v = zeros250;
		v.insert(v.end(), tail.begin(), tail.end());
		return v;
	};
	const WriterRow rows[] = {
		{ "byte -1", ByteMinusOne, { 255 } },
		{ "char 200 keeps its low byte", Char200, { 200 } },
		{ "short keeps its low 16 bits", ShortBig, { 0x45, 0x23 } },
		{ "long -2", LongNeg, { 0xFE, 0xFF, 0xFF, 0xFF } },
		{ "angle 90", Angle90, { 64 } },
		{ "angle -90", AngleMinus90, { 192 } },
		{ "angle 765 wraps", Angle720, { 32 } },
		{ "angle NaN", AngleNaN, { 0 } },
		{ "angle 1e30", AngleHuge, { 0 } },
		{ "coord -3.25", CoordNeg, { 0xE6, 0xFF } },
		{ "entity 1", Entity1, { 1, 0 } },
		{ "string escapes", StringEscapes, { 'a', '\n', 'b', 0 } },
		{ "other backslashes stay", StringOtherEscapes, { '\r', '\t', '\\', 'x', '\\', 0 } },
		{ "null string", StringNull, { 0 } },
		{ "string reaching the budget", StringOverBudget, with({ 0 }) },
		{ "string under the budget", StringUnderBudget, with({ 'a', 'b', 'c', 0 }) },
	};

	for (const WriterRow &row : rows)
	{
		ClearBuffers();
		pfnMessageBegin(DEST_ONE, msg_var, NULL, B());
		row.write();
		pfnMessageEnd();
		// The longest payload in the table is 254 bytes, so the cast to one length byte loses
		// nothing.
		std::vector<unsigned char> want = { (unsigned char)msg_var, (unsigned char)row.bytes.size() };
		want.insert(want.end(), row.bytes.begin(), row.bytes.end());
		EXPECT_EQ(Written(ToB()), want) << row.what << ": " << Printed();
	}
	// The Printed call in the failure text above runs only when a row fails, so output from the
	// rows may still be waiting. It is dropped here so that the check below can only match the
	// repeated message.
	Printed();
	ClearBuffers();
	pfnMessageBegin(DEST_ONE, msg_var, NULL, B());
	StringOverBudget();
	pfnMessageEnd();
	EXPECT_TRUE(Has(Printed(), "pfnWriteString: exceeds 5 symbols"));
}

namespace {

// The first message is left open on purpose; the error names it, not the one that was about to
// start.
void BeginTwice(void)
{
	pfnMessageBegin(DEST_ALL, msg_fixed4, NULL, NULL);
	pfnMessageBegin(DEST_ALL, msg_fixed4, NULL, NULL);
}
void EndAlone(void)
{
	pfnMessageEnd();
}
void BeginUnregistered(void)
{
	pfnMessageBegin(DEST_ALL, 200, NULL, NULL);
}
// A number above 255 is reported as 255, so the expected text does not contain 300.
void BeginAbove255(void)
{
	pfnMessageBegin(DEST_ALL, 300, NULL, NULL);
}
void BeginNegative(void)
{
	pfnMessageBegin(DEST_ALL, -5, NULL, NULL);
}
// numEntities is one past the last entity index in use. The error strikes with a message open and
// half written, which the recovery has to discard.
void WriteBadEntity(void)
{
	pfnMessageBegin(DEST_ALL, msg_var, NULL, NULL);
	pfnWriteEntity(svgame.numEntities);
}

} // namespace

TEST_F(UserMsgTest, UnmatchedOrUnknownMessagesAreErrorsAndTheNextMessageStartsClean)
{
	struct Row
	{
		void (*fn)(void);
		const char *printed;
	} rows[] = {
		{ BeginTwice, "MessageBegin: New message started when msg 'Fixed4' has not been sent yet" },
		{ EndAlone, "MessageEnd: called with no active message" },
		{ BeginUnregistered, "MessageBegin: tried to send unregistered message 200" },
		{ BeginAbove255, "MessageBegin: tried to send unregistered message 255" },
		{ BeginNegative, "MessageBegin: tried to send invalid message -5" },
		{ WriteBadEntity, "BF_WriteEntity: invalid entnumber" },
	};

	for (const Row &row : rows)
	{
		ClearBuffers();
		EXPECT_TRUE(RaisesError(row.fn)) << row.printed;
		EXPECT_TRUE(Has(Printed(), row.printed)) << row.printed;
		// A flag left set would make the next pfnMessageBegin fail like BeginTwice does.
		EXPECT_FALSE(svgame.msg_started) << row.printed;

		// An ordinary message after each error must arrive as its number and four payload bytes
		// exactly; leftovers of the aborted one would show up in front.
		pfnMessageBegin(DEST_ONE, msg_fixed4, NULL, B());
		pfnWriteLong(0x01020304);
		pfnMessageEnd();
		EXPECT_EQ(Written(ToB()), WireBits().Byte(msg_fixed4).Put(0x01020304, 32).bytes) << "after " << row.printed;
	}
}

// A zero vector is treated like a missing origin, so a visibility message has no place to start
// from and reaches nobody. The second message shows that neither that origin nor its payload
// lingers.
TEST_F(UserMsgTest, AnOriginOfZeroIsNoOriginAndTheNextMessageIsUndisturbed)
{
	static const float zero[3] = { 0, 0, 0 };
	pfnMessageBegin(DEST_PVS, msg_fixed4, zero, NULL);
	pfnWriteLong(1);
	pfnMessageEnd();
	EXPECT_EQ(Reached(), "-------");

	pfnMessageBegin(DEST_PVS, msg_fixed4, kRoomB, NULL);
	pfnWriteLong(2);
	pfnMessageEnd();
	EXPECT_EQ(Reached(), "-u-u---");
	EXPECT_EQ(Written(&svs.clients[SPAWNED_B].datagram), WireBits().Byte(msg_fixed4).Put(2, 32).bytes);
}

TEST_F(UserMsgTest, InitMessagesGoToTheSignonBufferWhileLoading)
{
	// The state is forced by hand, since the level is already running, and put back before
	// anything is checked.
	sv.state = ss_loading;
	pfnMessageBegin(DEST_INIT, msg_fixed4, NULL, NULL);
	pfnWriteLong(7);
	pfnMessageEnd();
	sv.state = ss_active;
	EXPECT_EQ(Reached(), "-------");
	EXPECT_EQ(Written(&sv.signon), WireBits().Byte(msg_fixed4).Put(7, 32).bytes);

	// Emptied so that the final check proves the second message, sent while active, went to the
	// clients and not here.
	BF_Clear(&sv.signon);
	pfnMessageBegin(DEST_INIT, msg_fixed4, NULL, NULL);
	pfnWriteLong(7);
	pfnMessageEnd();
	EXPECT_EQ(Reached(), "rrrrr--");
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0);
}

TEST_F(UserMsgTest, EngineMessagesTakeALengthOnlyForTempEntitiesAndOldStudioDecalsArePadded)
{
	pfnMessageBegin(DEST_ONE, svc_temp_entity, NULL, B());
	pfnWriteByte(9);
	pfnWriteShort(3);
	pfnMessageEnd();
	// The 3 is the length, one byte plus a short. The studio decals further down are sent without
	// such a byte.
	EXPECT_EQ(Written(ToB()), WireBits().Byte(svc_temp_entity).Byte(3).Byte(9).Word(3).bytes);

	ClearBuffers();
	pfnMessageBegin(DEST_ONE, svc_studiodecal, NULL, B());
	for (int i = 0; i < 27; i++)
		pfnWriteByte(i + 1);
	pfnMessageEnd();
	std::vector<unsigned char> want = { svc_studiodecal };
	for (int i = 0; i < 27; i++)
		want.push_back((unsigned char)(i + 1));
	// 27 payload bytes are filled up with four zeros to 31. With 31 written there is nothing to
	// add, and the total is 32 including the number.
	want.insert(want.end(), { 0, 0, 0, 0 });
	EXPECT_EQ(Written(ToB()), want);

	ClearBuffers();
	pfnMessageBegin(DEST_ONE, svc_studiodecal, NULL, B());
	for (int i = 0; i < 31; i++)
		pfnWriteByte(1);
	pfnMessageEnd();
	EXPECT_EQ(Written(ToB()).size(), 32u) << "a full-size studio decal is left alone";
}

TEST_F(UserMsgTest, HudTextIsDroppedOnBackgroundLevels)
{
	const int hud = pfnRegUserMsg("HudText", -1);
	// Registering this name also records its number in svgame, where it can be recognised when the
	// message is sent.
	ASSERT_EQ(svgame.gmsgHudText, hud);
	for (bool background : { true, false })
	{
		ClearBuffers();
		sv.background = background;
		pfnMessageBegin(DEST_ONE, hud, NULL, B());
		pfnWriteString("hello");
		pfnMessageEnd();
		EXPECT_EQ(BF_GetNumBitsWritten(ToB()) > 0, !background) << "background " << background;
		EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);
	}
	sv.background = false;
}

// An announcement carries the number, the size and the name, and goes reliably to the same clients
// as DEST_ALL. Registering a known name returns the old number and leaves its size alone.
TEST_F(UserMsgTest, RegistrationAnnouncesNewMessagesOnceAndRefusesBadOnes)
{
	const int n = pfnRegUserMsg("Radar", 3);
	EXPECT_EQ(Written(ToB()), WireBits().Byte(svc_usermessage).Byte(n).Byte(3).Text("Radar").bytes);
	EXPECT_EQ(Reached(), "rrrrr--");

	ClearBuffers();
	EXPECT_EQ(pfnRegUserMsg("Radar", 9), n);
	EXPECT_EQ(Reached(), "-------") << "a second registration announces nothing";
	EXPECT_EQ(svgame.msg[n - 64].size, 3) << "and keeps the first size";
	EXPECT_EQ(pfnRegUserMsg("radar", 3), n + 1) << "names keep their case";

	ClearBuffers();
	// Any negative size means variable length: -7 is stored as -1 and travels as the byte 255.
	const int v = pfnRegUserMsg("Neg", -7);
	EXPECT_EQ(Written(ToB()), WireBits().Byte(svc_usermessage).Byte(v).Byte(255).Text("Neg").bytes);
	EXPECT_EQ(svgame.msg[v - 64].size, -1);

	struct Row
	{
		const char *name;
		int size;
		const char *printed;
	} bad[] = {
		{ NULL, 1, "" },
		{ "", 1, "" },
		{ "abcdefghijklmnopqrstuvwxyz012345", 1, "REG_USER_MSG: too long name abcdefghijklmnopqrstuvwxyz012345" },
		{ "Big", 256, "REG_USER_MSG: Big has too big size 256" },
	};
	for (const Row &row : bad)
	{
		Printed();
		EXPECT_EQ(pfnRegUserMsg(row.name, row.size), 0) << (row.name ? row.name : "(null)");
		EXPECT_TRUE(Has(Printed(), row.printed)) << (row.name ? row.name : "(null)");
	}
	// The refused names used up no number, so this one directly follows "Neg". The name has 26
	// letters and 5 digits; the refused one above has a digit more.
	EXPECT_EQ(pfnRegUserMsg("abcdefghijklmnopqrstuvwxyz01234", 1), v + 1) << "31 characters fit";
}

TEST_F(UserMsgTest, TheTableHoldsNumbersUpTo254)
{
	int last = 0;
	for (int i = 0; i < MAX_USER_MESSAGES; i++)
	{
		const int n = pfnRegUserMsg(("M" + std::to_string(i)).c_str(), 1);
		// A refused registration returns 0 and must not replace the last number that was granted.
		if (n)
			last = n;
	}
	EXPECT_EQ(last, 254);
	Printed();
	EXPECT_EQ(pfnRegUserMsg("OneTooMany", 1), 0);
	EXPECT_TRUE(Has(Printed(), "REG_USER_MSG: user messages limit exceeded"));
	// The lookup of existing names comes before the limit check, so a full table still returns
	// their numbers.
	EXPECT_NE(pfnRegUserMsg("Fixed4", 1), 0) << "known names still answer";
}
