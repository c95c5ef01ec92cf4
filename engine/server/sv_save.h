/*
 * sv_save.h - the save buffer SAVERESTOREDATA and its operations, the
 * engine's own field tables, and the level state files "save/<map>.lv1"
 * (entities and tables) and "save/<map>.lv3" (rows that left the level),
 * in sv_save.cpp; the client state file "save/<map>.lv2" in sv_clstate.cpp.
 * A record lives from SV_SaveInit or SV_LoadSaveData to SV_SaveFinish and is
 * the one globals->pSaveData points at meanwhile; it owns its token table and
 * entity table, all from the host pool.
 */
#ifndef SV_SAVE_H
#define SV_SAVE_H

#include "orvond_types.h"
#include "eiface.h"
#include "fs_int.h"

#include <stddef.h>

#define SAVEFILE_TAG         0x4C56524F /* "ORVL" */
#define SAVEGAME_VERSION     101        /* ".lv1" */
#define CLIENTSTATE_VERSION  104        /* ".lv2" */
#define SAVE_HEAPSIZE        2097152    /* default data area of a record */
#define SAVE_TOKEN_COUNT     4095       /* slots of the token table */
#define MAX_SAVE_LIGHTSTYLES 256

#define SAVE_FIELD_GLOBAL 1 /* TYPEDESCRIPTION.flags: matched across levels */

/* the four counts behind the tag and version of a ".lv1" file */
typedef struct
{
	int nBytesSymbols;
	int nSymbols;
	int nBytesDataHeaders;
	int nBytesData;
} SaveFileSectionsInfo_t;

/* the "Save Header" block; viewentity is stored in 16 bits */
typedef struct
{
	int skillLevel;
	int entityCount;
	int connectionCount;
	int lightStyleCount;
	float time;
	char mapName[32];
	char skyName[32];
	int skyColor_r;
	int skyColor_g;
	int skyColor_b;
	float skyVec_x;
	float skyVec_y;
	float skyVec_z;
	int viewentity;
	int serverflags;
	float wateralpha;
	float skyDir_x;
	float skyDir_y;
	float skyDir_z;
	float skyAngle;
	float skySpeed;
} SAVE_HEADER;

/* one "LIGHTSTYLE" block */
typedef struct
{
	int index;
	char style[256];
	float time;
} SAVE_LIGHTSTYLE;

/* the "GameHeader" block of a saved game */
typedef struct
{
	char mapName[32];
	char comment[80];
	int mapCount;
} GAME_HEADER;

/* the engine's field tables, with their row counts */
extern TYPEDESCRIPTION gGameHeader[3];
extern TYPEDESCRIPTION gSaveHeader[21];
extern TYPEDESCRIPTION gAdjacency[4];
extern TYPEDESCRIPTION gLightStyle[3];
extern TYPEDESCRIPTION gEntityTable[5];
extern TYPEDESCRIPTION gEntvarsDescription[2]; /* "classname", "globalname" of "ENTVARS" */

/* the library's optional "SV_SaveGameComment" export, NULL when it has none */
typedef void (*pfnSaveGameComment_t)(char *buffer, int max_length);
extern pfnSaveGameComment_t pfnSaveGameComment;

/* --- record lifetime --------------------------------------------------------- */
void SV_InitSaveRestore(void);                  /* after the library is loaded */
SAVERESTOREDATA *SV_SaveInit(int size);         /* 0 or less: SAVE_HEAPSIZE */
void SV_SaveFinish(SAVERESTOREDATA *pSaveData); /* never NULL */

/* --- buffer operations ----------------------------------------------------- */
void SaveRestore_Init(SAVERESTOREDATA *pSaveData, void *pNewBase, int nBytes);
void SaveRestore_MoveCurPos(SAVERESTOREDATA *pSaveData, int nBytes); /* unchecked */
void SaveRestore_Rebase(SAVERESTOREDATA *pSaveData);                 /* positions count from here */
void SaveRestore_Rewind(SAVERESTOREDATA *pSaveData, int nBytes);
char *SaveRestore_GetBuffer(SAVERESTOREDATA *pSaveData);
char *SaveRestore_AccessCurPos(SAVERESTOREDATA *pSaveData);
int SaveRestore_GetCurPos(SAVERESTOREDATA *pSaveData);
int SaveRestore_SizeBuffer(SAVERESTOREDATA *pSaveData);
int SaveRestore_BytesAvailable(SAVERESTOREDATA *pSaveData);
qboolean SaveRestore_Write(SAVERESTOREDATA *pSaveData, const void *pData, int nBytes); /* short: the area is full */
qboolean SaveRestore_Read(SAVERESTOREDATA *pSaveData, void *pOutput, int nBytes);      /* NULL output skips */
qboolean SaveRestore_Seek(SAVERESTOREDATA *pSaveData, int absPosition);                /* 0 <= pos < bufferSize */
void SaveRestore_InitEntityTable(SAVERESTOREDATA *pSaveData, ENTITYTABLE *pNewTable, int entityCount);
ENTITYTABLE *SaveRestore_DetachEntityTable(SAVERESTOREDATA *pSaveData);
void SaveRestore_InitSymbolTable(SAVERESTOREDATA *pSaveData, char **pNewTokens, int sizeTable);
char **SaveRestore_DetachSymbolTable(SAVERESTOREDATA *pSaveData);
qboolean SaveRestore_DefineSymbol(SAVERESTOREDATA *pSaveData, const char *pszToken, int token);
const char *SaveRestore_StringFromSymbol(SAVERESTOREDATA *pSaveData, int token);
int SumBytes(SaveFileSectionsInfo_t *section); /* in 64 bits, clamped to INT_MAX */

/* --- level state files -------------------------------------------------------- */

/* "save/<level><ext>" in lower case; false when the name cannot be a level */
qboolean SV_LevelFilePath(char *out, size_t size, const char *level, const char *ext);

/* writes "<sv.name>.lv1", ".lv3" and ".lv2"; the record stays open for the
   caller, NULL (and nothing written) when the level cannot be saved whole */
SAVERESTOREDATA *SV_SaveGameState(void);
void SV_SaveGameStateGlobals(SAVERESTOREDATA *pSaveData);

/* reads and checks "<level>.lv1" into a new record at its header section, or
   NULL with a message; the running level is not touched */
SAVERESTOREDATA *SV_LoadSaveData(const char *level);
/* false, with a message, when a count or row does not fit the file or the
   tables; the record comes from SV_LoadSaveData or SV_SaveInit, whose block
   also keeps the file's section counts */
qboolean SV_ParseSaveTables(SAVERESTOREDATA *pSaveData, SAVE_HEADER *pHeader, int setupLightstyles);
/* the rows above the player slots that restoring would create; a mask of 0 takes every level's */
int SV_SaveRowsToCreate(const SAVERESTOREDATA *pSaveData, int levelMask);
qboolean SV_ReadEntityTable(SAVERESTOREDATA *pSaveData);
void SV_EntityPatchWrite(SAVERESTOREDATA *pSaveData, const char *level);
qboolean SV_EntityPatchRead(SAVERESTOREDATA *pSaveData, const char *level); /* false: a bad ".lv3" */
/* SV_LoadGameState and SV_ClearSaveDir are declared in server.h */

/* a whole "save/<level><ext>" from the game folder (Mem_Free it), or NULL */
byte *SV_LoadLevelFile(const char *level, const char *ext, fs_offset_t *size);
/* writes the file whole or not at all, through "<path>.tmp" */
qboolean SV_WriteLevelFile(const char *level, const char *ext, const void *data, size_t size);

/* --- client state file (sv_clstate.cpp) ---------------------------------------- */
void SV_SaveClientState(SAVERESTOREDATA *pSaveData, const char *level);
void SV_LoadClientState(SAVERESTOREDATA *pSaveData, const char *level, qboolean adjacent);
/* false, with a message, when the level's ".lv2" is there but malformed */
qboolean SV_CheckClientState(SAVERESTOREDATA *pSaveData, const char *level);

#endif
