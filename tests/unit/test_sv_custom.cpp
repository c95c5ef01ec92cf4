/*
 * test_sv_custom.cpp - the level's resource table and its consistency marks
 * over a running level of the sample library (digests, model bounds, the
 * force types, missing and non-studio files), the exact bits of the resource
 * message, and the customization lists freed by every client clean-up.
 */
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "sv_level_support.h"
#include "gameinfo_support.h"
#include "host_error_support.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "hpak.h"
#include "net_buffer.h"
#include "server.h"
#include "sv_custom.h"
#include "sv_game.h"
#include "sv_signon.h"
#include "netchan.h"
#include "zone.h"

namespace {

/* vertices span (-5,-6,-7)..(5,6,7) and nothing moves: those are its bounds */
const char *kCrate = R"({"bones": [{}], "bodyparts": [{"models": [{"verts": [[-5, -6, -7], [5, 6, 7]]}]}],
	"sequences": [{}]})";

// Writes the high half of a byte first and in lower case, as md5sum does, so the two strings
// compare directly: 0xA0 becomes "a0".
std::string Hex(const unsigned char *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += std::string(1, digits[p[i] >> 4]) + digits[p[i] & 15];
	return s;
}

/* the digest of a file by the system's own tool, apart from the engine's */
std::string Md5sum(const std::string &path)
{
	FILE *p = popen(("md5sum '" + path + "'").c_str(), "r");
	char line[64] = {};
	if (!p)
		return "";
	// A limit of 33 reads 32 characters and the terminator, which is just the digest and none of
	// the file name behind it. If the tool prints nothing, as for a missing file, the result is an
	// empty string, which callers catch by checking for a length of 32.
	if (!fgets(line, 33, p))
		line[0] = '\0';
	pclose(p);
	return line;
}

// Builds the float from four little-endian bytes. The bounds start at odd offsets such as 1 and
// 13, so the bits are assembled and copied instead of read through a float pointer. The bytes 00
// 00 00 C1 give 0xC1000000, which is -8.
float ReservedFloat(const resource_t *r, int offset)
{
	const unsigned char *b = r->rguc_reserved + offset;
	const uint32_t bits = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

/* where two messages part, for a failure that says more than two byte dumps */
std::string FirstDifference(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
{
	for (size_t i = 0; i < got.size() && i < want.size(); i++)
		if (got[i] != want[i])
			return "byte " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
	// Reached when the shorter message matches the start of the longer one, so only the lengths
	// can still differ.
	return got.size() == want.size() ? "none" : "length " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
}

bool AllZero(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

// Wraps the call as a plain function without arguments, the form RaisesHostError is given, and
// stores the count of marks. If the call ends in Host_Error, the assignment is skipped and the old
// count stays.
void Transfer(void)
{
	sv.num_consistency_resources = SV_TransferConsistencyInfo();
}

// Starts the level "box" and drops the consistency requests its start left behind, while the table
// built by then stays for the test that inspects it. The other table tests follow one order:
// precache names, Force the requests, Relist to empty the table, then Transfer to list and mark.
struct CustomTest : ClientsLevelFixture
{
	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel("box"));
		memset(sv.consistency_files, 0, sizeof(sv.consistency_files)); /* each test asks for its own */
	}

	/* the next free slot of a precache table */
	static void Precache(char (*table)[MAX_PRECACHE_NAME], int size, const char *name)
	{
		// Search starts at slot 1, as index 0 is not used for a file. The level has filled some
		// slots already, so tests must look up the slot a name got instead of assuming one.
		for (int i = 1; i < size; i++)
			if (!table[i][0])
			{
				Q_strncpy(table[i], name, MAX_PRECACHE_NAME);
				return;
			}
		ADD_FAILURE() << "no free precache slot for " << name;
	}

	/* the game library's request, made while the level loads as it must be */
	static void Force(FORCE_TYPE type, const char *name, float *mins = nullptr, float *maxs = nullptr)
	{
		// The level is already running, so its state is switched to loading for this one call and
		// put back at once; the rest of the test sees the state it had.
		const int state = sv.state;
		sv.state = ss_loading;
		pfnForceUnmodified(type, mins, maxs, name);
		sv.state = (decltype(sv.state))state;
	}

	/* a level's table and marks as activation makes them */
	static void Relist()
	{
		// Only empties the table and the count of marks. The Transfer that follows fills the table
		// again from the precache names, while MessageTest leaves it empty and adds its own
		// entries.
		memset(sv.resources, 0, sizeof(sv.resources));
		sv.num_resources = 0;
		sv.num_consistency_resources = 0;
	}

	// Compares with exact case, so a file is looked up as it was precached, whatever spelling a
	// request used. The pointer leads into sv.resources and its contents are gone after the next
	// Relist.
	static const resource_t *Find(const char *name)
	{
		for (int i = 0; i < sv.num_resources; i++)
			if (!strcmp(sv.resources[i].szFileName, name))
				return &sv.resources[i];
		return nullptr;
	}

	void WriteModel(const std::string &rel)
	{
		ASSERT_TRUE(WriteRootFile(root, "vudud/crate.json", kCrate));
		const char *src = getenv("ORVO_SOURCE_DIR");
		// The generator is found through ORVO_SOURCE_DIR, or under the working directory when that
		// is unset. Only vudud/models is created here, so rel has to lie in that folder.
		const std::string cmd = "mkdir -p '" + root + "/vudud/models' && python3 '" + std::string(src ? src : ".") +
			"/tests/tools/studiogen.py' studio '" +
			root + "/vudud/" + rel + "' @'" + root + "/vudud/crate.json'";
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	}
};

/* --- the resource table ----------------------------------------------------- */

TEST_F(CustomTest, TableListsThePrecachedFilesWithTheirSlotsAndSizes)
{
	// The sizes are the lengths of these texts, 3 and 10 bytes. The sound is precached as
	// "bell.wav" but stored under sound/, so a size of 3 shows that the folder was added. The
	// event script is never written and must still be listed, with size 0.
	ASSERT_TRUE(WriteRootFile(root, "vudud/sound/bell.wav", "abc"));
	ASSERT_TRUE(WriteRootFile(root, "vudud/gfx/info.txt", "0123456789"));
	Precache(sv.model_precache, MAX_MODELS, "*1");
	Precache(sv.sound_precache, MAX_SOUNDS, "bell.wav");
	Precache(sv.files_precache, MAX_RESOURCES, "gfx/info.txt");
	Precache(sv.event_precache, MAX_EVENTS, "events/none.sc");
	Relist();
	Transfer();

	ASSERT_GT(sv.num_resources, 0);
	// The map itself comes first in the table and holds model slot 1.
	const resource_t *world = &sv.resources[0];
	EXPECT_STREQ(world->szFileName, sv.model_precache[1]);
	EXPECT_EQ(world->type, t_model);
	EXPECT_EQ(world->nIndex, 1);
	EXPECT_EQ(world->nDownloadSize, (int)FS_FileSize(sv.model_precache[1], false));
	EXPECT_GT(world->nDownloadSize, 0);
	EXPECT_EQ(Find("*1"), nullptr) << "a submodel is part of its map";

	struct Row
	{
		const char *name;
		resourcetype_t type;
		char (*table)[MAX_PRECACHE_NAME];
		int size;
		int bytes;
	} rows[] = {
		{ "bell.wav", t_sound, sv.sound_precache, MAX_SOUNDS, 3 },
		{ "gfx/info.txt", t_generic, sv.files_precache, MAX_RESOURCES, 10 },
		{ "events/none.sc", t_eventscript, sv.event_precache, MAX_EVENTS, 0 },
	};
	for (const Row &row : rows)
	{
		const resource_t *r = Find(row.name);
		ASSERT_NE(r, nullptr) << row.name;
		// Finds the expected index in the precache table itself, because the slot depends on what
		// the level took before. If the name is missing, slot ends at row.size and the comparison
		// below fails.
		int slot = 1;
		while (slot < row.size && strcmp(row.table[slot], row.name))
			slot++;
		EXPECT_EQ(r->type, row.type) << row.name;
		EXPECT_EQ(r->nIndex, slot) << row.name;
		EXPECT_EQ(r->nDownloadSize, row.bytes) << row.name;
		EXPECT_EQ(r->ucFlags, 0) << row.name << ": nothing asked for it";
	}
	EXPECT_EQ(sv.num_consistency_resources, 0);
}

TEST_F(CustomTest, TableStopsAtWhatTheMessageCanCount)
{
	char name[MAX_PRECACHE_NAME];
	// Overwrites every usable sound slot, including those the level had taken, so the number of
	// sounds is known exactly.
	for (int i = 1; i < MAX_SOUNDS; i++)
	{
		Q_snprintf(name, sizeof(name), "s%04d.wav", i);
		Q_strncpy(sv.sound_precache[i], name, MAX_PRECACHE_NAME);
	}
	Relist();
	Transfer();
	EXPECT_EQ(sv.num_resources, SV_MAX_SENT_RESOURCES);
	for (int i = 0; i < sv.num_resources; i++)
		ASSERT_LE(sv.resources[i].nIndex, SV_MAX_SENT_RESOURCES) << sv.resources[i].szFileName;
	// Counts the models that should be listed, leaving out submodels, which start with '*', and
	// stopping at the first empty slot. With 50 models the line below would name 50 + 2047 - 1023
	// = 1074 files that do not fit.
	int models = 0;
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		models += sv.model_precache[i][0] != '*';
	/* the models and 2047 sounds, of which 1023 are listed: one line for the rest */
	const std::string line = "SV_CreateResourceTable: " + std::to_string(models + MAX_SOUNDS - 1 - SV_MAX_SENT_RESOURCES) +
		" precached files do not fit";
	EXPECT_NE(Printed().find(line), std::string::npos) << line;
}

/* --- consistency marks -------------------------------------------------------- */

TEST_F(CustomTest, MarksEveryForceTypeWithItsDigestAndBounds)
{
	// Each model is used for one force type, and each carries the bounds of kCrate. The given
	// bounds differ from those, so the table shows whether a mark took the model's own box or the
	// requested one.
	for (const char *m : { "models/same.mdl", "models/given.mdl", "models/avail.mdl", "models/exact.mdl" })
		WriteModel(m);
	ASSERT_TRUE(WriteRootFile(root, "vudud/sound/bell.wav", "abc"));
	// A file of the same name outside sound/ with other contents: if the digest were taken from
	// here, it would not match that of "abc".
	ASSERT_TRUE(WriteRootFile(root, "vudud/bell.wav", "not the sound"));
	ASSERT_TRUE(WriteRootFile(root, "vudud/sprites/glow.spr", "IDSP not a studio model"));
	ASSERT_TRUE(WriteRootFile(root, "vudud/gfx/plain.txt", "left alone"));
	for (const char *m : { "models/same.mdl", "models/given.mdl", "models/avail.mdl", "models/exact.mdl",
			 "sprites/glow.spr", "models/gone.mdl" })
		Precache(sv.model_precache, MAX_MODELS, m);
	Precache(sv.sound_precache, MAX_SOUNDS, "bell.wav");
	Precache(sv.files_precache, MAX_RESOURCES, "gfx/plain.txt");
	Precache(sv.files_precache, MAX_RESOURCES, "gfx/gone.txt");

	// These fractions are exact in binary, so the bounds can be compared for equality after their
	// trip through bytes.
	float gmins[3] = { -1.5f, -2, -3 }, gmaxs[3] = { 4, 5, 6.25f };
	float smins[3] = { -8, -8, 0 }, smaxs[3] = { 8, 8, 16 };
	Force(force_model_samebounds, "models/same.mdl");
	Force(force_model_specifybounds, "models/given.mdl", gmins, gmaxs);
	Force(force_model_specifybounds_if_avail, "models/avail.mdl", gmins, gmaxs);
	Force(force_exactfile, "MODELS/Exact.MDL"); /* letter case does not matter */
	// Bounds supplied by the request are accepted for a sprite too, since nothing has to be read
	// from a studio model. Asking for a file's own bounds is what fails, as a later test shows.
	Force(force_model_specifybounds, "sprites/glow.spr", smins, smaxs);
	Force(force_exactfile, "models/gone.mdl");
	Force(force_exactfile, "bell.wav");
	Force(force_exactfile, "gfx/gone.txt");
	Relist();
	ASSERT_FALSE(RaisesHostError(Transfer)) << Printed();

	const std::string zero(32, '0');
	const std::string v = root + "/vudud/";
	struct Row
	{
		const char *name;
		std::string digest; /* hex; a missing file keeps the zero digest */
		int check;          /* rguc_reserved[0]; 0: no bounds at all */
		float mins[3], maxs[3];
	} rows[] = {
		{ "models/same.mdl", Md5sum(v + "models/same.mdl"), 1, { -5, -6, -7 }, { 5, 6, 7 } },
		{ "models/given.mdl", Md5sum(v + "models/given.mdl"), 2, { -1.5f, -2, -3 }, { 4, 5, 6.25f } },
		{ "models/avail.mdl", Md5sum(v + "models/avail.mdl"), 0, {}, {} },
		{ "models/exact.mdl", Md5sum(v + "models/exact.mdl"), 0, {}, {} },
		{ "sprites/glow.spr", Md5sum(v + "sprites/glow.spr"), 2, { -8, -8, 0 }, { 8, 8, 16 } },
		{ "models/gone.mdl", zero, 0, {}, {} },
		{ "bell.wav", "900150983cd24fb0d6963f7d28e17f72", 0, {}, {} }, /* "abc" under sound/ */
		{ "gfx/gone.txt", zero, 0, {}, {} },
	};
	for (const Row &row : rows)
	{
		const resource_t *r = Find(row.name);
		ASSERT_NE(r, nullptr) << row.name;
		EXPECT_EQ(r->ucFlags, RES_CHECKFILE) << row.name;
		// An md5sum that failed gives an empty string, which is caught here before it could look
		// like a wrong digest.
		ASSERT_EQ(row.digest.size(), 32u) << row.name;
		EXPECT_EQ(Hex(r->rgucMD5_hash, 16), row.digest) << row.name;
		if (!row.check)
		{
			EXPECT_TRUE(AllZero(r->rguc_reserved, 32)) << row.name;
			continue;
		}
		EXPECT_EQ(r->rguc_reserved[0], row.check) << row.name;
		// Byte 0 holds the kind of check, bytes 1 to 12 the mins and 13 to 24 the maxs, four bytes
		// per axis. For k = 2 the offsets are 9 and 21, so the bounds end at byte 24 and the last
		// seven stay zero.
		for (int k = 0; k < 3; k++)
		{
			EXPECT_EQ(ReservedFloat(r, 1 + 4 * k), row.mins[k]) << row.name << " mins " << k;
			EXPECT_EQ(ReservedFloat(r, 13 + 4 * k), row.maxs[k]) << row.name << " maxs " << k;
		}
		EXPECT_TRUE(AllZero(r->rguc_reserved + 25, 7)) << row.name;
	}
	EXPECT_EQ(Find("gfx/plain.txt")->ucFlags, 0);
	// One mark for each of the eight rows, missing files included; gfx/plain.txt is precached but
	// was not requested, so it does not count.
	EXPECT_EQ(sv.num_consistency_resources, 8);

	/* a second pass finds every file marked already */
	EXPECT_EQ(SV_TransferConsistencyInfo(), 0);
}

// Reads the table as the level's start left it, so neither Relist nor Transfer may run first.
// SetUp cleared the requests, but the marks made from them are still in the table.
TEST_F(CustomTest, TheLibrarysRequestsAtActivationAreMarked)
{
	/* the sample game asks for two of the effect sprites every level precaches */
	EXPECT_EQ(sv.num_consistency_resources, 2);
	const resource_t *exact = Find("sprites/richo1.spr"), *given = Find("sprites/animglow01.spr");
	ASSERT_TRUE(exact && given);
	EXPECT_EQ(exact->ucFlags, RES_CHECKFILE);
	EXPECT_TRUE(AllZero(exact->rguc_reserved, 32));
	EXPECT_EQ(given->ucFlags, RES_CHECKFILE);
	EXPECT_EQ(given->rguc_reserved[0], 2);
	EXPECT_EQ(ReservedFloat(given, 1), -8.0f);
	EXPECT_EQ(ReservedFloat(given, 13), 8.0f);
	for (int i = 0; i < sv.num_resources; i++)
	{
		if (&sv.resources[i] != exact && &sv.resources[i] != given)
		{
			EXPECT_EQ(sv.resources[i].ucFlags, 0) << sv.resources[i].szFileName;
		}
	}
}

// A request for a model's own bounds needs a studio file to read them from. Both a file of another
// format and a missing file must therefore raise Host_Error, with the file's name in the message.
TEST_F(CustomTest, OwnBoundsOfAModelWithoutAStudioFileEndTheLevel)
{
	ASSERT_TRUE(WriteRootFile(root, "vudud/sprites/glow.spr", "IDSP not a studio model"));
	struct Row
	{
		const char *name;
	} rows[] = { { "sprites/glow.spr" }, { "models/gone.mdl" } };
	for (const Row &row : rows)
	{
		// Requests of the previous row would be processed again and could raise the error in place
		// of this row's file.
		memset(sv.consistency_files, 0, sizeof(sv.consistency_files));
		Precache(sv.model_precache, MAX_MODELS, row.name);
		Force(force_model_samebounds, row.name);
		Relist();
		Printed();
		EXPECT_TRUE(RaisesHostError(Transfer)) << row.name;
		EXPECT_NE(Printed().find(std::string("Mod_GetStudioBounds: couldn't get bounds for ") + row.name),
			std::string::npos)
			<< row.name;
		// Frees the slot, so the next row starts from the same precache table and its failure
		// comes from its own file.
		for (int i = 1; i < MAX_MODELS; i++)
			if (!strcmp(sv.model_precache[i], row.name))
				sv.model_precache[i][0] = '\0';
	}
}

// Entry 1 stays empty between two filled ones, so the search must end there and never reach
// "models/b.mdl". "models/a.mdl2" shows that the whole name has to match and not just its
// beginning, and an empty name must not match the empty entry.
TEST_F(CustomTest, LookupIgnoresCaseAndStopsAtTheFirstEmptyEntry)
{
	memset(sv.consistency_files, 0, sizeof(sv.consistency_files));
	sv.consistency_files[0].name = "models/A.mdl";
	sv.consistency_files[2].name = "models/b.mdl"; /* behind the end of the list */
	resource_t r;
	memset(&r, 0, sizeof(r));
	struct Row
	{
		const char *name;
		bool found;
	} rows[] = { { "models/a.MDL", true }, { "models/a.mdl2", false }, { "models/b.mdl", false }, { "", false } };
	for (const Row &row : rows)
	{
		Q_strncpy(r.szFileName, row.name, sizeof(r.szFileName));
		// Reset for each row, so a lookup that finds nothing has to leave the pointer null. The
		// call with a null pointer must give the same answer without storing anything.
		sv_consistency_t *out = nullptr;
		EXPECT_EQ(SV_FileInConsistencyList(&r, &out) != 0, row.found) << row.name;
		EXPECT_EQ(out, row.found ? &sv.consistency_files[0] : nullptr) << row.name;
		EXPECT_EQ(SV_FileInConsistencyList(&r, nullptr) != 0, row.found) << row.name;
	}
}

/* --- the resource message ------------------------------------------------------- */

struct MessageTest : CustomTest
{
	byte data[4096];
	sizebuf_t msg;
	sv_client_t *cl = nullptr;

	void SetUp() override
	{
		CustomTest::SetUp();
		cl = PutClient(0, cs_connected, kRoomA);
		// The consistency part of the message is written for the current player, so without this
		// it would shrink to one zero bit.
		svs.currentPlayer = cl;
		// Four different bytes, so a swapped byte order in the message would show.
		svs.spawncount = 0x01020304;
		BF_InitExt(&msg, "Resources", data, sizeof(data), -1);
		Relist();
	}

	// Appends an entry straight to the table and skips the precache lists, so a test controls each
	// field of the message. The index is stored as given and is independent of the position in the
	// table.
	static resource_t *Add(const char *name, resourcetype_t type, int index, int size, int flags)
	{
		resource_t *r = &sv.resources[sv.num_resources++];
		Q_strncpy(r->szFileName, name, sizeof(r->szFileName));
		r->type = type;
		r->nIndex = index;
		r->nDownloadSize = size;
		r->ucFlags = (unsigned char)flags;
		return r;
	}

	static void Resource(WireBits &w, const char *name, int type, int index, int size, int flags)
	{
		// One entry is 4 bits of type, the name, 11 bits of index, 24 of size and 3 of flags. The
		// consistency mark lies outside those three bits, so a marked file looks like any other
		// here and is named only by the list at the end.
		w.Put((unsigned)type, 4).Text(name).Put((unsigned)index, 11).Put((unsigned)size, 24).Put((unsigned)flags & 7, 3);
	}
};

TEST_F(MessageTest, CarriesEveryResourceThenTheMarkedIndicesAsSteps)
{
	for (int i = 0; i < 12; i++)
		Add(i == 3 ? "bell.wav" : "m.mdl", i == 3 ? t_sound : t_model, i + 1, 1000 + i, 0);
	for (int i : { 3, 10, 11 })
		sv.resources[i].ucFlags |= RES_CHECKFILE;
	// A nonzero reserved block is announced by a 1 bit and sends its first four bytes, here 2, 0,
	// 0 and 0x41. An all-zero block costs a single 0 bit.
	sv.resources[10].rguc_reserved[0] = 2;
	sv.resources[10].rguc_reserved[3] = 0x41;
	sv.resources[11].rguc_reserved[31] = 1; /* counts as set, but only 4 bytes travel */
	sv.num_consistency_resources = 3;

	SV_SendResources(&msg);

	WireBits w;
	w.Byte(45).Put(0x01020304, 32).Put(12, 11);
	for (int i = 0; i < 12; i++)
	{
		Resource(w, i == 3 ? "bell.wav" : "m.mdl", i == 3 ? 0 : 2, i + 1, 1000 + i, 0);
		if (i == 10)
			w.Put(1, 1).Byte(2).Byte(0).Byte(0).Byte(0x41);
		else if (i == 11)
			w.Put(1, 1).Put(0, 32);
		else
			w.Put(0, 1);
	}
	// After the bit that opens the list, each mark is a 1 bit and an 11-bit step from the mark
	// before: 3 - 0 = 3, 10 - 3 = 7, 11 - 10 = 1. A 0 bit ends the list.
	w.Put(1, 1).Put(1, 1).Put(3, 11).Put(1, 1).Put(7, 11).Put(1, 1).Put(1, 11).Put(0, 1);
	EXPECT_FALSE(msg.bOverflow);
	// The byte comparison alone would miss extra zero bits inside the last byte, so the number of
	// bits is checked as well.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), w.bits);
	EXPECT_EQ(Written(&msg), w.bytes) << FirstDifference(Written(&msg), w.bytes);
}

// Sixteen different digest bytes make it visible which ones travel: the first two, placed between
// the flags and the reserved bit. They are sent because the entry has RES_CUSTOM.
TEST_F(MessageTest, ACustomFileCarriesTwoBytesOfItsDigest)
{
	resource_t *r = Add("logo.wad", t_decal, 5, 77, RES_CUSTOM | RES_CHECKFILE);
	for (int b = 0; b < 16; b++)
		r->rgucMD5_hash[b] = (byte)(0xA0 + b);
	sv.num_consistency_resources = 1;

	SV_SendResources(&msg);

	WireBits w;
	w.Byte(45).Put(0x01020304, 32).Put(1, 11);
	Resource(w, "logo.wad", 3, 5, 77, RES_CUSTOM);
	w.Byte(0xA0).Byte(0xA1).Put(0, 1);
	w.Put(1, 1).Put(1, 1).Put(0, 11).Put(0, 1); /* the first mark's step is its own index */
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), w.bits);
	EXPECT_EQ(Written(&msg), w.bytes) << FirstDifference(Written(&msg), w.bytes);
}

// Each row breaks one condition for the list and leaves the others met, so each must suppress it
// alone. The file stays in the message in all four.
TEST_F(MessageTest, TheConsistencyPartIsOneZeroBitWhenItDoesNotApply)
{
	struct Row
	{
		const char *what;
		const char *consistency;
		bool proxy;
		int marked; /* sv.num_consistency_resources */
		bool asker;
	} rows[] = {
		{ "no consistency files", "1", false, 0, true },
		{ "mp_consistency 0", "0", false, 1, true },
		{ "a proxy asks", "1", true, 1, true },
		{ "nobody asks", "1", false, 1, false },
	};
	for (const Row &row : rows)
	{
		// Relist also sets the count of marks to zero, so the row's own count has to be stored
		// after it.
		Relist();
		Add("m.mdl", t_model, 1, 9, row.marked ? RES_CHECKFILE : 0);
		sv.num_consistency_resources = row.marked;
		Cvar_Set("mp_consistency", row.consistency);
		cl->sptv_proxy = row.proxy;
		svs.currentPlayer = row.asker ? cl : nullptr;
		BF_Clear(&msg);

		SV_SendResources(&msg);

		WireBits w;
		w.Byte(45).Put(0x01020304, 32).Put(1, 11);
		Resource(w, "m.mdl", 2, 1, 9, 0);
		// The first zero says that the file has no reserved data, the second that no consistency
		// list follows.
		w.Put(0, 1).Put(0, 1);
		EXPECT_EQ(BF_GetNumBitsWritten(&msg), w.bits) << row.what;
		EXPECT_EQ(Written(&msg), w.bytes) << row.what << ": " << FirstDifference(Written(&msg), w.bytes);
	}
	// The other message tests expect the consistency list, so the cvar goes back to 1.
	Cvar_Set("mp_consistency", "1");
	cl->sptv_proxy = false;
}

// Sizes the message past 64 KB: a 63-character name with its terminator takes 512 bits, and the
// other fields and the step in the list bring an entry to 615. For 1023 entries that is about
// 78,600 bytes. It is written once into one large buffer and once through the client's command,
// and both must have the same length.
TEST_F(MessageTest, AFullTableOfLongNamesGoesOutWhole)
{
	char name[64];
	memset(name, 'n', sizeof(name) - 1);
	name[sizeof(name) - 1] = '\0';
	for (int i = 0; i < 1023; i++)
	{
		resource_t *r = Add(name, t_decal, i, 0x7FFFFF, RES_CUSTOM | RES_CHECKFILE);
		r->rguc_reserved[0] = 1;
	}
	sv.num_consistency_resources = 1023;

	// Static, as 256 KB is a lot to put on the stack.
	static byte big[1 << 18];
	sizebuf_t whole;
	BF_InitExt(&whole, "Whole", big, sizeof(big), -1);
	SV_SendResources(&whole);
	ASSERT_FALSE(whole.bOverflow);
	ASSERT_GT(BF_GetNumBytesWritten(&whole), 65535) << "the case a 64 KB buffer would cut";

	// Empties the channel's own message, so nothing from the client's set-up can add to the bytes
	// counted below.
	BF_Clear(&cl->netchan.message);
	Netchan_Init(); /* the fragments' pool */
	SV_ExecuteClientCommand(cl, "sendres");
	// The pieces may be in the active fragment chain or still in the waiting lists, so both are
	// summed.
	int bytes = 0;
	for (fragbuf_t *f = cl->netchan.fragbufs[FRAG_NORMAL_STREAM]; f; f = f->next)
		bytes += BF_GetNumBytesWritten(&f->frag_message);
	for (fragbufwaiting_t *w = cl->netchan.waitlist[FRAG_NORMAL_STREAM]; w; w = w->next)
		for (fragbuf_t *f = w->fragbufs; f; f = f->next)
			bytes += BF_GetNumBytesWritten(&f->frag_message);
	EXPECT_EQ(bytes, BF_GetNumBytesWritten(&whole)) << "the fragments carry the whole list";
	// The fragments have to be released while their pool still exists, so this precedes the
	// shutdown.
	Netchan_Clear(&cl->netchan);
	Netchan_Shutdown();
}

// Even without resources the header goes out: 8 + 32 + 11 bits and one 0 bit for the missing list
// make 52 bits, or 7 bytes.
TEST_F(MessageTest, AnEmptyLevelSendsItsCountAndOneZeroBit)
{
	SV_SendResources(&msg);
	WireBits w;
	w.Byte(45).Put(0x01020304, 32).Put(0, 11).Put(0, 1);
	EXPECT_EQ(Written(&msg), w.bytes) << FirstDifference(Written(&msg), w.bytes);
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), w.bits);
}

/* --- customization lists ---------------------------------------------------------- */

struct CustomizationTest : CustomTest
{
	std::vector<void *> blocks; /* everything the list held */

	/* two records from files, and a decal record with its WAD cache by hand */
	void Fill(sv_client_t *cl)
	{
		blocks.clear();
		ASSERT_TRUE(WriteRootFile(root, "vudud/spray.dat", "spray"));
		resource_t res;
		memset(&res, 0, sizeof(res));
		Q_strncpy(res.szFileName, "spray.dat", sizeof(res.szFileName));
		res.type = t_generic;
		res.nDownloadSize = 5;
		// Two records of the same file, so the clean-up has to walk the list and not just free its
		// first entry.
		for (int i = 0; i < 2; i++)
		{
			customization_t *c = nullptr;
			ASSERT_EQ(SV_CreateCustomization(&cl->customization, &res, 0, 0, &c, nullptr), 1);
			ASSERT_NE(c->pBuffer, nullptr);
			EXPECT_EQ(memcmp(c->pBuffer, "spray", 5), 0);
			blocks.push_back(c);
			blocks.push_back(c->pBuffer);
		}
		// Besides the record itself, the clean-up must release the WAD cache it points to, that
		// cache's name and its open file. Each is a block of its own and is noted below.
		customization_t *d = (customization_t *)Mem_Alloc(com.mempool, sizeof(customization_t));
		cachewad_t *wad = (cachewad_t *)Mem_Alloc(com.mempool, sizeof(cachewad_t));
		wad->filename = (char *)Mem_Alloc(com.mempool, 16);
		wad->file = FS_Open("spray.dat", "rb", false);
		ASSERT_NE(wad->file, nullptr);
		d->bInUse = true;
		d->resource.type = t_decal;
		d->pInfo = wad;
		// Links the record in at the front, so it comes before the two made from files and the
		// clean-up meets both kinds.
		d->pNext = cl->customization.pNext;
		cl->customization.pNext = d;
		blocks.insert(blocks.end(), { d, wad, wad->filename, wad->file });
	}

	void ExpectFreed(sv_client_t *cl, const char *what)
	{
		EXPECT_EQ(cl->customization.pNext, nullptr) << what;
		// Only the addresses noted by Fill are looked up. Nothing may be allocated between the
		// clean-up and this check, or a new block could land on an old address and look like a
		// leak.
		for (size_t i = 0; i < blocks.size(); i++)
			EXPECT_FALSE(Mem_IsAllocated(blocks[i])) << what << ": block " << i;
	}
};

TEST_F(CustomizationTest, EveryClientCleanUpFreesTheList)
{
	struct Row
	{
		const char *what;
		int how; /* 0 drop, 1 clean-up keeping the slot, 2 clean-up of the whole slot */
	} rows[] = { { "dropped", 0 }, { "cleaned up", 1 }, { "slot cleared", 2 } };
	for (const Row &row : rows)
	{
		// The previous round dropped or cleared this slot, so each way of cleaning up gets a
		// client put in place anew.
		sv_client_t *cl = PutClient(1, cs_connected, kRoomA);
		Fill(cl);
		if (row.how == 0)
			SV_DropClient(cl);
		else
			SV_CleanupClient(cl, row.how == 2);
		ExpectFreed(cl, row.what);
	}
	customization_t empty;
	memset(&empty, 0, sizeof(empty));
	SV_ClearCustomizationList(&empty); /* nothing to free */
	SV_ClearCustomizationList(nullptr);
	EXPECT_EQ(empty.pNext, nullptr);
}

// The file exists with five bytes, so none of the refusals can be blamed on a missing file. Each
// must return 0, leave the list head empty and clear the output pointer.
TEST_F(CustomizationTest, RecordsThatFailAreNotListed)
{
	ASSERT_TRUE(WriteRootFile(root, "vudud/spray.dat", "spray"));
	struct Row
	{
		const char *what;
		int type, flags, size, cflags;
	} rows[] = {
		{ "no data", t_generic, 0, 0, 0 },
		{ "negative size", t_generic, 0, -5, 0 },
		{ "a custom decal", t_decal, RES_CUSTOM, 5, 0 },
		{ "not in the customization archive", t_generic, 0, 5, CUSTOM_FROM_HPAK },
	};
	for (const Row &row : rows)
	{
		customization_t head;
		memset(&head, 0, sizeof(head));
		resource_t res;
		memset(&res, 0, sizeof(res));
		Q_strncpy(res.szFileName, "spray.dat", sizeof(res.szFileName));
		res.type = (resourcetype_t)row.type;
		res.ucFlags = (unsigned char)row.flags;
		res.nDownloadSize = row.size;
		customization_t *c = (customization_t *)&head; /* must be cleared */
		EXPECT_EQ(SV_CreateCustomization(&head, &res, 3, row.cflags, &c, nullptr), 0) << row.what;
		EXPECT_EQ(c, nullptr) << row.what;
		EXPECT_EQ(head.pNext, nullptr) << row.what;
	}
}

int g_customizations;
// Counts only records that arrive with their data loaded, so a call with an empty record would not
// satisfy the test.
void CountCustomization(edict_t *, struct customization_s *pCustom)
{
	if (pCustom && pCustom->pBuffer)
		g_customizations++;
}

// Offers three resources: a is archived, b repeats its digest and c has a digest no archive knows.
// Only a may become a record and reach the library; b is reported as a duplicate and c as ignored.
TEST_F(CustomizationTest, ListBuilderKeepsArchivedFilesOnceAndHandsThemToTheLibrary)
{
	sv_client_t *cl = PutClient(1, cs_connected, kRoomA);
	ASSERT_TRUE(WriteRootFile(root, "vudud/spray.dat", "spray"));
	ASSERT_TRUE(WriteRootFile(root, "vudud/other.dat", "other"));
	resource_t a, b, c;
	memset(&a, 0, sizeof(a));
	Q_strncpy(a.szFileName, "spray.dat", sizeof(a.szFileName));
	a.type = t_generic;
	a.nDownloadSize = 5;
	// The digest is taken from a file with the same five bytes that are queued below, so key and
	// data agree. Each pair of hex digits becomes one byte: for i = 1, characters 2 and 3.
	const std::string hex = Md5sum(root + "/vudud/spray.dat");
	ASSERT_EQ(hex.size(), 32u);
	for (int i = 0; i < 16; i++)
		a.rgucMD5_hash[i] = (byte)strtol(hex.substr(2 * i, 2).c_str(), nullptr, 16);
	HPAK_AddToQueue(CUSTOM_HPAK_NAME, &a, (byte *)"spray", nullptr);
	b = a; /* the same digest again */
	c = a;
	Q_strncpy(c.szFileName, "other.dat", sizeof(c.szFileName));
	c.rgucMD5_hash[0] ^= 0xFF; /* in no archive */

	/* the ring: resource1 -> a -> b -> c -> resource1 */
	cl->resource1.pNext = &a;
	a.pNext = &b;
	b.pNext = &c;
	c.pNext = &cl->resource1;
	g_customizations = 0;
	svgame.dllFuncs.pfnPlayerCustomization = CountCustomization;
	// Raises the developer level for the two messages looked for below; the Printed call after it
	// drops older text.
	Cvar_Set("developer", "2");
	Printed();

	SV_CreateCustomizationList(cl);

	const std::string out = Printed();
	customization_t *kept = cl->customization.pNext;
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->pNext, nullptr) << "one record for one digest";
	EXPECT_STREQ(kept->resource.szFileName, "spray.dat");
	EXPECT_EQ(kept->nUserData2, 0);
	EXPECT_EQ(g_customizations, 1);
	EXPECT_NE(out.find("CreateCustomizationList: duplicate resource detected."), std::string::npos) << out;
	EXPECT_NE(out.find("CreateCustomizationList: ignoring custom decal."), std::string::npos) << out;

	// ExpectFreed checks whatever is in blocks, so the record and its data are noted before the
	// clean-up frees them.
	blocks = { kept, kept->pBuffer };
	SV_CleanupClient(cl, false);
	ExpectFreed(cl, "built list");
	// The ring runs through a, b and c, which are locals of this test. The client must not keep a
	// pointer to them once the test returns.
	cl->resource1.pNext = nullptr;
	// The queue outlives this test, so the entry added above is flushed instead of being left for
	// the next one.
	HPAK_FlushHostQueue();
}

} // namespace
