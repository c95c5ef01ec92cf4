/*
 * pathlib.h - path text, the path check, wildcard patterns and string lists.
 */
#ifndef PATHLIB_H
#define PATHLIB_H

#include "orvond_types.h"

#endif
