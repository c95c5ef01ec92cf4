/*
 * bench_net_frag.cpp - one fragment into a received set that already holds
 * 1, 1000 or 8191 fragments, each packet taken whole through Netchan_Process:
 * a new fragment (the one after the held ones; at 8191 it completes the set)
 * and a resent copy of a held one, on the normal stream with 8-byte fragments
 * and on the file stream with 512-byte ones; and the mean over a whole set of
 * 8192 filled from empty to complete. Microseconds per fragment.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "../tests/unit/support/net_chan_support.cpp"
#include "netadr.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

#define BENCH_SET_COUNT 8192 /* fragments announced by every set */

/* the second argument: 0 the normal stream, 1 the file stream */
static const int bench_frag_bytes[MAX_STREAMS] = { 8, 512 }; /* 8191 of them stay under each stream's cap */

static netchan_t benchchan;
static dword benchseq;

static void StartChannel(void)
{
	netadr_t adr = {};

	NetchanTestStart();
	adr.type = NA_LOOPBACK;
	Netchan_Setup(NS_SERVER, &benchchan, adr, 0);
	benchseq = 1;
}

/*
 * The packet of one fragment on a stream: built once, then each send patches
 * the sequence and the fragment id and hands a copy to the channel, so the
 * timed part is the copy a socket read would make and Netchan_Process.
 */
static byte benchpacket[MAX_STREAMS][NET_MAX_MESSAGE];
static int benchpacketsize[MAX_STREAMS], benchidpos[MAX_STREAMS];

static void BuildPacket(int stream)
{
	const int bytes = bench_frag_bytes[stream];
	sizebuf_t bf;

	BF_InitExt(&bf, "BenchPacket", benchpacket[stream], sizeof(benchpacket[stream]), -1);
	BF_WriteLong(&bf, 0);
	BF_WriteLong(&bf, 0);
	BF_WriteWord(&bf, 0);
	for (int i = 0; i < MAX_STREAMS; i++)
	{
		BF_WriteByte(&bf, i == stream);
		if (i != stream)
			continue;
		benchidpos[stream] = BF_GetNumBytesWritten(&bf);
		BF_WriteLong(&bf, 0);
		BF_WriteLong(&bf, 0);
		BF_WriteLong(&bf, bytes * 8);
	}
	for (int i = 0; i < bytes; i++)
		BF_WriteByte(&bf, i * 7);
	BF_WriteByte(&bf, svc_nop);
	benchpacketsize[stream] = BF_GetNumBytesWritten(&bf);
}

static void PutLong(byte *p, dword v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (byte)(v >> (8 * i));
}

static bool SendFragment(int stream, int index)
{
	netadr_t adr = {};

	adr.type = NA_LOOPBACK;
	PutLong(benchpacket[stream], benchseq++ | (1u << 30) | (1u << 31));
	PutLong(benchpacket[stream] + benchidpos[stream], ((dword)index << 16) | BENCH_SET_COUNT);
	memcpy(net_message_buffer, benchpacket[stream], benchpacketsize[stream]);
	net_from = adr;
	BF_InitExt(&net_message, "NetMessage", net_message_buffer, benchpacketsize[stream], -1);
	return Netchan_Process(&benchchan, &net_message) != 0;
}

static void FillSet(benchmark::State &state, int stream, int fill)
{
	StartChannel();
	BuildPacket(stream);
	for (int i = 1; i <= fill; i++)
	{
		if (!SendFragment(stream, i))
		{
			state.SkipWithError("a fragment of the fill was refused");
			return;
		}
	}
}

/* fragment fill + 1 into a set holding 1..fill; the set is built again, untimed, for every one */
static void BM_FragmentNew(benchmark::State &state)
{
	const int fill = (int)state.range(0), stream = (int)state.range(1);

	for (auto _ : state)
	{
		FillSet(state, stream, fill);
		auto start = std::chrono::steady_clock::now();
		bool ok = SendFragment(stream, fill + 1);
		auto end = std::chrono::steady_clock::now();
		if (!ok)
		{
			state.SkipWithError("the new fragment was refused");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
	}
	Netchan_Clear(&benchchan);
}
BENCHMARK(BM_FragmentNew)->Args({ 1, 0 })->Args({ 1, 1 })->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FragmentNew)->Args({ 1000, 0 })->Args({ 1000, 1 })->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FragmentNew)->Args({ 8191, 0 })->Args({ 8191, 1 })->Iterations(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

/* every fragment of a set, 1 to 8192: the mean over all fills, completion included */
static void BM_FragmentSet(benchmark::State &state)
{
	const int stream = (int)state.range(0);

	for (auto _ : state)
	{
		FillSet(state, stream, BENCH_SET_COUNT);
		if (!Netchan_IncomingReady(&benchchan))
			state.SkipWithError("the set did not complete");
	}
	/* seconds, printed with a unit prefix: "350n" is 0.35 us */
	state.counters["s_per_fragment"] = benchmark::Counter(BENCH_SET_COUNT,
		benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	Netchan_Clear(&benchchan);
}
BENCHMARK(BM_FragmentSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/* a resent copy of one of the held fragments, each in turn: the fill stays the same */
static void BM_FragmentResent(benchmark::State &state)
{
	const int fill = (int)state.range(0), stream = (int)state.range(1);
	int next = 0;

	FillSet(state, stream, fill);
	for (auto _ : state)
	{
		if (!SendFragment(stream, next + 1))
		{
			state.SkipWithError("the resent fragment was refused");
			break;
		}
		next = (next + 1) % fill;
	}
	Netchan_Clear(&benchchan);
}
BENCHMARK(BM_FragmentResent)->ArgsProduct({ { 1, 1000, 8191 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
