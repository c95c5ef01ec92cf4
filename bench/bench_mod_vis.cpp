/*
 * bench_mod_vis.cpp - the leaf walk and the audible-set build over worlds
 * made in memory.
 *   point_in_leaf: lookups in a cube of 16 x 16 x 16 cells (4096 leaves)
 *                  split by a balanced tree of axial planes, a thirteenth of
 *                  the points lying on a plane
 *   calc_phs:      the build for cubes of about 1k, 4k and 8k leaves where a
 *                  cell sees the cells up to 3 away on every axis, and for the
 *                  same sizes with every leaf seeing every leaf; the counters
 *                  give the working rows and the audible rows made, in bytes
 */
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>
#include <vector>

#include "model.h"
#include "vis_local.h"
#include "zone.h"

namespace {

const int CELL = 128;

/* a cube of s^3 cells, leaf i + 1 for cell i (x fastest); the tree when asked */
struct CubeWorld
{
	int s = 0;
	model_t model;
	std::vector<mplane_t> planes;
	std::vector<mnode_t> nodes;
	std::vector<mleaf_t> leafs;
	std::vector<byte> vis;

	mnode_t *Split(const int lo[3], const int hi[3])
	{
		int axis = -1, extent = 1;
		for (int a = 0; a < 3; a++)
			if (hi[a] - lo[a] > extent)
				extent = hi[a] - lo[a], axis = a;
		if (axis < 0)
			return (mnode_t *)&leafs[1 + lo[0] + s * (lo[1] + s * lo[2])];

		int mid = lo[axis] + extent / 2;
		size_t index = nodes.size();
		nodes.push_back(mnode_t());
		planes.push_back(mplane_t());
		mplane_t &p = planes.back();
		p.normal[axis] = 1.0f;
		p.dist = (float)(mid * CELL);
		p.type = (byte)axis;

		int flo[3] = { lo[0], lo[1], lo[2] }, bhi[3] = { hi[0], hi[1], hi[2] };
		flo[axis] = mid;
		bhi[axis] = mid;
		mnode_t *front = Split(flo, hi);
		mnode_t *back = Split(lo, bhi);
		nodes[index].children[0] = front;
		nodes[index].children[1] = back;
		return &nodes[index];
	}

	void Build(int side, int reach, bool tree)
	{
		s = side;
		int n = s * s * s;
		memset(&model, 0, sizeof(model));
		leafs.assign(n + 1, mleaf_t());
		leafs[0].contents = CONTENTS_SOLID;
		for (int i = 1; i <= n; i++)
			leafs[i].contents = CONTENTS_EMPTY;
		model.leafs = leafs.data();
		model.numleafs = n;
		model.mempool = Mem_AllocPool("^2bench world^7");
		worldmodel = &model;
		memset(&world, 0, sizeof(world));

		if (tree)
		{
			planes.reserve(n);
			nodes.reserve(n);
			int lo[3] = { 0, 0, 0 }, hi[3] = { s, s, s };
			Split(lo, hi);
			for (mnode_t &node : nodes)
				node.plane = &planes[&node - nodes.data()];
			model.nodes = nodes.data();
			model.numnodes = (int)nodes.size();
		}

		/* rows: reach < 0 for every leaf seeing every leaf */
		std::vector<int> offsets;
		std::vector<byte> row((n + 7) / 8);
		for (int i = 0; i < n; i++)
		{
			int x = i % s, y = i / s % s, z = i / (s * s);
			std::fill(row.begin(), row.end(), reach < 0 ? 0xFF : 0);
			for (int dz = -reach; dz <= reach; dz++)
				for (int dy = -reach; dy <= reach; dy++)
					for (int dx = -reach; dx <= reach; dx++)
					{
						int cx = x + dx, cy = y + dy, cz = z + dz;
						if (cx < 0 || cy < 0 || cz < 0 || cx >= s || cy >= s || cz >= s)
							continue;
						int j = cx + s * (cy + s * cz);
						row[j >> 3] |= 1 << (j & 7);
					}
			size_t size;
			const byte *packed = Mod_CompressVis(row.data(), &size);
			offsets.push_back((int)vis.size());
			vis.insert(vis.end(), packed, packed + size);
		}
		model.visdata = vis.data();
		world.visdatasize = (int)vis.size();
		for (int i = 0; i < n; i++)
			leafs[i + 1].compressed_vis = vis.data() + offsets[i];
	}

	~CubeWorld()
	{
		if (model.mempool)
			Mem_FreePool(&model.mempool);
		worldmodel = NULL;
	}
};

void BM_PointInLeaf(benchmark::State &state)
{
	CubeWorld w;
	w.Build(16, 0, true);
	std::vector<vec3_t> points(4096);
	uint32_t seed = 12345;
	for (size_t i = 0; i < points.size(); i++)
		for (int j = 0; j < 3; j++)
		{
			seed = seed * 1664525u + 1013904223u;
			float v = (float)(seed >> 8) / (float)(1u << 24) * 16 * CELL;
			points[i][j] = (i % 13 == 0) ? floorf(v / CELL) * CELL : v; /* on a plane now and then */
		}

	size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(Mod_PointInLeaf(points[i], w.model.nodes));
		i = (i + 1) & (points.size() - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointInLeaf);

void BM_CalcPHS(benchmark::State &state)
{
	CubeWorld w;
	int side = (int)state.range(0);
	int reach = (int)state.range(1);
	w.Build(side, reach, false);
	int n = w.model.numleafs;

	size_t pas_bytes = 0;
	for (auto _ : state)
	{
		world.loading = true;
		Mod_CalcPHS();
		state.PauseTiming();
		pas_bytes = 0;
		for (int i = 1; i <= n; i++)
		{
			size_t size;
			Mod_CompressVis(Mod_LeafPHS(&w.leafs[i], &w.model), &size);
			pas_bytes += size;
		}
		Mem_EmptyPool(w.model.mempool);
		state.ResumeTiming();
	}
	size_t words = ((size_t)n + 63) / 64;
	state.counters["leaves"] = n;
	state.counters["row_bytes"] = (double)(((size_t)n + 1) * words * 8 + (size_t)n * 12);
	state.counters["pas_bytes"] = (double)pas_bytes;
	state.counters["vis_bytes"] = (double)w.vis.size();
}
/* sides 10, 16, 20: 1000, 4096, 8000 leaves */
BENCHMARK(BM_CalcPHS)->Args({ 10, 3 })->Args({ 16, 3 })->Args({ 20, 3 })->Args({ 10, -1 })->Args({ 16, -1 })->Args({ 20, -1 })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
