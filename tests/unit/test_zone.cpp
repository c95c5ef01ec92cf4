/*
 * test_zone.cpp - the pool allocator: placement and accounting of small and
 * large blocks, reuse and merging of freed room, zero filling, resizing,
 * emptying and freeing pools, the ownership test, every fatal damage report,
 * the "memlist" reports, and random churn audited against a plain model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crtlib.h"
#include "zone.h"
#include "print_capture.h"
#include "zone_support.h"

namespace {

// Drives the pool allocator through its public calls and then reads its own records to see that
// placement, counts and links are right. P and Hdr turn a pool handle or data pointer into its
// record, Units repeats the size arithmetic of a clump block, and Clumps counts a pool's clumps.
// Tests with many live blocks list them as zone_block entries and hand them to ZoneAudit, which
// returns an empty string when pool and list agree. Damage cases run in child processes, and the
// churn test compares the allocator with a plain list of blocks.
const uint32_t H = sizeof(memheader_t);

// A pool handle is the address of its mempool_t, so the cast alone reaches the fields.
mempool_t *P(byte *pool) { return (mempool_t *)pool; }
// The header sits directly before the data, in clump blocks and in large blocks alike.
memheader_t *Hdr(void *data) { return (memheader_t *)((byte *)data - H); }

// Adds the header and 4 tail bytes to the request and rounds up to whole 8-byte units. If H is a
// multiple of 8, size 4 takes one unit beyond the header and size 5 takes two.
uint32_t Units(size_t size) { return (uint32_t)((H + size + 4 + 7) / 8); }

// A length of 0 gives true, which the churn test relies on when a resize shrinks a block.
bool AllZero(const void *p, size_t n)
{
	const byte *b = (const byte *)p;
	for (size_t i = 0; i < n; i++)
		if (b[i])
			return false;
	return true;
}

// Follows the chain from the first clump; a pool without small blocks gives 0.
int Clumps(byte *pool)
{
	int n = 0;
	for (memclump_t *c = P(pool)->clumpchain; c; c = c->chain)
		n++;
	return n;
}

} // namespace

/* Sizes either side of the clump limit: placement, accounting, sentinels, alignment. */
TEST(ZoneAlloc, PlacementAndAccountingBySize)
{
	// small says whether the block is placed inside a clump; 4095 is the last size that is, and
	// from 4096 on a block has its own heap memory.
	struct row
	{
		size_t size;
		bool small;
	};
	const row rows[] = {
		{ 1, true },
		{ 7, true },
		{ 8, true },
		{ 100, true },
		{ 4094, true },
		{ 4095, true },
		{ 4096, false },
		{ 4097, false },
		{ 100000, false },
	};

	for (const row &r : rows)
	{
		SCOPED_TRACE("size " + std::to_string(r.size));
		byte *pool = _Mem_AllocPool("sizes", "make.c", 1);
		// A fresh pool is charged for its own record only, with no clump made in advance.
		ASSERT_EQ(P(pool)->realsize, sizeof(mempool_t));

		byte *p = (byte *)_Mem_Alloc(pool, r.size, "alloc.c", 7);
		ASSERT_NE(p, nullptr);
		memheader_t *h = Hdr(p);

		EXPECT_EQ((uintptr_t)p % 8, 0u);
		EXPECT_TRUE(AllZero(p, r.size));
		EXPECT_EQ(h->size, r.size);
		EXPECT_EQ(h->pool, P(pool));
		EXPECT_STREQ(h->filename, "alloc.c");
		EXPECT_EQ(h->fileline, 7u);
		EXPECT_EQ(h->sentinel1, 0xDEADF00Du);
		// The tail mark starts right after the requested bytes and not at the end of the last
		// unit, so even a one-byte overrun hits it.
		EXPECT_EQ(p[r.size], 0xDF);
		// totalsize counts the bytes asked for, while realsize counts the heap memory held for
		// them.
		EXPECT_EQ(P(pool)->totalsize, r.size);
		EXPECT_EQ(P(pool)->chain, h);

		if (r.small)
		{
			ASSERT_NE(h->clump, nullptr);
			EXPECT_EQ((byte *)h, h->clump->block); /* first block of a new clump sits at unit 0 */
			EXPECT_EQ(h->clump->blocksinuse, Units(r.size));
			// One block at the start leaves a single free run, so the largest free length is
			// everything else in the clump.
			EXPECT_EQ(h->clump->largestavailable, 8000u - Units(r.size));
			// A small block charges the pool for a whole clump, while a large one adds just its
			// header, data and 4 tail bytes.
			EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + sizeof(memclump_t));
		}
		else
		{
			EXPECT_EQ(h->clump, nullptr);
			EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + H + r.size + 4);
			EXPECT_EQ(Clumps(pool), 0);
		}

		_Mem_Free(p, "free.c", 9);
		EXPECT_EQ(P(pool)->totalsize, 0u);
		EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
		EXPECT_EQ(P(pool)->clumpchain, nullptr); /* the emptied clump went back to the heap */
		EXPECT_EQ(P(pool)->chain, nullptr);
		// The pool is passed by address so that the caller's handle can be set to NULL.
		_Mem_FreePool(&pool, "free.c", 10);
		EXPECT_EQ(pool, nullptr);
	}
}

TEST(ZoneAlloc, SizeZeroIsNullAndChangesNothing)
{
	byte *pool = Mem_AllocPool("zero");

	EXPECT_EQ(Mem_Alloc(pool, 0), nullptr);
	EXPECT_EQ(Mem_Alloc(NULL, 0), nullptr); /* not the NULL-pool error */
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	EXPECT_EQ(P(pool)->chain, nullptr);
	Mem_FreePool(&pool);
}

/* A reused slot must come back zeroed, and the block list stays newest first. */
TEST(ZoneAlloc, ReusedMemoryIsZeroedAndListIsNewestFirst)
{
	byte *pool = Mem_AllocPool("reuse");
	// keep and b stay live on both sides of a, so the room a leaves is a hole of its own.
	void *keep = Mem_Alloc(pool, 32);
	byte *a = (byte *)Mem_Alloc(pool, 200);
	void *b = Mem_Alloc(pool, 16);

	// Dirties the slot, so that a missing zero fill shows when the slot is used again.
	memset(a, 0xAA, 200);
	Mem_Free(a);
	byte *c = (byte *)Mem_Alloc(pool, 200);
	EXPECT_TRUE(AllZero(c, 200));

	memheader_t *head = P(pool)->chain;
	ASSERT_EQ(head, Hdr(c));
	EXPECT_EQ(head->prev, nullptr);
	EXPECT_EQ(head->next, Hdr(b));
	EXPECT_EQ(Hdr(b)->prev, head);
	EXPECT_EQ(Hdr(b)->next, Hdr(keep));
	EXPECT_EQ(Hdr(keep)->next, nullptr);
	// The 200 bytes of a were taken off when it was freed, so only those of c are counted.
	EXPECT_EQ(P(pool)->totalsize, 32u + 200u + 16u);

	/* the dirty slot itself comes back, zeroed, before the clump runs out */
	std::vector<byte *> more;
	// Allocates until the address of a comes back. The limit is the number of such blocks a whole
	// clump could hold, so a slot that is lost fails the assert below and does not loop forever.
	while (more.size() < 8000 / Units(200) && (more.empty() || more.back() != a))
		more.push_back((byte *)Mem_Alloc(pool, 200));
	ASSERT_EQ(more.back(), a);
	EXPECT_TRUE(AllZero(a, 200));
	EXPECT_EQ(Clumps(pool), 1);
	Mem_FreePool(&pool);
}

/* A clump holds as many of the largest small blocks as its usable units take. */
TEST(ZoneAlloc, ClumpCapacityForTheLargestSmallBlock)
{
	byte *pool = Mem_AllocPool("fill");
	const uint32_t needed = Units(4095);
	// Whole blocks only: units left over after the last one are too few for another of this size.
	const uint32_t fits = MEMCLUMPUNITS / needed;

	std::vector<void *> blocks;
	for (uint32_t i = 0; i < fits; i++)
		blocks.push_back(Mem_Alloc(pool, 4095));
	EXPECT_EQ(Clumps(pool), 1);
	EXPECT_EQ(P(pool)->clumpchain->blocksinuse, fits * needed);

	void *next = Mem_Alloc(pool, 4095);
	ASSERT_EQ(Clumps(pool), 2);
	// The new clump is appended after the first, so clumpchain still names the full one.
	EXPECT_EQ(Hdr(next)->clump, P(pool)->clumpchain->chain);
	EXPECT_EQ((byte *)Hdr(next), Hdr(next)->clump->block);

	/* a tiny block needs no third clump */
	void *tiny = Mem_Alloc(pool, 8);
	EXPECT_EQ(Clumps(pool), 2);

	/* a freed block of the full clump is handed out again before any new clump is made */
	Mem_Free(blocks[3]);
	// After a free the field holds all units not in use, wherever they lie. It is an upper bound
	// on the longest free run, not its measured length.
	EXPECT_EQ(P(pool)->clumpchain->largestavailable, MEMUNITS - P(pool)->clumpchain->blocksinuse);
	std::vector<void *> more;
	// Each miss stays allocated, so the next try must go elsewhere. The loop ends at the freed
	// address or once a third clump appears, and it runs at least once, so more.back() is valid.
	while (Clumps(pool) == 2 && std::find(more.begin(), more.end(), blocks[3]) == more.end())
		more.push_back(Mem_Alloc(pool, 4095));
	EXPECT_EQ(more.back(), blocks[3]);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + 2 * sizeof(memclump_t));

	// This address now belongs to the last entry of more; listing it twice would give the audit
	// one block too many.
	blocks[3] = NULL;
	std::vector<zone_block> live = { { next, 4095, 0 }, { tiny, 8, 0 } };
	for (void *p : blocks)
		if (p)
			live.push_back({ p, 4095, 0 });
	for (void *p : more)
		live.push_back({ p, 4095, 0 });
	EXPECT_EQ(ZoneAudit(pool, live), "");
	Mem_FreePool(&pool);
}

/* Freed neighbours merge: three adjacent blocks freed in any order leave one run that takes their sum. */
TEST(ZoneAlloc, FreedNeighboursMergeInAnyOrder)
{
	const int orders[][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
	// The merged run must stay short enough for one block of at most 4095 bytes, since anything
	// larger would not be placed in a clump.
	const size_t sizes[3] = { 100, 1, 3000 };

	for (const auto &order : orders)
	{
		SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
		byte *pool = Mem_AllocPool("merge");
		// The blocks before and after stay live. They keep the clump from being released and fence
		// off the three between them.
		void *before = Mem_Alloc(pool, 40);
		void *b[3];
		for (int i = 0; i < 3; i++)
			b[i] = Mem_Alloc(pool, sizes[i]);
		void *after = Mem_Alloc(pool, 40);
		ASSERT_EQ((byte *)Hdr(b[1]), (byte *)Hdr(b[0]) + Units(sizes[0]) * 8); /* side by side */
		ASSERT_EQ((byte *)Hdr(b[2]), (byte *)Hdr(b[1]) + Units(sizes[1]) * 8);

		for (int i : order)
			Mem_Free(b[i]);
		EXPECT_EQ(ZoneAudit(pool, { { before, 40, 0 }, { after, 40, 0 } }), "");

		/* one block the size of the three together fits exactly where they were */
		size_t whole = (Units(sizes[0]) + Units(sizes[1]) + Units(sizes[2])) * 8 - H - 4;
		std::vector<void *> filler;
		void *big = NULL;
		// Units(whole) equals the three unit counts added up, because subtracting H and 4 undoes
		// what Units adds, so one more byte would not fit the hole. Misses go into filler and stay
		// allocated, which pushes later tries towards the hole, with a limit of about 100. On the
		// first pass big is NULL and Hdr is not evaluated.
		while (!big || ((byte *)Hdr(big) != (byte *)Hdr(b[0]) && filler.size() < 100))
		{
			if (big)
				filler.push_back(big);
			big = Mem_Alloc(pool, whole);
		}
		EXPECT_EQ((byte *)Hdr(big), (byte *)Hdr(b[0]));
		Mem_FreePool(&pool);
	}
}

/* When the first clump empties while others live, the pool goes on placing and merging in the rest. */
TEST(ZoneAlloc, FirstClumpGoesWhileOthersStay)
{
	byte *pool = Mem_AllocPool("first");
	const uint32_t fits = MEMCLUMPUNITS / Units(4095);
	std::vector<void *> first, second;

	for (uint32_t i = 0; i < fits; i++)
		first.push_back(Mem_Alloc(pool, 4095));
	// Used below only to compare addresses; it must not be followed once the first clump has been
	// emptied.
	memclump_t *c1 = P(pool)->clumpchain;
	for (int i = 0; i < 5; i++)
		second.push_back(Mem_Alloc(pool, 3000 + i)); /* too long for the first clump's rest */
	ASSERT_EQ(Clumps(pool), 2);
	ASSERT_NE(Hdr(second[0])->clump, c1);

	// The last of these frees releases the head of the chain, so the pool must make the second
	// clump its first.
	for (void *p : first)
		Mem_Free(p);
	ASSERT_EQ(Clumps(pool), 1);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + sizeof(memclump_t));

	Mem_Free(second[2]); /* merging and reuse work from the new first clump */
	second.erase(second.begin() + 2);
	// Sizes run from 64 to 1280, so small blocks are placed both in the hole and in the rest of
	// the clump.
	for (int i = 0; i < 20; i++)
		second.push_back(Mem_Alloc(pool, 64 * (i + 1)));
	std::vector<zone_block> live;
	// The blocks were never written, so their expected fill is 0.
	for (void *p : second)
		live.push_back({ p, Hdr(p)->size, 0 });
	EXPECT_EQ(ZoneAudit(pool, live), "");
	Mem_Check();

	for (void *p : second)
		Mem_Free(p);
	EXPECT_EQ(P(pool)->clumpchain, nullptr);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	Mem_FreePool(&pool);
}

/* Many mixed blocks freed in a scrambled order leave no unit behind. */
TEST(ZoneAlloc, MixedSizesReturnEveryUnit)
{
	byte *pool = Mem_AllocPool("mixed");
	std::vector<byte *> blocks;
	// A fixed seed makes every run repeat the same sizes and frees.
	uint32_t seed = 12345;

	for (int i = 0; i < 3000; i++)
	{
		seed = seed * 1103515245u + 12345u;
		// Gives 8 to 4095, so every block goes into a clump. The shift drops the low bits, which
		// repeat with short periods in a generator of this kind.
		size_t size = 8 + (seed >> 8) % 4088;
		byte *p = (byte *)Mem_Alloc(pool, size);
		ASSERT_TRUE(AllZero(p, size));
		// Leaves a non-zero pattern behind, so the zero check means something when a later block
		// reuses the slot.
		memset(p, 0x5A, size);
		blocks.push_back(p);
		// Frees one block for every three made: 3000 allocations and 1000 frees leave 2000 live
		// blocks.
		if (i % 3 == 2) /* free an older one now and then, so holes appear */
		{
			size_t k = (seed >> 4) % blocks.size();
			Mem_Free(blocks[k]);
			blocks.erase(blocks.begin() + (long)k);
		}
	}
	Mem_Check();

	uint32_t units = 0;
	for (byte *p : blocks)
		units += Units(Hdr(p)->size);
	uint32_t inuse = 0;
	for (memclump_t *c = P(pool)->clumpchain; c; c = c->chain)
		inuse += c->blocksinuse;
	// Units counted from the live headers must match the clumps' own counts, so a unit leaked or
	// counted twice shows here.
	EXPECT_EQ(inuse, units);

	// Every other block goes first to open gaps, and the second pass closes them, so blocks are
	// freed both beside live ones and beside room already free.
	for (size_t i = 0; i < blocks.size(); i += 2)
		Mem_Free(blocks[i]);
	for (size_t i = 1; i < blocks.size(); i += 2)
		Mem_Free(blocks[i]);
	EXPECT_EQ(P(pool)->clumpchain, nullptr);
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	Mem_FreePool(&pool);
}

TEST(ZoneRealloc, ResizeRules)
{
	byte *pool = Mem_AllocPool("resize");
	byte *other = Mem_AllocPool("other");
	byte *p = (byte *)Mem_Alloc(pool, 100);

	memset(p, 0x11, 100);
	EXPECT_EQ(Mem_Realloc(pool, p, 0), p);   /* size 0 frees nothing */
	EXPECT_EQ(Mem_Realloc(pool, p, 100), p); /* own size */
	// Confirms that the resize to 0 above left the block allocated.
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, p));

	/* grow across the clump limit: contents kept, the rest zero, old block gone */
	byte *g = (byte *)Mem_Realloc(pool, p, 5000);
	// A change of size moves the data to a new block, so pointers to the old one are no longer
	// valid.
	ASSERT_NE(g, p);
	EXPECT_EQ(Hdr(g)->clump, nullptr);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(g[i], 0x11) << i;
	EXPECT_TRUE(AllZero(g + 100, 4900));
	EXPECT_FALSE(Mem_IsAllocatedExt(NULL, p));
	// The old 100 bytes are gone from the count; only the new 5000 remain.
	EXPECT_EQ(P(pool)->totalsize, 5000u);

	/* shrink keeps the prefix */
	byte *s = (byte *)Mem_Realloc(pool, g, 10);
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(s[i], 0x11) << i;
	EXPECT_EQ(P(pool)->totalsize, 10u);

	/* the new block goes to the pool named, whichever held the old one */
	byte *m = (byte *)Mem_Realloc(other, s, 20);
	EXPECT_EQ(Hdr(m)->pool, P(other));
	// The old block is taken off its own pool's count although the call named the other pool.
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(other)->totalsize, 20u);

	/* a NULL block is a plain allocation */
	void *fresh = Mem_Realloc(pool, NULL, 64);
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, fresh));
	EXPECT_TRUE(AllZero(fresh, 64));

	Mem_FreePool(&pool);
	Mem_FreePool(&other);
}

TEST(ZonePool, EmptyKeepsThePoolFreeDropsIt)
{
	byte *a = Mem_AllocPool("first");
	byte *b = Mem_AllocPool("second");

	EXPECT_EQ((byte *)P(b)->next, a); /* newest first */
	// Two sizes go into a clump and two get their own heap memory, so emptying has both kinds to
	// release.
	for (size_t size : { 10, 4000, 4096, 70000 })
		Mem_Alloc(a, size);

	Mem_EmptyPool(a);
	EXPECT_EQ(P(a)->chain, nullptr);
	EXPECT_EQ(P(a)->clumpchain, nullptr);
	EXPECT_EQ(P(a)->totalsize, 0u);
	EXPECT_EQ(P(a)->realsize, sizeof(mempool_t));
	EXPECT_EQ((byte *)P(b)->next, a); /* still listed */
	// An emptied pool takes new blocks without being set up again.
	void *p = Mem_Alloc(a, 10);
	EXPECT_TRUE(Mem_IsAllocatedExt(a, p));

	// Freeing sets only the handle passed in to NULL, so a second handle is needed to try the
	// stale address.
	byte *copy = a;
	Mem_FreePool(&a);
	EXPECT_EQ(a, nullptr);
	// b was linked to a, and with a gone it must be the end of the pool list. This also needs
	// earlier tests in the same process to have freed their pools.
	EXPECT_EQ(P(b)->next, nullptr);
	EXPECT_FALSE(Mem_IsAllocatedExt(NULL, p));

	Mem_FreePool(&a); /* NULL handle: nothing */
	// The exit happens in a child process, so b is still a live pool here and is freed normally
	// below.
	EXPECT_EXIT(_Mem_FreePool(&copy, "again.c", 5), testing::ExitedWithCode(1),
		LiteralRegex("Mem_FreePool: pool already free (freepool at again.c:5)"));
	Mem_FreePool(&b);
}

TEST(ZonePool, NameIsCutAt63)
{
	// Of the 70 characters 63 are kept, and the terminator follows them.
	const std::string longname(70, 'n');
	byte *a = Mem_AllocPool(longname.c_str());
	byte *b = Mem_AllocPool(NULL);

	EXPECT_EQ(std::string(P(a)->name), longname.substr(0, 63));
	EXPECT_STREQ(P(b)->name, "");
	Mem_FreePool(&a);
	Mem_FreePool(&b);
}

TEST(ZonePool, IsAllocatedOnlyForLiveDataPointers)
{
	byte *a = Mem_AllocPool("a");
	byte *b = Mem_AllocPool("b");
	// One block lies in a clump and the other has its own heap memory, because the ownership test
	// must recognise both.
	byte *pa = (byte *)Mem_Alloc(a, 40);
	byte *pb = (byte *)Mem_Alloc(b, 5000);
	byte *gone = (byte *)Mem_Alloc(a, 40);
	Mem_Free(gone);

	// With a pool given, a live block of another pool is refused; with NULL any pool will do. A
	// pointer one byte into a block is refused as well, since only the exact data address counts.
	struct row
	{
		byte *pool;
		void *ptr;
		bool expect;
	};
	const row rows[] = {
		{ a, pa, true },
		{ NULL, pa, true },
		{ NULL, pb, true },
		{ b, pb, true },
		{ b, pa, false },
		{ NULL, pa + 1, false },
		{ NULL, pb + 1, false },
		{ NULL, gone, false },
		{ NULL, NULL, false },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(Mem_IsAllocatedExt(rows[i].pool, rows[i].ptr), (qboolean)rows[i].expect) << "row " << i;

	Mem_FreePool(&a);
	Mem_FreePool(&b);
}

/* Every damage report: what breaks the record, which call finds it, the exact text. */
TEST(ZoneDeathTest, DamageReportsNameBothSites)
{
	// The cases are lambdas without captures, so they convert to plain function pointers.
	struct row
	{
		const char *what;
		void (*run)(void);
		const char *message;
	};
	static const char *longname; /* 200 bytes without a terminator in the first 128 */
	// Static, because a lambda without captures cannot use an ordinary local variable of the test.
	static char garbage[200];
	memset(garbage, 'g', sizeof(garbage));
	longname = garbage;

	const row rows[] = {
		{ "overrun, then free", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 11);
			 // Overwrites the first tail byte, the one just past the 16 requested.
			 p[16] = 0;
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: trashed header sentinel 2 (alloc at alloc.c:11, free at free.c:22)\n" },
		{ "overrun of a large block, then check", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 5000, "alloc.c", 11);
			 p[5000] = 0;
			 _Mem_Check("check.c", 33);
		 },
			"Mem_CheckSentinels: trashed header sentinel 2 (block allocated at alloc.c:11, sentinel check at check.c:33)\n" },
		{ "underrun, then free", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 11);
			 // The last byte before the data belongs to sentinel 1, so writing one byte too low is
			 // enough to be noticed.
			 p[-1] = 0;
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: trashed header sentinel 1 (alloc at alloc.c:11, free at free.c:22)\n" },
		{ "underrun, then check", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 11);
			 p[-2] = 0;
			 _Mem_Check("check.c", 33);
		 },
			"Mem_CheckSentinels: trashed header sentinel 1 (block allocated at alloc.c:11, sentinel check at check.c:33)\n" },
		{ "unterminated file name", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, longname, 11);
			 // The damage forces a report that has to print the allocation site. A name with no
			 // terminator must come out as <corrupted>, while the line number is still shown.
			 p[16] = 0;
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: trashed header sentinel 2 (alloc at <corrupted>:11, free at free.c:22)\n" },
		{ "double free with live neighbours", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 // The live blocks on both sides keep the clump in place and keep the freed room from
			 // merging, so the second free meets a lone free block.
			 _Mem_Alloc(pool, 16, "alloc.c", 1);
			 void *p = _Mem_Alloc(pool, 16, "alloc.c", 2);
			 _Mem_Alloc(pool, 16, "alloc.c", 3);
			 _Mem_Free(p, "free.c", 21);
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: not allocated or double freed (free at free.c:22)\n" },
		{ "double free after merging with the free block before it", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 _Mem_Alloc(pool, 16, "alloc.c", 1);
			 void *b = _Mem_Alloc(pool, 16, "alloc.c", 2);
			 void *c = _Mem_Alloc(pool, 16, "alloc.c", 3);
			 _Mem_Alloc(pool, 16, "alloc.c", 4);
			 // Freeing b first makes c join the room before it, so the old header of c ends up
			 // inside a longer free run, where the second free must still be refused.
			 _Mem_Free(b, "free.c", 20);
			 _Mem_Free(c, "free.c", 21);
			 _Mem_Free(c, "free.c", 22);
		 },
			"Mem_Free: not allocated or double freed (free at free.c:22)\n" },
		{ "double free of the block a merge started at", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 _Mem_Alloc(pool, 16, "alloc.c", 1);
			 void *b = _Mem_Alloc(pool, 16, "alloc.c", 2);
			 void *c = _Mem_Alloc(pool, 16, "alloc.c", 3);
			 _Mem_Alloc(pool, 16, "alloc.c", 4);
			 // In this order b takes in the free room after it, so the merged run begins at the
			 // very address that is freed again.
			 _Mem_Free(c, "free.c", 20);
			 _Mem_Free(b, "free.c", 21);
			 _Mem_Free(b, "free.c", 22);
		 },
			"Mem_Free: not allocated or double freed (free at free.c:22)\n" },
		{ "stray write into free room, then alloc", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 1);
			 // Units are counted from the header, which lies H bytes before p, so subtracting H
			 // gives the offset from p. Flipping all bits changes the byte whatever it held.
			 p[Units(16) * 8 - H] ^= 0xFF; /* first byte after the block's units; its tail byte stays */
			 _Mem_Alloc(pool, 16, "alloc.c", 11);
		 },
			"Mem_Alloc: trashed free space in clump (alloc at alloc.c:11)\n" },
		{ "stray write into free room, then free beside it", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 byte *p = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 1);
			 // Hits the same free run 12 bytes further in, and the free of the block beside it
			 // must find the damage.
			 p[Units(16) * 8 - H + 12] ^= 0xFF;
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: trashed free space in clump (free at free.c:22)\n" },
		{ "free of NULL", [] { _Mem_Free(NULL, "free.c", 22); }, "Mem_Free: data == NULL (called at free.c:22)\n" },
		{ "alloc from NULL pool", [] { _Mem_Alloc(NULL, 1, "alloc.c", 11); }, "Mem_Alloc: pool == NULL (alloc at alloc.c:11)\n" },
		{ "empty a NULL pool", [] { _Mem_EmptyPool(NULL, "empty.c", 44); }, "Mem_EmptyPool: pool == NULL (emptypool at empty.c:44)\n" },
		{ "request beyond the size fields", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 // Cut to 32 bits this size would be 0, so it has to be refused before it is stored in
			 // a narrower field.
			 _Mem_Alloc(pool, (size_t)1 << 33, "alloc.c", 11);
		 },
			"Mem_Alloc: out of memory (alloc at alloc.c:11)\n" },
		{ "pool sentinel 1, free pool", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 // Writes to the record directly; the report then names where the pool was made as
			 // well as where it was freed.
			 P(pool)->sentinel1 = 0;
			 _Mem_FreePool(&pool, "free.c", 22);
		 },
			"Mem_FreePool: trashed pool sentinel 1 (allocpool at make.c:3, freepool at free.c:22)\n" },
		{ "pool sentinel 2, empty pool", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 P(pool)->sentinel2 = 0;
			 _Mem_EmptyPool(pool, "empty.c", 44);
		 },
			"Mem_EmptyPool: trashed pool sentinel 2 (allocpool at make.c:3, emptypool at empty.c:44)\n" },
		{ "pool sentinel 2, check", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 P(pool)->sentinel2 = 0;
			 _Mem_Check("check.c", 33);
		 },
			"Mem_CheckSentinelsGlobal: trashed pool sentinel 2 (allocpool at make.c:3, sentinel check at check.c:33)\n" },
		{ "clump sentinel 1, alloc", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 void *p = _Mem_Alloc(pool, 16, "alloc.c", 1);
			 // The next small request has to look at this clump, so the allocation reports the
			 // damage before using it.
			 Hdr(p)->clump->sentinel1 = 0;
			 _Mem_Alloc(pool, 16, "alloc.c", 11);
		 },
			"Mem_Alloc: trashed clump sentinel 1 (alloc at alloc.c:11)\n" },
		{ "clump sentinel 2, free", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 void *p = _Mem_Alloc(pool, 16, "alloc.c", 1);
			 // The free reaches the clump through the block's header and checks the clump's
			 // sentinels too.
			 Hdr(p)->clump->sentinel2 = 0;
			 _Mem_Free(p, "free.c", 22);
		 },
			"Mem_Free: trashed clump sentinel 2 (free at free.c:22)\n" },
		{ "clump sentinel 1, check", [] {
			 byte *pool = _Mem_AllocPool("t", "make.c", 3);
			 void *p = _Mem_Alloc(pool, 16, "alloc.c", 1);
			 Hdr(p)->clump->sentinel1 = 0;
			 _Mem_Check("check.c", 33);
		 },
			"Mem_CheckClumpSentinels: trashed sentinel 1 (sentinel check at check.c:33)\n" },
	};

	for (const row &r : rows)
	{
		SCOPED_TRACE(r.what);
		// Each case runs in its own child process, so a damaged pool does not reach the next row.
		// The messages contain dots and parentheses, which a plain pattern would not match
		// literally.
		EXPECT_EXIT(r.run(), testing::ExitedWithCode(1), LiteralRegex(r.message));
	}
}

/* "memlist": a byte change shows once; a second listing is the short form. */
TEST(ZoneReport, ListShowsChangeOnceAndBlocksAboveTheMinimum)
{
	byte *pool = Mem_AllocPool("Listed Pool");
	_Mem_Alloc(pool, 100, "small.c", 5);
	_Mem_Alloc(pool, 3000, "big.c", 6);

	PrintCapture capture;
	// With a minimum of 1000, only the 3000-byte block is listed by itself, though the pool's
	// total covers both.
	Mem_PrintList(1000);
	std::string first = capture.text();

	capture.clear();
	Mem_PrintList(0);
	std::string second = capture.text();

	EXPECT_NE(first.find("memory pool list:"), std::string::npos) << first;
	char line[128];
	// Sizes are rounded up to whole kilobytes. Both blocks share one clump, so the pool holds its
	// own record and that clump; the 3100 bytes asked for show as 4k.
	unsigned long actual = (sizeof(mempool_t) + sizeof(memclump_t) + 1023) / 1024;
	snprintf(line, sizeof(line), "    4k (%5luk actual) Listed Pool (^7+3100 byte change)\n", actual);
	EXPECT_NE(first.find(line), std::string::npos) << first;
	EXPECT_NE(first.find("      3000 bytes allocated at big.c:6"), std::string::npos) << first;
	EXPECT_EQ(first.find("small.c"), std::string::npos) << first;

	snprintf(line, sizeof(line), "    4k (%5luk actual) Listed Pool\n", actual);
	EXPECT_NE(second.find(line), std::string::npos) << second;
	// The first listing stored the total, and nothing changed since, so the second has no
	// difference to show.
	EXPECT_EQ(second.find("byte change"), std::string::npos) << second;
	EXPECT_NE(second.find("       100 bytes allocated at small.c:5"), std::string::npos) << second;
	Mem_FreePool(&pool);
}

TEST(ZoneReport, StatsCountPoolsAndSizes)
{
	byte *a = Mem_AllocPool("a");
	byte *b = Mem_AllocPool("b");
	Mem_Alloc(a, 1536);
	Mem_Alloc(b, 5000);

	PrintCapture capture;
	Mem_PrintStats();
	std::string out = capture.text();

	// Two pool records, one clump for the 1536-byte block, and the 5000-byte block with its header
	// and tail.
	size_t real = 2 * sizeof(mempool_t) + sizeof(memclump_t) + H + 5000 + 4;
	char expect[64];
	Q_snprintf(expect, sizeof(expect), "Total allocated size: ^1%s", Q_pretifymem((double)real, 2));
	// 1536 + 5000 = 6536 bytes, or 6.38 Kb; the 1 before it belongs to the colour code ^1. The
	// count of 2 covers every pool, so a pool left over from an earlier test in this process would
	// break it.
	EXPECT_NE(out.find("^32^7 memory pools, totalling: ^16.38 Kb"), std::string::npos) << out;
	EXPECT_NE(out.find(expect), std::string::npos) << out;
	Mem_FreePool(&a);
	Mem_FreePool(&b);
}

namespace {

// A xorshift generator, so a failure repeats with the same seed. The state must not be 0, because
// shifts and exclusive ors of 0 stay 0.
struct churn_rng
{
	uint32_t state;
	uint32_t next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	// Gives 0 to n - 1; n must not be 0.
	uint32_t below(uint32_t n) { return next() % n; }
};

/* sizes weighted to the small ones, with the unit and clump edges and some large blocks */
size_t ChurnSize(churn_rng &rng)
{
	// Out of 100 draws about 30 give 1 to 64, 30 give 65 to 1024, 25 give 1025 to 4095, 5 fall at
	// the edges 1 to 8 or 4088 to 4095, and 10 give 4096 to 20095. Size 0 does not occur, so the
	// caller need not expect a NULL from it.
	uint32_t r = rng.below(100);
	if (r < 30)
		return 1 + rng.below(64);
	if (r < 60)
		return 65 + rng.below(960);
	if (r < 85)
		return 1025 + rng.below(3071);
	if (r < 90)
		return rng.below(2) ? 1 + rng.below(8) : 4088 + rng.below(8);
	return 4096 + rng.below(16000);
}

/* is data exactly a live block's data pointer in the pool (any pool for NULL), by the model */
bool ModelOwns(byte *const pools[], const std::vector<zone_block> live[], int npools, byte *pool, const void *data)
{
	// Only an exact match counts, so a pointer into the middle of a block gives false.
	for (int i = 0; i < npools; i++)
		if (!pool || pools[i] == pool)
			for (const zone_block &b : live[i])
				if (b.data == data)
					return true;
	return false;
}

} // namespace

/*
 * Random allocations, frees, resizes across pools and emptied pools, with
 * every block filled with its own byte: after every batch each pool is audited
 * against the model (contents, list, bitmaps, counts, sizes) and the ownership
 * test answers as the model does, for live, interior and freed pointers.
 */
TEST(ZoneModel, RandomChurnKeepsEveryRule)
{
	for (uint32_t seed : { 1u, 2u, 77u, 0xC0FFEEu })
	{
		SCOPED_TRACE("seed " + std::to_string(seed));
		const int NP = 3;
		churn_rng rng = { seed };
		byte *pools[NP] = { Mem_AllocPool("churn 0"), Mem_AllocPool("churn 1"), Mem_AllocPool("churn 2") };
		std::vector<zone_block> live[NP];
		std::vector<std::pair<byte *, void *>> freed; /* recent frees: the pool and the pointer */
		byte fill = 0;

		for (int step = 1; step <= 6000; step++)
		{
			int pi = (int)rng.below(NP);
			// About half the steps allocate, 35 in 100 free, 14 resize and 1 empties the pool. A
			// pool with no live blocks always allocates, so the other branches have a block to
			// pick.
			uint32_t op = rng.below(100);
			std::vector<zone_block> &mine = live[pi];

			if (++fill == 0)
				fill = 1; /* never zero, so a lost zero-fill or copy shows */
			if (op < 50 || mine.empty())
			{
				size_t size = ChurnSize(rng);
				void *p = Mem_Alloc(pools[pi], size);
				ASSERT_TRUE(AllZero(p, size)) << "step " << step << " size " << size;
				memset(p, fill, size);
				mine.push_back({ p, size, fill });
			}
			else if (op < 85)
			{
				size_t k = rng.below((uint32_t)mine.size());
				Mem_Free(mine[k].data);
				// Keeps the address for the ownership checks; it is compared later but not
				// followed.
				freed.push_back({ pools[pi], mine[k].data });
				mine.erase(mine.begin() + (long)k);
			}
			else if (op < 99)
			{
				size_t k = rng.below((uint32_t)mine.size());
				int to = (int)rng.below(NP);
				size_t size = ChurnSize(rng);
				// Copied out, because the erase below moves the entries after k and the old size,
				// fill and address are still needed.
				zone_block old = mine[k];
				byte *p = (byte *)Mem_Realloc(pools[to], old.data, size);
				mine.erase(mine.begin() + (long)k);
				// A block resized to its own size stays where it is, even when another pool was
				// named, so the model puts it back in its old list.
				if (size == old.size)
				{
					ASSERT_EQ((void *)p, old.data);
					mine.push_back(old);
					continue;
				}
				// Growing 100 bytes to 5000 keeps 100 and needs 4900 zeros; shrinking keeps the
				// new size and leaves nothing to check for zero.
				size_t kept = std::min(size, old.size);
				for (size_t i = 0; i < kept; i++)
					ASSERT_EQ(p[i], old.fill) << "step " << step << " byte " << i;
				ASSERT_TRUE(AllZero(p + kept, size - kept)) << "step " << step;
				memset(p, fill, size);
				live[to].push_back({ p, size, fill });
				// Recorded under the pool that held the old block, which may differ from the one
				// that has the new block.
				freed.push_back({ pools[pi], old.data });
			}
			else
			{
				Mem_EmptyPool(pools[pi]);
				// The addresses are saved before the list is cleared, since every block of the
				// pool has just been freed at once.
				for (const zone_block &b : mine)
					freed.push_back({ pools[pi], b.data });
				mine.clear();
				ASSERT_EQ(P(pools[pi])->clumpchain, nullptr);
			}

			// An audit goes through every live block, so it runs once per 100 steps, 60 times for
			// each seed.
			if (step % 100)
				continue;
			for (int i = 0; i < NP; i++)
				ASSERT_EQ(ZoneAudit(pools[i], live[i]), "") << "step " << step << " pool " << i;
			Mem_Check();
			for (int i = 0; i < NP; i++)
				for (const zone_block &b : live[i])
				{
					ASSERT_TRUE(Mem_IsAllocatedExt(pools[i], b.data)) << "step " << step;
					ASSERT_TRUE(Mem_IsAllocatedExt(NULL, b.data));
					// The next pool in the ring must deny a block that this one owns.
					ASSERT_FALSE(Mem_IsAllocatedExt(pools[(i + 1) % NP], b.data));
					ASSERT_FALSE(Mem_IsAllocatedExt(NULL, (byte *)b.data + 1));
				}
			// Only the latest 200 frees are tested, which keeps the cost of a batch from growing
			// with the run.
			size_t from = freed.size() > 200 ? freed.size() - 200 : 0;
			for (size_t f = from; f < freed.size(); f++)
			{
				/* a freed pointer is live again only where the model has a block at that address */
				byte *pool = freed[f].first;
				void *data = freed[f].second;
				// Asked once for the pool the block was freed from and once for any pool, as
				// another pool may have reused the address since.
				ASSERT_EQ((bool)Mem_IsAllocatedExt(pool, data), ModelOwns(pools, live, NP, pool, data)) << "step " << step;
				ASSERT_EQ((bool)Mem_IsAllocatedExt(NULL, data), ModelOwns(pools, live, NP, NULL, data)) << "step " << step;
			}
		}

		// The loop variable is a reference, so the NULL written by the free lands in the array.
		// The next seed starts with new pools.
		for (byte *&pool : pools)
		{
			Mem_FreePool(&pool);
			EXPECT_EQ(pool, nullptr);
		}
	}
}
