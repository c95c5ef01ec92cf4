/*
 * pe_loader.h - the in-memory loader of PE images and their export directory.
 * MemoryLoadLibrary reads the image through the file system and maps it;
 * on failure it gives NULL and PE_GetLastError tells why. Imports of an image
 * are loaded and resolved through the hooks given to PE_SetImportResolver.
 */
#ifndef PE_LOADER_H
#define PE_LOADER_H

#include <stddef.h>
#include "orvond_types.h"

typedef struct pe_exports_s
{
	int    numnames;  /* export names read */
	char **names;     /* pool copies, as stored in the image */
	word  *ordinals;  /* per name: index into funcs */
	dword *funcs;     /* the export address table (RVAs) */
	int    numfuncs;
} pe_exports_t;

void       *MemoryLoadLibrary(const char *name);            /* through the file system; NULL on failure */
void       *MemoryGetProcAddress(void *module, const char *name);
void        MemoryFreeLibrary(void *module);
qboolean    PE_ReadExportTable(const byte *file, size_t size, byte *pool, pe_exports_t *out); /* a PE file's export directory */
const char *PE_GetLastError(void);                         /* reason of the last failure */
void        PE_SetImportResolver(void *(*load)(const char *dllname), void *(*proc)(void *lib, const char *name));

#endif
