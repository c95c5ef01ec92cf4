/*
 * system.h - messages, fatal errors, the command-line store, the engine log,
 * the clock and the line input of the console.
 *
 * Every printed text goes through Sys_Print: standard output and the engine
 * log get it with time stamps and without colour codes or control bytes
 * (tab and line end are kept), the console window its console copy and the
 * remote-console print hook the text unchanged.
 * Once com.state is HOST_ERR_FATAL, Sys_Error and Sys_Break return at once.
 * The console window, the remote-console print, the server's fatal-error
 * notice and the shutdown belong to higher layers, which register them as
 * hooks at start-up. The clock and the sleep can be replaced by a test
 * (Sys_SetClockHooks); the platform layer is behind them.
 */
#ifndef SYSTEM_H
#define SYSTEM_H

#include "orvond_types.h"
#include <stdarg.h>

/* developer levels: MsgDev prints when "developer" is at least the level */
enum
{
	D_INFO = 1,      /* plain developer information */
	D_WARN = 2,      /* printed behind "Warning:" */
	D_ERROR = 3,     /* printed behind "Error:"; always shown on the server */
	D_AICONSOLE = 4, /* game-library diagnostics */
	D_NOTE = 5       /* detailed traces */
};

/* exit code of a normal quit; fatal errors raise it to 1 (per process) */
extern qboolean error_on_exit;

/* --- command line ------------------------------------------------------------ */

/* the stored command line, for the whole host instance; Sys_ParseCommandLine
   and Sys_MergeCommandLine may replace entries by "censored" */
extern int sys_argc;
extern const char **sys_argv;

void Sys_ParseCommandLine(int argc, const char **argv);
void Sys_MergeCommandLine(void);
qboolean Sys_IsCensoredArg(const char *arg); /* put in place by the two above */
int Sys_CheckParm(const char *parm);         /* index from 1 on, 0 when absent */
qboolean _Sys_GetParmFromCmdLine(const char *parm, char *out, size_t size);
#define Sys_GetParmFromCmdLine(parm, out) _Sys_GetParmFromCmdLine(parm, out, sizeof(out))

/* --- messages ------------------------------------------------------------ */
void Msg(const char *format, ...) ORVO_PRINTF(1, 2);
void MsgDev(int level, const char *format, ...) ORVO_PRINTF(2, 3);
void Sys_Print(const char *pMsg);
void Sys_PrintLog(const char *pMsg);
void Sys_Warn(const char *format, ...) ORVO_PRINTF(1, 2);

/*
 * The developer level MsgDev compares with: "developer" while it exists; the
 * level taken from the command line before it is created; 0 once the host
 * pool that held it is freed.
 */
int Sys_DeveloperLevel(void);
void Sys_SetStartupDeveloper(int level);
/* the live integer of "developer" once it exists; NULL when it is gone */
void Sys_SetDeveloperVar(const int *level);

/* --- engine log ("engine.log") ------------------------------------------- */
void Sys_InitLog(void);
void Sys_CloseLog(void);
int Sys_LogFileNo(void);

/* --- fatal errors and quitting -------------------------------------------- */
void Sys_Error(const char *format, ...) ORVO_PRINTF(1, 2);
void Sys_Break(const char *format, ...) ORVO_PRINTF(1, 2);

/* checked in every build, never compiled out: a false condition is a fatal
   break naming the file and line; it returns only while a fatal error is
   already being handled */
#define Assert(expr) ((expr) ? (void)0 : Sys_Break("assert failed at %s:%i\n", __FILE__, __LINE__))
void Sys_Quit(void); /* also the handler of "quit" and "exit" */
void Sys_WaitForQuit(void);
void Sys_SendKeyEvents(void); /* once per frame: a pending quit signal quits, typed input is taken */

/* --- time, sleep, console input ------------------------------------------ */
double Sys_DoubleTime(void);   /* seconds since the first call */
void Sys_Sleep(uint32_t msec); /* at most 1000 ms; 0 does not sleep */
/* until Sys_DoubleTime reaches time, at most 1000 ms; a time not ahead does not sleep */
void Sys_SleepUntil(double time);
char *Sys_Input(void); /* lines typed since the last call, each ending in '\n', or NULL */
void Sys_DestroyConsole(void);

/*
 * Desktop services. A dedicated server has no clipboard and no desktop shell:
 * the clipboard reads as empty and ignores writes, and Sys_ShellExecute only
 * prints what it would have opened (no shell ever sees the text), then quits
 * when shouldExit is set.
 */
const char *Sys_GetClipboardData(void);
void Sys_SetClipboardData(const char *buffer, size_t size);
char *Sys_GetCurrentUser(void); /* the user name, or "Player"; a static buffer */
void Sys_ShellExecute(const char *path, const char *parms, qboolean shouldExit);

/*
 * Replaces the clock and the sleep (NULL restores the platform's). The sleep
 * is asked to return when the clock reads until, a time ahead of it. A test
 * that gives a sleep which advances its clock runs the frame loop without
 * waiting. The first-call origin of Sys_DoubleTime is reset.
 */
typedef double (*sys_clock_t)(void);
typedef void (*sys_sleep_t)(double until);
void Sys_SetClockHooks(sys_clock_t clock_fn, sys_sleep_t sleep_fn);

/* --- hooks of the higher layers (each NULL-safe: NULL means none) ---------- */

/* the console window (the host's): every field may be NULL */
typedef struct sys_console_s
{
	void (*print)(const char *text); /* the console copy of every printed text */
	void (*show)(qboolean show);
	void (*disableinput)(void); /* after a fatal error */
	void (*readinput)(void);    /* once per frame, by Sys_SendKeyEvents */
	char *(*input)(void);       /* typed lines (Sys_Input), or NULL */
	void (*destroy)(void);
	void (*beforeprint)(void); /* before a text reaches stdout: the input line steps aside */
} sys_console_t;
void Sys_SetConsole(const sys_console_t *console); /* copied; NULL removes it */

typedef void (*sys_texthook_t)(const char *text);
void Sys_SetRconPrintHook(sys_texthook_t hook);   /* every printed text, unchanged (the server's) */
void Sys_SetFatalNoticeHook(sys_texthook_t hook); /* the text of Sys_Error before it is shown (the server's) */
void Sys_SetShutdownHook(void (*hook)(void));     /* what Sys_Quit shuts down before exit (the host's) */

/* forgets the command line and the developer levels before a new host instance */
void Sys_ResetInstance(void);

#endif
