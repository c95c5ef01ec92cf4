/*
 * system.h - messages, fatal errors, the command-line store, the engine log,
 * the clock and the line input of the console.
 *
 * Every printed text goes through Sys_Print: standard output and the engine
 * log get it with time stamps and without colour codes or control bytes
 * (tab and line end are kept), the remote-console redirect (host.rd) gets it
 * unchanged. Once host.state is HOST_ERR_FATAL,
 * Sys_Error and Sys_Break return at once. The clock and the sleep can be
 * replaced by a test (Sys_SetClockHooks); the platform layer is behind them.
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

#define MAX_PRINT_MSG  8192  /* one Msg/MsgDev text */
#define MAX_SYSERR_MSG 4096  /* one Sys_Error/Sys_Break/Sys_Warn/Host_Error text */
#define MAX_SYSPRINT   32767 /* Sys_Print keeps at most this many characters */

/* exit code of a normal quit; fatal errors raise it to 1 (per process) */
extern qboolean error_on_exit;

/* --- command line (stored in host.argc/host.argv) ------------------------ */
void     Sys_ParseCommandLine(int argc, const char **argv);
void     Sys_MergeCommandLine(void);
qboolean Sys_IsCensoredArg(const char *arg); /* put in place by the two above */
int      Sys_CheckParm(const char *parm); /* index from 1 on, 0 when absent */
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
int  Sys_DeveloperLevel(void);
void Sys_SetStartupDeveloper(int level);

/* --- engine log ("engine.log") ------------------------------------------- */
void Sys_InitLog(void);
void Sys_CloseLog(void);
int  Sys_LogFileNo(void);

/* --- fatal errors and quitting -------------------------------------------- */
void Sys_Error(const char *format, ...) ORVO_PRINTF(1, 2);
void Sys_Break(const char *format, ...) ORVO_PRINTF(1, 2);
void Sys_Quit(void); /* also the handler of "quit" and "exit" */
void Sys_WaitForQuit(void);
void Sys_SendKeyEvents(void); /* once per frame: a pending quit signal quits, typed input is taken */

/* --- time, sleep, console input ------------------------------------------ */
double Sys_DoubleTime(void);    /* seconds since the first call */
void   Sys_Sleep(uint32_t msec); /* at most 1000 ms; 0 does not sleep */
char  *Sys_Input(void);         /* lines typed since the last call, each ending in '\n', or NULL */
void   Sys_DestroyConsole(void);

/*
 * Desktop services. A dedicated server has no clipboard and no desktop shell:
 * the clipboard reads as empty and ignores writes, and Sys_ShellExecute only
 * prints what it would have opened (no shell ever sees the text), then quits
 * when shouldExit is set.
 */
const char *Sys_GetClipboardData(void);
void        Sys_SetClipboardData(const char *buffer, size_t size);
char       *Sys_GetCurrentUser(void); /* the user name, or "Player"; a static buffer */
void        Sys_ShellExecute(const char *path, const char *parms, qboolean shouldExit);

/*
 * Replaces the clock and the sleep (NULL restores the platform's). A test
 * that gives a sleep which advances its clock runs the frame loop without
 * waiting. The first-call origin of Sys_DoubleTime is reset.
 */
typedef double (*sys_clock_t)(void);
typedef void (*sys_sleep_t)(uint32_t msec);
void Sys_SetClockHooks(sys_clock_t clock_fn, sys_sleep_t sleep_fn);

#endif
