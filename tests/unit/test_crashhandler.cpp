/*
 * test_crashhandler.cpp - the crash report and what a fault does: each fault
 * signal and a stack overflow reported and ended with 127 after the
 * shutdown, frame 0 at the faulting function with its module and offset, 25
 * frames at most, "???" off every module, the previous handling on the
 * developer path, a fault off the host thread or during the crash shutdown
 * ending the process with one report, the watchdog against a shutdown that
 * hangs, and the restore. Every fault happens in a forked child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "com_state.h"
#include "crashhandler.h"
#include "platform.h"
#include "system.h"

namespace {
struct ChildResult
{
	int status = 0;
	std::string out; /* standard output and standard error */
};

/* runs body in a forked child, its output into a pipe; the child is killed
   when it outlives a generous bound, which fails the test */
ChildResult RunChild(void (*body)(void))
{
	ChildResult r;
	int fds[2];

	fflush(stdout);
	fflush(stderr);
	if (pipe(fds) != 0)
	{
		ADD_FAILURE() << "pipe failed";
		return r;
	}
	pid_t pid = fork();
	if (pid == 0)
	{
		struct rlimit nocore = { 0, 0 };
		setrlimit(RLIMIT_CORE, &nocore); /* a fault left to the default action writes no core file */
		close(fds[0]);
		dup2(fds[1], STDOUT_FILENO);
		dup2(fds[1], STDERR_FILENO);
		close(fds[1]);
		body();
		fflush(stdout);
		_exit(0);
	}
	close(fds[1]);

	const int bound_ms = 60000;
	int waited = 0;
	for (;;)
	{
		struct pollfd pfd = { fds[0], POLLIN, 0 };
		int ready = poll(&pfd, 1, 100);
		if (ready == 0)
		{
			waited += 100;
			if (waited >= bound_ms)
			{
				kill(pid, SIGKILL);
				ADD_FAILURE() << "the child did not end";
				break;
			}
			continue;
		}
		char buf[4096];
		ssize_t got = read(fds[0], buf, sizeof(buf));
		if (got <= 0)
			break;
		r.out.append(buf, (size_t)got);
	}
	close(fds[0]);
	waitpid(pid, &r.status, 0);
	return r;
}

int ExitCode(const ChildResult &r)
{
	return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

void Note(const char *text)
{
	ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
	(void)ignored;
}

int g_developer;

/* the host as far as a crash sees it: "developer", the shutdown hook */
void StartHost(int developer, void (*shutdown)(void))
{
	g_developer = developer;
	Sys_SetDeveloperVar(&g_developer);
	Sys_SetShutdownHook(shutdown);
	com.state = HOST_FRAME;
	com.crashed = false;
	Sys_SetupCrashHandler();
}

void ShutdownNote(void)
{
	Note("shutdown ran\n");
}

int *volatile g_unmapped = (int *)(uintptr_t)16;

__attribute__((noinline)) void FaultSegv(void)
{
	*g_unmapped = 1;
}

__attribute__((noinline)) void FaultBus(void)
{
	/* a mapping of an empty file: the page exists, the bytes behind it do not */
	char path[] = "/tmp/orvo_crash_XXXXXX";
	int fd = mkstemp(path);
	unlink(path);
	volatile char *page = (volatile char *)mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	(void)page[0];
}

__attribute__((noinline)) void FaultFpe(void)
{
	/* an integer division by zero in the processor, past the sanitizer's check */
	int dividend = 1;
	__asm__ volatile("xorl %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx"
					 : "+a"(dividend)
					 :
					 : "ecx", "edx");
}

__attribute__((noinline)) void FaultIll(void)
{
	__builtin_trap();
}

volatile long g_levels = 1L << 40; /* more than any stack holds */

/* the main thread's stack runs out: only the alternate stack is left for the report */
__attribute__((noinline)) void FaultOverflow(void)
{
	volatile char frame[512];
	frame[0] = (char)g_levels;
	if (--g_levels > 0)
		FaultOverflow();
	frame[1] = frame[0];
}

/* the report's frame lines: number, address, module, offset */
struct Frame
{
	int number;
	uintptr_t address;
	std::string module;
	uintptr_t offset;
};

std::vector<Frame> Frames(const std::string &out)
{
	std::vector<Frame> frames;
	std::regex line("^ ?(\\d+) ([0-9a-fA-F]+)(?: \\S+)? \\(([^+)]+)(?:\\+0x([0-9a-f]+))?\\)$");
	size_t start = 0;
	while (start < out.size())
	{
		size_t end = out.find('\n', start);
		if (end == std::string::npos)
			end = out.size();
		std::smatch m;
		std::string text = out.substr(start, end - start);
		if (std::regex_match(text, m, line))
			frames.push_back({ std::stoi(m[1]), (uintptr_t)std::stoull(m[2], nullptr, 16), m[3],
				m[4].matched ? (uintptr_t)std::stoull(m[4], nullptr, 16) : 0 });
		start = end + 1;
	}
	return frames;
}

std::string ModuleOf(const void *address, uintptr_t *offset)
{
	char name[256];
	Platform_ModuleName(address, name, sizeof(name), offset);
	return name;
}

/* the function that the debug data of this test program puts at offset, as
   someone reading a report would look it up */
std::string FunctionAt(uintptr_t offset)
{
	char exe[4096], cmd[4200], line[512] = "";
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (len <= 0)
		return "";
	exe[len] = '\0';
	snprintf(cmd, sizeof(cmd), "addr2line -f -e '%s' 0x%llx", exe, (unsigned long long)offset);
	FILE *p = popen(cmd, "r");
	if (!p)
		return "";
	if (!fgets(line, sizeof(line), p))
		line[0] = '\0';
	pclose(p);
	return line;
}
} // namespace

/* --- the report and the crash shutdown ------------------------------------------ */

namespace {
void (*g_fault)(void);
void CrashWithDeveloper0(void)
{
	StartHost(0, ShutdownNote);
	g_fault();
	Note("not reached\n");
}
} // namespace

TEST(CrashReport, EachFaultSignalIsReportedAndEndsWith127AfterTheShutdown)
{
	struct Row
	{
		const char *name;
		void (*fault)(void);
		int signo;
		const char *function;
	};
	const Row rows[] = {
		{ "SIGSEGV", FaultSegv, SIGSEGV, "FaultSegv" },
		{ "SIGBUS", FaultBus, SIGBUS, "FaultBus" },
		{ "SIGFPE", FaultFpe, SIGFPE, "FaultFpe" },
		{ "SIGILL", FaultIll, SIGILL, "FaultIll" },
		{ "stack overflow", FaultOverflow, SIGSEGV, "FaultOverflow" },
	};
	for (const Row &row : rows)
	{
		g_fault = row.fault;
		ChildResult r = RunChild(CrashWithDeveloper0);
		EXPECT_EQ(ExitCode(r), 127) << row.name << ":\n"
									<< r.out;

		char code[32];
		snprintf(code, sizeof(code), "%016x", row.signo);
		std::smatch m;
		ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Sys_Warn: Sys_Crash: call " + std::string(code) + " at address ([0-9a-fA-F]+)\n")))
			<< row.name << ":\n"
			<< r.out;
		const std::string pc = m[1];
		EXPECT_NE(r.out.find("Sys_Crash: address " + pc + ", code " + code + "\n"), std::string::npos) << row.name << ":\n"
																									   << r.out;

		std::vector<Frame> frames = Frames(r.out);
		ASSERT_FALSE(frames.empty()) << row.name << ":\n"
									 << r.out;
		EXPECT_EQ(frames[0].number, 0) << row.name;
		EXPECT_EQ(frames[0].address, (uintptr_t)std::stoull(pc, nullptr, 16)) << row.name << ": frame 0 is the faulting instruction";
		uintptr_t offset;
		EXPECT_EQ(frames[0].module, ModuleOf((const void *)row.fault, &offset)) << row.name;
		EXPECT_NE(FunctionAt(frames[0].offset).find(row.function), std::string::npos)
			<< row.name << ": frame 0 lies in the faulting function\n"
			<< r.out;

		EXPECT_LT(r.out.find("Sys_Crash: address"), r.out.find("shutdown ran\n")) << row.name << ": the report comes first";
		EXPECT_EQ(r.out.find("not reached"), std::string::npos) << row.name;
	}
}

namespace {
__attribute__((noinline)) int Deep(int depth)
{
	volatile int keep = depth; /* a frame of its own at every level */
	if (depth == 0)
		FaultSegv();
	else
		Deep(depth - 1);
	return keep;
}

void CrashDeep(void)
{
	StartHost(0, NULL);
	Deep(40);
}

void CrashOutsideEveryModule(void)
{
	StartHost(0, NULL);
	void (*volatile nowhere)(void) = (void (*)(void))(uintptr_t)16;
	nowhere();
}
} // namespace

TEST(CrashReport, ListsTwentyFiveFramesAndNamesNoModuleOutsideThemAll)
{
	ChildResult deep = RunChild(CrashDeep);
	EXPECT_EQ(ExitCode(deep), 127) << deep.out;
	std::vector<Frame> frames = Frames(deep.out);
	ASSERT_EQ(frames.size(), 25u) << deep.out;
	for (int i = 0; i < 25; i++)
		EXPECT_EQ(frames[i].number, i) << deep.out;
	EXPECT_NE(FunctionAt(frames[24].offset).find("Deep"), std::string::npos) << "frame 24 is still inside the recursion\n"
																			 << deep.out;

	ChildResult nowhere = RunChild(CrashOutsideEveryModule);
	EXPECT_EQ(ExitCode(nowhere), 127) << nowhere.out;
	frames = Frames(nowhere.out);
	ASSERT_FALSE(frames.empty()) << nowhere.out;
	EXPECT_EQ(frames[0].address, 16u) << nowhere.out;
	EXPECT_EQ(frames[0].module, "???") << nowhere.out;
	EXPECT_NE(nowhere.out.find(" 0 0000000000000010 (\?\?\?)\n"), std::string::npos) << nowhere.out;
}

/* --- "developer" above 0: the fault goes on ------------------------------------- */

namespace {
void ConsoleClosed(void)
{
	Note("console closed\n");
}

void OldHandler(int sig)
{
	char text[64];
	snprintf(text, sizeof(text), "previous handler got %d\n", sig);
	Note(text);
	_exit(3);
}

void CrashWithDeveloper3(qboolean previous)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = previous ? OldHandler : SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGSEGV, &sa, NULL);

	sys_console_t con = {};
	con.destroy = ConsoleClosed;
	Sys_SetConsole(&con);
	StartHost(3, ShutdownNote);
	FaultSegv();
	Note("not reached\n");
}

void CrashToDefault(void) { CrashWithDeveloper3(false); }
void CrashToPrevious(void) { CrashWithDeveloper3(true); }
} // namespace

TEST(CrashReport, AboveDeveloper0TheConsoleClosesAndThePreviousHandlingTakesTheFault)
{
	ChildResult dfl = RunChild(CrashToDefault);
	EXPECT_TRUE(WIFSIGNALED(dfl.status) && WTERMSIG(dfl.status) == SIGSEGV) << "status " << dfl.status << "\n"
																			<< dfl.out;
	EXPECT_EQ(Count(dfl.out, "Sys_Crash: address"), 1u) << dfl.out;
	EXPECT_NE(dfl.out.find("console closed\n"), std::string::npos) << dfl.out;
	EXPECT_EQ(dfl.out.find("shutdown ran"), std::string::npos) << "no shutdown on this path\n"
															   << dfl.out;

	ChildResult prev = RunChild(CrashToPrevious);
	EXPECT_EQ(ExitCode(prev), 3) << prev.out;
	EXPECT_EQ(Count(prev.out, "Sys_Crash: address"), 1u) << prev.out;
	EXPECT_NE(prev.out.find("previous handler got 11\n"), std::string::npos) << prev.out;
	EXPECT_EQ(prev.out.find("not reached"), std::string::npos) << prev.out;
}

/* --- faults that end the process at once --------------------------------------- */

namespace {
void CrashOnAThread(void)
{
	StartHost(0, ShutdownNote);
	std::thread worker(FaultSegv);
	worker.join(); /* never returns: the fault ends the process */
	Note("not reached\n");
}

void ShutdownFaultsAgain(void)
{
	Note("shutdown began\n");
	FaultSegv();
	Note("shutdown ended\n");
}

void ShutdownFaultsOnAThread(void)
{
	Note("shutdown began\n");
	std::thread worker(FaultIll);
	worker.join();
	Note("shutdown ended\n");
}

void (*g_shutdown)(void);
void CrashTwice(void)
{
	StartHost(0, g_shutdown);
	FaultSegv();
}
} // namespace

TEST(CrashReport, AFaultOffTheHostThreadEndsTheProcessWithOneReportAndNoShutdown)
{
	ChildResult r = RunChild(CrashOnAThread);
	EXPECT_EQ(ExitCode(r), 127) << r.out;
	EXPECT_EQ(Count(r.out, "Sys_Crash: address"), 1u) << r.out;
	EXPECT_EQ(r.out.find("shutdown ran"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

TEST(CrashReport, ASecondFaultDuringTheCrashShutdownEndsTheProcessWithoutASecondReport)
{
	struct Row
	{
		const char *what;
		void (*shutdown)(void);
	};
	const Row rows[] = {
		{ "on the host thread", ShutdownFaultsAgain },
		{ "on another thread", ShutdownFaultsOnAThread },
	};
	for (const Row &row : rows)
	{
		g_shutdown = row.shutdown;
		ChildResult r = RunChild(CrashTwice);
		EXPECT_EQ(ExitCode(r), 127) << row.what << ":\n"
									<< r.out;
		EXPECT_EQ(Count(r.out, "Sys_Warn: Sys_Crash:"), 1u) << row.what << ":\n"
															<< r.out;
		EXPECT_EQ(Count(r.out, "Sys_Crash: address"), 1u) << row.what << ":\n"
														  << r.out;
		EXPECT_NE(r.out.find("shutdown began\n"), std::string::npos) << row.what << ":\n"
																	 << r.out;
		EXPECT_EQ(r.out.find("shutdown ended"), std::string::npos) << row.what << ":\n"
																   << r.out;
	}
}

namespace {
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* the shutdown waits for a lock the faulting code held, as it would in malloc */
void ShutdownWaitsForTheLock(void)
{
	Note("shutdown waits\n");
	pthread_mutex_lock(&g_lock);
	Note("shutdown got the lock\n");
}

void CrashHoldingALock(void)
{
	StartHost(0, ShutdownWaitsForTheLock);
	pthread_mutex_lock(&g_lock);
	FaultSegv();
}
} // namespace

TEST(CrashReport, TheWatchdogEndsAShutdownThatHangs)
{
	ChildResult r = RunChild(CrashHoldingALock);
	EXPECT_EQ(ExitCode(r), 127) << r.out;
	EXPECT_EQ(Count(r.out, "Sys_Crash: address"), 1u) << r.out;
	EXPECT_NE(r.out.find("shutdown waits\n"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("shutdown got the lock"), std::string::npos) << r.out;
}

/* --- installing and restoring ------------------------------------------------------ */

namespace {
void Marker(int) {}
} // namespace

TEST(CrashHandler, RestoreGivesBackThePreviousActionsAndAlternateStack)
{
	struct sigaction mine, before[4], now;
	const int sigs[4] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };
	stack_t oldstack, stack;

	memset(&mine, 0, sizeof(mine));
	mine.sa_handler = Marker;
	sigemptyset(&mine.sa_mask);
	for (int i = 0; i < 4; i++)
		sigaction(sigs[i], &mine, &before[i]);
	sigaltstack(NULL, &oldstack);

	Sys_SetupCrashHandler();
	for (int i = 0; i < 4; i++)
	{
		sigaction(sigs[i], NULL, &now);
		EXPECT_TRUE(now.sa_flags & SA_ONSTACK) << sigs[i];
		EXPECT_NE((void *)now.sa_sigaction, (void *)Marker) << sigs[i];
	}
	sigaltstack(NULL, &stack);
	EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
	EXPECT_GE(stack.ss_size, (size_t)(64 * 1024)) << "room for the crash shutdown";

	Sys_RestoreCrashHandler();
	for (int i = 0; i < 4; i++)
	{
		sigaction(sigs[i], NULL, &now);
		EXPECT_EQ((void *)now.sa_handler, (void *)Marker) << sigs[i];
		sigaction(sigs[i], &before[i], NULL);
	}
	sigaltstack(NULL, &stack);
	EXPECT_EQ(stack.ss_sp, oldstack.ss_sp);
	EXPECT_EQ(stack.ss_flags & SS_DISABLE, oldstack.ss_flags & SS_DISABLE);
}
