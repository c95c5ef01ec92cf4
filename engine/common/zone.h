/*
 * zone.h - memory pools.
 */
#ifndef ZONE_H
#define ZONE_H

#include "orvond_types.h"

#endif
