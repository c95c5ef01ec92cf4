/*
 * stub_resolver.h - a getaddrinfo of the test binary's own, which stands in for
 * the C library's in every look-up the network layer makes, so no unit test
 * reaches a real resolver. It knows three names ("localhost" and
 * "master.test" are 127.0.0.1, "stub-host.test" is 10.20.30.40); a name put on
 * hold waits until the test releases it, so "still looking" is seen for
 * certain and not by luck of timing. Linking any of these functions brings the
 * stand-in into the binary.
 */
#ifndef STUB_RESOLVER_H
#define STUB_RESOLVER_H

#include <string>
#include <thread>
#include <vector>

namespace stubdns {

void Hold(const char *name); // a look-up of this name waits for Release
void Release();
void Forget();                            // clears what was asked
std::vector<std::string> Asked();         // every name looked up, in order
std::vector<std::thread::id> Askers();    // the thread of each look-up
void AwaitAsked(const std::string &name); // blocks until the resolver has asked for name

// releases a hold even when an assertion leaves the test early
struct HoldGuard
{
	explicit HoldGuard(const char *name) { Hold(name); }
	~HoldGuard() { Release(); }
};

} // namespace stubdns

#endif
