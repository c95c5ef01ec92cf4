/*
 * host_error.h - the recoverable error that every layer may raise. Host_Error
 * prints the message, has the host undo the running level and jumps back to
 * the abort point at the top of the current frame; it turns fatal in the
 * first frames, on a second error within one frame, or when it recurs inside
 * itself. The host hands over the abort point and the undo work each frame.
 */
#ifndef HOST_ERROR_H
#define HOST_ERROR_H

#include "orvond_types.h"
#include "system.h"
#include <setjmp.h>

/*
 * Serial number of the frame being run, raised on entry to every Host_Frame
 * (also for skipped and aborted frames); Host_Error compares it with
 * com.errorframe to find a second error within one frame.
 */
extern uint32_t host_frameserial;

void Host_Error(const char *format, ...) ORVO_PRINTF(1, 2);

/* jumps to the abort point once a frame has completed; before that, a fatal break */
ORVO_EXPORT void Host_AbortCurrentFrame(void);

/*
 * The frame Host_Error jumps back to and the work it has done first (clear
 * the command buffer, shut the level down). Both may be NULL: without an
 * abort point the jump is a fatal break, without the work nothing is undone.
 */
typedef void (*host_errorwork_t)(void);
void Host_SetAbortPoint(sigjmp_buf *frame, host_errorwork_t work);

void Host_ResetErrorState(void); /* forgets the texts and the recursion mark */

#endif
