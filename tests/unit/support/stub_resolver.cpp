/*
 * stub_resolver.cpp - the test binaries' own getaddrinfo and freeaddrinfo
 * (stub_resolver.h): a fixed table of names, and a hold that makes one name
 * wait until the test lets it go.
 */
#include "stub_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

namespace stubdns {

static std::mutex mu;
static std::condition_variable cv;
static std::string held;
static std::vector<std::string> asked;
static std::vector<std::thread::id> askers;

void Hold(const char *name)
{
	std::lock_guard<std::mutex> lock(mu);
	held = name;
}

void Release()
{
	std::lock_guard<std::mutex> lock(mu);
	held.clear();
	cv.notify_all();
}

void Forget()
{
	std::lock_guard<std::mutex> lock(mu);
	asked.clear();
	askers.clear();
}

std::vector<std::string> Asked()
{
	std::lock_guard<std::mutex> lock(mu);
	return asked;
}

std::vector<std::thread::id> Askers()
{
	std::lock_guard<std::mutex> lock(mu);
	return askers;
}

void AwaitAsked(const std::string &name)
{
	std::unique_lock<std::mutex> lock(mu);
	cv.wait(lock, [&name] {
		for (const std::string &a : asked)
			if (a == name)
				return true;
		return false;
	});
}

} // namespace stubdns

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
	(void)service;
	(void)hints;
	*res = nullptr;
	if (!node)
		return EAI_NONAME;

	std::unique_lock<std::mutex> lock(stubdns::mu);
	stubdns::asked.push_back(node);
	stubdns::askers.push_back(std::this_thread::get_id());
	stubdns::cv.notify_all();
	stubdns::cv.wait(lock, [node] { return stubdns::held != node; });

	const char *dotted = nullptr;
	if (!strcmp(node, "localhost") || !strcmp(node, "master.test"))
		dotted = "127.0.0.1";
	else if (!strcmp(node, "stub-host.test"))
		dotted = "10.20.30.40";
	if (!dotted)
		return EAI_NONAME;

	// one block: the record, then the address it points at
	struct block
	{
		struct addrinfo ai;
		struct sockaddr_in sin;
	};
	block *b = (block *)calloc(1, sizeof(block));
	if (!b)
		return EAI_MEMORY;
	b->sin.sin_family = AF_INET;
	inet_pton(AF_INET, dotted, &b->sin.sin_addr);
	b->ai.ai_family = AF_INET;
	b->ai.ai_socktype = SOCK_DGRAM;
	b->ai.ai_addrlen = sizeof(b->sin);
	b->ai.ai_addr = (struct sockaddr *)&b->sin;
	*res = &b->ai;
	return 0;
}

extern "C" void freeaddrinfo(struct addrinfo *ai) noexcept
{
	free(ai); // the record is the start of its block
}
