/*
 * sv_savegame.cpp - saved games: "save/<name>.sav" packs the game header, the
 * library's global state and every level file of "save/", and loading one
 * unpacks them and starts its level as a loaded game. A save is written to a
 * temporary file and renamed only when whole; a save is read and checked
 * completely before the running game is touched. Save names are plain names
 * and every "save/" path is lower case. The level files are sv_save.cpp's.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_msg.h"
#include "sv_save.h"
#include "sv_savegame.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "com_state.h"
#include "cvar.h"
#include "pathlib.h"
#include "gameinfo.h"
#include "filesystem.h"
#include "byteread.h"
#include "network.h"

#include <string.h>
#include <time.h>
#include <initializer_list>

#define SAVEFILE_JSAV      0x5641534A /* "JSAV" */
#define SAVEFILE_VERSION   101
#define SAVEFILE_HEAD      20  /* tag, version, data size, token count, token size */
#define SAVE_ENTRY_NAME    128 /* a level file's name field */
#define SAVE_COMMENT_SIZE  80  /* GAME_HEADER.comment */
#define SAVE_MAX_LEVELFILE ((fs_offset_t)1 << 30)
#define SAVE_LIST_COMMENT  160 /* the four fields SV_GetComment fills */

/* --- names ------------------------------------------------------------------ */

qboolean SV_ValidSaveName(const char *name)
{
	if (!name || !name[0])
		return false;
	size_t len = 0;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++, len++)
	{
		const unsigned char c = *p;
		const qboolean ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
		if (!ok || len >= MAX_SAVE_NAME)
			return false;
	}
	return true;
}

/* "save/<name><suffix>" in lower case; the name has passed SV_ValidSaveName */
static const char *SV_SavePath(const char *name, const char *suffix)
{
	char lower[MAX_SAVE_NAME + 1];
	Q_strnlwr(name, lower, sizeof(lower));
	return va("save/%s%s", lower, suffix);
}

void SV_SaveGetName(int lastnum, char *filename)
{
	if (lastnum < 0 || lastnum > 999)
		Q_strncpy(filename, "error", MAX_SAVE_NAME + 1);
	else
		Q_snprintf(filename, MAX_SAVE_NAME + 1, "save%03d", lastnum);
}

/* --- what may be saved ---------------------------------------------------------- */

int SV_IsValidSave(void)
{
	if (sv.background)
		return false;
	if (!svs.initialized || sv.state != ss_active)
	{
		Msg("Not playing a local game.\n");
		return false;
	}
	if (svgame.physFuncs.SV_AllowSaveGame && !svgame.physFuncs.SV_AllowSaveGame())
	{
		Msg("Savegame is not allowed.\n");
		return false;
	}
	const sv_client_t *cl = svs.clients;
	if (!cl || cl->state != cs_spawned)
	{
		Msg("Can't savegame without a client!\n");
		return false;
	}
	if (!cl->edict)
	{
		Msg("Can't savegame without a player!\n");
		return false;
	}
	if (cl->edict->v.deadflag || cl->edict->v.health <= 0.0f)
	{
		Msg("Can't savegame with a dead player.\n");
		return false;
	}
	return true;
}

void SV_BuildSaveComment(char *text, int maxlength)
{
	if (pfnSaveGameComment)
	{
		pfnSaveGameComment(text, maxlength);
		text[maxlength - 1] = '\0'; /* the library's text may fill the buffer */
		return;
	}
	const char *title = NULL;
	if (svgame.edicts && svgame.globals->maxEntities >= 1 && svgame.edicts[0].v.message)
		title = SV_GetString(svgame.edicts[0].v.message);
	if (!title || !title[0])
		title = SV_GetString(svgame.globals->mapname);
	const float t = (float)sv.time;
	const int minutes = (int)(t / 60.0f);
	const int seconds = (int)(t - (float)minutes * 60.0f);
	Q_snprintf(text, (size_t)maxlength, "%-64.64s %02d:%02d", title, minutes, seconds);
}

/* --- the level files of "save/" --------------------------------------------- */

#define LEVEL_FILES "save/*.lv?"

int SV_MapCount(const char *pPath)
{
	search_t *found = FS_Search(pPath, true, true);
	if (!found)
		return 0;
	const int count = found->numfilenames;
	Mem_Free(found);
	return count;
}

/* a level file's name inside a save: "<map>.lv1", ".lv2" or ".lv3", no path */
static qboolean SV_ValidLevelFileName(const char *name)
{
	char base[64];
	const size_t len = strlen(name);
	if (len < 5 || len - 4 >= sizeof(base) || strpbrk(name, "/\\:"))
		return false;
	const char *ext = name + len - 4;
	if (Q_stricmp(ext, ".lv1") && Q_stricmp(ext, ".lv2") && Q_stricmp(ext, ".lv3"))
		return false;
	memcpy(base, name, len - 4);
	base[len - 4] = '\0';
	return SV_ValidMapName(base);
}

static qboolean SV_WriteAll(file_t *f, const void *data, size_t size)
{
	return size == 0 || FS_Write(f, data, size) == (fs_offset_t)size;
}

/* appends each listed file as a level-file entry; a file that cannot be
   read any more keeps its place as an empty entry, so the count holds */
static qboolean SV_DirectoryCopy(const search_t *list, file_t *pFile)
{
	for (int i = 0; list && i < list->numfilenames; i++)
	{
		const char *path = list->filenames[i];
		char name[SAVE_ENTRY_NAME];
		byte size[4];

		memset(name, 0, sizeof(name));
		Q_strnlwr(FS_FileWithoutPath(path), name, sizeof(name));
		fs_offset_t length = FS_FileSize(path, true);
		file_t *in = length > 0 && length <= SAVE_MAX_LEVELFILE ? FS_Open(path, "rb", true) : NULL;
		if (!in)
			length = 0;
		BR_PutLE32(size, (uint32_t)length);
		qboolean ok = SV_WriteAll(pFile, name, sizeof(name)) && SV_WriteAll(pFile, size, sizeof(size));
		if (in)
		{
			const fs_offset_t start = FS_Tell(pFile);
			FS_FileCopy(pFile, in, (int)length);
			FS_Close(in);
			ok = ok && FS_Tell(pFile) - start == length;
		}
		if (!ok)
			return false;
	}
	return true;
}

/* --- older generations ---------------------------------------------------------- */

void SV_AgeSaveList(const char *pName, int count)
{
	char from[MAX_STRING], to[MAX_STRING];

	FS_Delete(SV_SavePath(pName, va("%02d.sav", count)));
	FS_Delete(SV_SavePath(pName, va("%02d.bmp", count)));
	for (int n = count; n >= 2; n--)
	{
		for (const char *ext : { ".sav", ".bmp" })
		{
			Q_strncpy(from, SV_SavePath(pName, va("%02d%s", n - 1, ext)), sizeof(from));
			Q_strncpy(to, SV_SavePath(pName, va("%02d%s", n, ext)), sizeof(to));
			FS_Rename(from, to);
		}
	}
	if (count < 1)
		return;
	for (const char *ext : { ".sav", ".bmp" })
	{
		Q_strncpy(from, SV_SavePath(pName, ext), sizeof(from));
		Q_strncpy(to, SV_SavePath(pName, va("01%s", ext)), sizeof(to));
		FS_Rename(from, to);
	}
}

/* --- writing ------------------------------------------------------------------ */

/* the token block behind the data block, inside the area; false when it does not fit */
static qboolean SV_AppendTokens(SAVERESTOREDATA *rec, int *length)
{
	const int start = rec->size;
	for (int i = 0; i < rec->tokenCount; i++)
	{
		const char *token = rec->pTokens[i];
		const int n = token ? (int)strlen(token) + 1 : 1;
		if (!SaveRestore_Write(rec, token ? token : "", n))
		{
			MsgDev(D_ERROR, "Token Table Save/Restore overflow!\n");
			return false;
		}
	}
	*length = rec->size - start;
	SaveRestore_Rewind(rec, *length);
	return true;
}

static qboolean SV_WriteSaveFile(const char *tmp, SAVERESTOREDATA *rec, int tokenLength, const search_t *levels)
{
	byte head[SAVEFILE_HEAD];
	file_t *f = FS_Open(tmp, "wb", true);
	if (!f)
		return false;
	BR_PutLE32(head, SAVEFILE_JSAV);
	BR_PutLE32(head + 4, SAVEFILE_VERSION);
	BR_PutLE32(head + 8, (uint32_t)rec->size);
	BR_PutLE32(head + 12, (uint32_t)rec->tokenCount);
	BR_PutLE32(head + 16, (uint32_t)tokenLength);
	qboolean ok = SV_WriteAll(f, head, sizeof(head)) && SV_WriteAll(f, rec->pBaseData + rec->size, (size_t)tokenLength) &&
		SV_WriteAll(f, rec->pBaseData, (size_t)rec->size) && SV_DirectoryCopy(levels, f);
	FS_Close(f);
	return ok;
}

int SV_SaveGameSlot(const char *pSaveName, const char *pSaveComment)
{
	SAVERESTOREDATA *level = SV_SaveGameState();
	if (!level)
		return 0;
	SV_SaveFinish(level);

	search_t *levels = FS_Search(LEVEL_FILES, true, true);
	GAME_HEADER header;
	memset(&header, 0, sizeof(header));
	header.mapCount = levels ? levels->numfilenames : 0;
	Q_strncpy(header.mapName, sv.name, sizeof(header.mapName));
	if (pSaveComment)
		Q_strncpy(header.comment, pSaveComment, sizeof(header.comment));

	SAVERESTOREDATA *rec = SV_SaveInit(0);
	svgame.dllFuncs.pfnSaveWriteFields(rec, "GameHeader", &header, gGameHeader, 3);
	svgame.dllFuncs.pfnSaveGlobalState(rec);

	int tokenLength = 0;
	qboolean ok = rec->size < rec->bufferSize; /* a full area means a write fell short */
	if (!ok)
		Msg("SV_SaveGame: the game's state does not fit the save buffer\n");
	else
		ok = SV_AppendTokens(rec, &tokenLength);

	const char *path = SV_SavePath(pSaveName, ".sav");
	char final[MAX_STRING], tmp[MAX_STRING];
	Q_strncpy(final, path, sizeof(final));
	Q_strncpy(tmp, SV_SavePath(pSaveName, ".tmp"), sizeof(tmp));
	MsgDev(D_INFO, "Saving game to %s...\n", final);

	if (ok && !SV_WriteSaveFile(tmp, rec, tokenLength, levels))
	{
		Msg("SV_SaveGame: could not write %s\n", final);
		ok = false;
	}
	if (levels)
		Mem_Free(levels);
	SV_SaveFinish(rec);
	if (!ok)
	{
		FS_Delete(tmp);
		Msg("SV_SaveGame: %s was not saved\n", pSaveName);
		return 0;
	}

	if (!Q_stricmp(pSaveName, "quick") || !Q_stricmp(pSaveName, "autosave"))
		SV_AgeSaveList(pSaveName, 1);
	if (!FS_Rename(tmp, final))
	{
		FS_Delete(tmp);
		Msg("SV_SaveGame: could not write %s\n", final);
		return 0;
	}
	return 1;
}

static void SV_NotifySaved(void)
{
	if (svgame.globals->maxEntities < 2)
	{
		EDICT_NUM(1); /* raises the edict error */
		return;
	}
	edict_t *player = svgame.edicts + 1;
	if (!SV_ClientFromEdict(player, true))
		return;
	const int msg = pfnRegUserMsg("HudText", -1);
	if (msg <= 0)
		return;
	pfnMessageBegin(DEST_ONE, msg, NULL, player);
	pfnWriteString("GAMESAVED");
	pfnMessageEnd();
}

void SV_SaveGame(const char *pName)
{
	char name[MAX_SAVE_NAME + 1];
	char comment[SAVE_COMMENT_SIZE];

	if (!pName || !pName[0])
		return;
	if (!SV_ValidSaveName(pName))
	{
		Msg("SV_SaveGame: \"%s\" is not a valid save name (letters, digits, '_' and '-', at most %d)\n", pName, MAX_SAVE_NAME);
		return;
	}
	if (!SV_IsValidSave())
		return;

	if (!Q_stricmp(pName, "new"))
	{
		int n = 0;
		for (; n < 998; n++)
		{
			SV_SaveGetName(n, name);
			if (!FS_FileExists(SV_SavePath(name, ".sav"), true))
				break;
		}
		SV_SaveGetName(n, name);
	}
	else
		Q_strncpy(name, pName, sizeof(name));

	SV_BuildSaveComment(comment, sizeof(comment));
	if (!SV_SaveGameSlot(name, comment))
		return;
	if (Q_stricmp(pName, "autosave"))
		SV_NotifySaved();
}

/* --- reading ---------------------------------------------------------------- */

/* what a whole ".sav" in memory was found to hold */
typedef struct
{
	const byte *tokens; /* the token block */
	int tokenSize, tokenCount;
	const byte *data; /* the data block */
	int dataSize;
	const char *slot[SAVE_TOKEN_COUNT]; /* into the token block; NULL for an empty slot */
	char mapName[256], comment[256];
	int mapCount;
	fs_offset_t entries; /* where the first level file starts */
} savefile_t;

typedef enum
{
	SAVE_OK = 0,
	SAVE_CORRUPTED,
	SAVE_LEGACY,
	SAVE_OLD,
	SAVE_UNKNOWN,
	SAVE_NO_HEADER,
} savestatus_t;

static const char *const save_status_text[] = {
	"",
	"<corrupted>",
	"Legacy <unsupported>",
	"<old version>",
	"<unknown version>",
	"<missing GameHeader>",
};

static const char *SV_SlotName(const savefile_t *sf, int token)
{
	return token >= 0 && token < sf->tokenCount ? sf->slot[token] : NULL;
}

/* the engine's own reader of "GameHeader": a block record naming the block
   and holding the field count in its first byte, then the field records */
static savestatus_t SV_ReadGameHeader(savefile_t *sf, const char **why)
{
	bytereader_t r;
	BR_Init(&r, sf->data, (size_t)sf->dataSize);
	const int blockSize = BR_ReadS16(&r);
	const char *block = SV_SlotName(sf, BR_ReadS16(&r));
	if (r.error || !block || Q_stricmp(block, "GameHeader"))
	{
		*why = "has no game header";
		return SAVE_NO_HEADER;
	}
	const byte *blockData = blockSize > 0 ? BR_ReadPointer(&r, blockSize) : NULL;
	if (!blockData)
	{
		*why = "has a broken game header";
		return SAVE_CORRUPTED;
	}
	const int fields = blockData[0];
	for (int i = 0; i < fields; i++)
	{
		const int size = BR_ReadS16(&r);
		const char *field = SV_SlotName(sf, BR_ReadS16(&r));
		const byte *value = size >= 0 ? BR_ReadPointer(&r, size) : NULL;
		if (r.error || size < 0 || (size > 0 && !value))
		{
			*why = "has a game header field outside its data";
			return SAVE_CORRUPTED;
		}
		char *text = NULL;
		if (field && !Q_stricmp(field, "mapName"))
			text = sf->mapName;
		else if (field && !Q_stricmp(field, "comment"))
			text = sf->comment;
		else if (field && !Q_stricmp(field, "mapCount") && size >= 4)
			sf->mapCount = (int)BR_LoadLE32(value);
		if (text)
		{
			const size_t n = (size_t)size < sizeof(sf->mapName) - 1 ? (size_t)size : sizeof(sf->mapName) - 1;
			memcpy(text, value, n);
			text[n] = '\0';
		}
	}
	return SAVE_OK;
}

/* the head, the token walk and the game header; the entries are not looked at */
static savestatus_t SV_ParseSaveHead(const byte *file, fs_offset_t filesize, savefile_t *sf, const char **why)
{
	bytereader_t r;
	BR_Init(&r, file, (size_t)filesize);
	memset(sf, 0, sizeof(*sf));
	*why = "is too short";
	const uint32_t tag = BR_ReadU32(&r);
	const int version = BR_ReadS32(&r);
	if (r.error || tag != SAVEFILE_JSAV)
	{
		*why = r.error ? "is too short" : "is not a saved game";
		return SAVE_CORRUPTED;
	}
	if (version != SAVEFILE_VERSION)
	{
		*why = "has an unsupported version";
		return version == 113 ? SAVE_LEGACY : version <= 100 ? SAVE_OLD
															 : SAVE_UNKNOWN;
	}
	sf->dataSize = BR_ReadS32(&r);
	sf->tokenCount = BR_ReadS32(&r);
	sf->tokenSize = BR_ReadS32(&r);
	if (r.error)
		return SAVE_CORRUPTED;
	if (sf->tokenCount < 1 || sf->tokenCount > SAVE_TOKEN_COUNT || sf->tokenSize < 1 || sf->dataSize < 0 || sf->dataSize > SAVE_HEAPSIZE)
	{
		*why = "has a token table or data size out of range";
		return SAVE_CORRUPTED;
	}
	sf->tokens = BR_ReadPointer(&r, sf->tokenSize);
	sf->data = BR_ReadPointer(&r, sf->dataSize);
	if (r.error)
	{
		*why = "ends inside its token or data block";
		return SAVE_CORRUPTED;
	}
	sf->entries = (fs_offset_t)r.pos;

	/* slot by slot; every string ends inside the block, and the block holds no more than the slots */
	int at = 0, slot = 0;
	while (at < sf->tokenSize)
	{
		const byte *end = (const byte *)memchr(sf->tokens + at, 0, (size_t)(sf->tokenSize - at));
		if (!end || slot >= sf->tokenCount)
		{
			*why = end ? "has more tokens than its table" : "has an unterminated token";
			return SAVE_CORRUPTED;
		}
		if (end > sf->tokens + at)
			sf->slot[slot] = (const char *)sf->tokens + at;
		slot++;
		at = (int)(end - sf->tokens) + 1;
	}
	return SV_ReadGameHeader(sf, why);
}

/* a level file must look like its kind, so a broken one is refused before extraction */
static qboolean SV_LevelFileShape(const char *name, const byte *data, fs_offset_t size)
{
	const char *ext = name + strlen(name) - 4;
	bytereader_t r;
	BR_Init(&r, data, (size_t)size);
	if (!Q_stricmp(ext, ".lv1"))
	{
		const uint32_t tag = BR_ReadU32(&r);
		const int version = BR_ReadS32(&r);
		int64_t sum = 0;
		for (int i = 0; i < 4; i++)
		{
			const int n = BR_ReadS32(&r);
			if (n < 0)
				return false;
			if (i != 1)
				sum += n;
		}
		return !r.error && tag == SAVEFILE_TAG && version == SAVEGAME_VERSION && 24 + sum == (int64_t)size;
	}
	if (!Q_stricmp(ext, ".lv3"))
	{
		const int count = BR_ReadS32(&r);
		return !r.error && count >= 0 && 4 + 4 * (int64_t)count == (int64_t)size;
	}
	return true; /* ".lv2" is checked by its reader, which refuses it alone */
}

/* every check of a whole save that its bytes alone answer; why says the first failure */
static qboolean SV_CheckLayout(const byte *file, fs_offset_t filesize, savefile_t *sf, const char **why)
{
	if (SV_ParseSaveHead(file, filesize, sf, why) != SAVE_OK)
		return false;
	if (!SV_ValidMapName(sf->mapName))
	{
		*why = "names no valid map";
		return false;
	}
	if (sf->mapCount < 1 || sf->mapCount > MAX_SAVE_LEVEL_FILES)
	{
		*why = "has a level file count out of range";
		return false;
	}

	bytereader_t r;
	BR_Init(&r, file, (size_t)filesize);
	BR_Skip(&r, sf->entries);
	qboolean own = false;
	for (int i = 0; i < sf->mapCount; i++)
	{
		const char *name = (const char *)BR_ReadPointer(&r, SAVE_ENTRY_NAME);
		const int size = BR_ReadS32(&r);
		const byte *data = !r.error && size >= 0 ? BR_ReadPointer(&r, size) : NULL;
		if (r.error || size < 0 || (size > 0 && !data))
		{
			*why = "has a level file outside the file";
			return false;
		}
		if (!memchr(name, 0, SAVE_ENTRY_NAME) || !SV_ValidLevelFileName(name))
		{
			*why = "has a level file with a bad name";
			return false;
		}
		if (!SV_LevelFileShape(name, data, size))
		{
			*why = "has a broken level file";
			return false;
		}
		if (!Q_strnicmp(name, sf->mapName, strlen(sf->mapName)) && !Q_stricmp(name + strlen(sf->mapName), ".lv1"))
			own = true;
	}
	if (BR_Remaining(&r) != 0)
	{
		*why = "has bytes after its last level file";
		return false;
	}
	if (!own)
	{
		*why = "does not hold the state of its own level";
		return false;
	}
	return true;
}

qboolean SV_CheckSaveLayout(const byte *file, fs_offset_t filesize, const char **why)
{
	static savefile_t sf;
	return SV_CheckLayout(file, filesize, &sf, why);
}

/* one level file of a checked save: its name and bytes */
typedef struct
{
	const char *name;
	const byte *data;
	int size;
} saveentry_t;

static qboolean SV_NextEntry(bytereader_t *r, saveentry_t *e)
{
	e->name = (const char *)BR_ReadPointer(r, SAVE_ENTRY_NAME);
	e->size = BR_ReadS32(r);
	e->data = BR_ReadPointer(r, e->size);
	return !r->error;
}

/* the entry of base + ext, or false */
static qboolean SV_FindEntry(const byte *file, fs_offset_t filesize, const savefile_t *sf, const char *base, const char *ext, saveentry_t *out)
{
	bytereader_t r;
	BR_Init(&r, file, (size_t)filesize);
	BR_Skip(&r, sf->entries);
	const size_t len = strlen(base);
	for (int i = 0; i < sf->mapCount && SV_NextEntry(&r, out); i++)
		if (!Q_strnicmp(out->name, base, len) && !Q_stricmp(out->name + len, ext))
			return true;
	return false;
}

#define STAGE_LEVEL "_chk/x" /* where a level file is read back before the game is left */

/*
 * Each level of the save is read back by the level-file reader from a
 * folder of its own, with its removal patch and its client state file, so a
 * level whose files are broken inside is refused while the running game
 * still stands.
 */
static qboolean SV_CheckLevels(const byte *file, fs_offset_t filesize, const savefile_t *sf, const char **why)
{
	bytereader_t r;
	saveentry_t e, patch, state;
	qboolean ok = true;

	BR_Init(&r, file, (size_t)filesize);
	BR_Skip(&r, sf->entries);
	for (int i = 0; ok && i < sf->mapCount && SV_NextEntry(&r, &e); i++)
	{
		const size_t len = strlen(e.name);
		if (Q_stricmp(e.name + len - 4, ".lv1"))
			continue;
		char base[SAVE_ENTRY_NAME];
		Q_strncpy(base, e.name, len - 3);
		const qboolean patched = SV_FindEntry(file, filesize, sf, base, ".lv3", &patch);
		const qboolean stated = SV_FindEntry(file, filesize, sf, base, ".lv2", &state);
		ok = FS_WriteFile("save/" STAGE_LEVEL ".lv1", e.data, e.size) && (!patched || FS_WriteFile("save/" STAGE_LEVEL ".lv3", patch.data, patch.size)) &&
			(!stated || FS_WriteFile("save/" STAGE_LEVEL ".lv2", state.data, state.size));
		SAVERESTOREDATA *rec = ok ? SV_LoadSaveData(STAGE_LEVEL) : NULL;
		if (rec)
		{
			SAVE_HEADER header;
			Q_strncpy(rec->szCurrentMapName, base, sizeof(rec->szCurrentMapName));
			ok = SV_ParseSaveTables(rec, &header, false) && SV_EntityPatchRead(rec, STAGE_LEVEL) && SV_CheckClientState(rec, STAGE_LEVEL);
			SV_SaveFinish(rec);
		}
		else
			ok = false;
		FS_Delete("save/" STAGE_LEVEL ".lv1");
		FS_Delete("save/" STAGE_LEVEL ".lv2");
		FS_Delete("save/" STAGE_LEVEL ".lv3");
	}
	if (!ok)
		*why = "holds a level file that does not read back";
	return ok;
}

/* the layout, the map on this server, then each level read back */
static qboolean SV_CheckSave(const byte *file, fs_offset_t filesize, savefile_t *sf, const char **why)
{
	if (!SV_CheckLayout(file, filesize, sf, why))
		return false;
	const int flags = SV_MapIsValid(sf->mapName, NULL, NULL);
	if (!(flags & MAP_IS_EXIST) || (flags & MAP_INVALID_VERSION))
	{
		*why = "is of a map this server does not have";
		return false;
	}
	return SV_CheckLevels(file, filesize, sf, why);
}

/* writes the checked entries into "save/"; false when one could not be written whole */
static qboolean SV_DirectoryExtract(const byte *file, fs_offset_t filesize, const savefile_t *sf)
{
	bytereader_t r;
	qboolean ok = true;
	BR_Init(&r, file, (size_t)filesize);
	BR_Skip(&r, sf->entries);
	for (int i = 0; i < sf->mapCount; i++)
	{
		char name[SAVE_ENTRY_NAME];
		Q_strnlwr((const char *)BR_ReadPointer(&r, SAVE_ENTRY_NAME), name, sizeof(name));
		const int size = BR_ReadS32(&r);
		const byte *data = BR_ReadPointer(&r, size);
		if (!FS_WriteFile(va("save/%s", name), data, size))
		{
			Msg("SV_LoadGame: could not write save/%s\n", name);
			ok = false;
		}
	}
	return ok;
}

/* the library's global state, read from the checked data block */
static void SV_RestoreGlobalState(const savefile_t *sf)
{
	GAME_HEADER header;
	SAVERESTOREDATA *rec = SV_SaveInit(sf->dataSize);
	if (sf->dataSize)
		memcpy(rec->pBaseData, sf->data, (size_t)sf->dataSize);
	SaveRestore_Init(rec, rec->pBaseData, sf->dataSize);
	for (int i = 0; i < sf->tokenCount && i < rec->tokenCount; i++)
		if (sf->slot[i])
			SaveRestore_DefineSymbol(rec, sf->slot[i], i);
	rec->connectionCount = 0;
	rec->fUseLandmark = false;
	rec->time = 0.0f;
	memset(&header, 0, sizeof(header));
	svgame.dllFuncs.pfnResetGlobalState();
	svgame.dllFuncs.pfnSaveReadFields(rec, "GameHeader", &header, gGameHeader, 3);
	svgame.dllFuncs.pfnRestoreGlobalState(rec);
	SV_SaveFinish(rec);
}

static byte *save_loading; /* the save being loaded: freed by the next load if an error jumped past */

static void SV_ReleaseLoading(void)
{
	if (save_loading)
		Mem_Free(save_loading);
	save_loading = NULL;
}

qboolean SV_LoadGame(const char *pName)
{
	static savefile_t sf; /* 32 KB of slots: not on the stack */
	char path[MAX_STRING];
	char mapName[MAX_STRING];
	const char *why = NULL;
	fs_offset_t size = 0;

	SV_ReleaseLoading();
	if (!pName || !pName[0])
		return false;
	if (!SV_ValidSaveName(pName))
	{
		Msg("SV_LoadGame: \"%s\" is not a valid save name\n", pName);
		return false;
	}
	Q_strncpy(path, SV_SavePath(pName, ".sav"), sizeof(path));
	if (!FS_FileExists(path, true))
	{
		Msg("SV_LoadGame: no saved game %s\n", path);
		return false;
	}
	save_loading = FS_LoadFile(path, &size, true);
	if (!save_loading || size <= 0)
	{
		MsgDev(D_ERROR, "File not found or failed to open.\n");
		Msg("SV_LoadGame: %s could not be read; the game goes on\n", path);
		SV_ReleaseLoading();
		return false;
	}
	if (!SV_CheckSave(save_loading, size, &sf, &why))
	{
		Msg("SV_LoadGame: %s %s; the game goes on\n", path, why);
		SV_ReleaseLoading();
		return false;
	}
	Q_strncpy(mapName, sf.mapName, sizeof(mapName));

	SV_InactivateClients();
	SV_DeactivateServer();
	NET_Config(false, false);
	if (sv.background || sv_maxclients->integer > 1)
		SV_Shutdown(true);
	sv.background = false;
	MsgDev(D_INFO, "Loading game from %s...\n", path);
	SV_ClearSaveDir();

	qboolean ok = svs.initialized || SV_InitGame();
	if (ok)
		ok = SV_DirectoryExtract(save_loading, size, &sf);
	if (ok)
		SV_RestoreGlobalState(&sf);
	SV_ReleaseLoading();
	if (ok)
		ok = SV_NewGame(mapName, true);
	if (!ok)
	{
		Q_snprintf(com.finalmsg, sizeof(com.finalmsg), "Couldn't load %s.sav\n", pName);
		SV_Shutdown(false);
	}
	return ok;
}

/* --- the list of saves ------------------------------------------------------ */

const char *SV_GetLatestSave(void)
{
	search_t *found = FS_Search("save/*.sav", true, true);
	if (!found)
		return NULL;
	int newest = -1;
	fs_offset_t newestTime = 0;
	for (int i = 0; i < found->numfilenames; i++)
	{
		const fs_offset_t t = FS_FileTime(found->filenames[i], true);
		if (t <= 0)
			continue;
		if (newest < 0 || newestTime < t)
		{
			newest = i;
			newestTime = t;
		}
	}
	const char *result = newest >= 0 ? va("%s", found->filenames[newest]) : NULL;
	Mem_Free(found);
	return result;
}

qboolean SV_GetComment(const char *savename, char *comment)
{
	static savefile_t sf;
	const char *why = NULL;
	fs_offset_t size = 0;

	comment[0] = '\0';
	byte *file = savename ? FS_LoadFile(savename, &size, true) : NULL;
	if (!file)
		return false;
	const savestatus_t status = SV_ParseSaveHead(file, size, &sf, &why);
	char stored[256];
	Q_strncpy(stored, sf.comment, sizeof(stored));
	const qboolean named = sf.mapName[0] && sf.comment[0];
	Mem_Free(file);
	if (status != SAVE_OK || !named)
	{
		Q_strncpy(comment, save_status_text[status != SAVE_OK ? status : SAVE_UNKNOWN], 256);
		return false;
	}

	const char *kind = Q_stristr(savename, "quick") ? "[quick]" : Q_stristr(savename, "autosave") ? "[autosave]"
																								  : "";
	memset(comment, 0, SAVE_LIST_COMMENT);
	Q_snprintf(comment, 64, "%s%s", kind, stored);
	const time_t ft = (time_t)FS_FileTime(savename, true);
	struct tm local;
	if (ft > 0 && localtime_r(&ft, &local))
	{
		strftime(comment + 64, 16, "%b%d %Y", &local);
		strftime(comment + 80, 16, "%H:%M", &local);
	}
	if (strlen(stored) > 64)
		Q_strncpy(comment + 96, stored + 64, 64);
	return true;
}
