/*
 * libmpg.cpp - the adapter over libmpg123 behind libmpg.h. Each handle is
 * one decoder; the library is initialised at every creation and left at
 * every deletion, which libmpg123 counts. The play time is whole seconds of
 * the decoder's own length estimate for the stream size it was given.
 */
#include "libmpg.h"

#include <stdio.h>
#include <mpg123.h>

#include "snd_local.h"

/* what a decoder gets after a format change before the adapter gives up on it */
#define MAX_FORMAT_RETRIES 4

void *create_decoder(int *error)
{
	int err = MPG123_OK;

	if (error)
		*error = 0;
	mpg123_init();
	mpg123_handle *mpg = mpg123_new(NULL, &err);
	if (!mpg)
	{
		mpg123_exit();
		return NULL;
	}
	if (mpg123_param(mpg, MPG123_FLAGS, MPG123_GAPLESS | MPG123_SEEKBUFFER | MPG123_FUZZY, 0.0) != MPG123_OK || mpg123_param(mpg, MPG123_INDEX_SIZE, -1, 0.0) != MPG123_OK)
	{
		if (error)
			*error = 1;
	}
	return mpg;
}

static int playtime_of(mpg123_handle *mpg, long rate)
{
	off_t length = mpg123_length(mpg); /* samples per channel */
	if (length <= 0 || rate <= 0)
		return 0;
	off_t seconds = length / rate;
	return seconds > INT32_MAX / 1000 ? INT32_MAX / 1000 * 1000 : (int)seconds * 1000;
}

/* the output restricted to the stream's own rate and channels in signed 16 bit */
static int set_output_format(mpg123_handle *mpg, wavinfo_t *sc)
{
	long rate = 0;
	int channels = 0, encoding = 0;

	if (mpg123_getformat(mpg, &rate, &channels, &encoding) != MPG123_OK)
		return 0;
	mpg123_format_none(mpg);
	if (mpg123_format(mpg, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
		return 0;
	sc->rate = (int)rate;
	sc->channels = channels;
	return 1;
}

int feed_mpeg_header(void *handle, const char *data, long bufsize, long streamsize, wavinfo_t *sc)
{
	mpg123_handle *mpg = (mpg123_handle *)handle;
	size_t done = 0;

	if (!mpg || !sc || mpg123_open_feed(mpg) != MPG123_OK)
		return 0;
	if (mpg123_decode(mpg, (const unsigned char *)data, (size_t)bufsize, NULL, 0, &done) != MPG123_NEW_FORMAT)
		return 0;
	if (!set_output_format(mpg, sc))
		return 0;
	mpg123_set_filesize(mpg, (off_t)streamsize);
	sc->playtime = playtime_of(mpg, sc->rate);
	return 1;
}

int feed_mpeg_stream(void *handle, const char *data, long bufsize, char *outbuf, size_t *outsize)
{
	mpg123_handle *mpg = (mpg123_handle *)handle;
	size_t done = 0;
	int ret = MPG123_ERR;

	*outsize = 0;
	if (!mpg)
		return -1;
	/* a format change answers with no bytes: it was settled at the header, so ask again */
	for (int i = 0; i < MAX_FORMAT_RETRIES; i++)
	{
		ret = mpg123_decode(mpg, (const unsigned char *)data, data ? (size_t)bufsize : 0, (unsigned char *)outbuf, OUTBUF_SIZE, &done);
		if (ret != MPG123_NEW_FORMAT)
			break;
		data = NULL;
		if (done)
		{
			ret = MPG123_OK;
			break;
		}
	}
	*outsize = done;
	if (ret == MPG123_NEED_MORE)
		return 1;
	return ret == MPG123_OK ? 0 : -1;
}

int open_mpeg_stream(void *handle, void *file, mpg_read_t f_read, mpg_seek_t f_seek, wavinfo_t *sc)
{
	mpg123_handle *mpg = (mpg123_handle *)handle;

	if (!mpg || !file || !sc)
		return 0;
	if (mpg123_replace_reader_handle(mpg, f_read, f_seek, NULL) != MPG123_OK)
		return 0;
	if (mpg123_open_handle(mpg, file) != MPG123_OK)
		return 0;
	if (!set_output_format(mpg, sc))
		return 0;
	sc->playtime = playtime_of(mpg, sc->rate);
	return 1;
}

int read_mpeg_stream(void *handle, char *outbuf, size_t *outsize)
{
	mpg123_handle *mpg = (mpg123_handle *)handle;
	size_t done = 0;
	int ret = MPG123_ERR;

	*outsize = 0;
	if (!mpg)
		return -1;
	for (int i = 0; i < MAX_FORMAT_RETRIES; i++)
	{
		ret = mpg123_read(mpg, (unsigned char *)outbuf, OUTBUF_SIZE, &done);
		if (ret != MPG123_NEW_FORMAT || done)
			break;
	}
	*outsize = done;
	/* no bytes is the end of the stream, or a decoder that would never give any */
	return (ret == MPG123_OK || ret == MPG123_NEW_FORMAT) && done ? 0 : -1;
}

int get_stream_pos(void *handle)
{
	if (!handle)
		return -1;
	off_t pos = mpg123_tell((mpg123_handle *)handle);
	return pos > INT32_MAX ? INT32_MAX : (int)pos;
}

int set_stream_pos(void *handle, int curpos)
{
	if (!handle)
		return -1;
	off_t pos = mpg123_seek((mpg123_handle *)handle, (off_t)curpos, SEEK_SET);
	return pos < 0 ? -1 : (pos > INT32_MAX ? INT32_MAX : (int)pos);
}

const char *get_error(void *handle)
{
	return handle ? mpg123_strerror((mpg123_handle *)handle) : "no decoder";
}

void close_decoder(void *handle)
{
	if (!handle)
		return;
	mpg123_delete((mpg123_handle *)handle);
	mpg123_exit();
}
