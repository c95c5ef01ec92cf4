/*
 * test_con_complete.cpp - console completion: first words against commands,
 * aliases and variables, and the table commands' arguments against a
 * temporary game tree (maps with their titles and labels, configs) and the
 * fixed lists; also the shared BSP header test the map list uses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bsp_header.h"
#include "cmd.h"
#include "con_complete.h"
#include "console_fixture.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "filesystem_support.h"

namespace {

void Nothing_f(void)
{
}

struct lump_s
{
	uint32_t ofs, len;
};

std::string le32(uint32_t v)
{
	std::string s(4, '\0');
	for (int i = 0; i < 4; i++)
		s[i] = (char)(v >> (8 * i));
	return s;
}

std::string bsp_file(uint32_t version, const lump_s (&lumps)[15], const std::string &body)
{
	std::string f = le32(version);
	for (const lump_s &l : lumps)
		f += le32(l.ofs) + le32(l.len);
	return f + body;
}

/* a map whose entity text is the lump chosen by the layout */
std::string map_with_entities(uint32_t version, bool swapped, const std::string &ents)
{
	lump_s lumps[15] = {};
	const std::string planes(40, 'p');
	if (swapped)
	{
		lumps[0] = { 124, 40 };
		lumps[1] = { 164, (uint32_t)ents.size() };
		return bsp_file(version, lumps, planes + ents);
	}
	lumps[0] = { 124, (uint32_t)ents.size() };
	lumps[1] = { 124 + (uint32_t)ents.size(), 41 };
	return bsp_file(version, lumps, ents + planes + "p");
}

class CompleteTest : public ConsoleTest
{
  protected:
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		for (const char *name : { "map", "exec", "cd", "gl_texturemode", "zq_cmd" })
			Cmd_AddCommand(name, Nothing_f, "a command");
		Cvar_Get("zq_alpha", "1", 0, "first variable");
		Cvar_Get("zq_beta", "2", 0, "");
		Cvar_Get("zqgravity", "800", 0, "gravity");
		Cvar_Get("@zqmarker", "0", 0, "marker");
		Run("alias zq_alias \"echo x\"\n");
	}

	void TearDown() override
	{
		Con_ClearAutoComplete();
		ConsoleTest::TearDown();
	}

	/* the line after one Tab, and what it printed */
	std::string Complete(const std::string &line, std::string *printed = nullptr)
	{
		char buf[1024];
		Q_strncpy(buf, line.c_str(), sizeof(buf));
		capture->clear();
		Cmd_AutoComplete(buf);
		if (printed)
			*printed = capture->plain();
		return buf;
	}
};

} // namespace

TEST_F(CompleteTest, FirstWordsAgainstCommandsAliasesAndVariables)
{
	struct Row
	{
		const char *in, *out;
		bool prints;
	};
	const Row rows[] = {
		{ "zqgr", "zqgravity ", false },  /* one name: the name and a blank */
		{ "/zqgr", "zqgravity ", false }, /* a leading slash is dropped */
		{ "\\zqgr", "zqgravity ", false },
		{ "zq_", "zq_", true },    /* several: the common prefix */
		{ "ZQ_A", "zq_al", true }, /* spelled like the first sorted match */
		{ "@zq", "@zq", false },   /* '@' names are never offered */
		{ "zqnone", "zqnone", false },
		{ "zqgr a b", "zqgr a b", false }, /* three words stay */
		{ "zqgr abc", "zqgr abc", false }, /* no table word: the first word stays too */
		{ "", "", false },
	};
	for (const Row &row : rows)
	{
		std::string printed;
		EXPECT_EQ(Complete(row.in, &printed), row.out) << row.in;
		EXPECT_EQ(!printed.empty(), row.prints) << row.in << ": " << printed;
	}

	/* a line beyond the completion limit is left whole rather than cut */
	const std::string longline = "zqgr " + std::string(CON_COMPLETE_MAX, 'x');
	EXPECT_EQ(Complete(longline), longline);
}

TEST_F(CompleteTest, SeveralMatchesEchoTheLineThenCommandsAliasesVariables)
{
	std::string printed;
	ASSERT_EQ(Complete("zq_", &printed), "zq_");
	const size_t echo = printed.find("]zq_\n");
	const size_t cmd = printed.find("    zq_cmd \"a command\"\n");
	const size_t alias = printed.find("    zq_alias\n");
	const size_t var = printed.find("    zq_alpha \"first variable\"\n");
	const size_t bare = printed.find("    zq_beta\n"); /* no description: the name alone */
	ASSERT_NE(echo, std::string::npos) << printed;
	ASSERT_NE(cmd, std::string::npos) << printed;
	ASSERT_NE(alias, std::string::npos) << printed;
	ASSERT_NE(var, std::string::npos) << printed;
	ASSERT_NE(bare, std::string::npos) << printed;
	EXPECT_LT(echo, cmd);
	EXPECT_LT(cmd, alias);
	EXPECT_LT(alias, var);
	EXPECT_EQ(printed.find("zqgravity"), std::string::npos) << printed;
}

TEST_F(CompleteTest, MapsWithTitlesAndLabels)
{
	FsWriteBytes(dir / "maps/dm_one.bsp", map_with_entities(30, false, "{ \"message\" \"First Map\" \"compiler\" \"zc\" \"generator\" \"gen\" }\n{ \"message\" \"not the world\" }"));
	FsWriteBytes(dir / "maps/dm_alpha.bsp", map_with_entities(29, false, "{ \"mapversion\" \"220\" \"message\" \"Old\" }"));
	FsWriteBytes(dir / "maps/sw.bsp", map_with_entities(30, true, "{ \"message\" \"Swapped\" }"));
	FsWriteBytes(dir / "maps/withent.bsp", map_with_entities(30, false, "{ \"message\" \"In Lump\" }"));
	FsWriteBytes(dir / "maps/withent.ent", "{ \"message\" \"From Ent\" }");
	// entity lump ranges outside the file: no text, the label still from the version
	lump_s far[15] = {};
	far[0] = { 124, 0x7fffff00 };
	FsWriteBytes(dir / "maps/far.bsp", bsp_file(30, far, std::string(64, 'z')));
	lump_s neg[15] = {};
	neg[0] = { 0xfffffff0u, 100 };
	FsWriteBytes(dir / "maps/neg.bsp", bsp_file(30, neg, std::string(200, 'z')));
	FsWriteBytes(dir / "maps/foreign.bsp", bsp_file(31, far, ""));

	std::string printed;
	EXPECT_EQ(Complete("map dm_o", &printed), "map dm_one");
	EXPECT_EQ(printed, "");
	EXPECT_EQ(Complete("\\map dm_o"), "map dm_one"); /* a backslash before a table word */
	EXPECT_EQ(Complete("/map dm_o"), "map dm_o");    /* a slash does not: unchanged, less the slash */
	EXPECT_EQ(Complete("map dm_", &printed), "map dm_");

	EXPECT_EQ(Complete("map ", &printed), "map ");
	struct
	{
		const char *line;
	} shown[] = {
		{ "dm_one (BSP30) First Map zc gen\n" },
		{ "dm_alpha (BSP29 Alpha) Old  \n" },
		{ "sw (BSP30 swapped) Swapped  \n" },
		{ "withent (BSP30) From Ent  \n" },
		{ "far (BSP30) error  \n" },
		{ "neg (BSP30 swapped) error  \n" }, /* a negative offset passes the test */
		{ "foreign (?\?) error  \n" },
		{ "7 maps found.\n" },
	};
	for (const auto &s : shown)
		EXPECT_NE(printed.find(s.line), std::string::npos) << s.line << "\n"
														   << printed;
}

TEST_F(CompleteTest, ConfigsAndFixedListsAndUnsafeCandidates)
{
	FsWriteBytes(dir / "server.cfg", "x");
	FsWriteBytes(dir / "skill.cfg", "x");
	FsWriteBytes(dir / "x;quit.cfg", "x");

	struct Row
	{
		const char *in, *out;
	};
	const Row rows[] = {
		{ "exec se", "exec server.cfg" }, /* extension kept */
		{ "exec s", "exec s" },           /* server.cfg and skill.cfg share "s" */
		{ "exec x", "exec x" },           /* "x;quit.cfg" would split the line */
		{ "exec zz", "exec zz" },
		{ "cd pl", "cd play" },
		{ "cd p", "cd p" },
		{ "cd *", "cd " }, /* '*' lists all; nothing in common */
		{ "gl_texturemode gl_nearest_", "gl_texturemode GL_NEAREST_MIPMAP_" },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Complete(row.in), row.out) << row.in;

	std::string printed;
	Complete("exec s", &printed);
	EXPECT_NE(printed.find("server.cfg\n"), std::string::npos) << printed;
	EXPECT_NE(printed.find("2 configs found."), std::string::npos) << printed;
}

TEST(BspHeader, SwappedLumpTestAndRanges)
{
	struct Row
	{
		uint32_t ofs0, len0;
		bool swapped;
	};
	const Row rows[] = {
		{ 124, 40, true },
		{ 1024, 0, true },
		{ 1025, 40, false },       /* past the limit */
		{ 124, 41, false },        /* not a multiple of the plane size */
		{ 0xffffffffu, 20, true }, /* a negative offset is "at most 1024" */
	};
	for (const Row &row : rows)
	{
		lump_s lumps[15] = {};
		lumps[0] = { row.ofs0, row.len0 };
		const std::string f = bsp_file(30, lumps, "");
		bspheader_t h;
		ASSERT_TRUE(BSP_ReadHeader(f.data(), f.size(), &h));
		EXPECT_EQ(h.swapped != 0, row.swapped) << row.ofs0 << "/" << row.len0;
		EXPECT_EQ(h.entitylump, row.swapped ? 1 : 0) << row.ofs0 << "/" << row.len0;
	}

	lump_s lumps[15] = {};
	lumps[2] = { 100, 24 };
	lumps[3] = { 100, 25 };
	lumps[4] = { 0xffffff00u, 10 };
	const std::string f = bsp_file(29, lumps, "");
	bspheader_t h;
	ASSERT_TRUE(BSP_ReadHeader(f.data(), f.size(), &h));
	EXPECT_TRUE(BSP_LumpInside(&h, 2, 124));
	EXPECT_FALSE(BSP_LumpInside(&h, 3, 124));
	EXPECT_FALSE(BSP_LumpInside(&h, 4, 124));
	EXPECT_FALSE(BSP_LumpInside(&h, 15, 124));

	EXPECT_FALSE(BSP_ReadHeader(f.data(), 123, &h)); /* short */
	const std::string other = bsp_file(31, lumps, "");
	ASSERT_TRUE(BSP_ReadHeader(other.data(), other.size(), &h));
	EXPECT_EQ(h.entitylump, -1);
}
