/*
 * library.h - the game-library loader: loads a library found by the file
 * system (an ELF shared object from disk or, from an archive, through an
 * anonymous file; a PE image through the in-memory loader), answers name and
 * address look-ups from the library's own export table, and collects the
 * reasons of failed loads in one error text. Main thread only.
 */
#ifndef LIBRARY_H
#define LIBRARY_H

#include "orvond_types.h"
#include "filesystem.h"

#define MAX_LIBRARY_ERROR 1024 /* the error text holds at most 1023 characters */

/*
 * Com_LoadLibraryExt gives a loaded record or NULL with the reason appended
 * to the error text. The export table of an ELF library is always read, since
 * every look-up answers from it; build_ordinals_table asks for the table of a
 * PE image. directpath lets the name be a path outside the search paths.
 */
dll_user_t *Com_LoadLibrary(const char *dllname, int build_ordinals_table);
dll_user_t *Com_LoadLibraryExt(const char *dllname, int build_ordinals_table, qboolean directpath);
void Com_FreeLibrary(dll_user_t *hInstance);                       /* kept loaded while the host is crashed */
void *Com_GetProcAddress(dll_user_t *hInstance, const char *name); /* the library's own export, or NULL */

/* name <-> address of the library's exports (save and restore of function
   pointers); exact names, full-width addresses */
void *Com_FunctionFromName_SR(dll_user_t *hInstance, const char *pName);
void *Com_FunctionFromName(dll_user_t *hInstance, const char *pName);
const char *Com_NameForFunction(dll_user_t *hInstance, void *function);

const char *Com_GetLibraryError(void); /* "" when nothing failed since the last reset */
void Com_ResetLibraryError(void);
void Com_PushLibraryError(const char *error); /* the text and a line end; NULL adds only the line end */

qboolean LibraryLoadSymbols(dll_user_t *hInst); /* the export table of a PE image, from its file */
void FreeNameFuncGlobals(dll_user_t *hInst);
char *GetMSVCName(const char *in_name); /* "?name@class@@..." -> "name@class"; a host-pool copy */

/*
 * A library named by the caller with the table of functions to find in it.
 * Loaded through Com_LoadLibrary (the search paths, never downloaded/), so
 * its functions are looked up among its own exports only.
 */
typedef struct dllfunc_s
{
	const char *name;
	void **func; /* receives the address, NULL while not found */
} dllfunc_t;

typedef struct dll_info_s
{
	const char *name;
	const dllfunc_t *fcts; /* ends with a NULL name */
	qboolean crash;        /* a failed load is fatal */
	dll_user_t *link;      /* NULL while not loaded */
} dll_info_t;

qboolean Sys_LoadLibrary(dll_info_t *dll);
qboolean Sys_FreeLibrary(dll_info_t *dll); /* false when not loaded, or held while the host is crashed */
void *Sys_GetProcAddress(dll_info_t *dll, const char *name);

#endif
