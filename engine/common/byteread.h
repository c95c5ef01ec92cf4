/*
 * byteread.h - the one bounded reader of outside bytes (files, archives, saves)
 * and the little-endian load and store helpers that every byte layout uses.
 * A request outside the range sets the sticky error: it moves nothing, gives
 * 0 (an empty name, zero-filled bytes), and every later request fails too.
 */
#ifndef BYTEREAD_H
#define BYTEREAD_H

#include <stdint.h>
#include <string.h>
#include "orvond_types.h"
#include "fs_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A cursor over caller memory, never owned or freed. pos never passes size,
 * and no request touches a byte outside [data, data + size). Offsets and
 * counts come in as fs_offset_t, so a negative or oversized value taken from a
 * file is refused rather than wrapped. Start every reader with BR_Init.
 */
typedef struct bytereader_s
{
	const byte *data; /* first byte of the range */
	size_t size;      /* bytes in the range */
	size_t pos;       /* next byte to read, 0..size */
	qboolean error;   /* sticky: some request went outside the range */
} bytereader_t;

/* little-endian loads and stores of raw memory; the caller owns the bounds */
static inline uint16_t BR_LoadLE16(const byte *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t BR_LoadLE32(const byte *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t BR_LoadLE64(const byte *p)
{
	return (uint64_t)BR_LoadLE32(p) | ((uint64_t)BR_LoadLE32(p + 4) << 32);
}

static inline void BR_PutLE32(byte *p, uint32_t v)
{
	p[0] = (byte)v;
	p[1] = (byte)(v >> 8);
	p[2] = (byte)(v >> 16);
	p[3] = (byte)(v >> 24);
}

static inline void BR_Init(bytereader_t *r, const void *data, size_t size)
{
	r->data = data ? (const byte *)data : (const byte *)""; /* never NULL, so a hit is never NULL */
	r->size = data ? size : 0;
	r->pos = 0;
	r->error = false;
}

/*
 * The next count bytes, which the caller may read in place, and the cursor
 * moves past them; NULL (and the error set) when they are not all there.
 */
static inline const byte *BR_ReadPointer(bytereader_t *r, fs_offset_t count)
{
	if (r->error || count < 0 || (uint64_t)count > r->size - r->pos)
	{
		r->error = true;
		return NULL;
	}
	const byte *p = r->data + r->pos;
	r->pos += (size_t)count;
	return p;
}

static inline uint8_t BR_ReadU8(bytereader_t *r)
{
	const byte *p = BR_ReadPointer(r, 1);
	return p ? p[0] : 0;
}

static inline uint16_t BR_ReadU16(bytereader_t *r)
{
	const byte *p = BR_ReadPointer(r, 2);
	return p ? BR_LoadLE16(p) : 0;
}

static inline uint32_t BR_ReadU32(bytereader_t *r)
{
	const byte *p = BR_ReadPointer(r, 4);
	return p ? BR_LoadLE32(p) : 0;
}

static inline uint64_t BR_ReadU64(bytereader_t *r)
{
	const byte *p = BR_ReadPointer(r, 8);
	return p ? BR_LoadLE64(p) : 0;
}

static inline int8_t BR_ReadS8(bytereader_t *r)
{
	return (int8_t)BR_ReadU8(r);
}

static inline int16_t BR_ReadS16(bytereader_t *r)
{
	return (int16_t)BR_ReadU16(r);
}

static inline int32_t BR_ReadS32(bytereader_t *r)
{
	return (int32_t)BR_ReadU32(r);
}

static inline int64_t BR_ReadS64(bytereader_t *r)
{
	return (int64_t)BR_ReadU64(r);
}

/* the stored bits as they are: NaNs and signed zeros come through unchanged */
static inline float BR_ReadFloat(bytereader_t *r)
{
	uint32_t bits = BR_ReadU32(r);
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

static inline qboolean BR_Skip(bytereader_t *r, fs_offset_t count)
{
	return BR_ReadPointer(r, count) != NULL;
}

/* 0 once the error is set, so a loop on what is left always ends */
static inline fs_offset_t BR_Remaining(const bytereader_t *r)
{
	return r->error ? 0 : (fs_offset_t)(r->size - r->pos);
}

/* copies count bytes out; on failure the count bytes of out are zero-filled */
qboolean BR_ReadBytes(bytereader_t *r, void *out, fs_offset_t count);

/*
 * A name field of fieldsize bytes into out (outsize bytes): at most
 * min(fieldsize, outsize - 1) bytes up to the first NUL, always terminated.
 * The cursor moves past the whole field; on failure out is the empty text.
 */
qboolean BR_ReadName(bytereader_t *r, size_t fieldsize, char *out, size_t outsize);

/* moves the cursor to offset from the start of the range (the end included) */
qboolean BR_Seek(bytereader_t *r, fs_offset_t offset);

/*
 * A reader over length bytes at offset from the start of r's range; r's cursor
 * stays. A range outside r sets r's error and gives an empty sub in error.
 */
qboolean BR_SubReader(bytereader_t *r, fs_offset_t offset, fs_offset_t length, bytereader_t *sub);

#ifdef __cplusplus
}
#endif

#endif
