// Path text, the path check and both wildcard matchers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crtlib.h"
#include "pathlib.h"
#include "pathlib_ref.h"

// Runs the path helpers and the matchers over tables of inputs with their expected results, with
// each failure naming its row. The matchers are then run beside the plain recursions of
// pathlib_ref on random text, where both must give the same answer, and on long inputs that would
// keep a naive search busy for ages. The tests stand alone except for the global fs_ext_path,
// which one of them switches on and has to switch off again.
TEST(PathText, BaseNamesAndExtensions)
{
	// A dot counts as the start of an extension after the last slash, so "dir.x/file" has none.
	// The colon is treated differently by the helpers: "c:name.ext" keeps "c:name" as its base,
	// while FS_FileWithoutPath cuts it down to "name.ext". The map base drops a leading "maps/"
	// but keeps other folders, as in "dm/x" and "models/player".
	struct
	{
		const char *in;
		const char *base;
		const char *mapbase;
		const char *ext;
		const char *nopath;
	} rows[] = {
		{ "models/player.mdl", "player", "models/player", "mdl", "player.mdl" },
		{ "maps/c1a0.bsp", "c1a0", "c1a0", "bsp", "c1a0.bsp" },
		{ "maps/dm/x.bsp", "x", "dm/x", "bsp", "x.bsp" },
		{ "x.bsp", "x", "x", "bsp", "x.bsp" },
		{ "a.b.c", "a.b", "a.b", "c", "a.b.c" },
		{ "dir.x/file", "file", "dir.x/file", "", "file" },
		{ "dir.x\\file", "file", "dir.x\\file", "", "file" },
		{ ".cfg", "", "", "cfg", ".cfg" },
		{ "dir/", "", "dir/", "", "" },
		{ "c:name.ext", "c:name", "c:name", "ext", "name.ext" },
	};
	for (const auto &r : rows)
	{
		// Refilled for each row, so an expected "" (the base of ".cfg") has to be written by the
		// helper and cannot be left over from before.
		char base[64] = "untouched", mapbase[64] = "untouched";
		FS_FileBase(r.in, base);
		FS_MapFileBase(r.in, mapbase);
		EXPECT_STREQ(base, r.base) << "FS_FileBase " << r.in;
		EXPECT_STREQ(mapbase, r.mapbase) << "FS_MapFileBase " << r.in;
		EXPECT_STREQ(FS_FileExtension(r.in), r.ext) << "FS_FileExtension " << r.in;
		EXPECT_STREQ(FS_FileWithoutPath(r.in), r.nopath) << "FS_FileWithoutPath " << r.in;
	}

	// Null input, and for FS_FileBase also empty input, leaves the caller's buffer alone instead
	// of clearing it.
	char out[16] = "untouched";
	FS_FileBase("", out);
	FS_FileBase(NULL, out);
	FS_MapFileBase(NULL, out);
	EXPECT_STREQ(out, "untouched");
	EXPECT_STREQ(FS_FileExtension(NULL), "");
}

TEST(PathText, DirectoryPartAndExtensionEdits)
{
	// The text is cut at the last slash of either kind, and that slash goes too: "a/b/" gives
	// "a/b", and "/x" gives "" because its only slash is the first character.
	struct
	{
		const char *in;
		const char *dir;
	} dirs[] = {
		{ "maps/c1a0.bsp", "maps" },
		{ "a/b/", "a/b" },
		{ "a\\b\\c", "a\\b" },
		{ "noslash", "" },
		{ "/x", "" },
		{ "x", "" },
		{ "", "" },
		{ "/a/b", "/a" },
	};
	for (const auto &r : dirs)
	{
		// Without the junk, the rows expecting "" would pass even if nothing were written.
		char out[64] = "junk";
		FS_ExtractFilePath(r.in, out);
		EXPECT_STREQ(out, r.dir) << "FS_ExtractFilePath " << r.in;
	}

	// Only the last extension goes ("a.b.c" becomes "a.b"). A dot that opens the whole text stays,
	// as in ".cfg", but one that opens a name after a slash does not: "d/.x" becomes "d/".
	struct
	{
		const char *in;
		const char *out;
	} strips[] = {
		{ "maps/c1a0.bsp", "maps/c1a0" },
		{ ".cfg", ".cfg" },
		{ "a.b/c", "a.b/c" },
		{ "a.b\\c", "a.b\\c" },
		{ "x:y", "x:y" },
		{ "x", "x" },
		{ "a.b.c", "a.b" },
		{ "d/.x", "d/" },
	};
	for (const auto &r : strips)
	{
		char buf[64];
		strcpy(buf, r.in);
		FS_StripExtension(buf);
		EXPECT_STREQ(buf, r.out) << "FS_StripExtension " << r.in;
	}

	// The extension is added when the backward scan meets '/' or the start before it meets a dot:
	// "dir.x/file" stops at the slash and gets ".cfg", "game.cfg" stops at its dot and stays.
	struct
	{
		const char *in;
		const char *out;
	} defaults[] = {
		{ "config", "config.cfg" }, { "dir.x/file", "dir.x/file.cfg" },
		{ "dir.x\\file", "dir.x\\file" }, // the scan passes the backslash and finds the dot
		{ "game.cfg", "game.cfg" }, { "dir/", "dir/.cfg" }, { "", ".cfg" }, { "a", "a.cfg" },
		{ ".x", ".x.cfg" }, // the first character is never examined
	};
	for (const auto &r : defaults)
	{
		char buf[64];
		strcpy(buf, r.in);
		FS_DefaultExtension(buf, ".cfg", sizeof(buf));
		EXPECT_STREQ(buf, r.out) << "FS_DefaultExtension " << r.in;
	}
}

TEST(PathText, DefaultExtensionNeverWritesPastTheBuffer)
{
	// buffer size -> result for "name"; a name that cannot take all of ".cfg"
	// and its terminator stays as it was
	struct
	{
		// "name" and ".cfg" take 4 + 4 characters and the terminator one more, so 9 is the
		// smallest size that fits and 8 must already refuse.
		size_t size;
		const char *out;
	} rows[] = {
		{ 9, "name.cfg" },
		{ 8, "name" },
		{ 6, "name" },
		{ 5, "name" },
		{ 0, "name" },
	};
	for (const auto &r : rows)
	{
		char buf[16];
		memset(buf, '#', sizeof(buf));
		strcpy(buf, "name");
		FS_DefaultExtension(buf, ".cfg", r.size);
		EXPECT_STREQ(buf, r.out) << "size " << r.size;
		// Starts after whichever reaches further, the allowed size or the text itself. With size 0
		// the strcpy above has still written 5 bytes, so the check begins at byte 5.
		for (size_t i = std::max(r.size, strlen(buf) + 1); i < sizeof(buf); i++)
			EXPECT_EQ(buf[i], '#') << "size " << r.size << ": byte " << i << " was written";
	}
}

TEST(PathCheck, AcceptRefuseTable)
{
	// 0 accepts the path; 1 and 2 are two separate kinds of refusal, so callers can tell them
	// apart. The gamedir flag matters for a trailing slash: "vudud/" is refused with it and
	// accepted without it.
	struct
	{
		const char *path;
		qboolean gamedir;
		int result;
	} rows[] = {
		{ "maps/c1a0.bsp", false, 0 },
		{ "sound/a b/c.wav", false, 0 },
		{ ".cfg", false, 0 },
		{ "vudud", true, 0 },
		{ "", false, 2 },
		{ "c:/x", false, 1 },
		{ "a:b", false, 1 },
		{ "a//b", false, 1 },
		{ "a\\\\b", false, 1 }, // backslashes count as slashes
		{ "a/\\b", false, 1 },
		{ "../x", false, 2 },
		{ "a/../../x", false, 2 },
		{ "..\\x", false, 2 },
		{ "a..b", false, 2 },
		{ "/x", false, 2 },
		{ "\\x", false, 2 },
		{ "a/.x", false, 2 },
		{ "a\\.x", false, 2 },
		{ "vudud/", true, 2 },
		{ "vudud\\", true, 2 },
		{ "vudud/", false, 0 },
		{ "a\nb", false, 1 }, // control bytes
		{ "a\tb", false, 1 },
		{ "a\x7f", false, 1 },
		{ "\x01", false, 1 },
		{ "caf\xc3\xa9/x", false, 0 }, // bytes above 127 are ordinary
	};
	for (const auto &r : rows)
		EXPECT_EQ(FS_CheckNastyPath(r.path, r.gamedir), r.result) << "path \"" << r.path << "\" gamedir " << r.gamedir;

	EXPECT_EQ(FS_CheckNastyPath(NULL, false), 2);
}

TEST(PathCheck, DirectPathsAcceptEveryNonEmptyPath)
{
	// This is a global that the other path checks depend on. The checks below are EXPECT, which
	// carries on after a failure, so the reset is still reached; the last line shows that the
	// normal rules are back.
	fs_ext_path = true;
	EXPECT_EQ(FS_CheckNastyPath("/usr/lib/x.so", false), 0);
	EXPECT_EQ(FS_CheckNastyPath("../x", true), 0);
	EXPECT_EQ(FS_CheckNastyPath("", false), 2);
	fs_ext_path = false;
	EXPECT_EQ(FS_CheckNastyPath("/usr/lib/x.so", false), 2);
}

// ------------------------------------------------------------- wildcards ---


TEST(Wildcard, PatternTableWithSeparators)
{
	struct
	{
		const char *in;
		const char *pattern;
		bool ci;
		const char *seps;
		bool least_one;
		int match;
	} rows[] = {
		{ "maps/c1a0.bsp", "maps/*", false, "/\\:", false, 1 },
		{ "maps/sub/c1a0.bsp", "maps/*", false, "/\\:", false, 0 }, // '*' does not cross '/'
		{ "c1a0.bsp", "*.bsp", false, "/\\:", false, 1 },
		{ "maps/c1a0.bsp", "*.bsp", false, "/\\:", false, 0 },
		{ "maps\\c1a0.bsp", "maps?c1a0.bsp", false, "/\\:", false, 0 }, // nor does '?'
		{ "maps/c1a0.bsp", "maps/*.bsp", false, "/\\:", false, 1 },
		{ "", "*", false, "/\\:", false, 1 },
		{ "", "?", false, "/\\:", false, 0 },
		{ "", "*", false, "", true, 0 }, // least one refuses empty
		{ "a", "*", false, "", true, 1 },
		{ "ABC", "a?c", true, "/\\:", false, 1 },
		{ "ABC", "a?c", false, "/\\:", false, 0 },
		{ "abc", "abc*", false, NULL, false, 1 }, // trailing star matches nothing
		{ "abcd", "abc", false, NULL, false, 0 }, // the whole input must match
		{ "line1\nline2", "*line2", false, "\n", false, 0 },
		{ "line1\nline2", "*line2", false, "", false, 1 },
		{ "a/b", "*/*", false, "/", false, 1 },
		{ "a/b", "**/b", false, "/", true, 0 }, // each star needs its own character
		{ "ab/b", "**/b", false, "/", true, 1 },
		{ "\xe9t\xc9", "\xe9?\xe9", true, NULL, false, 0 }, // no folding above 127
	};
	for (const auto &r : rows)
	{
		EXPECT_EQ(matchpattern_with_separator(r.in, r.pattern, r.ci, r.seps, r.least_one), r.match)
			<< "in \"" << r.in << "\" pattern \"" << r.pattern << "\"";
		// The reference must pass the same table, otherwise its agreement with the matcher on
		// random input would prove little.
		EXPECT_EQ(pathlib_ref::match(r.in, r.pattern, r.ci, r.seps, r.least_one), r.match)
			<< "reference: in \"" << r.in << "\" pattern \"" << r.pattern << "\"";
	}
	EXPECT_EQ(matchpattern("Maps/C1A0.bsp", "maps/*", true), 1);
	// Fails because ':' is a separator for matchpattern, so the star cannot cross it.
	EXPECT_EQ(matchpattern("a:b", "a*", false), 0);
	EXPECT_EQ(matchpattern("x", NULL, false), 0);
}

TEST(Wildcard, NullInputIsAnAssertionStop)
{
	// EXPECT_EXIT runs the call in a child process, so the stop does not end the test program; the
	// text is looked for in what the child writes to stderr.
	EXPECT_EXIT(matchpattern(NULL, "*", false), ::testing::ExitedWithCode(1), "assert failed");
}

namespace {

// a text of up to maxlen characters drawn from alphabet
std::string random_text(std::mt19937 &rng, const char *alphabet, size_t maxlen)
{
	std::string s;
	// The + 1 makes both the empty text and the full maxlen possible.
	size_t len = rng() % (maxlen + 1);
	for (size_t i = 0; i < len; i++)
		s += alphabet[rng() % strlen(alphabet)];
	return s;
}

} // namespace

// The set-of-positions matcher gives the recursion's answers on random input.
TEST(Wildcard, SameAnswersAsPlainRecursionOnRandomInput)
{
	// The fixed seed repeats the same sequence on every run, so a reported mismatch can be
	// reproduced.
	std::mt19937 rng(20261221);
	const char pattern_chars[] = "ab?*/A\\";
	const char text_chars[] = "abA/\\:*";
	// The sets "a" and "A" make a letter a separator, which tests how separators and case folding
	// act together.
	const char *sep_sets[] = { NULL, "", "/", "/\\:", "a", "A" };

	for (int i = 0; i < 60000; i++)
	{
		std::string p = random_text(rng, pattern_chars, 8);
		std::string t = random_text(rng, text_chars, 10);
		bool ci = rng() & 1;
		bool least = rng() & 1;
		const char *seps = sep_sets[rng() % 6];

		// ASSERT stops at the first mismatch instead of reporting thousands.
		ASSERT_EQ(matchpattern_with_separator(t.c_str(), p.c_str(), ci, seps, least),
			pathlib_ref::match(t.c_str(), p.c_str(), ci, seps, least))
			<< "in \"" << t << "\" pattern \"" << p << "\" ci " << ci << " least " << least
			<< " seps " << (seps ? seps : "(null)");
	}
}

// The console's prefix matcher (one backtrack point at the latest star) gives
// the answers of its plain recursion: stars, '?', escapes, case, bytes above 127.
TEST(Wildcard, StricmpextSameAnswersAsPlainRecursionOnRandomInput)
{
	std::mt19937 rng(20261222);
	const char pattern_chars[] = "abB?*\\\xe9";
	// The text contains '*', '?' and backslashes, so an escaped wildcard has something to match
	// literally. The bytes e9 and c9 differ by 0x20 just as 'a' and 'A' do, so folding them by
	// mistake would show up.
	const char text_chars[] = "abAB*?\\\xe9\xc9";

	for (int i = 0; i < 60000; i++)
	{
		std::string p = random_text(rng, pattern_chars, 9);
		std::string t = random_text(rng, text_chars, 12);

		// Here the pattern comes first and the text second, the reverse of
		// matchpattern_with_separator.
		ASSERT_EQ(Q_stricmpext(p.c_str(), t.c_str()) != 0, pathlib_ref::prefix(p.c_str(), t.c_str()))
			<< "pattern \"" << p << "\" text \"" << t << "\"";
	}

	// the worst case for one backtrack point: every star retried at every position
	std::string text(20000, 'a');
	EXPECT_FALSE(Q_stricmpext("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
	text += "b";
	EXPECT_TRUE(Q_stricmpext("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
}

// Patterns that make a backtracking matcher exponential finish at once (a hang would hit the ctest timeout).
TEST(Wildcard, PathologicalPatternsStayLinear)
{
	std::string text(20000, 'a');
	std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";

	EXPECT_EQ(matchpattern_with_separator(text.c_str(), pattern.c_str(), true, "", false), 0);
	text += "b";
	EXPECT_EQ(matchpattern_with_separator(text.c_str(), pattern.c_str(), true, "", false), 1);

	// With least_one false every star may match nothing, so 600 stars still match; the final "b"
	// is the one appended to the text above.
	std::string long_pattern(600, '*'); // longer than the matcher's stack sets
	long_pattern += "b";
	EXPECT_EQ(matchpattern_with_separator(text.c_str(), long_pattern.c_str(), false, NULL, false), 1);
}
