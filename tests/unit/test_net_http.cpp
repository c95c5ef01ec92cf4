/*
 * test_net_http.cpp - the downloader's two parsers of outside text: server
 * URLs (host, port, path, and the bytes that must never reach console text
 * or a request line) and the reply header, fed whole and split at every
 * byte. The downloads themselves are tested against a web server in
 * tests/blackbox/test_http.py.
 */
#include <gtest/gtest.h>

#include <string>

#include "net_chan_support.h"
#include "net_http.h"
#include "netchan.h"
#include "zone.h"

namespace {

// Setup runs once for the whole suite, before its first test, so the tests share the state
// NetchanTestStart leaves behind.
class HttpTest : public ::testing::Test
{
  protected:
	static void SetUpTestSuite() { NetchanTestStart(); }
};

TEST_F(HttpTest, ParseURLTakesHostPortAndPath)
{
	// A missing port becomes 80, and a missing path stays an empty string instead of becoming "/".
	struct row
	{
		const char *url, *host;
		int port;
		const char *path;
	} rows[] = {
		{ "http://127.0.0.1", "127.0.0.1", 80, "" },
		{ "http://127.0.0.1:8080", "127.0.0.1", 8080, "" },
		{ "http://127.0.0.1:8080/", "127.0.0.1", 8080, "/" },
		{ "http://host.example/fastdl/vudud/", "host.example", 80, "/fastdl/vudud/" },
		{ "see http://127.0.0.1:1/a?b=c", "127.0.0.1", 1, "/a?b=c" }, /* found anywhere in the text */
		{ "http://127.0.0.1:65535/x", "127.0.0.1", 65535, "/x" },
	};
	for (const row &r : rows)
	{
		httpserver_t *s = HTTP_ParseURL(r.url);
		// ASSERT leaves the test on a null result, so the field checks below can't dereference it.
		// The caller owns the record and returns it with Mem_Free.
		ASSERT_NE(s, nullptr) << r.url;
		EXPECT_STREQ(s->host, r.host) << r.url;
		EXPECT_EQ(s->port, r.port) << r.url;
		EXPECT_STREQ(s->path, r.path) << r.url;
		EXPECT_FALSE(s->needfree) << r.url;
		EXPECT_EQ(s->next, nullptr) << r.url;
		Mem_Free(s);
	}
}

TEST_F(HttpTest, ParseURLRefusesWhatCouldNotBeSentOrQueuedSafely)
{
	// One character more than the 255-character host accepted at the end of this test.
	const std::string longhost = "http://" + std::string(256, 'h') + "/";
	// The slash counts towards the path, so this one is MAX_HTTP_PATH characters long, one more
	// than the longest accepted below. Both strings must outlive the rows, which hold their
	// c_str() pointers.
	const std::string longpath = "http://h/" + std::string(MAX_HTTP_PATH - 1, 'p');
	const char *rows[] = {
		"",
		"127.0.0.1/x",
		"https://127.0.0.1/",
		"ftp://127.0.0.1/",
		"HTTP://127.0.0.1/",
		"http://",
		"http:///path",
		"http://:80/",
		"http://h:/x",
		"http://h:0/",
		"http://h:65536/",
		"http://h:99999999999/",
		"http://h:80x/",
		"http://h:-1/",
		"http://h/a\"b",
		"http://h/a;quit",
		"http://h/a\\b",
		"http://h;quit/",
		"http://h/a\rb",
		"http://h/a\nb",
		"http://h/a\x1b[0m",
		"http://h/a\x7f",
		"http://h/a b",
		"http://h\t/",
		longhost.c_str(),
		longpath.c_str(),
	};
	for (const char *url : rows)
	{
		httpserver_t *s = HTTP_ParseURL(url);
		// EXPECT keeps going after a wrongly accepted URL, so the remaining rows still run and the
		// record has to be freed here.
		EXPECT_EQ(s, nullptr) << "accepted: " << url;
		if (s)
			Mem_Free(s);
	}
	/* the longest host and path that fit */
	std::string fits = "http://" + std::string(255, 'h') + "/" + std::string(MAX_HTTP_PATH - 2, 'p');
	httpserver_t *s = HTTP_ParseURL(fits.c_str());
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(std::string(s->host).size(), 255u);
	EXPECT_EQ(std::string(s->path).size(), (size_t)MAX_HTTP_PATH - 1);
	Mem_Free(s);
}

struct reply_row
{
	const char *text;
	httpreplyresult_t result;
	int size; /* on HTTP_REPLY_DONE; the header taken is the text up to the first blank line */
};

// These 17 bytes enter the length sums of the bounds test.
const std::string H200 = "HTTP/1.0 200 OK\r\n";

// A reply without Content-Length is done with size -1. The largest length accepted is 1073741824,
// one more is refused. A repeated length passes if the values agree (5 and 5) and fails if they
// differ (5 and 6). Bare newlines do not end a header, so that row still asks for more.
const reply_row reply_rows[] = {
	{ "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nbody", HTTP_REPLY_DONE, 12 },
	{ "HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", HTTP_REPLY_DONE, 7 },
	{ "HTTP/1.1 200\r\nCONTENT-LENGTH: \t0 \r\n\r\n", HTTP_REPLY_DONE, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", HTTP_REPLY_DONE, 5 },
	{ "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nContent-Length: 5\r\n\r\n", HTTP_REPLY_DONE, -1 }, /* body is no header */
	{ "HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n", HTTP_REPLY_DONE, -1 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n", HTTP_REPLY_DONE, 1073741824 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 1073741825\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 0x10\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 1 2\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HTTP_REPLY_BADLENGTH, 0 },
	{ "HTTP/1.0 404 Not Found\r\nX: 200 OK\r\n\r\n", HTTP_REPLY_BADSTATUS, 0 },
	{ "HTTP/1.0 2000 OK\r\n\r\n", HTTP_REPLY_BADSTATUS, 0 },
	{ "HTTP/2.0 200 OK\r\n\r\n", HTTP_REPLY_BADSTATUS, 0 },
	{ "http/1.0 200 OK\r\n\r\n", HTTP_REPLY_BADSTATUS, 0 },
	{ "ICY 200 OK\r\n\r\n", HTTP_REPLY_BADSTATUS, 0 },
	{ "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", HTTP_REPLY_MORE, 0 },
	{ "HTTP/1.0 200 OK\n\n", HTTP_REPLY_MORE, 0 },
};

/* runs one reply through a fresh parser in pieces of at most `step` bytes */
httpreplyresult_t FeedInSteps(httpreply_t *reply, const std::string &text, size_t step, int *taken, int *size)
{
	httpreplyresult_t res = HTTP_REPLY_MORE;
	size_t pos = 0;

	// Callers reuse one static reply, so state from the previous run must be cleared first.
	HTTP_ReplyReset(reply);
	*taken = 0;
	while (pos < text.size() && res == HTTP_REPLY_MORE)
	{
		size_t n = std::min(step, text.size() - pos);
		int used;
		res = HTTP_ReplyFeed(reply, (const byte *)text.data() + pos, (int)n, &used, size);
		*taken += used;
		// pos moves by the whole piece while taken adds what the parser consumed. The first row
		// has a 39-byte header and 4 body bytes: in steps of 7 the sixth piece starts at 35 and
		// gives up 4 bytes, so taken ends at 39 and pos at 42.
		pos += n;
	}
	return res;
}

TEST_F(HttpTest, ReplyHeaderGivesTheSameAnswerHoweverItIsSplit)
{
	static httpreply_t reply;

	for (const reply_row &r : reply_rows)
	{
		const std::string text = r.text;
		// Step 1 puts a split between every two bytes, including inside the blank line. The casts
		// give the list a single element type, which its deduction needs.
		for (size_t step : { text.size(), (size_t)1, (size_t)2, (size_t)7 })
		{
			// No row expects -2, so a parser that finishes without writing the size fails the
			// check, even where -1 is expected.
			int taken, size = -2;
			httpreplyresult_t res = FeedInSteps(&reply, text, step, &taken, &size);
			ASSERT_EQ(res, r.result) << r.text << " in steps of " << step;
			if (res == HTTP_REPLY_DONE)
			{
				const size_t headerlen = text.find("\r\n\r\n") + 4;
				EXPECT_EQ(size, r.size) << r.text;
				EXPECT_EQ((size_t)taken, headerlen) << r.text;
				EXPECT_EQ(std::string(reply.header), text.substr(0, headerlen)) << r.text;
			}
		}
	}
}

TEST_F(HttpTest, ReplyHeaderIsBoundedAndRefusesNulBytes)
{
	static httpreply_t reply;
	int taken, size;

	/* the longest header that fits, then one byte more */
	std::string fits = H200 + "X: " + std::string(MAX_HTTP_BUFFER - 1 - H200.size() - 7, 'x') + "\r\n\r\n";
	ASSERT_EQ(fits.size(), (size_t)MAX_HTTP_BUFFER - 1);
	EXPECT_EQ(FeedInSteps(&reply, fits, 512, &taken, &size), HTTP_REPLY_DONE);
	EXPECT_EQ(taken, MAX_HTTP_BUFFER - 1);

	std::string over = H200 + "X: " + std::string(MAX_HTTP_BUFFER - H200.size() - 7, 'x') + "\r\n\r\n";
	EXPECT_EQ(FeedInSteps(&reply, over, 512, &taken, &size), HTTP_REPLY_TOOLONG);
	// Storage stops one byte short of the buffer, which leaves room for the terminator checked
	// next.
	EXPECT_EQ(reply.header_size, MAX_HTTP_BUFFER - 1);
	EXPECT_EQ(reply.header[MAX_HTTP_BUFFER - 1], '\0');

	// The NUL is added as a std::string because a literal would end there. For the same reason
	// this case can't be a row in reply_rows, whose text is a C string.
	std::string nul = H200 + "X: a" + std::string(1, '\0') + "Content-Length: 5\r\n\r\n";
	EXPECT_EQ(FeedInSteps(&reply, nul, 512, &taken, &size), HTTP_REPLY_BADSTATUS);
}

} // namespace
