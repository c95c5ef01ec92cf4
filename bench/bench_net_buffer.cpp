// Bit-buffer throughput: a message of mixed fields (the shapes of a snapshot:
// one-bit flags, small unsigned and signed fields, coordinates, bytes) written
// and read back, reported as bits per nanosecond (the "Gbit/s" counter).
#include <benchmark/benchmark.h>

#include <vector>

#include "net_buffer.h"

namespace {

const int kMessageBytes = 4000;

void write_message( sizebuf_t *bf )
{
	int i = 0;
	while( BF_GetNumBitsLeft( bf ) > 128 )
	{
		BF_WriteOneBit( bf, i & 1 );
		BF_WriteUBitLongExt( bf, (uint32_t)i, 5, true );
		BF_WriteSBitLong( bf, -i, 13 );
		BF_WriteCoord( bf, (float)i * 0.125f );
		BF_WriteByte( bf, i );
		BF_WriteUBitLongExt( bf, (uint32_t)i * 2654435761u, 32, true );
		i++;
	}
}

void BM_WriteFields( benchmark::State &state )
{
	std::vector<byte> mem( kMessageBytes );
	sizebuf_t bf;
	BF_InitMasks();
	int64_t bits = 0;
	for( auto _ : state )
	{
		BF_InitExt( &bf, "bench", mem.data(), kMessageBytes, -1 );
		write_message( &bf );
		bits += BF_GetNumBitsWritten( &bf );
		benchmark::DoNotOptimize( mem.data() );
	}
	state.counters["Gbit"] = benchmark::Counter( (double)bits * 1e-9, benchmark::Counter::kIsRate ); // Gbit/s = bits per ns
}
BENCHMARK( BM_WriteFields );

void BM_ReadFields( benchmark::State &state )
{
	std::vector<byte> mem( kMessageBytes );
	sizebuf_t bf;
	BF_InitMasks();
	BF_InitExt( &bf, "bench", mem.data(), kMessageBytes, -1 );
	write_message( &bf );
	const int written = BF_GetNumBitsWritten( &bf );

	int64_t bits = 0;
	uint32_t sink = 0;
	for( auto _ : state )
	{
		BF_InitExt( &bf, "bench", mem.data(), kMessageBytes, written );
		while( BF_GetNumBitsLeft( &bf ) >= 72 )
		{
			sink += BF_ReadOneBit( &bf );
			sink += BF_ReadUBitLong( &bf, 5 );
			sink += BF_ReadSBitLong( &bf, 13 );
			sink += (uint32_t)BF_ReadCoord( &bf );
			sink += BF_ReadByte( &bf );
			sink += BF_ReadUBitLong( &bf, 32 );
		}
		bits += BF_GetNumBitsWritten( &bf );
	}
	benchmark::DoNotOptimize( sink );
	state.counters["Gbit"] = benchmark::Counter( (double)bits * 1e-9, benchmark::Counter::kIsRate ); // Gbit/s = bits per ns
}
BENCHMARK( BM_ReadFields );

// a fragment-sized byte run at an odd bit offset, as fragments are copied
void BM_ByteRunUnaligned( benchmark::State &state )
{
	std::vector<byte> mem( kMessageBytes + 8 ), src( 1024, 0x5A ), dst( 1024 );
	sizebuf_t bf;
	int64_t bits = 0;
	for( auto _ : state )
	{
		BF_InitExt( &bf, "bench", mem.data(), (int)mem.size(), -1 );
		BF_WriteOneBit( &bf, 1 );
		BF_WriteBytes( &bf, src.data(), (int)src.size() );
		BF_SeekToBit( &bf, 1 );
		BF_ReadBytes( &bf, dst.data(), (int)dst.size() );
		bits += 2 * 8 * (int64_t)src.size();
		benchmark::DoNotOptimize( dst.data() );
	}
	state.counters["Gbit"] = benchmark::Counter( (double)bits * 1e-9, benchmark::Counter::kIsRate ); // Gbit/s = bits per ns
}
BENCHMARK( BM_ByteRunUnaligned );

} // namespace

BENCHMARK_MAIN();
