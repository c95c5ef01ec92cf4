/*
 * mod_local.h - the models module's own state and internal calls: the slots
 * and their count, the model being loaded, and the loaders behind
 * Mod_LoadModel (BSP here, studio and sprite in the studio files, visibility
 * and surface polygons in the vis files). Nothing outside engine/models
 * includes it; the server's view is model.h.
 */
#ifndef MOD_LOCAL_H
#define MOD_LOCAL_H

#include "model.h"

/*
 * cm_models[0..cm_nummodels-1] are the slots ever used (free ones, with an
 * empty name, are reused first); slot 0 is the world. loadmodel and
 * modelname describe the model the loaders are filling.
 */
extern model_t cm_models[MAX_MODELS];
extern int cm_nummodels;
extern model_t *loadmodel;
extern char modelname[64]; /* base name: no directory, no extension */

extern struct convar_s *mod_studiocache; /* "r_studiocache" */
extern struct convar_s *r_wadtextures;   /* "r_wadtextures" */

/* a map fault: a recoverable error while "host_mapdesign_fatal" is set, else only printed */
void Mod_MapDesignError(const char *format, ...) ORVO_PRINTF(1, 2);

/* the table (model.cpp) */
model_t *Mod_FindName(const char *filename, qboolean create);
model_t *Mod_LoadModel(model_t *mod, qboolean crash);
model_t *Mod_ForName(const char *name, qboolean crash);
void Mod_FreeModel(model_t *mod);
void Mod_UnloadBrushModel(model_t *mod);
void Mod_Modellist_f(void);

/*
 * The BSP loader (mod_bsp.cpp). size is the file image's length: every lump
 * is checked against it. Structural faults are Host_Error; *loaded is true
 * only after the last step.
 */
void Mod_LoadBrushModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded);

/* map entity keys and statistics (mod_mapstats.cpp) */
extern const byte *mod_base; /* the file image being loaded */
extern int bmodel_version;   /* 29 or 30: how the lighting lump is read */
void Mod_LoadEntities(const dlump_t *l);
void Mod_FindModelOrigin(const char *entities, const char *name, vec3_t origin);
void Mod_PrintBSPFileSizes_f(void);
int Mod_ArrayUsage(const char *szItem, int items, int maxitems, int itemsize);
int Mod_GlobUsage(const char *szItem, int itemstorage, int maxstorage);
extern wadlist_t wadlist;

/* studio models and sprites (mod_studio.cpp, mod_sprite.cpp) */
/* size is the file image's length: no loader reads past it */
void Mod_LoadStudioModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded);
void Mod_LoadSpriteModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded, uint32_t texFlags);
void *R_StudioLoadHeader(model_t *mod, const void *buffer);
void Mod_UnloadStudioModel(model_t *mod);
void Mod_UnloadSpriteModel(model_t *mod);
void Mod_ResetStudioAPI(void);
void Mod_InitStudioHull(void);

/* visibility build and surface polygons (vis files) */
void Mod_CalcPHS(void);
void GL_SubdivideSurface(msurface_t *fa);
void Mod_BuildSurfacePolygons(msurface_t *surf, mextrasurf_t *info);

#endif
