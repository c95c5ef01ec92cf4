/*
 * sv_game.cpp - loading, binding and unloading the game library, the
 * engine-function table it receives, and the slots of that table that belong
 * to no other module (queued commands, level changes, alerts, time, files,
 * the command line). The table is constant; each load hands the library a
 * fresh copy, and svgame is zeroed whole when the library goes.
 */
#include "sv_game.h"
#include "sv_snapshot.h"
#include "sv_msg.h"
#include "sv_geom.h"
#include "sv_sequence.h"
#include "sv_vis.h"
#include "sv_clinfo.h"
#include "sv_save.h"
#include "server.h"
#include "com_state.h"
#include "crclib.h"
#include "crtlib.h"
#include "host_error.h"
#include "mathlib.h"
#include "random.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "infostring.h"
#include "filesystem.h"
#include "fs_helpers.h"
#include "gameinfo.h"
#include "library.h"
#include "net_encode.h"
#include "model.h"
#include "mod_studio.h"
#include "soundlib.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// State shared with the game library. svgame holds the library handle, its callbacks, the memory
// pool and the entity array, and a non-NULL hInstance is what marks a library as loaded. The other
// three are the globals, the move data and the function table; the library gets the addresses of
// gpGlobals and gpEngfuncs in SV_LoadProgs, so they must stay in place while it is loaded.
svgame_static_t svgame;
globalvars_t gpGlobals;
playermove_t gpMove;
enginefuncs_t gpEngfuncs;

/* --- slots that only adapt a signature ---------------------------------------- */

static void pfnCRC32_ProcessBuffer(dword *pulCRC, const void *p, int len)
{
	// A negative length would turn into a huge size_t in the cast, so it is dropped along with 0.
	if (len > 0)
		CRC32_ProcessBuffer(pulCRC, p, (size_t)len);
}

static dword pfnCRC32_Final(dword pulCRC)
{
	// The value arrives by copy, so the caller's own running CRC stays as it was and only the
	// returned one is final.
	CRC32_Final(&pulCRC);
	return pulCRC;
}

static const char *pfnInfoKeyValue(const char *infobuffer, const char *key)
{
	return Info_ValueForKey(infobuffer, key);
}

static void pfnInfo_RemoveKey(char *s, const char *key)
{
	Info_RemoveKey(s, key);
}

static unsigned short pfnPrecacheEventSlot(int type, const char *psz)
{
	// The table slot returns an unsigned short, so the index is cut to 16 bits here.
	return (unsigned short)pfnPrecacheEvent(type, psz);
}

static void pfnDeltaAddEncoder(const char *name, void (*conditionalencode)(struct delta_s *pFields, const byte *from, const byte *to))
{
	Delta_AddEncoder(name, conditionalencode);
}

/* --- this module's slots ----------------------------------------------------------- */

/* text of one game message: the library's format into a buffer of fixed size */
#define FORMAT_GAME_TEXT(buf, fmt)                 \
	do                                             \
	{                                              \
		va_list args_;                             \
		va_start(args_, fmt);                      \
		Q_vsnprintf(buf, sizeof(buf), fmt, args_); \
		va_end(args_);                             \
	} while (0)

// The command buffer is one run of text, so a command without an ending would join the next: "say
// a" and "status" would read as "say astatus". Text that doesn't end in a newline or ';' is
// therefore refused, as are NULL and empty text.
void pfnServerCommand(const char *str)
{
	size_t len = str ? strlen(str) : 0;
	if (len > 0 && (str[len - 1] == '\n' || str[len - 1] == ';'))
		Cbuf_AddText(str);
	else
		MsgDev(D_ERROR, "bad server command %s\n", str ? str : "");
}

/* a landmark lands in the console line as one argument: no blank, quote,
   separator or control byte */
static qboolean SV_ValidLandmark(const char *s)
{
	// Leaves at most 31 characters, which the fixed command buffers of both callers rely on.
	if (strlen(s) >= 32)
		return false;
	// As unsigned values, bytes above 127 pass; as signed ones they would fall below the blank and
	// be refused. Empty text passes too, so a caller that minds must test for it.
	for (const unsigned char *p = (const unsigned char *)s; *p; p++)
		if (*p <= ' ' || *p == '"' || *p == ';' || *p == 127)
			return false;
	return true;
}

// Checks the request and queues a "changelevel" command. The change happens when the command
// buffer runs, not inside the library's call, so the level isn't pulled away from under the code
// that asked.
void pfnChangeLevel(const char *s1, const char *s2)
{
	static int last_spawncount;

	// The cast makes bytes above 127 negative whatever the sign of plain char, so a name that
	// begins with one is refused like a blank or a control byte.
	if (!s1 || (signed char)s1[0] <= ' ' || sv.background)
		return;
	// Limits how often a request gets further than this. With calls each 0.1 seconds from 10.0,
	// the one at 10.0 passes and sets 10.5, those up to 10.4 return here, and the one at 10.5
	// passes again.
	if (svs.changelevel_next_time > com.realtime)
		return;
	svs.changelevel_next_time = com.realtime + 0.5;

	if (svs.spawncount == last_spawncount)
		return; /* one level change per spawned level */

	qboolean landmark = s2 && s2[0];
	// The names are checked before the spawn count is remembered, so a bad name doesn't use up the
	// level's one change.
	if (!SV_ValidMapName(s1) || (landmark && !SV_ValidLandmark(s2)))
	{
		MsgDev(D_ERROR, "SV_ChangeLevel: bad map or landmark name\n");
		return;
	}
	last_spawncount = svs.spawncount;
	SV_SkipUpdates();

	char cmd[128];
	if (landmark)
		Q_snprintf(cmd, sizeof(cmd), "changelevel %s %s\n", s1, s2);
	else
		Q_snprintf(cmd, sizeof(cmd), "changelevel %s\n", s1);
	Cbuf_AddText(cmd);
}

static void pfnGetSpawnParms(edict_t *ent)
{
	// Using this slot ends in a host error that names the entity. The index is printed as 0 for
	// NULL, since NUM_FOR_EDICT needs a real edict.
	Host_Error("SV_GetSpawnParms: %s [%i]\n", SV_ClassName(ent), ent ? NUM_FOR_EDICT(ent) : 0);
}

static void pfnSaveSpawnParms(edict_t *ent)
{
	Host_Error("SV_SaveSpawnParms: %s [%i]\n", SV_ClassName(ent), ent ? NUM_FOR_EDICT(ent) : 0);
}

// Formats the text, then picks prefix and audience by level. The developer level needed is 1 for
// console, 2 for warnings, 3 for errors and 4 for AI messages; notices and unknown levels print at
// any setting.
void pfnAlertMessage(ALERT_TYPE level, const char *szFmt, ...)
{
	char buf[MAX_SERVER_COMMAND];
	// The 32 extra bytes hold the prefix, the longest being the 13 characters of the warning one,
	// so a full buf still fits.
	char out[MAX_SERVER_COMMAND + 32];
	int developer = Sys_DeveloperLevel();

	if (!szFmt)
		return;
	FORMAT_GAME_TEXT(buf, szFmt);
	// A leading newline would part the prefix from its text, so one is skipped. The log below gets
	// buf with it.
	const char *text = buf[0] == '\n' ? buf + 1 : buf;

	// The level comes from the library and may be any number; switching on an int lets the default
	// case take those outside the enum.
	switch ((int)level)
	{
	case at_console:
		if (developer < 1)
			return;
		Q_snprintf(out, sizeof(out), "server: %s", text);
		break;
	case at_aiconsole:
		if (developer < 4)
			return;
		Q_snprintf(out, sizeof(out), "server(ai): %s", text);
		break;
	case at_warning:
		if (developer < 2)
			return;
		Q_snprintf(out, sizeof(out), "^3Warning:^7 %s", text);
		break;
	case at_error:
		if (developer < 3)
			return;
		Q_snprintf(out, sizeof(out), "^1Error:^7 %s", text);
		break;
	case at_logged:
		// With more than one player slot, logged messages go to the log alone; otherwise they are
		// printed like a notice.
		if (sv_maxclients && sv_maxclients->integer > 1)
		{
			Log_Printf("%s", buf);
			return;
		}
		Q_snprintf(out, sizeof(out), "server: %s", text);
		break;
	default: /* at_notice and every unknown level */
		Q_snprintf(out, sizeof(out), "server: %s", text);
		break;
	}
	Sys_Print(out);
}

static void pfnEngineFprintf(void *pfile, const char *szFmt, ...)
{
	char buf[MAX_SERVER_COMMAND];
	if (!pfile || !szFmt)
		return;
	FORMAT_GAME_TEXT(buf, szFmt);
	// The text is already expanded, so it goes out with fputs: a '%' left in it must not be read
	// as a format again.
	fputs(buf, (FILE *)pfile);
}

static void pfnServerPrint(const char *szMsg)
{
	if (szMsg)
		MsgDev(D_INFO, "%s", szMsg);
}

static void pfnAnimationAutomove(const edict_t *pEdict, float flTime)
{
	(void)pEdict;
	(void)flTime;
}

static void *pfnFunctionFromName(const char *pName)
{
	// Without a loaded library there is no image to search, so both lookups answer NULL instead of
	// passing a NULL handle on.
	if (!svgame.hInstance || !pName)
		return NULL;
	return Com_FunctionFromName_SR(svgame.hInstance, pName);
}

static const char *pfnNameForFunction(void *function)
{
	if (!svgame.hInstance)
		return NULL;
	return Com_NameForFunction(svgame.hInstance, function);
}

static float pfnTime(void)
{
	return (float)Sys_DoubleTime();
}

static void pfnEndSection(const char *pszSectionName)
{
	if (!pszSectionName)
		return;
	if (!Q_stricmp(pszSectionName, "oem_end_credits"))
		return; /* the credits hook does nothing on a dedicated server */
	// The landmark rule also suits a section name: with no quote or separator in it, the name
	// can't end the quoted argument. At 31 characters the whole line takes 42, well within cmd.
	if (!SV_ValidLandmark(pszSectionName))
	{
		MsgDev(D_ERROR, "SV_EndSection: bad section name\n");
		return;
	}
	char cmd[64];
	Q_snprintf(cmd, sizeof(cmd), "endgame \"%s\"\n", pszSectionName);
	Cbuf_AddText(cmd);
}

/* file times compare as unsigned numbers */
static int COM_CompareFileTime(const char *filename1, const char *filename2, int *iCompare)
{
	// Cleared first, so a failed comparison leaves 0 behind. A 0 means equal times only when the
	// function returns true.
	if (iCompare)
		*iCompare = 0;
	if (!filename1 || !filename2)
		return false;
	fs_offset_t t1 = FS_FileTime(filename1, false);
	fs_offset_t t2 = FS_FileTime(filename2, false);
	// A time of -1 stands for a file that can't be read, and without both times there is no order
	// to report. Otherwise times 100 and 200 give -1, and the reverse gives 1.
	if (t1 == -1 || t2 == -1)
		return false;
	if (iCompare)
	{
		uint64_t u1 = (uint64_t)t1, u2 = (uint64_t)t2;
		*iCompare = u1 < u2 ? -1 : (u1 > u2 ? 1 : 0);
	}
	return true;
}

static void pfnGetGameDir(char *szGetGameDir)
{
	if (!szGetGameDir || !SI.GameInfo)
		return;
	// The slot passes no buffer size, so the library's buffer must have room for 64 bytes.
	Q_strncpy(szGetGameDir, SI.GameInfo->gamefolder, 64);
}

static int pfnIsDedicatedServer(void)
{
	return 1;
}

static cvar_t *pfnCVarGetPointer(const char *szVarName)
{
	// The cast changes only the type, so the engine's variable record has to begin with the fields
	// of cvar_t.
	return (cvar_t *)Cvar_FindVar(szVarName);
}

static sequenceEntry_s *pfnSequenceGet(const char *fileName, const char *entryName)
{
	// NULL names are replaced for the message only; the lookup gets the arguments as they came.
	Msg("Sequence_Get: file %s, entry %s\n", fileName ? fileName : "", entryName ? entryName : "");
	return Sequence_Get(fileName, entryName);
}

static sentenceEntry_s *pfnSequencePickSentence(const char *groupName, int pickMethod, int *picked)
{
	Msg("Sequence_PickSentence: group %s, pickMethod %i\n", groupName ? groupName : "", pickMethod);
	return Sequence_PickSentence(groupName, pickMethod, picked);
}

static int pfnGetFileSize(const char *filename)
{
	// A missing file, an empty one and a NULL name all give 0, so the caller can't tell them apart
	// by the result.
	fs_offset_t size = filename ? FS_FileSize(filename, false) : -1;
	return size > 0 ? (int)size : 0;
}

static int pfnReturnZero(void)
{
	return 0;
}

static int pfnGetLocalizedStringLength(const char *label)
{
	(void)label;
	return 0;
}

static void pfnRegisterTutorMessageShown(int mid)
{
	(void)mid;
}

static int pfnGetTimesTutorMessageShown(int mid)
{
	(void)mid;
	return 0;
}

// Fills both the process and the construct slot of the table. The buffer is left untouched, so the
// library sees its own contents again.
static void pfnTutorDecayBuffer(int *buffer, int bufferLength)
{
	(void)buffer;
	(void)bufferLength;
}

static void pfnResetTutorMessageDecayData(void)
{
}

int pfnCheckParm(const char *parm, char **ppnext)
{
	int i = parm ? Sys_CheckParm(parm) : 0;
	// The next argument exists only if the match isn't the last one. With sys_argc 3, a match at
	// index 1 yields sys_argv[2], and one at index 2 yields NULL. An index of 0 means not found.
	if (ppnext)
		*ppnext = (i > 0 && i < sys_argc - 1) ? (char *)sys_argv[i + 1] : NULL;
	return i;
}

/* --- the table, in slot order ---------------------------------------------------- */

static const enginefuncs_t gEngfuncs = {
	.pfnPrecacheModel = pfnPrecacheModel,
	.pfnPrecacheSound = SV_SoundIndex,
	.pfnSetModel = pfnSetModel,
	.pfnModelIndex = pfnModelIndex,
	.pfnModelFrames = pfnModelFrames,
	.pfnSetSize = pfnSetSize,
	.pfnChangeLevel = pfnChangeLevel,
	.pfnGetSpawnParms = pfnGetSpawnParms,
	.pfnSaveSpawnParms = pfnSaveSpawnParms,
	.pfnVecToYaw = pfnVecToYaw,
	.pfnVecToAngles = VectorAngles,
	.pfnMoveToOrigin = pfnMoveToOrigin,
	.pfnChangeYaw = pfnChangeYaw,
	.pfnChangePitch = pfnChangePitch,
	.pfnFindEntityByString = SV_FindEntityByString,
	.pfnGetEntityIllum = pfnGetEntityIllum,
	.pfnFindEntityInSphere = pfnFindEntityInSphere,
	.pfnFindClientInPVS = pfnFindClientInPVS,
	.pfnEntitiesInPVS = pfnEntitiesInPVS,
	.pfnMakeVectors = pfnMakeVectors,
	.pfnAngleVectors = AngleVectors,
	.pfnCreateEntity = SV_AllocEdict,
	.pfnRemoveEntity = pfnRemoveEntity,
	.pfnCreateNamedEntity = pfnCreateNamedEntity,
	.pfnMakeStatic = pfnMakeStatic,
	.pfnEntIsOnFloor = pfnEntIsOnFloor,
	.pfnDropToFloor = pfnDropToFloor,
	.pfnWalkMove = pfnWalkMove,
	.pfnSetOrigin = pfnSetOrigin,
	.pfnEmitSound = SV_StartSound,
	.pfnEmitAmbientSound = pfnEmitAmbientSound,
	.pfnTraceLine = pfnTraceLine,
	.pfnTraceToss = pfnTraceToss,
	.pfnTraceMonsterHull = pfnTraceMonsterHull,
	.pfnTraceHull = pfnTraceHull,
	.pfnTraceModel = pfnTraceModel,
	.pfnTraceTexture = pfnTraceTexture,
	.pfnTraceSphere = pfnTraceSphere,
	.pfnGetAimVector = pfnGetAimVector,
	.pfnServerCommand = pfnServerCommand,
	.pfnServerExecute = Cbuf_Execute,
	.pfnClientCommand = pfnClientCommand,
	.pfnParticleEffect = pfnParticleEffect,
	.pfnLightStyle = pfnLightStyle,
	.pfnDecalIndex = pfnDecalIndex,
	.pfnPointContents = pfnPointContents,
	.pfnMessageBegin = pfnMessageBegin,
	.pfnMessageEnd = pfnMessageEnd,
	.pfnWriteByte = pfnWriteByte,
	.pfnWriteChar = pfnWriteChar,
	.pfnWriteShort = pfnWriteShort,
	.pfnWriteLong = pfnWriteLong,
	.pfnWriteAngle = pfnWriteAngle,
	.pfnWriteCoord = pfnWriteCoord,
	.pfnWriteString = pfnWriteString,
	.pfnWriteEntity = pfnWriteEntity,
	.pfnCVarRegister = Cvar_RegisterVariable,
	.pfnCVarGetFloat = Cvar_VariableValue,
	.pfnCVarGetString = Cvar_VariableString,
	.pfnCVarSetFloat = Cvar_SetFloat,
	.pfnCVarSetString = Cvar_Set,
	.pfnAlertMessage = pfnAlertMessage,
	.pfnEngineFprintf = pfnEngineFprintf,
	.pfnPvAllocEntPrivateData = pfnPvAllocEntPrivateData,
	.pfnPvEntPrivateData = pfnPvEntPrivateData,
	.pfnFreeEntPrivateData = SV_FreePrivateData,
	.pfnSzFromIndex = SV_GetString,
	.pfnAllocString = SV_AllocString,
	.pfnGetVarsOfEnt = pfnGetVarsOfEnt,
	.pfnPEntityOfEntOffset = pfnPEntityOfEntOffset,
	.pfnEntOffsetOfPEntity = pfnEntOffsetOfPEntity,
	.pfnIndexOfEdict = pfnIndexOfEdict,
	.pfnPEntityOfEntIndex = pfnPEntityOfEntIndex,
	.pfnFindEntityByVars = pfnFindEntityByVars,
	.pfnGetModelPtr = pfnGetModelPtr,
	.pfnRegUserMsg = pfnRegUserMsg,
	.pfnAnimationAutomove = pfnAnimationAutomove,
	.pfnGetBonePosition = pfnGetBonePosition,
	.pfnFunctionFromName = pfnFunctionFromName,
	.pfnNameForFunction = pfnNameForFunction,
	.pfnClientPrintf = pfnClientPrintf,
	.pfnServerPrint = pfnServerPrint,
	.pfnCmd_Args = Cmd_Args,
	.pfnCmd_Argv = Cmd_Argv,
	.pfnCmd_Argc = Cmd_Argc,
	.pfnGetAttachment = pfnGetAttachment,
	.pfnCRC32_Init = CRC32_Init,
	.pfnCRC32_ProcessBuffer = pfnCRC32_ProcessBuffer,
	.pfnCRC32_ProcessByte = CRC32_ProcessByte,
	.pfnCRC32_Final = pfnCRC32_Final,
	.pfnRandomLong = Com_RandomLong,
	.pfnRandomFloat = Com_RandomFloat,
	.pfnSetView = pfnSetView,
	.pfnTime = pfnTime,
	.pfnCrosshairAngle = pfnCrosshairAngle,
	.pfnLoadFileForMe = COM_LoadFileForMe,
	.pfnFreeFile = COM_FreeFile,
	.pfnEndSection = pfnEndSection,
	.pfnCompareFileTime = COM_CompareFileTime,
	.pfnGetGameDir = pfnGetGameDir,
	.pfnCvar_RegisterVariable = Cvar_RegisterVariable,
	.pfnFadeClientVolume = pfnFadeClientVolume,
	.pfnSetClientMaxspeed = pfnSetClientMaxspeed,
	.pfnCreateFakeClient = SV_FakeConnect,
	.pfnRunPlayerMove = pfnRunPlayerMove,
	.pfnNumberOfEntities = pfnNumberOfEntities,
	.pfnGetInfoKeyBuffer = pfnGetInfoKeyBuffer,
	.pfnInfoKeyValue = pfnInfoKeyValue,
	.pfnSetKeyValue = pfnSetKeyValue,
	.pfnSetClientKeyValue = pfnSetClientKeyValue,
	.pfnIsMapValid = pfnIsMapValid,
	.pfnStaticDecal = pfnStaticDecal,
	.pfnPrecacheGeneric = SV_GenericIndex,
	.pfnGetPlayerUserId = pfnGetPlayerUserId,
	.pfnBuildSoundMsg = pfnBuildSoundMsg,
	.pfnIsDedicatedServer = pfnIsDedicatedServer,
	.pfnCVarGetPointer = pfnCVarGetPointer,
	.pfnGetPlayerWONId = pfnGetPlayerWONId,
	.pfnInfo_RemoveKey = pfnInfo_RemoveKey,
	.pfnGetPhysicsKeyValue = pfnGetPhysicsKeyValue,
	.pfnSetPhysicsKeyValue = pfnSetPhysicsKeyValue,
	.pfnGetPhysicsInfoString = pfnGetPhysicsInfoString,
	.pfnPrecacheEvent = pfnPrecacheEventSlot,
	.pfnPlaybackEvent = SV_PlaybackEventFull,
	.pfnSetFatPVS = pfnSetFatPVS,
	.pfnSetFatPAS = pfnSetFatPAS,
	.pfnCheckVisibility = pfnCheckVisibility,
	.pfnDeltaSetField = Delta_SetField,
	.pfnDeltaUnsetField = Delta_UnsetField,
	.pfnDeltaAddEncoder = pfnDeltaAddEncoder,
	.pfnGetCurrentPlayer = pfnGetCurrentPlayer,
	.pfnCanSkipPlayer = pfnCanSkipPlayer,
	.pfnDeltaFindField = Delta_FindField,
	.pfnDeltaSetFieldByIndex = Delta_SetFieldByIndex,
	.pfnDeltaUnsetFieldByIndex = Delta_UnsetFieldByIndex,
	.pfnSetGroupMask = pfnSetGroupMask,
	.pfnCreateInstancedBaseline = pfnCreateInstancedBaseline,
	.pfnCvar_DirectSet = Cvar_DirectSet,
	.pfnForceUnmodified = pfnForceUnmodified,
	.pfnGetPlayerStats = pfnGetPlayerStats,
	.pfnAddServerCommand = Cmd_AddGameCommand,
	.pfnVoice_GetClientListening = pfnVoice_GetClientListening,
	.pfnVoice_SetClientListening = pfnVoice_SetClientListening,
	.pfnGetPlayerAuthId = pfnGetPlayerAuthId,
	.pfnSequenceGet = pfnSequenceGet,
	.pfnSequencePickSentence = pfnSequencePickSentence,
	.pfnGetFileSize = pfnGetFileSize,
	.pfnGetApproxWavePlayLen = Sound_GetApproxWavePlayLen,
	.pfnIsCareerMatch = pfnReturnZero,
	.pfnGetLocalizedStringLength = pfnGetLocalizedStringLength,
	.pfnRegisterTutorMessageShown = pfnRegisterTutorMessageShown,
	.pfnGetTimesTutorMessageShown = pfnGetTimesTutorMessageShown,
	.pfnProcessTutorMessageDecayBuffer = pfnTutorDecayBuffer,
	.pfnConstructTutorMessageDecayBuffer = pfnTutorDecayBuffer,
	.pfnResetTutorMessageDecayData = pfnResetTutorMessageDecayData,
	.pfnQueryClientCvarValue = pfnQueryClientCvarValue,
	.pfnQueryClientCvarValue2 = pfnQueryClientCvarValue2,
	.CheckParm = pfnCheckParm,
};

/* --- player-move callbacks --------------------------------------------------------- */

int pfnGetModelType(model_t *mod)
{
	// NULL counts as a bad model, so player-move code can ask without testing first.
	return mod ? mod->type : mod_bad;
}

void pfnGetModelBounds(model_t *mod, float *mins, float *maxs)
{
	if (!mod)
	{
		MsgDev(D_ERROR, "Mod_GetBounds: NULL model\n");
		// Zeroed bounds give the caller defined values to work with even after the error. Either
		// output pointer may be NULL, here and below.
		if (mins)
			VectorClear(mins);
		if (maxs)
			VectorClear(maxs);
		return;
	}
	if (mins)
		VectorCopy(mod->mins, mins);
	if (maxs)
		VectorCopy(mod->maxs, maxs);
}

void Con_Printf(const char *fmt, ...)
{
	// Static because 16 KB is much to put on the stack. Each call overwrites the text of the one
	// before, so nothing may keep a pointer into it.
	static char buffer[16384];
	// Only the existence of the variable is tested, not its value: before it is registered,
	// nothing is printed.
	if (!Cvar_FindVar("developer"))
		return;
	FORMAT_GAME_TEXT(buffer, fmt);
	Sys_Print(buffer);
}

void Con_DPrintf(const char *fmt, ...)
{
	static char buffer[16384];
	if (!Cvar_FindVar("developer"))
		return;
	FORMAT_GAME_TEXT(buffer, fmt);
	Sys_Print(buffer);
}

/* --- binding -------------------------------------------------------------------- */

/* the slots the server calls: a library that leaves one empty is refused,
   since the engine calls them without testing */
typedef struct
{
	// The name serves the error message; the offset finds the slot inside DLL_FUNCTIONS.
	const char *name;
	size_t offset;
} dllslot_t;

// Makes the text and the offset from one member name, so the two can't drift apart and a misspelt
// member doesn't compile.
#define DLL_SLOT(name)                       \
	{                                        \
#name, offsetof(DLL_FUNCTIONS, name) \
	}
// Code that starts to call a further slot without testing it must add that slot here, or a library
// lacking it would load and then crash at the call.
static const dllslot_t sv_calledSlots[] = {
	DLL_SLOT(pfnGameInit),
	DLL_SLOT(pfnSpawn),
	DLL_SLOT(pfnThink),
	DLL_SLOT(pfnUse),
	DLL_SLOT(pfnTouch),
	DLL_SLOT(pfnBlocked),
	DLL_SLOT(pfnKeyValue),
	DLL_SLOT(pfnSave),
	DLL_SLOT(pfnRestore),
	DLL_SLOT(pfnSetAbsBox),
	DLL_SLOT(pfnSaveWriteFields),
	DLL_SLOT(pfnSaveReadFields),
	DLL_SLOT(pfnSaveGlobalState),
	DLL_SLOT(pfnRestoreGlobalState),
	DLL_SLOT(pfnResetGlobalState),
	DLL_SLOT(pfnClientConnect),
	DLL_SLOT(pfnClientDisconnect),
	DLL_SLOT(pfnClientKill),
	DLL_SLOT(pfnClientPutInServer),
	DLL_SLOT(pfnClientCommand),
	DLL_SLOT(pfnClientUserInfoChanged),
	DLL_SLOT(pfnServerActivate),
	DLL_SLOT(pfnServerDeactivate),
	DLL_SLOT(pfnPlayerPreThink),
	DLL_SLOT(pfnPlayerPostThink),
	DLL_SLOT(pfnStartFrame),
	DLL_SLOT(pfnParmsChangeLevel),
	DLL_SLOT(pfnGetGameDescription),
	DLL_SLOT(pfnPlayerCustomization),
	DLL_SLOT(pfnSys_Error),
	DLL_SLOT(pfnPM_Move),
	DLL_SLOT(pfnPM_Init),
	DLL_SLOT(pfnSetupVisibility),
	DLL_SLOT(pfnUpdateClientData),
	DLL_SLOT(pfnAddToFullPack),
	DLL_SLOT(pfnCreateBaseline),
	DLL_SLOT(pfnRegisterEncoders),
	DLL_SLOT(pfnGetWeaponData),
	DLL_SLOT(pfnCmdStart),
	DLL_SLOT(pfnCmdEnd),
	DLL_SLOT(pfnConnectionlessPacket),
	DLL_SLOT(pfnGetHullBounds),
	DLL_SLOT(pfnCreateInstancedBaselines),
	DLL_SLOT(pfnAllowLagCompensation),
};

static const char *SV_MissingSlot(const DLL_FUNCTIONS *funcs)
{
	// Returns the name of the first empty slot in list order, or NULL when all are filled.
	for (size_t i = 0; i < sizeof(sv_calledSlots) / sizeof(sv_calledSlots[0]); i++)
	{
		void (*slot)(void);
		// The slots have different function types, so the pointer's bytes are copied into a
		// generic one, which is only compared with NULL and not called.
		memcpy(&slot, (const byte *)funcs + sv_calledSlots[i].offset, sizeof(slot));
		if (!slot)
			return sv_calledSlots[i].name;
	}
	return NULL;
}

// Undoes a load that stops before the entity array exists: library, handle and pool are all it
// gives back. It returns false so that SV_LoadProgs can return its result directly. Later failures
// need SV_UnloadProgs.
static qboolean SV_RefuseLibrary(int level, const char *message)
{
	Com_FreeLibrary(svgame.hInstance);
	MsgDev(level, "%s", message);
	svgame.hInstance = NULL;
	Mem_FreePool(&svgame.mempool);
	return false;
}

// Loads a library and binds it in a fixed order: engine functions handed over, callbacks fetched
// and checked, entities and strings set up, and only then the game's own start. On false no
// library is loaded, and one that was running before is gone as well.
qboolean SV_LoadProgs(const char *name)
{
	if (svgame.hInstance)
		SV_UnloadProgs();

	// These must follow the unload above, which zeroes the whole of svgame.
	svgame.pmove = &gpMove;
	svgame.globals = &gpGlobals;
	svgame.mempool = Mem_AllocPool("Server Edicts Zone");
	svgame.hInstance = Com_LoadLibrary(name, true);
	if (!svgame.hInstance)
	{
		Mem_FreePool(&svgame.mempool);
		return false;
	}

	// Both tables are optional, so their slots must read as NULL until filled; SV_UnloadProgs
	// tests pfnGameShutdown that way.
	memset(&svgame.dllFuncs2, 0, sizeof(svgame.dllFuncs2));
	memset(&svgame.physFuncs, 0, sizeof(svgame.physFuncs));
	memcpy(&gpEngfuncs, &gEngfuncs, sizeof(gpEngfuncs));

	APIFUNCTION GetEntityAPI = (APIFUNCTION)Com_GetProcAddress(svgame.hInstance, "GetEntityAPI");
	APIFUNCTION2 GetEntityAPI2 = (APIFUNCTION2)Com_GetProcAddress(svgame.hInstance, "GetEntityAPI2");
	NEW_DLL_FUNCTIONS_FN GetNewDLLFunctions = (NEW_DLL_FUNCTIONS_FN)Com_GetProcAddress(svgame.hInstance, "GetNewDLLFunctions");
	// Either entry point will do. The branch below that calls GetEntityAPI without a test relies
	// on this check.
	if (!GetEntityAPI && !GetEntityAPI2)
		return SV_RefuseLibrary(D_NOTE, "SV_LoadProgs: failed to get address of GetEntityAPI proc\n");

	GIVEFNPTRSTODLL GiveFnptrsToDll = (GIVEFNPTRSTODLL)Com_GetProcAddress(svgame.hInstance, "GiveFnptrsToDll");
	if (!GiveFnptrsToDll)
		return SV_RefuseLibrary(D_NOTE, "SV_LoadProgs: failed to get address of GiveFnptrsToDll proc\n");
	// Comes before the other exports are called, so the library already has the engine functions
	// and the globals when they run.
	GiveFnptrsToDll(&gpEngfuncs, svgame.globals);

	if (GetNewDLLFunctions)
	{
		int version = NEW_DLL_FUNCTIONS_VERSION;
		if (!GetNewDLLFunctions(&svgame.dllFuncs2, &version))
		{
			if (version != NEW_DLL_FUNCTIONS_VERSION)
				MsgDev(D_WARN, "SV_LoadProgs: new interface version %i should be %i\n", NEW_DLL_FUNCTIONS_VERSION, version);
			// A call that failed may have filled part of the table, so it is emptied again. The
			// load goes on without these callbacks.
			memset(&svgame.dllFuncs2, 0, sizeof(svgame.dllFuncs2));
		}
	}

	int version = INTERFACE_VERSION;
	qboolean bound;
	// The newer call is preferred because it takes the version by address and can write back its
	// own number. If it refuses, the older one is tried where it exists.
	if (GetEntityAPI2)
	{
		bound = GetEntityAPI2(&svgame.dllFuncs, &version);
		if (bound)
			MsgDev(D_AICONSOLE, "SV_LoadProgs: ^2initailized extended EntityAPI ^7ver. %i\n", version);
		else
		{
			MsgDev(D_WARN, "SV_LoadProgs: interface version %i should be %i\n", INTERFACE_VERSION, version);
			// version may hold the library's own number by now, and the older call is asked with
			// that.
			bound = GetEntityAPI && GetEntityAPI(&svgame.dllFuncs, version);
		}
	}
	else
		bound = GetEntityAPI(&svgame.dllFuncs, version);
	if (!bound)
		return SV_RefuseLibrary(D_ERROR, "SV_LoadProgs: couldn't get entity API\n");

	const char *missing = SV_MissingSlot(&svgame.dllFuncs);
	if (missing)
	{
		char reason[128];
		Q_snprintf(reason, sizeof(reason), "SV_LoadProgs: the entity API leaves %s empty\n", missing);
		// The pointers lead into an image about to be unloaded, so none may stay behind. The
		// reason is built in a local buffer beforehand and outlives the library.
		memset(&svgame.dllFuncs, 0, sizeof(svgame.dllFuncs));
		return SV_RefuseLibrary(D_ERROR, reason);
	}

	Mod_InitStudioAPI((SV_BLENDING_INTERFACE_FUNC)Com_GetProcAddress(svgame.hInstance, "Server_GetBlendingInterface"));
	// Physics functions are optional: a failure is only reported and the load continues.
	if (!SV_InitPhysicsAPI())
		MsgDev(D_WARN, "SV_LoadProgs: couldn't get physics API\n");
	SV_InitSaveRestore();

	svgame.globals->maxEntities = SI.GameInfo ? SI.GameInfo->max_edicts : MAX_EDICTS;
	svgame.globals->maxClients = sv_maxclients ? sv_maxclients->integer : 1;
	// With 32 clients and a limit of 20, for example, the limit is raised to 33; otherwise the
	// player slots would run past the array.
	if (svgame.globals->maxEntities < svgame.globals->maxClients + 1)
		svgame.globals->maxEntities = svgame.globals->maxClients + 1; /* the world and the players at least */

	svgame.edicts = (edict_t *)Mem_Alloc(svgame.mempool, sizeof(edict_t) * (size_t)svgame.globals->maxEntities);
	// Every slot starts out marked as free, the world's and the players' included.
	for (int i = 0; i < svgame.globals->maxEntities; i++)
		svgame.edicts[i].free = true;
	// Entity 0 is the world and 1 up to maxClients are the players, so the count starts above
	// them: 33 for 32 clients.
	svgame.numEntities = svgame.globals->maxClients + 1;

	svgame.gmsgHudText = -1;
	Cvar_FullSet("host_gameloaded", "1", CVAR_INIT);

	if (!SV_InitStringPool())
	{
		// By now callbacks, entities and save data are set up, so the full unload has to take them
		// down.
		SV_UnloadProgs();
		return false;
	}

	// Both calls go without a test because SV_MissingSlot has proved the slots filled. The game
	// starts only now, with its entity array and string pool ready.
	MsgDev(D_INFO, "Dll loaded for mod %s\n", svgame.dllFuncs.pfnGetGameDescription());
	svgame.dllFuncs.pfnGameInit();
	SV_InitClientMove();
	return true;
}

// Takes the library down in the reverse sense of loading: what may still need its code or data
// comes first, then the links to it are cut, and the image and the pool go last. Without a library
// it does nothing but print the note.
void SV_UnloadProgs(void)
{
	MsgDev(D_NOTE, "SV_UnloadProgs()\n");
	if (!svgame.hInstance)
		return;

	SV_DeactivateServer();
	Delta_Shutdown();
	SV_FreeStringPool();
	// Optional slot, hence the test. It must be called while the image is still in memory.
	if (svgame.dllFuncs2.pfnGameShutdown)
		svgame.dllFuncs2.pfnGameShutdown();

	/* cleared first: the console refuses to unlink while a library is loaded */
	Cvar_FullSet("host_gameloaded", "0", CVAR_INIT);
	Cvar_FullSet("sv_background", "0", CVAR_READ_ONLY);
	Cmd_ExecuteString("@unlink\n", src_command);
	// Commands that the library added point to functions inside it, so they must be gone before
	// Com_FreeLibrary.
	Cmd_Unlink(CMD_EXTDLL);

	// The studio code was given the library's blending interface at load and has to let go of it
	// before the image disappears.
	Mod_ResetStudioAPI();
	Com_FreeLibrary(svgame.hInstance);
	// Frees the entity array along with the pool; zeroing svgame then clears the pointers to both,
	// and the handle, so a second call returns early.
	Mem_FreePool(&svgame.mempool);
	memset(&svgame, 0, sizeof(svgame));
}

void SV_InitGameProgs(void)
{
	// A library already loaded stays as it is; to change it, SV_LoadProgs must be called directly.
	if (svgame.hInstance)
		return;

	string dllpath;
	// A "-dll" argument on the command line wins over the library named in the system information.
	if (!Sys_GetParmFromCmdLine("-dll", dllpath))
		Q_strncpy(dllpath, SI.gamedll, sizeof(dllpath));
	// The result isn't passed on, so a caller learns of a failure from svgame.hInstance being
	// NULL.
	SV_LoadProgs(dllpath);
	Com_ResetLibraryError();
}

void SV_SysError(const char *error_string)
{
	// An error can strike while SV_LoadProgs is still binding, when the handle is set but the slot
	// is empty, so both are tested. The log line is written either way.
	if (svgame.hInstance && svgame.dllFuncs.pfnSys_Error)
		svgame.dllFuncs.pfnSys_Error(error_string);
	Log_Printf("FATAL ERROR (shutting down): %s\n", error_string);
}
