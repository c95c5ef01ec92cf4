// CRC-32, the movement check byte, MD5, the name hash and both random sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crclib.h"
#include "random.h"
#include "common_gamedir.h"

namespace {

dword crc_of(const void *data, size_t len)
{
	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, data, len);
	CRC32_Final(&crc);
	return crc;
}

std::string md5_hex(const std::vector<std::string> &pieces)
{
	MD5Context_t ctx;
	byte digest[16];
	char hex[33];

	MD5Init(&ctx);
	for (const std::string &p : pieces)
		MD5Update(&ctx, (const byte *)p.data(), (dword)p.size());
	MD5Final(digest, &ctx);
	for (int i = 0; i < 16; i++)
		snprintf(hex + i * 2, 3, "%02x", digest[i]);
	return hex;
}

} // namespace

TEST(Crc32, KnownVectors)
{
	struct { const char *text; dword crc; } rows[] = {
		{ "", 0x00000000u },
		{ "123456789", 0xCBF43926u },
		{ "a", 0xE8B7BE43u },
		{ "The quick brown fox jumps over the lazy dog", 0x414FA339u },
	};
	for (const auto &r : rows)
		EXPECT_EQ(crc_of(r.text, strlen(r.text)), r.crc) << "text \"" << r.text << "\"";
}

// The word-at-a-time path must agree with single bytes at every alignment and tail length.
TEST(Crc32, BufferEqualsByteStepsAtEveryAlignment)
{
	byte data[96];
	for (int i = 0; i < 96; i++)
		data[i] = (byte)(i * 73 + 11);

	for (int start = 0; start < 8; start++)
	{
		for (int len = 0; len <= 80; len++)
		{
			dword bytewise, buffered;
			CRC32_Init(&bytewise);
			for (int i = 0; i < len; i++)
				CRC32_ProcessByte(&bytewise, data[start + i]);
			CRC32_Init(&buffered);
			CRC32_ProcessBuffer(&buffered, data + start, (size_t)len);
			ASSERT_EQ(buffered, bytewise) << "start " << start << " len " << len;
		}
	}
}

namespace {

// the CRC-32 definition one bit at a time: shares no table with the engine
dword crc_bitwise(dword crc, const byte *p, size_t len)
{
	while (len--)
	{
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
	}
	return crc;
}

} // namespace

// The eight-bytes-per-round path against the bit-by-bit definition on random
// bytes: every start alignment and every length past several rounds, running
// values carried across calls that end mid-round, and a megabyte in one call.
TEST(Crc32, BufferEqualsBitwiseDefinitionOnRandomData)
{
	std::mt19937 rng(3926);
	std::vector<byte> data((1 << 20) + 16);
	for (byte &b : data)
		b = (byte)rng();

	for (size_t start = 0; start < 16; start++)
	{
		for (size_t len = 0; len <= 300; len++)
		{
			dword crc = 0xFFFFFFFFu;
			CRC32_ProcessBuffer(&crc, data.data() + start, len);
			ASSERT_EQ(crc, crc_bitwise(0xFFFFFFFFu, data.data() + start, len)) << "start " << start << " len " << len;
		}
	}

	for (int trial = 0; trial < 200; trial++)
	{
		size_t pos = rng() % 64, end = pos + rng() % 4000;
		dword crc = 0x12345678u ^ (dword)rng();
		dword expect = crc_bitwise(crc, data.data() + pos, end - pos);
		while (pos < end)
		{
			size_t piece = std::min<size_t>(end - pos, rng() % 77);
			CRC32_ProcessBuffer(&crc, data.data() + pos, piece);
			pos += piece;
		}
		ASSERT_EQ(crc, expect) << "trial " << trial;
	}

	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, data.data() + 3, 1 << 20);
	EXPECT_EQ(crc, crc_bitwise(0xFFFFFFFFu, data.data() + 3, 1 << 20));
}

namespace {

// a copy of len bytes at offset off of a heap block that ends where they end,
// so that a read past the last byte is caught by the address checker
struct exact_copy_s
{
	std::vector<byte> block;
	const byte *data;
	exact_copy_s(const byte *src, size_t len, size_t off) : block(off + len)
	{
		if (len)
			memcpy(block.data() + off, src, len);
		data = block.data() + off;
	}
};

} // namespace

// The table path is the fallback on processors without carry-less multiply:
// it must hold on every length, also those that the folding path takes here.
TEST(Crc32, TablePathEqualsBitwiseDefinition)
{
	std::mt19937 rng(5150);
	std::vector<byte> data(6000);
	for (byte &b : data)
		b = (byte)rng();

	for (int trial = 0; trial < 500; trial++)
	{
		size_t len = rng() % 5001, off = rng() % 16;
		dword seed = (dword)rng();
		exact_copy_s c(data.data(), len, off);
		ASSERT_EQ(CRC32_UpdateTable(seed, c.data, len), crc_bitwise(seed, data.data(), len))
			<< "len " << len << " offset " << off << " seed " << seed;
	}
}

// Folding against the table path on random bytes: every length across the
// 16- and 64-byte block edges at every alignment, random lengths, offsets and
// running values, large buffers, and buffers that end exactly at a heap end.
TEST(Crc32, FoldedPathEqualsTablePath)
{
	if (!CRC32_CanFold())
		GTEST_SKIP() << "this processor has no carry-less multiply";

	std::mt19937 rng(1400);
	std::vector<byte> data((1 << 20) + 64);
	for (byte &b : data)
		b = (byte)rng();

	for (size_t off = 0; off < 16; off++)
	{
		for (size_t len = 0; len <= 600; len++)
		{
			dword seed = (dword)rng();
			const byte *p = data.data() + off;
			ASSERT_EQ(CRC32_UpdateFolded(seed, p, len), CRC32_UpdateTable(seed, p, len))
				<< "len " << len << " offset " << off << " seed " << seed;
		}
	}

	// the running value 0 and all ones, and random ones, at random lengths and places
	for (int trial = 0; trial < 3000; trial++)
	{
		size_t len = rng() % 5001, off = rng() % 64, at = rng() % 4096;
		dword seed = trial == 0 ? 0u : trial == 1 ? 0xFFFFFFFFu : (dword)rng();
		exact_copy_s c(data.data() + at, len, off);
		ASSERT_EQ(CRC32_UpdateFolded(seed, c.data, len), CRC32_UpdateTable(seed, data.data() + at, len))
			<< "len " << len << " offset " << off << " seed " << seed;
	}

	struct { size_t len, off; } large[] = {
		{ (size_t)1 << 20, 0 }, { ((size_t)1 << 20) - 1, 1 }, { 65536 + 17, 7 }, { 100000, 13 },
	};
	for (const auto &r : large)
	{
		exact_copy_s c(data.data(), r.len, r.off);
		EXPECT_EQ(CRC32_UpdateFolded(0xFFFFFFFFu, c.data, r.len), crc_bitwise(0xFFFFFFFFu, data.data(), r.len))
			<< "len " << r.len << " offset " << r.off;
	}
}

// A checksum fed in pieces, short ones on the tables and long ones folded,
// equals the one call over the whole run.
TEST(Crc32, ChainedPiecesOfBothPathsEqualOneCall)
{
	std::mt19937 rng(60);
	std::vector<byte> data(200000);
	for (byte &b : data)
		b = (byte)rng();

	for (int trial = 0; trial < 300; trial++)
	{
		size_t pos = rng() % 64, end = pos + rng() % 20000;
		dword whole, pieces;
		CRC32_Init(&whole);
		CRC32_ProcessBuffer(&whole, data.data() + pos, end - pos);
		ASSERT_EQ(whole, crc_bitwise(0xFFFFFFFFu, data.data() + pos, end - pos)) << "trial " << trial;

		CRC32_Init(&pieces);
		while (pos < end)
		{
			size_t limit = rng() % 2 ? 64 : 3000; // about half the pieces stay under the folding length
			size_t piece = std::min<size_t>(end - pos, rng() % limit);
			CRC32_ProcessBuffer(&pieces, data.data() + pos, piece);
			pos += piece;
		}
		ASSERT_EQ(pieces, whole) << "trial " << trial;
	}
}

TEST(Crc32, BlockSequenceCheckBytes)
{
	byte msg[100];
	for (int i = 0; i < 100; i++)
		msg[i] = (byte)(i + 1);

	// the table is a wire constant: these bytes pin it for every client
	struct { int length; int sequence; byte check; } rows[] = {
		{ 0, 0, 0xb5 },
		{ 3, 0, 0xb8 },
		{ 10, 1, 0xdb },
		{ 60, 1019, 0xa7 },
		{ 60, 1020, 0x7a },          // offset wraps to 0
		{ 100, -5, 0x4d },           // |sequence|, and only the first 60 bytes
		{ 100, INT32_MIN, 0x50 },
		{ 100, INT32_MAX, 0x99 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(CRC32_BlockSequence(msg, r.length, r.sequence), r.check)
			<< "length " << r.length << " sequence " << r.sequence;

	EXPECT_EQ(CRC32_BlockSequence(msg, 61, 7), CRC32_BlockSequence(msg, 60, 7));
	EXPECT_EQ(CRC32_BlockSequence(msg, 5, -77), CRC32_BlockSequence(msg, 5, 77));
	EXPECT_EQ(CRC32_BlockSequence(msg, -3, 9), CRC32_BlockSequence(msg, 0, 9));
}

TEST(Md5, Rfc1321Suite)
{
	struct { const char *text; const char *digest; } rows[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "a", "0cc175b9c0f1b6a831c399e269772661" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a" },
	};
	for (const auto &r : rows)
		EXPECT_EQ(md5_hex({ r.text }), r.digest) << "text \"" << r.text << "\"";

	// a long message of many chained blocks
	EXPECT_EQ(md5_hex({ std::string(1000000, 'a') }), "7707d6ae4e027c70eea2a935c2296f21");
}

// Pieces that straddle the 64-byte block and the 56-byte padding limit give the one-shot digest.
TEST(Md5, SplitUpdatesMatchOneShot)
{
	std::string text;
	for (int i = 0; i < 300; i++)
		text += (char)('a' + i % 26);

	for (size_t total : { 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u })
	{
		std::string whole = text.substr(0, total);
		std::string expect = md5_hex({ whole });
		for (size_t cut : { (size_t)1, (size_t)7, (size_t)63, (size_t)64, total / 2 })
		{
			if (cut > total)
				continue;
			EXPECT_EQ(md5_hex({ whole.substr(0, cut), "", whole.substr(cut) }), expect)
				<< "total " << total << " cut " << cut;
		}
	}
}

TEST(Md5, FinalClearsContext)
{
	MD5Context_t ctx, zero;
	byte digest[16];

	memset(&zero, 0, sizeof(zero));
	MD5Init(&ctx);
	MD5Update(&ctx, (const byte *)"abc", 3);
	MD5Final(digest, &ctx);
	EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST(HashKey, FoldsCaseAndStaysInRange)
{
	struct { const char *a; const char *b; dword size; dword bucket; } rows[] = {
		{ "cl_updaterate", "CL_UpdateRate", 256, 159 },
		{ "sv_cheats", "SV_CHEATS", 1024, 308 },
		{ "\xe9t\xe9", "\xe9T\xe9", 4096, 2897 }, // bytes above 127 count as negative
	};
	for (const auto &r : rows)
	{
		EXPECT_EQ(Com_HashKey(r.a, r.size), r.bucket) << r.a;
		EXPECT_EQ(Com_HashKey(r.b, r.size), r.bucket) << r.b;
	}
	EXPECT_EQ(Com_HashKey("", 1024), 0u);

	std::string long_name(5000, 'z');
	EXPECT_LT(Com_HashKey(long_name.c_str(), 97), 97u);
}

// ------------------------------------------------------------- generator ---

namespace {

// Park-Miller with a Bays-Durham shuffle, written with 64-bit products (not Schrage).
struct RefGen
{
	int64_t idum = 0, iy = 0, iv[32] = {};

	static int64_t step(int64_t v) { return v * 16807 % 2147483647; }

	void seed(int64_t s)
	{
		if (s > 1000)
			s = -s;
		else if (s >= -999)
			s -= 22261048;
		idum = s;
	}

	int64_t next()
	{
		if (idum <= 0 || !iy)
		{
			idum = -idum < 1 ? 1 : -idum;
			for (int j = 39; j >= 0; j--)
			{
				idum = step(idum);
				if (j < 32)
					iv[j] = idum;
			}
			iy = iv[0];
		}
		idum = step(idum);
		int j = (int)(iy / 67108864);
		iy = iv[j];
		iv[j] = idum;
		return iy;
	}
};

} // namespace

TEST(Random, ReferenceGeneratorIsTheMinimalStandard)
{
	int64_t v = 1;
	for (int i = 0; i < 10000; i++)
		v = RefGen::step(v);
	EXPECT_EQ(v, 1043618065); // the published check value of the minimal standard
}

TEST(Random, ExplicitSeedsReproduceGoldenSequences)
{
	struct { int seed; int first[5]; } rows[] = {
		{ 1000, { 1399025413, 892473959, 1895321878, 803628169, 969227657 } }, // stored as 1000 - 22261048
		{ 1001, { 1515875200, 614018158, 496393680, 1536409998, 1144257671 } }, // stored as -1001
		{ -5000, { 1054266414, 1791973190, 1848022716, 1775390362, 648548389 } },
		{ 12345, { 1982386332, 715426902, 424962143, 2038867620, 1683198519 } },
	};
	for (const auto &r : rows)
	{
		COM_SetRandomSeed(r.seed);
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(lran1(), r.first[i]) << "seed " << r.seed << " draw " << i;
	}

	COM_SetRandomSeed(12345);
	int expect_long[8] = { 32, 2, 43, 20, 19, 42, 40, 77 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Com_RandomLong(0, 99), expect_long[i]) << "draw " << i;

	COM_SetRandomSeed(7);
	int expect_signed[8] = { -3, 6, -5, 7, -9, -10, -1, 2 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Com_RandomLong(-10, 10), expect_signed[i]) << "draw " << i;
}

TEST(Random, LongSequencesMatchReference)
{
	for (int seed : { 1, -1, 999, -999, -1000, 2147483647, INT32_MIN, -123456789 })
	{
		RefGen ref;
		ref.seed(seed);
		if (seed == INT32_MIN)
			ref.idum = -1; // the negation of INT_MIN wraps to itself, below 1: it starts from 1
		COM_SetRandomSeed(seed);
		for (int i = 0; i < 20000; i++)
			ASSERT_EQ(lran1(), ref.next()) << "seed " << seed << " draw " << i;
	}
}

TEST(Random, RangeEdges)
{
	COM_SetRandomSeed(42);
	EXPECT_EQ(Com_RandomLong(5, 5), 5);

	// an empty range answers lLow without drawing: the sequence does not move
	COM_SetRandomSeed(42);
	int first = lran1();
	COM_SetRandomSeed(42);
	EXPECT_EQ(Com_RandomLong(5, 4), 5);
	EXPECT_EQ(Com_RandomLong(INT32_MIN, INT32_MAX), INT32_MIN); // the span wraps negative
	EXPECT_EQ(lran1(), first);

	COM_SetRandomSeed(99);
	for (int i = 0; i < 20000; i++)
	{
		int v = Com_RandomLong(-3, 3);
		ASSERT_GE(v, -3);
		ASSERT_LE(v, 3);
		int w = Com_RandomLong(INT32_MAX - 2, INT32_MAX);
		ASSERT_GE(w, INT32_MAX - 2);
		float f = Com_RandomFloat(0.0f, 1.0f);
		ASSERT_GE(f, 0.0f);
		ASSERT_LT(f, 1.0f);
		float g = fran1();
		ASSERT_GT(g, 0.0f);
		ASSERT_LT(g, 1.0f);
	}
}

TEST(Random, UnseededDrawSeedsFromClock)
{
	// a fresh process has no seed: the first draw must seed and still stay in range
	int v = Com_RandomLong(10, 20);
	EXPECT_GE(v, 10);
	EXPECT_LE(v, 20);
}

TEST(SecureRandom, FillsBuffersAndVaries)
{
	byte a[64], b[64];
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	ASSERT_TRUE(COM_SecureRandomBytes(a, sizeof(a)));
	ASSERT_TRUE(COM_SecureRandomBytes(b, sizeof(b)));
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
	EXPECT_FALSE(COM_SecureRandomBytes(NULL, 4));
	EXPECT_TRUE(COM_SecureRandomBytes(a, 0));

	std::set<dword> seen;
	for (int i = 0; i < 64; i++)
		seen.insert(COM_SecureRandomLong());
	EXPECT_GT(seen.size(), 60u);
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

struct lump_s { uint32_t ofs, len; };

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

	struct { const char *name; uint32_t version; const lump_s (*lumps)[15]; std::string hashed; } rows[] = {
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
