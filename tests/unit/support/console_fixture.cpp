/*
 * console_fixture.cpp - set-up of the console test fixture.
 */
#include "console_fixture.h"
#include "host_support.h"
#include "cmd.h"
#include "cvar.h"
#include "host.h"

// Static because Rec_f is a plain function with no fixture object to reach; it outlives each test,
// so SetUp empties it.
std::vector<std::string> ConsoleTest::recorded;

static void Rec_f(void)
{
	// Starts at argument 1 to leave out the command's own name: "rec a b" records "a|b", and a
	// bare "rec" records an empty string.
	std::string line;

	for (int i = 1; i < Cmd_Argc(); i++)
	{
		if (i > 1)
			line += "|";
		line += Cmd_Argv(i);
	}
	ConsoleTest::recorded.push_back(line);
}

void ConsoleTest::SetUp()
{
	recorded.clear();

	HostTest_StartConsole("5");

	/* the other host variables that the console reads */
	cmd_scripting = Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable scripting");
	host_cheats = Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow cheats");
	host_serverstate = Cvar_Get("host_serverstate", "0", CVAR_INIT, "server state");
	host_gameloaded = Cvar_Get("host_gameloaded", "0", CVAR_INIT, "game loaded");
	host_clientloaded = Cvar_Get("host_clientloaded", "0", CVAR_INIT, "client loaded");
	Cmd_AddCommand("rec", Rec_f, "record the arguments");

	// Created last, so text printed during set-up stays out of the first Run's result.
	capture.reset(new PrintCapture());
}

void ConsoleTest::TearDown()
{
	capture.reset();
}

std::string ConsoleTest::Run(const std::string &text)
{
	Cbuf_AddText(text.c_str());
	Cbuf_Execute();
	return Printed();
}

std::string ConsoleTest::Printed()
{
	// Copied before the clear, so each piece of text is returned once.
	std::string out = capture->text();

	capture->clear();
	return out;
}
