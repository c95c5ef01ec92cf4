/*
 * net_huff_ref.cpp - a plain node-by-node, bit-by-bit adaptive Huffman coder
 * kept as the reference the fast coder is compared with. It follows the tree
 * rules one step at a time and must stay simple, not fast.
 */
#include "net_huff_ref.h"

#include <string.h>

namespace {

#define HUFF_ESCAPE    256 /* stands for every byte value not seen yet */
#define HUFF_INTERNAL  257
#define HUFF_MAX_NODES 768

typedef struct hnode_s
{
	struct hnode_s *left, *right, *parent; /* tree */
	struct hnode_s *next, *prev;           /* list, by non-decreasing weight */
	struct hnode_s **head;                 /* leader slot of the node's block */
	int weight;
	int symbol;
} hnode_t;

typedef struct
{
	int blocNode;       /* nodes handed out */
	int blocPtrs;       /* leader slots handed out */
	hnode_t *tree;      /* root */
	hnode_t *lhead;     /* list start: always the escape node */
	hnode_t *loc[257];  /* leaf of each byte value, [256] the escape node */
	hnode_t **freelist; /* free leader slots, linked through themselves */
	hnode_t nodeList[HUFF_MAX_NODES];
	hnode_t *nodePtrs[HUFF_MAX_NODES];
} huff_t;

/* one coding run: its output or input and the bit position within it */
typedef struct
{
	byte *data;
	size_t bytes;      /* coded bytes present (decode) or room (encode) */
	qboolean overflow; /* encode: the code ran past the room */
} hstream_t;

int huffBitPos;

/* every node and leader slot is fully set when it is handed out, so only the
 * counters, the location table and the escape node need clearing: a short
 * packet must not pay for clearing the whole pool */
static void huff_prepare(huff_t *h)
{
	h->blocPtrs = 0;
	h->freelist = NULL;
	memset(h->loc, 0, sizeof(h->loc));
	hnode_t *e = &h->nodeList[0];
	memset(e, 0, sizeof(*e));
	e->symbol = HUFF_ESCAPE;
	h->tree = h->lhead = e;
	h->loc[HUFF_ESCAPE] = e;
	h->blocNode = 1;
}

static hnode_t **huff_get_slot(huff_t *h)
{
	if (!h->freelist)
		return &h->nodePtrs[h->blocPtrs++];

	hnode_t **slot = h->freelist;
	h->freelist = (hnode_t **)*slot;
	return slot;
}

static void huff_free_slot(huff_t *h, hnode_t **slot)
{
	*slot = (hnode_t *)h->freelist;
	h->freelist = slot;
}

/* puts child in the place of old under parent, or at the root without one */
static void huff_replace_child(huff_t *h, hnode_t *parent, const hnode_t *old, hnode_t *child)
{
	if (!parent)
		h->tree = child;
	else if (parent->left == old)
		parent->left = child;
	else
		parent->right = child;
}

/* exchange two nodes in the tree; when a is the left and b the right child of
 * one parent, the second replacement undoes the first and the tree stays as
 * it was (only the parents are exchanged, and they are the same node) */
static void huff_swap(huff_t *h, hnode_t *a, hnode_t *b)
{
	hnode_t *pa = a->parent;
	hnode_t *pb = b->parent;

	huff_replace_child(h, pa, a, b);
	huff_replace_child(h, pb, b, a);
	a->parent = pb;
	b->parent = pa;
}

/* exchange two nodes in the list */
static void huff_swap_list(hnode_t *a, hnode_t *b)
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

	if (a->next)
		a->next->prev = a;
	if (b->next)
		b->next->prev = b;
	if (a->prev)
		a->prev->next = a;
	if (b->prev)
		b->prev->next = b;
}

/* raise a node's weight by one and restore the list order; the recursion is
 * bounded by the tree depth (at most 513 nodes) */
static void huff_increment(huff_t *h, hnode_t *node)
{
	if (!node)
		return;

	if (node->next && node->next->weight == node->weight)
	{
		hnode_t *leader = *node->head;
		if (leader != node->parent)
			huff_swap(h, leader, node);
		huff_swap_list(leader, node);
	}

	if (node->prev && node->prev->weight == node->weight)
	{
		*node->head = node->prev;
	}
	else
	{
		*node->head = NULL;
		huff_free_slot(h, node->head);
	}

	node->weight++;

	if (node->next && node->next->weight == node->weight)
	{
		node->head = node->next->head;
	}
	else
	{
		node->head = huff_get_slot(h);
		*node->head = node;
	}

	if (node->parent)
	{
		huff_increment(h, node->parent);
		if (node->prev == node->parent)
		{
			huff_swap_list(node, node->parent);
			if (*node->head == node)
				*node->head = node->parent;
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
	if (succ)
	{
		succ->prev = inner;
		if (succ->weight == 1)
		{
			inner->head = succ->head;
		}
		else
		{
			inner->head = huff_get_slot(h);
			*inner->head = inner;
		}
	}
	else
	{
		inner->head = huff_get_slot(h);
		*inner->head = inner;
	}
	e->next = inner;
	inner->prev = e;

	leaf->symbol = ch;
	leaf->weight = 1;
	leaf->next = e->next;
	if (e->next)
	{
		e->next->prev = leaf;
		leaf->head = e->next->head;
	}
	e->next = leaf;
	leaf->prev = e;
	leaf->left = leaf->right = NULL;

	huff_replace_child(h, e->parent, e, inner);
	inner->right = leaf;
	inner->left = e;
	inner->parent = e->parent;
	leaf->parent = inner;
	e->parent = inner;

	h->loc[ch] = leaf;
	huff_increment(h, inner->parent);
}

static void huff_emit_bit(hstream_t *s, int bit)
{
	size_t idx = (size_t)huffBitPos >> 3;

	if (idx >= s->bytes)
	{
		s->overflow = true; /* the caller refuses the whole run */
		return;
	}
	if ((huffBitPos & 7) == 0)
		s->data[idx] = 0;
	s->data[idx] |= (byte)((bit & 1) << (huffBitPos & 7));
	huffBitPos++;
}

/* input past its end reads as zero bits */
static int huff_get_bit(const hstream_t *s)
{
	size_t idx = (size_t)huffBitPos >> 3;
	int bit = idx < s->bytes ? (s->data[idx] >> (huffBitPos & 7)) & 1 : 0;
	huffBitPos++;
	return bit;
}

/* root first: the path is sent from the top of the tree down to the node */
static void huff_emit_path(hstream_t *s, const hnode_t *node)
{
	const hnode_t *path[HUFF_MAX_NODES];
	int depth = 0;

	for (; node->parent; node = node->parent)
		path[depth++] = node;

	while (depth-- > 0)
	{
		const hnode_t *child = path[depth];
		huff_emit_bit(s, child->parent->right == child);
	}
}

static void huff_emit_byte(huff_t *h, hstream_t *s, int value)
{
	if (h->loc[value])
	{
		huff_emit_path(s, h->loc[value]);
		return;
	}

	huff_emit_path(s, h->loc[HUFF_ESCAPE]);
	for (int i = 7; i >= 0; i--)
		huff_emit_bit(s, (value >> i) & 1);
}

static int huff_get_byte(huff_t *h, const hstream_t *s)
{
	hnode_t *node = h->tree;

	while (node && node->symbol == HUFF_INTERNAL)
		node = huff_get_bit(s) ? node->right : node->left;

	if (!node)
		return 0;

	if (node->symbol == HUFF_ESCAPE)
	{
		int ch = 0;
		for (int i = 0; i < 8; i++)
			ch = (ch << 1) | huff_get_bit(s);
		return ch;
	}
	return node->symbol;
}

} // namespace

/*
 * Codes n bytes into out (room bytes). Returns the coded length, or 0 when
 * the payload may not be compressed or its code does not fit.
 */
size_t HuffRef_Encode(const byte *in, size_t n, byte *out, size_t room)
{
	huff_t tree;
	hstream_t s = { out, room, false };

	if (n == 0 || n > 65535 || room < 3)
		return 0;

	huff_prepare(&tree);
	out[0] = (byte)(n >> 8);
	out[1] = (byte)(n & 0xFF);
	huffBitPos = 16;

	for (size_t i = 0; i < n && !s.overflow; i++)
	{
		huff_emit_byte(&tree, &s, in[i]);
		huff_add_reference(&tree, in[i]);
	}

	size_t coded = ((size_t)huffBitPos >> 3) + 1;
	if (s.overflow || coded > room)
		return 0;
	if ((huffBitPos & 7) == 0)
		out[coded - 1] = 0; /* the code ended on a byte boundary */
	return coded;
}

/*
 * Expands count coded bytes into out, which has room for at most room bytes;
 * *announced receives the length the data claims. Returns the bytes produced.
 */
size_t HuffRef_Decode(const byte *in, size_t count, byte *out, size_t room, size_t *announced)
{
	huff_t tree;
	hstream_t s = { (byte *)in, count, false };

	size_t n = ((size_t)(count > 0 ? in[0] : 0) << 8) | (count > 1 ? in[1] : 0);
	*announced = n;
	if (n > room)
		n = room;

	memset(out, 0, n);
	if (count < 2)
		return n; /* no length field and no code: zeros */

	huff_prepare(&tree);
	huffBitPos = 16;

	for (size_t i = 0; i < n; i++)
	{
		int ch = huff_get_byte(&tree, &s);
		out[i] = (byte)ch;
		huff_add_reference(&tree, ch);

		if (((size_t)huffBitPos >> 3) > count)
			break; /* the code ran out: the rest stays zero */
	}
	return n;
}
