/*
 * snd_main.cpp - the sound library's front end: start-up and shutdown, the
 * format tables chosen by the host type, whole-sound loads and the stream
 * calls that go through a table row. The pool lives in sound_mempool from
 * Sound_Init to Sound_Shutdown; the loaders are snd_wav.cpp and snd_mp3.cpp.
 */
#include "snd_local.h"

#include <stdlib.h>

#include "com_state.h"
#include "crtlib.h"
#include "filesystem.h"
#include "orvo_limits.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"

// Turns a sound name into a finished record or an open stream by trying table rows in order until
// one succeeds. A load clears the global sound, lets a loader fill it from a file image or the
// caller's buffer, and SoundPack moves the result into a record of its own. A stream remembers the
// row that opened it, and later read, position and free calls go through that row. Sound_Init must
// come first, since it makes the pool that records, samples and streams are allocated from and
// picks the tables the searches walk.
byte *sound_mempool;
sndlib_t sound;

/* search order: the sound folder before the game root, WAV before MP3 */
static const loadwavfmt_t load_game[] = {
	{ "sound/%s%s.%s", "wav", Sound_LoadWAV },
	{ "%s%s.%s", "wav", Sound_LoadWAV },
	{ "sound/%s%s.%s", "mp3", Sound_LoadMPG },
	{ "%s%s.%s", "mp3", Sound_LoadMPG },
	{ NULL, NULL, NULL },
};

static const loadwavfmt_t load_null[] = {
	{ NULL, NULL, NULL },
};

// Unlike loads, streams try MP3 before WAV and add no sound folder, so the caller's name must
// already carry its folder.
static const streamfmt_t stream_game[] = {
	{ "%s%s.%s", "mp3", Stream_OpenMPG, Stream_ReadMPG, Stream_SetPosMPG, Stream_GetPosMPG, Stream_FreeMPG },
	{ "%s%s.%s", "wav", Stream_OpenWAV, Stream_ReadWAV, Stream_SetPosWAV, Stream_GetPosWAV, Stream_FreeWAV },
	{ NULL, NULL, NULL, NULL, NULL, NULL, NULL },
};

static const streamfmt_t stream_null[] = {
	{ NULL, NULL, NULL, NULL, NULL, NULL, NULL },
};

void Sound_Init(void)
{
	sound_mempool = Mem_AllocPool("SoundLib Pool");
	// Other host types get tables holding just the terminator row: each search ends at once and is
	// reported as offline.
	if (com.type == HOST_NORMAL)
	{
		sound.loadformats = load_game;
		sound.streamformat = stream_game;
	}
	else
	{
		sound.loadformats = load_null;
		sound.streamformat = stream_null;
	}
	sound.tempbuffer = NULL;
	sound.tempbuffersize = 0;
}

// Sounds and streams should be freed before this call: their memory goes with the pool, but a
// stream's file and decoder are closed by its row's freefunc alone.
void Sound_Shutdown(void)
{
	_Mem_Check(__FILE__, __LINE__);
	Mem_FreePool(&sound_mempool);
	sound.tempbuffer = NULL; /* went with the pool */
	sound.tempbuffersize = 0;
}

/* --- work buffers ----------------------------------------------------------- */

qboolean Sound_CanAlloc(const char *what, size_t size)
{
	if (size > MAX_SOUND_BYTES)
	{
		MsgDev(D_ERROR, "%s: %zu bytes of samples are more than %u\n", what, size, MAX_SOUND_BYTES);
		return false;
	}
	/* the pool's own failure is fatal: a size taken from a file must first prove that the heap can serve it */
	void *probe = size ? malloc(size) : NULL;
	// A size of 0 is refused here too, so a successful check implies at least one byte.
	if (!probe)
	{
		MsgDev(D_ERROR, "%s: no room for %zu bytes of samples\n", what, size);
		return false;
	}
	free(probe);
	return true;
}

byte *Sound_TryAlloc(const char *what, size_t size)
{
	return Sound_CanAlloc(what, size) ? (byte *)Mem_Alloc(sound_mempool, size) : NULL;
}

/* keeps the old contents up to the smaller size and zero-fills what it adds */
void Sound_ResizeTempBuffer(size_t size)
{
	// The buffer always gets exactly the size asked for, so it can shrink as well: going from
	// 32768 to 8192 bytes keeps the first 8192. Any pointer into the old buffer is dead after a
	// change of size.
	if (!size || size == sound.tempbuffersize)
		return;
	byte *grown = (byte *)Mem_Alloc(sound_mempool, size); /* zero-filled */
	if (sound.tempbuffer)
	{
		memcpy(grown, sound.tempbuffer, size < sound.tempbuffersize ? size : sound.tempbuffersize);
		Mem_Free(sound.tempbuffer);
	}
	sound.tempbuffer = grown;
	sound.tempbuffersize = size;
}

// The work buffer must already hold at least size bytes. Sound_Process meets this by passing the
// size the resampler has just stored in the record.
byte *Sound_Copy(size_t size)
{
	byte *copy = (byte *)Mem_Alloc(sound_mempool, size);
	memcpy(copy, sound.tempbuffer, size);
	return copy;
}

wavdata_t *SoundPack(void)
{
	wavdata_t *pack = (wavdata_t *)Mem_Alloc(sound_mempool, sizeof(*pack));

	pack->buffer = sound.wav; /* now the record's */
	pack->width = sound.width;
	pack->rate = sound.rate;
	pack->type = sound.type;
	pack->size = sound.size;
	pack->loopStart = sound.loopstart;
	pack->samples = sound.samples;
	pack->channels = sound.channels;
	pack->flags = sound.flags;
	// Ownership has moved, so the global must not keep a second pointer to samples that
	// FS_FreeSound will release.
	sound.wav = NULL;
	return pack;
}

/* --- loads --------------------------------------------------------------------- */

static void Sound_ClearCurrent(void)
{
	sound.type = WF_UNKNOWN;
	sound.rate = 0;
	sound.width = 0;
	sound.channels = 0;
	sound.loopstart = 0;
	sound.samples = 0;
	sound.flags = 0;
	sound.size = 0;
	sound.wav = NULL;
}

/*
 * The load name and whether any row may serve it: a known extension is cut
 * from the name and limits the search to the rows of that extension.
 */
static qboolean Sound_SplitName(const char *filename, const char *const *exts, char *loadname, char *ext)
{
	Q_strncpy(loadname, filename, MAX_SOUND_NAME);
	Q_strncpy(ext, FS_FileExtension(loadname), MAX_SOUND_NAME);
	if (!*ext)
		return true;
	for (int i = 0; exts[i]; i++)
	{
		if (!Q_stricmp(exts[i], ext))
		{
			FS_StripExtension(loadname);
			return false;
		}
	}
	// An unknown extension stays part of the name: "door.v2" is searched as "sound/door.v2.wav"
	// and so on through all rows.
	return true;
}

wavdata_t *FS_LoadSound(const char *filename, const byte *buffer, size_t size)
{
	char loadname[MAX_SOUND_NAME], ext[MAX_SOUND_NAME], path[MAX_SOUND_NAME * 2];
	const char *exts[8];
	int n = 0;

	Sound_ClearCurrent();
	if (!filename)
		filename = "";
	for (const loadwavfmt_t *row = sound.loadformats; row && row->formatstring && n < 7; row++)
		exts[n++] = row->ext;
	// Seven rows at most leave the eighth slot for the NULL that ends the scan in Sound_SplitName.
	exts[n] = NULL;
	qboolean anyformat = Sound_SplitName(filename, exts, loadname, ext);

	// A name starting with '#' that comes with a buffer skips the disk. For other names a file
	// that loads wins over the buffer, which is tried only afterwards.
	if (loadname[0] != '#' || !buffer || !size)
	{
		for (const loadwavfmt_t *row = sound.loadformats; row && row->formatstring; row++)
		{
			if (!anyformat && Q_stricmp(ext, row->ext))
				continue;
			Q_snprintf(path, sizeof(path), row->formatstring, loadname, "", row->ext);
			fs_offset_t filesize = 0;
			byte *image = FS_LoadFile(path, &filesize, false);
			if (!image)
				continue;
			qboolean ok = filesize > 0 && row->loadfunc(path, image, filesize);
			// The image can go whether or not the load worked, because the loaders put the samples
			// in a block of their own. After a refusal the search goes on with the next row.
			Mem_Free(image);
			if (ok)
				return SoundPack();
		}
	}

	for (const loadwavfmt_t *row = sound.loadformats; row && row->formatstring; row++)
	{
		if (!anyformat && Q_stricmp(ext, row->ext))
			continue;
		if (buffer && size > 0 && row->loadfunc(loadname, buffer, (fs_offset_t)size))
			return SoundPack();
	}

	if (!sound.loadformats || !sound.loadformats->formatstring)
		MsgDev(D_NOTE, "FS_LoadSound: soundlib offline\n");
	else if (loadname[0] != '#')
		MsgDev(D_WARN, "FS_LoadSound: couldn't load \"%s\"\n", loadname);
	return NULL;
}

void FS_FreeSound(wavdata_t *pack)
{
	if (!pack)
	{
		MsgDev(D_WARN, "FS_FreeSound: trying to free NULL sound\n");
		return;
	}
	// The samples are a separate block and must go first, while the record still holds their
	// pointer.
	if (pack->buffer)
		Mem_Free(pack->buffer);
	Mem_Free(pack);
}

/* --- streams ------------------------------------------------------------------- */

stream_t *FS_OpenStream(const char *filename)
{
	char loadname[MAX_SOUND_NAME], ext[MAX_SOUND_NAME], path[MAX_SOUND_NAME * 2];
	const char *exts[8];
	int n = 0;

	if (!filename)
		filename = "";
	for (const streamfmt_t *row = sound.streamformat; row && row->formatstring && n < 7; row++)
		exts[n++] = row->ext;
	exts[n] = NULL;
	qboolean anyformat = Sound_SplitName(filename, exts, loadname, ext);

	for (const streamfmt_t *row = sound.streamformat; row && row->formatstring; row++)
	{
		if (!anyformat && Q_stricmp(ext, row->ext))
			continue;
		Q_snprintf(path, sizeof(path), row->formatstring, loadname, "", row->ext);
		stream_t *stream = row->openfunc(path);
		if (stream)
		{
			// The open functions leave this unset. Without it the calls below would refuse the
			// stream, and FS_FreeStream would release nothing.
			stream->format = row;
			return stream;
		}
	}

	if (!sound.streamformat || !sound.streamformat->formatstring)
		MsgDev(D_NOTE, "FS_OpenStream: soundlib offline\n");
	else
		MsgDev(D_NOTE, "FS_OpenStream: couldn't open \"%s\"\n", loadname);
	return NULL;
}

wavdata_t *FS_StreamInfo(stream_t *stream)
{
	// One static record serves all streams: the next call overwrites it, and it must not go to
	// FS_FreeSound, as it is no pool block.
	static wavdata_t info;

	if (!stream)
		return NULL;
	info.rate = (word)stream->rate;
	info.width = (byte)stream->width;
	info.channels = (byte)stream->channels;
	info.type = (uint32_t)stream->type;
	// This stays 0 for an MP3 stream, whose open function sets no size.
	info.size = stream->size;
	info.loopStart = -1;
	info.samples = 0;
	info.flags = SOUND_STREAM;
	info.buffer = NULL;
	return &info;
}

int FS_ReadStream(stream_t *stream, int bytes, void *buffer)
{
	// A result of 0 can mean a refused argument as well as the end of the samples.
	if (!stream || !stream->format || !stream->format->readfunc || bytes <= 0 || !buffer)
		return 0;
	return stream->format->readfunc(stream, bytes, buffer);
}

int FS_GetStreamPos(stream_t *stream)
{
	if (!stream || !stream->format || !stream->format->getposfunc)
		return -1;
	return stream->format->getposfunc(stream);
}

int FS_SetStreamPos(stream_t *stream, int newpos)
{
	// The rows answer true or false, so -1 is kept for a stream that could not be asked at all.
	if (!stream || !stream->format || !stream->format->setposfunc)
		return -1;
	return stream->format->setposfunc(stream, newpos);
}

void FS_FreeStream(stream_t *stream)
{
	if (!stream || !stream->format || !stream->format->freefunc)
		return;
	// The row's function also frees the stream itself, so the caller's pointer is dead afterwards.
	stream->format->freefunc(stream);
}
