/*
 * fs_int.h - the file system as the rest of the engine and the game library see
 * it: offsets, the search-path entry, search results and the interface table.
 * Compiles as C too. The open-file, archive and lookup procedures behind these
 * records are declared in engine/fs/filesystem.h.
 */
#ifndef FS_INT_H
#define FS_INT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include "orvond_types.h"

typedef int64_t fs_offset_t; /* every size and position; 64 bits so archive math cannot wrap */

typedef struct file_s file_t;   /* an open file (filesystem.h) */
typedef struct pack_s pack_t;   /* a mounted PAK archive */
typedef struct wfile_s wfile_t; /* an open WAD archive */

/* search-path flags */
#define SEARCHPATH_NOWRITE   (1 << 1) /* never becomes the writable game directory */
#define SEARCHPATH_GAMEDIR   (1 << 2) /* a directory of the active game ("gamedir") */
#define SEARCHPATH_CUSTOM    (1 << 3) /* custom/, downloaded/ or an application directory ("custom") */
#define SEARCHPATH_RODIR     (1 << 4) /* the game's copy under the read-only root ("rodir") */
#define SEARCHPATH_UNTRUSTED (1 << 5) /* holds what peers sent (downloaded/): never a source of scripts,
                                         libraries or descriptions, and no archives mounted from it */

/* entries that a game-directory-only lookup or search considers */
#define SEARCHPATH_GAMEDIRONLY_MASK (SEARCHPATH_GAMEDIR | SEARCHPATH_CUSTOM | SEARCHPATH_RODIR)

/*
 * One entry of the search paths, a zero-filled block of fs_mempool. It holds
 * exactly one of a directory (filename, ending in '/'), a PAK or a WAD. The
 * list is fs_searchpaths, newest first; FS_ClearSearchPath frees every entry
 * together with its archive.
 */
typedef struct searchpath_s
{
	char filename[4096];
	pack_t *pack;
	wfile_t *wad;
	int flags;
	struct searchpath_s *next;
} searchpath_t;

/*
 * Result of FS_Search: the record, the pointer array and the texts are one
 * block of fs_mempool in that order, freed with one Mem_Free of the record.
 * filenames[] is sorted in ascending unsigned byte order, each text once.
 */
typedef struct search_s
{
	int numfilenames;
	char **filenames;
	char *filenamesbuffer;
} search_t;

#define FS_API_VERSION 1

/* the file-system interface table; one static instance is handed out by FS_GetAPI */
typedef struct fs_api_s
{
	int version;
	file_t *(*FS_Open)(const char *filepath, const char *mode, qboolean gamedironly);
	int (*FS_Close)(file_t *file);
	fs_offset_t (*FS_Tell)(file_t *file);
	int (*FS_Seek)(file_t *file, fs_offset_t offset, int whence);
	fs_offset_t (*FS_Read)(file_t *file, void *buffer, size_t buffersize);
	fs_offset_t (*FS_Write)(file_t *file, const void *data, size_t datasize);
	int (*FS_VPrintf)(file_t *file, const char *format, va_list ap);
	int (*FS_Getc)(file_t *file);
	qboolean (*FS_Eof)(file_t *file);
	void (*FS_CreatePath)(char *path);
	void (*FS_AddGameDirectory)(const char *dir, int flags);
	search_t *(*FS_Search)(const char *pattern, int caseinsensitive, int gamedironly);
	fs_offset_t (*FS_FileSize)(const char *filename, qboolean gamedironly);
	fs_offset_t (*FS_FileTime)(const char *filename, qboolean gamedironly);
	const char *(*FS_GetDiskPath)(const char *name, qboolean gamedironly);
	searchpath_t *(*FS_FindFile)(const char *name, int *index, qboolean gamedironly);
	searchpath_t *(*FS_GetSearchPaths)(void);
	qboolean (*FS_AddPack_Fullpath)(const char *pakfile, qboolean *already_loaded, qboolean keep_plain_dirs, int flags);
	void (*Msg)(const char *pMsg, ...);
	void *(*_Mem_Alloc)(size_t size, const char *filename, int fileline);
	void (*_Mem_Free)(void *data, const char *filename, int fileline);
} fs_api_t;

#endif
