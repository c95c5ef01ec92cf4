/*
 * physint.h - the optional physics interface: the engine services the
 * library receives through "Server_GetPhysicsInterface" (20 slots) and the
 * hooks it may hand back (version 6, then 19 hooks), each tested before it is
 * called. Compiles as C; slot order is the interface, so the counts are
 * checked below.
 */
#ifndef PHYSINT_H
#define PHYSINT_H

#include "orvond_types.h"
#include "edict.h"
#include "eiface.h"

#define SV_PHYSICS_INTERFACE_VERSION 6

/* engine feature bits a library asks for through SV_CheckFeatures (the
   engine's own copy in com_state.h is spelled the same) */
#define FEATURE_BIG_WORLD            (1 << 0)
#define FEATURE_SURFMESHES           (1 << 1)
#define FEATURE_DELUXEMAPS           (1 << 2)
#define FEATURE_TRACE_AABB_TRANSFORM (1 << 3)
#define FEATURE_LARGE_LIGHTMAPS      (1 << 4)
#define FEATURE_PITCH_COMPENSATION   (1 << 5)

struct model_s;
struct areanode_s;
struct triangleapi_s;
struct con_nprint_s;
struct msurface_s;
struct physent_s;
struct pmtrace_s;
struct trace_s;
struct decallist_s;

typedef struct server_physics_api_s
{
	void (*pfnLinkEdict)(edict_t *ent, qboolean touch_triggers);
	double (*pfnGetServerTime)(void);
	double (*pfnGetFrameTime)(void);
	struct model_s *(*pfnGetModel)(int modelindex);
	struct areanode_s *(*pfnGetHeadnode)(void);
	int (*pfnServerState)(void);
	void (*pfnHost_Error)(const char *error, ...) ORVO_PRINTF(1, 2);
	struct triangleapi_s *pTriAPI; /* NULL: no triangle drawing on the server */
	int (*pfnDrawConsoleString)(int x, int y, char *string);
	void (*pfnDrawSetTextColor)(float r, float g, float b);
	void (*pfnDrawConsoleStringLen)(const char *string, int *length, int *height);
	void (*Con_NPrintf)(int pos, const char *fmt, ...) ORVO_PRINTF(2, 3);
	void (*Con_NXPrintf)(struct con_nprint_s *info, const char *fmt, ...) ORVO_PRINTF(2, 3);
	const char *(*pfnGetLightStyle)(int style);
	void (*pfnUpdateFogSettings)(unsigned int packed_fog);
	char **(*pfnGetFilesList)(const char *pattern, int *numFiles, int gamedironly);
	struct msurface_s *(*pfnTraceSurface)(edict_t *pTextureEntity, const float *v1, const float *v2);
	const byte *(*pfnGetTextureData)(unsigned int texnum);
	void *(*pfnMemAlloc)(size_t cb, const char *filename, const int fileline);
	void (*pfnMemFree)(void *mem, const char *filename, const int fileline);
} server_physics_api_t;

typedef struct physics_interface_s
{
	int version;
	int (*SV_CreateEntity)(edict_t *pent, const char *szName);   /* -1: no such class */
	int (*SV_PhysicsEntity)(edict_t *pEntity);                   /* non-zero: the library moved it */
	int (*SV_LoadEntities)(const char *mapname, char *entities); /* non-zero: the library spawned them */
	void (*SV_UpdatePlayerBaseVelocity)(edict_t *ent);
	int (*SV_AllowSaveGame)(void);
	int (*SV_TriggerTouch)(edict_t *pent, edict_t *trigger);
	unsigned int (*SV_CheckFeatures)(void); /* FEATURE_* bits */
	void (*DrawDebugTriangles)(void);
	void (*DrawNormalTriangles)(void);
	void (*DrawOrthoTriangles)(void);
	void (*ClipMoveToEntity)(edict_t *ent, const float *start, float *mins, float *maxs, const float *end, struct trace_s *trace);
	void (*ClipPMoveToEntity)(struct physent_s *pe, const float *start, float *mins, float *maxs, const float *end, struct pmtrace_s *tr);
	void (*SV_EndFrame)(void);
	void (*pfnCreateEntitiesInTransitionList)(SAVERESTOREDATA *pSaveData, int levelMask);
	void (*pfnCreateEntitiesInRestoreList)(SAVERESTOREDATA *pSaveData, int createPlayers);
	string_t (*pfnAllocString)(const char *szValue);
	string_t (*pfnMakeString)(const char *szValue);
	const char *(*pfnGetString)(string_t iString);
	int (*pfnRestoreDecal)(struct decallist_s *entry, edict_t *pEdict, qboolean adjacent);
} physics_interface_t;

static_assert(ORVO_SLOTS(server_physics_api_t) == 20, "server_physics_api_t has 20 slots");
/* the version field pads to one pointer on LP64: 1 + 19 slots */
static_assert(sizeof(physics_interface_t) == 20 * sizeof(void *), "physics_interface_t has a version and 19 hooks");

/* "Server_GetPhysicsInterface": non-zero when the library took the version */
typedef int (*PHYSICAPI)(int iVersion, server_physics_api_t *pfuncsFromEngine, physics_interface_t *pFunctionTable);

#endif
