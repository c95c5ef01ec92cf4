/*
 * gameinfo.h - the description of one game folder (gameinfo_t) and the system
 * record SI that holds the list of known games. Shared with the game library,
 * so it compiles as C too. Readers and writers of the files are fs_gameinfo.cpp.
 */
#ifndef GAMEINFO_H
#define GAMEINFO_H

#include "orvond_types.h"

#define MAX_MODS 512 /* known games kept in SI.games */

/*
 * One game folder's description. Filled with defaults by FS_InitGameInfo and
 * then from "gameinfo.txt" (or a converted "liblist.gam"). Text fields are
 * always NUL-terminated. `added` is the search-path builder's mark; it is
 * never read from or written to a file.
 */
typedef struct gameinfo_s
{
	char gamefolder[64]; /* folder under the root directory */
	char basedir[64];    /* base game searched behind this one */
	char falldir[64];    /* fallback game searched between the two */
	char startmap[64];   /* without extension */
	char trainmap[64];   /* without extension */
	char title[64];
	float version;

	char dll_path[64]; /* folder of the client libraries */
	char game_dll[64]; /* forward slashes */
	char game_dll_linux[64];
	char game_dll_osx[64];
	char client_lib[64];
	char iconpath[64]; /* forward slashes, ".ico" added */

	string game_url;
	string update_url;

	char type[64]; /* free text */
	char date[64];
	size_t size;

	int gamemode; /* 0 both, 1 single-player only, 2 multiplayer only */
	qboolean secure;
	qboolean nomodels;

	char sp_entity[32]; /* class of the single-player start spot */
	char mp_entity[32]; /* class of the multiplayer start spots */

	vec3_t client_mins[4]; /* player hulls */
	vec3_t client_maxs[4];

	char ambientsound[4][64];
	int soundclip_dist;

	int max_edicts;    /* 600..4096 */
	int max_tents;     /* 300..2048 */
	int max_beams;     /* 64..512 */
	int max_particles; /* 1024..131072 */

	qboolean added;
} gameinfo_t;

/*
 * The system record, one per process. games[0..numgames-1] are blocks of the
 * file-system pool made by FS_Init and freed by FS_Shutdown; GameInfo points
 * at one of them from FS_LoadGameInfo on. ModuleName is set by the host.
 */
typedef struct sysinfo_s
{
	string ModuleName;    /* default game folder */
	gameinfo_t *GameInfo; /* the active game */
	gameinfo_t *games[MAX_MODS];
	int numgames;
	char gamedll[256]; /* game-logic library to load */
	char clientlib[256];
} sysinfo_t;

extern sysinfo_t SI;

#endif
