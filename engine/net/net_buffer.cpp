/*
 * net_buffer.cpp - the bit buffer that every message is written and read through.
 * Values are packed least significant bit first, without alignment. A write or
 * read that does not fit sets the sticky overflow flag; reads then give 0.
 * Fields move as little-endian words and runs as 16- or 32-byte pieces, but
 * never through a byte at or past BitByte(nDataBits): the memory behind a
 * buffer may end right there.
 */
#include "net_buffer.h"
#include "com_state.h"
#include "system.h"

#include <immintrin.h>
#include <math.h>
#include <string.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word access below assumes a little-endian host"
#endif

static char bf_string[BF_MAX_STRING];

static constexpr uint32_t low_mask(int numbits)
{
	return numbits >= 32 ? 0xFFFFFFFFu : (1u << numbits) - 1;
}

static constexpr uint32_t keep_mask(int s, int n)
{
	return low_mask(s) | (s + n > 31 ? 0u : ~low_mask(s + n));
}

/* row s of BitWriteMasks: the masks of fields of 0..32 bits at bit s */
#define KEEP_ROW(s)                                                                                   \
	{                                                                                                 \
		keep_mask(s, 0), keep_mask(s, 1), keep_mask(s, 2), keep_mask(s, 3), keep_mask(s, 4),          \
			keep_mask(s, 5), keep_mask(s, 6), keep_mask(s, 7), keep_mask(s, 8), keep_mask(s, 9),      \
			keep_mask(s, 10), keep_mask(s, 11), keep_mask(s, 12), keep_mask(s, 13), keep_mask(s, 14), \
			keep_mask(s, 15), keep_mask(s, 16), keep_mask(s, 17), keep_mask(s, 18), keep_mask(s, 19), \
			keep_mask(s, 20), keep_mask(s, 21), keep_mask(s, 22), keep_mask(s, 23), keep_mask(s, 24), \
			keep_mask(s, 25), keep_mask(s, 26), keep_mask(s, 27), keep_mask(s, 28), keep_mask(s, 29), \
			keep_mask(s, 30), keep_mask(s, 31), keep_mask(s, 32)                                      \
	}

const uint32_t BitWriteMasks[32][33] = {
	KEEP_ROW(0),
	KEEP_ROW(1),
	KEEP_ROW(2),
	KEEP_ROW(3),
	KEEP_ROW(4),
	KEEP_ROW(5),
	KEEP_ROW(6),
	KEEP_ROW(7),
	KEEP_ROW(8),
	KEEP_ROW(9),
	KEEP_ROW(10),
	KEEP_ROW(11),
	KEEP_ROW(12),
	KEEP_ROW(13),
	KEEP_ROW(14),
	KEEP_ROW(15),
	KEEP_ROW(16),
	KEEP_ROW(17),
	KEEP_ROW(18),
	KEEP_ROW(19),
	KEEP_ROW(20),
	KEEP_ROW(21),
	KEEP_ROW(22),
	KEEP_ROW(23),
	KEEP_ROW(24),
	KEEP_ROW(25),
	KEEP_ROW(26),
	KEEP_ROW(27),
	KEEP_ROW(28),
	KEEP_ROW(29),
	KEEP_ROW(30),
	KEEP_ROW(31),
};

const uint32_t ExtraMasks[32] = {
	low_mask(0),
	low_mask(1),
	low_mask(2),
	low_mask(3),
	low_mask(4),
	low_mask(5),
	low_mask(6),
	low_mask(7),
	low_mask(8),
	low_mask(9),
	low_mask(10),
	low_mask(11),
	low_mask(12),
	low_mask(13),
	low_mask(14),
	low_mask(15),
	low_mask(16),
	low_mask(17),
	low_mask(18),
	low_mask(19),
	low_mask(20),
	low_mask(21),
	low_mask(22),
	low_mask(23),
	low_mask(24),
	low_mask(25),
	low_mask(26),
	low_mask(27),
	low_mask(28),
	low_mask(29),
	low_mask(30),
	low_mask(31),
};

#undef KEEP_ROW

/* true when numbits more bits lie between the cursor and the limit */
static inline qboolean bits_fit(const sizebuf_t *bf, int numbits)
{
	return bf->iCurBit >= 0 && (int64_t)bf->iCurBit + numbits <= (int64_t)bf->nDataBits;
}

/*
 * Raw field access for a field known to lie below the limit. The field spans
 * at most five bytes; a whole 64-bit window is moved when eight bytes exist
 * from the first one, otherwise only the bytes the field touches.
 */
static inline uint32_t peek_bits(const sizebuf_t *bf, int bitpos, int numbits)
{
	const byte *p = bf->pData + (bitpos >> 3);
	const int shift = bitpos & 7;
	const int total = BitByte(bf->nDataBits) - (bitpos >> 3);
	uint64_t window = 0;

	if (total >= 8)
	{
		memcpy(&window, p, 8);
	}
	else
	{
		int need = (shift + numbits + 7) >> 3;
		for (int i = 0; i < need; i++)
			window |= (uint64_t)p[i] << (i * 8);
	}
	return (uint32_t)(window >> shift) & low_mask(numbits);
}

static inline void poke_bits(sizebuf_t *bf, int bitpos, uint32_t value, int numbits)
{
	byte *p = bf->pData + (bitpos >> 3);
	const int shift = bitpos & 7;
	const int total = BitByte(bf->nDataBits) - (bitpos >> 3);
	const uint64_t mask = (uint64_t)low_mask(numbits) << shift;
	const uint64_t bits = (uint64_t)(value & low_mask(numbits)) << shift;
	uint64_t window = 0;

	if (total >= 8)
	{
		memcpy(&window, p, 8);
		window = (window & ~mask) | bits;
		memcpy(p, &window, 8);
	}
	else
	{
		int need = (shift + numbits + 7) >> 3;
		for (int i = 0; i < need; i++)
			window |= (uint64_t)p[i] << (i * 8);
		window = (window & ~mask) | bits;
		for (int i = 0; i < need; i++)
			p[i] = (byte)(window >> (i * 8));
	}
}

/*
 * Loads the word holding the cursor into uCurWord where that word lies inside
 * the buffer, so the first field written there finds it kept. It is only a
 * guess: a place that skips this makes that field slower, never wrong.
 */
static void keep_cursor_word(sizebuf_t *bf)
{
	const int64_t at = (int64_t)(bf->iCurBit >> 6) * 8;

	if (bf->iCurBit >= 0 && at + 8 <= ((int64_t)bf->nDataBits + 7) >> 3)
		memcpy(&bf->uCurWord, bf->pData + at, 8);
}

/* the tables are constant; start-up still calls this before any buffer is used */
void BF_InitMasks(void)
{
}

void BF_InitExt(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes, int nMaxBits)
{
	bf->pDebugName = pDebugName;
	bf->pData = (byte *)pData;
	bf->iCurBit = 0;
	bf->bOverflow = false;
	bf->nDataBits = nMaxBits == -1 ? nBytes << 3 : nMaxBits;
	bf->uCurWord = 0;
	keep_cursor_word(bf);
}

void BF_StartWriting(sizebuf_t *bf, void *pData, int nBytes, int iStartBit, int nBits)
{
	bf->pDebugName = "Unnamed";
	bf->pData = (byte *)pData;
	bf->iCurBit = iStartBit < 0 ? 0 : iStartBit;
	bf->bOverflow = false;
	bf->nDataBits = nBits == -1 ? nBytes << 3 : nBits;
	bf->uCurWord = 0;
	keep_cursor_word(bf);
}

void BF_Clear(sizebuf_t *bf)
{
	bf->iCurBit = 0;
	bf->bOverflow = false;
	keep_cursor_word(bf);
}

void BF_SeekToBit(sizebuf_t *bf, int bitPos)
{
	bf->iCurBit = bitPos < 0 ? 0 : bitPos; /* a cursor below 0 would index before pData */
	keep_cursor_word(bf);
}

void BF_SeekToByte(sizebuf_t *bf, int bytePos)
{
	BF_SeekToBit(bf, bytePos < 0 ? 0 : bytePos << 3);
}

qboolean BF_CheckOverflow(sizebuf_t *bf)
{
	Assert(bf);

	if (bf->iCurBit > bf->nDataBits)
		bf->bOverflow = true;
	return bf->bOverflow;
}

/* copies the bits behind the removed stretch down over it; the buffer's own
 * flag does not blank the copy */
void BF_ExciseBits(sizebuf_t *bf, int startbit, int bitstoremove)
{
	if (startbit < 0 || bitstoremove < 0 || startbit > bf->nDataBits - bitstoremove)
	{
		bf->bOverflow = true;
		return;
	}

	int src = startbit + bitstoremove;
	int dst = startbit;
	int left = bf->nDataBits - src;

	/* dst < src: each piece is read before any bit at or past it is written */
	while (left > 0)
	{
		int n = left < 32 ? left : 32;
		poke_bits(bf, dst, peek_bits(bf, src, n), n);
		src += n;
		dst += n;
		left -= n;
	}

	bf->nDataBits -= bitstoremove;
	bf->iCurBit = startbit;
	keep_cursor_word(bf);
}

short BF_BigShort(short swap)
{
	int s = swap;
	int r = (s >> 8) | (int)((unsigned)s << 8);
	return (short)(int16_t)(uint16_t)r;
}

void BF_WriteOneBit(sizebuf_t *bf, int nValue)
{
	if (!bf->bOverflow && BF_FieldRoom(bf, 128))
	{
		BF_PutField(bf, nValue != 0, 1); /* keeps the word the next field starts from */
		return;
	}
	if (!bits_fit(bf, 1))
	{
		bf->bOverflow = true;
		return;
	}
	if (bf->bOverflow)
		return;

	byte *p = bf->pData + (bf->iCurBit >> 3);
	byte bit = (byte)(1u << (bf->iCurBit & 7));
	if (nValue)
		*p |= bit;
	else
		*p &= (byte)~bit;
	bf->iCurBit++;
}

void BF_WriteUBitLongSlow(sizebuf_t *bf, uint32_t curData, int numbits)
{
	if (numbits <= 0)
		return;
	if (numbits > 32 || !bits_fit(bf, numbits))
	{
		bf->bOverflow = true;
		bf->iCurBit = bf->nDataBits;
		return;
	}

	poke_bits(bf, bf->iCurBit, curData, numbits);
	bf->iCurBit += numbits;
}

void BF_WriteSBitLongSlow(sizebuf_t *bf, int data, int numbits)
{
	if (numbits <= 0)
		return; /* no room even for the sign */
	if (numbits <= 32 && !bf->bOverflow && bits_fit(bf, numbits))
	{
		/* both parts fit and the sign bit is not held back by the flag:
		 * one field with the sign on top */
		uint32_t sign = data < 0 ? 1u << (numbits - 1) : 0;
		poke_bits(bf, bf->iCurBit, ((uint32_t)data & low_mask(numbits - 1)) | sign, numbits);
		bf->iCurBit += numbits;
		return;
	}
	if (data < 0)
	{
		BF_WriteUBitLongExt(bf, (uint32_t)data & 0x7FFFFFFFu, numbits - 1, true);
		BF_WriteOneBit(bf, 1);
	}
	else
	{
		BF_WriteUBitLongExt(bf, (uint32_t)data, numbits - 1, true);
		BF_WriteOneBit(bf, 0);
	}
}

void BF_WriteBitLong(sizebuf_t *bf, uint32_t data, int numbits, qboolean bSigned)
{
	if (bSigned)
		BF_WriteSBitLong(bf, (int)data, numbits);
	else
		BF_WriteUBitLongExt(bf, data, numbits, true);
}

void BF_WriteChar(sizebuf_t *bf, int val) { BF_WriteSBitLong(bf, val, 8); }
void BF_WriteByte(sizebuf_t *bf, int val) { BF_WriteUBitLongExt(bf, (uint32_t)val, 8, true); }
void BF_WriteShort(sizebuf_t *bf, int val) { BF_WriteSBitLong(bf, val, 16); }
void BF_WriteWord(sizebuf_t *bf, int val) { BF_WriteUBitLongExt(bf, (uint32_t)val, 16, true); }
void BF_WriteLong(sizebuf_t *bf, int val) { BF_WriteSBitLong(bf, val, 32); }

void BF_WriteFloat(sizebuf_t *bf, float val)
{
	BF_WriteBits(bf, &val, 32);
}

void BF_WriteBitFloat(sizebuf_t *bf, float val)
{
	uint32_t bits;
	memcpy(&bits, &val, 4);
	BF_WriteUBitLongExt(bf, bits, 32, true);
}

void BF_WriteBitAngle(sizebuf_t *bf, float fAngle, int numbits)
{
	if (numbits <= 0 || numbits > 32)
	{
		bf->bOverflow = true;
		return;
	}

	float a = fAngle; /* fmod is exact: an angle already in [0, 360) is its own remainder */
	if (!(a >= 0.0f && a < 360.0f))
	{
		a = (float)fmod((double)fAngle, 360.0);
		if (a < 0.0f)
			a += 360.0f;
	}

	double scaled = (double)a * (double)(1ull << numbits) / 360.0;
	uint64_t v = scaled > 0.0 ? (uint64_t)scaled : 0; /* NaN and negatives give 0 */
	BF_WriteUBitLongExt(bf, (uint32_t)(v & low_mask(numbits)), numbits, true);
}

/* truncation toward zero that keeps out-of-range and NaN inputs defined */
static int trunc_to_int(float x)
{
	if (!(x > -2147483648.0f))
		return x != x ? 0 : INT32_MIN;
	if (!(x < 2147483648.0f))
		return INT32_MAX;
	return (int)x;
}

void BF_WriteCoord(sizebuf_t *bf, float val)
{
	float scale = (com.features & FEATURE_BIG_WORLD) ? 2.0f : 8.0f;
	BF_WriteSBitLong(bf, trunc_to_int(val * scale), 16);
}

void BF_WriteVec3Coord(sizebuf_t *bf, const float *fa)
{
	BF_WriteCoord(bf, fa[0]);
	BF_WriteCoord(bf, fa[1]);
	BF_WriteCoord(bf, fa[2]);
}

/*
 * Whole bytes of a run at a bit offset of 1..7. Each 64-bit lane of a piece
 * is put together from two loads one byte apart, shifted toward each other:
 * where both cover a bit they carry the same bit, so an OR joins them. Every
 * piece stays inside the run's own bytes: 32-byte pieces where the processor
 * has them (checked at start-up), then 16-byte ones, and a run that is not a
 * multiple of 16 bytes ends with a 16-byte piece that overlaps the one before
 * it and stores the same bytes again.
 */
static bool cpu_has_avx2(void)
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2");
}

static const bool bf_wide_pieces = cpu_has_avx2();

/* d[0..15] from src[-1..15] */
static inline void put_piece(byte *d, const byte *src, __m128i up, __m128i down)
{
	__m128i a = _mm_loadu_si128((const __m128i *)src);
	__m128i b = _mm_loadu_si128((const __m128i *)(src - 1));
	_mm_storeu_si128((__m128i *)d, _mm_or_si128(_mm_sll_epi64(a, up), _mm_srl_epi64(b, down)));
}

/* p[0..15] from s[0..16] */
static inline void get_piece(byte *p, const byte *s, __m128i down, __m128i up)
{
	__m128i a = _mm_loadu_si128((const __m128i *)s);
	__m128i b = _mm_loadu_si128((const __m128i *)(s + 1));
	_mm_storeu_si128((__m128i *)p, _mm_or_si128(_mm_srl_epi64(a, down), _mm_sll_epi64(b, up)));
}

/*
 * The 32-byte pieces take the shift as a constant, one copy per offset:
 * with the count in a register the shifts run at half the speed or worse on
 * some processors.
 */
template <int SHIFT>
__attribute__((target("avx2"))) static inline void put_wide_piece(byte *d, const byte *src)
{
	__m256i a = _mm256_loadu_si256((const __m256i *)src);
	__m256i b = _mm256_loadu_si256((const __m256i *)(src - 1));
	_mm256_storeu_si256((__m256i *)d, _mm256_or_si256(_mm256_slli_epi64(a, SHIFT), _mm256_srli_epi64(b, 8 - SHIFT)));
}

template <int SHIFT>
__attribute__((target("avx2"))) static inline void get_wide_piece(byte *p, const byte *s)
{
	__m256i a = _mm256_loadu_si256((const __m256i *)s);
	__m256i b = _mm256_loadu_si256((const __m256i *)(s + 1));
	_mm256_storeu_si256((__m256i *)p, _mm256_or_si256(_mm256_srli_epi64(a, SHIFT), _mm256_slli_epi64(b, 8 - SHIFT)));
}

/* d[k..k + 31] from p[k - 1..k + 31], from k = 1 while k + 32 <= whole, two
 * to a step; the first k left to do */
template <int SHIFT>
__attribute__((target("avx2"))) static int put_wide_pieces(byte *d, const byte *p, int whole)
{
	int k = 1;
	for (; k + 64 <= whole; k += 64)
	{
		put_wide_piece<SHIFT>(d + k, p + k);
		put_wide_piece<SHIFT>(d + k + 32, p + k + 32);
	}
	if (k + 32 <= whole)
	{
		put_wide_piece<SHIFT>(d + k, p + k);
		k += 32;
	}
	return k;
}

/* p[k..k + 31] from s[k..k + 32], from k = 0 while k + 32 <= whole, two to
 * a step; the first k left to do */
template <int SHIFT>
__attribute__((target("avx2"))) static int get_wide_pieces(byte *p, const byte *s, int whole)
{
	int k = 0;
	for (; k + 64 <= whole; k += 64)
	{
		get_wide_piece<SHIFT>(p + k, s + k);
		get_wide_piece<SHIFT>(p + k + 32, s + k + 32);
	}
	if (k + 32 <= whole)
	{
		get_wide_piece<SHIFT>(p + k, s + k);
		k += 32;
	}
	return k;
}

typedef int (*wide_pieces_t)(byte *to, const byte *from, int whole);

/* by bit offset; at offset 0 a run is a plain copy */
static const wide_pieces_t put_wide_by_shift[8] = { NULL,
	put_wide_pieces<1>, put_wide_pieces<2>, put_wide_pieces<3>, put_wide_pieces<4>,
	put_wide_pieces<5>, put_wide_pieces<6>, put_wide_pieces<7> };
static const wide_pieces_t get_wide_by_shift[8] = { NULL,
	get_wide_pieces<1>, get_wide_pieces<2>, get_wide_pieces<3>, get_wide_pieces<4>,
	get_wide_pieces<5>, get_wide_pieces<6>, get_wide_pieces<7> };

/* d[0..whole] takes the whole bytes p[0..whole - 1] shifted up by shift bits;
 * the low bits of d[0] and the high bits of d[whole] stay */
static void write_shifted(byte *d, const byte *p, int whole, int shift)
{
	const uint32_t below = (1u << shift) - 1;

	d[0] = (byte)((d[0] & below) | (p[0] << shift));
	d[whole] = (byte)((d[whole] & ~below) | (p[whole - 1] >> (8 - shift)));

	if (whole < 17)
	{
		for (int k = 1; k < whole; k++)
			d[k] = (byte)((p[k] << shift) | (p[k - 1] >> (8 - shift)));
		return;
	}

	const __m128i up = _mm_cvtsi32_si128(shift), down = _mm_cvtsi32_si128(8 - shift);
	int k = bf_wide_pieces ? put_wide_by_shift[shift](d, p, whole) : 1;
	for (; k < whole - 16; k += 16)
		put_piece(d + k, p + k, up, down);
	put_piece(d + whole - 16, p + whole - 16, up, down);
}

/* p[0..whole - 1] takes the bits from bit shift of s[0..whole] */
static void read_shifted(byte *p, const byte *s, int whole, int shift)
{
	if (whole < 16)
	{
		for (int k = 0; k < whole; k++)
			p[k] = (byte)((s[k] >> shift) | (s[k + 1] << (8 - shift)));
		return;
	}

	const __m128i down = _mm_cvtsi32_si128(shift), up = _mm_cvtsi32_si128(8 - shift);
	int k = bf_wide_pieces ? get_wide_by_shift[shift](p, s, whole) : 0;
	for (; k < whole - 16; k += 16)
		get_piece(p + k, s + k, down, up);
	get_piece(p + whole - 16, s + whole - 16, down, up);
}

/*
 * A run moves as 32-bit pieces while 32 or more bits remain, then bytes, then
 * the rest; the piece sizes do not depend on the memory address, so a run that
 * does not fit fails the same way everywhere. The whole bytes of a run that
 * fits are copied directly (shifted at a bit offset), which puts the same
 * bits on the wire.
 */
qboolean BF_WriteBits(sizebuf_t *bf, const void *pData, int nBits)
{
	const byte *p = (const byte *)pData;

	if (nBits >= 8 && bits_fit(bf, nBits))
	{
		/* the whole bytes of a run that fits: a copy, or at a bit offset each
		 * byte split over two; the last of those lies below the limit, since
		 * it holds the run's last bits */
		int whole = nBits >> 3;
		int shift = bf->iCurBit & 7;
		byte *d = bf->pData + (bf->iCurBit >> 3);

		if (!shift)
			memcpy(d, p, whole);
		else
			write_shifted(d, p, whole, shift);
		bf->iCurBit += whole << 3;
		p += whole;
		nBits &= 7;
		keep_cursor_word(bf);
	}

	while (nBits >= 32)
	{
		uint32_t w;
		memcpy(&w, p, 4);
		BF_WriteUBitLongExt(bf, w, 32, true);
		p += 4;
		nBits -= 32;
	}
	while (nBits >= 8)
	{
		BF_WriteUBitLongExt(bf, *p++, 8, true);
		nBits -= 8;
	}
	if (nBits > 0)
		BF_WriteUBitLongExt(bf, *p, nBits, true);

	return !bf->bOverflow;
}

qboolean BF_WriteBytes(sizebuf_t *bf, const void *pBuf, int nBytes)
{
	return BF_WriteBits(bf, pBuf, nBytes << 3);
}

qboolean BF_WriteString(sizebuf_t *bf, const char *pStr)
{
	if (!pStr)
	{
		BF_WriteByte(bf, 0);
		return !bf->bOverflow;
	}
	return BF_WriteBits(bf, pStr, (int)(strlen(pStr) + 1) << 3);
}

int BF_ReadOneBit(sizebuf_t *bf)
{
	if (!bits_fit(bf, 1))
	{
		bf->bOverflow = true;
		return 0;
	}
	if (bf->bOverflow)
		return 0;

	int bit = (bf->pData[bf->iCurBit >> 3] >> (bf->iCurBit & 7)) & 1;
	bf->iCurBit++;
	return bit;
}

uint32_t BF_ReadUBitLongSlow(sizebuf_t *bf, int numbits)
{
	/* the end of a message reads as a zero byte, so a last byte that is only
	 * partly used ends a string or a byte run cleanly */
	if (numbits == 8)
	{
		int left = bf->nDataBits - bf->iCurBit;
		if (left >= 0 && left <= 7)
			return 0;
	}

	if (numbits <= 0)
		return 0;
	if (numbits > 32 || !bits_fit(bf, numbits))
	{
		bf->bOverflow = true;
		bf->iCurBit = bf->nDataBits;
		return 0;
	}

	uint32_t v = peek_bits(bf, bf->iCurBit, numbits);
	bf->iCurBit += numbits;
	return v;
}

uint32_t BF_ReadBitLong(sizebuf_t *bf, int numbits, qboolean bSigned)
{
	if (bSigned)
		return (uint32_t)BF_ReadSBitLong(bf, numbits);
	return BF_ReadUBitLong(bf, numbits);
}

int BF_ReadSBitLongSlow(sizebuf_t *bf, int numbits)
{
	if (numbits <= 0)
		return 0;
	if (numbits <= 32 && !bf->bOverflow && bits_fit(bf, numbits))
	{
		/* the same as the two reads below when both fit and no flag is set */
		uint32_t v = peek_bits(bf, bf->iCurBit, numbits);
		bf->iCurBit += numbits;
		uint32_t r = v & low_mask(numbits - 1);
		if (v >> (numbits - 1))
			return (int)((int64_t)r - ((int64_t)1 << (numbits - 1)));
		return (int)r;
	}

	uint32_t r = BF_ReadUBitLong(bf, numbits - 1);

	if (!bits_fit(bf, 1))
	{
		bf->bOverflow = true;
		return (int)r;
	}
	if (BF_ReadOneBit(bf))
		return (int)((int64_t)r - ((int64_t)1 << (numbits - 1)));
	return (int)r;
}

int BF_ReadChar(sizebuf_t *bf) { return BF_ReadSBitLong(bf, 8); }
int BF_ReadByte(sizebuf_t *bf) { return (int)BF_ReadUBitLong(bf, 8); }
int BF_ReadShort(sizebuf_t *bf) { return BF_ReadSBitLong(bf, 16); }
int BF_ReadWord(sizebuf_t *bf) { return (int)BF_ReadUBitLong(bf, 16); }
int BF_ReadLong(sizebuf_t *bf) { return BF_ReadSBitLong(bf, 32); }

float BF_ReadFloat(sizebuf_t *bf)
{
	float f = 0.0f;
	BF_ReadBits(bf, &f, 32);
	return f;
}

float BF_ReadBitFloat(sizebuf_t *bf)
{
	if (!bits_fit(bf, 32))
	{
		bf->bOverflow = true;
		return 0.0f;
	}
	if (bf->bOverflow)
		return 0.0f;

	uint32_t bits = BF_ReadUBitLong(bf, 32);
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

float BF_ReadBitAngle(sizebuf_t *bf, int numbits)
{
	if (numbits <= 0 || numbits > 32)
	{
		bf->bOverflow = true;
		return 0.0f;
	}

	float step = 360.0f / (float)(1ull << numbits);
	float x = (float)BF_ReadUBitLong(bf, numbits) * step;
	if (x > 180.0f)
		x -= 360.0f;
	return x;
}

float BF_ReadCoord(sizebuf_t *bf)
{
	float scale = (com.features & FEATURE_BIG_WORLD) ? 0.5f : 0.125f;
	return (float)BF_ReadSBitLong(bf, 16) * scale;
}

void BF_ReadVec3Coord(sizebuf_t *bf, float *fa)
{
	fa[0] = BF_ReadCoord(bf);
	fa[1] = BF_ReadCoord(bf);
	fa[2] = BF_ReadCoord(bf);
}

qboolean BF_ReadBits(sizebuf_t *bf, void *pOutData, int nBits)
{
	byte *p = (byte *)pOutData;

	if (nBits >= 8 && bits_fit(bf, nBits))
	{
		/* as in BF_WriteBits: the bytes read lie below the limit */
		int whole = nBits >> 3;
		int shift = bf->iCurBit & 7;
		const byte *s = bf->pData + (bf->iCurBit >> 3);

		if (!shift)
			memcpy(p, s, whole);
		else
			read_shifted(p, s, whole, shift);
		bf->iCurBit += whole << 3;
		p += whole;
		nBits &= 7;
	}

	while (nBits >= 32)
	{
		uint32_t w = BF_ReadUBitLong(bf, 32);
		memcpy(p, &w, 4);
		p += 4;
		nBits -= 32;
	}
	while (nBits >= 8)
	{
		*p++ = (byte)BF_ReadUBitLong(bf, 8);
		nBits -= 8;
	}
	if (nBits > 0)
		*p = (byte)BF_ReadUBitLong(bf, nBits);

	return !bf->bOverflow;
}

qboolean BF_ReadBytes(sizebuf_t *bf, void *pOut, int nBytes)
{
	return BF_ReadBits(bf, pOut, nBytes << 3);
}

char *BF_ReadStringExt(sizebuf_t *bf, qboolean bLine)
{
	int l = 0;

	while (l < BF_MAX_STRING - 1)
	{
		int c = (int)BF_ReadUBitLong(bf, 8);
		if (c == 0 || (bLine && c == '\n'))
			break;
		bf_string[l++] = c == '%' ? '.' : (char)c; /* a '%' must never reach a format */
	}
	bf_string[l] = '\0';
	return bf_string;
}
