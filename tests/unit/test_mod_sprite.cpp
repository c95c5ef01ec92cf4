/*
 * test_mod_sprite.cpp - the server's sprite loader: bounds from the halves of
 * width and height, the record it keeps, the frame count and its bound by the
 * file, and the refusals of wrong identifiers, versions and short files.
 * Sprites are written by tests/tools/spritegen.py from small descriptions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "cvar.h"
#include "filesystem.h"
#include "mod_local.h"
#include "model.h"
#include "sprite.h"
#include "system.h"
#include "console_fixture.h"
#include "filesystem_support.h"

namespace {
// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. This
// carries the double quotes of the JSON through unchanged.
std::string ShellQuote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

struct SpriteTest : ConsoleTest
{
	// As members, these are constructed before SetUp runs, so the filesystem is up when the game
	// directory is added.
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		ConsoleTest::SetUp();
		Sys_SetStartupDeveloper(5);
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		mkdir((dir / "sprites").c_str(), 0755);
		Mod_Init();
	}

	void TearDown() override
	{
		Mod_Shutdown();
		ConsoleTest::TearDown();
	}

	// Each call overwrites the same file, and the result is null when the loader refuses it.
	model_t *GenLoad(const std::string &json)
	{
		const char *src = getenv("ORVO_SOURCE_DIR");
		std::string cmd = "python3 " + ShellQuote(std::string(src ? src : ".") + "/tests/tools/spritegen.py") + " sprite " + ShellQuote(dir / "sprites/s.spr") + " " + ShellQuote(json);
		// An ASSERT would not compile here, as it returns without a value from a function that
		// returns a model.
		EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
		// A model kept from an earlier call would be returned in place of the new file, so it is
		// freed before loading.
		model_t *old = Mod_FindName("sprites/s.spr", false);
		if (old)
			Mod_FreeModel(old);
		return Mod_ForName("sprites/s.spr", false);
	}
};
} // namespace

TEST_F(SpriteTest, BoundsRecordAndFrames)
{
	struct Row
	{
		int width, height, numframes;
		// The width gives both horizontal axes and the height the vertical one, halved as
		// integers: 33 gives 16 and 17 gives 8. For -7 the half is -3, so mins is 3 and maxs is
		// -3.
		float mins[3], maxs[3];
		int frames; /* what Mod_GetFrames reports */
	} rows[] = {
		{ 33, 17, 3, { -16, -16, -8 }, { 16, 16, 8 }, 3 },
		{ 32, 64, 1, { -16, -16, -32 }, { 16, 16, 32 }, 1 },
		{ 1, 1, 0, { 0, 0, 0 }, { 0, 0, 0 }, 1 },      /* no frames still counts one */
		{ -7, -3, 2, { 3, 3, 1 }, { -3, -3, -1 }, 2 }, /* halves toward zero, signs as they come */
	};
	for (const Row &row : rows)
	{
		std::string json = "{\"width\": " + std::to_string(row.width) + ", \"height\": " + std::to_string(row.height) + ", \"numframes\": " + std::to_string(row.numframes) + ", \"type\": 3, \"texFormat\": 2, \"radius\": 21," + " \"facetype\": 1, \"synctype\": 1}";
		model_t *m = GenLoad(json);
		ASSERT_NE(m, nullptr) << json << ": " << Printed();
		EXPECT_EQ(m->type, mod_sprite);
		EXPECT_EQ(m->numframes, row.numframes) << json;
		for (int k = 0; k < 3; k++)
		{
			EXPECT_EQ(m->mins[k], row.mins[k]) << json << " mins " << k;
			EXPECT_EQ(m->maxs[k], row.maxs[k]) << json << " maxs " << k;
		}
		// Mod_GetFrames looks a model up by index, so the sprite is first registered in a slot.
		ASSERT_TRUE(Mod_RegisterModel("sprites/s.spr", 9));
		// The -1 is no valid answer, so a call that stores nothing fails the check.
		int frames = -1;
		Mod_GetFrames(9, &frames);
		EXPECT_EQ(frames, row.frames) << json;

		const msprite_t *sp = (const msprite_t *)m->cache.data;
		ASSERT_NE(sp, nullptr);
		EXPECT_EQ(sp->type, SPR_ORIENTED);
		EXPECT_EQ(sp->texFormat, SPR_INDEXALPHA);
		EXPECT_EQ(sp->radius, 21);
		EXPECT_EQ(sp->facecull, SPR_CULL_NONE);
		EXPECT_EQ(sp->synctype, ST_RAND);
		// The count from the file is kept in the model; the record's own count stays 0, though its
		// frame slots can be read and are empty.
		EXPECT_EQ(sp->numframes, 0) << "no picture is loaded";
		EXPECT_EQ(sp->maxwidth, 0);
		for (int i = 0; i < row.numframes; i++)
			EXPECT_EQ(sp->frames[i].frameptr, nullptr);
	}
}

TEST_F(SpriteTest, RefusalsNameTheirReason)
{
	struct Row
	{
		// Each description changes one thing from the generator's defaults, so the refusal can
		// come only from that. Truncating to 39 leaves the file one byte short of the 40-byte
		// header.
		const char *json;
		const char *message;
	} rows[] = {
		{ R"({"version": 1})", "sprites/s.spr has wrong version number (1 should be 2)" },
		{ R"({"version": 32})", "sprites/s.spr has wrong version number (32 should be 2)" },
		{ R"({"truncate": 39})", "too short for a sprite header" },
		{ R"({"numframes": 100000000, "frames": 1})", "100000000 frames do not fit in a file of" },
		{ R"({"numframes": -1})", "-1 frames do not fit" },
	};
	for (const Row &row : rows)
	{
		// Reading the output drops what earlier rows printed, so the messages found below belong
		// to this row.
		Printed();
		EXPECT_EQ(GenLoad(row.json), nullptr) << row.json;
		std::string out = Printed();
		EXPECT_NE(out.find(row.message), std::string::npos) << row.json << ": " << out;
		EXPECT_NE(out.find("Mod_ForName: sprites/s.spr couldn't load"), std::string::npos) << row.json << ": " << out;
		// The slot may be gone or still be there after a refusal; if it is there, it must not hold
		// a pool.
		model_t *slot = Mod_FindName("sprites/s.spr", false);
		if (slot)
		{
			EXPECT_EQ(slot->mempool, nullptr) << row.json << ": a refused sprite keeps no pool";
		}
	}
}

TEST_F(SpriteTest, UnloadFreesOnlyLoadedSprites)
{
	model_t *m = GenLoad("{}");
	ASSERT_NE(m, nullptr);
	// The copy shares its pool with m, so the type has to be checked before anything is freed, or
	// m would lose its data too.
	model_t copy = *m;
	copy.type = mod_studio;
	Mod_UnloadSpriteModel(&copy); /* another type: left alone */
	EXPECT_NE(copy.mempool, nullptr);
	Mod_UnloadSpriteModel(m);
	EXPECT_EQ(m->mempool, nullptr);
	// The name is cleared along with the pool, so the slot no longer answers to the sprite's name.
	EXPECT_EQ(m->name[0], 0);
	EXPECT_EQ(m->cache.data, nullptr);
}

/* the loader is reached by the file's first word, so only a direct call shows its own identifier check */
TEST_F(SpriteTest, WrongIdentifierIsRefusedByTheLoaderItself)
{
	// The fifth byte is the low byte of the version, and 2 is the accepted one, so only the
	// identifier is wrong.
	byte header[40] = { 'I', 'D', 'S', 'Q', 2 };
	model_t mod;
	// It starts out true so that the loader itself has to set it to false.
	qboolean loaded = true;
	memset(&mod, 0, sizeof(mod));
	strcpy(mod.name, "sprites/q.spr");
	Printed();
	Mod_LoadSpriteModel(&mod, header, sizeof(header), &loaded, 0);
	EXPECT_FALSE(loaded);
	EXPECT_EQ(mod.mempool, nullptr);
	// The identifier is read as a little-endian number, so the last letter comes first in the
	// message: Q is 51 where P would be 50.
	EXPECT_NE(Printed().find("sprites/q.spr has wrong id (51534449 should be 50534449)"), std::string::npos);
}
