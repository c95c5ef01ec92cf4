/*
 * pathlib.h - text-level services of the file system: taking paths apart, the
 * one strict check of game-relative paths, wildcard patterns and the growable
 * string list with the directory lister. Output buffers of the path helpers
 * are the caller's and must hold the result (FS_DefaultExtension checks).
 */
#ifndef PATHLIB_H
#define PATHLIB_H

#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* path text; a separator is '/' or '\\' unless a helper says otherwise */
void FS_FileBase(const char *in, char *out);    /* models/player.mdl -> player */
void FS_MapFileBase(const char *in, char *out); /* maps/dm/x.bsp -> dm/x */
const char *FS_FileExtension(const char *in);   /* into in, "" when none */
const char *FS_FileWithoutPath(const char *in); /* after the last '/', '\\' or ':' */
void FS_ExtractFilePath(const char *path, char *dest);
void FS_StripExtension(char *path);
/* extension with its dot; size is path's buffer: a name it cannot take stays unchanged */
void FS_DefaultExtension(char *path, const char *extension, size_t size);
const char *FS_FixFileCase(const char *path);

/*
 * Judges a game-relative path: 0 accepts it, 1 or 2 refuse it. '\\' counts as
 * '/'. Refused: the empty path (2), ':' (1), "//" (1), control bytes (1), ".."
 * (2), a leading '/' (2), "/." (2) and, with isgamedir, a trailing '/' (2).
 * While direct paths are allowed (FS_AllowDirectPaths) every non-empty path
 * is accepted. Every path that comes from outside passes through here.
 */
int FS_CheckNastyPath(const char *path, qboolean isgamedir);

/* direct paths allowed: set by FS_AllowDirectPaths (only during FS_FindLibrary in practice) */
extern qboolean fs_ext_path;

/*
 * Wildcards: '*' any run, '?' one character, neither crossing a character of
 * separators (NULL or "" means none); the whole input must match. With
 * wildcard_least_one a '*' needs at least one character. Time is bounded by
 * input length times pattern length whatever the pattern. A NULL input is an
 * assertion stop; a NULL pattern matches nothing. Returns 1 or 0.
 */
int matchpattern_with_separator(const char *in, const char *pattern, qboolean caseinsensitive,
	const char *separators, qboolean wildcard_least_one);
int matchpattern(const char *in, const char *pattern, qboolean caseinsensitive); /* separators "/\\:" */

#ifdef __cplusplus
}
#endif

#endif
