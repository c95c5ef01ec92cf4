/*
 * test_con_utils.cpp - the escaping of a remote sender's words: quotes,
 * '$' only while scripting is on, and a cut that never splits a pair.
 */
#include <string>
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "con_utils.h"
#include "cvar.h"

class ConUtilsTest : public ConsoleTest
{
};

TEST_F(ConUtilsTest, EscapeCommandQuotesAndCutsWholeCharacters)
{
	struct Row
	{
		const char *scripting, *in;
		int len;
		const char *out;
	};
	const Row rows[] = {
		{ "0", "say \"hi\"", 256, "say \\\"hi\\\"" },
		{ "0", "$sv_cheats", 256, "$sv_cheats" },
		{ "1", "$sv_cheats", 256, "$$sv_cheats" },
		{ "0", "abc", 4, "abc" }, /* three characters and the terminator */
		{ "0", "abcd", 4, "abc" },
		{ "0", "ab\"", 4, "ab" }, /* the pair would need the last byte */
		{ "0", "a\"b", 4, "a\\\"" },
		{ "1", "a$", 3, "a" },
		{ "0", "", 8, "" },
		{ "0", "x", 1, "" },
	};

	for (const Row &row : rows)
	{
		char out[300];
		memset(out, 'Z', sizeof(out));
		Cvar_Set("cmd_scripting", row.scripting);
		Com_EscapeCommand(out, row.in, row.len);
		EXPECT_STREQ(out, row.out) << "in " << row.in << ", len " << row.len << ", scripting " << row.scripting;
		EXPECT_EQ(out[row.len], 'Z') << "wrote past len for " << row.in;
	}
}

// Escaped text is safe for the executor only: the buffer's splitter steps over
// the byte after a backslash before '"' or '\\', so x\";quit;" escapes into a
// quoted text that the buffer closes early and splits at ';'.
TEST_F(ConUtilsTest, BufferTextRefusesWhatTheSplitterWouldMisread)
{
	char escaped[64];
	Cvar_Set("cmd_scripting", "0");
	Com_EscapeCommand(escaped, "x\\\";quit;\"", sizeof(escaped));
	ASSERT_STREQ(escaped, "x\\\\\";quit;\\\"");

	struct Row
	{
		const char *text;
		bool ok;
	};
	const Row rows[] = {
		{ escaped, false }, /* fine for Cmd_ExecuteString, not for the buffer */
		{ "x\\\"", false },
		{ "say \"hi\"", true },     /* plain quotes are the buffer's own */
		{ "path\\to\\file", true }, /* a backslash before anything else */
		{ "trailing\\", true },
		{ "two\nlines", false },
		{ "cr\rhere", false },
		{ "", true },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Com_CheckBufferText(row.text) != 0, row.ok) << row.text;
	EXPECT_FALSE(Com_CheckBufferText(NULL));

	/* the fault itself: quoted for the buffer, the escaped text runs "quit" as a line of its own */
	recorded.clear();
	Run(std::string("alias quit rec QUIT\nrec \"") + escaped + "\"\n");
	bool split = false;
	for (const std::string &r : recorded)
		split |= r == "QUIT";
	EXPECT_TRUE(split) << "the splitter no longer misreads the escape; the refusal may be relaxed";
}
