// Tokens per second over 1 MB of entity-like text: blocks of quoted key and value pairs with comments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com_parse.h"

namespace {

const std::string &entity_text()
{
	static std::string text = [] {
		std::string t;
		char line[256];
		int n = 0;
		while (t.size() < (1u << 20))
		{
			snprintf(line, sizeof(line),
				"{\n\"classname\" \"func_door\"\n\"origin\" \"%d %d %d\"\n\"angles\" \"0 %d 0\"\n"
				"\"targetname\" \"door_%d\" // linked to a button\n\"speed\" \"100\"\n\"wait\" \"-1\"\n}\n",
				n * 16, -n * 8, n % 512, n % 360, n);
			t += line;
			n++;
		}
		return t;
	}();
	return text;
}

void BM_COM_ParseFile(benchmark::State &state)
{
	const std::string &text = entity_text();
	std::vector<char> copy(text.begin(), text.end());
	copy.push_back('\0');
	char token[1024];
	int64_t tokens = 0;

	for (auto _ : state)
	{
		char *p = copy.data();
		while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL)
			tokens++;
		benchmark::DoNotOptimize(token[0]);
	}
	state.SetItemsProcessed(tokens); // items per second = tokens per second
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

} // namespace

BENCHMARK(BM_COM_ParseFile);
BENCHMARK_MAIN();
