/*
 * test_fs_search.cpp - the search paths: which location answers a name,
 * game-directory-only and trusted lookups, opening by name, the wildcard
 * search, the library search, case-insensitive lookup on a
 * case-sensitive disk, and the string lists with the directory lister.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "com_state.h"
#include "pathlib.h"
#include "zone.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {

/*
 * root/vudud          base game: base.cfg, shared.cfg, pak0.pak
 * root/mod            the game: pak0.pak, pak1.pak, custom/, downloaded/
 * Mounted in the order the hierarchy walk uses: base, downloaded, game, custom.
 */
struct SearchTest : ::testing::Test
{
	FsStarted fs;
	FsScratchDir root;

	void SetUp() override
	{
		FsGen("tree", root.path, R"({"files": {
			"vudud/base.cfg": "base",
			"vudud/shared.cfg": "base",
			"vudud/pak0.pak": {"pak": [{"name": "basepak.cfg", "text": "base-pak"}]},
			"mod/order.cfg": "mod",
			"mod/dir-vs-pak.cfg": "mod",
			"mod/shared.cfg": "mod",
			"mod/CFG/Mixed.CFG": "mixed",
			"mod/Ab.txt": "upper",
			"mod/aB.txt": "lower",
			"mod/hide.cfg/inner.txt": "a directory named like a file",
			"mod/dlls/game.so": "elf",
			"mod/pak0.pak": {"pak": [
				{"name": "order.cfg", "text": "pak0"},
				{"name": "paks.cfg", "text": "pak0"},
				{"name": "pak0only.cfg", "text": "pak0"},
				{"name": "hide.cfg", "text": "pak0"},
				{"name": "maps/c1.bsp", "text": "bsp"},
				{"name": "maps/dm/arena.bsp", "text": "bsp"}]},
			"mod/pak1.pak": {"pak": [
				{"name": "order.cfg", "text": "pak1"},
				{"name": "paks.cfg", "text": "pak1"},
				{"name": "dir-vs-pak.cfg", "text": "pak1"},
				{"name": "dlls/pak.so", "text": "elf"}]},
			"mod/custom/order.cfg": "custom",
			"mod/downloaded/order.cfg": "downloaded",
			"mod/downloaded/dl.cfg": "downloaded",
			"mod/downloaded/dlls/dl.so": "elf",
			"mod/downloaded/evil.pak": {"pak": [{"name": "evil.cfg", "text": "evil"}]}
		}})");
		Mount();
	}

	void Mount()
	{
		FS_AddGameDirectory((root.path + "/vudud/").c_str(), 0);
		FS_AddGameDirectory((root.path + "/mod/downloaded/").c_str(), SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
		FS_AddGameDirectory((root.path + "/mod/").c_str(), SEARCHPATH_GAMEDIR);
		FS_AddGameDirectory((root.path + "/mod/custom/").c_str(), SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
	}

	void TearDown() override
	{
		com.type = HOST_UNKNOWN;
	}

	/* the content FS_LoadFile gives, or "<none>" */
	static std::string Load(const char *name, qboolean gamedironly = false, qboolean trusted = false)
	{
		fs_offset_t size = 0;
		byte *buf = trusted ? FS_LoadFileTrusted(name, &size, gamedironly) : FS_LoadFile(name, &size, gamedironly);
		if (!buf)
			return "<none>";
		std::string s((char *)buf, (size_t)size);
		Mem_Free(buf);
		return s;
	}

	static std::vector<std::string> Search(const char *pattern, int caseinsensitive, int gamedironly, bool trusted = false)
	{
		std::vector<std::string> out;
		search_t *t = trusted ? FS_SearchTrusted(pattern, caseinsensitive, gamedironly) : FS_Search(pattern, caseinsensitive, gamedironly);
		if (!t)
			return out;
		for (int i = 0; i < t->numfilenames; i++)
			out.push_back(t->filenames[i]);
		Mem_Free(t);
		return out;
	}
};

TEST_F(SearchTest, ListOrderAndWritableDirectory)
{
	std::vector<std::string> order;
	for (const searchpath_t *s = fs_searchpaths; s; s = s->next)
		order.push_back(s->pack ? std::string(s->pack->filename).substr(root.path.size()) : s->filename[0] ? std::string(s->filename).substr(root.path.size())
																										   : "wad");
	const std::vector<std::string> expect = { "/mod/custom/", "/mod/", "/mod/pak1.pak", "/mod/pak0.pak",
		"/mod/downloaded/", "/vudud/", "/vudud/pak0.pak" };
	EXPECT_EQ(order, expect);
	EXPECT_EQ(std::string(fs_gamedir), root.path + "/mod/");
	EXPECT_TRUE(fs_searchpaths->next->next->next->next->flags & SEARCHPATH_UNTRUSTED);
	EXPECT_FALSE(FS_IsTrustedPath(fs_searchpaths->next->next->next->next));
	EXPECT_TRUE(FS_IsTrustedPath(fs_searchpaths));
}

/* which location answers each name; the same whether listings are fresh or settled */
void ExpectLocations()
{
	struct Row
	{
		const char *name;
		qboolean gamedironly;
		qboolean trusted;
		const char *content;
	};
	const Row rows[] = {
		{ "order.cfg", false, false, "custom" },   /* custom/ over the game directory over the PAKs */
		{ "dir-vs-pak.cfg", false, false, "mod" }, /* a directory over its own PAKs */
		{ "paks.cfg", false, false, "pak1" },      /* pak1.pak before pak0.pak */
		{ "pak0only.cfg", false, false, "pak0" },
		{ "shared.cfg", false, false, "mod" }, /* the game over its base game */
		{ "base.cfg", false, false, "base" },
		{ "base.cfg", true, false, "<none>" }, /* game directories only */
		{ "basepak.cfg", false, false, "base-pak" },
		{ "basepak.cfg", true, false, "<none>" },
		{ "paks.cfg", true, false, "pak1" }, /* a PAK carries its directory's flags */
		{ "dl.cfg", false, false, "downloaded" },
		{ "dl.cfg", false, true, "<none>" }, /* never a source of scripts */
		{ "dl.cfg", true, false, "downloaded" },
		{ "evil.cfg", false, false, "<none>" }, /* no archive mounted from downloaded/ */
		{ "downloaded/dl.cfg", false, false, "downloaded" },
		{ "downloaded/dl.cfg", false, true, "<none>" }, /* nor through the game directory that holds it */
		{ "DOWNLOADED\\dl.cfg", false, true, "<none>" },
		{ "hide.cfg", false, false, "pak0" },       /* a directory named hide.cfg is no file */
		{ "cfg/mixed.cfg", false, false, "mixed" }, /* case emulation */
		{ "CFG\\MIXED.cfg", false, false, "mixed" },
		{ "maps\\dm\\arena.bsp", false, false, "bsp" },
		{ "nothing.cfg", false, false, "<none>" },
	};
	for (const Row &row : rows)
		EXPECT_EQ(SearchTest::Load(row.name, row.gamedironly, row.trusted), row.content)
			<< row.name << " gamedironly " << row.gamedironly << " trusted " << row.trusted;
	EXPECT_FALSE(FS_FileExists("hide.cfg/", false)); /* a trailing '/' names the directory */
	EXPECT_TRUE(FS_FileExists("hide.cfg/inner.txt", false));
}

/* the disk file each spelling reaches */
void ExpectDiskPaths(const std::string &root)
{
	struct Row
	{
		const char *name;
		const char *diskpath;
	};
	const Row rows[] = {
		{ "CFG/Mixed.CFG", "/mod/CFG/Mixed.CFG" },
		{ "cfg/mixed.cfg", "/mod/CFG/Mixed.CFG" },
		{ "ab.txt", "/mod/Ab.txt" }, /* several folded matches: the smallest in byte order */
		{ "aB.txt", "/mod/aB.txt" }, /* an exact match wins */
		{ "AB.TXT", "/mod/Ab.txt" },
		{ "ORDER.CFG", "/mod/custom/order.cfg" },
		{ "DLLS/GAME.SO", "/mod/dlls/game.so" },
	};
	for (const Row &row : rows)
	{
		const char *p = FS_GetDiskPath(row.name, false);
		ASSERT_NE(p, nullptr) << row.name;
		EXPECT_EQ(std::string(p), root + row.diskpath) << row.name;
	}
}

TEST_F(SearchTest, WhichLocationAnswers)
{
	ExpectLocations();
}

TEST_F(SearchTest, OpenByNameSlashesAndWrites)
{
	com.type = HOST_DEDICATED;
	for (const char *name : { "/order.cfg", "//order.cfg", "\\order.cfg" })
	{
		file_t *f = FS_Open(name, "rb", false);
		EXPECT_NE(f, nullptr) << name;
		FS_Close(f);
	}
	for (const char *name : { "///order.cfg", "../mod/order.cfg", "/../order.cfg" })
		EXPECT_EQ(FS_Open(name, "rb", false), nullptr) << name;

	/* writes go to the writable game directory, even over a base game's file */
	file_t *f = FS_Open("base.cfg", "wb", false);
	ASSERT_NE(f, nullptr);
	FS_Print(f, "new");
	FS_Close(f);
	EXPECT_EQ(FsReadBytes(root / "mod/base.cfg"), "new");
	EXPECT_EQ(FsReadBytes(root / "vudud/base.cfg"), "base");
	EXPECT_EQ(Load("base.cfg"), "new");

	ASSERT_TRUE(FS_WriteFile("deep/er/file.txt", "d", 1));
	EXPECT_EQ(FsReadBytes(root / "mod/deep/er/file.txt"), "d");
}

TEST_F(SearchTest, DiskPathsAndFileTimes)
{
	EXPECT_EQ(FS_GetDiskPath("paks.cfg", false), nullptr); /* inside a PAK */
	const char *p = FS_GetDiskPath("cfg/mixed.cfg", false);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p), root.path + "/mod/CFG/Mixed.CFG");
	FsSetMtime(root / "mod/CFG/Mixed.CFG", 2000000);
	EXPECT_EQ(FS_FileTime("cfg/MIXED.cfg", false), 2000000);
	FsSetMtime(root / "mod/pak1.pak", 3000000);
	FS_ClearSearchPath();
	FS_AddGameDirectory((root.path + "/mod/").c_str(), SEARCHPATH_GAMEDIR);
	EXPECT_EQ(FS_FileTime("paks.cfg", false), 3000000); /* an entry has its archive's time */
}

TEST_F(SearchTest, ClearedListFindsNothing)
{
	FS_ClearSearchPath();
	EXPECT_EQ(fs_searchpaths, nullptr);
	EXPECT_FALSE(FS_FileExists("order.cfg", false));
	EXPECT_EQ(std::string(fs_gamedir), root.path + "/mod/"); /* kept for writes */
}

TEST_F(SearchTest, OpenPackEntrySurvivesClearingTheList)
{
	file_t *f = FS_Open("paks.cfg", "rb", false);
	ASSERT_NE(f, nullptr);
	FS_ClearSearchPath();
	char buf[8] = { 0 };
	EXPECT_EQ(FS_Read(f, buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "pak1");
	FS_Close(f);
}

TEST_F(SearchTest, WildcardSearch)
{
	using V = std::vector<std::string>;
	struct Row
	{
		const char *pattern;
		int caseinsensitive;
		int gamedironly;
		bool trusted;
		V expect;
	};
	const Row rows[] = {
		{ "*.cfg", true, false, false, { "base.cfg", "basepak.cfg", "dir-vs-pak.cfg", "dl.cfg", "hide.cfg", "order.cfg", "pak0only.cfg", "paks.cfg", "shared.cfg" } },
		{ "*.cfg", true, true, false, { "dir-vs-pak.cfg", "dl.cfg", "hide.cfg", "order.cfg", "pak0only.cfg", "paks.cfg", "shared.cfg" } },
		{ "*.cfg", true, true, true, { "dir-vs-pak.cfg", "hide.cfg", "order.cfg", "pak0only.cfg", "paks.cfg", "shared.cfg" } },
		{ "maps/*", false, false, false, { "maps/c1.bsp", "maps/dm" } }, /* a folder known only inside a PAK */
		{ "cfg/*", false, false, false, { "cfg/Mixed.CFG" } },           /* the disk folder is CFG */
		{ "cfg/*", true, false, false, { "cfg/mixed.cfg" } },
		{ "?b.txt", false, false, false, { "Ab.txt" } },
		{ "?b.txt", true, false, false, { "ab.txt" } },
		{ "dlls/*", false, false, true, { "dlls/game.so", "dlls/pak.so" } },
		{ "dlls/*", false, false, false, { "dlls/dl.so", "dlls/game.so", "dlls/pak.so" } },
		{ "downloaded/*.cfg", false, false, false, { "downloaded/dl.cfg", "downloaded/order.cfg" } },
		{ "downloaded/*.cfg", false, false, true, {} }, /* the game directory's own downloaded/ */
		{ "nomatch*", false, false, false, {} },
		{ ".cfg", false, false, false, {} },
		{ "/*", false, false, false, {} },
		{ "../*", false, false, false, {} },
		{ "a/../../*", false, false, false, {} },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Search(row.pattern, row.caseinsensitive, row.gamedironly, row.trusted), row.expect)
			<< row.pattern << " ci " << row.caseinsensitive << " gd " << row.gamedironly << " trusted " << row.trusted;

	for (const std::string &name : Search("*", false, false))
		EXPECT_TRUE(name != "." && name != "..") << name;
}

TEST_F(SearchTest, CaseEmulation)
{
	PrintCapture capture;
	ExpectDiskPaths(root.path);

	EXPECT_EQ(Load("ab.txt"), "upper");
	std::string out = capture.plain();
	size_t first = out.find("several names match " + root.path + "/mod/Ab.txt");
	EXPECT_NE(first, std::string::npos) << out;
	EXPECT_EQ(out.find("several names match", first + 1), std::string::npos) << "warned more than once: " << out;

	FS_SetCaseSensitive(true);
	EXPECT_EQ(Load("cfg/mixed.cfg"), "<none>");
	EXPECT_EQ(Load("CFG/Mixed.CFG"), "mixed");
	EXPECT_EQ(Load("PAKS.CFG"), "pak1"); /* archive names ignore case either way */
}

/* a caller's buffer larger than a path may hold an element longer than any
   name: it is refused, never copied into the matcher's own buffer */
TEST_F(SearchTest, CaseEmulationRefusesOverlongElements)
{
	const std::string base = root.path + "/mod/";
	const std::string longname(FS_MAX_PATH + 100, 'x');
	const std::string names[] = { longname, longname + "/order.cfg", "CFG/" + longname };
	std::vector<char> out(4 * FS_MAX_PATH);

	for (const std::string &name : names)
		EXPECT_FALSE(FS_ResolveCase(base.c_str(), name.c_str(), out.data(), out.size(), FS_KIND_FILE)) << name.size();
	ASSERT_TRUE(FS_ResolveCase(base.c_str(), "cfg/mixed.cfg", out.data(), out.size(), FS_KIND_FILE));
	EXPECT_EQ(std::string(out.data()), base + "CFG/Mixed.CFG");
}

TEST_F(SearchTest, CaseCacheFollowsDirectoryChangesAndOwnWrites)
{
	EXPECT_EQ(Load("cfg/later.cfg"), "<none>"); /* caches the listing of CFG/ */
	FsWriteBytes(root / "mod/CFG/Later.cfg", "later");
	FsSetMtime(root / "mod/CFG", 1000); /* another modification time: listed again */
	FS_NewFrame();                      /* from the next frame on */
	EXPECT_EQ(Load("cfg/later.cfg"), "later");

	/* a write by the server itself reuses the folder of other case and is seen at once,
	   even when the folder's time looks unchanged */
	ASSERT_TRUE(FS_WriteFile("Cfg/own.cfg", "own", 3));
	EXPECT_EQ(FsReadBytes(root / "mod/CFG/own.cfg"), "own");
	FsSetMtime(root / "mod/CFG", 1000);
	EXPECT_EQ(Load("CFG/OWN.CFG"), "own");

	/* writing an existing name of other case replaces that file */
	ASSERT_TRUE(FS_WriteFile("cfg/MIXED.cfg", "replaced", 8));
	EXPECT_EQ(FsReadBytes(root / "mod/CFG/Mixed.CFG"), "replaced");
	EXPECT_EQ(FsReadBytes(root / "mod/CFG/MIXED.cfg"), "");
}

/* every directory of the tree with an old modification time: the cached
   listings are settled and answer without asking the disk for each name */
void SettleDirectories(const std::string &root, time_t when)
{
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
	{
		if (entry.is_directory() && !entry.is_symlink())
			FsSetMtime(entry.path().string(), (long)when);
	}
	FsSetMtime(root, (long)when);
}

TEST_F(SearchTest, SettledListingsGiveTheSameAnswers)
{
	ASSERT_EQ(symlink("order.cfg", (root / "mod/link.cfg").c_str()), 0);
	ASSERT_EQ(symlink("nowhere.cfg", (root / "mod/dangling.cfg").c_str()), 0);
	ASSERT_EQ(symlink("CFG", (root / "mod/cfglink").c_str()), 0);
	SettleDirectories(root.path, time(NULL) - 3600);

	PrintCapture capture;
	for (int pass = 0; pass < 2; pass++) /* the second pass answers from the cache */
	{
		ExpectLocations();
		ExpectDiskPaths(root.path);
		EXPECT_EQ(Load("LINK.cfg"), "mod");
		EXPECT_EQ(Load("dangling.cfg"), "<none>");
		EXPECT_EQ(Load("CfgLink/mixed.cfg"), "mixed");
	}
	size_t first = capture.plain().find("several names match " + root.path + "/mod/Ab.txt");
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(capture.plain().find("several names match", first + 1), std::string::npos);
}

TEST_F(SearchTest, SameTickChangesAreSeen)
{
	/* a directory changed in the second its listing is read may change again
	   without its time moving: exact names are asked of the disk at once, and
	   the listing is read again in the first frame after that second is safely past */
	FsWriteBytes(root / "mod/tick/first.cfg", "first");
	time_t changed = time(NULL);
	FsSetMtime(root / "mod/tick", (long)changed);
	EXPECT_EQ(Load("tick/second.cfg"), "<none>"); /* lists tick/ */
	FsWriteBytes(root / "mod/tick/Second.cfg", "second");
	FsSetMtime(root / "mod/tick", (long)changed); /* the time did not move */
	EXPECT_EQ(Load("tick/Second.cfg"), "second");

	for (int i = 0; i < 100 && time(NULL) < changed + 3; i++)
		usleep(50000);
	ASSERT_GE(time(NULL), changed + 3);
	FS_NewFrame();
	EXPECT_EQ(Load("TICK/SECOND.CFG"), "second");
}

/* what a lookup by name says now: the file's content, "<none>" when nothing
   answers, "<gone>" when an answer names a file that cannot be opened */
std::string Probe(const char *name)
{
	if (!FS_FileExists(name, false))
		return "<none>";
	fs_offset_t size = 0;
	byte *buf = FS_LoadFile(name, &size, false);
	if (!buf)
		return "<gone>";
	std::string s((char *)buf, (size_t)size);
	Mem_Free(buf);
	return s;
}

TEST_F(SearchTest, ChangesByOthersAreSeenFromTheNextFrameOwnChangesAtOnce)
{
	struct Row
	{
		const char *what;
		std::function<void(const FsScratchDir &)> change;
		const char *name;
		const char *before; /* the answer in the frame of the change */
		const char *after;  /* and from the next frame on */
	};
	const Row rows[] = {
		{ "another program writes", [](const FsScratchDir &r) { FsWriteBytes(r / "mod/CFG/Theirs.cfg", "theirs"); },
			"CFG/Theirs.cfg", "<none>", "theirs" },
		{ "another program writes, other case", [](const FsScratchDir &r) { FsWriteBytes(r / "mod/CFG/Theirs2.cfg", "t2"); },
			"cfg/THEIRS2.cfg", "<none>", "t2" },
		{ "another program makes a folder", [](const FsScratchDir &r) { FsWriteBytes(r / "mod/Fresh/new.cfg", "new"); },
			"fresh/new.cfg", "<none>", "new" },
		{ "another program deletes", [](const FsScratchDir &r) { unlink((r / "mod/CFG/gone.cfg").c_str()); },
			"cfg/gone.cfg", "<gone>", "<none>" },
		{ "another program renames", [](const FsScratchDir &r) { rename((r / "mod/CFG/old.cfg").c_str(), (r / "mod/CFG/New.cfg").c_str()); },
			"cfg/new.cfg", "<none>", "old" },
		{ "the server writes", [](const FsScratchDir &) { FS_WriteFile("cfg/ours.cfg", "ours", 4); },
			"CFG/OURS.CFG", "ours", "ours" },
		{ "the server makes a folder", [](const FsScratchDir &) { FS_WriteFile("Made/here.cfg", "here", 4); },
			"made/HERE.cfg", "here", "here" },
		{ "the server deletes", [](const FsScratchDir &) { FS_Delete("cfg/mine.cfg"); },
			"CFG/mine.cfg", "<none>", "<none>" },
		{ "the server renames", [](const FsScratchDir &) { FS_Rename("cfg/old.cfg", "cfg/Renamed.cfg"); },
			"CFG/renamed.CFG", "old", "old" },
	};

	for (const Row &row : rows)
	{
		FsWriteBytes(root / "mod/CFG/gone.cfg", "gone");
		FsWriteBytes(root / "mod/CFG/mine.cfg", "mine");
		FsWriteBytes(root / "mod/CFG/old.cfg", "old");
		/* settled times, so no exact name is asked of the disk past the listing */
		SettleDirectories(root.path, time(NULL) - 3600);
		FS_NewFrame();
		Probe(row.name); /* lists every folder on the way in this frame */

		row.change(root);
		EXPECT_EQ(Probe(row.name), row.before) << row.what;
		FS_NewFrame();
		EXPECT_EQ(Probe(row.name), row.after) << row.what;
		EXPECT_EQ(Probe(row.name), row.after) << row.what << ", asked again";
	}
}

/* the cached answers against freshly read listings, through a random run of
   changes by another program, the server's own changes and frame starts:
   they agree except between another program's change and the next frame */
TEST_F(SearchTest, CachedLookupsAgreeWithFreshListings)
{
	const char *names[] = { "a.cfg", "A.cfg", "b.CFG", "sub/a.cfg", "Sub/a.cfg", "SUB/B.cfg", "sub/deep/c.cfg",
		"Sub/Deep/C.cfg", "c.cfg" };
	const int count = (int)(sizeof(names) / sizeof(names[0]));
	const std::string dirs[] = { "mod/", "vudud/" };
	std::mt19937 rng(20240611);
	bool others_changed = false; /* since the frame began */
	int compared = 0;

	for (int step = 0; step < 3000; step++)
	{
		const char *name = names[rng() % count];
		std::string disk = root / (dirs[rng() % 2] + name);
		switch (rng() % 8)
		{
		case 0: /* another program writes */
			FsWriteBytes(disk, std::to_string(step));
			others_changed = true;
			break;
		case 1: /* another program deletes */
			if (unlink(disk.c_str()) == 0)
				others_changed = true;
			break;
		case 2: /* the server writes or deletes: every listing is read again */
			if (rng() % 2)
				FS_WriteFile(name, "own", 3);
			else
				FS_Delete(name);
			others_changed = false;
			break;
		case 3:
			if (rng() % 4 == 0)
				SettleDirectories(root.path, time(NULL) - 3600 - step);
			FS_NewFrame();
			others_changed = false;
			break;
		default:
		{
			/* the look-up in any letter case */
			std::string asked = name;
			for (char &c : asked)
				c = (char)(rng() % 2 ? toupper((unsigned char)c) : tolower((unsigned char)c));
			const char *got = FS_GetDiskPath(asked.c_str(), false);
			std::string cached = got ? got : "<none>";
			if (others_changed || rng() % 3)
				break;            /* keep the cache warm most of the time */
			FS_ClearSearchPath(); /* drops every listing */
			Mount();
			got = FS_GetDiskPath(asked.c_str(), false);
			EXPECT_EQ(cached, got ? got : "<none>") << "step " << step << " name " << asked;
			compared++;
		}
		}
	}
	EXPECT_GT(compared, 100);
}

TEST_F(SearchTest, LibrarySearch)
{
	com.mempool = Mem_AllocPool("test host");

	dll_user_t *lib = FS_FindLibrary("..\\vudud\\DLLS\\GAME", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_STREQ(lib->shortPath, "dlls/game.so");
	EXPECT_EQ(std::string(lib->fullPath), root.path + "/mod/dlls/game.so");
	EXPECT_FALSE(lib->custom_loader);
	EXPECT_STREQ(lib->dllName, "..\\vudud\\DLLS\\GAME");

	lib = FS_FindLibrary("dlls/pak.so", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_TRUE(lib->custom_loader); /* inside an archive: the engine must map it */
	EXPECT_STREQ(lib->fullPath, "dlls/pak.so");

	EXPECT_EQ(FS_FindLibrary("dlls/dl.so", false), nullptr); /* never from downloaded/ */
	EXPECT_EQ(FS_FindLibrary("dlls/none", false), nullptr);
	EXPECT_EQ(FS_FindLibrary("", false), nullptr);

	std::string outside = root / "outside/lib.so";
	FsWriteBytes(outside, "elf");
	EXPECT_EQ(FS_FindLibrary(outside.c_str(), false), nullptr);
	lib = FS_FindLibrary(outside.c_str(), true); /* a direct path only when asked for */
	ASSERT_NE(lib, nullptr);
	EXPECT_EQ(std::string(lib->fullPath), outside);
	EXPECT_FALSE(fs_ext_path);
	EXPECT_FALSE(FS_FileExists(outside.c_str(), false));

	FsWriteBytes(root / "mod/crypt.dll", std::string(64, 0) + "\x78\x56\x34\x12" + std::string(8, 0));
	FsWriteBytes(root / "mod/plain.dll", std::string(80, 0));
	FS_NewFrame(); /* written by another program: seen from the next frame on */
	EXPECT_TRUE(FS_CheckForCrypt("crypt.dll"));
	EXPECT_FALSE(FS_CheckForCrypt("plain.dll"));
	EXPECT_TRUE(FS_CheckForCrypt("CRYPT.DLL"));
	EXPECT_FALSE(FS_CheckForCrypt("dlls/game.so"));
	EXPECT_FALSE(FS_CheckForCrypt("missing.dll"));
	Mem_FreePool(&com.mempool);
}

} // namespace

// ---------------------------------------------------------- string lists ---

namespace {

std::vector<std::string> list_strings(const stringlist_t &list)
{
	return std::vector<std::string>(list.strings, list.strings + list.numstrings);
}

struct StringListTest : ::testing::Test
{
	void SetUp() override { fs_mempool = Mem_AllocPool("test strings"); }
	void TearDown() override { Mem_FreePool(&fs_mempool); }
};

} // namespace

TEST_F(StringListTest, AppendGrowSortFree)
{
	stringlist_t list;
	stringlistinit(&list);

	for (int i = 0; i < 5000; i++)
	{
		char name[16];
		snprintf(name, sizeof(name), "n%05d", 4999 - i);
		stringlistappend(&list, name);
	}
	EXPECT_EQ(list.numstrings, 5000);
	EXPECT_EQ(list.maxstrings, 8192); // grows by 4096 slots
	EXPECT_STREQ(list.strings[0], "n04999");
	EXPECT_STREQ(list.strings[4999], "n00000");
	stringlistfreecontents(&list);
	EXPECT_EQ(list.numstrings, 0);
	EXPECT_EQ(list.maxstrings, 0);
	EXPECT_EQ(list.strings, nullptr);

	for (const char *s : { "b", "\xe9", "B", "a", "_", "b" })
		stringlistappend(&list, s);
	stringlistsort(&list);
	// unsigned bytes, case-sensitive: upper case first, bytes above 127 last
	EXPECT_EQ(list_strings(list), (std::vector<std::string>{ "B", "_", "a", "b", "b", "\xe9" }));
	stringlistfreecontents(&list);
}

TEST_F(StringListTest, ListDirectory)
{
	char tmpl[] = "/tmp/orvo_fs_search_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string dir = tmpl;
	for (const char *name : { "Alpha.cfg", "beta.cfg", "gamma.txt" })
		fclose(fopen((dir + "/" + name).c_str(), "w"));
	mkdir((dir + "/Sub").c_str(), 0755);

	stringlist_t list;
	stringlistinit(&list);
	listdirectory(&list, (dir + "/").c_str(), false);
	stringlistsort(&list);
	EXPECT_EQ(list_strings(list), (std::vector<std::string>{ ".", "..", "Alpha.cfg", "Sub", "beta.cfg", "gamma.txt" }));
	stringlistfreecontents(&list);

	listdirectory(&list, (dir + "/").c_str(), true);
	stringlistsort(&list);
	EXPECT_EQ(list_strings(list), (std::vector<std::string>{ ".", "..", "alpha.cfg", "beta.cfg", "gamma.txt", "sub" }));
	stringlistfreecontents(&list);

	listdirectory(&list, (dir + "/be").c_str(), false); // the path is a prefix of the names
	EXPECT_EQ(list_strings(list), (std::vector<std::string>{ "beta.cfg" }));

	listdirectory(&list, (dir + "/missing/").c_str(), true);
	EXPECT_EQ(list_strings(list), (std::vector<std::string>{ "beta.cfg" })); // unchanged
	stringlistfreecontents(&list);

	for (const char *name : { "Alpha.cfg", "beta.cfg", "gamma.txt" })
		unlink((dir + "/" + name).c_str());
	rmdir((dir + "/Sub").c_str());
	rmdir(dir.c_str());
}
