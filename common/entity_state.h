/*
 * entity_state.h - the networked state of one entity (entity_state_t) and the
 * state only its own player receives (clientdata_t), shared with the game
 * library. Both are delta-coded against an earlier copy; number, msg_time and
 * messagenum of entity_state_t travel in the entity header or not at all.
 * Compiles as C.
 */
#ifndef ENTITY_STATE_H
#define ENTITY_STATE_H

#include "orvond_types.h"

/* entity_state_t.entityType: selects the delta table of the entity */
#define ENTITY_NORMAL 1 /* "entity_state_t", or "entity_state_player_t" for a player */
#define ENTITY_CUSTOM 2 /* "custom_entity_state_t" */

typedef struct color24_s
{
	byte r, g, b;
} color24;

typedef struct entity_state_s
{
	int entityType;
	int number; /* edict index */
	float msg_time;
	int messagenum; /* the message this state was last seen in */
	vec3_t origin;
	vec3_t angles;
	int modelindex;
	int sequence;
	float frame;
	int colormap;
	short skin;
	short solid;
	int effects;
	float scale;
	byte eflags;
	int rendermode;
	int renderamt;
	color24 rendercolor;
	int renderfx;
	int movetype;
	float animtime;
	float framerate;
	int body;
	byte controller[4];
	byte blending[4];
	vec3_t velocity;
	vec3_t mins;
	vec3_t maxs;
	int aiment;
	int owner;
	float friction;
	float gravity;
	int team;
	int playerclass;
	int health;
	qboolean spectator;
	int weaponmodel;
	int gaitsequence;
	vec3_t basevelocity;
	int usehull;
	int oldbuttons;
	int onground;
	int iStepLeft;
	float flFallVelocity;
	float fov;
	int weaponanim;
	vec3_t startpos;
	vec3_t endpos;
	float impacttime;
	float starttime;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
} entity_state_t;

typedef struct clientdata_s
{
	vec3_t origin;
	vec3_t velocity;
	int viewmodel;
	vec3_t punchangle;
	int flags;
	int waterlevel;
	int watertype;
	vec3_t view_ofs;
	float health;
	int bInDuck;
	int weapons;
	int flTimeStepSound; /* the four times are whole milliseconds */
	int flDuckTime;
	int flSwimTime;
	int waterjumptime;
	float maxspeed;
	float fov;
	int weaponanim;
	int m_iId;
	int ammo_shells;
	int ammo_nails;
	int ammo_cells;
	int ammo_rockets;
	float m_flNextAttack;
	int tfstate;
	int pushmsec;
	int deadflag;
	char physinfo[MAX_STRING];
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
} clientdata_t;

#endif
