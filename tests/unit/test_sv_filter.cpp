// Ban lists: address and mask text, IP and ID checks with their expiry, the
// eight commands with their exact listings and files, bans of clients in
// slots with the queued kick, and ban files run back through "exec", over a
// game directory in a scratch root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "server.h"
#include "sv_filter.h"
#include "com_state.h"
#include "crtlib.h"
#include "cmd.h"
#include "cvar.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {

// SI.GameInfo points here while a test runs. SetUp clears it and fills in the game folder, and
// TearDown takes the pointer away again.
gameinfo_t test_game;
std::vector<std::string> kicks; // arguments of each "kick" the buffer ran

// Joins the arguments after the command name with "|", so a test sees where one argument ends and
// the next begins: kick #11 "a b" is kept as "#11|a b", while the same words without quotes would
// give "#11|a|b".
void RecordKick()
{
	std::string line;
	for (int i = 1; i < Cmd_Argc(); i++)
		line += (i > 1 ? "|" : "") + std::string(Cmd_Argv(i));
	kicks.push_back(line);
}

// Both IDs have 32 hex digits and differ from the first one, so neither matches the other as a
// beginning.
const char *const ID_A = "0123456789abcdef0123456789abcdef";
const char *const ID_B = "fedcba9876543210fedcba9876543210";

class SvFilter : public ConsoleTest
{
  protected:
	std::string root;
	// Storage behind svs.clients after MakeSlots. It dies with the fixture, so svs must let go of
	// it in TearDown.
	sv_client_t slots[4];

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("svfilter");
		ASSERT_FALSE(root.empty());
		// The path is relative while Read goes through root, so the two agree only as long as the
		// working directory is the scratch root.
		ASSERT_EQ(mkdir("vudud", 0777), 0);
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);

		memset(&test_game, 0, sizeof(test_game));
		Q_strncpy(test_game.gamefolder, "vudud", sizeof(test_game.gamefolder));
		SI.GameInfo = &test_game;

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		Cmd_AddCommand("exec", Exec_f, "runs a script of the scratch game");
		SV_Init();
		// Done after SV_Init, so that the name ends up with the recorder whatever SV_Init
		// registered under it.
		Cmd_RemoveCommand("kick");
		Cmd_AddCommand("kick", RecordKick, "records the queued kick");
		kicks.clear();
		// A fixed clock makes expiry exact: a ban of one minute given now ends at 160.
		com.realtime = 100.0;
		// Drops the text printed during setup, which would otherwise be mixed into the first
		// output a test looks at.
		Printed();
	}

	void TearDown() override
	{
		// Empties both ban lists, which live outside the fixture and would otherwise carry over
		// into the next test.
		SV_ShutdownFilter();
		memset(&svs, 0, sizeof(svs));
		SI.GameInfo = NULL;
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	// Puts the script's text into the command buffer and returns. Its lines run when the buffer is
	// next executed, not inside this call.
	static void Exec_f()
	{
		fs_offset_t size = 0;
		byte *text = FS_LoadFile(Cmd_Argv(1), &size, false);
		if (!text)
		{
			Msg("couldn't exec %s\n", Cmd_Argv(1));
			return;
		}
		// The added newline ends a last line that has none of its own. The text is formatted into
		// va's buffer first, so the loaded block can be freed right after.
		Cbuf_InsertText(va("%s\n", (char *)text));
		Mem_Free(text);
	}

	/* four slots; slot i has user id 10 + i and, when given, that unique ID */
	void MakeSlots(const std::vector<const char *> &ids)
	{
		memset(slots, 0, sizeof(slots));
		for (size_t i = 0; i < 4; i++)
		{
			// User ids start at 10 so that they can't be mistaken for slot numbers 0 to 3: the
			// client in slot 1 is #11 to banid but #1 to removeid. Slots without an ID get a user
			// id too, but their state stays zero.
			slots[i].userid = 10 + (int)i;
			if (i < ids.size())
			{
				slots[i].state = cs_spawned;
				Q_snprintf(slots[i].useragent, sizeof(slots[i].useragent), "\\i\\%s", ids[i]);
				Q_snprintf(slots[i].name, sizeof(slots[i].name), "player%d", (int)i);
			}
		}
		Cvar_FullSet("maxplayers", "4", CVAR_SERVERNOTIFY | CVAR_LATCH);
		// The slots array has room for exactly four clients, so the count must have taken effect
		// before svs.clients is pointed at it.
		ASSERT_EQ(sv_maxclients->integer, 4);
		svs.clients = slots;
	}

	std::string Read(const std::string &rel) { return ReadRootFile(root, "vudud/" + rel); }
};

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

netadr_t Adr(byte a, byte b, byte c, byte d)
{
	netadr_t adr;
	// Fields not set below must not hold stack garbage, as the address is handed on whole.
	memset(&adr, 0, sizeof(adr));
	adr.type = NA_IP;
	adr.ip[0] = a;
	adr.ip[1] = b;
	adr.ip[2] = c;
	adr.ip[3] = d;
	return adr;
}

std::string Dotted(uint32_t v)
{
	byte b[4];
	memcpy(b, &v, 4);
	return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

} // namespace

TEST(SvFilterText, AddressAndMaskText)
{
	struct Row
	{
		const char *ip, *mask;
		bool ok;
		const char *address, *netmask;
	};
	// Without a mask, each byte written in the address gets 255 and the rest 0, so "10.1" gives
	// 255.255.0.0. A given mask is cut down to those bytes. Bytes missing from the mask text count
	// as 0, so "255.0.255" becomes 255.0.255.0.
	const Row rows[] = {
		{ "192.168.1.0", "255.255.255.0", true, "192.168.1.0", "255.255.255.0" },
		{ "10", NULL, true, "10.0.0.0", "255.0.0.0" },
		{ "10.0.0.0", "", true, "10.0.0.0", "255.255.255.255" },
		{ "10.1", NULL, true, "10.1.0.0", "255.255.0.0" },
		{ "10.1", "255.255.255.255", true, "10.1.0.0", "255.255.0.0" }, // never wider than the address
		{ "10.1.2.3", "255.0.255", true, "10.1.2.3", "255.0.255.0" },
		{ "1.2.3.4", "x", true, "1.2.3.4", "255.255.255.255" }, // a mask text must begin with a digit
		{ "1.2.3.4.5", NULL, true, "1.2.3.4", "255.255.255.255" },
		{ "1.2.3.4x", NULL, true, "1.2.3.4", "255.255.255.255" },
		{ "255.255.255.255", "0.0.0.0", true, "255.255.255.255", "0.0.0.0" },
		{ "300.1.1.1", NULL, false, "", "" }, // refused, not wrapped to 44
		{ "1.2.3.256", NULL, false, "", "" },
		{ "99999999999", NULL, false, "", "" },
		{ "1.2.3.4", "256.0.0.0", false, "", "" },
		{ "1.2.3.4", "255.255.255.1000", false, "", "" },
		{ "abc", NULL, false, "", "" },
		{ ".1.2.3", NULL, false, "", "" },
		{ "", NULL, false, "", "" },
		{ NULL, NULL, false, "", "" },
	};
	for (const Row &r : rows)
	{
		// The odd start value makes a call that reports success without writing its results fail
		// the comparisons below.
		uint32_t ip = 0xdeadbeef, mask = 0xdeadbeef;
		const std::string label = std::string(r.ip ? r.ip : "(null)") + " / " + (r.mask ? r.mask : "(null)");
		ASSERT_EQ(StringToIP(r.ip, r.mask, &ip, &mask), r.ok) << label;
		if (!r.ok)
			continue;
		EXPECT_EQ(Dotted(ip), r.address) << label;
		EXPECT_EQ(Dotted(mask), r.netmask) << label;
	}
}

TEST_F(SvFilter, AddressesUnderAMaskAndRemovalBySameWords)
{
	Run("addip 0 192.168.1.0 255.255.255.0\naddip 0 10\naddip 0 172.16.0.1\n");
	struct Row
	{
		netadr_t adr;
		bool banned;
	};
	const Row rows[] = {
		{ Adr(192, 168, 1, 77), true },
		{ Adr(192, 168, 1, 0), true },
		{ Adr(192, 168, 2, 1), false },
		{ Adr(10, 200, 3, 4), true },
		{ Adr(11, 0, 0, 0), false },
		{ Adr(172, 16, 0, 1), true },
		{ Adr(172, 16, 0, 2), false },
	};
	for (const Row &r : rows)
	{
		netadr_t adr = r.adr;
		EXPECT_EQ(SV_CheckIP(&adr), r.banned) << Dotted(r.adr.ip4);
	}

	Run("removeip 192.168.1.0 255.255.255.0\nremoveip 10\n");
	netadr_t a = Adr(192, 168, 1, 77), b = Adr(10, 200, 3, 4), c = Adr(172, 16, 0, 1);
	EXPECT_FALSE(SV_CheckIP(&a));
	EXPECT_FALSE(SV_CheckIP(&b));
	EXPECT_TRUE(SV_CheckIP(&c));
	EXPECT_FALSE(SV_CheckIP(NULL));
}

TEST_F(SvFilter, ListingAndFileAreExact)
{
	Run("addip 0 10.1\naddip 2 1.2.3.4\naddip 0 10.1\naddip 0 192.168.1.0 255.255.255.0\n");
	EXPECT_EQ(Run("listip"), "ip ban list\n"
							 "-----------\n"
							 "192.168.1.0 255.255.255.0 permanent\n"
							 "10.1.0.0 255.255.0.0 permanent\n"
							 "1.2.3.4 255.255.255.255 expries in 2.000000 minutes\n");

	EXPECT_EQ(Run("writeip"), "");
	EXPECT_EQ(Read("listip.cfg"), "//\t\t    listip.cfg - archive of IP blacklist\n"
								  "addip 0 192.168.1.0 255.255.255.0\n"
								  "addip 0 10.1.0.0 255.255.0.0\n");

	// read back, the file recreates the permanent entries in the opposite order
	SV_ShutdownFilter();
	// An empty list here proves that the entries listed after "exec" come from the file.
	EXPECT_EQ(Run("listip"), "ip ban list\n-----------\n");
	Run("exec listip.cfg");
	EXPECT_EQ(Run("listip"), "ip ban list\n"
							 "-----------\n"
							 "10.1.0.0 255.255.0.0 permanent\n"
							 "192.168.1.0 255.255.255.0 permanent\n");

	SV_ShutdownFilter();
	Run("addip 5 1.2.3.4");
	Run("writeip");
	// With just a timed entry held, the file is still rewritten, down to its heading, so the
	// earlier permanent lines are gone from it.
	EXPECT_EQ(Read("listip.cfg"), "//\t\t    listip.cfg - archive of IP blacklist\n");
}

TEST_F(SvFilter, TimedEntriesExpireOnlyWhenACheckMeetsThem)
{
	Run("addip 1 1.2.3.4");
	Run(va("banid 1 %s", ID_A));
	netadr_t adr = Adr(1, 2, 3, 4);

	// The bans were given at 100 and end at 160, so one second is left.
	com.realtime = 159.0;
	EXPECT_TRUE(SV_CheckIP(&adr));
	EXPECT_TRUE(SV_CheckID(ID_A));

	// past the minute: hidden from the listings, but still held
	com.realtime = 161.0;
	EXPECT_EQ(Run("listip"), "ip ban list\n-----------\n");
	EXPECT_EQ(Run("listid"), "id time reason\n--------------\n");
	// Turning the clock back makes the entry current again, which shows that the listing skipped
	// it without freeing it.
	com.realtime = 100.0;
	EXPECT_TRUE(Has(Run("listip"), "1.2.3.4 255.255.255.255 expries in"));

	// a check past the minute removes them for good
	com.realtime = 161.0;
	EXPECT_FALSE(SV_CheckIP(&adr));
	EXPECT_FALSE(SV_CheckID(ID_A));
	// The same step back as before, but now nothing returns, because the checks at 161 have taken
	// the entries out.
	com.realtime = 100.0;
	EXPECT_FALSE(SV_CheckIP(&adr));
	EXPECT_FALSE(SV_CheckID(ID_A));
	EXPECT_EQ(Run("listip"), "ip ban list\n-----------\n");
}

TEST_F(SvFilter, IdsMatchByBeginningWithoutCase)
{
	Run(va("banid 0 %s \"rude words\"", ID_A));
	std::string upper = ID_A;
	for (char &c : upper)
		c = Q_toupper(c);
	struct Row
	{
		std::string id;
		bool banned;
	};
	// The empty ID is a beginning of any entry, so the matching rule alone would ban it. It has to
	// be turned down on its own.
	const Row rows[] = {
		{ ID_A, true },
		{ upper, true },                           // the case of an ID does not escape its ban
		{ std::string(ID_A).substr(0, 12), true }, // a beginning of the entry
		{ ID_B, false },
		{ "", false },
	};
	for (const Row &r : rows)
		EXPECT_EQ(SV_CheckID(r.id.c_str()), r.banned) << r.id;
	EXPECT_FALSE(SV_CheckID(NULL));

	// a second ban of the same ID in another case replaces the first
	Run(va("banid 0 VUDUD_ORVO_%s", upper.c_str()));
	// The prefix before the ID is dropped, the newer spelling is kept, and a ban given without a
	// reason is listed as "Unspecified".
	EXPECT_EQ(Run("listid"), "id time reason\n--------------\n" + upper + " permanent for Unspecified\n");
	Run(va("removeid %s", ID_A));
	EXPECT_FALSE(SV_CheckID(ID_A));
}

TEST_F(SvFilter, RefusalsPrintTheirTexts)
{
	struct Row
	{
		const char *line, *printed;
	};
	// The ID with a "g" has the right length of 32, so it is refused for that one character, while
	// the one of 16 digits is refused for its length. No slots are set up here, so #12 finds no
	// client.
	const Row rows[] = {
		{ "banid", "Usage: banid <minutes> <#userid or unique id> <reason>\n0 minutes for permanent ban\n" },
		{ "banid 0 NETID_", "banid: bad id\n" },
		{ "banid 0 0123456789abcdef", "banid: bad id\n" },
		{ "banid 0 0123456789abcdefg123456789abcdef", "banid: bad id\n" },
		{ "banid 0 #12", "banid: bad id\n" },
		{ "removeid", "Usage: removeid <#slotnumber or uniqueid>\n" },
		{ "addip 0 abc", "Usage: addip <minutes> <ip> [mask]\n0 minutes for permanent ban\n" },
		{ "addip 0 10.300", "Usage: addip <minutes> <ip> [mask]\n" },
		{ "addip 0 10.1.2.3 255.999", "Usage: addip <minutes> <ip> [mask]\n" },
		{ "removeip", "Usage: removeip <ip> [mask]\n" },
	};
	for (const Row &r : rows)
		EXPECT_TRUE(Has(Run(r.line), r.printed)) << r.line;
	// A refused line must leave nothing behind in either list.
	EXPECT_EQ(Run("listip"), "ip ban list\n-----------\n");
	EXPECT_EQ(Run("listid"), "id time reason\n--------------\n");
}

TEST_F(SvFilter, BanOfAClientInASlotQueuesItsKick)
{
	MakeSlots({ ID_A, ID_B });
	// #11 is the user id of slot 1, so the ban lands on ID_B. The last word "kick" is an option
	// and does not become part of the reason.
	EXPECT_EQ(Run("banid 10 #11 cheating kick"), "");
	EXPECT_TRUE(SV_CheckID(ID_B));
	EXPECT_FALSE(SV_CheckID(ID_A));
	EXPECT_EQ(Run("listid"), std::string("id time reason\n--------------\n") + ID_B + " 10.000000 minutes for cheating\n");
	ASSERT_EQ(kicks.size(), 1u);
	EXPECT_EQ(kicks[0], "#11|Kicked and banned for cheating");

	// a beginning of a slot's ID names that client; without "kick" nobody is kicked
	kicks.clear();
	Run("banid 0 01234567 spam");
	EXPECT_TRUE(SV_CheckID(ID_A));
	EXPECT_TRUE(kicks.empty());

	// a user id nobody has
	EXPECT_TRUE(Has(Run("banid 0 #99 x"), "banid: no such player\n"));
}

TEST_F(SvFilter, ReasonsStayOneArgumentInTheKickAndTheFile)
{
	MakeSlots({ ID_A });
	struct Row
	{
		const char *reason, *kicked; // the reason as typed, the kick's reason argument
	};
	// The first reason holds quotes and a semicolon, which would split the queued kick if they
	// were not escaped. In the last one the control byte is dropped; its literal is broken in two
	// because "b" would otherwise be read as another digit of the \x escape.
	const Row rows[] = {
		{ "\"say \\\"hi\\\"; echo INJECTED\"", "Kicked and banned for say \"hi\"; echo INJECTED" },
		{ "abc\\", "Kicked and banned for abc/" }, // a last backslash would escape the closing quote
		{ "\"a\x01"
		  "b\"",
			"Kicked and banned for ab" },
	};
	for (const Row &r : rows)
	{
		kicks.clear();
		const std::string out = Run(std::string("banid 0 #10 ") + r.reason + " kick");
		// If the semicolon had ended the command, echo would have run and printed the word.
		EXPECT_FALSE(Has(out, "INJECTED")) << r.reason;
		ASSERT_EQ(kicks.size(), 1u) << r.reason;
		EXPECT_EQ(kicks[0], std::string("#10|") + r.kicked) << r.reason;
	}

	Run("banid 0 #10 \"say \\\"hi\\\"; echo INJECTED\"");
	EXPECT_EQ(Run("writeid"), "");
	// The inner quotes are written with backslashes, so the reason is one quoted argument when the
	// line is run again.
	EXPECT_EQ(Read("banned.cfg"), std::string("// banned.cfg - archive of id blacklist\nbanid 0 ") + ID_A + " \"say \\\"hi\\\"; echo INJECTED\"\n");

	SV_ShutdownFilter();
	// With no clients to look through, the replayed line has to stand on the full ID in the file
	// alone.
	svs.clients = NULL;
	EXPECT_FALSE(Has(Run("exec banned.cfg"), "INJECTED"));
	EXPECT_EQ(Run("listid"), std::string("id time reason\n--------------\n") + ID_A + " permanent for say \"hi\"; echo INJECTED\n");
}

TEST_F(SvFilter, RemoveIdTakesASlotNumber)
{
	MakeSlots({ ID_A, ID_B });
	Run(va("banid 0 %s\nbanid 0 %s\n", ID_A, ID_B));
	Run("removeid #1"); // slot 1, not user id 1
	EXPECT_TRUE(SV_CheckID(ID_A));
	EXPECT_FALSE(SV_CheckID(ID_B));
	// Four slots are numbered 0 to 3, so 4 is the first number past the end.
	EXPECT_EQ(Run("removeid #4"), ""); // outside the slots: silent
	EXPECT_EQ(Run("removeid #-1"), "");
	EXPECT_TRUE(SV_CheckID(ID_A));
}

TEST_F(SvFilter, BanFilesArePlainCfgNames)
{
	Run(va("addip 0 1.2.3.4\nbanid 0 %s\n", ID_A));
	// An existing file that a wrongly accepted name would overwrite; its text is compared at the
	// end.
	ASSERT_TRUE(WriteRootFile(root, "vudud/keep.txt", "precious"));
	struct Row
	{
		const char *var, *command, *name;
	};
	// A name needs the .cfg extension, something in front of it and no directory part. Each row
	// breaks one of these, and the empty name has nothing at all.
	const Row rows[] = {
		{ "listipcfgfile", "writeip", "keep.txt" },
		{ "listipcfgfile", "writeip", "../escape.cfg" },
		{ "listipcfgfile", "writeip", "sub/x.cfg" },
		{ "listipcfgfile", "writeip", ".cfg" },
		{ "bannedcfgfile", "writeid", "keep.txt" },
		{ "bannedcfgfile", "writeid", "/tmp/x.cfg" },
		{ "bannedcfgfile", "writeid", "" },
		{ "bannedcfgfile", "writeid", "game.so" },
	};
	for (const Row &r : rows)
	{
		Cvar_Set(r.var, r.name);
		const std::string out = Run(r.command);
		EXPECT_TRUE(Has(out, std::string(r.command) + ": \"" + r.name + "\" is not a plain .cfg file name")) << r.name << ": " << out;
	}
	EXPECT_EQ(Read("keep.txt"), "precious");
	// Seen from the game folder, "../escape.cfg" would land in the scratch root, so that is where
	// to look for it.
	EXPECT_EQ(ReadRootFile(root, "escape.cfg"), "");

	// The extension is accepted in capitals too, and the heading repeats the name as it was set.
	Cvar_Set("bannedcfgfile", "Bans.CFG");
	Run("writeid");
	EXPECT_EQ(Read("Bans.CFG"), std::string("// Bans.CFG - archive of id blacklist\nbanid 0 ") + ID_A + " \"Unspecified\"\n");
}
