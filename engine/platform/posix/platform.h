/*
 * platform.h - the operating-system services under system.cpp: monotonic
 * clock, sleep, quit signals, non-blocking reads of standard input, the
 * stderr "message box", the terminal checks, the user name, shared objects
 * and the fault signals under the crash report. Only engine/platform/posix
 * touches the system interfaces behind these.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

#include "orvond_types.h"

double Platform_DoubleTime(void); /* CLOCK_MONOTONIC seconds */
/* until Platform_DoubleTime reaches until; returns early on a signal */
void Platform_SleepUntil(double until);

/* SIGINT, SIGTERM and SIGHUP only raise a flag that the frame loop reads */
void Platform_InstallSignals(void);
qboolean Platform_QuitRequested(void);

/*
 * Reads what standard input holds right now into buf without waiting.
 * Returns the byte count (0 when nothing is pending) or -1 at end of input
 * or on a read error; after -1 it keeps returning -1.
 */
int Platform_ReadInput(char *buf, size_t size);

void Platform_MessageBox(const char *title, const char *text); /* one line on stderr */
qboolean Platform_IsInteractive(void);                         /* stdin and stdout are terminals */
/* Empties the terminal screen and its scroll-back when standard output is a
   terminal; a pipe or a file keeps everything that was printed. */
void Platform_ClearScreen(void);
/* Until a lone Escape, end of input or a quit signal; says which key ends it.
   The Escape that starts a key sequence (an arrow key) is read and ignored. */
void Platform_WaitForEscape(void);

/*
 * The line editor's terminal mode: no line discipline and no echo, but the
 * signal keys stay (Ctrl-C is a quit signal). The first call saves the mode;
 * Platform_RestoreTerminal puts it back and also runs at exit.
 */
qboolean Platform_SetTerminalRaw(void);
void Platform_RestoreTerminal(void);
int Platform_TerminalWidth(void); /* columns of standard output, 80 when unknown */

/* The account name of the effective user, else LOGNAME; false when neither
   gives a name. A longer name is cut to size - 1 characters. */
qboolean Platform_GetUserName(char *out, size_t size);

/*
 * Shared objects (sys_library.cpp). A load resolves every import at once and
 * keeps the library's names to itself; NULL gives the system loader's reason
 * in error. An image in memory is loaded through an anonymous file. Symbol
 * values of the object's own table plus its base are addresses in memory.
 */
void *Platform_LoadLibrary(const char *path, char *error, size_t errorsize);
void *Platform_LoadLibraryImage(const char *name, const void *image, size_t size, char *error, size_t errorsize);
void Platform_FreeLibrary(void *handle);
qboolean Platform_LibraryBase(void *handle, uintptr_t *base);

/* --- fault signals (crash_posix.cpp) ---------------------------------------- */

#define PLATFORM_CRASH_EXIT     127 /* exit code of a process that ends after a fault */
#define PLATFORM_CRASH_WATCHDOG 5   /* seconds the handling of a fault may take before the process ends */
#define PLATFORM_MAX_FRAMES     64  /* stack frames Platform_FaultFrames can give */

/* one fault, as the crash hook sees it */
typedef struct platform_fault_s
{
	int signo;           /* SIGSEGV, SIGBUS, SIGFPE or SIGILL */
	const void *pc;      /* the faulting instruction */
	qboolean mainthread; /* on the thread that installed the handler */
} platform_fault_t;

typedef enum
{
	PLATFORM_FAULT_END = 0, /* the process ends at once with PLATFORM_CRASH_EXIT */
	PLATFORM_FAULT_PASS     /* the handling that was there before takes the fault */
} platform_verdict_t;

typedef platform_verdict_t (*platform_faulthook_t)(const platform_fault_t *fault);

/*
 * Puts one handler on SIGSEGV, SIGBUS, SIGFPE and SIGILL that runs on an
 * alternate stack of the calling thread, big enough for a shutdown, and
 * calls hook for the first fault only; a fault while one is handled ends the
 * process at once, and so does a hook that has not returned within
 * PLATFORM_CRASH_WATCHDOG seconds (it may wait on a lock that the faulting
 * code held). Installing again replaces the hook; false when the signals
 * could not be taken.
 */
qboolean Platform_InstallCrashHandler(platform_faulthook_t hook);
/* the actions and the alternate stack that were there before; nothing while
   a fault is handled, so a fault in the crash shutdown still ends at once */
void Platform_RestoreCrashHandler(void);

/*
 * The return addresses of the faulting thread's stack, the faulting
 * instruction first, at most max of them (up to PLATFORM_MAX_FRAMES). Call
 * it from the hook; frames of the handler itself are left out.
 */
int Platform_FaultFrames(const platform_fault_t *fault, const void **frames, int max);
/*
 * The base name of the module that holds address into name (size bytes), and
 * address as an offset into that module's own numbering (what its symbol
 * table lists) in *offset. False, with "???" and the plain address, when no
 * module holds it.
 */
qboolean Platform_ModuleName(const void *address, char *name, size_t size, uintptr_t *offset);
/* the exported symbol that holds address and address minus its start, or
   NULL: hidden names are not in the dynamic symbol table */
const char *Platform_SymbolName(const void *address, uintptr_t *displacement);

#endif
