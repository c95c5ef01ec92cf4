/*
 * sv_rcon.cpp - the remote console: "rcon" requests checked against
 * "rcon_password" and run with the rights of the server's own console, and
 * the print redirect (sv_redirect) that returns their output to the sender.
 * The redirect is set up only once the password is right, so a failed attempt
 * never sees or disturbs another's output. Failures are throttled per address,
 * never locked out: a spoofed sender could otherwise lock the operator out.
 */
#include "server.h"
#include "cmd.h"
#include "com_state.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "netchan.h"
#include "network.h"
#include "net_buffer.h"
#include "protocol.h"
#include "system.h"

#include <string.h>

#define RCON_BUFFER_SIZE 2048 /* text of one answer packet, terminator included */
#define RCON_WORD_SIZE   256  /* one escaped word */
#define RCON_FAIL_SLOTS  256  /* addresses whose failures are counted; the stalest gives way */
#define RCON_FAIL_WINDOW 60.0 /* seconds */

typedef struct
{
	uint32_t ip;
	qboolean used;
	int failures;
	double window; /* com.realtime of the first failure counted */
	qboolean told; /* the wait was logged */
} rcon_failures_t;

static rcon_failures_t s_failures[RCON_FAIL_SLOTS];

static char s_outputbuf[RCON_BUFFER_SIZE];
static qboolean s_flushing; /* what a flush prints while it sends is not redirected again */

/* --- the print redirect --------------------------------------------------------- */

static qboolean RedirectActive(void)
{
	return sv_redirect.target != RD_NONE && sv_redirect.lines != 0 && sv_redirect.flush && sv_redirect.buffer && sv_redirect.buffersize > 0;
}

/* a flush that prints (a send error, "net_showpackets") must not feed itself */
static void RedirectFlush(void)
{
	s_flushing = true;
	sv_redirect.flush(sv_redirect.address, sv_redirect.target, sv_redirect.buffer);
	s_flushing = false;
}

void Rcon_Print(const char *pMsg)
{
	if (!pMsg || s_flushing || !RedirectActive())
		return;

	size_t used = strlen(sv_redirect.buffer);
	Q_strncat(sv_redirect.buffer, pMsg, sv_redirect.buffersize);
	size_t len = strlen(sv_redirect.buffer);
	/* a full buffer is flushed too: otherwise it would swallow all later text */
	const qboolean full = len + 1 >= sv_redirect.buffersize;
	if (len == used || (sv_redirect.buffer[len - 1] != '\n' && !full))
		return;

	RedirectFlush();
	sv_redirect.buffer[0] = '\0';
	if (sv_redirect.lines > 0 && --sv_redirect.lines == 0)
		Msg("End of redirection!\n");
}

static void SV_BeginRedirect(netadr_t adr, rdtype_t target, char *buffer, size_t buffersize, rd_flush_t flush)
{
	if (target == RD_NONE || !buffer || !buffersize || !flush)
		return;

	sv_redirect.target = target;
	sv_redirect.buffer = buffer;
	sv_redirect.buffersize = buffersize;
	sv_redirect.address = adr;
	sv_redirect.flush = flush;
	sv_redirect.buffer[0] = '\0';
}

void SV_EndRedirect(void)
{
	if (sv_redirect.lines > 0)
		return; /* a counted redirect stays until its lines are used up */

	/* even an empty buffer is sent: the sender always gets a last packet */
	if (sv_redirect.target != RD_NONE && sv_redirect.flush && sv_redirect.buffer)
		RedirectFlush();

	sv_redirect.target = RD_NONE;
	sv_redirect.buffer = NULL;
	sv_redirect.buffersize = 0;
	sv_redirect.flush = NULL;
}

static void SV_FlushRedirect(netadr_t adr, rdtype_t target, char *buffer)
{
	if (svs.currentPlayer && svs.currentPlayer->fakeclient)
		return; /* a bot has nowhere to read it */

	switch (target)
	{
	case RD_PACKET:
		Netchan_OutOfBandPrint(NS_SERVER, adr, "print\n%s", buffer);
		break;
	case RD_CLIENT:
		if (!svs.currentPlayer)
			break;
		BF_WriteByte(&svs.currentPlayer->netchan.message, svc_print);
		BF_WriteByte(&svs.currentPlayer->netchan.message, PRINT_HIGH);
		BF_WriteString(&svs.currentPlayer->netchan.message, buffer);
		break;
	default:
	{
		const char *text = NET_AdrToString(adr);
		MsgDev(D_ERROR, "SV_FlushRedirect: %s: invalid destination\n", text ? text : "unknown");
		break;
	}
	}
}

/* --- "rcon <password> <command words>" ------------------------------------------ */

/* an empty "rcon_password" refuses everyone; exact, case included, and in a time
   that does not tell how much of a guess was right */
static qboolean Rcon_Validate(void)
{
	const char *password = rcon_password ? rcon_password->string : NULL;
	if (!password || !password[0])
		return false;

	const char *given = Cmd_Argv(1);
	const size_t lp = strlen(password), lg = strlen(given);
	const size_t n = lp > lg ? lp : lg;
	unsigned diff = (unsigned)(lp ^ lg);
	for (size_t i = 0; i < n; i++)
		diff |= (unsigned)((i < lp ? (byte)password[i] : 0) ^ (i < lg ? (byte)given[i] : 0));
	return diff == 0;
}

/* --- failure throttle ------------------------------------------------------------ */

static rcon_failures_t *FailureEntry(netadr_t from, qboolean create)
{
	rcon_failures_t *stalest = &s_failures[0];

	for (int i = 0; i < RCON_FAIL_SLOTS; i++)
	{
		rcon_failures_t *e = &s_failures[i];
		if (e->used && e->ip == from.ip4)
			return e;
		if (!e->used || (stalest->used && e->window < stalest->window))
			stalest = e;
	}
	if (!create)
		return NULL;
	memset(stalest, 0, sizeof(*stalest));
	stalest->used = true;
	stalest->ip = from.ip4;
	stalest->window = com.realtime;
	return stalest;
}

/* true while the address has used up its failures of the window */
static qboolean MustWait(netadr_t from)
{
	rcon_failures_t *e = FailureEntry(from, false);
	if (!e)
		return false;
	if (com.realtime - e->window >= RCON_FAIL_WINDOW || com.realtime < e->window)
	{
		e->used = false; /* the window is over: a fresh start */
		return false;
	}
	const int limit = Cvar_VariableInteger("sv_rcon_maxfailures");
	if (limit <= 0 || e->failures < limit)
		return false;
	if (!e->told)
	{
		const char *sender = NET_BaseAdrToString(from);
		Msg("Rcon: %i failed attempts from %s; its further attempts wait up to %.0f seconds (not a lock-out)\n", e->failures, sender ? sender : "unknown",
			RCON_FAIL_WINDOW - (com.realtime - e->window));
		e->told = true;
	}
	return true;
}

static void CountFailure(netadr_t from)
{
	if (from.type == NA_LOOPBACK)
		return;
	FailureEntry(from, true)->failures++;
}

void SV_ResetRconThrottle(void)
{
	memset(s_failures, 0, sizeof(s_failures));
}

/* words 2 on, each quoted and escaped, so that the sender's text stays arguments */
static void BuildCommandLine(char *line, size_t size)
{
	char word[RCON_WORD_SIZE];

	line[0] = '\0';
	for (int i = 2; i < Cmd_Argc(); i++)
	{
		Com_EscapeCommand(word, Cmd_Argv(i), sizeof(word));
		Q_strncat(line, "\"", size);
		Q_strncat(line, word, size);
		Q_strncat(line, "\" ", size);
	}
}

/* the words after the password as the console shows them: secrets masked, no control bytes */
static void BuildShownCommand(char *shown, size_t size)
{
	char joined[MAX_CMD_LINE];

	joined[0] = '\0';
	for (int i = 2; i < Cmd_Argc(); i++)
	{
		if (i > 2)
			Q_strncat(joined, " ", sizeof(joined));
		Q_strncat(joined, Cmd_Argv(i), sizeof(joined));
	}

	Cvar_CensorLine(joined, shown, size);
	for (char *c = shown; *c; c++)
		if ((byte)*c < ' ' || (byte)*c == 0x7f)
			*c = ' ';
}

void SV_RemoteCommand(netadr_t from, sizebuf_t *msg)
{
	char line[MAX_CMD_LINE], shown[MAX_CMD_LINE + 8];
	const char *sender = NET_AdrToString(from);

	(void)msg; /* the request was tokenized by the caller: its words are the arguments */

	if (from.type != NA_LOOPBACK && MustWait(from))
		return; /* dropped unanswered until the window ends */

	BuildShownCommand(shown, sizeof(shown));
	if (!Rcon_Validate())
	{
		/* answered directly: a standing redirect keeps its receiver and its text */
		CountFailure(from);
		if (SV_PeerLineAllowed()) /* spoofed senders must not flood the console either */
		{
			s_flushing = true;
			MsgDev(D_INFO, "Rcon from %s:\n%s\n", sender ? sender : "unknown", shown);
			MsgDev(D_ERROR, "Bad rcon_password.\n");
			s_flushing = false;
		}
		if (SV_ReplyAllowed(from))
		{
			Netchan_OutOfBandPrint(NS_SERVER, from, "print\n^1Error:^7 Bad rcon_password.\n"); /* as the redirect would have passed on the error line */
			Netchan_OutOfBandPrint(NS_SERVER, from, "print\n");
		}
		return;
	}

	MsgDev(D_INFO, "Rcon from %s:\n%s\n", sender ? sender : "unknown", shown);
	BuildCommandLine(line, sizeof(line));
	SV_BeginRedirect(from, RD_PACKET, s_outputbuf, sizeof(s_outputbuf), SV_FlushRedirect);
	if (!sv_redirect.lines)
		sv_redirect.lines = -1; /* no limit; a count left by "redirect" stays */
	Cmd_ExecuteString(line, src_command);
	SV_EndRedirect();
}
