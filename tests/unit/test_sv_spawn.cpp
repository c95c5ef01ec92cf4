/*
 * test_sv_spawn.cpp - a level's entities from entity text with the sample
 * library bound: what reaches the library's key and spawn slots, what is
 * freed or counted, the refusals of malformed text, the choice between a map
 * and its "maps/%s.ent" patch, the map checks and the patch writer over maps
 * from tests/tools/bspgen.py.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "svgame_support.h"

#include "const.h"
#include "com_state.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "cvar.h"
#include "model.h"
#include "server.h"
#include "sv_game.h"

namespace {

/* the text being spawned lives here, so no local of a test crosses the jump of an error */
char spawn_text[1 << 16];

// Takes no arguments because RaisesHostError calls it as a plain function; Spawn puts the text in
// spawn_text first.
void SpawnText(void)
{
	SV_LoadFromFile("test", spawn_text);
}

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. The double quotes of a JSON spec pass
// through untouched.
std::string ShellQuote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

struct SpawnTest : GameTest
{
	void SetUp() override
	{
		GameTest::SetUp();
		ASSERT_TRUE(Load("", 64, "1"));
		// KeysReachTheLibraryAsTheyAreRewritten shows that a map of version 29 loses keys such as
		// _color, while 30 delivers them, so every test starts from 30.
		world.version = 30;
		// Reading the captured output also empties it. Tests call this before an action so that
		// the next read holds only what that action printed.
		Printed();
	}

	/* spawns the text; true when it went through without a recoverable error */
	bool Spawn(const std::string &text)
	{
		// Q_strncpy cuts a longer text short, and the cut block would then fail as malformed for a
		// reason the test did not mean.
		EXPECT_LT(text.size(), sizeof(spawn_text));
		Q_strncpy(spawn_text, text.c_str(), sizeof(spawn_text));
		return !RaisesHostError(SpawnText);
	}

	/* a map under maps/ of the game folder, entities as JSON dicts, worldspawn first */
	void MakeMap(const std::string &name, const std::string &entities, const std::string &extra = "")
	{
		const char *src = getenv("ORVO_SOURCE_DIR");
		std::string tool = std::string(src ? src : ".") + "/tests/tools/bspgen.py";
		std::string out = root / ("vudud/maps/" + name + ".bsp");
		FsWriteBytes(out, "");
		// The extra text is pasted straight after the entities array, so it has to begin with its
		// own comma, as in ", \"swapped\": true".
		std::string spec = "{\"entities\": " + entities + extra + "}";
		std::string cmd = "python3 " + ShellQuote(tool) + " spec " + ShellQuote(out) + " " + ShellQuote(spec);
		// An ASSERT in a helper leaves only the helper. The calling test runs on after a failed
		// build of the map, so its later failures may just follow from this one.
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	}

	// Overwrites four bytes of a map that MakeMap has already written. The offset is not checked
	// against the file's size, so it must lie inside the header.
	void PatchHeader(const std::string &name, size_t offset, uint32_t value)
	{
		std::string path = root / ("vudud/maps/" + name + ".bsp");
		std::string bytes = FsReadBytes(path);
		// The low byte goes first, as the file stores its integers: 31 becomes 1f 00 00 00.
		for (int i = 0; i < 4; i++)
			bytes[offset + i] = (char)(value >> (8 * i));
		FsWriteBytes(path, bytes);
	}
};

bool Contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// Put in front of the text under test because the first block must be the world; without it a
// level fails with "the map's first entity is not a world".
const char kWorld[] = "{ \"classname\" \"worldspawn\" }\n";

TEST_F(SpawnTest, KeysReachTheLibraryAsTheyAreRewritten)
{
	struct Row
	{
		const char *pairs; /* of one info_player_start block after its class */
		int version;
		const char *delivered; /* the alert, "" when the pair must not arrive */
		// NULL when there is nothing to rule out. Rows whose delivered text is empty rest on this
		// field alone.
		const char *never;
	};
	// "angle" is turned into "angles": -1 gives pitch -90, -2 gives pitch 90 and -3 gives zeros,
	// while 45.5 replaces only the yaw of an earlier "10 0 20" and makes it "10 45.5 20". "light"
	// arrives under the name light_level.
	const Row rows[] = {
		{ "\"angle\" \"90\"", 30, "keyvalue info_player_start angles 0 90 0", "keyvalue info_player_start angle " },
		{ "\"angle\" \"-1\"", 30, "keyvalue info_player_start angles -90 0 0", NULL },
		{ "\"angle\" \"-2\"", 30, "keyvalue info_player_start angles 90 0 0", NULL },
		{ "\"angle\" \"-3\"", 30, "keyvalue info_player_start angles 0 0 0", NULL },
		{ "\"angles\" \"10 0 20\" \"angle\" \"45.5\"", 30, "keyvalue info_player_start angles 10 45.5 20", NULL },
		{ "\"light\" \"200\"", 30, "keyvalue info_player_start light_level 200", "keyvalue info_player_start light " },
		{ "\"wad\" \"a.wad\"", 30, "", "wad" },
		{ "\"target\" \"\"", 30, "", "keyvalue info_player_start target" },
		{ "\"\" \"x\"", 30, "", "keyvalue info_player_start  x" },
		{ "\"_color\" \"1 1 1\"", 29, "", "_color" },
		{ "\"_color\" \"1 1 1\"", 30, "keyvalue info_player_start _color 1 1 1", NULL },
		{ "\"classname\" \"light\" \"speed\" \"3\"", 30, "keyvalue info_player_start classname light", NULL },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.pairs);
		// Entities of the previous row must go first, or they would still fill edicts while this
		// row spawns.
		SV_FreeEdicts();
		world.version = row.version;
		Printed();
		// The row's pairs follow the block's class, so the "classname" "light" row supplies a
		// second class, which arrives as an ordinary key and does not change what is spawned.
		ASSERT_TRUE(Spawn(std::string(kWorld) + "{ \"classname\" \"info_player_start\" " + row.pairs + " }"));
		std::string out = Printed();
		EXPECT_TRUE(Contains(out, "keyvalue info_player_start classname info_player_start"));
		if (row.delivered[0])
		{
			EXPECT_TRUE(Contains(out, row.delivered)) << out;
		}
		if (row.never)
		{
			EXPECT_FALSE(Contains(out, row.never)) << out;
		}
		EXPECT_TRUE(Contains(out, "spawn info_player_start")); /* the first class stays the block's */
	}
}

TEST_F(SpawnTest, WhatTheSpawnKeepsFreesAndCounts)
{
	// Of the seven blocks after the world, three stay: the light, the start with "inhibit"
	// "remove" and the door. The start with "inhibit" "1" is freed and counted, and the unknown
	// class, the GiveFnptrsToDll block and the block without a class leave no entity.
	ASSERT_TRUE(Spawn(std::string(kWorld) +
		"{ \"classname\" \"light\" \"targetname\" \"kept\" }\n"
		"{ \"classname\" \"info_player_start\" \"inhibit\" \"1\" }\n"
		"{ \"classname\" \"info_player_start\" \"inhibit\" \"remove\" \"targetname\" \"flagged\" }\n"
		"{ \"classname\" \"no_such_class\" }\n"
		"{ \"classname\" \"GiveFnptrsToDll\" }\n"
		"{ \"origin\" \"1 2 3\" }\n"
		"{ \"classname\" \"func_door\" \"origin\" \"0 0 8\" }\n"));
	std::string out = Printed();
	EXPECT_TRUE(Contains(out, "SV_LoadFromFile: 1 entities inhibited")) << out;
	EXPECT_TRUE(Contains(out, "No spawn function for no_such_class"));
	EXPECT_FALSE(Contains(out, "spawn no_such_class"));
	// GiveFnptrsToDll is a function that Half-Life game libraries export, not an entity class, so
	// a look-up by exported name alone could find it. No key may be sent to it.
	EXPECT_FALSE(Contains(out, "keyvalue GiveFnptrsToDll"));
	EXPECT_FALSE(Contains(out, "keyvalue  origin")); /* a block without a class delivers nothing */

	/* world, light, the flagged start, the door */
	EXPECT_EQ(gpEngfuncs.pfnNumberOfEntities(), 4);
	edict_t *world_ent = svgame.edicts;
	EXPECT_STREQ(SV_ClassName(world_ent), "worldspawn");
	// The "1 2 3" origin of the block without a class must not end up on the world.
	EXPECT_EQ(world_ent->v.origin[0], 0);
	edict_t *flagged = gpEngfuncs.pfnFindEntityByString(NULL, "targetname", "flagged");
	// The search returns edict 0, the world, when it finds nothing, so comparing with world_ent is
	// the test for a hit. The same holds for the light and the door below.
	ASSERT_NE(flagged, world_ent);
	// "inhibit" "remove" leaves the edict in place and only marks it for removal, which is why it
	// is in the count of 4 but not among the inhibited.
	EXPECT_TRUE(flagged->v.flags & ENTFLAG_REMOVE);
	edict_t *light = gpEngfuncs.pfnFindEntityByString(NULL, "targetname", "kept");
	ASSERT_NE(light, world_ent);
	EXPECT_FLOAT_EQ(light->v.nextthink, svgame.globals->time + 0.1f);
	Printed();
	svgame.dllFuncs.pfnThink(light);
	EXPECT_TRUE(Contains(Printed(), "think light 1"));
	edict_t *door = gpEngfuncs.pfnFindEntityByString(NULL, "classname", "func_door");
	ASSERT_NE(door, world_ent);
	EXPECT_EQ(door->v.origin[2], 8);
	EXPECT_EQ(door->v.solid, SOLID_BSP);
}

TEST_F(SpawnTest, MalformedTextFailsTheLevel)
{
	struct Row
	{
		std::string text;
		const char *message;
	};
	// The first four rows break the syntax after a good world. The others are about the world
	// itself: a first block of another class or with none, no block at all, and a world that the
	// library turns away.
	const Row rows[] = {
		{ std::string(kWorld) + "x { }", "ED_LoadFromFile: found x when expecting {" },
		{ std::string(kWorld) + "{ \"classname\" \"light\"", "ED_ParseEdict: EOF without closing brace" },
		{ std::string(kWorld) + "{ \"classname\"", "ED_ParseEdict: EOF without closing brace" },
		{ std::string(kWorld) + "{ \"classname\" }", "ED_ParseEdict: closing brace without data" },
		{ "{ \"message\" \"no class\" }", "the map's first entity is not a world" },
		{ "{ \"classname\" \"no_such_world\" }", "the map's first entity is not a world" },
		{ "{ \"classname\" \"world;spawn\" }", "the map's first entity is not a world" },
		{ "", "the map has no entities" },
		{ "{ \"classname\" \"worldspawn\" \"inhibit\" \"1\" }", "the world refused to spawn" },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.text);
		SV_FreeEdicts();
		Printed();
		EXPECT_FALSE(Spawn(row.text));
		EXPECT_TRUE(Contains(Printed(), row.message));
	}

	/* a block of more than 256 pairs stops reading there: the rest is not a block */
	std::string many = std::string(kWorld) + "{ \"classname\" \"light\"";
	// With the class in front this makes 257 pairs. The class and k0 to k254 use up the 256, so
	// k255 is the first token read where a new block should open.
	for (int i = 0; i < 256; i++)
		many += " \"k" + std::to_string(i) + "\" \"v\"";
	SV_FreeEdicts();
	Printed();
	EXPECT_FALSE(Spawn(many + " }"));
	EXPECT_TRUE(Contains(Printed(), "ED_LoadFromFile: found k255 when expecting {"));
}

TEST_F(SpawnTest, MoreBlocksThanEdictsFailTheLevelNotTheServer)
{
	std::string text = kWorld;
	for (int i = 0; i < 62; i++) /* 64 edicts: world, player, 62 */
		text += "{ \"classname\" \"info_player_deathmatch\" }\n";
	ASSERT_TRUE(Spawn(text));
	EXPECT_EQ(svgame.numEntities, 64);

	// The table is full after the first spawn. It is emptied and the count set back to the world
	// and the player before the same text is spawned again with one block more.
	SV_FreeEdicts();
	svgame.numEntities = 2;
	sv.time = 1.0;
	Printed();
	// The 62 starts fill the table again and the light finds no edict. Spawn returning false shows
	// that this is a recoverable error, caught by RaisesHostError.
	EXPECT_FALSE(Spawn(text + "{ \"classname\" \"light\" }\n"));
	EXPECT_TRUE(Contains(Printed(), "more entities than the 64 edicts"));
}

TEST_F(SpawnTest, SpawnEntitiesSetsUpTheWorldAndTheLevel)
{
	// Slot 1 holds the world's own model, which is where the model name and modelindex 1 checked
	// below come from.
	Q_strncpy(sv.model_precache[1], "maps/box.bsp", sizeof(sv.model_precache[1]));
	Q_strncpy(sv.name, "box", sizeof(sv.name));
	Q_strncpy(sv.startspot, "lm1", sizeof(sv.startspot));
	sv.time = 1.0;
	// sizeof counts the terminator, so the copy is a complete string. The text must not be used
	// after SV_SpawnEntities.
	char *text = (char *)Mem_Alloc(com.mempool, sizeof(kWorld)); /* a patch's text: freed by the spawn */
	memcpy(text, kWorld, sizeof(kWorld));
	SV_SpawnEntities("box", text);
	edict_t *w = svgame.edicts;
	EXPECT_STREQ(SV_GetString(w->v.model), "maps/box.bsp");
	EXPECT_EQ(w->v.modelindex, 1);
	EXPECT_EQ(w->v.solid, SOLID_BSP);
	EXPECT_EQ(w->v.movetype, MOVETYPE_PUSH);
	EXPECT_STREQ(SV_GetString(svgame.globals->mapname), "box");
	EXPECT_STREQ(SV_GetString(svgame.globals->startspot), "lm1");
	// The text holds only the world; the second entity is the player's edict.
	EXPECT_TRUE(Contains(Printed(), "Total 2 entities spawned"));
}

const char kValidEnts[] = "[{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_start\"}, "
						  "{\"classname\": \"info_player_deathmatch\"}, "
						  "{\"classname\": \"info_landmark\", \"targetname\": \"lm1\"}]";

TEST_F(SpawnTest, MapChecksReadTheLumpOfMapsThatAreNotLoaded)
{
	MakeMap("valid", kValidEnts);
	MakeMap("swapped", kValidEnts, ", \"swapped\": true");
	MakeMap("nostart", "[{\"classname\": \"worldspawn\"}]");
	MakeMap("v31", kValidEnts);
	PatchHeader("v31", 0, 31);
	MakeMap("outside", kValidEnts);
	// Offset 8 is the length in the first lump entry, after the version at 0 and the lump's file
	// offset at 4.
	PatchHeader("outside", 8, 0x7ffffff0u); /* the entity lump runs past the file */

	struct Row
	{
		const char *map;
		const char *spawn;
		const char *landmark;
		const char *developer;
		int flags;
	};
	// Class names match by exact case, so Info_Player_Deathmatch finds no spawn point. At
	// developer 2 the spawn flag is given without a scan, but asking for a landmark brings the
	// scan back, and nostart then has neither. A name with a path or a semicolon gives 0, even
	// where the path leads to a real map.
	const Row rows[] = {
		{ "valid", "info_player_deathmatch", NULL, "1", MAP_IS_EXIST | MAP_HAS_SPAWNPOINT },
		{ "valid", "info_player_deathmatch", "lm1", "1", MAP_IS_EXIST | MAP_HAS_SPAWNPOINT | MAP_HAS_LANDMARK },
		{ "valid", "info_player_deathmatch", "lm2", "1", MAP_IS_EXIST | MAP_HAS_SPAWNPOINT },
		{ "valid", "Info_Player_Deathmatch", NULL, "1", MAP_IS_EXIST },
		{ "swapped", "info_player_start", "lm1", "1", MAP_IS_EXIST | MAP_HAS_SPAWNPOINT | MAP_HAS_LANDMARK },
		{ "nostart", "info_player_start", NULL, "1", MAP_IS_EXIST },
		{ "nostart", "info_player_start", NULL, "2", MAP_IS_EXIST | MAP_HAS_SPAWNPOINT }, /* scan skipped */
		{ "nostart", "info_player_start", "lm1", "2", MAP_IS_EXIST },
		{ "v31", "info_player_start", NULL, "1", MAP_IS_EXIST | MAP_INVALID_VERSION },
		{ "outside", "info_player_start", NULL, "1", MAP_IS_EXIST },
		{ "missing", "info_player_start", NULL, "1", 0 },
		{ "../vudud/maps/valid", "info_player_start", NULL, "1", 0 },
		{ "valid;quit", "info_player_start", NULL, "1", 0 },
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(std::string(row.map) + " " + row.spawn + " developer " + row.developer);
		Cvar_FullSet("developer", row.developer, 0);
		EXPECT_EQ(SV_MapIsValid(row.map, row.spawn, row.landmark), row.flags);
	}
	// At developer 2 nostart would count as having a spawn point, so the checks below depend on
	// this value.
	Cvar_FullSet("developer", "1", 0);
	EXPECT_TRUE(gpEngfuncs.pfnIsMapValid("valid"));
	EXPECT_FALSE(gpEngfuncs.pfnIsMapValid("nostart"));
	EXPECT_FALSE(gpEngfuncs.pfnIsMapValid("missing"));
}

TEST_F(SpawnTest, PatchesReplaceTheLumpWhenNotOlder)
{
	Cvar_FullSet("developer", "1", 0);
	// Only the patch has an info_player_start, so the spawn point flag tells which of the two
	// texts SV_MapIsValid read.
	MakeMap("patched", "[{\"classname\": \"worldspawn\"}]");
	const std::string bsp = root / "vudud/maps/patched.bsp";
	const std::string ent = root / "vudud/maps/patched.ent";
	Put("maps/patched.ent", "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" }\n");

	/* the check takes a patch only when it is newer; the level spawn also when equal */
	struct Row
	{
		long map_time, patch_time;
		bool check_sees_patch, spawn_uses_patch;
	};
	const Row rows[] = {
		{ 1000, 2000, true, true },
		{ 2000, 2000, false, true },
		{ 3000, 2000, false, false },
	};
	model_t worldmodel = {};
	Q_strncpy(worldmodel.name, "maps/patched.bsp", sizeof(worldmodel.name));
	// A writable array, since the model's entities field is not const. Its address also serves
	// below to tell the lump from a patch.
	static char lump_text[] = "{ \"classname\" \"worldspawn\" }";
	worldmodel.entities = lump_text;
	sv.worldmodel = &worldmodel;
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.map_time);
		FsSetMtime(bsp, row.map_time);
		FsSetMtime(ent, row.patch_time);
		EXPECT_EQ(SV_MapIsValid("patched", "info_player_start", NULL) & MAP_HAS_SPAWNPOINT,
			row.check_sees_patch ? MAP_HAS_SPAWNPOINT : 0);
		Printed();
		char *text = SV_EntityScript();
		ASSERT_NE(text, nullptr);
		// Without a usable patch the function hands back the model's own text, not a copy, so the
		// pointers are compared.
		EXPECT_EQ(text != lump_text, row.spawn_uses_patch);
		if (row.spawn_uses_patch)
		{
			EXPECT_TRUE(Contains(text, "info_player_start"));
			EXPECT_TRUE(Contains(Printed(), "Read entity patch: maps/patched.ent"));
			// A patch's text belongs to the caller and is freed here; the lump text belongs to the
			// model and must not be.
			Mem_Free(text);
		}
		else
			EXPECT_TRUE(Contains(Printed(), "Entity patch maps/patched.ent is older than BSP. Ignored."));
	}
	// worldmodel is a local of this test, so sv must let go of it before the test returns.
	sv.worldmodel = NULL;
	EXPECT_EQ(SV_EntityScript(), nullptr);
}

TEST_F(SpawnTest, WritingAPatchCopiesTheLumpExactly)
{
	MakeMap("source", kValidEnts);
	int flags = 0;
	char *lump = SV_ReadEntityScript("source", &flags);
	ASSERT_NE(lump, nullptr);
	EXPECT_EQ(flags, MAP_IS_EXIST);
	const std::string expected(lump);
	// This text comes from the C heap and needs free, unlike the patch text of SV_EntityScript,
	// which goes to Mem_Free. The copy above is taken first because it is compared after this.
	free(lump);

	SV_WriteEntityPatch("source");
	EXPECT_TRUE(Contains(Printed(), "Write 'maps/source.ent'"));
	std::string written = FsReadBytes(root / "vudud/maps/source.ent");
	EXPECT_EQ(written.substr(0, expected.size()), expected);
	EXPECT_LE(written.size(), expected.size() + 1); /* the lump's own terminator at most */

	MakeMap("v31", kValidEnts);
	PatchHeader("v31", 0, 31);
	// A map of the wrong version, one that does not exist and a name that leaves the maps folder:
	// the first two must leave no patch text behind.
	SV_WriteEntityPatch("v31");
	SV_WriteEntityPatch("missing");
	SV_WriteEntityPatch("../source");
	EXPECT_EQ(FsReadBytes(root / "vudud/maps/v31.ent"), "");
	EXPECT_EQ(FsReadBytes(root / "vudud/maps/missing.ent"), "");
	EXPECT_FALSE(Contains(Printed(), "Write 'maps/v31.ent'"));
}

} // namespace
