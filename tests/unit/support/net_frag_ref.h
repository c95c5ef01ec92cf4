/*
 * net_frag_ref.h - the plain fragment reassembly that the channel's indexed
 * sets replaced, kept as the reference they are compared with: per stream one
 * list ordered by index, and every question (duplicate, held bytes, new set,
 * completion) answered by walking it. Nothing here uses the test framework,
 * so the fragment fuzzer includes it as well.
 */
#ifndef NET_FRAG_REF_H
#define NET_FRAG_REF_H

#include <string>
#include <vector>

#include "netchan.h"

struct fragref_frag_s
{
	dword id; /* index << 16 | count */
	int bits;
	std::vector<byte> data; /* whole bytes, the spare bits of the last one zero */
};

struct fragref_s
{
	bool client; /* a client channel reports every fragment behind a gap */
	std::vector<fragref_frag_s> list[MAX_STREAMS];
	bool ready[MAX_STREAMS];
	int stalls;   /* "Lost/dropped fragment" reports so far */
	int newsets;  /* held sets a fragment of another set replaced */
	int capdrops; /* held sets dropped at a byte cap */
};

/* what Netchan_CheckFragment answers for a fragment header */
enum fragref_check_e
{
	FRAGREF_TAKEN,
	FRAGREF_BAD,     /* index or count out of range */
	FRAGREF_LONG,    /* more bits than a fragment holds */
	FRAGREF_DEFERRED /* the stream holds a complete set that this fragment is not part of */
};

fragref_check_e FragRef_Check(const fragref_s *ref, int stream, dword id, int bits);

/* takes in a fragment that passed the check; data holds its bits from bit 0 */
void FragRef_Accept(fragref_s *ref, int stream, dword id, const byte *data, int bits);

/* a complete normal set: its bits in index order; false when none is complete */
bool FragRef_TakeNormal(fragref_s *ref, std::vector<byte> *out, int *bits);

void FragRef_Drop(fragref_s *ref, int stream);

/* true when the channel holds, for every stream, what the reference holds; else why not */
bool FragRef_Matches(const fragref_s *ref, const netchan_t *chan, std::string *why);

/* the same for the running totals of a stream and one fragment id: held by both or by neither, equal */
bool FragRef_MatchesFragment(const fragref_s *ref, const netchan_t *chan, int stream, dword id, std::string *why);

#endif
