/*
 * sv_sequence.h - the server's store of sequence scripts ("sequences/%s.seq")
 * and sentence groups. The lists live from one level spawn to the next:
 * Sequence_OnLevelLoad purges what is not global and reads the map's script,
 * the server's shutdown purges everything. The engine never runs a sequence.
 */
#ifndef SV_SEQUENCE_H
#define SV_SEQUENCE_H

#include "orvond_types.h"
#include "sequence.h"

/*
 * g_sequenceList holds the entries newest first, so of two entries of one
 * name the later one is found. g_sentenceGroupList holds the groups in the
 * order they were made, each with its sentences in file order;
 * g_nonGlobalSentences counts the sentences and gives the next one's index.
 * Every record and text is a block of the host pool (com.mempool).
 */
extern sequenceEntry_s *g_sequenceList;
extern sentenceGroupEntry_s *g_sentenceGroupList;
extern unsigned int g_nonGlobalSentences;

/* the level spawn's hook: purge what is not global, then read "sequences/<map>.seq" */
void Sequence_OnLevelLoad(const char *mapName);

/* frees every entry and sentence that is not global, or all of them; groups left empty go too */
void Sequence_PurgeEntries(qboolean purgeGlobals);

/* reads "sequences/<fileName>.seq" from the game directories; a missing file is skipped silently */
void Sequence_ParseFile(const char *fileName, qboolean isGlobal);

/* parses the script text of size bytes (no terminator needed) under the script's name */
void Sequence_ParseBuffer(const char *fileName, qboolean isGlobal, const char *buffer, size_t size);

/* reads the script "global" as a global script; nothing calls it yet */
void Sequence_Init(void);

/* the newest entry of the file (any file for NULL) and name, both without case; NULL when none */
sequenceEntry_s *Sequence_Get(const char *fileName, const char *entryName);

/* a sentence of the group drawn at random, its place in *picked; NULL and 0 for an unknown group */
sentenceEntry_s *Sequence_PickSentence(const char *groupName, int pickMethod, int *picked);

/* the sentence whose index is index, or NULL */
sentenceEntry_s *Sequence_GetSentenceByIndex(unsigned int index);

#endif
