/*
 * fuzz_byteread.cpp - random request sequences against the byte reader and a
 * byte-at-a-time model of it. The range is a heap block of exactly its size,
 * so any touch outside it trips the address checker; any disagreement with
 * the model on a value, the cursor, the error or what is left traps.
 */
#include <stdint.h>
#include <string.h>

#include "byteread.h"

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

struct model_s
{
	const byte *base; /* first byte of the current range */
	uint64_t size, pos;
	bool error;
};

/* a request argument: small values around 0, or one of the edges that break naive sums */
static fs_offset_t Argument(byte b, const model_s *m)
{
	switch (b)
	{
	case 0xF0: return INT64_MAX;
	case 0xF1: return INT64_MIN;
	case 0xF2: return INT64_MAX - (fs_offset_t)m->pos + 1;
	case 0xF3: return (fs_offset_t)m->size;
	case 0xF4: return (fs_offset_t)m->size + 1;
	case 0xF5: return (fs_offset_t)(m->size - m->pos);
	case 0xF6: return (fs_offset_t)(m->size - m->pos) + 1;
	case 0xF7: return (fs_offset_t)(UINT64_MAX - m->pos + 1); /* pos + count wraps to 0 */
	default: return (fs_offset_t)b - 8;
	}
}

/* would a run of count bytes fit; a refused one sets the model's error */
static bool Take(model_s *m, fs_offset_t count)
{
	if (m->error || count < 0 || (uint64_t)count > m->size - m->pos)
	{
		m->error = true;
		return false;
	}
	return true;
}

static uint64_t ModelValue(const model_s *m, int width)
{
	uint64_t v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = (v << 8) | m->base[m->pos + i];
	return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t length = data[0] < size - 1 ? data[0] : size - 1;
	byte *block = new byte[length ? length : 1];
	memcpy(block, data + 1, length);
	const byte *ops = data + 1 + length, *end = data + size;

	bytereader_t r;
	BR_Init(&r, length ? block : NULL, length);
	model_s m = { length ? block : (const byte *)"", length, 0, false };

	while (ops + 3 <= end)
	{
		byte op = ops[0] % 9;
		fs_offset_t a = Argument(ops[1], &m), b = Argument(ops[2], &m);
		ops += 3;

		if (op < 4) /* fixed widths 1, 2, 4, 8, signed on odd argument bytes */
		{
			int width = 1 << op;
			uint64_t expect = 0, got;
			if (Take(&m, width))
			{
				expect = ModelValue(&m, width);
				m.pos += width;
			}
			bool sign = ops[-2] & 1;
			switch (width)
			{
			case 1: got = sign ? (uint64_t)(uint8_t)BR_ReadS8(&r) : BR_ReadU8(&r); break;
			case 2: got = sign ? (uint64_t)(uint16_t)BR_ReadS16(&r) : BR_ReadU16(&r); break;
			case 4: got = sign ? (uint64_t)(uint32_t)BR_ReadS32(&r) : BR_ReadU32(&r); break;
			default: got = sign ? (uint64_t)BR_ReadS64(&r) : BR_ReadU64(&r); break;
			}
			Check(got == expect);
		}
		else if (op == 4)
		{
			uint32_t expect = 0, got;
			if (Take(&m, 4))
			{
				expect = (uint32_t)ModelValue(&m, 4);
				m.pos += 4;
			}
			float f = BR_ReadFloat(&r);
			memcpy(&got, &f, sizeof(got));
			Check(got == expect);
		}
		else if (op == 5)
		{
			bool ok = Take(&m, a);
			if (ok)
				m.pos += (uint64_t)a;
			Check(BR_Skip(&r, a) == ok);
		}
		else if (op == 6)
		{
			bool ok = !m.error && a >= 0 && (uint64_t)a <= m.size;
			if (ok)
				m.pos = (uint64_t)a;
			else
				m.error = true;
			Check(BR_Seek(&r, a) == ok);
		}
		else if (op == 7) /* a name field of up to 40 bytes into an output of up to 40 */
		{
			size_t fieldsize = (size_t)(ops[-2] % 41), outsize = (size_t)(ops[-1] % 41);
			char out[48], expect[48];
			memset(out, '#', sizeof(out));
			memset(expect, '#', sizeof(expect));
			bool ok = Take(&m, (fs_offset_t)fieldsize);
			if (outsize)
			{
				size_t n = 0;
				while (ok && n < fieldsize && n + 1 < outsize && m.base[m.pos + n])
				{
					expect[n] = (char)m.base[m.pos + n];
					n++;
				}
				expect[n] = 0;
			}
			if (ok)
				m.pos += fieldsize;
			Check(BR_ReadName(&r, fieldsize, out, outsize) == ok);
			Check(!memcmp(out, expect, sizeof(out)));
		}
		else /* a sub-reader; on success the sequence goes on inside it */
		{
			bytereader_t sub;
			bool ok = !m.error && a >= 0 && b >= 0 && (uint64_t)a <= m.size && (uint64_t)b <= m.size - (uint64_t)a;
			Check(BR_SubReader(&r, a, b, &sub) == ok);
			if (ok)
			{
				m.base += a;
				m.size = (uint64_t)b;
				m.pos = 0;
				r = sub;
			}
			else
			{
				m.error = true;
				Check(sub.error && BR_Remaining(&sub) == 0);
			}
		}

		Check(r.error == m.error);
		Check(r.pos == m.pos);
		Check(BR_Remaining(&r) == (m.error ? 0 : (fs_offset_t)(m.size - m.pos)));
	}

	delete[] block;
	return 0;
}
