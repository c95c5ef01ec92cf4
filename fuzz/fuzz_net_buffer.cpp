// Bit-buffer reads driven by the input: the input is both the message (in a
// heap block of exactly its size, so any read past it is caught) and the
// script of reads, widths and excisions applied to it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size )
{
	if( size < 2 || size > 4096 )
		return 0;

	BF_InitMasks();

	byte *mem = (byte *)malloc( size );
	memcpy( mem, data, size );

	sizebuf_t bf;
	/* the first byte trims the limit into the last byte, as a datagram's bit count may */
	int bits = (int)size * 8 - ( data[0] & 7 );
	BF_InitExt( &bf, "fuzz", mem, (int)size, bits );

	for( size_t op = 1; op < size && op < 512; op++ )
	{
		int arg = data[( op * 7 ) % size];
		float f[3];
		byte out[64];

		switch( data[op] % 16 )
		{
		case 0: BF_ReadOneBit( &bf ); break;
		case 1: BF_ReadUBitLong( &bf, 1 + arg % 32 ); break;
		case 2: BF_ReadSBitLong( &bf, 2 + arg % 31 ); break;
		case 3: BF_ReadBitLong( &bf, 1 + arg % 32, arg & 1 ); break;
		case 4: BF_ReadChar( &bf ); BF_ReadByte( &bf ); break;
		case 5: BF_ReadShort( &bf ); BF_ReadWord( &bf ); break;
		case 6: BF_ReadLong( &bf ); break;
		case 7: BF_ReadFloat( &bf ); BF_ReadBitFloat( &bf ); break;
		case 8: BF_ReadBitAngle( &bf, 1 + arg % 32 ); break;
		case 9: BF_ReadCoord( &bf ); BF_ReadVec3Coord( &bf, f ); break;
		case 10: BF_ReadBits( &bf, out, arg % ( 8 * (int)sizeof( out ) + 1 ) ); break;
		case 11: BF_ReadBytes( &bf, out, arg % ( (int)sizeof( out ) + 1 ) ); break;
		case 12:
		{
			const char *s = BF_ReadStringExt( &bf, arg & 1 );
			if( strlen( s ) >= BF_MAX_STRING || strchr( s, '%' ) )
				abort();
			break;
		}
		case 13: BF_SeekToBit( &bf, ( arg * 37 ) % ( bits + 16 ) ); break;
		case 14:
		{
			/* a peer-controlled stretch: in range or refused, never outside the memory */
			int start = ( (int)data[op] * 131 + arg ) % ( bits + 8 ) - 4;
			int len = ( arg * 17 ) % ( bits + 8 ) - 4;
			BF_ExciseBits( &bf, start, len );
			break;
		}
		default: BF_CheckOverflow( &bf ); break;
		}

		if( bf.iCurBit < 0 )
			abort();
		if( bf.nDataBits < 0 || bf.nDataBits > (int)size * 8 )
			abort();
	}

	free( mem );
	return 0;
}
