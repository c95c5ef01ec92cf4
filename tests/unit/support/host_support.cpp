/*
 * host_support.cpp - start-up steps shared by the host and console fixtures.
 */
#include "host_support.h"

#include "com_state.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "host.h"

void HostTest_StartConsole(const char *developer)
{
	com.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	host_developer = Cvar_Get("developer", developer, 0, "current developer level");
	Sys_SetDeveloperVar(&host_developer->integer);
}
