// The model table: names and slots, loading by the file's first word, the
// world load and its reuse, handles and their queries, the studio-cache
// callbacks and "modellist".
#include <gtest/gtest.h>

#include <string>

#include "model_support.h"
#include "mod_local.h"
#include "com_state.h"
#include "zone.h"

using ModelTable = ModelTest;

// ----------------------------------------------------------------- names ---

TEST_F(ModelTable, NamesFindOneSlot)
{
	// The second argument asks for a slot when the name is not found. The aliases below are
	// reduced to the same key: a leading '!' dropped, backslashes turned to slashes, letters
	// lowered. A name with nothing left after that gets no slot even when one is asked for.
	model_t *mod = Mod_FindName("models/box/crate.mdl", true);
	ASSERT_EQ(mod, &cm_models[0]);
	EXPECT_EQ(cm_nummodels, 1);

	for (const char *alias : { "!models/box/crate.mdl", "models\\box\\crate.mdl", "MODELS/Box/CRATE.MDL", "!MODELS\\BOX\\crate.mdl" })
		EXPECT_EQ(Mod_FindName(alias, false), mod) << alias;
	EXPECT_STREQ(mod->name, "models/box/crate.mdl");
	EXPECT_EQ(Mod_FindName("models/box/crate2.mdl", false), nullptr);
	EXPECT_EQ(Mod_FindName("", true), nullptr);
	EXPECT_EQ(Mod_FindName(NULL, true), nullptr);
	EXPECT_EQ(Mod_FindName("!", true), nullptr);
	EXPECT_EQ(cm_nummodels, 1);

	/* a long name keeps its first 63 characters, and those find it again */
	std::string base(63, 'a');
	// 70 characters are cut to 63, and so are the 66 of the lookup, which leaves the same 63
	// letters: long names that differ later share one slot.
	model_t *longmod = Mod_FindName((base + "1234567").c_str(), true);
	EXPECT_EQ(strlen(longmod->name), 63u);
	EXPECT_EQ(Mod_FindName((base + "zzz").c_str(), false), longmod);

	/* a found name gets the current stamp; a new one does not */
	world.load_sequence = 7;
	model_t *fresh = Mod_FindName("sprites/new.spr", true);
	EXPECT_EQ(fresh->needload, 0);
	EXPECT_EQ(Mod_FindName("sprites/new.spr", false)->needload, 7);
}

TEST_F(ModelTable, FreeSlotsAreReusedFirst)
{
	char name[32];
	for (int i = 0; i < 10; i++)
	{
		snprintf(name, sizeof(name), "models/m%d.mdl", i);
		Mod_FindName(name, true);
	}
	ASSERT_EQ(cm_nummodels, 10);
	// A slot with an empty name is a free one. cm_nummodels counts slots up to the end of the used
	// range, so filling the gap leaves it at 10, and the next new name moves it to 11.
	memset(&cm_models[3], 0, sizeof(model_t));
	EXPECT_EQ(Mod_FindName("models/new.mdl", true), &cm_models[3]);
	EXPECT_EQ(cm_nummodels, 10);
	EXPECT_EQ(Mod_FindName("models/newer.mdl", true), &cm_models[10]);
	EXPECT_EQ(cm_nummodels, 11);
}

namespace {

void FillTable()
{
	char name[32];
	// Goes one name past the table, so the call for i = MAX_MODELS is the one that raises.
	for (int i = 0; i <= MAX_MODELS; i++)
	{
		snprintf(name, sizeof(name), "models/m%d.mdl", i);
		Mod_FindName(name, true);
	}
}

} // namespace

TEST_F(ModelTable, FullTableIsARecoverableError)
{
	// Printed returns the captured text and empties it, so a call whose result is dropped clears
	// the way for the next check.
	Printed();
	EXPECT_TRUE(RaisesHostError(FillTable));
	EXPECT_NE(Printed().find("Mod_ForName: MAX_MODELS limit exceeded\n"), std::string::npos);
	EXPECT_EQ(cm_nummodels, MAX_MODELS);
	EXPECT_NE(Mod_FindName("models/m2047.mdl", false), nullptr); /* the last one that fitted */
}

// --------------------------------------------------------------- loading ---

TEST_F(ModelTable, LoadByFirstWord)
{
	// The first 4 bytes choose the loader, low byte first: 0x1e goes to the map loader, while 0x1c
	// is an unknown format despite the .bsp name. Lengths are passed to std::string because a
	// literal with zero bytes would otherwise end at the first one. An empty bytes field means
	// that no file is written.
	struct
	{
		const char *file;
		std::string bytes;
		const char *message;
		bool named; /* the slot keeps its name afterwards */
	} rows[] = {
		{ "maps/short.bsp", std::string("\x1e\0\0\0", 4), "Mod_LoadBrushModel: maps/short.bsp is too short for a map\n", false },
		{ "models/missing.mdl", "", "Mod_ForName: models/missing.mdl couldn't load\n", false },
		{ "models/v28.bsp", std::string("\x1c\0\0\0", 4) + std::string(200, '\0'), "Mod_ForName: models/v28.bsp unknown format\n", true },
		{ "models/text.mdl", "hello world", "Mod_ForName: models/text.mdl unknown format\n", true },
		{ "models/tiny.mdl", "ID", "Mod_ForName: models/tiny.mdl unknown format\n", true },
	};
	for (const auto &row : rows)
	{
		if (!row.bytes.empty())
			WriteGameFile(row.file, row.bytes);
		Printed();
		model_t *mod = nullptr;
		if (!row.bytes.empty() && row.bytes[0] == '\x1e')
		{
			// A local struct's function cannot see row, so the file name reaches it through a
			// static variable.
			static const char *file;
			file = row.file;
			struct Load
			{
				static void Now() { Mod_ForName(file, false); }
			};
			EXPECT_TRUE(RaisesHostError(Load::Now)) << row.file;
			// The error jumped out of the middle of a load. Clearing the table removes the slot
			// and its name, hence named = false for this row.
			Mod_ClearAll(false);
		}
		else
		{
			mod = Mod_ForName(row.file, false);
			EXPECT_EQ(mod, nullptr) << row.file;
		}
		EXPECT_NE(Printed().find(row.message), std::string::npos) << row.file;
		model_t *slot = Mod_FindName(row.file, false);
		EXPECT_EQ(slot != nullptr, row.named) << row.file;
		if (slot)
		{
			EXPECT_EQ(slot->type, mod_bad) << row.file;
			EXPECT_EQ(slot->mempool, nullptr) << row.file;
		}
	}

	/* an unknown file stays listed as defaulted */
	std::string list = Run("modellist\n");
	EXPECT_NE(list.find("models/v28.bsp (DEFAULTED)\n"), std::string::npos) << list;
	EXPECT_NE(list.find("\n-----------------------------------\n3 total models\n\n"), std::string::npos) << list;

	/* with crash set, a failure is a map design error */
	Printed();
	struct Crash
	{
		static void Now() { Mod_ForName("models/text.mdl", true); }
	};
	EXPECT_TRUE(RaisesHostError(Crash::Now));
	EXPECT_NE(Printed().find("Map Design Error: Mod_ForName: models/text.mdl unknown format\n"), std::string::npos);

	/* NULL */
	Printed();
	EXPECT_EQ(Mod_LoadModel(NULL, false), nullptr);
	EXPECT_NE(Printed().find("Mod_ForName: NULL model\n"), std::string::npos);
}

// The index is checked against both ends of com_models, and a model that fails to load leaves its
// handle null. The map supplies the submodel *1, and the world itself takes handle 1.
TEST_F(ModelTable, RegisterModelBoundsTheIndex)
{
	std::string map = MapNamed("box", "box");
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	EXPECT_TRUE(Mod_RegisterModel("*1", 2));
	EXPECT_EQ(com_models[2], Mod_FindName("*1", false));
	EXPECT_FALSE(Mod_RegisterModel("*1", MAX_MODELS));
	EXPECT_FALSE(Mod_RegisterModel("*1", -1));
	EXPECT_FALSE(Mod_RegisterModel("models/missing.mdl", 3));
	EXPECT_EQ(com_models[3], nullptr);
	EXPECT_EQ(com_models[1], worldmodel);
}

// ------------------------------------------------------------ world load ---

TEST_F(ModelTable, SameMapKeepsItsWorldUntilTheFileChanges)
{
	std::string map = MapNamed("a", "box");
	dword crc1 = 0, crc2 = 0, crc3 = 0;
	ASSERT_FALSE(WorldLoadRaises(map, &crc1)) << Printed();
	// Reuse is seen in three places: load_sequence stays, the pool pointer stays, and the same
	// checksum is handed out again. Handle 2 is filled first so that its clearing shows.
	int seq = world.load_sequence;
	byte *pool = worldmodel->mempool;
	EXPECT_NE(crc1, 0u);
	EXPECT_EQ(crc1, world.checksum);
	Mod_RegisterModel("*1", 2);
	EXPECT_EQ(com_models[2], Mod_FindName("*1", false));

	ASSERT_FALSE(WorldLoadRaises("MAPS/A.BSP", &crc2));
	EXPECT_EQ(world.load_sequence, seq);
	EXPECT_EQ(worldmodel->mempool, pool);
	EXPECT_EQ(crc2, crc1);
	EXPECT_EQ(com_models[1], worldmodel);
	EXPECT_EQ(com_models[2], nullptr); /* handles are cleared all the same */

	/* the file changed under the same name: loaded again in full */
	MapNamed("a", "tworooms");
	// The name still matches, so the change has to be noticed from the file itself. A full load
	// raises load_sequence by one.
	ASSERT_FALSE(WorldLoadRaises(map, &crc3)) << Printed();
	EXPECT_EQ(world.load_sequence, seq + 1);
	EXPECT_NE(crc3, crc1);
	EXPECT_NE(worldmodel->numleafs, 32);
}

TEST_F(ModelTable, NewMapFreesThePreviousWorldAndItsSubmodels)
{
	ASSERT_FALSE(WorldLoadRaises(MapNamed("box", "box"))) << Printed();
	ASSERT_NE(Mod_FindName("*1", false), nullptr);
	// Bytes of no known format leave a named slot of type mod_bad. A new map frees the old world
	// and its submodels, and this slot must survive that.
	WriteGameFile("models/odd.mdl", "junk");
	Mod_ForName("models/odd.mdl", false); /* a defaulted slot, not a brush model */

	// This map has no submodels: with another box map the name *1 would be taken again and its
	// removal could not be seen.
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("plain", "{\"cells\": [[0,0,0]]}"))) << Printed();
	EXPECT_STREQ(cm_models[0].name, "maps/plain.bsp");
	EXPECT_EQ(Mod_FindName("*1", false), nullptr);
	EXPECT_EQ(Mod_FindName("maps/box.bsp", false), nullptr);
	EXPECT_NE(Mod_FindName("models/odd.mdl", false), nullptr);
	EXPECT_EQ(world.load_sequence, 2);
}

TEST_F(ModelTable, RefusedWorldLeavesNoWorld)
{
	ASSERT_FALSE(WorldLoadRaises(MapNamed("good", "box")));
	Printed();
	// Design errors are fatal at first and end the load with one message. Once made non-fatal
	// below, the same failure is printed as a warning and Mod_LoadWorld then raises its own error,
	// so the load is refused either way.
	EXPECT_TRUE(WorldLoadRaises("maps/none.bsp"));
	std::string out = Printed();
	EXPECT_NE(out.find("Map Design Error: Mod_ForName: maps/none.bsp couldn't load\n"), std::string::npos) << out;
	EXPECT_EQ(worldmodel, nullptr);
	EXPECT_FALSE(world.loading);

	SetDesignErrorsFatal(false);
	Printed();
	EXPECT_TRUE(WorldLoadRaises("maps/none.bsp"));
	out = Printed();
	EXPECT_NE(out.find("^1Map Design Error: ^3Mod_ForName: maps/none.bsp couldn't load\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Mod_LoadWorld: maps/none.bsp couldn't load\n"), std::string::npos) << out;
	EXPECT_EQ(worldmodel, nullptr);

	/* a cleared table loads the same name again from its file */
	ASSERT_FALSE(WorldLoadRaises(MapNamed("good", "box")));
	EXPECT_EQ(worldmodel, &cm_models[0]);
}

TEST_F(ModelTable, ClearAllCanSpareThePlayerModel)
{
	ASSERT_FALSE(WorldLoadRaises(MapNamed("box", "box")));
	WriteGameFile("models/player.mdl", "junk");
	Mod_ForName("models/player.mdl", false);
	model_t *player = Mod_FindName("models/player.mdl", false);
	ASSERT_NE(player, nullptr);
	// The last handle marks the model that Mod_ClearAll(true) spares. cm_nummodels has to stay as
	// it was, since the spared slot still lies at its old index.
	com_models[MAX_MODELS - 1] = player;
	int count = cm_nummodels;

	Mod_ClearAll(true);
	EXPECT_EQ(cm_nummodels, count);
	EXPECT_STREQ(player->name, "models/player.mdl");
	EXPECT_EQ(cm_models[0].name[0], '\0');
	EXPECT_EQ(cm_models[0].mempool, nullptr);
	EXPECT_EQ(worldmodel, nullptr);

	Mod_ClearAll(false);
	EXPECT_EQ(cm_nummodels, 0);
	EXPECT_EQ(player->name[0], '\0');
}

// --------------------------------------------------------------- handles ---

TEST_F(ModelTable, BadHandlesAreNeverFatal)
{
	ASSERT_FALSE(WorldLoadRaises(MapNamed("box", "box")));
	Mod_RegisterModel("*1", 2);

	// Handle 3 lies within the table and is merely empty, so it gives no message; 2048, 5000 and
	// -1 lie outside it and do. All four answer mod_bad and 1 frame.
	struct
	{
		int handle;
		modtype_t type;
		int frames;
		bool badmsg;
	} rows[] = {
		{ 1, mod_brush, 2, false },
		{ 2, mod_brush, 2, false },
		{ 3, mod_bad, 1, false }, /* empty handle */
		{ 5000, mod_bad, 1, true },
		{ MAX_MODELS, mod_bad, 1, true },
		{ -1, mod_bad, 1, true },
	};
	for (const auto &row : rows)
	{
		Printed();
		EXPECT_EQ(Mod_GetType(row.handle), row.type) << row.handle;
		int frames = -9;
		Mod_GetFrames(row.handle, &frames);
		EXPECT_EQ(frames, row.frames) << row.handle;
		char msg[64];
		snprintf(msg, sizeof(msg), "Mod_Handle: bad handle #%i\n", row.handle);
		EXPECT_EQ(Printed().find(msg) != std::string::npos, row.badmsg) << row.handle;
		// The cast to unsigned turns -1 into a huge number, so one comparison covers both ends of
		// the table.
		EXPECT_EQ(Mod_Handle(row.handle), (unsigned)row.handle < MAX_MODELS ? com_models[row.handle] : nullptr);
	}
	Mod_GetFrames(1, NULL); /* nothing to store */

	/* bounds: below 1 untouched, a model's box, else zeroed after the messages */
	vec3_t mins = { 5, 5, 5 }, maxs = { 6, 6, 6 };
	// Handle 0 leaves the caller's 5s and 6s in place. An index past the table is different: its
	// bounds are set to zero after two messages.
	Mod_GetBounds(0, mins, maxs);
	EXPECT_FLOAT_EQ(mins[0], 5.0f);
	EXPECT_FLOAT_EQ(maxs[0], 6.0f);
	Mod_GetBounds(2, mins, maxs);
	EXPECT_FLOAT_EQ(mins[0], Mod_Handle(2)->mins[0]);
	EXPECT_FLOAT_EQ(maxs[2], Mod_Handle(2)->maxs[2]);
	Printed();
	Mod_GetBounds(MAX_MODELS, mins, maxs);
	std::string out = Printed();
	EXPECT_NE(out.find("Mod_Handle: bad handle #2048\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Mod_GetBounds: NULL model 2048\n"), std::string::npos) << out;
	EXPECT_TRUE(mins[0] == 0.0f && mins[1] == 0.0f && maxs[2] == 0.0f);
	Mod_GetBounds(3, NULL, maxs);

	EXPECT_EQ(Mod_Extradata(worldmodel), nullptr); /* not a studio model */
	EXPECT_EQ(Mod_Extradata(NULL), nullptr);
}

// ---------------------------------------------------------- studio cache ---

TEST_F(ModelTable, CallocGivesASelfPointingZeroedBlock)
{
	// A count below 1 or a size of 0 is refused with NULL. 65536 x 65536 is exactly 2^32, which
	// would turn into 0 if the product were cut to 32 bits.
	struct
	{
		int number;
		size_t size;
		bool given;
	} rows[] = {
		{ 0, 16, false },
		{ -3, 16, false },
		{ 4, 0, false },
		{ 1, 1, true },
		{ 10, 24, true },
		{ 0x7fffffff, 0x7fffffff, false }, /* the product overflows */
		{ 2, (size_t)-1, false },
		{ 65536, 65536, false }, /* 4 GiB: more than a pool holds */
	};
	for (const auto &row : rows)
	{
		cache_user_t *cu = Mod_Calloc(row.number, row.size);
		ASSERT_EQ(cu != nullptr, row.given) << row.number << " x " << row.size;
		if (!cu)
			continue;
		// The block begins with a pointer to itself, and the number x size zeroed bytes come after
		// it: for 10 x 24, 240 bytes from offset sizeof(void *).
		EXPECT_EQ(cu->data, (void *)cu);
		const byte *p = (const byte *)cu + sizeof(void *);
		for (size_t i = 0; i < (size_t)row.number * row.size; i++)
			ASSERT_EQ(p[i], 0) << "byte " << i;
		EXPECT_EQ(Mod_CacheCheck(cu), (void *)cu);
	}

	cache_user_t *cu = Mod_Calloc(2, 8);
	// cu lies inside the pool that is emptied next, so it is copied first. The copy still holds
	// the old address, and Mod_CacheCheck has to find that no such block is live.
	cache_user_t stale = *cu;
	Mem_EmptyPool(com_studiocache);
	EXPECT_EQ(Mod_CacheCheck(&stale), nullptr);
	cache_user_t none = { NULL };
	EXPECT_EQ(Mod_CacheCheck(&none), nullptr);
}

TEST_F(ModelTable, LoadCacheFile)
{
	WriteGameFile("models/group01.mdl", "GROUP-DATA");
	WriteGameFile("models/empty.mdl", "");
	SetDesignErrorsFatal(false);

	cache_user_t cu = { NULL };
	// The name is brought to the same form as in Mod_FindName, here models/group01.mdl, to find
	// the file. The block goes to the studio cache, where Mod_CacheCheck finds it.
	Mod_LoadCacheFile("!MODELS\\Group01.MDL", &cu);
	ASSERT_NE(cu.data, nullptr);
	EXPECT_EQ(memcmp(cu.data, "GROUP-DATA", 10), 0);
	EXPECT_EQ(Mod_CacheCheck(&cu), cu.data);

	struct
	{
		const char *name;
	} refused[] = { { "models/missing.mdl" }, { "models/empty.mdl" } };
	// An empty file is refused like a missing one, with the same message and data left null.
	for (const auto &row : refused)
	{
		cache_user_t c = { NULL };
		Printed();
		Mod_LoadCacheFile(row.name, &c);
		EXPECT_EQ(c.data, nullptr) << row.name;
		EXPECT_NE(Printed().find(std::string("LoadCacheFile: ^1can't load ") + row.name + "^7\n"), std::string::npos) << row.name;
	}

	/* a name too long for the path is refused, not cut to another file's name */
	std::string longname = "models/" + std::string(300, 'x') + ".mdl";
	cache_user_t c = { NULL };
	Printed();
	Mod_LoadCacheFile(longname.c_str(), &c);
	EXPECT_EQ(c.data, nullptr);
	EXPECT_NE(Printed().find("LoadCacheFile: ^1can't load models/xxx"), std::string::npos);

	// An empty or null name is passed over without a message, unlike a file that cannot be loaded.
	Printed();
	Mod_LoadCacheFile("", &c);
	Mod_LoadCacheFile(NULL, &c);
	EXPECT_EQ(Printed(), "");
}

// ------------------------------------------------ models across levels ---

namespace {

void WriteSprite(const std::string &path, const std::string &json)
{
	FsWriteBytes(path, ""); /* makes the folder */
	const char *src = getenv("ORVO_SOURCE_DIR");
	// Path and JSON stand in single quotes for the shell, so neither may contain one.
	std::string cmd = std::string("python3 '") + (src ? src : ".") + "/tests/tools/spritegen.py' sprite '" + path + "' '" + json + "'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

} // namespace

TEST_F(ModelTable, SpritesOutliveTheWorldUntilALevelForgetsThem)
{
	WriteSprite(*dir / "sprites/kept.spr", "{\"width\": 33, \"height\": 17, \"numframes\": 0}");
	WriteSprite(*dir / "sprites/dropped.spr", "{\"numframes\": 3}");

	ASSERT_FALSE(WorldLoadRaises(MapNamed("a", "box"))) << Printed();
	ASSERT_TRUE(Mod_RegisterModel("sprites/kept.spr", 2)) << Printed();
	ASSERT_TRUE(Mod_RegisterModel("sprites/dropped.spr", 3)) << Printed();
	model_t *kept = com_models[2], *dropped = com_models[3];
	EXPECT_EQ(Mod_GetType(2), mod_sprite);
	int frames = -1;
	Mod_GetFrames(2, &frames);
	EXPECT_EQ(frames, 1); /* the file says 0 */
	Mod_GetFrames(3, &frames);
	EXPECT_EQ(frames, 3);

	/* a new level: the world and its submodels go, the sprites stay loaded */
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("b", "{\"cells\": [[0,0,0]]}"))) << Printed();
	EXPECT_EQ(Mod_FindName("*1", false), nullptr);
	EXPECT_NE(kept->mempool, nullptr);
	EXPECT_NE(dropped->mempool, nullptr);
	EXPECT_EQ(com_models[2], nullptr); /* handles wait for the new precache */

	/* the new level asks for one of them again; the other is dropped when it activates */
	ASSERT_TRUE(Mod_RegisterModel("sprites/kept.spr", 2));
	EXPECT_EQ(com_models[2], kept);
	// Registering kept.spr again looked up its name and so gave the slot the current
	// load_sequence. dropped.spr was not asked for since the new world came, so it loses its name
	// and its pool here.
	Mod_FreeUnused();
	EXPECT_STREQ(kept->name, "sprites/kept.spr");
	EXPECT_NE(kept->mempool, nullptr);
	EXPECT_EQ(dropped->name[0], '\0');
	EXPECT_EQ(dropped->mempool, nullptr);
	EXPECT_STREQ(cm_models[0].name, "maps/b.bsp"); /* the world is never dropped */

	/* the player model survives a cleared table with its slot count */
	com_models[MAX_MODELS - 1] = kept;
	int count = cm_nummodels;
	// A sprite holds the last handle here, which shows that the handle and not the file name
	// decides what is spared.
	Mod_ClearAll(true);
	EXPECT_EQ(cm_nummodels, count);
	EXPECT_EQ(kept->type, mod_sprite);
	EXPECT_NE(kept->mempool, nullptr);
	Mod_ClearAll(false);
	EXPECT_EQ(kept->mempool, nullptr);
}
