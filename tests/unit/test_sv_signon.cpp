/*
 * test_sv_signon.cpp - the sign-on steps, client messages and user info over
 * a running level of the sample library: batches and their continuation
 * lines, indices out of range, the admission of "new", "begin", movement
 * commands with their replays and checks, delta bases, names and rates, and
 * the files a client may fetch.
 */
#include <string>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>

#include "sv_level_support.h"
#include "com_state.h"
#include "crclib.h"
#include "zone.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "netchan.h"
#include "protocol.h"
#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"

namespace {

/* the text at any bit offset of a buffer: sign-on messages are not byte aligned */
bool HasText(const sizebuf_t *buf, const std::string &text)
{
	const int bits = BF_GetNumBitsWritten(buf);
	const int need = (int)text.size() * 8;
	for (int start = 0; start + need <= bits; start++)
	{
		bool same = true;
		for (size_t i = 0; i < text.size() && same; i++)
		{
			unsigned v = 0;
			for (int b = 0; b < 8; b++)
			{
				const int at = start + (int)i * 8 + b;
				v |= (unsigned)((buf->pData[at >> 3] >> (at & 7)) & 1) << b;
			}
			same = v == (unsigned char)text[i];
		}
		if (same)
			return true;
	}
	return false;
}

int g_connects;
qboolean CountingConnect(edict_t *, const char *, const char *, char *)
{
	g_connects++;
	return true;
}

std::vector<int> g_ran; /* msec of each command the library saw */
void RecordCmdStart(const edict_t *, const struct usercmd_s *cmd, unsigned int)
{
	g_ran.push_back(cmd->msec);
}

struct SignonTest : ClientsLevelFixture
{
	sv_client_t *cl = nullptr;

	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel("box"));
		cl = PutClient(0, cs_connected, kRoomA);
		cl->userid = 7;
		cl->maxpayload = 1400;
		if (!cl->frames)
			cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		Cvar_Set("sv_userinfo_enable_penalty", "0");
		Q_strncpy(cl->userinfo, "\\name\\bob", sizeof(cl->userinfo));
		Q_strncpy(cl->name, "bob", sizeof(cl->name));
		g_connects = 0;
		g_ran.clear();
		ClearBuffers();
		Printed();
	}

	/* runs a command and gives what it wrote to the reliable stream */
	const sizebuf_t *Run(const std::string &line)
	{
		BF_Clear(&cl->netchan.message);
		SV_ExecuteClientCommand(cl, line.c_str());
		return &cl->netchan.message;
	}

	std::string Cmd(const char *fmt, int a, int b) { return va(fmt, svs.spawncount, a, b); }

	void Accept()
	{
		Run("new");
		ASSERT_TRUE(SV_SignonAccepted(cl)) << Printed();
	}
};

TEST_F(SignonTest, NewAnswersWithServerDataAndAdmitsOnce)
{
	svgame.dllFuncs.pfnClientConnect = CountingConnect;
	const sizebuf_t *out = Run("new");
	EXPECT_TRUE(HasText(out, va("^3BUILD %i SERVER #%i\n", Q_buildnum(), svs.spawncount)));
	EXPECT_TRUE(HasText(out, "box"));
	EXPECT_TRUE(HasText(out, Cmd("cmd modellist %i %i\n", 0, 0)));
	EXPECT_EQ(g_connects, 1);

	/* a repeated "new" sends the data again but asks the library nothing more */
	svs.clients[0].sendinfo = false;
	out = Run("new");
	EXPECT_TRUE(HasText(out, Cmd("cmd modellist %i %i\n", 0, 0)));
	EXPECT_EQ(g_connects, 1);
	EXPECT_FALSE(svs.clients[0].sendinfo);

	/* a later connection in the same slot is admitted afresh */
	SV_CleanupClient(cl, true);
	PutClient(0, cs_connected, kRoomA);
	cl->maxpayload = 1400;
	Run("new");
	EXPECT_EQ(g_connects, 2);
}

TEST_F(SignonTest, StepsNeedThisLevelsAcceptedNew)
{
	struct
	{
		const char *line;
		bool accepted;
		int spawn; /* offset from the current spawn count */
		const char *expect;
	} cases[] = {
		{ "modellist %i 0", false, 0, "cmd modellist %i 0\n" }, /* restarted at "new" */
		{ "begin %i", false, 0, "cmd modellist %i 0\n" },
		{ "baselines %i 0", true, -1, "cmd modellist %i 0\n" }, /* an older level */
		{ "modellist %i 0", true, 0, "cmd soundlist %i 0\n" },
	};
	for (const auto &c : cases)
	{
		cl->signon_admitted = false; /* a fresh connection: nothing accepted yet */
		if (c.accepted)
			Accept();
		const sizebuf_t *out = Run(va(c.line, svs.spawncount + c.spawn));
		EXPECT_TRUE(HasText(out, va(c.expect, svs.spawncount))) << c.line;
		EXPECT_EQ(cl->state, cs_connected) << c.line;
	}
}

TEST_F(SignonTest, TableBatchesStopAtThePayloadLimitAndResume)
{
	Accept();
	ASSERT_TRUE(sv.model_precache[1][0]);
	cl->maxpayload = 1; /* one entry per batch */
	/* empty slots write nothing, so the first batch ends after the world */
	const sizebuf_t *out = Run(Cmd("modellist %i %i", 0, 0));
	EXPECT_TRUE(HasText(out, sv.model_precache[1]));
	EXPECT_TRUE(HasText(out, Cmd("cmd modellist %i %i\n", 2, 0)));

	/* start indices the client makes up end the step without reading past the table */
	cl->maxpayload = 1400;
	struct
	{
		const char *line;
		const char *next;
	} cases[] = {
		{ "modellist %i 2048", "cmd soundlist %i 0\n" },
		{ "modellist %i 99999", "cmd soundlist %i 0\n" },
		{ "soundlist %i -5", "cmd eventlist %i 0\n" },
		{ "lightstyles %i 257", "cmd usermsgs %i 0\n" },
		{ "usermsgs %i 0", "cmd deltainfo %i 0 0\n" },
		{ "baselines %i 100000", "precache %i 0\n" },
		{ "baselines %i -1", "precache %i 0\n" },
	};
	for (const auto &c : cases)
		EXPECT_TRUE(HasText(Run(va(c.line, svs.spawncount)), va(c.next, svs.spawncount))) << c.line;
	EXPECT_TRUE(cl->hasusrmsgs);
}

TEST_F(SignonTest, DeltaInfoRepeatsTheFieldThatFilledABatchAndRefusesBadIndices)
{
	Accept();
	cl->maxpayload = 1;
	const sizebuf_t *out = Run(Cmd("deltainfo %i %i %i", 0, 0));
	EXPECT_TRUE(HasText(out, Cmd("cmd deltainfo %i %i %i\n", 0, 0)));
	out = Run(Cmd("deltainfo %i %i %i", 0, 3));
	EXPECT_TRUE(HasText(out, Cmd("cmd deltainfo %i %i %i\n", 0, 3)));

	cl->maxpayload = 1400;
	const int tables = Delta_NumTables();
	const int fields = Delta_FindStructByIndex(0)->numFields;
	const std::string lines[] = { Cmd("deltainfo %i %i %i", tables + 1, 0), Cmd("deltainfo %i %i %i", -1, 0),
		Cmd("deltainfo %i %i %i", 0, fields + 1), Cmd("deltainfo %i %i %i", 0, -2) };
	for (const auto &line : lines)
	{
		out = Run(line);
		EXPECT_TRUE(HasText(out, Cmd("cmd baselines %i %i\n", 0, 0))) << line;
	}
}

TEST_F(SignonTest, BeginPutsThePlayerInWithTheSignonBuffer)
{
	Accept();
	BF_WriteString(&sv.signon, "signon-marker");
	sv.paused = true;
	const sizebuf_t *out = Run(va("begin %i", svs.spawncount));
	EXPECT_EQ(cl->state, cs_spawned);
	EXPECT_TRUE(HasText(out, "signon-marker"));
	EXPECT_FALSE(sv.paused);
	EXPECT_STREQ(SV_GetString(cl->edict->v.netname), "bob");
	EXPECT_STREQ(SV_GetString(cl->edict->v.classname), "player");
	EXPECT_GT(cl->edict->v.maxs[2], 0.0f);

	/* a spawned client cannot sign on again */
	out = Run(va("begin %i", svs.spawncount));
	EXPECT_EQ(BF_GetNumBitsWritten(out), 0);
}

/* a movement message with its check byte filled in for the packet's sequence */
struct Move
{
	byte data[512];
	sizebuf_t msg;

	Move(int backup, int fresh, const std::vector<int> &msecs, int sequence)
	{
		BF_InitExt(&msg, "Move", data, sizeof(data), -1);
		BF_WriteByte(&msg, clc_move);
		BF_WriteByte(&msg, 0);
		BF_WriteByte(&msg, 0);
		BF_WriteByte(&msg, backup);
		BF_WriteByte(&msg, fresh);
		usercmd_t from = {}, to = {};
		for (int m : msecs)
		{
			to.msec = (byte)m;
			MSG_WriteDeltaUsercmd(&msg, &from, &to);
			from = to;
		}
		const int end = BF_GetNumBytesWritten(&msg);
		data[1] = CRC32_BlockSequence(data + 2, end - 2, sequence);
	}
};

void Feed(sv_client_t *cl, Move &m)
{
	sizebuf_t in;
	BF_InitExt(&in, "In", m.data, BF_GetNumBytesWritten(&m.msg), -1);
	SV_ExecuteClientMessage(cl, &in);
}

TEST_F(SignonTest, MovesReplayLostCommandsAndRunTheNewOnesInOrder)
{
	cl->state = cs_spawned;
	svgame.dllFuncs.pfnCmdStart = RecordCmdStart;
	cl->lastcmd.msec = 9;
	cl->netchan.incoming_sequence = 40;

	/* oldest first on the wire: two backups (1, 2), then the new ones (3, 4) */
	Move m(2, 2, { 1, 2, 3, 4 }, 40);
	net_drop = 6; /* with the two new commands, five commands were lost */
	Feed(cl, m);
	EXPECT_EQ(g_ran, (std::vector<int>{ 9, 9, 9, 1, 2, 3, 4 })) << Printed();
	EXPECT_EQ(cl->lastcmd.msec, 4);

	/* too many lost: nothing is made up */
	g_ran.clear();
	net_drop = 31;
	Move far(2, 2, { 1, 2, 3, 4 }, 40);
	Feed(cl, far);
	EXPECT_EQ(g_ran, (std::vector<int>{ 3, 4 }));

	/* paused: the commands still run, with no time */
	g_ran.clear();
	net_drop = 0;
	sv.paused = true;
	Move paused(0, 2, { 5, 6 }, 40);
	Feed(cl, paused);
	EXPECT_EQ(g_ran, (std::vector<int>{ 0, 0 }));
}

TEST_F(SignonTest, BadMovesAreDiscardedOrDropTheClient)
{
	cl->state = cs_spawned;
	svgame.dllFuncs.pfnCmdStart = RecordCmdStart;
	cl->netchan.incoming_sequence = 12;
	net_drop = 0;

	Move wrong(0, 1, { 5 }, 13); /* checked for another sequence */
	Feed(cl, wrong);
	EXPECT_TRUE(g_ran.empty());
	EXPECT_NE(Printed().find("failed command checksum for bob"), std::string::npos);

	Move none(0, 0, {}, 12); /* no commands: nothing runs, nothing more is read */
	Feed(cl, none);
	EXPECT_TRUE(g_ran.empty());
	EXPECT_EQ(cl->state, cs_spawned);

	/* two moves in one packet: only the first runs */
	net_drop = 0;
	byte two[64];
	Move a(0, 1, { 7 }, 12);
	const int n = BF_GetNumBytesWritten(&a.msg);
	memcpy(two, a.data, n);
	memcpy(two + n, a.data, n);
	sizebuf_t in;
	BF_InitExt(&in, "In", two, 2 * n, -1);
	SV_ExecuteClientMessage(cl, &in);
	EXPECT_EQ(g_ran, (std::vector<int>{ 7 }));

	byte many[] = { clc_move, 0, 0, 20, 9 };
	BF_InitExt(&in, "In", many, sizeof(many), -1);
	SV_ExecuteClientMessage(cl, &in);
	EXPECT_NE(Printed().find("bob sent too many commands: 29"), std::string::npos);
	EXPECT_EQ(cl->state, cs_zombie);
}

TEST_F(SignonTest, OnlyASentFrameBecomesTheDeltaBase)
{
	cl->netchan.outgoing_sequence = 300;
	cl->frames[(300 - 3) & (SV_UPDATE_BACKUP - 1)].senttime = 50.0;
	struct
	{
		int named;
		int expect;
	} cases[] = {
		{ (300 - 3) & 0xFF, (300 - 3) & 0xFF }, /* sent three packets ago */
		{ (300 - 4) & 0xFF, -1 },               /* never sent */
		{ 300 & 0xFF, -1 },                     /* the frame being built */
		{ (300 - 200) & 0xFF, -1 },             /* past the history */
	};
	for (const auto &c : cases)
	{
		byte data[] = { clc_delta, (byte)c.named };
		sizebuf_t in;
		BF_InitExt(&in, "In", data, sizeof(data), -1);
		SV_ExecuteClientMessage(cl, &in);
		EXPECT_EQ(cl->delta_sequence, c.expect) << c.named;
	}
}

TEST_F(SignonTest, OnlySevenStringCommandsRunPerPacket)
{
	Accept();
	byte data[512];
	sizebuf_t in;
	BF_InitExt(&in, "In", data, sizeof(data), -1);
	for (int i = 0; i < 8; i++)
	{
		BF_WriteByte(&in, clc_stringcmd);
		BF_WriteString(&in, i == 7 ? "disconnect" : "_sv_build_info\x1b[2J");
	}
	const int bits = BF_GetNumBitsWritten(&in);
	BF_InitExt(&in, "In", data, BitByte(bits), -1);
	SV_ExecuteClientMessage(cl, &in);
	EXPECT_EQ(cl->state, cs_connected); /* the eighth, "disconnect", never ran */
}

TEST_F(SignonTest, NamesAreCleanedAndNumberedWithinTheirLength)
{
	sv_client_t *other = PutClient(1, cs_spawned, kRoomB);
	const std::string longname(40, 'x');
	const std::string longtaken = longname.substr(0, 31);
	struct
	{
		const char *taken; /* the spawned player's name, or null */
		std::string given;
		std::string expect;
	} cases[] = {
		{ nullptr, "  CoNsOlE ", "unnamed" },
		{ nullptr, "", "unnamed" },
		{ nullptr, "a\x01"
				   "b\x1b"
				   "c",
			"abc" },
		{ "bob", "bob", "bob (1)" },
		{ "bob (1)", "bob (1)", "bob (1) (1)" },
		{ longtaken.c_str(), longname, longname.substr(0, 27) + " (1)" },
	};
	for (const auto &c : cases)
	{
		Q_strncpy(other->name, c.taken ? c.taken : "", sizeof(other->name));
		cl->userinfo_next_changetime = 0.0f;
		std::string info = "\\name\\" + c.given;
		SV_UserinfoChanged(cl, info.c_str());
		EXPECT_EQ(std::string(cl->name), c.expect) << c.given;
		EXPECT_EQ(std::string(Info_ValueForKey(cl->userinfo, "name")), c.expect) << c.given;
	}
}

TEST_F(SignonTest, RatesUpdateRatesAndPayloadsFollowTheUserInfo)
{
	Cvar_Set("sv_maxrate", "50000");
	Cvar_Set("sv_minrate", "5000");
	struct
	{
		const char *info;
		double rate;
		double updaterate;
	} cases[] = {
		{ "\\name\\a\\rate\\100000\\cl_updaterate\\20", 50000, 0.05 },
		{ "\\name\\a\\rate\\10\\cl_updaterate\\1000", 5000, 1.0 / 300 },
		{ "\\name\\a\\cl_updaterate\\5", 9999, 0.1 },
	};
	for (const auto &c : cases)
	{
		cl->userinfo_next_changetime = 0.0f;
		SV_UserinfoChanged(cl, c.info);
		EXPECT_DOUBLE_EQ(cl->netchan.rate, c.rate) << c.info;
		EXPECT_NEAR(cl->cl_updaterate, c.updaterate, 1e-9) << c.info;
		EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "model"), "player");
	}
}

TEST_F(SignonTest, OnlyOfferedFilesInsideTheRootAreServed)
{
	ASSERT_EQ(system("mkdir -p vudud/sound vudud/models && echo x > vudud/models/offered.mdl && echo x > vudud/server.cfg"
					 " && echo x > /tmp/orvo_signon_outside.wav && ln -sf /tmp/orvo_signon_outside.wav vudud/sound/out.wav"
					 " && echo x > vudud/sound/in.wav"),
		0);
	Q_strncpy(sv.model_precache[40], "models/offered.mdl", sizeof(sv.model_precache[40]));
	Q_strncpy(sv.files_precache[1], "server.cfg", sizeof(sv.files_precache[1]));
	Q_strncpy(sv.sound_precache[30], "out.wav", sizeof(sv.sound_precache[30]));
	Q_strncpy(sv.sound_precache[31], "in.wav", sizeof(sv.sound_precache[31]));
	sv.resourcelistcache = false;
	struct
	{
		const char *name;
		bool served;
	} cases[] = {
		{ "models/offered.mdl", true },
		{ "sound/in.wav", true },
		{ "in.wav", false },        /* a sound is asked for by its path */
		{ "server.cfg", false },    /* precached, but a config */
		{ "sound/out.wav", false }, /* a link out of the root */
		{ "models/../server.cfg", false },
		{ "dlls/game.so", false },
		{ "maps/box.bsp", true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(SV_FileServable(c.name), c.served) << c.name;
	unlink("/tmp/orvo_signon_outside.wav");
}

TEST_F(SignonTest, FileRequestsNeedFragmentsAllowed)
{
	Cvar_Set("sv_allow_fragment", "0");
	byte data[64];
	sizebuf_t in;
	BF_InitExt(&in, "In", data, sizeof(data), -1);
	BF_WriteByte(&in, clc_resourcelist);
	BF_WriteString(&in, "maps/box.bsp");
	const int bits = BF_GetNumBitsWritten(&in);
	BF_InitExt(&in, "In", data, BitByte(bits), -1);
	SV_ExecuteClientMessage(cl, &in);
	EXPECT_EQ(cl->state, cs_zombie);
}

} // namespace
