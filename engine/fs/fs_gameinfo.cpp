/*
 * fs_gameinfo.cpp - game description files: defaults, the readers of
 * "gameinfo.txt" and "liblist.gam", the writer, the converter, and the
 * description of one folder (refreshed from a newer "liblist.gam" or from the
 * copy under a read-only root). The texts are outside input: every value is
 * cut to its field and folder names that leave the root are refused.
 */
#include "fs_gameinfo.h"
#include "com_parse.h"
#include "crtlib.h"
#include "mathlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include <sys/stat.h>

// Turns key/value text into a gameinfo_t record and back. A record is first filled by
// FS_InitGameInfo, then FS_ParseGenericGameInfo overwrites just the fields whose keys occur in the
// text, using one table for both file formats. Conversion is the same path followed by
// FS_WriteGameInfo, so a converted file also carries the defaults. FS_ParseGameInfo ties these
// together: it brings the folder's "gameinfo.txt" up to date on disk, then reads it into the
// caller's record. SI is defined here but is filled and used by the start-up code in fs_init.cpp.
sysinfo_t SI;

#define GI_TOKEN_SIZE 1024

/* which field a key fills and how its value is read */
typedef enum
{
	GK_TEXT,         /* copy, cut to the field */
	GK_TEXT_NOEXT,   /* copy, extension cut off */
	GK_TEXT_SLASHES, /* copy, backslashes made forward */
	GK_DLL_LINUX,    /* copy and mark the key as present */
	GK_DLL_OSX,
	GK_ICON,         /* forward slashes and ".ico" added */
	GK_TYPE,         /* gameinfo.txt "type": free text */
	GK_LIBLIST_TYPE, /* liblist.gam "type": game mode and type text */
	GK_GAMEMODE,
	GK_BASEDIR,
	GK_FALLDIR,
	GK_FLOAT,
	GK_INT,
	GK_SIZE,
	GK_INT_CLAMP,
} gikind_t;

// One row ties a key in either format to a field by its byte offset. The kind must agree with the
// field's real type, because GI_ApplyKey writes through a cast pointer: GK_SIZE stores a whole
// size_t, GK_FLOAT a float, the integer kinds an int.
typedef struct gikey_s
{
	// A NULL name makes the row invisible to that format. That is how "type" can mean free text in
	// one file and select the game mode in the other.
	const char *gameinfo; /* key in "gameinfo.txt", NULL when it has none */
	const char *liblist;  /* key in "liblist.gam", NULL when it has none */
	gikind_t kind;
	size_t offset; /* field in gameinfo_t */
	// Bounds the copies of text kinds, so those fields must be char arrays inside the record; a
	// pointer field would give the size of the pointer. Number kinds don't use it.
	size_t size;   /* text field size */
	int lo, hi;    /* clamp of GK_INT_CLAMP */
} gikey_t;

// Expands to two initialisers, offset and size, which is why each table row has fewer visible
// items than gikey_t has members.
#define GI_FIELD(f) offsetof(gameinfo_t, f), sizeof(((gameinfo_t *)0)->f)

/* in the order a token is tested; the first match wins */
static const gikey_t gi_keys[] = {
	{ "title", "game", GK_TEXT, GI_FIELD(title), 0, 0 },
	{ "fallback_dir", "fallback_dir", GK_FALLDIR, GI_FIELD(falldir), 0, 0 },
	{ "startmap", "startmap", GK_TEXT_NOEXT, GI_FIELD(startmap), 0, 0 },
	{ "trainmap", "trainmap", GK_TEXT_NOEXT, GI_FIELD(trainmap), 0, 0 },
	{ NULL, "trainingmap", GK_TEXT_NOEXT, GI_FIELD(trainmap), 0, 0 },
	{ "url_info", "url_info", GK_TEXT, GI_FIELD(game_url), 0, 0 },
	{ "url_update", "url_dl", GK_TEXT, GI_FIELD(update_url), 0, 0 },
	{ "gamedll", "gamedll", GK_TEXT_SLASHES, GI_FIELD(game_dll), 0, 0 },
	{ "gamedll_linux", "gamedll_linux", GK_DLL_LINUX, GI_FIELD(game_dll_linux), 0, 0 },
	{ "gamedll_osx", "gamedll_osx", GK_DLL_OSX, GI_FIELD(game_dll_osx), 0, 0 },
	{ "icon", "icon", GK_ICON, GI_FIELD(iconpath), 0, 0 },
	{ "type", NULL, GK_TYPE, GI_FIELD(type), 0, 0 },
	{ NULL, "type", GK_LIBLIST_TYPE, GI_FIELD(type), 0, 0 },
	{ "version", "version", GK_FLOAT, GI_FIELD(version), 0, 0 },
	{ "size", "size", GK_SIZE, GI_FIELD(size), 0, 0 },
	{ "mp_entity", "mpentity", GK_TEXT, GI_FIELD(mp_entity), 0, 0 },
	{ "secure", "secure", GK_INT, GI_FIELD(secure), 0, 0 },
	{ "nomodels", "nomodels", GK_INT, GI_FIELD(nomodels), 0, 0 },
	{ "max_edicts", "edicts", GK_INT_CLAMP, GI_FIELD(max_edicts), 600, 4096 },
	{ "basedir", NULL, GK_BASEDIR, GI_FIELD(basedir), 0, 0 },
	{ "sp_entity", NULL, GK_TEXT, GI_FIELD(sp_entity), 0, 0 },
	{ "clientlib", NULL, GK_TEXT, GI_FIELD(client_lib), 0, 0 },
	{ "dllpath", NULL, GK_TEXT, GI_FIELD(dll_path), 0, 0 },
	{ "date", NULL, GK_TEXT, GI_FIELD(date), 0, 0 },
	{ "max_tempents", NULL, GK_INT_CLAMP, GI_FIELD(max_tents), 300, 2048 },
	{ "max_beams", NULL, GK_INT_CLAMP, GI_FIELD(max_beams), 64, 512 },
	{ "max_particles", NULL, GK_INT_CLAMP, GI_FIELD(max_particles), 1024, 131072 },
	{ "gamemode", NULL, GK_GAMEMODE, GI_FIELD(gamemode), 0, 0 },
	{ "soundclip_dist", NULL, GK_INT, GI_FIELD(soundclip_dist), 0, 0 },
};

// Indexed by hull number together with gi_default_maxs; the two tables must stay in step. A
// "hullN" line replaces both vectors of its entry.
static const vec3_t gi_default_mins[GI_MAX_HULLS] = {
	{ 0, 0, 0 }, { -16, -16, -36 }, { -32, -32, -32 }, { -16, -16, -18 }
};

static const vec3_t gi_default_maxs[GI_MAX_HULLS] = {
	{ 0, 0, 0 }, { 16, 16, 36 }, { 32, 32, 32 }, { 16, 16, 18 }
};

// The length passed on is fixed, so every buffer given here must hold GI_TOKEN_SIZE bytes. A NULL
// result means the text has ended, which is what stops the loop in FS_ParseGenericGameInfo.
static char *GI_Token(char *data, char *token)
{
	return COM_ParseFile(data, token, GI_TOKEN_SIZE);
}

void FS_InitGameInfo(gameinfo_t *GameInfo, const char *gamedir)
{
	int i;

	// Clearing first matters because start-up scanning reuses a record whose folder proved to be
	// no game. It also leaves the fields without a default below, such as falldir, gamemode,
	// secure and nomodels, empty or zero.
	memset(GameInfo, 0, sizeof(*GameInfo));
	Q_strncpy(GameInfo->gamefolder, gamedir ? gamedir : "", sizeof(GameInfo->gamefolder));
	Q_strncpy(GameInfo->basedir, "vudud", sizeof(GameInfo->basedir));
	Q_strncpy(GameInfo->startmap, "c0a0", sizeof(GameInfo->startmap));
	Q_strncpy(GameInfo->trainmap, "t0a0", sizeof(GameInfo->trainmap));
	Q_strncpy(GameInfo->title, "New Game", sizeof(GameInfo->title));
	GameInfo->version = 1.0f;
	Q_strncpy(GameInfo->dll_path, "cl_dlls", sizeof(GameInfo->dll_path));
	Q_strncpy(GameInfo->game_dll, "dlls/game.dll", sizeof(GameInfo->game_dll));
	Q_strncpy(GameInfo->game_dll_linux, "dlls/game.so", sizeof(GameInfo->game_dll_linux));
	Q_strncpy(GameInfo->game_dll_osx, "dlls/game.dylib", sizeof(GameInfo->game_dll_osx));
	Q_strncpy(GameInfo->client_lib, "client.dll", sizeof(GameInfo->client_lib));
	Q_strncpy(GameInfo->iconpath, "game.ico", sizeof(GameInfo->iconpath));
	Q_strncpy(GameInfo->sp_entity, "info_player_start", sizeof(GameInfo->sp_entity));
	Q_strncpy(GameInfo->mp_entity, "info_player_deathmatch", sizeof(GameInfo->mp_entity));

	for (i = 0; i < GI_MAX_HULLS; i++)
	{
		VectorCopy(gi_default_mins[i], GameInfo->client_mins[i]);
		VectorCopy(gi_default_maxs[i], GameInfo->client_maxs[i]);
	}

	GameInfo->soundclip_dist = 1536;
	GameInfo->max_edicts = 1024;
	GameInfo->max_tents = 768;
	GameInfo->max_beams = 256;
	GameInfo->max_particles = 4096;
	GameInfo->added = false;
}

// Accepts "( 1 2 3 )" and "1 2 3" alike by reading one token and stepping back if it isn't a
// bracket. A false result doesn't mean v is untouched: it is zeroed first, and a missing ")" is
// noticed only after the components are stored.
qboolean FS_ParseVector(char **pfile, float *v, size_t size)
{
	char token[GI_TOKEN_SIZE];
	qboolean bracketed;
	char *saved;
	size_t i;

	if (!v)
		return false;
	for (i = 0; i < size; i++)
		v[i] = 0.0f;

	// Kept so that a first token that is already a number can be read again as component 0.
	saved = *pfile;
	*pfile = GI_Token(*pfile, token);
	if (!*pfile)
		return false;

	bracketed = !Q_strcmp(token, "(");
	if (!bracketed)
		*pfile = saved; /* the token was the first component */

	for (i = 0; i < size; i++)
	{
		*pfile = GI_Token(*pfile, token);
		v[i] = Q_atof(token); /* a missing token is the empty text, 0 */
	}

	// Without an opening bracket no closing one is looked for, so the token after the last
	// component stays in the stream for the caller.
	if (!bracketed)
		return true;

	*pfile = GI_Token(*pfile, token);
	if (!*pfile)
		return false;
	return token[0] == ')';
}

/* a folder named by a description must stay a plain folder of the root */
static qboolean GI_SafeFolder(const char *name)
{
	// An empty name is refused, and so is a nested one: "mod" can pass while "mod/sub" can't,
	// because of the '/' test.
	return name[0] && FS_CheckNastyPath(name, true) == 0 && !Q_strchr(name, '/');
}

// Looks at the real disk below fs_rootdir instead of the search paths. The one caller tests
// GI_SafeFolder first, so a refused name never becomes part of this path.
static qboolean GI_FolderExists(const char *name)
{
	char path[4096];
	struct stat st;

	Q_snprintf(path, sizeof(path), "%s/%s", fs_rootdir, name);
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the value that follows a matched key and stores it as the row's kind demands. The value is
// consumed whatever the kind does with it, so a refused value isn't taken for the next key.
static void GI_ApplyKey(gameinfo_t *GameInfo, const gikey_t *key, char **pfile, qboolean *dll_marks)
{
	char token[GI_TOKEN_SIZE];
	byte *field = (byte *)GameInfo + key->offset;
	char *text = (char *)field;
	int value;

	*pfile = GI_Token(*pfile, token); /* at the end the value is the empty text */

	switch (key->kind)
	{
	case GK_TEXT:
	case GK_TYPE:
		Q_strncpy(text, token, key->size);
		break;
	case GK_TEXT_NOEXT:
		// For a map name such as "c1a0.bsp" the field ends up as "c1a0". The extension is removed
		// from the copy, after the cut to the field size.
		Q_strncpy(text, token, key->size);
		FS_StripExtension(text);
		break;
	case GK_TEXT_SLASHES:
		Q_strncpy(text, token, key->size);
		COM_FixSlashes(text);
		break;
	case GK_DLL_LINUX:
	case GK_DLL_OSX:
		Q_strncpy(text, token, key->size);
		// The comparison gives the index: 0 for Linux, 1 for OSX. A marked name is kept as given;
		// an unmarked one is built from game_dll when the text ends.
		dll_marks[key->kind == GK_DLL_OSX] = true;
		break;
	case GK_ICON:
		// In a field of N bytes this keeps at most N - 5 characters and the terminator, so the
		// four characters of the extension still fit.
		Q_strncpy(text, token, key->size - 4); /* room for ".ico" */
		COM_FixSlashes(text);
		FS_DefaultExtension(text, ".ico", key->size);
		break;
	case GK_LIBLIST_TYPE:
		if (!Q_stricmp(token, "singleplayer_only"))
		{
			// The folder "vudud" stays at mode 0 even when its text says single player only; other
			// folders get mode 1.
			GameInfo->gamemode = Q_stricmp(GameInfo->gamefolder, "vudud") ? 1 : 0;
			Q_strncpy(GameInfo->type, "Single", sizeof(GameInfo->type));
		}
		else if (!Q_stricmp(token, "multiplayer_only"))
		{
			GameInfo->gamemode = 2;
			Q_strncpy(GameInfo->type, "Multiplayer", sizeof(GameInfo->type));
		}
		else
		{
			GameInfo->gamemode = 0;
			Q_strncpy(GameInfo->type, token, sizeof(GameInfo->type));
		}
		break;
	case GK_GAMEMODE:
		// Unlike the "liblist.gam" type, an unknown word here leaves gamemode as it was, and the
		// type text is not touched.
		if (!Q_stricmp(token, "singleplayer_only"))
		{
			if (Q_stricmp(GameInfo->gamefolder, "vudud"))
				GameInfo->gamemode = 1;
		}
		else if (!Q_stricmp(token, "multiplayer_only"))
			GameInfo->gamemode = 2;
		break;
	case GK_BASEDIR:
		if (!Q_stricmp(token, GameInfo->basedir) && !Q_stricmp(token, GameInfo->gamefolder))
			break;
		// Tested before the copy, so a refused name leaves the earlier basedir, normally the
		// default, in force.
		if (!GI_SafeFolder(token))
		{
			MsgDev(D_WARN, "FS_ParseGameInfo: base folder \"%s\" is not a game folder. Ignored.\n", token);
			break;
		}
		Q_strncpy(GameInfo->basedir, token, sizeof(GameInfo->basedir));
		break;
	case GK_FALLDIR:
		// Stored unchecked at this point; FS_ParseGenericGameInfo tests the name once the whole
		// text is read and empties the field if it fails.
		Q_strncpy(text, token, key->size);
		break;
	case GK_FLOAT:
		*(float *)field = Q_atof(token);
		break;
	case GK_INT:
		*(int *)field = Q_atoi(token);
		break;
	case GK_SIZE:
		*(size_t *)field = (size_t)Q_atoi(token);
		break;
	case GK_INT_CLAMP:
		// For "max_edicts" with its range of 600 to 4096, "100" becomes 600, "9000" becomes 4096
		// and "2000" is kept.
		value = Q_atoi(token);
		*(int *)field = value < key->lo ? key->lo : (value > key->hi ? key->hi : value);
		break;
	}
}

/* "hullN" followed by two vectors, "ambientN" followed by a sound name */
static void GI_ParseIndexed(gameinfo_t *GameInfo, const char *token, char **pfile)
{
	char value[GI_TOKEN_SIZE];
	int n;

	// The caller has already matched one of the two prefixes, so a token that isn't "hull" must be
	// "ambient", and its number starts at character 7.
	if (!Q_strnicmp(token, "hull", 4))
	{
		n = Q_atoi(token + 4);
		// The number comes from the text and indexes a fixed array, so it is checked before use.
		// On refusal the vectors stay unread, and the main loop then passes over their tokens one
		// at a time.
		if (n < 0 || n >= GI_MAX_HULLS)
		{
			MsgDev(D_ERROR, "FS_ParseGameInfo: Invalid hull number %i. Ignored.\n", n);
			return;
		}
		FS_ParseVector(pfile, GameInfo->client_mins[n], 3);
		FS_ParseVector(pfile, GameInfo->client_maxs[n], 3);
		return;
	}

	n = Q_atoi(token + 7);
	if (n < 0 || n >= GI_MAX_AMBIENTS)
	{
		MsgDev(D_ERROR, "FS_ParseGameInfo: Invalid ambient number %i. Ignored.\n", n);
		return;
	}
	*pfile = GI_Token(*pfile, value);
	Q_strncpy(GameInfo->ambientsound[n], value, sizeof(GameInfo->ambientsound[n]));
}

// Alternates between a key token and its value: the loop reads the key, and the helper that
// handles it moves pfile past the value. GameInfo must already hold defaults, since absent keys
// change nothing, apart from the library names derived at the end.
void FS_ParseGenericGameInfo(gameinfo_t *GameInfo, const char *buf, const qboolean isGameInfo)
{
	char token[GI_TOKEN_SIZE];
	qboolean dll_marks[2] = { false, false }; /* linux, osx keys seen */
	// The cast only suits the tokenizer's parameter type; the text itself is const to callers.
	char *pfile = (char *)buf;
	char base[64];
	size_t i;

	while ((pfile = GI_Token(pfile, token)) != NULL)
	{
		const gikey_t *found = NULL;

		for (i = 0; i < sizeof(gi_keys) / sizeof(gi_keys[0]); i++)
		{
			// Picks the name column for the format being read; rows with NULL there are passed
			// over.
			const char *name = isGameInfo ? gi_keys[i].gameinfo : gi_keys[i].liblist;
			if (name && !Q_stricmp(token, name))
			{
				found = &gi_keys[i];
				break;
			}
		}

		if (found)
			GI_ApplyKey(GameInfo, found, &pfile, dll_marks);
		else if (isGameInfo && (!Q_strnicmp(token, "hull", 4) || !Q_strnicmp(token, "ambient", 7)))
			GI_ParseIndexed(GameInfo, token, &pfile);
		/* anything else is skipped on its own */
	}

	// Done after the loop because "gamedll" may come after the platform keys or be absent. With
	// gamedll "dlls/mp.dll" and no platform keys, the names become "dlls/mp.so" and
	// "dlls/mp.dylib", replacing the defaults set earlier.
	if (!dll_marks[0] || !dll_marks[1])
	{
		Q_strncpy(base, GameInfo->game_dll, sizeof(base));
		FS_StripExtension(base);
		if (!dll_marks[0])
			Q_snprintf(GameInfo->game_dll_linux, sizeof(GameInfo->game_dll_linux), "%s.so", base);
		if (!dll_marks[1])
			Q_snprintf(GameInfo->game_dll_osx, sizeof(GameInfo->game_dll_osx), "%s.dylib", base);
	}

	/* a fallback that is missing, or not a plain folder of the root, is dropped */
	if (GameInfo->falldir[0] && (!GI_SafeFolder(GameInfo->falldir) || !GI_FolderExists(GameInfo->falldir)))
		GameInfo->falldir[0] = '\0';
}

/*
 * Values come from outside ("liblist.gam", a read-only root's copy), and the
 * reader takes \" inside quotes as a quote: '"', CR and LF are left out, and
 * so is a backslash before the closing quote, or a value could close its
 * quotes early and add keys of its own.
 */
static void GI_WriteText(file_t *f, const char *key, const char *sep, const char *value)
{
	char clean[GI_TOKEN_SIZE];
	size_t i, n = 0;
	qboolean stripped = false;

	for (i = 0; value[i] && n < sizeof(clean) - 1; i++)
	{
		if (value[i] == '"' || value[i] == '\r' || value[i] == '\n')
			stripped = true;
		else
			clean[n++] = value[i];
	}
	// Runs after quotes are dropped, because that can expose a backslash: a value ending in \"
	// first loses the quote, then the backslash that would now stand before the closing quote.
	while (n > 0 && clean[n - 1] == '\\')
	{
		n--;
		stripped = true;
	}
	clean[n] = '\0';

	if (stripped)
		MsgDev(D_WARN, "FS_WriteGameInfo: value of \"%s\" holds quotes, line ends or a final backslash; they are left out\n", key);
	// Tested on the cleaned text, so a value made up only of dropped characters writes no line at
	// all. On reading, a missing key leaves the default in place.
	if (clean[0])
		FS_Printf(f, "%s%s\"%s\"\n", key, sep, clean);
}

static qboolean GI_VectorIsZero(const vec3_t v)
{
	return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

// Writes the keys of the "gameinfo.txt" column, so the result is read back with isGameInfo true.
// False is returned only when the file can't be opened; results of the individual writes are not
// examined.
qboolean FS_WriteGameInfo(const char *filepath, gameinfo_t *GameInfo)
{
	file_t *f;
	int i;

	f = FS_Open(filepath, "w", false);
	if (!f)
		return false;

	FS_Print(f, "// generated by Orvond\n\n\n");

	GI_WriteText(f, "basedir", "\t\t", GameInfo->basedir);
	GI_WriteText(f, "fallback_dir", "\t", GameInfo->falldir);
	GI_WriteText(f, "title", "\t\t", GameInfo->title);
	GI_WriteText(f, "startmap", "\t\t", GameInfo->startmap);
	GI_WriteText(f, "trainmap", "\t\t", GameInfo->trainmap);

	if (GameInfo->version != 0.0f)
		FS_Printf(f, "version\t\t%g\n", (double)GameInfo->version);
	if (GameInfo->size != 0)
		FS_Printf(f, "size\t\t%i\n", (int)GameInfo->size);

	GI_WriteText(f, "url_info", "\t\t", GameInfo->game_url);
	GI_WriteText(f, "url_update", "\t\t", GameInfo->update_url);
	GI_WriteText(f, "type", "\t\t", GameInfo->type);
	GI_WriteText(f, "date", "\t\t", GameInfo->date);
	GI_WriteText(f, "dllpath", "\t\t", GameInfo->dll_path);
	GI_WriteText(f, "gamedll", "\t\t", GameInfo->game_dll);
	GI_WriteText(f, "gamedll_linux", "\t\t", GameInfo->game_dll_linux);
	GI_WriteText(f, "gamedll_osx", "\t\t", GameInfo->game_dll_osx);
	GI_WriteText(f, "icon", "\t\t", GameInfo->iconpath);

	// The mode needs its own key because "type" is plain text in this format. Mode 0 writes
	// nothing, which matches the cleared value that FS_InitGameInfo gives.
	if (GameInfo->gamemode == 1)
		FS_Print(f, "gamemode\t\t\"singleplayer_only\"\n");
	else if (GameInfo->gamemode == 2)
		FS_Print(f, "gamemode\t\t\"multiplayer_only\"\n");

	GI_WriteText(f, "sp_entity", "\t\t", GameInfo->sp_entity);
	GI_WriteText(f, "mp_entity", "\t\t", GameInfo->mp_entity);

	if (GameInfo->secure)
		FS_Printf(f, "secure\t\t\"%i\"\n", GameInfo->secure);
	if (GameInfo->nomodels)
		FS_Printf(f, "nomodels\t\t\"%i\"\n", GameInfo->nomodels);
	if (GameInfo->soundclip_dist > 0)
		FS_Printf(f, "soundclip_dist\t\"%i\"\n", GameInfo->soundclip_dist);

	for (i = 0; i < GI_MAX_HULLS; i++)
	{
		const float *mins = GameInfo->client_mins[i];
		const float *maxs = GameInfo->client_maxs[i];

		// Hull 0 is written even when it is all zero, as its default is. Any other hull with a
		// zero vector is left out, and a reader then keeps the default size for that number.
		if (i > 0 && (GI_VectorIsZero(mins) || GI_VectorIsZero(maxs)))
			continue;
		FS_Printf(f, "hull%i\t\t( %g %g %g ) ( %g %g %g )\n", i,
			(double)mins[0], (double)mins[1], (double)mins[2],
			(double)maxs[0], (double)maxs[1], (double)maxs[2]);
	}

	if (GameInfo->max_edicts > 0)
		FS_Printf(f, "max_edicts\t%i\n", GameInfo->max_edicts);
	if (GameInfo->max_tents > 0)
		FS_Printf(f, "max_tempents\t%i\n", GameInfo->max_tents);
	if (GameInfo->max_beams > 0)
		FS_Printf(f, "max_beams\t%i\n", GameInfo->max_beams);
	if (GameInfo->max_particles > 0)
		FS_Printf(f, "max_particles\t%i\n", GameInfo->max_particles);

	FS_Print(f, "\n\n\n");
	FS_Close(f);
	return true;
}

// Shared by the "liblist.gam" conversion and the refresh from a read-only "gameinfo.txt"; the flag
// says which keys the source uses. When the source can't be loaded it returns before opening the
// target, so an existing description survives.
static qboolean GI_ConvertText(const char *gamedir, const char *gameinfo_path, const char *text_path, qboolean isGameInfo)
{
	gameinfo_t converted;
	char *text;

	text = (char *)FS_LoadDirectFile(text_path, NULL);
	if (!text)
		return false;

	// Defaults come first so the written file is complete: a source holding just a title still
	// yields "startmap" with "c0a0".
	FS_InitGameInfo(&converted, gamedir);
	FS_ParseGenericGameInfo(&converted, text, isGameInfo);
	// The text can go now, since the parser copies values into the record and keeps no pointers
	// into the buffer.
	Mem_Free(text);

	return FS_WriteGameInfo(gameinfo_path, &converted);
}

qboolean FS_ConvertGameInfo(const char *gamedir, const char *gameinfo_path, const char *liblist_path)
{
	if (!GI_ConvertText(gamedir, gameinfo_path, liblist_path, false))
		return false;
	MsgDev(D_INFO, "Convert %s to %s\n", liblist_path, gameinfo_path);
	return true;
}

// Describes gs_basedir whatever filename says, so the path should lie in that folder, as it does
// in FS_ParseGameInfo.
void FS_CreateDefaultGameInfo(const char *filename)
{
	gameinfo_t defaults;

	FS_InitGameInfo(&defaults, gs_basedir);
	FS_WriteGameInfo(filename, &defaults);
}

/* modification time in seconds from the disk, -1 when it can't be examined */
static long long GI_DiskTime(const char *path)
{
	struct stat st;

	// The -1 ranks a missing file as older than one with an ordinary timestamp, so callers can
	// compare times without a separate existence test.
	if (stat(path, &st) != 0)
		return -1;
	return (long long)st.st_mtime;
}

/* refreshes P from the read-only root's copy; false when there was none to take */
static qboolean GI_RefreshFromRodir(const char *gamedir, const char *gameinfo_path)
{
	char rp[256], rl[256];
	long long time_rl, time_rp, time_p;

	Q_snprintf(rp, sizeof(rp), "%s/%s/gameinfo.txt", fs_rodir, gamedir);
	Q_snprintf(rl, sizeof(rl), "%s/%s/liblist.gam", fs_rodir, gamedir);
	time_rl = GI_DiskTime(rl);
	time_rp = GI_DiskTime(rp);
	time_p = GI_DiskTime(gameinfo_path);

	// Strict comparison matters: with both files missing, -1 < -1 is false and nothing is
	// attempted. With no local file (-1) and a "liblist.gam" at 1000, the conversion runs. This
	// source is tested first, so it is taken even if the read-only "gameinfo.txt" is newer still.
	if (time_p < time_rl)
		return FS_ConvertGameInfo(gamedir, gameinfo_path, rl);
	if (time_p < time_rp)
		return GI_ConvertText(gamedir, gameinfo_path, rp, true);
	return false;
}

// Works in two stages: refresh the file on disk, then load it. Failures while refreshing are not
// reported, because what counts is whether a "gameinfo.txt" can be loaded afterwards.
qboolean FS_ParseGameInfo(const char *gamedir, gameinfo_t *GameInfo)
{
	char gameinfo_path[256], liblist_path[256];
	char *text;

	Q_snprintf(gameinfo_path, sizeof(gameinfo_path), "%s/gameinfo.txt", gamedir);
	Q_snprintf(liblist_path, sizeof(liblist_path), "%s/liblist.gam", gamedir);

	// The folder's own "liblist.gam" is considered only if there is no read-only root or nothing
	// was taken from it. Rewriting gives "gameinfo.txt" a fresh time, so later starts normally
	// skip the conversion until a source changes.
	if (!fs_rodir[0] || !GI_RefreshFromRodir(gamedir, gameinfo_path))
	{
		if (FS_FileTime(liblist_path, false) > FS_FileTime(gameinfo_path, false))
			FS_ConvertGameInfo(gamedir, gameinfo_path, liblist_path);
	}

	/* the game chosen at start-up always gets a description */
	if (!Q_stricmp(gamedir, gs_basedir) && !FS_FindFile(gameinfo_path, NULL, false))
		FS_CreateDefaultGameInfo(gameinfo_path);

	// A NULL record still gets the refresh above, but the result is false because nothing was
	// read.
	if (!GameInfo)
		return false;

	text = (char *)FS_LoadDirectFile(gameinfo_path, NULL);
	if (!text)
		return false;

	// Reached only once the text is loaded, so on a false result the caller's record is left as it
	// was.
	FS_InitGameInfo(GameInfo, gamedir);
	FS_ParseGenericGameInfo(GameInfo, text, true);
	Mem_Free(text);
	return true;
}
