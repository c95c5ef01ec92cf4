/*
 * test_base_cmd.cpp - the shared name table: case folding of lookups, exact
 * removal, the order of nodes in a bucket and the kinds kept apart.
 */
#include <string>
#include <gmock/gmock.h>

#include "console_fixture.h"
#include "base_cmd.h"

using ::testing::HasSubstr;

// Drives the name table with the addresses of three ints as records, so a lookup is judged by the
// pointer that comes back. Names go in through BaseCmd_Insert under a kind; BaseCmd_Find then asks
// for one kind, while BaseCmd_FindAll fills a pointer each for command, alias and variable. Failed
// removals and replacements are also checked through the console text from Printed.
class BaseCmdTest : public ConsoleTest
{
  protected:
	/* records of the tests' own; the table only points at them */
	int rec_a = 0, rec_b = 0, rec_c = 0;
};

TEST_F(BaseCmdTest, LookupsFoldCaseButRemovalIsExact)
{
	BaseCmd_Insert(HM_CVAR, &rec_a, "MixedCase");

	// These start uninitialised, so the null checks below need FindAll to write all three, match
	// or not.
	base_command_t *cmd, *alias, *var;
	for (const char *spelling : { "MixedCase", "mixedcase", "MIXEDCASE", "mIxEdCaSe" })
	{
		EXPECT_EQ(BaseCmd_Find(HM_CVAR, spelling), &rec_a) << spelling;
		BaseCmd_FindAll(spelling, &cmd, &alias, &var);
		EXPECT_EQ(var, &rec_a) << spelling;
		EXPECT_EQ(cmd, nullptr);
		EXPECT_EQ(alias, nullptr);
	}

	/* only a-z fold: bytes of 128 and above and other symbols compare exactly */
	BaseCmd_Insert(HM_CVAR, &rec_b, "\xe9t\xe9");
	// 0xC9 and 0xE9 differ by 0x20, the same gap as T and t, so folding by that bit alone would
	// wrongly match here.
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "\xc9T\xc9"), nullptr);
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "\xe9T\xe9"), &rec_b);
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "_"), nullptr);

	BaseCmd_Remove(HM_CVAR, "MIXEDCASE");
	EXPECT_THAT(Printed(), HasSubstr("Couldn't find MIXEDCASE in buckets"));
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "mixedcase"), &rec_a);

	BaseCmd_Remove(HM_CVAR, "MixedCase");
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "mixedcase"), nullptr);
}

TEST_F(BaseCmdTest, NewestNodeIsFoundFirstOldestIsReportedByFindAll)
{
	BaseCmd_Insert(HM_CMD, &rec_a, "dup");
	BaseCmd_Insert(HM_CMD, &rec_b, "DUP");
	// Both spellings must land in one bucket, with the later insert at its head.
	EXPECT_EQ(BaseCmd_GetBucket("dup")->basecmd, &rec_b);

	EXPECT_EQ(BaseCmd_Find(HM_CMD, "dup"), &rec_b);
	base_command_t *cmd, *alias, *var;
	BaseCmd_FindAll("Dup", &cmd, &alias, &var);
	// With duplicates of one kind, Find and FindAll disagree: rec_b there, rec_a here.
	EXPECT_EQ(cmd, &rec_a);
}

TEST_F(BaseCmdTest, KindsAreKeptApart)
{
	BaseCmd_Insert(HM_CMDALIAS, &rec_a, "both");
	BaseCmd_Insert(HM_CVAR, &rec_b, "both");
	BaseCmd_Insert(HM_DONTCARE, &rec_c, "plain");

	base_command_t *cmd, *alias, *var;
	BaseCmd_FindAll("both", &cmd, &alias, &var);
	EXPECT_EQ(alias, &rec_a);
	EXPECT_EQ(var, &rec_b);
	EXPECT_EQ(cmd, nullptr);

	/* HM_DONTCARE is an ordinary kind, never a wildcard, and FindAll passes it over */
	EXPECT_EQ(BaseCmd_Find(HM_DONTCARE, "both"), nullptr);
	EXPECT_EQ(BaseCmd_Find(HM_DONTCARE, "plain"), &rec_c);
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "plain"), nullptr);
	// The pointers still hold rec_a and rec_b from the call for "both", so nulls prove they are
	// reset.
	BaseCmd_FindAll("plain", &cmd, &alias, &var);
	EXPECT_EQ(cmd, nullptr);
	EXPECT_EQ(alias, nullptr);
	EXPECT_EQ(var, nullptr);
}

TEST_F(BaseCmdTest, ReplacePointsTheNodeAtTheNewRecord)
{
	static const char newname[] = "Swapped";
	BaseCmd_Insert(HM_CVAR, &rec_a, "swapped");
	EXPECT_TRUE(BaseCmd_Replace(HM_CVAR, &rec_b, newname));
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "SWAPPED"), &rec_b);
	// This compares addresses, not text: the node must hold newname itself, whose static storage
	// outlives the test body.
	EXPECT_EQ(BaseCmd_GetBucket("swapped")->name, newname);

	EXPECT_FALSE(BaseCmd_Replace(HM_CMD, &rec_c, "swapped"));
	EXPECT_THAT(Printed(), HasSubstr("BaseCmd_Replace: couldn't find swapped"));
	EXPECT_FALSE(BaseCmd_Replace(HM_CVAR, &rec_c, "absent"));
}

TEST_F(BaseCmdTest, InitForgetsEveryNameAndEmptyNameIsAKey)
{
	BaseCmd_Insert(HM_CVAR, &rec_a, "");
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, ""), &rec_a);

	// Shows "echo" is registered beforehand, so its absence after BaseCmd_Init means something.
	EXPECT_NE(BaseCmd_Find(HM_CMD, "echo"), nullptr);
	BaseCmd_Init();
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "echo"), nullptr);
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, ""), nullptr);
}

TEST_F(BaseCmdTest, FindAllWithoutOutPointerStops)
{
	base_command_t *cmd, *alias;
	// The call runs in a child process, so its exit does not end the test run.
	EXPECT_EXIT(BaseCmd_FindAll("x", &cmd, &alias, NULL), ::testing::ExitedWithCode(1), "");
}
