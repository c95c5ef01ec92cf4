// Huffman decoding of hostile input: the coded bytes sit in a heap block of
// exactly their size, the output room comes from the input, whatever decodes
// must survive a round trip through the coder, and coding and decoding, in
// the buffer form and the packet form behind a header, must give what the
// plain reference coder gives.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net_buffer.h"
#include "net_huff.h"
#include "network.h"
#include "../tests/unit/support/net_huff_ref.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static byte room[NET_MAX_MESSAGE];
	static byte again[NET_MAX_MESSAGE];
	static byte ref[NET_MAX_MESSAGE];

	if (size < 1 || size > 4096)
		return 0;

	/* buffer form: room of up to 4 KB past the input, picked by the first byte */
	size_t capacity = size + ((size_t)data[0] << 4);
	byte *exact = (byte *)malloc(size);
	memcpy(exact, data, size);
	memcpy(room, exact, size);
	size_t len = size;
	Huff_DecompressData(room, &len, capacity);
	if (len > capacity)
		abort();
	size_t announced;
	size_t rlen = HuffRef_Decode(exact, size < capacity ? size : capacity, ref, capacity, &announced);
	if (rlen != len || memcmp(ref, room, len))
		abort();

	/* the input itself as a payload: the same code as the reference */
	memcpy(again, exact, size);
	size_t plen = size;
	if (!Huff_CompressData(again, &plen, sizeof(again)))
		abort();
	if (HuffRef_Encode(exact, size, ref, sizeof(ref)) != plen || memcmp(ref, again, plen))
		abort();

	if (len > 0 && len <= HUFF_MAX_PAYLOAD)
	{
		memcpy(again, room, len);
		size_t clen = len;
		if (Huff_CompressData(again, &clen, sizeof(again)))
		{
			Huff_DecompressData(again, &clen, sizeof(again));
			if (clen != len || memcmp(again, room, len))
				abort();
		}
	}

	/* packet form behind a header of 0 to 15 bytes, both ways, against the
	 * reference on the bytes behind the header */
	int offset = data[0] & 15;
	if ((size_t)offset < size)
	{
		memcpy(room, exact, size);
		sizebuf_t msg;
		BF_InitExt(&msg, "fuzz", room, (int)size, -1);
		Huff_DecompressPacket(&msg, offset, capacity);
		if (msg.nDataBits < offset * 8 || msg.nDataBits > (int)capacity * 8)
			abort();
		rlen = HuffRef_Decode(exact + offset, size - offset, ref, capacity - offset, &announced);
		if (msg.nDataBits != (int)(offset + rlen) * 8 || memcmp(room + offset, ref, rlen))
			abort();

		BF_InitExt(&msg, "fuzz", again, (int)sizeof(again), -1);
		BF_WriteBytes(&msg, exact, (int)size);
		if (!Huff_CompressPacket(&msg, offset))
			abort();
		rlen = HuffRef_Encode(exact + offset, size - offset, ref, sizeof(again) - offset);
		if (BF_GetNumBytesWritten(&msg) != (int)(offset + rlen) || memcmp(again, exact, offset) || memcmp(again + offset, ref, rlen))
			abort();
	}

	free(exact);
	return 0;
}
