/*
 * fuzz_mp3.cpp - the MP3 loader over arbitrary bytes. The loader refuses
 * images under 32 KB, so a short input is repeated until it is 32 KB long:
 * a few frames then make a whole stream. A loaded sound holds whole 16-bit
 * frames within its buffer, and nothing is read past the image (ASan).
 * Seeds: the files of fuzz/corpus/fuzz_mp3, the first 2 KB of files made by
 * "sox -n -r 22050 -c 1 t.wav synth 1 sine 440; lame --quiet -t --cbr -b 32 t.wav t.mp3"
 * (and with "-c 2 -r 44100", "-b 128"), and the first as the payload of a WAV file
 * (tests/tools/wavgen.py, format 85).
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "com_state.h"
#include "soundlib.h"
#include "system.h"
#include "zone.h"

#define IMAGE_SIZE 32768

static uint8_t image[IMAGE_SIZE];

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);
	com.mempool = Mem_AllocPool("Zone Engine");
	com.type = HOST_NORMAL;
	Sound_Init();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *in = data;
	size_t insize = size;

	if (size == 0)
		return 0;
	if (size < IMAGE_SIZE)
	{
		for (size_t i = 0; i < IMAGE_SIZE; i += size)
			memcpy(image + i, data, IMAGE_SIZE - i < size ? IMAGE_SIZE - i : size);
		in = image;
		insize = IMAGE_SIZE;
	}
	wavdata_t *w = FS_LoadSound("#fuzz.mp3", in, insize);
	if (w)
	{
		Check(w->width == 2);
		Check(w->channels == 1 || w->channels == 2);
		Check(w->size % (2 * (size_t)w->channels) == 0);
		Check((size_t)w->samples * 2 * w->channels <= w->size);
		FS_FreeSound(w);
	}
	return 0;
}
