/*
 * fuzz_info.cpp - info strings from outside: the input is an info string,
 * then a key and a value, separated by zero bytes. Every reader and writer
 * runs on it; writers must keep the string inside its buffer and each key
 * they store at most once.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "netadr.h"
#include "com_state.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "infostring.h"
#include "server.h"

#define FUZZ_INFO_SIZE 1024

static char print_buffer[4096];

static void Fuzz_Flush(netadr_t adr, rdtype_t target, char *buffer)
{
	(void)adr;
	(void)target;
	(void)buffer;
}

static void Fuzz_Setup(void)
{
	if (com.mempool)
		return;
	com.mempool = Mem_AllocPool("Fuzz Info");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("developer", "5", 0, "");
	sv_redirect.target = RD_CLIENT;
	sv_redirect.buffer = print_buffer;
	sv_redirect.buffersize = sizeof(print_buffer);
	sv_redirect.flush = Fuzz_Flush;
	sv_redirect.lines = -1;
	Sys_SetRconPrintHook(Rcon_Print);
}

/* takes the next zero-terminated part of the input, at most size - 1 bytes */
static const uint8_t *Fuzz_Part(const uint8_t *p, const uint8_t *end, char *out, size_t size)
{
	size_t n = 0;

	while (p < end && *p)
	{
		if (n < size - 1)
			out[n++] = (char)*p;
		p++;
	}
	out[n] = '\0';
	return p < end ? p + 1 : p;
}

/* pairs bearing the key as a reader sees them: '\\' and newline separate */
static int Fuzz_CountKey(const char *s, const char *key)
{
	size_t len = strlen(key);
	int count = 0;

	if (*s == '\\' || *s == '\n')
		s++; /* one leading separator, as the readers skip it */
	for (;;)
	{
		const char *k = s;

		while (*s && *s != '\\' && *s != '\n')
			s++;
		if (!*s)
			return count;
		if ((size_t)(s - k) == len && !memcmp(k, key, len))
			count++;
		for (s++; *s && *s != '\\' && *s != '\n'; s++)
			;
		if (!*s)
			return count;
		s++;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *p = data, *end = data + size;
	char info[FUZZ_INFO_SIZE], key[512], value[512], work[FUZZ_INFO_SIZE];
	int maxsize;

	Fuzz_Setup();

	p = Fuzz_Part(p, end, info, sizeof(info));
	p = Fuzz_Part(p, end, key, sizeof(key));
	p = Fuzz_Part(p, end, value, sizeof(value));
	maxsize = p < end ? 1 + *p % FUZZ_INFO_SIZE : MAX_INFO_STRING;
	if (strlen(info) >= (size_t)maxsize)
		maxsize = FUZZ_INFO_SIZE;

	Info_ValueForKey(info, key);
	Info_IsValid(info);
	Info_Print(info);
	Info_KeyImportance(key);

	memcpy(work, info, sizeof(work));
	Info_RemoveKey(work, key);
	if (key[0] && !strchr(key, '\\') && strcmp(Info_ValueForKey(work, key), ""))
		abort(); /* a removed key must be gone, duplicates included */

	memcpy(work, info, sizeof(work));
	if (Info_SetValueForStarKey(work, key, value, maxsize))
	{
		if (strlen(work) >= (size_t)maxsize)
			abort();
		if (key[0] && Fuzz_CountKey(work, key) > 1)
			abort();
	}
	else if (strcmp(work, info))
		abort(); /* a refusal leaves the string as it was */

	memcpy(work, info, sizeof(work));
	Info_SetValueForKey(work, key, value, (size_t)maxsize);
	if (strlen(work) >= (size_t)maxsize)
		abort();

	memcpy(work, info, sizeof(work));
	Info_RemovePrefixedKeys(work, key[0]);
	return 0;
}
