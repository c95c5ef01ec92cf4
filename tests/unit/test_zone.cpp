/*
 * test_zone.cpp - the pool allocator: placement and accounting of small and
 * large blocks, zero filling, resizing, emptying and freeing pools, the
 * ownership test, every fatal damage report, and the "memlist" reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crtlib.h"
#include "zone.h"
#include "print_capture.h"
#include "zone_support.h"

namespace {

const uint32_t H = sizeof( memheader_t );

mempool_t *P( byte *pool ) { return (mempool_t *)pool; }
memheader_t *Hdr( void *data ) { return (memheader_t *)((byte *)data - H ); }

uint32_t Units( size_t size ) { return (uint32_t)(( H + size + 4 + 7 ) / 8 ); }

bool AllZero( const void *p, size_t n )
{
	const byte *b = (const byte *)p;
	for( size_t i = 0; i < n; i++ )
		if( b[i] ) return false;
	return true;
}

int Clumps( byte *pool )
{
	int n = 0;
	for( memclump_t *c = P( pool )->clumpchain; c; c = c->chain )
		n++;
	return n;
}

} // namespace

/* Sizes either side of the clump limit: placement, accounting, sentinels, alignment. */
TEST( ZoneAlloc, PlacementAndAccountingBySize )
{
	struct row { size_t size; bool small; };
	const row rows[] = {
		{ 1, true }, { 7, true }, { 8, true }, { 100, true }, { 4094, true },
		{ 4095, true }, { 4096, false }, { 4097, false }, { 100000, false },
	};

	for( const row &r : rows )
	{
		SCOPED_TRACE( "size " + std::to_string( r.size ));
		byte *pool = _Mem_AllocPool( "sizes", "make.c", 1 );
		ASSERT_EQ( P( pool )->realsize, sizeof( mempool_t ));

		byte *p = (byte *)_Mem_Alloc( pool, r.size, "alloc.c", 7 );
		ASSERT_NE( p, nullptr );
		memheader_t *h = Hdr( p );

		EXPECT_EQ( (uintptr_t)p % 8, 0u );
		EXPECT_TRUE( AllZero( p, r.size ));
		EXPECT_EQ( h->size, r.size );
		EXPECT_EQ( h->pool, P( pool ));
		EXPECT_STREQ( h->filename, "alloc.c" );
		EXPECT_EQ( h->fileline, 7u );
		EXPECT_EQ( h->sentinel1, 0xDEADF00Du );
		EXPECT_EQ( p[r.size], 0xDF );
		EXPECT_EQ( P( pool )->totalsize, r.size );
		EXPECT_EQ( P( pool )->chain, h );

		if( r.small )
		{
			ASSERT_NE( h->clump, nullptr );
			EXPECT_EQ( (byte *)h, h->clump->block ); /* first block of a new clump sits at unit 0 */
			EXPECT_EQ( h->clump->blocksinuse, Units( r.size ));
			EXPECT_EQ( h->clump->largestavailable, 8000u - Units( r.size ));
			EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ) + sizeof( memclump_t ));
		}
		else
		{
			EXPECT_EQ( h->clump, nullptr );
			EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ) + H + r.size + 4 );
			EXPECT_EQ( Clumps( pool ), 0 );
		}

		_Mem_Free( p, "free.c", 9 );
		EXPECT_EQ( P( pool )->totalsize, 0u );
		EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ));
		EXPECT_EQ( P( pool )->clumpchain, nullptr ); /* the emptied clump went back to the heap */
		EXPECT_EQ( P( pool )->chain, nullptr );
		_Mem_FreePool( &pool, "free.c", 10 );
		EXPECT_EQ( pool, nullptr );
	}
}

TEST( ZoneAlloc, SizeZeroIsNullAndChangesNothing )
{
	byte *pool = Mem_AllocPool( "zero" );

	EXPECT_EQ( Mem_Alloc( pool, 0 ), nullptr );
	EXPECT_EQ( Mem_Alloc( NULL, 0 ), nullptr ); /* not the NULL-pool error */
	EXPECT_EQ( P( pool )->totalsize, 0u );
	EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ));
	EXPECT_EQ( P( pool )->chain, nullptr );
	Mem_FreePool( &pool );
}

/* A reused slot must come back zeroed, and the block list stays newest first. */
TEST( ZoneAlloc, ReusedMemoryIsZeroedAndListIsNewestFirst )
{
	byte *pool = Mem_AllocPool( "reuse" );
	void *keep = Mem_Alloc( pool, 32 );
	byte *a = (byte *)Mem_Alloc( pool, 200 );
	void *b = Mem_Alloc( pool, 16 );

	memset( a, 0xAA, 200 );
	Mem_Free( a );
	byte *c = (byte *)Mem_Alloc( pool, 200 );
	EXPECT_EQ( c, a ); /* first fit: the freed run is the first that holds it */
	EXPECT_TRUE( AllZero( c, 200 ));

	memheader_t *head = P( pool )->chain;
	ASSERT_EQ( head, Hdr( c ));
	EXPECT_EQ( head->prev, nullptr );
	EXPECT_EQ( head->next, Hdr( b ));
	EXPECT_EQ( Hdr( b )->prev, head );
	EXPECT_EQ( Hdr( b )->next, Hdr( keep ));
	EXPECT_EQ( Hdr( keep )->next, nullptr );
	EXPECT_EQ( P( pool )->totalsize, 32u + 200u + 16u );
	Mem_FreePool( &pool );
}

/* The first-fit search never starts a block at or past unit 8000 - needed. */
TEST( ZoneAlloc, ClumpCapacityForTheLargestSmallBlock )
{
	byte *pool = Mem_AllocPool( "fill" );
	const uint32_t needed = Units( 4095 );
	uint32_t fits = 0;

	for( uint32_t start = 0; start < 8000 - needed; start += needed )
		fits++;

	std::vector<void *> blocks;
	for( uint32_t i = 0; i < fits; i++ )
		blocks.push_back( Mem_Alloc( pool, 4095 ));
	EXPECT_EQ( Clumps( pool ), 1 );
	EXPECT_EQ( P( pool )->clumpchain->blocksinuse, fits * needed );

	void *next = Mem_Alloc( pool, 4095 );
	ASSERT_EQ( Clumps( pool ), 2 );
	EXPECT_EQ( Hdr( next )->clump, P( pool )->clumpchain->chain ); /* new clumps go at the end */

	/* the failed search left the first clump's hint at the longest run it met
	 * between used units (none), so even a tiny block skips it now */
	EXPECT_EQ( P( pool )->clumpchain->largestavailable, 0u );
	void *tiny = Mem_Alloc( pool, 8 );
	EXPECT_EQ( Hdr( tiny )->clump, P( pool )->clumpchain->chain );

	/* freeing one block of the full clump makes its room usable again */
	Mem_Free( blocks[3] );
	EXPECT_EQ( P( pool )->clumpchain->largestavailable, 8000u - ( fits - 1 ) * needed );
	void *again = Mem_Alloc( pool, 4095 );
	EXPECT_EQ( again, blocks[3] );
	EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ) + 2 * sizeof( memclump_t ));
	Mem_FreePool( &pool );
}

/* Many mixed blocks freed in a scrambled order leave no unit behind. */
TEST( ZoneAlloc, MixedSizesReturnEveryUnit )
{
	byte *pool = Mem_AllocPool( "mixed" );
	std::vector<byte *> blocks;
	uint32_t seed = 12345;

	for( int i = 0; i < 3000; i++ )
	{
		seed = seed * 1103515245u + 12345u;
		size_t size = 8 + ( seed >> 8 ) % 4088;
		byte *p = (byte *)Mem_Alloc( pool, size );
		ASSERT_TRUE( AllZero( p, size ));
		memset( p, 0x5A, size );
		blocks.push_back( p );
		if( i % 3 == 2 ) /* free an older one now and then, so holes appear */
		{
			size_t k = ( seed >> 4 ) % blocks.size();
			Mem_Free( blocks[k] );
			blocks.erase( blocks.begin() + (long)k );
		}
	}
	Mem_Check();

	uint32_t units = 0;
	for( byte *p : blocks )
		units += Units( Hdr( p )->size );
	uint32_t inuse = 0;
	for( memclump_t *c = P( pool )->clumpchain; c; c = c->chain )
		inuse += c->blocksinuse;
	EXPECT_EQ( inuse, units );

	for( size_t i = 0; i < blocks.size(); i += 2 )
		Mem_Free( blocks[i] );
	for( size_t i = 1; i < blocks.size(); i += 2 )
		Mem_Free( blocks[i] );
	EXPECT_EQ( P( pool )->clumpchain, nullptr );
	EXPECT_EQ( P( pool )->totalsize, 0u );
	EXPECT_EQ( P( pool )->realsize, sizeof( mempool_t ));
	Mem_FreePool( &pool );
}

TEST( ZoneRealloc, ResizeRules )
{
	byte *pool = Mem_AllocPool( "resize" );
	byte *other = Mem_AllocPool( "other" );
	byte *p = (byte *)Mem_Alloc( pool, 100 );

	memset( p, 0x11, 100 );
	EXPECT_EQ( Mem_Realloc( pool, p, 0 ), p );    /* size 0 frees nothing */
	EXPECT_EQ( Mem_Realloc( pool, p, 100 ), p );  /* own size */
	EXPECT_TRUE( Mem_IsAllocatedExt( pool, p ));

	/* grow across the clump limit: contents kept, the rest zero, old block gone */
	byte *g = (byte *)Mem_Realloc( pool, p, 5000 );
	ASSERT_NE( g, p );
	EXPECT_EQ( Hdr( g )->clump, nullptr );
	for( int i = 0; i < 100; i++ ) ASSERT_EQ( g[i], 0x11 ) << i;
	EXPECT_TRUE( AllZero( g + 100, 4900 ));
	EXPECT_FALSE( Mem_IsAllocatedExt( NULL, p ));
	EXPECT_EQ( P( pool )->totalsize, 5000u );

	/* shrink keeps the prefix */
	byte *s = (byte *)Mem_Realloc( pool, g, 10 );
	for( int i = 0; i < 10; i++ ) ASSERT_EQ( s[i], 0x11 ) << i;
	EXPECT_EQ( P( pool )->totalsize, 10u );

	/* the new block goes to the pool named, whichever held the old one */
	byte *m = (byte *)Mem_Realloc( other, s, 20 );
	EXPECT_EQ( Hdr( m )->pool, P( other ));
	EXPECT_EQ( P( pool )->totalsize, 0u );
	EXPECT_EQ( P( other )->totalsize, 20u );

	/* a NULL block is a plain allocation */
	void *fresh = Mem_Realloc( pool, NULL, 64 );
	EXPECT_TRUE( Mem_IsAllocatedExt( pool, fresh ));
	EXPECT_TRUE( AllZero( fresh, 64 ));

	Mem_FreePool( &pool );
	Mem_FreePool( &other );
}

TEST( ZonePool, EmptyKeepsThePoolFreeDropsIt )
{
	byte *a = Mem_AllocPool( "first" );
	byte *b = Mem_AllocPool( "second" );

	EXPECT_EQ( (byte *)P( b )->next, a ); /* newest first */
	for( size_t size : { 10, 4000, 4096, 70000 } )
		Mem_Alloc( a, size );

	Mem_EmptyPool( a );
	EXPECT_EQ( P( a )->chain, nullptr );
	EXPECT_EQ( P( a )->clumpchain, nullptr );
	EXPECT_EQ( P( a )->totalsize, 0u );
	EXPECT_EQ( P( a )->realsize, sizeof( mempool_t ));
	EXPECT_EQ( (byte *)P( b )->next, a ); /* still listed */
	void *p = Mem_Alloc( a, 10 );
	EXPECT_TRUE( Mem_IsAllocatedExt( a, p ));

	byte *copy = a;
	Mem_FreePool( &a );
	EXPECT_EQ( a, nullptr );
	EXPECT_EQ( P( b )->next, nullptr );
	EXPECT_FALSE( Mem_IsAllocatedExt( NULL, p ));

	Mem_FreePool( &a ); /* NULL handle: nothing */
	EXPECT_EXIT( _Mem_FreePool( &copy, "again.c", 5 ), testing::ExitedWithCode( 1 ),
		LiteralRegex( "Mem_FreePool: pool already free (freepool at again.c:5)" ));
	Mem_FreePool( &b );
}

TEST( ZonePool, NameIsCutAt63 )
{
	const std::string longname( 70, 'n' );
	byte *a = Mem_AllocPool( longname.c_str() );
	byte *b = Mem_AllocPool( NULL );

	EXPECT_EQ( std::string( P( a )->name ), longname.substr( 0, 63 ));
	EXPECT_STREQ( P( b )->name, "" );
	Mem_FreePool( &a );
	Mem_FreePool( &b );
}

TEST( ZonePool, IsAllocatedOnlyForLiveDataPointers )
{
	byte *a = Mem_AllocPool( "a" );
	byte *b = Mem_AllocPool( "b" );
	byte *pa = (byte *)Mem_Alloc( a, 40 );
	byte *pb = (byte *)Mem_Alloc( b, 5000 );
	byte *gone = (byte *)Mem_Alloc( a, 40 );
	Mem_Free( gone );

	struct row { byte *pool; void *ptr; bool expect; };
	const row rows[] = {
		{ a, pa, true }, { NULL, pa, true }, { NULL, pb, true }, { b, pb, true },
		{ b, pa, false }, { NULL, pa + 1, false }, { NULL, pb + 1, false },
		{ NULL, gone, false }, { NULL, NULL, false },
	};
	for( size_t i = 0; i < sizeof( rows ) / sizeof( rows[0] ); i++ )
		EXPECT_EQ( Mem_IsAllocatedExt( rows[i].pool, rows[i].ptr ), (qboolean)rows[i].expect ) << "row " << i;

	Mem_FreePool( &a );
	Mem_FreePool( &b );
}

/* Every damage report: what breaks the record, which call finds it, the exact text. */
TEST( ZoneDeathTest, DamageReportsNameBothSites )
{
	struct row { const char *what; void ( *run )( void ); const char *message; };
	static const char *longname; /* 200 bytes without a terminator in the first 128 */
	static char garbage[200];
	memset( garbage, 'g', sizeof( garbage ));
	longname = garbage;

	const row rows[] = {
		{ "overrun, then free", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			byte *p = (byte *)_Mem_Alloc( pool, 16, "alloc.c", 11 );
			p[16] = 0;
			_Mem_Free( p, "free.c", 22 );
		}, "Mem_Free: trashed header sentinel 2 (alloc at alloc.c:11, free at free.c:22)\n" },
		{ "overrun of a large block, then check", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			byte *p = (byte *)_Mem_Alloc( pool, 5000, "alloc.c", 11 );
			p[5000] = 0;
			_Mem_Check( "check.c", 33 );
		}, "Mem_CheckSentinels: trashed header sentinel 2 (block allocated at alloc.c:11, sentinel check at check.c:33)\n" },
		{ "underrun, then free", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			byte *p = (byte *)_Mem_Alloc( pool, 16, "alloc.c", 11 );
			p[-1] = 0;
			_Mem_Free( p, "free.c", 22 );
		}, "Mem_Free: trashed header sentinel 1 (alloc at alloc.c:11, free at free.c:22)\n" },
		{ "underrun, then check", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			byte *p = (byte *)_Mem_Alloc( pool, 16, "alloc.c", 11 );
			p[-2] = 0;
			_Mem_Check( "check.c", 33 );
		}, "Mem_CheckSentinels: trashed header sentinel 1 (block allocated at alloc.c:11, sentinel check at check.c:33)\n" },
		{ "unterminated file name", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			byte *p = (byte *)_Mem_Alloc( pool, 16, longname, 11 );
			p[16] = 0;
			_Mem_Free( p, "free.c", 22 );
		}, "Mem_Free: trashed header sentinel 2 (alloc at <corrupted>:11, free at free.c:22)\n" },
		{ "double free with live neighbours", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			_Mem_Alloc( pool, 16, "alloc.c", 1 );
			void *p = _Mem_Alloc( pool, 16, "alloc.c", 2 );
			_Mem_Alloc( pool, 16, "alloc.c", 3 );
			_Mem_Free( p, "free.c", 21 );
			_Mem_Free( p, "free.c", 22 );
		}, "Mem_Free: not allocated or double freed (free at free.c:22)\n" },
		{ "free of NULL", [] { _Mem_Free( NULL, "free.c", 22 ); },
		  "Mem_Free: data == NULL (called at free.c:22)\n" },
		{ "alloc from NULL pool", [] { _Mem_Alloc( NULL, 1, "alloc.c", 11 ); },
		  "Mem_Alloc: pool == NULL (alloc at alloc.c:11)\n" },
		{ "empty a NULL pool", [] { _Mem_EmptyPool( NULL, "empty.c", 44 ); },
		  "Mem_EmptyPool: pool == NULL (emptypool at empty.c:44)\n" },
		{ "request beyond the size fields", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			_Mem_Alloc( pool, (size_t)1 << 33, "alloc.c", 11 );
		}, "Mem_Alloc: out of memory (alloc at alloc.c:11)\n" },
		{ "pool sentinel 1, free pool", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			P( pool )->sentinel1 = 0;
			_Mem_FreePool( &pool, "free.c", 22 );
		}, "Mem_FreePool: trashed pool sentinel 1 (allocpool at make.c:3, freepool at free.c:22)\n" },
		{ "pool sentinel 2, empty pool", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			P( pool )->sentinel2 = 0;
			_Mem_EmptyPool( pool, "empty.c", 44 );
		}, "Mem_EmptyPool: trashed pool sentinel 2 (allocpool at make.c:3, emptypool at empty.c:44)\n" },
		{ "pool sentinel 2, check", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			P( pool )->sentinel2 = 0;
			_Mem_Check( "check.c", 33 );
		}, "Mem_CheckSentinelsGlobal: trashed pool sentinel 2 (allocpool at make.c:3, sentinel check at check.c:33)\n" },
		{ "clump sentinel 1, alloc", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			void *p = _Mem_Alloc( pool, 16, "alloc.c", 1 );
			Hdr( p )->clump->sentinel1 = 0;
			_Mem_Alloc( pool, 16, "alloc.c", 11 );
		}, "Mem_Alloc: trashed clump sentinel 1 (alloc at alloc.c:11)\n" },
		{ "clump sentinel 2, free", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			void *p = _Mem_Alloc( pool, 16, "alloc.c", 1 );
			Hdr( p )->clump->sentinel2 = 0;
			_Mem_Free( p, "free.c", 22 );
		}, "Mem_Free: trashed clump sentinel 2 (free at free.c:22)\n" },
		{ "clump sentinel 1, check", [] {
			byte *pool = _Mem_AllocPool( "t", "make.c", 3 );
			void *p = _Mem_Alloc( pool, 16, "alloc.c", 1 );
			Hdr( p )->clump->sentinel1 = 0;
			_Mem_Check( "check.c", 33 );
		}, "Mem_CheckClumpSentinels: trashed sentinel 1 (sentinel check at check.c:33)\n" },
	};

	for( const row &r : rows )
	{
		SCOPED_TRACE( r.what );
		EXPECT_EXIT( r.run(), testing::ExitedWithCode( 1 ), LiteralRegex( r.message ));
	}
}

/* "memlist": a byte change shows once; a second listing is the short form. */
TEST( ZoneReport, ListShowsChangeOnceAndBlocksAboveTheMinimum )
{
	byte *pool = Mem_AllocPool( "Listed Pool" );
	_Mem_Alloc( pool, 100, "small.c", 5 );
	_Mem_Alloc( pool, 3000, "big.c", 6 );

	PrintCapture capture;
	Mem_PrintList( 1000 );
	std::string first = capture.text();

	capture.clear();
	Mem_PrintList( 0 );
	std::string second = capture.text();

	EXPECT_NE( first.find( "memory pool list:" ), std::string::npos ) << first;
	char line[128];
	unsigned long actual = ( sizeof( mempool_t ) + sizeof( memclump_t ) + 1023 ) / 1024;
	snprintf( line, sizeof( line ), "    4k (%5luk actual) Listed Pool (^7+3100 byte change)\n", actual );
	EXPECT_NE( first.find( line ), std::string::npos ) << first;
	EXPECT_NE( first.find( "      3000 bytes allocated at big.c:6" ), std::string::npos ) << first;
	EXPECT_EQ( first.find( "small.c" ), std::string::npos ) << first;

	snprintf( line, sizeof( line ), "    4k (%5luk actual) Listed Pool\n", actual );
	EXPECT_NE( second.find( line ), std::string::npos ) << second;
	EXPECT_EQ( second.find( "byte change" ), std::string::npos ) << second;
	EXPECT_NE( second.find( "       100 bytes allocated at small.c:5" ), std::string::npos ) << second;
	Mem_FreePool( &pool );
}

TEST( ZoneReport, StatsCountPoolsAndSizes )
{
	byte *a = Mem_AllocPool( "a" );
	byte *b = Mem_AllocPool( "b" );
	Mem_Alloc( a, 1536 );
	Mem_Alloc( b, 5000 );

	PrintCapture capture;
	Mem_PrintStats();
	std::string out = capture.text();

	size_t real = 2 * sizeof( mempool_t ) + sizeof( memclump_t ) + H + 5000 + 4;
	char expect[64];
	Q_snprintf( expect, sizeof( expect ), "Total allocated size: ^1%s", Q_pretifymem( (double)real, 2 ));
	EXPECT_NE( out.find( "^32^7 memory pools, totalling: ^16.38 Kb" ), std::string::npos ) << out;
	EXPECT_NE( out.find( expect ), std::string::npos ) << out;
	Mem_FreePool( &a );
	Mem_FreePool( &b );
}
