/*
 * test_infostring.cpp - reading, setting, evicting, checking and printing
 * info strings, including hostile strings from outside.
 */
#include <string>
#include <vector>
#include <gmock/gmock.h>

#include "console_fixture.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"

using ::testing::HasSubstr;

class InfoTest : public ConsoleTest
{
};

TEST_F(InfoTest, ValueForKey)
{
	struct Row
	{
		const char *s;
		const char *key;
		const char *expect;
	};
	const Row rows[] = {
		{ "\\name\\Bob\\rate\\100", "rate", "100" },
		{ "\\name\\Bob\\rate\\100", "Rate", "" },  /* keys are case-sensitive */
		{ "name\\Bob\\rate\\100", "name", "Bob" }, /* no leading backslash */
		{ "\\name\\Bob", "missing", "" },
		{ "\\name\\Bob\\rate", "rate", "" }, /* ends inside a key */
		{ "\\a\\1\nb\\2", "b", "2" },        /* a newline separates like a backslash */
		{ "\\empty\\\\next\\x", "empty", "" },
		{ "\\empty\\\\next\\x", "next", "x" },
		{ "", "name", "" },
	};
	for (const Row &row : rows)
		EXPECT_STREQ(Info_ValueForKey(row.s, row.key), row.expect) << row.s << " / " << row.key;

	EXPECT_STREQ(Info_ValueForKey("\\a\\1", NULL), "");

	/* two results can be used together; the third call reuses the first buffer */
	const char *a = Info_ValueForKey("\\a\\1\\b\\2", "a");
	const char *b = Info_ValueForKey("\\a\\1\\b\\2", "b");
	EXPECT_STREQ(a, "1");
	EXPECT_STREQ(b, "2");
}

TEST_F(InfoTest, HostileLongKeysAndValuesAreCutNotOverrun)
{
	const std::string longkey(300, 'k'), longvalue(400, 'v');
	std::string s = "\\" + longkey + "\\" + longvalue + "\\name\\Bob";

	EXPECT_STREQ(Info_ValueForKey(s.c_str(), "name"), "Bob");
	EXPECT_STREQ(Info_ValueForKey(s.c_str(), longkey.substr(0, 255).c_str()), ""); /* a cut key never matches */

	std::string s2 = "\\key\\" + longvalue;
	EXPECT_EQ(strlen(Info_ValueForKey(s2.c_str(), "key")), 255u);

	char buf[1024];
	Q_strncpy(buf, s.c_str(), sizeof(buf));
	Info_Print(buf);
	EXPECT_THAT(Printed(), HasSubstr("name                Bob\n"));

	/* eviction walks pairs in place, whatever their length */
	EXPECT_TRUE(Info_SetValueForStarKey(buf, "model", "gordon", 720));
	EXPECT_STREQ(Info_ValueForKey(buf, "model"), "gordon");
	EXPECT_STREQ(Info_ValueForKey(buf, "name"), "Bob");
	EXPECT_LT(strlen(buf), 720u);
}

TEST_F(InfoTest, SetValueForKeyRules)
{
	char s[256] = "\\name\\Bob\\team\\red";

	EXPECT_TRUE(Info_SetValueForKey(s, "name", "Ann", sizeof(s)));
	EXPECT_STREQ(s, "\\team\\red\\name\\Ann"); /* replaced, moved to the end */

	EXPECT_TRUE(Info_SetValueForKey(s, "team", "", sizeof(s)));
	EXPECT_STREQ(s, "\\name\\Ann");

	EXPECT_TRUE(Info_SetValueForKey(s, "msg", "a\tb\nc", sizeof(s)));
	EXPECT_STREQ(Info_ValueForKey(s, "msg"), "abc");

	struct Refusal
	{
		std::string key, value, message;
	};
	const Refusal rows[] = {
		{ "a\\b", "1", "can't use keys or values with a \\" },
		{ "a", "1\\2", "can't use keys or values with a \\" },
		{ "a;b", "1", "can't use keys or values with a semicolon" },
		{ "a", "x;y", "can't use keys or values with a semicolon" },
		{ "a", "x\"y", "can't use keys or values with a \"" },
		{ std::string(64, 'k'), "1", "keys and values must be < 64 characters." },
		{ "a", std::string(64, 'v'), "keys and values must be < 64 characters." },
		{ "*sid", "1", "Can't set *keys" },
	};
	for (const Refusal &r : rows)
	{
		Printed();
		EXPECT_FALSE(Info_SetValueForKey(s, r.key.c_str(), r.value.c_str(), sizeof(s))) << r.key;
		EXPECT_THAT(Printed(), HasSubstr(r.message)) << r.key;
	}
	EXPECT_STREQ(s, "\\name\\Ann\\msg\\abc");

	EXPECT_TRUE(Info_SetValueForStarKey(s, "*sid", "7", sizeof(s)));
	EXPECT_STREQ(Info_ValueForKey(s, "*sid"), "7");
	EXPECT_TRUE(Info_SetValueForStarKey(s, "*sid", NULL, sizeof(s)));
	EXPECT_STREQ(Info_ValueForKey(s, "*sid"), "");

	const std::string v63(63, 'v');
	EXPECT_TRUE(Info_SetValueForKey(s, "long", v63.c_str(), sizeof(s)));
	EXPECT_EQ(std::string(Info_ValueForKey(s, "long")), v63);
}

/* keys as a reader sees them: one leading separator, then key and value alternate */
static int CountKeys(const char *s, const char *key)
{
	std::vector<std::string> parts(1);
	if (*s == '\\' || *s == '\n')
		s++;
	for (; *s; s++)
	{
		if (*s == '\\' || *s == '\n')
			parts.emplace_back();
		else
			parts.back() += *s;
	}
	int count = 0;
	for (size_t i = 0; i + 1 < parts.size(); i += 2)
		count += parts[i] == key;
	return count;
}

TEST_F(InfoTest, DuplicateKeysAreAllRemoved)
{
	char s[256] = "\\name\\first\\rate\\1\\name\\second";

	EXPECT_TRUE(Info_SetValueForKey(s, "name", "third", sizeof(s)));
	EXPECT_STREQ(s, "\\rate\\1\\name\\third");

	char t[256] = "\\password\\a\\x\\1\\password\\b";
	EXPECT_TRUE(Info_RemoveKey(t, "password"));
	EXPECT_STREQ(t, "\\x\\1");
	EXPECT_FALSE(Info_RemoveKey(t, "password"));
	EXPECT_FALSE(Info_RemoveKey(t, "x\\1"));

	/* a pair behind a newline is read, so the writers must see it too */
	char hidden[256] = "\\foo\\x\nname\\B\\name\\A";
	ASSERT_STREQ(Info_ValueForKey(hidden, "name"), "B");
	EXPECT_TRUE(Info_SetValueForKey(hidden, "name", "Safe", sizeof(hidden)));
	EXPECT_STREQ(Info_ValueForKey(hidden, "name"), "Safe");

	/* removing the first pair leaves the next one's separator in front: keys stay keys */
	struct
	{
		const char *before, *removed, *key, *value;
	} firsts[] = {
		{ "\\foo\\x\nname\\B\\rate\\A", "foo", "name", "B" },
		{ "\\foo\\x\nname\\B\\rate\\A", "foo", "rate", "A" },
		{ "cl\\Bo\nname\\B", "cl", "name", "B" },
		{ "\nname\\B\\rate\\A", "none", "name", "B" },
	};
	for (const auto &row : firsts)
	{
		char t2[256];
		Q_strncpy(t2, row.before, sizeof(t2));
		Info_RemoveKey(t2, row.removed);
		EXPECT_STREQ(Info_ValueForKey(t2, row.key), row.value) << row.before << " without " << row.removed;
	}

	/* eviction of a first pair must not turn values into keys: one "name" afterwards */
	char evict[64] = "cl_lw\\Bo\n\n\ncl\\name\\Bob\\rate\\100\\name\\dup";
	EXPECT_TRUE(Info_SetValueForStarKey(evict, "name", "Ann", 41));
	EXPECT_EQ(CountKeys(evict, "name"), 1) << evict;
	EXPECT_STREQ(Info_ValueForKey(evict, "name"), "Ann");

	char u[256] = "\\*a\\1\\b\\2\\*c\\3\\d";
	Info_RemovePrefixedKeys(u, '*');
	EXPECT_STREQ(u, "\\b\\2\\d");
}

TEST_F(InfoTest, FullStringAndEviction)
{
	/* 30 characters, a 13-character pair and maxsize 40: does not fit, topcolor is unimportant */
	char s[64] = "\\name\\abcdefghijklm\\team\\redd";
	ASSERT_EQ(strlen(s), 29u);
	Q_strncat(s, "x", sizeof(s));
	EXPECT_TRUE(Info_SetValueForKey(s, "topcolor", "123", 40));
	EXPECT_THAT(Printed(), HasSubstr("SetValueForKey: info string length exceeded"));
	EXPECT_STREQ(Info_ValueForKey(s, "topcolor"), "");

	/* "name" pushes out the larger unimportant pair first; important pairs stay */
	char t[64] = "\\aa\\1234567\\bb\\12\\rate\\999\\*hltv\\1";
	size_t len = strlen(t);
	EXPECT_TRUE(Info_SetValueForKey(t, "name", "Bob", len + 8));
	EXPECT_STREQ(t, "\\bb\\12\\rate\\999\\*hltv\\1\\name\\Bob");

	/* of two equal sizes the one nearer the start goes */
	char u[64] = "\\xx\\123\\yy\\456";
	EXPECT_TRUE(Info_SetValueForKey(u, "model", "m", strlen(u) + 4));
	EXPECT_STREQ(u, "\\yy\\456\\model\\m");

	/* importance 1 may push out only importance 0 */
	char v[64] = "\\name\\abcdefgh";
	EXPECT_TRUE(Info_SetValueForKey(v, "rate", "100", strlen(v) + 4));
	EXPECT_STREQ(v, "\\name\\abcdefgh");
}

TEST_F(InfoTest, The255CharacterLimit)
{
	char s[256] = "";
	std::string pair;
	/* fill to exactly 255 characters: 3 pairs of 66 and one of 57 */
	for (int i = 0; i < 3; i++)
	{
		std::string key = "k" + std::to_string(i);
		ASSERT_TRUE(Info_SetValueForKey(s, key.c_str(), std::string(62, 'a' + i).c_str(), sizeof(s)));
	}
	ASSERT_EQ(strlen(s), 3u * 66);
	EXPECT_TRUE(Info_SetValueForKey(s, "k3", std::string(53, 'd').c_str(), sizeof(s)));
	EXPECT_EQ(strlen(s), 255u);
	EXPECT_TRUE(Info_IsValid(s));

	EXPECT_TRUE(Info_SetValueForKey(s, "k4", "e", sizeof(s)));
	EXPECT_STREQ(Info_ValueForKey(s, "k4"), "");
	EXPECT_EQ(strlen(s), 255u);

	std::string over = std::string(s) + "x";
	EXPECT_FALSE(Info_IsValid(over.c_str()));

	/* an important key makes room in the full string: the first of the largest pairs goes */
	EXPECT_TRUE(Info_SetValueForKey(s, "name", "Bob", sizeof(s)));
	EXPECT_STREQ(Info_ValueForKey(s, "name"), "Bob");
	EXPECT_STREQ(Info_ValueForKey(s, "k0"), "");
	EXPECT_EQ(std::string(Info_ValueForKey(s, "k1")), std::string(62, 'b'));
	EXPECT_EQ(strlen(s), 255u - 66 + 9);
}

TEST_F(InfoTest, IsValid)
{
	struct Row
	{
		std::string s;
		bool valid;
	};
	const Row rows[] = {
		{ "\\name\\Bob", true },
		{ "name\\Bob\\rate\\1", true },
		{ "\\a\\\\b\\1", true },        /* an empty value between pairs */
		{ "\\\\x", true },              /* an empty key */
		{ "\\name\\", false },          /* ends with an empty value */
		{ "\\name\\Bob\\rate", false }, /* ends in a key */
		{ "\\name\\Bob\\", false },     /* ends in a backslash */
		{ "\\a\\" + std::string(64, 'v'), false },
		{ "\\a\\" + std::string(63, 'v'), true },
		{ "\\" + std::string(64, 'k') + "\\v", false },
		{ "\\a\\b;c", false },
		{ "\\a\\b\"c", false },
		{ "", false },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Info_IsValid(row.s.c_str()), (qboolean)row.valid) << row.s;
}

TEST_F(InfoTest, PrintPadsKeysTo20Columns)
{
	Info_Print("\\name\\Bob\\averyveryverylongkeyname\\1\\\\empty\\last");
	EXPECT_EQ(Printed(),
		"name                Bob\n"
		"averyveryverylongkeyname1\n"
		"                    empty\n"
		"last                (null)\n");

	/* text from outside reaches the terminal without control bytes */
	Info_Print("\\name\\a\x1b[2Jb\x07");
	EXPECT_EQ(Printed(), "name                a[2Jb\n");
}

TEST_F(InfoTest, KeyImportance)
{
	struct Row
	{
		const char *key;
		int importance;
	};
	const Row rows[] = {
		{ "name", 2 },
		{ "model", 2 },
		{ "*sid", 1 },
		{ "rate", 1 },
		{ "cl_lw", 1 },
		{ "cl_lc", 1 },
		{ "cl_updaterate", 1 },
		{ "sptv", 1 },
		{ "topcolor", 0 },
		{ "Name", 0 },
		{ "", 0 },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Info_KeyImportance(row.key), row.importance) << row.key;
}

TEST_F(InfoTest, BuildersTakeTheFlaggedVariables)
{
	Cvar_Get("hostname", "Orvond", CVAR_SERVERINFO, "");
	Cvar_Get("empty_info", "", CVAR_SERVERINFO, "");
	Cvar_Get("sv_gravity", "800", CVAR_PHYSICINFO, "");
	Cvar_Get("name", "player", CVAR_USERINFO, "");

	EXPECT_STREQ(Cvar_Serverinfo(), "\\hostname\\Orvond");
	EXPECT_STREQ(Cvar_Physicinfo(), "\\sv_gravity\\800");
	EXPECT_STREQ(Cvar_Userinfo(), "\\name\\player");
}
