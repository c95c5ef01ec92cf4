/*
 * cmd.cpp - the command buffer, line execution, commands, aliases and the
 * built-in commands. A line is removed from the buffer before it runs, so
 * text it inserts at the front runs next. The arguments of a line belong to
 * the Cmd_ExecuteString call that tokenized it and live in that call's own
 * record of cmd_lines, so a nested line never frees or overwrites them; an
 * abort out of nested lines empties the inner records at Cmd_ResetExecution.
 */
#include <math.h>
#include <string.h>

#include "cmd.h"
#include "gameinfo.h"
#include "com_parse.h"
#include "com_state.h"
#include "crtlib.h"
#include "pathlib.h"
#include "system.h"
#include "zone.h"
#include "cvar.h"

static byte cmd_text_buf[MAX_CMD_BUFFER];
static cmdbuf_t cmd_text;
static qboolean cmd_wait;
static int cbuf_depth; /* nested Cbuf_Execute calls (game library, handlers) */

cmd_source_t cmd_source;
qboolean cmd_stuffcmdsrun;

static uint64_t cmd_cond; /* one condition bit per nesting level, modulo 64 */
static int cmd_condlevel; /* leading ':' of the line being run */

#define MAX_EXEC_DEPTH 64 /* far above what MAX_CBUF_DEPTH lets scripts reach */

/*
 * A tokenized text takes at most one byte per byte read plus a terminator
 * per token, so the tokens of every line the buffer hands out fit text;
 * a longer text (a string from a packet, a handler's own) gets one pool
 * block for all its tokens.
 */
#define CMD_LINE_TEXT (MAX_CMD_LINE + MAX_CMD_TOKENS)

typedef struct
{
	int argc;
	char *argv[MAX_CMD_TOKENS]; /* into text or block */
	const char *args;           /* into the tokenized text itself */
	char *block;                /* host pool block of a longer text, or NULL */
	char text[CMD_LINE_TEXT];
} cmd_line_t;

/*
 * cmd_lines[d] holds the arguments tokenized while d Cmd_ExecuteString calls
 * run: [0] those of a caller that tokenized by itself (a client's string
 * command), [d] those of the d-th nested line. They are static, not on the C
 * stack, so that a Host_Error jumping out of nested lines leaves them where
 * Cmd_ResetExecution finds them.
 */
static cmd_line_t cmd_lines[MAX_EXEC_DEPTH + 1];
static cmd_line_t *cmd_line = &cmd_lines[0]; /* always cmd_lines[cmd_execdepth] */
static int cmd_execdepth;                    /* Cmd_ExecuteString calls running now */

/* what each running Cmd_ExecuteString hid from the line around it */
typedef struct
{
	cmd_source_t source;
	int condlevel;
} cmd_outer_t;

static cmd_outer_t cmd_outer[MAX_EXEC_DEPTH];

static cmd_t *cmd_functions;
static cmdalias_t *cmd_alias;
static int maxcmdnamelen;

/* an alias text with its secrets masked; a mask can be longer than the value it hides */
#define CMD_SHOWN_ALIAS (MAX_CMD_LINE * 2)

#define COND_BIT(level) ((uint64_t)1 << ((unsigned)(level)&63))

/* byte order of names, bytes unsigned: the order of both lists */
static int Cmd_NameOrder(const char *a, const char *b)
{
	return strcmp(a, b); /* strcmp compares as unsigned char */
}

/*
=============================================================================
command buffer
=============================================================================
*/
void Cbuf_Init(void)
{
	cmd_text.data = cmd_text_buf;
	cmd_text.maxsize = MAX_CMD_BUFFER;
	Cbuf_Clear();
}

void Cbuf_Clear(void)
{
	memset(cmd_text_buf, 0, sizeof(cmd_text_buf));
	cmd_text.cursize = 0;
	cbuf_depth = 0; /* an abort out of a nested run lands here through Host_Error */
}

/* a text that does not fit is dropped whole: half a script is worse than none */
static qboolean Cbuf_Fits(const char *text, const char *who, size_t *len)
{
	*len = text ? strlen(text) : 0;
	if (!cmd_text.data)
		Cbuf_Init();

	if ((size_t)cmd_text.cursize + *len >= (size_t)cmd_text.maxsize)
	{
		MsgDev(D_WARN, "%s: overflow\n", who);
		return false;
	}
	return true;
}

void Cbuf_AddText(const char *text)
{
	size_t len;

	if (!Cbuf_Fits(text, "Cbuf_AddText", &len) || !len)
		return;
	memcpy(cmd_text.data + cmd_text.cursize, text, len);
	cmd_text.cursize += (int)len;
}

void Cbuf_InsertText(const char *text)
{
	size_t len;

	if (!Cbuf_Fits(text, "Cbuf_InsertText", &len) || !len)
		return;
	memmove(cmd_text.data + len, cmd_text.data, cmd_text.cursize);
	memcpy(cmd_text.data, text, len);
	cmd_text.cursize += (int)len;
}

/* the bytes that can end a line or change how the next ones are read: LF, CR, '"', '/', ';' */
#define CBUF_STOP_MASK  ((1ull << '\n') | (1ull << '\r') | (1ull << '"') | (1ull << '/') | (1ull << ';'))
#define CBUF_IS_STOP(c) ((c) < 64 && ((CBUF_STOP_MASK >> (c)) & 1))

/*
 * Length of the first line of the buffer: it ends at CR or LF, and outside
 * quotes at ';'. *comment is where a "//" comment began, or -1. Inside
 * quotes \" and \\ are skipped so an escaped quote does not end the quotes.
 */
int Cbuf_ScanLine(const byte *text, int size, int *comment)
{
	int i = 0;

	*comment = -1;
	while (i < size)
	{
		byte c = text[i];

		if (!CBUF_IS_STOP(c))
		{
			i++; /* most bytes of a line: one test each */
			continue;
		}

		if (c == '"')
		{
			for (i++; i < size; i++)
			{
				c = text[i];
				if (c == '"' || c == '\r' || c == '\n')
					break;
				if (c == '\\' && i + 1 < size && (text[i + 1] == '"' || text[i + 1] == '\\'))
					i++;
			}
			if (i >= size || c != '"')
				return i; /* the quotes run to the end of the line */
			i++;
			continue;
		}

		if (c == '/')
		{
			if (i + 1 < size && text[i + 1] == '/' && (i == 0 || text[i - 1] <= ' '))
			{
				*comment = i;
				for (i += 2; i < size && text[i] != '\r' && text[i] != '\n'; i++)
					;
				return i;
			}
			i++;
			continue;
		}

		return i; /* ';', CR or LF */
	}
	return size;
}

void Cbuf_Execute(void)
{
	char line[MAX_CMD_LINE];
	int lines = 0;

	if (!cmd_text.data)
		Cbuf_Init();

	if (cbuf_depth >= MAX_CBUF_DEPTH)
	{
		MsgDev(D_WARN, "Cbuf_Execute: nested too deep, the buffer runs later\n");
		return;
	}
	cbuf_depth++;

	while (cmd_text.cursize)
	{
		int comment, len = Cbuf_ScanLine(cmd_text.data, cmd_text.cursize, &comment);

		if (len > MAX_CMD_LINE - 1)
		{
			MsgDev(D_WARN, "Console input buffer had an overlong line. Ignored.\n");
			line[0] = '\0';
		}
		else
		{
			int keep = comment >= 0 ? comment : len;

			memcpy(line, cmd_text.data, keep);
			line[keep] = '\0';
		}

		if (len >= cmd_text.cursize)
		{
			cmd_text.cursize = 0;
		}
		else
		{
			len++; /* the terminator goes with the line */
			cmd_text.cursize -= len;
			memmove(cmd_text.data, cmd_text.data + len, cmd_text.cursize);
		}

		/* text that keeps queueing itself (alias a a) must not hang the server */
		if (line[0] && ++lines > MAX_CBUF_LINES)
		{
			Msg("^3Warning:^7 Cbuf_Execute: more than %i lines in one run, the rest of the buffer is dropped\n", MAX_CBUF_LINES);
			Cbuf_Clear();
			break;
		}

		Cmd_ExecuteString(line, src_command);

		if (cmd_wait)
		{
			cmd_wait = false;
			break;
		}
	}

	if (cbuf_depth > 0)
		cbuf_depth--;
}

/*
=============================================================================
tokenizing and execution
=============================================================================
*/
static void Cmd_FreeArgs(void)
{
	if (cmd_line->block)
	{
		Mem_Free(cmd_line->block);
		cmd_line->block = NULL;
	}
	cmd_line->argc = 0;
	cmd_line->args = NULL;
}

void Cmd_TokenizeString(const char *text)
{
	cmd_line_t *line = cmd_line;
	char *out, *end;
	size_t room;

	Cmd_FreeArgs();
	if (!text)
		return;

	out = line->text;
	room = strlen(text) + MAX_CMD_TOKENS;
	if (room > sizeof(line->text))
		out = line->block = (char *)Mem_Alloc(com.mempool, room);
	else
		room = sizeof(line->text);
	end = out + room;

	while (line->argc < MAX_CMD_TOKENS) /* the words past the last kept one change nothing */
	{
		int size;

		while (*text && (byte)*text <= ' ' && *text != '\n' && *text != '\r')
			text++;

		if (*text == '\n' || *text == '\r' || !*text)
			return;

		if (line->argc == 1)
			line->args = text;

		/* room never runs short of a whole token, so only the token size limit
		   cuts one; the tokenizer skips the rest of a cut token */
		size = end - out < MAX_CMD_TOKEN ? (int)(end - out) : MAX_CMD_TOKEN;
		text = COM_ParseFile((char *)text, out, size);
		if (!text)
			return;

		line->argv[line->argc++] = out;
		while (*out)
			out++; /* tokens are short: walking one is cheaper than a call */
		out++;
	}
}

int Cmd_Argc(void)
{
	return cmd_line->argc;
}

const char *Cmd_Argv(int arg)
{
	if (arg < 0 || arg >= cmd_line->argc)
		return "";
	return cmd_line->argv[arg];
}

const char *Cmd_Args(void)
{
	return cmd_line->args;
}

static qboolean Cmd_IsNameChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/*
 * "$name" becomes the variable's text ("" for none and for CVAR_PROTECTED
 * ones), "$$" and "\$" a '$'. Quotes are not looked at. The character that
 * ends a name is copied as it is, so "$a$b" gives a's value and "$b".
 */
static void Cmd_ExpandVariables(const char *in, char *out, size_t size)
{
	size_t o = 0;

	while (*in && o < size - 1)
	{
		if ((in[0] == '$' || in[0] == '\\') && in[1] == '$')
		{
			out[o++] = '$';
			in += 2;
			continue;
		}

		if (in[0] == '$')
		{
			char name[MAX_CMD_LINE];
			size_t n = 0, vlen;
			const char *value;
			convar_t *var;

			for (in++; Cmd_IsNameChar(*in); in++)
			{
				if (n < sizeof(name) - 1)
					name[n++] = *in;
			}
			name[n] = '\0';

			var = (convar_t *)BaseCmd_Find(HM_CVAR, name);
			value = (var && !(var->flags & CVAR_PROTECTED) && var->string) ? var->string : "";

			vlen = strlen(value);
			if (vlen > size - 1 - o)
				vlen = size - 1 - o;
			memcpy(out + o, value, vlen);
			o += vlen;

			if (*in && o < size - 1)
				out[o++] = *in++;
			continue;
		}

		out[o++] = *in++;
	}
	out[o] = '\0';
}

/* a line with k leading colons runs only while condition bits 0 .. k-1 are set */
static const char *Cmd_CheckCondition(const char *text)
{
	int k = 0, i;

	while (text[k] == ':')
		k++;

	for (i = 0; i < k; i++)
	{
		if (!(cmd_cond & COND_BIT(i)))
			return NULL;
	}

	cmd_condlevel = k;
	return text + k;
}

static void Cmd_Dispatch(void)
{
	base_command_t *cmd, *alias, *var;

	BaseCmd_FindAll(cmd_line->argv[0], &cmd, &alias, &var);

	if (alias)
	{
		Cbuf_InsertText(((cmdalias_t *)alias)->value);
		return;
	}

	if (cmd && ((cmd_t *)cmd)->function)
	{
		((cmd_t *)cmd)->function();
		return;
	}

	Cvar_Command((convar_t *)var);
}

const char *Cmd_PrepareLine(const char *text, char *expanded, size_t size)
{
	if (!text || !Cvar_VariableInteger("cmd_scripting"))
		return text;

	Cmd_ExpandVariables(text, expanded, size);
	while (*expanded == ':')
		expanded++;
	return expanded;
}

void Cmd_ExecuteString(const char *text, cmd_source_t src)
{
	char expanded[MAX_CMD_LINE];
	cmd_outer_t *outer;

	if (cmd_execdepth >= MAX_EXEC_DEPTH)
	{
		MsgDev(D_WARN, "Cmd_ExecuteString: nested too deep, line dropped\n");
		return;
	}

	/* the caller's arguments (an outer handler still reading them) stay untouched */
	outer = &cmd_outer[cmd_execdepth++];
	outer->source = cmd_source;
	outer->condlevel = cmd_condlevel;
	cmd_line = &cmd_lines[cmd_execdepth];
	Cmd_FreeArgs(); /* empty already: each call and each reset leaves it so */
	cmd_condlevel = 0;
	cmd_source = src;

	if (text && Cvar_VariableInteger("cmd_scripting"))
	{
		Cmd_ExpandVariables(text, expanded, sizeof(expanded));
		text = Cmd_CheckCondition(expanded);
	}

	if (text)
	{
		Cmd_TokenizeString(text);
		if (cmd_line->argc)
			Cmd_Dispatch();
	}

	/* also after a dropped line: an outer handler reads its own level and source */
	Cmd_FreeArgs();
	cmd_line = &cmd_lines[--cmd_execdepth];
	cmd_source = outer->source;
	cmd_condlevel = outer->condlevel;
}

void Cmd_ResetExecution(void)
{
	if (!cmd_execdepth)
		return;

	while (cmd_execdepth > 0) /* the half-run lines; the caller's own arguments stay */
	{
		Cmd_FreeArgs();
		cmd_line = &cmd_lines[--cmd_execdepth];
	}
	cmd_source = cmd_outer[0].source;
	cmd_condlevel = cmd_outer[0].condlevel;
}

/* control bytes of a typed line become blanks: they reach the terminal and the log */
static void Cmd_BlankControlBytes(char *text)
{
	for (; *text; text++)
	{
		if ((byte)*text < ' ')
			*text = ' ';
	}
}

/* each typed line as ">line", secrets masked, so the console and the log show what ran */
void Cmd_EchoTypedText(const char *text)
{
	char line[MAX_CMD_LINE], shown[MAX_CMD_LINE + 8];

	while (text && *text)
	{
		const char *end = strchr(text, '\n');
		size_t len = end ? (size_t)(end - text) : strlen(text);

		if (len > sizeof(line) - 1)
			len = sizeof(line) - 1;
		memcpy(line, text, len);
		line[len] = '\0';
		Cvar_CensorLine(line, shown, sizeof(shown));
		Cmd_BlankControlBytes(shown); /* after the censor, which must split at CR as the executor does */
		Msg(">%s\n", shown);

		if (!end)
			break;
		text = end + 1;
	}
}

/*
=============================================================================
scripting commands
=============================================================================
*/
void Cmd_Wait_f(void)
{
	cmd_wait = true;
}

static void Cmd_SetCond(qboolean on)
{
	if (on)
		cmd_cond |= COND_BIT(cmd_condlevel);
	else
		cmd_cond &= ~COND_BIT(cmd_condlevel);
}

void Cmd_If_f(void)
{
	Cmd_SetCond(false);

	if (Cmd_Argc() == 1)
	{
		Msg("Usage: if <op1> [ <operator> <op2> ]\n");
		Msg(":<action1>\n");
		Msg(":<action2>\n");
		Msg("else\n");
		Msg(":<action3>\n");
		Msg("operands are string or float values\n");
		Msg("and substituted cvars like '$cl_lw'\n");
		Msg("operator is '='', '==', '>', '<', '>=', '<=' or '!='\n");
		return;
	}

	if (Cmd_Argc() == 2)
	{
		Cmd_SetCond(Q_atof(Cmd_Argv(1)) != 0.0f);
		return;
	}

	if (Cmd_Argc() == 4)
	{
		const char *op1 = Cmd_Argv(1), *op = Cmd_Argv(2), *op2 = Cmd_Argv(3);
		float a = Q_atof(op1), b = Q_atof(op2);

		if (!op[0])
			return;

		/* "0" and "0.0" are not equal: numbers count only when not zero */
		if (op[0] == '=' || op[1] == '=')
		{
			if (!strcmp(op1, op2) || (a == b && (a != 0.0f || b != 0.0f)))
				Cmd_SetCond(true);
		}

		if (op[0] == '!')
		{
			cmd_cond ^= COND_BIT(cmd_condlevel);
			return;
		}

		if (op[0] == '>' && a > b)
			Cmd_SetCond(true);
		if (op[0] == '<' && a < b)
			Cmd_SetCond(true);
	}
}

void Cmd_Else_f(void)
{
	cmd_cond ^= COND_BIT(cmd_condlevel);
}

/*
=============================================================================
commands
=============================================================================
*/
static void Cmd_AddCommandEx(const char *funcname, const char *name, xcommand_t function, const char *desc, int flags)
{
	cmd_t *cmd, **prev;
	int len;

	if (!name)
		return;

	if (BaseCmd_Find(HM_CVAR, name))
	{
		MsgDev(D_INFO, "%s: %s already defined as a var\n", funcname, name);
		return;
	}

	if (BaseCmd_Find(HM_CMD, name))
	{
		MsgDev(D_INFO, "%s: %s already defined\n", funcname, name);
		return;
	}

	len = (int)strlen(name);
	if (len > maxcmdnamelen)
		maxcmdnamelen = len;

	cmd = (cmd_t *)Mem_Alloc(com.mempool, sizeof(*cmd));
	cmd->name = copystring(name);
	cmd->desc = copystring(desc ? desc : "");
	cmd->function = function;
	cmd->flags = flags;

	for (prev = &cmd_functions; *prev && Cmd_NameOrder((*prev)->name, cmd->name) < 0; prev = &(*prev)->next)
		;
	cmd->next = *prev;
	*prev = cmd;

	BaseCmd_Insert(HM_CMD, cmd, cmd->name);
}

void Cmd_AddCommand(const char *name, xcommand_t function, const char *desc)
{
	Cmd_AddCommandEx("Cmd_AddCommand", name, function, desc, 0);
}

void Cmd_AddRestrictedCommand(const char *name, xcommand_t function, const char *desc)
{
	Cmd_AddCommandEx("Cmd_AddRestrictedCommand", name, function, desc, CMD_RESTRICTED);
}

void Cmd_AddGameCommand(const char *name, xcommand_t function)
{
	Cmd_AddCommandEx("Cmd_AddGameCommand", name, function, "game command", CMD_EXTDLL);
}

void Cmd_AddClientCommand(const char *name, xcommand_t function)
{
	Cmd_AddCommandEx("Cmd_AddClientCommand", name, function, "client command", CMD_CLIENTDLL);
}

static void Cmd_FreeCommand(cmd_t **link)
{
	cmd_t *cmd = *link;

	BaseCmd_Remove(HM_CMD, cmd->name);
	*link = cmd->next;
	Mem_Free(cmd->name);
	Mem_Free(cmd->desc);
	Mem_Free(cmd);
}

void Cmd_RemoveCommand(const char *name)
{
	cmd_t **link;

	if (!name)
		return;

	for (link = &cmd_functions; *link; link = &(*link)->next)
	{
		if (!strcmp((*link)->name, name))
		{
			Cmd_FreeCommand(link);
			return;
		}
	}
}

void Cmd_Unlink(int group)
{
	cmd_t **link;

	if (Cvar_VariableInteger("host_gameloaded") && (group & CMD_EXTDLL))
	{
		Msg("Can't unlink commands while game is loaded\n");
		return;
	}

	if (Cvar_VariableInteger("host_clientloaded") && (group & CMD_CLIENTDLL))
	{
		Msg("Can't unlink commands while client is loaded\n");
		return;
	}

	for (link = &cmd_functions; *link;)
	{
		if (!group || ((*link)->flags & group))
			Cmd_FreeCommand(link);
		else
			link = &(*link)->next;
	}
}

qboolean Cmd_Exists(const char *name)
{
	return name && BaseCmd_Find(HM_CMD, name) != NULL;
}

void Cmd_LookupCmds(void *buffer, void *ptr, void (*callback)(const char *name, const void *value, const void *buffer, void *ptr))
{
	cmd_t *cmd;
	cmdalias_t *alias;

	if (!callback)
		return;

	for (cmd = cmd_functions; cmd; cmd = cmd->next)
		callback(cmd->name, (const void *)cmd->function, buffer ? buffer : cmd->desc, ptr);

	for (alias = cmd_alias; alias; alias = alias->next)
		callback(alias->name, alias->value, buffer, ptr);
}

cmd_t *Cmd_GetFirstFunctionHandle(void)
{
	return cmd_functions;
}

cmd_t *Cmd_GetNextFunctionHandle(cmd_t *cmd)
{
	return cmd ? cmd->next : NULL;
}

const char *Cmd_GetName(cmd_t *cmd)
{
	return cmd ? cmd->name : NULL;
}

cmdalias_t *Cmd_AliasGetList(void)
{
	return cmd_alias;
}

void Cmd_Null_f(void)
{
}

void Cmd_ForwardToServer(void)
{
	/* a dedicated server has no server to forward to */
}

/*
=============================================================================
built-in commands
=============================================================================
*/
void Cmd_Echo_f(void)
{
	int i;

	for (i = 1; i < Cmd_Argc(); i++)
		Msg("%s ", Cmd_Argv(i));
	Sys_Print("\n");
}

static qboolean Cmd_IsPattern(const char *s)
{
	return strchr(s, '*') || strchr(s, '?');
}

/* shared filter of "cmdlist" and "cvarlist": pattern, prefix or nothing (case-sensitive) */
qboolean Cmd_ListFilterMatches(const char *name, const char *filter)
{
	if (!filter || !filter[0])
		return true;
	if (Cmd_IsPattern(filter))
		return matchpattern_with_separator(name, filter, false, NULL, false) ? true : false;
	return !strncmp(name, filter, strlen(filter));
}

void Cmd_ListFooter(const char *noun, int listed, int total, const char *filter, qboolean blankline)
{
	const char *plural = listed > 1 ? "s" : "";

	if (!filter || !filter[0])
	{
		Msg("\n%i %s%s\n", listed, noun, plural);
	}
	else
	{
		Msg("\n%i %s%s %s \"%s\"\n", listed, noun, plural, Cmd_IsPattern(filter) ? "matching" : "beginning with", filter);
		if (blankline)
			Msg("\n");
	}
	Msg("%i total %ss\n", total, noun);
}

void Cmd_List_f(void)
{
	const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : NULL;
	int listed = 0, total = 0;
	cmd_t *cmd;

	for (cmd = cmd_functions; cmd; cmd = cmd->next)
	{
		total++;
		if (cmd->name[0] == '@' || !Cmd_ListFilterMatches(cmd->name, filter))
			continue;
		Msg("%-*s %s\n", maxcmdnamelen, cmd->name, cmd->desc);
		listed++;
	}

	Cmd_ListFooter("command", listed, total, filter, false);
}

void Cmd_Apropos_f(void)
{
	char pattern[MAX_CMD_LINE + 2];
	const char *text = Cmd_Args();
	convar_t *var;
	cmd_t *cmd;
	cmdalias_t *alias;
	int count = 0;

	if (Cmd_Argc() < 2 || !text)
	{
		Msg("usage: apropos <string>\n");
		return;
	}

	if (Cmd_IsPattern(text))
		Q_strncpy(pattern, text, sizeof(pattern));
	else
		Q_snprintf(pattern, sizeof(pattern), "*%s*", text);

	for (var = Cvar_GetList(); var; var = var->next)
	{
		qboolean ext = (var->flags & CVAR_EXTDLL) ? true : false;
		const char *desc = ext ? "game cvar" : (var->description ? var->description : "user cvar");

		if (var->name[0] == '@')
			continue;
		if (!matchpattern_with_separator(var->name, pattern, true, NULL, false) && !matchpattern_with_separator(desc, pattern, true, NULL, false))
			continue;

		Msg("cvar ^3%s^7 is \"%s\" [\"%s\"] %s\n", var->name, Cvar_DisplayValue(var),
			ext ? "" : Cvar_DisplayDefault(var), desc);
		count++;
	}

	for (cmd = cmd_functions; cmd; cmd = cmd->next)
	{
		if (cmd->name[0] == '@')
			continue;
		if (!matchpattern_with_separator(cmd->name, pattern, true, NULL, false) && !matchpattern_with_separator(cmd->desc, pattern, true, NULL, false))
			continue;

		Msg("command ^2%s^7: %s\n", cmd->name, cmd->desc);
		count++;
	}

	for (alias = cmd_alias; alias; alias = alias->next)
	{
		char value[CMD_SHOWN_ALIAS];
		size_t len;

		/* matched as shown: a search must not tell what the mask hides */
		Cvar_CensorLine(alias->value, value, sizeof(value));
		len = strlen(value);

		/* a wildcard does not cross a line feed, so the text's own final one goes */
		if (len && value[len - 1] == '\n')
			value[len - 1] = '\0';

		if (!matchpattern_with_separator(alias->name, pattern, true, NULL, false) && !matchpattern_with_separator(value, pattern, true, "\n", false))
			continue;

		Msg("alias ^5%s^7: %s\n", alias->name, value);
		count++;
	}

	Msg("\n%i result%s\n\n", count, count > 1 ? "s" : "");
}

static qboolean Cmd_StartsGroup(const char *arg, char lead)
{
	return arg[0] == lead && arg[1] && !(arg[1] >= '0' && arg[1] <= '9');
}

void Cmd_StuffCmds_f(void)
{
	char build[MAX_CMD_LINE];
	size_t len = 0;
	int i = 0;

	if (Cmd_Argc() != 1)
	{
		Msg("Usage: stuffcmds : execute command line parameters\n");
		return;
	}

	if (cmd_stuffcmdsrun)
		return;
	cmd_stuffcmdsrun = true;

	build[0] = '\0';

	while (i < sys_argc)
	{
		const char *arg = sys_argv ? sys_argv[i] : NULL;
		size_t alen;

		i++;
		if (!arg || !Cmd_StartsGroup(arg, '+'))
			continue;

		alen = strlen(arg);
		if (len + alen - 1 >= MAX_CMD_LINE - 2) /* room for the line feed and the terminator */
			continue;

		Q_strncat(build, arg + 1, sizeof(build));
		len = strlen(build);

		for (; i < sys_argc; i++)
		{
			const char *word = sys_argv[i];
			qboolean quote;

			if (!word)
				continue;
			/* a censored word stood for an option or a command of the old game */
			if (Cmd_StartsGroup(word, '+') || Cmd_StartsGroup(word, '-') || Sys_IsCensoredArg(word))
				break;
			if (len + strlen(word) + 4 > MAX_CMD_LINE - 1)
				break; /* this word and the rest of the group are dropped */

			quote = strchr(word, ' ') ? true : false;
			Q_strncat(build, quote ? " \"" : " ", sizeof(build));
			Q_strncat(build, word, sizeof(build));
			if (quote)
				Q_strncat(build, "\"", sizeof(build));
			len = strlen(build);
		}

		Q_strncat(build, "\n", sizeof(build));
		len = strlen(build);
	}

	Cbuf_InsertText(build);
}

/*
=============================================================================
aliases
=============================================================================
*/
static cmdalias_t **Cmd_FindAliasLink(const char *name)
{
	cmdalias_t **link;

	for (link = &cmd_alias; *link; link = &(*link)->next)
	{
		if (!strcmp((*link)->name, name))
			return link;
	}
	return NULL;
}

void Cmd_Alias_f(void)
{
	char value[MAX_CMD_LINE];
	cmdalias_t *a, **link;
	const char *name;
	size_t len;
	int i, c = Cmd_Argc();

	if (c == 1)
	{
		Msg("Current alias commands:\n");
		for (a = cmd_alias; a; a = a->next)
		{
			char shown[CMD_SHOWN_ALIAS];

			Cvar_CensorLine(a->value, shown, sizeof(shown));
			Msg("^2%s^7 : ^3%s^7\n", a->name, shown);
		}
		return;
	}

	name = Cmd_Argv(1);
	if (strlen(name) >= MAX_ALIAS_NAME)
	{
		Msg("Alias name is too long\n");
		return;
	}

	link = Cmd_FindAliasLink(name);
	if (link)
	{
		a = *link;
		Mem_Free(a->value);
		a->value = NULL;
	}
	else
	{
		a = (cmdalias_t *)Mem_Alloc(com.mempool, sizeof(*a));
		Q_strncpy(a->name, name, sizeof(a->name));

		for (link = &cmd_alias; *link && Cmd_NameOrder((*link)->name, a->name) < 0; link = &(*link)->next)
			;
		a->next = *link;
		*link = a;

		BaseCmd_Insert(HM_CMDALIAS, a, a->name);
	}

	value[0] = '\0';
	for (i = 2; i < c; i++)
	{
		Q_strncat(value, Cmd_Argv(i), sizeof(value));
		if (i != c - 1)
			Q_strncat(value, " ", sizeof(value));
	}
	Q_strncat(value, "\n", sizeof(value));

	/* a text that filled the buffer still ends with a line feed */
	len = strlen(value);
	if (value[len - 1] != '\n')
		value[len - 1] = '\n';

	a->value = copystring(value);
}

void Cmd_UnAlias_f(void)
{
	int i;

	if (Cmd_Argc() == 1)
	{
		Msg("Usage: unalias alias1 [alias2 ...]\n");
		return;
	}

	for (i = 1; i < Cmd_Argc(); i++)
	{
		cmdalias_t **link = Cmd_FindAliasLink(Cmd_Argv(i));
		cmdalias_t *a;

		if (!link)
		{
			Msg("unalias: %s alias not found\n", Cmd_Argv(i));
			continue;
		}

		a = *link;
		BaseCmd_Remove(HM_CMDALIAS, a->name);
		*link = a->next;
		Mem_Free(a->value);
		Mem_Free(a);
	}
}

/*
=============================================================================
start-up and shutdown
=============================================================================
*/
void Cmd_Init(void)
{
	int i;

	cmd_functions = NULL;
	cmd_alias = NULL;
	/* a change of game leaves the old instance's lines behind, their blocks in its freed pool */
	for (i = 0; i <= MAX_EXEC_DEPTH; i++)
	{
		cmd_lines[i].argc = 0;
		cmd_lines[i].args = NULL;
		cmd_lines[i].block = NULL;
	}
	cmd_execdepth = 0;
	cmd_line = &cmd_lines[0];
	cmd_cond = 0;
	cmd_condlevel = 0;
	cmd_wait = false;
	maxcmdnamelen = 0;

	Cbuf_Init();

	Cmd_AddCommand("echo", Cmd_Echo_f, "print a message to the console (useful in scripts)");
	Cmd_AddCommand("wait", Cmd_Wait_f, "make script execution wait until next rendered frame");
	Cmd_AddCommand("cmdlist", Cmd_List_f, "display all console commands beginning with the specified prefix or matching the specified wildcard pattern");
	Cmd_AddCommand("apropos", Cmd_Apropos_f, "lists all console variables/commands/aliases containing the specified string in the name or description");
	Cmd_AddRestrictedCommand("stuffcmds", Cmd_StuffCmds_f, va("execute commandline parameters (must be present in %s.rc script)", SI.ModuleName));
	Cmd_AddCommand("cmd", Cmd_ForwardToServer, "send a console commandline to the server");
	Cmd_AddCommand("alias", Cmd_Alias_f, "create a script function, without arguments show the list of all aliases");
	Cmd_AddCommand("unalias", Cmd_UnAlias_f, "remove a script function");
	Cmd_AddCommand("if", Cmd_If_f, "compare and set condition bits");
	Cmd_AddCommand("else", Cmd_Else_f, "invert condition bit");
}

void Cmd_Shutdown(void)
{
	Cmd_FreeArgs();
}
