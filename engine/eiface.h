/*
 * eiface.h - the tables through which engine and game library call each
 * other: the engine-function table the library receives (158 slots), the
 * entity interface it fills (50 slots, version 140) and the optional new
 * functions (5 slots, version 1), with the records they pass and the
 * signatures of the library's exports. Compiles as C; slot order is the
 * interface, so the counts are checked below.
 */
#ifndef EIFACE_H
#define EIFACE_H

#include "orvond_types.h"
#include "cvardef.h"
#include "netadr.h"
#include "progdefs.h"
#include "edict.h"

#ifndef __cplusplus
#include <assert.h> /* static_assert */
#endif

#define INTERFACE_VERSION         140 /* DLL_FUNCTIONS, through "GetEntityAPI2" or "GetEntityAPI" */
#define NEW_DLL_FUNCTIONS_VERSION 1

/* records the later server parts define; the library passes them through */
struct entity_state_s;
struct clientdata_s;
struct weapon_data_s;
struct usercmd_s;
struct playermove_s;
struct customization_s;
struct delta_s;
struct sequenceEntry_;
struct sentenceEntry_;

#define MAX_LEVEL_CONNECTIONS 16 /* entries of SAVERESTOREDATA.levelList */

/* bits of ENTITYTABLE.flags above the connection bits 0..15 */
#define ETABLE_GLOBAL  0x10000000 /* matched by globalname across levels */
#define ETABLE_REMOVED 0x40000000 /* the row no longer belongs to this level */
#define ETABLE_PLAYER  0x80000000 /* the entity is a player */

/* one row per edict slot of a saved level */
typedef struct
{
	int id;               /* the edict number */
	struct edict_s *pent; /* in memory only */
	int location;         /* position of the entity's data in the data area */
	int size;             /* bytes of the entity's data, 0 when it saved nothing */
	int flags;
	string_t classname;
} ENTITYTABLE;

/* one connection of a level, filled by pfnParmsChangeLevel */
typedef struct
{
	char mapName[32];
	char landmarkName[32];
	struct edict_s *pentLandmark;
	vec3_t vecLandmarkOrigin;
} LEVELLIST;

/* the save buffer: the engine allocates and releases it, the library writes
   and reads its data area through its save and restore slots */
typedef struct saverestore_s
{
	char *pBaseData;    /* start of the data area */
	char *pCurrentData; /* the read or write position */
	int size;           /* bytes between pBaseData and pCurrentData */
	int bufferSize;
	int tokenSize;
	int tokenCount;
	char **pTokens;
	int currentIndex; /* the entity-table row being saved or restored */
	int tableCount;
	int connectionCount;
	ENTITYTABLE *pTable;
	LEVELLIST levelList[MAX_LEVEL_CONNECTIONS];
	int fUseLandmark;
	char szLandmarkName[20];
	vec3_t vecLandmarkOffset;
	float time;
	char szCurrentMapName[32];
} SAVERESTOREDATA;

/* levels of pfnAlertMessage */
typedef enum
{
	at_notice = 0,
	at_console,   /* "developer" 1 and up */
	at_aiconsole, /* "developer" 4 and up */
	at_warning,   /* "developer" 2 and up */
	at_error,     /* "developer" 3 and up */
	at_logged     /* the server log on a multi-player server */
} ALERT_TYPE;

/* where pfnClientPrintf puts the text */
typedef enum
{
	print_console = 0,
	print_center,
	print_chat
} PRINT_TYPE;

/* the check pfnForceUnmodified asks for */
typedef enum
{
	force_exactfile = 0,
	force_model_samebounds,
	force_model_specifybounds,
	force_model_specifybounds_if_avail
} FORCE_TYPE;

/* the library's trace record, filled by the trace services */
typedef struct
{
	int fAllSolid;
	int fStartSolid;
	int fInOpen;
	int fInWater;
	float flFraction;
	vec3_t vecEndPos;
	float flPlaneDist;
	vec3_t vecPlaneNormal;
	edict_t *pHit;
	int iHitgroup;
} TraceResult;

/* one key of a map entity, handed to pfnKeyValue */
typedef struct KeyValueData_s
{
	const char *szClassName; /* the block's class name */
	const char *szKeyName;
	const char *szValue;
	int fHandled; /* 0 when handed over; the library sets it when it took the value */
} KeyValueData;

/* field types of save and restore descriptions */
typedef enum _fieldtypes
{
	FIELD_FLOAT = 0,
	FIELD_STRING,
	FIELD_ENTITY,
	FIELD_CLASSPTR,
	FIELD_EHANDLE,
	FIELD_EVARS,
	FIELD_EDICT,
	FIELD_VECTOR,
	FIELD_POSITION_VECTOR,
	FIELD_POINTER,
	FIELD_INTEGER,
	FIELD_FUNCTION,
	FIELD_BOOLEAN,
	FIELD_SHORT,
	FIELD_CHARACTER,
	FIELD_TIME,
	FIELD_MODELNAME,
	FIELD_SOUNDNAME,
	FIELD_TYPECOUNT
} FIELDTYPE;

/* one field of a record described to the save code; names are stored as tokens */
typedef struct
{
	FIELDTYPE fieldType;
	const char *fieldName;
	int fieldOffset; /* byte offset in the record */
	short fieldSize; /* element count */
	short flags;
} TYPEDESCRIPTION;

/*
 * The engine functions, in slot order. Engine and library are one process
 * of one pointer size: every address travels at full width (the name and
 * address look-ups of slots 78 and 79 included).
 */
typedef struct enginefuncs_s
{
	int (*pfnPrecacheModel)(const char *s);
	int (*pfnPrecacheSound)(const char *s);
	void (*pfnSetModel)(edict_t *e, const char *m);
	int (*pfnModelIndex)(const char *m);
	int (*pfnModelFrames)(int modelIndex);
	void (*pfnSetSize)(edict_t *e, const float *rgflMin, const float *rgflMax);
	void (*pfnChangeLevel)(const char *s1, const char *s2);
	void (*pfnGetSpawnParms)(edict_t *ent);
	void (*pfnSaveSpawnParms)(edict_t *ent);
	float (*pfnVecToYaw)(const float *rgflVector);
	void (*pfnVecToAngles)(const float *rgflVectorIn, float *rgflVectorOut);
	void (*pfnMoveToOrigin)(edict_t *ent, const float *pflGoal, float dist, int iMoveType);
	void (*pfnChangeYaw)(edict_t *ent);
	void (*pfnChangePitch)(edict_t *ent);
	edict_t *(*pfnFindEntityByString)(edict_t *pEdictStartSearchAfter, const char *pszField, const char *pszValue);
	int (*pfnGetEntityIllum)(edict_t *pEnt);
	edict_t *(*pfnFindEntityInSphere)(edict_t *pEdictStartSearchAfter, const float *org, float rad);
	edict_t *(*pfnFindClientInPVS)(edict_t *pEdict);
	edict_t *(*pfnEntitiesInPVS)(edict_t *pplayer);
	void (*pfnMakeVectors)(const float *rgflVector);
	void (*pfnAngleVectors)(const float *rgflVector, float *forward, float *right, float *up);
	edict_t *(*pfnCreateEntity)(void);
	void (*pfnRemoveEntity)(edict_t *e);
	edict_t *(*pfnCreateNamedEntity)(string_t className);
	void (*pfnMakeStatic)(edict_t *ent);
	int (*pfnEntIsOnFloor)(edict_t *e);
	int (*pfnDropToFloor)(edict_t *e);
	int (*pfnWalkMove)(edict_t *ent, float yaw, float dist, int iMode);
	void (*pfnSetOrigin)(edict_t *e, const float *rgflOrigin);
	void (*pfnEmitSound)(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch);
	void (*pfnEmitAmbientSound)(edict_t *entity, float *pos, const char *samp, float vol, float attenuation, int fFlags, int pitch);
	void (*pfnTraceLine)(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnTraceToss)(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr);
	int (*pfnTraceMonsterHull)(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnTraceHull)(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnTraceModel)(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr);
	const char *(*pfnTraceTexture)(edict_t *pTextureEntity, const float *v1, const float *v2);
	void (*pfnTraceSphere)(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnGetAimVector)(edict_t *ent, float speed, float *rgflReturn);
	void (*pfnServerCommand)(const char *str);
	void (*pfnServerExecute)(void);
	void (*pfnClientCommand)(edict_t *pEdict, const char *szFmt, ...) ORVO_PRINTF(2, 3);
	void (*pfnParticleEffect)(const float *org, const float *dir, float color, float count);
	void (*pfnLightStyle)(int style, const char *val);
	int (*pfnDecalIndex)(const char *name);
	int (*pfnPointContents)(const float *rgflVector);
	void (*pfnMessageBegin)(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
	void (*pfnMessageEnd)(void);
	void (*pfnWriteByte)(int iValue);
	void (*pfnWriteChar)(int iValue);
	void (*pfnWriteShort)(int iValue);
	void (*pfnWriteLong)(int iValue);
	void (*pfnWriteAngle)(float flValue);
	void (*pfnWriteCoord)(float flValue);
	void (*pfnWriteString)(const char *sz);
	void (*pfnWriteEntity)(int iValue);
	void (*pfnCVarRegister)(cvar_t *pCvar);
	float (*pfnCVarGetFloat)(const char *szVarName);
	const char *(*pfnCVarGetString)(const char *szVarName);
	void (*pfnCVarSetFloat)(const char *szVarName, float flValue);
	void (*pfnCVarSetString)(const char *szVarName, const char *szValue);
	void (*pfnAlertMessage)(ALERT_TYPE atype, const char *szFmt, ...) ORVO_PRINTF(2, 3);
	void (*pfnEngineFprintf)(void *pfile, const char *szFmt, ...) ORVO_PRINTF(2, 3); /* a stdio FILE */
	void *(*pfnPvAllocEntPrivateData)(edict_t *pEdict, long cb);
	void *(*pfnPvEntPrivateData)(edict_t *pEdict);
	void (*pfnFreeEntPrivateData)(edict_t *pEdict);
	const char *(*pfnSzFromIndex)(string_t iString);
	string_t (*pfnAllocString)(const char *szValue);
	entvars_t *(*pfnGetVarsOfEnt)(edict_t *pEdict);
	edict_t *(*pfnPEntityOfEntOffset)(int iEntOffset);
	int (*pfnEntOffsetOfPEntity)(const edict_t *pEdict);
	int (*pfnIndexOfEdict)(const edict_t *pEdict);
	edict_t *(*pfnPEntityOfEntIndex)(int iEntIndex);
	edict_t *(*pfnFindEntityByVars)(entvars_t *pvars);
	void *(*pfnGetModelPtr)(edict_t *pEdict); /* the studio header of the entity's model */
	int (*pfnRegUserMsg)(const char *pszName, int iSize);
	void (*pfnAnimationAutomove)(const edict_t *pEdict, float flTime);
	void (*pfnGetBonePosition)(const edict_t *pEdict, int iBone, float *rgflOrigin, float *rgflAngles);
	void *(*pfnFunctionFromName)(const char *pName);   /* NULL when not an export */
	const char *(*pfnNameForFunction)(void *function); /* NULL when not an export */
	void (*pfnClientPrintf)(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg);
	void (*pfnServerPrint)(const char *szMsg);
	const char *(*pfnCmd_Args)(void);
	const char *(*pfnCmd_Argv)(int argc);
	int (*pfnCmd_Argc)(void);
	void (*pfnGetAttachment)(const edict_t *pEdict, int iAttachment, float *rgflOrigin, float *rgflAngles);
	void (*pfnCRC32_Init)(dword *pulCRC);
	void (*pfnCRC32_ProcessBuffer)(dword *pulCRC, const void *p, int len);
	void (*pfnCRC32_ProcessByte)(dword *pulCRC, byte ch);
	dword (*pfnCRC32_Final)(dword pulCRC);
	int (*pfnRandomLong)(int lLow, int lHigh);
	float (*pfnRandomFloat)(float flLow, float flHigh);
	void (*pfnSetView)(const edict_t *pClient, const edict_t *pViewent);
	float (*pfnTime)(void);
	void (*pfnCrosshairAngle)(const edict_t *pClient, float pitch, float yaw);
	byte *(*pfnLoadFileForMe)(const char *filename, int *pLength);
	void (*pfnFreeFile)(void *buffer);
	void (*pfnEndSection)(const char *pszSectionName);
	int (*pfnCompareFileTime)(const char *filename1, const char *filename2, int *iCompare);
	void (*pfnGetGameDir)(char *szGetGameDir); /* at least 64 bytes */
	void (*pfnCvar_RegisterVariable)(cvar_t *variable);
	void (*pfnFadeClientVolume)(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds);
	void (*pfnSetClientMaxspeed)(const edict_t *pEdict, float fNewMaxspeed);
	edict_t *(*pfnCreateFakeClient)(const char *netname);
	void (*pfnRunPlayerMove)(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec);
	int (*pfnNumberOfEntities)(void);
	char *(*pfnGetInfoKeyBuffer)(edict_t *e);
	const char *(*pfnInfoKeyValue)(const char *infobuffer, const char *key);
	void (*pfnSetKeyValue)(char *infobuffer, const char *key, const char *value);
	void (*pfnSetClientKeyValue)(int clientIndex, char *infobuffer, const char *key, const char *value);
	int (*pfnIsMapValid)(const char *filename);
	void (*pfnStaticDecal)(const float *origin, int decalIndex, int entityIndex, int modelIndex);
	int (*pfnPrecacheGeneric)(const char *s);
	int (*pfnGetPlayerUserId)(edict_t *e);
	void (*pfnBuildSoundMsg)(edict_t *entity, int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
	int (*pfnIsDedicatedServer)(void);
	cvar_t *(*pfnCVarGetPointer)(const char *szVarName);
	unsigned int (*pfnGetPlayerWONId)(edict_t *e);
	void (*pfnInfo_RemoveKey)(char *s, const char *key);
	const char *(*pfnGetPhysicsKeyValue)(const edict_t *pClient, const char *key);
	void (*pfnSetPhysicsKeyValue)(const edict_t *pClient, const char *key, const char *value);
	const char *(*pfnGetPhysicsInfoString)(const edict_t *pClient);
	unsigned short (*pfnPrecacheEvent)(int type, const char *psz);
	void (*pfnPlaybackEvent)(int flags, const edict_t *pInvoker, unsigned short eventindex, float delay, const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2);
	byte *(*pfnSetFatPVS)(const float *org);
	byte *(*pfnSetFatPAS)(const float *org);
	int (*pfnCheckVisibility)(const edict_t *entity, byte *pset);
	void (*pfnDeltaSetField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaUnsetField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaAddEncoder)(const char *name, void (*conditionalencode)(struct delta_s *pFields, const byte *from, const byte *to));
	int (*pfnGetCurrentPlayer)(void);
	int (*pfnCanSkipPlayer)(const edict_t *player);
	int (*pfnDeltaFindField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaSetFieldByIndex)(struct delta_s *pFields, int fieldNumber);
	void (*pfnDeltaUnsetFieldByIndex)(struct delta_s *pFields, int fieldNumber);
	void (*pfnSetGroupMask)(int mask, int op);
	int (*pfnCreateInstancedBaseline)(string_t classname, struct entity_state_s *baseline);
	void (*pfnCvar_DirectSet)(cvar_t *var, const char *value);
	void (*pfnForceUnmodified)(FORCE_TYPE type, float *mins, float *maxs, const char *filename);
	void (*pfnGetPlayerStats)(const edict_t *pClient, int *ping, int *packet_loss);
	void (*pfnAddServerCommand)(const char *cmd_name, void (*function)(void));
	qboolean (*pfnVoice_GetClientListening)(int iReceiver, int iSender);
	qboolean (*pfnVoice_SetClientListening)(int iReceiver, int iSender, qboolean bListen);
	const char *(*pfnGetPlayerAuthId)(edict_t *e);
	struct sequenceEntry_ *(*pfnSequenceGet)(const char *fileName, const char *entryName);
	struct sentenceEntry_ *(*pfnSequencePickSentence)(const char *groupName, int pickMethod, int *picked);
	int (*pfnGetFileSize)(const char *filename);
	unsigned int (*pfnGetApproxWavePlayLen)(const char *filepath);
	int (*pfnIsCareerMatch)(void);
	int (*pfnGetLocalizedStringLength)(const char *label);
	void (*pfnRegisterTutorMessageShown)(int mid);
	int (*pfnGetTimesTutorMessageShown)(int mid);
	void (*pfnProcessTutorMessageDecayBuffer)(int *buffer, int bufferLength);
	void (*pfnConstructTutorMessageDecayBuffer)(int *buffer, int bufferLength);
	void (*pfnResetTutorMessageDecayData)(void);
	void (*pfnQueryClientCvarValue)(const edict_t *player, const char *cvarName);
	void (*pfnQueryClientCvarValue2)(const edict_t *player, const char *cvarName, int requestID);
	int (*CheckParm)(const char *parm, char **ppnext);
} enginefuncs_t;

#define MAX_REJECT_REASON 128 /* the reason buffer pfnClientConnect may fill */

/* the entity interface, in slot order; the engine calls every slot unchecked */
typedef struct
{
	void (*pfnGameInit)(void);
	int (*pfnSpawn)(edict_t *pent);
	void (*pfnThink)(edict_t *pent);
	void (*pfnUse)(edict_t *pentUsed, edict_t *pentOther);
	void (*pfnTouch)(edict_t *pentTouched, edict_t *pentOther);
	void (*pfnBlocked)(edict_t *pentBlocked, edict_t *pentOther);
	void (*pfnKeyValue)(edict_t *pentKeyvalue, KeyValueData *pkvd);
	void (*pfnSave)(edict_t *pent, SAVERESTOREDATA *pSaveData);
	int (*pfnRestore)(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity);
	void (*pfnSetAbsBox)(edict_t *pent);
	void (*pfnSaveWriteFields)(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int fieldCount);
	void (*pfnSaveReadFields)(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields, int fieldCount);
	void (*pfnSaveGlobalState)(SAVERESTOREDATA *pSaveData);
	void (*pfnRestoreGlobalState)(SAVERESTOREDATA *pSaveData);
	void (*pfnResetGlobalState)(void);
	qboolean (*pfnClientConnect)(edict_t *pEntity, const char *pszName, const char *pszAddress, char szRejectReason[MAX_REJECT_REASON]);
	void (*pfnClientDisconnect)(edict_t *pEntity);
	void (*pfnClientKill)(edict_t *pEntity);
	void (*pfnClientPutInServer)(edict_t *pEntity);
	void (*pfnClientCommand)(edict_t *pEntity);
	void (*pfnClientUserInfoChanged)(edict_t *pEntity, char *infobuffer);
	void (*pfnServerActivate)(edict_t *pEdictList, int edictCount, int clientMax);
	void (*pfnServerDeactivate)(void);
	void (*pfnPlayerPreThink)(edict_t *pEntity);
	void (*pfnPlayerPostThink)(edict_t *pEntity);
	void (*pfnStartFrame)(void);
	void (*pfnParmsNewLevel)(void);
	void (*pfnParmsChangeLevel)(void);
	const char *(*pfnGetGameDescription)(void);
	void (*pfnPlayerCustomization)(edict_t *pEntity, struct customization_s *pCustom);
	void (*pfnSpectatorConnect)(edict_t *pEntity);
	void (*pfnSpectatorDisconnect)(edict_t *pEntity);
	void (*pfnSpectatorThink)(edict_t *pEntity);
	void (*pfnSys_Error)(const char *error_string);
	void (*pfnPM_Move)(struct playermove_s *ppmove, qboolean server);
	void (*pfnPM_Init)(struct playermove_s *ppmove);
	char (*pfnPM_FindTextureType)(const char *name);
	void (*pfnSetupVisibility)(edict_t *pViewEntity, edict_t *pClient, byte **pvs, byte **pas);
	void (*pfnUpdateClientData)(const edict_t *ent, int sendweapons, struct clientdata_s *cd);
	int (*pfnAddToFullPack)(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player, byte *pSet);
	void (*pfnCreateBaseline)(int player, int eindex, struct entity_state_s *baseline, edict_t *entity, int playermodelindex, const float *player_mins, const float *player_maxs);
	void (*pfnRegisterEncoders)(void);
	int (*pfnGetWeaponData)(edict_t *player, struct weapon_data_s *info);
	void (*pfnCmdStart)(const edict_t *player, const struct usercmd_s *cmd, unsigned int random_seed);
	void (*pfnCmdEnd)(const edict_t *player);
	int (*pfnConnectionlessPacket)(const netadr_t *net_from, const char *args, char *response_buffer, int *response_buffer_size);
	int (*pfnGetHullBounds)(int hullnumber, float *mins, float *maxs);
	void (*pfnCreateInstancedBaselines)(void);
	int (*pfnInconsistentFile)(const edict_t *player, const char *filename, char *disconnect_message);
	int (*pfnAllowLagCompensation)(void);
} DLL_FUNCTIONS;

/* the optional new functions, in slot order; each is tested before a call */
typedef struct
{
	void (*pfnOnFreeEntPrivateData)(edict_t *pEnt);
	void (*pfnGameShutdown)(void);
	int (*pfnShouldCollide)(edict_t *pentTouched, edict_t *pentOther);
	void (*pfnCvarValue)(const edict_t *pEnt, const char *value);
	void (*pfnCvarValue2)(const edict_t *pEnt, int requestID, const char *cvarName, const char *value);
} NEW_DLL_FUNCTIONS;

#define ORVO_SLOTS(record) (sizeof(record) / sizeof(void (*)(void)))
static_assert(ORVO_SLOTS(enginefuncs_t) == 158, "enginefuncs_t has 158 slots");
static_assert(ORVO_SLOTS(DLL_FUNCTIONS) == 50, "DLL_FUNCTIONS has 50 slots");
static_assert(ORVO_SLOTS(NEW_DLL_FUNCTIONS) == 5, "NEW_DLL_FUNCTIONS has 5 slots");

/* the library's exports, looked up by these names */
typedef void (*GIVEFNPTRSTODLL)(enginefuncs_t *engfuncs, globalvars_t *pGlobals);              /* "GiveFnptrsToDll" */
typedef int (*APIFUNCTION)(DLL_FUNCTIONS *pFunctionTable, int interfaceVersion);               /* "GetEntityAPI" */
typedef int (*APIFUNCTION2)(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion);             /* "GetEntityAPI2" */
typedef int (*NEW_DLL_FUNCTIONS_FN)(NEW_DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion); /* "GetNewDLLFunctions" */
typedef void (*LINK_ENTITY_FUNC)(entvars_t *pev);                                              /* one per entity class */

#endif
