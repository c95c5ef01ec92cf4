/*
 * sv_filter.cpp - the IP and client-ID ban lists and their eight operator
 * commands. Expired entries leave a list only when a check walks over them;
 * listing leaves them in place. IDs compare without case everywhere, as the
 * ID format check reads them, so a changed case never escapes a ban.
 */
#include "server.h"
#include "sv_filter.h"
#include "client_id.h"
#include "cmd.h"
#include "com_state.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "infostring.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"

#include <string.h>

// Heads of the two ban lists. The walks that unlink hold a pointer to the link itself rather than
// to the entry, so removing the head needs no case of its own.
static ipfilter_t *ipfilter;
static cidfilter_t *cidfilter;

/* minutes 0 is permanent; the sum is taken in single precision, as stored */
static float FilterEndTime(float minutes)
{
	// With real time at 100, 30 minutes give an end time of 1900, while 0 stays 0 whatever the
	// clock says.
	if (minutes == 0.0f)
		return 0.0f;
	return minutes * 60.0f + (float)com.realtime;
}

static qboolean FilterExpired(float endTime)
{
	// The test for 0 comes first, since a permanent entry would otherwise look long expired. An
	// entry still holds at exactly its end time.
	return endTime != 0.0f && (double)endTime < com.realtime;
}

/* --- address text ------------------------------------------------------------ */

static qboolean IsDigit(char c)
{
	// A plain range test also takes negative char values, which the C library's isdigit does not
	// allow.
	return c >= '0' && c <= '9';
}

/* up to four dotted numbers 0..255 into out[]; seen[i] set for each one read;
   the text ends at the first character that is neither a digit nor '.' */
static qboolean ParseOctets(const char *s, byte out[4], qboolean seen[4])
{
	// "10.1" fills out[0] and out[1] and leaves seen[2] and seen[3] as the caller set them. "10."
	// reads one number and stops at the terminator.
	for (int i = 0; i < 4; i++)
	{
		if (!IsDigit(*s))
			break;
		int value = 0;
		while (IsDigit(*s))
		{
			value = value * 10 + (*s++ - '0');
			// Testing after each digit keeps value at 2559 or less, so a long run of digits can't
			// overflow the int.
			if (value > 255)
				return false; /* refused, never wrapped into another address */
		}
		out[i] = (byte)value;
		seen[i] = true;
		if (*s != '.')
			break;
		s++;
	}
	return true;
}

qboolean StringToIP(const char *ip, const char *mask, uint32_t *outip, uint32_t *outmask)
{
	byte b[4] = { 0, 0, 0, 0 }, m[4] = { 0, 0, 0, 0 };
	qboolean seen[4] = { false, false, false, false };

	if (!ip || !IsDigit(ip[0]) || !ParseOctets(ip, b, seen))
		return false;
	for (int i = 0; i < 4; i++)
		m[i] = seen[i] ? 255 : 0;

	// A mask that doesn't begin with a digit counts as not given, which lets callers pass an
	// absent argument straight through.
	if (mask && IsDigit(mask[0]))
	{
		byte given[4] = { 0, 0, 0, 0 };
		qboolean mseen[4] = { false, false, false, false };
		if (!ParseOctets(mask, given, mseen))
			return false;
		for (int i = 0; i < 4; i++)
			m[i] &= given[i]; /* a number not given counts as 0 */
	}

	memcpy(outip, b, 4);
	memcpy(outmask, m, 4);
	return true;
}

// Undoes the byte copy of StringToIP. The longest text has 31 characters, and its two words are
// what addip and removeip take as address and mask.
static void PrintOctets(char *out, size_t size, uint32_t ip, uint32_t mask)
{
	byte b[4], m[4];
	memcpy(b, &ip, 4);
	memcpy(m, &mask, 4);
	Q_snprintf(out, size, "%d.%d.%d.%d %d.%d.%d.%d", b[0], b[1], b[2], b[3], m[0], m[1], m[2], m[3]);
}

/* --- the lists --------------------------------------------------------------- */

void SV_RemoveIP(uint32_t ip, uint32_t mask)
{
	for (ipfilter_t **link = &ipfilter; *link; link = &(*link)->next)
	{
		ipfilter_t *f = *link;
		if (f->ip == ip && f->mask == mask)
		{
			*link = f->next;
			Mem_Free(f);
			return;
		}
	}
}

void SV_RemoveID(const char *id)
{
	if (!id || !id[0])
		return;
	for (cidfilter_t **link = &cidfilter; *link; link = &(*link)->next)
	{
		cidfilter_t *f = *link;
		// Removal compares the whole ID, unlike SV_CheckID, so a shortened ID doesn't lift a ban.
		if (!Q_stricmp(f->id, id))
		{
			*link = f->next;
			Mem_Free(f);
			return;
		}
	}
}

qboolean SV_CheckIP(netadr_t *adr)
{
	if (!adr)
		return false;
	for (ipfilter_t **link = &ipfilter; *link;)
	{
		ipfilter_t *f = *link;
		// Expiry is tested before the match, so a ban that has run out can't refuse anyone. After
		// unlinking, *link already holds the next entry, so link must not advance.
		if (FilterExpired(f->endTime))
		{
			*link = f->next;
			Mem_Free(f);
			continue;
		}
		if (((adr->ip4 ^ f->ip) & f->mask) == 0)
			return true;
		link = &f->next;
	}
	return false;
}

qboolean SV_CheckID(const char *id)
{
	if (!id || !id[0])
		return false; /* an empty text would be a beginning of every entry */
	const size_t idlen = strlen(id);
	for (cidfilter_t **link = &cidfilter; *link;)
	{
		cidfilter_t *f = *link;
		if (FilterExpired(f->endTime))
		{
			*link = f->next;
			Mem_Free(f);
			continue;
		}
		const size_t flen = strlen(f->id);
		// Only the shorter length is compared, so an entry "abcd" matches the ID "abcdef" and also
		// the ID "abc".
		if (!Q_strnicmp(id, f->id, idlen < flen ? idlen : flen))
			return true;
		link = &f->next;
	}
	return false;
}

static void AddIP(float endTime, uint32_t ip, uint32_t mask)
{
	// Dropping an equal entry first makes a repeated ban replace the old end time instead of
	// adding a duplicate.
	SV_RemoveIP(ip, mask);
	ipfilter_t *f = (ipfilter_t *)Mem_Alloc(com.mempool, sizeof(*f));
	memset(f, 0, sizeof(*f));
	f->endTime = endTime;
	f->ip = ip;
	f->mask = mask;
	f->next = ipfilter;
	ipfilter = f;
}

static void AddID(float endTime, const char *id, const char *reason)
{
	// A second ban of the same ID replaces both its end time and its reason.
	SV_RemoveID(id);
	cidfilter_t *f = (cidfilter_t *)Mem_Alloc(com.mempool, sizeof(*f));
	memset(f, 0, sizeof(*f));
	f->endTime = endTime;
	Q_strncpy(f->id, id, sizeof(f->id));
	Q_strncpy(f->reason, reason, sizeof(f->reason));
	f->next = cidfilter;
	cidfilter = f;
}

void SV_ShutdownFilter(void)
{
	while (ipfilter)
	{
		// The next pointer is read before the entry is freed. Both heads end as NULL, so later
		// checks find empty lists.
		ipfilter_t *next = ipfilter->next;
		Mem_Free(ipfilter);
		ipfilter = next;
	}
	while (cidfilter)
	{
		cidfilter_t *next = cidfilter->next;
		Mem_Free(cidfilter);
		cidfilter = next;
	}
}

/*
 * A reason reaches the command buffer (a ban file run with "exec", the queued
 * kick) inside quotes: control bytes go, and a backslash becomes '/' so that
 * no escaped pair can close the quotes early; the quotes left are escaped.
 */
static void CleanReason(char *out, size_t size, const char *reason)
{
	char plain[FILTER_REASON_SIZE];
	size_t o = 0;

	// Reading bytes as unsigned keeps characters above 127, which as signed values would be below
	// 32 and be dropped as control bytes.
	for (const unsigned char *c = (const unsigned char *)reason; *c && o + 1 < sizeof(plain); c++)
	{
		if (*c < 32 || *c == 127)
			continue;
		plain[o++] = *c == '\\' ? '/' : (char)*c;
	}
	plain[o] = '\0';
	Com_EscapeCommand(out, plain, (int)size);
}

/* --- ID bans ----------------------------------------------------------------- */

static const char *ClientUniqueID(const sv_client_t *cl)
{
	// Callers compare or copy the result at once and treat an empty text as a client without an
	// ID.
	return Info_ValueForKey(cl->useragent, "i");
}

static sv_client_t *ClientByIDPrefix(const char *prefix)
{
	// Returns the first match in slot order. An empty prefix would match the very first slot, so
	// the caller has to rule it out.
	const size_t len = strlen(prefix);
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		sv_client_t *cl = &svs.clients[i];
		if (!Q_strnicmp(ClientUniqueID(cl), prefix, len))
			return cl;
	}
	return NULL;
}

static const char *DropPrefix(const char *t, const char *prefix)
{
	const size_t len = strlen(prefix);
	// Returns the very same pointer when the prefix is absent, which SV_BanID_f uses to tell
	// whether anything was dropped.
	return Q_strnicmp(t, prefix, len) ? t : t + len;
}

static void SV_BanID_f(void)
{
	char target[FILTER_ID_SIZE], reason[FILTER_REASON_SIZE];
	sv_client_t *cl = NULL;

	const float endTime = FilterEndTime(Q_atof(Cmd_Argv(1)));
	const char *t = Cmd_Argv(2);
	if (!t[0])
	{
		Msg("Usage: banid <minutes> <#userid or unique id> <reason>\n0 minutes for permanent ban\n");
		return;
	}

	// Drops one of the two outer prefixes at most, then "ORVO_": "NETID_ORVO_abc" becomes "abc".
	if (t == DropPrefix(t, "NETID_"))
		t = DropPrefix(t, "VUDUD_");
	else
		t = DropPrefix(t, "NETID_");
	t = DropPrefix(t, "ORVO_");
	Q_strncpy(target, t, sizeof(target));

	if (svs.clients)
	{
		if (target[0] == '#')
			cl = SV_ClientById(Q_atoi(target + 1));
		if (!cl && target[0])
			cl = ClientByIDPrefix(target);
		if (cl)
		{
			// The client's full ID replaces the typed number or prefix, so the stored entry is not
			// a mere beginning.
			Q_strncpy(target, ClientUniqueID(cl), sizeof(target));
			if (!target[0])
			{
				MsgDev(D_ERROR, "Could not ban, not implemented yet\n");
				return;
			}
		}
		else if (target[0] == '#')
			MsgDev(D_WARN, "banid: no such player\n");
	}

	// A '#' still here means no client was found. Without client slots a plain ID can be banned,
	// but a '#' reference can't.
	if (!target[0] || target[0] == '#' || !ID_Verify(target))
	{
		MsgDev(D_ERROR, "banid: bad id\n");
		return;
	}

	Q_strncpy(reason, Cmd_Argv(3)[0] ? Cmd_Argv(3) : "Unspecified", sizeof(reason));
	AddID(endTime, target, reason);

	// The word must be the last argument, as in: banid 0 #3 cheating kick. An ID that matched no
	// client is only listed.
	if (cl && !Q_stricmp(Cmd_Argv(Cmd_Argc() - 1), "kick"))
	{
		char escaped[FILTER_REASON_SIZE * 2];
		CleanReason(escaped, sizeof(escaped), reason);
		Cbuf_AddText(va("kick #%d \"Kicked and banned for %s\"\n", cl->userid, escaped));
	}
}

static void SV_ListID_f(void)
{
	Msg("id time reason\n");
	Msg("--------------\n");
	for (const cidfilter_t *f = cidfilter; f; f = f->next)
	{
		if (f->endTime == 0.0f)
			Msg("%s permanent for %s\n", f->id, f->reason);
		else if (!FilterExpired(f->endTime))
			Msg("%s %f minutes for %s\n", f->id, ((double)f->endTime - com.realtime) / 60.0, f->reason);
	}
}

static void SV_RemoveID_f(void)
{
	char target[FILTER_ID_SIZE];

	Q_strncpy(target, Cmd_Argv(1), sizeof(target));
	// Here '#' takes a slot number, where banid takes a user id.
	if (target[0] == '#' && svs.clients)
	{
		const int slot = Q_atoi(target + 1);
		if (slot < 0 || slot >= sv_maxclients->integer)
			return;
		Q_strncpy(target, ClientUniqueID(&svs.clients[slot]), sizeof(target));
	}

	if (target[0])
		SV_RemoveID(target);
	else
		Msg("Usage: removeid <#slotnumber or uniqueid>\n");
}

/* --- IP bans ----------------------------------------------------------------- */

static void SV_AddIP_f(void)
{
	uint32_t ip, mask;
	const float endTime = FilterEndTime(Q_atof(Cmd_Argv(1)));

	if (!StringToIP(Cmd_Argv(2), Cmd_Argv(3), &ip, &mask))
	{
		Msg("Usage: addip <minutes> <ip> [mask]\n0 minutes for permanent ban\n");
		return;
	}
	AddIP(endTime, ip, mask);
}

static void SV_RemoveIP_f(void)
{
	uint32_t ip, mask;

	// The parser is the one addip uses, so "removeip 10.1" undoes "addip 0 10.1" with the same
	// implied mask.
	if (!StringToIP(Cmd_Argv(1), Cmd_Argv(2), &ip, &mask))
	{
		Msg("Usage: removeip <ip> [mask]\n");
		return;
	}
	SV_RemoveIP(ip, mask);
}

static void SV_ListIP_f(void)
{
	char text[64];

	Msg("ip ban list\n");
	Msg("-----------\n");
	for (const ipfilter_t *f = ipfilter; f; f = f->next)
	{
		PrintOctets(text, sizeof(text), f->ip, f->mask);
		if (f->endTime == 0.0f)
			Msg("%s permanent\n", text);
		else if (!FilterExpired(f->endTime))
			Msg("%s expries in %f minutes\n", text, ((double)f->endTime - com.realtime) / 60.0);
	}
}

/* --- ban files ----------------------------------------------------------------- */

/* a plain "*.cfg" name in the game directory: no folder, nothing but a script
   ever gets overwritten */
static qboolean PlainCfgName(const char *name)
{
	const size_t len = strlen(name);
	// The length test refuses a bare ".cfg" and keeps the pointer to the last four characters
	// inside the name.
	if (len <= 4 || Q_stricmp(name + len - 4, ".cfg"))
		return false;
	for (const unsigned char *c = (const unsigned char *)name; *c; c++)
		if (*c < 32 || *c == 127 || *c == '/' || *c == '\\' || *c == ':')
			return false;
	return FS_CheckNastyPath(name, false) == 0;
}

static file_t *OpenBanFile(const char *command, const char *name)
{
	if (!PlainCfgName(name))
	{
		Msg("%s: \"%s\" is not a plain .cfg file name\n", command, name);
		return NULL;
	}
	// Mode "w" empties an existing file, so the name must have passed the check before this.
	file_t *f = FS_Open(name, "w", false);
	if (!f)
		MsgDev(D_ERROR, "Could not write %s\n", name);
	return f;
}

static void SV_WriteIP_f(void)
{
	char text[64];
	const char *name = Cvar_VariableString("listipcfgfile");
	file_t *f = OpenBanFile("writeip", name);
	if (!f)
		return;

	FS_Printf(f, "//\t\t    %s - archive of IP blacklist\n", name);
	for (const ipfilter_t *e = ipfilter; e; e = e->next)
	{
		// Lines are written with 0 minutes, so a timed ban saved here would come back as a
		// permanent one.
		if (e->endTime != 0.0f)
			continue;
		PrintOctets(text, sizeof(text), e->ip, e->mask);
		FS_Printf(f, "addip 0 %s\n", text);
	}
	FS_Close(f);
}

static void SV_WriteID_f(void)
{
	char escaped[FILTER_REASON_SIZE * 2];
	const char *name = Cvar_VariableString("bannedcfgfile");
	file_t *f = OpenBanFile("writeid", name);
	if (!f)
		return;

	FS_Printf(f, "// %s - archive of id blacklist\n", name);
	for (const cidfilter_t *e = cidfilter; e; e = e->next)
	{
		if (e->endTime != 0.0f)
			continue;
		// The reason is cleaned again here because the list keeps it as typed, while the file puts
		// it between quotes.
		CleanReason(escaped, sizeof(escaped), e->reason);
		FS_Printf(f, "banid 0 %s \"%s\"\n", e->id, escaped);
	}
	FS_Close(f);
}

// The files written by "writeid" and "writeip" are named by the variables "bannedcfgfile" and
// "listipcfgfile", whatever the help texts say.
void SV_InitFilter(void)
{
	Cmd_AddCommand("banid", SV_BanID_f, "ban player by ID");
	Cmd_AddCommand("listid", SV_ListID_f, "list banned players");
	Cmd_AddCommand("removeid", SV_RemoveID_f, "remove player from banned list");
	Cmd_AddCommand("writeid", SV_WriteID_f, "write banned.cfg");
	Cmd_AddCommand("addip", SV_AddIP_f, "add entry to IP filter");
	Cmd_AddCommand("listip", SV_ListIP_f, "list current IP filter");
	Cmd_AddCommand("removeip", SV_RemoveIP_f, "remove IP filter");
	Cmd_AddCommand("writeip", SV_WriteIP_f, "write listip.cfg");
}
