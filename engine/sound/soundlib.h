/*
 * soundlib.h - the sound file library: WAV and MP3 files decoded into one
 * wavdata_t or opened as streams, the resampler and the play-length
 * estimate of a WAV file. Every record it hands out lives in sound_mempool
 * from Sound_Init to Sound_Shutdown. On a dedicated host no format is known,
 * so every load and stream open reports that the library is offline.
 */
#ifndef SOUNDLIB_H
#define SOUNDLIB_H

#include "orvond_types.h"

/* wavdata_t.type */
typedef enum
{
	WF_UNKNOWN = 0,
	WF_PCMDATA,
	WF_MPGDATA,
	WF_TOTALCOUNT
} sndformat_t;

/* wavdata_t.flags and Sound_Process flags */
#define SOUND_LOOPED       0x1
#define SOUND_STREAM       0x2
#define SOUND_RESAMPLE     0x1000
#define SOUND_CONVERT16BIT 0x2000

/* a decoded sound; buffer is a block of sound_mempool owned by the record */
typedef struct wavdata_s
{
	word rate;      /* samples per second */
	byte width;     /* bytes per sample, 1 or 2 */
	byte channels;  /* 1 or 2 */
	int loopStart;  /* first sample of the loop, -1 for none */
	int samples;    /* per channel */
	uint32_t type;  /* sndformat_t */
	uint32_t flags; /* SOUND_* */
	byte *buffer;   /* interleaved signed samples */
	size_t size;    /* bytes in buffer */
} wavdata_t;

typedef struct stream_s stream_t; /* an open stream (snd_local.h) */

/* "SoundLib Pool": every sound the library loads, NULL outside Sound_Init..Sound_Shutdown */
extern byte *sound_mempool;

void Sound_Init(void);
void Sound_Shutdown(void);

/* a name beginning with '#' together with a buffer skips the file search */
wavdata_t *FS_LoadSound(const char *filename, const byte *buffer, size_t size);
void FS_FreeSound(wavdata_t *pack);

stream_t *FS_OpenStream(const char *filename);
wavdata_t *FS_StreamInfo(stream_t *stream); /* one static record, valid until the next call */
int FS_ReadStream(stream_t *stream, int bytes, void *buffer);
int FS_SetStreamPos(stream_t *stream, int newpos); /* -1 without a stream or position function */
int FS_GetStreamPos(stream_t *stream);
void FS_FreeStream(stream_t *stream);

/* resamples in place when flags hold SOUND_RESAMPLE; always false */
qboolean Sound_Process(wavdata_t **wav, int rate, int width, uint32_t flags);

/* milliseconds of a WAV file from its canonical 44-byte header and its length; 0 on failure */
uint32_t Sound_GetApproxWavePlayLen(const char *filepath);

#endif
