/*
 * sequence.h - the parsed sequence scripts and sentence groups as the game
 * library reads them: entries of command lines with their text style, and
 * groups of sentences. Compiles as C too. The engine owns every record and
 * every text in them (host pool); the library only reads what it is handed.
 */
#ifndef SEQUENCE_H
#define SEQUENCE_H

#include "orvond_types.h"

/* a text message and its style; in a command, pName names the entry to call */
typedef struct client_textmessage_s
{
	int effect;
	byte r1, g1, b1, a1;                     /* first colour */
	byte r2, g2, b2, a2;                     /* second colour */
	float x, y;                              /* screen position, 0..1 */
	float fadein, fadeout, holdtime, fxtime; /* seconds */
	const char *pName;
	const char *pMessage;
} client_textmessage_t;

/* commandType of a command line and commandEnum of the name table */
typedef enum
{
	SEQUENCE_COMMAND_ERROR = -1, /* name not found */
	SEQUENCE_COMMAND_PAUSE = 0,
	SEQUENCE_COMMAND_FIRETARGETS,
	SEQUENCE_COMMAND_KILLTARGETS,
	SEQUENCE_COMMAND_TEXT,
	SEQUENCE_COMMAND_SOUND,
	SEQUENCE_COMMAND_GOSUB,
	SEQUENCE_COMMAND_SENTENCE,
	SEQUENCE_COMMAND_REPEAT,
	SEQUENCE_COMMAND_SETDEFAULTS,
	SEQUENCE_COMMAND_MODIFIER,
	SEQUENCE_COMMAND_POSTMODIFIER,
	SEQUENCE_COMMAND_NOOP,
	SEQUENCE_MODIFIER_EFFECT,
	SEQUENCE_MODIFIER_POSITION,
	SEQUENCE_MODIFIER_COLOR,
	SEQUENCE_MODIFIER_COLOR2,
	SEQUENCE_MODIFIER_FADEIN,
	SEQUENCE_MODIFIER_FADEOUT,
	SEQUENCE_MODIFIER_HOLDTIME,
	SEQUENCE_MODIFIER_FXTIME,
	SEQUENCE_MODIFIER_SPEAKER,
	SEQUENCE_MODIFIER_LISTENER,
	SEQUENCE_MODIFIER_TEXTCHANNEL
} sequenceCommandEnum_e;

/* how a name of the table is written: after '#' or after '$' */
typedef enum
{
	SEQUENCE_TYPE_COMMAND = 0,
	SEQUENCE_TYPE_MODIFIER = 1
} sequenceCommandType_e;

/* modifierBitField: which text-style fields a defaults record carries */
typedef enum
{
	SEQUENCE_MODIFIER_EFFECT_BIT = 1 << 1,
	SEQUENCE_MODIFIER_POSITION_BIT = 1 << 2,
	SEQUENCE_MODIFIER_COLOR_BIT = 1 << 3,
	SEQUENCE_MODIFIER_COLOR2_BIT = 1 << 4,
	SEQUENCE_MODIFIER_FADEIN_BIT = 1 << 5,
	SEQUENCE_MODIFIER_FADEOUT_BIT = 1 << 6,
	SEQUENCE_MODIFIER_HOLDTIME_BIT = 1 << 7,
	SEQUENCE_MODIFIER_FXTIME_BIT = 1 << 8,
	SEQUENCE_MODIFIER_SPEAKER_BIT = 1 << 9,
	SEQUENCE_MODIFIER_LISTENER_BIT = 1 << 10,
	SEQUENCE_MODIFIER_TEXTCHANNEL_BIT = 1 << 11
} sequenceModifierBits;

/* the style an entry starts with: effect, position, colours and the four times (510) */
#define SEQUENCE_DEFAULT_MODIFIER_BITS \
	(SEQUENCE_MODIFIER_EFFECT_BIT | SEQUENCE_MODIFIER_POSITION_BIT | SEQUENCE_MODIFIER_COLOR_BIT | SEQUENCE_MODIFIER_COLOR2_BIT | SEQUENCE_MODIFIER_FADEIN_BIT | SEQUENCE_MODIFIER_FADEOUT_BIT | SEQUENCE_MODIFIER_HOLDTIME_BIT | SEQUENCE_MODIFIER_FXTIME_BIT)

/*
 * One line of an entry. commandType is 0 for an ordinary line (which may
 * combine a text, a sound, a pause ...), or a SEQUENCE_COMMAND_* from
 * SETDEFAULTS to NOOP; a text that was not given is NULL.
 */
typedef struct sequenceCommandLine_
{
	int commandType;
	client_textmessage_t clientMessage;
	char *speakerName;
	char *listenerName;
	char *soundFileName;
	char *sentenceName;
	char *fireTargetNames;
	char *killTargetNames;
	float delay;     /* seconds */
	int repeatCount; /* negative: forever */
	int textChannel;
	int modifierBitField; /* sequenceModifierBits */
	struct sequenceCommandLine_ *nextCommandLine;
} sequenceCommandLine_s;

/* a named entry of a script; the list runs newest first */
typedef struct sequenceEntry_
{
	char *fileName; /* the script's name without folder and extension */
	char *entryName;
	sequenceCommandLine_s *firstCommand;
	struct sequenceEntry_ *nextEntry;
	qboolean isGlobal; /* survives level changes */
} sequenceEntry_s;

typedef struct sentenceEntry_
{
	char *data; /* the sentence text */
	struct sentenceEntry_ *nextEntry;
	qboolean isGlobal;
	unsigned int index;
} sentenceEntry_s;

/* sentences whose names differ only in their trailing digits share a group */
typedef struct sentenceGroupEntry_
{
	char *groupName;
	unsigned int numSentences;
	sentenceEntry_s *firstSentence; /* in file order */
	struct sentenceGroupEntry_ *nextEntry;
} sentenceGroupEntry_s;

#endif
