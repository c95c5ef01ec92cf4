/*
 * cfgscript.cpp - the reader of configuration scripts and the writer of the
 * variables they declare. The text is outside input: every step is one token
 * of the tokenizer, a definition stops at the first mismatch, and at most
 * MAX_SCRIPT_VARS definitions are taken from one file.
 */
#include "cfgscript.h"
#include "com_parse.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "host_config.h"
#include "system.h"
#include "zone.h"

#include <stdlib.h>
#include <string.h>

static const char *const cvartypes[] = { NULL, "BOOL", "NUMBER", "LIST", "STRING" };

/* the next token into ps->token; the position after it, or NULL at the end */
static char *PeekToken(parserstate_t *ps)
{
	ps->token[0] = '\0';
	if (!ps->buf)
		return NULL;
	return COM_ParseFile(ps->buf, ps->token, sizeof(ps->token));
}

/* any token, consumed; false at the end of the text */
static qboolean TakeToken(parserstate_t *ps, char *out, size_t size)
{
	char *next = PeekToken(ps);
	ps->buf = next;
	if (!next)
		return false;
	if (out)
		Q_strncpy(out, ps->token, size);
	return true;
}

qboolean CSCR_ExpectString(parserstate_t *ps, const char *pExpect, qboolean skip, qboolean error)
{
	char *next = PeekToken(ps);

	if (next && !Q_stricmp(ps->token, pExpect))
	{
		ps->buf = next;
		return true;
	}
	if (skip)
		ps->buf = next;
	if (error)
		MsgDev(D_ERROR, "Syntax error in %s: got \"%s\" instead of \"%s\"\n", ps->filename, ps->token, pExpect);
	return false;
}

cvartype_t CSCR_ParseType(parserstate_t *ps)
{
	for (int i = T_BOOL; i < T_COUNT; i++)
		if (CSCR_ExpectString(ps, cvartypes[i], false, false))
			return (cvartype_t)i;
	MsgDev(D_ERROR, "Cannot parse %s: Bad type %s\n", ps->filename, ps->token);
	return T_NONE;
}

qboolean CSCR_ParseSingleCvar(parserstate_t *ps, scrvardef_t *result)
{
	char bound[256];

	if (!TakeToken(ps, result->name, sizeof(result->name)) || !CSCR_ExpectString(ps, "{", false, true))
		return false;
	if (!TakeToken(ps, result->desc, sizeof(result->desc)) || !CSCR_ExpectString(ps, "{", false, true))
		return false;

	result->type = CSCR_ParseType(ps);
	switch (result->type)
	{
	case T_NONE:
		return false;
	case T_NUMBER:
		if (!TakeToken(ps, bound, sizeof(bound)))
			return false;
		result->fMin = Q_atof(bound);
		if (!TakeToken(ps, bound, sizeof(bound)))
			return false;
		result->fMax = Q_atof(bound);
		/* fall through */
	case T_BOOL:
	case T_STRING:
		if (!CSCR_ExpectString(ps, "}", false, true))
			return false;
		break;
	case T_LIST:
		while (!CSCR_ExpectString(ps, "}", true, false))
			if (!ps->buf)
				return false; /* the text ended inside the list */
		break;
	default:
		return false;
	}

	if (!CSCR_ExpectString(ps, "{", false, true) || !TakeToken(ps, result->value, sizeof(result->value)))
		return false;
	if (!CSCR_ExpectString(ps, "}", false, true))
		return false;
	if (CSCR_ExpectString(ps, "SetInfo", false, false))
		result->flags |= CVAR_USERINFO;
	return CSCR_ExpectString(ps, "}", false, true);
}

qboolean CSCR_ParseHeader(parserstate_t *ps)
{
	if (!CSCR_ExpectString(ps, "VERSION", false, true))
		return false;
	if (!TakeToken(ps, NULL, 0) || Q_atof(ps->token) != 1.0f)
	{
		MsgDev(D_ERROR, "File %s has wrong version %s!\n", ps->filename, ps->token);
		return false;
	}
	if (!CSCR_ExpectString(ps, "DESCRIPTION", false, true))
		return false;
	if (!CSCR_ExpectString(ps, "INFO_OPTIONS", false, false) && !CSCR_ExpectString(ps, "SERVER_OPTIONS", false, false))
	{
		MsgDev(D_ERROR, "DESCRIPTION must be INFO_OPTIONS or SERVER_OPTIONS\n");
		return false;
	}
	return CSCR_ExpectString(ps, "{", false, true);
}

/* the script as a terminated heap text; NULL for a missing or empty file */
static char *LoadScript(const char *scriptfilename)
{
	fs_offset_t size = 0;
	byte *data = FS_LoadFileTrusted(scriptfilename, &size, true);
	char *text = NULL;

	if (!data)
		return NULL;
	if (size > 0)
	{
		text = (char *)calloc((size_t)size + 1, 1);
		if (text)
			memcpy(text, data, (size_t)size);
	}
	Mem_Free(data);
	return text;
}

static void ReportError(parserstate_t *ps, const char *start)
{
	ps->token[255] = '\0';
	if (ps->buf)
		MsgDev(D_ERROR, "Parse error in %s, byte %d, token %s\n", ps->filename, (int)(ps->buf - start), ps->token);
	else
		MsgDev(D_ERROR, "Parse error in %s, token %s\n", ps->filename, ps->token);
}

static void WriteDefinition(file_t *cfg, const scrvardef_t *def)
{
	convar_t *var = Cvar_FindVar(def->name);

	if (!var || (var->flags & (CVAR_ARCHIVE | CVAR_SERVERNOTIFY)))
		return;
	/* the description and the default stand in a comment line */
	if (strpbrk(def->desc, "\r\n") || strpbrk(def->value, "\r\n") || !Cmd_ConfigValueWritable("CSCR_WriteGameCVars", def->name, var->string))
		return;
	FS_Printf(cfg, "// %s ( %s )\n%s %s \"%s\"\n", def->desc, def->value,
		(def->flags & CVAR_USERINFO) ? "setu" : "set", def->name, var->string);
}

/* the one walk of both entry points: cfg NULL declares, else writes */
static int ParseScript(file_t *cfg, const char *scriptfilename)
{
	parserstate_t ps;
	scrvardef_t def;
	int count = 0;

	memset(&ps, 0, sizeof(ps));
	ps.filename = scriptfilename;
	char *text = LoadScript(scriptfilename);
	if (!text)
		return 0;
	ps.buf = text;

	MsgDev(D_INFO, "Reading config script file %s\n", scriptfilename);
	if (!CSCR_ParseHeader(&ps))
	{
		MsgDev(D_ERROR, "Failed to\tparse header!\n");
		ReportError(&ps, text);
		free(text);
		return 0;
	}
	if (cfg)
		FS_Printf(cfg, "// declared in %s:\n", scriptfilename);

	while (!CSCR_ExpectString(&ps, "}", false, false))
	{
		memset(&def, 0, sizeof(def));
		if (!CSCR_ParseSingleCvar(&ps, &def))
			break;
		if (cfg)
			WriteDefinition(cfg, &def);
		else
			Cvar_Get(def.name, def.value, def.flags, def.desc);
		if (++count >= MAX_SCRIPT_VARS)
			break;
	}

	if (TakeToken(&ps, NULL, 0))
	{
		MsgDev(D_ERROR, "Got extra tokens!\n");
		ReportError(&ps, text);
	}
	free(text);
	return count;
}

int CSCR_LoadDefaultCVars(const char *scriptfilename)
{
	return ParseScript(NULL, scriptfilename);
}

int CSCR_WriteGameCVars(file_t *cfg, const char *scriptfilename)
{
	return cfg ? ParseScript(cfg, scriptfilename) : 0;
}
