/*
 * fs_gameinfo.h - game description files ("gameinfo.txt", "liblist.gam") and
 * the start-up of the file system: the list of known games in SI, the choice
 * of the active game, the search-path rebuild and the checksum commands.
 * Open files, archives and the search-path list itself are filesystem.h.
 */
#ifndef FS_GAMEINFO_H
#define FS_GAMEINFO_H

#include "orvond_types.h"
#include "gameinfo.h"

#define GI_MAX_HULLS    4
#define GI_MAX_AMBIENTS 4

/* folder name of the game chosen at start-up ("-game" or SI.ModuleName) */
extern char gs_basedir[4096];
/* put before every game folder name; empty here: folders are relative to the root */
extern char fs_basedir[4096];
/* the root directory without a trailing '/', and the read-only root (empty
   when none); the host sets both before FS_Init */
extern char fs_rootdir[256];
extern char fs_rodir[256];

/* --- fs_gameinfo.cpp: one folder's description --------------------------- */

/* clears the record and sets every default; gamedir NULL gives an empty folder */
void FS_InitGameInfo(gameinfo_t *GameInfo, const char *gamedir);

/* reads text into a record already holding defaults; isGameInfo selects the
   keys of "gameinfo.txt" (true) or "liblist.gam" (false) */
void FS_ParseGenericGameInfo(gameinfo_t *GameInfo, const char *buf, const qboolean isGameInfo);

/* reads "( x y z )" or "x y z" from the token stream and advances *pfile */
qboolean FS_ParseVector(char **pfile, float *v, size_t size);

/* writes a "gameinfo.txt" through FS_Open(.., "w"); false when it can't be created */
qboolean FS_WriteGameInfo(const char *filepath, gameinfo_t *GameInfo);

/* reads the "liblist.gam" at liblist_path and writes it as gameinfo_path */
qboolean FS_ConvertGameInfo(const char *gamedir, const char *gameinfo_path, const char *liblist_path);

/* writes the default description of gs_basedir to filename */
void FS_CreateDefaultGameInfo(const char *filename);

/* description of the folder gamedir (relative to the root directory) into
   GameInfo, refreshing its "gameinfo.txt" first; true when one was read */
qboolean FS_ParseGameInfo(const char *gamedir, gameinfo_t *GameInfo);

/* --- fs_init.cpp: start-up, game selection, commands --------------------- */

void FS_Init(void);
void FS_LoadGameInfo(const char *rootfolder); /* NULL keeps gs_basedir */
void FS_Shutdown(void);

/* run at the end of every FS_LoadGameInfo, when the new game's archives are
   mounted: the host rebuilds its decal names there (NULL: nothing) */
void FS_SetDecalInitHook(void (*hook)(void));

/* rebuilds the search paths of SI.GameInfo; clears the games' `added` marks
   first, so a chain of base games is mounted again in full every time */
void FS_Rescan(void);

/* mounts the folders of game dir (its base games first, then the read-only
   copy, then for SEARCHPATH_GAMEDIR downloaded/, the folder and custom/) */
void FS_AddGameHierarchy(const char *dir, int flags);

void FS_Rescan_f(void);     /* "fs_rescan" */
void FS_Path_f(void);       /* "fs_path" */
void FS_ClearPaths_f(void); /* "fs_clearpaths" */
void FS_Crc32_f(void);      /* "crc32" */
void FS_MD5_f(void);        /* "md5" */

void *FSAPI_MemAlloc(size_t size, const char *filename, int fileline);
int FS_GetAPI(struct fs_api_s *g_api); /* copies the interface table; 1 for NULL */

#endif
