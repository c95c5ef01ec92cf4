// Hitbox traces against a posed studio model: a 32-bone chain with 24
// hitboxes, one animated sequence, and a line traced through every hitbox
// hull as a hit trace does. "cached" asks for the same pose each time (a
// cache hit after the first), "uncached" turns "r_studiocache" off so every
// request poses the bones again. The "hulls_" pair times the hull request
// alone; "x_miss_over_hit" is the uncached time over the cached one, both
// measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>
#include <vector>

#include "com_state.h"
#include "cvar.h"
#include "mathlib.h"
#include "mod_local.h"
#include "mod_studio.h"
#include "pm_trace.h"
#include "zone.h"

namespace {

using Clock = std::chrono::steady_clock;
const int BONES = 32;
const int HITBOXES = 24;
const int FRAMES = 30;

std::vector<byte> image;
model_t model;
convar_t cache_var;

void Put32(size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		image[at + i] = (byte)(v >> (8 * i));
}

void PutF(size_t at, float f)
{
	uint32_t v;
	memcpy(&v, &f, 4);
	Put32(at, v);
}

void Put16(size_t at, uint16_t v)
{
	image[at] = (byte)v;
	image[at + 1] = (byte)(v >> 8);
}

/* the model in its file layout: header, bones, hitboxes, one group, one sequence, its animation */
void BuildModel(void)
{
	const size_t bones = 244, boxes = bones + BONES * 112, group = boxes + HITBOXES * 32, seq = group + 104;
	const size_t anim = seq + 176, values = anim + BONES * 12;
	const size_t channel = 2 + 2 * FRAMES; /* one run of every frame */
	image.assign(values + BONES * 2 * channel, 0);

	memcpy(&image[0], "IDST", 4);
	Put32(4, 10);
	memcpy(&image[8], "bench.mdl", 9);
	Put32(72, (uint32_t)image.size());
	Put32(136, 0x200);
	Put32(140, BONES), Put32(144, bones);
	Put32(156, HITBOXES), Put32(160, boxes);
	Put32(164, 1), Put32(168, seq);
	Put32(172, 1), Put32(176, group);
	for (int i = 0; i < BONES; i++)
	{
		size_t b = bones + i * 112;
		Put32(b + 32, (uint32_t)(i - 1)); /* a chain: each bone's parent is the one before */
		for (int c = 0; c < 6; c++)
		{
			Put32(b + 40 + c * 4, (uint32_t)-1);
			PutF(b + 88 + c * 4, c < 3 ? 0.1f : 0.002f);
		}
		PutF(b + 64, i ? 4.0f : 0.0f);
	}
	for (int i = 0; i < HITBOXES; i++)
	{
		size_t h = boxes + i * 32;
		Put32(h, (uint32_t)(i + BONES - HITBOXES));
		Put32(h + 4, (uint32_t)(i % 8));
		for (int k = 0; k < 3; k++)
		{
			PutF(h + 8 + k * 4, -2.0f);
			PutF(h + 20 + k * 4, 2.0f);
		}
	}
	Put32(seq + 56, FRAMES);
	Put32(seq + 120, 1);
	Put32(seq + 124, anim);
	for (int i = 0; i < BONES; i++)
	{
		/* x and z-rotation animated, one run each */
		size_t rec = anim + i * 12;
		size_t at[2] = { values + (2 * i) * channel, values + (2 * i + 1) * channel };
		Put16(rec + 0, (uint16_t)(at[0] - rec));
		Put16(rec + 10, (uint16_t)(at[1] - rec));
		for (size_t c : at)
		{
			image[c] = FRAMES;
			image[c + 1] = FRAMES;
			for (int f = 0; f < FRAMES; f++)
				Put16(c + 2 + 2 * f, (uint16_t)(f * 7 + i));
		}
	}

	static bool ready;
	if (!ready)
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		com_studiocache = Mem_AllocPool("Studio Cache");
		mod_studiocache = &cache_var;
		Mod_InitStudioHull();
		ready = true;
	}
	qboolean loaded = false;
	memset(&model, 0, sizeof(model));
	strcpy(model.name, "models/bench.mdl");
	Mod_LoadStudioModel(&model, image.data(), image.size(), &loaded);
	if (!loaded)
		abort();
}

const byte kCtl[4] = { 10, 20, 30, 40 };
const byte kBlend[2] = { 0, 0 };
const vec3_t kAngles = { 0, 30, 0 };
const vec3_t kOrigin = { 100, 200, 0 };

/* one hit trace: the hulls of the pose, a line through each */
int TraceOnce(void)
{
	int count = 0, hits = 0;
	hull_t *hulls = Mod_HullForStudio(&model, 100.0f, 0, kAngles, kOrigin, vec3_origin, kCtl, kBlend, &count, NULL);
	vec3_t start = { 100, 100, 60 }, end = { 100, 300, 60 };
	for (int i = 0; i < count; i++)
	{
		pmtrace_t tr;
		memset(&tr, 0, sizeof(tr));
		tr.allsolid = true;
		tr.fraction = 1.0f;
		VectorCopy(end, tr.endpos);
		PM_RecursiveHullCheck(&hulls[i], hulls[i].firstclipnode, 0.0f, 1.0f, start, end, &tr);
		hits += tr.fraction < 1.0f;
	}
	return hits;
}

int HullsOnce(void)
{
	int count = 0;
	Mod_HullForStudio(&model, 100.0f, 0, kAngles, kOrigin, vec3_origin, kCtl, kBlend, &count, NULL);
	return count;
}

void Run(benchmark::State &state, int (*fn)(void), float cache)
{
	BuildModel();
	cache_var.value = cache;
	Mod_ClearStudioCache();
	for (auto _ : state)
		benchmark::DoNotOptimize(fn());
	Mod_UnloadStudioModel(&model);
}

void BM_TraceCached(benchmark::State &state)
{
	Run(state, TraceOnce, 1.0f);
}

void BM_TraceUncached(benchmark::State &state)
{
	Run(state, TraceOnce, 0.0f);
}

void BM_HullsCached(benchmark::State &state)
{
	Run(state, HullsOnce, 1.0f);
}

void BM_HullsUncached(benchmark::State &state)
{
	Run(state, HullsOnce, 0.0f);
}

/* both in one run, so the ratio is not skewed by the machine's load between runs */
void BM_MissOverHit(benchmark::State &state)
{
	BuildModel();
	double hit = 0, miss = 0;
	const int n = 2000;
	for (auto _ : state)
	{
		cache_var.value = 1.0f;
		HullsOnce();
		auto t0 = Clock::now();
		for (int i = 0; i < n; i++)
			benchmark::DoNotOptimize(HullsOnce());
		auto t1 = Clock::now();
		cache_var.value = 0.0f;
		for (int i = 0; i < n; i++)
			benchmark::DoNotOptimize(HullsOnce());
		auto t2 = Clock::now();
		hit += std::chrono::duration<double>(t1 - t0).count();
		miss += std::chrono::duration<double>(t2 - t1).count();
	}
	state.counters["hit_us"] = hit / (state.iterations() * n) * 1e6;
	state.counters["miss_us"] = miss / (state.iterations() * n) * 1e6;
	state.counters["x_miss_over_hit"] = miss / hit;
	Mod_UnloadStudioModel(&model);
}

} // namespace

BENCHMARK(BM_TraceCached);
BENCHMARK(BM_TraceUncached);
BENCHMARK(BM_HullsCached);
BENCHMARK(BM_HullsUncached);
BENCHMARK(BM_MissOverHit)->Iterations(20);
BENCHMARK_MAIN();
