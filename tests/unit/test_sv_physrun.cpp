// Whole physics frames on a generated room crowded with bouncing boxes and
// walking monsters: the moves' walk over the area tree reads the solid rows
// when no collision hook asks about each pair, and must leave every edict
// exactly where the walk over the lists leaves it, frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_world.h"
#include "com_state.h"
#include "const.h"
#include "mathlib.h"
#include "level_support.h"

namespace {

/* what a frame leaves of one edict, compared bit for bit */
struct Snapshot
{
	float origin[3], velocity[3];
	int flags;
	int ground; /* the number of groundentity, -1 for none */
};

bool operator==(const Snapshot &a, const Snapshot &b)
{
	return memcmp(a.origin, b.origin, sizeof(a.origin)) == 0 && memcmp(a.velocity, b.velocity, sizeof(a.velocity)) == 0 &&
		a.flags == b.flags && a.ground == b.ground;
}

std::string Describe(const Snapshot &s)
{
	char text[256];
	snprintf(text, sizeof(text), "origin %.9g %.9g %.9g velocity %.9g %.9g %.9g flags %#x ground %d", s.origin[0], s.origin[1],
		s.origin[2], s.velocity[0], s.velocity[1], s.velocity[2], (unsigned)s.flags, s.ground);
	return text;
}

int AgreeAlways(edict_t *, edict_t *)
{
	return 1;
}

/* an 8 x 8 room of 64-unit cells with a raised block in one corner */
std::string Room()
{
	std::string cells;
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 8; x++)
			for (int z = 0; z < 3; z++)
				if (!(x < 2 && y < 2 && z == 0))
					cells += (cells.empty() ? "" : ", ") + std::string("[") + std::to_string(x) + ", " + std::to_string(y) + ", " +
						std::to_string(z) + "]";
	return "{\"cell_size\": 64, \"cells\": [" + cells +
		"], \"entities\": [{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_deathmatch\", \"origin\": \"300 300 40\"}]}";
}

class PhysRunTest : public LevelFixture
{
  protected:
	/* a fixed crowd: boxes thrown in every direction and monsters walking off, close enough to meet */
	void Crowd(int count)
	{
		unsigned seed = 7;
		auto next = [&seed](int range) {
			seed = seed * 1103515245u + 12345u;
			return (int)((seed >> 16) % (unsigned)range);
		};
		for (int i = 0; i < count; i++)
		{
			const float x = 150.0f + 24.0f * (float)(i % 14), y = 150.0f + 24.0f * (float)(i / 14);
			if (i % 3)
			{
				const vec3_t org = { x, y, 24.0f + (float)next(120) }, mins = { -3, -3, -3 }, maxs = { 3, 3, 3 };
				edict_t *e = Spawn(org, mins, maxs, 0);
				e->v.movetype = MOVETYPE_BOUNCE;
				e->v.solid = SOLID_BBOX;
				e->v.velocity[0] = (float)(next(600) - 300);
				e->v.velocity[1] = (float)(next(600) - 300);
				e->v.velocity[2] = (float)(next(400) - 200);
				SV_LinkEdict(e, false);
			}
			else
			{
				const vec3_t org = { x, y, 16.5f }, mins = { -8, -8, -16 }, maxs = { 8, 8, 16 };
				edict_t *e = Spawn(org, mins, maxs, ENTFLAG_MONSTER | ENTFLAG_ON_GROUND);
				e->v.groundentity = svgame.edicts;
				e->v.health = 100.0f;
				e->v.velocity[0] = (float)(next(400) - 200);
				e->v.velocity[1] = (float)(next(400) - 200);
			}
		}
	}

	/* the level run for the frames, with or without the rows in the walk */
	std::vector<std::vector<Snapshot>> Run(bool rows, int frames)
	{
		std::vector<std::vector<Snapshot>> run;
		if (!StartLevel("crowd", Room()))
			return run;
		svgame.dllFuncs2.pfnShouldCollide = rows ? NULL : AgreeAlways;
		Crowd(150);
		com.frametime = 0.05;
		for (int f = 0; f < frames; f++)
		{
			SV_Physics();
			sv.time += com.frametime;
			std::vector<Snapshot> frame;
			for (int i = 1; i < svgame.numEntities; i++)
			{
				const edict_t *e = EDICT_NUM(i);
				Snapshot s;
				VectorCopy(e->v.origin, s.origin);
				VectorCopy(e->v.velocity, s.velocity);
				s.flags = e->v.flags;
				s.ground = e->v.groundentity ? (int)(e->v.groundentity - svgame.edicts) : -1;
				frame.push_back(s);
			}
			run.push_back(frame);
		}
		if (rows)
		{
			EXPECT_NE(SV_SolidRows(), nullptr) << "the rows were off: the lists were walked both times";
		}
		return run;
	}
};

} // namespace

TEST_F(PhysRunTest, EveryEdictEndsEachFrameWhereTheListWalkLeavesIt)
{
	const int kFrames = 240;
	const std::vector<std::vector<Snapshot>> plain = Run(false, kFrames);
	const std::vector<std::vector<Snapshot>> fast = Run(true, kFrames);
	ASSERT_EQ(plain.size(), (size_t)kFrames);
	ASSERT_EQ(fast.size(), (size_t)kFrames);

	int landed = 0, hit_another = 0;
	for (int f = 0; f < kFrames; f++)
	{
		ASSERT_EQ(plain[f].size(), fast[f].size()) << "frame " << f;
		for (size_t i = 0; i < plain[f].size(); i++)
			ASSERT_TRUE(plain[f][i] == fast[f][i]) << "frame " << f << ", edict " << i + 1 << ": the list walk gives "
												   << Describe(plain[f][i]) << ", the rows give " << Describe(fast[f][i]);
	}
	/* the crowd really met: objects came to rest on the floor and on one another */
	for (const Snapshot &s : plain.back())
	{
		landed += s.ground == 0;
		hit_another += s.ground > 0;
	}
	EXPECT_GT(landed, 10);
	EXPECT_GT(hit_another, 0);
}
