/*
 * pm_movevars.h - the movement variables the server sends to every client and
 * the player-move code reads. Delta-coded as table "movevars_t"; entgravity
 * and features have no description and never travel. Compiles as C.
 */
#ifndef PM_MOVEVARS_H
#define PM_MOVEVARS_H

#include "orvond_types.h"

typedef struct movevars_s
{
	float gravity;
	float stopspeed;
	float maxspeed;
	float spectatormaxspeed;
	float accelerate;
	float airaccelerate;
	float wateraccelerate;
	float friction;
	float edgefriction;
	float waterfriction;
	float entgravity;
	float bounce;
	float stepsize;
	float maxvelocity;
	float zmax;
	float waveHeight;
	qboolean footsteps;
	char skyName[32];
	float rollangle;
	float rollspeed;
	float skycolor_r;
	float skycolor_g;
	float skycolor_b;
	float skyvec_x;
	float skyvec_y;
	float skyvec_z;
	int features;
	int fog_settings;
	float wateralpha;
	float skydir_x;
	float skydir_y;
	float skydir_z;
	float skyangle;
} movevars_t;

#endif
