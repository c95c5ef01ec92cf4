/*
 * network.h - sockets, address text and loopback queues.
 */
#ifndef NETWORK_H
#define NETWORK_H

#include "orvond_types.h"

#endif
