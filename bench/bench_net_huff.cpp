// Huffman coder throughput against zlib deflate on the same data in the same
// run: a snapshot-like payload (mostly small values and zeros) and uniform
// random bytes, 1400 bytes (one datagram) and 16 KB (a split message). The
// plain reference coder of the tests runs on the same data as a yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "net_huff.h"
#include "network.h"
#include "../tests/unit/support/net_huff_ref.cpp"

namespace {

std::vector<byte> make_payload( size_t n, bool random )
{
	std::mt19937 rng( 42 );
	std::vector<byte> b( n );
	for( size_t i = 0; i < n; i++ )
	{
		if( random )
			b[i] = (byte)rng();
		else
			b[i] = ( rng() % 10 ) < 6 ? 0 : (byte)( rng() % ( ( i % 7 ) ? 16 : 256 ) );
	}
	return b;
}

void set_rate( benchmark::State &state, size_t n, size_t coded )
{
	state.SetBytesProcessed( (int64_t)state.iterations() * (int64_t)n );
	state.counters["ratio"] = (double)coded / (double)n;
}

void BM_HuffEncode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> buf( NET_MAX_MESSAGE );
	size_t coded = 0;
	for( auto _ : state )
	{
		std::copy( in.begin(), in.end(), buf.begin() );
		size_t len = in.size();
		Huff_CompressData( buf.data(), &len, buf.size() );
		coded = len;
		benchmark::DoNotOptimize( buf.data() );
	}
	set_rate( state, in.size(), coded );
}

void BM_HuffDecode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> coded( NET_MAX_MESSAGE ), buf( NET_MAX_MESSAGE );
	std::copy( in.begin(), in.end(), coded.begin() );
	size_t clen = in.size();
	Huff_CompressData( coded.data(), &clen, coded.size() );
	for( auto _ : state )
	{
		std::copy( coded.begin(), coded.begin() + clen, buf.begin() );
		size_t len = clen;
		Huff_DecompressData( buf.data(), &len, buf.size() );
		benchmark::DoNotOptimize( buf.data() );
	}
	set_rate( state, in.size(), clen );
}

void BM_HuffRefEncode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> out( NET_MAX_MESSAGE );
	size_t coded = 0;
	for( auto _ : state )
	{
		coded = HuffRef_Encode( in.data(), in.size(), out.data(), out.size() );
		benchmark::DoNotOptimize( out.data() );
	}
	set_rate( state, in.size(), coded );
}

void BM_HuffRefDecode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> coded( NET_MAX_MESSAGE ), out( NET_MAX_MESSAGE );
	size_t clen = HuffRef_Encode( in.data(), in.size(), coded.data(), coded.size() );
	for( auto _ : state )
	{
		size_t announced;
		HuffRef_Decode( coded.data(), clen, out.data(), out.size(), &announced );
		benchmark::DoNotOptimize( out.data() );
	}
	set_rate( state, in.size(), clen );
}

void BM_DeflateEncode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> out( compressBound( in.size() ) );
	uLongf len = 0;
	for( auto _ : state )
	{
		len = out.size();
		compress2( out.data(), &len, in.data(), in.size(), Z_DEFAULT_COMPRESSION );
		benchmark::DoNotOptimize( out.data() );
	}
	set_rate( state, in.size(), len );
}

void BM_DeflateDecode( benchmark::State &state )
{
	auto in = make_payload( (size_t)state.range( 0 ), state.range( 1 ) != 0 );
	std::vector<byte> coded( compressBound( in.size() ) ), out( in.size() );
	uLongf clen = coded.size();
	compress2( coded.data(), &clen, in.data(), in.size(), Z_DEFAULT_COMPRESSION );
	for( auto _ : state )
	{
		uLongf len = out.size();
		uncompress( out.data(), &len, coded.data(), clen );
		benchmark::DoNotOptimize( out.data() );
	}
	set_rate( state, in.size(), clen );
}

// range 0: payload bytes; range 1: 0 snapshot-like, 1 random
#define PAYLOADS ->Args( { 1400, 0 } )->Args( { 1400, 1 } )->Args( { 16384, 0 } )->Args( { 16384, 1 } )
BENCHMARK( BM_HuffEncode ) PAYLOADS;
BENCHMARK( BM_HuffDecode ) PAYLOADS;
BENCHMARK( BM_HuffRefEncode ) PAYLOADS;
BENCHMARK( BM_HuffRefDecode ) PAYLOADS;
BENCHMARK( BM_DeflateEncode ) PAYLOADS;
BENCHMARK( BM_DeflateDecode ) PAYLOADS;

} // namespace

BENCHMARK_MAIN();
