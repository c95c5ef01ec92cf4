/*
 * filesystem.h - open files, PAK and WAD archives and the search paths.
 * filesystem.cpp owns file_t and the whole-file helpers, fs_pak.cpp and
 * fs_wad.cpp the archive readers, fs_search.cpp the search-path list, the
 * lookup, the on-disk case emulation and the string lists. Path text and the
 * path check are pathlib.h; game descriptions and start-up are fs_gameinfo.h.
 */
#ifndef FILESYSTEM_H
#define FILESYSTEM_H

#include <stdarg.h>
#include <time.h>
#include "orvond_types.h"
#include "fs_int.h"
#include "wadfile.h"

#define FILE_BUFF_SIZE 2048 /* read buffer of every file_t */

/*
 * One open file, a zero-filled block of fs_mempool owned by whoever opened it
 * and freed by FS_Close. For a PAK entry `handle` is a duplicate of the
 * archive's descriptor and `offset` the entry's start: every transfer seeks
 * the descriptor absolutely first, so entries sharing a position is harmless.
 * Invariants: 0 <= buff_ind <= buff_len <= FILE_BUFF_SIZE; the buffer holds
 * the buff_len bytes that end at `position`; the logical position is
 * position - buff_len + buff_ind; reads never pass real_length.
 */
struct file_s
{
	int handle;
	fs_offset_t real_length;
	fs_offset_t position;
	fs_offset_t offset;
	int ungetc;      /* pushed-back byte, -1 when none */
	time_t filetime; /* of a disk file when opened (-1 unknown); 0 for a PAK entry */
	fs_offset_t buff_ind;
	fs_offset_t buff_len;
	byte buff[FILE_BUFF_SIZE];
};

typedef struct packfile_s
{
	char name[56];
	fs_offset_t offset;
	fs_offset_t realsize;
} packfile_t;

/*
 * A mounted PAK archive, a block of fs_mempool from FS_LoadPackPAK until the
 * search paths are cleared; its descriptor stays open that long. files[] is
 * sorted by name ignoring case ('a'..'z' taken as 'A'..'Z', then unsigned
 * bytes), equal names in directory order; every entry lies inside the file.
 */
struct pack_s
{
	char filename[4096];
	int handle;
	int numfiles;
	time_t filetime; /* -1 when unknown */
	packfile_t *files;
};

/* wfile_t modes */
#define O_WAD_READ   0
#define O_WAD_WRITE  1
#define O_WAD_APPEND 8

/*
 * An open WAD archive, a block of fs_mempool from W_Open to W_Close. Its own
 * pool holds the lump table and every lump read from it, so W_Close frees
 * them all. In read mode lumps[] holds normalised names sorted by name
 * (ignoring case), then img_type ascending, then type descending; in append
 * mode the table as stored.
 */
struct wfile_s
{
	char filename[4096];
	int infotableofs;
	byte *mempool;
	int numlumps;
	int mode;
	int handle; /* negative when none */
	dlumpinfo_t *lumps;
	time_t filetime; /* -1 when unknown */
};

/*
 * The record of one library found by FS_FindLibrary, in the host pool, until
 * Com_FreeLibrary (library.h). The file system sets the names, paths and the
 * loader kind; the loader fills the rest. Every name look-up answers from the
 * export table read from the library's own file, never from the system's
 * loader, so nothing a dependency exports (libc's "system") is reachable.
 */
typedef struct dll_user_s
{
	void *hInstance;        /* the system's handle, or the PE loader's module; NULL while not loaded */
	qboolean custom_loader; /* inside an archive or encrypted: the engine must map it */
	qboolean encrypted;
	qboolean pe_image; /* mapped by MemoryLoadLibrary: PE look-ups go through it */
	char dllName[32];  /* the name as requested */
	string fullPath;   /* disk path, or the game-relative name for the engine's loader */
	string shortPath;  /* the game-relative name that was found */

	/* the export table: names[i] lies at funcBase + offsets[i] */
	int num_ordinals;   /* names read; 0 when no table was built */
	char **names;       /* host-pool copies (PE names simplified by GetMSVCName) */
	uint64_t *offsets;  /* UINT64_MAX: a PE name whose ordinal has no address */
	uintptr_t funcBase; /* ELF: the load base; PE: the image base found through "GiveFnptrsToDll" */
	qboolean has_base;  /* funcBase is known: name-for-address look-ups may answer */

	/* PE images only, as their export directory gives them */
	word *ordinals; /* per name: index into funcs */
	dword *funcs;   /* the export address table */
	int num_funcs;
} dll_user_t;

/* --- globals -------------------------------------------------------------- */

extern byte *fs_mempool;             /* "FileSystem Pool", created and freed by start-up */
extern searchpath_t *fs_searchpaths; /* head of the search paths, searched first */
extern char fs_gamedir[4096];        /* writable game directory, ends in '/'; kept when the list is cleared */
extern searchpath_t fs_directpath;   /* scratch entry returned for a direct-path hit */

/* --- filesystem.cpp: open files ------------------------------------------ */

file_t *FS_SysOpen(const char *filepath, const char *mode);
file_t *FS_OpenPackedFile(pack_t *pack, int pack_ind);
int FS_Close(file_t *file);
fs_offset_t FS_Read(file_t *file, void *buffer, size_t buffersize); /* 0 bytes asked: 0 */
fs_offset_t FS_Write(file_t *file, const void *data, size_t datasize);
int FS_Print(file_t *file, const char *msg);
int FS_Printf(file_t *file, const char *format, ...) ORVO_PRINTF(2, 3);
int FS_VPrintf(file_t *file, const char *format, va_list ap);
int FS_Getc(file_t *file); /* 0..255, -1 only at the end */
int FS_UnGetc(file_t *file, int c);
int FS_Seek(file_t *file, fs_offset_t offset, int whence);
fs_offset_t FS_Tell(file_t *file);
qboolean FS_Eof(file_t *file);
fs_offset_t FS_FileLength(file_t *f);
void FS_Purge(file_t *file);

/* --- filesystem.cpp: whole files and file information --------------------- */

/* whole-file loads bigger than this are refused instead of reaching a fatal allocation */
#define FS_MAX_LOADFILE ((fs_offset_t)1 << 30)

byte *FS_LoadFile(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly);
byte *FS_LoadDirectFile(const char *path, fs_offset_t *filesizeptr);
file_t *FS_OpenFile(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly);
qboolean FS_WriteFile(const char *filename, const void *data, fs_offset_t len); /* false on a short write */
fs_offset_t FS_FileSize(const char *filename, qboolean gamedironly);
fs_offset_t FS_FileTime(const char *filename, qboolean gamedironly);
qboolean FS_Rename(const char *oldname, const char *newname);
qboolean FS_Delete(const char *path);
void FS_FileCopy(file_t *pOutput, file_t *pInput, int fileSize);
qboolean FS_SysFileExists(const char *path, qboolean caseinsensitive); /* a regular file, by stat */
qboolean FS_SysFolderExists(const char *path);                         /* a directory, by stat */
time_t FS_SysFileTime(const char *filename);                           /* -1 when stat fails */
void FS_CreatePath(char *path);

/* lookups that never answer from an SEARCHPATH_UNTRUSTED entry (downloaded/):
   for scripts, libraries, "delta.lst", master lists and game descriptions */
byte *FS_LoadFileTrusted(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly);
file_t *FS_OpenTrusted(const char *filepath, const char *mode, qboolean gamedironly);

/* --- fs_pak.cpp ----------------------------------------------------------- */

/* FS_LoadPackPAK error codes */
#define PAK_LOAD_OK             0
#define PAK_LOAD_COULDNT_OPEN   1
#define PAK_LOAD_BAD_HEADER     2
#define PAK_LOAD_BAD_FOLDERS    3
#define PAK_LOAD_TOO_MANY_FILES 4
#define PAK_LOAD_NO_FILES       5
#define PAK_LOAD_CORRUPTED      6

pack_t *FS_LoadPackPAK(const char *packfile, int *error);
qboolean FS_AddPack_Fullpath(const char *pakfile, qboolean *already_loaded, qboolean keep_plain_dirs, int flags);
int FS_FindPackEntry(const pack_t *pack, const char *name); /* index, -1 when missing */
void FS_ClosePack(pack_t *pack);

/* --- fs_wad.cpp ----------------------------------------------------------- */

wfile_t *W_Open(const char *filename, const char *mode);
qboolean W_ReadLumpTable(wfile_t *wad);
dlumpinfo_t *W_FindLump(wfile_t *wad, const char *name, int matchtype);
byte *W_ReadLump(wfile_t *wad, const dlumpinfo_t *lump, fs_offset_t *lumpsizeptr);
void W_Close(wfile_t *wad);
int8_t W_TypeFromExt(const char *lumpname);
const char *W_ExtFromType(int8_t lumptype);
int8_t W_HintFromSuf(const char *lumpname);
qboolean FS_AddWad_Fullpath(const char *wadfile, qboolean *already_loaded, qboolean keep_plain_dirs);
/* the lump a game-relative name addresses in this WAD (extension, WAD folder, hint suffix): index or -1 */
int W_FindLumpByPath(wfile_t *wad, const char *name);

/* --- fs_search.cpp: the search paths -------------------------------------- */

/* adds dir (ending in '/') with its WADs and then its PAKs (reverse name
   order, so pak1.pak answers before pak0.pak); a dir whose last element is
   "downloaded" always gets SEARCHPATH_UNTRUSTED and no archives */
void FS_AddGameDirectory(const char *dir, int flags);
void FS_ClearSearchPath(void);
searchpath_t *FS_GetSearchPaths(void);
void FS_AllowDirectPaths(qboolean enable);

/* lookups: names from outside go through FS_CheckNastyPath after '\\' -> '/' */
searchpath_t *FS_FindFile(const char *name, int *index, qboolean gamedironly);
searchpath_t *FS_FindFileTrusted(const char *name, int *index, qboolean gamedironly);
file_t *FS_OpenReadFile(const char *filename, const char *mode, qboolean gamedironly);
file_t *FS_Open(const char *filepath, const char *mode, qboolean gamedironly);
qboolean FS_FileExists(const char *filename, qboolean gamedironly);
const char *FS_GetDiskPath(const char *name, qboolean gamedironly);
search_t *FS_Search(const char *pattern, int caseinsensitive, int gamedironly);
search_t *FS_SearchTrusted(const char *pattern, int caseinsensitive, int gamedironly);
qboolean FS_IsTrustedPath(const searchpath_t *search); /* false for downloaded/ entries */
dll_user_t *FS_FindLibrary(const char *dllname, qboolean directpath);
qboolean FS_CheckForCrypt(const char *dllname);

/* case emulation on a case-sensitive disk: on unless "-casesensitive" (the
   first lookup asks the command line; start-up may set it explicitly) */
#define FS_KIND_FILE 0 /* a regular file */
#define FS_KIND_DIR  1
#define FS_KIND_ANY  2
void FS_SetCaseSensitive(qboolean casesensitive);
/* the existing disk path for base + relname, matching each element ignoring
   ASCII case when no exact one exists (the smallest in byte order when
   several do, with one warning); false when there is none of that kind */
qboolean FS_ResolveCase(const char *base, const char *relname, char *out, size_t outsize, int kind);
/* cached directory listings are stale after the server's own writes */
void FS_InvalidateCaseCache(void);
/* the host calls this as each frame starts: a cached listing is compared with
   its directory's modification time once a frame, so a change made by
   another program is seen from the next frame on */
void FS_NewFrame(void);

/*
 * A growable list of owned strings; the array and every string are blocks of
 * fs_mempool, freed by stringlistfreecontents.
 */
typedef struct stringlist_s
{
	int maxstrings; /* slots allocated */
	int numstrings; /* slots used */
	char **strings;
} stringlist_t;

void stringlistinit(stringlist_t *list);
void stringlistappend(stringlist_t *list, const char *text);
void stringlistsort(stringlist_t *list); /* ascending unsigned bytes, stable */
void stringlistfreecontents(stringlist_t *list);
/* appends every entry whose name begins after path ("%s*"), "." and ".." included */
void listdirectory(stringlist_t *list, const char *path, qboolean lowercase);

/* --- between the file-system modules ---------------------------------------- */

#define FS_MAX_PATH 4096

/* the lookup behind FS_FindFile: trusted skips SEARCHPATH_UNTRUSTED entries,
   diskpath (optional) receives the disk path of a directory hit */
searchpath_t *FS_FindFileExt(const char *name, int *index, qboolean gamedironly, qboolean trusted,
	char *diskpath, size_t disksize);
/* the disk path of a checked game-relative name under fs_gamedir, reusing
   existing elements of other case; forwrite allows elements that do not exist */
qboolean FS_GameDirPath(const char *name, char *out, size_t outsize, qboolean forwrite);
qboolean FS_IsDownloadedPath(const char *path); /* an element is "downloaded" */
void FS_InsertArchivePath(searchpath_t *search, qboolean keep_plain_dirs);
/* a PAK (or with wad a WAD) of this disk path, ignoring case, is on the list */
qboolean FS_ArchiveMounted(const char *path, qboolean wad, qboolean *already_loaded);

fs_offset_t FS_SysRead(int handle, void *buffer, fs_offset_t count);
fs_offset_t FS_SysWrite(int handle, const void *data, fs_offset_t count);
qboolean FS_SysReadAt(int handle, fs_offset_t offset, void *buffer, fs_offset_t count);
fs_offset_t FS_SysFileLength(int handle);
int FS_NameCompare(const char *a, const char *b); /* archive name order */
void FS_StableSort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

#endif
