/*
 * con_complete.h - Tab completion of the console's input line (con_complete.cpp):
 * command, alias and variable names for the first word, and lists built from
 * the file system or fixed words for the argument of a few table commands.
 */
#ifndef CON_COMPLETE_H
#define CON_COMPLETE_H

#include "orvond_types.h"
#include "bsp_header.h"
#include "filesystem.h"

#define CON_COMPLETE_MAX 250 /* longer lines are left as they are rather than cut */

/* an edit line; completion keeps buffer at most 255 characters */
typedef struct field_s
{
	string buffer;
	int cursor;       /* caret: a character count of buffer */
	int scroll;       /* unused here */
	int widthInChars; /* unused here */
} field_t;

/* Completes a line in place; the buffer holds at least 256 bytes (the console
   passes its 1024-byte line). NULL, empty or over-long lines stay unchanged. */
void Cmd_AutoComplete(char *complete_string);
void Con_CompleteCommand(field_t *field);
void Con_ClearAutoComplete(void); /* frees the match list of the last completion */

/*
 * The argument completers: s is the typed prefix; completedname (may be NULL)
 * gets the completion, at most length - 1 characters. True when a candidate
 * exists; several are printed and the completion is cut to their common part.
 */
qboolean Cmd_GetMapList(const char *s, char *completedname, int length);
qboolean Cmd_GetDemoList(const char *s, char *completedname, int length);
qboolean Cmd_GetMovieList(const char *s, char *completedname, int length);
qboolean Cmd_GetMusicList(const char *s, char *completedname, int length);
qboolean Cmd_GetSavesList(const char *s, char *completedname, int length);
qboolean Cmd_GetCustomList(const char *s, char *completedname, int length);
qboolean Cmd_GetConfigList(const char *s, char *completedname, int length);
qboolean Cmd_GetSoundList(const char *s, char *completedname, int length);
qboolean Cmd_GetFilesList(const char *s, char *completedname, int length);
qboolean Cmd_GetTextureModes(const char *s, char *completedname, int length);
qboolean Cmd_GetCdCommands(const char *s, char *completedname, int length);
qboolean Cmd_GetGamesList(const char *s, char *completedname, int length);
qboolean Cmd_GetItemsList(const char *s, char *completedname, int length);

/* the entity text of a map (path, open as f, header h) for the map list and
   "maps.lst": its ".ent" file, else an entity lump inside the file and under
   MAX_MAPLIST_ENTITIES; NULL when there is none. The caller free()s it. */
char *Con_MapEntityText(const char *path, file_t *f, const bspheader_t *h);

#endif
