// Delta coding of one snapshot: 512 entity states against their previous
// copies, with 5% of the fields the sample game's "entity_state_t" table sends
// changed, encoded with MSG_WriteDeltaEntity and decoded field by field with
// Delta_ReadField. The yardstick, measured in the same run, is a plain memcmp
// pass over the same 512 pairs: "memcmp_us" is its time a snapshot and
// "x_memcmp" ours over it; "us_snapshot" is our time a snapshot.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "net_encode.h"
#include "com_state.h"
#include "filesystem.h"
#include "zone.h"

namespace {

using Clock = std::chrono::steady_clock;
const int ENTITIES = 512;
// Encoder and decoder must be given the same time base. Setup places animtime 0.1 before it, at
// 99.9.
const float TIMEBASE = 100.0f;

std::vector<entity_state_t> from_states, to_states;
// Shared output of EncodeSnapshot, overwritten from its start by each call. The decode benchmark
// copies the coded part out before it reads.
std::vector<byte> snapshot(1 << 20);

// Returns the text of the first path that opens, or an empty string when none does. Without
// ORVO_SOURCE_DIR the first try is relative to the working directory, like the other two.
std::string ReadSample(void)
{
	const char *dir = getenv("ORVO_SOURCE_DIR");
	const std::string tries[] = {
		std::string(dir ? dir : ".") + "/game/root/vudud/delta.lst",
		"game/root/vudud/delta.lst",
		"../game/root/vudud/delta.lst",
	};
	for (const std::string &path : tries)
	{
		FILE *f = fopen(path.c_str(), "rb");
		if (!f)
			continue;
		std::string text;
		char chunk[4096];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
			text.append(chunk, n);
		fclose(f);
		return text;
	}
	return "";
}

/* a new value of the kind the entry carries */
void Change(entity_state_t *s, const delta_t *f, std::mt19937 &rng)
{
	byte *p = (byte *)s + f->offset;
	// The step is 1 to 100 and wraps within the byte, so 250 plus 100 gives 94. A single step
	// can't land on the old value.
	if (f->flags & DT_BYTE)
		p[0] = (byte)(p[0] + 1 + rng() % 100);
	else if (f->flags & DT_SHORT)
	{
		// Wider fields are copied out and back with memcpy, because p is only a byte address
		// inside the struct.
		short v;
		memcpy(&v, p, 2);
		v = (short)(v + 1 + rng() % 50);
		memcpy(p, &v, 2);
	}
	else if (f->flags & DT_INTEGER)
	{
		int v;
		memcpy(&v, p, 4);
		v += 1 + (int)(rng() % 200);
		memcpy(p, &v, 4);
	}
	else
	{
		float v;
		memcpy(&v, p, 4);
		// Adds between 1.0 and 250.75 in quarter steps.
		v += 1.0f + (float)(rng() % 1000) * 0.25f;
		memcpy(p, &v, 4);
	}
}

// Both benchmarks call this first. delta_init doubles as the done flag and is set only once the
// script has parsed, so after a failure the next call tries again instead of using empty states.
bool Setup(void)
{
	if (delta_init)
		return true;
	com.mempool = Mem_AllocPool("Zone Engine");
	BF_InitMasks();
	std::string text = ReadSample();
	char fatal[256];
	if (text.empty() || !Delta_ParseScript(&text[0], fatal, sizeof(fatal)))
		return false;
	delta_init = true;

	delta_info_t *dt = Delta_FindStruct("entity_state_t");
	// The fixed seed makes every run build the same states and the same changes, which keeps
	// figures comparable between runs.
	std::mt19937 rng(11);
	from_states.assign(ENTITIES, entity_state_t());
	for (int i = 0; i < ENTITIES; i++)
	{
		entity_state_t *s = &from_states[i];
		// Numbers start at 1, so the entity at index i carries i + 1. The decoder depends on this
		// when it looks up number - 1.
		s->number = i + 1;
		s->entityType = ENTITY_NORMAL;
		s->modelindex = 1 + (int)(rng() % 300);
		for (int k = 0; k < 3; k++)
		{
			s->origin[k] = (float)(rng() % 8192) - 4096.0f;
			s->angles[k] = (float)(rng() % 360);
		}
		s->animtime = TIMEBASE - 0.1f;
		s->framerate = 1.0f;
		s->scale = 1.0f;
		s->renderamt = 255;
	}
	to_states = from_states;
	/* 5% of all (entity, entry) pairs */
	int pairs = ENTITIES * dt->numFields;
	// With 50 fields, for example, there are 25600 pairs and 1280 changes. Pairs are drawn with
	// repeats, so the share of distinct pairs changed can be a little under 5%.
	for (int n = 0; n < pairs / 20; n++)
	{
		int e = (int)(rng() % ENTITIES), f = (int)(rng() % dt->numFields);
		Change(&to_states[e], &dt->pFields[f], rng);
	}
	return true;
}

double MemcmpPassUs(void)
{
	const int passes = 2000;
	int diff = 0;
	auto t0 = Clock::now();
	for (int p = 0; p < passes; p++)
	{
		for (int i = 0; i < ENTITIES; i++)
			diff += memcmp(&from_states[i], &to_states[i], sizeof(entity_state_t)) != 0;
		// Makes the compiler assume memory has changed, so it can't reuse one pass's comparisons
		// for the next.
		benchmark::ClobberMemory();
	}
	auto t1 = Clock::now();
	benchmark::DoNotOptimize(diff);
	return std::chrono::duration<double, std::micro>(t1 - t0).count() / passes;
}

// Encodes all the pairs into the shared buffer and returns the length in bits, which the decoder
// needs to know where to stop.
int EncodeSnapshot(void)
{
	sizebuf_t msg;
	MSG_Init(&msg, "snapshot", snapshot.data(), (int)snapshot.size());
	for (int i = 0; i < ENTITIES; i++)
		MSG_WriteDeltaEntity(&from_states[i], &to_states[i], &msg, false, false, TIMEBASE);
	return MSG_GetNumBitsWritten(&msg);
}

void BM_DeltaEncodeSnapshot(benchmark::State &state)
{
	if (!Setup())
	{
		state.SkipWithError("the sample game's delta.lst was not found");
		return;
	}
	// The yardstick is taken before the clock starts, so it adds nothing to our own time.
	double yard = MemcmpPassUs();
	int bits = 0;
	auto t0 = Clock::now();
	for (auto _ : state)
	{
		bits = EncodeSnapshot();
		benchmark::DoNotOptimize(bits);
	}
	double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / (double)state.iterations();
	state.counters["us_snapshot"] = us;
	state.counters["memcmp_us"] = yard;
	state.counters["x_memcmp"] = us / yard;
	state.counters["bytes"] = bits / 8;
}
BENCHMARK(BM_DeltaEncodeSnapshot);

void BM_DeltaDecodeSnapshot(benchmark::State &state)
{
	if (!Setup())
	{
		state.SkipWithError("the sample game's delta.lst was not found");
		return;
	}
	int bits = EncodeSnapshot();
	// Rounds the bits up to whole bytes and keeps 8 more after them: 1001 bits give 126 + 8 = 134
	// bytes.
	std::vector<byte> coded(snapshot.begin(), snapshot.begin() + (bits + 7) / 8 + 8);
	std::vector<entity_state_t> out(ENTITIES);
	delta_info_t *dt = Delta_FindStruct("entity_state_t");
	double yard = MemcmpPassUs();

	auto t0 = Clock::now();
	for (auto _ : state)
	{
		sizebuf_t msg;
		MSG_Init(&msg, "snapshot", coded.data(), (int)coded.size());
		// While reading, this call gives the cursor's position, so the loop ends once the coded
		// bits are used up.
		while (MSG_GetNumBitsWritten(&msg) < bits)
		{
			// These reads step over the entity header and must match what MSG_WriteDeltaEntity
			// puts before the fields. Only the number is used: it picks the slot, so entities
			// needn't arrive without gaps.
			int number = MSG_ReadWord(&msg);
			MSG_ReadUBitLong(&msg, 2);
			if (MSG_ReadOneBit(&msg))
				MSG_ReadUBitLong(&msg, 2);
			const entity_state_t *from = &from_states[number - 1];
			entity_state_t *to = &out[number - 1];
			*to = *from;
			// Fields are read in table order over a copy of the old state; the order must be the
			// one they were encoded in, since the stream is read strictly in sequence.
			for (int i = 0; i < dt->numFields; i++)
				Delta_ReadField(&msg, &dt->pFields[i], (void *)from, to, TIMEBASE);
		}
		benchmark::DoNotOptimize(out.data());
	}
	double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / (double)state.iterations();
	state.counters["us_snapshot"] = us;
	state.counters["memcmp_us"] = yard;
	state.counters["x_memcmp"] = us / yard;
}
BENCHMARK(BM_DeltaDecodeSnapshot);

} // namespace

BENCHMARK_MAIN();
