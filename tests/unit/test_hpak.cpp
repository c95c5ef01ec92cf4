/*
 * test_hpak.cpp - the HPAK archive: the writers byte for byte against the
 * fixture generator (create, add in digest order, remove, the queue), the
 * adder's bounds and refusals, the readers' checks of header, directory,
 * entries and digests, the lookups, the quiet validator and the size check.
 * Archives are written by tests/tools/hpakgen.py from small descriptions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "com_state.h"
#include "crclib.h"
#include "crtlib.h"
#include "zone.h"
#include "cvar.h"
#include "filesystem.h"
#include "hpak.h"
#include "console_fixture.h"
#include "filesystem_support.h"

namespace {
// Wraps a string in single quotes for the shell, so the double quotes of a JSON description arrive
// intact. A single quote inside closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string ShellQuote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// Gives each test an empty game directory and a prepared archive module. Archive and PutArchive
// touch custom.hpk directly on disk, so a test can compare or plant raw bytes without going
// through the code it checks.
struct HpakTest : ConsoleTest
{
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		HPAK_Init();
	}

	/* runs tests/tools/hpakgen.py: kind "hpak" or "lump"; the bytes it wrote */
	std::string Gen(const std::string &kind, const std::string &json)
	{
		// Without the environment variable the generator is looked up below the current directory.
		const char *src = getenv("ORVO_SOURCE_DIR");
		std::string out = dir / "gen.out";
		std::string cmd = "python3 " + ShellQuote(std::string(src ? src : ".") + "/tests/tools/hpakgen.py") + " " + kind + " " + ShellQuote(out) + " " + ShellQuote(json);
		// An ASSERT cannot be used in a function that returns a value, so a failed run is recorded
		// here and the test goes on with whatever bytes are read.
		EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
		std::string bytes = FsReadBytes(out);
		// Removed after reading, so that a later run that fails cannot hand back the bytes of this
		// one.
		unlink(out.c_str());
		return bytes;
	}

	std::string Archive() { return FsReadBytes(dir / "custom.hpk"); }
	void PutArchive(const std::string &bytes) { FsWriteBytes(dir / "custom.hpk", bytes); }
};

// Builds the record that truthfully describes the data: its length and its MD5 digest. Everything
// else is zeroed first, which the byte for byte comparisons need, since stray bytes in the links
// or the reserved field could otherwise show up in the archive.
resource_t Res(const char *name, const std::string &data, int type = t_decal)
{
	resource_t r;
	MD5Context_t ctx;

	memset(&r, 0, sizeof(r));
	Q_strncpy(r.szFileName, name, sizeof(r.szFileName));
	r.type = (resourcetype_t)type;
	r.nDownloadSize = (int)data.size();
	MD5Init(&ctx);
	MD5Update(&ctx, (const byte *)data.data(), (dword)data.size());
	MD5Final(r.rgucMD5_hash, &ctx);
	return r;
}

/* "" when equal, else where they part */
std::string Difference(const std::string &got, const std::string &want)
{
	if (got == want)
		return "";
	size_t i = 0;
	// Stops at the end of the shorter string, so a file that was merely cut short reports its own
	// length as the place: "abc" against "abcd" gives byte 3.
	while (i < got.size() && i < want.size() && got[i] == want[i])
		i++;
	return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at byte " + std::to_string(i);
}

// Puts four bytes together lowest first, whatever the byte order of the host. The cast to byte
// keeps a char of 0x80 or more from being sign-extended; dc 07 00 00 gives 2012. Nothing checks
// the range, so the caller must know that at + 3 lies inside the string.
uint32_t Le32(const std::string &s, size_t at)
{
	return (uint32_t)(byte)s[at] | ((uint32_t)(byte)s[at + 1] << 8) | ((uint32_t)(byte)s[at + 2] << 16) | ((uint32_t)(byte)s[at + 3] << 24);
}

// Writes a lump into custom.hpk at once, without the queue. The data is taken by value because the
// adder wants a pointer to non-const bytes.
void Add(const char *name, std::string data, int type = t_decal)
{
	resource_t r = Res(name, data, type);
	HPAK_AddLump(false, "custom", &r, (byte *)&data[0], NULL);
}
} // namespace

/* --- the writers against the generator ------------------------------------------ */

TEST_F(HpakTest, CreatedArchiveIsTheGeneratorsAndKeepsNoLinks)
{
	std::string data = Gen("lump", R"({"size": 2000})");
	resource_t r = Res("tempdecal.wad", data);
	// The fields get different values, and the reserved block is marked at both ends, so a field
	// that is swapped, shifted or dropped shows up in the comparison.
	r.nIndex = 7;
	r.ucFlags = 3;
	r.playernum = 5;
	r.rguc_reserved[0] = 0xAA;
	r.rguc_reserved[31] = 0x55;
	r.pNext = r.pPrev = &r; /* the links of the caller's list never reach the file */

	HPAK_CreatePak("custom", &r, (byte *)&data[0], NULL);
	std::string got = Archive();
	std::string want = Gen("hpak", R"({"lumps": [{"name": "tempdecal.wad", "type": 3, "size": 2000, "index": 7, "flags": 3,
		"playernum": 5, "reserved_hex": "aa00000000000000000000000000000000000000000000000000000000000055"}]})");
	EXPECT_EQ(Difference(got, want), "");
	// Header 12, data 2000, lump count 4 and one directory entry of 144 make 2160 bytes. This is
	// an ASSERT because the reads below index into the string.
	ASSERT_EQ(got.size(), 12u + 2000 + 4 + 144);
	// The header keeps the directory's position at byte 8: 12 + 2000 = 2012.
	EXPECT_EQ(Le32(got, 8), 2012u) << "the directory follows the data";
	EXPECT_EQ(Le32(got, 2012), 1u);
	// The entry starts after the count, at 2012 + 4 = 2016, and holds the position of its data at
	// byte 136.
	EXPECT_EQ(Le32(got, 2016 + 136), 12u) << "the lump's data follows the header";

	std::string out = Run("hpkval custom\n");
	EXPECT_NE(out.find("0:      decal 1.95 Kb tempdecal.wad:   OK\n"), std::string::npos) << out;
}

TEST_F(HpakTest, AddedLumpsKeepDescendingDigestsAndTheRemoverKeepsTheRest)
{
	/* 1024-byte lumps whose digests begin with 0x10, 0x80 and 0x40 */
	const char *prefixes[3] = { "10", "80", "40" };
	// The generator yields the same bytes for the same size and prefix, which lets the archive
	// descriptions further down name these lumps without passing their data.
	std::string lump[3];
	for (int i = 0; i < 3; i++)
		lump[i] = Gen("lump", std::string(R"({"size": 1024, "prefix": ")") + prefixes[i] + "\"}");

	// Adding 0x10, 0x80 and then 0x40 makes the second lump go in front of the directory and the
	// third between two entries, so plain appending would fail.
	Add("a.wad", lump[0]);
	Add("b.wad", lump[1]);
	/* the third comes from an open file, at its position */
	FsWriteBytes(dir / "src.bin", "head" + lump[2]);
	file_t *src = FS_Open("src.bin", "rb", false);
	ASSERT_NE(src, nullptr);
	// Skips the four bytes of "head". An adder that rewound to the start of the file, for the
	// digest or for the copy, would pick up the wrong bytes.
	FS_Seek(src, 4, SEEK_SET);
	resource_t rc = Res("c.wad", lump[2]);
	HPAK_AddLump(false, "custom.hpk", &rc, NULL, src); /* its digest is taken first, then the bytes copied */
	FS_Close(src);

	const std::string three = R"({"name": "a.wad", "size": 1024, "prefix": "10"}, {"name": "b.wad", "size": 1024, "prefix": "80"},
		{"name": "c.wad", "size": 1024, "prefix": "40"})";
	// The description lists the lumps as they were added, which is the order of their data;
	// "sorted" puts the directory in descending digest order.
	std::string want = Gen("hpak", "{\"lumps\": [" + three + "], \"order\": \"sorted\"}");
	ASSERT_EQ(Difference(Archive(), want), "");

	resource_t found;
	const char *listed[3] = { "b.wad", "c.wad", "a.wad" }; /* 0x80, 0x40, 0x10 */
	for (int i = 0; i < 3; i++)
	{
		// Positions count from 1 and follow the directory, not the order of adding.
		ASSERT_TRUE(HPAK_ResourceForIndex("custom", i + 1, &found)) << i;
		EXPECT_STREQ(found.szFileName, listed[i]);
		EXPECT_EQ(found.pNext, nullptr);
	}

	capture->clear();
	// Same data under a new name: a lump is known by its digest, so the name makes no difference.
	Add("again.wad", lump[1]);
	EXPECT_NE(capture->plain().find("HPAK_AddLump: Couldn't add the lump again.wad: already exist."), std::string::npos) << capture->plain();
	EXPECT_EQ(Difference(Archive(), want), "") << "a digest already there changes nothing";

	/* the remover copies the kept lumps in directory order */
	resource_t rb = Res("b.wad", lump[1]);
	HPAK_RemoveLump("custom", &rb);
	// No "order" is needed here, because data and directory now agree: 0x40 before 0x10.
	want = Gen("hpak", R"({"lumps": [{"name": "c.wad", "size": 1024, "prefix": "40"}, {"name": "a.wad", "size": 1024, "prefix": "10"}]})");
	EXPECT_EQ(Difference(Archive(), want), "");
	// No custom.hp2 may stay behind next to the archive.
	EXPECT_FALSE(FS_SysFileExists((dir / "custom.hp2").c_str(), false));
}

TEST_F(HpakTest, QueuedLumpsAreServedFirstAndFlushedLastQueuedFirst)
{
	std::string a = Gen("lump", R"({"size": 1500, "prefix": "20"})");
	std::string b = Gen("lump", R"({"size": 1100, "prefix": "90"})");
	resource_t ra = Res("a.wad", a), rb = Res("b.wad", b);

	// The first argument true puts the lump in the queue. Up to the flush no custom.hpk exists, so
	// the two lookups below can be answered from the queue alone.
	HPAK_AddLump(true, "custom", &ra, (byte *)&a[0], NULL);
	HPAK_AddLump(true, "custom", &rb, (byte *)&b[0], NULL);
	EXPECT_FALSE(FS_SysFileExists((dir / "custom.hpk").c_str(), false)) << "queued, not written";

	byte *buffer = NULL;
	int size = 0;
	ASSERT_TRUE(HPAK_GetDataPointer("custom.hpk", &rb, &buffer, &size)) << "the archive's name as the queue's";
	EXPECT_EQ(std::string((const char *)buffer, (size_t)size), b);
	// The buffer belongs to the caller, who has to free it.
	Mem_Free(buffer);
	resource_t found;
	EXPECT_TRUE(HPAK_ResourceForHash("custom", ra.rgucMD5_hash, &found));
	EXPECT_STREQ(found.szFileName, "a.wad");

	HPAK_FlushHostQueue();
	EXPECT_EQ(hpak_queue, nullptr);
	/* b, queued last, created the archive; a was added after it */
	std::string want = Gen("hpak", R"({"lumps": [{"name": "b.wad", "size": 1100, "prefix": "90"},
		{"name": "a.wad", "size": 1500, "prefix": "20"}], "order": "sorted"})");
	EXPECT_EQ(Difference(Archive(), want), "");
}

TEST_F(HpakTest, AdderTakes1024To131072BytesAndAStored131072FailsValidation)
{
	struct Row
	{
		int size;
		bool added;
		const char *message;
	};
	// Both limits are inclusive for the adder. One byte more than 131072 is refused, although
	// rounding shows it as 128.00 Kb.
	const Row rows[] = {
		{ 1023, false, "HPAK_AddLump: invalid size 1,023 bytes" },
		{ 1024, true, NULL },
		{ 131072, true, NULL },
		{ 131073, false, "HPAK_AddLump: invalid size 128.00 Kb" },
	};
	for (const Row &row : rows)
	{
		// Starts without an archive each time, so the file's existence tells whether this row's
		// lump was taken.
		unlink((dir / "custom.hpk").c_str());
		capture->clear();
		Add("x.wad", Gen("lump", "{\"size\": " + std::to_string(row.size) + "}"));
		EXPECT_EQ(FS_SysFileExists((dir / "custom.hpk").c_str(), false), row.added) << row.size;
		if (row.message)
		{
			EXPECT_NE(capture->plain().find(row.message), std::string::npos) << row.size << ": " << capture->plain();
		}
	}

	// The last row removed the archive and added nothing, so this lump creates a new one and is
	// its lump 0. The validator's limit is tighter than the adder's: it refuses a size of exactly
	// 131072.
	Add("x.wad", Gen("lump", R"({"size": 131072})"));
	capture->clear();
	EXPECT_FALSE(HPAK_Validate("custom", false));
	EXPECT_NE(capture->plain().find("HPAK_ValidatePak: lump 0 has invalid size 128 Kb\n"), std::string::npos) << capture->plain();
}

TEST_F(HpakTest, AdderRefusesWhatItCannotTrust)
{
	std::string data = Gen("lump", R"({"size": 2048})");
	resource_t r = Res("x.wad", data);

	struct Row
	{
		const char *what;
		const char *name;
		resource_t *res;
		byte *bytes;
		const char *message;
	};
	resource_t wrong = r;
	// One flipped bit is enough for the digest to disagree with the data, while name and size
	// still fit.
	wrong.rgucMD5_hash[0] ^= 1;
	const Row rows[] = {
		{ "no name", "", &r, (byte *)&data[0], "HPAK_AddLump: NULL name" },
		{ "no record", "custom", NULL, (byte *)&data[0], "HPAK_AddLump: invalid lump" },
		{ "no data", "custom", &r, NULL, "HPAK_AddLump: missing lump data" },
		{ "digest of other data", "custom", &wrong, (byte *)&data[0], "HPAK_AddLump: bad checksum for x.wad. Ignored" },
	};
	for (const Row &row : rows)
	{
		capture->clear();
		HPAK_AddLump(false, row.name, row.res, row.bytes, NULL);
		EXPECT_NE(capture->plain().find(row.message), std::string::npos) << row.what << ": " << capture->plain();
		EXPECT_FALSE(FS_SysFileExists((dir / "custom.hpk").c_str(), false)) << row.what;
	}
	// A refused lump must not end up waiting in the queue either.
	EXPECT_EQ(hpak_queue, nullptr);

	/* a file of something else under the archive's name is left alone, even
	   when its second word reads as version 1 */
	const std::string other = std::string("PACK\1\0\0\0", 8) + std::string(200, '\1');
	// The first eight characters were given with an explicit length, because the literal contains
	// zero bytes that would end a plain C string early.
	PutArchive(other);
	capture->clear();
	HPAK_AddLump(false, "custom", &r, (byte *)&data[0], NULL);
	EXPECT_NE(capture->plain().find("HPAK_AddLump: custom.hpk does not have a valid header."), std::string::npos) << capture->plain();
	EXPECT_EQ(Archive(), other);
}

/* --- the readers ------------------------------------------------------------------------ */

TEST_F(HpakTest, DataIsServedOnlyWhenHeaderDirectoryEntryAndDigestHold)
{
	// The closing brace is left off on purpose: a row first appends the fields it wants to falsify
	// and then closes the object itself.
	const std::string lump = R"({"name": "x.wad", "size": 2000)";
	std::string data = Gen("lump", R"({"size": 2000})");
	resource_t r = Res("x.wad", data);

	// Two hex digits for each of 16 bytes and a final zero. A call's terminator is overwritten by
	// the next call, and the last one lands at index 32.
	char digest[33];
	for (int i = 0; i < 16; i++)
		snprintf(digest + 2 * i, 3, "%02x", r.rgucMD5_hash[i]);

	struct Row
	{
		const char *what;
		std::string spec;
		const char *message;
	};
	// The valid file has 2160 bytes with its directory at 2012, so 148 bytes remain there: a count
	// of 4 and one entry of 144. Two entries would need 292, and cutting the file at 2100 leaves
	// 88. A position of 1000 with length 2000 ends at 3000, past the file. A count of -1 is read
	// as unsigned, hence 4294967295.
	const Row rows[] = {
		{ "valid", "{\"lumps\": [" + lump + "}]}", NULL },
		{ "other data under the digest", "{\"lumps\": [" + lump + ", \"prefix\": \"77\", \"md5\": \"" + digest + "\"}]}",
			"HPAK_GetDataPointer: lump 0 of custom has invalid checksum." },
		{ "size 0", "{\"lumps\": [" + lump + ", \"length\": 0}]}", "HPAK_GetDataPointer: lump 0 of custom has invalid size 0 bytes." },
		{ "size 131073", "{\"lumps\": [" + lump + ", \"length\": 131073}]}", "HPAK_GetDataPointer: lump 0 of custom has invalid size 128.00 Kb." },
		{ "past the end", "{\"lumps\": [" + lump + ", \"seek\": 1000}]}", "HPAK_GetDataPointer: lump 0 of custom lies outside the file." },
		{ "before the start", "{\"lumps\": [" + lump + ", \"seek\": -4}]}", "HPAK_GetDataPointer: lump 0 of custom lies outside the file." },
		{ "ident", "{\"lumps\": [" + lump + "}], \"ident\": \"KAPH\"}", "HPAK_GetDataPointer: custom.hpk it's not a HPK file." },
		{ "version", "{\"lumps\": [" + lump + "}], \"version\": 2}", "HPAK_GetDataPointer: custom.hpk has invalid version (2 should be 1)." },
		{ "count 0", "{\"lumps\": [" + lump + "}], \"count\": 0}", "HPAK_GetDataPointer: custom.hpk has too many lumps 0." },
		{ "count 65536", "{\"lumps\": [" + lump + "}], \"count\": 65536}", "HPAK_GetDataPointer: custom.hpk has too many lumps 65536." },
		{ "count -1", "{\"lumps\": [" + lump + "}], \"count\": -1}", "HPAK_GetDataPointer: custom.hpk has too many lumps 4294967295." },
		{ "directory past the end", "{\"lumps\": [" + lump + "}], \"dirofs\": 5000}", "HPAK_GetDataPointer: custom.hpk has a directory outside the file." },
		{ "directory in the header", "{\"lumps\": [" + lump + "}], \"dirofs\": 4}", "HPAK_GetDataPointer: custom.hpk has a directory outside the file." },
		{ "directory cut short", "{\"lumps\": [" + lump + "}], \"truncate\": 2100}", "HPAK_GetDataPointer: custom.hpk has a directory outside the file." },
		{ "two entries, one entry's bytes", "{\"lumps\": [" + lump + "}], \"count\": 2}", "HPAK_GetDataPointer: custom.hpk has a directory outside the file." },
	};
	for (const Row &row : rows)
	{
		PutArchive(Gen("hpak", row.spec));
		capture->clear();
		// Both results start as values no failure may leave behind, so the checks below prove that
		// a refusal resets them to NULL and 0.
		byte *buffer = (byte *)1;
		int size = -1;
		qboolean ok = HPAK_GetDataPointer("custom", &r, &buffer, &size);
		// A row without a message is one that must succeed.
		EXPECT_EQ(ok != 0, row.message == NULL) << row.what;
		if (ok)
		{
			EXPECT_EQ(std::string((const char *)buffer, (size_t)size), data) << row.what;
			Mem_Free(buffer);
			continue;
		}
		EXPECT_EQ(buffer, nullptr) << row.what;
		EXPECT_EQ(size, 0) << row.what;
		EXPECT_NE(capture->plain().find(row.message), std::string::npos) << row.what << ": " << capture->plain();
	}

	/* a digest that is nowhere, and an archive that is not there, are quiet */
	PutArchive(Gen("hpak", "{\"lumps\": [" + lump + "}]}"));
	resource_t other = r;
	// Changing just the last byte shows that all 16 bytes of the digest take part in the search.
	other.rgucMD5_hash[15] ^= 0xFF;
	capture->clear();
	byte *buffer = (byte *)1;
	int size = -1;
	EXPECT_FALSE(HPAK_GetDataPointer("custom", &other, &buffer, &size));
	EXPECT_EQ(buffer, nullptr);
	EXPECT_EQ(size, 0);
	// The size pointer may be NULL.
	EXPECT_FALSE(HPAK_GetDataPointer("nosuch", &r, &buffer, NULL));
	// The output was last cleared before the first of these two lookups, so this covers both.
	EXPECT_EQ(capture->plain(), "");
}

TEST_F(HpakTest, LookupsByPositionAndDigest)
{
	PutArchive(Gen("hpak", R"({"lumps": [{"name": "one.wad", "size": 1100, "prefix": "c0", "type": 1, "index": 9, "flags": 2,
		"playernum": 4, "reserved_hex": "0102"}, {"name": "two.wad", "size": 1200, "prefix": "30", "type": 5}]})"));

	resource_t res;
	ASSERT_TRUE(HPAK_ResourceForIndex("custom", 1, &res));
	EXPECT_STREQ(res.szFileName, "one.wad");
	EXPECT_EQ(res.type, t_skin);
	EXPECT_EQ(res.nIndex, 9);
	EXPECT_EQ(res.nDownloadSize, 1100);
	EXPECT_EQ(res.ucFlags, 2);
	EXPECT_EQ(res.playernum, 4);
	EXPECT_EQ(res.rguc_reserved[0], 1);
	EXPECT_EQ(res.rguc_reserved[1], 2);
	EXPECT_EQ(res.rgucMD5_hash[0], 0xc0);
	EXPECT_EQ(res.pNext, nullptr);
	EXPECT_EQ(res.pPrev, nullptr);

	resource_t byhash;
	EXPECT_TRUE(HPAK_ResourceForHash("custom", res.rgucMD5_hash, &byhash));
	EXPECT_STREQ(byhash.szFileName, "one.wad");
	// Spoils the digest after it has served for the successful lookup, so the next call has to
	// miss.
	res.rgucMD5_hash[3] ^= 1;
	EXPECT_FALSE(HPAK_ResourceForHash("custom", res.rgucMD5_hash, NULL));

	// Two lumps are stored and positions count from 1, so these are the values just outside the
	// range and a negative one.
	for (int index : { 0, 3, -1 })
	{
		capture->clear();
		EXPECT_FALSE(HPAK_ResourceForIndex("custom", index, &res)) << index;
		EXPECT_NE(capture->plain().find("HPAK_ResourceForIndex: custom.hpk, lump with index " + std::to_string(index) + " doesn't exist."),
			std::string::npos)
			<< capture->plain();
	}
	ASSERT_TRUE(HPAK_ResourceForIndex("custom", 2, &res));
	EXPECT_STREQ(res.szFileName, "two.wad");
	EXPECT_STREQ(HPAK_TypeFromIndex(res.type), "event");
	// Numbers without a type of their own fall back to "generic".
	EXPECT_STREQ(HPAK_TypeFromIndex(7), "generic");
	EXPECT_STREQ(HPAK_TypeFromIndex(-1), "generic");
}

/* --- the quiet validator, the remover's refusals and the size check --------------------------- */

TEST_F(HpakTest, QuietValidationFlushesTheQueueAndRefusesABadDigest)
{
	std::string data = Gen("lump", R"({"size": 3000})");
	resource_t r = Res("q.wad", data);
	HPAK_AddLump(true, "custom", &r, (byte *)&data[0], NULL);
	// The lump is still queued at this point. The validator writes the queue out before it looks
	// at the archive, which is why the file exists afterwards.
	EXPECT_TRUE(HPAK_ValidatePak("custom"));
	EXPECT_EQ(hpak_queue, nullptr);
	EXPECT_TRUE(FS_SysFileExists((dir / "custom.hpk").c_str(), false));

	// The directory claims a digest that does not belong to the data, while sizes and positions
	// stay valid, so the checksum is the one check that can fail.
	PutArchive(Gen("hpak", R"({"lumps": [{"name": "q.wad", "size": 3000, "md5": "00112233445566778899aabbccddeeff"}]})"));
	capture->clear();
	EXPECT_TRUE(HPAK_Validate("custom", false)) << "a listing goes on after a bad digest";
	EXPECT_NE(capture->plain().find("q.wad:   failed\n"), std::string::npos) << capture->plain();
	capture->clear();
	// The same archive that the listing accepts, marking the lump as failed, is refused here as a
	// whole.
	EXPECT_FALSE(HPAK_ValidatePak("custom"));
	EXPECT_NE(capture->plain().find("HPAK_ValidatePak: custom.hpk has invalid checksum."), std::string::npos) << capture->plain();
	EXPECT_TRUE(HPAK_ValidatePak("nosuch")) << "a missing archive is valid";
}

TEST_F(HpakTest, RemoverRefusalsLeaveTheArchiveAsItWas)
{
	std::string one = Gen("hpak", R"({"lumps": [{"name": "only.wad", "size": 1500}]})");
	std::string two = Gen("hpak", R"({"lumps": [{"name": "a.wad", "size": 1500}, {"name": "b.wad", "size": 1600}]})");
	resource_t only = Res("only.wad", Gen("lump", R"({"size": 1500})"));
	resource_t absent = Res("absent.wad", Gen("lump", R"({"size": 1700})"));
	// The length 90000 lies within the size limits but far beyond this file of about 3400 bytes,
	// so it is the position check that refuses it. The bad lump is the one to be kept, not the one
	// being removed.
	std::string outside = Gen("hpak", R"({"lumps": [{"name": "only.wad", "size": 1500}, {"name": "b.wad", "size": 1600, "length": 90000}]})");

	struct Row
	{
		const char *what;
		std::string archive;
		resource_t *res;
		const char *message;
	};
	const Row rows[] = {
		{ "the only lump", one, &only, "HPAK_RemoveLump: custom.hpk only has one element, so it's not deleted." },
		{ "a lump not there", two, &absent, "HPAK_RemoveLump: Couldn't find the lump absent.wad in hpak custom.hpk." },
		{ "a kept lump past the end", outside, &only, "HPAK_RemoveLump: custom.hpk has a lump outside the file." },
		{ "not an archive", "HPAX", &only, "HPAK_RemoveLump: custom.hpk has invalid header." },
	};
	for (const Row &row : rows)
	{
		PutArchive(row.archive);
		capture->clear();
		HPAK_RemoveLump("custom", row.res);
		EXPECT_NE(capture->plain().find(row.message), std::string::npos) << row.what << ": " << capture->plain();
		// A refusal must leave the bytes untouched, not just an archive that can still be read.
		EXPECT_EQ(Archive(), row.archive) << row.what;
		EXPECT_FALSE(FS_SysFileExists((dir / "custom.hp2").c_str(), false)) << row.what;
	}

	unlink((dir / "custom.hpk").c_str());
	capture->clear();
	HPAK_RemoveLump("custom", &only);
	EXPECT_NE(capture->plain().find("HPAK_RemoveLump: custom.hpk couldn't open."), std::string::npos) << capture->plain();
}

TEST_F(HpakTest, SizeCheckReportsOnlyAnArchiveOverTheLimit)
{
	struct Row
	{
		const char *limit;
		size_t size;
		bool reported;
	};
	// The limit counts in units of 1,000,000 bytes, and a file of exactly that size still passes.
	// A limit of 0 turns the check off.
	const Row rows[] = {
		{ "1", 1000000, false },
		{ "1", 1000001, true },
		{ "0", 5000000, false },
	};
	for (const Row &row : rows)
	{
		Cvar_Set("hpk_maxsize", row.limit);
		// The content is no archive at all; the size alone decides.
		FsWriteBytes(dir / "big.hpk", std::string(row.size, 'x'));
		capture->clear();
		HPAK_CheckSize("big");
		EXPECT_EQ(capture->plain().find("HPAK_CheckSize: big is too large.") != std::string::npos, row.reported)
			<< row.limit << " " << row.size << ": " << capture->plain();
	}

	/* the adder reports the archive it made too large, and keeps it */
	Cvar_Set("hpk_maxsize", "0.003");
	capture->clear();
	// 12 + 1900 + 4 + 144 = 2060 bytes, below the limit of 0.003, which is 3000 bytes.
	Add("one.wad", Gen("lump", R"({"size": 1900})"));
	EXPECT_EQ(capture->plain().find("too large"), std::string::npos) << "2060 bytes are not over 3000";
	// The second lump brings the file to 12 + 1900 + 1100 + 4 + 288 = 3304 bytes.
	Add("two.wad", Gen("lump", R"({"size": 1100})"));
	EXPECT_NE(capture->plain().find("HPAK_CheckSize: custom is too large."), std::string::npos) << capture->plain();
	resource_t res;
	// Position 2 exists only if both lumps are still in the archive after the report.
	EXPECT_TRUE(HPAK_ResourceForIndex("custom", 2, &res));
}
