/*
 * sound_support.cpp - the sound library test fixture and its tool runners.
 */
#include "sound_support.h"

#include <cstdlib>

#include "com_state.h"
#include "filesystem.h"
#include "soundlib.h"
#include "system.h"
#include "zone.h"

// Runs the sound library over a scratch directory for one test, and wraps the shell commands that
// make its fixture files. The pool, search path and host type are in place before Sound_Init, and
// the capture starts last, so start-up text is not in the first Printed. Tear-down ends the
// capture first and frees the pool last.
void SoundTest::SetUp()
{
	com.mempool = Mem_AllocPool("Zone Engine");
	FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
	com.type = HOST_NORMAL;
	Sound_Init();
	capture.reset(new PrintCapture());
}

void SoundTest::TearDown()
{
	capture.reset();
	Sound_Shutdown();
	com.type = HOST_UNKNOWN;
	Mem_FreePool(&com.mempool);
}

void SoundTest::RestartAs(int instance_type)
{
	Sound_Shutdown();
	com.type = (instance_t)instance_type;
	Sound_Init();
}

std::string SoundTest::Printed()
{
	std::string out = capture->plain();
	capture->clear();
	return out;
}

std::string ShellQuoted(const std::string &s)
{
	std::string out = "'";
	// A single quote cannot stand inside single quotes, so each one closes the string, adds an
	// escaped quote and opens it again: a'b becomes 'a'\''b'.
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

void WavGen(const std::string &path, const std::string &json)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string tool = std::string(src ? src : ".") + "/tests/tools/wavgen.py";
	std::string cmd = "python3 " + ShellQuoted(tool) + " wav " + ShellQuoted(path) + " " + ShellQuoted(json);
	ASSERT_EQ(system(cmd.c_str()), 0) << "wavgen failed: " << cmd;
}

bool HaveTool(const char *name)
{
	return RunQuiet(std::string("command -v ") + name);
}

bool RunQuiet(const std::string &cmd)
{
	return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}
