/*
 * sv_query.cpp - packets outside any client channel: the dispatcher, the
 * browser and master queries, the NAT-bypass request, and the budgets that
 * keep a sender (real or spoofed) from costing much. Every reply to an
 * unproven address takes a token from a per-address bucket and from one
 * bucket over all senders, so the server never amplifies traffic towards a
 * victim. The handshake lives in sv_client.cpp, the remote console in sv_rcon.cpp.
 */
#include "server.h"
#include "sv_game.h"
#include "cmd.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "gameinfo.h"
#include "infostring.h"
#include "net_buffer.h"
#include "net_master.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"
#include "random.h"
#include "system.h"

#include <string.h>

#define REPLY_SLOTS      4096 /* per-address reply buckets; addresses that share one share its budget */
#define BUDGET_SLOTS     1024 /* per-address packet counts of the current frame */
#define STATUS_SIZE      4096 /* the status text, terminator included */
#define NETINFO_PAYLOAD  8096
#define BADLINE_SHOWN    80 /* characters of a refused request that a log line shows */
#define LINES_PER_SECOND 10 /* console lines of one kind that senders cause, a second */

static convar_t *sv_query_rate;         /* replies a second per address; 0 no limit */
static convar_t *sv_query_burst;        /* replies an address may get at once */
static convar_t *sv_query_total;        /* replies a second over all addresses; 0 no limit */
static convar_t *sv_query_framepackets; /* connectionless packets per address and frame; 0 no limit */

typedef struct
{
	uint32_t ip;
	qboolean used;
	float tokens;
	double last;
} reply_bucket_t;

typedef struct
{
	uint32_t ip;
	uint32_t frame;
	int count;
} frame_budget_t;

typedef struct
{
	double window; /* com.realtime when the current second began */
	int shown, held;
} line_limit_t;

static line_limit_t s_badlines, s_acklines, s_peerlines;

static reply_bucket_t s_buckets[REPLY_SLOTS];
static reply_bucket_t s_total;
static frame_budget_t s_budget[BUDGET_SLOTS];
static byte s_hashkey[4]; /* spreads addresses over the slots unpredictably */

void SV_InitQueries(void)
{
	sv_query_rate = Cvar_Get("sv_query_rate", "10", 0, "connectionless replies a second to one address (0 = no limit)");
	sv_query_burst = Cvar_Get("sv_query_burst", "20", 0, "connectionless replies one address may get at once");
	sv_query_total = Cvar_Get("sv_query_total", "1000", 0, "connectionless replies a second to all addresses (0 = no limit)");
	Cvar_Get("sv_rcon_maxfailures", "8", 0, "failed remote console attempts a minute from one address before its further attempts wait (0 = no limit)");
	sv_query_framepackets = Cvar_Get("sv_query_framepackets", "64", 0, "connectionless packets one address may send in a frame (0 = no limit)");

	memset(s_buckets, 0, sizeof(s_buckets));
	memset(&s_total, 0, sizeof(s_total));
	memset(s_budget, 0, sizeof(s_budget));
	memset(&s_badlines, 0, sizeof(s_badlines));
	memset(&s_acklines, 0, sizeof(s_acklines));
	memset(&s_peerlines, 0, sizeof(s_peerlines));
	if (!COM_SecureRandomBytes(s_hashkey, sizeof(s_hashkey)))
		memset(s_hashkey, 0x5a, sizeof(s_hashkey));
}

static uint32_t SlotHash(uint32_t ip)
{
	uint32_t key;
	memcpy(&key, s_hashkey, sizeof(key));
	uint32_t h = (ip ^ key) * 0x9e3779b1u;
	h ^= h >> 15;
	h *= 0x85ebca77u;
	return h ^ (h >> 13);
}

/* refills by the time passed; true (and one token less) when a token is left */
static qboolean TakeToken(reply_bucket_t *b, float rate, float burst)
{
	if (!b->used)
	{
		b->used = true;
		b->tokens = burst;
	}
	else if (com.realtime > b->last)
	{
		b->tokens += (float)((com.realtime - b->last) * rate);
		if (b->tokens > burst)
			b->tokens = burst;
	}
	b->last = com.realtime;
	if (b->tokens < 1.0f)
		return false;
	b->tokens -= 1.0f;
	return true;
}

qboolean SV_ReplyAllowed(netadr_t to)
{
	if (to.type == NA_LOOPBACK)
		return true; /* in-process: nothing to amplify */

	const float rate = sv_query_rate ? sv_query_rate->value : 0.0f;
	const float total = sv_query_total ? sv_query_total->value : 0.0f;
	if (rate > 0.0f)
	{
		const float burst = sv_query_burst->value >= 1.0f ? sv_query_burst->value : 1.0f;
		reply_bucket_t *b = &s_buckets[SlotHash(to.ip4) % REPLY_SLOTS];
		b->ip = to.ip4;
		if (!TakeToken(b, rate, burst))
			return false;
	}
	if (total > 0.0f && !TakeToken(&s_total, total, total))
		return false;
	return true;
}

/* packets past an address's share of this frame are dropped before they are read */
static qboolean WithinFrameBudget(netadr_t from)
{
	const int budget = sv_query_framepackets ? sv_query_framepackets->integer : 0;
	if (budget <= 0 || from.type == NA_LOOPBACK)
		return true;

	frame_budget_t *b = &s_budget[SlotHash(from.ip4) % BUDGET_SLOTS];
	if (b->frame != com.framecount || b->ip != from.ip4)
	{
		b->ip = from.ip4;
		b->frame = com.framecount;
		b->count = 0;
	}
	return ++b->count <= budget;
}

/* a few lines a second over all senders; what is held back is counted afterwards */
static qboolean LineAllowed(line_limit_t *l, const char *what)
{
	if (com.realtime - l->window >= 1.0 || com.realtime < l->window)
	{
		if (l->held)
			MsgDev(D_ERROR, "%s: %i more not shown\n", what, l->held);
		l->window = com.realtime;
		l->shown = l->held = 0;
	}
	if (l->shown >= LINES_PER_SECOND)
	{
		l->held++;
		return false;
	}
	l->shown++;
	return true;
}

/* refusals of connects, failed remote commands and stray master packets: one budget */
qboolean SV_PeerLineAllowed(void)
{
	return LineAllowed(&s_peerlines, "connectionless refusals");
}

static void ReportBadPacket(netadr_t from, const char *line)
{
	char shown[BADLINE_SHOWN + 1];

	if (!LineAllowed(&s_badlines, "bad connectionless packet"))
		return;
	Q_strncpy(shown, line, sizeof(shown));
	const char *adr = NET_AdrToString(from);
	MsgDev(D_ERROR, "bad connectionless packet from %s:\n%s\n", adr ? adr : "unknown", shown);
}

/* --- counts and texts ------------------------------------------------------------- */

static qboolean InGame(const sv_client_t *cl)
{
	return cl->state == cs_connected || cl->state == cs_spawned;
}

void SV_GetPlayerCount(int *players, int *bots)
{
	int p = 0, b = 0;

	for (int i = 0; svs.clients && i < sv_maxclients->integer; i++)
	{
		if (!InGame(&svs.clients[i]))
			continue;
		if (svs.clients[i].fakeclient)
			b++;
		else
			p++;
	}
	if (players)
		*players = p;
	if (bots)
		*bots = b;
}

static int Frags(const sv_client_t *cl)
{
	return cl->edict ? (int)cl->edict->v.frags : 0;
}

static const char *GameFolder(void)
{
	return SI.GameInfo ? SI.GameInfo->gamefolder : "";
}

static const char *PasswordFlag(void)
{
	return sv_password->string[0] ? "1" : "0";
}

const char *SV_StatusString(void)
{
	static char status[STATUS_SIZE];
	char line[256];

	Q_strncpy(status, Cvar_Serverinfo(), sizeof(status));
	Q_strncat(status, "\n", sizeof(status));
	size_t used = strlen(status);

	for (int i = 0; svs.clients && i < sv_maxclients->integer; i++)
	{
		const sv_client_t *cl = &svs.clients[i];
		if (!InGame(cl))
			continue;
		const int len = Q_snprintf(line, sizeof(line), "%i %i \"%s\"\n", Frags(cl), (int)cl->ping, cl->name);
		if (len < 0 || used + (size_t)len >= sizeof(status))
			break;
		memcpy(status + used, line, (size_t)len + 1);
		used += (size_t)len;
	}
	return status;
}

/* --- the queries -------------------------------------------------------------------- */

static void SV_Status(netadr_t from)
{
	if (SV_ReplyAllowed(from))
		Netchan_OutOfBandPrint(NS_SERVER, from, "print\n%s", SV_StatusString());
}

/*
 * Appends "\key\value" to a fresh info string, under the rules of
 * Info_SetValueForKey (no separators, values under MAX_KV_SIZE, the whole
 * under size), without its search for an earlier key: every key here is new.
 */
static void AppendPair(char *info, size_t size, size_t *used, const char *key, const char *value)
{
	const size_t lk = strlen(key), lv = strlen(value);

	if (!lv || lv >= MAX_KV_SIZE || strpbrk(value, "\\\";"))
		return; /* as Info_SetValueForKey: an empty value is no pair, a bad one is refused */
	if (*used + lk + lv + 2 >= size)
		return;
	char *p = info + *used;
	*p++ = '\\';
	memcpy(p, key, lk);
	p += lk;
	*p++ = '\\';
	memcpy(p, value, lv + 1);
	*used += lk + lv + 2;
}

/* decimal text of n into buf (12 bytes hold any int): what "%i" gives, without the formatter */
static const char *IntText(char *buf, int n)
{
	char *p = buf + 11;
	unsigned int u = n < 0 ? 0u - (unsigned int)n : (unsigned int)n;

	*p = '\0';
	do
	{
		*--p = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (n < 0)
		*--p = '-';
	return p;
}

#define INFO_HEAD     "\xff\xff\xff\xffinfo\n"
#define INFO_HEAD_LEN (sizeof(INFO_HEAD) - 1)

static void SV_Info(netadr_t to, int protocol)
{
	/* the out-of-band header and "info\n" go before the pairs: the reply is sent as built */
	char reply[INFO_HEAD_LEN + MAX_INFO_STRING];
	char num[12];

	if (sv_maxclients->integer == 1 || !svs.initialized)
		return;
	if (!SV_ReplyAllowed(to))
		return;

	if (protocol != PROTOCOL_VERSION)
	{
		Netchan_OutOfBandPrint(NS_SERVER, to, "info\n%s^7: wrong version\n", hostname->string);
		return;
	}

	int players = 0;
	SV_GetPlayerCount(&players, NULL);
	memcpy(reply, INFO_HEAD, INFO_HEAD_LEN);
	char *info = reply + INFO_HEAD_LEN;
	const size_t size = MAX_INFO_STRING;
	info[0] = '\0';
	size_t used = 0;
	AppendPair(info, size, &used, "host", hostname->string);
	AppendPair(info, size, &used, "map", sv.name);
	AppendPair(info, size, &used, "dm", IntText(num, (int)svgame.globals->deathmatch));
	AppendPair(info, size, &used, "team", IntText(num, (int)svgame.globals->teamplay));
	AppendPair(info, size, &used, "coop", IntText(num, (int)svgame.globals->coop));
	AppendPair(info, size, &used, "numcl", IntText(num, players));
	AppendPair(info, size, &used, "maxcl", IntText(num, sv_maxclients->integer));
	AppendPair(info, size, &used, "gamedir", GameFolder());
	AppendPair(info, size, &used, "password", PasswordFlag());
	AppendPair(info, size, &used, "dedicated", "1");
	NET_SendPacket(NS_SERVER, INFO_HEAD_LEN + used, reply, to);
}

static void NetinfoPlayers(char *payload, size_t size)
{
	char entry[256];
	int listed = 0;

	payload[0] = '\0';
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		const sv_client_t *cl = &svs.clients[i];
		if (!InGame(cl))
			continue;
		Q_snprintf(entry, sizeof(entry), "%i\\%s\\%i\\%f\\", listed++, cl->name, Frags(cl), (float)(com.realtime - cl->lastconnect));
		Q_strncat(payload, entry, size);
	}
}

static void NetinfoServer(char *payload, size_t size)
{
	int players = 0, bots = 0;

	SV_GetPlayerCount(&players, &bots);
	payload[0] = '\0';
	Info_SetValueForKey(payload, "hostname", hostname->string, size);
	Info_SetValueForKey(payload, "gamedir", GameFolder(), size);
	Info_SetValueForKey(payload, "current", va("%i", players + bots), size);
	Info_SetValueForKey(payload, "max", va("%i", sv_maxclients->integer), size);
	Info_SetValueForKey(payload, "map", sv.name, size);
	Info_SetValueForKey(payload, "password", PasswordFlag(), size);
}

static void SV_BuildNetAnswer(netadr_t from)
{
	char payload[NETINFO_PAYLOAD], text[NETINFO_PAYLOAD + 64];

	if (sv_maxclients->integer == 1 || !svs.initialized)
		return;
	if (!public_server->value && !NET_IsLanAddress(from))
		return;

	const int protocol = Q_atoi(Cmd_Argv(1));
	const int context = Q_atoi(Cmd_Argv(2));
	const int type = Q_atoi(Cmd_Argv(3));
	if (protocol != PROTOCOL_VERSION || type < 1 || type > 4)
		return;
	if (!SV_ReplyAllowed(from))
		return;

	if (type == 1)
	{
		Netchan_OutOfBandPrint(NS_SERVER, from, "netinfo %i %i\n", context, 1);
		return;
	}
	if (type == 2)
		Q_strncpy(payload, Cvar_Serverinfo(), sizeof(payload));
	else if (type == 3)
		NetinfoPlayers(payload, sizeof(payload));
	else
		NetinfoServer(payload, sizeof(payload));

	/* sent as it stands: a '%' in a player's name is no format */
	Q_snprintf(text, sizeof(text), "netinfo %i %i %s\n", context, type, payload);
	Netchan_OutOfBandPrint(NS_SERVER, from, "%s", text);
}

static void SV_TSourceEngineQuery(netadr_t from)
{
	byte data[1024];
	sizebuf_t buf;
	int players = 0, bots = 0;

	if (!SV_ReplyAllowed(from))
		return;

	SV_GetPlayerCount(&players, &bots);
	BF_InitExt(&buf, "TSourceEngineQuery", data, sizeof(data), -1);
	BF_WriteLong(&buf, -1);
	BF_WriteByte(&buf, 'I');
	BF_WriteByte(&buf, PROTOCOL_VERSION);
	BF_WriteString(&buf, hostname->string);
	BF_WriteString(&buf, sv.name);
	BF_WriteString(&buf, GameFolder());
	BF_WriteString(&buf, svgame.dllFuncs.pfnGetGameDescription());
	BF_WriteShort(&buf, 0);
	BF_WriteByte(&buf, players);
	BF_WriteByte(&buf, sv_maxclients->integer);
	BF_WriteByte(&buf, bots);
	BF_WriteByte(&buf, 'd');
	BF_WriteByte(&buf, 'l');
	BF_WriteByte(&buf, sv_password->string[0] ? 1 : 0);
	BF_WriteByte(&buf, 0);
	if (!BF_CheckOverflow(&buf))
		NET_SendPacket(NS_SERVER, BF_GetNumBytesWritten(&buf), BF_GetData(&buf), from);
}

static void SV_AddToMaster(netadr_t from, sizebuf_t *msg)
{
	uint32_t heartbeat_challenge = 0;
	double heartbeat_time = 0.0;
	char text[4096];

	if (!NET_GetMaster(from, &heartbeat_challenge, &heartbeat_time))
	{
		const char *adr = NET_AdrToString(from);
		if (SV_PeerLineAllowed())
			MsgDev(D_ERROR, "Unexpected master server packet from %s\n", adr ? adr : "unknown");
		return;
	}
	if (com.realtime > heartbeat_time + Cvar_VariableValue("sv_master_response_timeout"))
	{
		MsgDev(D_ERROR, "unexpected master server info query packet (too late? try increasing sv_master_response_timeout value)\n");
		return;
	}

	const uint32_t challenge = (uint32_t)BF_ReadLong(msg);
	const uint32_t echoed = (uint32_t)BF_ReadLong(msg);
	if (BF_CheckOverflow(msg) || echoed != heartbeat_challenge)
	{
		MsgDev(D_ERROR, "unexpected master server info query packet (wrong challenge!)\n");
		return;
	}

	int players = 0, bots = 0;
	SV_GetPlayerCount(&players, &bots);
	Q_strncpy(text, "0\n", sizeof(text));
	const struct
	{
		const char *key, *value;
	} pairs[] = {
		{ "protocol", va("%i", PROTOCOL_VERSION) },
		{ "challenge", va("%u", challenge) },
		{ "players", va("%i", players) },
		{ "max", sv_maxclients->string },
		{ "bots", va("%i", bots) },
		{ "gamedir", GameFolder() },
		{ "map", sv.name },
		{ "type", "d" },
		{ "password", PasswordFlag() },
		{ "os", "l" },
		{ "secure", "0" },
		{ "lan", "0" },
		{ "version", "0.19.4" },
		{ "region", "255" },
		{ "product", GameFolder() },
		{ "nat", sv_nat->string },
	};
	for (size_t i = 0; i < sizeof(pairs) / sizeof(pairs[0]); i++)
		Info_SetValueForKey(text, pairs[i].key, pairs[i].value, sizeof(text));
	NET_SendPacket(NS_SERVER, strlen(text), text, from);
}

/* dotted digits with an optional port: never a name to look up */
static qboolean NumericAddress(const char *s)
{
	int dots = 0, colons = 0;

	if (!s[0])
		return false;
	for (const char *c = s; *c; c++)
	{
		if (*c == '.' && !colons)
			dots++;
		else if (*c == ':')
			colons++;
		else if (*c < '0' || *c > '9')
			return false;
	}
	return dots == 3 && colons <= 1;
}

static void SV_NatBypass(void)
{
	netadr_t to;

	if (!sv_nat->value || !NumericAddress(Cmd_Argv(1)))
		return;
	if (NET_StringToAdr(Cmd_Argv(1), &to) && !NET_IsLanAddress(to))
		SV_Info(to, PROTOCOL_VERSION); /* counted against the named address */
}

static void SV_Ack(netadr_t from)
{
	/* a console line per sender would be a flood of its own */
	const char *adr = NET_AdrToString(from);
	if (LineAllowed(&s_acklines, "ping"))
		Msg("ping %s\n", adr ? adr : "unknown");
}

/* --- the dispatcher --------------------------------------------------------------------- */

void SV_ConnectionlessPacket(netadr_t from, sizebuf_t *msg)
{
	char line[BF_MAX_STRING];

	if (SV_CheckIP(&from) || !WithinFrameBudget(from))
		return;

	BF_SeekToBit(msg, 0);
	BF_ReadLong(msg); /* the -1 header */
	Q_strncpy(line, BF_ReadStringExt(msg, true), sizeof(line));
	Cmd_TokenizeString(line);

	const char *c = Cmd_Argv(0);
	if (Sys_DeveloperLevel() >= D_NOTE) /* the address text is not made for a line nobody sees */
	{
		const char *adr = NET_AdrToString(from);
		MsgDev(D_NOTE, "SV_ConnectionlessPacket: %s : %.*s\n", adr ? adr : "unknown", BADLINE_SHOWN, c);
	}

	if (sv_lan->value && !NET_IsLanAddress(from))
		return;

	/* before the first map only the remote console answers */
	if (!svs.initialized)
	{
		if (!strcmp(c, "rcon"))
			SV_RemoteCommand(from, msg);
		return;
	}

	if (!strcmp(c, "ping"))
	{
		if (SV_ReplyAllowed(from))
			Netchan_OutOfBandPrint(NS_SERVER, from, "ack");
	}
	else if (!strcmp(c, "ack"))
		SV_Ack(from);
	else if (!strcmp(c, "status"))
		SV_Status(from);
	else if (!strcmp(c, "info"))
		SV_Info(from, Q_atoi(Cmd_Argv(1)));
	else if (!strcmp(c, "getchallenge"))
		SV_GetChallenge(from);
	else if (!strcmp(c, "connect"))
		SV_DirectConnect(from);
	else if (!strcmp(c, "rcon"))
		SV_RemoteCommand(from, msg);
	else if (!strcmp(c, "netinfo"))
		SV_BuildNetAnswer(from);
	else if (!strcmp(c, "s"))
		SV_AddToMaster(from, msg);
	else if (!strcmp(c, "TSource"))
		SV_TSourceEngineQuery(from);
	else if (!strcmp(c, "c"))
		SV_NatBypass();
	else if (!strcmp(c, "i"))
	{
		if (SV_ReplyAllowed(from))
			Netchan_OutOfBandPrint(NS_SERVER, from, "j");
	}
	else
	{
		char response[4096];
		int size = sizeof(response);

		if (svgame.dllFuncs.pfnConnectionlessPacket(&from, line, response, &size))
		{
			if (size > (int)sizeof(response))
				size = sizeof(response); /* the library cannot make the server read past its buffer */
			if (size > 0 && SV_ReplyAllowed(from))
				Netchan_OutOfBand(NS_SERVER, from, size, (byte *)response);
		}
		else
			ReportBadPacket(from, line);
	}
}
