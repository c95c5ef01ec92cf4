/*
 * net_master.cpp - the master-server list ("orvocomm.lst", "addmaster",
 * "clearmasters", "listmasters"), the heartbeats of a public server and the
 * farewell at shutdown. Every name goes through the polled resolver, so a
 * frame never waits for one; only the farewell waits, and only so long.
 */
#include "net_master.h"
#include "com_state.h"
#include "crtlib.h"
#include "com_parse.h"
#include "cmd.h"
#include "filesystem.h"
#include "net_buffer.h"
#include "orvo_limits.h"
#include "random.h"
#include "system.h"
#include "zone.h"

#include <string.h>

#define MASTER_LIST_FILE     "orvocomm.lst"
#define MASTER_DUE_NOW       -99999.0
#define MASTER_INTERVAL      300.0 /* seconds between heartbeats */
#define MASTER_INTERVAL_NAT  60.0  /* a NAT mapping on the way would expire sooner */
#define MASTER_HEARTBEAT_LEN 16    /* the heartbeat itself is 6 bytes */

/* the built-in entries: reserved names until real master servers exist */
static const char *const default_masters[] = {
	"ms1.orvond.example:27010",
	"ms2.orvond.example:27010",
};

masterlist_t ml;

static int server_int(int (*hook)(void))
{
	return hook ? hook() : 0;
}

/* the one rule for talking to masters at all */
static qboolean NET_MastersWanted(void)
{
	return server_int(net_serverhooks.public_server) != 0 && server_int(net_serverhooks.maxclients) != 1 && server_int(net_serverhooks.lan) != 1;
}

static qboolean NET_VerboseHeartbeats(void)
{
	return net_serverhooks.verbose_heartbeats && net_serverhooks.verbose_heartbeats() != 0.0f;
}

void NET_AddMaster(const char *addr, qboolean save)
{
	master_t **tail = &ml.list;

	for (master_t *m = ml.list; m; m = m->next)
	{
		if (!Q_strcmp(m->address, addr))
			return;
		tail = &m->next;
	}

	master_t *m = (master_t *)Mem_Alloc(com.mempool, sizeof(*m));
	memset(m, 0, sizeof(*m));
	Q_strncpy(m->address, addr, sizeof(m->address));
	m->save = save;
	*tail = m;
}

void NET_ClearMasters(void)
{
	while (ml.list)
	{
		master_t *next = ml.list->next;
		Mem_Free(ml.list);
		ml.list = next;
	}
}

void NET_LoadMasters(void)
{
	fs_offset_t size = 0;
	byte *file = FS_LoadFileTrusted(MASTER_LIST_FILE, &size, true);

	if (!file)
	{
		MsgDev(D_INFO, "Cannot load " MASTER_LIST_FILE "\n");
		return;
	}

	/* a copy that surely ends in a zero byte, whatever the file held */
	char *text = (char *)Mem_Alloc(com.mempool, (size_t)size + 1);
	memcpy(text, file, (size_t)size);
	text[size] = '\0';
	Mem_Free(file);

	char token[MASTER_ADDRESS_LEN];
	char *data = text;
	while ((data = COM_ParseFile(data, token, sizeof(token))) != NULL)
	{
		if (Q_strcmp(token, "master"))
			continue;
		/* "master" as the last token adds an empty address, which never resolves */
		data = COM_ParseFile(data, token, sizeof(token));
		NET_AddMaster(token, true);
		if (!data)
			break;
	}

	Mem_Free(text);
	ml.modified = false;
}

void NET_SaveMasters(void)
{
	if (!ml.modified)
	{
		MsgDev(D_NOTE, "Master server list not changed\n");
		return;
	}

	file_t *f = FS_Open(MASTER_LIST_FILE, "w", true);
	if (!f)
	{
		MsgDev(D_ERROR, "Couldn't write " MASTER_LIST_FILE "\n");
		return;
	}

	for (master_t *m = ml.list; m; m = m->next)
	{
		if (m->save)
			FS_Printf(f, "master %s\n", m->address);
	}
	FS_Close(f);
}

int NET_GetMasterHostByName(master_t *m)
{
	int res = NET_StringToAdrNB(m->address, &m->adr);

	if (res == 0)
	{
		m->adr.type = NA_UNUSED;
		MsgDev(D_INFO, "Can't resolve adr: %s\n", m->address);
	}
	return res;
}

static void NET_SendHeartbeat(master_t *m)
{
	byte data[MASTER_HEARTBEAT_LEN];
	sizebuf_t msg;

	m->last_heartbeat = com.realtime;
	m->heartbeat_challenge = (uint32_t)Com_RandomLong(0, 0x7fffffff);

	MSG_Init(&msg, "Master Join", data, sizeof(data));
	MSG_WriteByte(&msg, 'q');
	MSG_WriteByte(&msg, 0xFF);
	MSG_WriteLong(&msg, (int)m->heartbeat_challenge);
	NET_SendPacket(NS_SERVER, (size_t)MSG_GetNumBytesWritten(&msg), MSG_GetData(&msg), m->adr);

	if (NET_VerboseHeartbeats())
		MsgDev(D_NOTE, "sent heartbeat to %s (%s, 0x%x)\n", m->address, NET_AdrToString(m->adr), m->heartbeat_challenge);
}

void NET_MasterHeartbeat(void)
{
	if (!NET_MastersWanted())
		return;

	const double interval = server_int(net_serverhooks.nat) != 0 ? MASTER_INTERVAL_NAT : MASTER_INTERVAL;

	for (master_t *m = ml.list; m; m = m->next)
	{
		if (com.realtime - m->last_heartbeat < interval)
			continue;

		switch (NET_GetMasterHostByName(m))
		{
		case 1:
			NET_SendHeartbeat(m);
			break;
		case 2:
			m->last_heartbeat = MASTER_DUE_NOW; /* asked again next frame */
			if (NET_VerboseHeartbeats())
				MsgDev(D_NOTE, "delay heartbeat to next frame until %s resolves\n", m->address);
			break;
		default:
			m->last_heartbeat = com.realtime; /* a failed name waits a full interval */
			break;
		}
	}
}

void NET_ForceHeartbeat(void)
{
	for (master_t *m = ml.list; m; m = m->next)
		m->last_heartbeat = MASTER_DUE_NOW;
}

qboolean NET_SendToMasters(netsrc_t sock, size_t len, const void *data)
{
	qboolean wait = false;

	if (!ml.list)
		return false;

	for (master_t *m = ml.list; m; m = m->next)
	{
		if (m->sent)
			continue;

		switch (NET_GetMasterHostByName(m))
		{
		case 1:
			m->sent = true;
			NET_SendPacket(sock, len, data, m->adr);
			break;
		case 2:
			wait = true;
			break;
		default:
			m->sent = true; /* given up */
			break;
		}
	}

	if (wait)
		return true;

	for (master_t *m = ml.list; m; m = m->next)
		m->sent = false;
	return false;
}

/*
 * Each master that resolves gets the farewell exactly once. A name still
 * being looked up holds the shutdown, but no longer than
 * MASTER_FAREWELL_TIME: a dead resolver must not keep the process alive.
 */
void NET_MasterShutdown(void)
{
	NET_Config(true, false);

	const double deadline = Sys_DoubleTime() + MASTER_FAREWELL_TIME;
	while (NET_SendToMasters(NS_SERVER, 2, "b\n"))
	{
		if (Sys_DoubleTime() >= deadline)
		{
			MsgDev(D_WARN, "NET_MasterShutdown: gave up on master servers still resolving\n");
			for (master_t *m = ml.list; m; m = m->next)
				m->sent = false;
			return;
		}
		Sys_Sleep(10);
	}
}

master_t *NET_GetMasterFromAdr(netadr_t from)
{
	for (master_t *m = ml.list; m; m = m->next)
	{
		if (NET_CompareAdr(m->adr, from))
			return m;
	}
	return NULL;
}

qboolean NET_IsFromMasters(netadr_t from)
{
	return NET_GetMasterFromAdr(from) != NULL;
}

qboolean NET_GetMaster(netadr_t from, uint32_t *challenge, double *last_heartbeat)
{
	master_t *m = NET_GetMasterFromAdr(from);

	if (!m)
		return false;
	*challenge = m->heartbeat_challenge;
	*last_heartbeat = m->last_heartbeat;
	return true;
}

void NET_AddMaster_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: addmaster <address>\n");
		return;
	}
	NET_AddMaster(Cmd_Argv(1), true);
	ml.modified = true; /* also when the address was listed already */
}

void NET_ClearMasters_f(void)
{
	NET_ClearMasters();
}

void NET_ListMasters_f(void)
{
	int i = 1;

	Msg("Master servers\n=============\n");
	for (master_t *m = ml.list; m; m = m->next, i++)
		Msg("%d\t%s\n", i, m->address);
}

void NET_InitMasters(void)
{
	Cmd_AddRestrictedCommand("addmaster", NET_AddMaster_f, "add address to masterserver list");
	Cmd_AddRestrictedCommand("clearmasters", NET_ClearMasters_f, "clear masterserver list");
	Cmd_AddCommand("listmasters", NET_ListMasters_f, "list masterservers");

	/* the host pool of an earlier instance is gone, and its entries with it */
	ml.list = NULL;
	ml.modified = false;

	for (size_t i = 0; i < sizeof(default_masters) / sizeof(default_masters[0]); i++)
		NET_AddMaster(default_masters[i], false);
	NET_LoadMasters();
}
