/*
 * print_capture.cpp - the redirect behind PrintCapture: an unlimited line
 * budget, a large buffer, and a flush that keeps every flushed text.
 */
#include "print_capture.h"

#include <string.h>

#include "netadr.h"
#include "system.h"
#include "server.h"

namespace {
char g_buffer[65536];
std::string g_flushed;

void Flush(netadr_t, rdtype_t, char *buffer)
{
	g_flushed += buffer;
}
} // namespace

PrintCapture::PrintCapture()
{
	g_flushed.clear();
	g_buffer[0] = '\0';
	sv_redirect.target = RD_PACKET;
	sv_redirect.buffer = g_buffer;
	sv_redirect.buffersize = sizeof(g_buffer);
	sv_redirect.flush = Flush;
	sv_redirect.lines = -1; /* negative: no budget */
	Sys_SetRconPrintHook(Rcon_Print);
	memset(&sv_redirect.address, 0, sizeof(sv_redirect.address));
}

PrintCapture::~PrintCapture()
{
	if (sv_redirect.buffer == g_buffer)
		memset(&sv_redirect, 0, sizeof(sv_redirect));
}

std::string PrintCapture::text() const
{
	/* a text without a final newline still waits in the buffer */
	return g_flushed + (sv_redirect.buffer == g_buffer ? g_buffer : "");
}

std::string PrintCapture::plain() const
{
	std::string in = text(), out;
	for (size_t i = 0; i < in.size(); i++)
	{
		if (in[i] == '^' && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9')
		{
			i++;
			continue;
		}
		out += in[i];
	}
	return out;
}

void PrintCapture::clear()
{
	g_flushed.clear();
	g_buffer[0] = '\0';
}
