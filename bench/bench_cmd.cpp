/*
 * bench_cmd.cpp - console text through the buffer (line splitting,
 * tokenizing, dispatch to a handler) and name look-ups among 2000 names.
 * OneLineThroughBuffer is one 4-token line queued, split, tokenized and run,
 * the unit the buffer's cost is judged by; its aim is 0.3 us.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string>

#include "com_state.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"

// Sum of the argument counts seen by the noop handler. The buffer benchmarks hand it to
// DoNotOptimize after their loops, so the handler's work has a visible result.
static int handled;

static void Bench_Noop_f(void)
{
	// A quoted string counts as one argument: noop first "second word" third adds 4, noop x adds
	// 2.
	handled += Cmd_Argc();
}

static void Bench_Console(int names)
{
	// Set-up happens once per process, because each benchmark calls this function and the library
	// may call a benchmark several times. Only the first call's name count takes effect; callers
	// all pass 2000.
	static bool ready;
	char name[32];

	if (ready)
		return;
	ready = true;

	com.mempool = Mem_AllocPool("Bench Console");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("cmd_scripting", "0", 0, "");
	Cmd_AddCommand("noop", Bench_Noop_f, "");

	for (int i = 0; i < names; i++)
	{
		snprintf(name, sizeof(name), "bench_var_%d", i);
		Cvar_Get(name, "1", 0, "");
	}
}

static void BM_LinesThroughBuffer(benchmark::State &state)
{
	std::string text;

	Bench_Console(2000);
	// Each pass adds one line holding two commands split by the semicolon, so 100 lines give the
	// 200 items counted per iteration below.
	for (int i = 0; i < 100; i++)
		text += "noop first \"second word\" third;noop x\n";

	for (auto _ : state)
	{
		Cbuf_AddText(text.c_str());
		Cbuf_Execute();
	}
	state.SetItemsProcessed(state.iterations() * 200);
	benchmark::DoNotOptimize(handled);
}
BENCHMARK(BM_LinesThroughBuffer);

static void BM_OneLineThroughBuffer(benchmark::State &state)
{
	Bench_Console(2000);
	for (auto _ : state)
	{
		Cbuf_AddText("noop first \"second word\" third\n");
		Cbuf_Execute();
	}
	state.SetItemsProcessed(state.iterations());
	benchmark::DoNotOptimize(handled);
}
BENCHMARK(BM_OneLineThroughBuffer);

static void BM_ExecuteString(benchmark::State &state)
{
	Bench_Console(2000);
	for (auto _ : state)
		Cmd_ExecuteString("noop first \"second word\" third", src_command);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteString);

static void BM_NameLookup2000(benchmark::State &state)
{
	std::string names[2000];
	int i = 0;

	Bench_Console(2000);
	// 7919 and 2000 share no factor, so each index comes up exactly once: 0, 1919, 1838 and so on.
	// The upper-case prefix differs from the registered bench_var_ names, so a match has to ignore
	// case.
	for (int n = 0; n < 2000; n++)
		names[n] = "BENCH_VAR_" + std::to_string((n * 7919) % 2000); /* any case, scattered */

	for (auto _ : state)
	{
		benchmark::DoNotOptimize(BaseCmd_Find(HM_CVAR, names[i].c_str()));
		if (++i == 2000)
			i = 0;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameLookup2000);

static void BM_FindAllDispatchLookup(benchmark::State &state)
{
	base_command_t *cmd, *alias, *var;

	Bench_Console(2000);
	for (auto _ : state)
	{
		// The name is one of the 2000 variables registered by Bench_Console; no command or alias
		// is registered under it here.
		BaseCmd_FindAll("bench_var_1234", &cmd, &alias, &var);
		benchmark::DoNotOptimize(var);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAllDispatchLookup);

BENCHMARK_MAIN();
