/*
 * net_http.cpp - the HTTP/1.0 downloader: the server list, the download
 * queue, the reply-header parser and the per-frame state machine. Nothing
 * here waits on the network; a failed attempt moves on to the next server.
 * Every name that reaches console text ("menu_connectionprogress") was
 * refused at the edge if it holds '"', ';', '\\' or control bytes.
 */
#include "net_http.h"
#include "network.h"
#include "netchan.h"
#include "com_state.h"
#include "com_parse.h"
#include "crtlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Fetches queued files over non-blocking sockets, one queue entry at a time, driven by a per-frame
// call. HTTP_AddDownload appends an entry, and HTTP_Run carries the head entry through open,
// socket, connect, request, header and body, as far as it can go in that frame. Progress lives in
// the entry's state field, while the request text and reply header sit in one shared struct.
// Success and failure both end in HTTP_FreeFile, which either moves the entry to its next server
// or settles the files on disk and unlinks it. HTTP_Init must run first, because it registers the
// cvars the steps read.
#define HTTP_BLOCK        512
#define HTTP_SPEED_PERIOD 5.0f /* seconds between speed reports */
#define PARTIAL_FORMAT    "downloaded/%s.incomplete"
#define FINAL_FORMAT      "downloaded/%s"

// One request buffer and one reply header serve the whole queue, because HTTP_Run works only on
// first_file. Running two entries at once would need a copy of these per entry.
static struct http_static_s
{
	httpfile_t *first_file, *last_file;
	httpserver_t *first_server, *last_server;
	char buf[MAX_HTTP_BUFFER]; /* the request text while it is sent */
	int query_length;
	int bytes_sent;
	httpreply_t reply; /* the reply header while it arrives */
} http;

static int downloadfileid, downloadcount; /* shown in the progress lines; only "http_clear" sets them */

static convar_t *http_useragent;
static convar_t *http_autoremove;
static convar_t *http_timeout;

static void (*http_processhook)(qboolean success, const char *filename);

// Passing NULL turns the notifications off, since process_file tests the pointer before each call.
void HTTP_SetProcessHook(void (*hook)(qboolean success, const char *filename))
{
	http_processhook = hook;
}

static void process_file(qboolean success, const char *filename)
{
	if (http_processhook)
		http_processhook(success, filename);
}

/* text bound for the command buffer or a request line: no quote, separator, backslash or control byte */
static qboolean text_is_plain(const char *s)
{
	for (; *s; s++)
	{
		// The cast matters where char is signed: bytes of 128 and above would otherwise be
		// negative, fall under 32 and be refused. As written they pass, and so does a blank.
		unsigned char c = (unsigned char)*s;
		if (c < 32 || c == 127 || c == '"' || c == ';' || c == '\\')
			return false;
	}
	return true;
}

/* the partial name is the longest one formed from a queued path */
static qboolean partial_name(const char *path, char *out, size_t size)
{
	return Q_snprintf(out, size, PARTIAL_FORMAT, path) < (int)size;
}

/*
 * ============================================================
 * Reply header
 * ============================================================
 */

void HTTP_ReplyReset(httpreply_t *reply)
{
	reply->header[0] = '\0';
	reply->header_size = 0;
}

/* "HTTP/1.x 200" followed by a blank or the line end */
static qboolean status_is_ok(const char *h)
{
	// The tests run left to right and stop at the first mismatch, so a short string ends at its
	// terminator before h[8] is read.
	if (Q_strncmp(h, "HTTP/1.", 7) || h[7] < '0' || h[7] > '9' || h[8] != ' ')
		return false;
	h += 9;
	while (*h == ' ')
		h++;
	// The character after the code is checked so that a longer number such as "2000" does not pass
	// as 200.
	return !Q_strncmp(h, "200", 3) && (h[3] == ' ' || h[3] == '\r');
}

/* the value of one "Content-Length:" line: digits between optional blanks, within the cap */
static qboolean parse_length(const char *p, const char *end, int *value)
{
	long long v = 0;
	int digits = 0;

	while (p < end && (*p == ' ' || *p == '\t'))
		p++;
	for (; p < end && *p >= '0' && *p <= '9'; p++, digits++)
	{
		v = v * 10 + (*p - '0');
		// Checking the cap after each digit keeps v small however many digits follow, so the
		// multiplication cannot overflow and the final cast to int keeps the value.
		if (v > MAX_HTTP_FILESIZE)
			return false;
	}
	while (p < end && (*p == ' ' || *p == '\t'))
		p++;
	// Refuses an empty value and anything left after the number: "12 34" stops at the '3', so p
	// has not reached end.
	if (!digits || p != end)
		return false;
	*value = (int)v;
	return true;
}

// Expects the terminated header up to and including its blank line. Each round steps from one line
// end to the next, and the walk stops at the last "\r\n", where line[2] is the terminator. The
// name is matched without regard to case.
static httpreplyresult_t parse_header(const char *h, int *size)
{
	*size = -1;
	if (!status_is_ok(h))
		return HTTP_REPLY_BADSTATUS;

	/* only the header's own lines are looked at: the body is not in h */
	for (const char *line = Q_strstr(h, "\r\n"); line && line[2]; line = Q_strstr(line + 2, "\r\n"))
	{
		const char *start = line + 2;
		const char *end = Q_strstr(start, "\r\n");
		int value;

		if (!end || Q_strnicmp(start, "Content-Length:", 15))
			continue;
		if (!parse_length(start + 15, end, &value))
			return HTTP_REPLY_BADLENGTH;
		// A repeated Content-Length is accepted when it agrees with the first. With 100 followed
		// by 200 the body's end would be ambiguous, so the reply is refused.
		if (*size != -1 && *size != value)
			return HTTP_REPLY_BADLENGTH;
		*size = value;
	}
	return HTTP_REPLY_DONE;
}

httpreplyresult_t HTTP_ReplyFeed(httpreply_t *reply, const byte *data, int len, int *used, int *size)
{
	*used = 0;
	*size = -1;

	/* byte by byte, so an end split over blocks is found and nothing past it is kept */
	while (*used < len)
	{
		// Leaves one byte for the terminator written after every stored character. The test comes
		// before a byte is taken, so header_size never passes MAX_HTTP_BUFFER - 1.
		if (reply->header_size >= MAX_HTTP_BUFFER - 1)
			return HTTP_REPLY_TOOLONG;

		char c = (char)data[(*used)++];
		// The header is searched with string functions, which would stop at a NUL and miss
		// whatever lines came after it.
		if (c == '\0')
			return HTTP_REPLY_BADSTATUS;
		reply->header[reply->header_size++] = c;
		reply->header[reply->header_size] = '\0';

		// Looking at the last four stored bytes finds the end even when "\r\n" closes one block
		// and "\r\n" opens the next, because the stored text carries over between calls.
		if (reply->header_size >= 4 && !memcmp(reply->header + reply->header_size - 4, "\r\n\r\n", 4))
			return parse_header(reply->header, size);
	}
	return HTTP_REPLY_MORE;
}

/* the header as printable text: CR dropped, other control bytes but LF and tab too */
static const char *printable_header(const char *h)
{
	// The result lives in a static buffer that the next call overwrites, so use it before calling
	// again.
	static char text[MAX_HTTP_BUFFER];
	size_t n = 0;

	for (; *h && n < sizeof(text) - 1; h++)
	{
		unsigned char c = (unsigned char)*h;
		if ((c < 32 && c != '\n' && c != '\t') || c == 127)
			continue;
		text[n++] = (char)c;
	}
	text[n] = '\0';
	return text;
}

/*
 * ============================================================
 * Servers
 * ============================================================
 */

httpserver_t *HTTP_ParseURL(const char *url)
{
	// The scheme may stand anywhere in the text and whatever precedes it is dropped, although the
	// plain-text test still covers the whole string.
	const char *p = Q_strstr(url, "http://");
	int port = 80;
	size_t i;

	if (!p || !text_is_plain(url))
		return NULL;
	p += 7;

	char host[MAX_HTTP_HOST];
	for (i = 0; p[i] && p[i] != ':' && p[i] != '/' && p[i] != ' '; i++)
	{
		// Tested before the store, so i is at most sizeof(host) - 1 when the loop ends and the
		// terminator fits. A host that is too long is refused rather than cut, since a cut name
		// would point at a different machine.
		if (i >= sizeof(host) - 1)
			return NULL;
		host[i] = p[i];
	}
	host[i] = '\0';
	if (!i)
		return NULL;
	p += i;

	if (*p == ':')
	{
		p++;
		port = 0;
		// i is reused to count the port's digits, so a ':' with no number after it is refused
		// below. For "8080" port runs through 8, 80, 808 and 8080; the 65535 test in each round
		// stops it long before an int could overflow.
		for (i = 0; *p >= '0' && *p <= '9'; p++, i++)
		{
			port = port * 10 + (*p - '0');
			if (port > 65535)
				return NULL;
		}
		if (!i || port == 0 || (*p && *p != '/'))
			return NULL;
	}

	/* a blank would end the request's path early: it is no part of a URL here */
	if (Q_strlen(p) >= MAX_HTTP_PATH || Q_strchr(p, ' '))
		return NULL;

	httpserver_t *server = (httpserver_t *)Mem_Alloc(net_mempool, sizeof(*server));
	memset(server, 0, sizeof(*server));
	Q_strncpy(server->host, host, sizeof(server->host));
	Q_strncpy(server->path, p, sizeof(server->path));
	server->port = port;
	server->needfree = false;
	server->next = NULL;
	return server;
}

// New servers go to the head of the list, so downloads queued afterwards try them before the
// "fastdl.txt" ones. Entries already queued keep the server they hold and walk forward from it, so
// they do not reach the new one.
void HTTP_AddCustomServer(const char *url)
{
	httpserver_t *server = HTTP_ParseURL(url);

	if (!server)
	{
		MsgDev(D_ERROR, "\"%s\" is not valid url!\n", url);
		return;
	}
	server->needfree = true;
	server->next = http.first_server;
	http.first_server = server;
	if (!http.last_server)
		http.last_server = server;
}

void HTTP_ClearCustomServers(void)
{
	if (http.first_file)
		return; /* queued entries point at the servers */

	// Stopping at the first server without needfree is enough: custom servers are only ever put at
	// the head, so they form one run in front of those from "fastdl.txt".
	while (http.first_server && http.first_server->needfree)
	{
		httpserver_t *server = http.first_server;
		http.first_server = server->next;
		Mem_Free(server);
	}
	// last_server needs resetting only when the list is empty; otherwise the tail is a server that
	// was kept.
	if (!http.first_server)
		http.last_server = NULL;
}

static void load_fastdl(void)
{
	fs_offset_t length;
	/* a server list steers downloads: never one a peer could have sent */
	byte *data = FS_LoadFileTrusted("fastdl.txt", &length, false);
	char token[MAX_HTTP_PATH + 8];
	char *p = (char *)data;

	if (!data)
		return;

	// Servers are appended, so they are tried in the order of the file. A token that is no valid
	// URL is skipped and the rest still load.
	while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL)
	{
		httpserver_t *server = HTTP_ParseURL(token);
		if (!server)
			continue;
		if (http.last_server)
			http.last_server->next = server;
		else
			http.first_server = server;
		http.last_server = server;
	}
	Mem_Free(data);
}

/*
 * ============================================================
 * Queue
 * ============================================================
 */

void HTTP_AddDownload(const char *path, int size, qboolean process)
{
	char partial[MAX_HTTP_PATH];

	if (!path || !*path || !text_is_plain(path) || FS_CheckNastyPath(path, true) || !partial_name(path, partial, sizeof(partial)))
	{
		MsgDev(D_ERROR, "HTTP_AddDownload: refused file name \"%s\"\n", path ? path : "");
		return;
	}

	httpfile_t *file = (httpfile_t *)Mem_Alloc(net_mempool, sizeof(*file));
	memset(file, 0, sizeof(*file));
	MsgDev(D_INFO, "File %s queued to download\n", path);

	file->downloaded = 0;
	file->socket = -1;
	file->size = size;
	Q_strncpy(file->path, path, sizeof(file->path));
	// Ids count up from the current tail and start again at 0 once the queue is empty, so an id
	// identifies an entry only while it is queued.
	file->id = http.last_file ? http.last_file->id + 1 : 0;
	file->file = NULL;
	// The whole list is tried from its present head. With no servers this is NULL, which HTTP_Run
	// reports when the entry's turn comes.
	file->server = http.first_server;
	file->state = HTTP_FREE;
	file->process = process;
	file->next = NULL;

	if (http.last_file)
		http.last_file->next = file;
	else
		http.first_file = file;
	http.last_file = file;
}

// Both handles are put back to their "none" values, so a second call does nothing. Descriptor 0 is
// valid, which is why the socket test is >= 0 and the empty value is -1.
static void close_attempt(httpfile_t *file)
{
	if (file->file)
		FS_Close(file->file);
	file->file = NULL;
	if (file->socket >= 0)
		close(file->socket);
	file->socket = -1;
}

// Frees the entry, so the caller must not touch it afterwards. Removing the head also sets
// "scr_download" to -1, as no transfer is running at that moment.
static void unlink_file(httpfile_t *file)
{
	httpfile_t *prev = NULL;

	for (httpfile_t *f = http.first_file; f && f != file; f = f->next)
		prev = f;

	if (prev)
		prev->next = file->next;
	else
	{
		http.first_file = file->next;
		Cvar_SetFloat("scr_download", -1);
	}
	if (http.last_file == file)
		http.last_file = prev;
	Mem_Free(file);
}

// Ends an attempt, and the entry too unless another server is to be tried. After an error the
// caller cannot tell whether file still exists, so it has to return without using it. The hook
// runs while the entry is still linked, so it must not clear the queue.
void HTTP_FreeFile(httpfile_t *file, qboolean error)
{
	char partial[MAX_HTTP_PATH], final[MAX_HTTP_PATH];

	if (!file)
		return;

	// The output file is closed before the partial is renamed, deleted or opened again for another
	// server.
	close_attempt(file);
	partial_name(file->path, partial, sizeof(partial));
	Q_snprintf(final, sizeof(final), FINAL_FORMAT, file->path);

	if (error)
	{
		// HTTP_FREE marks an entry with no attempt to retry. With servers A and B, a failure on A
		// selects B and one on B selects NULL, both returning here. The next HTTP_Run finds no
		// server and calls again; this test then fails and the entry is dropped.
		if (file->server && file->state != HTTP_FREE)
		{
			file->server = file->server->next;
			file->state = HTTP_FREE;
			return;
		}

		if (http_autoremove->value == 1.0f)
			FS_Delete(partial);
		else
			Msg("HTTP: Cannot download %s from any server. You may remove %s now\n", file->path, partial);
		// On failure the hook gets the queued path, on success the name under "downloaded/", so a
		// hook has to look at success before using the name.
		if (file->process)
			process_file(false, file->path);
	}
	else if (FS_FileExists(final, false))
	{
		/* what is there stays: it may be in use, and peers may not replace it */
		Msg("HTTP: %s already exists, the download is not stored!\n", final);
		FS_Delete(partial);
		if (file->process)
			process_file(false, file->path);
	}
	else if (!FS_Rename(partial, final))
	{
		Msg("HTTP: Cannot rename %s to %s!\n", partial, final);
		if (file->process)
			process_file(false, file->path);
	}
	else if (file->process)
		process_file(true, final);
	else
		Msg("HTTP: Successfully downloaded %s, processing disabled!\n", final);

	unlink_file(file);
}

/*
 * ============================================================
 * The state machine
 * ============================================================
 */

static void progress(const httpfile_t *file, const char *status)
{
	Cbuf_AddText(va("menu_connectionprogress dl \"%s\" \"%s%s\" %d %d \"%s\"\n", file->path,
		file->server->host, file->server->path, downloadfileid, downloadcount, status));
}

static void fail(httpfile_t *file)
{
	HTTP_FreeFile(file, true);
}

/* the file path as it goes on the request line; false when it does not fit */
static qboolean encode_path(const char *path, char *out, size_t size)
{
	static const char hex[] = "0123456789ABCDEF";
	size_t n = 0;

	for (; *path; path++)
	{
		unsigned char c = (unsigned char)*path;
		qboolean plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';

		// The >= keeps a byte free for the terminator. A blank (0x20) needs three places and
		// becomes "%20"; '%' is not in the plain set, so it becomes "%25" and the server decodes
		// the original name.
		if (n + (plain ? 1 : 3) >= size)
			return false;
		if (plain)
			out[n++] = (char)c;
		else
		{
			out[n++] = '%';
			out[n++] = hex[c >> 4];
			out[n++] = hex[c & 15];
		}
	}
	out[n] = '\0';
	return true;
}

// Runs once per attempt: the state then becomes HTTP_REQUEST, and later frames go on sending from
// bytes_sent. The reply header is emptied here so nothing from the previous server's answer
// remains.
static qboolean build_request(httpfile_t *file)
{
	char encoded[MAX_HTTP_BUFFER];

	if (!encode_path(file->path, encoded, sizeof(encoded)))
		return false;
	for (const char *c = http_useragent->string; *c; c++)
	{
		if ((unsigned char)*c < 32 || *c == 127)
			return false; /* a line end would add lines to the request */
	}
	// The two paths are joined with nothing between them, so a server path has to end in '/'. For
	// example "/files/" and "maps/a b.bsp" give "/files/maps/a%20b.bsp".
	int len = Q_snprintf(http.buf, sizeof(http.buf), "GET %s%s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\n\r\n",
		file->server->path, encoded, file->server->host, http_useragent->string);
	if (len < 0 || len >= (int)sizeof(http.buf))
		return false;
	http.query_length = len;
	http.bytes_sent = 0;
	HTTP_ReplyReset(&http.reply);
	return true;
}

static qboolean step_open(httpfile_t *file)
{
	char partial[MAX_HTTP_PATH];

	Msg("HTTP: Starting download %s from %s\n", file->path, file->server->host);
	progress(file, "(starting)");

	partial_name(file->path, partial, sizeof(partial));
	// Mode "wb" empties a partial left by an earlier attempt, so every server sends the file from
	// its first byte and downloaded has to return to 0 with it.
	file->file = FS_Open(partial, "wb", true);
	if (!file->file)
	{
		Msg("HTTP: Cannot open %s!\n", partial);
		return false;
	}
	file->state = HTTP_OPENED;
	file->downloaded = 0;
	file->lastchecksize = 0;
	file->checktime = 0;
	file->blocktime = 0;
	return true;
}

static qboolean step_socket(httpfile_t *file)
{
	file->socket = socket(AF_INET, SOCK_STREAM, 0);
	if (file->socket < 0)
	{
		Msg("HTTP: Cannot create socket: %s\n", NET_ErrorString());
		return false;
	}
	// The existing flags are read first so that O_NONBLOCK is added to them rather than replacing
	// them. Without it, connect, send and recv could stall the host frame.
	int flags = fcntl(file->socket, F_GETFL, 0);
	if (flags < 0 || fcntl(file->socket, F_SETFL, flags | O_NONBLOCK) < 0)
	{
		Msg("HTTP: Cannot make the socket non-blocking: %s\n", NET_ErrorString());
		return false;
	}
	file->state = HTTP_SOCKET;
	return true;
}

/* 1 on to the next step, 0 failed, 2 come back next frame */
static int step_resolve_connect(httpfile_t *file, struct sockaddr_in *addr)
{
	int res = NET_StringToSockaddr(va("%s:%d", file->server->host, file->server->port), addr, true);

	// The state stays HTTP_SOCKET while the name resolves, so the next frame asks again with the
	// same socket.
	if (res == 2)
		return 2;
	if (res != 1)
	{
		Msg("HTTP: Failed to resolve server address for %s!\n", file->server->host);
		return 0;
	}
	file->state = HTTP_NS_RESOLVED;

	if (connect(file->socket, (struct sockaddr *)addr, sizeof(*addr)) < 0)
	{
		// A non-blocking connect normally reports EINPROGRESS. The state advances anyway, and
		// step_send finds out whether the connection came up.
		if (errno == EINPROGRESS || errno == EWOULDBLOCK)
		{
			file->state = HTTP_CONNECTED;
			return 2;
		}
		Msg("HTTP: Cannot connect to server: %s\n", NET_ErrorString());
		return 0;
	}
	file->state = HTTP_CONNECTED;
	return 1;
}

/* 1 all sent, 0 failed, 2 come back next frame */
static int step_send(httpfile_t *file)
{
	while (http.bytes_sent < http.query_length)
	{
		progress(file, "(sending request)");
		// send may take only part of the text, so the offset is kept in http.bytes_sent across
		// rounds and frames. MSG_NOSIGNAL turns a connection closed by the server into an error
		// return; otherwise SIGPIPE would by default end the process.
		ssize_t sent = send(file->socket, http.buf + http.bytes_sent, http.query_length - http.bytes_sent, MSG_NOSIGNAL);
		if (sent < 0)
		{
			// These codes mean the connection is still being set up or the send buffer is full.
			// Each such frame adds its time to blocktime, so the timeout measures unbroken
			// waiting, not the length of the whole transfer.
			if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOTCONN)
			{
				file->blocktime += (float)com.frametime;
				if (file->blocktime > http_timeout->value)
				{
					Msg("HTTP: Timeout on request send:\n%s\n", http.buf);
					return 0;
				}
				return 2;
			}
			Msg("HTTP: Failed to send request: %s\n", NET_ErrorString());
			return 0;
		}
		file->blocktime = 0;
		http.bytes_sent += (int)sent;
	}
	Msg("HTTP: Request sent!\n");
	memset(http.buf, 0, sizeof(http.buf));
	file->state = HTTP_REQUEST_SENT;
	return 1;
}

/* true when all of it was stored; at most the announced size is ever written */
static qboolean write_body(httpfile_t *file, const byte *data, int len)
{
	// Bytes beyond the expected size are dropped. With size 1000 and 900 already stored, a block
	// of 512 is cut to 100.
	if (file->size >= 0 && len > file->size - file->downloaded)
		len = file->size - file->downloaded;
	if (len <= 0)
		return true;

	fs_offset_t written = FS_Write(file->file, data, (size_t)len);
	if (written > 0)
	{
		file->downloaded += (int)written;
		file->lastchecksize += (int)written;
	}
	if (written != len)
	{
		Msg("HTTP: Write failed for %s!\n", file->path);
		// With this state HTTP_FreeFile drops the entry instead of choosing the next server.
		file->state = HTTP_FREE; /* another server would meet the same disk */
		return false;
	}
	return true;
}

/* 0 failed, 1 header done and its body bytes stored, 2 read on */
static int take_header(httpfile_t *file, const byte *data, int len)
{
	int used, size;
	httpreplyresult_t res = HTTP_ReplyFeed(&http.reply, data, len, &used, &size);

	switch (res)
	{
	case HTTP_REPLY_MORE:
		return 2;
	case HTTP_REPLY_TOOLONG:
		Msg("HTTP: Reply header too long for %s!\n", file->path);
		return 0;
	case HTTP_REPLY_BADLENGTH:
		Msg("HTTP: Got response!\n");
		Msg("HTTP: Bad Content-Length in the reply:\n%s\n", printable_header(http.reply.header));
		return 0;
	case HTTP_REPLY_BADSTATUS:
		Msg("HTTP: Got response!\n");
		Msg("HTTP: Bad response:\n%s\n", printable_header(http.reply.header));
		return 0;
	case HTTP_REPLY_DONE:
		break;
	}

	Msg("HTTP: Got response!\n");
	if (size != -1)
	{
		char sizetext[64];

		Msg("HTTP: File size is %d\n", size);
		Q_strncpy(sizetext, Q_pretifymem((double)size, 1), sizeof(sizetext));
		progress(file, va("(file size is %s)", sizetext));
		// The server's figure replaces the size given when queuing, and a difference only warns.
		// The value stays in the entry, so a later server that sends no Content-Length is held to
		// it.
		if (file->size != -1 && file->size != size)
			MsgDev(D_WARN, "Server reports wrong file size!\n");
		file->size = size;
	}
	// Without a size there is no way to tell a complete body from one cut short by a lost
	// connection, so the attempt fails.
	if (file->size == -1)
	{
		Msg("HTTP: File size is unknown!\n");
		return 0;
	}
	// Set before write_body, which puts HTTP_FREE here when the disk fails; the other order would
	// overwrite that mark. In a block of 512 bytes whose header ends after 300, the remaining 212
	// are stored as body.
	file->state = HTTP_RESPONSE_RECEIVED;
	return write_body(file, data + used, len - used) ? 1 : 0;
}

static void report_speed(httpfile_t *file)
{
	char sizetext[64];
	// 5120 is 5 seconds times 1024 bytes, matching HTTP_SPEED_PERIOD, so the two must change
	// together. 512000 bytes in one period give 100 KB/s.
	float speed = (float)file->lastchecksize / 5120.0f;

	Msg("HTTP: %f KB/s\n", speed);
	Q_strncpy(sizetext, Q_pretifymem((double)file->size, 1), sizeof(sizetext));
	progress(file, va("(file size is %s, speed is %.2f KB/s)", sizetext, speed));
	file->lastchecksize = 0;
	file->checktime = 0;
}

static qboolean finished(const httpfile_t *file)
{
	// The state test is needed because size may still be -1 before the header arrives, and 0 >= -1
	// would count as complete. A file of size 0 is finished as soon as its header is accepted.
	return file->state == HTTP_RESPONSE_RECEIVED && file->downloaded >= file->size;
}

/* the reading half: the reply header, then the body, 512 bytes a read */
static void step_receive(httpfile_t *file)
{
	byte block[HTTP_BLOCK];
	int blocks;

	file->checktime += (float)com.frametime;

	// The cap bounds the work done in one frame on a fast connection. Testing finished before each
	// read means the last byte ends the transfer, without waiting for the server to close.
	for (blocks = 0; blocks < MAX_HTTP_BLOCKS && !finished(file); blocks++)
	{
		ssize_t got = recv(file->socket, block, sizeof(block), 0);
		if (got <= 0)
		{
			int err = errno;

			if (got == 0)
			{
				/* a close before the whole body is a failed attempt, never a file */
				if (file->state == HTTP_RESPONSE_RECEIVED)
					Msg("HTTP: Server closed the connection after %d of %d bytes of %s!\n",
						file->downloaded, file->size, file->path);
				else
					Msg("HTTP: Server closed the connection before the reply header of %s!\n", file->path);
				fail(file);
				return;
			}
			if (err != EWOULDBLOCK && err != EAGAIN)
			{
				Msg("HTTP: Problem downloading %s:\n%s\n", file->path, NET_ErrorString());
				fail(file);
				return;
			}
			// Added once per frame, as the function returns right after, and any received data
			// sets it back to 0. A slow but steady server therefore never times out.
			file->blocktime += (float)com.frametime;
			if (file->blocktime > http_timeout->value)
			{
				Msg("HTTP: Timeout on receiving data!\n");
				fail(file);
			}
			return;
		}

		file->blocktime = 0;
		if (file->state == HTTP_REQUEST_SENT)
		{
			int res = take_header(file, block, (int)got);
			if (res == 0)
			{
				fail(file);
				return;
			}
		}
		else if (!write_body(file, block, (int)got))
		{
			fail(file);
			return;
		}

		if (file->state == HTTP_RESPONSE_RECEIVED && file->checktime > HTTP_SPEED_PERIOD)
			report_speed(file);
	}

	if (finished(file))
	{
		// An empty file would divide by zero here.
		if (file->size > 0)
			Cvar_SetFloat("scr_download", (float)file->downloaded / (float)file->size * 100.0f);
		HTTP_FreeFile(file, false);
	}
	else if (file->size > 0)
		Cvar_SetFloat("scr_download", (float)file->downloaded / (float)file->size * 100.0f);
}

void HTTP_Run(void)
{
	httpfile_t *file = http.first_file;
	struct sockaddr_in addr;

	if (!file || file->id == -1)
		return;

	if (!file->server)
	{
		Msg("HTTP: No servers to download %s!\n", file->path);
		fail(file);
		return;
	}

	// A missing output file marks the start of an attempt, since close_attempt clears it between
	// servers. If opening fails the state is still HTTP_FREE, so the entry is dropped without
	// trying other servers.
	if (!file->file && !step_open(file))
	{
		fail(file);
		return;
	}

	if (file->state == HTTP_FREE || file->state == HTTP_OPENED)
	{
		if (!step_socket(file))
		{
			fail(file);
			return;
		}
	}

	// The steps are separate tests rather than a switch, so one frame can pass through several of
	// them. A result of 0 or 2 ends the frame, and the state tells the next one where to resume.
	if (file->state == HTTP_SOCKET)
	{
		int res = step_resolve_connect(file, &addr);
		if (res == 0)
			fail(file);
		if (res != 1)
			return;
	}

	if (file->state == HTTP_CONNECTED)
	{
		if (!build_request(file))
		{
			Msg("HTTP: Cannot form the request for %s: too long, or control bytes in \"http_useragent\"!\n", file->path);
			fail(file);
			return;
		}
		file->state = HTTP_REQUEST;
	}

	if (file->state == HTTP_REQUEST)
	{
		int res = step_send(file);
		if (res == 0)
			fail(file);
		if (res != 1)
			return;
	}

	step_receive(file);
}

/*
 * ============================================================
 * Commands, start-up and shutdown
 * ============================================================
 */

void HTTP_Download_f(void)
{
	if (Cmd_Argc() < 2)
	{
		Msg("Use download <gamedir_path>\n");
		return;
	}
	HTTP_AddDownload(Cmd_Argv(1), -1, false);
}

void HTTP_Skip_f(void)
{
	if (http.first_file)
		HTTP_FreeFile(http.first_file, true);
}

// Forcing HTTP_FREE makes HTTP_FreeFile give up the entry at once; HTTP_Skip_f leaves the state
// alone, so an attempt under way moves to the next server.
void HTTP_Cancel_f(void)
{
	if (!http.first_file)
		return;
	http.first_file->state = HTTP_FREE;
	HTTP_FreeFile(http.first_file, true);
}

// Entries are freed directly rather than through HTTP_FreeFile, so the hook is not called and a
// partial file stays on disk.
void HTTP_Clear_f(void)
{
	httpfile_t *file = http.first_file;

	http.last_file = NULL;
	downloadfileid = downloadcount = 0;
	while (file)
	{
		// next is read before the entry is freed, as it is part of that block.
		httpfile_t *next = file->next;
		close_attempt(file);
		Mem_Free(file);
		file = next;
	}
	http.first_file = NULL;
}

void HTTP_List_f(void)
{
	for (httpfile_t *file = http.first_file; file; file = file->next)
	{
		if (file->id == -1)
			Msg("\t(empty)\n");
		else if (file->server)
			Msg("\t%d %d http://%s:%d/%s%s %d\n", file->id, file->state, file->server->host,
				file->server->port, file->server->path, file->path, file->downloaded);
		else
			Msg("\t%d %d (no server) %s\n", file->id, file->state, file->path);
	}
}

void HTTP_AddCustomServer_f(void)
{
	if (Cmd_Argc() == 2)
		HTTP_AddCustomServer(Cmd_Argv(1));
}

// Queued files are still fetched and stored afterwards, but the hook is not told about them.
void HTTP_ResetProcessState(void)
{
	for (httpfile_t *file = http.first_file; file; file = file->next)
		file->process = false;
}

void HTTP_Init(void)
{
	// Wipes the list pointers without freeing anything, so the queue and server list must be empty
	// when this runs again, as HTTP_Shutdown leaves them.
	memset(&http, 0, sizeof(http));
	downloadfileid = downloadcount = 0;

	Cmd_AddCommand("http_download", HTTP_Download_f, "Add file to download queue");
	Cmd_AddCommand("http_skip", HTTP_Skip_f, "Skip current download server");
	Cmd_AddCommand("http_cancel", HTTP_Cancel_f, "Cancel current download");
	Cmd_AddCommand("http_clear", HTTP_Clear_f, "Cancel all downloads");
	Cmd_AddCommand("http_list", HTTP_List_f, "List all queued downloads");
	Cmd_AddCommand("http_addcustomserver", HTTP_AddCustomServer_f, "Add custom fastdl server");
	http_useragent = Cvar_Get("http_useragent", va("Orvond-Sel %s", Cvar_VariableString("host_ver")),
		CVAR_ARCHIVE, "User-Agent string");
	http_autoremove = Cvar_Get("http_autoremove", "1", CVAR_ARCHIVE | CVAR_LOCALONLY, "Remove broken files");
	http_timeout = Cvar_Get("http_timeout", "45", CVAR_ARCHIVE | CVAR_LOCALONLY, "Timeout for http downloader");

	load_fastdl();
}

void HTTP_Shutdown(void)
{
	// The queue goes first because its entries point at the servers freed below. This loop ignores
	// needfree and empties the whole list.
	HTTP_Clear_f();
	while (http.first_server)
	{
		httpserver_t *server = http.first_server;
		http.first_server = server->next;
		Mem_Free(server);
	}
	http.last_server = NULL;
}
