/*
 * test_fs_wad.cpp - WAD2/WAD3 archives: lump addressing by extension, WAD
 * folder and hint suffix, the checks of the header and lump table against
 * the file, reading lumps, and the write and append modes (full at 65535).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zone.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {

// Exercises reading, writing and mounting of WAD archives on files that each test first puts into
// a scratch directory, generated from JSON or assembled byte by byte. Most tests open the file
// with W_Open, turn a path into an index with W_FindLumpByPath, pass that entry of the lump table
// to W_ReadLump and finish with W_Close. The last test mounts a directory instead and reaches the
// same lumps through the FS_ functions. A lookup that finds nothing gives -1, so the index must be
// checked before it selects a lump.
std::string Le32(int32_t v)
{
	std::string s;
	// Lowest byte first: 65535 becomes FF FF 00 00. The shift is done on an unsigned value, so the
	// sign bit plays no part in it.
	for (int i = 0; i < 4; i++)
		s += (char)((uint32_t)v >> (8 * i));
	return s;
}

struct WadTest : ::testing::Test
{
	// Members are destroyed in reverse order, so the scratch directory goes before the file system
	// object.
	FsStarted fs;
	FsScratchDir dir;

	std::string Wad(const std::string &name, const std::string &json)
	{
		std::string p = dir / name;
		FsGen("wad", p, json);
		return p;
	}
};

// The three brick entries differ only in letter case, type and image type, so a lookup must weigh
// all of them. The last name fills its 16 bytes and leaves no room for a terminator.
const char *kWalls = R"({"ident": "WAD2", "lumps": [
	{"name": "*WATER1", "type": 67, "text": "water"},
	{"name": "BRICK", "type": 67, "img_type": 2, "text": "brick-normal"},
	{"name": "brick", "type": 67, "text": "brick"},
	{"name": "brick", "type": 66, "text": "brick-pic"},
	{"name": "CONCHARS", "type": 68, "text": "font"},
	{"name": "other", "type": 68, "text": "qmip"},
	{"name": "palette", "type": 64, "text": "pal"},
	{"name": "ABCDEFGHIJKLMNOP", "type": 67, "text": "sixteen"}]})";

TEST_F(WadTest, AddressingByExtensionFolderAndHint)
{
	std::string p = Wad("walls.wad", kWalls);
	wfile_t *wad = W_Open(p.c_str(), "rb");
	ASSERT_NE(wad, nullptr);
	EXPECT_EQ(wad->numlumps, 8);

	struct Row
	{
		const char *query;
		const char *data;
	};
	// A null data field means that the lookup itself must fail with -1.
	const Row rows[] = {
		{ "walls.wad/!water1.mip", "water" }, /* the last '*' is stored as '!' */
		{ "walls/!WATER1.MIP", "water" },
		{ "textures/walls/!water1.mip", "water" },
		{ "walls.wad/!water1.lmp", nullptr }, /* wrong type */
		{ "other.wad/!water1.mip", nullptr }, /* another WAD's name */
		{ "!water1", "water" },               /* no extension: any type */
		{ "!water1.txt", nullptr },           /* no lump type has that extension */
		{ "brick_norm.mip", "brick-normal" }, /* hint 2 */
		{ "brick.mip", "brick" },
		{ "brick.lmp", "brick-pic" },
		{ "brick_luma.mip", nullptr },
		{ "conchars.lmp", "font" }, /* type 68 served as 66 for conchars */
		{ "conchars.mip", nullptr },
		{ "other.mip", "qmip" }, /* any other type 68 as 67 */
		{ "palette.pal", "pal" },
		{ "abcdefghijklmno.mip", "sixteen" }, /* names keep 15 characters */
		{ "abcdefghijklmnop.mip", nullptr },
	};
	for (const Row &row : rows)
	{
		int i = W_FindLumpByPath(wad, row.query);
		if (!row.data)
		{
			EXPECT_EQ(i, -1) << row.query;
			continue;
		}
		ASSERT_GE(i, 0) << row.query;
		fs_offset_t size = 0;
		byte *buf = W_ReadLump(wad, &wad->lumps[i], &size);
		ASSERT_NE(buf, nullptr) << row.query;
		// The text is built from the returned size, so a lump with extra or missing bytes fails
		// the comparison.
		EXPECT_EQ(std::string((char *)buf, (size_t)size), row.data) << row.query;
		Mem_Free(buf);
	}
	EXPECT_EQ(W_HintFromSuf("textures/brick_norm.mip"), 2);
	EXPECT_EQ(W_HintFromSuf("norm"), 0);
	EXPECT_EQ(W_TypeFromExt("x.FNT"), 70);
	EXPECT_EQ(W_TypeFromExt("x.*"), -1);
	EXPECT_STREQ(W_ExtFromType(67), "mip");
	EXPECT_STREQ(W_ExtFromType(-1), "");
	W_Close(wad);
}

TEST_F(WadTest, OpenRefusesBrokenHeadersAndTables)
{
	struct Row
	{
		const char *what;
		const char *json;
	};
	// Each row spoils one property of an otherwise plain one-lump file, or leaves the table empty.
	// A table entry takes 32 bytes, so a count of 2147483647 would wrap to -32 in 32-bit
	// arithmetic and slip under a simple comparison with the file size.
	const Row rows[] = {
		{ "short header", R"({"lumps": [{"name": "a", "text": "x"}], "truncate": 8})" },
		{ "unknown ident", R"({"ident": "WAD1", "lumps": [{"name": "a", "text": "x"}]})" },
		{ "no lumps", R"({"lumps": []})" },
		{ "negative count", R"({"lumps": [{"name": "a", "text": "x"}], "numlumps": -3})" },
		{ "count past the file", R"({"lumps": [{"name": "a", "text": "x"}], "numlumps": 2})" },
		{ "huge count", R"({"lumps": [{"name": "a", "text": "x"}], "numlumps": 2147483647})" },
		{ "table past the file", R"({"lumps": [{"name": "a", "text": "x"}], "infotableofs": 100000})" },
		{ "negative table offset", R"({"lumps": [{"name": "a", "text": "x"}], "infotableofs": -1})" },
	};
	for (const Row &row : rows)
	{
		std::string p = Wad("t.wad", row.json);
		EXPECT_EQ(W_Open(p.c_str(), "rb"), nullptr) << row.what;
		EXPECT_EQ(W_Open(p.c_str(), "ab"), nullptr) << row.what;
	}
	EXPECT_EQ(W_Open((dir / "missing.wad").c_str(), "rb"), nullptr);
	// Append mode needs an existing archive; it does not create one.
	EXPECT_EQ(W_Open((dir / "missing.wad").c_str(), "ab"), nullptr);
}

TEST_F(WadTest, LumpsThatCannotBeServedAreRefusedWhenRead)
{
	// The header and table are sound here, so W_Open succeeds and the bad entries only show when
	// read. "packed" claims 8 bytes but stores 4, and "hugepos" plus its one byte would overflow a
	// signed 32-bit sum.
	std::string p = Wad("t.wad", R"({"lumps": [
		{"name": "good", "text": "fine"},
		{"name": "packed", "text": "abcd", "size": 8},
		{"name": "pastend", "text": "x", "disksize": 100000, "size": 100000},
		{"name": "negpos", "text": "x", "filepos": -4},
		{"name": "hugepos", "text": "x", "filepos": 2147483647}]})");
	wfile_t *wad = W_Open(p.c_str(), "rb");
	ASSERT_NE(wad, nullptr);
	for (const char *name : { "packed", "pastend", "negpos", "hugepos" })
	{
		int i = W_FindLumpByPath(wad, name);
		ASSERT_GE(i, 0) << name;
		// Starts at a nonzero value so that the check below proves the failed read cleared it.
		fs_offset_t size = 7;
		EXPECT_EQ(W_ReadLump(wad, &wad->lumps[i], &size), nullptr) << name;
		EXPECT_EQ(size, 0) << name;
	}
	fs_offset_t size = 0;
	int i = W_FindLumpByPath(wad, "good.mip");
	byte *buf = W_ReadLump(wad, &wad->lumps[i], &size);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(size, 4);
	W_Close(wad); /* frees the lump with the WAD's pool */
}

TEST_F(WadTest, NewWadIsA39ByteWad3)
{
	std::string p = dir / "new.wad";
	wfile_t *wad = W_Open(p.c_str(), "wb");
	ASSERT_NE(wad, nullptr);
	EXPECT_EQ(wad->mode, O_WAD_WRITE);
	W_Close(wad);
	// With no lumps the table offset is simply the end of the file: 12 header bytes plus 27 of
	// text make 39. The text has 26 characters, and the explicit length keeps its terminating
	// zero.
	std::string expect = "WAD3" + Le32(0) + Le32(39) + std::string("Generated by Orvo WadLib. ", 27);
	EXPECT_EQ(FsReadBytes(p), expect);
}

TEST_F(WadTest, AppendRewritesTableAsWad3)
{
	std::string p = Wad("t.wad", R"({"ident": "WAD2", "lumps": [
		{"name": "Second", "type": 66, "text": "two"},
		{"name": "*first", "type": 68, "text": "one"}]})");
	std::string before = FsReadBytes(p);
	wfile_t *wad = W_Open(p.c_str(), "ab");
	ASSERT_NE(wad, nullptr);
	EXPECT_EQ(wad->mode, O_WAD_APPEND);
	EXPECT_STREQ(wad->lumps[0].name, "Second"); /* the table as stored: no normalising, no sorting */
	W_Close(wad);
	std::string after = FsReadBytes(p);
	ASSERT_EQ(after.size(), before.size());
	EXPECT_EQ(after.substr(0, 4), "WAD3");
	// Nothing was added, so the count, table offset, lump data and entries stay byte for byte;
	// only the ident differs.
	EXPECT_EQ(after.substr(4), before.substr(4));

	wad = W_Open(p.c_str(), "rb");
	ASSERT_NE(wad, nullptr);
	// The stored "*first" of type 68 is found as "!first.mip" only because read mode normalises
	// names and types, unlike the append mode above.
	EXPECT_GE(W_FindLumpByPath(wad, "t.wad/!first.mip"), 0);
	EXPECT_GE(W_FindLumpByPath(wad, "second.lmp"), 0);
	W_Close(wad);
}

TEST_F(WadTest, AppendToAFullWadStaysReadOnly)
{
	/* 65535 empty lumps named l0..l65534 */
	std::string file = "WAD3" + Le32(65535) + Le32(12);
	for (int i = 0; i < 65535; i++)
	{
		// One 32-byte entry: offset 12, two zero sizes, type 0x43 (67, hence ".mip" below) with
		// three zero bytes, then the name padded to 16. The explicit length 4 stops the literal
		// from ending at its first zero.
		file += Le32(12) + Le32(0) + Le32(0) + std::string("\x43\0\0\0", 4);
		std::string name = "l" + std::to_string(i);
		name.resize(16, 0);
		file += name;
	}
	std::string p = dir / "full.wad";
	FsWriteBytes(p, file);

	PrintCapture capture;
	wfile_t *wad = W_Open(p.c_str(), "ab");
	ASSERT_NE(wad, nullptr);
	EXPECT_EQ(wad->mode, O_WAD_READ);
	EXPECT_NE(capture.plain().find("W_Open: " + p + " is full (65535 lumps)"), std::string::npos);
	EXPECT_EQ(wad->numlumps, 65535);
	EXPECT_GE(W_FindLumpByPath(wad, "l65534.mip"), 0); /* read mode: sorted for lookup */
	EXPECT_GE(W_FindLumpByPath(wad, "l0"), 0);
	W_Close(wad);
	EXPECT_EQ(FsReadBytes(p), file); /* nothing written back */

	// Lowers the count by one and cuts the last entry, so the table still ends exactly with the
	// file. With 65534 lumps there is room for one more, and append mode is granted.
	file.replace(4, 4, Le32(65534));
	file.resize(file.size() - 32);
	FsWriteBytes(p, file);
	wad = W_Open(p.c_str(), "ab");
	ASSERT_NE(wad, nullptr);
	EXPECT_EQ(wad->mode, O_WAD_APPEND);
	W_Close(wad);
}

TEST_F(WadTest, MountedWadServesLumpsOnlyWholeAndNeverGameDirOnly)
{
	Wad("game/walls.wad", kWalls);
	FsWriteBytes(dir / "game/x.txt", "x");
	// The archive must already be in the folder, since adding the directory is what mounts it.
	FS_AddGameDirectory((dir.path + "/game/").c_str(), SEARCHPATH_GAMEDIR);
	int index = -2;
	searchpath_t *sp = FS_FindFile("walls/brick.mip", &index, false);
	ASSERT_NE(sp, nullptr);
	ASSERT_NE(sp->wad, nullptr);
	EXPECT_GE(index, 0);
	EXPECT_TRUE(FS_FileExists("walls/brick.mip", false));
	// A lump cannot be opened as a file handle, though it exists; FS_LoadFile below fetches it
	// whole.
	EXPECT_EQ(FS_Open("walls/brick.mip", "rb", false), nullptr);
	fs_offset_t size = 0;
	byte *buf = FS_LoadFile("walls/brick.mip", &size, false);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(std::string((char *)buf, (size_t)size), "brick");
	Mem_Free(buf);
	EXPECT_FALSE(FS_FileExists("walls/brick.mip", true));
	EXPECT_EQ(FS_GetDiskPath("walls/brick.mip", false), nullptr);
	// A lump has no disk path of its own but still reports a time.
	EXPECT_NE(FS_FileTime("walls/brick.mip", false), -1);

	/* the search lists lumps as "<wad>/<lump>.<ext of its type>" */
	struct Row
	{
		const char *pattern;
		std::vector<std::string> expect;
	};
	// Two type 67 lumps are called brick, yet the name is listed once. A pattern without a folder
	// leaves the WAD part empty, hence "/palette.pal".
	const Row rows[] = {
		{ "walls/b*.mip", { "walls/brick.mip" } },
		{ "textures/walls/*.lmp", { "walls/brick.lmp", "walls/conchars.lmp" } },
		{ "*.pal", { "/palette.pal" } },
		{ "other/*.mip", {} },
		{ "*.txt", { "x.txt" } },
	};
	for (const Row &row : rows)
	{
		std::vector<std::string> got;
		search_t *t = FS_Search(row.pattern, false, false);
		for (int i = 0; t && i < t->numfilenames; i++)
			got.push_back(t->filenames[i]);
		if (t)
			Mem_Free(t);
		EXPECT_EQ(got, row.expect) << row.pattern;
	}
	search_t *t = FS_Search("walls/*.mip", false, true);
	EXPECT_EQ(t, nullptr); /* never in a game-directory-only search */

	qboolean already = false;
	// The path differs from the mounted one only in case, so it counts as the same archive: the
	// call succeeds and sets the flag.
	EXPECT_TRUE(FS_AddWad_Fullpath((dir.path + "/game/WALLS.WAD").c_str(), &already, false));
	EXPECT_TRUE(already);
}

} // namespace
