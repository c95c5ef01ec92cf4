/*
 * platform.h - the operating-system services under system.cpp: monotonic
 * clock, sleep, quit signals, non-blocking reads of standard input, the
 * stderr "message box", the terminal checks, the user name and shared objects.
 * Only engine/platform/posix touches the system interfaces behind these.
 */
#ifndef PLATFORM_H
#define PLATFORM_H

#include "orvond_types.h"

double   Platform_DoubleTime(void);      /* CLOCK_MONOTONIC seconds */
void     Platform_Sleep(uint32_t msec);  /* returns early on a signal */

/* SIGINT, SIGTERM and SIGHUP only raise a flag that the frame loop reads */
void     Platform_InstallSignals(void);
qboolean Platform_QuitRequested(void);

/*
 * Reads what standard input holds right now into buf without waiting.
 * Returns the byte count (0 when nothing is pending) or -1 at end of input
 * or on a read error; after -1 it keeps returning -1.
 */
int      Platform_ReadInput(char *buf, size_t size);

void     Platform_MessageBox(const char *title, const char *text); /* one line on stderr */
qboolean Platform_IsInteractive(void);   /* stdin and stdout are terminals */
/* Empties the terminal screen and its scroll-back when standard output is a
   terminal; a pipe or a file keeps everything that was printed. */
void     Platform_ClearScreen(void);
/* Until a lone Escape, end of input or a quit signal; says which key ends it.
   The Escape that starts a key sequence (an arrow key) is read and ignored. */
void     Platform_WaitForEscape(void);

/*
 * The line editor's terminal mode: no line discipline and no echo, but the
 * signal keys stay (Ctrl-C is a quit signal). The first call saves the mode;
 * Platform_RestoreTerminal puts it back and also runs at exit.
 */
qboolean Platform_SetTerminalRaw(void);
void     Platform_RestoreTerminal(void);
int      Platform_TerminalWidth(void);   /* columns of standard output, 80 when unknown */

/* The account name of the effective user, else LOGNAME; false when neither
   gives a name. A longer name is cut to size - 1 characters. */
qboolean Platform_GetUserName(char *out, size_t size);

/*
 * Shared objects (sys_library.cpp). A load resolves every import at once and
 * keeps the library's names to itself; NULL gives the system loader's reason
 * in error. An image in memory is loaded through an anonymous file. Symbol
 * values of the object's own table plus its base are addresses in memory.
 */
void    *Platform_LoadLibrary(const char *path, char *error, size_t errorsize);
void    *Platform_LoadLibraryImage(const char *name, const void *image, size_t size, char *error, size_t errorsize);
void     Platform_FreeLibrary(void *handle);
qboolean Platform_LibraryBase(void *handle, uintptr_t *base);

#endif
