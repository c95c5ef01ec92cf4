/*
 * fuzz_netchan_split.cpp - split-packet reassembly of hostile parts. The
 * first byte says whether parts are compressed; the rest is a run of parts,
 * each a 16-bit little-endian length and the bytes after the signature.
 */
#include "../tests/unit/support/net_chan_support.cpp"
#include "netadr.h"
#include "netchan.h"
#include "network.h"

static netsplit_t fuzzsplit;
static byte part[NET_MAX_MESSAGE];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	netadr_t from = {};
	size_t pos = 1;

	if (size < 1)
		return 0;
	NetchanTestStart();
	memset(&fuzzsplit, 0, sizeof(fuzzsplit));
	from.type = NA_LOOPBACK;

	const uint8_t *rec;
	size_t len;
	while (NetchanTestNextRecord(data, size, &pos, &rec, &len))
	{
		if (len > sizeof(part) - 4)
			len = sizeof(part) - 4;
		part[0] = 0xFE;
		part[1] = part[2] = part[3] = 0xFF;
		memcpy(part + 4, rec, len);

		size_t length = len + 4;
		if (NetSplit_GetLong(&fuzzsplit, &from, part, &length, data[0] & 1))
		{
			if (length > sizeof(part))
				__builtin_trap(); /* a message never outgrows the caller's buffer */
		}
	}
	return 0;
}
