/*
 * sv_lagcomp.h - lag compensation (sv_lagcomp.cpp): for the duration of one
 * client's command the other players are moved back to where that client saw
 * them, from its snapshot history, and put back afterwards. The per-slot
 * records in svgame.interp are valid from a set-up to the matching restore.
 */
#ifndef SV_LAGCOMP_H
#define SV_LAGCOMP_H

#include "server.h"

/* players more than this far apart on one axis between two snapshots teleported */
#define UNLAG_TELEPORT_DIST 128.0f

qboolean SV_ShouldUnlagForPlayer(sv_client_t *cl);

/* around every command of a real client: the set-up before it runs, the restore after */
void SV_SetupMoveInterpolant(sv_client_t *cl);
void SV_RestoreMoveInterpolant(sv_client_t *cl);

/* the player-move physents use the true positions of players moved back;
   playernum is the 0-based slot; the values are replaced only for such a player */
void SV_GetTrueOrigin(sv_client_t *cl, int playernum, vec3_t origin);
void SV_GetTrueMinMax(sv_client_t *cl, int playernum, vec3_t mins, vec3_t maxs);

/* the state of entity number in a sent frame, or NULL */
entity_state_t *SV_FindEntInPack(int number, client_frame_t *frame);
qboolean SV_UnlagCheckTeleport(const vec3_t oldpos, const vec3_t newpos);

#endif
