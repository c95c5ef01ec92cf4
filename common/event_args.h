/*
 * event_args.h - the parameters of one event played back to clients, shared
 * with the game library and delta-coded as table "event_t". Compiles as C.
 */
#ifndef EVENT_ARGS_H
#define EVENT_ARGS_H

#include "orvond_types.h"

/* event_args_t.flags */
#define FEVENT_ORIGIN (1 << 0) /* origin is given */
#define FEVENT_ANGLES (1 << 1) /* angles are given */

typedef struct event_args_s
{
	int flags;
	int entindex; /* the invoking entity */
	vec3_t origin;
	vec3_t angles;
	vec3_t velocity;
	int ducking;
	float fparam1;
	float fparam2;
	int iparam1;
	int iparam2;
	int bparam1;
	int bparam2;
} event_args_t;

#endif
