/*
 * snd_mp3.cpp - MP3 sounds through the decoder adapter (libmpg.h): the
 * whole-file loader keeps whole seconds of 16-bit samples, at most
 * MAX_SOUND_BYTES of them, and the stream decodes 8 KB blocks on demand
 * through the file system's read and seek. Each load makes and deletes its
 * own decoder; each stream owns one.
 */
#include "snd_local.h"

#include "crtlib.h"
#include "filesystem.h"
#include "libmpg.h"
#include "system.h"
#include "zone.h"

#define MAX_IDLE_DECODES 16

qboolean Sound_LoadMPG(const char *name, const byte *buffer, fs_offset_t filesize)
{
	wavinfo_t sc = { 0, 0, 0 };
	size_t outsize = 0;
	char out[OUTBUF_SIZE];

	/* 1. */
	if (!buffer || filesize < FRAME_SIZE)
		return false;
	void *mpeg = create_decoder(NULL);
	if (!mpeg)
		return false;

	/* 2. */
	if (!feed_mpeg_header(mpeg, (const char *)buffer, FRAME_SIZE, (long)filesize, &sc))
	{
		MsgDev(D_ERROR, "Sound_LoadMPG: failed to load (%s): %s\n", name, get_error(mpeg));
		close_decoder(mpeg);
		return false;
	}

	/* 3. the part of the last second beyond a whole second is not kept */
	sound.channels = (byte)sc.channels;
	sound.rate = (word)sc.rate;
	sound.width = 2;
	sound.loopstart = -1;
	uint64_t size = (uint64_t)sc.channels * (uint64_t)sc.rate * (uint64_t)(sc.playtime / 1000) * 2;
	if (!size)
	{
		MsgDev(D_ERROR, "Sound_LoadMPG: (%s) is probably corrupted\n", name);
		close_decoder(mpeg);
		return false;
	}

	/* 4. */
	sound.type = WF_PCMDATA;
	sound.wav = Sound_TryAlloc(va("Sound_LoadMPG: %s", name), (size_t)size);
	if (!sound.wav)
	{
		close_decoder(mpeg);
		return false;
	}
	sound.size = (size_t)size;

	/* 5. */
	fs_offset_t inpos = FRAME_SIZE;
	size_t bytesWrite = 0;
	int idle = 0;
	while (bytesWrite < sound.size)
	{
		int ret = feed_mpeg_stream(mpeg, NULL, 0, out, &outsize);
		if (ret < 0)
			break;
		/* a decoder that neither asks for input nor gives output would hold the loop */
		idle = ret == 0 && !outsize ? idle + 1 : 0;
		if (idle > MAX_IDLE_DECODES)
			break;
		if (ret == 1 && !outsize)
		{
			fs_offset_t left = filesize - inpos;
			long block = left < FRAME_SIZE ? (long)left : FRAME_SIZE;
			ret = feed_mpeg_stream(mpeg, (const char *)buffer + inpos, block, out, &outsize);
			inpos += block;
			if (ret != 0)
				break;
		}
		size_t copy = outsize < sound.size - bytesWrite ? outsize : sound.size - bytesWrite;
		memcpy(sound.wav + bytesWrite, out, copy);
		bytesWrite += copy;
	}

	/* 6. */
	sound.samples = (int)(bytesWrite / (2 * (size_t)sound.channels));
	close_decoder(mpeg);
	return true;
}

/* --- streams ------------------------------------------------------------------- */

static ssize_t Stream_FileRead(void *file, void *buffer, size_t size)
{
	return (ssize_t)FS_Read((file_t *)file, buffer, size);
}

/* the decoder expects the new offset, the file system answers 0 or -1 */
static off_t Stream_FileSeek(void *file, off_t offset, int whence)
{
	if (FS_Seek((file_t *)file, (fs_offset_t)offset, whence) == -1)
		return -1;
	return (off_t)FS_Tell((file_t *)file);
}

stream_t *Stream_OpenMPG(const char *filename)
{
	wavinfo_t sc = { 0, 0, 0 };

	if (!filename || !*filename)
		return NULL;
	file_t *file = FS_Open(filename, "rb", false);
	if (!file)
		return NULL;

	stream_t *stream = (stream_t *)Mem_Alloc(sound_mempool, sizeof(*stream));
	stream->file = file;
	stream->pos = 0;

	void *mpeg = create_decoder(NULL);
	if (!mpeg)
		MsgDev(D_ERROR, "Stream_OpenMPG: couldn't create decoder\n");
	else if (!open_mpeg_stream(mpeg, file, Stream_FileRead, Stream_FileSeek, &sc))
	{
		MsgDev(D_ERROR, "Stream_OpenMPG: failed to load (%s): %s\n", filename, get_error(mpeg));
		close_decoder(mpeg);
		mpeg = NULL;
	}
	if (!mpeg)
	{
		Mem_Free(stream);
		FS_Close(file);
		return NULL;
	}

	stream->width = 2;
	stream->rate = sc.rate;
	stream->channels = sc.channels;
	stream->ptr = mpeg;
	stream->buffsize = 0;
	stream->type = WF_MPGDATA;
	return stream;
}

/* the next decoded block into temp; false when the decoder has none */
static qboolean Stream_NextBlock(stream_t *stream)
{
	size_t outsize = 0;

	if (read_mpeg_stream(stream->ptr, stream->temp, &outsize) != 0)
		return false;
	stream->pos = (int)outsize;
	return true;
}

int Stream_ReadMPG(stream_t *stream, int needBytes, void *buffer)
{
	byte *out = (byte *)buffer;
	int bytesWritten = 0;

	if (!stream || !stream->ptr || needBytes <= 0)
		return 0;

	/* 1. */
	if (!stream->buffsize && !Stream_NextBlock(stream))
		return 0;

	for (;;)
	{
		int want = needBytes - bytesWritten;
		const char *data = stream->temp + stream->buffsize;

		/* 2. */
		if (stream->pos > want)
		{
			memcpy(out + bytesWritten, data, (size_t)want);
			stream->buffsize += want;
			stream->pos -= want;
			return needBytes;
		}

		/* 3. */
		memcpy(out + bytesWritten, data, (size_t)stream->pos);
		bytesWritten += stream->pos;
		if (bytesWritten >= needBytes)
		{
			stream->buffsize += stream->pos;
			stream->pos = 0;
			return bytesWritten;
		}
		stream->buffsize = 0;
		stream->pos = 0;
		if (!Stream_NextBlock(stream))
			return 0;
	}
}

int Stream_SetPosMPG(stream_t *stream, int newpos)
{
	if (!stream || set_stream_pos(stream->ptr, newpos) == -1)
		return false;
	stream->buffsize = 0; /* the next read decodes afresh */
	stream->pos = 0;
	return true;
}

int Stream_GetPosMPG(stream_t *stream)
{
	return stream ? get_stream_pos(stream->ptr) : -1;
}

void Stream_FreeMPG(stream_t *stream)
{
	if (!stream)
		return;
	close_decoder(stream->ptr);
	if (stream->file)
		FS_Close(stream->file);
	Mem_Free(stream);
}
