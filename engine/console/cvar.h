/*
 * cvar.h - console variables.
 *
 * cvar_vars is one list, sorted by name (byte order), that mixes engine
 * variables (convar_t, host pool) and game-library records (cvar_t marked
 * CVAR_EXTDLL, owned by the library; the engine owns only their string).
 * Both kinds share the first five fields, so the list is walked through
 * `next` whatever the kind; fields past `next` exist only without CVAR_EXTDLL.
 *
 * A record that Cvar_Get or Cvar_FindVar handed to a caller is "held": it is
 * never freed while the host runs. When the game library registers a name
 * that an engine module holds, the engine record leaves the list but stays
 * valid and mirrors the library variable's value until the library's
 * variables are unlinked, when it takes its place again.
 */
#ifndef CVAR_H
#define CVAR_H

#include "orvond_types.h"
#include "cvardef.h"

typedef struct convar_s
{
	char *name;
	char *string; /* the value; replaced, never edited in place */
	int flags;    /* CVAR_* bits */
	float value;  /* string read as a number */
	struct convar_s *next;
	/* engine variables only from here on */
	int integer;          /* string read as an integer */
	qboolean modified;    /* raised by every change; readers clear it */
	char *reset_string;   /* the default */
	char *latched_string; /* value waiting for "latch"/"vidlatch", or NULL */
	char *description;    /* or NULL */
	qboolean held;        /* a module keeps this pointer: never freed */
} convar_t;

/*
 * Walk callback of Cvar_LookupVars and Cmd_LookupCmds: name, value (a
 * variable's text, or a command's handler), the caller's buffer or the
 * description, and the caller's pointer.
 */
typedef void (*setpair_t)(const char *name, const void *value, const void *buffer, void *ptr);

/* info markers: "modified" rises when a variable of that info kind changes */
extern convar_t *userinfo;
extern convar_t *physinfo;
extern convar_t *serverinfo;
extern convar_t *renderinfo;

void Cvar_Init(void);
convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description);
void Cvar_RegisterVariable(cvar_t *var);
/* may return a game library's record: test CVAR_EXTDLL before reading past `next` */
convar_t *Cvar_FindVar(const char *name);
float Cvar_VariableValue(const char *name);
int Cvar_VariableInteger(const char *name);
const char *Cvar_VariableString(const char *name);
convar_t *Cvar_Set2(const char *name, const char *value, qboolean force);
void Cvar_Set(const char *name, const char *value);
void Cvar_SetLatched(const char *name, const char *value);
void Cvar_SetFloat(const char *name, float value);
void Cvar_Reset(const char *name);
void Cvar_FullSet(const char *name, const char *value, int flags);
void Cvar_DirectSet(cvar_t *var, const char *value);
qboolean Cvar_Command(convar_t *var);
void Cvar_LookupVars(int checkbit, void *buffer, void *ptr, setpair_t callback);
convar_t *Cvar_GetList(void);
const char *Cvar_GetName(cvar_t *var);
void Cvar_SetCheatState(qboolean force);
void Cvar_Unlink(void);
qboolean Cvar_ValidateString(const char *s, qboolean isvalue);

/* the value that printed text may show: a mask for CVAR_PROTECTED ones */
const char *Cvar_DisplayValue(const convar_t *var);
const char *Cvar_DisplayDefault(const convar_t *var);
/*
 * Copies a console line for echoing or logging with the value of every
 * CVAR_PROTECTED variable it sets (by name or through the set family)
 * replaced by a mask; the line itself still runs unchanged.
 */
void Cvar_CensorLine(const char *line, char *out, size_t size);

/* command handlers, registered by Cvar_Init */
void Cvar_Toggle_f(void);
void Cvar_Set_f(void);
void Cvar_SetS_f(void);
void Cvar_SetU_f(void);
void Cvar_SetP_f(void);
void Cvar_SetR_f(void);
void Cvar_SetGL_f(void);
void Cvar_SetA_f(void);
void Cvar_Reset_f(void);
void Cvar_Latched_f(void);
void Cvar_LatchedVideo_f(void);
void Cvar_List_f(void);
void Cvar_Restart_f(void);
void Cvar_Unlink_f(void);

#endif
