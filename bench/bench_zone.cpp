/*
 * bench_zone.cpp - the pool allocator against the C heap on mixed requests of
 * 8 to 4095 bytes. Pool blocks come back zero-filled, so the heap side zeroes
 * too (calloc-like) to compare the same work.
 *   churn: a fixed set of live blocks, each step frees one and takes a new size
 *   burst: take a batch of blocks, then drop them all (pool: one Mem_EmptyPool)
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zone.h"

namespace {

const size_t NUM_SIZES = 4096; /* power of two: cheap wrap-around */

const std::vector<size_t> &Sizes()
{
	static std::vector<size_t> sizes;
	if( sizes.empty())
	{
		uint32_t seed = 0x1234567u;
		for( size_t i = 0; i < NUM_SIZES; i++ )
		{
			seed = seed * 1664525u + 1013904223u;
			sizes.push_back( 8 + ( seed >> 8 ) % ( 4095 - 8 + 1 ));
		}
	}
	return sizes;
}

void *HeapAlloc( size_t size )
{
	void *p = malloc( size );
	memset( p, 0, size );
	return p;
}

void BM_ZoneChurn( benchmark::State &state )
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t live = (size_t)state.range( 0 );
	byte *pool = Mem_AllocPool( "bench" );
	std::vector<void *> slots( live );
	size_t next = 0;

	for( size_t i = 0; i < live; i++ )
		slots[i] = Mem_Alloc( pool, sizes[next++ & ( NUM_SIZES - 1 )] );

	for( auto _ : state )
	{
		size_t k = next % live;
		Mem_Free( slots[k] );
		slots[k] = Mem_Alloc( pool, sizes[next++ & ( NUM_SIZES - 1 )] );
		benchmark::DoNotOptimize( slots[k] );
	}
	state.SetItemsProcessed( state.iterations());
	Mem_FreePool( &pool );
}

void BM_HeapChurn( benchmark::State &state )
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t live = (size_t)state.range( 0 );
	std::vector<void *> slots( live );
	size_t next = 0;

	for( size_t i = 0; i < live; i++ )
		slots[i] = HeapAlloc( sizes[next++ & ( NUM_SIZES - 1 )] );

	for( auto _ : state )
	{
		size_t k = next % live;
		free( slots[k] );
		slots[k] = HeapAlloc( sizes[next++ & ( NUM_SIZES - 1 )] );
		benchmark::DoNotOptimize( slots[k] );
	}
	state.SetItemsProcessed( state.iterations());
	for( void *p : slots )
		free( p );
}

void BM_ZoneBurst( benchmark::State &state )
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t count = (size_t)state.range( 0 );
	byte *pool = Mem_AllocPool( "bench" );

	for( auto _ : state )
	{
		for( size_t i = 0; i < count; i++ )
			benchmark::DoNotOptimize( Mem_Alloc( pool, sizes[i & ( NUM_SIZES - 1 )] ));
		Mem_EmptyPool( pool );
	}
	state.SetItemsProcessed( state.iterations() * (int64_t)count );
	Mem_FreePool( &pool );
}

void BM_HeapBurst( benchmark::State &state )
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t count = (size_t)state.range( 0 );
	std::vector<void *> blocks( count );

	for( auto _ : state )
	{
		for( size_t i = 0; i < count; i++ )
			blocks[i] = HeapAlloc( sizes[i & ( NUM_SIZES - 1 )] );
		benchmark::DoNotOptimize( blocks.data());
		for( size_t i = 0; i < count; i++ )
			free( blocks[i] );
	}
	state.SetItemsProcessed( state.iterations() * (int64_t)count );
}

} // namespace

BENCHMARK( BM_ZoneChurn )->Arg( 64 )->Arg( 1024 )->Arg( 8192 );
BENCHMARK( BM_HeapChurn )->Arg( 64 )->Arg( 1024 )->Arg( 8192 );
BENCHMARK( BM_ZoneBurst )->Arg( 1000 );
BENCHMARK( BM_HeapBurst )->Arg( 1000 );

BENCHMARK_MAIN();
