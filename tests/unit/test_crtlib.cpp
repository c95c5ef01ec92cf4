/*
 * test_crtlib.cpp - the Q_ text helpers (null safety, bounds, ASCII folding,
 * word-at-a-time loops at every alignment), number parsing, wildcard and
 * substring search, human texts, va rotation, the formatter's modifiers, the
 * checked block functions and the build number.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "com_state.h"
#include "crtlib.h"
#include "zone.h"
#include "zone_support.h"

namespace {

// Brings a difference of whatever size down to -1, 0 or 1, since strcmp promises only the sign of
// its result while the Q_ compare functions are checked for exact values. For -32 it gives 0 - 1 =
// -1.
int Sign(int v) { return (v > 0) - (v < 0); }

/* reference byte loop: the word loops must give exactly this */
int RefCompare(const char *a, const char *b, size_t n, bool fold)
{
	// n only counts down, so a caller that passes SIZE_MAX gets a compare without a practical
	// limit; the terminator test at the end of the body stops it.
	for (; n; n--, a++, b++)
	{
		int c1 = (unsigned char)*a, c2 = (unsigned char)*b;
		if (fold)
		{
			// Folding goes up, not down, and that decides the order of the characters between the
			// two letter ranges: '_' (95) is above 'Z' (90) but below 'a' (97).
			if (c1 >= 'a' && c1 <= 'z')
				c1 -= 32;
			if (c2 >= 'a' && c2 <= 'z')
				c2 -= 32;
		}
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		// Both bytes are equal here, so testing one of them finds the end of both texts.
		if (!c1)
			return 0;
	}
	return 0;
}

} // namespace

// Sends each row through the bounded and unbounded forms. The limit of 99 is longer than every
// text in the table, so the counted functions must agree with the plain ones, null arguments
// included: null equals null and sorts before even the empty text.
TEST(CrtlibText, CompareTable)
{
	struct row
	{
		const char *a, *b;
		// The two results differ where folding changes the order: "_a" against "b" is 95 < 98, so
		// -1, but with 'b' folded to 'B' it is 95 > 66, so 1.
		int cmp, icmp;
	};
	const row rows[] = {
		{ NULL, NULL, 0, 0 },
		{ NULL, "", -1, -1 },
		{ "", NULL, 1, 1 },
		{ "", "", 0, 0 },
		{ "abc", "abc", 0, 0 },
		{ "abc", "ABC", 1, 0 },
		{ "abc", "abd", -1, -1 },
		{ "ab", "abc", -1, -1 },
		{ "_a", "b", -1, 1 }, /* '_' sorts after every letter once folded up */
		{ "_", "Z", 1, 1 },
		{ "[", "a", -1, 1 },        /* '[' (91) is above 'A' after folding */
		{ "\xE9", "a", 1, 1 },      /* bytes compare unsigned */
		{ "\xC9", "\xE9", -1, -1 }, /* no folding beyond ASCII */
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(std::string(r.a ? r.a : "(null)") + " vs " + (r.b ? r.b : "(null)"));
		EXPECT_EQ(Q_strcmp(r.a, r.b), r.cmp);
		EXPECT_EQ(Q_stricmp(r.a, r.b), r.icmp);
		EXPECT_EQ(Q_strncmp(r.a, r.b, 99), r.cmp);
		EXPECT_EQ(Q_strnicmp(r.a, r.b, 99), r.icmp);
	}

	// The limit stops the compare just before the differing fourth character; with 4 in place of
	// 3, the 'x' and 'y' below decide the result.
	EXPECT_EQ(Q_strncmp("abcX", "abcY", 3), 0);
	EXPECT_EQ(Q_strnicmp("ABCx", "abcy", 3), 0);
	EXPECT_EQ(Q_strnicmp("ABCx", "abcy", 4), -1);
	EXPECT_EQ(Q_strncmp("a", "b", 0), 0);
}

/* The length, copy and compare loops at every pair of alignments and lengths. */
TEST(CrtlibText, WordLoopsMatchByteLoopsAtEveryAlignment)
{
	// The 16-byte alignment makes the offsets 0 to 3 below the real alignments within a word. The
	// longest text needs 3 + 20 + 1 = 24 bytes, so 64 leaves plenty behind it for the overrun
	// checks.
	alignas(16) char a[64], b[64], dst[64];

	for (int oa = 0; oa < 4; oa++)
		for (int ob = 0; ob < 4; ob++)
			for (int len = 0; len < 21; len++)
				for (int diff = -1; diff < len; diff++) /* -1: equal texts */
				{
					char *s1 = a + oa, *s2 = b + ob;
					// Writes letters only, alternating upper and lower case ('A', 'b', 'C', ...),
					// up to 'U' at index 20. That is why flipping bit 0x20 further down is a pure
					// change of case at any position.
					for (int i = 0; i < len; i++)
						s1[i] = s2[i] = (char)(i % 2 ? 'a' + i : 'A' + i);
					s1[len] = s2[len] = '\0';
					if (diff >= 0)
						s2[diff] = (char)(s2[diff] ^ 0x20); /* case flip: differs for cmp, equal for icmp */
					SCOPED_TRACE("oa " + std::to_string(oa) + " ob " + std::to_string(ob) + " len " + std::to_string(len) + " diff " + std::to_string(diff));

					ASSERT_EQ(Q_strlen(s1), (size_t)len);
					ASSERT_EQ(Q_strcmp(s1, s2), Sign(strcmp(s1, s2)));
					ASSERT_EQ(Q_stricmp(s1, s2), RefCompare(s1, s2, SIZE_MAX, true));
					// The limits start at 0 and, for some lengths, end one past the text: length 2
					// gives 0 and 3, length 20 gives 0 to 21. So the loops are stopped by the
					// count in some runs and by the terminator in others.
					for (size_t n = 0; n < (size_t)len + 2; n += 3)
					{
						ASSERT_EQ(Q_strncmp(s1, s2, n), RefCompare(s1, s2, n, false)) << n;
						ASSERT_EQ(Q_strnicmp(s1, s2, n), RefCompare(s1, s2, n, true)) << n;
					}

					// The destination gets its own offset, so source and destination can be
					// misaligned against each other. Refilling with '#' before every copy makes a
					// stray write visible.
					for (int od = 0; od < 4; od++)
					{
						memset(dst, '#', sizeof(dst));
						ASSERT_EQ(Q_strcpy(dst + od, s1), (size_t)len);
						ASSERT_STREQ(dst + od, s1);
						// The byte right after the terminator: a loop that stores whole words past
						// the end of the text would overwrite it.
						ASSERT_EQ(dst[od + len + 1], '#');

						for (size_t size = 1; size < (size_t)len + 3; size += 2)
						{
							memset(dst, '#', sizeof(dst));
							// The return value is the length of the source, not the number of
							// bytes stored, so it stays the same for every size.
							ASSERT_EQ(Q_strncpy(dst + od, s1, size), (size_t)len);
							// One byte of the size goes to the terminator. For a text of 5 and a
							// size of 3, 2 characters are kept while the call still returns 5.
							size_t kept = std::min(size - 1, (size_t)len);
							ASSERT_EQ(std::string(dst + od), std::string(s1, kept)) << size;
							ASSERT_EQ(dst[od + size], '#') << "wrote past the size " << size;
						}
					}
				}
}

TEST(CrtlibText, CopyAndAppendAreBoundedAndNullSafe)
{
	char buf[8];

	memset(buf, 'x', sizeof(buf));
	// Eight bytes hold seven characters and the terminator, so the 11-character text ends after
	// "hello w".
	EXPECT_EQ(Q_strncpy(buf, "hello world", sizeof(buf)), 11u); /* result >= size: cut */
	EXPECT_STREQ(buf, "hello w");

	memset(buf, 'x', sizeof(buf));
	// With a size of 0 there is no room even for a terminator, so the buffer stays untouched, yet
	// the source length is still returned.
	EXPECT_EQ(Q_strncpy(buf, "hi", 0), 2u);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(Q_strncpy(buf, NULL, sizeof(buf)), 0u);
	EXPECT_EQ(buf[0], 'x'); /* nothing copied from a null source */
	// The two copies differ on a null destination: the bounded one still reports the source
	// length, the unbounded one returns 0.
	EXPECT_EQ(Q_strncpy(NULL, "abc", 4), 3u);
	EXPECT_EQ(Q_strcpy(NULL, "abc"), 0u);
	EXPECT_EQ(Q_strcpy(buf, NULL), 0u);
	EXPECT_EQ(Q_strlen(NULL), 0u);

	struct row
	{
		const char *start, *add;
		size_t size;
		const char *result;
		// The length the joined text would have had with enough room: "ab" plus "cdefghij" gives 2
		// + 8 = 10 although only 7 characters fit. A result equal to or above the size therefore
		// means the text was cut.
		size_t ret;
	};
	const row rows[] = {
		{ "ab", "cd", 8, "abcd", 4 },
		{ "ab", "cdefghij", 8, "abcdefg", 10 },
		{ "abcdefg", "x", 8, "abcdefg", 8 },
		{ "ab", "cd", 3, "ab", 4 },
		{ "", "cd", 1, "", 2 },
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(std::string(r.start) + " + " + r.add + " in " + std::to_string(r.size));
		// Larger than every size in the table, so a write past the given size lands in the '#'
		// filling and is found by the loop below, which starts just behind the terminator.
		char out[16];
		memset(out, '#', sizeof(out));
		Q_strcpy(out, r.start);
		EXPECT_EQ(Q_strncat(out, r.add, r.size), r.ret);
		EXPECT_STREQ(out, r.result);
		for (size_t i = strlen(r.result) + 1; i < sizeof(out); i++)
			ASSERT_EQ(out[i], '#') << "byte " << i << " written";
	}

	/* a destination without a terminator inside the size is left alone */
	memset(buf, 'x', sizeof(buf));
	Q_strncat(buf, "y", 4);
	// The length is given explicitly because buf holds no terminator at this point.
	EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");
	EXPECT_EQ(Q_strncat(NULL, "y", 4), 0u);
	EXPECT_EQ(Q_strncat(buf, NULL, 4), 0u);

	char cat[16] = "ab";
	Q_strcat(cat, "cd");
	EXPECT_STREQ(cat, "abcd");
	Q_strcat(cat, NULL);
	Q_strcat(NULL, "x");
	EXPECT_STREQ(cat, "abcd");
}

TEST(CrtlibText, CaseAndCharacterHelpers)
{
	char buf[16] = "MiXeD_Case-Z1";
	Q_strnlwr(buf, buf, sizeof(buf)); /* in place */
	EXPECT_STREQ(buf, "mixed_case-z1");

	char small[5];
	// Five bytes take four characters and the terminator; the rest of the source is dropped.
	Q_strnupr("abcdefgh", small, sizeof(small));
	EXPECT_STREQ(small, "ABCD");
	memset(small, 'q', sizeof(small));
	Q_strnlwr("ABC", small, 0);
	EXPECT_EQ(small[0], 'q');
	// Nothing is checked afterwards: the call only has to return when the source is null.
	Q_strnlwr(NULL, small, sizeof(small));

	char high[4] = "\xC9\xE9";
	Q_strnlwr(high, high, sizeof(high));
	EXPECT_STREQ(high, "\xC9\xE9"); /* ASCII only */
	EXPECT_EQ(Q_tolower('Q'), 'q');
	// '[' and '{' are the characters directly after 'Z' and 'z', so an upper bound that is off by
	// one in either range would change them.
	EXPECT_EQ(Q_tolower('['), '[');
	EXPECT_EQ(Q_toupper('q'), 'Q');
	EXPECT_EQ(Q_toupper('{'), '{');

	struct row
	{
		const char *s;
		qboolean digits;
	};
	// Only a non-empty run of digits counts. A sign, a point, a leading space or a trailing letter
	// each make the answer false.
	const row rows[] = { { "0123", true }, { "7", true }, { "", false }, { NULL, false },
		{ "-1", false }, { "1.5", false }, { "12a", false }, { " 1", false } };
	for (const row &r : rows)
		EXPECT_EQ(Q_isdigit(r.s), r.digits) << (r.s ? r.s : "(null)");

	const char *path = "a/b/c";
	// The path holds two slashes so that a forward and a backward search give different positions.
	EXPECT_EQ(Q_strchr(path, '/'), path + 1);
	EXPECT_EQ(Q_strrchr(path, '/'), path + 3);
	EXPECT_EQ(Q_strchr(path, 'x'), nullptr);
	EXPECT_EQ(Q_strrchr(path, 'x'), nullptr);
	EXPECT_EQ(Q_strchr(NULL, 'a'), nullptr);
	EXPECT_EQ(Q_strrchr(NULL, 'a'), nullptr);
}

TEST(CrtlibNumbers, AtoiTable)
{
	struct row
	{
		const char *s;
		int v;
	};
	// The rows fix the accepted grammar: leading spaces are skipped but a tab is not, '-' is the
	// only sign, "0x" in either case starts hexadecimal, and a quote yields the code of the next
	// character, read as signed (0xFF gives -1). Reading stops at the first character that doesn't
	// fit, so "0x1g" is 1.
	const row rows[] = {
		{ "  -0x1F", -31 },
		{ "0XfF", 255 },
		{ "0x", 0 },
		{ "0x1g", 1 },
		{ "'A", 65 },
		{ "-'A", -65 },
		{ "'\xFF", -1 },
		{ "+5", 0 },
		{ "abc", 0 },
		{ NULL, 0 },
		{ "\t5", 0 },
		{ "", 0 },
		{ "42", 42 },
		{ "  -17xyz", -17 },
		{ "3.9", 3 },
		{ "12\xB3", 12 },
		{ "2147483647", INT_MAX },
		{ "-2147483648", INT_MIN },
		{ "4294967297", 1 }, /* no overflow check: wraps like a 32-bit word */
		{ "0xFFFFFFFF", -1 },
	};
	for (const row &r : rows)
		EXPECT_EQ(Q_atoi(r.s), r.v) << (r.s ? r.s : "(null)");
}

TEST(CrtlibNumbers, AtofTable)
{
	struct row
	{
		const char *s;
		float v;
	};
	// When a text has several points, the last one sets the fraction: "1.2.3" collects the digits
	// 123 and has one digit behind the last point, so 12.3. Exponents are not read, so "1e3" is 1.
	// The last row is 2 to the 32nd, which shows that hexadecimal digits are not wrapped to 32
	// bits here.
	const row rows[] = {
		{ "1.2.3", 12.3f },
		{ ".5", 0.5f },
		{ "1e3", 1.0f },
		{ "-2.25", -2.25f },
		{ "  -0x10", -16.0f },
		{ "'a", 97.0f },
		{ "+1", 0.0f },
		{ "\t1", 0.0f },
		{ NULL, 0.0f },
		{ ".", 0.0f },
		{ "-", 0.0f },
		{ "7.", 7.0f },
		{ "0.1", 0.1f },
		{ "123456.789", 123456.789f },
		{ "0x100000000", 4294967296.0f },
	};
	for (const row &r : rows)
		EXPECT_FLOAT_EQ(Q_atof(r.s), r.v) << (r.s ? r.s : "(null)");
}

TEST(CrtlibNumbers, AtovTable)
{
	struct row
	{
		const char *s;
		size_t n;
		float v[4];
	};
	// Components are found by stepping to the next space and one character beyond it. In "1  2 3"
	// the second read starts at the remaining space and gives 2; the next step passes only that
	// space and reads 2 again. Components without text become 0.
	const row rows[] = {
		{ "1 2", 3, { 1, 2, 0 } },
		{ "1  2 3", 3, { 1, 2, 2 } }, /* the second space restarts at the same number */
		{ " 5 6", 2, { 5, 5 } },      /* so does a leading one */
		{ "1 2 3 4", 3, { 1, 2, 3 } },
		{ "-1.5 0x10 'A", 3, { -1.5f, 16, 65 } },
		{ NULL, 3, { 0, 0, 0 } },
		{ "9", 4, { 9, 0, 0, 0 } },
	};
	for (const row &r : rows)
	{
		// No row expects a 7, so a component that was skipped, or written beyond the count, shows
		// up.
		float v[4] = { 7, 7, 7, 7 };
		Q_atov(v, r.s, r.n);
		for (size_t j = 0; j < r.n; j++)
			EXPECT_FLOAT_EQ(v[j], r.v[j]) << (r.s ? r.s : "(null)") << " component " << j;
		for (size_t j = r.n; j < 4; j++)
			EXPECT_EQ(v[j], 7.0f) << "component " << j << " beyond the count was written";
	}

	/* the text is cut at 255 characters: a number past that is never read */
	std::string text = "1 " + std::string(253, 'x') + " 5";
	float v[3];
	// "1 " and 253 letters make exactly 255 characters, so " 5" lies behind the cut. The letters
	// read as 0 and the third component finds no text; without the cut it would be 5.
	Q_atov(v, text.c_str(), 3);
	EXPECT_FLOAT_EQ(v[0], 1.0f);
	EXPECT_FLOAT_EQ(v[1], 0.0f);
	EXPECT_FLOAT_EQ(v[2], 0.0f);
}

TEST(CrtlibSearch, WildcardTable)
{
	struct row
	{
		const char *pattern, *text;
		qboolean match;
	};
	// Letters match without regard to case, '?' needs exactly one character, '*' also takes none,
	// and a backslash makes the next wildcard literal. A null on either side never matches, while
	// an empty pattern matches everything because it is a prefix of any text.
	const row rows[] = {
		{ "func", "func_door", true }, /* a pattern matches texts that begin with it */
		{ "*DOOR", "func_door", true },
		{ "*door", "func_door_rotating", true },
		{ "func_*_rot", "func_door_rotating", true },
		{ "a?c", "ab", false },
		{ "a?c", "abc", true },
		{ "a?c", "ABC", true },
		{ "*?", "", false },
		{ "*??x", "ax", false },
		{ "*??x", "abx", true },
		{ "*??x", "abcx", true },
		{ "\\*x", "*x", true }, /* an escaped star is literal */
		{ "\\*x", "ax", false },
		{ "*\\?", "what?", true },
		{ "*\\?", "what", false },
		{ "", "anything", true },
		{ "x", "", false },
		{ "*", "", true },
		{ "*a*b*c", "xaybzc", true },
		{ "*a*b*c", "xaybz", false },
		{ "*ab", "aab", true }, /* needs the star to back off */
		{ "*aab", "aaab", true },
		{ NULL, "a", false },
		{ "a", NULL, false },
	};
	for (const row &r : rows)
		EXPECT_EQ(Q_stricmpext(r.pattern, r.text), r.match)
			<< (r.pattern ? r.pattern : "(null)") << " on " << (r.text ? r.text : "(null)");

	/* many stars over a long text end quickly (no exponential backtracking) */
	std::string text(4000, 'a');
	// The text has no 'b', so the match must fail, but only after every star has had its chance.
	// Retrying all earlier stars at each failure would make the test run practically forever.
	EXPECT_FALSE(Q_stricmpext("*a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
}

TEST(CrtlibSearch, SubstringTable)
{
	const char *hay = "Func_Door_func_door";
	// The exact search has to pass over "Func" at position 0 and find the lower-case word at 10,
	// while the folding one stops at 0.
	EXPECT_EQ(Q_strstr(hay, "func"), hay + 10);
	EXPECT_EQ(Q_stristr(hay, "FUNC"), hay);
	EXPECT_EQ(Q_stristr(hay, "door_F"), hay + 5);
	EXPECT_EQ(Q_strstr(hay, "door_F"), nullptr);
	// An empty needle finds nothing, unlike the C library's strstr, which returns the start of the
	// text.
	EXPECT_EQ(Q_strstr(hay, ""), nullptr);
	EXPECT_EQ(Q_stristr(hay, ""), nullptr);
	EXPECT_EQ(Q_strstr(NULL, "a"), nullptr);
	EXPECT_EQ(Q_strstr(hay, NULL), nullptr);
	const char *rep = "aaab";
	// The attempt at position 0 fails on its third character, and the match begins at position 1.
	// The search must therefore go on one character after the failed start, not after the
	// characters it already compared.
	EXPECT_EQ(Q_strstr(rep, "aab"), rep + 1);
	EXPECT_EQ(Q_strstr(rep, "aaabb"), nullptr); /* runs past the end of the text */
}

TEST(CrtlibHuman, PretifyMemTable)
{
	struct row
	{
		double value;
		int digits;
		const char *text;
	};
	// The unit changes only above 1024, so 1024 stays in bytes and 1048576 shows as 1,024 Kb.
	// Whole results drop their fraction (2048 is "2 Kb"), Mb is the largest unit used, and a
	// negative digit count acts as 0, which rounds 1.5 to 2.
	const row rows[] = {
		{ 1024, 2, "1,024 bytes" },
		{ 1536, 2, "1.50 Kb" },
		{ 2048, 2, "2 Kb" },
		{ 0, 2, "0 bytes" },
		{ 999, 2, "999 bytes" },
		{ 1048576, 2, "1,024 Kb" },
		{ 1048576 * 3.3, 1, "3.3 Mb" },
		{ 1536, -3, "2 Kb" },
		{ 1234567.5 * 1048576, 2, "1,234,567.50 Mb" },
		{ 123456.0 * 1048576, 2, "123,456 Mb" },
	};
	for (const row &r : rows)
		EXPECT_STREQ(Q_pretifymem(r.value, r.digits), r.text) << r.value;

	/* eight rotating results */
	const char *first = Q_pretifymem(1, 0);
	// With the first call these seven fill all eight results, so the first text must still be
	// intact; the ninth call then gets its buffer back.
	for (int i = 0; i < 7; i++)
		Q_pretifymem(5000, 2);
	EXPECT_STREQ(first, "1 bytes");
	EXPECT_EQ(Q_pretifymem(2, 0), first);
}

TEST(CrtlibHuman, TimestampFormats)
{
	// Numbers outside the known formats give null instead of a text.
	EXPECT_EQ(Q_timestamp(6), nullptr);
	EXPECT_EQ(Q_timestamp(-1), nullptr);

	time_t now = time(NULL);
	struct tm local;
	localtime_r(&now, &local);
	char year[8];
	strftime(year, sizeof(year), "%Y", &local);

	EXPECT_STREQ(Q_timestamp(TIME_YEAR_ONLY), year);

	struct row
	{
		int format;
		const char *shape;
	};
	// The clock moves between calls, so the rows check the form of each text, not its value.
	const row rows[] = {
		{ TIME_FULL, "^[A-Z][a-z][a-z][0-9][0-9] [0-9]{4} \\[[0-9]{2}:[0-9]{2}\\.[0-9]{2}\\]$" },
		{ TIME_DATE_ONLY, "^[A-Z][a-z][a-z][0-9][0-9] [0-9]{4}$" },
		{ TIME_TIME_ONLY, "^[0-9]{2}:[0-9]{2}\\.[0-9]{2}$" },
		{ TIME_NO_SECONDS, "^[0-9]{2}:[0-9]{2}$" },
		{ TIME_FILENAME, "^[A-Z][a-z][a-z][0-9]{4}-[0-9]{2}_[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}$" },
	};
	for (const row &r : rows)
		EXPECT_TRUE(testing::internal::RE::FullMatch(Q_timestamp(r.format), testing::internal::RE(r.shape)))
			<< r.format << ": " << Q_timestamp(r.format);
}

TEST(CrtlibVa, RotatesThrough256BuffersAndCutsAt1023)
{
	char *first = va("call %d", 0);
	for (int i = 1; i < 256; i++)
		va("call %d", i);
	EXPECT_STREQ(first, "call 0"); /* still valid after 255 further calls */
	char *again = va("call %d", 256);
	EXPECT_EQ(again, first); /* the 257th call reuses the first buffer */
	EXPECT_STREQ(first, "call 256");

	std::string big(2000, 'x');
	// A buffer holds 1024 bytes, one of them for the terminator, so 1023 of the 2000 characters
	// remain.
	const char *cut = va("%s", big.c_str());
	EXPECT_EQ(strlen(cut), 1023u);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

/* The modifiers the engine's format texts rely on, the bound and the separators. */
TEST(CrtlibFormat, ModifiersAndBounds)
{
	char buf[64];

	struct row
	{
		// Copies, not pointers: every row formats into the same buf, and got must keep its text
		// before the next row overwrites it. The comma expressions work because the elements of a
		// braced list are evaluated from left to right.
		std::string got, want;
	};
	// Passed through "..." this becomes an int, so %hhx has to reduce it to one byte again.
	byte b = 0xAB;
	const row rows[] = {
		{ (Q_snprintf(buf, sizeof(buf), "%016I64X", 0x123456789ABCDEFull), buf), "0123456789ABCDEF" },
		{ (Q_snprintf(buf, sizeof(buf), "%010I64u", 42ull), buf), "0000000042" },
		{ (Q_snprintf(buf, sizeof(buf), "%I64d", (long long)LLONG_MIN), buf), "-9223372036854775808" },
		{ (Q_snprintf(buf, sizeof(buf), "%02hhx%02hhx", b, (byte)7), buf), "ab07" },
		{ (Q_snprintf(buf, sizeof(buf), "%hhu|%hd", (byte)200, (short)-3), buf), "200|-3" },
		{ (Q_snprintf(buf, sizeof(buf), "%ld %lu", LONG_MIN, ULONG_MAX), buf), "-9223372036854775808 18446744073709551615" },
		{ (Q_snprintf(buf, sizeof(buf), "%zu %zd", (size_t)SIZE_MAX, (ptrdiff_t)-5), buf), "18446744073709551615 -5" },
		{ (Q_snprintf(buf, sizeof(buf), "%d %i", INT_MIN, INT_MAX), buf), "-2147483648 2147483647" },
		{ (Q_snprintf(buf, sizeof(buf), "%5.2f|%-4s|%c|%%", 3.14159, "ab", 'z'), buf), " 3.14|ab  |z|%" },
		{ (Q_snprintf(buf, sizeof(buf), "%+3li", 5L), buf), " +5" },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;

	/* bounded forms write at most count - 1 characters and terminate */
	memset(buf, '#', sizeof(buf));
	// A count of 5 means four characters and the terminator, so index 5 is the first byte that
	// must stay untouched.
	Q_snprintf(buf, 5, "%s", "abcdefgh");
	EXPECT_STREQ(buf, "abcd");
	EXPECT_EQ(buf[5], '#');
	memset(buf, '#', sizeof(buf));
	Q_snprintf(buf, 0, "%s", "abc");
	EXPECT_EQ(buf[0], '#');

	Q_sprintf(buf, "%s-%d", "x", 9);
	EXPECT_STREQ(buf, "x-9");

	// The first argument groups the thousands, the second marks the decimals. The setting outlasts
	// the call, so the test goes back to ',' and '.', which the size texts in this file also
	// expect.
	Q_set_separators('.', ',');
	Q_snprintf(buf, sizeof(buf), "%'d %.1f", 1234567, 2.5);
	EXPECT_STREQ(buf, "1.234.567 2,5");
	Q_set_separators(',', '.');
	Q_snprintf(buf, sizeof(buf), "%'d", 1234567);
	EXPECT_STREQ(buf, "1,234,567");
}

#pragma GCC diagnostic pop

namespace {

// Receives each finished piece from the formatter and returns the buffer for the next one. The
// piece has no terminator, so it is appended by its length; user carries the std::string to
// collect into.
char *collect(const char *buf, void *user, int len)
{
	static char chunk[STB_SPRINTF_MIN];
	((std::string *)user)->append(buf, (size_t)len);
	return chunk;
}

// Turns a plain argument list into the va_list that the callback form takes, and returns its count
// of characters.
int vcb(std::string *out, const char *fmt, ...)
{
	static char chunk[STB_SPRINTF_MIN];
	va_list args;
	va_start(args, fmt);
	int n = Q_vsprintfcb(collect, out, chunk, fmt, args);
	va_end(args);
	return n;
}

} // namespace

TEST(CrtlibFormat, CallbackFormHandsOverLongTextInChunks)
{
	std::string out;
	std::string big(3000, 'k');
	// The long argument forces several hand-overs, with literal text before it and a padded number
	// after it, so a piece lost or doubled at a boundary changes the result. The count must cover
	// all pieces, not just the last.
	int n = vcb(&out, "<%s|%05d>", big.c_str(), 42);
	EXPECT_EQ(out, "<" + big + "|00042>");
	EXPECT_EQ(n, (int)out.size());
}

TEST(CrtlibMemory, CheckedBlockFunctions)
{
	char a[8] = "abcdefg", b[8] = "xxxxxxx";

	Q_memcpy(b, a, 3);
	EXPECT_EQ(std::string(b), "abcxxxx");
	Q_memcpy(b, NULL, 3); /* null source: nothing */
	Q_memcpy(NULL, a, 0); /* nothing to copy: no error */
	// Source and destination overlap by three bytes. A simple forward copy would read bytes it had
	// just written and spread the first 'a' over the whole range.
	Q_memmove(a + 1, a, 4);
	EXPECT_EQ(std::string(a), "aabcdfg");
	Q_memset(b, 'z', 2);
	Q_memset(b, 'q', 0);
	EXPECT_EQ(std::string(b), "zzcxxxx");
	EXPECT_LT(Q_memcmp("abc", "abd", 3), 0);
	EXPECT_EQ(Q_memcmp("abc", "abd", 2), 0);
}

TEST(CrtlibMemoryDeathTest, NullDestinationIsFatalWithTheCaller)
{
	struct row
	{
		void (*run)(void);
		const char *message;
	};
	// The underscore forms take the file and line as arguments, so each message can be fixed here.
	// The memset row has a count of 0 and is fatal all the same, while the memcpy above accepts a
	// null destination with nothing to copy.
	const row rows[] = {
		{ [] { _Q_memcpy(NULL, "a", 1, "copy.c", 1); }, "memcpy: dest == NULL (called at copy.c:1)" },
		{ [] { _Q_memmove(NULL, "a", 1, "move.c", 2); }, "memmove: dest == NULL (called at move.c:2)" },
		{ [] { _Q_memset(NULL, 0, 0, "set.c", 3); }, "memset: dest == NULL (called at set.c:3)" },
		{ [] { _Q_memcmp(NULL, "a", 1, "cmp.c", 4); }, "memcmp: src1 == NULL (called at cmp.c:4)" },
		{ [] { _Q_memcmp("a", NULL, 1, "cmp.c", 5); }, "memcmp: src2 == NULL (called at cmp.c:5)" },
	};
	for (const row &r : rows)
		EXPECT_EXIT(r.run(), testing::ExitedWithCode(1), LiteralRegex(r.message));
}

TEST(CrtlibMemory, CopystringUsesTheGivenPoolOrTheHostPool)
{
	byte *pool = Mem_AllocPool("strings");
	// copystring takes no pool argument and allocates from this one, so it has to exist before the
	// first call.
	com.mempool = Mem_AllocPool("Zone Engine");

	char *s = copystringpool(pool, "text");
	EXPECT_STREQ(s, "text");
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, s));

	char *h = copystring("host");
	EXPECT_STREQ(h, "host");
	EXPECT_TRUE(Mem_IsAllocatedExt(com.mempool, h));
	EXPECT_EQ(copystring(NULL), nullptr);

	Mem_FreePool(&com.mempool);
	Mem_FreePool(&pool);
}

/* The build number is the count of days since 1 April 2015, for every day of a long span. */
TEST(CrtlibBuild, BuildNumberIsDaysSinceApril2015)
{
	static const char *months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
	struct tm epoch = {};
	// tm_year counts from 1900 and tm_mon from 0, so month 3 is April.
	epoch.tm_year = 2015 - 1900;
	epoch.tm_mon = 3;
	epoch.tm_mday = 1;
	// Working in UTC keeps every day at exactly 86400 seconds; in local time a daylight saving
	// change would shift the steps below.
	const time_t base = timegm(&epoch);

	// Starts 400 days before the base, so negative numbers are covered too, and runs through about
	// forty years with their leap days.
	for (time_t t = base - 400 * 86400L; t < base + 40L * 366 * 86400; t += 86400)
	{
		struct tm d;
		gmtime_r(&t, &d);
		char date[16];
		// Same layout as the compiler's __DATE__, in which a day below 10 is padded with a space.
		snprintf(date, sizeof(date), "%s %2d %d", months[d.tm_mon], d.tm_mday, d.tm_year + 1900);
		ASSERT_EQ(Q_buildnum_date(date), (int)((t - base) / 86400)) << date;
	}

	EXPECT_EQ(Q_buildnum_date("apr  1 2015"), 0);   /* month names ignore case */
	// From 1 April to 31 December are 244 days for April to November plus 30, which gives 274.
	EXPECT_EQ(Q_buildnum_date("??? 31 2015"), 274); /* an unknown month counts as December */
	EXPECT_EQ(Q_buildnum(), Q_buildnum_date(__DATE__));
	EXPECT_GT(Q_buildnum(), 4000);

	EXPECT_EQ(strlen(Q_buildcommit()), 8u);
	for (const char *c = Q_buildcommit(); *c; c++)
		EXPECT_TRUE(isxdigit((unsigned char)*c)) << Q_buildcommit();
	EXPECT_STREQ(Q_buildarch(), "amd64");
	EXPECT_STREQ(Q_buildos(), "Linux");
}
