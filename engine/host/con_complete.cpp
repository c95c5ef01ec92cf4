/*
 * con_complete.cpp - console completion. The first word is matched against
 * every command, alias and variable name; the argument of a table command
 * against a list built on the spot. Completion never executes anything: it
 * rewrites the line, prints candidates and keeps its match list until the
 * next completion or Con_ClearAutoComplete. A candidate that could split the
 * line once it is submitted is never put into it.
 */
#include "con_complete.h"
#include "bsp_header.h"
#include "cmd.h"
#include "com_parse.h"
#include "com_state.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "host.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns a typed console line into a longer one and prints the candidates on the way.
// Con_CompleteCommand tokenizes the line, collects matching names into con through lookup
// callbacks, then either extends the first word or passes the argument to the completer that
// cmd_list names for the command. Most file completers are a filelist_t run through ListFiles, and
// word lists go through ListWords; both store the first candidate and cut it back against the
// last. The helpers share con and the tokenizer's current arguments, so a completion has to end
// before another line is tokenized.
#define MAX_COMPLETE_NAMES 4096
// Also sizes the index array in ListWords, so it caps every word list and not just the games.
#define MAX_COMPLETE_GAMES 512

// s is the typed prefix and may be empty. False means no candidate, and CompleteArgument then
// leaves the line alone. True means completedname holds the sole candidate or the start shared by
// the first and last ones. length counts the terminator; with a NULL completedname the candidates
// are still printed.
typedef qboolean (*completer_t)(const char *s, char *completedname, int length);

typedef struct autocomplete_list_s
{
	const char *name;
	completer_t func;
} autocomplete_list_t;

static struct
{
	// Con_PrintMatches filters by this text, so it has to be final before the printing pass.
	string shortestMatch;
	// Borrowed from the caller of Con_CompleteCommand; ConcatRemaining writes into its buffer.
	field_t *completionField;
	string completionString; /* the first word without leading '/' and '\' */
	// Slots below matchCount hold pool copies owned by this list, freed in Con_ClearAutoComplete.
	char *cmds[MAX_COMPLETE_NAMES];
	int matchCount;
} con;

// Cmd_CheckName compares whole names, so the order of the rows does not matter. The NULL row ends
// the search and must stay last.
static const autocomplete_list_t cmd_list[] = {
	{ "gl_texturemode", Cmd_GetTextureModes },
	{ "map_background", Cmd_GetMapList },
	{ "changelevel2", Cmd_GetMapList },
	{ "changelevel", Cmd_GetMapList },
	{ "playdemo", Cmd_GetDemoList },
	{ "playvol", Cmd_GetSoundList },
	{ "hpkval", Cmd_GetCustomList },
	{ "entpatch", Cmd_GetMapList },
	{ "music", Cmd_GetMusicList },
	{ "movie", Cmd_GetMovieList },
	{ "exec", Cmd_GetConfigList },
	{ "give", Cmd_GetItemsList },
	{ "drop", Cmd_GetItemsList },
	{ "game", Cmd_GetGamesList },
	{ "save", Cmd_GetSavesList },
	{ "load", Cmd_GetSavesList },
	{ "play", Cmd_GetSoundList },
	{ "map", Cmd_GetMapList },
	{ "cd", Cmd_GetCdCommands },
	{ "md5", Cmd_GetFilesList },
	{ "crc32", Cmd_GetFilesList },
	{ NULL, NULL }
};

/* --- shared by the completers ---------------------------------------------------- */

static void PutCompletion(char *completedname, int length, const char *text)
{
	if (completedname && length > 0)
		Q_strncpy(completedname, text, (size_t)length);
}

/* cuts completedname at its first difference from name, ignoring ASCII case */
static void CutToCommon(char *completedname, int length, const char *name)
{
	if (!completedname || length <= 0)
		return;
	// "off" against "on" agrees at index 0 and differs at index 1, which leaves "o". When
	// completedname is the shorter text, its terminator counts as the difference, so the loop
	// stops there and reads nothing behind it.
	for (int i = 0; i < length && name[i]; i++)
	{
		if (Q_tolower(completedname[i]) != Q_tolower(name[i]))
		{
			completedname[i] = '\0';
			return;
		}
	}
}

static qboolean HasExtension(const char *name, const char *const *exts)
{
	if (!exts)
		return true;
	for (; *exts; exts++)
		if (!Q_stricmp(FS_FileExtension(name), *exts))
			return true;
	return false;
}

typedef void (*makename_t)(const char *found, char *out, size_t size);
typedef void (*showname_t)(const char *found, const char *shown); /* prints one listed file */

// Describes one kind of file argument for ListFiles. With a prefix the pattern needs two "%s", the
// prefix first and the typed text second; without one it needs exactly one. countline takes a
// single int, the number of files listed.
typedef struct filelist_s
{
	const char *pattern; /* "%s" is the typed prefix */
	const char *prefix;  /* put before the typed prefix, or NULL */
	qboolean nocase;
	qboolean gamedironly;
	const char *const *exts; /* NULL: every result */
	makename_t make;
	showname_t show; /* NULL: "%16s\n" with the made name */
	const char *countline;
} filelist_t;

// Drops folders and extension, so the listed name is what the operator would type after the
// command.
static void BareName(const char *found, char *out, size_t size)
{
	char base[FS_MAX_PATH];
	FS_FileBase(found, base);
	Q_strncpy(out, base, size);
}

static void WholeName(const char *found, char *out, size_t size)
{
	Q_strncpy(out, found, size);
}

// Unlike BareName this keeps subfolders: "sound/weapons/a.wav" becomes "weapons/a". The length
// test keeps the skip of six characters inside the text.
static void SoundName(const char *found, char *out, size_t size)
{
	const size_t skip = strlen("sound/");
	Q_strncpy(out, strlen(found) > skip ? found + skip : "", size);
	FS_StripExtension(out);
}

static void MapName(const char *found, char *out, size_t size)
{
	char base[FS_MAX_PATH];
	FS_MapFileBase(found, base);
	Q_strncpy(out, base, size);
}

// Searches for the typed prefix, stores the first result as the completion, prints the results
// that pass the extension filter and shortens the completion to what it shares with the last one
// printed. A single result is returned at once, without being printed. The search record is one
// block, so each path frees it once, after the last use of its names.
static qboolean ListFiles(const filelist_t *l, const char *s, char *completedname, int length)
{
	char pattern[FS_MAX_PATH], name[FS_MAX_PATH];
	search_t *t;
	int shown = 0, last = -1;

	if (l->prefix)
		Q_snprintf(pattern, sizeof(pattern), l->pattern, l->prefix, s);
	else
		Q_snprintf(pattern, sizeof(pattern), l->pattern, s);

	t = FS_Search(pattern, l->nocase, l->gamedironly);
	if (!t)
		return false;

	l->make(t->filenames[0], name, sizeof(name));
	PutCompletion(completedname, length, name);
	if (t->numfilenames == 1)
	{
		Mem_Free(t);
		return true;
	}

	for (int i = 0; i < t->numfilenames; i++)
	{
		// Needed for patterns ending in "*.*", as for music and sounds, which also match files
		// that are neither wav nor mp3.
		if (!HasExtension(t->filenames[i], l->exts))
			continue;
		l->make(t->filenames[i], name, sizeof(name));
		if (l->show)
			l->show(t->filenames[i], name);
		else
			Msg("%16s\n", name);
		shown++;
		last = i;
	}
	Msg(l->countline, shown);

	// Only the first result and the last printed one are compared, which relies on FS_Search
	// returning sorted names. If nothing was printed, index 0 is used and the first name is
	// compared with itself.
	l->make(t->filenames[last < 0 ? 0 : last], name, sizeof(name));
	CutToCommon(completedname, length, name);
	Mem_Free(t);
	return true;
}

/* --- the map list ----------------------------------------------------------------- */

typedef struct mapinfo_s
{
	char message[256];
	char compiler[256];
	char generator[256];
	int mapversion;
} mapinfo_t;

/* the entity text of a map: its ".ent" file, else an entity lump that lies
   inside the file and under the cap; NULL when there is none. free() it. */
char *Con_MapEntityText(const char *path, file_t *f, const bspheader_t *h)
{
	char entpath[256];

	Q_strncpy(entpath, path, sizeof(entpath));
	FS_StripExtension(entpath);
	Q_strncat(entpath, ".ent", sizeof(entpath));
	// The size is checked before loading, so a file over the cap is never read into memory. An
	// empty, oversized or unreadable ".ent" falls through to the lump.
	const fs_offset_t entsize = FS_FileSize(entpath, true);
	if (entsize > 0 && entsize <= MAX_MAPLIST_ENTITIES)
	{
		fs_offset_t size = 0;
		byte *ent = FS_LoadFile(entpath, &size, true);
		if (ent)
		{
			// The extra zeroed byte terminates the text, which ScanWorldEntity parses as a string.
			char *text = (char *)calloc((size_t)size + 1, 1);
			if (text)
				memcpy(text, ent, (size_t)size);
			Mem_Free(ent);
			return text;
		}
	}

	const int lump = h->entitylump;
	// The negative test must come first because lump indexes the arrays that follow. A lump
	// shorter than 10 bytes counts as no text.
	if (lump < 0 || h->filelen[lump] < 10 || h->filelen[lump] > MAX_MAPLIST_ENTITIES || !BSP_LumpInside(h, lump, FS_FileLength(f)))
		return NULL;
	char *text = (char *)calloc((size_t)h->filelen[lump] + 1, 1); /* a failure only drops the text */
	// A failed seek or a short read discards the whole text, so a caller never gets a partial one.
	// The position of f has moved afterwards.
	if (text && (FS_Seek(f, h->fileofs[lump], SEEK_SET) != 0 || FS_Read(f, text, (size_t)h->filelen[lump]) != h->filelen[lump]))
	{
		free(text);
		text = NULL;
	}
	return text;
}

/* the world entity's keys; the first "}" ends the scan */
static void ScanWorldEntity(char *text, mapinfo_t *info)
{
	char token[2048];
	char *p = text;

	// Clears the error text that ShowMap put there, so that text survives only when no entity text
	// was found. The -1 stands for a map without the key.
	info->message[0] = '\0';
	info->mapversion = -1;
	while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL)
	{
		if (!strcmp(token, "{"))
			continue;
		if (!strcmp(token, "}"))
			break;
		// Stays NULL for "mapversion" alone, and that is how the code below knows to store a
		// number instead of a text.
		char *value = NULL;
		if (!strcmp(token, "message"))
			value = info->message;
		else if (!strcmp(token, "compiler") || !strcmp(token, "_compiler"))
			value = info->compiler;
		else if (!strcmp(token, "generator") || !strcmp(token, "_generator"))
			value = info->generator;
		else if (strcmp(token, "mapversion"))
			continue;

		if ((p = COM_ParseFile(p, token, sizeof(token))) == NULL)
			break;
		// One size serves all three targets because message, compiler and generator are equally
		// long; changing one of those arrays means changing this copy. A longer token is cut.
		if (value)
			Q_strncpy(value, token, sizeof(info->message));
		else
			info->mapversion = Q_atoi(token);
	}
}

static void ShowMap(const char *found, const char *mapname)
{
	byte buf[4096];
	mapinfo_t info;
	bspheader_t h;
	const char *label = "??";
	file_t *f;

	memset(&info, 0, sizeof(info));
	Q_strncpy(info.message, "^1error^7", sizeof(info.message));

	// Uses the same game-directory setting as the search in Cmd_GetMapList, so the lookup covers
	// the same places that produced the name.
	f = FS_Open(found, "rb", con_gamemaps && con_gamemaps->integer);
	if (f)
	{
		// A file shorter than the buffer leaves zeros behind its data, so the header is never read
		// from stale stack bytes.
		memset(buf, 0, sizeof(buf));
		FS_Read(f, buf, sizeof(buf));
		BSP_ReadHeader(buf, sizeof(buf), &h);

		char *text = Con_MapEntityText(found, f, &h);
		if (text)
		{
			ScanWorldEntity(text, &info);
			free(text);
		}
		FS_Close(f);

		// The header was copied into h, so it stays usable after the close. A version 29 map is
		// told apart by its entity key: 220 gives "BSP29 Alpha".
		if (h.version == 29)
			label = info.mapversion == 220 ? "BSP29 Alpha" : "BSP29";
		else if (h.version == 30)
			label = h.swapped ? "BSP30 swapped" : "BSP30";
	}
	Msg("%16s (%s) ^3%s^7 ^2%s %s^7\n", mapname, label, info.message, info.compiler, info.generator);
}

/* --- the completers ---------------------------------------------------------------- */

static const char *const s_dem[] = { "dem", NULL };
static const char *const s_avi[] = { "avi", NULL };
static const char *const s_snd[] = { "wav", "mp3", NULL };
static const char *const s_sav[] = { "sav", NULL };
static const char *const s_hpk[] = { "hpk", NULL };
static const char *const s_cfg[] = { "cfg", NULL };
static const char *const s_bsp[] = { "bsp", NULL };

// The only file completer with its own row printer, and its search respects case. Typing "de_"
// searches for "maps/de_*.bsp".
qboolean Cmd_GetMapList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "maps/%s*.bsp", NULL, false, con_gamemaps && con_gamemaps->integer, s_bsp,
		MapName, ShowMap, "\n^3 %i maps found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetDemoList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "demos/%s*.dem", NULL, true, true, s_dem, BareName, NULL, "\n^3 %i demos found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetMovieList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "media/%s*.avi", NULL, true, false, s_avi, BareName, NULL, "\n^3 %i movies found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetMusicList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "media/%s*.*", NULL, true, false, s_snd, BareName, NULL, "\n^3 %i soundtracks found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetSavesList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "save/%s*.sav", NULL, true, true, s_sav, BareName, NULL, "\n^3 %i saves found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetCustomList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "%s*.hpk", NULL, true, false, s_hpk, BareName, NULL, "\n^3 %i items found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetConfigList(const char *s, char *completedname, int length)
{
	const filelist_t l = { "%s*.cfg", NULL, true, false, s_cfg, WholeName, NULL, "\n^3 %i configs found.\n" };
	return ListFiles(&l, s, completedname, length);
}

qboolean Cmd_GetSoundList(const char *s, char *completedname, int length)
{
	// The folder is supplied by prefix, so the operator types names relative to "sound/";
	// SoundName removes it again from the results.
	const filelist_t l = { "%s%s*.*", "sound/", true, false, s_snd, SoundName, NULL, "\n^3 %i sounds found.\n" };
	return ListFiles(&l, s, completedname, length);
}

/* every file; the completion drops one leading '/', the list shows names as found */
qboolean Cmd_GetFilesList(const char *s, char *completedname, int length)
{
	char pattern[FS_MAX_PATH];
	search_t *t;

	Q_snprintf(pattern, sizeof(pattern), "%s*", s);
	t = FS_Search(pattern, true, false);
	if (!t)
		return false;

	const char *first = t->filenames[0];
	PutCompletion(completedname, length, first[0] == '/' ? first + 1 : first);
	if (t->numfilenames == 1)
	{
		Mem_Free(t);
		return true;
	}
	for (int i = 0; i < t->numfilenames; i++)
		Msg("%16s\n", t->filenames[i]);
	Msg("\n^3 %i files found.\n", t->numfilenames);

	/* walks both texts, stepping over one '/' in each where one stands */
	const char *last = t->filenames[t->numfilenames - 1];
	if (*last == '/')
		last++;
	if (completedname && length > 0)
	{
		char *c = completedname;
		// With "a/b.txt" and "a/c.txt" the 'a' matches, both slashes are passed, and 'b' against
		// 'c' cuts the completion to "a/".
		while (*last)
		{
			if (*last == '/')
				last++;
			if (*c == '/')
				c++;
			// Tested again because stepping over a slash may have reached the end of last. The
			// second condition keeps c off the final byte of the buffer.
			if (!*last || c >= completedname + length - 1)
				break;
			if (Q_tolower(*c) != Q_tolower(*last))
			{
				*c = '\0';
				break;
			}
			c++;
			last++;
		}
	}
	Mem_Free(t);
	return true;
}

// Matches s as a prefix ignoring case, where an empty s or one starting with '*' takes every word.
// Only the first and last matches are compared, so the result depends on the order of words:
// "GL_L" finds three modes, from GL_LINEAR to GL_LINEAR_MIPMAP_NEAREST, and completes to
// GL_LINEAR.
static qboolean ListWords(const char *const *words, int count, const char *countline, const char *s, char *completedname, int length)
{
	int found[MAX_COMPLETE_GAMES];
	int n = 0;
	const size_t len = strlen(s);

	for (int i = 0; i < count && n < MAX_COMPLETE_GAMES; i++)
		if (s[0] == '*' || !Q_strnicmp(words[i], s, len))
			found[n++] = i;
	if (!n)
		return false;

	PutCompletion(completedname, length, words[found[0]]);
	if (n == 1)
		return true;
	for (int i = 0; i < n; i++)
		Msg("%16s\n", words[found[i]]);
	Msg(countline, n);
	CutToCommon(completedname, length, words[found[n - 1]]);
	return true;
}

qboolean Cmd_GetTextureModes(const char *s, char *completedname, int length)
{
	static const char *const modes[] = { "GL_LINEAR", "GL_LINEAR_MIPMAP_LINEAR", "GL_LINEAR_MIPMAP_NEAREST",
		"GL_NEAREST", "GL_NEAREST_MIPMAP_LINEAR", "GL_NEAREST_MIPMAP_NEAREST" };
	// The count is given by hand and has to follow the array when a mode is added or removed.
	return ListWords(modes, 6, "\n^3 %i filters found.\n", s, completedname, length);
}

qboolean Cmd_GetCdCommands(const char *s, char *completedname, int length)
{
	static const char *const cmds[] = { "info", "loop", "off", "on", "pause", "play", "resume", "stop" };
	return ListWords(cmds, 8, "\n^3 %i commands found.\n", s, completedname, length);
}

qboolean Cmd_GetGamesList(const char *s, char *completedname, int length)
{
	const char *folders[MAX_COMPLETE_GAMES];
	int n = 0;

	if (!Cmd_Exists("game"))
		return false;
	// Collects pointers to the folder names without copying them; they are needed only until
	// ListWords returns.
	for (int i = 0; i < SI.numgames && n < MAX_COMPLETE_GAMES; i++)
		if (SI.games[i])
			folders[n++] = SI.games[i]->gamefolder;
	return ListWords(folders, n, "\n^3 %i games found.\n", s, completedname, length);
}

qboolean Cmd_GetItemsList(const char *s, char *completedname, int length)
{
	(void)s;
	(void)completedname;
	(void)length;
	return false; /* "give" and "drop" have no argument completion */
}

/* --- the first word ----------------------------------------------------------------- */

void Con_ClearAutoComplete(void)
{
	for (int i = 0; i < con.matchCount; i++)
	{
		if (con.cmds[i])
			Mem_Free(con.cmds[i]);
		con.cmds[i] = NULL;
	}
	con.matchCount = 0;
}

// Callback for both the command and the variable lookup. The prefix arrives through con because
// the lookups are given no user pointer. Names starting with '@' are kept out, and matches beyond
// the capacity are dropped.
static void Con_AddCommandToList(const char *name, const void *value, const void *buffer, void *ptr)
{
	(void)value;
	(void)buffer;
	(void)ptr;
	if (!name || name[0] == '@' || con.matchCount >= MAX_COMPLETE_NAMES)
		return;
	if (!Q_strnicmp(name, con.completionString, strlen(con.completionString)))
		con.cmds[con.matchCount++] = copystringpool(com.mempool, name);
}

// Second callback pass over the live tables, since con.cmds keeps names without descriptions.
// buffer carries the description text.
static void Con_PrintMatches(const char *name, const void *value, const void *buffer, void *ptr)
{
	const char *desc = (const char *)buffer;
	(void)value;
	(void)ptr;
	if (!name || Q_strnicmp(name, con.shortestMatch, strlen(con.shortestMatch)))
		return;
	if (desc && desc[0])
		Msg("    %s ^3\"%s\"\n", name, desc);
	else
		Msg("    %s\n", name);
}

static int Con_SortCmds(const void *a, const void *b)
{
	const char *x = *(const char *const *)a, *y = *(const char *const *)b;
	if (!x || !y)
		return x ? 1 : (y ? -1 : 0);
	// Ignores case just as the prefix comparison in Con_CompleteCommand does. Both must agree, or
	// the first and last entries would no longer bound what all matches share.
	return Q_stricmp(x, y);
}

// Appends to the completed word whatever followed the typed one in src, the line as it was. If src
// does not contain start, the arguments are rebuilt from the tokenizer, with quotes around those
// holding a blank so that each stays one argument.
static void ConcatRemaining(const char *src, const char *start)
{
	char *buf = con.completionField->buffer;
	const char *at = Q_strstr(src, start);

	if (at)
	{
		Q_strncat(buf, at + strlen(start), sizeof(string));
		return;
	}
	for (int i = 1; i < Cmd_Argc(); i++)
	{
		const qboolean blank = strchr(Cmd_Argv(i), ' ') != NULL;
		Q_strncat(buf, " ", sizeof(string));
		if (blank)
			Q_strncat(buf, "\"", sizeof(string));
		Q_strncat(buf, Cmd_Argv(i), sizeof(string));
		if (blank)
			Q_strncat(buf, "\"", sizeof(string));
	}
}

// Accepts one leading backslash, so "\map" finds the "map" row.
static qboolean Cmd_CheckName(const char *name)
{
	const char *word = Cmd_Argv(0);
	return !Q_stricmp(word, name) || (word[0] == '\\' && !Q_stricmp(word + 1, name));
}

/* a completion that goes into the line the operator submits: nothing that
   ends the line or the word, nothing the command buffer would split at */
static qboolean SafeForLine(const char *text)
{
	if (!Com_CheckBufferText(text))
		return false;
	// Read as unsigned so that bytes above 127 are not taken for control characters.
	for (const unsigned char *c = (const unsigned char *)text; *c; c++)
		if (*c == ';' || *c == '"' || *c < 32 || *c == 127)
			return false;
	return true;
}

// Rebuilds the line from the command as typed and the completion. "cd pa" becomes "cd pause"; "cd
// p" prints pause and play and stays "cd p", because the two share only that letter.
static void CompleteArgument(field_t *field)
{
	char completion[sizeof(string)];
	const autocomplete_list_t *row = cmd_list;

	while (row->name && !Cmd_CheckName(row->name))
		row++;
	if (!row->name)
		return;

	completion[0] = '\0';
	if (!row->func(Cmd_Argc() > 1 ? Cmd_Argv(1) : "", completion, sizeof(completion)))
		return;
	// Candidates may be file names from disk, so one containing ';' or a quote is refused here.
	// The line then stays as typed, though the list may already have been printed.
	if (!SafeForLine(completion))
		return;

	Q_snprintf(field->buffer, sizeof(field->buffer), "%s %s", Cmd_Argv(0), completion);
	field->cursor = (int)strlen(field->buffer);
}

void Con_CompleteCommand(field_t *field)
{
	field_t temp;
	const size_t len = strlen(field->buffer);
	// The tokenizer drops trailing blanks, so the last character is kept to tell "map" from "map
	// ", where an argument is wanted.
	const char last = len ? field->buffer[len - 1] : field->buffer[0];

	con.completionField = field;
	Cmd_TokenizeString(field->buffer);

	const char *word = Cmd_Argv(0);
	while (*word == '/' || *word == '\\')
		word++;
	// A line that is blank or holds only slashes ends here, before the previous match list is
	// cleared.
	if (!*word)
		return;
	Q_strncpy(con.completionString, word, sizeof(con.completionString));

	// The old copies must be freed before the lookups below refill the list from slot 0.
	Con_ClearAutoComplete();
	con.shortestMatch[0] = '\0';

	Cmd_LookupCmds(NULL, NULL, Con_AddCommandToList);
	Cvar_LookupVars(0, NULL, NULL, Con_AddCommandToList);
	// An argument is completed only if the first word is the start of some known name.
	if (!con.matchCount)
		return;

	// Keeps the typed line, because the buffer is overwritten before ConcatRemaining reads what
	// followed the word.
	temp = *field;

	if (Cmd_Argc() == 2 || (Cmd_Argc() == 1 && last == ' '))
	{
		CompleteArgument(field);
		return;
	}
	// Completion covers one argument at most; longer lines stay untouched.
	if (Cmd_Argc() >= 3)
		return;

	if (con.matchCount == 1)
	{
		Q_strncpy(field->buffer, con.cmds[0], sizeof(field->buffer));
		// The trailing blank makes the next completion of this line go to the argument.
		Q_strncat(field->buffer, " ", sizeof(field->buffer));
		field->cursor = (int)strlen(field->buffer);
		return;
	}

	qsort(con.cmds, (size_t)con.matchCount, sizeof(con.cmds[0]), Con_SortCmds);

	// In sorted order the first and last names differ earliest, so their common start is shared by
	// all matches. With just "changelevel" and "changelevel2" the loop stops at the end of the
	// first and gives "changelevel". The letter case comes from the first name.
	const char *a = con.cmds[0], *b = con.cmds[con.matchCount - 1];
	size_t n = 0;
	while (a[n] && b[n] && Q_tolower(a[n]) == Q_tolower(b[n]) && n < sizeof(con.shortestMatch) - 1)
	{
		con.shortestMatch[n] = a[n];
		n++;
	}
	con.shortestMatch[n] = '\0';

	Q_strncpy(field->buffer, con.shortestMatch, sizeof(field->buffer));
	field->cursor = (int)strlen(field->buffer);
	ConcatRemaining(temp.buffer, con.completionString);

	Msg("]%s\n", field->buffer);
	Cmd_LookupCmds(NULL, NULL, Con_PrintMatches);
	Cvar_LookupVars(0, NULL, NULL, Con_PrintMatches);
}

// Completes a plain text in place through a temporary field. The caller's buffer must hold
// sizeof(string) bytes whatever the length of the text, since the result may be longer. NULL,
// empty or overlong input is left unchanged.
void Cmd_AutoComplete(char *complete_string)
{
	field_t input;

	if (!complete_string || !*complete_string || strlen(complete_string) > CON_COMPLETE_MAX)
		return;

	memset(&input, 0, sizeof(input));
	Q_strncpy(input.buffer, complete_string, sizeof(input.buffer));
	Con_CompleteCommand(&input);

	const char *out = input.buffer;
	// Removes a single leading slash or backslash, which remains when the line was not rewritten
	// or when an argument was completed.
	if (*out == '\\' || *out == '/')
		out++;
	Q_strncpy(complete_string, out, sizeof(string));
}
