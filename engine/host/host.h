/*
 * host.h - the host state record, start-up, the frame loop and shutdown.
 *
 * `host` lives for one host instance: Host_Main fills it, Host_Shutdown ends
 * it; a change of game clears it and runs Host_Main again from main. The
 * abort point host.abortframe is set at the top of every frame: Host_Error
 * jumps back there, so nothing on a frame's stack may need a destructor.
 */
#ifndef HOST_H
#define HOST_H

#include "orvond_types.h"
#include "netadr.h"
#include "system.h"
#include <setjmp.h>

struct convar_s;
struct decallist_s;
struct soundlist_s;

#ifndef MAX_DECALS
#define MAX_DECALS 512 /* slots of host.draw_decals */
#endif

/* engine feature bits, set by the game library */
#define FEATURE_BIG_WORLD            (1 << 0)
#define FEATURE_SURFMESHES           (1 << 1)
#define FEATURE_DELUXEMAPS           (1 << 2)
#define FEATURE_TRACE_AABB_TRANSFORM (1 << 3)
#define FEATURE_LARGE_LIGHTMAPS      (1 << 4)
#define FEATURE_PITCH_COMPENSATION   (1 << 5)

typedef enum
{
	HOST_INIT = 0,   /* start-up, until the frame loop begins */
	HOST_FRAME,      /* the frame loop runs */
	HOST_SHUTDOWN,   /* Host_Shutdown has begun */
	HOST_ERR_FATAL,  /* Sys_Error or Sys_Break runs; stays through shutdown */
	HOST_SLEEP,      /* never entered by the server */
	HOST_NOFOCUS,    /* never entered by the server */
	HOST_RESTART,    /* never entered by the server */
	HOST_CRASHED     /* the crash handler ran */
} host_state;

typedef enum
{
	HOST_UNKNOWN = 0,
	HOST_NORMAL,
	HOST_DEDICATED /* always, in this program */
} instance_t;

typedef enum
{
	RD_NONE = 0,
	RD_CLIENT,
	RD_PACKET
} rdtype_t;

/*
 * Remote-console redirect. Active while target is not RD_NONE, lines is not 0
 * and flush is set: every printed text is appended to buffer (at most
 * buffersize - 1 characters), and each time the buffer ends with a newline it
 * is handed to flush and emptied; a positive lines counts flushes down.
 */
typedef void (*rd_flush_t)(netadr_t adr, rdtype_t target, char *buffer);

typedef struct host_redirect_s
{
	rdtype_t   target;
	char      *buffer;
	size_t     buffersize;
	netadr_t   address;
	rd_flush_t flush;
	int        lines;
} host_redirect_t;

typedef struct host_parm_s
{
	void           *hInst;          /* not used by the server */
	void           *hMutex;         /* not used by the server */
	host_state      state;
	instance_t      type;
	sigjmp_buf      abortframe;     /* set at the top of every frame */
	uint32_t        errorframe;     /* frame serial of the last Host_Error */
	byte           *mempool;        /* "Zone Engine", freed by Host_Shutdown */
	char            finalmsg[256];  /* sent to clients when the server shuts down */
	host_redirect_t rd;
	int             argc;
	const char    **argv;
	double          realtime;       /* advanced by every frame call */
	double          frametime;      /* clamped to [0.000001, 0.1] */
	double          realframetime;
	uint32_t        framecount;     /* frames completed (aborted and skipped ones are not) */
	char            draw_decals[MAX_DECALS][64];
	void           *hWnd;           /* not used by the server */
	qboolean        key_overstrike; /* not used by the server */
	qboolean        stuffcmdsrun;   /* the "+" arguments have run; kept over a change of game */
	qboolean        con_showalways;
	qboolean        change_game;    /* this instance starts after, or ends for, a change of game */
	qboolean        mouse_visible;
	qboolean        shutdown_issued;
	qboolean        decal_loading, overview_loading, force_draw_version; /* not used by the server */
	qboolean        write_to_clipboard;
	qboolean        crashed;
	qboolean        skip_configs;   /* not used by the server */
	double          force_draw_version_time;
	char            rodir[256];     /* read-only root, empty when none */
	char            rootdir[256];   /* root, without a trailing '/' */
	char            gamefolder[64];
	byte           *imagepool;      /* not used by the server */
	byte           *soundpool;      /* the sound library's pool */
	uint32_t        features;       /* FEATURE_* */
	int32_t         window_center_x, window_center_y; /* not used by the server */
	struct decallist_s *decalList;  /* decals kept over a level change */
	int             numdecals;
	struct soundlist_s *soundList;  /* not used by the server */
	int             numsounds;
	qboolean        enabledll;      /* false with "-nodll" */
	qboolean        textmode;
	qboolean        daemonized;
} host_parm_t;

extern host_parm_t host;

/*
 * Serial number of the frame being run, raised on entry to every Host_Frame
 * (also for skipped and aborted frames); Host_Error compares it with
 * host.errorframe to find a second error within one frame.
 */
extern uint32_t host_frameserial;

/* the host's console variables (NULL outside a host instance) */
extern struct convar_s *host_developer;
extern struct convar_s *cmd_scripting;
extern struct convar_s *host_cheats;
extern struct convar_s *host_maxfps;
extern struct convar_s *host_sleeptime;
extern struct convar_s *host_framerate;
extern struct convar_s *host_serverstate;
extern struct convar_s *host_gameloaded;
extern struct convar_s *host_clientloaded;
extern struct convar_s *host_limitlocal;
extern struct convar_s *con_gamemaps;
extern struct convar_s *download_types;
extern struct convar_s *ver;
extern struct convar_s *host_build;
extern struct convar_s *host_ver;
extern struct convar_s *host_mapdesign_fatal;
extern struct convar_s *host_orvods_hacks;
extern struct convar_s *build;

#define ENGINE_VERSION "0.19.4"

typedef void (*pfnChangeGame)(const char *progname); /* does not return */

/* --- start-up and shutdown ------------------------------------------------- */
ORVO_EXPORT int  Host_Main(int argc, const char **argv, const char *progname, int bChangeGame, pfnChangeGame func);
void Host_InitCommon(int argc, const char **argv, const char *progname);
ORVO_EXPORT void Host_Shutdown(void);
void Host_FreeCommon(void);
void Host_ResetInstance(void); /* clears host (but for stuffcmdsrun) and the per-instance state before a new Host_Main */
void Sys_PrintUsage(void);

/* --- frames ---------------------------------------------------------------- */
void     Host_RunFrame(void);
void     Host_Frame(float time);
void     Host_FrameLoop(void);
qboolean Host_FilterTime(float time);
void     Host_Autosleep(void);
void     Host_GetConsoleCommands(void);

/* --- errors ---------------------------------------------------------------- */
void Host_Error(const char *format, ...) ORVO_PRINTF(1, 2);
ORVO_EXPORT void Host_AbortCurrentFrame(void);
void Host_EndGame(const char *format, ...) ORVO_PRINTF(1, 2);
void Host_MapDesignError(const char *format, ...) ORVO_PRINTF(1, 2);

/* --- change of game -------------------------------------------------------- */
void Host_NewInstance(const char *name, const char *finalmsg);
void Host_ChangeGame_f(void);
void Launcher_ChangeGame(const char *progname); /* launcher.cpp */

/* --- server glue ----------------------------------------------------------- */
void     Host_ShutdownServer(void);
qboolean Host_NewGame(const char *mapName, qboolean loadGame);
void     Host_SetServerState(int state);
int      Host_ServerState(void);
int      Host_CompareFileTime(int ft1, int ft2);
void     Host_PrintEngineFeatures(void);
void     Host_Print(const char *txt);

#endif
