/*
 * sv_pending.h - the engine functions and hooks whose modules are still to
 * come, as placeholders (sv_pending.cpp): each does nothing, answers 0 or
 * NULL and says so once at developer level. Grouped by the work that
 * replaces them.
 */
#ifndef SV_PENDING_H
#define SV_PENDING_H

#include "eiface.h"
#include "physint.h"
#include "sv_msg.h" /* the message and sound services that left this file, for modules that still look here */

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */
edict_t *SV_FakeConnect(const char *netname);

/* --- the remaining services the binding calls --- */

#endif
