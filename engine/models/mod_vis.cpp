/*
 * mod_vis.cpp - visibility rows of the world: the run-length row codec, the
 * visible and audible rows of a leaf, the audible-set builder run at world
 * load, the point and box leaf queries and the default player hull boxes.
 * Every row handed out lives in one shared buffer until the next codec call;
 * bit j of a row stands for world leaf j + 1 (leaf 0, the outside, has none).
 */
#include "vis_local.h"
#include "crtlib.h"
#include "host_error.h"
#include "mathlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "world.h"
#include "zone.h"

#include <string.h>

/*
 * The shared row buffer. A decompressed row holds at most MAX_VISROW bytes;
 * a compressed one may be twice its row (a lone zero byte takes two), so the
 * buffer has room for that.
 */
static byte visdata[MAX_VISROW * 2];
static byte vis_scratch[sizeof(visdata)]; /* a row handed in that lies in visdata itself */

/* the audible rows of the loaded world, so a row is never read past its block */
static const byte *pas_block;
static size_t pas_blocksize;

/* state of one box query */
typedef struct
{
	int count, maxcount;
	qboolean overflowed;
	short *list; /* leaf index - 1: the leaf's bit in a row */
	vec3_t mins, maxs;
	int topnode; /* the first node that splits the box, -1 when none */
} leaflist_t;

/* limits of the audible-set build; a test may lower them */
static size_t phs_maxmemory = MAX_PHS_MEMORY;
static uint64_t phs_maxwork = MAX_PHS_WORK;

/* default player boxes: standing, ducked, point, large */
const float cm_hullmins[MAX_MAP_HULLS][3] = {
	{ -16, -16, -36 },
	{ -16, -16, -18 },
	{ 0, 0, 0 },
	{ -32, -32, -32 },
};
const float cm_hullmaxs[MAX_MAP_HULLS][3] = {
	{ 16, 16, 36 },
	{ 16, 16, 18 },
	{ 0, 0, 0 },
	{ 32, 32, 32 },
};

void Mod_SetPHSLimits(size_t maxmemory, uint64_t maxwork)
{
	phs_maxmemory = maxmemory ? maxmemory : MAX_PHS_MEMORY;
	phs_maxwork = maxwork ? maxwork : MAX_PHS_WORK;
}

/* bytes of one uncompressed row of the world; the loader refuses worlds
   whose rows would not fit, the clamp keeps a hand-made record in bounds */
static size_t RowBytes(void)
{
	int n = worldmodel ? worldmodel->numleafs : 0;
	if (n <= 0)
		return 0;
	size_t rowbytes = ((size_t)n + 7) / 8;
	return rowbytes < MAX_VISROW ? rowbytes : MAX_VISROW;
}

/* the byte after the block a compressed row lies in; a row from elsewhere is
   read only as far as a row of this size can reach */
static const byte *RowSourceEnd(const byte *in, size_t rowbytes)
{
	if (worldmodel && worldmodel->visdata && in >= worldmodel->visdata && in < worldmodel->visdata + world.visdatasize)
		return worldmodel->visdata + world.visdatasize;
	if (pas_block && in >= pas_block && in < pas_block + pas_blocksize)
		return pas_block + pas_blocksize;
	return in + rowbytes * 2;
}

static byte *AllVisibleRow(void)
{
	memset(visdata, 0xFF, MAX_VISROW);
	return visdata;
}

/*
 * Decompresses into out, stopping at rowbytes written or at the end of the
 * input: a run that passes the row's end is cut there, missing input reads
 * as zero bytes.
 */
static void DecompressRow(const byte *in, const byte *end, byte *out, size_t rowbytes)
{
	size_t written = 0;

	while (written < rowbytes && in < end)
	{
		if (*in)
		{
			out[written++] = *in++;
			continue;
		}
		if (in + 1 >= end)
			break;
		size_t c = in[1];
		in += 2;
		if (c > rowbytes - written)
			c = rowbytes - written;
		memset(out + written, 0, c);
		written += c;
	}
	if (written < rowbytes)
		memset(out + written, 0, rowbytes - written);
}

byte *Mod_DecompressVis(const byte *in)
{
	if (!worldmodel)
	{
		Mod_MapDesignError("Mod_DecompressVis: no worldmodel\n");
		return NULL;
	}
	if (!in)
		return AllVisibleRow();

	size_t rowbytes = RowBytes();
	const byte *end;
	if (in >= visdata && in < visdata + sizeof(visdata))
	{
		/* the output of Mod_CompressVis: a run would overtake its own input */
		size_t avail = (size_t)(visdata + sizeof(visdata) - in);
		memcpy(vis_scratch, in, avail);
		in = vis_scratch;
		end = vis_scratch + avail;
	}
	else
		end = RowSourceEnd(in, rowbytes);
	DecompressRow(in, end, visdata, rowbytes);
	return visdata;
}

byte *Mod_CompressVis(const byte *in, size_t *size)
{
	if (!worldmodel)
	{
		Mod_MapDesignError("Mod_CompressVis: no worldmodel\n");
		return NULL;
	}

	size_t rowbytes = RowBytes();
	if (in >= visdata && in < visdata + sizeof(visdata))
	{
		size_t avail = (size_t)(visdata + sizeof(visdata) - in);
		memset(vis_scratch, 0, rowbytes);
		memcpy(vis_scratch, in, avail < rowbytes ? avail : rowbytes);
		in = vis_scratch;
	}

	byte *dest = visdata;
	for (size_t j = 0; j < rowbytes; j++)
	{
		*dest++ = in[j];
		if (in[j])
			continue;

		int rep = 1;
		for (j++; j < rowbytes; j++)
		{
			if (in[j] || rep == 255)
				break;
			rep++;
		}
		*dest++ = (byte)rep;
		j--;
	}
	if (size)
		*size = (size_t)(dest - visdata);
	return visdata;
}

/* the row given, or the all-visible row for what has none */
static byte *LeafRow(const mleaf_t *leaf, const model_t *model, const byte *row)
{
	if (!worldmodel || !model || !leaf || leaf == model->leafs || !model->visdata || !row)
		return AllVisibleRow(); /* also without a world: queries never fail */
	return Mod_DecompressVis(row);
}

byte *Mod_LeafPVS(mleaf_t *leaf, model_t *model)
{
	return LeafRow(leaf, model, leaf ? leaf->compressed_vis : NULL);
}

byte *Mod_LeafPHS(mleaf_t *leaf, model_t *model)
{
	return LeafRow(leaf, model, leaf ? leaf->compressed_pas : NULL);
}

/* --- leaf queries ---------------------------------------------------------------- */

mleaf_t *Mod_PointInLeaf(const vec3_t p, mnode_t *node)
{
	Assert(node != NULL);

	/* the loader refuses trees with a cycle or a path longer than MAX_BSP_DEPTH */
	for (int depth = 0; node->contents >= 0 && depth < MAX_BSP_DEPTH; depth++)
	{
		const mplane_t *plane = node->plane;
		float d = (plane->type < 3 ? p[plane->type] : DotProduct(p, plane->normal)) - plane->dist;
		node = node->children[d > 0.0f ? 0 : 1]; /* on the plane: the back side */
	}
	if (node->contents >= 0)
		return worldmodel ? worldmodel->leafs : NULL; /* a hand-made tree too deep: the outside */
	return (mleaf_t *)node;
}

int Mod_PointLeafnum(const vec3_t p)
{
	if (!worldmodel)
		return 0;
	mleaf_t *leaf = Mod_PointInLeaf(p, worldmodel->nodes);
	return leaf ? (int)(leaf - worldmodel->leafs) : 0;
}

static void BoxLeafnums_r(leaflist_t *ll, mnode_t *node, int depth)
{
	for (;;)
	{
		if (node->contents < 0)
		{
			if (node->contents == CONTENTS_SOLID)
				return;
			if (ll->count >= ll->maxcount)
			{
				ll->overflowed = true;
				return;
			}
			ll->list[ll->count++] = (short)((mleaf_t *)node - worldmodel->leafs - 1);
			return;
		}
		if (depth >= MAX_BSP_DEPTH)
		{
			ll->overflowed = true; /* the loader refuses such trees: never recurse past them */
			return;
		}

		const mplane_t *plane = node->plane;
		int sides;
		if (plane->type < 3)
		{
			if (ll->mins[plane->type] >= plane->dist)
				sides = 1;
			else if (plane->dist >= ll->maxs[plane->type])
				sides = 2;
			else
				sides = 3;
		}
		else
			sides = BoxOnPlaneSide(ll->mins, ll->maxs, plane);

		if (sides == 1)
			node = node->children[0];
		else if (sides == 2)
			node = node->children[1];
		else
		{
			if (ll->topnode == -1)
				ll->topnode = (int)(node - worldmodel->nodes);
			BoxLeafnums_r(ll, node->children[0], depth + 1);
			node = node->children[1];
		}
		depth++;
	}
}

int Mod_BoxLeafnums(const vec3_t mins, const vec3_t maxs, short *list, int listsize, int *topnode)
{
	if (topnode)
		*topnode = -1;
	if (!worldmodel || !worldmodel->nodes)
		return 0;

	leaflist_t ll;
	VectorCopy(mins, ll.mins);
	VectorCopy(maxs, ll.maxs);
	ll.count = 0;
	ll.maxcount = listsize;
	ll.list = list;
	ll.topnode = -1;
	ll.overflowed = false;

	BoxLeafnums_r(&ll, worldmodel->nodes, 0);

	if (topnode)
		*topnode = ll.topnode;
	return ll.count;
}

qboolean Mod_BoxVisible(const vec3_t mins, const vec3_t maxs, const byte *visbits)
{
	short leafList[MAX_BOX_LEAFS];

	if (!mins || !maxs || !visbits)
		return true;

	int count = Mod_BoxLeafnums(mins, maxs, leafList, MAX_BOX_LEAFS, NULL);
	for (int i = 0; i < count; i++)
	{
		int leafnum = leafList[i];
		if (leafnum >= 0 && (visbits[leafnum >> 3] & (1 << (leafnum & 7))))
			return true;
	}
	return false;
}

void Mod_SetupHulls(float mins[MAX_MAP_HULLS][3], float maxs[MAX_MAP_HULLS][3])
{
	memcpy(mins, cm_hullmins, sizeof(cm_hullmins));
	memcpy(maxs, cm_hullmaxs, sizeof(cm_hullmaxs));
}

void Mod_AmbientLevels(const vec3_t p, byte *pvolumes)
{
	if (!worldmodel || !p || !pvolumes || !worldmodel->nodes)
		return;
	mleaf_t *leaf = Mod_PointInLeaf(p, worldmodel->nodes);
	if (leaf)
		memcpy(pvolumes, leaf->ambient_sound_level, NUM_AMBIENTS);
}

/* --- audible sets ------------------------------------------------------------------- */

/*
 * Working state of one build, all in the world's pool so that a refusal
 * (Host_Error) leaves nothing behind that the world's freeing misses. Rows
 * are kept in 64-bit words; row r is the visible row of leaf r + 1, and
 * span[r] the words from the first to the last non-zero one, which is all
 * an OR of that row has to touch.
 */
typedef struct
{
	int numleafs;
	size_t words;    /* 64-bit words per row */
	size_t rowbytes; /* bytes of a row as stored in the map */
	uint64_t *rows;  /* numleafs rows */
	int *span_first; /* per row; span_first > span_last for an empty row */
	int *span_last;
	uint64_t *pas;      /* the audible row being built */
	uint64_t full_last; /* the last word of a row holding every leaf */
} phs_build_t;

static int CountBits(const uint64_t *row, const phs_build_t *b)
{
	int count = 0;
	for (size_t w = 0; w + 1 < b->words; w++)
		count += __builtin_popcountll(row[w]);
	return count + __builtin_popcountll(row[b->words - 1] & b->full_last);
}

static qboolean RowIsFull(const uint64_t *row, const phs_build_t *b)
{
	for (size_t w = 0; w + 1 < b->words; w++)
		if (row[w] != ~(uint64_t)0)
			return false;
	return (row[b->words - 1] & b->full_last) == b->full_last;
}

/* how often the builder looks whether a row already holds every leaf */
#define PHS_FULL_CHECK 32

/* ORs into b->pas the visible rows of every leaf seen from row r; returns
   the words touched */
static uint64_t BuildAudibleRow(phs_build_t *b, int r)
{
	const uint64_t *src = b->rows + (size_t)r * b->words;
	uint64_t work = 0;
	int merged = 0;

	memcpy(b->pas, src, b->words * sizeof(uint64_t));
	for (size_t w = 0; w < b->words; w++)
	{
		uint64_t bits = src[w];
		while (bits)
		{
			int bit = (int)(w * 64) + __builtin_ctzll(bits);
			bits &= bits - 1;
			if (bit >= b->numleafs)
				return work; /* padding of the last byte: no such leaf */

			const uint64_t *other = b->rows + (size_t)bit * b->words;
			for (int k = b->span_first[bit]; k <= b->span_last[bit]; k++)
				b->pas[k] |= other[k];
			work += (uint64_t)(b->span_last[bit] - b->span_first[bit] + 1);

			if (++merged % PHS_FULL_CHECK == 0 && RowIsFull(b->pas, b))
				return work; /* nothing more can be added */
		}
	}
	return work;
}

void Mod_CalcPHS(void)
{
	pas_block = NULL; /* the previous world's rows went with its pool */
	pas_blocksize = 0;
	if (!world.loading || !worldmodel || !worldmodel->visdata || worldmodel->numleafs <= 0)
		return;

	MsgDev(D_NOTE, "Building PAS...\n");
	double start = Sys_DoubleTime();

	byte *pool = worldmodel->mempool;
	phs_build_t b;
	b.numleafs = worldmodel->numleafs;
	b.rowbytes = RowBytes();
	b.words = ((size_t)b.numleafs + 63) / 64;
	b.full_last = (b.numleafs % 64) ? (((uint64_t)1 << (b.numleafs % 64)) - 1) : ~(uint64_t)0;

	size_t rowmem = ((size_t)b.numleafs + 1) * b.words * sizeof(uint64_t) + (size_t)b.numleafs * 3 * sizeof(int);
	if (rowmem > phs_maxmemory)
	{
		Host_Error("Mod_CalcPHS: the visible rows of %i leaves take %s, more than %s\n", b.numleafs,
			Q_pretifymem((double)rowmem, 2), Q_pretifymem((double)phs_maxmemory, 2));
		return;
	}

	b.rows = (uint64_t *)Mem_Alloc(pool, (size_t)b.numleafs * b.words * sizeof(uint64_t));
	b.pas = (uint64_t *)Mem_Alloc(pool, b.words * sizeof(uint64_t));
	b.span_first = (int *)Mem_Alloc(pool, (size_t)b.numleafs * sizeof(int));
	b.span_last = (int *)Mem_Alloc(pool, (size_t)b.numleafs * sizeof(int));
	int *offsets = (int *)Mem_Alloc(pool, (size_t)b.numleafs * sizeof(int));

	/* visible rows of leaves 1..n; leaf 0, the outside, sees and hears everything */
	int64_t vcount = 0;
	for (int r = 0; r < b.numleafs; r++)
	{
		uint64_t *row = b.rows + (size_t)r * b.words;
		memcpy(row, Mod_LeafPVS(worldmodel->leafs + r + 1, worldmodel), b.rowbytes);
		vcount += CountBits(row, &b);

		int first = (int)b.words, last = -1;
		for (int w = 0; w < (int)b.words; w++)
		{
			if (!row[w])
				continue;
			if (first > w)
				first = w;
			last = w;
		}
		b.span_first[r] = first;
		b.span_last[r] = last;
	}

	/* audible rows: every leaf gets one, the last leaf included */
	size_t budget = (size_t)world.visdatasize * 32;
	size_t capacity = world.visdatasize * (size_t)2 > 4096 ? world.visdatasize * (size_t)2 : 4096;
	if (capacity > budget)
		capacity = budget;
	size_t total = 0;
	byte *block = (byte *)Mem_Alloc(pool, capacity);
	int64_t acount = 0;
	uint64_t work = 0;

	for (int r = 0; r < b.numleafs; r++)
	{
		work += BuildAudibleRow(&b, r);
		if (work > phs_maxwork)
		{
			Host_Error("Mod_CalcPHS: the audible rows of %i leaves take more than %llu row-word merges\n",
				b.numleafs, (unsigned long long)phs_maxwork);
			return;
		}
		acount += CountBits(b.pas, &b);

		size_t size;
		const byte *comp = Mod_CompressVis((const byte *)b.pas, &size);
		offsets[r] = (int)total;
		if (total + size > budget)
		{
			Host_Error("CalcPHS: vismap expansion overflow %s > %s\n", Q_pretifymem((double)(total + size), 2),
				Q_pretifymem((double)budget, 2));
			return;
		}
		if (total + size > capacity)
		{
			while (total + size > capacity)
				capacity = capacity * 2 < budget ? capacity * 2 : budget;
			if (rowmem + capacity > phs_maxmemory)
			{
				Host_Error("Mod_CalcPHS: the audible rows of %i leaves take more than %s\n", b.numleafs,
					Q_pretifymem((double)(phs_maxmemory - rowmem), 2));
				return;
			}
			block = (byte *)Mem_Realloc(pool, block, capacity);
		}
		memcpy(block + total, comp, size);
		total += size;
	}

	if (total > 0 && total < capacity)
		block = (byte *)Mem_Realloc(pool, block, total);
	pas_block = block;
	pas_blocksize = total;
	worldmodel->leafs[0].compressed_pas = NULL;
	for (int r = 0; r < b.numleafs; r++)
		worldmodel->leafs[r + 1].compressed_pas = block + offsets[r];

	Mem_Free(offsets);
	Mem_Free(b.span_last);
	Mem_Free(b.span_first);
	Mem_Free(b.pas);
	Mem_Free(b.rows);

	MsgDev(D_NOTE, "Average leaves visible / audible / total: %i / %i / %i\n", (int)(vcount / b.numleafs),
		(int)(acount / b.numleafs), b.numleafs);
	MsgDev(D_NOTE, "PAS building time: %g secs\n", Sys_DoubleTime() - start);
}
