/*
 * net_frag_ref.cpp - the plain list reassembly of received fragments: the
 * reference of the channel's indexed sets. It walks its lists for every
 * answer and must stay simple, not fast.
 */
#include "net_frag_ref.h"

#include <stdio.h>

#include "net_buffer.h"

// Reassembles fragments in plain per-stream lists and compares the outcome with a channel's own
// sets. A caller asks FragRef_Check first, hands only a taken fragment to FragRef_Accept, and
// collects a finished normal set with FragRef_TakeNormal, which empties the stream. The matching
// functions change neither side and report the first difference in why. An id holds the index,
// counted from 1, above the count: 0x00020003 is fragment 2 of 3.
static int RefIndex(dword id)
{
	return (int)(id >> 16);
}

static int RefCount(dword id)
{
	return (int)(id & 0xFFFF);
}

static fragref_frag_s *RefFind(std::vector<fragref_frag_s> &list, dword id)
{
	for (fragref_frag_s &f : list)
	{
		if (f.id == id)
			return &f;
	}
	return nullptr;
}

static int RefHeldBytes(const std::vector<fragref_frag_s> &list)
{
	int bytes = 0;
	for (const fragref_frag_s &f : list)
		bytes += (int)f.data.size();
	return bytes;
}

fragref_check_e FragRef_Check(const fragref_s *ref, int stream, dword id, int bits)
{
	int index = RefIndex(id), count = RefCount(id);

	if (count < 1 || index < 1 || index > count || count > NETCHAN_MAX_HELD_FRAGMENTS)
		return FRAGREF_BAD;
	if (bits > FRAGMENT_MAX_SIZE * 8)
		return FRAGREF_LONG;
	// A complete set blocks its stream until it is taken or dropped, but a repeat of one of its
	// own fragments still passes. The cast only serves RefFind's signature; nothing is changed.
	if (ref->ready[stream] && !RefFind(const_cast<fragref_s *>(ref)->list[stream], id))
		return FRAGREF_DEFERRED;
	return FRAGREF_TAKEN;
}

void FragRef_Drop(fragref_s *ref, int stream)
{
	ref->list[stream].clear();
	ref->ready[stream] = false;
}

void FragRef_Accept(fragref_s *ref, int stream, dword id, const byte *data, int bits)
{
	std::vector<fragref_frag_s> &list = ref->list[stream];
	int limit = stream == FRAG_NORMAL_STREAM ? NETCHAN_MAX_HELD_NORMAL : NETCHAN_MAX_HELD_FILE;
	// Rounded up to whole bytes: 13 bits take (13 + 7) / 8 = 2.
	int bytes = (bits + 7) / 8, replaced = 0, c = 0;

	/* a held set it cannot belong to: another count, or a first fragment not held yet */
	if (!list.empty() && (RefCount(list[0].id) != RefCount(id) || (RefIndex(id) == 1 && !RefFind(list, id))))
	{
		FragRef_Drop(ref, stream);
		ref->newsets++;
	}

	// A repeat replaces the held copy, so the old size is not counted: with 900 bytes held, 300 of
	// them the old copy, and 400 coming in, 1000 is compared with the limit.
	if (fragref_frag_s *old = RefFind(list, id))
		replaced = (int)old->data.size();
	if (RefHeldBytes(list) - replaced + bytes > limit)
	{
		FragRef_Drop(ref, stream);
		ref->capdrops++;
		return;
	}

	fragref_frag_s frag;
	frag.id = id;
	frag.bits = bits;
	frag.data.assign(data, data + bytes);
	// Clears the spare bits of the last byte, so that later comparisons by whole bytes are exact.
	// For 13 bits, 13 & 7 is 5 and the mask is 0x1F.
	if (bits & 7)
		frag.data[bytes - 1] &= (byte)((1u << (bits & 7)) - 1);

	// The old copy goes before the new one is inserted by index, so an id is held only once. The
	// completion test below depends on that.
	for (size_t i = 0; i < list.size(); i++)
	{
		if (list[i].id == id)
		{
			list.erase(list.begin() + (long)i);
			break;
		}
	}
	size_t at = 0;
	while (at < list.size() && RefIndex(list[at].id) <= RefIndex(id))
		at++;
	list.insert(list.begin() + (long)at, frag);

	// c is the index a fragment would have if none were missing. With 1, 3 and 4 held, 3 and 4
	// stand at places 2 and 3, which adds two stalls for a client.
	for (const fragref_frag_s &f : list)
	{
		c++;
		if (RefIndex(f.id) != c && ref->client)
			ref->stalls++;
	}
	// Indexes are unique and lie between 1 and the count, so holding as many fragments as the
	// count means that none is missing.
	if (c == RefCount(id))
		ref->ready[stream] = true;
}

bool FragRef_TakeNormal(fragref_s *ref, std::vector<byte> *out, int *bits)
{
	if (!ref->ready[FRAG_NORMAL_STREAM])
		return false;

	// Starts as zeros because only set bits are written below. Fragments are joined bit by bit,
	// without padding: after one of 13 bits the next begins at bit 13, and 13 + 8 bits end up as 3
	// bytes.
	out->assign(NET_MAX_MESSAGE, 0);
	*bits = 0;
	for (const fragref_frag_s &f : ref->list[FRAG_NORMAL_STREAM])
	{
		for (int b = 0; b < f.bits; b++, (*bits)++)
		{
			if ((f.data[b >> 3] >> (b & 7)) & 1)
				(*out)[*bits >> 3] |= (byte)(1u << (*bits & 7));
		}
	}
	out->resize((*bits + 7) / 8);
	FragRef_Drop(ref, FRAG_NORMAL_STREAM);
	return true;
}

// Returns false in every case, so that a check can fail and explain itself in one statement. The
// wanted value comes first in the arguments but last in the text.
static bool Mismatch(std::string *why, int stream, const char *what, long want, long got)
{
	char text[160];
	snprintf(text, sizeof(text), "stream %d: %s is %ld, the reference has %ld", stream, what, got, want);
	*why = text;
	return false;
}

/* what a stream holds in total: ready mark, count, fragments and bytes */
static bool TotalsMatch(const fragref_s *ref, const netchan_t *chan, int s, std::string *why)
{
	const std::vector<fragref_frag_s> &list = ref->list[s];
	const fragset_t *set = &chan->incomingbufs[s];
	// An empty list stands for a count of 0, which the channel's set must then show too.
	int count = list.empty() ? 0 : RefCount(list[0].id);

	if (chan->incomingready[s] != ref->ready[s])
		return Mismatch(why, s, "the ready mark", ref->ready[s], chan->incomingready[s]);
	if (set->count != count)
		return Mismatch(why, s, "the set's count", count, set->count);
	if (set->held != (int)list.size())
		return Mismatch(why, s, "the held count", (long)list.size(), set->held);
	if (set->bytes != RefHeldBytes(list))
		return Mismatch(why, s, "the held bytes", RefHeldBytes(list), set->bytes);
	return true;
}

static bool FragmentMatches(const fragref_frag_s &f, const fragset_t *set, int s, std::string *why)
{
	fragbuf_t *buf = Netchan_FindBufferById(set, f.id);

	if (!buf)
		return Mismatch(why, s, "held (0/1) a fragment of index", RefIndex(f.id), 0);
	if (BF_GetNumBitsWritten(&buf->frag_message) != f.bits)
		return Mismatch(why, s, "a fragment's bits", f.bits, BF_GetNumBitsWritten(&buf->frag_message));
	/* whole bytes: a file set is delivered byte by byte, spare bits and all */
	for (size_t i = 0; i < f.data.size(); i++)
	{
		if (buf->frag_message_buf[i] != f.data[i])
			return Mismatch(why, s, "a fragment's byte", f.data[i], buf->frag_message_buf[i]);
	}
	return true;
}

bool FragRef_Matches(const fragref_s *ref, const netchan_t *chan, std::string *why)
{
	for (int s = 0; s < MAX_STREAMS; s++)
	{
		if (!TotalsMatch(ref, chan, s, why))
			return false;
		/* as many held as in the list, each of them found: nothing else is held */
		for (const fragref_frag_s &f : ref->list[s])
		{
			if (!FragmentMatches(f, &chan->incomingbufs[s], s, why))
				return false;
		}
	}
	return true;
}

// Compares the contents of one fragment only; differences in the stream's other fragments show up
// here just through the totals.
bool FragRef_MatchesFragment(const fragref_s *ref, const netchan_t *chan, int stream, dword id, std::string *why)
{
	if (!TotalsMatch(ref, chan, stream, why))
		return false;
	for (const fragref_frag_s &f : ref->list[stream])
	{
		if (f.id == id)
			return FragmentMatches(f, &chan->incomingbufs[stream], stream, why);
	}
	if (Netchan_FindBufferById(&chan->incomingbufs[stream], id))
		return Mismatch(why, stream, "held (0/1) a fragment of index", 0, RefIndex(id));
	return true;
}
