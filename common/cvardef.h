/*
 * cvardef.h - the console-variable flag bits and the game library's own
 * variable record, shared with the game library (compiles as C and C++).
 * The library owns a cvar_t; once it is registered the engine owns and
 * replaces only its string. Engine variables (convar_t) live in cvar.h.
 */
#ifndef CVARDEF_H
#define CVARDEF_H

#define CVAR_ARCHIVE           (1 << 0)  /* written by the configuration writer */
#define CVAR_USERINFO          (1 << 1)  /* part of the user info string */
#define CVAR_SERVERNOTIFY      (1 << 2)  /* changes are announced by the server */
#define CVAR_EXTDLL            (1 << 3)  /* the record is a game library's cvar_t */
#define CVAR_CLIENTDLL         (1 << 4)  /* a client library's variable */
#define CVAR_PROTECTED         (1 << 5)  /* a secret: never shown, expanded or sent */
#define CVAR_SPONLY            (1 << 6)  /* single-player only */
#define CVAR_PRINTABLEONLY     (1 << 7)  /* control characters are removed from values */
#define CVAR_UNLOGGED          (1 << 8)  /* changes are not written to the server log */
#define CVAR_NOEXTRAWHITESPACE (1 << 9)  /* surrounding blanks are stripped by the server */
#define CVAR_SERVERINFO        (1 << 10) /* part of the server info string */
#define CVAR_PHYSICINFO        (1 << 11) /* part of the physics info string */
#define CVAR_RENDERINFO        (1 << 12) /* render variable, never set directly by the library */
#define CVAR_CHEAT             (1 << 13) /* changes refused while "sv_cheats" is 0 */
#define CVAR_INIT              (1 << 14) /* write protected: only forced sets change it */
#define CVAR_LATCH             (1 << 15) /* while a server runs, new values wait for "latch" */
#define CVAR_READ_ONLY         (1 << 16) /* only forced sets change it */
#define CVAR_LATCH_VIDEO       (1 << 17) /* new values wait for "vidlatch" */
#define CVAR_USER_CREATED      (1 << 18) /* created by setting an unknown name */
#define CVAR_GLCONFIG          (1 << 19) /* read only, like CVAR_READ_ONLY */
#define CVAR_LOCALONLY         (1 << 20) /* may not be set from untrusted text */

/* the first five fields are the same, in the same order, as in convar_t */
typedef struct cvar_s
{
	const char *name;
	char *string; /* owned by the engine once registered */
	int flags;
	float value;
	struct cvar_s *next;
} cvar_t;

#endif
