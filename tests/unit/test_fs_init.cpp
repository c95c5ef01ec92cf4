// File-system start-up pieces that need no running host: the search paths
// built from a chain of games (and rebuilt again), and the interface table.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>

#include "common.h"

namespace {

class GameChain : public ::testing::Test
{
protected:
	std::string root;
	gameinfo_t records[4];

	void SetUp() override
	{
		char tmpl[] = "/tmp/orvo_fsinit_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		root = tmpl;
		ASSERT_EQ(chdir(root.c_str()), 0);
		Q_strncpy(host.rootdir, root.c_str(), sizeof(host.rootdir));
		host.rodir[0] = '\0';
		host.type = HOST_DEDICATED;
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		memset(&SI, 0, sizeof(SI));
	}

	void TearDown() override
	{
		FS_ClearSearchPath();
		memset(&SI, 0, sizeof(SI));
		Mem_FreePool(&fs_mempool);
		(void)system(("rm -rf '" + root + "'").c_str());
	}

	// folder, its base game, its fallback game
	void AddGame(const char *folder, const char *base, const char *fallback = "")
	{
		gameinfo_t *gi = &records[SI.numgames];
		FS_InitGameInfo(gi, folder);
		Q_strncpy(gi->basedir, base, sizeof(gi->basedir));
		Q_strncpy(gi->falldir, fallback, sizeof(gi->falldir));
		mkdir((root + "/" + folder).c_str(), 0777);
		SI.games[SI.numgames++] = gi;
	}

	std::vector<std::string> Paths()
	{
		std::vector<std::string> out;
		for (searchpath_t *s = FS_GetSearchPaths(); s; s = s->next)
		{
			std::string line = s->pack ? "pak" : s->wad ? "wad" : s->filename;
			if (s->flags & SEARCHPATH_GAMEDIR) line += " gamedir";
			if (s->flags & SEARCHPATH_CUSTOM) line += " custom";
			if (s->flags & SEARCHPATH_RODIR) line += " rodir";
			out.push_back(line);
		}
		return out;
	}
};

} // namespace

TEST_F(GameChain, RescanKeepsTheWholeChainOfBaseGames)
{
	AddGame("vudud", "vudud");
	AddGame("mid", "vudud");
	AddGame("top", "mid");
	SI.GameInfo = SI.games[2];

	const std::vector<std::string> want = {
		"top/custom/ custom",
		"top/ gamedir",
		"top/downloaded/ custom",
		"mid/",
		"vudud/",
	};
	for (int pass = 0; pass < 3; pass++)
	{
		FS_Rescan();
		EXPECT_EQ(Paths(), want) << "rescan " << pass;
		for (int i = 0; i < SI.numgames; i++)
			EXPECT_TRUE(SI.games[i]->added) << "rescan " << pass << " game " << i;
	}
}

// the fallback's base is the game's base: mounted once, behind the fallback
TEST_F(GameChain, FallbackSitsBetweenTheGameAndItsBase)
{
	AddGame("vudud", "vudud");
	AddGame("fb", "vudud");
	AddGame("mod", "vudud", "fb");
	SI.GameInfo = SI.games[2];

	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{
		"mod/custom/ custom", "mod/ gamedir", "mod/downloaded/ custom", "fb/", "vudud/" }));
	EXPECT_STREQ(fs_gamedir, "mod/");

	// a base game that is the game itself mounts it once
	SI.GameInfo = SI.games[0];
	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{
		"vudud/custom/ custom", "vudud/ gamedir", "vudud/downloaded/ custom" }));
}

TEST_F(GameChain, ReadOnlyRootCopiesFollowEachFolder)
{
	AddGame("vudud", "vudud");
	AddGame("mod", "vudud");
	SI.GameInfo = SI.games[1];
	Q_strncpy(host.rodir, "/ro", sizeof(host.rodir));

	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{
		"mod/custom/ custom", "mod/ gamedir", "mod/downloaded/ custom", "/ro/mod/ rodir",
		"vudud/", "/ro/vudud/" }));
	EXPECT_STREQ(fs_gamedir, "mod/"); // read-only copies never become the writable directory
	host.rodir[0] = '\0';
}

TEST_F(GameChain, CyclicBaseGamesEnd)
{
	AddGame("a", "b");
	AddGame("b", "a");
	SI.GameInfo = SI.games[0];

	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{
		"a/custom/ custom", "a/ gamedir", "a/downloaded/ custom", "b/" }));
}

TEST(FsInterface, TableCopyAndPoolAllocation)
{
	fs_api_t api;
	memset(&api, 0, sizeof(api));
	EXPECT_EQ(FS_GetAPI(NULL), 1);
	EXPECT_EQ(FS_GetAPI(&api), 0);
	EXPECT_EQ(api.version, 1);
	EXPECT_EQ(api.FS_Open, &FS_Open);
	EXPECT_EQ(api.FS_FindFile, &FS_FindFile);
	EXPECT_EQ(api.FS_AddPack_Fullpath, &FS_AddPack_Fullpath);
	EXPECT_EQ(api._Mem_Free, &_Mem_Free);

	fs_mempool = Mem_AllocPool("FileSystem Pool");
	byte *block = (byte *)api._Mem_Alloc(64, __FILE__, __LINE__);
	ASSERT_NE(block, nullptr);
	EXPECT_TRUE(Mem_IsAllocatedExt(fs_mempool, block));
	api._Mem_Free(block, __FILE__, __LINE__);
	Mem_FreePool(&fs_mempool);
}
