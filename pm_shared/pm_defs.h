/*
 * pm_defs.h - the player-move record the engine hands the game library's
 * movement code, with the collision entities it moves among and the engine
 * callbacks it calls. One static record per game library; the physent lists
 * are refilled before every movement command. Compiles as C; the layout is
 * the interface, so sizes and the callback count are checked below.
 */
#ifndef PM_DEFS_H
#define PM_DEFS_H

#include "orvond_types.h"
#include "pmtrace.h"
#include "usercmd.h"

#ifndef __cplusplus
#include <assert.h> /* static_assert */
#endif

#define MAX_PHYSENTS        600 /* physents, visents and touches of one command */
#define MAX_MOVEENTS        64  /* ladders and liquid brushes of one command */
#define MAX_PHYSINFO_STRING 256
#define MAX_PLAYER_HULLS    4

/* trace flags of the player-move traces */
#define PMTRACE_SKIP_STUDIO 0x01 /* skip physents that have a studio model and no brush model */
#define PMTRACE_STUDIO_BOX  0x02 /* a point trace meets a studio physent's box, not its hitboxes */
#define PMTRACE_SKIP_GLASS  0x04 /* skip physents not drawn normally (rendermode not 0) */
#define PMTRACE_WORLD_ONLY  0x08 /* only physent 0, the world */
#define PMTRACE_SKIP_CUSTOM 0x10 /* skip SOLID_CUSTOM physents */

/* the pfnTraceLine list argument */
#define PM_TRACELINE_PHYSENTSONLY 0
#define PM_TRACELINE_ANYVISIBLE   1

/*
 * Player hull numbers, the index of usehull, player_mins and player_maxs.
 * They are not the hull numbers of a brush model (PM_HullForBsp maps them).
 */
#define PM_HULL_STANDING 0
#define PM_HULL_DUCKED   1
#define PM_HULL_POINT    2
#define PM_HULL_LARGE    3

struct model_s;
struct hull_s;
struct msurface_s;
struct trace_s;
struct movevars_s;

typedef struct physent_s
{
	char name[32]; /* "player", "bot" or the class name */
	int player;    /* entity number of a player slot, else 0 */
	vec3_t origin;
	struct model_s *model;       /* brush model, or NULL */
	struct model_s *studiomodel; /* studio model, or NULL */
	vec3_t mins, maxs;           /* relative to origin */
	int info;                    /* edict number */
	vec3_t angles;
	int solid;
	int skin; /* a non-solid brush's contents */
	int rendermode;
	float frame;
	int sequence;
	byte controller[4];
	byte blending[2];
	int movetype;
	int takedamage;
	int blooddecal;
	int team;
	int classnumber;
	int iuser1, iuser2, iuser3, iuser4;
	float fuser1, fuser2, fuser3, fuser4;
	vec3_t vuser1, vuser2, vuser3, vuser4;
} physent_t;

/* 224 bytes with 32-bit pointers; each of the two model pointers grows on LP64 */
static_assert(sizeof(physent_t) == 224 + 2 * (sizeof(void *) - 4), "physent_t layout");

/* non-zero leaves the physent out of a trace or position test */
typedef int (*pfnIgnore)(physent_t *pe);

typedef struct playermove_s
{
	int player_index; /* edict number - 1 */
	qboolean server;
	qboolean multiplayer;
	float time; /* milliseconds */
	float frametime;
	vec3_t forward, right, up;
	vec3_t origin;
	vec3_t angles;
	vec3_t oldangles;
	vec3_t velocity;
	vec3_t movedir;
	vec3_t basevelocity;
	vec3_t view_ofs;
	float flDuckTime;
	qboolean bInDuck;
	int flTimeStepSound;
	int iStepLeft;
	float flFallVelocity;
	vec3_t punchangle;
	float flSwimTime;
	float flNextPrimaryAttack;
	int effects;
	int flags;
	int usehull; /* PM_HULL_* */
	float gravity;
	float friction;
	int oldbuttons;
	float waterjumptime;
	qboolean dead;
	int deadflag;
	int spectator;
	int movetype;
	int onground; /* physent index, -1 in the air */
	int waterlevel;
	int watertype;
	int oldwaterlevel;
	char sztexturename[256];
	char chtexturetype;
	float maxspeed;
	float clientmaxspeed;
	int iuser1, iuser2, iuser3, iuser4;
	float fuser1, fuser2, fuser3, fuser4;
	vec3_t vuser1, vuser2, vuser3, vuser4;
	int numphysent;
	physent_t physents[MAX_PHYSENTS]; /* physents[0] is the world */
	int nummoveent;
	physent_t moveents[MAX_MOVEENTS];
	int numvisent;
	physent_t visents[MAX_PHYSENTS];
	usercmd_t cmd;
	int numtouch;
	pmtrace_t touchindex[MAX_PHYSENTS];
	char physinfo[MAX_PHYSINFO_STRING];
	struct movevars_s *movevars;
	vec_t player_mins[MAX_PLAYER_HULLS][3];
	vec_t player_maxs[MAX_PLAYER_HULLS][3];

	/* engine callbacks, in this order */
	const char *(*PM_Info_ValueForKey)(const char *s, const char *key);
	void (*PM_Particle)(const float *origin, int color, float life, int zpos, int zvel);
	int (*PM_TestPlayerPosition)(const float *pos, pmtrace_t *ptrace);
	void (*Con_NPrintf)(int idx, const char *fmt, ...) ORVO_PRINTF(2, 3);
	void (*Con_DPrintf)(const char *fmt, ...) ORVO_PRINTF(1, 2);
	void (*Con_Printf)(const char *fmt, ...) ORVO_PRINTF(1, 2);
	double (*Sys_FloatTime)(void);
	void (*PM_StuckTouch)(int hitent, pmtrace_t *ptraceresult);
	int (*PM_PointContents)(const float *p, int *truecontents);
	int (*PM_TruePointContents)(const float *p);
	int (*PM_HullPointContents)(struct hull_s *hull, int num, const float *p);
	pmtrace_t (*PM_PlayerTrace)(const float *start, const float *end, int traceFlags, int ignore_pe);
	pmtrace_t *(*PM_TraceLine)(const float *start, const float *end, int flags, int usehull, int ignore_pe);
	int32_t (*RandomLong)(int32_t lLow, int32_t lHigh);
	float (*RandomFloat)(float flLow, float flHigh);
	int (*PM_GetModelType)(struct model_s *mod);
	void (*PM_GetModelBounds)(struct model_s *mod, float *mins, float *maxs);
	void *(*PM_HullForBsp)(physent_t *pe, float *offset);
	float (*PM_TraceModel)(physent_t *pEnt, const float *start, const float *end, struct trace_s *trace);
	int (*COM_FileSize)(const char *filename);
	byte *(*COM_LoadFile)(const char *path, int usehunk, int *pLength);
	void (*COM_FreeFile)(void *buffer);
	char *(*memfgets)(byte *pMemFile, int fileSize, int *pFilePos, char *pBuffer, int bufferSize);
	qboolean runfuncs; /* true only while a command is being moved */
	void (*PM_PlaySound)(int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch);
	const char *(*PM_TraceTexture)(int ground, const float *vstart, const float *vend);
	void (*PM_PlaybackEventFull)(int flags, int clientindex, unsigned short eventindex, float delay, const float *origin,
		const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2);
	pmtrace_t (*PM_PlayerTraceEx)(const float *start, const float *end, int traceFlags, pfnIgnore pmFilter);
	int (*PM_TestPlayerPositionEx)(const float *pos, pmtrace_t *ptrace, pfnIgnore pmFilter);
	pmtrace_t *(*PM_TraceLineEx)(const float *start, const float *end, int flags, int usehull, pfnIgnore pmFilter);
	struct msurface_s *(*PM_TraceSurface)(int ground, const float *vstart, const float *vend);
} playermove_t;

/* the 30 callbacks and the runfuncs flag between them, at the record's end */
static_assert(sizeof(playermove_t) - offsetof(playermove_t, PM_Info_ValueForKey) == 31 * sizeof(void *),
	"playermove_t ends in 30 callbacks and runfuncs");

#endif
