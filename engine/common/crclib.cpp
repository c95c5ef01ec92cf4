/*
 * crclib.cpp - CRC-32, the check byte of client movement messages, MD5 and the
 * name hash. Every function here is pure; the file checksums that read through
 * the file system are fs_helpers.cpp. The check-byte table is part of the wire
 * protocol: changing it breaks every client built before.
 */
#include "crclib.h"
#include "crtlib.h"
#include "system.h"
#include "byteread.h"

#include <stdio.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

/*
 * The reflected CRC-32 tables of polynomial 0xEDB88320, built at compile time.
 * v[0] is the byte-at-a-time table; v[k][i] is the CRC of byte i followed by k
 * zero bytes, so eight table look-ups fold eight bytes at once.
 */
struct crc32_table_s
{
	dword v[8][256];
	constexpr crc32_table_s() : v()
	{
		for (dword i = 0; i < 256; i++)
		{
			dword c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
			v[0][i] = c;
		}
		for (int k = 1; k < 8; k++)
		{
			for (int i = 0; i < 256; i++)
				v[k][i] = (v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF];
		}
	}
};
constexpr crc32_table_s crc32table;

/*
 * The 1024 bytes that CRC32_BlockSequence appends from: 256 words of the
 * xorshift32 generator (shifts 13, 17, 5) started from 0x4F52564F ("ORVO"),
 * each word stored least significant byte first. Any client must build the
 * same table by the same rule.
 */
struct blockseq_table_s
{
	byte v[1024];
	constexpr blockseq_table_s() : v()
	{
		dword x = 0x4F52564Fu;
		for (int i = 0; i < 256; i++)
		{
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			v[i * 4 + 0] = (byte)(x & 0xFF);
			v[i * 4 + 1] = (byte)((x >> 8) & 0xFF);
			v[i * 4 + 2] = (byte)((x >> 16) & 0xFF);
			v[i * 4 + 3] = (byte)(x >> 24);
		}
	}
};
constexpr blockseq_table_s blockseqtable;

inline dword crc32_step(dword crc, byte b)
{
	return (crc >> 8) ^ crc32table.v[0][(crc ^ b) & 0xFF];
}

} // namespace

void CRC32_Init(dword *pulCRC)
{
	*pulCRC = 0xFFFFFFFFu;
}

void CRC32_ProcessByte(dword *pulCRC, byte ch)
{
	*pulCRC = crc32_step(*pulCRC, ch);
}

/* folds eight bytes into crc: lo and hi are them read as little-endian words */
static inline dword crc32_fold8(dword crc, dword lo, dword hi)
{
	const dword(*t)[256] = crc32table.v;

	lo ^= crc;
	return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
}

/*
 * Byte steps up to a 4-byte boundary, then eight bytes per round through two
 * 32-bit loads and eight table look-ups (the same result as eight byte steps),
 * then the tail. Inlined into each caller: a call would cost as much as a
 * short buffer takes.
 */
static inline __attribute__((always_inline)) dword crc32_update_table(dword crc, const byte *p, size_t nBuffer)
{
	while (nBuffer && ((uintptr_t)p & 3))
	{
		crc = crc32_step(crc, *p++);
		nBuffer--;
	}

	while (nBuffer >= 16)
	{
		crc = crc32_fold8(crc, BR_LoadLE32(p), BR_LoadLE32(p + 4));
		crc = crc32_fold8(crc, BR_LoadLE32(p + 8), BR_LoadLE32(p + 12));
		p += 16;
		nBuffer -= 16;
	}

	if (nBuffer >= 8)
	{
		crc = crc32_fold8(crc, BR_LoadLE32(p), BR_LoadLE32(p + 4));
		p += 8;
		nBuffer -= 8;
	}

	while (nBuffer--)
		crc = crc32_step(crc, *p++);

	return crc;
}

dword CRC32_UpdateTable(dword crc, const void *pBuffer, size_t nBuffer)
{
	return crc32_update_table(crc, (const byte *)pBuffer, nBuffer);
}

#if defined(__x86_64__) || defined(__i386__)

/*
 * Folding by carry-less multiplication. Sixteen message bytes loaded
 * little-endian are, bit for bit, a piece of the message polynomial in the
 * reflected order of the tables. Moving such a block D bits on multiplies it
 * by x^D, so the block can be replaced by its first half times x^(D+32) mod P
 * xor its second half times x^(D-32) mod P (the 32 is where the 96-bit
 * product lands): a value of the same remainder that lines up with the block
 * D bits later. Four blocks are carried at once (D = 512) so that the
 * multiplier is never idle, then folded into one (D = 128). That last block
 * has the remainder of everything before it, so the table code finishes it
 * from a zero register, and then the tail.
 */

namespace {

/* x^n mod P in the table's reflected order (bit 31 is x^0): n shifts of the register */
constexpr dword crc32_xpow(int n)
{
	dword c = 0x80000000u;
	while (n-- > 0)
		c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
	return c;
}

/* a fold multiplier: x^n mod P one place up, since the carry-less product of two
   reflected values comes out one place low */
constexpr uint64_t crc32_foldk(int n)
{
	return (uint64_t)crc32_xpow(n) << 1;
}

constexpr uint64_t fold512_lo = crc32_foldk(512 + 32), fold512_hi = crc32_foldk(512 - 32);
constexpr uint64_t fold128_lo = crc32_foldk(128 + 32), fold128_hi = crc32_foldk(128 - 32);

__attribute__((target("pclmul,sse4.1"))) inline __m128i crc32_fold(__m128i x, __m128i k, __m128i next)
{
	__m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
	__m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
	return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i crc32_load(const byte *p)
{
	return _mm_loadu_si128((const __m128i *)p);
}

} // namespace

__attribute__((target("pclmul,sse4.1"))) dword CRC32_UpdateFolded(dword crc, const void *pBuffer, size_t nBuffer)
{
	const byte *p = (const byte *)pBuffer;
	byte last[16];
	__m128i x, k;

	if (nBuffer < 16)
		return crc32_update_table(crc, p, nBuffer);

	/* the running value enters as the first four message bytes xored into it */
	x = _mm_xor_si128(crc32_load(p), _mm_cvtsi32_si128((int)crc));
	p += 16;
	nBuffer -= 16;

	if (nBuffer >= 48)
	{
		__m128i x1 = crc32_load(p), x2 = crc32_load(p + 16), x3 = crc32_load(p + 32);

		p += 48;
		nBuffer -= 48;
		k = _mm_set_epi64x((long long)fold512_hi, (long long)fold512_lo);
		while (nBuffer >= 64)
		{
			x = crc32_fold(x, k, crc32_load(p));
			x1 = crc32_fold(x1, k, crc32_load(p + 16));
			x2 = crc32_fold(x2, k, crc32_load(p + 32));
			x3 = crc32_fold(x3, k, crc32_load(p + 48));
			p += 64;
			nBuffer -= 64;
		}

		k = _mm_set_epi64x((long long)fold128_hi, (long long)fold128_lo);
		x = crc32_fold(x, k, x1);
		x = crc32_fold(x, k, x2);
		x = crc32_fold(x, k, x3);
	}

	k = _mm_set_epi64x((long long)fold128_hi, (long long)fold128_lo);
	while (nBuffer >= 16)
	{
		x = crc32_fold(x, k, crc32_load(p));
		p += 16;
		nBuffer -= 16;
	}

	_mm_storeu_si128((__m128i *)last, x);
	crc = crc32_update_table(0, last, sizeof(last));
	return crc32_update_table(crc, p, nBuffer);
}

qboolean CRC32_CanFold(void)
{
	__builtin_cpu_init(); /* callers may run before the constructor that fills the feature bits */
	return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#else

dword CRC32_UpdateFolded(dword crc, const void *pBuffer, size_t nBuffer)
{
	return CRC32_UpdateTable(crc, pBuffer, nBuffer);
}

qboolean CRC32_CanFold(void)
{
	return false;
}

#endif

/* shorter buffers stay on the table code, which is faster there */
#define CRC32_FOLD_MIN 64

/* set while the program loads; a checksum taken before that reads 0 and uses the tables */
static const qboolean crc32_canfold = CRC32_CanFold();

void CRC32_ProcessBuffer(dword *pulCRC, const void *pBuffer, size_t nBuffer)
{
	if (!pBuffer)
		return;

	if (nBuffer >= CRC32_FOLD_MIN && crc32_canfold)
		*pulCRC = CRC32_UpdateFolded(*pulCRC, pBuffer, nBuffer);
	else
		*pulCRC = crc32_update_table(*pulCRC, (const byte *)pBuffer, nBuffer);
}

void CRC32_Final(dword *pulCRC)
{
	*pulCRC = ~*pulCRC;
}

byte CRC32_BlockSequence(const byte *base, int length, int sequence)
{
	byte buffer[64];
	dword crc;
	dword mag;

	if (!base || length < 0)
		length = 0;
	if (length > 60)
		length = 60;

	/* |INT_MIN| does not fit an int: take the magnitude in unsigned arithmetic */
	mag = sequence < 0 ? 0u - (dword)sequence : (dword)sequence;

	if (length)
		memcpy(buffer, base, (size_t)length);
	memcpy(buffer + length, blockseqtable.v + mag % 1020u, 4);

	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, buffer, (size_t)length + 4);
	CRC32_Final(&crc);

	return (byte)(crc & 0xFF);
}

/* ---------------------------------------------------------------- MD5 --- */

namespace {

const int md5_shifts[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };

/* floor(|sin(i + 1)| * 2^32) */
const dword md5_sines[64] = {
	0xd76aa478,
	0xe8c7b756,
	0x242070db,
	0xc1bdceee,
	0xf57c0faf,
	0x4787c62a,
	0xa8304613,
	0xfd469501,
	0x698098d8,
	0x8b44f7af,
	0xffff5bb1,
	0x895cd7be,
	0x6b901122,
	0xfd987193,
	0xa679438e,
	0x49b40821,
	0xf61e2562,
	0xc040b340,
	0x265e5a51,
	0xe9b6c7aa,
	0xd62f105d,
	0x02441453,
	0xd8a1e681,
	0xe7d3fbc8,
	0x21e1cde6,
	0xc33707d6,
	0xf4d50d87,
	0x455a14ed,
	0xa9e3e905,
	0xfcefa3f8,
	0x676f02d9,
	0x8d2a4c8a,
	0xfffa3942,
	0x8771f681,
	0x6d9d6122,
	0xfde5380c,
	0xa4beea44,
	0x4bdecfa9,
	0xf6bb4b60,
	0xbebfbc70,
	0x289b7ec6,
	0xeaa127fa,
	0xd4ef3085,
	0x04881d05,
	0xd9d4d039,
	0xe6db99e5,
	0x1fa27cf8,
	0xc4ac5665,
	0xf4292244,
	0x432aff97,
	0xab9423a7,
	0xfc93a039,
	0x655b59c3,
	0x8f0ccc92,
	0xffeff47d,
	0x85845dd1,
	0x6fa87e4f,
	0xfe2ce6e0,
	0xa3014314,
	0x4e0811a1,
	0xf7537e82,
	0xbd3af235,
	0x2ad7d2bb,
	0xeb86d391,
};

inline dword rotl32(dword x, int n)
{
	return (x << n) | (x >> (32 - n));
}

/* one MD5 step: f is the round's mixing function of b, c and d */
#define MD5_STEP(f, i, g)                                 \
	do                                                    \
	{                                                     \
		dword sum = a + (f) + md5_sines[i] + m[g];        \
		a = d;                                            \
		d = c;                                            \
		c = b;                                            \
		b = b + rotl32(sum, md5_shifts[(i) >> 4][(i)&3]); \
	} while (0)

void md5_transform(dword state[4], const byte block[64])
{
	dword m[16];
	dword a = state[0], b = state[1], c = state[2], d = state[3];

	for (int i = 0; i < 16; i++)
		m[i] = BR_LoadLE32(block + i * 4);

		/* one loop per round, fully unrolled: the word index and shift become constants */
#pragma GCC unroll 16
	for (int i = 0; i < 16; i++)
		MD5_STEP(d ^ (b & (c ^ d)), i, i);
#pragma GCC unroll 16
	for (int i = 16; i < 32; i++)
		MD5_STEP(c ^ (d & (b ^ c)), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
	for (int i = 32; i < 48; i++)
		MD5_STEP(b ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
	for (int i = 48; i < 64; i++)
		MD5_STEP(c ^ (b | ~d), i, (7 * i) & 15);

	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

#undef MD5_STEP

} // namespace

void MD5Init(MD5Context_t *ctx)
{
	ctx->buf[0] = 0x67452301u;
	ctx->buf[1] = 0xefcdab89u;
	ctx->buf[2] = 0x98badcfeu;
	ctx->buf[3] = 0x10325476u;
	ctx->bits[0] = 0;
	ctx->bits[1] = 0;
}

void MD5Update(MD5Context_t *ctx, const byte *buf, dword len)
{
	dword used = (ctx->bits[0] >> 3) & 0x3F; /* bytes already waiting in ctx->in */
	dword lo = ctx->bits[0] + (len << 3);

	if (lo < ctx->bits[0])
		ctx->bits[1]++; /* carry into the high word */
	ctx->bits[0] = lo;
	ctx->bits[1] += len >> 29;

	if (!buf || !len)
		return;

	if (used)
	{
		dword room = 64 - used;
		if (len < room)
		{
			memcpy(ctx->in + used, buf, len);
			return;
		}
		memcpy(ctx->in + used, buf, room);
		md5_transform(ctx->buf, ctx->in);
		buf += room;
		len -= room;
	}

	while (len >= 64)
	{
		md5_transform(ctx->buf, buf);
		buf += 64;
		len -= 64;
	}

	if (len)
		memcpy(ctx->in, buf, len);
}

void MD5Final(byte digest[16], MD5Context_t *ctx)
{
	dword used = (ctx->bits[0] >> 3) & 0x3F;
	byte lenbytes[8];

	BR_PutLE32(lenbytes, ctx->bits[0]);
	BR_PutLE32(lenbytes + 4, ctx->bits[1]);

	/* one 0x80 byte, zeros up to 56 mod 64, then the 64-bit bit count */
	ctx->in[used++] = 0x80;
	if (used > 56)
	{
		memset(ctx->in + used, 0, 64 - used);
		md5_transform(ctx->buf, ctx->in);
		used = 0;
	}
	memset(ctx->in + used, 0, 56 - used);
	memcpy(ctx->in + 56, lenbytes, 8);
	md5_transform(ctx->buf, ctx->in);

	for (int i = 0; i < 4; i++)
		BR_PutLE32(digest + i * 4, ctx->buf[i]);

	memset(ctx, 0, sizeof(*ctx));
}

/* ----------------------------------------------------------- name hash --- */

dword Com_HashKey(const char *string, dword hashSize)
{
	dword hash = 0;

	if (!string || !hashSize)
		return 0;

	for (dword i = 0; string[i]; i++)
	{
		/* the folded character counts as a signed byte: bytes above 127 subtract */
		signed char ch = (signed char)Q_tolower(string[i]);
		hash = (hash + i) * 37u + (dword)(int)ch;
	}

	return hash % hashSize;
}
