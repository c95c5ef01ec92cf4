// The sequence-script parser and the store of entries and sentence groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem_support.h"
#include "print_capture.h"
#include "com_state.h"
#include "filesystem.h"
#include "orvo_limits.h"
#include "random.h"
#include "sv_sequence.h"
#include "zone.h"

namespace {

/* the host pool, a scratch game directory and the printed text */
struct SequenceTest : ::testing::Test
{
	// Members are built in this order and destroyed in reverse, so fs exists before dir and
	// capture and outlives both.
	FsStarted fs;
	FsScratchDir dir;
	PrintCapture capture;
	uint32_t baseline = 0; /* host-pool bytes before anything was parsed */

	void SetUp() override
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		// Read after the pool is made and before a test parses anything, so the comparison in
		// TearDown counts just what the parser allocated and did not give back.
		baseline = ((mempool_t *)com.mempool)->totalsize;
	}
	void TearDown() override
	{
		// The argument true drops global records as well. With false they would stay, and both
		// list heads and the byte count below would fail for a test that parsed globals.
		Sequence_PurgeEntries(true);
		EXPECT_EQ(g_sequenceList, nullptr);
		EXPECT_EQ(g_sentenceGroupList, nullptr);
		// Has to come before Mem_FreePool, because totalsize is read from the pool itself. An
		// unfreed string shows up here even when both lists are already empty.
		EXPECT_EQ(((mempool_t *)com.mempool)->totalsize, baseline) << "records or texts left behind";
		Mem_FreePool(&com.mempool);
	}

	/* parses script as "t.seq" and answers what was printed */
	std::string Parse(const std::string &script, qboolean global = false)
	{
		// Clearing first means the answer holds the output of this parse alone. Parsed records are
		// not cleared, so a test that parses several scripts purges between them unless it wants
		// them to add up.
		capture.clear();
		// The size is passed separately from the data, so a script with a NUL inside is handed
		// over at its full length.
		Sequence_ParseBuffer("t", global, script.data(), script.size());
		return capture.plain();
	}
};

// Puts '\r' before each '\n', so "a\n" becomes "a\r\n". Input must have plain LF ends: "a\r\n"
// would come out as "a\r\r\n".
std::string Crlf(const std::string &text)
{
	std::string out;
	for (char c : text)
	{
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

// Flattens the linked command list into a vector so tests can index and count it; a null entry
// gives an empty vector. The pointers still belong to the sequence store and dangle after
// Sequence_PurgeEntries.
std::vector<sequenceCommandLine_s *> Commands(sequenceEntry_s *entry)
{
	std::vector<sequenceCommandLine_s *> out;
	for (sequenceCommandLine_s *cmd = entry ? entry->firstCommand : NULL; cmd; cmd = cmd->nextCommandLine)
		out.push_back(cmd);
	return out;
}

// Building a std::string from a null pointer is undefined, so null becomes "(null)". Tables can
// then expect an unset field by that text.
std::string Text(const char *s)
{
	return s ? s : "(null)";
}

} // namespace

// ------------------------------------------------------------------ errors ---

TEST_F(SequenceTest, EveryErrorNamesItsLineInBothLineEndStyles)
{
	// The message is looked up as a substring, so one script may print more than its row names.
	// The two "$bogus" rows use this: one checks the unknown-modifier text, the other the internal
	// error for the same kind of line.
	struct
	{
		const char *script;
		const char *message;
	} rows[] = {
		{ "$fadein=1\nx = 1\n", "Parsing error on line 2 of t.seq: At file scope, lines must begin with '$' (modifier) or '%' (entry block) or '!' (sentence / global data block); found 'x'\n" },
		{ "%e {\n#pause=1\n  x\n}\n", "Parsing error on line 3 of t.seq: line must begin with either '#' (command) or '$' (modifier); found 'x'\n" },
		{ "%e\n#text=\"a\"\n}\n", "Parsing error on line 2 of t.seq: expected '{' to start a\n new entry block; found '#' instead!" },
		{ "!Sentences\nA1 hi\n}\n", "Parsing error on line 2 of t.seq: expected '{' to start a\n new sentence block; found 'A' instead!" },
		{ "\n!Words {\n}\n", "Syntax error in file t.seq on line 2: found global data block symbol '!' with unknown data type \"Words\"" },
		{ "%e {\n#text=\"a\", #pause=1\n}\n", "Parsing error on line 2 of t.seq: cannot have more than one '#' per line; '#' must be at the beginning of the line ONLY\n" },
		{ "$fadein=1, $fadeout=2\n", "Parsing error on line 1 of t.seq: cannot have more than one '$' per line; '$' must be at the beginning of the line ONLY\n" },
		{ "%e {\n#=1\n}\n", "Parsing error on line 2 of t.seq: expected name/value, found illegal character '='\n" },
		{ "%e {\n#jump=1\n}\n", "Parsing error on line 2 of t.seq: unknown command \"jump\"\n" },
		{ "$bogus=1\n", "Parsing error on line 1 of t.seq: unknown modifier \"bogus\"\n" },
		{ "$text=1\n", "Parsing error on line 1 of t.seq: \"text\" is a #command, not a $modifier\n" },
		{ "\n$bogus=1\n", "Internal error caused by line 2 of t.seq: unknown command enum = -1\n" },
		{ "%e {\n#setdefaults=1\n}\n", "Internal error caused by line 2 of t.seq: unknown command enum = 8\n" },
		{ "%e {\n#pause 1\n}\n", "Parsing error on or before line 2 of t.seq: after command \"pause\", expected '=', found '1'\n" },
		{ "$fadein 1\n", "Parsing error on or after line 1 of t.seq: after modifier \"fadein\", expected '=', found '1'\n" },
		{ "$fadein=1 x\n", "Parsing error on line 1 of t.seq: after value(s) for modifier \"fadein\", expected ',' or End-Of-Line; found 'x'\n" },
		{ "%e {\n#text=hello\n}\n", "Parsing error on or before line 2 of t.seq: expected quote (\"), found 'h' instead\n" },
		{ "!Sentences {\nA1 hi\n*bad\n}\n", "Parsing error on line 3 of t.seq: expected token, found '*' instead\n" },
		{ "!Sentences {\nA1 hi", "Syntax Error on line 2 of t.seq: expected sentence definition or '}', found End-Of-File!\n" },
		{ "%e {\n#repeat=-1\n}\n", "Logic error in file t.seq before line 3: execution of entry \"%e\" would cause an infinite loop!" },
	};
	for (const auto &row : rows)
	{
		for (int crlf = 0; crlf < 2; crlf++)
		{
			std::string script = crlf ? Crlf(row.script) : row.script;
			std::string printed = Parse(script);
			EXPECT_NE(printed.find(std::string("Error: ") + row.message), std::string::npos)
				<< (crlf ? "CRLF " : "LF ") << "script:\n"
				<< row.script << "\nprinted:\n"
				<< printed;
			// Drops whatever the faulty script left in the store, so a block parsed before the
			// error cannot affect the next pass.
			Sequence_PurgeEntries(true);
		}
	}
}

TEST_F(SequenceTest, TooLongSentenceIsCutAndReported)
{
	// 1100 characters against a limit of 1023: the report gives the original length, and the
	// sentence is stored with its last 77 characters cut off rather than being dropped.
	std::string text(1100, 'a');
	std::string printed = Parse("!Sentences {\nA1 " + text + "\n}\n");
	EXPECT_NE(printed.find("Syntax Error on line 2 of t.seq: line was too long (was 1100 chars; max is 1023 chars)\n"), std::string::npos) << printed;
	// The store is empty when the test starts, so the first non-global sentence has index 0.
	sentenceEntry_s *s = Sequence_GetSentenceByIndex(0);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(std::string(s->data), text.substr(0, 1023));
}

// Texts that end where the text ends must neither hang the parser nor be read past (ASan watches).
TEST_F(SequenceTest, UnfinishedTextsEndTheParse)
{
	// Nothing is expected of the output or of the records; a row passes when the parse returns and
	// the purge afterwards copes with whatever half-built state was left.
	const char *scripts[] = {
		"%e {\n#text=\"never closed",
		"%e {\n#pause=",
		"%e {\n#pause",
		"%e",
		"%",
		"!",
		"!Sentences {",
		"!Sentences {\n}",
		"!Sentences {\n\"",
		"$fadein=",
		"$",
		"@",
		"%e {\n@",
		"%e {\n@sub,",
		"/* open",
		"%e {\n#text=\"a\"\n",
	};
	for (const char *script : scripts)
	{
		Parse(script);
		Sequence_PurgeEntries(true);
	}
	// The explicit count of 19 covers the whole literal. Without it the string would stop at the
	// NUL, after 13 characters, and the case would not test an embedded NUL.
	std::string binary("%e {\n#text=\"a\0b\"\n}\n", 19); // a NUL ends the text
	Parse(binary);
	std::vector<sequenceCommandLine_s *> cmds = Commands(Sequence_Get(NULL, "e"));
	// Two commands: the opening defaults that head the entry, then the #text line. The text is
	// kept as "a" although its closing quote lies beyond the NUL.
	ASSERT_EQ(cmds.size(), 2u);
	EXPECT_EQ(Text(cmds[1]->clientMessage.pMessage), "a");
}

// ----------------------------------------------------------------- entries ---

TEST_F(SequenceTest, CommandLinesTakeTheirItemsAndTheFileScopeStyle)
{
	std::string printed = Parse(
		"$fadein=0.5, color=10 20 300, position=0.25 0.75, speaker=Bob\n"
		"%intro {\n"
		"#text=\"Hello\nthere\", sound=vox/hello.wav, pause=1.5\n"
		"@other, firetargets=\"door1 door2\"\n"
		"#killtargets=\"lamp\", sentence=HG_ALERT0, repeat=3, gosub=third\n"
		"$fadein=2, channel=4\n"
		"}\n"
		"%second {\n"
		"#text=\"Bye\"\n"
		"}\n");
	// The quoted text spans a line break on purpose; a parser that ended the value there would
	// report an error here.
	EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;

	// A null file name matches whichever file holds the entry, and the upper-case name still finds
	// "intro".
	sequenceEntry_s *intro = Sequence_Get(NULL, "INTRO");
	ASSERT_NE(intro, nullptr);
	EXPECT_EQ(Text(intro->fileName), "t");
	EXPECT_FALSE(intro->isGlobal);
	std::vector<sequenceCommandLine_s *> cmds = Commands(intro);
	// One command for the opening defaults plus one for each of the three lines starting with '#'
	// or '@'. The "$fadein=2" line inside the block changes the file-scope style and adds no
	// command.
	ASSERT_EQ(cmds.size(), 4u);

	// the entry's opening defaults are spent once flattened
	EXPECT_EQ(cmds[0]->commandType, SEQUENCE_COMMAND_NOOP);
	EXPECT_EQ(cmds[0]->modifierBitField, 510);

	EXPECT_EQ(cmds[1]->commandType, 0);
	EXPECT_EQ(Text(cmds[1]->clientMessage.pMessage), "Hello\nthere");
	EXPECT_EQ(Text(cmds[1]->soundFileName), "vox/hello.wav");
	EXPECT_FLOAT_EQ(cmds[1]->delay, 1.5f);
	// "@other" and "gosub=third" end up in the same field, clientMessage.pName, which is why
	// command 3 is checked through it as well.
	EXPECT_EQ(Text(cmds[2]->clientMessage.pName), "other");
	EXPECT_EQ(Text(cmds[2]->fireTargetNames), "door1 door2");
	EXPECT_EQ(Text(cmds[3]->killTargetNames), "lamp");
	EXPECT_EQ(Text(cmds[3]->sentenceName), "HG_ALERT0");
	EXPECT_EQ(cmds[3]->repeatCount, 3);
	EXPECT_EQ(Text(cmds[3]->clientMessage.pName), "third");

	// Starts at 1 because command 0 holds the opening defaults, which are a NOOP by now. The
	// values must have been copied into each of the later commands.
	for (size_t i = 1; i < cmds.size(); i++)
	{
		const client_textmessage_t &m = cmds[i]->clientMessage;
		SCOPED_TRACE(i);
		// what the file scope held when the entry began: its own "$fadein=2" comes too late
		EXPECT_FLOAT_EQ(m.fadein, 0.5f);
		EXPECT_EQ(m.r1, 10);
		EXPECT_EQ(m.g1, 20);
		// Colour parts keep their low 8 bits instead of being clamped: 300 is 256 + 44, so the
		// blue part is 44, not 255.
		EXPECT_EQ(m.b1, 300 & 255);
		EXPECT_EQ(m.a1, 255);
		EXPECT_FLOAT_EQ(m.x, 0.25f);
		EXPECT_FLOAT_EQ(m.y, 0.75f);
		// untouched built-in defaults
		EXPECT_EQ(m.effect, 0);
		EXPECT_EQ(m.r2, 255);
		EXPECT_FLOAT_EQ(m.fadeout, 0.2f);
		EXPECT_FLOAT_EQ(m.holdtime, 1.6f);
		EXPECT_FLOAT_EQ(m.fxtime, 1.0f);
		EXPECT_EQ(Text(cmds[i]->speakerName), "Bob");
		EXPECT_EQ(Text(cmds[i]->listenerName), "(null)");
	}
	EXPECT_EQ(Text(cmds[1]->sentenceName), "(null)");

	// File-scope style carries over from one entry to the next. The colour set on the first line
	// still applies here, while fadein has moved from 0.5 to 2 and the channel is 4.
	std::vector<sequenceCommandLine_s *> second = Commands(Sequence_Get("t", "second"));
	ASSERT_EQ(second.size(), 2u);
	EXPECT_EQ(Text(second[1]->clientMessage.pMessage), "Bye");
	EXPECT_FLOAT_EQ(second[1]->clientMessage.fadein, 2.0f); // the modifier line inside intro reaches it
	EXPECT_EQ(second[1]->clientMessage.r1, 10);
	EXPECT_EQ(second[1]->textChannel, 4);
}

TEST_F(SequenceTest, LookupsByFileAndNameWithoutCase)
{
	Parse("%a {\n#text=\"first\"\n}\n%a {\n#text=\"second\"\n}\n%b {\n}\n");
	struct
	{
		// A null text means the lookup must fail. "(null)" means the entry is found but has no
		// command after its opening one, as with the empty block "b".
		const char *file, *entry, *text;
	} rows[] = {
		{ NULL, "a", "second" }, // of two entries of one name the later is found
		{ "T", "A", "second" },
		{ "t", "b", "(null)" },
		{ "other", "a", NULL },
		{ NULL, "c", NULL },
		{ NULL, NULL, NULL },
	};
	for (const auto &row : rows)
	{
		sequenceEntry_s *entry = Sequence_Get(row.file, row.entry);
		SCOPED_TRACE(std::string(Text(row.file)) + "/" + Text(row.entry));
		if (!row.text)
		{
			EXPECT_EQ(entry, nullptr);
			continue;
		}
		ASSERT_NE(entry, nullptr);
		std::vector<sequenceCommandLine_s *> cmds = Commands(entry);
		// Index 0 is the opening defaults, so the text sits at index 1, which exists only if the
		// block had a command line.
		EXPECT_EQ(cmds.size() > 1 ? Text(cmds[1]->clientMessage.pMessage) : "(null)", row.text);
	}
}

TEST_F(SequenceTest, RepeatForeverWithoutTimeIsReportedAndKept)
{
	struct
	{
		const char *lines;
		// A negative repeat counts as endless, -2 as well as -1, and is reported when the delays
		// in the entry do not add up to a positive time. In the last row the pauses -1 and 1 sum
		// to 0, so it loops; a finite repeat of 5 passes without a pause.
		bool loops;
	} rows[] = {
		{ "#repeat=-1\n", true },
		{ "#pause=0\n#repeat=-2\n", true },
		{ "#pause=1\n#repeat=-1\n", false },
		{ "#repeat=-1, pause=0.5\n", false }, // its own delay counts
		{ "#repeat=5\n", false },
		{ "#pause=-1\n#pause=1, repeat=-1\n", true },
	};
	for (const auto &row : rows)
	{
		std::string printed = Parse(std::string("%loop {\n") + row.lines + "}\n");
		EXPECT_EQ(printed.find("would cause an infinite loop") != std::string::npos, row.loops) << row.lines << printed;
		// The report is a warning about the entry and does not remove it, so it can still be
		// looked up in the looping rows too.
		EXPECT_NE(Sequence_Get(NULL, "loop"), nullptr) << row.lines;
		Sequence_PurgeEntries(true);
	}
}

TEST_F(SequenceTest, CommentsGoAndLineNumbersStay)
{
	std::string printed = Parse(
		"// header\n"
		"/* a block\n"
		"   comment */ %e { // trailing\n"
		"#text=\"a\" /* inline */, pause=2\n"
		"x\n"
		"}\n");
	EXPECT_NE(printed.find("Parsing error on line 5 of t.seq: line must begin"), std::string::npos) << printed;
	std::vector<sequenceCommandLine_s *> cmds = Commands(Sequence_Get(NULL, "e"));
	// The inline comment does not split its line, so text and pause share one command. The error
	// on the following line leaves that command in place.
	ASSERT_EQ(cmds.size(), 2u);
	EXPECT_EQ(Text(cmds[1]->clientMessage.pMessage), "a");
	EXPECT_FLOAT_EQ(cmds[1]->delay, 2.0f);
	Sequence_PurgeEntries(true);

	// quotes do not protect "//": the quoted text then runs to the end
	Parse("%e {\n#text=\"http://host\"\n#pause=1\n}\n");
	cmds = Commands(Sequence_Get(NULL, "e"));
	// Removing from "//" to the line end also takes the closing quote. The string then swallows
	// the #pause line and the brace, so no pause command appears, yet the unfinished entry is
	// kept.
	ASSERT_EQ(cmds.size(), 2u);
	EXPECT_EQ(Text(cmds[1]->clientMessage.pMessage), "http:\n#pause=1\n}\n");
	Sequence_PurgeEntries(true);

	// an unclosed block comment takes the rest of the text
	Parse("%e {\n}\n/* open\n%f {\n}\n");
	EXPECT_NE(Sequence_Get(NULL, "e"), nullptr);
	EXPECT_EQ(Sequence_Get(NULL, "f"), nullptr);
}

// --------------------------------------------------------------- sentences ---

TEST_F(SequenceTest, SentencesGroupByNameWithoutTrailingDigitsInBothLineEndStyles)
{
	// The lower-case "!sentences" is accepted like "!Sentences" elsewhere. HG_ALERT12 loses both
	// digits and joins HG_ALERT, a name made of digits alone keeps them, and EMPTY0 is a sentence
	// with no words.
	const std::string script =
		"!sentences {\n"
		"HG_ALERT0 take cover!\n"
		"HG_ALERT1 \t get down\n"
		"BA_POK0 ok\n"
		"HG_ALERT12 move\n"
		"77 seven\n"
		"EMPTY0\n"
		"}\n";
	for (int crlf = 0; crlf < 2; crlf++)
	{
		SCOPED_TRACE(crlf ? "CRLF" : "LF");
		std::string printed = Parse(crlf ? Crlf(script) : script);
		EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;

		struct
		{
			const char *group;
			std::vector<std::string> texts;
			// Indexes count sentences in file order across groups, so HG_ALERT holds 0, 1 and 3:
			// index 2 went to BA_POK0, which stands between them.
			std::vector<unsigned> indexes;
		} groups[] = {
			{ "HG_ALERT", { "take cover!", "get down", "move" }, { 0, 1, 3 } },
			{ "BA_POK", { "ok" }, { 2 } },
			{ "77", { "seven" }, { 4 } },
			{ "EMPTY", { "" }, { 5 } },
		};
		// Groups are linked in the order they first appear in the script, so walking the list in
		// step with the table checks order as well as content.
		sentenceGroupEntry_s *group = g_sentenceGroupList;
		for (const auto &want : groups)
		{
			ASSERT_NE(group, nullptr) << want.group;
			EXPECT_EQ(Text(group->groupName), want.group);
			EXPECT_EQ(group->numSentences, want.texts.size()) << want.group;
			sentenceEntry_s *s = group->firstSentence;
			for (size_t i = 0; i < want.texts.size(); i++, s = s->nextEntry)
			{
				ASSERT_NE(s, nullptr) << want.group << " " << i;
				EXPECT_EQ(Text(s->data), want.texts[i]) << want.group << " " << i;
				EXPECT_EQ(s->index, want.indexes[i]);
				EXPECT_FALSE(s->isGlobal);
				// Compares pointers: the lookup by index has to reach the very record that is
				// linked in the group, not one with equal text.
				EXPECT_EQ(Sequence_GetSentenceByIndex(s->index), s);
			}
			EXPECT_EQ(s, nullptr) << want.group;
			group = group->nextEntry;
		}
		EXPECT_EQ(group, nullptr);
		EXPECT_EQ(g_nonGlobalSentences, 6u);
		EXPECT_EQ(Sequence_GetSentenceByIndex(6), nullptr);
		Sequence_PurgeEntries(true);
		// The count has to return to zero, or the second pass would number its sentences from 6
		// and miss the expected indexes.
		EXPECT_EQ(g_nonGlobalSentences, 0u);
	}
}

TEST_F(SequenceTest, PickSentenceDrawsEachOfTheGroupAlike)
{
	Parse("!Sentences {\nHG_A0 one\nHG_A1 two\nHG_A2 three\nOTHER0 four\n}\n");
	// A fixed seed makes the draws repeatable, so the limits below cannot fail now and then by
	// chance.
	COM_SetRandomSeed(12345);
	int counts[3] = { 0, 0, 0 };
	const char *texts[3] = { "one", "two", "three" };
	for (int i = 0; i < 3000; i++)
	{
		int picked = -1;
		// i % 3 passes 0, 1 and 2 in turn, 1000 draws each, and the counts are summed over them.
		// The lower-case name must still find the group HG_A.
		sentenceEntry_s *s = Sequence_PickSentence("hg_a", i % 3, &picked);
		ASSERT_NE(s, nullptr);
		ASSERT_GE(picked, 0);
		ASSERT_LT(picked, 3);
		ASSERT_EQ(Text(s->data), texts[picked]) << "picked tells which sentence came";
		counts[picked]++;
	}
	for (int n = 0; n < 3; n++)
	{
		// An even draw gives 3000 / 3 = 1000 per sentence. The limits allow 150 either way, more
		// than five standard deviations of about 26.
		EXPECT_GT(counts[n], 850) << n;
		EXPECT_LT(counts[n], 1150) << n;
	}

	// Starting at 7 shows that a failed pick writes 0 to the out parameter instead of leaving it
	// alone.
	int picked = 7;
	EXPECT_EQ(Sequence_PickSentence("HG_B", 0, &picked), nullptr);
	EXPECT_EQ(picked, 0);
	picked = 7;
	EXPECT_EQ(Sequence_PickSentence(NULL, 0, &picked), nullptr);
	EXPECT_EQ(picked, 0);
}

// ------------------------------------------------------------ level scripts ---

TEST_F(SequenceTest, LevelLoadReadsTheMapsScriptAndDropsTheLastOne)
{
	FsWriteBytes(dir / "sequences/c1a0.seq", "%intro {\n#text=\"hi\"\n}\n!Sentences {\nHG0 hello\n}\n");

	// Parsed as global, so these records must outlive both level loads below, while those from
	// c1a0.seq last only until the next one.
	Parse("%keep {\n}\n!Sentences {\nGL0 global\n}\n", true);
	capture.clear();
	Sequence_OnLevelLoad("c1a0");
	EXPECT_NE(capture.plain().find("reading sequence file: sequences/c1a0.seq\n"), std::string::npos) << capture.plain();
	sequenceEntry_s *intro = Sequence_Get("c1a0", "intro");
	ASSERT_NE(intro, nullptr);
	EXPECT_EQ(Text(intro->fileName), "c1a0");
	EXPECT_NE(Sequence_Get("t", "keep"), nullptr);
	ASSERT_NE(Sequence_PickSentence("HG", 0, NULL), nullptr);
	EXPECT_EQ(Text(Sequence_PickSentence("HG", 0, NULL)->data), "hello");

	// a map without a script leaves only the global records
	capture.clear();
	// Loading a level first drops the non-global records of the previous map. That happens even
	// though this map has no script to put in their place.
	Sequence_OnLevelLoad("nomap");
	EXPECT_EQ(capture.plain().find("nomap"), std::string::npos) << "a missing script is skipped silently";
	EXPECT_EQ(Sequence_Get(NULL, "intro"), nullptr);
	EXPECT_EQ(Sequence_PickSentence("HG", 0, NULL), nullptr);
	ASSERT_NE(g_sequenceList, nullptr);
	EXPECT_EQ(Text(g_sequenceList->entryName), "keep");
	EXPECT_EQ(g_sequenceList->nextEntry, nullptr);
	ASSERT_NE(g_sentenceGroupList, nullptr);
	EXPECT_EQ(Text(g_sentenceGroupList->groupName), "GL");
	EXPECT_EQ(g_sentenceGroupList->nextEntry, nullptr);

	Sequence_PurgeEntries(true);
	EXPECT_EQ(g_sequenceList, nullptr);
	EXPECT_EQ(g_sentenceGroupList, nullptr);

	Sequence_OnLevelLoad("nomap");
	EXPECT_EQ(g_sequenceList, nullptr);
	EXPECT_EQ(g_sentenceGroupList, nullptr);
}

TEST_F(SequenceTest, OversizedScriptIsRefusedUnread)
{
	// The text is nine bytes over MAX_SEQUENCE_FILE, with a valid entry right at the start. Had
	// even the beginning been parsed, the list would not be empty at the end.
	std::string big = "%big {\n}\n" + std::string(MAX_SEQUENCE_FILE, ' ');
	FsWriteBytes(dir / "sequences/huge.seq", big);
	capture.clear();
	Sequence_ParseFile("huge", false);
	EXPECT_NE(capture.plain().find("Sequence_ParseFile: sequences/huge.seq is too large"), std::string::npos) << capture.plain();
	EXPECT_EQ(g_sequenceList, nullptr);
}
