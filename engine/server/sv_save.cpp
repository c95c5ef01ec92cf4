/*
 * sv_save.cpp - the save buffer and the level state files "save/<map>.lv1"
 * and "save/<map>.lv3". The library fills and reads the data area through
 * its save slots; the engine owns the record, its token and entity tables
 * and the files. A file is checked whole (sections, tables, patch and client
 * state) before the running level is touched, and a level is written only
 * whole: into temporary files renamed once everything fitted.
 */
#include "sv_save.h"
#include "server.h"
#include "sv_game.h"
#include "byteread.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "mathlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "host_error.h"
#include "library.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>

// Moves a level between the running server and one record, SAVERESTOREDATA, whose data area the
// library fills and reads through its field tables. Saving appends entity data, then the header
// blocks, then the symbols, and writes them to the file in the opposite order. Loading checks the
// file, reads the header blocks in the order they were written, and only then creates and restores
// entities. The record is also published in svgame.globals->pSaveData. Whoever receives a record
// must end it with SV_SaveFinish, which frees its tables too. Errors travel as a full area: size
// reaching bufferSize means failure.
#define SAVE_FILE_HEADER 24 /* tag, version and the four section counts */

// One row of a field table: type, name, byte offset, element count and flags. The name is taken
// from the member itself, so renaming a member changes the name handed to the library.
#define DEFINE_FIELD(rec, field, type)                \
	{                                                 \
		type, #field, (int)offsetof(rec, field), 1, 0 \
	}
#define DEFINE_ARRAY(rec, field, type, count)             \
	{                                                     \
		type, #field, (int)offsetof(rec, field), count, 0 \
	}

TYPEDESCRIPTION gGameHeader[3] = {
	DEFINE_ARRAY(GAME_HEADER, mapName, FIELD_CHARACTER, 32),
	DEFINE_ARRAY(GAME_HEADER, comment, FIELD_CHARACTER, 80),
	DEFINE_FIELD(GAME_HEADER, mapCount, FIELD_INTEGER),
};

// The length 21 is repeated where the header is written and where it is read, so a new field means
// changing all three places. The other tables used here work the same way.
TYPEDESCRIPTION gSaveHeader[21] = {
	DEFINE_FIELD(SAVE_HEADER, skillLevel, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, entityCount, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, connectionCount, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, lightStyleCount, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, time, FIELD_TIME),
	DEFINE_ARRAY(SAVE_HEADER, mapName, FIELD_CHARACTER, 32),
	DEFINE_ARRAY(SAVE_HEADER, skyName, FIELD_CHARACTER, 32),
	DEFINE_FIELD(SAVE_HEADER, skyColor_r, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, skyColor_g, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, skyColor_b, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, skyVec_x, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyVec_y, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyVec_z, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, viewentity, FIELD_SHORT),
	DEFINE_FIELD(SAVE_HEADER, serverflags, FIELD_INTEGER),
	DEFINE_FIELD(SAVE_HEADER, wateralpha, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyDir_x, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyDir_y, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyDir_z, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skyAngle, FIELD_FLOAT),
	DEFINE_FIELD(SAVE_HEADER, skySpeed, FIELD_FLOAT),
};

TYPEDESCRIPTION gAdjacency[4] = {
	DEFINE_ARRAY(LEVELLIST, mapName, FIELD_CHARACTER, 32),
	DEFINE_ARRAY(LEVELLIST, landmarkName, FIELD_CHARACTER, 32),
	DEFINE_FIELD(LEVELLIST, pentLandmark, FIELD_EDICT),
	DEFINE_FIELD(LEVELLIST, vecLandmarkOrigin, FIELD_VECTOR),
};

TYPEDESCRIPTION gLightStyle[3] = {
	DEFINE_FIELD(SAVE_LIGHTSTYLE, index, FIELD_INTEGER),
	DEFINE_ARRAY(SAVE_LIGHTSTYLE, style, FIELD_CHARACTER, 256),
	DEFINE_FIELD(SAVE_LIGHTSTYLE, time, FIELD_FLOAT),
};

// pent is not listed, so the pointer is no part of the saved fields; SV_ReadEntityTable supplies
// it on loading.
TYPEDESCRIPTION gEntityTable[5] = {
	DEFINE_FIELD(ENTITYTABLE, id, FIELD_INTEGER),
	DEFINE_FIELD(ENTITYTABLE, location, FIELD_INTEGER),
	DEFINE_FIELD(ENTITYTABLE, size, FIELD_INTEGER),
	DEFINE_FIELD(ENTITYTABLE, flags, FIELD_INTEGER),
	DEFINE_FIELD(ENTITYTABLE, classname, FIELD_STRING),
};

// globalname is spelled out because DEFINE_FIELD always sets the flags to 0 and this field needs
// SAVE_FIELD_GLOBAL.
TYPEDESCRIPTION gEntvarsDescription[2] = {
	DEFINE_FIELD(entvars_t, classname, FIELD_STRING),
	{ FIELD_STRING, "globalname", (int)offsetof(entvars_t, globalname), 1, SAVE_FIELD_GLOBAL },
};

pfnSaveGameComment_t pfnSaveGameComment;

/*
 * One host-pool block per record: the record, the section counts of the file
 * it came from (zero for a record being written), then the data area.
 */
typedef struct
{
	// Must stay the first member: SectionsOf and SV_SaveFinish cast the record's address back to
	// the whole block.
	SAVERESTOREDATA data;
	SaveFileSectionsInfo_t sections;
} saveblock_t;

static SaveFileSectionsInfo_t *SectionsOf(SAVERESTOREDATA *pSaveData)
{
	return &((saveblock_t *)pSaveData)->sections;
}

// An area filled to its last byte counts as failed too: with bufferSize 100, a size of 99 passes
// and 100 does not.
static qboolean SaveFailed(const SAVERESTOREDATA *pSaveData)
{
	return pSaveData->size >= pSaveData->bufferSize; /* a short write or read fills the area */
}

/* --- record lifetime --------------------------------------------------------- */

void SV_InitSaveRestore(void)
{
	// Cleared first, so that no pointer into an earlier library is left when this one lacks the
	// function.
	pfnSaveGameComment = NULL;
	if (svgame.hInstance)
		pfnSaveGameComment = (pfnSaveGameComment_t)Com_GetProcAddress(svgame.hInstance, "SV_SaveGameComment");
}

// The area begins right behind the block, so one free releases both. The zero fill matters:
// currentIndex, the counts, the table pointers and the sections all start from it.
static SAVERESTOREDATA *AllocRecord(int areaSize)
{
	saveblock_t *block = (saveblock_t *)Mem_Alloc(com.mempool, sizeof(saveblock_t) + (size_t)areaSize);
	memset(block, 0, sizeof(saveblock_t) + (size_t)areaSize);
	SAVERESTOREDATA *pSaveData = &block->data;
	SaveRestore_Init(pSaveData, block + 1, areaSize);
	return pSaveData;
}

// Makes a record for writing and publishes it to the library; a size of 0 or less means
// SAVE_HEAPSIZE. The caller owns the result.
SAVERESTOREDATA *SV_SaveInit(int size)
{
	if (size <= 0)
		size = SAVE_HEAPSIZE;
	SAVERESTOREDATA *pSaveData = AllocRecord(size);
	char **tokens = (char **)Mem_Alloc(com.mempool, SAVE_TOKEN_COUNT * sizeof(char *));
	memset(tokens, 0, SAVE_TOKEN_COUNT * sizeof(char *));
	SaveRestore_InitSymbolTable(pSaveData, tokens, SAVE_TOKEN_COUNT);
	pSaveData->time = svgame.globals->time;
	svgame.globals->pSaveData = pSaveData;
	return pSaveData;
}

// Frees the token slots and the entity table, then the block. The token texts are not freed on
// their own: after a load they lie inside the block.
void SV_SaveFinish(SAVERESTOREDATA *pSaveData)
{
	Assert(pSaveData != NULL);
	char **tokens = SaveRestore_DetachSymbolTable(pSaveData);
	if (tokens)
		Mem_Free(tokens);
	ENTITYTABLE *table = SaveRestore_DetachEntityTable(pSaveData);
	if (table)
		Mem_Free(table);
	Mem_Free((saveblock_t *)pSaveData);
	if (svgame.globals)
		svgame.globals->pSaveData = NULL;
}

/* --- buffer operations ----------------------------------------------------- */

void SaveRestore_Init(SAVERESTOREDATA *pSaveData, void *pNewBase, int nBytes)
{
	// From here on pCurrentData stays at pBaseData + size, and size is both the position and the
	// number of bytes used.
	pSaveData->pBaseData = pSaveData->pCurrentData = (char *)pNewBase;
	pSaveData->size = 0;
	pSaveData->bufferSize = nBytes;
}

// Moves the pointer and the count together without a bounds check, so callers check first. nBytes
// may be negative, as SaveRestore_Rewind uses it.
void SaveRestore_MoveCurPos(SAVERESTOREDATA *pSaveData, int nBytes)
{
	pSaveData->pCurrentData += nBytes;
	pSaveData->size += nBytes;
}

// Makes the current position the new zero. With 300 of 1000 bytes used, the area becomes the
// remaining 700, and later seeks count from there.
void SaveRestore_Rebase(SAVERESTOREDATA *pSaveData)
{
	pSaveData->pBaseData = pSaveData->pCurrentData;
	pSaveData->bufferSize -= pSaveData->size;
	pSaveData->size = 0;
}

// Going back further than the start stops at the start.
void SaveRestore_Rewind(SAVERESTOREDATA *pSaveData, int nBytes)
{
	if (nBytes > pSaveData->size)
		nBytes = pSaveData->size;
	SaveRestore_MoveCurPos(pSaveData, -nBytes);
}

char *SaveRestore_GetBuffer(SAVERESTOREDATA *pSaveData)
{
	return pSaveData->pBaseData;
}

char *SaveRestore_AccessCurPos(SAVERESTOREDATA *pSaveData)
{
	return pSaveData->pCurrentData;
}

int SaveRestore_GetCurPos(SAVERESTOREDATA *pSaveData)
{
	return pSaveData->size;
}

int SaveRestore_SizeBuffer(SAVERESTOREDATA *pSaveData)
{
	return pSaveData->bufferSize;
}

int SaveRestore_BytesAvailable(SAVERESTOREDATA *pSaveData)
{
	return pSaveData->bufferSize - pSaveData->size;
}

// Copies all the bytes or none. After a refusal only size jumps to the end while pCurrentData
// stays, so later writes of a byte or more fail too and SaveFailed reports it.
qboolean SaveRestore_Write(SAVERESTOREDATA *pSaveData, const void *pData, int nBytes)
{
	if (nBytes < 0 || nBytes > SaveRestore_BytesAvailable(pSaveData))
	{
		pSaveData->size = pSaveData->bufferSize; /* full from now on, so the save is refused */
		return false;
	}
	memcpy(pSaveData->pCurrentData, pData, (size_t)nBytes);
	SaveRestore_MoveCurPos(pSaveData, nBytes);
	return true;
}

qboolean SaveRestore_Read(SAVERESTOREDATA *pSaveData, void *pOutput, int nBytes)
{
	// At the end of the area even a read of zero bytes fails.
	if (pSaveData->size >= pSaveData->bufferSize)
		return false;
	if (nBytes < 0 || nBytes > SaveRestore_BytesAvailable(pSaveData))
	{
		pSaveData->size = pSaveData->bufferSize;
		return false;
	}
	// With no output buffer the bytes are skipped, but the position still moves.
	if (pOutput)
		memcpy(pOutput, pSaveData->pCurrentData, (size_t)nBytes);
	SaveRestore_MoveCurPos(pSaveData, nBytes);
	return true;
}

// The end itself is no valid position. Since size is overwritten, a seek also lifts the full mark
// that a failed read left, which lets RestoreEntities go on with the next row.
qboolean SaveRestore_Seek(SAVERESTOREDATA *pSaveData, int absPosition)
{
	if (absPosition < 0 || absPosition >= pSaveData->bufferSize)
		return false;
	pSaveData->size = absPosition;
	pSaveData->pCurrentData = pSaveData->pBaseData + absPosition;
	return true;
}

// Attaches the caller's table and points row i at edict i. The count must not exceed maxEntities,
// or the host stops with an error; ParseTables checks it before a loaded table gets here.
void SaveRestore_InitEntityTable(SAVERESTOREDATA *pSaveData, ENTITYTABLE *pNewTable, int entityCount)
{
	Assert(pSaveData->pTable == NULL);
	pSaveData->pTable = pNewTable;
	pSaveData->tableCount = entityCount;
	for (int i = 0; i < entityCount; i++)
	{
		if (i >= svgame.globals->maxEntities)
			Host_Error("SV_EDICT_NUM: bad number %i (called at %s:%i)\n", i, __FILE__, __LINE__);
		pNewTable[i].pent = svgame.edicts + i;
	}
}

// Hands the table to the caller, who then has to free it. Clearing the pointer is what allows
// another table to be attached.
ENTITYTABLE *SaveRestore_DetachEntityTable(SAVERESTOREDATA *pSaveData)
{
	ENTITYTABLE *table = pSaveData->pTable;
	pSaveData->pTable = NULL;
	pSaveData->tableCount = 0;
	return table;
}

void SaveRestore_InitSymbolTable(SAVERESTOREDATA *pSaveData, char **pNewTokens, int sizeTable)
{
	Assert(pSaveData->pTokens == NULL);
	pSaveData->pTokens = pNewTokens;
	pSaveData->tokenCount = sizeTable;
}

char **SaveRestore_DetachSymbolTable(SAVERESTOREDATA *pSaveData)
{
	char **tokens = pSaveData->pTokens;
	pSaveData->pTokens = NULL;
	pSaveData->tokenCount = 0;
	return tokens;
}

// Keeps the pointer, not a copy, so the text has to outlive the record. A slot can be defined
// once.
qboolean SaveRestore_DefineSymbol(SAVERESTOREDATA *pSaveData, const char *pszToken, int token)
{
	if (token < 0 || token >= pSaveData->tokenCount)
		return false;
	if (pSaveData->pTokens[token])
	{
		Assert(!"SaveRestore_DefineSymbol: the slot is taken");
		return false;
	}
	pSaveData->pTokens[token] = (char *)pszToken;
	return true;
}

// An empty slot gives NULL, while a number outside the table gives the placeholder text.
const char *SaveRestore_StringFromSymbol(SAVERESTOREDATA *pSaveData, int token)
{
	if (token < 0 || token >= pSaveData->tokenCount)
		return "<<bad string>>";
	return pSaveData->pTokens[token];
}

int SumBytes(SaveFileSectionsInfo_t *section)
{
	// Summed in 64 bits and capped at INT_MAX, so large sections cannot wrap to a small or
	// negative total.
	const int64_t sum = (int64_t)section->nBytesSymbols + section->nBytesDataHeaders + section->nBytesData;
	return sum > INT_MAX ? INT_MAX : (int)sum;
}

/* --- paths -------------------------------------------------------------------- */

qboolean SV_LevelFilePath(char *out, size_t size, const char *level, const char *ext)
{
	// The name is checked before it becomes part of a path. On failure out is an empty string.
	if (!level || !SV_ValidMapName(level))
	{
		MsgDev(D_ERROR, "SV_LevelFilePath: \"%s\" is not a level name\n", level ? level : "");
		out[0] = '\0';
		return false;
	}
	/* lower case on every disk, so clearing the folder finds what was written */
	Q_snprintf(out, size, "save/%s%s", level, ext);
	// "C1A0" with ".lv1" becomes "save/c1a0.lv1".
	Q_strnlwr(out, out, size);
	return true;
}

/* a whole file of the game folder, or NULL; *size is its length */
byte *SV_LoadLevelFile(const char *level, const char *ext, fs_offset_t *size)
{
	char path[MAX_STRING];
	*size = 0;
	if (!SV_LevelFilePath(path, sizeof(path), level, ext))
		return NULL;
	// The caller frees the result with Mem_Free.
	return FS_LoadFile(path, size, true);
}

/*
 * Writes a file whole or not at all: the bytes go to "<path>.tmp", which
 * replaces the file only once every byte is on disk.
 */
qboolean SV_WriteLevelFile(const char *level, const char *ext, const void *data, size_t size)
{
	char path[MAX_STRING], temp[MAX_STRING + 8];
	if (!SV_LevelFilePath(path, sizeof(path), level, ext))
		return false;
	Q_snprintf(temp, sizeof(temp), "%s.tmp", path);
	if (!FS_WriteFile(temp, data, (fs_offset_t)size))
	{
		FS_Delete(temp);
		MsgDev(D_ERROR, "SV_WriteLevelFile: couldn't write %s\n", path);
		return false;
	}
	// The old file is removed first, because renaming onto an existing name does not work on every
	// system.
	FS_Delete(path);
	if (!FS_Rename(temp, path))
	{
		FS_Delete(temp);
		MsgDev(D_ERROR, "SV_WriteLevelFile: couldn't write %s\n", path);
		return false;
	}
	return true;
}

/* --- writing a level ---------------------------------------------------------- */

static void CopyName(char *out, size_t size, const char *text)
{
	Q_strncpy(out, text ? text : "", size);
}

void SV_SaveGameStateGlobals(SAVERESTOREDATA *pSaveData)
{
	SAVE_HEADER header;
	memset(&header, 0, sizeof(header));

	header.skillLevel = (int)Cvar_VariableValue("skill");
	header.entityCount = svgame.numEntities;
	header.connectionCount = pSaveData->connectionCount;
	// Counts with the same test as the writing loop below. The reader expects exactly this many
	// LIGHTSTYLE blocks, so the two tests must stay alike.
	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
		if (sv.lightstyles[i].pattern[0])
			header.lightStyleCount++;
	header.time = svgame.globals->time;
	CopyName(header.mapName, sizeof(header.mapName), sv.name);
	CopyName(header.skyName, sizeof(header.skyName), Cvar_VariableString("sv_skyname"));
	header.skyColor_r = (int)Cvar_VariableValue("sv_skycolor_r");
	header.skyColor_g = (int)Cvar_VariableValue("sv_skycolor_g");
	header.skyColor_b = (int)Cvar_VariableValue("sv_skycolor_b");
	header.skyVec_x = Cvar_VariableValue("sv_skyvec_x");
	header.skyVec_y = Cvar_VariableValue("sv_skyvec_y");
	header.skyVec_z = Cvar_VariableValue("sv_skyvec_z");
	header.skyDir_x = Cvar_VariableValue("sv_skydir_x");
	header.skyDir_y = Cvar_VariableValue("sv_skydir_y");
	header.skyDir_z = Cvar_VariableValue("sv_skydir_z");
	header.skyAngle = Cvar_VariableValue("sv_skyangle");
	header.skySpeed = Cvar_VariableValue("sv_skyspeed");
	header.serverflags = (int)svgame.globals->serverflags;
	header.wateralpha = Cvar_VariableValue("sv_wateralpha");

	// Entity 1, the first player, is the default view. A view entity set on that client replaces
	// it, and SetViewEntity turns 1 back into 0 on loading.
	header.viewentity = 1;
	if (svgame.globals->maxEntities <= 1)
		Host_Error("SV_EDICT_NUM: bad number %i (called at %s:%i)\n", 1, __FILE__, __LINE__);
	sv_client_t *cl = svgame.numEntities > 1 ? SV_ClientFromEdict(svgame.edicts + 1, true) : NULL;
	if (cl && cl->pViewEntity)
		header.viewentity = NUM_FOR_EDICT(cl->pViewEntity);

	pSaveData->time = 0.0f; /* the header's own time is stored as it stands */
	svgame.dllFuncs.pfnSaveWriteFields(pSaveData, "Save Header", &header, gSaveHeader, 21);
	pSaveData->time = header.time;

	// Tables, connections and light styles follow the header in this order, and ParseTables reads
	// them in the same one. The counts in the header are its only guide to where each group ends.
	for (int i = 0; i < pSaveData->tableCount; i++)
		svgame.dllFuncs.pfnSaveWriteFields(pSaveData, "ETABLE", &pSaveData->pTable[i], gEntityTable, 5);
	for (int i = 0; i < pSaveData->connectionCount && i < MAX_LEVEL_CONNECTIONS; i++)
		svgame.dllFuncs.pfnSaveWriteFields(pSaveData, "ADJACENCY", &pSaveData->levelList[i], gAdjacency, 4);

	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
	{
		if (!sv.lightstyles[i].pattern[0])
			continue;
		SAVE_LIGHTSTYLE style;
		memset(&style, 0, sizeof(style));
		style.index = i;
		CopyName(style.style, sizeof(style.style), sv.lightstyles[i].pattern);
		style.time = sv.lightstyles[i].time;
		svgame.dllFuncs.pfnSaveWriteFields(pSaveData, "LIGHTSTYLE", &style, gLightStyle, 3);
	}
}

/* the symbol section behind the data; false when it does not fit */
static qboolean WriteSymbols(SAVERESTOREDATA *pSaveData, int *nBytes)
{
	// Writes every slot, an empty one as a single zero byte, so a token keeps its slot number. The
	// slots "a", empty and "bc" take 2 + 1 + 3 = 6 bytes.
	const int start = pSaveData->size;
	for (int i = 0; i < pSaveData->tokenCount; i++)
	{
		const char *token = pSaveData->pTokens[i];
		if (!token)
			token = "";
		if (!SaveRestore_Write(pSaveData, token, (int)Q_strlen(token) + 1))
			return false;
	}
	*nBytes = pSaveData->size - start;
	return true;
}

// Stores the value low byte first, whatever the machine, and moves the caller's pointer past it.
static void PutLE32(byte **p, int value)
{
	BR_PutLE32(*p, (uint32_t)value);
	*p += 4;
}

/* the ".lv3" image: the removed rows, ascending */
static size_t BuildPatch(SAVERESTOREDATA *pSaveData, byte *out)
{
	// Leaves room for the count, which is known only after the loop. Removed rows 3 and 7 give the
	// values 2, 3, 7 in 12 bytes.
	byte *p = out + 4;
	int count = 0;
	for (int i = 0; i < pSaveData->tableCount; i++)
		if (pSaveData->pTable[i].flags & ETABLE_REMOVED)
		{
			PutLE32(&p, i);
			count++;
		}
	BR_PutLE32(out, (uint32_t)count);
	return (size_t)(p - out);
}

void SV_EntityPatchWrite(SAVERESTOREDATA *pSaveData, const char *level)
{
	// Room for the count and every row, plus one spare. With no row removed the image is just a
	// zero count, and it is still written, so it replaces an older patch.
	byte *image = (byte *)Mem_Alloc(com.mempool, 4 + 4 * (size_t)(pSaveData->tableCount + 1));
	const size_t size = BuildPatch(pSaveData, image);
	SV_WriteLevelFile(level, ".lv3", image, size);
	Mem_Free(image);
}

// Saves the running level and returns the record still open for the caller to finish. NULL means
// the record is already freed.
SAVERESTOREDATA *SV_SaveGameState(void)
{
	SAVERESTOREDATA *pSaveData = SV_SaveInit(0);
	const int count = svgame.numEntities;

	ENTITYTABLE *table = (ENTITYTABLE *)Mem_Alloc(com.mempool, sizeof(ENTITYTABLE) * (size_t)(count > 0 ? count : 1));
	memset(table, 0, sizeof(ENTITYTABLE) * (size_t)(count > 0 ? count : 1));
	SaveRestore_InitEntityTable(pSaveData, table, count);

	// Lets the library enter the level connections. It reaches the record through
	// globals->pSaveData, which SV_SaveInit has set.
	svgame.dllFuncs.pfnParmsChangeLevel();
	if (pSaveData->connectionCount < 0 || pSaveData->connectionCount > MAX_LEVEL_CONNECTIONS)
		pSaveData->connectionCount = 0; /* the library's list is not usable */

	for (int i = 0; i < count; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		// currentIndex tells the library which row belongs to the entity being saved. It starts at
		// 0 and must step with i, also for entities that write nothing.
		ENTITYTABLE *row = &pSaveData->pTable[pSaveData->currentIndex];
		svgame.dllFuncs.pfnSave(ent, pSaveData);
		if ((unsigned)ent->v.flags & ENTFLAG_CLIENT)
			row->flags |= (int)ETABLE_PLAYER;
		// Only rows with data get their number. CheckEntityTable insists on it for these rows when
		// the file is loaded.
		if (row->classname && row->size)
			row->id = i;
		pSaveData->currentIndex++;
	}

	SaveFileSectionsInfo_t sections;
	// Sections are measured by position. If the entities end at 5000 and the header blocks at
	// 6200, the header section has 1200 bytes. The symbols come last because writing the blocks
	// can still add tokens.
	sections.nBytesData = pSaveData->size;
	SV_SaveGameStateGlobals(pSaveData);
	sections.nBytesDataHeaders = pSaveData->size - sections.nBytesData;
	sections.nSymbols = pSaveData->tokenCount;
	sections.nBytesSymbols = 0;

	/* a full area or token table means the library could not write everything */
	if (SaveFailed(pSaveData) || !WriteSymbols(pSaveData, &sections.nBytesSymbols) || SaveFailed(pSaveData))
	{
		MsgDev(D_ERROR, "SV_SaveGameState: %s does not fit in the save buffer; nothing written\n", sv.name);
		SV_SaveFinish(pSaveData);
		return NULL;
	}

	const int total = SAVE_FILE_HEADER + SumBytes(&sections);
	byte *image = (byte *)Mem_Alloc(com.mempool, (size_t)total);
	byte *p = image;
	PutLE32(&p, SAVEFILE_TAG);
	PutLE32(&p, SAVEGAME_VERSION);
	PutLE32(&p, sections.nBytesSymbols);
	PutLE32(&p, sections.nSymbols);
	PutLE32(&p, sections.nBytesDataHeaders);
	PutLE32(&p, sections.nBytesData);
	const char *base = pSaveData->pBaseData;
	// The buffer holds data, headers, symbols, but the file gets symbols, headers, data. The
	// reader can then set up its tokens and step over them before the first block.
	memcpy(p, base + sections.nBytesData + sections.nBytesDataHeaders, (size_t)sections.nBytesSymbols);
	p += sections.nBytesSymbols;
	memcpy(p, base + sections.nBytesData, (size_t)sections.nBytesDataHeaders);
	p += sections.nBytesDataHeaders;
	memcpy(p, base, (size_t)sections.nBytesData);

	const qboolean written = SV_WriteLevelFile(sv.name, ".lv1", image, (size_t)total);
	Mem_Free(image);
	if (!written)
	{
		SV_SaveFinish(pSaveData);
		return NULL;
	}
	// The patch and the client state are written only after the main file is in place.
	SV_EntityPatchWrite(pSaveData, sv.name);
	SV_SaveClientState(pSaveData, sv.name);
	return pSaveData;
}

/* --- reading a level ---------------------------------------------------------- */

static qboolean Refuse(const char *level, const char *why)
{
	// Always returns false, so a caller can report and return in one line. It frees nothing.
	MsgDev(D_ERROR, "SV_LoadGameState: save/%s.lv1 %s. Ignored.\n", level, why);
	return false;
}

// Loads a ".lv1" file into a new record, placed at the start of the header section and published
// to the library. The caller must finish it; on NULL nothing remains to free.
SAVERESTOREDATA *SV_LoadSaveData(const char *level)
{
	char path[MAX_STRING];
	if (!SV_LevelFilePath(path, sizeof(path), level, ".lv1"))
		return NULL;
	MsgDev(D_INFO, "Loading game from %s...\n", path);

	fs_offset_t filesize = 0;
	byte *file = FS_LoadFile(path, &filesize, true);
	if (!file)
	{
		MsgDev(D_INFO, "ERROR: couldn't open.\n");
		return NULL;
	}

	bytereader_t r;
	BR_Init(&r, file, (size_t)filesize);
	// Same order as the six values SV_SaveGameState writes.
	const uint32_t tag = BR_ReadU32(&r), version = BR_ReadU32(&r);
	SaveFileSectionsInfo_t sections;
	sections.nBytesSymbols = BR_ReadS32(&r);
	sections.nSymbols = BR_ReadS32(&r);
	sections.nBytesDataHeaders = BR_ReadS32(&r);
	sections.nBytesData = BR_ReadS32(&r);
	// Tells a damaged save from a foreign file. One with the right tag that ends within the 24
	// header bytes is reported, even when it is too short to hold a version. A different tag or
	// version falls through to the quiet return below.
	if (r.error && tag == SAVEFILE_TAG && (version == SAVEGAME_VERSION || filesize < 8))
	{
		Mem_Free(file);
		Refuse(level, "is cut short");
		return NULL;
	}
	if (tag != SAVEFILE_TAG || version != SAVEGAME_VERSION)
	{
		Mem_Free(file);
		return NULL; /* another kind of file, or another version: not ours to read */
	}

	// Added in 64 bits, so sizes near the int limit cannot wrap round and happen to match the
	// file's length.
	const int64_t sum = (int64_t)sections.nBytesSymbols + sections.nBytesDataHeaders + sections.nBytesData;
	const char *bad = NULL;
	// The header section may not be empty, since a save header has to be in it; the other two may.
	if (sections.nBytesSymbols < 0 || sections.nBytesDataHeaders <= 0 || sections.nBytesData < 0)
		bad = "has a negative section size";
	else if (sum != BR_Remaining(&r))
		bad = "has section sizes that do not match its length";
	else if (sections.nSymbols < 0 || sections.nSymbols > SAVE_TOKEN_COUNT)
		bad = "has a bad token count";
	else if (sections.nBytesSymbols > 0 && sections.nSymbols == 0)
		bad = "has symbols without token slots";
	if (bad)
	{
		Mem_Free(file);
		Refuse(level, bad);
		return NULL;
	}

	const int areaSize = sections.nBytesDataHeaders + sections.nBytesData;
	// Room for all three sections, the symbols included, because the token slots will point at the
	// names inside this block.
	SAVERESTOREDATA *pSaveData = AllocRecord((int)sum);
	*SectionsOf(pSaveData) = sections;
	Q_strncpy(pSaveData->szCurrentMapName, level, sizeof(pSaveData->szCurrentMapName));
	char *area = pSaveData->pBaseData;
	BR_ReadBytes(&r, area, (fs_offset_t)sum);
	Mem_Free(file);

	if (sections.nBytesSymbols > 0)
	{
		char **tokens = (char **)Mem_Alloc(com.mempool, sizeof(char *) * (size_t)sections.nSymbols);
		memset(tokens, 0, sizeof(char *) * (size_t)sections.nSymbols);
		SaveRestore_InitSymbolTable(pSaveData, tokens, sections.nSymbols);

		/* each slot's text ends inside the section, and the last ends with it */
		int pos = 0;
		for (int i = 0; i < sections.nSymbols && !bad; i++)
		{
			// Walks the names by their zero bytes. For the six bytes "a", empty, "bc" and three
			// slots, pos goes 0, 2, 3, 6 and ends exactly at the section's size.
			const char *end = (const char *)memchr(area + pos, '\0', (size_t)(sections.nBytesSymbols - pos));
			if (!end)
			{
				bad = "has a symbol section that ends inside a name";
				break;
			}
			// An empty name leaves its slot NULL, the reverse of what WriteSymbols did.
			if (end > area + pos)
				pSaveData->pTokens[i] = area + pos;
			pos = (int)(end - area) + 1;
			// The names ran out while slots are left, so the loop ends here rather than searching
			// zero bytes.
			if (pos >= sections.nBytesSymbols && i + 1 < sections.nSymbols)
				bad = "has fewer symbols than token slots";
		}
		if (!bad && pos != sections.nBytesSymbols)
			bad = "has bytes after its last symbol";
		if (bad)
		{
			SV_SaveFinish(pSaveData);
			Refuse(level, bad);
			return NULL;
		}
	}

	// The base moves past the symbols, so positions now count from the header section. The block
	// stays reachable through the record itself, which is why SV_SaveFinish does not use
	// pBaseData.
	pSaveData->pBaseData = pSaveData->pCurrentData = area + sections.nBytesSymbols;
	pSaveData->size = 0;
	pSaveData->bufferSize = areaSize;
	pSaveData->connectionCount = 0;
	pSaveData->time = 0.0f;
	VectorClear(pSaveData->vecLandmarkOffset);
	pSaveData->fUseLandmark = true;
	svgame.globals->pSaveData = pSaveData;
	return pSaveData;
}

/* the light styles of a level file, read and checked before one is applied */
typedef struct
{
	// ParseTables keeps this within the array before it reads a style.
	int count;
	SAVE_LIGHTSTYLE styles[MAX_SAVE_LIGHTSTYLES];
} savestyles_t;

static qboolean ReadBlock(SAVERESTOREDATA *pSaveData, const char *name, void *rec, TYPEDESCRIPTION *fields, int count)
{
	// The library's read is judged by the area alone. A block that ends exactly on the last byte
	// is refused as well, so at least one byte must follow the header blocks.
	if (SaveFailed(pSaveData))
		return false;
	svgame.dllFuncs.pfnSaveReadFields(pSaveData, name, rec, fields, count);
	return !SaveFailed(pSaveData);
}

qboolean SV_ReadEntityTable(SAVERESTOREDATA *pSaveData)
{
	// The caller puts the row count into tableCount beforehand. On failure the table stays
	// attached, and SV_SaveFinish frees it.
	const int count = pSaveData->tableCount;
	ENTITYTABLE *table = (ENTITYTABLE *)Mem_Alloc(com.mempool, sizeof(ENTITYTABLE) * (size_t)(count > 0 ? count : 1));
	memset(table, 0, sizeof(ENTITYTABLE) * (size_t)(count > 0 ? count : 1));
	pSaveData->tableCount = 0;
	SaveRestore_InitEntityTable(pSaveData, table, count);
	for (int i = 0; i < count; i++)
	{
		// Kept aside and put back, so the pointer survives whatever the library's read does to the
		// row.
		edict_t *pent = table[i].pent;
		if (!ReadBlock(pSaveData, "ETABLE", &table[i], gEntityTable, 5))
			return false;
		table[i].pent = pent;
	}
	return true;
}

/* the names the library read into fixed fields end inside them */
static void TerminateHeader(SAVE_HEADER *h)
{
	h->mapName[sizeof(h->mapName) - 1] = '\0';
	h->skyName[sizeof(h->skyName) - 1] = '\0';
}

/* every row that would be restored must describe data inside the entity section */
static const char *CheckEntityTable(SAVERESTOREDATA *pSaveData, int entitySection)
{
	// Returns the reason for a refusal, or NULL when all rows pass. The range is checked for every
	// row, even those not restored, because RestoreEntities seeks to each location. In a section
	// of 1000 bytes, location 900 with size 200 ends at 1100 and is refused.
	for (int i = 0; i < pSaveData->tableCount; i++)
	{
		const ENTITYTABLE *row = &pSaveData->pTable[i];
		if (row->size < 0 || row->location < 0 || (int64_t)row->location + row->size > entitySection)
			return "has an entity row outside its entity section";
		if (!row->size || !row->classname || (row->flags & ETABLE_REMOVED))
			continue;
		// CreateEntities picks the world and player edicts by id, so the id must match the row.
		if (row->id != i)
			return "has an entity row whose number is not its own";
		if (!SV_ValidClassName(SV_GetString(row->classname)))
			return "has an entity row with a bad class name";
	}
	return NULL;
}

// Counts the rows that need a new edict, leaving out the world and the player slots: with
// maxClients 1 it starts at row 2. A levelMask of 0 counts every level; otherwise a row needs one
// of the mask's flags.
int SV_SaveRowsToCreate(const SAVERESTOREDATA *pSaveData, int levelMask)
{
	int created = 0;
	for (int i = svgame.globals->maxClients + 1; i < pSaveData->tableCount; i++)
	{
		const ENTITYTABLE *row = &pSaveData->pTable[i];
		if (row->size && row->classname && !(row->flags & ETABLE_REMOVED) && (!levelMask || (row->flags & levelMask)))
			created++;
	}
	return created;
}

// Reads the header blocks in the order SV_SaveGameStateGlobals wrote them. It changes the record
// and the caller's structures but not the running level, so a refusal needs no undoing.
static qboolean ParseTables(SAVERESTOREDATA *pSaveData, SAVE_HEADER *pHeader, savestyles_t *styles)
{
	const char *level = pSaveData->szCurrentMapName;
	const SaveFileSectionsInfo_t *sections = SectionsOf(pSaveData);

	memset(pHeader, 0, sizeof(*pHeader));
	if (!ReadBlock(pSaveData, "Save Header", pHeader, gSaveHeader, 21))
		return Refuse(level, "has a bad save header");
	TerminateHeader(pHeader);
	// Checked before the table is made, as SaveRestore_InitEntityTable would stop the host on a
	// count above the limit.
	if (pHeader->entityCount < 1 || pHeader->entityCount > svgame.globals->maxEntities)
		return Refuse(level, "has more entities than the edict limit");
	if (pHeader->connectionCount < 0 || pHeader->connectionCount > MAX_LEVEL_CONNECTIONS)
		return Refuse(level, "has a bad connection count");
	if (pHeader->lightStyleCount < 0 || pHeader->lightStyleCount > MAX_SAVE_LIGHTSTYLES)
		return Refuse(level, "has a bad light-style count");
	// Compared without regard to case, since the file name was lowered when it was written.
	if (!SV_ValidMapName(pHeader->mapName) || Q_stricmp(pHeader->mapName, level))
		return Refuse(level, "names another map");

	pSaveData->connectionCount = pHeader->connectionCount;
	// Set only after the header was read, matching the write, where time was 0 for the header and
	// the saved time from then on.
	pSaveData->time = pHeader->time;
	pSaveData->tableCount = pHeader->entityCount;
	pSaveData->fUseLandmark = true;
	VectorClear(pSaveData->vecLandmarkOffset);

	if (!SV_ReadEntityTable(pSaveData))
		return Refuse(level, "has a bad entity table");
	for (int i = 0; i < pSaveData->connectionCount; i++)
	{
		LEVELLIST *link = &pSaveData->levelList[i];
		if (!ReadBlock(pSaveData, "ADJACENCY", link, gAdjacency, 4))
			return Refuse(level, "has a bad level connection");
		link->mapName[sizeof(link->mapName) - 1] = '\0';
		link->landmarkName[sizeof(link->landmarkName) - 1] = '\0';
	}

	styles->count = pHeader->lightStyleCount;
	for (int i = 0; i < styles->count; i++)
	{
		SAVE_LIGHTSTYLE *style = &styles->styles[i];
		memset(style, 0, sizeof(*style));
		if (!ReadBlock(pSaveData, "LIGHTSTYLE", style, gLightStyle, 3))
			return Refuse(level, "has a bad light style");
		style->style[sizeof(style->style) - 1] = '\0';
		// The index goes straight to SV_SetLightStyle later, so it is checked here, while refusing
		// is still possible.
		if (style->index < 0 || style->index >= MAX_LIGHTSTYLES)
			return Refuse(level, "has a light style out of range");
	}

	/* a file read from disk: the blocks fill the header section exactly */
	int entitySection = pSaveData->bufferSize - pSaveData->size;
	// A record made by SV_SaveInit has zero section counts. For it, whatever lies behind the
	// blocks is taken as the entity section.
	if (sections->nBytesDataHeaders > 0)
	{
		if (pSaveData->size != sections->nBytesDataHeaders)
			return Refuse(level, "has a header section of the wrong size");
		entitySection = sections->nBytesData;
	}
	const char *bad = CheckEntityTable(pSaveData, entitySection);
	if (bad)
		return Refuse(level, bad);
	return true;
}

static void ApplyLightStyles(const savestyles_t *styles)
{
	// Cleared first, so that styles the file does not name do not remain from before.
	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
		memset(&sv.lightstyles[i], 0, sizeof(sv.lightstyles[i]));
	for (int i = 0; i < styles->count; i++)
		SV_SetLightStyle(styles->styles[i].index, styles->styles[i].style, styles->styles[i].time);
}

// Parses the tables for callers that do not restore the whole level. With setupLightstyles 0, or
// after a refusal, the server's light styles stay untouched.
qboolean SV_ParseSaveTables(SAVERESTOREDATA *pSaveData, SAVE_HEADER *pHeader, int setupLightstyles)
{
	savestyles_t *styles = (savestyles_t *)Mem_Alloc(com.mempool, sizeof(savestyles_t));
	const qboolean ok = ParseTables(pSaveData, pHeader, styles);
	if (ok && setupLightstyles)
		ApplyLightStyles(styles);
	Mem_Free(styles);
	return ok;
}

/* --- the removal patch ------------------------------------------------------ */

/* the rows of a ".lv3" image, checked against the table; -1 when it is bad */
static int CheckPatch(SAVERESTOREDATA *pSaveData, const byte *file, fs_offset_t size, const char *level)
{
	bytereader_t r;
	BR_Init(&r, file, (size_t)size);
	const int count = BR_ReadS32(&r);
	// The count must match the length exactly: 2 rows need 8 bytes after the count. It is widened
	// before the multiplication, so it cannot overflow.
	if (r.error || count < 0 || count > pSaveData->tableCount || (fs_offset_t)count * 4 != BR_Remaining(&r))
	{
		MsgDev(D_ERROR, "SV_EntityPatchRead: save/%s.lv3 has a bad count. Ignored.\n", level);
		return -1;
	}
	for (int i = 0; i < count; i++)
	{
		const int index = BR_ReadS32(&r);
		if (index < 0 || index >= pSaveData->tableCount)
		{
			MsgDev(D_ERROR, "SV_EntityPatchRead: save/%s.lv3 names row %i outside the table. Ignored.\n", level,
				index);
			return -1;
		}
	}
	return count;
}

qboolean SV_EntityPatchRead(SAVERESTOREDATA *pSaveData, const char *level)
{
	fs_offset_t size;
	byte *file = SV_LoadLevelFile(level, ".lv3", &size);
	if (!file)
		return true; /* no patch: nothing left the level */
	const int count = CheckPatch(pSaveData, file, size, level);
	// A bad patch gives -1, so the loop does not run and no row is changed. The flags are
	// replaced, not added to, so a removed row loses its player and level bits.
	for (int i = 0; i < count; i++)
		pSaveData->pTable[(int)BR_LoadLE32(file + 4 + 4 * i)].flags = (int)ETABLE_REMOVED;
	Mem_Free(file);
	return count >= 0;
}

/* --- restoring a level ---------------------------------------------------------- */

static void ApplyHeader(const SAVE_HEADER *h)
{
	// Puts the saved settings into the cvars and globals. It runs before any entity is created, so
	// that game code finds the restored map name and skill.
	Cvar_SetFloat("skill", (float)h->skillLevel);
	Q_strncpy(sv.name, h->mapName, sizeof(sv.name));
	svgame.globals->mapname = SV_MakeString(sv.name);

	Cvar_Set("sv_skyname", h->skyName);
	Cvar_SetFloat("sv_skycolor_r", (float)h->skyColor_r);
	Cvar_SetFloat("sv_skycolor_g", (float)h->skyColor_g);
	Cvar_SetFloat("sv_skycolor_b", (float)h->skyColor_b);
	Cvar_SetFloat("sv_skyvec_x", h->skyVec_x);
	Cvar_SetFloat("sv_skyvec_y", h->skyVec_y);
	Cvar_SetFloat("sv_skyvec_z", h->skyVec_z);
	Cvar_SetFloat("sv_skydir_x", h->skyDir_x);
	Cvar_SetFloat("sv_skydir_y", h->skyDir_y);
	Cvar_SetFloat("sv_skydir_z", h->skyDir_z);
	Cvar_SetFloat("sv_skyangle", h->skyAngle);
	Cvar_SetFloat("sv_skyspeed", h->skySpeed);
	svgame.globals->serverflags = (float)h->serverflags;
	// A saved value of 0 or less becomes 1.
	Cvar_SetFloat("sv_wateralpha", h->wateralpha > 0.0f ? h->wateralpha : 1.0f);
}

static void CreateEntities(SAVERESTOREDATA *pSaveData, qboolean createPlayers)
{
	// A library with its own version of this step takes it over completely, including filling in
	// each row's pent.
	if (svgame.physFuncs.pfnCreateEntitiesInRestoreList)
	{
		svgame.physFuncs.pfnCreateEntitiesInRestoreList(pSaveData, createPlayers);
		return;
	}
	for (int i = 0; i < pSaveData->tableCount; i++)
	{
		ENTITYTABLE *row = &pSaveData->pTable[i];
		// Drops the edict paired by number, because a new entity may get another one. Rows skipped
		// below keep NULL, and RestoreEntities passes over them.
		row->pent = NULL;
		if (!row->classname || !row->size || (row->flags & ETABLE_REMOVED))
			continue;
		// The world reuses edict 0, players take the edict of their number, and all others get a
		// new one. Without createPlayers the player rows stay NULL and are not restored.
		if (row->id == 0)
		{
			edict_t *world = EDICT_NUM(0);
			SV_InitEdict(world);
			row->pent = SV_AllocPrivateData(world, row->classname);
		}
		else if (row->id <= svgame.globals->maxClients)
		{
			if (!(row->flags & ETABLE_PLAYER))
				MsgDev(D_WARN, "ENTITY IS NOT A PLAYER: %d\n", i);
			if (createPlayers)
				row->pent = SV_AllocPrivateData(svgame.edicts + row->id, row->classname);
		}
		else
			row->pent = SV_AllocPrivateData(NULL, row->classname);
	}
}

static void RestoreEntities(SAVERESTOREDATA *pSaveData)
{
	// Runs after CreateEntities has finished the whole table, so an entity that refers to a later
	// row finds its edict already there.
	for (int i = 0; i < pSaveData->tableCount; i++)
	{
		ENTITYTABLE *row = &pSaveData->pTable[i];
		pSaveData->currentIndex = i;
		// Locations count from the entity section, which is why the area had to be rebased first.
		if (row->location >= 0 && row->location < pSaveData->bufferSize)
			SaveRestore_Seek(pSaveData, row->location);
		svgame.globals->pSaveData = pSaveData;
		if (!row->pent)
			continue;
		// A negative result means the entity is not wanted. Its row is emptied, so later lookups
		// miss it, and the edict is only flagged for removal, not freed here.
		if (svgame.dllFuncs.pfnRestore(row->pent, pSaveData, 0) < 0)
		{
			edict_t *ent = row->pent;
			row->pent = NULL;
			ent->v.flags = (int)((unsigned)ent->v.flags | ENTFLAG_REMOVE);
		}
	}
}

static void SetViewEntity(SAVERESTOREDATA *pSaveData, const SAVE_HEADER *h)
{
	// The field is a short, so a high number comes back negative; the cast undoes this and turns
	// -25536 into 40000 again.
	int index = (int)(unsigned short)h->viewentity;
	// A number beyond the table falls to the last row. There is at least one, as ParseTables
	// refuses an entity count below 1.
	if (index >= pSaveData->tableCount)
		index = pSaveData->tableCount - 1;
	edict_t *pent = pSaveData->pTable[index].pent;
	sv.viewentity = 0;
	if (SV_IsValidEdict(pent) && !svgame.globals->changelevel)
	{
		const int num = NUM_FOR_EDICT(pent);
		// Entity 1 is the player's own view, which is stored as 0.
		sv.viewentity = num == 1 ? 0 : num;
	}
}

qboolean SV_LoadGameState(const char *level, qboolean createPlayers)
{
	SAVERESTOREDATA *pSaveData = SV_LoadSaveData(level);
	if (!pSaveData)
		return false;

	/* everything is read and checked before the level is touched */
	SAVE_HEADER header;
	savestyles_t *styles = (savestyles_t *)Mem_Alloc(com.mempool, sizeof(savestyles_t));
	qboolean ok = ParseTables(pSaveData, &header, styles);
	// Needs the table from ParseTables, and must run before the rows are counted, so that removed
	// entities do not use up room.
	ok = ok && SV_EntityPatchRead(pSaveData, level);
	ok = ok && SV_CheckClientState(pSaveData, level);
	if (ok && SV_SaveRowsToCreate(pSaveData, 0) > SV_FreeEdictCount())
		ok = Refuse(level, "holds more entities than the level has room for");
	// All refusals meet here, where the styles and the record are freed. Past this point the level
	// is changed and there is no way back.
	if (!ok)
	{
		Mem_Free(styles);
		SV_SaveFinish(pSaveData);
		return false;
	}

	ApplyLightStyles(styles);
	Mem_Free(styles);
	ApplyHeader(&header);
	// ParseTables left the position at the end of the header section and checked that it is exact,
	// so offset 0 is now the first byte of entity data.
	SaveRestore_Rebase(pSaveData);
	CreateEntities(pSaveData, createPlayers);
	RestoreEntities(pSaveData);
	SetViewEntity(pSaveData, &header);
	// Comes after the entities are restored and before the record, with its tables, is freed.
	SV_LoadClientState(pSaveData, level, false);
	SV_SaveFinish(pSaveData);
	// Read from the local header, since the record is already gone.
	sv.time = header.time;
	return true;
}

void SV_ClearSaveDir(void)
{
	static const char *const patterns[] = { "save/*.lv1", "save/*.lv2", "save/*.lv3" };
	for (size_t p = 0; p < sizeof(patterns) / sizeof(patterns[0]); p++)
	{
		search_t *found = FS_Search(patterns[p], true, true);
		// A pattern that finds nothing gives NULL, which is normal and only skips to the next one.
		if (!found)
			continue;
		for (int i = 0; i < found->numfilenames; i++)
			FS_Delete(found->filenames[i]);
		Mem_Free(found);
	}
}
