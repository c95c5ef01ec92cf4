/*
 * sys_posix.cpp - clock, sleep, quit signals, standard-input reads, the
 * terminal checks and modes and the user name on POSIX. A terminal mode that
 * was changed is put back at exit. The signal handler only raises a flag: the frame
 * loop quits at its next pass, so no shutdown code runs inside a handler.
 */
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t s_quit_signal;
static qboolean s_input_closed;

double Platform_DoubleTime(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void Platform_SleepUntil(double until)
{
	struct timespec ts;

	if (until <= 0.0)
		return;
	ts.tv_sec = (time_t)until;
	ts.tv_nsec = (long)((until - (double)ts.tv_sec) * 1e9);
	if (ts.tv_nsec > 999999999L)
		ts.tv_nsec = 999999999L;
	/* an interrupted sleep is not resumed: a quit signal ends the wait */
	clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
}

static void OnQuitSignal(int sig)
{
	(void)sig;
	s_quit_signal = 1;
}

void Platform_InstallSignals(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = OnQuitSignal;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; /* no SA_RESTART: nanosleep and poll return at once */
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGHUP, &sa, NULL);
	signal(SIGPIPE, SIG_IGN); /* a closed output pipe is a write error, not a kill */
	signal(SIGTTIN, SIG_IGN); /* a background server reading its terminal gets EOF, not a stop */
}

qboolean Platform_QuitRequested(void)
{
	return s_quit_signal != 0;
}

int Platform_ReadInput(char *buf, size_t size)
{
	if (s_input_closed)
		return -1;
	if (!size)
		return 0;

	struct pollfd pfd;
	pfd.fd = STDIN_FILENO;
	pfd.events = POLLIN;
	pfd.revents = 0;
	int ready = poll(&pfd, 1, 0);
	if (ready <= 0)
		return 0;
	if (pfd.revents & POLLNVAL)
	{
		s_input_closed = true;
		return -1;
	}

	ssize_t got = read(STDIN_FILENO, buf, size);
	if (got > 0)
		return (int)got;
	if (got < 0 && (errno == EINTR || errno == EAGAIN))
		return 0;
	s_input_closed = true;
	return -1;
}

void Platform_MessageBox(const char *title, const char *text)
{
	size_t len = strlen(text);
	fprintf(stderr, "%s: %s%s", title, text, (len && text[len - 1] == '\n') ? "" : "\n");
	fflush(stderr);
}

qboolean Platform_IsInteractive(void)
{
	return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void Platform_ClearScreen(void)
{
	if (!isatty(STDOUT_FILENO))
		return;
	/* cursor home, erase the screen, erase the scroll-back */
	fputs("\033[H\033[2J\033[3J", stdout);
	fflush(stdout);
}

/* true when another byte arrives within msec */
static qboolean InputFollows(int msec)
{
	struct pollfd pfd;
	pfd.fd = STDIN_FILENO;
	pfd.events = POLLIN;
	pfd.revents = 0;
	return poll(&pfd, 1, msec) > 0 && (pfd.revents & POLLIN);
}

/* After ESC: true for a lone Escape key; a sequence (ESC [ ... final byte,
   ESC O x, or an Alt key) is read to its end and gives false. */
static qboolean LoneEscape(void)
{
	char c;

	/* a terminal sends a key's sequence in one write */
	if (!InputFollows(50) || read(STDIN_FILENO, &c, 1) != 1)
		return true;
	if (c == 'O')
		return read(STDIN_FILENO, &c, 1), false;
	if (c != '[')
		return false;
	for (int i = 0; i < 16 && InputFollows(50); i++)
	{
		if (read(STDIN_FILENO, &c, 1) != 1 || (c >= 0x40 && c <= 0x7e))
			break;
	}
	return false;
}

void Platform_WaitForEscape(void)
{
	struct termios saved, raw;
	qboolean restore = tcgetattr(STDIN_FILENO, &saved) == 0;

	if (restore)
	{
		raw = saved;
		raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		tcsetattr(STDIN_FILENO, TCSANOW, &raw);
	}

	fputs("Press Escape to exit.\n", stdout);
	fflush(stdout);

	while (!s_quit_signal)
	{
		char c;
		ssize_t got = read(STDIN_FILENO, &c, 1);
		if (got == 1 && c == 27 && LoneEscape())
			break;
		if (got == 0 || (got < 0 && errno != EINTR))
			break;
	}

	if (restore)
		tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

static struct termios s_saved_termios;
static qboolean s_termios_saved; /* s_saved_termios holds the mode to restore */

void Platform_RestoreTerminal(void)
{
	if (!s_termios_saved)
		return;
	tcsetattr(STDIN_FILENO, TCSANOW, &s_saved_termios);
	s_termios_saved = false;
}

qboolean Platform_SetTerminalRaw(void)
{
	static qboolean atexit_set;
	struct termios raw;

	if (!s_termios_saved)
	{
		if (tcgetattr(STDIN_FILENO, &s_saved_termios) != 0)
			return false;
		s_termios_saved = true;
	}
	if (!atexit_set)
	{
		atexit(Platform_RestoreTerminal); /* every exit() path, whoever calls it */
		atexit_set = true;
	}

	raw = s_saved_termios;
	raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN); /* ISIG stays: Ctrl-C quits */
	raw.c_iflag &= ~(tcflag_t)(IXON);                   /* Ctrl-S must not freeze the output */
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
	{
		s_termios_saved = false;
		return false;
	}
	return true;
}

int Platform_TerminalWidth(void)
{
	struct winsize ws;
	if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
		return ws.ws_col;
	return 80;
}

static qboolean CopyName(const char *name, char *out, size_t size)
{
	if (!name || !name[0])
		return false;
	size_t len = strlen(name);
	if (len >= size)
		len = size - 1;
	memcpy(out, name, len);
	out[len] = '\0';
	return true;
}

qboolean Platform_GetUserName(char *out, size_t size)
{
	struct passwd pw, *found = NULL;
	char strings[16384]; /* the entry's texts; an entry too big for it counts as none */

	if (!out || !size)
		return false;
	/* the effective user is who the process acts as; LOGNAME serves an id
	   without an entry in the user database (as in many containers) */
	if (!getpwuid_r(geteuid(), &pw, strings, sizeof(strings), &found) && found && CopyName(found->pw_name, out, size))
		return true;
	return CopyName(getenv("LOGNAME"), out, size);
}
