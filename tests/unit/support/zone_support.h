/*
 * zone_support.h - helpers of the pool and text-helper tests: a literal death
 * pattern, and an audit of a pool against the blocks a test believes are live,
 * recomputing the clump bitmaps and counts the plain way.
 */
#ifndef ZONE_SUPPORT_H
#define ZONE_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "orvond_types.h"

/* a death-test pattern that matches the given text literally */
std::string LiteralRegex(const std::string &text);

/* a block the test holds: every data byte is fill */
struct zone_block
{
	void *data;
	size_t size;
	byte fill;
};

/*
 * Checks the pool against the live blocks: its block list holds exactly them,
 * linked both ways; sizes and heap bytes add up; every clump is non-empty,
 * guarded, and its bitmap and unit count are those the blocks in it take, all
 * below the bins; no free run is longer than the clump's bound; every block
 * has its header, tail byte and contents. "" when all hold, else the first
 * thing that does not.
 */
std::string ZoneAudit(byte *pool, const std::vector<zone_block> &live);

#endif
