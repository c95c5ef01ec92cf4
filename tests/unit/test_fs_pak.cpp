/*
 * test_fs_pak.cpp - the PAK reader: its error codes, the checks of entries
 * against the file, the sorted directory and its lookup, mounting, and reads
 * that stay inside one entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "zone.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {

// Builds small archives from JSON descriptions, loads them with FS_LoadPackPAK or mounts them with
// FS_AddPack_Fullpath, and checks result codes, messages, the sorted directory and the bytes read.
// A test that loads a pack directly closes it itself, while a mounted one is reached through
// fs_searchpaths. The last test needs no archive: it compares FS_FindPackEntry with a plain binary
// search over random names. In the fixture, fs stands before dir, so it is constructed first and
// destroyed last.
struct PakTest : ::testing::Test
{
	FsStarted fs;
	FsScratchDir dir;

	// Writes the archive into the scratch folder and returns its full path; a repeated name is
	// written again. Keys such as dirofs, dirlen and truncate make the header disagree with the
	// file.
	std::string Pak(const std::string &name, const std::string &json)
	{
		std::string p = dir / name;
		FsGen("pak", p, json);
		return p;
	}
};

TEST_F(PakTest, LoadCodes)
{
	struct Row
	{
		const char *what;
		const char *json;
		int code;
		const char *message;
	};
	// An entry takes 64 bytes, so a directory of 100 is no whole number of entries, 4194368 / 64
	// gives 65537, one above the limit, and -64 read as unsigned is 4294967232, or 67108863
	// entries. The two count rows describe a directory the file does not hold, yet expect the
	// count message: the count is judged before the position. 11 bytes is one less than the
	// header.
	const Row rows[] = {
		{ "valid", R"({"entries": [{"name": "a.txt", "text": "x"}]})", PAK_LOAD_OK, "Adding packfile: " },
		{ "bad ident", R"({"ident": "KCAP", "entries": [{"name": "a.txt", "text": "x"}]})", PAK_LOAD_BAD_HEADER, " is not a packfile. Ignored." },
		{ "dirlen 100", R"({"entries": [{"name": "a.txt", "text": "x"}], "dirlen": 100})", PAK_LOAD_BAD_FOLDERS, " has an invalid directory size. Ignored." },
		{ "65537 entries", R"({"dirofs": 12, "dirlen": 4194368})", PAK_LOAD_TOO_MANY_FILES, " has too many files ( 65537 ). Ignored." },
		{ "negative dirlen", R"({"dirofs": 12, "dirlen": -64})", PAK_LOAD_TOO_MANY_FILES, " has too many files ( 67108863 ). Ignored." },
		{ "empty directory", R"({"entries": []})", PAK_LOAD_NO_FILES, " has no files. Ignored." },
		{ "11 bytes", R"({"entries": [{"name": "a.txt", "text": "x"}], "truncate": 11})", PAK_LOAD_CORRUPTED, ": file less then header size" },
		{ "directory past the end", R"({"entries": [{"name": "a.txt", "text": "x"}], "dirofs": 1000})", PAK_LOAD_CORRUPTED, " is an incomplete PAK, not loading" },
		{ "negative dirofs", R"({"entries": [{"name": "a.txt", "text": "x"}], "dirofs": -64})", PAK_LOAD_CORRUPTED, " is an incomplete PAK, not loading" },
		{ "directory cut short", R"({"entries": [{"name": "a.txt", "text": "x"}], "truncate": 40})", PAK_LOAD_CORRUPTED, " is an incomplete PAK, not loading" },
	};
	for (const Row &row : rows)
	{
		std::string p = Pak("t.pak", row.json);
		int code = -1;
		PrintCapture capture;
		pack_t *pack = FS_LoadPackPAK(p.c_str(), &code);
		EXPECT_EQ(code, row.code) << row.what;
		EXPECT_EQ(pack != nullptr, row.code == PAK_LOAD_OK) << row.what;
		std::string expect = row.code == PAK_LOAD_OK ? row.message + p : p + row.message;
		EXPECT_NE(capture.plain().find(expect), std::string::npos) << row.what << ": " << capture.plain();
		// Rows that fail pass NULL here, which FS_ClosePack has to accept.
		FS_ClosePack(pack);
	}
	int code = -1;
	EXPECT_EQ(FS_LoadPackPAK((dir / "missing.pak").c_str(), &code), nullptr);
	EXPECT_EQ(code, PAK_LOAD_COULDNT_OPEN);
	// Writing a file below it makes adir.pak a folder; a folder can be opened for reading on
	// Linux, so the loader has to turn it down itself, with the same code as a missing file.
	FsWriteBytes(dir / "adir.pak/x", "");
	EXPECT_EQ(FS_LoadPackPAK((dir / "adir.pak").c_str(), &code), nullptr);
	EXPECT_EQ(code, PAK_LOAD_COULDNT_OPEN);
}

TEST_F(PakTest, HoldsUpTo65536Entries)
{
	/* 65536 empty entries, all pointing at the header */
	std::string p = dir / "full.pak";
	std::string file("PACK", 4);
	auto le32 = [](std::string &s, uint32_t v) { for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i)); };
	// The directory starts right behind the 12-byte header: four letters and two 4-byte numbers.
	le32(file, 12);
	le32(file, 64u * 65536u);
	for (int i = 0; i < 65536; i++)
	{
		// Stored from f65535 down to f0, so the loader cannot pass without sorting.
		std::string name = "f" + std::to_string(65535 - i);
		name.resize(56, 0);
		file += name;
		le32(file, 0);
		le32(file, 0);
	}
	FsWriteBytes(p, file);
	int code = -1;
	pack_t *pack = FS_LoadPackPAK(p.c_str(), &code);
	ASSERT_NE(pack, nullptr);
	EXPECT_EQ(code, PAK_LOAD_OK);
	EXPECT_EQ(pack->numfiles, 65536);
	for (int i = 1; i < pack->numfiles; i++)
		ASSERT_LT(FS_NameCompare(pack->files[i - 1].name, pack->files[i].name), 0) << i;
	EXPECT_GE(FS_FindPackEntry(pack, "F12345"), 0);
	FS_ClosePack(pack);
}

TEST_F(PakTest, EntriesOutsideTheFileAreSkipped)
{
	// For huge.txt the offset and size add up to 4294967294, which does not fit in a signed 32-bit
	// number, so the end has to be checked in a wider type or without the sum. empty.txt has no
	// bytes and is still valid.
	std::string p = Pak("t.pak", R"({"entries": [
		{"name": "good.txt", "text": "good"},
		{"name": "neglen.txt", "text": "x", "filelen": -1},
		{"name": "negpos.txt", "text": "x", "filepos": -5},
		{"name": "pastend.txt", "text": "x", "filelen": 100000},
		{"name": "huge.txt", "text": "x", "filepos": 2147483647, "filelen": 2147483647},
		{"name": "empty.txt", "text": ""}]})");
	PrintCapture capture;
	pack_t *pack = FS_LoadPackPAK(p.c_str(), NULL);
	ASSERT_NE(pack, nullptr);
	EXPECT_EQ(pack->numfiles, 2);
	for (const char *bad : { "neglen.txt", "negpos.txt", "pastend.txt", "huge.txt" })
		EXPECT_NE(capture.plain().find(p + ": entry " + bad + " has an invalid offset or size. Skipped."), std::string::npos) << bad;
	EXPECT_GE(FS_FindPackEntry(pack, "good.txt"), 0);
	EXPECT_GE(FS_FindPackEntry(pack, "empty.txt"), 0);
	for (const char *bad : { "neglen.txt", "negpos.txt", "pastend.txt", "huge.txt" })
		EXPECT_EQ(FS_FindPackEntry(pack, bad), -1) << bad;
	FS_ClosePack(pack);
}

TEST_F(PakTest, DirectoryOrderAndLookup)
{
	// Fills the name field to its last byte with no terminating zero; the loader keeps 55
	// characters to make room for one.
	std::string name56(56, 'n');
	std::string p = Pak("t.pak", std::string(R"({"entries": [
		{"name": "maps/_c.bsp", "text": "c"},
		{"name": "MAPS/B.bsp", "text": "b"},
		{"name": "maps/a.bsp", "text": "a1"},
		{"name": "Maps/A.bsp", "text": "a2"},
		{"name": ")") +
			name56 + R"(", "text": "long"}]})");
	PrintCapture capture;
	pack_t *pack = FS_LoadPackPAK(p.c_str(), NULL);
	ASSERT_NE(pack, nullptr);
	ASSERT_EQ(pack->numfiles, 5);
	EXPECT_NE(capture.plain().find("Package " + p + " contains the file Maps/A.bsp several times"), std::string::npos);
	/* upper-case folding puts '_' after the letters; repeated names keep directory order */
	EXPECT_STREQ(pack->files[0].name, "maps/a.bsp");
	EXPECT_STREQ(pack->files[1].name, "Maps/A.bsp");
	EXPECT_STREQ(pack->files[2].name, "MAPS/B.bsp");
	// '_' is 0x5f, above 'B' (0x42) but below 'b' (0x62): folding to lower case would have put
	// this name first.
	EXPECT_STREQ(pack->files[3].name, "maps/_c.bsp");
	EXPECT_STREQ(pack->files[4].name, name56.substr(0, 55).c_str());

	struct Row
	{
		const char *query;
		const char *found;
	};
	const Row rows[] = {
		{ "maps/b.bsp", "MAPS/B.bsp" },
		{ "MAPS/_C.BSP", "maps/_c.bsp" },
		{ "maps/d.bsp", nullptr },
		{ "maps", nullptr },
	};
	for (const Row &row : rows)
	{
		int i = FS_FindPackEntry(pack, row.query);
		if (!row.found)
			EXPECT_EQ(i, -1) << row.query;
		else
		{
			ASSERT_GE(i, 0) << row.query;
			EXPECT_STREQ(pack->files[i].name, row.found) << row.query;
		}
	}
	// Two entries match, and the binary search may stop at either.
	int a = FS_FindPackEntry(pack, "Maps/A.BSP");
	EXPECT_TRUE(a == 0 || a == 1);
	FS_ClosePack(pack);
}

TEST_F(PakTest, BackslashesInStoredNamesAreSeparators)
{
	std::string p = Pak("t.pak", R"({"entries": [
		{"name": "maps\\dm\\arena.bsp", "text": "arena"},
		{"name": "maps/c1.bsp", "text": "c1"}]})");
	ASSERT_TRUE(FS_AddPack_Fullpath(p.c_str(), NULL, false, SEARCHPATH_GAMEDIR));
	ASSERT_NE(fs_searchpaths, nullptr);
	EXPECT_STREQ(fs_searchpaths->pack->files[1].name, "maps/dm/arena.bsp");
	for (const char *name : { "maps/dm/arena.bsp", "MAPS\\DM\\ARENA.BSP" })
	{
		fs_offset_t size = 0;
		byte *buf = FS_LoadFile(name, &size, false);
		ASSERT_NE(buf, nullptr) << name;
		EXPECT_EQ(std::string((char *)buf, (size_t)size), "arena") << name;
		Mem_Free(buf);
	}
	// No entry is called maps/dm; the search derives the folder from the path of arena.bsp.
	search_t *t = FS_Search("maps/*", false, false);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(t->numfilenames, 2);
	EXPECT_STREQ(t->filenames[0], "maps/c1.bsp");
	EXPECT_STREQ(t->filenames[1], "maps/dm");
	Mem_Free(t);
}

TEST_F(PakTest, ArchiveCutShortAfterMountingLoadsNothing)
{
	std::string p = Pak("t.pak", R"({"entries": [{"name": "big.bin", "text": ")" + std::string(3000, 'b') + R"("}]})");
	ASSERT_TRUE(FS_AddPack_Fullpath(p.c_str(), NULL, false, SEARCHPATH_GAMEDIR));
	// Cut only after mounting, so the entry passed the loader's range check against the full file,
	// and the read itself has to notice the loss.
	ASSERT_EQ(truncate(p.c_str(), 1000), 0); /* the entry now runs past the end */
	PrintCapture capture;
	fs_offset_t size = -1;
	EXPECT_EQ(FS_LoadFile("big.bin", &size, false), nullptr); /* a short read is a failure */
	EXPECT_EQ(size, 0);
	EXPECT_NE(capture.plain().find("short read on big.bin"), std::string::npos) << capture.plain();
}

TEST_F(PakTest, EntryReadsStopAtTheEntryEnd)
{
	std::string p = Pak("t.pak", R"({"entries": [
		{"name": "one.txt", "text": "first entry"},
		{"name": "two.txt", "text": "second"}]})");
	pack_t *pack = FS_LoadPackPAK(p.c_str(), NULL);
	ASSERT_NE(pack, nullptr);
	file_t *one = FS_OpenPackedFile(pack, FS_FindPackEntry(pack, "one.txt"));
	file_t *two = FS_OpenPackedFile(pack, FS_FindPackEntry(pack, "two.txt"));
	ASSERT_NE(one, nullptr);
	ASSERT_NE(two, nullptr);
	char buf[64] = { 0 };
	/* interleaved reads share the archive's descriptor position */
	EXPECT_EQ(FS_Read(one, buf, 5), 5);
	EXPECT_EQ(std::string(buf, 5), "first");
	// Asks for 64 bytes and gets 6, the whole entry: the read must not run on into other parts of
	// the archive.
	EXPECT_EQ(FS_Read(two, buf, sizeof(buf)), 6);
	EXPECT_EQ(std::string(buf, 6), "second");
	// Reading two has moved the shared position, so one has to return to its own place, 5, and
	// gives the remaining 11 - 5 = 6 bytes.
	EXPECT_EQ(FS_Read(one, buf, sizeof(buf)), 6);
	EXPECT_EQ(std::string(buf, 6), " entry");
	EXPECT_EQ(FS_Getc(one), -1);
	EXPECT_EQ(FS_Seek(one, 12, SEEK_SET), -1);
	EXPECT_EQ(FS_Seek(one, 0, SEEK_SET), 0);
	EXPECT_EQ(FS_Getc(one), 'f');
	// Both streams are still open, so closing the pack must not take away what they read from.
	FS_ClosePack(pack);
	EXPECT_EQ(FS_Getc(two), -1); /* still readable (at its end) after the archive closed */
	FS_Seek(two, 0, SEEK_SET);
	EXPECT_EQ(FS_Getc(two), 's');
	FS_Close(one);
	FS_Close(two);
}

TEST_F(PakTest, MountOnceAndRefusals)
{
	std::string p = Pak("Game.pak", R"({"entries": [{"name": "a.txt", "text": "x"}]})");
	qboolean already = true;
	ASSERT_TRUE(FS_AddPack_Fullpath(p.c_str(), &already, false, SEARCHPATH_GAMEDIR));
	EXPECT_FALSE(already);
	std::string other = p;
	// Only the last 8 characters, the file name, change case. The call succeeds by finding the
	// mounted archive, adds no entry and leaves the flags of the first mount, though it passes 0.
	other.replace(other.size() - 8, 8, "GAME.PAK");
	EXPECT_TRUE(FS_AddPack_Fullpath(other.c_str(), &already, false, 0));
	EXPECT_TRUE(already);
	ASSERT_NE(fs_searchpaths, nullptr);
	EXPECT_EQ(fs_searchpaths->next, nullptr);
	EXPECT_EQ(fs_searchpaths->flags, SEARCHPATH_GAMEDIR);

	std::string empty = Pak("empty.pak", R"({"entries": []})");
	PrintCapture capture;
	EXPECT_FALSE(FS_AddPack_Fullpath(empty.c_str(), NULL, false, 0));
	EXPECT_EQ(capture.plain().find("unable to load pak"), std::string::npos); /* an empty archive is skipped quietly */
	std::string wrongext = Pak("a.zip", R"({"entries": [{"name": "a.txt", "text": "x"}]})");
	EXPECT_FALSE(FS_AddPack_Fullpath(wrongext.c_str(), NULL, false, 0));
	std::string dl = Pak("downloaded/evil.pak", R"({"entries": [{"name": "a.txt", "text": "x"}]})");
	EXPECT_FALSE(FS_AddPack_Fullpath(dl.c_str(), NULL, false, 0));
	EXPECT_EQ(fs_searchpaths->next, nullptr);
}

TEST_F(PakTest, KeepPlainDirsPutsTheArchiveAfterLeadingDirectories)
{
	std::string a = Pak("a.pak", R"({"entries": [{"name": "a.txt", "text": "x"}]})");
	std::string b = Pak("b.pak", R"({"entries": [{"name": "b.txt", "text": "x"}]})");
	// New entries go to the front, so d2/ ends up before d1/ and a.pak last. The true for b.pak
	// puts it behind the leading folders instead, which gives d2/, d1/, b.pak, a.pak.
	FS_AddPack_Fullpath(a.c_str(), NULL, false, 0);
	FS_AddGameDirectory((dir.path + "/d1/").c_str(), 0);
	FS_AddGameDirectory((dir.path + "/d2/").c_str(), 0);
	FS_AddPack_Fullpath(b.c_str(), NULL, true, 0);
	const searchpath_t *s = fs_searchpaths;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->pack, nullptr);
	EXPECT_EQ(s->next->pack, nullptr);
	ASSERT_NE(s->next->next->pack, nullptr);
	EXPECT_EQ(std::string(s->next->next->pack->filename), b);
	EXPECT_EQ(std::string(s->next->next->next->pack->filename), a);
}

/* the plain binary search the lookup replaces: every probe compares whole names */
int PlainFindEntry(const pack_t *pack, const char *name)
{
	int left = 0, right = pack->numfiles - 1;
	while (left <= right)
	{
		// The choice of middle decides which of several equal names is returned; the test compares
		// indexes, so FS_FindPackEntry has to agree on repeated names too.
		int middle = left + (right - left) / 2;
		int diff = FS_NameCompare(pack->files[middle].name, name);
		if (!diff)
			return middle;
		if (diff > 0)
			right = middle - 1;
		else
			left = middle + 1;
	}
	return -1;
}

/* directories of random names with long shared parts, letters of both cases
   and the bytes that fold around them ('[', '_', '`', '{', above 127), asked
   for by their own names in other case, by near misses and by prefixes */
TEST(PakLookup, AgreesWithThePlainSearch)
{
	const char pieces[] = "aAbBzZ_[`{/.0\x7f\xc3\xa9";
	std::mt19937 rng(1234);

	for (int round = 0; round < 200; round++)
	{
		std::vector<packfile_t> files(1 + rng() % 300);
		// The stem is 0 to 8 characters long; with up to 12 random bytes behind it a name has at
		// most 20 and fits the field.
		std::string stem = std::string("maps/dm/").substr(0, rng() % 9);
		for (packfile_t &f : files)
		{
			std::string name = stem;
			for (int n = 1 + rng() % 12; n > 0; n--)
				name += pieces[rng() % (sizeof(pieces) - 1)];
			memset(f.name, 0, sizeof(f.name));
			memcpy(f.name, name.data(), std::min(name.size(), sizeof(f.name) - 1));
		}
		// The plain search halves the range by FS_NameCompare, so the names must be sorted with
		// that same function.
		std::stable_sort(files.begin(), files.end(),
			[](const packfile_t &a, const packfile_t &b) { return FS_NameCompare(a.name, b.name) < 0; });
		pack_t pack = {};
		pack.files = files.data();
		pack.numfiles = (int)files.size();

		for (int q = 0; q < 50; q++)
		{
			std::string query = files[rng() % files.size()].name;
			switch (rng() % 4)
			{
			// The casts to unsigned char matter: bytes above 127 may be negative as char, which
			// toupper and tolower do not accept.
			case 0: /* the name in other case */
				for (char &c : query)
					c = (char)(rng() % 2 ? toupper((unsigned char)c) : tolower((unsigned char)c));
				break;
			case 1: /* one byte changed */
				if (!query.empty())
					query[rng() % query.size()] = pieces[rng() % (sizeof(pieces) - 1)];
				break;
			case 2: /* cut or made longer */
				// The new length can be 0, so the empty query is tried as well.
				if (rng() % 2 && !query.empty())
					query.resize(rng() % query.size());
				else
					query += pieces[rng() % (sizeof(pieces) - 1)];
				break;
			default:
				break;
			}
			ASSERT_EQ(FS_FindPackEntry(&pack, query.c_str()), PlainFindEntry(&pack, query.c_str()))
				<< "round " << round << " query " << query;
		}
	}
}

} // namespace
