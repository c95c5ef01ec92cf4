/*
 * model_support.cpp - set-up of the model tests and the caught world load.
 */
#include "model_support.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "com_state.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_int.h"
#include "gameinfo.h"
#include "host_error.h"
#include "model.h"

// Gives each model test its own game directory, game description and freshly started model table,
// and loads worlds with Host_Error caught. SetUp brings up the console, the file system and then
// the model table; TearDown goes back the other way. A test writes a map through the generator and
// passes the returned game path on to a load. The load's name and checksum travel in statics,
// because the guarded function takes no arguments.
static gameinfo_t test_gameinfo;
static gameinfo_t *saved_gameinfo;

// Makes one shell word of any text. A quote inside closes the quoting, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'.
static std::string Quote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

static std::string BspGen(void)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	return "python3 " + Quote(std::string(src ? src : ".") + "/tests/tools/bspgen.py");
}

void ModelTest::SetUp()
{
	ConsoleTest::SetUp();
	fs = new FsStarted();
	dir = new FsScratchDir();
	FS_AddGameDirectory((dir->path + "/").c_str(), SEARCHPATH_GAMEDIR);

	Cvar_Get("host_mapdesign_fatal", "1", CVAR_ARCHIVE, "make map design errors fatal");

	/* the player boxes of a game description: standing, large, crouched */
	static const float boxes[4][2][3] = { { { 0, 0, 0 }, { 0, 0, 0 } },
		{ { -16, -16, -36 }, { 16, 16, 36 } },
		{ { -32, -32, -32 }, { 32, 32, 32 } },
		{ { -16, -16, -18 }, { 16, 16, 18 } } };
	memset(&test_gameinfo, 0, sizeof(test_gameinfo));
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 3; j++)
		{
			test_gameinfo.client_mins[i][j] = boxes[i][0][j];
			test_gameinfo.client_maxs[i][j] = boxes[i][1][j];
		}
	// Kept so that TearDown can put back the description that was set before the test.
	saved_gameinfo = SI.GameInfo;
	SI.GameInfo = &test_gameinfo;

	com.features = 0;
	memset(&world, 0, sizeof(world));
	Mod_Init();
}

void ModelTest::TearDown()
{
	Mod_Shutdown();
	memset(&world, 0, sizeof(world));
	com.features = 0;
	SI.GameInfo = saved_gameinfo;
	delete dir;
	delete fs;
	ConsoleTest::TearDown();
}

std::string ModelTest::MapFromSpec(const std::string &name, const std::string &json)
{
	std::string rel = "maps/" + name + ".bsp";
	FsWriteBytes(*dir / rel, ""); /* makes the folder */
	std::string cmd = BspGen() + " spec " + Quote(*dir / rel) + " " + Quote(json);
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	return rel;
}

std::string ModelTest::MapNamed(const std::string &name, const std::string &map, const std::string &options)
{
	std::string rel = "maps/" + name + ".bsp";
	FsWriteBytes(*dir / rel, "");
	// The map name and options go in unquoted, so the shell splits "--version 29" into two
	// arguments; only the output path is quoted.
	std::string cmd = BspGen() + " " + map + " " + Quote(*dir / rel) + " " + options;
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	return rel;
}

void ModelTest::WriteGameFile(const std::string &rel, const std::string &bytes)
{
	FsWriteBytes(*dir / rel, bytes);
}

std::string ModelTest::ReadGameFile(const std::string &rel)
{
	return FsReadBytes(*dir / rel);
}

void ModelTest::SetDesignErrorsFatal(bool fatal)
{
	Cvar_Set("host_mapdesign_fatal", fatal ? "1" : "0");
}

static char load_name[256];
static dword load_crc;


static void LoadWorldNow(void)
{
	Mod_LoadWorld(load_name, &load_crc, true);
}

bool WorldLoadRaises(const std::string &name, dword *crc)
{
	snprintf(load_name, sizeof(load_name), "%s", name.c_str());
	load_crc = 0;
	// On an error the model table is cleared and the caller's crc is left untouched.
	if (RaisesHostError(LoadWorldNow))
	{
		Mod_ClearAll(false);
		return true;
	}
	if (crc)
		*crc = load_crc;
	return false;
}
