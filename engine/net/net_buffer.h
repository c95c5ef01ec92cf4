/*
 * net_buffer.h - the bit buffer every message is written into and read out of.
 * A sizebuf_t is a view over caller memory (never owned, never freed) with a
 * cursor and a limit counted in bits. Values are packed least significant bit
 * first with no alignment. An operation that does not fit sets bOverflow,
 * which stays set until BF_Clear, BF_InitExt or BF_StartWriting; multi-bit
 * operations then leave the cursor at the limit and reads give 0. No access
 * ever touches a byte at or past BitByte(nDataBits). The field readers and
 * writers are inline here while the field lies well inside the limit; the
 * edges and the overflow rules are out of line in net_buffer.cpp.
 */
#ifndef NET_BUFFER_H
#define NET_BUFFER_H

#include <string.h>

#include "orvond_types.h"

typedef struct sizebuf_s
{
	qboolean bOverflow;     /* sticky: set by any operation past the limit */
	const char *pDebugName; /* kept by pointer, never copied */
	byte *pData;            /* caller's memory */
	int iCurBit;            /* next bit to read or write */
	int nDataBits;          /* usable bits */
	uint64_t uCurWord;      /* last word the inline writer stored: a guess, checked before use */
} sizebuf_t;

#define BitByte(bits) (((bits) + 7) >> 3)

/* longest text BF_ReadStringExt stores (plus the terminating zero) */
#define BF_MAX_STRING 4096

/* constant mask tables: [s][n] keeps all of a word but the n-bit field at
 * bit s (only the bits below s when s + n > 31); ExtraMasks[i] is 2^i - 1 */
extern const uint32_t BitWriteMasks[32][33];
extern const uint32_t ExtraMasks[32];

void BF_InitMasks(void);
void BF_InitExt(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes, int nMaxBits);
void BF_StartWriting(sizebuf_t *bf, void *pData, int nBytes, int iStartBit, int nBits);
void BF_Clear(sizebuf_t *bf);
void BF_SeekToBit(sizebuf_t *bf, int bitPos);
void BF_SeekToByte(sizebuf_t *bf, int bytePos);
qboolean BF_CheckOverflow(sizebuf_t *bf);
void BF_ExciseBits(sizebuf_t *bf, int startbit, int bitstoremove);
short BF_BigShort(short swap);

/*
 * Field access, taken out of line when the width is outside 1..32, the flag
 * matters, or the field lies near the limit; these are the whole rules and
 * give the same result as the inline paths wherever both apply.
 */
void BF_WriteUBitLongSlow(sizebuf_t *bf, uint32_t curData, int numbits);
void BF_WriteSBitLongSlow(sizebuf_t *bf, int data, int numbits);
uint32_t BF_ReadUBitLongSlow(sizebuf_t *bf, int numbits);
int BF_ReadSBitLongSlow(sizebuf_t *bf, int numbits);

/* true when the cursor is not negative and at least nBits lie before the limit */
static inline qboolean BF_FieldRoom(const sizebuf_t *bf, int nBits)
{
	return (int64_t)(uint32_t)bf->iCurBit + nBits <= (int64_t)bf->nDataBits;
}

/*
 * Stores a field of 1..32 bits (none set above numbits) with 16 bytes of room
 * from the 64-bit word holding the cursor. Words are counted from pData, so
 * narrow fields in a row share a word. uCurWord is the last word stored here,
 * so the next field does not wait for the load of what it just stored; it is
 * taken only where it still equals memory, so bytes changed by any other
 * writer, a seek or a copy of the record need no care from anyone. The record
 * is stored after the data, which may alias it.
 */

/* true when the word at p holds w, as a branch the compiler cannot see
 * through: knowing they are equal, it would use the load in place of w */
static inline bool BF_SameWord(uint64_t w, const byte *p)
{
	__asm__ goto("cmpq %1, %0\n\tjne %l[differ]"
				 :
				 : "r"(w), "m"(*(const uint64_t *)p)
				 : "cc"
				 : differ);
	return true;
differ:
	return false;
}

static inline void BF_PutField(sizebuf_t *bf, uint32_t value, int numbits)
{
	const unsigned pos = (unsigned)bf->iCurBit; /* not negative: the room was checked */
	const unsigned end = pos + numbits;
	const uint64_t mask = 0xFFFFFFFFu >> (32 - numbits);
	byte *p = bf->pData + (size_t)(pos >> 6) * 8;
	uint64_t w = bf->uCurWord, m;

	if (!BF_SameWord(w, p))
		memcpy(&w, p, 8);
	w = (w & ~(mask << (pos & 63))) | ((uint64_t)value << (pos & 63));
	memcpy(p, &w, 8);
	if ((end ^ pos) >= 64)
	{
		/* the cursor moves into the next word, the one to keep: it takes the
		 * field's bits above the first 64 - pos % 64 (pos % 64 is 32 or more) */
		memcpy(&m, p + 8, 8);
		w = (m & ~(mask >> (-pos & 63))) | ((uint64_t)value >> (-pos & 63));
		memcpy(p + 8, &w, 8);
	}
	bf->uCurWord = w;
	bf->iCurBit = (int)end;
}

/* the 32 bits from the cursor, with 8 bytes of room from its byte; the cursor
 * moves on by numbits and the caller keeps the low numbits */
static inline uint32_t BF_TakeBits(sizebuf_t *bf, int numbits)
{
	const unsigned pos = (unsigned)bf->iCurBit; /* not negative: the room was checked */
	uint64_t w;

	memcpy(&w, bf->pData + (pos >> 3), 8);
	bf->iCurBit = (int)(pos + numbits);
	return (uint32_t)(w >> (pos & 7));
}

/* writers */
void BF_WriteOneBit(sizebuf_t *bf, int nValue);

static inline void BF_WriteUBitLongExt(sizebuf_t *bf, uint32_t curData, int numbits, qboolean bCheckRange)
{
	(void)bCheckRange; /* accepted, no effect */
	if (__builtin_expect((unsigned)(numbits - 1) < 32u && BF_FieldRoom(bf, 128), 1))
		BF_PutField(bf, curData & (0xFFFFFFFFu >> (32 - numbits)), numbits);
	else
		BF_WriteUBitLongSlow(bf, curData, numbits);
}

/* the low numbits - 1 bits and the sign on top; one field unless the flag
 * would hold the sign bit back */
static inline void BF_WriteSBitLong(sizebuf_t *bf, int data, int numbits)
{
	if (__builtin_expect((unsigned)(numbits - 1) < 32u && !bf->bOverflow && BF_FieldRoom(bf, 128), 1))
	{
		const uint32_t top = 1u << (numbits - 1);
		BF_PutField(bf, ((uint32_t)data & (top - 1)) | ((uint32_t)(data >> 31) & top), numbits);
	}
	else
		BF_WriteSBitLongSlow(bf, data, numbits);
}

void BF_WriteBitLong(sizebuf_t *bf, uint32_t data, int numbits, qboolean bSigned);
void BF_WriteChar(sizebuf_t *bf, int val);
void BF_WriteByte(sizebuf_t *bf, int val);
void BF_WriteShort(sizebuf_t *bf, int val);
void BF_WriteWord(sizebuf_t *bf, int val);
void BF_WriteLong(sizebuf_t *bf, int val);
void BF_WriteFloat(sizebuf_t *bf, float val);
void BF_WriteBitFloat(sizebuf_t *bf, float val);
void BF_WriteBitAngle(sizebuf_t *bf, float fAngle, int numbits);
void BF_WriteCoord(sizebuf_t *bf, float val);
void BF_WriteVec3Coord(sizebuf_t *bf, const float *fa);
qboolean BF_WriteBits(sizebuf_t *bf, const void *pData, int nBits);
qboolean BF_WriteBytes(sizebuf_t *bf, const void *pBuf, int nBytes);
qboolean BF_WriteString(sizebuf_t *bf, const char *pStr);

/* readers */
int BF_ReadOneBit(sizebuf_t *bf);

static inline uint32_t BF_ReadUBitLong(sizebuf_t *bf, int numbits)
{
	if ((unsigned)(numbits - 1) < 32u && BF_FieldRoom(bf, 64))
		return BF_TakeBits(bf, numbits) & (0xFFFFFFFFu >> (32 - numbits));
	return BF_ReadUBitLongSlow(bf, numbits);
}

static inline int BF_ReadSBitLong(sizebuf_t *bf, int numbits)
{
	if ((unsigned)(numbits - 1) < 32u && !bf->bOverflow && BF_FieldRoom(bf, 64))
	{
		/* the top bit of the field is the sign: extend it */
		const int up = 32 - numbits;
		return (int32_t)(BF_TakeBits(bf, numbits) << up) >> up;
	}
	return BF_ReadSBitLongSlow(bf, numbits);
}

uint32_t BF_ReadBitLong(sizebuf_t *bf, int numbits, qboolean bSigned);
int BF_ReadChar(sizebuf_t *bf);
int BF_ReadByte(sizebuf_t *bf);
int BF_ReadShort(sizebuf_t *bf);
int BF_ReadWord(sizebuf_t *bf);
int BF_ReadLong(sizebuf_t *bf);
float BF_ReadFloat(sizebuf_t *bf);
float BF_ReadBitFloat(sizebuf_t *bf);
float BF_ReadBitAngle(sizebuf_t *bf, int numbits);
float BF_ReadCoord(sizebuf_t *bf);
void BF_ReadVec3Coord(sizebuf_t *bf, float *fa);
qboolean BF_ReadBits(sizebuf_t *bf, void *pOutData, int nBits);
qboolean BF_ReadBytes(sizebuf_t *bf, void *pOut, int nBytes);
char *BF_ReadStringExt(sizebuf_t *bf, qboolean bLine); /* shared static buffer */

/* accessors of the header */
static inline byte *BF_GetData(sizebuf_t *bf) { return bf->pData; }
static inline int BF_GetMaxBits(const sizebuf_t *bf) { return bf->nDataBits; }
static inline int BF_GetMaxBytes(const sizebuf_t *bf) { return bf->nDataBits >> 3; }
static inline int BF_GetNumBitsLeft(const sizebuf_t *bf) { return bf->nDataBits - bf->iCurBit; }
static inline int BF_GetNumBytesLeft(const sizebuf_t *bf) { return BF_GetNumBitsLeft(bf) >> 3; }
static inline int BF_GetNumBitsWritten(const sizebuf_t *bf) { return bf->iCurBit; }
static inline int BF_GetNumBytesWritten(const sizebuf_t *bf) { return BitByte(bf->iCurBit); }
static inline int BF_GetRealBytesWritten(const sizebuf_t *bf) { return bf->iCurBit >> 3; }
static inline qboolean BF_Overflow(sizebuf_t *bf, int nBits)
{
	if (bf->iCurBit + nBits > bf->nDataBits)
		bf->bOverflow = 1;
	return bf->bOverflow;
}

/* the message-level names used by the protocol code */
#define MSG_Init(bf, name, data, bytes) BF_InitExt(bf, name, data, bytes, -1)
#define MSG_InitExt                     BF_InitExt
#define MSG_StartWriting                BF_StartWriting
#define MSG_Clear                       BF_Clear
#define MSG_SeekToBit                   BF_SeekToBit
#define MSG_SeekToByte                  BF_SeekToByte
#define MSG_CheckOverflow               BF_CheckOverflow
#define MSG_Overflow                    BF_Overflow
#define MSG_ExciseBits                  BF_ExciseBits
#define MSG_BigShort                    BF_BigShort
#define MSG_GetData                     BF_GetData
#define MSG_GetMaxBits                  BF_GetMaxBits
#define MSG_GetMaxBytes                 BF_GetMaxBytes
#define MSG_GetNumBitsLeft              BF_GetNumBitsLeft
#define MSG_GetNumBytesLeft             BF_GetNumBytesLeft
#define MSG_GetNumBitsWritten           BF_GetNumBitsWritten
#define MSG_GetNumBytesWritten          BF_GetNumBytesWritten
#define MSG_GetRealBytesWritten         BF_GetRealBytesWritten
#define MSG_GetNumBytesRead             BF_GetNumBytesWritten /* the cursor serves reads too */

#define MSG_WriteOneBit             BF_WriteOneBit
#define MSG_WriteUBitLong(bf, v, n) BF_WriteUBitLongExt(bf, v, n, 1)
#define MSG_WriteSBitLong           BF_WriteSBitLong
#define MSG_WriteBitLong            BF_WriteBitLong
#define MSG_WriteChar               BF_WriteChar
#define MSG_WriteByte               BF_WriteByte
#define MSG_WriteShort              BF_WriteShort
#define MSG_WriteWord               BF_WriteWord
#define MSG_WriteLong               BF_WriteLong
#define MSG_WriteFloat              BF_WriteFloat
#define MSG_WriteBitFloat           BF_WriteBitFloat
#define MSG_WriteBitAngle           BF_WriteBitAngle
#define MSG_WriteCoord              BF_WriteCoord
#define MSG_WriteVec3Coord          BF_WriteVec3Coord
#define MSG_WriteBits               BF_WriteBits
#define MSG_WriteBytes              BF_WriteBytes
#define MSG_WriteString             BF_WriteString

#define MSG_ReadOneBit         BF_ReadOneBit
#define MSG_ReadUBitLong       BF_ReadUBitLong
#define MSG_ReadSBitLong       BF_ReadSBitLong
#define MSG_ReadBitLong        BF_ReadBitLong
#define MSG_ReadChar           BF_ReadChar
#define MSG_ReadByte           BF_ReadByte
#define MSG_ReadShort          BF_ReadShort
#define MSG_ReadWord           BF_ReadWord
#define MSG_ReadLong           BF_ReadLong
#define MSG_ReadFloat          BF_ReadFloat
#define MSG_ReadBitFloat       BF_ReadBitFloat
#define MSG_ReadBitAngle       BF_ReadBitAngle
#define MSG_ReadCoord          BF_ReadCoord
#define MSG_ReadVec3Coord      BF_ReadVec3Coord
#define MSG_ReadBits           BF_ReadBits
#define MSG_ReadBytes          BF_ReadBytes
#define MSG_ReadString(bf)     BF_ReadStringExt(bf, 0)
#define MSG_ReadStringLine(bf) BF_ReadStringExt(bf, 1)

#endif
