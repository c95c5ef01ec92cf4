/*
 * bench_zone.cpp - the pool allocator against the C heap on mixed requests of
 * 8 to 4095 bytes. Pool blocks come back zero-filled, so the heap side zeroes
 * too (malloc + memset) to compare the same work.
 *   churn: a fixed set of live blocks, each step frees the oldest and takes a
 *          new size; pool and heap run in alternating batches of the same
 *          steps, so both see the same machine load, and the ratio is printed
 *   burst: take a batch of blocks, then drop them all (pool: one Mem_EmptyPool)
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zone.h"

namespace {

const size_t NUM_SIZES = 4096;   /* power of two: cheap wrap-around */
const size_t CHURN_BATCH = 1024; /* steps of one side before the other runs */

const std::vector<size_t> &Sizes()
{
	static std::vector<size_t> sizes;
	if (sizes.empty())
	{
		uint32_t seed = 0x1234567u;
		for (size_t i = 0; i < NUM_SIZES; i++)
		{
			seed = seed * 1664525u + 1013904223u;
			sizes.push_back(8 + (seed >> 8) % (4095 - 8 + 1));
		}
	}
	return sizes;
}

void *HeapAlloc(size_t size)
{
	void *p = malloc(size);
	memset(p, 0, size);
	return p;
}

/* live blocks of one side and the step each is at; both sides walk the same sizes */
struct churn_side
{
	std::vector<void *> slots;
	size_t next = 0;
};

void ZoneSteps(byte *pool, churn_side &side, size_t steps)
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t live = side.slots.size();

	for (size_t i = 0; i < steps; i++)
	{
		size_t k = side.next % live;
		Mem_Free(side.slots[k]);
		side.slots[k] = Mem_Alloc(pool, sizes[side.next++ & (NUM_SIZES - 1)]);
		benchmark::DoNotOptimize(side.slots[k]);
	}
}

void HeapSteps(churn_side &side, size_t steps)
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t live = side.slots.size();

	for (size_t i = 0; i < steps; i++)
	{
		size_t k = side.next % live;
		free(side.slots[k]);
		side.slots[k] = HeapAlloc(sizes[side.next++ & (NUM_SIZES - 1)]);
		benchmark::DoNotOptimize(side.slots[k]);
	}
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
	return std::chrono::duration<double>(b - a).count();
}

/* one iteration: a batch of pool steps, then the same batch on the heap */
void BM_Churn(benchmark::State &state)
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t live = (size_t)state.range(0);
	byte *pool = Mem_AllocPool("bench");
	churn_side zone, heap;
	double zone_s = 0, heap_s = 0;

	zone.slots.resize(live);
	heap.slots.resize(live);
	for (size_t i = 0; i < live; i++)
	{
		zone.slots[i] = Mem_Alloc(pool, sizes[zone.next++ & (NUM_SIZES - 1)]);
		heap.slots[i] = HeapAlloc(sizes[heap.next++ & (NUM_SIZES - 1)]);
	}
	ZoneSteps(pool, zone, live); /* one round first: the steady state, not the fill */
	HeapSteps(heap, live);

	for (auto _ : state)
	{
		auto t0 = std::chrono::steady_clock::now();
		ZoneSteps(pool, zone, CHURN_BATCH);
		auto t1 = std::chrono::steady_clock::now();
		HeapSteps(heap, CHURN_BATCH);
		auto t2 = std::chrono::steady_clock::now();
		zone_s += Seconds(t0, t1);
		heap_s += Seconds(t1, t2);
	}

	double steps = (double)state.iterations() * CHURN_BATCH;
	state.counters["zone_ns"] = zone_s * 1e9 / steps;
	state.counters["heap_ns"] = heap_s * 1e9 / steps;
	state.counters["zone/heap"] = heap_s > 0 ? zone_s / heap_s : 0;
	Mem_FreePool(&pool);
	for (void *p : heap.slots)
		free(p);
}

void BM_ZoneBurst(benchmark::State &state)
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t count = (size_t)state.range(0);
	byte *pool = Mem_AllocPool("bench");

	for (auto _ : state)
	{
		for (size_t i = 0; i < count; i++)
			benchmark::DoNotOptimize(Mem_Alloc(pool, sizes[i & (NUM_SIZES - 1)]));
		Mem_EmptyPool(pool);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)count);
	Mem_FreePool(&pool);
}

void BM_HeapBurst(benchmark::State &state)
{
	const std::vector<size_t> &sizes = Sizes();
	const size_t count = (size_t)state.range(0);
	std::vector<void *> blocks(count);

	for (auto _ : state)
	{
		for (size_t i = 0; i < count; i++)
			blocks[i] = HeapAlloc(sizes[i & (NUM_SIZES - 1)]);
		benchmark::DoNotOptimize(blocks.data());
		for (size_t i = 0; i < count; i++)
			free(blocks[i]);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)count);
}

} // namespace

BENCHMARK(BM_Churn)->Arg(64)->Arg(1024)->Arg(8192);
BENCHMARK(BM_ZoneBurst)->Arg(1000);
BENCHMARK(BM_HeapBurst)->Arg(1000);

BENCHMARK_MAIN();
