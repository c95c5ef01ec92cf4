/*
 * sv_query_support.cpp - the level without a map behind the connectionless
 * intake's tests, fuzzer and benchmark. The stand-in library answers from
 * svq_lib; the slots, edicts and globals are freed by SVQ_StopLevel.
 */
#include "sv_query_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server.h"
#include "sv_game.h"
#include "base_cmd.h"
#include "cmd.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "gameinfo.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "system.h"
#include "zone.h"

// Builds an active server level by hand and feeds single datagrams to the server's connectionless
// handler. The library callbacks take their answers from svq_lib and count connects and
// disconnects there; SVQ_StartLevel clears it, so answers are set after that call. A console must
// exist first, from SVQ_StartConsole or the caller, and SVQ_StopLevel ends the level. Packets go
// in through SVQ_Deliver without crossing a socket, while SVQ_Read takes what reaches a client's
// own socket.
svq_library_t svq_lib;

static globalvars_t svq_globals;
static gameinfo_t svq_game;

static int Lib_ConnectionlessPacket(const netadr_t *from, const char *args, char *response, int *size)
{
	(void)from;
	(void)args;
	// *size comes in as the room in response and limits the copy; no terminator is added. It goes
	// out as packet_size whatever was copied, so a 5-byte reply with packet_size 9 reports 9.
	if (svq_lib.packet_reply)
		memcpy(response, svq_lib.packet_reply, strlen(svq_lib.packet_reply) < (size_t)*size ? strlen(svq_lib.packet_reply) : (size_t)*size);
	*size = svq_lib.packet_size;
	return svq_lib.packet_result;
}

static qboolean Lib_ClientConnect(edict_t *ent, const char *name, const char *address, char reason[MAX_REJECT_REASON])
{
	(void)ent;
	(void)name;
	(void)address;
	svq_lib.connects++;
	if (svq_lib.reject_reason)
		strncpy(reason, svq_lib.reject_reason, MAX_REJECT_REASON); /* no terminator when it fills the buffer */
	return svq_lib.connect_result;
}

static void Lib_ClientDisconnect(edict_t *ent)
{
	(void)ent;
	svq_lib.disconnects++;
}

static void Lib_ClientUserInfoChanged(edict_t *ent, char *info)
{
	(void)ent;
	(void)info;
}

static const char *Lib_GetGameDescription(void)
{
	return "Vudud";
}

void SVQ_StartConsole(void)
{
	com.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("developer", "0", 0, "");
	Cvar_Get("host_serverstate", "0", CVAR_INIT, "");
	Cvar_Get("rcon_password", "", CVAR_PROTECTED, "");
}

void SVQ_StartLevel(int maxclients)
{
	// Zero means no reply, no reject reason and no calls counted. Only connect_result starts as
	// true, so the library accepts connections until the caller says otherwise.
	memset(&svq_lib, 0, sizeof(svq_lib));
	svq_lib.connect_result = true;
	memset(&svq_game, 0, sizeof(svq_game));
	Q_strncpy(svq_game.gamefolder, "vudud", sizeof(svq_game.gamefolder));
	svq_game.max_edicts = 64;
	SI.GameInfo = &svq_game;

	memset(&sv, 0, sizeof(sv));
	memset(&svs, 0, sizeof(svs));
	SV_Init();
	NET_Init();
	Netchan_Init();
	Cvar_FullSet("maxplayers", va("%i", maxclients), CVAR_SERVERNOTIFY | CVAR_LATCH);
	Cvar_Set("hostname", "orvotest");
	rcon_password = Cvar_Get("rcon_password", "", CVAR_PROTECTED, "remote connect password"); /* the host's own */

	memset(&svq_globals, 0, sizeof(svq_globals));
	svq_globals.maxEntities = svq_game.max_edicts;
	svq_globals.maxClients = maxclients;
	svq_globals.deathmatch = 1.0f;
	svgame.globals = &svq_globals;
	svgame.edicts = (edict_t *)calloc(svq_game.max_edicts, sizeof(edict_t));
	// Covers edict 0 and one edict per client slot: with 8 clients, 9 of the 64 allocated edicts
	// count as in use. maxclients therefore has to stay below 64.
	svgame.numEntities = maxclients + 1;
	svgame.dllFuncs.pfnConnectionlessPacket = Lib_ConnectionlessPacket;
	svgame.dllFuncs.pfnClientConnect = Lib_ClientConnect;
	svgame.dllFuncs.pfnClientDisconnect = Lib_ClientDisconnect;
	svgame.dllFuncs.pfnClientUserInfoChanged = Lib_ClientUserInfoChanged;
	svgame.dllFuncs.pfnGetGameDescription = Lib_GetGameDescription;

	svs.clients = (sv_client_t *)calloc(maxclients, sizeof(sv_client_t));
	svs.initialized = true;
	sv.state = ss_active;
	Q_strncpy(sv.name, "box", sizeof(sv.name));
	BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
	com.realtime = 100.0;
}

void SVQ_StopLevel(void)
{
	// The frames go back through Mem_Free, and must do so before the client array that points at
	// them is freed. The array itself came from calloc, hence the plain free below. Without a
	// client array the loop does nothing.
	for (int i = 0; svs.clients && i < svq_globals.maxClients; i++)
		if (svs.clients[i].frames)
			Mem_Free(svs.clients[i].frames);
	free(svs.clients);
	free(svgame.edicts);
	memset(&svs, 0, sizeof(svs));
	memset(&sv, 0, sizeof(sv));
	memset(&svgame, 0, sizeof(svgame));
	NET_Shutdown();
	SI.GameInfo = NULL;
}

bool SVQ_OpenServerSocket(void)
{
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", "0");
	NET_Config(true, true);
	// Port 0 was asked for, so a nonzero port in net_local shows that the number picked by the
	// system has been filled in.
	return net_local.type == NA_IP && net_local.port != 0;
}

bool SVQ_OpenClient(svq_client_t *c)
{
	struct sockaddr_in sa;
	socklen_t len = sizeof(sa);

	memset(c, 0, sizeof(*c));
	c->fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (c->fd < 0)
		return false;
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// sin_port is still 0, so bind picks a free port and getsockname writes it back into sa.
	// Address and port are then copied to adr in network byte order, with no conversion.
	if (bind(c->fd, (struct sockaddr *)&sa, sizeof(sa)) != 0 || getsockname(c->fd, (struct sockaddr *)&sa, &len) != 0)
	{
		close(c->fd);
		c->fd = -1;
		return false;
	}
	c->adr.type = NA_IP;
	c->adr.ip4 = sa.sin_addr.s_addr;
	c->adr.port = sa.sin_port;
	return true;
}

void SVQ_CloseClient(svq_client_t *c)
{
	if (c->fd >= 0)
		close(c->fd);
	c->fd = -1;
}

void SVQ_Deliver(netadr_t from, const void *data, size_t length)
{
	// Input beyond NET_MAX_MESSAGE is cut off before the copy. The buffer, net_from and
	// net_message are globals that each delivery overwrites.
	if (length > NET_MAX_MESSAGE)
		length = NET_MAX_MESSAGE;
	memcpy(net_message_buffer, data, length);
	net_from = from;
	BF_InitExt(&net_message, "ClientPacket", net_message_buffer, (int)length, -1);
	SV_ConnectionlessPacket(net_from, &net_message);
}

void SVQ_DeliverText(netadr_t from, const char *text)
{
	byte packet[4096];
	size_t n = strlen(text);

	// The four 0xFF bytes leave 4092 of the 4096 for text; longer text is cut there. The string's
	// terminator is not sent.
	if (n > sizeof(packet) - 4)
		n = sizeof(packet) - 4;
	memset(packet, 0xff, 4);
	memcpy(packet + 4, text, n);
	SVQ_Deliver(from, packet, n + 4);
}

int SVQ_Read(svq_client_t *c, byte *buf, int size, int wait_ms)
{
	/* a datagram already waiting costs one call, not two */
	ssize_t got = recv(c->fd, buf, (size_t)size, MSG_DONTWAIT);
	// 0 is a real result, an empty datagram, so only a negative value means that nothing was
	// waiting.
	if (got >= 0)
		return (int)got;

	struct pollfd p = { c->fd, POLLIN, 0 };
	// Sleeps until a datagram arrives or wait_ms runs out; 0 does not wait and a negative value
	// waits without limit. An interrupted or failed poll also ends as -1.
	if (poll(&p, 1, wait_ms) <= 0)
		return -1;
	got = recv(c->fd, buf, (size_t)size, MSG_DONTWAIT);
	return got < 0 ? -1 : (int)got;
}
