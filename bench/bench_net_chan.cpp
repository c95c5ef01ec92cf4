/*
 * bench_net_chan.cpp - one round trip of two net channels over the loopback
 * queues: a packet with reliable and unreliable data each way, through
 * Netchan_Transmit, NET_GetPacket and Netchan_Process.
 */
#include <benchmark/benchmark.h>

#include "../tests/unit/support/net_chan_support.cpp"
#include "netadr.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

static netchan_t benchA, benchB;

// Sends one packet and drains the other end. The 5 bytes written to the message buffer are the
// reliable part and payload is the unreliable part; side names the receiving end, whose queue is
// read until empty.
static void RoundTrip(netchan_t *from, netchan_t *to, netsrc_t side, nctest_packet_s *pkt, byte *payload, int bytes)
{
	BF_WriteByte(&from->message, svc_nop);
	BF_WriteLong(&from->message, 0);
	Netchan_Transmit(from, bytes, payload);
	while (NetchanTestRead(side, pkt, 0))
		NetchanTestDeliver(to, pkt);
}

static void BM_LoopbackRoundTrip(benchmark::State &state)
{
	static nctest_packet_s pkt;
	// Must hold the largest size registered below, 1200 bytes.
	static byte payload[1400];
	netadr_t adr = {};
	int bytes = (int)state.range(0);
	bool compress = state.range(1) != 0;

	NetchanTestStart();
	adr.type = NA_LOOPBACK;
	Netchan_Setup(NS_SERVER, &benchA, adr, 0);
	Netchan_Setup(NS_CLIENT, &benchB, adr, 0);
	// Both ends get the same setting, as each one sends and receives.
	benchA.compress = benchB.compress = compress;
	for (int i = 0; i < bytes; i++)
		payload[i] = (byte)(i * 7);
	// Replaces the first byte of the 0, 7, 14 pattern so that the payload begins with a valid
	// message type.
	payload[0] = svc_nop;

	for (auto _ : state)
	{
		RoundTrip(&benchA, &benchB, NS_CLIENT, &pkt, payload, bytes);
		RoundTrip(&benchB, &benchA, NS_SERVER, &pkt, payload, bytes);
	}
	state.SetItemsProcessed(state.iterations() * 2);
	// Counts the unreliable payload of both packets only, without the reliable bytes or headers.
	state.SetBytesProcessed(state.iterations() * 2 * bytes);
}
BENCHMARK(BM_LoopbackRoundTrip)->Args({ 64, 0 })->Args({ 1200, 0 })->Args({ 1200, 1 });

BENCHMARK_MAIN();
