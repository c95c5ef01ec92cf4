/*
 * host_config.h - the writers of configuration and list files (host_config.cpp):
 * the game configuration, "opengl.cfg", variable lists by flag, "help.txt"
 * and "maps.lst". A configuration is written to "<name>.new" and renamed over
 * the old file, so a reader sees the old file or the whole new one.
 */
#ifndef HOST_CONFIG_H
#define HOST_CONFIG_H

#include "orvond_types.h"
#include "filesystem.h"

/*
 * A value that could not be read back as the one quoted argument it is
 * written as: a '"', a line end, or a final backslash. Refused with a
 * warning naming the caller and the variable.
 */
qboolean Cmd_ConfigValueWritable(const char *caller, const char *name, const char *value);

/* the line writers: walk callbacks, the pointer is the file_t; nothing for an empty description */
void Cmd_WriteCvar(const char *name, const void *value, const void *desc, void *f);
void Cmd_WriteServerCvar(const char *name, const void *value, const void *desc, void *f);
void Cmd_WriteOpenGLCvar(const char *name, const void *value, const void *desc, void *f);
void Cmd_WriteRenderCvar(const char *name, const void *value, const void *desc, void *f);
void Cmd_WriteHelp(const char *name, const void *value, const void *desc, void *f);

void Cmd_WriteVariables(file_t *f);
void Cmd_WriteServerVariables(file_t *f);
void Cmd_WriteOpenGLVariables(file_t *f);
void Cmd_WriteRenderVariables(file_t *f);

void Host_WriteConfig(void); /* the master-server list, and nothing else */
void Host_WriteGameConfig(const char *name);
void Host_WriteOpenGLConfig(void);
void Host_WriteVideoConfig(void);
void Key_EnumCmds_f(void);

qboolean Cmd_CheckMapsList(qboolean fRefresh);
qboolean Cmd_CheckMapsList_R(qboolean fRefresh, qboolean onlyingamedir);

#endif
