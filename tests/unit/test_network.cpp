// Network layer: address text, comparisons, name look-ups through a stub
// resolver, loopback queues with simulated lag and loss, and real datagrams
// over a UDP socket bound to 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "netadr.h"
#include "com_state.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "network.h"
#include "print_capture.h"
#include "stub_resolver.h"

// no test here reaches a real resolver: stub_resolver.cpp answers every look-up

namespace {

netadr_t ip_adr(int a, int b, int c, int d, int port)
{
	netadr_t n;
	memset(&n, 0, sizeof(n));
	n.type = NA_IP;
	n.ip[0] = (byte)a;
	n.ip[1] = (byte)b;
	n.ip[2] = (byte)c;
	n.ip[3] = (byte)d;
	n.port = htons((uint16_t)port);
	return n;
}

netadr_t typed_adr(netadrtype_t t)
{
	netadr_t n;
	memset(&n, 0, sizeof(n));
	n.type = t;
	return n;
}

std::string text_of(const char *s)
{
	return s ? s : "(null)";
}

// a free UDP port on 127.0.0.1, found by binding port 0
int free_port()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, (sockaddr *)&a, sizeof(a));
	socklen_t l = sizeof(a);
	getsockname(fd, (sockaddr *)&a, &l);
	close(fd);
	return ntohs(a.sin_port);
}

// the console and the network layer as the host starts them
class Net : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		com.realtime = 100.0;
		BaseCmd_Init();
		Cmd_Init();
		Cvar_Init();
		Sys_SetDeveloperVar(&Cvar_Get("developer", "3", 0, "current developer level")->integer);
		NET_Init();
		// any socket a test opens is on 127.0.0.1 and a free port
		set("ip", "127.0.0.1");
		set("port", std::to_string(free_port()).c_str());
	}
	void TearDown() override { NET_Shutdown(); }

	void set(const char *name, const char *value) { Cvar_Set(name, value); }

	// one NET_GetPacket call at the current host time
	bool get(netsrc_t side, std::string *data = nullptr, netadr_t *from = nullptr)
	{
		size_t len = 0;
		if (!NET_GetPacket(side, &net_from, net_message_buffer, &len))
			return false;
		if (data)
			data->assign((const char *)net_message_buffer, len);
		if (from)
			*from = net_from;
		return true;
	}

	void send_loop(netsrc_t side, const std::string &s)
	{
		NET_SendPacket(side, s.size(), s.data(), typed_adr(NA_LOOPBACK));
	}

	// advance the clock in steps of 50 ms, reading (and keeping) what arrives
	std::vector<std::string> run_for(double seconds, netsrc_t side)
	{
		std::vector<std::string> got;
		for (double t = 0; t < seconds; t += 0.05)
		{
			com.realtime += 0.05;
			std::string s;
			while (get(side, &s))
				got.push_back(s);
		}
		return got;
	}
};

} // namespace

TEST(NetAddress, TextFormsTable)
{
	struct Row
	{
		const char *text;
		bool ok;
		netadrtype_t type;
		const char *back; // NET_AdrToString of the result
	};
	const std::string long_name(256, 'a');
	stubdns::Forget();
	const Row rows[] = {
		{ "localhost", true, NA_LOOPBACK, "loopback" },
		{ "LocalHost", true, NA_LOOPBACK, "loopback" },
		{ "LOOPBACK", true, NA_LOOPBACK, "loopback" },
		{ "192.168.1.5:27015", true, NA_IP, "192.168.1.5:27015" },
		{ "192.168.1.5", true, NA_IP, "192.168.1.5:0" },
		{ "10.0.0.1:1:27016", true, NA_IP, "10.0.0.1:27016" }, // host before the first colon, port after the last
		{ "0.0.0.0:5", true, NA_IP, "0.0.0.0:5" },
		{ "255.255.255.255:7", true, NA_IP, "255.255.255.255:7" },
		{ "127.0.0.1:65535", true, NA_IP, "127.0.0.1:65535" },
		// malformed dotted text fails at once: never a name, never 255.255.255.255
		{ "256.1.1.1", false, NA_UNUSED, "(null)" },
		{ "1.2.3", false, NA_UNUSED, "(null)" },
		{ "1.2.3.4.5", false, NA_UNUSED, "(null)" },
		{ "1..2.3", false, NA_UNUSED, "(null)" },
		{ "01.2.3.4", false, NA_UNUSED, "(null)" },
		{ "0xffffffff", false, NA_UNUSED, "(null)" }, // loose numeric forms are no names either
		{ "0x7f.1:27015", false, NA_UNUSED, "(null)" },
		{ "4294967295", false, NA_UNUSED, "(null)" },
		{ "1.2.3.4 x", false, NA_UNUSED, "(null)" },
		{ "", false, NA_UNUSED, "(null)" },
		{ ":27015", false, NA_UNUSED, "(null)" },
		{ long_name.c_str(), false, NA_UNUSED, "(null)" },
		{ nullptr, false, NA_UNUSED, "(null)" },
	};

	for (const Row &r : rows)
	{
		netadr_t a;
		memset(&a, 0x5A, sizeof(a));
		const std::string what = r.text ? std::string(r.text).substr(0, 24) : "null";
		EXPECT_EQ((bool)NET_StringToAdr(r.text, &a), r.ok) << what;
		EXPECT_EQ(a.type, r.type) << what;
		EXPECT_EQ(text_of(NET_AdrToString(a)), r.back) << what;
		if (!r.ok)
		{
			EXPECT_EQ(a.ip4, 0u) << what << ": a failed parse leaves a zeroed record";
		}
		if (r.text)
		{
			EXPECT_EQ(NET_StringToAdrNB(r.text, &a), r.ok ? 1 : 0) << what << " (non-blocking)";
		}
	}
	EXPECT_EQ(stubdns::Asked(), std::vector<std::string>{}) << "none of these forms is a name to look up";

	// the port is kept in network order
	netadr_t a;
	ASSERT_TRUE(NET_StringToAdr("192.168.1.5:27015", &a));
	const byte *port = (const byte *)&a.port;
	EXPECT_EQ(port[0], 0x69);
	EXPECT_EQ(port[1], 0x87);
	EXPECT_EQ(a.ip[0], 192);
	EXPECT_EQ(a.ip[3], 5);
	EXPECT_EQ(text_of(NET_BaseAdrToString(a)), "192.168.1.5");

	EXPECT_EQ(NET_AdrToString(typed_adr(NA_BROADCAST)), nullptr);
	EXPECT_EQ(NET_AdrToString(typed_adr(NA_UNUSED)), nullptr);
	EXPECT_EQ(NET_BaseAdrToString(typed_adr(NA_IPX)), nullptr);
}

namespace {

// polls a non-blocking look-up until it is no longer pending (bounded)
int poll_lookup(const char *text, netadr_t *a)
{
	int ret = 2;
	for (int i = 0; i < 500 && ret == 2; i++)
	{
		ret = NET_StringToAdrNB(text, a);
		if (ret == 2)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return ret;
}

} // namespace

// The resolver thread: the first call starts the look-up and answers 2, every
// call answers 2 while it runs, and the first call after it ends takes the
// result. "localhost" with a port is a name (only the bare word is the
// loopback address); the blocking form asks on the caller's own thread.
TEST(NetAddress, NameLookupsGoThroughTheResolver)
{
	netadr_t a;
	stubdns::Forget();
	{
		stubdns::HoldGuard hold("localhost");
		EXPECT_EQ(NET_StringToAdrNB("localhost:27999", &a), 2);
		EXPECT_EQ(NET_StringToAdrNB("localhost:27999", &a), 2) << "the held look-up still runs";
	}
	ASSERT_EQ(poll_lookup("localhost:27999", &a), 1);
	EXPECT_EQ(a.type, NA_IP);
	EXPECT_EQ(text_of(NET_AdrToString(a)), "127.0.0.1:27999");
	ASSERT_EQ(stubdns::Asked(), std::vector<std::string>{ "localhost" }) << "one look-up, however often it was polled";
	EXPECT_NE(stubdns::Askers()[0], std::this_thread::get_id()) << "looked up on the resolver thread";

	stubdns::Forget();
	ASSERT_TRUE(NET_StringToAdr("stub-host.test:5", &a));
	EXPECT_EQ(text_of(NET_AdrToString(a)), "10.20.30.40:5");
	ASSERT_EQ(stubdns::Asked(), std::vector<std::string>{ "stub-host.test" });
	EXPECT_EQ(stubdns::Askers()[0], std::this_thread::get_id());

	// a name nobody knows fails in both forms and leaves a zeroed record
	EXPECT_FALSE(NET_StringToAdr("unknown.test:5", &a));
	EXPECT_EQ(a.type, NA_UNUSED);
	EXPECT_EQ(poll_lookup("unknown.test", &a), 0);
	EXPECT_EQ(a.type, NA_UNUSED);
	EXPECT_EQ(a.ip4, 0u);
}

TEST(NetAddress, ComparisonsAndLanTable)
{
	const netadr_t a = ip_adr(10, 1, 2, 3, 27015);
	const netadr_t b = ip_adr(10, 1, 2, 3, 27016);
	const netadr_t c = ip_adr(10, 1, 2, 4, 27015);
	const netadr_t loop = typed_adr(NA_LOOPBACK);
	netadr_t loop2 = loop;
	loop2.port = 99;

	struct Cmp
	{
		netadr_t x, y;
		bool full, base;
	};
	const Cmp cmps[] = {
		{ a, a, true, true },
		{ a, b, false, true }, // only the port differs
		{ a, c, false, false },
		{ loop, loop2, true, true },
		{ a, loop, false, false },
		{ typed_adr(NA_IPX), typed_adr(NA_IPX), false, false },
	};
	for (const Cmp &r : cmps)
	{
		EXPECT_EQ((bool)NET_CompareAdr(r.x, r.y), r.full) << text_of(NET_AdrToString(r.x)) << " / " << text_of(NET_AdrToString(r.y));
		EXPECT_EQ((bool)NET_CompareBaseAdr(r.x, r.y), r.base) << text_of(NET_AdrToString(r.x)) << " / " << text_of(NET_AdrToString(r.y));
	}

	struct Lan
	{
		netadr_t adr;
		bool lan;
	};
	netadr_t bcast = ip_adr(192, 168, 0, 255, 0);
	bcast.type = NA_BROADCAST;
	const Lan lans[] = {
		{ loop, true },
		{ ip_adr(127, 5, 5, 5, 0), true },
		{ ip_adr(10, 255, 0, 1, 0), true },
		{ ip_adr(192, 168, 44, 1, 0), true },
		{ ip_adr(192, 169, 0, 1, 0), false },
		{ ip_adr(172, 15, 0, 1, 0), false },
		{ ip_adr(172, 16, 0, 0, 0), true },
		{ ip_adr(172, 31, 255, 255, 0), true },
		{ ip_adr(172, 32, 0, 1, 0), false },
		{ ip_adr(8, 8, 8, 8, 0), false },
		{ bcast, true },
		{ typed_adr(NA_UNUSED), false },
	};
	for (const Lan &r : lans)
		EXPECT_EQ((bool)NET_IsLanAddress(r.adr), r.lan) << text_of(NET_BaseAdrToString(r.adr)) << " type " << r.adr.type;

	EXPECT_TRUE(NET_IsLocalAddress(loop));
	EXPECT_FALSE(NET_IsLocalAddress(ip_adr(127, 0, 0, 1, 0)));
}

TEST(NetAddress, ErrorNames)
{
	struct Row
	{
		int code;
		const char *name;
	};
	const Row rows[] = {
		{ EADDRINUSE, "WSAEADDRINUSE" },
		{ EWOULDBLOCK, "WSAEWOULDBLOCK" },
		{ ECONNABORTED, "WSAECONNABORTED" },
		{ ECONNRESET, "WSAECONNRESET" },
		{ 0, "NO ERROR" },
		{ ENOENT, "NO ERROR" },
	};
	for (const Row &r : rows)
	{
		errno = r.code;
		EXPECT_STREQ(NET_ErrorString(), r.name) << r.code;
	}
}

TEST_F(Net, LoopbackQueues)
{
	// one side's packets arrive at the other side only
	send_loop(NS_CLIENT, "to server");
	std::string s;
	netadr_t from;
	EXPECT_FALSE(get(NS_CLIENT));
	ASSERT_TRUE(get(NS_SERVER, &s, &from));
	EXPECT_EQ(s, "to server");
	EXPECT_EQ(from.type, NA_LOOPBACK);
	EXPECT_FALSE(get(NS_SERVER));

	// six sent before one is read: the newest four remain
	for (int i = 1; i <= 6; i++)
		send_loop(NS_SERVER, "packet " + std::to_string(i));
	std::vector<std::string> got;
	while (get(NS_CLIENT, &s))
		got.push_back(s);
	EXPECT_EQ(got, (std::vector<std::string>{ "packet 3", "packet 4", "packet 5", "packet 6" }));

	// a message larger than a slot is refused, an empty one passes
	std::vector<byte> huge(NET_MAX_MESSAGE + 1, 'x');
	NET_SendPacket(NS_CLIENT, huge.size(), huge.data(), typed_adr(NA_LOOPBACK));
	EXPECT_FALSE(get(NS_SERVER));
	send_loop(NS_CLIENT, "");
	ASSERT_TRUE(get(NS_SERVER, &s));
	EXPECT_EQ(s, "");

	// NET_Config empties both queues
	send_loop(NS_CLIENT, "stale");
	NET_Config(true, false);
	EXPECT_FALSE(get(NS_SERVER));
}

TEST_F(Net, LagDelaysLoopbackPackets)
{
	set("net_fakelag", "100");
	run_for(1.0, NS_SERVER); // the lag in effect climbs by 200 ms per second

	send_loop(NS_CLIENT, "late");
	std::string s;
	EXPECT_FALSE(get(NS_SERVER)) << "queued, not yet due";
	com.realtime += 0.05;
	EXPECT_FALSE(get(NS_SERVER));
	com.realtime += 0.06;
	ASSERT_TRUE(get(NS_SERVER, &s));
	EXPECT_EQ(s, "late");

	// every third new packet is lost with net_fakeloss -3
	set("net_fakeloss", "-3");
	for (int i = 1; i <= 9; i++)
	{
		send_loop(NS_CLIENT, std::to_string(i));
		get(NS_SERVER); // takes it into the delay list
	}
	EXPECT_EQ(run_for(0.5, NS_SERVER), (std::vector<std::string>{ "1", "2", "4", "5", "7", "8" }));

	// without lag nothing is dropped or delayed whatever net_fakeloss holds
	set("net_fakelag", "0");
	run_for(1.0, NS_SERVER);
	send_loop(NS_CLIENT, "now");
	ASSERT_TRUE(get(NS_SERVER, &s));
	EXPECT_EQ(s, "now");
}

TEST_F(Net, FakeLagNeedsDeveloperMode)
{
	set("developer", "1");
	set("net_fakelag", "100");
	PrintCapture cap;
	get(NS_SERVER);
	std::string out = cap.plain();
	EXPECT_NE(out.find("Server must enable dev-mode to activate fakelag"), std::string::npos) << out;
	EXPECT_STREQ(Cvar_VariableString("net_fakelag"), "0");

	send_loop(NS_CLIENT, "direct");
	EXPECT_TRUE(get(NS_SERVER));
}

TEST_F(Net, UdpOnLoopbackInterface)
{
	const int port = free_port();
	set("ip", "127.0.0.1");
	set("port", std::to_string(port).c_str());
	NET_Config(true, true);

	EXPECT_EQ(text_of(NET_AdrToString(net_local)), "127.0.0.1:" + std::to_string(port));

	// a peer socket on 127.0.0.1 sends one datagram to the server socket
	int peer = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(peer, 0);
	sockaddr_in pa{};
	pa.sin_family = AF_INET;
	pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(peer, (sockaddr *)&pa, sizeof(pa)), 0);
	socklen_t pl = sizeof(pa);
	getsockname(peer, (sockaddr *)&pa, &pl);
	timeval tv{ 2, 0 };
	setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sa.sin_port = htons((uint16_t)port);
	const char ping[] = "\xFF\xFF\xFF\xFFping";
	ASSERT_EQ(sendto(peer, ping, sizeof(ping) - 1, 0, (sockaddr *)&sa, sizeof(sa)), (ssize_t)sizeof(ping) - 1);

	std::string s;
	netadr_t from;
	bool got = false;
	for (int i = 0; i < 200 && !got; i++)
	{
		got = get(NS_SERVER, &s, &from);
		if (!got)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_TRUE(got);
	EXPECT_EQ(s, std::string(ping, sizeof(ping) - 1));
	EXPECT_EQ(text_of(NET_AdrToString(from)), "127.0.0.1:" + std::to_string(ntohs(pa.sin_port)));
	EXPECT_FALSE(get(NS_SERVER)) << "non-blocking: nothing more waits";

	// the answer goes back to the sender
	NET_SendPacket(NS_SERVER, 4, "pong", from);
	char buf[16];
	ssize_t n = recv(peer, buf, sizeof(buf), 0);
	ASSERT_EQ(n, 4);
	EXPECT_EQ(std::string(buf, 4), "pong");

	// NET_Config without a port change keeps the socket; a changed port moves it
	NET_Config(true, false);
	sendto(peer, "x", 1, 0, (sockaddr *)&sa, sizeof(sa));
	got = false;
	for (int i = 0; i < 200 && !got; i++)
	{
		got = get(NS_SERVER, &s);
		if (!got)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(got);

	const int port2 = free_port();
	set("port", std::to_string(port2).c_str());
	NET_Config(true, true);
	int probe = socket(AF_INET, SOCK_DGRAM, 0), probe2 = socket(AF_INET, SOCK_DGRAM, 0);
	EXPECT_EQ(bind(probe, (sockaddr *)&sa, sizeof(sa)), 0) << "the old port is free again";
	sa.sin_port = htons((uint16_t)port2);
	EXPECT_NE(bind(probe2, (sockaddr *)&sa, sizeof(sa)), 0) << "the new port is held";
	close(probe);
	close(probe2);
	close(peer);
}

namespace {
int g_nat_wanted;
int NatWanted(void) { return g_nat_wanted; }

// a socket of ours that holds the configured port
int HoldPort(int port)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons((uint16_t)port);
	return bind(fd, (sockaddr *)&a, sizeof(a)) == 0 ? fd : -1;
}
} // namespace

// The server's wish for NAT bypass reaches the network through its hook: the
// server socket then takes any free port, so a taken "port" does not stop it.
TEST_F(Net, NatBypassFromTheServerHookTakesAnyFreePort)
{
	const int port = free_port();
	set("port", std::to_string(port).c_str());
	const int held = HoldPort(port);
	ASSERT_GE(held, 0);

	net_serverhooks_t hooks = {};
	hooks.nat = NatWanted;
	NET_SetServerHooks(&hooks);
	g_nat_wanted = 1;
	NET_Config(true, true);
	EXPECT_EQ(net_local.type, NA_IP);
	EXPECT_NE(ntohs(net_local.port), port) << "NAT bypass binds a port of its own";
	EXPECT_NE(net_local.port, 0);

	g_nat_wanted = 0;
	NET_SetServerHooks(NULL);
	close(held);
}

TEST_F(Net, WithoutNatBypassATakenPortIsAnError)
{
	const int port = free_port();
	set("port", std::to_string(port).c_str());
	const int held = HoldPort(port);
	ASSERT_GE(held, 0);
	NET_SetServerHooks(NULL);
	EXPECT_EXIT(NET_Config(true, true), ::testing::ExitedWithCode(1), "Couldn't allocate dedicated server IP port");
	close(held);
}

TEST_F(Net, BadAddressTypeIsNotSent)
{
	PrintCapture cap;
	NET_SendPacket(NS_SERVER, 5, "hello", typed_adr(NA_IPX));
	std::string out = cap.plain();
	EXPECT_NE(out.find("NET_SendPacket ( 1, 5, \"hello\", 4 ): bad address type 4"), std::string::npos) << out;
}

// "net_restart" runs while its own command record is removed and added again;
// the server socket comes back on the same port.
TEST_F(Net, RestartKeepsTheServerReachable)
{
	NET_Config(true, true);
	const std::string before = text_of(NET_AdrToString(net_local));

	Cmd_ExecuteString("net_restart", src_command);
	EXPECT_TRUE(Cmd_Exists("net_restart"));
	EXPECT_TRUE(Cmd_Exists("net_showip"));

	int peer = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sa.sin_port = net_local.port;
	ASSERT_EQ(sendto(peer, "again", 5, 0, (sockaddr *)&sa, sizeof(sa)), 5);
	std::string s;
	bool got = false;
	for (int i = 0; i < 200 && !got; i++)
	{
		got = get(NS_SERVER, &s);
		if (!got)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	close(peer);
	ASSERT_TRUE(got);
	EXPECT_EQ(s, "again");
	EXPECT_EQ(text_of(NET_AdrToString(net_local)), before);
}
