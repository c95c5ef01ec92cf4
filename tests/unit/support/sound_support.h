/*
 * sound_support.h - fixtures of the sound library tests: a started file
 * system over a scratch game directory, the library started for a normal
 * (client) host so that its loaders are reachable, the WAV generator of
 * tests/tools and the outside sound tools (sox, lame) that make fixtures.
 */
#ifndef SOUND_SUPPORT_H
#define SOUND_SUPPORT_H

#include <memory>
#include <string>
#include <gtest/gtest.h>

#include "filesystem_support.h"
#include "print_capture.h"

struct SoundTest : ::testing::Test
{
	FsStarted fs;
	FsScratchDir dir; /* the only game directory */
	std::unique_ptr<PrintCapture> capture;

	void SetUp() override;
	void TearDown() override;
	/* the library again, for a host of the given instance type */
	void RestartAs(int instance_type);
	/* what was printed since the last call, colour codes removed */
	std::string Printed();
};

/* runs tests/tools/wavgen.py: writes the WAV of the JSON description to path */
void WavGen(const std::string &path, const std::string &json);

/* true when the program is on PATH */
bool HaveTool(const char *name);

/* runs a shell command, its output dropped; true on exit status 0 */
bool RunQuiet(const std::string &cmd);

std::string ShellQuoted(const std::string &s);

#define REQUIRE_TOOL(name)                                                               \
	do                                                                                   \
	{                                                                                    \
		if (!HaveTool(name))                                                             \
			GTEST_SKIP() << name " is not installed (scripts/install-deps installs it)"; \
	} while (0)

#endif
