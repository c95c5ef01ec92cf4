/*
 * test_cmd.cpp - the command buffer, line splitting, tokenizing, dispatch,
 * aliases, scripting ("wait", "$", "if"/"else") and the built-in commands.
 */
#include <random>
#include <setjmp.h>
#include <string>
#include <vector>
#include <gmock/gmock.h>

#include "console_fixture.h"
#include "host_support.h"
#include "com_state.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "com_parse.h"
#include "cvar.h"
#include "host.h"

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

// Drives the console through its own text interface and checks what comes out. Most tests hand
// text to Run, which sends it through the command buffer, the line splitter, the tokenizer and the
// dispatcher, then compare either the printed output or recorded, where the "rec" command leaves
// its arguments joined with '|'. Recorded lines pile up across runs, so a test clears them before
// it looks at the next case. Handlers defined here take no parameters and report through
// file-level statics. Two tests run the tokenizer and the line splitter against simple reference
// versions on seeded random input.
class CmdTest : public ConsoleTest
{
};

/* ---- line splitting ------------------------------------------------------ */

TEST_F(CmdTest, SplitsLinesAtSeparatorsOutsideQuotesAndDropsComments)
{
	struct Row
	{
		const char *text;
		Lines expect;
	};
	// One expected entry stands for one "rec" line that ran. Braces, parentheses, commas and
	// single quotes are tokens of their own even without spaces, so {a} (b),'c' arrives as ten
	// arguments. The last row shows that an unknown command does not stop the lines after it.
	const Row rows[] = {
		{ "rec a;rec b", { "a", "b" } },
		{ "rec \"a;b\"", { "a;b" } },
		{ "rec a // b; rec c", { "a" } },
		{ "rec a//b", { "a//b" } },
		{ "// only a comment\nrec after", { "after" } },
		{ "rec a\r\nrec b", { "a", "b" } },
		{ "rec a\rrec b", { "a", "b" } },
		{ "rec a;;rec b", { "a", "b" } },
		{ "rec \"open\nrec b", { "open", "b" } },      /* quotes do not continue a line */
		{ "rec \"x\\\";y\";rec z", { "x\";y", "z" } }, /* an escaped quote keeps the quotes open */
		{ "rec {a} (b),'c'", { "{|a|}|(|b|)|,|'|c|'" } },
		{ "  \t rec   spaced   words  ", { "spaced|words" } },
		{ "nosuchcommand x;rec still", { "still" } },
	};

	for (const Row &row : rows)
	{
		recorded.clear();
		Run(row.text);
		EXPECT_EQ(recorded, row.expect) << "text: " << row.text;
	}
}

TEST_F(CmdTest, OverlongLineIsDroppedWithWarningAndTheNextLineRuns)
{
	const std::string fits = "rec " + std::string(1019, 'x');    /* 1023 characters */
	const std::string toolong = "rec " + std::string(1020, 'y'); /* 1024 characters */

	ASSERT_EQ(fits.size(), 1023u);
	EXPECT_THAT(Run(fits + "\n"), Not(HasSubstr("overlong")));
	ASSERT_EQ(recorded.size(), 1u);
	EXPECT_EQ(recorded[0].size(), 1019u);

	recorded.clear();
	// One character more than the line that just ran: the whole line is dropped, not cut, and
	// reading resumes after its line feed.
	EXPECT_THAT(Run(toolong + "\nrec next"), HasSubstr("Console input buffer had an overlong line. Ignored."));
	EXPECT_EQ(recorded, Lines({ "next" }));

	/* a comment counts toward the length */
	recorded.clear();
	// The command itself is only five characters, but with "// " and the 1020 'c' the line has
	// 1029, so the length is judged before the comment is taken off.
	EXPECT_THAT(Run("rec a // " + std::string(1020, 'c') + "\nrec next"), HasSubstr("overlong"));
	EXPECT_EQ(recorded, Lines({ "next" }));
}

TEST_F(CmdTest, BufferTakesAtMost32767BytesAndDropsWholeTexts)
{
	// "rec end;" takes 8 bytes and the semicolons the other 32759, which fills the buffer to its
	// last byte. The command stands in front so that its result shows whether the refused texts
	// disturbed what was already waiting.
	std::string filler(32767 - 8, ';');
	filler = "rec end;" + filler;
	ASSERT_EQ(filler.size(), 32767u);

	Cbuf_AddText(filler.c_str());
	EXPECT_EQ(Printed(), "");

	Cbuf_AddText("rec lost");
	EXPECT_THAT(Printed(), HasSubstr("Cbuf_AddText: overflow"));
	Cbuf_InsertText("rec lost");
	EXPECT_THAT(Printed(), HasSubstr("Cbuf_InsertText: overflow"));

	Cbuf_Execute();
	EXPECT_EQ(recorded, Lines({ "end" }));

	recorded.clear();
	// The text opens with a complete command, so an empty recorded proves that a text which does
	// not fit is refused as a whole and not run up to the point where space ended.
	std::string huge = "rec big;" + std::string(40000, 'x');
	EXPECT_THAT(Run(huge), HasSubstr("Cbuf_AddText: overflow"));
	EXPECT_TRUE(recorded.empty());
}

TEST_F(CmdTest, InsertedTextRunsBeforeWaitingText)
{
	Cbuf_AddText("rec second\n");
	Cbuf_InsertText("rec first\n");
	Cbuf_Execute();
	EXPECT_EQ(recorded, Lines({ "first", "second" }));
}

/* ---- tokenizing ------------------------------------------------------------ */

TEST_F(CmdTest, TokenizerLimitsAndRestOfLine)
{
	std::string words = "w0";
	// The loop makes 81 words, w0 to w80. Only 80 are kept, so the last valid index is 79, and an
	// index outside the range yields an empty string that a handler can read without checking
	// Cmd_Argc first.
	for (int i = 1; i <= 80; i++)
		words += " w" + std::to_string(i);

	Cmd_TokenizeString(words.c_str());
	EXPECT_EQ(Cmd_Argc(), 80);
	EXPECT_STREQ(Cmd_Argv(79), "w79");
	EXPECT_STREQ(Cmd_Argv(80), "");
	EXPECT_STREQ(Cmd_Argv(-1), "");

	Cmd_TokenizeString("say hello  \"big phrase\"");
	EXPECT_EQ(Cmd_Argc(), 3);
	// Cmd_Args gives the rest of the line as it was typed, with its double space and quotes, while
	// Cmd_Argv gives the word with the quotes removed.
	EXPECT_STREQ(Cmd_Args(), "hello  \"big phrase\"");
	EXPECT_STREQ(Cmd_Argv(2), "big phrase");

	Cmd_TokenizeString("say");
	// With nothing after the command the result is null, not an empty string, so a handler has to
	// test it before using it as text.
	EXPECT_EQ(Cmd_Args(), nullptr);

	Cmd_TokenizeString("first line\nsecond line");
	EXPECT_EQ(Cmd_Argc(), 2);

	Cmd_TokenizeString(NULL);
	EXPECT_EQ(Cmd_Argc(), 0);

	/* a token longer than the token buffer is cut, not overrun */
	std::string giant = "rec " + std::string(40000, 'g');
	Cmd_TokenizeString(giant.c_str());
	// Two arguments, not three or more: the part of the long word that does not fit is consumed
	// with it and does not come back as another token. The length is one below MAX_CMD_TOKEN
	// because of the terminator.
	EXPECT_EQ(Cmd_Argc(), 2);
	EXPECT_EQ(strlen(Cmd_Argv(1)), (size_t)MAX_CMD_TOKEN - 1);
}

TEST_F(CmdTest, ExecuteStringRunsOnlyTheFirstLine)
{
	Cmd_ExecuteString("rec one\nrec two", src_command);
	EXPECT_EQ(recorded, Lines({ "one" }));
}

/* a handler that runs console text itself keeps its own arguments */
static std::vector<std::string> outer_seen;

// Samples its first argument before any nesting, after a line run directly and after one run
// through the buffer. Both ways put other arguments in force for a while, and the last sample adds
// the count and the raw rest of the line to show that these come back too.
static void Outer_f(void)
{
	outer_seen.push_back(Cmd_Argv(1));
	Cmd_ExecuteString("rec inner x y z", src_command);
	outer_seen.push_back(Cmd_Argv(1));
	Cbuf_AddText("rec queued a b\n");
	Cbuf_Execute();
	outer_seen.push_back(std::string(Cmd_Argv(1)) + "/" + std::to_string(Cmd_Argc()) + "/" + Cmd_Args());
}

TEST_F(CmdTest, NestedExecutionKeepsTheOuterArguments)
{
	outer_seen.clear();
	Cmd_AddCommand("outer", Outer_f, "");
	Run("outer mine two");
	EXPECT_EQ(outer_seen, Lines({ "mine", "mine", "mine/3/mine two" }));
	EXPECT_EQ(recorded, Lines({ "inner|x|y|z", "queued|a|b" }));
}

/* a text longer than any buffer line keeps its tokens in a pool block of
   its own; the pointers a handler took stay readable through nested lines
   of either kind, two deep */
static std::string keep_inner, keep_deep;
static std::vector<std::string> keep_seen;

static void Deep_f(void)
{
	Cmd_ExecuteString(keep_deep.c_str(), src_command);
}

// Makes two separate checks after the nested line. "kept" means the old pointers still read the
// same text, which fails if the storage was reused; "same" means a new lookup returns the same
// addresses, which fails if the arguments were restored by copying them elsewhere.
static void Keep_f(void)
{
	const char *first = Cmd_Argv(1), *last = Cmd_Argv(Cmd_Argc() - 1), *rest = Cmd_Args();
	const std::string was = std::string(first) + "/" + last + "/" + rest;

	Cmd_ExecuteString(keep_inner.c_str(), src_command);
	keep_seen.push_back(std::string(first) + "/" + last + "/" + rest == was ? "kept" : "clobbered");
	keep_seen.push_back(Cmd_Argv(1) == first && Cmd_Args() == rest ? "same" : "moved");
}

TEST_F(CmdTest, NestedLinesOfAnyLengthLeaveTheOuterArgumentsInPlace)
{
	const std::string pad(3000, 'p');
	struct Row
	{
		const char *what;
		std::string outer, inner, deep, recorded;
	};
	const Row rows[] = {
		{ "short in short", "keep a b", "deep x", "rec y z", "y|z" },
		{ "long in short", "keep a " + pad, "deep x " + pad, "rec y " + pad, "y|" + pad },
		{ "short in long", "keep a b", "deep x " + pad, "rec y z", "y|z" },
		{ "long in long", "keep a " + pad, "deep x", "rec y " + pad, "y|" + pad },
	};
	Cmd_AddCommand("keep", Keep_f, "");
	Cmd_AddCommand("deep", Deep_f, "");

	for (const Row &row : rows)
	{
		const uint32_t before = ((mempool_t *)com.mempool)->totalsize;

		keep_seen.clear();
		recorded.clear();
		// Both handlers read these strings when they run, and the console works on their
		// characters while lines are nested, so they are set before the outer line starts and left
		// alone until it returns.
		keep_inner = row.inner;
		keep_deep = row.deep;
		Cmd_ExecuteString(row.outer.c_str(), src_command);
		EXPECT_EQ(keep_seen, Lines({ "kept", "same" })) << row.what;
		EXPECT_EQ(recorded, Lines({ row.recorded })) << row.what;
		EXPECT_EQ(((mempool_t *)com.mempool)->totalsize, before) << row.what << ": a line's block outlives it";
	}
}

static cmd_source_t source_after;

// After "if 0" the ':' prefix makes this line fail its condition, so it is discarded before any
// handler runs. That path has to put cmd_source back as well; otherwise src_client would stay in
// force for the caller.
static void NestedDropped_f(void)
{
	Cmd_ExecuteString(":rec dropped", src_client);
	source_after = cmd_source;
}

TEST_F(CmdTest, DroppedNestedLineGivesTheCallerItsSourceBack)
{
	Cvar_Set("cmd_scripting", "1");
	Cmd_AddCommand("nested", NestedDropped_f, "");
	// "nested" has no prefix, so the false condition does not hold it back, only the line it runs
	// itself.
	Run("if 0\nnested");
	EXPECT_EQ(source_after, src_command);
	EXPECT_TRUE(recorded.empty());
}

/* an abort out of nested lines, as Host_Error makes one: the frame's abort
   point calls Cmd_ResetExecution */
static sigjmp_buf abort_point;
static std::string nest_inner; /* the line "nest" runs */

// Leaves every active Cmd_ExecuteString call without returning through it, so whatever those calls
// would have restored or freed on the way out is still pending when the jump lands.
static void Jump_f(void)
{
	siglongjmp(abort_point, 1);
}

// Keeps no local object with a destructor, because siglongjmp runs none, and takes its text from a
// static string that is still there after the jump.
static void Nest_f(void)
{
	Cmd_ExecuteString(nest_inner.c_str(), src_client);
}

/* the jump lands here, so no local of the test lives across it */
static void RunUntilTheJump(const std::string &line)
{
	// The first return of sigsetjmp is 0 and runs the line; the jump makes it return 1, which
	// skips the line and leaves the function. The call has to be made from here, since a jump to a
	// function that has already returned is undefined. The second argument 0 means the signal mask
	// is not saved.
	if (!sigsetjmp(abort_point, 0))
		Cmd_ExecuteString(line.c_str(), src_command);
}

TEST_F(CmdTest, ResetAfterAnAbortGivesBackTheOutermostStateAndFreesTheRest)
{
	const std::string pad(3000, 'p'); /* longer than a buffer line: its tokens take a pool block */
	struct Row
	{
		const char *what;
		std::string top, outer, inner;
	};
	const Row rows[] = {
		{ "short lines", "top a b", "nest outer", "jump inner x" },
		{ "long lines", "top a " + pad, "nest outer " + pad, "jump inner " + pad },
		{ "long top, short nested", "top a " + pad, "nest outer", "jump inner x" },
		{ "short top, long nested", "top a b", "nest outer " + pad, "jump inner " + pad },
	};
	Cmd_AddCommand("jump", Jump_f, "");
	Cmd_AddCommand("nest", Nest_f, "");

	for (const Row &row : rows)
	{
		// Repeating the abort shows whether a reset leaves something behind that only disturbs the
		// next one, such as a wrong nesting depth or a block that is still held.
		for (int round = 0; round < 3; round++)
		{
			/* what was in force before the outermost line, e.g. a tokenized request */
			Cmd_TokenizeString(row.top.c_str());
			const char *top_arg = Cmd_Argv(1);
			// Measured after the top line is tokenized, because a long top line has a block that
			// must survive the reset. Only what the nested lines took on top of it should be gone
			// afterwards.
			const uint32_t held = ((mempool_t *)com.mempool)->totalsize;
			// Differs from src_command, which the outer line uses, and from src_client, which the
			// nested one uses, so finding it after the reset shows that the outermost state came
			// back and not one of the levels between.
			cmd_source = src_server;
			nest_inner = row.inner;

			RunUntilTheJump(row.outer);
			ASSERT_STREQ(Cmd_Argv(1), "inner") << "the jump leaves the innermost line in force";

			Cmd_ResetExecution();
			EXPECT_EQ(Cmd_Argc(), 3) << row.what << ", round " << round;
			EXPECT_EQ(Cmd_Argv(1), top_arg) << row.what;
			EXPECT_STREQ(top_arg, "a") << row.what;
			EXPECT_EQ(cmd_source, src_server) << row.what;
			EXPECT_EQ(((mempool_t *)com.mempool)->totalsize, held) << row.what << ": a half-run line's arguments leak";
		}
	}

	/* nothing half-run is left: the next line has its own arguments and gives the top ones back */
	Cmd_TokenizeString("top a b");
	// With no line half-run the reset has to leave the current tokens alone: after Run has put its
	// own arguments in force and taken them away again, argument 1 is still "a".
	Cmd_ResetExecution();
	Run("rec next line");
	EXPECT_EQ(recorded, Lines({ "next|line" }));
	EXPECT_STREQ(Cmd_Argv(1), "a");
	Cmd_TokenizeString(NULL);
}

/* ---- the fast paths against the plain ones they replace ------------------------ */

/* the tokenizer as it was: each token read into one big buffer, then copied */
struct RefTokens
{
	std::vector<std::string> argv;
	const char *args = nullptr;
};

// Collects the tokens of one line. The check for a line end comes before each call because
// COM_ParseFile treats a line feed as plain white space and would read on into the next line.
static RefTokens RefTokenize(const char *text)
{
	static char token[MAX_CMD_TOKEN];
	RefTokens out;

	for (;;)
	{
		// The cast matters where char is signed: a byte such as 0xc3 would be negative, compare as
		// less than a space and be skipped as white space.
		while (*text && (byte)*text <= ' ' && *text != '\n' && *text != '\r')
			text++;
		if (*text == '\n' || *text == '\r' || !*text)
			return out;
		// Set when exactly one token has been read, so it points at the second word in the source
		// text. It is also set when only a comment follows the command, although no second token
		// comes of it.
		if (out.argv.size() == 1)
			out.args = text;
		text = COM_ParseFile((char *)text, token, sizeof(token));
		if (!text)
			return out;
		// Words beyond the limit are still parsed, then thrown away.
		if (out.argv.size() < MAX_CMD_TOKENS)
			out.argv.push_back(token);
	}
}

/* a random text of console words: quotes, escapes, comments, separators,
   single-character tokens, control and high bytes; now and then a word past
   the token limit or more words than a line keeps */
static std::string RandomConsoleText(std::mt19937 &rng, size_t length)
{
	static const char *const pieces[] = { "a", "word", " ", "  ", "\t", "\"", "\\\"", "\\", "//", "/", ";", "\n", "\r",
		"{", "}", "(", ")", "'", ",", "\x01", "\x7f", "\xc3\xa9", "$x", ":", "\"quoted text\"" };
	std::string text;

	// About one text in 40 opens with a word too long for a token, and the " after" behind it
	// shows whether reading resumes at the right place. The next step can add too many words to
	// the same text, and either may exceed the requested length.
	if (rng() % 40 == 0)
		text = "w " + std::string(MAX_CMD_TOKEN + rng() % 100, 'g') + " after";
	if (rng() % 40 == 0)
		for (int i = 0; i < MAX_CMD_TOKENS + 10; i++)
			text += "t ";
	while (text.size() < length)
		text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
	return text;
}

TEST_F(CmdTest, TokenizerAgreesWithThePlainOneOnRandomTexts)
{
	// The fixed seed makes each run produce the same texts, so the round number in a failure
	// message is enough to reach the failing text again.
	std::mt19937 rng(77);
	const uint32_t before = ((mempool_t *)com.mempool)->totalsize;

	for (int round = 0; round < 3000; round++)
	{
		/* lengths on both sides of a buffer line, at any alignment */
		size_t length = rng() % 3 ? rng() % 1200 : 1000 + rng() % 60;
		// Up to 15 'x' and a zero byte in front move the start of the text 1 to 16 bytes into the
		// string, which varies its alignment. The first zero byte found is the separator, as the
		// filler has none.
		std::string buffer = std::string(rng() % 16, 'x') + '\0' + RandomConsoleText(rng, length);
		const char *text = buffer.c_str() + buffer.find('\0') + 1;

		RefTokens ref = RefTokenize(text);
		Cmd_TokenizeString(text);
		ASSERT_EQ(Cmd_Argc(), (int)ref.argv.size()) << "round " << round;
		for (int i = 0; i < Cmd_Argc(); i++)
			ASSERT_EQ(std::string(Cmd_Argv(i)), ref.argv[i]) << "round " << round << " argument " << i;
		// Compares addresses, not text. Both tokenizers read the same buffer, so the rest of the
		// line has to begin at the very same byte.
		ASSERT_EQ(Cmd_Args(), ref.args) << "round " << round;
	}
	// Drops the tokens of the last round first, since a long text may still hold a pool block that
	// would count as a leak.
	Cmd_TokenizeString(NULL);
	EXPECT_EQ(((mempool_t *)com.mempool)->totalsize, before) << "a block outlives its tokens";
}

/* the line splitter as it was: one byte at a time through every test */
static int RefScanLine(const byte *text, int size, int *comment)
{
	qboolean quotes = false;
	int i;

	*comment = -1;
	// Returns the index of the byte that ends the line, or size if there is none, and stores where
	// a comment starts, or -1. For "a // b;c\nd" the comment is at 2 and the result is 8: the ';'
	// at 6 lies inside the comment and ends nothing.
	for (i = 0; i < size; i++)
	{
		byte c = text[i];

		if (*comment >= 0)
		{
			if (c == '\r' || c == '\n')
				break;
			continue;
		}
		if (c == '"')
		{
			quotes = !quotes;
			continue;
		}
		if (quotes)
		{
			// Inside quotes only a line end stops the scan; a ';' is ordinary text there.
			if (c == '\r' || c == '\n')
				break;
			// Steps over the escaped character so that \" does not close the quotes. A doubled
			// backslash is taken as a pair too, so a quote right after it does close them. The
			// test against size keeps the look ahead inside the text.
			if (c == '\\' && i + 1 < size && (text[i + 1] == '"' || text[i + 1] == '\\'))
				i++;
			continue;
		}
		// Two slashes open a comment only at the start or after a byte no greater than a space, so
		// "a//b" stays one word.
		if (c == '/' && i + 1 < size && text[i + 1] == '/' && (i == 0 || text[i - 1] <= ' '))
		{
			*comment = i++;
			continue;
		}
		if (c == ';' || c == '\r' || c == '\n')
			break;
	}
	return i;
}

TEST_F(CmdTest, LineSplitterAgreesWithThePlainOneOnRandomBytes)
{
	// Holds the bytes the splitter acts on, mixed with ones it must treat as plain, among them 0
	// and 0xff. A zero byte does not end the scan; only size does.
	static const byte alphabet[] = { 'a', ' ', '\t', '"', '\\', '/', ';', '\r', '\n', 0, 1, 0x7f, 0xff, '0', '?' };
	std::mt19937 rng(99);
	std::vector<byte> bytes(600);

	for (int round = 0; round < 20000; round++)
	{
		/* a run of one kind now and then, so quotes and comments get long */
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = rng() % 8 ? alphabet[rng() % sizeof(alphabet)] : 'a';
		// The offset is at most 63 and the size at most 535, so the range ends by byte 598 of 600.
		// A size of 0 can come up and tests the empty text.
		int offset = (int)(rng() % 64), size = (int)(rng() % (bytes.size() - 64));
		int comment, refcomment;
		int got = Cbuf_ScanLine(bytes.data() + offset, size, &comment);
		int want = RefScanLine(bytes.data() + offset, size, &refcomment);
		ASSERT_EQ(got, want) << "round " << round;
		ASSERT_EQ(comment, refcomment) << "round " << round;
	}
}

/* ---- dispatch and registration ----------------------------------------------- */

TEST_F(CmdTest, AliasWinsOverCommandAndVariable)
{
	Cvar_Get("samename", "1", 0, "");
	Run("alias samename rec from-alias");
	// If the variable were looked up before the alias, this line would set it to 5; the check
	// below finds it still at 1.
	Run("samename 5");
	EXPECT_EQ(recorded, Lines({ "from-alias" }));
	EXPECT_STREQ(Cvar_VariableString("samename"), "1");

	// Nothing is printed, since the alias now answers to "echo" and runs "rec" in place of the
	// built-in command.
	EXPECT_EQ(Run("alias echo rec shadowed\necho x"), "");
	EXPECT_EQ(recorded, Lines({ "from-alias", "shadowed" }));
}

TEST_F(CmdTest, RegistrationRefusesTakenNamesIgnoringCase)
{
	Cmd_AddCommand("Echo", Cmd_Null_f, "");
	EXPECT_THAT(Printed(), HasSubstr("Cmd_AddCommand: Echo already defined"));

	Cvar_Get("somevar", "1", 0, "");
	Cmd_AddGameCommand("SOMEVAR", Cmd_Null_f);
	EXPECT_THAT(Printed(), HasSubstr("Cmd_AddGameCommand: SOMEVAR already defined as a var"));
	EXPECT_FALSE(Cmd_Exists("somevar"));

	// Removal needs the exact spelling, unlike registration: "ECHO" leaves the command in place
	// and "echo" takes it out.
	Cmd_RemoveCommand("ECHO");
	EXPECT_TRUE(Cmd_Exists("echo"));
	Cmd_RemoveCommand("echo");
	EXPECT_FALSE(Cmd_Exists("echo"));

	/* a variable may not take a command's name either */
	EXPECT_EQ(Cvar_Get("REC", "1", 0, ""), nullptr);
	EXPECT_THAT(Printed(), HasSubstr("Cvar_Get: REC is a command"));
}

TEST_F(CmdTest, CommandListStaysSortedAndUnlinkRemovesAGroup)
{
	Cmd_AddGameCommand("zz_game", Cmd_Null_f);
	Cmd_AddGameCommand("aa_game", Cmd_Null_f);
	Cmd_AddClientCommand("mm_client", Cmd_Null_f);

	std::vector<std::string> names;
	// The names were added out of order, zz_game before aa_game, so a sorted walk shows that each
	// was put in its place on insertion.
	for (cmd_t *c = Cmd_GetFirstFunctionHandle(); c; c = Cmd_GetNextFunctionHandle(c))
		names.push_back(Cmd_GetName(c));
	EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

	Cvar_FullSet("host_gameloaded", "1", CVAR_INIT);
	Cmd_Unlink(CMD_EXTDLL);
	EXPECT_THAT(Printed(), HasSubstr("Can't unlink commands while game is loaded"));
	EXPECT_TRUE(Cmd_Exists("zz_game"));

	Cvar_FullSet("host_gameloaded", "0", CVAR_INIT);
	// Only the group given by the flag goes. The client command and the built-in one stay, and the
	// name lookup used by BaseCmd_Find has to forget the removed commands along with the list.
	Cmd_Unlink(CMD_EXTDLL);
	EXPECT_FALSE(Cmd_Exists("zz_game"));
	EXPECT_FALSE(Cmd_Exists("aa_game"));
	EXPECT_TRUE(Cmd_Exists("mm_client"));
	EXPECT_TRUE(Cmd_Exists("echo"));
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "aa_game"), nullptr);
}

/* ---- aliases ------------------------------------------------------------------ */

TEST_F(CmdTest, AliasDefinitionAndExpansion)
{
	// The unquoted ';' ends the definition, so x holds only "rec a" and "rec b" runs at once as a
	// line of its own.
	Run("alias x rec a; rec b");
	EXPECT_EQ(recorded, Lines({ "b" }));

	recorded.clear();
	Run("x");
	EXPECT_EQ(recorded, Lines({ "a" }));

	recorded.clear();
	// Quotes keep the ';' in the alias text, which gives two lines when y runs. Both come before
	// "rec after", because the expansion goes in front of the text still waiting.
	Run("alias y \"rec c; rec d\"\ny\nrec after");
	EXPECT_EQ(recorded, Lines({ "c", "d", "after" }));

	/* redefining keeps the place in the list and replaces the text */
	cmdalias_t *first = Cmd_AliasGetList();
	Run("alias x rec changed");
	// The head of the list is y, the alias defined last. Removing x and adding it anew would have
	// put x there instead.
	EXPECT_EQ(Cmd_AliasGetList(), first);
	recorded.clear();
	Run("x");
	EXPECT_EQ(recorded, Lines({ "changed" }));

	/* alias with no text is just a line feed */
	Run("alias empty");
	const cmdalias_t *empty = Cmd_AliasGetList();
	while (empty && strcmp(empty->name, "empty"))
		empty = empty->next;
	ASSERT_NE(empty, nullptr);
	// The stored text carries its own line feed, so that an expansion cannot run together with the
	// text it is inserted in front of.
	EXPECT_STREQ(empty->value, "\n");

	EXPECT_THAT(Run("alias " + std::string(32, 'n') + " rec x"), HasSubstr("Alias name is too long"));
	EXPECT_THAT(Run("alias"), HasSubstr("Current alias commands:"));
}

TEST_F(CmdTest, AliasNamesDifferingInCaseAreSeparate)
{
	Run("alias Foo rec 1;alias foo rec 2");
	recorded.clear();
	// Lookup ignores case and finds the earlier of the two, while unalias goes by exact case.
	// Removing foo therefore leaves Foo, which still answers to "foo".
	Run("FOO");
	EXPECT_EQ(recorded, Lines({ "1" })); /* the earlier definition */

	Run("unalias foo");
	recorded.clear();
	Run("foo");
	EXPECT_EQ(recorded, Lines({ "1" }));

	// A name that is not found is reported and skipped; Foo, named after it, is still removed.
	EXPECT_THAT(Run("unalias nothere Foo"), HasSubstr("unalias: nothere alias not found"));
	recorded.clear();
	Run("foo");
	EXPECT_TRUE(recorded.empty());
	EXPECT_THAT(Run("unalias"), HasSubstr("Usage: unalias alias1 [alias2 ...]"));
}

TEST_F(CmdTest, AliasTextIsCutToTheLineLimitAndStillEndsWithLineFeed)
{
	/* longer than any console line can carry: only a direct call gets here */
	const std::string line = "alias long " + std::string(1010, 'v') + " " + std::string(50, 'w');
	Cmd_ExecuteString(line.c_str(), src_command);
	const cmdalias_t *a = Cmd_AliasGetList();
	ASSERT_NE(a, nullptr);
	// The text is 1010 'v', a space and 50 'w', 1061 characters in all. The first 1022 are kept
	// and the line feed takes index 1022, so index 1021 falls among the 'w'.
	EXPECT_EQ(strlen(a->value), 1023u);
	EXPECT_EQ(a->value[1022], '\n');
	EXPECT_EQ(a->value[1021], 'w');
}

TEST_F(CmdTest, SelfQueueingAliasIsCutOffAndTheServerGoesOn)
{
	// The alias expands to its own name, so each line that runs queues another and the buffer
	// would not become empty. The line count ends the run, and the next Run shows that the buffer
	// still works.
	EXPECT_THAT(Run("alias a a;a"), HasSubstr("more than 10000 lines"));
	recorded.clear();
	Run("rec alive");
	EXPECT_EQ(recorded, Lines({ "alive" }));
}

/* ---- wait ----------------------------------------------------------------------- */

TEST_F(CmdTest, WaitLeavesTheRestForTheNextRun)
{
	Run("rec a;wait;rec b;wait;rec c");
	EXPECT_EQ(recorded, Lines({ "a" }));
	Cbuf_Execute();
	EXPECT_EQ(recorded, Lines({ "a", "b" }));
	Cbuf_Execute();
	EXPECT_EQ(recorded, Lines({ "a", "b", "c" }));

	/* a wait outside the buffer stops the next run after its first line */
	recorded.clear();
	// With no buffer run to stop, the request stays pending until the next one, which ends after
	// "rec x" and leaves "rec y" waiting.
	Cmd_ExecuteString("wait", src_command);
	Run("rec x;rec y");
	EXPECT_EQ(recorded, Lines({ "x" }));
}

/* ---- scripting ---------------------------------------------------------------------- */

TEST_F(CmdTest, DollarSubstitutionOnlyWithScripting)
{
	Cvar_Get("rcon_password", "hunter2", CVAR_PROTECTED, "");
	Cvar_Get("a", "1", 0, "");

	// Without cmd_scripting a '$' is ordinary text and a leading ':' is not a condition prefix, so
	// ":rec x" runs nothing.
	Run("rec $sv_cheats;:rec x");
	EXPECT_EQ(recorded, Lines({ "$sv_cheats" }));

	Cvar_Set("cmd_scripting", "1");
	struct Row
	{
		const char *text;
		const char *expect;
	};
	// A doubled or escaped '$' yields a plain one, and a '$' directly after an expanded value is
	// kept as text. An unknown name expands to nothing, and so does a protected variable, whose
	// value must not reach a command line.
	const Row rows[] = {
		{ "rec $sv_cheats", "0" },
		{ "rec $$sv_cheats", "$sv_cheats" },
		{ "rec \\$sv_cheats", "$sv_cheats" },
		{ "rec $nosuchvar.", "." },
		{ "rec $a$a", "1$a" },
		{ "rec \"$a\"", "1" },
		{ "rec x$rcon_password.y", "x.y" },
		{ "rec $", "" },
	};
	for (const Row &row : rows)
	{
		recorded.clear();
		Run(row.text);
		ASSERT_EQ(recorded.size(), 1u) << row.text;
		EXPECT_EQ(recorded[0], row.expect) << "text: " << row.text;
	}

	/* expansion is cut at the line limit */
	Cvar_Get("big", std::string(600, 'b').c_str(), 0, "");
	recorded.clear();
	Run("rec $big $big");
	ASSERT_EQ(recorded.size(), 1u);
	// Full expansion would take 4 + 600 + 1 + 600 = 1205 characters. The cut at 1023 leaves 418 of
	// the second value, so recorded has 600 + 1 + 418 = 1019.
	EXPECT_EQ(recorded[0].size(), 1023u - 4); /* "rec " and the rest, one separator counted */
}

TEST_F(CmdTest, IfSetsTheConditionBit)
{
	Cvar_Set("cmd_scripting", "1");
	struct Row
	{
		const char *args;
		bool set;
	};
	// Operands that are numbers compare by value, so 1 equals 1.0, and other words compare as
	// text. A single operand is true unless it is zero; two operands without a third, or an empty
	// operator, give false.
	const Row rows[] = {
		{ "1 = 1.0", true },
		{ "0 = 0.0", false },
		{ "abc = abc", true },
		{ "abc == abc", true },
		{ "abc = abd", false },
		{ "abc != abd", true },
		{ "abc != abc", false },
		{ "2 >= 2", true },
		{ "2 <= 1", false },
		{ "3 > 2", true },
		{ "3 < 2", false },
		{ "1 < 2", true },
		{ "5", true },
		{ "0", false },
		{ "a b", false },
		{ "1 \"\" 1", false },
		{ "1 x= 1", true },
	};
	for (const Row &row : rows)
	{
		recorded.clear();
		// The ':' line runs only if the condition bit is set, which makes the result of "if"
		// visible in recorded.
		Run(std::string("if ") + row.args + "\n:rec yes");
		EXPECT_EQ(!recorded.empty(), row.set) << "if " << row.args;
	}
	EXPECT_THAT(Run("if"), HasSubstr("Usage: if <op1> [ <operator> <op2> ]"));
}

TEST_F(CmdTest, ConditionPrefixesElseAndNesting)
{
	Cvar_Set("cmd_scripting", "1");
	Run("if 0\n:rec x\n::rec y\nelse\n:rec z");
	EXPECT_EQ(recorded, Lines({ "z" }));

	recorded.clear();
	// The number of colons before "if" selects the bit it sets. "if 1" sets level 0 and ":if 0"
	// clears level 1, so "::rec no" is dropped; ":else" turns level 1 on and "::rec yes" runs. The
	// last "else" turns level 0 off, which drops the final line.
	Run("if 1\n:if 0\n::rec no\n:else\n::rec yes\nelse\n:rec outer-else");
	EXPECT_EQ(recorded, Lines({ "yes" }));
}

TEST_F(CmdTest, ConditionBitIndexWrapsAt64)
{
	Cvar_Set("cmd_scripting", "1");
	for (int level = 0; level < 64; level++)
		Run(std::string(level, ':') + "if 1");

	// A line runs only if the bit for each of its colons is set. The loop has set all 64, and
	// colons 65 to 100 test bits 0 to 35 again.
	Run(std::string(100, ':') + "rec deep");
	EXPECT_EQ(recorded, Lines({ "deep" }));

	Run(std::string(64, ':') + "if 0"); /* level 64 is bit 0 */
	recorded.clear();
	Run(":rec dropped");
	EXPECT_TRUE(recorded.empty());
}

/* ---- built-in commands ---------------------------------------------------------------- */

TEST_F(CmdTest, EchoPrintsItsArguments)
{
	EXPECT_EQ(Run("echo a \"b c\""), "a b c \n");
	EXPECT_EQ(Run("echo"), "\n");
}

TEST_F(CmdTest, CmdlistFiltersAndFooters)
{
	Cmd_AddCommand("sv_one", Cmd_Null_f, "first");
	Cmd_AddCommand("sv_two", Cmd_Null_f, "second");
	Cmd_AddCommand("@hidden_map", Cmd_Null_f, "hidden");
	Cmd_AddCommand("maps", Cmd_Null_f, "list maps");

	std::string out = Run("cmdlist sv_");
	EXPECT_THAT(out, HasSubstr("sv_one"));
	EXPECT_THAT(out, HasSubstr("\n2 commands beginning with \"sv_\"\n"));

	// "@hidden_map" fits the pattern too, but a name starting with '@' is neither listed nor
	// counted, hence the singular in the footer.
	out = Run("cmdlist *map*");
	EXPECT_THAT(out, HasSubstr("maps"));
	EXPECT_THAT(out, Not(HasSubstr("@hidden_map")));
	EXPECT_THAT(out, HasSubstr("\n1 command matching \"*map*\"\n"));

	int total = 0, hidden = 0;
	for (cmd_t *c = Cmd_GetFirstFunctionHandle(); c; c = Cmd_GetNextFunctionHandle(c))
	{
		total++;
		if (Cmd_GetName(c)[0] == '@')
			hidden++;
	}
	ASSERT_EQ(hidden, 2); /* "@unlink" and ours */
	out = Run("cmdlist");
	// The two footers count differently: the total includes the '@' commands, the other number
	// leaves them out.
	EXPECT_THAT(out, HasSubstr(std::to_string(total) + " total commands\n"));
	EXPECT_THAT(out, HasSubstr("\n" + std::to_string(total - hidden) + " commands\n"));
}

TEST_F(CmdTest, AproposSearchesNamesAndDescriptionsIgnoringCase)
{
	Cvar_Get("mp_timelimit", "20", 0, "minutes per MAP");
	Cvar_Get("rcon_password", "hunter2", CVAR_PROTECTED, "remote console password");
	Cmd_AddCommand("changelevel", Cmd_Null_f, "go to the next Map");
	Run("alias nextmap rec go");

	std::string out = Run("apropos map");
	EXPECT_THAT(out, HasSubstr("cvar ^3mp_timelimit^7 is \"20\" [\"20\"] minutes per MAP"));
	EXPECT_THAT(out, HasSubstr("command ^2changelevel^7: go to the next Map"));
	EXPECT_THAT(out, HasSubstr("alias ^5nextmap^7: rec go"));
	// One hit of each kind: the variable by its description, the command by its description and
	// the alias by its name.
	EXPECT_THAT(out, HasSubstr("\n3 results\n"));

	/* an alias is found by its text as well */
	Run("alias bounce \"rec jump\"");
	EXPECT_THAT(Run("apropos jump"), HasSubstr("alias ^5bounce^7: rec jump\n"));

	out = Run("apropos password");
	EXPECT_THAT(out, HasSubstr("rcon_password"));
	EXPECT_THAT(out, Not(HasSubstr("hunter2")));
	EXPECT_THAT(Run("apropos"), HasSubstr("usage: apropos <string>"));
}

TEST_F(CmdTest, AliasListingsMaskSecretsInAliasTexts)
{
	Cvar_Get("rcon_password", "", CVAR_PROTECTED, "remote console password");
	struct Row
	{
		const char *define;
		const char *shown;
	};
	// Masking starts after the protected name wherever it stands: at the front, after "set" or
	// after a ';'. When the text itself defines an alias, everything behind the inner name is
	// hidden.
	const Row rows[] = {
		{ "alias pa \"rcon_password s3cr3t\"", "rcon_password ***" },
		{ "alias pb \"set rcon_password s3cr3t\"", "set rcon_password ***" },
		{ "alias pc \"echo hi; rcon_password s3cr3t\"", "echo hi; rcon_password ***" },
		{ "alias pd \"alias pe rcon_password s3cr3t\"", "alias pe ***" },
		{ "alias pf \"rec s3cr3t\"", "rec s3cr3t" }, /* no protected variable: shown as it is */
	};
	for (const Row &row : rows)
		Run(row.define);

	const std::string list = Run("alias");
	const std::string found = Run("apropos p?");
	for (const Row &row : rows)
	{
		// Skips the six characters of "alias " and takes the two-letter name. The names all start
		// with 'p', so the search for "p?" covers every row.
		const std::string name = std::string(row.define).substr(6, 2);
		EXPECT_THAT(list, HasSubstr("^2" + name + "^7 : ^3" + row.shown + "\n")) << row.define;
		EXPECT_THAT(found, HasSubstr("alias ^5" + name + "^7: " + row.shown + "\n")) << row.define;
	}
	EXPECT_EQ(list.find("rcon_password s3cr3t"), std::string::npos) << list;
	EXPECT_EQ(found.find("rcon_password s3cr3t"), std::string::npos) << found;

	/* a search by the hidden value finds only the alias that shows it */
	const std::string search = Run("apropos s3cr3t");
	// Were the aliases searched by their unmasked text, a hit would confirm the hidden value to
	// whoever guessed it, even with the listing masked.
	EXPECT_THAT(search, HasSubstr("alias ^5pf^7: rec s3cr3t\n"));
	EXPECT_THAT(search, HasSubstr("\n1 result\n"));
}

TEST_F(CmdTest, StuffcmdsInsertsThePlusGroupsOnce)
{
	static const char *argv[] = { "orvo_ds", "-dev", "5", "+rec", "a", "-5", "+5", "two words",
		"-console", "ignored", "+rec", "b", NULL };
	sys_argv = argv;
	sys_argc = 12;

	Run("stuffcmds\nrec queued-after");
	// A group runs from a '+' word to the next '+' or '-' word, but "-5" and "+5" are numbers and
	// stay arguments. "-console" ends the first group, so "ignored" belongs to none. "two words"
	// stays one argument, and the groups run ahead of the line already queued.
	EXPECT_EQ(recorded, Lines({ "a|-5|+5|two words", "b", "queued-after" }));

	recorded.clear();
	Run("stuffcmds");
	EXPECT_TRUE(recorded.empty());
	EXPECT_THAT(Run("stuffcmds now"), HasSubstr("Usage: stuffcmds : execute command line parameters"));
}

TEST_F(CmdTest, ACensoredArgumentEndsItsPlusGroup)
{
	/* the command line as a change of game leaves it; "censored" typed by the
	   operator is an ordinary word */
	static const char *argv[] = { "orvo_ds", "+rec", "PLUS", "-game", "vudud", "+rec", "b",
		"+map", "m", "+rec", "censored", "x", NULL };
	// Set only around the parse, because it changes how the command line is kept, and cleared
	// again so that later code does not see a change of game in progress.
	com.change_game = true;
	Sys_ParseCommandLine(12, argv);
	com.change_game = false;
	// A set flag makes stuffcmds do nothing, so it is cleared for the new command line.
	cmd_stuffcmdsrun = false;

	Run("stuffcmds");
	EXPECT_EQ(recorded, Lines({ "PLUS", "b", "censored|x" }));
}

/* ---- a new instance (change of game) ------------------------------------------------------ */

TEST_F(CmdTest, StartingAgainOnANewPoolForgetsTheOldInstance)
{
	// Leaves something of each kind behind: an alias, a variable, a set condition bit and, below,
	// a command and waiting text.
	Run("alias old rec x;set oldvar 1;cmd_scripting 1;if 1");
	Cmd_AddCommand("oldcmd", Cmd_Null_f, "");
	Cbuf_AddText("rec pending");

	/* what the host does for a change of game: free its pool, then start again */
	Cmd_Shutdown();
	Mem_FreePool(&com.mempool);
	// Both pointers are cleared so that nothing refers to the old instance's developer variable
	// when the console starts again.
	host_developer = NULL;
	Sys_SetDeveloperVar(NULL);
	HostTest_StartConsole("5");

	int commands = 0, vars = 0;
	for (cmd_t *c = Cmd_GetFirstFunctionHandle(); c; c = Cmd_GetNextFunctionHandle(c))
		commands++;
	for (convar_t *v = Cvar_GetList(); v; v = v->next)
		vars++;
	EXPECT_EQ(commands, 10 + 15); /* the built-in and the variable commands */
	EXPECT_EQ(vars, 4 + 1);       /* the info markers and "developer" */
	EXPECT_EQ(Cmd_AliasGetList(), nullptr);
	EXPECT_EQ(Cmd_Argc(), 0);
	// The fixture's own "rec" is among the names: it too belonged to the old instance and has to
	// be registered again.
	for (const char *name : { "old", "oldvar", "oldcmd", "rec", "cmd_scripting" })
	{
		base_command_t *cmd, *alias, *var;
		BaseCmd_FindAll(name, &cmd, &alias, &var);
		EXPECT_TRUE(!cmd && !alias && !var) << name;
	}

	/* the old buffer and condition bits are gone: nothing is left to run */
	Cvar_Get("cmd_scripting", "1", 0, "");
	// Bound to the echo handler this time, so a line that runs shows in the output. Empty output
	// for ":rec dropped" proves two things: the bit set by the old "if 1" is gone, and "rec
	// pending" is no longer waiting, as it would have printed first.
	Cmd_AddCommand("rec", Cmd_Echo_f, "");
	EXPECT_EQ(Run(":rec dropped"), "");
	EXPECT_EQ(Run("rec fresh"), "fresh \n");
}
