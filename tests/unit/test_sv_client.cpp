// The connect handshake and client slots: challenges bound to the address and
// a rotating secret (and untouched by a flood), the filled slot, reconnects and
// the library's disconnect of an admitted connection, bots, the bounded reject
// reason, dropping, the ID strings, slot lookups and the user-info name rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"
#include "sv_query_support.h"

namespace {

// Connect sends this as the i value of its last argument. An accepted connect must store it
// unchanged in auth_id.
const char *const kID = "3f2a9c01b7e4d5608a1c2e3f4b5d6e7f";

// Requests are handed to the server with SVQ_DeliverText as if they came from a client's address,
// and the answers are read back from that client's own socket. The two clients share a host and
// differ by port, so the server has to tell them apart by port.
class ClientTest : public ConsoleTest
{
  protected:
	svq_client_t client, other;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		SVQ_StartLevel(3);
		ASSERT_TRUE(SVQ_OpenServerSocket());
		ASSERT_TRUE(SVQ_OpenClient(&client));
		ASSERT_TRUE(SVQ_OpenClient(&other));
		Cvar_Set("sv_query_rate", "0");
		Cvar_Set("sv_query_total", "0");
		// Throws away what set-up printed, so that a later Printed() holds only the test's own
		// output.
		Printed();
	}

	void TearDown() override
	{
		SVQ_CloseClient(&client);
		SVQ_CloseClient(&other);
		SVQ_StopLevel();
		ConsoleTest::TearDown();
	}

	// Drains the socket until SVQ_Read returns a negative number. The wait argument is 200 until
	// something has arrived and 20 after that, so a test that expects silence pays for the long
	// wait once. No answer gives an empty list.
	static std::vector<std::string> Replies(svq_client_t *c)
	{
		std::vector<std::string> out;
		byte buf[4096];
		for (int n; (n = SVQ_Read(c, buf, sizeof(buf), out.empty() ? 200 : 20)) >= 0;)
			out.push_back(std::string((const char *)buf + 4, (size_t)n - 4)); // without the 0xFF header
		return out;
	}

	// Returns the number after "challenge ", which is 10 characters long, or -1 unless exactly one
	// packet came and it starts that way. It reads every waiting packet, so answers a test still
	// wants must be read before this call.
	int Challenge(svq_client_t *c)
	{
		SVQ_DeliverText(c->adr, "getchallenge\n");
		std::vector<std::string> got = Replies(c);
		if (got.size() != 1 || got[0].compare(0, 10, "challenge ") != 0)
			return -1;
		return atoi(got[0].c_str() + 10);
	}

	// Sends one connect line and returns all the packets that answer it. With challenge 5 and the
	// defaults the line starts: connect 48 7 5 "\name\player" 0. Both info strings are quoted so
	// that each arrives as one argument even with spaces inside.
	std::vector<std::string> Connect(svq_client_t *c, int challenge, int qport = 7, const char *userinfo = "\\name\\player", int ext = 0)
	{
		char text[1024];
		Q_snprintf(text, sizeof(text), "connect 48 %d %d \"%s\" %d \"\\d\\1\\i\\%s\"\n", qport, challenge, userinfo, ext, kID);
		SVQ_DeliverText(c->adr, text);
		return Replies(c);
	}

	// Finds the slot by remote address, counting only states from cs_connected up. It gives NULL
	// when nothing matches, so callers assert on the result before using it.
	sv_client_t *SlotOf(const svq_client_t *c)
	{
		for (int i = 0; i < sv_maxclients->integer; i++)
			if (svs.clients[i].state >= cs_connected && NET_CompareAdr(svs.clients[i].netchan.remote_address, c->adr))
				return &svs.clients[i];
		return NULL;
	}
};

// The number repeats the ext argument of Connect: the default 0 gives this line, while a connect
// with 2 is answered "client_connect 2".
const std::vector<std::string> kAccepted = { "client_connect 0\n" };
// A refusal arrives as two packets, the message and then the disconnect, and the tests compare
// both in order.
const std::vector<std::string> kBadChallenge = { "errormsg\nNo or bad challenge for address.\n", "disconnect\n" };

} // namespace

TEST_F(ClientTest, AChallengeBelongsToAddressAndPortAndOutlivesOneRotation)
{
	const int mine = Challenge(&client);
	// Challenge returns -1 when no proper answer came, and the comparisons below would mean
	// nothing with that value.
	ASSERT_GE(mine, 0);
	EXPECT_EQ(Challenge(&client), mine) << "asked again, the same number";
	EXPECT_NE(Challenge(&other), mine) << "another port, another number";

	EXPECT_EQ(Connect(&other, mine), kBadChallenge) << "a number is no good from another port";

	// a flood of requests from many ports neither changes the number nor keeps a new client out
	svq_client_t spoof = client;
	// Sends 5000 requests, from ports 20000 to 24999, all with the client's own IP address. Only
	// the port of the copied address changes.
	for (int port = 20000; port < 25000; port++)
	{
		spoof.adr.port = htons((uint16_t)port);
		SVQ_DeliverText(spoof.adr, "getchallenge\n");
	}
	com.framecount++; // the flood used up the address's share of its frame
	EXPECT_EQ(Challenge(&client), mine);
	EXPECT_EQ(Connect(&other, Challenge(&other)), kAccepted);

	// The clock is moved by hand. After 45 seconds new requests get a new number, yet the old one
	// still connects.
	com.realtime += 45.0; // one rotation: the previous secret still counts
	EXPECT_NE(Challenge(&client), mine);
	EXPECT_EQ(Connect(&client, mine), kAccepted);

	// The first number is now 45 + 61 = 106 seconds old, past the time when the previous secret
	// still covers it.
	com.realtime += 61.0;
	sv_client_t *cl = SlotOf(&client);
	ASSERT_NE(cl, nullptr);
	cl->lastconnect = -1000.0; // no "too soon"
	EXPECT_EQ(Connect(&client, mine), kBadChallenge) << "two rotations later it has expired";
}

TEST_F(ClientTest, AnAcceptedConnectFillsASlot)
{
	// The user info has spaces round the name, a password and a too small packet size, so that one
	// connect shows how each is stored.
	const int ch = Challenge(&client);
	EXPECT_EQ(Connect(&client, ch, 4660, "\\name\\  Alice  \\password\\x\\cl_maxpacket\\50", 2), std::vector<std::string>{ "client_connect 2\n" });
	sv_client_t *cl = SlotOf(&client);
	ASSERT_NE(cl, nullptr);
	const int slot = (int)(cl - svs.clients);
	EXPECT_EQ(cl->state, cs_connected);
	// Edict 0 belongs to no slot, so slot 0 plays edict 1, slot 1 plays edict 2 and so on.
	EXPECT_EQ(cl->edict, svgame.edicts + slot + 1);
	EXPECT_EQ(cl->challenge, ch);
	EXPECT_EQ(cl->netchan.qport, 4660);
	EXPECT_TRUE(cl->netchan.split);
	EXPECT_EQ(cl->netchan.maxpacket, 100u); // "cl_maxpacket" 50 is raised to the least
	EXPECT_NE(cl->frames, nullptr);
	EXPECT_EQ(cl->delta_sequence, -1);
	EXPECT_EQ(cl->authentication_method, 2);
	EXPECT_STREQ(cl->name, "Alice");
	// The password is taken out of the stored user info, and the server adds the "ip" key itself.
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "password"), "");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "127.0.0.1");
	EXPECT_STREQ(cl->auth_id, kID);
	EXPECT_EQ(std::string(SV_GetClientIDString(cl)), std::string("VUDUD_ORVO_") + kID);
	EXPECT_EQ(SV_ClientById(cl->userid), cl);
	EXPECT_EQ(SV_ClientByName("Alice"), cl);

	// a second client gets the next slot and the next user id
	EXPECT_EQ(Connect(&other, Challenge(&other), 11), kAccepted);
	sv_client_t *second = SlotOf(&other);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, cl);
	EXPECT_EQ(second->userid, cl->userid + 1);
}

TEST_F(ClientTest, AReconnectTellsTheLibraryOnlyOfAnAdmittedConnection)
{
	// With the limit at 0 a client may connect again at once. The clock stands still in this test,
	// so the same challenge also stays good throughout.
	Cvar_Set("sv_reconnect_limit", "0");
	const int ch = Challenge(&client);
	ASSERT_EQ(Connect(&client, ch), kAccepted);
	sv_client_t *cl = SlotOf(&client);
	ASSERT_NE(cl, nullptr);

	ASSERT_EQ(Connect(&client, ch), kAccepted);
	EXPECT_EQ(SlotOf(&client), cl) << "the same slot is taken again";
	EXPECT_EQ(svq_lib.disconnects, 0) << "the library never let this one in";

	// A connect packet only fills the slot. This call is what asks the library to let the player
	// in, so the next reconnect has an admitted connection to end first.
	ASSERT_TRUE(SV_ClientConnect(cl->edict, cl->userinfo));
	ASSERT_EQ(Connect(&client, ch), kAccepted);
	EXPECT_EQ(svq_lib.disconnects, 1);

	// No time has passed since the last connect, so any limit above 0 refuses this one. The answer
	// is a bare disconnect without an errormsg packet.
	Cvar_Set("sv_reconnect_limit", "3");
	EXPECT_EQ(Connect(&client, ch), std::vector<std::string>{ "disconnect\n" }) << "too soon";
	EXPECT_NE(Printed().find("reconnect rejected : too soon"), std::string::npos);
}

TEST_F(ClientTest, BotsTakeFreeSlotsUntilTheServerIsFull)
{
	edict_t *bot = SV_FakeConnect("robo");
	ASSERT_NE(bot, nullptr);
	// Edict numbers start at 1 for players, hence the minus one to reach the slot.
	sv_client_t *cl = &svs.clients[NUM_FOR_EDICT(bot) - 1];
	EXPECT_EQ(cl->state, cs_spawned);
	EXPECT_EQ(cl->challenge, -1);
	EXPECT_TRUE(cl->fakeclient);
	EXPECT_TRUE(bot->v.flags & ENTFLAG_FAKE_CLIENT);
	EXPECT_STREQ(SV_GetClientIDString(cl), "0000000000");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "127.0.0.1");

	EXPECT_STREQ(svs.clients[NUM_FOR_EDICT(SV_FakeConnect("robo")) - 1].name, "robo (1)") << "names of spawned players stay apart";
	// A bot without a name is accepted too and takes the third and last slot, which makes the next
	// one fail.
	ASSERT_NE(SV_FakeConnect(NULL), nullptr);
	EXPECT_EQ(SV_FakeConnect("late"), nullptr);
	// A full server still hands out challenges. The refusal comes only when the client connects.
	EXPECT_EQ(Connect(&client, Challenge(&client)), (std::vector<std::string>{ "errormsg\nServer is full.\n", "disconnect\n" }));
}

TEST_F(ClientTest, TheLibrarysRejectReasonIsBoundedAndKept)
{
	const std::string reason(200, 'r');
	svq_lib.connect_result = false;
	svq_lib.reject_reason = reason.c_str(); // fills the whole buffer, no terminator
	EXPECT_EQ(SV_FakeConnect("robo"), nullptr);
	for (int i = 0; i < sv_maxclients->integer; i++)
		EXPECT_EQ(svs.clients[i].state, cs_free) << "a refused bot leaves no slot taken";

	char userinfo[MAX_INFO_STRING] = "\\name\\x";
	// The reason is written into the caller's info string under "rejmsg", so the argument must be
	// a writable buffer of MAX_INFO_STRING. The 200 characters are cut to MAX_KV_SIZE - 1, which
	// leaves room for the terminator.
	EXPECT_FALSE(SV_ClientConnect(svgame.edicts + 1, userinfo));
	EXPECT_EQ(std::string(Info_ValueForKey(userinfo, "rejmsg")).size(), (size_t)MAX_KV_SIZE - 1);
}

TEST_F(ClientTest, ADroppedClientIsAZombieOnce)
{
	ASSERT_EQ(Connect(&client, Challenge(&client)), kAccepted);
	sv_client_t *cl = SlotOf(&client);
	ASSERT_NE(cl, nullptr);
	// Emptied so that byte 0, checked below, is the first thing the drop itself writes.
	BF_Clear(&sv.reliable_datagram);
	// The stream may already hold bytes from the connect, so the drop is measured from this count:
	// exactly one more byte, svc_disconnect.
	const int queued = BF_GetNumBytesWritten(&cl->netchan.message);

	SV_DropClient(cl);
	EXPECT_EQ(cl->state, cs_zombie);
	EXPECT_EQ(cl->frames, nullptr);
	EXPECT_STREQ(cl->name, "");
	EXPECT_EQ(BF_GetNumBytesWritten(&cl->netchan.message), queued + 1);
	EXPECT_EQ(BF_GetData(&cl->netchan.message)[queued], svc_disconnect);
	EXPECT_EQ(svq_lib.disconnects, 1);
	EXPECT_EQ(BF_GetData(&sv.reliable_datagram)[0], svc_updateuserinfo);

	SV_DropClient(cl);
	EXPECT_EQ(svq_lib.disconnects, 1) << "a zombie is left alone";
	EXPECT_EQ(BF_GetNumBytesWritten(&cl->netchan.message), queued + 1);
}

// Method 0 prints WonID padded to ten digits, so 42 becomes 0000000042. For method 2 the rows show
// a loopback address, an auth string, a WonID and, with none of these, the pending text.
// 12345678901 does not fit in 32 bits, so it also shows that the full 64-bit number is printed.
TEST(ClientIds, TheIdStringFollowsTheMethod)
{
	struct Row
	{
		int method;
		uint64_t wonid;
		const char *auth;
		bool loopback;
		const char *expected;
	} rows[] = {
		{ 0, 0, "", false, "0000000000" },
		{ 0, 42, "", false, "0000000042" },
		{ 2, 0, "", true, "VUDUD_ID_LOOPBACK" },
		{ 2, 0, "abc", false, "VUDUD_ORVO_abc" },
		{ 2, 12345678901ull, "", false, "VUDUD_12345678901" },
		{ 2, 0, "", false, "VUDUD_ID_PENDING" },
		{ 5, 1, "abc", false, "UNKNOWN" },
	};
	for (const Row &row : rows)
	{
		// Zeroed memory leaves every field the row does not set at 0, and no level has to be
		// running.
		sv_client_t *cl = (sv_client_t *)calloc(1, sizeof(sv_client_t));
		cl->authentication_method = row.method;
		cl->WonID = row.wonid;
		Q_strncpy(cl->auth_id, row.auth, sizeof(cl->auth_id));
		cl->netchan.remote_address.type = row.loopback ? NA_LOOPBACK : NA_IP;
		EXPECT_STREQ(SV_GetClientIDString(cl), row.expected) << row.method << " " << row.auth;
		free(cl);
	}
	EXPECT_STREQ(SV_GetClientIDString(NULL), "");
}

TEST_F(ClientTest, LookupsTakeWhatAnOperatorTypes)
{
	ASSERT_NE(SV_FakeConnect("Robo"), nullptr);
	EXPECT_EQ(SV_ClientById(-1), nullptr);
	EXPECT_EQ(SV_ClientByName(""), nullptr);
	EXPECT_EQ(SV_ClientByName(NULL), nullptr);
	EXPECT_EQ(SV_ClientByName("robo"), nullptr) << "names compare with case";
	EXPECT_NE(SV_ClientByName("Robo"), nullptr);
}

// Spaces at both ends go first, and an empty result becomes "unnamed". The console's name is
// refused whatever its case, but only as the whole name, so "console2" stays.
TEST_F(ClientTest, NamesAreTrimmedAndNeverTheConsoles)
{
	struct Row
	{
		const char *given;
		const char *stored;
	} rows[] = {
		{ "  bob  ", "bob" },
		{ "", "unnamed" },
		{ "   ", "unnamed" },
		{ "CONSOLE", "unnamed" },
		{ "console2", "console2" },
	};
	sv_client_t *cl = &svs.clients[0];
	Cvar_Set("sv_userinfo_enable_penalty", "0"); /* the rows follow each other at once */
	for (const Row &row : rows)
	{
		char info[MAX_INFO_STRING];
		Q_snprintf(info, sizeof(info), "\\name\\%s\\rate\\999999", row.given);
		SV_UserinfoChanged(cl, info);
		EXPECT_STREQ(cl->name, row.stored) << "'" << row.given << "'";
		EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "name"), row.stored);
		// The 999999 asked for in each row is above the server's limit, so the stored rate is
		// sv_maxrate.
		EXPECT_EQ(cl->netchan.rate, sv_maxrate->value);
	}
	SV_UserinfoChanged(cl, "\\name"); // not an info string: nothing changes
	EXPECT_STREQ(cl->name, "console2");
}

TEST_F(ClientTest, RefusalLinesOfAFloodAreCapped)
{
	// Each line is refused for its first number, 47, where Connect sends 48. The clock does not
	// move, so all 40 fall into the same second.
	for (int i = 0; i < 40; i++)
		SVQ_DeliverText(client.adr, "connect 47 7 1 \"\\name\\x\" 0 \"\\d\\1\"\n");
	std::string out = Printed();
	size_t lines = 0;
	// Stepping one past each match keeps find from returning the same line again.
	for (size_t at = 0; (at = out.find("rejected connect from", at)) != std::string::npos; at++)
		lines++;
	EXPECT_EQ(lines, 10u);
	// Each refusal is answered with three packets, so 40 of them give 120, although only 10 were
	// printed.
	EXPECT_EQ(Replies(&client).size(), 40u * 3) << "the answers are not held back with the lines";

	com.realtime += 1.0;
	// The count of held back lines, 40 - 10 = 30, is printed with the next refusal once the second
	// is over, so another refused connect is needed to bring it out.
	SVQ_DeliverText(client.adr, "connect 48 7 1 \"\\name\"\n"); // a bad user info, after the second
	EXPECT_NE(Printed().find("connectionless refusals: 30 more not shown"), std::string::npos);
}
