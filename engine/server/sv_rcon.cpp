/*
 * sv_rcon.cpp - the remote console: "rcon" requests checked against
 * "rcon_password" and run with the rights of the server's own console, and
 * the print redirect (sv_redirect) that returns their output to the sender. The
 * password is never printed, and the sender's words reach the executor only
 * as quoted, escaped arguments. Bans and "sv_lan" come with the full
 * connectionless intake, which will call SV_RemoteCommand the same way.
 */
#include "server.h"
#include "cmd.h"
#include "con_utils.h"
#include "crtlib.h"
#include "cvar.h"
#include "netchan.h"
#include "network.h"
#include "system.h"

#include <string.h>

#define RCON_BUFFER_SIZE 2048 /* text of one answer packet, terminator included */
#define RCON_WORD_SIZE   256  /* one escaped word */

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
	switch (target)
	{
	case RD_PACKET:
		Netchan_OutOfBandPrint(NS_SERVER, adr, "print\n%s", buffer);
		break;
	case RD_CLIENT:
		break; /* no client slots yet, so no current player to print to */
	default:
	{
		const char *text = NET_AdrToString(adr);
		MsgDev(D_ERROR, "SV_FlushRedirect: %s: invalid destination\n", text ? text : "unknown");
		break;
	}
	}
}

/* --- "rcon <password> <command words>" ------------------------------------------ */

/* an empty "rcon_password" refuses everyone; the compare is exact, case included */
static qboolean Rcon_Validate(void)
{
	const char *password = rcon_password ? rcon_password->string : NULL;

	return password && password[0] && !strcmp(Cmd_Argv(1), password);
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

	BuildCommandLine(line, sizeof(line));
	BuildShownCommand(shown, sizeof(shown));
	MsgDev(D_INFO, "Rcon from %s:\n%s\n", sender ? sender : "unknown", shown);

	SV_BeginRedirect(from, RD_PACKET, s_outputbuf, sizeof(s_outputbuf), SV_FlushRedirect);
	if (!sv_redirect.lines)
		sv_redirect.lines = -1; /* no limit; a count left by "redirect" stays */

	if (Rcon_Validate())
		Cmd_ExecuteString(line, src_command);
	else
		MsgDev(D_ERROR, "Bad rcon_password.\n");

	SV_EndRedirect();
}
