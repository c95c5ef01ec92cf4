/*
 * network.cpp - IPv4 addresses, name resolution, the server's UDP socket, the
 * loopback queues and the lag and loss simulation of incoming loopback data.
 * The socket is non-blocking: NET_GetPacket never waits. Names are resolved
 * either at once (operator input) or on the one resolver thread, which only
 * touches nsthread under its mutex. Only loopback packets are ever delayed.
 */
#include "network.h"
#include "com_state.h"
#include "crtlib.h"
#include "host_error.h"
#include "orvo_limits.h"
#include "random.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "net_peermsg.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Marks a slot without a descriptor; real descriptors are never negative.
#define NET_NO_SOCKET (-1)
// Asks NET_IPSocket for port 0 in bind, which lets the system pick a free port;
// NET_GetLocalAddress later reads the one chosen.
#define PORT_ANY      (-1)

typedef struct
{
	byte data[NET_MAX_MESSAGE];
	size_t datalen;
} loopmsg_t;

typedef struct
{
	loopmsg_t msgs[MAX_LOOPBACK];
	// Both counters run freely and are masked only when a slot is picked, so MAX_LOOPBACK must be
	// a power of two. send - get is the number waiting and stays right when the unsigned counters
	// wrap.
	unsigned int get, send; /* messages taken and stored */
} loopback_t;

/* a delayed loopback packet; each side's list is circular around its head */
typedef struct packetlag_s
{
	// A separate block from com.mempool owned by this record; whoever unlinks the record frees
	// both. The list heads in lagdata carry no packet.
	byte *data;
	size_t size;
	netadr_t from;
	double receivedtime;
	struct packetlag_s *next, *prev;
} packetlag_t;

/*
 * Shared with the resolver thread, always under mutexres. The worker reads
 * hostname only while busy is set; the main thread never writes it then.
 * The mutex is never destroyed, so a worker that outlives NET_Shutdown
 * still finds it.
 */
static struct nsthread_s
{
	pthread_mutex_t mutexres;
	uint32_t result; /* network order; 0 for failure */
	// Also the key of a finished lookup: it keeps the name until resolve_nonblocking collects the
	// result, and is empty when nothing is waiting to be collected.
	char hostname[NET_MAX_HOSTNAME + 1];
	qboolean busy;
} nsthread = { PTHREAD_MUTEX_INITIALIZER, 0, "", false };

sizebuf_t net_message;
byte net_message_buffer[NET_MAX_MESSAGE];
netadr_t net_from;
netadr_t net_local;
net_serverhooks_t net_serverhooks;

// Only the NS_SERVER entry is ever opened here; the other side has the loopback queue alone.
static int ip_sockets[NS_COUNT] = { NET_NO_SOCKET, NET_NO_SOCKET };
static loopback_t loopbacks[NS_COUNT];
static packetlag_t lagdata[NS_COUNT];
static float fakelag; /* lag in effect, ms; follows net_fakelag gradually */
static int losscount[NS_COUNT];
static double lastlagtime;
// Set by "-noip", or by NET_GetLocalAddress when the server socket's address can't be read. While
// it is set, NET_Config opens no socket.
static qboolean noip;
static qboolean net_initialized;
static qboolean net_localdone; /* NET_GetLocalAddress ran since NET_Init */

static convar_t *net_showpackets;
static convar_t *net_clientport;
static convar_t *net_port;
static convar_t *net_ip;
static convar_t *net_fakelag;
static convar_t *net_fakeloss;

static int developer_level(void)
{
	return Sys_DeveloperLevel();
}

/* the text of an address for a message; never NULL */
static const char *adr_text(const netadr_t a)
{
	const char *s = NET_AdrToString(a);
	return s ? s : "unknown";
}

/*
 * ============================================================
 * Addresses and their text forms
 * ============================================================
 */

const char *NET_AdrToString(const netadr_t a)
{
	if (a.type == NA_LOOPBACK)
		return "loopback";
	// The port is held in network order, hence ntohs: 27015 is 0x6987, and on a little-endian host
	// the raw field would print as 34665.
	if (a.type == NA_IP)
		return va("%i.%i.%i.%i:%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3], ntohs(a.port));
	return NULL;
}

const char *NET_BaseAdrToString(const netadr_t a)
{
	if (a.type == NA_LOOPBACK)
		return "loopback";
	if (a.type == NA_IP)
		return va("%i.%i.%i.%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
	return NULL;
}

// Types must match first. Two loopback addresses are equal whatever their ports, and ip4 compares
// the four address bytes at once.
static qboolean compare_adr(const netadr_t a, const netadr_t b, qboolean withport, const char *caller)
{
	if (a.type != b.type)
		return false;
	if (a.type == NA_LOOPBACK)
		return true;
	if (a.type == NA_IP)
		return a.ip4 == b.ip4 && (!withport || a.port == b.port);

	// Reached only by two addresses of the same type that is neither loopback nor IP, such as two
	// broadcast addresses.
	MsgDev(D_ERROR, "%s: bad address type\n", caller);
	return false;
}

qboolean NET_CompareBaseAdr(const netadr_t a, const netadr_t b)
{
	return compare_adr(a, b, false, "NET_CompareBaseAdr");
}

qboolean NET_CompareAdr(const netadr_t a, const netadr_t b)
{
	return compare_adr(a, b, true, "NET_CompareAdr");
}

qboolean NET_IsLocalAddress(const netadr_t adr)
{
	return adr.type == NA_LOOPBACK;
}

qboolean NET_IsLanAddress(const netadr_t adr)
{
	if (adr.type == NA_LOOPBACK)
		return true;
	if (adr.type != NA_IP && adr.type != NA_BROADCAST)
		return false;

	const byte *ip = adr.ip;
	return ip[0] == 127 || ip[0] == 10 || (ip[0] == 192 && ip[1] == 168) || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31);
}

// Reads errno itself, so it must be called before anything else can change errno. The names follow
// Winsock although the codes are those of the host; a code without a case gives "NO ERROR".
const char *NET_ErrorString(void)
{
	switch (errno)
	{
	case EINTR: return "WSAEINTR";
	case EBADF: return "WSAEBADF";
	case EACCES: return "WSAEACCES";
	case EFAULT: return "WSAEFAULT";
	case EINVAL: return "WSAEINVAL";
	case EMFILE: return "WSAEMFILE";
	case EWOULDBLOCK: return "WSAEWOULDBLOCK";
	case EINPROGRESS: return "WSAEINPROGRESS";
	case EALREADY: return "WSAEALREADY";
	case ENOTSOCK: return "WSAENOTSOCK";
	case EDESTADDRREQ: return "WSAEDESTADDRREQ";
	case EMSGSIZE: return "WSAEMSGSIZE";
	case EPROTOTYPE: return "WSAEPROTOTYPE";
	case ENOPROTOOPT: return "WSAENOPROTOOPT";
	case EPROTONOSUPPORT: return "WSAEPROTONOSUPPORT";
	case ESOCKTNOSUPPORT: return "WSAESOCKTNOSUPPORT";
	case EOPNOTSUPP: return "WSAEOPNOTSUPP";
	case EPFNOSUPPORT: return "WSAEPFNOSUPPORT";
	case EAFNOSUPPORT: return "WSAEAFNOSUPPORT";
	case EADDRINUSE: return "WSAEADDRINUSE";
	case EADDRNOTAVAIL: return "WSAEADDRNOTAVAIL";
	case ENETDOWN: return "WSAENETDOWN";
	case ENETUNREACH: return "WSAENETUNREACH";
	case ENETRESET: return "WSAENETRESET";
	case ECONNABORTED: return "WSAECONNABORTED";
	case ECONNRESET: return "WSAECONNRESET";
	case ENOBUFS: return "WSAENOBUFS";
	case EISCONN: return "WSAEISCONN";
	case ENOTCONN: return "WSAENOTCONN";
	case ESHUTDOWN: return "WSAESHUTDOWN";
	case ETOOMANYREFS: return "WSAETOOMANYREFS";
	case ETIMEDOUT: return "WSAETIMEDOUT";
	case ECONNREFUSED: return "WSAECONNREFUSED";
	case ELOOP: return "WSAELOOP";
	case ENAMETOOLONG: return "WSAENAMETOOLONG";
	case EHOSTDOWN: return "WSAEHOSTDOWN";
	default: return "NO ERROR";
	}
}

/* first IPv4 address of a name, network order; 0 when there is none */
static uint32_t resolve_name(const char *name)
{
	struct addrinfo hints, *res = NULL;
	uint32_t addr = 0;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	// Naming one socket type makes getaddrinfo return each address once instead of once per type.
	hints.ai_socktype = SOCK_DGRAM;

	// This call blocks until the resolver answers or gives up, so on the main thread it stalls the
	// server for that long.
	if (getaddrinfo(name, NULL, &hints, &res) != 0)
		return 0;

	for (struct addrinfo *ai = res; ai; ai = ai->ai_next)
	{
		if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in))
		{
			addr = ((const struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr;
			break;
		}
	}
	freeaddrinfo(res);
	return addr;
}

// The worker for one lookup. It copies the name under the mutex but resolves without it, so the
// main thread can keep polling without waiting. Result and busy change in one locked section:
// whoever sees busy cleared also sees the finished result.
static void *Net_ThreadStart(void *unused)
{
	char name[NET_MAX_HOSTNAME + 1];

	(void)unused;
	pthread_mutex_lock(&nsthread.mutexres);
	Q_strncpy(name, nsthread.hostname, sizeof(name));
	pthread_mutex_unlock(&nsthread.mutexres);

	uint32_t addr = resolve_name(name);

	pthread_mutex_lock(&nsthread.mutexres);
	nsthread.result = addr;
	nsthread.busy = false;
	pthread_mutex_unlock(&nsthread.mutexres);
	return NULL;
}

/* 1 with *addr set, 2 while the lookup runs, 0 when it failed */
static int resolve_nonblocking(const char *name, uint32_t *addr)
{
	// Meant to be called again with the same name until it stops returning 2. The first call
	// starts the worker, calls during the lookup return 2, and the first call after it collects
	// the result.
	pthread_mutex_lock(&nsthread.mutexres);

	// There is one lookup at a time, so a request for another name also gets 2 here and has to ask
	// again later.
	if (nsthread.busy)
	{
		pthread_mutex_unlock(&nsthread.mutexres);
		return 2;
	}

	// An empty hostname can't match, since NET_StringToSockaddr refuses empty names before coming
	// here.
	if (!Q_strcmp(nsthread.hostname, name))
	{
		*addr = nsthread.result;
		// A result is handed out once. The next request for this name starts a fresh lookup, also
		// after a failure.
		nsthread.hostname[0] = '\0';
		pthread_mutex_unlock(&nsthread.mutexres);
		return *addr ? 1 : 0;
	}

	// Also replaces the name of a finished lookup that nobody collected; its result is then lost.
	Q_strncpy(nsthread.hostname, name, sizeof(nsthread.hostname));
	// Set under the same lock as the name and before the thread exists, so no later call can
	// change hostname before the worker has copied it.
	nsthread.busy = true;
	pthread_mutex_unlock(&nsthread.mutexres);

	pthread_t thread;
	pthread_attr_t attr;
	int err = pthread_attr_init(&attr);
	if (!err)
	{
		// Nobody joins the worker, so it is detached and its resources are released when it ends.
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
		err = pthread_create(&thread, &attr, Net_ThreadStart, NULL);
		pthread_attr_destroy(&attr);
	}
	if (err)
	{
		MsgDev(D_ERROR, "NET_StringToSockaddr: failed to create thread!\n");
		pthread_mutex_lock(&nsthread.mutexres);
		// Without this every later request would return 2 for good. The name is emptied too,
		// because result still holds the value of an earlier lookup and must not be collected for
		// this name.
		nsthread.busy = false;
		nsthread.hostname[0] = '\0';
		pthread_mutex_unlock(&nsthread.mutexres);
		*addr = resolve_name(name);
		return *addr ? 1 : 0;
	}
	return 2;
}

/*
 * Text of digits and dots only, or any loose numeric form (hexadecimal,
 * octal, fewer than four parts, trailing junk) is never a host name; the
 * resolver would read the loose forms as numbers, "0xffffffff" as
 * 255.255.255.255.
 */
static qboolean looks_numeric(const char *s)
{
	struct in_addr loose;

	// inet_aton takes short and hexadecimal forms: "10.1" would mean 10.0.0.1. Strict dotted text
	// has already been accepted by the caller, so whatever matches here is refused.
	if (inet_aton(s, &loose))
		return true;
	for (; *s; s++)
	{
		if ((*s < '0' || *s > '9') && *s != '.')
			return false;
	}
	return true;
}

// Returns 1 with sadr filled, 0 on failure, or 2 while a non-blocking lookup runs. Strict dotted
// text is converted directly; only real names reach a resolver. The port may already be set in
// sadr when the result is 0 or 2, so only 1 makes it usable.
int NET_StringToSockaddr(const char *s, struct sockaddr_in *sadr, qboolean nonblocking)
{
	char copy[4096];
	struct in_addr dotted;
	uint32_t addr = 0;

	memset(sadr, 0, sizeof(*sadr));
	sadr->sin_family = AF_INET;
	if (!s)
		return 0;

	Q_strncpy(copy, s, sizeof(copy));

	/* the host ends at the first colon, the port follows the last one */
	for (char *colon = copy; *colon; colon++)
	{
		// Every colon is cut and rewrites the port, so "host:1:2" yields "host" and port 2. Text
		// without a colon keeps port 0 from the memset.
		if (*colon == ':')
		{
			*colon = '\0';
			sadr->sin_port = htons((uint16_t)Q_atoi(colon + 1));
		}
	}

	size_t len = Q_strlen(copy);
	// The limit is what nsthread.hostname can hold. A name cut short there would never equal the
	// full one in resolve_nonblocking, and its lookup would be started again and again.
	if (len == 0 || len > NET_MAX_HOSTNAME)
		return 0;

	/* malformed dotted text must fail here: it is no name to look up */
	if (inet_pton(AF_INET, copy, &dotted) == 1)
	{
		sadr->sin_addr = dotted;
		return 1;
	}
	if (looks_numeric(copy))
		return 0;

	if (nonblocking)
	{
		int ret = resolve_nonblocking(copy, &addr);
		if (ret != 1)
			return ret;
	}
	else
	{
		addr = resolve_name(copy);
	}

	if (!addr)
		return 0;
	sadr->sin_addr.s_addr = addr;
	return 1;
}

// The address is zeroed first, so a failed or pending call leaves nothing of its old content. The
// two loopback words must be the whole text: "localhost:27015" goes on to NET_StringToSockaddr.
static int string_to_adr(const char *string, netadr_t *adr, qboolean nonblocking)
{
	struct sockaddr_in sadr;

	memset(adr, 0, sizeof(*adr));
	if (!string)
		return 0;

	if (!Q_stricmp(string, "localhost") || !Q_stricmp(string, "loopback"))
	{
		adr->type = NA_LOOPBACK;
		return 1;
	}

	int ret = NET_StringToSockaddr(string, &sadr, nonblocking);
	if (ret == 1)
	{
		adr->type = NA_IP;
		// Address and port are in network order on both sides, so they are copied without
		// conversion.
		adr->ip4 = sadr.sin_addr.s_addr;
		adr->port = sadr.sin_port;
	}
	return ret;
}

// May block in the resolver, so it suits operator input; code that runs every frame should poll
// NET_StringToAdrNB.
qboolean NET_StringToAdr(const char *string, netadr_t *adr)
{
	return string_to_adr(string, adr, false) == 1;
}

// Passes on 1, 0 or 2 as NET_StringToSockaddr gives them. Testing the result for truth alone would
// take a pending lookup (2) for an address.
int NET_StringToAdrNB(const char *string, netadr_t *adr)
{
	return string_to_adr(string, adr, true);
}

/*
 * ============================================================
 * Lag and loss simulation
 * ============================================================
 */

static void lag_unlink(packetlag_t *p)
{
	// The list is circular, so first and last records need no special case. The record's own links
	// are cleared, so a loop must not step on from it afterwards; its memory is left to the
	// caller.
	p->prev->next = p->next;
	p->next->prev = p->prev;
	p->next = p->prev = NULL;
}

static void NET_ClearLaggedList(packetlag_t *list)
{
	if (!list->next)
	{
		list->next = list->prev = list; /* first use */
		return;
	}

	// The head is static and is never freed. Unlinking moves list->next on, which ends the loop
	// once the head points to itself.
	while (list->next != list)
	{
		packetlag_t *p = list->next;
		lag_unlink(p);
		Mem_Free(p->data);
		Mem_Free(p);
	}
}

void NET_ClearLagData(qboolean bClient, qboolean bServer)
{
	if (bClient)
		NET_ClearLaggedList(&lagdata[NS_CLIENT]);
	if (bServer)
		NET_ClearLaggedList(&lagdata[NS_SERVER]);
}

/* moves the lag in effect toward net_fakelag by at most 200 ms per second */
static void NET_AdjustLag(void)
{
	double dt = com.realtime - lastlagtime;
	// Stored before any return below, so time spent without an adjustment is not made up for in
	// one large step later.
	lastlagtime = com.realtime;
	if (dt < 0.0)
		dt = 0.0;
	// Limits one step to 20 ms of lag after a long frame.
	if (dt > 0.1)
		dt = 0.1;

	if (!net_fakelag)
		return;

	// Turning the lag off is allowed at any developer level; a nonzero value needs level 3.
	// Otherwise the cvar is reset and the lag ends at once, without the gradual change.
	if (developer_level() >= 3 || net_fakelag->value == 0.0f)
	{
		float target = net_fakelag->value;
		// A frame of 0.016 s gives a step of 3.2 ms, so going from 0 to 100 ms takes about half a
		// second.
		float step = (float)(dt * 200.0);
		float diff = target - fakelag;

		// The last step lands exactly on the target. Without it the value would swing around the
		// target and might not settle at 0, which NET_LagPacket tests for.
		if (fabsf(diff) <= step)
			fakelag = target;
		else if (diff > 0.0f)
			fakelag += step;
		else
			fakelag -= step;
	}
	else
	{
		MsgDev(D_INFO, "Server must enable dev-mode to activate fakelag\n");
		Cvar_SetFloat("net_fakelag", 0.0f);
		fakelag = 0.0f;
	}
}

/* true when a simulated loss takes this new packet */
static qboolean lag_drops(netsrc_t sock)
{
	float loss = net_fakeloss ? net_fakeloss->value : 0.0f;

	if (loss == 0.0f)
		return false;

	if (developer_level() < 3)
	{
		Cvar_SetFloat("net_fakeloss", 0.0f);
		return false;
	}

	losscount[sock]++;
	// A positive value is a chance in percent; a negative one drops every n-th packet, counted per
	// side in losscount.
	if (loss > 0.0f)
		return Com_RandomLong(0, 100) <= loss;

	// With -4 the packets counted 4, 8, 12 and so on are lost. The minimum of 2 keeps -1 from
	// dropping everything, and a value such as -0.5, which truncates to 0, from dividing by zero.
	int every = abs((int)loss);
	if (every < 2)
		every = 2;
	return (losscount[sock] % every) == 0;
}

// Returns true when data, length and from hold a packet to handle now. With lag in effect a new
// packet is copied into the list, and the one returned may be an older one; at most one is
// released per call. Loss is simulated only while there is lag.
qboolean NET_LagPacket(qboolean newdata, netsrc_t sock, netadr_t *from, size_t *length, void *data)
{
	packetlag_t *list = &lagdata[sock];

	if (!list->next)
		list->next = list->prev = list;

	if (fakelag <= 0.0f)
	{
		// Without lag a new packet passes straight through, and packets still held for either side
		// are discarded.
		NET_ClearLagData(true, true);
		return newdata;
	}

	double now = com.realtime;

	if (newdata)
	{
		if (lag_drops(sock))
			return false;

		packetlag_t *p = (packetlag_t *)Mem_Alloc(com.mempool, sizeof(*p));
		p->data = (byte *)Mem_Alloc(com.mempool, *length ? *length : 1);
		memcpy(p->data, data, *length);
		p->size = *length;
		p->from = *from;
		p->receivedtime = now;

		/* append: the list runs oldest first from its head */
		p->next = list;
		p->prev = list->prev;
		list->prev->next = p;
		list->prev = p;
	}

	// Lag is in milliseconds, times in seconds. At time 20.0 with 150 ms of lag, due is 19.85: a
	// packet received at 19.8 is released, one from 19.9 waits.
	double due = now - fakelag / 1000.0;
	for (packetlag_t *p = list->next; p != list; p = p->next)
	{
		if (p->receivedtime > due)
			continue;

		lag_unlink(p);
		// No size is checked here, so data must have room for the largest packet stored, up to
		// NET_MAX_MESSAGE bytes.
		memcpy(data, p->data, p->size);
		*length = p->size;
		*from = p->from;
		Mem_Free(p->data);
		Mem_Free(p);
		return true;
	}
	return false;
}

/*
 * ============================================================
 * Loopback queues and packets
 * ============================================================
 */

static qboolean NET_GetLoopPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length)
{
	loopback_t *loop = &loopbacks[sock];

	// The sender never waits, so it may have overwritten slots not yet read. If send is
	// MAX_LOOPBACK + 2 ahead, the two oldest messages are gone and get skips them.
	if (loop->send - loop->get > MAX_LOOPBACK)
		loop->get = loop->send - MAX_LOOPBACK; /* keep the newest ones */
	if (loop->get == loop->send)
		return false;

	loopmsg_t *msg = &loop->msgs[loop->get & (MAX_LOOPBACK - 1)];
	loop->get++;

	memcpy(data, msg->data, msg->datalen);
	*length = msg->datalen;
	memset(from, 0, sizeof(*from));
	from->type = NA_LOOPBACK;
	return true;
}

static void NET_SendLoopPacket(netsrc_t sock, size_t length, const void *data)
{
	if (length > NET_MAX_MESSAGE)
	{
		MsgDev(D_ERROR, "NET_SendLoopPacket: %zu bytes do not fit a loopback message\n", length);
		return;
	}

	// Flips 0 and 1, so a packet goes into the queue that the other side reads.
	loopback_t *loop = &loopbacks[sock ^ 1];
	loopmsg_t *msg = &loop->msgs[loop->send & (MAX_LOOPBACK - 1)];
	// A full queue is not refused: the oldest message is overwritten, and NET_GetLoopPacket
	// notices by the distance of the counters.
	loop->send++;

	if (length)
		memcpy(msg->data, data, length);
	msg->datalen = length;
}

static void NET_ClearLoopback(void)
{
	for (int i = 0; i < NS_COUNT; i++)
		loopbacks[i].get = loopbacks[i].send = 0;
}

/* one datagram: 1 delivered, 0 nothing waiting (or a normal silent error),
 * -1 a reported error or an oversized datagram */
static int NET_ReadSocket(int fd, netadr_t *from, byte *data, size_t *length, qboolean *oversize)
{
	struct sockaddr_in addr;
	socklen_t addrlen = sizeof(addr);

	// A failed recvfrom may leave addr unset; a zero family then keeps the sender empty below.
	memset(&addr, 0, sizeof(addr));
	ssize_t ret = recvfrom(fd, data, NET_MAX_MESSAGE, 0, (struct sockaddr *)&addr, &addrlen);

	memset(from, 0, sizeof(*from));
	if (ret >= 0 && addr.sin_family == AF_INET)
	{
		from->type = NA_IP;
		from->ip4 = addr.sin_addr.s_addr;
		from->port = addr.sin_port;
	}

	*oversize = false;
	if (ret < 0)
	{
		/* ECONNREFUSED is how Linux reports an earlier datagram's ICMP refusal */
		if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ECONNRESET || errno == ECONNREFUSED || errno == EINTR)
			return 0;
		MsgDev(D_ERROR, "NET_GetPacket: %s from %s\n", NET_ErrorString(), adr_text(*from));
		return -1;
	}

	// recvfrom cuts a longer datagram silently, so a completely filled buffer is taken as cut. The
	// largest datagram accepted is therefore NET_MAX_MESSAGE - 1 bytes.
	if ((size_t)ret >= NET_MAX_MESSAGE)
	{
		if (NET_PeerMessageAllowed(from, NETPM_OVERSIZE, D_ERROR))
			MsgDev(D_ERROR, "NET_GetPacket: oversize packet from %s\n", adr_text(*from));
		*oversize = true;
		return -1;
	}

	*length = (size_t)ret;
	return 1;
}

// Loopback data comes before the socket. The buffer must hold NET_MAX_MESSAGE bytes, as neither
// source is told its size.
qboolean NET_GetPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length)
{
	if (!data || !length || !from || sock < 0 || sock >= NS_COUNT)
		return false;

	NET_FlushPeerMessages(); /* the reader runs every frame: a flood that stopped is still told */
	NET_AdjustLag();

	if (NET_GetLoopPacket(sock, from, data, length))
		return NET_LagPacket(true, sock, from, length, data);

	int fd = ip_sockets[sock];
	if (fd != NET_NO_SOCKET)
	{
		qboolean oversize = false;
		int ret = NET_ReadSocket(fd, from, data, length, &oversize);

		// One retry, so a single oversized datagram or reported error doesn't hide a good datagram
		// queued behind it.
		if (ret < 0)
			ret = NET_ReadSocket(fd, from, data, length, &oversize);
		if (ret > 0)
			return true;
		if (ret == 0 || oversize)
			return false;
	}

	return NET_LagPacket(false, sock, from, length, data);
}

void NET_SendPacket(netsrc_t sock, size_t length, const void *data, netadr_t to)
{
	static const byte oob[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
	struct sockaddr_in addr;

	if (sock < 0 || sock >= NS_COUNT)
		return;

	// Four 0xFF bytes are the out-of-band header, -1 as a 32-bit number; only such packets are
	// reported.
	if (net_showpackets && net_showpackets->value != 0.0f && data && length >= 4 && !memcmp(data, oob, 4))
		MsgDev(D_INFO, "send packet %zu\n", length);

	switch (to.type)
	{
	case NA_LOOPBACK:
		NET_SendLoopPacket(sock, length, data);
		return;
	case NA_BROADCAST:
	case NA_IP:
		break;
	default:
	{
		// Holds at most 255 characters and stops at the first zero byte, since the data need not
		// be terminated text.
		char text[256];
		size_t i = 0;

		/* the start of the data as printable text */
		for (const byte *p = (const byte *)data; p && i < length && i < sizeof(text) - 1 && p[i]; i++)
			text[i] = (p[i] < 32 || p[i] >= 127) ? '.' : (char)p[i];
		text[i] = '\0';
		MsgDev(D_ERROR, "NET_SendPacket ( %d, %zu, \"%s\", %i ): bad address type %i\n", sock, length, text, to.type, to.type);
		return;
	}
	}

	int fd = ip_sockets[sock];
	// Without a socket the packet is dropped silently, which is also the case for IP packets sent
	// from the client side.
	if (fd == NET_NO_SOCKET)
		return;

	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = to.port;
	addr.sin_addr.s_addr = to.type == NA_BROADCAST ? INADDR_BROADCAST : to.ip4;

	/* UDP delivery is never confirmed here: a send error is ignored */
	(void)sendto(fd, data, length, MSG_NOSIGNAL, (const struct sockaddr *)&addr, sizeof(addr));
}

/*
 * ============================================================
 * The server socket and the host's own address
 * ============================================================
 */

static int NET_IPSocket(const char *netInterface, int port)
{
	struct sockaddr_in addr;
	int one = 1;

	MsgDev(D_NOTE, "NET_UDPSocket( %s, %i )\n", netInterface, port);

	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
	if (fd < 0)
	{
		// A host without IPv4 support gets no warning here; the caller still sees the failure.
		if (errno != EAFNOSUPPORT)
			MsgDev(D_WARN, "NET_UDPSocket: socket = %s\n", NET_ErrorString());
		return NET_NO_SOCKET;
	}

	// The present flags are read first so that adding O_NONBLOCK keeps them. NET_ReadSocket
	// depends on this mode: EWOULDBLOCK is how it learns that nothing is waiting.
	int flags = fcntl(fd, F_GETFL, 0);
	if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
	{
		MsgDev(D_WARN, "NET_UDPSocket: ioctlsocket FIONBIO = %s\n", NET_ErrorString());
		close(fd);
		return NET_NO_SOCKET;
	}

	// Without this option the system refuses the sends that NET_SendPacket makes for NA_BROADCAST.
	if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0)
	{
		MsgDev(D_WARN, "NET_UDPSocket: setsockopt SO_BROADCAST = %s\n", NET_ErrorString());
		close(fd);
		return NET_NO_SOCKET;
	}

	/* no SO_REUSEADDR: a second server on the same port must fail to bind */
	if (!netInterface[0] || !Q_stricmp(netInterface, "localhost"))
	{
		// An empty name or "localhost" means all interfaces here, not 127.0.0.1.
		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = INADDR_ANY;
	}
	else if (NET_StringToSockaddr(netInterface, &addr, false) != 1)
	{
		/* never fall back to every interface */
		MsgDev(D_WARN, "NET_UDPSocket: can't resolve interface %s\n", netInterface);
		close(fd);
		return NET_NO_SOCKET;
	}
	// Replaces any port that came with the interface text, so only the port argument counts.
	addr.sin_port = port == PORT_ANY ? 0 : htons((uint16_t)port);

	if (bind(fd, (const struct sockaddr *)&addr, sizeof(addr)) < 0)
	{
		MsgDev(D_WARN, "NET_UDPSocket: bind = %s\n", NET_ErrorString());
		close(fd);
		return NET_NO_SOCKET;
	}

	return fd;
}

static void NET_CloseServerSocket(void)
{
	if (ip_sockets[NS_SERVER] != NET_NO_SOCKET)
	{
		close(ip_sockets[NS_SERVER]);
		ip_sockets[NS_SERVER] = NET_NO_SOCKET;
	}
}

// Fills net_local from two sources: the address comes from the "ip" cvar or the host name, the
// port from the bound socket. It therefore has to run after the socket is opened, and its name
// lookup may block.
void NET_GetLocalAddress(void)
{
	char hostname[512];
	struct sockaddr_in addr;
	socklen_t addrlen = sizeof(addr);

	memset(&net_local, 0, sizeof(net_local));

	if (noip)
	{
		MsgDev(D_INFO, "TCP/IP Disabled.\n");
		return;
	}

	const char *name = net_ip ? net_ip->string : "localhost";
	if (!Q_stricmp(name, "localhost"))
	{
		if (gethostname(hostname, sizeof(hostname)) != 0)
			hostname[0] = '\0';
		// A host name that was cut short may come back without its terminator.
		hostname[sizeof(hostname) - 1] = '\0';
		name = hostname;
	}

	if (!NET_StringToAdr(name, &net_local))
	{
		memset(&net_local, 0, sizeof(net_local));
		net_local.type = NA_IP; /* address unknown: 0.0.0.0 */
	}

	memset(&addr, 0, sizeof(addr));
	if (ip_sockets[NS_SERVER] == NET_NO_SOCKET || getsockname(ip_sockets[NS_SERVER], (struct sockaddr *)&addr, &addrlen) != 0)
	{
		// No system call has failed in this case, so errno is set by hand to give the message a
		// meaningful reason.
		if (ip_sockets[NS_SERVER] == NET_NO_SOCKET)
			errno = ENOTSOCK;
		MsgDev(D_ERROR, "Could not get TCP/IP address, TCP/IP disabled\nReason: %s\n", NET_ErrorString());
		// Keeps NET_Config from its socket work until NET_Init reads the command line again.
		noip = true;
		return;
	}

	// The port really bound, which matters when the system chose it for PORT_ANY.
	net_local.port = addr.sin_port;
	Msg("Server IP address: %s\n", adr_text(net_local));
}

void NET_Config(qboolean multiplayer, qboolean changeport)
{
	(void)multiplayer;

	if (!net_initialized)
		return;

	if (!noip)
	{
		int sv_nat = net_serverhooks.nat ? net_serverhooks.nat() : 0;
		net_ip = Cvar_Get("ip", "localhost", 0, "network ip address");

		// An open socket is replaced only on request, and then only if NAT is on or the "port"
		// cvar was changed; otherwise it stays bound.
		if (changeport && (sv_nat || net_port->modified))
		{
			NET_CloseServerSocket();
			net_port->modified = false;
		}

		if (ip_sockets[NS_SERVER] == NET_NO_SOCKET)
		{
			int hostport = (int)Cvar_VariableValue("ip_hostport");
			// "ip_hostport" wins when nonzero, then NAT takes any free port, and only then does
			// "port" count. With 0, no NAT and "27015", the result is 27015.
			int port = hostport ? hostport : (sv_nat ? PORT_ANY : net_port->integer);

			ip_sockets[NS_SERVER] = NET_IPSocket(net_ip->string, port);
			if (ip_sockets[NS_SERVER] == NET_NO_SOCKET)
				Host_Error("Couldn't allocate dedicated server IP port.\nMaybe you're trying to run dedicated server twice?\n");
		}
	}

	if (!net_localdone)
	{
		// Once per NET_Init, so later calls don't repeat the blocking name lookup.
		net_localdone = true;
		NET_GetLocalAddress();
	}

	NET_ClearLoopback();
}

void NET_SetServerHooks(const net_serverhooks_t *hooks)
{
	// The hooks are copied, so the caller's structure need not stay alive. NULL removes them all;
	// NET_Config then treats NAT as off.
	if (hooks)
		net_serverhooks = *hooks;
	else
		memset(&net_serverhooks, 0, sizeof(net_serverhooks));
}

/*
 * ============================================================
 * Start-up, shutdown and commands
 * ============================================================
 */

void NET_ShowIP_f(void)
{
	char name[256];
	struct addrinfo hints, *res = NULL;

	if (gethostname(name, sizeof(name)) != 0)
	{
		Msg("Can't get host\n");
		return;
	}
	name[sizeof(name) - 1] = '\0';

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	hints.ai_flags = AI_CANONNAME;

	if (getaddrinfo(name, NULL, &hints, &res) != 0 || !res)
	{
		Msg("Can't get host\n");
		return;
	}

	// Only the first entry carries the canonical name, hence res and not the loop's entry.
	Msg("HostName: %s\n", res->ai_canonname ? res->ai_canonname : name);
	for (struct addrinfo *ai = res; ai; ai = ai->ai_next)
	{
		char text[INET_ADDRSTRLEN];
		const struct sockaddr_in *sin = (const struct sockaddr_in *)ai->ai_addr;
		if (ai->ai_family == AF_INET && inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
			Msg("IP: %s\n", text);
	}
	freeaddrinfo(res);
}

void NET_Restart_f(void)
{
	// Must be read before NET_Shutdown closes the socket.
	qboolean wasopen = ip_sockets[NS_SERVER] != NET_NO_SOCKET;

	NET_Shutdown();
	NET_Init();
	if (wasopen)
		NET_Config(true, false); /* keep the server reachable */
}

// Registers cvars and commands and resets the state, but opens no socket; that is left to
// NET_Config, which does nothing before this has run.
void NET_Init(void)
{
	if (net_initialized)
		return;

	net_showpackets = Cvar_Get("net_showpackets", "0", 0, "show network packets");
	net_clientport = Cvar_Get("clientport", "27005", 0, "client tcp/ip port");
	net_port = Cvar_Get("port", "27015", 0, "server tcp/ip port");
	net_ip = Cvar_Get("ip", "localhost", 0, "local server ip");
	Cmd_AddCommand("net_showip", NET_ShowIP_f, "show hostname and IPs");
	Cmd_AddCommand("net_restart", NET_Restart_f, "restart the network subsystem");
	net_fakelag = Cvar_Get("net_fakelag", "0", 0, "lag all incoming network data (including loopback) by xxx ms.");
	net_fakeloss = Cvar_Get("net_fakeloss", "0", 0, "act like we dropped the packet this % of the time.");
	(void)net_clientport;

	// Each head points to itself, which is an empty list. Packets still linked here would be lost
	// without being freed, so NET_Shutdown empties the lists first.
	for (int i = 0; i < NS_COUNT; i++)
		lagdata[i].next = lagdata[i].prev = &lagdata[i];
	fakelag = 0.0f;
	memset(losscount, 0, sizeof(losscount));
	lastlagtime = com.realtime;

	noip = Sys_CheckParm("-noip") ? true : false;
	net_localdone = false;
	net_initialized = true;
	MsgDev(D_NOTE, "NET_Init()\n");
}

/* a lookup still running may hold the resolver; wait for it a little */
static void NET_WaitResolver(void)
{
	struct timespec pause = { 0, 10 * 1000 * 1000 };

	// 100 rounds of 10 ms wait about one second at most. The mutex is free during each pause, as
	// the worker needs it to publish its result.
	for (int i = 0; i < 100; i++)
	{
		pthread_mutex_lock(&nsthread.mutexres);
		qboolean busy = nsthread.busy;
		pthread_mutex_unlock(&nsthread.mutexres);
		if (!busy)
			return;
		nanosleep(&pause, NULL);
	}
}

void NET_Shutdown(void)
{
	if (!net_initialized)
		return;

	Cmd_RemoveCommand("net_showip");
	Cmd_RemoveCommand("net_restart");
	NET_ClearLagData(true, true);
	NET_ClearLoopback();
	NET_CloseServerSocket();
	NET_WaitResolver();
	net_initialized = false;
}
