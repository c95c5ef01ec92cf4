// Server log: the numbered file of the day and its first line, the rules of
// single-player, one-file and console-only logging, "logsdir", the command
// texts of "log" and "logaddress", control bytes in lines and the server
// variables, over a game directory in a scratch root.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "server.h"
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

// SI.GameInfo points here for the length of a test, so it has to outlive the fixture's calls.
// SetUp clears it each time and TearDown takes the pointer away.
gameinfo_t test_game;

// Gives each test an empty game directory, freshly initialised server state and a server of eight
// players. Tests drive the log by console command or by direct Log_ calls, then compare what was
// printed with what reached the disk.
class SvLog : public ConsoleTest
{
  protected:
	std::string root;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("svlog");
		ASSERT_FALSE(root.empty());
		// The path is relative while Exists looks below root, so the scratch root must already be
		// the working directory here.
		ASSERT_EQ(mkdir("vudud", 0777), 0);
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);

		memset(&test_game, 0, sizeof(test_game));
		// Started() expects this folder name in the first line of a log; change both together.
		Q_strncpy(test_game.gamefolder, "vudud", sizeof(test_game.gamefolder));
		SI.GameInfo = &test_game;

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		SV_Init();
		SetMaxPlayers("8");
		// Drops the start-up output so that a test's exact comparisons see only its own text.
		Printed();
	}

	void TearDown() override
	{
		// Closing comes first, while svs.log, the search path and the memory pool still exist.
		Log_Close();
		memset(&svs, 0, sizeof(svs));
		SI.GameInfo = NULL;
		FS_ClearSearchPath();
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	// Sets value and flags together, and the assertion checks that sv_maxclients shows the number
	// at once. CVAR_SERVERNOTIFY must stay among the flags, because ServerVariablesSkipSecrets
	// expects maxplayers in the list.
	void SetMaxPlayers(const char *n)
	{
		Cvar_FullSet("maxplayers", n, CVAR_SERVERNOTIFY | CVAR_LATCH);
		ASSERT_EQ(sv_maxclients->integer, atoi(n));
	}

	/* "logs/LMMDD" of today plus the number */
	static std::string Today(int n, const char *dir = "logs")
	{
		const time_t t = time(NULL);
		struct tm now;
		localtime_r(&t, &now);
		char name[64];
		// tm_mon counts from 0, hence the + 1. The third of May with n = 5 gives
		// "logs/L0503005.log".
		snprintf(name, sizeof(name), "%s/L%02d%02d%03d.log", dir, now.tm_mon + 1, now.tm_mday, n);
		return name;
	}

	std::string Read(const std::string &rel) { return ReadRootFile(root, "vudud/" + rel); }
	bool Exists(const std::string &rel)
	{
		// Asks the disk directly instead of the engine's search path, and answers for folders as
		// well as files.
		struct stat st;
		return stat((root + "/vudud/" + rel).c_str(), &st) == 0;
	}
};

bool Has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/* every line of a log text carries the time-stamp prefix; the texts behind it */
std::string Unstamped(const std::string &text)
{
	static const std::regex prefix("^L \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d: ");
	std::string out;
	size_t pos = 0;
	while (pos < text.size())
	{
		size_t end = text.find('\n', pos);
		// The newline stays with its line; a last line without one runs to the end of the text.
		end = end == std::string::npos ? text.size() : end + 1;
		const std::string line = text.substr(pos, end - pos);
		std::smatch m;
		// A line without the stamp replaces the whole result, so the caller's comparison fails and
		// shows that line.
		if (!std::regex_search(line, m, prefix))
			return "unstamped line: " + line;
		out += line.substr(m.length(0));
		pos = end;
	}
	return out;
}

std::string Started(const std::string &name)
{
	return "Log file started (file \"" + name + "\") (game \"vudud\") (version \"48/0.19.4/" + std::to_string(Q_buildnum()) + "\")\n";
}

} // namespace

TEST_F(SvLog, LogOnOpensTheNextFreeNumberWithItsFirstLine)
{
	// Numbers 0 to 4 are taken, so the log must settle on 5 and leave the old files alone.
	for (int n = 0; n < 5; n++)
		ASSERT_TRUE(WriteRootFile(root, "vudud/" + Today(n), "old"));
	const std::string out = Run("log on");
	EXPECT_TRUE(Has(out, "Server logging data to file " + Today(5) + "\n")) << out;
	// The announcement holds "L" followed by digits, so the first "L " is the start of the echoed
	// stamp.
	EXPECT_EQ(Unstamped(out.substr(out.find("L "))), Started(Today(5))); // echoed on the console too

	Log_Printf("Loading map \"%s\"\n", "box");
	Run("log off");
	EXPECT_EQ(Unstamped(Read(Today(5))), Started(Today(5)) + "Loading map \"box\"\nLog file closed\n");
	EXPECT_EQ(Read(Today(0)), "old");
	EXPECT_FALSE(svs.log.active);
}

TEST_F(SvLog, EachMapStartsANewFileUnlessOneFileIsAsked)
{
	Run("log on");
	Log_Printf("first map\n");
	// Opening while a log is open ends the old file with its closing line and moves on to number
	// 1.
	Log_Open(); // the next map
	Log_Printf("second map\n");
	EXPECT_EQ(Unstamped(Read(Today(0))), Started(Today(0)) + "first map\nLog file closed\n");

	Cvar_Set("sv_log_onefile", "1");
	// With one file asked, the same call keeps file 1 open: no number 2 appears and no second
	// first line is written.
	Log_Open();
	Log_Printf("third map\n");
	EXPECT_FALSE(Exists(Today(2)));
	Log_Close();
	EXPECT_EQ(Unstamped(Read(Today(1))), Started(Today(1)) + "second map\nthird map\nLog file closed\n");
}

TEST_F(SvLog, SinglePlayerLogsOnlyWhenAllowed)
{
	SetMaxPlayers("1");
	// The file is still created and announced, but neither its first line nor later text reaches
	// it or the console.
	EXPECT_EQ(Run("log on"), "Server logging data to file " + Today(0) + "\n");
	Log_Printf("quiet\n");
	EXPECT_EQ(Printed(), "");
	Log_Close();
	EXPECT_EQ(Read(Today(0)), ""); // created, but empty

	Cvar_Set("sv_log_singleplayer", "1");
	Log_Open();
	Log_Printf("heard\n");
	// File 0 exists already, so this is number 1. It is read while still open, hence no closing
	// line.
	EXPECT_EQ(Unstamped(Read(Today(1))), Started(Today(1)) + "heard\n");
}

TEST_F(SvLog, ConsoleOnlyAndEchoSwitches)
{
	Cvar_Set("mp_logfile", "0");
	EXPECT_EQ(Run("log on"), "Server logging data to console.\n");
	EXPECT_FALSE(Exists("logs"));
	Log_Printf("to the console\n");
	EXPECT_EQ(Unstamped(Printed()), "to the console\n");

	// With the file and the echo both off, a line has nowhere left to go.
	Cvar_Set("mp_logecho", "0");
	Log_Printf("nowhere\n");
	EXPECT_EQ(Printed(), "");
}

TEST_F(SvLog, LogsDirMustBeASafeRelativePath)
{
	struct Row
	{
		const char *logsdir, *dir;
		int number; // the files of one folder count up
	};
	// A refused value falls back to "logs". The three refused rows share that folder, so their
	// numbers run 0, 1, 2, while "mylogs" starts at 0 by itself.
	const Row rows[] = {
		{ "mylogs", "mylogs", 0 },
		{ "../outside", "logs", 0 },
		{ "/tmp", "logs", 1 },
		{ "", "logs", 2 },
	};
	Cvar_Get("logsdir", "", 0, "");
	for (const Row &r : rows)
	{
		Cvar_Set("logsdir", r.logsdir);
		Run("log on");
		Run("log off");
		EXPECT_TRUE(Exists(Today(r.number, r.dir))) << r.logsdir;
	}
	struct stat st;
	// Seen from the game directory, "../outside" would be a folder directly in the scratch root.
	EXPECT_NE(stat((root + "/outside").c_str(), &st), 0);
}

TEST_F(SvLog, CommandTexts)
{
	struct Row
	{
		const char *line, *printed;
	};
	// The rows share one server state, so order matters: logging stays off throughout, and only
	// the last row sets a listener, which the checks after the loop rely on.
	const Row rows[] = {
		{ "log", "usage:  log < on | off >\nnot currently logging\n" },
		{ "log on off", "usage:  log < on | off >\nnot currently logging\n" },
		{ "log off", "" },
		{ "log maybe", "log:  unknown parameter maybe, 'on' and 'off' are valid\n" },
		{ "logaddress", "logaddress:  usage\nlogaddress ip port\n" },
		{ "logaddress 127.0.0.1", "logaddress:  usage\nlogaddress ip port\n" },
		{ "logaddress 127.0.0.1 0", "logaddress:  must specify a valid port\n" },
		{ "logaddress 127.0.0.1 port", "logaddress:  must specify a valid port\n" },
		{ "logaddress 127.0.0.1 70000", "logaddress:  must specify a valid port\n" },
		{ "logaddress \"\" 27500", "logaddress:  unparseable address\n" },
		{ "logaddress 127.0.0.1 27599", "logaddress:  127.0.0.1:27599\n" },
	};
	for (const Row &r : rows)
		EXPECT_EQ(Run(r.line), r.printed) << r.line;
	EXPECT_TRUE(svs.log.network_logging);

	// capitals work; the usage then reports the state and the listener
	EXPECT_TRUE(Has(Run("log ON"), "Server logging data to file"));
	EXPECT_EQ(Run("log"), "usage:  log < on | off >\ncurrently logging\n");
	EXPECT_EQ(Run("logaddress"), "logaddress:  usage\nlogaddress ip port\ncurrent:  127.0.0.1:27599\n");
	EXPECT_TRUE(Has(Run("log OFF"), "Server logging disabled.\n"));
}

TEST_F(SvLog, PlayerTextCannotForgeALine)
{
	Run("log on");
	// The name carries a newline and a well-formed stamp. Were the newline kept, Unstamped would
	// accept the rest as a line of its own; the expected text has it in mid-line, with newline,
	// escape and tab gone and the printable "[2J" left.
	Log_Printf("\"%s<2><BOT><>\" connected, address \"%s\"\n", "evil\nL 01/01/2000 - 00:00:00: Kick\x1b[2J\t", "1.2.3.4:5");
	Log_Close();
	EXPECT_EQ(Unstamped(Read(Today(0))), Started(Today(0)) + "\"evilL 01/01/2000 - 00:00:00: Kick[2J<2><BOT><>\" connected, address \"1.2.3.4:5\"\n"
															 "Log file closed\n");
}

TEST_F(SvLog, ServerVariablesSkipSecrets)
{
	// One variable for each case: flagged for the list, flagged but protected, and not flagged.
	Cvar_Get("zz_notify", "seen", CVAR_SERVERNOTIFY, "");
	Cvar_Get("zz_secret", "hunter2", CVAR_SERVERNOTIFY | CVAR_PROTECTED, "");
	Cvar_Get("zz_plain", "unseen", 0, "");
	Log_PrintServerVars(); // nothing while logging is off
	Run("log on");
	Printed();
	Log_PrintServerVars();
	const std::string out = Unstamped(Printed());
	EXPECT_EQ(out.find("Server cvars start\n"), 0u) << out;
	EXPECT_TRUE(Has(out, "Server cvar \"zz_notify\" = \"seen\"\n")) << out;
	EXPECT_TRUE(Has(out, "Server cvar \"maxplayers\" = \"8\"\n")) << out;
	EXPECT_FALSE(Has(out, "hunter2")) << out;
	EXPECT_FALSE(Has(out, "zz_plain")) << out;
	// Equal positions mean that the end marker is the very last text.
	EXPECT_EQ(out.rfind("Server cvars end\n"), out.size() - strlen("Server cvars end\n")) << out;
}
