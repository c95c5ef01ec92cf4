// Huffman coder throughput beside zlib on the same packets in the same run:
// encoding against a reused deflate level-1 stream (deflateReset between
// packets), decoding against a reused inflate stream on deflate's own output.
// Our time is the benchmark time; "zlib_ns" is zlib's time a packet and
// "x_zlib" ours over zlib's. Payloads: mixed small integers and text, a
// snapshot-like one (mostly zeros and small values) and uniform random bytes,
// 1400 bytes (one datagram) and 16 KB (a split message). The plain reference
// coder of the tests runs on the same data as a second yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string.h>
#include <vector>

#include "net_huff.h"
#include "network.h"
#include "../tests/unit/support/net_huff_ref.cpp"

namespace {

using Bytes = std::vector<byte>;
using Clock = std::chrono::steady_clock;

const int CORPUS = 16; // distinct packets a shape, so no one packet is learned by heart

enum
{
	MIXED,
	SNAPSHOT,
	RANDOM
};

// records of a game message: small opcodes, fields and flags, coordinate
// deltas of two bytes, runs of zeros, and strings of names, paths and key/value text
void append_mixed(Bytes &b, std::mt19937 &rng)
{
	static const char *const texts[] = {
		"player",
		"say hello there",
		"models/player.mdl",
		"sound/weapons/fire1.wav",
		"maps/outpost.bsp",
		"\\name\\Gordon\\team\\red\\model\\gsign",
		"connected",
		"+attack",
		"sprites/smoke.spr",
		"was killed by",
		"1.0.27",
		"team_score 14",
	};
	switch (rng() % 10)
	{
	case 0:
	case 1:
	case 2:
	case 3:
	{
		b.push_back((byte)(rng() % 32));
		for (int k = 1 + (int)(rng() % 8); k > 0; k--)
		{
			int v = (int)(rng() % 601) - 300;
			switch (rng() % 3)
			{
			case 0:
				b.push_back((byte)v); // a coordinate delta, little-endian
				b.push_back((byte)(v >> 8));
				break;
			case 1: b.push_back((byte)(rng() % 16)); break;
			default: b.push_back((byte)(rng() & 1)); break;
			}
		}
		break;
	}
	case 4:
	case 5:
	{
		const char *t = texts[rng() % (sizeof(texts) / sizeof(texts[0]))];
		b.insert(b.end(), t, t + strlen(t) + 1);
		break;
	}
	case 6:
	case 7:
		b.insert(b.end(), 1 + rng() % 12, 0);
		break;
	default:
		for (int k = 4 + (int)(rng() % 16); k > 0; k--)
			b.push_back((byte)(rng() % 64));
		break;
	}
}

Bytes make_payload(size_t n, int shape, unsigned seed)
{
	std::mt19937 rng(seed);
	Bytes b;
	while (b.size() < n)
	{
		if (shape == MIXED)
			append_mixed(b, rng);
		else if (shape == RANDOM)
			b.push_back((byte)rng());
		else
			b.push_back((rng() % 10) < 6 ? 0 : (byte)(rng() % ((b.size() % 7) ? 16 : 256)));
	}
	b.resize(n);
	return b;
}

std::vector<Bytes> corpus(const benchmark::State &state)
{
	std::vector<Bytes> c;
	for (int i = 0; i < CORPUS; i++)
		c.push_back(make_payload((size_t)state.range(0), (int)state.range(1), 42 + (unsigned)i));
	return c;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
	return std::chrono::duration<double>(b - a).count();
}

size_t deflate1(z_stream *z, const Bytes &in, byte *out, size_t room)
{
	deflateReset(z);
	z->next_in = (Bytef *)in.data();
	z->avail_in = (uInt)in.size();
	z->next_out = out;
	z->avail_out = (uInt)room;
	if (deflate(z, Z_FINISH) != Z_STREAM_END)
		abort();
	return room - z->avail_out;
}

void inflate_all(z_stream *z, const byte *in, size_t len, byte *out, size_t room)
{
	inflateReset(z);
	z->next_in = (Bytef *)in;
	z->avail_in = (uInt)len;
	z->next_out = out;
	z->avail_out = (uInt)room;
	if (inflate(z, Z_FINISH) != Z_STREAM_END)
		abort();
}

// per packet: zlib's time, both coded sizes over the payload, and our time
// over zlib's (the benchmark time itself is ours alone)
void report(benchmark::State &state, double ours, double theirs, size_t coded, size_t zcoded)
{
	double packets = (double)state.iterations() * CORPUS;
	double bytes = (double)state.range(0) * CORPUS;
	state.SetBytesProcessed((int64_t)(packets * (double)state.range(0)));
	state.counters["zlib_ns"] = theirs * 1e9 / packets;
	state.counters["x_zlib"] = ours / theirs;
	state.counters["ratio"] = (double)coded / bytes;
	state.counters["zlib_ratio"] = (double)zcoded / bytes;
}

void BM_HuffEncode(benchmark::State &state)
{
	const std::vector<Bytes> in = corpus(state);
	const size_t n = in[0].size();
	std::vector<Bytes> work(CORPUS, Bytes(NET_MAX_MESSAGE));
	Bytes zout(compressBound((uLong)n));
	z_stream z = {};
	deflateInit(&z, 1);
	double ours = 0, theirs = 0;
	size_t coded = 0, zcoded = 0;

	for (auto _ : state)
	{
		for (int i = 0; i < CORPUS; i++)
			memcpy(work[i].data(), in[i].data(), n); // coded in place

		coded = zcoded = 0;
		Clock::time_point t0 = Clock::now();
		for (int i = 0; i < CORPUS; i++)
		{
			size_t len = n;
			Huff_CompressData(work[i].data(), &len, work[i].size());
			coded += len;
		}
		Clock::time_point t1 = Clock::now();
		for (int i = 0; i < CORPUS; i++)
			zcoded += deflate1(&z, in[i], zout.data(), zout.size());
		Clock::time_point t2 = Clock::now();

		benchmark::DoNotOptimize(work[0].data());
		benchmark::DoNotOptimize(zout.data());
		state.SetIterationTime(seconds(t0, t1));
		ours += seconds(t0, t1);
		theirs += seconds(t1, t2);
	}
	deflateEnd(&z);
	report(state, ours, theirs, coded, zcoded);
}

void BM_HuffDecode(benchmark::State &state)
{
	const std::vector<Bytes> in = corpus(state);
	const size_t n = in[0].size();
	std::vector<Bytes> coded(CORPUS), zcoded(CORPUS);
	std::vector<Bytes> work(CORPUS, Bytes(NET_MAX_MESSAGE));
	Bytes zout(n);
	z_stream d = {}, z = {};
	deflateInit(&d, 1);
	inflateInit(&z);
	size_t clen = 0, zlen = 0;
	for (int i = 0; i < CORPUS; i++)
	{
		coded[i] = in[i];
		coded[i].resize(NET_MAX_MESSAGE);
		size_t len = n;
		Huff_CompressData(coded[i].data(), &len, coded[i].size());
		coded[i].resize(len);
		clen += len;
		zcoded[i].resize(compressBound((uLong)n));
		zcoded[i].resize(deflate1(&d, in[i], zcoded[i].data(), zcoded[i].size()));
		zlen += zcoded[i].size();
	}
	deflateEnd(&d);
	double ours = 0, theirs = 0;

	for (auto _ : state)
	{
		for (int i = 0; i < CORPUS; i++)
			memcpy(work[i].data(), coded[i].data(), coded[i].size()); // expanded in place

		Clock::time_point t0 = Clock::now();
		for (int i = 0; i < CORPUS; i++)
		{
			size_t len = coded[i].size();
			Huff_DecompressData(work[i].data(), &len, work[i].size());
		}
		Clock::time_point t1 = Clock::now();
		for (int i = 0; i < CORPUS; i++)
			inflate_all(&z, zcoded[i].data(), zcoded[i].size(), zout.data(), zout.size());
		Clock::time_point t2 = Clock::now();

		benchmark::DoNotOptimize(work[0].data());
		benchmark::DoNotOptimize(zout.data());
		state.SetIterationTime(seconds(t0, t1));
		ours += seconds(t0, t1);
		theirs += seconds(t1, t2);
	}
	inflateEnd(&z);
	for (int i = 0; i < CORPUS; i++)
	{
		size_t len = coded[i].size();
		memcpy(work[i].data(), coded[i].data(), len);
		Huff_DecompressData(work[i].data(), &len, work[i].size());
		if (len != n || memcmp(work[i].data(), in[i].data(), n))
			state.SkipWithError("the coder does not give back its input");
	}
	report(state, ours, theirs, clen, zlen);
}

void BM_HuffRefEncode(benchmark::State &state)
{
	const std::vector<Bytes> in = corpus(state);
	Bytes out(NET_MAX_MESSAGE);
	for (auto _ : state)
	{
		for (const Bytes &p : in)
			HuffRef_Encode(p.data(), p.size(), out.data(), out.size());
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * CORPUS * state.range(0));
}

void BM_HuffRefDecode(benchmark::State &state)
{
	const std::vector<Bytes> in = corpus(state);
	std::vector<Bytes> coded;
	Bytes out(NET_MAX_MESSAGE);
	for (const Bytes &p : in)
	{
		Bytes c(NET_MAX_MESSAGE);
		c.resize(HuffRef_Encode(p.data(), p.size(), c.data(), c.size()));
		coded.push_back(c);
	}
	for (auto _ : state)
	{
		size_t announced;
		for (const Bytes &c : coded)
			HuffRef_Decode(c.data(), c.size(), out.data(), out.size(), &announced);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * CORPUS * state.range(0));
}

// range 0: payload bytes; range 1: shape (0 mixed, 1 snapshot-like, 2 random);
// one iteration is a pass over the CORPUS packets of that shape
#define PAYLOADS ->ArgsProduct({ { 1400, 16384 }, { MIXED, SNAPSHOT, RANDOM } })
BENCHMARK(BM_HuffEncode)
PAYLOADS->UseManualTime();
BENCHMARK(BM_HuffDecode)
PAYLOADS->UseManualTime();
BENCHMARK(BM_HuffRefEncode)
PAYLOADS;
BENCHMARK(BM_HuffRefDecode)
PAYLOADS;

} // namespace

BENCHMARK_MAIN();
