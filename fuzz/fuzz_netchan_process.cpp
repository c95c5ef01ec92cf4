/*
 * fuzz_netchan_process.cpp - hostile packets into a net channel. The first
 * byte picks the side and compression; the rest is a run of datagrams, each
 * a 16-bit little-endian length and its bytes. Completed sets are delivered
 * as the server would; no file is ever stored (no accept hook).
 */
#include <stddef.h>

#include "../tests/unit/support/net_chan_support.cpp"
#include "netadr.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"

static netchan_t fuzzchan;

/*
 * The channel is set up once; each input then starts from a copy of its
 * fresh state. The large buffers (queued data, the block in flight, split
 * reassembly) need no reset: their lengths start at 0 and Netchan_Process
 * never reads split slots.
 */
static byte fresh_head[offsetof(netchan_t, message_buf)];
static byte fresh_tail[offsetof(netchan_t, netsplit) - offsetof(netchan_t, waitlist)];

static void FuzzChannelReset(netsrc_t side, qboolean compress)
{
	static bool ready;
	netadr_t adr = {};
	byte *chan = (byte *)&fuzzchan;

	if (!ready)
	{
		adr.type = NA_LOOPBACK;
		Netchan_Setup(NS_SERVER, &fuzzchan, adr, 0);
		memcpy(fresh_head, chan, sizeof(fresh_head));
		memcpy(fresh_tail, chan + offsetof(netchan_t, waitlist), sizeof(fresh_tail));
		ready = true;
	}
	Netchan_Clear(&fuzzchan); /* frees what the last input left */
	memcpy(chan, fresh_head, sizeof(fresh_head));
	memcpy(chan + offsetof(netchan_t, waitlist), fresh_tail, sizeof(fresh_tail));
	fuzzchan.sock = side;
	fuzzchan.compress = compress;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	size_t pos = 1;

	if (size < 1)
		return 0;
	NetchanTestStart();
	FuzzChannelReset((data[0] & 2) ? NS_CLIENT : NS_SERVER, (data[0] & 1) ? true : false);

	const uint8_t *rec;
	size_t len;
	while (NetchanTestNextRecord(data, size, &pos, &rec, &len))
	{
		memcpy(net_message_buffer, rec, len);

		net_from = fuzzchan.remote_address;
		BF_InitExt(&net_message, "NetMessage", net_message_buffer, (int)len, -1);
		if (Netchan_Process(&fuzzchan, &net_message))
		{
			/* the server's parser reads whatever is left: touch all of it at once */
			static byte rest[NET_MAX_MESSAGE];
			int left = BF_GetNumBitsLeft(&net_message);

			if (left < 0 || left > NET_MAX_MESSAGE * 8)
				__builtin_trap();
			BF_ReadBits(&net_message, rest, left);
		}
		if (Netchan_IncomingReady(&fuzzchan))
		{
			if (Netchan_CopyNormalFragments(&fuzzchan, &net_message))
				BF_Clear(&net_message);
			Netchan_CopyFileFragments(&fuzzchan, &net_message);
		}
	}
	return 0;
}
