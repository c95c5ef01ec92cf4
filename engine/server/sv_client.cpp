/*
 * sv_client.cpp - the connect handshake ("getchallenge", "connect"), bots, and
 * the life of a client slot until it is dropped. Challenges are a keyed hash of
 * the sender's address and port under a secret that rotates: nothing is stored
 * per address, so no flood of spoofed requests can fill a table or push out a
 * real client's challenge. The sign-on that follows lives elsewhere.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_custom.h"
#include "cmd.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "client_id.h"
#include "infostring.h"
#include "net_buffer.h"
#include "net_master.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"
#include "random.h"
#include "system.h"
#include "zone.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// Admits remote players and bots into client slots and takes them out again. A remote player first
// obtains a challenge, which SV_DirectConnect later recomputes instead of looking up; after its
// checks it picks a slot and FillSlot resets and fills it. A bot goes through SV_FakeConnect,
// which asks the library at once and skips the network channel. SV_CleanupClient is the common
// reset, used before a slot is filled, after a refused bot and on a drop. The admission flags
// record which slots the library accepted, so that it hears of the end of a connection that is
// replaced.
#define CHALLENGE_PERIOD 30.0 /* seconds a secret is current; it is accepted one more period after */
#define REFUSAL_SIZE     512  /* one refusal text, terminator included */

typedef struct
{
	byte key[2][16]; /* [0] current, [1] previous */
	double made;     /* com.realtime when key[0] was made */
	// False in the zeroed static object, which makes the first RotateSecrets call create both
	// keys.
	qboolean ready;
} challenge_secret_t;

static challenge_secret_t s_secret;
// Shared by players and bots and raised on each use, so a slot's next occupant gets a different id
// from its last one.
static int g_userid = 1;
// Set from the library's answer in SV_ClientConnect and cleared by SV_CleanupClient. A reconnect
// reads it to decide whether the library must be told that the old connection ended.
static qboolean s_admitted[MAX_SV_CLIENTS]; /* pfnClientConnect let this slot's connection in */

/* --- challenges -------------------------------------------------------------- */

static uint64_t rotl64(uint64_t x, int b)
{
	// Valid for b from 1 to 63; with 0 the right shift would be by 64, which is undefined.
	return (x << b) | (x >> (64 - b));
}

// Updates its four arguments in place and evaluates them repeatedly, so pass plain variables. The
// do/while wrapper makes it one statement, usable as an unbraced loop body.
#define SIPROUND(v0, v1, v2, v3) \
	do                           \
	{                            \
		v0 += v1;                \
		v1 = rotl64(v1, 13);     \
		v1 ^= v0;                \
		v0 = rotl64(v0, 32);     \
		v2 += v3;                \
		v3 = rotl64(v3, 16);     \
		v3 ^= v2;                \
		v0 += v3;                \
		v3 = rotl64(v3, 21);     \
		v3 ^= v0;                \
		v2 += v1;                \
		v1 = rotl64(v1, 17);     \
		v1 ^= v2;                \
		v2 = rotl64(v2, 32);     \
	} while (0)

/* SipHash-2-4 of one 8-byte message: a keyed function nobody can predict without the key */
static uint64_t SipHash8(const byte key[16], uint64_t m)
{
	uint64_t k0 = 0, k1 = 0;
	// Loads both key halves as little-endian whatever the host's byte order: walking down from
	// byte 7 leaves key[0] lowest. Bytes 01 02 followed by zeros give 0x0201.
	for (int i = 7; i >= 0; i--)
	{
		k0 = (k0 << 8) | key[i];
		k1 = (k1 << 8) | key[8 + i];
	}
	uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
	uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
	// SipHash's closing block carries the message length in its top byte. The rest stays zero
	// because an 8-byte message leaves no tail.
	const uint64_t last = (uint64_t)8 << 56;

	// Each block is mixed into v3 before its two rounds and into v0 after them. That order is part
	// of the algorithm.
	v3 ^= m;
	SIPROUND(v0, v1, v2, v3);
	SIPROUND(v0, v1, v2, v3);
	v0 ^= m;
	v3 ^= last;
	SIPROUND(v0, v1, v2, v3);
	SIPROUND(v0, v1, v2, v3);
	v0 ^= last;
	v2 ^= 0xff;
	for (int i = 0; i < 4; i++)
		SIPROUND(v0, v1, v2, v3);
	return v0 ^ v1 ^ v2 ^ v3;
}

static void NewSecret(byte key[16])
{
	if (COM_SecureRandomBytes(key, 16))
		return;
	/* no kernel randomness: the challenges are then only as good as these */
	MsgDev(D_ERROR, "SV_GetChallenge: no random bytes from the kernel\n");
	// Fills the whole key again, so nothing depends on what the failed call left in it.
	for (int i = 0; i < 16; i++)
		key[i] = (byte)Com_RandomLong(0, 255);
}

// No timer drives this; it runs when a challenge is issued or checked. For a key made at second
// 100, a call at 129 changes nothing, one at 130 moves it to previous, and one at 160 with no call
// in between replaces both.
static void RotateSecrets(void)
{
	const double age = com.realtime - s_secret.made;

	// After two idle periods the current key is itself too old to serve as previous, so both are
	// replaced. A negative age means the clock went back and the stored time is useless.
	if (!s_secret.ready || age < 0.0 || age >= 2.0 * CHALLENGE_PERIOD)
	{
		NewSecret(s_secret.key[0]);
		NewSecret(s_secret.key[1]);
		s_secret.made = com.realtime;
		s_secret.ready = true;
	}
	else if (age >= CHALLENGE_PERIOD)
	{
		// The copy must come before the new key is made, or challenges just handed out would fail
		// at once.
		memcpy(s_secret.key[1], s_secret.key[0], 16);
		NewSecret(s_secret.key[0]);
		s_secret.made = com.realtime;
	}
}

static uint64_t AddressWord(netadr_t adr)
{
	// The address fills the low 32 bits, the port starts at bit 32 and the type at bit 48. As the
	// port is included, a challenge fetched from one port does not fit a connect from another.
	return ((uint64_t)adr.type << 48) | ((uint64_t)adr.port << 32) | adr.ip4;
}

/* a non-negative 31-bit number bound to the address and port */
static int ChallengeFor(int generation, netadr_t adr)
{
	// Dropping the top bit keeps the value non-negative, so it survives being printed with %i and
	// read back with Q_atoi.
	return (int)(SipHash8(s_secret.key[generation], AddressWord(adr)) & 0x7fffffff);
}

/* which secret the challenge was made with: 0 the current one, 1 the previous, -1 neither */
static int ChallengeGeneration(netadr_t adr, int challenge)
{
	// Rotating first retires expired keys before they are compared. A challenge issued 29 seconds
	// into a key's life therefore still matches as generation 1 after the next rotation.
	RotateSecrets();
	for (int g = 0; g < 2; g++)
		if (ChallengeFor(g, adr) == challenge)
			return g;
	return -1;
}

void SV_GetChallenge(netadr_t from)
{
	if (!SV_ReplyAllowed(from))
		return;
	RotateSecrets();
	// Made with the current key, which gives the client the longest time to answer. Nothing is
	// recorded; the connect check computes the number again.
	Netchan_OutOfBandPrint(NS_SERVER, from, "challenge %i", ChallengeFor(0, from));
}

/* --- refusals ------------------------------------------------------------------ */

/* the texts, then "disconnect\n"; one reply from the sender's budget, or nothing */
static void Refuse(netadr_t from, const char *first, const char *second)
{
	// Asked once for the whole reply of up to three packets, so a reply is not cut off halfway.
	// Either text may be NULL, and with both NULL just the disconnect is sent.
	if (!SV_ReplyAllowed(from))
		return;
	if (first)
		Netchan_OutOfBandPrint(NS_SERVER, from, "%s", first);
	if (second)
		Netchan_OutOfBandPrint(NS_SERVER, from, "%s", second);
	Netchan_OutOfBandPrint(NS_SERVER, from, "disconnect\n");
}

static void RefuseFormat(netadr_t from, const char *fmt, ...) ORVO_PRINTF(2, 3);
static void RefuseFormat(netadr_t from, const char *fmt, ...)
{
	char text[REFUSAL_SIZE];
	va_list args;

	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	// Ends the text even if the formatted reason filled the buffer.
	text[sizeof(text) - 1] = '\0';
	Refuse(from, text, NULL);
}

/* for both clients: the older reads "print", the newer "errormsg" */
static void RefuseBoth(netadr_t from, const char *reason)
{
	char print[REFUSAL_SIZE], errormsg[REFUSAL_SIZE];

	Q_snprintf(print, sizeof(print), "print\n%s", reason);
	Q_snprintf(errormsg, sizeof(errormsg), "errormsg\n%s", reason);
	Refuse(from, print, errormsg);
}

static const char *AdrText(netadr_t adr)
{
	const char *text = NET_AdrToString(adr);
	// Callers print the result with %s, which must not get a NULL pointer.
	return text ? text : "unknown";
}

/* the same case-folded letters, in time that does not depend on where they differ */
static qboolean SamePassword(const char *a, const char *b)
{
	const size_t la = strlen(a), lb = strlen(b);
	const size_t n = la > lb ? la : lb;
	// Unequal lengths already set bits here: 3 and 4 letters give 3 ^ 4 = 7, so the result is
	// false whatever the letters are.
	unsigned diff = (unsigned)(la ^ lb);

	// Runs to the longer length with zeros in place of missing letters and has no early exit.
	// Differences pile up in diff.
	for (size_t i = 0; i < n; i++)
	{
		const byte ca = i < la ? (byte)Q_tolower(a[i]) : 0;
		const byte cb = i < lb ? (byte)Q_tolower(b[i]) : 0;
		diff |= (unsigned)(ca ^ cb);
	}
	return diff == 0;
}

/* --- the user agent ------------------------------------------------------------- */

qboolean SV_ProcessUserAgent(netadr_t from, const char *useragent)
{
	// Key "d" holds the input devices as a decimal bit mask and key "i" the client's ID. Every
	// refusal in this function sends its own reply, so the caller just returns on false.
	const char *devices = Info_ValueForKey(useragent, "d");
	if (!devices[0])
	{
		Refuse(from, "print\nThis server does not allow\nconnect without input devices list.\nPlease update your engine.\n", NULL);
		return false;
	}

	static const struct
	{
		// The address of the cvar pointer, so the pointer is read when the check runs and not when
		// this static table is set up.
		convar_t **allow;
		int bit;
		const char *text;
	} rules[] = {
		{ &sv_allow_touch, 2, "errormsg\nThis server does not allow touch\nDisable it (touch_enable 0)\nto play on this server\n" },
		{ &sv_allow_mouse, 1, "errormsg\nThis server does not allow mouse\nDisable it(m_ignore 1)\nto play on this server\n" },
		{ &sv_allow_joystick, 4, "errormsg\nThis server does not allow joystick\nDisable it(joy_enable 0)\nto play on this server\n" },
		{ &sv_allow_vr, 8, "errormsg\nThis server does not allow VR\n" },
	};
	const int mask = Q_atoi(devices);
	// The first broken rule answers. A mask of 5 has bits 1 and 4: it passes the touch row, and
	// with both mouse and joystick forbidden the client is told about the mouse.
	for (size_t i = 0; i < sizeof(rules) / sizeof(rules[0]); i++)
	{
		if (!(*rules[i].allow)->value && (mask & rules[i].bit))
		{
			Refuse(from, rules[i].text, NULL);
			return false;
		}
	}

	const char *id = Info_ValueForKey(useragent, "i");
	if (id[0])
	{
		// The ID's form is verified before the ban lookup, so a malformed one gets the "bad" text
		// and is not looked up.
		if (!ID_Verify(id))
		{
			Refuse(from, "errormsg\nYour ID is bad!\n", NULL);
			return false;
		}
		if (SV_CheckID(id))
		{
			Refuse(from, "errormsg\nYou are banned!\n", NULL);
			return false;
		}
		return true;
	}

	// A missing ID is accepted from a local address and refused from others.
	if (NET_IsLocalAddress(from))
		return true;
	Refuse(from, "errormsg\nThis server does not allow\nconnect without ID.\n", NULL);
	return false;
}

/* --- "connect" ------------------------------------------------------------------ */

static int SlotIndex(const sv_client_t *cl)
{
	return (int)(cl - svs.clients);
}

/* the slot an earlier connection from this address (and qport or port) holds */
static sv_client_t *ReconnectingSlot(netadr_t from, int qport)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (cl->state < cs_connected || cl->fakeclient)
			continue;
		// The base address has to match, plus either the qport or the UDP port. The qport still
		// finds the slot when a router has given the client a new port.
		if (!NET_CompareBaseAdr(from, cl->netchan.remote_address))
			continue;
		if (cl->netchan.qport == qport || cl->netchan.remote_address.port == from.port)
			return cl;
	}
	return NULL;
}

// A zombie slot does not count as free, so a slot just dropped cannot be handed out until its
// state changes.
static sv_client_t *FreeSlot(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state == cs_free)
			return &svs.clients[i];
	return NULL;
}

static int ClampInt(int v, int lo, int hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

/* the extension bits granted for the requested ones, set on the channel */
static int GrantExtensions(netchan_t *chan, int requested, const char *userinfo)
{
	// Bit 1 is whole-packet compression, bit 2 splitting and bit 4 compressed splits. With both
	// cvars on, a request for 7 is granted 3 and a request for 6 is granted 6.
	const qboolean compress = sv_allow_compress->value != 0.0f;
	const qboolean split = sv_allow_split->value != 0.0f;
	int granted = 0;

	if (compress && (requested & 1))
	{
		chan->compress = true;
		granted |= 1;
	}
	if (split && (requested & 2))
	{
		const int wanted = Q_atoi(Info_ValueForKey(userinfo, "cl_maxpacket"));
		chan->split = true;
		// The server's setting is the ceiling. With sv_maxpacket at 1400, a wish for 1200 gives
		// 1200, one for 9000 gives 1400, and a missing value reads as 0 and gives 100.
		chan->maxpacket = (dword)(sv_maxpacket->integer < wanted ? sv_maxpacket->integer : ClampInt(wanted, 100, 40000));
		granted |= 2;
		/* compressed splits only for a client that did not take whole-packet compression */
		if (compress && (requested & 4) && !(requested & 1))
		{
			chan->splitcompress = true;
			granted |= 4;
		}
	}
	return granted;
}

/* control bytes of a peer's text never reach a log line */
static void PrintableCopy(char *dst, const char *src, size_t size)
{
	// The size must be at least 1 because the terminator is written in any case. The casts to byte
	// keep letters above 127 from comparing as negative and turning into spaces.
	size_t n = 0;
	for (; *src && n + 1 < size; src++)
		dst[n++] = ((byte)*src < ' ' || (byte)*src == 0x7f) ? ' ' : *src;
	dst[n] = '\0';
}

static void FillSlot(sv_client_t *cl, netadr_t from, int qport, int challenge, int requested, const char *userinfo, const char *useragent)
{
	char physinfo[MAX_INFO_STRING];
	const int slot = SlotIndex(cl);

	// Saved because the full cleanup zeroes the slot. It is put back just for a single-player
	// server; elsewhere a new client starts with empty physics info.
	Q_strncpy(physinfo, cl->physinfo, sizeof(physinfo));
	SV_CleanupClient(cl, true);
	if (sv_maxclients->integer == 1)
		Q_strncpy(cl->physinfo, physinfo, sizeof(cl->physinfo));

	Q_strncpy(cl->useragent, useragent, sizeof(cl->useragent));
	const char *id = Info_ValueForKey(useragent, "i");
	if (id[0])
	{
		// The ID text is read as hexadecimal: "1f" becomes 31. Without an ID both fields keep the
		// zeros left by the cleanup.
		cl->WonID = strtoull(id, NULL, 16);
		Q_strncpy(cl->auth_id, id, sizeof(cl->auth_id));
	}

	svs.currentPlayer = cl;
	svs.currentPlayerNum = slot;
	// Edict 0 is the world, so slot 0 owns edict 1.
	cl->edict = EDICT_NUM(slot + 1);
	cl->challenge = challenge;
	// Owned by the slot and released in SV_CleanupClient.
	cl->frames = (client_frame_t *)Mem_Alloc(com.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
	memset(cl->frames, 0, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
	// Selects the branch of SV_GetClientIDString that builds the prefixed IDs. It must be set
	// before the log line below asks for one.
	cl->authentication_method = 2;
	cl->userid = g_userid++;

	// Gives the channel its remote address, which the ID text in the log line also depends on.
	Netchan_Setup(NS_SERVER, &cl->netchan, from, qport);
	const int granted = GrantExtensions(&cl->netchan, requested, userinfo);

	BF_InitExt(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf), -1);
	cl->cl_updaterate = 0.05;
	SV_UserinfoChanged(cl, userinfo);

	// Returns the granted bits, not the requested ones, so the client learns which extensions this
	// channel uses.
	Netchan_OutOfBandPrint(NS_SERVER, from, "client_connect %d\n", granted);

	char name[32];
	PrintableCopy(name, Info_ValueForKey(userinfo, "name"), sizeof(name));
	Log_Printf("\"%s<%i><%s><>\" connected, address \"%s\"\n", name, cl->userid, SV_GetClientIDString(cl), AdrText(from));

	// Has to precede the count below, which includes this client.
	cl->state = cs_connected;
	cl->delta_sequence = -1;
	cl->resources_sent = 1;
	cl->lastmessage = cl->lastconnect = com.realtime;
	cl->hasusrmsgs = false;
	cl->next_messagetime = com.realtime + cl->cl_updaterate;

	int used = 0;
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state >= cs_connected)
			used++;
	// The master is told at once when the server stops being empty or becomes full.
	if (used == 1 || used == sv_maxclients->integer)
		NET_ForceHeartbeat();
}

void SV_DirectConnect(netadr_t from)
{
	const int argc = Cmd_Argc();
	// The argument count tells the client generations apart: without the user agent in argument 6
	// it is taken for the older one, which reads "print".
	const char *prefix = argc < 7 ? "print" : "errormsg";

	if (argc < 5)
	{
		if (SV_PeerLineAllowed())
			MsgDev(D_ERROR, "SV_DirectConnect: rejected connect from %s, too few (%i) connect packet args!\n", AdrText(from), argc);
		Refuse(from, NULL, NULL);
		return;
	}
	if (!svs.initialized || !svs.clients)
	{
		RefuseFormat(from, "%s\nServer not running any map!\n", prefix);
		return;
	}

	const int protocol = Q_atoi(Cmd_Argv(1));
	if (protocol != PROTOCOL_VERSION)
	{
		RefuseBoth(from, va("Server uses protocol version %i.\n", PROTOCOL_VERSION));
		if (SV_PeerLineAllowed())
			MsgDev(D_ERROR, "SV_DirectConnect: rejected connect from %s, version %i\n", AdrText(from), protocol);
		return;
	}

	const int qport = Q_atoi(Cmd_Argv(2));
	const int challenge = Q_atoi(Cmd_Argv(3));
	char userinfo[MAX_INFO_STRING], useragent[MAX_INFO_STRING];
	// Own copies, so the strings stay the same if another command is tokenized while this connect
	// is handled.
	Q_strncpy(userinfo, Cmd_Argv(4), sizeof(userinfo));
	const int requested = argc > 5 ? Q_atoi(Cmd_Argv(5)) : 0;
	Q_strncpy(useragent, argc > 6 ? Cmd_Argv(6) : "", sizeof(useragent));
	const qboolean local = NET_IsLocalAddress(from);

	sv_client_t *previous = ReconnectingSlot(from, qport);
	// With a limit of 3, a client whose last connect was 2 seconds ago is turned away. Local
	// addresses are exempt.
	if (previous && !local && sv_reconnect_limit->value > com.realtime - previous->lastconnect)
	{
		if (SV_PeerLineAllowed())
			MsgDev(D_INFO, "%s:reconnect rejected : too soon\n", AdrText(from));
		Refuse(from, NULL, NULL);
		return;
	}

	// Checked before the password, the proxy flag or the name is looked up in the string.
	if (!Info_IsValid(userinfo))
	{
		if (SV_PeerLineAllowed())
			MsgDev(D_INFO, "%s:connect rejected : invalid userinfo\n", AdrText(from));
		Refuse(from, NULL, NULL);
		return;
	}

	// Local connections skip both the challenge and the password.
	if (!local)
	{
		const int generation = ChallengeGeneration(from, challenge);
		if (generation < 0)
		{
			RefuseFormat(from, "%s\nNo or bad challenge for address.\n", prefix);
			return;
		}
		/* the number names the secret that made it: 0 the current one, 1 the previous */
		MsgDev(D_NOTE, "Client %i connecting with challenge %x\n", generation, challenge);

		// An empty sv_password means that no password is asked for.
		if (sv_password->string[0] && !SamePassword(Info_ValueForKey(userinfo, "password"), sv_password->string))
		{
			RefuseFormat(from, "%s\nInvalid server password.\n", prefix);
			return;
		}
	}

	if (sv_lan->value && !NET_IsLanAddress(from))
	{
		RefuseBoth(from, "LAN servers are restricted to local clients (class C)\n");
		return;
	}

	if (!Info_IsValid(useragent))
	{
		if (SV_PeerLineAllowed())
			MsgDev(D_INFO, "%s:connect rejected : invalid useragent\n", AdrText(from));
		Refuse(from, NULL, NULL);
		return;
	}

	if (!SV_ProcessUserAgent(from, useragent))
		return;

	if (!sv_allow_sptv->value && Q_atoi(Info_ValueForKey(userinfo, "sptv")))
	{
		RefuseBoth(from, "This server dosent allow SPTV proxies.\n");
		return;
	}

	// A reconnecting client takes its old slot back, so it gets in even when the server is full.
	// The library must be told before FillSlot runs, since the cleanup there clears the admission
	// flag.
	sv_client_t *cl = previous;
	if (cl)
	{
		MsgDev(D_INFO, "%s:reconnect\n", AdrText(from));
		/* the library let the old connection in, so it hears that it ends */
		if (s_admitted[SlotIndex(cl)] && cl->edict)
			SV_DisconnectClient(cl->edict);
	}
	else
		cl = FreeSlot();
	if (!cl)
	{
		RefuseFormat(from, "%s\nServer is full.\n", prefix);
		if (SV_PeerLineAllowed())
			MsgDev(D_INFO, "SV_DirectConnect: rejected a connection.\n");
		return;
	}

	FillSlot(cl, from, qport, challenge, requested, userinfo, useragent);
}

/* --- the library's consent, bots -------------------------------------------------- */

qboolean SV_ClientConnect(edict_t *ent, char *userinfo)
{
	char name[MAX_INFO_STRING], address[MAX_INFO_STRING];
	char reason[MAX_REJECT_REASON];

	// Flags restored from a saved game must survive, so they are reset just for a normal start.
	if (!sv.loadgame)
		ent->v.flags = 0;
	MsgDev(D_NOTE, "SV_ClientConnect()\n");

	// The library works on copies and cannot alter the info string through them. The caller's
	// userinfo must hold MAX_INFO_STRING bytes, because a rejection text may be added to it below.
	Q_strncpy(name, Info_ValueForKey(userinfo, "name"), sizeof(name));
	Q_strncpy(address, Info_ValueForKey(userinfo, "ip"), sizeof(address));
	memset(reason, 0, sizeof(reason));
	const qboolean result = svgame.dllFuncs.pfnClientConnect(ent, name, address, reason);
	reason[sizeof(reason) - 1] = '\0'; /* the library may fill every byte */
	if (reason[0])
	{
		/* an info value holds fewer characters and none of the separators */
		char value[MAX_KV_SIZE];
		PrintableCopy(value, reason, sizeof(value));
		// These characters would break the info string apart or make the value invalid: a\b;c is
		// stored as "a b c".
		for (char *c = value; *c; c++)
			if (*c == '\\' || *c == '"' || *c == ';')
				*c = ' ';
		Info_SetValueForKey(userinfo, "rejmsg", value, MAX_INFO_STRING);
	}

	// The world edict gives -1 and fails the range test.
	const int slot = NUM_FOR_EDICT(ent) - 1;
	if (slot >= 0 && slot < MAX_SV_CLIENTS)
		s_admitted[slot] = result;
	return result;
}

edict_t *SV_FakeConnect(const char *netname)
{
	char userinfo[MAX_INFO_STRING];

	if (!svs.initialized || !svs.clients)
		return NULL;

	userinfo[0] = '\0';
	Info_SetValueForKey(userinfo, "name", netname ? netname : "", sizeof(userinfo));
	Info_SetValueForKey(userinfo, "model", "player", sizeof(userinfo));
	Info_SetValueForKey(userinfo, "topcolor", "0", sizeof(userinfo));
	Info_SetValueForKey(userinfo, "bottomcolor", "0", sizeof(userinfo));
	Info_SetValueForKey(userinfo, "ip", "127.0.0.1", sizeof(userinfo));

	// Bots take slots from the same pool as players, and a full server returns NULL.
	sv_client_t *cl = FreeSlot();
	if (!cl)
	{
		MsgDev(D_INFO, "SV_DirectConnect: rejected a connection.\n");
		return NULL;
	}

	const int slot = SlotIndex(cl);
	SV_CleanupClient(cl, true);
	svs.currentPlayer = cl;
	svs.currentPlayerNum = slot;
	cl->edict = EDICT_NUM(slot + 1);
	// Real challenges are non-negative, so -1 cannot equal one.
	cl->challenge = -1;
	cl->fakeclient = true;
	cl->delta_sequence = -1;
	cl->userid = g_userid++;

	// The slot's state is not set until the library agrees. On refusal the cleanup wipes what was
	// filled in above.
	if (!SV_ClientConnect(cl->edict, userinfo))
	{
		MsgDev(D_ERROR, "SV_DirectConnect: game rejected a connection.\n");
		SV_CleanupClient(cl, true); /* the slot stays free */
		return NULL;
	}

	SV_UserinfoChanged(cl, userinfo);
	MsgDev(D_NOTE, "Bot %i connecting with challenge %x\n", slot, -1);
	// Must follow SV_ClientConnect, which normally sets the flags to zero and would erase this
	// bit.
	cl->edict->v.flags |= ENTFLAG_FAKE_CLIENT;
	// A bot has no sign-on to go through, so it counts as spawned immediately.
	cl->state = cs_spawned;
	cl->sendinfo = true;
	cl->lastmessage = cl->lastconnect = com.realtime;
	return cl->edict;
}

/* --- dropping and resetting ------------------------------------------------------ */

static qboolean AnyClientPresent(void)
{
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state >= cs_connected)
			return true;
	return false;
}

void SV_DropClient(sv_client_t *drop)
{
	// Makes a second drop of the same client do nothing, so the library is not told twice.
	if (!drop || drop->state == cs_zombie || drop->state == cs_free)
		return;

	if (!drop->fakeclient)
		BF_WriteByte(&drop->netchan.message, svc_disconnect);

	// The library hears of it while the name, userinfo and channel are still intact; the cleanup
	// below empties them.
	if (drop->edict)
		SV_DisconnectClient(drop->edict);

	// Output being redirected to this client's address must end before its channel is cleared.
	if (sv_redirect.target != RD_NONE && NET_CompareBaseAdr(sv_redirect.address, drop->netchan.remote_address))
		SV_EndRedirect();

	// A partial cleanup leaves a zombie that keeps its edict and user id. The update after it then
	// describes the emptied slot to the other clients.
	SV_CleanupClient(drop, false);
	SV_FullClientUpdate(drop, &sv.reliable_datagram);

	if (!AnyClientPresent())
		NET_ForceHeartbeat();
}

// Full zeroes the entire slot for reuse; otherwise it becomes a zombie and selected fields are
// emptied. Both paths release the frames and customizations first, because the memset would lose
// those pointers.
void SV_CleanupClient(sv_client_t *cl, qboolean full)
{
	if (!cl)
		return;
	const int slot = SlotIndex(cl);
	if (slot >= 0 && slot < MAX_SV_CLIENTS)
		s_admitted[slot] = false;

	if (cl->frames)
		Mem_Free(cl->frames);
	// Cleared so that a later cleanup of the same slot does not free the frames again.
	cl->frames = NULL;
	SV_ClearCustomizationList(&cl->customization);

	if (full)
	{
		Netchan_Clear(&cl->netchan); /* a reused slot's channel may still hold fragment buffers */
		memset(cl, 0, sizeof(*cl));
		return;
	}

	cl->state = cs_zombie;
	cl->fakeclient = false;
	cl->sptv_proxy = false;
	cl->name[0] = '\0';
	Netchan_Clear(&cl->netchan);
	cl->userinfo[0] = '\0';
	cl->physinfo[0] = '\0';
	if (cl->edict)
		cl->edict->v.frags = 0;
}

void SV_DisconnectClient(edict_t *pClient)
{
	if (!pClient)
		return;
	svgame.dllFuncs.pfnClientDisconnect(pClient);
	// Done after the callback, so the library still sees the model index while it handles the
	// disconnect.
	pClient->v.modelindex = 0;
}

/* --- slot lookups and IDs ---------------------------------------------------------- */

const char *SV_GetClientIDString(sv_client_t *cl)
{
	// One buffer shared by every call: copy the text if it has to outlive the next one.
	static char result[64];

	if (!cl)
	{
		MsgDev(D_ERROR, "SV_GetClientIDString: invalid client\n");
		result[0] = '\0';
		return result;
	}

	// Method 0 prints the number in decimal, padded to ten digits: 1234 becomes 0000001234.
	if (cl->authentication_method == 0)
		Q_snprintf(result, sizeof(result), "%010llu", (unsigned long long)cl->WonID);
	else if (cl->authentication_method == 2)
	{
		// The first source that applies wins: loopback, then the ID text, then the number.
		// "Pending" is for a client that has none of them.
		if (NET_IsLocalAddress(cl->netchan.remote_address))
			Q_strncpy(result, "VUDUD_ID_LOOPBACK", sizeof(result));
		else if (cl->auth_id[0])
			Q_snprintf(result, sizeof(result), "VUDUD_ORVO_%s", cl->auth_id);
		else if (cl->WonID)
			Q_snprintf(result, sizeof(result), "VUDUD_%010llu", (unsigned long long)cl->WonID);
		else
			Q_strncpy(result, "VUDUD_ID_PENDING", sizeof(result));
	}
	else
		Q_strncpy(result, "UNKNOWN", sizeof(result));
	return result;
}

sv_client_t *SV_ClientById(int id)
{
	if (id < 0 || !svs.clients)
		return NULL;
	// Zombies are still found here; a caller that needs a live client has to check the state.
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state != cs_free && svs.clients[i].userid == id)
			return &svs.clients[i];
	return NULL;
}

sv_client_t *SV_ClientByName(const char *name)
{
	// Empty names are refused because a dropped slot has its name emptied and would otherwise
	// match. The comparison below respects case.
	if (!name || !name[0] || !svs.clients)
		return NULL;
	for (int i = 0; i < sv_maxclients->integer; i++)
		if (svs.clients[i].state != cs_free && !strcmp(svs.clients[i].name, name))
			return &svs.clients[i];
	return NULL;
}

void SV_SetCurrentClient(sv_client_t *cl)
{
	Assert(svs.clients && cl >= svs.clients && cl < svs.clients + sv_maxclients->integer);
	// The pointer and the number describe the same slot and must change together.
	svs.currentPlayer = cl;
	svs.currentPlayerNum = SlotIndex(cl);
}
