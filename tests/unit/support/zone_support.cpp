/*
 * zone_support.cpp - helpers of the pool and text-helper tests.
 */
#include "zone_support.h"

#include <cstring>

std::string LiteralRegex( const std::string &text )
{
	std::string re;

	for( char c : text )
	{
		if( c == '\n' )
			continue; /* messages end in a line feed; the match is a search anyway */
		if( std::strchr( "\\^$.|?*+()[]{}", c ))
			re += '\\';
		re += c;
	}
	return re;
}
