/*
 * sys_con.cpp - the server console. On a terminal (stdin and stdout both) it
 * is a line editor in raw mode: output scrolls above an input line that is
 * redrawn after every complete printed line, with history and completion.
 * Otherwise lines are read from standard input as they come. Either way
 * typed lines reach the frame loop whole through Wcon_Input; end of input
 * only stops reading. The terminal's mode is put back by Wcon_DestroyConsole
 * and, on any other exit, by the platform's exit handler.
 */
#include "sys_con.h"
#include "con_complete.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "platform.h"
#include "system.h"

#include <stdio.h>
#include <string.h>

#define CON_INPUT_SIZE 4096         /* pending bytes; a longer line is cut and handed on */
#define CON_LINE_SIZE  MAX_CMD_LINE /* the input line holds at most 1023 characters */
#define CON_HISTORY    64
#define CON_PROMPT     "> "

typedef enum
{
	ESC_NONE,  /* plain bytes */
	ESC_START, /* after ESC */
	ESC_CSI,   /* after ESC [ : parameters up to the final byte */
	ESC_SS3    /* after ESC O : one final byte */
} escstate_t;

static struct
{
	qboolean active;              /* created and accepting input */
	qboolean disabled;            /* input refused after a fatal error */
	qboolean terminal;            /* the line editor runs; the terminal is in raw mode */
	char pending[CON_INPUT_SIZE]; /* bytes read but not yet handed out */
	size_t numpending;
	qboolean eof;
	char lines[CON_INPUT_SIZE + 2]; /* the text Wcon_Input returned last */

	/* the line editor */
	char line[CON_LINE_SIZE];
	int len, cursor;
	char history[CON_HISTORY][CON_LINE_SIZE];
	int nextHistoryLine; /* lines ever entered; the next goes to this slot mod 64 */
	int historyLine;     /* browsing position; nextHistoryLine is the line being typed */
	escstate_t esc;
	char escparam;    /* the first parameter digit of ESC [ n ~ */
	qboolean shown;   /* the input line stands on the screen's last line */
	qboolean midline; /* printed output ended without a newline */
} s_wcon;

void Wcon_Init(void)
{
	memset(&s_wcon, 0, sizeof(s_wcon));
}

/* --- the input line on the screen ---------------------------------------------- */

static void Out(const char *text)
{
	fputs(text, stdout);
}

/* Draws the prompt and the part of the line around the caret that fits. */
static void DrawInput(void)
{
	char seq[32];
	int width = Platform_TerminalWidth() - (int)sizeof(CON_PROMPT);
	int start = 0;

	if (width < 8)
		width = 8;
	if (s_wcon.cursor >= width)
		start = s_wcon.cursor - width + 1;
	int shown = s_wcon.len - start;
	if (shown > width)
		shown = width;

	Out("\r\033[K" CON_PROMPT);
	fwrite(s_wcon.line + start, 1, (size_t)shown, stdout);
	Q_snprintf(seq, sizeof(seq), "\r\033[%dC", (int)(sizeof(CON_PROMPT) - 1) + s_wcon.cursor - start);
	Out(seq);
	fflush(stdout);
	s_wcon.shown = true;
}

static void Redraw(void)
{
	if (s_wcon.terminal && !s_wcon.disabled && !s_wcon.midline)
		DrawInput();
}

void Wcon_HideInput(void)
{
	if (!s_wcon.shown)
		return;
	Out("\r\033[K");
	fflush(stdout);
	s_wcon.shown = false;
}

static void SetLine(const char *text)
{
	Q_strncpy(s_wcon.line, text, sizeof(s_wcon.line));
	s_wcon.len = s_wcon.cursor = (int)strlen(s_wcon.line);
}

/* --- window operations --------------------------------------------------------- */

void Wcon_CreateConsole(void)
{
	if (Sys_CheckParm("-nowcon"))
		return; /* no console: nothing is read, output reaches stdout and the log only */

	s_wcon.active = true;
	s_wcon.terminal = Platform_IsInteractive() && Platform_SetTerminalRaw();
	Redraw();
}

void Wcon_DestroyConsole(void)
{
	if (s_wcon.terminal)
	{
		Wcon_HideInput();
		Platform_RestoreTerminal();
		s_wcon.terminal = false;
	}
	s_wcon.active = false;
}

void Wcon_Print(const char *pMsg)
{
	size_t len = pMsg ? strlen(pMsg) : 0;

	if (!s_wcon.terminal || !len)
		return;
	/* the input line comes back only below a complete line of output */
	s_wcon.midline = pMsg[len - 1] != '\n';
	Redraw();
}

void Wcon_ShowConsole(qboolean show)
{
	(void)show;
}

void Wcon_DisableInput(void)
{
	Wcon_HideInput();
	s_wcon.disabled = true;
}

/* Standard output is the output pane: on a terminal the screen is emptied;
   redirected output (a pipe, a file, the engine log) keeps every line. */
void Wcon_Clear(void)
{
	if (!s_wcon.active)
		return;
	Wcon_HideInput();
	Platform_ClearScreen();
	s_wcon.midline = false;
	Redraw();
}

/* --- the line editor ----------------------------------------------------------- */

/* Queues a finished line for the frame loop; false when it has no room. */
static qboolean QueueLine(const char *text, size_t len)
{
	if (s_wcon.numpending + len + 1 > sizeof(s_wcon.pending))
		return false;
	memcpy(s_wcon.pending + s_wcon.numpending, text, len);
	s_wcon.numpending += len;
	s_wcon.pending[s_wcon.numpending++] = '\n';
	return true;
}

static void Submit(void)
{
	if (!QueueLine(s_wcon.line, (size_t)s_wcon.len))
	{
		Out("\a"); /* the frame loop has not taken the earlier lines yet */
		fflush(stdout);
		return;
	}
	if (s_wcon.len)
	{
		Q_strncpy(s_wcon.history[s_wcon.nextHistoryLine % CON_HISTORY], s_wcon.line, CON_LINE_SIZE);
		s_wcon.nextHistoryLine++;
	}
	s_wcon.historyLine = s_wcon.nextHistoryLine;
	/* the host echoes the line with its secrets masked: the raw text goes */
	SetLine("");
	Wcon_HideInput();
}

static void HistoryUp(void)
{
	if (s_wcon.nextHistoryLine - s_wcon.historyLine < CON_HISTORY && s_wcon.historyLine > 0)
	{
		s_wcon.historyLine--;
		SetLine(s_wcon.history[s_wcon.historyLine % CON_HISTORY]);
	}
}

static void HistoryDown(void)
{
	if (s_wcon.historyLine == s_wcon.nextHistoryLine)
		return;
	s_wcon.historyLine++;
	/* past the newest entry is the empty line, not the slot's oldest entry */
	SetLine(s_wcon.historyLine == s_wcon.nextHistoryLine ? "" : s_wcon.history[s_wcon.historyLine % CON_HISTORY]);
}

static void Complete(void)
{
	char text[CON_LINE_SIZE];

	Q_strncpy(text, s_wcon.line, sizeof(text));
	Cmd_AutoComplete(text);
	SetLine(text);
}

static void InsertChar(char c)
{
	if (s_wcon.len >= CON_LINE_SIZE - 1)
	{
		Out("\a"); /* the line is full: the character is refused */
		return;
	}
	memmove(s_wcon.line + s_wcon.cursor + 1, s_wcon.line + s_wcon.cursor, (size_t)(s_wcon.len - s_wcon.cursor + 1));
	s_wcon.line[s_wcon.cursor++] = c;
	s_wcon.len++;
}

static void Backspace(void)
{
	if (!s_wcon.cursor)
		return;
	memmove(s_wcon.line + s_wcon.cursor - 1, s_wcon.line + s_wcon.cursor, (size_t)(s_wcon.len - s_wcon.cursor + 1));
	s_wcon.cursor--;
	s_wcon.len--;
}

/* the final byte of an escape sequence: arrows, Home and End */
static void EscapeKey(char final)
{
	switch (final)
	{
	case 'A': HistoryUp(); break;
	case 'B': HistoryDown(); break;
	case 'C':
		if (s_wcon.cursor < s_wcon.len)
			s_wcon.cursor++;
		break;
	case 'D':
		if (s_wcon.cursor > 0)
			s_wcon.cursor--;
		break;
	case 'H': s_wcon.cursor = 0; break;
	case 'F': s_wcon.cursor = s_wcon.len; break;
	case '~': /* ESC [ 1 ~ and 7 ~ are Home, 4 ~ and 8 ~ End */
		if (s_wcon.escparam == '1' || s_wcon.escparam == '7')
			s_wcon.cursor = 0;
		else if (s_wcon.escparam == '4' || s_wcon.escparam == '8')
			s_wcon.cursor = s_wcon.len;
		break;
	default: break;
	}
}

static void EditorByte(unsigned char c)
{
	switch (s_wcon.esc)
	{
	case ESC_START:
		s_wcon.esc = c == '[' ? ESC_CSI : c == 'O' ? ESC_SS3
												   : ESC_NONE;
		s_wcon.escparam = 0;
		return;
	case ESC_CSI:
		if (c >= 0x40 && c <= 0x7e)
		{
			s_wcon.esc = ESC_NONE;
			EscapeKey((char)c);
		}
		else if (!s_wcon.escparam && c >= '0' && c <= '9')
			s_wcon.escparam = (char)c;
		return;
	case ESC_SS3:
		s_wcon.esc = ESC_NONE;
		EscapeKey((char)c);
		return;
	case ESC_NONE:
		break;
	}

	if (c == 27)
		s_wcon.esc = ESC_START;
	else if (c == '\n' || c == '\r')
		Submit();
	else if (c == '\t')
		Complete(); /* one byte per key press: completes once */
	else if (c == 127 || c == 8)
		Backspace();
	else if (c >= 32)
		InsertChar((char)c); /* '&' and '(' are characters like any other */
							 /* other control keys do nothing */
}

static void ReadTerminal(void)
{
	char buf[256];
	int got = Platform_ReadInput(buf, sizeof(buf));

	if (got < 0)
	{
		s_wcon.eof = true;
		return;
	}
	if (!got)
		return;
	for (int i = 0; i < got && !s_wcon.disabled; i++)
		EditorByte((unsigned char)buf[i]);
	if (!s_wcon.disabled && !s_wcon.midline)
		DrawInput();
	fflush(stdout);
}

/* --- plain line reading -------------------------------------------------------- */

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

	if (s_wcon.terminal)
	{
		ReadTerminal();
		return;
	}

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
