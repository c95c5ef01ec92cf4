/*
 * infostring.cpp - reading, editing, checking and printing "\key\value"
 * strings, and building the user, server and physics info from variables.
 * Text from outside may break every limit: pairs are walked by position, so
 * only the two readers that copy out (Info_ValueForKey, Info_Print) cut.
 * A key is stored at most once; removing a key removes every pair of it.
 */
#include <math.h>
#include <string.h>

#include "infostring.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "base_cmd.h"
#include "cvar.h"

static char info_values[2][MAX_INFO_STRING];
static int info_which;
static char infostring[1024]; /* the last built user, server or physics info */

/* one pair in place; key and value are not terminated */
typedef struct info_pair_s
{
	char *start; /* the leading backslash, or the key when there is none */
	char *key;
	size_t keylen;
	char *value;
	size_t valuelen;
	char *end; /* the next pair's backslash or the terminator */
} info_pair_t;

static qboolean Info_IsSeparator(char c)
{
	return c == '\\' || c == '\n';
}

/*
 * false at the end of the text and when it ends inside a key. A newline
 * separates like a backslash, as Info_ValueForKey reads it, so that no pair
 * can hide from the writers behind a newline and still be read.
 */
static qboolean Info_NextPair(char *pos, info_pair_t *pair)
{
	pair->start = pos;
	/* a removed first pair leaves the next pair's separator in front, either kind */
	if (Info_IsSeparator(*pos))
		pos++;

	pair->key = pos;
	while (*pos && !Info_IsSeparator(*pos))
		pos++;
	pair->keylen = pos - pair->key;
	if (!*pos)
		return false;

	pos++;
	pair->value = pos;
	while (*pos && !Info_IsSeparator(*pos))
		pos++;
	pair->valuelen = pos - pair->value;
	pair->end = pos;
	return true;
}

static qboolean Info_PairHasKey(const info_pair_t *pair, const char *key)
{
	return pair->keylen == strlen(key) && !memcmp(pair->key, key, pair->keylen);
}

static void Info_RemovePair(const info_pair_t *pair)
{
	memmove(pair->start, pair->end, strlen(pair->end) + 1);
}

/* copies a key or value ended by one of stop (or the terminator), cut to size - 1 */
static const char *Info_CopyToken(const char *s, const char *stop, char *out, size_t size, qboolean *cut)
{
	size_t n = 0;

	*cut = false;
	for (; *s && !strchr(stop, *s); s++)
	{
		if (n < size - 1)
			out[n++] = *s;
		else
			*cut = true;
	}
	out[n] = '\0';
	return s;
}

char *Info_ValueForKey(const char *s, const char *key)
{
	char pkey[MAX_INFO_STRING];
	char *value;
	qboolean keycut, valuecut;

	info_which ^= 1;
	value = info_values[info_which];
	value[0] = '\0';

	if (!s || !key)
		return value;
	if (Info_IsSeparator(*s))
		s++; /* as the writers read a leading separator */

	for (;;)
	{
		s = Info_CopyToken(s, "\\\n", pkey, sizeof(pkey), &keycut);
		if (!*s)
			break;
		s++;

		s = Info_CopyToken(s, "\\\n", value, MAX_INFO_STRING, &valuecut);
		if (!keycut && !strcmp(pkey, key))
			return value;
		if (!*s)
			break;
		s++;
	}

	value[0] = '\0';
	return value;
}

qboolean Info_RemoveKey(char *s, const char *key)
{
	info_pair_t pair;
	qboolean removed = false;
	char *pos = s;

	if (!s || !key || strchr(key, '\\'))
		return false;

	while (*pos && Info_NextPair(pos, &pair))
	{
		if (Info_PairHasKey(&pair, key))
		{
			Info_RemovePair(&pair);
			removed = true; /* a duplicate later on goes as well */
			continue;
		}
		pos = pair.end;
	}
	return removed;
}

void Info_RemovePrefixedKeys(char *start, char prefix)
{
	info_pair_t pair;
	char *pos = start;

	if (!start)
		return;

	while (*pos && Info_NextPair(pos, &pair))
	{
		if (pair.keylen && pair.key[0] == prefix)
		{
			Info_RemovePair(&pair);
			continue;
		}
		pos = pair.end;
	}
}

static int Info_SpanImportance(const char *key, size_t len)
{
	static const char *const high[] = { "model", "name" };
	static const char *const mid[] = { "rate", "cl_lw", "cl_lc", "cl_updaterate", "sptv" };
	size_t i;

	for (i = 0; i < sizeof(high) / sizeof(high[0]); i++)
		if (len == strlen(high[i]) && !memcmp(key, high[i], len))
			return 2;

	if (len && key[0] == '*')
		return 1;

	for (i = 0; i < sizeof(mid) / sizeof(mid[0]); i++)
		if (len == strlen(mid[i]) && !memcmp(key, mid[i], len))
			return 1;

	return 0;
}

int Info_KeyImportance(const char *key)
{
	return key ? Info_SpanImportance(key, strlen(key)) : 0;
}

/* removes the largest pair less important than importance; false when none is left */
static qboolean Info_EvictLessImportant(char *s, int importance)
{
	info_pair_t pair, best;
	size_t bestsize = 0;
	qboolean found = false;
	char *pos = s;

	while (*pos && Info_NextPair(pos, &pair))
	{
		size_t size = pair.keylen + pair.valuelen;

		if (Info_SpanImportance(pair.key, pair.keylen) < importance && (!found || size > bestsize))
		{
			best = pair;
			bestsize = size;
			found = true;
		}
		pos = pair.end;
	}

	if (found)
		Info_RemovePair(&best);
	return found;
}

/* a text that ends inside a key would pair that key with the next one appended */
static void Info_DropDanglingKey(char *s)
{
	info_pair_t pair;
	char *pos = s;

	while (*pos && Info_NextPair(pos, &pair))
		pos = pair.end;
	*pos = '\0';
}

/* appends the pair without control characters when it fits */
static qboolean Info_Append(char *s, const char *newpair, int maxsize)
{
	size_t len = strlen(s);

	if (maxsize <= 0 || len + strlen(newpair) >= (size_t)maxsize)
		return false;

	for (s += len; *newpair; newpair++)
	{
		if ((byte)*newpair >= 1 && (byte)*newpair <= 31)
			continue;
		*s++ = *newpair;
	}
	*s = '\0';
	return true;
}

static qboolean Info_HasChar(const char *key, const char *value, char c)
{
	return strchr(key, c) || (value && strchr(value, c));
}

qboolean Info_SetValueForStarKey(char *s, const char *key, const char *value, int maxsize)
{
	char newpair[MAX_CMD_LINE];
	int importance;

	if (!s || !key)
		return false;

	if (Info_HasChar(key, value, '\\'))
	{
		MsgDev(D_ERROR, "SetValueForKey: can't use keys or values with a \\\n");
		return false;
	}

	if (Info_HasChar(key, value, ';'))
	{
		MsgDev(D_ERROR, "SetValueForKey: can't use keys or values with a semicolon\n");
		return false;
	}

	if (Info_HasChar(key, value, '"'))
	{
		MsgDev(D_ERROR, "SetValueForKey: can't use keys or values with a \"\n");
		return false;
	}

	if (strlen(key) >= MAX_KV_SIZE || (value && strlen(value) >= MAX_KV_SIZE))
	{
		MsgDev(D_ERROR, "SetValueForKey: keys and values must be < %i characters.\n", MAX_KV_SIZE);
		return false;
	}

	Info_RemoveKey(s, key);
	if (!value || !value[0])
		return true;
	Info_DropDanglingKey(s);

	Q_snprintf(newpair, sizeof(newpair), "\\%s\\%s", key, value);
	if (Info_Append(s, newpair, maxsize))
		return true;

	importance = Info_KeyImportance(key);
	while (importance > 0 && Info_EvictLessImportant(s, importance))
	{
		if (Info_Append(s, newpair, maxsize))
			return true;
	}

	MsgDev(D_ERROR, "SetValueForKey: info string length exceeded\n");
	return true;
}

qboolean Info_SetValueForKey(char *s, const char *key, const char *value, size_t maxsize)
{
	if (!key)
		return false;

	if (key[0] == '*')
	{
		MsgDev(D_ERROR, "Can't set *keys\n");
		return false;
	}

	if (maxsize > MAX_CMD_BUFFER)
		maxsize = MAX_CMD_BUFFER; /* no info buffer is larger */
	return Info_SetValueForStarKey(s, key, value, (int)maxsize);
}

qboolean Info_IsValid(const char *s)
{
	size_t len;

	if (!s || !*s)
		return false;
	if (strlen(s) > MAX_INFO_STRING - 1)
		return false;
	if (strchr(s, '"') || strchr(s, ';'))
		return false;

	if (*s == '\\')
		s++;

	for (;;)
	{
		for (len = 0; *s && *s != '\\'; s++)
			len++;
		if (!*s || len >= MAX_KV_SIZE)
			return false; /* ends in a key */
		s++;

		for (len = 0; *s && *s != '\\'; s++)
			len++;
		if (len >= MAX_KV_SIZE)
			return false;
		if (!*s)
			return len > 0; /* the last value may not be empty */
		s++;
	}
}

/* a printed pair may come from outside: no control byte reaches the terminal */
static void Info_DropControl(char *text)
{
	char *out = text;

	for (; *text; text++)
	{
		if ((byte)*text >= 32)
			*out++ = *text;
	}
	*out = '\0';
}

void Info_Print(const char *s)
{
	char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
	qboolean cut;

	if (!s)
		return;
	if (*s == '\\')
		s++;

	while (*s)
	{
		s = Info_CopyToken(s, "\\", key, sizeof(key), &cut);
		Info_DropControl(key);
		if (!*s)
		{
			Msg("%-20s(null)\n", key);
			return;
		}
		s++;

		s = Info_CopyToken(s, "\\", value, sizeof(value), &cut);
		Info_DropControl(value);
		if (*s)
			s++;
		Msg("%-20s%s\n", key, value);
	}
}

/*
=============================================================================
info strings built from variables
=============================================================================
*/
void Cvar_LookupBitInfo(const char *name, const void *string, const void *info, void *unused)
{
	convar_t *var = (convar_t *)BaseCmd_Find(HM_CVAR, name);

	(void)unused;
	/* secrets never travel in an info string */
	if (!var || (var->flags & CVAR_PROTECTED) || !string)
		return;
	Info_SetValueForKey((char *)info, name, (const char *)string, MAX_INFO_STRING);
}

static char *Cvar_BuildInfo(int flag)
{
	infostring[0] = '\0';
	Cvar_LookupVars(flag, infostring, NULL, Cvar_LookupBitInfo);
	return infostring;
}

char *Cvar_Userinfo(void)
{
	return Cvar_BuildInfo(CVAR_USERINFO);
}

char *Cvar_Serverinfo(void)
{
	return Cvar_BuildInfo(CVAR_SERVERINFO);
}

char *Cvar_Physicinfo(void)
{
	return Cvar_BuildInfo(CVAR_PHYSICINFO);
}
