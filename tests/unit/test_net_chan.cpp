/*
 * test_net_chan.cpp - the net channel: packet headers and sequencing, the
 * reliable stream under loss (loopback and a real socket on 127.0.0.1),
 * split packets, fragments, file transfer and the checks on peer data.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "net_chan_support.h"
#include "net_frag_ref.h"
#include "print_capture.h"
#include "netadr.h"
#include "com_state.h"
#include "crtlib.h"
#include "system.h"
#include "cmd.h"
#include "zone.h"
#include "cvar.h"
#include "filesystem.h"
#include "net_buffer.h"
#include "netchan.h"
#include "network.h"
#include "protocol.h"

namespace {

/* records of the test protocol inside channel messages */
enum : int
{
	REC_RELIABLE = 0x20,   /* long: serial */
	REC_UNRELIABLE = 0x30, /* long: serial */
	REC_BLOB = 0x40,       /* long: length, then the bytes */
};

netchan_t chanA, chanB; /* large records: static storage */

netadr_t Loopback()
{
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	return adr;
}

std::vector<byte> Pattern(size_t n, unsigned seed)
{
	std::vector<byte> v(n);
	std::mt19937 rng(seed);
	for (byte &c : v)
		c = (byte)rng();
	return v;
}

struct Peer
{
	Peer(netchan_t *c, netsrc_t s) : chan(c), side(s) {}
	netchan_t *chan;
	netsrc_t side; /* where the datagrams to it arrive */
	int next_to_send = 0;
	int next_expected = 0;
	std::vector<std::string> faults;
	std::vector<std::vector<byte>> blobs;
	int packets_accepted = 0;
};

/* parses what follows the channel header: our records and svc_nop padding */
void ParseRecords(Peer *to, sizebuf_t *msg)
{
	while (BF_GetNumBitsLeft(msg) >= 8)
	{
		int c = BF_ReadByte(msg);

		if (c == svc_nop)
			continue;
		if (c == 0)
			break;
		if (c == REC_RELIABLE)
		{
			int serial = BF_ReadLong(msg);
			if (serial != to->next_expected)
				to->faults.push_back("reliable " + std::to_string(serial) + " where " + std::to_string(to->next_expected) + " was due");
			to->next_expected = serial + 1;
		}
		else if (c == REC_UNRELIABLE)
			BF_ReadLong(msg);
		else if (c == REC_BLOB)
		{
			int len = BF_ReadLong(msg);
			if (len < 0 || len > NET_MAX_MESSAGE)
			{
				to->faults.push_back("blob length " + std::to_string(len));
				return;
			}
			std::vector<byte> blob(len);
			BF_ReadBytes(msg, blob.data(), len);
			to->blobs.push_back(blob);
		}
		else
		{
			to->faults.push_back("unknown record " + std::to_string(c));
			return;
		}
	}
}

/* the receiving half of the server's packet loop, for one datagram */
void Receive(Peer *to, const nctest_packet_s &pkt)
{
	if (NetchanTestDeliver(to->chan, &pkt))
	{
		to->packets_accepted++;
		ParseRecords(to, &net_message);
	}
	if (Netchan_IncomingReady(to->chan) && Netchan_CopyNormalFragments(to->chan, &net_message))
	{
		BF_Clear(&net_message);
		ParseRecords(to, &net_message);
	}
}

struct LinkConfig
{
	const char *name;
	bool udp;
	bool compress;
	bool split;
	bool splitcompress;
	int maxpacket;
	int batch;      /* reliable records waiting at most */
	int unreliable; /* bytes of unreliable data in every packet */
};

/*
 * The client end of a real UDP link: a socket of the test on 127.0.0.1. The
 * server channel sends to it through the server socket; what the client
 * channel sends lands in the loopback queue and is carried over this socket
 * to the server socket, so every datagram crosses real sockets both ways.
 */
struct UdpClient
{
	int fd = -1;
	netadr_t adr = {}; /* the socket's address as the server sees it */

	bool Open()
	{
		struct sockaddr_in sa = {};
		socklen_t len = sizeof(sa);
		fd = socket(AF_INET, SOCK_DGRAM, 0);
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0 || getsockname(fd, (struct sockaddr *)&sa, &len) != 0)
			return false;
		adr.type = NA_IP;
		memcpy(adr.ip, &sa.sin_addr, 4);
		adr.port = sa.sin_port;
		return true;
	}
	void Close()
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
	void SendToServer(const nctest_packet_s &pkt)
	{
		struct sockaddr_in to = {};
		to.sin_family = AF_INET;
		memcpy(&to.sin_addr, net_local.ip, 4);
		to.sin_port = net_local.port;
		ASSERT_EQ(sendto(fd, pkt.data, pkt.length, 0, (struct sockaddr *)&to, sizeof(to)), (ssize_t)pkt.length);
	}
	bool Receive(nctest_packet_s *pkt, int wait_ms)
	{
		struct pollfd pfd = { fd, POLLIN, 0 };
		if (poll(&pfd, 1, wait_ms) <= 0)
			return false;
		ssize_t got = recv(fd, pkt->data, sizeof(pkt->data), 0);
		if (got < 0)
			return false;
		pkt->length = (size_t)got;
		memset(&pkt->from, 0, sizeof(pkt->from));
		pkt->from.type = NA_LOOPBACK; /* the client channel's peer */
		return true;
	}
};

UdpClient udpclient;

/* the next datagram for a peer, over the loopback queues or the UDP link */
bool ReadFor(const Peer *to, nctest_packet_s *pkt, int wait_ms)
{
	if (udpclient.fd < 0)
		return NetchanTestRead(to->side, pkt, 0);
	if (to->side == NS_CLIENT)
		return udpclient.Receive(pkt, wait_ms);
	while (NetchanTestRead(NS_SERVER, pkt, wait_ms))
	{
		if (pkt->from.type != NA_LOOPBACK)
			return true;
		udpclient.SendToServer(*pkt); /* the client channel's datagram, onto the wire */
	}
	return false;
}

void PrintTo(const LinkConfig &cfg, std::ostream *os)
{
	*os << cfg.name;
}

/*
 * Runs both directions until every reliable record has arrived or the bound
 * is hit; loss drops that share of datagrams before the receiver sees them.
 */
void Exchange(Peer &a, Peer &b, int total, double loss, int wait_ms, const LinkConfig &cfg, int max_steps)
{
	std::mt19937 rng(12345);
	std::uniform_real_distribution<double> roll(0.0, 1.0);
	nctest_packet_s *pkt = new nctest_packet_s;
	Peer *peers[2] = { &a, &b };

	for (int step = 0; step < max_steps; step++)
	{
		if (a.next_expected >= total && b.next_expected >= total)
			break;
		com.realtime += 0.01;

		for (int s = 0; s < 2; s++)
		{
			Peer *from = peers[s], *to = peers[s ^ 1];

			while (from->next_to_send < total && BF_GetNumBytesWritten(&from->chan->message) < cfg.batch * 5)
			{
				BF_WriteByte(&from->chan->message, REC_RELIABLE);
				BF_WriteLong(&from->chan->message, from->next_to_send++);
			}

			std::vector<byte> unreliable(cfg.unreliable, svc_nop);
			unreliable[0] = REC_UNRELIABLE;
			Netchan_Transmit(from->chan, (int)unreliable.size(), unreliable.data());

			for (int first = 1; ReadFor(to, pkt, first ? wait_ms : 0); first = 0)
			{
				if (roll(rng) < loss)
					continue;
				Receive(to, *pkt);
			}
		}
	}
	delete pkt;
}

class NetChan : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		NetchanTestStart();
		Cvar_Set("net_blocksize", "1024");
		Cvar_Set("net_showdrop", "0");
		Cvar_Set("net_showpackets", "0");
		Netchan_SetFileHooks(NULL, NULL);
		com.realtime = 100.0;
		nctest_packet_s *stale = new nctest_packet_s;
		for (netsrc_t side : { NS_CLIENT, NS_SERVER })
			while (NetchanTestRead(side, stale, 0))
				;
		delete stale;
	}

	/* chanA is the server side, chanB the client side of one loopback link */
	void SetupLoopbackPair()
	{
		Netchan_Setup(NS_SERVER, &chanA, Loopback(), 1234);
		Netchan_Setup(NS_CLIENT, &chanB, Loopback(), 0);
	}

	/* the server socket on 127.0.0.1 and the test's client socket; see UdpClient */
	bool SetupUdpPair()
	{
		Cvar_Set("ip", "127.0.0.1");
		Cvar_Set("port", "0");
		NET_Config(true, true);
		if (net_local.type != NA_IP || net_local.port == 0 || !udpclient.Open())
			return false;
		Netchan_Setup(NS_SERVER, &chanA, udpclient.adr, 1234);
		Netchan_Setup(NS_CLIENT, &chanB, Loopback(), 0);
		return true;
	}

	void TearDown() override
	{
		udpclient.Close();
	}

	/* a raw datagram of the given header words, as a server-side channel reads it */
	static nctest_packet_s Raw(dword w1, dword w2, const std::vector<byte> &tail = {})
	{
		nctest_packet_s pkt = {};
		sizebuf_t bf;
		BF_InitExt(&bf, "Raw", pkt.data, sizeof(pkt.data), -1);
		BF_WriteLong(&bf, (int)w1);
		BF_WriteLong(&bf, (int)w2);
		BF_WriteWord(&bf, 1234);
		if (!tail.empty())
			BF_WriteBytes(&bf, tail.data(), (int)tail.size());
		while (BF_GetNumBytesWritten(&bf) < 16)
			BF_WriteByte(&bf, svc_nop);
		pkt.length = BF_GetNumBytesWritten(&bf);
		pkt.from = Loopback();
		return pkt;
	}
};

TEST_F(NetChan, FirstPacketIsSequenceOnePaddedToSixteenBytes)
{
	nctest_packet_s pkt;
	SetupLoopbackPair();

	Netchan_Transmit(&chanA, 0, NULL);
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	ASSERT_EQ(pkt.length, 16u);
	const byte expect[16] = { 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
	EXPECT_EQ(0, memcmp(pkt.data, expect, 16));
	EXPECT_EQ(chanA.outgoing_sequence, 2);

	/* a client-side channel adds its qport after the two words */
	Cvar_FullSet("net_qport", "4660", CVAR_INIT);
	Netchan_Transmit(&chanB, 0, NULL);
	ASSERT_TRUE(NetchanTestRead(NS_SERVER, &pkt, 0));
	EXPECT_EQ(pkt.data[8] | (pkt.data[9] << 8), 4660);
}

TEST_F(NetChan, SpareBitsOfTheLastByteGoOutAsZero)
{
	nctest_packet_s pkt;
	std::vector<byte> ones(40, 0xFF);
	SetupLoopbackPair();

	/* a long packet first, so stale bytes lie behind the next, shorter one */
	Netchan_TransmitBits(&chanA, 40 * 8, ones.data());
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	ASSERT_EQ(pkt.length, 48u);

	Netchan_TransmitBits(&chanA, 20 * 8 + 3, ones.data());
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	ASSERT_EQ(pkt.length, 8u + 21u);
	EXPECT_EQ(pkt.data[27], 0xFF);
	EXPECT_EQ(pkt.data[28], 0x07) << "three data bits, the rest zero";
}

TEST_F(NetChan, DuplicateOutOfOrderAndForeignPacketsAreRefused)
{
	struct Row
	{
		dword sequence;
		bool accepted;
		int net_drop; /* after an accepted packet */
		int incoming_sequence;
	} rows[] = {
		{ 2, true, 1, 2 },
		{ 5, true, 2, 5 },
		{ 5, false, 0, 5 }, /* duplicate */
		{ 4, false, 0, 5 }, /* out of order */
		{ 6, true, 0, 6 },
	};
	SetupLoopbackPair();

	int accepted = 0;
	for (const Row &row : rows)
	{
		nctest_packet_s pkt = Raw(row.sequence, 0);
		bool ok = NetchanTestDeliver(&chanA, &pkt);
		EXPECT_EQ(ok, row.accepted) << "sequence " << row.sequence;
		if (ok)
		{
			accepted++;
			EXPECT_EQ(net_drop, row.net_drop) << "sequence " << row.sequence;
		}
		EXPECT_EQ(chanA.incoming_sequence, row.incoming_sequence) << "sequence " << row.sequence;
	}
	EXPECT_EQ(chanA.good_count, accepted);
	EXPECT_EQ(chanA.drop_count, 2); /* the packets missing before 2 and before 5 */

	/* a sender other than the peer changes nothing */
	nctest_packet_s pkt = Raw(100, 0);
	pkt.from.type = NA_IP;
	pkt.from.ip[0] = 127;
	pkt.from.ip[3] = 1;
	EXPECT_FALSE(NetchanTestDeliver(&chanA, &pkt));
	EXPECT_EQ(chanA.incoming_sequence, 6);
}

TEST_F(NetChan, SequencesAndAcknowledgementsNoPeerCanSendAreRefusedWithoutStateChange)
{
	const dword jump = NETCHAN_MAX_SEQUENCE_JUMP;
	struct Row
	{
		const char *what;
		dword w1, w2;
		bool accepted;
		int incoming_sequence, incoming_acknowledged; /* after the row */
	} rows[] = {
		{ "the first packet", 1, 0, true, 1, 0 },
		{ "a spoofed sequence far ahead", 0x3FFFFFFF, 1, false, 1, 0 },
		{ "the next real packet after it", 2, 1, true, 2, 1 },
		{ "one past the largest jump", 2 + jump + 1, 1, false, 2, 1 },
		{ "100 packets lost on the way", 103, 1, true, 103, 1 },
		{ "the largest jump", 103 + jump, 1, true, (int)(103 + jump), 1 },
		{ "an acknowledgement of a packet never sent", 104 + jump, 2, false, (int)(103 + jump), 1 },
		{ "a spoofed acknowledgement far ahead", 104 + jump, 0x7FFFFFFFu | 0x80000000u, false, (int)(103 + jump), 1 },
		{ "the next real packet", 104 + jump, 1 | 0x80000000u, true, (int)(104 + jump), 1 },
	};
	SetupLoopbackPair();
	BF_WriteByte(&chanA.message, REC_RELIABLE);
	BF_WriteLong(&chanA.message, 0);
	Netchan_Transmit(&chanA, 0, NULL); /* packet 1 carries a block: acknowledgements up to 1 are possible */
	ASSERT_EQ(chanA.outgoing_sequence, 2);

	int good = 0;
	for (const Row &row : rows)
	{
		const int reliable_length = chanA.reliable_length;
		nctest_packet_s pkt = Raw(row.w1, row.w2);
		bool ok = NetchanTestDeliver(&chanA, &pkt);
		good += ok ? 1 : 0;
		EXPECT_EQ(ok, row.accepted) << row.what;
		EXPECT_EQ(chanA.incoming_sequence, row.incoming_sequence) << row.what;
		EXPECT_EQ(chanA.incoming_acknowledged, row.incoming_acknowledged) << row.what;
		EXPECT_EQ(chanA.good_count, good) << row.what;
		if (!ok)
		{
			EXPECT_EQ(chanA.reliable_length, reliable_length) << row.what << ": the block in flight stays";
		}
	}
	EXPECT_EQ(chanA.reliable_length, 0) << "the real acknowledgement confirmed the block";
}

TEST_F(NetChan, ShowdropAndShowpacketsTraceEachPacket)
{
	SetupLoopbackPair();
	Cvar_Set("net_showdrop", "1");
	PrintCapture capture;

	const dword sequences[] = { 2, 5, 5, 4 };
	for (dword seq : sequences)
	{
		nctest_packet_s pkt = Raw(seq, 0);
		NetchanTestDeliver(&chanA, &pkt);
	}
	EXPECT_EQ(capture.plain(),
		"loopback:Dropped 1 packets at 2\n"
		"loopback:Dropped 2 packets at 5\n"
		"loopback:duplicate packet 5 at 5\n"
		"loopback:out of order packet 4 at 5\n");

	capture.clear();
	Cvar_Set("net_showpackets", "1");
	Netchan_Transmit(&chanA, 0, NULL);
	EXPECT_EQ(capture.plain().rfind(" s --> sz=16 seq=1 ack=5 rel=0 tm=", 0), 0u) << capture.plain();

	capture.clear();
	Cvar_Set("net_showpackets", "2");
	nctest_packet_s pkt = Raw(70, 3 | 0x80000000u);
	NetchanTestDeliver(&chanA, &pkt);
	EXPECT_EQ(capture.plain().rfind(" s <-- sz=16 seq=6 ack=3 rel=0 tm=", 0), 0u) << capture.plain();
}

TEST_F(NetChan, QueuedDataBehindFragmentsBecomesFragmentsAbove1200Bytes)
{
	static byte buf[NET_MAX_MESSAGE];
	struct Row
	{
		int queued;
		bool fragmented;
	} rows[] = { { 1200, false }, { 1201, true } };

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		sizebuf_t msg;
		BF_InitExt(&msg, "Msg", buf, sizeof(buf), -1);
		std::vector<byte> data = Pattern(3000, 12);
		BF_WriteBytes(&msg, data.data(), 3000);
		Netchan_CreateFragments(true, &chanA, &msg);
		Netchan_FragSend(&chanA);

		std::vector<byte> more = Pattern(row.queued, 13);
		BF_WriteBytes(&chanA.message, more.data(), row.queued);
		Netchan_Transmit(&chanA, 0, NULL);

		EXPECT_EQ(chanA.waitlist[FRAG_NORMAL_STREAM] != nullptr, row.fragmented) << row.queued;
		EXPECT_EQ(BF_GetNumBytesWritten(&chanA.message), row.fragmented ? 0 : row.queued) << row.queued;
		EXPECT_EQ(chanA.reliable_length, 1024 * 8) << "the block holds the first fragment alone";
		Netchan_Clear(&chanA);
	}
}

TEST_F(NetChan, ReliableBlockWaitsForTheMatchingToggle)
{
	nctest_packet_s pkt;
	SetupLoopbackPair();

	BF_WriteByte(&chanA.message, REC_RELIABLE);
	BF_WriteLong(&chanA.message, 0);
	Netchan_Transmit(&chanA, 0, NULL); /* sequence 1 carries the block, toggle 1 */
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(pkt.data[3] & 0x80, 0x80);
	ASSERT_NE(chanA.reliable_length, 0);
	EXPECT_EQ(chanA.last_reliable_sequence, 1);
	Netchan_Transmit(&chanA, 0, NULL); /* no news from the peer: no resend */
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(pkt.data[3] & 0x80, 0);

	/* the peer saw packet 2 but reports the old toggle: packet 1 was lost, the block goes again */
	nctest_packet_s ack = Raw(1, 2);
	ASSERT_TRUE(NetchanTestDeliver(&chanA, &ack));
	EXPECT_NE(chanA.reliable_length, 0);
	Netchan_Transmit(&chanA, 0, NULL);
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(pkt.data[3] & 0x80, 0x80) << "resent";
	EXPECT_EQ(chanA.last_reliable_sequence, 3);

	/* an acknowledgement with the new toggle confirms it */
	ack = Raw(2, 3u | 0x80000000u);
	ASSERT_TRUE(NetchanTestDeliver(&chanA, &ack));
	EXPECT_EQ(chanA.reliable_length, 0);
	Netchan_Transmit(&chanA, 0, NULL);
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(pkt.data[3] & 0x80, 0) << "nothing more to send";
}

TEST_F(NetChan, ReliableBlockThatCanNoLongerTravelStopsTheChannel)
{
	nctest_packet_s *pkt = new nctest_packet_s;
	Sys_SetDeveloperVar(&Cvar_Get("developer", "3", 0, "current developer level")->integer);
	SetupLoopbackPair();

	/* 30000 bytes go out whole over loopback ... */
	std::vector<byte> data = Pattern(30000, 14);
	BF_WriteBytes(&chanA.message, data.data(), (int)data.size());
	Netchan_Transmit(&chanA, 0, NULL);
	Netchan_Transmit(&chanA, 0, NULL);
	while (NetchanTestRead(NS_CLIENT, pkt, 0))
		;
	ASSERT_EQ(chanA.reliable_length, 30000 * 8);

	/* ... then the peer asks for parts of 82 bytes, and 255 of them can't hold the resend */
	chanA.split = true;
	chanA.maxpacket = 100;
	*pkt = Raw(1, 2);
	ASSERT_TRUE(NetchanTestDeliver(&chanA, pkt));

	PrintCapture capture;
	Netchan_Transmit(&chanA, 4, (byte *)"\x01\x01\x01\x01");
	EXPECT_FALSE(NetchanTestRead(NS_CLIENT, pkt, 0));
	EXPECT_TRUE(BF_CheckOverflow(&chanA.message));
	EXPECT_NE(capture.plain().find("loopback: reliable data of 30000 bytes can't be sent"), std::string::npos) << capture.plain();

	/* from now on nothing goes out, until the owner drops the channel */
	capture.clear();
	int sequence = chanA.outgoing_sequence;
	Netchan_Transmit(&chanA, 0, NULL);
	EXPECT_FALSE(NetchanTestRead(NS_CLIENT, pkt, 0));
	EXPECT_EQ(chanA.outgoing_sequence, sequence);
	EXPECT_NE(capture.plain().find("loopback: outgoing message overflow"), std::string::npos) << capture.plain();
	delete pkt;
}

class NetChanLink : public NetChan, public ::testing::WithParamInterface<LinkConfig>
{
};

TEST_P(NetChanLink, ThousandReliableMessagesArriveInOrderOnceUnderLoss)
{
	const LinkConfig &cfg = GetParam();
	if (cfg.udp)
		ASSERT_TRUE(SetupUdpPair()) << "no socket on 127.0.0.1";
	else
		SetupLoopbackPair();

	for (netchan_t *c : { &chanA, &chanB })
	{
		c->compress = cfg.compress;
		c->split = cfg.split;
		c->splitcompress = cfg.splitcompress;
		c->maxpacket = cfg.maxpacket;
	}
	if (cfg.udp)
		chanB.split = false; /* its parts would pass through the four loopback slots */

	Peer a{ &chanA, NS_SERVER };
	Peer b{ &chanB, NS_CLIENT };
	Exchange(a, b, 1000, 0.30, cfg.udp ? 200 : 0, cfg, 60000);

	EXPECT_EQ(b.next_expected, 1000) << cfg.name;
	EXPECT_EQ(a.next_expected, 1000) << cfg.name;
	for (const std::string &f : a.faults)
		ADD_FAILURE() << cfg.name << " at A: " << f;
	for (const std::string &f : b.faults)
		ADD_FAILURE() << cfg.name << " at B: " << f;
	EXPECT_GT(chanB.drop_count, 0) << "loss was simulated";
}

INSTANTIATE_TEST_SUITE_P(Links, NetChanLink,
	::testing::Values(
		LinkConfig{ "loopback", false, false, false, false, 0, 20, 5 },
		LinkConfig{ "loopback_compressed", false, true, false, false, 0, 20, 200 },
		LinkConfig{ "loopback_split", false, false, true, false, 200, 8, 400 },
		LinkConfig{ "udp", true, false, false, false, 0, 20, 5 },
		LinkConfig{ "udp_split_compressed_parts", true, false, true, true, 300, 60, 1500 }),
	[](const ::testing::TestParamInfo<LinkConfig> &info) { return std::string(info.param.name); });

/* writes a blob record of the given payload into a buffer */
void WriteBlob(sizebuf_t *bf, const std::vector<byte> &payload)
{
	BF_WriteByte(bf, REC_BLOB);
	BF_WriteLong(bf, (int)payload.size());
	BF_WriteBytes(bf, payload.data(), (int)payload.size());
}

/* moves packets both ways with the given loss until the receiver holds n blobs */
void PumpBlobs(Peer &a, Peer &b, size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	nctest_packet_s *pkt = new nctest_packet_s;
	for (int step = 0; step < 20000 && b.blobs.size() < n; step++)
	{
		Netchan_Transmit(a.chan, 0, NULL);
		while (NetchanTestRead(b.side, pkt, 0))
		{
			if (rng() % 10 >= 3)
				Receive(&b, *pkt);
		}
		Netchan_Transmit(b.chan, 0, NULL);
		while (NetchanTestRead(a.side, pkt, 0))
		{
			if (rng() % 10 >= 3)
				Receive(&a, *pkt);
		}
	}
	delete pkt;
}

TEST_F(NetChan, LargeReliableMessagesTravelAsFragmentsUnderLoss)
{
	static byte big_buf[NET_MAX_MESSAGE];
	sizebuf_t big;
	SetupLoopbackPair();
	Peer a{ &chanA, NS_SERVER }, b{ &chanB, NS_CLIENT };

	/* one queued explicitly as fragments ... */
	std::vector<byte> first = Pattern(20000, 1);
	BF_InitExt(&big, "Big", big_buf, sizeof(big_buf), -1);
	WriteBlob(&big, first);
	Netchan_CreateFragments(true, &chanA, &big);
	Netchan_FragSend(&chanA);
	PumpBlobs(a, b, 1, 7);

	/* ... and one too large for any datagram, written as plain reliable data */
	std::vector<byte> second = Pattern(NET_MAX_MESSAGE - 10, 2);
	WriteBlob(&chanA.message, second);
	ASSERT_FALSE(BF_CheckOverflow(&chanA.message));
	PumpBlobs(a, b, 2, 8);

	ASSERT_EQ(b.blobs.size(), 2u);
	EXPECT_TRUE(b.blobs[0] == first);
	EXPECT_TRUE(b.blobs[1] == second);
	EXPECT_TRUE(b.faults.empty());
	EXPECT_FALSE(BF_CheckOverflow(&chanA.message));
	EXPECT_EQ(chanA.fragbufs[FRAG_NORMAL_STREAM], nullptr);
}

std::vector<int> FragmentSizes(fragbuf_t *list)
{
	std::vector<int> sizes;
	for (; list; list = list->next)
		sizes.push_back(BF_GetNumBytesWritten(&list->frag_message));
	return sizes;
}

/* the sizes of the fragments a stream holds, in index order */
std::vector<int> HeldSizes(const netchan_t &chan, int stream)
{
	const fragset_t &set = chan.incomingbufs[stream];
	std::vector<int> sizes;
	for (int i = 1; i <= set.count; i++)
	{
		fragbuf_t *buf = Netchan_FindBufferById(&set, ((dword)i << 16) | (dword)set.count);
		if (buf)
			sizes.push_back(BF_GetNumBytesWritten(&buf->frag_message));
	}
	return sizes;
}

TEST_F(NetChan, FragmentSizesFollowTheClampedBlockSize)
{
	static byte buf[NET_MAX_MESSAGE];
	struct Row
	{
		const char *blocksize;
		int message;
		std::vector<int> sizes;
	} rows[] = {
		{ "1024", 3000, { 1024, 1024, 952 } },
		{ "8", 40, { 16, 16, 8 } },
		{ "5000", 2500, { 1199, 1199, 102 } }, /* a fragment always fits an empty block */
	};

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		Cvar_Set("net_blocksize", row.blocksize);
		sizebuf_t msg;
		BF_InitExt(&msg, "Msg", buf, sizeof(buf), -1);
		std::vector<byte> data = Pattern(row.message, 3);
		BF_WriteBytes(&msg, data.data(), row.message);
		Netchan_CreateFragments(true, &chanA, &msg);
		Netchan_FragSend(&chanA);

		EXPECT_EQ(FragmentSizes(chanA.fragbufs[FRAG_NORMAL_STREAM]), row.sizes) << "blocksize " << row.blocksize;
		EXPECT_EQ(chanA.fragbufcount[FRAG_NORMAL_STREAM], (int)row.sizes.size());
		Netchan_Clear(&chanA);
	}
}

TEST_F(NetChan, FragmentIdsOnTheWireCountIndexAndTotal)
{
	static byte buf[NET_MAX_MESSAGE];
	sizebuf_t msg;
	nctest_packet_s pkt;
	SetupLoopbackPair();

	BF_InitExt(&msg, "Msg", buf, sizeof(buf), -1);
	std::vector<byte> data = Pattern(3000, 4);
	BF_WriteBytes(&msg, data.data(), 3000);
	Netchan_CreateFragments(true, &chanA, &msg);

	std::vector<dword> ids;
	std::vector<int> lengths;
	Peer receiver{ &chanB, NS_CLIENT };
	for (int step = 0; step < 20 && ids.size() < 3; step++)
	{
		Netchan_Transmit(&chanA, 0, NULL);
		ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
		dword w1 = pkt.data[0] | pkt.data[1] << 8 | pkt.data[2] << 16 | (dword)pkt.data[3] << 24;
		if (w1 & (1u << 30))
		{
			/* stream 0 header right behind the two words of a server-side packet */
			ASSERT_EQ(pkt.data[8], 1);
			ids.push_back(pkt.data[9] | pkt.data[10] << 8 | pkt.data[11] << 16 | (dword)pkt.data[12] << 24);
			lengths.push_back(pkt.data[17] | pkt.data[18] << 8);
			EXPECT_EQ(pkt.data[21], 0) << "no file fragment";
		}
		Receive(&receiver, pkt);
		Netchan_Transmit(&chanB, 0, NULL);
		ASSERT_TRUE(NetchanTestRead(NS_SERVER, &pkt, 0));
		NetchanTestDeliver(&chanA, &pkt);
	}
	EXPECT_EQ(ids, (std::vector<dword>{ (1u << 16) | 3, (2u << 16) | 3, (3u << 16) | 3 }));
	EXPECT_EQ(lengths, (std::vector<int>{ 1024 * 8, 1024 * 8, 952 * 8 }));
}

TEST_F(NetChan, FileFragmentsCarryTheNameInTheFirstOne)
{
	struct Row
	{
		const char *blocksize;
		const char *name;
		int size;
		std::vector<int> sizes; /* bytes of each fragment, name included */
	} rows[] = {
		{ "1024", "maps/a.bsp", 1000, { 512, 499 } }, /* 11 name bytes + 501, then 499 */
		{ "5000", "maps/a.bsp", 600, { 512, 99 } },
		{ "8", "sound/a_rather_long_name.wav", 20, { 29, 16, 4 } }, /* the name fills the first one alone */
	};

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		Cvar_Set("net_blocksize", row.blocksize);
		std::vector<byte> data = Pattern(row.size, 5);
		Netchan_CreateFileFragmentsFromBuffer(true, &chanA, row.name, data.data(), row.size);
		Netchan_FragSend(&chanA);
		EXPECT_EQ(FragmentSizes(chanA.fragbufs[FRAG_FILE_STREAM]), row.sizes) << row.name << " at " << row.blocksize;
		Netchan_Clear(&chanA);
	}
}

/* the accept hook's view: which names were offered and which it takes */
std::vector<std::string> offered;
std::string wanted;
qboolean AcceptWanted(netchan_t *, const char *name, int)
{
	offered.push_back(name);
	return wanted == name;
}
qboolean AllowAll(netchan_t *, const char *)
{
	return true;
}

class NetChanFiles : public NetChan
{
  protected:
	std::string root;

	void SetUp() override
	{
		NetChan::SetUp();
		char tmpl[] = "/tmp/orvo_netchan_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		root = tmpl;
		if (!fs_mempool)
			fs_mempool = Mem_AllocPool("FileSystem Pool");
		fs_searchpaths = NULL;
		FS_AllowDirectPaths(false);
		Q_strncpy(fs_gamedir, (root + "/").c_str(), sizeof(fs_gamedir));
		FS_AddGameDirectory((root + "/").c_str(), 0);
		offered.clear();
		wanted.clear();
	}
	void TearDown() override
	{
		NetChan::TearDown();
		FS_ClearSearchPath();
		std::string cmd = "rm -rf '" + root + "'";
		(void)!system(cmd.c_str());
	}

	/* sends one file set from A to B over a lossless loopback link; true when B completed it */
	/*
	 * Queues a file set as a hostile sender would build it: any name, and with
	 * first_len the first fragment's size in bytes (the name may run past it).
	 */
	void QueueRawFileSet(const char *name, const std::vector<byte> &data, size_t first_len)
	{
		std::vector<byte> all(name, name + strlen(name) + 1);
		all.insert(all.end(), data.begin(), data.end());
		fragbufwaiting_t *wait = (fragbufwaiting_t *)Mem_Alloc(net_mempool, sizeof(fragbufwaiting_t));
		int id = 1;
		for (size_t pos = 0; pos < all.size(); id++)
		{
			size_t n = std::min(all.size() - pos, pos == 0 ? first_len : (size_t)500);
			fragbuf_t *frag = Netchan_AllocFragbuf();
			frag->bufferid = id;
			frag->isfile = frag->isbuffer = true;
			BF_WriteBytes(&frag->frag_message, all.data() + pos, (int)n);
			Netchan_AddFragbufToTail(wait, frag);
			pos += n;
		}
		chanA.waitlist[FRAG_FILE_STREAM] = wait;
	}

	bool Transfer(const char *name, const std::vector<byte> &data, size_t first_len = 500)
	{
		nctest_packet_s *pkt = new nctest_packet_s;
		bool done = false;
		QueueRawFileSet(name, data, first_len);
		for (int step = 0; step < 200 && !done; step++)
		{
			Netchan_Transmit(&chanA, 0, NULL);
			while (NetchanTestRead(NS_CLIENT, pkt, 0))
			{
				NetchanTestDeliver(&chanB, pkt);
				if (chanB.incomingready[FRAG_FILE_STREAM])
				{
					lastresult = Netchan_CopyFileFragments(&chanB, &net_message);
					done = true;
				}
			}
			Netchan_Transmit(&chanB, 0, NULL);
			while (NetchanTestRead(NS_SERVER, pkt, 0))
				NetchanTestDeliver(&chanA, pkt);
		}
		delete pkt;
		return done;
	}
	qboolean lastresult = false;

	std::string Disk(const std::string &rel)
	{
		FILE *f = fopen((root + "/" + rel).c_str(), "rb");
		if (!f)
			return "<missing>";
		std::string s;
		int c;
		while ((c = fgetc(f)) != EOF)
			s.push_back((char)c);
		fclose(f);
		return s;
	}
};

TEST_F(NetChanFiles, ReceivedFileIsStoredOnlyWhenAskedForUnderAPlainName)
{
	struct Row
	{
		const char *name;
		bool wanted;
		bool stored;
		size_t first_len = 500;
	} rows[] = {
		{ "custom/decal.wad", true, true },
		{ "custom/decal2.wad", true, false, 8 }, /* the name does not end in the first fragment */
		{ "custom/other.wad", false, false },    /* not asked for */
		{ "../x.cfg", true, false },
		{ "a/../../x.cfg", true, false },
		{ "/etc/passwd", true, false },
		{ "sp ace.txt", true, false },
		{ "per%cent.txt", true, false },
		{ "dir/", true, false },
		{ "a012345678901234567890123456789012345678901234567890123456789012", true, true },   /* 64 characters, not cut */
		{ "a0123456789012345678901234567890123456789012345678901234567890123", true, false }, /* 65 characters */
	};

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		Netchan_SetFileHooks(AcceptWanted, NULL);
		wanted = row.wanted ? row.name : "";
		std::vector<byte> data = Pattern(3000, 6);
		ASSERT_TRUE(Transfer(row.name, data, row.first_len)) << row.name;
		EXPECT_EQ(lastresult != 0, row.stored) << row.name;
		std::string disk = Disk(std::string("downloaded/") + row.name);
		if (row.stored)
		{
			EXPECT_EQ(disk, std::string(data.begin(), data.end())) << row.name;
			EXPECT_EQ(std::string(chanB.incomingfilename), std::string("downloaded/") + row.name);
		}
		else
			EXPECT_EQ(disk, "<missing>") << row.name;
		EXPECT_FALSE(chanB.incomingready[FRAG_FILE_STREAM]);
		EXPECT_EQ(chanB.incomingbufs[FRAG_FILE_STREAM].count, 0) << row.name;
	}
	EXPECT_EQ(Disk("x.cfg"), "<missing>");
}

TEST_F(NetChanFiles, AnExistingFileIsNeverOverwritten)
{
	SetupLoopbackPair();
	Netchan_SetFileHooks(AcceptWanted, NULL);
	wanted = "custom/a.wad";
	ASSERT_TRUE(FS_WriteFile("downloaded/custom/a.wad", "old", 3));

	std::vector<byte> data = Pattern(700, 7);
	ASSERT_TRUE(Transfer("custom/a.wad", data));
	EXPECT_TRUE(lastresult) << "the file is there, so the transfer counts as done";
	EXPECT_EQ(Disk("downloaded/custom/a.wad"), "old");
}

TEST_F(NetChanFiles, FileFromDiskTravelsUnderLossOnlyWhenTheSendHookApproves)
{
	std::vector<byte> data = Pattern(5000, 8);
	ASSERT_TRUE(FS_WriteFile("maps/a.bsp", data.data(), (fs_offset_t)data.size()));

	SetupLoopbackPair();
	EXPECT_EQ(Netchan_CreateFileFragments(true, &chanA, "maps/a.bsp"), 0) << "no hook, no transfer";
	EXPECT_EQ(chanA.waitlist[FRAG_FILE_STREAM], nullptr);

	Netchan_SetFileHooks(AcceptWanted, AllowAll);
	EXPECT_EQ(Netchan_CreateFileFragments(true, &chanA, "maps/missing.bsp"), 0);
	ASSERT_EQ(Netchan_CreateFileFragments(true, &chanA, "maps/a.bsp"), 1);
	wanted = "maps/a.bsp";

	/* reliable data on the normal stream goes along in the same packets */
	BF_WriteByte(&chanA.message, REC_RELIABLE);
	BF_WriteLong(&chanA.message, 0);

	/* under 30% loss both ways: resent blocks repeat the bytes read from disk */
	std::mt19937 rng(15);
	nctest_packet_s *pkt = new nctest_packet_s;
	Peer b{ &chanB, NS_CLIENT };
	qboolean stored = false;
	for (int step = 0; step < 2000 && !stored; step++)
	{
		Netchan_Transmit(&chanA, 0, NULL);
		while (NetchanTestRead(NS_CLIENT, pkt, 0))
		{
			if (rng() % 10 < 3)
				continue;
			if (NetchanTestDeliver(&chanB, pkt))
				ParseRecords(&b, &net_message);
			if (chanB.incomingready[FRAG_FILE_STREAM])
				stored = Netchan_CopyFileFragments(&chanB, &net_message);
		}
		Netchan_Transmit(&chanB, 0, NULL);
		while (NetchanTestRead(NS_SERVER, pkt, 0))
		{
			if (rng() % 10 >= 3)
				NetchanTestDeliver(&chanA, pkt);
		}
	}
	delete pkt;

	ASSERT_TRUE(stored);
	EXPECT_GT(chanB.drop_count, 0) << "loss was simulated";
	EXPECT_EQ(Disk("downloaded/maps/a.bsp"), std::string(data.begin(), data.end()));
	EXPECT_EQ(b.next_expected, 1);
	EXPECT_TRUE(b.faults.empty());
}

/* the fragment header of one stream inside a hand-made packet */
struct FragHeader
{
	bool present;
	dword id;
	int start;
	int length;
};

std::vector<byte> FragHeaders(FragHeader s0, FragHeader s1, int payload_bytes)
{
	std::vector<byte> out;
	auto put32 = [&](dword v) { for( int i = 0; i < 4; i++ ) out.push_back( (byte)( v >> ( 8 * i ))); };
	for (const FragHeader &h : { s0, s1 })
	{
		out.push_back(h.present ? 1 : 0);
		if (h.present)
		{
			put32(h.id);
			put32((dword)h.start);
			put32((dword)h.length);
		}
	}
	for (int i = 0; i < payload_bytes; i++)
		out.push_back(0xAA);
	return out;
}

TEST_F(NetChan, HostileFragmentHeadersAreRefusedWithoutStateChange)
{
	const FragHeader none = { false, 0, 0, 0 };
	struct Row
	{
		const char *what;
		FragHeader s0, s1;
		bool accepted;
	} rows[] = {
		{ "a fragment inside the packet", { true, (1u << 16) | 2, 0, 64 }, none, true },
		{ "negative start", { true, (1u << 16) | 2, -8, 64 }, none, false },
		{ "negative length", { true, (1u << 16) | 2, 0, -64 }, none, false },
		{ "beyond the packet", { true, (1u << 16) | 2, 0, 8 * 200 }, none, false },
		{ "start beyond the packet", { true, (1u << 16) | 2, 0x7FFFFFF0, 64 }, none, false },
		{ "index 0", { true, (0u << 16) | 2, 0, 64 }, none, false },
		{ "index above count", { true, (3u << 16) | 2, 0, 64 }, none, false },
		{ "count 0", { true, (1u << 16) | 0, 0, 64 }, none, false },
		{ "count above the held limit", { true, (1u << 16) | 0xFFFF, 0, 64 }, none, false },
		{ "stream 1 overlapping stream 0", { true, (1u << 16) | 2, 0, 64 }, { true, (1u << 16) | 2, 32, 64 }, false },
		{ "stream 1 behind stream 0", { true, (1u << 16) | 2, 0, 64 }, { true, (1u << 16) | 2, 64, 64 }, true },
	};

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		nctest_packet_s pkt = Raw(1u | (1u << 30) | (1u << 31), 0, FragHeaders(row.s0, row.s1, 40));
		bool ok = NetchanTestDeliver(&chanA, &pkt);
		EXPECT_EQ(ok, row.accepted) << row.what;
		EXPECT_EQ(chanA.incoming_sequence, row.accepted ? 1 : 0) << row.what;
		EXPECT_EQ(chanA.incomingbufs[0].count != 0, row.accepted) << row.what;
		if (row.accepted)
		{
			EXPECT_EQ(BF_GetNumBitsLeft(&net_message), 8 * 40 - 64 - (row.s1.present ? 64 : 0)) << row.what;
		}
	}

	/* a packet too short for its own header */
	SetupLoopbackPair();
	nctest_packet_s pkt = {};
	pkt.length = 5;
	pkt.from = Loopback();
	pkt.data[0] = 9;
	EXPECT_FALSE(NetchanTestDeliver(&chanA, &pkt));
	EXPECT_EQ(chanA.incoming_sequence, 0);
}

TEST_F(NetChan, ReceivedSetsKeepOneCountAndMayBeResent)
{
	SetupLoopbackPair();
	auto send = [&](dword seq, dword id, int fill) {
		std::vector<byte> tail = FragHeaders({ true, id, 0, 16 }, { false, 0, 0, 0 }, 0);
		tail.push_back((byte)fill);
		tail.push_back((byte)fill);
		tail.push_back(svc_nop); /* something behind the fragment */
		nctest_packet_s pkt = Raw(seq | (1u << 30) | (1u << 31), 0, tail);
		return NetchanTestDeliver(&chanA, &pkt);
	};

	ASSERT_TRUE(send(1, (1u << 16) | 3, 0x11));
	ASSERT_TRUE(send(2, (2u << 16) | 3, 0x22));
	ASSERT_TRUE(send(3, (2u << 16) | 3, 0x23)); /* resent: replaces, counts once */
	EXPECT_EQ(HeldSizes(chanA, 0).size(), 2u);
	EXPECT_FALSE(chanA.incomingready[0]);

	/* another count: the sender started a new set, the old fragments go */
	ASSERT_TRUE(send(4, (1u << 16) | 2, 0x31));
	ASSERT_EQ(HeldSizes(chanA, 0).size(), 1u);
	ASSERT_TRUE(send(5, (2u << 16) | 2, 0x32));
	ASSERT_TRUE(chanA.incomingready[0]);

	/* while the complete set waits, a fragment of another set is deferred */
	EXPECT_FALSE(send(6, (1u << 16) | 5, 0x41));
	EXPECT_EQ(chanA.incoming_sequence, 5);

	ASSERT_TRUE(Netchan_CopyNormalFragments(&chanA, &net_message));
	EXPECT_EQ(BF_GetNumBitsWritten(&net_message), 32);
	EXPECT_EQ(net_message.nDataBits, 32) << "a rewound reader stops at the message's end";
	EXPECT_EQ(net_message_buffer[0], 0x31);
	EXPECT_EQ(net_message_buffer[2], 0x32);
	EXPECT_FALSE(Netchan_CopyNormalFragments(&chanA, &net_message)) << "nothing complete";
}

/* the fragment that completes a set tells so at the note level and above, once */
TEST_F(NetChan, CompletionNoteShowsFromItsLevelOnly)
{
	convar_t *developer = Cvar_Get("developer", "0", 0, "current developer level");
	std::string saved = developer->string;
	Sys_SetDeveloperVar(&developer->integer);
	const struct
	{
		const char *level;
		bool shown;
	} rows[] = { { "4", false }, { "5", true }, { "6", true } };

	for (const auto &row : rows)
	{
		Cvar_Set("developer", row.level);
		SetupLoopbackPair();
		PrintCapture capture;
		for (dword index = 1; index <= 3; index++)
		{
			std::vector<byte> tail = FragHeaders({ true, (index << 16) | 3, 0, 24 }, { false, 0, 0, 0 }, 3);
			tail.push_back(svc_nop); /* something behind the fragment */
			nctest_packet_s pkt = Raw(index | (1u << 30) | (1u << 31), 0, tail);
			ASSERT_TRUE(NetchanTestDeliver(&chanA, &pkt)) << row.level;
			if (index < 3)
			{
				EXPECT_EQ(capture.plain().find("incoming is complete"), std::string::npos) << "before the last, at " << row.level;
			}
		}
		ASSERT_TRUE(chanA.incomingready[0]) << row.level;
		const std::string text = capture.plain();
		EXPECT_EQ(text.find("incoming is complete, 9 bytes waiting") != std::string::npos, row.shown) << row.level << ": " << text;
		EXPECT_EQ(text.find("incoming is complete"), text.rfind("incoming is complete")) << row.level;
	}
	Cvar_Set("developer", saved.c_str());
}

TEST_F(NetChan, HeldBytesPerStreamAreCapped)
{
	struct Row
	{
		int stream;
		int count; /* announced fragments of 1400 bytes */
		int fit;   /* fragments held before the next one passes the cap */
	} rows[] = {
		{ FRAG_NORMAL_STREAM, 100, NET_MAX_MESSAGE / 1400 },
		{ FRAG_FILE_STREAM, NETCHAN_MAX_HELD_FRAGMENTS, NETCHAN_MAX_HELD_FILE / 1400 },
	};
	const FragHeader none = { false, 0, 0, 0 };

	for (const Row &row : rows)
	{
		SetupLoopbackPair();
		dword seq = 1;
		auto send = [&](int index) {
			FragHeader h = { true, ((dword)index << 16) | (dword)row.count, 0, 1400 * 8 };
			std::vector<byte> tail = row.stream == FRAG_NORMAL_STREAM ? FragHeaders(h, none, 1400) : FragHeaders(none, h, 1400);
			tail.push_back(svc_nop);
			nctest_packet_s *pkt = new nctest_packet_s;
			*pkt = Raw(seq++ | (1u << 30) | (1u << 31), 0, tail);
			bool ok = NetchanTestDeliver(&chanA, pkt);
			delete pkt;
			return ok;
		};

		for (int i = 1; i <= row.fit; i++)
			ASSERT_TRUE(send(i)) << "fragment " << i;
		ASSERT_TRUE(send(row.fit)) << "a resent fragment replaces its copy";
		EXPECT_EQ(HeldSizes(chanA, row.stream).size(), (size_t)row.fit) << "stream " << row.stream;

		/* one more passes the cap: the packet is taken, the set is dropped */
		EXPECT_TRUE(send(row.fit + 1));
		EXPECT_EQ(chanA.incomingbufs[row.stream].count, 0) << "stream " << row.stream;
		EXPECT_FALSE(chanA.incomingready[row.stream]);
		Netchan_Clear(&chanA);
	}
}

/* heap kilobytes the "Network Pool" takes now (clumps included), as "memlist" reports them */
long NetworkPoolKilobytes()
{
	PrintCapture capture;
	Mem_PrintList((size_t)-1);
	std::string text = capture.plain();
	size_t at = text.find("k actual) Network Pool");
	if (at == std::string::npos)
		return -1;
	size_t open = text.rfind('(', at);
	return std::stol(text.substr(open + 1, at - open - 1));
}

TEST_F(NetChan, TinyFragmentsPinMemoryOnlyForWhatTheyCarry)
{
	const FragHeader none = { false, 0, 0, 0 };
	const int count = NETCHAN_MAX_HELD_FRAGMENTS;
	nctest_packet_s *pkt = new nctest_packet_s;
	dword seq = 1;

	/* one fragment of the given bytes on a stream; the packet must be taken */
	auto send = [&](int stream, dword id, const std::vector<byte> &bytes) {
		FragHeader h = { true, id, 0, (int)bytes.size() * 8 };
		std::vector<byte> tail = stream == FRAG_NORMAL_STREAM ? FragHeaders(h, none, 0) : FragHeaders(none, h, 0);
		tail.insert(tail.end(), bytes.begin(), bytes.end());
		tail.push_back(svc_nop);
		*pkt = Raw(seq++ | (1u << 30) | (1u << 31), 0, tail);
		return NetchanTestDeliver(&chanA, pkt);
	};

	for (int stream : { FRAG_NORMAL_STREAM, FRAG_FILE_STREAM })
	{
		SetupLoopbackPair();
		seq = 1;
		long before = NetworkPoolKilobytes();
		ASSERT_GE(before, 0);

		/* a whole set of 1-byte fragments but the last */
		for (int i = 1; i < count; i++)
			ASSERT_TRUE(send(stream, ((dword)i << 16) | (dword)count, { (byte)i })) << "fragment " << i;
		ASSERT_EQ(HeldSizes(chanA, stream).size(), (size_t)count - 1);
		EXPECT_FALSE(chanA.incomingready[stream]);

		/* a record each, never a full fragment buffer: under 256 bytes a fragment, allocator included */
		long held = NetworkPoolKilobytes() - before;
		EXPECT_LT(held * 1024, (count - 1) * 256L) << "stream " << stream << " holds " << held << "k";
		RecordProperty(stream == FRAG_NORMAL_STREAM ? "normal_stream_held_kb" : "file_stream_held_kb", (int)held);

		/* a fragment of another count starts a new set: the held ones go, and their memory */
		ASSERT_TRUE(send(stream, (1u << 16) | 2u, { 0x55 }));
		EXPECT_EQ(HeldSizes(chanA, stream).size(), 1u);
		EXPECT_LE(NetworkPoolKilobytes(), before + MEMCLUMPSIZE / 1024 + 1) << "stream " << stream;
		Netchan_Clear(&chanA);
		EXPECT_LE(NetworkPoolKilobytes(), before) << "stream " << stream;
	}

	/* resent copies of another size replace the old one in place; the set still delivers in order */
	SetupLoopbackPair();
	seq = 1;
	ASSERT_TRUE(send(FRAG_NORMAL_STREAM, (1u << 16) | 3u, { 0x11 }));
	ASSERT_TRUE(send(FRAG_NORMAL_STREAM, (3u << 16) | 3u, { 0x31, 0x32, 0x33, 0x34 }));
	ASSERT_TRUE(send(FRAG_NORMAL_STREAM, (3u << 16) | 3u, { 0x35 }));
	ASSERT_TRUE(send(FRAG_NORMAL_STREAM, (2u << 16) | 3u, { 0x21, 0x22, 0x23 }));
	EXPECT_EQ(HeldSizes(chanA, FRAG_NORMAL_STREAM), (std::vector<int>{ 1, 3, 1 }));
	ASSERT_TRUE(chanA.incomingready[FRAG_NORMAL_STREAM]);
	ASSERT_TRUE(Netchan_CopyNormalFragments(&chanA, &net_message));
	EXPECT_EQ(std::vector<byte>(net_message_buffer, net_message_buffer + BF_GetNumBytesWritten(&net_message)),
		(std::vector<byte>{ 0x11, 0x21, 0x22, 0x23, 0x35 }));
	delete pkt;
}

/*
 * Random fragment traffic into one channel and into the plain list
 * reassembly: after every packet both must agree on what was refused, what
 * each stream holds (bytes included), which sets are complete, what a normal
 * set delivers and how often a client reports a gap.
 */
struct RandomFragments
{
	const char *what;
	netsrc_t side;
	int maxcount;           /* fragments a set announces, from 1 */
	int minbytes, maxbytes; /* of one fragment */
	int restart;            /* fragments in 10000 that start a new set before the last one was sent */
	int scatter;            /* percent of fragments sent at a random index of the set */
	int packets;
	unsigned seed;
};

class FragmentSender
{
  public:
	FragmentSender(const RandomFragments &row) : row_(row), rng_(row.seed) {}

	/* the id and bits of the next fragment of a stream, now and then one no channel may take */
	void Next(int stream, dword *id, int *bits)
	{
		int &count = count_[stream], &next = next_[stream];
		unsigned r = rng_() % 100;

		advanced_[stream] = false;
		*bits = Bits();
		if (r < 3)
		{
			const dword bad[] = { 0u << 16 | 3, 4u << 16 | 3, 1u << 16 | 0, 1u << 16 | (NETCHAN_MAX_HELD_FRAGMENTS + 1), 1u << 16 | 1 };
			*id = bad[rng_() % 5];
			if (*id == (1u << 16 | 1))
				*bits = FRAGMENT_MAX_SIZE * 8 + 1 + (int)(rng_() % 64);
			return;
		}
		if (count == 0 || next > count || rng_() % 10000 < (unsigned)row_.restart)
		{
			count = 1 + (int)(rng_() % row_.maxcount);
			next = 1;
		}
		int index;
		r = rng_() % 100;
		if (r < (unsigned)row_.scatter)
			index = 1 + (int)(rng_() % count); /* anywhere in the set */
		else if (r < (unsigned)row_.scatter + 10 && next > 1)
			index = next - 1; /* the last one again */
		else
		{
			index = next++;
			advanced_[stream] = true;
		}
		*id = ((dword)index << 16) | (dword)count;
	}

	/* the packet was refused: a sender tries the fragment again */
	void Refused(int stream)
	{
		if (advanced_[stream])
			next_[stream]--;
	}

	int Bits()
	{
		int bytes = row_.minbytes + (int)(rng_() % (row_.maxbytes - row_.minbytes + 1));
		int bits = bytes * 8 - ((rng_() % 4 == 0) ? (int)(rng_() % 8) : 0);
		return bits < 0 ? 0 : bits;
	}

	unsigned Roll(unsigned n) { return rng_() % n; }
	byte Byte() { return (byte)rng_(); }

  private:
	const RandomFragments &row_;
	std::mt19937 rng_;
	int count_[MAX_STREAMS] = {};
	int next_[MAX_STREAMS] = {};
	bool advanced_[MAX_STREAMS] = {};
};

size_t CountOf(const std::string &text, const char *what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

TEST_F(NetChan, IndexedSetsAgreeWithThePlainListsOnRandomFragments)
{
	const RandomFragments rows[] = {
		{ "small sets", NS_SERVER, 6, 0, 40, 400, 10, 6000, 1 },
		{ "sets up to the byte caps", NS_SERVER, 3000, 1100, FRAGMENT_MAX_SIZE, 0, 5, 12000, 2 },
		{ "the longest sets", NS_SERVER, NETCHAN_MAX_HELD_FRAGMENTS, 0, 9, 3, 2, 25000, 3 },
		{ "a client, fragments out of order", NS_CLIENT, 12, 0, 24, 400, 40, 6000, 4 },
	};
	convar_t *developer = Cvar_Get("developer", "0", 0, "current developer level");
	std::string saved = developer->string;
	Cvar_Set("developer", "3"); /* the client's gap reports are errors */
	Sys_SetDeveloperVar(&developer->integer);
	nctest_packet_s *pkt = new nctest_packet_s;

	for (const RandomFragments &row : rows)
	{
		SCOPED_TRACE(row.what);
		netchan_t *chan = row.side == NS_SERVER ? &chanA : &chanB;
		Netchan_Setup(row.side, chan, Loopback(), 0);
		fragref_s *ref = new fragref_s();
		ref->client = row.side == NS_CLIENT;
		FragmentSender sender(row);
		int completed = 0, delivered = 0;

		for (int n = 0; n < row.packets; n++)
		{
			bool present[MAX_STREAMS] = {};
			dword id[MAX_STREAMS] = {};
			int bits[MAX_STREAMS] = {};
			std::vector<byte> data[MAX_STREAMS];
			unsigned which = sender.Roll(10);

			present[FRAG_NORMAL_STREAM] = which < 5 || which >= 8;
			present[FRAG_FILE_STREAM] = which >= 5;
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				if (!present[s])
					continue;
				sender.Next(s, &id[s], &bits[s]);
				if (sender.Roll(100) == 0)
				{
					id[s] = 0; /* a region to cut out, with no fragment in it */
					sender.Refused(s);
				}
				data[s].resize((bits[s] + 7) / 8 + 1);
				for (byte &b : data[s])
					b = sender.Byte();
			}

			/* header words, qport on a client's packet, fragment headers, the fragments, one more byte */
			sizebuf_t bf;
			BF_InitExt(&bf, "Random", pkt->data, sizeof(pkt->data), -1);
			BF_WriteLong(&bf, (int)((dword)(n + 1) | (1u << 30)));
			BF_WriteLong(&bf, 0);
			if (row.side == NS_SERVER)
				BF_WriteWord(&bf, 0);
			int start = 0;
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				BF_WriteByte(&bf, present[s]);
				if (!present[s])
					continue;
				BF_WriteLong(&bf, (int)id[s]);
				BF_WriteLong(&bf, start);
				BF_WriteLong(&bf, bits[s]);
				start += bits[s];
			}
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				if (present[s])
					BF_WriteBits(&bf, data[s].data(), bits[s]);
			}
			BF_WriteByte(&bf, svc_nop);
			pkt->length = BF_GetNumBytesWritten(&bf);
			pkt->from = Loopback();

			int stalls = ref->stalls;
			bool want = true;
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				if (present[s] && id[s] && FragRef_Check(ref, s, id[s], bits[s]) != FRAGREF_TAKEN)
					want = false;
			}
			if (want)
			{
				for (int s = 0; s < MAX_STREAMS; s++)
				{
					if (present[s] && id[s])
						FragRef_Accept(ref, s, id[s], data[s].data(), bits[s]);
				}
			}

			PrintCapture capture;
			bool got = NetchanTestDeliver(chan, pkt);
			ASSERT_EQ(got, want) << "packet " << n;
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				if (!got && present[s])
					sender.Refused(s);
			}
			if (ref->client)
			{
				ASSERT_EQ(CountOf(capture.plain(), "Lost/dropped fragment would cause stall"), (size_t)(ref->stalls - stalls))
					<< "packet " << n;
				Cbuf_Clear(); /* the "reconnect" lines that go with them */
			}
			/* the fragments of this packet at once, everything held now and then */
			std::string why;
			for (int s = 0; s < MAX_STREAMS; s++)
			{
				if (got && present[s] && id[s])
				{
					ASSERT_TRUE(FragRef_MatchesFragment(ref, chan, s, id[s], &why)) << "packet " << n << ": " << why;
				}
			}
			if (n % 128 == 0 || ref->ready[FRAG_NORMAL_STREAM] || ref->ready[FRAG_FILE_STREAM])
			{
				ASSERT_TRUE(FragRef_Matches(ref, chan, &why)) << "packet " << n << ": " << why;
			}

			/* now and then the complete sets are taken away */
			if (sender.Roll(10) == 0)
			{
				std::vector<byte> want_bytes;
				int want_bits = 0;
				bool ready = ref->ready[FRAG_NORMAL_STREAM];
				ASSERT_EQ(FragRef_TakeNormal(ref, &want_bytes, &want_bits), ready);
				ASSERT_EQ(Netchan_CopyNormalFragments(chan, &net_message) != 0, ready) << "packet " << n;
				if (ready)
				{
					ASSERT_EQ(BF_GetNumBitsWritten(&net_message), want_bits) << "packet " << n;
					std::vector<byte> got_bytes(net_message_buffer, net_message_buffer + want_bytes.size());
					if (want_bits & 7)
						got_bytes.back() &= (byte)((1u << (want_bits & 7)) - 1); /* the bits behind the message are not its own */
					ASSERT_EQ(got_bytes, want_bytes) << "packet " << n;
					delivered++;
				}
			}
			if (ref->ready[FRAG_FILE_STREAM] && sender.Roll(5) == 0)
			{
				Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
				FragRef_Drop(ref, FRAG_FILE_STREAM);
				completed++;
			}
		}
		/* what each row is there to reach */
		EXPECT_GT(delivered + completed, 0);
		EXPECT_GT(ref->newsets, 0);
		if (row.minbytes > 0)
		{
			EXPECT_GT(ref->capdrops, 0);
		}
		Netchan_Clear(chan);
		delete ref;
	}
	delete pkt;
	Cvar_Set("developer", saved.c_str());
}

TEST_F(NetChan, SplitOf3000BytesAtMaxpacket1000)
{
	std::vector<byte> data = Pattern(3000, 9);
	std::vector<byte> copy = data;
	NetSplit_SendLong(NS_SERVER, data.size(), data.data(), Loopback(), 1000, 7, false);

	std::vector<nctest_packet_s> parts(4);
	for (int i = 0; i < 4; i++)
		ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &parts[i], 0)) << "part " << i;
	nctest_packet_s extra;
	EXPECT_FALSE(NetchanTestRead(NS_CLIENT, &extra, 0));

	const size_t sizes[4] = { 1000, 1000, 1000, 72 };
	for (int i = 0; i < 4; i++)
	{
		sizebuf_t bf;
		BF_InitExt(&bf, "Part", parts[i].data, (int)parts[i].length, -1);
		EXPECT_EQ(parts[i].length, sizes[i]) << "part " << i;
		EXPECT_EQ(BF_ReadLong(&bf), -2);
		EXPECT_EQ(BF_ReadLong(&bf), 3000);
		EXPECT_EQ(BF_ReadLong(&bf), 982);
		EXPECT_EQ(BF_ReadLong(&bf), 7);
		EXPECT_EQ(BF_ReadByte(&bf), 4);
		EXPECT_EQ(BF_ReadByte(&bf), i);
	}

	/* reassembly in any order */
	static netsplit_t ns;
	memset(&ns, 0, sizeof(ns));
	const int order[4] = { 3, 1, 0, 2 };
	for (int k = 0; k < 4; k++)
	{
		nctest_packet_s &p = parts[order[k]];
		size_t len = p.length;
		bool done = NetSplit_GetLong(&ns, &p.from, p.data, &len, false);
		EXPECT_EQ(done, k == 3) << "part " << order[k];
		if (done)
		{
			ASSERT_EQ(len, 3000u);
			EXPECT_EQ(0, memcmp(p.data, copy.data(), 3000));
		}
	}
}

TEST_F(NetChan, SplitNeverMakesMoreThan255Parts)
{
	struct Row
	{
		size_t length;
		unsigned maxpacket;
		int parts; /* 0: refused, nothing sent */
	} rows[] = {
		{ 982, 1000, 1 },
		{ 983, 1000, 2 },
		{ 255 * 82, 100, 255 },
		{ 255 * 82 + 1, 100, 0 },
		{ 80000, 400, 210 },
		{ 255 * 313, 331, 255 },
		{ 255 * 313 + 1, 331, 0 },
		{ 80001, 90000, 0 }, /* more than a receiver holds */
		{ 100, 18, 0 },      /* no room for data */
	};

	for (const Row &row : rows)
	{
		std::vector<byte> data = Pattern(row.length, 10);
		NetSplit_SendLong(NS_SERVER, row.length, data.data(), Loopback(), row.maxpacket, 1, false);
		nctest_packet_s pkt;
		bool got = NetchanTestRead(NS_CLIENT, &pkt, 0);
		EXPECT_EQ(got, row.parts > 0) << row.length << " at " << row.maxpacket;
		if (got)
		{
			EXPECT_EQ(pkt.data[16], row.parts) << row.length << " at " << row.maxpacket;
		}
		while (NetchanTestRead(NS_CLIENT, &pkt, 0))
			; /* the loopback queue keeps only the newest parts */
	}
}

TEST_F(NetChan, SplitReassemblyRefusesHostileParts)
{
	struct Part
	{
		int length;
		int partsize;
		dword id;
		int count;
		int index;
		int bytes; /* data bytes after the header */
	};
	struct Row
	{
		const char *what;
		Part part;
	} rows[] = {
		{ "length above 80000", { 80001, 1000, 1, 81, 0, 1000 } },
		{ "length 0", { 0, 1000, 1, 1, 0, 1 } },
		{ "part size 0", { 3000, 0, 1, 4, 0, 10 } },
		{ "negative part size", { 3000, -982, 1, 4, 0, 10 } },
		{ "count disagrees with length", { 3000, 982, 1, 9, 0, 982 } },
		{ "index at count", { 3000, 982, 1, 4, 4, 54 } },
		{ "part longer than its share", { 3000, 982, 1, 4, 3, 982 } },
		{ "part shorter than its share", { 3000, 982, 1, 4, 1, 900 } },
	};

	for (const Row &row : rows)
	{
		static netsplit_t ns;
		memset(&ns, 0, sizeof(ns));
		nctest_packet_s pkt = {};
		sizebuf_t bf;
		BF_InitExt(&bf, "Part", pkt.data, sizeof(pkt.data), -1);
		BF_WriteLong(&bf, -2);
		BF_WriteLong(&bf, row.part.length);
		BF_WriteLong(&bf, row.part.partsize);
		BF_WriteLong(&bf, (int)row.part.id);
		BF_WriteByte(&bf, row.part.count);
		BF_WriteByte(&bf, row.part.index);
		size_t len = NETSPLIT_HEADER_SIZE + row.part.bytes;
		EXPECT_FALSE(NetSplit_GetLong(&ns, &pkt.from, pkt.data, &len, false)) << row.what;
		EXPECT_EQ(ns.packets[1].received, 0) << row.what;
	}

	/* a duplicate part and a part disagreeing with its set do not count */
	static netsplit_t ns;
	memset(&ns, 0, sizeof(ns));
	std::vector<byte> data = Pattern(1500, 11);
	NetSplit_SendLong(NS_SERVER, data.size(), data.data(), Loopback(), 1018, 5, false);
	nctest_packet_s p0, p1;
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &p0, 0));
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &p1, 0));
	nctest_packet_s dup = p0, odd = p0;
	size_t len = p0.length;
	EXPECT_FALSE(NetSplit_GetLong(&ns, &p0.from, p0.data, &len, false));
	len = dup.length;
	EXPECT_FALSE(NetSplit_GetLong(&ns, &dup.from, dup.data, &len, false));
	odd.data[4] = 0xDB; /* length 1499: same count, other geometry */
	odd.data[5] = 0x05;
	len = odd.length;
	EXPECT_FALSE(NetSplit_GetLong(&ns, &odd.from, odd.data, &len, false));
	EXPECT_EQ(ns.packets[5].received, 1);
	len = p1.length;
	ASSERT_TRUE(NetSplit_GetLong(&ns, &p1.from, p1.data, &len, false));
	ASSERT_EQ(len, 1500u);
	EXPECT_EQ(0, memcmp(p1.data, data.data(), 1500));
}

TEST_F(NetChan, OutOfBandPacketsStartWithFourFFBytes)
{
	nctest_packet_s pkt;
	Netchan_OutOfBandPrint(NS_SERVER, Loopback(), "challenge %i", 42);
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(std::string((char *)pkt.data, pkt.length), std::string("\xFF\xFF\xFF\xFF"
																	 "challenge 42"));

	std::string longtext(5000, 'x');
	Netchan_OutOfBandPrint(NS_SERVER, Loopback(), "%s", longtext.c_str());
	ASSERT_TRUE(NetchanTestRead(NS_CLIENT, &pkt, 0));
	EXPECT_EQ(pkt.length, 4u + 4095u);
}

TEST_F(NetChan, RateLimitsIpPeersButNotLoopback)
{
	SetupLoopbackPair();
	EXPECT_TRUE(Netchan_CanPacket(&chanA));
	Netchan_Transmit(&chanA, 0, NULL);
	EXPECT_TRUE(Netchan_CanPacket(&chanA)) << "loopback is never choked";

	netadr_t ip = {};
	ip.type = NA_IP;
	ip.ip[0] = 127;
	ip.ip[3] = 1;
	ip.port = 0x9F69;
	Netchan_Setup(NS_SERVER, &chanA, ip, 0);
	chanA.rate = 0; /* replaced by the default at the next send */
	Netchan_Transmit(&chanA, 0, NULL);
	EXPECT_EQ(chanA.rate, 9999.0);
	EXPECT_NEAR(chanA.cleartime, com.realtime + (16 + 28) / 9999.0, 1e-9);
	EXPECT_FALSE(Netchan_CanPacket(&chanA));
	com.realtime += 0.01;
	EXPECT_TRUE(Netchan_CanPacket(&chanA));
}

} // namespace
