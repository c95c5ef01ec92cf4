/*
 * net_frag.cpp - fragment sets of the net channel and file transfer.
 * A stream sends one set at a time, one fragment per confirmed reliable
 * block; a receiver holds one set per stream, indexed by fragment number,
 * all fragments sharing one count, bounded in number and in bytes (running
 * totals: no fragment costs a walk of the set). Received files are written
 * only under "downloaded/", only with a plain name that the accept hook
 * approved, and never over an existing file.
 */
#include <stdio.h>
#include "netchan.h"
#include "crtlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "cmd.h"
#include "filesystem.h"
#include "net_peermsg.h"

#define DOWNLOAD_DIR "downloaded/"

static netchan_acceptfile_t netchan_acceptfile;
static netchan_allowsend_t netchan_allowsend;

void Netchan_SetFileHooks(netchan_acceptfile_t accept, netchan_allowsend_t allowsend)
{
	netchan_acceptfile = accept;
	netchan_allowsend = allowsend;
}

static int Netchan_ClampBlockSize(int lo, int hi)
{
	int size = net_blocksize ? net_blocksize->integer : 1024;

	if (size < lo)
		return lo;
	if (size > hi)
		return hi;
	return size;
}

/* one block: the record, then room for bytes of data */
static fragbuf_t *Netchan_AllocFragbufSized(int bytes)
{
	fragbuf_t *buf = (fragbuf_t *)Mem_Alloc(net_mempool, sizeof(fragbuf_t) + bytes);

	buf->frag_message_buf = (byte *)(buf + 1);
	BF_InitExt(&buf->frag_message, "Frag Message", buf->frag_message_buf, bytes, -1);
	return buf;
}

fragbuf_t *Netchan_AllocFragbuf(void)
{
	return Netchan_AllocFragbufSized(FRAGMENT_MAX_SIZE);
}

void Netchan_AddFragbufToTail(fragbufwaiting_t *wait, fragbuf_t *buf)
{
	fragbuf_t **p = &wait->fragbufs;

	buf->next = NULL;
	wait->fragbufcount++;
	while (*p)
		p = &(*p)->next;
	*p = buf;
}

void Netchan_UnlinkFragment(fragbuf_t *buf, fragbuf_t **list)
{
	fragbuf_t **p;

	if (!list)
	{
		MsgDev(D_WARN, "Netchan_UnlinkFragment: Asked to unlink fragment from empty list, ignored\n");
		return;
	}

	for (p = list; *p; p = &(*p)->next)
	{
		if (*p == buf)
		{
			*p = buf->next;
			Mem_Free(buf);
			return;
		}
	}
	MsgDev(D_ERROR, "Netchan_UnlinkFragment:  Couldn't find fragment\n");
}

void Netchan_ClearFragbufs(fragbuf_t **ppbuf)
{
	fragbuf_t *buf, *next;

	if (!ppbuf)
		return;
	for (buf = *ppbuf; buf; buf = next)
	{
		next = buf->next;
		Mem_Free(buf);
	}
	*ppbuf = NULL;
}

static_assert(NETCHAN_MAX_HELD_FRAGMENTS % NETCHAN_FRAGSET_PAGE == 0, "whole pages of slots");

/* the held fragment of an index from 1 to the set's count, or NULL */
static fragbuf_t *Netchan_SetFragment(const fragset_t *set, int index)
{
	fragbuf_t **page = set->pages[(index - 1) / NETCHAN_FRAGSET_PAGE];

	return page ? page[(index - 1) % NETCHAN_FRAGSET_PAGE] : NULL;
}

/* frees every held fragment and page; the set is empty after */
static void Netchan_ClearSet(fragset_t *set)
{
	int p, i;

	for (p = 0; p < NETCHAN_FRAGSET_PAGES; p++)
	{
		fragbuf_t **page = set->pages[p];

		if (!page)
			continue;
		for (i = 0; i < NETCHAN_FRAGSET_PAGE; i++)
		{
			if (page[i])
				Mem_Free(page[i]);
		}
		Mem_Free(page);
	}
	memset(set, 0, sizeof(*set));
}

/* drops a stream's received fragments without touching net_message */
static void Netchan_DropIncoming(netchan_t *chan, int stream)
{
	Netchan_ClearSet(&chan->incomingbufs[stream]);
	chan->incomingready[stream] = false;
}

void Netchan_FlushIncoming(netchan_t *chan, int stream)
{
	BF_Clear(&net_message);
	Netchan_DropIncoming(chan, stream);
}

void Netchan_ClearFragments(netchan_t *chan)
{
	int i;

	for (i = 0; i < MAX_STREAMS; i++)
	{
		fragbufwaiting_t *wait, *next;

		for (wait = chan->waitlist[i]; wait; wait = next)
		{
			next = wait->next;
			Netchan_ClearFragbufs(&wait->fragbufs);
			Mem_Free(wait);
		}
		chan->waitlist[i] = NULL;
		Netchan_ClearFragbufs(&chan->fragbufs[i]);
		chan->fragbufcount[i] = 0;
		Netchan_DropIncoming(chan, i);
	}
}

static void Netchan_QueueSet(netchan_t *chan, int stream, fragbufwaiting_t *wait)
{
	fragbufwaiting_t **p = &chan->waitlist[stream];

	wait->next = NULL;
	while (*p)
		p = &(*p)->next;
	*p = wait;
}

void Netchan_CreateFragments_(qboolean server, netchan_t *chan, sizebuf_t *msg)
{
	fragbufwaiting_t *wait;
	int chunk, bytes, pos, id = 1;
	const byte *data;

	(void)server;
	bytes = BF_GetNumBytesWritten(msg);
	if (bytes <= 0)
		return;

	chunk = Netchan_ClampBlockSize(FRAGMENT_MIN_SIZE, FRAGMENT_NORMAL_MAX);
	data = BF_GetData(msg);
	wait = (fragbufwaiting_t *)Mem_Alloc(net_mempool, sizeof(fragbufwaiting_t));

	for (pos = 0; pos < bytes; pos += chunk)
	{
		fragbuf_t *buf = Netchan_AllocFragbuf();
		int size = (bytes - pos < chunk) ? bytes - pos : chunk;

		buf->bufferid = id++;
		BF_WriteBytes(&buf->frag_message, data + pos, size);
		Netchan_AddFragbufToTail(wait, buf);
	}
	Netchan_QueueSet(chan, FRAG_NORMAL_STREAM, wait);
}

void Netchan_CreateFragments(qboolean server, netchan_t *chan, sizebuf_t *msg)
{
	/* the channel's own queued data goes first, so the order stays as written */
	if (BF_GetNumBytesWritten(&chan->message) > 0)
	{
		Netchan_CreateFragments_(server, chan, &chan->message);
		BF_Clear(&chan->message);
	}
	if (msg && msg != &chan->message)
		Netchan_CreateFragments_(server, chan, msg);
}

/* plain relative names only: the receiver stores them under "downloaded/" */
qboolean Netchan_ValidFileName(const char *name)
{
	size_t i, len;

	if (!name)
		return false;
	len = Q_strlen(name);
	if (len == 0 || len > NETCHAN_MAX_FILENAME || name[0] == '/' || name[len - 1] == '/' || Q_strstr(name, "//"))
		return false;

	for (i = 0; i < len; i++)
	{
		byte c = (byte)name[i];

		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
			continue;
		if (c == '_' || c == '.' || c == '/' || c == '-')
			continue;
		return false;
	}
	return FS_CheckNastyPath(name, false) == 0;
}

/*
 * Builds a file-stream set. With pbuf the bytes are copied now, otherwise
 * each fragment reads its share from the file when it is sent. The first
 * fragment carries the name and its zero; when the name fills a whole
 * chunk, the first fragment carries the name alone.
 */
static qboolean Netchan_QueueFile(netchan_t *chan, const char *filename, const byte *pbuf, int size)
{
	fragbufwaiting_t *wait;
	int chunk, namebytes, first, count, offset, id;

	chunk = Netchan_ClampBlockSize(FRAGMENT_MIN_SIZE, FRAGMENT_FILE_MAX);
	namebytes = (int)Q_strlen(filename) + 1;
	first = chunk - namebytes;
	if (first < 0)
		first = 0;
	if (first > size)
		first = size;
	count = 1 + (size - first + chunk - 1) / chunk;

	if (count > NETCHAN_MAX_HELD_FRAGMENTS || size > NETCHAN_MAX_HELD_FILE)
	{
		MsgDev(D_WARN, "Netchan_CreateFileFragments: %s is too large for transfer (%i bytes)\n", filename, size);
		return false;
	}

	wait = (fragbufwaiting_t *)Mem_Alloc(net_mempool, sizeof(fragbufwaiting_t));
	for (id = 1, offset = 0; id <= count; id++)
	{
		fragbuf_t *buf = Netchan_AllocFragbuf();
		int send = (id == 1) ? first : ((size - offset < chunk) ? size - offset : chunk);

		buf->bufferid = id;
		if (id == 1)
			BF_WriteString(&buf->frag_message, filename);
		buf->isfile = true;
		buf->size = send;
		buf->foffset = offset;
		if (pbuf)
		{
			buf->isbuffer = true;
			BF_WriteBytes(&buf->frag_message, pbuf + offset, send);
		}
		else
			Q_strncpy(buf->filename, filename, sizeof(buf->filename));
		offset += send;
		Netchan_AddFragbufToTail(wait, buf);
	}
	Netchan_QueueSet(chan, FRAG_FILE_STREAM, wait);
	return true;
}

static qboolean Netchan_FileAllowed(netchan_t *chan, const char *filename)
{
	if (!filename || !filename[0] || Q_strlen(filename) > NETCHAN_MAX_FILENAME)
	{
		MsgDev(D_WARN, "Netchan_CreateFileFragments: bad file name for transfer\n");
		return false;
	}
	if (!netchan_allowsend || !netchan_allowsend(chan, filename))
	{
		MsgDev(D_WARN, "Netchan_CreateFileFragments: %s may not be sent\n", filename);
		return false;
	}
	return true;
}

int Netchan_CreateFileFragments(qboolean server, netchan_t *chan, const char *filename)
{
	fs_offset_t size;

	(void)server;
	if (!Netchan_FileAllowed(chan, filename))
		return 0;

	size = FS_FileSize(filename, false);
	if (size <= 0)
	{
		MsgDev(D_WARN, "Unable to open %s for transfer\n", filename);
		return 0;
	}
	if (size > NETCHAN_MAX_HELD_FILE)
	{
		MsgDev(D_WARN, "Netchan_CreateFileFragments: %s is too large for transfer (%i bytes)\n", filename, (int)NETCHAN_MAX_HELD_FILE);
		return 0;
	}
	return Netchan_QueueFile(chan, filename, NULL, (int)size) ? 1 : 0;
}

void Netchan_CreateFileFragmentsFromBuffer(qboolean server, netchan_t *chan, const char *filename, byte *pbuf, int size)
{
	(void)server;
	if (size <= 0 || !pbuf)
		return;
	if (!filename || !filename[0] || Q_strlen(filename) > NETCHAN_MAX_FILENAME)
	{
		MsgDev(D_WARN, "Netchan_CreateFileFragmentsFromBuffer: bad file name for transfer\n");
		return;
	}
	Netchan_QueueFile(chan, filename, pbuf, size);
}

qboolean Netchan_LoadFileFragment(fragbuf_t *frag)
{
	byte data[FRAGMENT_MAX_SIZE];
	file_t *file;
	fs_offset_t got;

	if (frag->size < 0 || frag->size > (int)sizeof(data))
		return false;

	file = FS_Open(frag->filename, "rb", false);
	if (!file)
		return false;
	if (FS_Seek(file, frag->foffset, SEEK_SET) != 0)
	{
		FS_Close(file);
		return false;
	}
	got = FS_Read(file, data, frag->size);
	FS_Close(file);
	if (got != frag->size)
		return false;

	BF_WriteBytes(&frag->frag_message, data, frag->size);
	frag->isbuffer = true;
	return !BF_CheckOverflow(&frag->frag_message);
}

void Netchan_FragSend(netchan_t *chan)
{
	int i;

	if (!chan)
		return;

	for (i = 0; i < MAX_STREAMS; i++)
	{
		fragbufwaiting_t *wait = chan->waitlist[i];

		if (chan->fragbufs[i] || !wait)
			continue;
		chan->waitlist[i] = wait->next;
		chan->fragbufs[i] = wait->fragbufs;
		chan->fragbufcount[i] = wait->fragbufcount;
		Mem_Free(wait);
	}
}

fragbuf_t *Netchan_FindBufferById(const fragset_t *set, dword id)
{
	int index = (int)(id >> 16);
	fragbuf_t *buf;

	if (index < 1 || index > set->count)
		return NULL;
	buf = Netchan_SetFragment(set, index);
	return (buf && (dword)buf->bufferid == id) ? buf : NULL;
}

void Netchan_AddBufferToSet(fragset_t *set, fragbuf_t *pbuf)
{
	int index = (int)(((dword)pbuf->bufferid) >> 16), count = pbuf->bufferid & 0xFFFF;
	fragbuf_t ***page, **slot;

	if (!set->count)
		set->count = count; /* the first fragment starts the set */
	/* Netchan_CheckFragment and Netchan_NewSet let no other fragment this far */
	Assert(count == set->count && index >= 1 && index <= set->count);

	page = &set->pages[(index - 1) / NETCHAN_FRAGSET_PAGE];
	if (!*page)
		*page = (fragbuf_t **)Mem_Alloc(net_mempool, NETCHAN_FRAGSET_PAGE * sizeof(fragbuf_t *));
	slot = &(*page)[(index - 1) % NETCHAN_FRAGSET_PAGE];

	if (*slot)
	{
		set->bytes -= BF_GetNumBytesWritten(&(*slot)->frag_message);
		Mem_Free(*slot);
	}
	else
		set->held++;
	*slot = pbuf;
	set->bytes += BF_GetNumBytesWritten(&pbuf->frag_message);
}

/* the completion with the developer level read by the caller: a complete set
   tells no more than one note, and only a level that shows it reaches the limiter */
static void Netchan_CompleteSet(netchan_t *chan, int stream, int intotalbuffers, int developer)
{
	fragset_t *set = &chan->incomingbufs[stream];

	if (!set->count)
		return;

	if (chan->sock == NS_CLIENT)
	{
		int i, gaps;

		/* slots empty only with the whole set, so the run held from the first only grows */
		while (set->leading < set->count && Netchan_SetFragment(set, set->leading + 1))
			set->leading++;
		/* every held fragment behind the first gap stands where another should */
		gaps = set->held - set->leading;
		for (i = 0; i < gaps; i++)
		{
			MsgDev(D_ERROR, "Lost/dropped fragment would cause stall, retrying connection\n");
			Cbuf_AddText("reconnect\n");
		}
	}

	if (set->held == intotalbuffers)
	{
		chan->incomingready[stream] = true;
		if (developer >= D_NOTE && NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_COMPLETE, D_NOTE))
			MsgDev(D_NOTE, "\nincoming is complete, %i bytes waiting\n", set->bytes);
	}
}

void Netchan_CheckForCompletion(netchan_t *chan, int stream, int intotalbuffers)
{
	Netchan_CompleteSet(chan, stream, intotalbuffers, Sys_DeveloperLevel());
}

/*
 * The checks a fragment passes before its packet is accepted. A stream whose
 * set is complete takes no fragment of another set until it is delivered, so
 * the packet is refused (the peer sends it again later).
 */
qboolean Netchan_CheckFragment(netchan_t *chan, int stream, dword id, int bits)
{
	int index = (int)(id >> 16), count = (int)(id & 0xFFFF);

	if (count < 1 || index < 1 || index > count || count > NETCHAN_MAX_HELD_FRAGMENTS)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_BAD, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: bad fragment %d of %d on stream %d from %s\n", index, count, stream,
				Netchan_PeerName(chan));
		return false;
	}
	if (bits > FRAGMENT_MAX_SIZE * 8)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_LONG, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: fragment of %d bits on stream %d from %s is too long\n", bits, stream,
				Netchan_PeerName(chan));
		return false;
	}
	if (chan->incomingready[stream] && !Netchan_FindBufferById(&chan->incomingbufs[stream], id))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_DEFERRED, D_NOTE))
			MsgDev(D_NOTE, "Netchan_Process: stream %d still holds a complete set, packet deferred\n", stream);
		return false;
	}
	return true;
}

/* a held set that a new fragment cannot belong to: the sender started over */
static qboolean Netchan_NewSet(const fragset_t *held, dword id)
{
	if (!held->count)
		return false;
	if ((dword)held->count != (id & 0xFFFF))
		return true; /* one count per set */
	if ((id >> 16) != 1)
		return false;
	return Netchan_FindBufferById(held, id) ? false : true; /* unless it is a resent first fragment */
}

/* the bits of a fragment read straight into its held block of BitByte(bits)
   bytes: BF_ReadBits writes each of them, the last one's bits past the fragment as 0 */
static void Netchan_StoreFragment(fragbuf_t *buf, const sizebuf_t *msg, int startbit, int bits)
{
	sizebuf_t src = *msg;

	BF_SeekToBit(&src, startbit);
	BF_ReadBits(&src, buf->frag_message_buf, bits);
	BF_SeekToBit(&buf->frag_message, bits);
}

void Netchan_AcceptFragment(netchan_t *chan, int stream, dword id, sizebuf_t *msg, int startbit, int bits)
{
	/* read on every fragment, so the one that completes a set of thousands does
	   not wait for it from memory (only that one needs it) */
	const int developer = Sys_DeveloperLevel();
	fragset_t *set = &chan->incomingbufs[stream];
	fragbuf_t *buf;
	int bytes = (bits + 7) / 8, replaced = 0, limit;

	if (Netchan_NewSet(set, id))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_NEWSET, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: a new set on stream %d replaces %d held fragments\n", stream, set->held);
		Netchan_DropIncoming(chan, stream);
	}

	buf = Netchan_FindBufferById(set, id);
	if (buf)
		replaced = BF_GetNumBytesWritten(&buf->frag_message);
	limit = (stream == FRAG_NORMAL_STREAM) ? NETCHAN_MAX_HELD_NORMAL : NETCHAN_MAX_HELD_FILE;
	if (set->bytes - replaced + bytes > limit)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FRAG_HELD, D_WARN))
			MsgDev(D_WARN, "Netchan_Process: stream %d from %s holds more than %d bytes, set dropped\n", stream,
				Netchan_PeerName(chan), limit);
		Netchan_DropIncoming(chan, stream);
		return;
	}

	/* stored at its own size: a resent copy of the same size is written over the
	   held one, one of another size takes a block of its own */
	if (buf && replaced == bytes)
		Netchan_StoreFragment(buf, msg, startbit, bits);
	else
	{
		buf = Netchan_AllocFragbufSized(bytes);
		buf->bufferid = (int)id;
		Netchan_StoreFragment(buf, msg, startbit, bits);
		Netchan_AddBufferToSet(set, buf);
	}

	Netchan_CompleteSet(chan, stream, (int)(id & 0xFFFF), developer);
}

static void Netchan_SetupMessage(sizebuf_t *msg)
{
	BF_InitExt(msg, "NetMessage", net_message_buffer, sizeof(net_message_buffer), -1);
}

qboolean Netchan_CopyNormalFragments(netchan_t *chan, sizebuf_t *msg)
{
	fragset_t *set = &chan->incomingbufs[FRAG_NORMAL_STREAM];
	int i;

	if (!chan->incomingready[FRAG_NORMAL_STREAM])
		return false;

	if (!set->count)
	{
		MsgDev(D_ERROR, "Netchan_CopyNormalFragments:  Called with no fragments readied\n");
		chan->incomingready[FRAG_NORMAL_STREAM] = false;
		return false;
	}

	/* a complete set holds every index */
	Netchan_SetupMessage(msg);
	for (i = 1; i <= set->count; i++)
	{
		fragbuf_t *p = Netchan_SetFragment(set, i);

		BF_WriteBits(msg, BF_GetData(&p->frag_message), BF_GetNumBitsWritten(&p->frag_message));
	}
	Netchan_DropIncoming(chan, FRAG_NORMAL_STREAM);

	/* the limit ends at the message, so a rewound reader stops there */
	msg->nDataBits = BF_GetNumBitsWritten(msg);
	return true;
}

/* refuses a received file set after its reason was printed */
static qboolean Netchan_RefuseFile(netchan_t *chan)
{
	Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
	return false;
}

qboolean Netchan_CopyFileFragments(netchan_t *chan, sizebuf_t *msg)
{
	char filename[NETCHAN_MAX_FILENAME + 1];
	fragset_t *set = &chan->incomingbufs[FRAG_FILE_STREAM];
	fragbuf_t *first;
	const byte *zero;
	int namebytes, firstbytes, size, pos, i;
	byte *buffer;
	qboolean written;

	if (!chan->incomingready[FRAG_FILE_STREAM])
		return false;

	/* a complete set holds every index */
	first = set->count ? Netchan_SetFragment(set, 1) : NULL;
	if (!first)
	{
		MsgDev(D_WARN, "Netchan_CopyFileFragments:  Called with no fragments readied\n");
		chan->incomingready[FRAG_FILE_STREAM] = false;
		return false;
	}

	Netchan_SetupMessage(msg);
	chan->incomingfilename[0] = '\0';

	/* the name must end inside the first fragment */
	firstbytes = BF_GetNumBytesWritten(&first->frag_message);
	zero = (const byte *)memchr(first->frag_message_buf, 0, firstbytes);
	if (!zero || zero == first->frag_message_buf)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "File fragment received with no filename\nFlushing input queue\n");
		return Netchan_RefuseFile(chan);
	}
	namebytes = (int)(zero - first->frag_message_buf) + 1;
	if (namebytes - 1 > NETCHAN_MAX_FILENAME)
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "File fragment received with a name longer than %d characters, ignoring\n", NETCHAN_MAX_FILENAME);
		return Netchan_RefuseFile(chan);
	}
	memcpy(filename, first->frag_message_buf, namebytes);

	if (Q_strstr(filename, ".."))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "File fragment received with relative path, ignoring\n");
		return Netchan_RefuseFile(chan);
	}
	if (!Netchan_ValidFileName(filename))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "File fragment received with a bad name, ignoring\n");
		return Netchan_RefuseFile(chan);
	}

	size = set->bytes - namebytes;
	if (!netchan_acceptfile || !netchan_acceptfile(chan, filename, size))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "File fragment received for %s, which was not asked for, ignoring\n", filename);
		return Netchan_RefuseFile(chan);
	}

	Q_snprintf(chan->incomingfilename, sizeof(chan->incomingfilename), DOWNLOAD_DIR "%s", filename);
	if (FS_FileExists(chan->incomingfilename, false))
	{
		if (NET_PeerMessageAllowed(&chan->remote_address, NETPM_FILE_REFUSED, D_ERROR))
			MsgDev(D_ERROR, "Can't download %s, already exists\n", chan->incomingfilename);
		Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
		return true;
	}

	buffer = (byte *)Mem_Alloc(net_mempool, size + 1);
	for (pos = 0, i = 1; i <= set->count; i++)
	{
		fragbuf_t *p = Netchan_SetFragment(set, i);
		int skip = (i == 1) ? namebytes : 0;
		int bytes = BF_GetNumBytesWritten(&p->frag_message) - skip;

		memcpy(buffer + pos, p->frag_message_buf + skip, bytes);
		pos += bytes;
	}
	Netchan_DropIncoming(chan, FRAG_FILE_STREAM);

	written = FS_WriteFile(chan->incomingfilename, buffer, size);
	Mem_Free(buffer);
	BF_Clear(msg);

	if (!written)
	{
		MsgDev(D_ERROR, "Netchan_CopyFileFragments: can't write %s\n", chan->incomingfilename);
		chan->incomingfilename[0] = '\0';
		return false;
	}
	return true;
}

void Netchan_UpdateProgress(netchan_t *chan)
{
	int i, percent, best = 0;

	if (!(net_drawslider && net_drawslider->value == 1.0f) && !chan->incomingbufs[FRAG_FILE_STREAM].count)
		return;

	for (i = FRAG_FILE_STREAM; i >= FRAG_NORMAL_STREAM; i--)
	{
		percent = 0;
		if (chan->incomingbufs[i].count)
		{
			percent = chan->incomingbufs[i].held * 100 / chan->incomingbufs[i].count;
		}
		else if (chan->fragbufs[i] && chan->fragbufcount[i])
		{
			percent = chan->fragbufs[i]->bufferid * 100 / chan->fragbufcount[i];
		}
		if (percent > best)
			best = percent;
	}

	if (best)
		Cvar_SetFloat("scr_download", (float)best);
}
