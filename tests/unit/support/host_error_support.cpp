/*
 * host_error_support.cpp - the abort point of the tests that expect
 * recoverable errors.
 */
#include <setjmp.h>

#include "host_error_support.h"
#include "com_state.h"
#include "host_error.h"

static sigjmp_buf abort_frame;

bool RaisesHostError(void (*fn)(void))
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1; /* a new frame: no second error within one */
	if (sigsetjmp(abort_frame, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		Host_ResetErrorState(); /* as the next frame would */
		return true;
	}
	fn();
	Host_SetAbortPoint(NULL, NULL);
	return false;
}
