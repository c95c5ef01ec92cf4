/*
 * orvo_limits.h - the engine's fixed limits (MAX_*), each defined once, with
 * the reason for its value. Limits the game library must see stay in the
 * shared headers: MAX_STRING (orvond_types.h), MAX_MODS (gameinfo.h) and
 * MAX_FILES_IN_WAD (wadfile.h). The name keeps clear of the system's
 * <limits.h>, which every engine folder on the include path would hide.
 */
#ifndef ORVO_LIMITS_H
#define ORVO_LIMITS_H

/* --- messages (system.cpp) ------------------------------------------------ */
#define MAX_PRINT_MSG  8192  /* one Msg/MsgDev text */
#define MAX_SYSERR_MSG 4096  /* one Sys_Error/Sys_Break/Sys_Warn/Host_Error text */
#define MAX_SYSPRINT   32767 /* Sys_Print keeps at most this many characters */

/* --- crash report (crashhandler.cpp) --------------------------------------- */
#define MAX_CRASH_FRAMES 25   /* frames a report lists, the faulting one first */
#define MAX_CRASH_REPORT 4096 /* the report text: 25 lines of 64-bit addresses and module names fit; more is cut */

/* --- console (cmd.cpp, cvar.cpp, infostring.cpp) ---------------------------- */
#define MAX_CMD_BUFFER   32768 /* command buffer capacity; at most 32767 bytes queued */
#define MAX_CMD_LINE     1024  /* a line holds at most 1023 characters */
#define MAX_CMD_TOKENS   80    /* arguments of one line */
#define MAX_CMD_TOKEN    32768 /* one argument */
#define MAX_ALIAS_NAME   32    /* alias names hold at most 31 characters */
#define MAX_CBUF_LINES   10000 /* lines one Cbuf_Execute call runs before it gives up */
#define MAX_CBUF_DEPTH   8     /* nested Cbuf_Execute calls (game library, handlers): bounds the stack */
#define MAX_SET_VALUE    76    /* longest text "set" stores: 80-byte buffer, one separator, room to spare */
#define MAX_CLEAN_VALUE  4096  /* a printable-only value after cleaning; longer ones are cut */
#define MAX_CENSOR_DEPTH 4     /* aliases defined inside alias texts that the censor follows */
#define MAX_INFO_STRING  256   /* user, server and physics info buffers */
#define MAX_KV_SIZE      64    /* keys and values hold at most 63 characters */

/* --- console completion (con_complete.cpp) ----------------------------------- */
#define MAX_MAPLIST_ENTITIES (4 << 20) /* entity text read per listed map: a world's text is far smaller */

/* --- file system (fs_pak.cpp, hpak.cpp) ------------------------------------------------ */
#define MAX_FILES_IN_PACK 65536 /* entries of one PAK: a larger directory is refused */
#define MAX_HPAK_ENTRIES  65535 /* directory entries of one HPAK: a count outside 1..65535 is refused */
#define MIN_HPAK_ADD      1024  /* lumps the HPAK adder takes: 1024..131072 bytes */
#define MAX_HPAK_ADD      131072
#define MAX_HPAK_VALID    131071 /* lumps the HPAK validator passes: 1..131071 bytes */

/* --- delta codec (net_encode.cpp) ------------------------------------------------ */
#define MAX_EDICTS 4096 /* entity numbers without a game description: the largest max_edicts a game may set */

/* --- game library (sv_game.cpp, sv_edict.cpp, sv_spawn.cpp) ------------------------ */
#define MAX_USER_MESSAGES  191          /* message numbers 64..254: one byte on the wire, 255 stays free */
#define MAX_PUSHED_ENTS    256          /* entities one pusher move can displace, the pusher included */
#define MAX_PLAYER_HULLS   4            /* the player boxes of hulls 0..3 */
#define MAX_ENTITY_PAIRS   256          /* key/value pairs one map entity block delivers */
#define MAX_STRINGPOOL     (256u << 20) /* address range of "Server Strings": far below 2 GiB from its base */
#define MAX_ENTITY_SCRIPT  (16u << 20)  /* entity text read from a map that is not loaded */
#define MAX_SERVER_COMMAND 2048         /* one game message text (alerts, fprintf) */

/* --- PE images (pe_loader.cpp) --------------------------------------------------- */
#define MAX_PE_SECTIONS     96           /* sections of one image, as many as the system's own loader takes */
#define MAX_PE_IMAGE_SIZE   (256u << 20) /* SizeOfImage: a game library is a few megabytes */
#define MAX_PE_EXPORTS      65536        /* export names and functions: a name's ordinal is 16 bits */
#define MAX_PE_IMPORT_LIBS  256          /* libraries one image imports from */
#define MAX_PE_IMPORT_DEPTH 8            /* images loaded for imports of images: bounds the stack when images import each other */
#define MAX_PE_NAME         256          /* export and import names keep at most 255 characters */

/* --- network (network.cpp, net_chan.cpp, net_frag.cpp) ------------------------ */
#define MAX_LOOPBACK  4     /* queued loopback packets; a power of two: the slot is the counter modulo it */
#define MAX_STREAMS   2     /* fragment streams: FRAG_NORMAL_STREAM and FRAG_FILE_STREAM */
#define MAX_FRAGMENTS 65535 /* index and count are 16 bits in a fragment id */
#define MAX_FLOWS     2     /* flow directions: FLOW_OUTGOING and FLOW_INCOMING */
#define MAX_LATENT    32    /* flow samples kept per direction */

/* --- master servers (net_master.cpp) ---------------------------------------- */
#define MASTER_FAREWELL_TIME 3.0 /* seconds the farewell waits for names still resolving at shutdown */
/* --- HTTP downloader (net_http.cpp) ------------------------------------------- */
#define MAX_HTTP_HOST        256       /* a URL's host keeps at most 255 characters */
#define MAX_HTTP_PATH        4096      /* server and file paths keep at most 4095 characters */
#define MAX_HTTP_BUFFER      4096      /* request text, then reply header: a longer one fails the attempt */
#define MAX_HTTP_FILESIZE    (1 << 30) /* largest Content-Length taken: sizes are signed 32-bit */
#define MAX_HTTP_BLOCKS      1024      /* 512-byte reads in one frame, so a fast server cannot hold the frame */

/* --- models (model.cpp, mod_bsp.cpp) ----------------------------------------------- */
#define MAX_STUDIO_CALLOC (256u << 20) /* one studio-cache block the game library asks for: far above any model's need */
#define MAX_MAP_TEXTURES  2048         /* texture directory entries: animation chains cost their square */
#define MAX_BSP_DEPTH     1024         /* the longest node or clip-node path: bounds every walk and the traces' recursion */
#define MAX_MAP_TREE      32768        /* nodes and clip nodes: a child index is 16 bits */
#define MAX_VISROW        4095         /* bytes of one visibility row, the shared row buffer */

/* --- sequence scripts (sequence.cpp) ------------------------------------------- */
#define MAX_SEQUENCE_FILE (16 << 20) /* a script is a few kilobytes; a larger file is refused before it is read */

/* --- sound library (snd_main.cpp) --------------------------------------------- */
#define MAX_SOUND_BYTES (256u << 20) /* decoded samples of one sound: over 25 minutes of 16-bit stereo at 44.1 kHz */

/* --- host (host_cmds.cpp) ------------------------------------------------------ */
#define MAX_DECALS         512  /* slots of host.draw_decals; slot 0 is never used */
#define MAX_RESTORE_DECALS 8192 /* decals the renderer hands over at a level change */
#define MAX_RESTORE_SOUNDS 64   /* static sounds the mixer hands over at a level change */

/* --- server state (sv_init.cpp, server.h) -------------------------------------- */
#define MAX_MODELS            2048 /* model precache and handles: indices are 11 bits on the wire */
#define MAX_SOUNDS            2048 /* sound precache: 11-bit indices */
#define MAX_EVENTS            1024 /* event precache: 10-bit indices */
#define MAX_RESOURCES         1024 /* generic-file precache */
#define MAX_CONSISTENCY_FILES 2048 /* files whose client copies must match */
#define MAX_LEVEL_RESOURCES   2048 /* resource records of one level */
#define MAX_RESLIST           6144 /* names of the resource list sent at sign-on */
#define MAX_STATIC_ENTITIES   512  /* static entities of one level */
#define MAX_LIGHTSTYLES       256  /* light styles; a style number is one byte */
#define MAX_CUSTOM_BASELINES  64   /* instanced baselines; only 63 are ever filled */
#define MAX_CHALLENGES        1024 /* connect challenges remembered */
#define MAX_CAMERAS           32   /* extra view points of one client */
#define MAX_EVENT_QUEUE       64   /* events queued for one client */
#define MAX_LOCAL_WEAPONS     64   /* weapon states of one snapshot */
#define MAX_PACKET_ENTITIES   64   /* ring entries reserved per client and snapshot */
#define MAX_VISIBLE_PACKET    512  /* entities one snapshot can hold */
#define MAX_SV_CLIENTS        32   /* "maxplayers" is clamped to 1..32 in every game mode */
#define MAX_PRECACHE_NAME     64   /* precache entries keep at most 63 characters */
#define MAX_LOCALINFO         4096 /* the server's local info string */
#define MIN_ENTTOOLS_EDICTS   64   /* free edicts "ent_create" leaves: the library takes more in its own callbacks, and none left is fatal */

/* --- collision (pm_trace.cpp) -------------------------------------------------- */
#define MAX_HULL_DEPTH 1024 /* nodes one hull or surface walk descends: bounds the stack; map trees are far shallower */

/* --- visibility rows (mod_vis.cpp) ------------------------------------------ */
#define MAX_BOX_LEAFS  256          /* leaves Mod_BoxVisible looks at */
#define MAX_PHS_MEMORY (64u << 20)  /* working rows and audible rows of one build: about 22k leaves */
#define MAX_PHS_WORK   (1ull << 31) /* 64-bit row words merged in one build: a few seconds at most */

/* --- brush face polygons (mod_poly.cpp) -------------------------------------- */
#define MAX_WARP_VERTS      60    /* corners of a warped face and of each piece cut from it */
#define MAX_WARP_FANS       4096  /* fans of one warped face: a 4096-unit square; more is refused */
#define MAX_MESH_VERTS      512   /* corners a mesh takes from one face and keeps per piece */
#define MAX_MESH_TOTAL      65535 /* vertexes and indices of one merged mesh: 16-bit counts */
#define MAX_SUBDIVIDE_DEPTH 96    /* cuts nested in one face; real coordinates need far fewer */

/* --- studio models (mod_studio_hull.cpp) -------------------------------------------- */
#define STUDIO_CACHE_SLOTS 16 /* cached hitbox poses; a power of two: the slot is the counter masked */

/* --- saved games (sv_savegame.cpp) ------------------------------------------ */
#define MAX_SAVE_NAME        31   /* a save name fills the 32-byte name fields of the files */
#define MAX_SAVE_LEVEL_FILES 3072 /* level files one save packs: three for each of 1024 visited levels */

#endif
