/*
 * sv_filter.h - the two ban lists (sv_filter.cpp): IP filters and client-ID
 * filters, each newest first, from the host pool, living from start-up to
 * SV_ShutdownFilter. SV_CheckIP and SV_CheckID (server.h) are what the
 * packet intake and the connect checks ask.
 */
#ifndef SV_FILTER_H
#define SV_FILTER_H

#include "orvond_types.h"

#define FILTER_ID_SIZE     64 /* one ID, terminator included */
#define FILTER_REASON_SIZE 64

typedef struct ipfilter_s
{
	float endTime; /* host real time of expiry; 0 = permanent */
	struct ipfilter_s *next;
	uint32_t mask; /* both in netadr_t order: first octet in the lowest byte */
	uint32_t ip;
} ipfilter_t;

typedef struct cidfilter_s
{
	float endTime;
	struct cidfilter_s *next;
	char id[FILTER_ID_SIZE];
	char reason[FILTER_REASON_SIZE];
} cidfilter_t;

/* false for text that is not a dotted address of octets 0 to 255 (mask may be
   NULL or empty); the mask never covers octets the address left out */
qboolean StringToIP(const char *ip, const char *mask, uint32_t *outip, uint32_t *outmask);
void SV_RemoveIP(uint32_t ip, uint32_t mask);
void SV_RemoveID(const char *id);

#endif
