/*
 * netchan.h - the net channel: a sequenced connection with one peer over
 * datagrams, with one reliable block in flight at a time, fragments on two
 * streams (normal messages and files), split packets and traffic statistics.
 *
 * A server holds one netchan_t per client slot for the whole server run;
 * Netchan_Setup starts it for a new peer, Netchan_Clear drops its fragments
 * and reliable state. Every fragment and queue record comes from the
 * "Network Pool" (net_mempool), which Netchan_Shutdown frees whole.
 */
#ifndef NETCHAN_H
#define NETCHAN_H

#include "orvond_types.h"
#include "netadr.h"
#include "net_buffer.h"
#include "network.h"
#include "protocol.h"
#include "cvar.h"
#include "orvo_limits.h"

#define NETCHAN_MAX_DATAGRAM       (NET_MAX_MESSAGE + 32) /* "NetSend" assembly area */
#define NETCHAN_MIN_DATAGRAM       16                     /* shorter packets are padded with svc_nop */
#define NETCHAN_UDP_OVERHEAD       28                     /* IP and UDP headers, counted by rate and flow */
#define NETCHAN_DEFAULT_RATE       9999.0
#define NETCHAN_MAX_BLOCK_BITS     9599 /* a reliable block holding fragments stays below 1200 bytes */
#define NETCHAN_FRAGMENT_THRESHOLD 1200 /* queued data above this becomes fragments while some are in flight */

/*
 * The furthest a peer's sequence may move ahead in one packet: what a client
 * sending 1000 packets a second gets through in the 100 seconds ("sv_timeout")
 * before a silent client is dropped. A client cut off for longer is dropped
 * anyway, so no live client needs more.
 */
#define NETCHAN_MAX_SEQUENCE_JUMP 100000u

/* fragment streams */
#define FRAG_NORMAL_STREAM 0
#define FRAG_FILE_STREAM   1

#define FRAGMENT_MAX_SIZE    1400 /* storage of one fragment */
#define FRAGMENT_MIN_SIZE    16   /* smallest "net_blocksize" */
#define FRAGMENT_NORMAL_MAX  1199 /* a normal fragment must fit an empty reliable block */
#define FRAGMENT_FILE_MAX    512
#define NETCHAN_MAX_FILENAME 64 /* characters of a transferred file's name */

/* what a receiver holds per stream before a set is complete */
#define NETCHAN_MAX_HELD_FRAGMENTS 8192
#define NETCHAN_MAX_HELD_NORMAL    NET_MAX_MESSAGE /* a normal set must fit net_message */
#define NETCHAN_MAX_HELD_FILE      (NETCHAN_MAX_HELD_FRAGMENTS * FRAGMENT_FILE_MAX)

/* split packets */
#define NET_HEADER_SPLITPACKET (-2)
#define NET_HEADER_OUTOFBAND   (-1)
#define NETSPLIT_HEADER_SIZE   18
#define NETSPLIT_BACKUP        8   /* reassembly slots, picked by id modulo 8 */
#define NETSPLIT_MAX_PARTS     255 /* count and index are 8-bit on the wire */

/* flow directions */
#define FLOW_OUTGOING 0
#define FLOW_INCOMING 1

/*
 * One fragment. On the sending side bufferid is the index within its set
 * (from 1); on the receiving side it is the whole wire id, index << 16 plus
 * the set's fragment count. A file fragment without isbuffer reads its bytes
 * from filename at foffset only when it is placed into a reliable block.
 * The data lies in the same block, right behind the record: FRAGMENT_MAX_SIZE
 * bytes for a fragment to send, exactly the bytes that arrived for a received
 * one, so what a peer makes us hold grows with what it sent.
 */
typedef struct fragbuf_s
{
	struct fragbuf_s *next;
	int bufferid;
	sizebuf_t frag_message; /* "Frag Message" over frag_message_buf */
	byte *frag_message_buf;
	qboolean isfile;
	qboolean isbuffer;
	char filename[NETCHAN_MAX_FILENAME + 1];
	int foffset;
	int size; /* file bytes in this fragment */
} fragbuf_t;

/*
 * The set a stream is receiving, indexed by fragment number: slot i (from 0)
 * holds fragment i + 1 or NULL. The slots come in pages, each taken from the
 * "Network Pool" when its first fragment arrives, so a lookup costs two loads
 * and what a peer makes us hold still grows with what it sent. count is 0
 * exactly when nothing is held; held and bytes are running totals of the
 * filled slots. On a client channel fragments 1 .. leading are all held.
 */
#define NETCHAN_FRAGSET_PAGE  128 /* slots in one page */
#define NETCHAN_FRAGSET_PAGES (NETCHAN_MAX_HELD_FRAGMENTS / NETCHAN_FRAGSET_PAGE)

typedef struct fragset_s
{
	int count; /* fragments announced by every fragment of the set */
	int held;  /* filled slots */
	int bytes; /* bytes of the held fragments */
	int leading;
	fragbuf_t **pages[NETCHAN_FRAGSET_PAGES];
} fragset_t;

/* one queued set of fragments of a stream, waiting its turn */
typedef struct fragbufwaiting_s
{
	struct fragbufwaiting_s *next;
	int fragbufcount;
	fragbuf_t *fragbufs;
} fragbufwaiting_t;

typedef struct flowstats_s
{
	int size; /* datagram bytes plus NETCHAN_UDP_OVERHEAD */
	double time;
} flowstats_t;

typedef struct flow_s
{
	flowstats_t stats[MAX_LATENT];
	int current; /* samples written; the next goes to stats[current % MAX_LATENT] */
	double nextcompute;
	float kbytespersec;
	float avgkbytespersec;
	int totalbytes;
} flow_t;

/*
 * One reassembly slot of split messages. The geometry (length, part size,
 * count) is taken from the first part of an id; parts that disagree with it
 * are refused, so every copy stays inside data.
 */
typedef struct netsplit_chain_packet_s
{
	dword recieved_v[8]; /* 256-bit set of part indexes seen */
	dword id;
	byte data[NET_MAX_MESSAGE];
	int received; /* parts seen */
	int count;    /* parts announced */
	int length;   /* bytes of the whole message */
	int partsize;
} netsplit_chain_packet_t;

typedef struct netsplit_s
{
	netsplit_chain_packet_t packets[NETSPLIT_BACKUP];
	uint64_t total_received;
	uint64_t total_received_uncompressed;
} netsplit_t;

/*
 * The channel. Stream index 0 is the normal stream, 1 the file stream.
 * Invariants: reliable_length is 0 exactly when no block is in flight;
 * frag_startpos/frag_length describe the fragments inside the block in
 * flight, so a resent block repeats the same fragment headers; each stream
 * receives one set at a time (incomingbufs), whose fragments all share one
 * count.
 */
typedef struct netchan_s
{
	netsrc_t sock;           /* NS_SERVER for every channel of the server */
	netadr_t remote_address; /* packets from anyone else are refused */
	int qport;
	qboolean compress; /* Huffman-coded after the header */

	double last_received;
	double last_sent;
	double rate;      /* bytes per second */
	double cleartime; /* no packet before this host time */
	double connect_time;

	int drop_count;
	int good_count;

	int incoming_sequence;
	int incoming_acknowledged;
	int incoming_reliable_acknowledged;
	int incoming_reliable_sequence;
	int outgoing_sequence;      /* starts at 1 */
	int reliable_sequence;      /* our toggle, flipped for every new block */
	int last_reliable_sequence; /* the last packet that carried the block */

	sizebuf_t message; /* reliable data queued for the next block ("NetData") */
	byte message_buf[NET_MAX_MESSAGE];

	int reliable_length; /* bits of the block in flight; 0 = none */
	byte reliable_buf[NET_MAX_MESSAGE];

	fragbufwaiting_t *waitlist[MAX_STREAMS];
	int reliable_fragment[MAX_STREAMS];
	dword reliable_fragid[MAX_STREAMS];
	fragbuf_t *fragbufs[MAX_STREAMS]; /* the set being sent */
	int fragbufcount[MAX_STREAMS];
	short frag_startpos[MAX_STREAMS];
	short frag_length[MAX_STREAMS];

	fragset_t incomingbufs[MAX_STREAMS];
	qboolean incomingready[MAX_STREAMS];
	char incomingfilename[NETCHAN_MAX_FILENAME + 16]; /* "downloaded/" and the name */

	flow_t flow[MAX_FLOWS];

	dword total_sended;
	dword total_sended_uncompressed;
	dword total_received;
	dword total_received_uncompressed;

	qboolean split; /* datagrams above maxpacket go out in parts */
	qboolean splitcompress;
	dword maxpacket;
	dword splitid;
	netsplit_t netsplit;
} netchan_t;

/*
 * Hooks of the file stream. A received file is stored only when the accept
 * hook approves its name and size; a file is queued by name only when the
 * send hook approves it. Without a hook nothing is approved.
 */
typedef qboolean (*netchan_acceptfile_t)(netchan_t *chan, const char *filename, int size);
typedef qboolean (*netchan_allowsend_t)(netchan_t *chan, const char *filename);

/*
 * Module state of the net channel; net_message, net_from and net_local are
 * the network layer's. A packet handed to Netchan_Process lies in memory of
 * NET_MAX_MESSAGE bytes (net_message_buffer), where a compressed packet is
 * expanded in place.
 */
extern int net_drop;      /* packets missing before the one just accepted */
extern byte *net_mempool; /* "Network Pool" */
extern convar_t *net_blocksize;
extern convar_t *net_drawslider;

/* channel */
void Netchan_Init(void);
void Netchan_Shutdown(void);
void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int qport);
void Netchan_Clear(netchan_t *chan);
void Netchan_Transmit(netchan_t *chan, int lengthInBytes, byte *data);
void Netchan_TransmitBits(netchan_t *chan, int length, byte *data);
qboolean Netchan_Process(netchan_t *chan, sizebuf_t *msg);
qboolean Netchan_CanPacket(netchan_t *chan);
qboolean Netchan_IncomingReady(netchan_t *chan);
void Netchan_OutOfBand(int net_socket, netadr_t adr, int length, byte *data);
void Netchan_OutOfBandPrint(int net_socket, netadr_t adr, const char *format, ...) ORVO_PRINTF(3, 4);
void NetSplit_SendLong(netsrc_t sock, size_t length, void *data, netadr_t to, unsigned int maxpacket, unsigned int id, qboolean compress);
qboolean NetSplit_GetLong(netsplit_t *ns, netadr_t *from, byte *data, size_t *length, qboolean decompress);
void Netchan_UpdateFlow(netchan_t *chan);
void Netchan_ReportFlow(netchan_t *chan);

/* fragments and file transfer */
void Netchan_SetFileHooks(netchan_acceptfile_t accept, netchan_allowsend_t allowsend);
fragbuf_t *Netchan_AllocFragbuf(void);
void Netchan_AddFragbufToTail(fragbufwaiting_t *wait, fragbuf_t *buf);
void Netchan_UnlinkFragment(fragbuf_t *buf, fragbuf_t **list);
void Netchan_ClearFragbufs(fragbuf_t **ppbuf);
void Netchan_ClearFragments(netchan_t *chan);
void Netchan_CreateFragments(qboolean server, netchan_t *chan, sizebuf_t *msg);
void Netchan_CreateFragments_(qboolean server, netchan_t *chan, sizebuf_t *msg);
int Netchan_CreateFileFragments(qboolean server, netchan_t *chan, const char *filename);
void Netchan_CreateFileFragmentsFromBuffer(qboolean server, netchan_t *chan, const char *filename, byte *pbuf, int size);
void Netchan_FragSend(netchan_t *chan);
fragbuf_t *Netchan_FindBufferById(const fragset_t *set, dword id); /* the held fragment of that id, or NULL */
void Netchan_AddBufferToSet(fragset_t *set, fragbuf_t *pbuf);      /* into its slot, freeing a copy held there */
void Netchan_CheckForCompletion(netchan_t *chan, int stream, int intotalbuffers);
qboolean Netchan_CopyNormalFragments(netchan_t *chan, sizebuf_t *msg);
qboolean Netchan_CopyFileFragments(netchan_t *chan, sizebuf_t *msg);
void Netchan_FlushIncoming(netchan_t *chan, int stream);
void Netchan_UpdateProgress(netchan_t *chan);
qboolean Netchan_ValidFileName(const char *name);

/* between the channel and its fragments (Netchan_TransmitBits, Netchan_Process) */
int Netchan_FragmentBits(fragbuf_t *frag);
qboolean Netchan_LoadFileFragment(fragbuf_t *frag);
const char *Netchan_PeerName(const netchan_t *chan); /* the address text, never null */
qboolean Netchan_CheckFragment(netchan_t *chan, int stream, dword id, int bits);
void Netchan_AcceptFragment(netchan_t *chan, int stream, dword id, sizebuf_t *msg, int startbit, int bits);

#endif
