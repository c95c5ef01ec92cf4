/*
 * crashhandler.h - the crash report: a fault of the process (SIGSEGV, SIGBUS,
 * SIGFPE, SIGILL) prints a warning and a stack report (frames with module and
 * offset) to standard output and the engine log, marks the host crashed and,
 * while "developer" is 0 or less, shuts the host down with exit code 127;
 * otherwise the console is closed and the fault goes on to the handling that
 * was there before. A fault off the host thread, or a second fault, only
 * ends the process (127). The signal side is crash_posix.cpp.
 */
#ifndef CRASHHANDLER_H
#define CRASHHANDLER_H

#include "orvond_types.h"

void Sys_SetupCrashHandler(void);   /* from the host's start-up, unless "-noch" */
void Sys_RestoreCrashHandler(void); /* the last step of Host_Shutdown */

#endif
