/*
 * fuzz_sv_connectionless.cpp - any bytes after the four 0xFF of a
 * connectionless packet, through the server's dispatcher on a level without
 * a map. The first byte picks the sender (loopback or 127.0.0.1) and whether
 * a frame and some time pass first; the slots are emptied before each input.
 * No server socket is open, so no reply leaves the process; with no
 * "rcon_password" no remote command ever runs.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "../tests/unit/support/sv_query_support.cpp"
#include "com_state.h"
#include "cvar.h"
#include "server.h"

static void FuzzStart(void)
{
	static bool ready;
	if (ready)
		return;
	ready = true;
	SVQ_StartConsole();
	SVQ_StartLevel(4);
	Cvar_Set("sv_query_rate", "0");
	Cvar_Set("sv_query_total", "0");
	Cvar_Set("sv_nat", "1");
	Cvar_Set("public", "1");
	Cvar_Set("sv_reconnect_limit", "0");
	Cvar_Set("sv_rcon_maxfailures", "0");
}

static void EmptySlots(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
		SV_CleanupClient(&svs.clients[i], true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static byte packet[4096];

	FuzzStart();
	if (size < 1)
		return 0;

	const uint8_t mode = data[0];
	netadr_t from = {};
	if (mode & 1)
		from.type = NA_LOOPBACK;
	else
	{
		from.type = NA_IP;
		from.ip[0] = 127;
		from.ip[3] = 1;
		from.port = (uint16_t)(27005 + (mode >> 4));
	}
	if (mode & 2)
		com.framecount++;
	if (mode & 4)
		com.realtime += 31.0; /* across a challenge rotation */
	svq_lib.packet_result = (mode >> 3) & 1;
	svq_lib.packet_reply = "reply";
	svq_lib.packet_size = (mode & 0x40) ? 100000 : 5;

	size_t n = size - 1;
	if (n > sizeof(packet) - 4)
		n = sizeof(packet) - 4;
	memset(packet, 0xff, 4);
	memcpy(packet + 4, data + 1, n);
	SVQ_Deliver(from, packet, n + 4);
	EmptySlots();
	return 0;
}
