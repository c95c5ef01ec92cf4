/*
 * fuzz_sequence.cpp - the sequence-script parser over arbitrary text: it
 * ends, stores what it read and never reads past the text (ASan); every
 * entry has its opening defaults and every group at least one sentence;
 * the look-ups answer from the records, and a purge leaves nothing behind.
 * Seeds: fuzz/corpus/fuzz_sequence.
 */
#include <stdint.h>
#include <stdio.h>

#include "com_state.h"
#include "sv_sequence.h"
#include "system.h"
#include "zone.h"

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	if (!freopen("/dev/null", "w", stdout))
		return 0;
	Sys_SetStartupDeveloper(D_NOTE);
	com.mempool = Mem_AllocPool("Zone Engine");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint32_t before = ((mempool_t *)com.mempool)->totalsize;

	/* the first byte says whether the script is global, so both purges are reached */
	qboolean global = size && (data[0] & 1);
	Sequence_ParseBuffer("fuzz", global, (const char *)data, size);

	for (sequenceEntry_s *e = g_sequenceList; e; e = e->nextEntry)
	{
		Check(e->entryName && e->fileName && e->firstCommand);
		Check(e->firstCommand->commandType == SEQUENCE_COMMAND_NOOP);
		Check(Sequence_Get("fuzz", e->entryName) != NULL);
	}
	unsigned total = 0;
	for (sentenceGroupEntry_s *g = g_sentenceGroupList; g; g = g->nextEntry)
	{
		unsigned n = 0;
		for (sentenceEntry_s *s = g->firstSentence; s; s = s->nextEntry)
		{
			Check(s->data != NULL && Sequence_GetSentenceByIndex(s->index) != NULL);
			n++;
		}
		Check(n == g->numSentences && n > 0);
		total += n;
		int picked = -1;
		sentenceEntry_s *s = Sequence_PickSentence(g->groupName, 0, &picked);
		Check(s != NULL && picked >= 0 && (unsigned)picked < n);
	}
	Check(total == g_nonGlobalSentences);

	Sequence_PurgeEntries(false);
	Check(global || (!g_sequenceList && !g_sentenceGroupList));
	Sequence_PurgeEntries(true);
	Check(!g_sequenceList && !g_sentenceGroupList && g_nonGlobalSentences == 0);
	Check(((mempool_t *)com.mempool)->totalsize == before);
	return 0;
}
