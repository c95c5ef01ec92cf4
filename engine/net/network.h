/*
 * network.h - IPv4 addresses and their text forms, name resolution (blocking,
 * or polled through one resolver thread), the server's UDP socket, the
 * in-process loopback queues and the lag and loss simulation of incoming data.
 * Everything above sends and receives whole datagrams through NET_SendPacket
 * and NET_GetPacket. The net channel lives in netchan.h.
 */
#ifndef NETWORK_H
#define NETWORK_H

#include "orvond_types.h"
#include "netadr.h"
#include "net_buffer.h"

struct sockaddr_in;

/* the largest datagram and the size of every packet store */
#define NET_MAX_MESSAGE 80000

/* a looked-up name is at most this long; longer or empty names fail at once */
#define NET_MAX_HOSTNAME 255

typedef enum
{
	NS_CLIENT = 0,
	NS_SERVER = 1,
	NS_COUNT = 2
} netsrc_t;

/*
 * The packet being read: callers pass net_message_buffer and net_from to
 * NET_GetPacket, and net_message is the bit-buffer view they set up over it.
 * net_local is the host's own address, filled once by NET_GetLocalAddress.
 * All four are defined in network.cpp (net_drop belongs to the net channel).
 */
extern sizebuf_t net_message;
extern byte net_message_buffer[NET_MAX_MESSAGE];
extern netadr_t net_from;
extern netadr_t net_local;

/* start-up, configuration, shutdown */
void NET_Init(void);
void NET_Shutdown(void);
void NET_Config(qboolean multiplayer, qboolean changeport);
void NET_GetLocalAddress(void);

/*
 * The server's variables as the network reads them, through functions the
 * server registers in SV_Init (the network sits below it). NET_Config asks
 * nat: while it is non-zero the server socket takes any free port and is
 * reopened. The master list (net_master.h) asks all of them for its heartbeat
 * rule and interval. The record is copied; a NULL record or field reads as 0.
 */
typedef struct net_serverhooks_s
{
	int (*nat)(void);                  /* "sv_nat" */
	int (*public_server)(void);        /* "public" */
	int (*maxclients)(void);           /* "maxplayers" */
	int (*lan)(void);                  /* "sv_lan" */
	float (*verbose_heartbeats)(void); /* "sv_master_verbose_heartbeats" */
} net_serverhooks_t;

void NET_SetServerHooks(const net_serverhooks_t *hooks);
extern net_serverhooks_t net_serverhooks; /* read only: set through NET_SetServerHooks */

/* addresses and text; the text results live in the rotating va() buffers */
qboolean NET_StringToAdr(const char *string, netadr_t *adr);
int NET_StringToAdrNB(const char *string, netadr_t *adr); /* 1 done, 2 pending, 0 failed */
int NET_StringToSockaddr(const char *s, struct sockaddr_in *sadr, qboolean nonblocking);
const char *NET_AdrToString(const netadr_t a);     /* NULL for other than loopback or IP */
const char *NET_BaseAdrToString(const netadr_t a); /* the same without the port */
qboolean NET_CompareAdr(const netadr_t a, const netadr_t b);
qboolean NET_CompareBaseAdr(const netadr_t a, const netadr_t b);
qboolean NET_IsLocalAddress(const netadr_t adr);
qboolean NET_IsLanAddress(const netadr_t adr);
const char *NET_ErrorString(void); /* name of the last socket error (errno) */

/* packets: data must have room for NET_MAX_MESSAGE bytes */
qboolean NET_GetPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length);
void NET_SendPacket(netsrc_t sock, size_t length, const void *data, netadr_t to);

/* lag and loss simulation of incoming data */
qboolean NET_LagPacket(qboolean newdata, netsrc_t sock, netadr_t *from, size_t *length, void *data);
void NET_ClearLagData(qboolean bClient, qboolean bServer);

/* console commands */
void NET_ShowIP_f(void);
void NET_Restart_f(void);

#endif
