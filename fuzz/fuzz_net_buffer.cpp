// Bit-buffer reads driven by the input: the input is both the message (in a
// heap block of exactly its size, so any read past it is caught) and the
// script of reads, widths and excisions applied to it. A second script writes
// fields and runs into another exact block (of up to about 1.4 KB), patches
// bytes of it behind the buffer's back and reads runs back at any offset,
// checking every byte, the cursor and the flag against a bit-at-a-time model
// of the field and overflow rules.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net_buffer.h"

namespace {

struct model_s
{
	byte *mem;
	int cur, limit;
	bool overflow;
};

void model_field(model_s *m, uint32_t v, int n)
{
	if (m->cur + n > m->limit)
	{
		m->overflow = true;
		m->cur = m->limit;
		return;
	}
	for (int i = 0; i < n; i++, m->cur++)
	{
		byte bit = (byte)(1u << (m->cur & 7));
		m->mem[m->cur >> 3] = (v >> i) & 1 ? m->mem[m->cur >> 3] | bit : m->mem[m->cur >> 3] & (byte)~bit;
	}
}

/* runs go as 32-bit pieces, then bytes, then the rest, each by the field rule */
void model_run(model_s *m, const byte *p, int nbits)
{
	for (; nbits >= 32; nbits -= 32, p += 4)
		model_field(m, (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24, 32);
	for (; nbits >= 8; nbits -= 8)
		model_field(m, *p++, 8);
	if (nbits > 0)
		model_field(m, *p, nbits);
}

/* the unsigned read rules: a byte read with 0..7 bits left gives 0 and changes
 * nothing; a read that does not fit sets the flag and moves to the limit */
uint32_t model_read(model_s *m, int n)
{
	if (n == 8 && m->limit - m->cur >= 0 && m->limit - m->cur <= 7)
		return 0;
	if (m->cur + n > m->limit)
	{
		m->overflow = true;
		m->cur = m->limit;
		return 0;
	}
	uint32_t v = 0;
	for (int i = 0; i < n; i++, m->cur++)
		v |= (uint32_t)((m->mem[m->cur >> 3] >> (m->cur & 7)) & 1) << i;
	return v;
}

void model_read_run(model_s *m, byte *p, int nbits)
{
	for (; nbits >= 32; nbits -= 32, p += 4)
	{
		uint32_t w = model_read(m, 32);
		for (int i = 0; i < 4; i++)
			p[i] = (byte)(w >> (8 * i));
	}
	for (; nbits >= 8; nbits -= 8)
		*p++ = (byte)model_read(m, 8);
	if (nbits > 0)
		*p = (byte)model_read(m, nbits);
}

/* n bytes of a generator seeded by the input, at the given offset from the
 * start of a heap block that ends with them */
byte *run_block(uint32_t seed, int n, int offset, byte **block)
{
	*block = (byte *)malloc(offset + n > 0 ? offset + n : 1);
	for (int i = 0; i < n; i++)
	{
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		(*block)[offset + i] = (byte)seed;
	}
	return *block + offset;
}

void check_writes(const uint8_t *data, size_t size)
{
	const int bytes = 1 + (data[1] % 64) * (data[0] & 0x10 ? 23 : 1);
	const int limit = bytes * 8 - (data[0] >> 5);
	byte *mem = (byte *)malloc(bytes);
	byte *want = (byte *)malloc(bytes);
	memset(mem, 0xA5, bytes);
	memset(want, 0xA5, bytes);

	sizebuf_t bf;
	BF_InitExt(&bf, "writes", mem, bytes, limit);
	model_s m = { want, 0, limit, false };

	for (size_t op = 2; op + 5 < size && op < 600; op += 6)
	{
		uint32_t v = (uint32_t)data[op + 1] | (uint32_t)data[op + 2] << 8 | (uint32_t)data[op + 3] << 16 | (uint32_t)data[op + 4] << 24;
		int arg = data[op + 5];
		switch (data[op] % 8)
		{
		case 5:
		case 6:
		{
			/* a run of any length at any bit offset: written from, or read into,
			 * memory at any address alignment in a block that ends with the run */
			int at = (int)(v % (uint32_t)(limit + 1));
			/* mostly a run that fits, sometimes one that runs past the limit */
			int nbits = (int)((v >> 7 ^ (uint32_t)arg << 5) % (uint32_t)(limit - at + 1 + (arg & 1 ? 40 : 0)));
			int runbytes = (nbits + 7) / 8;
			byte *block;
			byte *run = run_block(v | 1, runbytes, arg % 32, &block);
			BF_SeekToBit(&bf, at);
			m.cur = at;
			if (data[op] % 8 == 5)
			{
				qboolean ok = BF_WriteBits(&bf, run, nbits);
				model_run(&m, run, nbits);
				if (ok != !m.overflow)
					abort();
			}
			else
			{
				byte *got = (byte *)malloc(runbytes ? runbytes : 1), *expect = (byte *)malloc(runbytes ? runbytes : 1);
				memset(got, 0xEE, runbytes);
				memset(expect, 0xEE, runbytes);
				qboolean ok = BF_ReadBits(&bf, got, nbits);
				model_read_run(&m, expect, nbits);
				if (ok != !m.overflow || memcmp(got, expect, runbytes))
					abort();
				free(got);
				free(expect);
			}
			free(block);
			break;
		}
		case 4:
		{
			/* signed: the low bits, then the sign by the one-bit rule */
			int n = 1 + arg % 32;
			BF_WriteSBitLong(&bf, (int)v, n);
			model_field(&m, (int)v < 0 ? v & 0x7FFFFFFFu : v, n - 1);
			if (m.cur >= m.limit)
				m.overflow = true;
			else if (!m.overflow)
				model_field(&m, (int)v < 0, 1);
			break;
		}
		case 0:
			BF_WriteUBitLongExt(&bf, v, 1 + arg % 32, true);
			model_field(&m, v, 1 + arg % 32);
			break;
		case 1:
			BF_WriteOneBit(&bf, arg & 1);
			if (m.cur >= m.limit)
				m.overflow = true;
			else if (!m.overflow)
				model_field(&m, arg & 1, 1);
			break;
		case 2:
		{
			int nbits = (arg * 3) % (8 * 64);
			int from = (int)(v % size);
			if ((size_t)from + (nbits + 7) / 8 > size)
				break;
			qboolean ok = BF_WriteBits(&bf, data + from, nbits);
			model_run(&m, data + from, nbits);
			if (ok != !m.overflow)
				abort();
			break;
		}
		case 7:
		{
			/* a byte near the cursor patched behind the buffer's back, as a
			 * caller may do through the data pointer: the next field must see it */
			int at = bf.iCurBit / 8 - 8 + arg % 17;
			if (at >= 0 && at < bytes)
				mem[at] = want[at] = (byte)v;
			break;
		}
		default:
			BF_SeekToBit(&bf, (int)(v % (uint32_t)(limit + 1)));
			m.cur = (int)(v % (uint32_t)(limit + 1));
			break;
		}
		if (bf.iCurBit != m.cur || !bf.bOverflow != !m.overflow || memcmp(mem, want, bytes))
			abort();
	}

	/* signed fields that fit read back as the model's bits say */
	for (size_t op = 2; op + 1 < size && op < 200; op += 2)
	{
		int n = 1 + data[op] % 32;
		int at = (data[op + 1] * 7) % (limit + 1);
		if (at + n > limit)
			continue;
		int64_t want = 0;
		for (int i = 0; i < n - 1; i++)
			want |= (int64_t)((m.mem[(at + i) >> 3] >> ((at + i) & 7)) & 1) << i;
		if ((m.mem[(at + n - 1) >> 3] >> ((at + n - 1) & 7)) & 1)
			want -= (int64_t)1 << (n - 1);
		BF_InitExt(&bf, "signed", mem, bytes, limit);
		BF_SeekToBit(&bf, at);
		if (BF_ReadSBitLong(&bf, n) != (int)want || bf.iCurBit != at + n || bf.bOverflow)
			abort();
	}

	/* whatever was written reads back, at any offset inside the limit */
	byte *out = (byte *)malloc(bytes);
	int at = data[0] % (limit + 1);
	int n = limit - at;
	BF_InitExt(&bf, "reads", mem, bytes, limit);
	BF_SeekToBit(&bf, at);
	if (!BF_ReadBits(&bf, out, n))
		abort();
	for (int i = 0; i < n; i++)
		if (((out[i >> 3] >> (i & 7)) & 1) != ((want[(at + i) >> 3] >> ((at + i) & 7)) & 1))
			abort();

	free(out);
	free(mem);
	free(want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 4096)
		return 0;

	BF_InitMasks();

	byte *mem = (byte *)malloc(size);
	memcpy(mem, data, size);

	sizebuf_t bf;
	/* the first byte trims the limit into the last byte, as a datagram's bit count may */
	int bits = (int)size * 8 - (data[0] & 7);
	BF_InitExt(&bf, "fuzz", mem, (int)size, bits);

	for (size_t op = 1; op < size && op < 512; op++)
	{
		int arg = data[(op * 7) % size];
		float f[3];
		byte out[64];

		switch (data[op] % 16)
		{
		case 0: BF_ReadOneBit(&bf); break;
		case 1: BF_ReadUBitLong(&bf, 1 + arg % 32); break;
		case 2: BF_ReadSBitLong(&bf, 2 + arg % 31); break;
		case 3: BF_ReadBitLong(&bf, 1 + arg % 32, arg & 1); break;
		case 4:
			BF_ReadChar(&bf);
			BF_ReadByte(&bf);
			break;
		case 5:
			BF_ReadShort(&bf);
			BF_ReadWord(&bf);
			break;
		case 6: BF_ReadLong(&bf); break;
		case 7:
			BF_ReadFloat(&bf);
			BF_ReadBitFloat(&bf);
			break;
		case 8: BF_ReadBitAngle(&bf, 1 + arg % 32); break;
		case 9:
			BF_ReadCoord(&bf);
			BF_ReadVec3Coord(&bf, f);
			break;
		case 10: BF_ReadBits(&bf, out, arg % (8 * (int)sizeof(out) + 1)); break;
		case 11: BF_ReadBytes(&bf, out, arg % ((int)sizeof(out) + 1)); break;
		case 12:
		{
			const char *s = BF_ReadStringExt(&bf, arg & 1);
			if (strlen(s) >= BF_MAX_STRING || strchr(s, '%'))
				abort();
			break;
		}
		case 13: BF_SeekToBit(&bf, (arg * 37) % (bits + 16)); break;
		case 14:
		{
			/* a peer-controlled stretch: in range or refused, never outside the memory */
			int start = ((int)data[op] * 131 + arg) % (bits + 8) - 4;
			int len = (arg * 17) % (bits + 8) - 4;
			BF_ExciseBits(&bf, start, len);
			break;
		}
		default: BF_CheckOverflow(&bf); break;
		}

		if (bf.iCurBit < 0)
			abort();
		if (bf.nDataBits < 0 || bf.nDataBits > (int)size * 8)
			abort();
	}

	free(mem);
	check_writes(data, size);
	return 0;
}
