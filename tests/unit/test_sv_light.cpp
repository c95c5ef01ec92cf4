// Light styles and entity light: patterns stepping over time, what a style
// change sends, the style-number rules of the two slots, entity light from
// a small hand-made lightmap (exact samples, a block past the lump) and from
// generated maps lit in one to four styles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "server.h"
#include "sv_game.h"
#include "model.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "protocol.h"
#include "console_fixture.h"
#include "level_support.h"

namespace {

class LightStyleTest : public ConsoleTest
{
  protected:
	void SetUp() override
	{
		ConsoleTest::SetUp();
		memset(&sv, 0, sizeof(sv));
		BF_InitExt(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf), -1);
		sv_lighting_modulate = Cvar_Get("r_lighting_modulate", "0.6", CVAR_ARCHIVE, "lightstyles modulate scale");
		com.frametime = 0.0;
	}
	void TearDown() override
	{
		sv_lighting_modulate = NULL;
		memset(&sv, 0, sizeof(sv));
		ConsoleTest::TearDown();
	}
};

/* the value of style 0 after it was set and its clock ran for the given time */
float ValueAfter(const char *pattern, float start, double elapsed)
{
	SV_SetLightStyle(0, pattern, start);
	com.frametime = elapsed;
	SV_RunLightStyles();
	return sv.lightstyles[0].value;
}

} // namespace

TEST_F(LightStyleTest, PatternsStepAtTenLettersASecond)
{
	const float m = 0.6f;
	struct Row
	{
		const char *pattern;
		float start;
		double elapsed;
		float want;
	};
	const Row rows[] = {
		{ "m", 0.0f, 0.0, 1.0f * m },
		{ "", 0.0f, 0.0, m },   // no letters: exactly the modulate value
		{ NULL, 0.0f, 0.0, m }, // a cleared style likewise
		{ "az", 0.0f, 0.05, 0.0f },
		{ "az", 0.0f, 0.15, 25.0f / 12.0f * m },
		{ "az", 0.0f, 0.25, 0.0f },
		{ "abc", 0.0f, 0.25, 2.0f / 12.0f * m },  // letter 2
		{ "abc", 0.25f, 0.0, 2.0f / 12.0f * m },  // the start time is where the clock begins
		{ "abc", 0.0f, 0.35, 0.0f },              // round again
		{ "abc", -0.25f, 0.0, 1.0f / 12.0f * m }, // a clock before zero counts back: -2 is letter 1
		{ "A", 0.0f, 0.0, 0.0f },                 // below 'a' is never negative
		{ "~", 0.0f, 0.0, 25.0f / 12.0f * m },    // above 'z' is held to 'z'
		{ "\xff", 0.0f, 0.0, 25.0f / 12.0f * m }, // a high byte is not a negative letter
	};
	for (const Row &r : rows)
		EXPECT_FLOAT_EQ(ValueAfter(r.pattern, r.start, r.elapsed), r.want)
			<< (r.pattern ? r.pattern : "(null)") << " from " << r.start << " after " << r.elapsed;

	Cvar_Set("r_lighting_modulate", "1");
	EXPECT_FLOAT_EQ(ValueAfter("y", 0.0f, 0.0), 2.0f);
}

TEST_F(LightStyleTest, LongPatternsKeep255LettersAndClearingKeepsTheText)
{
	const std::string letters(300, 'q');
	SV_SetLightStyle(7, letters.c_str(), 0.0f);
	EXPECT_EQ(sv.lightstyles[7].length, 255);
	EXPECT_EQ(std::string(sv.lightstyles[7].pattern), letters.substr(0, 255));
	EXPECT_FLOAT_EQ(sv.lightstyles[7].map[254], 16.0f);

	SV_SetLightStyle(7, NULL, 2.0f);
	EXPECT_EQ(sv.lightstyles[7].length, 0);
	EXPECT_FLOAT_EQ(sv.lightstyles[7].time, 2.0f);
	EXPECT_STREQ(SV_GetLightStyle(7), letters.substr(0, 255).c_str()); // the sign-on lists still name it
}

TEST_F(LightStyleTest, ChangesAreSentOnlyWhileTheLevelRuns)
{
	sv.state = ss_loading;
	SV_SetLightStyle(3, "mmnn", 0.0f);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.reliable_datagram), 0);

	sv.state = ss_active;
	SV_SetLightStyle(3, "abc", 1.5f);
	const byte *out = sv.reliable_datagram_buf;
	ASSERT_EQ(BF_GetNumBytesWritten(&sv.reliable_datagram), 1 + 1 + 4 + 4);
	EXPECT_EQ(out[0], svc_lightstyle);
	EXPECT_EQ(out[1], 3);
	EXPECT_STREQ((const char *)out + 2, "abc");
	float time;
	memcpy(&time, out + 6, sizeof(time));
	EXPECT_FLOAT_EQ(time, 1.5f);
}

TEST_F(LightStyleTest, StyleNumbersOfTheSlots)
{
	SV_SetLightStyle(0, "zero", 0.0f);
	EXPECT_STREQ(SV_GetLightStyle(-3), "zero"); // a negative style reads style 0
	EXPECT_STREQ(SV_GetLightStyle(255), "");

	pfnLightStyle(-5, "moved");
	EXPECT_STREQ(sv.lightstyles[0].pattern, "moved");
	EXPECT_FLOAT_EQ(sv.lightstyles[0].time, 0.0f);

	struct Row
	{
		void (*fn)(void);
		const char *message;
	};
	const Row rows[] = {
		{ [] { SV_GetLightStyle(256); }, "SV_GetLightStyle: style: 256 >= 256" },
		{ [] { pfnLightStyle(300, "x"); }, "SV_LightStyle: style: 300 >= 256" },
	};
	for (const Row &r : rows)
	{
		Printed();
		EXPECT_TRUE(LevelRaisesHostError(r.fn)) << r.message;
		EXPECT_NE(Printed().find(r.message), std::string::npos) << r.message;
	}
}

namespace {

/*
 * One node splitting at z = 0 with one floor face lit by the given styles:
 * s and t run along x and y from 0, extents 32 (3 x 3 samples per style).
 * samples holds `stored` colours; the lump claims `lumpsamples` of them.
 */
struct TinyWorld
{
	model_t model;
	mnode_t node;
	mleaf_t empty, solid;
	mplane_t plane;
	msurface_t surf;
	mtexinfo_t tex;
	color24 samples[64];
};

TinyWorld tiny;

void BuildTinyWorld(const int *styles, int nstyles, int lumpsamples)
{
	memset(&tiny, 0, sizeof(tiny));
	memset(&world, 0, sizeof(world));
	tiny.plane.normal[2] = 1.0f;
	tiny.plane.type = 2;
	tiny.empty.contents = -1;
	tiny.solid.contents = -2;
	tiny.node.plane = &tiny.plane;
	tiny.node.children[0] = (mnode_t *)&tiny.empty;
	tiny.node.children[1] = (mnode_t *)&tiny.solid;
	tiny.node.numsurfaces = 1;
	tiny.tex.vecs[0][0] = 1.0f;
	tiny.tex.vecs[1][1] = 1.0f;
	tiny.surf.texinfo = &tiny.tex;
	tiny.surf.extents[0] = tiny.surf.extents[1] = 32;
	memset(tiny.surf.styles, 255, sizeof(tiny.surf.styles));
	for (int i = 0; i < nstyles; i++)
		tiny.surf.styles[i] = (byte)styles[i];
	tiny.surf.samples = tiny.samples;
	tiny.model.nodes = &tiny.node;
	tiny.model.surfaces = &tiny.surf;
	tiny.model.numsurfaces = 1;
	tiny.model.lightdata = tiny.samples;
	world.version = 30;
	world.lm_sample_size = 16;
	world.litdatasize = lumpsamples * 3;
	world.size[2] = 100.0f;
	sv.worldmodel = &tiny.model;
}

void Fill(int first, int count, byte r, byte g, byte b)
{
	for (int i = first; i < first + count; i++)
		tiny.samples[i] = { r, g, b };
}

class EntityLightTest : public LightStyleTest
{
  protected:
	edict_t ent;
	void SetUp() override
	{
		LightStyleTest::SetUp();
		memset(&ent, 0, sizeof(ent));
		for (int i = 0; i < MAX_LIGHTSTYLES; i++)
			SV_SetLightStyle(i, "m", 0.0f);
		SV_RunLightStyles(); // every style at 0.6
	}
	void TearDown() override
	{
		memset(&world, 0, sizeof(world));
		LightStyleTest::TearDown();
	}
};

} // namespace

TEST_F(EntityLightTest, TheSampleUnderTheEntityScaledByItsStyles)
{
	const int one[] = { 0 };
	BuildTinyWorld(one, 1, 9);
	Fill(0, 9, 100, 50, 30);
	VectorSet(ent.v.origin, 8.0f, 8.0f, 10.0f);
	EXPECT_EQ(SV_LightForEntity(&ent), 36); // (60 + 30 + 18) / 3

	// the sample at (s / 16, t / 16) of the 3 x 3 grid
	Fill(4, 1, 200, 200, 200);
	VectorSet(ent.v.origin, 20.0f, 24.0f, 10.0f);
	EXPECT_EQ(SV_LightForEntity(&ent), 120);

	// a second style adds its own block, nine samples further
	const int two[] = { 0, 5 };
	BuildTinyWorld(two, 2, 18);
	Fill(0, 9, 100, 50, 30);
	Fill(9, 9, 30, 30, 30);
	SV_SetLightStyle(5, "y", 0.0f); // 24 / 12 x 0.6 = 1.2
	SV_RunLightStyles();
	VectorSet(ent.v.origin, 8.0f, 8.0f, 10.0f);
	EXPECT_EQ(SV_LightForEntity(&ent), 36 + 36);
}

TEST_F(EntityLightTest, AStyleBlockPastTheLightLumpIsNotRead)
{
	const int two[] = { 0, 1 };
	BuildTinyWorld(two, 2, 9); // the lump ends after the first block
	Fill(0, 9, 100, 50, 30);
	Fill(9, 9, 255, 255, 255); // what lies behind it must not count
	VectorSet(ent.v.origin, 8.0f, 8.0f, 10.0f);
	EXPECT_EQ(SV_LightForEntity(&ent), 36);
}

TEST_F(EntityLightTest, WhatEntitiesGetWithoutASample)
{
	const int one[] = { 0 };
	BuildTinyWorld(one, 1, 9);
	Fill(0, 9, 100, 50, 30);

	struct Row
	{
		const char *what;
		float z;
		unsigned effects, flags;
		int light_level;
		int want;
	};
	const Row rows[] = {
		{ "below the floor, looking down: no surface on the way", -10.0f, 0, 0, 0, 1 },
		{ "below the floor, inverted: the segment rises through it", -10.0f, EFFECT_INVLIGHT, 0, 0, 36 },
		{ "above, inverted: nothing above", 10.0f, EFFECT_INVLIGHT, 0, 0, 1 },
		{ "full bright", 10.0f, EFFECT_FULLBRIGHT, 0, 0, 255 },
		{ "a client keeps its own level", 10.0f, 0, ENTFLAG_CLIENT, 77, 77 },
		{ "a client's level is held to 255", 10.0f, 0, ENTFLAG_CLIENT, 300, 255 },
		{ "and never below 0", 10.0f, 0, ENTFLAG_CLIENT, -4, 0 },
	};
	for (const Row &r : rows)
	{
		memset(&ent, 0, sizeof(ent));
		VectorSet(ent.v.origin, 8.0f, 8.0f, r.z);
		ent.v.effects = (int)r.effects;
		ent.v.flags = (int)r.flags;
		ent.v.light_level = r.light_level;
		EXPECT_EQ(SV_LightForEntity(&ent), r.want) << r.what;
	}

	EXPECT_EQ(SV_LightForEntity(NULL), 0);

	// a bright sample in a brightened style stops at 255
	Fill(0, 9, 255, 255, 255);
	SV_SetLightStyle(0, "z", 0.0f);
	SV_RunLightStyles();
	VectorSet(ent.v.origin, 8.0f, 8.0f, 10.0f);
	ent.v.flags = 0;
	EXPECT_EQ(SV_LightForEntity(&ent), 255);

	tiny.model.lightdata = NULL; // a world without light
	EXPECT_EQ(SV_LightForEntity(&ent), 255);
	sv.worldmodel = NULL;
}

namespace {

class MapLightTest : public LevelFixture
{
};

/* the floor face under (x, y) at height z of the loaded world */
int FloorFace(float x, float y, float z)
{
	const model_t *m = sv.worldmodel;
	const mextrasurf_t *info = (const mextrasurf_t *)m->cache.data;
	for (int i = 0; i < m->numsurfaces; i++)
	{
		const mextrasurf_t *e = &info[i];
		if (e->mins[2] == z && e->maxs[2] == z && e->mins[0] <= x && x <= e->maxs[0] && e->mins[1] <= y && y <= e->maxs[1])
			return i;
	}
	return -1;
}

} // namespace

TEST_F(MapLightTest, GeneratedMapsLitInOneToFourStyles)
{
	struct Row
	{
		const char *styles;
		int version;
		const char *patterns[4];
	};
	const Row rows[] = {
		{ "[0]", 30, { "m" } },
		{ "[0, 2]", 30, { "m", "a" } },
		{ "[1, 0, 7]", 29, { "g", "m", "z" } },
		{ "[0, 1, 2, 3]", 30, { "m", "c", "p", "b" } },
	};
	for (const Row &r : rows)
	{
		const std::string json = std::string("{\"cells\": [[0, 0, 0], [1, 0, 0]], \"version\": ") + std::to_string(r.version) + ", \"lighting\": " + r.styles + ", \"entities\": [{\"classname\": \"worldspawn\"}, {\"classname\": \"info_player_deathmatch\", \"origin\": \"64 64 36\"}]}";
		ASSERT_TRUE(StartLevel("lit", json)) << r.styles << Printed();

		// the styles of the faces, set and advanced as the library and the frame would
		int styles[4], n = 0;
		for (const char *p = r.styles; *p; p++)
			if (*p >= '0' && *p <= '9')
				styles[n++] = *p - '0';
		for (int i = 0; i < n; i++)
			SV_SetLightStyle(styles[i], r.patterns[i], 0.0f);
		com.frametime = 0.0;
		SV_RunLightStyles();

		const int face = FloorFace(192.0f, 64.0f, 0.0f);
		ASSERT_GE(face, 0) << r.styles;
		// the generator's sample: grey 16 + 32 x slot + face % 8, RGB (v, v ^ 0x55, 255 - v)
		double sum = 0.0;
		for (int slot = 0; slot < n; slot++)
		{
			const int v = (16 + 32 * slot + face % 8) & 0xff;
			const double rgb = r.version == 30 ? v + (v ^ 0x55) + (255 - v) : 3.0 * v;
			sum += rgb * sv.lightstyles[styles[slot]].value;
		}
		const int want = std::min(255, (int)(sum / 3.0));

		edict_t *ent = SV_AllocEdict();
		VectorSet(ent->v.origin, 192.0f, 64.0f, 40.0f);
		EXPECT_EQ(SV_LightForEntity(ent), want) << r.styles << " face " << face;
		EXPECT_EQ(pfnGetEntityIllum(ent), want) << r.styles;

		SV_FreeEdict(ent);
		EXPECT_EQ(pfnGetEntityIllum(ent), 0); // freed
		EXPECT_NE(Printed().find("SV_GetEntityIllum: invalid entity freed"), std::string::npos);
	}
}

TEST_F(MapLightTest, AnUnlitMapLightsEverythingFully)
{
	ASSERT_TRUE(StartLevel("dark",
		"{\"cells\": [[0, 0, 0]], \"entities\": [{\"classname\": \"worldspawn\"}, "
		"{\"classname\": \"info_player_deathmatch\", \"origin\": \"64 64 36\"}]}"))
		<< Printed();
	edict_t *ent = SV_AllocEdict();
	VectorSet(ent->v.origin, 64.0f, 64.0f, 40.0f);
	EXPECT_EQ(SV_LightForEntity(ent), 255);
}
