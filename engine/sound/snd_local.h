/*
 * snd_local.h - the sound library's own state: the format tables, the sound
 * being loaded, the work buffer, the stream record and the loaders behind the
 * tables. The current sound and the work buffer are single globals, so loads
 * never overlap (main thread only).
 */
#ifndef SND_LOCAL_H
#define SND_LOCAL_H

#include "soundlib.h"
#include "fs_int.h"

#define MAX_SOUND_NAME   256                 /* load names keep at most 255 characters */
#define OUTBUF_SIZE      8192                /* bytes one decode or stream read yields */
#define FRAME_SIZE       32768               /* the MP3 loader's first and later feeds */
#define MAX_CHUNK_LENGTH (100 * 1024 * 1024) /* a longer WAV chunk ends the chunk search */

typedef struct loadwavfmt_s
{
	const char *formatstring; /* base name, infix, extension */
	const char *ext;
	qboolean (*loadfunc)(const char *name, const byte *buffer, fs_offset_t filesize);
} loadwavfmt_t;

typedef struct streamfmt_s
{
	const char *formatstring;
	const char *ext;
	stream_t *(*openfunc)(const char *filename);
	int (*readfunc)(stream_t *stream, int bytes, void *buffer);
	int (*setposfunc)(stream_t *stream, int newpos);
	int (*getposfunc)(stream_t *stream);
	void (*freefunc)(stream_t *stream);
} streamfmt_t;

/*
 * An open stream, a block of sound_mempool. WAV: pos counts the sample bytes
 * already read and buffsize is the file offset of the first one. MP3: temp
 * holds decoded bytes, pos of them wait from offset buffsize on.
 */
struct stream_s
{
	const streamfmt_t *format; /* the row that opened it */
	file_t *file;
	int width;
	int rate;
	int channels;
	int type;
	size_t size; /* sample bytes of a WAV stream */
	int pos;
	void *ptr; /* the decoder of an MP3 stream */
	char temp[OUTBUF_SIZE];
	int buffsize;
	qboolean timejump;
};

/*
 * The library state. The fields from type to wav describe the sound being
 * loaded and are cleared at the start of every load; wav then belongs to the
 * record SoundPack makes. tempbuffer (tempbuffersize bytes) is kept and reused
 * by the resampler and the MPEG padding.
 */
typedef struct sndlib_s
{
	const loadwavfmt_t *loadformats;
	const streamfmt_t *streamformat;

	uint32_t type;
	word rate;
	byte width;
	byte channels;
	int loopstart;
	int samples;
	uint32_t flags;
	size_t size;
	byte *wav;

	byte *tempbuffer;
	size_t tempbuffersize;
	uint32_t cmd_flags;
} sndlib_t;

extern sndlib_t sound;

/* snd_main.cpp */
wavdata_t *SoundPack(void);
byte *Sound_Copy(size_t size);
/* sample buffers sized from a file: refused, and reported behind what, above MAX_SOUND_BYTES or when the heap cannot serve them */
qboolean Sound_CanAlloc(const char *what, size_t size);
byte *Sound_TryAlloc(const char *what, size_t size);
void Sound_ResizeTempBuffer(size_t size);

/* snd_wav.cpp */
qboolean Sound_LoadWAV(const char *name, const byte *buffer, fs_offset_t filesize);
stream_t *Stream_OpenWAV(const char *filename);
int Stream_ReadWAV(stream_t *stream, int bytes, void *buffer);
int Stream_SetPosWAV(stream_t *stream, int newpos);
int Stream_GetPosWAV(stream_t *stream);
void Stream_FreeWAV(stream_t *stream);

/* snd_mp3.cpp */
qboolean Sound_LoadMPG(const char *name, const byte *buffer, fs_offset_t filesize);
stream_t *Stream_OpenMPG(const char *filename);
int Stream_ReadMPG(stream_t *stream, int bytes, void *buffer);
int Stream_SetPosMPG(stream_t *stream, int newpos);
int Stream_GetPosMPG(stream_t *stream);
void Stream_FreeMPG(stream_t *stream);

/* snd_utils.cpp */
qboolean Sound_ResampleInternal(wavdata_t *sc, int inrate, int inwidth, int outrate, int outwidth);
void Sound_ConvertToSigned(const byte *data, int channels, int samples);

#endif
