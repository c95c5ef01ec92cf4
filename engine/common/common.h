/*
 * common.h - the chief header of the engine: every engine source includes it
 * and gets the shared types and the services of the lower subsystems. Each
 * module declares its own records and procedures in its own header below.
 */
#ifndef COMMON_H
#define COMMON_H

#include "orvond_types.h"

/* subsystem 1: host and platform services */
#include "crtlib.h"
#include "zone.h"
#include "system.h"
#include "host.h"
#include "host_cmds.h"
#include "com_parse.h"
#include "crclib.h"
#include "mathlib.h"

/* subsystem 2: console */
#include "cmd.h"
#include "cvar.h"
#include "infostring.h"

/* subsystem 3: file system */
#include "pathlib.h"
#include "filesystem.h"
#include "fs_gameinfo.h"

/* subsystem 4: network */
#include "netadr.h"
#include "net_buffer.h"
#include "network.h"
#include "net_huff.h"
#include "netchan.h"

#endif
