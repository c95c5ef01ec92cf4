// The library's client queries and controls over three slots: a real client
// that has spawned, a bot and a client still signing on. Each query's answer
// and each control's bytes on the reliable stream, with the refusals for bad
// edicts, bots, slots that have not spawned and out-of-range numbers.
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_clinfo.h"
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

// A player's slot index is its edict number less one. The monster is a live edict with no slot,
// since the level has only three.
enum
{
	kReal = 1, /* edict numbers */
	kBot = 2,
	kSigning = 3,
	kMonster = 4,
};

// The library stubs below append here in call order, and SetUp empties it because it outlives a
// single test.
std::vector<std::string> cvar_answers;

// Stands in for the library's callback and records the edict number and the value, as in "4 Bad
// Player". A null edict is written as -1.
void Lib_CvarValue(const edict_t *e, const char *value)
{
	cvar_answers.push_back(std::to_string(e ? NUM_FOR_EDICT(e) : -1) + " " + value);
}

// Also records the request id and the variable's name, as in "0 9 rate Bad Player".
void Lib_CvarValue2(const edict_t *e, int id, const char *name, const char *value)
{
	cvar_answers.push_back(std::to_string(e ? NUM_FOR_EDICT(e) : -1) + " " + std::to_string(id) + " " + name + " " + value);
}

// The slots are filled in by hand, without sockets or a handshake, so each test starts from known
// states and can read a client's stream straight from its buffer.
class ClientInfo : public ConsoleTest
{
  protected:
	void SetUp() override
	{
		ConsoleTest::SetUp();
		SVQ_StartLevel(3);
		// Edicts 0 to 4 are live, which makes number 5 the first one past the end. MakeBad relies
		// on this.
		svgame.numEntities = kMonster + 1;
		// The limit that the max speed test expects speeds to be clamped to.
		svgame.movevars.maxspeed = 320.0f;
		svgame.dllFuncs2.pfnCvarValue = Lib_CvarValue;
		svgame.dllFuncs2.pfnCvarValue2 = Lib_CvarValue2;
		cvar_answers.clear();

		// In slot order: the real client and the bot have spawned, the third client is only
		// connected.
		const cl_state_t states[3] = { cs_spawned, cs_spawned, cs_connected };
		for (int i = 0; i < 3; i++)
		{
			sv_client_t *cl = svs.clients + i;
			cl->state = states[i];
			cl->edict = svgame.edicts + i + 1;
			cl->userid = 10 + i;
			cl->edict->v.flags = ENTFLAG_CLIENT;
			// Each stream writes into its own slot's buffer. Sent reads from there, so this must
			// come before any control is called.
			BF_InitExt(&cl->netchan.message, "NetData", cl->netchan.message_buf, sizeof(cl->netchan.message_buf), -1);
		}
		// A bot is marked both in its slot and in its edict's flags, the same two marks
		// SV_FakeConnect leaves.
		svs.clients[kBot - 1].fakeclient = true;
		svs.clients[kBot - 1].edict->v.flags |= ENTFLAG_FAKE_CLIENT;
		Printed();
	}

	void TearDown() override
	{
		SVQ_StopLevel();
		ConsoleTest::TearDown();
	}

	static edict_t *Ed(int n) { return svgame.edicts + n; }
	// Only 1 to 3 name a slot here. Sent checks the range itself, other callers must keep to it.
	static sv_client_t *Cl(int n) { return svs.clients + n - 1; }

	/* the bytes written to a client's reliable stream since the last call */
	static std::vector<int> Sent(int n)
	{
		if (n < 1 || n > 3)
			return {}; /* no slot, no stream */
		sizebuf_t *msg = &Cl(n)->netchan.message;
		const byte *data = BF_GetData(msg);
		// The bytes are copied out before the clear below. That clear is what makes each check see
		// only its own call, so a test that skips Sent leaves its bytes for the next check.
		std::vector<int> out(data, data + BF_GetNumBytesWritten(msg));
		BF_Clear(msg);
		return out;
	}

	// Builds the expected bytes of a text message: the service number, the characters and the
	// closing zero. "kill\n" gives 1 + 5 + 1 = 7 values. The cast to unsigned char matches the
	// unsigned bytes that Sent returns.
	static std::vector<int> Bytes(int svc, const std::string &text)
	{
		std::vector<int> out{ svc };
		for (char c : text)
			out.push_back((unsigned char)c);
		out.push_back(0);
		return out;
	}
};

/* a freed edict, one past the array's live part and one outside it */
struct BadEdicts
{
	edict_t *freed, *beyond;
};

// This frees the monster for the rest of the test, so anything that needs it live must run first.
// With five edicts, beyond points at number 5.
BadEdicts MakeBad()
{
	svgame.edicts[kMonster].free = true;
	return { svgame.edicts + kMonster, svgame.edicts + svgame.numEntities };
}

// A client still signing on already has a user id. The world, null and the two bad edicts all
// answer -1, and so does a good player edict while the level is loading.
TEST_F(ClientInfo, UserIdsOnlyForPlayerEdictsOfAnActiveLevel)
{
	BadEdicts bad = MakeBad();
	struct
	{
		edict_t *e;
		int want;
	} rows[] = {
		{ Ed(kReal), 10 },
		{ Ed(kBot), 11 },
		{ Ed(kSigning), 12 },
		{ Ed(0), -1 },
		{ nullptr, -1 },
		{ bad.freed, -1 },
		{ bad.beyond, -1 },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(pfnGetPlayerUserId(rows[i].e), rows[i].want) << "row " << i;

	sv.state = ss_loading;
	EXPECT_EQ(pfnGetPlayerUserId(Ed(kReal)), -1);
}

TEST_F(ClientInfo, AuthIdsNameBotsAndProxiesAndRotateEightBuffers)
{
	Cl(kSigning)->sptv_proxy = true;
	EXPECT_STREQ(pfnGetPlayerAuthId(Ed(kBot)), "BOT");
	EXPECT_STREQ(pfnGetPlayerAuthId(Ed(kSigning)), "SPTV");
	// Only that there is some text is checked, since the form of the ID string is covered by the
	// ClientIds test.
	EXPECT_STRNE(pfnGetPlayerAuthId(Ed(kReal)), "");
	EXPECT_STREQ(pfnGetPlayerAuthId(Ed(kMonster)), "");
	EXPECT_STREQ(pfnGetPlayerAuthId(nullptr), "");

	// This call and the seven in the loop use up the eight buffers, so the ninth returns the first
	// pointer again. A caller may therefore keep a returned string over seven further calls, and
	// must copy it to keep it longer.
	const char *first = pfnGetPlayerAuthId(Ed(kBot));
	for (int i = 0; i < 7; i++)
		EXPECT_NE(pfnGetPlayerAuthId(Ed(kBot)), first) << "call " << i + 2;
	const char *ninth = pfnGetPlayerAuthId(Ed(kMonster));
	EXPECT_EQ(ninth, first);
	EXPECT_STREQ(first, ""); /* emptied for the ninth call */

	sv.state = ss_loading;
	EXPECT_STREQ(pfnGetPlayerAuthId(Ed(kBot)), "");
}

TEST_F(ClientInfo, WonIdsComeFromTheFirstSlotPlayingTheEdict)
{
	Cl(kReal)->WonID = 0x123456789ull;
	Cl(kSigning)->WonID = 0;
	// 0x123456789 needs 33 bits, and the top one is lost in the 32-bit result.
	EXPECT_EQ(pfnGetPlayerWONId(Ed(kReal)), 0x23456789u); /* the low 32 bits */
	// All ones means no id. The signing client with WonID 0, the monster, a freed slot and a
	// loading level all give it.
	EXPECT_EQ(pfnGetPlayerWONId(Ed(kSigning)), 0xFFFFFFFFu);
	EXPECT_EQ(pfnGetPlayerWONId(Ed(kMonster)), 0xFFFFFFFFu);

	Cl(kReal)->state = cs_free;
	EXPECT_EQ(pfnGetPlayerWONId(Ed(kReal)), 0xFFFFFFFFu);
	Cl(kReal)->state = cs_spawned;
	sv.state = ss_loading;
	EXPECT_EQ(pfnGetPlayerWONId(Ed(kReal)), 0xFFFFFFFFu);
}

// The key goes into the caller's buffer, and the slot only gets its sendinfo flag raised. A bot
// counts as a spawned client, while the one signing on does not. Numbers outside 1 to 3 and a null
// buffer change nothing.
TEST_F(ClientInfo, ClientKeysNeedASpawnedClientInRange)
{
	char info[MAX_INFO_STRING] = "";
	struct
	{
		int number;
		char *buffer;
		bool set;
	} rows[] = {
		{ kReal, info, true },
		{ kBot, info, true },
		{ kSigning, info, false },
		{ 0, info, false },
		{ 4, info, false },
		{ -1, info, false },
		{ kReal, nullptr, false },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		// Buffer and flags are reset for each row, so a key or flag left by the row before cannot
		// pass for this one's.
		info[0] = '\0';
		for (int n = 1; n <= 3; n++)
			Cl(n)->sendinfo = false;
		pfnSetClientKeyValue(rows[i].number, rows[i].buffer, "model", "gordon");
		EXPECT_EQ(std::string(info), rows[i].set ? "\\model\\gordon" : "") << "row " << i;
		if (rows[i].set)
		{
			EXPECT_TRUE(Cl(rows[i].number)->sendinfo) << "row " << i;
		}
	}
	pfnSetClientKeyValue(kReal, info, "*hltv", "1"); /* star keys are the engine's to set here */
	EXPECT_STREQ(Info_ValueForKey(info, "*hltv"), "1");
}

TEST_F(ClientInfo, PhysicsKeysAndStatsOfPlayerEdicts)
{
	// Physics keys need only a connected client, so the one signing on is enough.
	pfnSetPhysicsKeyValue(Ed(kSigning), "slj", "1");
	EXPECT_STREQ(pfnGetPhysicsKeyValue(Ed(kSigning), "slj"), "1");
	EXPECT_STREQ(pfnGetPhysicsInfoString(Ed(kSigning)), "\\slj\\1");
	EXPECT_EQ(Printed().find("not connected"), std::string::npos);

	// Each row wraps one function so that all four can be run over the same bad edicts. The
	// lambdas capture nothing, which is what lets them convert to plain function pointers.
	struct
	{
		const char *name;
		void (*call)(const edict_t *);
		const char *message;
	} rows[] = {
		{ "get key", [](const edict_t *e) { EXPECT_STREQ(pfnGetPhysicsKeyValue(e, "slj"), ""); },
			"SV_GetClientPhysKey: client is not connected!" },
		{ "set key", [](const edict_t *e) { pfnSetPhysicsKeyValue(e, "slj", "1"); }, "SV_SetClientPhysinfo: client is not connected!" },
		{ "string", [](const edict_t *e) { EXPECT_STREQ(pfnGetPhysicsInfoString(e), ""); },
			"SV_GetClientPhysinfo: client is not connected!" },
		{ "stats", [](const edict_t *e) { pfnGetPlayerStats(e, nullptr, nullptr); }, "SV_GetPlayerStats: client is not connected!" },
	};
	// The freed edict is the monster, so the Ed(kMonster) in the loop already covers it. Four
	// functions over four edicts make 16 refusals, each with its own message.
	BadEdicts bad = MakeBad();
	for (const auto &row : rows)
		for (edict_t *e : { Ed(0), Ed(kMonster), bad.beyond, (edict_t *)nullptr })
		{
			row.call(e);
			EXPECT_NE(Printed().find(row.message), std::string::npos) << row.name;
		}

	// Latency is in seconds and ping in whole milliseconds: 0.0456 gives 45.6, cut to 45.
	Cl(kReal)->latency = 0.0456f;
	Cl(kReal)->packet_loss = 7;
	int ping = -1, loss = -1;
	pfnGetPlayerStats(Ed(kReal), &ping, &loss);
	EXPECT_EQ(ping, 45);
	EXPECT_EQ(loss, 7);
	pfnGetPlayerStats(Ed(kReal), nullptr, &loss); /* each pointer is optional */
}

// Skipping follows the slot's local_weapons flag, and an edict without a slot answers 0. The
// current player comes back as a slot index and not an edict number, so the third client gives 2,
// and no current player gives -1.
TEST_F(ClientInfo, WeaponSkippingAndTheCurrentPlayer)
{
	Cl(kReal)->local_weapons = true;
	EXPECT_EQ(pfnCanSkipPlayer(Ed(kReal)), 1);
	EXPECT_EQ(pfnCanSkipPlayer(Ed(kBot)), 0);
	EXPECT_EQ(pfnCanSkipPlayer(Ed(kMonster)), 0);
	EXPECT_EQ(pfnCanSkipPlayer(nullptr), 0);

	svs.currentPlayer = nullptr;
	EXPECT_EQ(pfnGetCurrentPlayer(), -1);
	svs.currentPlayer = Cl(kSigning);
	EXPECT_EQ(pfnGetCurrentPlayer(), 2);
}

// Console and chat text share svc_print and differ in the level byte, while centred text has its
// own message. For a bot only console text goes anywhere, to the server's console. A row without
// printed text requires that nothing at all was printed.
TEST_F(ClientInfo, PrintsByTypeToClientsBotsAndTheConsole)
{
	const std::vector<int> console = { svc_print, PRINT_HIGH, 'h', 'i', 0 };
	const std::vector<int> chat = { svc_print, PRINT_CHAT, 'h', 'i', 0 };
	struct
	{
		int n;
		PRINT_TYPE type;
		std::vector<int> bytes;
		const char *printed;
	} rows[] = {
		{ kReal, print_console, console, nullptr },
		{ kReal, print_center, Bytes(svc_centerprint, "hi"), nullptr },
		{ kReal, print_chat, chat, nullptr },
		{ kReal, (PRINT_TYPE)3, {}, nullptr }, /* no such type */
		{ kBot, print_console, {}, "hi" },
		{ kBot, print_center, {}, nullptr },
		{ kBot, print_chat, {}, nullptr },
		{ kSigning, print_console, {}, "SV_ClientPrintf: client is not spawned!" },
		{ kMonster, print_console, {}, "SV_ClientPrintf: client is not spawned!" },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		pfnClientPrintf(Ed(rows[i].n), rows[i].type, "hi");
		// Sent returns an empty list for the monster, which has no stream, so its row can be
		// checked like the others.
		EXPECT_EQ(Sent(rows[i].n), rows[i].bytes) << "row " << i;
		const std::string out = Printed();
		if (rows[i].printed)
		{
			EXPECT_NE(out.find(rows[i].printed), std::string::npos) << "row " << i << ": " << out;
		}
		else
		{
			EXPECT_EQ(out, "") << "row " << i;
		}
	}

	sv.state = ss_loading;
	// While the level loads, the text is printed on the server's console with a newline added, and
	// nothing is sent even to a spawned client.
	pfnClientPrintf(Ed(kReal), print_center, "while loading");
	EXPECT_TRUE(Sent(kReal).empty());
	EXPECT_NE(Printed().find("while loading\n"), std::string::npos);
}

TEST_F(ClientInfo, StuffedCommandsMustEndTheirLine)
{
	// Without a newline or semicolon at its end the text could run together with the next command,
	// so it is refused whole.
	pfnClientCommand(Ed(kReal), "kill");
	EXPECT_TRUE(Sent(kReal).empty());
	EXPECT_NE(Printed().find("Tried to stuff bad command kill"), std::string::npos);

	pfnClientCommand(Ed(kReal), "%s\n", "kill");
	EXPECT_EQ(Sent(kReal), Bytes(svc_stufftext, "kill\n"));
	// A semicolon ends a command as well, and a client that is still signing on may be sent one.
	pfnClientCommand(Ed(kSigning), "echo %d;", 5);
	EXPECT_EQ(Sent(kSigning), Bytes(svc_stufftext, "echo 5;"));

	/* longer than the text allows: cut, and then its end is no longer a newline */
	pfnClientCommand(Ed(kReal), "%s\n", std::string(300, 'a').c_str());
	EXPECT_TRUE(Sent(kReal).empty());
	EXPECT_NE(Printed().find("Tried to stuff bad command"), std::string::npos);

	// Commands for a bot are dropped and nothing is sent.
	pfnClientCommand(Ed(kBot), "kill\n");
	EXPECT_TRUE(Sent(kBot).empty());
	pfnClientCommand(Ed(kMonster), "kill\n");
	EXPECT_NE(Printed().find("SV_ClientCommand: invalid client!"), std::string::npos);
	sv.state = ss_loading;
	pfnClientCommand(Ed(kReal), "kill\n");
	EXPECT_TRUE(Sent(kReal).empty());
	EXPECT_NE(Printed().find("SV_ClientCommand: server is not active!"), std::string::npos);
}

TEST_F(ClientInfo, VariableQueriesGoToClientsAndOthersAnswerBadPlayer)
{
	pfnQueryClientCvarValue(Ed(kReal), "rate");
	EXPECT_EQ(Sent(kReal), Bytes(svc_querycvarvalue, "rate"));
	// The request id goes first, low byte first, so 0x01020304 arrives as 4, 3, 2, 1, followed by
	// the name.
	pfnQueryClientCvarValue2(Ed(kReal), "rate", 0x01020304);
	EXPECT_EQ(Sent(kReal), (std::vector<int>{ svc_querycvarvalue2, 4, 3, 2, 1, 'r', 'a', 't', 'e', 0 }));
	EXPECT_TRUE(cvar_answers.empty());

	// There is nobody to ask behind these edicts, so the library's callback is called at once with
	// "Bad Player". The second form also passes back its id and the name.
	pfnQueryClientCvarValue(Ed(kMonster), "rate");
	pfnQueryClientCvarValue2(Ed(0), "rate", 9);
	EXPECT_EQ(cvar_answers, (std::vector<std::string>{ "4 Bad Player", "0 9 rate Bad Player" }));
	EXPECT_NE(Printed().find("QueryClientCvarValue: tried to send to a non-client!"), std::string::npos);

	cvar_answers.clear();
	svgame.dllFuncs2.pfnCvarValue = nullptr; /* optional slots are tested first */
	pfnQueryClientCvarValue(Ed(kMonster), "rate");
	EXPECT_TRUE(cvar_answers.empty());

	// The name is tested before the edict. The second call names a non-client and its callback is
	// still set, yet no "Bad Player" answer comes.
	for (const char *name : { (const char *)nullptr, "" })
	{
		pfnQueryClientCvarValue(Ed(kReal), name);
		pfnQueryClientCvarValue2(Ed(kMonster), name, 1);
		EXPECT_TRUE(Sent(kReal).empty());
		EXPECT_TRUE(cvar_answers.empty());
		EXPECT_NE(Printed().find("QueryClientCvarValue: NULL cvar name!"), std::string::npos);
	}
}

TEST_F(ClientInfo, ViewEntities)
{
	// The entity number is sent as two bytes, low byte first, so 4 becomes 4, 0.
	pfnSetView(Ed(kReal), Ed(kMonster));
	EXPECT_EQ(Cl(kReal)->pViewEntity, Ed(kMonster));
	EXPECT_EQ(Sent(kReal), (std::vector<int>{ svc_setview, kMonster, 0 }));

	pfnSetView(Ed(kReal), Ed(kReal)); /* its own edict: no view entity, still told */
	EXPECT_EQ(Cl(kReal)->pViewEntity, nullptr);
	EXPECT_EQ(Sent(kReal), (std::vector<int>{ svc_setview, kReal, 0 }));

	// A bot's view entity is stored all the same, only the message is left out.
	pfnSetView(Ed(kBot), Ed(kMonster));
	EXPECT_EQ(Cl(kBot)->pViewEntity, Ed(kMonster));
	EXPECT_TRUE(Sent(kBot).empty());

	// Made only now, because the calls above still need the monster as a live view entity.
	BadEdicts bad = MakeBad();
	struct
	{
		edict_t *client, *view;
		const char *message;
	} rows[] = {
		{ nullptr, Ed(kReal), "PF_SetView: invalid client!" },
		{ bad.freed, Ed(kReal), "PF_SetView: invalid client!" },
		{ bad.beyond, Ed(kReal), "PF_SetView: invalid client!" },
		{ Ed(kSigning), Ed(kReal), "PF_SetView: not a client!" },
		{ Ed(0), Ed(kReal), "PF_SetView: not a client!" },
		{ Ed(kReal), nullptr, "PF_SetView: invalid viewent!" },
		{ Ed(kReal), bad.freed, "PF_SetView: invalid viewent!" },
		{ Ed(kReal), bad.beyond, "PF_SetView: invalid viewent!" },
	};
	// Set by hand to something none of the rows asks for, so the check after the loop shows that
	// refused calls leave it alone.
	Cl(kReal)->pViewEntity = Ed(kBot);
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		pfnSetView(rows[i].client, rows[i].view);
		EXPECT_NE(Printed().find(rows[i].message), std::string::npos) << "row " << i;
		EXPECT_TRUE(Sent(kReal).empty()) << "row " << i;
	}
	EXPECT_EQ(Cl(kReal)->pViewEntity, Ed(kBot));
}

// An angle beyond 180 either way is first moved by 360, once only, then multiplied by 5 and cut to
// a whole number, of which one byte is sent. For 190: 190 - 360 = -170, times 5 is -850, and -850
// + 1024 = 174, which is -82 as a signed byte.
TEST_F(ClientInfo, CrosshairAnglesAreFiveTimesTheirLowByte)
{
	struct
	{
		float pitch, yaw;
		int want_pitch, want_yaw;
	} rows[] = {
		{ 10.0f, -3.0f, 50, -15 },
		{ 190.0f, 0.0f, -82, 0 },     /* -170 x 5 = -850, low byte */
		{ -190.0f, 30.0f, 82, -106 }, /* 170 x 5 = 850; 150 as a signed byte */
		{ 0.3f, -0.3f, 1, -1 },       /* truncated toward zero */
		{ 1000.0f, NAN, -128, 0 },    /* lowered once: 640 x 5 = 3200; no number at all */
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		pfnCrosshairAngle(Ed(kReal), rows[i].pitch, rows[i].yaw);
		// The rows give signed values while Sent returns 0 to 255, so the mask brings them
		// together: -15 becomes 241.
		EXPECT_EQ(Sent(kReal), (std::vector<int>{ svc_crosshairangle, rows[i].want_pitch & 0xFF, rows[i].want_yaw & 0xFF }))
			<< "row " << i;
	}

	// A bot gets nothing. A client that has not spawned gets nothing either, but that one is
	// reported.
	pfnCrosshairAngle(Ed(kBot), 10, 10);
	EXPECT_TRUE(Sent(kBot).empty());
	pfnCrosshairAngle(Ed(kSigning), 10, 10);
	EXPECT_TRUE(Sent(kSigning).empty());
	EXPECT_NE(Printed().find("SV_SetCrosshairAngle: invalid client!"), std::string::npos);
}

TEST_F(ClientInfo, SoundFadesInWireOrder)
{
	// The arguments come as percent, fade out, hold, fade in. Four different numbers make the swap
	// of hold and fade out visible: 2, 3 goes out as 3, 2.
	pfnFadeClientVolume(Ed(kReal), 80, 2, 3, 4);
	EXPECT_EQ(Sent(kReal), (std::vector<int>{ svc_soundfade, 80, 3, 2, 4 })); /* percent, hold, out, in */

	pfnFadeClientVolume(Ed(kBot), 80, 2, 3, 4);
	EXPECT_TRUE(Sent(kBot).empty());
	for (edict_t *e : { Ed(kSigning), Ed(kMonster), (edict_t *)nullptr })
	{
		pfnFadeClientVolume(e, 80, 2, 3, 4);
		EXPECT_NE(Printed().find("SV_FadeClientVolume: client is not spawned!"), std::string::npos);
	}
	EXPECT_TRUE(Sent(kSigning).empty());
}

// The limit of 320 holds in both directions, and a value that is no number becomes 0. The edict
// keeps the fraction, while the "maxspd" key holds a whole number: 250.4 is stored as 250.4 and
// written as "250".
TEST_F(ClientInfo, MaxSpeedIsClampedToTheMovementLimit)
{
	struct
	{
		float speed;
		float stored;
		const char *key;
	} rows[] = {
		{ 1000.0f, 320.0f, "320" },
		{ 250.4f, 250.4f, "250" },
		{ -1000.0f, -320.0f, "-320" },
		{ 0.0f, 0.0f, "0" },
		{ NAN, 0.0f, "0" },
		{ INFINITY, 320.0f, "320" },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		pfnSetClientMaxspeed(Ed(kSigning), rows[i].speed);
		EXPECT_FLOAT_EQ(Ed(kSigning)->v.maxspeed, rows[i].stored) << "row " << i;
		EXPECT_STREQ(Info_ValueForKey(Cl(kSigning)->physinfo, "maxspd"), rows[i].key) << "row " << i;
	}

	// An edict without a client is reported and its speed stays 0, not the 100 asked for.
	pfnSetClientMaxspeed(Ed(kMonster), 100.0f);
	EXPECT_NE(Printed().find("SV_SetClientMaxspeed: client is not active!"), std::string::npos);
	EXPECT_FLOAT_EQ(Ed(kMonster)->v.maxspeed, 0.0f);
}

// The receiver comes first and the sender second. The bit for the receiver lives in the sender's
// slot, so receiver 3 hearing sender 1 sets 1 << 3 = 8 in slot 1. The other direction is a
// separate bit and stays off.
TEST_F(ClientInfo, VoiceMatrixBitsAndIndexChecks)
{
	EXPECT_TRUE(pfnVoice_SetClientListening(3, 1, true));
	EXPECT_EQ(Cl(1)->listeners, 1 << 3);
	EXPECT_TRUE(pfnVoice_GetClientListening(3, 1));
	EXPECT_FALSE(pfnVoice_GetClientListening(1, 3));
	EXPECT_TRUE(pfnVoice_SetClientListening(3, 1, false));
	EXPECT_EQ(Cl(1)->listeners, 0);

	// Client numbers run from 1 to 3 here, and each pair puts at least one number just outside, on
	// either side.
	const int bad[][2] = { { 0, 1 }, { 1, 0 }, { 4, 1 }, { 1, 4 }, { -1, 2 } };
	for (const auto &pair : bad)
	{
		EXPECT_FALSE(pfnVoice_SetClientListening(pair[0], pair[1], true));
		EXPECT_NE(Printed().find("Voice_SetClientListening: invalid client indexes (" + std::to_string(pair[0]) + ", " +
					  std::to_string(pair[1]) + ")."),
			std::string::npos);
		EXPECT_FALSE(pfnVoice_GetClientListening(pair[0], pair[1]));
		EXPECT_NE(Printed().find("Voice_GetClientListening: invalid client indexes"), std::string::npos);
	}
	// No refused call may have set a bit in a valid sender's slot.
	for (int n = 1; n <= 3; n++)
		EXPECT_EQ(Cl(n)->listeners, 0);

	svs.initialized = false;
	EXPECT_FALSE(pfnVoice_SetClientListening(1, 1, true));
	EXPECT_EQ(Printed(), ""); /* silent before the slots exist */
}

// Uses the full 32 slots. This SetUp calls ConsoleTest's directly, because ClientInfo's would
// start a level of three. It sets no states, user ids or streams, only the edicts, while TearDown
// is inherited.
class ClientInfoFull : public ClientInfo
{
  protected:
	void SetUp() override
	{
		ConsoleTest::SetUp();
		SVQ_StartLevel(32);
		// The world and 32 players.
		svgame.numEntities = 33;
		for (int i = 0; i < 32; i++)
			svs.clients[i].edict = svgame.edicts + i + 1;
	}
};

// Receivers 1 to 31 use the bit of their own number, and 32 has none left in a 32-bit mask, so it
// takes bit 0, which no other receiver uses. That is why listeners becomes 1. Number 33 is refused
// and does not wrap on to bit 1.
TEST_F(ClientInfoFull, TheLastReceiverWrapsToBitZero)
{
	EXPECT_TRUE(pfnVoice_SetClientListening(32, 1, true));
	EXPECT_EQ(svs.clients[0].listeners, 1);
	EXPECT_TRUE(pfnVoice_GetClientListening(32, 1));
	EXPECT_FALSE(pfnVoice_SetClientListening(33, 1, true));
}

} // namespace
