/*
 * con_utils.h - helpers for console text that comes from elsewhere: the
 * quoting with which the remote console hands a sender's words to the
 * executor as plain arguments.
 */
#ifndef CON_UTILS_H
#define CON_UTILS_H

/*
 * Copies oldCommand into newCommand (len bytes) with each '"' as \" and,
 * while "cmd_scripting" is on, each '$' doubled, so that the text stays one
 * quoted argument with nothing expanded. The copy stops before the first
 * character whose form does not fit; the result is always terminated.
 */
void Com_EscapeCommand(char *newCommand, const char *oldCommand, int len);

#endif
