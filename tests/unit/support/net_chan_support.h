/*
 * net_chan_support.h - helpers of the net channel tests, fuzzers and
 * benchmark: start the layers a channel needs, and move datagrams between
 * two channels over the loopback queues or the real socket on 127.0.0.1.
 */
#ifndef NET_CHAN_SUPPORT_H
#define NET_CHAN_SUPPORT_H

#include "netadr.h"
#include "netchan.h"
#include "network.h"

/* pools, console variables, the network layer and the net channel */
void NetchanTestStart(void);

/* a datagram as it arrived */
struct nctest_packet_s
{
	byte data[NET_MAX_MESSAGE];
	size_t length;
	netadr_t from;
};

/*
 * Reads the next datagram waiting for a side; over a socket it waits up to
 * wait_ms for the first one. False when none came.
 */
bool NetchanTestRead(netsrc_t side, nctest_packet_s *out, int wait_ms);

/*
 * Hands one datagram to a channel the way the server's packet loop does:
 * split parts are put together first. True when the channel accepted a
 * packet (net_message then holds it, cursor behind the header).
 */
bool NetchanTestDeliver(netchan_t *chan, const nctest_packet_s *pkt);

/*
 * Fuzz input as a run of records, each a 16-bit little-endian length and
 * that many bytes (cut at the end of the input). False when none is left.
 */
bool NetchanTestNextRecord(const uint8_t *data, size_t size, size_t *pos, const uint8_t **rec, size_t *len);

#endif
