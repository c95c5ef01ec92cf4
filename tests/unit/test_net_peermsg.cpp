/*
 * test_net_peermsg.cpp - the limit on messages caused by peers' packets,
 * over a fake clock: floods of bad packets from one source, sources side by
 * side, the count lines, and the cap over many sources.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <string>

#include "net_chan_support.h"
#include "net_peermsg.h"
#include "system.h"
#include "print_capture.h"

namespace {

double fake_now;

double FakeClock(void)
{
	return fake_now;
}

netadr_t Ip(int last, int port = 27005)
{
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = 127;
	adr.ip[3] = (byte)last;
	adr.port = htons((uint16_t)port);
	return adr;
}

int Count(const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

/*
 * The numbers of the count lines, by source: "NetSplit_GetLong: N similar
 * messages from SOURCE suppressed" under the source's text, and "NET: N more
 * messages caused by peers suppressed" under "*".
 */
std::map<std::string, int> SuppressedCounts(const std::string &text)
{
	std::map<std::string, int> out;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
	{
		std::string line = text.substr(start, end - start);
		char source[64];
		int n;
		size_t at;
		if ((at = line.find("NetSplit_GetLong: ")) != std::string::npos && sscanf(line.c_str() + at, "NetSplit_GetLong: %d similar messages from %63s suppressed", &n, source) == 2)
			out[source] += n;
		else if ((at = line.find("NET: ")) != std::string::npos && sscanf(line.c_str() + at, "NET: %d more messages caused by peers suppressed", &n) == 1)
			out["*"] += n;
	}
	return out;
}

class PeerMessages : public ::testing::Test
{
  protected:
	netsplit_t *ns = new netsplit_t(); /* large: off the stack */
	nctest_packet_s *part = new nctest_packet_s();

	void SetUp() override
	{
		NetchanTestStart();
		Sys_SetStartupDeveloper(3);
		fake_now = 5000.0;
		Sys_SetClockHooks(FakeClock, NULL);
		NET_ClearPeerMessages();

		/* part 0 of a two-part message: stored once, every copy after it is a duplicate */
		sizebuf_t bf;
		BF_InitExt(&bf, "Part", part->data, sizeof(part->data), -1);
		BF_WriteLong(&bf, -2);
		BF_WriteLong(&bf, 200);
		BF_WriteLong(&bf, 100);
		BF_WriteLong(&bf, 7);
		BF_WriteByte(&bf, 2);
		BF_WriteByte(&bf, 0);
		for (int i = 0; i < 100; i++)
			BF_WriteByte(&bf, i);
		part->length = BF_GetNumBytesWritten(&bf);
	}

	void TearDown() override
	{
		Sys_SetClockHooks(NULL, NULL);
		delete ns;
		delete part;
	}

	/* one datagram of the part from a source: the first is kept, the rest are duplicates */
	void SendPart(const netadr_t &from)
	{
		nctest_packet_s *copy = new nctest_packet_s(*part);
		netadr_t adr = from;
		size_t len = copy->length;
		NetSplit_GetLong(ns, &adr, copy->data, &len, false);
		delete copy;
	}
};

} // namespace

TEST_F(PeerMessages, FloodFromOneSourcePrintsAFewLinesThenOneCount)
{
	PrintCapture capture;
	const netadr_t a = Ip(1);

	SendPart(a); /* kept */
	for (int i = 0; i < 1000; i++)
	{
		SendPart(a);
		fake_now += 0.0009; /* 1000 packets in 0.9 seconds */
	}
	std::string text = capture.plain();
	EXPECT_EQ(Count(text, "dup packet from 127.0.0.1:27005"), NET_PEERMSG_LINES) << text;
	EXPECT_EQ(Count(text, "suppressed"), 0) << "the window is still open: " << text;

	/* the packet reader tells the count once the window is over, even with no new packet */
	fake_now += 0.2;
	NET_FlushPeerMessages();
	NET_FlushPeerMessages();
	text = capture.plain();
	EXPECT_EQ(Count(text, "NetSplit_GetLong: 997 similar messages from 127.0.0.1 suppressed\n"), 1) << text;
	EXPECT_EQ(Count(text, "\n"), NET_PEERMSG_LINES + 1) << text;

	/* a new window lets lines through again */
	capture.clear();
	SendPart(a);
	EXPECT_EQ(Count(capture.plain(), "dup packet from 127.0.0.1:27005"), 1) << capture.plain();
}

TEST_F(PeerMessages, OneSourceDoesNotSilenceAnotherOrItsOwnOtherKinds)
{
	PrintCapture capture;
	const netadr_t a = Ip(1), b = Ip(2);

	SendPart(a); /* kept: every copy after it, from either source, is a duplicate */
	SendPart(b);
	for (int i = 0; i < 500; i++)
	{
		SendPart(a);
		fake_now += 0.001;
	}
	for (int i = 1; i < NET_PEERMSG_LINES; i++)
		SendPart(b);

	/* the same host on another port is the same source */
	SendPart(Ip(1, 40000));

	/* a different message from the flooding source still shows */
	nctest_packet_s *bad = new nctest_packet_s(*part);
	bad->data[16] = 9; /* count 9 disagrees with the length */
	netadr_t from = a;
	size_t len = bad->length;
	NetSplit_GetLong(ns, &from, bad->data, &len, false);
	delete bad;

	std::string text = capture.plain();
	EXPECT_EQ(Count(text, "dup packet from 127.0.0.1:27005"), NET_PEERMSG_LINES) << text;
	EXPECT_EQ(Count(text, "dup packet from 127.0.0.2:27005"), NET_PEERMSG_LINES) << text;
	EXPECT_EQ(Count(text, "dup packet from 127.0.0.1:40000"), 0) << text;
	EXPECT_EQ(Count(text, "bad split header from 127.0.0.1:27005"), 1) << text;

	fake_now += 1.0;
	NET_FlushPeerMessages();
	std::map<std::string, int> counts = SuppressedCounts(capture.plain());
	EXPECT_EQ(counts["127.0.0.1"], 500 + 1 - NET_PEERMSG_LINES) << capture.plain();
	EXPECT_EQ(counts.count("127.0.0.2"), 0u) << capture.plain();
}

/* spoofed sources cannot multiply the lines, and every held-back line is still counted */
TEST_F(PeerMessages, ManySourcesShareOneCapAndNothingGoesUntold)
{
	PrintCapture capture;
	const int sources = 200, copies = 4;

	SendPart(Ip(1));
	for (int round = 0; round < copies; round++)
	{
		for (int s = 1; s <= sources; s++)
			SendPart(Ip(s));
	}
	std::string first = capture.plain();
	EXPECT_LE(Count(first, "\n"), NET_PEERMSG_TOTAL + 1) << first;

	for (int second = 0; second < 3; second++)
	{
		fake_now += NET_PEERMSG_WINDOW;
		NET_FlushPeerMessages();
	}
	std::string text = capture.plain();

	int shown = Count(text, "dup packet from"), told = 0;
	std::map<std::string, int> counts = SuppressedCounts(text);
	for (const auto &source : counts)
		told += source.second;
	EXPECT_EQ(shown + told, sources * copies) << text;
	EXPECT_GT(counts["*"], 0) << "more sources than slots: some counts are told together";
}

TEST_F(PeerMessages, HiddenLevelsAreNeitherPrintedNorCounted)
{
	PrintCapture capture;
	Sys_SetStartupDeveloper(1); /* warnings hidden */
	for (int i = 0; i < 50; i++)
		EXPECT_FALSE(NET_PeerMessageAllowed(NULL, NETPM_HUFF_OVERFLOW, D_ERROR));
	fake_now += 2.0;
	NET_FlushPeerMessages();
	EXPECT_EQ(capture.plain(), "");

	Sys_SetStartupDeveloper(3);
	int allowed = 0;
	for (int i = 0; i < 50; i++)
		allowed += NET_PeerMessageAllowed(NULL, NETPM_HUFF_OVERFLOW, D_ERROR) ? 1 : 0;
	EXPECT_EQ(allowed, NET_PEERMSG_LINES);
	fake_now += 2.0;
	NET_FlushPeerMessages();
	EXPECT_NE(capture.plain().find("Huff_DecompressData: 47 similar messages suppressed\n"), std::string::npos) << capture.plain();
}
