/*
 * net_huff.cpp - the adaptive Huffman coder. Both ends rebuild the same tree
 * from an empty start for every run, so the update rules below, tie-breaks and
 * the exchange quirk of huff_swap included, are part of the wire format and
 * must not be "improved". Every run owns its tree on the stack; the module
 * keeps only the bit position of the run in progress and a table of block
 * leaders by weight (host thread only). Bits are read and written a word at
 * a time, a byte's path is gathered in one walk up the tree, and the update
 * walk branches only where a node changes places.
 */
#include "net_huff.h"
#include "system.h"
#include "network.h"
#include "net_peermsg.h"

#include <string.h>

#define HUFF_ESCAPE    256 /* stands for every byte value not seen yet */
#define HUFF_INTERNAL  257
#define HUFF_MAX_NODES 768

/*
 * "No node" is the tree's own sentinel rather than a null pointer: its weight
 * of -1 never equals a real node's, so the weight tests need no null tests,
 * and its left child holds the root, so replacing a child of "no parent"
 * replaces the root. Neighbour links written into it are never read.
 */
typedef struct hnode_s
{
	struct hnode_s *parent;      /* what the update walk reads first */
	struct hnode_s *next, *prev; /* list, by non-decreasing weight */
	int weight;
	int symbol;
	struct hnode_s *child[2]; /* tree: left, right */
} hnode_t;

typedef struct
{
	int blocNode;      /* nodes handed out */
	hnode_t nil;       /* the sentinel; nil.child[0] is the root */
	hnode_t *loc[257]; /* leaf of each byte value, [256] the escape node */
	hnode_t nodeList[HUFF_MAX_NODES];
} huff_t;

static int huffBitPos;
static qboolean huffInit;

/*
 * The list stays ordered by weight, so the nodes of one weight form exactly
 * one block, and a block is found by its weight: huff_leader[w] is the
 * leader of the block of weight w, its last node in the list, while one
 * exists (a weight never passes the byte count of a run). An entry is
 * written whenever its block gains a new leader and read only while its
 * block exists, so it is never cleared, and it may be written with anything
 * when its block ends. One table serves every run: the coder runs on the
 * host thread only.
 */
static hnode_t *huff_leader[HUFF_MAX_PAYLOAD + 2];

/* the 8 literal bits of an unseen byte travel most significant first */
static byte huff_rev8[256];

/* every node is fully set when it is handed out, so only the counter, the
 * location table, the sentinel and the escape node need clearing: a short
 * packet must not pay for clearing the whole pool */
static void huff_prepare(huff_t *h)
{
	memset(h->loc, 0, sizeof(h->loc));

	hnode_t *nil = &h->nil;
	hnode_t *e = &h->nodeList[0];
	nil->child[0] = nil->child[1] = e;
	nil->parent = nil->next = nil->prev = nil;
	nil->weight = -1;
	nil->symbol = -1;

	e->child[0] = e->child[1] = nil;
	e->parent = e->next = e->prev = nil;
	e->weight = 0;
	e->symbol = HUFF_ESCAPE;
	h->loc[HUFF_ESCAPE] = e;
	h->blocNode = 1;

	if (!huff_rev8[1])
	{
		for (int v = 0; v < 256; v++)
		{
			int r = 0;
			for (int b = 0; b < 8; b++)
				r |= ((v >> b) & 1) << (7 - b);
			huff_rev8[v] = (byte)r;
		}
	}
}

/* puts child in the place of old under parent (the root under the sentinel) */
static inline void huff_replace_child(hnode_t *parent, const hnode_t *old, hnode_t *child)
{
	parent->child[parent->child[0] != old] = child;
}

/* exchange two nodes in the tree; when a is the left and b the right child of
 * one parent, the second replacement undoes the first and the tree stays as
 * it was (only the parents are exchanged, and they are the same node) */
static inline void huff_swap(hnode_t *a, hnode_t *b)
{
	hnode_t *pa = a->parent;
	hnode_t *pb = b->parent;

	huff_replace_child(pa, a, b);
	huff_replace_child(pb, b, a);
	a->parent = pb;
	b->parent = pa;
}

/* exchange two nodes in the list (both are always in it) */
static inline void huff_swap_list(hnode_t *a, hnode_t *b)
{
	hnode_t *t;

	t = a->next;
	a->next = b->next;
	b->next = t;

	t = a->prev;
	a->prev = b->prev;
	b->prev = t;

	if (a->next == a)
		a->next = b;
	if (b->next == b)
		b->next = a;

	a->next->prev = a;
	b->next->prev = b;
	a->prev->next = a;
	b->prev->next = b;
}

/*
 * Raises a node's weight by one and restores the list order, then does the
 * same for its parent, up to the root. Afterwards a node that ended right
 * behind its parent in the list changes place with it. As the list is
 * ordered and the weights add up again by then, only a node of its parent's
 * weight can, and that is the escape's sibling alone (the escape weighs 0):
 * so it is the one node tested, when the walk passed it, rather than each
 * node of the walk on the way back down.
 */
static void huff_increment(huff_t *h, hnode_t *node)
{
	hnode_t *const nil = &h->nil;
	hnode_t *const e = h->loc[HUFF_ESCAPE];
	hnode_t *const pe = e->parent; /* stays the escape's parent throughout */
	int passed = 0;

	while (node != nil)
	{
		int w = node->weight;
		hnode_t *leader = huff_leader[w];

		/* not the last of its block: exchange with its leader */
		if (leader != node)
		{
			if (leader != node->parent)
				huff_swap(leader, node);
			huff_swap_list(leader, node);
		}

		/* leave the block (the node before leads it now, if it is in it;
		 * if not, the block is gone), join the next or start one */
		huff_leader[w] = node->prev;
		node->weight = ++w;
		hnode_t *ahead = huff_leader[w];
		huff_leader[w] = node->next->weight == w ? ahead : node;

		node = node->parent;
		passed |= node == pe;
	}

	if (passed)
	{
		hnode_t *n = pe->child[pe->child[0] == e];
		if (n->prev == pe)
		{
			huff_swap_list(n, pe);
			if (huff_leader[n->weight] == n)
				huff_leader[n->weight] = pe;
		}
	}
}

static void huff_add_reference(huff_t *h, int ch)
{
	if (h->loc[ch])
	{
		huff_increment(h, h->loc[ch]);
		return;
	}

	hnode_t *e = h->loc[HUFF_ESCAPE];
	hnode_t *leaf = &h->nodeList[h->blocNode++];
	hnode_t *inner = &h->nodeList[h->blocNode++];
	hnode_t *succ = e->next;

	inner->symbol = HUFF_INTERNAL;
	inner->weight = 1;
	inner->next = succ;
	succ->prev = inner;
	if (succ->weight != 1)
		huff_leader[1] = inner; /* otherwise it joins the block of succ */

	leaf->symbol = ch;
	leaf->weight = 1;
	leaf->next = inner;
	inner->prev = leaf;
	e->next = leaf;
	leaf->prev = e;
	leaf->child[0] = leaf->child[1] = &h->nil;

	huff_replace_child(e->parent, e, inner);
	inner->child[1] = leaf;
	inner->child[0] = e;
	inner->parent = e->parent;
	leaf->parent = inner;
	e->parent = inner;

	h->loc[ch] = leaf;
	huff_increment(h, inner->parent);
}

/* the coded bits, least significant first, gathered 32 at a time */
typedef struct
{
	byte *out;
	size_t room;   /* bytes */
	size_t bitpos; /* bits coded so far, the length field included */
	size_t o;      /* bytes stored */
	uint64_t acc;  /* bits not stored yet */
	unsigned nacc;
} hwriter_t;

/* at most 32 bits; the caller checked that they fit the room */
static inline void huff_put(hwriter_t *w, uint32_t bits, unsigned count)
{
	w->acc |= (uint64_t)bits << w->nacc;
	w->nacc += count;
	w->bitpos += count;
	if (w->nacc >= 32)
	{
		uint32_t v = (uint32_t)w->acc;
		w->out[w->o + 0] = (byte)v;
		w->out[w->o + 1] = (byte)(v >> 8);
		w->out[w->o + 2] = (byte)(v >> 16);
		w->out[w->o + 3] = (byte)(v >> 24);
		w->o += 4;
		w->acc >>= 32;
		w->nacc -= 32;
	}
}

static inline void huff_put64(hwriter_t *w, uint64_t bits, unsigned count)
{
	if (count > 32)
	{
		huff_put(w, (uint32_t)bits, 32);
		bits >>= 32;
		count -= 32;
	}
	huff_put(w, (uint32_t)bits, count);
}

/*
 * Sends one byte: the path from the root to its leaf (1 for a right child),
 * or to the escape node followed by the byte's 8 bits. The path is gathered
 * walking up, so the root's branch lands in the lowest bit and goes out
 * first. Returns false when the code would not fit the room.
 */
static qboolean huff_emit_byte(const huff_t *h, hwriter_t *w, int value)
{
	const hnode_t *const nil = &h->nil;
	qboolean escape = h->loc[value] == NULL;
	const hnode_t *node = escape ? h->loc[HUFF_ESCAPE] : h->loc[value];
	uint64_t code = 0;
	unsigned len = 0;
	byte upper[HUFF_MAX_NODES];
	int deep = 0;

	for (const hnode_t *p; (p = node->parent) != nil; node = p)
	{
		if (len == 64)
		{
			/* deeper than one word: keep the upper branches apart (a run of
			 * at most 65535 bytes builds no tree that deep, but the code
			 * must stay whole whatever the tree) */
			upper[deep++] = p->child[1] == node;
			continue;
		}
		code = (code << 1) | (p->child[1] == node);
		len++;
	}

	size_t total = len + (size_t)deep + (escape ? 8 : 0);
	if (w->bitpos + total >= w->room * 8)
		return false; /* the coded length bitpos / 8 + 1 would pass the room */

	while (deep-- > 0)
		huff_put(w, upper[deep], 1);
	huff_put64(w, code, len);
	if (escape)
		huff_put(w, huff_rev8[value], 8);
	return true;
}

/* 57 or more coded bits from bit pos on; bits past the input read as zero */
static inline uint64_t huff_window(const byte *in, size_t count, size_t pos)
{
	size_t i = pos >> 3;
	uint64_t v = 0;

	if (i + 8 <= count)
	{
		memcpy(&v, in + i, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		v = __builtin_bswap64(v);
#endif
	}
	else
	{
		for (size_t k = 0; k < 8 && i + k < count; k++)
			v |= (uint64_t)in[i + k] << (8 * k);
	}
	return v >> (pos & 7);
}

/* receives one symbol starting at *pos; a missing child (the sentinel)
 * gives 0 */
static int huff_get_byte(const huff_t *h, const byte *in, size_t count, size_t *pos)
{
	const hnode_t *node = h->nil.child[0];
	uint64_t w = huff_window(in, count, *pos);
	unsigned used = 0;
	int ch;

	while (node->symbol == HUFF_INTERNAL)
	{
		if (used == 56)
		{
			*pos += used;
			w = huff_window(in, count, *pos);
			used = 0;
		}
		node = node->child[w & 1];
		w >>= 1;
		used++;
	}

	if (node->symbol == HUFF_ESCAPE)
	{
		if (used > 48)
		{
			*pos += used;
			w = huff_window(in, count, *pos);
			used = 0;
		}
		ch = huff_rev8[w & 0xFF];
		used += 8;
	}
	else
	{
		ch = node->symbol < 0 ? 0 : node->symbol;
	}
	*pos += used;
	return ch;
}

void Huff_Init(void)
{
	/* Nothing codes with a primed tree: every run starts from an empty one,
	 * so there is no start-up table to build. */
	huffInit = true;
}

/*
 * Codes n bytes into out (room bytes). Returns the coded length, or 0 when
 * the payload may not be compressed or its code does not fit.
 */
static size_t huff_encode(const byte *in, size_t n, byte *out, size_t room)
{
	huff_t tree;

	if (n == 0 || n > HUFF_MAX_PAYLOAD || room < 3)
		return 0;

	huff_prepare(&tree);
	out[0] = (byte)(n >> 8);
	out[1] = (byte)(n & 0xFF);
	hwriter_t w = { out, room, 16, 2, 0, 0 };

	for (size_t i = 0; i < n; i++)
	{
		if (!huff_emit_byte(&tree, &w, in[i]))
			return 0;
		huff_add_reference(&tree, in[i]);
	}

	/* the last partial byte, zero above the code, and one zero byte more
	 * when the code ends on a byte boundary: bitpos / 8 + 1 bytes in all */
	for (unsigned k = 0; k < w.nacc; k += 8)
		out[w.o++] = (byte)(w.acc >> k);
	size_t coded = (w.bitpos >> 3) + 1;
	if ((w.bitpos & 7) == 0)
		out[coded - 1] = 0;
	huffBitPos = (int)w.bitpos;
	return coded;
}

/*
 * Expands count coded bytes into out, which has room for at most room bytes;
 * *announced receives the length the data claims. Returns the bytes produced.
 */
static size_t huff_decode(const byte *in, size_t count, byte *out, size_t room, size_t *announced)
{
	huff_t tree;

	size_t n = ((size_t)(count > 0 ? in[0] : 0) << 8) | (count > 1 ? in[1] : 0);
	*announced = n;
	if (n > room)
		n = room;

	memset(out, 0, n);
	if (count < 2)
		return n; /* no length field and no code: zeros */

	huff_prepare(&tree);
	size_t pos = 16;

	for (size_t i = 0; i < n; i++)
	{
		int ch = huff_get_byte(&tree, in, count, &pos);
		out[i] = (byte)ch;
		huff_add_reference(&tree, ch);

		if ((pos >> 3) > count)
			break; /* the code ran out: the rest stays zero */
	}
	huffBitPos = (int)pos;
	return n;
}

qboolean Huff_CompressPacket(sizebuf_t *msg, int offset)
{
	byte out[NET_MAX_MESSAGE];
	int written = BF_GetNumBytesWritten(msg);

	if (offset < 0)
		return false;
	if (written <= offset)
		return true; /* nothing behind the header, and the peer expands nothing */

	size_t n = (size_t)(written - offset);
	size_t room = (size_t)(BF_GetMaxBytes(msg) - offset);
	if (room > sizeof(out))
		room = sizeof(out);

	size_t coded = huff_encode(msg->pData + offset, n, out, room);
	if (!coded)
		return false;

	memcpy(msg->pData + offset, out, coded);
	BF_SeekToBit(msg, (int)(offset + coded) << 3);
	return true;
}

qboolean Huff_DecompressPacket(sizebuf_t *msg, int offset, size_t capacity)
{
	byte out[NET_MAX_MESSAGE];
	int maxbytes = BF_GetMaxBytes(msg);

	if (offset < 0 || maxbytes <= offset)
		return true; /* nothing after the offset */

	if (capacity > NET_MAX_MESSAGE)
		capacity = NET_MAX_MESSAGE;
	if (capacity < (size_t)maxbytes)
		capacity = (size_t)maxbytes; /* never below what the caller filled */
	size_t room = capacity > (size_t)offset ? capacity - (size_t)offset : 0;

	size_t announced;
	size_t n = huff_decode(msg->pData + offset, (size_t)(maxbytes - offset), out, room, &announced);
	memcpy(msg->pData + offset, out, n);
	msg->nDataBits = (int)(offset + n) << 3;

	if (announced > room)
	{
		if (NET_PeerMessageAllowed(NULL, NETPM_HUFF_OVERFLOW, D_ERROR))
			MsgDev(D_ERROR, "Huff_DecompressData: overflow\n");
		return false;
	}
	return true;
}

qboolean Huff_CompressData(byte *data, size_t *length, size_t capacity)
{
	byte out[NET_MAX_MESSAGE];
	size_t room = capacity < sizeof(out) ? capacity : sizeof(out);
	size_t coded = huff_encode(data, *length, out, room);

	if (!coded)
	{
		MsgDev(D_ERROR, "Huff_CompressData: overflow\n");
		return false;
	}

	memcpy(data, out, coded);
	*length = coded;
	return true;
}

qboolean Huff_DecompressData(byte *data, size_t *length, size_t capacity)
{
	byte out[NET_MAX_MESSAGE];

	if (*length == 0)
		return true;

	size_t room = capacity < sizeof(out) ? capacity : sizeof(out);
	size_t count = *length < room ? *length : room;
	size_t announced;
	size_t n = huff_decode(data, count, out, room, &announced);

	memcpy(data, out, n);
	*length = n;

	if (announced > room)
	{
		if (NET_PeerMessageAllowed(NULL, NETPM_HUFF_OVERFLOW, D_ERROR))
			MsgDev(D_ERROR, "Huff_DecompressData: overflow\n");
		return false;
	}
	return true;
}
