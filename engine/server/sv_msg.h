/*
 * sv_msg.h - what the server sends on the library's behalf: the game message
 * being built in sv.multicast and its delivery (sv_msg.cpp), sounds, events,
 * particles and music (sv_sound.cpp), static entities, decals and baselines
 * (sv_static.cpp). sv.multicast is empty between messages: SV_Send always
 * leaves it so, whatever it delivered.
 */
#ifndef SV_MSG_H
#define SV_MSG_H

#include "orvond_types.h"
#include "eiface.h"
#include "net_buffer.h"
#include "server.h"

struct decallist_s;

/* bits of the sound flags word; the engine sets the first four and the sentence bit */
#define SND_VOLUME    0x001 /* a volume byte follows */
#define SND_ATTN      0x002 /* an attenuation byte follows */
#define SND_LARGE_IDX 0x004 /* the sound index is 16 bits */
#define SND_PITCH     0x008 /* a pitch byte follows */
#define SND_SENTENCE  0x010 /* the index is a sentence number */
#define SND_RELIABLE  0x020 /* from the caller: reliably to all clients */
#define SND_SPAWNING  0x100 /* through the signon buffer; never on the wire */

#define SENTENCE_INDEX_OFFSET 1536 /* "#12" is sentence 12 + this */
#define CHAN_STATIC           6    /* sounds on it go reliably to everyone */
#define PITCH_NORM            100  /* no pitch byte */

/* event flags */
#define FEV_NOTHOST  0x01 /* not to the commanding client when it predicts its weapons */
#define FEV_RELIABLE 0x02 /* at once, on each receiver's reliable stream */
#define FEV_GLOBAL   0x04 /* no origin, no visibility test */
#define FEV_UPDATE   0x08 /* replaces a queued event of the same index and entity */
#define FEV_HOSTONLY 0x10 /* only to the invoker's own client */
#define FEV_SERVER   0x20 /* set on every queued event */
#define FEV_CLIENT   0x40 /* client-side only: ignored here */

/* the pose of a studio model a decal is projected on */
typedef struct modelstate_s
{
	short sequence;
	short frame;
	byte blending[2];
	byte controller[4];
	byte body;
	byte skin;
} modelstate_t;

/* --- game messages and delivery (sv_msg.cpp) -------------------------------- */

/* a library float as a wire integer: truncated toward zero into lo..hi, NaN as 0 */
int SV_WireValue(double value, int lo, int hi);

/* copies sv.multicast to the clients dest selects; returns how many got it */
int SV_Send(int dest, const vec3_t origin, const edict_t *ent, qboolean excludeSource);
qboolean SV_CheckClientVisiblity(sv_client_t *cl, const byte *mask); /* NULL mask: visible */
sizebuf_t *SV_GetReliableDatagram(void);

void pfnMessageBegin(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
void pfnMessageEnd(void);
void pfnWriteByte(int iValue);
void pfnWriteChar(int iValue);
void pfnWriteShort(int iValue);
void pfnWriteLong(int iValue);
void pfnWriteAngle(float flValue);
void pfnWriteCoord(float flValue);
void pfnWriteString(const char *sz);
void pfnWriteEntity(int iValue);
int pfnRegUserMsg(const char *pszName, int iSize);

/* --- sounds, events, particles and music (sv_sound.cpp) --------------------- */

void SV_StartSound(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch);
int SV_StartSoundEx(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, qboolean excludeSource);
void pfnEmitAmbientSound(edict_t *entity, float *pos, const char *samp, float vol, float attenuation, int fFlags, int pitch);
/* writes a whole svc_sound into sv.multicast; false, with a message, on a bad argument */
qboolean SV_BuildSoundMsg(edict_t *ent, int chan, const char *sample, int vol, float attn, int flags, int pitch, const vec3_t pos);
void pfnBuildSoundMsg(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
void SV_PlaybackEventFull(int flags, const edict_t *pInvoker, unsigned short eventindex, float delay, const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2);
void SV_PlaybackReliableEvent(sizebuf_t *msg, word eventindex, float delay, event_args_t *args);
void pfnParticleEffect(const float *org, const float *dir, float color, float count);
/* an svc_particle message, or nothing when msg has no room for all of it */
void SV_WriteParticle(sizebuf_t *msg, const float *org, const int dir[3], int count, int color, int life);
void SV_StartMusic(const char *curtrack, const char *looptrack, int position);

/* --- static entities, decals and baselines (sv_static.cpp) ----------------- */

void pfnMakeStatic(edict_t *ent);
void SV_CreateStaticEntity(sizebuf_t *msg, const sv_static_entity_t *ent);
void SV_RestartStaticEnts(void);
void pfnStaticDecal(const float *origin, int decalIndex, int entityIndex, int modelIndex);
void SV_CreateDecal(sizebuf_t *msg, const float *origin, int decalIndex, int entityIndex, int modelIndex, int flags, float scale);
void SV_CreateStudioDecal(sizebuf_t *msg, const float *origin, const float *start, int decalIndex, int entityIndex, int modelIndex, int flags, const modelstate_t *state);
/* the decal record is the host's, so its entity index comes beside it */
int SV_RestoreCustomDecal(struct decallist_s *entry, int entityIndex, edict_t *pEdict, qboolean adjacent);
int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline);
void SV_BaselineForEntity(edict_t *ent);

#endif
