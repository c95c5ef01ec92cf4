/*
 * net_huff.h - the adaptive Huffman coder of compressed packets and split
 * messages. Coder and decoder start every run from the same empty tree and
 * update it identically after each byte, so no table travels; the coded form
 * is a 16-bit big-endian length followed by the codes, least significant bit
 * first. Only payloads of 1 to 65535 bytes are ever compressed (the length
 * field holds 16 bits), and no coded output is larger than NET_MAX_MESSAGE.
 */
#ifndef NET_HUFF_H
#define NET_HUFF_H

#include "orvond_types.h"
#include "net_buffer.h"

#define HUFF_MAX_PAYLOAD 65535

/* primes the start-up frequency tree once; later calls do nothing */
void Huff_Init(void);

/*
 * Compresses the bytes of msg from byte offset to BF_GetNumBytesWritten in
 * place and moves the cursor behind the coded data. The coded data must fit
 * below the buffer's limit. An empty payload stays as it is (true: the peer
 * expands nothing either). Returns false, leaving msg untouched, when the
 * payload is longer than HUFF_MAX_PAYLOAD or would not fit coded.
 */
qboolean Huff_CompressPacket(sizebuf_t *msg, int offset);

/*
 * Expands the bytes of msg from byte offset to BF_GetMaxBytes in place and
 * sets the limit to the end of the expanded data. capacity is the size in
 * bytes of the memory behind msg (at most NET_MAX_MESSAGE is used): an
 * announced length beyond it prints an overflow message, expands only what
 * fits and returns false.
 */
qboolean Huff_DecompressPacket(sizebuf_t *msg, int offset, size_t capacity);

/*
 * The same for a whole buffer: *length bytes of data are replaced by their
 * coded (or expanded) form and *length by its size; capacity is the size of
 * data. Compression refuses (message, data unchanged, false) a length of 0,
 * above HUFF_MAX_PAYLOAD or a coded form larger than capacity; expansion cuts
 * an announced length beyond capacity with a message and returns false.
 */
qboolean Huff_CompressData(byte *data, size_t *length, size_t capacity);
qboolean Huff_DecompressData(byte *data, size_t *length, size_t capacity);

#endif
