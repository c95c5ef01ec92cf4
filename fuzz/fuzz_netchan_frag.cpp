/*
 * fuzz_netchan_frag.cpp - fragment collection and completion. Each record of
 * the input becomes one well-sequenced packet whose fragment headers (stream,
 * index, count, start, length) and data come from the record, so the fuzzer
 * spends its time on sets, counts, resends and delivery rather than on the
 * sequence test. Delivered files are offered to a hook that refuses them.
 */
#include "../tests/unit/support/net_chan_support.cpp"
#include "netadr.h"
#include "orvo_limits.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

static netchan_t fuzzchan;

static qboolean RefuseFile( netchan_t *, const char *, int )
{
	return false;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size )
{
	static byte packet[NET_MAX_MESSAGE];
	netadr_t adr = {};
	size_t pos = 0;
	int sequence = 1;

	NetchanTestStart();
	Netchan_SetFileHooks( RefuseFile, NULL );
	adr.type = NA_LOOPBACK;
	Netchan_Setup( NS_SERVER, &fuzzchan, adr, 0 );

	/* record: flags, index, count, start, length (bytes), then length bytes of data */
	while( pos + 5 <= size )
	{
		int flags = data[pos], index = data[pos + 1], count = data[pos + 2];
		int start = data[pos + 3], len = data[pos + 4];
		sizebuf_t bf;
		int stream = flags & 1;

		pos += 5;
		if( (size_t)len > size - pos )
			len = (int)( size - pos );

		BF_InitExt( &bf, "FuzzPacket", packet, sizeof( packet ), -1 );
		BF_WriteLong( &bf, sequence++ | ( 1 << 30 ) | ( 1u << 31 ));
		BF_WriteLong( &bf, 0 );
		BF_WriteWord( &bf, 0 );
		for( int i = 0; i < MAX_STREAMS; i++ )
		{
			if( i != stream )
			{
				BF_WriteByte( &bf, 0 );
				continue;
			}
			BF_WriteByte( &bf, 1 );
			BF_WriteLong( &bf, ( index << 16 ) | (( flags & 2 ) ? count | 0x100 : count ));
			BF_WriteLong( &bf, ( flags & 4 ) ? start : 0 );
			BF_WriteLong( &bf, len * 8 );
		}
		BF_WriteBytes( &bf, data + pos, len );
		BF_WriteByte( &bf, svc_nop );
		pos += len;

		memcpy( net_message_buffer, packet, BF_GetNumBytesWritten( &bf ));
		net_from = adr;
		BF_InitExt( &net_message, "NetMessage", net_message_buffer, BF_GetNumBytesWritten( &bf ), -1 );
		Netchan_Process( &fuzzchan, &net_message );

		if(( flags & 8 ) && Netchan_IncomingReady( &fuzzchan ))
		{
			if( Netchan_CopyNormalFragments( &fuzzchan, &net_message ))
			{
				if( BF_GetNumBitsWritten( &net_message ) > NET_MAX_MESSAGE * 8 )
					__builtin_trap();
			}
			Netchan_CopyFileFragments( &fuzzchan, &net_message );
		}
	}
	Netchan_Clear( &fuzzchan );
	return 0;
}
