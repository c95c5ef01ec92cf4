/*
 * crashhandler.cpp - what a fault does to the host: the warning, the stack
 * report and the crash shutdown. It runs inside the fault signal handler
 * (crash_posix.cpp), on the faulting thread and on the alternate stack, with
 * the watchdog armed; so it holds no lock of its own and allocates nothing.
 */
#include "crashhandler.h"
#include "platform.h"
#include "com_state.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "system.h"

#include <string.h>

static void Append(char *report, size_t size, const char *format, ...) ORVO_PRINTF(3, 4);

/* formats behind what report holds; a piece that does not fit is cut */
static void Append(char *report, size_t size, const char *format, ...)
{
	size_t len = strlen(report);
	va_list args;

	if (len + 1 >= size)
		return;
	va_start(args, format);
	Q_vsnprintf(report + len, (int)(size - len), format, args);
	va_end(args);
}

/*
 * One line per frame: number, address, the exported symbol when there is one
 * and the module with the offset that its symbol table and debug data use, so
 * that a report of a build with hidden symbols still names each function
 * (addr2line -f -e MODULE OFFSET).
 */
static void stack_trace(const platform_fault_t *fault)
{
	static char report[MAX_CRASH_REPORT];
	const void *frames[MAX_CRASH_FRAMES];
	char module[256];

	report[0] = '\0';
	Append(report, sizeof(report), "Sys_Crash: address %p, code %p\n", fault->pc, (void *)(intptr_t)fault->signo);

	int count = Platform_FaultFrames(fault, frames, MAX_CRASH_FRAMES);
	for (int i = 0; i < count; i++)
	{
		uintptr_t offset, displacement;
		const char *symbol = Platform_SymbolName(frames[i], &displacement);

		Append(report, sizeof(report), "% 2d %p", i, frames[i]);
		if (symbol)
			Append(report, sizeof(report), " %s+0x%llx", symbol, (unsigned long long)displacement);
		if (Platform_ModuleName(frames[i], module, sizeof(module), &offset))
			Append(report, sizeof(report), " (%s+0x%llx)\n", module, (unsigned long long)offset);
		else
			Append(report, sizeof(report), " (%s)\n", module);
	}
	Sys_PrintLog(report);
}

static platform_verdict_t Sys_Crash(const platform_fault_t *fault)
{
	com.crashed = true; /* any quit from here on ends with 127 */
	Sys_Warn("Sys_Crash: call %p at address %p", (void *)(intptr_t)fault->signo, fault->pc);
	stack_trace(fault);
	com.state = HOST_CRASHED;

	/* the host thread is somewhere in its frame: nothing may be shut down under it */
	if (!fault->mainthread)
		return PLATFORM_FAULT_END;

	if (Sys_DeveloperLevel() <= 0)
		Sys_Quit(); /* the orderly shutdown, then exit code 127 */

	Sys_DestroyConsole();
	return PLATFORM_FAULT_PASS;
}

void Sys_SetupCrashHandler(void)
{
	if (!Platform_InstallCrashHandler(Sys_Crash))
		MsgDev(D_WARN, "Sys_SetupCrashHandler: the fault signals could not be taken; no crash report\n");
}

void Sys_RestoreCrashHandler(void)
{
	Platform_RestoreCrashHandler();
}
