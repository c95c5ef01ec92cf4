/*
 * netadr.h - the network address record shared by every layer and by the game
 * library (compiles as C). Addresses and ports are kept in network byte order;
 * only NA_LOOPBACK, NA_BROADCAST and NA_IP are ever produced, and a
 * zero-filled record (type NA_UNUSED) means "no address".
 */
#ifndef NETADR_H
#define NETADR_H

#include "orvond_types.h"

typedef enum
{
	NA_UNUSED = 0,
	NA_LOOPBACK = 1,
	NA_BROADCAST = 2,
	NA_IP = 3,
	NA_IPX = 4,          /* never produced: a bad address type */
	NA_BROADCAST_IPX = 5 /* never produced: a bad address type */
} netadrtype_t;

typedef struct netadr_s
{
	netadrtype_t type;
	union
	{
		byte ip[4];   /* ip[0] is the first number of the dotted form */
		uint32_t ip4; /* the same four bytes as one word, network order */
	};
	byte ipx[10];  /* unused, always zero */
	uint16_t port; /* network byte order */
} netadr_t;

#endif
