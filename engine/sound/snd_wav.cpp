/*
 * snd_wav.cpp - the WAV reader: a RIFF chunk walker over a file image for
 * whole loads, and one over the open file for streams. Every field is read
 * through the bounded byte reader; a data chunk that claims more than the
 * file holds is cut at its end, and a width or channel count of 0 is refused.
 */
#include "snd_local.h"

#include <stdio.h>

#include "byteread.h"
#include "crtlib.h"
#include "filesystem.h"
#include "system.h"
#include "zone.h"

#define WAVE_FORMAT_PCM   1
#define WAVE_FORMAT_MPEG3 85

/*
 * The walker's positions, offsets into the image: its start (iff_data), its
 * end (iff_end), the next chunk to look at and the chunk found (iff_dataPtr,
 * -1 for none). The image itself is read only through iff.
 */
static bytereader_t iff;
static fs_offset_t iff_data;
static fs_offset_t iff_end;
static fs_offset_t iff_lastChunk;
static fs_offset_t iff_dataPtr;

/* a reader at offset into the image; a position outside it reads as 0 */
static bytereader_t *IFF_At(fs_offset_t offset)
{
	iff.error = false;
	BR_Seek(&iff, offset);
	return &iff;
}

static qboolean IFF_TagIs(fs_offset_t offset, const char *tag)
{
	const byte *p = BR_ReadPointer(IFF_At(offset), 4);
	return p && !memcmp(p, tag, 4);
}

static void FindNextChunk(const char *name)
{
	while (iff_lastChunk < iff_end)
	{
		fs_offset_t chunk = iff_lastChunk;
		bytereader_t *r = IFF_At(chunk + 4);
		int32_t length = BR_ReadS32(r);

		if (r->error || length < 0)
			break;
		if (!memcmp(name, "LIST", 4) && iff_end - chunk < 12)
			break;
		if (length > MAX_CHUNK_LENGTH)
			break;
		fs_offset_t next = chunk + 8 + (((fs_offset_t)length + 1) & ~(fs_offset_t)1);
		if (IFF_TagIs(chunk, name))
		{
			iff_dataPtr = chunk;
			iff_lastChunk = next;
			return;
		}
		iff_lastChunk = next;
	}
	iff_dataPtr = -1;
}

static void FindChunk(const char *name)
{
	iff_lastChunk = iff_data;
	FindNextChunk(name);
}

qboolean Sound_LoadWAV(const char *name, const byte *buffer, fs_offset_t filesize)
{
	if (!buffer || filesize <= 0)
		return false;

	BR_Init(&iff, buffer, (size_t)filesize);
	iff_data = 0;
	iff_end = filesize;

	/* 1. the RIFF form */
	FindChunk("RIFF");
	if (iff_dataPtr < 0 || !IFF_TagIs(iff_dataPtr + 8, "WAVE"))
	{
		MsgDev(D_ERROR, "Sound_LoadWAV: %s missing 'RIFF/WAVE' chunks\n", name);
		return false;
	}
	iff_data = iff_dataPtr + 12;

	/* 2. the format */
	FindChunk("fmt ");
	if (iff_dataPtr < 0)
	{
		MsgDev(D_ERROR, "Sound_LoadWAV: %s missing 'fmt ' chunk\n", name);
		return false;
	}
	bytereader_t *r = IFF_At(iff_dataPtr + 8);
	int format = BR_ReadS16(r);
	if (format != WAVE_FORMAT_PCM && format != WAVE_FORMAT_MPEG3)
	{
		MsgDev(D_ERROR, "Sound_LoadWAV: %s not a microsoft PCM format\n", name);
		return false;
	}
	int channels = BR_ReadS16(r);
	if (channels != 1 && channels != 2)
	{
		MsgDev(D_ERROR, "Sound_LoadWAV: only mono and stereo WAV files supported (%s)\n", name);
		return false;
	}
	sound.channels = (byte)channels;
	sound.rate = (word)BR_ReadS32(r);
	BR_Skip(r, 6); /* byte rate and block alignment */
	int bits = BR_ReadS16(r);
	int width = format == WAVE_FORMAT_MPEG3 ? 2 : bits / 8;
	if (width != 1 && width != 2)
	{
		MsgDev(D_WARN, "Sound_LoadWAV: only 8 and 16 bit WAV files supported (%s)\n", name);
		return false;
	}
	sound.width = (byte)width;

	/* 3. the loop: a cue point, and its length in the "mark" list after it */
	int64_t samples = 0;
	FindChunk("cue ");
	if (iff_dataPtr >= 0)
	{
		int32_t loopstart = BR_ReadS32(IFF_At(iff_dataPtr + 32));
		/* a loop before the first sample, or of a negative length, has no place in the samples */
		if (loopstart < 0)
		{
			MsgDev(D_ERROR, "Sound_LoadWAV: %s has a bad loop length\n", name);
			return false;
		}
		sound.loopstart = loopstart;
		FindNextChunk("LIST");
		if (iff_dataPtr >= 0 && IFF_TagIs(iff_dataPtr + 28, "mark"))
		{
			int32_t looplength = BR_ReadS32(IFF_At(iff_dataPtr + 24));
			if (looplength < 0)
			{
				MsgDev(D_ERROR, "Sound_LoadWAV: %s has a bad loop length\n", name);
				return false;
			}
			samples = (int64_t)loopstart + looplength;
		}
	}
	else
		sound.loopstart = -1;

	/* 4. the samples, never more than the image holds */
	FindChunk("data");
	if (iff_dataPtr < 0)
	{
		MsgDev(D_WARN, "Sound_LoadWAV: %s missing 'data' chunk\n", name);
		return false;
	}
	fs_offset_t datastart = iff_dataPtr + 8;
	fs_offset_t length = BR_ReadS32(IFF_At(iff_dataPtr + 4));
	if (length > iff_end - datastart)
		length = iff_end - datastart > 0 ? iff_end - datastart : 0;
	int64_t datasamples = length / width;
	if (!samples)
	{
		samples = datasamples;
		if (!samples)
		{
			MsgDev(D_ERROR, "Sound_LoadWAV: file with %i samples (%s)\n", (int)samples, name);
			return false;
		}
	}
	else if (datasamples < samples)
	{
		MsgDev(D_ERROR, "Sound_LoadWAV: %s has a bad loop length\n", name);
		return false;
	}

	/* 5. */
	sound.type = WF_PCMDATA;
	sound.samples = (int)(samples / channels);

	/* 6. an MPEG payload goes to the MP3 loader, padded with zeros to its minimum */
	if (format == WAVE_FORMAT_MPEG3)
	{
		fs_offset_t payload = iff_end - datastart;
		if (payload >= FRAME_SIZE)
			return Sound_LoadMPG(name, buffer + datastart, payload);
		Sound_ResizeTempBuffer(FRAME_SIZE);
		memset(sound.tempbuffer, 0, FRAME_SIZE);
		memcpy(sound.tempbuffer, buffer + datastart, (size_t)payload);
		return Sound_LoadMPG(name, sound.tempbuffer, FRAME_SIZE);
	}

	/* 7. PCM, made signed */
	sound.size = (size_t)width * channels * (size_t)sound.samples;
	sound.wav = Sound_TryAlloc(va("Sound_LoadWAV: %s", name), sound.size);
	if (!sound.wav)
		return false;
	memcpy(sound.wav, buffer + datastart, sound.size);
	if (width == 1)
	{
		for (size_t i = 0; i < sound.size; i++)
			sound.wav[i] = (byte)(sound.wav[i] - 128);
	}
	return true;
}

/* --- streams --------------------------------------------------------------- */

/*
 * The chunk named name from offset *next on, in the open file: its offset
 * and length, and *next moves past it. -1 at the end of the file, on a short
 * header or a negative length.
 */
static fs_offset_t StreamFindNextChunk(file_t *file, const char *name, fs_offset_t *next, int32_t *length)
{
	for (;;)
	{
		byte head[8];
		fs_offset_t chunk = *next;
		bytereader_t r;

		if (FS_Seek(file, chunk, SEEK_SET) == -1 || FS_Read(file, head, sizeof(head)) != (fs_offset_t)sizeof(head))
			return -1;
		BR_Init(&r, head, sizeof(head));
		BR_Skip(&r, 4);
		*length = BR_ReadS32(&r);
		if (*length < 0)
			return -1;
		*next = chunk + 8 + (((fs_offset_t)*length + 1) & ~(fs_offset_t)1);
		if (!memcmp(head, name, 4))
			return chunk;
	}
}

stream_t *Stream_OpenWAV(const char *filename)
{
	if (!filename || !*filename)
		return NULL;
	file_t *file = FS_Open(filename, "rb", false);
	if (!file)
		return NULL;

	fs_offset_t next = 0;
	int32_t length = 0;
	byte fields[16];
	bytereader_t r;

	if (StreamFindNextChunk(file, "RIFF", &next, &length) < 0)
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s missing RIFF chunk\n", filename);
		FS_Close(file);
		return NULL;
	}
	if (FS_Seek(file, 8, SEEK_SET) == -1 || FS_Read(file, fields, 4) != 4 || memcmp(fields, "WAVE", 4))
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s missing WAVE chunk\n", filename);
		FS_Close(file);
		return NULL;
	}

	next = 12;
	fs_offset_t fmt = StreamFindNextChunk(file, "fmt ", &next, &length);
	if (fmt < 0)
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s missing 'fmt ' chunk\n", filename);
		FS_Close(file);
		return NULL;
	}
	memset(fields, 0, sizeof(fields));
	FS_Seek(file, fmt + 8, SEEK_SET);
	FS_Read(file, fields, sizeof(fields)); /* a short chunk reads as zeros */
	BR_Init(&r, fields, sizeof(fields));
	int format = BR_ReadS16(&r);
	if (format != WAVE_FORMAT_PCM)
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s not a microsoft PCM format\n", filename);
		FS_Close(file);
		return NULL;
	}
	int channels = BR_ReadS16(&r);
	int rate = BR_ReadS32(&r);
	BR_Skip(&r, 6);
	int width = BR_ReadS16(&r) / 8;
	if (width <= 0 || channels <= 0)
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s has %i channels of %i bytes: nothing to stream\n", filename, channels, width);
		FS_Close(file);
		return NULL;
	}

	next = 12;
	fs_offset_t data = StreamFindNextChunk(file, "data", &next, &length);
	if (data < 0 || data + 8 > INT32_MAX)
	{
		MsgDev(D_ERROR, "Stream_OpenWAV: %s missing 'data' chunk\n", filename);
		FS_Close(file);
		return NULL;
	}
	/* stream positions are ints: the samples must start and end below 2 GB */
	fs_offset_t datalength = length;
	fs_offset_t avail = FS_FileLength(file) - (data + 8);
	if (avail > INT32_MAX - (data + 8))
		avail = INT32_MAX - (data + 8);
	if (datalength > avail)
		datalength = avail > 0 ? avail : 0;
	int64_t samples = datalength / width / channels;

	stream_t *stream = (stream_t *)Mem_Alloc(sound_mempool, sizeof(*stream));
	stream->file = file;
	stream->size = (size_t)((int64_t)width * channels * samples);
	stream->buffsize = (int)(data + 8);
	stream->type = WF_PCMDATA;
	stream->channels = channels;
	stream->width = width;
	stream->rate = rate;
	FS_Seek(file, data + 8, SEEK_SET);
	return stream;
}

int Stream_ReadWAV(stream_t *stream, int bytes, void *buffer)
{
	if (!stream || !stream->file || bytes <= 0 || (size_t)stream->pos >= stream->size)
		return 0;
	size_t remaining = stream->size - (size_t)stream->pos;
	size_t want = (size_t)bytes < remaining ? (size_t)bytes : remaining;
	fs_offset_t got = FS_Read(stream->file, buffer, want);
	if (got <= 0)
		return 0;
	stream->pos += (int)got;
	return (int)got;
}

int Stream_SetPosWAV(stream_t *stream, int newpos)
{
	/* a position outside the samples would read the chunks around them */
	if (!stream || !stream->file || newpos < 0 || (size_t)newpos > stream->size)
		return false;
	if (FS_Seek(stream->file, (fs_offset_t)stream->buffsize + newpos, SEEK_SET) == -1)
		return false;
	stream->pos = newpos;
	return true;
}

int Stream_GetPosWAV(stream_t *stream)
{
	return stream ? stream->pos : -1;
}

void Stream_FreeWAV(stream_t *stream)
{
	if (!stream)
		return;
	if (stream->file)
		FS_Close(stream->file);
	Mem_Free(stream);
}
