// Host commands and tables: the decal name table (registration rules, the
// limit, the rebuild from "decals.wad") and the message name table.
#include <gtest/gtest.h>

#include <string>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>

#include "com_state.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "host.h"
#include "host_cmds.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {

void ClearDecals()
{
	memset(host.draw_decals, 0, sizeof(host.draw_decals));
	num_decals = 0;
}

int SlotOf(const char *name)
{
	for (int i = 1; i < MAX_DECALS; i++)
		if (!Q_stricmp(host.draw_decals[i], name))
			return i;
	return 0;
}

} // namespace

TEST(HostDecals, RegistrationRules)
{
	ClearDecals();

	struct
	{
		const char *name;
		bool ok;
		const char *stored;
		int slot;
	} rows[] = {
		{ "{blood1", true, "{blood1", 1 },
		{ "decals/{BLOOD1.bmp", true, "{blood1", 1 }, // folder, extension and case fold to the first
		{ "{BLOOD1", true, "{blood1", 1 },
		{ "gfx/decals/scorch.tga", true, "scorch", 2 },
		{ "scorch", true, "scorch", 2 },
		{ "", false, NULL, 0 },
		{ NULL, false, NULL, 0 },
		{ "textures/", false, NULL, 0 }, // nothing left after the folder
	};
	for (const auto &r : rows)
	{
		EXPECT_EQ(Host_RegisterDecal(r.name) != 0, r.ok) << (r.name ? r.name : "(null)");
		if (r.stored)
		{
			EXPECT_EQ(SlotOf(r.stored), r.slot) << r.name;
			EXPECT_STREQ(host.draw_decals[r.slot], r.stored) << r.name;
		}
	}
	EXPECT_EQ(num_decals, 2);
	EXPECT_STREQ(host.draw_decals[0], ""); // slot 0 means "no decal"
	EXPECT_STREQ(host.draw_decals[3], "");

	// a long base name is cut to the 63 characters of a slot
	std::string longname(80, 'd');
	EXPECT_TRUE(Host_RegisterDecal(longname.c_str()));
	EXPECT_EQ(std::string(host.draw_decals[3]), longname.substr(0, 63));
}

TEST(HostDecals, TableHolds511Names)
{
	ClearDecals();
	for (int i = 1; i < MAX_DECALS; i++)
		ASSERT_TRUE(Host_RegisterDecal(va("decal%d", i))) << i;
	EXPECT_EQ(num_decals, 511);
	EXPECT_STREQ(host.draw_decals[511], "decal511");

	EXPECT_FALSE(Host_RegisterDecal("one_too_many"));
	EXPECT_EQ(num_decals, 511);
	EXPECT_EQ(SlotOf("one_too_many"), 0);

	EXPECT_TRUE(Host_RegisterDecal("DECAL7")); // a known name still answers while full
}

TEST(HostDecals, InitDecalsRegistersTheLumpsOfDecalsWad)
{
	std::string root = ScratchRoot("decals");
	ASSERT_FALSE(root.empty());
	ASSERT_EQ(mkdir("vudud", 0777), 0);

	const char *src = getenv("ORVO_SOURCE_DIR");
	ASSERT_NE(src, nullptr);
	std::string cmd = std::string("python3 ") + src + "/tests/tools/fsgen.py wad " + root +
		"/vudud/decals.wad '{\"ident\": \"WAD3\", \"lumps\": ["
		"{\"name\": \"{scorch1\", \"type\": 67, \"data\": \"aaaa\"},"
		"{\"name\": \"{blood1\", \"type\": 67, \"data\": \"bbbb\"},"
		"{\"name\": \"{bigshot\", \"type\": 67, \"data\": \"cccc\"}]}'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_AddGameDirectory("vudud/", 0);

	Host_RegisterDecal("stale"); // the rebuild empties the table first
	Host_InitDecals();

	EXPECT_EQ(num_decals, 3);
	EXPECT_EQ(SlotOf("stale"), 0);
	// the search result is sorted, and a decal's index is its slot
	EXPECT_EQ(SlotOf("{bigshot"), 1);
	EXPECT_EQ(SlotOf("{blood1"), 2);
	EXPECT_EQ(SlotOf("{scorch1"), 3);

	FS_ClearSearchPath();
	Host_InitDecals();
	EXPECT_EQ(num_decals, 0);

	Mem_FreePool(&fs_mempool);
	RemoveRoot(root);
}

TEST(HostTables, MessageNames)
{
	struct
	{
		int num;
		const char *name;
	} rows[] = {
		{ 0, "svc_bad" },
		{ 1, "svc_nop" },
		{ 9, "svc_stufftext" },
		{ 11, "svc_serverdata" },
		{ 21, "svc_event_reliable" },
		{ 39, "svc_usermessage" },
		{ 41, "svc_deltapacketentities" },
		{ 46, "svc_unused46" },
		{ 51, "svc_director" },
		{ 52, "svc_studiodecal" },
		{ 57, "svc_querycvarvalue" },
		{ 58, "svc_querycvarvalue2" },
		{ 63, "svc_unused63" },
	};
	for (const auto &r : rows)
		EXPECT_STREQ(svc_strings[r.num], r.name) << r.num;

	for (int i = 0; i < 64; i++)
	{
		ASSERT_NE(svc_strings[i], nullptr) << i;
		EXPECT_EQ(strncmp(svc_strings[i], "svc_", 4), 0) << i;
	}
	for (int i = 64; i < 256; i++)
		EXPECT_EQ(svc_strings[i], nullptr) << i;
}

namespace {

// The host's commands over a game directory in a scratch root.
class HostCommands : public ConsoleTest
{
  protected:
	std::string root;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("hostcmds");
		ASSERT_FALSE(root.empty());
		ASSERT_EQ(mkdir("vudud", 0777), 0);
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
		Cmd_AddRestrictedCommand("exec", Host_Exec_f, "execute a script file");
		Cmd_AddRestrictedCommand("memlist", Host_MemStats_f, "prints memory pool information");
		Cmd_AddRestrictedCommand("net_error", Net_Error_f, "send network bad message from random place");
		Cmd_AddRestrictedCommand("sys_error", Sys_Error_f, "just throw a fatal error to test shutdown procedures");
		recorded.clear();
		Printed();
	}

	void TearDown() override
	{
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	void Write(const std::string &rel, const std::string &text)
	{
		ASSERT_TRUE(WriteRootFile(root, "vudud/" + rel, text)) << rel;
	}
};

const char *kOldHeader =
	"//=======================================================================\n"
	"//\t\t\tserver.cfg - server temp\n"
	"//\t\t\tgenerated by Orvond, do not modify\n";

} // namespace

TEST_F(HostCommands, ExecRunsTheScriptBeforeTheRestOfTheBuffer)
{
	Write("server.cfg", "rec first\nrec second"); // no newline at the end
	Run("exec server\nrec after\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "first", "second", "after" }));

	EXPECT_EQ(Run("exec\n"), "Usage: exec <filename>\n");
	EXPECT_EQ(Run("exec a b\n"), "Usage: exec <filename>\n");
	recorded.clear();
	Run("exec missing\nrec still\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "still" }));
}

TEST_F(HostCommands, ExecKeeps255CharactersAndAddsTheExtension)
{
	// 255 characters without an extension: ".cfg" must still fit behind them
	const std::string name = std::string(120, 'a') + "/" + std::string(134, 'b');
	ASSERT_EQ(name.size(), 255u);
	Write(name + ".cfg", "rec long_ran\n");

	Run("exec " + name + "\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "long_ran" }));

	// a longer argument is cut to those 255 characters
	recorded.clear();
	Run("exec " + name + std::string(40, 'c') + "\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "long_ran" }));
}

TEST_F(HostCommands, ListenServerScript)
{
	Cvar_Get("lservercfgfile", "listenserver.cfg", 0, "listen server script");
	convar_t *maxplayers = Cvar_Get("maxplayers", "1", 0, "server clients limit");
	(void)maxplayers;
	Write("listenserver.cfg", "rec listen_ran\n");

	EXPECT_EQ(Run("exec listenserver.cfg\n"), ""); // one player: skipped without a word
	EXPECT_TRUE(recorded.empty());

	Cvar_Set("maxplayers", "8");
	Run("exec LISTENSERVER.CFG\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "listen_ran" }));

	// all three lines of an old generated header: refused
	recorded.clear();
	Write("listenserver.cfg", std::string(kOldHeader) + "rec old_ran\n");
	std::string out = Run("exec listenserver.cfg\n");
	EXPECT_TRUE(recorded.empty());
	EXPECT_NE(out.find("^1Found old generated orvond listenserver config, skipping!\n^1Remove Orvond header to use it\n"),
		std::string::npos)
		<< out;

	// two of the three: an ordinary script
	Write("listenserver.cfg", std::string(kOldHeader).substr(0, 100) + "\nrec partial_ran\n");
	Run("exec listenserver.cfg\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "partial_ran" }));

	// the same header in another script does not matter
	recorded.clear();
	Write("other.cfg", std::string(kOldHeader) + "rec other_ran\n");
	Run("exec other\n");
	EXPECT_EQ(recorded, (std::vector<std::string>{ "other_ran" }));
}

TEST_F(HostCommands, ExecRefusesNamesOutsideTheGame)
{
	ASSERT_TRUE(WriteRootFile(root, "outside.cfg", "rec outside_ran\n"));
	Write("inside.cfg", "rec inside_ran\n");

	for (const char *name : { "../outside.cfg", "///outside.cfg", "c:outside.cfg", "..\\\\outside.cfg",
			 "vudud/../../outside", "/../outside.cfg" })
	{
		std::string out = Run(std::string("exec \"") + name + "\"\n");
		EXPECT_TRUE(recorded.empty()) << name;
		EXPECT_EQ(out, std::string("couldn't exec ") + name + "\n") << name;
	}

	// the game directory is trusted, but a name through its downloaded/ folder
	// would reach what a peer sent
	Write("downloaded/peer.cfg", "rec peer_ran\n");
	Write("downloaded/userconfig.d/peer.cfg", "rec peer_ran\n");
	for (const char *name : { "downloaded/peer.cfg", "DownLoaded/peer", "downloaded\\peer.cfg",
			 "/downloaded/peer.cfg", "downloaded/userconfig.d/peer" })
	{
		std::string out = Run(std::string("exec \"") + name + "\"\n");
		EXPECT_TRUE(recorded.empty()) << name;
		EXPECT_NE(out.find("is under downloaded/, not run"), std::string::npos) << name << ": " << out;
	}

	// one or two leading slashes are forgiven, as when opening files
	for (const char *name : { "/inside.cfg", "//inside", "\\\\inside.cfg" })
	{
		recorded.clear();
		Run(std::string("exec \"") + name + "\"\n");
		EXPECT_EQ(recorded, (std::vector<std::string>{ "inside_ran" })) << name;
	}
}

TEST_F(HostCommands, MemlistArguments)
{
	std::string pools = Run("memlist\n");
	EXPECT_NE(pools.find("memory pool list:"), std::string::npos) << pools;
	EXPECT_NE(pools.find("memory pools, totalling:"), std::string::npos) << pools;
	EXPECT_NE(pools.find("FileSystem Pool"), std::string::npos) << pools;

	std::string all = Run("memlist all\n");
	EXPECT_GT(all.size(), pools.size()); // every block is listed as well

	EXPECT_EQ(Run("memlist 1 2\n"), "Usage: memlist <all>\n"); // and no statistics
}

TEST_F(HostCommands, TestCommands)
{
	Run("net_error \"going down\"\n");
	EXPECT_STREQ(com.finalmsg, "going down");

	EXPECT_EXIT(Run("sys_error\n"), ::testing::ExitedWithCode(1), "Invoked sys error");
	EXPECT_EXIT(Run("sys_error \"disk full\"\n"), ::testing::ExitedWithCode(1), "disk full");
}
