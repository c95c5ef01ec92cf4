/*
 * fuzz_netchan_process.cpp - hostile packets into a net channel. The first
 * byte picks the side and compression; the rest is a run of datagrams, each
 * a 16-bit little-endian length and its bytes. Completed sets are delivered
 * as the server would; no file is ever stored (no accept hook).
 */
#include "../tests/unit/support/net_chan_support.cpp"

static netchan_t fuzzchan;

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size )
{
	netadr_t adr = {};
	size_t pos = 1;

	if( size < 1 )
		return 0;
	NetchanTestStart();

	adr.type = NA_LOOPBACK;
	Netchan_Setup(( data[0] & 2 ) ? NS_CLIENT : NS_SERVER, &fuzzchan, adr, 0 );
	fuzzchan.compress = ( data[0] & 1 ) ? true : false;

	const uint8_t *rec;
	size_t len;
	while( NetchanTestNextRecord( data, size, &pos, &rec, &len ))
	{
		memcpy( net_message_buffer, rec, len );

		net_from = adr;
		BF_InitExt( &net_message, "NetMessage", net_message_buffer, (int)len, -1 );
		if( Netchan_Process( &fuzzchan, &net_message ))
		{
			while( BF_GetNumBitsLeft( &net_message ) >= 8 && !BF_CheckOverflow( &net_message ))
				BF_ReadByte( &net_message );
		}
		if( Netchan_IncomingReady( &fuzzchan ))
		{
			if( Netchan_CopyNormalFragments( &fuzzchan, &net_message ))
				BF_Clear( &net_message );
			Netchan_CopyFileFragments( &fuzzchan, &net_message );
		}
	}
	Netchan_Clear( &fuzzchan );
	return 0;
}
