/*
 * library.cpp - loading and unloading game libraries and the look-ups between
 * their export names and addresses. An ELF library's table comes from its own
 * dynamic symbol table (elf_exports.cpp), read from the very bytes that are
 * loaded; a PE image goes to the in-memory loader (pe_loader.h), whose
 * imports come back here by name. The error text lives for the whole run.
 */
#include "library.h"
#include "com_state.h"
#include "crtlib.h"
#include "elf_exports.h"
#include "pathlib.h"
#include "pe_loader.h"
#include "platform.h"
#include "system.h"
#include "zone.h"

#include <string.h>

// Turns a library name into a loaded dll_user_t record that holds the handle, the export table and
// the load base. Com_LoadLibraryExt finds the record, reads the bytes and branches on their
// signature: an ELF file has its table read before it is loaded, a PE image is loaded first and
// its table read on request. Name look-ups add funcBase to a table offset and address look-ups
// subtract it. Imports of a PE image re-enter Com_LoadLibrary, so loads can nest. The Sys_
// functions drive the same path for a dll_info_t and fill its function pointers.
static char lib_lasterror[MAX_LIBRARY_ERROR];
static qboolean lib_resolver_set;

/* --- the error text ------------------------------------------------------------ */

const char *Com_GetLibraryError(void)
{
	// Hands out the live buffer, not a copy, so the text a caller holds changes with the next push
	// or reset.
	return lib_lasterror;
}

void Com_ResetLibraryError(void)
{
	lib_lasterror[0] = 0;
}

void Com_PushLibraryError(const char *error)
{
	// Reasons accumulate, innermost first: a bad ELF table pushes its own reason, then
	// LoadElfImage adds which library failed because of it.
	if (error)
		Q_strncat(lib_lasterror, error, sizeof(lib_lasterror));
	Q_strncat(lib_lasterror, "\n", sizeof(lib_lasterror));
}

/* --- export tables ------------------------------------------------------------- */

char *GetMSVCName(const char *in_name)
{
	char out[256];

	// "?Think@CBase@@QAEXXZ" has its "@@" at index 12, so 11 characters after the "?" are kept:
	// "Think@CBase". A name with "?" but no "@@" falls through and is copied whole.
	if (in_name[0] == '?')
	{
		const char *end = Q_strstr(in_name, "@@");
		if (end)
		{
			size_t len = (size_t)(end - (in_name + 1));
			// Longer names are cut to 255 characters to leave room for the terminator.
			if (len >= sizeof(out))
				len = sizeof(out) - 1;
			memcpy(out, in_name + 1, len);
			out[len] = 0;
			return copystring(out);
		}
	}
	return copystring(in_name);
}

void FreeNameFuncGlobals(dll_user_t *hInst)
{
	if (!hInst)
		return;
	// num_ordinals is the length of both names and offsets, so a non-zero count requires names to
	// be allocated.
	for (int i = 0; i < hInst->num_ordinals; i++)
	{
		if (hInst->names[i])
			Mem_Free(hInst->names[i]);
	}
	if (hInst->names)
		Mem_Free(hInst->names);
	if (hInst->offsets)
		Mem_Free(hInst->offsets);
	if (hInst->ordinals)
		Mem_Free(hInst->ordinals);
	if (hInst->funcs)
		Mem_Free(hInst->funcs);
	// Clearing the pointers and counts makes a second call harmless. The table readers rely on
	// this, as they call here first and the record may be dropped later.
	hInst->names = NULL;
	hInst->offsets = NULL;
	hInst->ordinals = NULL;
	hInst->funcs = NULL;
	hInst->num_ordinals = 0;
	hInst->num_funcs = 0;
}

static void TableFailed(const char *reason)
{
	Com_PushLibraryError(reason);
	MsgDev(D_ERROR, "LoadLibrary: %s\n", reason);
}

static qboolean TakeElfTable(dll_user_t *hInst, const byte *image, fs_offset_t size)
{
	char reason[MAX_LIBRARY_ERROR];
	elf_exports_t table;

	// The old table goes first, so a failed read leaves the record with an empty table and not a
	// stale one.
	FreeNameFuncGlobals(hInst);
	if (!ELF_ReadExportTable(image, (size_t)size, hInst->shortPath, com.mempool, &table, reason, sizeof(reason)))
	{
		TableFailed(reason);
		return false;
	}
	// The arrays now belong to the record and are released by FreeNameFuncGlobals. ordinals and
	// funcs stay NULL for an ELF library.
	hInst->num_ordinals = table.numnames;
	hInst->names = table.names;
	hInst->offsets = table.offsets;
	return true;
}

/* the bytes of the library as the loader will see them: the disk file itself,
   or the archive entry through the trusted look-up */
static byte *LoadImageBytes(dll_user_t *hInst, fs_offset_t *size)
{
	if (hInst->custom_loader)
		return FS_LoadFileTrusted(hInst->fullPath, size, false);
	return FS_LoadDirectFile(hInst->fullPath, size);
}

qboolean LibraryLoadSymbols(dll_user_t *hInst)
{
	fs_offset_t size = 0;
	pe_exports_t pe;

	FreeNameFuncGlobals(hInst);
	// The base is derived again from the new table below. Until then the name and address look-ups
	// refuse to answer.
	hInst->has_base = false;
	byte *image = LoadImageBytes(hInst, &size);
	if (!image)
	{
		TableFailed(va("couldn't load %s", hInst->shortPath));
		return false;
	}
	if (!hInst->pe_image)
	{
		qboolean ok = TakeElfTable(hInst, image, size);
		Mem_Free(image);
		return ok;
	}

	qboolean ok = PE_ReadExportTable(image, (size_t)size, com.mempool, &pe);
	Mem_Free(image);
	if (!ok)
	{
		TableFailed(va("%s %s", hInst->shortPath, PE_GetLastError()));
		return false;
	}
	// ordinals and funcs are taken over as they are, while the names are copied in shortened form
	// and the originals freed.
	hInst->num_ordinals = pe.numnames;
	hInst->ordinals = pe.ordinals;
	hInst->funcs = pe.funcs;
	hInst->num_funcs = pe.numfuncs;
	if (pe.numnames > 0)
	{
		hInst->names = (char **)Mem_Alloc(com.mempool, (size_t)pe.numnames * sizeof(char *));
		hInst->offsets = (uint64_t *)Mem_Alloc(com.mempool, (size_t)pe.numnames * sizeof(uint64_t));
	}
	for (int i = 0; i < pe.numnames; i++)
	{
		// Each ordinal is an index into funcs. With numfuncs 3, ordinal 2 takes funcs[2], while
		// ordinal 3 is out of range and gets the UINT64_MAX marker.
		hInst->names[i] = GetMSVCName(pe.names[i] ? pe.names[i] : "");
		/* a name whose ordinal has no address is kept but never answers */
		hInst->offsets[i] = pe.ordinals[i] < pe.numfuncs ? pe.funcs[pe.ordinals[i]] : UINT64_MAX;
		if (pe.names[i])
			Mem_Free(pe.names[i]);
	}
	if (pe.names)
		Mem_Free(pe.names);

	/* the image base in memory: where "GiveFnptrsToDll" lies minus its address in the table */
	for (int i = 0; i < hInst->num_ordinals; i++)
	{
		if (Q_strcmp(hInst->names[i], "GiveFnptrsToDll") || hInst->offsets[i] == UINT64_MAX)
			continue;
		void *proc = MemoryGetProcAddress(hInst->hInstance, "GiveFnptrsToDll");
		if (proc)
		{
			// If the table gives 0x1200 and the function lies at 0x10001200, the base is
			// 0x10000000. A library without this export still loads, but has_base stays false, so
			// Com_FunctionFromName and Com_NameForFunction give NULL for it.
			hInst->funcBase = (uintptr_t)proc - (uintptr_t)hInst->offsets[i];
			hInst->has_base = true;
		}
		break;
	}
	return true;
}

/* --- loading ----------------------------------------------------------------- */

static void *ResolveImportLibrary(const char *dllname)
{
	// The record returned here is the opaque handle that ResolveImportProc and ResolveImportUnload
	// cast back. No table is requested, since a PE import is looked up through the in-memory
	// loader and an ELF one has its table anyway.
	return Com_LoadLibrary(dllname, false);
}

static void *ResolveImportProc(void *lib, const char *name)
{
	return Com_GetProcAddress((dll_user_t *)lib, name);
}

static void ResolveImportUnload(void *lib)
{
	Com_FreeLibrary((dll_user_t *)lib);
}

/* the PE loader gets its import resolver before the first library is loaded */
static void StartLoader(void)
{
	if (lib_resolver_set)
		return;
	PE_SetImportResolver(ResolveImportLibrary, ResolveImportProc);
	PE_SetImportUnloader(ResolveImportUnload);
	lib_resolver_set = true;
}

static qboolean IsPEImage(const byte *image, fs_offset_t size)
{
	// The size test comes first so that an empty or one-byte file is not read past its end.
	// Whatever lacks the signature takes the ELF path, where the table reader has to accept it.
	return size >= 2 && image[0] == 'M' && image[1] == 'Z';
}

/* maps a PE image through the in-memory loader; direct paths stay allowed
   for the loader's own read when the record came from one */
static qboolean LoadPEImage(dll_user_t *hInst, qboolean directpath)
{
	qboolean saved = fs_ext_path;

	if (directpath)
		fs_ext_path = true;
	hInst->hInstance = MemoryLoadLibrary(hInst->custom_loader ? hInst->fullPath : hInst->shortPath);
	// Restored before the result is looked at, so a failed load cannot leave direct paths allowed
	// for later file access.
	fs_ext_path = saved;
	// Must be set before LibraryLoadSymbols and DropFailedRecord run, because both choose between
	// the PE and the ELF way by it.
	hInst->pe_image = true;
	if (!hInst->hInstance)
	{
		Com_PushLibraryError(PE_GetLastError());
		return false;
	}
	return true;
}

/* reads the table, then loads the same bytes: a file that is no valid ELF
   shared object for this machine never reaches the system's loader */
static qboolean LoadElfImage(dll_user_t *hInst, const byte *image, fs_offset_t size)
{
	char reason[MAX_LIBRARY_ERROR];

	if (!TakeElfTable(hInst, image, size))
	{
		Com_PushLibraryError(va("Failed to build ordinals table for %s", hInst->dllName));
		return false;
	}
	// Keeps the message below well defined if the platform call fails without writing a reason.
	reason[0] = 0;
	if (hInst->custom_loader)
		hInst->hInstance = Platform_LoadLibraryImage(FS_FileWithoutPath(hInst->shortPath), image, (size_t)size,
			reason, sizeof(reason));
	else
		hInst->hInstance = Platform_LoadLibrary(hInst->fullPath, reason, sizeof(reason));
	if (!hInst->hInstance)
	{
		Com_PushLibraryError(va("LoadLibrary failed for %s: %s", hInst->dllName, reason));
		return false;
	}
	// The table holds offsets from the base, so without one no export could be turned into an
	// address and the load counts as failed. The handle is already set at this point, and
	// DropFailedRecord unloads it.
	if (!Platform_LibraryBase(hInst->hInstance, &hInst->funcBase))
	{
		Com_PushLibraryError(va("LoadLibrary failed for %s: no load base", hInst->dllName));
		return false;
	}
	hInst->has_base = true;
	return true;
}

static void DropFailedRecord(dll_user_t *hInst)
{
	// Com_FreeLibrary would not do here: it returns early when there is no handle, which would
	// leak the record. This accepts a record from any stage, with or without a handle or a table.
	if (hInst->hInstance)
	{
		if (hInst->pe_image)
			MemoryFreeLibrary(hInst->hInstance);
		else
			Platform_FreeLibrary(hInst->hInstance);
	}
	FreeNameFuncGlobals(hInst);
	Mem_Free(hInst);
}

dll_user_t *Com_LoadLibraryExt(const char *dllname, int build_ordinals_table, qboolean directpath)
{
	fs_offset_t size = 0;
	qboolean loaded;

	StartLoader();
	dll_user_t *hInst = FS_FindLibrary(dllname, directpath);
	if (!hInst)
	{
		Com_PushLibraryError(va("LoadLibraryExt: could not find %s!", dllname ? dllname : "(null)"));
		return NULL;
	}
	// From here on this function owns the record, and each failing path has to free it. Nothing is
	// loaded and no table is read yet, so Mem_Free alone is enough until the image is in hand.
	if (hInst->custom_loader && hInst->encrypted)
	{
		Com_PushLibraryError(va("couldn't load encrypted library %s", dllname));
		MsgDev(D_ERROR, "Sys_LoadLibrary: couldn't load encrypted library %s\n", dllname);
		Mem_Free(hInst);
		return NULL;
	}

	byte *image = LoadImageBytes(hInst, &size);
	if (!image)
	{
		Com_PushLibraryError(va("LoadLibrary failed for %s: couldn't read %s", dllname, hInst->shortPath));
		Mem_Free(hInst);
		return NULL;
	}
	if (IsPEImage(image, size)) /* the system's loader cannot take these, wherever they lie */
	{
		// MemoryLoadLibrary is given a path and not these bytes, so the buffer can go now. The ELF
		// branch keeps it until the load is done, because both the table and an archive library
		// are read from it.
		Mem_Free(image);
		loaded = LoadPEImage(hInst, directpath);
		// The table can only follow a successful load, since finding the base needs the handle. A
		// table that was asked for but cannot be read fails the whole load.
		if (loaded && build_ordinals_table && !LibraryLoadSymbols(hInst))
		{
			Com_PushLibraryError(va("Failed to build ordinals table for %s", dllname));
			loaded = false;
		}
	}
	else
	{
		loaded = LoadElfImage(hInst, image, size);
		Mem_Free(image);
	}
	if (!loaded)
	{
		DropFailedRecord(hInst);
		return NULL;
	}
	MsgDev(D_NOTE, "Sys_LoadLibrary: Loading %s - ok\n", dllname);
	return hInst;
}

dll_user_t *Com_LoadLibrary(const char *dllname, int build_ordinals_table)
{
	return Com_LoadLibraryExt(dllname, build_ordinals_table, false);
}

void Com_FreeLibrary(dll_user_t *hInstance)
{
	// A record without a handle is left alone, not freed.
	if (!hInstance || !hInstance->hInstance)
		return;
	if (com.state == HOST_CRASHED)
	{
		/* a debugger can still see it */
		MsgDev(D_NOTE, "Sys_FreeLibrary: hold %s for debugging\n", hInstance->dllName);
		// Handle, table and record all stay valid here, so look-ups still work. In the normal case
		// below the record is gone on return and the caller must drop its pointer.
		return;
	}
	MsgDev(D_NOTE, "Sys_FreeLibrary: Unloading %s\n", hInstance->dllName);
	if (hInstance->pe_image)
		MemoryFreeLibrary(hInstance->hInstance);
	else
		Platform_FreeLibrary(hInstance->hInstance);
	hInstance->hInstance = NULL;
	FreeNameFuncGlobals(hInstance);
	Mem_Free(hInstance);
}

/* --- look-ups -------------------------------------------------------------------- */

static int FindExport(const dll_user_t *hInst, const char *name)
{
	// Exact comparison from the start of the table: of duplicate names the first wins, and an
	// empty table gives -1.
	for (int i = 0; i < hInst->num_ordinals; i++)
	{
		if (!Q_strcmp(hInst->names[i], name))
			return i;
	}
	return -1;
}

void *Com_GetProcAddress(dll_user_t *hInstance, const char *name)
{
	if (!hInstance || !hInstance->hInstance || !name)
		return NULL;
	// A PE image is asked through its loader, so this works even when no table was built and takes
	// the name as exported, not shortened.
	if (hInstance->pe_image)
		return MemoryGetProcAddress(hInstance->hInstance, name);
	int i = FindExport(hInstance, name);
	if (i < 0 || !hInstance->has_base)
		return NULL;
	return (void *)(hInstance->funcBase + (uintptr_t)hInstance->offsets[i]);
}

void *Com_FunctionFromName_SR(dll_user_t *hInstance, const char *pName)
{
	if (!hInstance || !hInstance->hInstance || !hInstance->has_base || !pName)
		return NULL;
	// Unlike Com_GetProcAddress, this uses the table for PE images too. They must have been loaded
	// with build_ordinals_table, and a decorated name is found in its shortened form, such as
	// "Think@CBase".
	int i = FindExport(hInstance, pName);
	if (i < 0 || hInstance->offsets[i] == UINT64_MAX)
		return NULL;
	return (void *)(hInstance->funcBase + (uintptr_t)hInstance->offsets[i]);
}

void *Com_FunctionFromName(dll_user_t *hInstance, const char *pName)
{
	return Com_FunctionFromName_SR(hInstance, pName);
}

const char *Com_NameForFunction(dll_user_t *hInstance, void *function)
{
	if (!hInstance || !hInstance->hInstance || !hInstance->has_base || !hInstance->num_ordinals)
		return NULL;
	/* the distance at full width: an address below the base wraps to a value no export has */
	uint64_t offset = (uint64_t)((uintptr_t)function - hInstance->funcBase);
	for (int i = 0; i < hInstance->num_ordinals; i++)
	{
		// An address one byte below the base wraps to UINT64_MAX, the marker of a name without an
		// address, hence the second test. When several names share an address, the first is
		// returned. The string belongs to the table and dies with the library.
		if (hInstance->offsets[i] == offset && offset != UINT64_MAX)
			return hInstance->names[i];
	}
	return NULL;
}

/* --- libraries described by dll_info_t ------------------------------------------ */

qboolean Sys_LoadLibrary(dll_info_t *dll)
{
	const dllfunc_t *func;
	const char *error = NULL;

	if (!dll)
		return false;
	// Loads are not counted: a second call succeeds without doing anything, and a single
	// Sys_FreeLibrary unloads.
	if (dll->link)
		return true;
	if (!dll->name || !*dll->name)
		return false;

	MsgDev(D_NOTE, "Sys_LoadLibrary: Loading %s", dll->name);
	// Cleared before the load, so that when the library cannot be loaded no address from an
	// earlier load remains.
	for (func = dll->fcts; func && func->name; func++)
		*func->func = NULL;

	dll->link = Com_LoadLibrary(dll->name, false);
	if (!dll->link)
		error = va("Sys_LoadLibrary: couldn't load %s\n", dll->name);
	// Stops at the first missing function, so the error names that one. A failed load skips the
	// loop altogether.
	for (func = dll->fcts; !error && func && func->name; func++)
	{
		*func->func = Com_GetProcAddress(dll->link, func->name);
		if (!*func->func)
			error = va("Sys_LoadLibrary: %s missing or invalid function (%s)\n", dll->name, func->name);
	}
	if (!error)
	{
		MsgDev(D_NOTE, " - ok\n");
		return true;
	}

	MsgDev(D_NOTE, " - failed\n");
	// Does nothing when the load itself failed, as link is then NULL.
	Sys_FreeLibrary(dll);
	if (dll->crash)
		Sys_Error("%s", error);
	else
		MsgDev(D_ERROR, "%s", error);
	return false;
}

qboolean Sys_FreeLibrary(dll_info_t *dll)
{
	if (!dll || !dll->link)
		return false;
	// Com_FreeLibrary makes the same check but returns nothing. Testing here keeps link set while
	// the library is held and lets the caller see false.
	if (com.state == HOST_CRASHED)
	{
		MsgDev(D_NOTE, "Sys_FreeLibrary: hold %s for debugging\n", dll->name);
		return false;
	}
	Com_FreeLibrary(dll->link); /* says "Unloading" itself */
	dll->link = NULL;
	return true;
}

void *Sys_GetProcAddress(dll_info_t *dll, const char *name)
{
	if (!dll || !dll->link)
		return NULL;
	return Com_GetProcAddress(dll->link, name);
}
