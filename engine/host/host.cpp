/*
 * host.cpp - host start-up, the frame loop with its rate cap and sleep,
 * shutdown and the change of game. Shutdown only stops what start-up got to
 * (s_started), so an early fatal error still ends cleanly. Start-up hands the
 * lower layers their hooks into the host; each frame hands Host_Error its
 * abort point and what an error undoes.
 */
#include "host.h"
#include "base_cmd.h"
#include "cmd.h"
#include "host_cmds.h"
#include "server.h"
#include "soundlib.h"
#include "platform.h"
#include "com_state.h"
#include "crashhandler.h"
#include "crtlib.h"
#include "host_error.h"
#include "zone.h"
#include "cvar.h"
#include "fs_gameinfo.h"
#include "filesystem.h"
#include "hpak.h"
#include "netchan.h"
#include "network.h"
#include "net_master.h"
#include "net_http.h"
#include "model.h"
#include "dedicated.h"
#include "con_complete.h"
#include "sys_con.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

host_parm_t host;

convar_t *host_developer;
convar_t *cmd_scripting;
convar_t *host_cheats;
convar_t *host_maxfps;
convar_t *host_sleeptime;
convar_t *host_framerate;
convar_t *host_serverstate;
convar_t *host_gameloaded;
convar_t *host_clientloaded;
convar_t *host_limitlocal;
convar_t *con_gamemaps;
convar_t *download_types;
convar_t *ver;
convar_t *host_build;
convar_t *host_ver;
convar_t *host_mapdesign_fatal;
convar_t *host_orvods_hacks;
convar_t *build;

static pfnChangeGame pChangeGame;

/* subsystems that start-up brought up, so that shutdown stops only those */
enum
{
	STARTED_CONSOLE = 1 << 0,
	STARTED_WCON = 1 << 1,
	STARTED_FS = 1 << 2,
	STARTED_SOUND = 1 << 3,
	STARTED_MODELS = 1 << 4,
	STARTED_NET = 1 << 5,
	STARTED_NETCHAN = 1 << 6,
	STARTED_SERVER = 1 << 7,
	STARTED_HTTP = 1 << 8
};
static unsigned s_started;

/* frame timing */
static double s_oldrealtime;  /* real time of the last frame start, 0 before the first */
static double s_lastaccepted; /* com.realtime of the last accepted frame */

/*
 * A frame is asked for this much after it is due, so that rounding its time
 * to a float on the way into Host_FilterTime cannot make it look early: that
 * would skip it and cost a whole "sleeptime" more.
 */
#define HOST_DUE_MARGIN 0.000001

/*
 * How late sleeps end on this machine (a mean and a mean deviation, learnt
 * from the frame sleeps): the sleep for a frame ends that much before the
 * frame is due and the rest is waited out on the clock, so that a wake-up
 * that comes late does not make the frame late.
 */
static double s_wakelate;
static double s_wakespread;
#define HOST_WAKE_WEIGHT  (1.0 / 16) /* of a new lateness in the running figures */
#define HOST_WAKE_OUTLIER 0.001      /* counted at most: a preempted wake-up is no guide */

static const char s_usage[] =
	"Usage:\n"
	"\t    <orvo_binary>.exe [options] [+command1] [+command2 arg]\n"
	"Available options:\n"
	"   -dev <level>       set developer level\n"
	"   -log               write log to \"engine.log\"\n"
	"   -toconsole         start witn console open\n"
	"   -nowriteconfig     disable config save\n"
	"   -casesensitive     disable case-insensitive FS emulation\n"
	"   -daemonize         run engine in background(only for dedicated)\n"
	"   -noavi             disable AVI support\n"
	"   -nointro           disable intro video\n"
	"   -nowcon            disable win32 console\n"
	"   -noip              disable TCP/IP\n"
	"   -noch              disable crashhandler\n"
	"   -disablehelp       disable this message\n"
	"   -dll <path>        override server DLL path\n"
	"   -rodir <path>      set read-only base directory, experimental\n"
	"   -gldebug           enable OpenGL debug log through GL_EXT_debug_output, depends on platform\n";

void Sys_PrintUsage(void)
{
	Sys_Error("%s", s_usage);
}

void Host_ResetInstance(void)
{
	memset(&host, 0, sizeof(host));
	pChangeGame = NULL;
	s_started = 0;
	s_oldrealtime = s_lastaccepted = 0.0;
	s_wakelate = s_wakespread = 0.0;

	convar_t **vars[] = { &host_developer, &cmd_scripting, &host_cheats, &host_maxfps,
		&host_sleeptime, &host_framerate, &host_serverstate, &host_gameloaded,
		&host_clientloaded, &host_limitlocal, &con_gamemaps, &download_types, &ver,
		&host_build, &host_ver, &host_mapdesign_fatal, &host_orvods_hacks, &build };
	for (size_t i = 0; i < sizeof(vars) / sizeof(vars[0]); i++)
		*vars[i] = NULL;

	/* what the lower layers keep for one instance */
	COM_ResetInstance();
	Host_ResetErrorState();
	Sys_ResetInstance();
	SV_ResetInstance();
}

/* --- start-up ----------------------------------------------------------------- */

/* the console window, as the print and input paths of system.cpp see it */
static const sys_console_t s_console = {
	Wcon_Print, Wcon_ShowConsole, Wcon_DisableInput, Wcon_ReadInput, Wcon_Input, Wcon_DestroyConsole,
	Wcon_HideInput
};

/* "endgame" and "killgame" end the game through the host */
static void Host_EndGameMessage(const char *message)
{
	Host_EndGame("%s", message);
}

/* where the lower layers reach up into the host */
static void Host_RegisterHooks(void)
{
	static const sv_hosthooks_t sv_hosthooks = { host.draw_decals, Host_EndGameMessage };

	Sys_SetConsole(&s_console);
	Sys_SetShutdownHook(Host_Shutdown);
	FS_SetDecalInitHook(Host_InitDecals);
	SV_SetHostHooks(&sv_hosthooks);
}

static void StripTrailingSlash(char *path)
{
	size_t len = strlen(path);
	if (len && path[len - 1] == '/')
		path[len - 1] = '\0';
}

/* "-dev N" (N: the first three characters, digits only), "-dev" and "-console" */
static int StartupDeveloperLevel(void)
{
	const int dev = Sys_CheckParm("-dev");
	const qboolean console = Sys_CheckParm("-console") != 0;

	if (!dev)
		return console ? 1 : 0;

	if (dev + 1 < sys_argc && sys_argv[dev + 1])
	{
		char digits[4];
		Q_strncpy(digits, sys_argv[dev + 1], sizeof(digits));
		if (Q_isdigit(digits))
			return Q_atoi(digits);
	}
	return console ? 2 : 1;
}

static void SetRootDirectories(void)
{
	const char *env = getenv("ORVOND_BASEDIR");

	if (env)
		Q_strncpy(fs_rootdir, env, sizeof(fs_rootdir));
	else if (!getcwd(fs_rootdir, sizeof(fs_rootdir)))
	{
		fs_rootdir[0] = '\0';
		Sys_Error("couldn't determine current directory: %s", strerror(errno));
	}

	if (!Sys_GetParmFromCmdLine("-rodir", fs_rodir))
	{
		env = getenv("ORVOND_RODIR");
		Q_strncpy(fs_rodir, env ? env : "", sizeof(fs_rodir));
	}
}

void Host_InitCommon(int argc, const char **argv, const char *progname)
{
	Host_RegisterHooks();
	Sys_ParseCommandLine(argc, argv);
	Platform_InstallSignals();

	if (Sys_CheckParm("-daemonize"))
	{
		host.daemonized = true;
		Sys_Error("Daemonize not supported on this platform!");
	}

	host.enabledll = !Sys_CheckParm("-nodll");
	com.shutdown_issued = false;
	com.crashed = false;

	SetRootDirectories();

	if (!Sys_CheckParm("-disablehelp") && (Sys_CheckParm("-help") || Sys_CheckParm("-h") || Sys_CheckParm("--help")))
		Sys_PrintUsage();

	StripTrailingSlash(fs_rootdir);
	if (fs_rodir[0])
		StripTrailingSlash(fs_rodir);

	if (!Sys_CheckParm("-noch"))
		Sys_SetupCrashHandler();

	com.state = HOST_INIT;
	host.textmode = false;
	com.mempool = _Mem_AllocPool("Zone Engine", __FILE__, __LINE__);

	int level = StartupDeveloperLevel();

	com.type = HOST_DEDICATED;
	host.con_showalways = true;
	host.mouse_visible = false;
	host.write_to_clipboard = false;

	if (fs_rootdir[0] && chdir(fs_rootdir) != 0)
		Sys_Error("Changing working directory to %s failed.\n", fs_rootdir);

	const qboolean openlog = level != 0;
	if (level < 3)
		level = 3;                  /* errors are always shown on the server */
	Sys_SetStartupDeveloper(level); /* so that a failed log file is reported */
	if (openlog)
	{
		Msg("%s is working directory now\n", fs_rootdir);
		Sys_InitLog();
	}

	Q_strncpy(SI.ModuleName, progname[0] == '#' ? progname + 1 : progname, sizeof(SI.ModuleName));

	Sys_MergeCommandLine();
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	s_started |= STARTED_CONSOLE;

	host_developer = Cvar_Get("developer", "0", CVAR_LOCALONLY, "current developer level");
	Sys_SetDeveloperVar(&host_developer->integer);

	Wcon_Init();
	Wcon_CreateConsole();
	s_started |= STARTED_WCON;
	MsgDev(D_NOTE, "Console initialized\n");

	Cmd_AddRestrictedCommand("clear", Host_Clear_f, "clear console history");
	Cvar_Set("developer", va("%i", level));

	Cmd_AddRestrictedCommand("exec", Host_Exec_f, "execute a script file");
	Cmd_AddRestrictedCommand("memlist", Host_MemStats_f, "prints memory pool information");
	Cmd_AddRestrictedCommand("userconfigd", Host_Userconfigd_f, "execute all scripts from userconfig.d");

	cmd_scripting = Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable simple condition checking and variable operations");

	FS_Init();
	s_started |= STARTED_FS;
	Sound_Init();
	s_started |= STARTED_SOUND;
	FS_LoadGameInfo(NULL);
	if (SI.GameInfo)
		Q_strncpy(host.gamefolder, SI.GameInfo->gamefolder, sizeof(host.gamefolder));

	HPAK_Init();
	IN_Init();
	Key_Init();
}

static void RegisterHostVariables(void)
{
	rcon_password = Cvar_Get("rcon_password", "", CVAR_PROTECTED, "remote connect password");
	host_cheats = Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow usage of cheat commands and variables");
	host_maxfps = Cvar_Get("fps_max", "72", CVAR_ARCHIVE, "host fps upper limit");
	host_sleeptime = Cvar_Get("sleeptime", "1", CVAR_ARCHIVE | CVAR_LOCALONLY, "higher value means lower accuracy");
	host_framerate = Cvar_Get("host_framerate", "0", 0, "locks frame timing to this value in seconds");
	host_serverstate = Cvar_Get("host_serverstate", "0", CVAR_INIT, "displays current server state");
	host_gameloaded = Cvar_Get("host_gameloaded", "0", CVAR_INIT, "indicates a loaded game library");
	host_clientloaded = Cvar_Get("host_clientloaded", "0", CVAR_INIT, "indicates a loaded client library");
	host_limitlocal = Cvar_Get("host_limitlocal", "0", 0, "apply cl_cmdrate and rate to loopback connection");
	con_gamemaps = Cvar_Get("con_mapfilter", "1", CVAR_ARCHIVE, "when enabled, show only maps in game folder (no maps from base folder when running mod)");
	download_types = Cvar_Get("download_types", "msec", CVAR_ARCHIVE, "list of types to download: Model, Sounds, Events, Custom");
	ver = Cvar_Get("ver", "48/0.98.3366", CVAR_INIT, "shows an original engine version. left for compability reasons");
	host_build = Cvar_Get("host_build", va("%i", Q_buildnum()), CVAR_INIT, "returns current build number");
	host_ver = Cvar_Get("host_ver", va("%i %s %s %s %s", Q_buildnum(), ENGINE_VERSION, Q_buildos(), Q_buildarch(), Q_buildcommit()),
		CVAR_INIT, "detailed info about this build");
	host_mapdesign_fatal = Cvar_Get("host_mapdesign_fatal", "1", CVAR_ARCHIVE, "make map design errors fatal");
	host_orvods_hacks = Cvar_Get("orvods_hacks", "0", 0, "hacks for orvods in singleplayer");
	if (Q_stricmp(host.gamefolder, "arena"))
		build = Cvar_Get("build", "3366", CVAR_INIT, "left for compatibility reasons");
	Cvar_Get("violence_hgibs", "1", CVAR_ARCHIVE, "show human gib entities");
	Cvar_Get("violence_agibs", "1", CVAR_ARCHIVE, "show alien gib entities");
	Cvar_Get("violence_hblood", "1", CVAR_ARCHIVE, "draw human blood");
	Cvar_Get("violence_ablood", "1", CVAR_ARCHIVE, "draw alien blood");
}

int Host_Main(int argc, const char **argv, const char *progname, int bChangeGame, pfnChangeGame func)
{
	com.change_game = bChangeGame;
	pChangeGame = func;

	Host_InitCommon(argc, argv, progname);

	if (Sys_DeveloperLevel() > 2)
	{
		Cmd_AddRestrictedCommand("sys_error", Sys_Error_f, "just throw a fatal error to test shutdown procedures");
		Cmd_AddRestrictedCommand("host_error", Host_Error_f, "just throw a host error to test shutdown procedures");
		Cmd_AddRestrictedCommand("crash", Host_Crash_f, "a way to force a bus error for development reasons");
		Cmd_AddRestrictedCommand("net_error", Net_Error_f, "send network bad message from random place");
	}

	RegisterHostVariables();

	Mod_Init();
	s_started |= STARTED_MODELS;
	NET_Init();
	s_started |= STARTED_NET;
	NET_InitMasters();
	Netchan_Init();
	s_started |= STARTED_NETCHAN;

	if (pChangeGame)
	{
		Cmd_AddCommand("game", Host_ChangeGame_f, "change active game/mod");
		Cvar_Get("host_allow_changegame", "1", CVAR_READ_ONLY, "whether changing game/mod is allowed");
	}
	else
		Cvar_Get("host_allow_changegame", "0", CVAR_READ_ONLY, "allows to change games");

	SV_Init();
	s_started |= STARTED_SERVER;
	HTTP_SetProcessHook(CL_ProcessFile);
	HTTP_Init();
	s_started |= STARTED_HTTP;

	Cbuf_AddText("stuffcmds\n");

	Cmd_AddCommand("quit", Sys_Quit, "quit the game");
	Cmd_AddCommand("exit", Sys_Quit, "quit the game");

	SV_InitGameProgs();

	Cbuf_AddText("exec config.cfg\n");
	if (!Sys_CheckParm("+map"))
		Cbuf_AddText("startdefaultmap\n");

	Cvar_FullSet("orvods_hacks", "0", CVAR_READ_ONLY);
	Cbuf_Execute();

	NET_Config(true, true);

	com.errorframe = 0;
	com.change_game = false;
	Cmd_RemoveCommand("setr");
	Cmd_RemoveCommand("setgl");

	Cbuf_Execute();
	Host_Userconfigd_f();

	if (!cmd_stuffcmdsrun)
		Cbuf_AddText("stuffcmds\n");

	Touch_InitConfig();
	SCR_CheckStartupVids();

	if (com.state == HOST_INIT)
		com.state = HOST_FRAME;

	Host_FrameLoop();
	return 0;
}

/* --- frames ------------------------------------------------------------------- */

void Host_FrameLoop(void)
{
	while (!com.crashed && !com.shutdown_issued)
		Host_RunFrame();
}

void Host_RunFrame(void)
{
	if (s_oldrealtime == 0.0)
		s_oldrealtime = Sys_DoubleTime();
	/* the sleep comes before the time is read, so a frame that was slept
	   for is accepted in the same call and each frame costs one wake-up */
	Host_Autosleep();
	const double newtime = Sys_DoubleTime();
	Host_Frame((float)(newtime - s_oldrealtime));
	s_oldrealtime = newtime;
}

/* what a recoverable error undoes before the frame is abandoned */
static void Host_AbortWork(void)
{
	Cbuf_Clear();
	SV_Shutdown(false);
	CL_Drop();
	Mod_ClearAll(false);
}

void Host_Frame(float time)
{
	host_frameserial++;

	Host_SetAbortPoint(&host.abortframe, Host_AbortWork);
	if (sigsetjmp(host.abortframe, 0))
	{
		/* the jump may have left lines half-run: their arguments must not
		   leak, and a remote command's sender gets its last text while later
		   output stays local */
		Cmd_ResetExecution();
		SV_EndRedirect();
		return; /* aborted by Host_Error: the frame ends uncounted */
	}

	if (!Host_FilterTime(time))
		return;

	(void)rand();

	FS_NewFrame();
	Sys_SendKeyEvents();
	Host_InputFrame();
	Host_GetConsoleCommands();
	Host_ServerFrame();
	HTTP_Run();

	com.framecount++;
}

/* the shortest time between accepted frames; 0 without a cap */
static double Host_MinFrameTime(void)
{
	const float fps = host_maxfps ? host_maxfps->value : 0.0f;

	if (fps == 0.0f)
		return 0.0;
	if (fps >= 500.0f)
		return 0.002;
	if (fps < 15.0f)
		return 1.0 / 15.0;
	return 1.0 / fps;
}

qboolean Host_FilterTime(float time)
{
	com.realtime += time;

	const double dt = com.realtime - s_lastaccepted;
	const double minframetime = Host_MinFrameTime();

	if (minframetime != 0.0 && dt < minframetime)
		return false;

	if (dt >= 0.1)
		com.frametime = 0.1;
	else if (dt < 0.000001)
		com.frametime = 0.000001;
	else
		com.frametime = dt;
	com.realframetime = com.frametime;

	s_lastaccepted = com.realtime;
	return true;
}

/*
 * The real time (Sys_DoubleTime) at which the next frame passes the cap, or 0
 * without a cap. com.realtime was last advanced to the real time of the last
 * frame start, so the cap's distance converts from one to the other there.
 * Never more than one frame time after now, whatever the two clocks say.
 */
static double Host_NextFrameDue(double now)
{
	const double minframetime = Host_MinFrameTime();

	if (minframetime == 0.0)
		return 0.0;
	double due = s_oldrealtime + (s_lastaccepted + minframetime - com.realtime);
	if (due > now + minframetime)
		due = now + minframetime;
	return due + HOST_DUE_MARGIN;
}

/* a sleep until a time ahead, and how late it ended into the running figures */
static void Host_SleepUntil(double until)
{
	if (!(until > Sys_DoubleTime()))
		return;
	Sys_SleepUntil(until);

	double late = Sys_DoubleTime() - until;
	if (late < 0.0)
		return; /* cut short by a signal */
	if (late > HOST_WAKE_OUTLIER)
		late = HOST_WAKE_OUTLIER;
	s_wakelate += (late - s_wakelate) * HOST_WAKE_WEIGHT;
	s_wakespread += (fabs(late - s_wakelate) - s_wakespread) * HOST_WAKE_WEIGHT;
}

/* waits on the clock for what is left of a wake-up's lateness; a clock that
   stands still (a test's) ends the wait */
static void Host_WaitUntil(double until)
{
	double last = -1.0, now;

	while ((now = Sys_DoubleTime()) < until && now != last)
		last = now;
}

/* sleeps until the next frame is due, never less than "sleeptime" milliseconds */
void Host_Autosleep(void)
{
	if (!host_sleeptime)
		return;

	int sleeptime = host_sleeptime->integer;
	if (sleeptime > 10 || sleeptime < 0)
	{
		MsgDev(D_WARN, "Bogus sleeptime detected, resetting.\n");
		Cvar_Reset(host_sleeptime->name);
		/* a negative value would otherwise become the longest sleep */
		if (sleeptime < 0)
			sleeptime = host_sleeptime->integer > 0 ? host_sleeptime->integer : 0;
	}

	const double now = Sys_DoubleTime();
	const double due = Host_NextFrameDue(now);
	const double least = now + sleeptime / 1000.0;
	if (due <= least)
	{
		Host_SleepUntil(least);
		return;
	}

	/* a lateness of most wake-ups, never more than a quarter of the frame */
	double lead = s_wakelate + s_wakespread;
	if (lead > Host_MinFrameTime() / 4)
		lead = Host_MinFrameTime() / 4;
	Host_SleepUntil(due - lead > least ? due - lead : least);
	Host_WaitUntil(due);
}

void Host_GetConsoleCommands(void)
{
	char *text;
	while ((text = Sys_Input()) != NULL)
	{
		/* one typed line at a time, so each echo stands just before its output */
		while (*text)
		{
			char *end = strchr(text, '\n');
			char saved = 0;
			if (end)
			{
				saved = end[1];
				end[1] = '\0';
			}
			Cmd_EchoTypedText(text); /* secrets masked: the echo reaches stdout and the log */
			Cbuf_AddText(text);
			Cbuf_Execute();
			if (!end)
				break;
			end[1] = saved;
			text = end + 1;
		}
	}
}

/* --- errors ------------------------------------------------------------------- */

void Host_EndGame(const char *format, ...)
{
	static char text[MAX_SYSERR_MSG];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	MsgDev(D_INFO, "Host_EndGame: %s\n", text);

	if (SV_Active())
	{
		Q_snprintf(com.finalmsg, sizeof(com.finalmsg), "Host_EndGame: %s", text);
		SV_Shutdown(false);
		return;
	}

	Sys_Break("Host_EndGame: %s\n", text);

	SV_Shutdown(false);
	CL_Disconnect();
	CL_ClearEdicts();
	Mod_ClearAll(true);
	Host_AbortCurrentFrame();
}

void Host_MapDesignError(const char *format, ...)
{
	char text[256];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	if (host_mapdesign_fatal && host_mapdesign_fatal->value != 0.0f)
		Host_Error("Map Design Error: %s\n", text);
	else
		Msg("^1Map Design Error: ^3%s", text);
}

/* --- shutdown ------------------------------------------------------------------ */

void Host_Shutdown(void)
{
	if (com.shutdown_issued)
		return;
	com.shutdown_issued = true;

	/* a fatal error or a crash stays visible: the closing banner names it */
	if (com.state != HOST_ERR_FATAL && com.state != HOST_CRASHED)
		com.state = HOST_SHUTDOWN;

	if (!com.change_game)
		Q_strncpy(com.finalmsg, "Server shutdown", sizeof(com.finalmsg));

	if (s_started & STARTED_SERVER)
	{
		Log_Printf("Server shutdown\n");
		Log_Close();
		SV_Shutdown(false);
		SV_ShutdownFilter();
		SV_UnloadProgs();
	}
	if (s_started & STARTED_MODELS)
		Mod_Shutdown();
	if (s_started & STARTED_NET)
		NET_Shutdown();
	if (s_started & STARTED_HTTP)
		HTTP_Shutdown();
	Con_ClearAutoComplete(); /* its names live in the host pool */
	if (s_started & STARTED_CONSOLE)
		Cmd_Shutdown();

	Host_FreeCommon();

	if (s_started & STARTED_WCON)
		Sys_DestroyConsole();
	Sys_CloseLog();
	Sys_RestoreCrashHandler();
	s_started = 0;
}

void Host_FreeCommon(void)
{
	if (s_started & STARTED_SOUND)
		Sound_Shutdown();
	if (s_started & STARTED_NETCHAN)
		Netchan_Shutdown();
	if (s_started & STARTED_FS)
		FS_Shutdown();

	if (com.mempool)
	{
		_Mem_FreePool(&com.mempool, __FILE__, __LINE__);
		/* the variables lived in the host pool */
		host_developer = NULL;
		Sys_SetDeveloperVar(NULL);
		Sys_SetStartupDeveloper(0);
	}
}

/* --- change of game ------------------------------------------------------------ */

void Host_NewInstance(const char *name, const char *finalmsg)
{
	if (!pChangeGame)
		return;
	com.change_game = true;
	if (finalmsg)
		Q_strncpy(com.finalmsg, finalmsg, sizeof(com.finalmsg));
	pChangeGame(name);
}

void Host_ChangeGame_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: game <directory>\n");
		return;
	}

	const char *arg = Cmd_Argv(1);
	const gameinfo_t *found = NULL;
	for (int i = 0; i < SI.numgames; i++)
	{
		if (SI.games[i] && !Q_stricmp(SI.games[i]->gamefolder, arg))
		{
			found = SI.games[i];
			break;
		}
	}

	if (!found)
		Msg("%s not exist\n", arg);
	else if (SI.GameInfo && !Q_stricmp(SI.GameInfo->gamefolder, arg))
		Msg("%s already active\n", arg);
	else
	{
		char name[MAX_STRING];
		Q_snprintf(name, sizeof(name), "#%s", arg);
		Host_NewInstance(name, va("change game to '%s'", found->title));
	}
}

/* --- server glue ---------------------------------------------------------------- */

void Host_ShutdownServer(void)
{
	if (!SV_Active())
		return;
	Q_strncpy(com.finalmsg, "Server was killed", sizeof(com.finalmsg));
	Log_Printf("Server shutdown\n");
	Log_Close();
	SV_Shutdown(false);
}

qboolean Host_NewGame(const char *mapName, qboolean loadGame)
{
	return SV_NewGame(mapName, loadGame);
}

void Host_SetServerState(int state)
{
	Cvar_FullSet("host_serverstate", va("%i", state), CVAR_INIT);
}

int Host_ServerState(void)
{
	return host_serverstate ? host_serverstate->integer : 0;
}

int Host_CompareFileTime(int ft1, int ft2)
{
	if (ft1 < ft2)
		return -1;
	if (ft1 > ft2)
		return 1;
	return 0;
}

void Host_PrintEngineFeatures(void)
{
	static const char *const names[] = {
		"^3EXT:^7 Big world support enabled\n",
		"^3EXT:^7 Surfmeshes enabled\n",
		"^3EXT:^7 Deluxemap support enabled\n",
		"^3EXT:^7 Transform trace AABB enabled\n",
		"^3EXT:^7 Large lightmaps enabled\n",
		"^3EXT:^7 Pitch bug compensation enabled\n",
	};
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (com.features & (1u << i))
			MsgDev(D_AICONSOLE, "%s", names[i]);
}

void Host_Print(const char *txt)
{
	Rcon_Print(txt);
}
