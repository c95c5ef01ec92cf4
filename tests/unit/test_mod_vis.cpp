/*
 * test_mod_vis.cpp - visibility rows and leaf queries: the row codec and its
 * bounds on damaged rows, the rows of leaves, the point walk and the box
 * query over a small world built by hand, the audible rows, and the worlds
 * refused because their rows or their audible-set build would not fit.
 */
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "host_error_support.h"
#include "com_state.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "host_error.h"
#include "host_support.h"
#include "model.h"
#include "orvo_limits.h"
#include "print_capture.h"
#include "system.h"
#include "vis_local.h"
#include "zone.h"

namespace {

/*
 * The hand-made world: x from 0 up is cut at 128, 256 and 384; the last
 * cell is cut again by the slanted plane x/2 + y/2 = 0.
 *   node 0: x = 256   front node 2, back node 1
 *   node 1: x = 128   front leaf 2, back node 3
 *   node 2: x = 384   front node 4, back leaf 3
 *   node 3: x = 0     front leaf 1, back leaf 0 (solid, the outside)
 *   node 4: (0.5, 0.5, 0), type 3, dist 0   front leaf 4, back leaf 5 (water)
 * Each leaf sees its neighbours; leaf 5 (the last) also sees leaf 1.
 */
const byte kCorridorRows[5] = { 0x03, 0x07, 0x0E, 0x1C, 0x19 };

// The vectors own the world and model holds raw pointers into them, so a vector must not change
// size once Install or a row pointer has taken its address.
struct HandWorld
{
	model_t model;
	std::vector<mplane_t> planes;
	std::vector<mnode_t> nodes;
	std::vector<mleaf_t> leafs;
	std::vector<byte> vis; /* exactly the lump: a read past it is caught */

	HandWorld() { memset(&model, 0, sizeof(model)); }

	// Turns a child number from the table in Corridor into a pointer: 0 and up is a node index,
	// below that it is leaf -1 - c, so -1 is leaf 0 and -6 is leaf 5. The result points into nodes
	// or leafs, so both need their final size first.
	mnode_t *Child(int c) { return c >= 0 ? &nodes[c] : (mnode_t *)&leafs[-1 - c]; }

	// Call it when the vectors are filled, as it copies their addresses and sizes. A call
	// allocates a new pool and overwrites the pointer to the old one, so a test that installs
	// twice frees the pool in between.
	void Install()
	{
		model.planes = planes.data();
		model.numplanes = (int)planes.size();
		model.nodes = nodes.empty() ? NULL : nodes.data();
		model.numnodes = (int)nodes.size();
		model.leafs = leafs.data();
		model.visdata = vis.empty() ? NULL : vis.data();
		model.mempool = Mem_AllocPool("^2test world^7");
		worldmodel = &model;
		// The wipe has to come before the two fields below. loading is set because Mod_CalcPHS
		// builds no audible rows while it is false.
		memset(&world, 0, sizeof(world));
		world.visdatasize = (int)vis.size();
		world.loading = true;
	}
};

/* a world of n visible leaves with no tree; row r lies at vis + offsets[r], -1 for none */
void LeavesOnly(HandWorld &w, int n, const std::vector<byte> &vis, const std::vector<int> &offsets)
{
	// One more leaf than n, because leaf 0 is the solid outside and numleafs leaves it out. Leaves
	// past the end of offsets keep the null compressed_vis of a zeroed mleaf_t, which makes them
	// see everything.
	w.leafs.assign(n + 1, mleaf_t());
	w.leafs[0].contents = CONTENTS_SOLID;
	for (int i = 1; i <= n; i++)
		w.leafs[i].contents = CONTENTS_EMPTY;
	w.vis = vis;
	w.model.numleafs = n;
	w.Install();
	for (size_t r = 0; r < offsets.size(); r++)
		if (offsets[r] >= 0)
			w.leafs[r + 1].compressed_vis = w.vis.data() + offsets[r];
}

void Corridor(HandWorld &w)
{
	auto plane = [](float nx, float ny, float dist, byte type) {
		mplane_t p = {};
		p.normal[0] = nx;
		p.normal[1] = ny;
		p.dist = dist;
		p.type = type;
		return p;
	};
	w.planes = { plane(1, 0, 256, 0), plane(1, 0, 128, 0), plane(1, 0, 384, 0), plane(1, 0, 0, 0),
		plane(0.5f, 0.5f, 0, 3) };
	w.nodes.assign(5, mnode_t());
	w.leafs.assign(6, mleaf_t());
	w.leafs[0].contents = CONTENTS_SOLID;
	for (int i = 1; i <= 4; i++)
		w.leafs[i].contents = CONTENTS_EMPTY;
	w.leafs[5].contents = CONTENTS_WATER;
	const int kids[5][2] = { { 2, 1 }, { -3, 3 }, { 4, -4 }, { -2, -1 }, { -5, -6 } };
	for (int i = 0; i < 5; i++)
	{
		w.nodes[i].plane = &w.planes[i];
		w.nodes[i].children[0] = w.Child(kids[i][0]);
		w.nodes[i].children[1] = w.Child(kids[i][1]);
	}
	w.vis.assign(kCorridorRows, kCorridorRows + 5);
	w.model.numleafs = 5;
	w.Install();
	// None of the row bytes is 0, so a packed row is the byte itself and leaf i finds its row at
	// offset i - 1.
	for (int i = 1; i <= 5; i++)
		w.leafs[i].compressed_vis = w.vis.data() + i - 1;
	const byte ambient[4] = { 1, 2, 3, 4 };
	memcpy(w.leafs[3].ambient_sound_level, ambient, 4);
}


class ModVis : public ::testing::Test
{
  protected:
	HandWorld w;

	void SetUp() override { Sys_SetStartupDeveloper(D_NOTE); }
	void TearDown() override
	{
		// Relies on Mem_FreePool clearing the pointer whose address it takes, since tests that
		// free the pool inside their loop arrive here with none left.
		if (w.model.mempool)
			Mem_FreePool(&w.model.mempool);
		worldmodel = NULL;
		memset(&world, 0, sizeof(world));
		// A zero is not a limit of zero: with (0, 10) the 108 bytes of the corridor's rows still
		// pass, and the merge count is what gets refused.
		Mod_SetPHSLimits(0, 0);
		com.framecount = 0;
	}

	// Copies the bytes out, since the codec hands back a shared buffer that a later call may
	// overwrite, and gives gtest a value it can compare and print.
	std::vector<byte> Row(const byte *row, size_t bytes) { return std::vector<byte>(row, row + bytes); }
};

/* --- the row codec ---------------------------------------------------------------- */

std::vector<byte> LongRunThen(size_t zeros, byte last)
{
	std::vector<byte> row(zeros, 0);
	row.push_back(last);
	return row;
}

// Each row goes three ways: packed and compared, unpacked from a separate copy, and unpacked from
// the buffer it was packed in. A run of zero bytes is stored as 0 and a count of at most 255, so
// 300 zeros become 255 + 45, that is 0, 255, 0, 45.
TEST_F(ModVis, CompressionRunsZerosUpTo255AndRoundTrips)
{
	struct Case
	{
		const char *what;
		int numleafs;
		std::vector<byte> row, packed;
	};
	const Case cases[] = {
		{ "300 zero bytes", 2400, std::vector<byte>(300, 0), { 0, 255, 0, 45 } },
		{ "255 zero bytes: one full run", 2040, std::vector<byte>(255, 0), { 0, 255 } },
		{ "256 zero bytes", 2048, std::vector<byte>(256, 0), { 0, 255, 0, 1 } },
		{ "a trailing run takes the exact count", 32, { 0x01, 0x00, 0x00, 0x00 }, { 0x01, 0x00, 0x03 } },
		{ "runs between set bytes", 40, { 0x00, 0x00, 0x80, 0x00, 0x11 }, { 0x00, 0x02, 0x80, 0x00, 0x01, 0x11 } },
		{ "no zero byte", 16, { 0xFF, 0x42 }, { 0xFF, 0x42 } },
		{ "a long run, then a set byte", 328, LongRunThen(40, 0x11), { 0x00, 40, 0x11 } },
		{ "ten leaves: two bytes, leaf 9 in bit 0 of byte 1", 10, { 0x00, 0x01 }, { 0x00, 0x01, 0x01 } },
	};
	for (const Case &c : cases)
	{
		// Mod_CompressVis is given no length, so the leaf count of the installed world sets it:
		// (numleafs + 7) / 8 bytes, 2 for ten leaves and 41 for 328.
		LeavesOnly(w, c.numleafs, { 0 }, {});
		size_t size = 0;
		const byte *packed = Mod_CompressVis(c.row.data(), &size);
		EXPECT_EQ(Row(packed, size), c.packed) << c.what;

		std::vector<byte> copy(c.packed);
		const byte *row = Mod_DecompressVis(copy.data());
		EXPECT_EQ(Row(row, c.row.size()), c.row) << c.what;
		Mod_DecompressVis(NULL);                                      /* no stale copy of the row behind the compressed one */
		// For 40 zeros and 0x11, three packed bytes grow to 41 in the buffer that holds them.
		// Writing forward over the input would destroy the final 0x11 before it is read.
		row = Mod_DecompressVis(Mod_CompressVis(c.row.data(), NULL)); /* straight from the shared buffer */
		EXPECT_EQ(Row(row, c.row.size()), c.row) << c.what << ": decompressed in the shared buffer";
		Mem_FreePool(&w.model.mempool);
	}

	/* a row already in the shared buffer compresses as itself */
	LeavesOnly(w, 32, { 0x05, 0x00, 0x02, 0x09 }, { 0 });
	const byte *row = Mod_LeafPVS(&w.leafs[1], &w.model);
	size_t size = 0;
	const byte *packed = Mod_CompressVis(row, &size);
	EXPECT_EQ(Row(packed, size), (std::vector<byte>{ 0x05, 0x00, 0x02, 0x09 }));
}

// What a damaged row fails to supply reads as zero, that is as unseen, and nothing is written
// beyond the 3 bytes that 24 leaves take.
TEST_F(ModVis, DamagedRowsAreCutAtTheRowAndAtTheLumpEnd)
{
	struct Case
	{
		const char *what;
		std::vector<byte> lump;
		int offset;
		std::vector<byte> row; /* 3 bytes: 24 leaves */
	};
	// In the first case a count of 9 is clipped to the 3 bytes of the row. In the second the pair
	// 00 00 is consumed without output, so the row starts at 03.
	const Case cases[] = {
		{ "a run past the row's end", { 0x00, 0x09 }, 0, { 0, 0, 0 } },
		{ "a run count of 0 writes nothing", { 0x00, 0x00, 0x03, 0x04, 0x05 }, 0, { 3, 4, 5 } },
		{ "the lump ends inside the row", { 0x10, 0x07 }, 1, { 7, 0, 0 } },
		{ "the lump ends after a zero byte", { 0x06, 0x00 }, 0, { 6, 0, 0 } },
		{ "a run cut by the lump's end", { 0x08, 0x00, 0x01 }, 0, { 8, 0, 0 } },
	};
	for (const Case &c : cases)
	{
		LeavesOnly(w, 24, c.lump, { c.offset });
		Mod_DecompressVis(NULL); /* the buffer all 0xFF: what lies past the row shows */
		const byte *row = Mod_LeafPVS(&w.leafs[1], &w.model);
		EXPECT_EQ(Row(row, 3), c.row) << c.what;
		EXPECT_EQ(row[3], 0xFF) << c.what << ": written past the row";
		Mem_FreePool(&w.model.mempool);
	}
}

// Having no row means seeing and hearing everything, not nothing. No audible rows are built here,
// so Mod_LeafPHS has none to find for the world's own leaves either.
TEST_F(ModVis, LeavesWithoutARowSeeEverything)
{
	Corridor(w);
	model_t novis = w.model;
	novis.visdata = NULL;
	mleaf_t unrowed = w.leafs[2];
	unrowed.compressed_vis = NULL;
	struct Case
	{
		const char *what;
		mleaf_t *leaf;
		model_t *model;
	};
	const Case cases[] = {
		{ "leaf 0", &w.leafs[0], &w.model },
		{ "no leaf", NULL, &w.model },
		{ "no model", &w.leafs[2], NULL },
		{ "a leaf without a row", &unrowed, &w.model },
		{ "a model without visibility", &w.leafs[2], &novis },
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(Row(Mod_LeafPVS(c.leaf, c.model), 4), std::vector<byte>(4, 0xFF)) << c.what;
		EXPECT_EQ(Row(Mod_LeafPHS(c.leaf, c.model), 4), std::vector<byte>(4, 0xFF)) << c.what;
	}
	for (int i = 1; i <= 5; i++)
		EXPECT_EQ(Mod_LeafPVS(&w.leafs[i], &w.model)[0], kCorridorRows[i - 1]) << "leaf " << i;
}

/* --- leaf queries --------------------------------------------------------------------- */

TEST_F(ModVis, PointInLeafSendsAPointOnAPlaneToTheBack)
{
	Corridor(w);
	struct Case
	{
		const char *what;
		vec3_t p;
		int leaf;
	};
	// A point goes to the front only when its distance is above 0. At x = 256 node 0 gives 0 and
	// sends it back to node 1, where 256 - 128 is positive: leaf 2. At (400, -400) the slanted
	// plane gives 200 - 200 = 0, so leaf 5.
	const Case cases[] = {
		{ "inside cell 3", { 300, 0, 0 }, 3 },
		{ "on x = 256: back of node 0, then front of x = 128", { 256, 0, 0 }, 2 },
		{ "on x = 128", { 128, 5, 5 }, 1 },
		{ "on x = 384", { 384, 0, 0 }, 3 },
		{ "on x = 0: the outside", { 0, 0, 0 }, 0 },
		{ "just in front of x = 0", { 0.001f, 0, 0 }, 1 },
		{ "behind x = 0", { -1, 0, 0 }, 0 },
		{ "front of the slanted plane", { 400, 10, 0 }, 4 },
		{ "on the slanted plane", { 400, -400, 0 }, 5 },
		{ "behind the slanted plane", { 400, -401, 0 }, 5 },
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(Mod_PointInLeaf(c.p, w.model.nodes), &w.leafs[c.leaf]) << c.what;
		EXPECT_EQ(Mod_PointLeafnum(c.p), c.leaf) << c.what;
	}

	const byte levels[4] = { 9, 9, 9, 9 };
	byte got[4];
	memcpy(got, levels, 4);
	Mod_AmbientLevels(cases[0].p, got);
	EXPECT_EQ(Row(got, 4), (std::vector<byte>{ 1, 2, 3, 4 }));

	// With no world the leaf number is 0, the same as for the solid outside, so the result cannot
	// tell the two apart.
	worldmodel = NULL;
	EXPECT_EQ(Mod_PointLeafnum(cases[0].p), 0);
	memcpy(got, levels, 4);
	Mod_AmbientLevels(cases[0].p, got);
	EXPECT_EQ(Row(got, 4), Row(levels, 4)) << "no world: nothing copied";
}

TEST_F(ModVis, BoxLeafnumsListsTheNonSolidLeavesTouched)
{
	Corridor(w);
	struct Case
	{
		const char *what;
		vec3_t mins, maxs;
		int listsize;
		std::vector<short> bits; /* leaf - 1 */
		int topnode;
	};
	// The front child is listed first. For x from 100 to 300, node 0 is crossed and becomes
	// topnode; its front side ends in leaf 3, and its back side gives leaf 2, then leaf 1: bits 2,
	// 1, 0. topnode is the first node whose plane cuts the box, or -1 when none does. A full list
	// does not change it.
	const Case cases[] = {
		{ "inside cell 3", { 300, -10, -10 }, { 310, 10, 10 }, 8, { 2 }, -1 },
		{ "mins on x = 256: the front only", { 256, -10, -10 }, { 300, 10, 10 }, 8, { 2 }, -1 },
		{ "maxs on x = 256: the back only", { 200, -10, -10 }, { 256, 10, 10 }, 8, { 1 }, -1 },
		{ "across x = 256 and x = 128", { 100, -10, -10 }, { 300, 10, 10 }, 8, { 2, 1, 0 }, 0 },
		{ "across x = 0: the solid outside is left out", { -50, -10, -10 }, { 50, 10, 10 }, 8, { 0 }, 3 },
		{ "in front of the slanted plane", { 390, -10, -10 }, { 400, 10, 10 }, 8, { 3 }, -1 },
		{ "across the slanted plane", { 390, -500, -10 }, { 400, -300, 10 }, 8, { 3, 4 }, 4 },
		{ "everything", { -1000, -1000, -1000 }, { 1000, 1000, 1000 }, 8, { 3, 4, 2, 1, 0 }, 0 },
		{ "everything into a list of 2", { -1000, -1000, -1000 }, { 1000, 1000, 1000 }, 2, { 3, 4 }, 0 },
		{ "only the outside", { -100, -10, -10 }, { -50, 10, 10 }, 8, {}, -1 },
	};
	for (const Case &c : cases)
	{
		short list[8];
		int topnode = 77;
		int count = Mod_BoxLeafnums(c.mins, c.maxs, list, c.listsize, &topnode);
		EXPECT_EQ(std::vector<short>(list, list + count), c.bits) << c.what;
		EXPECT_EQ(topnode, c.topnode) << c.what;
	}

	/* the box is visible when any leaf it touches has its bit */
	const byte sees3[1] = { 0x04 };
	EXPECT_TRUE(Mod_BoxVisible(cases[0].mins, cases[0].maxs, sees3));
	EXPECT_FALSE(Mod_BoxVisible(cases[2].mins, cases[2].maxs, sees3));
	EXPECT_TRUE(Mod_BoxVisible(cases[3].mins, cases[3].maxs, sees3));
	EXPECT_FALSE(Mod_BoxVisible(cases[9].mins, cases[9].maxs, sees3)) << "no non-solid leaf";
	EXPECT_TRUE(Mod_BoxVisible(cases[2].mins, cases[2].maxs, NULL));

	worldmodel = NULL;
	short list[8];
	int topnode = 77;
	EXPECT_EQ(Mod_BoxLeafnums(cases[7].mins, cases[7].maxs, list, 8, &topnode), 0);
	EXPECT_EQ(topnode, -1);
}

/* --- audible rows ---------------------------------------------------------------------- */

TEST_F(ModVis, EveryVisibleLeafGetsAnAudibleRowTheLastIncluded)
{
	Corridor(w);
	PrintCapture capture;
	Mod_CalcPHS();

	/* leaf i hears what the leaves it sees can see; leaf 5 sees 1, 4 and 5 */
	const byte expected[5] = { 0x07, 0x0F, 0x1F, 0x1F, 0x1F };
	for (int i = 1; i <= 5; i++)
	{
		ASSERT_NE(w.leafs[i].compressed_pas, nullptr) << "leaf " << i;
		EXPECT_EQ(Mod_LeafPHS(&w.leafs[i], &w.model)[0], expected[i - 1]) << "leaf " << i;
		EXPECT_EQ(Mod_LeafPVS(&w.leafs[i], &w.model)[0], kCorridorRows[i - 1]) << "leaf " << i;
	}
	EXPECT_NE(capture.plain().find("Building PAS...\n"), std::string::npos);
	// Averages are cut to whole numbers: the visible rows have 14 bits set, 14 / 5 = 2, and the
	// audible rows 22, 22 / 5 = 4.
	EXPECT_NE(capture.plain().find("Average leaves visible / audible / total: 2 / 4 / 5\n"), std::string::npos)
		<< capture.plain();
	EXPECT_NE(capture.plain().find("PAS building time: "), std::string::npos);
}

TEST_F(ModVis, AudibleRowsOfWideWorldsMatchADirectUnion)
{
	/* 700 leaves: rows of 88 bytes over 11 words; leaf i sees i +- 3 and
	   every 97th leaf, so rows both fill words and leave gaps */
	const int n = 700;
	std::vector<std::vector<byte>> rows(n, std::vector<byte>((n + 7) / 8, 0));
	auto set = [&](int leaf, int seen) { rows[leaf - 1][(seen - 1) >> 3] |= 1 << ((seen - 1) & 7); };
	for (int i = 1; i <= n; i++)
	{
		for (int j = i - 3; j <= i + 3; j++)
			if (j >= 1 && j <= n)
				set(i, j);
		if (i % 97 == 0)
			for (int j = 1; j <= n; j += 97)
				set(i, j);
	}
	// This first world exists to give Mod_CompressVis its row length of 88 bytes; the second one
	// below holds the real rows.
	LeavesOnly(w, n, { 0 }, {});
	std::vector<byte> lump;
	std::vector<int> offsets;
	for (const auto &row : rows)
	{
		size_t size;
		const byte *packed = Mod_CompressVis(row.data(), &size);
		// Offsets are kept rather than pointers, because lump may move as it grows and LeavesOnly
		// copies it anyway.
		offsets.push_back((int)lump.size());
		lump.insert(lump.end(), packed, packed + size);
	}
	Mem_FreePool(&w.model.mempool);
	LeavesOnly(w, n, lump, offsets);
	Mod_CalcPHS();

	// The union is made again byte by byte: bit b of a row stands for leaf b + 1, whose own row is
	// rows[b].
	for (int i = 1; i <= n; i++)
	{
		std::vector<byte> want(rows[i - 1]);
		for (int b = 0; b < n; b++)
			if (rows[i - 1][b >> 3] & (1 << (b & 7)))
				for (size_t k = 0; k < want.size(); k++)
					want[k] |= rows[b][k];
		ASSERT_EQ(Row(Mod_LeafPHS(&w.leafs[i], &w.model), want.size()), want) << "leaf " << i;
	}
}

TEST_F(ModVis, NoAudibleRowsOutsideAWorldLoad)
{
	Corridor(w);
	world.loading = false;
	Mod_CalcPHS();
	for (int i = 0; i <= 5; i++)
		EXPECT_EQ(w.leafs[i].compressed_pas, nullptr) << "leaf " << i;
	EXPECT_EQ(Mod_LeafPHS(&w.leafs[3], &w.model)[0], 0xFF);
}

/* --- refusals ------------------------------------------------------------------------------ */

TEST_F(ModVis, WorldsTooLargeForTheRowsOrTheBuildAreRefused)
{
	struct Case
	{
		const char *what;
		void (*setup)(HandWorld &w);
		const char *message;
	};
	// One row of 32760 leaves is 4095 bytes, so the rows alone come to nearly 128 Mb. In the last
	// case the leaves have no row and see everything: the first audible row is 300 bytes of 0xFF
	// that do not pack, while a lump of 1 byte allows 32.
	const Case cases[] = {
		{ "the rows of the largest world (32760 leaves) take more than the memory limit",
			[](HandWorld &w) { LeavesOnly(w, MAX_VISROW * 8, { 0xFF }, {}); },
			"Mod_CalcPHS: the visible rows of 32760 leaves take 128.35 Mb, more than 64 Mb\n" },
		{ "a lowered memory limit",
			[](HandWorld &w) {
				Corridor(w);
				Mod_SetPHSLimits(100, 0);
			},
			"Mod_CalcPHS: the visible rows of 5 leaves take 108 bytes, more than 100 bytes\n" },
		{ "a lowered work limit: leaf 4 passes 10 merged words",
			[](HandWorld &w) {
				Corridor(w);
				// Each row fits in one word, so a leaf costs as many merges as it sees leaves: 2 +
				// 3 + 3 = 8 after leaf 3, and leaf 4 brings 11, past the limit of 10.
				Mod_SetPHSLimits(0, 10);
			},
			"Mod_CalcPHS: the audible rows of 5 leaves take more than 10 row-word merges\n" },
		{ "audible rows beyond 32 times the visibility lump",
			[](HandWorld &w) { LeavesOnly(w, 2400, { 0xFF }, {}); },
			"CalcPHS: vismap expansion overflow 300 bytes > 32 bytes\n" },
	};
	for (const Case &c : cases)
	{
		c.setup(w);
		PrintCapture capture;
		EXPECT_TRUE(RaisesHostError(Mod_CalcPHS)) << c.what;
		EXPECT_NE(capture.plain().find(c.message), std::string::npos) << c.what << ": " << capture.plain();
		// A refusal leaves the pool to the test. Both limits go back as well, or the lowered ones
		// would decide the next case.
		Mem_FreePool(&w.model.mempool);
		Mod_SetPHSLimits(0, 0);
	}
}


/* --- a generated map, loaded as the world ----------------------------------------------- */

/* writes the map that tests/tools/bspgen.py makes of a JSON description */
void BspGen(const std::string &out, const std::string &json)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/bspgen.py' spec '" + out + "' '" +
		json + "'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

class ModVisMap : public ::testing::Test
{
  protected:
	FsScratchDir dir;
	std::unique_ptr<FsStarted> fs;

	void SetUp() override
	{
		HostTest_StartConsole("5");
		fs.reset(new FsStarted());
		Mod_Init();
	}
	void TearDown() override
	{
		// The model code is shut down while the file system it was started on is still there: the
		// reverse of SetUp.
		Mod_Shutdown();
		fs.reset();
		memset(&world, 0, sizeof(world));
	}

	/* loads maps/<name>.bsp made from the description */
	bool Load(const char *name, const std::string &json)
	{
		std::string rel = std::string("maps/") + name + ".bsp";
		mkdir((dir / "maps").c_str(), 0777);
		BspGen(dir / rel, json);
		FS_AddGameDirectory((dir.path + "/").c_str(), 0);
		dword crc = 0;
		Mod_LoadWorld(rel.c_str(), &crc, false); /* a refusal is a Host_Error, fatal in a test */
		return worldmodel != NULL;
	}
};

/*
 * Four 128-unit cells along x (cell i is leaf i + 1, x from 128 i to 128 i + 128);
 * each cell sees its neighbours. The writer's planes face +x, so a point on
 * x = 128 i lies on the back, in the lower cell.
 */
TEST_F(ModVisMap, FourCellCorridor)
{
	// Mod_LoadWorld builds the audible rows itself, so the capture has to be open before the load
	// to catch the averages.
	PrintCapture capture;
	ASSERT_TRUE(Load("corridor4", R"({"cells": [[0,0,0],[1,0,0],[2,0,0],[3,0,0]],
		"vis": {"1": [1,2], "2": [1,2,3], "3": [2,3,4], "4": [3,4]}})"));
	ASSERT_EQ(worldmodel->numleafs, 4);

	const byte visible[4] = { 0x03, 0x07, 0x0E, 0x0C };
	// Leaf 4 sees 3 and 4, so it hears 0x0E | 0x0C = 0x0E; leaf 1 hears 0x03 | 0x07 = 0x07.
	const byte audible[4] = { 0x07, 0x0F, 0x0F, 0x0E }; /* the last leaf has its own row */
	for (int i = 1; i <= 4; i++)
	{
		const vec3_t centre = { 128.0f * (i - 1) + 64, 64, 64 };
		mleaf_t *leaf = Mod_PointInLeaf(centre, worldmodel->nodes);
		ASSERT_EQ(leaf - worldmodel->leafs, i) << "cell " << i - 1;
		EXPECT_EQ(Mod_LeafPVS(leaf, worldmodel)[0], visible[i - 1]) << "leaf " << i;
		EXPECT_EQ(Mod_LeafPHS(leaf, worldmodel)[0], audible[i - 1]) << "leaf " << i;
	}
	EXPECT_NE(capture.plain().find("Average leaves visible / audible / total: 2 / 3 / 4\n"), std::string::npos)
		<< capture.plain();

	struct Case
	{
		const char *what;
		vec3_t p;
		int leaf;
	};
	const Case points[] = {
		{ "on x = 128", { 128, 64, 64 }, 1 },
		{ "on x = 256", { 256, 10, 10 }, 2 },
		{ "just past x = 256", { 256.01f, 10, 10 }, 3 },
		{ "in the wall beyond the last cell", { 520, 64, 64 }, 0 },
	};
	for (const Case &c : points)
		EXPECT_EQ(Mod_PointLeafnum(c.p), c.leaf) << c.what;
	EXPECT_EQ(worldmodel->leafs[Mod_PointLeafnum(points[3].p)].contents, CONTENTS_SOLID);

	struct Box
	{
		const char *what;
		vec3_t mins, maxs;
		std::vector<short> bits;
	};
	const Box boxes[] = {
		{ "mins on x = 256: the front only", { 256, 10, 10 }, { 300, 20, 20 }, { 2 } },
		{ "maxs on x = 256: the back only", { 200, 10, 10 }, { 256, 20, 20 }, { 1 } },
		{ "across x = 256", { 200, 10, 10 }, { 300, 20, 20 }, { 1, 2 } },
		{ "the whole corridor and its walls", { -100, -100, -100 }, { 700, 300, 300 }, { 0, 1, 2, 3 } },
	};
	for (const Box &b : boxes)
	{
		short list[16];
		int count = Mod_BoxLeafnums(b.mins, b.maxs, list, 16, NULL);
		std::vector<short> got(list, list + count);
		// The order of the list follows the generated tree, which this test does not fix, so the
		// leaves are compared sorted.
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, b.bits) << b.what;
	}
}

} // namespace
