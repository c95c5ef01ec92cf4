// Saved games on a generated room running the sample game: the name rules,
// the save comment and the save-list text, numbered, quick and auto saves
// with their older generation, the checks before a save, round trips of
// entities and globals through "save" and "load", and every hostile variant
// of a save from tests/tools/savgen.py refused with the game left running.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_savegame.h"
#include "com_state.h"
#include "crtlib.h"
#include "cmd.h"
#include "cvar.h"
#include "mathlib.h"
#include "netchan.h"
#include "net_buffer.h"
#include "level_support.h"

namespace {

/* a 4 x 4 x 2 room of 128-unit cells with a title, a start, a crate and a ball */
std::string Room(const char *title = "Save room")
{
	// The cells are joined into a JSON list. The separator is skipped while the string is still
	// empty, because a leading comma would break the list. It names 2 * 4 * 4 = 32 cells, x
	// running fastest.
	std::string cells;
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 4; x++)
				cells += (cells.empty() ? "" : ", ") + std::string("[") + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
	// Origins are in units, cells in 128-unit steps: the crate at 320 320 stands in the middle of
	// cell 2, 2, since 320 / 128 = 2.5. The title goes in as it is, so it must hold no quote or
	// backslash.
	return "{\"cells\": [" + cells + "], \"entities\": [{\"classname\": \"worldspawn\", \"message\": \"" + title +
		"\"}, {\"classname\": \"info_player_start\", \"origin\": \"64 64 37\"}, "
		"{\"classname\": \"item_crate\", \"origin\": \"320 320 8\"}, {\"classname\": \"item_ball\", \"origin\": \"100 400 4\"}]}";
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Where that
// difference matters, check Exists or the size first.
std::string ReadFile(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

bool Exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Replaces the whole file and closes it on return, so a command run next sees the full contents. A
// missing folder gives no error here, which is why tests create vudud/save before writing into it.
void WriteFile(const std::string &path, const std::string &bytes)
{
	std::ofstream f(path, std::ios::binary);
	f << bytes;
}

// The search answers with the world, edict 0, when nothing matches. That is turned into NULL here
// so a test can assert on the pointer. It follows that the world itself cannot be looked up this
// way.
edict_t *Find(const char *classname)
{
	edict_t *e = SV_FindEntityByString(NULL, "classname", classname);
	return e == svgame.edicts ? NULL : e;
}

class SaveGameTest : public LevelFixture
{
  protected:
	/* slot 0 spawned on edict 1, alive, with a channel to 127.0.0.1 */
	sv_client_t *PutPlayer()
	{
		// Can be called again at any time: it puts back whatever a test changed in the slot, the
		// edict pointer included. It needs a running level, since it writes into edict 1.
		sv_client_t *cl = &svs.clients[0];
		netadr_t adr;
		memset(&adr, 0, sizeof(adr));
		adr.type = NA_IP;
		adr.ip[0] = 127;
		adr.ip[3] = 1;
		adr.port = 0x3C69;
		cl->state = cs_spawned;
		cl->edict = svgame.edicts + 1;
		cl->edict->free = false;
		cl->edict->v.health = 100.0f;
		cl->edict->v.deadflag = 0;
		cl->hasusrmsgs = true;
		// Tests read what was sent to the player out of this channel's message buffer.
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, 0);
		return cl;
	}

	bool Start()
	{
		// The level has to come first, because both the title and the player are written into its
		// edicts.
		if (!StartLevel("saveroom", Room()))
			return false;
		svgame.edicts[0].v.message = SV_AllocString("Save room"); /* the sample game keeps no title */
		PutPlayer();
		return true;
	}

	/* a level start ends the redirect the capture rides on */
	void Recapture()
	{
		// Two steps on purpose. A single reset with the new object would build it while the old
		// capture still exists, and the old one's destructor would then run after the new redirect
		// was set up.
		capture.reset();
		capture.reset(new PrintCapture());
	}

	std::string Sav(const std::string &name)
	{
		// The path as the test process sees it. The engine's own names for the same files start at
		// "save/", without the game folder.
		return "vudud/save/" + name + ".sav";
	}
};

// Compares x and y within half a unit and leaves the height out.
void ExpectNear(const float *got, float x, float y, const char *what)
{
	EXPECT_NEAR(got[0], x, 0.5f) << what;
	EXPECT_NEAR(got[1], y, 0.5f) << what;
}

} // namespace

TEST(SvSaveNames, PlainNamesOnly)
{
	struct Row
	{
		const char *name;
		bool ok;
	};
	const Row rows[] = {
		{ "quick", true },
		{ "My_Save-2", true },
		{ "abcdefghijklmnopqrstuvwxyz01234", true },   // 31
		{ "abcdefghijklmnopqrstuvwxyz012345", false }, // 32
		{ "", false },
		{ NULL, false },
		{ "../x", false },
		{ "save/x", false },
		{ "a.sav", false },
		{ "a b", false },
		{ "a;quit", false },
		{ "a\"b", false },
		{ "c:x", false },
		{ "x\n", false },
	};
	for (const Row &r : rows)
		EXPECT_EQ(SV_ValidSaveName(r.name), r.ok) << (r.name ? r.name : "(null)");

	char name[MAX_SAVE_NAME + 1];
	const struct
	{
		// Numbers are padded to three digits, so 0 to 999 fit. One past either end gives the name
		// "error".
		int n;
		const char *want;
	} numbers[] = { { 0, "save000" }, { 42, "save042" }, { 999, "save999" }, { 1000, "error" }, { -1, "error" } };
	for (const auto &r : numbers)
	{
		SV_SaveGetName(r.n, name);
		EXPECT_STREQ(name, r.want) << r.n;
	}
}

/* the writer of the tests and the engine's reader agree on the layout, each from it alone */
TEST(SvSaveLayout, WriterOutputIsAcceptedAndItsCutsAreNot)
{
	// An array and not a pointer to the literal, because mkdtemp writes the chosen name over the
	// X's.
	char dir[] = "/tmp/svsaveXXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	const std::string d = dir;
	// The length is passed because the text holds zero bytes; without it the string would stop
	// after the version's first byte. With the 16 zeros added next, the file is 24 bytes long.
	std::string lv1("ORVL\x65\0\0\0", 8); // tag, version 101, four empty sections
	lv1.append(16, '\0');
	WriteFile(d + "/lv1", lv1);
	const char *source = getenv("ORVO_SOURCE_DIR");
	const std::string tool = std::string(source ? source : ".") + "/tests/tools/savgen.py";
	ASSERT_EQ(system(("python3 '" + tool + "' write " + d + "/box.sav box 'a comment' box.lv1=" + d + "/lv1").c_str()), 0);
	const std::string bytes = ReadFile(d + "/box.sav");
	// The save is already in memory, so the folder can go before the checks that might end the
	// test.
	system(("rm -rf '" + d + "'").c_str());
	ASSERT_GT(bytes.size(), 4096u);

	const char *why = NULL;
	EXPECT_TRUE(SV_CheckSaveLayout((const byte *)bytes.data(), (fs_offset_t)bytes.size(), &why)) << why;
	// Cut to nothing, near the start, in the middle and one byte short. The casts give the list a
	// single type, which the loop needs.
	for (size_t cut : { (size_t)0, (size_t)19, bytes.size() / 2, bytes.size() - 1 })
	{
		// Cleared for each cut, so a reason left by the one before cannot pass for this one.
		why = NULL;
		EXPECT_FALSE(SV_CheckSaveLayout((const byte *)bytes.data(), (fs_offset_t)cut, &why)) << cut;
		EXPECT_TRUE(why != NULL) << cut;
	}
}

TEST_F(SaveGameTest, SaveIsRefusedWithoutALivingPlayerInTheFirstSlot)
{
	// No level has been started yet, so this is the refusal for having no local game.
	EXPECT_FALSE(SV_IsValidSave());
	EXPECT_NE(Printed().find("Not playing a local game.\n"), std::string::npos);

	ASSERT_TRUE(Start());
	struct Row
	{
		const char *what;
		cl_state_t state;
		bool edict;
		float health;
		int deadflag;
		const char *message;
	};
	// Each row spoils one condition and leaves the others good, so the message shows which check
	// refused. A player with health 50 is still refused once deadflag is set.
	const Row rows[] = {
		{ "connected only", cs_connected, true, 100, 0, "Can't savegame without a client!\n" },
		{ "no edict", cs_spawned, false, 100, 0, "Can't savegame without a player!\n" },
		{ "no health", cs_spawned, true, 0, 0, "Can't savegame with a dead player.\n" },
		{ "dying", cs_spawned, true, 50, 1, "Can't savegame with a dead player.\n" },
	};
	for (const Row &r : rows)
	{
		// Undoes the row before, then the row is applied. Health and deadflag are written through
		// cl->edict, so the pointer may be cleared only after them.
		sv_client_t *cl = PutPlayer();
		cl->state = r.state;
		cl->edict->v.health = r.health;
		cl->edict->v.deadflag = r.deadflag;
		if (!r.edict)
			cl->edict = NULL;
		EXPECT_NE(Run("save refused").find(r.message), std::string::npos) << r.what;
		EXPECT_FALSE(Exists(Sav("refused"))) << r.what;
	}
	// With the player whole again the same check passes, so the refusals came from the rows and
	// not from the level.
	PutPlayer();
	EXPECT_TRUE(SV_IsValidSave());
}

TEST_F(SaveGameTest, CommentHoldsTitleAndLevelTime)
{
	ASSERT_TRUE(Start());
	char text[80];
	// 3725.5 seconds are 62 minutes and 5.5 seconds: minutes run past 59 without turning into
	// hours, and the fraction is dropped. The title is padded to 64 characters (9 + 55) and the
	// time follows.
	sv.time = 3725.5;
	SV_BuildSaveComment(text, sizeof(text));
	EXPECT_EQ(std::string(text), std::string("Save room") + std::string(55, ' ') + " 62:05");

	svgame.edicts[0].v.message = 0; // no title: the map's name stands in
	// 59.9 gives 00:59, so the time is cut and not rounded. The map's name has 8 letters, hence 56
	// spaces to reach 64.
	sv.time = 59.9;
	SV_BuildSaveComment(text, sizeof(text));
	EXPECT_EQ(std::string(text), std::string("saveroom") + std::string(56, ' ') + " 00:59");

	// Ten bytes hold nine characters and the terminator: the 8 letters and one space of the
	// padding.
	SV_BuildSaveComment(text, 10); // cut to the buffer
	EXPECT_STREQ(text, "saveroom ");
}

TEST_F(SaveGameTest, RoundTripRestoresEntitiesAndGlobals)
{
	ASSERT_TRUE(Start());
	edict_t *crate = Find("item_crate");
	ASSERT_TRUE(crate);
	const float moved[3] = { 200.0f, 150.0f, 8.0f };
	VectorCopy(moved, crate->v.origin);
	SV_LinkEdict(crate, false);
	svgame.globals->serverflags = 5.0f;
	Cvar_SetFloat("skill", 2.0f);

	Run("save one");
	ASSERT_TRUE(Exists(Sav("one"))) << Printed();
	EXPECT_FALSE(Exists("vudud/save/one.tmp"));

	// What was saved is changed again before the load, so the values checked below can come only
	// from the save.
	crate->v.origin[0] = 60.0f;
	svgame.globals->serverflags = 0.0f;
	Cvar_SetFloat("skill", 1.0f);
	std::string log = Run("load one");
	Recapture();
	ASSERT_EQ(sv.state, ss_active) << log;
	EXPECT_STREQ(sv.name, "saveroom");
	// Looked up again, since a pointer taken before the load need not belong to the crate in the
	// restored level.
	crate = Find("item_crate");
	ASSERT_TRUE(crate) << log;
	ExpectNear(crate->v.origin, 200.0f, 150.0f, "the crate where it was saved");
	edict_t *ball = Find("item_ball");
	ASSERT_TRUE(ball) << log;
	ExpectNear(ball->v.origin, 100.0f, 400.0f, "the ball");
	EXPECT_EQ(svgame.globals->serverflags, 5.0f);
	EXPECT_EQ(Cvar_VariableInteger("skill"), 2);

	// the level files came back from the save, and saving again works
	EXPECT_TRUE(Exists("vudud/save/saveroom.lv1"));
	// A save needs a spawned, living player, so the slot is filled again after the level start.
	PutPlayer();
	Run("save two");
	EXPECT_TRUE(Exists(Sav("two"))) << Printed();
}

TEST_F(SaveGameTest, NumberedQuickAndAutoSaves)
{
	ASSERT_TRUE(Start());
	mkdir("vudud/save", 0777);
	// Two numbers are taken, so the bare "save" must use the first free one, 002, and leave the
	// others as they are.
	WriteFile(Sav("save000"), "x");
	WriteFile(Sav("save001"), "x");
	Run("save");
	EXPECT_TRUE(Exists(Sav("save002"))) << Printed();
	EXPECT_EQ(ReadFile(Sav("save000")), "x");

	Run("save quick");
	ASSERT_TRUE(Exists(Sav("quick"))) << Printed();
	EXPECT_FALSE(Exists(Sav("quick01")));
	const std::string first = ReadFile(Sav("quick"));
	sv.time += 61.0;   // another comment, so the generations differ
	Run("save QUICK"); // any case is the quick save, on a lower-case path
	const std::string second = ReadFile(Sav("quick"));
	EXPECT_EQ(ReadFile(Sav("quick01")), first);
	EXPECT_FALSE(Exists(Sav("QUICK")));
	sv.time += 61.0;
	Run("save quick");
	EXPECT_EQ(ReadFile(Sav("quick01")), second) << "the second replaces the first generation";
	EXPECT_FALSE(Exists(Sav("quick02")));

	// a named save tells the player; the autosave does not
	sv_client_t *cl = PutPlayer();
	Run("autosave");
	EXPECT_TRUE(Exists(Sav("autosave"))) << Printed();
	// The buffer is binary and may hold zero bytes, so it is copied by length and not as a C
	// string.
	std::string sent((const char *)cl->netchan.message.pData, (size_t)BF_GetNumBytesWritten(&cl->netchan.message));
	EXPECT_EQ(sent.find("GAMESAVED"), std::string::npos);
	Run("autosave");
	EXPECT_TRUE(Exists(Sav("autosave01")));
	Run("save named");
	sent.assign((const char *)cl->netchan.message.pData, (size_t)BF_GetNumBytesWritten(&cl->netchan.message));
	EXPECT_NE(sent.find("GAMESAVED"), std::string::npos);
}

TEST_F(SaveGameTest, ASaveThatCannotBeWrittenWholeLeavesTheOldOne)
{
	ASSERT_TRUE(Start());
	mkdir("vudud/save", 0777);
	WriteFile(Sav("kept"), "old");
	// A folder of that name stops the file from being opened for writing whoever runs the test,
	// which taking away permissions would not do for root.
	ASSERT_EQ(mkdir("vudud/save/kept.tmp", 0777), 0); // the temporary file cannot be created
	const std::string log = Run("save kept");
	EXPECT_NE(log.find("SV_SaveGame: kept was not saved"), std::string::npos) << log;
	EXPECT_EQ(ReadFile(Sav("kept")), "old");

	// a quick save that fails keeps its older generation where it was
	WriteFile(Sav("quick"), "older");
	// The move from quick to quick01 must wait until the new save is complete. Done earlier, a
	// failure here would leave no save under the quick name.
	ASSERT_EQ(mkdir("vudud/save/quick.tmp", 0777), 0);
	Run("save quick");
	EXPECT_EQ(ReadFile(Sav("quick")), "older");
	EXPECT_FALSE(Exists(Sav("quick01")));
}

TEST_F(SaveGameTest, SaveListTextAndNewestSave)
{
	ASSERT_TRUE(Start());
	sv.time = 125.0;
	Run("save quick");
	char comment[256];
	// The buffer holds several strings at fixed offsets: the title at 0, the date at 64, the time
	// of day at 80 and the level time at 96. In the first, 7 characters of "[quick]", 9 of title
	// and 47 spaces make 63.
	ASSERT_TRUE(SV_GetComment("save/quick.sav", comment)) << comment;
	EXPECT_EQ(std::string(comment), "[quick]Save room" + std::string(47, ' ')); // cut to 63
	EXPECT_GT(strlen(comment + 64), 5u) << "the date";
	EXPECT_EQ(strlen(comment + 80), 5u) << "the time";
	EXPECT_STREQ(comment + 96, " 02:05");

	std::string bytes = ReadFile(Sav("quick"));
	struct
	{
		int version;
		const char *want;
	} versions[] = { { 113, "Legacy <unsupported>" }, { 100, "<old version>" }, { 102, "<unknown version>" } };
	for (const auto &v : versions)
	{
		std::string patched = bytes;
		// The version follows the four-byte tag, so byte 4 is its lowest byte. The rest of the
		// file stays good, and the text must come from the version alone.
		patched[4] = (char)v.version;
		WriteFile(Sav("other"), patched);
		EXPECT_FALSE(SV_GetComment("save/other.sav", comment));
		EXPECT_STREQ(comment, v.want);
	}
	WriteFile(Sav("other"), "JUNKJUNK");
	EXPECT_FALSE(SV_GetComment("save/other.sav", comment));
	EXPECT_STREQ(comment, "<corrupted>");
	// A save that does not exist gives an empty text, unlike a damaged one, which gets a label.
	EXPECT_FALSE(SV_GetComment("save/none.sav", comment));
	EXPECT_STREQ(comment, "");

	// the newest by time; of two equal ones the first in the list
	WriteFile(Sav("older"), bytes);
	// The times are set by hand, because files written moments apart could share one. First quick
	// is newer than the other two; later the three are equal and "older" sorts first.
	struct utimbuf t = { 1000000, 1000000 };
	utime(Sav("older").c_str(), &t);
	utime(Sav("other").c_str(), &t);
	t.actime = t.modtime = 2000000;
	utime(Sav("quick").c_str(), &t);
	const char *latest = SV_GetLatestSave();
	ASSERT_TRUE(latest);
	EXPECT_STREQ(latest, "save/quick.sav");
	t.actime = t.modtime = 1000000;
	utime(Sav("quick").c_str(), &t);
	latest = SV_GetLatestSave();
	ASSERT_TRUE(latest);
	EXPECT_STREQ(latest, "save/older.sav");
}

TEST_F(SaveGameTest, CommandsCheckTheirArgumentsAndStayInsideTheSaveFolder)
{
	ASSERT_TRUE(Start());
	struct Row
	{
		const char *line;
		const char *printed;
	};
	const Row rows[] = {
		{ "save a b\n", "Usage: save <savename>\n" },
		{ "load\n", "Usage: load <savename>\n" },
		{ "load a b\n", "Usage: load <savename>\n" },
		{ "killsave\n", "Usage: killsave <name>\n" },
		{ "autosave now\n", "Usage: autosave\n" },
		{ "save ../escape\n", "is not a valid save name" },
		{ "load ../escape\n", "is not a valid save name" },
		{ "killsave ../escape\n", "is not a valid save name" },
		{ "load missing\n", "no saved game save/missing.sav" },
	};
	// This is where "save/../escape.sav" would end up, so a name that got through would overwrite,
	// load or delete this file.
	WriteFile("vudud/escape.sav", "keep");
	for (const Row &r : rows)
	{
		EXPECT_NE(Run(r.line).find(r.printed), std::string::npos) << r.line;
		EXPECT_EQ(sv.state, ss_active) << r.line;
	}
	EXPECT_EQ(ReadFile("vudud/escape.sav"), "keep");
	EXPECT_FALSE(Exists("vudud/save/escape.sav"));

	// killsave takes the save and its picture, whatever the case typed
	Run("save gone");
	ASSERT_TRUE(Exists(Sav("gone")));
	WriteFile("vudud/save/gone.bmp", "pic");
	Run("killsave GONE");
	EXPECT_FALSE(Exists(Sav("gone")));
	EXPECT_FALSE(Exists("vudud/save/gone.bmp"));
}

TEST_F(SaveGameTest, ReloadLoadsTheNewestSave)
{
	ASSERT_TRUE(Start());
	edict_t *crate = Find("item_crate");
	ASSERT_TRUE(crate);
	// Three positions tell the outcomes apart: 150 is the older save, 250 the newer, and 40 the
	// running level if nothing was loaded.
	crate->v.origin[0] = 150.0f;
	Run("save older");
	crate->v.origin[0] = 250.0f;
	Run("save newer");
	struct utimbuf t = { 1000000, 1000000 };
	utime(Sav("older").c_str(), &t);
	crate->v.origin[0] = 40.0f;
	// The state is active before and after, so the changed spawn count is what proves that a level
	// start took place.
	const int serial = svs.spawncount;
	const std::string log = Run("reload");
	Recapture();
	ASSERT_EQ(sv.state, ss_active) << log;
	EXPECT_NE(svs.spawncount, serial) << log;
	crate = Find("item_crate");
	ASSERT_TRUE(crate);
	EXPECT_NEAR(crate->v.origin[0], 250.0f, 0.5f) << "the newer save";
}

TEST_F(SaveGameTest, QuickCommandsEndTheirQueuedText)
{
	ASSERT_TRUE(Start());
	Run("savequick");             // runs up to its "wait"
	// If the queued command lacked its line end, these words would become further arguments, and
	// "save" refuses more than one.
	Cbuf_AddText("echo after\n"); // joined to "save quick" without the line end
	const std::string saved = Run("");
	EXPECT_TRUE(Exists(Sav("quick"))) << saved;
	EXPECT_NE(saved.find("after"), std::string::npos) << saved;

	Run("loadquick");
	Cbuf_AddText("echo after\n");
	Run("");
	// The load has ended the redirect, so the echo queued above cannot be looked for. A new
	// capture and another echo show that commands still run.
	Recapture();
	const std::string log = Run("echo done\n");
	EXPECT_EQ(sv.state, ss_active) << log;
	EXPECT_NE(log.find("done"), std::string::npos) << log;
}

TEST_F(SaveGameTest, EveryHostileSaveIsRefusedAndTheGameGoesOn)
{
	ASSERT_TRUE(Start());
	edict_t *crate = Find("item_crate");
	ASSERT_TRUE(crate);
	Run("save base");
	ASSERT_TRUE(Exists(Sav("base"))) << Printed();
	// Kept to compare after each refused load: the files of the running level must stay the same
	// byte for byte.
	const std::string level = ReadFile("vudud/save/saveroom.lv1");
	ASSERT_FALSE(level.empty());

	const char *source = getenv("ORVO_SOURCE_DIR");
	const std::string tool = std::string(source ? source : ".") + "/tests/tools/savgen.py";
	ASSERT_EQ(system(("python3 '" + tool + "' mutate vudud/save/base.sav mutations").c_str()), 0);
	DIR *dir = opendir("mutations");
	ASSERT_TRUE(dir);
	std::vector<std::string> names;
	while (struct dirent *d = readdir(dir))
		if (d->d_name[0] != '.')
			names.push_back(d->d_name);
	closedir(dir);
	// Without this an empty folder would let the loop below pass with nothing tested.
	ASSERT_GT(names.size(), 40u);

	const int serial = svs.spawncount;
	float where[3];
	VectorCopy(crate->v.origin, where);
	for (const std::string &name : names)
	{
		WriteFile(Sav("hostile"), ReadFile("mutations/" + name));
		const std::string log = Run("load hostile\n");
		EXPECT_NE(log.find("SV_LoadGame: save/hostile.sav"), std::string::npos) << name << ": " << log;
		EXPECT_EQ(sv.state, ss_active) << name;
		EXPECT_EQ(svs.spawncount, serial) << name << ": the running level was left";
		// The same pointer and not just a crate: a level started afresh from the save would not
		// count as the game going on. No new capture is needed in this loop, as a refused load
		// starts no level.
		EXPECT_EQ(Find("item_crate"), crate) << name;
		EXPECT_EQ(crate->v.origin[0], where[0]) << name;
		EXPECT_EQ(svs.clients[0].state, cs_spawned) << name;
		EXPECT_EQ(ReadFile("vudud/save/saveroom.lv1"), level) << name << ": the level files were touched";
		EXPECT_FALSE(Exists("vudud/escape.lv1")) << name;
	}
	// the unmutated save still loads
	const std::string log = Run("load base\n");
	EXPECT_EQ(sv.state, ss_active) << log;
	EXPECT_NE(svs.spawncount, serial) << log;
}

TEST_F(SaveGameTest, DamagedLevelFilesInsideASaveAreRefusedBeforeTheGameIsLeft)
{
	ASSERT_TRUE(Start());
	const char *source = getenv("ORVO_SOURCE_DIR");
	const std::string tool = std::string(source ? source : ".") + "/tests/tools/savgen.py";
	ASSERT_EQ(system(("python3 '" + tool + "' levels packed saveroom 8").c_str()), 0);
	mkdir("vudud/save", 0777);
	DIR *dir = opendir("packed");
	ASSERT_TRUE(dir);
	std::vector<std::string> refused; /* the client state files too: a level refused after the game was left would spawn afresh */
	while (struct dirent *d = readdir(dir))
	{
		const std::string name = d->d_name;
		if (name[0] != '.' && name != "valid.sav")
			refused.push_back(name);
	}
	closedir(dir);
	// Guards the loop below against a tool that wrote few files or none.
	ASSERT_GT(refused.size(), 30u);

	const int serial = svs.spawncount;
	for (const std::string &name : refused)
	{
		WriteFile(Sav("packed"), ReadFile("packed/" + name));
		const std::string log = Run("load packed\n");
		EXPECT_NE(log.find("SV_LoadGame: save/packed.sav"), std::string::npos) << name << ": " << log;
		EXPECT_EQ(svs.spawncount, serial) << name << ": the running level was left";
		EXPECT_EQ(sv.state, ss_active) << name;
	}
	for (const char *ext : { ".lv1", ".lv2", ".lv3" })
		EXPECT_FALSE(Exists(std::string("vudud/save/_chk/x") + ext)) << "the read-back copies are gone";
	WriteFile(Sav("packed"), ReadFile("packed/valid.sav"));
	// Read again just before the load, so this last check stands apart from the refusals above.
	const int before = svs.spawncount;
	const std::string log = Run("load packed\n");
	Recapture();
	EXPECT_EQ(sv.state, ss_active) << log;
	EXPECT_NE(svs.spawncount, before) << "the whole save loads: " << log;
	EXPECT_STREQ(sv.name, "saveroom");
}
