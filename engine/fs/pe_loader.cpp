/*
 * pe_loader.cpp - stands in for the in-memory PE loader until it is built:
 * every load and every export directory is refused with one reason, so a PE
 * library fails cleanly instead of reaching the system loader.
 */
#include "pe_loader.h"

#include <string.h>

static const char pe_unsupported[] = "PE images are not supported yet";

void *MemoryLoadLibrary(const char *name)
{
	(void)name;
	return NULL;
}

void *MemoryGetProcAddress(void *module, const char *name)
{
	(void)module;
	(void)name;
	return NULL;
}

void MemoryFreeLibrary(void *module)
{
	(void)module;
}

qboolean PE_ReadExportTable(const byte *file, size_t size, byte *pool, pe_exports_t *out)
{
	(void)file;
	(void)size;
	(void)pool;
	if (out)
		memset(out, 0, sizeof(*out));
	return false;
}

const char *PE_GetLastError(void)
{
	return pe_unsupported;
}

void PE_SetImportResolver(void *(*load)(const char *dllname), void *(*proc)(void *lib, const char *name))
{
	(void)load;
	(void)proc;
}
