/*
 * sv_query_support.h - an active level "box" without a map or game library,
 * for the tests, fuzzer and benchmark of the connectionless intake: client
 * slots, edicts, the game globals and a stand-in library whose answers the
 * caller sets, the server socket on 127.0.0.1 and client sockets beside it.
 * Nothing here uses the test framework, so the fuzzer and benchmark include it.
 */
#ifndef SV_QUERY_SUPPORT_H
#define SV_QUERY_SUPPORT_H

#include <stddef.h>
#include "netadr.h"
#include "orvond_types.h"

/* what the stand-in library answers and what it saw */
typedef struct
{
	int packet_result; /* pfnConnectionlessPacket's return */
	const char *packet_reply;
	int packet_size;           /* the size it reports; may exceed the buffer */
	qboolean connect_result;   /* pfnClientConnect's answer */
	const char *reject_reason; /* copied into the reason buffer, at most its size, unterminated when that long */
	int connects, disconnects;
} svq_library_t;

extern svq_library_t svq_lib;

void SVQ_StartConsole(void);         /* pools, commands and variables (the fuzzer and benchmark) */
void SVQ_StartLevel(int maxclients); /* after the console: SV_Init and the level */
void SVQ_StopLevel(void);
bool SVQ_OpenServerSocket(void); /* the server socket on 127.0.0.1, any free port */

typedef struct
{
	int fd;
	netadr_t adr; /* the socket's address as the server sees it */
} svq_client_t;

bool SVQ_OpenClient(svq_client_t *c);
void SVQ_CloseClient(svq_client_t *c);

/* one datagram handed to the intake as its packet loop would, from the given sender */
void SVQ_Deliver(netadr_t from, const void *data, size_t length);
void SVQ_DeliverText(netadr_t from, const char *text); /* four 0xFF bytes first */

/* the next datagram to c, waiting up to wait_ms for it; its length, -1 when none came */
int SVQ_Read(svq_client_t *c, byte *buf, int size, int wait_ms);

#endif
