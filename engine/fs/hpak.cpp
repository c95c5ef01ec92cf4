/*
 * hpak.cpp - the HPAK archive: the checked readers of header and directory,
 * the validator, the lookups by digest and position, the writers (create,
 * add, remove through a ".hp2" copy), the queue and the console commands.
 * Every field of a file is read through the byte reader, every entry checked
 * against the file, and data is served only when it matches its digest. The
 * file records are written field by field; their links are zeros.
 */
#include "hpak.h"
#include "byteread.h"
#include "com_state.h"
#include "crclib.h"
#include "crtlib.h"
#include "host_error.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"

#include <stdio.h>
#include <string.h>

// SourceDigest reads a file source in pieces of this size into a stack buffer, so checking a large
// lump needs no allocation.
#define HPAK_COPY_CHUNK 4096

// Lumps waiting to be written, newest first. A node owns its name and data blocks: HPAK_AddToQueue
// allocates them and HPAK_FlushHostQueue frees them. Lookups by digest search this list before
// they open the archive.
hpak_t *hpak_queue;

// NULL until HPAK_Init has run, which is why HPAK_CheckSize tests the pointer before the value.
static convar_t *hpk_maxsize;

/* what was wrong with an archive's header or directory */
typedef enum
{
	ARCHIVE_OK = 0,
	ARCHIVE_IDENT,    /* not "HPAK" (or shorter than a header) */
	ARCHIVE_VERSION,  /* not version 1 */
	ARCHIVE_COUNT,    /* a count outside 1..MAX_HPAK_ENTRIES */
	ARCHIVE_DIRECTORY /* the directory does not lie inside the file */
} archivecheck_t;

// Indexed by the type number stored in the file, so the order is part of the format: 0 is "sound",
// 6 is "map".
static const char *const s_typenames[] = { "sound", "skin", "model", "decal", "generic", "event", "map" };

const char *HPAK_TypeFromIndex(int type)
{
	// The type comes from the file unchecked, so a value such as -1 or 7 must not reach the table.
	// It shares the name of type 4.
	if (type < 0 || type >= (int)(sizeof(s_typenames) / sizeof(s_typenames[0])))
		return "generic";
	return s_typenames[type];
}

/* "custom", "custom.hpk" and "custom.xyz" all name "custom.hpk" */
static void ArchiveName(const char *name, const char *extension, char *out, size_t size)
{
	// The old extension has to go first, since a default extension is only added to a name without
	// one: "custom.xyz" becomes "custom", then "custom.hpk". The writers pass ".hp2" to name their
	// working copy.
	Q_strncpy(out, name, size);
	FS_StripExtension(out);
	FS_DefaultExtension(out, extension, size);
}

static const char *DigestText(const byte *digest)
{
	// Room for 32 hex digits and the NUL. The buffer is shared by all calls, so a result lasts
	// only until the next one, and two calls in one message would print the same digest twice.
	static char text[33];
	// Each step writes two digits and a NUL; the next pair overwrites that NUL, and the last one
	// ends the string.
	for (int i = 0; i < 16; i++)
		Q_snprintf(text + i * 2, 3, "%02x", digest[i]);
	return text;
}

/* --- reading ---------------------------------------------------------------- */

static void ReadResource(bytereader_t *r, resource_t *res)
{
	// Clearing the record leaves its links NULL, because the file's link fields are skipped below
	// and never stored in memory.
	memset(res, 0, sizeof(*res));
	BR_ReadName(r, MAX_RESOURCE_NAME, res->szFileName, sizeof(res->szFileName)); /* at most 63 characters */
	res->type = (resourcetype_t)BR_ReadS32(r);
	res->nIndex = BR_ReadS32(r);
	// The directory entry has a size of its own, and that is the one the readers check and read
	// by. This one is only shown in listings and passed on to callers.
	res->nDownloadSize = BR_ReadS32(r);
	res->ucFlags = BR_ReadU8(r);
	BR_ReadBytes(r, res->rgucMD5_hash, sizeof(res->rgucMD5_hash));
	res->playernum = BR_ReadU8(r);
	BR_ReadBytes(r, res->rguc_reserved, sizeof(res->rguc_reserved));
	BR_Skip(r, 2 + 4 + 4); /* alignment and the two links: nothing in the file */
}

static archivecheck_t ReadHeader(file_t *f, hpak_header_t *header)
{
	byte raw[HPAK_HEADER_SIZE];
	bytereader_t r;

	// Rewinding makes the result independent of where the caller left the file. Afterwards the
	// position is just past the header.
	FS_Seek(f, 0, SEEK_SET);
	fs_offset_t got = FS_Read(f, raw, sizeof(raw));
	// A short file gives the reader only the bytes it really has. A negative result counts as
	// none, because cast to size_t it would turn into a huge length.
	BR_Init(&r, raw, got > 0 ? (size_t)got : 0);
	header->ident = BR_ReadS32(&r);
	header->version = BR_ReadS32(&r);
	// The offset is stored without a check here, as ReadDirectory tests it against the file
	// length. All three fields are filled in even when the header is refused, so a message can
	// show the bad version.
	header->seek = BR_ReadS32(&r);
	if (header->ident != IDHPAKHEADER)
		return ARCHIVE_IDENT;
	if (header->version != IDHPAK_VERSION)
		return ARCHIVE_VERSION;
	return ARCHIVE_OK;
}

/*
 * The directory at header->seek into dir (a block of the host pool, which
 * the caller frees with FreeDirectory); *count is the count as stored. The
 * directory must lie after the header and inside the file; the entries are
 * not checked here, each user checks what it reads.
 */
static archivecheck_t ReadDirectory(file_t *f, const hpak_header_t *header, hpak_container_t *dir, uint32_t *count)
{
	const fs_offset_t length = FS_FileLength(f);
	byte raw[4];

	// Cleared before the first return, so a caller may use dir->count and call FreeDirectory even
	// after a refusal. HPAK_AddLump relies on both.
	dir->count = 0;
	dir->dirs = NULL;
	*count = 0;
	// The lower bound also rejects a negative offset; the 4 is the count word, which must fit
	// before it can be read.
	if (header->seek < HPAK_HEADER_SIZE || (fs_offset_t)header->seek + 4 > length)
		return ARCHIVE_DIRECTORY;
	if (FS_Seek(f, header->seek, SEEK_SET) != 0 || FS_Read(f, raw, sizeof(raw)) != (fs_offset_t)sizeof(raw))
		return ARCHIVE_DIRECTORY;

	*count = BR_LoadLE32(raw);
	// The count is unsigned, so a stored -1 reads as 4294967295 and fails the upper bound. On
	// refusal *count keeps the bad value for the message while dir->count stays 0.
	if (*count < 1 || *count > MAX_HPAK_ENTRIES)
		return ARCHIVE_COUNT;
	// The count is already in range here, which bounds the product. An entry is the 136-byte
	// resource plus offset and size, 144 bytes, so two entries need 288.
	const fs_offset_t bytes = (fs_offset_t)*count * HPAK_ENTRY_SIZE;
	// Tested before the allocation, so a small file that claims many entries cannot make the host
	// reserve memory for them.
	if ((fs_offset_t)header->seek + 4 + bytes > length)
		return ARCHIVE_DIRECTORY;

	// The raw table is a temporary block: the layout in the file differs from hpak_dir_t in
	// memory, so each entry is decoded field by field into a second block.
	byte *table = (byte *)Mem_Alloc(com.mempool, (size_t)bytes);
	if (FS_Read(f, table, (size_t)bytes) != bytes)
	{
		Mem_Free(table);
		return ARCHIVE_DIRECTORY;
	}

	bytereader_t r;
	BR_Init(&r, table, (size_t)bytes);
	dir->dirs = (hpak_dir_t *)Mem_Alloc(com.mempool, *count * sizeof(hpak_dir_t));
	for (uint32_t i = 0; i < *count; i++)
	{
		ReadResource(&r, &dir->dirs[i].DirectoryResource);
		dir->dirs[i].seek = BR_ReadS32(&r);
		dir->dirs[i].size = BR_ReadS32(&r);
	}
	// Set only once every entry is decoded, so a nonzero count means that dirs is complete.
	dir->count = (int)*count;
	Mem_Free(table);
	return ARCHIVE_OK;
}

static void FreeDirectory(hpak_container_t *dir)
{
	// Works on an empty directory, and on one already freed, because both fields are reset
	// afterwards.
	if (dir->dirs)
		Mem_Free(dir->dirs);
	dir->dirs = NULL;
	dir->count = 0;
}

/* the entry's data is size bytes that lie inside the file */
static qboolean LumpInFile(const hpak_dir_t *entry, fs_offset_t length)
{
	// An entry may end exactly at the end of the file: with length 1000, offset 900 and size 100
	// pass while size 101 fails. Size 0 passes too, so readers that need data refuse it
	// themselves.
	return entry->seek >= 0 && entry->size >= 0 && (fs_offset_t)entry->seek + entry->size <= length;
}

/* every lump is copied when an archive is rewritten */
static qboolean AllLumpsInFile(const hpak_container_t *dir, fs_offset_t length)
{
	// One bad entry fails the whole directory, even if it is the one about to be removed.
	for (int i = 0; i < dir->count; i++)
	{
		if (!LumpInFile(&dir->dirs[i], length))
			return false;
	}
	return true;
}

/* the entry's data in a new block of the host pool, or NULL when it cannot be read */
static byte *ReadLump(file_t *f, const hpak_dir_t *entry)
{
	// The caller must have passed the entry through LumpInFile, which rules out negative sizes.
	// The one-byte minimum gives an empty lump a real block, so NULL means only a failed read. The
	// caller frees the block.
	byte *data = (byte *)Mem_Alloc(com.mempool, entry->size > 0 ? (size_t)entry->size : 1);

	if (FS_Seek(f, entry->seek, SEEK_SET) != 0 || FS_Read(f, data, (size_t)entry->size) != entry->size)
	{
		Mem_Free(data);
		return NULL;
	}
	return data;
}

static void Digest(const byte *data, int size, byte digest[16])
{
	MD5Context_t ctx;

	MD5Init(&ctx);
	// Empty input is hashed without touching data, giving the digest of zero bytes.
	if (size > 0)
		MD5Update(&ctx, data, (dword)size);
	MD5Final(digest, &ctx);
}

static qboolean MatchesDigest(const byte *data, int size, const byte *want)
{
	byte digest[16];

	Digest(data, size, digest);
	return !memcmp(digest, want, sizeof(digest));
}

/* the digest of a lump's source: size bytes of data, or of f from its position, which is kept */
static void SourceDigest(const byte *data, file_t *f, int size, byte digest[16])
{
	// Data in memory takes precedence and f is then not read. WriteLumpData chooses in the same
	// order, so the bytes checked are the bytes written.
	if (data)
	{
		Digest(data, size, digest);
		return;
	}

	MD5Context_t ctx;
	byte chunk[HPAK_COPY_CHUNK];
	// The writers hash the source first and copy it from the same file afterwards. Without going
	// back to this position the copy would begin where the hashing ended.
	const fs_offset_t start = FS_Tell(f);

	MD5Init(&ctx);
	for (int left = size; left > 0;)
	{
		// The last read is cut to what is left, so bytes after the lump stay out of the digest:
		// 10000 bytes are read as 4096, 4096 and 1808.
		fs_offset_t got = FS_Read(f, chunk, left < HPAK_COPY_CHUNK ? (size_t)left : sizeof(chunk));
		if (got <= 0)
			break; /* a short source gives a digest that cannot match */
		MD5Update(&ctx, chunk, (dword)got);
		left -= (int)got;
	}
	MD5Final(digest, &ctx);
	FS_Seek(f, start, SEEK_SET);
}

qboolean HPAK_FindResource(const hpak_container_t *hpk, const byte *inHash, resource_t *pRes)
{
	if (!hpk || !inHash)
		return false;
	// Compares only the digests stored in the directory; the lump data is not looked at. When two
	// entries share a digest, the first one wins.
	for (int i = 0; i < hpk->count; i++)
	{
		if (memcmp(hpk->dirs[i].DirectoryResource.rgucMD5_hash, inHash, 16))
			continue;
		// pRes may be NULL when the caller only asks whether the digest is present, as both
		// rewriting functions do.
		if (pRes)
			*pRes = hpk->dirs[i].DirectoryResource;
		return true;
	}
	return false;
}

/* the first queued lump of archive filename with that digest; "custom" and
   "custom.hpk" are one archive here as they are on disk */
static hpak_t *FindQueued(const char *filename, const byte *hash)
{
	// Queue nodes keep the name as the caller gave it, so both sides are brought to the same form
	// before the comparison, which ignores case.
	char want[MAX_STRING], queued[MAX_STRING];

	ArchiveName(filename, ".hpk", want, sizeof(want));
	for (hpak_t *p = hpak_queue; p; p = p->next)
	{
		ArchiveName(p->name, ".hpk", queued, sizeof(queued));
		if (!Q_stricmp(queued, want) && !memcmp(p->HpakResource.rgucMD5_hash, hash, 16))
			return p;
	}
	return NULL;
}

/*
 * Opens an archive for a reader and reads its directory; the messages name
 * the reader. False (the file closed) when it is missing, which is silent, or
 * when its header or directory is refused.
 */
static qboolean OpenForReader(const char *func, const char *filename, file_t **out, hpak_container_t *dir)
{
	char name[MAX_STRING];
	hpak_header_t header;
	uint32_t count;

	ArchiveName(filename, ".hpk", name, sizeof(name));
	file_t *f = FS_Open(name, "rb", false);
	if (!f)
		return false;

	archivecheck_t check = ReadHeader(f, &header);
	// A refused header skips this call and leaves count and dir unset. That is sound because count
	// is printed only for ARCHIVE_COUNT, a result that comes from ReadDirectory alone.
	if (check == ARCHIVE_OK)
		check = ReadDirectory(f, &header, dir, &count);
	switch (check)
	{
	case ARCHIVE_OK:
		*out = f;
		// From here the caller owns both the open file and the directory, and must release them
		// with FS_Close and FreeDirectory.
		return true;
	case ARCHIVE_IDENT:
		MsgDev(D_ERROR, "%s: %s it's not a HPK file.\n", func, name);
		break;
	case ARCHIVE_VERSION:
		MsgDev(D_ERROR, "%s: %s has invalid version (%i should be %i).\n", func, name, header.version, IDHPAK_VERSION);
		break;
	case ARCHIVE_COUNT:
		MsgDev(D_ERROR, "%s: %s has too many lumps %u.\n", func, name, count);
		break;
	case ARCHIVE_DIRECTORY:
		MsgDev(D_ERROR, "%s: %s has a directory outside the file.\n", func, name);
		break;
	}
	// Only the file needs closing, as ReadDirectory leaves no block behind when it refuses.
	FS_Close(f);
	return false;
}

// Looks for the lump in the queue first and then in the archive, and recomputes the digest of the
// bytes found before serving them. The caller gets its own block from the host pool and must free
// it. With a NULL buffer the lump is still read and checked, so the result tells whether it could
// be served.
qboolean HPAK_GetDataPointer(const char *filename, resource_t *pResource, byte **buffer, int *size)
{
	hpak_container_t dir;
	file_t *f;

	// The outputs are cleared before the arguments are tested, so every failing return leaves NULL
	// and 0.
	if (buffer)
		*buffer = NULL;
	if (size)
		*size = 0;
	if (!filename || !filename[0] || !pResource)
		return false;

	const byte *hash = pResource->rgucMD5_hash;
	// A queued lump may not be in the archive yet, so the queue has to be asked before the disk.
	hpak_t *queued = FindQueued(filename, hash);
	if (queued)
	{
		// A match in the queue settles the lookup either way: if its data fails the check, the
		// archive is not searched.
		if (!MatchesDigest((const byte *)queued->data, (int)queued->size, hash))
		{
			MsgDev(D_ERROR, "HPAK_GetDataPointer: queued lump %.63s has invalid checksum.\n", queued->HpakResource.szFileName);
			return false;
		}
		if (buffer)
		{
			*buffer = (byte *)Mem_Alloc(com.mempool, queued->size ? queued->size : 1);
			memcpy(*buffer, queued->data, queued->size);
		}
		if (size)
			*size = (int)queued->size;
		return true;
	}

	if (!OpenForReader("HPAK_GetDataPointer", filename, &f, &dir))
		return false;

	qboolean served = false;
	for (int i = 0; i < dir.count; i++)
	{
		const hpak_dir_t *entry = &dir.dirs[i];
		if (memcmp(entry->DirectoryResource.rgucMD5_hash, hash, 16))
			continue;

		// The tests below run in a fixed order: the size range limits the allocation, the position
		// check makes the read possible, and the digest is computed last from the bytes actually
		// read.
		byte *data = NULL;
		if (entry->size < 1 || entry->size > MAX_HPAK_ADD)
			MsgDev(D_ERROR, "HPAK_GetDataPointer: lump %i of %s has invalid size %s.\n", i, filename, Q_pretifymem(entry->size, 2));
		else if (!LumpInFile(entry, FS_FileLength(f)) || !(data = ReadLump(f, entry)))
			MsgDev(D_ERROR, "HPAK_GetDataPointer: lump %i of %s lies outside the file.\n", i, filename);
		else if (!MatchesDigest(data, entry->size, hash))
			MsgDev(D_ERROR, "HPAK_GetDataPointer: lump %i of %s has invalid checksum.\n", i, filename);
		else
		{
			served = true;
			if (size)
				*size = entry->size;
			if (buffer)
			{
				*buffer = data;
				// The block now belongs to the caller; clearing the pointer keeps the clean-up
				// below from freeing it.
				data = NULL;
			}
		}
		// Reached with a block when the digest did not match, or when the caller wanted no data.
		if (data)
			Mem_Free(data);
		break; /* the first entry with the digest decides */
	}

	FreeDirectory(&dir);
	FS_Close(f);
	return served;
}

// Returns the description of a lump without reading its data, so a hit does not prove that the
// lump is intact. HPAK_GetDataPointer makes that check.
qboolean HPAK_ResourceForHash(const char *filename, const byte *inHash, resource_t *pRes)
{
	hpak_container_t dir;
	file_t *f;

	if (!filename || !filename[0] || !inHash)
		return false;

	hpak_t *queued = FindQueued(filename, inHash);
	if (queued)
	{
		if (pRes)
			*pRes = queued->HpakResource;
		return true;
	}

	if (!OpenForReader("HPAK_ResourceForHash", filename, &f, &dir))
		return false;
	qboolean found = HPAK_FindResource(&dir, inHash, pRes);
	FreeDirectory(&dir);
	FS_Close(f);
	return found;
}

qboolean HPAK_ResourceForIndex(const char *filename, int index, resource_t *pRes)
{
	hpak_container_t dir;
	file_t *f;

	if (!filename || !filename[0] || !pRes)
		return false;
	if (!OpenForReader("HPAK_ResourceForIndex", filename, &f, &dir))
		return false;

	// Indices count from 1, as in the listing: 1 means dirs[0], and 0 is refused. Only the archive
	// on disk is numbered; queued lumps have no index.
	qboolean found = index >= 1 && index <= dir.count;
	if (found)
		*pRes = dir.dirs[index - 1].DirectoryResource;
	else
	{
		char name[MAX_STRING];
		ArchiveName(filename, ".hpk", name, sizeof(name));
		MsgDev(D_ERROR, "HPAK_ResourceForIndex: %s, lump with index %i doesn't exist.\n", name, index);
	}
	FreeDirectory(&dir);
	FS_Close(f);
	return found;
}

/* --- validation ----------------------------------------------------------------- */

qboolean HPAK_Validate(const char *filename, qboolean quiet)
{
	char name[MAX_STRING];
	hpak_header_t header;
	hpak_container_t dir;
	uint32_t count;

	// The quiet mode is the check made by the engine: pending lumps are written first so that they
	// are covered too, and the first bad checksum ends it with false. The other mode is the
	// operator's listing, which goes on past bad checksums and prints "failed" without changing
	// the result.
	if (quiet)
		HPAK_FlushHostQueue();
	// A missing name, like a missing file below, counts as valid: there is no archive that could
	// be damaged.
	if (!filename || !filename[0])
		return true;

	ArchiveName(filename, ".hpk", name, sizeof(name));
	file_t *f = FS_Open(name, "rb", false);
	if (!f)
	{
		MsgDev(D_INFO, "Couldn't find %s.\n", name);
		return true;
	}
	if (!quiet)
		MsgDev(D_INFO, "Validating %s\n", name);

	archivecheck_t check = ReadHeader(f, &header);
	if (check == ARCHIVE_OK)
		check = ReadDirectory(f, &header, &dir, &count);
	if (check != ARCHIVE_OK)
	{
		if (check == ARCHIVE_IDENT || check == ARCHIVE_VERSION)
			MsgDev(D_ERROR, "HPAK_ValidatePak: %s does not have a valid HPAK header.\n", name);
		else if (check == ARCHIVE_COUNT)
			MsgDev(D_ERROR, "HPAK_ValidatePak: %s has too many lumps %u.\n", name, count);
		else
			MsgDev(D_ERROR, "HPAK_ValidatePak: %s has a directory outside the file.\n", name);
		FS_Close(f);
		return false;
	}

	if (!quiet)
	{
		MsgDev(D_INFO, "# of Entries:  %i\n", dir.count);
		MsgDev(D_INFO, "# Type Size FileName : MD5 Hash\n");
	}

	qboolean valid = true;
	for (int i = 0; i < dir.count; i++)
	{
		const hpak_dir_t *entry = &dir.dirs[i];
		const resource_t *res = &entry->DirectoryResource;

		// A bad size or position ends the loop in both modes. The upper limit here is
		// MAX_HPAK_VALID, separate from the MAX_HPAK_ADD limit used for adding and serving.
		if (entry->size < 1 || entry->size > MAX_HPAK_VALID)
		{
			MsgDev(D_ERROR, "HPAK_ValidatePak: lump %i has invalid size %s\n", i, Q_pretifymem(entry->size, 2));
			valid = false;
			break;
		}
		byte *data = LumpInFile(entry, FS_FileLength(f)) ? ReadLump(f, entry) : NULL;
		if (!data)
		{
			MsgDev(D_ERROR, "HPAK_ValidatePak: lump %i lies outside the file.\n", i);
			valid = false;
			break;
		}

		MsgDev(D_INFO, "%i:      %s %s %.63s:   ", i, HPAK_TypeFromIndex(res->type), Q_pretifymem(res->nDownloadSize, 2), res->szFileName);
		// The result is kept in a variable so that the block can be freed once, ahead of the
		// branches that leave the loop.
		const qboolean matches = MatchesDigest(data, entry->size, res->rgucMD5_hash);
		Mem_Free(data);
		if (matches)
		{
			if (!quiet)
				MsgDev(D_INFO, "OK\n");
		}
		else if (!quiet)
			MsgDev(D_INFO, "failed\n");
		else
		{
			MsgDev(D_ERROR, "HPAK_ValidatePak: %s has invalid checksum.\n", name);
			valid = false;
			break;
		}
	}

	FreeDirectory(&dir);
	FS_Close(f);
	return valid;
}

qboolean HPAK_ValidatePak(const char *filename)
{
	return HPAK_Validate(filename, true);
}

void HPAK_CheckIntegrity(const char *filename)
{
	char name[MAX_STRING];

	if (!filename || !filename[0])
		return;
	ArchiveName(filename, ".hpk", name, sizeof(name));
	// The result is dropped, so damage shows only in the messages. The quiet mode also flushes the
	// queue as a side effect.
	HPAK_Validate(name, true);
}

void HPAK_CheckSize(const char *filename)
{
	char name[MAX_STRING];

	if (!hpk_maxsize || hpk_maxsize->value <= 0.0f || !filename || !filename[0])
		return;
	ArchiveName(filename, ".hpk", name, sizeof(name));
	const fs_offset_t size = FS_FileSize(name, false);
	// The limit is in millions of bytes: a value of 4 allows 4000000, and one byte more is
	// reported. Nothing is deleted or shortened.
	if ((double)size > (double)hpk_maxsize->value * 1000000.0)
		MsgDev(D_ERROR, "HPAK_CheckSize: %s is too large.\n", filename);
}

/* --- writing ---------------------------------------------------------------------- */

/* the 136 bytes of a resource record: the name up to its NUL (at most 63
   characters, zero-padded), the fields, zeros for alignment and links */
static void PutResource(byte *out, const resource_t *res)
{
	// Zeroing first supplies the padding after the name and the last ten bytes, 126 to 135, which
	// are the alignment and links that ReadResource skips.
	memset(out, 0, HPAK_RESOURCE_SIZE);
	size_t len = 0;
	// Stops at 63 characters even if the name has no NUL, so byte 63 of the record stays zero.
	while (len < MAX_RESOURCE_NAME - 1 && res->szFileName[len])
		len++;
	memcpy(out, res->szFileName, len);
	// These offsets must stay in step with the order of reads in ReadResource: three 32-bit values
	// from 64, flags at 76, the digest at 77 to 92, playernum at 93 and the reserved bytes from
	// 94.
	BR_PutLE32(out + 64, (uint32_t)res->type);
	BR_PutLE32(out + 68, (uint32_t)res->nIndex);
	BR_PutLE32(out + 72, (uint32_t)res->nDownloadSize);
	out[76] = res->ucFlags;
	memcpy(out + 77, res->rgucMD5_hash, sizeof(res->rgucMD5_hash));
	out[93] = res->playernum;
	memcpy(out + 94, res->rguc_reserved, sizeof(res->rguc_reserved));
}

static void WriteHeader(file_t *f, const hpak_header_t *header)
{
	byte raw[HPAK_HEADER_SIZE];

	BR_PutLE32(raw, (uint32_t)header->ident);
	BR_PutLE32(raw + 4, (uint32_t)header->version);
	BR_PutLE32(raw + 8, (uint32_t)header->seek);
	FS_Write(f, raw, sizeof(raw));
}

/* the count and the entries, at f's position */
static void WriteDirectory(file_t *f, const hpak_container_t *dir)
{
	// Four bytes for the count and 144 for each entry, so two entries make a block of 292 bytes.
	const size_t bytes = 4 + (size_t)dir->count * HPAK_ENTRY_SIZE;
	byte *table = (byte *)Mem_Alloc(com.mempool, bytes);

	BR_PutLE32(table, (uint32_t)dir->count);
	for (int i = 0; i < dir->count; i++)
	{
		byte *out = table + 4 + (size_t)i * HPAK_ENTRY_SIZE;
		PutResource(out, &dir->dirs[i].DirectoryResource);
		BR_PutLE32(out + HPAK_RESOURCE_SIZE, (uint32_t)dir->dirs[i].seek);
		BR_PutLE32(out + HPAK_RESOURCE_SIZE + 4, (uint32_t)dir->dirs[i].size);
	}
	FS_Write(f, table, bytes);
	Mem_Free(table);
}

static void WriteLumpData(file_t *out, const byte *data, file_t *f, int size)
{
	if (data)
		FS_Write(out, data, (size_t)size);
	else
		HPAK_FileCopy(out, f, size);
}

static hpak_dir_t NewEntry(const resource_t *res, int seek)
{
	hpak_dir_t entry;

	memset(&entry, 0, sizeof(entry));
	entry.DirectoryResource = *res;
	// The links belong to whatever list the caller keeps the resource in, and must not be carried
	// into a copy.
	entry.DirectoryResource.pNext = entry.DirectoryResource.pPrev = NULL;
	entry.seek = seek;
	entry.size = res->nDownloadSize;
	return entry;
}

void HPAK_FileCopy(file_t *pOutput, file_t *pInput, int fileSize)
{
	FS_FileCopy(pOutput, pInput, fileSize); /* chunks of at most 4096 bytes */
}

void HPAK_CreatePak(const char *filename, resource_t *DirEnt, byte *data, file_t *f)
{
	char name[MAX_STRING];
	byte digest[16];

	if (!filename || !filename[0])
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: NULL name\n");
		return;
	}
	// Refuses two sources and also none: the comparisons are equal both when each pointer is set
	// and when each is NULL.
	if ((data != NULL) == (f != NULL))
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: too many sources, please leave one.\n");
		return;
	}
	if (!DirEnt)
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: invalid lump\n");
		return;
	}
	if (DirEnt->nDownloadSize < 1 || DirEnt->nDownloadSize > MAX_HPAK_ADD)
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: invalid size %s\n", Q_pretifymem(DirEnt->nDownloadSize, 2));
		return;
	}

	ArchiveName(filename, ".hpk", name, sizeof(name));
	MsgDev(D_INFO, "creating HPAK %s.\n", name);
	file_t *out = FS_Open(name, "wb", false);
	if (!out)
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: can't write %s.\n", name);
		return;
	}

	SourceDigest(data, f, DirEnt->nDownloadSize, digest);
	if (memcmp(digest, DirEnt->rgucMD5_hash, sizeof(digest)))
	{
		MsgDev(D_ERROR, "HPAK_CreatePak: bad checksum for %s. Ignored\n", name);
		FS_Close(out);
		return;
	}

	// The directory offset is not known until the lump is written, so a header with 0 holds the
	// place and is written over at the end.
	hpak_header_t header = { IDHPAKHEADER, IDHPAK_VERSION, 0 };
	WriteHeader(out, &header);
	WriteLumpData(out, data, f, DirEnt->nDownloadSize);
	// The directory starts where the lump ends: a 1000-byte lump after the 12-byte header puts it
	// at 1012.
	header.seek = (int)FS_Tell(out);

	// The only lump begins directly after the header, so its offset is the header size.
	hpak_dir_t entry = NewEntry(DirEnt, HPAK_HEADER_SIZE);
	hpak_container_t dir = { 1, &entry };
	WriteDirectory(out, &dir);
	FS_Seek(out, 0, SEEK_SET);
	WriteHeader(out, &header);
	FS_Close(out);
}

// Copies the name, the resource and the data, so the caller may release its own as soon as this
// returns. The digest is not checked here: HPAK_AddLump does so before queueing, and again when
// the lump is flushed.
void HPAK_AddToQueue(const char *name, resource_t *DirEnt, byte *data, file_t *f)
{
	if (!data && !f)
	{
		Host_Error("HPAK_AddToQueue: data == NULL.\n");
		return; /* during shutdown Host_Error returns */
	}
	if (!name || !DirEnt || DirEnt->nDownloadSize < 0 || DirEnt->nDownloadSize > MAX_HPAK_ADD)
	{
		MsgDev(D_ERROR, "HPAK_AddToQueue: invalid lump\n");
		return;
	}

	hpak_t *p = (hpak_t *)Mem_Alloc(com.mempool, sizeof(hpak_t));
	p->name = copystring(name);
	p->HpakResource = *DirEnt;
	p->HpakResource.pNext = p->HpakResource.pPrev = NULL;
	p->size = (size_t)DirEnt->nDownloadSize;
	p->data = Mem_Alloc(com.mempool, p->size ? p->size : 1);
	if (data)
		memcpy(p->data, data, p->size);
	else
		FS_Read(f, p->data, p->size);
	// Pushed at the head, so FindQueued meets the newest lump first and a flush writes the newest
	// first.
	p->next = hpak_queue;
	hpak_queue = p;
}

void HPAK_FlushHostQueue(void)
{
	while (hpak_queue)
	{
		hpak_t *p = hpak_queue;
		// Unlinked before the write, so the node is already off the list while HPAK_AddLump runs.
		hpak_queue = p->next;
		// The first argument must be false, or the lump would go back into the queue and this loop
		// would not end. A lump that is refused is freed like the others and not tried again.
		HPAK_AddLump(false, p->name, &p->HpakResource, (byte *)p->data, NULL);
		Mem_Free(p->name);
		Mem_Free(p->data);
		Mem_Free(p);
	}
}

// Checks the lump against its digest, then queues it, creates the archive, or adds to an existing
// one. An existing archive is copied to a ".hp2" file, where the new lump takes the place of the
// old directory and a longer directory follows. The copy replaces the original only at the end.
void HPAK_AddLump(qboolean add_to_queue, const char *name, resource_t *DirEnt, byte *data, file_t *f)
{
	char srcname[MAX_STRING], dstname[MAX_STRING];
	byte digest[16];
	hpak_header_t header;
	hpak_container_t olddir, newdir;
	uint32_t count;

	if (!name || !name[0])
	{
		MsgDev(D_ERROR, "HPAK_AddLump: NULL name\n");
		return;
	}
	if (!DirEnt)
	{
		MsgDev(D_ERROR, "HPAK_AddLump: invalid lump\n");
		return;
	}
	if (!data && !f)
	{
		MsgDev(D_ERROR, "HPAK_AddLump: missing lump data\n");
		return;
	}
	if (DirEnt->nDownloadSize < MIN_HPAK_ADD || DirEnt->nDownloadSize > MAX_HPAK_ADD)
	{
		MsgDev(D_ERROR, "HPAK_AddLump: invalid size %s\n", Q_pretifymem(DirEnt->nDownloadSize, 2));
		return;
	}

	SourceDigest(data, f, DirEnt->nDownloadSize, digest);
	if (memcmp(digest, DirEnt->rgucMD5_hash, sizeof(digest)))
	{
		MsgDev(D_ERROR, "HPAK_AddLump: bad checksum for %.63s. Ignored\n", DirEnt->szFileName);
		return;
	}

	// Queueing comes after the digest check, so a bad lump is refused at once and not at the next
	// flush.
	if (add_to_queue)
	{
		HPAK_AddToQueue(name, DirEnt, data, f);
		return;
	}

	ArchiveName(name, ".hpk", srcname, sizeof(srcname));
	file_t *in = FS_Open(srcname, "rb", false);
	if (!in)
	{
		HPAK_CreatePak(name, DirEnt, data, data ? NULL : f); /* one source: data before f */
		HPAK_CheckSize(name);
		return;
	}

	ArchiveName(name, ".hp2", dstname, sizeof(dstname));
	file_t *out = FS_Open(dstname, "w+b", false);
	if (!out)
	{
		MsgDev(D_ERROR, "HPAK_AddLump: couldn't open %s.\n", dstname);
		FS_Close(in);
		return;
	}

	/* the header is tested whole: an archive of something else is never rewritten */
	if (ReadHeader(in, &header) != ARCHIVE_OK)
	{
		MsgDev(D_ERROR, "HPAK_AddLump: %s does not have a valid header.\n", srcname);
		FS_Close(in);
		FS_Close(out);
		return;
	}

	/* every byte keeps its offset; the old directory is overwritten below */
	FS_Seek(in, 0, SEEK_SET);
	HPAK_FileCopy(out, in, (int)FS_FileLength(in));

	const fs_offset_t oldlength = FS_FileLength(in);
	archivecheck_t check = ReadDirectory(in, &header, &olddir, &count);
	// The original is no longer needed: its lumps are in the copy and its entries are in olddir.
	FS_Close(in);
	/* offsets are 32-bit: the copy and what is written after it must stay below 2 GB */
	const fs_offset_t newend = oldlength + DirEnt->nDownloadSize + 4 + (fs_offset_t)(olddir.count + 1) * HPAK_ENTRY_SIZE;
	// Cleared only when every test below passes, so all refusals share one clean-up.
	qboolean refused = true;
	if (check == ARCHIVE_DIRECTORY)
		MsgDev(D_ERROR, "HPAK_AddLump: %s has a directory outside the file.\n", srcname);
	else if (check != ARCHIVE_OK || olddir.count >= MAX_HPAK_ENTRIES)
		MsgDev(D_ERROR, "HPAK_AddLump: %s contain too many lumps.\n", srcname);
	else if (newend > INT32_MAX)
		MsgDev(D_ERROR, "HPAK_AddLump: %s is too large.\n", srcname);
	else if (HPAK_FindResource(&olddir, DirEnt->rgucMD5_hash, NULL))
		MsgDev(D_ERROR, "HPAK_AddLump: Couldn't add the lump %.63s: already exist.\n", DirEnt->szFileName);
	else
		refused = false;
	if (refused)
	{
		FreeDirectory(&olddir);
		FS_Close(out);
		return;
	}

	/* descending digests: the new entry goes before the first smaller one */
	newdir.count = olddir.count + 1;
	newdir.dirs = (hpak_dir_t *)Mem_Alloc(com.mempool, (size_t)newdir.count * sizeof(hpak_dir_t));
	int at = 0;
	// Equal digests cannot occur, since a lump already present was refused above. With first bytes
	// 90, 50, 20 in the archive and 60 to add, the loop stops at 1 and the order becomes 90, 60,
	// 50, 20.
	while (at < olddir.count && memcmp(olddir.dirs[at].DirectoryResource.rgucMD5_hash, DirEnt->rgucMD5_hash, 16) >= 0)
		at++;
	memcpy(newdir.dirs, olddir.dirs, (size_t)at * sizeof(hpak_dir_t));
	// The lump starts where the old directory stood, so the existing entries keep their offsets.
	// This needs header.seek before it is changed below.
	newdir.dirs[at] = NewEntry(DirEnt, header.seek);
	memcpy(newdir.dirs + at + 1, olddir.dirs + at, (size_t)(olddir.count - at) * sizeof(hpak_dir_t));

	FS_Seek(out, header.seek, SEEK_SET);
	WriteLumpData(out, data, f, DirEnt->nDownloadSize);
	// With the old directory at 1012 and a 500-byte lump, the new directory begins at 1512.
	header.seek = (int)FS_Tell(out);
	WriteDirectory(out, &newdir);
	FreeDirectory(&olddir);
	FreeDirectory(&newdir);

	FS_Seek(out, 0, SEEK_SET);
	// Until this write the copied header still gives the old offset, where the new lump now lies.
	WriteHeader(out, &header);
	FS_Close(out);
	// Both files are closed by now, and the original is deleted first so that its name is free for
	// the rename.
	FS_Delete(srcname);
	FS_Rename(dstname, srcname);
	HPAK_CheckSize(name);
}

// Rebuilds the archive in a ".hp2" file from the lumps that stay, packed one after another, then
// puts it in place of the original. The lump is chosen by digest alone; the name in resource
// serves only for messages.
void HPAK_RemoveLump(const char *name, resource_t *resource)
{
	char srcname[MAX_STRING], dstname[MAX_STRING];
	hpak_header_t header;
	hpak_container_t olddir, newdir;
	uint32_t count;

	if (!name || !name[0] || !resource)
		return;
	// Pending lumps are written first, so one that is still queued can be found here and does not
	// come back with a later flush.
	HPAK_FlushHostQueue();

	ArchiveName(name, ".hpk", srcname, sizeof(srcname));
	file_t *in = FS_Open(srcname, "rb", false);
	if (!in)
	{
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s couldn't open.\n", srcname);
		return;
	}
	ArchiveName(name, ".hp2", dstname, sizeof(dstname));
	file_t *out = FS_Open(dstname, "w+b", false);
	if (!out)
	{
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s couldn't open.\n", dstname);
		FS_Close(in);
		return;
	}

	archivecheck_t check = ReadHeader(in, &header);
	// Serves to move out past the header, so that FS_Tell gives the right offset for the first
	// lump. The final header replaces it below.
	WriteHeader(out, &header);
	// ReadDirectory, which would clear these, is skipped when the header is bad, yet the refusal
	// path still calls FreeDirectory.
	olddir.count = 0;
	olddir.dirs = NULL;
	if (check == ARCHIVE_OK)
		check = ReadDirectory(in, &header, &olddir, &count);

	// The tests go from the file's structure to the request. The last lump cannot be removed,
	// because a directory with a count of 0 would be refused by ReadDirectory.
	qboolean refused = true;
	if (check == ARCHIVE_IDENT || check == ARCHIVE_VERSION)
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s has invalid header.\n", srcname);
	else if (check == ARCHIVE_COUNT)
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s has invalid number of lumps.\n", srcname);
	else if (check == ARCHIVE_DIRECTORY)
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s has a directory outside the file.\n", srcname);
	else if (olddir.count == 1)
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s only has one element, so it's not deleted.\n", srcname);
	else if (!HPAK_FindResource(&olddir, resource->rgucMD5_hash, NULL))
		MsgDev(D_ERROR, "HPAK_RemoveLump: Couldn't find the lump %.63s in hpak %s.\n", resource->szFileName, srcname);
	else if (!AllLumpsInFile(&olddir, FS_FileLength(in)))
		MsgDev(D_ERROR, "HPAK_RemoveLump: %s has a lump outside the file.\n", srcname);
	else
		refused = false;
	if (refused)
	{
		FreeDirectory(&olddir);
		FS_Close(in);
		FS_Close(out);
		FS_Delete(dstname);
		return;
	}

	MsgDev(D_INFO, "Removing lump %.63s from %s.\n", resource->szFileName, srcname);

	newdir.count = 0;
	// Sized for the old count, an upper bound, since at least one entry is known to be left out.
	newdir.dirs = (hpak_dir_t *)Mem_Alloc(com.mempool, (size_t)olddir.count * sizeof(hpak_dir_t));
	for (int i = 0; i < olddir.count; i++)
	{
		const hpak_dir_t *entry = &olddir.dirs[i];
		// Every entry with this digest is dropped, so duplicates go together.
		if (!memcmp(entry->DirectoryResource.rgucMD5_hash, resource->rgucMD5_hash, 16))
			continue;
		hpak_dir_t *kept = &newdir.dirs[newdir.count++];
		*kept = *entry;
		// Recorded before the copy moves the position. With lumps of 100, 50 and 30 bytes at 12,
		// 112 and 162, removing the second puts the third at 112 and the directory at 142.
		kept->seek = (int)FS_Tell(out);
		// Seeking for each entry is needed because the directory is ordered by digest, not by
		// position in the file.
		FS_Seek(in, entry->seek, SEEK_SET);
		HPAK_FileCopy(out, in, entry->size);
	}

	header.seek = (int)FS_Tell(out);
	WriteDirectory(out, &newdir);
	FS_Seek(out, 0, SEEK_SET);
	WriteHeader(out, &header);
	FreeDirectory(&olddir);
	FreeDirectory(&newdir);
	FS_Close(in);
	FS_Close(out);
	FS_Delete(srcname);
	FS_Rename(dstname, srcname);
}

/* --- console commands -------------------------------------------------------------- */

void HPAK_Validate_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: hpkval <filename>\n");
		return;
	}
	HPAK_Validate(Cmd_Argv(1), false);
}

/* an archive's directory for the operator commands; false with a message */
static qboolean OpenForCommand(const char *func, const char *filename, char *name, size_t size, file_t **out, hpak_container_t *dir)
{
	ArchiveName(filename, ".hpk", name, size);
	// OpenForReader is silent about a missing file, so the operator is told here.
	if (!FS_FileExists(name, false))
	{
		Msg("Couldn't find %s.\n", name);
		return false;
	}
	return OpenForReader(func, filename, out, dir);
}

void HPAK_List_f(void)
{
	char name[MAX_STRING];
	hpak_container_t dir;
	file_t *f;

	if (Cmd_Argc() != 2)
	{
		Msg("Usage: hpklist <filename>\n");
		return;
	}
	if (!OpenForCommand("HPAK_List_f", Cmd_Argv(1), name, sizeof(name), &f, &dir))
		return;

	Msg("Contents of %s:\n", name);
	Msg("# of Entries:  %i\n", dir.count);
	Msg("# Type Size FileName : MD5 Hash\n");
	for (int i = 0; i < dir.count; i++)
	{
		const resource_t *res = &dir.dirs[i].DirectoryResource;
		// Printed from 1, the numbering that hpkremove and hpkextract expect.
		Msg("%i:      %s %s %.63s:   %s\n", i + 1, HPAK_TypeFromIndex(res->type), Q_pretifymem(res->nDownloadSize, 2),
			res->szFileName, DigestText(res->rgucMD5_hash));
	}
	FreeDirectory(&dir);
	FS_Close(f);
}

void HPAK_Remove_f(void)
{
	resource_t res;

	if (Cmd_Argc() != 3 || !Q_isdigit(Cmd_Argv(2)))
	{
		Msg("Usage: hpkremove <filename> <index>\n");
		return;
	}
	// The index is turned into a digest before anything changes. HPAK_RemoveLump flushes the
	// queue, which can insert entries and shift the indices, but the digest still finds the lump
	// that was asked for.
	if (HPAK_ResourceForIndex(Cmd_Argv(1), Q_atoi(Cmd_Argv(2)), &res))
		HPAK_RemoveLump(Cmd_Argv(1), &res);
}

/* the extension of a lump's name when it is a kind of customization file,
   else "dat": the name comes from the file, so it never becomes a path, and
   an extracted lump never looks like a script or a library */
static const char *ExtractExtension(const char *lumpname)
{
	static const char *const kinds[] = { "wad", "bmp", "tga", "spr", "mdl", "wav" };
	const char *ext = FS_FileExtension(lumpname);

	for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++)
	{
		// The result is the table's own string, not the one from the file, so "FACE.BMP" gives
		// "bmp".
		if (!Q_stricmp(ext, kinds[i]))
			return kinds[i];
	}
	return "dat";
}

void HPAK_Extract_f(void)
{
	char name[MAX_STRING], path[MAX_STRING];
	hpak_container_t dir;
	file_t *f;
	const qboolean one = Cmd_Argc() == 3;

	if (Cmd_Argc() < 2 || Cmd_Argc() > 3 || (one && !Q_isdigit(Cmd_Argv(2))))
	{
		Msg("Usage: hpkextract <filename> [index]\n");
		return;
	}
	const int only = one ? Q_atoi(Cmd_Argv(2)) : 0;
	if (!OpenForCommand("HPAK_Extract_f", Cmd_Argv(1), name, sizeof(name), &f, &dir))
		return;
	// After this message no entry matches in the loop, so nothing is extracted and the normal
	// clean-up follows.
	if (one && (only < 1 || only > dir.count))
		MsgDev(D_ERROR, "HPAK_Extract_f: %s, lump with index %i doesn't exist.\n", name, only);

	for (int i = 0; i < dir.count; i++)
	{
		const hpak_dir_t *entry = &dir.dirs[i];
		const resource_t *res = &entry->DirectoryResource;
		if (one && only != i + 1)
			continue;

		// A lump that fails a test below is reported and skipped, and the loop goes on with the
		// next one. The pointer stays NULL when nothing was read.
		byte *data = NULL;
		if (entry->size < 1 || entry->size > MAX_HPAK_ADD)
			MsgDev(D_ERROR, "HPAK_Extract_f: lump %i has invalid size %s. Skipped\n", i + 1, Q_pretifymem(entry->size, 2));
		else if (!LumpInFile(entry, FS_FileLength(f)) || !(data = ReadLump(f, entry)))
			MsgDev(D_ERROR, "HPAK_Extract_f: lump %i lies outside the file. Skipped\n", i + 1);
		else if (!MatchesDigest(data, entry->size, res->rgucMD5_hash))
			MsgDev(D_ERROR, "HPAK_Extract_f: lump %i has invalid checksum. Skipped\n", i + 1);
		else
		{
			// The file name comes from the lump's position: the first entry, if named "face.bmp",
			// goes to hpklmps/lmp0001.bmp. Extracting another archive reuses the same numbers.
			Q_snprintf(path, sizeof(path), "hpklmps/lmp%04i.%s", i + 1, ExtractExtension(res->szFileName));
			if (FS_WriteFile(path, data, entry->size))
				Msg("Extracted %.63s (%s, %s) to %s\n", res->szFileName, HPAK_TypeFromIndex(res->type),
					Q_pretifymem(entry->size, 2), path);
		}
		if (data)
			Mem_Free(data);
	}
	FreeDirectory(&dir);
	FS_Close(f);
}

// Registers the commands and the size limit, and starts with an empty queue. It must run before
// lumps are queued, since it drops the list head without freeing nodes.
void HPAK_Init(void)
{
	Cmd_AddCommand("hpklist", HPAK_List_f, "list all files in specified HPK-file");
	Cmd_AddCommand("hpkremove", HPAK_Remove_f, "remove specified file from HPK-file");
	Cmd_AddCommand("hpkval", HPAK_Validate_f, "validate specified HPK-file");
	Cmd_AddCommand("hpkextract", HPAK_Extract_f, "extract all lumps from specified HPK-file");
	hpk_maxsize = Cvar_Get("hpk_maxsize", "0", 0, "set limit by size for all HPK-files ( 0 - unlimited )");
	hpak_queue = NULL; /* the blocks of an earlier instance went with its host pool */
}
