/*
 * test_system.cpp - the command-line store, the print fan-out (standard
 * output, remote-console redirect), developer levels, time stamps, the
 * engine log banners, the fatal path and the sleep bound.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <math.h>
#include <stdio.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "netadr.h"
#include "com_state.h"
#include "crtlib.h"
#include "system.h"
#include "server.h"
#include "print_capture.h"

namespace {
/* what Sys_Print wrote to standard output, the leading time stamp removed */
std::string StdoutOf(void (*print)(const void *), const void *arg)
{
	testing::internal::CaptureStdout();
	print(arg);
	return testing::internal::GetCapturedStdout();
}

// Takes off one "[hh:mm:ss]" stamp together with the two blanks behind it. Text that does not
// begin with a stamp comes back unchanged.
std::string Unstamped(const std::string &out)
{
	return std::regex_replace(out, std::regex("^\\[\\d\\d:\\d\\d:\\d\\d\\]  "), "");
}

// Fits Sys_Print to the void pointer callback of StdoutOf. A null argument is passed on as it is,
// which NullTextPrintsNothing relies on.
void PrintText(const void *text)
{
	Sys_Print(static_cast<const char *>(text));
}

// The tests register the address of this int, so it has static storage and outlives the test that
// set it.
int g_developer;

void SetDeveloper(int level)
{
	g_developer = level;
	Sys_SetDeveloperVar(&g_developer);
}

// Builds an argv from string literals. ptrs points into the strings of store, so the holder must
// stay alive while the parsed command line is in use, and a copied holder would still point at the
// strings of the first one.
struct ArgvHolder
{
	std::vector<std::string> store;
	std::vector<const char *> ptrs;
	// The pointers are taken only after store is complete. Taking them while the vector grows
	// would leave them dangling, since short strings keep their characters inside the moved string
	// object.
	explicit ArgvHolder(std::vector<std::string> args) : store(std::move(args))
	{
		for (auto &s : store)
			ptrs.push_back(s.c_str());
	}
	int argc() const { return (int)ptrs.size(); }
	// Gives the writable pointer array itself, so an entry replaced by the engine shows up here.
	// There is no closing null entry; argc() is the only bound.
	const char **argv() { return ptrs.data(); }
};
} // namespace

/* --- command line ------------------------------------------------------------ */

TEST(SysCommandLine, CheckParmSkipsProgramNameAndIgnoresCase)
{
	ArgvHolder a({ "-dev", "+map", "-LOG", "-dev" });
	Sys_ParseCommandLine(a.argc(), a.argv());
	// "-dev" stands at index 0 and at index 3. Index 0 is the program name and is skipped, so the
	// answer is 3, and 0 is free to mean "not found".
	EXPECT_EQ(Sys_CheckParm("-dev"), 3);
	EXPECT_EQ(Sys_CheckParm("-log"), 2);
	EXPECT_EQ(Sys_CheckParm("-console"), 0);

	ArgvHolder only({ "-dev" });
	Sys_ParseCommandLine(only.argc(), only.argv());
	EXPECT_EQ(Sys_CheckParm("-dev"), 0);
}

TEST(SysCommandLine, GetParmCopiesTheFollowingArgumentBounded)
{
	ArgvHolder a({ "orvo_ds", "-rodir", "abcde", "-last" });
	Sys_ParseCommandLine(a.argc(), a.argv());

	// Four bytes hold three characters and the terminator, so "abcde" arrives as "abc". The call
	// still reports success for a shortened value.
	char small[4] = "xyz";
	EXPECT_TRUE(_Sys_GetParmFromCmdLine("-rodir", small, sizeof(small)));
	EXPECT_STREQ(small, "abc");

	// The buffer is filled beforehand so that a failed lookup that writes to it would be noticed.
	// "-last" is present but has no argument after it, which counts as a failure just like an
	// absent switch.
	char out[16] = "untouched";
	EXPECT_FALSE(Sys_GetParmFromCmdLine("-last", out));
	EXPECT_FALSE(Sys_GetParmFromCmdLine("-absent", out));
	// "-rodir" does have a value here, so it is the missing destination alone that makes this call
	// fail.
	EXPECT_FALSE(_Sys_GetParmFromCmdLine("-rodir", NULL, 16));
	EXPECT_STREQ(out, "untouched");
}

TEST(SysCommandLine, ChangeOfGameCensorsGameAndMapArguments)
{
	// The rows pin both kinds of match, each ignoring case: whole words, so "+mapx" is left alone,
	// and the prefix "+menu_", so "+menu" without the underscore is left alone too.
	struct
	{
		const char *arg;
		bool censored;
	} rows[] = {
		{ "-game", true }, { "+GAME", true }, { "+Map", true }, { "+load", true },
		{ "+changelevel", true }, { "+mapx", false }, { "-dev", false },
		{ "+menu_main", true }, { "+MENU_x", true }, { "+menu", false },
		{ "censored", false }, /* the operator's own word is no mark */
	};
	// The program name takes index 0, so row i is found at argv index i + 1 in both passes.
	std::vector<std::string> args = { "orvo_ds" };
	for (auto &r : rows)
		args.push_back(r.arg);

	// The first pass runs without a change of game and expects no argument to be marked, not even
	// "-game" or "+map".
	ArgvHolder plain(args);
	Sys_ParseCommandLine(plain.argc(), plain.argv());
	Sys_MergeCommandLine();
	for (int i = 1; i < plain.argc(); i++)
		EXPECT_FALSE(Sys_IsCensoredArg(plain.argv()[i])) << args[i];

	com.change_game = true;
	// A second holder is built from the same args, so this pass starts with its own unmarked
	// pointers.
	ArgvHolder changed(args);
	Sys_ParseCommandLine(changed.argc(), changed.argv());
	Sys_MergeCommandLine();
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		// The pointer out of argv is passed, not the row's text. The typed word "censored" reads
		// the same as a mark and must still give 0, so the text alone cannot decide.
		EXPECT_EQ(Sys_IsCensoredArg(changed.argv()[i + 1]) != 0, rows[i].censored) << rows[i].arg;
		if (rows[i].censored)
		{
			EXPECT_STREQ(changed.argv()[i + 1], "censored") << rows[i].arg;
		}
	}
}

/* --- print fan-out ------------------------------------------------------------- */

TEST(SysPrint, StandardOutputDropsColourCodesControlBytesAndLoneReturns)
{
	// Two rows traced: in "^^1x^a" the first caret is followed by another caret and stays, "^1"
	// goes, and "^a" stays. In "x\x1D\x1Ey" code 29 takes code 30 along with it, so the "y"
	// survives. The literal with \x7f is split because a following "c" would be read as part of
	// the hex escape.
	struct
	{
		std::string in, out;
	} rows[] = {
		{ "plain\n", "plain\n" },
		{ "^1red^7 text\n", "red text\n" },
		{ "^^1x^a\n", "^x^a\n" }, /* only "^digit" is a colour code */
		{ "a\rb\n", "ab\n" },     /* a lone CR reaches the console only */
		{ "a\n\rb\n", "a\nb\n" }, /* CR right after LF is dropped */
		{ "x\x1Fyz\n", "xz\n" },  /* codes 29..31 take the next character along */
		{ "x\x1D\x1E"
		  "y\n",
			"xy\n" },
		{ "end\x1E", "end" }, /* ...but never the terminator */
		{ "tail^", "tail^" },
		/* other control bytes are dropped alone; the tab stays */
		{ "a\x1b[31mred\x1b[0m\n", "a[31mred[0m\n" },
		{ "\x1b]0;title\x07x\n", "]0;titlex\n" },
		{ "b\x01\x08\x0b\x0c\x1c\x7f"
		  "c\n",
			"bc\n" },
		{ "col\tumn\n", "col\tumn\n" },
		{ "\x1b^1\x1b\n", "\n" },
		{ "\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9\n" }, /* bytes above 127 are text */
	};
	for (auto &r : rows)
	{
		// A new capture for each row, so that the comparison below sees this row's input and not
		// the line feed printed at the end of the row before.
		PrintCapture cap;
		std::string out = Unstamped(StdoutOf(PrintText, r.in.c_str()));
		/* the continuation of an unfinished line starts with one blank */
		if (out.size() && out[0] == ' ')
			out.erase(0, 1);
		// PrintToString shows control bytes as escapes; printed raw they could garble the failure
		// message.
		EXPECT_EQ(out, r.out) << "input: " << testing::PrintToString(r.in);
		EXPECT_EQ(cap.text(), r.in) << "the redirect gets the text unchanged";
		testing::internal::CaptureStdout();
		Sys_Print("\n"); /* start the next row on a new line */
		testing::internal::GetCapturedStdout();
	}
}

TEST(SysPrint, LinesAreStampedAndAContinuationFollowsAfterOneBlank)
{
	// "first " already ends in a blank and the continuation adds one more, hence the two blanks
	// before "second" in the pattern. Only the call after a finished line gets a new stamp.
	testing::internal::CaptureStdout();
	Sys_Print("first ");
	Sys_Print("second\n");
	Sys_Print("third\n");
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(std::regex_match(out, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\]  first  second\n\\[\\d\\d:\\d\\d:\\d\\d\\]  third\n")))
		<< out;
}

TEST(SysPrint, OverlongTextKeepsItsLast32767Characters)
{
	// 40000 + 4 characters go in and 32767 remain, so 7237 are cut from the front and the closing
	// "END\n" survives. The stamp is not part of that count.
	std::string text(40000, 'a');
	text += "END\n";
	std::string out = Unstamped(StdoutOf(PrintText, text.c_str()));
	EXPECT_EQ(out.size(), 32767u);
	EXPECT_EQ(out.substr(out.size() - 4), "END\n");
}

TEST(SysPrint, NullTextPrintsNothing)
{
	EXPECT_EQ(StdoutOf(PrintText, nullptr), "");
}

/* --- developer levels ----------------------------------------------------------- */

TEST(MsgDev, PrintsByLevelWithPrefixes)
{
	// The pairs sit on both sides of the limit: D_WARN prints at developer 2 but not at 1, D_NOTE
	// at 5 but not at 4. The redirect sees the colour codes, so they are part of the expected
	// text.
	struct
	{
		int developer, level;
		const char *redirected; /* NULL: nothing printed */
	} rows[] = {
		{ 2, D_WARN, "^3Warning:^7 hello 7\n" },
		{ 1, D_WARN, NULL },
		{ 3, D_ERROR, "^1Error:^7 hello 7\n" },
		{ 5, D_NOTE, "hello 7\n" },
		{ 4, D_NOTE, NULL },
		{ 4, D_AICONSOLE, "hello 7\n" },
		{ 1, D_INFO, "hello 7\n" },
		{ 9, 0, NULL }, /* level 0 and levels above 5 never print */
		{ 9, 6, NULL },
		{ 9, -1, NULL },
	};
	for (auto &r : rows)
	{
		SetDeveloper(r.developer);
		PrintCapture cap;
		testing::internal::CaptureStdout();
		MsgDev(r.level, "hello %d\n", 7);
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(cap.text(), r.redirected ? r.redirected : "")
			<< "developer " << r.developer << " level " << r.level;
		if (r.level == D_WARN && r.redirected)
		{
			// Standard output has lost the "^3" and "^7" that the redirect still carries, and a
			// stamp may come first, so the plain text is searched for instead of compared.
			EXPECT_NE(out.find("Warning: hello 7\n"), std::string::npos) << out;
		}
	}
}

TEST(MsgDev, WithoutTheVariableUsesTheStartupLevelThenNothing)
{
	// With no variable registered the startup level decides: at 3 the error passes, at 0 it is
	// dropped. Msg takes no level and prints regardless.
	Sys_SetDeveloperVar(NULL);
	PrintCapture cap;
	testing::internal::CaptureStdout();
	Sys_SetStartupDeveloper(3);
	MsgDev(D_ERROR, "early\n");
	Sys_SetStartupDeveloper(0);
	MsgDev(D_ERROR, "late\n");
	Msg("always\n");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(cap.text(), "^1Error:^7 early\nalways\n");
}

/* --- engine log -------------------------------------------------------------------- */

class SysLog : public testing::Test
{
  protected:
	// mkdtemp overwrites the X characters in place, so this has to be a writable array. Afterwards
	// it holds the real directory name that TearDown removes.
	char dir[64] = "/tmp/orvo_syslog_XXXXXX";
	char cwd[4096];
	// The old working directory is saved before the change, since TearDown returns to it. The move
	// is needed because engine.log is named by a relative path.
	void SetUp() override
	{
		ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
		ASSERT_TRUE(mkdtemp(dir));
		ASSERT_EQ(chdir(dir), 0);
	}
	// The order matters: the relative unlink must run while still inside the directory, and rmdir
	// needs it empty. The result of unlink is ignored because a test without "-log" has no file to
	// remove.
	void TearDown() override
	{
		unlink("engine.log");
		EXPECT_EQ(chdir(cwd), 0);
		rmdir(dir);
	}
	// A missing file gives a marker text instead of an empty string, so a test can tell "no file"
	// from "empty file".
	static std::string ReadLog()
	{
		std::string s;
		FILE *f = fopen("engine.log", "r");
		if (!f)
			return "<no engine.log>";
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
			s.append(buf, n);
		fclose(f);
		return s;
	}
};

TEST_F(SysLog, LogFileGetsBannersAndLongStampsOnWholeLines)
{
	// "-log" has to be parsed before Sys_InitLog runs, as the switch decides whether a log file is
	// written.
	ArgvHolder a({ "orvo_ds", "-log" });
	Sys_ParseCommandLine(a.argc(), a.argv());
	testing::internal::CaptureStdout();
	Sys_InitLog();
	Msg("half ");
	Msg("line\n");
	// The closing banner is worded after this state, so it is set just before Sys_CloseLog.
	com.state = HOST_ERR_FATAL;
	Sys_CloseLog();
	std::string out = testing::internal::GetCapturedStdout();

	std::string log = ReadLog();
	const std::string ruler(80, '=');
	// Anchored at the start of the file: nothing may come before the opening banner.
	EXPECT_TRUE(std::regex_search(log, std::regex("^" + ruler + "\n\tOrvond-Sel \\(build \\d+, [^-\\n]+-[^ \\n]+\\) started at [^\\n]+\n" + ruler + "\n")))
		<< log;
	// The line is written in two calls. The first piece carries the short stamp, and the piece
	// that ends the line gets the long stamp with the date in front of it.
	EXPECT_TRUE(std::regex_search(log, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\]  half \\[\\d{4}:\\d\\d:\\d\\d\\|\\d\\d:\\d\\d:\\d\\d\\] line\n")))
		<< log;
	// Anchored at the end: a blank line precedes the closing banner and nothing follows it.
	EXPECT_TRUE(std::regex_search(log, std::regex("\n\n" + ruler + "\n\tOrvond-Sel \\(build \\d+\\) stopped with error at [^\\n]+\n" + ruler + "\n$")))
		<< log;
	EXPECT_NE(out.find("started at"), std::string::npos);
	EXPECT_NE(out.find("stopped with error at"), std::string::npos);
}

TEST_F(SysLog, ClosingEventFollowsTheHostState)
{
	// The second row sets change_game together with a fatal error and expects the error wording,
	// so the state wins. Only a normal shutdown with change_game set shows finalmsg. The leading
	// ")" closes the build number, so the event must follow it directly.
	struct
	{
		host_state state;
		bool change_game;
		const char *event;
	} rows[] = {
		{ HOST_SHUTDOWN, false, ") stopped at " },
		{ HOST_ERR_FATAL, true, ") stopped with error at " },
		{ HOST_CRASHED, false, ") crashed at " },
		{ HOST_SHUTDOWN, true, ") change game to 'Other' at " },
	};
	for (auto &r : rows)
	{
		com.state = r.state;
		com.change_game = r.change_game;
		Q_strncpy(com.finalmsg, "change game to 'Other'", sizeof(com.finalmsg));
		testing::internal::CaptureStdout();
		Sys_CloseLog();
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find(r.event), std::string::npos) << out;
	}
	EXPECT_EQ(ReadLog(), "<no engine.log>") << "no file without -log";
}

/* --- fatal path, sleep ---------------------------------------------------------------- */

TEST(SysError, ExitsWithCodeOneAndShowsTheMessageOnStderr)
{
	// EXPECT_EXIT runs the statement in a child process and searches its stderr for the pattern,
	// so the exit and any changed state stay out of this process.
	EXPECT_EXIT(Sys_Error("bad thing %d", 42), testing::ExitedWithCode(1), "Orvo Error: bad thing 42");
	EXPECT_EXIT(Sys_Break("assert failed at %s:%i\n", "x.cpp", 3), testing::ExitedWithCode(1),
		"assert failed at x.cpp:3");
	/* the message box line on stderr is filtered like every other output */
	EXPECT_EXIT(Sys_Error("bad \x1b]0;title\x07name"), testing::ExitedWithCode(1), "Orvo Error: bad \\]0;titlename\n$");
}

// checked in this build too, naming the file relative to the source root
TEST(SysError, AFalseAssertIsAFatalBreakWithFileAndLine)
{
	// volatile keeps the compiler from settling both comparisons at build time.
	volatile int one = 1;
	Assert(one == 1);
	EXPECT_EXIT(Assert(one == 2), testing::ExitedWithCode(1), "assert failed at tests/unit/test_system.cpp:[0-9]+\n");
}

TEST(SysError, ReturnsSilentlyWhileAFatalErrorIsHandled)
{
	// This state marks a fatal error as already in progress. Both calls must then return; if
	// either one quit, the test program would end here.
	com.state = HOST_ERR_FATAL;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	Sys_Error("second %s", "error");
	Sys_Break("third");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

/* --- hooks of the higher layers ---------------------------------------------------- */

namespace {
std::string g_console;
void ConsolePrint(const char *text) { g_console += text; }
char g_typed[] = "status\n";
char *ConsoleInput() { return g_typed; }

void NoticeToStderr(const char *text) { fprintf(stderr, "notice<%s>\n", text); }
// Exit code 7 differs from the expected 1, so a notice sent from Sys_Break fails the test by its
// exit code.
void NoticeMustNotRun(const char *) { _exit(7); }
void ShutdownToStderr() { fprintf(stderr, "shutdown ran\n"); }

// Runs inside the child of EXPECT_EXIT, so the hooks and the state set here do not reach the other
// tests.
void FatalWithHooks(bool full)
{
	com.state = HOST_FRAME; /* an earlier test left a fatal error in progress */
	Sys_SetFatalNoticeHook(full ? NoticeToStderr : NoticeMustNotRun);
	Sys_SetShutdownHook(ShutdownToStderr);
	if (full)
		Sys_Error("bad %d", 1);
	else
		Sys_Break("broken");
}
} // namespace

TEST(SysHooks, TheConsoleWindowGetsTheConsoleCopyAndGivesTheTypedLines)
{
	// Zeroed first, so the members this test does not set are null.
	sys_console_t con = {};
	con.print = ConsolePrint;
	con.input = ConsoleInput;
	Sys_SetConsole(&con);
	g_console.clear();
	testing::internal::CaptureStdout();
	Sys_Print("^1red\nline\n");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(g_console, "red\r\nline\r\n") << "colour codes dropped, line ends as CR LF";
	EXPECT_STREQ(Sys_Input(), "status\n");

	// con is a local variable, so it must be unregistered before the test returns. From here on
	// input gives null, and printing and Sys_DestroyConsole have to work with no console attached.
	Sys_SetConsole(NULL);
	EXPECT_EQ(Sys_Input(), nullptr);
	testing::internal::CaptureStdout();
	Sys_Print("nobody listens\n");
	Sys_DestroyConsole();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(g_console, "red\r\nline\r\n");
}

// Sys_Error tells the server before the message is shown, Sys_Break does not;
// both quit through the host's shutdown
TEST(SysHooks, OnlySysErrorTellsTheServerAndBothShutDownThroughTheHost)
{
	// The pattern also fixes the order: notice, then message, then shutdown.
	EXPECT_EXIT(FatalWithHooks(true), testing::ExitedWithCode(1), "notice<bad 1>.*Orvo Error: bad 1.*shutdown ran");
	EXPECT_EXIT(FatalWithHooks(false), testing::ExitedWithCode(1), "Orvo Error: broken.*shutdown ran");
}

namespace {
std::vector<long> g_sleeps; /* microseconds after the clock's reading */
double FixedClock() { return 100.0; }
void RecordSleep(double until) { g_sleeps.push_back(lround((until - 100.0) * 1e6)); }
} // namespace

TEST(SysSleep, IsBoundedToOneSecondAndZeroDoesNotSleep)
{
	// Sys_Sleep takes milliseconds: 0 records nothing, 5000 is cut to 1000, and 7 becomes 7000
	// microseconds.
	Sys_SetClockHooks(FixedClock, RecordSleep);
	Sys_Sleep(0);
	Sys_Sleep(5000);
	Sys_Sleep(1000);
	Sys_Sleep(7);
	EXPECT_EQ(g_sleeps, (std::vector<long>{ 1000000, 1000000, 7000 }));
	EXPECT_EQ(Sys_DoubleTime(), 0.0) << "time counts from the first call";

	/* a sleep until a time of the same clock: only ahead, at most a second ahead */
	g_sleeps.clear();
	// Time 0.0 is the fixed clock's present moment, so 0.0 and -1.0 are not ahead, and NAN is not
	// either. 0.0025 gives 2500 microseconds and 30.0 is cut to one second.
	Sys_SleepUntil(0.0);
	Sys_SleepUntil(-1.0);
	Sys_SleepUntil(NAN);
	Sys_SleepUntil(0.0025);
	Sys_SleepUntil(30.0);
	EXPECT_EQ(g_sleeps, (std::vector<long>{ 2500, 1000000 }));
	// Takes both hooks out again, so later tests do not run on a clock that stands still.
	Sys_SetClockHooks(NULL, NULL);
}

/* --- remote-console redirect --------------------------------------------------------- */

namespace {
std::vector<std::string> g_flushes;
// Copies the text at once, because the redirect goes on using the same buffer. The number in front
// is the target: 1 for RD_CLIENT, 2 for RD_PACKET.
void RecordFlush(netadr_t, rdtype_t target, char *buffer)
{
	g_flushes.push_back(std::to_string(target) + ":" + buffer);
}

// Arms the redirect on the caller's buffer. Only the pointer is stored, so the buffer has to live
// as long as text is printed through it.
void Redirect(char *buffer, size_t size, rdtype_t target, int lines, rd_flush_t flush = RecordFlush)
{
	sv_redirect.target = target;
	sv_redirect.buffer = buffer;
	sv_redirect.buffersize = size;
	sv_redirect.flush = flush;
	sv_redirect.lines = lines;
	Sys_SetRconPrintHook(Rcon_Print);
}
} // namespace

TEST(RconRedirect, FlushesWholeLinesAndEndsWithTheLineBudget)
{
	g_flushes.clear(); /* the tests may share one process */
	char buffer[64] = "";
	Redirect(buffer, sizeof(buffer), RD_CLIENT, 2);

	testing::internal::CaptureStdout();
	Msg("^2a");
	Msg("b\n");
	Msg("c\nd");
	// "^2a" waits until "b\n" ends the line. The line feed inside "c\nd" starts no flush, since
	// the collected text does not end there.
	EXPECT_EQ(g_flushes, (std::vector<std::string>{ "1:^2ab\n" }));
	Msg("\n");
	Msg("after the budget\n");
	std::string out = testing::internal::GetCapturedStdout();

	// The second flush uses up the budget of 2, so the text printed after it is missing here. The
	// closing notice goes to standard output, not to the remote side.
	EXPECT_EQ(g_flushes, (std::vector<std::string>{ "1:^2ab\n", "1:c\nd\n" }));
	EXPECT_EQ(sv_redirect.lines, 0);
	EXPECT_NE(out.find("End of redirection!\n"), std::string::npos) << out;
}

TEST(RconRedirect, AFullBufferIsFlushedRatherThanStuck)
{
	g_flushes.clear(); /* the tests may share one process */
	// Eight bytes hold seven characters and the terminator, so "0123456" is sent and the rest of
	// that text, "789\n", is dropped. The next message starts in an empty buffer. The budget of -1
	// does not end the redirect.
	char buffer[8] = "";
	Redirect(buffer, sizeof(buffer), RD_PACKET, -1);

	testing::internal::CaptureStdout();
	Msg("0123456789\n");
	Msg("next\n");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(g_flushes, (std::vector<std::string>{ "2:0123456", "2:next\n" }));
}

TEST(RconRedirect, InactiveWithoutTargetBudgetOrCallback)
{
	g_flushes.clear(); /* the tests may share one process */
	char buffer[64] = "";
	// Each row breaks exactly one of the three conditions and keeps the other two. The buffer must
	// stay empty as well, so the text is not even collected.
	struct
	{
		rdtype_t target;
		int lines;
		rd_flush_t flush;
	} rows[] = { { RD_NONE, 1, RecordFlush }, { RD_CLIENT, 0, RecordFlush }, { RD_CLIENT, 1, NULL } };
	for (auto &r : rows)
	{
		Redirect(buffer, sizeof(buffer), r.target, r.lines, r.flush);
		testing::internal::CaptureStdout();
		Msg("text\n");
		testing::internal::GetCapturedStdout();
		EXPECT_STREQ(buffer, "");
	}
	EXPECT_TRUE(g_flushes.empty());
}

/* --- desktop services ------------------------------------------------------------------ */

TEST(SysDesktop, ClipboardIsEmptyAndIgnoresWrites)
{
	// The length 7 counts the terminator of "copied". Reading gives an empty string, not null, so
	// a caller can use the result directly.
	Sys_SetClipboardData("copied", 7);
	const char *got = Sys_GetClipboardData();
	ASSERT_NE(got, nullptr);
	EXPECT_STREQ(got, "");
}

namespace {
/* the account name of the effective user, or "" when it has none */
std::string AccountName()
{
	// The entry's strings lie in the local array, so the name is returned as a std::string copy. A
	// lookup can succeed and find nothing, which is why found is tested too.
	struct passwd pw, *found = NULL;
	char strings[16384];
	if (getpwuid_r(geteuid(), &pw, strings, sizeof(strings), &found) || !found)
		return "";
	return found->pw_name;
}

/* a user id without an account entry, or 0 when none is free */
uid_t UnknownUid()
{
	for (uid_t uid = 54321; uid < 54421; uid++)
		if (!getpwuid(uid))
			return uid;
	return 0;
}
} // namespace

TEST(SysDesktop, CurrentUserIsTheAccountNameBeforeLogname)
{
	std::string account = AccountName();
	if (account.empty())
		GTEST_SKIP() << "the effective user has no account entry here";
	// A LOGNAME that differs from the account shows which of the two sources was used.
	setenv("LOGNAME", "not_the_account", 1);
	EXPECT_EQ(Sys_GetCurrentUser(), account);
	unsetenv("LOGNAME");
}

TEST(SysDesktop, CurrentUserWithoutAnAccountIsLognameThenPlayer)
{
	// Only root may switch to another user id, and 0 from UnknownUid means that no unused id was
	// found.
	uid_t uid = UnknownUid();
	if (geteuid() != 0 || !uid)
		GTEST_SKIP() << "needs root to act as a user without an account entry";

	const std::string longname(300, 'u');
	// An empty LOGNAME counts the same as an unset one: both give "Player".
	struct
	{
		bool set;
		std::string logname, want;
	} rows[] = {
		{ true, "operator", "operator" },
		{ true, longname, longname.substr(0, 255) }, /* the static buffer holds 255 */
		{ true, "", "Player" },
		{ false, "", "Player" },
	};
	// The child's exit code tells the cases apart: 3 when the change of user failed, 1 for a wrong
	// name, 0 for a match.
	for (const auto &r : rows)
	{
		/* in a child, so that the change of user ends with the row; _exit,
		   since the leak checker cannot inspect a process of another user */
		EXPECT_EXIT(
			{
				if (seteuid(uid))
					_exit(3);
				if (r.set)
					setenv("LOGNAME", r.logname.c_str(), 1);
				else
					unsetenv("LOGNAME");
				const char *got = Sys_GetCurrentUser();
				fprintf(stderr, "got \"%s\"\n", got);
				_exit(r.want == got ? 0 : 1);
			},
			testing::ExitedWithCode(0), "")
			<< "LOGNAME " << (r.set ? "\"" + r.logname.substr(0, 20) + "\"" : "unset");
	}
}

TEST(SysDesktop, ShellExecuteOpensNothingAndRunsNoShell)
{
	char dir[] = "/tmp/orvo_shell_XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	// The file is created only if a shell runs one of the touch commands hidden in the arguments.
	const std::string marker = std::string(dir) + "/ran";
	// The message is expected at developer level 1. It is set here because another test removes
	// the variable.
	SetDeveloper(1);

	struct
	{
		std::string path, shown;
	} rows[] = {
		{ "GenericUpdatePage", "https://" }, /* both names stand for the release page */
		{ "PlatformUpdatePage", "https://" },
		{ "manual.txt", "manual.txt" },
		{ "x; touch " + marker, "x; touch " + marker },
		{ "$(touch " + marker + ")", "$(touch " + marker + ")" },
	};
	for (const auto &r : rows)
	{
		PrintCapture cap;
		testing::internal::CaptureStdout();
		Sys_ShellExecute(r.path.c_str(), ("`touch " + marker + "`").c_str(), false);
		testing::internal::GetCapturedStdout();
		EXPECT_NE(cap.text().find("Sys_ShellExecute: no desktop to open " + r.shown), std::string::npos)
			<< r.path << ": " << cap.text();
		// A result other than 0 means the marker file does not exist.
		EXPECT_NE(access(marker.c_str(), F_OK), 0) << r.path << ": the text reached a shell";
	}
	rmdir(dir);

	// With true as the last argument the call ends the process with code 0, so it needs a child
	// process.
	EXPECT_EXIT(Sys_ShellExecute("GenericUpdatePage", "", true), testing::ExitedWithCode(0), "");
}
