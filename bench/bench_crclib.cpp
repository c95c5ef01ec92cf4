// CRC-32 beside zlib's crc32 on the same bytes at 16, 64, 1400 (one datagram)
// and 1 MB, paired by argument in the same run; MD5 over 1 MB and the movement
// check byte.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "crclib.h"

namespace {

const std::vector<byte> &megabyte()
{
	static std::vector<byte> data = [] {
		std::vector<byte> d(1 << 20);
		dword x = 12345;
		for (byte &b : d)
		{
			x = x * 1103515245u + 12345u;
			b = (byte)(x >> 24);
		}
		return d;
	}();
	return data;
}

void BM_CRC32_ProcessBuffer(benchmark::State &state)
{
	const std::vector<byte> &data = megabyte();
	size_t len = (size_t)state.range(0);
	for (auto _ : state)
	{
		dword crc;
		CRC32_Init(&crc);
		CRC32_ProcessBuffer(&crc, data.data(), len);
		CRC32_Final(&crc);
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}

void BM_zlib_crc32(benchmark::State &state)
{
	const std::vector<byte> &data = megabyte();
	size_t len = (size_t)state.range(0);
	for (auto _ : state)
	{
		uLong crc = crc32(0L, Z_NULL, 0);
		crc = crc32(crc, data.data(), (uInt)len);
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}

void BM_MD5(benchmark::State &state)
{
	const std::vector<byte> &data = megabyte();
	for (auto _ : state)
	{
		MD5Context_t ctx;
		byte digest[16];
		MD5Init(&ctx);
		MD5Update(&ctx, data.data(), (dword)data.size());
		MD5Final(digest, &ctx);
		benchmark::DoNotOptimize(digest);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

// the per-message check byte, as the server computes it for every movement message
void BM_CRC32_BlockSequence(benchmark::State &state)
{
	const std::vector<byte> &data = megabyte();
	int sequence = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(CRC32_BlockSequence(data.data(), 60, sequence++));
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace

// the same lengths for both, so each of our figures has zlib's beside it
#define CRC_LENGTHS Arg(16)->Arg(64)->Arg(1400)->Arg(1 << 20)
BENCHMARK(BM_CRC32_ProcessBuffer)->CRC_LENGTHS;
BENCHMARK(BM_zlib_crc32)->CRC_LENGTHS;
BENCHMARK(BM_MD5);
BENCHMARK(BM_CRC32_BlockSequence);
BENCHMARK_MAIN();
