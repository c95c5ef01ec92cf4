/*
 * fs_helpers.h - whole-file services on top of the search paths: the file
 * loaders the game library receives and the checksums of files and maps.
 * Every name is looked up through all search paths and the path check.
 */
#ifndef FS_HELPERS_H
#define FS_HELPERS_H

#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Files handed to the game library: zero-terminated copies in the C heap
 * (not in a pool), one byte longer than the file; freed by COM_FreeFile.
 * All of them search every search path.
 */
int COM_FileSize(const char *filename);
byte *COM_LoadFileForMe(const char *filename, int *pLength);
byte *COM_LoadFile(const char *filename, int usehunk, int *pLength); /* usehunk must be 5 */
void COM_FreeFile(void *buffer);
int COM_ExpandFilename(const char *fileName, char *nameOutBuffer, int nameOutBufferSize);
void COM_AddAppDirectoryToSearchPath(const char *pszBaseDir, const char *appName);

/* running (not finalised) CRC of a file and of a BSP map's lumps 1..14 */
qboolean CRC32_File(dword *crcvalue, const char *filename);
qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer);
qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const dword seed[4]); /* seed may be NULL */

#ifdef __cplusplus
}
#endif

#endif
