/*
 * crclib.h - CRC-32, the movement-message check byte, MD5 and the
 * case-insensitive name hash. The random numbers are random.h, the checksums
 * of files fs_helpers.h.
 */
#ifndef CRCLIB_H
#define CRCLIB_H

#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CRC-32 of IEEE 802.3: Init, any number of Process calls, then Final */
void CRC32_Init(dword *pulCRC);
void CRC32_ProcessByte(dword *pulCRC, byte ch);
void CRC32_ProcessBuffer(dword *pulCRC, const void *pBuffer, size_t nBuffer);
void CRC32_Final(dword *pulCRC);

/*
 * The two paths behind CRC32_ProcessBuffer, open so that each can be held
 * against the other: the table code, which runs on any processor, and folding
 * by carry-less multiplication, which only runs where CRC32_CanFold() says so
 * (elsewhere it is an illegal instruction). Both take and give the running,
 * not finalised, value; pBuffer must not be NULL.
 */
dword CRC32_UpdateTable(dword crc, const void *pBuffer, size_t nBuffer);
dword CRC32_UpdateFolded(dword crc, const void *pBuffer, size_t nBuffer);
qboolean CRC32_CanFold(void);

/*
 * Check byte of a client movement message: the low 8 bits of the CRC-32 of
 * the first min(length, 60) bytes followed by 4 bytes of a fixed 1024-byte
 * table, taken at offset |sequence| mod 1020. The table is the 256 values
 * that the xorshift32 step (x ^= x << 13; x ^= x >> 17; x ^= x << 5) gives one
 * after another from x = 0x4F52564F (the start value itself is not stored),
 * each stored least significant byte first; every client must build the same
 * table.
 */
byte CRC32_BlockSequence(const byte *base, int length, int sequence);

typedef struct MD5Context_s
{
	dword buf[4];  /* chaining values */
	dword bits[2]; /* message length in bits, low word first */
	byte in[64];   /* pending input of the current block */
} MD5Context_t;

void MD5Init(MD5Context_t *ctx);
void MD5Update(MD5Context_t *ctx, const byte *buf, dword len);
void MD5Final(byte digest[16], MD5Context_t *ctx); /* also clears ctx */

/* bucket of a name in [0, hashSize), the same for every letter case */
dword Com_HashKey(const char *string, dword hashSize);

#ifdef __cplusplus
}
#endif

#endif
