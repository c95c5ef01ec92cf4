/*
 * net_peermsg.cpp - the limit on messages caused by peers' packets: a fixed
 * table of (source, kind) windows and one cap over all sources. Nothing is
 * allocated; a message costs one scan of the table, and only when its level
 * is shown. Every line held back is told in a count line, and at most
 * NET_PEERMSG_TOTAL + 1 lines go out in a window whatever the sources.
 */
#include "net_peermsg.h"
#include "network.h"
#include "system.h"

#include <string.h>

/* the function named by the count line of each kind */
static const char *const netpm_label[] = {
	"NET_GetPacket",
	"Huff_DecompressData",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"NetSplit_GetLong",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_Process",
	"Netchan_CheckForCompletion",
	"Netchan_CopyFileFragments",
};
static_assert(sizeof(netpm_label) / sizeof(netpm_label[0]) == NETPM_COUNT, "a label for every kind");

typedef struct
{
	netadrtype_t type; /* NA_UNUSED for messages that know no source */
	uint32_t ip4;      /* the port is left out: one host is one source */
	int kind;
	int level;      /* of the lines held back: the lowest one */
	double start;   /* of the slot's window */
	double used;    /* last message, for replacement */
	int printed;    /* lines let through in the window */
	int suppressed; /* lines held back in the window */
} peerslot_t;

static struct
{
	peerslot_t slots[NET_PEERMSG_SLOTS];
	int inuse;
	double start; /* of the window of the cap over all sources */
	int printed;  /* lines of that window */
	int overflow; /* held back by the cap, or left in a replaced slot */
	int overflow_level;
	qboolean held; /* something waits for its count line ... */
	double due;    /* ... and the earliest one is due then */
} netpm;

/* a clock set back (a test's fake clock) ends the window as well */
static qboolean PeerMsg_WindowOver(double start, double now)
{
	return now >= start + NET_PEERMSG_WINDOW || now < start;
}

static void PeerMsg_Hold(double when)
{
	if (!netpm.held || when < netpm.due)
		netpm.due = when;
	netpm.held = true;
}

static void PeerMsg_Overflow(int count, int level)
{
	if (!netpm.overflow || level < netpm.overflow_level)
		netpm.overflow_level = level;
	netpm.overflow += count;
	PeerMsg_Hold(netpm.start + NET_PEERMSG_WINDOW);
}

/* starts a new window of the cap once the old one is over, telling what it held back */
static void PeerMsg_RollTotal(double now)
{
	if (!PeerMsg_WindowOver(netpm.start, now))
		return;
	if (netpm.overflow)
	{
		MsgDev(netpm.overflow_level, "NET: %d more messages caused by peers suppressed\n", netpm.overflow);
		netpm.overflow = 0;
	}
	netpm.start = now;
	netpm.printed = 0;
}

static qboolean PeerMsg_TakeLine(double now)
{
	PeerMsg_RollTotal(now);
	if (netpm.printed >= NET_PEERMSG_TOTAL)
		return false;
	netpm.printed++;
	return true;
}

static void PeerMsg_ReportSlot(peerslot_t *slot, double now)
{
	if (!slot->suppressed)
		return;

	if (!PeerMsg_TakeLine(now))
		PeerMsg_Overflow(slot->suppressed, slot->level);
	else if (slot->type == NA_UNUSED)
		MsgDev(slot->level, "%s: %d similar messages suppressed\n", netpm_label[slot->kind], slot->suppressed);
	else
	{
		netadr_t adr;

		memset(&adr, 0, sizeof(adr));
		adr.type = slot->type;
		adr.ip4 = slot->ip4;
		MsgDev(slot->level, "%s: %d similar messages from %s suppressed\n", netpm_label[slot->kind],
			slot->suppressed, NET_BaseAdrToString(adr));
	}
	slot->suppressed = 0;
}

static void PeerMsg_Flush(double now)
{
	int i;

	netpm.held = false;
	PeerMsg_RollTotal(now);
	for (i = 0; i < netpm.inuse; i++)
	{
		peerslot_t *slot = &netpm.slots[i];

		if (!slot->suppressed)
			continue;
		if (PeerMsg_WindowOver(slot->start, now))
			PeerMsg_ReportSlot(slot, now);
		else
			PeerMsg_Hold(slot->start + NET_PEERMSG_WINDOW);
	}
	if (netpm.overflow)
		PeerMsg_Hold(netpm.start + NET_PEERMSG_WINDOW);
}

/* the slot of a source and kind; a new one replaces the least recently used */
static peerslot_t *PeerMsg_Slot(netadrtype_t type, uint32_t ip4, int kind, double now)
{
	peerslot_t *slot, *oldest = NULL;
	int i;

	for (i = 0; i < netpm.inuse; i++)
	{
		slot = &netpm.slots[i];
		if (slot->kind == kind && slot->type == type && slot->ip4 == ip4)
			return slot;
		if (!oldest || slot->used < oldest->used)
			oldest = slot;
	}

	if (netpm.inuse < NET_PEERMSG_SLOTS)
		slot = &netpm.slots[netpm.inuse++];
	else
	{
		slot = oldest;
		if (slot->suppressed)
			PeerMsg_Overflow(slot->suppressed, slot->level);
	}

	memset(slot, 0, sizeof(*slot));
	slot->type = type;
	slot->ip4 = ip4;
	slot->kind = kind;
	slot->start = now;
	return slot;
}

qboolean NET_PeerMessageAllowed(const netadr_t *from, int kind, int level)
{
	netadrtype_t type = NA_UNUSED;
	uint32_t ip4 = 0;
	peerslot_t *slot;
	double now;

	if (kind < 0 || kind >= NETPM_COUNT)
		return true; /* a caller's mistake must not hide its message */
	if (Sys_DeveloperLevel() < level)
		return false;

	if (from && (from->type == NA_LOOPBACK || from->type == NA_IP))
	{
		type = from->type;
		ip4 = from->type == NA_IP ? from->ip4 : 0;
	}

	now = Sys_DoubleTime();
	if (netpm.held && (now >= netpm.due || now < netpm.start))
		PeerMsg_Flush(now);

	slot = PeerMsg_Slot(type, ip4, kind, now);
	slot->used = now;
	if (PeerMsg_WindowOver(slot->start, now))
	{
		PeerMsg_ReportSlot(slot, now); /* nothing is left after a flush, unless the clock went back */
		slot->start = now;
		slot->printed = 0;
	}

	if (slot->printed < NET_PEERMSG_LINES && PeerMsg_TakeLine(now))
	{
		slot->printed++;
		return true;
	}

	if (!slot->suppressed || level < slot->level)
		slot->level = level;
	slot->suppressed++;
	PeerMsg_Hold(slot->start + NET_PEERMSG_WINDOW);
	return false;
}

void NET_FlushPeerMessages(void)
{
	double now;

	if (!netpm.held)
		return;
	now = Sys_DoubleTime();
	if (now >= netpm.due || now < netpm.start)
		PeerMsg_Flush(now);
}

void NET_ClearPeerMessages(void)
{
	memset(&netpm, 0, sizeof(netpm));
	netpm.start = Sys_DoubleTime();
}
