/*
 * sv_forward.cpp - what the level start and the frame call of modules that
 * later work builds, in their least harmless form, grouped by that work:
 * level transitions. Each group leaves this file when its module is built.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "net_buffer.h"
#include "netchan.h"

#include <string.h>

/* --- level transitions: no entity travels yet ------------------------------ */

void SV_LoadAdjacentEnts(const char *pOldLevel, const char *pLandmarkName)
{
	(void)pOldLevel;
	(void)pLandmarkName;
}
