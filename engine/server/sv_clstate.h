/*
 * sv_clstate.h - the records of the client state file "save/<map>.lv2"
 * (sv_clstate.cpp): decals, sounds and music that clients hold and entities
 * do not. Their sources are the client's renderer, mixer and music stream;
 * the server has none, so they report nothing unless a host registers them.
 */
#ifndef SV_CLSTATE_H
#define SV_CLSTATE_H

#include "orvond_types.h"
#include "sv_msg.h"
#include "sv_save.h"

#define MAX_SAVE_DECALS 8192 /* decals of one level in a ".lv2" */
#define MAX_SAVE_SOUNDS 160  /* sounds of one level in a ".lv2" */

/* decal flags of the file */
#define FDECAL_PERMANENT    0x01 /* stays in its level: never taken over by an adjacent one */
#define FDECAL_USE_LANDMARK 0x02 /* its position is relative to the landmark */
#define FDECAL_STUDIO       0x40 /* on a studio model: its pose follows */

/* one decal as the file and the library's restore hook see it */
typedef struct clstate_decal_s
{
	vec3_t position;
	char name[64];
	short entityIndex; /* entity-table row of the entity it sits on */
	byte depth;        /* not stored */
	byte flags;
	float scale;
	vec3_t impactPlaneNormal;
	modelstate_t studio_state;
} clstate_decal_t;

/* one sound that was playing */
typedef struct clstate_sound_s
{
	char name[64];
	short entnum;
	vec3_t origin;
	float volume;
	float attenuation;
	qboolean looping;
	byte channel;
	byte pitch;
	byte wordIndex;
	double samplePos;
	double forcedEnd;
} clstate_sound_t;

/* where the writer gets what clients hold; a NULL slot reports nothing */
typedef struct sv_clstate_sources_s
{
	int (*CreateDecalList)(clstate_decal_t *list, int max, qboolean changelevel);
	int (*GetDynamicSounds)(clstate_sound_t *list, int max);
	qboolean (*GetMusicState)(char *curtrack, char *looptrack, size_t size, int *position);
} sv_clstate_sources_t;

void SV_SetClientStateSources(const sv_clstate_sources_t *sources); /* NULL: report nothing */

void ReapplyDecal(SAVERESTOREDATA *pSaveData, clstate_decal_t *entry, qboolean adjacent);
void RestoreSound(clstate_sound_t *entry);

#endif
