// Master servers: the list commands and their texts, "orvocomm.lst" read
// through junk and written back, the heartbeat rule, its packet and interval,
// names still resolving or failing, and the farewell at shutdown, all seen by
// a UDP listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "com_state.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "network.h"
#include "net_master.h"
#include "server.h"
#include "filesystem_support.h"
#include "print_capture.h"
#include "stub_resolver.h"

// no test here reaches a real resolver: stub_resolver.cpp answers every look-up

namespace {

// what the server's variables say, as the hooks hand it to the network
struct
{
	int pub = 1, maxplayers = 8, lan = 0, nat = 0;
	float verbose = 1.0f;
} g_sv;

int HookNat(void) { return g_sv.nat; }
int HookPublic(void) { return g_sv.pub; }
int HookMaxClients(void) { return g_sv.maxplayers; }
int HookLan(void) { return g_sv.lan; }
float HookVerbose(void) { return g_sv.verbose; }

// a UDP socket on 127.0.0.1 standing in for a master server
struct Listener
{
	int fd = -1;
	int port = 0;

	Listener()
	{
		fd = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd, (sockaddr *)&a, sizeof(a));
		socklen_t l = sizeof(a);
		getsockname(fd, (sockaddr *)&a, &l);
		port = ntohs(a.sin_port);
	}
	~Listener() { close(fd); }

	std::string address() const { return "127.0.0.1:" + std::to_string(port); }

	// every datagram already waiting (loopback delivers within the send call)
	std::vector<std::string> drain()
	{
		std::vector<std::string> got;
		char buf[2048];
		ssize_t n;
		while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) >= 0)
			got.emplace_back(buf, (size_t)n);
		return got;
	}
};

std::string heartbeat_bytes(uint32_t challenge)
{
	std::string s = "\x71\xff";
	for (int i = 0; i < 4; i++)
		s += (char)((challenge >> (8 * i)) & 0xff);
	return s;
}

netadr_t loopback_adr(int port)
{
	netadr_t a;
	memset(&a, 0, sizeof(a));
	a.type = NA_IP;
	a.ip[0] = 127;
	a.ip[3] = 1;
	a.port = htons((uint16_t)port);
	return a;
}

// free port for the server socket itself
int free_port()
{
	Listener l;
	return l.port;
}

class Masters : public ::testing::Test
{
  protected:
	FsStarted fs;
	FsScratchDir root;
	std::unique_ptr<PrintCapture> capture;

	void SetUp() override
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		com.realtime = 1000.0;
		BaseCmd_Init();
		Cmd_Init();
		Cvar_Init();
		Sys_SetDeveloperVar(&Cvar_Get("developer", "5", 0, "current developer level")->integer);
		FsWriteBytes(root / "vudud/keep.txt", "");
		FsWriteBytes(root / "vudud/downloaded/keep.txt", "");
		FS_AddGameDirectory((root.path + "/vudud/downloaded/").c_str(), SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
		FS_AddGameDirectory((root.path + "/vudud/").c_str(), SEARCHPATH_GAMEDIR);
		NET_Init();
		Cvar_Set("ip", "127.0.0.1");
		Cvar_Set("port", std::to_string(free_port()).c_str());
		NET_Config(true, true); // the server socket the heartbeats leave from

		g_sv = {};
		const net_serverhooks_t hooks = { HookNat, HookPublic, HookMaxClients, HookLan, HookVerbose };
		NET_SetServerHooks(&hooks);
		stubdns::Forget();
		capture.reset(new PrintCapture);
		NET_InitMasters();
	}

	void TearDown() override
	{
		capture.reset();
		NET_SetServerHooks(NULL);
		NET_Shutdown();
	}

	std::string run(const std::string &text)
	{
		capture->clear();
		Cbuf_AddText((text + "\n").c_str());
		Cbuf_Execute();
		return capture->plain();
	}

	std::string printed() { return capture->plain(); }

	uint32_t challenge_of(int port)
	{
		uint32_t challenge = 0;
		double last = 0;
		EXPECT_TRUE(NET_GetMaster(loopback_adr(port), &challenge, &last));
		return challenge;
	}

	// frames of the heartbeat until the listener hears something, at most n
	std::vector<std::string> beat_until_heard(Listener &l, int n)
	{
		std::vector<std::string> got;
		for (int i = 0; i < n && got.empty(); i++)
		{
			NET_MasterHeartbeat();
			got = l.drain();
			if (got.empty())
				usleep(1000);
		}
		return got;
	}
};

} // namespace

TEST_F(Masters, StartUpListsTheBuiltInEntriesWithoutLookingThemUp)
{
	EXPECT_NE(printed().find("Cannot load orvocomm.lst\n"), std::string::npos) << printed();
	EXPECT_EQ(run("listmasters"),
		"Master servers\n=============\n1\tms1.orvond.example:27010\n2\tms2.orvond.example:27010\n");
	EXPECT_TRUE(stubdns::Asked().empty());

	// the built-in entries are not the operator's: nothing of them is saved
	ml.modified = true;
	NET_SaveMasters();
	EXPECT_EQ(FsReadBytes(root / "vudud/orvocomm.lst"), "");
}

TEST_F(Masters, ConsoleCommands)
{
	struct Row
	{
		const char *line;
		const char *printed;
	};
	const Row rows[] = {
		{ "clearmasters", "" },
		{ "listmasters", "Master servers\n=============\n" },
		{ "addmaster", "Usage: addmaster <address>\n" },
		{ "addmaster 127.0.0.1:1 127.0.0.1:2", "Usage: addmaster <address>\n" },
		{ "addmaster 127.0.0.1:27010", "" },
		{ "addmaster 127.0.0.1:27011", "" },
		{ "addmaster 127.0.0.1:27010", "" }, // listed already: no second entry
		{ "addmaster 127.0.0.1:27011", "" }, // also not when it is the last one
		{ "listmasters", "Master servers\n=============\n1\t127.0.0.1:27010\n2\t127.0.0.1:27011\n" },
	};
	for (const Row &r : rows)
		EXPECT_EQ(run(r.line), r.printed) << r.line;

	// clearing does not count as a change; any "addmaster" does, a repeat too
	ml.modified = false;
	run("clearmasters");
	EXPECT_FALSE(ml.modified);
	run("addmaster 127.0.0.1:27010");
	run("addmaster 127.0.0.1:27010");
	EXPECT_TRUE(ml.modified);
	EXPECT_EQ(run("listmasters"), "Master servers\n=============\n1\t127.0.0.1:27010\n");
}

TEST_F(Masters, ListFileIsReadThroughJunkAndWrittenBack)
{
	const std::string long_name(300, 'x');
	FsWriteBytes(root / "vudud/orvocomm.lst",
		"// master 10.0.0.1:1 is a comment\n"
		"junk master 127.0.0.1:27010 more\n"
		"Master 127.0.0.9:1 MASTER 127.0.0.9:2\n" // only the exact word counts
		"master \"127.0.0.2:27011\" { master } \n"
		"master 127.0.0.1:27010\n" // listed already
		"\x01\x02 master " +
			long_name + "\n"
						"master");
	ml.modified = true;
	NET_ClearMasters();
	NET_LoadMasters();
	EXPECT_FALSE(ml.modified);
	EXPECT_EQ(run("listmasters"),
		"Master servers\n=============\n"
		"1\t127.0.0.1:27010\n"
		"2\t127.0.0.2:27011\n"
		"3\t}\n"
		"4\t" +
			long_name.substr(0, 255) + "\n"
									   "5\t\n");

	// unchanged since it was read: nothing is written
	capture->clear();
	NET_SaveMasters();
	EXPECT_NE(printed().find("Master server list not changed\n"), std::string::npos) << printed();

	run("clearmasters");
	run("addmaster 127.0.0.3:5");
	run("addmaster 127.0.0.4:6");
	NET_SaveMasters();
	EXPECT_EQ(FsReadBytes(root / "vudud/orvocomm.lst"), "master 127.0.0.3:5\nmaster 127.0.0.4:6\n");

	NET_ClearMasters();
	NET_LoadMasters();
	EXPECT_EQ(run("listmasters"), "Master servers\n=============\n1\t127.0.0.3:5\n2\t127.0.0.4:6\n");
}

TEST_F(Masters, ListFileFromDownloadsIsNeverRead)
{
	FsWriteBytes(root / "vudud/downloaded/orvocomm.lst", "master 127.0.0.1:27010\n");
	NET_ClearMasters();
	capture->clear();
	NET_LoadMasters();
	EXPECT_NE(printed().find("Cannot load orvocomm.lst\n"), std::string::npos) << printed();
	EXPECT_EQ(run("listmasters"), "Master servers\n=============\n");
}

// The packet is 'q', 0xFF and the challenge (little-endian), sent only while
// "public" is not 0, "maxplayers" is not 1 and "sv_lan" is not 1.
TEST_F(Masters, ForcedHeartbeatFollowsTheRule)
{
	struct Row
	{
		int pub, maxplayers, lan;
		bool sent;
	};
	const Row rows[] = {
		{ 1, 8, 0, true },
		{ 2, 32, 2, true },
		{ -1, 0, 0, true },
		{ 0, 8, 0, false },
		{ 1, 1, 0, false },
		{ 1, 8, 1, false },
	};
	Listener master;
	run("clearmasters");
	run("addmaster " + master.address());

	com.realtime = 10.0; // below the interval: only a forced heartbeat goes out
	NET_MasterHeartbeat();
	EXPECT_TRUE(master.drain().empty());

	for (const Row &r : rows)
	{
		g_sv.pub = r.pub;
		g_sv.maxplayers = r.maxplayers;
		g_sv.lan = r.lan;
		capture->clear();
		NET_ForceHeartbeat();
		NET_MasterHeartbeat();
		const std::vector<std::string> got = master.drain();
		SCOPED_TRACE(testing::Message() << "public " << r.pub << " maxplayers " << r.maxplayers << " sv_lan " << r.lan);
		if (!r.sent)
		{
			EXPECT_TRUE(got.empty());
			continue;
		}
		ASSERT_EQ(got.size(), 1u);
		const uint32_t challenge = challenge_of(master.port);
		EXPECT_LE(challenge, 0x7fffffffu);
		EXPECT_EQ(got[0], heartbeat_bytes(challenge));
		char hex[16];
		snprintf(hex, sizeof(hex), "0x%x", challenge);
		EXPECT_NE(printed().find("sent heartbeat to " + master.address() + " (" + master.address() + ", " + hex + ")\n"),
			std::string::npos)
			<< printed();
	}
}

TEST_F(Masters, HeartbeatIntervalAndFreshChallenge)
{
	struct Row
	{
		int nat;
		double interval;
	};
	for (const Row &r : { Row{ 0, 300.0 }, Row{ 1, 60.0 } })
	{
		SCOPED_TRACE(testing::Message() << "sv_nat " << r.nat);
		Listener master;
		g_sv.nat = r.nat;
		g_sv.verbose = 0.0f;
		run("clearmasters");
		run("addmaster " + master.address());

		// a new entry is due once the clock has passed an interval
		com.realtime = 1000.0;
		capture->clear();
		NET_MasterHeartbeat();
		ASSERT_EQ(master.drain().size(), 1u);
		EXPECT_EQ(printed().find("sent heartbeat"), std::string::npos) << "quiet unless verbose";

		std::vector<uint32_t> challenges{ challenge_of(master.port) };
		for (int i = 0; i < 3; i++)
		{
			com.realtime += r.interval - 0.5;
			NET_MasterHeartbeat();
			EXPECT_TRUE(master.drain().empty()) << "before the interval";
			com.realtime += 0.5;
			NET_MasterHeartbeat();
			const std::vector<std::string> got = master.drain();
			ASSERT_EQ(got.size(), 1u) << "at the interval";
			challenges.push_back(challenge_of(master.port));
			EXPECT_EQ(got[0], heartbeat_bytes(challenges.back()));
		}
		// four random 31-bit numbers: all alike only when the generator is stuck
		EXPECT_FALSE(challenges[0] == challenges[1] && challenges[1] == challenges[2] && challenges[2] == challenges[3]);
	}
}

TEST_F(Masters, NameStillResolvingIsAskedAgainEachFrame)
{
	Listener master;
	const std::string name = "master.test:" + std::to_string(master.port);
	run("clearmasters");
	run("addmaster " + name);
	{
		stubdns::HoldGuard hold("master.test");
		NET_ForceHeartbeat();
		capture->clear();
		NET_MasterHeartbeat();
		EXPECT_NE(printed().find("delay heartbeat to next frame until " + name + " resolves\n"), std::string::npos) << printed();
		stubdns::AwaitAsked("master.test");
		NET_MasterHeartbeat();
		EXPECT_TRUE(master.drain().empty());
	}
	const std::vector<std::string> got = beat_until_heard(master, 5000);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], heartbeat_bytes(challenge_of(master.port)));
}

TEST_F(Masters, NameThatFailsWaitsAFullInterval)
{
	Listener master;
	run("clearmasters");
	run("addmaster nowhere.test:27010");
	run("addmaster " + master.address());
	NET_ForceHeartbeat();

	// the numeric entry goes out at once; the name fails once its look-up ends
	bool failed = false;
	for (int i = 0; i < 5000 && !failed; i++)
	{
		NET_MasterHeartbeat();
		failed = printed().find("Can't resolve adr: nowhere.test:27010\n") != std::string::npos;
		if (!failed)
			usleep(1000);
	}
	ASSERT_TRUE(failed) << printed();
	EXPECT_EQ(master.drain().size(), 1u);

	const size_t asked = stubdns::Asked().size();
	com.realtime += 299.0;
	NET_MasterHeartbeat();
	EXPECT_EQ(stubdns::Asked().size(), asked) << "not asked again within the interval";
	netadr_t none;
	memset(&none, 0, sizeof(none));
	EXPECT_FALSE(NET_IsFromMasters(none)) << "a failed entry has no address";
	EXPECT_TRUE(NET_IsFromMasters(loopback_adr(master.port)));
	EXPECT_FALSE(NET_IsFromMasters(loopback_adr(master.port + 1)));
}

// Every master that resolves hears "b\n" exactly once; a name that fails
// gets nothing, and the pass leaves the list ready for another one.
TEST_F(Masters, FarewellAtShutdown)
{
	Listener first, second;
	run("clearmasters");
	EXPECT_FALSE(NET_SendToMasters(NS_SERVER, 2, "b\n")) << "an empty list has nothing to wait for";

	run("addmaster " + first.address());
	run("addmaster nowhere.test");
	run("addmaster master.test:" + std::to_string(second.port));

	for (int pass = 0; pass < 2; pass++)
	{
		SCOPED_TRACE(testing::Message() << "pass " << pass);
		NET_MasterShutdown();
		EXPECT_EQ(first.drain(), std::vector<std::string>{ "b\n" });
		EXPECT_EQ(second.drain(), std::vector<std::string>{ "b\n" });
		for (master_t *m = ml.list; m; m = m->next)
			EXPECT_FALSE(m->sent) << m->address;
	}
}

TEST_F(Masters, FarewellWaitsForANameStillResolving)
{
	Listener master;
	run("clearmasters");
	run("addmaster master.test:" + std::to_string(master.port));

	stubdns::Hold("master.test");
	std::thread releaser([] {
		stubdns::AwaitAsked("master.test");
		stubdns::Release();
	});
	NET_MasterShutdown();
	releaser.join();
	EXPECT_EQ(master.drain(), std::vector<std::string>{ "b\n" });
}

TEST_F(Masters, FarewellGivesUpOnANameThatNeverResolves)
{
	Listener master;
	run("clearmasters");
	run("addmaster " + master.address());
	run("addmaster master.test:1");

	stubdns::HoldGuard hold("master.test");
	capture->clear();
	NET_MasterShutdown();
	EXPECT_NE(printed().find("NET_MasterShutdown: gave up on master servers still resolving\n"), std::string::npos) << printed();
	EXPECT_EQ(master.drain(), std::vector<std::string>{ "b\n" });
	for (master_t *m = ml.list; m; m = m->next)
		EXPECT_FALSE(m->sent) << m->address;
}

// The server hands its own variables to the network: its defaults keep the
// masters out of it, and "public" with more than one player lets them in.
TEST_F(Masters, ServerVariablesDriveTheRule)
{
	SV_Init();
	Listener master;
	run("clearmasters");
	run("addmaster " + master.address());

	NET_ForceHeartbeat();
	NET_MasterHeartbeat();
	EXPECT_TRUE(master.drain().empty()) << "\"public\" 0 and \"maxplayers\" 1 by default";

	run("public 1");
	run("maxplayers 16");
	run("sv_master_verbose_heartbeats 1");
	capture->clear();
	NET_ForceHeartbeat();
	NET_MasterHeartbeat();
	EXPECT_EQ(master.drain().size(), 1u);
	EXPECT_NE(printed().find("sent heartbeat to " + master.address()), std::string::npos) << printed();

	run("sv_lan 1");
	NET_ForceHeartbeat();
	NET_MasterHeartbeat();
	EXPECT_TRUE(master.drain().empty()) << "a LAN server";
	SV_ResetInstance();
}
