/*
 * server.h - the server's state records and what the host and the rest of the
 * server call. svs (server_static_t) lives from SV_InitGame to SV_Shutdown and
 * holds the client slots, the packet-entity ring and the baselines; sv
 * (server_t) holds one level and is cleared at every map spawn and at
 * shutdown. Rcon_Print feeds sv_redirect with every printed text; a remote
 * command sets it up towards its sender and ends it.
 */
#ifndef SERVER_H
#define SERVER_H

#include "orvond_types.h"
#include "orvo_limits.h"
#include "netadr.h"
#include "net_buffer.h"
#include "netchan.h"
#include "entity_state.h"
#include "event_args.h"
#include "usercmd.h"
#include "weaponinfo.h"
#include "custom.h"
#include "eiface.h"
#include "edict.h"
#include "world.h"

struct convar_s;
struct sizebuf_s;
struct model_s;
struct mnode_s;
struct hull_s;
struct msurface_s;
struct mstudioseqdesc_s;
struct file_s;

/* --- states and shared numbers ---------------------------------------------- */

typedef enum
{
	ss_dead = 0, /* no level */
	ss_loading,  /* map loaded, entities being spawned: precaching allowed */
	ss_active    /* the level runs */
} sv_state_t;

typedef enum
{
	cs_free = 0,  /* slot free: no net channel, no edict */
	cs_zombie,    /* dropped; kept "zombietime" seconds so late packets find it */
	cs_connected, /* handshake done, signing on */
	cs_spawned    /* in the game */
} cl_state_t;

/* bits of sv.hostflags */
#define SVF_LOCAL_WEAPONS 1 /* the client being sent predicts its weapons */
#define SVF_PLAYERSONLY   2 /* the world's physics is frozen while players still move */
#define SVF_CAMERA_PASS   4 /* a snapshot is being built through a camera entity */

/* snapshots kept per client: a power of two, frame numbers are reduced with
   & (SV_UPDATE_BACKUP - 1); SV_InitGame sets it before it sizes anything */
extern int SV_UPDATE_BACKUP;

/* where SV_Send delivers sv.multicast */
typedef enum
{
	DEST_BROADCAST = 0,
	DEST_ONE,
	DEST_ALL,
	DEST_INIT,
	DEST_PVS,
	DEST_PAS,
	DEST_PVS_R,
	DEST_PAS_R,
	DEST_ONE_UNRELIABLE,
	DEST_SPEC
} msgdest_t;

/* print levels of svc_print */
#define PRINT_LOW    0
#define PRINT_MEDIUM 1
#define PRINT_HIGH   2
#define PRINT_CHAT   3

/* --- per-level records ------------------------------------------------------ */

typedef struct
{
	char model[MAX_PRECACHE_NAME];
	vec3_t origin;
	vec3_t angles;
	byte sequence;
	byte frame;
	short colormap;
	byte skin;
	byte rendermode;
	byte renderamt;
	color24 rendercolor;
	byte renderfx;
} sv_static_entity_t;

typedef struct
{
	char pattern[256]; /* the letters, at most 255; empty: an unused style */
	float map[256];    /* letter - 'a' of each letter */
	int length;
	float value; /* current brightness scale */
	qboolean interp;
	float time; /* seconds since the style started */
} lightstyle_t;

/* a file whose client copies must match; name is the library's own text */
typedef struct
{
	const char *name;
	FORCE_TYPE force_state;
	vec3_t mins, maxs; /* zero when not given */
} sv_consistency_t;

typedef struct
{
	int count;
	string_t classnames[MAX_CUSTOM_BASELINES];
	entity_state_t baselines[MAX_CUSTOM_BASELINES];
} sv_baselines_t;

typedef struct
{
	int rescount;
	int restype[MAX_RESLIST];
	char resnames[MAX_RESLIST][MAX_PRECACHE_NAME];
} resourcelist_t;

/* the server log; lives in svs, so it survives level changes */
typedef struct
{
	qboolean active;          /* file and console logging is on */
	qboolean network_logging; /* lines also go to net_address */
	netadr_t net_address;
	struct file_s *file;
} server_log_t;

/* --- per-client records ----------------------------------------------------- */

typedef struct
{
	unsigned short index; /* event index, 0 = free slot */
	short packet_index;   /* -1 until sent */
	short entity_index;   /* the invoker's entity number or -1 */
	float fire_time;      /* delay in seconds */
	event_args_t args;
	int flags;
} event_info_t;

typedef struct
{
	event_info_t ei[MAX_EVENT_QUEUE];
} event_state_t;

/* one sent snapshot, indexed by outgoing sequence & (SV_UPDATE_BACKUP - 1) */
typedef struct
{
	double senttime;
	float ping_time; /* -1 until acknowledged */
	float latency;   /* -1 until acknowledged */
	clientdata_t clientdata;
	weapon_data_t weapondata[MAX_LOCAL_WEAPONS];
	int num_entities;
	int64_t first_entity; /* running count of the packet-entity ring; the slot is this % num_client_entities */
} client_frame_t;

/* one client slot; slot i plays edict i + 1 */
typedef struct sv_client_s
{
	cl_state_t state;
	char name[32];
	char userinfo[MAX_INFO_STRING];
	char physinfo[MAX_INFO_STRING];
	qboolean send_message; /* send a message this frame */
	qboolean skip_message; /* skip the next snapshot */
	qboolean local_weapons;
	qboolean lag_compensation;
	qboolean sptv_proxy;
	qboolean hasusrmsgs;
	netchan_t netchan;
	int chokecount;
	int delta_sequence; /* -1: no acknowledged delta base */
	double next_messagetime;
	double cl_updaterate; /* seconds between snapshots */
	double next_checkpingtime;
	double timebase;
	customization_t customization; /* list head: only pNext is used */
	resource_t resource1;
	resource_t resource2;
	qboolean sendmovevars;
	qboolean sendinfo;
	qboolean fakeclient; /* a bot: no channel traffic, no snapshot history */
	usercmd_t lastcmd;
	double last_cmdtime;
	double last_movetime;
	double next_movetime;
	int modelindex;
	int packet_loss; /* percent */
	float latency;   /* seconds */
	float ping;      /* milliseconds */
	int listeners;
	edict_t *edict;
	edict_t *pViewEntity;
	int messagelevel;
	edict_t *cameras[MAX_CAMERAS];
	int num_cameras;
	sizebuf_t datagram; /* "Datagram": unreliable data for this client only */
	byte datagram_buf[NET_MAX_MESSAGE];
	client_frame_t *frames; /* SV_UPDATE_BACKUP snapshots, from the host pool; NULL after level end */
	event_state_t events;
	double lastmessage;
	double lastconnect;
	int challenge; /* -1 for bots */
	int userid;
	int authentication_method;
	uint64_t WonID;
	int maxpayload;
	int resources_sent;
	int resources_count;
	char useragent[MAX_INFO_STRING];
	char auth_id[64];
	float fullupdate_next_calltime;
	float userinfo_next_changetime;
	float userinfo_penalty;
	int userinfo_change_attempts;
	int speedhack_warns;
	qboolean speedhack_warned;
	qboolean signon_admitted; /* the library accepted this connection's "new" ... */
	int signon_spawncount;    /* ... for this level */
} sv_client_t;

typedef struct
{
	netadr_t adr;
	int challenge;
	double time; /* when it was issued */
	qboolean connected;
} challenge_t;

/* --- the two global records ------------------------------------------------- */

typedef struct
{
	qboolean initialized; /* client slots allocated; SV_Active */
	double timestart;     /* Sys_DoubleTime of the last map spawn */
	int groupmask;
	int groupop;
	server_log_t log;
	double changelevel_next_time;
	int spawncount; /* advanced at every map spawn */
	sv_client_t *clients;
	sv_client_t *currentPlayer;
	int currentPlayerNum;
	int num_client_entities;      /* "maxplayers" x SV_UPDATE_BACKUP x MAX_PACKET_ENTITIES */
	int64_t next_client_entities; /* states ever stored: 64 bits, so it never wraps */
	entity_state_t *packet_entities;
	entity_state_t *baselines; /* one per edict slot */
	challenge_t challenges[MAX_CHALLENGES];
} server_static_t;

typedef struct
{
	sv_state_t state;
	qboolean background;
	qboolean loadgame;
	qboolean changelevel;
	int viewentity;
	double time; /* 1.0 at spawn */
	int net_framenum;
	int hostflags; /* SVF_* */
	string name;   /* base name of the map file */
	string startspot;
	double lastchecktime;
	int lastcheck;
	char model_precache[MAX_MODELS][MAX_PRECACHE_NAME];
	char sound_precache[MAX_SOUNDS][MAX_PRECACHE_NAME];
	char files_precache[MAX_RESOURCES][MAX_PRECACHE_NAME];
	char event_precache[MAX_EVENTS][MAX_PRECACHE_NAME];
	sv_static_entity_t static_entities[MAX_STATIC_ENTITIES];
	int num_static_entities;
	lightstyle_t lightstyles[MAX_LIGHTSTYLES];
	sv_consistency_t consistency_files[MAX_CONSISTENCY_FILES];
	resource_t resources[MAX_LEVEL_RESOURCES];
	int num_consistency_resources;
	int num_resources;
	sv_baselines_t instanced;
	sizebuf_t datagram; /* "Datagram": unreliable, every client */
	byte datagram_buf[NET_MAX_MESSAGE];
	sizebuf_t reliable_datagram; /* "Datagram R": reliable, every client */
	byte reliable_datagram_buf[NET_MAX_MESSAGE];
	sizebuf_t multicast; /* "Multicast": the message being built for a destination */
	byte multicast_buf[NET_MAX_MESSAGE];
	sizebuf_t signon; /* "Signon": sent to each client at "begin" */
	byte signon_buf[NET_MAX_MESSAGE];
	sizebuf_t spectator_datagram; /* "Spectator Datagram": proxy clients */
	byte spectator_buf[NET_MAX_MESSAGE];
	struct model_s *worldmodel; /* model handle 1 */
	uint32_t checksum;          /* CRC of the map file */
	qboolean write_bad_message;
	qboolean paused;
	qboolean resourcelistcache;
	resourcelist_t reslist;
} server_t;

extern server_t sv;
extern server_static_t svs;

/* --- remote-console redirect ------------------------------------------------- */

typedef enum
{
	RD_NONE = 0,
	RD_CLIENT,
	RD_PACKET
} rdtype_t;

/*
 * Remote-console redirect. Active while target is not RD_NONE, lines is not 0
 * and flush is set: every printed text is appended to buffer (at most
 * buffersize - 1 characters), and each time the buffer ends with a newline it
 * is handed to flush and emptied; a positive lines counts flushes down.
 * Rcon_Print feeds it; SV_Init registers Rcon_Print as the print hook of
 * Sys_Print.
 */
typedef void (*rd_flush_t)(netadr_t adr, rdtype_t target, char *buffer);

typedef struct sv_redirect_s
{
	rdtype_t target;
	char *buffer;
	size_t buffersize;
	netadr_t address;
	rd_flush_t flush;
	int lines;
} sv_redirect_t;

extern sv_redirect_t sv_redirect; /* per host instance: SV_ResetInstance clears it */

/* the server's variables (created by SV_Init, rcon_password by Host_Main);
   NULL outside a host instance */
extern struct convar_s *rcon_password;
extern struct convar_s *skill, *deathmatch, *teamplay, *coop, *sv_zmax;
extern struct convar_s *sv_wateramp, *sv_skycolor_r, *sv_skycolor_g, *sv_skycolor_b, *sv_skyvec_x;
extern struct convar_s *sv_skyvec_y, *sv_skyvec_z, *sv_skyname, *sv_skydir_x, *sv_skydir_y;
extern struct convar_s *sv_skydir_z, *sv_skyangle, *sv_skyspeed, *sv_footsteps, *sv_wateralpha;
extern struct convar_s *sv_stepsize, *sv_newunit, *hostname, *sv_timeout, *zombietime;
extern struct convar_s *sv_pausable, *sv_allow_studio_attachment_angles, *sv_allow_rotate_pushables, *sv_allow_godmode, *sv_allow_resurrect;
extern struct convar_s *sv_allow_noclip, *sv_allow_notarget, *sv_enttools_enable, *sv_enttools_maxfire, *sv_validate_changelevel;
extern struct convar_s *sv_clienttrace, *sv_wallbounce, *sv_spectatormaxspeed, *sv_waterfriction, *sv_wateraccelerate;
extern struct convar_s *sv_rollangle, *sv_rollspeed, *sv_airaccelerate, *sv_maxvelocity, *sv_gravity;
extern struct convar_s *sv_maxspeed, *sv_accelerate, *sv_friction, *sv_edgefriction, *sv_stopspeed;
extern struct convar_s *sv_maxclients, *sv_check_errors, *public_server, *sv_lighting_modulate, *sv_reconnect_limit;
extern struct convar_s *sv_failuretime, *sv_unlag, *sv_maxunlag, *sv_maxrate, *sv_minrate;
extern struct convar_s *sv_unlagpush, *sv_unlagsamples, *sv_allow_upload, *sv_allow_download, *sv_allow_fragment;
extern struct convar_s *sv_downloadurl, *sv_send_logos, *sv_send_resources, *sv_sendvelocity, *sv_classichulls;
extern struct convar_s *mp_consistency, *clockwindow, *sv_novis, *sv_skipshield, *sv_trace_messages;
extern struct convar_s *sv_corpse_solid, *sv_fixmulticast, *sv_allow_compress, *sv_allow_split, *sv_maxpacket;
extern struct convar_s *sv_forcesimulating, *sv_nat, *sv_lan, *sv_password, *sv_allow_joystick;
extern struct convar_s *sv_allow_mouse, *sv_allow_touch, *sv_allow_vr, *sv_allow_sptv, *sv_userinfo_enable_penalty;
extern struct convar_s *sv_userinfo_penalty_time, *sv_userinfo_penalty_multiplier, *sv_userinfo_penalty_attempts, *sv_fullupdate_enable_penalty, *sv_fullupdate_penalty_multiplier;
extern struct convar_s *sv_fullupdate_penalty_time, *sv_speedhack_kick, *sv_speedhack_warns, *sv_master_verbose_heartbeats;

/*
 * What the server asks of the host above it, registered by the host at
 * start-up: the decal name table (MAX_DECALS names of 64 characters, slot 0
 * unused) and the end of a game with a message.
 */
typedef struct sv_hosthooks_s
{
	char (*decals)[64];
	void (*endgame)(const char *message);
} sv_hosthooks_t;

void SV_SetHostHooks(const sv_hosthooks_t *hooks);
void SV_EndGame(const char *message);

void SV_Init(void);
void SV_ResetInstance(void); /* before a new host instance: the redirect and the variables */
void SV_InitGameProgs(void);
qboolean SV_Active(void);
qboolean SV_NewGame(const char *mapName, qboolean loadGame);
void Host_ServerFrame(void);
void SV_Shutdown(qboolean reconnect);
void SV_ShutdownFilter(void);
void SV_UnloadProgs(void);
void SV_SysError(const char *error_string);
void SV_ForceError(void);

/* --- lifecycle (sv_init.cpp) ------------------------------------------------- */
qboolean SV_InitGame(void);
void SV_CheckGameModes(void); /* the game-mode rules of SV_InitGame */
qboolean SV_SpawnServer(const char *mapname, const char *startspot);
void SV_LevelInit(const char *pMapName, const char *pOldLevel, const char *pLandmarkName, qboolean loadGame);
void SV_ActivateServer(void);
void SV_DeactivateServer(void);
void SV_FreeOldEntities(void);
void SV_FreeGameProgs(void);

/* precache tables: find or add, 0 for no entry; see sv_init.cpp for the rules */
int SV_ModelIndex(const char *name);
int SV_SoundIndex(const char *name);
int SV_EventIndex(const char *name);
int SV_GenericIndex(const char *name);

/* engine-function slots 0, 3, 4, 44, 122, 138 (1 is SV_SoundIndex, 112 SV_GenericIndex) */
int pfnPrecacheModel(const char *s);
int pfnModelIndex(const char *m);
int pfnModelFrames(int modelIndex);
int pfnDecalIndex(const char *m);
int pfnPrecacheEvent(int type, const char *psz);
void pfnForceUnmodified(FORCE_TYPE type, float *mins, float *maxs, const char *filename);

/* --- the frame (sv_main.cpp, sv_frame.cpp) ---------------------------------- */
void SV_FinalMessage(const char *message, qboolean reconnect);
void SV_ReadPackets(void);
void SV_CheckTimeouts(void);
void SV_CheckCmdTimes(void);
void SV_CalcPings(void);
void SV_UpdateServerInfo(void);
void SV_UpdateMovevars(qboolean initialize);
qboolean SV_IsSimulating(void);
void SV_RunGameFrame(void);
void SV_PrepWorldFrame(void);
qboolean SV_HasActivePlayers(void);
void SV_SendClientMessages(void);

/* --- physics and the area tree (sv_phys.cpp, sv_world.cpp) ------------------- */

/*
 * The area tree: a fixed split of the world's box in x and y, depth 4, built
 * at every level start. Each linked edict sits in one list of the deepest
 * node whose split its absolute box does not straddle.
 */
#define AREA_DEPTH 4
#define AREA_NODES 32

typedef struct areanode_s
{
	int axis; /* 0 x, 1 y, -1 a leaf node */
	float dist;
	struct areanode_s *children[2]; /* [0] above dist, [1] below */
	link_t trigger_edicts;
	link_t solid_edicts;
	link_t water_edicts;
} areanode_t;

extern areanode_t sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

extern int iTouchLinkSemaphore; /* 1 while a trigger-touch pass runs */

void SV_Physics(void);
qboolean SV_RunThink(edict_t *ent);
void SV_ClearWorld(void);
areanode_t *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs);
void SV_LinkEdict(edict_t *ent, qboolean touch_triggers);
void SV_UnlinkEdict(edict_t *ent);
void SV_TouchLinks(edict_t *ent, areanode_t *node);
void SV_FindTouchedLeafs(edict_t *ent, struct mnode_s *node, int *headnode);
qboolean SV_HeadnodeVisible(struct mnode_s *node, const byte *visbits, int *lastleaf);
void SV_WaterLinks(const vec3_t origin, int *pCont, areanode_t *node);
int SV_TruePointContents(const vec3_t p); /* liquids of brush entities included; 0 for NULL */
int SV_PointContents(const vec3_t p);     /* the same with the currents folded into water */

/*
 * Moves (sv_move.cpp). The type of a move is SVTRACE_NORMAL, _SKIP_BOXES or
 * _WIDE_TARGETS in the low byte, optionally with the flag SVTRACE_SKIP_GLASS.
 * The box hull is shared: a hull returned for one edict is valid until the
 * next box request.
 */
#define SVTRACE_NORMAL       0     /* every solid edict can stop the move */
#define SVTRACE_SKIP_BOXES   1     /* box solids count only with MOVETYPE_PUSHSTEP */
#define SVTRACE_WIDE_TARGETS 2     /* monsters are hit with a 15-unit box around the mover */
#define SVTRACE_SKIP_GLASS   0x100 /* brushes drawn with a render mode do not count */

void SV_InitBoxHull(void);
struct hull_s *SV_HullForBox(const vec3_t mins, const vec3_t maxs);
struct hull_s *SV_HullForBsp(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);
struct hull_s *SV_HullAutoSelect(struct model_s *model, const vec3_t mins, const vec3_t maxs, const vec3_t size, vec3_t offset);
struct hull_s *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);
void SV_StudioPlayerBlend(struct mstudioseqdesc_s *pseqdesc, int *pBlend, float *pPitch); /* the pitch is changed */
struct hull_s *SV_HullForStudioModel(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset, int *numhitboxes);
qboolean SV_RecursiveHullCheck(struct hull_s *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2, trace_t *trace);
void SV_ClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, trace_t *trace);
void SV_CustomClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, trace_t *trace);
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type, edict_t *e);
trace_t SV_MoveNoEnts(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type, edict_t *e);
qboolean SV_TestEntityPosition(edict_t *ent, edict_t *blocker); /* true: stuck */
struct msurface_s *SV_TraceSurface(edict_t *ent, const vec3_t start, const vec3_t end);
const char *SV_TraceTexture(edict_t *ent, const vec3_t start, const vec3_t end);
trace_t SV_MoveToss(edict_t *tossent, edict_t *ignore);

/* trace, geometry and movement services of the game library (sv_geom.cpp) */
void SV_CopyTraceToGlobal(const trace_t *trace);
void SV_SetMinMaxSize(edict_t *e, const float *mins, const float *maxs);
void SV_SetModel(edict_t *ent, const char *name);
void SV_CreateBaseline(void);
void SV_InitClientMove(void);

/* --- monster steps and light styles (sv_monster.cpp, sv_light.cpp) ---------- */

/* steps fail by returning false and leave the entity where it was */
qboolean SV_MoveStep(edict_t *ent, const vec3_t move, qboolean relink);
qboolean SV_MoveTest(edict_t *ent, const vec3_t move, qboolean relink); /* the world only */
qboolean SV_StepDirection(edict_t *ent, float yaw, float dist);
qboolean SV_FlyDirection(edict_t *ent, const vec3_t move);
void SV_NewChaseDir(edict_t *actor, const vec3_t goal, float dist);
void SV_MoveToOrigin(edict_t *ent, const vec3_t goal, float dist, int iStrafe);
qboolean SV_CheckBottom(edict_t *ent, int iMode); /* mode 1: traces of the world only */
float SV_VecToYaw(const vec3_t src);
void SV_WaterMove(edict_t *ent); /* once per frame of a stepping entity */
float pfnVecToYaw(const float *rgflVector); /* engine-function slots 9, 11, 15, 25 */
void pfnMoveToOrigin(edict_t *ent, const float *pflGoal, float dist, int iMoveType);
int pfnGetEntityIllum(edict_t *pEnt);
int pfnEntIsOnFloor(edict_t *e);

struct mnode_s;
extern vec3_t sv_pointColor; /* the colour sum of the last light sample */
void SV_SetLightStyle(int style, const char *s, float f);
const char *SV_GetLightStyle(int style);
void pfnLightStyle(int style, const char *val); /* engine-function slot 43 */
void SV_RunLightStyles(void);
int SV_LightForEntity(edict_t *pEdict); /* 0..255 */
qboolean SV_RecursiveLightPoint(struct model_s *model, struct mnode_s *node, const vec3_t start, const vec3_t end);

/* --- operator commands (sv_cmds.cpp) ---------------------------------------- */
void SV_InitOperatorCommands(void);
void SV_KillOperatorCommands(void);
qboolean SV_ValidMapName(const char *name); /* letters, digits, '_', '-', '.', '/', at most 31, no nasty path */
void SV_ChangeLevel(qboolean loadfromsavedgame, const char *mapname, const char *start);
void SV_ClientPrintf(sv_client_t *cl, int level, const char *fmt, ...) ORVO_PRINTF(3, 4);
void SV_BroadcastPrintf(int level, const char *fmt, ...) ORVO_PRINTF(2, 3);
void SV_BroadcastCommand(const char *fmt, ...) ORVO_PRINTF(1, 2);

/* remote console (sv_rcon.cpp); SV_RemoteCommand reads the tokenized request */
void Rcon_Print(const char *pMsg);
void SV_RemoteCommand(netadr_t from, struct sizebuf_s *msg);
void SV_EndRedirect(void); /* flushes what is left, unless a positive line count keeps it */
void SV_ResetRconThrottle(void); /* forgets every address's failed attempts */

/* --- connect handshake and client slots (sv_client.cpp) ------------------- */
void SV_GetChallenge(netadr_t from);
void SV_DirectConnect(netadr_t from); /* reads the tokenized "connect" request */
qboolean SV_ProcessUserAgent(netadr_t from, const char *useragent);
qboolean SV_ClientConnect(edict_t *ent, char *userinfo); /* userinfo holds MAX_INFO_STRING */
void SV_CleanupClient(sv_client_t *cl, qboolean full);
const char *SV_GetClientIDString(sv_client_t *cl); /* one buffer, overwritten by the next call */
sv_client_t *SV_ClientById(int id);
sv_client_t *SV_ClientByName(const char *name);
void SV_SetCurrentClient(sv_client_t *cl);
void SV_DisconnectClient(edict_t *pClient);

/* user info of a slot (sv_userinfo.cpp) */
void SV_UserinfoChanged(sv_client_t *cl, const char *userinfo);
void SV_FullClientUpdate(sv_client_t *cl, struct sizebuf_s *msg);

/* out-of-band queries (sv_query.cpp); SV_InitQueries registers their limits */
void SV_InitQueries(void);
qboolean SV_ReplyAllowed(netadr_t to); /* takes one reply from the address's budget */
qboolean SV_PeerLineAllowed(void);     /* a console line that a connectionless sender causes may be printed */
void SV_GetPlayerCount(int *players, int *bots);
const char *SV_StatusString(void);

/* ban checks */
qboolean SV_CheckIP(netadr_t *adr);
qboolean SV_CheckID(const char *id);

/* --- logs, bans, saves, resources, clients and pause, called across the server --- */
void Log_InitCvars(void);
void Log_Open(void);
void Log_PrintServerVars(void);
void Log_Printf(const char *fmt, ...) ORVO_PRINTF(1, 2);
void Log_Close(void);
void SV_SetLogAddress_f(void);
void SV_ServerLog_f(void);
void SV_InitFilter(void);
void SV_ClearSaveDir(void);
qboolean SV_LoadGameState(const char *level, qboolean changelevel);
void SV_LoadAdjacentEnts(const char *pOldLevel, const char *pLandmarkName);
void SV_UpdateResourceList(void);
void SV_DownloadResources_f(void);
int SV_TransferConsistencyInfo(void);
void SV_DropClient(sv_client_t *cl);
edict_t *SV_FakeConnect(const char *netname); /* a bot in a free slot, or NULL */
void SV_ExecuteClientMessage(sv_client_t *cl, struct sizebuf_s *msg);
int SV_CalcPing(sv_client_t *cl);
void SV_TogglePause(const char *msg);
void SV_ConnectionlessPacket(netadr_t from, struct sizebuf_s *msg);
void SV_InactivateClients(void);
void SV_ClearPhysEnts(void);

#endif
