/*
 * crash_posix.cpp - the fault signals under the crash report. SIGSEGV, SIGBUS,
 * SIGFPE and SIGILL share one handler on an alternate stack sized for the
 * shutdown the hook runs. Only the first fault reaches the hook: any later
 * one, on any thread, ends the process with _exit, and a watchdog ends it when
 * the hook hangs on a lock that the faulting code held (malloc, stdio).
 */
#include "platform.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

/*
 * The crash shutdown of a server with its socket open and the engine log on
 * uses under 8 KB of this stack; the rest is room for the server's shutdown
 * (final messages to clients, the game library) as it grows. Untouched pages
 * cost no memory.
 */
#define CRASH_STACK_SIZE (256 * 1024)
#define TRACE_DEPTH      (PLATFORM_MAX_FRAMES + 32) /* and the handler's own frames above them */

static const int s_faultsignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };
#define NUM_FAULT_SIGNALS (int)(sizeof(s_faultsignals) / sizeof(s_faultsignals[0]))

static struct sigaction s_oldactions[NUM_FAULT_SIGNALS];
static stack_t s_oldstack;
static qboolean s_installed;
static platform_faulthook_t s_hook;
static pthread_t s_mainthread;
static byte *s_altstack; /* mapped once per process, a guard page below it */
static int s_faulting;   /* set by the first fault, never cleared */
static pthread_t s_faultthread;
static volatile sig_atomic_t s_unwinding; /* the faulting thread walks its stack */
static sigjmp_buf s_unwindfault;

static void OnWatchdog(int sig)
{
	(void)sig;
	_exit(PLATFORM_CRASH_EXIT);
}

static void ArmWatchdog(void)
{
	struct sigaction sa;
	sigset_t alarmset;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = OnWatchdog;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGALRM, &sa, NULL);
	sigemptyset(&alarmset);
	sigaddset(&alarmset, SIGALRM);
	pthread_sigmask(SIG_UNBLOCK, &alarmset, NULL);
	alarm(PLATFORM_CRASH_WATCHDOG);
}

static int SignalIndex(int sig)
{
	int i = 0;
	while (i < NUM_FAULT_SIGNALS - 1 && s_faultsignals[i] != sig)
		i++;
	return i;
}

static void PutBackOldActions(void)
{
	for (int i = 0; i < NUM_FAULT_SIGNALS; i++)
		sigaction(s_faultsignals[i], &s_oldactions[i], NULL);
}

/* the fault goes to what handled it before: the default action ends the
   process here and now, a handler of someone else's is called with it */
static void PassOn(int sig, siginfo_t *info, void *uc)
{
	const struct sigaction *old = &s_oldactions[SignalIndex(sig)];

	alarm(0);
	PutBackOldActions();
	if (old->sa_handler == SIG_DFL || old->sa_handler == SIG_IGN)
	{
		signal(sig, SIG_DFL); /* an ignored fault would run the instruction again */
		raise(sig);           /* not blocked (SA_NODEFER): the default action runs now */
		_exit(PLATFORM_CRASH_EXIT);
	}
	if (old->sa_flags & SA_SIGINFO)
		old->sa_sigaction(sig, info, uc);
	else
		old->sa_handler(sig);
}

static const void *FaultPC(siginfo_t *info, void *uc)
{
#if defined(__x86_64__)
	(void)info;
	return (const void *)((ucontext_t *)uc)->uc_mcontext.gregs[REG_RIP];
#else
	(void)uc;
	return info->si_addr;
#endif
}

static void OnFault(int sig, siginfo_t *info, void *uc)
{
	/* SA_NODEFER lets a fault inside the handling come back here, where it
	   ends the process; a blocked fault signal would be a plain kill instead */
	if (__atomic_exchange_n(&s_faulting, 1, __ATOMIC_SEQ_CST))
	{
		if (s_unwinding && pthread_equal(pthread_self(), s_faultthread))
			siglongjmp(s_unwindfault, 1); /* the stack walk broke, the report goes on */
		_exit(PLATFORM_CRASH_EXIT);
	}
	s_faultthread = pthread_self();
	ArmWatchdog();

	platform_fault_t fault;
	fault.signo = sig;
	fault.pc = FaultPC(info, uc);
	fault.mainthread = pthread_equal(pthread_self(), s_mainthread) != 0;

	platform_verdict_t verdict = s_hook ? s_hook(&fault) : PLATFORM_FAULT_END;
	if (verdict == PLATFORM_FAULT_PASS && fault.mainthread)
	{
		PassOn(sig, info, uc);
		return;
	}
	_exit(PLATFORM_CRASH_EXIT);
}

static qboolean MapAltStack(void)
{
	if (s_altstack)
		return true;
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	void *map = mmap(NULL, CRASH_STACK_SIZE + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (map == MAP_FAILED)
		return false;
	mprotect(map, page, PROT_NONE); /* an overrun faults instead of writing over other memory */
	s_altstack = (byte *)map + page;
	return true;
}

qboolean Platform_InstallCrashHandler(platform_faulthook_t hook)
{
	if (__atomic_load_n(&s_faulting, __ATOMIC_SEQ_CST))
		return false;
	if (s_installed)
	{
		s_hook = hook;
		return true;
	}
	if (!MapAltStack())
		return false;

	/* the first backtrace loads the unwinder, which allocates: never in a handler */
	void *warm[4];
	backtrace(warm, 4);

	stack_t ss;
	memset(&ss, 0, sizeof(ss));
	ss.ss_sp = s_altstack;
	ss.ss_size = CRASH_STACK_SIZE;
	if (sigaltstack(&ss, &s_oldstack) != 0)
		return false;

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = OnFault;
	sigemptyset(&sa.sa_mask); /* the watchdog's SIGALRM must get through */
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
	for (int i = 0; i < NUM_FAULT_SIGNALS; i++)
	{
		if (sigaction(s_faultsignals[i], &sa, &s_oldactions[i]) != 0)
		{
			while (--i >= 0)
				sigaction(s_faultsignals[i], &s_oldactions[i], NULL);
			sigaltstack(&s_oldstack, NULL);
			return false;
		}
	}

	s_hook = hook;
	s_mainthread = pthread_self();
	s_installed = true;
	return true;
}

void Platform_RestoreCrashHandler(void)
{
	if (!s_installed || __atomic_load_n(&s_faulting, __ATOMIC_SEQ_CST))
		return;
	PutBackOldActions();
	sigaltstack(&s_oldstack, NULL);
	s_hook = NULL;
	s_installed = false;
}

int Platform_FaultFrames(const platform_fault_t *fault, const void **frames, int max)
{
	void *trace[TRACE_DEPTH];
	volatile int n = 0;
	int first = 0;

	/* the unwinder reads the code at a wild program counter and faults there */
	if (!sigsetjmp(s_unwindfault, 0))
	{
		s_unwinding = 1;
		n = backtrace(trace, TRACE_DEPTH);
	}
	s_unwinding = 0;

	if (max > PLATFORM_MAX_FRAMES)
		max = PLATFORM_MAX_FRAMES;
	if (max <= 0)
		return 0;

	/* the handler's frames and the signal trampoline come before the fault */
	while (first < n && trace[first] != fault->pc)
		first++;
	if (first == n)
	{
		/* the unwinder could not pass the signal frame: the fault alone */
		frames[0] = fault->pc;
		return 1;
	}

	int count = 0;
	for (int i = first; i < n && count < max; i++)
		frames[count++] = trace[i];
	return count;
}

qboolean Platform_ModuleName(const void *address, char *name, size_t size, uintptr_t *offset)
{
	Dl_info info;
	struct link_map *map = NULL;
	const char *base = "???";
	qboolean found = false;

	*offset = (uintptr_t)address;
	if (dladdr1(address, &info, (void **)&map, RTLD_DL_LINKMAP) && map)
	{
		found = true;
		*offset = (uintptr_t)address - (uintptr_t)map->l_addr;
		if (info.dli_fname && info.dli_fname[0])
		{
			const char *slash = strrchr(info.dli_fname, '/');
			base = slash ? slash + 1 : info.dli_fname;
		}
	}

	size_t len = 0;
	if (size)
	{
		while (base[len] && len < size - 1)
		{
			name[len] = base[len];
			len++;
		}
		name[len] = '\0';
	}
	return found;
}

const char *Platform_SymbolName(const void *address, uintptr_t *displacement)
{
	Dl_info info;

	if (!dladdr(address, &info) || !info.dli_sname || !info.dli_saddr)
		return NULL;
	if (displacement)
		*displacement = (uintptr_t)address - (uintptr_t)info.dli_saddr;
	return info.dli_sname;
}
