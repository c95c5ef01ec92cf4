/*
 * cfgscript.h - configuration-script files (cfgscript.cpp): ".scr" texts that
 * declare a game's variables with descriptions, types and defaults. One
 * parser serves both the declaring reader and the config writer.
 */
#ifndef CFGSCRIPT_H
#define CFGSCRIPT_H

#include "orvond_types.h"
#include "filesystem.h"

#define MAX_SCRIPT_VARS 1025 /* definitions read from one script */

typedef enum
{
	T_NONE = 0,
	T_BOOL,
	T_NUMBER,
	T_LIST,
	T_STRING,
	T_COUNT
} cvartype_t;

typedef struct parserstate_s
{
	char *buf;       /* after the last consumed token; NULL once the text has ended */
	char token[256]; /* the token read last */
	const char *filename;
} parserstate_t;

typedef struct scrvardef_s
{
	int flags; /* 0 or CVAR_USERINFO ("SetInfo") */
	char name[256];
	char value[256];
	char desc[256];
	float fMin, fMax; /* parsed for syntax only */
	cvartype_t type;
	qboolean fHandled;
} scrvardef_t;

qboolean CSCR_ExpectString(parserstate_t *ps, const char *pExpect, qboolean skip, qboolean error);
cvartype_t CSCR_ParseType(parserstate_t *ps);
qboolean CSCR_ParseSingleCvar(parserstate_t *ps, scrvardef_t *result);
qboolean CSCR_ParseHeader(parserstate_t *ps);

/* declares every variable of the script; the count declared (0: missing or empty) */
int CSCR_LoadDefaultCVars(const char *scriptfilename);
/* writes the current values of the script's variables that are neither
   archived nor server-notify into cfg; the count of definitions parsed */
int CSCR_WriteGameCVars(file_t *cfg, const char *scriptfilename);

#endif
