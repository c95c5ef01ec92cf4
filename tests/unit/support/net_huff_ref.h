/*
 * net_huff_ref.h - the reference adaptive Huffman coder of the coder tests.
 */
#ifndef NET_HUFF_REF_H
#define NET_HUFF_REF_H

#include <stddef.h>

#include "orvond_types.h"

/* codes n bytes (1..65535) into out (room bytes); the coded length, or 0 when
 * the payload may not be compressed or its code does not fit */
size_t HuffRef_Encode(const byte *in, size_t n, byte *out, size_t room);

/* expands count coded bytes into out (room bytes); *announced receives the
 * announced length; the bytes produced */
size_t HuffRef_Decode(const byte *in, size_t count, byte *out, size_t room, size_t *announced);

#endif
