/*
 * net_chan_support.cpp - start-up and datagram delivery for the net channel
 * tests, fuzzers and benchmark. Nothing here uses the test framework, so the
 * fuzz targets include it as well.
 */
#include <string.h>
#include <time.h>
#include "net_chan_support.h"
#include "com_state.h"
#include "zone.h"
#include "cvar.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"

// Starts the network layers once per process and carries datagrams by hand into a channel. After
// NetchanTestStart, a test reads a datagram with NetchanTestRead and gives it to
// NetchanTestDeliver, which works through the global net_from and net_message.
// NetchanTestNextRecord cuts fuzz input into pieces and needs none of this.
void NetchanTestStart(void)
{
	static bool started;

	if (started)
		return;
	started = true;

	if (!com.mempool)
		com.mempool = Mem_AllocPool("Zone Engine");
	Cvar_Init();
	NET_Init();
	Netchan_Init();
}

bool NetchanTestRead(netsrc_t side, nctest_packet_s *out, int wait_ms)
{
	for (int waited = 0;; waited++)
	{
		out->length = 0;
		if (NET_GetPacket(side, &out->from, out->data, &out->length))
			return true;
		if (waited >= wait_ms)
			return false;
		struct timespec ts = { 0, 1000000 };
		nanosleep(&ts, NULL);
	}
}

bool NetchanTestDeliver(netchan_t *chan, const nctest_packet_s *pkt)
{
	size_t length = pkt->length;

	memcpy(net_message_buffer, pkt->data, length);
	net_from = pkt->from;

	// These four bytes are -2 as a little-endian long, the mark of a split part. Until the parts
	// make a whole packet there is nothing to process.
	if (length >= 4 && net_message_buffer[0] == 0xFE && net_message_buffer[1] == 0xFF && net_message_buffer[2] == 0xFF && net_message_buffer[3] == 0xFF)
	{
		if (!NetSplit_GetLong(&chan->netsplit, &net_from, net_message_buffer, &length, chan->splitcompress))
			return false;
	}

	BF_InitExt(&net_message, "NetMessage", net_message_buffer, (int)length, -1);
	return Netchan_Process(chan, &net_message) != 0;
}

bool NetchanTestNextRecord(const uint8_t *data, size_t size, size_t *pos, const uint8_t **rec, size_t *len)
{
	if (*pos + 2 > size)
		return false;
	*len = data[*pos] | (data[*pos + 1] << 8);
	*pos += 2;
	// An input of 05 00 AA announces five bytes but yields a record of one.
	if (*len > size - *pos)
		*len = size - *pos;
	*rec = data + *pos;
	*pos += *len;
	return true;
}
