/*
 * fs_init.cpp - start and stop of the file system: the list of known games
 * (SI.games, fixed from FS_Init to FS_Shutdown), the choice of the active
 * game, the rebuild of its search paths, and the file-system commands.
 * The search-path list, archives and lookups themselves live in fs_search.cpp.
 */
#include "fs_gameinfo.h"
#include "com_state.h"
#include "crtlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "filesystem.h"
#include "fs_helpers.h"
#include <sys/stat.h>

char gs_basedir[4096];
char fs_basedir[4096];
char fs_rootdir[256];
char fs_rodir[256];

static void (*s_decalinit)(void);

static const fs_api_t g_fsapi = {
	FS_API_VERSION,
	FS_Open,
	FS_Close,
	FS_Tell,
	FS_Seek,
	FS_Read,
	FS_Write,
	FS_VPrintf,
	FS_Getc,
	FS_Eof,
	FS_CreatePath,
	FS_AddGameDirectory,
	FS_Search,
	FS_FileSize,
	FS_FileTime,
	FS_GetDiskPath,
	FS_FindFile,
	FS_GetSearchPaths,
	FS_AddPack_Fullpath,
	Msg,
	FSAPI_MemAlloc,
	_Mem_Free,
};

static qboolean FSI_SkipListedName(const char *name)
{
	if (!Q_strcmp(name, "."))
		return true;
	return !Q_strcmp(name, "..") && !fs_ext_path;
}

/* a folder of the root that may hold a game; what peers sent never describes one */
static qboolean FSI_CanBeGame(const char *name)
{
	return !FSI_SkipListedName(name) && FS_SysFolderExists(name) && !FS_IsDownloadedPath(name);
}

/* gives every folder of the read-only root a writable twin in the root */
static void FSI_MirrorReadOnlyRoot(void)
{
	stringlist_t dirs;
	char path[8192];
	int i;

	stringlistinit(&dirs);
	Q_snprintf(path, sizeof(path), "%s/", fs_rodir);
	listdirectory(&dirs, path, false);
	stringlistsort(&dirs);

	for (i = 0; i < dirs.numstrings; i++)
	{
		const char *name = dirs.strings[i];

		if (FSI_SkipListedName(name))
			continue;
		Q_snprintf(path, sizeof(path), "%s/%s", fs_rodir, name);
		/* a failure passes silently: the folder just isn't mirrored */
		if (FS_SysFolderExists(path) && !FS_SysFolderExists(name) && mkdir(name, 0777) == 0)
			FS_InvalidateCaseCache();
	}
	stringlistfreecontents(&dirs);
}

/* finds the start-up folder among the root's folders, falling back to the default */
static void FSI_ChooseStartupGame(stringlist_t *dirs)
{
	qboolean found = false, module_found = false;
	int i;

	for (i = 0; i < dirs->numstrings; i++)
	{
		const char *name = dirs->strings[i];

		if (!FSI_CanBeGame(name))
			continue;
		if (!Q_stricmp(name, gs_basedir))
			found = true;
		if (!Q_stricmp(name, SI.ModuleName))
			module_found = true;
	}

	if (found)
		return;
	MsgDev(D_INFO, "FS_Init: game directory \"%s\" not exist\n", gs_basedir);
	if (module_found)
		Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));
}

static void FSI_ScanGames(stringlist_t *dirs)
{
	int i;

	for (i = 0; i < dirs->numstrings && SI.numgames < MAX_MODS; i++)
	{
		const char *name = dirs->strings[i];

		if (!FSI_CanBeGame(name))
			continue;
		if (!SI.games[SI.numgames])
			SI.games[SI.numgames] = (gameinfo_t *)Mem_Alloc(fs_mempool, sizeof(gameinfo_t));
		if (FS_ParseGameInfo(name, SI.games[SI.numgames]))
			SI.numgames++; /* a slot that proved no game is used again */
	}
}

void FS_Init(void)
{
	stringlist_t dirs;
	size_t len;

	fs_mempool = Mem_AllocPool("FileSystem Pool");

	len = Q_strlen(fs_basedir);
	if (len && fs_basedir[len - 1] != '/' && fs_basedir[len - 1] != '\\')
		Q_strncat(fs_basedir, "/", sizeof(fs_basedir));

	fs_searchpaths = NULL;

	Cmd_AddCommand("fs_rescan", FS_Rescan_f, "rescan filesystem search paths");
	Cmd_AddCommand("fs_path", FS_Path_f, "show filesystem search paths");
	Cmd_AddCommand("fs_clearpaths", FS_ClearPaths_f, "clear filesystem search paths");
	Cmd_AddCommand("crc32", FS_Crc32_f, "print crc32 of for file");
	Cmd_AddCommand("md5", FS_MD5_f, "print md5 of for file");

	if (fs_rodir[0] && !Q_stricmp(fs_rodir, fs_rootdir))
		Sys_Error("RoDir and default rootdir can't point to same directory!");

	/* names on a case-sensitive disk are matched ignoring case unless asked not to */
	FS_SetCaseSensitive(Sys_CheckParm("-casesensitive") != 0);

	if (com.type != HOST_UNKNOWN)
	{
		SI.numgames = 0;
		if (!Sys_GetParmFromCmdLine("-game", gs_basedir))
			Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));

		if (FS_CheckNastyPath(gs_basedir, true))
		{
			MsgDev(D_ERROR, "FS_Init: invalid game directory \"%s\"\n", gs_basedir);
			Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));
		}

		if (fs_rodir[0])
			FSI_MirrorReadOnlyRoot();

		stringlistinit(&dirs);
		listdirectory(&dirs, "./", false);
		stringlistsort(&dirs);
		MsgDev(D_NOTE, "%d gamedirs found\n", dirs.numstrings);

		FSI_ChooseStartupGame(&dirs);
		FS_AddGameDirectory("./", 0);
		FSI_ScanGames(&dirs);
		stringlistfreecontents(&dirs);
	}

	MsgDev(D_NOTE, "FS_Init: done\n");
}

void FS_LoadGameInfo(const char *rootfolder)
{
	int i;

	FS_AllowDirectPaths(false);
	if (rootfolder)
		Q_strncpy(gs_basedir, rootfolder, sizeof(gs_basedir));
	MsgDev(D_NOTE, "FS_LoadGameInfo( %s )\n", gs_basedir);

	FS_ClearSearchPath();

	SI.GameInfo = NULL;
	for (i = 0; i < SI.numgames; i++)
	{
		if (!Q_stricmp(SI.games[i]->gamefolder, gs_basedir))
		{
			SI.GameInfo = SI.games[i];
			break;
		}
	}
	if (!SI.GameInfo)
	{
		Sys_Error("Couldn't find game directory '%s'\n", gs_basedir);
		return; /* only while another fatal error is being handled */
	}

	/* this server loads the Linux build of the game library */
	if (!Sys_GetParmFromCmdLine("-dll", SI.gamedll))
		Q_strncpy(SI.gamedll, SI.GameInfo->game_dll_linux, sizeof(SI.gamedll));
	if (!Sys_GetParmFromCmdLine("-clientlib", SI.clientlib))
		Q_strncpy(SI.clientlib, SI.GameInfo->client_lib, sizeof(SI.clientlib));

	FS_Rescan();
	if (s_decalinit)
		s_decalinit();
}

void FS_SetDecalInitHook(void (*hook)(void))
{
	s_decalinit = hook;
}

void FS_Shutdown(void)
{
	int i;

	for (i = 0; i < SI.numgames; i++)
	{
		if (SI.games[i])
			Mem_Free(SI.games[i]);
	}
	memset(&SI, 0, sizeof(SI));

	FS_ClearSearchPath();
	if (fs_mempool)
		Mem_FreePool(&fs_mempool);
}

static gameinfo_t *FSI_FindGame(const char *dir, int *index)
{
	int i;

	for (i = 0; i < SI.numgames; i++)
	{
		if (!Q_strnicmp(SI.games[i]->gamefolder, dir, sizeof(SI.games[i]->gamefolder)))
		{
			*index = i;
			return SI.games[i];
		}
	}
	return NULL;
}

/* the read-only copy, then the folder (for the active game downloaded/, it and custom/) */
static void FSI_MountGameFolders(const char *dir, int flags)
{
	static char path[8192]; /* the host thread only */

	if (fs_rodir[0])
	{
		int roflags = (flags & ~(SEARCHPATH_NOWRITE | SEARCHPATH_GAMEDIR)) | SEARCHPATH_NOWRITE;
		if (flags & SEARCHPATH_GAMEDIR)
			roflags |= SEARCHPATH_RODIR;
		Q_snprintf(path, sizeof(path), "%s/%s/", fs_rodir, dir);
		FS_AddGameDirectory(path, roflags);
	}

	if (!(flags & SEARCHPATH_GAMEDIR))
	{
		Q_snprintf(path, sizeof(path), "%s%s/", fs_basedir, dir);
		FS_AddGameDirectory(path, flags);
		return;
	}

	/* searched in the reverse order: custom/, the game, then downloaded/ */
	Q_snprintf(path, sizeof(path), "%s%s/downloaded/", fs_basedir, dir);
	FS_AddGameDirectory(path, SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
	Q_snprintf(path, sizeof(path), "%s%s/", fs_basedir, dir);
	FS_AddGameDirectory(path, flags);
	Q_snprintf(path, sizeof(path), "%s%s/custom/", fs_basedir, dir);
	FS_AddGameDirectory(path, SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
}

/*
 * A known game is marked once its folders are mounted (or being mounted), so
 * a base game shared by the fallback and the base chain, or a cycle of base
 * games, is mounted once. The chain of base games is walked first and then
 * mounted from its far end, so that every game is searched before its base.
 * Each step marks another game, so the walk ends within numgames + 1 steps,
 * and nothing of it grows the stack however long the chain is.
 */
void FS_AddGameHierarchy(const char *dir, int flags)
{
	static const char *chain[MAX_MODS + 1]; /* the host thread only */
	int count = 0;

	if (SI.GameInfo)
		SI.GameInfo->added = true;

	while (dir && dir[0] && count < MAX_MODS + 1)
	{
		int stepflags = count ? flags & ~SEARCHPATH_GAMEDIR : flags;
		int index = -1;
		gameinfo_t *gi = FSI_FindGame(dir, &index);
		qboolean active;

		if (!gi)
		{
			chain[count++] = dir; /* no description: the folder alone */
			break;
		}

		active = gi == SI.GameInfo && (stepflags & SEARCHPATH_GAMEDIR);
		MsgDev(D_NOTE, "FS_AddGameHierarchy: %d %s %s\n", index, gi->gamefolder, gi->basedir);
		if (gi->added && !active)
			break; /* already in the list, and so is its base */
		gi->added = true;
		chain[count++] = gi->gamefolder; /* the folder's name as it is on disk */
		if (active || !Q_stricmp(gi->basedir, gi->gamefolder))
			break; /* the active game's base was mounted before it */
		dir = gi->basedir;
	}

	while (count > 0)
	{
		count--;
		FSI_MountGameFolders(chain[count], count ? flags & ~SEARCHPATH_GAMEDIR : flags);
	}
}

void FS_Rescan(void)
{
	gameinfo_t *gi = SI.GameInfo;
	int i;

	MsgDev(D_NOTE, "FS_Rescan( %s )\n", gi ? gi->title : "");
	FS_ClearSearchPath();
	if (!gi)
		return;

	/* the hierarchy walk mounts a base game only while it is unmarked */
	for (i = 0; i < SI.numgames; i++)
		SI.games[i]->added = false;

	if (Q_stricmp(gi->basedir, gi->gamefolder))
		FS_AddGameHierarchy(gi->basedir, 0);
	if (Q_stricmp(gi->falldir, gi->basedir) && Q_stricmp(gi->falldir, gi->gamefolder))
		FS_AddGameHierarchy(gi->falldir, 0);
	FS_AddGameHierarchy(gi->gamefolder, SEARCHPATH_GAMEDIR);
}

void FS_Rescan_f(void)
{
	FS_Rescan();
}

void FS_ClearPaths_f(void)
{
	FS_ClearSearchPath();
}

void FS_Path_f(void)
{
	char line[FS_MAX_PATH + 64];
	searchpath_t *s;

	Msg("Current search path:\n");
	for (s = fs_searchpaths; s; s = s->next)
	{
		/* one Msg per line: the console stamps each piece it is given */
		if (s->pack)
			Q_snprintf(line, sizeof(line), "%s (%i files)", s->pack->filename, s->pack->numfiles);
		else if (s->wad)
			Q_snprintf(line, sizeof(line), "%s (%i files)", s->wad->filename, s->wad->numlumps);
		else
			Q_snprintf(line, sizeof(line), "%s", s->filename);

		if (s->flags & SEARCHPATH_RODIR)
			Q_strncat(line, " ^2rodir^7", sizeof(line));
		if (s->flags & SEARCHPATH_GAMEDIR)
			Q_strncat(line, " ^2gamedir^7", sizeof(line));
		if (s->flags & SEARCHPATH_CUSTOM)
			Q_strncat(line, " ^2custom^7", sizeof(line));
		Msg("%s\n", line);
	}
}

void FS_Crc32_f(void)
{
	dword crc;

	if (Cmd_Argc() != 2)
	{
		Msg("Use crc32 <path>\n");
		return;
	}
	if (CRC32_File(&crc, Cmd_Argv(1)))
		Msg("0x%x\n", crc);
}

void FS_MD5_f(void)
{
	byte digest[16];
	char hex[33];
	int i;

	if (Cmd_Argc() != 2)
	{
		Msg("Use md5 <path>\n");
		return;
	}
	if (!MD5_HashFile(digest, Cmd_Argv(1), NULL))
		return;
	for (i = 0; i < 16; i++)
		Q_snprintf(hex + i * 2, 3, "%02hhx", digest[i]);
	Msg("%s\n", hex);
}

void *FSAPI_MemAlloc(size_t size, const char *filename, int fileline)
{
	return _Mem_Alloc(fs_mempool, size, filename, fileline);
}

int FS_GetAPI(fs_api_t *g_api)
{
	if (!g_api)
		return 1;
	*g_api = g_fsapi;
	return 0;
}
