/*
 * host_pending.cpp - the least definitions of console, file-system, network
 * and host-command functions that the host calls, kept only until their own
 * modules land; each goes when its real definition arrives.
 */
#include "common.h"
#include "base_cmd.h"
#include "host_cmds.h"

#include <string.h>

/* --- console: a flat table of variables, no commands, no buffer -------------- */
#define PENDING_CVARS 128
static convar_t s_cvars[PENDING_CVARS];
static char     s_names[PENDING_CVARS][64];
static char     s_values[PENDING_CVARS][256];
static char     s_resets[PENDING_CVARS][256];
static int      s_numcvars;

static void SetValue(convar_t *v, const char *value)
{
	const int i = (int)(v - s_cvars);
	Q_strncpy(s_values[i], value ? value : "", sizeof(s_values[i]));
	v->string = s_values[i];
	v->value = Q_atof(v->string);
	v->integer = Q_atoi(v->string);
	v->modified = true;
}

convar_t *Cvar_FindVar(const char *name)
{
	for (int i = 0; i < s_numcvars; i++)
		if (!Q_stricmp(s_cvars[i].name, name))
			return &s_cvars[i];
	return NULL;
}

convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description)
{
	(void)description;
	convar_t *v = Cvar_FindVar(name);
	if (v)
		return v;
	if (s_numcvars == PENDING_CVARS)
		Sys_Error("Cvar_Get: too many variables\n");
	const int i = s_numcvars++;
	v = &s_cvars[i];
	Q_strncpy(s_names[i], name, sizeof(s_names[i]));
	Q_strncpy(s_resets[i], value ? value : "", sizeof(s_resets[i]));
	v->name = s_names[i];
	v->reset_string = s_resets[i];
	v->flags = flags;
	SetValue(v, value);
	return v;
}

void Cvar_Set(const char *name, const char *value)
{
	convar_t *v = Cvar_FindVar(name);
	if (v)
		SetValue(v, value);
}

void Cvar_FullSet(const char *name, const char *value, int flags)
{
	convar_t *v = Cvar_Get(name, value, flags, NULL);
	v->flags = flags;
	SetValue(v, value);
}

void Cvar_Reset(const char *name)
{
	convar_t *v = Cvar_FindVar(name);
	if (v)
		SetValue(v, v->reset_string);
}

void Cvar_Init(void)
{
	s_numcvars = 0;
}

void BaseCmd_Init(void) {}
void Cmd_Init(void) {}
void Cmd_Shutdown(void) {}
void Cmd_AddCommand(const char *, xcommand_t, const char *) {}
void Cmd_AddRestrictedCommand(const char *, xcommand_t, const char *) {}
void Cmd_RemoveCommand(const char *) {}
int Cmd_Argc(void) { return 0; }
const char *Cmd_Argv(int) { return ""; }
void Cbuf_AddText(const char *) {}
void Cbuf_Execute(void) {}
void Cbuf_Clear(void) {}

/* --- file system --------------------------------------------------------------- */
sysinfo_t SI;
void FS_Init(void) {}
void FS_LoadGameInfo(const char *) {}
void FS_Shutdown(void) {}

/* --- network ------------------------------------------------------------------- */
void NET_Init(void) {}
void NET_Config(qboolean, qboolean) {}
void NET_Shutdown(void) {}
void Netchan_Init(void) {}
void Netchan_Shutdown(void) {}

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
void Host_InputFrame(void) {}
void CL_WriteMessageHistory(void) {}
void CL_Drop(void) {}
void CL_Disconnect(void) {}
void CL_ClearEdicts(void) {}
void Touch_InitConfig(void) {}
void SCR_CheckStartupVids(void) {}
