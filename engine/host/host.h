/*
 * host.h - the host's own state record, start-up, the frame loop and shutdown.
 *
 * `host` lives for one host instance: Host_Main fills it, Host_Shutdown ends
 * it; a change of game clears it and runs Host_Main again from main. The
 * abort point host.abortframe is set at the top of every frame: Host_Error
 * jumps back there, so nothing on a frame's stack may need a destructor.
 * What the lower layers read of the instance (state, frame clock, pool,
 * feature bits) is com_state.h; the command line is system.h.
 */
#ifndef HOST_H
#define HOST_H

#include "orvond_types.h"
#include "orvo_limits.h"
#include "system.h"
#include <setjmp.h>

struct convar_s;
struct decallist_s;
struct soundlist_s;

typedef struct host_parm_s
{
	void *hInst;           /* not used by the server */
	void *hMutex;          /* not used by the server */
	sigjmp_buf abortframe; /* set at the top of every frame */
	char draw_decals[MAX_DECALS][64];
	void *hWnd;              /* not used by the server */
	qboolean key_overstrike; /* not used by the server */
	qboolean con_showalways;
	qboolean mouse_visible;
	qboolean decal_loading, overview_loading, force_draw_version; /* not used by the server */
	qboolean write_to_clipboard;
	qboolean skip_configs; /* not used by the server */
	double force_draw_version_time;
	char gamefolder[64];
	byte *imagepool;                          /* not used by the server */
	int32_t window_center_x, window_center_y; /* not used by the server */
	struct decallist_s *decalList;            /* decals kept over a level change */
	int numdecals;
	struct soundlist_s *soundList; /* not used by the server */
	int numsounds;
	qboolean enabledll; /* false with "-nodll" */
	qboolean textmode;
	qboolean daemonized;
} host_parm_t;

extern host_parm_t host;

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
ORVO_EXPORT int Host_Main(int argc, const char **argv, const char *progname, int bChangeGame, pfnChangeGame func);
void Host_InitCommon(int argc, const char **argv, const char *progname);
ORVO_EXPORT void Host_Shutdown(void);
void Host_FreeCommon(void);
void Host_ResetInstance(void); /* clears host and the per-instance state before a new Host_Main */
void Sys_PrintUsage(void);

/* --- frames ---------------------------------------------------------------- */
void Host_RunFrame(void); /* Host_Autosleep, then Host_Frame with the time since the last call */
void Host_Frame(float time);
void Host_FrameLoop(void);
qboolean Host_FilterTime(float time);
void Host_Autosleep(void); /* until the next frame is due, never less than "sleeptime" ms */
void Host_GetConsoleCommands(void);

/* --- errors ---------------------------------------------------------------- */
void Host_EndGame(const char *format, ...) ORVO_PRINTF(1, 2);
void Host_MapDesignError(const char *format, ...) ORVO_PRINTF(1, 2);

/* --- change of game -------------------------------------------------------- */
void Host_NewInstance(const char *name, const char *finalmsg);
void Host_ChangeGame_f(void);
void Launcher_ChangeGame(const char *progname); /* launcher.cpp */

/* --- server glue ----------------------------------------------------------- */
void Host_ShutdownServer(void);
qboolean Host_NewGame(const char *mapName, qboolean loadGame);
void Host_SetServerState(int state);
int Host_ServerState(void);
int Host_CompareFileTime(int ft1, int ft2);
void Host_PrintEngineFeatures(void);
void Host_Print(const char *txt);

#endif
