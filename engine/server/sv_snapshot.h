/*
 * sv_snapshot.h - the snapshot of one spawned client (sv_snapshot.cpp): its
 * own player and weapon data, the entities it may see coded against a frame
 * it acknowledged, and its queued events. Each snapshot becomes a frame of
 * the client's history; its entity states go to the shared packet-entity
 * ring, where they stay usable as a delta base until the ring comes round.
 */
#ifndef SV_SNAPSHOT_H
#define SV_SNAPSHOT_H

#include "server.h"

/* effect bits of entvars_t.effects that the snapshot builder tests */
#define EF_SNAP_AUDIBLE 0x40000000 /* test the entity against the audible set */
#define EF_SNAP_CAMERA  0x20000000 /* the entity's view is added to its viewer's snapshot */

/* the snapshot being built: the library fills its states here, where they
   stay in cache, and the sorted list is then copied to the ring; one slot
   past the cap is room for the state the cap refuses */
typedef struct sv_ents_s
{
	int num_entities;
	entity_state_t entities[MAX_VISIBLE_PACKET];
} sv_ents_t;

extern sv_ents_t frame_ents;

qboolean SV_IsPlayerIndex(int idx); /* 1 .. "maxplayers" */

void SV_WriteClientdataToMessage(sv_client_t *cl, sizebuf_t *msg);
void SV_WriteEntitiesToClient(sv_client_t *cl, sizebuf_t *msg);
void SV_EmitPacketEntities(sv_client_t *cl, client_frame_t *to, sizebuf_t *msg);
void SV_AddEntitiesToPacket(edict_t *pViewEnt, edict_t *pClient);
int SV_EntityNumbers(const void *a, const void *b);
void SV_EmitEvents(sv_client_t *cl, sizebuf_t *msg); /* at most 31 go out; the queue is emptied */

/* a frame's states are all still in the ring */
qboolean SV_FrameEntitiesValid(const client_frame_t *frame);
client_frame_t *SV_ClientFrame(sv_client_t *cl, int sequence); /* the frame of a sequence */
entity_state_t *SV_RingState(int64_t k);                       /* state k of the ring's counter */

/* the send loop's helpers (sv_send.cpp) */
qboolean SV_ShouldUpdatePing(sv_client_t *cl);
void SV_EmitPings(sizebuf_t *msg);
void SV_SendClientDatagram(sv_client_t *cl);
void SV_UpdateToReliableMessages(void);
void SV_SendMessagesToAll(void);
void SV_SkipUpdates(void);

#endif
