/*
 * host_error.cpp - the recoverable error and the jump to the abort point.
 * Host_Error never jumps once a fatal error or the shutdown has begun: the
 * frame it would jump into may be half torn down. What the error undoes
 * belongs to the higher layers and is handed in by the host.
 */
#include "host_error.h"
#include "com_state.h"
#include "crtlib.h"
#include "orvo_limits.h"

#include <stdarg.h>
#include <stdlib.h>

uint32_t host_frameserial;

static sigjmp_buf *s_abortpoint;
static host_errorwork_t s_errorwork;

static char s_hosterror1[MAX_SYSERR_MSG]; /* current error */
static char s_hosterror2[MAX_SYSERR_MSG]; /* the previous one */
static qboolean s_recursive;

void Host_SetAbortPoint(sigjmp_buf *frame, host_errorwork_t work)
{
	s_abortpoint = frame;
	s_errorwork = work;
}

void Host_ResetErrorState(void)
{
	host_frameserial = 0;
	s_hosterror1[0] = s_hosterror2[0] = '\0';
	s_recursive = false;
}

void Host_Error(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	Q_vsnprintf(s_hosterror1, sizeof(s_hosterror1), format, args);
	va_end(args);

	if (com.state == HOST_ERR_FATAL || com.shutdown_issued)
	{
		Msg("^1Host_Error: ^7%s", s_hosterror1);
		return;
	}

	if (com.framecount < 3)
	{
		Sys_Error("Host_InitError: %s", s_hosterror1);
		return;
	}

	if (host_frameserial == com.errorframe)
	{
		Sys_Error("Host_MultiError: %s", s_hosterror2);
		return;
	}

	Msg("^1Host_Error: ^7%s", s_hosterror1);

	if (s_recursive)
	{
		Msg("Host_RecursiveError: %s", s_hosterror2);
		Sys_Error("%s", s_hosterror1);
		return;
	}

	s_recursive = true;
	Q_strncpy(s_hosterror2, s_hosterror1, sizeof(s_hosterror2));
	com.errorframe = host_frameserial;
	Q_snprintf(com.finalmsg, sizeof(com.finalmsg), "Server crashed: %s", s_hosterror1);

	if (s_errorwork)
		s_errorwork();
	s_recursive = false;

	Host_AbortCurrentFrame();
}

void Host_AbortCurrentFrame(void)
{
	if (com.framecount > 0 && s_abortpoint)
		siglongjmp(*s_abortpoint, 1);

	Sys_Break("Could not abort current frame");
	exit(127); /* Sys_Break returned: a fatal error is already being handled */
}
