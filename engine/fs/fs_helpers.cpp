/*
 * fs_helpers.cpp - the whole-file loaders handed to the game library (copies
 * in the C heap, not in a pool, so the library frees them with COM_FreeFile)
 * and the checksums of files and maps, read in 1024-byte pieces.
 */
#include "fs_helpers.h"
#include "com_parse.h"
#include "crclib.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "bsp_header.h"
#include "byteread.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* --------------------------------------------- files for the game library --- */

int COM_FileSize(const char *filename)
{
	return (int)FS_FileSize(filename, false);
}

/* loads through every search path into a heap copy with a terminating zero */
static byte *load_heap_copy(const char *filename, int *pLength)
{
	string name;
	fs_offset_t length = 0;
	byte *pooled;
	byte *copy;

	if (pLength)
		*pLength = 0;
	if (!filename || !*filename)
		return NULL;

	Q_strncpy(name, filename, sizeof(name));
	COM_FixSlashes(name);

	pooled = FS_LoadFile(name, &length, false);
	if (pLength)
		*pLength = (int)length;
	if (!pooled)
		return NULL;

	copy = (byte *)malloc((size_t)length + 1);
	if (!copy)
	{
		MsgDev(D_ERROR, "COM_LoadFile: out of memory loading %s\n", name);
		Mem_Free(pooled);
		if (pLength)
			*pLength = 0;
		return NULL;
	}

	memcpy(copy, pooled, (size_t)length);
	copy[length] = 0;
	Mem_Free(pooled);

	return copy;
}

byte *COM_LoadFileForMe(const char *filename, int *pLength)
{
	return load_heap_copy(filename, pLength);
}

byte *COM_LoadFile(const char *filename, int usehunk, int *pLength)
{
	Assert(usehunk == 5);
	if (usehunk != 5)
	{
		if (pLength)
			*pLength = 0;
		return NULL;
	}

	return load_heap_copy(filename, pLength);
}

void COM_FreeFile(void *buffer)
{
	free(buffer);
}

int COM_ExpandFilename(const char *fileName, char *nameOutBuffer, int nameOutBufferSize)
{
	char result[4096];
	const char *diskpath;
	int len;

	if (!fileName || !*fileName || !nameOutBuffer || nameOutBufferSize <= 0)
		return 0;

	diskpath = FS_GetDiskPath(fileName, false);
	if (!diskpath)
		return 0;

	len = Q_snprintf(result, sizeof(result), "%s/%s", fs_rootdir, diskpath);
	if (len < 0 || len >= (int)sizeof(result) || len >= nameOutBufferSize)
		return 0;

	Q_strncpy(nameOutBuffer, result, (size_t)nameOutBufferSize);
	return 1;
}

void COM_AddAppDirectoryToSearchPath(const char *pszBaseDir, const char *appName)
{
	string dir;

	if (!pszBaseDir || !appName)
	{
		MsgDev(D_ERROR, "COM_AddDirectorySearchPath: bad directory or appname\n");
		return;
	}

	Q_snprintf(dir, sizeof(dir), "%s/", pszBaseDir);
	FS_AddGameDirectory(dir, SEARCHPATH_NOWRITE | SEARCHPATH_CUSTOM);
}

/* ------------------------------------------------------ file checksums --- */

#define CRC_FILE_PIECE 1024

/* feeds up to limit bytes (-1: to the end) from the file's position; stops at a read of 0 */
static void crc32_feed_file(dword *crcvalue, file_t *f, fs_offset_t limit)
{
	byte buffer[CRC_FILE_PIECE];

	while (limit != 0 && !FS_Eof(f))
	{
		size_t want = CRC_FILE_PIECE;
		if (limit > 0 && limit < (fs_offset_t)want)
			want = (size_t)limit;

		fs_offset_t got = FS_Read(f, buffer, want);
		if (got <= 0)
			break;

		CRC32_ProcessBuffer(crcvalue, buffer, (size_t)got);
		if (limit > 0)
			limit -= got;
	}
}

qboolean CRC32_File(dword *crcvalue, const char *filename)
{
	file_t *f = FS_Open(filename, "rb", false);

	if (!f)
		return false;

	Assert(crcvalue);
	if (!crcvalue)
	{
		FS_Close(f);
		return false;
	}

	CRC32_Init(crcvalue);
	crc32_feed_file(crcvalue, f, -1);
	FS_Close(f);
	return true;
}

qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer)
{
	byte header[BSP_HEADER_SIZE];
	bspheader_t h;
	file_t *f;

	(void)multiplayer; /* the checksum is the same for every game mode */

	if (!crcvalue)
		return false;

	f = FS_Open(filename, "rb", false);
	if (!f)
		return false;

	if (FS_Read(f, header, sizeof(header)) != (fs_offset_t)sizeof(header) || !BSP_ReadHeader(header, sizeof(header), &h) || h.entitylump < 0)
	{
		FS_Close(f);
		return false;
	}

	CRC32_Init(crcvalue);

	/* lump 0 is never hashed, whichever layout; the swapped entity lump 1 neither */
	for (int i = 1; i < BSP_NUM_LUMPS; i++)
	{
		if (i == h.entitylump)
			continue;
		if (h.filelen[i] <= 0 || h.fileofs[i] < 0)
			continue;
		if (FS_Seek(f, h.fileofs[i], SEEK_SET) != 0)
			continue;
		crc32_feed_file(crcvalue, f, h.filelen[i]);
	}

	FS_Close(f);
	return true;
}

qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const dword seed[4])
{
	byte buffer[CRC_FILE_PIECE];
	MD5Context_t ctx;
	file_t *f;

	f = FS_Open(pszFileName, "rb", false);
	if (!f)
		return false;

	MD5Init(&ctx);

	if (seed)
	{
		byte seedbytes[16];
		for (int i = 0; i < 4; i++)
			BR_PutLE32(seedbytes + i * 4, seed[i]);
		MD5Update(&ctx, seedbytes, sizeof(seedbytes));
	}

	while (!FS_Eof(f))
	{
		fs_offset_t got = FS_Read(f, buffer, sizeof(buffer));
		if (got <= 0)
			break;
		MD5Update(&ctx, buffer, (dword)got);
	}

	FS_Close(f);
	MD5Final(digest, &ctx);
	return true;
}
