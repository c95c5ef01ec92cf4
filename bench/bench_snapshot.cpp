/*
 * bench_snapshot.cpp - building and sending one frame of snapshots: 32
 * spawned clients in the sample game's "box" (every cell sees every other),
 * 500 entities in view of all of them (the players and the map's door among
 * them), a tenth of which move each frame, every client acknowledging its
 * previous snapshot so each one is a delta. The aim is under 2 ms a frame.
 * Resident memory is reported beside the two big tables of the snapshot
 * history: the packet-entity ring (89 MB) and the frame histories (25 MB).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <setjmp.h>
#include <string>
#include <unistd.h>

#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "base_cmd.h"
#include "cmd.h"
#include "const.h"
#include "filesystem.h"
#include "fs_gameinfo.h"
#include "gameinfo.h"
#include "host.h"
#include "host_error.h"
#include "mathlib.h"
#include "model.h"
#include "netchan.h"
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "zone.h"

namespace {

const int kClients = 32;
const int kVisible = 500;                      /* entity states in each snapshot */
// 500 - 32 - 1 = 467 plain entities, so that together with the players and the door each snapshot
// holds kVisible states.
const int kEntities = kVisible - kClients - 1; /* besides the players and the map's door */

gameinfo_t bench_game;
qboolean started;

/* build/bench/bench_snapshot -> build */
std::string BuildDir()
{
	// Two cuts at the last slash drop the program's name and then its folder:
	// /src/build/bench/bench_snapshot gives /src/build. The string is built from the returned
	// length because readlink does not terminate its output.
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string("./bench/x");
	dir = dir.substr(0, dir.rfind('/'));
	return dir.substr(0, dir.rfind('/'));
}

std::string SourceDir()
{
	const char *dir = getenv("ORVO_SOURCE_DIR");
	return dir ? dir : BuildDir() + "/..";
}

// The first two fields of statm are the total and the resident size in pages, hence the product
// with the page size. The result is 0 when the file cannot be opened or parsed.
long ResidentBytes()
{
	long pages = 0, resident = 0;
	FILE *f = fopen("/proc/self/statm", "r");
	if (f)
	{
		if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		fclose(f);
	}
	return resident * sysconf(_SC_PAGESIZE);
}

// Kept at file scope because the engine holds its address while the abort point is set.
sigjmp_buf abort_frame;

/* the level's start with the abort point set: false when it raised an error */
bool NewGame(void)
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1;
	// Returns 0 when called directly and nonzero when an engine error jumps back here. The second
	// argument makes the jump restore the signal mask too.
	if (sigsetjmp(abort_frame, 1))
	{
		Host_SetAbortPoint(NULL, NULL);
		return false;
	}
	started = SV_NewGame("box", false);
	// The abort point is withdrawn on both ways out. A jump into this function's stack frame after
	// it has returned would be undefined behaviour.
	Host_SetAbortPoint(NULL, NULL);
	return started;
}

// Lays out a small game folder in a new temporary directory, makes that the current directory, and
// brings the engine's parts up by hand. The order matters: the memory pool first, then commands
// and cvars, then the file system and game info, and last the models, the server and the game
// library.
bool StartLevel()
{
	char tmpl[] = "/tmp/orvo_bench_snapshot_XXXXXX";
	if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
		return false;
	const std::string src = SourceDir();
	const std::string cmd = "mkdir -p vudud/dlls vudud/maps && cp '" + BuildDir() + "/game/game.so' vudud/dlls/ && cp '" +
		src + "/game/root/vudud/delta.lst' vudud/ && python3 '" + src + "/tests/tools/bspgen.py' box vudud/maps/box.bsp";
	if (system(cmd.c_str()) != 0)
		return false;
	Q_strncpy(fs_rootdir, tmpl, sizeof(fs_rootdir));
	fs_rodir[0] = '\0';
	com.type = HOST_DEDICATED;

	com.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	host_developer = Cvar_Get("developer", "0", 0, "current developer level");
	Sys_SetDeveloperVar(&host_developer->integer);
	cmd_scripting = Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable scripting");
	host_cheats = Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow cheats");
	host_serverstate = Cvar_Get("host_serverstate", "0", CVAR_INIT, "server state");
	host_gameloaded = Cvar_Get("host_gameloaded", "0", CVAR_INIT, "game loaded");
	host_clientloaded = Cvar_Get("host_clientloaded", "0", CVAR_INIT, "client loaded");

	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_AddGameDirectory("vudud/", SEARCHPATH_GAMEDIR);
	Q_strncpy(bench_game.gamefolder, "vudud", sizeof(bench_game.gamefolder));
	Q_strncpy(bench_game.sp_entity, "info_player_start", sizeof(bench_game.sp_entity));
	Q_strncpy(bench_game.mp_entity, "info_player_deathmatch", sizeof(bench_game.mp_entity));
	bench_game.max_edicts = 900;
	SI.GameInfo = &bench_game;
	Q_strncpy(SI.gamedll, "dlls/game.so", sizeof(SI.gamedll));

	Mod_Init();
	SV_Init();
	SV_InitGameProgs();
	if (!svgame.hInstance)
		return false;
	// Has to come before NewGame, so the level starts with room for all players. The check on
	// sv_maxclients below confirms that it took effect, since Populate and the frame loop index
	// svs.clients up to kClients - 1.
	Cvar_FullSet("maxplayers", "32", CVAR_LATCH);
	if (!NewGame() || !svs.clients || sv_maxclients->integer != kClients)
		return false;
	return true;
}

edict_t *Entities[kEntities];

void Populate()
{
	static const vec3_t mins = { -8, -8, -8 }, maxs = { 8, 8, 8 };
	for (int i = 0; i < kEntities; i++)
	{
		edict_t *e = SV_AllocEdict();
		e->v.solid = SOLID_BBOX;
		e->v.modelindex = 1;
		// A grid of 25 to a row, 18 units apart. The boxes are 16 wide, so neighbours keep a gap
		// of 2 units. The last one, i = 466, stands at x = 40 + 16 * 18 = 328, y = 40 + 18 * 18 =
		// 364.
		const vec3_t at = { 40.0f + (i % 25) * 18.0f, 40.0f + (i / 25) * 18.0f, 40.0f };
		VectorCopy(at, e->v.origin);
		SV_SetMinMaxSize(e, mins, maxs);
		SV_LinkEdict(e, false);
		Entities[i] = e;
	}

	for (int slot = 0; slot < kClients; slot++)
	{
		sv_client_t *cl = &svs.clients[slot];
		netadr_t adr;
		memset(&adr, 0, sizeof(adr));
		adr.type = NA_IP;
		adr.ip[0] = 127;
		adr.ip[3] = 1;
		// Swaps the two bytes of the port, as network order wants on a little-endian machine:
		// 27100 is 0x69DC and is stored as 0xDC69. Each slot gets its own port, so no two clients
		// share an address.
		adr.port = (uint16_t)(((27100 + slot) >> 8) | (((27100 + slot) & 0xFF) << 8));
		cl->state = cs_spawned;
		Q_snprintf(cl->name, sizeof(cl->name), "p%d", slot);
		// Edict 0 is the world, so slot 0 owns edict 1 and slot 31 edict 32.
		cl->edict = svgame.edicts + slot + 1;
		cl->edict->free = false;
		cl->edict->v.flags |= ENTFLAG_CLIENT;
		cl->edict->v.modelindex = 1;
		cl->edict->v.solid = SOLID_SLIDEBOX;
		cl->edict->v.health = 100.0f;
		const vec3_t at = { 64.0f + (slot % 6) * 64.0f, 64.0f + (slot / 6) * 64.0f, 100.0f };
		VectorCopy(at, cl->edict->v.origin);
		SV_LinkEdict(cl->edict, false);
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, slot);
		cl->netchan.rate = 1.0e9f; /* this measures building, not the rate limit */
		BF_InitExt(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf), -1);
		// One history of SV_UPDATE_BACKUP frames per client, zeroed so that no entry holds stale
		// counts before its first use.
		cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		// Stands until a snapshot has been sent. From the second frame on, the benchmark loop puts
		// in the previous sequence.
		cl->delta_sequence = -1;
		cl->cl_updaterate = 0.0;
	}
}

void BM_SnapshotsFor32Clients(benchmark::State &state)
{
	// The static flags make the start and the population happen once per process, although the
	// benchmark library may call this function several times.
	static bool ready = StartLevel();
	static bool populated;
	if (!ready)
	{
		state.SkipWithError("the level did not start");
		return;
	}
	if (!populated)
		Populate();
	populated = true;

	com.frametime = 0.002;
	long frame = 0;
	for (auto _ : state)
	{
		com.realtime += com.frametime;
		sv.time += com.frametime;
		// Frame f moves entities f % 10, f % 10 + 10 and so on, 46 or 47 of the 467, so each one
		// moves every tenth frame.
		for (int i = (int)(frame % 10); i < kEntities; i += 10)
		{
			// The direction flips every ten frames. Entity 3 goes down at frame 3 and up again at
			// frame 13, so heights never drift however long the run is.
			Entities[i]->v.origin[2] += ((frame / 10) & 1) ? 1.0f : -1.0f; /* each one bobs by a unit */
			// The origin was written directly, so the entity must be linked again for the server
			// to find it at its new place.
			SV_LinkEdict(Entities[i], false);
		}
		for (int slot = 0; slot < kClients; slot++)
		{
			sv_client_t *cl = &svs.clients[slot];
			// Fresh receive times and cleared send times keep every client current and due for a
			// message in each iteration, so that each pass covers all 32.
			cl->netchan.last_received = com.realtime;
			cl->netchan.cleartime = 0.0;
			cl->next_messagetime = 0.0;
			if (frame > 0)
				cl->delta_sequence = (cl->netchan.outgoing_sequence - 1) & 0xFF;
		}
		SV_SendClientMessages();
		frame++;
	}

	// The newest entry in the first client's history. The mask wraps the sequence into the array,
	// which relies on SV_UPDATE_BACKUP being a power of two.
	const client_frame_t *last = &svs.clients[0].frames[(svs.clients[0].netchan.outgoing_sequence - 1) & (SV_UPDATE_BACKUP - 1)];
	// Both table sizes are computed from counts and element sizes, while resident_MB is measured,
	// so the two can be set side by side.
	const double ring = (double)svs.num_client_entities * sizeof(entity_state_t);
	const double frames = (double)kClients * SV_UPDATE_BACKUP * sizeof(client_frame_t);
	state.counters["entities/snapshot"] = last->num_entities;
	state.counters["ring_MB"] = ring / 1e6;
	state.counters["frames_MB"] = frames / 1e6;
	state.counters["resident_MB"] = (double)ResidentBytes() / 1e6;
	// An item is one client's snapshot, 32 per iteration.
	state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(BM_SnapshotsFor32Clients)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
