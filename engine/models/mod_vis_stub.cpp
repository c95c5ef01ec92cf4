/*
 * mod_vis_stub.cpp - stand-ins for the visibility build and the brush surface
 * polygons until they come: the world loads without audible sets, meshes or
 * warped-face fans.
 */
#include "mod_local.h"

void Mod_CalcPHS(void)
{
}

void GL_SubdivideSurface(msurface_t *fa)
{
	(void)fa;
}

void Mod_BuildSurfacePolygons(msurface_t *surf, mextrasurf_t *info)
{
	(void)surf;
	(void)info;
}
