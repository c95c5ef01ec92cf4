/*
 * common.cpp - the engine's one text tokenizer, the small text helpers beside
 * it and the whole-file helpers handed to the game library. The tokenizer is
 * fed network and map text: it never writes more than the caller's buffer size
 * and always terminates the token.
 */
#include "com_parse.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "host.h"

#include <stdlib.h>

static inline qboolean is_single_char_token(int c)
{
	return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ',';
}

char *COM_ParseFile(char *data, char *token, int size)
{
	int len = 0;
	int c;

	if (!token || size < 1)
		return NULL;
	token[0] = '\0';
	if (!data)
		return NULL;

	/* an over-long token is cut at size - 1 but consumed whole */
#define PUT_TOKEN_CHAR(ch) do { if (len < size - 1) token[len++] = (char)(ch); } while (0)

	for (;;)
	{
		while ((c = (unsigned char)*data) <= ' ')
		{
			if (c == '\0')
				return NULL;
			data++;
		}

		if (c != '/' || data[1] != '/')
			break;

		while (*data && *data != '\n')
			data++;
	}

	if (c == '"')
	{
		data++;
		for (;;)
		{
			c = (unsigned char)*data;
			if (c == '\0')
				break; /* unterminated: the rest is the token, the position stays at the end */
			if (c == '"')
			{
				data++;
				break;
			}
			if (c == '\\' && data[1] == '"')
			{
				PUT_TOKEN_CHAR('"');
				data += 2;
				continue;
			}
			PUT_TOKEN_CHAR(c);
			data++;
		}
		token[len] = '\0';
		return data;
	}

	if (is_single_char_token(c))
	{
		PUT_TOKEN_CHAR(c);
		token[len] = '\0';
		return data + 1;
	}

	do
	{
		PUT_TOKEN_CHAR(c);
		data++;
		c = (unsigned char)*data;
	} while (c > ' ' && !is_single_char_token(c));

#undef PUT_TOKEN_CHAR

	token[len] = '\0';
	return data;
}

int COM_IsWhiteSpace(char space)
{
	return space == ' ' || space == '\t' || space == '\r' || space == '\n';
}

void COM_TrimSpace(const char *source, char *dest)
{
	size_t start = 0;
	size_t end;

	if (!dest)
		return;
	dest[0] = '\0';
	if (!source)
		return;

	end = Q_strlen(source);
	while (start < end && COM_IsWhiteSpace(source[start]))
		start++;
	while (end > start && COM_IsWhiteSpace(source[end - 1]))
		end--;

	memmove(dest, source + start, end - start);
	dest[end - start] = '\0';
}

void COM_FixSlashes(char *pname)
{
	if (!pname)
		return;

	for (; *pname; pname++)
	{
		if (*pname == '\\')
			*pname = '/';
	}
}

char *COM_MemFgets(byte *pMemFile, int fileSize, int *filePos, char *pBuffer, int bufferSize)
{
	int limit;
	int i;

	if (!pMemFile || !filePos || !pBuffer)
		return NULL;
	if (*filePos < 0 || *filePos >= fileSize)
		return NULL;

	/* at most to the end of the file and at most bufferSize - 1 bytes */
	limit = fileSize - *filePos;
	if (bufferSize - 1 < limit)
		limit = bufferSize - 1;
	if (limit <= 0)
		return NULL;

	for (i = 0; i < limit; i++)
	{
		if (pMemFile[*filePos + i] == '\n')
		{
			i++;
			break;
		}
	}

	memcpy(pBuffer, pMemFile + *filePos, (size_t)i);
	pBuffer[i] = '\0';
	*filePos += i;

	return pBuffer;
}

void *Cache_Check(byte *mempool, cache_user_t *c)
{
	if (!c || !c->data)
		return NULL;

	if (!Mem_IsAllocatedExt(mempool, c->data))
		return NULL;

	return c->data;
}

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
	if (usehunk != 5)
	{
		Sys_Break("assert failed at %s:%i\n", "engine/common/common.cpp", __LINE__);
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

	len = Q_snprintf(result, sizeof(result), "%s/%s", host.rootdir, diskpath);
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
