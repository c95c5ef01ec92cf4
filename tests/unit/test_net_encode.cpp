// Delta tables and codec: "delta.lst" parsing (the sample file, each malformed
// entry and the fatal cases), svc_deltatable bytes, the encoders' switches,
// the field codec's rules and conversions, round trips of every type and the
// framing of the message writers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <setjmp.h>
#include <string>
#include <vector>

#include "net_encode.h"
#include "net_buffer.h"
#include "protocol.h"
#include "com_state.h"
#include "host_error.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {

// Exercises the delta tables and codec on tables that are global to the process: a test parses
// script text into them, writes records through the bit buffer, and compares the bits or the
// records read back. As the tables outlive a test, SetUp prepares the memory pool and the bit
// masks that parsing and writing rely on, and TearDown empties the tables again. Tests also call
// TearDown themselves between cases, so it has to stand being run several times in a row. Writers
// need both built tables and delta_init, which tests that go through Parse set by hand.
struct DeltaTest : ::testing::Test
{
	PrintCapture capture;

	void SetUp() override
	{
		// The pool is made once and then stays for the tests that follow, as TearDown does not
		// release it.
		if (!com.mempool)
			com.mempool = Mem_AllocPool("Zone Engine");
		Sys_SetStartupDeveloper(D_NOTE);
		BF_InitMasks();
	}
	void TearDown() override
	{
		delta_init = true; /* tables parsed without Delta_Init are freed too */
		Delta_Shutdown();
		// Puts back the state that SnapshotWriterMatchesFieldByFieldInAFilledBuffer changes, so a
		// 16-byte pass cannot leak into the next test. Because this also runs when a test calls
		// TearDown in its middle, such a test has to choose its compare width after the call.
		Delta_SetWideCompare(true);
		com.features = 0;
	}

	/* parses text as "delta.lst"; fatal gets the text of a fatal case */
	bool Parse(const std::string &text, std::string *fatal = nullptr)
	{
		// The parser takes a writable, zero-terminated buffer and no length, so the text is copied
		// and closed with a 0 here. The copy dies when Parse returns, so the tables must not keep
		// pointers into the script.
		std::vector<char> buf(text.begin(), text.end());
		buf.push_back(0);
		// Starts empty, so a parse that reports nothing fatal hands back an empty string.
		char msg[256] = "";
		bool ok = Delta_ParseScript(buf.data(), msg, sizeof(msg));
		if (fatal)
			*fatal = msg;
		return ok;
	}
};

// Joins the field names in table order, such as "msec,impulse". One comparison with the result
// checks which entries loaded, how many there are and their order, which matters because entries
// are coded in table order.
std::string Names(const delta_info_t *dt)
{
	std::string s;
	for (int i = 0; i < dt->numFields; i++)
		s += (i ? "," : "") + std::string(dt->pFields[i].name);
	return s;
}

// Finds a loaded entry by name, or gives nullptr when the table does not list it. The table name
// must be a known one, since the result of Delta_FindStruct is used unchecked. The pointer leads
// into the table's own array and is dead after the next Delta_Shutdown.
const delta_t *Entry(const char *table, const char *name)
{
	delta_info_t *dt = Delta_FindStruct(table);
	int i = Delta_FindField(dt->pFields, name);
	return i < 0 ? nullptr : &dt->pFields[i];
}

TEST_F(DeltaTest, SampleGameFileLoadsEveryTableCleanly)
{
	FsStarted fs;
	std::string root = std::string(getenv("ORVO_SOURCE_DIR")) + "/game/root/vudud/";
	FS_AddGameDirectory(root.c_str(), SEARCHPATH_GAMEDIR);

	// The second round calls Delta_Init while the tables of the first are still loaded. zmax going
	// from 16 to 18 bits shows that they were rebuilt and not kept, and the field counts show that
	// nothing was added twice.
	for (int big = 0; big < 2; big++)
	{
		com.features = big ? FEATURE_BIG_WORLD : 0;
		capture.clear();
		Delta_Init();
		EXPECT_TRUE(delta_init);
		EXPECT_EQ(capture.plain().find("Error"), std::string::npos) << capture.plain();
		EXPECT_EQ(capture.plain().find("Warning"), std::string::npos) << capture.plain();

		for (int i = 0; i < Delta_NumTables(); i++)
		{
			delta_info_t *dt = Delta_FindStructByIndex(i);
			EXPECT_TRUE(dt->bInitialized) << dt->pName;
			EXPECT_GT(dt->numFields, 0) << dt->pName;
			EXPECT_LE(dt->numFields, dt->maxFields) << dt->pName;
		}
		/* the file has no movevars_t section: the 31 built-in entries, zmax by the world size */
		EXPECT_EQ(Delta_FindStruct("movevars_t")->numFields, 31);
		ASSERT_NE(Entry("movevars_t", "zmax"), nullptr);
		EXPECT_EQ(Entry("movevars_t", "zmax")->bits, big ? 18 : 16);
		EXPECT_EQ(Entry("movevars_t", "waveHeight")->post_multiplier, 8.0f);
		/* the event table gets its three velocity entries behind the file's 15 */
		EXPECT_EQ(Delta_FindStruct("event_t")->numFields, 18);
		// Index 17 is the last of 18: the 15 entries from the file take 0 to 14 and the three
		// velocity entries 15 to 17.
		EXPECT_EQ(Delta_FindField(Delta_FindStruct("event_t")->pFields, "velocity[2]"), 17);

		delta_info_t *ent = Delta_FindStruct("ENTITY_STATE_T"); /* names ignore case */
		EXPECT_EQ(ent->customEncode, CUSTOM_SERVER_ENCODE);
		EXPECT_STREQ(ent->funcName, "Entity_Encode");
		EXPECT_STREQ(Delta_FindStruct("entity_state_player_t")->funcName, "null");
		EXPECT_EQ(Delta_FindStructByEncoder("beam_encode"), Delta_FindStruct("custom_entity_state_t"));
	}
	// Shutdown drops the entries but not the table records: usercmd_t is still found by name
	// afterwards, with no fields and marked as not built. Other tests lean on this when they keep
	// a delta_info_t pointer across TearDown.
	Delta_Shutdown();
	EXPECT_FALSE(delta_init);
	EXPECT_EQ(Delta_FindStruct("usercmd_t")->pFields, nullptr);
	EXPECT_FALSE(Delta_FindStruct("usercmd_t")->bInitialized);
}

TEST_F(DeltaTest, FileIsNeverTakenFromDownloadsAndItsAbsenceIsFatal)
{
	FsScratchDir dir;
	// The section is well formed, so the failure below can come from the search for the file and
	// not from parsing it.
	FsWriteBytes(dir / "mod/downloaded/delta.lst", "usercmd_t none { }\n");
	// EXPECT_EXIT runs this in a child process, so neither the started file system nor the exit
	// touches the process that runs the tests.
	auto start = [&]() {
		FsStarted fs;
		// The flags are 0 here, where the tests that expect the file to be found pass
		// SEARCHPATH_GAMEDIR.
		FS_AddGameDirectory((dir.path + "/mod/downloaded/").c_str(), 0);
		Delta_InitFields();
	};
	EXPECT_EXIT(start(), ::testing::ExitedWithCode(1), "DELTA_Load: couldn't load file delta.lst");
}

TEST_F(DeltaTest, FatalSectionHeads)
{
	struct Row
	{
		const char *text, *fatal;
	};
	// The third row names an encoder after gamedll, so that word is consumed first and the brace
	// is looked for behind it, where "(" stands. Parse hands the text back without ending the
	// process, so these rows can compare the whole message.
	const Row rows[] = {
		{ "nosuch_t none {\n}\n", "delta.lst: unknown struct nosuch_t\n" },
		{ "usercmd_t none\nDEFINE_DELTA\n", "delta.lst: missing '{' in section usercmd_t\n" },
		{ "usercmd_t gamedll Cmd_Encode ( }", "delta.lst: missing '{' in section usercmd_t\n" },
	};
	for (const Row &row : rows)
	{
		std::string fatal;
		EXPECT_FALSE(Parse(row.text, &fatal)) << row.text;
		EXPECT_EQ(fatal, row.fatal) << row.text;
		TearDown();
	}

	FsScratchDir dir;
	FsWriteBytes(dir / "mod/delta.lst", "usercmd_t none\nx\n");
	// The same kind of error through Delta_InitFields ends the process with code 1, hence the
	// child process. The brace in the expected text is escaped because EXPECT_EXIT matches the
	// error output against a regular expression.
	auto start = [&]() {
		FsStarted fs;
		FS_AddGameDirectory((dir.path + "/mod/").c_str(), SEARCHPATH_GAMEDIR);
		Delta_InitFields();
	};
	EXPECT_EXIT(start(), ::testing::ExitedWithCode(1), "delta.lst: missing '\\{' in section usercmd_t");
}

/* each malformed entry is reported and left out; the entries after it load */
TEST_F(DeltaTest, MalformedEntriesAreReportedAndLeftOut)
{
	struct Row
	{
		const char *what, *entry, *message, *loaded;
	};
	// Each row places one entry between msec and impulse. The loaded list then shows two things at
	// once: whether that entry was taken, and that the parser found its way to the next
	// DEFINE_DELTA. An empty message marks an entry that has to load.
	const Row rows[] = {
		{ "unknown field", "DEFINE_DELTA( nosuch, DT_BYTE, 8, 1.0 ),",
			"Delta_ParseField: unable to find field nosuch\n", "msec,impulse" },
		{ "no '('", "DEFINE_DELTA msec, DT_BYTE, 8, 1.0 ),",
			"Delta_ParseField: expected '(', found 'msec' instead\n", "msec,impulse" },
		{ "no ',' after the name", "DEFINE_DELTA( lightlevel DT_BYTE, 8, 1.0 ),",
			"Delta_ParseField: expected ',', found 'DT_BYTE' instead\n", "msec,impulse" },
		{ "no ',' after the bits", "DEFINE_DELTA( lightlevel, DT_BYTE, 8 1.0 ),",
			"Delta_ReadField: expected ',', found '1.0' instead\n", "msec,impulse" },
		{ "no ')'", "DEFINE_DELTA( lightlevel, DT_BYTE, 8, 1.0 ,",
			"Delta_ParseField: expected ')', found ',' instead\n", "msec,impulse" },
		{ "bits 0", "DEFINE_DELTA( lightlevel, DT_BYTE, 0, 1.0 ),",
			"delta.lst:3: usercmd_t->lightlevel: bit count 0 outside 1..32, entry left out\n", "msec,impulse" },
		{ "bits 33", "DEFINE_DELTA( lightlevel, DT_BYTE, 33, 1.0 ),",
			"delta.lst:3: usercmd_t->lightlevel: bit count 33 outside 1..32, entry left out\n", "msec,impulse" },
		{ "multiplier 0", "DEFINE_DELTA_POST( lightlevel, DT_BYTE, 8, 0, 2.0 ),",
			"delta.lst:3: usercmd_t->lightlevel: multiplier 0, entry left out\n", "msec,impulse" },
		{ "duplicate", "DEFINE_DELTA( msec, DT_BYTE, 7, 1.0 ),",
			"delta.lst:3: usercmd_t->msec is listed twice, entry left out\n", "msec,impulse" },
		{ "integer on a byte", "DEFINE_DELTA( lightlevel, DT_INTEGER, 8, 1.0 ),",
			"delta.lst:3: usercmd_t->lightlevel: type wider than the 1-byte field, entry left out\n", "msec,impulse" },
		{ "short on a byte", "DEFINE_DELTA( lightlevel, DT_SHORT, 8, 1.0 ),",
			"delta.lst:3: usercmd_t->lightlevel: type wider than the 1-byte field, entry left out\n", "msec,impulse" },
		{ "text on a float", "DEFINE_DELTA( forwardmove, DT_STRING, 8, 1.0 ),",
			"delta.lst:3: usercmd_t->forwardmove: type wider than the 4-byte field, entry left out\n", "msec,impulse" },
		{ "no comma after ')'", "DEFINE_DELTA( lightlevel, DT_BYTE, 8, 1.0 )",
			"", "msec,lightlevel,impulse" },
		{ "flags joined by '|'", "DEFINE_DELTA( buttons, DT_SHORT|DT_SIGNED, 16, 1.0 ),",
			"", "msec,buttons,impulse" },
	};
	for (const Row &row : rows)
	{
		capture.clear();
		std::string text = std::string("usercmd_t none\n{\nDEFINE_DELTA( msec, DT_BYTE, 8, 1.0 ), ") + row.entry + "\nDEFINE_DELTA( impulse, DT_BYTE, 8, 1.0 )\n}\n";
		ASSERT_TRUE(Parse(text)) << row.what;
		delta_info_t *dt = Delta_FindStruct("usercmd_t");
		EXPECT_TRUE(dt->bInitialized) << row.what;
		EXPECT_EQ(Names(dt), row.loaded) << row.what;
		if (row.message[0])
			EXPECT_NE(capture.plain().find(row.message), std::string::npos) << row.what << ": " << capture.plain();
		else
			EXPECT_EQ(capture.plain().find("Error"), std::string::npos) << row.what << ": " << capture.plain();
		// Returns the tables to the unbuilt state, so that a row does not meet the usercmd_t
		// section of the row before it.
		TearDown();
	}
	/* joined flags match no word: the entry has no type and never counts as changed */
	ASSERT_TRUE(Parse("usercmd_t none { DEFINE_DELTA( buttons, DT_SHORT|DT_SIGNED, 16, 1.0 ) }"));
	// Without spaces the two names reach the parser as a single word. Written as "DT_SIGNED |
	// DT_FLOAT", as in the other tests, both flags are recognised.
	EXPECT_EQ(Delta_FindStruct("usercmd_t")->pFields[0].flags, 0);
}

TEST_F(DeltaTest, EntriesCutShortByTheEndOfTheFile)
{
	struct Row
	{
		const char *text, *message;
	};
	// Each row stops one step further into an entry, so each message names the first thing that is
	// missing. For a missing separator the parser reports the token it found, which at the end of
	// the text is the empty string.
	const Row rows[] = {
		{ "DEFINE_DELTA(", "Delta_ParseField: missing field name\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE", "Delta_ParseField: expected ',', found '' instead\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE,", "Delta_ReadField: msec field bits argument is missing\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE, 8,", "Delta_ReadField: msec missing 'multiplier' argument\n" },
		{ "DEFINE_DELTA_POST( msec, DT_BYTE, 8, 2.0,", "Delta_ReadField: msec missing 'post_multiply' argument\n" },
	};
	for (const Row &row : rows)
	{
		capture.clear();
		// Running out of text inside an entry is not fatal, although the closing brace is missing
		// too: Parse still succeeds and the table counts as built, with no entries. Compare the
		// section heads, where a missing "{" makes Parse return false.
		ASSERT_TRUE(Parse(std::string("usercmd_t none {\n") + row.text)) << row.text;
		EXPECT_NE(capture.plain().find(row.message), std::string::npos) << row.text << ": " << capture.plain();
		EXPECT_EQ(Delta_FindStruct("usercmd_t")->numFields, 0);
		EXPECT_TRUE(Delta_FindStruct("usercmd_t")->bInitialized);
		TearDown();
	}
}

TEST_F(DeltaTest, TableCapacityAndSecondSections)
{
	// These 18 names fill event_t to its capacity. The order matters further down, where ev[8] to
	// ev[10] have to be the three velocity fields.
	static const char *ev[] = { "flags", "entindex", "origin[0]", "origin[1]", "origin[2]", "angles[0]",
		"angles[1]", "angles[2]", "velocity[0]", "velocity[1]", "velocity[2]", "ducking", "fparam1",
		"fparam2", "iparam1", "iparam2", "bparam1", "bparam2" };
	std::string text = "event_t none {\n";
	for (const char *name : ev)
		text += std::string("DEFINE_DELTA( ") + name + ", DT_INTEGER, 8, 1.0 )\n";
	// The 19th entry repeats a field in a table that is already full, and the message expected is
	// the one about capacity, so that check comes before the one for duplicates. Line count: head
	// on 1, the 18 entries on 2 to 19, this one on 20, the brace on 21.
	text += "DEFINE_DELTA( flags, DT_INTEGER, 4, 1.0 )\n}\n";               /* line 20 */
	text += "event_t none { DEFINE_DELTA( flags, DT_INTEGER, 2, 1.0 ) }\n"; /* line 22 */
	text += "weapon_data_t gamedll W { DEFINE_DELTA( m_iId, DT_INTEGER, 5, 1.0 ) }\n";
	ASSERT_TRUE(Parse(text));

	delta_info_t *dt = Delta_FindStruct("event_t");
	EXPECT_EQ(dt->numFields, 18);
	EXPECT_EQ(dt->pFields[0].bits, 8) << "the first section's entry stands";
	EXPECT_NE(capture.plain().find("delta.lst:20: event_t->flags: the table holds only 18 fields, entry left out\n"), std::string::npos) << capture.plain();
	EXPECT_NE(capture.plain().find("delta.lst:22: a second section for event_t, left out\n"), std::string::npos) << capture.plain();
	EXPECT_EQ(Names(Delta_FindStruct("weapon_data_t")), "m_iId") << "sections after a repeated one load";

	/* the later velocity additions keep the file's entries */
	capture.clear();
	// The three fields are listed already, so each call must return false and leave the entry as
	// it was. The message tells this case apart from a name that the structure does not have,
	// which is tried next.
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(Delta_AddField("event_t", ev[8 + i], DT_FLOAT, 16, 8.0f, 1.0f));
	EXPECT_NE(capture.plain().find("Delta_Add: event_t->velocity[0] already existing\n"), std::string::npos) << capture.plain();
	EXPECT_FALSE(Delta_AddField("weapon_data_t", "nosuch", DT_FLOAT, 16, 8.0f, 1.0f));
	EXPECT_NE(capture.plain().find("Delta_Add: couldn't find description for weapon_data_t->nosuch\n"), std::string::npos);
	EXPECT_TRUE(Delta_AddField("weapon_data_t", "m_iClip", DT_INTEGER, 10, 1.0f, 1.0f));
	EXPECT_EQ(Names(Delta_FindStruct("weapon_data_t")), "m_iId,m_iClip");
}

TEST_F(DeltaTest, LookupsAndEncoderNames)
{
	ASSERT_TRUE(Parse("entity_state_t gamedll An_Encoder_Name_Longer_Than_31_Characters { DEFINE_DELTA( origin[0], DT_FLOAT, 16, 1.0 ) }\n"
					  "entity_state_player_t none { DEFINE_DELTA( origin[0], DT_FLOAT, 16, 1.0 ) }\n"
					  "custom_entity_state_t clientdll Beam { }\n"));
	delta_info_t *ent = Delta_FindStruct("entity_state_t");
	// 31 characters of the encoder name are kept and the rest is cut. An encoder registered under
	// a longer name would have to match this shortened form.
	EXPECT_STREQ(ent->funcName, "An_Encoder_Name_Longer_Than_31_");
	EXPECT_EQ(Delta_FindStruct("custom_entity_state_t")->customEncode, CUSTOM_CLIENT_ENCODE);
	EXPECT_TRUE(Delta_FindStruct("custom_entity_state_t")->bInitialized) << "a section without entries is built";
	// No section named usercmd_t, so it stays unbuilt, in contrast to custom_entity_state_t above,
	// whose section is empty but present.
	EXPECT_FALSE(Delta_FindStruct("usercmd_t")->bInitialized);

	EXPECT_EQ(Delta_FindStruct(""), nullptr);
	capture.clear();
	EXPECT_EQ(Delta_FindStruct("nosuch"), nullptr);
	EXPECT_NE(capture.plain().find("Struct nosuch not found in delta_info\n"), std::string::npos);
	// There are eight tables, with indices 0 to 7. An index outside that range on either side
	// gives nullptr and does not read past the list.
	EXPECT_EQ(Delta_FindStructByIndex(8), nullptr);
	EXPECT_EQ(Delta_FindStructByIndex(-1), nullptr);
	EXPECT_STREQ(Delta_FindStructByIndex(7)->pName, "custom_entity_state_t");
	EXPECT_EQ(Delta_FindStructByDelta(ent->pFields), ent);
	// pInfo describes all fields of the structure, whether or not the script lists them: this
	// table has one entry, yet vuser4[2] is found at 90, the last of 91. This is the index that
	// the table messages send, not the position in pFields.
	EXPECT_EQ(Delta_IndexForFieldInfo(ent->pInfo, "vuser4[2]"), 90);
	EXPECT_EQ(Delta_IndexForFieldInfo(ent->pInfo, "Origin[0]"), -1) << "field names are case-sensitive";

	// A copy with the same contents at another address is not found, while the table's own array
	// is: Delta_FindField recognises a table by the address of its pFields, so callers must pass
	// that pointer and not a copy.
	delta_t foreign[1] = { ent->pFields[0] };
	EXPECT_EQ(Delta_FindField(foreign, "origin[0]"), -1);
	EXPECT_EQ(Delta_FindField(ent->pFields, "origin[0]"), 0);

	capture.clear();
	// A section marked "none" has the encoder name "null", so this call does find a table, but one
	// that takes no encoder, and it is refused. An unknown name gets a different message.
	Delta_AddEncoder("null", nullptr);
	EXPECT_NE(capture.plain().find("Delta_AddEncoder: entity_state_player_t not supposed for custom encoding\n"), std::string::npos) << capture.plain();
	Delta_AddEncoder("nosuch", nullptr);
	EXPECT_NE(capture.plain().find("Delta_AddEncoder: couldn't find delta with specified custom encode nosuch\n"), std::string::npos);
}

/* an independent LSB-first bit packer for the expected bytes */
struct Bits
{
	std::vector<byte> bytes;
	int n = 0;
	// Appends the low count bits of v, lowest first, across byte borders. For example, after 8
	// bits, put(5, 4) makes the second byte 0x05 and put(1, 8) then sets bit 4 of it, giving 0x15,
	// with its other seven bits running on into the third byte.
	void put(uint32_t v, int count)
	{
		for (int i = 0; i < count; i++, n++)
		{
			// A new byte starts at zero, so unused bits at the end are 0 and match the zeroed
			// buffer that the writer fills.
			if ((n >> 3) >= (int)bytes.size())
				bytes.push_back(0);
			if ((v >> i) & 1)
				bytes[n >> 3] |= (byte)(1 << (n & 7));
		}
	}
	// Floats travel as their raw 32 bits, so the value is copied bit for bit and not converted to
	// an integer.
	void put_float(float f)
	{
		uint32_t v;
		memcpy(&v, &f, 4);
		put(v, 32);
	}
};

TEST_F(DeltaTest, DeltaTableMessageBytesAndReadBack)
{
	ASSERT_TRUE(Parse("entity_state_t none {\n"
					  "DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 )\n"
					  "DEFINE_DELTA( modelindex, DT_INTEGER, 10, 1.0 )\n"
					  "DEFINE_DELTA_POST( scale, DT_FLOAT, 16, 1.0000001, 0.5 )\n}\n"));
	delta_info_t *dt = Delta_FindStruct("entity_state_t");

	byte buf[64] = {};
	sizebuf_t msg;
	MSG_Init(&msg, "test", buf, sizeof(buf));
	for (int i = 0; i < dt->numFields; i++)
		Delta_WriteTableField(&msg, 5, &dt->pFields[i]);

	// One message is 8 bits of command, 4 of table index, 8 of field index, 10 of flags and 5 of
	// bit count less one, then a bit for each of the two multipliers, followed by 32 bits of float
	// if it is set. Storing 21 as 20 lets counts of 1 to 32 fit into 5 bits. The first entry takes
	// 69 bits this way.
	Bits want;
	want.put(svc_deltatable, 8);
	want.put(5, 4);
	want.put(1, 8);
	want.put(DT_SIGNED | DT_FLOAT, 10);
	want.put(20, 5);
	want.put(1, 1);
	want.put_float(8.0f);
	want.put(0, 1);
	want.put(svc_deltatable, 8);
	want.put(5, 4);
	want.put(7, 8);
	want.put(DT_INTEGER, 10);
	want.put(9, 5);
	want.put(0, 1);
	want.put(0, 1); /* multipliers of exactly 1.0: one 0 bit each */
	// The multiplier 1.0000001 is the next float above 1.0 and still has to be sent in full: the
	// short form is for exact equality, with no tolerance.
	want.put(svc_deltatable, 8);
	want.put(5, 4);
	want.put(14, 8);
	want.put(DT_FLOAT, 10);
	want.put(15, 5);
	want.put(1, 1);
	want.put_float(1.0000001f);
	want.put(1, 1);
	want.put_float(0.5f);
	ASSERT_EQ(MSG_GetNumBitsWritten(&msg), want.n);
	EXPECT_EQ(std::vector<byte>(buf, buf + want.bytes.size()), want.bytes);

	/* the receiving side rebuilds the same entries from the messages */
	std::vector<delta_t> sent(dt->pFields, dt->pFields + dt->numFields);
	// The entries were copied out first because this frees them. dt may still be used afterwards,
	// since the table record itself stays.
	TearDown();
	MSG_Init(&msg, "test", buf, sizeof(buf));
	for (size_t i = 0; i < sent.size(); i++)
	{
		// The command byte is read by the caller; Delta_ParseTableField starts at the table index.
		// The hand-made messages further down therefore begin with the index and have no command
		// byte.
		ASSERT_EQ(MSG_ReadUBitLong(&msg, 8), (uint32_t)svc_deltatable);
		Delta_ParseTableField(&msg);
	}
	// Closes the transfer: the entries have arrived one by one, and this call is what sets
	// delta_init on the receiving side.
	Delta_InitClient();
	EXPECT_TRUE(delta_init);
	ASSERT_EQ(dt->numFields, (int)sent.size());
	for (size_t i = 0; i < sent.size(); i++)
	{
		EXPECT_STREQ(dt->pFields[i].name, sent[i].name);
		EXPECT_EQ(dt->pFields[i].flags, sent[i].flags);
		EXPECT_EQ(dt->pFields[i].bits, sent[i].bits);
		EXPECT_EQ(dt->pFields[i].multiplier, sent[i].multiplier);
		EXPECT_EQ(dt->pFields[i].post_multiplier, sent[i].post_multiplier);
	}

	/* entries the codec could not use are left out: a multiplier of 0, a type wider than the field */
	TearDown();
	struct Row
	{
		int field, flags;
		float mul;
		const char *message;
	};
	// Table 2 is usercmd_t, where field 1 is msec and field 5 is forwardmove. The last row sends
	// msec again after a refused attempt, so it also shows that a refused entry does not occupy
	// its field. The final check expects this one entry, with its multiplier of 2.
	const Row peer[] = {
		{ 5, DT_FLOAT, 0.0f, "Delta_ParseTableField: usercmd_t->forwardmove cannot be coded as sent, left out\n" },
		{ 1, DT_INTEGER, 1.0f, "Delta_ParseTableField: usercmd_t->msec cannot be coded as sent, left out\n" },
		{ 1, DT_BYTE, 2.0f, "" },
	};
	for (const Row &row : peer)
	{
		Bits b;
		b.put(2, 4);
		b.put(row.field, 8);
		b.put(row.flags, 10);
		b.put(7, 5);
		b.put(1, 1);
		b.put_float(row.mul);
		b.put(0, 1);
		memcpy(buf, b.bytes.data(), b.bytes.size());
		MSG_Init(&msg, "test", buf, sizeof(buf));
		capture.clear();
		Delta_ParseTableField(&msg);
		if (row.message[0])
		{
			EXPECT_NE(capture.plain().find(row.message), std::string::npos) << capture.plain();
		}
	}
	EXPECT_EQ(Names(Delta_FindStruct("usercmd_t")), "msec");
	EXPECT_EQ(Delta_FindStruct("usercmd_t")->pFields[0].multiplier, 2.0f);
}

/* --- codec ------------------------------------------------------------------ */

TEST_F(DeltaTest, ConversionRules)
{
	struct Row
	{
		delta_conv_t rule;
		double in;
		int32_t out;
	};
	// Both rules cut towards zero and differ outside the range of 32 bits. The float rule gives
	// INT_MIN for whatever does not fit, NaN included. The scaled rule keeps the low 32 bits:
	// 4294967301.5 is 2^32 + 5.5 and becomes 5, and twice 4294967295 is 0x1FFFFFFFE and becomes
	// 0xFFFFFFFE. NaN and infinity give 0 there.
	const Row rows[] = {
		{ DELTA_CONV_FLOAT, 15.92, 15 },
		{ DELTA_CONV_FLOAT, -15.92, -15 },
		{ DELTA_CONV_FLOAT, 2147483647.9, INT_MAX },
		{ DELTA_CONV_FLOAT, -2147483648.9, INT_MIN },
		{ DELTA_CONV_FLOAT, 2147483648.0, INT_MIN },
		{ DELTA_CONV_FLOAT, -1e30, INT_MIN },
		{ DELTA_CONV_FLOAT, NAN, INT_MIN },
		{ DELTA_CONV_FLOAT, INFINITY, INT_MIN },
		{ DELTA_CONV_SCALED_INT, 7.9, 7 },
		{ DELTA_CONV_SCALED_INT, 4294967295.0 * 2.0, (int32_t)0xFFFFFFFEu },
		{ DELTA_CONV_SCALED_INT, 4294967296.0 + 5.5, 5 },
		{ DELTA_CONV_SCALED_INT, -1.5, -1 },
		{ DELTA_CONV_SCALED_INT, 1e300, 0 }, /* a multiple of 2^32 */
		{ DELTA_CONV_SCALED_INT, NAN, 0 },
		{ DELTA_CONV_SCALED_INT, -INFINITY, 0 },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Delta_ConvertValue(row.rule, row.in), row.out) << "rule " << row.rule << " input " << row.in;

	// Up to 16 bits the value is first cut to its low 16 bits and then clamped to the field's
	// range: 200 in 4 unsigned bits becomes 15, and 0x12345 in 16 bits becomes 0x2345 and not
	// 0xFFFF. From 17 bits on it passes through unclamped.
	EXPECT_EQ(Delta_ClampIntegerField(200, false, 4), 15);
	EXPECT_EQ(Delta_ClampIntegerField(-300, true, 8), -128);
	EXPECT_EQ(Delta_ClampIntegerField(0x12345, false, 16), 0x2345);
	EXPECT_EQ(Delta_ClampIntegerField(0x12345, false, 17), 0x12345);
}

/* a record with one field of each width, for entries made by hand */
struct rec_t
{
	byte b;
	byte pad;
	short s;
	int i;
	float f;
	char text[8];
};

// Builds an entry without a table. The first type flag that matches decides the member of rec_t
// and its size; floats, angles, both time windows and entries with no type at all end up on f.
delta_t Field(int flags, int bits, float mul = 1.0f, float post = 1.0f)
{
	delta_t d = {};
	d.name = "field";
	d.flags = flags;
	d.bits = bits;
	d.multiplier = mul;
	d.post_multiplier = post;
	if (flags & DT_BYTE)
	{
		d.offset = offsetof(rec_t, b);
		d.size = 1;
	}
	else if (flags & DT_SHORT)
	{
		d.offset = offsetof(rec_t, s);
		d.size = 2;
	}
	else if (flags & DT_INTEGER)
	{
		d.offset = offsetof(rec_t, i);
		d.size = 4;
	}
	else if (flags & DT_STRING)
	{
		d.offset = offsetof(rec_t, text);
		d.size = 8;
	}
	else
	{
		d.offset = offsetof(rec_t, f);
		d.size = 4;
	}
	return d;
}

/* writes one field of to against from; the changed bit and the value bits */
struct Written
{
	bool changed;
	// Stays 0 for an unchanged field and for text, which has no fixed number of value bits.
	uint32_t value;
	int nbits;
	byte buf[64];
};

Written Write(delta_t f, const rec_t &from, const rec_t &to, float timebase = 0.0f)
{
	Written w = {};
	sizebuf_t msg;
	MSG_Init(&msg, "field", w.buf, sizeof(w.buf));
	bool r = Delta_WriteField(&msg, &f, (void *)&from, (void *)&to, timebase);
	w.nbits = MSG_GetNumBitsWritten(&msg);
	// Initialising the buffer again moves the cursor back to the start and leaves the bytes, so
	// the function can read what it has just written.
	MSG_Init(&msg, "field", w.buf, sizeof(w.buf));
	w.changed = MSG_ReadOneBit(&msg);
	// The return value and the leading change bit must agree, because the message writers use the
	// return value to decide whether a record has changed at all.
	EXPECT_EQ(r, w.changed);
	if (w.changed && !(f.flags & DT_STRING))
		w.value = MSG_ReadUBitLong(&msg, f.bits);
	return w;
}

rec_t Read(delta_t f, const Written &w, const rec_t &from, float timebase = 0.0f)
{
	rec_t to;
	// The target is filled with a pattern that appears in none of the values, so a field the
	// reader forgets to set shows up and does not pass as a zero.
	memset(&to, 0x5A, sizeof(to));
	sizebuf_t msg;
	byte copy[64];
	// Reading goes through a copy, as w is const and the buffer functions take writable memory.
	memcpy(copy, w.buf, sizeof(copy));
	MSG_Init(&msg, "field", copy, sizeof(copy));
	EXPECT_EQ((bool)Delta_ReadField(&msg, &f, (void *)&from, &to, timebase), w.changed);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), w.nbits) << "the reader takes what the writer wrote";
	return to;
}

TEST_F(DeltaTest, FieldValuesOnTheWire)
{
	rec_t a = {}, b = {};
	struct Row
	{
		const char *what;
		delta_t f;
		float timebase;
		void (*set)(rec_t &);
		uint32_t wire;
	};
	// Integers clamp to their width and floats do not: 200 in 4 bits goes out as 15, but 257.0 in
	// 8 bits wraps to 1. 1.99 times 8 is 15.92 and is cut to 15. Times go out as the distance back
	// from the time base: 10 - 9.754 is sent as 25 hundredths, and 10 - 9.5 at multiplier 100 as
	// 50. An angle of 90 in 8 bits is 90 / 360 * 256 = 64. The step from 0.0 to -0.0 counts as a
	// change although both are sent as 0.
	const Row rows[] = {
		{ "unsigned byte 200 in 4 bits", Field(DT_BYTE, 4), 0, [](rec_t &r) { r.b = 200; }, 15 },
		{ "signed short -300 in 8 bits", Field(DT_SHORT | DT_SIGNED, 8), 0, [](rec_t &r) { r.s = -300; }, 0x80 },
		{ "integer 2^24 + 5 in 24 bits", Field(DT_INTEGER, 24), 0, [](rec_t &r) { r.i = (1 << 24) + 5; }, 5 },
		{ "integer times 4", Field(DT_INTEGER, 16, 4.0f), 0, [](rec_t &r) { r.i = 300; }, 1200 },
		{ "float 1.99 times 8", Field(DT_FLOAT, 16, 8.0f), 0, [](rec_t &r) { r.f = 1.99f; }, 15 },
		{ "float too big for its bits", Field(DT_FLOAT, 8, 1.0f), 0, [](rec_t &r) { r.f = 257.0f; }, 1 },
		{ "float NaN", Field(DT_FLOAT, 32, 1.0f), 0, [](rec_t &r) { r.f = NAN; }, 0x80000000u },
		{ "float 1e20", Field(DT_FLOAT, 32, 1.0f), 0, [](rec_t &r) { r.f = 1e20f; }, 0x80000000u },
		{ "float 0.0 to -0.0", Field(DT_FLOAT, 8, 1.0f), 0, [](rec_t &r) { r.f = -0.0f; }, 0 },
		{ "time window 8", Field(DT_TIMEWINDOW_8, 8), 10.0f, [](rec_t &r) { r.f = 9.754f; }, 25 },
		{ "time window big", Field(DT_TIMEWINDOW_BIG, 16, 100.0f), 10.0f, [](rec_t &r) { r.f = 9.5f; }, 50 },
		{ "angle 90 in 8 bits", Field(DT_ANGLE, 8), 0, [](rec_t &r) { r.f = 90.0f; }, 64 },
	};
	for (const Row &row : rows)
	{
		b = a;
		if (row.f.flags & DT_TIMEWINDOW_8 || row.f.flags & DT_TIMEWINDOW_BIG)
			a.f = 10.0f; /* unchanged from the timebase's point of view until set */
		b = a;
		row.set(b);
		Written w = Write(row.f, a, b, row.timebase);
		EXPECT_TRUE(w.changed) << row.what;
		EXPECT_EQ(w.value, row.wire) << row.what;
		EXPECT_EQ(w.nbits, 1 + row.f.bits) << row.what;
		// Removes the 10.0 that a time window row leaves in a.f, so that the next row starts from
		// zeros.
		a = {};
	}
}

TEST_F(DeltaTest, EveryTypeRoundTripsChangedAndUnchanged)
{
	rec_t from = {};
	from.b = 7;
	from.s = -3;
	from.i = 123456;
	from.f = 2.5f;
	memcpy(from.text, "abc", 4);

	struct Row
	{
		const char *what;
		delta_t f;
		float timebase;
		void (*set)(rec_t &);
		bool (*check)(const rec_t &);
	};
	// The expected values include what the coding loses. -1.99 times 8 is cut to -15 and comes
	// back as -15 / 8 = -1.875; with a post multiplier of 2, 15 / 8 * 2 gives 3.75. The big time
	// window reads 9.5 back as 10.5, on the other side of the time base, while the 8-bit one
	// returns 10.25 unmirrored. Text ignores the bit count, and eight characters without a
	// terminator come back as seven plus the terminator.
	const Row rows[] = {
		{ "byte", Field(DT_BYTE, 8), 0, [](rec_t &r) { r.b = 250; }, [](const rec_t &r) { return r.b == 250; } },
		{ "signed byte", Field(DT_BYTE | DT_SIGNED, 8), 0, [](rec_t &r) { r.b = (byte)-100; }, [](const rec_t &r) { return (int8_t)r.b == -100; } },
		{ "short", Field(DT_SHORT | DT_SIGNED, 16), 0, [](rec_t &r) { r.s = -1234; }, [](const rec_t &r) { return r.s == -1234; } },
		{ "integer", Field(DT_INTEGER, 32), 0, [](rec_t &r) { r.i = -5; }, [](const rec_t &r) { return r.i == -5; } },
		{ "scaled integer", Field(DT_INTEGER, 16, 4.0f), 0, [](rec_t &r) { r.i = 300; }, [](const rec_t &r) { return r.i == 300; } },
		{ "float", Field(DT_FLOAT | DT_SIGNED, 16, 8.0f, 1.0f), 0, [](rec_t &r) { r.f = -1.99f; }, [](const rec_t &r) { return r.f == -1.875f; } },
		{ "float post-multiplied", Field(DT_FLOAT, 16, 8.0f, 2.0f), 0, [](rec_t &r) { r.f = 1.99f; }, [](const rec_t &r) { return r.f == 3.75f; } },
		{ "angle", Field(DT_ANGLE, 16), 0, [](rec_t &r) { r.f = 90.0f; }, [](const rec_t &r) { return r.f == 90.0f; } },
		{ "time window 8", Field(DT_TIMEWINDOW_8, 8), 10.0f, [](rec_t &r) { r.f = 10.25f; }, [](const rec_t &r) { return fabsf(r.f - 10.25f) < 1e-4f; } },
		{ "time window big", Field(DT_TIMEWINDOW_BIG, 16, 100.0f), 10.0f, [](rec_t &r) { r.f = 9.5f; }, [](const rec_t &r) { return r.f == 10.5f; } },
		{ "text", Field(DT_STRING, 1), 0, [](rec_t &r) { memcpy(r.text, "hello", 6); }, [](const rec_t &r) { return !strcmp(r.text, "hello"); } },
		{ "text without a terminator", Field(DT_STRING, 1), 0, [](rec_t &r) { memcpy(r.text, "ABCDEFGH", 8); }, [](const rec_t &r) { return !strcmp(r.text, "ABCDEFG"); } },
	};
	for (const Row &row : rows)
	{
		/* unchanged: one 0 bit, the reader keeps from's value */
		Written same = Write(row.f, from, from, row.timebase);
		EXPECT_FALSE(same.changed) << row.what;
		EXPECT_EQ(same.nbits, 1) << row.what;
		rec_t kept = Read(row.f, same, from, row.timebase);
		// For text the comparison covers "abc" and its terminator, 4 bytes, because what lies
		// behind the terminator is not part of the value.
		EXPECT_EQ(memcmp((byte *)&kept + row.f.offset, (byte *)&from + row.f.offset, row.f.flags & DT_STRING ? 4 : row.f.size), 0) << row.what;

		rec_t to = from;
		row.set(to);
		Written w = Write(row.f, from, to, row.timebase);
		EXPECT_TRUE(w.changed) << row.what;
		rec_t got = Read(row.f, w, from, row.timebase);
		EXPECT_TRUE(row.check(got)) << row.what;
	}

	/* an inactive entry writes one 0 bit although its value changed */
	delta_t f = Field(DT_INTEGER, 32);
	f.bInactive = true;
	rec_t to = from;
	to.i = 99;
	Written w = Write(f, from, to);
	EXPECT_FALSE(w.changed);
	EXPECT_EQ(w.nbits, 1);
	/* an entry without a type never changes */
	EXPECT_FALSE(Write(Field(DT_SIGNED, 8), from, to).changed);
}

/* --- message writers ----------------------------------------------------------- */

struct DeltaMessages : DeltaTest
{
	byte buf[4096];
	sizebuf_t msg;

	void SetUp() override
	{
		// Has to come first: Parse needs the pool that the base SetUp provides.
		DeltaTest::SetUp();
		ASSERT_TRUE(Parse(
			"usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8, 1.0 ) DEFINE_DELTA( viewangles[1], DT_ANGLE, 16, 1.0 )\n"
			"  DEFINE_DELTA( forwardmove, DT_SIGNED | DT_FLOAT, 12, 1.0 ) DEFINE_DELTA( buttons, DT_SHORT, 16, 1.0 )\n"
			"  DEFINE_DELTA( impact_index, DT_SIGNED | DT_INTEGER, 8, 1.0 ) }\n"
			"entity_state_t gamedll Ent_Enc { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 )\n"
			"  DEFINE_DELTA( modelindex, DT_INTEGER, 10, 1.0 ) DEFINE_DELTA( animtime, DT_TIMEWINDOW_8, 8, 1.0 ) }\n"
			"entity_state_player_t none { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 ) }\n"
			"custom_entity_state_t none { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 )\n"
			"  DEFINE_DELTA( skin, DT_SHORT, 9, 1.0 ) }\n"
			"weapon_data_t none { DEFINE_DELTA( m_iClip, DT_SIGNED | DT_INTEGER, 10, 1.0 ) }\n"));
		// Set by hand because the tables came through Parse and not through Delta_Init or
		// Delta_InitClient; the writers refuse to work without it.
		delta_init = true;
		MSG_Init(&msg, "msg", buf, sizeof(buf));
	}

	// Moves the cursor back to bit 0 and keeps the bytes. It serves both to read a message back
	// and to start the next one over the old.
	void Rewind() { MSG_Init(&msg, "msg", buf, sizeof(buf)); }
};

TEST_F(DeltaMessages, UsercmdRoundTrip)
{
	usercmd_t a = {}, b = {}, got;
	b.msec = 16;
	b.viewangles[1] = 180.0f;
	b.forwardmove = -400.0f;
	b.buttons = 0xFFFF;
	b.impact_index = -7;
	b.lightlevel = 99; /* not in the table: never sent */
	MSG_WriteDeltaUsercmd(&msg, &a, &b);
	MSG_WriteDeltaUsercmd(&msg, &b, &b);
	// The first command is 5 change bits plus values of 8, 16, 12, 16 and 8 bits, and the second
	// adds its 5 zero bits, 70 in all.
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 5 + 8 + 16 + 12 + 16 + 8 + 5) << "an unchanged command is one 0 bit per entry";
	Rewind();
	MSG_ReadDeltaUsercmd(&msg, &a, &got);
	EXPECT_EQ(got.msec, 16);
	EXPECT_EQ(got.viewangles[1], 180.0f);
	EXPECT_EQ(got.forwardmove, -400.0f);
	EXPECT_EQ(got.buttons, 0xFFFF);
	EXPECT_EQ(got.impact_index, -7);
	// got was never initialised, so the 0 comes from the base record a: the reader has to fill in
	// fields that the table does not list, too.
	EXPECT_EQ(got.lightlevel, 0);
	usercmd_t again;
	// The result of the first read is the base of the second, as with a stream of commands. memcmp
	// covers the whole record, so an unchanged command must reproduce the unlisted fields as well.
	MSG_ReadDeltaUsercmd(&msg, &got, &again);
	EXPECT_EQ(memcmp(&again, &got, sizeof(got)), 0);
	EXPECT_FALSE(MSG_CheckOverflow(&msg));
}

TEST_F(DeltaMessages, EntityHeaderForms)
{
	entity_state_t a = {}, b = {};
	a.number = b.number = 5;
	a.entityType = b.entityType = ENTITY_NORMAL;

	MSG_WriteDeltaEntity(nullptr, nullptr, &msg, false, false, 0.0f);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 0) << "nothing to nothing writes nothing";

	MSG_WriteDeltaEntity(&a, &b, &msg, false, false, 0.0f);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 0) << "an unchanged entity costs nothing";

	struct Row
	{
		const char *what;
		bool to_null, force;
		int code;
	};
	// With no new record, force picks the reason: code 1 without it and code 2 with it. A removal
	// is just the 16-bit number and the 2-bit code, 18 bits.
	const Row removals[] = { { "left the list", true, false, 1 }, { "removed", true, true, 2 } };
	for (const Row &row : removals)
	{
		Rewind();
		MSG_WriteDeltaEntity(&a, nullptr, &msg, row.force, false, 0.0f);
		ASSERT_EQ(MSG_GetNumBitsWritten(&msg), 18) << row.what;
		Rewind();
		EXPECT_EQ(MSG_ReadWord(&msg), 5) << row.what;
		EXPECT_EQ((int)MSG_ReadUBitLong(&msg, 2), row.code) << row.what;
	}

	/* forced and unchanged: number, code 0, type bit and one 0 bit per entry */
	Rewind();
	MSG_WriteDeltaEntity(&a, &b, &msg, true, false, 0.0f);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 16 + 2 + 1 + 3);
	Rewind();
	EXPECT_EQ(MSG_ReadWord(&msg), 5);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 2), 0u);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 4), 0u);

	/* a changed entity of the player table */
	Rewind();
	b.origin[0] = 1.5f;
	// The changed origin makes the entity go out without force. The player flag selects
	// entity_state_player_t, whose single entry costs a change bit and 21 value bits after the 19
	// bits of header.
	MSG_WriteDeltaEntity(&a, &b, &msg, false, true, 0.0f);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 16 + 2 + 1 + 1 + 21) << "player table: one entry";

	/* type 1 to 2: type bit, the new type and the custom table */
	Rewind();
	b.entityType = ENTITY_CUSTOM;
	b.skin = 300;
	// origin[0] is still 1.5 from the step before, hence the value 12 read below. Both ends must
	// switch to the custom table on the strength of the type in the header, so the type has to
	// precede the entries.
	MSG_WriteDeltaEntity(&a, &b, &msg, false, false, 0.0f);
	Rewind();
	EXPECT_EQ(MSG_ReadWord(&msg), 5);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 2), 0u);
	EXPECT_EQ(MSG_ReadOneBit(&msg), 1);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 2), 2u);
	EXPECT_EQ(MSG_ReadOneBit(&msg), 1);
	EXPECT_EQ((int)MSG_ReadSBitLong(&msg, 21), 12) << "origin[0] times 8";
	EXPECT_EQ(MSG_ReadOneBit(&msg), 1);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 9), 300u);

	/* numbers outside 0 .. max_edicts - 1 are reported and skipped */
	gameinfo_t gi = {};
	gi.max_edicts = 600;
	SI.GameInfo = &gi;
	for (int number : { -1, 600 })
	{
		Rewind();
		capture.clear();
		b.number = number;
		MSG_WriteDeltaEntity(&a, &b, &msg, true, false, 0.0f);
		EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 0) << number;
		EXPECT_NE(capture.plain().find("MSG_WriteDeltaEntity: Bad entity number: " + std::to_string(number)), std::string::npos);
	}
	// gi is a local, so the global pointer to it must be cleared before the test returns.
	SI.GameInfo = nullptr;
}

/* the message writers skip unchanged entries in bulk; their bits must be those
   of Delta_WriteField entry by entry, over tables longer than 64 entries and
   after the table changed */
TEST_F(DeltaTest, BulkWriterMatchesFieldByField)
{
	std::string text = "entity_state_t none {\n";
	const delta_field_t *info = Delta_FindStruct("entity_state_t")->pInfo;
	for (int i = 0; info[i].name; i++)
	{
		// The type has to suit the size of the field, or the entry would be left out and the count
		// of 91 below would fail. Four-byte fields take turns by index, whatever their real
		// meaning: the test is about bits, not values.
		const char *enc = info[i].size == 1 ? "DT_BYTE, 8, 1.0" : info[i].size == 2 ? "DT_SHORT | DT_SIGNED, 9, 1.0"
			: i % 3 == 0                                                            ? "DT_INTEGER, 12, 1.0"
			: i % 3 == 1                                                            ? "DT_SIGNED | DT_FLOAT, 20, 8.0"
																					: "DT_TIMEWINDOW_8, 8, 1.0";
		text += std::string("DEFINE_DELTA( ") + info[i].name + ", " + enc + " )\n";
	}
	text += "}\n";
	ASSERT_TRUE(Parse(text));
	delta_init = true;
	delta_info_t *dt = Delta_FindStruct("entity_state_t");
	ASSERT_EQ(dt->numFields, 91);

	unsigned seed = 7;
	// A fixed seed makes a failing round repeatable. The upper 16 bits are used because the low
	// bits of such a generator repeat after short periods.
	auto next = [&]() { seed = seed * 1103515245u + 12345u; return seed >> 16; };
	for (int round = 0; round < 200; round++)
	{
		if (round == 100) /* a table change: the writer must see the new order */
		{
			// TearDown also clears delta_init, so it is set again after parsing. dt keeps pointing
			// at the same table record, which now has 2 entries in place of 91.
			TearDown();
			ASSERT_TRUE(Parse("entity_state_t none { DEFINE_DELTA( body, DT_INTEGER, 8, 1.0 ) DEFINE_DELTA( skin, DT_SHORT, 9, 1.0 ) }"));
			delta_init = true;
		}
		entity_state_t a = {}, b;
		for (size_t k = 0; k < sizeof(a); k++)
			((byte *)&a)[k] = (byte)next();
		a.entityType = ENTITY_NORMAL;
		a.number = 1;
		b = a;
		// Changes start at byte 16 to leave the type and number set above alone, as the expected
		// header is fixed. The value XORed in is 1 to 255, never 0, so each step really alters a
		// byte.
		for (int n = (int)(next() % 6); n > 0; n--) /* a few changed bytes anywhere */
			((byte *)&b)[16 + next() % (sizeof(b) - 16)] ^= (byte)(1 + next() % 255);

		byte got[2048] = {}, want[2048] = {};
		sizebuf_t g, w;
		MSG_Init(&g, "bulk", got, sizeof(got));
		MSG_WriteDeltaEntity(&a, &b, &g, true, false, 50.0f);
		MSG_Init(&w, "each", want, sizeof(want));
		// The expected header: number 1, code 0 for an update, and a type bit of 0 because both
		// records have the same type.
		MSG_WriteWord(&w, 1);
		MSG_WriteUBitLong(&w, 0, 2);
		MSG_WriteOneBit(&w, 0);
		for (int i = 0; i < dt->numFields; i++)
			Delta_WriteField(&w, &dt->pFields[i], &a, &b, 50.0f);
		ASSERT_EQ(MSG_GetNumBitsWritten(&g), MSG_GetNumBitsWritten(&w)) << "round " << round;
		ASSERT_EQ(memcmp(got, want, sizeof(got)), 0) << "round " << round;
	}
}

/* per message, the library's encoder switches off entries of a random choice */
static unsigned mix_seed;
static void MixEnc(delta_t *pFields, const byte *, const byte *)
{
	for (int n = 0; n < 3; n++)
	{
		// Each of the three draws switches an entry off one time in four. The index runs up to 90
		// even when the table in use is shorter; Delta_UnsetFieldByIndex ignores indices past the
		// end.
		mix_seed = mix_seed * 1103515245u + 12345u;
		if ((mix_seed >> 16) % 4 == 0)
			Delta_UnsetFieldByIndex(pFields, (int)((mix_seed >> 8) % 91));
	}
}

/* the writer decides most entries from their bytes alone; over every entry
   type, widths that clamp different values alike, scaled integers, float
   specials, a time base that is not finite, entries the encoder switches off
   and buffers that end inside the message, its bits must be those of
   Delta_WriteField entry by entry */
TEST_F(DeltaTest, WriterMatchesFieldByFieldOverEveryType)
{
	static const char *const wide[] = {
		"DT_INTEGER, 4, 1.0",             /* 16 and 100 both clamp to 15 */
		"DT_INTEGER | DT_SIGNED, 6, 1.0", /* only the low 16 bits count */
		"DT_INTEGER, 24, 1.0",            /* past 16 bits: no clamp */
		"DT_INTEGER, 20, 4.0",            /* scaled on the wire */
		"DT_SIGNED | DT_FLOAT, 12, 8.0",  /* NaN and infinities give one value */
		"DT_FLOAT, 16, 1.0",
		"DT_ANGLE, 10, 1.0",
		"DT_TIMEWINDOW_8, 8, 1.0",
		"DT_TIMEWINDOW_BIG, 12, 1000.0",
	};
	static const char *const narrow2[] = { "DT_SHORT, 3, 1.0", "DT_SHORT | DT_SIGNED, 5, 1.0", "DT_SHORT, 16, 2.0" };
	static const char *const narrow1[] = { "DT_BYTE, 3, 1.0", "DT_BYTE | DT_SIGNED, 4, 1.0", "DT_BYTE, 8, 1.0" };
	static const uint32_t palette[] = {
		0,
		1,
		7,
		15,
		16,
		100,
		0xFFFF,
		0x10000,
		0x10007,
		0xFFFFFFFFu,
		0x80000000u /* also -0.0 */,
		0x7FFFFFFFu,
		0x3FC00000u /* 1.5 */,
		0xBF800000u /* -1.0 */,
		0x7FC00000u /* NaN */,
		0x7F800000u /* +inf */,
		0x42480000u /* 50.0 */,
		0x4248147Bu /* 50.02 */,
		0x7149F2CAu /* 1e30 */,
	};
	const int colours = (int)(sizeof(palette) / sizeof(palette[0]));

	std::string text = "entity_state_t gamedll mix_enc {\n";
	const delta_field_t *info = Delta_FindStruct("entity_state_t")->pInfo;
	int entries = 0;
	for (int i = 0; info[i].name; i++, entries++)
	{
		const char *enc = info[i].size == 1 ? narrow1[i % 3] : info[i].size == 2 ? narrow2[i % 3]
																				 : wide[i % 9];
		text += std::string("DEFINE_DELTA( ") + info[i].name + ", " + enc + " )\n";
	}
	text += "}\n";
	ASSERT_TRUE(Parse(text));
	delta_init = true;
	delta_info_t *dt = Delta_FindStruct("entity_state_t");
	ASSERT_EQ(dt->numFields, entries) << capture.plain();
	// The section's encoder name has to be in the table before a function can be tied to it, so
	// this follows Parse.
	Delta_AddEncoder("mix_enc", MixEnc);

	unsigned seed = 19;
	auto next = [&]() { seed = seed * 1103515245u + 12345u; return seed >> 16; };
	for (int round = 0; round < 2000; round++)
	{
		entity_state_t a, b;
		for (size_t k = 0; k + 4 <= sizeof(a); k += 4)
			memcpy((byte *)&a + k, &palette[next() % colours], 4);
		a.entityType = ENTITY_NORMAL;
		a.number = 1;
		b = a;
		for (int n = (int)(next() % 8); n > 0; n--) /* whole words from the palette, or single bytes */
		{
			// The largest offset is sizeof(b) - 4, so the aligned word written below stays inside
			// the record.
			size_t at = 16 + next() % (sizeof(b) - 16 - 3);
			if (next() % 2)
				memcpy((byte *)&b + (at & ~(size_t)3), &palette[next() % colours], 4);
			else
				((byte *)&b)[at] ^= (byte)(1 + next() % 255);
		}
		float timebase = round % 7 == 0 ? INFINITY : 50.0f;
		mix_seed = (unsigned)round;

		/* every fourth round a buffer that ends inside the message */
		int room = round % 4 == 3 ? 3 + (int)(next() % 40) : 2048;
		byte got[2048] = {}, want[2048] = {};
		sizebuf_t g, w;
		MSG_Init(&g, "fast", got, room);
		// This call must come before the loop over the entries. It runs the encoder, and the loop
		// depends on the switches it leaves behind; in the other order the two outputs would cover
		// different entries.
		MSG_WriteDeltaEntity(&a, &b, &g, true, false, timebase);
		MSG_Init(&w, "each", want, room);
		MSG_WriteWord(&w, 1);
		MSG_WriteUBitLong(&w, 0, 2);
		MSG_WriteOneBit(&w, 0);
		for (int i = 0; i < dt->numFields; i++) /* the switches the encoder left stand */
			Delta_WriteField(&w, &dt->pFields[i], &a, &b, timebase);
		ASSERT_EQ(MSG_GetNumBitsWritten(&g), MSG_GetNumBitsWritten(&w)) << "round " << round;
		// When the buffer is too short, both writers must report the overflow as well as stop at
		// the same bit.
		ASSERT_EQ(MSG_CheckOverflow(&g), MSG_CheckOverflow(&w)) << "round " << round;
		ASSERT_EQ(memcmp(got, want, sizeof(got)), 0) << "round " << round;
	}
}

/* one entity as the field-by-field writer puts it: the header, every entry
   through Delta_WriteField, and the cursor taken back when nothing changed */
static void WriteEntityEachField(sizebuf_t *w, entity_state_t *a, entity_state_t *b, bool force, float timebase)
{
	delta_info_t *dt = Delta_FindStruct("entity_state_t");
	int start = MSG_GetNumBitsWritten(w);
	bool changed = false;

	// Number, code and type bit are packed into one 19-bit write, which gives the same bits as
	// three separate ones since the lowest go first. With a new type, bit 18 is set and the type
	// follows in bits 19 and 20: number 5 and type 1 make 5 + 0x40000 + 0x80000 = 0xC0005.
	if (a->entityType == b->entityType)
		MSG_WriteUBitLong(w, (uint32_t)b->number & 0xFFFF, 19);
	else
		MSG_WriteUBitLong(w, ((uint32_t)b->number & 0xFFFF) | 1u << 18 | ((uint32_t)b->entityType & 3) << 19, 21);
	for (int i = 0; i < dt->numFields; i++)
		changed |= Delta_WriteField(w, &dt->pFields[i], a, b, timebase) != 0;
	if (!changed && !force)
		MSG_SeekToBit(w, start);
}

/*
 * A snapshot of many entities goes out through a register that gathers the
 * change bits and numbers and stores them a word at a time. Whatever the
 * table, the starting bit, the bytes already in the buffer and where the
 * buffer ends, the bits and every byte of the buffer (past the cursor too)
 * must be those of the field-by-field writer, entity after entity, with the
 * records compared 32 bytes at a time and 16. The tables: the sample game's,
 * every type over all 91 fields (the entry masks take two words), and a short
 * one of the types decided by their bytes, with an encoder that switches
 * entries off.
 */
TEST_F(DeltaTest, SnapshotWriterMatchesFieldByFieldInAFilledBuffer)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	ASSERT_NE(src, nullptr);
	std::string sample;
	{
		FILE *f = fopen((std::string(src) + "/game/root/vudud/delta.lst").c_str(), "rb");
		ASSERT_NE(f, nullptr);
		char chunk[4096];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
			sample.append(chunk, n);
		fclose(f);
	}
	static const char *const kinds[] = { "DT_INTEGER, 4, 1.0", "DT_INTEGER | DT_SIGNED, 6, 1.0", "DT_INTEGER, 32, 1.0",
		"DT_INTEGER, 20, 4.0", "DT_SIGNED | DT_FLOAT, 21, 8.0", "DT_FLOAT, 32, 1.0", "DT_ANGLE, 16, 1.0",
		"DT_SIGNED | DT_ANGLE, 7, 1.0" /* the sign flag has no say in an angle */, "DT_TIMEWINDOW_8, 8, 1.0", "DT_TIMEWINDOW_BIG, 12, 1000.0" };
	std::string every = "entity_state_t none {\n";
	const delta_field_t *info = Delta_FindStruct("entity_state_t")->pInfo;
	for (int i = 0; info[i].name; i++)
	{
		const char *enc = info[i].size == 1 ? "DT_BYTE | DT_SIGNED, 5, 1.0" : info[i].size == 2 ? "DT_SHORT, 16, 1.0"
																								: kinds[i % 10];
		every += std::string("DEFINE_DELTA( ") + info[i].name + ", " + enc + " )\n";
	}
	every += "}\n";

	static const char *const decided[] = { "DT_INTEGER, 4, 1.0", "DT_INTEGER | DT_SIGNED, 6, 1.0", "DT_INTEGER, 32, 1.0",
		"DT_SIGNED | DT_FLOAT, 21, 8.0", "DT_FLOAT, 32, 1.0", "DT_ANGLE, 16, 1.0", "DT_TIMEWINDOW_8, 8, 1.0" };
	std::string bytewise = "entity_state_t gamedll mix_enc {\n";
	for (int i = 0, n = 0; info[i].name; i++)
	{
		// Unlike the table of every type, this one leaves out the fields that end beyond byte 240,
		// so parts of the record are not covered by any entry.
		if (info[i].offset + info[i].size > 240)
			continue; /* the record's first pieces only */
		// n advances on four-byte fields alone, so these go through the seven kinds evenly,
		// however many narrower fields lie between them.
		const char *enc = info[i].size == 1 ? "DT_BYTE, 8, 1.0" : info[i].size == 2 ? "DT_SHORT | DT_SIGNED, 9, 1.0"
																					: decided[n++ % 7];
		bytewise += std::string("DEFINE_DELTA( ") + info[i].name + ", " + enc + " )\n";
	}
	bytewise += "}\n";

	static const uint32_t palette[] = { 0, 1, 15, 16, 255, 0xFFFF, 0x10000, 0xFFFFFFFFu, 0x80000000u, 0x3FC00000u /* 1.5 */,
		0xBF800000u /* -1.0 */, 0x7FC00000u /* NaN */, 0x7F800000u /* +inf */, 0x42480000u /* 50.0 */,
		0x43B38000u /* 359.0 */, 0x43B40000u /* 360.0 */, 0x7149F2CAu /* 1e30 */ };
	const int colours = (int)(sizeof(palette) / sizeof(palette[0]));
	const struct
	{
		const char *name;
		const std::string *text;
	} tables[] = { { "the sample game's table", &sample }, { "every type", &every }, { "decided by bytes", &bytewise } };

	unsigned seed = 23;
	auto next = [&]() { seed = seed * 1103515245u + 12345u; return seed >> 16; };
	// Six passes: the three tables with the 32-byte compare, then the same three with the 16-byte
	// one.
	for (int pass = 0; pass < 6; pass++)
	{
		const auto &table = tables[pass % 3];
		const bool wide = pass < 3;
		SCOPED_TRACE(std::string(table.name) + (wide ? ", 32-byte compare" : ", 16-byte compare"));
		TearDown();
		// Has to follow TearDown, which switches the wide compare back on.
		Delta_SetWideCompare(wide);
		ASSERT_TRUE(Parse(*table.text)) << table.name;
		delta_init = true;
		if (table.text == &bytewise)
			Delta_AddEncoder("mix_enc", MixEnc);
		for (int round = 0; round < 150; round++)
		{
			const int entities = 1 + (int)(next() % 40);
			std::vector<entity_state_t> from(entities), to(entities);
			std::vector<bool> force(entities);
			for (int k = 0; k < entities; k++)
			{
				entity_state_t *a = &from[k];
				for (size_t at = 0; at + 4 <= sizeof(*a); at += 4)
					memcpy((byte *)a + at, &palette[next() % colours], 4);
				a->entityType = ENTITY_NORMAL;
				a->number = 1 + (int)(next() % 4000);
				to[k] = *a;
				for (int n = (int)(next() % 4); n > 0; n--) /* none at all for about a quarter */
				{
					size_t at = 16 + next() % (sizeof(*a) - 16 - 3);
					if (next() % 2)
						memcpy((byte *)&to[k] + (at & ~(size_t)3), &palette[next() % colours], 4);
					else
						((byte *)&to[k])[at] ^= (byte)(1 + next() % 255);
				}
				// Changing the old record and not the new one forces the header with a type, while
				// the new type, which selects the table, stays ENTITY_NORMAL.
				if (next() % 8 == 0)
					a->entityType = ENTITY_CUSTOM; /* the long header; the new type picks the same table */
				force[k] = next() % 3 == 0;
			}
			/* a time base that is not finite: equal times then compare unequal only for NaN */
			const float timebase = round % 11 == 0 ? INFINITY : round % 13 == 0 ? NAN
																				: 50.0f;
			mix_seed = (unsigned)round;
			const int startbit = (int)(next() % 200);
			/* most rounds have room to spare; the rest end somewhere inside the snapshot */
			const int bytes = round % 3 == 2 ? 30 + (int)(next() % (entities * 12 + 1)) : 4096;

			std::vector<byte> got(4096), want(4096);
			// Both buffers get the same random bytes. Over zeros, a writer that failed to clear a
			// 0 bit, or stored past its end, could go unnoticed.
			for (size_t i = 0; i < got.size(); i++)
				got[i] = want[i] = (byte)next();
			sizebuf_t g, w;
			MSG_Init(&g, "gathered", got.data(), bytes);
			MSG_Init(&w, "each", want.data(), bytes);
			MSG_SeekToBit(&g, startbit);
			MSG_SeekToBit(&w, startbit);
			int sound = bytes * 8; /* bits before the entity that overflowed: in it the writers group bits differently */
			for (int k = 0; k < entities; k++)
			{
				const int start = MSG_GetNumBitsWritten(&w);
				// The gathered writer goes first for each entity, so that the encoder's switches
				// are in place when WriteEntityEachField reads them.
				MSG_WriteDeltaEntity(&from[k], &to[k], &g, force[k], false, timebase);
				WriteEntityEachField(&w, &from[k], &to[k], force[k], timebase);
				ASSERT_EQ(MSG_GetNumBitsWritten(&g), MSG_GetNumBitsWritten(&w)) << table.name << ", round " << round << ", entity " << k;
				if (MSG_CheckOverflow(&w))
				{
					sound = start; /* an overflowed message is not sent: nothing more to hold them to */
					break;
				}
			}
			ASSERT_EQ(MSG_CheckOverflow(&g), MSG_CheckOverflow(&w)) << table.name << ", round " << round;
			// Without an overflow this covers the whole buffer, including the bytes past the
			// cursor. After one it ends with the last full byte before the entity that overflowed;
			// the division drops the byte which that entity may share.
			ASSERT_EQ(memcmp(got.data(), want.data(), (size_t)sound / 8), 0) << table.name << ", round " << round;
			// The storage is larger than the size given to MSG_Init, so the bytes behind that size
			// must still hold the random filling in both.
			ASSERT_EQ(memcmp(got.data() + bytes, want.data() + bytes, got.size() - bytes), 0) << table.name << ", round " << round;
		}
	}
}

// The encoder is a plain function pointer and cannot capture anything, so the test leaves the
// records it expects here.
static entity_state_t *encoder_from, *encoder_to;
static int encoder_calls;
static void EntEnc(delta_t *pFields, const byte *from, const byte *to)
{
	encoder_calls++;
	EXPECT_EQ(from, (const byte *)encoder_from);
	EXPECT_EQ(to, (const byte *)encoder_to);
	EXPECT_FALSE(pFields[1].bInactive) << "every entry is active again before the encoder runs";
	// By the end origin[0] is off, and entry 1, modelindex, has been switched off and on again,
	// which must leave it active. This exercises switching by name and by index.
	Delta_UnsetField(pFields, "origin[0]");
	Delta_UnsetFieldByIndex(pFields, 1);
	Delta_SetFieldByIndex(pFields, 1);
	Delta_UnsetFieldByIndex(pFields, 99); /* ignored */
}

TEST_F(DeltaMessages, GameLibraryEncoderSwitchesFieldsOffForOneMessage)
{
	// The script spells the name "Ent_Enc", so encoder names are matched without regard to case.
	Delta_AddEncoder("ent_enc", EntEnc);
	entity_state_t a = {}, b = {};
	a.entityType = b.entityType = ENTITY_NORMAL;
	b.number = 1;
	b.origin[0] = 4.0f;
	b.modelindex = 3;
	encoder_from = &a;
	encoder_to = &b;
	MSG_WriteDeltaEntity(&a, &b, &msg, false, false, 0.0f);
	EXPECT_EQ(encoder_calls, 1);
	// 19 bits of header, one 0 bit for origin[0], a change bit and 10 value bits for modelindex,
	// and one 0 bit for animtime: 32 bits.
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 16 + 2 + 1 + 1 + 1 + 10 + 1) << "origin[0] counts as unchanged";
	Rewind();
	b.modelindex = 0;
	MSG_WriteDeltaEntity(&a, &b, &msg, false, false, 0.0f);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 0) << "only the switched-off field changed";
}

/* an entry switched off outside any encoder counts again from the next
   message on, for a table without an encoder too */
TEST_F(DeltaMessages, EntrySwitchedOffBetweenMessagesIsOnForTheNext)
{
	delta_info_t *dt = Delta_FindStruct("custom_entity_state_t");
	Delta_UnsetField(dt->pFields, "skin");
	ASSERT_TRUE(dt->pFields[Delta_FindField(dt->pFields, "skin")].bInactive);
	entity_state_t a = {}, b = {};
	a.entityType = b.entityType = ENTITY_CUSTOM;
	b.number = 2;
	b.skin = 5;
	MSG_WriteDeltaEntity(&a, &b, &msg, false, false, 0.0f);
	// 19 bits of header, one 0 bit for origin[0], then the change bit and 9 value bits of skin, 30
	// in all. Had the switch still counted, nothing would have been written, as skin is the one
	// changed field and force is off.
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 16 + 2 + 1 + 1 + 1 + 9) << "skin is written as changed";
	EXPECT_FALSE(dt->pFields[Delta_FindField(dt->pFields, "skin")].bInactive);
}

TEST_F(DeltaMessages, MovevarsAndWeaponsLeaveNothingWhenUnchanged)
{
	com.features = 0;
	delta_info_t *pm = Delta_FindStruct("movevars_t");
	ASSERT_FALSE(pm->bInitialized);
	/* as Delta_Init does for a file without the section */
	TearDown();
	FsScratchDir dir;
	FsWriteBytes(dir / "mod/delta.lst", "weapon_data_t none { DEFINE_DELTA( m_iClip, DT_SIGNED | DT_INTEGER, 10, 1.0 ) }\n");
	{
		// The file system is stopped at the end of this block and the tables are used after it, so
		// they must not depend on the file any longer.
		FsStarted fs;
		FS_AddGameDirectory((dir.path + "/mod/").c_str(), SEARCHPATH_GAMEDIR);
		Delta_Init();
	}
	ASSERT_TRUE(pm->bInitialized);

	movevars_t a = {}, b = {};
	memset(buf, 0xEE, sizeof(buf));
	// One byte ahead of the message makes the check stricter: an unchanged movevars record has to
	// return the cursor to bit 8, where its message began, and not to the start of the buffer.
	MSG_WriteByte(&msg, 7);
	EXPECT_FALSE(MSG_WriteDeltaMovevars(&msg, &a, &b));
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 8);
	EXPECT_EQ(buf[0], 7);

	b.gravity = 800.0f;
	strcpy(b.skyName, "desert");
	EXPECT_TRUE(MSG_WriteDeltaMovevars(&msg, &a, &b));
	Rewind();
	MSG_ReadByte(&msg);
	EXPECT_EQ(MSG_ReadByte(&msg), svc_deltamovevars);
	movevars_t got;
	// The command byte has been read by the test before this; the reader starts at the entries.
	MSG_ReadDeltaMovevars(&msg, &a, &got);
	EXPECT_EQ(got.gravity, 800.0f);
	EXPECT_STREQ(got.skyName, "desert");

	weapon_data_t wa = {}, wb = {};
	Rewind();
	MSG_WriteWeaponData(&msg, &wa, &wb, 0.0f, 3);
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 0);
	wb.m_iClip = -12;
	MSG_WriteWeaponData(&msg, &wa, &wb, 0.0f, 3);
	// A leading 1 bit, 5 bits of weapon index, the change bit and 10 value bits. Again it is the
	// caller who reads the first two before handing over to MSG_ReadWeaponData.
	EXPECT_EQ(MSG_GetNumBitsWritten(&msg), 1 + 5 + 1 + 10);
	Rewind();
	EXPECT_EQ(MSG_ReadOneBit(&msg), 1);
	EXPECT_EQ(MSG_ReadUBitLong(&msg, 5), 3u);
	weapon_data_t wgot;
	MSG_ReadWeaponData(&msg, &wa, &wgot, 0.0f);
	EXPECT_EQ(wgot.m_iClip, -12);
}

/* the jump of Host_Error lands here, so no local of a test lives across it */
static sigjmp_buf abort_frame;
// Runs fn and tells whether it raised a host error. The error jumps back to the sigsetjmp below,
// which then returns a second time with a nonzero value. The jump skips destructors, so fn may
// hold nothing that needs one.
static bool RaisesHostError(void (*fn)(void))
{
	Host_SetAbortPoint(&abort_frame, NULL);
	com.framecount = 10;
	host_frameserial = com.errorframe + 1; /* a new frame: no second error within one */
	if (sigsetjmp(abort_frame, 1))
	{
		// The abort point is withdrawn on both ways out, because the saved frame is dead once this
		// function returns and a later jump to it would be undefined.
		Host_SetAbortPoint(NULL, NULL);
		return true;
	}
	fn();
	Host_SetAbortPoint(NULL, NULL);
	return false;
}

TEST_F(DeltaTest, WritersAndReadersNeedBuiltTables)
{
	struct Row
	{
		const char *text;
		void (*fn)(void);
	};
	// Static, so that the lambdas can use the buffer without capturing it: a lambda with a capture
	// would not convert to the plain function pointer in the rows.
	static byte mem[256];
	static sizebuf_t m;
	MSG_Init(&m, "m", mem, sizeof(mem));
	// No script is parsed in this test, so the tables are unbuilt and each call has to stop before
	// it codes a field. The two entity rows differ in the type, 1 and 3, as either kind of table
	// must be checked.
	const Row rows[] = {
		{ "MSG_WriteDeltaUsercmd: delta not initialized!", [] { usercmd_t c = {}; MSG_WriteDeltaUsercmd( &m, &c, &c ); } },
		{ "MSG_ReadDeltaUsercmd: delta not initialized!", [] { usercmd_t c = {}; MSG_ReadDeltaUsercmd( &m, &c, &c ); } },
		{ "MSG_WriteDeltaEvent: delta not initialized!", [] { event_args_t e = {}; MSG_WriteDeltaEvent( &m, &e, &e ); } },
		{ "MSG_ReadDeltaEvent: delta not initialized!", [] { event_args_t e = {}; MSG_ReadDeltaEvent( &m, &e, &e ); } },
		{ "MSG_WriteDeltaMovevars: delta not initialized!", [] { movevars_t v = {}; MSG_WriteDeltaMovevars( &m, &v, &v ); } },
		{ "MSG_ReadDeltaMovevars: delta not initialized!", [] { movevars_t v = {}; MSG_ReadDeltaMovevars( &m, &v, &v ); } },
		{ "MSG_WriteClientData: delta not initialized!", [] { clientdata_t c = {}; MSG_WriteClientData( &m, &c, &c, 0 ); } },
		{ "MSG_ReadClientData: delta not initialized!", [] { clientdata_t c = {}; MSG_ReadClientData( &m, &c, &c, 0 ); } },
		{ "MSG_WriteWeaponData: delta not initialized!", [] { weapon_data_t w = {}; MSG_WriteWeaponData( &m, &w, &w, 0, 1 ); } },
		{ "MSG_ReadWeaponData: delta not initialized!", [] { weapon_data_t w = {}; MSG_ReadWeaponData( &m, &w, &w, 0 ); } },
		{ "MSG_WriteDeltaEntity: delta not initialized!", [] { entity_state_t e = {}; e.entityType = 1; MSG_WriteDeltaEntity( &e, &e, &m, true, false, 0 ); } },
		{ "MSG_WriteDeltaEntity: delta not initialized!", [] { entity_state_t e = {}; e.entityType = 3; MSG_WriteDeltaEntity( &e, &e, &m, true, false, 0 ); } },
	};
	for (const Row &row : rows)
	{
		capture.clear();
		EXPECT_TRUE(RaisesHostError(row.fn)) << row.text;
		EXPECT_NE(capture.plain().find(row.text), std::string::npos) << row.text << ": " << capture.plain();
		// Clears what the raised error left behind, so that the next row starts afresh.
		Host_ResetErrorState();
	}

	/* a peer's table message with a bad table or field index; the messages are
	   made before the jump, which no local with a destructor may live across */
	static byte bad_table[8], bad_field[8];
	Bits t, f;
	// Table 9 lies past the last index, 7, although 4 bits can carry it. The second message names
	// a valid table, 2, but field 16, which usercmd_t does not have.
	t.put(9, 4);
	f.put(2, 4);
	f.put(16, 8);
	memcpy(bad_table, t.bytes.data(), t.bytes.size());
	memcpy(bad_field, f.bytes.data(), f.bytes.size());
	struct Peer
	{
		const char *text;
		void (*fn)(void);
	};
	const Peer peer[] = {
		{ "Delta_ParseTableField: not initialized", [] { MSG_Init( &m, "m", bad_table, sizeof( bad_table ) ); Delta_ParseTableField( &m ); } },
		{ "Delta_ParseTableField: wrong nameIndex", [] { MSG_Init( &m, "m", bad_field, sizeof( bad_field ) ); Delta_ParseTableField( &m ); } },
	};
	for (const Peer &row : peer)
	{
		capture.clear();
		EXPECT_TRUE(RaisesHostError(row.fn)) << row.text;
		EXPECT_NE(capture.plain().find(row.text), std::string::npos) << row.text << ": " << capture.plain();
		Host_ResetErrorState();
	}
	com.framecount = 0;
}

} // namespace
