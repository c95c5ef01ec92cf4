// File-system start-up pieces that need no running host: the search paths
// built from a chain of games (and rebuilt again), and the interface table.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>
#include <sys/stat.h>

#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "console_fixture.h"
#include "gameinfo_support.h"

namespace {

// Checks how the file system starts by comparing its global state with expected values. The chain
// tests fill SI by hand, let FS_Rescan rebuild the search paths and compare the list, written as
// text, with an expected one. The start-up tests write real folders, then parse a command line,
// start the file system and load a game. Both share the globals SI, fs_mempool and fs_rodir: the
// fixtures zero SI before a test, and a test that sets fs_rodir empties it itself.
class GameChain : public ::testing::Test
{
  protected:
	std::string root;
	// Sized once for MAX_MODS games and not resized, because growing the vector would move the
	// records and leave the pointers in SI.games dangling.
	std::vector<gameinfo_t> records = std::vector<gameinfo_t>(MAX_MODS); // SI.games point into it

	void SetUp() override
	{
		root = ScratchRoot("fsinit");
		ASSERT_FALSE(root.empty());
		fs_mempool = Mem_AllocPool("FileSystem Pool");
		memset(&SI, 0, sizeof(SI));
	}

	void TearDown() override
	{
		// The search paths go first, while the pool and the game records still exist; SI is zeroed
		// next so that it keeps no pointer into records.
		FS_ClearSearchPath();
		memset(&SI, 0, sizeof(SI));
		Mem_FreePool(&fs_mempool);
		RemoveRoot(root);
	}

	// folder, its base game, its fallback game
	void AddGame(const char *folder, const char *base, const char *fallback = "")
	{
		gameinfo_t *gi = &records[SI.numgames];
		FS_InitGameInfo(gi, folder);
		Q_strncpy(gi->basedir, base, sizeof(gi->basedir));
		Q_strncpy(gi->falldir, fallback, sizeof(gi->falldir));
		mkdir((root + "/" + folder).c_str(), 0777);
		// Games are numbered in the order of the calls, so a test picks the active game as
		// SI.games[n]; records has room for MAX_MODS calls.
		SI.games[SI.numgames++] = gi;
	}

	std::vector<std::string> Paths()
	{
		std::vector<std::string> out;
		for (searchpath_t *s = FS_GetSearchPaths(); s; s = s->next)
		{
			std::string line = s->pack ? "pak" : s->wad ? "wad"
														: s->filename;
			// Tags follow in a fixed order, so an entry has one spelling, such as "top/custom/
			// custom". Other flags stay out of the text and are not compared.
			if (s->flags & SEARCHPATH_GAMEDIR)
				line += " gamedir";
			if (s->flags & SEARCHPATH_CUSTOM)
				line += " custom";
			if (s->flags & SEARCHPATH_RODIR)
				line += " rodir";
			out.push_back(line);
		}
		return out;
	}
};

} // namespace

TEST_F(GameChain, RescanKeepsTheWholeChainOfBaseGames)
{
	// A game that names itself as its base ends the chain: top leads to mid, mid to vudud, and
	// there the walk stops.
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
	// Repeated because a later rescan starts with games already marked as added by the one before;
	// those marks must not cut mid/ or vudud/ from the new list.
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
	EXPECT_EQ(Paths(), (std::vector<std::string>{ "mod/custom/ custom", "mod/ gamedir", "mod/downloaded/ custom", "fb/", "vudud/" }));
	EXPECT_STREQ(fs_gamedir, "mod/");

	// a base game that is the game itself mounts it once
	SI.GameInfo = SI.games[0];
	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{ "vudud/custom/ custom", "vudud/ gamedir", "vudud/downloaded/ custom" }));
}

TEST_F(GameChain, ReadOnlyRootCopiesFollowEachFolder)
{
	AddGame("vudud", "vudud");
	AddGame("mod", "vudud");
	SI.GameInfo = SI.games[1];
	Q_strncpy(fs_rodir, "/ro", sizeof(fs_rodir));

	FS_Rescan();
	// Each read-only copy comes right behind its own game and ahead of the next base, and only the
	// active game's copy carries the rodir flag. The test makes no folder under /ro, so the list
	// does not depend on one.
	EXPECT_EQ(Paths(), (std::vector<std::string>{ "mod/custom/ custom", "mod/ gamedir", "mod/downloaded/ custom", "/ro/mod/ rodir", "vudud/", "/ro/vudud/" }));
	EXPECT_STREQ(fs_gamedir, "mod/"); // read-only copies never become the writable directory
	fs_rodir[0] = '\0';
}

TEST_F(GameChain, CyclicBaseGamesEnd)
{
	// a leads to b and b back to a; the walk has to stop at a game it has already mounted, which
	// leaves b/ as the only base folder.
	AddGame("a", "b");
	AddGame("b", "a");
	SI.GameInfo = SI.games[0];

	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{ "a/custom/ custom", "a/ gamedir", "a/downloaded/ custom", "b/" }));
}

// a folder without a description ends a chain and is mounted on its own
TEST_F(GameChain, ChainEndingInAFolderWithoutDescription)
{
	AddGame("base", "loose");
	AddGame("mid", "base");
	AddGame("top", "mid");
	// Made without AddGame, so loose exists on disk but has no record whose basedir could carry
	// the chain further.
	mkdir((root + "/loose").c_str(), 0777);
	SI.GameInfo = SI.games[2];

	FS_Rescan();
	EXPECT_EQ(Paths(), (std::vector<std::string>{ "top/custom/ custom", "top/ gamedir", "top/downloaded/ custom", "mid/", "base/", "loose/" }));
}

namespace {

void *RescanOnThread(void *)
{
	FS_Rescan();
	return NULL;
}

} // namespace

// each base game used to cost a stack frame with an 8 KB path: 512 of them
// overflowed a small stack
TEST_F(GameChain, ChainOfAllKnownGamesMountsInOrderOnASmallStack)
{
	std::vector<std::string> want;
	char name[16];
	for (int i = 0; i < MAX_MODS; i++)
	{
		char base[16];
		snprintf(name, sizeof(name), "g%03d", i);
		snprintf(base, sizeof(base), "g%03d", i ? i - 1 : 0);
		AddGame(name, base);
	}
	SI.GameInfo = SI.games[MAX_MODS - 1];
	// Copied now because the loop below reuses the buffer. With 512 games this is g511; its three
	// lines and the folders g510/ down to g000/ make 514 entries.
	const std::string top = name; // the last one made
	want = { top + "/custom/ custom", top + "/ gamedir", top + "/downloaded/ custom" };
	for (int i = MAX_MODS - 2; i >= 0; i--)
	{
		snprintf(name, sizeof(name), "g%03d/", i);
		want.push_back(name);
	}

	pthread_attr_t attr;
	pthread_t thread;
	ASSERT_EQ(pthread_attr_init(&attr), 0);
	// At 8 KB of stack for each game, 512 games would take 4 MB, twice what this thread has, so a
	// walk that recurses that way crashes here.
	ASSERT_EQ(pthread_attr_setstacksize(&attr, 2 * 1024 * 1024), 0);
	ASSERT_EQ(pthread_create(&thread, &attr, RescanOnThread, NULL), 0);
	ASSERT_EQ(pthread_join(thread, NULL), 0);
	pthread_attr_destroy(&attr);

	EXPECT_EQ(Paths(), want);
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
	// The table's allocator takes no pool: the block lands in fs_mempool, which therefore has to
	// exist before the call.
	byte *block = (byte *)api._Mem_Alloc(64, __FILE__, __LINE__);
	ASSERT_NE(block, nullptr);
	EXPECT_TRUE(Mem_IsAllocatedExt(fs_mempool, block));
	api._Mem_Free(block, __FILE__, __LINE__);
	Mem_FreePool(&fs_mempool);
}

namespace {

// A root with games, started the way the host starts the file system.
class Startup : public ConsoleTest
{
  protected:
	std::string root;
	std::vector<const char *> argv;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		root = ScratchRoot("startup");
		ASSERT_FALSE(root.empty());
		memset(&SI, 0, sizeof(SI));
		Q_strncpy(SI.ModuleName, "vudud", sizeof(SI.ModuleName));
	}

	void TearDown() override
	{
		// FS_Shutdown leaves fs_mempool null, so this skips a second shutdown when the test
		// already did one or never started the file system in this process.
		if (fs_mempool)
			FS_Shutdown();
		RemoveRoot(root);
		ConsoleTest::TearDown();
	}

	void Write(const std::string &rel, const std::string &text)
	{
		ASSERT_TRUE(WriteRootFile(root, rel, text)) << rel;
	}

	void Start(std::vector<const char *> args)
	{
		argv = { "orvo_ds" };
		argv.insert(argv.end(), args.begin(), args.end());
		Sys_ParseCommandLine((int)argv.size(), argv.data());
		Q_strncpy(SI.ModuleName, "vudud", sizeof(SI.ModuleName)); /* FS_Shutdown clears it */
		FS_Init();
		FS_LoadGameInfo(NULL);
	}
};

} // namespace

TEST_F(Startup, KnownGamesAndTheActiveOne)
{
	Write("vudud/gameinfo.txt", "title Vudud gamedll_linux bin/vudud.so clientlib cl.so\n");
	Write("Mod/liblist.gam", "game \"Old Mod\"\ngamedll \"dlls\\mod.dll\"\n");
	Write("nodesc/readme.txt", "no description\n");
	Write("afile", "a file is no game\n");
	// what peers sent never describes a game, in any letter case
	Write("Downloaded/gameinfo.txt", "title Peer\n");
	Write("vudud/downloaded/gameinfo.txt", "title Peer\n");

	Start({ "-game", "MOD" });
	ASSERT_EQ(SI.numgames, 2);
	EXPECT_STREQ(SI.games[0]->gamefolder, "Mod"); // listing order, names as on disk
	EXPECT_STREQ(SI.games[1]->gamefolder, "vudud");
	ASSERT_EQ(SI.GameInfo, SI.games[0]);
	EXPECT_STREQ(SI.GameInfo->title, "Old Mod");
	EXPECT_STREQ(SI.gamedll, "dlls/mod.so"); // the Linux library of the description
	EXPECT_STREQ(SI.clientlib, "client.dll");
	EXPECT_STREQ(fs_gamedir, "Mod/");

	// the file-system commands are registered and read the search paths
	Write("Mod/nine.txt", "123456789");
	Printed();
	// The common CRC-32 of these nine digits is 0xcbf43926; the command prints it without the
	// final inversion, which gives 0x340bc6d9.
	EXPECT_EQ(Run("crc32 nine.txt\nmd5 nine.txt\n"), "0x340bc6d9\n25f9e794323b453885f5181f1b624d0b\n");

	FS_Shutdown();
	EXPECT_EQ(SI.numgames, 0);
	EXPECT_EQ(SI.GameInfo, nullptr);
	EXPECT_STREQ(SI.ModuleName, "");
	EXPECT_EQ(fs_mempool, nullptr);
}

namespace {
std::vector<bool> g_decal_init_found_marker; /* one entry per call of the hook */
// marker.txt lies in vudud/, so the lookup succeeds only once that folder is mounted.
void RecordDecalInit() { g_decal_init_found_marker.push_back(FS_FileExists("marker.txt", false)); }
} // namespace

// the host rebuilds its decal names from the new game's archives: the hook
// runs once per game load, after the search paths are rebuilt
TEST_F(Startup, TheDecalHookRunsOnceTheGameIsMounted)
{
	Write("vudud/gameinfo.txt", "title Vudud\n");
	Write("vudud/marker.txt", "x");
	g_decal_init_found_marker.clear();
	FS_SetDecalInitHook(RecordDecalInit);
	Start({});
	// Start has already caused one call of the hook and this load adds the second; the load after
	// the hook is removed adds none.
	FS_LoadGameInfo(NULL);
	FS_SetDecalInitHook(NULL);
	FS_LoadGameInfo(NULL); /* no hook: nothing to call */
	EXPECT_EQ(g_decal_init_found_marker, (std::vector<bool>{ true, true }));
}

TEST_F(Startup, LibraryOptionsOverrideTheDescription)
{
	Write("vudud/gameinfo.txt", "gamedll_linux bin/vudud.so clientlib cl.so\n");

	Start({ "-dll", "custom/game.so", "-clientlib", "other/client.so" });
	EXPECT_STREQ(SI.GameInfo->gamefolder, "vudud");
	EXPECT_STREQ(SI.gamedll, "custom/game.so");
	EXPECT_STREQ(SI.clientlib, "other/client.so");
	FS_Shutdown();

	Start({});
	EXPECT_STREQ(SI.gamedll, "bin/vudud.so");
	EXPECT_STREQ(SI.clientlib, "cl.so");
}

TEST_F(Startup, MissingOrRefusedGameFallsBackToTheDefault)
{
	Write("vudud/gameinfo.txt", "title Vudud\n");

	// In these rows a name with a slash is refused as invalid, and a plain name that is no known
	// game is reported as missing. Both end in the default game.
	struct
	{
		const char *game;
		const char *message;
	} rows[] = {
		{ "nosuch", "FS_Init: game directory \"nosuch\" not exist\n" },
		{ "../escape", "FS_Init: invalid game directory \"../escape\"\n" },
		{ "vudud/", "FS_Init: invalid game directory \"vudud/\"\n" },
		{ "downloaded", "FS_Init: game directory \"downloaded\" not exist\n" }, // present, but no game
	};
	Write("downloaded/gameinfo.txt", "title Peer\n");
	for (const auto &r : rows)
	{
		Start({ "-game", r.game });
		EXPECT_NE(Printed().find(r.message), std::string::npos) << r.game;
		EXPECT_STREQ(SI.GameInfo->gamefolder, "vudud") << r.game;
		FS_Shutdown();
	}
}

TEST_F(Startup, NewFolderOfTheStartupGameGetsADescription)
{
	Write("vudud/gameinfo.txt", "title Vudud\n");
	mkdir((root + "/fresh").c_str(), 0777);

	Start({ "-game", "fresh" });
	EXPECT_STREQ(SI.GameInfo->gamefolder, "fresh");
	EXPECT_STREQ(SI.GameInfo->title, "New Game");
	struct stat st;
	EXPECT_EQ(stat((root + "/fresh/gameinfo.txt").c_str(), &st), 0);
}

TEST_F(Startup, ReadOnlyRootFoldersGetWritableTwins)
{
	Write("ro/rogame/gameinfo.txt", "title \"Read Only\"\n");
	Write("ro/vudud/gameinfo.txt", "title Vudud\n");
	Write("vudud/gameinfo.txt", "title Local\n");
	Q_strncpy(fs_rodir, (root + "/ro").c_str(), sizeof(fs_rodir));

	Start({ "-game", "rogame" });
	ASSERT_NE(SI.GameInfo, nullptr);
	EXPECT_STREQ(SI.GameInfo->title, "Read Only");
	struct stat st;
	ASSERT_EQ(stat((root + "/rogame/gameinfo.txt").c_str(), &st), 0); // written from the copy
	EXPECT_TRUE(S_ISREG(st.st_mode));
	fs_rodir[0] = '\0';
}

TEST_F(Startup, FatalStartupErrors)
{
	// Neither nosuch nor the default vudud exists here, so there is no game to fall back on.
	Write("other/readme.txt", "x");
	// Runs in a child process, so the exit does not end the test; the last argument is a pattern
	// searched for in the child's error output.
	EXPECT_EXIT(Start({ "-game", "nosuch" }), ::testing::ExitedWithCode(1), "Couldn't find game directory 'nosuch'");

	Q_strncpy(fs_rodir, root.c_str(), sizeof(fs_rodir));
	EXPECT_EXIT(Start({}), ::testing::ExitedWithCode(1), "RoDir and default rootdir can't point to same directory!");
	fs_rodir[0] = '\0';
}
