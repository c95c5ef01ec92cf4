/*
 * fuzz_http.cpp - the HTTP reply-header parser on replies from outside, fed
 * in random chunks: each chunk is one length byte and that many bytes (cut
 * at the end of the input). Whatever the chunks, the outcome, the size and
 * the bytes taken must equal those of the same reply fed in one piece.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net_http.h"

static httpreply_t chunked, whole;
static uint8_t joined[1 << 16];

/* feeds blocks until the parser stops asking for more; the bytes it took in all */
static httpreplyresult_t feed(httpreply_t *reply, const uint8_t *data, size_t size, size_t *taken, int *length)
{
	int used = 0;
	httpreplyresult_t res = HTTP_ReplyFeed(reply, data, (int)size, &used, length);

	if (used < 0 || (size_t)used > size)
		abort();
	*taken += (size_t)used;
	if (res == HTTP_REPLY_MORE && (size_t)used != size)
		abort(); /* more is asked only when all was taken */
	return res;
}

static void check_state(const httpreply_t *reply, httpreplyresult_t res, int length)
{
	if (reply->header_size < 0 || reply->header_size >= MAX_HTTP_BUFFER)
		abort();
	if (reply->header[reply->header_size] != '\0')
		abort();
	if (res == HTTP_REPLY_DONE)
	{
		if (length < -1 || length > MAX_HTTP_FILESIZE)
			abort();
		if (reply->header_size < 4 || memcmp(reply->header + reply->header_size - 4, "\r\n\r\n", 4))
			abort();
		if (strncmp(reply->header, "HTTP/1.", 7))
			abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	size_t pos = 0, joinedlen = 0, taken = 0;
	httpreplyresult_t res = HTTP_REPLY_MORE;
	int length = -1;

	HTTP_ReplyReset(&chunked);
	while (pos < size && res == HTTP_REPLY_MORE)
	{
		size_t n = data[pos++];
		if (n > size - pos)
			n = size - pos;
		memcpy(joined + joinedlen, data + pos, n < sizeof(joined) - joinedlen ? n : sizeof(joined) - joinedlen);
		joinedlen += n < sizeof(joined) - joinedlen ? n : sizeof(joined) - joinedlen;
		res = feed(&chunked, data + pos, n, &taken, &length);
		pos += n;
	}
	check_state(&chunked, res, length);

	size_t taken1 = 0;
	int length1 = -1;
	HTTP_ReplyReset(&whole);
	httpreplyresult_t res1 = feed(&whole, joined, joinedlen, &taken1, &length1);
	check_state(&whole, res1, length1);

	if (res1 != res || taken1 != taken)
		abort();
	if (res == HTTP_REPLY_DONE && length1 != length)
		abort();
	if (whole.header_size != chunked.header_size || memcmp(whole.header, chunked.header, (size_t)whole.header_size))
		abort();
	return 0;
}
