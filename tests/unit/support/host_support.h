/*
 * host_support.h - the part of the host's start-up that unit tests of the
 * console and the frame need: the host pool, the name table, commands,
 * variables and "developer".
 */
#ifndef HOST_SUPPORT_H
#define HOST_SUPPORT_H

/* com.mempool ("Zone Engine"), BaseCmd_Init, Cmd_Init, Cvar_Init, then the
   variable "developer" with the given level text in host_developer, which
   MsgDev reads */
void HostTest_StartConsole(const char *developer);

#endif
