/*
 * infostring.h - info strings: "\key\value" pairs in a caller's buffer.
 *
 * Writers take the buffer size (terminator included), store each key at
 * most once, keep keys and values below MAX_KV_SIZE and free room in a full
 * string by dropping less important pairs. Readers cut over-long keys and
 * values from outside at MAX_INFO_STRING - 1 characters.
 */
#ifndef INFOSTRING_H
#define INFOSTRING_H

#include "orvond_types.h"

char *Info_ValueForKey(const char *s, const char *key); /* one of two rotating buffers */
qboolean Info_RemoveKey(char *s, const char *key);
void Info_RemovePrefixedKeys(char *start, char prefix);
qboolean Info_SetValueForStarKey(char *s, const char *key, const char *value, int maxsize);
qboolean Info_SetValueForKey(char *s, const char *key, const char *value, size_t maxsize);
qboolean Info_IsValid(const char *s);
void Info_Print(const char *s);
int Info_KeyImportance(const char *key);

/* built from the variables with the matching flag; valid until the next call */
char *Cvar_Userinfo(void);
char *Cvar_Serverinfo(void);
char *Cvar_Physicinfo(void);
void Cvar_LookupBitInfo(const char *name, const void *string, const void *info, void *unused);

#endif
