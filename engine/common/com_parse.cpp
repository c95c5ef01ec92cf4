/*
 * common.cpp - the engine's one text tokenizer, the small text helpers beside
 * it and the whole-file helpers handed to the game library. The tokenizer is
 * fed network and map text: it never writes more than the caller's buffer size
 * and always terminates the token.
 */
#include "com_parse.h"
#include "crtlib.h"
#include "zone.h"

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
#define PUT_TOKEN_CHAR(ch)             \
	do                                 \
	{                                  \
		if (len < size - 1)            \
			token[len++] = (char)(ch); \
	} while (0)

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
