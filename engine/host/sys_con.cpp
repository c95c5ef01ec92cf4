/*
 * sys_con.cpp - the server console in plain line mode: lines read from
 * standard input without waiting, handed to the frame loop whole. Standard
 * output already carries every printed line (Sys_PrintLog), so the console
 * copy of a text has nowhere else to go. End of input only stops reading.
 * Input is read once per frame (Wcon_ReadInput) and handed out whole.
 */
#include "sys_con.h"
#include "platform.h"

#include <string.h>

#define CON_INPUT_SIZE 4096 /* pending bytes; a longer line is cut and handed on */

static struct
{
	qboolean active;   /* created and accepting input */
	qboolean disabled; /* input refused after a fatal error */
	char     pending[CON_INPUT_SIZE]; /* bytes read but not yet handed out */
	size_t   numpending;
	qboolean eof;
	char     lines[CON_INPUT_SIZE + 2]; /* the text Wcon_Input returned last */
} s_wcon;

void Wcon_Init(void)
{
	memset(&s_wcon, 0, sizeof(s_wcon));
}

void Wcon_CreateConsole(void)
{
	s_wcon.active = true;
}

void Wcon_DestroyConsole(void)
{
	s_wcon.active = false;
}

void Wcon_Print(const char *pMsg)
{
	(void)pMsg;
}

void Wcon_ShowConsole(qboolean show)
{
	(void)show;
}

void Wcon_DisableInput(void)
{
	s_wcon.disabled = true;
}

/* Standard output is the output pane: on a terminal the screen is emptied;
   redirected output (a pipe, a file, the engine log) keeps every line. */
void Wcon_Clear(void)
{
	if (s_wcon.active)
		Platform_ClearScreen();
}

/* Moves every complete line (or a full buffer, or the rest at end of input)
   from pending to lines; returns false when there is nothing to hand out. */
static qboolean TakeLines(void)
{
	size_t take = 0;

	for (size_t i = s_wcon.numpending; i > 0; i--)
	{
		if (s_wcon.pending[i - 1] == '\n')
		{
			take = i;
			break;
		}
	}
	if (!take && (s_wcon.eof || s_wcon.numpending == sizeof(s_wcon.pending)))
		take = s_wcon.numpending;
	if (!take)
		return false;

	memcpy(s_wcon.lines, s_wcon.pending, take);
	memmove(s_wcon.pending, s_wcon.pending + take, s_wcon.numpending - take);
	s_wcon.numpending -= take;

	if (s_wcon.lines[take - 1] != '\n')
		s_wcon.lines[take++] = '\n';
	s_wcon.lines[take] = '\0';
	return true;
}

/*
 * Reads standard input once, like the message pump of a window: a stream
 * that never pauses (a fast pipe) then hands the frame at most one buffer
 * of lines, and the frame goes on to the server and the quit signals.
 */
void Wcon_ReadInput(void)
{
	if (!s_wcon.active || s_wcon.disabled || s_wcon.eof || s_wcon.numpending == sizeof(s_wcon.pending))
		return;

	char *at = s_wcon.pending + s_wcon.numpending;
	int got = Platform_ReadInput(at, sizeof(s_wcon.pending) - s_wcon.numpending);
	if (got < 0)
	{
		s_wcon.eof = true;
		return;
	}
	/* a NUL would end the line early and hide whatever follows it */
	size_t kept = 0;
	for (int i = 0; i < got; i++)
		if (at[i])
			at[kept++] = at[i];
	s_wcon.numpending += kept;
}

char *Wcon_Input(void)
{
	if (!s_wcon.active || s_wcon.disabled)
		return NULL;
	return TakeLines() ? s_wcon.lines : NULL;
}
