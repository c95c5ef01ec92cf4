// Bit-buffer speed: a message of mixed fields (the shapes of a snapshot)
// written and read back; byte runs of one datagram's size at bit offsets 0, 1,
// 3 and 7 beside memcpy of the same size ("of_memcpy" is the run's speed as a
// fraction of memcpy's in this run); and the time per field for unsigned and
// signed fields of every width from 1 to 32 bits ("per_field").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "net_buffer.h"

namespace {

const int kMessageBytes = 4000;
const int kRunBytes = 1400; // one datagram's payload
// A run starting at bit 7 ends at bit 11207 and so touches 1401 bytes, well within this size.
const int kRunStore = 2048; // the message the run is copied into or out of
const int kFields = 256;    // fields per benchmark iteration
// At the widest, 256 fields of 32 bits fill 1024 bytes; 64 bytes remain spare.
const int kFieldStore = kFields * 4 + 64;

// The same seed gives the same bytes on every run. The top byte of each step is taken because the
// low bits of such a generator repeat after short cycles.
std::vector<byte> random_bytes(size_t n, uint32_t seed)
{
	std::vector<byte> v(n);
	for (byte &b : v)
	{
		seed = seed * 1664525u + 1013904223u;
		b = (byte)(seed >> 24);
	}
	return v;
}

void write_message(sizebuf_t *bf)
{
	int i = 0;
	// The fields other than the coordinate take 1 + 5 + 13 + 8 + 32 = 59 bits, so a round that
	// starts has at least 70 bits left for the coordinate.
	while (BF_GetNumBitsLeft(bf) > 128)
	{
		BF_WriteOneBit(bf, i & 1);
		BF_WriteUBitLongExt(bf, (uint32_t)i, 5, true);
		// A round takes at least 59 of the 32000 bits, so i stays below 543 and -i fits a signed
		// 13-bit field.
		BF_WriteSBitLong(bf, -i, 13);
		BF_WriteCoord(bf, (float)i * 0.125f);
		BF_WriteByte(bf, i);
		// The unsigned product wraps, spreading small counters over all 32 bits so that the wide
		// field isn't mostly zeros.
		BF_WriteUBitLongExt(bf, (uint32_t)i * 2654435761u, 32, true);
		i++;
	}
}

void BM_WriteFields(benchmark::State &state)
{
	std::vector<byte> mem(kMessageBytes);
	sizebuf_t bf;
	BF_InitMasks();
	int64_t bits = 0;
	for (auto _ : state)
	{
		// Starting the buffer afresh puts the cursor back at bit 0; otherwise the second iteration
		// would find the message already full.
		BF_InitExt(&bf, "bench", mem.data(), kMessageBytes, -1);
		write_message(&bf);
		bits += BF_GetNumBitsWritten(&bf);
		benchmark::DoNotOptimize(mem.data());
	}
	state.counters["Gbit"] = benchmark::Counter((double)bits * 1e-9, benchmark::Counter::kIsRate); // Gbit/s = bits per ns
}
BENCHMARK(BM_WriteFields);

void BM_ReadFields(benchmark::State &state)
{
	std::vector<byte> mem(kMessageBytes);
	sizebuf_t bf;
	BF_InitMasks();
	BF_InitExt(&bf, "bench", mem.data(), kMessageBytes, -1);
	write_message(&bf);
	const int written = BF_GetNumBitsWritten(&bf);

	int64_t bits = 0;
	uint32_t sink = 0;
	for (auto _ : state)
	{
		// Passing the written length as the limit makes the bits-left count refer to the message
		// rather than to the whole 4000-byte store.
		BF_InitExt(&bf, "bench", mem.data(), kMessageBytes, written);
		while (BF_GetNumBitsLeft(&bf) >= 72)
		{
			// The reads must keep the order and widths of write_message, or every later field
			// would be taken from the wrong bits.
			sink += BF_ReadOneBit(&bf);
			sink += BF_ReadUBitLong(&bf, 5);
			sink += BF_ReadSBitLong(&bf, 13);
			// The cast is defined because the coordinates written start at 0 and only rise; a
			// negative float could not be converted to unsigned this way.
			sink += (uint32_t)BF_ReadCoord(&bf);
			sink += BF_ReadByte(&bf);
			sink += BF_ReadUBitLong(&bf, 32);
		}
		// After reading, the cursor's position is the number of bits consumed.
		bits += BF_GetNumBitsWritten(&bf);
	}
	benchmark::DoNotOptimize(sink);
	state.counters["Gbit"] = benchmark::Counter((double)bits * 1e-9, benchmark::Counter::kIsRate); // Gbit/s = bits per ns
}
BENCHMARK(BM_ReadFields);

// the fastest memcpy time per copy seen in this run, in ns: the yardstick of the runs
double memcpy_ns = 0.0;

void BM_Memcpy(benchmark::State &state)
{
	const size_t n = (size_t)state.range(0);
	std::vector<byte> src = random_bytes(n, 1), dst(n);
	auto start = std::chrono::steady_clock::now();
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(src.data());
		memcpy(dst.data(), src.data(), n);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / (double)state.iterations();
	// Zero means no time has been taken yet. The library may call this function several times with
	// different iteration counts, and the smallest time is the one least disturbed by other work.
	if (memcpy_ns == 0.0 || ns < memcpy_ns)
		memcpy_ns = ns;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

typedef std::chrono::steady_clock::time_point stamp_t;

// Call this straight after the timed loop, since it reads the clock itself. If memcpy took 20 ns
// and the run 40 ns, of_memcpy is 0.5; without a memcpy time the counter is left out.
void report_run(benchmark::State &state, size_t n, stamp_t start)
{
	double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / (double)state.iterations();
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
	if (memcpy_ns > 0.0)
		state.counters["of_memcpy"] = memcpy_ns / ns;
}

// arguments: run bytes, bit offset of the run in the message
void BM_WriteBytesAtBit(benchmark::State &state)
{
	const int n = (int)state.range(0), at = (int)state.range(1);
	std::vector<byte> mem(kRunStore), src = random_bytes(n, 2);
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kRunStore, -1);
	stamp_t start = std::chrono::steady_clock::now();
	for (auto _ : state)
	{
		// Each iteration goes back to the same bit. Without the seek a second run of 1400 bytes
		// would pass the end of the 2048-byte store.
		BF_SeekToBit(&bf, at);
		BF_WriteBytes(&bf, src.data(), n);
		benchmark::DoNotOptimize(mem.data());
		benchmark::ClobberMemory();
	}
	// An overflowed buffer would mean the time doesn't cover full runs, so the result is reported
	// as an error.
	if (bf.bOverflow)
		state.SkipWithError("the run overflowed");
	report_run(state, (size_t)n, start);
}

void BM_ReadBytesAtBit(benchmark::State &state)
{
	const int n = (int)state.range(0), at = (int)state.range(1);
	std::vector<byte> mem = random_bytes(kRunStore, 3), dst(n);
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kRunStore, -1);
	stamp_t start = std::chrono::steady_clock::now();
	for (auto _ : state)
	{
		BF_SeekToBit(&bf, at);
		BF_ReadBytes(&bf, dst.data(), n);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	if (bf.bOverflow)
		state.SkipWithError("the run overflowed");
	report_run(state, (size_t)n, start);
}

// Registered ahead of the byte runs, because they divide by the time it leaves in memcpy_ns. If a
// filter drops it, they report no of_memcpy.
BENCHMARK(BM_Memcpy)->Arg(kRunBytes);
BENCHMARK(BM_WriteBytesAtBit)->ArgsProduct({ { kRunBytes }, { 0, 1, 3, 7 } });
BENCHMARK(BM_ReadBytesAtBit)->ArgsProduct({ { kRunBytes }, { 0, 1, 3, 7 } });

void report_fields(benchmark::State &state)
{
	// The inverted rate divides elapsed time by fields: 1000000 iterations in 0.256 s are 256
	// million fields, or 1 ns each.
	state.counters["per_field"] = benchmark::Counter((double)state.iterations() * kFields,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert); // seconds per field
}

// argument: the field width in bits; kFields fields back to back per iteration
void BM_WriteUBitLong(benchmark::State &state)
{
	const int width = (int)state.range(0);
	std::vector<byte> mem(kFieldStore), raw = random_bytes(kFields * 4, 4);
	std::vector<uint32_t> values(kFields);
	memcpy(values.data(), raw.data(), raw.size());
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kFieldStore, -1);
	for (auto _ : state)
	{
		BF_SeekToBit(&bf, 0);
		// Fields are packed without padding, so at width 5 they start at bits 0, 5, 10 and so on
		// and pass through every offset in a byte, while widths 8, 16, 24 and 32 stay on byte
		// boundaries.
		for (int i = 0; i < kFields; i++)
			BF_WriteUBitLongExt(&bf, values[i], width, true);
		benchmark::DoNotOptimize(mem.data());
		benchmark::ClobberMemory();
	}
	report_fields(state);
}

void BM_WriteSBitLong(benchmark::State &state)
{
	const int width = (int)state.range(0);
	std::vector<byte> mem(kFieldStore), raw = random_bytes(kFields * 4, 5);
	std::vector<int> values(kFields);
	memcpy(values.data(), raw.data(), raw.size());
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kFieldStore, -1);
	for (auto _ : state)
	{
		BF_SeekToBit(&bf, 0);
		// The values keep all their random bits whatever the width, so negative and positive
		// numbers both occur.
		for (int i = 0; i < kFields; i++)
			BF_WriteSBitLong(&bf, values[i], width);
		benchmark::DoNotOptimize(mem.data());
		benchmark::ClobberMemory();
	}
	report_fields(state);
}

void BM_ReadUBitLong(benchmark::State &state)
{
	const int width = (int)state.range(0);
	// Any bit pattern is a valid field, so random memory can be read without writing a message
	// first.
	std::vector<byte> mem = random_bytes(kFieldStore, 6);
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kFieldStore, -1);
	uint32_t sink = 0;
	for (auto _ : state)
	{
		BF_SeekToBit(&bf, 0);
		for (int i = 0; i < kFields; i++)
			sink += BF_ReadUBitLong(&bf, width);
	}
	benchmark::DoNotOptimize(sink);
	report_fields(state);
}

void BM_ReadSBitLong(benchmark::State &state)
{
	const int width = (int)state.range(0);
	std::vector<byte> mem = random_bytes(kFieldStore, 7);
	sizebuf_t bf;
	BF_InitExt(&bf, "bench", mem.data(), kFieldStore, -1);
	int sink = 0;
	for (auto _ : state)
	{
		BF_SeekToBit(&bf, 0);
		for (int i = 0; i < kFields; i++)
			sink += BF_ReadSBitLong(&bf, width);
	}
	benchmark::DoNotOptimize(sink);
	report_fields(state);
}

// Four sets of 32 widths make 128 runs; the short minimum time keeps the whole series brief.
BENCHMARK(BM_WriteUBitLong)->DenseRange(1, 32)->MinTime(0.1);
BENCHMARK(BM_ReadUBitLong)->DenseRange(1, 32)->MinTime(0.1);
BENCHMARK(BM_WriteSBitLong)->DenseRange(1, 32)->MinTime(0.1);
BENCHMARK(BM_ReadSBitLong)->DenseRange(1, 32)->MinTime(0.1);

} // namespace

BENCHMARK_MAIN();
