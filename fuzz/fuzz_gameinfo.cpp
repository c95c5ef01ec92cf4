// Game description texts are outside input: both readers must end, keep every
// text field terminated and every limit inside its clamp, whatever the bytes.
#include <stdint.h>
#include <string.h>
#include <string>

#include "fs_gameinfo.h"

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

#define CHECK_TEXT(gi, field) Check(strnlen((gi).field, sizeof((gi).field)) < sizeof((gi).field))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;

	// the first byte picks the format and the folder ("vudud" changes the game modes)
	std::string text((const char *)data + 1, size - 1);
	gameinfo_t gi;
	FS_InitGameInfo(&gi, (data[0] & 2) ? "vudud" : "fuzz");
	FS_ParseGenericGameInfo(&gi, text.c_str(), data[0] & 1);

	CHECK_TEXT(gi, gamefolder);
	CHECK_TEXT(gi, basedir);
	CHECK_TEXT(gi, falldir);
	CHECK_TEXT(gi, startmap);
	CHECK_TEXT(gi, trainmap);
	CHECK_TEXT(gi, title);
	CHECK_TEXT(gi, dll_path);
	CHECK_TEXT(gi, game_dll);
	CHECK_TEXT(gi, game_dll_linux);
	CHECK_TEXT(gi, game_dll_osx);
	CHECK_TEXT(gi, client_lib);
	CHECK_TEXT(gi, iconpath);
	CHECK_TEXT(gi, game_url);
	CHECK_TEXT(gi, update_url);
	CHECK_TEXT(gi, type);
	CHECK_TEXT(gi, date);
	CHECK_TEXT(gi, sp_entity);
	CHECK_TEXT(gi, mp_entity);
	for (int i = 0; i < 4; i++)
		CHECK_TEXT(gi, ambientsound[i]);

	Check(gi.max_edicts >= 600 && gi.max_edicts <= 4096);
	Check(gi.max_tents >= 300 && gi.max_tents <= 2048);
	Check(gi.max_beams >= 64 && gi.max_beams <= 512);
	Check(gi.max_particles >= 1024 && gi.max_particles <= 131072);
	Check(gi.gamemode >= 0 && gi.gamemode <= 2);
	// a base or fallback folder never leaves the root
	Check(!strstr(gi.basedir, "..") && !strchr(gi.basedir, '/'));
	Check(!strstr(gi.falldir, "..") && !strchr(gi.falldir, '/'));
	return 0;
}
