/*
 * pe_loader.h - the engine's own loader of PE/COFF images (x86-64 ones run,
 * 32-bit ones are only mapped) and the reader of a PE file's export directory,
 * both over outside input. The library record and error text belong to the
 * game-library loader, which calls in here and registers the import resolver.
 */
#ifndef PE_LOADER_H
#define PE_LOADER_H

#include <stddef.h>
#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A file's export directory as stored. Every array and name is a block of
 * the pool given to PE_ReadExportTable; PE_FreeExportTable frees them. Every
 * ordinals[i] is below numfuncs, so funcs[ordinals[i]] is always inside the
 * table. names[i] is NULL for a name whose address is 0; other names hold at
 * most 255 characters.
 */
typedef struct pe_exports_s
{
	int numnames;   /* export names read */
	char **names;   /* pool copies, as stored in the image */
	word *ordinals; /* per name: index into funcs */
	dword *funcs;   /* the export address table (RVAs) */
	int numfuncs;
} pe_exports_t;

/*
 * Reads the file through the trusted search paths (never downloaded/), maps,
 * relocates, binds its imports through the resolver, protects the sections
 * and calls the entry point. NULL on failure, with the reason (naming the
 * library) kept for PE_GetLastError and printed as "LoadLibrary: %s".
 * Only x86-64 images are accepted here; 32-bit ones go through PE_MapImage.
 */
void *MemoryLoadLibrary(const char *name);
void *MemoryGetProcAddress(void *module, const char *name); /* name ignoring case; NULL when absent */
void MemoryFreeLibrary(void *module);                       /* detaches, unloads the imports, unmaps; NULL is ignored */

/*
 * The export directory of a PE file's bytes into out (zeroed first). On
 * failure out stays empty and PE_GetLastError gives the text that follows
 * the file's name ("has corrupted EXE header"), so the caller prints it as
 * "%s %s" with the name it knows.
 */
qboolean PE_ReadExportTable(const byte *file, size_t size, byte *pool, pe_exports_t *out);
void PE_FreeExportTable(pe_exports_t *table); /* frees what PE_ReadExportTable gave; out becomes empty */

const char *PE_GetLastError(void); /* reason of the last failure; "" after a success */

/*
 * How an image's imports are loaded: load gives a library for a plain file
 * name (NULL when it cannot), proc an address in it, unload releases what load
 * gave (when a mapped image is freed, or its load fails). Without load every
 * image that imports anything is refused; without unload nothing is released.
 */
void PE_SetImportResolver(void *(*load)(const char *dllname), void *(*proc)(void *lib, const char *name));
void PE_SetImportUnloader(void (*unload)(void *lib));

/* PE_MapImage flags */
#define PE_MAP_IMPORTS 1 /* load and bind the imports (x86-64 images only); else they are only checked */
#define PE_MAP_RUN     2 /* call the entry point (x86-64 images only) */

/*
 * Maps an image from bytes the caller owns and keeps. Without PE_MAP_RUN
 * nothing of the image is executed: this is the entry for 32-bit images,
 * which are mapped below 4 GB and relocated there, and for the fuzzer.
 * MemoryLoadLibrary is this with both flags; the result is freed with
 * MemoryFreeLibrary.
 */
void *PE_MapImage(const byte *file, size_t size, const char *name, int flags);
byte *PE_ImageBase(const void *module);  /* where the image lies in memory */
size_t PE_ImageSize(const void *module); /* SizeOfImage */

#ifdef __cplusplus
}
#endif

#endif
