// MP3 sounds: the whole-file loader, MPEG payloads of WAV files and MP3 streams, on files lame makes at test time.
#include <gtest/gtest.h>

#include <string>

#include "sound_support.h"
#include "snd_local.h"
#include "soundlib.h"

namespace {

struct Mp3Test : SoundTest
{
	void SetUp() override
	{
		SoundTest::SetUp();
		if (!HaveTool("sox") || !HaveTool("lame"))
			GTEST_SKIP() << "sox and lame make the MP3 fixtures and one is not installed (scripts/install-deps installs them)";
	}

	/*
	 * rel (under the game directory): seconds of a 44.1 kHz tone in the
	 * given channels, at a constant bit rate; tag false leaves out the
	 * encoder's header frame, so the decoder knows the length only from the
	 * stream size.
	 */
	void MakeMp3(const std::string &rel, double seconds, int channels, int kbps, bool tag = true)
	{
		std::string wav = dir / (rel + ".src.wav");
		std::string mp3 = dir / rel;
		ASSERT_TRUE(RunQuiet("mkdir -p \"$(dirname " + ShellQuoted(mp3) + ")\""));
		ASSERT_TRUE(RunQuiet("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 " + ShellQuoted(wav) + " synth " + std::to_string(seconds) + " sine 440"));
		ASSERT_TRUE(RunQuiet("lame --quiet --cbr -b " + std::to_string(kbps) + (tag ? "" : " -t") + " " + ShellQuoted(wav) + " " + ShellQuoted(mp3)));
	}
};

std::string Bytes(const wavdata_t *w)
{
	return w && w->buffer ? std::string((const char *)w->buffer, w->size) : std::string();
}

bool AllZero(const std::string &s)
{
	return s.find_first_not_of('\0') == std::string::npos;
}

} // namespace

TEST_F(Mp3Test, WholeSecondsOfSamplesAreKept)
{
	struct
	{
		double seconds;
		int channels, kbps;
		int samples; // 0: refused as corrupted
	} rows[] = {
		{ 2.5, 2, 128, 2 * 44100 }, // the half second is not kept
		{ 2.5, 1, 128, 2 * 44100 },
		{ 3.0, 1, 96, 3 * 44100 },
		{ 0.9, 2, 320, 0 }, // over 32 KB, but no whole second
	};
	for (const auto &row : rows)
	{
		std::string name = "sound/t" + std::to_string(row.channels) + "_" + std::to_string(row.kbps) + ".mp3";
		MakeMp3(name, row.seconds, row.channels, row.kbps);
		Printed();
		wavdata_t *w = FS_LoadSound(name.substr(6).c_str(), NULL, 0);
		std::string printed = Printed();
		SCOPED_TRACE(name);
		if (!row.samples)
		{
			EXPECT_EQ(w, nullptr);
			EXPECT_NE(printed.find("Sound_LoadMPG: (" + name + ") is probably corrupted"), std::string::npos) << printed;
			continue;
		}
		ASSERT_NE(w, nullptr) << printed;
		EXPECT_EQ(w->type, (uint32_t)WF_PCMDATA);
		EXPECT_EQ(w->rate, 44100);
		EXPECT_EQ(w->channels, row.channels);
		EXPECT_EQ(w->width, 2);
		EXPECT_EQ(w->loopStart, -1);
		EXPECT_EQ(w->samples, row.samples);
		EXPECT_EQ(w->size, (size_t)row.samples * row.channels * 2);
		EXPECT_FALSE(AllZero(Bytes(w).substr(w->size / 2))) << "the tone reaches the end of the buffer";
		FS_FreeSound(w);
	}
}

TEST_F(Mp3Test, ImagesAtTheSizeLimit)
{
	MakeMp3("long.mp3", 10, 2, 128, false);
	std::string image = FsReadBytes(dir / "long.mp3");
	ASSERT_GT(image.size(), 40000u);

	// one byte short of the first feed: refused without a word
	Printed();
	EXPECT_EQ(FS_LoadSound("#cut.mp3", (const byte *)image.data(), 32767), nullptr);
	EXPECT_EQ(Printed().find("Sound_LoadMPG"), std::string::npos);

	// the first feed alone: 32768 bytes at 128 kbit/s are two whole seconds, and they are all decoded
	std::string head = image.substr(0, 32768);
	wavdata_t *w = FS_LoadSound("#cut.mp3", (const byte *)head.data(), head.size());
	ASSERT_NE(w, nullptr) << Printed();
	EXPECT_EQ(w->samples, 2 * 44100);
	FS_FreeSound(w);

	// not an MP3 at all
	std::string junk(40000, '\x55');
	EXPECT_EQ(FS_LoadSound("#junk.mp3", (const byte *)junk.data(), junk.size()), nullptr);
	EXPECT_NE(Printed().find("Sound_LoadMPG: failed to load (#junk): "), std::string::npos);
}

TEST_F(Mp3Test, MpegPayloadOfAWavFile)
{
	MakeMp3("src.mp3", 2.5, 1, 128);
	WavGen(dir / "sound/mpeg.wav", R"({"format": 85, "data_file": ")" + (dir / "src.mp3") + R"("})");
	wavdata_t *w = FS_LoadSound("mpeg.wav", NULL, 0);
	ASSERT_NE(w, nullptr) << Printed();
	EXPECT_EQ(w->channels, 1); // the decoder's, not the header's
	EXPECT_EQ(w->samples, 2 * 44100);
	wavdata_t *direct = FS_LoadSound("src.mp3", NULL, 0);
	ASSERT_NE(direct, nullptr);
	EXPECT_TRUE(Bytes(w) == Bytes(direct)) << "the payload decodes as the file itself";
	FS_FreeSound(w);
	FS_FreeSound(direct);

	// Short payloads are padded to 32 KB with zeros: the bytes a longer
	// payload left in the work buffer must not decode as more frames.
	MakeMp3("notag.mp3", 4, 1, 128, false);
	std::string mp3 = FsReadBytes(dir / "notag.mp3");
	int samples[3] = { 0, 0, 0 };
	const size_t lengths[3] = { 10000, 20000, 10000 };
	for (int i = 0; i < 3; i++)
	{
		FsWriteBytes(dir / "part.mp3", mp3.substr(0, lengths[i]));
		WavGen(dir / "part.wav", R"({"format": 85, "data_file": ")" + (dir / "part.mp3") + R"("})");
		w = FS_LoadSound("part.wav", NULL, 0);
		ASSERT_NE(w, nullptr) << lengths[i] << Printed();
		samples[i] = w->samples;
		FS_FreeSound(w);
	}
	EXPECT_GT(samples[1], samples[0]);
	EXPECT_EQ(samples[2], samples[0]);
	EXPECT_LT(samples[0], 44100); // 10000 bytes hold well under a second
}

TEST_F(Mp3Test, StreamHandsOutTheDecodedBytesOnDemand)
{
	MakeMp3("music.mp3", 2.5, 2, 128);
	wavdata_t *whole = FS_LoadSound("music.mp3", NULL, 0);
	ASSERT_NE(whole, nullptr);
	std::string expect = Bytes(whole);
	FS_FreeSound(whole);

	stream_t *s = FS_OpenStream("music"); // the MP3 row comes first for streams
	ASSERT_NE(s, nullptr) << Printed();
	wavdata_t *info = FS_StreamInfo(s);
	EXPECT_EQ(info->type, (uint32_t)WF_MPGDATA);
	EXPECT_EQ(info->rate, 44100);
	EXPECT_EQ(info->channels, 2);
	EXPECT_EQ(info->width, 2);

	// reads across the decoder's 8 KB blocks, of sizes that leave remainders
	std::string got;
	char buf[20000];
	const int sizes[] = { 10000, 100, 8192, 1, 16383, 5000 };
	for (int n : sizes)
	{
		ASSERT_EQ(FS_ReadStream(s, n, buf), n) << "after " << got.size();
		got.append(buf, (size_t)n);
	}
	EXPECT_TRUE(got == expect.substr(0, got.size())) << "the stream decodes as the whole-file load";
	EXPECT_GT(FS_GetStreamPos(s), 0);

	EXPECT_EQ(FS_SetStreamPos(s, 0), 1);
	ASSERT_EQ(FS_ReadStream(s, 4000, buf), 4000);
	EXPECT_TRUE(std::string(buf, 4000) == expect.substr(0, 4000)) << "after a seek to the start";

	// to the end: then nothing more
	int total = 4000, n;
	while ((n = FS_ReadStream(s, 20000, buf)) > 0 && total < 10 * 44100 * 4)
		total += n;
	EXPECT_GE(total, 2 * 44100 * 4);
	EXPECT_EQ(FS_ReadStream(s, 100, buf), 0);
	FS_FreeStream(s);

	FsWriteBytes(dir / "junk.mp3", std::string(5000, '\x55'));
	Printed();
	EXPECT_EQ(FS_OpenStream("junk.mp3"), nullptr);
	EXPECT_NE(Printed().find("Stream_OpenMPG: failed to load (junk.mp3): "), std::string::npos);
	EXPECT_EQ(FS_OpenStream("absent.mp3"), nullptr);
}
