// The sound library's front end, the WAV reader, WAV streams, the resampler and the play-length estimate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound_support.h"
#include "com_state.h"
#include "snd_local.h"
#include "soundlib.h"
#include "zone.h"

namespace {

using SoundLib = SoundTest;

/* the generator's fill pattern, to compare loaded bytes with */
std::string Pattern(size_t n)
{
	std::string out(n, '\0');
	// Gives 3, 10, 17 and so on, wrapping at 256: byte 36 is 255 and byte 37 is 6. As 7 is odd, no
	// value repeats within 256 bytes, so data read from a slightly wrong offset does not match.
	for (size_t i = 0; i < n; i++)
		out[i] = (char)((i * 7 + 3) & 0xFF);
	return out;
}

// Copies the samples out, so the result stays usable after FS_FreeSound. A null sound or one
// without a buffer gives an empty string.
std::string Bytes(const wavdata_t *w)
{
	return w && w->buffer ? std::string((const char *)w->buffer, w->size) : std::string();
}

// Low byte first, as WAV stores 16-bit samples: 300 is 0x012C and becomes 2C 01, -300 is 0xFED4
// and becomes D4 FE.
std::string Samples16(const std::vector<int> &samples)
{
	std::string out;
	for (int s : samples)
	{
		out += (char)(s & 0xFF);
		out += (char)((s >> 8) & 0xFF);
	}
	return out;
}

std::string Json(const std::vector<int> &samples)
{
	std::string out = "[";
	// The comma goes before each number except the first, so {1, -1} gives "[1,-1]" and an empty
	// vector gives "[]".
	for (size_t i = 0; i < samples.size(); i++)
		out += (i ? "," : "") + std::to_string(samples[i]);
	return out + "]";
}

} // namespace

// ------------------------------------------------------------ play length ---

TEST_F(SoundLib, PlayLengthFromTheCanonicalHeader)
{
	// The time is the data size over the byte rate: 44100 bytes at 22050 * 2 bytes a second are
	// 1000 ms, and stereo halves that to 500. Headers the estimate does not accept give 0, among
	// them a byte rate of zero, which could not be divided by.
	struct
	{
		const char *name;
		const char *spec;
		uint32_t ms;
	} rows[] = {
		{ "mono16.wav", R"({"rate": 22050, "channels": 1, "bits": 16, "data_bytes": 44100})", 1000 },
		{ "stereo16.wav", R"({"rate": 22050, "channels": 2, "bits": 16, "data_bytes": 44100})", 500 },
		{ "mono8.wav", R"({"rate": 11025, "channels": 1, "bits": 8, "data_bytes": 5512})", 499 }, // 499.95, cut
		{ "empty.wav", R"({"data_bytes": 0})", 0 },
		{ "bits24.wav", R"({"bits": 24, "data_bytes": 66150})", 0 },
		{ "bits0.wav", R"({"bits": 0, "data_bytes": 100})", 0 },
		{ "three.wav", R"({"channels": 3, "data_bytes": 66150})", 0 },
		{ "float.wav", R"({"format": 3, "bits": 32, "data_bytes": 88200})", 0 },
		{ "mpeg.wav", R"({"format": 85, "data_bytes": 4000})", 0 },
		{ "rifx.wav", R"({"riff": "RIFX", "data_bytes": 44100})", 0 },
		{ "avi.wav", R"({"wave": "AVI ", "data_bytes": 44100})", 0 },
		{ "nofmt.wav", R"({"omit": ["fmt "], "extra": [{"tag": "junk", "size": 40}], "data_bytes": 44100})", 0 },
		{ "rate0.wav", R"({"byte_rate": 0, "data_bytes": 44100})", 0 },
		{ "negrate.wav", R"({"byte_rate": -44100, "data_bytes": 44100})", 0 },
		{ "head40.wav", R"({"data_bytes": 100, "truncate": 40})", 0 }, // the head, but no whole header
		{ "head35.wav", R"({"data_bytes": 100, "truncate": 35})", 0 },
		{ "tiny.wav", R"({"truncate": 3})", 0 },
	};
	for (const auto &row : rows)
	{
		WavGen(dir / row.name, row.spec);
		EXPECT_EQ(Sound_GetApproxWavePlayLen(row.name), row.ms) << row.name << " " << row.spec;
	}
	// An absent file, an empty name, a null name and a path that climbs out of the game directory
	// all answer 0, the same as a file without samples.
	EXPECT_EQ(Sound_GetApproxWavePlayLen("missing.wav"), 0u);
	EXPECT_EQ(Sound_GetApproxWavePlayLen(""), 0u);
	EXPECT_EQ(Sound_GetApproxWavePlayLen(NULL), 0u);
	EXPECT_EQ(Sound_GetApproxWavePlayLen("../outside.wav"), 0u);
}

// The estimate holds against what sox itself reports of the files sox and espeak-ng write.
TEST_F(SoundLib, PlayLengthOfFilesFromOutsideTools)
{
	REQUIRE_TOOL("sox");
	REQUIRE_TOOL("soxi");
	struct
	{
		const char *name;
		// Empty when espeak-ng is missing, which the loop takes as the sign to skip the row.
		std::string make;
	} rows[] = {
		{ "sine.wav", "sox -n -r 22050 -c 1 -b 16 " + ShellQuoted(dir / "sine.wav") + " synth 1.25 sine 440" },
		{ "stereo8.wav", "sox -n -r 11025 -c 2 -b 8 " + ShellQuoted(dir / "stereo8.wav") + " synth 0.7 sine 300" },
		{ "speech.wav", HaveTool("espeak-ng") ? "espeak-ng -w " + ShellQuoted(dir / "speech.wav") + " 'the door is open'" : "" },
	};
	for (const auto &row : rows)
	{
		if (row.make.empty())
			continue; // espeak-ng missing: the sox rows still count
		ASSERT_TRUE(RunQuiet(row.make)) << row.make;
		// soxi -D prints the duration in seconds, a measure that does not depend on the header
		// arithmetic being tested.
		FILE *p = popen(("soxi -D " + ShellQuoted(dir / row.name)).c_str(), "r");
		ASSERT_NE(p, nullptr);
		double seconds = -1;
		ASSERT_EQ(fscanf(p, "%lf", &seconds), 1) << row.name;
		pclose(p);
		// The estimate is cut to whole milliseconds while soxi prints fractions, so the two may
		// differ by up to one.
		EXPECT_NEAR((double)Sound_GetApproxWavePlayLen(row.name), seconds * 1000.0, 1.0) << row.name;
		// Without this, a file that came out empty would pass, since both sides would agree on
		// zero.
		EXPECT_GT(Sound_GetApproxWavePlayLen(row.name), 0u) << row.name;
	}
}

// ---------------------------------------------------------------- WAV loads ---

TEST_F(SoundLib, PcmLoadsSignedInterleavedSamples)
{
	// 8-bit WAV samples are unsigned with silence at 128, while the loader hands out signed bytes.
	// The inputs cover both ends, the middle and a neighbour: 0 becomes -128, 128 becomes 0 and
	// 255 becomes 127.
	WavGen(dir / "sound/u8.wav", R"({"bits": 8, "rate": 11025, "samples": [0, 128, 255, 1, 127]})");
	wavdata_t *w = FS_LoadSound("u8.wav", NULL, 0);
	ASSERT_NE(w, nullptr) << Printed();
	EXPECT_EQ(w->width, 1);
	EXPECT_EQ(w->channels, 1);
	EXPECT_EQ(w->rate, 11025);
	EXPECT_EQ(w->samples, 5);
	EXPECT_EQ(w->loopStart, -1);
	EXPECT_EQ(w->type, (uint32_t)WF_PCMDATA);
	EXPECT_EQ(Bytes(w), std::string("\x80\x00\x7f\x81\xff", 5)); // every byte minus 128
	FS_FreeSound(w);

	// Left and right alternate, so six values are three samples per channel. The set includes both
	// limits of the 16-bit range.
	std::vector<int> stereo = { 1, -1, 300, -300, 32767, -32768 };
	WavGen(dir / "sound/s16.wav", R"({"channels": 2, "rate": 44100, "samples": )" + Json(stereo) + "}");
	// Without an extension the name has to be completed by the search, which finds sound/s16.wav.
	w = FS_LoadSound("s16", NULL, 0);
	ASSERT_NE(w, nullptr) << Printed();
	EXPECT_EQ(w->width, 2);
	EXPECT_EQ(w->channels, 2);
	EXPECT_EQ(w->rate, 44100);
	EXPECT_EQ(w->samples, 3); // per channel
	EXPECT_EQ(Bytes(w), Samples16(stereo));
	FS_FreeSound(w);
}

TEST_F(SoundLib, LoopFromCueAndMark)
{
	// The loop ends at cue + mark, here 500 + 1000 = 1500. The 3000 bytes of 16-bit mono hold
	// exactly that many samples; 2998 bytes hold 1499 and are refused. Negative values are refused
	// too, as is the last row, whose sum 4294967294 does not fit a 32-bit int.
	struct
	{
		const char *spec;
		bool loads;
		int samples, loopStart;
	} rows[] = {
		{ R"({"cue": 500, "mark": 1000, "data_bytes": 3000})", true, 1500, 500 },
		{ R"({"cue": 500, "mark": 1000, "data_bytes": 4000})", true, 1500, 500 }, // the loop's end is the end
		{ R"({"cue": 500, "mark": 1000, "channels": 2, "data_bytes": 3000})", true, 750, 500 },
		{ R"({"cue": 500, "mark": 1000, "data_bytes": 2998})", false, 0, 0 },
		{ R"({"cue": 200, "data_bytes": 3000})", true, 1500, 200 }, // no mark: all the data
		{ R"({"cue": -5, "mark": 1000, "data_bytes": 3000})", false, 0, 0 },
		{ R"({"cue": -5, "data_bytes": 3000})", false, 0, 0 },
		{ R"({"cue": 10, "mark": -20, "data_bytes": 3000})", false, 0, 0 },
		{ R"({"cue": 2147483647, "mark": 2147483647, "data_bytes": 3000})", false, 0, 0 },
	};
	for (const auto &row : rows)
	{
		WavGen(dir / "loop.wav", row.spec);
		Printed();
		wavdata_t *w = FS_LoadSound("loop.wav", NULL, 0);
		std::string printed = Printed();
		if (!row.loads)
		{
			EXPECT_EQ(w, nullptr) << row.spec;
			EXPECT_NE(printed.find("Sound_LoadWAV: loop.wav has a bad loop length"), std::string::npos) << row.spec << printed;
			continue;
		}
		ASSERT_NE(w, nullptr) << row.spec << printed;
		EXPECT_EQ(w->samples, row.samples) << row.spec;
		EXPECT_EQ(w->loopStart, row.loopStart) << row.spec;
		// The size follows the samples that are kept: in the second row the file has 4000 bytes
		// but the sound holds 1500 * 2 = 3000.
		EXPECT_EQ(w->size, (size_t)row.samples * w->channels * 2) << row.spec;
		// Matching the pattern from its start shows that data is cut at the end, after the loop,
		// and not at the front.
		EXPECT_EQ(Bytes(w), Pattern(w->size)) << row.spec;
		FS_FreeSound(w);
	}
}

TEST_F(SoundLib, BrokenWavFilesAreRefusedWithTheirReason)
{
	// Each spec breaks the header or data in a way the loader must name. The data length 104857601
	// is one byte over 100 MB and is treated like a missing chunk, as is -1. A single data byte is
	// less than one 16-bit sample, so it counts as 0 samples.
	struct
	{
		const char *spec;
		const char *message; // after "Sound_LoadWAV: "
	} rows[] = {
		{ R"({"riff": "RIFX", "data_bytes": 100})", "bad.wav missing 'RIFF/WAVE' chunks" },
		{ R"({"wave": "WAVX", "data_bytes": 100})", "bad.wav missing 'RIFF/WAVE' chunks" },
		{ R"({"truncate": 10})", "bad.wav missing 'RIFF/WAVE' chunks" },
		{ R"({"omit": ["fmt "], "data_bytes": 100})", "bad.wav missing 'fmt ' chunk" },
		{ R"({"format": 3, "bits": 32, "data_bytes": 100})", "bad.wav not a microsoft PCM format" },
		{ R"({"channels": 3, "data_bytes": 120})", "only mono and stereo WAV files supported (bad.wav)" },
		{ R"({"channels": 0, "data_bytes": 100})", "only mono and stereo WAV files supported (bad.wav)" },
		{ R"({"bits": 24, "data_bytes": 120})", "only 8 and 16 bit WAV files supported (bad.wav)" },
		{ R"({"bits": 0, "data_bytes": 100})", "only 8 and 16 bit WAV files supported (bad.wav)" },
		{ R"({"fmt_size": 14, "omit": ["data"], "truncate": 34})", "only 8 and 16 bit WAV files supported (bad.wav)" },
		{ R"({"omit": ["data"]})", "bad.wav missing 'data' chunk" },
		{ R"({"data_bytes": 100, "data_length": -1})", "bad.wav missing 'data' chunk" },
		{ R"({"data_bytes": 100, "data_length": 104857601})", "bad.wav missing 'data' chunk" },
		{ R"({"data_bytes": 0})", "file with 0 samples (bad.wav)" },
		{ R"({"data_bytes": 1})", "file with 0 samples (bad.wav)" },
	};
	for (const auto &row : rows)
	{
		WavGen(dir / "bad.wav", row.spec);
		Printed();
		EXPECT_EQ(FS_LoadSound("bad.wav", NULL, 0), nullptr) << row.spec;
		std::string printed = Printed();
		EXPECT_NE(printed.find(std::string("Sound_LoadWAV: ") + row.message), std::string::npos) << row.spec << "\n"
																								 << printed;
		// The front end adds its own message after the loader's. It has already taken the
		// extension off the name, hence "bad" and not "bad.wav".
		EXPECT_NE(printed.find("FS_LoadSound: couldn't load \"bad\""), std::string::npos) << row.spec;
	}
}

TEST_F(SoundLib, DataChunkPastTheFileIsCut)
{
	// The header claims 100000 bytes where 1000 follow. The loader takes what is there, 1000 / 2 =
	// 500 samples, instead of refusing the file or reading past its end.
	WavGen(dir / "long.wav", R"({"data_bytes": 1000, "data_length": 100000})");
	wavdata_t *w = FS_LoadSound("long.wav", NULL, 0);
	ASSERT_NE(w, nullptr) << Printed();
	EXPECT_EQ(w->samples, 500);
	EXPECT_EQ(Bytes(w), Pattern(1000));
	FS_FreeSound(w);

	// a chunk before the data that claims the rest of the file hides it
	WavGen(dir / "hidden.wav", R"({"data_bytes": 1000, "extra": [{"tag": "junk", "size": 4}]})");
	std::string image = FsReadBytes(dir / "hidden.wav");
	// The RIFF header takes 12 bytes and the fmt chunk 8 + 16, so the junk tag starts at 36 and
	// its length at 40. The four bytes are written lowest first.
	image[40] = (char)0xff; // the junk chunk's length: 0x0fffffff, over 100 MB, ends the walk
	image[41] = (char)0xff;
	image[42] = (char)0xff;
	image[43] = (char)0x0f;
	// The '#' name with a buffer loads the patched image directly from memory, so it need not be
	// written back to disk.
	w = FS_LoadSound("#mem.wav", (const byte *)image.data(), image.size());
	EXPECT_EQ(w, nullptr);
	EXPECT_NE(Printed().find("Sound_LoadWAV: #mem missing 'data' chunk"), std::string::npos);
}

// ---------------------------------------------------------- the front end ---

TEST_F(SoundLib, SearchOrderFollowsTheExtension)
{
	// MP3 rows show in their refusals: a file that is no MP3 at all
	FsWriteBytes(dir / "sound/x.mp3", std::string(40000, 'z'));
	// 40000 bytes are more than the 32768 the MP3 loader needs for its first feed. A shorter file
	// would be refused without a message, and the test could not tell that it had been tried.
	FsWriteBytes(dir / "x.mp3", std::string(40000, 'z'));
	// The three rates tell which copy was loaded: 11025 is the one in the sound folder, 22050 its
	// namesake in the root, and 8000 exists in the root alone.
	WavGen(dir / "sound/both.wav", R"({"rate": 11025, "data_bytes": 100})");
	WavGen(dir / "both.wav", R"({"rate": 22050, "data_bytes": 100})");
	WavGen(dir / "root.wav", R"({"rate": 8000, "data_bytes": 100})");

	struct
	{
		const char *name;
		int rate;                        // 0: no sound
		std::vector<const char *> tried; // MP3 paths that were decoded and refused
	} rows[] = {
		{ "both.wav", 11025, {} }, // the sound folder first
		{ "BOTH.WAV", 11025, {} }, // the extension without case
		{ "both", 11025, {} },
		{ "root.wav", 8000, {} },
		{ "x.wav", 0, {} }, // never an MP3 row
		{ "x", 0, { "sound/x.mp3", "x.mp3" } },
		{ "x.mp3", 0, { "sound/x.mp3", "x.mp3" } },
		{ "both.ogg", 0, {} }, // an unknown extension stays in the name
	};
	for (const auto &row : rows)
	{
		Printed();
		wavdata_t *w = FS_LoadSound(row.name, NULL, 0);
		std::string printed = Printed();
		// A failed load counts as rate 0, so one comparison covers both the rows that load and
		// those that must not.
		EXPECT_EQ(w ? w->rate : 0, row.rate) << row.name << printed;
		// Both paths are checked in every row, so an MP3 tried when it should not be fails the
		// test just like one that was left out.
		for (const char *path : { "sound/x.mp3", "x.mp3" })
		{
			bool tried = printed.find(std::string("Sound_LoadMPG: failed to load (") + path + ")") != std::string::npos;
			bool want = false;
			for (const char *t : row.tried)
				want = want || std::string(t) == path;
			EXPECT_EQ(tried, want) << row.name << " " << path << printed;
		}
		if (w)
			FS_FreeSound(w);
		else
		{
			EXPECT_NE(printed.find("FS_LoadSound: couldn't load"), std::string::npos) << row.name;
		}
	}
}

TEST_F(SoundLib, MemoryImagesAndTheOfflineServer)
{
	// The image in memory has rate 16000 and the file named "#mem.wav" has 8000, so the rate alone
	// shows where a sound came from.
	WavGen(dir / "image.wav", R"({"rate": 16000, "data_bytes": 64})");
	std::string image = FsReadBytes(dir / "image.wav");
	WavGen(dir / "sound/#mem.wav", R"({"rate": 8000, "data_bytes": 64})");

	// '#' with a buffer never looks at files; without '#' the files come first
	wavdata_t *w = FS_LoadSound("#mem.wav", (const byte *)image.data(), image.size());
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->rate, 16000);
	FS_FreeSound(w);
	w = FS_LoadSound("#mem.wav", NULL, 0);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->rate, 8000);
	FS_FreeSound(w);
	// The buffer serves as a fallback here: the name has no '#', the search finds no file, and the
	// image is loaded instead.
	w = FS_LoadSound("nofile.wav", (const byte *)image.data(), image.size());
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->rate, 16000);
	FS_FreeSound(w);

	// a '#' name that fails stays quiet about it
	Printed();
	// Four bytes are enough for the RIFF tag but not for the rest of a header, so the loader must
	// fail without reading beyond them.
	EXPECT_EQ(FS_LoadSound("#nothing.wav", (const byte *)"RIFF", 4), nullptr);
	EXPECT_EQ(Printed().find("couldn't load"), std::string::npos);
	FS_FreeSound(NULL);
	EXPECT_NE(Printed().find("FS_FreeSound: trying to free NULL sound"), std::string::npos);

	// A dedicated server has no loaders, so both files and memory images are refused with the
	// offline message, though the same image loaded a moment ago.
	RestartAs(HOST_DEDICATED);
	EXPECT_EQ(FS_LoadSound("image.wav", NULL, 0), nullptr);
	EXPECT_EQ(FS_LoadSound("#mem.wav", (const byte *)image.data(), image.size()), nullptr);
	EXPECT_NE(Printed().find("FS_LoadSound: soundlib offline\n"), std::string::npos);
	EXPECT_EQ(FS_OpenStream("image.wav"), nullptr);
	EXPECT_NE(Printed().find("FS_OpenStream: soundlib offline\n"), std::string::npos);
	// the estimate does not need the loaders
	EXPECT_EQ(Sound_GetApproxWavePlayLen("image.wav"), 2u);
}

// ------------------------------------------------------------------ streams ---

TEST_F(SoundLib, WavStreamReadsTheSamplesOnly)
{
	// The junk chunk lies before the samples and 50 bytes of padding after them. A reader that
	// started too early or ran on to the end of the file would return bytes outside the pattern.
	WavGen(dir / "s.wav", R"({"rate": 22050, "channels": 2, "data_bytes": 1000, "extra": [{"tag": "junk", "size": 6}], "pad": 50})");
	stream_t *s = FS_OpenStream("s"); // the MP3 row finds nothing, the WAV row opens it
	ASSERT_NE(s, nullptr) << Printed();
	wavdata_t *info = FS_StreamInfo(s);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->rate, 22050);
	EXPECT_EQ(info->channels, 2);
	EXPECT_EQ(info->width, 2);
	EXPECT_EQ(info->type, (uint32_t)WF_PCMDATA);
	// The size counts the data chunk alone. There is no buffer, because samples are fetched by
	// FS_ReadStream as they are asked for.
	EXPECT_EQ(info->size, 1000u);
	EXPECT_EQ(info->flags, (uint32_t)SOUND_STREAM);
	EXPECT_EQ(info->loopStart, -1);
	EXPECT_EQ(info->buffer, nullptr);

	std::string pattern = Pattern(1000);
	char buf[2000];
	// A read returns what is left when less remains than was asked for: 600, then 400 of the next
	// 600, then 0 at the end.
	EXPECT_EQ(FS_ReadStream(s, 600, buf), 600);
	EXPECT_EQ(std::string(buf, 600), pattern.substr(0, 600));
	EXPECT_EQ(FS_ReadStream(s, 600, buf), 400); // what remains, not the padding after it
	EXPECT_EQ(std::string(buf, 400), pattern.substr(600));
	EXPECT_EQ(FS_ReadStream(s, 600, buf), 0);
	// The position is counted in bytes from the first sample, not from the start of the file, so
	// at the end it equals the data size.
	EXPECT_EQ(FS_GetStreamPos(s), 1000);

	EXPECT_EQ(FS_SetStreamPos(s, 100), 1);
	EXPECT_EQ(FS_GetStreamPos(s), 100);
	EXPECT_EQ(FS_ReadStream(s, 10, buf), 10);
	EXPECT_EQ(std::string(buf, 10), pattern.substr(100, 10));
	// Seeking answers 1 when done and 0 when the position is out of range; 1001 is one past the
	// data size. A refused seek leaves the position alone, so it is still 100 + 10 = 110 below.
	EXPECT_EQ(FS_SetStreamPos(s, -1), 0);
	EXPECT_EQ(FS_SetStreamPos(s, 1001), 0);
	EXPECT_EQ(FS_GetStreamPos(s), 110);
	EXPECT_EQ(FS_ReadStream(s, 0, buf), 0);
	EXPECT_EQ(FS_ReadStream(s, 10, NULL), 0);
	FS_FreeStream(s);

	// Without a stream the getters answer null, 0 or -1 and freeing does nothing. For seeking, -1
	// tells a missing stream apart from the 0 of a bad position.
	EXPECT_EQ(FS_StreamInfo(NULL), nullptr);
	EXPECT_EQ(FS_ReadStream(NULL, 10, buf), 0);
	EXPECT_EQ(FS_GetStreamPos(NULL), -1);
	EXPECT_EQ(FS_SetStreamPos(NULL, 0), -1);
	FS_FreeStream(NULL);
}

TEST_F(SoundLib, WavStreamOpenRefusals)
{
	// With 4 bits a sample has 4 / 8 = 0 whole bytes, which the open must catch. In the last row a
	// stereo frame takes 4 bytes, so 102 bytes are cut to 25 frames, or 100 bytes. That way a read
	// to the end cannot stop inside a frame.
	struct
	{
		const char *spec;
		const char *message; // after "Stream_OpenWAV: s.wav "
		// Used by rows without a message: the data size in bytes that the stream must report after
		// cutting.
		size_t size;         // of a stream that opens
	} rows[] = {
		{ R"({"riff": "RIFX", "data_bytes": 100})", "missing RIFF chunk", 0 },
		{ R"({"wave": "WAVX", "data_bytes": 100})", "missing WAVE chunk", 0 },
		{ R"({"truncate": 8})", "missing WAVE chunk", 0 },
		{ R"({"omit": ["fmt "], "data_bytes": 100})", "missing 'fmt ' chunk", 0 },
		{ R"({"format": 85, "data_bytes": 100})", "not a microsoft PCM format", 0 },
		{ R"({"omit": ["data"]})", "missing 'data' chunk", 0 },
		{ R"({"channels": 0, "data_bytes": 100})", "has 0 channels", 0 },
		{ R"({"bits": 4, "data_bytes": 100})", "has 1 channels of 0 bytes", 0 },
		{ R"({"data_bytes": 100, "data_length": 5000})", NULL, 100 }, // cut at the end of the file
		{ R"({"channels": 2, "data_bytes": 102})", NULL, 100 },       // whole frames
	};
	for (const auto &row : rows)
	{
		WavGen(dir / "s.wav", row.spec);
		Printed();
		stream_t *s = FS_OpenStream("s.wav");
		std::string printed = Printed();
		if (row.message)
		{
			EXPECT_EQ(s, nullptr) << row.spec;
			EXPECT_NE(printed.find(std::string("Stream_OpenWAV: s.wav ") + row.message), std::string::npos) << row.spec << printed;
			EXPECT_NE(printed.find("FS_OpenStream: couldn't open \"s\""), std::string::npos) << row.spec;
			continue;
		}
		ASSERT_NE(s, nullptr) << row.spec << printed;
		EXPECT_EQ(FS_StreamInfo(s)->size, row.size) << row.spec;
		FS_FreeStream(s);
	}
	EXPECT_EQ(FS_OpenStream(""), nullptr);
	EXPECT_EQ(FS_OpenStream(NULL), nullptr);
}

// ---------------------------------------------------------------- resampling ---

TEST_F(SoundLib, ResampleTakesTheNearestEarlierSample)
{
	// Eight samples from -3000 to 4000 in steps of 1000. All differ, so the output shows exactly
	// which source samples were taken: at half the rate these are 0, 2, 4 and 6.
	std::vector<int> ramp;
	for (int i = 0; i < 8; i++)
		ramp.push_back(i * 1000 - 3000);
	WavGen(dir / "ramp.wav", R"({"rate": 22050, "samples": )" + Json(ramp) + "}");
	WavGen(dir / "st.wav", R"({"rate": 11025, "channels": 2, "samples": [100, -100, 200, -200, 300, -300]})");
	WavGen(dir / "u8.wav", R"({"rate": 11025, "bits": 8, "samples": [0, 64, 128, 200]})");

	struct
	{
		const char *file;
		// A 0 for rate or width keeps what the sound already has.
		int rate, width;
		uint32_t flags;
		// Samples are counted per channel. At 2000 Hz the ramp would shrink to 8 * 2000 / 22050,
		// less than one sample, so that row expects the sound untouched.
		int outRate, outWidth, outSamples;
		std::string bytes;
	} rows[] = {
		// half the rate: every second sample
		{ "ramp.wav", 11025, 2, SOUND_RESAMPLE, 11025, 2, 4, Samples16({ -3000, -1000, 1000, 3000 }) },
		// 8-bit out: the high byte
		{ "ramp.wav", 0, 1, SOUND_RESAMPLE, 22050, 1, 8, std::string("\xf4\xf8\xfc\x00\x03\x07\x0b\x0f", 8) },
		// double the rate, stereo frames repeated
		{ "st.wav", 22050, 0, SOUND_RESAMPLE, 22050, 2, 6, Samples16({ 100, -100, 100, -100, 200, -200, 200, -200, 300, -300, 300, -300 }) },
		// 8-bit signed in, 16-bit out: shifted up
		{ "u8.wav", 0, 2, SOUND_RESAMPLE, 11025, 2, 4, Samples16({ -128 << 8, -64 << 8, 0, 72 << 8 }) },
		// same rate and width 1: the bytes minus 128 once more
		{ "u8.wav", 11025, 1, SOUND_RESAMPLE, 11025, 1, 4, std::string("\x00\x40\x80\xc8", 4) },
		// not asked: unchanged
		{ "ramp.wav", 11025, 1, 0, 22050, 2, 8, Samples16(ramp) },
		{ "ramp.wav", 0, 0, SOUND_RESAMPLE, 22050, 2, 8, Samples16(ramp) },
		// a width the library has no samples of: unchanged
		{ "ramp.wav", 0, 3, SOUND_RESAMPLE, 22050, 2, 8, Samples16(ramp) },
		// fewer than one sample out: unchanged
		{ "ramp.wav", 2000, 0, SOUND_RESAMPLE, 22050, 2, 8, Samples16(ramp) },
	};
	for (const auto &row : rows)
	{
		wavdata_t *w = FS_LoadSound(row.file, NULL, 0);
		ASSERT_NE(w, nullptr) << row.file;
		// The return value is false in each row, converted or not, so the outcome has to be read
		// from the sound. The pointer is passed by address, so w is read afresh after the call.
		EXPECT_FALSE(Sound_Process(&w, row.rate, row.width, row.flags));
		std::string where = std::string(row.file) + " to " + std::to_string(row.rate) + "/" + std::to_string(row.width);
		EXPECT_EQ(w->rate, row.outRate) << where;
		EXPECT_EQ(w->width, row.outWidth) << where;
		EXPECT_EQ(w->samples, row.outSamples) << where;
		EXPECT_EQ(Bytes(w), row.bytes) << where;
		FS_FreeSound(w);
	}

	// the loop start follows the rate; one past the samples still fits its int
	struct
	{
		// Halving the rate turns the loop start 300 into 150 and the 300 + 500 = 800 samples into
		// 400. In the second row 2000000000 * 4 exceeds an int and is held at 2147483647, instead
		// of wrapping to some other value.
		const char *spec;
		int rate, loopStart, samples;
	} loops[] = {
		{ R"({"rate": 22050, "cue": 300, "mark": 500, "data_bytes": 1600})", 11025, 150, 400 },
		{ R"({"rate": 11025, "cue": 2000000000, "data_bytes": 1600})", 44100, 2147483647, 3200 },
	};
	for (const auto &loop : loops)
	{
		WavGen(dir / "loop.wav", loop.spec);
		wavdata_t *w = FS_LoadSound("loop.wav", NULL, 0);
		ASSERT_NE(w, nullptr) << loop.spec;
		Sound_Process(&w, loop.rate, 2, SOUND_RESAMPLE);
		EXPECT_EQ(w->loopStart, loop.loopStart) << loop.spec;
		EXPECT_EQ(w->samples, loop.samples) << loop.spec;
		FS_FreeSound(w);
	}

	Printed();
	// Covers both forms of no sound: a null address, and a zeroed sound whose buffer is null.
	// Neither may be dereferenced for samples.
	Sound_Process(NULL, 11025, 2, SOUND_RESAMPLE);
	wavdata_t empty = {};
	wavdata_t *pempty = &empty;
	Sound_Process(&pempty, 11025, 2, SOUND_RESAMPLE);
	EXPECT_NE(Printed().find("Sound_Process: NULL sound"), std::string::npos);
}
