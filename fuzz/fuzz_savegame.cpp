/*
 * fuzz_savegame.cpp - the checks of a saved game's bytes over arbitrary
 * input: head, token walk, the game header read without the library, and
 * the level-file entries. Each input lies in a block of its exact size, so
 * a read past the end is caught.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "com_state.h"
#include "sv_savegame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	byte *file = (byte *)malloc(size ? size : 1);
	if (size)
		memcpy(file, data, size);
	const char *why = NULL;
	const qboolean ok = SV_CheckSaveLayout(file, (fs_offset_t)size, &why);
	if (!ok && !why)
		abort(); /* every refusal says why */
	free(file);
	return 0;
}
