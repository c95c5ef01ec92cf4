/*
 * test_byteread.cpp - the bounded byte reader: getters of every width and
 * sign, reads at and past the end with the sticky error, name fields, seeks,
 * skips and sub-readers against negative and 64-bit overflowing requests.
 * Ranges end right before an unmapped page, so one byte read too far crashes.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "byteread.h"

namespace {

/* bytes placed so that the last one is the last byte before a page that faults */
struct GuardedBytes
{
	byte *map = nullptr;
	size_t page = 0;
	byte *data = nullptr;
	size_t size = 0;

	explicit GuardedBytes(const std::vector<byte> &bytes)
	{
		page = (size_t)sysconf(_SC_PAGESIZE);
		void *m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (m == MAP_FAILED || mprotect((byte *)m + page, page, PROT_NONE) != 0)
			abort();
		map = (byte *)m;
		size = bytes.size();
		data = map + page - size;
		if (size)
			memcpy(data, bytes.data(), size);
	}
	~GuardedBytes() { munmap(map, 2 * page); }
	GuardedBytes(const GuardedBytes &) = delete;
	GuardedBytes &operator=(const GuardedBytes &) = delete;
};

std::vector<byte> Bytes(std::initializer_list<int> list)
{
	std::vector<byte> v;
	for (int b : list)
		v.push_back((byte)b);
	return v;
}

uint32_t FloatBits(float f)
{
	uint32_t u;
	memcpy(&u, &f, sizeof(u));
	return u;
}

/* what a refused request must leave: error set, cursor where it was, nothing left to read */
void ExpectRefusedAt(const bytereader_t &r, size_t pos, const std::string &what)
{
	EXPECT_TRUE(r.error) << what;
	EXPECT_EQ(r.pos, pos) << what;
	EXPECT_EQ(BR_Remaining(&r), 0) << what;
}

} // namespace

// Every getter reads its width little-endian and up to the last byte of the
// range; the same read with one byte missing gives 0 and moves nothing.
TEST(ByteRead, GettersAtEveryWidthTable)
{
	struct Row
	{
		const char *what;
		std::vector<byte> bytes;
		std::function<uint64_t(bytereader_t *)> read; /* the value as its 64-bit pattern */
		uint64_t expect;
	};
	const std::vector<byte> b8 = Bytes({ 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x78, 0x87 });
	const Row rows[] = {
		{ "u8", Bytes({ 0xE1 }), [](bytereader_t *r) { return (uint64_t)BR_ReadU8(r); }, 0xE1 },
		{ "s8 negative", Bytes({ 0xE1 }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS8(r); }, (uint64_t)(int64_t)-31 },
		{ "s8 positive", Bytes({ 0x7F }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS8(r); }, 127 },
		{ "u16", Bytes({ 0xE1, 0xD2 }), [](bytereader_t *r) { return (uint64_t)BR_ReadU16(r); }, 0xD2E1 },
		{ "s16 negative", Bytes({ 0xE1, 0xD2 }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS16(r); }, (uint64_t)(int64_t)(int16_t)0xD2E1 },
		{ "s16 min", Bytes({ 0x00, 0x80 }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS16(r); }, (uint64_t)(int64_t)INT16_MIN },
		{ "u32", Bytes({ 0xE1, 0xD2, 0xC3, 0xB4 }), [](bytereader_t *r) { return (uint64_t)BR_ReadU32(r); }, 0xB4C3D2E1u },
		{ "s32 negative", Bytes({ 0xE1, 0xD2, 0xC3, 0xB4 }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS32(r); }, (uint64_t)(int64_t)(int32_t)0xB4C3D2E1u },
		{ "s32 max", Bytes({ 0xFF, 0xFF, 0xFF, 0x7F }), [](bytereader_t *r) { return (uint64_t)(int64_t)BR_ReadS32(r); }, (uint64_t)INT32_MAX },
		{ "u64", b8, [](bytereader_t *r) { return BR_ReadU64(r); }, 0x877896A5B4C3D2E1ull },
		{ "s64 negative", b8, [](bytereader_t *r) { return (uint64_t)BR_ReadS64(r); }, 0x877896A5B4C3D2E1ull },
		{ "s64 min", Bytes({ 0, 0, 0, 0, 0, 0, 0, 0x80 }), [](bytereader_t *r) { return (uint64_t)BR_ReadS64(r); }, (uint64_t)INT64_MIN },
		{ "float 1.5", Bytes({ 0x00, 0x00, 0xC0, 0x3F }), [](bytereader_t *r) { return (uint64_t)FloatBits(BR_ReadFloat(r)); }, 0x3FC00000u },
		{ "float -0 keeps its sign", Bytes({ 0, 0, 0, 0x80 }), [](bytereader_t *r) { return (uint64_t)FloatBits(BR_ReadFloat(r)); }, 0x80000000u },
		{ "float NaN keeps its payload", Bytes({ 0x01, 0x00, 0xC0, 0x7F }), [](bytereader_t *r) { return (uint64_t)FloatBits(BR_ReadFloat(r)); }, 0x7FC00001u },
		{ "float denormal", Bytes({ 0x01, 0, 0, 0 }), [](bytereader_t *r) { return (uint64_t)FloatBits(BR_ReadFloat(r)); }, 1 },
	};

	for (const Row &row : rows)
	{
		GuardedBytes full(row.bytes);
		bytereader_t r;
		BR_Init(&r, full.data, full.size);
		EXPECT_EQ(row.read(&r), row.expect) << row.what;
		EXPECT_FALSE(r.error) << row.what;
		EXPECT_EQ(r.pos, row.bytes.size()) << row.what;
		EXPECT_EQ(BR_Remaining(&r), 0) << row.what;
		EXPECT_EQ(BR_ReadU8(&r), 0) << row.what << ": one byte past the end";
		ExpectRefusedAt(r, row.bytes.size(), std::string(row.what) + " past the end");

		/* one byte short, after a byte already read: 0, and the cursor stays */
		std::vector<byte> cut(row.bytes.begin(), row.bytes.end() - 1);
		cut.insert(cut.begin(), 0x55);
		GuardedBytes shortb(cut);
		BR_Init(&r, shortb.data, shortb.size);
		EXPECT_EQ(BR_ReadU8(&r), 0x55) << row.what;
		EXPECT_EQ(row.read(&r), 0u) << row.what << " one byte short";
		ExpectRefusedAt(r, 1, std::string(row.what) + " one byte short");
	}
}

// After one refused request every later one fails, even those that would fit.
TEST(ByteRead, ErrorIsSticky)
{
	GuardedBytes g(Bytes({ 1, 2, 3, 4, 5, 6, 7, 8 }));
	bytereader_t r, sub;
	char name[8] = "x";
	byte out[2] = { 9, 9 };

	BR_Init(&r, g.data, g.size);
	EXPECT_EQ(BR_ReadU16(&r), 0x0201);
	EXPECT_EQ(BR_ReadU64(&r), 0u); /* 6 left */
	ExpectRefusedAt(r, 2, "u64 with 6 bytes left");

	EXPECT_EQ(BR_ReadU8(&r), 0);
	EXPECT_EQ(BR_ReadFloat(&r), 0.0f);
	EXPECT_FALSE(BR_Skip(&r, 0));
	EXPECT_EQ(BR_ReadPointer(&r, 1), nullptr);
	EXPECT_FALSE(BR_ReadBytes(&r, out, 2));
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0);
	EXPECT_FALSE(BR_ReadName(&r, 2, name, sizeof(name)));
	EXPECT_STREQ(name, "");
	EXPECT_FALSE(BR_Seek(&r, 0));
	EXPECT_FALSE(BR_SubReader(&r, 0, 1, &sub));
	EXPECT_TRUE(sub.error);
	ExpectRefusedAt(r, 2, "after every later request");
}

// A name field always advances by its own size and leaves a terminated text
// that fits the output; nothing is written past the output's size.
TEST(ByteRead, NameFieldsTable)
{
	struct Row
	{
		const char *what;
		std::string field; /* the stored bytes, NULs included */
		size_t fieldsize;
		size_t outsize;
		const char *expect;
	};
	const std::string full56(56, 'n');
	const Row rows[] = {
		{ "NUL inside, bytes after it ignored", std::string("abc\0xyz!", 8), 8, 16, "abc" },
		{ "no NUL, room for all", "abcd", 4, 16, "abcd" },
		{ "no NUL, output one short", "abcd", 4, 4, "abc" },
		{ "no NUL, output just fits", "abcd", 4, 5, "abcd" },
		{ "56 characters into 56 keep 55", full56, 56, 56, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn" },
		{ "output of one byte", "abcd", 4, 1, "" },
		{ "leading NUL", std::string("\0bc", 3), 3, 8, "" },
		{ "field of 0 bytes", "", 0, 8, "" },
		{ "high bytes copied as they are", "\xE9\xFF", 2, 8, "\xE9\xFF" },
	};

	for (const Row &row : rows)
	{
		std::vector<byte> bytes(row.field.begin(), row.field.end());
		bytes.push_back(0x42); /* one byte after the field, read next */
		GuardedBytes g(bytes);
		bytereader_t r;
		char out[80];
		memset(out, '#', sizeof(out));

		BR_Init(&r, g.data, g.size);
		EXPECT_TRUE(BR_ReadName(&r, row.fieldsize, out, row.outsize)) << row.what;
		EXPECT_STREQ(out, row.expect) << row.what;
		for (size_t i = row.outsize; i < sizeof(out); i++)
			ASSERT_EQ(out[i], '#') << row.what << ": byte " << i << " written";
		EXPECT_EQ(r.pos, row.fieldsize) << row.what;
		EXPECT_EQ(BR_ReadU8(&r), 0x42) << row.what;
		EXPECT_FALSE(r.error) << row.what;
	}

	/* an output of no bytes is left alone and the field is still passed */
	GuardedBytes g(Bytes({ 'a', 'b', 7 }));
	bytereader_t r;
	char out[2] = { '#', '#' };
	BR_Init(&r, g.data, g.size);
	EXPECT_TRUE(BR_ReadName(&r, 2, out, 0));
	EXPECT_EQ(out[0], '#');
	EXPECT_EQ(BR_ReadU8(&r), 7);

	/* a field longer than what is left: empty text, nothing consumed */
	GuardedBytes cut(Bytes({ 'a', 'b', 'c', 'd', 'e' }));
	BR_Init(&r, cut.data, cut.size);
	char name[16];
	memset(name, '#', sizeof(name));
	EXPECT_FALSE(BR_ReadName(&r, 6, name, sizeof(name)));
	EXPECT_STREQ(name, "");
	ExpectRefusedAt(r, 0, "name field past the end");

	/* a field size that turns negative as a 64-bit offset */
	BR_Init(&r, cut.data, cut.size);
	EXPECT_FALSE(BR_ReadName(&r, SIZE_MAX, name, sizeof(name)));
	ExpectRefusedAt(r, 0, "name field of SIZE_MAX");
}

// Byte runs: the pointer and the copy cover exactly the bytes asked for.
TEST(ByteRead, ByteRuns)
{
	GuardedBytes g(Bytes({ 10, 11, 12, 13, 14 }));
	bytereader_t r;
	byte out[4];

	BR_Init(&r, g.data, g.size);
	const byte *p = BR_ReadPointer(&r, 2);
	ASSERT_EQ(p, g.data);
	EXPECT_TRUE(BR_ReadBytes(&r, out, 3));
	EXPECT_EQ(out[0], 12);
	EXPECT_EQ(out[2], 14);
	EXPECT_NE(BR_ReadPointer(&r, 0), nullptr); /* an empty run at the very end still fits */
	EXPECT_FALSE(r.error);

	/* a copy that does not fit zero-fills the output and reads nothing */
	BR_Init(&r, g.data, g.size);
	BR_Skip(&r, 2);
	memset(out, 0x77, sizeof(out));
	EXPECT_FALSE(BR_ReadBytes(&r, out, 4));
	EXPECT_EQ(std::vector<byte>(out, out + 4), std::vector<byte>(4, 0));
	ExpectRefusedAt(r, 2, "copy of 4 with 3 left");

	/* a negative run from a file field is refused, not taken as huge */
	BR_Init(&r, g.data, g.size);
	EXPECT_EQ(BR_ReadPointer(&r, -1), nullptr);
	ExpectRefusedAt(r, 0, "run of -1");

	/* no memory at all reads as an empty range */
	BR_Init(&r, nullptr, 100);
	EXPECT_EQ(BR_Remaining(&r), 0);
	EXPECT_EQ(BR_ReadU8(&r), 0);
	EXPECT_TRUE(r.error);
}

// Seek, skip and sub-readers accept exactly the ranges inside the reader;
// negative and overflowing requests are refused before any sum can wrap.
TEST(ByteRead, SeekSkipSubReaderBoundsTable)
{
	enum Op
	{
		SEEK,
		SKIP,
		SUB
	};
	struct Row
	{
		const char *what;
		Op op;
		fs_offset_t a, b; /* seek offset; skip count; sub offset and length */
		bool ok;
	};
	/* the reader covers 16 bytes and stands at 4 when the request is made */
	const Row rows[] = {
		{ "seek start", SEEK, 0, 0, true },
		{ "seek end", SEEK, 16, 0, true },
		{ "seek past end", SEEK, 17, 0, false },
		{ "seek -1", SEEK, -1, 0, false },
		{ "seek int64 min", SEEK, INT64_MIN, 0, false },
		{ "seek int64 max", SEEK, INT64_MAX, 0, false },
		{ "skip 0", SKIP, 0, 0, true },
		{ "skip to the end", SKIP, 12, 0, true },
		{ "skip past the end", SKIP, 13, 0, false },
		{ "skip -1", SKIP, -1, 0, false },
		{ "skip int64 max", SKIP, INT64_MAX, 0, false },
		{ "skip of 2^64 - 4 (pos + count wraps to 0)", SKIP, (fs_offset_t)(UINT64_MAX - 3), 0, false },
		{ "sub whole", SUB, 0, 16, true },
		{ "sub empty at end", SUB, 16, 0, true },
		{ "sub tail", SUB, 10, 6, true },
		{ "sub one byte long", SUB, 10, 7, false },
		{ "sub past end", SUB, 17, 0, false },
		{ "sub negative offset", SUB, -1, 2, false },
		{ "sub negative length", SUB, 2, -1, false },
		{ "sub offset + length wraps", SUB, 4, INT64_MAX, false },
		{ "sub both huge", SUB, INT64_MAX, INT64_MAX, false },
		{ "sub int64 min length", SUB, 8, INT64_MIN, false },
	};

	std::vector<byte> bytes;
	for (int i = 0; i < 16; i++)
		bytes.push_back((byte)(0xA0 + i));
	GuardedBytes g(bytes);

	for (const Row &row : rows)
	{
		bytereader_t r, sub;
		BR_Init(&r, g.data, g.size);
		BR_Skip(&r, 4);
		bool ok = false;
		switch (row.op)
		{
		case SEEK: ok = BR_Seek(&r, row.a); break;
		case SKIP: ok = BR_Skip(&r, row.a); break;
		case SUB: ok = BR_SubReader(&r, row.a, row.b, &sub); break;
		}
		ASSERT_EQ(ok, row.ok) << row.what;
		if (!ok)
		{
			ExpectRefusedAt(r, 4, row.what);
			if (row.op == SUB)
			{
				EXPECT_TRUE(sub.error && BR_Remaining(&sub) == 0) << row.what;
			}
			continue;
		}
		EXPECT_FALSE(r.error) << row.what;
		size_t expect_pos = row.op == SEEK ? (size_t)row.a : row.op == SKIP ? 4 + (size_t)row.a
																			: 4;
		EXPECT_EQ(r.pos, expect_pos) << row.what; /* a sub-reader leaves its parent's cursor */
		if (row.op == SUB)
		{
			EXPECT_EQ(BR_Remaining(&sub), row.b) << row.what;
			if (row.b)
			{
				EXPECT_EQ(BR_ReadU8(&sub), 0xA0 + row.a) << row.what;
			}
		}
	}
}

// A sub-reader ends at its own length, however much its parent holds.
TEST(ByteRead, SubReaderStopsAtItsEnd)
{
	GuardedBytes g(Bytes({ 1, 2, 3, 4, 5, 6, 7, 8 }));
	bytereader_t r, sub;

	BR_Init(&r, g.data, g.size);
	ASSERT_TRUE(BR_SubReader(&r, 2, 3, &sub));
	EXPECT_EQ(BR_ReadU16(&sub), 0x0403);
	EXPECT_EQ(BR_ReadU16(&sub), 0); /* one byte left in the sub, five in the parent */
	ExpectRefusedAt(sub, 2, "u16 past the sub-reader");
	ASSERT_TRUE(BR_Seek(&r, 0));
	ASSERT_TRUE(BR_SubReader(&r, 2, 3, &sub));
	EXPECT_TRUE(BR_Seek(&sub, 3));
	EXPECT_FALSE(BR_Seek(&sub, 4)); /* offsets count from the sub's own start */
	EXPECT_FALSE(r.error);          /* the sub's error stays its own */
	EXPECT_EQ(BR_ReadU32(&r), 0x04030201u);
}

// The stores write the same order the getters read.
TEST(ByteRead, StoreMatchesLoad)
{
	byte buf[8] = {};
	BR_PutLE32(buf + 1, 0x11223344u);
	EXPECT_EQ(std::vector<byte>(buf, buf + 6), Bytes({ 0, 0x44, 0x33, 0x22, 0x11, 0 }));
	EXPECT_EQ(BR_LoadLE32(buf + 1), 0x11223344u);
	EXPECT_EQ(BR_LoadLE16(buf + 1), 0x3344u);
	BR_PutLE32(buf + 4, 0xFFEEDDCCu);
	EXPECT_EQ(BR_LoadLE64(buf), 0xFFEEDDCC22334400ull);
}
