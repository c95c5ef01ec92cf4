/*
 * com_state.h - the facts of the running host instance that every layer
 * reads: life-cycle state, instance type, the change-of-game flag and final
 * message, the host pool, the frame clock and the protocol feature bits.
 * The host writes them (the fatal path sets HOST_ERR_FATAL, the server the
 * feature bits and the final message); what only the host uses is host.h.
 */
#ifndef COM_STATE_H
#define COM_STATE_H

#include "orvond_types.h"

/* engine feature bits, set by the game library */
#define FEATURE_BIG_WORLD            (1 << 0)
#define FEATURE_SURFMESHES           (1 << 1)
#define FEATURE_DELUXEMAPS           (1 << 2)
#define FEATURE_TRACE_AABB_TRANSFORM (1 << 3)
#define FEATURE_LARGE_LIGHTMAPS      (1 << 4)
#define FEATURE_PITCH_COMPENSATION   (1 << 5)

typedef enum
{
	HOST_INIT = 0,  /* start-up, until the frame loop begins */
	HOST_FRAME,     /* the frame loop runs */
	HOST_SHUTDOWN,  /* Host_Shutdown has begun */
	HOST_ERR_FATAL, /* Sys_Error or Sys_Break runs; stays through shutdown */
	HOST_SLEEP,     /* never entered by the server */
	HOST_NOFOCUS,   /* never entered by the server */
	HOST_RESTART,   /* never entered by the server */
	HOST_CRASHED    /* the crash handler ran; stays through shutdown */
} host_state;

typedef enum
{
	HOST_UNKNOWN = 0, /* no host started: the file system serves tests and tools as is */
	HOST_NORMAL,
	HOST_DEDICATED /* always, in this program */
} instance_t;

/*
 * One record per host instance: COM_ResetInstance clears it before a change
 * of game starts the next one. framecount only counts completed frames, so
 * Host_Error can tell the first frames (fatal) from later ones.
 */
typedef struct com_state_s
{
	host_state state;
	instance_t type;
	qboolean change_game;     /* this instance starts after, or ends for, a change of game */
	qboolean shutdown_issued; /* Host_Shutdown has begun: Host_Error no longer jumps */
	qboolean crashed;         /* the crash handler ran: exit code 127 */
	char finalmsg[256];       /* sent to clients when the server shuts down */
	byte *mempool;            /* "Zone Engine", made by Host_InitCommon, freed by Host_FreeCommon */
	double realtime;          /* advanced by every frame call */
	double frametime;         /* clamped to [0.000001, 0.1] */
	double realframetime;
	uint32_t framecount; /* frames completed (aborted and skipped ones are not) */
	uint32_t errorframe; /* frame serial of the last Host_Error */
	uint32_t features;   /* FEATURE_* */
} com_state_t;

extern com_state_t com;

void COM_ResetInstance(void); /* clears com */

#endif
