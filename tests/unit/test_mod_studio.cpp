/*
 * test_mod_studio.cpp - studio models on the server: the loader's refusals and
 * what it fills in, bone setup against poses computed here from the writer's
 * inputs (frames, controllers, 2- and 4-way blends, motion, chains, sequence
 * groups), hitbox hulls with hitgroups, shield and cache, attachments, bone
 * positions, file bounds and the blending handshake. Models are written by
 * tests/tools/studiogen.py from small descriptions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host_error_support.h"
#include "com_state.h"
#include "cvar.h"
#include "edict.h"
#include "filesystem.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "mod_studio.h"
#include "model.h"
#include "pm_trace.h"
#include "system.h"
#include "console_fixture.h"
#include "filesystem_support.h"

namespace {
// An embedded quote ends the quoted part, adds an escaped quote and opens a new part, so it's
// becomes 'it'\''s'. Gen builds a shell command from paths, and without this a space or quote in
// one would split or break the command.
std::string ShellQuote(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// Builds the value from single bytes, so it works at any alignment and on any host byte order. The
// tests use it to read header and record fields straight from a loaded image.
uint32_t Le32(const void *p)
{
	const byte *b = (const byte *)p;
	return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

// Nine significant digits are enough to carry any float through text and back, so a limit written
// into the JSON reaches the generator unchanged. Whole numbers come out bare: -90.0 gives "-90".
std::string Num(double v)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%.9g", v);
	return buf;
}

/* a channel of n frames, value i * step at frame i */
std::string Ramp(int n, int step)
{
	// Ramp(10, 10) yields [0,10,20,...,90]. The comma goes in front of all but the first value,
	// and n of 0 leaves an empty list.
	std::string s = "[";
	for (int i = 0; i < n; i++)
		s += (i ? "," : "") + std::to_string(i * step);
	return s + "]";
}

/* one bone's six channels: x and z-rotation given, the rest at rest */
std::string Channels(const std::string &x, const std::string &zr)
{
	// A bone's list has six places: the three movements first, then the three rotations. The x
	// movement is place 0 and the z rotation place 5.
	return "[" + x + ",null,null,null,null," + zr + "]";
}

// Common ground for the tests: a scratch game directory, the model system started afresh, and
// helpers that take a JSON description to a model file, a loaded model and a pose. Poses are not
// returned; they are left in the global studio_bones, where the Expect helpers read them, so a
// check must come before the next pose.
struct StudioTest : ConsoleTest
{
	FsStarted fs;
	FsScratchDir dir;
	uint32_t saved_features = 0;

	// The base fixture comes first because the later steps build on it. The scratch directory is
	// made a search path before any model is asked for by its "models/..." name.
	void SetUp() override
	{
		ConsoleTest::SetUp();
		Sys_SetStartupDeveloper(5);
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		mkdir((dir / "models").c_str(), 0755);
		// com is global and outlives the test. The old feature bits are kept for TearDown, and the
		// test starts from none because they change how poses are made, as the pitch test shows.
		saved_features = com.features;
		com.features = 0;
		Mod_Init();
		// Drops the setting variables that an earlier test may have handed over, then empties the
		// cache, so neither old settings nor old hulls reach this test.
		Mod_SetStudioServerVariables(NULL, NULL);
		Mod_ClearStudioCache();
	}

	// Undoes SetUp in reverse: the models go while the console fixture is still up.
	void TearDown() override
	{
		Mod_Shutdown();
		com.features = saved_features;
		ConsoleTest::TearDown();
	}

	/* writes models/<name> (and its group files) from a JSON description */
	void Gen(const std::string &name, const std::string &json)
	{
		// Without the environment variable the generator is looked for below the current
		// directory, so the tests then have to be run from the source root.
		const char *src = getenv("ORVO_SOURCE_DIR");
		std::string spec = dir / "spec.json";
		FsWriteBytes(spec, json);
		// The @ stands outside the quotes, and the shell joins it with the quoted path into a
		// single argument, @/path/spec.json. Passing the JSON in a file avoids quoting it and the
		// length limit of a command line.
		std::string cmd = "python3 " + ShellQuote(std::string(src ? src : ".") + "/tests/tools/studiogen.py") + " studio " + ShellQuote(dir / name) + " @" + ShellQuote(spec);
		// A fatal assertion leaves just this helper, not the test that called it. The test goes
		// on, so callers still have to check what they load.
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	}

	// With false as second argument a refused or missing file gives a null model, which the
	// refusal tests rely on.
	model_t *Load(const std::string &name) { return Mod_ForName(name.c_str(), false); }

	// EXPECT is used because ASSERT cannot return from a function that has a result. A null model
	// is therefore handed back, and the callers assert on it before using it.
	model_t *GenLoad(const std::string &name, const std::string &json)
	{
		Gen(name, json);
		model_t *m = Load(name);
		EXPECT_NE(m, nullptr) << name << ": " << Printed();
		return m;
	}

	// Static, so that PoseErrorModel can pose without a fixture object. Missing controller or
	// blend bytes are replaced by one shared block of zeros, four bytes long, which covers both
	// the four controllers and the two blends. Bone -1 poses the whole skeleton.
	static void Pose(model_t *m, float frame, int seq, const byte ctl[4] = nullptr, const byte blend[2] = nullptr,
		const vec3_t angles = vec3_origin, const vec3_t origin = vec3_origin, int bone = -1)
	{
		static const byte zero[4] = { 0, 0, 0, 0 };
		pBlendAPI->SV_StudioSetupBones(m, frame, seq, angles, origin, ctl ? ctl : zero, blend ? blend : zero, bone, nullptr);
	}
};

// The fourth column of a 3x4 bone matrix is the bone's position. The tolerance of 0.002 leaves
// room for float rounding at the largest positions used, around 3000, where neighbouring floats
// lie about 0.00024 apart.
void ExpectOrigin(int bone, double x, double y, double z, const std::string &row)
{
	EXPECT_NEAR(studio_bones[bone][0][3], x, 2e-3) << row << " bone " << bone << " x";
	EXPECT_NEAR(studio_bones[bone][1][3], y, 2e-3) << row << " bone " << bone << " y";
	EXPECT_NEAR(studio_bones[bone][2][3], z, 2e-3) << row << " bone " << bone << " z";
}

/*
 * The rig: root animated along x (10 units a frame) and about z (0.1 radian a
 * frame) over 10 frames, its child 10 units out along the root's x axis.
 * Sequence 0 plays once, 1 loops, 2 cancels the root's x movement.
 */
std::string Rig()
{
	// The nesting is blends, then bones, then channels. There is one blend with an entry for the
	// root alone, so the arm stays at its rest value of 10 along x. Both ramps are the same raw
	// numbers: the scales turn a raw 10 into 10 units for x, but into 10 * 0.01 = 0.1 radian for
	// the z rotation.
	std::string anim = "[[" + Channels(Ramp(10, 10), Ramp(10, 10)) + "]]";
	std::string seq = R"("numframes": 10, "blends": )" + anim;
	// The three sequences share the same frames and differ in one key, so a difference between
	// their poses can come from nothing but the loop flag or the motion type.
	return R"({"name": "rig.mdl",
		"bones": [{"name": "root", "parent": -1, "scale": [1, 1, 1, 1, 1, 0.01]},
		          {"name": "arm", "parent": 0, "value": [10, 0, 0, 0, 0, 0]}],
		"sequences": [{)" +
		seq + R"(}, {"flags": 1, )" + seq + R"(}, {"motiontype": 1, )" + seq + R"(}]})";
}

/* the rig at animation frame F: root at (10F, 0, 0) turned 0.1F, the arm 10 out along it */
void ExpectRigAt(double F, bool motionx, const std::string &row)
{
	// At F = 4.5 the turn is 0.45 radian and the root stands at x = 45, so the arm belongs at
	// about (54.005, 4.350, 0). With motionx the root stays at 0, but the turn remains.
	double theta = 0.1 * F;
	double rx = motionx ? 0.0 : 10.0 * F;
	ExpectOrigin(0, rx, 0, 0, row);
	ExpectOrigin(1, rx + 10 * cos(theta), 10 * sin(theta), 0, row);
	// The first column of the root's matrix is its x axis in model space. Checking it catches a
	// wrong rotation directly, not just through where the arm ends up.
	EXPECT_NEAR(studio_bones[0][0][0], cos(theta), 1e-4) << row;
	EXPECT_NEAR(studio_bones[0][1][0], sin(theta), 1e-4) << row;
}

// RaisesHostError is given a plain function without arguments, so the model and sequence to pose
// travel through these two globals. They must be set before each call.
model_t *error_model;
int error_sequence;


void PoseErrorModel(void)
{
	StudioTest::Pose(error_model, 0, error_sequence);
}
} // namespace

/* --- the loader ---------------------------------------------------------------- */

TEST_F(StudioTest, LoaderRefusesFilesOutsideTheirLengthOrTheEngineLimits)
{
	// The lists built here are one entry over their limit and otherwise valid, so the count is the
	// one thing left to refuse. Of the 129 bones, the first is a root and the other 128 hang from
	// it, which keeps the rule that a parent comes before its child.
	const std::string bone = R"({"parent": -1})";
	std::string bones129 = "[" + bone;
	for (int i = 1; i < 129; i++)
		bones129 += R"(,{"parent": 0})";
	bones129 += "]";
	std::string boxes129 = "[";
	for (int i = 0; i < 129; i++)
		boxes129 += std::string(i ? "," : "") + R"({"bone": 0})";
	boxes129 += "]";
	std::string ctls9 = "[";
	for (int i = 0; i < 9; i++)
		ctls9 += std::string(i ? "," : "") + R"({"bone": 0, "type": 1})";
	ctls9 += "]";
	std::string groups17 = "[";
	for (int i = 0; i < 17; i++)
		groups17 += std::string(i ? "," : "") + R"({"label": "g"})";
	groups17 += "]";

	// Each row breaks one rule and names the text that must be printed for it. A run is written as
	// [values stored, frames covered, values]. Two body parts of 65536 models would make
	// 4294967296 combinations, which no longer fits a signed 32-bit count.
	struct Row
	{
		const char *what;
		std::string json;
		const char *message;
	} rows[] = {
		{ "wrong version", R"({"version": 9})", "has wrong version number (9 should be 10)" },
		{ "length past the file", R"({"length": 100000})", "length 100000 outside the file" },
		{ "length below the header", R"({"length": 100})", "length 100 outside the file" },
		{ "cut short", R"({"bones": [{}], "truncate": 200})", "too short for a studio header" },
		{ "129 bones", R"({"bones": )" + bones129 + "}", "129 bones, at most 128" },
		{ "129 hitboxes", R"({"bones": [{}], "hitboxes": )" + boxes129 + "}", "129 hitboxes, at most 128" },
		{ "9 controllers", R"({"bones": [{}], "controllers": )" + ctls9 + "}", "9 bone controllers, at most 8" },
		{ "17 groups", R"({"seqgroups": )" + groups17 + "}", "17 sequence groups, at most 16" },
		{ "bones outside", R"({"bones": [{}], "header": {"boneindex": 100000}})", "1 bones at 100000 lie outside" },
		{ "negative count", R"({"header": {"numseq": -1}})", "-1 sequences" },
		{ "huge count", R"({"header": {"numattachments": 100000000}})", "100000000 attachments" },
		{ "parent after child", R"({"bones": [{"parent": 1}, {"parent": -1}]})", "bone 0 has parent 1" },
		{ "own parent", R"({"bones": [{"parent": -1}, {"parent": 1}]})", "bone 1 has parent 1" },
		{ "bone controller index", R"({"bones": [{"controllers": [0, -1, -1, -1, -1, -1]}]})", "bone 0 names controller 0 of 0" },
		{ "controller bone", R"({"bones": [{}], "controllers": [{"bone": 1}]})", "controller 0 moves bone 1 of 1" },
		{ "hitbox bone", R"({"bones": [{}], "hitboxes": [{"bone": 2}]})", "hitbox 0 is on bone 2 of 1" },
		{ "attachment bone", R"({"bones": [{}], "attachments": [{"bone": -1}]})", "attachment 0 is on bone -1 of 1" },
		{ "sequence group", R"({"bones": [{}], "sequences": [{"seqgroup": 1}]})", "sequence 0 is in group 1 of 1" },
		{ "no blends", R"({"bones": [{}], "sequences": [{"numblends": 0}]})", "sequence 0 has 0 blends" },
		{ "five blends", R"({"bones": [{}], "sequences": [{"numblends": 5}]})", "sequence 0 has 5 blends" },
		{ "animation records outside", R"({"bones": [{}], "sequences": [{"animindex": 90000}]})", "animation of sequence 0 lies outside" },
		{ "runs short of the frames", R"({"bones": [{}], "sequences": [{"numframes": 20, "blends": [[[[1, 2, 3]]]]}]})",
			"animation of sequence 0 lies outside" },
		{ "run of no frames", R"({"bones": [{}], "sequences": [{"numframes": 3, "blends": [[[{"runs": [[1, 0, [5]], [1, 0, [5]]]}]]]}]})",
			"animation of sequence 0 lies outside" },
		{ "run of no values", R"({"bones": [{}], "sequences": [{"numframes": 3, "blends": [[[{"runs": [[0, 3, []]]}]]]}]})",
			"animation of sequence 0 lies outside" },
		{ "values past the end", R"({"bones": [{}], "sequences": [{"numframes": 3, "blends": [[[{"runs": [[200, 3, [1]]]}]]]}]})",
			"animation of sequence 0 lies outside" },
		{ "body combinations overflow", R"({"bodyparts": [{"nummodels": 65536}, {"nummodels": 65536}]})",
			"body parts make more than 2147483647" },
		{ "negative models", R"({"bodyparts": [{"nummodels": -2}]})", "body part 0 has -2 models" },
	};
	for (const Row &row : rows)
	{
		Gen("models/bad.mdl", row.json);
		// Printed hands over the captured text and empties it, so this bare call throws away what
		// came before. The text read after the load then belongs to this row alone.
		Printed();
		EXPECT_EQ(Load("models/bad.mdl"), nullptr) << row.what;
		std::string out = Printed();
		EXPECT_NE(out.find(row.message), std::string::npos) << row.what << ": " << out;
		// Two messages are wanted: the loader's own reason and the caller's report that the model
		// could not be loaded.
		EXPECT_NE(out.find("Mod_ForName: models/bad.mdl couldn't load"), std::string::npos) << row.what << ": " << out;
		// The refused name may or may not still have a slot, and either is accepted. A slot that
		// remains must not hold memory from the failed load.
		model_t *slot = Mod_FindName("models/bad.mdl", false);
		if (slot)
		{
			EXPECT_EQ(slot->mempool, nullptr) << row.what << ": a refused model keeps no pool";
		}
	}
}

TEST_F(StudioTest, MotionBoneMustBeABone)
{
	// With one bone the sole valid index is 0, so a sequence naming bone 3 has to be refused at
	// load, before any pose can use the index.
	Gen("models/bad.mdl", R"({"bones": [{}], "sequences": [{"motionbone": 3}]})");
	EXPECT_EQ(Load("models/bad.mdl"), nullptr);
	EXPECT_NE(Printed().find("sequence 0 moves bone 3 of 1"), std::string::npos);
}

TEST_F(StudioTest, LoaderFillsBoundsFramesFlagsAndMarksSinglePoses)
{
	// The frame count expected is the product of the parts' model counts: 2 * 3 * 1 = 6, 1 with no
	// parts at all, and 0 as soon as one part is empty. The mark is expected with a single bone
	// and a single sequence of 1 or 30 frames; 10 frames, a second bone or a second sequence
	// prevents it.
	struct Row
	{
		const char *what;
		std::string json;
		int frames;
		bool marked; /* sequence 0 gets bit 0x8000 */
	} rows[] = {
		{ "3 parts of 2, 3, 1", R"({"bones": [{}, {}], "sequences": [{}],
			"bodyparts": [{"nummodels": 2}, {"nummodels": 3}, {"nummodels": 1}]})",
			6, false },
		{ "no body parts", R"({"bones": [{}, {}], "sequences": [{}]})", 1, false },
		{ "a part of none", R"({"bodyparts": [{"nummodels": 4}, {"nummodels": 0}]})", 0, false },
		{ "one bone, 30 frames", R"({"bones": [{}], "sequences": [{"numframes": 30}]})", 1, true },
		{ "one bone, 1 frame", R"({"bones": [{}], "sequences": [{"numframes": 1}]})", 1, true },
		{ "one bone, 10 frames", R"({"bones": [{}], "sequences": [{"numframes": 10}]})", 1, false },
		{ "two sequences", R"({"bones": [{}], "sequences": [{"numframes": 1}, {"numframes": 1}]})", 1, false },
	};
	for (const Row &row : rows)
	{
		// substr(1) drops the row's opening brace, so its keys continue the object begun here with
		// the flags and bounds that all rows share.
		Gen("models/ok.mdl", R"({"flags": 512, "bbmin": [-3, -4, -5], "bbmax": [3, 4, 12], )" + row.json.substr(1));
		model_t *m = Load("models/ok.mdl");
		ASSERT_NE(m, nullptr) << row.what << ": " << Printed();
		EXPECT_EQ(m->type, mod_studio) << row.what;
		EXPECT_EQ(m->numframes, row.frames) << row.what;
		EXPECT_EQ(m->flags, 512) << row.what;
		EXPECT_EQ(m->mins[0], -3.0f) << row.what;
		EXPECT_EQ(m->maxs[2], 12.0f) << row.what;
		// The radius reaches the farthest corner: on each axis the larger distance from zero
		// counts, here 3, 4 and 12, which gives sqrt(9 + 16 + 144) = 13.
		EXPECT_NEAR(m->radius, sqrt(3.0 * 3 + 4 * 4 + 12 * 12), 1e-4) << row.what;
		const byte *img = (const byte *)Mod_Extradata(m);
		ASSERT_NE(img, nullptr);
		// The image holds its sequence count at byte 164 and the offset of the sequence records at
		// 168. The word at byte 36 of a record is the one that carries the mark.
		int seqindex = (int)Le32(img + 168);
		// The row with nothing but body parts has no sequence record, so there is nothing to look
		// at for the mark.
		if (Le32(img + 164) > 0)
		{
			EXPECT_EQ((Le32(img + seqindex + 36) & 0x8000) != 0, row.marked) << row.what;
		}
		// All rows use the same file name. Without freeing the model, the next load could find
		// this one in place of the newly written file.
		Mod_FreeModel(m);
		EXPECT_EQ(m->name[0], 0) << row.what << ": the slot is free again";
	}
}

/* --- bone setup ---------------------------------------------------------------- */

TEST_F(StudioTest, FramesMapOntoTheSequencesAnimation)
{
	model_t *m = GenLoad("models/rig.mdl", Rig());
	ASSERT_NE(m, nullptr);
	// A sequence spans 256 frame units however many animation frames it has: F = frame *
	// (numframes - 1) / 256. With 10 frames, 128 gives 4.5 and 255 gives 8.96484375. A loop starts
	// again after 9 frames, so 256 gives 9, which is 0, and 384 gives 13.5, which is 4.5.
	struct Row
	{
		float frame;
		int seq;
		double F; /* animation frame expected */
		bool motionx;
	} rows[] = {
		{ 0, 0, 0.0, false },
		{ 128, 0, 4.5, false },
		{ 255, 0, 8.96484375, false }, /* frame 8, fraction 0.96484375 */
		{ 300, 0, 8.999, false },      /* capped below the last frame */
		{ -40, 0, 0.0, false },        /* and above 0 */
		{ 256, 1, 0.0, false },        /* a loop wraps */
		{ 384, 1, 4.5, false },
		{ 128, 2, 4.5, true }, /* the motion bone's x cancelled */
	};
	for (const Row &row : rows)
	{
		Pose(m, row.frame, row.seq);
		ExpectRigAt(row.F, row.motionx, "frame " + Num(row.frame) + " seq " + std::to_string(row.seq));
	}
}

TEST_F(StudioTest, SequenceOutOfRangeWarnsAndPosesTheFirst)
{
	model_t *m = GenLoad("models/rig.mdl", Rig());
	ASSERT_NE(m, nullptr);
	// Drops the text printed while loading, so the warning found below comes from the pose.
	Printed();
	Pose(m, 128, 99);
	ExpectRigAt(4.5, false, "sequence 99");
	EXPECT_NE(Printed().find("SV_StudioSetupBones: sequence 99/3 out of range for model rig.mdl"), std::string::npos);
	// A negative number falls back to sequence 0 as well. The animation is the same in sequences 0
	// and 1 at this frame, but sequence 2 would put the root at x = 0.
	Pose(m, 128, -1);
	ExpectRigAt(4.5, false, "sequence -1");
}

TEST_F(StudioTest, EntityTransformCarriesTheBones)
{
	model_t *m = GenLoad("models/rig.mdl", Rig());
	ASSERT_NE(m, nullptr);
	// Angles are pitch, yaw and roll in that order, so this is a yaw of 90 degrees. The entity's
	// turn applies to the bones first and its origin is added afterwards: the root at (45, 0, 0)
	// goes to (0, 45, 0) and then to (1, 47, 3).
	vec3_t angles = { 0, 90, 0 }, origin = { 1, 2, 3 };
	Pose(m, 128, 0, nullptr, nullptr, angles, origin);
	/* turned a quarter about z: the root's +x becomes +y */
	ExpectOrigin(0, 1, 2 + 45, 3, "yaw 90");
	// The root's own turn and the entity's yaw are about the same axis, so the angles simply add
	// up.
	double theta = 0.45 + M_PI / 2;
	ExpectOrigin(1, 1 + 10 * cos(theta), 2 + 45 + 10 * sin(theta), 3, "yaw 90");
}

TEST_F(StudioTest, OnlyTheChainToTheAskedBoneIsPosed)
{
	// Bones 1 and 2 both hang from bone 0, and bone 3 hangs from bone 2. Each bone is offset along
	// one axis, so a position shows which parents were applied: bone 3 ends at (1, 0, 3 + 4).
	model_t *m = GenLoad("models/tree.mdl", R"({"bones": [{"parent": -1, "value": [1, 0, 0, 0, 0, 0]},
		{"parent": 0, "value": [0, 2, 0, 0, 0, 0]}, {"parent": 0, "value": [0, 0, 3, 0, 0, 0]},
		{"parent": 2, "value": [0, 0, 4, 0, 0, 0]}], "sequences": [{}]})");
	ASSERT_NE(m, nullptr);
	struct Row
	{
		int bone;
		// Asking for bone 3 must pose 0, 2 and 3 and leave out 1, which is on another branch.
		bool posed[4];
	} rows[] = {
		{ 3, { true, false, true, true } },
		{ 1, { true, true, false, false } },
		{ 9, { true, false, false, false } }, /* not a bone: bone 0's chain */
		{ -5, { true, false, false, false } },
		{ -1, { true, true, true, true } },
	};
	const double want[4][3] = { { 1, 0, 0 }, { 1, 2, 0 }, { 1, 0, 3 }, { 1, 0, 7 } };
	for (const Row &row : rows)
	{
		// No bone of this model can land on 777, so a position that still reads 777 was not
		// written by this pose. Without the reset, results of the row before would look like fresh
		// ones.
		for (int i = 0; i < 4; i++)
			studio_bones[i][0][3] = studio_bones[i][1][3] = studio_bones[i][2][3] = 777.0f;
		Pose(m, 0, 0, nullptr, nullptr, vec3_origin, vec3_origin, row.bone);
		for (int i = 0; i < 4; i++)
		{
			std::string what = "ask " + std::to_string(row.bone) + " bone " + std::to_string(i);
			if (row.posed[i])
				ExpectOrigin(i, want[i][0], want[i][1], want[i][2], what);
			else
				EXPECT_EQ(studio_bones[i][0][3], 777.0f) << what << " was posed";
		}
	}
}

TEST_F(StudioTest, ControllersMoveAndTurnTheirChannels)
{
	// An ordinary controller spreads its byte over 255 steps: byte 51 gives -90 + 180 * 51 / 255 =
	// -54 degrees. A wrapping one, with 0x8000 in its type, uses 256 steps for a full turn and
	// adds its start: byte 128 with start 10 gives 180 + 10 = 190.
	struct Row
	{
		int type;
		float start, end;
		int index;
		byte value;
		double degrees; /* z rotation of the root expected */
	} rows[] = {
		{ 0x0020, -90, 90, 0, 0, -90 },
		{ 0x0020, -90, 90, 0, 255, 90 },
		{ 0x0020, -90, 90, 0, 51, -90 + 180 * 0.2 },
		{ 0x8020, 0, 0, 1, 64, 90 }, /* wraps: 64 of 256 turns */
		{ 0x8020, 10, 0, 2, 128, 190 },
		{ 0x0020, -90, 90, 4, 255, 0 }, /* the mouth moves no bone */
		{ 0x0020, -90, 90, 7, 255, 0 }, /* no controller byte */
	};
	for (const Row &row : rows)
	{
		// The root's x movement names controller 1 and its z rotation names controller 0, the one
		// the row describes. The second controller works in all rows, which shows that the two do
		// not disturb each other.
		std::string json = R"({"bones": [{"controllers": [1, -1, -1, -1, -1, 0]}, {"parent": 0, "value": [10, 0, 0, 0, 0, 0]}],
			"controllers": [{"bone": 0, "type": )" +
			std::to_string(row.type) + R"(, "start": )" + Num(row.start) + R"(, "end": )" + Num(row.end) + R"(, "index": )" + std::to_string(row.index) + R"(},
			{"bone": 0, "type": 1, "start": 0, "end": 51, "index": 3}], "sequences": [{}]})";
		model_t *m = GenLoad("models/ctl.mdl", json);
		ASSERT_NE(m, nullptr);
		byte ctl[4] = { 0, 0, 0, 5 }; /* controller 1 slides the root 5/255 of 51 along x */
		// Indexes 4 and 7 lie past the four controller bytes, so nothing is stored for them and
		// the expected turn is 0, not the -90 a zero byte would give.
		if (row.index < 4)
			ctl[row.index] = row.value;
		Pose(m, 0, 0, ctl);
		double t = row.degrees * M_PI / 180;
		std::string what = "type " + std::to_string(row.type) + " byte " + std::to_string(row.value) + " index " + std::to_string(row.index);
		// The root's place does not depend on its turn, so x = 1 checks the sliding controller
		// alone. The child, 10 units out, then shows the angle.
		ExpectOrigin(0, 1.0, 0, 0, what);
		ExpectOrigin(1, 1.0 + 10 * cos(t), 10 * sin(t), 0, what);
		// The next row writes another file under the same name, and it has to be loaded anew.
		Mod_FreeModel(m);
	}
}

TEST_F(StudioTest, TwoAndFourWayBlendsMixTheirBlocks)
{
	/* block b: root at x = X[b], turned R[b] / 100 radians about z */
	const int X[4] = { 0, 100, 1000, 3000 };
	// Raw values, which the bone's scale of 0.01 turns into radians: 20 becomes 0.2. The X values
	// are spaced unevenly, so mixing up blocks or swapping the two blend bytes changes the result.
	const int R[4] = { 0, 20, 40, 60 };
	auto block = [&](int b) {
		return "[" + Channels("[" + std::to_string(X[b]) + "]", "[" + std::to_string(R[b]) + "]") + "]";
	};
	std::string bones = R"("bones": [{"scale": [1, 1, 1, 1, 1, 0.01]}, {"parent": 0, "value": [10, 0, 0, 0, 0, 0]}])";
	// The two models share their skeleton and first two blocks. What separates the two-way from
	// the four-way case is the number of blocks.
	model_t *two = GenLoad("models/blend2.mdl", "{" + bones + R"(, "sequences": [{"blends": [)" + block(0) + "," + block(1) + "]}]}");
	model_t *four = GenLoad("models/blend4.mdl",
		"{" + bones + R"(, "sequences": [{"blends": [)" + block(0) + "," + block(1) + "," + block(2) + "," + block(3) + "]}]}");
	ASSERT_NE(two, nullptr);
	ASSERT_NE(four, nullptr);

	// The expected values are worked out in double, apart from the engine's own float and rotation
	// code.
	auto lerp = [](double a, double b, double s) { return a * (1 - s) + b * s; };
	struct Row
	{
		byte b0, b1;
	} rows[] = { { 0, 0 }, { 255, 0 }, { 0, 255 }, { 255, 255 }, { 51, 0 }, { 51, 102 }, { 200, 30 } };
	for (const Row &row : rows)
	{
		byte blend[2] = { row.b0, row.b1 };
		// The first byte mixes blocks 0 with 1 and 2 with 3; the second mixes the two results. For
		// 51 and 102 the shares are 0.2 and 0.4: the pairs give x = 20 and 1400, and together 20 *
		// 0.6 + 1400 * 0.4 = 572. The turn comes to 0.2 radian in the same way.
		double s0 = row.b0 / 255.0, s1 = row.b1 / 255.0;
		std::string what = "blending " + std::to_string(row.b0) + "," + std::to_string(row.b1);

		// With two blocks the second byte has no say, so the row 0,255 must still give block 0.
		Pose(two, 0, 0, nullptr, blend);
		double x = lerp(X[0], X[1], s0), r = lerp(R[0], R[1], s0) / 100;
		ExpectOrigin(0, x, 0, 0, what + " two-way");
		ExpectOrigin(1, x + 10 * cos(r), 10 * sin(r), 0, what + " two-way");

		Pose(four, 0, 0, nullptr, blend);
		x = lerp(lerp(X[0], X[1], s0), lerp(X[2], X[3], s0), s1);
		r = lerp(lerp(R[0], R[1], s0), lerp(R[2], R[3], s0), s1) / 100;
		ExpectOrigin(0, x, 0, 0, what + " four-way");
		ExpectOrigin(1, x + 10 * cos(r), 10 * sin(r), 0, what + " four-way");
	}
}

TEST_F(StudioTest, RunsRepeatTheirLastValueAndDamagedRunsRestart)
{
	/* frames: 5, 6, then 6 repeated to frame 3, then the next run's 9, 10 */
	std::string runs = R"({"runs": [[2, 4, [5, 6]], [2, 2, [9, 10]]]})";
	/* a damaged second run (total below valid) is read from its first value */
	std::string damaged = R"({"runs": [[1, 2, [5]], [3, 2, [40, 41, 42]]]})";
	// Sequence 0 reads 5, 6, 6, 6, 9, 10 over its six frames. Sequence 1 reads 5, 5 from its first
	// run and then 40 at frame 2 from the damaged one, which stores three values for two frames.
	model_t *m = GenLoad("models/runs.mdl", R"({"bones": [{}], "sequences": [{"numframes": 6, "blends": [[[)" + runs + R"(]]]}, {"numframes": 4, "blends": [[[)" + damaged + "]]]}]}");
	ASSERT_NE(m, nullptr);
	struct Row
	{
		int seq;
		// The position in animation frames, whose fraction mixes two neighbours: 3.5 lies between
		// 6 and 9 and gives 7.5, and 2.75 between 40 and 41 gives 40.75.
		double F;
		double x;
	} rows[] = {
		{ 0, 0, 5 }, { 0, 1, 6 }, { 0, 2, 6 }, { 0, 3, 6 }, { 0, 4, 9 },
		{ 0, 3.5, 7.5 }, /* the last repeat mixes into the next run's first value */
		{ 0, 0.5, 5.5 },
		{ 1, 1, 5 }, { 1, 2, 40 }, { 1, 2.75, 40.75 }, /* mixing with the damaged run's second value */
	};
	for (const Row &row : rows)
	{
		int n = row.seq == 0 ? 6 : 4;
		// Turns the animation frame back into the 256-unit scale that the pose call takes: F = 3.5
		// of 6 frames is 3.5 * 256 / 5 = 179.2. Rounding may land a hair below a whole frame, but
		// mixing then gives nearly the same value, well inside the tolerance.
		Pose(m, (float)(row.F * 256 / (n - 1)), row.seq);
		ExpectOrigin(0, row.x, 0, 0, "seq " + std::to_string(row.seq) + " F " + Num(row.F));
	}
}

/* --- sequence groups ----------------------------------------------------------- */

TEST_F(StudioTest, SequenceGroupsLoadOnDemandOnce)
{
	// Sequence 0 keeps its animation in the model itself, while that of sequence 1 goes to the
	// separate file of group 1. Loading the model must not read that file yet.
	std::string json = R"({"bones": [{}], "seqgroups": [{"label": "default"}, {"label": "more", "name": "models/grp01.mdl"}],
		"sequences": [{"blends": [[[[3]]]]}, {"seqgroup": 1, "numframes": 2, "blends": [[[[7, 17]]]]}]})";
	model_t *m = GenLoad("models/grp.mdl", json);
	ASSERT_NE(m, nullptr);
	Printed();
	Pose(m, 0, 0);
	ExpectOrigin(0, 3, 0, 0, "group 0");
	EXPECT_EQ(Printed().find("loading:"), std::string::npos);
	// The sequence has two frames, so 128 lies halfway between them: (7 + 17) / 2 = 12. This is
	// the first use of group 1 and therefore the moment its file is read.
	Pose(m, 128, 1);
	ExpectOrigin(0, 12, 0, 0, "group 1");
	EXPECT_NE(Printed().find("loading: models/grp01.mdl"), std::string::npos);
	// With the file gone, the next pose can succeed only from memory. The missing "loading:" line
	// confirms that no second read was tried.
	unlink((dir / "models/grp01.mdl").c_str());
	Pose(m, 0, 1);
	ExpectOrigin(0, 7, 0, 0, "group 1 again");
	EXPECT_EQ(Printed().find("loading:"), std::string::npos) << "kept in the studio cache";
}

TEST_F(StudioTest, MissingOrDamagedGroupFilesStopTheFrame)
{
	// The model loads in all four cases; the trouble shows when sequence 1 is first posed. The
	// group's stored name is "x", yet the messages name models/grp01.mdl, so the path comes from
	// the model's own name and the group number.
	struct Row
	{
		const char *what;
		std::string group; /* the group's entry */
		std::string seq;   /* more keys of sequence 1, overriding */
		bool remove;
		const char *message;
	} rows[] = {
		{ "missing", R"({"name": "x"})", "", true, "StudioGetAnim: can't load models/grp01.mdl" },
		{ "wrong ident", R"({"name": "x", "ident": "IDSP"})", "", false, "StudioGetAnim: models/grp01.mdl is corrupted" },
		{ "records outside", R"({"name": "x"})", R"(, "animindex": 5000)", false, "StudioGetAnim: models/grp01.mdl is corrupted" },
		{ "runs outside", R"({"name": "x"})", R"(, "numframes": 40)", false, "StudioGetAnim: models/grp01.mdl is corrupted" },
	};
	for (const Row &row : rows)
	{
		// The row's keys come last in the sequence object. Python's JSON reader keeps the last of
		// repeated keys, so a second "numframes" of 40 replaces the 2, and the two stored values
		// no longer cover the frames.
		Gen("models/grp.mdl", R"({"bones": [{}], "seqgroups": [{}, )" + row.group + R"(],
			"sequences": [{}, {"seqgroup": 1, "numframes": 2, "blends": [[[[7, 17]]]])" +
				row.seq + "}]}");
		// The generator writes the group file along with the model, so the missing case has to
		// delete it before the pose asks for it.
		if (row.remove)
			unlink((dir / "models/grp01.mdl").c_str());
		error_model = Load("models/grp.mdl");
		ASSERT_NE(error_model, nullptr) << row.what;
		error_sequence = 1;
		Printed();
		// The pose is run inside a helper that reports whether a host error was raised. A plain
		// return from it counts as a failure here.
		EXPECT_TRUE(RaisesHostError(PoseErrorModel)) << row.what;
		std::string out = Printed();
		EXPECT_NE(out.find(row.message), std::string::npos) << row.what << ": " << out;
		// All rows reuse the same model name, so this one must go before the next is written and
		// loaded.
		Mod_FreeModel(error_model);
	}
}

/* --- hitbox hulls ---------------------------------------------------------------- */

namespace {
/* two boxes: one on the root, one on a child 20 up; hitgroups 3 and 7 */
const char *kHitboxes = R"({"bones": [{}, {"parent": 0, "value": [0, 0, 20, 0, 0, 0]}],
	"hitboxes": [{"bone": 0, "group": 3, "bbmin": [-1, -2, -3], "bbmax": [4, 5, 6]},
	             {"bone": 1, "group": 7, "bbmin": [-1, -1, -1], "bbmax": [1, 1, 1]}],
	"sequences": [{}]})";

// Stands in for both the controller and the blend bytes, since the hull tests do not vary the
// animation.
const byte kZero[4] = { 0, 0, 0, 0 };

// Asks for the hulls at frame 0 of sequence 0. The result is an array with one hull per hitbox,
// its length goes to count, and the matching hitgroups can be asked for afterwards by hull number.
hull_t *Hulls(model_t *m, const vec3_t angles, const vec3_t origin, const vec3_t size, int *count, const edict_t *e = nullptr)
{
	return Mod_HullForStudio(m, 0, 0, angles, origin, size, kZero, kZero, count, e);
}
} // namespace

TEST_F(StudioTest, HitboxPlanesFaceTheBoxSidesWidenedByTheMover)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	// Planes come in pairs for x, y and z, the upper side before the lower, and both normals point
	// along the positive axis. The full size is added above and taken off below: with the origin
	// at 10, the x sides 4 and -1 lie at 14 and 9, and a size of 16 moves them to 30 and -7.
	struct Row
	{
		vec3_t size;
		float dist[6];
	} rows[] = {
		{ { 0, 0, 0 }, { 14, 9, 5, -2, 6, -3 } },
		{ { 16, 16, 36 }, { 30, -7, 21, -18, 42, -39 } },
	};
	for (const Row &row : rows)
	{
		// A value no answer can have, so a count that was left unset shows up.
		int count = -1;
		vec3_t origin = { 10, 0, 0 };
		hull_t *h = Hulls(m, vec3_origin, origin, row.size, &count);
		ASSERT_NE(h, nullptr);
		ASSERT_EQ(count, 2);
		const float normals[6][3] = { { 1, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, 1 } };
		for (int p = 0; p < 6; p++)
		{
			EXPECT_NEAR(h[0].planes[p].dist, row.dist[p], 1e-4) << "size " << row.size[0] << " plane " << p;
			for (int k = 0; k < 3; k++)
				EXPECT_NEAR(h[0].planes[p].normal[k], normals[p][k], 1e-6) << "plane " << p;
		}
		// The child stands 20 up and its box reaches 1 above it, which puts its upper z plane at
		// 21 before widening.
		EXPECT_NEAR(h[1].planes[4].dist, 21 + row.size[2], 1e-4) << "the child's box, 20 up";
		// The hitgroups belong to the hulls of the latest request, so they are asked for before
		// another one is made.
		EXPECT_EQ(Mod_HitgroupForStudioHull(0), 3);
		EXPECT_EQ(Mod_HitgroupForStudioHull(1), 7);
	}
}

TEST_F(StudioTest, TurnedHitboxIsSolidExactlyInsideItsBox)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	int count = 0;
	vec3_t angles = { 0, 90, 0 }, origin = { 50, 60, 70 };
	hull_t *h = Hulls(m, angles, origin, vec3_origin, &count);
	ASSERT_NE(h, nullptr);
	/* points in the root's frame; turned a quarter about z, (x, y, z) lies at (-y, x, z) */
	struct Row
	{
		float b[3];
		int contents;
	} rows[] = {
		{ { 0, 0, 0 }, CONTENTS_SOLID },
		{ { 3.9f, 0, 0 }, CONTENTS_SOLID },
		{ { 4.1f, 0, 0 }, CONTENTS_EMPTY },
		{ { -0.9f, 0, 0 }, CONTENTS_SOLID },
		{ { -1.1f, 0, 0 }, CONTENTS_EMPTY },
		{ { 0, 4.9f, 0 }, CONTENTS_SOLID },
		{ { 0, 5.1f, 0 }, CONTENTS_EMPTY },
		{ { 0, -2.1f, 0 }, CONTENTS_EMPTY },
		{ { 0, 0, 5.9f }, CONTENTS_SOLID },
		{ { 0, 0, -3.1f }, CONTENTS_EMPTY },
		{ { 3.9f, 4.9f, 5.9f }, CONTENTS_SOLID },
		{ { 3.9f, 4.9f, 6.1f }, CONTENTS_EMPTY },
	};
	for (const Row &row : rows)
	{
		// Carries the point from the root's frame to the world. For example (3.9, 0, 0) is tested
		// at (50, 63.9, 70).
		vec3_t p = { origin[0] - row.b[1], origin[1] + row.b[0], origin[2] + row.b[2] };
		EXPECT_EQ(PM_HullPointContents(&h[0], h[0].firstclipnode, p), row.contents)
			<< "bone-frame point " << row.b[0] << "," << row.b[1] << "," << row.b[2];
	}
}

TEST_F(StudioTest, PitchIsNegatedUnlessTheGameCompensates)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	int count = 0;
	// Without the feature the pitch is negated before posing and with it the pitch is used as
	// given, so +30 with and -30 without have to end in the same pose.
	vec3_t up = { 30, 0, 0 }, down = { -30, 0, 0 };
	// Twelve planes are six for each of the two hitboxes. Copying them all from the first hull's
	// pointer relies on the planes of successive hulls lying one after another.
	mplane_t compensated[12], plain[12];

	Mod_SetStudioServerVariables(NULL, NULL);
	// Each request has to be posed under its own feature setting, so no answer may come from the
	// cache.
	Cvar_Set("r_studiocache", "0");
	com.features = FEATURE_PITCH_COMPENSATION;
	// The planes are copied out before the second request is made, so the comparison is between
	// two results and not between one piece of storage and itself.
	memcpy(compensated, Hulls(m, up, vec3_origin, vec3_origin, &count)->planes, sizeof(compensated));
	com.features = 0;
	memcpy(plain, Hulls(m, down, vec3_origin, vec3_origin, &count)->planes, sizeof(plain));
	for (int p = 0; p < 12; p++)
	{
		EXPECT_NEAR(compensated[p].dist, plain[p].dist, 1e-4) << p;
		EXPECT_NEAR(compensated[p].normal[0], plain[p].normal[0], 1e-6) << p;
		EXPECT_NEAR(compensated[p].normal[2], plain[p].normal[2], 1e-6) << p;
	}
	// A 30 degree pitch tilts the first plane's normal by sin 30 = 0.5 in z. If the pitch were
	// ignored altogether, the comparisons above would pass without proving anything.
	EXPECT_GT(fabsf(plain[0].normal[2]), 0.4f) << "the pose is pitched at all";
}

TEST_F(StudioTest, ShieldSettingLeavesOutTheLastHitbox)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	convar_t *shield = Cvar_Get("sv_skipshield", "0", CVAR_ARCHIVE, "skip shield hitbox");
	// The variable is handed to the model code once, and the rows then change its value by name.
	Mod_SetStudioServerVariables(shield, NULL);
	edict_t carrier, other;
	memset(&carrier, 0, sizeof(carrier));
	memset(&other, 0, sizeof(other));
	// This field tells the two edicts apart: both are zeroed, and the carrier alone has 1 here.
	carrier.v.gamestate = 1;

	// At 2 the last hitbox is left out whoever asks, even with no edict. At 1 it is left out just
	// for an edict whose gamestate is 1, and at 0 it stays. The pose is the same in all rows, so a
	// cached answer given without regard to this choice would have the wrong count.
	struct Row
	{
		const char *value;
		const edict_t *e;
		int count;
	} rows[] = {
		{ "0", &carrier, 2 }, { "2", nullptr, 1 }, { "2", &other, 1 }, { "1", nullptr, 2 }, { "1", &other, 2 }, { "1", &carrier, 1 },
		{ "0", &carrier, 2 }, /* back again: the cache keeps the two choices apart */
	};
	for (const Row &row : rows)
	{
		Cvar_Set("sv_skipshield", row.value);
		int count = -1;
		ASSERT_NE(Hulls(m, vec3_origin, vec3_origin, vec3_origin, &count, row.e), nullptr);
		EXPECT_EQ(count, row.count) << "sv_skipshield " << row.value << (row.e == &carrier ? " carrier" : row.e ? " other"
																												: " no edict");
	}
}

/* the cached answer is told from a fresh one by changing the image under it */
TEST_F(StudioTest, CacheServesTheSamePoseAndOnlyIt)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	byte *img = (byte *)Mod_Extradata(m);
	// The image keeps the offset of its hitbox records at byte 160. Within a record the upper x
	// bound is at byte 20, after the bone, the group and the three lower bounds: 4 + 4 + 12.
	int hitboxindex = (int)Le32(img + 160);
	auto setMaxX = [&](float v) { memcpy(img + hitboxindex + 20, &v, 4); };
	vec3_t origin = { 10, 0, 0 }, moved = { 10.001f, 0, 0 };
	int count = 0;

	// The steps build on each other and must run in this order: the first fills the cache with an
	// x side of 4, and the fourth expects to find that entry again after another pose has been
	// stored.
	struct Step
	{
		const char *cache;
		float maxx; /* written into the image before the request */
		const float *origin;
		float want; /* plane 0's distance less the origin's x */
	} steps[] = {
		{ "1", 4, origin, 4 },
		{ "1", 9, origin, 4 },   /* same pose: the cached hulls */
		{ "1", 9, moved, 9 },    /* 0.001 off: posed again */
		{ "1", 11, origin, 4 },  /* the first pose is still cached */
		{ "0", 11, origin, 11 }, /* cache off: always posed */
	};
	for (const Step &s : steps)
	{
		Cvar_Set("r_studiocache", s.cache);
		setMaxX(s.maxx);
		hull_t *h = Hulls(m, vec3_origin, s.origin, vec3_origin, &count);
		ASSERT_NE(h, nullptr);
		// Taking off the origin's x leaves the box side itself, so the value shows which version
		// of the image the hull was made from.
		EXPECT_NEAR(h[0].planes[0].dist - s.origin[0], s.want, 1e-3) << "cache " << s.cache << " max " << s.maxx;
		EXPECT_EQ(count, 2);
		// Steps 2 and 4 are answered from the cache, so this also checks that the hitgroups come
		// back along with the cached hulls.
		EXPECT_EQ(Mod_HitgroupForStudioHull(1), 7);
	}
}

TEST_F(StudioTest, CacheIsEmptiedWhenItsHullsRunOut)
{
	// Two poses take twice the number of boxes from the cache's store. Twice 63 is 126 and both
	// stay; twice 64 is 128, which is already too much, so storing the second pose throws out the
	// first.
	struct Row
	{
		int boxes;
		bool second_hit; /* the first pose still cached after a second one */
	} rows[] = { { 10, true }, { 63, true }, { 64, false }, { 100, false } };
	for (const Row &row : rows)
	{
		std::string boxes = "[";
		for (int i = 0; i < row.boxes; i++)
			boxes += std::string(i ? "," : "") + R"({"bone": 0, "bbmin": [-1, -1, -1], "bbmax": [1, 1, 1]})";
		model_t *m = GenLoad("models/many.mdl", R"({"bones": [{}], "sequences": [{}], "hitboxes": )" + boxes + "]}");
		ASSERT_NE(m, nullptr);
		byte *img = (byte *)Mod_Extradata(m);
		int hitboxindex = (int)Le32(img + 160);
		vec3_t a = { 0, 0, 0 }, b = { 100, 0, 0 };
		int count = 0;

		// The first pose is stored, then a second one at another origin competes with it for room.
		Hulls(m, vec3_origin, a, vec3_origin, &count);
		Hulls(m, vec3_origin, b, vec3_origin, &count);
		// The image is changed after both poses were stored. Asking for the first pose again then
		// gives 1 if it was still cached and 5 if it had to be posed anew.
		float five = 5;
		memcpy(img + hitboxindex + 20, &five, 4);
		hull_t *h = Hulls(m, vec3_origin, a, vec3_origin, &count);
		EXPECT_EQ(count, row.boxes);
		EXPECT_NEAR(h[0].planes[0].dist, row.second_hit ? 1 : 5, 1e-4) << row.boxes << " boxes";
		Mod_FreeModel(m);
	}
}

TEST_F(StudioTest, FreedModelsHullsNeverReachTheNextModelInItsSlot)
{
	model_t *first = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(first, nullptr);
	int count = 0;
	// Stores hulls for the first model under exactly the pose that the second model is asked for
	// below. Stale hulls would show as a count of 2 and a side at 4.
	Hulls(first, vec3_origin, vec3_origin, vec3_origin, &count);
	Mod_FreeModel(first);

	Gen("models/other.mdl", R"({"bones": [{}], "sequences": [{}], "hitboxes": [{"bone": 0, "group": 9, "bbmax": [30, 1, 1]}]})");
	model_t *second = Load("models/other.mdl");
	// The test means nothing unless both models have the same address, because that is what could
	// make an old cache entry match the new model.
	ASSERT_EQ(second, first) << "the freed slot is reused";
	hull_t *h = Hulls(second, vec3_origin, vec3_origin, vec3_origin, &count);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(count, 1);
	EXPECT_NEAR(h[0].planes[0].dist, 30, 1e-4);
	EXPECT_EQ(Mod_HitgroupForStudioHull(0), 9);
}

TEST_F(StudioTest, NoImageNoHulls)
{
	int count = 5;
	// A zeroed record has no studio image behind it. Together with the zero angles and origin it
	// also resembles an unused cache entry, which must not be taken for a match.
	model_t empty;
	memset(&empty, 0, sizeof(empty));
	struct Row
	{
		const char *what;
		model_t *model;
	} rows[] = { { "a brush record", &empty }, { "no model", nullptr } };
	for (const Row &row : rows)
	{
		/* the empty cache slots hold no model either: they must not answer */
		count = 5;
		EXPECT_EQ(Hulls(row.model, vec3_origin, vec3_origin, vec3_origin, &count), nullptr) << row.what;
		// The count starts at 5, so 0 shows that it is written even when there are no hulls to
		// return.
		EXPECT_EQ(count, 0) << row.what;
	}
}

/* --- attachments and bones ----------------------------------------------------- */

namespace {
std::string AttachmentModel(int n)
{
	// The first two attachments are fixed, so n below 2 still gives two. Further ones sit on the
	// child at height i, which makes their number readable from the position: the child is 10 up,
	// so attachment i ends at z = 10 + i.
	std::string atts = R"([{"bone": 0, "org": [1, 0, 0]}, {"bone": 1, "org": [0, 2, 0]})";
	for (int i = 2; i < n; i++)
		atts += R"(, {"bone": 1, "org": [0, 0, )" + std::to_string(i) + "]}";
	return R"({"bones": [{}, {"parent": 0, "value": [0, 0, 10, 0, 0, 0]}], "sequences": [{}], "attachments": )" + atts + "]}";
}
} // namespace

TEST_F(StudioTest, AttachmentsAreClampedAndPlacedOnTheirBones)
{
	Gen("models/att.mdl", AttachmentModel(2));
	// Puts the model into slot 5. The attachment call receives just an edict and finds the model
	// through its modelindex, so the two numbers must agree.
	ASSERT_TRUE(Mod_RegisterModel("models/att.mdl", 5));
	edict_t e;
	memset(&e, 0, sizeof(e));
	e.v.modelindex = 5;
	VectorSet(e.v.origin, 100, 0, 0);
	convar_t *angles_var = Cvar_Get("sv_allow_studio_attachment_angles", "0", CVAR_ARCHIVE, "");
	Mod_SetStudioServerVariables(NULL, angles_var);

	// With two attachments, number 7 is taken as 1 and -3 as 0. When angles are switched on they
	// match the direction from the bone to the attachment: number 1 is offset along +y, hence a
	// yaw of 90.
	struct Row
	{
		int number;
		const char *angles_on;
		float origin[3];
		float angles[3]; /* 99: left alone */
	} rows[] = {
		{ 0, "0", { 101, 0, 0 }, { 99, 99, 99 } },
		{ 1, "0", { 100, 2, 10 }, { 99, 99, 99 } },
		{ 7, "0", { 100, 2, 10 }, { 99, 99, 99 } },
		{ -3, "0", { 101, 0, 0 }, { 99, 99, 99 } },
		{ 0, "1", { 101, 0, 0 }, { 0, 0, 0 } },
		{ 1, "1", { 100, 2, 10 }, { 0, 90, 0 } },
	};
	for (const Row &row : rows)
	{
		Cvar_Set("sv_allow_studio_attachment_angles", row.angles_on);
		// The angles start at 99 so that a row with the setting off can tell "not written" from
		// "written as zero".
		vec3_t origin = { 0, 0, 0 }, angles = { 99, 99, 99 };
		Mod_StudioGetAttachment(&e, row.number, origin, angles);
		std::string what = "attachment " + std::to_string(row.number) + " angles " + row.angles_on;
		for (int k = 0; k < 3; k++)
		{
			EXPECT_NEAR(origin[k], row.origin[k], 1e-4) << what;
			EXPECT_NEAR(angles[k], row.angles[k], 1e-3) << what;
		}
	}
}

TEST_F(StudioTest, MoreThanFourAttachmentsAreCutOnceWithAWarning)
{
	Gen("models/att6.mdl", AttachmentModel(6));
	ASSERT_TRUE(Mod_RegisterModel("models/att6.mdl", 6));
	edict_t e;
	memset(&e, 0, sizeof(e));
	e.v.modelindex = 6;
	vec3_t origin;
	// Loading may have printed something, and the warning has to come from the attachment call
	// itself.
	Printed();
	Mod_StudioGetAttachment(&e, 5, origin, NULL);
	std::string first = Printed();
	EXPECT_NE(first.find("SV_StudioGetAttahment: too many attachments on"), std::string::npos) << first;
	// Number 5 becomes index 3, the last of the four kept, which lies 3 above the child: 10 + 3.
	EXPECT_NEAR(origin[2], 10 + 3, 1e-4) << "number 5 is clamped to the fourth";
	Mod_StudioGetAttachment(&e, 1, origin, NULL);
	EXPECT_EQ(Printed().find("too many attachments"), std::string::npos) << "warned once";
	// The cut is written back into the image, whose attachment count at byte 212 now reads 4. That
	// is why the second call finds nothing to warn about.
	EXPECT_EQ(Le32((const byte *)Mod_Extradata(com_models[6]) + 212), 4u);
}

TEST_F(StudioTest, BonePositionUsesTheEntitysOwnAngles)
{
	Gen("models/att.mdl", AttachmentModel(2));
	ASSERT_TRUE(Mod_RegisterModel("models/att.mdl", 5));
	edict_t e;
	memset(&e, 0, sizeof(e));
	e.v.modelindex = 5;
	VectorSet(e.v.origin, 100, 0, 0);
	// The child stands straight above the root, so a yaw leaves both positions alone and shows in
	// the angles.
	VectorSet(e.v.angles, 0, 90, 0);
	// Bone 42 does not exist and is answered with bone 0's position.
	struct Row
	{
		int bone;
		float origin[3];
	} rows[] = { { 1, { 100, 0, 10 } }, { 0, { 100, 0, 0 } }, { 42, { 100, 0, 0 } } };
	for (const Row &row : rows)
	{
		vec3_t origin, angles, want;
		Mod_GetBonePosition(&e, row.bone, origin, angles);
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(origin[k], row.origin[k], 1e-4) << "bone " << row.bone;
		/* turned a quarter about z, every bone's first matrix row is (cos 90, -sin 90, 0) */
		vec3_t row0 = { 0, -1, 0 };
		// The angles are taken from the first row of the matrix, not its first column. The column
		// would be the bone's x axis, (0, 1, 0), and lead to a different yaw.
		VectorAngles(row0, want);
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(angles[k], want[k], 1e-3) << "bone " << row.bone;
	}
}

/* --- file bounds --------------------------------------------------------------- */

TEST_F(StudioTest, FileBoundsJoinVerticesAndBoneTravel)
{
	/* vertices span (-5,-6,-7)..(5,6,7); the root travels 0..40 in x: half extent 20 */
	Gen("models/bnd.mdl", R"({"bones": [{}, {"parent": 0, "value": [10, 0, 0, 0, 0, 0]}],
		"bodyparts": [{"models": [{"verts": [[-5, -6, -7], [5, 6, 7]]}, {"verts": [[1, 1, 1]]}]}],
		"sequences": [{"numframes": 3, "blends": [[[[0, 40, 20]]]]}, {"numframes": 1000000000}]})");
	// The copies hold the same good bytes as the original, so their refusal can rest on nothing
	// but the directory or the extension.
	mkdir((dir / "props").c_str(), 0755);
	FsWriteBytes(dir / "props/bnd.mdl", FsReadBytes(dir / "models/bnd.mdl")); /* a good file under a name that is refused */
	FsWriteBytes(dir / "models/bnd.txt", FsReadBytes(dir / "models/bnd.mdl"));
	// In x the travel of 20 outweighs the vertices' 5, while y and z come from the vertices. The
	// second sequence claims a billion frames without data for them and must not disturb the
	// result.
	struct Row
	{
		const char *name;
		bool ok;
		float mins[3], maxs[3];
	} rows[] = {
		{ "models/bnd.mdl", true, { -20, -6, -7 }, { 20, 6, 7 } },
		{ "props/bnd.mdl", false, {}, {} },
		{ "models/bnd.txt", false, {}, {} },
		{ "models/none.mdl", false, {}, {} },
	};
	for (const Row &row : rows)
	{
		vec3_t mins = { 1, 1, 1 }, maxs = { 1, 1, 1 };
		ASSERT_EQ(Mod_GetStudioBounds(row.name, mins, maxs), row.ok) << row.name;
		// A refused file leaves nothing to compare; the bounds in its row are mere fillers.
		if (!row.ok)
			continue;
		for (int k = 0; k < 3; k++)
		{
			EXPECT_NEAR(mins[k], row.mins[k], 1e-4) << row.name << " " << k;
			EXPECT_NEAR(maxs[k], row.maxs[k], 1e-4) << row.name << " " << k;
		}
	}
	// Directory and extension are acceptable here, so the refusal has to come from the contents.
	FsWriteBytes(dir / "models/sprite.mdl", std::string("IDSP") + std::string(300, '\0'));
	vec3_t mins, maxs;
	EXPECT_FALSE(Mod_GetStudioBounds("models/sprite.mdl", mins, maxs)) << "not a studio file";
}

/* --- the blending handshake ---------------------------------------------------- */

namespace {
// The callbacks below have fixed signatures and no place for test data, so what they see and how
// often they run is recorded in these globals.
int fake_calls;
sv_blending_interface_t fake_api;
server_studio_api_t *seen_studio;
float (*seen_bones)[MAXSTUDIOBONES][3][4];

// Counts the call and clears the shared bone array, so the hull code that runs next works from
// defined matrices and not from an earlier pose.
void FakeSetupBones(model_t *, float, int, const vec3_t, const vec3_t, const byte *, const byte *, int, const edict_t *)
{
	fake_calls++;
	memset(studio_bones, 0, sizeof(studio_bones));
}

// Plays a game library that accepts: it fills in the interface, points the engine at it and
// answers 1. It also keeps the engine's function table and bone array for the checks at the end of
// the test.
int OfferInterface(int version, sv_blending_interface_t **pp, server_studio_api_t *studio, float (*)[3][4], float (*bones)[MAXSTUDIOBONES][3][4])
{
	seen_studio = studio;
	seen_bones = bones;
	fake_api.version = version;
	fake_api.SV_StudioSetupBones = FakeSetupBones;
	*pp = &fake_api;
	return 1;
}

// The return value decides. An engine that went by the pointer alone would adopt the fake setup
// here, and fake_calls would show it.
int RefuseInterface(int, sv_blending_interface_t **pp, server_studio_api_t *, float (*)[3][4], float (*)[MAXSTUDIOBONES][3][4])
{
	*pp = &fake_api; /* written, but the answer is no */
	return 0;
}
} // namespace

TEST_F(StudioTest, GameLibraryMayReplaceTheBoneSetup)
{
	model_t *m = GenLoad("models/hb.mdl", kHitboxes);
	ASSERT_NE(m, nullptr);
	// Both requests of a row are for the same pose. A cached answer to the second would skip the
	// bone setup, and the count could not tell whose setup is in force.
	Cvar_Set("r_studiocache", "0");
	struct Row
	{
		const char *what;
		SV_BLENDING_INTERFACE_FUNC fn;
		bool replaced;
	} rows[] = { { "offered", OfferInterface, true }, { "refused", RefuseInterface, false }, { "no export", nullptr, false } };
	for (const Row &row : rows)
	{
		fake_calls = 0;
		Printed();
		Mod_InitStudioAPI(row.fn);
		std::string out = Printed();
		// The success message must appear for an accepted offer and stay away for a refusal or a
		// missing export.
		EXPECT_EQ(out.find("SV_LoadProgs: ^2initailized Server Blending interface ^7ver. 1") != std::string::npos, row.replaced)
			<< row.what << ": " << out;
		int count = 0;
		Hulls(m, vec3_origin, vec3_origin, vec3_origin, &count);
		EXPECT_EQ(fake_calls, row.replaced ? 1 : 0) << row.what;
		// After the reset a further request must leave the count as it was, which shows that the
		// engine's own setup is back.
		Mod_ResetStudioAPI();
		Hulls(m, vec3_origin, vec3_origin, vec3_origin, &count);
		EXPECT_EQ(fake_calls, row.replaced ? 1 : 0) << row.what << ": reset to the engine's own";
	}
	// OfferInterface stored these in the first row. The library must receive the engine's real
	// bone array, since the poses it writes there are what the hulls are made from.
	EXPECT_EQ(seen_bones, &studio_bones);
	ASSERT_NE(seen_studio, nullptr);
	EXPECT_EQ(seen_studio->Mod_Extradata(m), Mod_Extradata(m));
	// Two elements of eight bytes make the block, which is then used as a cache record. The check
	// must hand back the data pointer found in it.
	cache_user_t *block = (cache_user_t *)seen_studio->Mem_Calloc(2, 8);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(seen_studio->Cache_Check(block), block->data);
}
