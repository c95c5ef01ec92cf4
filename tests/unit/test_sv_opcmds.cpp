// Operator player and information commands over four hand-made client
// slots: the columns of "status", picking a client by slot, user id or name,
// "kick" with its refusals and messages, "say" and its cut, "localinfo" and
// the commands that need a running server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "server.h"
#include "sv_opcmds.h"
#include "com_state.h"
#include "crtlib.h"
#include "cmd.h"
#include "cvar.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {

gameinfo_t test_game;

// Builds just enough server state for operator commands without loading a level: a scratch game
// directory, emptied server structures and four client slots owned by the fixture. Slot 0 is a
// spawned player, 1 a connected one, 2 stays free and 3 is a bot.
class SvOpCmds : public ConsoleTest
{
  protected:
	std::string root;
	// svs.clients points at this array, so TearDown wipes svs before the fixture and its slots go
	// away.
	sv_client_t slots[4];

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("svopcmds");
		ASSERT_FALSE(root.empty());
		// The path is relative and is meant to lie inside the scratch root, where
		// MapsListsMatchingNames later writes its files.
		ASSERT_EQ(mkdir("vudud", 0777), 0);
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
		memset(&test_game, 0, sizeof(test_game));
		Q_strncpy(test_game.gamefolder, "vudud", sizeof(test_game.gamefolder));
		Q_strncpy(test_game.basedir, "vudud", sizeof(test_game.basedir));
		test_game.max_edicts = 900;
		SI.GameInfo = &test_game;

		// The structures are cleared first; doing it after the buffer setup below would wipe the
		// buffers' pointers and sizes again.
		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
		BF_InitExt(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf), -1);
		BF_InitExt(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf), -1); /* "say" builds game messages */
		memset(localinfo, 0, sizeof(localinfo));
		SV_Init();
		Cvar_FullSet("maxplayers", "4", CVAR_SERVERNOTIFY | CVAR_LATCH);
		ASSERT_EQ(sv_maxclients->integer, 4);
		Cvar_Set("hostname", "Test Host");

		memset(slots, 0, sizeof(slots));
		for (int i = 0; i < 4; i++)
		{
			BF_InitExt(&slots[i].netchan.message, "NetData", slots[i].netchan.message_buf, sizeof(slots[i].netchan.message_buf), -1);
			// User ids 20 to 23 cannot be confused with slots 0 to 3, so "#21" and "1" test
			// different lookups even though both mean bob.
			slots[i].userid = 20 + i;
		}
		Fill(0, cs_spawned, "alice", "1.2.3.4", 12000.0f);
		Fill(1, cs_connected, "bob", "5.6.7.8", 10.0f);
		slots[3].state = cs_spawned;
		slots[3].fakeclient = true;
		Q_strncpy(slots[3].name, "abcdefghijklmnopqrstuvwxyz01234", sizeof(slots[3].name)); // 31
		svs.clients = slots;
		svs.initialized = true;
		sv.state = ss_active;
		Q_strncpy(sv.name, "box", sizeof(sv.name));
		// Together with the 48.5 set in Fill this gives the 1.5 seconds of the lastmsg column. The
		// bot's lastmessage stays 0, so its row shows 50.
		com.realtime = 50.0;
		Printed();
	}

	// Makes a slot look like a remote player. It does not touch the message buffer, so text queued
	// earlier for that slot stays there.
	void Fill(int i, cl_state_t state, const char *name, const char *ip, float ping)
	{
		slots[i].state = state;
		Q_strncpy(slots[i].name, name, sizeof(slots[i].name));
		Q_snprintf(slots[i].userinfo, sizeof(slots[i].userinfo), "\\name\\%s\\rate\\25000", name);
		slots[i].netchan.remote_address.type = NA_IP;
		sscanf(ip, "%hhu.%hhu.%hhu.%hhu", &slots[i].netchan.remote_address.ip[0], &slots[i].netchan.remote_address.ip[1],
			&slots[i].netchan.remote_address.ip[2], &slots[i].netchan.remote_address.ip[3]);
		// A distinct port for each slot, shown in the last column of "status".
		slots[i].netchan.qport = 1000 + i;
		slots[i].ping = ping;
		slots[i].lastmessage = 48.5;
	}

	void TearDown() override
	{
		memset(&svs, 0, sizeof(svs));
		memset(&sv, 0, sizeof(sv));
		SI.GameInfo = NULL;
		// The search path goes first, while the pool set up for the file system still exists.
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	/* the text of the svc_print messages queued for a slot */
	std::string PrintsTo(int i)
	{
		sizebuf_t *msg = &slots[i].netchan.message;
		std::string out;
		sizebuf_t copy;
		// A second buffer header over the same bytes: reading moves only the copy's position, so
		// the slot's queue stays intact and can be read again.
		BF_InitExt(&copy, "copy", BF_GetData(msg), BF_GetNumBytesWritten(msg), -1);
		// Fewer than 8 bits cannot hold another message type.
		while (BF_GetNumBitsLeft(&copy) >= 8)
		{
			const int type = BF_ReadByte(&copy);
			// Reading ends at the first message that is not a print, because its length is unknown
			// here; the marker in the result shows where it stopped.
			if (type == svc_disconnect)
				return out + "[disconnect]";
			if (type != svc_print)
				return out + "[other message]";
			// Skips the byte between the message type and the text.
			BF_ReadByte(&copy);
			out += BF_ReadStringExt(&copy, false);
		}
		return out;
	}
};

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(SvOpCmds, StatusColumns)
{
	const std::string out = Run("status");
	// Three slots are in use, but the bot is not counted as a player.
	EXPECT_TRUE(Has(out, "hostname: Test Host\nplayers: 2 (max 4)\n")) << out;
	EXPECT_TRUE(Has(out, "map: box (x 0 y 0 z 0)\n")) << out;
	EXPECT_TRUE(Has(out, "num score ping    name                             lastmsg   address               port  \n"
						 "--- ----- ------- -------------------------------- --------- --------------------- ------\n"));
	// ping capped at 9999; the name padded to 33 characters, the address to 22
	EXPECT_TRUE(Has(out, " 20     0    9999 alice" + std::string(28, ' ') + "      1.5 1.2.3.4" + std::string(15, ' ') + " 1000\n")) << out;
	// "Connect" fills the seven characters of the ping column, so the name follows it without a
	// gap.
	EXPECT_TRUE(Has(out, " 21     0 Connectbob" + std::string(30, ' ') + "      1.5 5.6.7.8" + std::string(15, ' ') + " 1001\n")) << out;
	EXPECT_TRUE(Has(out, " 23     0 Bot   abcdefghijklmnopqrstuvwxyz01234  " + std::string(7, ' ') + "50 " + std::string(22, ' ') + "    0\n")) << out;
	EXPECT_FALSE(Has(out, " 22 ")) << out; // the free slot
	EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(SvOpCmds, PickingAClient)
{
	struct Row
	{
		const char *line, *printed;
		// The order of the rows matters, since a failed lookup can leave the earlier choice
		// standing: slot 4 is out of range, and slot 2 from the row before remains current. An
		// unknown name, in contrast, clears the choice.
		int current; // the slot chosen, -1 for none
	};
	const Row rows[] = {
		{ "clientinfo 1", "userinfo\n--------\n", 1 },
		{ "clientinfo #20", "userinfo\n--------\n", 0 },
		{ "clientinfo alice", "userinfo\n--------\n", 0 },
		{ "clientinfo #0", "Client is not on the server\n", 0 },
		{ "clientinfo #99999999999", "Client is not on the server\n", 0 },
		{ "clientinfo 2", "Client 2 is not active\n", 2 },
		{ "clientinfo 4", "Bad client slot: 4\n", 2 },
		{ "clientinfo -1", "Bad client slot: -1\n", 2 },
		{ "clientinfo Alice", "Userid Alice is not on the server\n", -1 }, // names keep their case
		{ "clientinfo", "Usage: clientinfo <slotid|#userid|name>\n", -1 },
		{ "clientuseragent", "Usage: clientuseragent <slotid|#userid|name>\n", -1 },
		{ "clientuseragent bob", "useragent\n---------\n", 1 },
	};
	for (const Row &r : rows)
	{
		const std::string out = Run(r.line);
		// Only the beginning is compared, because a successful lookup goes on to print the
		// client's own data.
		EXPECT_EQ(out.substr(0, strlen(r.printed)), r.printed) << r.line << ": " << out;
		EXPECT_EQ(svs.currentPlayer, r.current < 0 ? nullptr : &slots[r.current]) << r.line;
	}
	EXPECT_TRUE(Has(Run("clientinfo 1"), "bob")) << "the user info of the slot is shown";

	// one slot: any argument names slot 0
	Cvar_FullSet("maxplayers", "1", CVAR_SERVERNOTIFY | CVAR_LATCH);
	// With four slots "3" would pick the bot; with one it falls back to alice.
	EXPECT_TRUE(Has(Run("clientinfo 3"), "alice"));
	EXPECT_EQ(svs.currentPlayer, &slots[0]);
}

TEST_F(SvOpCmds, KickFindsTheClientAndTellsEveryone)
{
	// Only the second argument is the reason, so the word after the quoted text does not appear in
	// the message.
	EXPECT_EQ(Run("kick #21 \"too slow\" ignored"), "bob was kicked with message: \"too slow\"\n");
	EXPECT_EQ(slots[1].state, cs_zombie);
	EXPECT_EQ(slots[1].lastmessage, 50.0);
	// The kicked client gets its own wording and then the disconnect; the remaining player gets
	// the public line only.
	EXPECT_EQ(PrintsTo(1), "You were kicked from the game with message: \"too slow\"\n[disconnect]");
	EXPECT_EQ(PrintsTo(0), "bob was kicked with message: \"too slow\"\n");

	EXPECT_EQ(Run("kick alice"), "alice was kicked\n");
	EXPECT_EQ(slots[0].state, cs_zombie);

	// The kick above left alice a zombie, so the slot is filled again. The address type is changed
	// afterwards because Fill sets it to NA_IP.
	Fill(0, cs_spawned, "alice", "1.2.3.4", 10.0f);
	slots[0].netchan.remote_address.type = NA_LOOPBACK;
	struct Row
	{
		const char *line, *printed;
	};
	const Row rows[] = {
		{ "kick", "Usage: kick <#id|name> [reason]\n" },
		{ "kick alice", "The local player cannot be kicked!\n" },
		{ "kick #99", "Client is not on the server\n" },
		{ "kick #99999999999", "Client is not on the server\n" },
		{ "kick #2x", "Client is not on the server\n" }, // a name, and nobody has it
		{ "kick \"\"", "Client is not on the server\n" },
	};
	for (const Row &r : rows)
		EXPECT_EQ(Run(r.line), r.printed) << r.line;
	// None of the refused kicks may have changed the local player's state.
	EXPECT_EQ(slots[0].state, cs_spawned);

	svs.initialized = false;
	EXPECT_EQ(Run("kick alice"), "Can't kick when not running local server.");
}

TEST_F(SvOpCmds, SayPrefixesTheHostAndCutsLongText)
{
	struct Row
	{
		std::string line, printed;
	};
	// Longer than the cut: the line ends after 252 characters, of which "<Test Host> " takes 12,
	// leaving 240 of the 400.
	const std::string longword(400, 'x');
	const Row rows[] = {
		{ "say hello   there", "<Test Host> hello   there\n" },
		{ "say \"quoted words\"", "<Test Host> quoted words\n" },
		{ "say \"one\" \"two\"", "<Test Host> one two\n" }, // as remote console quotes each word
		{ "say \"\"", "<Test Host> \n" },
		{ "say \"", "<Test Host> \n" },
		{ "say x", "<Test Host> x\n" },
		{ "say " + longword, "<Test Host> " + longword.substr(0, 252 - 12) + "\n" },
		{ "say", "Usage: say <message>\n" },
	};
	for (const Row &r : rows)
	{
		const std::string out = Run(r.line); // the game message may say it is not delivered yet
		// Compares the end of the output only. The size check keeps the unsigned subtraction from
		// wrapping around when the output is shorter than expected.
		EXPECT_EQ(out.substr(out.size() >= r.printed.size() ? out.size() - r.printed.size() : 0), r.printed) << r.line;
	}

	svs.clients = NULL;
	EXPECT_EQ(Run("say hi"), "^3No server running.\n");
}

TEST_F(SvOpCmds, LocalInfo)
{
	struct Row
	{
		const char *line, *printed;
	};
	// The rows build on each other: the first stores the key that the second reads, and "*star" is
	// read after the refused write to show that nothing was stored.
	const Row rows[] = {
		{ "localinfo motd welcome", "" },
		{ "localinfo motd", "motd: welcome\n" },
		{ "localinfo absent", "absent: Key not exists\n" },
		{ "localinfo *star on", "Star variables cannot be changed.\n" },
		{ "localinfo *star", "*star: Key not exists\n" },
		{ "localinfo a b c", "Usage: localinfo [ <key> [value] ]\n" },
	};
	for (const Row &r : rows)
		EXPECT_EQ(Run(r.line), r.printed) << r.line;
	EXPECT_TRUE(Has(Run("localinfo"), "Local info settings:\n")) << "a listing comes first";
}

TEST_F(SvOpCmds, CommandsThatNeedTheirState)
{
	// All three signs of a running server are removed, so each command has to notice this itself
	// before it touches a client or an entity.
	sv.state = ss_dead;
	svs.clients = NULL;
	svs.initialized = false;
	struct Row
	{
		const char *line, *printed;
	};
	const Row rows[] = {
		{ "status", "^3No server running.\n" },
		{ "clientinfo 0", "^3No server running.\n" },
		{ "edicts_info", "^3No server running.\n" },
		{ "entity_info", "^3No server running.\n" },
		{ "heartbeat", "^3No server running.\n" },
		{ "maps", "Usage: maps <substring>\nmaps * for full listing\n" },
		{ "maps zz", "No related map found in \"vudud/maps\"\n" },
	};
	for (const Row &r : rows)
		EXPECT_EQ(Run(r.line), r.printed) << r.line;

	// Setting this flag alone gets "heartbeat" past its first check, although there are still no
	// clients; the next condition is the "public" cvar.
	svs.initialized = true;
	Cvar_Set("public", "0");
	EXPECT_EQ(Run("heartbeat"), "^3Your server isn't public.\n");
}

TEST_F(SvOpCmds, MapsListsMatchingNames)
{
	// "box" fits box.bsp and boxer.bsp, which makes two. The listing of everything finds three, as
	// readme.txt is not a map. The files hold a single letter, so the names alone are enough for
	// the listing.
	for (const char *name : { "maps/box.bsp", "maps/tworooms.bsp", "maps/boxer.bsp", "maps/readme.txt" })
		ASSERT_TRUE(WriteRootFile(root, std::string("vudud/") + name, "x"));
	const std::string out = Run("maps box");
	EXPECT_TRUE(Has(out, "-------------------\n")) << out;
	EXPECT_TRUE(Has(out, "\nbox.bsp\n")) << out;
	EXPECT_TRUE(Has(out, "\nboxer.bsp\n")) << out;
	EXPECT_FALSE(Has(out, "tworooms")) << out;
	EXPECT_TRUE(Has(out, "-------------------\nDirectory: \"vudud/maps\" - Maps listed: 2\n")) << out;
	EXPECT_TRUE(Has(Run("maps *"), "Maps listed: 3\n"));
}
