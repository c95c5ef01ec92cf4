// Bit buffer: wire layout of every encoding, the overflow rules, the promise
// that no access touches memory past the buffer's last byte, and the fast
// field and run paths against a plain bit-at-a-time reference.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "com_state.h"
#include "net_buffer.h"

namespace {

struct BitBuf
{
	std::vector<byte> mem;
	sizebuf_t bf;

	explicit BitBuf(size_t bytes, byte fill = 0) : mem(bytes, fill)
	{
		BF_InitMasks();
		BF_InitExt(&bf, "test", mem.data(), (int)bytes, -1);
	}
	void rewind() { BF_SeekToBit(&bf, 0); }
};

// the bit-at-a-time model of the layout: bit i is bit (i mod 8) of byte i / 8
uint32_t ref_get(const std::vector<byte> &m, int pos, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v |= (uint32_t)((m[(pos + i) >> 3] >> ((pos + i) & 7)) & 1) << i;
	return v;
}

void ref_put(std::vector<byte> &m, int pos, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
	{
		byte bit = (byte)(1u << ((pos + i) & 7));
		if ((v >> i) & 1)
			m[(pos + i) >> 3] |= bit;
		else
			m[(pos + i) >> 3] &= (byte)~bit;
	}
}

/*
 * The plain reference of the field and run rules, one bit at a time on the
 * same record: the fast paths must leave memory, cursor and flag exactly as
 * these do, for every width, place and state.
 */
bool ref_fits(const sizebuf_t *bf, int n)
{
	return bf->iCurBit >= 0 && (long long)bf->iCurBit + n <= bf->nDataBits;
}

void ref_set(sizebuf_t *bf, uint32_t v, int n)
{
	for (int i = 0; i < n; i++, bf->iCurBit++)
	{
		byte bit = (byte)(1u << (bf->iCurBit & 7));
		byte &b = bf->pData[bf->iCurBit >> 3];
		b = (v >> i) & 1 ? b | bit : b & (byte)~bit;
	}
}

uint32_t ref_take(sizebuf_t *bf, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++, bf->iCurBit++)
		v |= (uint32_t)((bf->pData[bf->iCurBit >> 3] >> (bf->iCurBit & 7)) & 1) << i;
	return v;
}

void RefWriteUBits(sizebuf_t *bf, uint32_t v, int n)
{
	if (n <= 0)
		return;
	if (n > 32 || !ref_fits(bf, n))
	{
		bf->bOverflow = true;
		bf->iCurBit = bf->nDataBits;
		return;
	}
	ref_set(bf, v, n);
}

void RefWriteOneBit(sizebuf_t *bf, int v)
{
	if (!ref_fits(bf, 1))
		bf->bOverflow = true;
	else if (!bf->bOverflow)
		ref_set(bf, v != 0, 1);
}

void RefWriteSBits(sizebuf_t *bf, int v, int n)
{
	if (n <= 0)
		return;
	RefWriteUBits(bf, v < 0 ? (uint32_t)v & 0x7FFFFFFFu : (uint32_t)v, n - 1);
	RefWriteOneBit(bf, v < 0);
}

uint32_t RefReadUBits(sizebuf_t *bf, int n)
{
	if (n == 8 && bf->nDataBits - bf->iCurBit >= 0 && bf->nDataBits - bf->iCurBit <= 7)
		return 0;
	if (n <= 0)
		return 0;
	if (n > 32 || !ref_fits(bf, n))
	{
		bf->bOverflow = true;
		bf->iCurBit = bf->nDataBits;
		return 0;
	}
	return ref_take(bf, n);
}

int RefReadOneBit(sizebuf_t *bf)
{
	if (!ref_fits(bf, 1))
	{
		bf->bOverflow = true;
		return 0;
	}
	return bf->bOverflow ? 0 : (int)ref_take(bf, 1);
}

int RefReadSBits(sizebuf_t *bf, int n)
{
	if (n <= 0)
		return 0;
	uint32_t r = RefReadUBits(bf, n - 1);
	if (!ref_fits(bf, 1))
	{
		bf->bOverflow = true;
		return (int)r;
	}
	return RefReadOneBit(bf) ? (int)((long long)r - (1ll << (n - 1))) : (int)r;
}

// runs: 32-bit little-endian pieces, then bytes, then the rest, each by the field rules
bool RefWriteRun(sizebuf_t *bf, const byte *p, int nbits)
{
	for (; nbits >= 32; nbits -= 32, p += 4)
		RefWriteUBits(bf, (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24, 32);
	for (; nbits >= 8; nbits -= 8)
		RefWriteUBits(bf, *p++, 8);
	if (nbits > 0)
		RefWriteUBits(bf, *p, nbits);
	return !bf->bOverflow;
}

bool RefReadRun(sizebuf_t *bf, byte *p, int nbits)
{
	for (; nbits >= 32; nbits -= 32, p += 4)
	{
		uint32_t w = RefReadUBits(bf, 32);
		for (int i = 0; i < 4; i++)
			p[i] = (byte)(w >> (8 * i));
	}
	for (; nbits >= 8; nbits -= 8)
		*p++ = (byte)RefReadUBits(bf, 8);
	if (nbits > 0)
		*p = (byte)RefReadUBits(bf, nbits);
	return !bf->bOverflow;
}

std::string hex(const byte *p, size_t n)
{
	std::string s;
	char b[4];
	for (size_t i = 0; i < n; i++)
	{
		snprintf(b, sizeof(b), "%02X", p[i]);
		s += b;
	}
	return s;
}

} // namespace

// Integer encodings: what lands on the wire and what reads back.
TEST(NetBuffer, IntegerEncodingsTable)
{
	struct Row
	{
		const char *what;
		std::function<void(sizebuf_t *)> write;
		std::function<long long(sizebuf_t *)> read;
		int bits;
		const char *wire; // bytes written, hex
		long long back;
	};
	const Row rows[] = {
		{ "byte 0xA5", [](sizebuf_t *b) { BF_WriteByte(b, 0xA5); }, [](sizebuf_t *b) { return (long long)BF_ReadByte(b); }, 8, "A5", 0xA5 },
		{ "byte 256 keeps low bits", [](sizebuf_t *b) { BF_WriteByte(b, 0x1FF); }, [](sizebuf_t *b) { return (long long)BF_ReadByte(b); }, 8, "FF", 255 },
		{ "char -128", [](sizebuf_t *b) { BF_WriteChar(b, -128); }, [](sizebuf_t *b) { return (long long)BF_ReadChar(b); }, 8, "80", -128 },
		{ "char -1", [](sizebuf_t *b) { BF_WriteChar(b, -1); }, [](sizebuf_t *b) { return (long long)BF_ReadChar(b); }, 8, "FF", -1 },
		{ "char 127", [](sizebuf_t *b) { BF_WriteChar(b, 127); }, [](sizebuf_t *b) { return (long long)BF_ReadChar(b); }, 8, "7F", 127 },
		{ "short -1 is sixteen ones", [](sizebuf_t *b) { BF_WriteShort(b, -1); }, [](sizebuf_t *b) { return (long long)BF_ReadShort(b); }, 16, "FFFF", -1 },
		{ "short 40000 keeps 15 bits", [](sizebuf_t *b) { BF_WriteShort(b, 40000); }, [](sizebuf_t *b) { return (long long)BF_ReadShort(b); }, 16, "401C", 7232 },
		{ "short -32768", [](sizebuf_t *b) { BF_WriteShort(b, -32768); }, [](sizebuf_t *b) { return (long long)BF_ReadShort(b); }, 16, "0080", -32768 },
		{ "short 0x1234 little-endian", [](sizebuf_t *b) { BF_WriteShort(b, 0x1234); }, [](sizebuf_t *b) { return (long long)BF_ReadShort(b); }, 16, "3412", 0x1234 },
		{ "word 65535", [](sizebuf_t *b) { BF_WriteWord(b, 65535); }, [](sizebuf_t *b) { return (long long)BF_ReadWord(b); }, 16, "FFFF", 65535 },
		{ "word 65536 wraps", [](sizebuf_t *b) { BF_WriteWord(b, 65536); }, [](sizebuf_t *b) { return (long long)BF_ReadWord(b); }, 16, "0000", 0 },
		{ "long min", [](sizebuf_t *b) { BF_WriteLong(b, INT_MIN); }, [](sizebuf_t *b) { return (long long)BF_ReadLong(b); }, 32, "00000080", INT_MIN },
		{ "long max", [](sizebuf_t *b) { BF_WriteLong(b, INT_MAX); }, [](sizebuf_t *b) { return (long long)BF_ReadLong(b); }, 32, "FFFFFF7F", INT_MAX },
		{ "long 0x01020304", [](sizebuf_t *b) { BF_WriteLong(b, 0x01020304); }, [](sizebuf_t *b) { return (long long)BF_ReadLong(b); }, 32, "04030201", 0x01020304 },
		{ "sbit5 -3: 4 low bits, then sign", [](sizebuf_t *b) { BF_WriteSBitLong(b, -3, 5); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 5); }, 5, "1D", -3 },
		{ "sbit5 -16", [](sizebuf_t *b) { BF_WriteSBitLong(b, -16, 5); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 5); }, 5, "10", -16 },
		{ "sbit5 15", [](sizebuf_t *b) { BF_WriteSBitLong(b, 15, 5); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 5); }, 5, "0F", 15 },
		{ "sbit5 20 is not clamped", [](sizebuf_t *b) { BF_WriteSBitLong(b, 20, 5); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 5); }, 5, "04", 4 },
		{ "sbit2 -1", [](sizebuf_t *b) { BF_WriteSBitLong(b, -1, 2); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 2); }, 2, "03", -1 },
		{ "sbit32 min", [](sizebuf_t *b) { BF_WriteSBitLong(b, INT_MIN, 32); }, [](sizebuf_t *b) { return (long long)BF_ReadSBitLong(b, 32); }, 32, "00000080", INT_MIN },
		{ "ubit3 then ubit9", [](sizebuf_t *b) { BF_WriteUBitLongExt( b, 5, 3, true ); BF_WriteUBitLongExt( b, 0x1FF, 9, true ); },
			[](sizebuf_t *b) { long long a = BF_ReadUBitLong( b, 3 ); return a * 1000 + BF_ReadUBitLong( b, 9 ); }, 12, "FD0F", 5 * 1000 + 511 },
		{ "ubit32 all ones", [](sizebuf_t *b) { BF_WriteUBitLongExt(b, 0xFFFFFFFFu, 32, true); }, [](sizebuf_t *b) { return (long long)BF_ReadUBitLong(b, 32); }, 32, "FFFFFFFF", 0xFFFFFFFFll },
		{ "bitlong signed -2 in 4", [](sizebuf_t *b) { BF_WriteBitLong(b, (uint32_t)-2, 4, true); }, [](sizebuf_t *b) { return (long long)(int)BF_ReadBitLong(b, 4, true); }, 4, "0E", -2 },
		{ "bitlong unsigned 14 in 4", [](sizebuf_t *b) { BF_WriteBitLong(b, 14, 4, false); }, [](sizebuf_t *b) { return (long long)BF_ReadBitLong(b, 4, false); }, 4, "0E", 14 },
		{ "one bit: any non-zero is 1", [](sizebuf_t *b) { BF_WriteOneBit( b, 7 ); BF_WriteOneBit( b, 0 ); BF_WriteOneBit( b, -1 ); },
			[](sizebuf_t *b) { int a = BF_ReadOneBit( b ), c = BF_ReadOneBit( b ); return (long long)( a * 100 + c * 10 + BF_ReadOneBit( b ) ); }, 3, "05", 101 },
	};

	for (const Row &r : rows)
	{
		BitBuf b(16);
		r.write(&b.bf);
		EXPECT_FALSE(b.bf.bOverflow) << r.what;
		EXPECT_EQ(BF_GetNumBitsWritten(&b.bf), r.bits) << r.what;
		EXPECT_EQ(hex(b.mem.data(), BitByte(r.bits)), r.wire) << r.what;
		b.rewind();
		EXPECT_EQ(r.read(&b.bf), r.back) << r.what;
		EXPECT_EQ(BF_GetNumBitsWritten(&b.bf), r.bits) << r.what;
	}
}

// Fields of every width at every bit offset agree with the bit-at-a-time model,
// and writing a field leaves the neighbouring bits alone.
TEST(NetBuffer, FieldsMatchBitModelAtEveryOffset)
{
	std::mt19937 rng(12345);

	for (int width = 1; width <= 32; width++)
	{
		for (int start = 0; start < 40; start++)
		{
			BitBuf b(12, 0x00);
			std::vector<byte> model(12);
			for (size_t i = 0; i < model.size(); i++)
				model[i] = b.mem[i] = (byte)rng();

			uint32_t v = (uint32_t)rng();
			BF_SeekToBit(&b.bf, start);
			BF_WriteUBitLongExt(&b.bf, v, width, true);
			ref_put(model, start, v, width);
			ASSERT_EQ(b.mem, model) << "width " << width << " start " << start;

			BF_SeekToBit(&b.bf, start);
			uint32_t want = width == 32 ? v : v & ((1u << width) - 1);
			ASSERT_EQ(BF_ReadUBitLong(&b.bf, width), want) << "width " << width << " start " << start;
			ASSERT_EQ(ref_get(model, start, width), want);
		}
	}
}

// A buffer whose memory ends exactly at its last byte: every field that fits
// is moved without touching anything behind it (ASan checks the reads, the
// guard bytes the writes).
TEST(NetBuffer, WordAccessStaysInsideTheLastByte)
{
	for (int bytes = 1; bytes <= 9; bytes++)
	{
		std::vector<byte> mem(bytes + 8, 0xCC);
		for (int width = 1; width <= 32; width++)
		{
			for (int start = 0; start + width <= bytes * 8; start++)
			{
				std::vector<byte> exact(mem.begin(), mem.begin() + bytes);
				sizebuf_t bf;
				BF_InitExt(&bf, "exact", exact.data(), bytes, -1);
				BF_SeekToBit(&bf, start);
				BF_WriteUBitLongExt(&bf, 0xFFFFFFFFu, width, true);
				ASSERT_FALSE(bf.bOverflow);
				BF_SeekToBit(&bf, start);
				uint32_t want = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
				ASSERT_EQ(BF_ReadUBitLong(&bf, width), want) << bytes << "/" << width << "/" << start;
			}
		}
	}

	// a limit inside a larger store: the bytes past BitByte(limit) stay as they were
	std::vector<byte> store(16, 0xCC);
	sizebuf_t bf;
	BF_InitExt(&bf, "limited", store.data(), 16, 21);
	BF_WriteUBitLongExt(&bf, 0, 21, true);
	BF_ExciseBits(&bf, 3, 5);
	EXPECT_EQ(hex(store.data(), 16), "0000C0CCCCCCCCCCCCCCCCCCCCCCCCCC");
}

// Byte runs, floats and the byte-aligned copy path put the same bits on the wire.
TEST(NetBuffer, RunsAndFloats)
{
	const byte data[7] = { 0x01, 0x80, 0xFF, 0x12, 0x34, 0x56, 0x7B };

	for (int start = 0; start < 9; start++)
	{
		for (int nbits : { 1, 7, 8, 13, 32, 33, 56 })
		{
			BitBuf b(16, 0x5A);
			std::vector<byte> model = b.mem;
			BF_SeekToBit(&b.bf, start);
			ASSERT_TRUE(BF_WriteBits(&b.bf, data, nbits));
			for (int i = 0; i < nbits; i++)
				ref_put(model, start + i, (data[i >> 3] >> (i & 7)) & 1, 1);
			ASSERT_EQ(b.mem, model) << "start " << start << " bits " << nbits;

			byte out[8];
			memset(out, 0xEE, sizeof(out));
			BF_SeekToBit(&b.bf, start);
			ASSERT_TRUE(BF_ReadBits(&b.bf, out, nbits));
			for (int i = 0; i < nbits / 8; i++)
				ASSERT_EQ(out[i], data[i]);
			if (nbits & 7) // the last byte holds the low bits, zeros above
			{
				ASSERT_EQ(out[nbits / 8], data[nbits / 8] & ((1 << (nbits & 7)) - 1));
			}
		}
	}

	const float values[] = { 1.5f, -0.0f, 3.4e38f, -1e-38f, INFINITY };
	for (float f : values)
	{
		BitBuf b(16);
		BF_WriteOneBit(&b.bf, 1); // misaligned on purpose
		BF_WriteFloat(&b.bf, f);
		BF_WriteBitFloat(&b.bf, f);
		b.rewind();
		BF_ReadOneBit(&b.bf);
		float a = BF_ReadFloat(&b.bf), c = BF_ReadBitFloat(&b.bf);
		EXPECT_EQ(memcmp(&a, &f, 4), 0) << f;
		EXPECT_EQ(memcmp(&c, &f, 4), 0) << f;
		EXPECT_EQ(ref_get(b.mem, 1, 32), ref_get(b.mem, 33, 32)) << "both forms carry the same pattern";
	}
}

// Runs of many lengths at every bit offset, ending in the last byte of memory
// of exactly the buffer's size: the bits match the model, the bits around the
// run stay, and nothing past the memory is touched (ASan).
TEST(NetBuffer, RunsAtEveryOffsetEndInsideTheMemory)
{
	std::mt19937 rng(77);
	for (int start = 0; start < 16; start++)
	{
		for (int nbits : { 8, 9, 31, 32, 40, 63, 64, 65, 129, 200, 8 * 37 + 5 })
		{
			const int bytes = (start + nbits + 7) / 8;
			std::vector<byte> src((nbits + 7) / 8), model(bytes);
			for (byte &x : src)
				x = (byte)rng();
			for (byte &x : model)
				x = (byte)rng();
			byte *exact = new byte[bytes];
			memcpy(exact, model.data(), bytes);

			sizebuf_t bf;
			BF_InitExt(&bf, "exact", exact, bytes, -1);
			BF_SeekToBit(&bf, start);
			ASSERT_TRUE(BF_WriteBits(&bf, src.data(), nbits));
			EXPECT_EQ(BF_GetNumBitsWritten(&bf), start + nbits);
			for (int i = 0; i < nbits; i++)
				ref_put(model, start + i, (src[i >> 3] >> (i & 7)) & 1, 1);
			ASSERT_EQ(std::vector<byte>(exact, exact + bytes), model) << "start " << start << " bits " << nbits;

			std::vector<byte> out(src.size(), 0xEE);
			BF_SeekToBit(&bf, start);
			ASSERT_TRUE(BF_ReadBits(&bf, out.data(), nbits));
			if (nbits & 7)
				src.back() &= (byte)((1 << (nbits & 7)) - 1);
			ASSERT_EQ(out, src) << "start " << start << " bits " << nbits;
			delete[] exact;
		}
	}
}

namespace {

// One store driven through the buffer's functions and a copy of it driven
// through the plain reference; both stores are heap blocks of exactly the
// buffer's size, so ASan catches any access past the last byte.
struct Twin
{
	std::vector<byte> fast, plain;
	sizebuf_t a, b;

	Twin(const std::vector<byte> &content, int limit) : fast(content), plain(content)
	{
		BF_InitExt(&a, "fast", fast.data(), (int)fast.size(), limit);
		BF_InitExt(&b, "plain", plain.data(), (int)plain.size(), limit);
	}
	void place(int cursor, bool flag)
	{
		a.iCurBit = b.iCurBit = cursor;
		a.bOverflow = b.bOverflow = flag;
	}
	// empty when both agree, else what differs
	std::string differs() const
	{
		std::string d;
		if (a.iCurBit != b.iCurBit)
			d += " cursor " + std::to_string(a.iCurBit) + " vs " + std::to_string(b.iCurBit);
		if (!a.bOverflow != !b.bOverflow)
			d += " flag " + std::to_string(a.bOverflow) + " vs " + std::to_string(b.bOverflow);
		if (a.nDataBits != b.nDataBits)
			d += " limit";
		if (fast != plain)
			d += " memory " + hex(fast.data(), fast.size()) + " vs " + hex(plain.data(), plain.size());
		return d;
	}
};

std::vector<byte> random_content(std::mt19937 &rng, size_t n)
{
	std::vector<byte> v(n);
	for (byte &x : v)
		x = (byte)rng();
	return v;
}

} // namespace

// Every field width (and the widths just outside 1..32) at every cursor of
// buffers whose limit ends inside or at the last byte, with the flag clear
// and set: the inline paths (also across a word) and the edges agree with
// the plain rules.
TEST(NetBuffer, FieldsMatchThePlainRulesUpToEveryEnd)
{
	std::mt19937 rng(4242);
	for (int bytes : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 24, 33, 40 })
	{
		for (int trim : { 0, 5 })
		{
			const int limit = bytes * 8 - trim;
			const std::vector<byte> content = random_content(rng, bytes);
			for (int width = 0; width <= 33; width++)
			{
				for (int start = 0; start <= limit + 2; start++)
				{
					for (bool flag : { false, true })
					{
						const uint32_t v = (uint32_t)rng();
						const std::string where = std::to_string(bytes) + " bytes, limit " + std::to_string(limit) + ", width " + std::to_string(width) + ", at " + std::to_string(start) + (flag ? ", flag set" : "");

						Twin t(content, limit);
						t.place(start, flag);
						BF_WriteUBitLongExt(&t.a, v, width, true);
						RefWriteUBits(&t.b, v, width);
						ASSERT_EQ(t.differs(), "") << "unsigned write, " << where;

						Twin u(content, limit);
						u.place(start, flag);
						BF_WriteSBitLong(&u.a, (int)v, width);
						RefWriteSBits(&u.b, (int)v, width);
						ASSERT_EQ(u.differs(), "") << "signed write, " << where;

						Twin r(content, limit);
						r.place(start, flag);
						uint32_t got = BF_ReadUBitLong(&r.a, width);
						ASSERT_EQ(got, RefReadUBits(&r.b, width)) << "unsigned read, " << where;
						ASSERT_EQ(r.differs(), "") << "unsigned read, " << where;

						r.place(start, flag);
						int sgot = BF_ReadSBitLong(&r.a, width);
						ASSERT_EQ(sgot, RefReadSBits(&r.b, width)) << "signed read, " << where;
						ASSERT_EQ(r.differs(), "") << "signed read, " << where;
					}
				}
			}
		}
	}
}

// Random sequences of fields, bursts of fields, one-bit fields, runs, seeks
// and flag changes on buffers of 1 to 2000 bytes: runs start at any bit
// offset, have any length (fitting or not) and come from or go to memory at
// any address alignment, in blocks that end where the run ends. The memory
// also changes behind the buffer's back (a caller patching bytes, another
// writer moving the cursor), which a field written next must see.
TEST(NetBuffer, RandomSequencesMatchThePlainRules)
{
	std::mt19937 rng(99);
	for (int trial = 0; trial < 1500; trial++)
	{
		const int bytes = trial % 3 ? 1 + (int)(rng() % 64) : 64 + (int)(rng() % 1937);
		const int limit = bytes * 8 - (int)(rng() % 8);
		Twin t(random_content(rng, bytes), limit);
		t.place((int)(rng() % (limit + 1)), false);
		std::string log;

		for (int op = 0; op < 40; op++)
		{
			const uint32_t v = (uint32_t)rng();
			const int width = (int)(rng() % 35) - 1;
			const int align = (int)(rng() % 32);
			// mostly runs that fit from the cursor, sometimes longer than what is left
			const int left = limit - t.a.iCurBit;
			const int nbits = rng() % 4 ? (int)(rng() % ((left > 0 ? left : 0) + 1)) : (int)(rng() % (limit + 64));
			const int runbytes = (nbits + 7) / 8;
			char what[96];
			bool results_differ = false;

			switch (rng() % 12)
			{
			case 0:
				BF_WriteUBitLongExt(&t.a, v, width, true);
				RefWriteUBits(&t.b, v, width);
				snprintf(what, sizeof(what), "write u%d", width);
				break;
			case 1:
				BF_WriteSBitLong(&t.a, (int)v, width);
				RefWriteSBits(&t.b, (int)v, width);
				snprintf(what, sizeof(what), "write s%d", width);
				break;
			case 2:
			{
				uint32_t x = BF_ReadUBitLong(&t.a, width), y = RefReadUBits(&t.b, width);
				snprintf(what, sizeof(what), "read u%d gave %u, plain %u", width, x, y);
				results_differ = x != y;
				break;
			}
			case 3:
			{
				int x = BF_ReadSBitLong(&t.a, width), y = RefReadSBits(&t.b, width);
				snprintf(what, sizeof(what), "read s%d gave %d, plain %d", width, x, y);
				results_differ = x != y;
				break;
			}
			case 4:
				if (v & 1)
				{
					BF_WriteOneBit(&t.a, (int)(v & 2));
					RefWriteOneBit(&t.b, (int)(v & 2));
					snprintf(what, sizeof(what), "write one bit");
				}
				else
				{
					int x = BF_ReadOneBit(&t.a), y = RefReadOneBit(&t.b);
					snprintf(what, sizeof(what), "read one bit gave %d, plain %d", x, y);
					results_differ = x != y;
				}
				break;
			case 5:
			case 6:
			{
				std::vector<byte> store(align + runbytes);
				for (byte &x : store)
					x = (byte)rng();
				qboolean x = BF_WriteBits(&t.a, store.data() + align, nbits);
				bool y = RefWriteRun(&t.b, store.data() + align, nbits);
				snprintf(what, sizeof(what), "write run of %d bits from +%d gave %d, plain %d", nbits, align, x, y);
				results_differ = !x != !y;
				break;
			}
			case 7:
			case 8:
			{
				std::vector<byte> fast(align + runbytes, 0xEE), plain(fast);
				qboolean x = BF_ReadBits(&t.a, fast.data() + align, nbits);
				bool y = RefReadRun(&t.b, plain.data() + align, nbits);
				snprintf(what, sizeof(what), "read run of %d bits to +%d gave %d, plain %d", nbits, align, x, y);
				results_differ = !x != !y || fast != plain;
				break;
			}
			case 9:
			{
				// fields back to back, as a message is written: mostly in the
				// same or the next word as the one before
				const int count = 2 + (int)(rng() % 24);
				const int kind = (int)(v % 3); // unsigned, signed, both
				for (int i = 0; i < count; i++)
				{
					const uint32_t x = (uint32_t)rng();
					const int n = 1 + (int)(rng() % 32);
					if (kind == 0 || (kind == 2 && (x & 1)))
					{
						BF_WriteUBitLongExt(&t.a, x, n, true);
						RefWriteUBits(&t.b, x, n);
					}
					else
					{
						BF_WriteSBitLong(&t.a, (int)x, n);
						RefWriteSBits(&t.b, (int)x, n);
					}
				}
				snprintf(what, sizeof(what), "%d fields of kind %d", count, kind);
				break;
			}
			case 10:
				if (v & 1)
				{
					// a byte near the cursor patched by a caller through the data pointer
					const int at = t.a.iCurBit / 8 - 8 + (int)(v >> 1) % 17;
					if (at >= 0 && at < bytes)
						t.fast[at] = t.plain[at] = (byte)(v >> 8);
					snprintf(what, sizeof(what), "byte %d set to %d", at, (int)(byte)(v >> 8));
				}
				else
				{
					// another writer that moves the cursor itself, past the buffer's functions
					const int n = 1 + (int)(v >> 1) % 32;
					if (ref_fits(&t.a, n))
					{
						ref_set(&t.a, v >> 8, n);
						ref_set(&t.b, v >> 8, n);
					}
					snprintf(what, sizeof(what), "%d bits set by hand", n);
				}
				break;
			default:
				if (v % 5 == 0)
				{
					t.a.bOverflow = t.b.bOverflow = (int)(v >> 8) & 1;
					snprintf(what, sizeof(what), "flag %d", t.a.bOverflow);
				}
				else
				{
					int to = (int)(v % (uint32_t)(limit + 40));
					if (v % 3)
						t.a.iCurBit = t.b.iCurBit = to;
					else
					{
						// a little way back into what was just written
						to = t.a.iCurBit - 1 - (int)(v >> 2) % 70;
						BF_SeekToBit(&t.a, to);
						t.b.iCurBit = to < 0 ? 0 : to;
					}
					snprintf(what, sizeof(what), "cursor to %d", to);
				}
				break;
			}
			log += std::string(" / ") + what;
			ASSERT_FALSE(results_differ) << "trial " << trial << ", " << bytes << " bytes, limit " << limit << ":" << log;
			ASSERT_EQ(t.differs(), "") << "trial " << trial << ", " << bytes << " bytes, limit " << limit << ":" << log;
		}
	}
}

TEST(NetBuffer, AnglesAndCoordinatesTable)
{
	struct AngleRow
	{
		float in;
		int bits;
		uint32_t raw;
		float back;
	};
	const AngleRow angles[] = {
		{ 0.0f, 16, 0, 0.0f },
		{ 360.0f, 16, 0, 0.0f },
		{ 720.0f, 8, 0, 0.0f },
		{ -90.0f, 16, 49152, -90.0f },
		{ 90.0f, 16, 16384, 90.0f },
		{ 180.0f, 16, 32768, 180.0f },
		{ -180.0f, 16, 32768, 180.0f },
		{ 45.0f, 8, 32, 45.0f },
		{ 359.0f, 8, 255, -1.40625f },
		{ 1.0f, 3, 0, 0.0f },
		{ -0.0f, 16, 0, 0.0f },
		{ 359.99f, 16, 65534, -0.010986328f },
		{ -1e-7f, 16, 0, 0.0f }, /* 360 - 1e-7 rounds to 360 as a float */
		{ NAN, 16, 0, 0.0f },
		{ INFINITY, 16, 0, 0.0f },
	};
	for (const AngleRow &r : angles)
	{
		BitBuf b(8);
		BF_WriteBitAngle(&b.bf, r.in, r.bits);
		EXPECT_EQ(BF_GetNumBitsWritten(&b.bf), r.bits);
		EXPECT_EQ(ref_get(b.mem, 0, r.bits), r.raw) << r.in << " in " << r.bits;
		b.rewind();
		EXPECT_FLOAT_EQ(BF_ReadBitAngle(&b.bf, r.bits), r.back) << r.in << " in " << r.bits;
	}

	struct CoordRow
	{
		int features;
		float in, back;
	};
	const CoordRow coords[] = {
		{ 0, 4095.875f, 4095.875f },
		{ 0, -4096.0f, -4096.0f },
		{ 0, 4096.0f, 0.0f }, // out of range: the signed rule keeps 15 bits
		{ 0, -0.1f, 0.0f },   // truncation toward zero
		{ 0, 1.2f, 1.125f },
		{ 0, -1.2f, -1.125f },
		{ FEATURE_BIG_WORLD, 16383.5f, 16383.5f },
		{ FEATURE_BIG_WORLD, -16384.0f, -16384.0f },
		{ FEATURE_BIG_WORLD, 1.2f, 1.0f },
		{ FEATURE_BIG_WORLD, 16384.0f, 0.0f },
	};
	const int saved = com.features;
	for (const CoordRow &r : coords)
	{
		com.features = r.features;
		BitBuf b(8);
		BF_WriteCoord(&b.bf, r.in);
		EXPECT_EQ(BF_GetNumBitsWritten(&b.bf), 16);
		b.rewind();
		EXPECT_FLOAT_EQ(BF_ReadCoord(&b.bf), r.back) << r.in << " features " << r.features;
	}

	com.features = 0;
	BitBuf v(8);
	const float in[3] = { 1.0f, -2.5f, 100.125f };
	float out[3] = { 9, 9, 9 };
	BF_WriteVec3Coord(&v.bf, in);
	EXPECT_EQ(BF_GetNumBitsWritten(&v.bf), 48);
	v.rewind();
	BF_ReadVec3Coord(&v.bf, out);
	EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(in, in + 3));
	com.features = saved;
}

TEST(NetBuffer, StringsTable)
{
	struct Row
	{
		std::string written; // joined with a zero byte per string
		qboolean line;
		std::vector<std::string> reads;
	};
	const std::string longtext(5000, 'x');
	const Row rows[] = {
		{ std::string("hello\0world", 11), false, { "hello", "world", "" } },
		{ "100%", false, { "100." } },
		{ "%s%n%%", false, { ".s.n.." } },
		{ "first\nsecond", true, { "first", "second" } },
		{ "first\nsecond", false, { "first\nsecond" } },
		{ longtext, false, { std::string(4095, 'x'), std::string(905, 'x') } },
	};

	for (const Row &r : rows)
	{
		std::vector<byte> mem(r.written.size() + 16);
		sizebuf_t bf;
		BF_InitExt(&bf, "strings", mem.data(), (int)mem.size(), -1);
		ASSERT_TRUE(BF_WriteBytes(&bf, r.written.c_str(), (int)r.written.size() + 1));
		const int written = BF_GetNumBitsWritten(&bf);
		bf.nDataBits = written;
		BF_SeekToBit(&bf, 0);
		for (const std::string &want : r.reads)
			EXPECT_EQ(std::string(BF_ReadStringExt(&bf, r.line)), want) << r.written.substr(0, 20);
		EXPECT_FALSE(bf.bOverflow);
	}

	// the first 4095 characters come back and the cursor stays inside the text
	std::vector<byte> mem(6000);
	sizebuf_t bf;
	BF_InitExt(&bf, "long", mem.data(), (int)mem.size(), -1);
	BF_WriteString(&bf, longtext.c_str());
	BF_SeekToBit(&bf, 0);
	EXPECT_EQ(strlen(BF_ReadStringExt(&bf, false)), 4095u);
	EXPECT_EQ(BF_GetNumBitsWritten(&bf), 4095 * 8);

	// a null text is one zero byte; a string that runs into the end just ends
	BF_Clear(&bf);
	EXPECT_TRUE(BF_WriteString(&bf, "a%"));
	EXPECT_EQ(hex(mem.data(), 3), "612500");
	BF_Clear(&bf);
	EXPECT_TRUE(BF_WriteString(&bf, nullptr));
	EXPECT_EQ(BF_GetNumBitsWritten(&bf), 8);
	EXPECT_EQ(mem[0], 0);
	byte tail[3] = { 'a', 'b', 'c' };
	BF_InitExt(&bf, "tail", tail, 3, -1);
	EXPECT_STREQ(BF_ReadStringExt(&bf, false), "abc");
	EXPECT_FALSE(bf.bOverflow);

	// writing a string that does not fit overflows
	byte small[4];
	BF_InitExt(&bf, "small", small, 4, -1);
	EXPECT_FALSE(BF_WriteString(&bf, "toolong"));
	EXPECT_TRUE(bf.bOverflow);
}

// Writes never pass the limit, the flag sticks, and reads past the end give 0.
TEST(NetBuffer, OverflowRules)
{
	{
		BitBuf b(2);
		BF_WriteUBitLongExt(&b.bf, 0x3FFF, 14, true);
		BF_WriteOneBit(&b.bf, 1);
		BF_WriteOneBit(&b.bf, 1);
		EXPECT_FALSE(b.bf.bOverflow) << "exactly up to the limit";
		EXPECT_EQ(BF_GetNumBitsLeft(&b.bf), 0);

		BF_WriteOneBit(&b.bf, 1);
		EXPECT_TRUE(b.bf.bOverflow);
		EXPECT_EQ(b.bf.iCurBit, 16);
		EXPECT_TRUE(BF_CheckOverflow(&b.bf));

		// the flag stays until the buffer is cleared; a one-bit write does nothing meanwhile
		BF_SeekToBit(&b.bf, 0);
		BF_WriteOneBit(&b.bf, 0);
		EXPECT_EQ(b.mem[0], 0xFF);
		EXPECT_TRUE(b.bf.bOverflow);
		BF_Clear(&b.bf);
		EXPECT_FALSE(b.bf.bOverflow);
		EXPECT_EQ(b.bf.iCurBit, 0);
	}
	{
		BitBuf b(2);
		BF_WriteByte(&b.bf, 1);
		BF_WriteShort(&b.bf, 0x7777); // does not fit: nothing written, cursor to the limit
		EXPECT_TRUE(b.bf.bOverflow);
		EXPECT_EQ(b.bf.iCurBit, 16);
		EXPECT_EQ(b.mem[1], 0);
		EXPECT_FALSE(BF_WriteBytes(&b.bf, "x", 1));
	}
	{
		// 8-bit reads with 0 to 7 bits left: 0, cursor and flag untouched
		for (int left = 0; left <= 7; left++)
		{
			BitBuf b(2, 0xFF);
			BF_SeekToBit(&b.bf, 16 - left);
			EXPECT_EQ(BF_ReadByte(&b.bf), 0) << left;
			EXPECT_EQ(b.bf.iCurBit, 16 - left);
			EXPECT_FALSE(b.bf.bOverflow);
		}
		// a wider read that does not fit: flag, cursor to the limit, 0
		BitBuf b(2, 0xFF);
		BF_SeekToBit(&b.bf, 8);
		EXPECT_EQ(BF_ReadShort(&b.bf), 0);
		EXPECT_TRUE(b.bf.bOverflow);
		EXPECT_EQ(b.bf.iCurBit, 16);
	}
	{
		// every reader on an exhausted buffer gives 0 and leaves the cursor at the end
		struct Reader
		{
			const char *what;
			std::function<double(sizebuf_t *)> read;
		};
		const Reader readers[] = {
			{ "onebit", [](sizebuf_t *b) { return (double)BF_ReadOneBit(b); } },
			{ "char", [](sizebuf_t *b) { return (double)BF_ReadChar(b); } },
			{ "byte", [](sizebuf_t *b) { return (double)BF_ReadByte(b); } },
			{ "short", [](sizebuf_t *b) { return (double)BF_ReadShort(b); } },
			{ "word", [](sizebuf_t *b) { return (double)BF_ReadWord(b); } },
			{ "long", [](sizebuf_t *b) { return (double)BF_ReadLong(b); } },
			{ "ubit32", [](sizebuf_t *b) { return (double)BF_ReadUBitLong(b, 32); } },
			{ "sbit9", [](sizebuf_t *b) { return (double)BF_ReadSBitLong(b, 9); } },
			{ "float", [](sizebuf_t *b) { return (double)BF_ReadFloat(b); } },
			{ "bitfloat", [](sizebuf_t *b) { return (double)BF_ReadBitFloat(b); } },
			{ "angle", [](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 16); } },
			{ "coord", [](sizebuf_t *b) { return (double)BF_ReadCoord(b); } },
			{ "string", [](sizebuf_t *b) { return (double)strlen(BF_ReadStringExt(b, false)); } },
		};
		for (const Reader &r : readers)
		{
			BitBuf b(3, 0xFF);
			BF_SeekToBit(&b.bf, 24);
			EXPECT_EQ(r.read(&b.bf), 0.0) << r.what;
			EXPECT_EQ(b.bf.iCurBit, 24) << r.what;
		}
	}
	{
		// a byte run that reaches into the last partial byte succeeds with that byte 0;
		// a float that does not fit fails
		byte mem[3] = { 0x11, 0x22, 0x33 };
		sizebuf_t bf;
		BF_InitExt(&bf, "partial", mem, 3, 20);
		byte out[3] = { 9, 9, 9 };
		EXPECT_TRUE(BF_ReadBytes(&bf, out, 3));
		EXPECT_EQ(hex(out, 3), "112200");
		BF_SeekToBit(&bf, 0);
		EXPECT_EQ(BF_ReadFloat(&bf), 0.0f);
		EXPECT_TRUE(bf.bOverflow);
	}
	{
		// a cursor moved past the limit is caught by the overflow test
		BitBuf b(2);
		BF_SeekToBit(&b.bf, 17);
		EXPECT_TRUE(BF_CheckOverflow(&b.bf));
		EXPECT_TRUE(BF_Overflow(&b.bf, 0));
		BitBuf c(2);
		BF_SeekToBit(&c.bf, 10);
		EXPECT_FALSE(BF_Overflow(&c.bf, 6));
		EXPECT_TRUE(BF_Overflow(&c.bf, 7));
	}
}

TEST(NetBuffer, SetUpAndAccessors)
{
	byte mem[10] = { 0 };
	sizebuf_t bf;

	BF_InitExt(&bf, "acc", mem, 10, 75);
	EXPECT_EQ(BF_GetMaxBytes(&bf), 9);
	BF_WriteUBitLongExt(&bf, 0, 17, true);
	EXPECT_EQ(BF_GetNumBitsWritten(&bf), 17);
	EXPECT_EQ(BF_GetNumBytesWritten(&bf), 3);
	EXPECT_EQ(BF_GetRealBytesWritten(&bf), 2);
	EXPECT_EQ(BF_GetNumBitsLeft(&bf), 58);
	EXPECT_EQ(BF_GetData(&bf), mem);

	// appending in the middle of an existing message
	mem[0] = 0xAB;
	BF_StartWriting(&bf, mem, 10, 8, -1);
	BF_WriteByte(&bf, 0xCD);
	EXPECT_EQ(hex(mem, 2), "ABCD");
	EXPECT_EQ(BF_GetNumBitsLeft(&bf), 64);
	BF_SeekToByte(&bf, 1);
	EXPECT_EQ(BF_ReadByte(&bf), 0xCD);

	EXPECT_EQ(BF_BigShort(0x1234), 0x3412);
	EXPECT_EQ(BF_BigShort(0x00FF), (short)0xFF00);
}

TEST(NetBuffer, ExciseBits)
{
	// 40 bits; cut 16 at bit 8: bits 8..23 become the old bits 24..39
	byte mem[5] = { 0x11, 0x22, 0x33, 0x44, 0x55 };
	sizebuf_t bf;
	BF_InitExt(&bf, "excise", mem, 5, -1);
	BF_SeekToBit(&bf, 30);
	BF_ExciseBits(&bf, 8, 16);
	EXPECT_EQ(bf.nDataBits, 24);
	EXPECT_EQ(bf.iCurBit, 8);
	EXPECT_EQ(hex(mem, 3), "114455");

	// unaligned, longer than a word, against the bit model
	std::mt19937 rng(7);
	for (int trial = 0; trial < 200; trial++)
	{
		BitBuf b(24);
		for (byte &x : b.mem)
			x = (byte)rng();
		std::vector<byte> before = b.mem;
		int start = (int)(rng() % 150), len = (int)(rng() % (192 - start));
		BF_ExciseBits(&b.bf, start, len);
		ASSERT_EQ(b.bf.nDataBits, 192 - len);
		for (int i = start; i < 192 - len; i++)
			ASSERT_EQ(ref_get(b.mem, i, 1), ref_get(before, i + len, 1)) << trial;
		for (int i = 0; i < start; i++)
			ASSERT_EQ(ref_get(b.mem, i, 1), ref_get(before, i, 1)) << trial;
	}

	// a stretch outside the buffer is refused with the flag, nothing moves
	struct Bad
	{
		int start, len;
	};
	for (Bad bad : { Bad{ -1, 4 }, Bad{ 0, -4 }, Bad{ 30, 11 }, Bad{ 41, 0 }, Bad{ 8, INT_MAX } })
	{
		byte m[5] = { 1, 2, 3, 4, 5 };
		BF_InitExt(&bf, "bad", m, 5, -1);
		BF_ExciseBits(&bf, bad.start, bad.len);
		EXPECT_TRUE(bf.bOverflow) << bad.start << "," << bad.len;
		EXPECT_EQ(bf.nDataBits, 40);
		EXPECT_EQ(hex(m, 5), "0102030405");
	}
}

// The exported mask tables do what the word-at-a-time steps need of them: a
// field stored into two little-endian words through BitWriteMasks, and read
// back through ExtraMasks, matches the writer and the reader at every bit
// offset and width. The buffer code itself does not use the tables, so this is
// the one check that each entry keeps exactly the bits around its field.
TEST(NetBuffer, MaskTablesDescribeTheWireLayout)
{
	std::mt19937 rng(4381);
	BF_InitMasks();

	for (int s = 0; s < 32; s++)
	{
		for (int n = 1; n <= 32; n++)
		{
			BitBuf b(8);
			for (byte &x : b.mem)
				x = (byte)rng();
			uint32_t w[2];
			memcpy(w, b.mem.data(), sizeof(w)); // little-endian words
			const uint32_t v = (uint32_t)rng() & (n == 32 ? 0xFFFFFFFFu : ExtraMasks[n]);

			// read: the word shifted down, the rest from the next word or cut to n bits
			uint32_t got = w[0] >> s;
			if (s + n > 32)
				got |= (w[1] & ExtraMasks[(s + n) % 32]) << (n - (s + n) % 32);
			else if (n != 32)
				got &= ExtraMasks[n];
			BF_SeekToBit(&b.bf, s);
			ASSERT_EQ(BF_ReadUBitLong(&b.bf, n), got) << "read: s " << s << " n " << n;

			// write: each word keeps what its mask keeps, the field is ORed in
			w[0] = (w[0] & BitWriteMasks[s][n]) | (v << s);
			if (s + n > 32)
				w[1] = (w[1] & BitWriteMasks[0][n - (32 - s)]) | (v >> (32 - s));
			BF_SeekToBit(&b.bf, s);
			BF_WriteUBitLongExt(&b.bf, v, n, true);
			ASSERT_EQ(memcmp(w, b.mem.data(), sizeof(w)), 0) << "write: s " << s << " n " << n;
		}
	}
	EXPECT_EQ(ExtraMasks[0], 0u);
}

TEST(NetBuffer, NullBufferIsAnAssertionStop)
{
	EXPECT_DEATH(BF_CheckOverflow(nullptr), "assert failed");
}
