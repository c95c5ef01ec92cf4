/*
 * netadr.h - network addresses.
 */
#ifndef NETADR_H
#define NETADR_H

#include "orvond_types.h"

#endif
