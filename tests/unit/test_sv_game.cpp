/*
 * test_sv_game.cpp - binding the game library (the sample and its variants,
 * each with one binding changed), unloading it, and the engine functions of
 * the binding module as the library calls them: queued commands, level
 * changes, alerts, sections, the command line, export names and file times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "svgame_support.h"

#include "com_state.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "cvar.h"
#include "mathlib.h"
#include "model.h"
#include "server.h"
#include "sv_game.h"

namespace {

std::vector<std::string> queued; /* arguments of the recording commands, "name|a|b" */

// Keeps the command's own name in front, since several commands share this recorder and a test
// must tell which of them ran.
void Record_f(void)
{
	std::string line = Cmd_Argv(0);
	for (int i = 1; i < Cmd_Argc(); i++)
		line += std::string("|") + Cmd_Argv(i);
	queued.push_back(line);
}

// Adds commands that write down their arguments to the loaded-game fixture, so that a test can see
// what the library's calls put into the command buffer without a level change or an ending taking
// place.
struct BindingTest : GameTest
{
	void SetUp() override
	{
		GameTest::SetUp();
		queued.clear();
		for (const char *name : { "svtest", "changelevel", "endgame" })
			Cmd_AddCommand(name, Record_f, "records its arguments");
	}

	// Runs what is queued and moves the records out, so each call returns just the commands run
	// since the last one.
	std::vector<std::string> Run()
	{
		Cbuf_Execute();
		std::vector<std::string> out;
		out.swap(queued);
		return out;
	}
};

bool Contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(BindingTest, VariantsBindOrAreRefusedWithTheirMessages)
{
	struct Row
	{
		const char *variant;
		bool binds;
		std::vector<const char *> printed;
		std::vector<const char *> absent;
	};
	// The extended entity API is tried first and GetEntityAPI after it. When the extended one
	// refuses 140 and names 138, the fallback is asked for 138; with no fallback the load fails.
	// Missing or refused new functions do not stop a load, but a missing GiveFnptrsToDll or an
	// empty required slot does.
	const Row rows[] = {
		{ "", true, { "SV_LoadProgs: initailized extended EntityAPI ver. 140", "Dll loaded for mod Vudud", "server: gameinit" },
			{ "GetEntityAPI 1" } },
		{ "only_api1", true, { "server: GetEntityAPI 140", "Dll loaded for mod Vudud" }, { "extended EntityAPI" } },
		{ "api2_refuses", true, { "SV_LoadProgs: interface version 140 should be 138", "server: GetEntityAPI 138" },
			{ "extended EntityAPI" } },
		{ "api2_refuses_no_api1", false,
			{ "SV_LoadProgs: interface version 140 should be 138", "SV_LoadProgs: couldn't get entity API" },
			{ "Dll loaded" } },
		{ "no_fnptrs", false, { "SV_LoadProgs: failed to get address of GiveFnptrsToDll proc" }, { "gameinit" } },
		{ "no_newfuncs", true, { "Dll loaded for mod Vudud" }, { "new interface version" } },
		{ "newfuncs_refuse", true, { "Dll loaded for mod Vudud" }, { "new interface version" } },
		{ "physics", true, { "EXT: Big world support enabled", "EXT: Pitch bug compensation enabled" },
			{ "couldn't get physics API", "Deluxemap" } },
		{ "missing_slot", false, { "pfnCmdEnd" }, { "Dll loaded", "gameinit" } },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(std::string("variant '") + row.variant + "'");
		// The physics variant sets feature bits, so they are cleared to keep one row from
		// affecting another.
		com.features = 0;
		EXPECT_EQ(Load(row.variant), row.binds);
		std::string out = Printed();
		for (const char *want : row.printed)
			EXPECT_TRUE(Contains(out, want)) << "missing \"" << want << "\" in:\n"
											 << out;
		for (const char *never : row.absent)
			EXPECT_FALSE(Contains(out, never)) << "unexpected \"" << never << "\" in:\n"
											   << out;
		// A refused library must not leave its handle behind.
		EXPECT_EQ(svgame.hInstance != NULL, row.binds);
		if (row.binds)
		{
			EXPECT_NE(svgame.dllFuncs.pfnSpawn, nullptr);
			EXPECT_EQ(svgame.globals->maxEntities, 64);
			EXPECT_EQ(svgame.numEntities, 2); /* the world and one player */
			EXPECT_STREQ(Cvar_VariableString("host_gameloaded"), "1");
		}
		// Runs after refused loads as well, so the next row starts from an empty state; the text
		// it prints is dropped with the call below.
		SV_UnloadProgs();
		Printed();
	}
}

TEST_F(BindingTest, OptionalTablesAsTheLibraryLeftThem)
{
	// A table that was missing or refused must compare equal to this byte for byte, with no
	// half-filled slots left over.
	const NEW_DLL_FUNCTIONS none = {};
	ASSERT_TRUE(Load("no_newfuncs"));
	EXPECT_EQ(memcmp(&svgame.dllFuncs2, &none, sizeof(none)), 0);
	SV_UnloadProgs();

	ASSERT_TRUE(Load("newfuncs_refuse"));
	EXPECT_EQ(memcmp(&svgame.dllFuncs2, &none, sizeof(none)), 0);
	SV_UnloadProgs();

	com.features = 0;
	ASSERT_TRUE(Load("physics"));
	EXPECT_EQ(com.features, (uint32_t)(FEATURE_BIG_WORLD | FEATURE_PITCH_COMPENSATION));
	EXPECT_NE(svgame.physFuncs.SV_CheckFeatures, nullptr);
	// The library left this slot empty, and it stays null although the table as a whole was
	// accepted.
	EXPECT_EQ(svgame.physFuncs.SV_CreateEntity, nullptr);
	SV_UnloadProgs();

	ASSERT_TRUE(Load());
	EXPECT_NE(svgame.dllFuncs2.pfnOnFreeEntPrivateData, nullptr);
	// The physics variant was loaded just before, so this also shows that its callbacks did not
	// outlive the unload.
	EXPECT_EQ(svgame.physFuncs.SV_CheckFeatures, nullptr);
}

TEST_F(BindingTest, UnloadTellsTheLibraryAndZeroesEverything)
{
	ASSERT_TRUE(Load());
	// Makes two fields differ from zero by hand, so that the comparison below proves they were
	// cleared and not merely never set.
	svgame.gmsgHudText = 70;
	Q_strncpy(svgame.msg[0].name, "HudText", sizeof(svgame.msg[0].name));
	Printed();
	SV_UnloadProgs();
	EXPECT_TRUE(Contains(Printed(), "server: gameshutdown"));

	static const svgame_static_t zero = {};
	// Compares the whole structure at once, so a field added to it later is covered without a
	// change here.
	EXPECT_EQ(memcmp(&svgame, &zero, sizeof(zero)), 0);
	EXPECT_STREQ(Cvar_VariableString("host_gameloaded"), "0");

	SV_UnloadProgs(); /* nothing loaded: only the trace */
	EXPECT_EQ(Printed(), "SV_UnloadProgs()\n");
}

TEST_F(BindingTest, ServerCommandQueuesOnlyFinishedText)
{
	ASSERT_TRUE(Load());
	struct Row
	{
		const char *text;
		bool queued;
	};
	// Text must end in a newline or a semicolon. An unfinished "svtest a" would run together with
	// whatever is queued next.
	const Row rows[] = {
		{ "svtest a\n", true },
		{ "svtest a;", true },
		{ "svtest a", false },
		{ "", false },
		{ NULL, false },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.text ? row.text : "(null)");
		// Drops earlier text, so that a "bad server command" found below belongs to this row.
		Printed();
		gpEngfuncs.pfnServerCommand(row.text);
		std::vector<std::string> ran = Run();
		EXPECT_EQ(ran.size(), row.queued ? 1u : 0u);
		if (row.queued)
			EXPECT_EQ(ran[0], "svtest|a");
		else
			EXPECT_TRUE(Contains(Printed(), "bad server command"));
	}
}

TEST_F(BindingTest, ChangeLevelQueuesOneLinePerLevelAndRefusesBadNames)
{
	ASSERT_TRUE(Load());
	// The spawn count stands for the current level: one change is accepted for each value, and the
	// test raises it to act as if a new level had started.
	svs.spawncount = 1;

	gpEngfuncs.pfnChangeLevel("c1a1", "lm_one");
	com.realtime += 0.6;
	gpEngfuncs.pfnChangeLevel("c1a2", NULL); /* later, but the same level */
	EXPECT_EQ(Run(), std::vector<std::string>({ "changelevel|c1a1|lm_one" }));

	svs.spawncount = 2;
	// Counting from the first call, the second came at 0.6 and passed the time check, though the
	// level check stopped it. This one comes at 0.8, just 0.2 after it, and is refused; the next
	// at 1.4 goes through.
	com.realtime += 0.2; /* within half a second of the last call that passed */
	gpEngfuncs.pfnChangeLevel("c1a2", NULL);
	EXPECT_TRUE(Run().empty());
	com.realtime += 0.6;
	gpEngfuncs.pfnChangeLevel("c1a2", NULL);
	EXPECT_EQ(Run(), std::vector<std::string>({ "changelevel|c1a2" }));

	// These names would end up inside a queued command line, where a semicolon, quote or newline
	// could start a second command. The \xc3 literal is split because the "c" after it would be
	// read as another hex digit.
	const char *const refused[][2] = {
		{ "", NULL },
		{ " c1a3", NULL },
		{ "\xc3"
		  "c1a3",
			NULL },
		{ "c1a3;quit", NULL },
		{ "../c1a3", NULL },
		{ "c1a3\nquit", NULL },
		{ "a_map_name_of_thirty_two_chars__", NULL }, /* 31 is the most */
		{ "c1a3", "lm two" },
		{ "c1a3", "lm\";quit" },
	};
	for (const auto &row : refused)
	{
		SCOPED_TRACE(row[0]);
		// A new level and a full second rule out the other two reasons for refusal, so the name
		// itself must be the cause.
		svs.spawncount++;
		com.realtime += 1.0;
		gpEngfuncs.pfnChangeLevel(row[0], row[1]);
		EXPECT_TRUE(Run().empty());
	}

	// The name, the level and the time are all acceptable here, so the refusal comes from the
	// background flag.
	sv.background = true;
	svs.spawncount++;
	com.realtime += 1.0;
	gpEngfuncs.pfnChangeLevel("c1a3", NULL);
	EXPECT_TRUE(Run().empty());
}

TEST_F(BindingTest, AlertLevelsFollowDeveloperAndPlayers)
{
	ASSERT_TRUE(Load());
	struct Row
	{
		int level;
		const char *developer;
		const char *maxplayers;
		const char *printed; /* "" for nothing */
	};
	// The lowest developer value that prints is 1 for console, 2 for warnings, 3 for errors and 4
	// for AI messages. Notices print at 0, and so do the out-of-range levels -3 and 17. Logged
	// alerts reach the console with one player but not with eight.
	const Row rows[] = {
		{ at_notice, "0", "1", "server: hello\n" },
		{ -3, "0", "1", "server: hello\n" },
		{ 17, "0", "1", "server: hello\n" },
		{ at_console, "0", "1", "" },
		{ at_console, "1", "1", "server: hello\n" },
		{ at_aiconsole, "3", "1", "" },
		{ at_aiconsole, "4", "1", "server(ai): hello\n" },
		{ at_warning, "1", "1", "" },
		{ at_warning, "2", "1", "Warning: hello\n" },
		{ at_error, "2", "1", "" },
		{ at_error, "3", "1", "Error: hello\n" },
		{ at_logged, "0", "1", "server: hello\n" },
		{ at_logged, "0", "8", "" }, /* to the server log, which is closed here */
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(std::to_string(row.level) + " developer " + row.developer + " maxplayers " + row.maxplayers);
		Cvar_FullSet("developer", row.developer, 0);
		Cvar_FullSet("maxplayers", row.maxplayers, CVAR_LATCH);
		// Drops anything printed while the variables were set, because the next comparison is
		// exact.
		Printed();
		gpEngfuncs.pfnAlertMessage((ALERT_TYPE)row.level, "\n%s\n", "hello"); /* one leading newline is dropped */
		EXPECT_EQ(Printed(), row.printed);
	}
}

TEST_F(BindingTest, EndSectionQueuesEndgameExceptForTheCredits)
{
	ASSERT_TRUE(Load());
	gpEngfuncs.pfnEndSection("OEM_End_Credits");
	EXPECT_TRUE(Run().empty());
	gpEngfuncs.pfnEndSection("_oem_end_training");
	EXPECT_EQ(Run(), std::vector<std::string>({ "endgame|_oem_end_training" }));
	// The quote would close the argument and let "quit" run as a command of its own, so nothing is
	// queued.
	gpEngfuncs.pfnEndSection("x\";quit");
	EXPECT_TRUE(Run().empty());
}

TEST_F(BindingTest, CheckParmGivesTheIndexAndTheNextArgument)
{
	const char *argv[] = { "orvo_ds", "-dev", "3", "+map", "-Console" };
	// The array above is local, so the real arguments must be put back before the test returns.
	// The checks in between are EXPECTs for that reason: a failing ASSERT would leave early and
	// skip the restore.
	const int saved_argc = sys_argc;
	const char **saved_argv = sys_argv;
	sys_argc = 5;
	sys_argv = argv;

	struct Row
	{
		const char *parm;
		int index;
		const char *next;
	};
	// Parameters match without regard to case. An index of 0 means not found, which is free for
	// that use because argument 0 is the program's name.
	const Row rows[] = {
		{ "-dev", 1, "3" },
		{ "+MAP", 3, "-Console" },
		{ "-console", 4, NULL }, /* the last argument has nothing after it */
		{ "-absent", 0, NULL },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.parm);
		// A start value that is not null shows that the call itself clears the pointer when there
		// is no next argument.
		char *next = (char *)"untouched";
		EXPECT_EQ(pfnCheckParm(row.parm, &next), row.index);
		if (row.next)
			EXPECT_STREQ(next, row.next);
		else
			EXPECT_EQ(next, nullptr);
	}
	EXPECT_EQ(pfnCheckParm("-dev", NULL), 1);
	sys_argc = saved_argc;
	sys_argv = saved_argv;
}

TEST_F(BindingTest, ExportNamesAndAddressesAtFullWidth)
{
	ASSERT_TRUE(Load());
	void *addr = gpEngfuncs.pfnFunctionFromName("worldspawn");
	ASSERT_NE(addr, nullptr);
	EXPECT_STREQ(gpEngfuncs.pfnNameForFunction(addr), "worldspawn");
	// Export names are matched with their exact case.
	EXPECT_EQ(gpEngfuncs.pfnFunctionFromName("WorldSpawn"), nullptr);
	EXPECT_EQ(gpEngfuncs.pfnFunctionFromName("system"), nullptr); /* libc's, not the library's */
	// The address must be the very start of the function; one byte into it gives no name.
	EXPECT_EQ(gpEngfuncs.pfnNameForFunction((char *)addr + 1), nullptr);
}

TEST_F(BindingTest, SpawnParmsSlotsEndTheFrame)
{
	ASSERT_TRUE(Load());
	EXPECT_TRUE(RaisesHostError([] { gpEngfuncs.pfnGetSpawnParms(NULL); }));
	EXPECT_TRUE(Contains(Printed(), "SV_GetSpawnParms: (null) [0]"));
	// Slot 1 is set aside for the player but nobody has joined, so it is reported as freed. Both
	// calls must leave through the host error rather than return.
	EXPECT_TRUE(RaisesHostError([] { gpEngfuncs.pfnSaveSpawnParms(svgame.edicts + 1); }));
	EXPECT_TRUE(Contains(Printed(), "SV_SaveSpawnParms: freed [1]"));
}

TEST_F(BindingTest, FileQueriesOfTheLibrary)
{
	ASSERT_TRUE(Load());
	Put("old.txt", "1");
	Put("new.txt", "12345");
	// The times are set by hand because two files written one after the other could carry the same
	// stamp.
	FsSetMtime(root / "vudud/old.txt", 1000);
	FsSetMtime(root / "vudud/new.txt", 2000);

	// 7 is none of the results -1, 0 and 1, so a call that leaves the value alone is noticed.
	int cmp = 7;
	EXPECT_TRUE(gpEngfuncs.pfnCompareFileTime("old.txt", "new.txt", &cmp));
	EXPECT_EQ(cmp, -1);
	EXPECT_TRUE(gpEngfuncs.pfnCompareFileTime("new.txt", "old.txt", &cmp));
	EXPECT_EQ(cmp, 1);
	EXPECT_TRUE(gpEngfuncs.pfnCompareFileTime("old.txt", "old.txt", &cmp));
	EXPECT_EQ(cmp, 0);
	cmp = 7;
	EXPECT_FALSE(gpEngfuncs.pfnCompareFileTime("old.txt", "missing.txt", &cmp));
	// A failed comparison still writes 0, so the result alone can't be told from equal times; the
	// return value has to be checked.
	EXPECT_EQ(cmp, 0);
	EXPECT_FALSE(gpEngfuncs.pfnCompareFileTime(NULL, "old.txt", &cmp));

	EXPECT_EQ(gpEngfuncs.pfnGetFileSize("new.txt"), 5);
	EXPECT_EQ(gpEngfuncs.pfnGetFileSize("missing.txt"), 0);

	char dir[64] = "";
	gpEngfuncs.pfnGetGameDir(dir);
	EXPECT_STREQ(dir, "vudud");
	EXPECT_EQ(gpEngfuncs.pfnIsDedicatedServer(), 1);
	// The library gets a pointer to the engine's own variable, not to a copy.
	EXPECT_EQ(gpEngfuncs.pfnCVarGetPointer("maxplayers"), (cvar_t *)sv_maxclients);
	EXPECT_EQ(gpEngfuncs.pfnCVarGetPointer("no_such_variable"), nullptr);
	// The final step inverts all bits, so a running value of all ones ends as 0.
	EXPECT_EQ(gpEngfuncs.pfnCRC32_Final(0xFFFFFFFFu), 0u);
}

TEST_F(BindingTest, PlayerMoveModelCallbacks)
{
	model_t mod = {};
	mod.type = mod_studio;
	VectorSet(mod.mins, -1, -2, -3);
	VectorSet(mod.maxs, 4, 5, 6);
	float mins[3] = { 9, 9, 9 }, maxs[3] = { 9, 9, 9 };
	EXPECT_EQ(pfnGetModelType(&mod), mod_studio);
	EXPECT_EQ(pfnGetModelType(NULL), mod_bad);
	// Either output may be null, so a caller can ask for one of the two bounds.
	pfnGetModelBounds(&mod, mins, NULL);
	EXPECT_EQ(mins[2], -3);
	pfnGetModelBounds(&mod, NULL, maxs);
	EXPECT_EQ(maxs[0], 4);
	Printed();
	pfnGetModelBounds(NULL, mins, maxs);
	EXPECT_TRUE(Contains(Printed(), "Mod_GetBounds: NULL model"));
	// Without a model both outputs are set to zero, replacing the -3 and 4 left by the calls
	// above.
	EXPECT_EQ(mins[2], 0);
	EXPECT_EQ(maxs[0], 0);
}

} // namespace
