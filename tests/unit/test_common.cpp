// The text tokenizer and the small text helpers beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com_parse.h"
#include "zone.h"

namespace {

// every token of text with a buffer of size bytes
std::vector<std::string> tokens_of(const char *text, int size = 1024)
{
	std::vector<std::string> out;
	std::vector<char> copy(text, text + strlen(text) + 1);
	std::vector<char> token((size_t)size > 0 ? (size_t)size : 1);
	char *p = copy.data();

	while ((p = COM_ParseFile(p, token.data(), size)) != NULL)
	{
		out.push_back(token.data());
		if (out.size() > 1000)
			break; // a tokenizer that stops advancing must not hang the test
	}
	return out;
}

std::string join(const std::vector<std::string> &v)
{
	std::string s;
	for (const std::string &t : v)
		s += "[" + t + "]";
	return s;
}

} // namespace

TEST(ParseFile, TokenTable)
{
	struct
	{
		const char *text;
		std::vector<std::string> tokens;
	} rows[] = {
		{ "a{b}c", { "a", "{", "b", "}", "c" } },
		{ "f(x,y)'z'", { "f", "(", "x", ",", "y", ")", "'", "z", "'" } },
		{ "  \t\r\n word \x01\x1f next ", { "word", "next" } },
		{ "// only a comment\n", {} },
		{ "a // rest of line\nb", { "a", "b" } },
		{ "a // comment at the very end", { "a" } },
		{ "a//b c", { "a//b", "c" } }, // comments only where a token starts
		{ "a/b /c", { "a/b", "/c" } }, // a single slash is a character
		{ "\"two words\" after", { "two words", "after" } },
		{ "\"say \\\"hi\\\"\"", { "say \"hi\"" } }, // \" gives a quote
		{ "\"a\\nb\"", { "a\\nb" } },               // other backslashes stay
		{ "\"\" x", { "", "x" } },                  // empty quoted token is a token
		{ "\"{ // }\"", { "{ // }" } },             // nothing is special inside quotes
		{ "ab\"cd", { "ab\"cd" } },                 // a quote inside a word belongs to it
		{ "\"unterminated rest", { "unterminated rest" } },
		{ "\xe9t\xe9 \xff", { "\xe9t\xe9", "\xff" } }, // bytes above 127 are word characters
		{ "", {} },
	};
	for (const auto &r : rows)
		EXPECT_EQ(join(tokens_of(r.text)), join(r.tokens)) << "text: " << r.text;
}

TEST(ParseFile, ResultPositions)
{
	char text[] = "\"open";
	char token[64];
	char *p = COM_ParseFile(text, token, sizeof(token));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p, text + strlen(text)); // at the terminator, not past it
	EXPECT_STREQ(token, "open");
	EXPECT_EQ(COM_ParseFile(p, token, sizeof(token)), nullptr);
	EXPECT_STREQ(token, "");

	char quoted[] = "\"\"";
	EXPECT_EQ(COM_ParseFile(quoted, token, sizeof(token)), quoted + 2);

	char word[] = "abc{";
	EXPECT_EQ(COM_ParseFile(word, token, sizeof(token)), word + 3);
}

TEST(ParseFile, NullArgumentsAndSizes)
{
	char text[] = "x";
	char token[8] = "junk";

	EXPECT_EQ(COM_ParseFile(NULL, token, sizeof(token)), nullptr);
	EXPECT_STREQ(token, ""); // emptied even without text
	EXPECT_EQ(COM_ParseFile(text, NULL, 8), nullptr);
	strcpy(token, "junk");
	EXPECT_EQ(COM_ParseFile(text, token, 0), nullptr);
	EXPECT_STREQ(token, "junk"); // size 0: nothing may be written
}

// A token longer than the buffer is cut at size - 1 and consumed whole; tokens that fit are unchanged.
TEST(ParseFile, LongTokensAreCutAndConsumed)
{
	struct
	{
		const char *text;
		int size;
		std::vector<std::string> tokens;
	} rows[] = {
		{ "abcdefgh next", 4, { "abc", "nex" } },
		{ "abc next", 4, { "abc", "nex" } }, // exactly fits
		{ "\"quoted text here\" tail", 7, { "quoted", "tail" } },
		{ "\"\\\"\\\"\\\"\\\"\" z", 3, { "\"\"", "z" } }, // escapes count as one character
		{ "{ } ab", 1, { "", "", "" } },                  // room for the terminator only
	};
	for (const auto &r : rows)
		EXPECT_EQ(join(tokens_of(r.text, r.size)), join(r.tokens)) << "text: " << r.text << " size " << r.size;

	std::string huge(100000, 'q');
	huge += " end";
	EXPECT_EQ(join(tokens_of(huge.c_str(), 16)), join({ std::string(15, 'q'), "end" }));
}

TEST(TextHelpers, TrimSpaceAndWhiteSpace)
{
	struct
	{
		const char *in;
		const char *out;
	} rows[] = {
		{ "  a b \t\r\n", "a b" },
		{ "    ", "" },
		{ "", "" },
		{ "\fx\v", "\fx\v" }, // form feed and vertical tab are not trimmed
		{ "x", "x" },
	};
	for (const auto &r : rows)
	{
		char out[64];
		COM_TrimSpace(r.in, out);
		EXPECT_STREQ(out, r.out) << "in: \"" << r.in << "\"";
	}

	EXPECT_TRUE(COM_IsWhiteSpace(' ') && COM_IsWhiteSpace('\t') && COM_IsWhiteSpace('\n') && COM_IsWhiteSpace('\r'));
	EXPECT_FALSE(COM_IsWhiteSpace('\f') || COM_IsWhiteSpace('\v') || COM_IsWhiteSpace('a') || COM_IsWhiteSpace('\0'));

	char path[] = "a\\b\\c/d";
	COM_FixSlashes(path);
	EXPECT_STREQ(path, "a/b/c/d");
}

TEST(TextHelpers, MemFgetsLines)
{
	byte file[] = "one\ntwo\nlast";
	int size = (int)strlen((char *)file);
	char buf[64];
	int pos = 0;

	ASSERT_NE(COM_MemFgets(file, size, &pos, buf, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "one\n");
	ASSERT_NE(COM_MemFgets(file, size, &pos, buf, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "two\n");
	ASSERT_NE(COM_MemFgets(file, size, &pos, buf, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "last"); // the last line has no line feed
	EXPECT_EQ(pos, size);
	EXPECT_EQ(COM_MemFgets(file, size, &pos, buf, sizeof(buf)), nullptr);

	// a small buffer splits a line and never overruns
	pos = 0;
	char small[3];
	ASSERT_NE(COM_MemFgets(file, size, &pos, small, sizeof(small)), nullptr);
	EXPECT_STREQ(small, "on");
	ASSERT_NE(COM_MemFgets(file, size, &pos, small, sizeof(small)), nullptr);
	EXPECT_STREQ(small, "e\n");

	pos = 0;
	EXPECT_EQ(COM_MemFgets(file, size, &pos, buf, 1), nullptr);
	EXPECT_EQ(COM_MemFgets(file, size, &pos, buf, 0), nullptr);
	pos = -1;
	EXPECT_EQ(COM_MemFgets(file, size, &pos, buf, sizeof(buf)), nullptr);
	EXPECT_EQ(COM_MemFgets(NULL, size, &pos, buf, sizeof(buf)), nullptr);
}

TEST(CacheCheck, LiveBlocksOnly)
{
	byte *pool = Mem_AllocPool("cache test");
	cache_user_t c;

	c.data = Mem_Alloc(pool, 64);
	EXPECT_EQ(Cache_Check(pool, &c), c.data);
	c.data = (byte *)c.data + 1; // inside a block is not a block
	EXPECT_EQ(Cache_Check(pool, &c), nullptr);
	c.data = (byte *)c.data - 1;
	Mem_Free(c.data);
	EXPECT_EQ(Cache_Check(pool, &c), nullptr);
	EXPECT_NE(c.data, nullptr); // the handle itself is not changed
	c.data = NULL;
	EXPECT_EQ(Cache_Check(pool, &c), nullptr);
	EXPECT_EQ(Cache_Check(pool, NULL), nullptr);
	Mem_FreePool(&pool);
}
