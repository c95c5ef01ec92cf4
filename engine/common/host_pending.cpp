/*
 * host_pending.cpp - the least definitions of file-system start-up and
 * host-command functions that the host calls, kept only until their own
 * modules land; each goes when its real definition arrives.
 */
#include "common.h"
#include "host_cmds.h"

/* --- file-system start-up ------------------------------------------------------ */
sysinfo_t SI;
void FS_Init(void) {}
void FS_LoadGameInfo(const char *) {}
void FS_Shutdown(void) {}

/* --- host commands and client-side entry points -------------------------------- */
void Host_Clear_f(void) {}
void Host_Exec_f(void) {}
void Host_MemStats_f(void) {}
void Host_Userconfigd_f(void) {}
void Sys_Error_f(void) {}
void Host_Error_f(void) {}
void Host_Crash_f(void) {}
void Net_Error_f(void) {}
void IN_Init(void) {}
void Key_Init(void) {}
void Key_SetKeyDest(int) {}
void UI_SetActiveMenu(qboolean) {}
void Host_InputFrame(void) { Cbuf_Execute(); }
void CL_WriteMessageHistory(void) {}
void CL_Drop(void) {}
void CL_Disconnect(void) {}
void CL_ClearEdicts(void) {}
void Touch_InitConfig(void) {}
void SCR_CheckStartupVids(void) {}
