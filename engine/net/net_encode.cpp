/*
 * net_encode.cpp - the delta field codec and the message encoders of the six
 * networked records. A message is one change bit per table entry in table
 * order, each set bit followed by the field's value; it has no length, so both
 * sides must hold the same table. Every number reaches the wire through
 * Delta_ConvertValue, so each input has one defined result. No state here.
 */
#include <limits.h>
#include <math.h>
#include <string.h>
#include <immintrin.h>

#include "net_encode.h"
#include "net_delta_local.h"
#include "protocol.h"
#include "system.h"
#include "host_error.h"
#include "orvo_limits.h"
#include "gameinfo.h"

/* the fixed table order (Delta_FindStructByIndex) */
enum
{
	TABLE_EVENT = 0,
	TABLE_MOVEVARS,
	TABLE_USERCMD,
	TABLE_CLIENTDATA,
	TABLE_WEAPONDATA,
	TABLE_ENTITY,
	TABLE_ENTITY_PLAYER,
	TABLE_ENTITY_CUSTOM,
};

int32_t Delta_ConvertValue(delta_conv_t rule, double value)
{
	switch (rule)
	{
	case DELTA_CONV_FLOAT:
		if (!(value > -2147483649.0 && value < 2147483648.0)) /* NaN fails both */
			return INT_MIN;
		return (int32_t)value;
	case DELTA_CONV_SCALED_INT:
	{
		if (!isfinite(value))
			return 0;
		/* the low 32 bits of the truncated value, for every magnitude */
		double low = fmod(trunc(value), 4294967296.0);
		if (low < 0.0)
			low += 4294967296.0;
		return (int32_t)(uint32_t)low;
	}
	}
	return 0;
}

int Delta_ClampIntegerField(int iValue, qboolean bSigned, int bits)
{
	if (bits > 16)
		return iValue;
	if (bits < 1)
		return 0; /* nothing fits in no bits */
	if (bSigned)
	{
		int v = (int16_t)(iValue & 0xFFFF);
		int lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
		return v < lo ? lo : v > hi ? hi
									: v;
	}
	int v = iValue & 0xFFFF;
	int hi = (1 << bits) - 1;
	return v > hi ? hi : v;
}

static inline float get_float(const byte *base, const delta_t *f)
{
	float v;
	memcpy(&v, base + f->offset, sizeof(v));
	return v;
}

static inline uint32_t get_bits32(const byte *base, const delta_t *f)
{
	uint32_t v;
	memcpy(&v, base + f->offset, sizeof(v));
	return v;
}

/* the integer of a DT_BYTE, DT_SHORT or DT_INTEGER entry as its type reads it */
static inline int get_integer(const byte *base, const delta_t *f)
{
	qboolean sign = (f->flags & DT_SIGNED) != 0;
	int v;

	if (f->flags & DT_BYTE)
		v = sign ? (int)(int8_t)base[f->offset] : (int)base[f->offset];
	else if (f->flags & DT_SHORT)
	{
		uint16_t s;
		memcpy(&s, base + f->offset, sizeof(s));
		v = sign ? (int)(int16_t)s : (int)s;
	}
	else
		v = (int)get_bits32(base, f);
	return Delta_ClampIntegerField(v, sign, f->bits);
}

/* the integer put on the wire for an integer entry: scaled when the multiplier asks */
static inline int32_t integer_on_wire(const delta_t *f, int v)
{
	if (f->multiplier == 1.0f)
		return v;
	return Delta_ConvertValue(DELTA_CONV_SCALED_INT, (double)(uint32_t)v * (double)f->multiplier);
}

static inline double round_hundredths(float t)
{
	return round((double)(t * 100.0f)); /* halves away from zero */
}

static inline float timewindow_big(const delta_t *f, float value, float timebase)
{
	if (f->multiplier == 1.0f)
		return timebase - value;
	return timebase * f->multiplier - value * f->multiplier;
}

/* the type test order of compare, write and read */
#define DT_INTEGERS (DT_BYTE | DT_SHORT | DT_INTEGER)

static inline qboolean field_unchanged(const delta_t *f, const byte *from, const byte *to, float timebase)
{
	int flags = f->flags;

	if (f->bInactive)
		return true;
	if (flags & DT_INTEGERS)
	{
		int a = get_integer(from, f), b = get_integer(to, f);
		if (f->multiplier != 1.0f)
			return integer_on_wire(f, a) == integer_on_wire(f, b);
		return a == b;
	}
	if (flags & (DT_FLOAT | DT_ANGLE))
		return get_bits32(from, f) == get_bits32(to, f); /* 0.0 and -0.0 differ */
	if (flags & DT_TIMEWINDOW_8)
	{
		/* the same finite time gives the same difference without the rounding */
		if (get_bits32(from, f) == get_bits32(to, f) && isfinite(get_float(to, f) * 100.0f) && isfinite(timebase * 100.0f))
			return true;
		double base = round_hundredths(timebase);
		return (float)(base - round_hundredths(get_float(from, f))) == (float)(base - round_hundredths(get_float(to, f)));
	}
	if (flags & DT_TIMEWINDOW_BIG)
		return timewindow_big(f, get_float(from, f), timebase) == timewindow_big(f, get_float(to, f), timebase);
	if (flags & DT_STRING)
		return !strncmp((const char *)from + f->offset, (const char *)to + f->offset, (size_t)(f->size - 1));
	return true;
}

qboolean Delta_CompareField(delta_t *pField, void *from, void *to, float timebase)
{
	return field_unchanged(pField, (const byte *)from, (const byte *)to, timebase);
}

/* the value of a changed field, after its 1 bit */
static void write_value(sizebuf_t *msg, const delta_t *f, const byte *to, float timebase)
{
	int flags = f->flags;
	qboolean sign = (flags & DT_SIGNED) != 0;

	if (flags & DT_INTEGERS)
		BF_WriteBitLong(msg, (uint32_t)integer_on_wire(f, get_integer(to, f)), f->bits, sign);
	else if (flags & DT_FLOAT)
	{
		int32_t v = Delta_ConvertValue(DELTA_CONV_FLOAT, (double)(get_float(to, f) * f->multiplier));
		BF_WriteBitLong(msg, (uint32_t)v, f->bits, sign);
	}
	else if (flags & DT_ANGLE)
		BF_WriteBitAngle(msg, get_float(to, f), f->bits);
	else if (flags & DT_TIMEWINDOW_8)
	{
		double d = fabs(round_hundredths(timebase) - round_hundredths(get_float(to, f)));
		BF_WriteBitLong(msg, (uint32_t)Delta_ConvertValue(DELTA_CONV_FLOAT, d), f->bits, sign);
	}
	else if (flags & DT_TIMEWINDOW_BIG)
	{
		double d = fabs((double)timewindow_big(f, get_float(to, f), timebase));
		BF_WriteBitLong(msg, (uint32_t)Delta_ConvertValue(DELTA_CONV_FLOAT, d), f->bits, sign);
	}
	else if (flags & DT_STRING)
	{
		const char *s = (const char *)to + f->offset;
		size_t len = strnlen(s, (size_t)(f->size - 1)); /* what the receiver can hold */
		BF_WriteBytes(msg, s, (int)len);
		BF_WriteByte(msg, 0);
	}
}

qboolean Delta_WriteField(sizebuf_t *msg, delta_t *pField, void *from, void *to, float timebase)
{
	if (field_unchanged(pField, (const byte *)from, (const byte *)to, timebase))
	{
		BF_WriteOneBit(msg, 0);
		return false;
	}
	BF_WriteOneBit(msg, 1);
	write_value(msg, pField, (const byte *)to, timebase);
	return true;
}

static inline void put_width(byte *base, const delta_t *f, uint32_t v)
{
	if (f->flags & DT_BYTE)
		base[f->offset] = (byte)v;
	else if (f->flags & DT_SHORT)
	{
		uint16_t s = (uint16_t)v;
		memcpy(base + f->offset, &s, sizeof(s));
	}
	else
		memcpy(base + f->offset, &v, sizeof(v));
}

static inline void put_float(byte *base, const delta_t *f, float v)
{
	memcpy(base + f->offset, &v, sizeof(v));
}

static void copy_text(char *dst, const char *src, int size)
{
	size_t len = strnlen(src, (size_t)(size - 1));
	memmove(dst, src, len);
	dst[len] = '\0';
}

qboolean Delta_ReadField(sizebuf_t *msg, delta_t *pField, void *from, void *to, float timebase)
{
	const delta_t *f = pField;
	const byte *src = (const byte *)from;
	byte *dst = (byte *)to;
	int flags = f->flags;
	qboolean sign = (flags & DT_SIGNED) != 0;

	Assert(f->multiplier != 0.0f);
	if (!BF_ReadOneBit(msg))
	{
		if (flags & DT_BYTE)
			dst[f->offset] = src[f->offset];
		else if (flags & DT_SHORT)
			memmove(dst + f->offset, src + f->offset, 2);
		else if (flags & (DT_INTEGER | DT_FLOAT | DT_ANGLE | DT_TIMEWINDOW_8 | DT_TIMEWINDOW_BIG))
			memmove(dst + f->offset, src + f->offset, 4);
		else if (flags & DT_STRING)
			copy_text((char *)dst + f->offset, (const char *)src + f->offset, f->size);
		return false;
	}

	if (flags & DT_INTEGERS)
	{
		uint32_t v = BF_ReadBitLong(msg, f->bits, sign);
		if (f->multiplier != 1.0f)
			v = (uint32_t)Delta_ConvertValue(DELTA_CONV_SCALED_INT, (double)v / (double)f->multiplier);
		put_width(dst, f, v);
	}
	else if (flags & DT_FLOAT)
	{
		uint32_t v = BF_ReadBitLong(msg, f->bits, sign);
		float n = sign ? (float)(int32_t)v : (float)v;
		put_float(dst, f, n / f->multiplier * f->post_multiplier);
	}
	else if (flags & DT_ANGLE)
		put_float(dst, f, BF_ReadBitAngle(msg, f->bits));
	else if (flags & DT_TIMEWINDOW_8)
	{
		/* the sign of the difference is not carried: the time is taken as after the timebase */
		uint32_t v = BF_ReadBitLong(msg, f->bits, sign);
		float n = sign ? (float)(int32_t)v : (float)v;
		put_float(dst, f, timebase + n / 100.0f);
	}
	else if (flags & DT_TIMEWINDOW_BIG)
	{
		uint32_t v = BF_ReadBitLong(msg, f->bits, sign);
		float n = sign ? (float)(int32_t)v : (float)v;
		put_float(dst, f, timebase + n / f->multiplier);
	}
	else if (flags & DT_STRING)
		copy_text((char *)dst + f->offset, BF_ReadStringExt(msg, false), f->size);
	return true;
}

/* --- message encoders --------------------------------------------------------- */

/* the table of index, or a Host_Error with the writer's text */
static delta_info_t *built_table(int index, const char *caller)
{
	delta_info_t *dt = Delta_FindStructByIndex(index);
	if (!dt || !dt->bInitialized)
	{
		Host_Error("%s: delta not initialized!\n", caller);
		return NULL;
	}
	return dt;
}

/*
 * Most entries of a snapshot are unchanged, and an entry whose type compares
 * its bytes (integers, floats, angles) always compares unchanged when those
 * bytes are equal. A plan is made once per table: the pieces of the record
 * that hold a byte-compared entry, for each 4-byte group of those pieces the
 * entries whose bytes lie in it, and per entry the little the writer needs
 * (offset, deciding bytes, kind, width). A message then compares the pieces
 * and looks only at the entries of groups that differ, plus those of the
 * other types. Pieces are 32 bytes where the processor compares that many at
 * once (checked at start-up), else 16. Plans follow delta_serial, which every
 * change of a table raises.
 */
#define PLAN_CHUNK        16
#define PLAN_WIDE         32
#define PLAN_MAX_CHUNKS   40                    /* records of up to 640 bytes; clientdata_t is the largest */
#define PLAN_BITS         (PLAN_MAX_CHUNKS * 8) /* a bit per 4-byte group of the pieces: 8 a wide piece, 4 a narrow one */
#define PLAN_DIFFER_WORDS (PLAN_BITS / 64)
#define PLAN_WORDS        2 /* entry masks of up to 128 entries; a table holds at most 91 */

/* what an entry's compare and write come down to */
enum
{
	PK_INTEGER, /* DT_BYTE, DT_SHORT, DT_INTEGER with multiplier 1: clamped values decide */
	PK_FLOAT,   /* DT_FLOAT: the bytes decide */
	PK_ANGLE,   /* DT_ANGLE: the bytes decide */
	PK_TIME8,   /* DT_TIMEWINDOW_8: equal finite bytes decide, else the entry's compare */
	PK_OTHER,   /* the rest: compared and written through the entry itself */
};

typedef struct plan_entry_s
{
	int offset;
	uint32_t mask; /* the deciding bytes in a 4-byte load at offset; 0: not byte-compared */
	byte kind;     /* PK_* */
	byte width;    /* bytes the integer is read from */
	byte sign;
	byte shl;   /* 32 - 8 * width: the shift pair that takes the integer from a 4-byte load */
} plan_entry_t; /* bits and multiplier are read from the entry itself */

typedef struct table_plan_s
{
	int serial; /* delta_serial when made; 0: never made */
	const delta_t *fields;
	int numFields;
	size_t size;     /* the record's size */
	qboolean usable; /* false: every entry is looked at one by one */
	qboolean wide;   /* the pieces are PLAN_WIDE bytes, else PLAN_CHUNK */
	qboolean lean;   /* wide pieces, one word of compare bits, at most 64 entries, each byte-compared: write_lean takes its messages */
	int maxBits;     /* the most a message of the table writes after its header, change bits included */
	uint64_t always[PLAN_WORDS];
	int numTimes; /* grouped time windows: equal bytes decide only for a finite time */
	byte times[PLAN_WORDS * 64];
	int numPieces;                         /* pieces that hold a byte-compared entry, in record order, */
	int pieceOffset[PLAN_MAX_CHUNKS];      /* padded to whole blocks of 4 */
	int differWords;                       /* 64-bit words of the compare pass's bits */
	uint64_t group[PLAN_BITS][PLAN_WORDS]; /* by bit of the compare pass: the entries of that 4-byte group */
	plan_entry_t entry[PLAN_WORDS * 64];
} table_plan_t;

static table_plan_t plans[DELTA_NUM_TABLES];

static bool cpu_compares_wide(void)
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

static bool plan_wide_pieces = cpu_compares_wide();

void Delta_SetWideCompare(qboolean on)
{
	plan_wide_pieces = on && cpu_compares_wide();
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
		plans[i].serial = 0;
}

/* bytes that decide a byte-compared type, 0 for the other types */
static int raw_width(int flags)
{
	if (flags & DT_BYTE)
		return 1;
	if (flags & DT_SHORT)
		return 2;
	if (flags & (DT_INTEGER | DT_FLOAT | DT_ANGLE))
		return 4;
	return 0;
}

static plan_entry_t plan_entry(const delta_t *f, size_t size)
{
	plan_entry_t e = {};
	int width = raw_width(f->flags);

	e.offset = f->offset;
	e.sign = (f->flags & DT_SIGNED) != 0;
	e.kind = PK_OTHER;
	if ((f->flags & (DT_INTEGERS | DT_FLOAT | DT_ANGLE | DT_TIMEWINDOW_8)) == DT_TIMEWINDOW_8 && f->offset >= 0 && (size_t)f->offset + 4 <= size)
	{
		e.kind = PK_TIME8;
		width = 4; /* grouped by its bytes where a chunk holds it; a finite time is checked apart */
	}
	e.width = (byte)width;
	/* a byte-compared entry needs a whole chunk under it and a 4-byte load inside the record */
	if (!width || f->offset < 0 || (size_t)f->offset + 4 > size || (size_t)(f->offset / PLAN_CHUNK + 1) * PLAN_CHUNK > size)
		return e;
	if (f->offset / PLAN_CHUNK != (f->offset + width - 1) / PLAN_CHUNK)
		return e;
	e.mask = 0xFFFFFFFFu >> (32 - 8 * width);
	e.shl = (byte)(32 - 8 * width);
	if (e.kind == PK_TIME8)
		return e;
	if ((unsigned)(f->bits - 1) >= 32u)
		e.kind = PK_OTHER; /* a width no field holds: the entry's own compare and write */
	else if (f->flags & (DT_BYTE | DT_SHORT | DT_INTEGER))
		e.kind = f->multiplier == 1.0f ? PK_INTEGER : PK_OTHER; /* scaled ones go through the entry */
	else if (f->flags & DT_FLOAT)
		e.kind = PK_FLOAT;
	else
		e.kind = PK_ANGLE;
	return e;
}

/* the most one entry writes when changed, past its change bit: a string its
   bytes and zero, any other type one field of at most 32 bits (a wider one
   stops the gathered writing before it is written) */
static int entry_max_bits(const delta_t *f)
{
	if ((f->flags & DT_STRING) && !(f->flags & (DT_INTEGERS | DT_FLOAT | DT_ANGLE | DT_TIMEWINDOW_8 | DT_TIMEWINDOW_BIG)))
		return (f->size > 0 ? f->size : 0) * 8 + 8;
	return 32;
}

/*
 * The pieces over the used chunks, in record order. A wide piece starts at the
 * first used chunk it has not yet covered, moved back where it would pass the
 * record's end (a whole chunk lies inside the record, so the piece still holds
 * it); its groups may then repeat the previous piece's, which only sets a bit
 * twice. Pieces come in whole blocks of 4, padded with copies of the last
 * whose bits map to no entry.
 */
static void plan_pieces(table_plan_t *p, const qboolean used[PLAN_MAX_CHUNKS])
{
	int covered = 0; /* bytes below this are in a piece */

	p->wide = plan_wide_pieces && p->size >= PLAN_WIDE;
	for (int c = 0; c < PLAN_MAX_CHUNKS; c++)
	{
		if (!used[c] || c * PLAN_CHUNK + PLAN_CHUNK <= covered)
			continue;
		int at = c * PLAN_CHUNK;
		if (p->wide)
		{
			if ((size_t)at + PLAN_WIDE > p->size)
				at = (int)(p->size - PLAN_WIDE) & ~3;
			covered = at + PLAN_WIDE;
		}
		p->pieceOffset[p->numPieces++] = at;
	}
	for (int pad = p->numPieces; pad % 4; pad++)
		p->pieceOffset[pad] = p->numPieces ? p->pieceOffset[p->numPieces - 1] : 0;
	p->differWords = (p->numPieces * (p->wide ? 8 : 4) + 63) / 64;
}

/* the bit of the compare pass that stands for group j of piece k */
static int pass_bit(const table_plan_t *p, int k, int j)
{
	if (!p->wide)
		return k * 4 + j;
	return k / 4 * 32 + j / 4 * 16 + k % 4 * 4 + j % 4;
}

static __attribute__((noinline)) const table_plan_t *make_plan(table_plan_t *p, const delta_info_t *dt, size_t size)
{
	memset(p, 0, sizeof(*p));
	p->serial = delta_serial;
	p->fields = dt->pFields;
	p->numFields = dt->numFields;
	p->size = size;
	p->usable = size <= PLAN_MAX_CHUNKS * PLAN_CHUNK && dt->numFields <= PLAN_WORDS * 64;
	if (!p->usable)
		return p;

	qboolean used[PLAN_MAX_CHUNKS] = {};
	p->maxBits = dt->numFields;
	for (int i = 0; i < dt->numFields; i++)
	{
		plan_entry_t *e = &p->entry[i];
		*e = plan_entry(&dt->pFields[i], size);
		p->maxBits += entry_max_bits(&dt->pFields[i]);
		if (!e->mask)
			p->always[i >> 6] |= 1ull << (i & 63);
		else
			used[e->offset / PLAN_CHUNK] = true;
		if (e->mask && e->kind == PK_TIME8)
			p->times[p->numTimes++] = (byte)i;
	}
	plan_pieces(p, used);
	p->lean = p->wide && p->differWords == 1 && dt->numFields <= 64 && !p->always[0] && !p->always[1];
	for (int i = 0; i < dt->numFields; i++)
		if (p->entry[i].kind == PK_OTHER)
			p->lean = false;
	const int span = p->wide ? PLAN_WIDE : PLAN_CHUNK;
	for (int i = 0; i < dt->numFields; i++)
	{
		const plan_entry_t *e = &p->entry[i];
		if (!e->mask)
			continue;
		for (int k = 0; k < p->numPieces; k++)
		{
			const int at = p->pieceOffset[k];
			for (int g = at; g < at + span; g += 4)
				if (e->offset < g + 4 && g < e->offset + e->width)
					p->group[pass_bit(p, k, (g - at) / 4)][i >> 6] |= 1ull << (i & 63);
		}
	}
	return p;
}

static inline const table_plan_t *plan_for(int index, const delta_info_t *dt, size_t size)
{
	table_plan_t *p = &plans[index];
	if (p->serial == delta_serial && p->fields == dt->pFields && p->numFields == dt->numFields && p->size == size)
		return p;
	return make_plan(p, dt, size);
}

/* the compare pass over 16-byte pieces: the equal 4-byte groups of 4 pieces
   packed into 16 bits, in the order of the plan's pieces */
static inline void differ_narrow(const table_plan_t *p, const byte *a, const byte *b, uint64_t *differ)
{
	for (int w = 0; w < p->differWords; w++)
	{
		uint64_t acc = 0; /* in a register: a store per block would chain the loop */
		int end = p->numPieces < w * 16 + 16 ? p->numPieces : w * 16 + 16;
		for (int u = w * 16; u < end; u += 4)
		{
			const int *at = &p->pieceOffset[u];
#define CHUNK_EQ(k) _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(a + at[k])), _mm_loadu_si128((const __m128i *)(b + at[k])))
			const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(CHUNK_EQ(0), CHUNK_EQ(1)), _mm_packs_epi32(CHUNK_EQ(2), CHUNK_EQ(3)));
#undef CHUNK_EQ
			const uint64_t same = (uint64_t)(unsigned)_mm_movemask_epi8(packed);
			acc |= (same ^ 0xFFFFu) << ((u & 15) * 4);
		}
		differ[w] = acc;
	}
}

/* the same over 32-byte pieces: the packs work inside each 16-byte half, so
   the 32 bits of 4 pieces k hold group j at bit 16 * (j / 4) + 4 * k + j % 4 */
#define WIDE_TARGET __attribute__((target("avx2,bmi,bmi2")))

WIDE_TARGET static inline uint64_t differ_wide_block(const int *at, const byte *a, const byte *b)
{
#define PIECE_EQ(k) _mm256_cmpeq_epi32(_mm256_loadu_si256((const __m256i *)(a + at[k])), _mm256_loadu_si256((const __m256i *)(b + at[k])))
	const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(PIECE_EQ(0), PIECE_EQ(1)), _mm256_packs_epi32(PIECE_EQ(2), PIECE_EQ(3)));
#undef PIECE_EQ
	return (uint32_t)~_mm256_movemask_epi8(packed);
}

WIDE_TARGET static void differ_wide(const table_plan_t *p, const byte *a, const byte *b, uint64_t *differ)
{
	for (int w = 0; w < p->differWords; w++)
	{
		uint64_t acc = differ_wide_block(&p->pieceOffset[w * 8], a, b);
		if (w * 8 + 4 < p->numPieces)
			acc |= differ_wide_block(&p->pieceOffset[w * 8 + 4], a, b) << 32;
		differ[w] = acc;
	}
}

/* the grouped time windows whose time is not finite: their equal bytes do not decide */
static inline void time_candidates(const table_plan_t *p, const byte *b, qboolean base_finite, uint64_t cand[PLAN_WORDS])
{
	for (int k = 0; k < p->numTimes; k++)
	{
		const int i = p->times[k];
		float v;
		memcpy(&v, b + p->entry[i].offset, 4);
		if (!base_finite || !isfinite(v * 100.0f))
			cand[i >> 6] |= 1ull << (i & 63);
	}
}

/* the entries of the groups that differ, and the grouped time windows whose
   time is not finite */
static inline void candidates_of(const table_plan_t *p, const byte *b, qboolean base_finite, const uint64_t *differ, uint64_t cand[PLAN_WORDS])
{
	for (int w = 0; w < p->differWords; w++)
	{
		uint64_t d = differ[w];
		while (d)
		{
			const uint64_t *g = p->group[w * 64 + __builtin_ctzll(d)];
			d &= d - 1;
			cand[0] |= g[0];
			cand[1] |= g[1];
		}
	}
	time_candidates(p, b, base_finite, cand);
}

/* the entries that may have changed between a and b: those of the groups
   that differ, and those that are never byte-compared */
static inline void candidates(const table_plan_t *p, const byte *a, const byte *b, qboolean base_finite, uint64_t cand[PLAN_WORDS])
{
	uint64_t differ[PLAN_DIFFER_WORDS];

	if (p->wide)
		differ_wide(p, a, b, differ);
	else
		differ_narrow(p, a, b, differ);
	cand[0] = p->always[0];
	cand[1] = p->always[1];
	candidates_of(p, b, base_finite, differ, cand);
}

/* the integer of an entry as its type reads it from the 4 bytes at its offset, clamped to its width */
static inline int plan_integer(const plan_entry_t *e, int bits, uint32_t raw)
{
	const uint32_t up = raw << e->shl;
	const int v = e->sign ? (int)((int32_t)up >> e->shl) : (int)(up >> e->shl);
	return Delta_ClampIntegerField(v, e->sign, bits);
}

/* Delta_ConvertValue(DELTA_CONV_FLOAT, v * multiplier): the truncating
   conversion gives INT_MIN for NaN and every value out of range, as the rule does */
static inline int32_t float_on_wire(float v, float multiplier)
{
	return _mm_cvttsd_si32(_mm_set_sd((double)(v * multiplier)));
}

/* the field of a number as the unsigned or signed writer lays it out, bits in 1..32 */
static inline uint32_t number_field(uint32_t v, qboolean sign, int bits)
{
	if (sign)
		return (v & ((1u << (bits - 1)) - 1)) | (v >> 31 << (bits - 1));
	return v & (0xFFFFFFFFu >> (32 - bits));
}

/* what a byte-compared number whose deciding bytes went from x to y puts on the wire */
enum
{
	DN_SAME,    /* two values past the width clamp alike: unchanged */
	DN_FIELD,   /* *field is the value's field of f->bits bits */
	DN_THROUGH, /* an angle outside [0, 360): written through the buffer */
};

static inline int decided_number(const plan_entry_t *e, const delta_t *f, uint32_t x, uint32_t y, uint32_t *field)
{
	const int bits = f->bits;
	float v;
	uint32_t n;

	memcpy(&v, &y, 4);
	if (e->kind == PK_INTEGER)
	{
		const int vb = plan_integer(e, bits, y);
		if (plan_integer(e, bits, x) == vb)
			return DN_SAME;
		n = (uint32_t)vb;
	}
	else if (e->kind == PK_FLOAT)
		n = (uint32_t)float_on_wire(v, f->multiplier);
	else
	{
		if (!(v >= 0.0f && v < 360.0f))
			return DN_THROUGH;
		/* BF_WriteBitAngle's own steps for an angle it takes as it stands */
		const double scaled = (double)v * (double)(1ull << bits) / 360.0;
		*field = number_field((uint32_t)(scaled > 0.0 ? (uint64_t)scaled : 0), false, bits);
		return DN_FIELD;
	}
	*field = number_field(n, e->sign, bits);
	return DN_FIELD;
}

static inline void write_number(sizebuf_t *msg, uint32_t v, const plan_entry_t *e, int bits)
{
	if (e->sign)
		BF_WriteSBitLong(msg, (int)v, bits);
	else
		BF_WriteUBitLongExt(msg, v, bits, true);
}

/*
 * The pending 0 bits, the 1 bit and a number as one field. Taken only where
 * both writes would take their inline paths (room, no overflow, one field
 * for the signed form), so the buffer ends exactly as after the two.
 */
static inline qboolean put_with_change_bit(sizebuf_t *msg, int pending, uint32_t v, qboolean sign, int bits)
{
	if (bits < 1 || pending + 1 + bits > 32 || msg->bOverflow || !BF_FieldRoom(msg, 256))
		return false;
	BF_PutField(msg, 1u << pending | number_field(v, sign, bits) << (pending + 1), pending + 1 + bits);
	return true;
}

/* the pending 0 bits of the unchanged entries before a changed one, then its 1 bit */
static inline void write_change_bit(sizebuf_t *msg, int pending)
{
	for (; pending >= 32; pending -= 32)
		BF_WriteUBitLongExt(msg, 0, 32, false);
	BF_WriteUBitLongExt(msg, 1u << pending, pending + 1, false);
}

static inline void write_zero_bits(sizebuf_t *msg, int pending)
{
	for (; pending >= 32; pending -= 32)
		BF_WriteUBitLongExt(msg, 0, 32, false);
	if (pending)
		BF_WriteUBitLongExt(msg, 0, pending, false);
}

/* every entry compared on its own: tables the plans cannot hold */
static qboolean write_fields_each(sizebuf_t *msg, delta_info_t *dt, const byte *a, const byte *b, float timebase)
{
	qboolean changed = false;
	int next = 0;

	for (int i = 0; i < dt->numFields; i++)
	{
		if (field_unchanged(&dt->pFields[i], a, b, timebase))
			continue;
		write_change_bit(msg, i - next);
		next = i + 1;
		write_value(msg, &dt->pFields[i], b, timebase);
		changed = true;
	}
	write_zero_bits(msg, dt->numFields - next);
	return changed;
}

/* where a message stands between the candidates and the buffer */
typedef struct fieldpass_s
{
	const table_plan_t *p;
	const delta_info_t *dt;
	const byte *a, *b;
	float timebase;
	qboolean base_finite;      /* timebase * 100 is finite */
	uint64_t cand[PLAN_WORDS]; /* entries still to look at */
	int next;                  /* first entry whose change bit is not yet written */
	qboolean changed;
} fieldpass_t;

/* the quick answer of field_unchanged for a time window: the same finite time */
static inline qboolean time8_same(const byte *a, const byte *b, int offset, qboolean base_finite)
{
	uint32_t x, y;
	float v;

	memcpy(&x, a + offset, 4);
	memcpy(&y, b + offset, 4);
	memcpy(&v, &y, 4);
	return x == y && base_finite && isfinite(v * 100.0f);
}

/* false when entry i is unchanged; *n is then the number of a changed
   PK_INTEGER or PK_FLOAT entry */
static inline qboolean entry_changed(const fieldpass_t *fp, int i, uint32_t *n)
{
	const plan_entry_t *e = &fp->p->entry[i];
	const delta_t *f = &fp->dt->pFields[i];
	uint32_t x = 0, y = 0;

	if (e->mask && e->kind != PK_TIME8)
	{
		/* a neighbour in a group that differs: its own bytes decide */
		memcpy(&x, fp->a + e->offset, 4);
		memcpy(&y, fp->b + e->offset, 4);
		if (!((x ^ y) & e->mask) || f->bInactive)
			return false;
	}
	switch (e->kind)
	{
	case PK_INTEGER:
	{
		/* two values past the width clamp alike */
		int vb = plan_integer(e, f->bits, y);
		*n = (uint32_t)vb;
		return plan_integer(e, f->bits, x) != vb;
	}
	case PK_FLOAT:
	{
		float v;
		memcpy(&v, fp->b + e->offset, 4);
		*n = (uint32_t)float_on_wire(v, f->multiplier);
		return true;
	}
	case PK_TIME8:
		if (time8_same(fp->a, fp->b, e->offset, fp->base_finite))
			return false;
		return !field_unchanged(f, fp->a, fp->b, fp->timebase);
	case PK_OTHER:
		return !field_unchanged(f, fp->a, fp->b, fp->timebase);
	}
	return true; /* PK_ANGLE: the bytes decided */
}

/* the rest of a message, each write through the buffer's own checks */
static void write_candidates(sizebuf_t *msg, fieldpass_t *fp)
{
	for (int w = 0; w < PLAN_WORDS; w++)
	{
		while (fp->cand[w])
		{
			int i = w * 64 + __builtin_ctzll(fp->cand[w]);
			fp->cand[w] &= fp->cand[w] - 1;
			const plan_entry_t *e = &fp->p->entry[i];
			const delta_t *f = &fp->dt->pFields[i];
			uint32_t n = 0;

			if (!entry_changed(fp, i, &n))
				continue;
			int pending = i - fp->next;
			fp->next = i + 1;
			fp->changed = true;
			if (e->kind == PK_INTEGER || e->kind == PK_FLOAT)
			{
				for (; pending >= 32; pending -= 32)
					BF_WriteUBitLongExt(msg, 0, 32, false);
				if (!put_with_change_bit(msg, pending, n, e->sign, f->bits))
				{
					BF_WriteUBitLongExt(msg, 1u << pending, pending + 1, false);
					write_number(msg, n, e, f->bits);
				}
				continue;
			}
			write_change_bit(msg, pending);
			if (e->kind == PK_ANGLE)
			{
				float v;
				memcpy(&v, fp->b + e->offset, 4);
				BF_WriteBitAngle(msg, v, f->bits);
			}
			else
				write_value(msg, f, fp->b, fp->timebase); /* PK_TIME8 and PK_OTHER */
		}
	}
	write_zero_bits(msg, fp->dt->numFields - fp->next);
}

/*
 * Bits gathered in a register and stored 64 at a time. Used only while the
 * buffer is not overflowed and has room for the longest message the table
 * can make: every write of the plain path would then have taken its inline
 * form, and these stores leave memory exactly as those writes would (the
 * same bits at the same places, nothing past them touched). The register
 * starts with the bits of the cursor's 64-bit word below the cursor, so a
 * full register is one plain store; only the last word is merged.
 */
typedef struct bitacc_s
{
	uint64_t bits;
	int count;  /* 0..63 bits in the register */
	byte *word; /* where they go: the 64-bit word the cursor is in */
} bitacc_t;

static inline void acc_begin(const sizebuf_t *msg, bitacc_t *q)
{
	const unsigned pos = (unsigned)msg->iCurBit; /* not negative: the room was checked */
	uint64_t w;

	q->word = msg->pData + ((pos >> 3) & ~7u);
	q->count = (int)(pos & 63);
	memcpy(&w, q->word, 8);
	q->bits = w & ((1ull << q->count) - 1);
}

/* the register into the buffer, the bits past it kept; the cursor after them */
static inline void acc_end(sizebuf_t *msg, const bitacc_t *q)
{
	if (q->count)
	{
		const uint64_t low = (1ull << q->count) - 1;
		uint64_t w;
		memcpy(&w, q->word, 8);
		w = (w & ~low) | q->bits;
		memcpy(q->word, &w, 8);
	}
	msg->iCurBit = (int)((q->word - msg->pData) * 8 + q->count);
}

/* k bits (1..33) of v, none set above k */
static inline void acc_put(bitacc_t *q, uint64_t v, int k)
{
	const int c = q->count;
	q->bits |= v << c;
	if (c + k >= 64)
	{
		memcpy(q->word, &q->bits, 8);
		q->word += 8;
		q->bits = v >> (64 - c); /* c >= 31 here */
	}
	q->count = (c + k) & 63;
}

static inline void acc_zeros(bitacc_t *q, int k)
{
	int c = q->count + k;
	while (c >= 64)
	{
		memcpy(q->word, &q->bits, 8);
		q->word += 8;
		q->bits = 0;
		c -= 64;
	}
	q->count = c;
}

/* true when the buffer can take the longest message of the plan after bits more */
static inline qboolean gathered_room(const sizebuf_t *msg, const table_plan_t *p, int bits)
{
	return !msg->bOverflow && BF_FieldRoom(msg, bits + p->maxBits + 128);
}

/*
 * The candidates through the register: the change bits and the numbers go
 * into it, the other writes end it, go through the buffer and start it again.
 * A buffer that overflowed hands the rest to write_candidates at the entry
 * where the plain path stands.
 */
static void write_candidates_gathered(sizebuf_t *msg, fieldpass_t *fp, bitacc_t *acc)
{
	/* the pass's state in locals: fp goes back to memory only where it leaves */
	bitacc_t q = *acc;
	const table_plan_t *p = fp->p;
	const delta_t *fields = fp->dt->pFields;
	const byte *a = fp->a, *b = fp->b;
	int next = 0;
	qboolean changed = false;

	for (int w = 0; w < PLAN_WORDS; w++)
	{
		uint64_t cand = fp->cand[w];
		while (cand)
		{
			int i = w * 64 + __builtin_ctzll(cand);
			const plan_entry_t *e = &p->entry[i];
			const delta_t *f = &fields[i];
			uint32_t n = 0;

			cand &= cand - 1;
			if (e->kind > PK_ANGLE)
			{
				/* time windows, strings, scaled integers, entries that straddle a
				   chunk and widths the register does not take */
				if (!entry_changed(fp, i, &n))
					continue;
				acc_zeros(&q, i - next);
				acc_put(&q, 1, 1);
				next = i + 1;
				changed = true;
				acc_end(msg, &q);
				write_value(msg, f, b, fp->timebase);
				if (msg->bOverflow)
				{
					fp->cand[w] = cand;
					fp->next = next;
					fp->changed = true;
					write_candidates(msg, fp);
					return;
				}
				acc_begin(msg, &q);
				continue;
			}

			uint32_t x, y, field;
			memcpy(&x, a + e->offset, 4);
			memcpy(&y, b + e->offset, 4);
			if (!((x ^ y) & e->mask) || f->bInactive)
				continue; /* a neighbour in a group that differs: its own bytes decide */
			const int decided = decided_number(e, f, x, y, &field);
			if (decided == DN_SAME)
				continue;
			acc_zeros(&q, i - next);
			next = i + 1;
			changed = true;
			if (decided == DN_THROUGH)
			{
				acc_put(&q, 1, 1);
				acc_end(msg, &q);
				write_value(msg, f, b, fp->timebase);
				acc_begin(msg, &q);
				continue;
			}
			acc_put(&q, 1 | (uint64_t)field << 1, f->bits + 1);
		}
		fp->cand[w] = 0;
	}
	acc_zeros(&q, fp->dt->numFields - next);
	acc_end(msg, &q);
	fp->next = fp->dt->numFields;
	fp->changed = changed;
}

/* the rare writes of write_lean, out of its loop: a change bit after pending
   0 bits, then the value through the buffer (a time window, an angle outside
   [0, 360)) */
static __attribute__((noinline)) void lean_write_through(sizebuf_t *msg, bitacc_t *q, int pending, const delta_t *f, const byte *b, float timebase)
{
	acc_zeros(q, pending);
	acc_put(q, 1, 1);
	acc_end(msg, q);
	write_value(msg, f, b, timebase);
	acc_begin(msg, q);
}

/*
 * write_candidates_gathered for a lean plan, with its state in registers: every
 * entry is an integer, a float, an angle or a time window, so each is decided
 * by its bytes and its time, and the longest message fits the room checked
 * (a write through the buffer cannot overflow it). Lean plans are made only
 * where the processor has the wide compare.
 */
WIDE_TARGET static qboolean write_lean(sizebuf_t *msg, const table_plan_t *p, const delta_info_t *dt, const byte *a, const byte *b, float timebase, uint32_t head,
	int headbits)
{
	const qboolean base_finite = isfinite(timebase * 100.0f);
	const delta_t *fields = dt->pFields;
	uint64_t differ = differ_wide_block(p->pieceOffset, a, b), cand[PLAN_WORDS] = { 0, 0 };
	bitacc_t q;
	int next = 0;
	qboolean changed = false;

	if (p->numPieces > 4)
		differ |= differ_wide_block(&p->pieceOffset[4], a, b) << 32;
	for (; differ; differ &= differ - 1)
		cand[0] |= p->group[__builtin_ctzll(differ)][0];
	time_candidates(p, b, base_finite, cand); /* at most 64 entries: word 0 only */
	acc_begin(msg, &q);
	if (headbits)
		acc_put(&q, head, headbits);
	for (uint64_t left = cand[0]; left; left &= left - 1)
	{
		const int i = __builtin_ctzll(left);
		const plan_entry_t *e = &p->entry[i];
		const delta_t *f = &fields[i];
		uint32_t x, y, field;

		memcpy(&x, a + e->offset, 4);
		memcpy(&y, b + e->offset, 4);
		if (__builtin_expect(e->kind == PK_TIME8, 0))
		{
			if (time8_same(a, b, e->offset, base_finite) || field_unchanged(f, a, b, timebase))
				continue;
			lean_write_through(msg, &q, i - next, f, b, timebase);
			next = i + 1;
			changed = true;
			continue;
		}
		if (!((x ^ y) & e->mask) || f->bInactive)
			continue; /* a neighbour in a group that differs: its own bytes decide */
		const int decided = decided_number(e, f, x, y, &field);
		if (decided == DN_SAME)
			continue;
		if (__builtin_expect(decided == DN_THROUGH, 0))
			lean_write_through(msg, &q, i - next, f, b, timebase);
		else
		{
			acc_zeros(&q, i - next);
			acc_put(&q, 1 | (uint64_t)field << 1, f->bits + 1);
		}
		next = i + 1;
		changed = true;
	}
	acc_zeros(&q, dt->numFields - next);
	acc_end(msg, &q);
	return changed;
}

/* write_fields past the lean plans */
static __attribute__((noinline)) qboolean write_fields_planned(sizebuf_t *msg, const table_plan_t *p, delta_info_t *dt, const void *from, const void *to,
	float timebase, uint32_t head, int headbits)
{
	fieldpass_t fp;

	fp.p = p;
	fp.dt = dt;
	fp.a = (const byte *)from;
	fp.b = (const byte *)to;
	fp.timebase = timebase;
	if (!p->usable)
	{
		if (headbits)
			BF_WriteUBitLongExt(msg, head, headbits, true);
		return write_fields_each(msg, dt, fp.a, fp.b, timebase);
	}

	fp.base_finite = isfinite(timebase * 100.0f);
	candidates(p, fp.a, fp.b, fp.base_finite, fp.cand);
	fp.next = 0;
	fp.changed = false;
	if (gathered_room(msg, p, headbits))
	{
		bitacc_t q;
		acc_begin(msg, &q);
		if (headbits)
			acc_put(&q, head, headbits);
		write_candidates_gathered(msg, &fp, &q);
		return fp.changed;
	}
	if (headbits)
		BF_WriteUBitLongExt(msg, head, headbits, true);
	write_candidates(msg, &fp);
	return fp.changed;
}

/* all entries in order, after headbits bits of head (0..32) that the caller
   wants written first; runs of unchanged entries go out as one write of
   their 0 bits. True when any entry was written as changed */
static inline qboolean write_fields(sizebuf_t *msg, int index, delta_info_t *dt, const void *from, const void *to, size_t size, float timebase,
	uint32_t head, int headbits)
{
	Delta_CustomEncodeIndex(index, dt, from, to);
	const table_plan_t *p = plan_for(index, dt, size);
	if (p->lean && gathered_room(msg, p, headbits))
		return write_lean(msg, p, dt, (const byte *)from, (const byte *)to, timebase, head, headbits);
	return write_fields_planned(msg, p, dt, from, to, timebase, head, headbits);
}

static void read_fields(sizebuf_t *msg, delta_info_t *dt, const void *from, void *to, size_t size, float timebase)
{
	memmove(to, from, size);
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(msg, &dt->pFields[i], (void *)from, to, timebase);
}

void MSG_WriteDeltaUsercmd(sizebuf_t *msg, usercmd_t *from, usercmd_t *to)
{
	delta_info_t *dt = built_table(TABLE_USERCMD, "MSG_WriteDeltaUsercmd");
	if (dt)
		write_fields(msg, TABLE_USERCMD, dt, from, to, sizeof(*to), 0.0f, 0, 0);
}

void MSG_ReadDeltaUsercmd(sizebuf_t *msg, usercmd_t *from, usercmd_t *to)
{
	delta_info_t *dt = built_table(TABLE_USERCMD, "MSG_ReadDeltaUsercmd");
	if (dt)
		read_fields(msg, dt, from, to, sizeof(*to), 0.0f);
}

void MSG_WriteDeltaEvent(sizebuf_t *msg, event_args_t *from, event_args_t *to)
{
	delta_info_t *dt = built_table(TABLE_EVENT, "MSG_WriteDeltaEvent");
	if (dt)
		write_fields(msg, TABLE_EVENT, dt, from, to, sizeof(*to), 0.0f, 0, 0);
}

void MSG_ReadDeltaEvent(sizebuf_t *msg, event_args_t *from, event_args_t *to)
{
	delta_info_t *dt = built_table(TABLE_EVENT, "MSG_ReadDeltaEvent");
	if (dt)
		read_fields(msg, dt, from, to, sizeof(*to), 0.0f);
}

qboolean MSG_WriteDeltaMovevars(sizebuf_t *msg, movevars_t *from, movevars_t *to)
{
	delta_info_t *dt = built_table(TABLE_MOVEVARS, "MSG_WriteDeltaMovevars");
	if (!dt)
		return false;

	int start = BF_GetNumBitsWritten(msg);
	BF_WriteByte(msg, svc_deltamovevars);
	if (write_fields(msg, TABLE_MOVEVARS, dt, from, to, sizeof(*to), 0.0f, 0, 0))
		return true;
	BF_SeekToBit(msg, start);
	return false;
}

void MSG_ReadDeltaMovevars(sizebuf_t *msg, movevars_t *from, movevars_t *to)
{
	delta_info_t *dt = built_table(TABLE_MOVEVARS, "MSG_ReadDeltaMovevars");
	if (dt)
		read_fields(msg, dt, from, to, sizeof(*to), 0.0f);
}

void MSG_WriteClientData(sizebuf_t *msg, clientdata_t *from, clientdata_t *to, float timebase)
{
	delta_info_t *dt = built_table(TABLE_CLIENTDATA, "MSG_WriteClientData");
	if (dt)
		write_fields(msg, TABLE_CLIENTDATA, dt, from, to, sizeof(*to), timebase, 0, 0);
}

void MSG_ReadClientData(sizebuf_t *msg, clientdata_t *from, clientdata_t *to, float timebase)
{
	delta_info_t *dt = built_table(TABLE_CLIENTDATA, "MSG_ReadClientData");
	if (dt)
		read_fields(msg, dt, from, to, sizeof(*to), timebase);
}

void MSG_WriteWeaponData(sizebuf_t *msg, weapon_data_t *from, weapon_data_t *to, float timebase, int index)
{
	delta_info_t *dt = built_table(TABLE_WEAPONDATA, "MSG_WriteWeaponData");
	if (!dt)
		return;

	int start = BF_GetNumBitsWritten(msg);
	BF_WriteOneBit(msg, 1);
	BF_WriteUBitLongExt(msg, (uint32_t)index, 5, true);
	if (!write_fields(msg, TABLE_WEAPONDATA, dt, from, to, sizeof(*to), timebase, 0, 0))
		BF_SeekToBit(msg, start);
}

void MSG_ReadWeaponData(sizebuf_t *msg, weapon_data_t *from, weapon_data_t *to, float timebase)
{
	delta_info_t *dt = built_table(TABLE_WEAPONDATA, "MSG_ReadWeaponData");
	if (dt)
		read_fields(msg, dt, from, to, sizeof(*to), timebase);
}

void MSG_WriteDeltaEntity(entity_state_t *from, entity_state_t *to, sizebuf_t *msg, qboolean force, qboolean player, float timebase)
{
	static const entity_state_t nothing = {}; /* the "from" of an entity without one */
	int limit = SI.GameInfo ? SI.GameInfo->max_edicts : MAX_EDICTS;

	if (!to)
	{
		if (!from)
			return;
		BF_WriteWord(msg, from->number);
		BF_WriteUBitLongExt(msg, force ? 2 : 1, 2, true);
		return;
	}
	if (to->number < 0 || to->number >= limit)
	{
		MsgDev(D_ERROR, "MSG_WriteDeltaEntity: Bad entity number: %i\n", to->number);
		return;
	}
	if (!from)
		from = (entity_state_t *)&nothing;

	/* number (16 bits), code 0 (2 bits), the type-change bit and the new type */
	int start = BF_GetNumBitsWritten(msg);
	uint32_t head = (uint32_t)to->number & 0xFFFF;
	int headbits = 19;
	if (from->entityType != to->entityType)
	{
		head |= 1u << 18 | ((uint32_t)to->entityType & 3) << 19;
		headbits = 21;
	}

	int index = -1;
	if (to->entityType == ENTITY_NORMAL)
		index = player ? TABLE_ENTITY_PLAYER : TABLE_ENTITY;
	else if (to->entityType == ENTITY_CUSTOM)
		index = TABLE_ENTITY_CUSTOM;
	delta_info_t *dt = Delta_FindStructByIndex(index);
	if (!dt || !dt->bInitialized)
	{
		BF_WriteUBitLongExt(msg, head, headbits, true);
		built_table(index, "MSG_WriteDeltaEntity");
		return;
	}

	if (!write_fields(msg, index, dt, from, to, sizeof(*to), timebase, head, headbits) && !force)
		BF_SeekToBit(msg, start);
}

qboolean MSG_ReadDeltaEntity(sizebuf_t *msg, entity_state_t *from, entity_state_t *to, int number, qboolean player, float timebase)
{
	(void)msg;
	(void)from;
	(void)to;
	(void)number;
	(void)player;
	(void)timebase;
	return true; /* the receiving side of entities is not this program's */
}
