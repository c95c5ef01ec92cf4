/*
 * net_peermsg.h - the limit on messages that a peer's packets cause. Each
 * source address (without its port) and kind of message gets a few lines a
 * second; what is held back is told afterwards as one count line. A cap over
 * all sources keeps spoofed address ranges from multiplying the lines.
 */
#ifndef NET_PEERMSG_H
#define NET_PEERMSG_H

#include "orvond_types.h"
#include "netadr.h"

#define NET_PEERMSG_LINES  3   /* lines per source and kind in one window */
#define NET_PEERMSG_TOTAL  20  /* lines, count lines included, over all sources in one window */
#define NET_PEERMSG_WINDOW 1.0 /* seconds of Sys_DoubleTime */
#define NET_PEERMSG_SLOTS  64  /* sources and kinds tracked; the least recently used one gives way */

/* one per message text; the count line names the function of its kind */
typedef enum
{
	NETPM_OVERSIZE = 0,  /* NET_GetPacket: a datagram larger than any packet */
	NETPM_HUFF_OVERFLOW, /* Huff_DecompressData: announced length beyond the buffer */
	NETPM_SPLIT_BOUNDS,  /* NetSplit_GetLong: length or index outside the message */
	NETPM_SPLIT_HEADER,
	NETPM_SPLIT_SIZE,
	NETPM_SPLIT_LOST,
	NETPM_SPLIT_MISMATCH,
	NETPM_SPLIT_DUP,
	NETPM_SPLIT_EXPAND,
	NETPM_CHAN_SHORT,    /* Netchan_Process: the header does not fit the packet */
	NETPM_CHAN_SEQUENCE, /* a sequence further ahead than a live peer gets */
	NETPM_CHAN_ACK,      /* an acknowledgement of a packet never sent */
	NETPM_CHAN_COMPRESSED,
	NETPM_CHAN_FRAGHEADER,
	NETPM_FRAG_BAD, /* fragment ids, sizes and held sets */
	NETPM_FRAG_LONG,
	NETPM_FRAG_DEFERRED,
	NETPM_FRAG_NEWSET,
	NETPM_FRAG_HELD,
	NETPM_FRAG_COMPLETE,
	NETPM_FILE_REFUSED, /* Netchan_CopyFileFragments: a received file is not stored */
	NETPM_COUNT
} netpeermsg_t;

/*
 * Whether a message of this kind and level from this source may be printed
 * now; the caller prints it only then, so nothing is formatted for a line
 * that is held back. from NULL stands for messages that know no source.
 * A level that "developer" hides is refused without being counted.
 */
qboolean NET_PeerMessageAllowed(const netadr_t *from, int kind, int level);

/*
 * Prints the count lines whose window has ended. Cheap when nothing is
 * held back; the packet reader calls it, so a flood that stops is still
 * reported.
 */
void NET_FlushPeerMessages(void);

/* forgets every source and count, without telling them (tests) */
void NET_ClearPeerMessages(void);

#endif
