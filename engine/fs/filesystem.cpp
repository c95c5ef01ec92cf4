/*
 * filesystem.cpp - open files (file_t with its 2048-byte read buffer) and the
 * whole-file helpers built on them. A file_t never reads past real_length, so
 * a PAK entry reads like a file of its own. Which disk file or archive entry
 * a game-relative name means is fs_search.cpp; archives are fs_pak/fs_wad.
 */
#include "filesystem.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Opens disk files and PAK entries as the same buffered object, reads, seeks and writes through
// it, and builds whole-file loading, saving, renaming and sorting on top. FS_SysOpen and
// FS_OpenPackedFile create the object in this pool, FS_Read fills its buffer, and FS_Close
// releases descriptor and block together. FS_Read, FS_Seek, FS_Tell and FS_Write must agree that
// position marks the end of the buffered bytes, not the caller's place in the file. Code that can
// add, rename or remove names on disk also drops the cached directory listings. The pool must
// exist before anything is opened.
byte *fs_mempool;

/* --- platform helpers ------------------------------------------------------ */

/* reads up to count bytes, retrying short transfers; -1 only when nothing came and read failed */
fs_offset_t FS_SysRead(int handle, void *buffer, fs_offset_t count)
{
	fs_offset_t done = 0;

	while (done < count)
	{
		// Requests are capped at 1 GiB because one read call may transfer less than a very large
		// request; the loop gathers the rest.
		size_t chunk = (size_t)(count - done);
		if (chunk > (1u << 30))
			chunk = 1u << 30;
		ssize_t r = read(handle, (byte *)buffer + done, chunk);
		if (r < 0 && errno == EINTR)
			continue;
		// A failure after some bytes arrived reports those bytes, so callers detect it by
		// comparing the count with what they asked for.
		if (r <= 0)
			return done ? done : (r < 0 ? -1 : 0);
		done += r;
	}
	return done;
}

fs_offset_t FS_SysWrite(int handle, const void *data, fs_offset_t count)
{
	fs_offset_t done = 0;

	while (done < count)
	{
		size_t chunk = (size_t)(count - done);
		if (chunk > (1u << 30))
			chunk = 1u << 30;
		ssize_t w = write(handle, (const byte *)data + done, chunk);
		if (w < 0 && errno == EINTR)
			continue;
		// Unlike the read side, a transfer of 0 with nothing done counts as failure, since a write
		// that makes no progress would otherwise loop forever.
		if (w <= 0)
			return done ? done : -1;
		done += w;
	}
	return done;
}

time_t FS_SysFileTime(const char *filename)
{
	struct stat st;

	if (!filename || stat(filename, &st) < 0)
		return -1;
	return st.st_mtime;
}

qboolean FS_SysFileExists(const char *path, qboolean caseinsensitive)
{
	struct stat st;

	(void)caseinsensitive; /* the lookup does its own case matching */
	if (!path || stat(path, &st) < 0)
		return false;
	return S_ISREG(st.st_mode) ? true : false;
}

qboolean FS_SysFolderExists(const char *path)
{
	struct stat st;

	if (!path || stat(path, &st) < 0)
		return false;
	return S_ISDIR(st.st_mode) ? true : false;
}

// Creates each directory that is followed by a separator, by cutting the string there for a
// moment. "a/b/c.txt" makes "a" and "a/b" but not "c.txt"; a last directory needs a trailing
// slash. The text is modified in place and restored, so it must be writable.
void FS_CreatePath(char *path)
{
	qboolean made = false;

	if (!path || !*path)
		return;
	// Starting at the second character keeps a leading '/' from producing an empty path.
	for (char *ofs = path + 1; *ofs; ofs++)
	{
		if (*ofs != '/' && *ofs != '\\')
			continue;
		char save = *ofs;
		*ofs = 0;
		// A failed mkdir is not reported, because existing parents fail here as a matter of
		// course; only a new directory makes the cached listings stale.
		if (mkdir(path, 0777) == 0)
			made = true;
		*ofs = save;
	}
	if (made)
		FS_InvalidateCaseCache();
}

/* --- opening and closing -------------------------------------------------- */

file_t *FS_SysOpen(const char *filepath, const char *mode)
{
	int opt;
	struct stat st;

	if (!filepath || !mode)
		return NULL;

	// The first letter alone picks access and creation; '+' then swaps just the access bits. "w+"
	// therefore still creates and truncates, while "r+" still requires the file to exist.
	switch (mode[0])
	{
	case 'r': opt = O_RDONLY; break;
	case 'w': opt = O_WRONLY | O_CREAT | O_TRUNC; break;
	case 'a': opt = O_WRONLY | O_CREAT | O_APPEND; break;
	default:
		MsgDev(D_ERROR, "FS_SysOpen(%s, %s): invalid mode\n", filepath, mode);
		return NULL;
	}
	for (int i = 1; mode[i]; i++)
	{
		if (mode[i] == '+')
			opt = (opt & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
		else if (mode[i] != 'b') /* no text mode on this platform */
			MsgDev(D_ERROR, "FS_SysOpen: %s: unknown char in mode %s (%c)\n", filepath, mode, mode[i]);
	}

	/* only regular files: a directory or a pipe would read as garbage or block */
	if (stat(filepath, &st) == 0 && !S_ISREG(st.st_mode))
		return NULL;

	file_t *file = (file_t *)Mem_Alloc(fs_mempool, sizeof(*file));
	// Taken before open, so a file that this call creates gets -1, and a truncated one keeps the
	// time it had before.
	file->filetime = FS_SysFileTime(filepath);
	file->ungetc = -1;

	file->handle = open(filepath, opt | O_CLOEXEC, 0666);
	if (file->handle < 0)
	{
		Mem_Free(file);
		return NULL;
	}
	// The open may have added a name to a directory whose listing is cached; without this a later
	// lookup could miss the new file.
	if (opt & O_CREAT)
		FS_InvalidateCaseCache();

	// Measured after open, so a file truncated by mode "w" starts with length 0. This length is
	// the limit that reads and seeks are held to.
	file->real_length = lseek(file->handle, 0, SEEK_END);
	if (file->real_length < 0)
	{
		MsgDev(D_ERROR, "FS_SysOpen: Cannot lseek file: %s\n", strerror(errno));
		close(file->handle);
		Mem_Free(file);
		return NULL;
	}
	lseek(file->handle, 0, SEEK_SET);
	return file;
}

// Opens one archive entry as a file of its own, bounded by the entry's start and size. The block
// is zero-filled, so position and the buffer counts start at 0, and so does filetime.
file_t *FS_OpenPackedFile(pack_t *pack, int pack_ind)
{
	if (!pack || pack_ind < 0 || pack_ind >= pack->numfiles)
		return NULL;

	const packfile_t *pfile = &pack->files[pack_ind];
	if (lseek(pack->handle, pfile->offset, SEEK_SET) < 0)
		return NULL;

	// The duplicate lets FS_Close close its descriptor without closing the archive. Duplicates
	// share one file offset, which is why FS_Read seeks absolutely before every transfer.
	int dup_handle = fcntl(pack->handle, F_DUPFD_CLOEXEC, 0);
	if (dup_handle < 0)
		return NULL;

	file_t *file = (file_t *)Mem_Alloc(fs_mempool, sizeof(*file));
	file->handle = dup_handle;
	file->real_length = pfile->realsize;
	file->offset = pfile->offset;
	file->ungetc = -1;
	return file;
}

int FS_Close(file_t *file)
{
	if (!file)
		return 0;
	if (close(file->handle) < 0)
		return -1;
	Mem_Free(file);
	return 0;
}

/* --- reading ------------------------------------------------------------- */

fs_offset_t FS_Read(file_t *file, void *buffer, size_t buffersize)
{
	byte *dest = (byte *)buffer;
	fs_offset_t wanted = (fs_offset_t)buffersize, delivered = 0;

	if (!file || !buffer || buffersize == 0)
		return 0;

	if (file->ungetc != -1)
	{
		dest[0] = (byte)file->ungetc;
		file->ungetc = -1;
		delivered = 1;
		wanted--;
		if (wanted == 0)
			return delivered;
	}

	if (file->buff_ind < file->buff_len)
	{
		fs_offset_t count = file->buff_len - file->buff_ind;
		if (count > wanted)
			count = wanted;
		memcpy(dest + delivered, file->buff + file->buff_ind, (size_t)count);
		file->buff_ind += count;
		delivered += count;
		wanted -= count;
		if (wanted == 0)
			return delivered;
	}

	// The buffer is used up here, so position is also the caller's logical place and the
	// difference is what remains of the file or entry.
	fs_offset_t left = file->real_length - file->position;
	if (left <= 0)
		return delivered;
	if (lseek(file->handle, file->offset + file->position, SEEK_SET) < 0)
		return delivered;

	// Above 1024 bytes the data skips the buffer, saving a copy. The buffer is then marked empty,
	// because its old contents no longer end at position.
	if (wanted > FILE_BUFF_SIZE / 2)
	{
		/* large reads go straight to the caller */
		fs_offset_t count = FS_SysRead(file->handle, dest + delivered, wanted < left ? wanted : left);
		if (count <= 0)
			return delivered;
		file->position += count;
		file->buff_len = file->buff_ind = 0;
		file->ungetc = -1;
		return delivered + count;
	}

	// The refill is limited to what is left, so a PAK entry's buffer never takes in bytes of the
	// entry that follows it.
	fs_offset_t count = FS_SysRead(file->handle, file->buff, left < FILE_BUFF_SIZE ? left : FILE_BUFF_SIZE);
	if (count <= 0)
		return delivered;
	file->position += count;
	file->buff_len = count;
	fs_offset_t take = count < wanted ? count : wanted;
	memcpy(dest + delivered, file->buff, (size_t)take);
	file->buff_ind = take;
	return delivered + take;
}

int FS_Getc(file_t *file)
{
	byte c;

	if (FS_Read(file, &c, 1) != 1)
		return -1;
	return c; /* 0..255: a 0xFF byte is not the end of the file */
}

// Holds a single byte, so a second push-back before the next read is refused with -1. The range
// check also rejects the -1 that FS_Getc returns at the end.
int FS_UnGetc(file_t *file, int c)
{
	if (!file || file->ungetc != -1 || c < 0 || c > 255)
		return -1;
	file->ungetc = c;
	return c;
}

fs_offset_t FS_Tell(file_t *file)
{
	if (!file)
		return 0;
	// With position 2048, a full buffer and buff_ind 100, the result is 2048 - 2048 + 100 = 100.
	return file->position - file->buff_len + file->buff_ind;
}

qboolean FS_Eof(file_t *file)
{
	if (!file)
		return true;
	return FS_Tell(file) == file->real_length ? true : false;
}

fs_offset_t FS_FileLength(file_t *f)
{
	return f ? f->real_length : 0;
}

void FS_Purge(file_t *file)
{
	if (!file)
		return;
	file->buff_len = file->buff_ind = 0;
	file->ungetc = -1;
}

// Moves the logical position within 0..real_length, both ends included, and refuses targets
// outside it without changing anything.
int FS_Seek(file_t *file, fs_offset_t offset, int whence)
{
	fs_offset_t target;

	if (!file)
		return -1;
	switch (whence)
	{
	case SEEK_SET: target = offset; break;
	case SEEK_CUR: target = FS_Tell(file) + offset; break;
	case SEEK_END: target = file->real_length + offset; break;
	default: return -1;
	}
	if (target < 0 || target > file->real_length)
		return -1;

	// A target inside the buffered range needs only a new buff_ind. With position 4096 and 2048
	// bytes buffered, targets 2048 to 4096 are served this way, and 3000 sets buff_ind to 952.
	fs_offset_t buffstart = file->position - file->buff_len;
	if (target >= buffstart && target <= file->position)
	{
		file->buff_ind = target - buffstart;
		return 0;
	}

	FS_Purge(file);
	if (lseek(file->handle, file->offset + target, SEEK_SET) < 0)
		return -1;
	file->position = target;
	return 0;
}

/* --- writing -------------------------------------------------------------- */

fs_offset_t FS_Write(file_t *file, const void *data, size_t datasize)
{
	if (!file)
		return 0;

	/* the descriptor stands at the end of the buffered bytes: move it back to the logical position */
	if (file->buff_ind != file->buff_len)
		lseek(file->handle, file->buff_ind - file->buff_len, SEEK_CUR);
	// The buffer is dropped because the write may change the bytes it holds and moves the
	// descriptor on.
	FS_Purge(file);

	fs_offset_t result = datasize ? FS_SysWrite(file->handle, data, (fs_offset_t)datasize) : 0;

	// The system is asked where the descriptor ended up, instead of adding the count, because in
	// append mode each write first jumps to the end of the file. Subtracting offset turns the
	// answer back into a position relative to the entry.
	fs_offset_t where = lseek(file->handle, 0, SEEK_CUR);
	if (where >= 0)
	{
		file->position = where - file->offset;
		if (file->position > file->real_length)
			file->real_length = file->position;
	}
	// Failure is returned as 0 bytes, so callers must compare the count with the size they passed,
	// as FS_WriteFile does.
	return result < 0 ? 0 : result;
}

int FS_Print(file_t *file, const char *msg)
{
	return (int)FS_Write(file, msg, msg ? strlen(msg) : 0);
}

int FS_VPrintf(file_t *file, const char *format, va_list ap)
{
	size_t buff_size = 4096;

	if (!file || !format)
		return 0;

	// Formats into a temporary block that doubles from 4096 until the text and its NUL fit; a
	// 5000-character text succeeds on the second pass with 8192. Each pass needs its own copy of
	// the arguments, since formatting consumes a va_list.
	for (;;)
	{
		char *tempbuff = (char *)Mem_Alloc(fs_mempool, buff_size);
		va_list copy;
		va_copy(copy, ap);
		int len = Q_vsnprintf(tempbuff, buff_size, format, copy);
		va_end(copy);
		if (len >= 0 && (size_t)len < buff_size)
		{
			fs_offset_t written = FS_SysWrite(file->handle, tempbuff, len);
			Mem_Free(tempbuff);
			return (int)written;
		}
		Mem_Free(tempbuff);
		if (len < 0 || buff_size >= ((size_t)1 << 30))
			return -1; /* a formatting error or a text that cannot be held */
		buff_size *= 2;
	}
}

int FS_Printf(file_t *file, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	int result = FS_VPrintf(file, format, args);
	va_end(args);
	return result;
}

/* --- whole files ---------------------------------------------------------- */

/* reads the rest of an open file into a new block with a NUL after it; NULL on a short read */
static byte *LoadOpenFile(file_t *file, const char *name, fs_offset_t *size)
{
	fs_offset_t length = file->real_length;

	*size = 0;
	// An empty file also gives NULL with size 0, so a caller that must tell it from a failure has
	// to look at real_length, as FS_LoadDirectFile does.
	if (length <= 0)
		return NULL;
	if (length > FS_MAX_LOADFILE)
	{
		MsgDev(D_ERROR, "FS_LoadFile: %s is too large (%lld bytes)\n", name, (long long)length);
		return NULL;
	}
	// The extra byte holds the NUL, so text can be parsed as a string; the reported size leaves it
	// out.
	byte *buf = (byte *)Mem_Alloc(fs_mempool, (size_t)length + 1);
	if (FS_Read(file, buf, (size_t)length) != length)
	{
		MsgDev(D_ERROR, "FS_LoadFile: short read on %s\n", name);
		Mem_Free(buf);
		return NULL;
	}
	buf[length] = 0;
	*size = length;
	return buf;
}

// Tries the name as an openable file first, then as a lump in a mounted WAD. Both lookups honour
// the same flag, so a trusted load cannot fall back to an entry the first lookup had to skip.
static byte *LoadFileExt(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly, qboolean trusted)
{
	fs_offset_t size = 0;
	byte *buf = NULL;
	file_t *file = trusted ? FS_OpenTrusted(path, "rb", gamedironly) : FS_Open(path, "rb", gamedironly);

	if (file)
	{
		buf = LoadOpenFile(file, path, &size);
		FS_Close(file);
	}
	else
	{
		int index;
		searchpath_t *search = trusted ? FS_FindFileTrusted(path, &index, gamedironly) : FS_FindFile(path, &index, gamedironly);
		// A lump block belongs to the WAD's own pool rather than fs_mempool, so closing that WAD
		// frees it too.
		if (search && search->wad && index >= 0)
			buf = W_ReadLump(search->wad, &search->wad->lumps[index], &size);
		if (!buf)
			size = 0;
	}
	if (filesizeptr)
		*filesizeptr = size;
	return buf;
}

byte *FS_LoadFile(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly)
{
	return LoadFileExt(path, filesizeptr, gamedironly, false);
}

byte *FS_LoadFileTrusted(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly)
{
	return LoadFileExt(path, filesizeptr, gamedironly, true);
}

byte *FS_LoadDirectFile(const char *path, fs_offset_t *filesizeptr)
{
	file_t *file = FS_SysOpen(path, "rb");
	fs_offset_t size;

	if (!file)
		return NULL;
	byte *buf = LoadOpenFile(file, path, &size);
	// Separates an empty file, which is a success here, from a refused or short load. It must be
	// worked out before FS_Close frees the file.
	qboolean ok = buf || file->real_length == 0;
	FS_Close(file);
	if (!ok)
		return NULL;
	if (!buf)
		buf = (byte *)Mem_Alloc(fs_mempool, 1); /* an empty file is a one-byte block holding 0 */
	if (filesizeptr)
		*filesizeptr = size;
	return buf;
}

file_t *FS_OpenFile(const char *path, fs_offset_t *filesizeptr, qboolean gamedironly)
{
	file_t *file = FS_Open(path, "rb", gamedironly);

	if (filesizeptr)
		*filesizeptr = file ? file->real_length : 0;
	return file;
}

qboolean FS_WriteFile(const char *filename, const void *data, fs_offset_t len)
{
	file_t *file = FS_Open(filename, "wb", false);

	if (!file)
	{
		MsgDev(D_ERROR, "FS_WriteFile: failed on %s\n", filename);
		return false;
	}
	// A length of zero or less still creates or truncates the file and counts as success when
	// nothing is written.
	fs_offset_t written = len > 0 ? FS_Write(file, data, (size_t)len) : 0;
	qboolean closed = FS_Close(file) == 0;
	if (written != (len > 0 ? len : 0) || !closed)
	{
		MsgDev(D_ERROR, "FS_WriteFile: short write on %s\n", filename);
		return false;
	}
	return true;
}

fs_offset_t FS_FileSize(const char *filename, qboolean gamedironly)
{
	file_t *fp = FS_Open(filename, "rb", gamedironly);

	if (!fp)
		return 0;
	FS_Seek(fp, 0, SEEK_END);
	fs_offset_t length = FS_Tell(fp);
	FS_Close(fp);
	return length;
}

// A file inside an archive has no time of its own, so the archive's time is returned. The disk
// path is filled only for a directory hit, which is why it is used last.
fs_offset_t FS_FileTime(const char *filename, qboolean gamedironly)
{
	char diskpath[FS_MAX_PATH];
	searchpath_t *search = FS_FindFileExt(filename, NULL, gamedironly, false, diskpath, sizeof(diskpath));

	if (!search)
		return -1;
	if (search->pack)
		return search->pack->filetime;
	if (search->wad)
		return search->wad->filetime;
	return FS_SysFileTime(diskpath);
}

qboolean FS_Rename(const char *oldname, const char *newname)
{
	char oldpath[FS_MAX_PATH], newpath[FS_MAX_PATH];

	if (!FS_GameDirPath(oldname, oldpath, sizeof(oldpath), false))
		return false;
	// The new name may include elements that do not exist yet, while the old one must resolve to
	// something on disk.
	if (!FS_GameDirPath(newname, newpath, sizeof(newpath), true))
		return false;
	qboolean ok = rename(oldpath, newpath) == 0;
	FS_InvalidateCaseCache();
	return ok;
}

qboolean FS_Delete(const char *path)
{
	char diskpath[FS_MAX_PATH];

	if (!FS_GameDirPath(path, diskpath, sizeof(diskpath), false))
		return false;
	qboolean ok = remove(diskpath) == 0;
	FS_InvalidateCaseCache();
	return ok;
}

void FS_FileCopy(file_t *pOutput, file_t *pInput, int fileSize)
{
	byte buf[4096];

	while (fileSize > 0)
	{
		int size = fileSize < (int)sizeof(buf) ? fileSize : (int)sizeof(buf);
		fs_offset_t got = FS_Read(pInput, buf, (size_t)size);
		if (got <= 0)
			break; /* the input ended early: write only what was there */
		FS_Write(pOutput, buf, (size_t)got);
		fileSize -= (int)got;
	}
}

/* --- shared by the archive readers ------------------------------------------ */

/* name order of archive directories: 'a'..'z' taken as 'A'..'Z', then unsigned bytes */
int FS_NameCompare(const char *a, const char *b)
{
	for (;; a++, b++)
	{
		int ca = (unsigned char)*a, cb = (unsigned char)*b;
		if (ca >= 'a' && ca <= 'z')
			ca -= 'a' - 'A';
		if (cb >= 'a' && cb <= 'z')
			cb -= 'a' - 'A';
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

/* a stable merge sort (equal elements keep their order) with a pool scratch block */
void FS_StableSort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
{
	if (count < 2)
		return;

	byte *src = (byte *)base;
	byte *tmp = (byte *)Mem_Alloc(fs_mempool, count * size);
	byte *from = src, *to = tmp;

	// Merges runs of 1, 2, 4... elements, swapping the roles of the two blocks after each pass.
	// Five elements take three passes, with widths 1, 2 and 4.
	for (size_t width = 1; width < count; width *= 2)
	{
		for (size_t lo = 0; lo < count; lo += 2 * width)
		{
			// Both bounds are clamped to count, so a leftover run without a partner is simply
			// copied across.
			size_t mid = lo + width < count ? lo + width : count;
			size_t hi = lo + 2 * width < count ? lo + 2 * width : count;
			size_t i = lo, j = mid, k = lo;
			while (i < mid && j < hi)
			{
				// The right-hand element wins only when strictly smaller; taking it on a tie would
				// break the stable order that equal archive names rely on.
				if (compare(from + j * size, from + i * size) < 0)
					memcpy(to + (k++) * size, from + (j++) * size, size);
				else
					memcpy(to + (k++) * size, from + (i++) * size, size);
			}
			if (i < mid)
				memcpy(to + k * size, from + i * size, (mid - i) * size), k += mid - i;
			if (j < hi)
				memcpy(to + k * size, from + j * size, (hi - j) * size);
		}
		byte *swap = from;
		from = to;
		to = swap;
	}
	// After an odd number of passes the sorted data lies in the scratch block and has to be copied
	// back before that is freed.
	if (from != src)
		memcpy(src, from, count * size);
	Mem_Free(tmp);
}

/* reads exactly count bytes at offset; false on a short read */
qboolean FS_SysReadAt(int handle, fs_offset_t offset, void *buffer, fs_offset_t count)
{
	if (offset < 0 || lseek(handle, offset, SEEK_SET) < 0)
		return false;
	return FS_SysRead(handle, buffer, count) == count ? true : false;
}

fs_offset_t FS_SysFileLength(int handle)
{
	struct stat st;

	// Asking fstat leaves the descriptor's offset alone, which seeking to the end would not.
	if (fstat(handle, &st) < 0)
		return -1;
	return st.st_size;
}
