/*
 * zone.cpp - the pool allocator.
 * Small requests are carved from 64000-byte clumps in 8-byte units found
 * through a bitmap; large ones take their own heap block. Every block is
 * guarded by a header sentinel and a tail byte, every pool and clump by two
 * sentinels; a failed check is fatal and names both sites. After Sys_Error
 * returns (a fatal error is already being handled) nothing here touches the
 * damaged record again.
 */
#include <stdlib.h>
#include <string.h>
#include "zone.h"
#include "crtlib.h"
#include "system.h"

static mempool_t *poolchain; /* every live pool, newest first */

#define MEMHEADER_SIZE  sizeof( memheader_t )
#define BLOCK_DATA( h )   ((byte *)(h) + MEMHEADER_SIZE )
#define BLOCK_HEADER( d ) ((memheader_t *)((byte *)(d) - MEMHEADER_SIZE ))
#define BLOCK_TAIL( h )   ( BLOCK_DATA( h ) + (h)->size )

/* the data must start on a unit boundary */
static_assert( sizeof( memheader_t ) % MEMUNIT == 0, "memheader_t must keep data unit-aligned" );
static_assert( offsetof( memclump_t, block ) == 0, "clump storage must start the record" );

/* the largest request whose header, data and tail still fit the 32-bit size fields */
#define MEM_MAX_REQUEST ( 0x7FFFFFFFu - MEMHEADER_SIZE - MEMTAIL_ALLOWANCE )

static uint32_t units_needed( size_t size )
{
	return (uint32_t)(( MEMHEADER_SIZE + size + MEMTAIL_ALLOWANCE + MEMUNIT - 1 ) / MEMUNIT );
}

static const char *Mem_CheckFilename( const char *filename )
{
	static const char corrupted[] = "<corrupted>";

	if( !filename || !memchr( filename, '\0', 128 ))
		return corrupted;
	return filename;
}

/* ---- clump bitmap ------------------------------------------------------- */

/* first unit in [from, to) whose bit equals want (1 used, 0 free), or to */
static uint32_t find_unit( const memclump_t *clump, uint32_t from, uint32_t to, int want )
{
	uint32_t u = from;

	while( u < to )
	{
		uint32_t word = clump->bits[u >> 5];

		if( !want ) word = ~word;
		word >>= ( u & 31 );
		if( word )
		{
			u += (uint32_t)__builtin_ctz( word );
			return u < to ? u : to;
		}
		u = ( u | 31 ) + 1; /* nothing in the rest of this word */
	}
	return to;
}

static void set_units( memclump_t *clump, uint32_t start, uint32_t count, int used )
{
	uint32_t u = start, end = start + count;

	while( u < end )
	{
		uint32_t bit = u & 31;
		uint32_t n = end - u < 32 - bit ? end - u : 32 - bit;
		uint32_t mask = ( n == 32 ? 0xFFFFFFFFu : (( 1u << n ) - 1u )) << bit;

		if( used ) clump->bits[u >> 5] |= mask;
		else clump->bits[u >> 5] &= ~mask;
		u += n;
	}
}

/* first-fit search; returns the start unit, or -1 after storing the longest run met as the hint */
static int clump_search( memclump_t *clump, uint32_t needed )
{
	uint32_t longest = 0;
	uint32_t start = 0;

	while( start < MEMUNITS - needed )
	{
		uint32_t used;

		start = find_unit( clump, start, MEMUNITS - needed, 0 );
		if( start >= MEMUNITS - needed )
			break;

		used = find_unit( clump, start + 1, start + needed, 1 );
		if( used == start + needed )
			return (int)start;

		if( used - start > longest )
			longest = used - start;
		start = used + 1;
	}

	clump->largestavailable = longest;
	return -1;
}

static qboolean clump_sentinels_ok( const memclump_t *clump, int *which )
{
	if( clump->sentinel1 != MEMCLUMP_SENTINEL ) { *which = 1; return false; }
	if( clump->sentinel2 != MEMCLUMP_SENTINEL ) { *which = 2; return false; }
	return true;
}

/* ---- pools -------------------------------------------------------------- */

byte *_Mem_AllocPool( const char *name, const char *filename, int fileline )
{
	mempool_t *pool = (mempool_t *)malloc( sizeof( *pool ));

	if( !pool )
	{
		Sys_Error( "Mem_AllocPool: out of memory (allocpool at %s:%i)\n", filename, fileline );
		return NULL;
	}

	memset( pool, 0, sizeof( *pool ));
	pool->sentinel1 = MEMHEADER_SENTINEL1;
	pool->sentinel2 = MEMHEADER_SENTINEL1;
	pool->filename = filename;
	pool->fileline = fileline;
	pool->realsize = sizeof( *pool );
	Q_strncpy( pool->name, name, sizeof( pool->name ));

	pool->next = poolchain;
	poolchain = pool;
	return (byte *)pool;
}

/* place a small block in the first clump with room, making a new clump when none has */
static memheader_t *clump_alloc( mempool_t *pool, size_t size, const char *filename, int fileline )
{
	uint32_t needed = units_needed( size );
	memclump_t *clump, **tail = &pool->clumpchain;
	int start = -1;

	for( clump = pool->clumpchain; clump; clump = clump->chain )
	{
		int which;

		if( !clump_sentinels_ok( clump, &which ))
		{
			Sys_Error( "Mem_Alloc: trashed clump sentinel %d (alloc at %s:%d)\n", which, filename, fileline );
			return NULL;
		}
		tail = &clump->chain;
		if( clump->largestavailable < needed )
			continue;
		start = clump_search( clump, needed );
		if( start >= 0 )
			break;
	}

	if( !clump )
	{
		clump = (memclump_t *)malloc( sizeof( *clump ));
		if( !clump )
		{
			Sys_Error( "Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline );
			return NULL;
		}
		pool->realsize += sizeof( *clump );
		memset( clump, 0, sizeof( *clump ));
		clump->sentinel1 = MEMCLUMP_SENTINEL;
		clump->sentinel2 = MEMCLUMP_SENTINEL;
		clump->largestavailable = MEMUNITS - needed;
		*tail = clump;
		start = 0;
	}

	clump->blocksinuse += needed;
	set_units( clump, (uint32_t)start, needed, 1 );

	memheader_t *mem = (memheader_t *)( clump->block + (size_t)start * MEMUNIT );
	mem->clump = clump;
	return mem;
}

void *_Mem_Alloc( byte *poolptr, size_t size, const char *filename, int fileline )
{
	mempool_t *pool = (mempool_t *)poolptr;
	memheader_t *mem;

	if( size == 0 )
		return NULL;

	if( !pool )
	{
		Sys_Error( "Mem_Alloc: pool == NULL (alloc at %s:%i)\n", filename, fileline );
		return NULL;
	}

	if( size > MEM_MAX_REQUEST ) /* would not fit the 32-bit size fields: the heap can't serve it */
	{
		Sys_Error( "Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline );
		return NULL;
	}

	if( size >= MEMCLUMPING_LIMIT )
	{
		size_t real = MEMHEADER_SIZE + size + MEMTAIL_ALLOWANCE;

		mem = (memheader_t *)malloc( real );
		if( !mem )
		{
			Sys_Error( "Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline );
			return NULL;
		}
		pool->realsize += (uint32_t)real;
		mem->clump = NULL;
	}
	else
	{
		mem = clump_alloc( pool, size, filename, fileline );
		if( !mem )
			return NULL;
	}

	pool->totalsize += (uint32_t)size;

	mem->sentinel1 = MEMHEADER_SENTINEL1;
	mem->filename = filename;
	mem->fileline = (uint32_t)fileline;
	mem->size = (uint32_t)size;
	mem->pool = pool;
	*BLOCK_TAIL( mem ) = MEMHEADER_SENTINEL2;

	mem->prev = NULL;
	mem->next = pool->chain;
	if( pool->chain )
		pool->chain->prev = mem;
	pool->chain = mem;

	memset( BLOCK_DATA( mem ), 0, size );
	return BLOCK_DATA( mem );
}

static void unlink_clump( mempool_t *pool, memclump_t *clump )
{
	memclump_t **link;

	for( link = &pool->clumpchain; *link; link = &( *link )->chain )
	{
		if( *link == clump )
		{
			*link = clump->chain;
			break;
		}
	}
	pool->realsize -= sizeof( *clump );
	memset( clump, 0xBF, sizeof( *clump ));
	free( clump );
}

static void Mem_FreeBlock( memheader_t *mem, const char *filename, int fileline )
{
	mempool_t *pool;

	if( mem->sentinel1 != MEMHEADER_SENTINEL1 )
	{
		mem->filename = Mem_CheckFilename( mem->filename );
		Sys_Error( "Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)\n",
			mem->filename, (int)mem->fileline, filename, fileline );
		return;
	}
	if( *BLOCK_TAIL( mem ) != MEMHEADER_SENTINEL2 )
	{
		mem->filename = Mem_CheckFilename( mem->filename );
		Sys_Error( "Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)\n",
			mem->filename, (int)mem->fileline, filename, fileline );
		return;
	}

	pool = mem->pool;
	if(( mem->prev ? mem->prev->next != mem : pool->chain != mem ) || ( mem->next && mem->next->prev != mem ))
	{
		Sys_Error( "Mem_Free: not allocated or double freed (free at %s:%i)\n", filename, fileline );
		return;
	}

	if( mem->prev ) mem->prev->next = mem->next;
	else pool->chain = mem->next;
	if( mem->next ) mem->next->prev = mem->prev;
	pool->totalsize -= mem->size;

	if( mem->clump )
	{
		memclump_t *clump = mem->clump;
		size_t offset = (size_t)((byte *)mem - clump->block );
		uint32_t needed;
		int which;

		if( !clump_sentinels_ok( clump, &which ))
		{
			Sys_Error( "Mem_Free: trashed clump sentinel %d (free at %s:%i)\n", which, filename, fileline );
			return;
		}
		if( (byte *)mem < clump->block || offset >= MEMCLUMPSIZE || offset % MEMUNIT )
		{
			Sys_Error( "Mem_Free: address not valid in clump (free at %s:%i)\n", filename, fileline );
			return;
		}

		needed = units_needed( mem->size );
		set_units( clump, (uint32_t)( offset / MEMUNIT ), needed, 0 );
		clump->blocksinuse -= needed;

		if( clump->blocksinuse )
			clump->largestavailable = MEMUNITS - clump->blocksinuse;
		else
			unlink_clump( pool, clump );
	}
	else
	{
		pool->realsize -= (uint32_t)( MEMHEADER_SIZE + mem->size + MEMTAIL_ALLOWANCE );
		free( mem );
	}
}

void _Mem_Free( void *data, const char *filename, int fileline )
{
	if( !data )
	{
		Sys_Error( "Mem_Free: data == NULL (called at %s:%i)\n", filename, fileline );
		return;
	}
	Mem_FreeBlock( BLOCK_HEADER( data ), filename, fileline );
}

void *_Mem_Realloc( byte *poolptr, void *memptr, size_t size, const char *filename, int fileline )
{
	memheader_t *old;
	void *nb;

	if( size == 0 )
		return memptr;
	if( !memptr )
		return _Mem_Alloc( poolptr, size, filename, fileline );

	old = BLOCK_HEADER( memptr );
	if( old->size == size )
		return memptr;

	nb = _Mem_Alloc( poolptr, size, filename, fileline );
	if( !nb )
		return NULL;
	memcpy( nb, memptr, old->size < size ? old->size : size );
	_Mem_Free( memptr, filename, fileline );
	return nb;
}

/* frees every block through the checks of a free; false when one failed */
static qboolean free_all_blocks( mempool_t *pool, const char *filename, int fileline )
{
	while( pool->chain )
	{
		memheader_t *head = pool->chain;

		Mem_FreeBlock( head, filename, fileline );
		if( pool->chain == head ) /* the free was refused (fatal error already in progress) */
			return false;
	}
	return true;
}

/* 0 when both sentinels hold, else the number of the first trashed one */
static int pool_sentinel( const mempool_t *pool )
{
	if( pool->sentinel1 != MEMHEADER_SENTINEL1 ) return 1;
	if( pool->sentinel2 != MEMHEADER_SENTINEL1 ) return 2;
	return 0;
}

void _Mem_FreePool( byte **poolptr, const char *filename, int fileline )
{
	mempool_t *pool, **link;
	int which;

	if( !poolptr || !*poolptr )
		return;
	pool = (mempool_t *)*poolptr;

	for( link = &poolchain; *link && *link != pool; link = &( *link )->next )
		;
	if( !*link )
	{
		Sys_Error( "Mem_FreePool: pool already free (freepool at %s:%i)\n", filename, fileline );
		return;
	}

	if(( which = pool_sentinel( pool )) != 0 )
	{
		Sys_Error( "Mem_FreePool: trashed pool sentinel %d (allocpool at %s:%i, freepool at %s:%i)\n",
			which, pool->filename, pool->fileline, filename, fileline );
		return;
	}

	*link = pool->next;
	if( !free_all_blocks( pool, filename, fileline ))
		return; /* leave the damaged pool alone; the process is going down */

	memset( pool, 0xBF, sizeof( *pool ));
	free( pool );
	*poolptr = NULL;
}

void _Mem_EmptyPool( byte *poolptr, const char *filename, int fileline )
{
	mempool_t *pool = (mempool_t *)poolptr;
	int which;

	if( !pool )
	{
		Sys_Error( "Mem_EmptyPool: pool == NULL (emptypool at %s:%i)\n", filename, fileline );
		return;
	}
	if(( which = pool_sentinel( pool )) != 0 )
	{
		Sys_Error( "Mem_EmptyPool: trashed pool sentinel %d (allocpool at %s:%i, emptypool at %s:%i)\n",
			which, pool->filename, pool->fileline, filename, fileline );
		return;
	}
	free_all_blocks( pool, filename, fileline );
}

static qboolean Mem_CheckAlloc( const mempool_t *pool, const void *data )
{
	for( const memheader_t *mem = pool->chain; mem; mem = mem->next )
		if( BLOCK_DATA( mem ) == data )
			return true;
	return false;
}

qboolean Mem_IsAllocatedExt( byte *poolptr, void *data )
{
	if( poolptr )
		return Mem_CheckAlloc( (mempool_t *)poolptr, data );

	for( const mempool_t *pool = poolchain; pool; pool = pool->next )
		if( Mem_CheckAlloc( pool, data ))
			return true;
	return false;
}

static qboolean Mem_CheckHeaderSentinels( void *data, const char *filename, int fileline )
{
	memheader_t *mem;

	if( !data )
	{
		Sys_Error( "Mem_CheckSentinels: data == NULL (sentinel check at %s:%i)\n", filename, fileline );
		return false;
	}

	mem = BLOCK_HEADER( data );
	if( mem->sentinel1 != MEMHEADER_SENTINEL1 || *BLOCK_TAIL( mem ) != MEMHEADER_SENTINEL2 )
	{
		int which = mem->sentinel1 != MEMHEADER_SENTINEL1 ? 1 : 2;

		mem->filename = Mem_CheckFilename( mem->filename );
		Sys_Error( "Mem_CheckSentinels: trashed header sentinel %d (block allocated at %s:%i, sentinel check at %s:%i)\n",
			which, mem->filename, (int)mem->fileline, filename, fileline );
		return false;
	}
	return true;
}

static qboolean Mem_CheckClumpSentinels( const memclump_t *clump, const char *filename, int fileline )
{
	int which;

	if( !clump_sentinels_ok( clump, &which ))
	{
		Sys_Error( "Mem_CheckClumpSentinels: trashed sentinel %d (sentinel check at %s:%i)\n", which, filename, fileline );
		return false;
	}
	return true;
}

void _Mem_Check( const char *filename, int fileline )
{
	mempool_t *pool;
	int which;

	for( pool = poolchain; pool; pool = pool->next )
	{
		if(( which = pool_sentinel( pool )) != 0 )
		{
			Sys_Error( "Mem_CheckSentinelsGlobal: trashed pool sentinel %d (allocpool at %s:%i, sentinel check at %s:%i)\n",
				which, pool->filename, pool->fileline, filename, fileline );
			return;
		}
	}

	for( pool = poolchain; pool; pool = pool->next )
		for( memheader_t *mem = pool->chain; mem; mem = mem->next )
			if( !Mem_CheckHeaderSentinels( BLOCK_DATA( mem ), filename, fileline ))
				return;

	for( pool = poolchain; pool; pool = pool->next )
		for( memclump_t *clump = pool->clumpchain; clump; clump = clump->chain )
			if( !Mem_CheckClumpSentinels( clump, filename, fileline ))
				return;
}

void Mem_PrintStats( void )
{
	unsigned long count = 0;
	size_t total = 0, real = 0;

	_Mem_Check( __FILE__, __LINE__ );
	for( const mempool_t *pool = poolchain; pool; pool = pool->next )
	{
		count++;
		total += pool->totalsize;
		real += pool->realsize;
	}

	Msg( "^3%lu^7 memory pools, totalling: ^1%s\n", count, Q_pretifymem( (double)total, 2 ));
	Msg( "Total allocated size: ^1%s\n", Q_pretifymem( (double)real, 2 ));
}

void Mem_PrintList( size_t minallocationsize )
{
	_Mem_Check( __FILE__, __LINE__ );

	Msg( "memory pool list:\n  ^3size                    name\n" );
	for( mempool_t *pool = poolchain; pool; pool = pool->next )
	{
		unsigned long k = ( (unsigned long)pool->totalsize + 1023 ) / 1024;
		unsigned long a = ( (unsigned long)pool->realsize + 1023 ) / 1024;

		if( pool->totalsize == pool->lastchecksize )
			Msg( "%5luk (%5luk actual) %s\n", k, a, pool->name );
		else
			Msg( "%5luk (%5luk actual) %s (^7%+3li byte change)\n", k, a, pool->name,
				(long)pool->totalsize - (long)pool->lastchecksize );
		pool->lastchecksize = pool->totalsize;

		for( const memheader_t *mem = pool->chain; mem; mem = mem->next )
			if( mem->size >= minallocationsize )
				Msg( "%10lu bytes allocated at %s:%i\n", (unsigned long)mem->size, mem->filename, (int)mem->fileline );
	}
}
