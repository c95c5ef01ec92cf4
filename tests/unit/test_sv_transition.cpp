// Level transitions between two generated rooms that share a landmark: the
// sample game's trigger sends the player on, a crate near the landmark
// travels with its offset and comes back, the first level returns with its
// own state and without what left it, a level without the way back is
// refused before anything travels, and the connection-list look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "server.h"
#include "sv_game.h"
#include "sv_transition.h"
#include "com_state.h"
#include "crtlib.h"
#include "cmd.h"
#include "const.h"
#include "mathlib.h"
#include "level_support.h"

namespace {

/* a 4 x 4 x 2 room of 128-unit cells: a landmark "lm" at lm, a trigger "*1"
   in a corner that leads to next through "lm", a start, and extra entities */
std::string Level(const char *lm, const char *next, const std::string &extra = "")
{
	std::string cells;
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 4; x++)
				cells += (cells.empty() ? "" : ", ") + std::string("[") + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
	return "{\"cells\": [" + cells + "], \"submodels\": [[[448, 448, 0], [512, 512, 64]]], \"entities\": [" +
		"{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_start\", \"origin\": \"64 64 37\"}, " +
		"{\"classname\": \"info_landmark\", \"targetname\": \"lm\", \"origin\": \"" + lm + "\"}, " +
		"{\"classname\": \"trigger_changelevel\", \"model\": \"*1\", \"map\": \"" + next + "\", \"landmark\": \"lm\"}" + extra + "]}";
}

std::string ReadFile(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

int Count(const char *classname)
{
	int n = 0;
	for (int i = 1; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free && !strcmp(SV_ClassName(svgame.edicts + i), classname))
			n++;
	return n;
}

edict_t *Find(const char *classname)
{
	edict_t *e = SV_FindEntityByString(NULL, "classname", classname);
	return e == svgame.edicts ? NULL : e;
}

class TransitionTest : public LevelFixture
{
  protected:
	/* the player on edict 1 touches the level's trigger, and the queued change runs */
	std::string TouchTrigger()
	{
		edict_t *player = svgame.edicts + 1;
		player->free = false;
		player->v.flags |= ENTFLAG_CLIENT;
		edict_t *trigger = Find("trigger_changelevel");
		if (!trigger)
			return "no trigger";
		com.realtime += 10.0; /* past the library's change guard */
		svgame.dllFuncs.pfnTouch(trigger, player);
		std::string log = Run("");
		capture.reset(); /* a level start ends the redirect the capture rides on */
		capture.reset(new PrintCapture());
		return log;
	}
};

/* the change as the command runs it, with its recoverable error caught */
void ChangeToC()
{
	SV_ChangeLevel(true, "lvc", "lm");
}

void MergeFromA()
{
	SV_LoadAdjacentEnts("lva", "lm");
}

} // namespace

TEST(SvTransitionTable, ConnectionLookUps)
{
	static SAVERESTOREDATA rec;
	memset(&rec, 0, sizeof(rec));
	const struct
	{
		const char *map, *landmark;
		float x;
	} links[] = { { "lva", "one", 1 }, { "lvb", "two", 2 }, { "lva", "three", 3 } };
	for (int i = 0; i < 3; i++)
	{
		Q_strncpy(rec.levelList[i].mapName, links[i].map, sizeof(rec.levelList[i].mapName));
		Q_strncpy(rec.levelList[i].landmarkName, links[i].landmark, sizeof(rec.levelList[i].landmarkName));
		rec.levelList[i].vecLandmarkOrigin[0] = links[i].x;
	}
	rec.connectionCount = 3;

	const struct
	{
		const char *map;
		int index, want;
	} entries[] = { { "lva", -1, 0 }, { "lva", 0, 2 }, { "lva", 2, -1 }, { "lvb", -1, 1 }, { "LVA", -1, -1 }, { "lvc", -1, -1 } };
	for (const auto &e : entries)
		EXPECT_EQ(EntryInTable(&rec, e.map, e.index), e.want) << e.map << " after " << e.index;

	vec3_t origin;
	const struct
	{
		const char *landmark;
		float x;
	} marks[] = { { "one", 1 }, { "three", 3 }, { "TWO", 0 }, { "none", 0 } };
	for (const auto &m : marks)
	{
		LandmarkOrigin(&rec, origin, m.landmark);
		EXPECT_EQ(origin[0], m.x) << m.landmark;
	}

	// a count from a file beyond the list reads no further than the list
	rec.connectionCount = 1000;
	EXPECT_EQ(EntryInTable(&rec, "lvc", -1), -1);
	rec.connectionCount = -4;
	EXPECT_EQ(EntryInTable(&rec, "lva", -1), -1);
}

TEST_F(TransitionTest, TravellerCrossesWithTheLandmarkOffsetAndComesBack)
{
	ASSERT_TRUE(StartLevel("lvb", Level("320 320 40", "lva")));
	ASSERT_TRUE(StartLevel("lva", Level("192 192 40", "lvb", ", {\"classname\": \"item_crate\", \"origin\": \"224 192 8\"}, {\"classname\": \"item_ball\", \"origin\": \"448 100 4\"}")));
	edict_t *ball = Find("item_ball");
	ASSERT_TRUE(ball);
	ball->v.origin[1] = 140.0f; /* state of the first level that must come back */

	std::string log = TouchTrigger();
	ASSERT_EQ(sv.state, ss_active) << log;
	ASSERT_STREQ(sv.name, "lvb") << log;
	EXPECT_EQ(Count("item_ball"), 0) << "the ball is far from the landmark";
	ASSERT_EQ(Count("item_crate"), 1) << log;
	edict_t *crate = Find("item_crate");
	EXPECT_NEAR(crate->v.origin[0], 224.0f + 128.0f, 0.5f);
	EXPECT_NEAR(crate->v.origin[1], 192.0f + 128.0f, 0.5f);
	const std::string patch = ReadFile("vudud/save/lva.lv3");
	ASSERT_GE(patch.size(), 8u) << "the crate's row left the first level";

	crate->v.origin[0] = 300.0f; /* moved in the second level: it comes back from here */
	crate->v.origin[1] = 280.0f;
	SV_LinkEdict(crate, false);
	log = TouchTrigger();
	ASSERT_STREQ(sv.name, "lva") << log;
	ASSERT_EQ(Count("item_crate"), 1) << "restored without the crate that left, merged with the one that came back\n"
									  << log;
	crate = Find("item_crate");
	EXPECT_NEAR(crate->v.origin[0], 300.0f - 128.0f, 0.5f);
	EXPECT_NEAR(crate->v.origin[1], 280.0f - 128.0f, 0.5f);
	ball = Find("item_ball");
	ASSERT_TRUE(ball) << log;
	EXPECT_NEAR(ball->v.origin[1], 140.0f, 0.5f) << "the first level came back with its own state";
}

TEST_F(TransitionTest, NoWayBackLosesNoTraveller)
{
	ASSERT_TRUE(StartLevel("lvc", Level("320 320 40", "elsewhere")));
	ASSERT_TRUE(StartLevel("lva", Level("192 192 40", "lvc", ", {\"classname\": \"item_crate\", \"origin\": \"224 192 8\"}")));
	EXPECT_TRUE(LevelRaisesHostError(ChangeToC));
	EXPECT_EQ(Count("item_crate"), 0) << "nothing merged into the refused level";
	const std::string patch = ReadFile("vudud/save/lva.lv3");
	EXPECT_TRUE(patch.empty() || patch == std::string(4, '\0')) << "no row of the first level was given away";

	capture.reset(); /* the level change ended the redirect the capture rides on */
	capture.reset(new PrintCapture());
	EXPECT_TRUE(LevelRaisesHostError(MergeFromA));
	const std::string log = Printed();
	EXPECT_NE(log.find("Level transition ERROR\nCan't find connection to lva from lvc"), std::string::npos) << log;
}

TEST_F(TransitionTest, GlobalEntitiesAndSolidChecks)
{
	ASSERT_TRUE(StartLevel("lva", Level("192 192 40", "lvb", ", {\"classname\": \"item_crate\", \"origin\": \"224 192 8\", \"globalname\": \"g1\"}")));
	edict_t *crate = Find("item_crate");
	ASSERT_TRUE(crate);
	const string_t crateClass = SV_AllocString("item_crate"), ballClass = SV_AllocString("item_ball");
	EXPECT_EQ(SV_FindGlobalEntity(crateClass, SV_AllocString("g1")), crate);
	Printed();
	EXPECT_EQ(SV_FindGlobalEntity(ballClass, SV_AllocString("g1")), (edict_t *)NULL);
	EXPECT_NE(Printed().find("Global entity found g1, wrong class item_crate"), std::string::npos);
	EXPECT_EQ(SV_FindGlobalEntity(crateClass, SV_AllocString("g2")), (edict_t *)NULL);

	const struct
	{
		const char *what;
		float centre[3];
		bool follows;
		bool solid;
	} rows[] = {
		{ "inside the room", { 224, 192, 8 }, false, false },
		{ "below the floor", { 224, 192, -64 }, false, true },
		{ "below the floor, following a player", { 224, 192, -64 }, true, false },
	};
	edict_t *player = svgame.edicts + 1;
	player->free = false;
	player->v.flags |= ENTFLAG_CLIENT;
	for (const auto &r : rows)
	{
		for (int i = 0; i < 3; i++)
		{
			crate->v.absmin[i] = r.centre[i] - 8.0f;
			crate->v.absmax[i] = r.centre[i] + 8.0f;
		}
		crate->v.aiment = r.follows ? player : NULL;
		EXPECT_EQ(EntityInSolid(crate) != 0, r.solid) << r.what;
	}
}
