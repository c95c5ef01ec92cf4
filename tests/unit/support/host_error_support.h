/*
 * host_error_support.h - runs a call with the host's abort point set, so a
 * test can tell whether it raised Host_Error. The jump lands in the helper,
 * so no local of a test lives across it.
 */
#ifndef HOST_ERROR_SUPPORT_H
#define HOST_ERROR_SUPPORT_H

/* fn() in a new frame past start-up: true when it raised Host_Error */
bool RaisesHostError(void (*fn)(void));

#endif
