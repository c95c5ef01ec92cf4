/*
 * net_chan.cpp - the sequenced net channel: packet headers, acknowledgement
 * and the reliable toggle, rate and choke, flow statistics, connectionless
 * packets and split packets. Every header field from the peer is checked
 * before any channel state changes; a refused packet changes nothing.
 * Fragment sets and file transfer live in net_frag.cpp.
 */
#include "netchan.h"
#include "com_state.h"
#include "crtlib.h"
#include "random.h"
#include "system.h"
#include "zone.h"
#include "net_huff.h"
#include "net_peermsg.h"

#define SEQUENCE_MASK       0x3FFFFFFFu
#define FLAG_FRAGMENTS      (1u << 30)
#define FLAG_RELIABLE       (1u << 31)
#define NET_MAX_UDP_PAYLOAD 65507 /* largest IPv4 datagram a socket takes */
#define NETCHAN_MAX_HEADER  36    /* words, qport and two fragment headers */
#define NC_MIN(a, b)        ((a) < (b) ? (a) : (b))
#define NC_MAX(a, b)        ((a) > (b) ? (a) : (b))

int net_drop;
byte *net_mempool;

convar_t *net_blocksize;
convar_t *net_drawslider;
static convar_t *net_showpackets;
static convar_t *net_chokeloopback;
static convar_t *net_showdrop;
static convar_t *net_speeds;
static convar_t *net_qport;

void Netchan_Init(void)
{
	int port = Com_RandomLong(1, 65535);

	net_showpackets = Cvar_Get("net_showpackets", "0", 0, "show network packets");
	net_chokeloopback = Cvar_Get("net_chokeloop", "0", 0, "apply bandwidth choke to loopback packets");
	net_drawslider = Cvar_Get("net_drawslider", "0", CVAR_ARCHIVE, "draw completion slider during signon");
	net_blocksize = Cvar_Get("net_blocksize", "1024", 0, "network file fragmentation block size");
	net_showdrop = Cvar_Get("net_showdrop", "0", 0, "show packets that are dropped");
	net_speeds = Cvar_Get("net_speeds", "0", CVAR_ARCHIVE, "show network packets");
	net_qport = Cvar_Get("net_qport", va("%i", port), CVAR_INIT, "current netport");

	if (!net_mempool) /* a change of game runs the start-up again in this process */
		net_mempool = Mem_AllocPool("Network Pool");

	Huff_Init();
	BF_InitMasks();
}

void Netchan_Shutdown(void)
{
	if (net_mempool)
		Mem_FreePool(&net_mempool);
	net_mempool = NULL;
}

/* the text of an address for a message; formatted only when one is printed */
static const char *Netchan_AdrName(const netadr_t adr)
{
	const char *s = NET_AdrToString(adr);
	return s ? s : "unknown";
}

const char *Netchan_PeerName(const netchan_t *chan)
{
	return Netchan_AdrName(chan->remote_address);
}

static qboolean Netchan_ShowDrop(void)
{
	return net_showdrop && net_showdrop->value != 0.0f;
}

static int Netchan_ShowPackets(void)
{
	return net_showpackets ? net_showpackets->integer : 0;
}

void Netchan_Clear(netchan_t *chan)
{
	int i;

	Netchan_ClearFragments(chan);
	chan->reliable_length = 0;
	for (i = 0; i < MAX_STREAMS; i++)
	{
		chan->reliable_fragid[i] = 0;
		chan->reliable_fragment[i] = 0;
		chan->incomingready[i] = false;
		chan->fragbufcount[i] = 0;
		chan->frag_startpos[i] = 0;
		chan->frag_length[i] = 0;
	}
	chan->cleartime = 0.0;
	memset(chan->flow, 0, sizeof(chan->flow));
}

void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int qport)
{
	Netchan_Clear(chan);
	memset(chan, 0, sizeof(*chan));

	chan->sock = sock;
	chan->remote_address = adr;
	chan->qport = qport;
	chan->last_received = com.realtime;
	chan->connect_time = com.realtime;
	chan->outgoing_sequence = 1;
	chan->rate = NETCHAN_DEFAULT_RATE;
	chan->compress = false;
	BF_InitExt(&chan->message, "NetData", chan->message_buf, sizeof(chan->message_buf), -1);
}

qboolean Netchan_CanPacket(netchan_t *chan)
{
	if (NET_IsLocalAddress(chan->remote_address) && !(net_chokeloopback && net_chokeloopback->value != 0.0f))
	{
		chan->cleartime = com.realtime;
		return true;
	}
	return chan->cleartime < com.realtime;
}

qboolean Netchan_IncomingReady(netchan_t *chan)
{
	int i;

	for (i = 0; i < MAX_STREAMS; i++)
	{
		if (chan->incomingready[i])
			return true;
	}
	return false;
}

/*
 * Rates over the 15 samples before the newest one; recomputed at most every
 * 0.1 s per direction so that a burst of packets costs nothing extra.
 */
void Netchan_UpdateFlow(netchan_t *chan)
{
	int i, j;

	if (!chan)
		return;

	for (i = 0; i < MAX_FLOWS; i++)
	{
		flow_t *flow = &chan->flow[i];
		int newest = (flow->current - 1) & (MAX_LATENT - 1);
		int oldest = (flow->current - 16) & (MAX_LATENT - 1);
		float faccumulatedtime;
		int bytes = 0;

		if ((com.realtime - flow->nextcompute) < 0.1)
			continue;
		flow->nextcompute = com.realtime + 0.1;

		for (j = 2; j <= 16; j++)
			bytes += flow->stats[(flow->current - j) & (MAX_LATENT - 1)].size;

		faccumulatedtime = (float)(flow->stats[newest].time - flow->stats[oldest].time);
		if (faccumulatedtime != 0.0f)
			flow->kbytespersec = (float)bytes / faccumulatedtime / 1024.0f;
		else
			flow->kbytespersec = 0.0f;
		flow->avgkbytespersec = flow->avgkbytespersec * (2.0f / 3.0f) + flow->kbytespersec * (1.0f / 3.0f);
	}
}

static void Netchan_AddFlowSample(netchan_t *chan, int direction, int bytes)
{
	flow_t *flow = &chan->flow[direction];
	flowstats_t *stat = &flow->stats[flow->current & (MAX_LATENT - 1)];

	stat->size = bytes + NETCHAN_UDP_OVERHEAD;
	stat->time = com.realtime;
	flow->totalbytes += stat->size;
	flow->current++;
	Netchan_UpdateFlow(chan);
}

void Netchan_ReportFlow(netchan_t *chan)
{
	char incoming[64];

	Assert(chan);
	if (!chan)
		return; /* only while a fatal error is being handled */
	/* Q_pretifymem formats into a shared buffer: keep the first text */
	Q_strncpy(incoming, Q_pretifymem((float)chan->flow[FLOW_INCOMING].totalbytes, 3), sizeof(incoming));
	MsgDev(D_INFO, "Signon network traffic:  %s from server, %s to server\n", incoming,
		Q_pretifymem((float)chan->flow[FLOW_OUTGOING].totalbytes, 3));
}

void Netchan_OutOfBand(int net_socket, netadr_t adr, int length, byte *data)
{
	static byte send_buf[NET_MAX_MESSAGE]; /* "SequencePacket"; the host thread only */
	sizebuf_t send;

	BF_InitExt(&send, "SequencePacket", send_buf, sizeof(send_buf), -1);
	BF_WriteLong(&send, NET_HEADER_OUTOFBAND);
	if (length > 0 && data)
		BF_WriteBytes(&send, data, length);

	if (BF_CheckOverflow(&send))
	{
		MsgDev(D_ERROR, "Netchan_OutOfBand: %i bytes to %s do not fit a packet\n", length, NET_AdrToString(adr));
		return;
	}
	NET_SendPacket((netsrc_t)net_socket, BF_GetNumBytesWritten(&send), BF_GetData(&send), adr);
}

void Netchan_OutOfBandPrint(int net_socket, netadr_t adr, const char *format, ...)
{
	/* the text is formatted straight behind the header: no second copy. It
	   stays within 4095 characters, so it always fits a packet */
	char packet[4 + 4096];
	va_list argptr;

	va_start(argptr, format);
	Q_vsnprintf(packet + 4, sizeof(packet) - 4, format, argptr);
	va_end(argptr);

	memset(packet, 0xFF, 4); /* the out-of-band header, -1 */
	NET_SendPacket((netsrc_t)net_socket, 4 + Q_strlen(packet + 4), packet, adr);
}

/*
 * The largest datagram the channel can deliver. Split channels are bounded by
 * the 8-bit part count and the receiver's 80000-byte reassembly slot; whole
 * datagrams by the socket (or the loopback slot).
 */
static int Netchan_MaxDatagram(const netchan_t *chan)
{
	if (chan->split && chan->maxpacket > NETSPLIT_HEADER_SIZE)
	{
		int64_t parts = (int64_t)NETSPLIT_MAX_PARTS * (chan->maxpacket - NETSPLIT_HEADER_SIZE);
		return (int)NC_MIN(parts, (int64_t)NET_MAX_MESSAGE);
	}
	if (chan->remote_address.type == NA_LOOPBACK)
		return NET_MAX_MESSAGE;
	return NET_MAX_UDP_PAYLOAD;
}

/*
 * Queued reliable data above this size goes out as fragments instead of one
 * block. Compression can make a payload longer, so compressed channels keep
 * half the room in reserve; a packet that still does not fit is refused at
 * send time and the channel is marked overflowed.
 */
static int Netchan_MaxReliableBlock(const netchan_t *chan)
{
	int room = Netchan_MaxDatagram(chan);

	if (chan->compress || (chan->split && chan->splitcompress))
		room = NC_MIN(room, HUFF_MAX_PAYLOAD) / 2;
	return room - NETCHAN_MAX_HEADER - NETCHAN_MIN_DATAGRAM;
}

/* the room for header and payload before compression */
static int Netchan_MaxPayload(const netchan_t *chan, int hdrsize)
{
	int room = Netchan_MaxDatagram(chan);

	if (chan->compress)
		room = NC_MIN(room, hdrsize + HUFF_MAX_PAYLOAD);
	return room;
}

/*
 * Sends the parts of a long datagram. Fails without sending anything when the
 * message cannot be described by the split header: more than 255 parts, more
 * than the receiver's 80000 bytes, or too long to compress.
 */
static qboolean NetSplit_Send(netsrc_t sock, size_t length, byte *data, netadr_t to, unsigned int maxpacket, unsigned int id, qboolean compress)
{
	static byte packet[NET_MAX_MESSAGE + NETSPLIT_HEADER_SIZE];
	size_t partsize, count, index;
	sizebuf_t send;

	if (maxpacket <= NETSPLIT_HEADER_SIZE || length == 0)
	{
		MsgDev(D_ERROR, "NetSplit_SendLong: maxpacket %u leaves no room for data\n", maxpacket);
		return false;
	}

	if (compress)
	{
		/* coded in a copy: the caller's bytes stay as they were */
		static byte coded[NET_MAX_MESSAGE];

		if (length > HUFF_MAX_PAYLOAD)
		{
			MsgDev(D_ERROR, "NetSplit_SendLong: %zu bytes are too long to compress\n", length);
			return false;
		}
		memcpy(coded, data, length);
		if (!Huff_CompressData(coded, &length, sizeof(coded)))
			return false;
		data = coded;
	}

	partsize = maxpacket - NETSPLIT_HEADER_SIZE;
	count = (length - 1) / partsize + 1;
	if (length > NET_MAX_MESSAGE || count > NETSPLIT_MAX_PARTS)
	{
		MsgDev(D_ERROR, "NetSplit_SendLong: %zu bytes need %zu parts of %zu, at most %d are possible\n",
			length, count, partsize, NETSPLIT_MAX_PARTS);
		return false;
	}

	for (index = 0; index < count; index++)
	{
		size_t offset = index * partsize;
		size_t size = NC_MIN(partsize, length - offset);

		BF_InitExt(&send, "NetSplit", packet, sizeof(packet), -1);
		BF_WriteLong(&send, NET_HEADER_SPLITPACKET);
		BF_WriteLong(&send, (int)length);
		BF_WriteLong(&send, (int)partsize);
		BF_WriteLong(&send, (int)id);
		BF_WriteByte(&send, (int)count);
		BF_WriteByte(&send, (int)index);
		BF_WriteBytes(&send, data + offset, (int)size);
		NET_SendPacket(sock, BF_GetNumBytesWritten(&send), BF_GetData(&send), to);
	}
	return true;
}

void NetSplit_SendLong(netsrc_t sock, size_t length, void *data, netadr_t to, unsigned int maxpacket, unsigned int id, qboolean compress)
{
	NetSplit_Send(sock, length, (byte *)data, to, maxpacket, id, compress);
}

static qboolean NetSplit_PartSeen(const netsplit_chain_packet_t *p, int index)
{
	return (p->recieved_v[index >> 5] >> (index & 31)) & 1;
}

qboolean NetSplit_GetLong(netsplit_t *ns, netadr_t *from, byte *data, size_t *length, qboolean decompress)
{
	netsplit_chain_packet_t *p;
	int total, partsize, count, index, expected, bytes;
	dword id;
	sizebuf_t msg;
	size_t final;

	if (*length <= NETSPLIT_HEADER_SIZE)
		return false;

	BF_InitExt(&msg, "NetSplit", data, (int)NC_MIN(*length, (size_t)NETSPLIT_HEADER_SIZE), -1);
	BF_ReadLong(&msg); /* the signature, tested by the caller */
	total = BF_ReadLong(&msg);
	partsize = BF_ReadLong(&msg);
	id = (dword)BF_ReadLong(&msg);
	count = BF_ReadByte(&msg);
	index = BF_ReadByte(&msg);
	bytes = (int)(*length - NETSPLIT_HEADER_SIZE);

	if (total <= 0 || total > NET_MAX_MESSAGE)
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_BOUNDS, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: packet out fo bounds from %s (length %d)\n", Netchan_AdrName(*from), total);
		return false;
	}
	if (partsize <= 0 || partsize > NET_MAX_MESSAGE || count == 0 || count != (total - 1) / partsize + 1)
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_HEADER, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: bad split header from %s (length %d, part size %d, count %d)\n", Netchan_AdrName(*from), total, partsize, count);
		return false;
	}
	if (index >= count)
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_BOUNDS, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: packet out fo bounds from %s (part %d index %d)\n", Netchan_AdrName(*from), count, index);
		return false;
	}
	expected = (index < count - 1) ? partsize : total - index * partsize;
	if (bytes != expected)
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_SIZE, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: part %d from %s holds %d bytes, not %d\n", index, Netchan_AdrName(*from), bytes, expected);
		return false;
	}

	p = &ns->packets[id % NETSPLIT_BACKUP];
	if (p->count == 0 || p->id != id)
	{
		if (p->count != 0 && p->received < p->count && NET_PeerMessageAllowed(from, NETPM_SPLIT_LOST, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: lost packet %d\n", (int)p->id);
		p->id = id;
		p->count = count;
		p->length = total;
		p->partsize = partsize;
		p->received = 0;
		memset(p->recieved_v, 0, sizeof(p->recieved_v));
	}
	else if (p->count != count || p->length != total || p->partsize != partsize)
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_MISMATCH, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: part of message %d from %s disagrees with its other parts\n", (int)id, Netchan_AdrName(*from));
		return false;
	}

	if (NetSplit_PartSeen(p, index))
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_DUP, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: dup packet from %s\n", Netchan_AdrName(*from));
		return false;
	}
	p->recieved_v[index >> 5] |= 1u << (index & 31);
	p->received++;
	memcpy(p->data + index * partsize, data + NETSPLIT_HEADER_SIZE, bytes);

	if (p->received != p->count)
	{
		*length = (size_t)partsize + NETSPLIT_HEADER_SIZE;
		return false;
	}

	ns->total_received += (uint64_t)p->length;
	final = (size_t)p->length;
	if (decompress && !Huff_DecompressData(p->data, &final, sizeof(p->data)))
	{
		if (NET_PeerMessageAllowed(from, NETPM_SPLIT_EXPAND, D_WARN))
			MsgDev(D_WARN, "NetSplit_GetLong: message %d from %s does not expand\n", (int)id, Netchan_AdrName(*from));
		p->count = 0;
		return false;
	}
	ns->total_received_uncompressed += final;
	memcpy(data, p->data, final);
	*length = final;
	p->count = 0; /* the slot is free for the next message */
	return true;
}

/* total bits of a fragment once its file bytes are loaded */
int Netchan_FragmentBits(fragbuf_t *frag)
{
	int bytes = BF_GetNumBytesWritten(&frag->frag_message);

	if (frag->isfile && !frag->isbuffer)
		bytes += frag->size;
	return bytes * 8;
}

/* appends whole bytes of a fragment to the reliable block */
static int Netchan_AppendFragment(netchan_t *chan, fragbuf_t *frag)
{
	sizebuf_t block;
	int bits = BF_GetNumBytesWritten(&frag->frag_message) * 8;

	BF_StartWriting(&block, chan->reliable_buf, sizeof(chan->reliable_buf), chan->reliable_length, -1);
	BF_WriteBits(&block, BF_GetData(&frag->frag_message), bits);
	chan->reliable_length += bits;
	return bits;
}

/*
 * Composes a new reliable block from the queued data and the head fragment
 * of each stream. Returns true when the block holds anything.
 */
static qboolean Netchan_ComposeBlock(netchan_t *chan)
{
	qboolean regular, frag[MAX_STREAMS];
	int i, bytes;

	Netchan_FragSend(chan);

	bytes = BF_GetNumBytesWritten(&chan->message);
	regular = bytes > 0;

	if (regular && chan->fragbufs[FRAG_NORMAL_STREAM])
	{
		/* queued data may not overtake the fragments before it */
		regular = false;
		if (bytes > NETCHAN_FRAGMENT_THRESHOLD)
		{
			Netchan_CreateFragments_(false, chan, &chan->message);
			BF_Clear(&chan->message);
		}
	}
	else if (regular && bytes > Netchan_MaxReliableBlock(chan))
	{
		/* one datagram cannot carry it: send it as fragments, never resend it for ever */
		Netchan_CreateFragments_(false, chan, &chan->message);
		BF_Clear(&chan->message);
		Netchan_FragSend(chan);
		regular = false;
	}

	for (i = 0; i < MAX_STREAMS; i++)
	{
		frag[i] = chan->fragbufs[i] != NULL;
		chan->reliable_fragment[i] = 0;
		chan->reliable_fragid[i] = 0;
		chan->frag_startpos[i] = 0;
		chan->frag_length[i] = 0;
	}

	if (!regular && !frag[0] && !frag[1])
		return false;

	chan->reliable_sequence ^= 1;

	if (regular)
	{
		memcpy(chan->reliable_buf, BF_GetData(&chan->message), bytes);
		chan->reliable_length = BF_GetNumBitsWritten(&chan->message);
		BF_Clear(&chan->message);
		/* only used when a fragment fits behind, which keeps it below 9600 */
		chan->frag_startpos[0] = chan->frag_startpos[1] = (short)NC_MIN(chan->reliable_length, 32767);
	}

	for (i = 0; i < MAX_STREAMS; i++)
	{
		fragbuf_t *pbuf = chan->fragbufs[i];

		if (!frag[i] || !pbuf)
			continue;
		if (chan->reliable_length + Netchan_FragmentBits(pbuf) + 7 > NETCHAN_MAX_BLOCK_BITS)
			continue; /* waits for a later block */

		if (pbuf->isfile && !pbuf->isbuffer && !Netchan_LoadFileFragment(pbuf))
		{
			MsgDev(D_ERROR, "Netchan_Transmit: can't read %s, its transfer to %s is abandoned\n", pbuf->filename, Netchan_PeerName(chan));
			Netchan_ClearFragbufs(&chan->fragbufs[i]);
			chan->fragbufcount[i] = 0;
			continue;
		}

		chan->reliable_fragid[i] = ((dword)pbuf->bufferid << 16) | (chan->fragbufcount[i] & 0xFFFF);
		chan->frag_length[i] = (short)Netchan_AppendFragment(chan, pbuf);
		Netchan_UnlinkFragment(pbuf, &chan->fragbufs[i]);
		chan->reliable_fragment[i] = 1;
		if (i == FRAG_NORMAL_STREAM)
			chan->frag_startpos[1] += chan->frag_length[0];
	}

	if (chan->reliable_length > 0)
		return true;
	/* a file whose read failed left nothing: the toggle must stay with the peer's */
	chan->reliable_sequence ^= 1;
	return false;
}

/*
 * Writes the datagram into buf and returns its length before compression;
 * hdrsize receives the header length. No channel state changes here, so a
 * datagram that cannot be sent can be assembled again without its
 * unreliable part.
 */
static int Netchan_Assemble(netchan_t *chan, sizebuf_t *send, qboolean send_reliable, const byte *data, int length, int *hdrsize)
{
	dword w1, w2;
	int i;

	w1 = ((dword)chan->outgoing_sequence & SEQUENCE_MASK) | (send_reliable ? FLAG_RELIABLE : 0);
	if (send_reliable && (chan->reliable_fragment[0] || chan->reliable_fragment[1]))
		w1 |= FLAG_FRAGMENTS;
	w2 = ((dword)chan->incoming_sequence & ~FLAG_RELIABLE) | (chan->incoming_reliable_sequence ? FLAG_RELIABLE : 0);

	BF_WriteLong(send, (int)w1);
	BF_WriteLong(send, (int)w2);
	if (chan->sock == NS_CLIENT)
		BF_WriteWord(send, net_qport ? net_qport->integer : 0);

	if (w1 & FLAG_FRAGMENTS)
	{
		for (i = 0; i < MAX_STREAMS; i++)
		{
			if (chan->reliable_fragment[i])
			{
				BF_WriteByte(send, 1);
				BF_WriteLong(send, (int)chan->reliable_fragid[i]);
				BF_WriteLong(send, chan->frag_startpos[i]);
				BF_WriteLong(send, chan->frag_length[i]);
			}
			else
				BF_WriteByte(send, 0);
		}
	}
	*hdrsize = BF_GetNumBytesWritten(send);

	if (send_reliable)
		BF_WriteBits(send, chan->reliable_buf, chan->reliable_length);

	if (length > 0 && data)
	{
		int room = Netchan_MaxPayload(chan, *hdrsize) * 8 - BF_GetNumBitsWritten(send);

		if (length > room)
			MsgDev(D_WARN, "Netchan_Transmit: unreliable message overflow\n");
		else
			BF_WriteBits(send, data, length);
	}

	while (BF_GetNumBytesWritten(send) < NETCHAN_MIN_DATAGRAM)
		BF_WriteByte(send, svc_nop);

	/* the assembly area is reused without clearing: the last byte's spare bits go out as zero */
	if (BF_GetNumBitsWritten(send) & 7)
		send->pData[BF_GetNumBitsWritten(send) >> 3] &= (byte)((1u << (BF_GetNumBitsWritten(send) & 7)) - 1);

	return BF_GetNumBytesWritten(send);
}

/* sends a finished datagram whole or in parts; false when it cannot go out */
static qboolean Netchan_SendDatagram(netchan_t *chan, byte *buf, int size)
{
	if (chan->split && chan->maxpacket > NETSPLIT_HEADER_SIZE && (dword)size > chan->maxpacket)
	{
		if (!NetSplit_Send(chan->sock, size, buf, chan->remote_address, chan->maxpacket, chan->splitid, chan->splitcompress))
			return false;
		chan->splitid++; /* every split message goes out under a new id */
		return true;
	}

	if (size > Netchan_MaxDatagram(chan))
		return false;
	NET_SendPacket(chan->sock, size, buf, chan->remote_address);
	return true;
}

void Netchan_TransmitBits(netchan_t *chan, int length, byte *data)
{
	static byte send_buf[NETCHAN_MAX_DATAGRAM]; /* "NetSend"; the host thread only */
	sizebuf_t send;
	qboolean send_reliable, sent = false;
	int attempt, hdrsize = 0, uncompressed = 0, size = 0;

	if (BF_CheckOverflow(&chan->message))
	{
		MsgDev(D_ERROR, "%s: outgoing message overflow\n", Netchan_PeerName(chan));
		return;
	}

	send_reliable = chan->incoming_acknowledged > chan->last_reliable_sequence && chan->incoming_reliable_acknowledged != chan->reliable_sequence;

	if (chan->reliable_length == 0 && Netchan_ComposeBlock(chan))
		send_reliable = true;

	/* a datagram too long to send goes again without its unreliable part */
	for (attempt = 0; attempt < 2 && !sent; attempt++)
	{
		int unreliable = (attempt == 0) ? length : 0;

		if (attempt == 1 && length <= 0)
			break;

		BF_InitExt(&send, "NetSend", send_buf, sizeof(send_buf), -1);
		uncompressed = Netchan_Assemble(chan, &send, send_reliable, data, unreliable, &hdrsize);

		/* the peer expands everything behind the header: uncoded data can't go */
		if (!chan->compress || Huff_CompressPacket(&send, hdrsize))
		{
			size = BF_GetNumBytesWritten(&send);
			sent = Netchan_SendDatagram(chan, send_buf, size);
		}
		if (!sent && attempt == 0 && length > 0)
			MsgDev(D_WARN, "Netchan_Transmit: unreliable message overflow\n");
	}

	if (!sent)
	{
		/* the reliable block itself cannot travel: the owner drops the channel */
		MsgDev(D_ERROR, "%s: reliable data of %i bytes can't be sent\n", Netchan_PeerName(chan), (chan->reliable_length + 7) / 8);
		chan->message.bOverflow = true;
		return;
	}

	if (send_reliable)
		chan->last_reliable_sequence = chan->outgoing_sequence;
	chan->outgoing_sequence++;
	chan->last_sent = com.realtime;

	Netchan_AddFlowSample(chan, FLOW_OUTGOING, uncompressed);
	chan->total_sended += size;
	chan->total_sended_uncompressed += uncompressed;

	if (chan->rate <= 0.0)
		chan->rate = NETCHAN_DEFAULT_RATE;
	chan->cleartime = NC_MAX(chan->cleartime, com.realtime) + (size + NETCHAN_UDP_OVERHEAD) / chan->rate;

	if (Netchan_ShowPackets() == 1)
	{
		Msg(" %c --> sz=%i seq=%i ack=%i rel=%i tm=%f\n", chan->sock == NS_CLIENT ? 'c' : 's', size,
			(chan->outgoing_sequence - 1) & 63, chan->incoming_sequence & 63, send_reliable ? 1 : 0, (double)(float)Sys_DoubleTime());
	}
}

void Netchan_Transmit(netchan_t *chan, int lengthInBytes, byte *data)
{
	Netchan_TransmitBits(chan, lengthInBytes * 8, data);
}

/*
 * The fragment headers of one packet, checked against the payload: every
 * region lies inside the packet once the regions before it are cut out.
 */
typedef struct
{
	qboolean present[MAX_STREAMS];
	dword id[MAX_STREAMS];
	int64_t start[MAX_STREAMS];
	int64_t length[MAX_STREAMS];
} fragheaders_t;

static qboolean Netchan_CheckFragHeaders(netchan_t *chan, fragheaders_t *fh, int64_t available)
{
	int64_t cut = 0;
	int i;

	for (i = 0; i < MAX_STREAMS; i++)
	{
		int64_t start;

		if (!fh->present[i])
			continue;
		start = fh->start[i] - cut;
		if (start < 0 || fh->length[i] < 0 || start + fh->length[i] > available - cut)
		{
			if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_CHAN_FRAGHEADER, D_WARN))
				MsgDev(D_WARN, "Netchan_Process: fragment of stream %d from %s lies outside the packet\n", i, Netchan_PeerName(chan));
			return false;
		}
		if (fh->id[i] != 0 && !Netchan_CheckFragment(chan, i, fh->id[i], (int)fh->length[i]))
			return false;
		cut += fh->length[i];
	}
	return true;
}

qboolean Netchan_Process(netchan_t *chan, sizebuf_t *msg)
{
	dword sequence, sequence_ack;
	qboolean reliable_message, fragmented;
	fragheaders_t fh;
	int i, hdrsize, received, cursor;
	char side = chan->sock == NS_CLIENT ? 'c' : 's';

	if (!NET_CompareAdr(net_from, chan->remote_address))
		return false;

	received = BF_GetMaxBytes(msg);
	BF_Clear(msg);
	sequence = (dword)BF_ReadLong(msg);
	sequence_ack = (dword)BF_ReadLong(msg);
	if (chan->sock == NS_SERVER)
		BF_ReadWord(msg); /* the qport, matched by the caller */

	reliable_message = (sequence & FLAG_RELIABLE) ? true : false;
	fragmented = (sequence & FLAG_FRAGMENTS) ? true : false;

	memset(&fh, 0, sizeof(fh));
	if (fragmented)
	{
		for (i = 0; i < MAX_STREAMS; i++)
		{
			if (BF_ReadByte(msg))
			{
				fh.present[i] = true;
				fh.id[i] = (dword)BF_ReadLong(msg);
				fh.start[i] = BF_ReadLong(msg);
				fh.length[i] = BF_ReadLong(msg);
			}
		}
	}

	if (BF_CheckOverflow(msg))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_CHAN_SHORT, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: short packet of %i bytes from %s\n", received, Netchan_PeerName(chan));
		return false;
	}
	hdrsize = BF_GetNumBytesWritten(msg);

	sequence &= SEQUENCE_MASK;

	if (Netchan_ShowPackets() == 2)
	{
		Msg(" %c <-- sz=%i seq=%i ack=%i rel=%i tm=%f\n", side, received, sequence & 63, sequence_ack & 63,
			reliable_message ? 1 : 0, (double)(float)Sys_DoubleTime());
	}

	if (sequence <= (dword)chan->incoming_sequence)
	{
		if (Netchan_ShowDrop())
		{
			if (sequence == (dword)chan->incoming_sequence)
				Msg("%s:duplicate packet %i at %i\n", Netchan_PeerName(chan), sequence, sequence);
			else
				Msg("%s:out of order packet %i at %i\n", Netchan_PeerName(chan), sequence, chan->incoming_sequence);
		}
		return false;
	}

	/* one spoofed far-ahead packet would make every real one look old */
	if (sequence - (dword)chan->incoming_sequence > NETCHAN_MAX_SEQUENCE_JUMP)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_CHAN_SEQUENCE, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: sequence %u from %s is too far ahead of %i, refused\n", sequence,
				Netchan_PeerName(chan), chan->incoming_sequence);
		return false;
	}

	/* a peer can only acknowledge what was sent: anything else would confirm a block it never got */
	if ((sequence_ack & ~FLAG_RELIABLE) >= (dword)chan->outgoing_sequence)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_CHAN_ACK, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: %s acknowledges packet %u, which was never sent, refused\n",
				Netchan_PeerName(chan), sequence_ack & ~FLAG_RELIABLE);
		return false;
	}

	if (chan->compress && !Huff_DecompressPacket(msg, hdrsize, NET_MAX_MESSAGE))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_CHAN_COMPRESSED, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: bad compressed packet from %s\n", Netchan_PeerName(chan));
		return false;
	}
	cursor = BF_GetNumBitsWritten(msg);

	if (fragmented && !Netchan_CheckFragHeaders(chan, &fh, (int64_t)msg->nDataBits - cursor))
		return false;

	/* accepted: from here on the channel state changes */
	net_drop = (int)(sequence - (dword)chan->incoming_sequence - 1);
	if (net_drop > 0)
	{
		chan->drop_count++;
		if (Netchan_ShowDrop())
			Msg("%s:Dropped %i packets at %i\n", Netchan_PeerName(chan), net_drop, sequence);
	}

	if ((int)(sequence_ack >> 31) == chan->reliable_sequence && chan->incoming_acknowledged + 1 >= chan->last_reliable_sequence)
		chan->reliable_length = 0; /* the peer has the block */

	chan->incoming_sequence = (int)sequence;
	chan->incoming_acknowledged = (int)(sequence_ack & ~FLAG_RELIABLE);
	chan->incoming_reliable_acknowledged = (int)(sequence_ack >> 31);
	if (reliable_message)
		chan->incoming_reliable_sequence ^= 1;

	Netchan_AddFlowSample(chan, FLOW_INCOMING, received);
	chan->last_received = com.realtime;
	chan->total_received += received;
	chan->total_received_uncompressed += BF_GetMaxBytes(msg);
	chan->good_count++;

	if (!fragmented)
		return true;

	for (i = 0; i < MAX_STREAMS; i++)
	{
		int start, bits;

		if (!fh.present[i])
			continue;
		start = cursor + (int)fh.start[i];
		bits = (int)fh.length[i];
		if (fh.id[i] != 0)
			Netchan_AcceptFragment(chan, i, fh.id[i], msg, start, bits);
		BF_ExciseBits(msg, start, bits);
		BF_SeekToBit(msg, cursor);
		if (i == FRAG_NORMAL_STREAM)
			fh.start[1] -= bits;
	}

	return BF_GetNumBitsLeft(msg) > 0;
}
