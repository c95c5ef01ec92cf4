/*
 * sv_game.h - the game library as the server holds it: the record svgame
 * (loaded library, its tables, the edict array and the string pool), the
 * binding, the engine functions that the other server modules need by name,
 * the edict and string-pool operations and the spawning of map entity text.
 * svgame lives from SV_LoadProgs to SV_UnloadProgs, which zeroes it whole;
 * the edicts and the string pool are emptied at every level end.
 */
#ifndef SV_GAME_H
#define SV_GAME_H

#include "orvond_types.h"
#include "orvo_limits.h"
#include "eiface.h"
#include "physint.h"
#include "pm_movevars.h"
#include "pm_defs.h"
#include "server.h"

struct dll_user_s;
struct model_s;

/* one registered user message; an empty name ends the list */
typedef struct sv_user_message_s
{
	char name[32];
	int number; /* 64 and up */
	int size;   /* payload bytes, -1 for a variable size */
} sv_user_message_t;

/* lag-compensation state of one player slot */
typedef struct sv_interp_s
{
	qboolean active;     /* spawned and not the commanding client */
	qboolean moving;     /* moved back for this command */
	qboolean firstframe; /* a snapshot position was seen while walking the history */
	qboolean nointerp;   /* dead, flagged or teleported: left in place */
	vec3_t mins, maxs;   /* the absolute box before the move-back */
	vec3_t curpos;
	vec3_t oldpos; /* the true origin before the move-back */
	vec3_t newpos;
	vec3_t finalpos;
} sv_interp_t;

/* one entity displaced by a push, so that it can be put back */
typedef struct sv_pushed_s
{
	edict_t *ent;
	vec3_t origin;
	vec3_t angles;
	int fixangle;
} sv_pushed_t;

/*
 * The "Server Strings" pool: one reserved address range that also holds the
 * constant empty text pStringBase points at, so that every copy lies within a
 * signed 32-bit distance of the base. Emptied at every level end.
 */
typedef struct sv_stringpool_s sv_stringpool_t;

typedef struct svgame_static_s
{
	const char *msg_name; /* the game message being built */
	sv_user_message_t msg[MAX_USER_MESSAGES];
	int msg_size_index;
	int msg_realsize;
	int msg_index;
	int msg_dest;
	qboolean msg_started;
	edict_t *msg_ent;
	vec3_t msg_org;
	int gmsgHudText; /* -1 from loading until the library registers "HudText" */

	struct dll_user_s *hInstance; /* NULL while no library is loaded */

	edict_t *edicts; /* globals->maxEntities records, index 0 the world */
	int numEntities; /* high-water mark: no edict at or above it is used this level */

	movevars_t movevars;
	movevars_t oldmovevars; /* the copy last sent to clients */
	playermove_t *pmove;

	sv_interp_t interp[MAX_SV_CLIENTS];
	sv_pushed_t pushed[MAX_PUSHED_ENTS];

	vec3_t player_mins[MAX_PLAYER_HULLS];
	vec3_t player_maxs[MAX_PLAYER_HULLS];

	globalvars_t *globals;
	DLL_FUNCTIONS dllFuncs;
	NEW_DLL_FUNCTIONS dllFuncs2;   /* optional: every slot tested before a call */
	physics_interface_t physFuncs; /* optional: every hook tested before a call */

	byte *mempool;                /* "Server Edicts Zone": the edicts and private data */
	sv_stringpool_t *stringspool; /* "Server Strings" */

	SAVERESTOREDATA SaveData; /* unused */
} svgame_static_t;

extern svgame_static_t svgame;
extern globalvars_t gpGlobals;
extern playermove_t gpMove;
extern enginefuncs_t gpEngfuncs; /* the table the library holds; copied from the constant one at each load */

/* --- binding (sv_game.cpp); SV_InitGameProgs, SV_UnloadProgs and SV_SysError
   are declared with the lifecycle in server.h ------------------------------- */
qboolean SV_LoadProgs(const char *name);
qboolean SV_InitPhysicsAPI(void);

/* the engine functions other modules reach by name */
void pfnServerCommand(const char *str);
void pfnChangeLevel(const char *s1, const char *s2);
void pfnAlertMessage(ALERT_TYPE level, const char *szFmt, ...) ORVO_PRINTF(2, 3);
int pfnCheckParm(const char *parm, char **ppnext);

/* player-move callbacks installed by the player-move set-up */
int pfnGetModelType(struct model_s *mod);
void pfnGetModelBounds(struct model_s *mod, float *mins, float *maxs);
void Con_Printf(const char *fmt, ...) ORVO_PRINTF(1, 2);
void Con_DPrintf(const char *fmt, ...) ORVO_PRINTF(1, 2);

/* --- edicts and strings (sv_edict.cpp) ------------------------------------ */

/* the edict of an index below numEntities; anything else is a recoverable error */
edict_t *SV_EdictNum(int n, const char *file, int line);
#define EDICT_NUM(n) SV_EdictNum(n, __FILE__, __LINE__)
int NUM_FOR_EDICT(const edict_t *e);        /* the index of an edict of the array */
qboolean SV_IsValidEdict(const edict_t *e); /* in the array and in use */

void SV_InitEdict(edict_t *pEdict);
edict_t *SV_AllocEdict(void); /* none left is fatal, as the library cannot go on */
void SV_FreeEdict(edict_t *pEdict);
void SV_FreeEdicts(void);
int SV_FreeEdictCount(void); /* edicts SV_AllocEdict can still hand out */
void SV_FreePrivateData(edict_t *pEdict);
edict_t *SV_AllocPrivateData(edict_t *ent, string_t className);
qboolean SV_ValidClassName(const char *name); /* an identifier, and not an interface export */

string_t SV_AllocString(const char *szValue);
string_t SV_MakeString(const char *szValue);
const char *SV_GetString(string_t iString);
void SV_EmptyStringPool(void);
void SV_SetStringArrayMode(qboolean dynamic);
qboolean SV_InitStringPool(void); /* at load: reserves the range */
void SV_FreeStringPool(void);     /* at unload */

const char *SV_ClassName(const edict_t *e);
sv_client_t *SV_ClientFromEdict(const edict_t *pEdict, qboolean spawned_only);
TYPEDESCRIPTION *SV_GetEntvarsDescirption(int number);
edict_t *SV_FindEntityByString(edict_t *pStartEdict, const char *pszField, const char *pszValue);

/* the engine-function slots of the edict module, for the table */
void pfnRemoveEntity(edict_t *e);
edict_t *pfnCreateNamedEntity(string_t className);
void *pfnPvAllocEntPrivateData(edict_t *pEdict, long cb);
void *pfnPvEntPrivateData(edict_t *pEdict);
entvars_t *pfnGetVarsOfEnt(edict_t *pEdict);
edict_t *pfnPEntityOfEntOffset(int iEntOffset);
int pfnEntOffsetOfPEntity(const edict_t *pEdict);
int pfnIndexOfEdict(const edict_t *pEdict);
edict_t *pfnPEntityOfEntIndex(int iEntIndex);
edict_t *pfnFindEntityByVars(entvars_t *pvars);
edict_t *pfnFindEntityInSphere(edict_t *pStartEdict, const float *org, float rad);
int pfnNumberOfEntities(void);

/* --- map entity text (sv_spawn.cpp) ---------------------------------------- */

/* bits of SV_MapIsValid */
#define MAP_IS_EXIST        1
#define MAP_HAS_SPAWNPOINT  2
#define MAP_HAS_LANDMARK    4
#define MAP_INVALID_VERSION 8

char *SV_EntityScript(void);
void SV_SpawnEntities(const char *mapname, char *entities);
void SV_LoadFromFile(const char *mapname, char *entities);
qboolean SV_ParseEdict(char **pfile, edict_t *ent);
/* the text, zero-terminated, in a block to release with free(): a failed
   allocation for a map's text fails the check, not the server */
char *SV_ReadEntityScript(const char *filename, int *flags);
int SV_MapIsValid(const char *filename, const char *spawn_entity, const char *landmark_name);
void SV_WriteEntityPatch(const char *filename);
int pfnIsMapValid(const char *filename);

#endif
