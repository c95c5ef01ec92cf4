/*
 * fuzz_netchan_frag.cpp - fragment collection and completion. Each record of
 * the input becomes one well-sequenced packet whose fragment headers (stream,
 * index, count, start, length) and data come from the record, so the fuzzer
 * spends its time on sets, counts, resends and delivery rather than on the
 * sequence test. Delivered files are offered to a hook that refuses them.
 * The plain list reassembly takes the same fragments: any difference in what
 * is refused, held or delivered stops the run.
 */
#include "../tests/unit/support/net_chan_support.cpp"
#include "../tests/unit/support/net_frag_ref.cpp"
#include "netadr.h"
#include "orvo_limits.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

static netchan_t fuzzchan;
static fragref_s fuzzref;

static qboolean RefuseFile(netchan_t *, const char *, int)
{
	return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static byte packet[NET_MAX_MESSAGE];
	netadr_t adr = {};
	size_t pos = 0;
	int sequence = 1;

	NetchanTestStart();
	Netchan_SetFileHooks(RefuseFile, NULL);
	adr.type = NA_LOOPBACK;
	Netchan_Setup(NS_SERVER, &fuzzchan, adr, 0);
	fuzzref = fragref_s();

	/* record: flags, index, count, start, length (bytes), then length bytes of data */
	while (pos + 5 <= size)
	{
		int flags = data[pos], index = data[pos + 1], count = data[pos + 2];
		int start = data[pos + 3], len = data[pos + 4];
		sizebuf_t bf;
		int stream = flags & 1;

		pos += 5;
		if ((size_t)len > size - pos)
			len = (int)(size - pos);

		BF_InitExt(&bf, "FuzzPacket", packet, sizeof(packet), -1);
		BF_WriteLong(&bf, sequence++ | (1 << 30) | (1u << 31));
		BF_WriteLong(&bf, 0);
		BF_WriteWord(&bf, 0);
		for (int i = 0; i < MAX_STREAMS; i++)
		{
			if (i != stream)
			{
				BF_WriteByte(&bf, 0);
				continue;
			}
			BF_WriteByte(&bf, 1);
			BF_WriteLong(&bf, (index << 16) | ((flags & 2) ? count | 0x100 : count));
			BF_WriteLong(&bf, (flags & 4) ? start : 0);
			BF_WriteLong(&bf, len * 8);
		}
		int payload = BF_GetNumBytesWritten(&bf);
		BF_WriteBytes(&bf, data + pos, len);
		BF_WriteByte(&bf, svc_nop);
		pos += len;

		/* what the plain reassembly makes of it: the region must lie in the payload */
		dword id = ((dword)index << 16) | (dword)((flags & 2) ? count | 0x100 : count);
		int fstart = (flags & 4) ? start : 0, fbits = len * 8;
		bool want = fstart + fbits <= (len + 1) * 8;
		if (want && id)
			want = FragRef_Check(&fuzzref, stream, id, fbits) == FRAGREF_TAKEN;
		if (want && id)
		{
			static byte frag[FRAGMENT_MAX_SIZE + 256];
			memset(frag, 0, sizeof(frag));
			for (int b = 0; b < fbits; b++)
			{
				int at = payload * 8 + fstart + b;
				if ((packet[at >> 3] >> (at & 7)) & 1)
					frag[b >> 3] |= (byte)(1u << (b & 7));
			}
			FragRef_Accept(&fuzzref, stream, id, frag, fbits);
		}

		memcpy(net_message_buffer, packet, BF_GetNumBytesWritten(&bf));
		net_from = adr;
		BF_InitExt(&net_message, "NetMessage", net_message_buffer, BF_GetNumBytesWritten(&bf), -1);
		bool got = Netchan_Process(&fuzzchan, &net_message) != 0;

		std::string why;
		if (got != want || !FragRef_MatchesFragment(&fuzzref, &fuzzchan, stream, id, &why))
			__builtin_trap();

		if ((flags & 8) && Netchan_IncomingReady(&fuzzchan))
		{
			std::vector<byte> wanted;
			int wantbits = 0;
			bool ready = FragRef_TakeNormal(&fuzzref, &wanted, &wantbits);

			if ((Netchan_CopyNormalFragments(&fuzzchan, &net_message) != 0) != ready)
				__builtin_trap();
			if (ready)
			{
				if (BF_GetNumBitsWritten(&net_message) != wantbits || BF_GetNumBitsWritten(&net_message) > NET_MAX_MESSAGE * 8)
					__builtin_trap();
				for (int b = 0; b < wantbits; b++)
				{
					if (((net_message_buffer[b >> 3] ^ wanted[b >> 3]) >> (b & 7)) & 1)
						__builtin_trap();
				}
			}
			/* every file set is refused, and a refused one is flushed */
			Netchan_CopyFileFragments(&fuzzchan, &net_message);
			if (fuzzref.ready[FRAG_FILE_STREAM])
				FragRef_Drop(&fuzzref, FRAG_FILE_STREAM);
		}
	}
	std::string why;
	if (!FragRef_Matches(&fuzzref, &fuzzchan, &why))
		__builtin_trap();
	Netchan_Clear(&fuzzchan);
	return 0;
}
