// Operator commands without a level: the map-name rule, the refusals and
// usage texts of the level commands, the server script of "map" and
// "startdefaultmap", players-only mode, the print helpers and the precache
// and resource-list dumps, over a game directory in a scratch root.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "server.h"
#include "com_state.h"
#include "crtlib.h"
#include "cmd.h"
#include "cvar.h"
#include "host_error.h"
#include "zone.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

// The two long names differ only by one final digit and pin the length limit: 31 characters pass,
// 32 do not. NULL and the empty string must be refused without a crash, so a missing argument can
// be handed straight to the check.
TEST(SvMapName, OneRuleForEveryMapName)
{
	struct Row
	{
		const char *name;
		bool ok;
	};
	const Row rows[] = {
		{ "box", true },
		{ "dm/Two-Rooms_2.v1", true },
		{ "abcdefghijklmnopqrstuvwxyz01234", true },   // 31 characters
		{ "abcdefghijklmnopqrstuvwxyz012345", false }, // 32
		{ "", false },
		{ NULL, false },
		{ "bo;x", false },
		{ "box\"", false },
		{ "box map", false },
		{ "box\n", false },
		{ "../box", false },
		{ "/box", false },
		{ "c:box", false },
		{ "maps\\box", false },
		{ "b\x01ox", false },
		{ "b\xe4x", false },
	};
	for (const Row &r : rows)
		EXPECT_EQ(SV_ValidMapName(r.name), r.ok) << (r.name ? r.name : "(null)");
}

namespace {

gameinfo_t test_game;

// Gives each test a dead server with its commands registered and a game directory "vudud" under a
// scratch root. A test writes server.cfg with Write, sends an operator line through Run, then
// checks the returned text, the server's state or a dump file fetched with Read.
class SvCommands : public ConsoleTest
{
  protected:
	std::string root;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("svcmds");
		ASSERT_FALSE(root.empty());
		// This path is relative while Write and Read go through root, so the two meet only if the
		// scratch root is the working directory by now.
		ASSERT_EQ(mkdir("vudud", 0777), 0);
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);

		memset(&test_game, 0, sizeof(test_game));
		Q_strncpy(test_game.gamefolder, "vudud", sizeof(test_game.gamefolder));
		Q_strncpy(test_game.sp_entity, "info_player_start", sizeof(test_game.sp_entity));
		Q_strncpy(test_game.mp_entity, "info_player_deathmatch", sizeof(test_game.mp_entity));
		test_game.max_edicts = 900;
		SI.GameInfo = &test_game;

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		// Zeroing sv wipes this buffer's data pointer and size as well, so it has to be set up
		// after the memset.
		BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
		Cmd_AddCommand("exec", Exec_f, "runs a script of the scratch game");
		Cvar_Get("sv_cheats", "0", 0, "");
		SV_Init();
		// Text printed during set-up is fetched and dropped, so the first check of a test sees
		// only its own output.
		Printed();
	}

	void TearDown() override
	{
		memset(&sv, 0, sizeof(sv));
		SI.GameInfo = NULL;
		// Undone in the reverse order of SetUp: the search path first, then the pool that was
		// created ahead of it.
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	/* a plain "exec": the script's text goes in front of the buffer */
	static void Exec_f()
	{
		fs_offset_t size = 0;
		byte *text = FS_LoadFile(Cmd_Argv(1), &size, false);
		if (!text)
		{
			Msg("couldn't exec %s\n", Cmd_Argv(1));
			return;
		}
		// The script goes ahead of whatever is queued behind the exec line, so its settings apply
		// before the next queued command. The added newline ends a last line that lacks one;
		// without it that line would run together with the queued text.
		Cbuf_InsertText(va("%s\n", (char *)text));
		Mem_Free(text);
	}

	void Write(const std::string &rel, const std::string &text)
	{
		// A failed ASSERT leaves only this helper, not the calling test, so the test runs on and
		// its later checks may fail as well.
		ASSERT_TRUE(WriteRootFile(root, "vudud/" + rel, text)) << rel;
	}

	std::string Read(const std::string &rel) { return ReadRootFile(root, "vudud/" + rel); }
};

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

} // namespace

// The rows run one after another on the same server, so a command that started something would
// also spoil the checks of the rows after it. Quotes keep "bo;x" one argument; without them the
// semicolon would end the command after "bo".
TEST_F(SvCommands, RefusalsAndUsageTextsChangeNothing)
{
	struct Row
	{
		const char *line;
		const char *printed;
	};
	const Row rows[] = {
		{ "map", "Usage: map <mapname>" },
		{ "map a b", "Usage: map <mapname>" },
		{ "map \"bo;x\"", "SV_NewMap: \"bo;x\" is not a valid map name" },
		{ "map ../../etc/passwd", "is not a valid map name" },
		{ "map abcdefghijklmnopqrstuvwxyz012345", "is not a valid map name" },
		{ "changelevel", "Usage: changelevel <map> [landmark]" },
		{ "changelevel \"a;quit\"", "SV_ChangeLevel: \"a;quit\" is not a valid map name" },
		{ "changelevel2", "Usage: changelevel2 <map> [landmark]" },
		{ "restart", "No server running." },
		{ "startdefaultmap now", "Usage: startdefaultmap" },
		{ "newgame x", "Usage: newgame" },
		{ "hazardcourse x", "Usage: hazardcourse" },
		{ "entpatch", "Usage: entpatch <mapname>" },
	};
	for (const Row &r : rows)
	{
		const std::string out = Run(r.line);
		EXPECT_TRUE(Has(out, r.printed)) << r.line << " printed: " << out;
		EXPECT_EQ(sv.state, ss_dead) << r.line;
		EXPECT_FALSE(svs.initialized) << r.line;
	}
}

// SetUp leaves the server dead and sv_cheats at 0, and under those conditions the three commands
// must neither print nor touch the host flags.
TEST_F(SvCommands, SilentWithoutTheirState)
{
	for (const char *line : { "killserver", "sendreconnect", "playersonly" })
	{
		EXPECT_EQ(Run(line), "") << line;
		EXPECT_EQ(sv.hostflags, 0) << line;
	}
}

TEST_F(SvCommands, PlayersOnlyFlipsTheFreezeWithCheats)
{
	Cvar_Set("sv_cheats", "1");
	sv.state = ss_active;
	EXPECT_TRUE(Has(Run("playersonly"), "Freeze server physics"));
	EXPECT_EQ(sv.hostflags & SVF_PLAYERSONLY, SVF_PLAYERSONLY);
	// Passes when the simulation has stopped, and also when sv_forcesimulating is nonzero, since
	// that cvar may keep the server simulating in spite of the freeze.
	EXPECT_FALSE(SV_IsSimulating() && !Cvar_VariableValue("sv_forcesimulating"));
	EXPECT_TRUE(Has(Run("playersonly"), "Resume server physics"));
	EXPECT_EQ(sv.hostflags & SVF_PLAYERSONLY, 0);
}

// Three scripts take the command through its outcomes: no defaultmap set, a value that breaks the
// name rule, and a valid name with no map behind it. Only the last gets as far as a "map" command,
// which then refuses for its own reason.
TEST_F(SvCommands, StartDefaultMapRunsTheScriptOnceAndChecksTheName)
{
	Write("server.cfg", "echo script ran\n");
	std::string out = Run("startdefaultmap");
	EXPECT_TRUE(Has(out, "script ran"));
	EXPECT_TRUE(Has(out, "Please add \"defaultmap\" cvar with default map name to your server.cfg!"));

	Write("server.cfg", "defaultmap \"x;quit\"\necho script ran\n");
	out = Run("startdefaultmap");
	EXPECT_TRUE(Has(out, "startdefaultmap: \"defaultmap\" holds an invalid map name")) << out;
	EXPECT_FALSE(Has(out, "SV_NewMap")) << out; // nothing was queued

	// the queued "map" does not run the script a second time; a later one does
	Write("server.cfg", "defaultmap nosuchmap\necho script ran\n");
	out = Run("startdefaultmap");
	// The first and last positions agree when the text occurs once, and also when it is absent, so
	// this line only rules out a second run of the script.
	EXPECT_EQ(out.find("script ran"), out.rfind("script ran")) << out;
	EXPECT_TRUE(Has(out, "SV_NewMap: map nosuchmap doesn't exist")) << out;
	out = Run("map nosuchmap.bsp");
	EXPECT_TRUE(Has(out, "script ran")) << out;
	EXPECT_TRUE(Has(out, "SV_NewMap: map nosuchmap doesn't exist")) << out; // the extension is stripped
}

/* the jump of Host_Error lands here, so no local of a test lives across it */
static sigjmp_buf abort_frame;
// Runs one line and tells whether it ended in Host_Error. sigsetjmp returns 0 when called, so the
// line is executed; a jump back makes it return nonzero and takes the branch that reports true.
static bool RunRaisesHostError(const char *line)
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	// One past the frame of the last error, so this run does not count as the same frame as an
	// earlier one.
	host_frameserial = com.errorframe + 1;
	if (sigsetjmp(abort_frame, 1))
	{
		// The jump left Cbuf_Execute halfway, so queued text and the state of the running command
		// are reset by hand before the next test line.
		Host_SetAbortPoint(NULL, NULL);
		Cbuf_Clear();
		Cmd_ResetExecution();
		return true;
	}
	Cbuf_AddText(line);
	Cbuf_Execute();
	// The saved frame dies with this function; an abort point left behind would send a later error
	// into a function that has returned.
	Host_SetAbortPoint(NULL, NULL);
	return false;
}

// "map box" runs server.cfg, whose "map other" then arrives while the first command is still busy
// with its script. That nested use must raise the error and leave the server dead.
TEST_F(SvCommands, MapInsideTheScriptItRunsIsAnError)
{
	Write("server.cfg", "map other\n");
	EXPECT_TRUE(RunRaisesHostError("map box\n"));
	EXPECT_TRUE(Has(Printed(), "Wrong usage of \"map\" in config files"));
	EXPECT_EQ(sv.state, ss_dead);

	// the error leaves "map" usable: the next one runs its script and checks the map
	Write("server.cfg", "echo script ran\n");
	const std::string out = Run("map nosuchmap");
	EXPECT_TRUE(Has(out, "script ran")) << out;
	EXPECT_TRUE(Has(out, "SV_NewMap: map nosuchmap doesn't exist")) << out;
}

// Seven names go in and five come out: the submodels "*1" and "*2" are left out, and the sound
// gains its "sound/" folder. The expected text also fixes the order of the tables: models, sounds,
// events, generic files.
TEST_F(SvCommands, PrecacheDumpListsEachTableFromIndexOne)
{
	sv.state = ss_loading;
	for (const char *m : { "maps/box.bsp", "*1", "*2", "models/door.mdl" })
		SV_ModelIndex(m);
	SV_SoundIndex("doors/open.wav");
	SV_EventIndex("events/door.sc");
	SV_GenericIndex("sprites/hud.txt");

	EXPECT_TRUE(Has(Run("dumpprecache"), "Successfully created precache-dump.txt"));
	EXPECT_EQ(Read("precache-dump.txt"),
		"maps/box.bsp\nmodels/door.mdl\nsound/doors/open.wav\nevents/door.sc\nsprites/hud.txt\n");
}

TEST_F(SvCommands, DumpsReportAnUnwritableFile)
{
	// A directory under the dump's name makes opening it for writing fail even for root, whom
	// permission bits would not stop.
	ASSERT_EQ(mkdir((root + "/vudud/precache-dump.txt").c_str(), 0777), 0);
	ASSERT_EQ(mkdir((root + "/vudud/reslist-dump.txt").c_str(), 0777), 0);
	EXPECT_TRUE(Has(Run("dumpprecache"), "Could not write precache-dump.txt"));
	EXPECT_TRUE(Has(Run("dumpreslist"), "Could not write reslist-dump.txt"));
}

TEST_F(SvCommands, ResourceListDumpPrefixesSounds)
{
	sv.resourcelistcache = true; /* kept as it is: no rebuild */
	sv.reslist.rescount = 2;
	sv.reslist.restype[0] = t_sound;
	Q_strncpy(sv.reslist.resnames[0], "ambience/wind.wav", sizeof(sv.reslist.resnames[0]));
	sv.reslist.restype[1] = t_model;
	Q_strncpy(sv.reslist.resnames[1], "models/tree.mdl", sizeof(sv.reslist.resnames[1]));
	Run("dumpreslist");
	EXPECT_EQ(Read("reslist-dump.txt"), "sound/ambience/wind.wav\nmodels/tree.mdl\n");
}

// Client 0 is in the game and takes every level, client 1 is in the game but takes chat only, and
// client 2 is merely connected. Each check changes one condition and looks at how many bits
// reached the client's buffer.
TEST_F(SvCommands, PrintHelpersHonourTheLevelAndTheState)
{
	static sv_client_t clients[3];
	static byte store[3][256];
	memset(clients, 0, sizeof(clients));
	for (int i = 0; i < 3; i++)
		BF_InitExt(&clients[i].netchan.message, "reliable", store[i], sizeof(store[i]), -1);
	clients[0].state = cs_spawned;
	clients[1].state = cs_spawned;
	clients[1].messagelevel = PRINT_CHAT; // wants chat only
	clients[2].state = cs_connected;
	svs.clients = clients;
	Cvar_Set("maxplayers", "3");

	sv.state = ss_dead;
	SV_BroadcastPrintf(PRINT_HIGH, "nobody %d\n", 1);
	EXPECT_EQ(BF_GetNumBitsWritten(&clients[0].netchan.message), 0);

	sv.state = ss_active;
	Printed();
	SV_BroadcastPrintf(PRINT_HIGH, "hello %d\n", 2);
	EXPECT_TRUE(Has(Printed(), "hello 2"));
	sizebuf_t in;
	// A second buffer over the same bytes reads the message from its start and leaves the client's
	// own write position alone.
	BF_InitExt(&in, "in", store[0], BF_GetNumBytesWritten(&clients[0].netchan.message), -1);
	EXPECT_EQ(BF_ReadByte(&in), svc_print);
	EXPECT_EQ(BF_ReadByte(&in), PRINT_HIGH);
	EXPECT_STREQ(BF_ReadStringExt(&in, false), "hello 2\n");
	EXPECT_EQ(BF_GetNumBitsWritten(&clients[1].netchan.message), 0); // below its level
	EXPECT_EQ(BF_GetNumBitsWritten(&clients[2].netchan.message), 0); // not in the game

	SV_ClientPrintf(&clients[1], PRINT_HIGH, "quiet\n");
	EXPECT_EQ(BF_GetNumBitsWritten(&clients[1].netchan.message), 0);
	// The broadcast passed this client over because it is not spawned, but a print addressed to it
	// still arrives, even at the low level, as its messagelevel is zero.
	SV_ClientPrintf(&clients[2], PRINT_LOW, "to one\n");
	EXPECT_GT(BF_GetNumBitsWritten(&clients[2].netchan.message), 0);
	// This client took a PRINT_HIGH message above, so the level cannot be why the chat line is
	// dropped; the fake-client flag is.
	clients[0].fakeclient = true;
	const int before = BF_GetNumBitsWritten(&clients[0].netchan.message);
	SV_ClientPrintf(&clients[0], PRINT_CHAT, "bot\n");
	EXPECT_EQ(BF_GetNumBitsWritten(&clients[0].netchan.message), before);

	// TearDown clears sv but not svs, so the pointer to this test's clients is taken back here.
	svs.clients = NULL;
}
