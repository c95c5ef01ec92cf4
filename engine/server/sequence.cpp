/*
 * sequence.cpp - the sequence-script parser and the store of entries and
 * sentence groups it fills (sv_sequence.h). Scripts are outside input: the
 * text is copied and terminated, the cursor never passes the terminator, and
 * every error is printed with its line and the parse goes on.
 */
#include "sv_sequence.h"

#include "com_state.h"
#include "crtlib.h"
#include "filesystem.h"
#include "orvo_limits.h"
#include "random.h"
#include "system.h"
#include "zone.h"

// Turns script text into linked records that are later found by name, by random pick or by index.
// Sequence_ParseBuffer strips the comments from its own copy, resets two default records and
// dispatches on the symbol that leads a line; the block and line parsers share one cursor and
// answer with the next leading symbol. Style passes from the file-scope defaults to the
// block-scope defaults and, in a flatten pass after the text is read, into the commands.
// Sequence_Init belongs before the first Sequence_OnLevelLoad, because sentence numbering relies
// on the global sentences coming first. A purge frees records, so pointers got from the lookups do
// not outlive it.
#define SEQUENCE_NAME_SIZE     256  /* names: entries, commands, modifiers */
// As with the other sizes here, the terminating NUL is counted: a value keeps at most 1023
// characters.
#define SEQUENCE_VALUE_SIZE    1024 /* name/value and quoted values */
#define SEQUENCE_TOKEN_SIZE    64   /* sentence names */
#define SEQUENCE_SENTENCE_SIZE 1024 /* sentence texts */

// Ties a written name and its kind to an enum value. The kind matters because '#' names and '$'
// names are looked up separately, which lets the parser tell an unknown name from one used after
// the wrong symbol.
typedef struct sequenceCommandMapping_
{
	sequenceCommandEnum_e commandEnum;
	const char *commandName;
	sequenceCommandType_e commandType;
} sequenceCommandMapping_s;

// Searched from top to bottom with the enum stored in the row, so the order of rows need not
// follow the order of the enum.
static const sequenceCommandMapping_s g_sequenceCommandMappingTable[] = {
	{ SEQUENCE_COMMAND_PAUSE, "pause", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_TEXT, "text", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_SOUND, "sound", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_FIRETARGETS, "firetargets", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_KILLTARGETS, "killtargets", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_GOSUB, "gosub", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_SENTENCE, "sentence", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_REPEAT, "repeat", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_SETDEFAULTS, "setdefaults", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_MODIFIER, "modifier", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_POSTMODIFIER, "postmodifier", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_COMMAND_NOOP, "noop", SEQUENCE_TYPE_COMMAND },
	{ SEQUENCE_MODIFIER_EFFECT, "effect", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_POSITION, "position", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_COLOR, "color", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_COLOR2, "color2", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_FADEIN, "fadein", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_FADEOUT, "fadeout", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_HOLDTIME, "holdtime", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_FXTIME, "fxtime", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_SPEAKER, "speaker", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_LISTENER, "listener", SEQUENCE_TYPE_MODIFIER },
	{ SEQUENCE_MODIFIER_TEXTCHANNEL, "channel", SEQUENCE_TYPE_MODIFIER },
};

// Head of the entry list. Sequence_ParseEntry puts new entries in front, which decides who wins
// when two share a name.
sequenceEntry_s *g_sequenceList;
sentenceGroupEntry_s *g_sentenceGroupList;
// Next sentence index as well as a count of the stored sentences: it goes up for global ones too,
// and down by one for each sentence a purge frees.
unsigned int g_nonGlobalSentences;

// Collects the values of '$' items; each entry takes a copy when it opens, so an item affects the
// entries that start after it.
static sequenceCommandLine_s g_fileScopeDefaults;
// During the parse this is the model for new command lines; during flattening it is reused as the
// running style that the commands receive.
static sequenceCommandLine_s g_blockScopeDefaults;

/* parse state of the script being read; g_scan always points into the terminated copy */
static const char *g_scan;
static const char *g_lineScan;
static int g_lineNum;
static char g_sequenceParseFileName[256];
static qboolean g_sequenceParseFileIsGlobal;

/* --- texts and records ------------------------------------------------------ */

static void Sequence_FreeText(const char **text)
{
	// The cast drops const because the records own these texts. Clearing the pointer afterwards
	// makes a second call on the same field harmless.
	if (*text)
		Mem_Free((void *)*text);
	*text = NULL;
}

/* a NULL source clears the field */
static void Sequence_SetText(const char **text, const char *value)
{
	// The old text goes first, so value must not be the text this field already holds: it would be
	// read after being freed.
	Sequence_FreeText(text);
	if (value)
		*text = copystring(value);
}

/* the texts of a record are char * towards the game library; these take any of them */
#define SEQ_TEXT(field) ((const char **)&(field))

// Releases each text a command line owns and leaves the fields NULL; the record itself stays
// allocated. A new text field in the record has to be added here too, or it leaks on purge and on
// reset.
static void Sequence_FreeCommandTexts(sequenceCommandLine_s *cmd)
{
	Sequence_FreeText(&cmd->clientMessage.pName);
	Sequence_FreeText(&cmd->clientMessage.pMessage);
	Sequence_FreeText(SEQ_TEXT(cmd->speakerName));
	Sequence_FreeText(SEQ_TEXT(cmd->listenerName));
	Sequence_FreeText(SEQ_TEXT(cmd->soundFileName));
	Sequence_FreeText(SEQ_TEXT(cmd->sentenceName));
	Sequence_FreeText(SEQ_TEXT(cmd->fireTargetNames));
	Sequence_FreeText(SEQ_TEXT(cmd->killTargetNames));
}

/* the built-in text defaults; the record's texts are freed */
static void Sequence_ResetDefaults(sequenceCommandLine_s *dest)
{
	// Must come before the memset, which would otherwise wipe the only pointers to these texts.
	// The record therefore has to be zeroed or properly filled on entry; the two static records
	// start out zeroed.
	Sequence_FreeCommandTexts(dest);
	// Also clears the modifier bits, the delay, the repeat count and the link to the next line.
	memset(dest, 0, sizeof(*dest));
	client_textmessage_t *msg = &dest->clientMessage;
	msg->r1 = msg->g1 = msg->b1 = msg->a1 = 255;
	msg->r2 = msg->g2 = msg->b2 = msg->a2 = 255;
	msg->x = 0.5f;
	msg->y = 0.5f;
	msg->fadein = 0.2f;
	msg->fadeout = 0.2f;
	msg->holdtime = 1.6f;
	msg->fxtime = 1.0f;
}

/*
 * The defaults a block starts with: the style, channel, delay, repeat count,
 * speaker and listener of source; the other texts become empty.
 */
static void Sequence_WriteDefaults(const sequenceCommandLine_s *source, sequenceCommandLine_s *dest)
{
	const client_textmessage_t *from = &source->clientMessage;
	client_textmessage_t *to = &dest->clientMessage;

	// commandType, modifierBitField and nextCommandLine are left as they are in dest; callers set
	// them when they need them.
	to->effect = from->effect;
	to->r1 = from->r1, to->g1 = from->g1, to->b1 = from->b1, to->a1 = from->a1;
	to->r2 = from->r2, to->g2 = from->g2, to->b2 = from->b2, to->a2 = from->a2;
	to->x = from->x, to->y = from->y;
	to->fadein = from->fadein, to->fadeout = from->fadeout;
	to->holdtime = from->holdtime, to->fxtime = from->fxtime;
	dest->textChannel = source->textChannel;
	dest->delay = source->delay;
	dest->repeatCount = source->repeatCount;
	// The names are copied, not shared, so source and dest can be freed independently of each
	// other.
	Sequence_SetText(SEQ_TEXT(dest->speakerName), source->speakerName);
	Sequence_SetText(SEQ_TEXT(dest->listenerName), source->listenerName);
	Sequence_FreeText(&to->pName);
	Sequence_FreeText(&to->pMessage);
	Sequence_FreeText(SEQ_TEXT(dest->soundFileName));
	Sequence_FreeText(SEQ_TEXT(dest->sentenceName));
	Sequence_FreeText(SEQ_TEXT(dest->fireTargetNames));
	Sequence_FreeText(SEQ_TEXT(dest->killTargetNames));
}

/* the fields of source that its modifierBitField selects, into dest */
static void Sequence_BakeDefaults(sequenceCommandLine_s *dest, const sequenceCommandLine_s *source)
{
	// dest is NULL when a post-modifier comes before any ordinary command of its entry; the
	// message is printed and the record is passed over.
	if (!dest || !source)
	{
		MsgDev(D_ERROR, "Attempt to bake defaults into a non-existant command.\n");
		return;
	}
	const client_textmessage_t *from = &source->clientMessage;
	client_textmessage_t *to = &dest->clientMessage;
	int bits = source->modifierBitField;

	// Fields whose bit is clear keep what dest already had. With SEQUENCE_DEFAULT_MODIFIER_BITS
	// the style and the four times are taken, while speaker, listener and text channel are not.
	if (bits & SEQUENCE_MODIFIER_EFFECT_BIT)
		to->effect = from->effect;
	if (bits & SEQUENCE_MODIFIER_POSITION_BIT)
		to->x = from->x, to->y = from->y;
	if (bits & SEQUENCE_MODIFIER_COLOR_BIT)
		to->r1 = from->r1, to->g1 = from->g1, to->b1 = from->b1, to->a1 = from->a1;
	if (bits & SEQUENCE_MODIFIER_COLOR2_BIT)
		to->r2 = from->r2, to->g2 = from->g2, to->b2 = from->b2, to->a2 = from->a2;
	if (bits & SEQUENCE_MODIFIER_FADEIN_BIT)
		to->fadein = from->fadein;
	if (bits & SEQUENCE_MODIFIER_FADEOUT_BIT)
		to->fadeout = from->fadeout;
	if (bits & SEQUENCE_MODIFIER_HOLDTIME_BIT)
		to->holdtime = from->holdtime;
	if (bits & SEQUENCE_MODIFIER_FXTIME_BIT)
		to->fxtime = from->fxtime;
	if (bits & SEQUENCE_MODIFIER_SPEAKER_BIT)
		Sequence_SetText(SEQ_TEXT(dest->speakerName), source->speakerName);
	if (bits & SEQUENCE_MODIFIER_LISTENER_BIT)
		Sequence_SetText(SEQ_TEXT(dest->listenerName), source->listenerName);
	if (bits & SEQUENCE_MODIFIER_TEXTCHANNEL_BIT)
		dest->textChannel = source->textChannel;
}

/* the block defaults an ordinary command ends with */
static void Sequence_BakeIntoCommand(sequenceCommandLine_s *cmd)
{
	const client_textmessage_t *from = &g_blockScopeDefaults.clientMessage;
	client_textmessage_t *to = &cmd->clientMessage;

	// The style is overwritten without looking at any bits. The message, the called entry's name,
	// sound, sentence, targets, delay and repeat count belong to the command itself and are not
	// touched.
	to->effect = from->effect;
	to->r1 = from->r1, to->g1 = from->g1, to->b1 = from->b1, to->a1 = from->a1;
	to->r2 = from->r2, to->g2 = from->g2, to->b2 = from->b2, to->a2 = from->a2;
	to->x = from->x, to->y = from->y;
	to->fadein = from->fadein, to->fadeout = from->fadeout;
	to->holdtime = from->holdtime, to->fxtime = from->fxtime;
	cmd->textChannel = g_blockScopeDefaults.textChannel;
	Sequence_SetText(SEQ_TEXT(cmd->speakerName), g_blockScopeDefaults.speakerName);
	Sequence_SetText(SEQ_TEXT(cmd->listenerName), g_blockScopeDefaults.listenerName);
}

// Makes an unlinked command line filled from defaults. Sequence_WriteDefaults frees whatever text
// pointers it finds in the record, so this relies on the allocation coming back zeroed.
static sequenceCommandLine_s *Sequence_NewCommand(int commandType, const sequenceCommandLine_s *defaults)
{
	sequenceCommandLine_s *cmd = (sequenceCommandLine_s *)Mem_Alloc(com.mempool, sizeof(*cmd));
	Sequence_WriteDefaults(defaults, cmd);
	cmd->commandType = commandType;
	return cmd;
}

// Appends at the tail, which keeps the commands in script order; the flatten pass and the loop
// check both depend on that order. The entry owns the command from here on.
static void Sequence_AddCommandLineToEntry(sequenceCommandLine_s *cmd, sequenceEntry_s *entry)
{
	sequenceCommandLine_s **link = &entry->firstCommand;
	while (*link)
		link = &(*link)->nextCommandLine;
	*link = cmd;
	// Ends the list explicitly, whatever link the command carried before.
	cmd->nextCommandLine = NULL;
}

// Frees an entry with its command lines and texts. It does not unlink the entry, so the caller
// must take it out of g_sequenceList first.
static void Sequence_FreeEntry(sequenceEntry_s *entry)
{
	sequenceCommandLine_s *cmd = entry->firstCommand;
	while (cmd)
	{
		// Read before the record is freed, since the link lives inside it.
		sequenceCommandLine_s *next = cmd->nextCommandLine;
		Sequence_FreeCommandTexts(cmd);
		Mem_Free(cmd);
		cmd = next;
	}
	Sequence_FreeText(SEQ_TEXT(entry->fileName));
	Sequence_FreeText(SEQ_TEXT(entry->entryName));
	Mem_Free(entry);
}

/* --- lexical pieces --------------------------------------------------------- */

/* an error message's '%c': the end of the text shows as a blank, not as a cut message */
static int Sequence_Shown(char c)
{
	return c ? (unsigned char)c : ' ';
}

// The line end counts as a blank, so skipping blanks can move to a later line; callers that care
// use the result of Sequence_SkipWhitespace.
static qboolean Sequence_IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Accepts what names, paths and numbers are made of, so "-1" and "0.25" read as one token. A
// comma, '=' and blanks end a token, which is what separates items and the parts of a value.
static qboolean Sequence_IsNameValueChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\\' || c == '-' || c == '.' || c == '/' || c == '_';
}

// Used at the start of a sentence line, where such a character forms a token by itself instead of
// beginning a name.
static qboolean Sequence_IsSymbol(char c)
{
	switch (c)
	{
	case '"':
	case '#':
	case '$':
	case '%':
	case ',':
	case '=':
	case '@':
	case '{':
	case '}':
		return true;
	default:
		return false;
	}
}

/* moves the cursor over one character (never over the end), counting a line */
static void Sequence_Advance(void)
{
	// Staying put on the NUL means that repeated reads at the end keep giving 0, which is what
	// ends the parse loops.
	if (!*g_scan)
		return;
	if (*g_scan == '\n')
	{
		// Counted as the line end is passed, so a message printed while the cursor is still on
		// '\n' names the line being left.
		g_lineNum++;
		g_lineScan = g_scan + 1;
	}
	g_scan++;
}

/* true when a line end was crossed */
static qboolean Sequence_SkipWhitespace(void)
{
	qboolean newline = false;
	while (*g_scan && Sequence_IsBlank(*g_scan))
	{
		// Noted before the advance, as the character is gone from the cursor afterwards.
		if (*g_scan == '\n')
			newline = true;
		Sequence_Advance();
	}
	return newline;
}

/* the next non-blank character, consumed; 0 at the end of the text */
static char Sequence_GetSymbol(void)
{
	// May cross several lines; this is how the line parsers get from the end of one line to the
	// symbol leading the next.
	Sequence_SkipWhitespace();
	char c = *g_scan;
	Sequence_Advance();
	return c;
}

/* the rest of the current line is dropped: resuming after a line that could not be read */
static void Sequence_SkipLine(void)
{
	// Stops on the '\n' rather than behind it. Going past it here would leave the line out of
	// g_lineNum; the next whitespace skip counts it.
	while (*g_scan && *g_scan != '\n')
		g_scan++;
}

/* the end of the text ends a line as well as a line end does */
static qboolean Sequence_ConfirmCarriageReturnOrSymbol(char symbol)
{
	// The cursor ends on the next non-blank character, perhaps on a later line. The result alone
	// therefore does not say that symbol was found, and callers still test *g_scan.
	qboolean newline = Sequence_SkipWhitespace();
	return newline || !*g_scan || *g_scan == symbol;
}

// Reads one unquoted token into a buffer of size bytes. Line ends are skipped first, so a value
// left out is looked for on the next line. On an illegal character the token is empty and the
// cursor does not move, leaving it to the caller to get past.
static void Sequence_GetNameValueString(char *token, size_t size)
{
	size_t len = 0;

	Sequence_SkipWhitespace();
	token[0] = 0;
	if (!Sequence_IsNameValueChar(*g_scan))
	{
		if (*g_scan == '#' || *g_scan == '$')
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: cannot have more than one '%c' per line; '%c' must be at the beginning of the line ONLY\n",
				g_lineNum, g_sequenceParseFileName, *g_scan, *g_scan);
		else
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: expected name/value, found illegal character '%c'\n",
				g_lineNum, g_sequenceParseFileName, Sequence_Shown(*g_scan));
		return;
	}
	// One byte is reserved for the NUL; the part of a longer token that does not fit stays in the
	// text for the next read. Stepping g_scan directly misses no line count, because '\n' is not a
	// name character.
	while (len + 1 < size && Sequence_IsNameValueChar(*g_scan))
		token[len++] = *g_scan++;
	token[len] = 0;
}

// Reads a quoted text, which may run over several lines and keeps its line ends. Without a closing
// quote it takes everything up to the end of the script.
static void Sequence_GetQuotedString(char *token, size_t size)
{
	size_t len = 0;

	Sequence_SkipWhitespace();
	if (*g_scan != '"')
		MsgDev(D_ERROR, "Parsing error on or before line %d of %s.seq: expected quote (\"), found '%c' instead\n",
			g_lineNum, g_sequenceParseFileName, Sequence_Shown(*g_scan));
	Sequence_Advance(); /* the opening quote, or what stands in its place */
	while (*g_scan && *g_scan != '"')
	{
		// Characters beyond the buffer are dropped but still consumed, so that the cursor reaches
		// the closing quote and the parse goes on behind the whole text.
		if (len + 1 < size)
			token[len++] = *g_scan;
		Sequence_Advance();
	}
	token[len] = 0;
	if (*g_scan == '"')
		Sequence_Advance();
}

// An illegal character gives Q_atoi an empty token. The cursor then still stands on that
// character, so a following read of the same value meets it again.
static int Sequence_GetInteger(void)
{
	char token[SEQUENCE_NAME_SIZE];
	Sequence_GetNameValueString(token, sizeof(token));
	return Q_atoi(token);
}

static float Sequence_GetFloat(void)
{
	char token[SEQUENCE_NAME_SIZE];
	Sequence_GetNameValueString(token, sizeof(token));
	return Q_atof(token);
}

// Reads a value and stores a copy in field, replacing an earlier one: when a command is given
// twice on one line, the later value stays. Failed reads set the field from an empty text, not
// from NULL.
static void Sequence_GetTextValue(const char **field, qboolean quoted)
{
	char value[SEQUENCE_VALUE_SIZE];
	if (quoted)
		Sequence_GetQuotedString(value, sizeof(value));
	else
		Sequence_GetNameValueString(value, sizeof(value));
	Sequence_SetText(field, value);
}

/* "=" is consumed even when another character stands there */
static void Sequence_ExpectEquals(const char *name, qboolean modifier)
{
	Sequence_SkipWhitespace();
	if (*g_scan != '=')
	{
		if (modifier)
			MsgDev(D_ERROR, "Parsing error on or after line %d of %s.seq: after modifier \"%s\", expected '=', found '%c'\n",
				g_lineNum, g_sequenceParseFileName, name, Sequence_Shown(*g_scan));
		else
			MsgDev(D_ERROR, "Parsing error on or before line %d of %s.seq: after command \"%s\", expected '=', found '%c'\n",
				g_lineNum, g_sequenceParseFileName, name, Sequence_Shown(*g_scan));
	}
	// With "#pause 2.5" the '2' is taken in place of the missing '=' and ".5" is left as the
	// value.
	Sequence_Advance();
}

/* --- names, commands and modifiers ----------------------------------------- */

static sequenceCommandEnum_e Sequence_GetCommandEnumForName(const char *name, sequenceCommandType_e type)
{
	// Case does not matter, but the kind must match: "color" searched as a command gives
	// SEQUENCE_COMMAND_ERROR although a modifier of that name exists. An empty name matches no
	// row.
	for (size_t i = 0; i < sizeof(g_sequenceCommandMappingTable) / sizeof(g_sequenceCommandMappingTable[0]); i++)
	{
		const sequenceCommandMapping_s *row = &g_sequenceCommandMappingTable[i];
		if (row->commandType == type && !Q_stricmp(row->commandName, name))
			return row->commandEnum;
	}
	return SEQUENCE_COMMAND_ERROR;
}

// Reads the value that belongs to command into its own field of cmd, so several commands on one
// line can share a record. Texts that may hold blanks are quoted; file, entry and sentence names
// are not.
static void Sequence_ReadCommandData(sequenceCommandEnum_e command, sequenceCommandLine_s *cmd)
{
	switch (command)
	{
	case SEQUENCE_COMMAND_PAUSE: cmd->delay = Sequence_GetFloat(); break;
	case SEQUENCE_COMMAND_TEXT: Sequence_GetTextValue(&cmd->clientMessage.pMessage, true); break;
	case SEQUENCE_COMMAND_SOUND: Sequence_GetTextValue(SEQ_TEXT(cmd->soundFileName), false); break;
	case SEQUENCE_COMMAND_FIRETARGETS: Sequence_GetTextValue(SEQ_TEXT(cmd->fireTargetNames), true); break;
	case SEQUENCE_COMMAND_KILLTARGETS: Sequence_GetTextValue(SEQ_TEXT(cmd->killTargetNames), true); break;
	case SEQUENCE_COMMAND_GOSUB: Sequence_GetTextValue(&cmd->clientMessage.pName, false); break;
	case SEQUENCE_COMMAND_SENTENCE: Sequence_GetTextValue(SEQ_TEXT(cmd->sentenceName), false); break;
	case SEQUENCE_COMMAND_REPEAT: cmd->repeatCount = Sequence_GetInteger(); break;
	// An unknown command arrives here as -1 and its value stays unread. In "#foo = 3" the '3'
	// comes back as the next line's symbol, and the entry loop reports it and drops the rest of
	// that line.
	default:
		MsgDev(D_ERROR, "Internal error caused by line %d of %s.seq: unknown command enum = %d\n", g_lineNum,
			g_sequenceParseFileName, (int)command);
		break;
	}
}

// Stores the value of one modifier and marks it in modifierBitField. The bit is set even when the
// value could not be read.
static void Sequence_ReadModifierData(sequenceCommandEnum_e modifier, sequenceCommandLine_s *cmd)
{
	client_textmessage_t *msg = &cmd->clientMessage;

	switch (modifier)
	{
	case SEQUENCE_MODIFIER_EFFECT:
		msg->effect = Sequence_GetInteger();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_EFFECT_BIT;
		break;
	case SEQUENCE_MODIFIER_POSITION:
		// The two numbers are separated by blanks, as in "$position = 0.5 0.2"; a comma would end
		// the item. Separate statements keep x before y.
		msg->x = Sequence_GetFloat();
		msg->y = Sequence_GetFloat();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_POSITION_BIT;
		break;
	case SEQUENCE_MODIFIER_COLOR:
		// The cast to byte keeps the low eight bits, so 300 is stored as 44.
		msg->r1 = (byte)Sequence_GetInteger();
		msg->g1 = (byte)Sequence_GetInteger();
		msg->b1 = (byte)Sequence_GetInteger();
		// Scripts give three components, so the fourth is set here instead of keeping an earlier
		// value.
		msg->a1 = 255;
		cmd->modifierBitField |= SEQUENCE_MODIFIER_COLOR_BIT;
		break;
	case SEQUENCE_MODIFIER_COLOR2:
		msg->r2 = (byte)Sequence_GetInteger();
		msg->g2 = (byte)Sequence_GetInteger();
		msg->b2 = (byte)Sequence_GetInteger();
		msg->a2 = 255;
		cmd->modifierBitField |= SEQUENCE_MODIFIER_COLOR2_BIT;
		break;
	case SEQUENCE_MODIFIER_FADEIN:
		msg->fadein = Sequence_GetFloat();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_FADEIN_BIT;
		break;
	case SEQUENCE_MODIFIER_FADEOUT:
		msg->fadeout = Sequence_GetFloat();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_FADEOUT_BIT;
		break;
	case SEQUENCE_MODIFIER_HOLDTIME:
		msg->holdtime = Sequence_GetFloat();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_HOLDTIME_BIT;
		break;
	case SEQUENCE_MODIFIER_FXTIME:
		msg->fxtime = Sequence_GetFloat();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_FXTIME_BIT;
		break;
	case SEQUENCE_MODIFIER_SPEAKER:
		Sequence_GetTextValue(SEQ_TEXT(cmd->speakerName), false);
		cmd->modifierBitField |= SEQUENCE_MODIFIER_SPEAKER_BIT;
		break;
	case SEQUENCE_MODIFIER_LISTENER:
		Sequence_GetTextValue(SEQ_TEXT(cmd->listenerName), false);
		cmd->modifierBitField |= SEQUENCE_MODIFIER_LISTENER_BIT;
		break;
	case SEQUENCE_MODIFIER_TEXTCHANNEL:
		cmd->textChannel = Sequence_GetInteger();
		cmd->modifierBitField |= SEQUENCE_MODIFIER_TEXTCHANNEL_BIT;
		break;
	default:
		MsgDev(D_ERROR, "Internal error caused by line %d of %s.seq: unknown command enum = %d\n", g_lineNum,
			g_sequenceParseFileName, (int)modifier);
		break;
	}
}

/* one "name = value" modifier item into dest */
static void Sequence_ParseModifier(sequenceCommandLine_s *dest)
{
	char name[SEQUENCE_NAME_SIZE];

	Sequence_GetNameValueString(name, sizeof(name));
	sequenceCommandEnum_e modifier = Sequence_GetCommandEnumForName(name, SEQUENCE_TYPE_MODIFIER);
	if (modifier == SEQUENCE_COMMAND_ERROR)
	{
		// A second search among the commands picks the more helpful message; it does not change
		// how the item is handled.
		if (Sequence_GetCommandEnumForName(name, SEQUENCE_TYPE_COMMAND) == SEQUENCE_COMMAND_ERROR)
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: unknown modifier \"%s\"\n", g_lineNum,
				g_sequenceParseFileName, name);
		else
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: \"%s\" is a #command, not a $modifier\n",
				g_lineNum, g_sequenceParseFileName, name);
	}
	// Reading goes on after an unknown name, so that the cursor moves past the '=' before the line
	// is given up.
	Sequence_ExpectEquals(name, true);
	Sequence_ReadModifierData(modifier, dest);
	// The whitespace skip inside this test also puts the cursor where Sequence_ParseModifierLine
	// looks for the comma.
	if (!Sequence_ConfirmCarriageReturnOrSymbol(','))
		MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: after value(s) for modifier \"%s\", expected ',' or End-Of-Line; found '%c'\n",
			g_lineNum, g_sequenceParseFileName, name, Sequence_Shown(*g_scan));
}

/* "$" items separated by ",", each into the file scope; answers the next line's leading symbol */
static char Sequence_ParseModifierLine(void)
{
	for (;;)
	{
		Sequence_ParseModifier(&g_fileScopeDefaults);
		// Tested after blanks and line ends were skipped, so a comma at the start of the next line
		// continues the list.
		if (*g_scan != ',')
			break;
		Sequence_Advance();
	}
	return Sequence_GetSymbol();
}

/* one "name = value" command item into cmd */
static void Sequence_ParseCommand(sequenceCommandLine_s *cmd)
{
	char name[SEQUENCE_NAME_SIZE];

	// A name that is not in the table leads to three steps: the message below, the '=' being
	// consumed, and the default case of Sequence_ReadCommandData.
	Sequence_GetNameValueString(name, sizeof(name));
	sequenceCommandEnum_e command = Sequence_GetCommandEnumForName(name, SEQUENCE_TYPE_COMMAND);
	if (command == SEQUENCE_COMMAND_ERROR)
		MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: unknown command \"%s\"\n", g_lineNum,
			g_sequenceParseFileName, name);
	Sequence_ExpectEquals(name, false);
	Sequence_ReadCommandData(command, cmd);
}

/* a "#" line, or with gosub an "@" line whose first item is the entry to call */
static char Sequence_ParseCommandLine(sequenceEntry_s *entry, qboolean gosub)
{
	// One record serves the whole line: '#text = "hi", pause = 2' gives a single command with the
	// message "hi" and a delay of 2. Type 0 marks it as ordinary for the flatten pass.
	sequenceCommandLine_s *cmd = Sequence_NewCommand(0, &g_blockScopeDefaults);
	// Linked before anything is read, so the entry owns the record and a purge frees it, however
	// the rest of the line turns out.
	Sequence_AddCommandLineToEntry(cmd, entry);

	if (gosub)
	{
		Sequence_GetTextValue(&cmd->clientMessage.pName, false);
		// Both tests are needed: the first is also true at a line end, where the next character is
		// usually the next line's symbol and must go to Sequence_GetSymbol.
		if (!Sequence_ConfirmCarriageReturnOrSymbol(',') || *g_scan != ',')
			return Sequence_GetSymbol();
		Sequence_Advance();
	}
	for (;;)
	{
		Sequence_ParseCommand(cmd);
		if (!Sequence_ConfirmCarriageReturnOrSymbol(',') || *g_scan != ',')
			break;
		Sequence_Advance();
	}
	return Sequence_GetSymbol();
}

/* --- entries ------------------------------------------------------------------ */

static qboolean Sequence_DoesEntryContainInfiniteLoop(const sequenceEntry_s *entry)
{
	for (const sequenceCommandLine_s *cmd = entry->firstCommand; cmd; cmd = cmd->nextCommandLine)
	{
		if (cmd->repeatCount < 0)
			return true;
	}
	return false;
}

/* false when a repeat-forever command is reached before any time has passed */
static qboolean Sequence_IsEntrySafe(const sequenceEntry_s *entry)
{
	// Sums the delays up to and including the repeating line. "#pause = 1, repeat = -1" reaches 1
	// and passes, whereas "#repeat = -1" as the first command is met at 0 and fails.
	float sum = 0.0f;

	if (!Sequence_DoesEntryContainInfiniteLoop(entry))
		return true;
	for (const sequenceCommandLine_s *cmd = entry->firstCommand; cmd; cmd = cmd->nextCommandLine)
	{
		sum += cmd->delay;
		if (cmd->repeatCount < 0 && sum <= 0.0f)
			return false;
	}
	return true;
}

/* "%name {" lines "}"; answers the symbol after the block */
static char Sequence_ParseEntry(void)
{
	char name[SEQUENCE_NAME_SIZE];

	Sequence_GetNameValueString(name, sizeof(name));
	Sequence_SkipWhitespace();
	if (*g_scan == '{')
		Sequence_Advance();
	else /* read on as if the brace were there */
		MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: expected '{' to start a\n new entry block; found '%c' instead!\n",
			g_lineNum, g_sequenceParseFileName, Sequence_Shown(*g_scan));

	// firstCommand is not set here: the append below follows it at once, so the allocation has to
	// be zeroed.
	sequenceEntry_s *entry = (sequenceEntry_s *)Mem_Alloc(com.mempool, sizeof(*entry));
	entry->entryName = copystring(name);
	entry->fileName = copystring(g_sequenceParseFileName);
	entry->isGlobal = g_sequenceParseFileIsGlobal;
	// Must precede the commands, because Sequence_NewCommand copies from the block record.
	Sequence_WriteDefaults(&g_fileScopeDefaults, &g_blockScopeDefaults);

	// Flattening starts only when the whole script is read, and by then later '$' lines may have
	// changed the file scope. This first record keeps the style that held when the entry opened.
	sequenceCommandLine_s *setdefaults = Sequence_NewCommand(SEQUENCE_COMMAND_SETDEFAULTS, &g_fileScopeDefaults);
	setdefaults->modifierBitField = SEQUENCE_DEFAULT_MODIFIER_BITS;
	Sequence_AddCommandLineToEntry(setdefaults, entry);

	char symbol = Sequence_GetSymbol();
	// The end of the text closes the block as well as '}' does, so an entry without its brace is
	// still stored.
	while (symbol && symbol != '}')
	{
		switch (symbol)
		{
		case '#': symbol = Sequence_ParseCommandLine(entry, false); break;
		case '@': symbol = Sequence_ParseCommandLine(entry, true); break;
		case '$': symbol = Sequence_ParseModifierLine(); break;
		default:
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: line must begin with either '#' (command) or '$' (modifier); found '%c'\n",
				g_lineNum, g_sequenceParseFileName, Sequence_Shown(symbol));
			Sequence_SkipLine();
			symbol = Sequence_GetSymbol();
			break;
		}
	}

	// A message only: the entry is kept and can be looked up like any other.
	if (!Sequence_IsEntrySafe(entry))
		MsgDev(D_ERROR, "Logic error in file %s.seq before line %d: execution of entry \"%%%s\" would cause an infinite loop!\n",
			g_sequenceParseFileName, g_lineNum, entry->entryName);
	// Inserted in front, so Sequence_Get finds the latest of several entries with the same name.
	entry->nextEntry = g_sequenceList;
	g_sequenceList = entry;
	return Sequence_GetSymbol();
}

/* --- sentences ----------------------------------------------------------------- */

static sentenceGroupEntry_s *Sequence_FindSentenceGroup(const char *groupName)
{
	for (sentenceGroupEntry_s *group = g_sentenceGroupList; group; group = group->nextEntry)
	{
		if (!Q_stricmp(group->groupName, groupName))
			return group;
	}
	return NULL;
}

// Appends a sentence to its group and makes the group when the name is new. Both texts are copied,
// so the caller's buffers can be reused for the next line.
static void Sequence_AddSentenceToGroup(const char *groupName, const char *data)
{
	sentenceGroupEntry_s *group = Sequence_FindSentenceGroup(groupName);
	if (!group)
	{
		group = (sentenceGroupEntry_s *)Mem_Alloc(com.mempool, sizeof(*group));
		group->groupName = copystring(groupName);
		sentenceGroupEntry_s **link = &g_sentenceGroupList;
		while (*link)
			link = &(*link)->nextEntry;
		*link = group;
	}

	sentenceEntry_s *sentence = (sentenceEntry_s *)Mem_Alloc(com.mempool, sizeof(*sentence));
	sentence->data = copystring(data);
	sentence->isGlobal = g_sequenceParseFileIsGlobal;
	// With 3 global sentences holding 0 to 2, a level's sentences start at 3. Purging them brings
	// the counter back to 3 for the next level. This keeps the indexes distinct only if global
	// sentences are added before those of a level.
	sentence->index = g_nonGlobalSentences++;
	sentenceEntry_s **link = &group->firstSentence;
	while (*link)
		link = &(*link)->nextEntry;
	*link = sentence;
	// Has to match the length of the list, since Sequence_PickSentence draws its position from
	// this number.
	group->numSentences++;
}

// Digits are left out on purpose of the name's tail: they number the sentences of a group. They
// may still occur inside a group name.
static qboolean Sequence_IsGroupNameChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

/* one sentence line; false once the block ends ("}" or the end of the text) */
static qboolean Sequence_ParseSentenceLine(void)
{
	char token[SEQUENCE_TOKEN_SIZE];
	char data[SEQUENCE_SENTENCE_SIZE];
	size_t len = 0;

	Sequence_SkipWhitespace();
	if (!*g_scan)
		return false;
	// Checked only where a line starts: a '}' behind a sentence on the same line becomes part of
	// its text, so the closing brace needs a line of its own.
	if (Sequence_IsSymbol(*g_scan))
	{
		token[0] = *g_scan;
		token[1] = 0;
		Sequence_Advance();
		Sequence_Advance(); /* the character after a symbol goes with it */
		if (token[0] == '}')
			return false;
	}
	else if (Sequence_IsNameValueChar(*g_scan))
	{
		// Names keep 63 characters; what is left of a longer one is read as the beginning of the
		// sentence.
		while (len + 1 < sizeof(token) && Sequence_IsNameValueChar(*g_scan))
			token[len++] = *g_scan++;
		token[len] = 0;
	}
	else
	{
		MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: expected token, found '%c' instead\n", g_lineNum,
			g_sequenceParseFileName, Sequence_Shown(*g_scan));
		Sequence_SkipLine();
		return true;
	}

	/* trailing digits and marks go: a name of none but them keeps them all */
	char groupName[SEQUENCE_TOKEN_SIZE];
	Q_strncpy(groupName, token, sizeof(groupName));
	size_t keep = Q_strlen(groupName);
	// "ALERT12" becomes "ALERT" and "A1B2" becomes "A1B", as the cut stops at the last letter or
	// underscore. For "12" keep reaches 0 and the name stays "12".
	while (keep > 0 && !Sequence_IsGroupNameChar(groupName[keep - 1]))
		keep--;
	if (keep > 0)
		groupName[keep] = 0;

	// Skips spaces and tabs only. Crossing the line end here would give a name without a text the
	// next line as its sentence.
	while (*g_scan == ' ' || *g_scan == '\t')
		g_scan++;
	const char *start = g_scan;
	while (*g_scan && *g_scan != '\n')
		g_scan++;
	size_t linelen = (size_t)(g_scan - start);
	// Files with "\r\n" line ends would otherwise carry the '\r' into the stored text.
	if (linelen && start[linelen - 1] == '\r')
		linelen--;
	// 1023 characters fit beside the NUL; a longer line is reported and cut to that length, and
	// the rest of it is not read as another sentence.
	if (linelen >= sizeof(data))
	{
		MsgDev(D_ERROR, "Syntax Error on line %d of %s.seq: line was too long (was %d chars; max is %d chars)\n",
			g_lineNum, g_sequenceParseFileName, (int)linelen, (int)sizeof(data) - 1);
		linelen = sizeof(data) - 1;
	}
	memcpy(data, start, linelen);
	data[linelen] = 0;
	Sequence_AddSentenceToGroup(groupName, data);

	// The sentence was stored above, so the last line of an unclosed block is not lost.
	if (!*g_scan)
	{
		MsgDev(D_ERROR, "Syntax Error on line %d of %s.seq: expected sentence definition or '}', found End-Of-File!\n",
			g_lineNum, g_sequenceParseFileName);
		return false;
	}
	Sequence_Advance(); /* the line end */
	return true;
}

/* "!Sentences {" sentence lines "}"; answers the symbol after the block */
static char Sequence_ParseGlobalDataBlock(void)
{
	char word[SEQUENCE_NAME_SIZE];

	Sequence_GetNameValueString(word, sizeof(word));
	// An unknown word is only reported; the block behind it is read as sentences all the same.
	if (Q_stricmp(word, "Sentences"))
		MsgDev(D_ERROR, "Syntax error in file %s.seq on line %d: found global data block symbol '!' with unknown data type \"%s\"\n",
			g_sequenceParseFileName, g_lineNum, word);
	Sequence_SkipWhitespace();
	if (*g_scan == '{')
		Sequence_Advance();
	else
		MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: expected '{' to start a\n new sentence block; found '%c' instead!\n",
			g_lineNum, g_sequenceParseFileName, Sequence_Shown(*g_scan));
	while (Sequence_ParseSentenceLine())
		;
	return Sequence_GetSymbol();
}

/* --- the whole script ----------------------------------------------------------- */

/* comments go in place; a block comment leaves its line ends so that line numbers stay right */
static void Sequence_StripComments(char *text)
{
	// Both pointers walk the same buffer. Each step writes no more characters than it reads, so
	// out never overtakes in.
	const char *in = text;
	char *out = text;

	while (*in)
	{
		// Quotes have no meaning at this stage, so "//" inside a quoted text starts a comment too.
		// The line end itself is kept.
		if (in[0] == '/' && in[1] == '/')
		{
			while (*in && *in != '\n')
				in++;
		}
		else if (in[0] == '/' && in[1] == '*')
		{
			in += 2;
			while (*in && !(in[0] == '*' && in[1] == '/'))
			{
				if (*in == '\n')
					*out++ = '\n';
				in++;
			}
			// At the end of an unclosed comment in already stands on the NUL; adding 2 would carry
			// it out of the text.
			if (*in)
				in += 2;
		}
		else
			*out++ = *in++;
	}
	*out = 0;
}

// Walks the commands in order with g_blockScopeDefaults as the running style: records that carry
// defaults change it, and ordinary lines receive it.
static void Sequence_FlattenEntry(sequenceEntry_s *entry)
{
	// The ordinary command a post-modifier applies to; NULL until one has been passed.
	sequenceCommandLine_s *last = NULL;

	for (sequenceCommandLine_s *cmd = entry->firstCommand; cmd; cmd = cmd->nextCommandLine)
	{
		switch (cmd->commandType)
		{
		case SEQUENCE_COMMAND_SETDEFAULTS:
			Sequence_BakeDefaults(&g_blockScopeDefaults, cmd);
			cmd->commandType = SEQUENCE_COMMAND_NOOP;
			break;
		case SEQUENCE_COMMAND_MODIFIER: Sequence_BakeDefaults(&g_blockScopeDefaults, cmd); break;
		case SEQUENCE_COMMAND_POSTMODIFIER: Sequence_BakeDefaults(last, cmd); break;
		default:
			Sequence_BakeIntoCommand(cmd);
			last = cmd;
			break;
		}
	}
}

static void Sequence_FlattenAllEntries(void)
{
	for (sequenceEntry_s *entry = g_sequenceList; entry; entry = entry->nextEntry)
		Sequence_FlattenEntry(entry);
}

// Parses size bytes of script and adds the results to the lists; nothing stored earlier is
// removed. buffer needs no terminator and stays the caller's, and it is not read when size is 0.
// The parse state is static, so calls cannot overlap.
void Sequence_ParseBuffer(const char *fileName, qboolean isGlobal, const char *buffer, size_t size)
{
	/* the end of the text is its first NUL: the copy gets one */
	char *text = (char *)Mem_Alloc(com.mempool, size + 1);
	if (size)
		memcpy(text, buffer, size);
	text[size] = 0;

	Q_strncpy(g_sequenceParseFileName, fileName ? fileName : "", sizeof(g_sequenceParseFileName));
	g_sequenceParseFileIsGlobal = isGlobal;
	// Done before the cursor is set, so none of the parse functions has to know about comments.
	Sequence_StripComments(text);
	g_scan = g_lineScan = text;
	g_lineNum = 1;
	// Each script starts from the built-in style; '$' lines of an earlier script have no effect on
	// it.
	Sequence_ResetDefaults(&g_fileScopeDefaults);
	Sequence_ResetDefaults(&g_blockScopeDefaults);

	char symbol = Sequence_GetSymbol();
	// The block parsers have already consumed the next symbol when they return, so nothing is read
	// here between two blocks.
	while (symbol)
	{
		switch (symbol)
		{
		case '$': symbol = Sequence_ParseModifierLine(); break;
		case '%': symbol = Sequence_ParseEntry(); break;
		case '!': symbol = Sequence_ParseGlobalDataBlock(); break;
		default:
			MsgDev(D_ERROR, "Parsing error on line %d of %s.seq: At file scope, lines must begin with '$' (modifier) or '%%' (entry block) or '!' (sentence / global data block); found '%c'\n",
				g_lineNum, g_sequenceParseFileName, Sequence_Shown(symbol));
			Sequence_SkipLine();
			symbol = Sequence_GetSymbol();
			break;
		}
	}

	// Needs the block defaults, so it has to run before the resets below.
	Sequence_FlattenAllEntries();
	Sequence_ResetDefaults(&g_fileScopeDefaults); /* their texts are not kept between scripts */
	Sequence_ResetDefaults(&g_blockScopeDefaults);
	// Cleared so that the cursor does not point into the copy freed on the next line.
	g_scan = g_lineScan = NULL;
	Mem_Free(text);
}

// Loads "sequences/<fileName>.seq" and parses it under that name. An empty name or a file that
// cannot be opened returns without a message, so a level without a script is a normal case.
void Sequence_ParseFile(const char *fileName, qboolean isGlobal)
{
	char path[MAX_STRING];

	if (!fileName || !*fileName)
		return;
	Q_snprintf(path, sizeof(path), "sequences/%s.seq", fileName);
	file_t *file = FS_Open(path, "rb", true);
	if (!file)
		return;

	fs_offset_t length = FS_FileLength(file);
	// Tested before the allocation, so an oversized file costs no memory.
	if (length > MAX_SEQUENCE_FILE)
	{
		MsgDev(D_ERROR, "Sequence_ParseFile: %s is too large (%lld bytes)\n", path, (long long)length);
		FS_Close(file);
		return;
	}
	char *buffer = (char *)Mem_Alloc(com.mempool, (size_t)length + 1);
	// An empty file gives 0 for both numbers and is parsed as an empty script. A negative length
	// skips the read, then differs from 0 and is treated as a short read.
	fs_offset_t got = length > 0 ? FS_Read(file, buffer, (size_t)length) : 0;
	FS_Close(file);
	if (got != length)
	{
		MsgDev(D_ERROR, "Sequence_ParseFile: short read on %s\n", path);
		Mem_Free(buffer);
		return;
	}

	MsgDev(D_INFO, "reading sequence file: %s\n", path);
	Sequence_ParseBuffer(fileName, isGlobal, buffer, (size_t)length);
	Mem_Free(buffer);
}

// Reads the script whose entries and sentences survive level changes. It goes ahead of any level
// script so that its sentences get the lowest indexes.
void Sequence_Init(void)
{
	Sequence_ParseFile("global", true);
}

void Sequence_OnLevelLoad(const char *mapName)
{
	// The old level's records go first; otherwise they would stay beside the new ones, and the
	// sentence counter would not return to where the globals end.
	Sequence_PurgeEntries(false);
	Sequence_ParseFile(mapName, false);
}

// Frees the level's entries and sentences, and with purgeGlobals the global ones as well. Pointers
// handed out earlier to freed records, or to texts in them, become invalid.
void Sequence_PurgeEntries(qboolean purgeGlobals)
{
	// link addresses the pointer that leads to the current record, so the head of the list and
	// later records are unlinked in the same way.
	sequenceEntry_s **link = &g_sequenceList;
	while (*link)
	{
		sequenceEntry_s *entry = *link;
		if (entry->isGlobal && !purgeGlobals)
		{
			link = &entry->nextEntry;
			continue;
		}
		*link = entry->nextEntry;
		Sequence_FreeEntry(entry);
	}

	sentenceGroupEntry_s **grouplink = &g_sentenceGroupList;
	while (*grouplink)
	{
		sentenceGroupEntry_s *group = *grouplink;
		sentenceEntry_s **sentlink = &group->firstSentence;
		while (*sentlink)
		{
			sentenceEntry_s *sentence = *sentlink;
			if (sentence->isGlobal && !purgeGlobals)
			{
				sentlink = &sentence->nextEntry;
				continue;
			}
			*sentlink = sentence->nextEntry;
			Sequence_FreeText(SEQ_TEXT(sentence->data));
			Mem_Free(sentence);
			group->numSentences--;
			// Keeps the counter equal to the number of sentences left, which is where the next
			// index starts.
			g_nonGlobalSentences--;
		}
		// Groups have no global mark of their own: one stays as long as a sentence is left in it,
		// and an emptied group is removed.
		if (group->firstSentence)
		{
			grouplink = &group->nextEntry;
			continue;
		}
		*grouplink = group->nextEntry;
		Sequence_FreeText(SEQ_TEXT(group->groupName));
		Mem_Free(group);
	}
}

// Finds an entry by name, ignoring case. A NULL fileName matches any script, and the newest entry
// wins: a level's entry hides a global one of the same name. The result still belongs to the list.
sequenceEntry_s *Sequence_Get(const char *fileName, const char *entryName)
{
	if (!entryName)
		return NULL;
	for (sequenceEntry_s *entry = g_sequenceList; entry; entry = entry->nextEntry)
	{
		if ((!fileName || !Q_stricmp(entry->fileName, fileName)) && !Q_stricmp(entry->entryName, entryName))
			return entry;
	}
	return NULL;
}

// Picks a random sentence of a group. picked receives the position within the group, not the
// sentence's index. It is also 0 when nothing was found, so the returned pointer is what tells the
// two cases apart.
sentenceEntry_s *Sequence_PickSentence(const char *groupName, int pickMethod, int *picked)
{
	(void)pickMethod; /* every pick is uniform */
	sentenceGroupEntry_s *group = groupName ? Sequence_FindSentenceGroup(groupName) : NULL;

	if (!group || !group->numSentences)
	{
		if (picked)
			*picked = 0;
		return NULL;
	}
	// The bounds are positions in the list: with 3 sentences they are 0 and 2, and 2 means two
	// steps from the first.
	int n = Com_RandomLong(0, (int)group->numSentences - 1);
	sentenceEntry_s *sentence = group->firstSentence;
	for (int i = 0; i < n && sentence; i++)
		sentence = sentence->nextEntry;
	if (picked)
		*picked = n;
	return sentence;
}

// Searches the groups one after the other, because indexes follow the order of reading and one
// group's sentences need not be numbered in a row. Gives NULL when no sentence has the index.
sentenceEntry_s *Sequence_GetSentenceByIndex(unsigned int index)
{
	for (sentenceGroupEntry_s *group = g_sentenceGroupList; group; group = group->nextEntry)
	{
		for (sentenceEntry_s *sentence = group->firstSentence; sentence; sentence = sentence->nextEntry)
		{
			if (sentence->index == index)
				return sentence;
		}
	}
	return NULL;
}
