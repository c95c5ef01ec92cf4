/*
 * zone_support.h - helpers of the pool and text-helper tests.
 */
#ifndef ZONE_SUPPORT_H
#define ZONE_SUPPORT_H

#include <string>

/* a death-test pattern that matches the given text literally */
std::string LiteralRegex( const std::string &text );

#endif
