/*
 * test_client_id.cpp - the client identity: the form checks, the Bloom filter
 * of serials, and ID_Init over a scratch machine (its /sys disks and machine
 * id) with the key file and the game directory in the same scratch folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client_id.h"
#include "crclib.h"
#include "filesystem.h"
#include "console_fixture.h"
#include "filesystem_support.h"

TEST(ClientId, VerifyTable)
{
	struct Row
	{
		const char *hex;
		qboolean ok;
	};
	const Row rows[] = {
		{ "0123456789abcdef0123456789abcdef", true },
		{ "0123456789ABCDEF0123456789ABCDEF", true }, /* either case */
		{ "a1b2c3d4e5f60718293a4b5c6d7e8f90", true },
		{ "0f50f50f50f50f50f50f50f50f50f50f", true }, /* 3 different digits are enough */
		{ "8989898989898989898989898989899a", true }, /* 9 then a: more than 1 apart in code */
		{ "898989898989898989898989898989"
		  "9A",
			true },
		{ "78787878787878787878787878787898", false }, /* every neighbour within 1 */
		{ "01210121012101210121012101210121", false },
		{ "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", false }, /* two different digits */
		{ "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
		{ "0123456789abcdef0123456789abcde", false },   /* 31 */
		{ "0123456789abcdef0123456789abcdef0", false }, /* 33 */
		{ "0123456789abcdef0123456789abcdeg", false },
		{ "0123456789abcdef 123456789abcdef", false },
		{ "", false },
		{ nullptr, false },
	};
	for (const Row &row : rows)
		EXPECT_EQ(ID_Verify(row.hex), row.ok) << (row.hex ? row.hex : "(null)");
}

TEST(ClientId, VerifyHexTable)
{
	struct Row
	{
		const char *hex;
		qboolean ok;
	};
	const Row rows[] = {
		{ "abc", true },
		{ "ABC", true },
		{ "0f5", true },
		{ "0025388b71b2c3d4e5f60718293a4b5c6d7e8f900025388b71b2c3d4e5f60718293a4b5c6d7e8f90", true }, /* no length rule */
		{ "abab", false },
		{ "aAb", false }, /* a and A are one digit */
		{ "12g", false },
		{ "12 3", false },
		{ "", false },
		{ nullptr, false },
	};
	for (const Row &row : rows)
		EXPECT_EQ(ID_VerifyHEX(row.hex), row.ok) << (row.hex ? row.hex : "(null)");
}

TEST(ClientId, BloomFilterOfKnownTexts)
{
	/* the 6-bit groups of the CRC-32 before its final complement (0x340BC6D9 for "123456789") */
	EXPECT_EQ(BloomFilter_ProcessStr("123456789"), 0x101000000A000004ULL);
	EXPECT_EQ(BloomFilter_ProcessStr("a"), 0x1000000000840050ULL);
	std::string x512(512, 'x');
	EXPECT_EQ(BloomFilter_Process(x512.c_str(), 512), 0x2000000400000618ULL);
	EXPECT_EQ(BloomFilter_Process(x512.c_str(), 0), 0u);
	EXPECT_EQ(BloomFilter_Process((x512 + "x").c_str(), 513), 0u);
	EXPECT_EQ(BloomFilter_ProcessStr(nullptr), 0u);
	EXPECT_EQ(BloomFilter_ProcessStr(""), 0u);

	EXPECT_EQ(BloomFilter_Weight(0), 0);
	EXPECT_EQ(BloomFilter_Weight(0x101000000A000004ULL), 5);
	EXPECT_EQ(BloomFilter_Weight(~0ULL), 64);

	bloomfilter_t both = BloomFilter_ProcessStr("123456789") | BloomFilter_ProcessStr("a");
	EXPECT_TRUE(BloomFilter_ContainsString(both, "a"));
	EXPECT_TRUE(BloomFilter_ContainsString(both, "123456789"));
	EXPECT_FALSE(BloomFilter_ContainsString(BloomFilter_ProcessStr("a"), "123456789"));
}

TEST(ClientId, ProcessFileTakesHexOnly)
{
	FsScratchDir dir;
	FsWriteBytes(dir / "good", "abc");
	FsWriteBytes(dir / "line", "abc\n");
	FsWriteBytes(dir / "empty", "");
	bloomfilter_t value = 1;
	EXPECT_TRUE(ID_ProcessFile(&value, (dir / "good").c_str()));
	EXPECT_EQ(value, 1 | BloomFilter_ProcessStr("abc"));
	for (const char *name : { "line", "empty", "missing" })
		EXPECT_FALSE(ID_ProcessFile(&value, (dir / name).c_str())) << name;
	EXPECT_EQ(value, 1 | BloomFilter_ProcessStr("abc"));
}

namespace {

/* serials whose filters have 2 bits each, so that ten of them stay well below 36 bits */
const char *const SERIALS[10] = { "ac911e", "ad6da8", "ad8208", "aeacf0", "af2149", "af4e7a", "afc20d", "b0710e",
	"b1d1ea", "b26032" };

/*
 * A machine of eight NVMe disks, a virtio disk (SERIALS[8]) and a machine id
 * (SERIALS[9]), and a game directory, in one scratch folder, with the console
 * up. The key file goes into the same folder.
 */
struct IdInitTest : ConsoleTest
{
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		FsWriteBytes(dir / "game/.keep", "");
		FS_AddGameDirectory((dir.path + "/game/").c_str(), SEARCHPATH_GAMEDIR);
		for (int i = 0; i < 8; i++)
			SetDisk(i, SERIALS[i]);
		FsWriteBytes(dir / "root/sys/block/vda/serial", std::string("  ") + SERIALS[8] + "  \n");
		FsWriteBytes(dir / "root/sys/block/loop0/size", "0\n");
		FsWriteBytes(dir / "root/sys/block/sda/device/serial", "WD-WCC4E1234567\n"); /* not hexadecimal: skipped */
		FsWriteBytes(dir / "root/etc/machine-id", std::string(SERIALS[9]) + "\n");
		ID_SetPaths(KeyFile().c_str(), (dir / "root").c_str());
		ID_SetCustomClientID("");
	}
	void TearDown() override
	{
		ID_SetPaths(NULL, NULL);
		ConsoleTest::TearDown();
	}
	void SetDisk(int i, const char *serial)
	{
		std::string path = dir / ("root/sys/block/nvme" + std::to_string(i) + "n1/device/serial");
		if (serial)
			FsWriteBytes(path, std::string(serial) + "\n");
		else
			unlink(path.c_str());
	}
	std::string KeyFile() { return dir / "config/orvond/orvo_id"; }
	std::string GameFile() { return dir / "game/.orvo_id"; }

	static std::string Md5Of(bloomfilter_t value)
	{
		MD5Context_t ctx;
		byte bytes[8], digest[16];
		for (int i = 0; i < 8; i++)
			bytes[i] = (byte)(value >> (8 * i));
		MD5Init(&ctx);
		MD5Update(&ctx, bytes, 8);
		MD5Final(digest, &ctx);
		char hex[33];
		for (int i = 0; i < 16; i++)
			snprintf(hex + 2 * i, 3, "%02x", digest[i]);
		return hex;
	}
	static bloomfilter_t Filter(int first, int count)
	{
		bloomfilter_t v = 0;
		for (int i = first; i < first + count; i++)
			v |= BloomFilter_ProcessStr(SERIALS[i]);
		return v;
	}
	/* value with more bits set, from the lowest free one up, until it has weight bits */
	static bloomfilter_t Pad(bloomfilter_t value, int weight)
	{
		for (int bit = 0; BloomFilter_Weight(value) < weight; bit++)
			value |= 1ULL << bit;
		return value;
	}
	/* the count lowest bits that value does not have */
	static bloomfilter_t Spare(bloomfilter_t value, int count)
	{
		bloomfilter_t out = 0;
		for (int bit = 0; BloomFilter_Weight(out) < count; bit++)
			if (!(value & (1ULL << bit)))
				out |= 1ULL << bit;
		return out;
	}
	static bloomfilter_t Stored(const std::string &text) { return std::stoull(text, nullptr, 16); }
	static std::string Hex16(bloomfilter_t v)
	{
		char buf[17];
		snprintf(buf, sizeof(buf), "%016llX", (unsigned long long)v);
		return buf;
	}
};

} // namespace

TEST_F(IdInitTest, FirstStartBuildsFromTheSerialsAndStoresTwoForms)
{
	ID_Init();
	EXPECT_EQ(ID_GetMD5(), Md5Of(Filter(0, 10)));
	EXPECT_TRUE(ID_Verify(ID_GetMD5()));

	struct stat st;
	ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	ASSERT_EQ(stat((dir / "config/orvond").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	std::string key = FsReadBytes(KeyFile()), game = FsReadBytes(GameFile());
	for (const std::string &text : { key, game })
	{
		ASSERT_EQ(text.size(), 16u) << text;
		EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
	}
	EXPECT_NE(key, game); /* two masks */

	/* the same machine again: the same identity */
	ID_Init();
	EXPECT_EQ(ID_GetMD5(), Md5Of(Filter(0, 10)));
}

TEST_F(IdInitTest, StoredIdentityIsKeptOnlyWhileEnoughSerialsMatch)
{
	ID_Init();
	const bloomfilter_t all = Filter(0, 10);
	ASSERT_LE(BloomFilter_Weight(all), 20);
	const bloomfilter_t keymask = Stored(FsReadBytes(KeyFile())) ^ all;
	const bloomfilter_t filemask = Stored(FsReadBytes(GameFile())) ^ all;

	struct Row
	{
		const char *what;
		bloomfilter_t stored;
		int disks;
		bloomfilter_t expect;
	};
	const Row rows[] = {
		/* 36 bits need 9 matching serials; 10 match */
		{ "36 bits, 10 serials", Pad(all, 36), 8, Pad(all, 36) },
		{ "37 bits: too many whatever matches", Pad(all, 37), 8, all },
		{ "36 bits, 8 serials", Pad(all, 36), 6, Filter(0, 6) | Filter(8, 2) },
		/* 3 bits or fewer need one matching serial */
		{ "3 bits holding one serial", Pad(Filter(0, 1), 3), 8, Pad(Filter(0, 1), 3) },
		{ "3 bits holding no serial", Spare(all, 3), 8, all },
		{ "nothing stored", 0, 8, all },
	};
	for (const Row &row : rows)
	{
		for (int i = 0; i < 8; i++)
			SetDisk(i, i < row.disks ? SERIALS[i] : NULL);
		FsWriteBytes(KeyFile(), Hex16(row.stored ^ keymask));
		unlink(GameFile().c_str());
		ID_Init();
		EXPECT_EQ(ID_GetMD5(), Md5Of(row.expect)) << row.what;
	}

	/* without a readable key file the game directory's copy answers */
	for (int i = 0; i < 8; i++)
		SetDisk(i, SERIALS[i]);
	for (const char *key : { "", "not hexadecimal" })
	{
		FsWriteBytes(KeyFile(), key);
		FsWriteBytes(GameFile(), Hex16(Pad(all, 30) ^ filemask));
		ID_Init();
		EXPECT_EQ(ID_GetMD5(), Md5Of(Pad(all, 30))) << "key file \"" << key << "\"";
	}
	unlink(KeyFile().c_str());
	FsWriteBytes(GameFile(), Hex16(Pad(all, 30) ^ filemask));
	ID_Init();
	EXPECT_EQ(ID_GetMD5(), Md5Of(Pad(all, 30)));
}

TEST_F(IdInitTest, Commands)
{
	ID_Init();
	Printed();
	struct Row
	{
		const char *line;
		const char *out;
	};
	const Row rows[] = {
		{ "bloomfilter 123456789\n", "5 101000000A000004\n" },
		{ "bloomfilter 123456789 a\n", "9 101000000A840054\n" },
		{ "bloomfilter\n", "0 0000000000000000\n" },
		{ "verifyhex abc\n", "Good\n" },
		{ "verifyhex abab\n", "Bad\n" },
		{ "verifyhex\n", "Bad\n" },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Run(row.line), row.out) << row.line;
}

TEST_F(IdInitTest, CustomIdentityTakesPrecedence)
{
	ID_Init();
	const std::string own = ID_GetMD5();
	ID_SetCustomClientID("my-own-id");
	EXPECT_STREQ(ID_GetMD5(), "my-own-id");
	ID_SetCustomClientID(std::string(300, 'c').c_str());
	EXPECT_EQ(std::string(ID_GetMD5()), std::string(255, 'c'));
	ID_SetCustomClientID("");
	EXPECT_EQ(ID_GetMD5(), own);
}
