/*
 * fs_pak.cpp - the PAK archive reader and its mount on the search paths.
 * The directory is outside input: every entry kept lies inside the file, and
 * the entries are sorted once at mount time (stably, so repeated names keep
 * their directory order) for the binary search of every lookup.
 */
#include "filesystem.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "byteread.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#define PAK_HEADER_SIZE 12
#define PAK_ENTRY_SIZE  64
#define PAK_NAME_SIZE   56

static int PackEntryCompare(const void *a, const void *b)
{
	return FS_NameCompare(((const packfile_t *)a)->name, ((const packfile_t *)b)->name);
}

static pack_t *PackFail(int handle, int code, int *error)
{
	if (handle >= 0)
		close(handle);
	if (error)
		*error = code;
	return NULL;
}

pack_t *FS_LoadPackPAK(const char *packfile, int *error)
{
	byte header[PAK_HEADER_SIZE];

	int handle = FS_SysFileExists(packfile, false) ? open(packfile, O_RDONLY | O_CLOEXEC) : -1;
	if (handle < 0)
	{
		MsgDev(D_NOTE, "%s couldn't open\n", packfile);
		return PackFail(handle, PAK_LOAD_COULDNT_OPEN, error);
	}
	if (FS_SysRead(handle, header, sizeof(header)) != (fs_offset_t)sizeof(header))
	{
		MsgDev(D_NOTE, "%s: file less then header size\n", packfile);
		return PackFail(handle, PAK_LOAD_CORRUPTED, error);
	}
	bytereader_t hr;
	BR_Init(&hr, header, sizeof(header));
	const byte *ident = BR_ReadPointer(&hr, 4);
	if (memcmp(ident, "PACK", 4))
	{
		MsgDev(D_NOTE, "%s is not a packfile. Ignored.\n", packfile);
		return PackFail(handle, PAK_LOAD_BAD_HEADER, error);
	}

	int32_t dirofs = BR_ReadS32(&hr);
	int32_t dirlen = BR_ReadS32(&hr);
	if (dirlen % PAK_ENTRY_SIZE)
	{
		MsgDev(D_ERROR, "%s has an invalid directory size. Ignored.\n", packfile);
		return PackFail(handle, PAK_LOAD_BAD_FOLDERS, error);
	}
	uint32_t numpackfiles = (uint32_t)dirlen / PAK_ENTRY_SIZE; /* a negative dirlen counts as huge */
	if (numpackfiles > MAX_FILES_IN_PACK)
	{
		MsgDev(D_ERROR, "%s has too many files ( %i ). Ignored.\n", packfile, (int)numpackfiles);
		return PackFail(handle, PAK_LOAD_TOO_MANY_FILES, error);
	}
	if (numpackfiles == 0)
	{
		MsgDev(D_NOTE, "%s has no files. Ignored.\n", packfile);
		return PackFail(handle, PAK_LOAD_NO_FILES, error);
	}

	fs_offset_t filesize = FS_SysFileLength(handle);
	if (dirofs < 0 || (fs_offset_t)dirofs + dirlen > filesize)
	{
		MsgDev(D_NOTE, "%s is an incomplete PAK, not loading\n", packfile);
		return PackFail(handle, PAK_LOAD_CORRUPTED, error);
	}
	byte *dir = (byte *)Mem_Alloc(fs_mempool, (size_t)dirlen);
	if (!FS_SysReadAt(handle, dirofs, dir, dirlen))
	{
		Mem_Free(dir);
		MsgDev(D_NOTE, "%s is an incomplete PAK, not loading\n", packfile);
		return PackFail(handle, PAK_LOAD_CORRUPTED, error);
	}

	pack_t *pack = (pack_t *)Mem_Alloc(fs_mempool, sizeof(*pack));
	Q_strncpy(pack->filename, packfile, sizeof(pack->filename));
	pack->handle = handle;
	pack->filetime = FS_SysFileTime(packfile);
	pack->files = (packfile_t *)Mem_Alloc(fs_mempool, numpackfiles * sizeof(packfile_t));

	bytereader_t dr;
	BR_Init(&dr, dir, (size_t)dirlen);
	for (uint32_t i = 0; i < numpackfiles; i++)
	{
		packfile_t *pf = &pack->files[pack->numfiles];
		BR_ReadName(&dr, PAK_NAME_SIZE, pf->name, sizeof(pf->name)); /* at most 55 characters are used */
		/* names asked for have '/' separators; an archive written with '\\' would be unreachable */
		for (char *c = pf->name; *c; c++)
		{
			if (*c == '\\')
				*c = '/';
		}
		fs_offset_t filepos = BR_ReadS32(&dr);
		fs_offset_t filelen = BR_ReadS32(&dr);
		if (filepos < 0 || filelen < 0 || filepos + filelen > filesize)
		{
			MsgDev(D_WARN, "%s: entry %s has an invalid offset or size. Skipped.\n", packfile, pf->name);
			continue;
		}
		pf->offset = filepos;
		pf->realsize = filelen;
		pack->numfiles++;
	}
	Mem_Free(dir);

	FS_StableSort(pack->files, (size_t)pack->numfiles, sizeof(packfile_t), PackEntryCompare);
	for (int i = 1; i < pack->numfiles; i++)
	{
		if (!FS_NameCompare(pack->files[i - 1].name, pack->files[i].name))
			MsgDev(D_NOTE, "Package %s contains the file %s several times\n", packfile, pack->files[i].name);
	}

	MsgDev(D_NOTE, "Adding packfile: %s (%i files)\n", packfile, pack->numfiles);
	if (error)
		*error = PAK_LOAD_OK;
	return pack;
}

/*
 * Binary search in FS_NameCompare order. Every entry between two that share
 * their first k folded characters with name shares them too, so a probe
 * starts comparing past the shorter of the two bounds' common prefixes: the
 * probes and the answer are those of a plain search, the long shared
 * directory parts of the names are read only once.
 */
int FS_FindPackEntry(const pack_t *pack, const char *name)
{
	int left = 0, right = pack->numfiles - 1;
	size_t sameleft = 0, sameright = 0; /* prefix shared with files[left - 1], files[right + 1] */

	while (left <= right)
	{
		int middle = left + (right - left) / 2;
		size_t k = sameleft < sameright ? sameleft : sameright;
		const char *entry = pack->files[middle].name;
		int ca, cb;

		for (;; k++)
		{
			ca = (unsigned char)entry[k];
			cb = (unsigned char)name[k];
			if (ca >= 'a' && ca <= 'z')
				ca -= 'a' - 'A';
			if (cb >= 'a' && cb <= 'z')
				cb -= 'a' - 'A';
			if (ca != cb)
				break;
			if (!ca)
				return middle;
		}
		if (ca > cb)
		{
			right = middle - 1;
			sameright = k;
		}
		else
		{
			left = middle + 1;
			sameleft = k;
		}
	}
	return -1;
}

void FS_ClosePack(pack_t *pack)
{
	if (!pack)
		return;
	close(pack->handle);
	Mem_Free(pack->files);
	Mem_Free(pack);
}

/* puts a new archive entry on the search paths: at the front, or with
   keep_plain_dirs in front of the first archive of its kind, after the
   leading entries that hold none */
void FS_InsertArchivePath(searchpath_t *search, qboolean keep_plain_dirs)
{
	searchpath_t **link = &fs_searchpaths;

	if (keep_plain_dirs)
	{
		while (*link && !(search->pack ? (*link)->pack != NULL : (*link)->wad != NULL))
			link = &(*link)->next;
	}
	search->next = *link;
	*link = search;
}

qboolean FS_ArchiveMounted(const char *path, qboolean wad, qboolean *already_loaded)
{
	qboolean mounted = false;

	for (searchpath_t *search = fs_searchpaths; search && !mounted; search = search->next)
	{
		const char *name = wad ? (search->wad ? search->wad->filename : NULL) : (search->pack ? search->pack->filename : NULL);
		mounted = name && !Q_stricmp(name, path);
	}
	if (already_loaded)
		*already_loaded = mounted;
	return mounted;
}

qboolean FS_AddPack_Fullpath(const char *pakfile, qboolean *already_loaded, qboolean keep_plain_dirs, int flags)
{
	int errorcode;

	if (FS_ArchiveMounted(pakfile, false, already_loaded))
		return true;

	if (Q_stricmp(FS_FileExtension(pakfile), "pak"))
	{
		MsgDev(D_ERROR, "\"%s\" does not have a pack extension\n", pakfile);
		MsgDev(D_ERROR, "FS_AddPack_Fullpath: unable to load pak \"%s\"\n", pakfile);
		return false;
	}
	if (FS_IsDownloadedPath(pakfile))
	{
		MsgDev(D_ERROR, "FS_AddPack_Fullpath: %s lies in downloaded/, not mounted\n", pakfile);
		return false;
	}

	pack_t *pak = FS_LoadPackPAK(pakfile, &errorcode);
	if (!pak)
	{
		if (errorcode != PAK_LOAD_NO_FILES)
			MsgDev(D_ERROR, "FS_AddPack_Fullpath: unable to load pak \"%s\"\n", pakfile);
		return false;
	}

	searchpath_t *search = (searchpath_t *)Mem_Alloc(fs_mempool, sizeof(*search));
	search->pack = pak;
	search->flags = flags;
	FS_InsertArchivePath(search, keep_plain_dirs);
	return true;
}
