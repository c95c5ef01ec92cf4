/*
 * zone.h - named memory pools.
 * Every block belongs to a pool, is zero-filled when handed out and records the
 * source file and line of the code that asked for it; freeing a pool frees all
 * of its blocks. Any damage the allocator finds is a fatal error (Sys_Error)
 * naming the allocating and the detecting site. Outside zone.cpp (and its
 * tests) a pool is an opaque byte pointer; nobody else looks inside.
 */
#ifndef ZONE_H
#define ZONE_H

#include "orvond_types.h"

#define MEMHEADER_SENTINEL1 0xDEADF00Du /* pool and block header guard */
#define MEMHEADER_SENTINEL2 0xDFu       /* the byte right after every block's data */
#define MEMCLUMP_SENTINEL   0xABADCAFEu

#define MEMUNIT           8                                        /* clump allocation granule */
#define MEMCLUMPSIZE      64000                                    /* bytes of storage in one clump */
#define MEMUNITS          (MEMCLUMPSIZE / MEMUNIT)                 /* 8000 units per clump */
#define MEMBITINTS        (MEMUNITS / 32)                          /* 250 words of the in-use bitmap */
#define MEMCLUMPING_LIMIT 4096                                     /* requests of this size or more get their own heap block */
#define MEMTAIL_ALLOWANCE 4                                        /* bytes after the data that hold the tail sentinel */
#define MEMBINSSIZE       344                                      /* end of every clump's storage: the pool's free-run bins */
#define MEMCLUMPUNITS     ((MEMCLUMPSIZE - MEMBINSSIZE) / MEMUNIT) /* units that blocks can take: 7957 */

/*
 * Allocator records. A block's header sits right before its data; blocks of a
 * pool form a doubly linked list whose head (pool->chain) is the newest.
 * Small blocks (under MEMCLUMPING_LIMIT) live inside a clump of the same pool
 * and own a run of whole units there; an emptied clump goes back to the heap.
 * The bitmap is the truth about which units are in use. Every free run of 8
 * or more units also sits in one of the pool's size bins (kept at the end of
 * the first clump's storage), so placement takes a run instead of searching.
 */
typedef struct memheader_s
{
	struct memheader_s *next; /* older neighbour, NULL at the oldest */
	struct memheader_s *prev; /* newer neighbour, NULL at the pool's chain head */
	struct mempool_s *pool;
	struct memclump_s *clump; /* NULL for a large block */
	uint32_t size;            /* what the caller asked for */
	const char *filename;
	uint32_t fileline;
	uint32_t sentinel1; /* last, so that an underrun of the data hits it */
} memheader_t;

typedef struct memclump_s
{
	byte block[MEMCLUMPSIZE]; /* first: units stay 8-byte aligned */
	uint32_t sentinel1;
	uint32_t bits[MEMBITINTS]; /* unit u is bit u%32 of word u/32; set = in use */
	uint32_t sentinel2;
	uint32_t blocksinuse;      /* units in use */
	uint32_t largestavailable; /* bound: no longer free run is expected */
	struct memclump_s *chain;  /* next clump of the pool; the first holds the bins */
} memclump_t;

typedef struct mempool_s
{
	uint32_t sentinel1;
	memheader_t *chain;     /* newest live block */
	memclump_t *clumpchain; /* first clump */
	uint32_t totalsize;     /* sizes asked for by the live blocks */
	uint32_t realsize;      /* heap bytes: this record, whole clumps, large blocks */
	uint32_t lastchecksize; /* totalsize at the last listing */
	struct mempool_s *next; /* next pool in the global list (older) */
	const char *filename;
	int32_t fileline;
	char name[64];
	uint32_t sentinel2;
} mempool_t;

#ifdef __cplusplus
extern "C" {
#endif

/* the entry points; call them through the Mem_ macros below */
byte *_Mem_AllocPool(const char *name, const char *filename, int fileline);
void _Mem_FreePool(byte **poolptr, const char *filename, int fileline);           /* *poolptr becomes NULL */
void _Mem_EmptyPool(byte *poolptr, const char *filename, int fileline);           /* pool stays, blocks go */
void *_Mem_Alloc(byte *poolptr, size_t size, const char *filename, int fileline); /* NULL only for size 0 */
void *_Mem_Realloc(byte *poolptr, void *memptr, size_t size, const char *filename, int fileline);
void _Mem_Free(void *data, const char *filename, int fileline);
void _Mem_Check(const char *filename, int fileline);

/* true when data is the data pointer of a live block of the pool (any pool for NULL) */
qboolean Mem_IsAllocatedExt(byte *poolptr, void *data);

/* reports behind "memlist" */
void Mem_PrintStats(void);
void Mem_PrintList(size_t minallocationsize);

#ifdef __cplusplus
}
#endif

#define Mem_AllocPool(name)          _Mem_AllocPool(name, __FILE__, __LINE__)
#define Mem_FreePool(poolptr)        _Mem_FreePool(poolptr, __FILE__, __LINE__)
#define Mem_EmptyPool(pool)          _Mem_EmptyPool(pool, __FILE__, __LINE__)
#define Mem_Alloc(pool, size)        _Mem_Alloc(pool, size, __FILE__, __LINE__)
#define Mem_Realloc(pool, ptr, size) _Mem_Realloc(pool, ptr, size, __FILE__, __LINE__)
#define Mem_Free(mem)                _Mem_Free(mem, __FILE__, __LINE__)
#define Mem_Check()                  _Mem_Check(__FILE__, __LINE__)
#define Mem_IsAllocated(mem)         Mem_IsAllocatedExt(NULL, mem)

#endif
