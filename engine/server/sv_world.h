/*
 * sv_world.h - the solid lists of the area tree once more as rows of edict
 * pointers, kept by sv_world.cpp in step with the lists at every link and
 * unlink, in the same order. A row lets a move's walk read its candidates
 * side by side instead of chasing each list through every edict it holds.
 */
#ifndef SV_WORLD_H
#define SV_WORLD_H

#include "edict.h"
#include "orvo_limits.h"

struct areanode_s;

/* the list's edicts are ents[first] to ents[first + count - 1]: an edict
   relinked each frame leaves from the front and comes back at the end */
typedef struct solidrow_s
{
	int first, count;
	unsigned stamp; /* advances at every change, so a walk sees a callback's relink */
	edict_t *ents[MAX_EDICTS];
} solidrow_t;

/* the rows, one for each of sv_areanodes in its order, or NULL while they
   cannot stand in for the lists (an edict from outside svgame.edicts was
   linked, or a row lost step with its list): until the next SV_ClearWorld
   the lists must be walked */
const solidrow_t *SV_SolidRows(void);

#endif
