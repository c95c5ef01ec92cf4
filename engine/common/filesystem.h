/*
 * filesystem.h - open files, archives and search paths.
 */
#ifndef FILESYSTEM_H
#define FILESYSTEM_H

#include "orvond_types.h"

#endif
