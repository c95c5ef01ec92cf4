/*
 * cmd.h - command buffer, commands and aliases.
 *
 * All console text runs through one 32 KB buffer (cmd_text): it is cut into
 * lines at ';', CR and LF outside quotes, each line is expanded ("$" and ':'
 * prefixes, only while "cmd_scripting" is on), tokenized into at most 80
 * arguments and dispatched to an alias, a command or a variable, in that
 * order. Commands (cmd_functions) and aliases (cmd_alias) are kept sorted by
 * name (byte order) and are also in the name table (base_cmd.h); their
 * records and texts live in the host pool.
 *
 * The arguments of the line being run stay valid until the next line runs;
 * a handler that runs console text itself gets its own arguments back when
 * that text is done.
 */
#ifndef CMD_H
#define CMD_H

#include "orvond_types.h"
#include "base_cmd.h"
#include "orvo_limits.h"

typedef enum
{
	src_client = 0, /* a client's string command */
	src_command,    /* the server's own console, scripts and the game library */
	src_server
} cmd_source_t;

/* command flags */
#define CMD_EXTDLL     (1 << 0) /* registered by the game library */
#define CMD_CLIENTDLL  (1 << 1) /* registered by a client library */
#define CMD_RESTRICTED (1 << 2) /* not for untrusted text */

typedef void (*xcommand_t)(void);

typedef struct cmd_s
{
	char *name;
	struct cmd_s *next;
	xcommand_t function;
	char *desc;
	int flags;
} cmd_t;

typedef struct cmdalias_s
{
	struct cmdalias_s *next;
	char name[MAX_ALIAS_NAME];
	char *value; /* always ends with a line feed */
} cmdalias_t;

typedef struct cmdbuf_s
{
	byte *data;
	int cursize; /* bytes in use, never terminated; always below maxsize */
	int maxsize;
} cmdbuf_t;

extern cmd_source_t cmd_source;

/* "stuffcmds" has run the command line's "+" arguments in this host instance */
extern qboolean cmd_stuffcmdsrun;

/* command buffer */
void Cbuf_Init(void);
void Cbuf_Clear(void);
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_Execute(void);

/*
 * Length of the first line of text: it ends at CR or LF, and outside quotes
 * at ';'. *comment is where a "//" comment began, or -1.
 */
int Cbuf_ScanLine(const byte *text, int size, int *comment);

/* one line */
void Cmd_ExecuteString(const char *text, cmd_source_t src);
/* at the host's abort point: the lines a jump left half-run give back the
   outermost arguments, source and condition level, and their copies are freed */
void Cmd_ResetExecution(void);
/* the text the executor tokenizes: with "cmd_scripting" on, "$" expanded into
   expanded (MAX_CMD_LINE bytes) and the ':' prefixes skipped */
const char *Cmd_PrepareLine(const char *text, char *expanded, size_t size);
/* prints each line of typed text as ">line" with CVAR_PROTECTED values masked */
void Cmd_EchoTypedText(const char *text);
void Cmd_TokenizeString(const char *text);
int Cmd_Argc(void);
const char *Cmd_Argv(int arg);
const char *Cmd_Args(void);

/* registration */
void Cmd_Init(void);
void Cmd_Shutdown(void);
void Cmd_AddCommand(const char *name, xcommand_t function, const char *desc);
void Cmd_AddRestrictedCommand(const char *name, xcommand_t function, const char *desc);
void Cmd_AddGameCommand(const char *name, xcommand_t function);
void Cmd_AddClientCommand(const char *name, xcommand_t function);
void Cmd_RemoveCommand(const char *name);
void Cmd_Unlink(int group);
qboolean Cmd_Exists(const char *name);
void Cmd_LookupCmds(void *buffer, void *ptr, void (*callback)(const char *name, const void *value, const void *buffer, void *ptr));
cmd_t *Cmd_GetFirstFunctionHandle(void);
cmd_t *Cmd_GetNextFunctionHandle(cmd_t *cmd);
const char *Cmd_GetName(cmd_t *cmd);
cmdalias_t *Cmd_AliasGetList(void);
/* the filter of the list commands: '*'/'?' pattern, else prefix; case-sensitive */
qboolean Cmd_ListFilterMatches(const char *name, const char *filter);
/* "\n<n> <noun>s [matching|beginning with "<filter>"]" and "<total> total <noun>s" */
void Cmd_ListFooter(const char *noun, int listed, int total, const char *filter, qboolean blankline);

/* handlers */
void Cmd_Null_f(void);
void Cmd_Echo_f(void);
void Cmd_Wait_f(void);
void Cmd_If_f(void);
void Cmd_Else_f(void);
void Cmd_List_f(void);
void Cmd_Apropos_f(void);
void Cmd_StuffCmds_f(void);
void Cmd_ForwardToServer(void);
void Cmd_Alias_f(void);
void Cmd_UnAlias_f(void);

#endif
