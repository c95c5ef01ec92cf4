/*
 * fs_gameinfo.h - game description files and file-system start-up.
 */
#ifndef FS_GAMEINFO_H
#define FS_GAMEINFO_H

#include "orvond_types.h"

#endif
