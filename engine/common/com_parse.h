/*
 * com_parse.h - the text tokenizer that every text parser of the engine reads
 * through and the small text helpers beside it. The tokenizer keeps no state:
 * the read position lives in the caller and each call advances it. The
 * whole-file helpers of the game library are fs_helpers.h.
 */
#ifndef COM_PARSE_H
#define COM_PARSE_H

#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* the studio cache handle of the game interface: data is a pool block or NULL */
#ifndef CACHE_USER_T_DEFINED
#define CACHE_USER_T_DEFINED
typedef struct cache_user_s
{
	void *data;
} cache_user_t;
#endif

/*
 * Reads the next token of data into token, a buffer of size bytes. Returns the
 * position after the token, or NULL when no token is left (token is then "").
 * Whitespace is every byte from 1 to 32; "//" starts a comment to the end of
 * the line where a token would start; "quoted text" is one token (\" inside
 * gives a quote); { } ( ) ' , are tokens of their own. A token longer than
 * size - 1 is cut to size - 1 characters but consumed whole, so the next call
 * starts after it. size below 1 or a NULL token gives NULL.
 */
char *COM_ParseFile(char *data, char *token, int size);

int COM_IsWhiteSpace(char space);                   /* tab, LF, CR, space */
void COM_TrimSpace(const char *source, char *dest); /* dest holds strlen(source) + 1 */
void COM_FixSlashes(char *pname);                   /* '\\' -> '/' in place */

/* the next line of a memory file, line feed included; NULL at the end */
char *COM_MemFgets(byte *pMemFile, int fileSize, int *filePos, char *pBuffer, int bufferSize);

/* c->data when it is still a live block of mempool, else NULL */
void *Cache_Check(byte *mempool, cache_user_t *c);

#ifdef __cplusplus
}
#endif

#endif
