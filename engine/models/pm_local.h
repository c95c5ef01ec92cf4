/*
 * pm_local.h - what the models module shares inside itself about player-move
 * collision: the one box hull and the two hull numberings. A player hull
 * (usehull, PM_HULL_*) indexes player_mins/player_maxs; a brush hull indexes
 * model_t.hulls, built from the game description's boxes.
 */
#ifndef PM_LOCAL_H
#define PM_LOCAL_H

#include "com_model.h"
#include "pm_defs.h"

/* brush hull numbers: hull 0 from the BSP nodes, 1 to 3 from the clip nodes */
#define BRUSH_HULL_POINT    0
#define BRUSH_HULL_STANDING 1
#define BRUSH_HULL_LARGE    2
#define BRUSH_HULL_DUCKED   3

/* rebuilt in place by every box request */
extern hull_t pm_boxhull;
extern dclipnode_t pm_boxclipnodes[6];
extern mplane_t pm_boxplanes[6];

/* the player hull usehull stands for, PM_HULL_STANDING when out of range */
int PM_PlayerHull(int usehull);

/* the brush hull traced for a player hull; out of range gives the standing hull */
int PM_BrushHullForPlayerHull(int usehull);

#endif
