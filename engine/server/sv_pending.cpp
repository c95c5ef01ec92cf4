/*
 * sv_pending.cpp - placeholders for the engine functions of later work, so
 * that the table the game library receives has no empty slot. Each does
 * nothing harmful: it answers 0 or NULL (a trace answers "nothing hit") and
 * says once, at developer level, that it is not built yet. Replaced by:
 * world simulation (traces, moves, visibility, light), light styles,
 * snapshots and player move (client control, fake clients).
 */
#include "sv_pending.h"
#include "sv_game.h"
#include "host_error.h"
#include "system.h"
#include "zone.h"
#include "server.h"

#include <string.h>

/* the placeholders take the slots' arguments and look at none of them */
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define PENDING(name)                                                       \
	do                                                                      \
	{                                                                       \
		static qboolean told_;                                              \
		if (!told_)                                                         \
			MsgDev(D_INFO, "%s: not available on this server yet\n", name); \
		told_ = true;                                                       \
	} while (0)

/* --- world simulation: traces, geometry, movement, visibility and light of the entities --- */

/* --- snapshots and player move: client queries and control, fake clients, statics, decals and baselines --- */

/* --- the remaining services the binding calls --- */

