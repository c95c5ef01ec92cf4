/*
 * test_host.cpp - the frame-rate cap and the sleep under a fake clock, the
 * escalation of Host_Error (start-up, two in one frame, recovery), the
 * disk seen afresh by each frame, and a shutdown that only stops what started.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "com_state.h"
#include "host_error.h"
#include "system.h"
#include "cmd.h"
#include "cvar.h"
#include "host.h"
#include "zone.h"
#include "host_support.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {
/* fake clock: only the sleep moves time on, so the loop never waits; a test
 * may make each reading take a little time and each sleep end late */
double g_now;
double g_tick;                  /* added by every reading */
std::vector<double> g_lateness; /* how late sleeps end, in turn */
size_t g_sleeps;
std::vector<double> g_wakes; /* the clock time each sleep was asked to end at */
std::vector<double> g_slept; /* and how long that was, in milliseconds */

double FakeClock()
{
	g_now += g_tick;
	return g_now;
}
void FakeSleep(double until)
{
	g_wakes.push_back(until);
	g_slept.push_back((until - g_now) * 1000.0);
	g_now = until;
	if (!g_lateness.empty())
		g_now += g_lateness[g_sleeps++ % g_lateness.size()];
}

int g_marks;
void Mark_f() { g_marks++; }
void Fail_f()
{
	Host_Error("%s\n", Cmd_Argc() > 1 ? Cmd_Argv(1) : "boom");
}
void NestFail_f() { Cmd_ExecuteString("test_fail nested", src_client); }

/* the part of start-up that the frame needs: host pool, console, host variables */
class HostFrame : public testing::Test
{
  protected:
	void SetUp() override
	{
		Host_ResetInstance(); /* the frame clock starts again with the fake one */
		g_now = 1000.0;
		g_tick = 0.0;
		g_lateness.clear();
		g_sleeps = 0;
		g_wakes.clear();
		g_slept.clear();
		g_marks = 0;
		Sys_SetClockHooks(FakeClock, FakeSleep);

		HostTest_StartConsole("3");
		/* not the host's own defaults (the black-box tests check those), so a
		 * reset is seen to go to the registered default */
		host_maxfps = Cvar_Get("fps_max", "60", CVAR_ARCHIVE, "");
		host_sleeptime = Cvar_Get("sleeptime", "4", CVAR_ARCHIVE, "");
		Cvar_Set("sleeptime", "1");
		Cmd_AddCommand("test_mark", Mark_f, "");
		Cmd_AddCommand("test_fail", Fail_f, "");
		Cmd_AddCommand("test_nestfail", NestFail_f, "");
		com.state = HOST_FRAME;
	}
	void TearDown() override { Sys_SetClockHooks(NULL, NULL); }

	/* runs frame calls for `seconds` of fake time; the frame time of each accepted frame */
	std::vector<double> RunFor(double seconds, int *calls = nullptr)
	{
		std::vector<double> accepted;
		const double end = g_now + seconds;
		while (g_now < end)
		{
			const uint32_t before = com.framecount;
			Host_RunFrame();
			if (com.framecount != before)
				accepted.push_back(com.frametime);
			if (calls)
				(*calls)++;
		}
		return accepted;
	}
};
} // namespace

TEST_F(HostFrame, EachFrameCallSleepsUntilTheNextFrameIsDue)
{
	struct
	{
		const char *fps_max;
		const char *sleeptime;
		double frame;  /* time between frames */
		size_t frames; /* in one second */
	} rows[] = {
		{ "72", "1", 1.0 / 72, 72 },
		{ "100", "1", 0.01, 100 },
		{ "1000", "1", 0.002, 500 }, /* capped at 500 */
		{ "5", "1", 1.0 / 15, 15 },  /* never below 15 frames per second */
		{ "-3", "1", 1.0 / 15, 15 },
		{ "72", "0", 1.0 / 72, 72 }, /* no shortest sleep: it still waits, it never spins */
		{ "500", "3", 0.003, 334 },  /* "sleeptime" longer than a frame wins */
		{ "0", "7", 0.007, 143 },    /* no cap: every call sleeps "sleeptime" and runs */
	};
	for (auto &r : rows)
	{
		SCOPED_TRACE(std::string("fps_max ") + r.fps_max + ", sleeptime " + r.sleeptime);
		Cvar_Set("fps_max", r.fps_max);
		Cvar_Set("sleeptime", r.sleeptime);
		RunFor(0.5); /* settle after the previous row */
		g_wakes.clear();
		const double start = g_now;
		int calls = 0;
		std::vector<double> frames = RunFor(1.0, &calls);

		EXPECT_EQ(frames.size(), r.frames);
		EXPECT_EQ(calls, (int)frames.size()) << "a call that slept was not accepted";
		ASSERT_EQ(g_wakes.size(), frames.size()) << "one sleep a frame";
		/* each frame runs at the wake-up of its sleep, and the next sleep ends a
		 * frame time after it: when the next frame is due, within the margin */
		double last = start;
		for (size_t i = 0; i < g_wakes.size(); i++)
		{
			ASSERT_GE(g_wakes[i] - last, r.frame - 1e-9) << "sleep " << i;
			ASSERT_LE(g_wakes[i] - last, r.frame + 2e-6) << "sleep " << i;
			ASSERT_GE(frames[i], r.frame - 1e-6) << "frame " << i;
			ASSERT_LE(frames[i], r.frame + 2e-6) << "frame " << i;
			last = g_wakes[i];
		}
	}
}

TEST_F(HostFrame, LateWakeUpsAreLearntAndWaitedOutOnTheClock)
{
	/* every sleep ends 50 or 150 us late; reading the clock takes 1 us */
	g_lateness = { 0.00005, 0.00015 };
	g_tick = 0.000001;
	struct
	{
		const char *fps_max;
		double frame;
		size_t lo, hi; /* frames in one second: within 1% of the cap */
	} rows[] = {
		{ "500", 0.002, 495, 500 },
		{ "72", 1.0 / 72, 71, 72 },
	};
	for (auto &r : rows)
	{
		SCOPED_TRACE(std::string("fps_max ") + r.fps_max);
		Cvar_Set("fps_max", r.fps_max);
		RunFor(0.5); /* the lateness is learnt here */
		g_wakes.clear();
		int calls = 0;
		std::vector<double> frames = RunFor(1.0, &calls);
		EXPECT_GE(frames.size(), r.lo);
		EXPECT_LE(frames.size(), r.hi);
		EXPECT_EQ(calls, (int)frames.size()) << "a frame call that is not accepted costs a whole sleeptime";
		EXPECT_EQ(g_wakes.size(), frames.size()) << "one sleep a frame";
		for (double ft : frames)
			ASSERT_GE(ft, r.frame);
	}
}

TEST_F(HostFrame, AStallIsClampedToATenthOfASecond)
{
	RunFor(0.2);
	const double realtime = com.realtime;
	const uint32_t frames = com.framecount;
	g_now += 2.0;
	Host_RunFrame();
	EXPECT_EQ(com.framecount, frames + 1);
	EXPECT_DOUBLE_EQ(com.frametime, 0.1);
	EXPECT_DOUBLE_EQ(com.realframetime, 0.1);
	EXPECT_NEAR(com.realtime - realtime, 2.001, 1e-3) << "real time is not clamped";
}

TEST_F(HostFrame, FilterTimeClampsTinyFramesUp)
{
	Cvar_Set("fps_max", "0");
	ASSERT_TRUE(Host_FilterTime(0.0f));
	EXPECT_DOUBLE_EQ(com.frametime, 0.000001);
}

TEST_F(HostFrame, BogusSleeptimeIsResetWithAWarning)
{
	struct
	{
		const char *value;
		int slept; /* what this frame sleeps, in milliseconds */
		bool warned;
	} rows[] = {
		{ "1", 1, false },
		{ "0", 0, false },
		{ "10", 10, false },
		{ "50", 50, true }, /* the frame still sleeps the value it read */
		{ "-5", 4, true },  /* a negative value sleeps the default */
	};
	Cvar_Set("fps_max", "0"); /* no frame to wait for: only "sleeptime" counts */
	for (auto &r : rows)
	{
		Cvar_Set("sleeptime", r.value);
		g_slept.clear();
		PrintCapture cap;
		Host_Autosleep();
		ASSERT_EQ(g_slept.size(), r.slept ? 1u : 0u) << "sleeptime " << r.value;
		if (r.slept)
		{
			EXPECT_NEAR(g_slept[0], r.slept, 1e-6) << "sleeptime " << r.value;
		}
		EXPECT_EQ(cap.plain().find("Warning: Bogus sleeptime detected, resetting.") != std::string::npos, r.warned)
			<< "sleeptime " << r.value << ": " << cap.plain();
		EXPECT_STREQ(host_sleeptime->string, r.warned ? "4" : r.value);
	}
}

/* --- Host_Error -------------------------------------------------------------------- */

TEST_F(HostFrame, ErrorBeforeTheThirdFrameIsFatal)
{
	RunFor(0.05);
	com.framecount = 2;
	EXPECT_EXIT(Host_Error("early %d\n", 1), testing::ExitedWithCode(1), "Host_InitError: early 1");
}

TEST_F(HostFrame, ErrorAbortsTheFrameAndTheNextFrameRuns)
{
	Cvar_Set("fps_max", "0");
	RunFor(0.01);
	const uint32_t frames = com.framecount;

	Cbuf_AddText("test_fail boom\ntest_mark\n");
	PrintCapture cap;
	Host_RunFrame();
	EXPECT_EQ(com.framecount, frames) << "an aborted frame is not counted";
	EXPECT_EQ(g_marks, 0) << "the rest of the command buffer is dropped";
	EXPECT_STREQ(com.finalmsg, "Server crashed: boom\n");
	EXPECT_NE(cap.text().find("^1Host_Error: ^7boom\n"), std::string::npos) << cap.text();

	Cbuf_AddText("test_mark\n");
	Host_RunFrame();
	EXPECT_EQ(com.framecount, frames + 1);
	EXPECT_EQ(g_marks, 1);

	/* errors in consecutive frames are separate errors, even though the
	   aborted frame left the frame count unchanged */
	Cbuf_AddText("test_fail again\n");
	Host_RunFrame();
	Cbuf_AddText("test_fail third\n");
	Host_RunFrame();
	EXPECT_STREQ(com.finalmsg, "Server crashed: third\n");
	EXPECT_EQ(com.state, HOST_FRAME);
}

TEST_F(HostFrame, AnAbortOutOfAnAliasOrANestedLineLeavesNothingOfIt)
{
	Cvar_Set("fps_max", "0");
	RunFor(0.01);
	Cbuf_AddText("alias boom test_fail inalias\n");
	Host_RunFrame();

	for (const char *line : { "boom\n", "test_nestfail outer\n", "boom\n", "test_nestfail again\n" })
	{
		const uint32_t held = ((mempool_t *)com.mempool)->totalsize;
		cmd_source = src_command;
		Cbuf_AddText(line);
		Host_RunFrame();
		EXPECT_STRNE(com.finalmsg, "") << line;
		EXPECT_EQ(Cmd_Argc(), 0) << line << ": the aborted line's arguments stay in force";
		EXPECT_EQ(cmd_source, src_command) << line;
		EXPECT_EQ(((mempool_t *)com.mempool)->totalsize, held) << line << ": leaked";
		com.finalmsg[0] = '\0';
	}
}

TEST_F(HostFrame, EachFrameSeesWhatOtherProgramsChangedOnTheDisk)
{
	FsStarted fs;
	FsScratchDir dir;
	FsWriteBytes(dir / "game/old.cfg", "old");
	FsSetMtime(dir / "game", (long)time(NULL) - 3600); /* a settled folder: its listing is trusted */
	FS_AddGameDirectory((dir.path + "/game/").c_str(), SEARCHPATH_GAMEDIR);
	Cvar_Set("fps_max", "0");
	RunFor(0.01);

	EXPECT_FALSE(FS_FileExists("New.cfg", false)); /* lists the folder in this frame */
	FsWriteBytes(dir / "game/new.cfg", "new");
	EXPECT_FALSE(FS_FileExists("New.cfg", false)) << "the listing stands for the rest of the frame";
	const uint32_t frames = com.framecount;
	Host_RunFrame();
	ASSERT_EQ(com.framecount, frames + 1);
	EXPECT_TRUE(FS_FileExists("New.cfg", false));
}

namespace {
void TwoErrorsInOneFrame()
{
	Cbuf_AddText("test_fail first\n");
	Host_RunFrame();
	/* a second error raised within that same frame */
	Host_Error("second\n");
}
} // namespace

TEST_F(HostFrame, SecondErrorInOneFrameIsFatalWithTheFirstText)
{
	Cvar_Set("fps_max", "0");
	RunFor(0.01);
	EXPECT_EXIT(TwoErrorsInOneFrame(), testing::ExitedWithCode(1), "Host_MultiError: first");
}

TEST_F(HostFrame, AfterShutdownOrAFatalErrorHostErrorOnlyPrints)
{
	struct
	{
		qboolean shutdown_issued;
		host_state state;
	} rows[] = { { true, HOST_SHUTDOWN }, { false, HOST_ERR_FATAL } };
	for (auto &r : rows)
	{
		com.framecount = 0; /* would be fatal in a running host */
		com.shutdown_issued = r.shutdown_issued;
		com.state = r.state;
		PrintCapture cap;
		Host_Error("late %s\n", "error");
		EXPECT_EQ(cap.text(), "^1Host_Error: ^7late error\n");
	}
}

TEST(HostAbort, WithoutACompletedFrameTheProcessStops)
{
	EXPECT_EXIT(Host_AbortCurrentFrame(), testing::ExitedWithCode(1), "Could not abort current frame");
}

/* --- shutdown ------------------------------------------------------------------------ */

TEST(HostShutdown, RunsOnceAndSkipsWhatNeverStarted)
{
	testing::internal::CaptureStdout();
	Host_Shutdown();
	Host_Shutdown();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(com.state, HOST_SHUTDOWN);
	EXPECT_STREQ(com.finalmsg, "Server shutdown");
	size_t first = out.find(") stopped at ");
	ASSERT_NE(first, std::string::npos) << out;
	EXPECT_EQ(out.find(") stopped at ", first + 1), std::string::npos) << "closing banner twice";
}

TEST_F(HostFrame, ShutdownFreesTheHostPoolAndForgetsTheDeveloperLevel)
{
	testing::internal::CaptureStdout();
	Host_Shutdown();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(com.mempool, nullptr);
	EXPECT_EQ(host_developer, nullptr) << "the variable lived in the freed pool";

	PrintCapture cap;
	testing::internal::CaptureStdout();
	MsgDev(D_ERROR, "after shutdown\n");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(cap.text(), "");
}
