/*
 * zone_support.cpp - helpers of the pool and text-helper tests; the pool audit
 * works from the records alone and the unit rule, never from the allocator's
 * own free-run bookkeeping.
 */
#include "zone_support.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include "zone.h"

// Escapes message text for use in a regular expression, and checks a memory pool's records against
// the blocks a test holds as live. ZoneAudit walks the pool's block list, matches each header to
// its expected block and groups the small ones by clump. AuditClump then rebuilds each clump's
// unit map from its blocks and compares it with the stored bits. Both return the first mismatch as
// text, or an empty string when all agrees, and write nothing to the pool.
std::string LiteralRegex(const std::string &text)
{
	std::string re;

	for (char c : text)
	{
		if (c == '\n')
			continue; /* messages end in a line feed; the match is a search anyway */
		if (std::strchr("\\^$.|?*+()[]{}", c))
			re += '\\';
		re += c;
	}
	return re;
}

namespace {

const size_t H = sizeof(memheader_t);

// Rounds header, data and tail allowance up to whole units: if they came to 65 bytes and a unit
// were 32, the block would take 3.
uint32_t Units(size_t size) { return (uint32_t)((H + size + MEMTAIL_ALLOWANCE + MEMUNIT - 1) / MEMUNIT); }

std::string Where(const void *data)
{
	char s[64];
	snprintf(s, sizeof(s), "block %p: ", data);
	return s;
}

// One bit per unit, 32 to a word: unit 37 is bit 5 of bits[1].
bool UnitUsed(const memclump_t *c, uint32_t u) { return (c->bits[u / 32] >> (u % 32)) & 1; }

/* the clump's bits and unit count against the blocks placed in it */
std::string AuditClump(const memclump_t *c, const std::vector<const memheader_t *> &blocks)
{
	std::vector<bool> want(MEMUNITS, false);
	uint32_t inuse = 0;

	if (c->sentinel1 != MEMCLUMP_SENTINEL || c->sentinel2 != MEMCLUMP_SENTINEL)
		return "clump sentinel trashed";
	if (blocks.empty())
		return "an empty clump was kept";

	for (const memheader_t *h : blocks)
	{
		size_t offset = (size_t)((const byte *)h - c->block);
		uint32_t first = (uint32_t)(offset / MEMUNIT), n = Units(h->size);

		if (offset % MEMUNIT)
			return Where(h + 1) + "header off the unit grid";
		if (first + n > MEMCLUMPUNITS)
			return Where(h + 1) + "reaches into the bins";
		for (uint32_t u = first; u < first + n; u++)
		{
			if (want[u])
				return Where(h + 1) + "overlaps another block at unit " + std::to_string(u);
			want[u] = true;
		}
		inuse += n;
	}
	if (c->blocksinuse != inuse)
		return "blocksinuse " + std::to_string(c->blocksinuse) + ", blocks take " + std::to_string(inuse);

	uint32_t run = 0, longest = 0;
	// Runs past MEMCLUMPUNITS to the end of the map. No block can have marked those last units, so
	// their bits must be clear, yet they end a free run instead of adding to it.
	for (uint32_t u = 0; u < MEMUNITS; u++)
	{
		if (UnitUsed(c, u) != want[u])
			return "bit of unit " + std::to_string(u) + (want[u] ? " clear under a block" : " set with no block");
		run = want[u] || u >= MEMCLUMPUNITS ? 0 : run + 1;
		if (run > longest)
			longest = run;
	}
	// largestavailable is checked as an upper bound only: with a longest run of 3, a stored 5
	// passes and a stored 2 fails.
	if (longest > c->largestavailable)
		return "a free run of " + std::to_string(longest) + " units beats largestavailable " + std::to_string(c->largestavailable);
	return "";
}

} // namespace

std::string ZoneAudit(byte *poolptr, const std::vector<zone_block> &live)
{
	const mempool_t *pool = (const mempool_t *)poolptr;
	std::map<const memheader_t *, const zone_block *> expect;
	std::map<const memclump_t *, std::vector<const memheader_t *>> placed;
	size_t total = 0, large = 0, seen = 0;

	for (const zone_block &b : live)
		expect[(const memheader_t *)((const byte *)b.data - H)] = &b;

	if (pool->sentinel1 != MEMHEADER_SENTINEL1 || pool->sentinel2 != MEMHEADER_SENTINEL1)
		return "pool sentinel trashed";

	for (const memheader_t *h = pool->chain, *newer = NULL; h; newer = h, h = h->next)
	{
		auto it = expect.find(h);
		if (it == expect.end())
			return Where(h + 1) + "listed but not live";
		// Each header that gets here is an expected one, so a count above the live set means that
		// the list repeats itself. This also ends the walk when the list loops.
		if (++seen > live.size())
			return "block list longer than the live set";
		// newer is the header visited just before, and NULL at the head, so the first block must
		// have no prev.
		if (h->prev != newer)
			return Where(h + 1) + "prev link broken";

		const zone_block &b = *it->second;
		const byte *data = (const byte *)b.data;
		// The end sentinel is the byte right after the data, found with the test's own size, since
		// the header's size is not compared until the next check.
		if (h->sentinel1 != MEMHEADER_SENTINEL1 || data[b.size] != MEMHEADER_SENTINEL2)
			return Where(data) + "sentinel trashed";
		if (h->size != b.size || h->pool != pool)
			return Where(data) + "header size or pool wrong";
		for (size_t i = 0; i < b.size; i++)
			if (data[i] != b.fill)
				return Where(data) + "byte " + std::to_string(i) + " changed";

		total += b.size;
		if (b.size >= MEMCLUMPING_LIMIT)
		{
			if (h->clump)
				return Where(data) + "large block in a clump";
			large += H + b.size + MEMTAIL_ALLOWANCE;
		}
		else if (!h->clump)
			return Where(data) + "small block outside the clumps";
		else
			placed[h->clump].push_back(h);
	}
	if (seen != live.size())
		return "block list misses " + std::to_string(live.size() - seen) + " live blocks";

	size_t clumps = 0;
	std::set<const memclump_t *> listed;
	for (const memclump_t *c = pool->clumpchain; c; c = c->chain)
	{
		if (!listed.insert(c).second)
			return "clump list loops";
		clumps++;
		// For a clump that no block names, placed[c] is an empty list, which AuditClump reports as
		// an empty clump that was kept.
		std::string err = AuditClump(c, placed[c]);
		if (!err.empty())
			return err;
	}
	// A block may name a clump that the walk above never met, and whose bits were therefore not
	// compared.
	for (const auto &p : placed)
		if (!listed.count(p.first))
			return Where(p.second[0] + 1) + "clump not in the pool's list";

	if (pool->totalsize != total)
		return "totalsize " + std::to_string(pool->totalsize) + ", blocks add up to " + std::to_string(total);
	// totalsize counts only the bytes asked for. realsize counts the pool record, whole clumps
	// however full they are, and large blocks with their header and tail.
	size_t real = sizeof(mempool_t) + clumps * sizeof(memclump_t) + large;
	if (pool->realsize != real)
		return "realsize " + std::to_string(pool->realsize) + ", records add up to " + std::to_string(real);
	return "";
}
