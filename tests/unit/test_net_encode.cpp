// Delta tables: "delta.lst" parsing (the sample file, each malformed entry and
// the fatal cases), svc_deltatable bytes and the encoders' names.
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

struct DeltaTest : ::testing::Test
{
	PrintCapture capture;

	void SetUp() override
	{
		if( !com.mempool )
			com.mempool = Mem_AllocPool( "Zone Engine" );
		Sys_SetStartupDeveloper( D_NOTE );
		BF_InitMasks();
	}
	void TearDown() override
	{
		delta_init = true; /* tables parsed without Delta_Init are freed too */
		Delta_Shutdown();
		com.features = 0;
	}

	/* parses text as "delta.lst"; fatal gets the text of a fatal case */
	bool Parse( const std::string &text, std::string *fatal = nullptr )
	{
		std::vector<char> buf( text.begin(), text.end() );
		buf.push_back( 0 );
		char msg[256] = "";
		bool ok = Delta_ParseScript( buf.data(), msg, sizeof( msg ) );
		if( fatal )
			*fatal = msg;
		return ok;
	}
};

std::string Names( const delta_info_t *dt )
{
	std::string s;
	for( int i = 0; i < dt->numFields; i++ )
		s += ( i ? "," : "" ) + std::string( dt->pFields[i].name );
	return s;
}

const delta_t *Entry( const char *table, const char *name )
{
	delta_info_t *dt = Delta_FindStruct( table );
	int i = Delta_FindField( dt->pFields, name );
	return i < 0 ? nullptr : &dt->pFields[i];
}

TEST_F( DeltaTest, SampleGameFileLoadsEveryTableCleanly )
{
	FsStarted fs;
	std::string root = std::string( getenv( "ORVO_SOURCE_DIR" ) ) + "/game/root/vudud/";
	FS_AddGameDirectory( root.c_str(), SEARCHPATH_GAMEDIR );

	for( int big = 0; big < 2; big++ )
	{
		com.features = big ? FEATURE_BIG_WORLD : 0;
		capture.clear();
		Delta_Init();
		EXPECT_TRUE( delta_init );
		EXPECT_EQ( capture.plain().find( "Error" ), std::string::npos ) << capture.plain();
		EXPECT_EQ( capture.plain().find( "Warning" ), std::string::npos ) << capture.plain();

		for( int i = 0; i < Delta_NumTables(); i++ )
		{
			delta_info_t *dt = Delta_FindStructByIndex( i );
			EXPECT_TRUE( dt->bInitialized ) << dt->pName;
			EXPECT_GT( dt->numFields, 0 ) << dt->pName;
			EXPECT_LE( dt->numFields, dt->maxFields ) << dt->pName;
		}
		/* the file has no movevars_t section: the 31 built-in entries, zmax by the world size */
		EXPECT_EQ( Delta_FindStruct( "movevars_t" )->numFields, 31 );
		ASSERT_NE( Entry( "movevars_t", "zmax" ), nullptr );
		EXPECT_EQ( Entry( "movevars_t", "zmax" )->bits, big ? 18 : 16 );
		EXPECT_EQ( Entry( "movevars_t", "waveHeight" )->post_multiplier, 8.0f );
		/* the event table gets its three velocity entries behind the file's 15 */
		EXPECT_EQ( Delta_FindStruct( "event_t" )->numFields, 18 );
		EXPECT_EQ( Delta_FindField( Delta_FindStruct( "event_t" )->pFields, "velocity[2]" ), 17 );

		delta_info_t *ent = Delta_FindStruct( "ENTITY_STATE_T" ); /* names ignore case */
		EXPECT_EQ( ent->customEncode, CUSTOM_SERVER_ENCODE );
		EXPECT_STREQ( ent->funcName, "Entity_Encode" );
		EXPECT_STREQ( Delta_FindStruct( "entity_state_player_t" )->funcName, "null" );
		EXPECT_EQ( Delta_FindStructByEncoder( "beam_encode" ), Delta_FindStruct( "custom_entity_state_t" ) );
	}
	Delta_Shutdown();
	EXPECT_FALSE( delta_init );
	EXPECT_EQ( Delta_FindStruct( "usercmd_t" )->pFields, nullptr );
	EXPECT_FALSE( Delta_FindStruct( "usercmd_t" )->bInitialized );
}

TEST_F( DeltaTest, FileIsNeverTakenFromDownloadsAndItsAbsenceIsFatal )
{
	FsScratchDir dir;
	FsWriteBytes( dir / "mod/downloaded/delta.lst", "usercmd_t none { }\n" );
	auto start = [&]() {
		FsStarted fs;
		FS_AddGameDirectory( ( dir.path + "/mod/downloaded/" ).c_str(), 0 );
		Delta_InitFields();
	};
	EXPECT_EXIT( start(), ::testing::ExitedWithCode( 1 ), "DELTA_Load: couldn't load file delta.lst" );
}

TEST_F( DeltaTest, FatalSectionHeads )
{
	struct Row { const char *text, *fatal; };
	const Row rows[] = {
		{ "nosuch_t none {\n}\n", "delta.lst: unknown struct nosuch_t\n" },
		{ "usercmd_t none\nDEFINE_DELTA\n", "delta.lst: missing '{' in section usercmd_t\n" },
		{ "usercmd_t gamedll Cmd_Encode ( }", "delta.lst: missing '{' in section usercmd_t\n" },
	};
	for( const Row &row : rows )
	{
		std::string fatal;
		EXPECT_FALSE( Parse( row.text, &fatal ) ) << row.text;
		EXPECT_EQ( fatal, row.fatal ) << row.text;
		TearDown();
	}

	FsScratchDir dir;
	FsWriteBytes( dir / "mod/delta.lst", "usercmd_t none\nx\n" );
	auto start = [&]() {
		FsStarted fs;
		FS_AddGameDirectory( ( dir.path + "/mod/" ).c_str(), SEARCHPATH_GAMEDIR );
		Delta_InitFields();
	};
	EXPECT_EXIT( start(), ::testing::ExitedWithCode( 1 ), "delta.lst: missing '\\{' in section usercmd_t" );
}

/* each malformed entry is reported and left out; the entries after it load */
TEST_F( DeltaTest, MalformedEntriesAreReportedAndLeftOut )
{
	struct Row { const char *what, *entry, *message, *loaded; };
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
	for( const Row &row : rows )
	{
		capture.clear();
		std::string text = std::string( "usercmd_t none\n{\nDEFINE_DELTA( msec, DT_BYTE, 8, 1.0 ), " ) + row.entry
			+ "\nDEFINE_DELTA( impulse, DT_BYTE, 8, 1.0 )\n}\n";
		ASSERT_TRUE( Parse( text ) ) << row.what;
		delta_info_t *dt = Delta_FindStruct( "usercmd_t" );
		EXPECT_TRUE( dt->bInitialized ) << row.what;
		EXPECT_EQ( Names( dt ), row.loaded ) << row.what;
		if( row.message[0] )
			EXPECT_NE( capture.plain().find( row.message ), std::string::npos ) << row.what << ": " << capture.plain();
		else
			EXPECT_EQ( capture.plain().find( "Error" ), std::string::npos ) << row.what << ": " << capture.plain();
		TearDown();
	}
	/* joined flags match no word: the entry has no type and never counts as changed */
	ASSERT_TRUE( Parse( "usercmd_t none { DEFINE_DELTA( buttons, DT_SHORT|DT_SIGNED, 16, 1.0 ) }" ) );
	EXPECT_EQ( Delta_FindStruct( "usercmd_t" )->pFields[0].flags, 0 );
}

TEST_F( DeltaTest, EntriesCutShortByTheEndOfTheFile )
{
	struct Row { const char *text, *message; };
	const Row rows[] = {
		{ "DEFINE_DELTA(", "Delta_ParseField: missing field name\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE", "Delta_ParseField: expected ',', found '' instead\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE,", "Delta_ReadField: msec field bits argument is missing\n" },
		{ "DEFINE_DELTA( msec, DT_BYTE, 8,", "Delta_ReadField: msec missing 'multiplier' argument\n" },
		{ "DEFINE_DELTA_POST( msec, DT_BYTE, 8, 2.0,", "Delta_ReadField: msec missing 'post_multiply' argument\n" },
	};
	for( const Row &row : rows )
	{
		capture.clear();
		ASSERT_TRUE( Parse( std::string( "usercmd_t none {\n" ) + row.text ) ) << row.text;
		EXPECT_NE( capture.plain().find( row.message ), std::string::npos ) << row.text << ": " << capture.plain();
		EXPECT_EQ( Delta_FindStruct( "usercmd_t" )->numFields, 0 );
		EXPECT_TRUE( Delta_FindStruct( "usercmd_t" )->bInitialized );
		TearDown();
	}
}

TEST_F( DeltaTest, TableCapacityAndSecondSections )
{
	static const char *ev[] = { "flags", "entindex", "origin[0]", "origin[1]", "origin[2]", "angles[0]",
		"angles[1]", "angles[2]", "velocity[0]", "velocity[1]", "velocity[2]", "ducking", "fparam1",
		"fparam2", "iparam1", "iparam2", "bparam1", "bparam2" };
	std::string text = "event_t none {\n";
	for( const char *name : ev )
		text += std::string( "DEFINE_DELTA( " ) + name + ", DT_INTEGER, 8, 1.0 )\n";
	text += "DEFINE_DELTA( flags, DT_INTEGER, 4, 1.0 )\n}\n"; /* line 20 */
	text += "event_t none { DEFINE_DELTA( flags, DT_INTEGER, 2, 1.0 ) }\n"; /* line 22 */
	text += "weapon_data_t gamedll W { DEFINE_DELTA( m_iId, DT_INTEGER, 5, 1.0 ) }\n";
	ASSERT_TRUE( Parse( text ) );

	delta_info_t *dt = Delta_FindStruct( "event_t" );
	EXPECT_EQ( dt->numFields, 18 );
	EXPECT_EQ( dt->pFields[0].bits, 8 ) << "the first section's entry stands";
	EXPECT_NE( capture.plain().find( "delta.lst:20: event_t->flags: the table holds only 18 fields, entry left out\n" ), std::string::npos ) << capture.plain();
	EXPECT_NE( capture.plain().find( "delta.lst:22: a second section for event_t, left out\n" ), std::string::npos ) << capture.plain();
	EXPECT_EQ( Names( Delta_FindStruct( "weapon_data_t" ) ), "m_iId" ) << "sections after a repeated one load";

	/* the later velocity additions keep the file's entries */
	capture.clear();
	for( int i = 0; i < 3; i++ )
		EXPECT_FALSE( Delta_AddField( "event_t", ev[8 + i], DT_FLOAT, 16, 8.0f, 1.0f ) );
	EXPECT_NE( capture.plain().find( "Delta_Add: event_t->velocity[0] already existing\n" ), std::string::npos ) << capture.plain();
	EXPECT_FALSE( Delta_AddField( "weapon_data_t", "nosuch", DT_FLOAT, 16, 8.0f, 1.0f ) );
	EXPECT_NE( capture.plain().find( "Delta_Add: couldn't find description for weapon_data_t->nosuch\n" ), std::string::npos );
	EXPECT_TRUE( Delta_AddField( "weapon_data_t", "m_iClip", DT_INTEGER, 10, 1.0f, 1.0f ) );
	EXPECT_EQ( Names( Delta_FindStruct( "weapon_data_t" ) ), "m_iId,m_iClip" );
}

TEST_F( DeltaTest, LookupsAndEncoderNames )
{
	ASSERT_TRUE( Parse( "entity_state_t gamedll An_Encoder_Name_Longer_Than_31_Characters { DEFINE_DELTA( origin[0], DT_FLOAT, 16, 1.0 ) }\n"
		"entity_state_player_t none { DEFINE_DELTA( origin[0], DT_FLOAT, 16, 1.0 ) }\n"
		"custom_entity_state_t clientdll Beam { }\n" ) );
	delta_info_t *ent = Delta_FindStruct( "entity_state_t" );
	EXPECT_STREQ( ent->funcName, "An_Encoder_Name_Longer_Than_31_" );
	EXPECT_EQ( Delta_FindStruct( "custom_entity_state_t" )->customEncode, CUSTOM_CLIENT_ENCODE );
	EXPECT_TRUE( Delta_FindStruct( "custom_entity_state_t" )->bInitialized ) << "a section without entries is built";
	EXPECT_FALSE( Delta_FindStruct( "usercmd_t" )->bInitialized );

	EXPECT_EQ( Delta_FindStruct( "" ), nullptr );
	capture.clear();
	EXPECT_EQ( Delta_FindStruct( "nosuch" ), nullptr );
	EXPECT_NE( capture.plain().find( "Struct nosuch not found in delta_info\n" ), std::string::npos );
	EXPECT_EQ( Delta_FindStructByIndex( 8 ), nullptr );
	EXPECT_EQ( Delta_FindStructByIndex( -1 ), nullptr );
	EXPECT_STREQ( Delta_FindStructByIndex( 7 )->pName, "custom_entity_state_t" );
	EXPECT_EQ( Delta_FindStructByDelta( ent->pFields ), ent );
	EXPECT_EQ( Delta_IndexForFieldInfo( ent->pInfo, "vuser4[2]" ), 90 );
	EXPECT_EQ( Delta_IndexForFieldInfo( ent->pInfo, "Origin[0]" ), -1 ) << "field names are case-sensitive";

	delta_t foreign[1] = { ent->pFields[0] };
	EXPECT_EQ( Delta_FindField( foreign, "origin[0]" ), -1 );
	EXPECT_EQ( Delta_FindField( ent->pFields, "origin[0]" ), 0 );

	capture.clear();
	Delta_AddEncoder( "null", nullptr );
	EXPECT_NE( capture.plain().find( "Delta_AddEncoder: entity_state_player_t not supposed for custom encoding\n" ), std::string::npos ) << capture.plain();
	Delta_AddEncoder( "nosuch", nullptr );
	EXPECT_NE( capture.plain().find( "Delta_AddEncoder: couldn't find delta with specified custom encode nosuch\n" ), std::string::npos );
}

/* an independent LSB-first bit packer for the expected bytes */
struct Bits
{
	std::vector<byte> bytes;
	int n = 0;
	void put( uint32_t v, int count )
	{
		for( int i = 0; i < count; i++, n++ )
		{
			if( ( n >> 3 ) >= (int)bytes.size() )
				bytes.push_back( 0 );
			if( ( v >> i ) & 1 )
				bytes[n >> 3] |= (byte)( 1 << ( n & 7 ) );
		}
	}
	void put_float( float f )
	{
		uint32_t v;
		memcpy( &v, &f, 4 );
		put( v, 32 );
	}
};

TEST_F( DeltaTest, DeltaTableMessageBytesAndReadBack )
{
	ASSERT_TRUE( Parse( "entity_state_t none {\n"
		"DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 )\n"
		"DEFINE_DELTA( modelindex, DT_INTEGER, 10, 1.0 )\n"
		"DEFINE_DELTA_POST( scale, DT_FLOAT, 16, 1.0000001, 0.5 )\n}\n" ) );
	delta_info_t *dt = Delta_FindStruct( "entity_state_t" );

	byte buf[64] = {};
	sizebuf_t msg;
	MSG_Init( &msg, "test", buf, sizeof( buf ) );
	for( int i = 0; i < dt->numFields; i++ )
		Delta_WriteTableField( &msg, 5, &dt->pFields[i] );

	Bits want;
	want.put( svc_deltatable, 8 ); want.put( 5, 4 ); want.put( 1, 8 ); want.put( DT_SIGNED | DT_FLOAT, 10 );
	want.put( 20, 5 ); want.put( 1, 1 ); want.put_float( 8.0f ); want.put( 0, 1 );
	want.put( svc_deltatable, 8 ); want.put( 5, 4 ); want.put( 7, 8 ); want.put( DT_INTEGER, 10 );
	want.put( 9, 5 ); want.put( 0, 1 ); want.put( 0, 1 ); /* multipliers of exactly 1.0: one 0 bit each */
	want.put( svc_deltatable, 8 ); want.put( 5, 4 ); want.put( 14, 8 ); want.put( DT_FLOAT, 10 );
	want.put( 15, 5 ); want.put( 1, 1 ); want.put_float( 1.0000001f ); want.put( 1, 1 ); want.put_float( 0.5f );
	ASSERT_EQ( MSG_GetNumBitsWritten( &msg ), want.n );
	EXPECT_EQ( std::vector<byte>( buf, buf + want.bytes.size() ), want.bytes );

	/* the receiving side rebuilds the same entries from the messages */
	std::vector<delta_t> sent( dt->pFields, dt->pFields + dt->numFields );
	TearDown();
	MSG_Init( &msg, "test", buf, sizeof( buf ) );
	for( size_t i = 0; i < sent.size(); i++ )
	{
		ASSERT_EQ( MSG_ReadUBitLong( &msg, 8 ), (uint32_t)svc_deltatable );
		Delta_ParseTableField( &msg );
	}
	Delta_InitClient();
	EXPECT_TRUE( delta_init );
	ASSERT_EQ( dt->numFields, (int)sent.size() );
	for( size_t i = 0; i < sent.size(); i++ )
	{
		EXPECT_STREQ( dt->pFields[i].name, sent[i].name );
		EXPECT_EQ( dt->pFields[i].flags, sent[i].flags );
		EXPECT_EQ( dt->pFields[i].bits, sent[i].bits );
		EXPECT_EQ( dt->pFields[i].multiplier, sent[i].multiplier );
		EXPECT_EQ( dt->pFields[i].post_multiplier, sent[i].post_multiplier );
	}
}

} // namespace
