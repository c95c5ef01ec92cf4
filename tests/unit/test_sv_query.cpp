// The connectionless intake: the reply budgets per address and over all
// senders, the per-frame packet share, the hand-off to the game library and
// its bounded, rate-limited refusal lines, the status text, and the remote
// console's password check, redirect and throttle. Replies are read from a
// client socket on 127.0.0.1 beside the server socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "console_fixture.h"
#include "print_capture.h"
#include "sv_query_support.h"

namespace {

// Each test drives the intake without a running server loop: Ask hands a request over under a
// client's address, Replies then collects what reached that client's socket. Time stands still
// unless a test moves com.realtime or com.framecount itself, so the expected grant counts are
// exact.
class QueryTest : public ConsoleTest
{
  protected:
	svq_client_t client, other;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		SVQ_StartLevel(4);
		ASSERT_TRUE(SVQ_OpenServerSocket());
		ASSERT_TRUE(SVQ_OpenClient(&client));
		ASSERT_TRUE(SVQ_OpenClient(&other));
		// The result is dropped on purpose: output from the setup must not turn up in a test's own
		// search of the console text.
		Printed();
	}

	void TearDown() override
	{
		SVQ_CloseClient(&client);
		SVQ_CloseClient(&other);
		SVQ_StopLevel();
		ConsoleTest::TearDown();
	}

	/* every datagram waiting for c: the server sends before Deliver returns */
	static std::vector<std::string> Replies(svq_client_t *c)
	{
		std::vector<std::string> out;
		byte buf[8192];
		// The first read waits longest, so an expected silence costs one full wait; later reads
		// use the short one. A datagram of length 0 would still be kept, since only a negative
		// return ends the loop.
		for (int n; (n = SVQ_Read(c, buf, sizeof(buf), out.empty() ? 200 : 20)) >= 0;)
			out.push_back(std::string((const char *)buf, (size_t)n));
		return out;
	}

	static std::string Oob(const std::string &text)
	{
		// The four 0xff bytes stay in a literal of their own: joined to a text such as "ack", the
		// last hex escape would swallow the letters a and c. They also add 4 to the size of each
		// expected reply.
		return std::string("\xff\xff\xff\xff") + text;
	}

	void Ask(svq_client_t *c, const char *text)
	{
		SVQ_DeliverText(c->adr, text);
	}
};

netadr_t Address(byte a, byte b, byte c, byte d)
{
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = a;
	adr.ip[1] = b;
	adr.ip[2] = c;
	adr.ip[3] = d;
	return adr;
}

} // namespace

TEST_F(QueryTest, EachAddressHasABucketThatRefillsWithTime)
{
	Cvar_Set("sv_query_rate", "10");
	Cvar_Set("sv_query_burst", "20");
	// With the overall budget lifted, only the address's own bucket can refuse.
	Cvar_Set("sv_query_total", "0");
	const netadr_t a = Address(10, 0, 0, 1), b = Address(10, 0, 0, 2);

	int granted = 0;
	for (int i = 0; i < 100; i++)
		granted += SV_ReplyAllowed(a);
	EXPECT_EQ(granted, 20); // the burst, then nothing while the clock stands
	EXPECT_TRUE(SV_ReplyAllowed(b)) << "another address has its own budget";

	// The bucket is empty here, so 0.5 s * 10 per second gives 5 grants, well below the burst of
	// 20.
	com.realtime += 0.5;
	granted = 0;
	for (int i = 0; i < 100; i++)
		granted += SV_ReplyAllowed(a);
	EXPECT_EQ(granted, 5); // half a second at 10 a second

	netadr_t loop = {};
	loop.type = NA_LOOPBACK;
	for (int i = 0; i < 100; i++)
		ASSERT_TRUE(SV_ReplyAllowed(loop)) << "in-process replies amplify nothing";

	// The bucket of a was just drained, so 100 grants in a row can only come from the rate of 0.
	Cvar_Set("sv_query_rate", "0");
	for (int i = 0; i < 100; i++)
		ASSERT_TRUE(SV_ReplyAllowed(a)) << "0 lifts the limit";
}

TEST_F(QueryTest, ManySpoofedAddressesShareTheOverallBudget)
{
	Cvar_Set("sv_query_rate", "10");
	Cvar_Set("sv_query_total", "50");
	int granted = 0;
	// Splitting i over the last two bytes makes 5000 different addresses, up to 198.18.19.135.
	// Each asks once, so no single bucket runs dry and the 50 must come from the shared budget.
	for (int i = 0; i < 5000; i++)
		granted += SV_ReplyAllowed(Address(198, 18, (byte)(i >> 8), (byte)i));
	EXPECT_EQ(granted, 50);

	// One second restores 50 * 1.0 grants. The second range, 198.19, has not asked before, which
	// keeps the per-address budgets out of the result again.
	com.realtime += 1.0;
	granted = 0;
	for (int i = 0; i < 5000; i++)
		granted += SV_ReplyAllowed(Address(198, 19, (byte)(i >> 8), (byte)i));
	EXPECT_EQ(granted, 50);
}

TEST_F(QueryTest, ASenderGetsAShareOfEachFrame)
{
	// Both time-based budgets are off, leaving the frame share as the only limit: 8 of the 20
	// pings are answered.
	Cvar_Set("sv_query_rate", "0");
	Cvar_Set("sv_query_total", "0");
	Cvar_Set("sv_query_framepackets", "8");
	for (int i = 0; i < 20; i++)
		Ask(&client, "ping\n");
	EXPECT_EQ(Replies(&client).size(), 8u);
	Ask(&other, "ping\n"); // the same address: its share is used up
	EXPECT_TRUE(Replies(&other).empty());

	// A new frame alone renews the share; the clock has not moved. The single ack that follows
	// shows that the pings refused earlier were dropped, not queued.
	com.framecount++;
	Ask(&other, "ping\n");
	EXPECT_EQ(Replies(&other), std::vector<std::string>{ Oob("ack") });
}

TEST_F(QueryTest, OtherRequestsGoToTheLibrary)
{
	struct Row
	{
		int result;
		const char *reply;
		// The size, not the length of the reply text, decides how much is sent: "pong" with size 2
		// goes out as "po".
		int size;
		std::vector<std::string> sent;
	} rows[] = {
		{ 1, "pong", 4, { Oob("pong") } },
		{ 1, "pong", 2, { Oob("po") } },
		{ 1, "pong", 0, {} },           // accepted without an answer
		{ 1, "", 100000, { Oob("") } }, // a size beyond the buffer is cut to it
		{ 0, "pong", 4, {} },           // refused: a line on the console, nothing sent
	};
	for (const Row &row : rows)
	{
		svq_lib.packet_result = row.result;
		svq_lib.packet_reply = row.reply;
		svq_lib.packet_size = row.size;
		Ask(&client, "gamequery\n");
		std::vector<std::string> got = Replies(&client);
		// For the oversized row only the length is compared, 4 header bytes plus 4096; its sent
		// entry is not used.
		if (row.size > 4096)
		{
			ASSERT_EQ(got.size(), 1u);
			EXPECT_EQ(got[0].size(), 4u + 4096u);
		}
		else
			EXPECT_EQ(got, row.sent) << row.reply << " " << row.size;
	}
	EXPECT_NE(Printed().find("bad connectionless packet from 127.0.0.1"), std::string::npos);
}

TEST_F(QueryTest, RefusalLinesAreShortAndFew)
{
	svq_lib.packet_result = 0;
	const std::string longword(3000, 'x');
	for (int i = 0; i < 30; i++)
		Ask(&client, (longword + "\n").c_str());
	std::string out = Printed();
	size_t lines = 0;
	// Stepping at by one moves past the match just counted; otherwise find would return the same
	// place forever.
	for (size_t at = 0; (at = out.find("bad connectionless packet from", at)) != std::string::npos; at++)
		lines++;
	EXPECT_EQ(lines, 10u);
	EXPECT_EQ(out.find(std::string(81, 'x')), std::string::npos) << "a shown request is cut at 80 characters";

	// Of the 30 refusals 10 were shown, so the next one after the pause reports the other 20 along
	// with its own line.
	com.realtime += 1.0;
	Ask(&client, "again\n");
	out = Printed();
	EXPECT_NE(out.find("bad connectionless packet: 20 more not shown"), std::string::npos) << out;
	EXPECT_NE(out.find("again"), std::string::npos);
}

TEST_F(QueryTest, InfoAndStatusFollowTheSlots)
{
	Cvar_Set("sv_query_rate", "0");
	// Slot 0 is a player, slot 2 a bot, and slot 1 stays free to show that gaps are skipped. The
	// fractions in frags and ping check the cut to whole numbers: 7.9 becomes 7 and 42.7 becomes
	// 42.
	svs.clients[0].state = cs_spawned;
	Q_strncpy(svs.clients[0].name, "alice", sizeof(svs.clients[0].name));
	svs.clients[0].edict = svgame.edicts + 1;
	svgame.edicts[1].v.frags = 7.9f;
	svs.clients[0].ping = 42.7f;
	svs.clients[2].state = cs_spawned;
	svs.clients[2].fakeclient = true;
	Q_strncpy(svs.clients[2].name, "bot", sizeof(svs.clients[2].name));
	svs.clients[0].lastconnect = com.realtime - 2.5;
	svs.clients[2].lastconnect = com.realtime;
	svs.clients[3].state = cs_zombie; // not listed
	Q_strncpy(svs.clients[3].name, "gone", sizeof(svs.clients[3].name));

	// Starting at -1 makes a count that was never written fail the test.
	int players = -1, bots = -1;
	SV_GetPlayerCount(&players, &bots);
	EXPECT_EQ(players, 1);
	EXPECT_EQ(bots, 1);

	const std::string status = SV_StatusString();
	// The comparison starts at the first newline, so the text before it is not checked here.
	EXPECT_EQ(status.substr(status.find('\n')), "\n7 42 \"alice\"\n0 0 \"bot\"\n");

	Ask(&client, "info 48\n");
	// numcl is 1 although two slots are listed in the status: the bot is not counted.
	EXPECT_EQ(Replies(&client), std::vector<std::string>{ Oob("info\n\\host\\orvotest\\map\\box\\dm\\1\\team\\0\\coop\\0\\numcl\\1\\maxcl\\4"
															  "\\gamedir\\vudud\\password\\0\\dedicated\\1") });
	Ask(&client, "netinfo 48 3 3\n");
	// The entries are numbered as they are listed, not by slot, so the bot in slot 2 appears as 1.
	// The last value of each is the time since lastconnect, 2.5 s for alice.
	EXPECT_EQ(Replies(&client), std::vector<std::string>{ Oob("netinfo 3 3 0\\alice\\7\\2.500000\\1\\bot\\0\\0.000000\\\n") });

	// a single-player server answers no browser
	Cvar_FullSet("maxplayers", "1", CVAR_SERVERNOTIFY | CVAR_LATCH);
	Ask(&client, "info 48\n");
	Ask(&client, "netinfo 48 3 1\n");
	EXPECT_TRUE(Replies(&client).empty());
}

TEST_F(QueryTest, TheInfoReplyWritesItsNumbersAsSignedDecimals)
{
	Cvar_Set("sv_query_rate", "0");
	// The globals are floats and are cut toward zero: 2.9 shows as 2, and -0.5 as 0 without a
	// sign. The first row crosses from one digit to two, the last reaches the lowest 32-bit
	// integer. The closing backslash in each pattern keeps a longer number from matching.
	const struct
	{
		float dm, team, coop;
		const char *shown;
	} cases[] = {
		{ 0.0f, 9.0f, 10.0f, "\\dm\\0\\team\\9\\coop\\10\\" },
		{ -1.0f, -40.0f, 1234567.0f, "\\dm\\-1\\team\\-40\\coop\\1234567\\" },
		{ -2147483648.0f, 2.9f, -0.5f, "\\dm\\-2147483648\\team\\2\\coop\\0\\" },
	};
	for (const auto &c : cases)
	{
		svgame.globals->deathmatch = c.dm;
		svgame.globals->teamplay = c.team;
		svgame.globals->coop = c.coop;
		Ask(&client, "info 48\n");
		const std::vector<std::string> replies = Replies(&client);
		ASSERT_EQ(replies.size(), 1u) << c.shown;
		EXPECT_NE(replies[0].find(c.shown), std::string::npos) << replies[0];
		EXPECT_NE(replies[0].find("\\maxcl\\4\\"), std::string::npos) << replies[0];
	}
}

TEST_F(QueryTest, TheRemoteConsoleRedirectsOnlyAfterThePassword)
{
	Cvar_Set("rcon_password", "right");
	Cvar_Set("sv_query_rate", "0");
	// The probe shows whether a command really ran, independently of what was sent back.
	Cvar_Get("rcon_probe", "0", 0, "");

	Ask(&other, "rcon wrong set rcon_probe 1\n");
	// A refusal yields two datagrams, the error and an empty print, while an accepted set yields
	// just the empty print. The later checks tell the two apart by this count.
	EXPECT_EQ(Replies(&other), (std::vector<std::string>{ Oob("print\n^1Error:^7 Bad rcon_password.\n"), Oob("print\n") }));
	EXPECT_STREQ(Cvar_VariableString("rcon_probe"), "0");
	EXPECT_TRUE(sv_redirect.flush != NULL) << "the failure left the standing redirect (the print capture) in place";

	Ask(&client, "rcon right set rcon_probe 2\n");
	EXPECT_EQ(Replies(&client), std::vector<std::string>{ Oob("print\n") });
	EXPECT_STREQ(Cvar_VariableString("rcon_probe"), "2");
	EXPECT_TRUE(Replies(&other).empty());
	capture.reset(new PrintCapture()); // the good command ended the capture's redirect

	// an empty password refuses everyone, an empty guess too
	Cvar_Set("rcon_password", "");
	// The quotes pass an empty word as the password, so the guess equals the stored value and must
	// still be refused.
	Ask(&client, "rcon \"\" set rcon_probe 3\n");
	EXPECT_EQ(Replies(&client).size(), 2u);
	EXPECT_STREQ(Cvar_VariableString("rcon_probe"), "2");
}

TEST_F(QueryTest, FailedAttemptsMakeTheAddressWaitForTheWindow)
{
	Cvar_Set("rcon_password", "right");
	Cvar_Set("sv_query_rate", "0");
	Cvar_Set("sv_rcon_maxfailures", "3");
	Cvar_Get("rcon_probe", "0", 0, "");

	for (int i = 0; i < 3; i++)
	{
		Ask(&client, "rcon guess echo x\n");
		ASSERT_EQ(Replies(&client).size(), 2u) << i;
	}
	// The fourth attempt gets no answer at all, not even the refusal text.
	Ask(&client, "rcon guess echo x\n");
	EXPECT_TRUE(Replies(&client).empty());
	// The password is right here, so the unchanged probe shows that the wait is applied regardless
	// of it.
	Ask(&other, "rcon right set rcon_probe 1\n"); // another port of the same address waits too
	EXPECT_TRUE(Replies(&other).empty());
	EXPECT_STREQ(Cvar_VariableString("rcon_probe"), "0");
	EXPECT_NE(Printed().find("Rcon: 3 failed attempts from 127.0.0.1"), std::string::npos);

	com.realtime += 61.0; // the window ends: a wait, not a lock-out
	Ask(&other, "rcon right set rcon_probe 1\n");
	EXPECT_EQ(Replies(&other).size(), 1u);
	EXPECT_STREQ(Cvar_VariableString("rcon_probe"), "1");
}
