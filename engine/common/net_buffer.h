/*
 * net_buffer.h - the bit buffer.
 */
#ifndef NET_BUFFER_H
#define NET_BUFFER_H

#include "orvond_types.h"

#endif
