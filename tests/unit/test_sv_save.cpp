// The save buffer and the level state files: the buffer operations at their
// edges, a level written and restored with the sample game (entities and
// their fields, the engine's tables, light styles, the client state), a save
// that does not fit, and every damaged file tests/tools/savegen.py makes,
// each refused without a crash and without touching the running level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_save.h"
#include "sv_clstate.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "protocol.h"
#include "level_support.h"

namespace {

// a 2 x 2 x 2 room of 128-unit cells with one of each of the sample game's classes
const char *const kRoom = "{\"cells\": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0, 0, 1], [1, 0, 1], [0, 1, 1], [1, 1, 1]], "
						  "\"submodels\": [[[96, 96, 40], [160, 160, 80]], [[16, 160, 0], [48, 224, 16]], [[200, 16, 100], [240, 56, 120]]], "
						  "\"entities\": [{\"classname\": \"worldspawn\"}, "
						  "{\"classname\": \"info_player_deathmatch\", \"origin\": \"64 64 37\"}, "
						  "{\"classname\": \"info_player_start\", \"origin\": \"200 200 37\", \"targetname\": \"spot\"}, "
						  "{\"classname\": \"item_crate\", \"origin\": \"128 128 200\"}, "
						  "{\"classname\": \"item_ball\", \"origin\": \"64 192 150\", \"globalname\": \"theball\"}, "
						  "{\"classname\": \"light\", \"origin\": \"32 32 200\"}, "
						  "{\"classname\": \"func_door\", \"model\": \"*2\", \"angle\": \"-1\", \"wait\": \"0.5\"}, "
						  "{\"classname\": \"func_plat\", \"model\": \"*3\"}, "
						  "{\"classname\": \"trigger_once\", \"model\": \"*1\", \"targetname\": \"trig\"}, "
						  "{\"classname\": \"monster_walker\", \"origin\": \"40 200 60\", \"target\": \"spot\"}]}";

// what a restored entity must match: its class, place, motion and the sample game's fields
struct EntityState
{
	std::string classname, targetname, target, model;
	vec3_t origin, velocity, mins, maxs;
	int solid, movetype, flags, modelindex, iuser1;
	float nextthink, ltime, speed;
	int euser1; // entity number, -1 for none
	bool has_object;
	int thinks, state;
	vec3_t pos1, pos2;
};

// the sample game's object on an entity, as game/game.h lays it out
struct GameObject
{
	int classid, inhibit, removeme, thinks;
	vec3_t pos1, pos2;
	float wait, lip;
	int state, reported;
};

std::string Str(string_t s)
{
	const char *t = SV_GetString(s);
	return t ? t : "";
}

std::vector<EntityState> Snapshot()
{
	std::vector<EntityState> out;
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (e->free || !e->v.classname)
			continue;
		EntityState s;
		memset(s.origin, 0, sizeof(vec3_t) * 4);
		s.classname = Str(e->v.classname);
		s.targetname = Str(e->v.targetname);
		s.target = Str(e->v.target);
		s.model = Str(e->v.model);
		VectorCopy(e->v.origin, s.origin);
		VectorCopy(e->v.velocity, s.velocity);
		VectorCopy(e->v.mins, s.mins);
		VectorCopy(e->v.maxs, s.maxs);
		s.solid = e->v.solid;
		s.movetype = e->v.movetype;
		s.flags = e->v.flags;
		s.modelindex = e->v.modelindex;
		s.iuser1 = e->v.iuser1;
		s.nextthink = e->v.nextthink;
		s.ltime = e->v.ltime;
		s.speed = e->v.speed;
		s.euser1 = e->v.euser1 ? NUM_FOR_EDICT(e->v.euser1) : -1;
		const GameObject *obj = (const GameObject *)e->pvPrivateData;
		s.has_object = obj != nullptr;
		s.thinks = obj ? obj->thinks : 0;
		s.state = obj ? obj->state : 0;
		VectorCopy(obj ? obj->pos1 : vec3_origin, s.pos1);
		VectorCopy(obj ? obj->pos2 : vec3_origin, s.pos2);
		out.push_back(s);
	}
	return out;
}

std::string Vec(const vec3_t v)
{
	std::ostringstream o;
	o << v[0] << " " << v[1] << " " << v[2];
	return o.str();
}

// one line per entity, so a difference names the entity and the field
std::string Describe(const EntityState &s)
{
	std::ostringstream o;
	o << s.classname << " tn=" << s.targetname << " t=" << s.target << " model=" << s.model << " org=" << Vec(s.origin)
	  << " vel=" << Vec(s.velocity) << " box=" << Vec(s.mins) << "/" << Vec(s.maxs) << " solid=" << s.solid
	  << " move=" << s.movetype << " flags=" << s.flags << " mi=" << s.modelindex << " iu1=" << s.iuser1
	  << " think=" << s.nextthink << " ltime=" << s.ltime << " speed=" << s.speed << " eu1=" << s.euser1
	  << " obj=" << s.has_object << " thinks=" << s.thinks << " state=" << s.state << " pos=" << Vec(s.pos1) << "/"
	  << Vec(s.pos2);
	return o.str();
}

std::string DescribeAll(const std::vector<EntityState> &all)
{
	std::string out;
	for (const EntityState &s : all)
		out += Describe(s) + "\n";
	return out;
}

std::string ReadFile(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return "";
	std::string data;
	char chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
		data.append(chunk, n);
	fclose(f);
	return data;
}

// the output of a command, or "" when it fails
std::string Command(const std::string &cmd)
{
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return "";
	std::string out;
	char chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
		out.append(chunk, n);
	return pclose(p) == 0 ? out : "";
}

std::string SaveGen()
{
	const char *source = getenv("ORVO_SOURCE_DIR");
	return "python3 '" + std::string(source ? source : ".") + "/tests/tools/savegen.py'";
}

bool Contains(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

// the bytes of the signon buffer written so far
std::string Signon()
{
	return std::string((const char *)sv.signon.pData, (size_t)BF_GetNumBytesWritten(&sv.signon));
}

bool Exists(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f)
		fclose(f);
	return f != nullptr;
}

// the steps of a new game loaded from its files, the activation (whose
// settling frame moves the entities on) left to the caller
const char *g_loadmap;
qboolean g_loaded;
int g_changelevel; // the level comes in by a transition, as the library is told
void LoadSavedLevel(void)
{
	SV_DeactivateServer();
	sv.loadgame = true;
	sv.changelevel = false;
	g_loaded = SV_SpawnServer(g_loadmap, NULL);
	svgame.globals->changelevel = g_changelevel;
	if (g_loaded)
		SV_LevelInit(g_loadmap, NULL, NULL, true);
}

class SaveTest : public LevelFixture
{
  protected:
	void SetUp() override
	{
		LevelFixture::SetUp();
		Cvar_Set("developer", "3");
	}
	void TearDown() override
	{
		SV_SetClientStateSources(NULL);
		LevelFixture::TearDown();
	}

	// runs the level's frames, so that movers, objects and the monster move on
	void RunFrames(int frames)
	{
		Cvar_Set("sv_forcesimulating", "1");
		com.frametime = 0.1;
		for (int i = 0; i < frames; i++)
			Host_ServerFrame();
		Cvar_Set("sv_forcesimulating", "0");
		Printed();
	}

	// writes the level's files and releases the record
	bool SaveLevel()
	{
		SAVERESTOREDATA *save = SV_SaveGameState();
		if (!save)
			return false;
		SV_SaveFinish(save);
		return true;
	}

	// a new game restored from the files of map, not activated yet
	bool Restore(const char *map)
	{
		g_loadmap = map;
		g_loaded = false;
		const bool raised = LevelRaisesHostError(LoadSavedLevel);
		spawn_log = Printed();
		capture.reset();
		capture.reset(new PrintCapture());
		return !raised && g_loaded;
	}

	std::string SavePath(const std::string &name)
	{
		return "vudud/save/" + name;
	}
};

// --- the buffer -----------------------------------------------------------------

TEST_F(SaveTest, BufferOperationsStopAtTheEdgesOfTheArea)
{
	ASSERT_TRUE(StartLevel("buf", kRoom));
	SAVERESTOREDATA *s = SV_SaveInit(16);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(svgame.globals->pSaveData, s);
	EXPECT_EQ(s->tokenCount, SAVE_TOKEN_COUNT);
	EXPECT_EQ(SaveRestore_SizeBuffer(s), 16);

	const char bytes[12] = "0123456789a";
	EXPECT_TRUE(SaveRestore_Write(s, bytes, 12));
	EXPECT_EQ(SaveRestore_GetCurPos(s), 12);
	EXPECT_EQ(SaveRestore_BytesAvailable(s), 4);
	EXPECT_FALSE(SaveRestore_Write(s, bytes, 5)); // a failed write leaves the area full
	EXPECT_EQ(SaveRestore_GetCurPos(s), 16);
	EXPECT_EQ(SaveRestore_BytesAvailable(s), 0);

	EXPECT_FALSE(SaveRestore_Seek(s, 16)); // exactly the size is outside
	EXPECT_FALSE(SaveRestore_Seek(s, -1));
	EXPECT_TRUE(SaveRestore_Seek(s, 15));
	char out[8];
	EXPECT_TRUE(SaveRestore_Read(s, out, 1));
	EXPECT_FALSE(SaveRestore_Read(s, out, 1)); // at the end: nothing changes
	EXPECT_EQ(SaveRestore_GetCurPos(s), 16);

	EXPECT_TRUE(SaveRestore_Seek(s, 2));
	EXPECT_TRUE(SaveRestore_Read(s, out, 3));
	EXPECT_EQ(std::string(out, 3), "234");
	EXPECT_TRUE(SaveRestore_Read(s, NULL, 2)); // skipped
	EXPECT_EQ(SaveRestore_GetCurPos(s), 7);
	EXPECT_FALSE(SaveRestore_Read(s, out, 10)); // short: the area counts as read
	EXPECT_EQ(SaveRestore_GetCurPos(s), 16);

	EXPECT_TRUE(SaveRestore_Seek(s, 4));
	SaveRestore_Rewind(s, 10); // no further back than the start
	EXPECT_EQ(SaveRestore_GetCurPos(s), 0);
	EXPECT_TRUE(SaveRestore_Seek(s, 6));
	SaveRestore_Rebase(s);
	EXPECT_EQ(SaveRestore_GetCurPos(s), 0);
	EXPECT_EQ(SaveRestore_SizeBuffer(s), 10);
	EXPECT_EQ(SaveRestore_GetBuffer(s)[0], '6');

	EXPECT_TRUE(SaveRestore_DefineSymbol(s, "alpha", 7));
	EXPECT_STREQ(SaveRestore_StringFromSymbol(s, 7), "alpha");
	EXPECT_EQ(SaveRestore_StringFromSymbol(s, 8), nullptr);
	EXPECT_STREQ(SaveRestore_StringFromSymbol(s, SAVE_TOKEN_COUNT), "<<bad string>>");
	EXPECT_STREQ(SaveRestore_StringFromSymbol(s, -1), "<<bad string>>");

	SaveFileSectionsInfo_t big = { 0x7FFFFFFF, 1, 0x7FFFFFFF, 2 };
	EXPECT_EQ(SumBytes(&big), 0x7FFFFFFF); // no wrap into a small size

	SV_SaveFinish(s);
	EXPECT_EQ(svgame.globals->pSaveData, nullptr);
}

// --- a level written and restored ---------------------------------------------------

TEST_F(SaveTest, ALevelComesBackWithItsEntitiesTablesAndGlobals)
{
	ASSERT_TRUE(StartLevel("room", kRoom));
	RunFrames(25); // the crate has fallen, the door has moved, the monster has walked
	SV_SetLightStyle(0, "abcz", 0.5f);
	SV_SetLightStyle(12, "mmnn", 2.0f);
	Cvar_Set("skill", "2");
	Cvar_Set("sv_skyname", "desert");
	Cvar_Set("sv_skycolor_g", "77");
	Cvar_Set("sv_skyangle", "45.5");
	Cvar_Set("sv_wateralpha", "0.25");
	svgame.globals->serverflags = 3.0f;
	const float time = svgame.globals->time; // the time entities were last run at
	const std::vector<EntityState> before = Snapshot();
	ASSERT_GE(before.size(), 9u);

	ASSERT_TRUE(SaveLevel()) << Printed();
	// lower-case names, whatever the map's case, and no temporary left behind
	for (const char *ext : { "room.lv1", "room.lv2", "room.lv3" })
	{
		EXPECT_TRUE(Exists(SavePath(ext))) << ext;
		EXPECT_FALSE(Exists(SavePath(std::string(ext) + ".tmp"))) << ext;
	}

	// the running game changes before the restore, so nothing of it survives by chance
	Cvar_Set("skill", "0");
	Cvar_Set("sv_skyname", "");
	Cvar_Set("sv_skycolor_g", "0");
	Cvar_Set("sv_skyangle", "0");
	Cvar_Set("sv_wateralpha", "1");
	svgame.globals->serverflags = 0.0f;

	ASSERT_TRUE(Restore("room")) << spawn_log;
	EXPECT_EQ(spawn_log.find("spawn item_crate"), std::string::npos) << "the map was spawned instead:\n"
																	 << spawn_log;
	const std::vector<EntityState> after = Snapshot();
	EXPECT_EQ(DescribeAll(after), DescribeAll(before));

	EXPECT_EQ(Cvar_VariableInteger("skill"), 2);
	EXPECT_STREQ(Cvar_VariableString("sv_skyname"), "desert");
	EXPECT_EQ(Cvar_VariableInteger("sv_skycolor_g"), 77);
	EXPECT_FLOAT_EQ(Cvar_VariableValue("sv_skyangle"), 45.5f);
	EXPECT_FLOAT_EQ(Cvar_VariableValue("sv_wateralpha"), 0.25f);
	EXPECT_EQ(svgame.globals->serverflags, 3.0f);
	EXPECT_FLOAT_EQ((float)sv.time, time);

	int styles = 0;
	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
		styles += sv.lightstyles[i].pattern[0] != '\0';
	EXPECT_STREQ(sv.lightstyles[0].pattern, "abcz");
	EXPECT_FLOAT_EQ(sv.lightstyles[0].time, 0.5f);
	EXPECT_STREQ(sv.lightstyles[12].pattern, "mmnn");
	EXPECT_EQ(styles, 2);

	// the restored level goes live and runs on
	SV_ActivateServer();
	RunFrames(5);
	EXPECT_EQ(sv.state, ss_active);
}

// --- files from the writer of tests/tools ------------------------------------------

// the state a refused file must leave as it was
std::string LevelFingerprint()
{
	std::ostringstream o;
	o << DescribeAll(Snapshot()) << "name=" << sv.name << " entities=" << svgame.numEntities
	  << " statics=" << sv.num_static_entities << " signon=" << BF_GetNumBytesWritten(&sv.signon)
	  << " skill=" << Cvar_VariableString("skill") << " sky=" << Cvar_VariableString("sv_skyname")
	  << " wateralpha=" << Cvar_VariableString("sv_wateralpha") << " flags=" << svgame.globals->serverflags
	  << " time=" << sv.time << " view=" << sv.viewentity << "\n";
	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
		if (sv.lightstyles[i].pattern[0])
			o << "style " << i << " " << sv.lightstyles[i].pattern << " " << sv.lightstyles[i].time << "\n";
	return o.str();
}

TEST_F(SaveTest, AWrittenLevelFromTheToolLoadsWithItsTablesAndClientState)
{
	ASSERT_TRUE(StartLevel("hostile", kRoom));
	ASSERT_EQ(system((SaveGen() + " level vudud hostile --clients " + std::to_string(svgame.globals->maxClients)).c_str()), 0);
	ASSERT_TRUE(Restore("hostile")) << spawn_log;

	// the world, the crate and the light; the ball was removed by the patch
	std::vector<std::string> classes;
	edict_t *crate = nullptr, *light = nullptr;
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *e = svgame.edicts + i;
		if (e->free || !e->v.classname)
			continue;
		classes.push_back(Str(e->v.classname));
		if (classes.back() == "item_crate")
			crate = e;
		if (classes.back() == "light")
			light = e;
	}
	EXPECT_EQ(classes, (std::vector<std::string>{ "worldspawn", "item_crate", "light" }));
	ASSERT_NE(crate, nullptr);
	ASSERT_NE(light, nullptr);
	EXPECT_EQ(Vec(crate->v.origin), "128 128 8");
	EXPECT_EQ(Str(crate->v.targetname), "box");
	EXPECT_EQ(crate->v.movetype, 6);
	EXPECT_FLOAT_EQ(crate->v.nextthink, 5.1f); // stored relative to the level's time
	EXPECT_EQ(((const GameObject *)crate->pvPrivateData)->thinks, 7);
	EXPECT_EQ(((const GameObject *)crate->pvPrivateData)->classid, 7); // the class's own, not the file's
	EXPECT_EQ(light->v.enemy, crate);                                  // a reference by entity-table row

	EXPECT_EQ(Cvar_VariableInteger("skill"), 1);
	EXPECT_STREQ(Cvar_VariableString("sv_skyname"), "night");
	EXPECT_EQ(Cvar_VariableInteger("sv_skycolor_b"), 30);
	EXPECT_FLOAT_EQ(Cvar_VariableValue("sv_skyvec_x"), 0.5f);
	EXPECT_FLOAT_EQ(Cvar_VariableValue("sv_wateralpha"), 1.0f); // 0 or less becomes 1
	EXPECT_EQ(svgame.globals->serverflags, 2.0f);
	EXPECT_DOUBLE_EQ(sv.time, 5.0);
	EXPECT_EQ(sv.viewentity, 0); // edict 1
	EXPECT_STREQ(sv.lightstyles[3].pattern, "abc");
	EXPECT_FLOAT_EQ(sv.lightstyles[3].time, 0.25f);
	EXPECT_EQ(sv.lightstyles[0].pattern[0], '\0');

	// the client state: the static entity, the sound as sentence 12 + 1536 and the music
	ASSERT_EQ(sv.num_static_entities, 1);
	EXPECT_STREQ(sv.static_entities[0].model, "models/static.mdl");
	EXPECT_EQ(Vec(sv.static_entities[0].angles), "0 90 0");
	const std::string signon = Signon();
	EXPECT_TRUE(Contains(signon, std::string(1, (char)svc_spawnstatic)));
	// flags: sentence, 16-bit index, played once; then 1548 and channel 2
	EXPECT_TRUE(Contains(signon, std::string("\x13\x14\x04\x0c\x06\x02", 6)));
	EXPECT_TRUE(Contains(signon, std::string(1, (char)svc_stufftext) + "music \"cur\" \"loop\" 7\n"));
}

// every damaged file set of the tool: refused, said so, and the running level as it was
TEST_F(SaveTest, EveryDamagedFileIsRefusedWithoutTouchingTheRunningLevel)
{
	ASSERT_TRUE(StartLevel("hostile", kRoom));
	RunFrames(3);
	SV_SetLightStyle(5, "zz", 1.0f);
	const std::string clients = std::to_string(svgame.globals->maxClients);
	std::istringstream kinds(Command(SaveGen() + " --list"));
	std::string kind;
	int rows = 0;
	while (std::getline(kinds, kind))
	{
		if (kind.empty())
			continue;
		rows++;
		ASSERT_EQ(system((SaveGen() + " level vudud hostile --clients " + clients + " --mutate " + kind).c_str()), 0) << kind;
		const std::string before = LevelFingerprint();
		Printed();
		EXPECT_FALSE(SV_LoadGameState("hostile", true)) << kind;
		const std::string said = Printed();
		EXPECT_EQ(LevelFingerprint(), before) << kind;
		if (kind.rfind("silent_", 0) == 0)
			EXPECT_FALSE(Contains(said, "Ignored")) << kind << ": " << said;
		else
			EXPECT_TRUE(Contains(said, "Ignored.")) << kind << ": " << said;
		EXPECT_EQ(svgame.globals->pSaveData, nullptr) << kind;
	}
	EXPECT_GT(rows, 0) << "the tool listed no kinds";

	// the undamaged set passes the same checks, so the refusals are the damage's
	ASSERT_EQ(system((SaveGen() + " level vudud hostile --clients " + clients).c_str()), 0);
	SAVERESTOREDATA *save = SV_LoadSaveData("hostile");
	ASSERT_NE(save, nullptr) << Printed();
	SAVE_HEADER header;
	EXPECT_TRUE(SV_ParseSaveTables(save, &header, false)) << Printed();
	EXPECT_TRUE(SV_EntityPatchRead(save, "hostile"));
	EXPECT_EQ(save->pTable[save->tableCount - 1].flags, (int)ETABLE_REMOVED);
	EXPECT_TRUE(SV_CheckClientState(save, "hostile")) << Printed();
	SV_SaveFinish(save);
}

// the rows a restore creates are held to the room of the level it is made in,
// and only when it is made: reading and checking a level file never counts them
TEST_F(SaveTest, ALevelWithMoreRowsThanRoomIsRefusedOnlyWhenItIsMade)
{
	ASSERT_TRUE(StartLevel("hostile", kRoom));
	ASSERT_EQ(system((SaveGen() + " level vudud hostile --clients " + std::to_string(svgame.globals->maxClients)).c_str()), 0);
	while (SV_FreeEdictCount() > 1)
		SV_AllocEdict(); /* room for one of the file's two entities */

	// the tables read and check without room for their rows
	SAVERESTOREDATA *save = SV_LoadSaveData("hostile");
	ASSERT_NE(save, nullptr) << Printed();
	SAVE_HEADER header;
	EXPECT_TRUE(SV_ParseSaveTables(save, &header, false)) << Printed();
	ASSERT_TRUE(SV_EntityPatchRead(save, "hostile"));
	EXPECT_EQ(SV_SaveRowsToCreate(save, 0), 2) << "the crate and the light; the ball was removed";
	save->pTable[save->tableCount - 2].flags |= 16;
	EXPECT_EQ(SV_SaveRowsToCreate(save, 16), 1) << "only the rows of the mask travel";
	SV_SaveFinish(save);

	// making the level is refused, and the running one stays as it was
	const std::string before = LevelFingerprint();
	Printed();
	EXPECT_FALSE(SV_LoadGameState("hostile", true));
	EXPECT_TRUE(Contains(Printed(), "holds more entities than the level has room for. Ignored."));
	EXPECT_EQ(LevelFingerprint(), before);
}

TEST_F(SaveTest, ClearingTheSaveFolderTakesTheLevelFilesOnly)
{
	ASSERT_TRUE(StartLevel("Clear", kRoom));
	ASSERT_TRUE(SaveLevel()); // a map name in mixed case still gives lower-case files
	for (const char *name : { "other.lv1", "other.lv2", "other.lv3", "keep.sav", "notes.txt" })
	{
		FILE *f = fopen(SavePath(name).c_str(), "wb");
		ASSERT_NE(f, nullptr) << name;
		fclose(f);
	}
	SV_ClearSaveDir();
	for (const char *name : { "clear.lv1", "clear.lv2", "clear.lv3", "other.lv1", "other.lv2", "other.lv3" })
		EXPECT_FALSE(Exists(SavePath(name))) << name;
	EXPECT_TRUE(Exists(SavePath("keep.sav")));
	EXPECT_TRUE(Exists(SavePath("notes.txt")));
}

TEST_F(SaveTest, MissingAndForeignFilesAreNotLevels)
{
	ASSERT_TRUE(StartLevel("room", kRoom));
	Printed();
	EXPECT_FALSE(SV_LoadGameState("nosuch", true));
	EXPECT_TRUE(Contains(Printed(), "ERROR: couldn't open."));
	EXPECT_FALSE(SV_LoadGameState("../room", true)); // never outside "save/"
	EXPECT_FALSE(SV_LoadGameState("a;b", true));
}

// --- what does not fit, and what the record keeps --------------------------------------

TEST_F(SaveTest, ALevelThatDoesNotFitIsRefusedAndTheOldFilesStay)
{
	ASSERT_TRUE(StartLevel("full", kRoom));
	ASSERT_TRUE(SaveLevel());
	const std::string lv1 = ReadFile(SavePath("full.lv1")), lv2 = ReadFile(SavePath("full.lv2")),
					  lv3 = ReadFile(SavePath("full.lv3"));
	ASSERT_FALSE(lv1.empty());

	// 700 entities of four 1000-character texts each: more than the data area holds
	const string_t text = SV_AllocString(std::string(1000, 'q').c_str());
	const vec3_t org = { 64, 64, 64 }, mins = { -1, -1, -1 }, maxs = { 1, 1, 1 };
	for (int i = 0; i < 700; i++)
	{
		edict_t *e = Spawn(org, mins, maxs, 0);
		e->v.classname = SV_AllocString("item_crate");
		e->v.target = e->v.targetname = e->v.netname = e->v.message = text;
	}
	Printed();
	EXPECT_EQ(SV_SaveGameState(), nullptr);
	EXPECT_TRUE(Contains(Printed(), "SV_SaveGameState: full does not fit in the save buffer; nothing written"));
	EXPECT_EQ(svgame.globals->pSaveData, nullptr);
	EXPECT_EQ(ReadFile(SavePath("full.lv1")), lv1);
	EXPECT_EQ(ReadFile(SavePath("full.lv2")), lv2);
	EXPECT_EQ(ReadFile(SavePath("full.lv3")), lv3);
	for (const char *ext : { "full.lv1.tmp", "full.lv2.tmp", "full.lv3.tmp" })
		EXPECT_FALSE(Exists(SavePath(ext))) << ext;
}

TEST_F(SaveTest, TokensKeepTheirSlotsAndEmptySlotsStayEmpty)
{
	ASSERT_TRUE(StartLevel("tokens", kRoom));
	SAVERESTOREDATA *written = SV_SaveGameState();
	ASSERT_NE(written, nullptr);
	std::vector<std::string> slots(written->tokenCount);
	int used = 0;
	for (int i = 0; i < written->tokenCount; i++)
		if (written->pTokens[i])
		{
			slots[i] = written->pTokens[i];
			used++;
		}
	SV_SaveFinish(written);
	ASSERT_GT(used, 10);

	SAVERESTOREDATA *read = SV_LoadSaveData("tokens");
	ASSERT_NE(read, nullptr);
	ASSERT_EQ(read->tokenCount, SAVE_TOKEN_COUNT);
	for (int i = 0; i < read->tokenCount; i++)
	{
		if (slots[i].empty())
			EXPECT_EQ(read->pTokens[i], nullptr) << "slot " << i;
		else
			EXPECT_STREQ(read->pTokens[i] ? read->pTokens[i] : "(null)", slots[i].c_str()) << "slot " << i;
	}
	EXPECT_STREQ(read->szCurrentMapName, "tokens");
	EXPECT_TRUE(read->fUseLandmark);
	SV_SaveFinish(read);
}

TEST_F(SaveTest, TheLibrarysGlobalEntitiesSurviveItsOwnSaveAndRestore)
{
	ASSERT_TRUE(StartLevel("globals", kRoom));
	ASSERT_TRUE(SaveLevel()); // the ball, "theball", is noted as held by this level

	auto state = []() {
		SAVERESTOREDATA *s = SV_SaveInit(4096);
		svgame.dllFuncs.pfnSaveGlobalState(s);
		std::string bytes(s->pBaseData, (size_t)s->size);
		SV_SaveFinish(s);
		return bytes;
	};
	const std::string saved = state();
	EXPECT_TRUE(Contains(saved, "theball"));
	EXPECT_TRUE(Contains(saved, "globals"));

	SAVERESTOREDATA *s = SV_SaveInit(4096);
	svgame.dllFuncs.pfnSaveGlobalState(s);
	svgame.dllFuncs.pfnResetGlobalState();
	EXPECT_NE(state(), saved);
	SaveRestore_Seek(s, 0);
	svgame.dllFuncs.pfnRestoreGlobalState(s);
	EXPECT_LT(s->size, s->bufferSize) << "the restore failed";
	SV_SaveFinish(s);
	EXPECT_EQ(state(), saved);
}

// --- the client state file -----------------------------------------------------------

std::vector<clstate_decal_t> g_decals;
std::vector<clstate_decal_t> g_restored;
int FakeDecals(clstate_decal_t *list, int max, qboolean)
{
	const int n = std::min((int)g_decals.size(), max);
	for (int i = 0; i < n; i++)
		list[i] = g_decals[i];
	return n;
}
int FakeSounds(clstate_sound_t *list, int max)
{
	if (max < 1)
		return 0;
	memset(list, 0, sizeof(*list));
	strcpy(list->name, "!5");
	VectorSet(list->origin, 8, 16, 24);
	list->volume = 0.5f;
	list->attenuation = 1.0f;
	list->looping = true;
	list->channel = 3;
	list->pitch = 90;
	return 1;
}
qboolean FakeMusic(char *cur, char *loop, size_t size, int *position)
{
	Q_strncpy(cur, "track1", size);
	Q_strncpy(loop, "track2", size);
	*position = 42;
	return true;
}
int RecordDecal(struct decallist_s *entry, edict_t *, qboolean)
{
	g_restored.push_back(*(const clstate_decal_t *)entry);
	return 1; // placed by the library
}

int Int32At(const std::string &data, size_t at)
{
	int v = 0;
	memcpy(&v, data.data() + at, 4);
	return v;
}

TEST_F(SaveTest, TheClientStateFileCarriesStaticsDecalsSoundsAndMusic)
{
	ASSERT_TRUE(StartLevel("client", kRoom));
	const vec3_t org = { 10, 20, 30 }, mins = { -1, -1, -1 }, maxs = { 1, 1, 1 };
	edict_t *plain = Spawn(org, mins, maxs, 0), *drawn = Spawn(org, mins, maxs, 0);
	plain->v.model = SV_AllocString("models/a.mdl");
	VectorSet(plain->v.angles, 0, 45, 0);
	drawn->v.model = SV_AllocString("models/bb.mdl");
	drawn->v.rendermode = 2;
	drawn->v.renderamt = 200;
	VectorSet(drawn->v.rendercolor, 1, 2, 3);
	drawn->v.renderfx = 4;
	pfnMakeStatic(plain);
	pfnMakeStatic(drawn);
	ASSERT_EQ(sv.num_static_entities, 2);

	// with no source, the decal section is there with no decal, and no sound or music
	ASSERT_TRUE(SaveLevel());
	std::string lv2 = ReadFile(SavePath("client.lv2"));
	ASSERT_GE(lv2.size(), 28u);
	EXPECT_EQ(lv2.substr(0, 4), "ORVL");
	EXPECT_EQ(Int32At(lv2, 4), 104);
	EXPECT_EQ(Int32At(lv2, 8), 24);
	EXPECT_EQ(Int32At(lv2, 24), 0);
	EXPECT_EQ(Int32At(lv2, 12), 28);
	EXPECT_EQ(Int32At(lv2, 16), -1);
	EXPECT_EQ(Int32At(lv2, 20), -1);
	// a plain record is 31 bytes and its name, one with a render mode 36
	EXPECT_EQ(lv2.size(), 28u + 4 + (31 + 13) + (36 + 14));

	// a door carries the studio decal; the door's row is its edict number
	edict_t *door = nullptr;
	for (int i = 0; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free && Str(svgame.edicts[i].v.classname) == "func_door")
			door = svgame.edicts + i;
	ASSERT_NE(door, nullptr);
	clstate_decal_t d;
	memset(&d, 0, sizeof(d));
	VectorSet(d.position, 1, 2, 3);
	strcpy(d.name, "{bigshot");
	d.flags = FDECAL_PERMANENT;
	d.scale = 1.0f;
	VectorSet(d.impactPlaneNormal, 0, 0, 1);
	g_decals = { d };
	strcpy(d.name, "{studio");
	d.flags = FDECAL_STUDIO;
	d.scale = 0.5f;
	d.entityIndex = (short)NUM_FOR_EDICT(door);
	d.studio_state.sequence = 7;
	d.studio_state.controller[2] = 9;
	d.studio_state.skin = 2;
	g_decals.push_back(d);
	const sv_clstate_sources_t sources = { FakeDecals, FakeSounds, FakeMusic };
	SV_SetClientStateSources(&sources);

	// a transition keeps decals and statics only
	svgame.globals->changelevel = 1;
	ASSERT_TRUE(SaveLevel());
	svgame.globals->changelevel = 0;
	lv2 = ReadFile(SavePath("client.lv2"));
	EXPECT_EQ(Int32At(lv2, 24), 2);
	EXPECT_EQ(Int32At(lv2, 16), -1);
	EXPECT_EQ(Int32At(lv2, 20), -1);

	ASSERT_TRUE(SaveLevel());
	lv2 = ReadFile(SavePath("client.lv2"));
	EXPECT_NE(Int32At(lv2, 16), -1);
	EXPECT_NE(Int32At(lv2, 20), -1);

	g_restored.clear();
	svgame.physFuncs.pfnRestoreDecal = RecordDecal;
	ASSERT_TRUE(Restore("client")) << spawn_log;
	svgame.physFuncs.pfnRestoreDecal = NULL;

	ASSERT_EQ(sv.num_static_entities, 2);
	EXPECT_STREQ(sv.static_entities[0].model, "models/a.mdl");
	EXPECT_EQ(Vec(sv.static_entities[0].angles), "0 45 0");
	EXPECT_EQ(sv.static_entities[0].rendermode, 0);
	EXPECT_STREQ(sv.static_entities[1].model, "models/bb.mdl");
	EXPECT_EQ(sv.static_entities[1].rendermode, 2);
	EXPECT_EQ(sv.static_entities[1].renderamt, 200);
	EXPECT_EQ(sv.static_entities[1].rendercolor.b, 3);
	EXPECT_EQ(sv.static_entities[1].renderfx, 4);

	ASSERT_EQ(g_restored.size(), 2u);
	EXPECT_STREQ(g_restored[0].name, "{bigshot");
	EXPECT_EQ(Vec(g_restored[0].position), "1 2 3");
	EXPECT_EQ(g_restored[0].scale, 1.0f); // 4096 in the file
	EXPECT_EQ(g_restored[0].flags, FDECAL_PERMANENT);
	EXPECT_STREQ(g_restored[1].name, "{studio");
	EXPECT_EQ(g_restored[1].scale, 0.5f);
	EXPECT_EQ(g_restored[1].entityIndex, NUM_FOR_EDICT(door));
	EXPECT_EQ(g_restored[1].studio_state.sequence, 7);
	EXPECT_EQ(g_restored[1].studio_state.controller[2], 9);
	EXPECT_EQ(g_restored[1].studio_state.skin, 2);

	const std::string signon = Signon();
	// flags: sentence, volume, attenuation, pitch; sentence 5, channel 3, 127, 64, 90, entity 0
	EXPECT_TRUE(Contains(signon, std::string("\x13\x1b\x00\x05\x03\x7f\x40\x5a\x00\x00", 10)));
	EXPECT_TRUE(Contains(signon, std::string(1, (char)svc_stufftext) + "music \"track1\" \"track2\" 42\n"));
}

TEST_F(SaveTest, AnAdjacentLevelGivesOnlyItsDecalsThatMayLeaveIt)
{
	ASSERT_TRUE(StartLevel("adjacent", kRoom));
	clstate_decal_t d;
	memset(&d, 0, sizeof(d));
	strcpy(d.name, "{stays");
	d.flags = FDECAL_PERMANENT;
	g_decals = { d };
	strcpy(d.name, "{travels");
	d.flags = FDECAL_USE_LANDMARK;
	VectorSet(d.position, 100, 0, 0);
	g_decals.push_back(d);
	const sv_clstate_sources_t sources = { FakeDecals, FakeSounds, FakeMusic };
	SV_SetClientStateSources(&sources);
	SAVERESTOREDATA *save = SV_SaveGameState();
	ASSERT_NE(save, nullptr);
	SV_SaveFinish(save);

	save = SV_LoadSaveData("adjacent");
	ASSERT_NE(save, nullptr);
	SAVE_HEADER header;
	ASSERT_TRUE(SV_ParseSaveTables(save, &header, false));
	VectorSet(save->vecLandmarkOffset, 0, 50, 0);
	const int statics = sv.num_static_entities, signon = BF_GetNumBytesWritten(&sv.signon);
	g_restored.clear();
	svgame.physFuncs.pfnRestoreDecal = RecordDecal;
	Printed();
	SV_LoadClientState(save, "adjacent", true);
	svgame.physFuncs.pfnRestoreDecal = NULL;
	SV_SaveFinish(save);

	EXPECT_TRUE(Contains(Printed(), "Loading decals from adjacent"));
	ASSERT_EQ(g_restored.size(), 1u);
	EXPECT_STREQ(g_restored[0].name, "{travels");
	EXPECT_EQ(Vec(g_restored[0].position), "100 50 0"); // moved by the landmark
	EXPECT_EQ(sv.num_static_entities, statics);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.signon), signon); // no sound, no music
}

TEST_F(SaveTest, MoreStaticEntitiesThanTheLevelHoldsStopAtItsLimit)
{
	ASSERT_TRUE(StartLevel("many", kRoom));
	for (int i = 0; i < 600; i++)
	{
		sv_static_entity_t *st = &sv.static_entities[i % MAX_STATIC_ENTITIES];
		memset(st, 0, sizeof(*st));
		snprintf(st->model, sizeof(st->model), "models/s%d.mdl", i % MAX_STATIC_ENTITIES);
	}
	sv.num_static_entities = MAX_STATIC_ENTITIES;
	ASSERT_TRUE(SaveLevel());

	// the count says 600 and 88 more records follow
	std::string lv2 = ReadFile(SavePath("many.lv2"));
	const int at = Int32At(lv2, 12);
	const std::string extra = lv2.substr(at + 4, lv2.size() - at - 4).substr(0, 88 * (31 + 16));
	std::string grown = lv2;
	const int count = 600;
	memcpy(&grown[at], &count, 4);
	grown += extra;
	FILE *f = fopen(SavePath("many.lv2").c_str(), "wb");
	ASSERT_NE(f, nullptr);
	fwrite(grown.data(), 1, grown.size(), f);
	fclose(f);

	memset(sv.static_entities, 0, sizeof(sv.static_entities));
	sv.num_static_entities = 0;
	SAVERESTOREDATA *save = SV_LoadSaveData("many");
	ASSERT_NE(save, nullptr);
	Printed();
	SV_LoadClientState(save, "many", false);
	SV_SaveFinish(save);
	EXPECT_TRUE(Contains(Printed(), "SV_LoadClientState: too many static entities 600"));
	EXPECT_EQ(sv.num_static_entities, MAX_STATIC_ENTITIES);
	EXPECT_STREQ(sv.static_entities[511].model, "models/s511.mdl");
}

TEST_F(SaveTest, NamesLongerThanTheirFieldsAreCutNotRefused)
{
	ASSERT_TRUE(StartLevel("longnames", kRoom));
	ASSERT_EQ(system((SaveGen() + " level vudud longnames --mutate long_names --clients " + std::to_string(svgame.globals->maxClients)).c_str()), 0);
	g_restored.clear();
	svgame.physFuncs.pfnRestoreDecal = RecordDecal;
	ASSERT_TRUE(Restore("longnames")) << spawn_log;
	svgame.physFuncs.pfnRestoreDecal = NULL;
	ASSERT_EQ(sv.num_static_entities, 1);
	EXPECT_EQ(std::string(sv.static_entities[0].model), ("models/" + std::string(90, 'm')).substr(0, 63));
	ASSERT_EQ(g_restored.size(), 1u);
	EXPECT_EQ(std::string(g_restored[0].name), ("{" + std::string(120, 'd')).substr(0, 63));
}

TEST_F(SaveTest, TheViewEntityComesBackOnlyOutsideATransition)
{
	ASSERT_TRUE(StartLevel("view", kRoom));
	const std::string write = SaveGen() + " level vudud view --mutate view_crate --clients " + std::to_string(svgame.globals->maxClients);
	for (int changelevel = 0; changelevel < 2; changelevel++)
	{
		ASSERT_EQ(system(write.c_str()), 0);
		g_changelevel = changelevel;
		ASSERT_TRUE(Restore("view")) << spawn_log;
		g_changelevel = 0;
		edict_t *crate = nullptr;
		for (int i = 0; i < svgame.numEntities; i++)
			if (!svgame.edicts[i].free && Str(svgame.edicts[i].v.classname) == "item_crate")
				crate = svgame.edicts + i;
		ASSERT_NE(crate, nullptr);
		EXPECT_EQ(sv.viewentity, changelevel ? 0 : NUM_FOR_EDICT(crate)) << "changelevel " << changelevel;
	}
}

}
