/*
 * net_huff.h - the adaptive Huffman coder.
 */
#ifndef NET_HUFF_H
#define NET_HUFF_H

#include "orvond_types.h"

#endif
