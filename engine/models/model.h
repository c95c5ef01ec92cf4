/*
 * model.h - the model table as the host and the server see it: start-up and
 * clearing, the world load, handles by precache index, the visibility and
 * leaf queries, and the studio-cache callbacks of the game interface. The
 * loaders and the table's own bookkeeping are mod_local.h.
 */
#ifndef MODEL_H
#define MODEL_H

#include "orvond_types.h"
#include "com_model.h"

/*
 * Per process: the slots live from Mod_Init to Mod_Shutdown. Per world load:
 * com_models is cleared by Mod_LoadWorld and refilled by precaching; handle 1
 * is slot 0 (the world), the submodel "*n" has handle n + 1.
 */
extern model_t *com_models[MAX_MODELS];
extern model_t *worldmodel; /* slot 0 after a successful world load, else NULL */
extern world_static_t world;

/* "Studio Cache": lives from Mod_Init to Mod_Shutdown, emptied at every fresh world load */
extern byte *com_studiocache;

void Mod_Init(void);
void Mod_ClearAll(qboolean keep_playermodel);
void Mod_Shutdown(void);

/* loads the map as handle 1; a map that does not load fails the level (Host_Error) */
void Mod_LoadWorld(const char *name, dword *checksum, qboolean multiplayer);
qboolean Mod_RegisterModel(const char *name, int index);
void Mod_FreeUnused(void);

/* handle queries: a bad handle is never fatal */
model_t *Mod_Handle(int handle);
modtype_t Mod_GetType(int handle);
void Mod_GetFrames(int handle, int *numFrames);
void Mod_GetBounds(int handle, vec3_t mins, vec3_t maxs);
void *Mod_Extradata(model_t *mod);
wadlist_t *Mod_WadList(void);
void Mod_ClearUserData(void);

/* studio-cache callbacks handed to the game library */
cache_user_t *Mod_Calloc(int number, size_t size);
void *Mod_CacheCheck(cache_user_t *c);
void Mod_LoadCacheFile(const char *filename, cache_user_t *cu);

/* visibility rows and leaf queries (mod_vis.cpp) */
byte *Mod_DecompressVis(const byte *in);
byte *Mod_CompressVis(const byte *in, size_t *size);
byte *Mod_LeafPVS(mleaf_t *leaf, model_t *model);
byte *Mod_LeafPHS(mleaf_t *leaf, model_t *model);
mleaf_t *Mod_PointInLeaf(const vec3_t p, mnode_t *node);
int Mod_PointLeafnum(const vec3_t p);
int Mod_BoxLeafnums(const vec3_t mins, const vec3_t maxs, short *list, int listsize, int *topnode);
qboolean Mod_BoxVisible(const vec3_t mins, const vec3_t maxs, const byte *visbits);
void Mod_SetupHulls(float mins[MAX_MAP_HULLS][3], float maxs[MAX_MAP_HULLS][3]);
void Mod_AmbientLevels(const vec3_t p, byte *pvolumes);

#endif
