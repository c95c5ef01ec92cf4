/*
 * fuzz_sv_clientmsg.cpp - any bytes as the messages of a packet that a
 * connected client's channel accepted, through the client-message reader on
 * a level without a map. The first byte picks whether the client is signing
 * on or spawned; the slot is set up afresh before each input. No server
 * socket is open, so nothing leaves the process.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "../tests/unit/support/sv_query_support.cpp"
#include "com_state.h"
#include "cvar.h"
#include "net_encode.h"
#include "server.h"
#include "sv_signon.h"

static void NoCmdStart(const edict_t *, const struct usercmd_s *, unsigned int)
{
}
static void NoCmdEnd(const edict_t *)
{
}
static void NoMove(struct playermove_s *, qboolean)
{
}
static void NoEdict(edict_t *)
{
}

/* the sample game's delta descriptions: from the source tree named by
   ORVO_SOURCE_DIR, or the one the build tree of this binary sits in */
static FILE *OpenSampleTables(void)
{
	const char *rel = "/game/root/vudud/delta.lst";
	const char *source = getenv("ORVO_SOURCE_DIR");
	if (source)
		return fopen((std::string(source) + rel).c_str(), "rb");
	char exe[4096];
	const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (n <= 0)
		return NULL;
	exe[n] = '\0';
	std::string dir = exe;
	for (int up = 0; up < 3; up++) /* <source>/<build>/fuzz/<binary> */
		dir = dir.substr(0, dir.rfind('/'));
	return fopen((dir + rel).c_str(), "rb");
}

static void LoadSampleTables(void)
{
	FILE *f = OpenSampleTables();
	if (!f)
		__builtin_trap();
	std::string text;
	char chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
		text.append(chunk, n);
	fclose(f);
	char fatal[256];
	if (!Delta_ParseScript(&text[0], fatal, sizeof(fatal)))
		__builtin_trap();
	for (int i = 0; i < Delta_NumTables(); i++) /* as the level start leaves them */
		Delta_FindStructByIndex(i)->bInitialized = true;
	delta_init = true;
}

static void FuzzStart(void)
{
	static bool ready;
	if (ready)
		return;
	ready = true;
	SVQ_StartConsole();
	SVQ_StartLevel(2);
	LoadSampleTables();
	svgame.dllFuncs.pfnCmdStart = NoCmdStart;
	svgame.dllFuncs.pfnCmdEnd = NoCmdEnd;
	svgame.dllFuncs.pfnPM_Move = NoMove;
	svgame.dllFuncs.pfnClientCommand = NoEdict;
	svgame.dllFuncs.pfnClientPutInServer = NoEdict;
	svgame.dllFuncs.pfnClientKill = NoEdict;
	svs.baselines = (entity_state_t *)calloc(svgame.globals->maxEntities, sizeof(entity_state_t));
	svs.baselines[0].entityType = ENTITY_NORMAL; /* the world's, as the level start makes it */
	BF_InitExt(&sv.signon, "Signon", sv.signon_buf, sizeof(sv.signon_buf), -1);
	BF_InitExt(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf), -1);
	BF_InitExt(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf), -1);
	BF_InitExt(&sv.spectator_datagram, "Spectator Datagram", sv.spectator_buf, sizeof(sv.spectator_buf), -1);
	Cvar_Set("sv_allow_fragment", "0");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static byte packet[4096];

	FuzzStart();
	if (size < 1 || size - 1 > sizeof(packet))
		return 0;

	sv_client_t *cl = &svs.clients[0];
	memset(cl, 0, sizeof(*cl));
	netadr_t from = {};
	from.type = NA_IP;
	from.ip[0] = 127;
	from.ip[3] = 1;
	from.port = 27005;
	Netchan_Setup(NS_SERVER, &cl->netchan, from, 7);
	BF_InitExt(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf), -1);
	cl->state = (data[0] & 1) ? cs_spawned : cs_connected;
	cl->edict = svgame.edicts + 1;
	cl->edict->free = false;
	cl->maxpayload = 1400;
	cl->userid = 1;
	Q_strncpy(cl->name, "fuzz", sizeof(cl->name));
	Q_strncpy(cl->userinfo, "\\name\\fuzz", sizeof(cl->userinfo));
	com.realtime += 0.5;

	memcpy(packet, data + 1, size - 1);
	sizebuf_t msg;
	BF_InitExt(&msg, "Fuzz", packet, (int)(size - 1), -1);
	SV_ExecuteClientMessage(cl, &msg);
	BF_Clear(&sv.reliable_datagram);
	return 0;
}
