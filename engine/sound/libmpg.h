/*
 * libmpg.h - the thin adapter over the MP3 decoder: decoder handles are
 * opaque to the sound library, which feeds them file images block by block
 * or lets them read a file through its own read and seek functions. Every
 * call yields at most OUTBUF_SIZE decoded bytes of signed 16-bit samples.
 */
#ifndef LIBMPG_H
#define LIBMPG_H

#include <stddef.h>
#include <sys/types.h>

/* what the adapter reports of an opened stream */
typedef struct wavinfo_s
{
	int rate; /* samples per second */
	int channels;
	int playtime; /* milliseconds, whole seconds only */
} wavinfo_t;

typedef ssize_t (*mpg_read_t)(void *file, void *buffer, size_t size);
typedef off_t (*mpg_seek_t)(void *file, off_t offset, int whence); /* the new offset, or -1 */

/* NULL when no handle could be made; *error (when given) is 1 when a setting was refused */
void *create_decoder(int *error);
/* 1 when the stream's format was recognised in data; the output is then 16-bit of that format */
int feed_mpeg_header(void *handle, const char *data, long bufsize, long streamsize, wavinfo_t *sc);
/* decodes data (NULL: none) into outbuf: 0 output ready, 1 more input needed, -1 error */
int feed_mpeg_stream(void *handle, const char *data, long bufsize, char *outbuf, size_t *outsize);
/* opens the handle on file through read and seek: 1 or 0 */
int open_mpeg_stream(void *handle, void *file, mpg_read_t f_read, mpg_seek_t f_seek, wavinfo_t *sc);
int read_mpeg_stream(void *handle, char *outbuf, size_t *outsize); /* 0 or -1 */
int get_stream_pos(void *handle);
int set_stream_pos(void *handle, int curpos); /* -1 on failure */
const char *get_error(void *handle);
void close_decoder(void *handle);

#endif
