/*
 * snapshot.h - what the sample game puts in each client's snapshot
 * (snapshot.c): the visible sets around the view, the entity states, the
 * baselines, the player's own data, and the lag-compensation switch. game.c
 * binds the engine's table here and points its slots at these.
 */
#ifndef SNAPSHOT_H
#define SNAPSHOT_H

#include "eiface.h"
#include "entity_state.h"

void Snapshot_Bind(const enginefuncs_t *eng, globalvars_t *globals);

void Snapshot_SetupVisibility(edict_t *pViewEntity, edict_t *pClient, byte **pvs, byte **pas);
int Snapshot_AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	byte *pSet);
void Snapshot_CreateBaseline(int player, int eindex, struct entity_state_s *baseline, edict_t *entity,
	int playermodelindex, const float *player_mins, const float *player_maxs);
void Snapshot_UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd);
int Snapshot_AllowLagCompensation(void);

#endif
