/*
 * test_host_config.cpp - the configuration writers and configuration scripts
 * against a scratch game directory: a written game config exec'd again
 * restores the values, unreadable values are left out, the ".new" file is
 * renamed over the old one, and the script reader's declarations and errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "cfgscript.h"
#include "cmd.h"
#include "console_fixture.h"
#include "cvar.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "host_config.h"
#include "net_master.h"
#include "fs_gameinfo.h"

#include <cstring>

namespace {

// One script for three tests. It mixes keyword spellings on purpose: "version" and "bool" in lower
// case, "SetInfo" and "setinfo". It declares four variables, the count the loads below expect;
// zz_frags carries a default of 150 above its upper bound of 100, and zz_mode is one of the two
// without the user information mark.
const char *const SCRIPT =
	"// the game's options\n"
	"version 1.0\n"
	"description SERVER_OPTIONS\n"
	"{\n"
	"  zz_frags { \"Frag limit\" { NUMBER 0 100 } { \"150\" } }\n"
	"  zz_name { \"Player name\" { STRING } { \"Player\" } SetInfo }\n"
	"  zz_mode { \"Mode\" { LIST \"a\" \"1\" \"b\" \"2\" } { \"1\" } }\n"
	"  zz_flag { \"A flag\" { bool } { \"0\" } setinfo }\n"
	"}\n";

// Mounts a scratch directory as the game directory, so a file written with dir / name is the one
// the engine opens by its bare name. The filesystem is declared before the directory, so it is
// started first and outlives it.
class ConfigTest : public ConsoleTest
{
  protected:
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
	}

	// Reads straight from disk, past the search path. The tests rely on an absent file giving an
	// empty string.
	std::string Read(const char *name) { return FsReadBytes(dir / name); }
};

} // namespace

TEST_F(ConfigTest, WrittenGameConfigExecdAgainRestoresTheValues)
{
	// The declarations must be loaded before the values are set, because the Run below uses the
	// variables' names as commands.
	FsWriteBytes(dir / "settings.scr", SCRIPT);
	ASSERT_EQ(CSCR_LoadDefaultCVars("settings.scr"), 4);
	Cvar_Get("zz_notify", "5", CVAR_SERVERNOTIFY, "a notified variable");
	Cvar_Get("zz_path", "x", CVAR_SERVERNOTIFY, "a path");

	// The backslashes are escaped once for C++ and once for the console, so the value of zz_path
	// still ends in a backslash.
	Run("zz_frags 42\nzz_name \"Some One\"\nzz_mode 2\nzz_notify 7\nzz_path \"c:\\\\games\\\\\"\n");
	FsWriteBytes(dir / "game.cfg", "// the old file\n");
	// Cleared here so that a mention of zz_path found later comes from the writer and not from the
	// commands above.
	capture->clear();
	Host_WriteGameConfig("game.cfg");

	const std::string cfg = Read("game.cfg");
	EXPECT_EQ(Read("game.cfg.new"), "") << "the new file is renamed, not copied";
	EXPECT_NE(cfg.find("set zz_notify \"7\"\n"), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("// declared in settings.scr:\n"), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("// Frag limit ( 150 )\nset zz_frags \"42\"\n"), std::string::npos) << cfg;
	EXPECT_NE(cfg.find("// Player name ( Player )\nsetu zz_name \"Some One\"\n"), std::string::npos) << cfg;
	/* a final backslash would escape the closing quote: left out, with a warning */
	EXPECT_EQ(cfg.find("zz_path"), std::string::npos) << cfg;
	EXPECT_NE(capture->plain().find("zz_path"), std::string::npos) << capture->plain();

	// Moves the four saved variables away from their written values; without this a config that
	// restored nothing would still pass.
	Run("zz_frags 1\nzz_name x\nzz_mode 1\nzz_notify 0\n");
	Run(cfg);
	struct
	{
		const char *name, *value;
	} rows[] = {
		{ "zz_frags", "42" },
		{ "zz_name", "Some One" },
		{ "zz_mode", "2" },
		{ "zz_notify", "7" },
	};
	for (const auto &r : rows)
		EXPECT_STREQ(Cvar_VariableString(r.name), r.value) << r.name;
}

TEST_F(ConfigTest, ConfigWriterSavesTheOperatorsMasters)
{
	// The master list is global state, so the test fills it here and empties it again at the end.
	NET_InitMasters();
	Host_WriteConfig(); /* only the built-in entries: nothing changed, nothing written */
	EXPECT_EQ(Read("orvocomm.lst"), "");
	Run("addmaster 127.0.0.1:27010\n");
	Host_WriteConfig();
	const std::string out = Read("orvocomm.lst");
	EXPECT_NE(out.find("master 127.0.0.1:27010\n"), std::string::npos) << out;
	EXPECT_EQ(out.find(".example"), std::string::npos) << "built-in entries are not saved: " << out;
	NET_ClearMasters();
}

TEST_F(ConfigTest, LineWritersSkipWhatCannotBeReadBack)
{
	file_t *f = FS_Open("list.cfg", "w", true);
	ASSERT_NE(f, nullptr);
	struct
	{
		const char *value, *desc;
		bool written;
	} rows[] = {
		{ "plain", "d", true },
		{ "with space", "d", true },
		{ "quote\"inside", "d", false },
		{ "line\nend", "d", false },
		{ "cr\rend", "d", false },
		{ "ends\\", "d", false },
		{ "mid\\dle", "d", true },
		{ "nodesc", "", false },
		{ "nulldesc", NULL, false },
	};
	// The rows share the variable name "v", so the written lines differ by value alone and can be
	// looked up by it.
	for (const auto &r : rows)
		Cmd_WriteServerCvar("v", r.value, r.desc, f);
	Cmd_WriteHelp("+attack", NULL, "a button", f);
	Cmd_WriteHelp("helped", NULL, "described", f);
	// The file is closed before its bytes are read back from disk.
	FS_Close(f);

	const std::string out = Read("list.cfg");
	for (const auto &r : rows)
		EXPECT_EQ(out.find(std::string("set v \"") + r.value + "\"\n") != std::string::npos, r.written) << r.value;
	EXPECT_EQ(out.find("+attack"), std::string::npos);
	EXPECT_NE(out.find("helped\t\t\t\"described\"\n"), std::string::npos) << out;
}

TEST_F(ConfigTest, ScriptsDeclareTheirVariablesAndReportErrors)
{
	struct Row
	{
		const char *text;
		int declared;
		const char *message;
	};
	// An error does not undo what came before it: when FLOAT fails for zz_b, zz_a has already been
	// declared and the count is 1. The LIST cut off in mid-definition declares nothing and is
	// matched only against the opening message.
	const Row rows[] = {
		{ SCRIPT, 4, "Reading config script file" },
		{ "VERSION 2 DESCRIPTION INFO_OPTIONS { }", 0, "has wrong version 2!" },
		{ "VERSION 1 DESCRIPTION OTHER { }", 0, "DESCRIPTION must be INFO_OPTIONS or SERVER_OPTIONS" },
		{ "DESCRIPTION INFO_OPTIONS { }", 0, "got \"DESCRIPTION\" instead of \"VERSION\"" },
		{ "VERSION 1 DESCRIPTION INFO_OPTIONS { zz_a { \"d\" { BOOL } { 1 } } zz_b { \"d\" { FLOAT } { 1 } } zz_c }", 1,
			"Bad type FLOAT" },
		{ "VERSION 1 DESCRIPTION INFO_OPTIONS { zz_a { \"d\" { BOOL } { 1 } } } }", 1, "Got extra tokens!" },
		{ "VERSION 1 DESCRIPTION INFO_OPTIONS { zz_a { \"d\" { LIST \"x\" \"y\"", 0, "Reading config script file" },
		{ "", 0, "" },
	};
	for (const Row &row : rows)
	{
		FsWriteBytes(dir / "user.scr", row.text);
		capture->clear();
		EXPECT_EQ(CSCR_LoadDefaultCVars("user.scr"), row.declared) << row.text;
		// An empty message is found in any output, so the row with empty text checks the count
		// alone.
		EXPECT_NE(capture->plain().find(row.message), std::string::npos) << row.text << "\n"
																		 << capture->plain();
	}
	EXPECT_EQ(CSCR_LoadDefaultCVars("missing.scr"), 0);

	/* "SetInfo" marks user information; a default outside NUMBER's bounds is kept */
	FsWriteBytes(dir / "settings.scr", SCRIPT);
	Cvar_Get("zz_frags", "", 0, NULL);
	CSCR_LoadDefaultCVars("settings.scr");
	convar_t *name = Cvar_FindVar("zz_name"), *mode = Cvar_FindVar("zz_mode"), *flag = Cvar_FindVar("zz_flag");
	ASSERT_TRUE(name && mode && flag);
	EXPECT_TRUE(name->flags & CVAR_USERINFO);
	EXPECT_TRUE(flag->flags & CVAR_USERINFO);
	EXPECT_FALSE(mode->flags & CVAR_USERINFO);
	EXPECT_STREQ(Cvar_VariableString("zz_mode"), "1");
}

TEST_F(ConfigTest, ScriptsStopAfter1025Definitions)
{
	// With exactly 1025 definitions the reader stops before it reaches the closing brace, so even
	// that script reports extra tokens. Names count from 0, which makes _1024 the last one
	// declared and _1025 the first one dropped.
	for (int n : { 1025, 1030 })
	{
		std::string text = "VERSION 1 DESCRIPTION INFO_OPTIONS {\n";
		// The names contain n, so variables left by the first pass cannot satisfy the second.
		for (int i = 0; i < n; i++)
			text += "zzmany" + std::to_string(n) + "_" + std::to_string(i) + " { \"d\" { STRING } { \"v\" } }\n";
		text += "}\n";
		FsWriteBytes(dir / "user.scr", text);
		capture->clear();
		EXPECT_EQ(CSCR_LoadDefaultCVars("user.scr"), 1025) << n;
		EXPECT_NE(capture->plain().find("Got extra tokens!"), std::string::npos) << n;
		EXPECT_EQ(Cvar_FindVar(("zzmany" + std::to_string(n) + "_1025").c_str()), nullptr) << n;
	}
}

TEST_F(ConfigTest, MapListHoldsMapsWithTheSpawnClass)
{
	// Map a takes its title from the first entity. Map b has its message in the second entity, so
	// it is listed without a title, and map c lacks the spawn class and is left out.
	FsWriteBytes(dir / "maps/a.bsp", "x");
	FsWriteBytes(dir / "maps/a.ent", "{ \"message\" \"Map A\" }\n{ \"classname\" \"info_player_deathmatch\" }");
	FsWriteBytes(dir / "maps/b.bsp", "x");
	FsWriteBytes(dir / "maps/b.ent", "{ }\n{ \"message\" \"ignored\" \"classname\" \"info_player_deathmatch\" }");
	FsWriteBytes(dir / "maps/c.bsp", "x");
	FsWriteBytes(dir / "maps/c.ent", "{ \"message\" \"No spawn\" }");

	static gameinfo_t game;
	strcpy(game.mp_entity, "info_player_deathmatch");
	// The global game info is swapped only around the call. The check in between is an EXPECT, so
	// a failure still reaches the line that puts the pointer back.
	gameinfo_t *saved = SI.GameInfo;
	SI.GameInfo = &game;
	EXPECT_TRUE(Cmd_CheckMapsList(true));
	SI.GameInfo = saved;
	EXPECT_EQ(Read("maps.lst"), "a \"Map A\"\nb \"No Title\"\n");
}
