/*
 * usercmd.h - one movement command of a player, shared with the game library.
 * The server reads these delta-coded from clients; the field order is the one
 * the delta description of "usercmd_t" names. Compiles as C.
 */
#ifndef USERCMD_H
#define USERCMD_H

#include "orvond_types.h"

typedef struct usercmd_s
{
	short lerp_msec; /* interpolation time the client uses, in milliseconds */
	byte msec;       /* duration of the command */
	vec3_t viewangles;
	float forwardmove;
	float sidemove;
	float upmove;
	byte lightlevel;
	unsigned short buttons;
	byte impulse;
	byte weaponselect;
	int impact_index;
	vec3_t impact_position;
} usercmd_t;

#endif
