/*
 * sv_phys.h - the building blocks every mover shares (think timing, velocity
 * repair, conveyors, touches, gravity, angular moves), the movers of each
 * movement type and the pushers. SV_Physics and SV_RunThink, which the frame
 * calls, are declared with the frame in server.h.
 */
#ifndef SV_PHYS_H
#define SV_PHYS_H

#include "orvond_types.h"
#include "edict.h"
#include "world.h"

/* --- shared building blocks (sv_phys.cpp) ----------------------------------- */
qboolean SV_PlayerRunThink(edict_t *ent, float frametime, double time);
void SV_CheckAllEnts(void);
void SV_CheckVelocity(edict_t *ent); /* NaN, infinite and excessive values repaired */
void SV_UpdateBaseVelocity(edict_t *ent);
void SV_Impact(edict_t *e1, edict_t *e2, trace_t *trace);
void SV_AngularMove(edict_t *ent, float frametime, float friction);
void SV_LinearMove(edict_t *ent, float frametime, float friction);
void SV_AddGravity(edict_t *ent);
void SV_AddHalfGravity(edict_t *ent, float timestep);

/* --- movers by movement type (sv_movers.cpp) -------------------------------- */
void SV_Physics_Noclip(edict_t *ent);
void SV_Physics_Follow(edict_t *ent);
void SV_Physics_Compound(edict_t *ent);
void SV_Physics_Toss(edict_t *ent);
void SV_Physics_Step(edict_t *ent);
qboolean SV_CheckWater(edict_t *ent);
void SV_CheckWaterTransition(edict_t *ent);
float SV_Submerged(edict_t *ent);
float SV_RecursiveWaterLevel(const vec3_t origin, float out, float in, int count);
qboolean SV_CheckMover(edict_t *ent);
int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace);

/* --- pushers (sv_push.cpp) -------------------------------------------------- */
void SV_Physics_Pusher(edict_t *ent);
edict_t *SV_PushMove(edict_t *pusher, float movetime);
edict_t *SV_PushRotate(edict_t *pusher, float movetime);
trace_t SV_PushEntity(edict_t *ent, const vec3_t lpush, const vec3_t apush, int *blocked);
qboolean SV_AllowPushRotate(edict_t *ent);
qboolean SV_CanPushed(edict_t *ent);

#endif
