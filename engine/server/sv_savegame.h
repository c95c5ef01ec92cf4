/*
 * sv_savegame.h - saved games (sv_savegame.cpp): writing and loading
 * "save/<name>.sav", the names, comments and generations of saves. The
 * level files they pack belong to sv_save.h.
 */
#ifndef SV_SAVEGAME_H
#define SV_SAVEGAME_H

#include "orvond_types.h"
#include "orvo_limits.h"
#include "fs_int.h"

qboolean SV_ValidSaveName(const char *name); /* [A-Za-z0-9_-], 1 to MAX_SAVE_NAME characters */
void SV_SaveGame(const char *pName);         /* prints why when the game is not saved */
int SV_SaveGameSlot(const char *pSaveName, const char *pSaveComment);
qboolean SV_LoadGame(const char *pName); /* a refused save leaves the running game as it was */
int SV_IsValidSave(void);
void SV_SaveGetName(int lastnum, char *filename); /* filename holds MAX_SAVE_NAME + 1 */
void SV_BuildSaveComment(char *text, int maxlength);
void SV_AgeSaveList(const char *pName, int count);
int SV_MapCount(const char *pPath);
const char *SV_GetLatestSave(void); /* a va() text, or NULL */
/* the list text of a save: four fields in 160 characters, or the reason it has none */
qboolean SV_GetComment(const char *savename, char *comment);
/* the checks of a save's bytes alone (not of its map on this server); why names the first failure */
qboolean SV_CheckSaveLayout(const byte *file, fs_offset_t filesize, const char **why);

#endif
