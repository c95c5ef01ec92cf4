/*
 * host_config.cpp - writers of configuration and list files. A configuration
 * is written whole to "<name>.new" and then renamed over "<name>" in one
 * step; a value that "exec" could not read back as the same single argument
 * is left out with a warning. Nothing here runs at start-up or shutdown.
 */
#include "host_config.h"
#include "bsp_header.h"
#include "cfgscript.h"
#include "cmd.h"
#include "com_parse.h"
#include "com_state.h"
#include "con_complete.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "fs_gameinfo.h"
#include "net_master.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "server.h"
#include "system.h"
#include "zone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns the engine's variables, commands and maps into text files. Each variable writer passes a
// flag, the open file and a line callback to Cvar_LookupVars; the configuration callbacks share
// one helper, which drops entries that have no description or an unwritable value. The game and
// OpenGL writers wrap these walks in open, close and rename, in that order. The map list takes
// another path: entity text is read from each map, tested for the multiplayer spawn class,
// gathered in memory and written with one call.
#define MAPLIST_LINE 512 /* bytes of "maps.lst" reserved per map */

// An empty string passes, but NULL is refused. A final backslash is refused because it would stand
// directly before the closing quote. Text that Com_CheckBufferText rejects gets the same warning,
// so the message may name a cause that is not the actual one.
qboolean Cmd_ConfigValueWritable(const char *caller, const char *name, const char *value)
{
	const size_t len = value ? strlen(value) : 0;

	if (value && !strpbrk(value, "\"\r\n") && !(len && value[len - 1] == '\\') && Com_CheckBufferText(value))
		return true;
	MsgDev(D_WARN, "%s: the value of %s holds a quote, a line end or a final backslash; not written\n", caller, name);
	return false;
}

// With the verb "set", a name "foo" and a value "1" the line is: set foo "1"; with a NULL verb it
// is: foo "1". An entry without a description is skipped silently, and the check runs before
// anything is printed, so a refused value leaves no partial line.
static void WriteSetLine(const char *verb, const char *name, const void *value, const void *desc, void *f)
{
	const char *d = (const char *)desc;
	if (!d || !d[0] || !Cmd_ConfigValueWritable("Cmd_WriteVariables", name, (const char *)value))
		return;
	if (verb)
		FS_Printf((file_t *)f, "%s %s \"%s\"\n", verb, name, (const char *)value);
	else
		FS_Printf((file_t *)f, "%s \"%s\"\n", name, (const char *)value);
}

void Cmd_WriteCvar(const char *name, const void *value, const void *desc, void *f)
{
	WriteSetLine(NULL, name, value, desc, f);
}

void Cmd_WriteServerCvar(const char *name, const void *value, const void *desc, void *f)
{
	WriteSetLine("set", name, value, desc, f);
}

void Cmd_WriteOpenGLCvar(const char *name, const void *value, const void *desc, void *f)
{
	WriteSetLine("setgl", name, value, desc, f);
}

void Cmd_WriteRenderCvar(const char *name, const void *value, const void *desc, void *f)
{
	WriteSetLine("setr", name, value, desc, f);
}

void Cmd_WriteHelp(const char *name, const void *value, const void *desc, void *f)
{
	const char *d = (const char *)desc;
	(void)value;
	// Commands come through this callback as well as variables; names starting with '+' or '-' are
	// left out of the help.
	if (!d || !d[0] || name[0] == '+' || name[0] == '-')
		return;
	FS_Printf((file_t *)f, "%s\t\t\t\"%s\"\n", name, d);
}

void Cmd_WriteVariables(file_t *f)
{
	Cvar_LookupVars(CVAR_ARCHIVE, NULL, f, Cmd_WriteCvar);
}

void Cmd_WriteServerVariables(file_t *f)
{
	FS_Printf(f, "// servernotify cvars\n");
	Cvar_LookupVars(CVAR_SERVERNOTIFY, NULL, f, Cmd_WriteServerCvar);
}

void Cmd_WriteOpenGLVariables(file_t *f)
{
	Cvar_LookupVars(CVAR_GLCONFIG, NULL, f, Cmd_WriteOpenGLCvar);
}

void Cmd_WriteRenderVariables(file_t *f)
{
	Cvar_LookupVars(CVAR_RENDERINFO, NULL, f, Cmd_WriteRenderCvar);
}

void Host_WriteConfig(void)
{
	NET_SaveMasters();
}

void Host_WriteGameConfig(const char *name)
{
	char newname[256];
	file_t *f;

	// The length test catches a cut name however Q_snprintf reports it. With ".new" and the
	// terminator, 251 characters is the longest name accepted: 251 + 4 = 255 fits, 252 + 4 = 256
	// does not.
	if (Q_snprintf(newname, sizeof(newname), "%s.new", name) < 0 || strlen(name) + 4 >= sizeof(newname))
	{
		MsgDev(D_ERROR, "Couldn't write game settings file %s.\n", name);
		return;
	}
	SV_InitGameProgs(); /* its variables exist only with the library loaded */

	f = FS_Open(newname, "w", true);
	if (!f)
	{
		MsgDev(D_ERROR, "Couldn't write game settings file %s.\n", name);
		return;
	}
	FS_Printf(f, "//\t\t\t%s - multiplayer config\n", name);
	Cmd_WriteServerVariables(f);
	CSCR_WriteGameCVars(f, "user.scr");
	CSCR_WriteGameCVars(f, "settings.scr");
	// The file must be closed before the rename, so that its whole text is written when it takes
	// the final name.
	FS_Close(f);

	/* one rename: the old file stays whole until the new one replaces it */
	if (!FS_Rename(newname, name))
		MsgDev(D_ERROR, "Couldn't write game settings file %s.\n", name);
}

void Host_WriteOpenGLConfig(void)
{
	file_t *f;

	MsgDev(D_NOTE, "Host_WriteGLConfig()\n");
	if (Sys_CheckParm("-nowriteconfig"))
		return;

	f = FS_Open("opengl.cfg.new", "w", true);
	if (!f)
	{
		MsgDev(D_ERROR, "Can't update opengl.cfg.\n");
		return;
	}
	FS_Printf(f, "//\t\t    opengl.cfg - archive of opengl extension cvars\n");
	Cmd_WriteOpenGLVariables(f);
	// The complete line is 21 characters with its newline; the count decides below whether the old
	// file may be replaced.
	const int last = FS_Printf(f, "// end of opengl.cfg\n");
	FS_Close(f);

	/* a short last line means a short file: the old one stays */
	if (last > 19 && FS_Rename("opengl.cfg.new", "opengl.cfg"))
		return;
	FS_Delete("opengl.cfg.new");
	MsgDev(D_ERROR, "could not update opengl.cfg\n");
}

void Host_WriteVideoConfig(void)
{
	/* a dedicated server has no video settings */
}

void Key_EnumCmds_f(void)
{
	file_t *f;

	// The target lies above the game folder, so direct paths are allowed for this call only. Each
	// way out has to turn them off again.
	FS_AllowDirectPaths(true);
	if (FS_FileExists("../help.txt", false))
	{
		Msg("help.txt already exist\n");
		FS_AllowDirectPaths(false);
		return;
	}
	f = FS_Open("../help.txt", "w", false);
	if (!f)
		MsgDev(D_ERROR, "Couldn't write help.txt.\n");
	else
	{
		FS_Printf(f, "//\t\thelp.txt - orvo commands and console variables\n");
		FS_Printf(f, "\n\n\t\t\tconsole variables\n\n");
		Cvar_LookupVars(0, NULL, f, Cmd_WriteHelp);
		FS_Printf(f, "\n\n\t\t\tconsole commands\n\n");
		Cmd_LookupCmds(NULL, f, Cmd_WriteHelp);
		FS_Printf(f, "\n\n");
		FS_Close(f);
		Msg("help.txt created\n");
	}
	FS_AllowDirectPaths(false);
}

/* --- maps.lst ------------------------------------------------------------------ */

/* true when the map has an entity of the multiplayer spawn class; title from the world's "message" */
static qboolean MapQualifies(char *text, char *title, size_t titlesize)
{
	char token[2048];
	// Without game info, or with an empty class name, no map can qualify.
	const char *spawn = SI.GameInfo ? SI.GameInfo->mp_entity : "";
	// The world is the first entity, so the first "}" ends it. A "message" key on a later entity,
	// such as a trigger, then cannot replace the title.
	qboolean inworld = true;
	char *p = text;

	Q_strncpy(title, "No Title", titlesize);
	while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL)
	{
		if (!strcmp(token, "}") && inworld)
			inworld = false;
		else if (!strcmp(token, "message") && inworld)
		{
			if ((p = COM_ParseFile(p, token, sizeof(token))) == NULL)
				break;
			Q_strncpy(title, token, titlesize);
		}
		else if (!strcmp(token, "classname"))
		{
			if ((p = COM_ParseFile(p, token, sizeof(token))) == NULL)
				break;
			if (spawn[0] && !strcmp(token, spawn))
				return true;
		}
	}
	return false;
}

// Called first for the game folder alone. If that search finds no maps, or none that qualify, it
// calls itself once with onlyingamedir false; that second pass cannot recurse again. Without
// fRefresh, a maps.lst that is not empty ends either pass early.
qboolean Cmd_CheckMapsList_R(qboolean fRefresh, qboolean onlyingamedir)
{
	search_t *t;

	if (!fRefresh && FS_FileSize("maps.lst", onlyingamedir) > 0)
	{
		MsgDev(D_NOTE, "maps.lst found: %s\n", onlyingamedir ? "basedir" : "gamedir");
		return true;
	}

	t = FS_Search("maps/*.bsp", false, onlyingamedir);
	if (!t)
		return onlyingamedir ? Cmd_CheckMapsList_R(fRefresh, false) : false;

	char *buffer = (char *)calloc((size_t)t->numfilenames, MAPLIST_LINE);
	if (!buffer)
	{
		Mem_Free(t);
		return false;
	}
	size_t used = 0;

	for (int i = 0; i < t->numfilenames; i++)
	{
		const char *found = t->filenames[i];
		byte header[4096];
		bspheader_t h;
		char mapname[MAPLIST_LINE], title[256], line[MAPLIST_LINE];

		if (Q_stricmp(FS_FileExtension(found), "bsp"))
			continue;
		file_t *f = FS_Open(found, "rb", onlyingamedir);
		if (!f)
			continue;
		FS_FileBase(found, mapname);

		// A map shorter than the buffer then leaves zeros behind its data instead of stale stack
		// bytes.
		memset(header, 0, sizeof(header));
		FS_Read(f, header, sizeof(header));
		BSP_ReadHeader(header, sizeof(header), &h);
		char *text = Con_MapEntityText(found, f, &h);
		FS_Close(f);
		if (!text)
			continue;

		// The result is kept so that the text, owned here, is freed whether or not the map
		// qualifies.
		const qboolean ok = MapQualifies(text, title, sizeof(title));
		free(text);
		if (!ok)
			continue;
		/* a name and title too long for the line's room are cut with it */
		Q_snprintf(line, sizeof(line) - 1, "%s \"%s\"", mapname, title);
		// Q_snprintf was given 511 bytes, so at most 510 characters precede this newline. A line
		// is then at most 511 long, and the 512 bytes reserved per map also cover the final
		// terminator.
		Q_strncat(line, "\n", sizeof(line));
		Q_strncpy(buffer + used, line, (size_t)t->numfilenames * MAPLIST_LINE - used);
		// The terminator is not counted, so the next line overwrites it and the buffer stays one
		// continuous text.
		used += strlen(line);
	}
	Mem_Free(t);

	if (!used)
	{
		free(buffer);
		return onlyingamedir ? Cmd_CheckMapsList_R(fRefresh, false) : false;
	}
	const qboolean written = FS_WriteFile("maps.lst", buffer, (fs_offset_t)used);
	free(buffer);
	return written;
}

qboolean Cmd_CheckMapsList(qboolean fRefresh)
{
	return Cmd_CheckMapsList_R(fRefresh, true);
}
