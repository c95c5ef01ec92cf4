// CRC-32, the movement check byte, MD5 and the name hash.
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
	struct
	{
		const char *text;
		dword crc;
	} rows[] = {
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
		dword seed = trial == 0 ? 0u : trial == 1 ? 0xFFFFFFFFu
												  : (dword)rng();
		exact_copy_s c(data.data() + at, len, off);
		ASSERT_EQ(CRC32_UpdateFolded(seed, c.data, len), CRC32_UpdateTable(seed, data.data() + at, len))
			<< "len " << len << " offset " << off << " seed " << seed;
	}

	struct
	{
		size_t len, off;
	} large[] = {
		{ (size_t)1 << 20, 0 },
		{ ((size_t)1 << 20) - 1, 1 },
		{ 65536 + 17, 7 },
		{ 100000, 13 },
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
	struct
	{
		int length;
		int sequence;
		byte check;
	} rows[] = {
		{ 0, 0, 0xb5 },
		{ 3, 0, 0xb8 },
		{ 10, 1, 0xdb },
		{ 60, 1019, 0xa7 },
		{ 60, 1020, 0x7a }, // offset wraps to 0
		{ 100, -5, 0x4d },  // |sequence|, and only the first 60 bytes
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
	struct
	{
		const char *text;
		const char *digest;
	} rows[] = {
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
	struct
	{
		const char *a;
		const char *b;
		dword size;
		dword bucket;
	} rows[] = {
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
