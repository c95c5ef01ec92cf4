/*
 * bench_sv_query.cpp - the connectionless intake through the real socket on
 * 127.0.0.1. InfoQueries sends a batch of "info 48" requests, lets the
 * server's packet loop answer them and reads the answers; EchoLoop does the
 * same with a bare recvfrom/sendto echo on the same kind of socket, the
 * yardstick (aim: at least 100 k answers a second and half the echo's rate).
 * ChallengeFlood hands "getchallenge" from ever new ports straight to the
 * dispatcher under the default reply budget, as a spoofed flood would come,
 * and reports the resident memory it added (challenges keep no table).
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../tests/unit/support/sv_query_support.cpp"
#include "com_state.h"
#include "cvar.h"
#include "server.h"

#define BATCH 64

static void Bench_Level(void)
{
	static bool ready;
	if (ready)
		return;
	ready = true;
	SVQ_StartConsole();
	SVQ_StartLevel(8);
	if (!SVQ_OpenServerSocket())
		fprintf(stderr, "bench_sv_query: no server socket on 127.0.0.1\n");
}

static void Unlimited(void)
{
	Cvar_Set("sv_query_rate", "0");
	Cvar_Set("sv_query_total", "0");
	Cvar_Set("sv_query_framepackets", "0");
}

static struct sockaddr_in ServerAddress(void)
{
	struct sockaddr_in sa;
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = net_local.ip4;
	sa.sin_port = net_local.port;
	return sa;
}

/* reads n answers; false when one did not come */
static bool Drain(svq_client_t *c, int n)
{
	byte buf[2048];
	for (int i = 0; i < n; i++)
		if (SVQ_Read(c, buf, sizeof(buf), 1000) < 0)
			return false;
	return true;
}

static void BM_InfoQueries(benchmark::State &state)
{
	Bench_Level();
	Unlimited();
	svq_client_t client;
	if (!SVQ_OpenClient(&client))
	{
		state.SkipWithError("no client socket");
		return;
	}
	const struct sockaddr_in to = ServerAddress();
	static const char request[] = "\xff\xff\xff\xff"
								  "info 48\n";

	for (auto _ : state)
	{
		for (int i = 0; i < BATCH; i++)
			sendto(client.fd, request, sizeof(request) - 1, 0, (const struct sockaddr *)&to, sizeof(to));
		SV_ReadPackets();
		com.framecount++;
		if (!Drain(&client, BATCH))
		{
			state.SkipWithError("an answer did not come");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
	SVQ_CloseClient(&client);
}
BENCHMARK(BM_InfoQueries)->Unit(benchmark::kMicrosecond);

static void BM_EchoLoop(benchmark::State &state)
{
	svq_client_t client, echo;
	if (!SVQ_OpenClient(&client) || !SVQ_OpenClient(&echo))
	{
		state.SkipWithError("no sockets");
		return;
	}
	struct sockaddr_in to;
	memset(&to, 0, sizeof(to));
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = echo.adr.ip4;
	to.sin_port = echo.adr.port;
	static const char request[] = "\xff\xff\xff\xff"
								  "info 48\n";
	byte buf[2048];

	for (auto _ : state)
	{
		for (int i = 0; i < BATCH; i++)
			sendto(client.fd, request, sizeof(request) - 1, 0, (const struct sockaddr *)&to, sizeof(to));
		for (int i = 0; i < BATCH; i++)
		{
			struct sockaddr_in from;
			socklen_t len = sizeof(from);
			ssize_t n = recvfrom(echo.fd, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &len);
			if (n < 0)
				break;
			sendto(echo.fd, buf, (size_t)n, 0, (const struct sockaddr *)&from, len);
		}
		if (!Drain(&client, BATCH))
		{
			state.SkipWithError("an echo did not come");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
	SVQ_CloseClient(&client);
	SVQ_CloseClient(&echo);
}
BENCHMARK(BM_EchoLoop)->Unit(benchmark::kMicrosecond);

static long ResidentKilobytes(void)
{
	long pages = 0, resident = 0;
	FILE *f = fopen("/proc/self/statm", "r");
	if (!f)
		return 0;
	if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
		resident = 0;
	fclose(f);
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static void BM_ChallengeFlood(benchmark::State &state)
{
	Bench_Level();
	Cvar_Set("sv_query_rate", "10");
	Cvar_Set("sv_query_total", "1000");
	Cvar_Set("sv_query_framepackets", "64");
	netadr_t from = {};
	from.type = NA_IP;
	from.ip[0] = 127;
	from.ip[3] = 1;
	uint32_t n = 0;
	const long before = ResidentKilobytes();

	for (auto _ : state)
	{
		from.port = htons((uint16_t)(1024 + (n % 60000)));
		if ((++n & 63) == 0)
			com.framecount++; /* a frame's share per address, as the packet loop gives it */
		com.realtime += 0.00001;
		SVQ_DeliverText(from, "getchallenge\n");
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["resident_growth_kB"] = (double)(ResidentKilobytes() - before);
}
BENCHMARK(BM_ChallengeFlood);

BENCHMARK_MAIN();
