/*
 * zone.cpp - the pool allocator.
 * Small requests are carved from 64000-byte clumps in 8-byte units: the bitmap
 * says which units are in use, and the free runs sit in size bins of their
 * pool, so placing and merging need no search. Large requests take their own
 * heap block. Sentinels guard every pool, clump and block, a check word every
 * free run; a failed check is fatal and names the sites, and after Sys_Error
 * returns (a fatal error is already in progress) the damaged record is left alone.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include "zone.h"
#include "crtlib.h"
#include "system.h"

static mempool_t *poolchain; /* every live pool, newest first */

#define MEMHEADER_SIZE  sizeof(memheader_t)
#define BLOCK_DATA(h)   ((byte *)(h) + MEMHEADER_SIZE)
#define BLOCK_HEADER(d) ((memheader_t *)((byte *)(d)-MEMHEADER_SIZE))
#define BLOCK_TAIL(h)   (BLOCK_DATA(h) + (h)->size)

/* the data must start on a unit boundary */
static_assert(sizeof(memheader_t) % MEMUNIT == 0, "memheader_t must keep data unit-aligned");
static_assert(offsetof(memclump_t, block) == 0, "clump storage must start the record");
static_assert(offsetof(memclump_t, sentinel1) == MEMCLUMPSIZE, "the clump fields follow the storage");

/* the largest request whose header, data and tail still fit the 32-bit size fields */
#define MEM_MAX_REQUEST (0x7FFFFFFFu - MEMHEADER_SIZE - MEMTAIL_ALLOWANCE)

static uint32_t units_needed(size_t size)
{
	return (uint32_t)((MEMHEADER_SIZE + size + MEMTAIL_ALLOWANCE + MEMUNIT - 1) / MEMUNIT);
}

static const char *Mem_CheckFilename(const char *filename)
{
	static const char corrupted[] = "<corrupted>";

	if (!filename || !memchr(filename, '\0', 128))
		return corrupted;
	return filename;
}

/* ---- clump bitmap ------------------------------------------------------- */

/* first unit in [from, to) whose bit equals want (1 used, 0 free), or to */
static uint32_t find_unit(const memclump_t *clump, uint32_t from, uint32_t to, int want)
{
	uint32_t u = from;

	while (u < to)
	{
		uint32_t word = clump->bits[u >> 5];

		if (!want)
			word = ~word;
		word >>= (u & 31);
		if (word)
		{
			u += (uint32_t)__builtin_ctz(word);
			return u < to ? u : to;
		}
		u = (u | 31) + 1; /* nothing in the rest of this word */
	}
	return to;
}

static qboolean unit_used(const memclump_t *clump, uint32_t u)
{
	return (clump->bits[u >> 5] >> (u & 31)) & 1;
}

static void set_units(memclump_t *clump, uint32_t start, uint32_t count, int used)
{
	uint32_t u = start, end = start + count;

	while (u < end)
	{
		uint32_t bit = u & 31;
		uint32_t n = end - u < 32 - bit ? end - u : 32 - bit;
		uint32_t mask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u)) << bit;

		if (used)
			clump->bits[u >> 5] |= mask;
		else
			clump->bits[u >> 5] &= ~mask;
		u += n;
	}
}

static qboolean clump_sentinels_ok(const memclump_t *clump, int *which)
{
	if (clump->sentinel1 != MEMCLUMP_SENTINEL)
	{
		*which = 1;
		return false;
	}
	if (clump->sentinel2 != MEMCLUMP_SENTINEL)
	{
		*which = 2;
		return false;
	}
	return true;
}

/* ---- free runs and their bins -------------------------------------------- */

/*
 * A free run of RUN_MIN_UNITS or more starts with a memrun_t and ends with a
 * 16-bit tag holding its first unit, in the last two bytes of its last unit.
 * Shorter runs carry nothing: the bitmap alone finds them. Runs are maximal
 * (a used unit or the end of the usable units on both sides).
 * The record lies over the header of the block freed there but stops before
 * its size, and the tag never reaches a block's tail byte, so a second free of
 * that block still passes the sentinels and is refused by its cleared bits.
 * Each long run is in one bin of its pool, except the pool's current run: the
 * rest of the run last split, which the next blocks are cut from in turn, so
 * blocks taken one after another lie side by side.
 */
#define RUN_MIN_UNITS    8  /* what the smallest block takes */
#define MEMBINS          40 /* four bins for each power of two from 8 to 4096 units */
#define MEMRUN_CHECK     0x5EEDF4EEu
#define MEMBINS_SENTINEL 0xB1B5F00Du

typedef struct __attribute__((may_alias)) memrun_s /* lies in storage that is also read as headers */
{
	uint32_t check; /* run_check() of the rest, first so that an overrun hits it */
	uint32_t units;
	struct memrun_s *fnext; /* neighbours in the bin; NULL for the current run */
	struct memrun_s *fprev; /* NULL at the bin's head */
	memclump_t *clump;      /* where a block's header keeps it too */
} memrun_t;

typedef struct membins_s
{
	uint32_t sentinel; /* first: an overrun of the last usable unit hits it */
	uint32_t pad;
	uint64_t nonempty; /* bit b set while head[b] holds a run */
	memrun_t *current; /* in no bin; NULL when there is none */
	memrun_t *head[MEMBINS];
} membins_t;

static_assert(RUN_MIN_UNITS * MEMUNIT == ((MEMHEADER_SIZE + 1 + MEMTAIL_ALLOWANCE + MEMUNIT - 1) / MEMUNIT) * MEMUNIT,
	"the smallest block takes RUN_MIN_UNITS units");
static_assert(sizeof(memrun_t) <= offsetof(memheader_t, size), "a run record keeps the freed block's size and sentinel");
static_assert(offsetof(memrun_t, clump) == offsetof(memheader_t, clump), "a run keeps the freed block's clump pointer");
static_assert(MEMTAIL_ALLOWANCE >= 3, "the last two bytes of a block's units hold neither data nor the tail byte");
static_assert(sizeof(membins_t) == MEMBINSSIZE, "MEMBINSSIZE is the bins record");
static_assert(MEMCLUMPUNITS < 4096 * 2 && MEMCLUMPUNITS <= 0xFFFF, "runs fit the bins and the 16-bit tag");

/* set after the first damage report: no run or bin is touched again */
static qboolean runs_damaged;

/* the operation that meets a damaged run, for its report */
typedef struct memop_s
{
	qboolean alloc;
	const char *filename;
	int fileline;
} memop_t;

static void free_space_trashed(const memop_t *op)
{
	runs_damaged = true;
	if (op->alloc)
		Sys_Error("Mem_Alloc: trashed free space in clump (alloc at %s:%i)\n", op->filename, op->fileline);
	else
		Sys_Error("Mem_Free: trashed free space in clump (free at %s:%i)\n", op->filename, op->fileline);
}

static membins_t *clump_bins(memclump_t *clump)
{
	return (membins_t *)(clump->block + MEMCLUMPUNITS * MEMUNIT);
}

static memrun_t *run_at(memclump_t *clump, uint32_t unit)
{
	return (memrun_t *)(clump->block + (size_t)unit * MEMUNIT);
}

static uint32_t run_unit(const memrun_t *run)
{
	return (uint32_t)(((const byte *)run - run->clump->block) / MEMUNIT);
}

/* bin of a run length (at least RUN_MIN_UNITS): top bit and the two below it */
static uint32_t bin_of(uint32_t units)
{
	uint32_t top = 31 - (uint32_t)__builtin_clz(units);

	return ((top - 3) << 2) | ((units >> (top - 2)) & 3);
}

/* a check of every field and of the run's own address: a copy or a stray write fails it */
static uint32_t run_check(const memrun_t *run)
{
	uint64_t h = (uintptr_t)run ^ ((uint64_t)run->units << 40);

	h = (h ^ (uintptr_t)run->fnext) * 0x9E3779B97F4A7C15ull;
	h = (h ^ (uintptr_t)run->fprev) * 0x9E3779B97F4A7C15ull;
	h = (h ^ (uintptr_t)run->clump) * 0x9E3779B97F4A7C15ull;
	return (uint32_t)(h >> 32) ^ MEMRUN_CHECK;
}

static void run_seal(memrun_t *run)
{
	run->check = run_check(run);
}

static qboolean run_ok(const memrun_t *run, const memop_t *op)
{
	if (run && run->check == run_check(run))
		return true;
	free_space_trashed(op);
	return false;
}

static void run_tag(memclump_t *clump, uint32_t start, uint32_t units)
{
	uint16_t tag = (uint16_t)start;

	memcpy(clump->block + (size_t)(start + units) * MEMUNIT - sizeof(tag), &tag, sizeof(tag));
}

/* writes the record and the tag of a run that is in no bin */
static memrun_t *run_make(memclump_t *clump, uint32_t start, uint32_t units)
{
	memrun_t *run = run_at(clump, start);

	run->units = units;
	run->clump = clump;
	run->fnext = run->fprev = NULL;
	run_seal(run);
	run_tag(clump, start, units);
	return run;
}

static qboolean bin_remove(membins_t *bins, memrun_t *run, const memop_t *op)
{
	uint32_t b = bin_of(run->units);
	memrun_t *prev = run->fprev, *next = run->fnext;

	if ((prev && !run_ok(prev, op)) || (next && !run_ok(next, op)))
		return false;
	if (prev ? prev->fnext != run : bins->head[b] != run)
	{
		free_space_trashed(op);
		return false;
	}

	if (prev)
	{
		prev->fnext = next;
		run_seal(prev);
	}
	else
		bins->head[b] = next;
	if (next)
	{
		next->fprev = prev;
		run_seal(next);
	}
	if (!bins->head[b])
		bins->nonempty &= ~(1ull << b);
	return true;
}

static qboolean bin_insert(membins_t *bins, memrun_t *run, const memop_t *op)
{
	uint32_t b = bin_of(run->units);
	memrun_t *next = bins->head[b];

	if (next && !run_ok(next, op))
		return false;
	run->fprev = NULL;
	run->fnext = next;
	run_seal(run);
	if (next)
	{
		next->fprev = run;
		run_seal(next);
	}
	bins->head[b] = run;
	bins->nonempty |= 1ull << b;
	return true;
}

/* a binned run of at least needed units, NULL when there is none (or after damage) */
static memrun_t *bin_find(membins_t *bins, uint32_t needed, const memop_t *op)
{
	uint32_t b = bin_of(needed);
	memrun_t *run = bins->head[b];
	uint64_t larger;

	if (run) /* its own bin is a gamble on the first run; every larger bin fits for certain */
	{
		if (!run_ok(run, op))
			return NULL;
		if (run->units >= needed)
			return run;
	}
	larger = bins->nonempty & (~0ull << (b + 1));
	if (!larger)
		return NULL;
	run = bins->head[__builtin_ctzll(larger)];
	return run_ok(run, op) ? run : NULL;
}

static membins_t *pool_bins(mempool_t *pool, const memop_t *op)
{
	membins_t *bins = clump_bins(pool->clumpchain);

	if (bins->sentinel == MEMBINS_SENTINEL)
		return bins;
	free_space_trashed(op);
	return NULL;
}

/* ---- pools -------------------------------------------------------------- */

byte *_Mem_AllocPool(const char *name, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)malloc(sizeof(*pool));

	if (!pool)
	{
		Sys_Error("Mem_AllocPool: out of memory (allocpool at %s:%i)\n", filename, fileline);
		return NULL;
	}

	memset(pool, 0, sizeof(*pool));
	pool->sentinel1 = MEMHEADER_SENTINEL1;
	pool->sentinel2 = MEMHEADER_SENTINEL1;
	pool->filename = filename;
	pool->fileline = fileline;
	pool->realsize = sizeof(*pool);
	Q_strncpy(pool->name, name, sizeof(pool->name));

	pool->next = poolchain;
	poolchain = pool;
	return (byte *)pool;
}

/*
 * A new clump, second in the pool's list (first for the pool's first clump,
 * which then holds the bins); all its usable units are one run, in no bin yet.
 * Its storage is not cleared: every block is zeroed when handed out.
 */
static memrun_t *clump_create(mempool_t *pool, const memop_t *op)
{
	memclump_t *clump = (memclump_t *)malloc(sizeof(*clump));

	if (!clump)
	{
		Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", op->filename, op->fileline);
		return NULL;
	}
	pool->realsize += sizeof(*clump);
	memset((byte *)clump + MEMCLUMPSIZE, 0, sizeof(*clump) - MEMCLUMPSIZE);
	clump->sentinel1 = MEMCLUMP_SENTINEL;
	clump->sentinel2 = MEMCLUMP_SENTINEL;

	if (pool->clumpchain)
	{
		clump->chain = pool->clumpchain->chain;
		pool->clumpchain->chain = clump;
	}
	else
	{
		membins_t *bins = clump_bins(clump);

		pool->clumpchain = clump;
		memset(bins, 0, sizeof(*bins));
		bins->sentinel = MEMBINS_SENTINEL;
	}
	return run_make(clump, 0, MEMCLUMPUNITS);
}

/*
 * Place a small block: at the start of the current run when it is long
 * enough, else of the shortest binned run that surely fits, else of a new
 * clump. The rest of a run taken from the bins becomes the current run.
 */
static memheader_t *clump_alloc(mempool_t *pool, size_t size, const char *filename, int fileline)
{
	memop_t op = { true, filename, fileline };
	uint32_t needed = units_needed(size);
	membins_t *bins = NULL;
	memrun_t *run = NULL;
	memclump_t *clump;
	qboolean fresh = false, from_current = false;
	uint32_t start, units;
	int which;

	if (runs_damaged)
		return NULL;
	if (pool->clumpchain)
	{
		if (!(bins = pool_bins(pool, &op)))
			return NULL;
		run = bins->current;
		if (run && !run_ok(run, &op))
			return NULL;
		from_current = run && run->units >= needed;
		run = from_current ? run : bin_find(bins, needed, &op);
		if (runs_damaged)
			return NULL;
	}
	if (!run)
	{
		if (!(run = clump_create(pool, &op)))
			return NULL;
		bins = clump_bins(pool->clumpchain);
		fresh = true;
	}

	clump = run->clump;
	if (!clump_sentinels_ok(clump, &which))
	{
		Sys_Error("Mem_Alloc: trashed clump sentinel %d (alloc at %s:%d)\n", which, filename, fileline);
		return NULL;
	}

	start = run_unit(run);
	units = run->units;
	if (!from_current && !fresh && !bin_remove(bins, run, &op))
		return NULL;
	if (units - needed >= RUN_MIN_UNITS)
	{
		if (!from_current && bins->current && !bin_insert(bins, bins->current, &op))
			return NULL;
		bins->current = run_make(clump, start + needed, units - needed);
	}
	else if (from_current)
		bins->current = NULL;

	clump->blocksinuse += needed;
	set_units(clump, start, needed, 1);
	if (fresh)
		clump->largestavailable = MEMUNITS - needed;

	memheader_t *mem = (memheader_t *)run;
	mem->clump = clump;
	return mem;
}

void *_Mem_Alloc(byte *poolptr, size_t size, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)poolptr;
	memheader_t *mem;

	if (size == 0)
		return NULL;

	if (!pool)
	{
		Sys_Error("Mem_Alloc: pool == NULL (alloc at %s:%i)\n", filename, fileline);
		return NULL;
	}

	if (size > MEM_MAX_REQUEST) /* would not fit the 32-bit size fields: the heap can't serve it */
	{
		Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline);
		return NULL;
	}

	if (size >= MEMCLUMPING_LIMIT)
	{
		size_t real = MEMHEADER_SIZE + size + MEMTAIL_ALLOWANCE;

		mem = (memheader_t *)malloc(real);
		if (!mem)
		{
			Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline);
			return NULL;
		}
		pool->realsize += (uint32_t)real;
		mem->clump = NULL;
	}
	else
	{
		mem = clump_alloc(pool, size, filename, fileline);
		if (!mem)
			return NULL;
	}

	pool->totalsize += (uint32_t)size;

	mem->sentinel1 = MEMHEADER_SENTINEL1;
	mem->filename = filename;
	mem->fileline = (uint32_t)fileline;
	mem->size = (uint32_t)size;
	mem->pool = pool;
	*BLOCK_TAIL(mem) = MEMHEADER_SENTINEL2;

	mem->prev = NULL;
	mem->next = pool->chain;
	if (pool->chain)
		pool->chain->prev = mem;
	pool->chain = mem;

	memset(BLOCK_DATA(mem), 0, size);
	return BLOCK_DATA(mem);
}

/*
 * The record of the free run that starts at unit from, NULL when that unit is
 * used or the run is too short to have one (*end is then found in the bitmap).
 */
static memrun_t *run_after(memclump_t *clump, uint32_t from, uint32_t *end, const memop_t *op)
{
	memrun_t *run;

	*end = from;
	if (from >= MEMCLUMPUNITS || unit_used(clump, from))
		return NULL;
	if (from + RUN_MIN_UNITS > MEMCLUMPUNITS || find_unit(clump, from, from + RUN_MIN_UNITS, 1) < from + RUN_MIN_UNITS)
	{
		*end = find_unit(clump, from, MEMCLUMPUNITS, 1);
		return NULL;
	}

	run = run_at(clump, from);
	if (!run_ok(run, op))
		return NULL;
	if (run->clump != clump || run->units > MEMCLUMPUNITS - from)
	{
		free_space_trashed(op);
		return NULL;
	}
	*end = from + run->units;
	return run;
}

/* the same for the free run that ends just before unit to; *start is its first unit */
static memrun_t *run_before(memclump_t *clump, uint32_t to, uint32_t *start, const memop_t *op)
{
	memrun_t *run;
	uint16_t tag;

	*start = to;
	if (to == 0 || unit_used(clump, to - 1))
		return NULL;
	if (to < RUN_MIN_UNITS || find_unit(clump, to - RUN_MIN_UNITS, to, 1) < to)
	{
		while (*start > 0 && !unit_used(clump, *start - 1)) /* at most 7 steps */
			(*start)--;
		return NULL;
	}

	memcpy(&tag, clump->block + (size_t)to * MEMUNIT - sizeof(tag), sizeof(tag));
	run = (uint32_t)tag + RUN_MIN_UNITS <= to ? run_at(clump, tag) : NULL;
	if (!run_ok(run, op))
		return NULL;
	if (run->clump != clump || run->units != to - tag)
	{
		free_space_trashed(op);
		return NULL;
	}
	*start = tag;
	return run;
}

static void clump_release(mempool_t *pool, memclump_t *clump)
{
	memclump_t **link;

	if (clump == pool->clumpchain && clump->chain) /* the bins move to the next clump */
		memcpy(clump_bins(clump->chain), clump_bins(clump), sizeof(membins_t));

	for (link = &pool->clumpchain; *link; link = &(*link)->chain)
	{
		if (*link == clump)
		{
			*link = clump->chain;
			break;
		}
	}
	pool->realsize -= sizeof(*clump);
	memset(clump, 0xBF, sizeof(*clump));
	free(clump);
}

/*
 * Gives the block's units back, merged with the free runs on both sides. A
 * merge with the current run stays current; a binned run before the block
 * that only grows within its bin is kept where it is.
 */
static void clump_free(mempool_t *pool, memclump_t *clump, uint32_t start, uint32_t units, const char *filename, int fileline)
{
	memop_t op = { false, filename, fileline };
	membins_t *bins = pool_bins(pool, &op);
	memrun_t *after, *before, *run;
	uint32_t first, end;
	qboolean merges_current;

	if (!bins)
		return;
	set_units(clump, start, units, 0);
	clump->blocksinuse -= units;

	after = run_after(clump, start + units, &end, &op);
	before = runs_damaged ? NULL : run_before(clump, start, &first, &op);
	if (runs_damaged)
		return;
	merges_current = (after && after == bins->current) || (before && before == bins->current);
	clump->largestavailable = MEMUNITS - clump->blocksinuse;

	if (clump->blocksinuse && before && !after && !merges_current && bin_of(end - first) == bin_of(before->units))
	{
		before->units = end - first;
		run_seal(before);
		run_tag(clump, first, end - first);
		return;
	}

	if (after && after != bins->current && !bin_remove(bins, after, &op))
		return;
	if (before && before != bins->current && !bin_remove(bins, before, &op))
		return;
	if (merges_current)
		bins->current = NULL;

	if (!clump->blocksinuse)
	{
		clump_release(pool, clump);
		return;
	}
	if (end - first < RUN_MIN_UNITS)
		return;
	run = run_make(clump, first, end - first);
	if (merges_current)
		bins->current = run;
	else
		bin_insert(bins, run, &op);
}

static void Mem_FreeBlock(memheader_t *mem, const char *filename, int fileline)
{
	mempool_t *pool;

	if (mem->clump && runs_damaged)
		return; /* the clumps may hold damaged runs; the process is going down */

	if (mem->sentinel1 != MEMHEADER_SENTINEL1)
	{
		mem->filename = Mem_CheckFilename(mem->filename);
		Sys_Error("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)\n",
			mem->filename, (int)mem->fileline, filename, fileline);
		return;
	}
	if (*BLOCK_TAIL(mem) != MEMHEADER_SENTINEL2)
	{
		mem->filename = Mem_CheckFilename(mem->filename);
		Sys_Error("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)\n",
			mem->filename, (int)mem->fileline, filename, fileline);
		return;
	}

	/* a freed small block may lie under a free run's record: its cleared first unit tells */
	if (mem->clump)
	{
		uintptr_t offset = (uintptr_t)mem - (uintptr_t)mem->clump->block;

		if (offset < MEMCLUMPUNITS * MEMUNIT && offset % MEMUNIT == 0 && !unit_used(mem->clump, (uint32_t)(offset / MEMUNIT)))
		{
			Sys_Error("Mem_Free: not allocated or double freed (free at %s:%i)\n", filename, fileline);
			return;
		}
	}

	pool = mem->pool;
	if ((mem->prev ? mem->prev->next != mem : pool->chain != mem) || (mem->next && mem->next->prev != mem))
	{
		Sys_Error("Mem_Free: not allocated or double freed (free at %s:%i)\n", filename, fileline);
		return;
	}

	/* blocks tend to go in or against the order they came: the next free
	 * checks one of these tails, and their headers were just read anyway */
	if (mem->prev)
		__builtin_prefetch(BLOCK_TAIL(mem->prev));
	if (mem->next)
		__builtin_prefetch(BLOCK_TAIL(mem->next));

	if (mem->prev)
		mem->prev->next = mem->next;
	else
		pool->chain = mem->next;
	if (mem->next)
		mem->next->prev = mem->prev;
	pool->totalsize -= mem->size;

	if (mem->clump)
	{
		memclump_t *clump = mem->clump;
		uintptr_t offset = (uintptr_t)mem - (uintptr_t)clump->block;
		int which;

		if (!clump_sentinels_ok(clump, &which))
		{
			Sys_Error("Mem_Free: trashed clump sentinel %d (free at %s:%i)\n", which, filename, fileline);
			return;
		}
		if (offset >= MEMCLUMPUNITS * MEMUNIT || offset % MEMUNIT)
		{
			Sys_Error("Mem_Free: address not valid in clump (free at %s:%i)\n", filename, fileline);
			return;
		}
		clump_free(pool, clump, (uint32_t)(offset / MEMUNIT), units_needed(mem->size), filename, fileline);
	}
	else
	{
		pool->realsize -= (uint32_t)(MEMHEADER_SIZE + mem->size + MEMTAIL_ALLOWANCE);
		free(mem);
	}
}

void _Mem_Free(void *data, const char *filename, int fileline)
{
	if (!data)
	{
		Sys_Error("Mem_Free: data == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	Mem_FreeBlock(BLOCK_HEADER(data), filename, fileline);
}

void *_Mem_Realloc(byte *poolptr, void *memptr, size_t size, const char *filename, int fileline)
{
	memheader_t *old;
	void *nb;

	if (size == 0)
		return memptr;
	if (!memptr)
		return _Mem_Alloc(poolptr, size, filename, fileline);

	old = BLOCK_HEADER(memptr);
	if (old->size == size)
		return memptr;

	nb = _Mem_Alloc(poolptr, size, filename, fileline);
	if (!nb)
		return NULL;
	memcpy(nb, memptr, old->size < size ? old->size : size);
	_Mem_Free(memptr, filename, fileline);
	return nb;
}

/* frees every block through the checks of a free; false when one failed */
static qboolean free_all_blocks(mempool_t *pool, const char *filename, int fileline)
{
	while (pool->chain)
	{
		memheader_t *head = pool->chain;

		Mem_FreeBlock(head, filename, fileline);
		if (pool->chain == head) /* the free was refused (fatal error already in progress) */
			return false;
	}
	return true;
}

/* 0 when both sentinels hold, else the number of the first trashed one */
static int pool_sentinel(const mempool_t *pool)
{
	if (pool->sentinel1 != MEMHEADER_SENTINEL1)
		return 1;
	if (pool->sentinel2 != MEMHEADER_SENTINEL1)
		return 2;
	return 0;
}

void _Mem_FreePool(byte **poolptr, const char *filename, int fileline)
{
	mempool_t *pool, **link;
	int which;

	if (!poolptr || !*poolptr)
		return;
	pool = (mempool_t *)*poolptr;

	for (link = &poolchain; *link && *link != pool; link = &(*link)->next)
		;
	if (!*link)
	{
		Sys_Error("Mem_FreePool: pool already free (freepool at %s:%i)\n", filename, fileline);
		return;
	}

	if ((which = pool_sentinel(pool)) != 0)
	{
		Sys_Error("Mem_FreePool: trashed pool sentinel %d (allocpool at %s:%i, freepool at %s:%i)\n",
			which, pool->filename, pool->fileline, filename, fileline);
		return;
	}

	*link = pool->next;
	if (!free_all_blocks(pool, filename, fileline))
		return; /* leave the damaged pool alone; the process is going down */

	memset(pool, 0xBF, sizeof(*pool));
	free(pool);
	*poolptr = NULL;
}

void _Mem_EmptyPool(byte *poolptr, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)poolptr;
	int which;

	if (!pool)
	{
		Sys_Error("Mem_EmptyPool: pool == NULL (emptypool at %s:%i)\n", filename, fileline);
		return;
	}
	if ((which = pool_sentinel(pool)) != 0)
	{
		Sys_Error("Mem_EmptyPool: trashed pool sentinel %d (allocpool at %s:%i, emptypool at %s:%i)\n",
			which, pool->filename, pool->fileline, filename, fileline);
		return;
	}
	free_all_blocks(pool, filename, fileline);
}

static qboolean Mem_CheckAlloc(const mempool_t *pool, const void *data)
{
	for (const memheader_t *mem = pool->chain; mem; mem = mem->next)
		if (BLOCK_DATA(mem) == data)
			return true;
	return false;
}

qboolean Mem_IsAllocatedExt(byte *poolptr, void *data)
{
	if (poolptr)
		return Mem_CheckAlloc((mempool_t *)poolptr, data);

	for (const mempool_t *pool = poolchain; pool; pool = pool->next)
		if (Mem_CheckAlloc(pool, data))
			return true;
	return false;
}

static qboolean Mem_CheckHeaderSentinels(void *data, const char *filename, int fileline)
{
	memheader_t *mem;

	if (!data)
	{
		Sys_Error("Mem_CheckSentinels: data == NULL (sentinel check at %s:%i)\n", filename, fileline);
		return false;
	}

	mem = BLOCK_HEADER(data);
	if (mem->sentinel1 != MEMHEADER_SENTINEL1 || *BLOCK_TAIL(mem) != MEMHEADER_SENTINEL2)
	{
		int which = mem->sentinel1 != MEMHEADER_SENTINEL1 ? 1 : 2;

		mem->filename = Mem_CheckFilename(mem->filename);
		Sys_Error("Mem_CheckSentinels: trashed header sentinel %d (block allocated at %s:%i, sentinel check at %s:%i)\n",
			which, mem->filename, (int)mem->fileline, filename, fileline);
		return false;
	}
	return true;
}

static qboolean Mem_CheckClumpSentinels(const memclump_t *clump, const char *filename, int fileline)
{
	int which;

	if (!clump_sentinels_ok(clump, &which))
	{
		Sys_Error("Mem_CheckClumpSentinels: trashed sentinel %d (sentinel check at %s:%i)\n", which, filename, fileline);
		return false;
	}
	return true;
}

void _Mem_Check(const char *filename, int fileline)
{
	mempool_t *pool;
	int which;

	for (pool = poolchain; pool; pool = pool->next)
	{
		if ((which = pool_sentinel(pool)) != 0)
		{
			Sys_Error("Mem_CheckSentinelsGlobal: trashed pool sentinel %d (allocpool at %s:%i, sentinel check at %s:%i)\n",
				which, pool->filename, pool->fileline, filename, fileline);
			return;
		}
	}

	for (pool = poolchain; pool; pool = pool->next)
		for (memheader_t *mem = pool->chain; mem; mem = mem->next)
			if (!Mem_CheckHeaderSentinels(BLOCK_DATA(mem), filename, fileline))
				return;

	for (pool = poolchain; pool; pool = pool->next)
		for (memclump_t *clump = pool->clumpchain; clump; clump = clump->chain)
			if (!Mem_CheckClumpSentinels(clump, filename, fileline))
				return;
}

void Mem_PrintStats(void)
{
	unsigned long count = 0;
	size_t total = 0, real = 0;

	_Mem_Check(__FILE__, __LINE__);
	for (const mempool_t *pool = poolchain; pool; pool = pool->next)
	{
		count++;
		total += pool->totalsize;
		real += pool->realsize;
	}

	Msg("^3%lu^7 memory pools, totalling: ^1%s\n", count, Q_pretifymem((double)total, 2));
	Msg("Total allocated size: ^1%s\n", Q_pretifymem((double)real, 2));
}

void Mem_PrintList(size_t minallocationsize)
{
	_Mem_Check(__FILE__, __LINE__);

	Msg("memory pool list:\n  ^3size                    name\n");
	for (mempool_t *pool = poolchain; pool; pool = pool->next)
	{
		unsigned long k = ((unsigned long)pool->totalsize + 1023) / 1024;
		unsigned long a = ((unsigned long)pool->realsize + 1023) / 1024;

		if (pool->totalsize == pool->lastchecksize)
			Msg("%5luk (%5luk actual) %s\n", k, a, pool->name);
		else
			Msg("%5luk (%5luk actual) %s (^7%+3li byte change)\n", k, a, pool->name,
				(long)pool->totalsize - (long)pool->lastchecksize);
		pool->lastchecksize = pool->totalsize;

		for (const memheader_t *mem = pool->chain; mem; mem = mem->next)
			if (mem->size >= minallocationsize)
				Msg("%10lu bytes allocated at %s:%i\n", (unsigned long)mem->size, mem->filename, (int)mem->fileline);
	}
}
