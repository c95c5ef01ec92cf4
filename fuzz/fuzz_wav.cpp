/*
 * fuzz_wav.cpp - the WAV readers over arbitrary file bytes: the image loader
 * (and the resampler on what it loads), the stream opener reading to the end,
 * and the play-length estimate. A loaded sound's buffer holds all of its
 * samples, a stream never hands out more than its size, and nothing reads
 * outside the bytes (ASan). Seeds: fuzz/corpus/fuzz_wav, written by
 * tests/tools/wavgen.py.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "com_state.h"
#include "filesystem.h"
#include "soundlib.h"
#include "system.h"
#include "zone.h"

static char fuzz_dir[64];
static char fuzz_path[96];

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static void RemoveFuzzDir(void)
{
	FS_Delete("f.wav");
	rmdir(fuzz_dir);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	/* every report is formatted, none is shown: libFuzzer speaks on stderr */
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);

	com.mempool = Mem_AllocPool("Zone Engine");
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	snprintf(fuzz_dir, sizeof(fuzz_dir), "/tmp/fuzz_wav_%d/", (int)getpid());
	FS_CreatePath(fuzz_dir);
	FS_AddGameDirectory(fuzz_dir, SEARCHPATH_GAMEDIR);
	snprintf(fuzz_path, sizeof(fuzz_path), "%sf.wav", fuzz_dir);
	atexit(RemoveFuzzDir);

	com.type = HOST_NORMAL; /* the loaders are the client's */
	Sound_Init();
	return 0;
}

static void CheckSound(const wavdata_t *w)
{
	Check(w->width == 1 || w->width == 2);
	Check(w->channels == 1 || w->channels == 2);
	Check(w->samples >= 0);
	Check((size_t)w->width * w->channels * (size_t)w->samples <= w->size); /* an MPEG payload may decode short */
	unsigned sum = 0;
	for (size_t i = 0; i < w->size; i++) /* every byte is the record's */
		sum += w->buffer[i];
	(void)sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	wavdata_t *w = FS_LoadSound("#fuzz.wav", data, size);
	if (w)
	{
		CheckSound(w);
		Sound_Process(&w, 11025, 1, SOUND_RESAMPLE);
		CheckSound(w);
		Sound_Process(&w, 44100, 2, SOUND_RESAMPLE);
		CheckSound(w);
		FS_FreeSound(w);
	}

	FILE *f = fopen(fuzz_path, "wb");
	if (!f)
		return 0;
	fwrite(data, 1, size, f);
	fclose(f);

	Sound_GetApproxWavePlayLen("f.wav");
	stream_t *s = FS_OpenStream("f.wav");
	if (s)
	{
		static char buf[4096];
		size_t total = 0, limit = FS_StreamInfo(s)->size;
		int n;
		while ((n = FS_ReadStream(s, (int)sizeof(buf), buf)) > 0)
		{
			total += (size_t)n;
			Check(total <= limit);
		}
		FS_SetStreamPos(s, (int)(size / 3));
		FS_ReadStream(s, 100, buf);
		FS_FreeStream(s);
	}
	unlink(fuzz_path);
	return 0;
}
