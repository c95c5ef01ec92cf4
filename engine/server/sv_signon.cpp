/*
 * sv_signon.cpp - the sign-on a connected client walks with its string
 * commands: the server data, the precache tables, light styles, user
 * messages, delta descriptions and baselines in batches that fit its payload
 * limit, then "begin". Also owns the level's resource list and the files a
 * client may fetch from it.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "cmd.h"
#include "com_model.h"
#include "zone.h"
#include "com_parse.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "gameinfo.h"
#include "infostring.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "net_http.h"
#include "netchan.h"
#include "network.h"
#include "pathlib.h"
#include "protocol.h"
#include "system.h"
#include "mathlib.h"

#define MAX_QPATH_TEXT 1024 /* a file name or token from a list or a client */

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#define SIGNON_PROTOCOL 48

// cl must point into svs.clients, as the result is its index there. A client's edict is this slot
// + 1, because edict 0 is the world: slot 0 plays edict 1.
static int SlotOf(const sv_client_t *cl)
{
	return (int)(cl - svs.clients);
}

// The admission is stored with the spawn count it was given under, so a level change makes it
// lapse without anyone clearing signon_admitted. Both fields are set together in SV_New_f once the
// library has let the client in.
qboolean SV_SignonAccepted(const sv_client_t *cl)
{
	return cl->signon_admitted && cl->signon_spawncount == svs.spawncount;
}

/* the next entry still goes out while the stream is below the client's limit */
static qboolean SV_HasRoom(const sv_client_t *cl)
{
	// Bits are rounded up to whole bytes, so 8001 bits count as 1001. The limit is soft: it is
	// tested before an entry is written, so the last entry may pass it, and so may the command
	// that names the next step.
	return (cl->netchan.message.iCurBit + 7) / 8 < cl->maxpayload;
}

// Queues console text for the client to run. A line starting with "cmd" comes back to the server
// as a string command, and this round trip is what drives the sign-on from one step to the next.
static void SV_StuffText(sv_client_t *cl, const char *fmt, ...) ORVO_PRINTF(2, 3);
static void SV_StuffText(sv_client_t *cl, const char *fmt, ...)
{
	char text[MAX_QPATH_TEXT];
	va_list args;

	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	BF_WriteByte(&cl->netchan.message, svc_stufftext);
	BF_WriteString(&cl->netchan.message, text);
}

/* the first argument of a step names the level it belongs to */
static qboolean SV_SignonStep(sv_client_t *cl, const char *wrongstate, const char *otherlevel, qboolean showlevel)
{
	// The state is tested first because both restarts below go through SV_New_f, which takes only
	// a connected client. After a false result the caller must leave cl alone: SV_New_f may
	// already have dropped it.
	if (cl->state != cs_connected)
	{
		MsgDev(D_INFO, "%s", wrongstate);
		return false;
	}
	// A client still answering "soundlist 7 0" when the spawn count has become 8 is sent back to
	// the start, since its index belongs to the tables of another level.
	if (Q_atoi(Cmd_Argv(1)) != svs.spawncount)
	{
		if (showlevel)
			Msg("%s", otherlevel);
		else
			MsgDev(D_INFO, "%s", otherlevel);
		SV_New_f(cl);
		return false;
	}
	if (!SV_SignonAccepted(cl))
	{
		/* every step needs this level's "new" let in by the library */
		MsgDev(D_INFO, "%s before new\n", Cmd_Argv(0));
		SV_New_f(cl);
		return false;
	}
	return true;
}

/* a start index from the client: out of range ends the step */
static int SV_StartIndex(int size)
{
	const char *arg = Cmd_Argv(2);
	// Text that is no number reads as 0 and starts the table over. A negative or too large value
	// gives size, which the callers' loops take as finished, so no index from the client reaches
	// past a table.
	const long v = strtol(arg, NULL, 10);
	if (v < 0 || v > size)
		return size;
	return (int)v;
}

/* a server text that must reach the client's command line as one word */
static qboolean SV_SafeWord(const char *s)
{
	if (!s[0])
		return false;
	// The casts make the comparison unsigned, so bytes from 0x80 up pass; as a signed char they
	// would be negative and count as below the blank. A quote would end the argument early, and a
	// semicolon could start another command on the client.
	for (; *s; s++)
		if ((byte)*s <= ' ' || *s == '"' || *s == ';' || *s == '\\' || (byte)*s == 0x7f)
			return false;
	return true;
}

static void SV_SendFileServer(sv_client_t *cl, const char *url)
{
	if (!SV_SafeWord(url))
	{
		MsgDev(D_WARN, "file server address refused: it must be one word without quotes or separators\n");
		return;
	}
	SV_StuffText(cl, "http_addcustomserver \"%s\"\n", url);
}

static void SV_SendFileServers(sv_client_t *cl)
{
	if (sv_downloadurl->string[0])
		SV_SendFileServer(cl, sv_downloadurl->string);

	// The list is optional. Each token goes out as its own command, and a refused one does not
	// stop those after it. The loaded text belongs to this function, which frees it once the last
	// token is read.
	char *list = (char *)FS_LoadFile("fastdl.txt", NULL, false);
	if (!list)
		return;
	char token[MAX_QPATH_TEXT];
	for (char *p = list; (p = COM_ParseFile(p, token, sizeof(token))) != NULL;)
		SV_SendFileServer(cl, token);
	Mem_Free(list);
}

// Starts or restarts the sign-on: server data first, then the library's consent unless this level
// already has it, then the command that leads to the first download or table step. SV_SignonStep
// also calls it, so it must bear being run several times for one connection.
void SV_New_f(sv_client_t *cl)
{
	const int slot = SlotOf(cl);
	sizebuf_t *msg = &cl->netchan.message;

	if (cl->state != cs_connected)
	{
		MsgDev(D_INFO, "new is not valid from the console\n");
		return;
	}

	if (sv_maxclients->integer > 1)
	{
		BF_WriteByte(msg, svc_print);
		BF_WriteByte(msg, PRINT_HIGH);
		BF_WriteString(msg, va("^3BUILD %i SERVER #%i\n", Q_buildnum(), svs.spawncount));
	}

	edict_t *world = svgame.edicts;
	BF_WriteByte(msg, svc_serverdata);
	BF_WriteLong(msg, SIGNON_PROTOCOL);
	BF_WriteLong(msg, svs.spawncount);
	BF_WriteLong(msg, (int)sv.checksum);
	BF_WriteByte(msg, slot);
	BF_WriteByte(msg, svgame.globals->maxClients);
	BF_WriteWord(msg, svgame.globals->maxEntities);
	BF_WriteString(msg, sv.name);
	BF_WriteString(msg, world ? SV_GetString(world->v.message) : "");
	BF_WriteOneBit(msg, sv.background ? 1 : 0);
	BF_WriteString(msg, SI.GameInfo ? SI.GameInfo->gamefolder : "");
	BF_WriteLong(msg, (int)com.features);

	if (svgame.globals->cdAudioTrack)
	{
		BF_WriteByte(msg, svc_cdtrack);
		BF_WriteByte(msg, svgame.globals->cdAudioTrack);
		BF_WriteByte(msg, svgame.globals->cdAudioTrack);
		svgame.globals->cdAudioTrack = 0;
	}

	/* a repeated "new" of a connection already let in asks the library nothing again */
	if (!SV_SignonAccepted(cl))
	{
		for (int i = 0; i < sv_maxclients->integer; i++)
			if (svs.clients[i].state == cs_connected || svs.clients[i].state == cs_spawned)
				svs.clients[i].sendinfo = true;

		// The edict has to be in place before the library is asked, because the call is made on
		// it.
		cl->edict = svgame.edicts + slot + 1;
		if (!SV_ClientConnect(cl->edict, cl->userinfo))
		{
			const char *word = cl->useragent[0] ? "errormsg" : "print";
			// The library may leave its reason under "rejmsg" in the user info; without one the
			// bare refusal goes out. All replies must be sent before SV_DropClient, while the slot
			// still holds the client's address.
			char reason[MAX_INFO_STRING];
			SV_PrintableCopy(reason, Info_ValueForKey(cl->userinfo, "rejmsg"), sizeof(reason));
			if (reason[0])
				Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "%s\n%s\nConnection refused.\n", word, reason);
			else
				Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "%s\nConnection refused.\n", word);
			MsgDev(D_ERROR, "game rejected a connection.\n");
			Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "disconnect\n");
			SV_DropClient(cl);
			return;
		}
		cl->signon_admitted = true;
		cl->signon_spawncount = svs.spawncount;
	}

	// Until the level is active the client gets the server data but no next command, so its
	// sign-on rests until another "new". The admission is already recorded by then, and that
	// repeat does not ask the library again.
	if (sv.state != ss_active)
		return;
	cl->edict = svgame.edicts + slot + 1;
	// With downloads on, the walk goes through the resource list, and SV_ContinueLoading_f later
	// leads to the model list. A single-player game, or a server with downloads off, goes to the
	// model list at once.
	if (sv_maxclients->integer != 1 && sv_allow_download->value != 0.0f)
	{
		SV_SendFileServers(cl);
		SV_StuffText(cl, "cmd getresourcelist\n");
	}
	else
	{
		memset(&cl->lastcmd, 0, sizeof(cl->lastcmd));
		SV_StuffText(cl, "cmd modellist %i %i\n", svs.spawncount, 0);
	}
}

/* --- resource list ------------------------------------------------------------ */

void SV_AppendToResourceList(resourcelist_t *list, int type, const char *file)
{
	// A full list or an overlong name drops the entry with a warning. The name is not shortened,
	// as a cut name would point to a different file.
	if (list->rescount >= MAX_RESLIST)
	{
		MsgDev(D_WARN, "Too big resource list! Skipping %s of type %i\n", file, type);
		return;
	}
	if (Q_strlen(file) >= MAX_PRECACHE_NAME)
	{
		MsgDev(D_WARN, "Too long file path for resource list! Skipping %s\n", file);
		return;
	}
	Q_strncpy(list->resnames[list->rescount], file, sizeof(list->resnames[0]));
	list->restype[list->rescount] = type;
	list->rescount++;
}

static qboolean SV_InResourceList(const resourcelist_t *list, const char *name)
{
	for (int i = 0; i < list->rescount; i++)
		if (!Q_strcmp(list->resnames[i], name))
			return true;
	return false;
}

// Adds the files a text list names, one per token, leaving out nasty paths, missing files and
// names already listed. "sound/" is cut off so that sounds have the form of the sound table:
// "sound/amb/wind.wav" becomes a t_sound entry "amb/wind.wav".
void SV_ParseResListFile(resourcelist_t *list, const char *name)
{
	char *text = (char *)FS_LoadFile(name, NULL, true);
	if (!text)
		return;

	char token[MAX_QPATH_TEXT];
	for (char *p = text; (p = COM_ParseFile(p, token, sizeof(token))) != NULL;)
	{
		if (FS_CheckNastyPath(token, false) || !FS_FileExists(token, true))
			continue;
		int type = t_generic;
		const char *entry = token;
		if (!Q_strncmp(token, "sound/", 6))
		{
			type = t_sound;
			entry = token + 6;
		}
		if (!SV_InResourceList(list, entry))
			SV_AppendToResourceList(list, type, entry);
	}
	Mem_Free(text);
}

// Rebuilds the list from the precache tables and then the text files, so a name already precached
// is not added again by a text file. Entry 0 is a placeholder for the world; real files start at
// 1, which is why the readers of the list start there too.
void SV_UpdateResourceList(void)
{
	resourcelist_t *list = &sv.reslist;

	MsgDev(D_INFO, "Updating resource list\n");
	list->rescount = 0;
	SV_AppendToResourceList(list, t_world, "NULL");

	// The walk ends at the first empty slot. Names that start with '*' are models inside the map
	// and have no file of their own.
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		if (sv.model_precache[i][0] != '*' && FS_FileExists(sv.model_precache[i], true))
			SV_AppendToResourceList(list, t_model, sv.model_precache[i]);
	for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i][0]; i++)
		if (FS_FileExists(va("sound/%s", sv.sound_precache[i]), true))
			SV_AppendToResourceList(list, t_sound, sv.sound_precache[i]);
	for (int i = 1; i < MAX_EVENTS && sv.event_precache[i][0]; i++)
		if (FS_FileExists(sv.event_precache[i], true))
			SV_AppendToResourceList(list, t_eventscript, sv.event_precache[i]);
	for (int i = 1; i < MAX_RESOURCES && sv.files_precache[i][0]; i++)
		if (FS_FileExists(sv.files_precache[i], true))
			SV_AppendToResourceList(list, t_generic, sv.files_precache[i]);

	SV_ParseResListFile(list, "reslist.txt");
	if (sv.worldmodel && sv.worldmodel->name[0])
	{
		// The map's own list lies beside it: "maps/a.bsp" gives "maps/a.res".
		char path[MAX_QPATH_TEXT];
		Q_strncpy(path, sv.worldmodel->name, sizeof(path));
		FS_StripExtension(path);
		Q_strncat(path, ".res", sizeof(path));
		SV_ParseResListFile(list, path);
	}
	sv.resourcelistcache = true;
}

static void SV_SendResourceBatch(sv_client_t *cl)
{
	sizebuf_t *msg = &cl->netchan.message;

	if (!sv.resourcelistcache)
		SV_UpdateResourceList();

	// The number of entries is known only after the loop, so a word is written as a placeholder
	// and overwritten later; the stream must then return to its end or the next write would land
	// on the entries. The count includes the placeholder entry: starting at 1 with 120 entries
	// that fit, the word is 121 and resources_sent becomes 121.
	const int start = BF_GetNumBitsWritten(msg);
	BF_WriteByte(msg, svc_resourcelist);
	const int countpos = BF_GetNumBitsWritten(msg);
	BF_WriteWord(msg, sv.reslist.rescount);

	int index = cl->resources_sent;
	if (index < 1 || index > sv.reslist.rescount)
		index = sv.reslist.rescount; /* nothing is read outside the list */
	int written = 0;
	for (; index < sv.reslist.rescount && SV_HasRoom(cl); index++, written++)
	{
		BF_WriteWord(msg, sv.reslist.restype[index]);
		BF_WriteString(msg, sv.reslist.resnames[index]);
	}

	const int end = BF_GetNumBitsWritten(msg);
	BF_SeekToBit(msg, countpos);
	BF_WriteWord(msg, written + 1);
	BF_SeekToBit(msg, end);

	cl->resources_sent = index;
	cl->resources_count = sv.reslist.rescount;
	MsgDev(D_INFO, "Count res: %d\n", sv.reslist.rescount);
	MsgDev(D_INFO, "ResList size: %s\n", Q_pretifymem((end - start + 7) / 8, 2));
}

void SV_SendResourceList_f(sv_client_t *cl)
{
	if (!SV_SignonAccepted(cl))
	{
		MsgDev(D_INFO, "getresourcelist before new\n");
		return;
	}
	if (sv_downloadurl->string[0] && cl->resources_sent == 1)
		SV_SendFileServers(cl);
	SV_SendResourceBatch(cl);
}

void SV_ContinueLoading_f(sv_client_t *cl)
{
	if (cl->state != cs_connected)
	{
		MsgDev(D_INFO, "continueloading is not valid from the console\n");
		return;
	}
	if (!SV_SignonAccepted(cl))
	{
		MsgDev(D_INFO, "continueloading before new\n");
		return;
	}
	memset(&cl->lastcmd, 0, sizeof(cl->lastcmd));
	// resources_sent is the index to resume at and resources_count the length of the list. Once
	// they meet, the walk moves on to the model list.
	if (cl->resources_sent < cl->resources_count)
		SV_SendResourceBatch(cl);
	else
		SV_StuffText(cl, "cmd modellist %i %i\n", svs.spawncount, 0);
}

// Compares without building the joined path: with the prefix "sound/", the name "sound/a.wav"
// matches the entry "a.wav". An empty entry matches nothing, so unused table slots can be passed
// in.
static qboolean SV_NamedFile(const char *name, const char *entry, const char *prefix)
{
	if (!entry[0])
		return false;
	if (!prefix)
		return !Q_strcmp(name, entry);
	const size_t n = Q_strlen(prefix);
	return !Q_strncmp(name, prefix, n) && !Q_strcmp(name + n, entry);
}

/* what the level offers: the resource list and the precache tables */
static qboolean SV_OfferedFile(const char *name)
{
	if (!sv.resourcelistcache)
		SV_UpdateResourceList();
	for (int i = 1; i < sv.reslist.rescount; i++)
		if (SV_NamedFile(name, sv.reslist.resnames[i], sv.reslist.restype[i] == t_sound ? "sound/" : NULL))
			return true;
	// The tables are searched besides the list because the list leaves out files that were missing
	// or did not fit when it was built. These loops run over the whole table and do not stop at an
	// empty slot.
	for (int i = 1; i < MAX_MODELS; i++)
		if (sv.model_precache[i][0] != '*' && SV_NamedFile(name, sv.model_precache[i], NULL))
			return true;
	for (int i = 1; i < MAX_SOUNDS; i++)
		if (SV_NamedFile(name, sv.sound_precache[i], "sound/"))
			return true;
	for (int i = 1; i < MAX_EVENTS; i++)
		if (SV_NamedFile(name, sv.event_precache[i], NULL))
			return true;
	for (int i = 1; i < MAX_RESOURCES; i++)
		if (SV_NamedFile(name, sv.files_precache[i], NULL))
			return true;
	return false;
}

/* configs and code never leave the server, whatever a list names */
static qboolean SV_PrivateKind(const char *name)
{
	static const char *const kinds[] = { "cfg", "rc", "ini", "so", "dll", "dylib", "txt", "lst" };
	const char *ext = FS_FileExtension(name);
	for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++)
		if (!Q_stricmp(ext, kinds[i]))
			return true;
	return false;
}

// The tests run from the name to the disk: the form and extension of the name, then whether the
// level offers it, and last where it really lies.
qboolean SV_FileServable(const char *name)
{
	if (!name || !name[0] || FS_CheckNastyPath(name, false) || SV_PrivateKind(name))
		return false;
	if (!SV_OfferedFile(name))
		return false;

	const char *disk = FS_GetDiskPath(name, false);
	if (!disk)
		return false;
	// realpath resolves links and "..", and fails for a file that does not exist. Both paths are
	// resolved so that a link in the root's own path does not spoil the comparison.
	char real[PATH_MAX], root[PATH_MAX];
	if (!realpath(disk, real) || !realpath(fs_rootdir, root))
		return false;
	// The slash after the root is required, or a root "/srv/game" would also match "/srv/game2/x".
	const size_t n = Q_strlen(root);
	return !Q_strncmp(real, root, n) && real[n] == '/';
}

// Queues downloads for precached files the server itself lacks. Letters in download_types choose
// the tables: m for models, s for sounds, e for events, c for the other files. An empty setting
// turns it off.
void SV_DownloadResources_f(void)
{
	const char *types = Cvar_VariableString("download_types");
	if (!types[0] || sv.state == ss_dead)
		return;

	if (Q_strchr(types, 'm'))
		for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
			if (sv.model_precache[i][0] != '*' && !FS_FileExists(sv.model_precache[i], true))
				HTTP_AddDownload(sv.model_precache[i], -1, false);
	if (Q_strchr(types, 's'))
		for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i][0]; i++)
		{
			const char *path = va("sound/%s", sv.sound_precache[i]);
			if (!FS_FileExists(path, true))
				HTTP_AddDownload(path, -1, false);
		}
	if (Q_strchr(types, 'e'))
		for (int i = 1; i < MAX_EVENTS; i++)
			if (sv.event_precache[i][0] && !FS_FileExists(sv.event_precache[i], true))
				HTTP_AddDownload(sv.event_precache[i], -1, false);
	if (Q_strchr(types, 'c'))
		for (int i = 1; i < MAX_RESOURCES; i++)
			if (sv.files_precache[i][0] && !FS_FileExists(sv.files_precache[i], true))
				HTTP_AddDownload(sv.files_precache[i], -1, false);
}

/* --- table batches -------------------------------------------------------------- */

typedef void (*writeentry_t)(sizebuf_t *msg, int index);

// A writer sends nothing for an empty slot, yet the batch index still moves past it. The index
// travels in 11 bits, so it can be at most 2047.
static void WriteModel(sizebuf_t *msg, int i)
{
	if (!sv.model_precache[i][0])
		return;
	BF_WriteByte(msg, svc_modelindex);
	BF_WriteUBitLongExt(msg, (uint32_t)i, 11, false);
	BF_WriteString(msg, sv.model_precache[i]);
}

static void WriteSound(sizebuf_t *msg, int i)
{
	if (!sv.sound_precache[i][0])
		return;
	BF_WriteByte(msg, svc_soundindex);
	BF_WriteUBitLongExt(msg, (uint32_t)i, 11, false);
	BF_WriteString(msg, sv.sound_precache[i]);
}

static void WriteEvent(sizebuf_t *msg, int i)
{
	if (!sv.event_precache[i][0])
		return;
	// Ten bits here, one fewer than for models and sounds: the highest index is 1023.
	BF_WriteByte(msg, svc_eventindex);
	BF_WriteUBitLongExt(msg, (uint32_t)i, 10, false);
	BF_WriteString(msg, sv.event_precache[i]);
}

static void WriteLightstyle(sizebuf_t *msg, int i)
{
	if (!sv.lightstyles[i].pattern[0])
		return;
	BF_WriteByte(msg, svc_lightstyle);
	BF_WriteByte(msg, i);
	BF_WriteString(msg, sv.lightstyles[i].pattern);
	BF_WriteFloat(msg, sv.lightstyles[i].time);
}

static void WriteUserMessage(sizebuf_t *msg, int i)
{
	const sv_user_message_t *um = &svgame.msg[i];
	if (!um->name[0])
		return;
	BF_WriteByte(msg, svc_usermessage);
	BF_WriteByte(msg, um->number);
	// Only the low byte travels, so a size of -1 arrives as 255.
	BF_WriteByte(msg, um->size & 0xFF);
	BF_WriteString(msg, um->name);
}

/* one batch of a table; returns true when the table is done */
static qboolean SV_WriteTableBatch(sv_client_t *cl, const char *command, int size, writeentry_t write, const char *next)
{
	// The client carries the position and the server keeps none: if entries 0 to 199 fit, it is
	// told to ask again with 200. With no room at the start, the same index is asked for again.
	int index = SV_StartIndex(size);
	for (; index < size && SV_HasRoom(cl); index++)
		write(&cl->netchan.message, index);
	if (index == size)
	{
		/* the delta step also names its field */
		SV_StuffText(cl, "cmd %s %i 0%s\n", next, svs.spawncount, Q_strcmp(next, "deltainfo") ? "" : " 0");
		return true;
	}
	SV_StuffText(cl, "cmd %s %i %i\n", command, svs.spawncount, index);
	return false;
}

void SV_WriteModels_f(sv_client_t *cl)
{
	if (SV_SignonStep(cl, "modellist is not valid from the console\n", "modellist from different level\n", false))
		SV_WriteTableBatch(cl, "modellist", MAX_MODELS, WriteModel, "soundlist");
}

void SV_WriteSounds_f(sv_client_t *cl)
{
	if (SV_SignonStep(cl, "soundlist is not valid from the console\n", "soundlist from different level\n", false))
		SV_WriteTableBatch(cl, "soundlist", MAX_SOUNDS, WriteSound, "eventlist");
}

void SV_WriteEvents_f(sv_client_t *cl)
{
	if (SV_SignonStep(cl, "eventlist is not valid from the console\n", "eventlist from different level\n", false))
		SV_WriteTableBatch(cl, "eventlist", MAX_EVENTS, WriteEvent, "lightstyles");
}

void SV_WriteLightstyles_f(sv_client_t *cl)
{
	if (SV_SignonStep(cl, "lightstyles is not valid from the console\n", "lightstyles from different level\n", false))
		SV_WriteTableBatch(cl, "lightstyles", MAX_LIGHTSTYLES, WriteLightstyle, "usermsgs");
}

void SV_UserMessages_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "usermessages is not valid from the console\n", "usermessages from different level\n", false))
		return;
	// Set only with the last batch, when every registered message has been written to the client.
	if (SV_WriteTableBatch(cl, "usermsgs", MAX_USER_MESSAGES, WriteUserMessage, "deltainfo"))
		cl->hasusrmsgs = true;
}

/* "deltainfo" restarts with 0 0, so its next line has three numbers */
void SV_FullUpdateMovevars(sv_client_t *cl, sizebuf_t *msg)
{
	movevars_t nullmovevars;
	(void)cl;
	// A delta against all zeros makes the message independent of anything the client already
	// holds.
	memset(&nullmovevars, 0, sizeof(nullmovevars));
	MSG_WriteDeltaMovevars(msg, &nullmovevars, &svgame.movevars);
}

void SV_DeltaInfo_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "deltainfo is not valid from the console\n", "deltainfo from different level\n", false))
		return;

	const int numtables = Delta_NumTables();
	// Table and field together are the resume point. A field equal to numFields is allowed: the
	// inner loop then writes nothing and the walk moves on to field 0 of the next table.
	long t = strtol(Cmd_Argv(2), NULL, 10);
	long f = strtol(Cmd_Argv(3), NULL, 10);
	if (t < 0 || t > numtables || f < 0)
		t = numtables; /* out of range ends the step */
	else if (t < numtables)
	{
		const delta_info_t *dt = Delta_FindStructByIndex((int)t);
		if (!dt || f > dt->numFields)
			t = numtables;
	}

	sizebuf_t *msg = &cl->netchan.message;
	while (SV_HasRoom(cl) && t < numtables)
	{
		const delta_info_t *dt = Delta_FindStructByIndex((int)t);
		const int numfields = dt ? dt->numFields : 0;
		qboolean full = false;
		while (f < numfields)
		{
			Delta_WriteTableField(msg, (int)t, &dt->pFields[f]);
			if (!SV_HasRoom(cl))
			{
				full = true;
				break;
			}
			f++;
		}
		if (full)
			break;
		t++;
		f = 0;
	}

	// The movement variables go out once, behind the last table.
	if (t >= numtables)
	{
		SV_FullUpdateMovevars(cl, msg);
		SV_StuffText(cl, "cmd baselines %i %i\n", svs.spawncount, 0);
	}
	else
		SV_StuffText(cl, "cmd deltainfo %i %i %i\n", svs.spawncount, (int)t, (int)f);
}

void SV_Baselines_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "baselines is not valid from the console\n", "baselines from different level\n", false))
		return;

	entity_state_t nullstate;
	memset(&nullstate, 0, sizeof(nullstate));
	// The count is read afresh for each batch, so entities added between two batches are still
	// covered.
	const int count = svgame.numEntities;
	int index = SV_StartIndex(count);
	for (; index < count && SV_HasRoom(cl); index++)
	{
		entity_state_t *base = &svs.baselines[index];
		// A baseline with number 0 is unused, except for entity 0, whose own number is 0.
		// Snapshots later use these same states as the base for an entity that is new to the
		// client.
		if (index && !base->number)
			continue;
		BF_WriteByte(&cl->netchan.message, svc_spawnbaseline);
		const qboolean player = index >= 1 && index <= sv_maxclients->integer;
		MSG_WriteDeltaEntity(&nullstate, base, &cl->netchan.message, true, player, (float)sv.time);
	}

	// The last command has no "cmd" in front: it is one the client runs itself.
	if (index == count)
		SV_StuffText(cl, "precache %i %i\n", svs.spawncount, (int)Cvar_VariableInteger("sv_cheats"));
	else
		SV_StuffText(cl, "cmd baselines %i %i\n", svs.spawncount, index);
}

/* --- into the game ------------------------------------------------------------------ */

void SV_Begin_f(sv_client_t *cl)
{
	if (SV_SignonStep(cl, "begin is not valid from the console\n", "begin from different level\n", true))
		SV_PutClientInServer(cl);
}

// Takes the client from connected to spawned. In a fresh game its edict is reset and handed to the
// library; in a loaded one the restored edict is kept and only what the client must be told is
// sent.
void SV_PutClientInServer(sv_client_t *cl)
{
	edict_t *ent = cl->edict;
	sizebuf_t *msg = &cl->netchan.message;

	if (!ent)
		return;
	if (!sv.loadgame)
	{
		// The library's private data must go before the edict is set up anew, and the library is
		// told while the data still exists.
		if (ent->pvPrivateData)
		{
			if (svgame.dllFuncs2.pfnOnFreeEntPrivateData)
				svgame.dllFuncs2.pfnOnFreeEntPrivateData(ent);
			SV_FreePrivateData(ent);
		}
		memset(&ent->v, 0, sizeof(ent->v));
		ent->v.colormap = NUM_FOR_EDICT(ent);
		ent->v.flags = cl->sptv_proxy ? (int)ENTFLAG_PROXY : 0;
		ent->v.netname = SV_MakeString(cl->name);
		svgame.globals->time = (float)sv.time;
		ent->v.pContainingEntity = ent;
		svgame.dllFuncs.pfnClientPutInServer(ent);
		// Added after the library's call so that flags the library assigns there do not wipe them
		// out.
		if (sv.background)
			ent->v.flags |= (int)(ENTFLAG_GODMODE | ENTFLAG_NOTARGET);
		cl->pViewEntity = NULL;
	}
	else
	{
		if ((ent->v.flags & (int)(ENTFLAG_GODMODE | ENTFLAG_NOTARGET)) && SI.GameInfo && !Q_stricmp(SI.GameInfo->gamefolder, "invasion"))
			SV_ExecuteClientCommand(cl, "test\n");
		// A pending angle is sent now and cleared, so the first snapshot does not send it again.
		if (ent->v.fixangle == 1)
		{
			BF_WriteByte(msg, svc_setangle);
			for (int i = 0; i < 3; i++)
				BF_WriteBitAngle(msg, ent->v.angles[i], 16);
			ent->v.fixangle = 0;
		}
		ent->v.effects |= (int)EFFECT_NOINTERP;
		BF_WriteByte(msg, svc_weaponanim);
		BF_WriteByte(msg, 0);
		BF_WriteByte(msg, 0);
		const int maxedicts = SI.GameInfo ? SI.GameInfo->max_edicts : svgame.globals->maxEntities;
		// Index 0 counts as no view entity, and an index outside the edicts is dropped. NULL means
		// the client sees through its own edict, as the svc_setview below and the snapshot both
		// take it.
		cl->pViewEntity = (sv.viewentity > 0 && sv.viewentity < maxedicts && sv.viewentity < svgame.globals->maxEntities) ? svgame.edicts + sv.viewentity : NULL;
	}

	// From here on the sign-on steps refuse this client, since they need cs_connected.
	cl->state = cs_spawned;
	cl->last_cmdtime = 0.0;
	cl->last_movetime = 0.0;
	cl->next_movetime = 0.0;

	// A fake client has no one to read the stream. For the others the level's stored sign-on
	// messages are appended by their exact bit length, as they need not end on a byte boundary.
	if (!cl->fakeclient)
	{
		BF_WriteBits(msg, BF_GetData(&sv.signon), BF_GetNumBitsWritten(&sv.signon));
		BF_WriteByte(msg, svc_setview);
		BF_WriteWord(msg, NUM_FOR_EDICT(cl->pViewEntity ? cl->pViewEntity : ent));
	}

	// These belong to the level, not to the client: after the first client enters, loadgame is off
	// and later ones take the fresh path above.
	sv.changelevel = false;
	sv.loadgame = false;
	sv.paused = false;

	if (sv_maxclients->integer == 1)
		MsgDev(D_INFO, "Level loaded in %.2f sec\n", Sys_DoubleTime() - svs.timestart);
}
