/*
 * con_utils.h - helpers for console text that comes from elsewhere: the
 * quoting with which the remote console hands a sender's words to the
 * executor as plain arguments, and the test for text bound for the buffer.
 */
#ifndef CON_UTILS_H
#define CON_UTILS_H

#include "orvond_types.h"

/*
 * Copies oldCommand into newCommand (len bytes) with each '"' as \" and,
 * while "cmd_scripting" is on, each '$' doubled, so that the text stays one
 * quoted argument with nothing expanded. The copy stops before the first
 * character whose form does not fit; the result is always terminated.
 */
void Com_EscapeCommand(char *newCommand, const char *oldCommand, int len);

/*
 * Com_EscapeCommand's output is safe for Cmd_ExecuteString only: the command
 * buffer's line splitter steps over the byte after a backslash before '"',
 * so an escaped quote can end a quoted text there and the line splits at the
 * next ';'. Text bound for the buffer must pass this: no backslash before
 * '"', no CR, no LF.
 */
qboolean Com_CheckBufferText(const char *text);

#endif
