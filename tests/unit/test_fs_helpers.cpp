// The whole-file loaders of the game library and the checksums of files and maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filesystem_support.h"
#include "crclib.h"
#include "zone.h"
#include "filesystem.h"
#include "fs_helpers.h"

namespace {

/* a started file system whose only search path is a fresh scratch game directory */
struct ScratchGameDir : ::testing::Test
{
	FsStarted fs;
	FsScratchDir dir; /* files written below it are found by their relative names */
	void SetUp() override { FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR); }
};

} // namespace

// ------------------------------------------------ files for the game library ---

namespace {

using GameFiles = ScratchGameDir;

} // namespace

TEST_F(GameFiles, LoadersGiveTerminatedHeapCopies)
{
	FsWriteBytes(dir / "sub/file.txt", std::string("hello\0world", 11));
	int len = -1;

	for (int loader = 0; loader < 2; loader++)
	{
		byte *data = loader ? COM_LoadFile("sub\\file.txt", 5, &len) : COM_LoadFileForMe("sub/file.txt", &len);
		ASSERT_NE(data, nullptr) << "loader " << loader;
		EXPECT_EQ(len, 11);
		EXPECT_EQ(memcmp(data, "hello\0world", 11), 0);
		EXPECT_EQ(data[11], 0);                       // one byte longer than the file, zero-terminated
		EXPECT_FALSE(Mem_IsAllocatedExt(NULL, data)); // not a pool block: the game library frees it
		COM_FreeFile(data);
	}

	EXPECT_EQ(COM_FileSize("sub/file.txt"), 11);
	EXPECT_EQ(COM_FileSize("missing.txt"), 0);

	struct
	{
		const char *name;
	} missing[] = { { "missing.txt" }, { "" }, { NULL }, { "../escape.txt" } };
	for (const auto &m : missing)
	{
		len = -1;
		EXPECT_EQ(COM_LoadFileForMe(m.name, &len), nullptr) << (m.name ? m.name : "(null)");
		EXPECT_EQ(len, 0);
	}
	EXPECT_EQ(COM_LoadFileForMe("missing.txt", NULL), nullptr);
}

TEST_F(GameFiles, LoadFileNeedsHunkFive)
{
	FsWriteBytes(dir / "a.txt", "a");
	EXPECT_EXIT(COM_LoadFile("a.txt", 4, NULL), ::testing::ExitedWithCode(1), "assert failed at engine/fs/fs_helpers.cpp:[0-9]+");
}

TEST_F(GameFiles, ExpandFilenameRefusals)
{
	char out[8];
	EXPECT_EQ(COM_ExpandFilename("missing.txt", out, sizeof(out)), 0);
	EXPECT_EQ(COM_ExpandFilename("", out, sizeof(out)), 0);
	EXPECT_EQ(COM_ExpandFilename("a.txt", NULL, 8), 0);
	FsWriteBytes(dir / "a.txt", "a");
	EXPECT_EQ(COM_ExpandFilename("a.txt", out, sizeof(out)), 0); // the full path does not fit 8 bytes
}

// ------------------------------------------------------ file checksums ---

namespace {

std::string le32(uint32_t v)
{
	std::string s(4, '\0');
	for (int i = 0; i < 4; i++)
		s[i] = (char)((v >> (8 * i)) & 0xFF);
	return s;
}

struct lump_s
{
	uint32_t ofs, len;
};

// a BSP header of 15 lumps followed by body; lump contents are what the offsets point at
std::string bsp_file(uint32_t version, const lump_s (&lumps)[15], const std::string &body)
{
	std::string f = le32(version);
	for (const lump_s &l : lumps)
		f += le32(l.ofs) + le32(l.len);
	return f + body;
}

std::string pattern_bytes(size_t n, int salt)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)(i * 31 + salt);
	return s;
}

dword running_crc(const std::string &bytes) // not finalised, as the file checksums leave it
{
	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, bytes.data(), bytes.size());
	return crc;
}

using FileChecksums = ScratchGameDir;

} // namespace

TEST_F(FileChecksums, WholeFileCrcAndMd5)
{
	std::string data = pattern_bytes(3000, 5); // several 1024-byte pieces and a tail
	FsWriteBytes(dir / "data.bin", data);

	dword crc = 0;
	ASSERT_TRUE(CRC32_File(&crc, "data.bin"));
	EXPECT_EQ(crc, running_crc(data));
	EXPECT_FALSE(CRC32_File(&crc, "missing.bin"));
	EXPECT_FALSE(CRC32_File(&crc, "../data.bin")); // through the path check

	byte digest[16], expect[16];
	MD5Context_t ctx;
	ASSERT_TRUE(MD5_HashFile(digest, "data.bin", NULL));
	MD5Init(&ctx);
	MD5Update(&ctx, (const byte *)data.data(), (dword)data.size());
	MD5Final(expect, &ctx);
	EXPECT_EQ(memcmp(digest, expect, 16), 0);

	// the seed's 16 bytes go first, least significant byte of each word first
	const dword seed[4] = { 0x04030201u, 0x08070605u, 0x0c0b0a09u, 0x100f0e0du };
	const byte seedbytes[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
	ASSERT_TRUE(MD5_HashFile(digest, "data.bin", seed));
	MD5Init(&ctx);
	MD5Update(&ctx, seedbytes, 16);
	MD5Update(&ctx, (const byte *)data.data(), (dword)data.size());
	MD5Final(expect, &ctx);
	EXPECT_EQ(memcmp(digest, expect, 16), 0);
	EXPECT_FALSE(MD5_HashFile(digest, "missing.bin", NULL));
}

TEST_F(FileChecksums, NullResultOfFileCrcIsAnAssertionStop)
{
	FsWriteBytes(dir / "data.bin", "x");
	EXPECT_EXIT(CRC32_File(NULL, "data.bin"), ::testing::ExitedWithCode(1), "assert failed");
}

// Lumps 1 to 14 are hashed (lump 1 left out in the swapped layout); a lump past the end is cut.
TEST_F(FileChecksums, MapLayouts)
{
	const uint32_t base = 124;
	std::string l0 = pattern_bytes(40, 1), l1 = pattern_bytes(1500, 2), l2 = pattern_bytes(10, 3);
	std::string l14 = pattern_bytes(100, 4);
	std::string body = l0 + l1 + l2 + l14;
	uint32_t o1 = base + 40, o2 = o1 + 1500, o14 = o2 + 10;

	// lump 0 of 40 bytes at offset 124: a multiple of 20 at a low offset is the swapped layout
	lump_s swapped[15] = { { base, 40 }, { o1, 1500 }, { o2, 10 } };
	lump_s normal[15] = { { base, 39 }, { o1, 1500 }, { o2, 10 } };
	swapped[14] = normal[14] = { o14, 1000 }; // runs past the end of the file: only 100 bytes exist

	struct
	{
		const char *name;
		uint32_t version;
		const lump_s (*lumps)[15];
		std::string hashed;
	} rows[] = {
		{ "maps/normal.bsp", 30, &normal, l1 + l2 + l14 },
		{ "maps/old.bsp", 29, &normal, l1 + l2 + l14 },
		{ "maps/swapped.bsp", 30, &swapped, l2 + l14 },
	};
	for (const auto &r : rows)
	{
		FsWriteBytes(dir / r.name, bsp_file(r.version, *r.lumps, body));
		for (qboolean mp : { false, true }) // the game mode does not change the checksum
		{
			dword crc = 0;
			ASSERT_TRUE(CRC32_MapFile(&crc, r.name, mp)) << r.name;
			EXPECT_EQ(crc, running_crc(r.hashed)) << r.name;
		}
	}

	FsWriteBytes(dir / "maps/foreign.bsp", bsp_file(31, normal, body));
	FsWriteBytes(dir / "maps/short.bsp", bsp_file(30, normal, "").substr(0, 123));
	dword crc = 0;
	EXPECT_FALSE(CRC32_MapFile(&crc, "maps/foreign.bsp", true));
	EXPECT_FALSE(CRC32_MapFile(&crc, "maps/short.bsp", true));
	EXPECT_FALSE(CRC32_MapFile(&crc, "maps/missing.bsp", true));
	EXPECT_FALSE(CRC32_MapFile(NULL, "maps/normal.bsp", true));
}
