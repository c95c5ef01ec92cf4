/*
 * net_master.h - the list of master servers, the heartbeats that announce a
 * public server to them and the farewell sent when it shuts down. Names are
 * resolved through the polled resolver, so no step waits for a name except
 * the farewell, which waits a bounded time.
 */
#ifndef NET_MASTER_H
#define NET_MASTER_H

#include "orvond_types.h"
#include "netadr.h"
#include "network.h"

#define MASTER_ADDRESS_LEN 256 /* address text, at most 255 characters */

/*
 * One master server. Entries live in the host pool from NET_InitMasters (or
 * the "addmaster" that made them) until NET_ClearMasters frees them all; the
 * list keeps insertion order. adr.type is 0 while the name is unresolved or
 * its last resolution failed. last_heartbeat -99999 makes the entry due at
 * once; sent is set only during one farewell pass and cleared at its end.
 */
typedef struct master_s
{
	struct master_s *next;
	qboolean sent;
	qboolean save;                    /* written to "orvocomm.lst"; false for the built-in entries */
	char address[MASTER_ADDRESS_LEN]; /* host name or dotted address, optionally ":port" */
	netadr_t adr;
	uint32_t heartbeat_challenge; /* the random number of the last heartbeat */
	double last_heartbeat;        /* com.realtime of the last heartbeat */
} master_t;

/* one per process; modified is set by "addmaster" and cleared by NET_LoadMasters */
typedef struct masterlist_s
{
	master_t *list;
	qboolean modified;
} masterlist_t;

extern masterlist_t ml;

void NET_InitMasters(void); /* after NET_Init: commands, built-in entries, "orvocomm.lst" */
void NET_AddMaster(const char *addr, qboolean save);
void NET_LoadMasters(void);
void NET_SaveMasters(void);
void NET_ClearMasters(void);
void NET_MasterHeartbeat(void);                                          /* once per server frame */
void NET_ForceHeartbeat(void);                                           /* every entry due at the next heartbeat */
void NET_MasterShutdown(void);                                           /* the farewell to every master that resolves */
qboolean NET_SendToMasters(netsrc_t sock, size_t len, const void *data); /* true while a name is still resolving */
int NET_GetMasterHostByName(master_t *m);                                /* 1 resolved, 2 still resolving, 0 failed */
master_t *NET_GetMasterFromAdr(netadr_t from);
qboolean NET_IsFromMasters(netadr_t from);
qboolean NET_GetMaster(netadr_t from, uint32_t *challenge, double *last_heartbeat);

/* console commands */
void NET_AddMaster_f(void);
void NET_ClearMasters_f(void);
void NET_ListMasters_f(void);

#endif
