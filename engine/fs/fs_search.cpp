/*
 * fs_search.cpp - the search paths and every lookup by a game-relative name:
 * FS_FindFile, opening by name, the wildcard search, the library search, and
 * the case emulation that lets names written in any letter case find files
 * on a case-sensitive disk. Names from outside are checked here once
 * ('\\' -> '/', then FS_CheckNastyPath) before any entry is asked.
 */
#include "filesystem.h"
#include "com_state.h"
#include "crtlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "fs_gameinfo.h"
#include "byteread.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

searchpath_t *fs_searchpaths;
char fs_gamedir[4096];
searchpath_t fs_directpath;

/* --- case emulation ---------------------------------------------------------
 * A listing of each directory looked into is cached, sorted by ASCII-folded
 * name then by bytes, so the folded matches of an element are one run whose
 * first member is the smallest in byte order. A listing is rebuilt when the
 * directory's modification time changes or the server wrote something
 * (fs_casegeneration). The time is asked at most once a frame
 * (fs_caseframe, moved by FS_NewFrame): a change made by another program
 * is seen from the next frame on, the server's own writes at once. A path
 * that is no directory is remembered for the frame too. The cache lives in
 * its own pool, dropped with the search paths.
 * A listing read within CASE_RACY_SECONDS of the directory's modification
 * time may miss a change made in the same clock tick (the time would not
 * move), so it is only trusted for what it holds: exact names are then
 * tested on the disk, and the listing is read again in the first frame
 * after that time is past. A settled listing answers exact names and misses
 * alone, so a lookup asks the disk nothing once its folders were compared
 * in this frame; the first one of a frame pays one stat per folder. */

#define CASE_HASH_SIZE    256
#define CASE_MAX_DIRS     2048 /* more cached listings than this: start over */
#define CASE_MAX_WARNED   256
#define CASE_RACY_SECONDS 2 /* covers file systems with coarse (up to 2 s) times */

enum
{
	ENTRY_UNKNOWN,
	ENTRY_FILE,
	ENTRY_DIR,
	ENTRY_OTHER
};

typedef struct caseentry_s
{
	const char *name;
	int type;
} caseentry_t;

typedef struct casedir_s
{
	struct casedir_s *next;
	char *path;
	size_t pathlen;
	struct timespec mtime;
	int generation;
	unsigned checkedframe; /* the frame in which mtime was last compared */
	qboolean missing;      /* no directory at path then: no listing */
	qboolean racy;         /* read too close to mtime to be sure it is complete */
	int numentries;
	caseentry_t *entries;
	char *names; /* the texts of entries[] */
} casedir_t;

static byte *fs_casepool;
static casedir_t *fs_casehash[CASE_HASH_SIZE];
static int fs_casedirs;
static int fs_casegeneration;
static unsigned fs_caseframe;
static int fs_casesensitive = -1; /* -1: not decided yet, ask the command line */
static uint64_t fs_casewarned[CASE_MAX_WARNED];
static int fs_numcasewarned;

static int FoldChar(int c)
{
	return (c >= 'A' && c <= 'Z') ? c + 'a' - 'A' : c;
}

static int FoldCompare(const char *a, const char *b)
{
	for (;; a++, b++)
	{
		int ca = FoldChar((unsigned char)*a), cb = FoldChar((unsigned char)*b);
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

static int CaseEntryCompare(const void *a, const void *b)
{
	const char *na = ((const caseentry_t *)a)->name, *nb = ((const caseentry_t *)b)->name;
	int diff = FoldCompare(na, nb);
	return diff ? diff : strcmp(na, nb);
}

static uint64_t HashText(const char *text, qboolean fold)
{
	uint64_t h = 1469598103934665603ULL;
	for (; *text; text++)
		h = (h ^ (uint64_t)(fold ? FoldChar((unsigned char)*text) : (unsigned char)*text)) * 1099511628211ULL;
	return h;
}

/* the bucket of a cached listing: every lookup hashes each folder path on its
   way, so the path is taken eight bytes a step */
static uint64_t HashPath(const char *path, size_t len)
{
	size_t i;
	uint64_t h = len * 0x9E3779B97F4A7C15ULL, word;

	for (i = 0; i + 8 <= len; i += 8)
	{
		memcpy(&word, path + i, 8);
		h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
		h ^= h >> 32;
	}
	if (i < len)
	{
		word = 0;
		if (len >= 8)
			memcpy(&word, path + len - 8, 8); /* the last eight, some of them again */
		else
			for (; i < len; i++)
				word = (word << 8) | (unsigned char)path[i];
		h = (h ^ word) * 0xC4CEB9FE1A85EC53ULL;
	}
	return h ^ (h >> 29);
}

void FS_SetCaseSensitive(qboolean casesensitive)
{
	fs_casesensitive = casesensitive ? 1 : 0;
}

static qboolean CaseSensitive(void)
{
	if (fs_casesensitive < 0)
		fs_casesensitive = Sys_CheckParm("-casesensitive") ? 1 : 0;
	return fs_casesensitive ? true : false;
}

void FS_InvalidateCaseCache(void)
{
	fs_casegeneration++;
}

void FS_NewFrame(void)
{
	fs_caseframe++;
}

static void FreeCaseCache(void)
{
	if (fs_casepool)
		Mem_FreePool(&fs_casepool);
	memset(fs_casehash, 0, sizeof(fs_casehash));
	fs_casedirs = 0;
}

static int EntryTypeOf(const struct dirent *ent)
{
	switch (ent->d_type)
	{
	case DT_REG: return ENTRY_FILE;
	case DT_DIR: return ENTRY_DIR;
	case DT_LNK:
	case DT_UNKNOWN: return ENTRY_UNKNOWN; /* decided by stat when it matters */
	default: return ENTRY_OTHER;
	}
}

/* fills cd from the directory; entries added between the two passes are left out */
static void ReadCaseDir(casedir_t *cd, DIR *dir)
{
	struct dirent *ent;
	size_t textsize = 0;
	int count = 0;

	while ((ent = readdir(dir)) != NULL)
	{
		count++;
		textsize += strlen(ent->d_name) + 1;
	}
	rewinddir(dir);

	cd->entries = count ? (caseentry_t *)Mem_Alloc(fs_casepool, (size_t)count * sizeof(caseentry_t)) : NULL;
	cd->names = textsize ? (char *)Mem_Alloc(fs_casepool, textsize) : NULL;
	cd->numentries = 0;

	size_t used = 0;
	while ((ent = readdir(dir)) != NULL && cd->numentries < count)
	{
		size_t len = strlen(ent->d_name) + 1;
		if (used + len > textsize)
			break;
		memcpy(cd->names + used, ent->d_name, len);
		cd->entries[cd->numentries].name = cd->names + used;
		cd->entries[cd->numentries].type = EntryTypeOf(ent);
		cd->numentries++;
		used += len;
	}
	FS_StableSort(cd->entries, (size_t)cd->numentries, sizeof(caseentry_t), CaseEntryCompare);
}

/* a listing taken now of a directory of this time may lack a same-tick change */
static qboolean ListingIsRacy(const struct timespec *mtime)
{
	struct timespec now;

	if (clock_gettime(CLOCK_REALTIME, &now) < 0)
		return true;
	return now.tv_sec - mtime->tv_sec <= CASE_RACY_SECONDS ? true : false;
}

/* the record of path in the cache, made empty when there is none */
static casedir_t *FindCaseDir(const char *path, size_t len)
{
	if (!fs_casepool || fs_casedirs >= CASE_MAX_DIRS)
	{
		FreeCaseCache();
		fs_casepool = Mem_AllocPool("FS Case Cache");
	}

	unsigned bucket = (unsigned)(HashPath(path, len) % CASE_HASH_SIZE);
	casedir_t *cd;
	for (cd = fs_casehash[bucket]; cd; cd = cd->next)
	{
		if (cd->pathlen == len && !memcmp(cd->path, path, len))
			return cd;
	}

	cd = (casedir_t *)Mem_Alloc(fs_casepool, sizeof(*cd));
	cd->path = (char *)Mem_Alloc(fs_casepool, len + 1);
	memcpy(cd->path, path, len + 1);
	cd->pathlen = len;
	cd->generation = fs_casegeneration - 1; /* never read yet */
	cd->next = fs_casehash[bucket];
	fs_casehash[bucket] = cd;
	fs_casedirs++;
	return cd;
}

static void DropListing(casedir_t *cd)
{
	if (cd->entries)
		Mem_Free(cd->entries);
	if (cd->names)
		Mem_Free(cd->names);
	cd->entries = NULL;
	cd->names = NULL;
	cd->numentries = 0;
}

/* the cached listing of a directory (path of len bytes), fresh; NULL when it
   is no directory (*unreadable false) or cannot be listed (*unreadable true) */
static casedir_t *GetCaseDir(const char *path, size_t len, qboolean *unreadable)
{
	struct stat st;
	const char *dirpath = *path ? path : ".";
	casedir_t *cd = FindCaseDir(path, len);

	*unreadable = false;
	if (cd->generation == fs_casegeneration && cd->checkedframe == fs_caseframe)
		return cd->missing ? NULL : cd; /* already compared with the disk in this frame */

	if (stat(dirpath, &st) < 0 || !S_ISDIR(st.st_mode))
	{
		DropListing(cd);
		cd->missing = true;
		cd->generation = fs_casegeneration;
		cd->checkedframe = fs_caseframe;
		return NULL;
	}

	if (!cd->missing && cd->generation == fs_casegeneration && cd->mtime.tv_sec == st.st_mtim.tv_sec && cd->mtime.tv_nsec == st.st_mtim.tv_nsec && (!cd->racy || ListingIsRacy(&cd->mtime)))
	{
		cd->checkedframe = fs_caseframe;
		return cd;
	}

	DIR *dir = opendir(dirpath);
	if (!dir)
	{
		*unreadable = true;
		cd->generation = fs_casegeneration - 1; /* asked again at the next lookup */
		return NULL;
	}
	DropListing(cd);
	cd->missing = false;
	cd->mtime = st.st_mtim;
	cd->generation = fs_casegeneration;
	cd->checkedframe = fs_caseframe;
	cd->racy = ListingIsRacy(&st.st_mtim);
	ReadCaseDir(cd, dir);
	closedir(dir);
	return cd;
}

static qboolean EntryIsKind(caseentry_t *entry, const char *dirpath, int kind)
{
	if (kind == FS_KIND_ANY)
		return true;
	if (entry->type == ENTRY_UNKNOWN)
	{
		char path[FS_MAX_PATH];
		struct stat st;
		Q_snprintf(path, sizeof(path), "%s%s", dirpath, entry->name);
		if (stat(path, &st) < 0)
			return false;
		entry->type = S_ISREG(st.st_mode) ? ENTRY_FILE : S_ISDIR(st.st_mode) ? ENTRY_DIR
																			 : ENTRY_OTHER;
	}
	return entry->type == (kind == FS_KIND_DIR ? ENTRY_DIR : ENTRY_FILE);
}

/* the name in dir matching elem: the exact one first, else the smallest
   folded match in byte order; *several tells whether there was a choice */
static const char *MatchElement(casedir_t *cd, const char *dirpath, const char *elem, int kind, qboolean *several)
{
	int left = 0, right = cd->numentries;

	while (left < right)
	{
		int middle = left + (right - left) / 2;
		if (FoldCompare(cd->entries[middle].name, elem) < 0)
			left = middle + 1;
		else
			right = middle;
	}

	const char *found = NULL;
	int matches = 0;
	for (int i = left; i < cd->numentries && !FoldCompare(cd->entries[i].name, elem); i++)
	{
		if (!EntryIsKind(&cd->entries[i], dirpath, kind))
			continue;
		if (!strcmp(cd->entries[i].name, elem))
		{
			*several = false;
			return cd->entries[i].name;
		}
		if (!found)
			found = cd->entries[i].name;
		matches++;
	}
	*several = matches > 1;
	return found;
}

static qboolean PathIsKind(const char *path, int kind, qboolean forwrite)
{
	struct stat st;

	if (stat(path, &st) < 0)
		return false;
	if (forwrite || kind == FS_KIND_ANY)
		return true;
	return kind == FS_KIND_DIR ? S_ISDIR(st.st_mode) != 0 : S_ISREG(st.st_mode) != 0;
}

static void WarnAmbiguous(const char *path)
{
	uint64_t h = HashText(path, true);

	for (int i = 0; i < fs_numcasewarned; i++)
	{
		if (fs_casewarned[i] == h)
			return;
	}
	if (fs_numcasewarned > CASE_MAX_WARNED)
		return; /* past the table: stay quiet rather than warn about a name twice */
	if (fs_numcasewarned == CASE_MAX_WARNED)
	{
		fs_numcasewarned++;
		MsgDev(D_WARN, "FS_ResolveCase: more than %i names match several files ignoring case; no more are reported\n", CASE_MAX_WARNED);
		return;
	}
	fs_casewarned[fs_numcasewarned++] = h;
	MsgDev(D_WARN, "FS_ResolveCase: several names match %s ignoring case, using the first in byte order\n", path);
}

/* the disk path of base + relname (see filesystem.h), matched element by
   element against the listings; with forwrite the elements that do not exist
   yet keep the case they were given in */
static qboolean ResolvePath(const char *base, const char *relname, char *out, size_t outsize, int kind, qboolean forwrite)
{
	size_t len = strlen(base), rellen = strlen(relname);

	if (len + rellen >= outsize)
		return false;
	if (kind == FS_KIND_FILE && rellen && relname[rellen - 1] == '/')
		return false; /* "x.cfg/" names a directory, never a file */
	memcpy(out, base, len);
	if (CaseSensitive() || forwrite)
	{
		memcpy(out + len, relname, rellen + 1);
		if (CaseSensitive())
			return PathIsKind(out, kind, forwrite) || forwrite;
		if (PathIsKind(out, kind, true))
			return true; /* an existing name of any kind is opened as given */
	}

	const char *elem = relname;
	qboolean ambiguous = false;

	out[len] = 0;
	while (*elem)
	{
		const char *end = elem;
		while (*end && *end != '/') /* elements are short: cheaper than a call */
			end++;
		size_t elemlen = (size_t)(end - elem);
		if (!*end)
			end = NULL;
		int elemkind = end ? FS_KIND_DIR : kind;
		qboolean several = false, unreadable;
		const char *match = NULL;

		if (elemlen == 0) /* "a//b" never gets here from outside; be lenient inside */
		{
			elem++;
			continue;
		}
		if (len + elemlen + 2 > outsize || elemlen >= FS_MAX_PATH)
			return false; /* the element is matched through a buffer of FS_MAX_PATH */

		casedir_t *cd = GetCaseDir(out, len, &unreadable);
		if (unreadable || (cd && cd->racy))
		{
			/* the listing may lack this name: ask the disk for the exact one */
			memcpy(out + len, elem, elemlen);
			out[len + elemlen] = 0;
			if (PathIsKind(out, elemkind, false))
				match = out + len;
			else
				out[len] = 0;
		}
		if (!match && cd)
		{
			char name[FS_MAX_PATH];
			memcpy(name, elem, elemlen);
			name[elemlen] = 0;
			match = MatchElement(cd, out, name, elemkind, &several);
		}
		if (!match)
		{
			if (!forwrite)
				return false;
			/* the rest does not exist: it is created as given */
			if (len + strlen(elem) + 1 > outsize)
				return false;
			memcpy(out + len, elem, strlen(elem) + 1);
			break;
		}
		ambiguous |= several;
		if (match != out + len)
			memcpy(out + len, match, elemlen); /* a folded match has the same length */
		len += elemlen;
		if (end)
			out[len++] = '/';
		out[len] = 0;
		elem = end ? end + 1 : elem + elemlen;
	}
	if (ambiguous)
		WarnAmbiguous(out);
	return true;
}

qboolean FS_ResolveCase(const char *base, const char *relname, char *out, size_t outsize, int kind)
{
	if (!base || !relname || !out || !outsize)
		return false;
	return ResolvePath(base, relname, out, outsize, kind, false);
}

/* --- the list ------------------------------------------------------------------ */

qboolean FS_IsDownloadedPath(const char *path)
{
	const char *elem = path;

	if (!path)
		return false;
	for (const char *p = path;; p++)
	{
		if (*p == '/' || *p == '\\' || !*p)
		{
			if (p - elem == 10 && !Q_strnicmp(elem, "downloaded", 10))
				return true;
			if (!*p)
				return false;
			elem = p + 1;
		}
	}
}

qboolean FS_IsTrustedPath(const searchpath_t *search)
{
	return search && !(search->flags & SEARCHPATH_UNTRUSTED) ? true : false;
}

static int StringCompare(const void *a, const void *b)
{
	return strcmp(*(const char *const *)a, *(const char *const *)b); /* unsigned bytes */
}

static void MountArchives(const char *dir, int flags)
{
	stringlist_t list;
	char path[FS_MAX_PATH];

	stringlistinit(&list);
	listdirectory(&list, dir, false);
	FS_StableSort(list.strings, (size_t)list.numstrings, sizeof(char *), StringCompare);

	/* PAKs first: every mount goes to the front, so the WADs end up searched before them */
	for (int pass = 0; pass < 2; pass++)
	{
		const char *ext = pass ? "wad" : "pak";
		for (int i = 0; i < list.numstrings; i++)
		{
			if (Q_stricmp(FS_FileExtension(list.strings[i]), ext))
				continue;
			if ((size_t)Q_snprintf(path, sizeof(path), "%s%s", dir, list.strings[i]) >= sizeof(path))
				continue;
			if (!FS_SysFileExists(path, false))
				continue; /* a directory named x.pak is not an archive */
			if (pass)
				FS_AddWad_Fullpath(path, NULL, false);
			else
				FS_AddPack_Fullpath(path, NULL, false, flags);
		}
	}
	stringlistfreecontents(&list);
}

void FS_AddGameDirectory(const char *dir, int flags)
{
	if (!dir)
		return;
	MsgDev(D_NOTE, "FS_AddGameDirectory( %s, %i )\n", dir, flags);

	if (FS_IsDownloadedPath(dir))
		flags |= SEARCHPATH_UNTRUSTED;
	if (!(flags & SEARCHPATH_NOWRITE))
		Q_strncpy(fs_gamedir, dir, sizeof(fs_gamedir));
	if (!(flags & SEARCHPATH_UNTRUSTED))
		MountArchives(dir, flags);

	searchpath_t *search = (searchpath_t *)Mem_Alloc(fs_mempool, sizeof(*search));
	Q_strncpy(search->filename, dir, sizeof(search->filename));
	search->flags = flags;
	search->next = fs_searchpaths;
	fs_searchpaths = search;
}

void FS_ClearSearchPath(void)
{
	while (fs_searchpaths)
	{
		searchpath_t *search = fs_searchpaths;
		fs_searchpaths = search->next;
		if (search->pack)
			FS_ClosePack(search->pack);
		if (search->wad)
			W_Close(search->wad);
		Mem_Free(search);
	}
	FreeCaseCache();
}

searchpath_t *FS_GetSearchPaths(void)
{
	return fs_searchpaths;
}

void FS_AllowDirectPaths(qboolean enable)
{
	fs_ext_path = enable;
}

/* --- lookups ------------------------------------------------------------------ */

/* a game-relative name from outside in checked form: '\\' turned, path check passed */
static qboolean PrepareName(const char *name, char *out, size_t outsize)
{
	size_t i;

	if (!name || !*name)
		return false;
	for (i = 0; name[i]; i++)
	{
		if (i + 1 >= outsize)
			return false;
		out[i] = name[i] == '\\' ? '/' : name[i];
	}
	out[i] = 0;
	return FS_CheckNastyPath(out, false) == 0;
}

static searchpath_t *FindDirect(const char *name, char *diskpath, size_t disksize)
{
	char path[FS_MAX_PATH];

	/* an absolute name is taken from the disk root, anything else from the root directory */
	memset(&fs_directpath, 0, sizeof(fs_directpath));
	if (name[0] == '/')
	{
		Q_strncpy(fs_directpath.filename, "/", sizeof(fs_directpath.filename));
		name++;
	}
	else
		Q_snprintf(fs_directpath.filename, sizeof(fs_directpath.filename), "%s/", fs_rootdir);
	if (!ResolvePath(fs_directpath.filename, name, path, sizeof(path), FS_KIND_FILE, false))
		return NULL;
	if (diskpath)
		Q_strncpy(diskpath, path, disksize);
	return &fs_directpath;
}

searchpath_t *FS_FindFileExt(const char *name, int *index, qboolean gamedironly, qboolean trusted, char *diskpath, size_t disksize)
{
	char fixed[FS_MAX_PATH], path[FS_MAX_PATH];

	if (index)
		*index = -1;
	if (!PrepareName(name, fixed, sizeof(fixed)))
		return NULL;
	/* the game directory holds downloaded/ too: a trusted name never reaches into it */
	if (trusted && FS_IsDownloadedPath(fixed))
		return NULL;

	for (searchpath_t *search = fs_searchpaths; search; search = search->next)
	{
		if (gamedironly && !(search->flags & SEARCHPATH_GAMEDIRONLY_MASK))
			continue;
		if (trusted && (search->flags & SEARCHPATH_UNTRUSTED))
			continue;

		int found = -1;
		if (search->pack)
			found = FS_FindPackEntry(search->pack, fixed);
		else if (search->wad)
			found = W_FindLumpByPath(search->wad, fixed);
		else if (ResolvePath(search->filename, fixed, path, sizeof(path), FS_KIND_FILE, false))
		{
			if (diskpath)
				Q_strncpy(diskpath, path, disksize);
			return search;
		}
		if (found >= 0)
		{
			if (index)
				*index = found;
			return search;
		}
	}

	if (fs_ext_path)
		return FindDirect(fixed, diskpath, disksize);
	return NULL;
}

searchpath_t *FS_FindFile(const char *name, int *index, qboolean gamedironly)
{
	return FS_FindFileExt(name, index, gamedironly, false, NULL, 0);
}

searchpath_t *FS_FindFileTrusted(const char *name, int *index, qboolean gamedironly)
{
	return FS_FindFileExt(name, index, gamedironly, true, NULL, 0);
}

qboolean FS_GameDirPath(const char *name, char *out, size_t outsize, qboolean forwrite)
{
	char fixed[FS_MAX_PATH];

	if (!PrepareName(name, fixed, sizeof(fixed)))
		return false;
	return ResolvePath(fs_gamedir, fixed, out, outsize, forwrite ? FS_KIND_FILE : FS_KIND_ANY, forwrite);
}

static file_t *OpenReadExt(const char *filename, const char *mode, qboolean gamedironly, qboolean trusted)
{
	char diskpath[FS_MAX_PATH];
	int index;
	searchpath_t *search = FS_FindFileExt(filename, &index, gamedironly, trusted, diskpath, sizeof(diskpath));

	if (!search)
		return NULL;
	if (search->pack)
		return FS_OpenPackedFile(search->pack, index);
	if (search->wad)
		return NULL; /* lumps are loaded whole, through FS_LoadFile */
	return FS_SysOpen(diskpath, mode);
}

file_t *FS_OpenReadFile(const char *filename, const char *mode, qboolean gamedironly)
{
	return OpenReadExt(filename, mode, gamedironly, false);
}

static file_t *OpenExt(const char *filepath, const char *mode, qboolean gamedironly, qboolean trusted)
{
	char path[FS_MAX_PATH];

	if (!filepath || !mode)
		return NULL;
	if (com.type != HOST_UNKNOWN)
	{
		/* "/config.cfg" and "//config.cfg" mean config.cfg; a third slash is refused later */
		if (*filepath == '/' || *filepath == '\\')
			filepath++;
		if (*filepath == '/' || *filepath == '\\')
			filepath++;
	}

	if (mode[0] == 'w' || mode[0] == 'a' || strchr(mode, '+'))
	{
		if (!FS_GameDirPath(filepath, path, sizeof(path), true))
			return NULL;
		FS_CreatePath(path);
		return FS_SysOpen(path, mode);
	}
	return OpenReadExt(filepath, mode, gamedironly, trusted);
}

file_t *FS_Open(const char *filepath, const char *mode, qboolean gamedironly)
{
	return OpenExt(filepath, mode, gamedironly, false);
}

file_t *FS_OpenTrusted(const char *filepath, const char *mode, qboolean gamedironly)
{
	return OpenExt(filepath, mode, gamedironly, true);
}

qboolean FS_FileExists(const char *filename, qboolean gamedironly)
{
	return FS_FindFileExt(filename, NULL, gamedironly, false, NULL, 0) ? true : false;
}

const char *FS_GetDiskPath(const char *name, qboolean gamedironly)
{
	static char diskpath[FS_MAX_PATH];
	int index;
	searchpath_t *search = FS_FindFileExt(name, &index, gamedironly, false, diskpath, sizeof(diskpath));

	if (!search || search->pack || search->wad)
		return NULL;
	return diskpath;
}

/* --- the wildcard search ------------------------------------------------------ */

#define SEARCH_SEPARATORS "/\\:"

/* appends text and each of its directory parts that match the pattern */
static void AppendWithParents(stringlist_t *list, const char *text, const char *pattern)
{
	char temp[FS_MAX_PATH];

	Q_strncpy(temp, text, sizeof(temp));
	while (temp[0])
	{
		if (matchpattern_with_separator(temp, pattern, true, SEARCH_SEPARATORS, false))
			stringlistappend(list, temp);
		char *cut = NULL;
		for (char *p = temp; *p; p++)
		{
			if (*p == '/' || *p == '\\' || *p == ':')
				cut = p;
		}
		if (cut)
			*cut = 0;
		else
			temp[0] = 0;
	}
}

static void SearchPack(stringlist_t *list, const pack_t *pack, const char *pattern)
{
	for (int i = 0; i < pack->numfiles; i++)
		AppendWithParents(list, pack->files[i].name, pattern);
}

static void SearchWad(stringlist_t *list, wfile_t *wad, const char *pattern)
{
	char dir[FS_MAX_PATH], wadname[FS_MAX_PATH], ownname[FS_MAX_PATH], lumppattern[FS_MAX_PATH], text[FS_MAX_PATH];
	int8_t type = W_TypeFromExt(pattern);

	if (type == TYP_NONE)
		return;
	dir[0] = wadname[0] = 0;
	FS_ExtractFilePath(pattern, dir);
	if (dir[0])
	{
		ownname[0] = 0;
		FS_FileBase(dir, wadname);
		FS_FileBase(wad->filename, ownname);
		if (Q_stricmp(wadname, ownname))
			return;
	}
	lumppattern[0] = 0;
	FS_FileBase(pattern, lumppattern);

	for (int i = 0; i < wad->numlumps; i++)
	{
		const dlumpinfo_t *lump = &wad->lumps[i];
		if (type != TYP_ANY && lump->type != type)
			continue;
		if (!matchpattern_with_separator(lump->name, lumppattern, true, SEARCH_SEPARATORS, false))
			continue;
		Q_snprintf(text, sizeof(text), "%s/%s", wadname, lump->name);
		FS_DefaultExtension(text, va(".%s", W_ExtFromType(lump->type)), sizeof(text));
		stringlistappend(list, text);
	}
}

static void SearchDirectory(stringlist_t *list, const searchpath_t *search, const char *basepath,
	const char *pattern, int caseinsensitive)
{
	char dirpath[FS_MAX_PATH], text[FS_MAX_PATH];
	stringlist_t dirlist;

	if (basepath[0])
	{
		if (!ResolvePath(search->filename, basepath, dirpath, sizeof(dirpath) - 1, FS_KIND_DIR, false))
			return;
		size_t len = strlen(dirpath);
		if (len && dirpath[len - 1] != '/')
			dirpath[len] = '/', dirpath[len + 1] = 0;
	}
	else
		Q_strncpy(dirpath, search->filename, sizeof(dirpath));

	stringlistinit(&dirlist);
	listdirectory(&dirlist, dirpath, caseinsensitive ? true : false);
	for (int i = 0; i < dirlist.numstrings; i++)
	{
		const char *name = dirlist.strings[i];
		if (!strcmp(name, ".") || !strcmp(name, ".."))
			continue;
		if ((size_t)Q_snprintf(text, sizeof(text), "%s%s", basepath, name) >= sizeof(text))
			continue;
		if (matchpattern_with_separator(text, pattern, caseinsensitive ? true : false, SEARCH_SEPARATORS, false))
			stringlistappend(list, text);
	}
	stringlistfreecontents(&dirlist);
}

/* one block: the record, the pointer array, then the texts in sorted order, each once */
static search_t *PackSearchResult(stringlist_t *list)
{
	size_t textsize = 0;
	int count = 0;

	FS_StableSort(list->strings, (size_t)list->numstrings, sizeof(char *), StringCompare);
	for (int i = 0; i < list->numstrings; i++)
	{
		if (i && !strcmp(list->strings[i], list->strings[i - 1]))
			continue;
		textsize += strlen(list->strings[i]) + 1;
		count++;
	}
	if (!count)
		return NULL;

	search_t *search = (search_t *)Mem_Alloc(fs_mempool, sizeof(search_t) + count * sizeof(char *) + textsize);
	search->numfilenames = count;
	search->filenames = (char **)(search + 1);
	search->filenamesbuffer = (char *)(search->filenames + count);

	char *text = search->filenamesbuffer;
	count = 0;
	for (int i = 0; i < list->numstrings; i++)
	{
		if (i && !strcmp(list->strings[i], list->strings[i - 1]))
			continue;
		size_t len = strlen(list->strings[i]) + 1;
		memcpy(text, list->strings[i], len);
		search->filenames[count++] = text;
		text += len;
	}
	return search;
}

static search_t *SearchExt(const char *pattern, int caseinsensitive, int gamedironly, qboolean trusted)
{
	char fixed[FS_MAX_PATH], basepath[FS_MAX_PATH];
	stringlist_t resultlist;

	if (!pattern || !*pattern)
		return NULL;
	if (pattern[0] == '.' || pattern[0] == '/' || pattern[0] == '\\' || pattern[0] == ':')
	{
		MsgDev(D_INFO, "FS_Search: don't use punctuation at the beginning of a search pattern!\n");
		return NULL;
	}
	if (Q_strlen(pattern) >= sizeof(fixed))
		return NULL;

	size_t i, baselen = 0;
	for (i = 0; pattern[i]; i++)
	{
		fixed[i] = pattern[i] == '\\' ? '/' : pattern[i];
		if (fixed[i] == '/' || fixed[i] == ':')
			baselen = i + 1;
	}
	fixed[i] = 0;
	memcpy(basepath, fixed, baselen);
	basepath[baselen] = 0;
	if (baselen && FS_CheckNastyPath(basepath, false))
		return NULL;
	if (trusted && FS_IsDownloadedPath(basepath))
		return NULL;

	stringlistinit(&resultlist);
	for (searchpath_t *search = fs_searchpaths; search; search = search->next)
	{
		if (gamedironly && !(search->flags & SEARCHPATH_GAMEDIRONLY_MASK))
			continue;
		if (trusted && (search->flags & SEARCHPATH_UNTRUSTED))
			continue;
		if (search->pack)
			SearchPack(&resultlist, search->pack, fixed);
		else if (search->wad)
			SearchWad(&resultlist, search->wad, fixed);
		else
			SearchDirectory(&resultlist, search, basepath, fixed, caseinsensitive);
	}

	search_t *result = PackSearchResult(&resultlist);
	stringlistfreecontents(&resultlist);
	return result;
}

search_t *FS_Search(const char *pattern, int caseinsensitive, int gamedironly)
{
	return SearchExt(pattern, caseinsensitive, gamedironly, false);
}

search_t *FS_SearchTrusted(const char *pattern, int caseinsensitive, int gamedironly)
{
	return SearchExt(pattern, caseinsensitive, gamedironly, true);
}

/* --- the game-logic library --------------------------------------------------- */

qboolean FS_CheckForCrypt(const char *dllname)
{
	byte key[4];

	if (!dllname || Q_stricmp(FS_FileExtension(dllname), "dll"))
		return false;
	file_t *f = FS_OpenTrusted(dllname, "rb", false);
	if (!f)
		return false;
	qboolean got = FS_Seek(f, 64, SEEK_SET) == 0 && FS_Read(f, key, 4) == 4;
	FS_Close(f);
	bytereader_t r;
	BR_Init(&r, key, sizeof(key));
	return got && BR_ReadU32(&r) == 0x12345678;
}

dll_user_t *FS_FindLibrary(const char *dllname, qboolean directpath)
{
	char dllpath[256], diskpath[FS_MAX_PATH];
	int index, i;

	if (!dllname || !*dllname)
		return NULL;

	const char *name = dllname;
	if (!Q_strnicmp(name, "..\\vudud\\", 9) || !Q_strnicmp(name, "../vudud/", 9))
		name += 9;

	fs_ext_path = directpath;
	for (i = 0; name[i] && i < (int)sizeof(dllpath) - 1; i++)
		dllpath[i] = name[i] == '\\' ? '/' : (char)FoldChar((unsigned char)name[i]);
	dllpath[i] = 0;
	FS_DefaultExtension(dllpath, ".so", sizeof(dllpath));

	/* the library is never taken from what peers sent */
	searchpath_t *search = FS_FindFileExt(dllpath, &index, false, true, diskpath, sizeof(diskpath));
	if (!search)
	{
		fs_ext_path = false;
		if (directpath)
			return NULL;
		Q_strncpy(dllpath, dllname, sizeof(dllpath));
		search = FS_FindFileExt(dllpath, &index, false, true, diskpath, sizeof(diskpath));
		if (!search)
			return NULL;
	}

	dll_user_t *hInst = (dll_user_t *)Mem_Alloc(com.mempool, sizeof(dll_user_t));
	Q_strncpy(hInst->dllName, dllname, sizeof(hInst->dllName));
	Q_strncpy(hInst->shortPath, dllpath, sizeof(hInst->shortPath));
	hInst->encrypted = FS_CheckForCrypt(dllpath);
	if (index < 0 && !hInst->encrypted)
	{
		Q_strncpy(hInst->fullPath, diskpath, sizeof(hInst->fullPath));
		hInst->custom_loader = false;
	}
	else
	{
		Q_strncpy(hInst->fullPath, dllpath, sizeof(hInst->fullPath));
		hInst->custom_loader = true;
	}
	fs_ext_path = false;
	return hInst;
}

/* --------------------------------------------------------- string lists --- */

#define STRINGLIST_GROW 4096

void stringlistinit(stringlist_t *list)
{
	memset(list, 0, sizeof(*list));
}

void stringlistappend(stringlist_t *list, const char *text)
{
	size_t textlen;

	if (list->numstrings >= list->maxstrings)
	{
		char **old = list->strings;

		list->maxstrings += STRINGLIST_GROW;
		list->strings = (char **)Mem_Alloc(fs_mempool, (size_t)list->maxstrings * sizeof(char *));
		if (list->numstrings)
			memcpy(list->strings, old, (size_t)list->numstrings * sizeof(char *));
		if (old)
			Mem_Free(old);
	}

	textlen = Q_strlen(text) + 1;
	list->strings[list->numstrings] = (char *)Mem_Alloc(fs_mempool, textlen);
	memcpy(list->strings[list->numstrings], text, textlen);
	list->numstrings++;
}

void stringlistsort(stringlist_t *list)
{
	/* exchange sort; strcmp compares bytes as unsigned values */
	for (int i = 0; i < list->numstrings - 1; i++)
	{
		for (int j = i + 1; j < list->numstrings; j++)
		{
			if (strcmp(list->strings[i], list->strings[j]) > 0)
			{
				char *swap = list->strings[i];
				list->strings[i] = list->strings[j];
				list->strings[j] = swap;
			}
		}
	}
}

void stringlistfreecontents(stringlist_t *list)
{
	for (int i = 0; i < list->numstrings; i++)
	{
		if (list->strings[i])
			Mem_Free(list->strings[i]);
	}
	if (list->strings)
		Mem_Free(list->strings);

	list->numstrings = 0;
	list->maxstrings = 0;
	list->strings = NULL;
}

void listdirectory(stringlist_t *list, const char *path, qboolean lowercase)
{
	char dirname[4096];
	const char *prefix;
	const char *sep;
	size_t prefixlen;
	qboolean found;
	DIR *dir;
	struct dirent *ent;

	if (!list || !path)
		return;

	/* "%s*": path is a directory text ending in '/' or a name prefix inside one */
	sep = Q_strrchr(path, '/');
	if (sep)
	{
		size_t dirlen = (size_t)(sep - path) + 1;
		if (dirlen >= sizeof(dirname))
			return;
		memcpy(dirname, path, dirlen);
		dirname[dirlen] = '\0';
		prefix = sep + 1;
	}
	else
	{
		Q_strncpy(dirname, "./", sizeof(dirname));
		prefix = path;
	}
	prefixlen = Q_strlen(prefix);

	dir = opendir(dirname);
	if (!dir)
		return;

	found = false;
	while ((ent = readdir(dir)) != NULL)
	{
		if (prefixlen && strncmp(ent->d_name, prefix, prefixlen))
			continue;
		stringlistappend(list, ent->d_name);
		found = true;
	}
	closedir(dir);

	if (!lowercase || !found)
		return;

	for (int i = 0; i < list->numstrings; i++)
	{
		for (char *p = list->strings[i]; *p; p++)
			*p = (char)Q_tolower(*p);
	}
}
