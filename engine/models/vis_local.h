/*
 * vis_local.h - what the visibility and surface-polygon files share with the
 * rest of engine/models beyond mod_local.h: the default hull boxes, the
 * limits of the audible-set build and the polygon cutters.
 */
#ifndef VIS_LOCAL_H
#define VIS_LOCAL_H

#include "mod_local.h"

/* default player boxes of hulls 0-3, copied out by Mod_SetupHulls */
extern const float cm_hullmins[MAX_MAP_HULLS][3];
extern const float cm_hullmaxs[MAX_MAP_HULLS][3];

/* memory (bytes) and work (64-bit row words merged) one audible-set build may
   take before the world is refused; 0 restores the built-in limit */
void Mod_SetPHSLimits(size_t maxmemory, uint64_t maxwork);

/* cuts a warped face's corners (numverts x 3 floats) into fans on warpface->polys */
void SubdividePolygon_r(msurface_t *warpface, int numverts, float *verts);

/* cuts into mesh pieces on info->mesh, then merges them into one mesh */
void Mod_SubdividePolygon(mextrasurf_t *info, msurface_t *surf, int numVerts, float *verts, float tessSize);
void Mod_ConvertSurface(mextrasurf_t *info, msurface_t *surf);

/* rebuilds one face's mesh at another size (8..256) */
void Mod_TesselatePolygon(msurface_t *surf, model_t *mod, float tessSize);

#endif
