/*
 * system.cpp - the command-line store, message printing with its fan-out to
 * standard output, the engine log, the console window and the remote-console
 * print, the fatal errors and the quit path, the clock and sleep behind test
 * hooks, and the desktop services of a server. The line state (last character
 * printed), error_on_exit and the hooks live for the whole process; the log is
 * reopened for appending after a change of game.
 */
#include "system.h"
#include "platform.h"
#include "com_state.h"
#include "crtlib.h"
#include "orvo_limits.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

qboolean error_on_exit = 0;

int sys_argc;
const char **sys_argv;

typedef struct
{
	char title[64];
	qboolean log_active;
	char log_path[4096];
	FILE *logfile;
	int logfileno; /* 0 before Sys_InitLog, -1 while no file is open */
} LogData;

static LogData s_ld;
static char s_linestate; /* last character of the previous printed text; 0 = line start */
static int s_startup_developer;
static const int *s_developer_var;

static sys_console_t s_console;
static sys_texthook_t s_rconprint;
static sys_texthook_t s_fatalnotice;
static void (*s_shutdown)(void);

static sys_clock_t s_clock = Platform_DoubleTime;
static sys_sleep_t s_sleep = Platform_SleepUntil;
static qboolean s_clock_started;
static double s_clock_origin;

/* --- command line ----------------------------------------------------------- */

/* a censored argument is this very text, so an operator's own word "censored" stays a word */
static const char s_censored[] = "censored";

static qboolean IsCensoredOnChange(const char *arg)
{
	static const char *const names[] = { "-game", "+game", "+map", "+load", "+changelevel" };
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (!Q_stricmp(arg, names[i]))
			return true;
	return false;
}

void Sys_ParseCommandLine(int argc, const char **argv)
{
	sys_argc = argc;
	sys_argv = argv;

	if (!com.change_game)
		return;
	for (int i = 0; i < argc; i++)
		if (argv[i] && IsCensoredOnChange(argv[i]))
			argv[i] = s_censored;
}

void Sys_MergeCommandLine(void)
{
	if (!com.change_game)
		return;
	for (int i = 0; i < sys_argc; i++)
		if (sys_argv[i] && !Q_strnicmp(sys_argv[i], "+menu_", 6))
			sys_argv[i] = s_censored;
}

qboolean Sys_IsCensoredArg(const char *arg)
{
	return arg == s_censored;
}

int Sys_CheckParm(const char *parm)
{
	if (!parm || !sys_argv)
		return 0;
	for (int i = 1; i < sys_argc; i++)
		if (sys_argv[i] && !Q_stricmp(parm, sys_argv[i]))
			return i;
	return 0;
}

qboolean _Sys_GetParmFromCmdLine(const char *parm, char *out, size_t size)
{
	if (!out || !size)
		return false;
	int argc = Sys_CheckParm(parm);
	if (!argc || argc + 1 >= sys_argc || !sys_argv[argc + 1])
		return false;
	Q_strncpy(out, sys_argv[argc + 1], size);
	return true;
}

/* --- messages ---------------------------------------------------------------- */

void Sys_SetStartupDeveloper(int level)
{
	s_startup_developer = level;
}

void Sys_SetDeveloperVar(const int *level)
{
	s_developer_var = level;
}

int Sys_DeveloperLevel(void)
{
	if (s_developer_var)
		return *s_developer_var;
	return s_startup_developer;
}

void Msg(const char *format, ...)
{
	static char text[MAX_PRINT_MSG];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	Sys_Print(text);
}

void MsgDev(int level, const char *format, ...)
{
	static char text[MAX_PRINT_MSG];
	va_list args;

	if (level < D_INFO || level > D_NOTE || Sys_DeveloperLevel() < level)
		return;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	switch (level)
	{
	case D_WARN:
		Sys_Print(va("^3Warning:^7 %s", text));
		break;
	case D_ERROR:
		Sys_Print(va("^1Error:^7 %s", text));
		break;
	default:
		Sys_Print(text);
		break;
	}
}

static qboolean IsColorCode(const char *s)
{
	return s[0] == '^' && s[1] >= '0' && s[1] <= '9';
}

/* line ends and codes 29..31 have their own rules; the tab is text */
static qboolean IsDroppedControl(unsigned char c)
{
	return (c < 32 && c != '\t') || c == 127;
}

/*
 * Builds the console copy (newlines as CR LF) and the log copy (plain LF)
 * of one text. Codes 29..31 drop themselves and the next character, but a
 * terminator is never skipped; every other control byte but the tab is
 * dropped, so printed outside text cannot drive the terminal (ESC
 * sequences, BEL) or garble the log. The console copy stops at the first
 * piece that would not fit; the log copy is never longer than the text.
 * Both outputs must hold MAX_SYSPRINT + 1.
 */
static void SplitPrintText(const char *in, char *con, char *log)
{
	size_t ci = 0, li = 0;
	qboolean confull = false;

	while (*in)
	{
		const char *piece = in; /* what the console copy gets, "\r\n" for line ends */
		size_t piecelen = 1;
		qboolean tolog = true;

		if (*in == '\n')
		{
			piece = "\r\n";
			piecelen = 2;
			in++;
			if (*in == '\r')
				in++;
		}
		else if (*in == '\r')
		{
			piece = "\r\n";
			piecelen = 2;
			tolog = false;
			in++;
		}
		else if ((unsigned char)*in >= 29 && (unsigned char)*in <= 31)
		{
			in++;
			if (*in)
				in++;
			continue;
		}
		else if (IsDroppedControl((unsigned char)*in))
		{
			in++;
			continue;
		}
		else if (IsColorCode(in))
		{
			in += 2;
			continue;
		}
		else
			in++;

		if (tolog)
			log[li++] = piece[piecelen - 1];
		if (!confull && ci + piecelen > MAX_SYSPRINT)
			confull = true;
		if (!confull)
		{
			memcpy(con + ci, piece, piecelen);
			ci += piecelen;
		}
	}
	con[ci] = '\0';
	log[li] = '\0';
}

/* the printable form of a text for outputs outside Sys_Print (the message box, the banners) */
static const char *PrintableText(const char *in)
{
	static char con[MAX_SYSPRINT + 1];
	static char log[MAX_SYSPRINT + 1];

	SplitPrintText(in, con, log);
	return log;
}

void Sys_Print(const char *pMsg)
{
	static char con[MAX_SYSPRINT + 1];
	static char log[MAX_SYSPRINT + 1];

	if (!pMsg)
		return;

	const char *msg = pMsg;
	size_t len = strlen(msg);
	if (len > MAX_SYSPRINT)
		msg += len - MAX_SYSPRINT;

	SplitPrintText(msg, con, log);
	if (s_console.beforeprint)
		s_console.beforeprint();
	Sys_PrintLog(log);
	if (s_console.print)
		s_console.print(con);
	if (s_rconprint)
		s_rconprint(pMsg);
}

void Sys_PrintLog(const char *pMsg)
{
	char stamp[64] = "";
	time_t now;
	struct tm lt;

	if (!pMsg)
		return;
	size_t len = strlen(pMsg);

	time(&now);
	localtime_r(&now, &lt);
	if (!s_linestate || s_linestate == '\n')
		strftime(stamp, sizeof(stamp), "[%H:%M:%S] ", &lt);

	fprintf(stdout, "%s %s", stamp, pMsg);
	fflush(stdout);

	if (len)
		s_linestate = pMsg[len - 1];

	if (!s_ld.logfile)
		return;
	if (len && pMsg[len - 1] == '\n')
		strftime(stamp, sizeof(stamp), "[%Y:%m:%d|%H:%M:%S]", &lt);
	fprintf(s_ld.logfile, "%s %s", stamp, pMsg);
	fflush(s_ld.logfile);
}

void Sys_Warn(const char *format, ...)
{
	static char text[MAX_SYSERR_MSG];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	Msg("Sys_Warn: %s\n", text);
}

/* --- engine log ------------------------------------------------------------- */

static const char s_ruler[] =
	"================================================================================";

void Sys_InitLog(void)
{
	if (Sys_CheckParm("-log"))
	{
		s_ld.log_active = true;
		Q_strncpy(s_ld.log_path, "engine.log", sizeof(s_ld.log_path));
	}
	Q_strncpy(s_ld.title, "Orvond-Sel", sizeof(s_ld.title));

	const char *banner = va("\t%s (build %i, %s-%s) started at %s\n", s_ld.title,
		Q_buildnum(), Q_buildos(), Q_buildarch(), Q_timestamp(TIME_FULL));
	printf("%s\n%s%s\n", s_ruler, banner, s_ruler);
	fflush(stdout);
	s_linestate = '\n';

	s_ld.logfileno = -1;
	if (!s_ld.log_active)
		return;

	s_ld.logfile = fopen(s_ld.log_path, com.change_game ? "a" : "w");
	if (!s_ld.logfile)
	{
		s_ld.log_active = false;
		MsgDev(D_ERROR, "Sys_InitLog: can't create log file %s\n", s_ld.log_path);
		Sys_Warn("Failed to open log file %s!\nAre you sure you have write access?", s_ld.log_path);
		return;
	}
	s_ld.logfileno = fileno(s_ld.logfile);
	fprintf(s_ld.logfile, "%s\n%s%s\n", s_ruler, banner, s_ruler);
	fflush(s_ld.logfile);
}

void Sys_CloseLog(void)
{
	char event[64];

	switch (com.state)
	{
	case HOST_ERR_FATAL:
		Q_strncpy(event, "stopped with error", sizeof(event));
		break;
	case HOST_CRASHED:
		Q_strncpy(event, "crashed", sizeof(event));
		break;
	default:
		/* the final message may carry a peer's or the game library's text */
		Q_strncpy(event, com.change_game ? PrintableText(com.finalmsg) : "stopped", sizeof(event));
		break;
	}

	const char *line = va("\t%s (build %i) %s at %s\n", s_ld.title, Q_buildnum(), event,
		Q_timestamp(TIME_FULL));
	printf("\n%s\n%s%s\n", s_ruler, line, s_ruler);
	fflush(stdout);
	s_linestate = '\n';

	if (s_ld.logfile)
	{
		fprintf(s_ld.logfile, "\n%s\n%s%s\n", s_ruler, line, s_ruler);
		fclose(s_ld.logfile);
		s_ld.logfile = NULL;
	}
	s_ld.logfileno = -1;
	s_ld.log_active = false;
}

int Sys_LogFileNo(void)
{
	if (s_ld.logfileno)
	{
		if (s_ld.logfile)
			fflush(s_ld.logfile);
		return s_ld.logfileno;
	}
	return 0;
}

/* --- fatal errors ------------------------------------------------------------ */

/*
 * The fatal path of Sys_Error (full: tells the server and waits out a change
 * of game) and Sys_Break (neither). Ignored while a fatal error is handled.
 */
static void Fatal(qboolean full, const char *format, va_list args)
{
	static char text[MAX_SYSERR_MSG];

	if (com.state == HOST_ERR_FATAL)
		return;

	if (full && com.change_game)
		Sys_Sleep(200);

	error_on_exit = 1;
	com.state = HOST_ERR_FATAL;
	Q_vsnprintf(text, sizeof(text), format, args);

	if (full && s_fatalnotice)
		s_fatalnotice(text);

	if (s_console.show)
		s_console.show(true);
	if (s_console.disableinput)
		s_console.disableinput();
	Sys_Print(text);
	Platform_MessageBox("Orvo Error", PrintableText(text));
	Sys_WaitForQuit();
	Sys_Quit();
}

void Sys_Error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	Fatal(true, format, args);
	va_end(args);
}

void Sys_Break(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	Fatal(false, format, args);
	va_end(args);
}

void Sys_Quit(void)
{
	MsgDev(D_INFO, "Shutting down...\n");
	if (s_shutdown)
		s_shutdown();
	/* a crashed process runs no exit handlers: the state they would touch may
	   be what broke, and the crash handler is still running */
	if (com.crashed)
		_exit(PLATFORM_CRASH_EXIT);
	exit(error_on_exit ? 1 : 0);
}

void Sys_WaitForQuit(void)
{
	/* nobody could press Escape without a terminal on both ends, or without a console */
	if (Platform_IsInteractive() && !Sys_CheckParm("-nowcon"))
		Platform_WaitForEscape();
}

void Sys_SendKeyEvents(void)
{
	if (Platform_QuitRequested())
		Sys_Quit();
	if (s_console.readinput)
		s_console.readinput();
}

/* --- time and input ---------------------------------------------------------- */

void Sys_SetClockHooks(sys_clock_t clock_fn, sys_sleep_t sleep_fn)
{
	s_clock = clock_fn ? clock_fn : Platform_DoubleTime;
	s_sleep = sleep_fn ? sleep_fn : Platform_SleepUntil;
	s_clock_started = false;
}

double Sys_DoubleTime(void)
{
	if (!s_clock_started)
	{
		s_clock_origin = s_clock();
		s_clock_started = true;
	}
	return s_clock() - s_clock_origin;
}

void Sys_Sleep(uint32_t msec)
{
	if (!msec)
		return;
	if (msec > 1000)
		msec = 1000;
	s_sleep(s_clock() + msec / 1000.0);
}

void Sys_SleepUntil(double time)
{
	const double now = Sys_DoubleTime();

	if (!(time > now)) /* NaN sleeps no more than a time gone by */
		return;
	if (time > now + 1.0)
		time = now + 1.0;
	s_sleep(s_clock_origin + time);
}

char *Sys_Input(void)
{
	return s_console.input ? s_console.input() : NULL;
}

void Sys_DestroyConsole(void)
{
	MsgDev(D_NOTE, "Sys_DestroyConsole: Exiting!\n");
	if (s_console.destroy)
		s_console.destroy();
}

/* --- hooks of the higher layers ------------------------------------------------ */

void Sys_SetConsole(const sys_console_t *console)
{
	if (console)
		s_console = *console;
	else
		memset(&s_console, 0, sizeof(s_console));
}

void Sys_SetRconPrintHook(sys_texthook_t hook)
{
	s_rconprint = hook;
}

void Sys_SetFatalNoticeHook(sys_texthook_t hook)
{
	s_fatalnotice = hook;
}

void Sys_SetShutdownHook(void (*hook)(void))
{
	s_shutdown = hook;
}

void Sys_ResetInstance(void)
{
	sys_argc = 0;
	sys_argv = NULL;
	s_startup_developer = 0;
	s_developer_var = NULL;
}

/* --- desktop services ------------------------------------------------------- */

/* where "GenericUpdatePage" and "PlatformUpdatePage" point; a build may set it */
#ifndef ORVO_RELEASE_PAGE
#define ORVO_RELEASE_PAGE "https://orvond.example/releases"
#endif

const char *Sys_GetClipboardData(void)
{
	return "";
}

void Sys_SetClipboardData(const char *buffer, size_t size)
{
	(void)buffer;
	(void)size;
}

char *Sys_GetCurrentUser(void)
{
	static string s_username;

	if (!Platform_GetUserName(s_username, sizeof(s_username)))
		Q_strncpy(s_username, "Player", sizeof(s_username));
	return s_username;
}

void Sys_ShellExecute(const char *path, const char *parms, qboolean shouldExit)
{
	(void)parms;
	if (!path)
		path = "";
	if (!Q_strcmp(path, "GenericUpdatePage") || !Q_strcmp(path, "PlatformUpdatePage"))
		path = ORVO_RELEASE_PAGE;
	/* never handed to a shell or a program: the text may come from outside */
	MsgDev(D_INFO, "Sys_ShellExecute: no desktop to open %s on\n", path);
	if (shouldExit)
		Sys_Quit();
}
