/*
 * test_cvar.cpp - console variables: creation, the protection rules of the
 * setters, latching and cheats, the game library's records, the variable
 * commands and what a secret may never show.
 */
#include <string>
#include <gmock/gmock.h>

#include "console_fixture.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "infostring.h"
#include "server.h"

using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to ConsoleTest but a name to group the tests. Two fixture helpers carry them: Run
// executes console text and returns what it printed, and Printed returns the output gathered since
// it was last read and drops it.
class CvarTest : public ConsoleTest
{
};

/* ---- creation ---------------------------------------------------------------- */

TEST_F(CvarTest, ScriptValueSurvivesTheOwnersRegistration)
{
	Run("set foo 1");
	convar_t *foo = Cvar_FindVar("foo");
	ASSERT_NE(foo, nullptr);
	EXPECT_TRUE(foo->flags & CVAR_USER_CREATED);

	// The owner finds the record the script made and takes it over: the script's value stays in
	// force, while the default, description and flags now come from the owner. The record is no
	// longer user created.
	convar_t *owned = Cvar_Get("foo", "5", CVAR_ARCHIVE, "owner's description");
	EXPECT_EQ(owned, foo);
	EXPECT_STREQ(owned->string, "1");
	EXPECT_STREQ(owned->reset_string, "5");
	EXPECT_STREQ(owned->description, "owner's description");
	EXPECT_FALSE(owned->flags & CVAR_USER_CREATED);
	EXPECT_TRUE(owned->flags & CVAR_ARCHIVE);
}

TEST_F(CvarTest, UnsetallDeletesUserVariablesButNeverAHeldRecord)
{
	Run("set scratch 1");
	Run("set kept 2");
	convar_t *kept = Cvar_Get("kept", "", 0, NULL); /* the owner holds it, default empty */
	// With an empty default the record keeps its user-created mark, unlike in the test above. This
	// is the case where unsetall could take it for a script variable although an owner holds a
	// pointer to it.
	ASSERT_TRUE(kept->flags & CVAR_USER_CREATED);

	Cvar_Get("engine_var", "7", 0, "");
	Run("engine_var 9");
	Run("unsetall");

	EXPECT_EQ(Cvar_FindVar("scratch"), nullptr);
	// The same address must come back: deleting and creating it anew would leave the owner's
	// pointer dangling.
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "kept"), kept);
	EXPECT_STREQ(kept->string, "2");
	// Variables that aren't user created are not deleted but go back to their default, here from 9
	// to 7.
	EXPECT_STREQ(Cvar_VariableString("engine_var"), "7");
	EXPECT_STREQ(Cvar_VariableString("host_serverstate"), "0"); /* write protected: left alone */
}

TEST_F(CvarTest, ListStaysSortedByByteOrder)
{
	Cvar_Get("b_var", "1", 0, "");
	Cvar_Get("B_var", "1", 0, "");
	Cvar_Get("a_var", "1", 0, "");
	// Starts empty, which is less than any name, so the first compare passes. The strict less-than
	// also rules out duplicates, and "B_var" has to come before "a_var" because 'B' is 66 and 'a'
	// is 97.
	std::string prev;
	for (convar_t *v = Cvar_GetList(); v; v = v->next)
	{
		EXPECT_LT(prev, v->name);
		prev = v->name;
	}
}

TEST_F(CvarTest, InfoVariablesCheckNameAndValue)
{
	// A bad name refuses the whole variable and gives null, whereas the bad value further down is
	// replaced by "0" and the variable is still created.
	EXPECT_EQ(Cvar_Get("bad;name", "1", CVAR_USERINFO, ""), nullptr);
	EXPECT_THAT(Printed(), HasSubstr("invalid info cvar name string bad;name"));

	convar_t *v = Cvar_Get("quoted", "a\"b", CVAR_SERVERINFO, "");
	ASSERT_NE(v, nullptr);
	EXPECT_STREQ(v->string, "0");
	EXPECT_THAT(Printed(), HasSubstr("invalid cvar value string: a\"b"));

	// A backslash separates keys and values in an info string, so it can't be part of a name.
	EXPECT_EQ(Cvar_Set2("bad\\name", "1", false), nullptr);
	EXPECT_THAT(Printed(), HasSubstr("Invalid cvar name string: bad\\name"));
}

TEST_F(CvarTest, MissingVariablesReadAsEmpty)
{
	// Reading a missing variable gives an empty text, not null, and the last check shows that none
	// of the reads created it.
	EXPECT_STREQ(Cvar_VariableString("nosuch"), "");
	EXPECT_EQ(Cvar_VariableValue("nosuch"), 0.0f);
	EXPECT_EQ(Cvar_VariableInteger("nosuch"), 0);
	EXPECT_EQ(Cvar_FindVar("nosuch"), nullptr);
}

/* ---- protection ------------------------------------------------------------------ */

TEST_F(CvarTest, ProtectionMatrix)
{
	// One row is one attempt to set a variable: its flags, whether the setter forces, whether a
	// server runs and whether cheats are on. A null message means that nothing at all may be
	// printed.
	struct Row
	{
		const char *name;
		int flags;
		bool force;
		bool running;
		bool cheats;
		const char *expect;
		const char *message;
	};
	// Force gets past each protection it is paired with. CVAR_LATCH holds a value back only while
	// a server runs, CVAR_LATCH_VIDEO does so without one, and CVAR_PROTECTED doesn't hinder
	// setting at all, since it concerns showing the value.
	const Row rows[] = {
		{ "p_plain", 0, false, false, false, "new", NULL },
		{ "p_ro", CVAR_READ_ONLY, false, false, false, "old", "p_ro is read only." },
		{ "p_ro_f", CVAR_READ_ONLY, true, false, false, "new", NULL },
		{ "p_gl", CVAR_GLCONFIG, false, false, false, "old", "p_gl is read only." },
		{ "p_init", CVAR_INIT, false, false, false, "old", "p_init is write protected." },
		{ "p_init_f", CVAR_INIT, true, false, false, "new", NULL },
		{ "p_cheat", CVAR_CHEAT, false, false, false, "old", "p_cheat is cheat protected." },
		{ "p_cheat_on", CVAR_CHEAT, false, false, true, "new", NULL },
		{ "p_cheat_f", CVAR_CHEAT, true, false, false, "new", NULL },
		{ "p_latch", CVAR_LATCH, false, false, false, "new", NULL },
		{ "p_latch_run", CVAR_LATCH, false, true, false, "old", "p_latch_run will be changed upon restarting." },
		{ "p_latch_f", CVAR_LATCH, true, true, false, "new", NULL },
		{ "p_video", CVAR_LATCH_VIDEO, false, false, false, "old", "p_video will be changed upon restarting video." },
		{ "p_secret", CVAR_PROTECTED, false, false, false, "new", NULL },
	};

	for (const Row &row : rows)
	{
		// Both states are set anew for every row because they outlast it. Cvar_FullSet is used
		// because the plain setters would be refused on the write-protected state and would latch
		// sv_cheats while a server runs.
		Cvar_FullSet("host_serverstate", row.running ? "1" : "0", CVAR_INIT);
		Cvar_FullSet("sv_cheats", row.cheats ? "1" : "0", CVAR_LATCH);
		convar_t *v = Cvar_Get(row.name, "old", row.flags, "");
		// Drops whatever the setup printed, so that only output of the tested call is compared.
		Printed();

		Cvar_Set2(row.name, "new", row.force);
		std::string out = Printed();
		EXPECT_STREQ(v->string, row.expect) << row.name;
		if (row.message)
			EXPECT_THAT(out, HasSubstr(row.message)) << row.name;
		else
			EXPECT_EQ(out, "") << row.name;
	}
}

TEST_F(CvarTest, TypingAVariablePrintsOrSetsIt)
{
	// The part in parentheses is the default value, here 0, between two colour codes. The
	// write-protected variable below is printed without it.
	EXPECT_EQ(Run("sv_cheats"), "sv_cheats: 0 ( ^30^7 )\n");
	EXPECT_EQ(Run("host_serverstate"), "host_serverstate: 0\n");
	EXPECT_EQ(Run("host_serverstate 1"), "host_serverstate is write protected.\n");
	// The lookup ignores case, but the message repeats the name as it was typed.
	EXPECT_EQ(Run("HOST_SERVERSTATE 1"), "HOST_SERVERSTATE is write protected.\n");

	Cvar_Get("hostname", "Orvond", 0, "");
	// Only the first argument becomes the value, quotes removed; further words are dropped. The
	// set command differs, as it joins them.
	Run("hostname \"my server\" ignored");
	EXPECT_STREQ(Cvar_VariableString("hostname"), "my server");

	convar_t *ro = Cvar_Get("ro", "1", CVAR_READ_ONLY, "");
	// Cvar_Set writes a read-only variable: the protection is for the console and for Cvar_Set2
	// without force, not for engine code.
	Cvar_Set("ro", "2");
	EXPECT_STREQ(ro->string, "2");
}

TEST_F(CvarTest, LatchedCheatsWaitForLatch)
{
	// A running server is what makes sv_cheats latch; without one the value would change at once.
	Cvar_FullSet("host_serverstate", "1", CVAR_INIT);
	EXPECT_THAT(Run("sv_cheats 1"), HasSubstr("sv_cheats will be changed upon restarting."));
	EXPECT_EQ(Cvar_VariableInteger("sv_cheats"), 0);

	/* 0 equals the current value, so the latched 1 stays */
	Run("sv_cheats 0");
	convar_t *cheats = Cvar_FindVar("sv_cheats");
	// An assertion and not an expectation, because the next line would read through the null
	// pointer.
	ASSERT_NE(cheats->latched_string, nullptr);
	EXPECT_STREQ(cheats->latched_string, "1");

	// Moves the waiting text into the value and clears latched_string, which is null whenever
	// nothing waits.
	Run("latch");
	EXPECT_EQ(Cvar_VariableInteger("sv_cheats"), 1);
	EXPECT_EQ(cheats->latched_string, nullptr);
}

TEST_F(CvarTest, LatchResetsCheatVariablesAndRestoresThem)
{
	convar_t *noclip = Cvar_Get("sv_noclipspeed", "5", CVAR_CHEAT, "");
	// Gets the value in although cheats are off, because Cvar_Set goes past the cheat protection.
	// The following latch is what puts the default back.
	Cvar_Set("sv_noclipspeed", "99");

	Run("latch"); /* cheats off: default, the value kept aside */
	EXPECT_STREQ(noclip->string, "5");
	EXPECT_STREQ(noclip->latched_string, "99");

	// The order matters: cheats have to be on before the second latch, which then brings 99 back
	// from latched_string.
	Run("sv_cheats 1"); /* no server runs: at once */
	Run("latch");
	EXPECT_STREQ(noclip->string, "99");
	EXPECT_EQ(noclip->latched_string, nullptr);
}

TEST_F(CvarTest, PrintableOnlyCleaning)
{
	convar_t *v = Cvar_Get("clean", "x", CVAR_PRINTABLEONLY, "");
	// None of the three characters survives, and a text left empty is replaced by "default".
	Cvar_Set("clean", "\x01\x02\t");
	EXPECT_STREQ(v->string, "default");
	// The tab is removed, but the bytes above ASCII stay.
	Cvar_Set("clean", "a\tb\xc3\xa9");
	EXPECT_STREQ(v->string, "ab\xc3\xa9");

	// Static because registering links this very record into the engine's list instead of a copy,
	// so it has to outlive the test body.
	static cvar_t lib = { "lib_clean", (char *)"x", CVAR_PRINTABLEONLY, 0, NULL };
	Cvar_RegisterVariable(&lib);
	Run("set lib_clean caf\xc3\xa9");
	EXPECT_STREQ(lib.string, "caf\xc3\xa9");
	// The library's own setter is stricter than the console: it also drops the bytes above ASCII
	// that "set" has just kept.
	Cvar_DirectSet(&lib, "caf\xc3\xa9!");
	EXPECT_STREQ(lib.string, "caf!");
}

TEST_F(CvarTest, SetFloatWritesIntegersWithoutFraction)
{
	struct Row
	{
		float value;
		const char *expect;
	};
	// A whole number is written as an integer only if it fits one: 3e9 is above 2147483647 and so
	// takes the "%f" form with six decimals.
	const Row rows[] = { { 3.0f, "3" }, { -2.0f, "-2" }, { 0.5f, "0.500000" }, { 3e9f, "3000000000.000000" } };
	Cvar_Get("f", "0", 0, "");
	for (const Row &row : rows)
	{
		Cvar_SetFloat("f", row.value);
		EXPECT_STREQ(Cvar_VariableString("f"), row.expect);
	}
	Cvar_SetFloat("f", -3.4e38f); /* the widest "%f" text: nothing may be cut */
	// One sign, 39 digits, the point and six decimals make 47 characters.
	EXPECT_EQ(strlen(Cvar_VariableString("f")), 47u);
}

TEST_F(CvarTest, InfoMarkersRiseWhenTheirVariablesChange)
{
	Cvar_Get("sv_info", "1", CVAR_SERVERINFO, "");
	Cvar_Get("phys", "1", CVAR_PHYSICINFO, "");
	// Creating the variables above may already have raised the markers, so they are cleared to see
	// only what the commands below do.
	serverinfo->modified = physinfo->modified = userinfo->modified = false;

	Run("sv_info 2");
	EXPECT_TRUE(serverinfo->modified);
	EXPECT_FALSE(physinfo->modified);

	// setu creates the variable as well as setting it, and the new userinfo flag alone is enough
	// to raise the marker.
	Run("setu team blue");
	EXPECT_TRUE(userinfo->modified);
	EXPECT_TRUE(Cvar_FindVar("team")->flags & CVAR_USERINFO);
}

/* ---- variable commands -------------------------------------------------------------- */

TEST_F(CvarTest, ToggleFlipsTruncatedValue)
{
	struct Row
	{
		const char *before;
		const char *after;
	};
	// The value is cut to an integer before it is tested: 0.5 becomes 0 and so turns to 1, while
	// -1 is not zero and turns to 0.
	const Row rows[] = { { "0.5", "1" }, { "2", "0" }, { "0", "1" }, { "-1", "0" } };
	Cvar_Get("t", "0", 0, "");
	for (const Row &row : rows)
	{
		Cvar_Set("t", row.before);
		Run("toggle t");
		EXPECT_STREQ(Cvar_VariableString("t"), row.after) << row.before;
	}
	// An unknown name counts as 0 and is created with 1.
	Run("toggle brand_new");
	EXPECT_STREQ(Cvar_VariableString("brand_new"), "1");
	EXPECT_THAT(Run("toggle"), HasSubstr("Usage: toggle <variable>"));
}

TEST_F(CvarTest, SetFamilyArguments)
{
	Run("set x a b c");
	EXPECT_STREQ(Cvar_VariableString("x"), "a b c");

	// setu takes exactly one value, while set joins all words after the name. setinfo prints the
	// same usage text as setu.
	EXPECT_THAT(Run("setu name x y"), HasSubstr("Usage: setu <variable> <value>"));
	EXPECT_THAT(Run("setinfo name"), HasSubstr("Usage: setu <variable> <value>"));
	EXPECT_THAT(Run("set x"), HasSubstr("Usage: set <variable> <value>"));
	EXPECT_THAT(Run("sets"), HasSubstr("Usage: sets <variable> <value>"));
	EXPECT_THAT(Run("setp a"), HasSubstr("Usage: setp <variable> <value>"));
	EXPECT_THAT(Run("seta"), HasSubstr("Usage: seta <variable> <value> [<description>]"));
	EXPECT_THAT(Run("reset"), HasSubstr("Usage: reset <variable>"));

	Run("seta saved v described");
	convar_t *saved = Cvar_FindVar("saved");
	// Every word after the name goes into the value, and the description is a fixed text of the
	// command.
	EXPECT_STREQ(saved->string, "v described");
	EXPECT_TRUE(saved->flags & CVAR_ARCHIVE);
	EXPECT_STREQ(saved->description, "user archive cvar");

	/* a protection refusal still adds the info flag */
	Cvar_Get("locked", "1", CVAR_READ_ONLY, "");
	Run("sets locked 2");
	EXPECT_STREQ(Cvar_VariableString("locked"), "1");
	EXPECT_TRUE(Cvar_FindVar("locked")->flags & CVAR_SERVERINFO);

	Cvar_Get("r", "1", 0, "");
	// The semicolon separates two commands, so reset sees the 3 and returns to the default the
	// variable was created with.
	Run("r 3;reset r");
	EXPECT_STREQ(Cvar_VariableString("r"), "1");
}

TEST_F(CvarTest, SetRefusesAValueTooLongForItsBuffer)
{
	Run("set x short");
	// The longest text that is still accepted; one character more is refused as a whole, not cut,
	// and the old value remains.
	const std::string fits(76, 'f');
	Run("set x " + fits);
	EXPECT_EQ(std::string(Cvar_VariableString("x")), fits);

	EXPECT_THAT(Run("set x " + std::string(77, 'g')), HasSubstr("longer than 76 characters, not set"));
	EXPECT_EQ(std::string(Cvar_VariableString("x")), fits);
	// Each word would fit alone, but the limit applies to the joined text of 40 + 1 + 40 = 81
	// characters.
	EXPECT_THAT(Run("set x " + std::string(40, 'a') + " " + std::string(40, 'b')), HasSubstr("not set"));
	EXPECT_EQ(std::string(Cvar_VariableString("x")), fits);
}

TEST_F(CvarTest, SetrReplacesTheFlags)
{
	Run("setr sv_cheats 1");
	// Compared for equality on purpose: the flags sv_cheats had before, such as its latch, must be
	// gone.
	EXPECT_EQ(Cvar_FindVar("sv_cheats")->flags, CVAR_RENDERINFO);

	static cvar_t lib = { "lib_r", (char *)"0", CVAR_ARCHIVE, 0, NULL };
	Cvar_RegisterVariable(&lib);
	Run("setgl lib_r 2");
	// CVAR_EXTDLL survives the replacement, since it marks the record as the library's;
	// CVAR_ARCHIVE from the registration does not.
	EXPECT_EQ(lib.flags, CVAR_GLCONFIG | CVAR_EXTDLL);
	EXPECT_STREQ(lib.string, "2");
}

TEST_F(CvarTest, CvarlistColumnsAndFooters)
{
	Cvar_Get("archived", "1", CVAR_ARCHIVE, "kept");
	std::string out = Run("cvarlist arch");
	// Flags a variable doesn't have leave blanks of the same width, so the columns stay aligned.
	EXPECT_THAT(out, HasSubstr(std::string(5, ' ') + "ARCH  " + std::string(4, ' ') + " archived \"1\" kept\n"));
	EXPECT_THAT(out, HasSubstr("\n1 cvar beginning with \"arch\"\n\n"));

	// A star switches from prefix search to wildcard matching, and the footer wording follows. The
	// internal @userinfo entry fits the pattern but is left out of the list.
	out = Run("cvarlist *info*");
	EXPECT_THAT(out, Not(HasSubstr("@userinfo")));
	EXPECT_THAT(out, HasSubstr("matching \"*info*\""));
	EXPECT_THAT(Run("cvarlist"), HasSubstr("total cvars\n"));
}

/* ---- the game library's records ---------------------------------------------------------- */

TEST_F(CvarTest, LibraryVariableLinksInAndUnlinks)
{
	static cvar_t mp = { "mp_friendlyfire", (char *)"0", CVAR_SERVERINFO, 0, NULL };
	Cvar_RegisterVariable(&mp);
	EXPECT_TRUE(mp.flags & CVAR_EXTDLL);
	// The lookup returns the library's own record, so a change made by the engine is at once
	// visible to the library through its variable.
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "MP_FRIENDLYFIRE"), (void *)&mp);

	Run("mp_friendlyfire 1");
	EXPECT_STREQ(mp.string, "1");
	EXPECT_EQ(mp.value, 1.0f);
	EXPECT_EQ(Cvar_VariableInteger("mp_friendlyfire"), 1);
	EXPECT_EQ(Run("mp_friendlyfire"), "mp_friendlyfire: 1\n");

	static cvar_t twice = { "mp_friendlyfire", (char *)"0", 0, 0, NULL };
	// The name is taken, so the second record isn't linked in and the first one stays in charge.
	Cvar_RegisterVariable(&twice);
	EXPECT_THAT(Printed(), HasSubstr("Can't register variable mp_friendlyfire, already defined"));

	static cvar_t cmdname = { "echo", (char *)"0", 0, 0, NULL };
	Cvar_RegisterVariable(&cmdname);
	EXPECT_THAT(Printed(), HasSubstr("Cvar_Register: echo is a command"));

	// While the game counts as loaded, @unlink must leave its variables alone; only after the
	// state returns to 0 are they removed.
	Cvar_FullSet("host_gameloaded", "1", CVAR_INIT);
	Run("@unlink");
	EXPECT_NE(Cvar_FindVar("mp_friendlyfire"), nullptr);
	Cvar_FullSet("host_gameloaded", "0", CVAR_INIT);
	Run("@unlink");
	EXPECT_EQ(Cvar_FindVar("mp_friendlyfire"), nullptr);
	// The list is walked as well as searched by name, because a record left in it would point into
	// the library's memory after the lookup has forgotten it.
	for (convar_t *v = Cvar_GetList(); v; v = v->next)
		EXPECT_NE((void *)v, (void *)&mp);
}

TEST_F(CvarTest, HeldEngineRecordStaysValidAndMirrorsTheLibraryVariable)
{
	convar_t *engine = Cvar_Get("sv_gravity", "800", CVAR_SERVERINFO, "world gravity");
	Run("sv_gravity 600");

	static cvar_t lib = { "sv_gravity", (char *)"800", 0, 0, NULL };
	Cvar_RegisterVariable(&lib);
	EXPECT_STREQ(lib.string, "600"); /* the value in force wins over the library's default */

	// From here one console command has to update two records: the library's and the engine's,
	// including the engine's number forms.
	Run("sv_gravity 400");
	EXPECT_STREQ(lib.string, "400");
	EXPECT_STREQ(engine->string, "400");
	EXPECT_EQ(engine->integer, 400);

	// The mirror works from this side too: a change made through the library's record reaches the
	// pointer the engine holds.
	Cvar_DirectSet(&lib, "300");
	EXPECT_EQ(engine->value, 300.0f);

	/* a later Cvar_Get gets the engine view, never the short library record */
	EXPECT_EQ(Cvar_Get("sv_gravity", "800", 0, NULL), engine);

	Run("@unlink");
	// With the library's record gone the name leads to the engine's record again, and it carries
	// on with the last value, 300, not with its default.
	EXPECT_EQ(Cvar_FindVar("sv_gravity"), engine);
	EXPECT_STREQ(engine->string, "300");
	Run("sv_gravity 100");
	EXPECT_EQ(engine->integer, 100);
}

TEST_F(CvarTest, DirectSetSkipsProtectedRecordsSilently)
{
	static cvar_t ro = { "lib_ro", (char *)"1", CVAR_READ_ONLY, 0, NULL };
	static cvar_t cheat = { "lib_cheat", (char *)"1", CVAR_CHEAT, 0, NULL };
	Cvar_RegisterVariable(&ro);
	Cvar_RegisterVariable(&cheat);

	// Unlike the console path, a refusal here prints nothing, which the empty output below
	// confirms for both records.
	Cvar_DirectSet(&ro, "2");
	Cvar_DirectSet(&cheat, "2");
	EXPECT_STREQ(ro.string, "1");
	EXPECT_STREQ(cheat.string, "1");
	EXPECT_EQ(Printed(), "");

	Cvar_DirectSet(&cheat, NULL);
	EXPECT_STREQ(cheat.string, "1");
	static cvar_t plain = { "lib_plain", (char *)"1", 0, 0, NULL };
	Cvar_RegisterVariable(&plain);
	// A quote makes the value invalid; it is replaced by "0" with a message, the same fallback
	// Cvar_Get uses for info variables.
	Cvar_DirectSet(&plain, "a\"b");
	EXPECT_STREQ(plain.string, "0");
	EXPECT_THAT(Printed(), HasSubstr("Invalid cvar value string: a\"b"));
}

/* ---- secrets ----------------------------------------------------------------------------- */

TEST_F(CvarTest, ProtectedValuesNeverShow)
{
	Cvar_Get("rcon_password", "hunter2", CVAR_PROTECTED, "remote console password");
	// Carries both flags: as server info it would be sent out with the other keys, so
	// CVAR_PROTECTED has to win over CVAR_SERVERINFO.
	Cvar_Get("sv_password", "", CVAR_PROTECTED | CVAR_SERVERINFO, "");
	Cvar_Set("sv_password", "joinme");
	Cvar_Get("hostname", "Orvond", CVAR_SERVERINFO, "");

	EXPECT_THAT(Run("rcon_password"), Not(HasSubstr("hunter2")));
	EXPECT_THAT(Run("cvarlist rcon"), Not(HasSubstr("hunter2")));
	EXPECT_THAT(std::string(Cvar_Serverinfo()), Not(HasSubstr("joinme")));
	// Shows that the info string was really filled, so the missing secret above isn't just the
	// result of an empty string.
	EXPECT_THAT(std::string(Cvar_Serverinfo()), HasSubstr("\\hostname\\Orvond"));
	EXPECT_STREQ(Cvar_VariableString("rcon_password"), "hunter2"); /* the owner still reads it */
}

TEST_F(CvarTest, CensorLineMasksProtectedValues)
{
	// The flag decides what gets masked, not the content: the variable is empty here and its typed
	// arguments are still hidden.
	Cvar_Get("rcon_password", "", CVAR_PROTECTED, "");
	struct Row
	{
		const char *line;
		const char *shown;
	};
	// Masking runs from the first argument to the end of that command, so spacing, quotes and a
	// trailing comment vanish with the value. A name that is only an argument, as after echo, or
	// that sits inside quotes with its semicolon, sets nothing and is shown as typed.
	const Row rows[] = {
		{ "rcon_password secret", "rcon_password ***" },
		{ "RCON_PASSWORD \"a b\";echo hi", "RCON_PASSWORD ***;echo hi" },
		{ "set rcon_password secret", "set rcon_password ***" },
		{ "echo a; seta rcon_password x y", "echo a; seta rcon_password ***" },
		{ "rcon_password", "rcon_password" },
		{ "echo rcon_password secret", "echo rcon_password secret" },
		{ "hostname \"x;rcon_password y\"", "hostname \"x;rcon_password y\"" },
		/* split and read exactly as the executor does */
		{ "rcon_password \"x\\\";echo part\"", "rcon_password ***" },
		{ "echo \"open\nrcon_password secret", "echo \"open\nrcon_password ***" },
		{ "echo a\rrcon_password secret", "echo a\rrcon_password ***" },
		{ "\"rcon_password\" secret", "\"rcon_password\" ***" },
		{ "rcon_password secret // note", "rcon_password ***" },
		{ "  rcon_password   secret  ", "  rcon_password ***" },
		{ "rcon_password\tsecret", "rcon_password ***" },
		/* an alias text that would set it */
		{ "alias pw \"rcon_password secret\"", "alias pw ***" },
		{ "alias pw2 \"echo a; set rcon_password secret\"", "alias pw2 ***" },
		{ "alias outer alias inner rcon_password secret", "alias outer ***" },
		{ "alias fine \"echo hi\"", "alias fine \"echo hi\"" },
	};
	for (const Row &row : rows)
	{
		char out[256];
		Cvar_CensorLine(row.line, out, sizeof(out));
		EXPECT_STREQ(out, row.shown) << row.line;
	}

	char tiny[8];
	Cvar_CensorLine("echo a long line", tiny, sizeof(tiny));
	// Seven characters and the terminator fill the buffer, so the line is cut after "echo a ".
	EXPECT_STREQ(tiny, "echo a ");
}

TEST_F(CvarTest, CensorSeesTheLineAfterScriptingExpandsIt)
{
	Cvar_Get("rcon_password", "", CVAR_PROTECTED, "");
	// Holds the name of the protected variable, so "$target" turns into that name once scripting
	// expands the line.
	Cvar_Get("target", "rcon_password", 0, "");
	struct Row
	{
		const char *line;
		const char *off;
		const char *on;
	};
	// With scripting off the prefixes and "$" mean nothing to the censor and the line stays as
	// typed. With it on, the colons are stripped and the variable is replaced first, and the
	// result is what gets masked and shown.
	const Row rows[] = {
		{ "$target secret", "$target secret", "rcon_password ***" },
		{ ":rcon_password secret", ":rcon_password secret", "rcon_password ***" },
		{ "::set rcon_password secret", "::set rcon_password secret", "set rcon_password ***" },
	};
	for (const Row &row : rows)
	{
		char out[256];
		Cvar_Set("cmd_scripting", "0");
		Cvar_CensorLine(row.line, out, sizeof(out));
		EXPECT_STREQ(out, row.off) << row.line;
		Cvar_Set("cmd_scripting", "1");
		Cvar_CensorLine(row.line, out, sizeof(out));
		EXPECT_STREQ(out, row.on) << row.line;
	}
}

TEST_F(CvarTest, TypedTextIsEchoedLineByLineWithSecretsMasked)
{
	Cvar_Get("rcon_password", "", CVAR_PROTECTED, "");
	// The text ends in two line breaks: the first closes the second command line, the other makes
	// an empty line, which is echoed as a bare ">".
	Cmd_EchoTypedText("rcon_password hunter2\necho b;set rcon_password x\n\n");
	EXPECT_EQ(Printed(), ">rcon_password ***\n>echo b;set rcon_password ***\n>\n");
	// A last line without a line end is still echoed, and gets one.
	Cmd_EchoTypedText("no line end");
	EXPECT_EQ(Printed(), ">no line end\n");
	/* a carriage return still splits for the censor, then leaves the shown line */
	Cmd_EchoTypedText("echo a\rrcon_password hunter2\r\n");
	// Each carriage return has become a space, also the one before the line end, which explains
	// the blank after the mask.
	EXPECT_EQ(Printed(), ">echo a rcon_password *** \n");
}
