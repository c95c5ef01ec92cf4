/*
 * bench_fs.cpp - cost of the lookup by name and of mounting a large PAK.
 * FindFile walks 10 search paths (7 directories, 3 PAKs of 5000 entries);
 * a hit is in the last PAK or in the last directory (maps/arena.bsp), a miss
 * asks every entry (and so tests every directory, case emulation included).
 * Within a frame a lookup trusts the listings already compared with their
 * folders; FirstInFrame pays that comparison (one stat a folder) each time. The directories carry a modification
 * time an hour old, as game directories do while a server runs: their cached
 * listings are settled and answer without a stat of the whole name.
 * Mounting reads and sorts 65536 entries.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

#include "zone.h"
#include "filesystem.h"

namespace {

void Le32(std::string &s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s += (char)(v >> (8 * i));
}

/* a PAK of count empty entries with names in scrambled order */
void WritePak(const std::string &path, int count, const std::string &prefix)
{
	std::string file("PACK", 4);
	Le32(file, 12);
	Le32(file, 64u * (uint32_t)count);
	for (int i = 0; i < count; i++)
	{
		std::string name = prefix + "/file" + std::to_string((i * 7919) % count) + ".dat";
		name.resize(56, 0);
		file += name;
		Le32(file, 0);
		Le32(file, 0);
	}
	FILE *f = fopen(path.c_str(), "wb");
	fwrite(file.data(), 1, file.size(), f);
	fclose(f);
}

std::string ScratchDir()
{
	char templ[] = "/tmp/orvo_bench_fs_XXXXXX";
	return mkdtemp(templ) ? templ : "/tmp";
}

struct SearchTree
{
	std::string root = ScratchDir();
	SearchTree()
	{
		if (!fs_mempool)
			fs_mempool = Mem_AllocPool("FileSystem Pool");
		FS_SetCaseSensitive(false);
		for (int d = 0; d < 7; d++)
		{
			std::string dir = root + "/d" + std::to_string(d) + "/";
			mkdir(dir.c_str(), 0777);
			if (d < 3)
				WritePak(dir + "pak0.pak", 5000, "p" + std::to_string(d));
			struct utimbuf old = { time(NULL) - 3600, time(NULL) - 3600 };
			if (d == 0)
			{
				std::string maps = dir + "maps/";
				mkdir(maps.c_str(), 0777);
				FILE *f = fopen((maps + "arena.bsp").c_str(), "wb");
				if (f)
					fclose(f);
				utime(maps.c_str(), &old);
			}
			utime(dir.c_str(), &old);
			FS_AddGameDirectory(dir.c_str(), d == 6 ? SEARCHPATH_GAMEDIR : 0);
		}
	}
	~SearchTree()
	{
		FS_ClearSearchPath();
		std::string cmd = "rm -rf '" + root + "'";
		if (system(cmd.c_str()) != 0)
			fprintf(stderr, "could not remove %s\n", root.c_str());
	}
};

void BM_FindFile(benchmark::State &state, const char *name)
{
	SearchTree tree;
	int index;
	for (auto _ : state)
		benchmark::DoNotOptimize(FS_FindFile(name, &index, false));
}
BENCHMARK_CAPTURE(BM_FindFile, hit_in_last_pak, "p0/file4321.dat");
BENCHMARK_CAPTURE(BM_FindFile, hit_in_last_directory, "maps/arena.bsp");
BENCHMARK_CAPTURE(BM_FindFile, miss, "maps/nothing.bsp");

/* the first lookup of each frame compares every cached listing on the way with its folder */
void BM_FindFileFirstInFrame(benchmark::State &state, const char *name)
{
	SearchTree tree;
	int index;
	for (auto _ : state)
	{
		FS_NewFrame();
		benchmark::DoNotOptimize(FS_FindFile(name, &index, false));
	}
}
BENCHMARK_CAPTURE(BM_FindFileFirstInFrame, miss, "maps/nothing.bsp");

void BM_MountPak65536(benchmark::State &state)
{
	if (!fs_mempool)
		fs_mempool = Mem_AllocPool("FileSystem Pool");
	std::string root = ScratchDir();
	std::string path = root + "/big.pak";
	WritePak(path, 65536, "maps");
	for (auto _ : state)
	{
		pack_t *pack = FS_LoadPackPAK(path.c_str(), NULL);
		benchmark::DoNotOptimize(pack);
		FS_ClosePack(pack);
	}
	remove(path.c_str());
	remove(root.c_str());
}
BENCHMARK(BM_MountPak65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
