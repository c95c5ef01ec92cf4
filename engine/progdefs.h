/*
 * progdefs.h - the two variable records engine and game library share: the
 * globals (one record for the whole library's life, handed over by
 * "GiveFnptrsToDll") and the variables of each entity (inside its edict).
 * Compiles as C. Texts are string_t distances from globals->pStringBase.
 */
#ifndef PROGDEFS_H
#define PROGDEFS_H

#include "orvond_types.h"

struct edict_s;
struct saverestore_s;

typedef struct globalvars_s
{
	float time; /* level time in seconds */
	float frametime;
	float force_retouch; /* counts down once per physics frame */
	string_t mapname;
	string_t startspot;
	float deathmatch;
	float coop;
	float teamplay;
	float serverflags;
	float found_secrets;
	vec3_t v_forward; /* the vectors of the last pfnMakeVectors */
	vec3_t v_up;
	vec3_t v_right;
	float trace_allsolid; /* the last trace of the engine's trace services */
	float trace_startsolid;
	float trace_fraction;
	vec3_t trace_endpos;
	vec3_t trace_plane_normal;
	float trace_plane_dist;
	struct edict_s *trace_ent;
	float trace_inopen;
	float trace_inwater;
	int trace_hitgroup;
	int trace_flags;
	int changelevel;
	int cdAudioTrack;
	int maxClients;
	int maxEntities;
	const char *pStringBase; /* string_t 0 is the empty text here */
	struct saverestore_s *pSaveData;
	vec3_t vecLandmarkOffset;
} globalvars_t;

/* the variables of one entity; the engine reads and writes them by these names */
typedef struct entvars_s
{
	string_t classname;
	string_t globalname; /* set: the entity carries over level changes */
	vec3_t origin;
	vec3_t oldorigin;
	vec3_t velocity;
	vec3_t basevelocity;
	vec3_t clbasevelocity;
	vec3_t movedir;
	vec3_t angles;
	vec3_t avelocity;
	vec3_t punchangle;
	vec3_t v_angle;
	vec3_t endpos;
	vec3_t startpos;
	float impacttime;
	float starttime;
	int fixangle;
	float idealpitch;
	float pitch_speed;
	float ideal_yaw;
	float yaw_speed;
	int modelindex;
	string_t model;
	int viewmodel;
	int weaponmodel;
	vec3_t absmin;
	vec3_t absmax;
	vec3_t mins;
	vec3_t maxs;
	vec3_t size;
	float ltime;
	float nextthink;
	int movetype;
	int solid;
	int skin;
	int body;
	int effects;
	float gravity;
	float friction;
	int light_level;
	int sequence;
	int gaitsequence;
	float frame;
	float animtime;
	float framerate;
	byte controller[4];
	byte blending[2];
	float scale;
	int rendermode;
	float renderamt;
	vec3_t rendercolor;
	int renderfx;
	float health;
	float frags;
	int weapons;
	float takedamage;
	int deadflag;
	vec3_t view_ofs;
	int button;
	int impulse;
	struct edict_s *chain;
	struct edict_s *dmg_inflictor;
	struct edict_s *enemy;
	struct edict_s *aiment;
	struct edict_s *owner;
	struct edict_s *groundentity;
	int spawnflags;
	int flags; /* ENTFLAG_* (const.h) */
	int colormap;
	int team;
	float max_health;
	float teleport_time;
	float armortype;
	float armorvalue;
	int waterlevel;
	int watertype;
	string_t target;
	string_t targetname;
	string_t netname;
	string_t message;
	float dmg_take;
	float dmg_save;
	float dmg;
	float dmgtime;
	string_t noise;
	string_t noise1;
	string_t noise2;
	string_t noise3;
	float speed;
	float air_finished;
	float pain_finished;
	float radsuit_finished;
	struct edict_s *pContainingEntity; /* back to the edict that holds these variables */
	int playerclass;
	float maxspeed;
	float fov;
	int weaponanim;
	int pushmsec;
	int bInDuck;
	int flTimeStepSound;
	int flSwimTime;
	int flDuckTime;
	int iStepLeft;
	float flFallVelocity;
	int gamestate;
	int oldbuttons;
	int groupinfo;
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
	struct edict_s *euser1;
	struct edict_s *euser2;
	struct edict_s *euser3;
	struct edict_s *euser4;
} entvars_t;

#endif
