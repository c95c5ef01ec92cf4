/*
 * net_http.h - the HTTP/1.0 downloader: a list of web servers ("fastdl.txt",
 * "http_addcustomserver") and a queue of files fetched one at a time into
 * "downloaded/", one non-blocking step per host frame. A file is written as
 * "downloaded/<path>.incomplete" and takes its final name only when complete.
 */
#ifndef NET_HTTP_H
#define NET_HTTP_H

#include "orvond_types.h"
#include "orvo_limits.h"

struct file_s;

typedef enum
{
	HTTP_FREE = 0, /* nothing started on the current server */
	HTTP_OPENED,   /* output file open */
	HTTP_SOCKET,   /* socket created; the name may still be resolving */
	HTTP_NS_RESOLVED,
	HTTP_CONNECTED,        /* connect issued */
	HTTP_REQUEST,          /* request being sent */
	HTTP_REQUEST_SENT,     /* waiting for the reply header */
	HTTP_RESPONSE_RECEIVED /* receiving the body */
} connectionstate;

/*
 * Servers are blocks of net_mempool on the list http.first_server; the ones
 * "http_addcustomserver" put at its head have needfree. host and path hold
 * no '"', ';', '\\' or control bytes, since both reach console text.
 */
typedef struct httpserver_s
{
	char host[MAX_HTTP_HOST];
	int port;
	char path[MAX_HTTP_PATH]; /* from the URL's first '/' on, or empty; not percent-encoded */
	qboolean needfree;
	struct httpserver_s *next;
} httpserver_t;

/*
 * Queued downloads, blocks of net_mempool; only the first is ever worked on.
 * file and socket are open only between HTTP_OPENED and the end of an
 * attempt. server is the one being tried, NULL when none is left.
 */
typedef struct httpfile_s
{
	httpserver_t *server;
	char path[MAX_HTTP_PATH]; /* relative to the game directory; passed FS_CheckNastyPath */
	struct file_s *file;
	int socket;     /* -1 when none */
	int size;       /* -1 unknown */
	int downloaded; /* body bytes written, never above size */
	int lastchecksize;
	float checktime;
	float blocktime; /* seconds the socket would block; reset by each send or receive */
	int id;
	connectionstate state;
	qboolean process;
	struct httpfile_s *next;
} httpfile_t;

/* start-up, frame, shutdown (the host calls these) */
void HTTP_Init(void);
void HTTP_Run(void);
void HTTP_Shutdown(void);

/* queues a file (size -1: unknown); a name unfit for a path or console text is refused */
void HTTP_AddDownload(const char *path, int size, qboolean process);
void HTTP_FreeFile(httpfile_t *file, qboolean error);
httpserver_t *HTTP_ParseURL(const char *url); /* a block of net_mempool, or NULL */
void HTTP_AddCustomServer(const char *url);
void HTTP_ClearCustomServers(void);
void HTTP_ResetProcessState(void);

/* told of a finished or given-up download whose entry had process set */
void HTTP_SetProcessHook(void (*hook)(qboolean success, const char *filename));

/* console commands */
void HTTP_Download_f(void);
void HTTP_Skip_f(void);
void HTTP_Cancel_f(void);
void HTTP_Clear_f(void);
void HTTP_List_f(void);
void HTTP_AddCustomServer_f(void);

/*
 * The reply header as it arrives, parsed apart from any socket. Blocks are
 * fed in order; the header ends at the first "\r\n\r\n" and must fit in
 * MAX_HTTP_BUFFER - 1 bytes. The status line must be "HTTP/1.x 200" and a
 * "Content-Length" must be plain digits no larger than MAX_HTTP_FILESIZE.
 */
typedef struct httpreply_s
{
	char header[MAX_HTTP_BUFFER]; /* text so far, always terminated */
	int header_size;
} httpreply_t;

typedef enum
{
	HTTP_REPLY_MORE = 0,  /* header incomplete: feed the next block */
	HTTP_REPLY_DONE,      /* header complete with status 200 */
	HTTP_REPLY_TOOLONG,   /* no end within the buffer */
	HTTP_REPLY_BADSTATUS, /* not "HTTP/1.x 200", or a NUL byte in the header */
	HTTP_REPLY_BADLENGTH  /* a Content-Length that is no number within the cap, or two that differ */
} httpreplyresult_t;

void HTTP_ReplyReset(httpreply_t *reply);
/*
 * Takes bytes of one block up to the end of the header; *used tells how many
 * (the rest of the block is body). On HTTP_REPLY_DONE *size is the
 * Content-Length, -1 when the header has none.
 */
httpreplyresult_t HTTP_ReplyFeed(httpreply_t *reply, const byte *data, int len, int *used, int *size);

#endif
