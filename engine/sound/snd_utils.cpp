/*
 * snd_utils.cpp - sound processing: the nearest-sample resampler that works
 * through the library's work buffer, and the play-length estimate of a WAV
 * file that the game library asks for. Rates, widths and sizes come from
 * files: none of them is divided by or indexed with before it is checked.
 */
#include "snd_local.h"

#include "byteread.h"
#include "filesystem.h"
#include "system.h"
#include "zone.h"

void Sound_ConvertToSigned(const byte *data, int channels, int samples)
{
	size_t count = (size_t)channels * (size_t)samples;
	for (size_t i = 0; i < count; i++)
		sound.tempbuffer[i] = (byte)(data[i] - 128);
}

static int Sound_ReadSample(const byte *data, size_t index, int width)
{
	if (width == 2)
		return (int16_t)BR_LoadLE16(data + index * 2);
	return (int8_t)data[index] << 8;
}

static void Sound_WriteSample(byte *data, size_t index, int width, int sample)
{
	if (width == 2)
	{
		data[index * 2] = (byte)sample;
		data[index * 2 + 1] = (byte)(sample >> 8);
	}
	else
		data[index] = (byte)(int8_t)(sample >> 8);
}

qboolean Sound_ResampleInternal(wavdata_t *sc, int inrate, int inwidth, int outrate, int outwidth)
{
	/* only what the record really holds is read */
	if (inrate <= 0 || outrate <= 0 || (inwidth != 1 && inwidth != 2) || (outwidth != 1 && outwidth != 2) || sc->channels < 1 || sc->samples <= 0 || sc->size < (size_t)inwidth * sc->channels * (size_t)sc->samples)
		return false;

	/* 1. */
	double stepscale = (double)inrate / outrate;
	int64_t outcount = (int64_t)(sc->samples / stepscale);
	if (outcount <= 0 || outcount > INT32_MAX)
		return false;
	size_t size = (size_t)outwidth * (size_t)outcount * sc->channels;
	if (!Sound_CanAlloc("Sound_Resample", size))
		return false;
	Sound_ResizeTempBuffer(size);
	int insamples = sc->samples;
	sc->samples = (int)outcount;
	if (sc->loopStart != -1)
	{
		double loop = sc->loopStart / stepscale; /* a cue point far past the samples may not fit */
		sc->loopStart = loop > INT32_MAX ? INT32_MAX : (int)loop;
	}

	if (inwidth == 1 && outwidth == 1 && stepscale == 1.0)
		Sound_ConvertToSigned(sc->buffer, sc->channels, insamples); /* 2. */
	else
	{
		/* 3. nearest sample, in 8-bit fixed point; never past the last input frame */
		int64_t fracstep = (int64_t)(stepscale * 256.0);
		int64_t samplefrac = 0;
		for (int64_t i = 0; i < outcount; i++, samplefrac += fracstep)
		{
			int64_t srcsample = samplefrac >> 8;
			if (srcsample >= insamples)
				srcsample = insamples - 1;
			for (int c = 0; c < sc->channels; c++)
			{
				int sample = Sound_ReadSample(sc->buffer, (size_t)srcsample * sc->channels + c, inwidth);
				Sound_WriteSample(sound.tempbuffer, (size_t)i * sc->channels + c, outwidth, sample);
			}
		}
		MsgDev(D_NOTE, "Sound_Resample: from[%d bit %d kHz] to [%d bit %d kHz]\n", inwidth * 8, inrate, outwidth * 8, outrate);
	}

	/* 4. */
	sc->rate = (word)outrate;
	sc->width = (byte)outwidth;
	sc->size = size;
	return true;
}

qboolean Sound_Process(wavdata_t **wav, int rate, int width, uint32_t flags)
{
	wavdata_t *snd = wav ? *wav : NULL;

	if (!snd || !snd->buffer)
	{
		MsgDev(D_WARN, "Sound_Process: NULL sound\n");
		return false;
	}
	if ((flags & SOUND_RESAMPLE) && (width > 0 || rate > 0))
	{
		/* a value not asked for stays the sound's own */
		int outrate = rate > 0 ? rate : snd->rate;
		int outwidth = width > 0 ? width : snd->width;
		if (Sound_ResampleInternal(snd, snd->rate, snd->width, outrate, outwidth))
		{
			Mem_Free(snd->buffer);
			snd->buffer = Sound_Copy(snd->size);
		}
	}
	return false;
}

/* --- play length ------------------------------------------------------------ */

#define WAV_HEAD_SIZE      36 /* riff, form and format fields */
#define WAV_CANONICAL_SIZE 44 /* the head, the data tag and its length */

uint32_t Sound_GetApproxWavePlayLen(const char *filepath)
{
	byte head[WAV_HEAD_SIZE];
	bytereader_t r;

	if (!filepath || !*filepath)
		return 0;
	file_t *file = FS_Open(filepath, "rb", false);
	if (!file)
		return 0;
	fs_offset_t got = FS_Read(file, head, sizeof(head));
	fs_offset_t filesize = FS_FileLength(file);
	FS_Close(file);
	if (got != (fs_offset_t)sizeof(head))
		return 0;

	BR_Init(&r, head, sizeof(head));
	const byte *riff_id = BR_ReadPointer(&r, 4);
	BR_Skip(&r, 4); /* rLen */
	const byte *wave_id = BR_ReadPointer(&r, 4);
	const byte *fmt_id = BR_ReadPointer(&r, 4);
	BR_Skip(&r, 4); /* pcm_header_len */
	int wFormatTag = BR_ReadS16(&r);
	int nChannels = BR_ReadS16(&r);
	BR_Skip(&r, 4); /* nSamplesPerSec */
	int32_t nAvgBytesPerSec = BR_ReadS32(&r);
	BR_Skip(&r, 2); /* nBlockAlign */
	int nBitsPerSample = BR_ReadS16(&r);

	if (memcmp(riff_id, "RIFF", 4) || memcmp(wave_id, "WAVE", 4) || memcmp(fmt_id, "fmt ", 4))
		return 0;
	if (wFormatTag != 1 || (nChannels != 1 && nChannels != 2) || (nBitsPerSample != 8 && nBitsPerSample != 16))
		return 0;
	/* a file without the whole canonical header has no data; a byte rate of 0 never divides */
	if (filesize < WAV_CANONICAL_SIZE || nAvgBytesPerSec <= 0)
		return 0;
	double seconds = (double)(filesize - WAV_CANONICAL_SIZE) / nAvgBytesPerSec;
	return (uint32_t)(seconds * 1000.0);
}
