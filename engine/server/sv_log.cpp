/*
 * sv_log.cpp - the server log (svs.log): time-stamped lines to a numbered
 * file of the day, the console and one remote listener, and the commands
 * "log" and "logaddress". The listener is fire and forget. Control bytes of
 * the caller's text never reach a line: only its final newline is kept.
 */
#include "server.h"
#include "cmd.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "netchan.h"
#include "network.h"
#include "pathlib.h"
#include "protocol.h"
#include "system.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

// Three fields of svs.log steer everything here: active turns local logging on, file is the open
// file or NULL, and network_logging lets lines go to net_address even while active is off.
// Log_Printf stamps, cleans and hands out each line, and the other functions write their own lines
// through it. Log_Open closes the previous file before it looks for a new number, so at most one
// file is open. Log_InitCvars has to run before the variables count; until then the fallbacks
// given to VarInteger decide.
#define MAX_LOG_LINE    4096 /* prefix and text, terminator included */
#define MAX_LOG_FILES   1000 /* numbers 000 to 999 of one day */
#define LOG_PATH_SIZE   256
#define LOG_ENGINE_TEXT "0.19.4" /* the engine version the host announces */

static convar_t *mp_logfile, *mp_logecho, *sv_log_singleplayer, *sv_log_onefile;

void Log_InitCvars(void)
{
	mp_logfile = Cvar_Get("mp_logfile", "1", CVAR_ARCHIVE, "log server information in the log file");
	mp_logecho = Cvar_Get("mp_logecho", "1", CVAR_ARCHIVE, "echoes log information to the console");
	sv_log_singleplayer = Cvar_Get("sv_log_singleplayer", "0", CVAR_ARCHIVE, "allows logging in singleplayer games");
	sv_log_onefile = Cvar_Get("sv_log_onefile", "0", CVAR_ARCHIVE, "logs server information to only one file");
}

// The fallback answers while a variable is not registered yet. Callers pass the registered
// default, such as 1 for mp_logecho and 0 for sv_log_onefile, so behaviour does not change at
// registration.
static int VarInteger(const convar_t *var, int fallback)
{
	return var ? var->integer : fallback;
}

static struct tm LocalNow(void)
{
	struct tm now;
	const time_t t = time(NULL);
	if (!localtime_r(&t, &now))
		memset(&now, 0, sizeof(now));
	return now;
}

/* drops control bytes in place; a newline survives only as the last byte */
static void StripControls(char *text)
{
	char *out = text;
	// out never overtakes c, so the copy can share the buffer. "a\tb\nc\n" becomes "abc\n": the
	// tab and the inner newline go, the last newline stays because c[1] is the terminator. The
	// unsigned cast keeps bytes from 128 up.
	for (const char *c = text; *c; c++)
	{
		const unsigned char b = (unsigned char)*c;
		if ((b >= 32 && b != 127) || (b == '\n' && c[1] == '\0'))
			*out++ = *c;
	}
	*out = '\0';
}

void Log_Printf(const char *fmt, ...)
{
	char line[MAX_LOG_LINE];
	va_list args;

	// Checked before any formatting, so a server that logs nowhere pays almost nothing for the
	// call.
	if (!svs.log.active && !svs.log.network_logging)
		return;

	const struct tm now = LocalNow();
	int len = Q_snprintf(line, sizeof(line), "L %02i/%02i/%04i - %02i:%02i:%02i: ", now.tm_mon + 1, now.tm_mday, now.tm_year + 1900,
		now.tm_hour, now.tm_min, now.tm_sec);
	// The prefix is normally 25 characters, as in "L 03/07/2024 - 14:05:09: ", which leaves 4071
	// bytes for text and terminator. Any other outcome sets len to 0, so line + len stays inside
	// the buffer and the text overwrites the prefix.
	if (len < 0 || len >= (int)sizeof(line))
		len = 0;
	va_start(args, fmt);
	Q_vsnprintf(line + len, sizeof(line) - len, fmt, args);
	va_end(args);
	StripControls(line + len);

	// Sent ahead of the local checks, so the listener gets lines whatever active, the player limit
	// or the echo setting say.
	if (svs.log.network_logging)
		Netchan_OutOfBandPrint(NS_SERVER, svs.log.net_address, "log %s", line);

	if (!svs.log.active)
		return;
	// A limit of one player counts as a singleplayer game and needs sv_log_singleplayer for
	// console and file output.
	if (VarInteger(sv_maxclients, 1) <= 1 && !VarInteger(sv_log_singleplayer, 0))
		return;
	if (VarInteger(mp_logecho, 1))
		Msg("%s", line);
	if (svs.log.file && VarInteger(mp_logfile, 1))
		FS_Printf(svs.log.file, "%s", line);
}

void Log_Close(void)
{
	if (!svs.log.file)
		return;
	// Written while the file is still open, so it becomes the last line of that file.
	Log_Printf("Log file closed\n");
	FS_Close(svs.log.file);
	svs.log.file = NULL;
}

void Log_Open(void)
{
	char base[LOG_PATH_SIZE], name[LOG_PATH_SIZE];

	if (!svs.log.active)
		return;
	// In one-file mode an open file is carried on, while the first call still falls through and
	// creates one.
	if (VarInteger(sv_log_onefile, 0) && svs.log.file)
		return;
	if (!VarInteger(mp_logfile, 1))
	{
		Msg("Server logging data to console.\n");
		return;
	}
	Log_Close();

	const struct tm now = LocalNow();
	const char *logsdir = Cvar_VariableString("logsdir");
	// An empty logsdir, or one the path check rejects, falls back to "logs". On 7 March the base
	// is then "logs/L0307" and the first name tried "logs/L0307000.log".
	if (logsdir[0] && FS_CheckNastyPath(logsdir, true) == 0)
		Q_snprintf(base, sizeof(base), "%s/L%02i%02i", logsdir, now.tm_mon + 1, now.tm_mday);
	else
		Q_snprintf(base, sizeof(base), "logs/L%02i%02i", now.tm_mon + 1, now.tm_mday);

	for (int n = 0; n < MAX_LOG_FILES; n++)
	{
		Q_snprintf(name, sizeof(name), "%s%03i.log", base, n);
		for (char *c = name; *c; c++)
			if (*c == '\\')
				*c = '/';

		// Opening for reading tests whether the number is taken; opening with "w" at once would
		// truncate an earlier log.
		file_t *existing = FS_Open(name, "r", true);
		if (existing)
		{
			FS_Close(existing);
			continue;
		}

		/* a name that is free but cannot be made leaves logging on without a file */
		svs.log.file = FS_Open(name, "w", true);
		if (svs.log.file)
		{
			Msg("Server logging data to file %s\n", name);
			Log_Printf("Log file started (file \"%s\") (game \"%s\") (version \"%i/%s/%d\")\n", name,
				SI.GameInfo ? SI.GameInfo->gamefolder : "", PROTOCOL_VERSION, LOG_ENGINE_TEXT, Q_buildnum());
		}
		return;
	}

	// Reached only when all 1000 numbers of the day exist.
	Msg("Unable to open logfiles under %s\nLogging disabled\n", base);
	svs.log.active = false;
}

static void PrintServerVar(const char *name, const void *value, const void *buffer, void *ptr)
{
	(void)buffer;
	(void)ptr;
	const convar_t *var = Cvar_FindVar(name);
	if (var && (var->flags & CVAR_PROTECTED))
		return; /* passwords never reach a log */
	Log_Printf("Server cvar \"%s\" = \"%s\"\n", name, (const char *)value);
}

void Log_PrintServerVars(void)
{
	if (!svs.log.active)
		return;
	Log_Printf("Server cvars start\n");
	Cvar_LookupVars(CVAR_SERVERNOTIFY, NULL, NULL, PrintServerVar);
	Log_Printf("Server cvars end\n");
}

void SV_ServerLog_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("usage:  log < on | off >\n");
		Msg(svs.log.active ? "currently logging\n" : "not currently logging\n");
		return;
	}

	const char *word = Cmd_Argv(1);
	if (!Q_stricmp(word, "off"))
	{
		if (svs.log.active)
		{
			// Log_Close comes before active is cleared, because Log_Printf would otherwise drop
			// the closing line.
			Log_Close();
			Msg("Server logging disabled.\n");
			svs.log.active = false;
		}
	}
	else if (!Q_stricmp(word, "on"))
	{
		svs.log.active = true;
		Log_Open();
	}
	else
		Msg("log:  unknown parameter %s, 'on' and 'off' are valid\n", word);
}

void SV_SetLogAddress_f(void)
{
	char text[LOG_PATH_SIZE];
	netadr_t adr;

	if (Cmd_Argc() != 3)
	{
		Msg("logaddress:  usage\nlogaddress ip port\n");
		if (svs.log.active)
		{
			const char *current = NET_AdrToString(svs.log.net_address);
			Msg("current:  %s\n", current ? current : "");
		}
		return;
	}

	const int port = Q_atoi(Cmd_Argv(2));
	if (port <= 0 || port > 65535)
	{
		Msg("logaddress:  must specify a valid port\n");
		return;
	}
	if (!Cmd_Argv(1)[0])
	{
		Msg("logaddress:  unparseable address\n");
		return;
	}

	Q_snprintf(text, sizeof(text), "%s:%i", Cmd_Argv(1), port);
	if (!NET_StringToAdr(text, &adr))
	{
		Msg("logaddress:  unable to resolve %s\n", text);
		return;
	}

	// Set only after the address resolved, so a failed command leaves the previous listener in
	// place.
	svs.log.network_logging = true;
	svs.log.net_address = adr;
	const char *shown = NET_AdrToString(adr);
	Msg("logaddress:  %s\n", shown ? shown : text);
}
